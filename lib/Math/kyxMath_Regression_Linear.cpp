/*
 * Fits a least-squares line to a ring of the last W samples and yields intercept, slope and fit
 * quality after every step. Create fixes the constants and array sizes that depend on W, then
 * hands over to Reset, which clears the state and replays any initial data through ProcessSample.
 * ProcessFrame runs the same step over a buffer and flushes the bound outputs after each sample.
 * The numbered variants share the ring, but ProcessSample_v0 relies on sums carried from step to
 * step, while the others rebuild theirs.
 */
#include "lib/Math/kyxMath_Regression_Linear.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

namespace {

// The smallest positive normal double: a total sum of squares below it in
// magnitude counts as a flat window.
constexpr double CMinNormal = 2.2250738585072014e-308;

}  // namespace

TkyxLinearRegression_LinSpace_RunningWindow_Calculator TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(
    int32_t AWeightingWindow_samples, const double* APInitialData, int32_t AInitialDataCount) {
  // The slope weights divide by W - 1, and a line through one point has no
  // slope: a window of one sample is refused rather than filled with NaNs.
  KYX_ASSERT(AWeightingWindow_samples > 1);
  KYX_ASSERT(AInitialDataCount < AWeightingWindow_samples);

  TkyxLinearRegression_LinSpace_RunningWindow_Calculator r;
  const int32_t w = AWeightingWindow_samples;
  const double wd = w;
  r.FWeightingWindow_samples = w;
  r.LWeightingWindowSampleLast = w - 1;
  // Closed forms for the abscissas 0 to W - 1: their mean is (W - 1) / 2 and their mean square (W
  // - 1)(2W - 1) / 6. W = 4 gives 1.5 and 3.5, hence FSumXdoubled 12, FSumXX 14 and LDenumerator
  // (3.5 - 2.25) * 4 = 5.
  r.LMeanX = (wd - 1.0) / 2.0;
  r.LMeanXX = wd * wd / 3.0 - wd / 2.0 + 1.0 / 6.0;
  r.FSumXdoubled = wd * (wd - 1.0);
  r.FSumXX = wd * r.LMeanXX;
  r.LDenumerator = (r.LMeanXX - r.LMeanX * r.LMeanX) * wd;
  r.LWindowIndicesNext.resize(static_cast<size_t>(w));
  for (int32_t i = 0; i < w; ++i) r.LWindowIndicesNext[static_cast<size_t>(i)] = i + 1;
  r.LWindowIndicesNext[static_cast<size_t>(w - 1)] = 0;
  r.LY_m_2.resize(static_cast<size_t>(w));
  r.FCoeff_Y0.resize(static_cast<size_t>(w));
  r.FCoeff_K.resize(static_cast<size_t>(w));
  // Must come last: Reset writes the weights by index and steps through the ring, so the arrays
  // need their W elements first.
  r.Reset(APInitialData, AInitialDataCount);
  return r;
}

void TkyxLinearRegression_LinSpace_RunningWindow_Calculator::CoefficientsCalculate() {
  const int32_t w = FWeightingWindow_samples;
  for (int32_t i = 0; i < w; ++i) {
    // Closed-form weights scaled by W; the steps divide the finished sums by W. For W = 3 the
    // intercept weights are 2.5, 1, -0.5 and the slope weights -1.5, 0, 1.5, so the slope becomes
    // (y2 - y0) / 2.
    const double t = 6.0 * (i + 1.0) / (w + 1.0);
    FCoeff_Y0[static_cast<size_t>(i)] = 4.0 - t;
    FCoeff_K[static_cast<size_t>(i)] = 2.0 * (t - 3.0) / (w - 1.0);
  }
}

void TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Reset(const double* APInitialData,
                                                                   int32_t AInitialDataCount) {
  KYX_ASSERT(AInitialDataCount >= 0);
  KYX_ASSERT((APInitialData == nullptr) == (AInitialDataCount == 0));
  // A default-constructed record has no window to fit.
  KYX_ASSERT(FWeightingWindow_samples > 1);

  Out_Y0.Reset();
  Out_K.Reset();
  Out_RSquared.Reset();
  std::fill(LY_m_2.begin(), LY_m_2.end(), TkyxLinearRegression_LinSpace_RunningWindow_Y_m_Entry());
  CoefficientsCalculate();
  FSumYY = TkyxSum_Compensated();
  FSumY_K = TkyxSum_Compensated();
  FSumXY = TkyxSum_Compensated();
  LY_m_2Index = 0;

  if (AInitialDataCount == 0) return;
  const int32_t w = FWeightingWindow_samples;
  const int32_t first = std::max(0, AInitialDataCount - w);
  // For W = 5 and samples a, b, k runs 2, 1: the steps take a, a, a, b, and the fifth position
  // keeps its zero. With W - 1 or more samples this loop does not run.
  for (int32_t k = w - AInitialDataCount - 1; k > 0; --k) ProcessSample(APInitialData[first]);
  for (int32_t j = first; j < AInitialDataCount; ++j) ProcessSample(APInitialData[j]);
}

double TkyxLinearRegression_LinSpace_RunningWindow_Calculator::RSquaredOf(double ASS_tot, double ASS_res, double AK) {
  if (std::fabs(ASS_tot) >= CMinNormal) return (ASS_tot - ASS_res) / ASS_tot;
  // A flat window is a perfect fit of a level line; rounding may leave a
  // tiny slope on equal samples, which then counts as no fit.
  return std::fabs(AK) >= CMinNormal ? 0.0 : 1.0;
}

void TkyxLinearRegression_LinSpace_RunningWindow_Calculator::ProcessSample(double AY) {
  const int32_t w = FWeightingWindow_samples;
  const int32_t* next = LWindowIndicesNext.data();
  TkyxLinearRegression_LinSpace_RunningWindow_Y_m_Entry* ring = LY_m_2.data();
  const double* cY0 = FCoeff_Y0.data();
  const double* cK = FCoeff_K.data();

  // Overwrites the oldest entry, then advances, so that the index names the new oldest sample.
  // Summing before the advance would pair the newest sample with abscissa 0.
  ring[LY_m_2Index].Update(AY, w);
  LY_m_2Index = next[LY_m_2Index];

  FSum_Y0 = TkyxSum_Compensated();
  FSum_K = TkyxSum_Compensated();
  FSS__tot = TkyxSum_Compensated();
  TkyxSum_Compensated sy;
  int32_t p = LY_m_2Index;
  for (int32_t i = 0; i < w; ++i) {
    const TkyxLinearRegression_LinSpace_RunningWindow_Y_m_Entry& e = ring[p];
    FSum_Y0 = FSum_Y0 + e.V * cY0[i];
    FSum_K = FSum_K + e.V * cK[i];
    FSS__tot = FSS__tot + e.V_sqr;
    sy = sy + e.V;
    p = next[p];
  }
  Out_Y0.Value = FSum_Y0.Value / w;
  Out_K.Value = FSum_K.Value / w;

  // The total is sum(y²) - (sum y)² / W. The sum of y is held as Value + Residual, so its square
  // also has the cross term 2 * Value * Residual, added on its own; the far smaller Residual² is
  // left out.
  FSS__tot = FSS__tot + (-(sy.Value * sy.Value) / w);
  FSS__tot = FSS__tot + (-2.0 * sy.Value * sy.Residual / w);

  if (std::fabs(FSS__tot.Value) >= CMinNormal) {
    FSS__res = TkyxSum_Compensated();
    p = LY_m_2Index;
    for (int32_t i = 0; i < w; ++i) {
      // W times the deviation from the fitted line, built up with
      // compensation so that a near-perfect fit keeps its tiny residuals.
      TkyxSum_Compensated e = ring[p].W;
      // Both fit sums are still undivided and so on the same W-fold scale as the entry. Their
      // small residual parts go in before the large values cancel most of it.
      e = e + (-FSum_Y0.Residual);
      e = e + (-(i * FSum_K.Residual));
      e = e + (-FSum_Y0.Value);
      e = e + (-(i * FSum_K.Value));
      FSS__res = FSS__res + e.Value * e.Value;
      p = next[p];
    }
    // Squaring turned the factor W into W². Two divisions keep the arithmetic in double; w * w in
    // int32_t would overflow from W = 46341.
    FSS__res.Value = FSS__res.Value / w / w;
    Out_RSquared.Value = (FSS__tot.Value - FSS__res.Value) / FSS__tot.Value;
  } else {
    // The slope keeps its computed value here, whereas ProcessSample_v1 sets it to 0.
    Out_RSquared.Value = std::fabs(Out_K.Value) >= CMinNormal ? 0.0 : 1.0;
  }
}

void TkyxLinearRegression_LinSpace_RunningWindow_Calculator::ProcessSample_v2(double AY) { ProcessSample(AY); }

void TkyxLinearRegression_LinSpace_RunningWindow_Calculator::ProcessSample_v1(double AY) {
  const int32_t w = FWeightingWindow_samples;
  const int32_t* next = LWindowIndicesNext.data();
  TkyxLinearRegression_LinSpace_RunningWindow_Y_m_Entry* ring = LY_m_2.data();
  const double* cY0 = FCoeff_Y0.data();
  const double* cK = FCoeff_K.data();

  // Only V is stored. V_sqr and W keep their older values, which ProcessSample reads, so a window
  // filled here has to stay with this variant until Reset.
  ring[LY_m_2Index].V = AY;
  LY_m_2Index = next[LY_m_2Index];

  FSum_Y0 = TkyxSum_Compensated();
  FSum_K = TkyxSum_Compensated();
  FSS__tot = TkyxSum_Compensated();
  TkyxSum_Compensated sy;
  int32_t p = LY_m_2Index;
  for (int32_t i = 0; i < w; ++i) {
    const double y = ring[p].V;
    FSum_Y0 = FSum_Y0 + y * cY0[i];
    FSum_K = FSum_K + y * cK[i];
    FSS__tot = FSS__tot + y * y;
    sy = sy + y;
    p = next[p];
  }
  Out_Y0.Value = FSum_Y0.Value / w;
  Out_K.Value = FSum_K.Value / w;

  FSS__tot = FSS__tot + (-(sy.Value * sy.Value) / w);
  FSS__tot = FSS__tot + (-2.0 * sy.Value * sy.Residual / w);

  if (std::fabs(FSS__tot.Value) >= CMinNormal) {
    FSS__res = TkyxSum_Compensated();
    p = LY_m_2Index;
    for (int32_t i = 0; i < w; ++i) {
      TkyxSum_Compensated e = ring[p].V * w;
      e = e + (-FSum_Y0.Residual);
      e = e + (-(i * FSum_K.Residual));
      e = e + (-FSum_Y0.Value);
      e = e + (-(i * FSum_K.Value));
      FSS__res = FSS__res + e.Value * e.Value;
      p = next[p];
    }
    FSS__res.Value = FSS__res.Value / w / w;
    Out_RSquared.Value = (FSS__tot.Value - FSS__res.Value) / FSS__tot.Value;
  } else {
    Out_K.Value = 0.0;
    Out_RSquared.Value = 1.0;
  }
}

void TkyxLinearRegression_LinSpace_RunningWindow_Calculator::ProcessSample_v0(double AY) {
  const double wd = FWeightingWindow_samples;
  TkyxLinearRegression_LinSpace_RunningWindow_Y_m_Entry& oldest = LY_m_2[static_cast<size_t>(LY_m_2Index)];

  // The order matters: FSumXY may lose only the sum of the samples that stay, so the oldest leaves
  // FSumY_K first and AY joins it last. Window 1, 2, 4 has sums 7 and 10; AY = 5 makes them 6,
  // then 10 - 6 = 4, 4 + 2 * 5 = 14, and 11, which fits 2, 4, 5.
  FSumY_K = FSumY_K + (-oldest.V);
  // Every remaining sample moves one abscissa down; the new one enters last.
  FSumXY = FSumXY + (-FSumY_K.Value);
  FSumXY = FSumXY + LWeightingWindowSampleLast * AY;
  FSumY_K = FSumY_K + AY;

  const double sy = FSumY_K.Value;
  const double sxy = FSumXY.Value;
  const double y0 = (LMeanXX * sy - LMeanX * sxy) / LDenumerator;
  const double k = (sxy - LMeanX * sy) / LDenumerator;
  Out_Y0.Value = y0;
  Out_K.Value = k;

  // The old square has to leave the sum before the entry is overwritten, as oldest refers to the
  // ring entry itself.
  FSumYY = FSumYY + (-oldest.V_sqr);
  FSumYY = FSumYY + AY * AY;
  oldest.V = AY;
  oldest.V_sqr = AY * AY;
  LY_m_2Index = LWindowIndicesNext[static_cast<size_t>(LY_m_2Index)];

  const double syy = FSumYY.Value;
  // Expands sum((y - y0 - k * x)²) into the running sums, which avoids a pass over the ring.
  // FSumXdoubled already holds the 2 of the cross term.
  LSS__res = syy;
  LSS__res = LSS__res + (-2.0 * (y0 * sy + k * sxy));
  LSS__res = LSS__res + wd * y0 * y0;
  LSS__res = LSS__res + y0 * k * FSumXdoubled;
  LSS__res = LSS__res + k * k * FSumXX;
  LSS__tot = syy;
  LSS__tot = LSS__tot + (-(sy * sy) / wd);
  Out_RSquared.Value = RSquaredOf(LSS__tot.Value, LSS__res.Value, k);
}

void TkyxLinearRegression_LinSpace_RunningWindow_Calculator::ProcessFrame(const double* AY, int32_t ACount) {
  KYX_ASSERT(ACount >= 1);
  // Bindings are looked up once per call, so the sample loop visits only outputs that have a
  // frame.
  TkyxRunningWindow_Calculator_Output* outputs[3];
  int32_t outputCount = 0;
  if (Out_Y0.IsFrameBound()) outputs[outputCount++] = &Out_Y0;
  if (Out_K.IsFrameBound()) outputs[outputCount++] = &Out_K;
  if (Out_RSquared.IsFrameBound()) outputs[outputCount++] = &Out_RSquared;
  KYX_ASSERT(outputCount > 0);
  for (int32_t j = 0; j < ACount; ++j) {
    ProcessSample(AY[j]);
    for (int32_t o = 0; o < outputCount; ++o) outputs[o]->Flush(j);
  }
}

}  // namespace kyx
