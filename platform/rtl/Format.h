#pragma once
// Text formatting with the semantics the whole program relies on. These texts
// are file formats and expression-cache identities: '.' is always the decimal
// separator unless a TFormatSettings says otherwise.
//
//   Format("%s.%s %s", {cls, method, msg});
//   Format("%d (0x%0:x)", {42});            // index specifiers re-use arguments
//   Format("%g", {100.0});                  // 15 significant digits: "100"
//   Format("%e", {160.0});                  // "1.60000000000000E+002"
//   Format("%f", {1.0});                    // "1.00"
//   FormatFloat("#0.0#########", 0.5);      // "0.5"
//   FormatFloat("##.000", 0.5);             // ".500"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace kyx {

// One argument of Format: an integer (64-bit), a float, a text, a character,
// a Boolean or a pointer.
class TVarRec {
public:
  enum class TKind : uint8_t { Int, UInt, Float, String, Char, Bool, Pointer };

  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char> && std::is_signed_v<T>, int> = 0>
  TVarRec(T v) : FKind(TKind::Int), FInt(static_cast<int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char> && std::is_unsigned_v<T>, int> = 0>
  TVarRec(T v) : FKind(TKind::UInt), FUInt(static_cast<uint64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TVarRec(T v) : FKind(TKind::Int), FInt(static_cast<int64_t>(v)) {}
  TVarRec(bool v) : FKind(TKind::Bool), FInt(v ? 1 : 0) {}
  TVarRec(char v) : FKind(TKind::Char), FInt(static_cast<unsigned char>(v)) {}
  TVarRec(double v) : FKind(TKind::Float), FFloat(v) {}
  TVarRec(float v) : FKind(TKind::Float), FFloat(v) {}
  TVarRec(long double v) : FKind(TKind::Float), FFloat(static_cast<double>(v)) {}
  TVarRec(const char* v) : FKind(TKind::String), FStr(v ? std::string_view(v) : std::string_view()) {}
  TVarRec(std::string_view v) : FKind(TKind::String), FStr(v) {}
  TVarRec(const std::string& v) : FKind(TKind::String), FStr(v) {}
  TVarRec(const void* v) : FKind(TKind::Pointer), FPtr(v) {}

  TKind Kind() const { return FKind; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  std::string_view AsString() const { return FStr; }
  const void* AsPointer() const { return FPtr; }

private:
  TKind FKind;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
    const void* FPtr;
  };
  std::string_view FStr;
};

// Separators and names that formatting and parsing use.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongTimeFormat = "hh:nn:ss";

  // The invariant settings: '.' decimal separator, ISO-like dates.
  static const TFormatSettings& Invariant();
};

// printf-style formatting with the platform's rules: specifiers
// %[index:][-][width][.prec]type with types d u e f g n m p s x; '*' takes
// width or precision from the arguments. A mismatch between specifier and
// argument raises EConvertError "Format '%s' invalid or incompatible with argument".
std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs);
std::string Format(std::string_view AFormat, std::span<const TVarRec> AArgs);
std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs,
                   const TFormatSettings& ASettings);

// Picture-mask float formatting ("#0.0##", "0.00E+00", sections split by ';').
std::string FormatFloat(std::string_view AFormat, double AValue);
std::string FormatFloat(std::string_view AFormat, double AValue, const TFormatSettings& ASettings);

// Shortest general form with 15 significant digits ("%g" of Format).
std::string FloatToStr(double AValue);
std::string FloatToStr(double AValue, const TFormatSettings& ASettings);
std::string IntToStr(int64_t AValue);
std::string IntToHex(uint64_t AValue, int ADigits);

// Parsing with '.' (or the settings' separator); leading and trailing blanks
// are allowed. The raising forms raise EConvertError with the platform's texts
// ("'%s' is not a valid floating point value", "'%s' is not a valid integer value").
double StrToFloat(std::string_view AText);
double StrToFloat(std::string_view AText, const TFormatSettings& ASettings);
bool TryStrToFloat(std::string_view AText, double& AValue);
bool TryStrToFloat(std::string_view AText, double& AValue, const TFormatSettings& ASettings);
int64_t StrToInt64(std::string_view AText);
int32_t StrToInt(std::string_view AText);
bool TryStrToInt64(std::string_view AText, int64_t& AValue);
bool TryStrToInt(std::string_view AText, int32_t& AValue);

// Rounding to the nearest integer, halves to the even neighbour (banker's
// rounding), as the platform's Round does.
int64_t Round(double AValue);

}  // namespace kyx
