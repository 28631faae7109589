/*
 * Appends rows of named values to a delimited text file. LogAdd hands the logger itself to the
 * caller's closure as the list builder, and the Add methods fill the row and check or extend the
 * column names while the closure runs. Both lists are then joined with the delimiter, converted to
 * the system code page and written in one piece. The row list is reused from call to call, and the
 * name list stays once a call has found no file.
 */
#include "lib/Common/kyxLogger.h"

#include <utility>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FileHandles.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

const std::string& RunTimeStamp() {
  // The function-local static is formatted on the first call only, so later calls return the same
  // text even when the minute has moved on.
  static const std::string stamp =
      FormatDateTime("yyyy-mm-dd hh-nn", TkyxHighResolutionTimeProvider::GetCurrentTime(),
                     TFormatSettings::SystemDefault());
  return stamp;
}
// Taken while the program loads, so that every log of the run shares it.
const bool GRunTimeStampTaken = (RunTimeStamp(), true);

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxLogger_TableToFile) {}

TkyxLogger_TableToFile::TkyxLogger_TableToFile(std::string AFilePath, std::string AFileName, char ADelimiter)
    : FDelimiter(ADelimiter), FFilePath(std::move(AFilePath)), FFileName(std::move(AFileName)),
      FFormatSettings(TkyxFormatSettings::SystemDefault()) {
  // Fixed separators and patterns keep the file independent of the regional settings: 1234.5 gets
  // a decimal point even where the system uses a comma.
  FFormatSettings.DecimalSeparator = '.';
  FFormatSettings.ThousandSeparator = '\0';
  FFormatSettings.DateSeparator = '-';
  FFormatSettings.TimeSeparator = ':';
  FFormatSettings.ShortDateFormat = "yyyy-mm-dd";
  FFormatSettings.LongTimeFormat = "hh:nn:ss.zzz";
}

TkyxLogger_TableToFile::~TkyxLogger_TableToFile() = default;

IRef<IkyxLogger_Table> TkyxLogger_TableToFile::CoCreate(const std::string& AFilePath, const std::string& AFileName,
                                                        char ADelimiter) {
  return IRef<IkyxLogger_Table>(new TkyxLogger_TableToFile(AFilePath, AFileName, ADelimiter));
}

std::string TkyxLogger_TableToFile::LogFLNBaseGet() { return RunTimeStamp(); }

std::unique_ptr<TStringList> TkyxLogger_TableToFile::ListCreate() const {
  auto list = std::make_unique<TStringList>();
  list->SetDelimiter(FDelimiter);
  list->SetStrictDelimiter(true);
  return list;
}

void TkyxLogger_TableToFile::Add(const std::string& AName, const std::string& AValue) {
  KYX_ASSERT(FValues);
  if (FHeader) {
    // The value count is the index of the next column: with the header Channel, Sensitivity and
    // one value so far, the next name must be Sensitivity. Past the last column the name is added.
    // Without a header, names are not checked.
    if (FValues->Count() < FHeader->Count())
      KYX_ASSERT_MSG(FHeader->Strings(FValues->Count()) == AName, "Log row does not follow the header's columns");
    else
      FHeader->Add(AName);
  }
  FValues->Add(AValue);
}

void TkyxLogger_TableToFile::AddEmpty(std::initializer_list<std::string_view> ANames) {
  for (std::string_view name : ANames) Add(std::string(name), std::string());
}

void TkyxLogger_TableToFile::AddFloat(const std::string& AName, const std::string& AFormat, double AValue,
                                      bool ACondition) {
  // A false condition still adds an empty value, so the columns after it keep their place.
  Add(AName, ACondition ? FormatFloat(AFormat, AValue, FFormatSettings) : std::string());
}

void TkyxLogger_TableToFile::AddFmt(const std::string& AName, const std::string& AFormat,
                                    std::initializer_list<TVarRec> AValues) {
  Add(AName, Format(AFormat, AValues, FFormatSettings));
}

void TkyxLogger_TableToFile::AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                                      std::initializer_list<TVarRec> AValues) {
  if (ACondition)
    AddFmt(AName, AFormat, AValues);
  else
    Add(AName, std::string());
}

IRef<IkyxValueListBuilder> TkyxLogger_TableToFile::UsePrefix(const std::string& ANamePrefix) {
  return TkyxValueListBuilder_Prefix::CoCreate(ANamePrefix, IRef<IkyxValueListBuilder>(this));
}

void TkyxLogger_TableToFile::LogAdd(const TLogValuesGetProcRef& AValueGet) {
  KYX_ASSERT(AValueGet);
  FolderForce(LongPathPrefixAdd(FFilePath));
  const std::string fileName = LongPathPrefixAdd(PathJoin(FFilePath, FFileName));
  const bool isNew = !PathEntryExists(fileName);
  if (isNew && !FHeader) FHeader = ListCreate();
  if (FValues)
    FValues->Clear();
  else
    FValues = ListCreate();

  AValueGet(IRef<IkyxValueListBuilder>(this));

  // The values are complete before the file is touched, so a failing
  // closure leaves the file as it was.
  std::string text;
  if (isNew) text = Utf8ToMultiByte(FHeader->DelimitedText(), CP_ACP);
  // The line break goes in front of the row: an existing file gets the break and the row, a new
  // one the header, the break and the row.
  text += "\r\n";
  text += Utf8ToMultiByte(FValues->DelimitedText(), CP_ACP);
  FileHandleWrite(fileName, text, !isNew);
}

}  // namespace kyx
