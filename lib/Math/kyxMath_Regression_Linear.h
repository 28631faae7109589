#pragma once
// The least-squares straight line through the last W samples of a stream,
// refitted after every sample. The samples are equally spaced: within the
// window the oldest sample sits at abscissa 0 and the newest at W - 1, so the
// intercept is the line's value at the oldest sample and the slope is in
// value units per sample.
//
//   auto calc = TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(64, nullptr, 0);
//   calc.Out_K.BindFrame(slope);          // bind after every Create/Reset
//   calc.Out_RSquared.BindFrame(r2);
//   calc.ProcessFrame(samples, count);    // slope[i], r2[i] for the window ending at i
//
// Before W samples have been fed the window positions not yet written hold 0.
// Priming with initial data fills the window with copies of the first sample
// used, so that a primed stream starts without a step from zero.
//
// The window sums are recomputed from scratch at every step (two passes over
// the window), not slid: the result after any number of samples is exactly
// the result of a fresh fit over the same window, with no drift. The cost is
// O(W) per sample.
//
// A calculator owns its arrays; it may be moved and copied (a copy is an
// independent calculator in the same state, output frames included).

#include <cstdint>
#include <vector>

#include "lib/Math/kyxMath_Func.h"

namespace kyx {

// One window position: the sample, its square and the sample times W.
struct TkyxLinearRegression_LinSpace_RunningWindow_Y_m_Entry {
  double V_sqr = 0.0;
  double V = 0.0;
  double W = 0.0;

  void Update(double AY, int32_t AWeightingWindow_samples) {
    V_sqr = AY * AY;
    V = AY;
    W = AY * AWeightingWindow_samples;
  }
};

struct TkyxLinearRegression_LinSpace_RunningWindow_Calculator {
  int32_t FWeightingWindow_samples = 0;
  // Sliding sums of y², y and x·y; only ProcessSample_v0 keeps them.
  TkyxSum_Compensated FSumYY;
  TkyxSum_Compensated FSumY_K;
  TkyxSum_Compensated FSumXY;
  // W·(W - 1), twice the sum of the abscissas; W·LMeanXX, the sum of their squares.
  double FSumXdoubled = 0.0;
  double FSumXX = 0.0;
  int32_t LWeightingWindowSampleLast = 0;
  double LMeanX = 0.0;
  double LMeanXX = 0.0;
  // The sum of squared deviations of the abscissas from their mean.
  double LDenumerator = 0.0;
  // Ring successor of every position.
  std::vector<int32_t> LWindowIndicesNext;
  // The position the next sample overwrites: after a step, the oldest sample.
  int32_t LY_m_2Index = 0;
  std::vector<TkyxLinearRegression_LinSpace_RunningWindow_Y_m_Entry> LY_m_2;
  TkyxSum_Compensated LSS__res;
  TkyxSum_Compensated LSS__tot;
  // Intercept, slope per sample and coefficient of determination of the latest step.
  TkyxRunningWindow_Calculator_Output Out_Y0;
  TkyxRunningWindow_Calculator_Output Out_K;
  TkyxRunningWindow_Calculator_Output Out_RSquared;
  // Least-squares weights of each window position (times W).
  std::vector<double> FCoeff_Y0;
  std::vector<double> FCoeff_K;
  TkyxSum_Compensated FSum_Y0;
  TkyxSum_Compensated FSum_K;
  TkyxSum_Compensated FSS__res;
  TkyxSum_Compensated FSS__tot;

  // A calculator for a window of AWeightingWindow_samples (at least 2:
  // assertion) primed with fewer than that many samples (assertion).
  static TkyxLinearRegression_LinSpace_RunningWindow_Calculator Create(int32_t AWeightingWindow_samples,
                                                                       const double* APInitialData,
                                                                       int32_t AInitialDataCount);

  // Restarts the fit and unbinds the output frames. At most the last W
  // initial samples are used; a shorter prime is extended backwards with
  // copies of its first sample, leaving one zero as the oldest position.
  // AInitialDataCount >= 0 and APInitialData null exactly when it is 0
  // (assertions).
  void Reset(const double* APInitialData, int32_t AInitialDataCount);

  // One step per sample; after sample j each output whose double frame is
  // bound gets its value at index j. ACount >= 1 and at least one double
  // frame bound (assertions); single-precision frames are not written.
  void ProcessFrame(const double* AY, int32_t ACount);

  // One step; the results are left in the outputs' Value.
  void ProcessSample(double AY);
  // The same step as ProcessSample.
  void ProcessSample_v2(double AY);
  // The step reading only each entry's sample; a flat window gives slope 0
  // and a coefficient of determination of 1.
  void ProcessSample_v1(double AY);
  // Constant cost per sample from sliding sums. The sums start at the reset
  // and are not primed: mixing this variant with the others, or using it on
  // a primed calculator, gives the fit of whatever the sums hold.
  void ProcessSample_v0(double AY);

private:
  void CoefficientsCalculate();
  // The coefficient of determination from the two sums of squares, with the
  // flat-window rule of the main step.
  static double RSquaredOf(double ASS_tot, double ASS_res, double AK);
};

}  // namespace kyx
