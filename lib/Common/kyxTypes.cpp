/*
 * Turns sample counts into durations and back, builds the library's exception messages, counts
 * references on objects owned elsewhere, and searches sorted arrays of doubles. The conversions to
 * sample counts all end in one rounding helper, so they share its limits and its treatment of
 * fractions. The exceptions start from an empty base message and set the final text in the
 * constructor body, where its layout depends on whether an instance or class was given. Type
 * descriptions drive value names, default initialisation and value-kind numbers. A nested object
 * needs AfterConstruction once it is built, and its two destruction checks judge the count by
 * whether that has happened.
 */
#include "lib/Common/kyxTypes.h"

#include <cstdio>
#include <cstdlib>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypInfoUtils.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Demangle.h"

namespace kyx {

// The names stand in the order in which the header declares the enumerators. Keep both lists in
// step, because exception messages and captions are made from these names.
KYX_ENUM_TYPEINFO(TkyxBooleanDef, "kyxbdFalse", "kyxbdTrue", "kyxbdDefault")
KYX_ENUM_TYPEINFO(TkyxCompareOperation, "kyxcoLess", "kyxcoLessOrEqual", "kyxcoEqual", "kyxcoGreaterOrEqual",
                  "kyxcoGreater")
KYX_ENUM_TYPEINFO(TkyxComplexPart, "kyxcpReal", "kyxcpImaginary")
KYX_ENUM_TYPEINFO(TkyxRangeFlag, "rfLeftOpen", "rfRightOpen")
KYX_ENUM_TYPEINFO(TkyxRangeBoundKind, "rbkMin", "rbkMax")

const TTypeInfo* kyxTypeInfoOf(TTypeTag<TInt24>) {
  // The initialiser of the local static runs once, even with concurrent first calls, so each
  // caller gets the same address. That matters because descriptions are compared by address, as
  // TypeInfoValueKindGet does.
  static const TTypeInfo* info = [] {
    auto* t = new TTypeInfo();  // lives to process end, as every description
    t->Kind = tkRecord;
    t->Name = "TInt24";
    return t;
  }();
  return info;
}

// --- Sample rate ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSampleRate) {}

namespace {

// The count for 5 × the exact count AFifths: rounded up to a whole fifth,
// then to the nearest whole sample. Trunc of a value beyond 64 bits is the
// platform's invalid operation (in C++ it would be undefined).
int64_t SampleCountOfFifths(double AFifths) {
  // 2^63 is exact as a double, while the largest int64_t is not. The test is written as a negated
  // "less than" so that NaN, for which each comparison is false, is refused too. The limit applies
  // to the fifths, so the count itself can reach about 1.8e18.
  constexpr double kTwoPow63 = 9223372036854775808.0;
  if (!(std::fabs(AFifths) < kTwoPow63)) throw EInvalidOp("Invalid floating point operation");
  int64_t fifths = static_cast<int64_t>(AFifths);  // toward zero
  // Only a positive remainder moves up, which makes this a ceiling for both signs. A count of 2.5
  // is 12.5 fifths: 12 becomes 13, 13 / 5 is 2.6, and the result is 3. A count of -2.5 is cut to
  // -12 fifths, which is already the ceiling, giving -2.4 and then -2.
  if (AFifths - static_cast<double>(fifths) > 0) ++fifths;
  return Round(static_cast<double>(fifths) / 5.0);
}

}  // namespace

// Dividing by 1000.0 keeps the fraction: 44100 Hz gives 44.1 samples per millisecond. Both fields
// are constant and are zero together, which SampleCountOf__ms asserts.
TkyxSampleRate::TkyxSampleRate(uint32_t AValue__Hz)
    : FValue__Hz(AValue__Hz), FValue__per_ms(AValue__Hz != 0 ? AValue__Hz / 1000.0 : 0.0) {}

double TkyxSampleRate::Default(double ADefault) const noexcept { return IsValid() ? FValue__Hz : ADefault; }

uint32_t TkyxSampleRate::Default(uint32_t ADefault) const noexcept { return IsValid() ? FValue__Hz : ADefault; }

// Unlike the other overloads this one can raise, because a rate above 2147483647 is a valid
// uint32_t but not an int32_t. An unset rate never reaches the cast.
int32_t TkyxSampleRate::Default(int32_t ADefault) const {
  return IsValid() ? CheckedCast<int32_t>(FValue__Hz) : ADefault;
}

// The result is a borrowed pointer, either this object or the argument, and no ownership passes to
// the caller.
const TkyxSampleRate* TkyxSampleRate::Default(const TkyxSampleRate* ADefault) const noexcept {
  return IsValid() ? this : ADefault;
}

// Testing the rate avoids a division by zero. At 48000 Hz, 960 samples are 960 / 48 = 20 ms.
double TkyxSampleRate::Duration__msOf(double ASampleCount) const noexcept {
  return FValue__Hz != 0 ? ASampleCount / FValue__per_ms : 0.0;
}

// The integer overloads go through double, which is exact for counts up to 2^53; larger ones may
// lose their low bits.
double TkyxSampleRate::Duration__msOf(int64_t ASampleCount) const noexcept {
  return Duration__msOf(static_cast<double>(ASampleCount));
}

double TkyxSampleRate::Duration__msOf(uint64_t ASampleCount) const noexcept {
  return Duration__msOf(static_cast<double>(ASampleCount));
}

double TkyxSampleRate::Duration__secOf(double ASampleCount) const noexcept {
  return FValue__Hz != 0 ? ASampleCount / FValue__Hz : 0.0;
}

double TkyxSampleRate::Duration__secOf(int64_t ASampleCount) const noexcept {
  return Duration__secOf(static_cast<double>(ASampleCount));
}

double TkyxSampleRate::Duration__secOf(uint64_t ASampleCount) const noexcept {
  return Duration__secOf(static_cast<double>(ASampleCount));
}

// At 8000 Hz, 0.3125 ms is 8 × 0.3125 = 2.5 samples, passed on as 12.5 fifths and returned as 3.
int64_t TkyxSampleRate::SampleCountOf__ms(double ADuration__ms) const {
  KYX_ASSERT((FValue__Hz == 0) == (FValue__per_ms == 0));
  if (FValue__Hz == 0) return 0;
  return SampleCountOfFifths((FValue__per_ms * ADuration__ms) * 5);
}

int64_t TkyxSampleRate::SampleCountOf__sec(double ADuration__sec) const {
  if (FValue__Hz == 0) return 0;
  return SampleCountOfFifths((FValue__Hz * ADuration__sec) * 5);
}

// The multiplication is done on integers, so it is exact or raises; only the division rounds. A
// rate of 0 or NaN fails the assertion here, whereas the member functions answer 0 for an unset
// rate.
double TkyxSampleRate::Duration__msOfC(double ASampleRate__Hz, int64_t ASampleCount) {
  KYX_ASSERT(ASampleRate__Hz > 0);
  return static_cast<double>(CheckedMul(ASampleCount, 1000)) / ASampleRate__Hz;
}

int64_t TkyxSampleRate::SampleCountOf__msC(double ASampleRate__Hz, double ADuration__ms) {
  KYX_ASSERT(ASampleRate__Hz > 0);
  // The operations follow the same order as in SampleCountOf__ms, so a whole rate gives the same
  // count by either way. Order matters because the ceiling reacts to the last bit: a product just
  // above 12 fifths becomes 13, which changes the count from 2 to 3.
  return SampleCountOfFifths((ASampleRate__Hz / 1000 * ADuration__ms) * 5);
}

int64_t TkyxSampleRate::SampleCountOf__secC(double ASampleRate__Hz, double ADuration__sec) {
  KYX_ASSERT(ASampleRate__Hz > 0);
  return SampleCountOfFifths((ASampleRate__Hz * ADuration__sec) * 5);
}

// An empty holder is always filled, even for a rate of 0, and that also returns true. The new
// object is made before the old one is released, so a failed allocation leaves the holder as it
// was. After true, pointers to the previous object are no longer valid.
bool TkyxSampleRate::Reset(std::unique_ptr<TkyxSampleRate>& ASampleRate, uint32_t AValue__Hz) {
  if (ASampleRate != nullptr && ASampleRate->Value__Hz() == AValue__Hz) return false;
  ASampleRate = std::make_unique<TkyxSampleRate>(AValue__Hz);
  return true;
}

// --- Exceptions -----------------------------------------------------------------

std::string TkyxExceptionSubject::ClassName() const {
  // The constructors set at most one of the two fields. The message builders ask IsAssigned first,
  // so the empty name does not end up in front of a dot.
  if (FInstance != nullptr) return FInstance->ClassName();
  if (FClass != nullptr) return FClass->Name();
  return {};
}

namespace {

// The name of AValue in the type: its identifier when it lies within the
// type's lowest and highest value, else "!!invalid: " and the number.
std::string ValueNameOf(const TTypeInfo* ATypeInfo, int64_t AValue) {
  bool inRange = false;
  // Kinds outside this list, such as tkRecord, have no ordinal range and take the "!!invalid: "
  // form. For a range of 0 to -1 the signed order fails, and as unsigned numbers the upper bound
  // becomes 2^64 - 1, so each AValue fits.
  switch (ATypeInfo->Kind) {
    case tkInteger:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
    case tkInt64:
      // An unsigned 64-bit type describes its range as 0 to -1.
      inRange = ATypeInfo->MinValue <= ATypeInfo->MaxValue
                    ? ATypeInfo->MinValue <= AValue && AValue <= ATypeInfo->MaxValue
                    : static_cast<uint64_t>(ATypeInfo->MinValue) <= static_cast<uint64_t>(AValue) &&
                          static_cast<uint64_t>(AValue) <= static_cast<uint64_t>(ATypeInfo->MaxValue);
      break;
    default:
      break;
  }
  // The range is settled first because GetEnumName has only an empty text for an outside value,
  // which would hide the number from the message.
  if (inRange) return GetEnumName(ATypeInfo, AValue);
  return "!!invalid: " + IntToStr(AValue);
}

}  // namespace

EkyxCaseExpressionNotHandled::EkyxCaseExpressionNotHandled(TkyxExceptionSubject ASubject,
                                                           std::string_view AMethodName, std::string_view AMessage,
                                                           const TTypeInfo* ATypeInfo, int64_t AValue)
    : Exception({}) {
  // The check must precede ValueNameOf, which dereferences the description. A bound kind of 5
  // raised without an instance by "TkyxRange<T>.Bound" reads "TkyxRange<T>.Bound: Invalid kind
  // {TkyxRangeBoundKind(!!invalid: 5)}".
  KYX_ASSERT(ATypeInfo != nullptr);
  const std::string valueName = ValueNameOf(ATypeInfo, AValue);
  if (ASubject.IsAssigned())
    MessageSet(Format("%s.%s: %s {%s(%s)}", {ASubject.ClassName(), AMethodName, AMessage, ATypeInfo->Name, valueName}));
  else
    MessageSet(Format("%s: %s {%s(%s)}", {AMethodName, AMessage, ATypeInfo->Name, valueName}));
}

EkyxCaseExpressionNotHandled::EkyxCaseExpressionNotHandled(TkyxExceptionSubject ASubject,
                                                           std::string_view AMethodName, std::string_view AMessage,
                                                           int32_t AValue)
    : Exception({}) {
  // The layouts are "%s.%s: %s {%d (0x%3:x)}" and "%s: %s {%d (0x%2:x)}", but
  // Format widens every integer to 64 bits, and the hexadecimal of a negative
  // 32-bit value must show 32 bits (-1 is 0xFFFFFFFF).
  const std::string hex = IntToHex(static_cast<uint32_t>(AValue), 1);
  if (ASubject.IsAssigned())
    MessageSet(Format("%s.%s: %s {%d (0x%s)}", {ASubject.ClassName(), AMethodName, AMessage, AValue, hex}));
  else
    MessageSet(Format("%s: %s {%d (0x%s)}", {AMethodName, AMessage, AValue, hex}));
}

EkyxCaseExpressionNotHandled::EkyxCaseExpressionNotHandled(TkyxExceptionSubject ASubject,
                                                           std::string_view AMethodName, std::string_view AMessage,
                                                           std::string_view AValueAsString)
    : Exception({}) {
  if (ASubject.IsAssigned())
    MessageSet(Format("%s.%s: %s {%s}", {ASubject.ClassName(), AMethodName, AMessage, AValueAsString}));
  else
    MessageSet(Format("%s: %s {%s}", {AMethodName, AMessage, AValueAsString}));
}

// Returns the exception for the caller to throw, as TkyxRange::Bound does. A null AInstance makes
// an unassigned subject, so the message starts with the method name.
EkyxCaseExpressionNotHandled EkyxCaseExpressionNotHandled::CreateForRangeBoundKind(const TObject* AInstance,
                                                                                   std::string_view AMethodName,
                                                                                   std::string_view AMessage,
                                                                                   TkyxRangeBoundKind AValue) {
  return EkyxCaseExpressionNotHandled(AInstance, AMethodName, AMessage, TypeInfo<TkyxRangeBoundKind>(),
                                      static_cast<int64_t>(AValue));
}

EkyxCaseExpressionNotHandled EkyxCaseExpressionNotHandled::CreateForTypeKind(TClass AClass,
                                                                             std::string_view AMethodName,
                                                                             std::string_view AMessage,
                                                                             TTypeKind AValue) {
  return EkyxCaseExpressionNotHandled(AClass, AMethodName, AMessage, TypeInfo<TTypeKind>(),
                                      static_cast<int64_t>(AValue));
}

std::string EkyxCalculation_RangeError::MessageOf(double AValue, double ALowBound, double AHighBound,
                                                  std::string_view AValueName, std::string_view AUnit) {
  KYX_ASSERT(!AValueName.empty());
  std::string name(AValueName);
  if (!AUnit.empty()) {
    name += " in ";
    name += AUnit;
  }
  // Indexes count from 0, so "%4:s" prints the unit after both bounds although it is passed once,
  // and "%3:g" goes back to the high bound. Reordering the arguments means changing these indexes.
  // With an empty unit both places print nothing.
  return Format("Value %g is not a valid %s\r\nThe calculation is valid only in range of %g%4:s to %3:g%4:s",
                {AValue, name, ALowBound, AHighBound, AUnit});
}

EkyxInstanceException::EkyxInstanceException(TkyxMessageDefault ADefault, TkyxExceptionSubject ASubject,
                                             std::string_view AMethodName, std::string_view AMessage)
    : Exception({}) {
  const std::string text = AMessage.empty() ? std::string(ADefault.Text) : Format("%s: %s", {ADefault.Text, AMessage});
  // Components are tested first because they also count as assigned and would otherwise lose their
  // name. The cast of a null instance gives null, so a subject made from a class takes the second
  // layout, even if it is a component class.
  if (const auto* component = dynamic_cast<const TComponent*>(ASubject.Instance()))
    MessageSet(Format("{%s}%s.%s %s", {component->ClassName(), component->Name(), AMethodName, text}));
  else if (ASubject.IsAssigned())
    MessageSet(Format("%s.%s %s", {ASubject.ClassName(), AMethodName, text}));
  else
    MessageSet(Format("%s %s", {AMethodName, text}));
}

// --- Method records -------------------------------------------------------------

bool MethodsEqual(const TkyxMethod& AMethod1, const TkyxMethod& AMethod2) noexcept {
  // Comparing raw bytes works because TkyxMethod::Of copies the member pointer over a zeroed
  // array, so unused bytes are alike. For polymorphic objects Data is the most derived address, so
  // binding through a base or a derived pointer gives the same value.
  return AMethod1.Data == AMethod2.Data && AMethod1.Code == AMethod2.Code;
}

// --- Nested interfaced object -------------------------------------------------

TkyxNestedInterfacedObject::~TkyxNestedInterfacedObject() {
  // Until AfterConstruction has run, the initial count of 1 is still present and is the correct
  // value. This lets a descendant's constructor throw: this destructor then runs with count 1 and
  // does not abort.
  const int32_t expected = FConstructed.load(std::memory_order_acquire) ? 0 : 1;
  const int32_t count = FRefCount.load(std::memory_order_acquire);
  if (count != expected) {
    // Raising is impossible here and going on would leave the holders of the
    // remaining references with a dangling object.
    std::fprintf(stderr, "Invalid pointer operation: %s destroyed with %d interface references left\n",
                 ClassName().c_str(), count - expected);
    std::abort();
  }
}

int32_t TkyxNestedInterfacedObject::_AddRef() noexcept {
  return FRefCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int32_t TkyxNestedInterfacedObject::_Release() noexcept {
  // fetch_sub returns the old value, so exactly one of several concurrent releases sees the step
  // to 0. The count is held in a local, and the object is not read after LastReleased. That call
  // can happen repeatedly, as the count may rise from 0 again, and an exception leaving it would
  // end the process because this method is noexcept.
  const int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) LastReleased();
  return count;
}

void TkyxNestedInterfacedObject::AfterConstruction() noexcept {
  bool constructed = false;
  // The exchange succeeds for the first call only, so a second one cannot push the count to -1.
  // Subtracting directly instead of calling _Release keeps LastReleased from firing as
  // construction ends. References kept by a constructor survive: 1 + 2 becomes 2.
  if (FConstructed.compare_exchange_strong(constructed, true, std::memory_order_acq_rel))
    FRefCount.fetch_sub(1, std::memory_order_acq_rel);
}

// Uses the same expected count as the destructor, so the two must change together.
void TkyxNestedInterfacedObject::BeforeDestruction() {
  const int32_t expected = FConstructed.load(std::memory_order_acquire) ? 0 : 1;
  if (FRefCount.load(std::memory_order_acquire) != expected) throw EInvalidPointer("Invalid pointer operation");
}

// --- Per-type helpers -----------------------------------------------------------

namespace detail {

std::string CppTypeName(const std::type_info& AType) {
  std::string name = DemangledName(AType.name());
  // Namespaces of the type itself go; those inside template arguments stay.
  const size_t end = std::min(name.find('<'), name.size());
  // The search for "::" starts at the first '<'. In "kyx::TkyxRange<std::string>" it finds
  // position 3 and returns "TkyxRange<std::string>"; searching from the end would return
  // "string>".
  const size_t pos = name.rfind("::", end);
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

std::string EnumCaptionOfValue(const TTypeInfo* ATypeInfo, int64_t AValue) {
  return EnumCaptionGet(ATypeInfo, AValue, " ");
}

void RaiseCaseNotHandled(const TObject* AInstance, std::string_view AMethodName, std::string_view AMessage,
                         const TTypeInfo* ATypeInfo, int64_t AValue) {
  throw EkyxCaseExpressionNotHandled(AInstance, AMethodName, AMessage, ATypeInfo, AValue);
}

}  // namespace detail

void TkyxUtils::DefaultsInit(TObject* AInstance) {
  if (AInstance == nullptr) return;
  // Kinds not listed here, among them floats, texts and 64-bit integers, keep their current
  // values.
  const IRef<IkyxRTTIPropList> props = TkyxRTTIPropList::CoCreate(
      AInstance, TTypeKinds{tkInteger, tkChar, tkEnumeration, tkSet, tkWChar, tkClass}, false);
  for (int32_t i = 0; i < props->Count(); ++i) {
    const TPropInfo* prop = props->Item(i);
    if (prop->PropType()->Kind == tkClass) {
      // An object property with a setter is left alone, along with the object it refers to. A
      // read-only one is entered, and a null object ends the recursion at once. The walk keeps no
      // record of visited objects, so it relies on read-only properties not leading back to an
      // owner.
      if (!prop->HasSetter()) DefaultsInit(GetObjectProp(AInstance, prop));
    } else if (PropHasDefault(prop)) {
      SetOrdProp(AInstance, prop, prop->Default);
    }
  }
}

// --- Sorted arrays ----------------------------------------------------------------

size_t TArrayUtils::Sorted_NearestLowerFind_AORawData(double AValue, std::span<const double> AArray) {
  // Without this return, size() - 1 would wrap round to the largest size_t.
  if (AArray.empty()) return 0;
  size_t low = 0;
  size_t high = AArray.size() - 1;
  size_t mid = 0;
  while (high > low) {
    mid = (low + high) / 2;
    if (AArray[mid] > AValue && mid < high)
      high = mid;
    else if (AValue > AArray[mid])
      low = mid = mid + 1;
    else
      break;
  }
  // The loop can end one element past the answer. For 5 in {1, 3, 3, 7}, mid goes 1, 2, 3 and
  // stops on 7, so it steps back to index 2. For 0 it ends at index 0, where there is nothing
  // lower to step to.
  if (AArray[mid] > AValue && mid > 0) --mid;
  // The search may stop on any of several equal elements; the answer is the
  // last of them.
  while (mid + 1 < AArray.size() && !(AArray[mid + 1] > AValue)) ++mid;
  KYX_ASSERT((AValue >= AArray[mid] || mid == 0) && (mid + 1 == AArray.size() || AArray[mid + 1] > AValue));
  return mid;
}

bool TArrayUtils::Sorted_Filter_AORawData(double AMinValue, double AMaxValue, std::span<const double> AArray,
                                          std::vector<double>& AResult) {
  // AArray must not be a view of AResult, since clearing comes before the first read.
  AResult.clear();
  size_t i = Sorted_NearestLowerFind_AORawData(AMinValue, AArray);
  // An empty array yields index 0, so the size must be tested before the element is read.
  if (i < AArray.size() && AMaxValue > AArray[i]) {
    // The found element may lie below the minimum, in which case the result starts after it. With
    // {1, 3, 3, 7} and a minimum of 2, index 0 moves to 1; with a minimum of 3, the search gives 2
    // and the backward step returns to 1.
    if (AMinValue > AArray[i]) ++i;
    // Equal elements before the found one belong to the result as well.
    while (i > 0 && i < AArray.size() && AArray[i - 1] >= AMinValue) --i;
    for (; i < AArray.size(); ++i) {
      if (AArray[i] > AMaxValue) {
        // Ends the result exactly at the maximum: {1, 3, 3, 7} limited to 2..5 gives {3, 3, 5}.
        // Nothing is added if the last copied element already equals the maximum or the array ends
        // before passing it. The emptiness test protects back() when the whole range falls between
        // two elements.
        if (!AResult.empty() && AMaxValue > AResult.back()) AResult.push_back(AMaxValue);
        break;
      }
      AResult.push_back(AArray[i]);
    }
  }
  return !AResult.empty();
}

// --- Further helpers --------------------------------------------------------------

double BytesToMegabytes(int64_t ABytes) noexcept { return static_cast<double>(ABytes) / 1048576.0; }

uint8_t TypeInfoValueKindGet(const TTypeInfo* ATypeInfo) {
  KYX_ASSERT(ATypeInfo != nullptr);
  // Offset of an ordinal type within a group of six; -1 for none.
  const auto ordOffset = [](TOrdType AOrdType) -> int {
    // The offsets must match the order of the six numbers in each group: otSLong gives 3 + 4 = 7
    // for an integer and 9 + 4 = 13 for an enumeration.
    switch (AOrdType) {
      case otSByte: return 0;
      case otUByte: return 1;
      case otSWord: return 2;
      case otUWord: return 3;
      case otSLong: return 4;
      case otULong: return 5;
    }
    return -1;
  };
  const auto ordKind = [&](uint8_t AFirst) -> uint8_t {
    const int offset = ordOffset(ATypeInfo->OrdType);
    return offset < 0 ? 255 : static_cast<uint8_t>(AFirst + offset);
  };
  switch (ATypeInfo->Kind) {
    case tkChar: return 0;
    case tkWChar: return 1;
    case tkEnumeration:
      // Booleans are described as enumerations, so they must be picked out before the general rule
      // numbers them from 9. The BaseType test also accepts types derived from bool.
      if (ATypeInfo == TypeInfo<bool>() || ATypeInfo->BaseType == TypeInfo<bool>()) return 2;
      return ordKind(9);
    case tkInteger: return ordKind(3);
    case tkFloat:
      // Date-time is a float kind as well, so it is recognised by its description before FloatType
      // is looked at.
      if (ATypeInfo == TypeInfo<TDateTime>()) return 15;
      switch (ATypeInfo->FloatType) {
        case ftSingle: return 16;
        case ftDouble: return 17;
        case ftExtended: return 18;
        case ftComp: return 19;
        case ftCurr: return 20;
      }
      return 255;
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: return 21;
    case tkInt64: return 22;
    case tkVariant: return 23;
    case tkClass: return 24;
    // Sets and records end here, including the description of TInt24.
    default: return 255;
  }
}

}  // namespace kyx
