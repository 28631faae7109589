// The level check of the transfer function judges the correlation ratio of
// the best response. On one period of each test signal at 48 kHz, as the
// correlator of a run sees it (circular padding, lower delay bound 0):
// with the device under test cut off, silence and noise alone (at the rig's
// noise floor of -100 dBFS with its offset, and white noise at full scale)
// stay below the threshold; the device's response (-6 dB through a
// second-order low-pass at 20 kHz, 123 samples late, with its distortion,
// offset and noise) lies far above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMeasurement_TransferFunction.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "tests/app/Sources/kyxMeasurement_TransferFunctionTestSupport.h"

namespace kyx {
namespace {

using TTF = TkyxMeasurement_TransferFunction;
using TXCorr = MediaServerTask_RTA_Measurement::_tXCorr;

// The device under test of the rig: y = g·(h∗x)[n − D] + a2·x² + a3·x³ + DC
// + noise, clipped at full scale, h the low-pass (periodic steady state).
std::vector<double> LevelDUTResponse(const std::vector<double>& x, std::mt19937& ARandom) {
  std::vector<double> y = test::TransferFunctionPeriodicResponse(x, test::CTransferFunctionLowPassB,
                                                                 test::CTransferFunctionLowPassA, 123, 0.5);
  std::normal_distribution<double> noise(0, 1e-5);
  for (size_t i = 0; i < y.size(); ++i) {
    const double xi = x[i];
    y[i] = std::clamp(y[i] + 1e-4 * xi * xi + 1e-4 * xi * xi * xi + 1e-4 + noise(ARandom), -1.0, 1.0);
  }
  return y;
}

TEST(TransferFunctionLevel, NoiseAloneFailsTheLevelCheckAndTheResponsePasses) {
  std::mt19937 random(20261216);
  for (const TGeneratorSignal signal : {gsZUQ, gsSineSweep}) {
    SCOPED_TRACE(static_cast<int>(signal));
    std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
    auto* generator = Create<TkyxMediaStreamSource_RTAClient_Generator>(owner.get());
    GeneratorSignalSetup(generator, signal, 1.0, 0.0, 48000, true);
    const IRef<IkyxVectorOfDouble> stimulus = StimulusVectorGet(generator);
    const std::vector<double> x = stimulus->ToArray();
    std::unique_ptr<TXCorr> xcorr(Create<TXCorr>());
    xcorr->Setup(stimulus, true);
    xcorr->DelayMinSet(0);
    std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(
        Create<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(x.size())));
    int64_t stamp = 0;
    const auto ratio = [&](const std::vector<double>& AResponse) {
      std::copy(AResponse.begin(), AResponse.end(), slot->Buffer->PDataGet());
      slot->Updated(stamp += static_cast<int64_t>(x.size()));
      xcorr->Process(slot.get());
      return xcorr->Delay().Ratio__percents;
    };

    std::normal_distribution<double> floor(0, 1e-5);
    std::uniform_real_distribution<double> fullScale(-1, 1);
    double silence = ratio(std::vector<double>(x.size(), 0.0));
    double noiseFloorMax = 0, noiseFullScaleMax = 0, responseMin = 100;
    for (int i = 0; i < 8; ++i) {
      std::vector<double> quiet(x.size()), loud(x.size());
      for (double& v : quiet) v = 1e-4 + floor(random);
      for (double& v : loud) v = fullScale(random);
      noiseFloorMax = std::max(noiseFloorMax, ratio(quiet));
      noiseFullScaleMax = std::max(noiseFullScaleMax, ratio(loud));
      responseMin = std::min(responseMin, ratio(LevelDUTResponse(x, random)));
      EXPECT_EQ(xcorr->Delay().Samples, 123);
    }
    std::cout << "ratio % signal " << static_cast<int>(signal) << " (" << x.size() << " samples): silence " << silence
              << ", noise -100 dBFS " << noiseFloorMax << ", white noise full scale " << noiseFullScaleMax
              << ", DUT response " << responseMin << "\n";
    for (const double noise : {silence, noiseFloorMax, noiseFullScaleMax})
      EXPECT_LE(noise, TTF::CLevelRatioMin__percents);
    EXPECT_GT(responseMin, TTF::CLevelRatioMin__percents);
    // The threshold keeps a margin of a factor of 3 on either side.
    EXPECT_LT(3 * noiseFullScaleMax, TTF::CLevelRatioMin__percents);
    EXPECT_GT(responseMin, 3 * TTF::CLevelRatioMin__percents);
  }
}

}  // namespace
}  // namespace kyx
