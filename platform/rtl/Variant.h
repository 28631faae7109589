#pragma once
// A value of one of several types, tagged with the OLE VARTYPE code that the
// stored files carry ("code:value" texts). Besides numbers, Boolean, date and
// text it has three special states: unassigned (varEmpty, the default),
// Null (varNull, "no value") and error values that carry an HRESULT.
//
//   Variant v = 42;                          // varInteger
//   Variant t = VarAsType(Variant("1.5"), varDouble);   // '.' always
//   Variant e = VarAsError(E_UNEXPECTED);
//   if (VarIsError(e, code)) ...
//
// Conversions follow the platform's rules: text is read and written with '.'
// as decimal separator; float to integer rounds half to even; a value outside
// the target's range raises EVariantOverflowError; a value that has no form
// in the target raises EVariantTypeCastError "Could not convert variant of
// type (%s) into type (%s)". Boolean true converts to -1 in integer types and
// reads back from any non-zero number.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/HResult.h"

namespace kyx {

using TVarType = uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varUString = 0x0102;

KYX_EXCEPTION_CLASS(EVariantTypeCastError, EVariantError);
KYX_EXCEPTION_CLASS(EVariantOverflowError, EVariantError);
KYX_EXCEPTION_CLASS(EVariantBadVarTypeError, EVariantError);

class Variant {
public:
  Variant() noexcept : FType(varEmpty), FInt(0) {}
  Variant(bool AValue) noexcept : FType(varBoolean), FInt(AValue ? 1 : 0) {}
  Variant(int8_t AValue) noexcept : FType(varShortInt), FInt(AValue) {}
  Variant(uint8_t AValue) noexcept : FType(varByte), FInt(AValue) {}
  Variant(int16_t AValue) noexcept : FType(varSmallint), FInt(AValue) {}
  Variant(uint16_t AValue) noexcept : FType(varWord), FInt(AValue) {}
  Variant(int32_t AValue) noexcept : FType(varInteger), FInt(AValue) {}
  Variant(uint32_t AValue) noexcept : FType(varLongWord), FInt(AValue) {}
  Variant(long AValue) noexcept : FType(varInt64), FInt(AValue) {}
  Variant(long long AValue) noexcept : FType(varInt64), FInt(AValue) {}
  Variant(unsigned long AValue) noexcept : FType(varUInt64), FUInt(AValue) {}
  Variant(unsigned long long AValue) noexcept : FType(varUInt64), FUInt(AValue) {}
  Variant(float AValue) noexcept : FType(varSingle), FFloat(AValue) {}
  Variant(double AValue) noexcept : FType(varDouble), FFloat(AValue) {}
  Variant(TDateTime AValue) noexcept : FType(varDate), FFloat(AValue.Value) {}
  Variant(const char* AValue) : FType(varUString), FInt(0), FStr(AValue ? AValue : "") {}
  Variant(std::string_view AValue) : FType(varUString), FInt(0), FStr(AValue) {}
  Variant(std::string AValue) noexcept : FType(varUString), FInt(0), FStr(std::move(AValue)) {}

  Variant(const Variant&) = default;
  Variant(Variant&&) noexcept = default;
  Variant& operator=(const Variant&) = default;
  Variant& operator=(Variant&&) noexcept = default;

  static Variant Null() { Variant v; v.FType = varNull; return v; }
  static Variant Error(HRESULT ACode) { Variant v; v.FType = varError; v.FInt = ACode; return v; }
  // Currency keeps four decimals exactly (stored as value * 10000).
  static Variant Currency(double AValue);
  // A currency value given exactly as its count of ten-thousandths; RawInt
  // of a varCurrency answers that count.
  static Variant CurrencyScaled(int64_t AScaled) noexcept {
    Variant v;
    v.FType = varCurrency;
    v.FInt = AScaled;
    return v;
  }

  TVarType Type() const noexcept { return FType; }

  // Conversions by the rules at the top of this file. Empty converts to 0,
  // false or the empty text; Null and error values raise
  // EVariantTypeCastError.
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint32_t AsCardinal() const;
  uint64_t AsUInt64() const;
  double AsDouble() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;

  // Raw access for a caller that has checked the type.
  int64_t RawInt() const noexcept { return FInt; }
  uint64_t RawUInt() const noexcept { return FUInt; }
  double RawFloat() const noexcept { return FFloat; }
  const std::string& RawString() const noexcept { return FStr; }

  // Value equality with conversion: numbers compare by value whatever their
  // types (integers exactly), texts exactly (letter case significant), text
  // against a number or a Boolean by converting the text (false when it does
  // not convert), a Boolean against anything by truth value. Empty equals
  // only Empty, Null only Null, an error only the error of the same code.
  friend bool operator==(const Variant& A, const Variant& B);
  friend bool operator!=(const Variant& A, const Variant& B) { return !(A == B); }

private:
  friend Variant VarAsType(const Variant&, TVarType);
  TVarType FType;
  union {
    int64_t FInt;    // integers, Boolean (0/1), error code, currency * 10000
    uint64_t FUInt;  // varUInt64
    double FFloat;   // varSingle, varDouble, varDate
  };
  std::string FStr;  // varOleStr, varString, varUString
};

inline TVarType VarType(const Variant& AValue) { return AValue.Type(); }
inline Variant Unassigned() { return Variant(); }
inline Variant Null() { return Variant::Null(); }

inline bool VarIsEmpty(const Variant& AValue) { return AValue.Type() == varEmpty; }
inline bool VarIsNull(const Variant& AValue) { return AValue.Type() == varNull; }
// Empty or Null.
inline bool VarIsClear(const Variant& AValue) { return AValue.Type() <= varNull; }
bool VarIsOrdinal(const Variant& AValue);  // integers and Boolean
bool VarIsFloat(const Variant& AValue);    // single, double, currency, date
bool VarIsNumeric(const Variant& AValue);  // ordinal or float
bool VarIsStr(const Variant& AValue);

Variant VarAsError(HRESULT ACode);
bool VarIsError(const Variant& AValue);
bool VarIsError(const Variant& AValue, HRESULT& ACode);

// Converts to the given type: numbers between each other (range checked),
// text to any simple type and back, varEmpty and varNull give those states.
// An error value converts only to varError. Types without a value form here
// (varDispatch, varUnknown, varVariant) and unknown codes raise
// EVariantBadVarTypeError "Invalid variant type".
Variant VarAsType(const Variant& AValue, TVarType AType);

// The text of a value: "" for Empty and Null, "True"/"False", numbers with
// '.', dates as DateTimeToStr with the invariant settings ("yyyy-mm-dd",
// " hh:nn:ss" when there is a time, ".zzz" when there are milliseconds);
// an error value raises EVariantTypeCastError.
std::string VarToStr(const Variant& AValue);
// The platform's name of a type code ("Empty", "Integer", "UnicodeString", ...).
std::string VarTypeAsText(TVarType AType);

}  // namespace kyx
