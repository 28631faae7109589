#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Walk.h"
#include "lib/Common/kyxTypInfoUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

std::string_view TrimmedView(std::string_view AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return AText.substr(b, e - b);
}

std::string Trimmed(std::string_view AText) { return std::string(TrimmedView(AText)); }

// The value of a line of the key index (which holds only lines with a
// "="), trimmed: what ReadString answers for it.
std::string_view LineValueText(const std::string& ALine) {
  return TrimmedView(std::string_view(ALine).substr(ALine.find('=') + 1));
}

// The names compare as views: every value read or written asks these.
bool IsBooleanType(const TTypeInfo* APTI) {
  constexpr std::string_view cBoolean = "Boolean";
  return APTI->Name == cBoolean || (APTI->BaseType != nullptr && APTI->BaseType->Name == cBoolean);
}

bool IsColorType(const TTypeInfo* APTI) {
  return APTI->Kind == tkInteger && APTI->Name == std::string_view("TColor");
}
bool IsDateTimeType(const TTypeInfo* APTI) {
  return APTI->Kind == tkFloat && APTI->Name == std::string_view("TDateTime");
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The reads of a value's text (trimmed; empty for an absent line), each
// giving ADefault for a text it cannot read.
int32_t ColorTextRead(std::string_view AText, int32_t ADefault) {
  if (!AText.empty() && AText[0] == '#') AText.remove_prefix(1);
  if (AText.size() != 6) return ADefault;
  int32_t rgb = 0;
  for (int i = 0; i < 3; ++i) {
    const int hi = HexDigit(AText[2 * i]), lo = HexDigit(AText[2 * i + 1]);
    if (hi < 0 || lo < 0) return ADefault;
    rgb |= (hi * 16 + lo) << (8 * i);
  }
  return rgb;
}

double FloatTextRead(std::string_view AText, double ADefault, const TFormatSettings& AFormat) {
  double value;
  return TryStrToFloat(AText, value, AFormat) ? value : ADefault;
}

TDateTime DateTimeTextRead(std::string_view AText, TDateTime ADefault, const TFormatSettings& AFormat) {
  TDateTime value;
  if (AText.empty() || !TryStrToDateTime(AText, value, AFormat)) return ADefault;
  return value;
}

// For a line that is there: an empty value is the empty set, which the
// writer stores when the default is not empty.
uint64_t SetTextRead(std::string_view AText, const TTypeInfo* ASetType, uint64_t ADefault) {
  if (AText.empty()) return 0;
  uint64_t bits = 0;
  bool any = false;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t comma = AText.find(',', start);
    if (comma == std::string_view::npos) comma = AText.size();
    int32_t ordinal;
    if (TPlainText::EnumValueFind(ASetType->CompType, Trimmed(AText.substr(start, comma - start)), ordinal) &&
        ordinal >= 0 && ordinal < 64) {
      bits |= uint64_t(1) << ordinal;
      any = true;
    }
    start = comma + 1;
  }
  return any ? bits : ADefault;
}

bool IsStringVarType(TVarType AType) { return AType == varOleStr || AType == varString || AType == varUString; }

// The text after the first "=" of a line, blanks included.
std::string_view LineValueRaw(std::string_view ALine) {
  const size_t eq = ALine.find('=');
  return eq == std::string_view::npos ? std::string_view() : ALine.substr(eq + 1);
}

// TPlainText::StringDecode of any text: the runs between the "|" copied
// whole (most values have none).
std::string StringDecodeOf(std::string_view AValue) {
  size_t bar = AValue.find('|');
  if (bar == std::string_view::npos) return std::string(AValue);
  std::string result;
  result.reserve(AValue.size() + 8);
  size_t from = 0;
  while (bar != std::string_view::npos) {
    result.append(AValue.substr(from, bar - from)).append("\r\n");
    from = bar + 1;
    bar = AValue.find('|', from);
  }
  result.append(AValue.substr(from));
  return result;
}

// The body of a quoted string value: CR LF as "|" as in the one-line form;
// the backslash, "|" and a lone CR or LF escaped. Blanks and quotes stay as
// they are: the closing quote is the last character of the line.
std::string StringEscape(const std::string& AValue) {
  std::string result;
  result.reserve(AValue.size() + 8);
  for (size_t i = 0; i < AValue.size(); ++i) {
    const char c = AValue[i];
    if (c == '\\') result += "\\\\";
    else if (c == '|') result += "\\|";
    else if (c == '\r' && i + 1 < AValue.size() && AValue[i + 1] == '\n') { result += '|'; ++i; }
    else if (c == '\r') result += "\\r";
    else if (c == '\n') result += "\\n";
    else result += c;
  }
  return result;
}

// An unknown escape keeps its backslash.
std::string StringUnescape(std::string_view ABody) {
  std::string result;
  result.reserve(ABody.size() + 8);
  for (size_t i = 0; i < ABody.size(); ++i) {
    const char c = ABody[i];
    const char next = i + 1 < ABody.size() ? ABody[i + 1] : '\0';
    if (c == '|') {
      result += "\r\n";
    } else if (c == '\\' && (next == '\\' || next == '|' || next == 'r' || next == 'n')) {
      result += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
      ++i;
    } else {
      result += c;
    }
  }
  return result;
}

// A string value after its prefix (nothing, or the type code of a variant),
// from the untrimmed text after "=". The one-line form never starts with a
// blank, which the reader trims away: a blank there marks the quoted form.
std::string StringValueRead(std::string_view ARaw, size_t APrefixSize) {
  const std::string_view text = TrimmedView(ARaw);
  const std::string_view body = text.substr(std::min(APrefixSize, text.size()));
  if (!ARaw.empty() && ARaw[0] == ' ' && body.size() >= 2 && body.front() == '"' && body.back() == '"')
    return StringUnescape(body.substr(1, body.size() - 2));
  return StringDecodeOf(body);
}

// The text after "=" for a string value behind APrefix: the one-line form
// whenever it reads back unchanged, so that every text which survived a
// save before is written byte for byte as before; else the quoted form.
std::string StringValueText(const std::string& AValue, const std::string& APrefix) {
  std::string text = APrefix + TPlainText::StringEncode(AValue);
  if (StringValueRead(text, APrefix.size()) == AValue) return text;
  return " " + APrefix + "\"" + StringEscape(AValue) + "\"";
}

// What the storage's walk knows of a value it reads or writes: the record
// of its property and the settings object that holds it (nullptr for any
// other object). A read or write by name finds both itself.
struct TValueRecord {
  const TPropInfo* Prop;
  TkyxRTTI_Object_Default* Settings;
};

// The default of the property (ARecord: what the walk knows, or nullptr):
// what a settings object reports; for other objects the declared ordinal (0
// when none) for integer-like kinds, 0 for floats, the empty text for
// strings.
Variant DeclaredDefault(TObject* AObject, const std::string& APropName, const TTypeInfo* APTI,
                        const TValueRecord* ARecord = nullptr) {
  TkyxRTTI_Object_Default* settings =
      ARecord != nullptr ? ARecord->Settings : StoredObjectCast<TkyxRTTI_Object_Default>(AObject);
  if (settings != nullptr) {
    const Variant def = ARecord != nullptr ? SettingsDefaultOfRecord(settings, ARecord->Prop, APTI->Kind)
                                           : settings->DefaultGet(APropName, APTI->Kind);
    if (!VarIsClear(def)) return def;
  }
  const TPropInfo* prop = ARecord != nullptr ? ARecord->Prop : GetPropInfo(AObject, APropName);
  const int64_t ordinal = prop != nullptr && prop->Default != NoDefault ? prop->Default : 0;
  switch (APTI->Kind) {
    case tkInteger:
      if (APTI->OrdType == otULong) return Variant(static_cast<uint32_t>(ordinal));
      return Variant(static_cast<int32_t>(ordinal));
    case tkEnumeration:
      if (IsBooleanType(APTI)) return Variant(ordinal != 0);
      return Variant(static_cast<int32_t>(ordinal));
    case tkSet: return Variant(static_cast<int64_t>(static_cast<uint32_t>(ordinal)));
    case tkInt64: return Variant(static_cast<int64_t>(ordinal));
    case tkFloat:
      if (IsDateTimeType(APTI)) return Variant(TDateTime(0.0));
      return Variant(0.0);
    case tkString: case tkLString: case tkWString: case tkUString: return Variant(std::string());
    default: return Variant();
  }
}

// DeclaredDefault, looked up when first asked for. It has no effects and
// raises nothing, so a value read from its line skips it wherever the
// default is only the answer for a missing or unreadable text.
class TDeclaredDefault {
public:
  TDeclaredDefault(TObject* AObject, const std::string& APropName, const TTypeInfo* APTI,
                   const TValueRecord* ARecord)
      : FObject(AObject), FPropName(APropName), FPTI(APTI), FRecord(ARecord) {}
  const Variant& operator()() {
    if (!FKnown) {
      FValue = DeclaredDefault(FObject, FPropName, FPTI, FRecord);
      FKnown = true;
    }
    return FValue;
  }

private:
  TObject* FObject;
  const std::string& FPropName;
  const TTypeInfo* FPTI;
  const TValueRecord* FRecord;
  Variant FValue;
  bool FKnown = false;
};

// The system's reason in a message of the file routines ("Cannot create
// file \"<path>\". <reason>"); the whole message when it has another form.
std::string FileErrorReason(const std::string& AMessage, const std::string& APath) {
  const std::string prefix = "Cannot create file \"" + APath + "\". ";
  return AMessage.rfind(prefix, 0) == 0 && AMessage.size() > prefix.size() ? AMessage.substr(prefix.size()) : AMessage;
}

}  // namespace

// --- TPlainText ------------------------------------------------------------------

// The string list of the store: any change made from outside drops the key
// index; the store's own edits keep it up to date instead.
class TPlainText::TLines : public TStringList {
public:
  explicit TLines(TPlainText* AOwner) : FOwner(AOwner) {}
  bool FOwnEdit = false;

protected:
  void Changing() override {
    if (!FOwnEdit) FOwner->FIndexValid = false;
    TStringList::Changing();
  }

private:
  TPlainText* FOwner;
};

KYX_IMPLEMENT_CLASS(TPlainText) {}

TPlainText::TPlainText() : FLines(std::make_unique<TLines>(this)) {
  FFormatSettings.DecimalSeparator = '.';
  FFormatSettings.ThousandSeparator = '\0';
  FFormatSettings.TimeSeparator = ':';
  FFormatSettings.DateSeparator = '-';
  FFormatSettings.ShortDateFormat = "yyyy-mm-dd";
  FFormatSettings.LongTimeFormat = "hh:nn:ss.zzz";
  FLines->SetLineBreak("\r\n");
  FLines->SetWriteBOM(true);
}

TPlainText::~TPlainText() = default;

TStringList* TPlainText::Lines() const { return FLines.get(); }

void TPlainText::Load(const std::string& AFilePath) {
  const std::string path = LongPathPrefixAdd(AFilePath);
  if (PathIsListedFolder(path)) {
    FLines->Clear();
    return;
  }
  // The size is known only for a regular file: it answers FileExists's
  // question too, with one look at the file instead of two.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    FLines->Clear();
    return;
  }
  if (size > static_cast<std::uintmax_t>(CkyxRTTI_StoredFileSizeMax))
    throw EkyxRTTI_ObjectStorageError("Cannot load \"" + AFilePath + "\": the file has " + std::to_string(size) +
                                      " bytes, more than the " + std::to_string(CkyxRTTI_StoredFileSizeMax) +
                                      " a settings file may have");
  FLines->LoadFromFile(path);
}

void TPlainText::Save(const std::string& AFilePath) {
  const std::string path = LongPathPrefixAdd(AFilePath);
  if (PathIsListedFolder(path)) return;
  std::string folder, name;
  PathSplit(path, folder, name);
  if (!folder.empty()) FolderForce(folder);
  // The bytes the line list writes to a file of its own: the byte-order
  // mark, then every line with its CR LF.
  std::string bytes = FLines->WriteBOM() ? std::string("\xEF\xBB\xBF") : std::string();
  bytes += FLines->Text();
  // A private temporary file, flushed to the disk and renamed over the
  // target: after a crash or a power cut the target holds its old or its
  // new contents, never an empty or half-written file, and keeps its
  // permissions.
  try {
    FileWriteAtomic(path, bytes);
  } catch (const Exception& E) {
    throw Exception("Unable to save file \"" + path + "\".\r\nError: " + FileErrorReason(E.Message(), path));
  }
}

void TPlainText::FormatAdjust() { FLines->Sort(); }

std::string TPlainText::NameEncode(const std::string& AObjectName, const std::string& APropName) {
  if (AObjectName.empty() || APropName.empty()) return APropName.empty() ? AObjectName : APropName;
  std::string name;
  name.reserve(AObjectName.size() + 1 + APropName.size());
  name.append(AObjectName).append(1, '.').append(APropName);
  return name;
}

bool TPlainText::NameDecode(const std::string& AName, std::string& AObjectName, std::string& APropName) {
  const size_t dot = AName.rfind('.');
  if (dot == std::string::npos) {
    AObjectName.clear();
    APropName = AName;
  } else {
    AObjectName = AName.substr(0, dot);
    APropName = AName.substr(dot + 1);
  }
  return true;
}

bool TPlainText::LineSplit(const std::string& ALine, std::string& AName, std::string& AValue) {
  const size_t eq = ALine.find('=');
  if (eq == std::string::npos) return false;
  AName = Trimmed(std::string_view(ALine).substr(0, eq));
  AValue = Trimmed(std::string_view(ALine).substr(eq + 1));
  return true;
}

std::string TPlainText::LineJoin(const std::string& AName, const std::string& AValue) { return AName + "=" + AValue; }

namespace {

constexpr size_t CKeyHashBasis = 14695981039346656037ull;

bool KeyTextSame(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  // Keys are mostly looked up as they are written.
  if (A == B) return true;
  for (size_t i = 0; i < A.size(); ++i) {
    const char a = A[i], b = B[i];
    if (a != b && (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b))
      return false;
  }
  return true;
}

}  // namespace

size_t TPlainText::KeyHashContinue(size_t AHash, std::string_view AText) {
  // FNV-1a over the lower-cased bytes: a key's hash goes on from the hash
  // of its beginning.
  for (const char c : AText) {
    AHash ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    AHash *= 1099511628211ull;
  }
  return AHash;
}

std::string_view TPlainText::KeyText(const TLineKey& AKey) const {
  return std::string_view((*FLines)[AKey.Line]).substr(AKey.From, AKey.Size);
}

size_t TPlainText::TKeyHash::operator()(std::string_view AKey) const { return KeyHashContinue(CKeyHashBasis, AKey); }

size_t TPlainText::TKeyHash::operator()(const TLineKey& AKey) const {
  return KeyHashContinue(CKeyHashBasis, Owner->KeyText(AKey));
}

bool TPlainText::TKeyEqual::operator()(const TLineKey& A, const TLineKey& B) const {
  return KeyTextSame(Owner->KeyText(A), Owner->KeyText(B));
}

bool TPlainText::TKeyEqual::operator()(std::string_view A, const TLineKey& B) const {
  return KeyTextSame(A, Owner->KeyText(B));
}

bool TPlainText::TKeyEqual::operator()(const TJoinedKey& A, const TLineKey& AKey) const {
  const std::string_view B = Owner->KeyText(AKey);
  if (A.Tail.empty()) return KeyTextSame(A.Head, B);
  const size_t head = A.Head.size();
  return B.size() == head + 1 + A.Tail.size() && B[head] == '.' && KeyTextSame(A.Head, B.substr(0, head)) &&
         KeyTextSame(A.Tail, B.substr(head + 1));
}

TPlainText::TKeyPrefix::TKeyPrefix(const std::string& AObjectName)
    : FObjectName(AObjectName),
      FHash(KeyHashContinue(CKeyHashBasis, AObjectName)),
      FHashDot(KeyHashContinue(FHash, ".")) {}

TPlainText::TKeyPrefix::TKeyPrefix(const std::string& AObjectName, const TKeyPrefix* AOuter) : FObjectName(AObjectName) {
  const size_t outer = AOuter != nullptr ? AOuter->FObjectName.size() : 0;
  if (outer > 0 && AObjectName.size() > outer + 1 && AObjectName[outer] == '.' &&
      std::string_view(AObjectName).substr(0, outer) == AOuter->FObjectName)
    FHash = KeyHashContinue(AOuter->FHashDot, std::string_view(AObjectName).substr(outer + 1));
  else
    FHash = KeyHashContinue(CKeyHashBasis, AObjectName);
  FHashDot = KeyHashContinue(FHash, ".");
}

void TPlainText::IndexBuild() {
  FIndex.clear();
  const int32_t count = FLines->Count();
  FIndex.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const std::string& line = (*FLines)[i];
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = TrimmedView(std::string_view(line).substr(0, eq));
    FIndex.insert(TLineKey{i, static_cast<uint32_t>(key.data() - line.data()),
                           static_cast<uint32_t>(key.size())});  // keeps the first
  }
  FIndexValid = true;
}

bool TPlainText::LineFind(const std::string& AName, int32_t& AIndex) {
  if (!FIndexValid) IndexBuild();
  const auto it = FIndex.find(std::string_view(AName));
  AIndex = it == FIndex.end() ? -1 : it->Line;
  return AIndex >= 0;
}

bool TPlainText::LineFind(const TKeyPrefix& APrefix, std::string_view APropName, int32_t& AIndex) {
  if (!FIndexValid) IndexBuild();
  // The key NameEncode joins: the object name alone when there is no
  // property name, the property name alone when there is no object name.
  TJoinedKey key{APrefix.FObjectName, APropName, 0};
  if (APropName.empty()) {
    key.Hash = APrefix.FHash;
  } else if (APrefix.FObjectName.empty()) {
    key = TJoinedKey{APropName, std::string_view(), KeyHashContinue(CKeyHashBasis, APropName)};
  } else {
    key.Hash = KeyHashContinue(APrefix.FHashDot, APropName);
  }
  const auto it = FIndex.find(key);
  AIndex = it == FIndex.end() ? -1 : it->Line;
  return AIndex >= 0;
}

bool TPlainText::LineFind(const std::string& AObjectName, const std::string& APropName, int32_t& AIndex) {
  return LineFind(TKeyPrefix(AObjectName), APropName, AIndex);
}

std::string TPlainText::ReadString(const std::string& AObjectName, const std::string& APropName,
                                   const std::string& ADefault) {
  int32_t index;
  if (!LineFind(AObjectName, APropName, index)) return ADefault;
  return std::string(LineValueText((*FLines)[index]));
}

void TPlainText::WriteString(const std::string& AObjectName, const std::string& APropName,
                             const std::string& AValue) {
  const std::string key = NameEncode(AObjectName, APropName);
  if (!FIndexValid) IndexBuild();
  const auto found = FIndex.find(std::string_view(key));
  FLines->FOwnEdit = true;
  try {
    if (found != FIndex.end()) {
      // The new line starts with the key: its entry follows it there.
      FLines->SetStrings(found->Line, LineJoin(key, AValue));
      found->From = 0;
      found->Size = static_cast<uint32_t>(key.size());
    } else {
      const int32_t index = FLines->Add(LineJoin(key, AValue));
      if (FLines->Sorted()) FIndexValid = false;  // positions moved
      else FIndex.insert(TLineKey{index, 0, static_cast<uint32_t>(key.size())});
    }
  } catch (...) {
    FLines->FOwnEdit = false;
    FIndexValid = false;
    throw;
  }
  FLines->FOwnEdit = false;
}

std::string TPlainText::StringEncode(const std::string& AValue) {
  std::string result;
  result.reserve(AValue.size());
  for (size_t i = 0; i < AValue.size(); ++i) {
    const char c = AValue[i];
    if (c == '\r') {
      if (i + 1 < AValue.size() && AValue[i + 1] == '\n') ++i;
      result += '|';
    } else if (c == '\n') {
      // A lone line break would end the line in the file and let the rest
      // pose as a setting of its own.
      result += '|';
    } else {
      result += c;
    }
  }
  return result;
}

std::string TPlainText::StringDecode(const std::string& AValue) { return StringDecodeOf(AValue); }

std::string TPlainText::LineStringValue(const std::string& ALine) { return StringValueRead(LineValueRaw(ALine), 0); }

int32_t TPlainText::ReadInteger(const std::string& AObjectName, const std::string& APropName, int32_t ADefault) {
  int32_t value;
  return TryStrToInt(Trimmed(ReadString(AObjectName, APropName, "")), value) ? value : ADefault;
}

void TPlainText::WriteInteger(const std::string& AObjectName, const std::string& APropName, int32_t AValue) {
  WriteString(AObjectName, APropName, std::to_string(AValue));
}

double TPlainText::ReadFloat(const std::string& AObjectName, const std::string& APropName, double ADefault) {
  int32_t index;
  if (!LineFind(AObjectName, APropName, index)) return ADefault;
  return FloatTextRead(LineValueText((*FLines)[index]), ADefault, FFormatSettings);
}

void TPlainText::WriteFloat(const std::string& AObjectName, const std::string& APropName, double AValue) {
  WriteString(AObjectName, APropName, FloatTextExact(AValue, FormatFloat("#0.0#########", AValue, FFormatSettings)));
}

std::string TPlainText::FloatTextExact(double AValue, const std::string& AText) {
  double back;
  if (std::isnan(AValue) || (TryStrToFloat(AText, back) && back == AValue)) return AText;
  // The shortest texts that read back exactly, plain and in E notation; the
  // plain one unless it is longer.
  char digits[400];
  const auto fixed = std::to_chars(digits, digits + sizeof(digits), AValue, std::chars_format::fixed);
  KYX_ASSERT(fixed.ec == std::errc());
  const std::string plain(digits, fixed.ptr);
  const auto result = std::to_chars(digits, digits + sizeof(digits), AValue, std::chars_format::scientific);
  KYX_ASSERT(result.ec == std::errc());
  // "4.7e-12" -> "4.7E-12", "1.5e+08" -> "1.5E8": the exponent as FloatToStr writes it.
  const std::string_view text(digits, static_cast<size_t>(result.ptr - digits));
  const size_t e = text.find('e');
  std::string exact(text.substr(0, e));
  exact += 'E';
  size_t i = e + 1;
  if (text[i] == '-') exact += '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  while (i + 1 < text.size() && text[i] == '0') ++i;
  exact += text.substr(i);
  return plain.size() <= exact.size() ? plain : exact;
}

TDateTime TPlainText::ReadDateTime(const std::string& AObjectName, const std::string& APropName,
                                   TDateTime ADefault) {
  int32_t index;
  if (!LineFind(AObjectName, APropName, index)) return ADefault;
  return DateTimeTextRead(LineValueText((*FLines)[index]), ADefault, FFormatSettings);
}

void TPlainText::WriteDateTime(const std::string& AObjectName, const std::string& APropName, TDateTime AValue) {
  WriteString(AObjectName, APropName, FormatDateTime("yyyy-mm-dd-hh:nn:ss", AValue, FFormatSettings));
}

int32_t TPlainText::ReadColor(const std::string& AObjectName, const std::string& APropName, int32_t ADefault) {
  int32_t index;
  if (!LineFind(AObjectName, APropName, index)) return ADefault;
  return ColorTextRead(LineValueText((*FLines)[index]), ADefault);
}

void TPlainText::WriteColor(const std::string& AObjectName, const std::string& APropName, int32_t AColor) {
  static const char* const cHex = "0123456789ABCDEF";
  const int32_t rgb = ColorToRGB(static_cast<TColor>(AColor));
  std::string text = "#";
  for (int i = 0; i < 3; ++i) {
    const int byte = (rgb >> (8 * i)) & 0xFF;
    text += cHex[byte >> 4];
    text += cHex[byte & 15];
  }
  WriteString(AObjectName, APropName, text);
}

uint64_t TPlainText::ReadSet(const std::string& AObjectName, const std::string& APropName,
                             const TTypeInfo* ASetType, uint64_t ADefault) {
  KYX_ASSERT(ASetType != nullptr && ASetType->CompType != nullptr);
  // An absent line gives the default.
  int32_t index;
  if (!LineFind(AObjectName, APropName, index)) return ADefault;
  return SetTextRead(LineValueText((*FLines)[index]), ASetType, ADefault);
}

void TPlainText::WriteSet(const std::string& AObjectName, const std::string& APropName, const TTypeInfo* ASetType,
                          uint64_t AValue) {
  KYX_ASSERT(ASetType != nullptr && ASetType->CompType != nullptr);
  std::string text;
  for (int32_t i = 0; i < 32; ++i) {
    if ((AValue & (uint64_t(1) << i)) == 0) continue;
    if (!text.empty()) text += ',';
    text += EnumNameShort(ASetType->CompType, i);
  }
  WriteString(AObjectName, APropName, text);
}

std::string TPlainText::EnumNameShort(const TTypeInfo* AEnumType, int32_t AValue) {
  KYX_ASSERT(AEnumType != nullptr);
  const std::string name = GetEnumName(AEnumType, AValue);
  size_t i = 0;
  while (i < name.size() && name[i] >= 'a' && name[i] <= 'z') ++i;
  if (i == name.size()) return name;
  if (name[i] == '_') ++i;
  return name.substr(i);
}

bool TPlainText::EnumValueFind(const TTypeInfo* AEnumType, const std::string& AName, int32_t& AValue) {
  KYX_ASSERT(AEnumType != nullptr);
  const std::string text = Trimmed(AName);
  if (text.empty()) return false;
  // Short names first: the writer writes them, and a value whose short name
  // is a number ("sp19" writes "19") must not read as that ordinal.
  for (int64_t v = AEnumType->MinValue; v <= AEnumType->MaxValue; ++v) {
    if (SameText(EnumNameShort(AEnumType, static_cast<int32_t>(v)), text)) {
      AValue = static_cast<int32_t>(v);
      return true;
    }
  }
  int64_t number;
  if (TryStrToInt64(text, number)) {
    AValue = number >= AEnumType->MinValue && number <= AEnumType->MaxValue ? static_cast<int32_t>(number) : 0;
    return true;
  }
  return false;
}

// --- TkyxRTTI_ObjectStorage_PlainText ------------------------------------------

namespace {

// ReadValue of the storage; ARecord is what the walk knows of the value
// (nullptr: looked up by name where needed), APrefix holds AObjectName.
Variant PlainTextValueRead(TkyxRTTI_ObjectStorage_PlainText* AStorage, TObject* AObject,
                           const TPlainText::TKeyPrefix& APrefix, const std::string& AObjectName,
                           const std::string& APropName, const TTypeInfo* APTI, const TValueRecord* ARecord) {
  KYX_ASSERT(APTI != nullptr);
  TPlainText* const store = AStorage->PlainText();
  KYX_ASSERT(store != nullptr);
  if (APTI->Kind == tkVariant) return AStorage->ReadValue(AObject, AObjectName, APropName);
  TDeclaredDefault def(AObject, APropName, APTI, ARecord);
  switch (APTI->Kind) {
    case tkInteger: case tkEnumeration: case tkSet: case tkFloat: case tkInt64:
    case tkString: case tkLString: case tkWString: case tkUString:
      break;
    default:
      return Variant();
  }
  // The value's line, looked up once; its text is what ReadString answers
  // (nothing for an absent line), and each kind reads it as the store's
  // read of that kind does.
  int32_t index;
  const bool found = store->LineFind(APrefix, APropName, index);
  const std::string* const line = found ? &(*store->Lines())[index] : nullptr;
  const std::string_view text = found ? LineValueText(*line) : std::string_view();
  switch (APTI->Kind) {
    case tkInteger: {
      if (IsColorType(APTI)) return Variant(ColorTextRead(text, def().AsInteger()));
      int64_t value;
      if (!TryStrToInt64(text, value) || value < APTI->MinValue || value > APTI->MaxValue) return def();
      if (APTI->OrdType == otULong) return Variant(static_cast<uint32_t>(value));
      return Variant(static_cast<int32_t>(value));
    }
    case tkEnumeration: {
      if (text.empty()) return def();
      if (IsBooleanType(APTI)) return Variant(SameText(text, "Yes"));
      int32_t value;
      return TPlainText::EnumValueFind(APTI, std::string(text), value) ? Variant(value) : def();
    }
    case tkSet: {
      const uint64_t fallback = static_cast<uint64_t>(def().AsInt64());
      KYX_ASSERT(APTI->CompType != nullptr);
      return Variant(static_cast<int64_t>(found ? SetTextRead(text, APTI, fallback) : fallback));
    }
    case tkFloat:
      if (IsDateTimeType(APTI)) return Variant(DateTimeTextRead(text, def().AsDateTime(), store->FormatSettings()));
      return Variant(FloatTextRead(text, def().AsDouble(), store->FormatSettings()));
    case tkString: case tkLString: case tkWString: case tkUString:
      if (!found) return def();
      return Variant(TPlainText::LineStringValue(*line));
    default: {  // tkInt64
      int64_t value;
      if (APTI->MinValue == 0 && APTI->MaxValue == -1 && !text.empty() && text[0] != '-') {
        const std::string digits(text);
        errno = 0;
        char* end = nullptr;
        const unsigned long long u = std::strtoull(digits.c_str(), &end, 10);
        if (errno == 0 && end != nullptr && *end == '\0') return Variant(static_cast<uint64_t>(u));
        return def();
      }
      return TryStrToInt64(text, value) ? Variant(value) : def();
    }
  }
}

// Whether a settings object holds its default (HasDefault and DefaultGet,
// by what the walk knows when ARecord is given): such a value is not
// written.
bool StoredDefaultIs(TObject* AObject, const std::string& APropName, const Variant& AValue,
                     const TValueRecord* ARecord) {
  if (ARecord == nullptr) {
    auto* settings = StoredObjectCast<TkyxRTTI_Object_Default>(AObject);
    return settings != nullptr && settings->HasDefault(APropName) && AValue == settings->DefaultGet(APropName);
  }
  if (ARecord->Settings == nullptr) return false;
  if (const Variant* recorded = ARecord->Settings->DefaultRecordedFind(APropName)) return AValue == *recorded;
  const TPropInfo* prop = ARecord->Prop;
  return prop->Default != NoDefault && AValue == SettingsDefaultOfRecord(ARecord->Settings, prop, prop->PropType()->Kind);
}

// WriteValue of the storage for a value that is not its default.
void PlainTextValueWrite(TkyxRTTI_ObjectStorage_PlainText* AStorage, TObject* AObject,
                         const std::string& AObjectName, const std::string& APropName, const TTypeInfo* APTI,
                         const Variant& AValue) {
  KYX_ASSERT(APTI != nullptr);
  TPlainText* const store = AStorage->PlainText();
  KYX_ASSERT(store != nullptr);
  switch (APTI->Kind) {
    case tkInteger:
      if (IsColorType(APTI)) store->WriteColor(AObjectName, APropName, AValue.AsInteger());
      else store->WriteString(AObjectName, APropName, std::to_string(AValue.AsInt64()));
      break;
    case tkEnumeration:
      if (IsBooleanType(APTI)) store->WriteString(AObjectName, APropName, AValue.AsBoolean() ? "Yes" : "No");
      else store->WriteString(AObjectName, APropName, TPlainText::EnumNameShort(APTI, AValue.AsInteger()));
      break;
    case tkSet:
      store->WriteSet(AObjectName, APropName, APTI, static_cast<uint64_t>(AValue.AsInt64()));
      break;
    case tkFloat:
      if (IsDateTimeType(APTI)) store->WriteDateTime(AObjectName, APropName, AValue.AsDateTime());
      else store->WriteFloat(AObjectName, APropName, AValue.AsDouble());
      break;
    case tkString: case tkLString: case tkWString: case tkUString:
      store->WriteString(AObjectName, APropName, StringValueText(AValue.AsString(), ""));
      break;
    case tkInt64:
      store->WriteString(AObjectName, APropName,
                         VarType(AValue) == varUInt64 ? std::to_string(AValue.AsUInt64())
                                                      : std::to_string(AValue.AsInt64()));
      break;
    case tkVariant:
      AStorage->WriteValue(AObject, AObjectName, APropName, AValue);
      break;
    default:
      break;  // no written form
  }
}

// PropertyStore of the engine with the default looked at by record.
void PlainTextPropertyStore(TkyxRTTI_ObjectStorage_PlainText* AStorage, TObject* AObject,
                            const std::string& AObjectName, const TValueRecord& ARecord, const TTypeInfo* APTI) {
  const Variant value = GetPropValue(AObject, ARecord.Prop, false);
  if (StoredDefaultIs(AObject, ARecord.Prop->Name, value, &ARecord)) return;
  PlainTextValueWrite(AStorage, AObject, AObjectName, ARecord.Prop->Name, APTI, value);
}

// PlainTextValueRead and StoredValueSet in one for the kinds a settings
// file holds: the value read from the line (or the default, for an absent
// line or a text that does not read) goes to the property's typed setter
// without a variant in between. False, with nothing set, where those two
// would take another way: 64-bit integers and variants, a default that
// does not convert, a value outside the type's range (they raise as before
// when the caller runs them).
bool PlainTextValueLoadTyped(TPlainText* AStore, TObject* AObject, const TPlainText::TKeyPrefix& APrefix,
                             const TValueRecord& ARecord, const TTypeInfo* APTI) {
  if (AStore == nullptr) return false;
  switch (APTI->Kind) {
    case tkInteger: case tkEnumeration: case tkSet: case tkFloat:
    case tkString: case tkLString: case tkWString: case tkUString:
      break;
    default:
      return false;
  }
  const TPropInfo* const prop = ARecord.Prop;
  // The conversions of the default (and of nothing else) may raise: the
  // caller's reading raises or takes its way for overflows as before.
  int64_t ordinal = 0;
  double number = 0.0;
  std::string string;
  try {
    const Variant def = DeclaredDefault(AObject, prop->Name, APTI, &ARecord);
    int32_t index;
    const bool found = AStore->LineFind(APrefix, prop->Name, index);
    const std::string* const line = found ? &(*AStore->Lines())[index] : nullptr;
    const std::string_view text = found ? LineValueText(*line) : std::string_view();
    switch (APTI->Kind) {
      case tkInteger: {
        if (IsColorType(APTI)) {
          ordinal = ColorTextRead(text, def.AsInteger());
        } else {
          int64_t value;
          if (TryStrToInt64(text, value) && value >= APTI->MinValue && value <= APTI->MaxValue)
            ordinal = APTI->OrdType == otULong ? int64_t(static_cast<uint32_t>(value))
                                               : int64_t(static_cast<int32_t>(value));
          else
            ordinal = def.AsInt64();
        }
        if (ordinal < APTI->MinValue || ordinal > APTI->MaxValue) return false;
        break;
      }
      case tkEnumeration: {
        int32_t value;
        if (text.empty()) ordinal = def.AsInt64();
        else if (IsBooleanType(APTI)) ordinal = SameText(text, "Yes") ? -1 : 0;  // a Boolean variant's ordinal
        else ordinal = TPlainText::EnumValueFind(APTI, std::string(text), value) ? value : def.AsInt64();
        break;
      }
      case tkSet: {
        KYX_ASSERT(APTI->CompType != nullptr);
        const uint64_t fallback = static_cast<uint64_t>(def.AsInt64());
        ordinal = static_cast<int64_t>(found ? SetTextRead(text, APTI, fallback) : fallback);
        break;
      }
      case tkFloat:
        if (IsDateTimeType(APTI))
          number = DateTimeTextRead(text, def.AsDateTime(), AStore->FormatSettings());
        else
          number = FloatTextRead(text, def.AsDouble(), AStore->FormatSettings());
        break;
      default:
        string = found ? TPlainText::LineStringValue(*line) : VarToStr(def);
        break;
    }
  } catch (...) {
    return false;
  }
  switch (APTI->Kind) {
    case tkEnumeration: case tkSet:
      if (APTI->Name == std::string_view("Boolean")) ordinal = ordinal == 0 ? 0 : 1;
      [[fallthrough]];
    case tkInteger:
      SetOrdProp(AObject, prop, ordinal);
      break;
    case tkFloat:
      SetFloatProp(AObject, prop, number);
      break;
    default:
      SetStrProp(AObject, prop, string);
      break;
  }
  return true;
}

// PropertyLoad of the engine with the value read by record.
void PlainTextPropertyLoad(TkyxRTTI_ObjectStorage_PlainText* AStorage, TObject* AObject,
                           const TPlainText::TKeyPrefix& APrefix, const std::string& AObjectName,
                           const TValueRecord& ARecord, const TTypeInfo* APTI) {
  if (PlainTextValueLoadTyped(AStorage->PlainText(), AObject, APrefix, ARecord, APTI)) return;
  const std::string& name = ARecord.Prop->Name;
  Variant value;
  try {
    value = PlainTextValueRead(AStorage, AObject, APrefix, AObjectName, name, APTI, &ARecord);
  } catch (const EVariantOverflowError&) {
    if (APTI->Kind != tkInteger) throw;
    value = AStorage->ReadValue(AObject, AObjectName, name, TypeInfo<uint32_t>(), false);
    if (!VarIsClear(value) && value.AsUInt64() == 4294967295u) value = Variant(int32_t(-1));
  }
  try {
    StoredValueSet(AObject, ARecord.Prop, APTI, std::move(value));
  } catch (...) {
    // A back end that holds no value for the property lets the walk go on.
    const Variant again = AStorage->ReadValue(AObject, AObjectName, name, APTI, true);
    if (VarIsEmpty(again)) return;
    throw;
  }
}

// The engine's walk under this storage's rules (loading looks at the
// stored flag of object properties only, only methods are skipped by kind,
// sub-objects go under their encoded names), each value handed over with
// its record.
void PlainTextWalk(TkyxRTTI_ObjectStorage_PlainText* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                   TObject* AInstance, TkyxRTTI_Object_Default* ASettings, const std::string& AObjectName,
                   const TPlainText::TKeyPrefix& APrefix, TkyxRTTI_ObjectPropertiesAction AAction,
                   const std::vector<std::string>& APropertyNames) {
  StoredPropertiesWalk(
      AStorage, ADirection, AInstance, AObjectName, AAction, APropertyNames, true, true, nullptr,
      [&](const TPropInfo* AProp, const TTypeInfo* APTI) {
        const TValueRecord record{AProp, ASettings};
        if (ADirection == kyxosdLoad)
          PlainTextPropertyLoad(AStorage, AInstance, APrefix, AObjectName, record, APTI);
        else
          PlainTextPropertyStore(AStorage, AInstance, AObjectName, record, APTI);
      },
      nullptr, true);
}

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_PlainText) {}

TkyxRTTI_ObjectStorage_PlainText::TkyxRTTI_ObjectStorage_PlainText(TPlainText* APlainText)
    : FPlainText(APlainText) {}

void TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(TkyxRTTI_ObjectStoreDirection ADirection,
                                                           TObject* AObject, const std::string& AObjectName,
                                                           const std::string& AFilePath,
                                                           const std::string& AClassNameAlias) {
  auto text = std::make_unique<TPlainText>();
  if (ADirection == kyxosdLoad) text->Load(AFilePath);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(text.get()));
  storage->FileNameSet(AFilePath);
  if (ADirection == kyxosdLoad) {
    ObjectLoadKept(AObject, AObjectName, AClassNameAlias,
                   [&] { storage->ObjectStore(kyxosdLoad, AObject, AObjectName, AClassNameAlias); });
    return;
  }
  storage->ObjectStore(ADirection, AObject, AObjectName, AClassNameAlias);
  if (ADirection == kyxosdSave) {
    text->FormatAdjust();
    text->Save(AFilePath);
  }
}

void TkyxRTTI_ObjectStorage_PlainText::ObjectLoadKept(TObject* AObject, const std::string& AObjectName,
                                                      const std::string& AClassNameAlias,
                                                      const std::function<void()>& ALoad) {
  // The lines of this format: storing and finding them takes time in
  // proportion to the object's size, whatever back end loads.
  TPlainText before;
  bool kept = true;
  try {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> keeper(Create<TkyxRTTI_ObjectStorage_PlainText>(&before));
    keeper->ObjectStore(kyxosdSave, AObject, AObjectName, AClassNameAlias);
  } catch (const Exception&) {
    kept = false;
  }
  try {
    ALoad();
  } catch (...) {
    if (kept) {
      try {
        std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> keeper(Create<TkyxRTTI_ObjectStorage_PlainText>(&before));
        keeper->ObjectStore(kyxosdLoad, AObject, AObjectName, AClassNameAlias);
      } catch (const Exception&) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
}

void TkyxRTTI_ObjectStorage_PlainText::PropertiesProcess(TkyxRTTI_ObjectStoreDirection ADirection,
                                                         TObject* AInstance, const std::string& AObjectName,
                                                         TPropertyProc APropertyProc,
                                                         TkyxRTTI_ObjectPropertiesAction AAction,
                                                         const std::vector<std::string>& APropertyNames) {
  // A load or store by this very class (whose PropertyLoad, PropertyStore,
  // ReadValue and WriteValue are the engine's and the ones here) hands each
  // property's record on instead of its name: the look-ups by name scanned
  // the class chain up to four times per value.
  if (APropertyProc == (ADirection == kyxosdLoad ? &TkyxRTTI_ObjectStorage::PropertyLoad
                                                 : &TkyxRTTI_ObjectStorage::PropertyStore) &&
      ClassType() == TkyxRTTI_ObjectStorage_PlainText::StaticClass()) {
    const TPlainText::TKeyPrefix prefix(AObjectName, FWalkPrefix);
    const TPlainText::TKeyPrefix* const outer = FWalkPrefix;
    // The object ObjectStoreInternal is storing has been cast there already.
    TkyxRTTI_Object_Default* const settings =
        AInstance == FStoredObject ? FStoredSettings : StoredObjectCast<TkyxRTTI_Object_Default>(AInstance);
    FWalkPrefix = &prefix;
    try {
      PlainTextWalk(this, ADirection, AInstance, settings, AObjectName, prefix, AAction, APropertyNames);
    } catch (...) {
      FWalkPrefix = outer;
      throw;
    }
    FWalkPrefix = outer;
    return;
  }
  TWalkRules rules;
  rules.LoadIgnoresStoredForValues = true;
  rules.OnlyMethodsSkipped = true;
  rules.SubObjectName = &TPlainText::NameEncode;
  PropertiesWalk(ADirection, AInstance, AObjectName, APropertyProc, AAction, APropertyNames, rules);
}

void TkyxRTTI_ObjectStorage_PlainText::ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection,
                                                           TObject* AObject, const std::string& AObjectName,
                                                           const std::string& AClassNameAlias) {
  // Settings objects (most of a tree) are cast once.
  auto* settings = StoredObjectCast<TkyxRTTI_Object_Default>(AObject);
  TkyxPersistent* persistent = settings != nullptr ? settings : StoredObjectCast<TkyxPersistent>(AObject);
  TkyxPropertyChangeNotifications* changes = persistent ? persistent->PropertyChangeNotifications() : nullptr;
  if (changes) changes->Lock();
  TObject* const storedBefore = FStoredObject;
  TkyxRTTI_Object_Default* const settingsBefore = FStoredSettings;
  FStoredObject = AObject;
  FStoredSettings = settings;
  try {
    inherited::ObjectStoreInternal(ADirection, AObject, AObjectName, AClassNameAlias);
  } catch (...) {
    FStoredObject = storedBefore;
    FStoredSettings = settingsBefore;
    if (changes) changes->Unlock();
    throw;
  }
  FStoredObject = storedBefore;
  FStoredSettings = settingsBefore;
  if (changes) changes->Unlock();
  // The setters skipped their limits while the notifications were locked.
  if (ADirection == kyxosdLoad && settings != nullptr) settings->LoadLimitsApply();
}

Variant TkyxRTTI_ObjectStorage_PlainText::ReadValue(TObject*, const std::string& AObjectName,
                                                    const std::string& APropName) {
  KYX_ASSERT(FPlainText != nullptr);
  const std::string text = FPlainText->ReadString(AObjectName, APropName, "");
  if (text.empty()) return Variant();
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0)
    ValueErrorRaise(AObjectName, APropName, "the value \"" + text + "\" has no type code before a \":\"");
  int32_t code;
  if (!TryStrToInt(text.substr(0, colon), code) || code < 0 || code > 0xFFFF)
    ValueErrorRaise(AObjectName, APropName, "the value \"" + text + "\" has no valid type code");
  const std::string rest = text.substr(colon + 1);
  const TVarType type = static_cast<TVarType>(code);
  if (type == varEmpty) return Variant();
  // The writer stores a null variant and an empty text as the code alone;
  // they must read back.
  if (type == varNull) return Null();
  try {
    if (IsStringVarType(type)) {
      int32_t index;
      FPlainText->LineFind(AObjectName, APropName, index);
      return VarAsType(Variant(StringValueRead(LineValueRaw((*FPlainText->Lines())[index]), colon + 1)), type);
    }
    if (rest.empty())
      ValueErrorRaise(AObjectName, APropName, "the value \"" + text + "\" has nothing after its type code");
    if (type == varError) return VarAsError(StrToInt(rest));
    return VarAsType(Variant(rest), type);
  } catch (const EkyxRTTI_ObjectStorageError&) {
    throw;
  } catch (const Exception& E) {
    ValueErrorRaise(AObjectName, APropName, "the value \"" + text + "\" cannot be read: " + E.Message());
  }
}

std::string TkyxRTTI_ObjectStorage_PlainText::ValuePositionGet(const std::string& AObjectName,
                                                               const std::string& APropName) {
  int32_t index;
  if (FPlainText == nullptr || !FPlainText->LineFind(AObjectName, APropName, index)) return {};
  return "line " + std::to_string(index + 1);
}

Variant TkyxRTTI_ObjectStorage_PlainText::ReadValue(TObject* AObject, const std::string& AObjectName,
                                                    const std::string& APropName, const TTypeInfo* APTI,
                                                    bool /*AAcceptEmpty*/) {
  return PlainTextValueRead(this, AObject, TPlainText::TKeyPrefix(AObjectName), AObjectName, APropName, APTI,
                            nullptr);
}

void TkyxRTTI_ObjectStorage_PlainText::WriteValue(TObject*, const std::string& AObjectName,
                                                  const std::string& APropName, const Variant& AValue) {
  KYX_ASSERT(FPlainText != nullptr);
  const TVarType type = VarType(AValue);
  std::string text;
  HRESULT code;
  if (VarIsError(AValue, code)) {
    text = std::to_string(code);
  } else if (VarIsClear(AValue)) {
    text.clear();
  } else if (IsStringVarType(type)) {
    FPlainText->WriteString(AObjectName, APropName, StringValueText(AValue.AsString(), std::to_string(type) + ":"));
    return;
  } else if (VarIsFloat(AValue) && type != varDate && type != varCurrency) {
    const double value = AValue.AsDouble();
    text = TPlainText::FloatTextExact(value, FloatToStr(value, FPlainText->FormatSettings()));
  } else {
    text = TPlainText::StringEncode(VarToStr(AValue));
  }
  FPlainText->WriteString(AObjectName, APropName, std::to_string(type) + ":" + text);
}

void TkyxRTTI_ObjectStorage_PlainText::WriteValue(TObject* AObject, const std::string& AObjectName,
                                                  const std::string& APropName, const TTypeInfo* APTI,
                                                  const Variant& AValue) {
  if (StoredDefaultIs(AObject, APropName, AValue, nullptr)) return;
  PlainTextValueWrite(this, AObject, AObjectName, APropName, APTI, AValue);
}

// --- TPlainText_PersistenObjectList_ClassHandler ----------------------------------------

KYX_IMPLEMENT_CLASS(TPlainText_PersistenObjectList_ClassHandler) {}

void TPlainText_PersistenObjectList_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                              TkyxRTTI_ObjectStoreDirection ADirection,
                                                              TObject* AObject, const std::string& AObjectName) {
  KYX_ASSERT(dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr);
  auto* list = dynamic_cast<TkyxRTTI_PersistentObjectList*>(AObject);
  if (list == nullptr) throw EInvalidCast("Invalid class typecast");
  static const std::string cItems = "Items";
  static const std::string cItemsSuffix = ".Items";
  std::string base = AObjectName;
  if (base == cItems)
    base.clear();
  else if (base.size() > cItemsSuffix.size() &&
           base.compare(base.size() - cItemsSuffix.size(), cItemsSuffix.size(), cItemsSuffix) == 0)
    base.resize(base.size() - cItemsSuffix.size());

  list->ItemsStore(
      AStorage, ADirection, base, [&](int32_t AIndex) { return TPlainText::NameEncode(base, std::to_string(AIndex)); },
      "");
}

namespace {

void PlainTextRegistrations() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  if (!registry->IsClassRegistered(TkyxRTTI_ObjectStorage_PlainText::StaticClass(),
                                   TkyxRTTI_PersistentObjectList::StaticClass()))
    registry->ClassRegister(TkyxRTTI_ObjectStorage_PlainText::StaticClass(),
                            TkyxRTTI_PersistentObjectList::StaticClass(),
                            TPlainText_PersistenObjectList_ClassHandler::StaticClass());
}

}  // namespace

// Called by the library's registration (which declares it) at this module's place.
void kyxRTTI_ObjectStorage_PlainText_UnitRegister();
void kyxRTTI_ObjectStorage_PlainText_UnitRegister() {
  kyxRTTI_ObjectStorage_RegistrationAdd(&PlainTextRegistrations);
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxRTTI_ObjectStorage_PlainText"))
    units->UnitRegister("kyxRTTI_ObjectStorage_PlainText", &PlainTextRegistrations, nullptr, 2, false);
}

}  // namespace kyx
