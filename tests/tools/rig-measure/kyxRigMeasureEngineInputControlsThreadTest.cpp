// The virtual card's calibration fixtures of input level controls as the
// application's sound-card model meets them, on the rig's engine mode (each
// fixture in a child process: one engine rig per process), at 48 kHz through
// a device of 123 frames and -6 dB, a 1 kHz sine at generator volume 0.25:
// - the model's Volume, Volume_Preamp and AGC controls read the fixture's
//   ranges, and its VolumeControlsGet lists the level controls (the main
//   volume always, without a range when the card has none);
// - a control set through the model moves the recorded level by its dB: the
//   preamp up, the volume up, the inverted volume down;
// - with every control at its top the recording clips at full scale.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Inputs.h"
#include "tests/tools/rig-measure/kyxRigMeasureEngineChild.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureEngine.h"
#include "tools/rig-measure/kyxRigMeasureLevel.h"

namespace kyx {
namespace {

// A control setting and the level it gave.
struct TInputControlsLevel {
  double Preamp = 0;
  double Volume = 0;
  double RMS = 0;
  double Peak = 0;
};

struct TInputControlsSeen {
  std::string Error;
  // "valid min max step" of Volume and Volume_Preamp.
  std::string Volume, Preamp;
  bool AGC = false;
  size_t Controls = 0;
  std::vector<TInputControlsLevel> Levels;
};

std::string InputControls_Range(TSoundcardDevice::_tLevelControl* AControl) {
  const TSteppedRange<double> r = AControl->RangeGet();
  std::ostringstream out;
  out << r.IsValid;
  if (r.IsValid) out << ' ' << r.Min << ' ' << r.Max << ' ' << r.Step;
  return out.str();
}

// The fixture's controls as the model reads them, then the level at each of
// ASettings (preamp, volume), set through the model on every channel.
TInputControlsSeen InputControls_Run(const std::string& AFixture, const std::vector<std::pair<double, double>>& ASettings,
                                     double AGeneratorVolume = 0.25) {
  TkyxRigMeasureSetup setup;
  setup.Rate = 48000;
  setup.DUT = "delay=123,gain_db=-6";
  setup.InputControls = AFixture;
  const test::TRigEngineChild child = test::RigEngine_ChildRun(setup, [&](TkyxRigMeasure& ARig, std::ostream& AOut) {
    TSoundcardInput* input = ARig.EngineGet()->InputGet();
    AOut << InputControls_Range(input->Volume()) << '\n'
         << InputControls_Range(input->Volume_Preamp()) << '\n'
         << TSoundcardDevice::_tControl<bool>::IsValidOf(input->AGC()) << '\n'
         << input->VolumeControlsGet().size() << '\n';
    // The engine's first start prepares the input (its default signal path
    // may turn the volume up): the settings come after it.
    TkyxRigMeasureLevelSetup first;
    first.Volume = AGeneratorVolume;
    kyxRigMeasure_LevelRun(ARig, first);
    for (const auto& [preamp, volume] : ASettings) {
      if (input->Volume_Preamp()->RangeGet().IsValid) input->Volume_Preamp()->UniformSet(preamp);
      if (input->Volume()->RangeGet().IsValid) input->Volume()->UniformSet(volume);
      ARig.Serve();
      TkyxRigMeasureLevelSetup level;
      level.Volume = AGeneratorVolume;
      const TkyxRigMeasureLevelResult r = kyxRigMeasure_LevelRun(ARig, level);
      if (r.Status != "done") throw EkyxRigMeasureError("the level run ended " + r.Status);
      AOut.precision(17);
      AOut << preamp << ' ' << volume << ' ' << r.RMS << ' ' << r.PeakAbs << '\n';
    }
  });
  TInputControlsSeen seen;
  seen.Error = child.Error;
  if (child.Lines.size() < 4) {
    if (seen.Error.empty()) seen.Error = "the child wrote " + std::to_string(child.Lines.size()) + " lines";
    return seen;
  }
  seen.Volume = child.Lines[0];
  seen.Preamp = child.Lines[1];
  seen.AGC = child.Lines[2] == "1";
  seen.Controls = std::stoul(child.Lines[3]);
  for (size_t i = 4; i < child.Lines.size(); ++i) {
    std::istringstream in(child.Lines[i]);
    TInputControlsLevel l;
    in >> l.Preamp >> l.Volume >> l.RMS >> l.Peak;
    seen.Levels.push_back(l);
  }
  return seen;
}

double InputControls_dB(double AValue, double AReference) { return 20 * std::log10(AValue / AReference); }

struct TInputControlsCase {
  const char* Name;
  const char* Fixture;
  const char* Volume;
  const char* Preamp;
  bool AGC;
  size_t Controls;
  // Settings after the first (0, 0) and the level change each gives (dB).
  std::vector<std::pair<double, double>> Settings;
  std::vector<double> Change__dB;
  friend void PrintTo(const TInputControlsCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureEngineInputControlsThread : public ::testing::TestWithParam<TInputControlsCase> {};

TEST_P(RigMeasureEngineInputControlsThread, TheModelReadsTheRangesAndAControlMovesTheLevelByItsdB) {
  const TInputControlsCase& c = GetParam();
  std::vector<std::pair<double, double>> settings{{0, 0}};
  settings.insert(settings.end(), c.Settings.begin(), c.Settings.end());
  const TInputControlsSeen seen = InputControls_Run(c.Fixture, settings);
  ASSERT_EQ(seen.Error, "");
  EXPECT_EQ(seen.Volume, c.Volume);
  EXPECT_EQ(seen.Preamp, c.Preamp);
  EXPECT_EQ(seen.AGC, c.AGC);
  EXPECT_EQ(seen.Controls, c.Controls);
  ASSERT_EQ(seen.Levels.size(), settings.size());
  // At 0 dB the level is the device's.
  EXPECT_NEAR(InputControls_dB(seen.Levels[0].RMS, 0.25 * std::pow(10.0, -6.0 / 20) / std::sqrt(2.0)), 0, 0.01);
  for (size_t i = 0; i < c.Change__dB.size(); ++i)
    EXPECT_NEAR(InputControls_dB(seen.Levels[i + 1].RMS, seen.Levels[0].RMS), c.Change__dB[i], 0.01)
        << "preamp " << seen.Levels[i + 1].Preamp << ", volume " << seen.Levels[i + 1].Volume;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RigMeasureEngineInputControlsThread,
    ::testing::Values(TInputControlsCase{"PreampVolume", "preamp-volume", "1 -10.5 12 1.5", "1 0 30 10", false, 2,
                                         {{10, 0}, {0, 6}, {10, -4.5}}, {10, 6, 5.5}},
                      TInputControlsCase{"PreampVolumeInverted", "preamp-volume-inverted", "1 -10.5 12 1.5",
                                         "1 0 30 10", false, 2, {{10, 0}, {0, 6}, {0, -4.5}}, {10, -6, 4.5}},
                      TInputControlsCase{"VolumeAGC", "volume-agc", "1 -10.5 12 1.5", "0", true, 1,
                                         {{0, -6}, {0, 7.5}}, {-6, 7.5}},
                      TInputControlsCase{"None", "none", "0", "0", false, 1, {}, {}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(RigMeasureEngineInputControlsClipThread, EveryControlAtItsTopClipsTheRecordingAtFullScale) {
  // 0.5·10^(-6/20) through +42 dB: some 31 times full scale.
  const TInputControlsSeen seen = InputControls_Run("preamp-volume", {{30, 12}}, 0.5);
  ASSERT_EQ(seen.Error, "");
  ASSERT_EQ(seen.Levels.size(), 1u);
  EXPECT_LE(seen.Levels[0].Peak, 1.0);
  EXPECT_GE(seen.Levels[0].Peak, 0.999);
  // Nearly a square wave of full scale.
  EXPECT_GT(seen.Levels[0].RMS, 0.95);
}

}  // namespace
}  // namespace kyx
