// The calibration's device under test on the measurement rig
// (kyxRigMeasure_CalibrationDUT):
// - its low-pass is scipy's second-order Butterworth design
//   (tests/reference/make_calibration_lowpass.py);
// - its text form gives the description back through the card's parser;
// - through the rig's card a sine comes back at the device's gain, with the
//   DC of its constant and second-order terms (a2 taken at the chain's
//   input), and above the pass band at the analogue Butterworth magnitude;
// - the recording clips at full scale where the card converts it.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureCalibration.h"
#include "tools/rig-measure/kyxRigMeasureLevel.h"

namespace kyx {
namespace {

TEST(RigMeasureLoopDeviceThread, TheLowPassIsScipysButterworth) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/calibration_lowpass.txt");
  ASSERT_TRUE(in.good());
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    double corner = 0, rate = 0, b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    ASSERT_TRUE(words >> corner >> rate >> b0 >> b1 >> b2 >> a1 >> a2) << line;
    const TkyxVirtualCardDUTBiquad b = kyxRigMeasure_ButterworthLowPass2(corner, rate);
    SCOPED_TRACE(line);
    for (const auto& [got, want] : {std::pair{b.b0, b0}, {b.b1, b1}, {b.b2, b2}, {b.a1, a1}, {b.a2, a2}})
      EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)));
    ++cases;
  }
  EXPECT_EQ(cases, 6);
  EXPECT_THROW(kyxRigMeasure_ButterworthLowPass2(24000, 48000), EkyxRigMeasureError);
}

TEST(RigMeasureLoopDeviceThread, TheTextGivesTheDescriptionBack) {
  for (const double lowPass : {0.0, 20000.0}) {
    TkyxRigMeasureCalibrationDUT device;
    device.LowPass__Hz = lowPass;
    const TkyxVirtualCardDUTDescription want = kyxRigMeasure_CalibrationDUT(device, 48000);
    const TkyxVirtualCardDUTDescription got =
        kyxVirtualCardDUT_Parse(kyxRigMeasure_CalibrationDUTText(device, 48000));
    EXPECT_EQ(got.Default.Delay, 123);
    EXPECT_EQ(got.Default.Gain_dB, -6);
    EXPECT_EQ(got.Default.Noise_dBFS, -100);
    ASSERT_EQ(got.Default.Polynomial, want.Default.Polynomial);
    ASSERT_EQ(got.Default.Biquads.size(), lowPass > 0 ? 1u : 0u);
    for (size_t i = 0; i < got.Default.Biquads.size(); ++i) {
      EXPECT_EQ(got.Default.Biquads[i].b0, want.Default.Biquads[i].b0);
      EXPECT_EQ(got.Default.Biquads[i].a1, want.Default.Biquads[i].a1);
      EXPECT_EQ(got.Default.Biquads[i].a2, want.Default.Biquads[i].a2);
    }
  }
  TkyxRigMeasureCalibrationDUT silent;
  silent.Gain__dB = -INFINITY;
  EXPECT_THROW(kyxRigMeasure_CalibrationDUT(silent, 48000), EkyxRigMeasureError);
}

// |H| of the analogue second-order Butterworth at the bilinear transform's
// frequency of f: 1 / √(1 + (tan(πf/fs) / tan(πfc/fs))⁴).
double LoopDevice_ButterworthMagnitude(double AFrequency, double ACorner, double ARate) {
  const double r = std::tan(std::numbers::pi * AFrequency / ARate) / std::tan(std::numbers::pi * ACorner / ARate);
  return 1 / std::sqrt(1 + r * r * r * r);
}

struct TLoopDeviceLevelCase {
  const char* Name;
  double LowPass__Hz;
  double Frequency;
  friend void PrintTo(const TLoopDeviceLevelCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureLoopDeviceLevelThread : public ::testing::TestWithParam<TLoopDeviceLevelCase> {};

TEST_P(RigMeasureLoopDeviceLevelThread, ASineComesBackAtTheDevicesGainWithItsDC) {
  const TLoopDeviceLevelCase& c = GetParam();
  TkyxRigMeasureCalibrationDUT device;
  device.LowPass__Hz = c.LowPass__Hz;
  TkyxRigMeasureSetup setup;
  setup.DUT = kyxRigMeasure_CalibrationDUTText(device, setup.Rate);
  TkyxRigMeasure rig(setup);
  TkyxRigMeasureLevelSetup level;
  level.Frequency = c.Frequency;
  level.Volume = 0.5;
  const TkyxRigMeasureLevelResult r = kyxRigMeasure_LevelRun(rig, level);
  ASSERT_EQ(r.Status, "done");
  const double h = c.LowPass__Hz > 0 ? LoopDevice_ButterworthMagnitude(c.Frequency, c.LowPass__Hz, setup.Rate) : 1.0;
  const double rms = 0.5 * std::pow(10.0, -6.0 / 20) * h / std::numbers::sqrt2;
  EXPECT_NEAR(20 * std::log10(r.RMS / rms), 0, 0.01) << r.RMS;
  // DC + a2·mean(u²), u the filtered sine of the chain's input.
  const double u = 0.5 * h;
  EXPECT_NEAR(r.DC, 1e-4 + 1e-4 * u * u / 2, 3e-6) << r.DC;
}

INSTANTIATE_TEST_SUITE_P(Cases, RigMeasureLoopDeviceLevelThread,
                         ::testing::Values(TLoopDeviceLevelCase{"Flat1k", 0, 1000},
                                           TLoopDeviceLevelCase{"LowPass1k", 20000, 1000},
                                           TLoopDeviceLevelCase{"LowPass18k", 20000, 18000}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The device drives the card 6 dB above full scale: the recording stops at
// full scale, as an ADC does.
TEST(RigMeasureLoopDeviceThread, TheRecordingClipsAtFullScale) {
  TkyxRigMeasureSetup setup;
  setup.DUT = "gain_db=6";
  TkyxRigMeasure rig(setup);
  TkyxRigMeasureLevelSetup level;
  level.Volume = 0.9;
  const TkyxRigMeasureLevelResult r = kyxRigMeasure_LevelRun(rig, level);
  ASSERT_EQ(r.Status, "done");
  EXPECT_LE(r.PeakAbs, 1.0);
  EXPECT_GE(r.PeakAbs, 0.999);
  // A clipped sine of peak 1.8 keeps well below its own RMS.
  EXPECT_LT(r.RMS, 0.9 * 2 / std::numbers::sqrt2 * 0.75);
}

}  // namespace
}  // namespace kyx
