// Sound-card inputs on a virtual card whose microphone path has a boost of
// 0 ... 30 dB in 10 dB steps (the preamp), an automatic gain switch and a
// capture volume of -60 ... 0 dB in 0.5 dB steps: the controls an input
// finds, the set-up by expected level with and without calibrations, the
// scale factor under the current settings, and the default signal path.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/RTL/kyxCommandLine.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

double InputsHwDb(double ADb) { return std::pow(10.0, ADb / 20.0); }

class SoundcardInputHardware : public ::testing::Test {
protected:
  SoundcardInputHardware() : Cards(TkyxHostConfigTestCards::FixtureLoad("soundcard_inputs.json")) {}

  void SetUp() override {
    Config = Cards.ConfigurationConnect();
    TkyxSonyx_MeasurementHostEndpoints* endpoints = Config->EndpointsGet();
    for (int32_t i = 0; i < endpoints->Count() && Endpoint == nullptr; ++i) {
      auto* endpoint = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint*>(endpoints->ItemGet(i));
      TkyxSonyx_MeasurementHostDevicePin* pin = endpoint != nullptr ? endpoint->AssociatedPin() : nullptr;
      if (pin != nullptr && endpoint->FriendlyNameGet() == "Mic") Endpoint = endpoint;
    }
    ASSERT_NE(Endpoint, nullptr);
    TkyxSonyx_MeasurementHostDevicePin* pin = Endpoint->AssociatedPin();
    Input.reset(Create<TSoundcardInput>(nullptr));
    const std::string path = pin->InterfaceGet()->DevicePath();
    Input->IDSet(SoundcardDeviceIdGenerate(path.substr(path.find_last_of("\\/") + 1), pin->KSPinIdGet()));
    Input->HardwareEndpointSet(Endpoint);
    TkyxHostConfigTestCards::MainThreadServe();
    ASSERT_TRUE(Input->Ready());
    ASSERT_GE(Input->Channels()->Count(), 2);
  }
  void TearDown() override {
    Input.reset();
    Config.reset();
  }

  double Preamp(int32_t AChannel) const { return Input->Volume_Preamp()->ValueGet(AChannel); }
  double Volume(int32_t AChannel) const { return Input->Volume()->ValueGet(AChannel); }
  // A calibration made at these settings, recording ALevel__Vrms as half of full scale.
  TSoundcardInputCalibration* CalibrationAdd(double APreamp, double AVolume, double AReference__Vrms) {
    TSoundcardInputCalibration* c = Input->Calibrations()->Add();
    c->MeasuredLevelSet(0.5);
    c->ReferenceLevelSet(AReference__Vrms);
    c->ReferencePreampSet(APreamp);
    c->ReferenceVolumeSet(AVolume);
    return c;
  }

  TkyxHostConfigTestCards Cards;
  TkyxHostConfigTestCards_Configuration Config;
  TkyxSonyx_MeasurementHostEndpoint* Endpoint = nullptr;
  std::unique_ptr<TSoundcardInput> Input;
};

// Counts "Factor" announcements.
class TInputsHwFactorLog : public TkyxPersistent {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    if (APropertyName == "Factor") ++Count;
  }
  int32_t Count = 0;
};

TEST_F(SoundcardInputHardware, FindsPreampVolumeAndAutomaticGain) {
  const TSteppedRange<double> volume = Input->VolumeRangeGet();
  ASSERT_TRUE(volume.IsValid);
  EXPECT_DOUBLE_EQ(volume.Min, -60);
  EXPECT_DOUBLE_EQ(volume.Max, 0);
  EXPECT_DOUBLE_EQ(volume.Step, 0.5);
  const TSteppedRange<double> preamp = Input->VolumeRange_PreampGet();
  ASSERT_TRUE(preamp.IsValid) << "the control of fewer steps is the preamp";
  EXPECT_DOUBLE_EQ(preamp.Min, 0);
  EXPECT_DOUBLE_EQ(preamp.Max, 30);
  EXPECT_DOUBLE_EQ(preamp.Step, 10);
  EXPECT_EQ(Input->ReferencePreampDefault(), 10);
  EXPECT_EQ(Input->ReferenceVolumeDefault(), -3);
  EXPECT_TRUE(TSoundcardDevice::_tSwitchControl::IsValidOf(Input->AGC()));
  EXPECT_TRUE(Input->AGC()->ValueGet(0));
  const std::vector<TSoundcardDevice::_tLevelControl*> controls = Input->VolumeControlsGet();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0], Input->Volume_Preamp());
  EXPECT_EQ(controls[1], Input->Volume());
  EXPECT_EQ(Preamp(0), 10);
  EXPECT_EQ(Volume(0), 0);
}

TEST_F(SoundcardInputHardware, SetupByLevelWithoutCalibrationUsesTheDefaultRule) {
  // 1 V rms on the scale 0.8 ... 8 V: preamp one step down, volume -9 dB.
  const TkyxScaleFactor f = Input->Calibrations()->Scaling()->LevelControlsSetup(1.0, -1);
  for (int32_t channel : {0, 1}) {
    EXPECT_EQ(Preamp(channel), 0) << channel;
    EXPECT_EQ(Volume(channel), -9) << channel;
  }
  // At 0 dB preamp and -9 dB volume against the defaults 10 and -3 dB.
  EXPECT_EQ(f.Addendum, 0.0);
  EXPECT_NEAR(f.Multiplier, std::sqrt(2.0) * InputsHwDb(10) * InputsHwDb(-3 + 9), 1e-9);
  EXPECT_EQ(Input->Calibrations()->Selected_ByLevel(), "N/A") << "nothing calibrated to record";
}

TEST_F(SoundcardInputHardware, SetupByLevelTakesTheSelectedCalibrationsSettings) {
  CalibrationAdd(20, -6, 0.1);    // range 0.141 V
  CalibrationAdd(10, -6, 0.5);    // range 0.707 V
  CalibrationAdd(0, -12.5, 2.0);  // range 2.83 V
  TSoundcardInputScaling* scaling = Input->Calibrations()->Scaling();

  TkyxScaleFactor f = scaling->LevelControlsSetup(0.6, 0);
  EXPECT_EQ(Preamp(0), 10);
  EXPECT_EQ(Volume(0), -6);
  EXPECT_EQ(Preamp(1), 10) << "channel 1 untouched";
  EXPECT_EQ(Volume(1), 0) << "channel 1 untouched";
  EXPECT_NEAR(f.Multiplier, 1.0, 1e-12) << "0.5 V per half of full scale";
  EXPECT_EQ(Input->Calibrations()->Selected_ByLevel(), "0:1:p10.000:v-6.000:s0.7071\n");

  f = scaling->LevelControlsSetup(2.0, 0);
  EXPECT_EQ(Preamp(0), 0);
  EXPECT_EQ(Volume(0), -12.5);
  EXPECT_NEAR(f.Multiplier, 4.0, 1e-12);

  // An inactive channel is not set.
  scaling->LevelControlsSetup(0.1, 1);
  EXPECT_EQ(Preamp(1), 10);
  EXPECT_EQ(Volume(1), 0);
  // Calibrating: the set-up by level refuses to run.
  Input->CalibrationsLock();
  EXPECT_THROW(scaling->LevelControlsSetup(0.1, 0), EAssertionFailed);
  Input->CalibrationsUnlock();
}

TEST_F(SoundcardInputHardware, FactorFollowsTheControlsAndIsAnnounced) {
  CalibrationAdd(10, -6, 0.5);
  TSoundcardInputScaling* scaling = Input->Calibrations()->Scaling();
  scaling->LevelControlsSetup(0.6, 0);
  const TkyxScaleFactor atReference = scaling->_FactorGet(0);
  EXPECT_NEAR(atReference.Multiplier, 1.0, 1e-12);

  TInputsHwFactorLog log;
  scaling->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&log, &TInputsHwFactorLog::Changed));
  Input->Volume_Preamp()->ValueSet(0, 20);
  TkyxHostConfigTestCards::MainThreadServe();
  EXPECT_GE(log.Count, 1) << "the preamp's value changed";
  EXPECT_EQ(Preamp(0), 20);
  EXPECT_NEAR(scaling->_FactorGet(0).Multiplier, InputsHwDb(-10), 1e-12) << "10 dB more gain, 10 dB fewer volts";

  const int32_t count = log.Count;
  Input->Volume()->ValueSet(0, -12);
  TkyxHostConfigTestCards::MainThreadServe();
  EXPECT_GT(log.Count, count) << "the volume's value changed";
  EXPECT_NEAR(scaling->_FactorGet(0).Multiplier, InputsHwDb(-10) * InputsHwDb(6), 1e-12);
  scaling->PropertyChangeNotificationRemove(&log);
}

TEST_F(SoundcardInputHardware, ChannelSensitivityUpdateSetsTheControlsForTheChannelsLevel) {
  auto* channel = static_cast<TSoundcardInputChannel*>(Input->Channels()->ItemGet(0));
  channel->Level()->ValueSet(8);  // 5.66 V rms: 20 dB above the scale's first value
  Input->ChannelSensitivityUpdate(channel->Level());
  EXPECT_EQ(Preamp(0), 0);
  EXPECT_EQ(Volume(0), -57);

  channel->Level()->ValueSet(0.8);  // 0.57 V rms: 0 dB, no reduction beyond the preamp's step
  Input->ChannelSensitivityUpdate(channel);
  EXPECT_EQ(Preamp(0), 0);
  EXPECT_EQ(Volume(0), -3);

  auto* inactive = static_cast<TSoundcardInputChannel*>(Input->Channels()->ItemGet(1));
  inactive->Level()->ValueSet(8);
  Input->ChannelSensitivityUpdate(inactive);
  EXPECT_EQ(Preamp(1), 10) << "an inactive channel is left alone";
  EXPECT_EQ(Volume(1), 0);
}

// Sets the command line for the lifetime of the scope; the volume reset's
// minimum-maximum pass (which pauses on the clock) is skipped.
struct TInputsHwCommandLine {
  explicit TInputsHwCommandLine(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), {"test_sources", "--volume-reset=skip"});
    CommandLineArgsSet(AArgs);
  }
  ~TInputsHwCommandLine() { CommandLineArgsReset(); }
};

TEST_F(SoundcardInputHardware, DefaultSignalPathWithoutCalibration) {
  TInputsHwCommandLine args({});
  Input->SignalPathSetupDefault();
  // The default rule for channel 0's level (2 V peak, 1.41 V rms): 7.96 dB
  // above the scale's first value; the preamp a step down, the rest on the volume.
  EXPECT_EQ(Preamp(0), 0);
  EXPECT_EQ(Volume(0), -18.5);
  EXPECT_EQ(Preamp(1), 10) << "the inactive channel's controls are left alone";
  EXPECT_EQ(Volume(1), 0) << "the inactive channel's controls are left alone";
}

TEST_F(SoundcardInputHardware, DefaultSignalPathWithCalibration) {
  TSoundcardInputCalibrations* list = Input->Calibrations();
  list->Nominal()->MeasuredLevelSet(0.5);
  list->Nominal()->ReferenceLevelSet(1);
  list->Nominal()->ReferencePreampSet(20);
  list->Nominal()->ReferenceVolumeSet(-20);
  TInputsHwCommandLine args({});
  Input->SignalPathSetupDefault();
  EXPECT_EQ(Preamp(0), 20);
  EXPECT_EQ(Volume(0), -20);
  EXPECT_EQ(Preamp(1), 10);
  EXPECT_EQ(Volume(1), 0);
}

TEST_F(SoundcardInputHardware, AutomaticGainFollowsTheCalibrationOverTheSwitch) {
  struct TCase {
    const char* Switch;
    bool Calibrated;
    bool CalibrationAGC;
    bool Expected;
  };
  const TCase cases[] = {
      {"--agc=off", false, true, false}, {"--agc=on", false, false, true},  {"--agc=on", true, false, false},
      {"--agc=off", true, true, true},   {"--agc=user", true, false, false},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Switch) + (t.Calibrated ? " calibrated" : ""));
    TSoundcardInputCalibrations* list = Input->Calibrations();
    list->Nominal()->MeasuredLevelSet(t.Calibrated ? 0.5 : 0);
    list->Nominal()->ReferenceLevelSet(1);
    list->AGCSet(t.CalibrationAGC);
    Input->AGC()->ValueSet(-1, !t.Expected);
    TInputsHwCommandLine args({t.Switch});
    Input->SignalPathSetupDefault();
    EXPECT_EQ(Input->AGC()->ValueGet(0), t.Expected);
    EXPECT_EQ(Input->AGC()->ValueGet(1), t.Expected);
  }
}

}  // namespace
}  // namespace kyx
