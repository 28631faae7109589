#pragma once
// The table-to-file logger: each LogAdd collects one list of named values
// and appends it as a row of a delimited text file; a file that does not
// exist yet gets the names as its header row first.
//
//   auto log = TkyxLogger_TableToFile::CoCreate(folder, "Calibration.txt", '\t');
//   log->LogAdd([&](const IRef<IkyxValueListBuilder>& AList) {
//     AList->Add("Channel", channelName);
//     AList->AddFloat("Sensitivity", "0.000", sensitivity, measured);
//   });
//
// Rows are separated by CR LF, with no line break after the last row. The
// values of a row are collected before the file is opened, so nothing is
// written when the closure raises. A logger is used by one thread at a time.

#include <functional>
#include <memory>
#include <string>

#include "lib/Common/kyxValueListBuilder.h"
#include "platform/rtl/Format.h"

namespace kyx {

class TStringList;

using TLogValuesGetProcRef = std::function<void(const IRef<IkyxValueListBuilder>& AList)>;

class IkyxLogger_Table : public virtual IInterface {
public:
  // Appends the row that AValueGet fills; AValueGet must be given
  // (consistency check). Opening the file fails with EOSError.
  virtual void LogAdd(const TLogValuesGetProcRef& AValueGet) = 0;
};

class TkyxLogger_TableToFile : public TInterfacedObject, public IkyxValueListBuilder, public IkyxLogger_Table {
  KYX_DECLARE_CLASS(TkyxLogger_TableToFile, TInterfacedObject)
public:
  // AFilePath is the folder (created with its parents when missing),
  // AFileName the name of the file in it.
  static IRef<IkyxLogger_Table> CoCreate(const std::string& AFilePath, const std::string& AFileName,
                                         char ADelimiter);
  // The time this run started, "YYYY-MM-DD HH-NN" (local time, taken when
  // the program loaded): the same text for the whole run, the base of the
  // run's log file names.
  static std::string LogFLNBaseGet();

  ~TkyxLogger_TableToFile() override;

  void Add(const std::string& AName, const std::string& AValue) override;
  void AddEmpty(std::initializer_list<std::string_view> ANames) override;
  void AddFloat(const std::string& AName, const std::string& AFormat, double AValue, bool ACondition) override;
  void AddFmt(const std::string& AName, const std::string& AFormat, std::initializer_list<TVarRec> AValues) override;
  void AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                std::initializer_list<TVarRec> AValues) override;
  IRef<IkyxValueListBuilder> UsePrefix(const std::string& ANamePrefix) override;

  void LogAdd(const TLogValuesGetProcRef& AValueGet) override;

private:
  TkyxLogger_TableToFile(std::string AFilePath, std::string AFileName, char ADelimiter);
  std::unique_ptr<TStringList> ListCreate() const;

  char FDelimiter;
  std::string FFilePath;
  std::string FFileName;
  TFormatSettings FFormatSettings;
  // The column names; built by the first LogAdd that finds no file.
  std::unique_ptr<TStringList> FHeader;
  // The values of the row being collected.
  std::unique_ptr<TStringList> FValues;
};

}  // namespace kyx
