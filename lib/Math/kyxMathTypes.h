#pragma once
// Numeric formulas over value records, and the factory that makes them.
//
// A record (TkyxMath::tDouble::tVector and its kin) wraps one expression
// interface of kyxMath_Expressions and is copied by value; building a formula
// computes nothing, the first Value() does, and equal vector expressions
// share one cached value. TkyxMath's static routines turn plain data into
// records and answer small questions about vectors.
//
//   TkyxMath::tDouble::tVector x = TkyxMath::v("x", {1.0, 2.0, 3.0});
//   std::vector<double> values = x.ToArray();
//   TkyxMath::tComplex::tVector c = TkyxMath::v("c", spectrum);
//   TkyxMath::tDouble::tVector re = c.part(kyxcpReal);
//
// Beside the records: the fractional-octave band arithmetic
// (TkyxMath::tDouble::tSmoothing) and the plane geometry records
// TkyxMath_Point2D and TkyxMath_Line2D.
//
// An unassigned record (its expression is nil) is treated like the empty
// expression of its kind where a member allows it; members that need the
// expression check for it (assertion).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {

class IkyxScaleFunc;
class TkyxSampleRate;
class IkyxWindowFunctionGenerator;

// --- Plane geometry -------------------------------------------------------------------

struct TkyxMath_Point2D {
  double X;
  double Y;

  // Both coordinates the processor's default NaN (sign bit set).
  static TkyxMath_Point2D Empty();
  // Tests X only.
  bool IsEmpty() const;
};

// The line y = K·x + Y0.
struct TkyxMath_Line2D {
  double Y0;
  double K;

  static TkyxMath_Line2D Create(double AY0, double AK);
  // Through two points whose x differ by more than the smallest normal
  // double (assertion).
  static TkyxMath_Line2D Create(double AX1, double AY1, double AX2, double AY2);
  double Y(double AX) const;
  // The crossing point; the empty point for parallel lines.
  TkyxMath_Point2D Intersect(const TkyxMath_Line2D& ALine) const;
};

// --- Records and factory -----------------------------------------------------------------

class TkyxMath {
public:
  TkyxMath() = delete;

  struct tCardinal {
    // An index vector.
    struct tVector {
      IRef<IkyxExpression_VectorOfCardinal> v;

      tVector() = default;
      tVector(IRef<IkyxExpression_VectorOfCardinal> AExpression) : v(std::move(AExpression)) {}
      operator IRef<IkyxExpression_VectorOfCardinal>() const { return v; }
      // The computed value; the expression must be set (assertion).
      explicit operator IRef<IkyxVectorOfCardinal>() const;

      static tVector Empty();
      bool IsAssigned() const;
      bool IsEmpty() const;
      // Unassigned: the shared empty index vector.
      IRef<IkyxVectorOfCardinal> Value() const;
      // The expression must be set (assertion), also for ToArray.
      int32_t ValueDimention() const;
      std::vector<uint32_t> ToArray() const;
    };

    // An index map.
    struct tMap {
      IRef<IkyxExpression_MapOfCardinal> m;

      tMap() = default;
      tMap(IRef<IkyxExpression_MapOfCardinal> AExpression) : m(std::move(AExpression)) {}
      operator IRef<IkyxExpression_MapOfCardinal>() const { return m; }
      explicit operator IRef<IkyxMapOfCardinal>() const;

      static tMap Empty();
      bool IsAssigned() const;
      bool IsEmpty() const;
      // Unassigned: the shared empty index map.
      IRef<IkyxMapOfCardinal> Value() const;
      // The expression must be set (assertion); a negative count raises
      // ERangeError.
      uint32_t ValueDimention() const;
    };
  };

  struct tDouble {
    struct tFunc;

    // A real vector.
    struct tVector {
      IRef<IkyxExpression_VectorOfDouble> v;

      tVector() = default;
      tVector(IRef<IkyxExpression_VectorOfDouble> AExpression) : v(std::move(AExpression)) {}
      // All samples of the window function (TkyxExpression_WindowFunction_VectorOfDouble).
      tVector(const IRef<IkyxWindowFunctionGenerator>& AGenerator);
      operator IRef<IkyxExpression_VectorOfDouble>() const { return v; }
      explicit operator IRef<IkyxVectorOfDouble>() const;

      static tVector Empty();
      bool IsAssigned() const;
      bool IsEmpty() const;
      // Unassigned: the value of the empty double expression.
      IRef<IkyxVectorOfDouble> Value() const;
      // The expression must be set (assertion), also for ToArray.
      int32_t ValueDimention() const;
      int64_t ValueDimentionI() const;
      std::vector<double> ToArray() const;

      // -- Arithmetic and reshaping (operators of kyxMathUtils).
      // A + B, A * B, A / B element by element; A + s, A - s, A * s, A / s
      // with a constant (A - s of the smallest integer raises EIntOverflow);
      // A * f maps through a scale function; A & I selects the elements at
      // the indices I.
      friend tVector operator+(const tVector& A, const tVector& B);
      friend tVector operator+(const tVector& A, double s);
      friend tVector operator-(const tVector& A, double s);
      friend tVector operator-(const tVector& A, int32_t s);
      friend tVector operator*(const tVector& A, const tVector& B);
      friend tVector operator*(const tVector& A, double s);
      friend tVector operator*(double s, const tVector& A);
      friend tVector operator*(const tVector& A, const IRef<IkyxScaleFunc>& f);
      friend tVector operator/(const tVector& A, const tVector& B);
      friend tVector operator/(const tVector& A, double s);
      friend tVector operator&(const tVector& A, const tCardinal::tVector& I);

      // This vector followed by B.
      tVector join(const tVector& B) const;
      // At least AMinDimention elements: ADefault added after the elements,
      // or before them when AReversed.
      tVector PAdd(uint32_t AMinDimention, double ADefault, bool AReversed) const;
      // ADefault inserted before element APosition.
      tVector PAdd_inner(uint32_t AMinDimention, int32_t APosition, double ADefault) const;
      // Repetitions of the last APeriod elements up to AMinDimention.
      tVector PAdd_periodic(uint32_t AMinDimention, uint32_t APeriod) const;
      tCardinal::tVector peaks(uint32_t AMinNeihborCount, double AMinValue) const;
      tCardinal::tVector find(double AReference, TkyxCompareOperation AOperation, uint32_t AMaxLength,
                              bool AReverse) const;
      tVector reverse() const;
      tVector Scale(const IRef<IkyxScaleFunc>& AFunc) const;
      tVector Select(const tCardinal::tVector& AIndices) const;
      tVector Select(uint32_t AFrom, uint32_t ACount, uint32_t AStep) const;
      // Elements AFrom..ATo; ATo below AFrom raises EIntOverflow.
      tVector SelectR(uint32_t AFrom, uint32_t ATo) const;
      // The last ACount elements; more than there are raises EIntOverflow.
      tVector SelectTailC(uint32_t ACount, uint32_t AStep) const;
      // Elements AFrom to the end; AFrom past the end raises EIntOverflow.
      tVector SelectTailF(uint32_t AFrom, uint32_t AStep) const;
      // The energy decay curve.
      tVector __EDC(bool ANormalize) const;
      tVector CircularShift(int32_t AOffset) const;
      // The running sum.
      tVector integrate() const;
      // This vector less its mean when the mean's magnitude exceeds
      // AThresholdValue, else this vector (computes it and its mean at once).
      tVector center(double AThresholdValue) const;

      // -- Groups (operators of kyxMath_Group).
      // The ascending values of B sorted into the intervals whose upper
      // bounds are this vector's ascending elements; values past the last
      // bound are ignored.
      tCardinal::tMap mapIndices(const tVector& B) const;
      // For every value x of this ascending vector, the indices of the values
      // within x/F .. x·F, F = ABase^(AStep/2); with AReference (which
      // continues this vector's grid), indices into the reference.
      tCardinal::tMap mapIntervals_Logarithmic(double AStep, double ABase) const;
      tCardinal::tMap mapIntervals_Logarithmic(const tVector& AReference, double AStep, double ABase) const;
      // One value per group of AGroupIndices: the sum, the last minus the
      // first element, the mean of the underlying samples when this vector
      // is their running sum, and the RMS.
      tVector sum(const tCardinal::tMap& AGroupIndices) const;
      tVector diff(const tCardinal::tMap& AGroupIndices) const;
      tVector diffAvg(const tCardinal::tMap& AGroupIndices) const;
      tVector normAvg(const tCardinal::tMap& AGroupIndices) const;
      // The bounds of this vector whose intervals hold at least one value of
      // B (a value past the last bound raises when ACheckGroupRange).
      tVector pack(const tVector& B, bool ACheckGroupRange) const;

      // -- Rates and running windows (kyxMathUtils_Resample,
      // kyxMathUtils_RunningWindow).
      // This signal, sampled at AFs_from hertz, at AFs_to hertz
      // (ResampleExpressionCreate).
      tVector resample(int32_t AFs_from, int32_t AFs_to) const;
      // The RMS of the AWeightingWindow__samples samples ending at each
      // sample, the window taken periodically when ACircular, of the signal
      // less its running mean when ACenter.
      tVector RMS(int32_t AWeightingWindow__samples, bool ACircular, bool ACenter) const;
      // The signed bend at each sample between the lines fitted to the
      // AOrder + 2 samples arriving and leaving.
      tVector CurvatureRatio(uint32_t AOrder, bool ACircular) const;
    };

    // A sampled real function: values y at arguments x, read between them
    // with imDefault.
    struct tFunc {
      tVector x;
      tVector y;
      TkyxInterpolationMethod imDefault = kyximLinear;

      operator tVector() const { return y; }
      operator IRef<IkyxExpression_VectorOfDouble>() const { return y.v; }

      // This function read at the arguments AX with imDefault, as a
      // function over AX with the same method.
      tFunc Interpolate(const tVector& AX) const;

      tFunc Linear() const { return using_(kyximLinear); }
      tFunc Spline() const { return using_(kyximSpline__Akima); }
      tFunc Stepped() const { return using_(kyximStepped); }
      // The record's `using`; the trailing underscore avoids the keyword.
      tFunc using_(TkyxInterpolationMethod AMethod) const;

      // The slopes of y over x (centred or mean of both sides) as a
      // function at the same arguments, read linearly.
      tFunc derive_centered() const;
      tFunc derive_symmetric() const;
    };

    struct tSmoothing {
      // Logarithmically spaced bands: band j is centred at
      // Reference·Base^(j·Step) and reaches half a step to either side.
      struct tLogarithmic {
        double Base;
        double Reference;
        double Step;

        // ABase, AReference and AStep must be above 0, checked in this
        // order (assertions).
        static tLogarithmic Create(double AStep, double AReference, double ABase);
        // Base^(Step/2): the ratio between a band's centre and its edges.
        double Factor_HalfStep() const;
        // The upper edge of the band that contains AValue.
        double RangeTo(double AValue) const;
        // The lower edge of the band centred at AValue.
        double RangeFrom_Custom(double AValue) const;
        // The lower edge of the reference band.
        double RefRangeFrom() const;
        // Requires 0 < AFrom < ATo (assertion): max(Reference/AFrom,
        // ATo/Reference)^(1/Base).
        double StepMaxCalculate(double AFrom, double ATo) const;
        // The band centres between AFrom and ATo; octave bands only (Base 2,
        // assertion).
        tVector Window(double AFrom, double ATo) const;
      };

      // Bands of AStep octaves around AReference.
      static tLogarithmic ByOctave(double AStep, double AReference);
    };
  };

  struct tComplex {
    struct tVector;

    // Phase angles.
    struct tPhase {
      IRef<IkyxExpression_VectorOfDouble> v;

      tPhase() = default;
      tPhase(IRef<IkyxExpression_VectorOfDouble> AExpression) : v(std::move(AExpression)) {}
      tPhase(const tDouble::tVector& AVector) : v(AVector.v) {}
      operator IRef<IkyxExpression_VectorOfDouble>() const { return v; }
      operator tDouble::tVector() const { return tDouble::tVector(v); }
      explicit operator IRef<IkyxVectorOfDouble>() const;

      static tPhase Empty();
      // The expression must be set (assertion).
      std::vector<double> ToArray() const;
      // The phases as a real vector.
      tDouble::tVector _v() const { return tDouble::tVector(v); }

      // s·P, and the phases through a scale function.
      friend tPhase operator*(double s, const tPhase& P);
      friend tPhase operator*(const tPhase& P, const IRef<IkyxScaleFunc>& f);
      tPhase Scale(const IRef<IkyxScaleFunc>& AFunc) const;
      // The phases unwrapped (PhaseUnwrap) or wrapped into [−π, π) (PhaseWrap).
      tPhase unwrap() const;
      tPhase wrap() const;
    };

    // A complex vector.
    struct tVector {
      IRef<IkyxExpression_VectorOfComplex> v;

      tVector() = default;
      tVector(IRef<IkyxExpression_VectorOfComplex> AExpression) : v(std::move(AExpression)) {}
      operator IRef<IkyxExpression_VectorOfComplex>() const { return v; }
      explicit operator IRef<IkyxVectorOfComplex>() const;

      static tVector Empty();
      bool IsEmpty() const;
      // The expression must be set (assertion), also for ValueDimention.
      IRef<IkyxVectorOfComplex> Value() const;
      int32_t ValueDimention() const;

      // The real or imaginary part of every element.
      tDouble::tVector part(TkyxComplexPart APart) const;

      // -- Complex arithmetic and spectra (operators of kyxMathUtils_Complex).
      // A + B, A − B, A * B, A / B element by element (A / B: both set and of
      // one dimension, assertions); A * R scales by a real vector; A * s and
      // A / s by a real constant; c / B divides a constant; A & I selects the
      // elements at the indices I.
      friend tVector operator+(const tVector& A, const tVector& B);
      friend tVector operator-(const tVector& A, const tVector& B);
      friend tVector operator*(const tVector& A, const tVector& B);
      friend tVector operator*(const tVector& A, const tDouble::tVector& R);
      friend tVector operator*(const tVector& A, double s);
      friend tVector operator*(double s, const tVector& A);
      friend tVector operator/(const tVector& A, double s);
      friend tVector operator/(const tVector& A, int32_t s);
      friend tVector operator/(const tVector& A, const tVector& B);
      friend tVector operator/(const TkyxComplexRecord& c, const tVector& B);
      friend tVector operator&(const tVector& A, const tCardinal::tVector& I);

      // The phase angle and the magnitude of every element.
      tPhase arg() const;
      tDouble::tVector magnitude() const;
      // At least AMinDimention elements, ADefault added after the elements
      // or (AReversed) before them.
      tVector PAdd(uint32_t AMinDimention, const TkyxComplexRecord& ADefault, bool AReversed) const;
      tVector Select(const tCardinal::tVector& AIndices) const;
      tVector Select(uint32_t AFrom, uint32_t ACount, uint32_t AStep) const;
      // Elements AFrom..ATo; ATo below AFrom raises EIntOverflow.
      tVector SelectR(uint32_t AFrom, uint32_t ATo) const;
      // The last ACount elements (in steps of AStep); more than there are
      // raises EIntOverflow.
      tVector SelectTailC(uint32_t ACount, uint32_t AStep) const;
      // Elements AFrom to the end; AFrom past the end raises EIntOverflow.
      tVector SelectTailF(uint32_t AFrom, uint32_t AStep) const;
      tVector SymmetricConjugate(uint32_t AResultDimention) const;
      // The complex FFT (exponent sign +, see kyxMathUtils_Complex.h).
      tVector FFT() const;
      tVector hilbertFFT() const;
      tDouble::tVector iFFT(int32_t AShift = 0, int32_t AResultDimention = 0) const;
      tVector iFFTC(int32_t AShift = 0) const;
      tVector integrate() const;
      // The last minus the first element of every group of AGroupIndices.
      tVector diffAvg(const tCardinal::tMap& AGroupIndices) const;
    };

    // AMagnitude·e^(i·APhase) element by element.
    static tVector FromPolar(const tDouble::tVector& AMagnitude, const tDouble::tVector& APhase);

    // A sampled complex function. It is empty when z is empty, and x must
    // then be empty too (assertion).
    struct tFunc {
      tDouble::tVector x;
      tVector z;
      TkyxInterpolationMethod imDefault = kyximLinear;

      operator tVector() const { return z; }
      operator IRef<IkyxExpression_VectorOfComplex>() const { return z.v; }

      // Empty x and z; read linearly should anything be read from it.
      static tFunc Empty();
      bool IsEmpty() const;
      // ADefault when this function is empty, else this function.
      tFunc Default(const tFunc& ADefault) const;

      // This function read at the arguments AX with imDefault (in level and
      // phase), as a function over AX with the same method; unchanged when
      // AX is unassigned or empty.
      tFunc Interpolate(const tDouble::tVector& AX) const;

      // Products and quotients on the arguments of the left function, the
      // right one read there with its own method, which the result keeps.
      // An empty function stands for 1: F·empty and F/empty are F, empty·G is
      // G, empty/G is 1/G. A constant leaves an empty function empty.
      friend tFunc operator*(const tFunc& F, const tFunc& G);
      friend tFunc operator*(double s, const tFunc& G);
      friend tFunc operator/(const tFunc& F, const tFunc& G);
      friend tFunc operator/(double s, const tFunc& G);

      tFunc Linear() const { return using_(kyximLinear); }
      tFunc Spline() const { return using_(kyximSpline__Akima); }
      tFunc Stepped() const { return using_(kyximStepped); }
      tFunc using_(TkyxInterpolationMethod AMethod) const;
    };
  };

  struct tZUQ {
    // The FFT-bin indices of the multitone test signal.
    struct tIndices {
      IRef<IkyxExpression_VectorOfCardinal> v;

      tIndices() = default;
      tIndices(IRef<IkyxExpression_VectorOfCardinal> AExpression) : v(std::move(AExpression)) {}
      tIndices(const tCardinal::tVector& AVector) : v(AVector.v) {}
      operator IRef<IkyxExpression_VectorOfCardinal>() const { return v; }
      operator tCardinal::tVector() const { return tCardinal::tVector(v); }
      explicit operator IRef<IkyxVectorOfCardinal>() const;

      static tIndices Empty();
      bool IsAssigned() const;
      bool IsEmpty() const;
      // The expression must be set (assertion).
      IRef<IkyxVectorOfCardinal> Value() const;
      int32_t ValueDimention() const;

      // The grouping of these tones into smoothing bands of ASmoothingStep__oct
      // octaves: one (first tone, tone count) pair per tone.
      tCardinal::tMap map(uint32_t ASampleRate__Hz, uint32_t AFFTSize, double ASmoothingStep__oct) const;
    };

    // The multitone test signal described for one sample rate (kyxMath_ZUQ).
    class iBMH : public virtual IInterface {
    public:
      virtual tIndices FFTBinIndicesGet() = 0;
      virtual tDouble::tVector FFTFrequenciesGet() = 0;
      virtual int32_t FFTSizeGet() = 0;
      virtual tDouble::tVector FrequenciesGet() = 0;
      virtual int32_t Period__samplesGet() = 0;
      virtual TkyxSampleRate* SampleRateGet() = 0;
      virtual tDouble::tVector SignalGet() = 0;
      // ASignal, recorded or generated at ASignalSampleRate__Hz, brought to
      // this description's rate and length.
      virtual tDouble::tVector Adapt(const tDouble::tVector& ASignal, uint32_t ASignalSampleRate__Hz) = 0;
      // One complex value per tone.
      virtual tComplex::tVector SpectrumOf(const tDouble::tVector& ASignal) = 0;
      // FFTSize bins.
      virtual tComplex::tVector SpectrumRawOf(const tDouble::tVector& ASignal) = 0;
    };

    // The description for ASampleRate rounded to whole hertz, made once per
    // rate and shared (thread-safe).
    static IRef<iBMH> BMH(double ASampleRate);
    // The description whose rate matches a one-sided frequency axis.
    static IRef<iBMH> BMHByFrequencies(const IRef<IkyxVectorOfDouble>& AFrequencies);
    static tComplex::tVector _FFT(const tDouble::tVector& ASignal, const tCardinal::tVector& AIndices,
                                  uint32_t APeriodLength);
  };

  // Fills ACount doubles from AFirst on.
  using tValuesGetFunc = std::function<void(double& AFirst, int32_t ACount)>;

  // -- Records from data. A double vector is copied, so later changes to
  // AVector do not reach the record, and every call makes a distinct constant.
  static tDouble::tVector v(const std::string& AName, const IRef<IkyxVectorOfDouble>& AVector);
  static tDouble::tVector v(const std::string& AName, std::span<const double> AValues);
  static tDouble::tVector v(const std::string& AName, std::initializer_list<double> AValues) {
    return v(AName, std::span<const double>(AValues.begin(), AValues.size()));
  }
  // AValuesGetFunc (which must be given, assertion) fills a new vector of
  // ACount (>= 0) elements.
  static tDouble::tVector v(const std::string& AName, const tValuesGetFunc& AValuesGetFunc, int32_t ACount);
  static tCardinal::tVector v(const std::string& AName, std::span<const uint32_t> AValues);
  // Cardinal and complex vectors are assigned as they are, without a copy.
  static tCardinal::tVector v(const std::string& AName, const IRef<IkyxVectorOfCardinal>& AVector);
  static tComplex::tVector v(const std::string& AName, std::span<const TkyxComplexRecord> AValues);
  static tComplex::tVector v(const std::string& AName, const IRef<IkyxVectorOfComplex>& AVector);
  static tDouble::tVector v(const IRef<IkyxExpression_VectorOfDouble>& AVector) { return tDouble::tVector(AVector); }
  static tComplex::tVector v(const IRef<IkyxExpression_VectorOfComplex>& AVector) {
    return tComplex::tVector(AVector);
  }

  // -- Functions: both arguments set and of equal dimension (assertions);
  // read linearly.
  static tDouble::tFunc f(const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AY);
  static tComplex::tFunc f(const IRef<IkyxExpression_VectorOfDouble>& AX,
                           const IRef<IkyxExpression_VectorOfComplex>& AZ);

  // -- ACount copies of one value, named "<AName>{<value>}" ("%g").
  static tDouble::tVector rep(const std::string& AName, double AValue, int32_t ACount);
  static tComplex::tVector rep(const std::string& AName, const TkyxComplexRecord& AValue, int32_t ACount);

  // -- Window functions and sums (operators of kyxMathUtils).
  // All samples of a window-function generator.
  static tDouble::tVector v(const IRef<IkyxWindowFunctionGenerator>& AGenerator);
  // The element-wise sum of two or more double vectors.
  static tDouble::tVector sum(std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors);

  // -- Spectra (operators of kyxMathUtils_Complex).
  // The half spectrum (N/2+1 bins, FFT_r) of ASignal zero-padded to a power
  // of two.
  static tComplex::tVector FFT(const IRef<IkyxExpression_VectorOfDouble>& ASignal);
  // The real inverse FFT of a full or half spectrum, no shift, natural length.
  static tDouble::tVector iFFT(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum);
  // The frequency of every bin of the one-sided spectrum of an FFT of
  // AFFTSize points (or of AFFTSize bins when that is 2^k + 1): 0, df, …,
  // the Nyquist frequency.
  static tDouble::tVector FFTFrequencies(double ASampleRate__Hz, uint32_t AFFTSize);
  // The sum of two or more complex vectors.
  static tComplex::tVector sum(std::span<const IRef<IkyxExpression_VectorOfComplex>> AVectors);

  // -- Questions. Not nil and not empty / nil or empty.
  static bool IsAssigned(const IRef<IkyxMapOfCardinal>& AMap);
  static bool IsAssigned(const IRef<IkyxExpression_VectorOfCardinal>& AVector);
  static bool IsAssigned(const tComplex::tVector& AVector);
  static bool IsAssigned(const IRef<IkyxVectorOfDouble>& AVector);
  static bool IsEmpty(const tDouble::tVector& AVector);
  static bool IsEmpty(const tComplex::tVector& AVector);
  static bool IsEmpty(const tComplex::tPhase& AVector);
  static bool IsEmpty(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static bool IsEmpty(const IRef<IkyxVectorOfDouble>& AVector);

  // 0 for nil, else the object's MemSizeGet.
  static int64_t MemSizeOf(const IRef<IkyxVectorOfDouble>& AVector);
  static int64_t MemSizeOf(const IRef<IkyxVectorOfComplex>& AVector);
  static int64_t MemSizeOf(const IRef<IkyxVectorOfCardinal>& AVector);
  static int64_t MemSizeOf(const IRef<IkyxMapOfCardinal>& AMap);

  // The Euclidean norm; 0 for nil or empty.
  static double norm(const IRef<IkyxVectorOfDouble>& AVector);
  static double norm(const IRef<IkyxExpression_VectorOfDouble>& AVector);

  // Element 0 of the value's memory, through its writable-buffer view (a value
  // without one raises EIntfCastError). Valid while the value lives; for a
  // record, while its expression lives. Unassigned double and cardinal
  // records give the shared empty value's; a complex record must be set
  // (assertion).
  static PFixedArrayOfDouble PData(const IRef<IkyxVectorOfDouble>& AVector);
  static PFixedArrayOfkyxComplexRecord PData(const IRef<IkyxVectorOfComplex>& AVector);
  static PFixedArrayOfCardinal PData(const IRef<IkyxVectorOfCardinal>& AVector);
  static PFixedArrayOfkyxMapOfCardinalRecord PData(const IRef<IkyxMapOfCardinal>& AMap);
  static PFixedArrayOfDouble PData(const tDouble::tVector& AVector);
  static PFixedArrayOfCardinal PData(const tCardinal::tVector& AVector);
  static PFixedArrayOfkyxMapOfCardinalRecord PData(const tCardinal::tMap& AMap);
  static PFixedArrayOfkyxComplexRecord PData(const tComplex::tVector& AVector);

  // AVector[AIndex] with its index; AIndex inside the array (assertion).
  static TkyxVectorOfDoubleElementRecord VectorElement(std::span<const double> AVector, uint64_t AIndex);

  static TkyxMath_Line2D Line(double AX1, double AY1, double AX2, double AY2);
};

}  // namespace kyx
