#pragma once
// Sample-rate conversion of double vectors: the polyphase FIR engine
// `Resampler`, the lazy operators that resample a whole vector (polyphase with
// a windowed-sinc low-pass, or linear interpolation for any ratio of rates),
// the filter designs they use, and two helpers of the analysis code (a time
// axis and a monotonicity test).
//
//   // 10 s at 44.1 kHz to 48 kHz, the filter delay trimmed away:
//   IRef<IkyxExpression_VectorOfDouble> y = ResampleExpressionCreate(x, 44100, 48000);
//   y->ValueDimentionGet();                      // ceil(n·48000/44100)
//
//   // A long signal block by block (the same outputs as in one piece):
//   Resampler r(160, 147, h.data(), int32_t(h.size()));
//   int32_t produced = r.apply(block, count, out, r.neededOutCount(count));
//
// Resampling to the rate a signal already has gives the signal itself, and
// rate pairs whose reduced factors are too large for a polyphase filter are
// resampled by the same filter evaluated at each output's time.
// Misuse fails assertions (module Math/kyxMathUtils) while an expression is
// created; counts that overflow 32 bits raise EIntOverflow.

#include <cstdint>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"
#include "platform/rtl/Object.h"

namespace kyx {

struct TkyxIIRFilterCoefficients;

// --- Polyphase engine --------------------------------------------------------------------

// Upsamples by L (zeros between the samples), filters with the FIR h and keeps
// every M-th sample, in one pass that multiplies only the non-zero inputs.
// Output m of a fresh engine is Σ_k h[k]·u[m·M − k], u being the zero-stuffed
// input, so the outputs start with the filter's response to the first sample.
// The engine keeps its phase and the last inputs between calls: blocks of any
// sizes give the outputs of their concatenation, bit for bit. One thread uses
// an engine at a time; it cannot be copied.
class Resampler : public TObject {
public:
  // L and M at least 1, coefCount at least 1 (assertions); the coefficients
  // are copied.
  Resampler(int32_t upRate, int32_t downRate, const double* coefs, int32_t coefCount);
  ~Resampler() override;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Filters inCount samples (inCount ≥ 0) into out_, which must have room for
  // neededOutCount(inCount) samples (outCount at least that: assertion), and
  // returns the number written. Allocates nothing.
  int32_t apply(const double* in_, int32_t inCount, double* out_, int32_t outCount);
  // How many samples the next apply of inCount samples will write.
  int32_t neededOutCount(int32_t inCount) const;
  // K: the filter length rounded up to a multiple of L, divided by L.
  int32_t coefsPerPhase() const { return _coefsPerPhase; }

private:
  // Phase i holds h[j·L + i] at i·K + (K − 1 − j): every L-th coefficient, in
  // reverse order, so that a phase's dot product walks the input forwards.
  std::vector<double> _transposedCoefsArray;
  // The last K − 1 inputs of earlier calls (zeros at the start), oldest first.
  std::vector<double> _stateArray;
  int32_t _upRate;
  int32_t _downRate;
  double* _transposedCoefs;
  double* _state;
  double* _stateEnd;
  int32_t _paddedCoefCount;
  int32_t _coefsPerPhase;
  // The phase of the next output, 0 ≤ _t < L.
  int32_t _t = 0;
  // The newest input of the next output, counted from the next block's start.
  int32_t _xOffset = 0;
};

// --- Operators ------------------------------------------------------------------------------

// "ResamplePolyphase{M->L}" or "ResamplePolyphase{M->L | trim}" over
// [signal, filter]: the signal through a Resampler with the filter's
// coefficients, flushed with K − 1 zeros. Trimming keeps the
// ceil(n·L/M) outputs that line up with the input: output k at the input's
// time k·M/L, the filter's delay (its centre) cut off, for any L and M.
class TkyxExpression_ResamplePolyphase_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_ResamplePolyphase_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                  const IRef<IkyxExpression_VectorOfDouble>& AFilter, int32_t ARateTo,
                                                  int32_t ARateFrom, bool ATrimResult);

  // With a given filter and the factors as given (not reduced); signal and
  // filter given, factors at least 1 (assertions).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AFilter,
                                                      int32_t ARateTo, int32_t ARateFrom, bool ATrimResult);
  // From rate AFrom to rate ATo (hertz, both positive: assertion) with the
  // filter designed for the reduced factors. Equal rates with trimming give
  // ASignal itself.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                      int32_t AFrom, int32_t ATo, bool ATrimResult);

  // Trimmed: known without computing. Otherwise the value is computed.
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  int32_t FRateFrom;
  int32_t FRateTo;
  bool FTrimResult;
  IRef<IkyxExpression_VectorOfDouble> FSignal;
  IRef<IkyxExpression_VectorOfDouble> FFilter;
  uint32_t FValueDimention = 0;
};

// "Resample{fs, fs_new}": the signal at the times i/fs_new, i = 0, 1, … up to
// the last sample's time, interpolated linearly between its neighbours.
class TkyxExpression_Resample_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_Resample_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ASignal, double ASampleRate,
                                         double ANewSampleRate);
  // Signal given (assertion); a signal without samples raises EIntOverflow;
  // rates positive and finite (assertion).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                      double ASampleRate, double ANewSampleRate);

  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

protected:
  void Calculate() override;

private:
  double FNewSampleRate;
  double FSampleRate;
  IRef<IkyxExpression_VectorOfDouble> FSignal;
  uint32_t FValueDimention;
};

// "ResampleSinc{from->to}": the signal at the times k/ATo, k = 0 …
// ceil(n·ATo/AFrom) − 1, for rate pairs whose reduced factors are too large
// for a polyphase filter. Each output is the continuous form of the
// polyphase path's filter (a Kaiser-windowed sinc, 64 zero crossings either
// side, cut off at the lower rate's Nyquist frequency) centred on its time
// and summed over the input samples, zeros outside the signal: the same pass
// band and stop band as the polyphase path, on the same time grid.
class TkyxExpression_ResampleSinc_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_ResampleSinc_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ASignal, int32_t AFrom,
                                             int32_t ATo);
  // Signal given, rates at least 1 (assertions).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                      int32_t AFrom, int32_t ATo);

  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

protected:
  void Calculate() override;

private:
  int32_t FFrom;
  int32_t FTo;
  IRef<IkyxExpression_VectorOfDouble> FSignal;
  uint32_t FValueDimention;
};

// "NormalizeBySum{Sum:%e}": the vector scaled so that its elements add up to
// ASum. A vector that sums to 0 raises EZeroDivide when computed.
class TkyxExpression_NormalizeBySum_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_NormalizeBySum_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AX, double ASum);
  // AX given (assertion).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX, double ASum);
  // s = Σ ABuffer (last element first); AResult[i] = (ABuffer[i]·ASum)/s, also
  // last first. AResult may be ABuffer.
  static void Calculate_Buffer(const double* ABuffer, double* AResult, int32_t ACount, double ASum);

  int32_t ValueDimentionGet() override { return FX->ValueDimentionGet(); }

protected:
  void Calculate() override;

private:
  double FSum;
  IRef<IkyxExpression_VectorOfDouble> FX;
};

// --- Unit routines -------------------------------------------------------------------------

// The signal from rate AFrom to rate ATo (hertz, positive: assertion). Equal
// rates: the signal itself. Reduced factors up to 2560: the trimmed polyphase
// operator. Larger ones (11025 and 384000 Hz, or rates that are not
// standard): TkyxExpression_ResampleSinc_VectorOfDouble, of the same quality.
// Output sample k is at the time k/ATo of the input's time axis either way.
IRef<IkyxExpression_VectorOfDouble> ResampleExpressionCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                             int32_t AFrom, int32_t ATo);

// The anti-alias and interpolation filter for factors L and M: N·max(L, M) + 1
// Kaiser-windowed sinc coefficients, cut-off 0.5/max(L, M) cycles per sample
// of the upsampled rate, summing to L. N even, 2 ≤ N ≤ 128 (assertion).
IRef<IkyxExpression_VectorOfDouble> ResamplePolyphaseFilterCreate(int32_t L, int32_t M, int32_t N);

// A windowed-sinc low-pass of ALength (odd) coefficients, cut-off
// ACutOff (cycles per sample, 0 < f ≤ 0.5), Kaiser window β = π·2.5007…
// (about 80 dB stop band), scaled to sum to AGain.
IRef<IkyxExpression_VectorOfDouble> LowPassFilterCreate(int32_t ALength, double ACutOff, double AGain);

// The second-order Butterworth low-pass at AFrequency (hertz) for
// ASampleRate, by the bilinear transform with pre-warping: A the three
// numerator, B the two denominator coefficients (after the leading 1).
void LowPassButterworth2Get(TkyxIIRFilterCoefficients& ACoefficients, double AFrequency, double ASampleRate);

// The times (k − AOffset)/ASampleRate of ALength samples, in seconds.
IRef<IkyxExpression_VectorOfDouble> TimeAxisCreate(double ASampleRate, int32_t ALength, int32_t AOffset);

// Whether the vector never goes down (AAscending) or never goes up; computes
// it when it has two elements or more. Equal neighbours and NaN keep the order.
bool IsSorted(const IRef<IkyxExpression_VectorOfDouble>& AVector, bool AAscending);
bool IsSortedAsc_Buffer(const double* AValues, int32_t ACount);
bool IsSortedDesc_Buffer(const double* AValues, int32_t ACount);

}  // namespace kyx
