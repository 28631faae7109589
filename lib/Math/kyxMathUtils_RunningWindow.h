#pragma once
// Running-window statistics of the operator library: trackers that follow a
// stream sample by sample (peak of the absolute value, mean, RMS), and the
// operators that run them, or the running linear regression, over a whole
// vector (running RMS, slope and coefficient of determination, curvature
// ratio).
//
// The trackers are plain value records: created for a window in samples with
// optional initial data, restarted by Reset, fed by ProcessSample or by
// frames. Each result goes to a TkyxRunningWindow_Calculator_Output whose
// frame the caller binds after every Create or Reset (both unbind it):
//
//   auto dc = TkyxMean_RunningWindow_Calculator::Create(480, nullptr, 0);
//   dc.Mean.BindFrame(out);
//   dc.ProcessFrame(block, count);        // out[i]: mean of the 480 samples ending at i
//
// Before a window has been filled the positions not yet written count as
// zeros for the mean and the RMS (the output ramps up), and take no part for
// the peak. Processing allocates nothing. A tracker belongs to one thread at a
// time. Every tracker can be copied and moved.
//
// Operators follow the conventions of kyxMathUtils.h. Flags that change a
// result appear in the operator text: "(circular)" treats the vector as
// periodic, so the first outputs see the end of the vector instead of zeros;
// "(-DC)" removes the running mean.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMath_Regression_Linear.h"

namespace kyx {

// --- Peak tracker ------------------------------------------------------------------------------

// The largest absolute value among the last W samples, or since the reset
// for W = -1. W >= 2 keeps the candidates for the maximum in a ring of W
// slots: the absolute values that no later, at least as large value has
// overtaken, oldest (and largest) first. A sample drops the smaller
// candidates from the newest end and the one that left the window from the
// oldest end, so each step costs a constant amount on average and the ring
// is never resized. W = 1 passes |x| through.
//
// A NaN sample takes no part in a finite window of 2 or more: the output is
// the largest of the window's other values, or NaN while the window holds
// nothing but NaNs (numpy.nanmax of the window).
struct TkyxMaxAbs_RunningWindow_Calculator_R8 {
  struct TCandidate {
    double Value;
    // The window position (0 .. W - 1) the sample was written at.
    intptr_t Position;
  };
  std::vector<TCandidate> FCandidates;
  intptr_t FCandidates_First = 0;
  intptr_t FCandidates_Count = 0;
  // The window position that the next sample overwrites.
  intptr_t FIndex_HistoryHead = 0;
  intptr_t FWeightingWindow__samples = 0;
  TkyxRunningWindow_Calculator_Output MaxAbs;

  // W above 0 or -1 (assertion).
  static TkyxMaxAbs_RunningWindow_Calculator_R8 Create(int32_t AWeightingWindow__samples, const double* APInitialData,
                                                       int32_t AInitialDataCount);
  // Empties the window and the output, then feeds the initial data without
  // writing a frame (ignored for W = 1). Pointer null exactly when the count
  // is 0, and no more samples than a finite window (assertions).
  void Reset(const double* APInitialData, int32_t AInitialDataCount);
  // One step of a window of 2 or more (assertion: not for W = 1 or -1).
  void ProcessSample(double AY);
  void ProcessSample_vAVL(double AY);
  // One step of the infinite window (assertion: W = -1).
  void ProcessSample_Infinite(double AY);
  // One step per sample, each result flushed at the sample's index: to the
  // double frame (ProcessFrame), or rounded to the single frame
  // (ProcessFrame1, ProcessFrame2). ACount > 0 (assertion).
  void ProcessFrame(const double* AY, int32_t ACount);
  void ProcessFrame1(const double* AY, int32_t ACount);
  void ProcessFrame2(const float* AY, int32_t ACount);
  // The record plus one candidate slot per window position.
  int64_t MemSize() const;

private:
  void StepOf(double AY);
};

// --- Mean tracker ------------------------------------------------------------------------------

// The mean of the last W samples (W >= 2), from a compensated running sum
// over a ring of the samples; slots not yet written count as zeros. W = -1 is
// the window without end: the mean of every sample since the reset, initial
// data included (0 until the first sample).
struct TkyxMean_RunningWindow_Calculator {
  TkyxSum_Compensated FSum;
  std::vector<double> FSampleHistory;
  // Finite window: the ring position the next sample overwrites. Infinite
  // window: the number of samples since the reset.
  intptr_t FSampleHistoryIndex = 0;
  double FWeightingFactor = 0.0;
  intptr_t FWeightingWindow__samples = 0;
  TkyxRunningWindow_Calculator_Output Mean;

  // W above 1 or -1 (assertion).
  static TkyxMean_RunningWindow_Calculator Create(int32_t AWeightingWindow__samples, const double* APInitialData,
                                                  int32_t AInitialDataCount);
  // Clears the sum, the ring and the output, then stores the initial data as
  // the oldest samples; the output stays 0 until the next sample. Pointer null
  // exactly when the count is 0, and fewer samples than a finite window
  // (assertions).
  void Reset(const double* APInitialData, int32_t AInitialDataCount);
  void ProcessSample(double AY);
  // As the peak tracker's frame calls. ACount > 0 (assertion).
  void ProcessFrame(const double* AY, int32_t ACount);
  void ProcessFrame1(const double* AY, int32_t ACount);
  void ProcessFrame2(const float* AY, int32_t ACount);
  // The record plus one double per window position.
  int64_t MemSize() const;
};

// --- RMS tracker -------------------------------------------------------------------------------

// sqrt(sum of the squares of the last w samples / w), w >= 2; the missing
// samples before the window fills count as zeros. A sum that rounding made
// negative gives 0.
struct TkyxRMS_RunningWindow_Calculator {
  double FSQR = 0.0;
  TkyxSum_Compensated FSQRSum;
  std::vector<double> FSQRHistory;
  int64_t FSQRHistoryIndex = 0;
  // sqrt(1 / w).
  double FWeightingFactor = 0.0;
  int64_t FWeightingWindow__samples = 0;
  TkyxRunningWindow_Calculator_Output RMS;

  // w above 1 (assertion).
  static TkyxRMS_RunningWindow_Calculator Create(int32_t AWeightingWindow__samples, const double* APInitialData,
                                                 int32_t AInitialDataCount);
  // As the mean tracker's Reset.
  void Reset(const double* APInitialData, int32_t AInitialDataCount);
  void ProcessSample(double AY);
  void ProcessFrame(const double* AY, int32_t ACount);
  void ProcessFrame1(const double* AY, int32_t ACount);
  void ProcessFrame2(const float* AY, int32_t ACount);
  // The record plus 8 bytes per history entry.
  int64_t MemSize() const;
};

// --- Running RMS operator ---------------------------------------------------------------------------

// "RMS(w:%d%s%s}" (sic: it opens with "(" and closes with "}"), the flags
// "(circular)" and "(-DC)" in that order: the running RMS of each sample's
// window, optionally periodic, optionally of the signal less its running mean
// (the window's population standard deviation).
class TkyxExpression_RMS_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AVector given and w > 1 (assertions).
  TkyxExpression_RMS_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                    int32_t AWeightingWindow_samples, bool ACircular, bool ARemoveDC);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      int32_t AWeightingWindow_samples, bool ACircular,
                                                      bool ARemoveDC);

  // AResult[i]: RMS of AVector[i-w+1 .. i], earlier samples as zeros; w may
  // exceed ACount. ACount > 0 (assertion).
  static void Calculate_Buffer(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                               int32_t ACount);
  static void Calculate_Buffer_v2(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                                  int32_t ACount);
  // The window of sample i taken cyclically; w < ACount (assertion).
  static void Calculate_Buffer_Circular(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                                        int32_t ACount);
  static void Calculate_Buffer_Circular_v2(const double* AVector, int32_t AWeightingWindow_samples,
                                           double* AResult, int32_t ACount);
  // The same values with a local ring of successor indices.
  static void Calculate_Buffer_v1(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                                  int32_t ACount);
  static void Calculate_Buffer_Circular_v1(const double* AVector, int32_t AWeightingWindow_samples,
                                           double* AResult, int32_t ACount);
  // With the running mean removed: sqrt(rms² - mean²), 0 where that is not
  // positive.
  static void Calculate_Buffer_RemoveDC_v2(const double* AVector, int32_t AWeightingWindow_samples,
                                           double* AResult, int32_t ACount);
  static void Calculate_Buffer_RemoveDC_Circular_v2(const double* AVector, int32_t AWeightingWindow_samples,
                                                    double* AResult, int32_t ACount);
  // The loop of the two above: both calculators advanced by ACount samples.
  static void Calculate_Buffer_RemoveDC(const double* AVector, TkyxRMS_RunningWindow_Calculator& ARMSCalc,
                                        TkyxMean_RunningWindow_Calculator& ADCCalc, double* AResult, int32_t ACount);
  // AResult[i] = sqrt(ARMS[i]² - ADC[i]²) when positive, else 0.
  static void Calculate_RemoveDC(const double* ARMS, const double* ADC, double* AResult, int32_t ACount);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  bool FCircular;
  bool FRemoveDC;
  IRef<IkyxExpression_VectorOfDouble> FVector;
  int32_t FWeightingWindow_samples;
};

// --- Slope and coefficient of determination ----------------------------------------------------------

// "SlopeRsquared(w:%d%s}" (sic), "(circular)" when periodic: per sample the
// coefficient of determination of the least-squares line through the w
// samples ending there. Its kernels also give the slope (per sample) and the
// intercept (at the oldest sample of the window).
class TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble final
    : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AVector given and w > 1 (assertions).
  TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                                 int32_t AWeightingWindow_samples, bool ACircular);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      int32_t AWeightingWindow_samples, bool ACircular);

  // Every kernel: ACount > 0 (assertion); all buffers of ACount doubles.
  // Without "Circular" the positions before the vector count as zeros.
  static void Calculate_Buffer(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                               int32_t ACount);
  static void Calculate_Buffer_WithSlope(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                                         double* ASlope, int32_t ACount);
  static void Calculate_Buffer_All(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                                   double* ASlope, double* AY0, int32_t ACount);
  static void Calculate_Buffer_Circular(const double* AVector, int32_t AWeightingWindow_samples, double* AResult,
                                        int32_t ACount);
  static void Calculate_Buffer_Circular_WithSlope(const double* AVector, int32_t AWeightingWindow_samples,
                                                  double* AResult, double* ASlope, int32_t ACount);
  static void Calculate_Buffer_Circular_All(const double* AVector, int32_t AWeightingWindow_samples,
                                            double* AResult, double* ASlope, double* AY0, int32_t ACount);

  // A calculator primed with the w - 1 samples that precede element 0 when
  // the vector repeats (also for w above ACount), no frame bound. ACount > 0
  // (assertion); w = 1 fails the calculator's own assertion.
  static TkyxLinearRegression_LinSpace_RunningWindow_Calculator CalculatorCreate_Circular(
      const double* AVector, int32_t AWeightingWindow_samples, int32_t ACount);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  bool FCircular;
  IRef<IkyxExpression_VectorOfDouble> FVector;
  int32_t FWeightingWindow_samples;
};

// --- Curvature ratio ----------------------------------------------------------------------------------

// "CurvatureRatio{%d;%s}" with the order and "(circular)" or nothing: at each
// sample the signed bend between the line fitted to the order + 2 samples
// arriving there and the line fitted to the order + 2 samples leaving it; 0
// on a straight stretch, positive where the slope grows, towards ±2 for a
// reversal.
class TkyxExpression_CurvatureRatio_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AVector given, its dimension n above 2, AOrder at most (n - 3) div 2
  // (assertions).
  TkyxExpression_CurvatureRatio_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector, bool ACircular,
                                               uint32_t AOrder);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      bool ACircular, uint32_t AOrder);

  // AOrder below 2^31 (assertion), ACount at least AOrder + 1 (ERangeError).
  // Not circular, the samples before the vector repeat its first element and
  // the last samples take their leaving line from the first windows.
  static void Calculate_Buffer(const double* AVector, double* AResult, int32_t ACount, uint32_t AOrder);
  static void Calculate_Buffer_Circular(const double* AVector, double* AResult, int32_t ACount, uint32_t AOrder);

  // The bend factor of an arriving slope AK1 and a leaving slope AK2 (per
  // sample): exactly 0 for equal slopes.
  static double FactorCalculate(double AK1, double AK2);
  // AResult may be AK1, or overlap AK2 at higher addresses.
  static void FactorCalculate_Buffer(const double* AK1, const double* AK2, double* AResult, int32_t ACount);
  // The factor times sqrt(ARSquared1·ARSquared2); 0 unless that product is positive.
  static double FactorCalculate2(double AK1, double AK2, double ARSquared1, double ARSquared2);
  static void FactorCalculate2_Buffer(const double* AK1, const double* AK2, const double* ARSquared1,
                                      const double* ARSquared2, double* AResult, int32_t ACount);
  // The three-point curvature of a periodic curve sampled AdX apart:
  // (p + q - 2c) / sqrt((dx² + (p-c)²)(dx² + (q-c)²)). A zero denominator
  // raises EZeroDivide or EInvalidOp.
  static void Calculate_Buffer_Circular_bkp(const double* AVector, double* AResult, int32_t ACount, double AdX);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  bool FCircular;
  uint32_t FOrder;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

}  // namespace kyx
