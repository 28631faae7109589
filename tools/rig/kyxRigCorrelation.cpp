#include "tools/rig/kyxRigCorrelation.h"

#include <algorithm>
#include <cmath>

#include "lib/Math/kyxFFTUtils.h"

namespace kyx {

namespace {

constexpr uint32_t CkyxRig_DegreeMin = 10;
constexpr uint32_t CkyxRig_DegreeMax = 22;
// Enough for any delay a device shows (0.68 s at 48 kHz), while the
// transform's tables, which take time to build, stay small.
constexpr uint64_t CkyxRig_EstimateFramesMax = uint64_t(1) << 15;

}  // namespace

uint32_t kyxRig_MLSDegree(uint64_t AFrames) {
  uint32_t degree = CkyxRig_DegreeMin;
  while (degree < CkyxRig_DegreeMax && ((uint64_t(1) << degree) - 1) < AFrames) ++degree;
  return degree;
}

int32_t kyxRig_EstimateSize(uint64_t AFrames) {
  const uint64_t n = std::min(AFrames, CkyxRig_EstimateFramesMax);
  // Zero padding to 2n keeps the linear correlation free of wrap-around.
  int32_t size = 2;
  while (uint64_t(size) < 2 * n) size *= 2;
  return size;
}

TkyxRigEstimate kyxRig_Estimate(const std::vector<double>& ARendered, const std::vector<double>& ACaptured) {
  TkyxRigEstimate result;
  const size_t n = std::min({ARendered.size(), ACaptured.size(), size_t(CkyxRig_EstimateFramesMax)});
  if (n < 2) return result;
  const int32_t size = kyxRig_EstimateSize(n);
  const int32_t bins = size / 2 + 1;
  TkyxTransform_FFTr fft(size);
  std::vector<TkyxComplexRecord> x(static_cast<size_t>(bins));
  std::vector<TkyxComplexRecord> y(static_cast<size_t>(bins));
  fft.Process(int32_t(n), ARendered.data(), x.data(), bins);
  fft.Process(int32_t(n), ACaptured.data(), y.data(), bins);
  // Y·conj(X): r[d] = Σ y[m]·x[m − d], lag d at index d, −d at size − d.
  for (int32_t k = 0; k < bins; ++k) {
    const double re = y[k].Re * x[k].Re + y[k].Im * x[k].Im;
    const double im = y[k].Im * x[k].Re - y[k].Re * x[k].Im;
    y[k].Re = re;
    y[k].Im = im;
  }
  std::vector<double> r(static_cast<size_t>(size));
  fft.ProcessInverse(y.data(), r.data(), size, bins);
  double best = 0;
  int64_t bestLag = 0;
  for (int64_t lag = -int64_t(n) + 1; lag < int64_t(n); ++lag) {
    const double v = std::fabs(r[size_t(lag >= 0 ? lag : size + lag)]);
    if (v > best) {
      best = v;
      bestLag = lag;
    }
  }
  // The rendered samples the capture overlaps at that lag.
  const size_t overlap = n - size_t(bestLag >= 0 ? bestLag : -bestLag);
  const size_t first = bestLag >= 0 ? 0 : size_t(-bestLag);
  double energy = 0;
  for (size_t i = first; i < first + overlap; ++i) energy += ARendered[i] * ARendered[i];
  // Correlation noise of a sequence of ±1: about √n against a peak of n.
  // A peak below a tenth of the energy is no echo of the render.
  if (energy <= 0 || best < 0.1 * energy) return result;
  result.Delay = bestLag;
  result.Gain = best / energy;
  result.Found = true;
  return result;
}

}  // namespace kyx
