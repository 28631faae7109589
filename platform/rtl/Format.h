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

#include <cstddef>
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
  TVarRec(T v) : FKind(TKind::Int), FNarrow(sizeof(T) <= 4), FInt(static_cast<int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char> && std::is_unsigned_v<T>, int> = 0>
  TVarRec(T v) : FKind(TKind::UInt), FUInt(static_cast<uint64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TVarRec(T v) : FKind(TKind::Int), FNarrow(sizeof(T) <= 4), FInt(static_cast<int64_t>(v)) {}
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
  // True for signed integers of 32 bits or less: %x and %u show their
  // negative values in 32-bit two's complement, as for the platform's Integer.
  bool IsNarrow() const { return FNarrow; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  std::string_view AsString() const { return FStr; }
  const void* AsPointer() const { return FPtr; }

private:
  TKind FKind;
  bool FNarrow = false;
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
  // The separators of the environment's numeric locale (LC_ALL, LC_NUMERIC,
  // LANG), read once on first use; a separator that is not a single byte
  // keeps its invariant value, an empty thousands separator becomes '\0'
  // (no grouping). Dates keep their invariant forms.
  static const TFormatSettings& SystemDefault();
};

// The layouts of FloatToStrF.
//   ffGeneral:  shortest of fixed and scientific with APrecision significant
//               digits; ADigits (0..4) is the least number of exponent digits.
//   ffExponent: "d.ddd...E+ddd" with APrecision digits; the exponent always
//               has its sign and at least ADigits (0..4) digits.
//   ffFixed:    ADigits decimals (0..18) of the value rounded to APrecision
//               significant digits; when the integer part needs more than
//               APrecision digits, the ffGeneral form.
//   ffNumber:   ffFixed with thousands separators.
enum TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber };

// The number of code points of a UTF-8 text: its bytes that do not continue
// a sequence (10xxxxxx). A stray continuation byte counts for nothing, a
// lead byte whose sequence is cut short for one.
size_t Utf8CodePointCount(std::string_view AText);

// printf-style formatting with the platform's rules: specifiers
// %[index:][-][width][.prec]type with types d u e f g n p s x (either letter
// case); '*' takes width or precision from the arguments; after an indexed
// specifier the unindexed ones continue with the next argument. Integers are
// 64-bit (%x of -1 is sixteen F); %d/%u/%x pad to the precision with zeros;
// %e has 15 significant digits unless a precision is given, %f and %n two
// decimals; %g is the FloatToStr form with the precision as significant
// digits; %s cuts to the precision; widths count characters of UTF-8.
// Rounding is half away from zero on the 15 significant digits that a double
// shows. A mismatch between specifier and argument, a missing argument or a
// malformed specifier raises EConvertError
// "Format '%s' invalid or incompatible with argument".
std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs);
std::string Format(std::string_view AFormat, std::span<const TVarRec> AArgs);
std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs,
                   const TFormatSettings& ASettings);

// Picture-mask float formatting: '0' digit, '#' optional digit, '.' decimal
// point, ',' (anywhere left of the point) thousands grouping, "E+00"/"E-00"
// scientific, quoted text literal, sections "positive;negative;zero" (an
// empty or missing section falls back to the positive one; the zero section
// is used for values that round to zero). Halves round away from zero on the
// displayed 15 significant digits: ("0.0", 0.25) gives "0.3". NaN and
// infinities give "NAN", "INF", "-INF"; an empty mask gives FloatToStr.
std::string FormatFloat(std::string_view AFormat, double AValue);
std::string FormatFloat(std::string_view AFormat, double AValue, const TFormatSettings& ASettings);

// Shortest general form with 15 significant digits ("%g" of Format).
std::string FloatToStr(double AValue);
std::string FloatToStr(double AValue, const TFormatSettings& ASettings);
std::string FloatToStrF(double AValue, TFloatFormat AFormat, int32_t APrecision, int32_t ADigits);
std::string FloatToStrF(double AValue, TFloatFormat AFormat, int32_t APrecision, int32_t ADigits,
                        const TFormatSettings& ASettings);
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
