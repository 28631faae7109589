// The signal-level series on the rig at 48 kHz: a 1 kHz sine at generator
// volume 0.5, 7 acquisitions of 125 ms on channel 0, through a device under
// test.
//
// - At -6 dB the input sees a sine of amplitude 0.5·10^(-6/20): its RMS is
//   that over √2 and its peak √2 times the RMS, each within 0.01 dB, with no
//   DC (below 1e-6); the held peak passes 0.01 % of full scale, so the level
//   is OK, and the series ends done after every acquisition.
// - A device that gives nothing (a polynomial of 0) leaves the level not OK.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureLevel.h"

namespace kyx {
namespace {

TkyxRigMeasureLevelResult RigLevel_Run(const std::string& ADUT, double AVolume) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  rigSetup.DUT = ADUT;
  TkyxRigMeasure rig(rigSetup);
  TkyxRigMeasureLevelSetup setup;
  setup.Frequency = 1000;
  setup.Volume = AVolume;
  return kyxRigMeasure_LevelRun(rig, setup);
}

double RigLevel_dB(double AValue, double AReference) { return 20 * std::log10(AValue / AReference); }

TEST(RigMeasureLevelThread, ASineThroughMinus6dBGivesItsRMSAndPeakWithoutDC) {
  const TkyxRigMeasureLevelResult r = RigLevel_Run("gain_db=-6", 0.5);
  EXPECT_EQ(r.Status, "done");
  EXPECT_EQ(r.Acquisitions, 7);
  const double rms = 0.5 * std::pow(10.0, -6.0 / 20) / std::sqrt(2.0);
  ASSERT_GT(r.RMS, 0);
  ASSERT_GT(r.PeakAbs, 0);
  EXPECT_NEAR(RigLevel_dB(r.RMS, rms), 0, 0.01) << r.RMS;
  EXPECT_NEAR(RigLevel_dB(r.PeakAbs, std::sqrt(2.0) * r.RMS), 0, 0.01) << r.PeakAbs;
  EXPECT_LT(std::fabs(r.DC), 1e-6);
  EXPECT_TRUE(r.LevelOK);
  EXPECT_NEAR(r.PeakAbsHold_percents, 100 * std::sqrt(2.0) * rms, 0.1);
}

TEST(RigMeasureLevelThread, ASilentDeviceLeavesTheLevelNotOK) {
  const TkyxRigMeasureLevelResult r = RigLevel_Run("poly=0", 0.5);
  EXPECT_GT(r.Acquisitions, 0);
  EXPECT_EQ(r.PeakAbs, 0);
  EXPECT_EQ(r.RMS, 0);
  EXPECT_FALSE(r.LevelOK);
  EXPECT_EQ(r.PeakAbsHold_percents, 0);
}

}  // namespace
}  // namespace kyx
