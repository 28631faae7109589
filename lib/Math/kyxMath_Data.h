#pragma once
// The values in which all measured data travel: vectors of doubles, of
// cardinals (uint32_t) and of complex records, maps of argument/value pairs
// and scalars, each handed out only as a reference-counted interface.
//
// - Values are read-only through their interfaces. A writer creates a value,
//   fills it through the separate buffer interface of the same object (one
//   operation, PDataGet) and then publishes it.
// - Windows and part views (real or imaginary parts of a complex vector, the
//   columns of a double map) share the memory of the value they view and keep
//   it alive.
// - No value is ever null: every kind has a shared, read-only empty instance
//   (IsEmptyGet true) that the factories return for empty input and that
//   `Empty()` hands out. Test IsEmptyGet instead of comparing with null.
//
//   IRef<IkyxVectorOfDouble> v = TkyxVectorOfDouble::CoCreateBuffer(1024);
//   double* p = v.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
//   for (int i = 0; i < 1024; ++i) p[i] = ...;
//   double peak = v->MaxGet().Value;
//   IRef<IkyxVectorOfDouble> tail = TkyxVectorOfDouble::CoCreateWindow(v, 512, 512);
//
// Reference counts change atomically; a value is complete before it is
// handed to another thread and only read afterwards. Preconditions are
// assertions; element reads outside a vector raise ERangeError "Index out of
// bounds" (maps: "Range check error").

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMath_DataT.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

// --- Exceptions -------------------------------------------------------------------

// The numeric core's refusals: an operation that a value or expression kind
// does not provide ("TClass.Operation not implemented") or that an empty
// instance cannot answer ("TClass.Operation not supported"). They belong to
// the expression layer as much as to the values, which raise them first.
KYX_EXCEPTION_CLASS(EkyxExpression_NotImplemented, EkyxNotImplemented);
KYX_EXCEPTION_CLASS(EkyxExpression_NotSupported, EkyxNotSupported);

// --- Shared types -----------------------------------------------------------------

// How subsystem 5 interpolates between the points of a curve.
enum TkyxInterpolationMethod : uint8_t { kyximLinear, kyximSpline__Akima, kyximStepped };

using TkyxVectorOfDoubleElementRecord = TkyxVectorOfTElementRecord<double>;
using TkyxVectorOfCardinalElementRecord = TkyxVectorOfTElementRecord<uint32_t>;

// One column of a map record: part 0 (Arg) at offset 0, part 1 (Value) after it.
enum TkyxMapPart : uint8_t { kyxmpArg, kyxmpValue };

struct TkyxMapOfCardinalRecord {
  uint32_t Arg;
  uint32_t Value;
};
static_assert(sizeof(TkyxMapOfCardinalRecord) == 8, "TkyxMapOfCardinalRecord: Arg then Value, no gap");

struct TkyxMapOfDoubleRecord {
  union {
    struct {
      double Arg;
      double Value;
    };
    double Parts[2];  // indexed by TkyxMapPart
  };
};
static_assert(sizeof(TkyxMapOfDoubleRecord) == 16, "TkyxMapOfDoubleRecord: Arg then Value, no gap");

using PFixedArrayOfkyxMapOfCardinalRecord = TkyxMapOfCardinalRecord*;
using PFixedArrayOfkyxMapOfDoubleRecord = TkyxMapOfDoubleRecord*;
using TArrayOfkyxMapOfCardinalRecord = std::vector<TkyxMapOfCardinalRecord>;

// Callbacks of the loading operations.
using TkyxVectorOfDouble_LoadProc = TkyxMethodPtr::_tProc_cT1<std::vector<double>>;  // the elements as an array
using TkyxVector_Load2Proc = TkyxMethodPtr::_tProc_c1_T2<int32_t>;  // address of the first element, count
using TArrayOfkyxComplexLoadProcO = std::function<void(const void*, int32_t)>;  // address of the first record, count

// --- Interfaces ---------------------------------------------------------------------
// An interface query is IRef::As<I>(); an empty result means "not supported".

class IkyxVector : public virtual IInterface {
public:
  // True only for the shared empty instances, whatever the dimension.
  virtual bool IsEmptyGet() const = 0;
  virtual int32_t DimentionGet() const = 0;
};

class IkyxVectorOfDouble : public virtual IkyxVector {
public:
  // ERangeError "Index out of bounds" outside 0..dimension-1.
  virtual double ElementGet(int32_t AIndex) const = 0;
  // True when the dimension is above 0 and every element equals AValue
  // exactly (never for NaN).
  virtual bool IsConst(double AValue) const = 0;
  // The whole-vector peaks, computed once and cached. NaN elements are
  // skipped; ties keep the lowest index; all NaN gives (0, index 0).
  virtual TkyxVectorOfDoubleElementRecord MaxGet() const = 0;
  virtual TkyxVectorOfDoubleElementRecord MinGet() const = 0;
  // Widens the caller's range with the peaks; false (range untouched) for
  // dimension 0.
  virtual bool MinMaxGet(double& AMinValue, double& AMaxValue) const = 0;
  // Peaks over AIndexFrom..AIndexTo (-1: the last element), not cached.
  virtual void PeaksCalculate(TkyxVectorOfDoubleElementRecord& AMin, TkyxVectorOfDoubleElementRecord& AMax,
                              int32_t AIndexFrom, int32_t AIndexTo) const = 0;
  // How AVector stands against this vector: AVector->CompareArray(this
  // vector's elements, dimension, APrecision). AVector must be given.
  virtual TComparisonResult Compare(const IRef<IkyxVectorOfDouble>& AVector, double APrecision) const = 0;
  // This vector against ACount values: the first pair differing by more than
  // APrecision decides (this − value > 0: crGreaterThan, else crLessThan,
  // NaN included); when all agree the longer side is greater.
  virtual TComparisonResult CompareArray(const double* AValues, int32_t ACount, double APrecision) const = 0;
  virtual void ElementsCopy(int32_t AFrom, int32_t ACount, double* AValues) const = 0;
  virtual void ElementsLoad(int32_t AFrom, int32_t ACount, const TkyxVectorOfDouble_LoadProc& ALoadProc) const = 0;
  virtual void ElementsLoad2(int32_t AFrom, int32_t ACount, const TkyxVector_Load2Proc& ALoadProc) const = 0;
  virtual std::vector<double> ToArray() const = 0;
  // Each element rounded half to even; a result outside 32 bits raises
  // ERangeError "Range check error".
  virtual void ElementsCopy_ToInteger(int32_t AFrom, int32_t ACount, int32_t* AValues) const = 0;
  // Every element with 12 decimals (15 significant digits) and the settings'
  // decimal separator, joined with ADelimiter.
  virtual std::string ToString(const TFormatSettings& AFormatSettings, std::string_view ADelimiter) const = 0;
  // Bytes held: plain vectors count their elements, windows only themselves.
  virtual int64_t MemSizeGet() const = 0;
};

// The writer's access: element 0 of the storage (of a window: of the viewed
// range). Valid while any reference to the value is held.
class IkyxVectorOfDouble_Buffer : public virtual IInterface {
public:
  virtual PFixedArrayOfDouble PDataGet() = 0;
};

// Offered by plain double vectors: whoever writes into a vector after its
// peaks may have been read clears them.
class IkyxVector_PeaksSupport : public virtual IInterface {
public:
  virtual void PeaksInvalidate() = 0;
};

class IkyxVectorOfCardinal : public virtual IkyxVector {
public:
  virtual uint32_t ElementGet(int32_t AIndex) const = 0;
  // The first index holding AValue; -1 when none.
  virtual int32_t IndexOf(uint32_t AValue) const = 0;
  virtual std::vector<uint32_t> ToArray() const = 0;
  virtual int64_t MemSizeGet() const = 0;
  virtual void ElementsCopy(int32_t AFrom, int32_t ACount, uint32_t* AValues) const = 0;
};

class IkyxVectorOfCardinal_Buffer : public virtual IInterface {
public:
  virtual PFixedArrayOfCardinal PDataGet() = 0;
};

class IkyxVectorOfComplex : public virtual IkyxVector {
public:
  // Reads outside the vector raise ERangeError "Index out of bounds".
  virtual TkyxComplexRecord ElementGet(int32_t AIndex) const = 0;
  virtual double Element_ImGet(int32_t AIndex) const = 0;
  virtual double Element_PartGet(TkyxComplexPart APart, int32_t AIndex) const = 0;
  virtual double Element_ReGet(int32_t AIndex) const = 0;
  // Views of one part as a double vector, made on first request and the
  // same object afterwards. They read this vector's storage in place and
  // keep this vector alive.
  virtual IRef<IkyxVectorOfDouble> ImGet() = 0;
  virtual IRef<IkyxVectorOfDouble> PartGet(TkyxComplexPart APart) = 0;
  virtual IRef<IkyxVectorOfDouble> ReGet() = 0;
  virtual void ElementsCopy(int32_t AFrom, int32_t ACount, TkyxComplexRecord* AValues) const = 0;
  // Calls ALoadProc once with the address of record AFrom in this vector's
  // own storage and ACount.
  virtual void ElementsLoad(int32_t AFrom, int32_t ACount, const TArrayOfkyxComplexLoadProcO& ALoadProc) const = 0;
  virtual int64_t MemSizeGet() const = 0;
};

class IkyxVectorOfComplex_Buffer : public virtual IInterface {
public:
  virtual PFixedArrayOfkyxComplexRecord PDataGet() = 0;
};

// An ordered sequence of argument/value pairs addressed by position (no
// lookup, no sorting). Note the order: the count comes first.
class IkyxMap : public virtual IInterface {
public:
  virtual int32_t ElementCountGet() const = 0;
  virtual bool IsEmptyGet() const = 0;
};

// Indexed reads outside 0..count-1 raise ERangeError "Range check error".
class IkyxMapOfCardinal : public virtual IkyxMap {
public:
  virtual uint32_t ArgGet(int32_t AIndex) const = 0;
  // Not provided by real cardinal maps (EkyxExpression_NotImplemented).
  virtual IRef<IkyxVectorOfCardinal> ArgsGet() = 0;
  virtual TkyxMapOfCardinalRecord ElementGet(int32_t AIndex) const = 0;
  virtual uint32_t ValueGet(int32_t AIndex) const = 0;
  // Not provided by real cardinal maps (EkyxExpression_NotImplemented).
  virtual IRef<IkyxVectorOfCardinal> ValuesGet() = 0;
  virtual int64_t MemSizeGet() const = 0;
};

// Record 0 of the map's storage; null for a map of 0 records.
class IkyxMapOfCardinal_Buffer : public virtual IInterface {
public:
  virtual PFixedArrayOfkyxMapOfCardinalRecord PDataGet() = 0;
};

class IkyxMapOfDouble : public virtual IkyxMap {
public:
  virtual double ArgGet(int32_t AIndex) const = 0;
  // The argument column as a double vector (same object on every call).
  virtual IRef<IkyxVectorOfDouble> ArgsGet() = 0;
  virtual TkyxMapOfDoubleRecord ElementGet(int32_t AIndex) const = 0;
  virtual double Element_PartGet(TkyxMapPart APart, int32_t AIndex) const = 0;
  virtual IRef<IkyxVectorOfDouble> PartGet(TkyxMapPart APart) = 0;
  virtual double ValueGet(int32_t AIndex) const = 0;
  // The value column as a double vector (same object on every call).
  virtual IRef<IkyxVectorOfDouble> ValuesGet() = 0;
};

class IkyxMapOfDouble_Buffer : public virtual IInterface {
public:
  virtual PFixedArrayOfkyxMapOfDoubleRecord PDataGet() = 0;
};

// One double as a shared value.
class IkyxDouble : public virtual IInterface {
public:
  virtual bool IsEmptyGet() const = 0;
  // Any double, NaN and infinities included; the empty scalar raises.
  virtual double ValueGet() const = 0;
};

// --- Vectors of doubles -------------------------------------------------------------

// What plain vectors of doubles and their windows share.
class TkyxVectorOfDouble_Base : public TkyxVectorT_Base<double> {
public:
  using TkyxVectorT_Base<double>::TkyxVectorT_Base;

  bool IsConst(double AValue) const;
  // The flag IsConst would answer for APElements[0..ACount-1].
  static bool IsConstCheck(const double* APElements, int32_t ACount, double AValue);
  bool MinMaxGet(double& AMinValue, double& AMaxValue) const;
  TComparisonResult Compare(const IRef<IkyxVectorOfDouble>& AVector, double APrecision) const;
  TComparisonResult CompareArray(const double* AValues, int32_t ACount, double APrecision) const;
  void ElementsCopy_ToInteger(int32_t AFrom, int32_t ACount, int32_t* AValues) const;
  std::string ToString(const TFormatSettings& AFormatSettings, std::string_view ADelimiter) const;

protected:
  // NaN-skipping scan; all NaN gives (0, index 0) for both.
  void PeaksCalculate_Vector(const double* AElements, TElementRecord& AMin, TElementRecord& AMax, int32_t AIndexTo,
                             int32_t AIndexFrom) const override;
};

// A vector that owns its elements; also the home of the factories.
class TkyxVectorOfDouble : public TkyxVectorOfDouble_Base {
public:
  // ADimention zeros.
  explicit TkyxVectorOfDouble(int32_t ADimention);
  // A copy of ACount doubles.
  TkyxVectorOfDouble(const double* AElements, int32_t ACount);

  void ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const override;
  int64_t MemSizeGet() const;

  // Empty array: the shared empty vector; else a copy.
  static IRef<IkyxVectorOfDouble> CoCreate(const std::vector<double>& AElements);
  // A copy of ACount doubles; asserts ACount > 0.
  static IRef<IkyxVectorOfDouble> CoCreate(const double* AElements, int32_t ACount);
  // ADimention zeros to be filled through IkyxVectorOfDouble_Buffer; asserts
  // ADimention > 0.
  static IRef<IkyxVectorOfDouble> CoCreateBuffer(int32_t ADimention);
  // ACount <= 0: the shared empty vector; else ACount copies of AElement.
  static IRef<IkyxVectorOfDouble> CoCreateConst(double AElement, int32_t ACount);
  // TkyxVectorOfDouble_Window::CoCreate.
  static IRef<IkyxVectorOfDouble> CoCreateWindow(const IRef<IkyxVectorOfDouble>& AVector, int32_t AIndexFrom,
                                                 int32_t AElementCount);
  // The shared empty double vector.
  static IRef<IkyxVectorOfDouble> Empty();
  // Writes ACount copies of AElement into ABuffer.
  static void AssignConst(double* ABuffer, double AElement, int32_t ACount);

private:
  explicit TkyxVectorOfDouble(std::vector<double>&& AElements);

  std::vector<double> FElements;
};

// A view of AElementCount elements of another vector from AIndexFrom; reads
// and writes the viewed memory and keeps the viewed vector alive.
class TkyxVectorOfDouble_Window : public TkyxVectorOfDouble_Base {
public:
  TkyxVectorOfDouble_Window(IRef<IkyxVectorOfDouble_Buffer> ASource, int32_t AIndexFrom, int32_t AElementCount);

  void ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const override;
  int64_t MemSizeGet() const;

  // Asserts AVector given, AIndexFrom >= 0, AElementCount >= 0 and
  // AIndexFrom + AElementCount <= its dimension; a vector without a buffer
  // raises EIntfCastError "Interface not supported" (the empty vector refuses
  // PDataGet). A window of 0 elements is a vector of dimension 0.
  static IRef<IkyxVectorOfDouble> CoCreate(const IRef<IkyxVectorOfDouble>& AVector, int32_t AIndexFrom,
                                           int32_t AElementCount);

private:
  IRef<IkyxVectorOfDouble_Buffer> FSource;
};

// --- Vectors of cardinals -----------------------------------------------------------

class TkyxVectorOfCardinal_Base : public TkyxVectorT_Base<uint32_t> {
public:
  using TkyxVectorT_Base<uint32_t>::TkyxVectorT_Base;

  int32_t IndexOf(uint32_t AValue) const;
  // Every element in decimal, joined with ADelimiter.
  std::string ToString(std::string_view ADelimiter) const;

protected:
  void PeaksCalculate_Vector(const uint32_t* AElements, TElementRecord& AMin, TElementRecord& AMax, int32_t AIndexTo,
                             int32_t AIndexFrom) const override;
};

class TkyxVectorOfCardinal : public TkyxVectorOfCardinal_Base {
public:
  explicit TkyxVectorOfCardinal(int32_t ADimention);
  TkyxVectorOfCardinal(const uint32_t* AElements, int32_t ACount);

  void ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const override;
  int64_t MemSizeGet() const;

  // Empty array: the shared empty cardinal vector; else a copy.
  static IRef<IkyxVectorOfCardinal> CoCreate(std::span<const uint32_t> AElements);
  static IRef<IkyxVectorOfCardinal> CoCreate(std::initializer_list<uint32_t> AElements) {
    return CoCreate(std::span<const uint32_t>(AElements.begin(), AElements.size()));
  }
  // A copy of ACount elements; asserts ACount >= 1.
  static IRef<IkyxVectorOfCardinal> CoCreate(const uint32_t* AElements, int32_t ACount);
  // Zeros; asserts ADimention > 0.
  static IRef<IkyxVectorOfCardinal> CoCreateBuffer(int32_t ADimention);
  // ACount <= 0: the shared empty vector; else ACount copies of AElement.
  static IRef<IkyxVectorOfCardinal> CoCreateConst(uint32_t AElement, int32_t ACount);
  static IRef<IkyxVectorOfCardinal> CoCreateWindow(const IRef<IkyxVectorOfCardinal>& AVector, int32_t AIndexFrom,
                                                   int32_t AElementCount);
  static IRef<IkyxVectorOfCardinal> Empty();
  static void AssignConst(uint32_t* ABuffer, uint32_t AElement, int32_t ACount);

private:
  explicit TkyxVectorOfCardinal(std::vector<uint32_t>&& AElements);

  std::vector<uint32_t> FElements;
};

class TkyxVectorOfCardinal_Window : public TkyxVectorOfCardinal_Base {
public:
  TkyxVectorOfCardinal_Window(IRef<IkyxVectorOfCardinal_Buffer> ASource, int32_t AIndexFrom, int32_t AElementCount);

  void ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const override;
  int64_t MemSizeGet() const;

  // As the double window, and AElementCount >= 1.
  static IRef<IkyxVectorOfCardinal> CoCreate(const IRef<IkyxVectorOfCardinal>& AVector, int32_t AIndexFrom,
                                             int32_t AElementCount);

private:
  IRef<IkyxVectorOfCardinal_Buffer> FSource;
};

// --- Vectors of complex records -----------------------------------------------------

class TkyxVectorOfComplex_Base : public TObject {
public:
  // APElements must be given (assertion).
  TkyxVectorOfComplex_Base(TkyxComplexRecord* APElements, int32_t ADimention);

  int32_t DimentionGet() const { return FDimention; }
  TkyxComplexRecord ElementGet(int32_t AIndex) const;
  double Element_ImGet(int32_t AIndex) const;
  double Element_PartGet(TkyxComplexPart APart, int32_t AIndex) const;
  double Element_ReGet(int32_t AIndex) const;
  // Asserts AFrom >= 0, ACount >= 1 and AFrom + ACount <= dimension.
  void ElementsCopy(int32_t AFrom, int32_t ACount, TkyxComplexRecord* AValues) const;
  // Asserts the callback, AFrom >= 0, ACount >= 0 and AFrom + ACount <= dimension.
  void ElementsLoad(int32_t AFrom, int32_t ACount, const TArrayOfkyxComplexLoadProcO& ALoadProc) const;
  TkyxComplexRecord* PDataGet() const { return FPElements; }

protected:
  int32_t FDimention;
  TkyxComplexRecord* FPElements;
};

class TkyxVectorOfComplex : public TkyxVectorOfComplex_Base {
public:
  explicit TkyxVectorOfComplex(int32_t ADimention);
  TkyxVectorOfComplex(const TkyxComplexRecord* AElements, int32_t ACount);
  TkyxVectorOfComplex(const std::vector<double>& AElements_Re, const std::vector<double>& AElements_Im);
  TkyxVectorOfComplex(double AElement_Re, double AElement_Im, int32_t ACount);

  int64_t MemSizeGet() const;

  // Asserts equal lengths; element i is (AElements_Re[i], AElements_Im[i]).
  // Empty arrays give the shared empty complex vector.
  static IRef<IkyxVectorOfComplex> CoCreate(const std::vector<double>& AElements_Re,
                                            const std::vector<double>& AElements_Im);
  // A copy of the records; none gives the shared empty complex vector.
  static IRef<IkyxVectorOfComplex> CoCreate(std::span<const TkyxComplexRecord> AElements);
  static IRef<IkyxVectorOfComplex> CoCreate(std::initializer_list<TkyxComplexRecord> AElements) {
    return CoCreate(std::span<const TkyxComplexRecord>(AElements.begin(), AElements.size()));
  }
  // A copy of ACount records; asserts ACount > 0.
  static IRef<IkyxVectorOfComplex> CoCreate(const TkyxComplexRecord* ABuffer, int32_t ACount);
  // Zeros to be filled through IkyxVectorOfComplex_Buffer; asserts ADimention > 0.
  static IRef<IkyxVectorOfComplex> CoCreateBuffer(int32_t ADimention);
  // ACount <= 0: the shared empty complex vector; else ACount equal records.
  static IRef<IkyxVectorOfComplex> CoCreateConst(double AElement_Re, double AElement_Im, int32_t ACount);
  static IRef<IkyxVectorOfComplex> CoCreateWindow(const IRef<IkyxVectorOfComplex>& AVector, int32_t AIndexFrom,
                                                  int32_t ACount);
  static IRef<IkyxVectorOfComplex> Empty();
  static void AssignConst(TkyxComplexRecord* ABuffer, double ARe, double AIm, int32_t ACount);

private:
  explicit TkyxVectorOfComplex(std::vector<TkyxComplexRecord>&& AElements);

  std::vector<TkyxComplexRecord> FElements;
};

class TkyxVectorOfComplex_Window : public TkyxVectorOfComplex_Base {
public:
  TkyxVectorOfComplex_Window(IRef<IkyxVectorOfComplex_Buffer> ASource, int32_t AIndexFrom, int32_t ACount);

  int64_t MemSizeGet() const;

  // Asserts AVector given, AIndexFrom >= 0, ACount >= 0 and AIndexFrom +
  // ACount <= its dimension; a count of 0 is allowed. A vector without a
  // buffer raises EIntfCastError "Interface not supported".
  static IRef<IkyxVectorOfComplex> CoCreate(const IRef<IkyxVectorOfComplex>& AVector, int32_t AIndexFrom,
                                            int32_t ACount);

private:
  IRef<IkyxVectorOfComplex_Buffer> FSource;
};

// --- Maps ----------------------------------------------------------------------------

class TkyxMapOfCardinal : public TObject {
public:
  TkyxMapOfCardinal(const std::vector<uint32_t>& AElements_Arg, const std::vector<uint32_t>& AElements_Value);
  explicit TkyxMapOfCardinal(int32_t AElementCount);
  TkyxMapOfCardinal(const TkyxMapOfCardinalRecord* ABuffer, int32_t ACount);

  int32_t ElementCountGet() const { return static_cast<int32_t>(FElements.size()); }
  uint32_t ArgGet(int32_t AIndex) const;
  TkyxMapOfCardinalRecord ElementGet(int32_t AIndex) const;
  uint32_t ValueGet(int32_t AIndex) const;
  // Not provided: raise EkyxExpression_NotImplemented.
  [[noreturn]] void ArgsGet() const;
  [[noreturn]] void ValuesGet() const;
  int64_t MemSizeGet() const;
  // Record 0, or null for no records.
  TkyxMapOfCardinalRecord* PDataGet() { return FElements.empty() ? nullptr : FElements.data(); }

  // A copy of ACount records; ACount <= 0 raises ERangeError "Range check error".
  static IRef<IkyxMapOfCardinal> CoCreate(const TkyxMapOfCardinalRecord* ABuffer, int32_t ACount);
  // Asserts equal lengths; record i = (AElements_Arg[i], AElements_Value[i]);
  // empty arrays give a map of 0 records.
  static IRef<IkyxMapOfCardinal> CoCreate(const std::vector<uint32_t>& AElements_Arg,
                                          const std::vector<uint32_t>& AElements_Value);
  // AElementCount zero records to be written through IkyxMapOfCardinal_Buffer.
  static IRef<IkyxMapOfCardinal> CoCreateBuffer(int32_t AElementCount);
  static IRef<IkyxMapOfCardinal> Empty();

private:
  TArrayOfkyxMapOfCardinalRecord FElements;
};

class TkyxMapOfDouble : public TObject {
public:
  TkyxMapOfDouble(const double* APElements_Arg, const double* APElements_Value, int32_t ACount);
  TkyxMapOfDouble(const TkyxMapOfDoubleRecord* ABuffer, int32_t ACount);

  int32_t ElementCountGet() const { return static_cast<int32_t>(FElements.size()); }
  double ArgGet(int32_t AIndex) const;
  TkyxMapOfDoubleRecord ElementGet(int32_t AIndex) const;
  double Element_PartGet(TkyxMapPart APart, int32_t AIndex) const;
  double ValueGet(int32_t AIndex) const;
  int64_t MemSizeGet() const;
  TkyxMapOfDoubleRecord* PDataGet() { return FElements.empty() ? nullptr : FElements.data(); }

  // A copy of ACount records; ACount <= 0 raises ERangeError "Range check error".
  static IRef<IkyxMapOfDouble> CoCreate(const TkyxMapOfDoubleRecord* ABuffer, int32_t ACount);
  // Record i from the i-th element of each; 0 gives a map of 0 records, a
  // negative count raises ERangeError "Range check error".
  static IRef<IkyxMapOfDouble> CoCreate(const double* APElements_Arg, const double* APElements_Value, int32_t ACount);
  // Asserts equal lengths; empty arrays raise ERangeError "Range check error".
  static IRef<IkyxMapOfDouble> CoCreate(const std::vector<double>& AElements_Arg,
                                        const std::vector<double>& AElements_Value);
  // Asserts both given and of equal dimension; copies pairwise through their
  // buffers (EIntfCastError when missing; the empty vectors refuse PDataGet).
  static IRef<IkyxMapOfDouble> CoCreate(const IRef<IkyxVectorOfDouble>& AElements_Arg,
                                        const IRef<IkyxVectorOfDouble>& AElements_Value);
  static IRef<IkyxMapOfDouble> Empty();

private:
  std::vector<TkyxMapOfDoubleRecord> FElements;
};

// --- Scalars -------------------------------------------------------------------------

class TkyxDouble : public TObject {
public:
  explicit TkyxDouble(double AValue) : FValue(AValue) {}
  double ValueGet() const { return FValue; }

  // A new scalar holding AValue (NaN is a value, not emptiness).
  static IRef<IkyxDouble> CoCreate(double AValue);
  // The shared empty scalar; its ValueGet raises EkyxExpression_NotSupported.
  static IRef<IkyxDouble> Empty();

private:
  double FValue;
};

}  // namespace kyx
