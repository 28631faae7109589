#pragma once
// Resampling a function given by reference points (ascending arguments and
// their values) at new ascending arguments: linearly, by an Akima spline or
// in steps.
//
//   // a magnitude curve on the frequency axis of another measurement
//   auto m = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(fNew, fRef, magRef, kyximLinear);
//   // a frequency response, interpolated in level (dB) and phase
//   auto h = TkyxExpression_Interpolate_VectorOfComplex::CoCreate(fNew, fRef, hRef, kyximSpline__Akima);
//
// Outside the reference arguments the value is held at the end values, or,
// for double functions with anchor points, continues towards the anchors.
// Complex values are interpolated as level in decibels and phase angle; the
// phase between two points always turns the shorter way round the circle, so
// that a response whose phase crosses ±π keeps its sign and magnitude between
// the points (the stepped method works on the real and imaginary parts).
//
// The static kernels (Calculate_Buffer) do the same on raw buffers; the
// real-time analysis calls the linear ones directly. They assume ascending
// arguments, which the factories check.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {

KYX_DECLARE_ENUM_TYPEINFO(TkyxInterpolationMethod)

// A complex value as it is interpolated: Y1 the level in decibels
// (20·log10|z|; the most negative double stands for a zero magnitude), Y2 the
// phase in (−π, π]. Arithmetic works component by component.
struct TkyxComplexInterpolationValue {
  union {
    struct {
      double Y1;
      double Y2;
    };
    double y[2];
  };

  constexpr TkyxComplexInterpolationValue() noexcept : Y1(0), Y2(0) {}
  constexpr TkyxComplexInterpolationValue(double AY1, double AY2) noexcept : Y1(AY1), Y2(AY2) {}
  // Exactly two values (Y1, Y2); another count fails an assertion.
  TkyxComplexInterpolationValue(std::span<const double> AValues);
  TkyxComplexInterpolationValue(std::initializer_list<double> AValues)
      : TkyxComplexInterpolationValue(std::span<const double>(AValues.begin(), AValues.size())) {}
  // Level and phase of AValue.
  TkyxComplexInterpolationValue(const TkyxComplexRecord& AValue);
  // Back to a complex number; a level at the floor gives 0.
  operator TkyxComplexRecord() const;

  TkyxComplexInterpolationValue MakeAbs() const;

  friend TkyxComplexInterpolationValue operator+(const TkyxComplexInterpolationValue& A,
                                                 const TkyxComplexInterpolationValue& B) {
    return {A.Y1 + B.Y1, A.Y2 + B.Y2};
  }
  friend TkyxComplexInterpolationValue operator-(const TkyxComplexInterpolationValue& A,
                                                 const TkyxComplexInterpolationValue& B) {
    return {A.Y1 - B.Y1, A.Y2 - B.Y2};
  }
  friend TkyxComplexInterpolationValue operator*(const TkyxComplexInterpolationValue& A, double B) {
    return {A.Y1 * B, A.Y2 * B};
  }
  friend TkyxComplexInterpolationValue operator*(double A, const TkyxComplexInterpolationValue& B) {
    return {A * B.Y1, A * B.Y2};
  }
  friend TkyxComplexInterpolationValue operator/(const TkyxComplexInterpolationValue& A, double B) {
    return {A.Y1 / B, A.Y2 / B};
  }
};
static_assert(sizeof(TkyxComplexInterpolationValue) == 16);

// The level of a zero magnitude, and the test for it.
inline constexpr double CkyxInterpolation_LevelOfZero = -1.7976931348623157e308;
bool kyxInterpolation_IsLevelOfZero(double ALevel);

// The angle of AValue in (−π, π]; parts within ±1e-15 of zero count as zero,
// so (0, 0) gives 0 and the negative real axis π.
double ComplexArgOf(const TkyxComplexRecord& AValue);

// One segment of the complex spline table (and, as element 0, its header).
struct TkyxComplexInterpolation_SplineData {
  double X;
  TkyxComplexInterpolationValue C0, C1, C2, C3;

  // The cubic Hermite piece from (AX[0], AY0) to (AX[1], AY1) with the
  // derivatives AD[0] and AD[1]; a zero-width interval counts as width 1.
  void Setup(const TkyxComplexInterpolationValue* AD, const double* AX, const TkyxComplexInterpolationValue& AY0,
             const TkyxComplexInterpolationValue& AY1);
  // The piece's value at AX, component by component.
  TkyxComplexInterpolationValue Interpolate(double AX) const;
};

// --- Double functions -------------------------------------------------------------------------

// "Interpolate{<method>}" or, with anchors,
// "Interpolate{<method>;min(<xmin>,<ymin>), max(<xmax>,<ymax>)}": the
// function (AX, AY) at the arguments AXNew. Arguments [AXNew, AX, AY].
class TkyxExpression_Interpolate_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
  KYX_DECLARE_CLASS(TkyxExpression_Interpolate_VectorOfDouble, TkyxExpression_Lazy_VectorOfDouble)
public:
  // The three given, AX not empty and as long as AY, AXNew and AX
  // non-decreasing (evaluates both): assertions. A method outside the
  // enumeration raises EkyxCaseExpressionNotHandled "Unknown Interpolation
  // Method".
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AY,
                                                      TkyxInterpolationMethod AMethod);
  // With the anchor points (AXMin, AYMin) below and (AXMax, AYMax) above the
  // reference arguments; kyximStepped is refused as an unknown method. The
  // anchors must lie strictly outside the reference arguments (assertion
  // when the value is computed).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AY,
                                                      TkyxInterpolationMethod AMethod, double AXMin, double AYMin,
                                                      double AXMax, double AYMax);

  // Abstract on the base (EAbstractError).
  static void Calculate_Buffer(const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX,
                               double* AY, uint32_t ADimention, const TkyxRange<double>* APBounds_X,
                               const TkyxRange<double>* APBounds_Y);

  int32_t ValueDimentionGet() override;

protected:
  TkyxExpression_Interpolate_VectorOfDouble(const std::string& AMethodName,
                                            const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                            const IRef<IkyxExpression_VectorOfDouble>& AX,
                                            const IRef<IkyxExpression_VectorOfDouble>& AY);
  TkyxExpression_Interpolate_VectorOfDouble(const std::string& AMethodName,
                                            const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                            const IRef<IkyxExpression_VectorOfDouble>& AX,
                                            const IRef<IkyxExpression_VectorOfDouble>& AY, double AXMin,
                                            double AYMin, double AXMax, double AYMax);
  // The kernel of the object's class.
  virtual void Calculate_BufferOf(const double* ARefX, const double* ARefY, uint32_t ARefDimention,
                                  const double* AX, double* AY, uint32_t ADimention,
                                  const TkyxRange<double>* APBounds_X, const TkyxRange<double>* APBounds_Y) const;
  void Calculate() override;

  // The method part of a member's text: its class name without
  // "TkyxExpression_Interpolate_" and "_VectorOfDouble".
  template <class T>
  static std::string MethodNameOf() {
    return MethodNameFrom(IdentDefault<T>());
  }
  static std::string MethodNameFrom(const std::string& AIdent);

  bool FBoundsDetect;
  IRef<IkyxExpression_VectorOfDouble> FX;
  TkyxRange<double> FBounds_X;
  TkyxRange<double> FBounds_Y;
  IRef<IkyxExpression_VectorOfDouble> FXNew;
  IRef<IkyxExpression_VectorOfDouble> FY;
};

// Straight lines between the points; at an argument shared by several points
// the last of them. With anchors the end lines run to the anchors and on.
class TkyxExpression_Interpolate_Linear_VectorOfDouble final : public TkyxExpression_Interpolate_VectorOfDouble {
public:
  TkyxExpression_Interpolate_Linear_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                                   const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                   const IRef<IkyxExpression_VectorOfDouble>& AY);
  TkyxExpression_Interpolate_Linear_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                                   const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                   const IRef<IkyxExpression_VectorOfDouble>& AY, double AXMin,
                                                   double AYMin, double AXMax, double AYMax);
  // A NaN argument gives NaN.
  static void Calculate_Buffer(const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX,
                               double* AY, uint32_t ADimention, const TkyxRange<double>* APBounds_X,
                               const TkyxRange<double>* APBounds_Y);

protected:
  void Calculate_BufferOf(const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX,
                          double* AY, uint32_t ADimention, const TkyxRange<double>* APBounds_X,
                          const TkyxRange<double>* APBounds_Y) const override;
};

// The value of the first point whose argument is not below the new one, the
// last value beyond the last argument. Refuses anchors (assertion).
class TkyxExpression_Interpolate_Stepped_VectorOfDouble final : public TkyxExpression_Interpolate_VectorOfDouble {
public:
  TkyxExpression_Interpolate_Stepped_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                                    const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                    const IRef<IkyxExpression_VectorOfDouble>& AY);
  static void Calculate_Buffer(const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX,
                               double* AY, uint32_t ADimention, const TkyxRange<double>* APBounds_X,
                               const TkyxRange<double>* APBounds_Y);

protected:
  void Calculate_BufferOf(const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX,
                          double* AY, uint32_t ADimention, const TkyxRange<double>* APBounds_X,
                          const TkyxRange<double>* APBounds_Y) const override;
};

// Akima's spline through at least five points (fewer fail an assertion
// "ASPLINE: Number of Points must be greater than or equal to 5" when the
// value is computed). With anchors, arguments between an anchor and the
// nearest point get the extended end piece, and the anchor values hold beyond
// the anchors. Equal arguments among the first or last three points raise
// the floating-point errors (EZeroDivide, EInvalidOp).
class TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble final
    : public TkyxExpression_Interpolate_VectorOfDouble {
public:
  TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                                          const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                          const IRef<IkyxExpression_VectorOfDouble>& AY);
  TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                                                          const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                          const IRef<IkyxExpression_VectorOfDouble>& AY,
                                                          double AXMin, double AYMin, double AXMax, double AYMax);
  static void Calculate_Buffer(const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX,
                               double* AY, uint32_t ADimention, const TkyxRange<double>* APBounds_X,
                               const TkyxRange<double>* APBounds_Y);

  // The spline table of N points: [0] its length, [1] 3, [2] N, then the N
  // arguments, then a0..a3 of every segment (value a0 + t(a1 + t(a2 + t a3))
  // with t = x − X[i]).
  static std::vector<double> TableBuild(const double* AX, const double* AY, uint32_t N);
  // The table's value at AX: the segment found by binary search, the first
  // one at and below X[1], the last one above X[N−2].
  static double TableInterpolate(const std::vector<double>& ATable, double AX);
  // TableBuild without its checks: no point count check, no floating point
  // check. With AMendEqualX the end and inner slopes stay finite where
  // neighbouring X values coincide.
  static std::vector<double> TableOfPoints(const double* AX, const double* AY, uint32_t N, bool AMendEqualX);
  // TableInterpolate without its checks, for a table the caller has checked
  // (degree 3, N >= 2, at least 5N - 1 entries).
  static double TableValue(const std::vector<double>& ATable, double AX);
  // The derivative at AT of the parabola through (AX0, AF0), (AX1, AF1),
  // (AX2, AF2); with AMendEqualX two coinciding X values give the chord
  // between the two distinct points, three give 0.
  static double ParabolaSlope(double AX0, double AX1, double AX2, double AF0, double AF1, double AF2, double AT,
                              bool AMendEqualX);

protected:
  void Calculate_BufferOf(const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX,
                          double* AY, uint32_t ADimention, const TkyxRange<double>* APBounds_X,
                          const TkyxRange<double>* APBounds_Y) const override;
};

// --- Complex functions --------------------------------------------------------------------------

// "Interpolate{<method>}": the function (ARefX, ARefY) at the arguments AX,
// in level and phase; arguments [AX, ARefX, ARefY]. Held at the end values
// outside ARefX.
class TkyxExpression_Interpolate_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
  KYX_DECLARE_CLASS(TkyxExpression_Interpolate_VectorOfComplex, TkyxExpression_Lazy_VectorOfComplex)
public:
  // Linear and Akima make the member; the stepped method (and any other
  // value, which the double factory refuses) interpolates the real and the
  // imaginary parts by the double factory and joins them. Checks as the
  // double factory.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                       const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                                       const IRef<IkyxExpression_VectorOfComplex>& ARefY,
                                                       TkyxInterpolationMethod AMethod);

  // Abstract on the base (EAbstractError).
  static void Calculate_Buffer(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                               const double* AX, TkyxComplexRecord* AY, uint32_t ADimention);

  int32_t ValueDimentionGet() override;

protected:
  TkyxExpression_Interpolate_VectorOfComplex(const std::string& AMethodName,
                                             const IRef<IkyxExpression_VectorOfDouble>& AX,
                                             const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                             const IRef<IkyxExpression_VectorOfComplex>& ARefY);
  virtual void Calculate_BufferOf(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                                  const double* AX, TkyxComplexRecord* AY, uint32_t ADimention) const;
  void Calculate() override;

  template <class T>
  static std::string MethodNameOf() {
    return MethodNameFrom(IdentDefault<T>());
  }
  static std::string MethodNameFrom(const std::string& AIdent);

  IRef<IkyxExpression_VectorOfDouble> FX;
  IRef<IkyxExpression_VectorOfDouble> FRefX;
  IRef<IkyxExpression_VectorOfComplex> FRefY;
};

// Level and phase each linear in the argument between the points, the phase
// the shorter way round. A point of zero magnitude makes the values of both
// adjoining segments zero (up to their other end points).
class TkyxExpression_Interpolate_Linear_VectorOfComplex final : public TkyxExpression_Interpolate_VectorOfComplex {
public:
  TkyxExpression_Interpolate_Linear_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                    const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                                    const IRef<IkyxExpression_VectorOfComplex>& ARefY);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                       const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                                       const IRef<IkyxExpression_VectorOfComplex>& ARefY);
  static void Calculate_Buffer(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                               const double* AX, TkyxComplexRecord* AY, uint32_t ADimention);

protected:
  void Calculate_BufferOf(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                          const double* AX, TkyxComplexRecord* AY, uint32_t ADimention) const override;
};

// The stepped rule on the complex values as they are.
class TkyxExpression_Interpolate_Stepped_VectorOfComplex final : public TkyxExpression_Interpolate_VectorOfComplex {
public:
  TkyxExpression_Interpolate_Stepped_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                     const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                                     const IRef<IkyxExpression_VectorOfComplex>& ARefY);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                       const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                                       const IRef<IkyxExpression_VectorOfComplex>& ARefY);
  static void Calculate_Buffer(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                               const double* AX, TkyxComplexRecord* AY, uint32_t ADimention);

protected:
  void Calculate_BufferOf(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                          const double* AX, TkyxComplexRecord* AY, uint32_t ADimention) const override;
};

// Akima splines of level and phase. The phases of the points are first made
// continuous (each step between neighbours the shorter way round), so that
// the phase spline does not swing through 0 where the response crosses ±π.
class TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex final
    : public TkyxExpression_Interpolate_VectorOfComplex {
public:
  TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                           const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                                           const IRef<IkyxExpression_VectorOfComplex>& ARefY);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                       const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                                                       const IRef<IkyxExpression_VectorOfComplex>& ARefY);
  static void Calculate_Buffer(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                               const double* AX, TkyxComplexRecord* AY, uint32_t ADimention);

  // The table: element 0 the header (X = N + 1, C0 = (3, N)), element i + 1
  // segment i, element N zero.
  static std::vector<TkyxComplexInterpolation_SplineData> TableBuild(const double* AX, const TkyxComplexRecord* AY,
                                                                     uint32_t N);
  static TkyxComplexRecord TableInterpolate(const std::vector<TkyxComplexInterpolation_SplineData>& ATable,
                                            double AX);

protected:
  void Calculate_BufferOf(const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention,
                          const double* AX, TkyxComplexRecord* AY, uint32_t ADimention) const override;
};

}  // namespace kyx
