// The input sensitivity: the level-controls wrapper over small controls
// that snap their values to the step and range as a device does (and over
// the preamp and volume of an input on a virtual card), the selection
// activity started on a measurement task without endpoints and fed with
// measured levels by hand (the readouts' last elements), item by item as
// the series hands them out, and the targets of the level-control scaling
// against numbers worked out by hand.

#include "app/Sources/kyxMeasurement_InputSensitivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/MeasurementTaskRunTestSupport.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/app/Sources/ValueListRowTestSupport.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx {
namespace {

using TISSWrapper = TkyxLevelControlsWrapper;
using TISSControl = TSoundcardDevice::_tLevelControl;
using TISSSelect = TkyxMeasurement_InputSensitivitySelect;

// A level control that keeps its value as a device does: every write lands
// on the step grid inside the range, or, with a Grid of its own, on that
// grid rounded down (a device coarser than it says). A frozen control
// ignores writes.
class ISSLevel {
public:
  ISSLevel(double AMin, double AMax, double AStep, double AValue)
      : Range(TSteppedRange<double>::Create(AMin, AMax, AStep)),
        Value(AValue),
        Control(
            [this](double& AMinOut, double& AMaxOut, double& AStepOut) {
              AMinOut = Range.Min;
              AMaxOut = Range.Max;
              AStepOut = Range.Step;
              return true;
            },
            [this](int32_t AChannel, double ANew) {
              EXPECT_EQ(AChannel, -1) << "the controls are written for all channels";
              ++Writes;
              if (Frozen) return;
              Value = Grid > 0 ? std::clamp(std::floor(ANew / Grid) * Grid, Range.Min, Range.Max) : Range.Limit(ANew);
            },
            [this](int32_t AChannel) {
              EXPECT_EQ(AChannel, -1) << "the controls are read for all channels";
              return Value;
            }) {}
  ISSLevel(const ISSLevel&) = delete;
  ISSLevel& operator=(const ISSLevel&) = delete;

  TSteppedRange<double> Range;
  double Value;
  int32_t Writes = 0;
  bool Frozen = false;
  double Grid = 0;
  TISSControl Control;
};

// An automatic gain switch.
class ISSSwitch {
public:
  explicit ISSSwitch(bool AValid) : Valid(AValid) {}
  ISSSwitch(const ISSSwitch&) = delete;

  bool Valid;
  bool On = false;
  TSoundcardDevice::_tControl<bool> Control{[this](int32_t, bool AValue) { On = AValue; },
                                            [this](int32_t) { return On; }, [this]() { return Valid; }};
};

// The preamp and volume ranges of the wrapper's worked cases.
std::unique_ptr<ISSLevel> ISSPreamp(double AValue) { return std::make_unique<ISSLevel>(0, 30, 10, AValue); }
std::unique_ptr<ISSLevel> ISSVolume(double AValue) { return std::make_unique<ISSLevel>(-10.5, 12, 1.5, AValue); }

TISSWrapper::_tControlInfo ISSRecord(ISSLevel& ALevel, int32_t ADirection) {
  TISSWrapper::_tControlInfo record;
  record.Level = &ALevel.Control;
  record.Range = ALevel.Range;
  record.Direction = ADirection;
  return record;
}

// --- Control records ---------------------------------------------------------------------

TEST(ISSControlInfo, ToleranceDefaultStepsAndStepCounts) {
  struct Case {
    double Step;
    double Tolerance;    // a difference just below is equal, the tolerance itself is not
    double StepDefault;  // largest multiple of the step not above 1 dB, at least one step
  };
  const Case cases[] = {
      {1.5, 0.75, 1.5}, {0, 0.001, 0}, {1e-9, 5e-7, 1.0}, {0.375, 0.1875, 0.75}, {0.5, 0.25, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Step);
    ISSLevel level(-10.5, 12, c.Step, 0);
    const TISSWrapper::_tControlInfo record = ISSRecord(level, 1);
    EXPECT_TRUE(record.LevelsEqual(0, c.Tolerance * 0.999));
    EXPECT_FALSE(record.LevelsEqual(0, c.Tolerance));
    EXPECT_FALSE(record.LevelsEqual(-c.Tolerance, 0));
    EXPECT_NEAR(record.StepDefaultGet(), c.StepDefault, 1e-8);
  }
  // 22.5 dB in steps of 1.5: 15 steps, 16 positions; a control without
  // steps counts as its two ends.
  ISSLevel volume(-10.5, 12, 1.5, 0);
  EXPECT_EQ(ISSRecord(volume, 1).StepCountDefaultGet(), 16);
  ISSLevel continuous(-10.5, 12, 0, 0);
  EXPECT_EQ(ISSRecord(continuous, 1).StepCountDefaultGet(), 2);
  // 6 dB in steps of 0.375 walked 0.75 dB at a time: 8 steps.
  ISSLevel fine(0, 6, 0.375, 0);
  EXPECT_EQ(ISSRecord(fine, 1).StepCountDefaultGet(), 9);
}

TEST(ISSControlInfo, BoundsFollowTheDirection) {
  ISSLevel volume(-10.5, 12, 1.5, 0);
  EXPECT_EQ(ISSRecord(volume, 1).BoundMax(), 12);
  EXPECT_EQ(ISSRecord(volume, 1).BoundMin(), -10.5);
  EXPECT_EQ(ISSRecord(volume, -1).BoundMax(), -10.5);
  EXPECT_EQ(ISSRecord(volume, -1).BoundMin(), 12);
}

TEST(ISSControlInfo, IncrementLimitMovesOntoTheGridAwayFromTheValue) {
  struct Case {
    const char* Name;
    double Min, Max, Step, Value;
    int32_t Direction;
    double Wished, Got;
  };
  const Case cases[] = {
      {"up: ceiling to 20", 0, 30, 10, 10, 1, 1.5, 10},
      {"down: floor(9.5 / 10) × 10 = 0", 0, 30, 10, 10, 1, -0.5, -10},
      {"limited by the maximum", 0, 30, 10, 30, 1, 5, 0},
      {"limited by the minimum", 0, 30, 10, 10, 1, -25, -10},
      {"a step exactly", -10.5, 12, 1.5, 10.5, 1, 1.5, 1.5},
      {"only what is left to the maximum", -10.5, 12, 1.5, 10.5, 1, 3, 1.5},
      // An attenuating control: a higher total is a lower value.
      {"inverted, up", -10.5, 12, 1.5, 0, -1, 2, 3},
      {"inverted, down", -10.5, 12, 1.5, 0, -1, -2, -3},
      {"without steps: as wished", -10, 10, 0, 0, 1, 2.3, 2.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ISSLevel level(c.Min, c.Max, c.Step, c.Value);
    EXPECT_NEAR(ISSRecord(level, c.Direction).LevelIncrementLimit(c.Wished), c.Got, 1e-12);
    EXPECT_EQ(level.Writes, 0);
  }
}

TEST(ISSControlInfo, StepUpAndRecordUpdate) {
  {
    ISSLevel preamp(0, 30, 10, 20);
    EXPECT_TRUE(ISSRecord(preamp, 1).StepUp());
    EXPECT_EQ(preamp.Value, 30);
    EXPECT_FALSE(ISSRecord(preamp, 1).StepUp()) << "beyond the maximum";
    EXPECT_EQ(preamp.Writes, 1);
    EXPECT_TRUE(ISSRecord(preamp, -1).StepUp()) << "an attenuating control steps down";
    EXPECT_EQ(preamp.Value, 20);
    EXPECT_FALSE(ISSRecord(preamp, 0).StepUp()) << "a control left alone is where it is";
    preamp.Frozen = true;
    EXPECT_FALSE(ISSRecord(preamp, 1).StepUp()) << "the control did not take the value";
  }
  {
    ISSLevel volume(-10.5, 12, 1.5, 0);
    EXPECT_TRUE(ISSRecord(volume, 1).LevelUpdate(3));
    EXPECT_EQ(volume.Value, 3);
    EXPECT_EQ(volume.Writes, 1);
    // Off the grid: the device reads back 4.5, within half a step.
    EXPECT_TRUE(ISSRecord(volume, 1).LevelUpdate(4.0));
    EXPECT_EQ(volume.Value, 4.5);
    EXPECT_EQ(volume.Writes, 2) << "a coarse control is written once";
    volume.Frozen = true;
    EXPECT_FALSE(ISSRecord(volume, 1).LevelUpdate(9));
  }
  {
    // A fine control (steps of 0.0625) that really moves in 0.125 and
    // rounds 0.3125 back onto its old 0.25: one step further, in total-level
    // terms one step lower, moves an attenuating control to 0.375.
    ISSLevel fine(0, 1, 0.0625, 0.25);
    fine.Grid = 0.125;
    EXPECT_TRUE(ISSRecord(fine, -1).LevelUpdate(0.3125));
    EXPECT_EQ(fine.Value, 0.375);
    EXPECT_EQ(fine.Writes, 2);
    // A raising control tries 0.25 the second time: it did not move.
    fine.Value = 0.25;
    EXPECT_FALSE(ISSRecord(fine, 1).LevelUpdate(0.3125));
    EXPECT_EQ(fine.Value, 0.25);
    EXPECT_EQ(fine.Writes, 4);
  }
}

// --- Wrapper -----------------------------------------------------------------------------

TEST(ISSWrapper, ConstructionAndItems) {
  auto preamp = ISSPreamp(10);
  auto volume = ISSVolume(0);
  ISSSwitch agc(true);
  const std::array<TISSControl*, 2> controls{&preamp->Control, &volume->Control};
  TISSWrapper wrapper(controls, std::array<int32_t, 2>{1, -1}, &agc.Control);
  EXPECT_EQ(wrapper.CountGet(), 2);
  EXPECT_EQ(wrapper.AGCGet(), &agc.Control);
  EXPECT_EQ(wrapper.ItemGet(1).Level, &volume->Control);
  EXPECT_EQ(wrapper.ItemGet(1).Direction, -1);
  EXPECT_DOUBLE_EQ(wrapper.ItemGet(1).Range.Step, 1.5);
  EXPECT_THROW(wrapper.ItemGet(2), ERangeError);
  EXPECT_THROW(wrapper.ItemGet(-1), ERangeError);

  std::vector<std::pair<TISSControl*, int32_t>> visited;
  wrapper.for_each([&](const TISSWrapper::_tControlInfo& AControl, int32_t AIndex) {
    visited.emplace_back(AControl.Level, AIndex);
  });
  EXPECT_EQ(visited, (std::vector<std::pair<TISSControl*, int32_t>>{{&preamp->Control, 0}, {&volume->Control, 1}}));
  std::vector<int32_t> directions;
  wrapper.for_each([&](const TISSWrapper::_tControlInfo& AControl) { directions.push_back(AControl.Direction); });
  EXPECT_EQ(directions, (std::vector<int32_t>{1, -1}));

  // The range was read once: a device that changes it later is not seen.
  preamp->Range = TSteppedRange<double>::Create(0, 40, 10);
  EXPECT_EQ(wrapper.ItemGet(0).Range.Max, 30);

  EXPECT_THROW(TISSWrapper(controls, std::array<int32_t, 1>{1}, nullptr), EAssertionFailed);
}

TEST(ISSWrapper, LevelsTotalsBoundsAndSpans) {
  auto preamp = ISSPreamp(20);
  auto volume = ISSVolume(3);
  ISSLevel idle(0, 100, 1, 50);
  const std::array<TISSControl*, 3> controls{&preamp->Control, &volume->Control, &idle.Control};
  TISSWrapper wrapper(controls, std::array<int32_t, 3>{1, -1, 0}, nullptr);

  std::vector<double> levels(3);
  wrapper.LevelsGet(levels);
  EXPECT_EQ(levels, (std::vector<double>{20, 3, 50}));
  // 20 − 3; the idle control adds nothing.
  EXPECT_DOUBLE_EQ(wrapper.LevelTotalGet(levels), 17);
  EXPECT_TRUE(wrapper.LevelsEqual(std::vector<double>{20, 3.7, 50}));
  EXPECT_FALSE(wrapper.LevelsEqual(std::vector<double>{20, 3.75, 50}));
  EXPECT_FALSE(wrapper.LevelsEqual(std::vector<double>{20, 3})) << "a different count is no match";
  // 30 + 10.5 at most, 0 − 12 at least; spans 30 and 22.5.
  EXPECT_DOUBLE_EQ(wrapper.RangeBoundTotalGet(true), 40.5);
  EXPECT_DOUBLE_EQ(wrapper.RangeBoundTotalGet(false), -12);
  EXPECT_DOUBLE_EQ(wrapper.RangeSpanTotalGet(), 52.5);

  wrapper.LevelsUpdate(std::vector<double>{10, -4.5, 50});
  EXPECT_EQ(preamp->Value, 10);
  EXPECT_EQ(volume->Value, -4.5);

  std::vector<double> two(2);
  EXPECT_THROW(wrapper.LevelsGet(two), EAssertionFailed);
  EXPECT_THROW(wrapper.LevelsUpdate(two), EAssertionFailed);
  EXPECT_THROW(wrapper.LevelTotalGet(two), EAssertionFailed);
}

// The spread of a total change: the last control first, and the carry into
// the finer control when a coarse one passes the wished total. The finer
// control ends at its value before the call plus what is still wished, on
// its grid, so that the total moves close to the wish.
TEST(ISSWrapper, LevelUpdateSpreadsTheChangeWithACarryIntoTheFinerControl) {
  struct Case {
    const char* Name;
    double Preamp, Volume;
    int32_t VolumeDirection;
    double Increment;
    bool Result;
    double PreampAfter, VolumeAfter;
    double TotalChange;
  };
  const Case cases[] = {
      // Volume 10.5 -> 12 (+1.5), preamp 10 -> 20 passes +3 by 7: the volume
      // goes to 10.5 − 7 = 3.5, on the grid 3.0.
      {"+3 from 10 and 10.5", 10, 10.5, 1, 3, true, 20, 3.0, 2.5},
      // Volume −9 -> −10.5 (−1.5), preamp 20 -> 10 passes −2 by 8: the
      // volume goes to −9 + 8 = −1, on the grid −1.5.
      {"-2 from 20 and -9", 20, -9, 1, -2, true, 10, -1.5, -2.5},
      // The volume alone supplies the change.
      {"-3 from 20 and 3", 20, 3, 1, -3, true, 20, 0, -3},
      // An attenuating volume at its loudest end cannot go up; the preamp
      // passes +3 by 7 and the volume gives 7 back: −10.5 + 7 = −3.5, on the
      // grid −3.0.
      {"+3, attenuating volume", 10, -10.5, -1, 3, true, 20, -3.0, 2.5},
      // A wish the preamp meets exactly leaves the volume where it was.
      {"+10 from 10 and 12", 10, 12, 1, 10, true, 20, 12, 10},
      {"everything at its top", 30, 12, 1, 3, false, 30, 12, 0},
      {"everything at its bottom", 0, -10.5, 1, -1, false, 0, -10.5, 0},
      {"no change", 10, 3, 1, 0, false, 10, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto preamp = ISSPreamp(c.Preamp);
    auto volume = ISSVolume(c.Volume);
    ISSLevel idle(0, 100, 1, 50);
    const std::array<TISSControl*, 3> controls{&preamp->Control, &idle.Control, &volume->Control};
    TISSWrapper wrapper(controls, std::array<int32_t, 3>{1, 0, c.VolumeDirection}, nullptr);
    std::vector<double> before(3), after(3);
    wrapper.LevelsGet(before);
    EXPECT_EQ(wrapper.LevelUpdate(c.Increment), c.Result);
    EXPECT_EQ(preamp->Value, c.PreampAfter);
    EXPECT_EQ(volume->Value, c.VolumeAfter);
    wrapper.LevelsGet(after);
    EXPECT_DOUBLE_EQ(wrapper.LevelTotalGet(after) - wrapper.LevelTotalGet(before), c.TotalChange);
    EXPECT_EQ(idle.Writes, 0) << "a control left alone is never written";
    if (!c.Result) {
      EXPECT_EQ(preamp->Writes, 0);
      EXPECT_EQ(volume->Writes, 0);
    }
  }
}

TEST(ISSWrapper, AControlThatDoesNotMoveReportsFalse) {
  auto preamp = ISSPreamp(10);
  auto volume = ISSVolume(0);
  volume->Frozen = true;
  const std::array<TISSControl*, 2> controls{&preamp->Control, &volume->Control};
  TISSWrapper wrapper(controls, std::array<int32_t, 2>{1, 1}, nullptr);
  // The volume refuses −1.5, then the preamp takes 10 down and passes −1.5;
  // the carry goes back to the volume, which still refuses.
  EXPECT_TRUE(wrapper.LevelUpdate(-1.5));
  EXPECT_EQ(preamp->Value, 0);
  preamp->Frozen = true;
  EXPECT_FALSE(wrapper.LevelUpdate(-1.5)) << "no control reached its new value";
}

// The preamp (0 ... 30 dB in 10 dB steps) and the capture volume (-60 ...
// 0 dB in 0.5 dB steps) of the microphone input of a virtual card.
TEST(ISSWrapperOnACard, TheInputsControlsTakeTheSpreadAndTheCarry) {
  TkyxHostConfigTestCards cards(TkyxHostConfigTestCards::FixtureLoad("soundcard_inputs.json"));
  TkyxHostConfigTestCards_Configuration config = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
  TkyxSonyx_MeasurementHostEndpoints* endpoints = config->EndpointsGet();
  for (int32_t i = 0; i < endpoints->Count() && endpoint == nullptr; ++i) {
    auto* candidate = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint*>(endpoints->ItemGet(i));
    if (candidate != nullptr && candidate->AssociatedPin() != nullptr && candidate->FriendlyNameGet() == "Mic")
      endpoint = candidate;
  }
  ASSERT_NE(endpoint, nullptr);
  TkyxSonyx_MeasurementHostDevicePin* pin = endpoint->AssociatedPin();
  std::unique_ptr<TSoundcardInput> input(Create<TSoundcardInput>(nullptr));
  const std::string path = pin->InterfaceGet()->DevicePath();
  input->IDSet(SoundcardDeviceIdGenerate(path.substr(path.find_last_of("\\/") + 1), pin->KSPinIdGet()));
  input->HardwareEndpointSet(endpoint);
  TkyxHostConfigTestCards::MainThreadServe();
  ASSERT_TRUE(input->Ready());
  const std::vector<TISSControl*> controls = input->VolumeControlsGet();
  ASSERT_EQ(controls.size(), 2u);
  ASSERT_EQ(controls[0], input->Volume_Preamp());

  input->Volume_Preamp()->UniformSet(10);
  input->Volume()->UniformSet(-1);
  TISSWrapper wrapper(controls, std::array<int32_t, 2>{1, 1}, input->AGC());
  EXPECT_EQ(wrapper.AGCGet(), input->AGC());
  // The volume goes 1 dB up to its top, the preamp 10 dB up, and the volume
  // gives back 7: -1 - 7 = -8; the total moves by +3.
  EXPECT_TRUE(wrapper.LevelUpdate(3));
  EXPECT_EQ(input->Volume_Preamp()->Uniform(), 20);
  EXPECT_EQ(input->Volume()->Uniform(), -8);
  EXPECT_DOUBLE_EQ(wrapper.RangeBoundTotalGet(true), 30);
  EXPECT_DOUBLE_EQ(wrapper.RangeSpanTotalGet(), 90);
  // 4 preamp positions + 61 volume positions walked in 1 dB.
  std::unique_ptr<TISSSelect> select(
      Create<TISSSelect>(controls, std::array<int32_t, 2>{1, 1}, input->AGC(), 0.5, 1000, 0.95, 10, 10));
  EXPECT_EQ(select->_LogGet().size(), 65u);
  select.reset();
  input.reset();
}

// --- The activity ------------------------------------------------------------------------

// The activity with its decision state in view, and the series' end of an
// item callable by the test.
class ISSActivity : public TISSSelect {
public:
  using TISSSelect::TISSSelect;
  using TkyxMeasurement_TaskActivity_Series::SeriesItemDoneOnFlush;

  int32_t DecreaseStepFactor() const { return FDecreaseStepFactor; }
  int32_t InputIgnoreCount() const { return FInputIgnoreCount; }
  double PeakAbsThreshold() const { return FPeakAbsThreshold; }
  int32_t LogIndexLastIncrease() const { return FLogIndex_LastIncrease; }
  // A completion is armed, with success.
  bool CompletedWithSuccess() const {
    auto* self = const_cast<ISSActivity*>(this);
    return ProcessorFlushGet().MatchCurrent(TNotifyEvent::Of(self, &ISSActivity::CompletedOnFlush));
  }
};

using ISSMeasure = TkyxMeasurement_SignalLevel::_tMeasurement;

class ISSRun : public MeasurementTaskRun {
protected:
  void SetUp() override {
    TaskMake();
    ProcessorStreamStart();
    ExceptionsRecord();
  }
  void TearDown() override {
    TaskFreeCancelling(FActivity);
    EXPECT_TRUE(FRecorder->Messages().empty());
  }

  // The activity over the given controls at generator volume 0.5, 1 kHz,
  // threshold 0.95 of full scale, 10 ms headrooms.
  void ActivityMake(std::vector<ISSLevel*> ALevels, std::vector<int32_t> ADirections, ISSSwitch* AAGC = nullptr) {
    std::vector<TISSControl*> controls;
    for (ISSLevel* level : ALevels) controls.push_back(&level->Control);
    FActivity.reset(Create<ISSActivity>(controls, ADirections, AAGC != nullptr ? &AAGC->Control : nullptr, 0.5,
                                        1000, 0.95, 10, 10));
  }
  void ActivityStart(double AMultiplier = 1.0) {
    FProcessor->PropertiesGet()->ScaleFactorsUpdate({{0, AMultiplier}});
    FActivity->Start(FTask, nullptr);
  }
  void LastSet(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, double AValue) {
    TkyxDataSlotVectorOfDouble* slot = ABinding->DataLinkGet()->Target();
    ASSERT_NE(slot, nullptr);
    slot->Buffer->PDataGet()[slot->Dimention() - 1] = AValue;
  }
  // One acquisition of the current item with these readouts.
  void Measure(const ISSMeasure& AMeasure) {
    TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
    LastSet(input->sRMSGet(), AMeasure.RMS);
    LastSet(input->sDCGet(), AMeasure.DC);
    LastSet(input->sPeakAbsGet(), AMeasure.PeakAbs);
    FActivity->DataProcess();
  }
  // A whole item: the readouts bound by a flush, the item's acquisitions
  // measured by AMeasure, then the series' end of the item unless the
  // activity completed.
  void Item(const std::function<ISSMeasure()>& AMeasure) {
    ASSERT_FALSE(FActivity->IsCompletePending());
    FProcessor->Flush();
    for (int32_t i = 0; i < TISSSelect::AcquisitionsPerItem; ++i) Measure(AMeasure());
    if (!FActivity->IsCompletePending()) FActivity->SeriesItemDoneOnFlush(nullptr);
  }
  void Item(const ISSMeasure& AMeasure) {
    Item([AMeasure]() { return AMeasure; });
  }

  std::unique_ptr<ISSActivity> FActivity;
};

// A clean sine of peak APeak (RMS = peak / √2) with a little DC.
ISSMeasure ISSSine(double APeak) { return {APeak / std::numbers::sqrt2, 0.001, APeak}; }

TEST_F(ISSRun, TheLogHasOneItemPerSettingTheControlsCanReach) {
  struct Case {
    const char* Name;
    std::vector<std::array<double, 3>> Ranges;  // min, max, step
    size_t Items;
  };
  const Case cases[] = {
      // 1 + 16 positions of the volume.
      {"one control", {{-10.5, 12, 1.5}}, 17},
      // 4 preamp positions + 16 of the volume.
      {"two controls", {{0, 30, 10}, {-10.5, 12, 1.5}}, 20},
      // 4 × 16 + 9 (6 dB walked in 0.75 dB).
      {"three controls", {{0, 30, 10}, {-10.5, 12, 1.5}, {0, 6, 0.375}}, 73},
      {"no control", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::unique_ptr<ISSLevel>> levels;
    std::vector<ISSLevel*> pointers;
    for (const auto& r : c.Ranges) {
      levels.push_back(std::make_unique<ISSLevel>(r[0], r[1], r[2], r[0]));
      pointers.push_back(levels.back().get());
    }
    ActivityMake(pointers, std::vector<int32_t>(pointers.size(), 1));
    EXPECT_EQ(FActivity->_LogGet().size(), c.Items);
    EXPECT_EQ(FActivity->IteratorGet().Dimensions, std::vector<int32_t>{static_cast<int32_t>(c.Items)});
    EXPECT_EQ(FActivity->AcquisitionsPerItemGet(), 7);
    EXPECT_EQ(FActivity->AcquisitionTimeWindow__msGet(), 125);
    EXPECT_EQ(FActivity->OutputVolumeGet(), 0.5);
    FActivity.reset();
  }
  auto volume = ISSVolume(0);
  const std::array<TISSControl*, 1> controls{&volume->Control};
  EXPECT_THROW(Create<ISSActivity>(controls, std::vector<int32_t>{1}, nullptr, 0.0, 1000, 0.95, 10, 10),
               EAssertionFailed);
  EXPECT_THROW(Create<ISSActivity>(controls, std::vector<int32_t>{1, 1}, nullptr, 0.5, 1000, 0.95, 10, 10),
               EAssertionFailed);
}

TEST_F(ISSRun, StartChoosesTheDecreaseAndSetsUpTheItem) {
  struct Case {
    const char* Name;
    double LastStep;
    int32_t Controls;
    int32_t LastDirection;
    int32_t Factor;
  };
  const Case cases[] = {
      {"fine last control of two", 1.5, 2, 1, 6},
      {"coarse last control", 2.5, 2, 1, 1},
      {"last control left alone", 1.5, 2, 0, 1},
      {"one control", 1.5, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto preamp = ISSPreamp(0);
    ISSLevel last(-10, 10, c.LastStep, 0);
    if (c.Controls == 2)
      ActivityMake({preamp.get(), &last}, {1, c.LastDirection});
    else
      ActivityMake({&last}, {c.LastDirection});
    ActivityStart(0.5);
    EXPECT_EQ(FActivity->DecreaseStepFactor(), c.Factor);
    // The threshold is 0.95 of the channel's full scale (0.5 here).
    EXPECT_DOUBLE_EQ(FActivity->PeakAbsThreshold(), 0.475);
    // Acquisitions of 135 ms: two of them cover 250 ms; never more than 2.
    EXPECT_EQ(FActivity->InputIgnoreCount(), 2);
    EXPECT_DOUBLE_EQ(FStimulus->VolumeGet(), 0.5);
    EXPECT_EQ(FActivity->_LogIndexGet(), 0);
    const TISSSelect::_tLogEntry& entry = FActivity->_LogGet()[0];
    EXPECT_EQ(entry.Measurements.size(), 7u);
    EXPECT_EQ(entry.Levels.size(), static_cast<size_t>(c.Controls));
    EXPECT_EQ(entry.MeasuredCount, 0);
    EXPECT_EQ(FActivity->LogIndexLastIncrease(), -1);
    FActivity->Finish();
    FActivity.reset();
  }
}

// The decision at the end of each item, driven by measured levels.
TEST_F(ISSRun, DecisionsAtTheEndOfItems) {
  const double threshold = 0.95;
  const double above = 0.99, below = 0.8;
  // A flat-topped sine: its peak stays below the threshold while its RMS
  // says otherwise (error far above 5 %).
  const ISSMeasure flatTopped{0.9, 0.001, 0.94};

  struct Case {
    const char* Name;
    double Preamp, Volume;
    std::vector<ISSMeasure> Items;
    // After the last item.
    bool Completed, Success, Clipping;
    double PreampAfter, VolumeAfter;
    std::vector<double> Adjustments;  // LevelAdjustment of every item run
  };
  const Case cases[] = {
      // Above: a coarse decrease of 4 steps (6 dB), the volume alone; 2.3 dB
      // below: a fine increase of floor(min(2.3, 5) / 1.5) = 1 step; the
      // third item runs.
      {"coarse down, fine up",
       20,
       3,
       {ISSSine(above), ISSSine(threshold * std::pow(10, -2.3 / 20))},
       false,
       false,
       false,
       20,
       -1.5,
       {-6, 1.5, 0}},
      // ... above again: one step down (the factor is 1 now); below after
      // an overload: done.
      {"coarse down, fine up, fine down, done",
       20,
       3,
       {ISSSine(above), ISSSine(threshold * std::pow(10, -2.3 / 20)), ISSSine(above), ISSSine(below)},
       true,
       true,
       false,
       20,
       -3,
       {-6, 1.5, -1.5, 0}},
      // The peak exactly at the threshold counts as not above, and is not
      // below either: no fine increase, done.
      {"at the threshold after a decrease", 20, 3, {ISSSine(above), ISSSine(threshold)}, true, true, false, 20, -3,
       {-6, 0}},
      // Below: the preamp steps up; above: the volume 6 dB down;
      // flat-topped below the threshold: back to the setting the item of
      // the increase measured.
      {"clipping after an increase", 10, 3, {ISSSine(below), ISSSine(above), flatTopped}, true, true, true, 10, 3,
       {0, -6, 0}},
      {"clipping without an increase", 20, 3, {ISSSine(above), flatTopped}, true, true, true, 20, -3, {-6, 0}},
      // Nothing can step up (the preamp is at its top): done after one item.
      {"below with nothing to raise", 30, 3, {ISSSine(below)}, true, true, false, 30, 3, {0}},
      {"no AC signal", 30, 3, {ISSMeasure{0.5, 0.5, 0.8}}, true, false, false, 30, 3, {0}},
      // A held peak of 0.005 % of full scale is no signal.
      {"no level", 30, 3, {ISSMeasure{0.00005 / std::numbers::sqrt2, 0, 0.00005}}, true, false, false, 30, 3, {0}},
      // Above with every control at its bottom: the decrease fails.
      {"above at the bottom", 0, -10.5, {ISSSine(above)}, true, false, false, 0, -10.5, {-6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto preamp = ISSPreamp(c.Preamp);
    auto volume = ISSVolume(c.Volume);
    ActivityMake({preamp.get(), volume.get()}, {1, 1});
    ActivityStart();
    for (const ISSMeasure& item : c.Items) Item(item);
    EXPECT_EQ(FActivity->IsCompletePending(), c.Completed);
    if (c.Completed) {
      EXPECT_EQ(FActivity->CompletedWithSuccess(), c.Success);
    }
    EXPECT_EQ(FActivity->ClippingDetectedGet(), c.Clipping);
    EXPECT_EQ(preamp->Value, c.PreampAfter);
    EXPECT_EQ(volume->Value, c.VolumeAfter);
    const int32_t last = FActivity->_LogIndexGet();
    ASSERT_EQ(static_cast<size_t>(last + 1), c.Adjustments.size());
    for (int32_t i = 0; i <= last; ++i)
      EXPECT_EQ(FActivity->_LogGet()[static_cast<size_t>(i)].LevelAdjustment, c.Adjustments[static_cast<size_t>(i)])
          << "item " << i;
    if (c.Completed && c.Success) {
      EXPECT_EQ(FActivity->ResultsGet(), (TISSSelect::_tResults{{&preamp->Control, c.PreampAfter},
                                                                {&volume->Control, c.VolumeAfter}}));
    } else {
      EXPECT_TRUE(FActivity->ResultsGet().empty());
    }
    if (c.Completed) {
      EXPECT_FALSE(FStimulus->ActiveGet()) << "completion stops the stimulus";
    }
    FActivity->Finish();
    FActivity.reset();
  }
}

TEST_F(ISSRun, TheClippingFallBackRestoresTheMeasurementOfTheIncrease) {
  auto preamp = ISSPreamp(10);
  auto volume = ISSVolume(3);
  ActivityMake({preamp.get(), volume.get()}, {1, 1});
  ActivityStart();
  Item(ISSSine(0.8));
  EXPECT_EQ(FActivity->LogIndexLastIncrease(), 0);
  Item(ISSSine(0.99));
  Item(ISSMeasure{0.9, 0.001, 0.94});
  ASSERT_TRUE(FActivity->CompletedWithSuccess());
  EXPECT_DOUBLE_EQ(FActivity->PeakAbsGet(), 0.8);
  EXPECT_DOUBLE_EQ(FActivity->RMSGet(), 0.8 / std::numbers::sqrt2);
  EXPECT_DOUBLE_EQ(FActivity->DCGet(), 0.001);
  // The flat-topped item: |0.94 − 0.9·√2| over 0.9·√2.
  const TISSSelect::_tLogEntry& clipped = FActivity->_LogGet()[2];
  EXPECT_NEAR(clipped.PeakAbsError__percents, (0.9 * std::numbers::sqrt2 - 0.94) * 100 / (0.9 * std::numbers::sqrt2),
              1e-9);
  EXPECT_EQ(clipped.Levels, (std::vector<double>{20, -3}));
  EXPECT_EQ(FActivity->_LogGet()[0].Levels, (std::vector<double>{10, 3}));
  EXPECT_EQ(preamp->Value, 10);
  EXPECT_EQ(volume->Value, 3);
}

TEST_F(ISSRun, OneControlSwitchesTheAutomaticGainOnlyFarBelowTheThreshold) {
  struct Case {
    const char* Name;
    bool Valid, On;
    double Peak;
    bool Switched;  // and the next item runs
  };
  const double threshold = 0.95;
  const Case cases[] = {
      {"5 dB below", true, false, threshold * std::pow(10, -5.0 / 20), true},
      {"3 dB below", true, false, threshold * std::pow(10, -3.0 / 20), false},
      {"already on", true, true, threshold * std::pow(10, -5.0 / 20), false},
      {"no switch", false, false, threshold * std::pow(10, -5.0 / 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto volume = ISSVolume(3);
    ISSSwitch agc(c.Valid);
    agc.On = c.On;
    ActivityMake({volume.get()}, {1}, &agc);
    ActivityStart();
    Item(ISSSine(c.Peak));
    EXPECT_EQ(FActivity->IsCompletePending(), !c.Switched);
    EXPECT_EQ(agc.On, c.Switched || c.On);
    EXPECT_EQ(volume->Value, 3) << "one control is never raised";
    EXPECT_EQ(FActivity->_LogIndexGet(), c.Switched ? 1 : 0);
    FActivity->Finish();
    FActivity.reset();
  }
}

TEST_F(ISSRun, OneControlDecreasesByOneStepOrTheWholeDecibelsAbove) {
  struct Case {
    double Step;
    double Decrease;
  };
  // Factor 1: the larger of one step and the steps that fit in 1 dB.
  const Case cases[] = {{1.5, -1.5}, {0.375, -0.75}, {2.5, -2.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Step);
    ISSLevel volume(-30, 30, c.Step, 15);
    ActivityMake({&volume}, {1});
    ActivityStart();
    Item(ISSSine(0.99));
    EXPECT_EQ(FActivity->_LogGet()[0].LevelAdjustment, c.Decrease);
    EXPECT_DOUBLE_EQ(volume.Value, 15 + c.Decrease);
    FActivity->Finish();
    FActivity.reset();
  }
}

TEST_F(ISSRun, DeviationAndPeakStatisticsOfAnItem) {
  auto preamp = ISSPreamp(30);
  auto volume = ISSVolume(3);
  ActivityMake({preamp.get(), volume.get()}, {1, 1});
  ActivityStart();
  FProcessor->Flush();
  const TISSSelect::_tLogEntry& entry = FActivity->_LogGet()[0];
  // The first measurement is left out of the peak statistics.
  Measure({0.5, 0, 0.9});
  EXPECT_EQ(entry.MeasuredCount, 1);
  EXPECT_NEAR(entry.Deviation, 20 * std::log10(0.9 / 0.95), 1e-12);
  EXPECT_EQ(entry.PeakAbsMax, 0);
  EXPECT_EQ(entry.PeakAbsError__percents, 0);
  EXPECT_EQ(entry.Levels, (std::vector<double>{30, 3}));
  // The second counts: the sine peak of the RMS is the larger.
  Measure({0.5, 0, 0.6});
  EXPECT_DOUBLE_EQ(entry.PeakAbsMax, 0.5 * std::numbers::sqrt2);
  EXPECT_NEAR(entry.PeakAbsError__percents, (0.5 * std::numbers::sqrt2 - 0.6) * 100 / (0.5 * std::numbers::sqrt2),
              1e-12);
  // A peak of 0 stands for the smallest 24-bit step; its error, 0.1·√2
  // against the item's largest peak, is the larger now.
  Measure({0.1, 0, 0});
  EXPECT_NEAR(entry.Deviation, -144.4944, 1e-4);
  EXPECT_NEAR(entry.PeakAbsError__percents, 20, 1e-12);
  EXPECT_DOUBLE_EQ(entry.PeakAbsMax, 0.5 * std::numbers::sqrt2);
  // A smaller error leaves it.
  Measure({0.5, 0, 0.7});
  EXPECT_NEAR(entry.PeakAbsError__percents, 20, 1e-12);
  EXPECT_EQ(entry.MeasuredCount, 4);
  EXPECT_FALSE(FActivity->IsCompletePending());
}

TEST_F(ISSRun, ProgressCountsItemsAndMeasurements) {
  EXPECT_EQ(TISSSelect::ProgressGet__percentsOf(nullptr), 0);
  // 0 .. 12 in steps of 1.5: 9 positions, 10 items.
  ISSLevel volume(0, 12, 1.5, 12);
  ActivityMake({&volume}, {1});
  ASSERT_EQ(FActivity->_LogGet().size(), 10u);
  EXPECT_EQ(FActivity->ProgressGet__percents(), 0);
  ActivityStart();
  Item(ISSSine(0.99));
  Item(ISSSine(0.99));
  FProcessor->Flush();
  for (int32_t i = 0; i < 3; ++i) Measure(ISSSine(0.99));
  // (2 + 3/8) × 100 / 11.
  EXPECT_NEAR(FActivity->ProgressGet__percents(), 21.5909, 1e-4);
}

using ISSColumns = test::TValueListRow::TColumns;

ISSColumns ISSLogColumns(const TISSSelect* AActivity) {
  IRef<test::TValueListRow> row(new test::TValueListRow());
  TISSSelect::LogAddOf(AActivity, IRef<IkyxValueListBuilder>(row.get()));
  return row->Columns;
}

TEST_F(ISSRun, LogColumnsReportTheLastItemWithMeasurements) {
  const ISSColumns empty{{"##", ""},  {"m#", ""},    {"PkAbs, Max", ""}, {"PkAbs, Err %", ""},
                         {"± dB", ""}, {"L.Adj., dB", ""}, {"RMS", ""}, {"DC", ""},
                         {"PkAbs", ""}, {"..ByRMS", ""}, {"PAPR", ""}};
  EXPECT_EQ(ISSLogColumns(nullptr), empty);
  auto preamp = ISSPreamp(20);
  auto volume = ISSVolume(3);
  ActivityMake({preamp.get(), volume.get()}, {1, 1});
  EXPECT_EQ(ISSLogColumns(FActivity.get()), empty);
  ActivityStart();
  EXPECT_EQ(ISSLogColumns(FActivity.get()), empty) << "no measurement yet";
  // Item 0: peak 0.99 over a sine of RMS 0.6; DC 0.0125.
  Item(ISSMeasure{0.6, 0.0125, 0.99});
  // Item 1 has no measurement yet: item 0 is reported.
  const ISSColumns item0{{"##", "0"},
                         {"m#", "7"},
                         {"PkAbs, Max", ".9900"},
                         // |0.99 − 0.6·√2| / 0.99 = 14.2901 %
                         {"PkAbs, Err %", "14.290"},
                         // 20·log10(0.99 / 0.95)
                         {"± dB", ".358"},
                         {"L.Adj., dB", "-6.000"},
                         {"RMS", ".6000"},
                         {"DC", ".012500"},
                         {"PkAbs", ".9900"},
                         {"..ByRMS", ".8485"},
                         {"PAPR", "1.650"}};
  EXPECT_EQ(ISSLogColumns(FActivity.get()), item0);
  FProcessor->Flush();
  Measure(ISSSine(0.5));
  const ISSColumns item1 = ISSLogColumns(FActivity.get());
  ASSERT_EQ(item1.size(), 11u);
  EXPECT_EQ(item1[0], (std::pair<std::string, std::string>{"##", "1"}));
  EXPECT_EQ(item1[1], (std::pair<std::string, std::string>{"m#", "1"}));
  EXPECT_EQ(item1[2], (std::pair<std::string, std::string>{"PkAbs, Max", ".0000"})) << "the first is left out";
}

TEST_F(ISSRun, LogTextBeforeTheFirstMeasurement) {
  auto preamp = ISSPreamp(20);
  auto volume = ISSVolume(3);
  ActivityMake({preamp.get(), volume.get()}, {1, 1});
  ActivityStart();
  EXPECT_EQ(FActivity->LogDetailsGet(),
            "Volume: 0.500 (-6.021 dB)\r\n"
            "  ##:#; pk; pk[rms]; rms; DC; CF; pk[max]; pk[err, %]; dev, dB; adj, dB; @ levels; ...\r\n"
            "   1: 0; -.----;  -.----; -.----; -.------; -.---; -.----; -.---%; -.---; -.---; ...");
  FActivity->Finish();
  // One control: the header ends with the levels.
  ActivityMake({volume.get()}, {1});
  ActivityStart();
  const std::string text = FActivity->LogDetailsGet();
  EXPECT_NE(text.find("@ levels\r\n"), std::string::npos) << text;
}

// A sine whose level follows the controls: the sine reaches the threshold
// at a total of +5 dB; the converter clips at full scale (1.0), where the
// RMS is that of the flat-topped sine.
ISSMeasure ISSPlant(const ISSLevel& APreamp, const ISSLevel& AVolume) {
  const double amplitude = 0.95 * std::pow(10, (APreamp.Value + AVolume.Value - 5) / 20);
  if (amplitude <= 1) return {amplitude / std::numbers::sqrt2, 0.002, amplitude};
  // Quarter period: A·sin θ up to θ0 = asin(1 / A), then 1.
  const double t0 = std::asin(1 / amplitude);
  const double meanSquare = 2 / std::numbers::pi *
                            (amplitude * amplitude * (t0 / 2 - std::sin(2 * t0) / 4) + (std::numbers::pi / 2 - t0));
  return {std::sqrt(meanSquare), 0.002, 1.0};
}

TEST_F(ISSRun, TheSelectionApproachesTheThresholdFromBelow) {
  auto preamp = ISSPreamp(0);
  auto volume = ISSVolume(-10.5);
  ActivityMake({preamp.get(), volume.get()}, {1, 1});
  ActivityStart();
  for (int32_t i = 0; i < 20 && !FActivity->IsCompletePending(); ++i)
    Item([&]() { return ISSPlant(*preamp, *volume); });
  ASSERT_TRUE(FActivity->CompletedWithSuccess());
  // Totals: −10.5, −0.5 (preamp up), 9.5 (preamp up, clipped), 4.0 (6 dB
  // down: preamp 10, the volume carried to −6), 5.5 (fine +1.5, above), 4.0
  // (−1.5): 1 dB below the threshold.
  EXPECT_EQ(FActivity->_LogIndexGet(), 5);
  EXPECT_EQ(FActivity->ResultsGet(),
            (TISSSelect::_tResults{{&preamp->Control, 10}, {&volume->Control, -6}}));
  EXPECT_FALSE(FActivity->ClippingDetectedGet());
  EXPECT_NEAR(FActivity->PeakAbsGet(), 0.95 * std::pow(10, -1.0 / 20), 1e-12);
  const std::string golden =
      SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/kyxMeasurement_InputSensitivity_Details.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(FActivity->LogDetailsGet(), golden);
}

// --- Targets of the level-control scaling -------------------------------------------------

TEST(ISSScalingTarget, CorrectionsAndVolumeLimit) {
  TVolumeScaleBuilder builder;
  struct Case {
    const char* Name;
    double MaxLevel, Volume, VolumeMax, LevelDefault, SafeMax, RMSPrev;
    bool ResolutionIncrease;
    double RMS, VolumeAfter;
  };
  const Case cases[] = {
      // RMS 0.5 · 0.70711 / 1 = 0.35355 above 0.3: dB(0.3 / 0.35355) =
      // −1.427, two steps down: × 0.79433.
      {"above the safe level", 1.0, 0.5, 1.0, 0.5, 0.3, -1, false, 0.280837, 0.397164},
      {"below the safe level", 1.0, 0.5, 1.0, 0.5, 0.4, -1, false, 0.353553, 0.5},
      // RMS 0.5 · 0.70711 / 4 = 0.088388; 7.09 dB below the previous 0.2:
      // k = 7, up by 5 dB (× 1.77828).
      {"far below the previous target", 4.0, 0.5, 1.0, 0.5, 0.5, 0.2, true, 0.157180, 0.889140},
      // 3.35 dB below 0.13: k = 3, no change.
      {"near the previous target", 4.0, 0.5, 1.0, 0.5, 0.5, 0.13, true, 0.088388, 0.5},
      {"without resolution increase", 4.0, 0.5, 1.0, 0.5, 0.5, 0.2, false, 0.088388, 0.5},
      {"no previous target", 4.0, 0.5, 1.0, 0.5, 0.5, -1, true, 0.088388, 0.5},
      // Raised by 5 dB to 0.889 but limited to 0.6: RMS × 0.6 / 0.88914.
      {"volume limit", 4.0, 0.5, 0.6, 0.5, 0.5, 0.2, true, 0.106067, 0.6},
      {"volume limit alone", 1.0, 0.5, 0.25, 0.5, 0.4, -1, false, 0.176777, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TInputLineLevelsScalingTarget t = TInputLineLevelsScalingTarget::Create(
        c.MaxLevel, c.Volume, c.VolumeMax, &builder, c.LevelDefault, c.SafeMax, 1.0, c.RMSPrev, c.ResolutionIncrease);
    EXPECT_NEAR(t.RMS, c.RMS, 1e-6);
    EXPECT_NEAR(t.ReferenceVolume, c.VolumeAfter, 1e-6);
    EXPECT_EQ(t.ScaleMax__Vrms, c.MaxLevel);
  }
  EXPECT_THROW(TInputLineLevelsScalingTarget::Create(1, 0.5, 1, nullptr, 0.5, 0.3, 1, -1, false), EAssertionFailed);
}

class ISSScalingParameters : public ::testing::Test {
protected:
  void SetUp() override { FOutput->NominalSet(1.0); }
  // The generator volume that gives AVolts at the output.
  double VolumeOf(double AVolts) const { return TOutputLineLevel::VolumeNominal() * AVolts; }

  std::unique_ptr<TOutputLineLevel> FOutput{Create<TOutputLineLevel>(nullptr)};
  TVolumeScaleBuilder FBuilder;
};

TEST_F(ISSScalingParameters, TargetsFromTheReferenceLevel) {
  // 0.5 V at the reference volume recorded as RMS 0.3: a full-scale sine
  // would take 0.5 · 0.70711 / 0.3 = 1.178511 V.
  const TInputLineLevelsScalingParameters p =
      TInputLineLevelsScalingParameters::Create(FOutput.get(), &FBuilder, VolumeOf(0.5), 0.3, 0, 3, 0, false);
  EXPECT_DOUBLE_EQ(p.ReferenceVolume, VolumeOf(0.5));
  EXPECT_NEAR(p.ReferenceLevel_Vrms, 0.5, 1e-12);
  EXPECT_NEAR(p.ReferenceLevelMax_Vrms, 1.178511, 1e-6);
  // The input ranges: 0.8, 2, 4 and 8 V peak.
  ASSERT_EQ(p.TargetLevels.size(), 4u);
  const double ranges[] = {0.565685, 1.414214, 2.828427, 5.656854};
  // 0.5 V · 0.70711 / range: 0.625 is above the safe 0.500593 (3 dB of
  // headroom): 1.93 dB, two steps down; the others fit.
  const double rms[] = {0.496455, 0.25, 0.125, 0.0625};
  const double volumes[] = {VolumeOf(0.5) * 0.794328, VolumeOf(0.5), VolumeOf(0.5), VolumeOf(0.5)};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(p.TargetLevels[i].ScaleMax__Vrms, ranges[i], 1e-6);
    EXPECT_NEAR(p.TargetLevels[i].RMS, rms[i], 1e-6);
    EXPECT_NEAR(p.TargetLevels[i].ReferenceVolume, volumes[i], 1e-6);
  }
}

TEST_F(ISSScalingParameters, TheOutputHeadroomLimitsTheVolume) {
  // The nominal 1 V less 9 dB: 0.354813 V, below the reference 0.5 V.
  const TInputLineLevelsScalingParameters p =
      TInputLineLevelsScalingParameters::Create(FOutput.get(), &FBuilder, VolumeOf(0.5), 0.3, 0, 3, 9, false);
  ASSERT_EQ(p.TargetLevels.size(), 4u);
  // Target 0 at 0.397164 (after its 2 dB) is limited to 0.354813: RMS
  // 0.496455 · 0.354813 / 0.397164; the others from 0.5 V.
  EXPECT_NEAR(p.TargetLevels[0].ReferenceVolume, VolumeOf(0.354813), 1e-6);
  EXPECT_NEAR(p.TargetLevels[0].RMS, 0.443517, 1e-6);
  EXPECT_NEAR(p.TargetLevels[1].ReferenceVolume, VolumeOf(0.354813), 1e-6);
  EXPECT_NEAR(p.TargetLevels[1].RMS, 0.177407, 1e-6);
  EXPECT_NEAR(p.ReferenceLevel_Vrms, 0.5, 1e-12) << "the reference stays what was measured";
}

TEST_F(ISSScalingParameters, AFirstRangeThatLosesTooMuchShiftsTheScale) {
  // 10 dB of input headroom: safe 0.223607. Range 0 (RMS 0.625) loses 9 dB,
  // range 1 (0.25) 1 dB: 8 dB between their volumes, more than the 7.96 dB
  // between the ranges less 1: the scale is built again for 1.178511 · 2.5.
  const TInputLineLevelsScalingParameters p =
      TInputLineLevelsScalingParameters::Create(FOutput.get(), &FBuilder, VolumeOf(0.5), 0.3, 0, 10, 0, false);
  EXPECT_NEAR(p.ReferenceLevelMax_Vrms, 1.178511, 1e-6) << "the reference maximum keeps its value";
  const std::vector<double> shifted = FBuilder.MaxLevels__VrmsGet(1.178511 * 2.5);
  ASSERT_EQ(p.TargetLevels.size(), shifted.size());
  for (size_t i = 0; i < shifted.size(); ++i) EXPECT_NEAR(p.TargetLevels[i].ScaleMax__Vrms, shifted[i], 1e-6);
  // The scale for 2.946 V rms starts at 4 V peak (2.828427 V rms): 0.5 V ·
  // 0.70711 / 2.828427 = 0.125 fits below the safe level as it is.
  ASSERT_EQ(p.TargetLevels.size(), 4u);
  EXPECT_NEAR(p.TargetLevels[0].ScaleMax__Vrms, 2.828427, 1e-6);
  EXPECT_NEAR(p.TargetLevels[0].RMS, 0.125, 1e-9);
  EXPECT_NEAR(p.TargetLevels[0].ReferenceVolume, VolumeOf(0.5), 1e-9);
  EXPECT_NEAR(p.TargetLevels[1].ScaleMax__Vrms, 5.656854, 1e-6);
  EXPECT_NEAR(p.TargetLevels[1].RMS, 0.0625, 1e-9);
}

TEST_F(ISSScalingParameters, ContractChecks) {
  EXPECT_THROW(TInputLineLevelsScalingParameters::Create(nullptr, &FBuilder, 0.5, 0.3, 0, 3, 0, false),
               EAssertionFailed);
  EXPECT_THROW(TInputLineLevelsScalingParameters::Create(FOutput.get(), nullptr, 0.5, 0.3, 0, 3, 0, false),
               EAssertionFailed);
  EXPECT_THROW(TInputLineLevelsScalingParameters::Create(FOutput.get(), &FBuilder, 0.5, 0.3, -0.3, 3, 0, false),
               EAssertionFailed)
      << "no AC part";
  // No headroom left at all: the safe level is 0, and no target fits.
  EXPECT_THROW(TInputLineLevelsScalingParameters::Create(FOutput.get(), &FBuilder, 0.5, 0.3, 0, INFINITY, 0, false),
               EAssertionFailed);
  // One range: nothing to compare it with.
  TVolumeScaleBuilder single(1);
  const TInputLineLevelsScalingParameters p =
      TInputLineLevelsScalingParameters::Create(FOutput.get(), &single, VolumeOf(0.5), 0.3, 0, 3, 0, false);
  EXPECT_EQ(p.TargetLevels.size(), 1u);
}

}  // namespace
}  // namespace kyx
