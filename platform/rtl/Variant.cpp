#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/rtl/Format.h"

namespace kyx {

namespace {

[[noreturn]] void RaiseCast(TVarType AFrom, TVarType ATo) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(AFrom) + ") into type (" +
                              VarTypeAsText(ATo) + ")");
}
[[noreturn]] void RaiseOverflow() { throw EVariantOverflowError("Variant overflow"); }
[[noreturn]] void RaiseBadType() { throw EVariantBadVarTypeError("Invalid variant type"); }

bool IsStrType(TVarType t) { return t == varOleStr || t == varString || t == varUString; }
bool IsIntType(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// The unsigned comparison strips spaces and control characters while keeping UTF-8 bytes of 80 hex
// and above, which a signed char would make negative.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}


// Succeeds only when the whole trimmed text is one integer that fits I. AOverflow separates a
// well-formed number that is too big from text that is no integer, so that the caller can retry
// with a wider type. The plus sign is removed by hand because from_chars does not accept one.
template <class I>
bool ParseInteger(std::string_view AText, I& AValue, bool& AOverflow) {
  AText = Trim(AText);
  if (!AText.empty() && AText.front() == '+') AText.remove_prefix(1);
  AOverflow = false;
  if (AText.empty()) return false;
  const auto r = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  // On overflow from_chars still moves past all the digits, so this test rejects trailing
  // characters first: "12x" is no integer, while a long run of digits goes on to the overflow
  // check.
  if (r.ptr != AText.data() + AText.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    AOverflow = true;
    return false;
  }
  return r.ec == std::errc();
}

// A numeric view of a value, taken before converting to a numeric type.
struct TNumber {
  // Kind tells which one of I, U and F holds the value; the other two stay zero.
  enum TKind { Int, UInt, Float } Kind = Int;
  int64_t I = 0;
  uint64_t U = 0;
  double F = 0;
};

// Empty reads as 0 and Boolean true as -1. ATarget does not affect the reading; it only names the
// wanted type in the cast error. Types without a numeric reading, Null among them, raise that
// error.
TNumber NumberOf(const Variant& V, TVarType ATarget) {
  TNumber n;
  switch (V.Type()) {
    case varEmpty: return n;
    case varBoolean: n.I = V.RawInt() ? -1 : 0; return n;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: n.I = V.RawInt(); return n;
    case varUInt64: n.Kind = TNumber::UInt; n.U = V.RawUInt(); return n;
    case varSingle:
    case varDouble:
    case varDate: n.Kind = TNumber::Float; n.F = V.RawFloat(); return n;
    // Dividing by the scale gives the amount itself: 12500 reads as 1.25.
    case varCurrency: n.Kind = TNumber::Float; n.F = static_cast<double>(V.RawInt()) / 10000.0; return n;
    case varOleStr:
    case varString:
    case varUString: {
      bool overflow = false;
      int64_t i = 0;
      // Text is tried as int64, then uint64, then double, so that large integers keep all their
      // digits. "18446744073709551615" overflows the first, fits the second, and never passes
      // through a double, which could not hold it exactly.
      if (ParseInteger(V.RawString(), i, overflow)) { n.I = i; return n; }
      uint64_t u = 0;
      if (overflow && ParseInteger(V.RawString(), u, overflow)) { n.Kind = TNumber::UInt; n.U = u; return n; }
      double f = 0;
      if (TryStrToFloat(V.RawString(), f)) { n.Kind = TNumber::Float; n.F = f; return n; }
      RaiseCast(V.Type(), ATarget);
    }
    default:
      RaiseCast(V.Type(), ATarget);
  }
}

// Signed targets up to 64 bits: [AMin, AMax].
int64_t ToSigned(const Variant& V, TVarType ATarget, int64_t AMin, int64_t AMax) {
  const TNumber n = NumberOf(V, ATarget);
  int64_t r = 0;
  switch (n.Kind) {
    case TNumber::Int: r = n.I; break;
    case TNumber::UInt:
      // Values above the int64 maximum must be refused before the cast, or they would turn
      // negative and might pass the range check below.
      if (n.U > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) RaiseOverflow();
      r = static_cast<int64_t>(n.U);
      break;
    case TNumber::Float: {
      if (!std::isfinite(n.F)) RaiseOverflow();
      const double rounded = std::nearbyint(n.F);  // default rounding: halves to even
      // The limits are -2^63 and 2^63, both exact as doubles. The int64 maximum itself is not, so
      // the upper test uses >= against 2^63. Casting a double outside this range would be
      // undefined behaviour.
      if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) RaiseOverflow();
      r = static_cast<int64_t>(rounded);
      break;
    }
  }
  // The check runs after rounding: for a target with maximum 127, 127.4 becomes 127 and fits,
  // while 127.5 becomes 128 and overflows.
  if (r < AMin || r > AMax) RaiseOverflow();
  return r;
}

// Unsigned targets up to 64 bits: [0, AMax]. Boolean true is all bits set.
uint64_t ToUnsigned(const Variant& V, TVarType ATarget, uint64_t AMax) {
  // Boolean is handled before NumberOf, whose -1 for true would be refused as negative; a Byte
  // target gets 255 instead.
  if (V.Type() == varBoolean) return V.RawInt() ? AMax : 0;
  const TNumber n = NumberOf(V, ATarget);
  uint64_t r = 0;
  switch (n.Kind) {
    case TNumber::Int:
      if (n.I < 0) RaiseOverflow();
      r = static_cast<uint64_t>(n.I);
      break;
    case TNumber::UInt: r = n.U; break;
    case TNumber::Float: {
      if (!std::isfinite(n.F)) RaiseOverflow();
      const double rounded = std::nearbyint(n.F);
      // The limit is 2^64. A small negative such as -0.4 rounds to negative zero, which is not
      // below 0, and so gives 0.
      if (rounded < 0 || rounded >= 18446744073709551616.0) RaiseOverflow();
      r = static_cast<uint64_t>(rounded);
      break;
    }
  }
  if (r > AMax) RaiseOverflow();
  return r;
}

double ToDouble(const Variant& V, TVarType ATarget) {
  if (V.Type() == varUInt64) return static_cast<double>(V.RawUInt());
  const TNumber n = NumberOf(V, ATarget);
  switch (n.Kind) {
    case TNumber::Int: return static_cast<double>(n.I);
    case TNumber::UInt: return static_cast<double>(n.U);
    default: return n.F;
  }
}

// Singles print with their own precision (7 digits), so 0.1f reads "0.1".
std::string SingleToStr(float AValue) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(AValue));
  return FloatToStr(std::strtod(buf, nullptr));
}

// Currency keeps four decimals exactly, so its text is made from the scaled
// integer, not from a double.
std::string CurrencyToStr(int64_t AScaled) {
  const bool negative = AScaled < 0;
  // Negating in unsigned arithmetic also works for the int64 minimum, whose magnitude has no int64
  // form.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(AScaled) : static_cast<uint64_t>(AScaled);
  std::string text = std::to_string(magnitude / 10000);
  uint64_t frac = magnitude % 10000;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // The leading zeros give each digit its place before trailing ones are dropped: 10050 has the
    // fraction 50, which becomes "0050" and then "005", giving "1.005".
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += '.' + digits;
  }
  return negative ? "-" + text : text;
}

// A decimal text with at most four fraction digits, read exactly.
bool TryTextToCurrency(std::string_view AText, int64_t& AScaled) {
  AText = Trim(AText);
  bool negative = false;
  if (!AText.empty() && (AText.front() == '-' || AText.front() == '+')) {
    negative = AText.front() == '-';
    AText.remove_prefix(1);
  }
  const size_t dot = AText.find('.');
  const std::string_view whole = AText.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : AText.substr(dot + 1);
  // Needs a digit before the point, and one to four after it if there is a point, so ".5" and "5."
  // are refused here. VarAsType then takes the double path, as it does for longer fractions.
  if (whole.empty() || frac.size() > 4 || (dot != std::string_view::npos && frac.empty())) return false;
  uint64_t value = 0;
  for (const char c : whole) {
    // The bound leaves room for one more digit, so the multiplication and addition below cannot
    // wrap.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  uint64_t f = 0;
  // A short fraction is padded with zeros to four digits: "1.5" gives f = 5000 and a scaled value
  // of 15000.
  for (size_t i = 0; i < 4; ++i) {
    const char c = i < frac.size() ? frac[i] : '0';
    if (c < '0' || c > '9') return false;
    f = f * 10 + static_cast<uint64_t>(c - '0');
  }
  // A coarse bound that keeps value * 10000 + f within uint64; the exact limit is tested on the
  // magnitude afterwards.
  if (value > (static_cast<uint64_t>(INT64_MAX) - f) / 10000 + 1) return false;
  const uint64_t magnitude = value * 10000 + f;
  // The negative side reaches one unit further, so "-922337203685477.5808" is accepted as the
  // int64 minimum while the same digits without the sign are refused.
  if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return false;
  AScaled = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

Variant Variant::Currency(double AValue) {
  const double scaled = std::nearbyint(AValue * 10000.0);
  // The literal rounds to 2^63 as a double, so every value that passes can be cast to int64. NaN
  // and infinities raise overflow as well.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9223372036854775807.0) RaiseOverflow();
  Variant v;
  v.FType = varCurrency;
  v.FInt = static_cast<int64_t>(scaled);
  return v;
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FInt != 0;
    case varOleStr:
    case varString:
    case varUString: {
      // The words are tried first; other text must be a number, with nonzero meaning true, so "0"
      // is false and "yes" raises a cast error.
      const std::string_view t = Trim(FStr);
      if (SameText(t, "true")) return true;
      if (SameText(t, "false")) return false;
      return ToDouble(*this, varBoolean) != 0;
    }
    default: return ToDouble(*this, varBoolean) != 0;
  }
}

int32_t Variant::AsInteger() const {
  return static_cast<int32_t>(ToSigned(*this, varInteger, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}
int64_t Variant::AsInt64() const {
  return ToSigned(*this, varInt64, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}
uint32_t Variant::AsCardinal() const {
  return static_cast<uint32_t>(ToUnsigned(*this, varLongWord, std::numeric_limits<uint32_t>::max()));
}
uint64_t Variant::AsUInt64() const { return ToUnsigned(*this, varUInt64, std::numeric_limits<uint64_t>::max()); }
double Variant::AsDouble() const { return ToDouble(*this, varDouble); }

TDateTime Variant::AsDateTime() const {
  // Text is read as a date first and, if that fails, as a plain number that becomes the TDateTime
  // value. Every other type goes straight to the number.
  if (IsStrType(FType)) {
    TDateTime d;
    if (TryStrToDateTime(FStr, d)) return d;
  }
  return TDateTime(ToDouble(*this, varDate));
}

std::string Variant::AsString() const {
  // Null raises here, whereas VarToStr turns it into an empty string.
  if (FType == varNull) RaiseCast(varNull, varUString);
  return VarToStr(*this);
}

bool operator==(const Variant& A, const Variant& B) {
  const TVarType ta = A.Type(), tb = B.Type();
  // Empty and Null each equal only their own kind, so Empty does not equal 0, "" or Null. Settling
  // this first also keeps them away from the conversions below.
  if (ta == varEmpty || tb == varEmpty || ta == varNull || tb == varNull) return ta == tb;
  if (ta == varError || tb == varError) return ta == tb && A.RawInt() == B.RawInt();
  // Two texts compare byte by byte, so "1" and "1.0" differ although each equals the number 1.
  if (IsStrType(ta) && IsStrType(tb)) return A.RawString() == B.RawString();
  try {
    // One Boolean operand turns the comparison into one of truth values, so true equals 5 as well
    // as -1.
    if (ta == varBoolean || tb == varBoolean) return A.AsBoolean() == B.AsBoolean();
    if ((IsIntType(ta) || ta == varUInt64) && (IsIntType(tb) || tb == varUInt64)) {
      if (ta == varUInt64 || tb == varUInt64) {
        // A negative signed value must be ruled out before the unsigned comparison, because -1
        // cast to uint64 would match 18446744073709551615.
        const bool aneg = ta != varUInt64 && A.RawInt() < 0;
        const bool bneg = tb != varUInt64 && B.RawInt() < 0;
        if (aneg || bneg) return aneg && bneg && A.RawInt() == B.RawInt();
        return static_cast<uint64_t>(A.RawInt()) == static_cast<uint64_t>(B.RawInt());
      }
      return A.RawInt() == B.RawInt();
    }
    // Remaining pairs, such as a number with a text or an integer with a float, meet as doubles.
    return A.AsDouble() == B.AsDouble();
  } catch (const EVariantError&) {
    return false;  // a text that is not a number equals no number
  }
}

bool VarIsOrdinal(const Variant& AValue) {
  const TVarType t = AValue.Type();
  return IsIntType(t) || t == varUInt64 || t == varBoolean;
}
bool VarIsFloat(const Variant& AValue) {
  const TVarType t = AValue.Type();
  return t == varSingle || t == varDouble || t == varCurrency || t == varDate;
}
// Goes by the stored type alone: the text "5" is not numeric here although it converts to a
// number, and neither is Empty.
bool VarIsNumeric(const Variant& AValue) { return VarIsOrdinal(AValue) || VarIsFloat(AValue); }
bool VarIsStr(const Variant& AValue) { return IsStrType(AValue.Type()); }

Variant VarAsError(HRESULT ACode) { return Variant::Error(ACode); }
bool VarIsError(const Variant& AValue) { return AValue.Type() == varError; }
bool VarIsError(const Variant& AValue, HRESULT& ACode) {
  // ACode is left untouched when the value is no error.
  if (AValue.Type() != varError) return false;
  ACode = static_cast<HRESULT>(AValue.RawInt());
  return true;
}

// Returns a new variant of type AType and leaves AValue as it is. The order of the checks decides
// the special cases: an equal type returns a copy whatever it is, and Empty and Null as targets
// accept any source, so both must come before the refusal of Null and the object types.
Variant VarAsType(const Variant& AValue, TVarType AType) {
  const TVarType from = AValue.Type();
  if (from == AType) return AValue;
  switch (AType) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varDispatch:
    case varUnknown:
    case varVariant: RaiseBadType();
    default: break;
  }
  if (from == varNull || from == varDispatch || from == varUnknown) RaiseCast(from, AType);
  // An error code converts to no other type, not even to text.
  if (from == varError && AType != varError) RaiseCast(from, AType);
  switch (AType) {
    case varSmallint: return Variant(static_cast<int16_t>(ToSigned(AValue, AType, -32768, 32767)));
    case varInteger: return Variant(static_cast<int32_t>(ToSigned(AValue, AType, INT32_MIN, INT32_MAX)));
    case varShortInt: return Variant(static_cast<int8_t>(ToSigned(AValue, AType, -128, 127)));
    case varInt64: return Variant(static_cast<int64_t>(ToSigned(AValue, AType, INT64_MIN, INT64_MAX)));
    case varByte: return Variant(static_cast<uint8_t>(ToUnsigned(AValue, AType, 255)));
    case varWord: return Variant(static_cast<uint16_t>(ToUnsigned(AValue, AType, 65535)));
    case varLongWord: return Variant(static_cast<uint32_t>(ToUnsigned(AValue, AType, UINT32_MAX)));
    case varUInt64: return Variant(static_cast<uint64_t>(ToUnsigned(AValue, AType, UINT64_MAX)));
    case varSingle: {
      const double d = ToDouble(AValue, AType);
      // Only finite values can overflow; infinities and NaN pass through, since a float can
      // represent them.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) RaiseOverflow();
      return Variant(static_cast<float>(d));
    }
    case varDouble: return Variant(ToDouble(AValue, AType));
    case varCurrency: {
      int64_t scaled = 0;
      // Text with up to four decimals is taken exactly. Anything else, such as "1.23456" or an
      // amount out of range, goes through a double, where Currency rounds it or raises overflow.
      if (IsStrType(from) && TryTextToCurrency(AValue.RawString(), scaled)) {
        Variant v;
        v.FType = varCurrency;
        v.FInt = scaled;
        return v;
      }
      return Variant::Currency(ToDouble(AValue, AType));
    }
    case varDate: return Variant(AValue.AsDateTime());
    case varBoolean: return Variant(AValue.AsBoolean());
    case varError: {
      if (from == varError) return AValue;
      // The range covers both the signed and the unsigned spelling of a 32-bit code, so -1 and
      // 4294967295 are both accepted.
      return Variant::Error(static_cast<HRESULT>(ToSigned(AValue, AType, INT32_MIN, UINT32_MAX)));
    }
    case varOleStr:
    case varString:
    case varUString: {
      Variant v(VarToStr(AValue));
      // The constructor picks its own string type, so the tag is set afterwards to the one asked
      // for; the text is the same for all three.
      v.FType = AType;
      return v;
    }
    default: RaiseBadType();
  }
}

// Empty and Null give an empty string, so the text alone cannot tell them from an empty text.
// Error and object types raise a cast error.
std::string VarToStr(const Variant& AValue) {
  switch (AValue.Type()) {
    case varEmpty:
    case varNull: return {};
    case varBoolean: return AValue.RawInt() ? "True" : "False";
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return std::to_string(AValue.RawInt());
    case varUInt64: return std::to_string(AValue.RawUInt());
    case varSingle: return SingleToStr(static_cast<float>(AValue.RawFloat()));
    case varDouble: return FloatToStr(AValue.RawFloat());
    case varCurrency: return CurrencyToStr(AValue.RawInt());
    case varDate: {
      // Milliseconds are kept when there are any, so that the stored text
      // of a date variant reads back to the same value.
      const TDateTime t(AValue.RawFloat());
      uint16_t h, n, sec, ms;
      DecodeTime(t, h, n, sec, ms);
      return ms == 0 ? DateTimeToStr(t) : FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t);
    }
    case varOleStr:
    case varString:
    case varUString: return AValue.RawString();
    default: RaiseCast(AValue.Type(), varUString);
  }
}

std::string VarTypeAsText(TVarType AType) {
  switch (AType) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varUnknown: return "Unknown";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varUString: return "UnicodeString";
    // A type without a name is shown by its number in hex, so that building an error message does
    // not itself fail.
    default: return "$" + IntToHex(AType, 4);
  }
}

}  // namespace kyx
