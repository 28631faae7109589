#pragma once
// Small value types, exception classes and static helpers shared by the whole
// component library: the sample rate with its duration and sample-count
// conversions, the complex record, the 24-bit sample record, the library's
// exceptions with their fixed message layouts, an interfaced object owned by
// an outer object, per-type helpers for enumerations, declared-default
// initialisation, searches over sorted arrays of doubles and value ranges.

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"

namespace kyx {

// --- Enumerations -------------------------------------------------------------

enum TkyxBooleanDef : uint8_t { kyxbdFalse, kyxbdTrue, kyxbdDefault };
KYX_DECLARE_ENUM_TYPEINFO(TkyxBooleanDef)

enum TkyxCompareOperation : uint8_t { kyxcoLess, kyxcoLessOrEqual, kyxcoEqual, kyxcoGreaterOrEqual, kyxcoGreater };
KYX_DECLARE_ENUM_TYPEINFO(TkyxCompareOperation)

enum TkyxComplexPart : uint8_t { kyxcpReal, kyxcpImaginary };
KYX_DECLARE_ENUM_TYPEINFO(TkyxComplexPart)

enum TkyxRangeFlag : uint8_t { rfLeftOpen, rfRightOpen };
KYX_DECLARE_ENUM_TYPEINFO(TkyxRangeFlag)
using TkyxRangeFlags = TSet<TkyxRangeFlag>;

enum TkyxRangeBoundKind : uint8_t { rbkMin, rbkMax };
KYX_DECLARE_ENUM_TYPEINFO(TkyxRangeBoundKind)

// --- Complex record -----------------------------------------------------------

// A complex number laid out as the real part followed by the imaginary part,
// so that arrays of it are the interleaved buffers that FFTs and sample
// buffers exchange. `Parts[0]` is `Re`, `Parts[1]` is `Im`.
//
//   TkyxComplexRecord z = TkyxComplexRecord::Of_(1, 2) * 2.0 + 1.0;  // 3 + 4i
template <class T>
struct TkyxComplexRecordT {
  static_assert(std::is_floating_point_v<T>, "TkyxComplexRecordT is a record of floats");

  union {
    struct {
      T Re;
      T Im;
    };
    T Parts[2];
  };

  constexpr TkyxComplexRecordT() noexcept : Re(0), Im(0) {}
  constexpr TkyxComplexRecordT(T ARe, T AIm) noexcept : Re(ARe), Im(AIm) {}
  // A real value: the imaginary part is 0.
  constexpr TkyxComplexRecordT(T ARe) noexcept : Re(ARe), Im(0) {}
  // Exactly two values, the real part first; any other count fails an
  // assertion.
  TkyxComplexRecordT(std::span<const T> AParts) : Re(0), Im(0) {
    KYX_ASSERT(AParts.size() == 2);
    Re = AParts[0];
    Im = AParts[1];
  }

  static constexpr TkyxComplexRecordT Create(T ARe, T AIm) noexcept { return TkyxComplexRecordT(ARe, AIm); }
  static constexpr TkyxComplexRecordT Of_(T ARe, T AIm) noexcept { return TkyxComplexRecordT(ARe, AIm); }

  // The sign of the imaginary part flipped (also of a zero or NaN part).
  constexpr TkyxComplexRecordT Conjugate() const noexcept { return TkyxComplexRecordT(Re, -Im); }
  // The absolute value of each part.
  TkyxComplexRecordT MakeAbs() const noexcept { return TkyxComplexRecordT(std::fabs(Re), std::fabs(Im)); }

  friend constexpr TkyxComplexRecordT operator+(const TkyxComplexRecordT& A, const TkyxComplexRecordT& B) noexcept {
    return TkyxComplexRecordT(A.Re + B.Re, A.Im + B.Im);
  }
  friend constexpr TkyxComplexRecordT operator-(const TkyxComplexRecordT& A, const TkyxComplexRecordT& B) noexcept {
    return TkyxComplexRecordT(A.Re - B.Re, A.Im - B.Im);
  }
  friend constexpr TkyxComplexRecordT operator*(const TkyxComplexRecordT& A, const TkyxComplexRecordT& B) noexcept {
    return TkyxComplexRecordT(A.Re * B.Re - A.Im * B.Im, A.Re * B.Im + A.Im * B.Re);
  }
  // (c + d·i) / (a + b·i) = ((c·a + d·b) + (d·a − c·b)·i) / (a² + b²). A zero
  // divisor is not guarded: the parts become infinite or NaN.
  friend constexpr TkyxComplexRecordT operator/(const TkyxComplexRecordT& C, const TkyxComplexRecordT& A) noexcept {
    const T denominator = A.Re * A.Re + A.Im * A.Im;
    return TkyxComplexRecordT((C.Re * A.Re + C.Im * A.Im) / denominator, (C.Im * A.Re - C.Re * A.Im) / denominator);
  }
  friend constexpr TkyxComplexRecordT operator*(const TkyxComplexRecordT& A, T B) noexcept {
    return TkyxComplexRecordT(A.Re * B, A.Im * B);
  }
  friend constexpr TkyxComplexRecordT operator*(T A, const TkyxComplexRecordT& B) noexcept {
    return TkyxComplexRecordT(A * B.Re, A * B.Im);
  }
  friend constexpr TkyxComplexRecordT operator/(const TkyxComplexRecordT& A, T B) noexcept {
    return TkyxComplexRecordT(A.Re / B, A.Im / B);
  }
};

using TkyxComplexRecord = TkyxComplexRecordT<double>;

static_assert(sizeof(TkyxComplexRecord) == 16, "TkyxComplexRecord must be two packed doubles");
static_assert(offsetof(TkyxComplexRecord, Re) == 0 && offsetof(TkyxComplexRecord, Im) == 8 &&
                  offsetof(TkyxComplexRecord, Parts) == 0,
              "TkyxComplexRecord: Re then Im, aliased by Parts");
static_assert(std::is_trivially_copyable_v<TkyxComplexRecord>, "TkyxComplexRecord is copied as raw memory");

// --- 24-bit sample ------------------------------------------------------------

// A signed 24-bit integer in three little-endian bytes, as 24-bit PCM
// samples lie in a buffer: value = High × 65536 + Low.
struct __attribute__((packed)) TInt24 {
  uint16_t Low;
  int8_t High;
};
static_assert(sizeof(TInt24) == 3 && alignof(TInt24) == 1, "TInt24 must be three packed bytes");
static_assert(offsetof(TInt24, Low) == 0 && offsetof(TInt24, High) == 2, "TInt24: Low then High");
// A record ("TInt24", tkRecord), so that containers of 24-bit samples can be
// described and told apart from the integer types.
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TInt24>);

// --- Raw element arrays ----------------------------------------------------------

// Pointers to element 0 of a contiguous array, as vector buffers hand them
// out; the platform declared them over 0..268435454 (doubles),
// 0..536870910 (cardinals) and 0..134217726 (complex records), the largest
// counts whose byte size stays below 2^31.
using PFixedArrayOfDouble = double*;
using PFixedArrayOfCardinal = uint32_t*;
using PFixedArrayOfkyxComplexRecord = TkyxComplexRecord*;

// --- Sample rate ----------------------------------------------------------------

// A sample rate in whole hertz; 0 means unset. Immutable: a changed rate is a
// new object (see Reset).
//
//   std::unique_ptr<TkyxSampleRate> fs;
//   TkyxSampleRate::Reset(fs, 48000);
//   int64_t n = fs->SampleCountOf__ms(20);   // 960
class TkyxSampleRate : public TObject {
  KYX_DECLARE_CLASS(TkyxSampleRate, TObject)

public:
  explicit TkyxSampleRate(uint32_t AValue__Hz);

  uint32_t Value__Hz() const noexcept { return FValue__Hz; }
  // Samples per millisecond; 0 when the rate is unset.
  double Value__per_ms() const noexcept { return FValue__per_ms; }

  bool IsValid() const noexcept { return FValue__Hz != 0; }
  // A missing object is not valid either.
  static bool IsValid(const TkyxSampleRate* ASampleRate) noexcept {
    return ASampleRate != nullptr && ASampleRate->IsValid();
  }

  // The rate when valid, else ADefault.
  double Default(double ADefault) const noexcept;
  uint32_t Default(uint32_t ADefault) const noexcept;
  // Raises ERangeError when the rate does not fit 32 signed bits.
  int32_t Default(int32_t ADefault) const;
  // This object when valid, else ADefault.
  const TkyxSampleRate* Default(const TkyxSampleRate* ADefault) const noexcept;
  // The same for an object that may be missing.
  template <class D>
  static D Default(const TkyxSampleRate* ASampleRate, D ADefault) {
    return ASampleRate != nullptr ? ASampleRate->Default(ADefault) : ADefault;
  }

  // Durations of a sample count; 0 when the rate is unset.
  double Duration__msOf(double ASampleCount) const noexcept;
  double Duration__msOf(int64_t ASampleCount) const noexcept;
  double Duration__msOf(uint64_t ASampleCount) const noexcept;
  double Duration__secOf(double ASampleCount) const noexcept;
  double Duration__secOf(int64_t ASampleCount) const noexcept;
  double Duration__secOf(uint64_t ASampleCount) const noexcept;
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  double Duration__msOf(I ASampleCount) const noexcept {
    if constexpr (std::is_signed_v<I>) return Duration__msOf(static_cast<int64_t>(ASampleCount));
    else return Duration__msOf(static_cast<uint64_t>(ASampleCount));
  }
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  double Duration__secOf(I ASampleCount) const noexcept {
    if constexpr (std::is_signed_v<I>) return Duration__secOf(static_cast<int64_t>(ASampleCount));
    else return Duration__secOf(static_cast<uint64_t>(ASampleCount));
  }

  // Sample counts of a duration: the exact count is rounded up to a fifth of
  // a sample and then to the nearest sample, so a count whose fraction is at
  // most 0.4 is rounded down and one above 0.4 up. 0 when the rate is unset.
  // A count beyond 64 bits (or a NaN duration) raises EInvalidOp.
  int64_t SampleCountOf__ms(double ADuration__ms) const;
  int64_t SampleCountOf__sec(double ADuration__sec) const;

  // The same with the rate given as a double, which must be above 0.
  // Duration__msOfC raises EIntOverflow when ASampleCount × 1000 exceeds 64 bits.
  static double Duration__msOfC(double ASampleRate__Hz, int64_t ASampleCount);
  static int64_t SampleCountOf__msC(double ASampleRate__Hz, double ADuration__ms);
  static int64_t SampleCountOf__secC(double ASampleRate__Hz, double ADuration__sec);

  // Puts an object of AValue__Hz into ASampleRate unless it already holds one
  // of that rate; true when it replaced (and so destroyed) the old object.
  static bool Reset(std::unique_ptr<TkyxSampleRate>& ASampleRate, uint32_t AValue__Hz);

private:
  const uint32_t FValue__Hz;
  const double FValue__per_ms;
};

// --- Exceptions -----------------------------------------------------------------

// Where an exception arose: an object (its class name is used; a component
// adds its name where the layout says so), a class, or nothing.
class TkyxExceptionSubject {
public:
  TkyxExceptionSubject(std::nullptr_t) noexcept {}
  TkyxExceptionSubject(const TObject* AInstance) noexcept : FInstance(AInstance) {}
  TkyxExceptionSubject(TClass AClass) noexcept : FClass(AClass) {}

  const TObject* Instance() const noexcept { return FInstance; }
  TClass Class() const noexcept { return FClass; }
  bool IsAssigned() const noexcept { return FInstance != nullptr || FClass != nullptr; }
  // The class name of the instance or the class; "" when missing.
  std::string ClassName() const;

private:
  const TObject* FInstance = nullptr;
  TClass FClass = nullptr;
};

// A case over an enumeration or other value met a value it does not handle.
// The message names where (class and method), what (the message) and the
// value:
//
//   throw EkyxCaseExpressionNotHandled(this, "Convert", "Invalid ShiftMode", TypeInfo<TShiftMode>(), FShiftMode);
//     -> "TFoo.Convert: Invalid ShiftMode {TShiftMode(smLeft)}"
//   throw EkyxCaseExpressionNotHandled(nullptr, "Update", "Unknown format tag", int32_t(tag));
//     -> "Update: Unknown format tag {7 (0x7)}"
class EkyxCaseExpressionNotHandled : public Exception {
public:
  using Exception::Exception;
  // The typed form: the type's name and the value's name, or "!!invalid: "
  // and the number when the value lies outside the type's range. ATypeInfo
  // must be given (assertion).
  EkyxCaseExpressionNotHandled(TkyxExceptionSubject ASubject, std::string_view AMethodName,
                               std::string_view AMessage, const TTypeInfo* ATypeInfo, int64_t AValue);
  // The value in decimal and in hexadecimal.
  EkyxCaseExpressionNotHandled(TkyxExceptionSubject ASubject, std::string_view AMethodName,
                               std::string_view AMessage, int32_t AValue);
  // The value as a text.
  EkyxCaseExpressionNotHandled(TkyxExceptionSubject ASubject, std::string_view AMethodName,
                               std::string_view AMessage, std::string_view AValueAsString);
  EkyxCaseExpressionNotHandled(TkyxExceptionSubject ASubject, std::string_view AMethodName,
                               std::string_view AMessage, const char* AValueAsString)
      : EkyxCaseExpressionNotHandled(ASubject, AMethodName, AMessage, std::string_view(AValueAsString)) {}

  // The typed class form for the two enumerations the library itself cases
  // over; the class of AInstance (when given) is named.
  static EkyxCaseExpressionNotHandled CreateForRangeBoundKind(const TObject* AInstance, std::string_view AMethodName,
                                                              std::string_view AMessage, TkyxRangeBoundKind AValue);
  static EkyxCaseExpressionNotHandled CreateForTypeKind(TClass AClass, std::string_view AMethodName,
                                                        std::string_view AMessage, TTypeKind AValue);
};

// A value outside the range in which a calculation is valid.
class EkyxCalculation_RangeError : public ERangeError {
public:
  using ERangeError::ERangeError;

  // Nothing when ALowBound ≤ AValue ≤ AHighBound; otherwise (a NaN value
  // too) raises E with
  //   "Value 5 is not a valid frequency in Hz\r\nThe calculation is valid only in range of 10Hz to 20Hz".
  // AValueName must not be empty (assertion); AUnit may be.
  template <class E = EkyxCalculation_RangeError>
  static void CheckRaise(double AValue, double ALowBound, double AHighBound, std::string_view AValueName,
                         std::string_view AUnit = {}) {
    static_assert(std::is_base_of_v<EkyxCalculation_RangeError, E>);
    if (ALowBound <= AValue && AValue <= AHighBound) return;
    throw E(MessageOf(AValue, ALowBound, AHighBound, AValueName, AUnit));
  }

protected:
  static std::string MessageOf(double AValue, double ALowBound, double AHighBound, std::string_view AValueName,
                               std::string_view AUnit);
};

// The default message word of an instance exception, handed from each class
// to the constructor of its base (a constructor cannot ask the class being
// built through a virtual call).
struct TkyxMessageDefault {
  std::string_view Text;
};

// A failure that names the class, component or method that raised it:
//
//   throw EkyxNotImplemented(TX::StaticClass(), "Save");       // "TX.Save not implemented"
//   throw EkyxInstanceException(this, "Load", "no file");      // "TFoo.Load failed: no file"
//   throw EkyxNotSupported(aComponent, "Open");                // "{TFoo}Name1.Open not supported"
//   throw EkyxNotSupported(nullptr, "Open");                   // "Open not supported"
//
// The message text is the default word (MessageDefaultGet), or "word: message"
// when a message is given.
class EkyxInstanceException : public Exception {
public:
  // The platform's plain form: the message as it stands.
  explicit EkyxInstanceException(std::string AMessage) : Exception(std::move(AMessage)) {}
  EkyxInstanceException(TkyxExceptionSubject ASubject, std::string_view AMethodName, std::string_view AMessage = {})
      : EkyxInstanceException(TkyxMessageDefault{"failed"}, ASubject, AMethodName, AMessage) {}

  // The default message word: "failed".
  virtual std::string MessageDefaultGet() const { return "failed"; }

protected:
  EkyxInstanceException(TkyxMessageDefault ADefault, TkyxExceptionSubject ASubject, std::string_view AMethodName,
                        std::string_view AMessage);
};

// Declares a descendant of EkyxInstanceException with its own default word.
// Its own descendants (declared with KYX_EXCEPTION_CLASS) keep the word.
#define KYX_INSTANCE_EXCEPTION_CLASS(Name_, Parent_, Word_)                                                 \
  class Name_ : public Parent_ {                                                                          \
  public:                                                                                                 \
    explicit Name_(std::string AMessage) : Parent_(std::move(AMessage)) {}                                \
    Name_(::kyx::TkyxExceptionSubject ASubject, std::string_view AMethodName, std::string_view AMessage = {}) \
        : Parent_(::kyx::TkyxMessageDefault{Word_}, ASubject, AMethodName, AMessage) {}                   \
    std::string MessageDefaultGet() const override { return Word_; }                                      \
                                                                                                          \
  protected:                                                                                              \
    Name_(::kyx::TkyxMessageDefault ADefault, ::kyx::TkyxExceptionSubject ASubject,                       \
          std::string_view AMethodName, std::string_view AMessage)                                        \
        : Parent_(ADefault, ASubject, AMethodName, AMessage) {}                                           \
  }

KYX_INSTANCE_EXCEPTION_CLASS(EkyxNotImplemented, EkyxInstanceException, "not implemented");
KYX_INSTANCE_EXCEPTION_CLASS(EkyxNotSupported, EkyxInstanceException, "not supported");

// --- Callback types -------------------------------------------------------------

// The library's callback types. In the names T1, T2, T3 are the argument
// types in order; c marks an argument passed as a constant, inout one passed
// by reference, out a result argument; a bare c1 or inout (without a type)
// is an untyped argument. The _tFunc forms return TResult. Method references
// and closures are the same thing here.
struct TkyxMethodPtr {
  TkyxMethodPtr() = delete;

  using _tProc = std::function<void()>;
  template <class T1>
  using _tProc_T1 = std::function<void(T1)>;
  template <class T1>
  using _tProc_cT1 = std::function<void(const T1&)>;
  template <class T1, class T2>
  using _tProc_T1_T2 = std::function<void(T1, T2)>;
  // An untyped constant reference (the address of the first element) and a T2.
  template <class T2>
  using _tProc_c1_T2 = std::function<void(const void*, T2)>;
  template <class T1>
  using _tProc_inoutT1 = std::function<void(T1&)>;
  // An untyped variable reference and a constant T2.
  template <class T2>
  using _tProc_inout_cT2 = std::function<void(void*, const T2&)>;
  template <class T1, class TResult>
  using _tFunc_T1 = std::function<TResult(T1)>;
  template <class T1, class T2, class TResult>
  using _tFunc_T1_T2 = std::function<TResult(T1, T2)>;

  using _tProcRef = std::function<void()>;
  template <class T1>
  using _tProcRef_T1 = std::function<void(T1)>;
  template <class T1, class T2>
  using _tProcRef_T1_T2 = std::function<void(T1, T2)>;
  template <class T1>
  using _tProcRef_inoutT1 = std::function<void(T1&)>;
  template <class TResult>
  using _tFuncRef = std::function<TResult()>;
  template <class T1, class T2, class TResult>
  using _tFuncRef_T1_T2 = std::function<TResult(T1, T2)>;
  template <class T1, class T2, class T3, class TResult>
  using _tFuncRef_T1_T2_T3 = std::function<TResult(T1, T2, T3)>;
  template <class T1, class T2, class T3, class TResult>
  using _tFuncRef_cT1_cT2_outT3 = std::function<TResult(const T1&, const T2&, T3&)>;
};

// A method bound to its object, kept as data so that a registered handler
// can be found again (std::function cannot be compared).
//
//   TkyxMethod m = TkyxMethod::Of(this, &TFoo::Changed);
struct TkyxMethod {
  // The object, as the address of its most derived part.
  const void* Data = nullptr;
  // The member function pointer's representation.
  std::array<unsigned char, 2 * sizeof(void*)> Code{};

  template <class O, class C, class M>
  static TkyxMethod Of(O* AObject, M C::*AMethod) noexcept {
    static_assert(std::is_function_v<M>, "TkyxMethod binds member functions");
    static_assert(std::is_base_of_v<C, O>, "the method must belong to the object's class");
    static_assert(sizeof(AMethod) <= sizeof(Code));
    TkyxMethod result;
    if constexpr (std::is_polymorphic_v<O>)
      result.Data = AObject != nullptr ? dynamic_cast<const void*>(AObject) : nullptr;
    else
      result.Data = AObject;
    std::memcpy(result.Code.data(), &AMethod, sizeof(AMethod));
    return result;
  }
};

// True when both the code and the object parts are equal.
bool MethodsEqual(const TkyxMethod& AMethod1, const TkyxMethod& AMethod2) noexcept;

// --- Nested interfaced object -------------------------------------------------

// Implements reference counting for interfaces on an object that an outer
// object owns: releasing the last reference calls LastReleased, which does
// nothing by default, so interface users never destroy it.
//
// The count is 1 while the object is being constructed, so that references
// taken and dropped by constructors do not reach 0; AfterConstruction lowers
// it to 0. Create does both:
//
//   std::unique_ptr<TMyPart> part = TkyxNestedInterfacedObject::Create<TMyPart>(args);
//
// Before destroying an object whose users may still hold references, call
// BeforeDestruction: it raises EInvalidPointer "Invalid pointer operation" and
// leaves the object alive when references remain. A destructor cannot raise,
// so destroying such an object without that check ends the process rather
// than leave dangling references behind.
class TkyxNestedInterfacedObject : public TObject, public virtual IInterface {
public:
  TkyxNestedInterfacedObject() noexcept = default;
  ~TkyxNestedInterfacedObject() override;

  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;
  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }

  // Ends construction: lowers the count by the 1 it started with. Once only.
  void AfterConstruction() noexcept override;
  // Raises EInvalidPointer "Invalid pointer operation" when references remain
  // (through `delete` that ends the process: deallocation cannot raise).
  void BeforeDestruction() override;

  template <class T, class... A>
  static std::unique_ptr<T> Create(A&&... AArgs) {
    static_assert(std::is_base_of_v<TkyxNestedInterfacedObject, T>);
    auto result = std::make_unique<T>(std::forward<A>(AArgs)...);
    result->AfterConstruction();
    return result;
  }

protected:
  // Called when the last reference is released.
  virtual void LastReleased() {}

private:
  std::atomic<int32_t> FRefCount{1};
  std::atomic<bool> FConstructed{false};
};

// --- Per-type helpers -----------------------------------------------------------

namespace detail {
// The C++ name of a type without namespaces, for messages.
std::string CppTypeName(const std::type_info& AType);
// The caption of an enumeration value, words separated by a single space.
std::string EnumCaptionOfValue(const TTypeInfo* ATypeInfo, int64_t AValue);
[[noreturn]] void RaiseCaseNotHandled(const TObject* AInstance, std::string_view AMethodName,
                                      std::string_view AMessage, const TTypeInfo* ATypeInfo, int64_t AValue);

template <class T>
concept HasTypeInfo = requires { kyxTypeInfoOf(TTypeTag<T>{}); };

// The name of T for messages: its type description's name when it has one.
template <class T>
std::string TypeNameOf() {
  if constexpr (HasTypeInfo<T>) return TypeInfo<T>()->Name;
  else return CppTypeName(typeid(T));
}
}  // namespace detail

struct TkyxUtils {
  TkyxUtils() = delete;

  // Sets the published ordinal properties (integer, character, enumeration,
  // set, wide character) that declare a default to that default, and does
  // the same inside objects of read-only object properties. Nothing for a
  // missing instance.
  static void DefaultsInit(TObject* AInstance);

  // AValue as a T: a null or empty variant gives T's zero value (0, false,
  // "" or the first value of an enumeration). Unsigned 32-bit integers go
  // through the unsigned variant type, enumerations through the byte type,
  // Booleans through the Boolean type, texts through the text conversion,
  // signed 32-bit integers through the integer type; the variant's own
  // conversion errors pass. Any other T raises EkyxCaseExpressionNotHandled
  // ("VariantTo<>", "TypeKind not supported yet").
  template <class T>
  static T VariantTo(const Variant& AValue) {
    if (VarIsClear(AValue)) return T{};
    if constexpr (std::is_same_v<T, bool>) {
      return VarAsType(AValue, varBoolean).AsBoolean();
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(static_cast<uint8_t>(VarAsType(AValue, varByte).AsCardinal()));
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      return VarAsType(AValue, varLongWord).AsCardinal();
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return VarAsType(AValue, varInteger).AsInteger();
    } else if constexpr (std::is_same_v<T, std::string>) {
      return VarToStr(AValue);
    } else {
      throw EkyxCaseExpressionNotHandled(nullptr, "VariantTo<>", "TypeKind not supported yet",
                                         detail::TypeNameOf<T>());
    }
  }

  // Helpers for one enumeration (or record) type T. The enumeration ones need
  // T's type description (KYX_DECLARE_ENUM_TYPEINFO).
  template <class T>
  struct _t {
    _t() = delete;

    // Raises EkyxCaseExpressionNotHandled in its typed form for AInstance.
    [[noreturn]] static void CaseExpressionNotHandledRaise(T AValue, std::string_view AMessage,
                                                           const TObject* AInstance, std::string_view AMethodName) {
      static_assert(std::is_enum_v<T>, "CaseExpressionNotHandledRaise needs an enumeration");
      detail::RaiseCaseNotHandled(AInstance, AMethodName, AMessage, TypeInfo<T>(), static_cast<int64_t>(AValue));
    }
    // The value's identifier ("" outside the type's range).
    static std::string EnumNameOf(T AValue) {
      static_assert(std::is_enum_v<T>, "EnumNameOf needs an enumeration");
      return GetEnumName(TypeInfo<T>(), static_cast<int64_t>(AValue));
    }
    // A caption made from the identifier, words separated by a single space.
    static std::string EnumCaptionOf(T AValue) {
      static_assert(std::is_enum_v<T>, "EnumCaptionOf needs an enumeration");
      return detail::EnumCaptionOfValue(TypeInfo<T>(), static_cast<int64_t>(AValue));
    }
    // Copies ACount elements; the buffers may overlap.
    static void Move(const T* ASrc, T* ADst, size_t ACount) {
      if (ACount == 0 || ASrc == ADst) return;
      if constexpr (std::is_trivially_copyable_v<T>) {
        std::memmove(static_cast<void*>(ADst), static_cast<const void*>(ASrc), ACount * sizeof(T));
      } else if (std::less<const T*>()(ADst, ASrc)) {
        for (size_t i = 0; i < ACount; ++i) ADst[i] = ASrc[i];
      } else {
        for (size_t i = ACount; i-- > 0;) ADst[i] = ASrc[i];
      }
    }
  };
};

// Calls a method of each subscriber of a list with one argument.
template <class TSubscriber, class TArg>
struct TkyxEventsNotifyHelper_1 {
  TkyxEventsNotifyHelper_1() = delete;

  // Calls AProc (subscriber, AArg) for the subscribers of AEvents in list
  // order, over the count taken when the call begins; a subscriber index
  // that the list no longer reaches ends the walk. Nothing for a missing
  // list; AProc must be set (assertion). AEvents: a list with size() and [].
  template <class TList>
  static void Notify(const TList* AEvents, const TkyxMethodPtr::_tProc_T1_T2<TSubscriber, TArg>& AProc, TArg AArg) {
    KYX_ASSERT(static_cast<bool>(AProc));
    if (AEvents == nullptr) return;
    const size_t count = AEvents->size();
    for (size_t i = 0; i < count && i < AEvents->size(); ++i) AProc((*AEvents)[i], AArg);
  }
};

// Searches over arrays of doubles sorted ascending.
struct TArrayUtils {
  TArrayUtils() = delete;

  // The index of the last element not greater than AValue; 0 when every
  // element is greater or the array is empty.
  static size_t Sorted_NearestLowerFind_AORawData(double AValue, std::span<const double> AArray);
  // The elements from the first one not below AMinValue up to AMaxValue; an
  // element past AMaxValue that follows a copied element below AMaxValue is
  // copied as AMaxValue itself. True when the result is not empty.
  static bool Sorted_Filter_AORawData(double AMinValue, double AMaxValue, std::span<const double> AArray,
                                      std::vector<double>& AResult);
};

// The byte count divided by 1048576.
double BytesToMegabytes(int64_t ABytes) noexcept;

// A value-kind number by which storage and the measurement paths choose how
// to treat a property type: 0 narrow character, 1 wide character, 2 Boolean,
// 3..8 integer by ordinal type (signed byte, byte, signed 16-bit, 16-bit,
// signed 32-bit, 32-bit), 9..14 enumeration by the same ordinal types, 15
// date-time, 16..20 float (single, double, extended, comp, currency), 21 text,
// 22 64-bit integer, 23 variant, 24 object, 255 anything else. ATypeInfo must
// be given (assertion).
uint8_t TypeInfoValueKindGet(const TTypeInfo* ATypeInfo);

// --- Value ranges ---------------------------------------------------------------

namespace detail {
// The element types whose ranges do arithmetic: 32-bit integer, native
// integer, double and single.
template <class T>
inline constexpr bool IsRangeInteger = std::is_same_v<T, int32_t> || std::is_same_v<T, intptr_t>;
template <class T>
inline constexpr bool IsRangeFloat = std::is_same_v<T, double> || std::is_same_v<T, float>;
template <class T>
inline constexpr bool IsRangeNumeric = IsRangeInteger<T> || IsRangeFloat<T>;

template <class T>
[[noreturn]] void RaiseRangeNotImplemented(std::string_view AMethodName) {
  throw EkyxCaseExpressionNotHandled(nullptr, AMethodName, "Not implemented yet", TypeNameOf<T>());
}

// The platform's default comparer: -1, 0 or 1.
template <class T>
int32_t DefaultCompare(const T& A, const T& B) {
  if (A < B) return -1;
  if (B < A) return 1;
  return 0;
}

// The nearest integer of AValue, halves to the even neighbour; values too
// large to have a fraction stay as they are.
inline double RoundHalfEven(double AValue) {
  // 2^52: from here on every double is an integer.
  constexpr double kNoFraction = 4503599627370496.0;
  if (!(std::fabs(AValue) < kNoFraction)) return AValue;
  return static_cast<double>(Round(AValue));
}
}  // namespace detail

// An interval over T, possibly open at either end. The bounds are kept as
// given (From_ may exceed To_; then the range contains nothing); Bound orders
// them. Center, Span and multiplication work for int32_t, intptr_t, double
// and float; for other element types they raise EkyxCaseExpressionNotHandled
// "Not implemented yet".
//
//   TkyxRange<double> r = TkyxRange<double>::Create(1, 3);
//   r.Contains(3);          // true
//   r.Open().Contains(3);   // false
template <class T>
struct TkyxRange {
  T From_{};
  T To_{};
  TkyxRangeFlags flags;

  TkyxRange() = default;
  // Exactly two values (From_, To_); another count raises EInvalidCast
  // "Wrong array size".
  TkyxRange(std::initializer_list<T> AValues) : TkyxRange(std::span<const T>(AValues.begin(), AValues.size())) {}
  TkyxRange(std::span<const T> AValues) {
    if (AValues.size() != 2) throw EInvalidCast("Wrong array size");
    From_ = AValues[0];
    To_ = AValues[1];
  }

  static TkyxRange Create(T AFrom, T ATo) {
    TkyxRange result;
    result.From_ = AFrom;
    result.To_ = ATo;
    return result;
  }
  // From ACenter − ARadius to ACenter + ARadius, closed. ARadius must not be
  // negative (assertion); integer bounds that overflow raise EIntOverflow.
  static TkyxRange CreateCentered(T ACenter, T ARadius) {
    static_assert(detail::IsRangeNumeric<T>, "CreateCentered needs a numeric element type");
    KYX_ASSERT(Compare(ARadius, T{}) >= 0);
    if constexpr (detail::IsRangeInteger<T>)
      return Create(CheckedSub(ACenter, ARadius), CheckedAdd(ACenter, ARadius));
    else
      return Create(ACenter - ARadius, ACenter + ARadius);
  }

  // A copy open at both ends.
  TkyxRange Open() const {
    TkyxRange result = *this;
    result.flags = TkyxRangeFlags{rfLeftOpen, rfRightOpen};
    return result;
  }

  // The smaller bound for rbkMin, the larger for rbkMax.
  T Bound(TkyxRangeBoundKind AKind) const {
    switch (AKind) {
      case rbkMin: return Compare(From_, To_) <= 0 ? From_ : To_;
      case rbkMax: return Compare(From_, To_) >= 0 ? From_ : To_;
    }
    throw EkyxCaseExpressionNotHandled::CreateForRangeBoundKind(nullptr, "TkyxRange<T>.Bound", "Invalid kind", AKind);
  }

  // The middle; integer ranges round a half to the even neighbour.
  T Center() const {
    if constexpr (std::is_same_v<T, int32_t>) {
      // Exact in a double: the sum of two 32-bit values needs 33 bits.
      return static_cast<T>(Round((static_cast<double>(From_) + static_cast<double>(To_)) / 2.0));
    } else if constexpr (std::is_same_v<T, intptr_t>) {
      // A double would lose the low bits of large native integers.
      const __int128 sum = static_cast<__int128>(From_) + static_cast<__int128>(To_);
      __int128 half = sum / 2;  // toward zero
      if (sum % 2 != 0 && half % 2 != 0) half += sum > 0 ? 1 : -1;
      return static_cast<T>(half);
    } else if constexpr (detail::IsRangeFloat<T>) {
      return (From_ + To_) / T(2);
    } else {
      detail::RaiseRangeNotImplemented<T>("Span");
    }
  }

  // The distance between the bounds; integer ranges raise EIntOverflow when
  // it exceeds T.
  T Span() const {
    if constexpr (detail::IsRangeInteger<T>) {
      const T difference = CheckedSub(To_, From_);
      return difference < 0 ? CheckedNeg(difference) : difference;
    } else if constexpr (detail::IsRangeFloat<T>) {
      return std::fabs(To_ - From_);
    } else {
      detail::RaiseRangeNotImplemented<T>("Span");
    }
  }

  bool Contains(const T& AValue) const {
    const int32_t fromCmp = Compare(From_, AValue);
    if (flags.Contains(rfLeftOpen) ? fromCmp >= 0 : fromCmp > 0) return false;
    const int32_t toCmp = Compare(AValue, To_);
    return flags.Contains(rfRightOpen) ? toCmp < 0 : toCmp <= 0;
  }
  // True when every value is contained (also for none).
  bool ContainsAll(std::span<const T> AValues) const {
    for (const T& value : AValues)
      if (!Contains(value)) return false;
    return true;
  }
  bool ContainsAll(std::initializer_list<T> AValues) const {
    return ContainsAll(std::span<const T>(AValues.begin(), AValues.size()));
  }
  // True when at least one value is contained (false for none).
  bool ContainsAny(std::span<const T> AValues) const {
    for (const T& value : AValues)
      if (Contains(value)) return true;
    return false;
  }
  bool ContainsAny(std::initializer_list<T> AValues) const {
    return ContainsAny(std::span<const T>(AValues.begin(), AValues.size()));
  }

  // No flag set and both bounds equal to T's zero value.
  bool IsEmpty() const { return flags.Empty() && Compare(From_, T{}) == 0 && Compare(To_, T{}) == 0; }

  static int32_t Compare(const T& AValue1, const T& AValue2) { return detail::DefaultCompare(AValue1, AValue2); }

  friend bool operator==(const TkyxRange& A, const TkyxRange& B) {
    return Compare(A.From_, B.From_) == 0 && Compare(A.To_, B.To_) == 0 && A.flags == B.flags;
  }

  // Both bounds multiplied; the product has no open ends. Integer bounds that
  // overflow raise EIntOverflow.
  friend TkyxRange operator*(const TkyxRange& A, const T& AFactor) {
    if constexpr (detail::IsRangeInteger<T>) {
      return Create(CheckedMul(A.From_, AFactor), CheckedMul(A.To_, AFactor));
    } else if constexpr (detail::IsRangeFloat<T>) {
      return Create(A.From_ * AFactor, A.To_ * AFactor);
    } else {
      detail::RaiseRangeNotImplemented<T>("Multiply");
    }
  }
};

// A closed interval with a step that values are snapped to. A zero-filled
// record is not valid; Create makes a valid one.
template <class T>
struct TSteppedRange {
  T Min{};
  T Max{};
  T Step{};
  bool IsValid = false;

  static TSteppedRange Create(T AMin, T AMax, T AStep) {
    TSteppedRange result;
    result.Min = AMin;
    result.Max = AMax;
    result.Step = AStep;
    result.IsValid = true;
    return result;
  }

  T BoundGet(bool AMax) const { return AMax ? Max : Min; }

  bool Contains(const T& AValue) const {
    return detail::DefaultCompare(Min, AValue) <= 0 && detail::DefaultCompare(AValue, Max) <= 0;
  }

  // AValue snapped to the nearest multiple of Step (halves to the even
  // multiple; no snapping when Step is 0), then clamped into [Min, Max].
  T Limit(T AValue) const {
    if constexpr (detail::IsRangeInteger<T>) {
      if (Step == 0) {
        if (AValue < Min) return Min;
        if (AValue > Max) return Max;
        return AValue;
      }
      // Exact on the integers, where a floating-point quotient of two large
      // values could land on the wrong side of a half.
      using W = __int128;
      const W value = AValue, step = Step;
      W multiple = value / step;  // toward zero
      const W remainder2 = 2 * (value % step < 0 ? -(value % step) : value % step);
      const W stepAbs = step < 0 ? -step : step;
      if (remainder2 > stepAbs || (remainder2 == stepAbs && multiple % 2 != 0))
        multiple += (value < 0) != (step < 0) ? -1 : 1;
      const W result = multiple * step;
      if (result < W(Min)) return Min;
      if (result > W(Max)) return Max;
      return static_cast<T>(result);
    } else if constexpr (detail::IsRangeFloat<T>) {
      T result = AValue;
      if (Step != T(0)) {
        const double q = static_cast<double>(AValue) / static_cast<double>(Step);
        double multiple = detail::RoundHalfEven(std::fabs(q));
        // A whole multiple: no zero with a sign of its own.
        if (q < 0 && multiple != 0) multiple = -multiple;
        result = static_cast<T>(multiple * static_cast<double>(Step));
      }
      if (result < Min) return Min;
      if (result > Max) return Max;
      return result;
    } else {
      detail::RaiseRangeNotImplemented<T>("Limit");
    }
  }

  // |Max − Min|; integer ranges raise EIntOverflow when it exceeds T.
  T Span() const {
    if constexpr (detail::IsRangeInteger<T>) {
      const T difference = CheckedSub(Max, Min);
      return difference < 0 ? CheckedNeg(difference) : difference;
    } else if constexpr (detail::IsRangeFloat<T>) {
      return std::fabs(Max - Min);
    } else {
      detail::RaiseRangeNotImplemented<T>("Span");
    }
  }
};

}  // namespace kyx
