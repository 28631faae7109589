#pragma once
// The responses of the burst finder's reference data
// (tests/reference/make_bursts.py), made here to the same doubles: the
// task's square-wave burst delayed, with DC, splitmix64 noise and a
// second-order low pass in direct form I, and the running curves the
// analysis hands over. The finder's tests and the delay benchmark share them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathUtils_RunningWindow.h"
#include "tests/app/Sources/kyxMediaServerTask_RTA_Measurement_XCorrTestSignals.h"

namespace kyx::test {

// The reference's set-up at 48 kHz: a 20 ms burst at 1 kHz of volume 0.5,
// RMS and DC over the burst, the peak over 24 samples, 1020 ms acquired with
// 3 ms before the trigger point, and 1920 samples of history before it.
inline constexpr int32_t CBurstsRate = 48000;
inline constexpr int32_t CBurstsLength = 960;
inline constexpr int32_t CBurstsPeakWindow = 24;
inline constexpr int32_t CBurstsAcquisition = 48960;
inline constexpr int32_t CBurstsHistory = 1920;
inline constexpr int32_t CBurstsPretrigger = 144;
inline constexpr double CBurstsVolume = 0.5;

// One response: the burst starts D samples after the trigger point.
struct TBurstsSignalParams {
  int32_t D = 0;
  double DC = 0, SNR__dB = 0;
  uint64_t Seed = 0;
  int32_t Tail = 0;  // 1: the square wave goes on to the end
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The burst: V while 0.5 >= frac(i · 1000/48000), else -V (the square-wave
// generator at 1 kHz, duty cycle 0.5, low level -V).
inline std::vector<double> BurstsSquare(int32_t ACount) {
  std::vector<double> result(static_cast<size_t>(ACount));
  const double r = 1000.0 / CBurstsRate;
  for (int32_t i = 0; i < ACount; ++i) {
    const double position = static_cast<double>(i) * r;
    result[static_cast<size_t>(i)] = 0.5 >= position - std::floor(position) ? CBurstsVolume : -CBurstsVolume;
  }
  return result;
}

// The second-order Butterworth low pass at AFc Hz (bilinear transform with
// prewarping, a0 = 1) into AParams, as the reference script makes it.
inline void BurstsButterworth(double AFc, TBurstsSignalParams& AParams) {
  const double k = std::tan(3.141592653589793 * AFc / CBurstsRate);
  const double q = 1 / std::sqrt(2.0);
  const double norm = 1 / (1 + k / q + k * k);
  AParams.b0 = k * k * norm;
  AParams.b1 = 2 * AParams.b0;
  AParams.b2 = AParams.b0;
  AParams.a1 = 2 * (k * k - 1) * norm;
  AParams.a2 = (1 - k / q + k * k) * norm;
}

// The recorded stream: history, then the acquisition.
inline std::vector<double> BurstsStream(const TBurstsSignalParams& AParams) {
  const int32_t total = CBurstsHistory + CBurstsAcquisition;
  std::vector<double> clean(static_cast<size_t>(total), 0.0);
  const int32_t at = CBurstsHistory + CBurstsPretrigger + AParams.D;
  const std::vector<double> burst = BurstsSquare(AParams.Tail != 0 ? total - at : CBurstsLength);
  std::copy(burst.begin(), burst.end(), clean.begin() + at);
  const double k = CBurstsVolume * std::pow(10.0, -AParams.SNR__dB / 20) * std::sqrt(3.0);
  const std::vector<double> w = XCorrStream(AParams.Seed, total);
  std::vector<double> y(static_cast<size_t>(total));
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < y.size(); ++n) {
    const double x0 = (clean[n] + AParams.DC) + k * w[n];
    const double v = AParams.b0 * x0 + AParams.b1 * x1 + AParams.b2 * x2 - AParams.a1 * y1 - AParams.a2 * y2;
    y[n] = v;
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = v;
  }
  return y;
}

// A slot holding AValues, stamped 1.
inline std::unique_ptr<TkyxDataSlotVectorOfDouble> BurstsSlot(const std::vector<double>& AValues) {
  std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(
      Create<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(AValues.size())));
  std::copy(AValues.begin(), AValues.end(), slot->Buffer->PDataGet());
  slot->Updated(1);
  return slot;
}

// What the analysis hands over for the acquisition: the RMS, the RMS without
// DC and the running peak of |x|, each over the acquisition's samples.
struct TBurstsCurves {
  std::unique_ptr<TkyxDataSlotVectorOfDouble> RMS, R, Peak;
};

inline TBurstsCurves BurstsCurves(const std::vector<double>& AStream) {
  const int32_t total = static_cast<int32_t>(AStream.size());
  std::vector<double> rms(AStream.size()), rectified(AStream.size()), peak(AStream.size());
  TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer(AStream.data(), CBurstsLength, rms.data(), total);
  TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_RemoveDC_v2(AStream.data(), CBurstsLength, rectified.data(),
                                                                  total);
  auto peakCalc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(CBurstsPeakWindow, nullptr, 0);
  peakCalc.MaxAbs.BindFrame(peak.data());
  peakCalc.ProcessFrame(AStream.data(), total);
  const auto tail = [](const std::vector<double>& AValues) {
    return BurstsSlot(std::vector<double>(AValues.end() - CBurstsAcquisition, AValues.end()));
  };
  TBurstsCurves result;
  result.RMS = tail(rms);
  result.R = tail(rectified);
  result.Peak = tail(peak);
  return result;
}

// The noise peak the activity takes: sqrt(2) times the smallest RMS.
inline double BurstsNoisePeak(const TkyxDataSlotVectorOfDouble* ARMS) {
  const double* values = ARMS->Buffer->PDataGet();
  return std::sqrt(2.0) * *std::min_element(values, values + ARMS->Dimention());
}

}  // namespace kyx::test
