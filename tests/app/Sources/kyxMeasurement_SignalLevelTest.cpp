// The signal-level measurement: its duration helpers against exact rational
// arithmetic (tests/reference/make_signal_level_alignment.py) and the sine
// grid's named cases, the measurement record, and the activity started on a
// measurement task without endpoints (processor and stimulus made active by
// hand, the processor flushed by hand), where the level readouts are bound
// to the processor's channel buffers and given values by hand.

#include "app/Sources/kyxMeasurement_SignalLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerators.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/MeasurementTaskRunTestSupport.h"

namespace kyx {
namespace {

using TSigLvl = TkyxMeasurement_SignalLevel;
using TSigLvlGenerator = TkyxMediaStreamSource_RTAClient_Generator;

// A sine generator source at ARate, as the activity's stimulus set-up makes it.
TSigLvlGenerator* SigLvlSineCreate(TComponent* AOwner, int32_t ARate, double AFrequency) {
  auto* generator = Create<TSigLvlGenerator>(AOwner);
  GeneratorSignalSetup(generator, gsSine, AFrequency, 0, ARate, true);
  return generator;
}

// --- Duration helpers -------------------------------------------------------------------

TEST(SigLvlDurations, TheSineGridCasesOfTheStimulusSetUp) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  struct Case {
    double Frequency;
    double Duration;
    double Align;   // GeneratorPeriodsAlign
    double Cover4;  // GeneratorPeriodsCover, at least 4 periods
  };
  const double p997 = 1000.0 / 997;
  const Case cases[] = {
      // 48 samples a period: whole milliseconds; 25 periods of weighting.
      {1000, 125, 125, 125},
      {1000, 25, 25, 25},
      // 48.14 samples a period: the unit is 7 periods (337 samples); 125 ms
      // takes 18 units, 25 ms of weighting 25 periods.
      {997, 125, 18 * 7 * p997, 125 * p997},
      {997, 25, 4 * 7 * p997, 25 * p997},
      // The weighting's four-period minimum exceeds 25 ms.
      {100, 25, 30, 40},
      // 133.3 samples a period: the unit is 3 periods (400 samples) and
      // 125 ms is exactly 15 of them, although the division leaves a hair
      // above 15.
      {360, 125, 125, 125},
      {360, 25, 25, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Frequency) + " Hz, " + std::to_string(c.Duration) + " ms");
    TSigLvlGenerator* generator = SigLvlSineCreate(owner.get(), 48000, c.Frequency);
    EXPECT_NEAR(TSigLvl::GeneratorPeriodsAlign(generator, c.Duration), c.Align, 1e-9);
    EXPECT_NEAR(TSigLvl::GeneratorPeriodsCover(generator, 4, c.Duration), c.Cover4, 1e-9);
  }
  // The unit of 997 Hz lies within a fifth of a sample of 337 samples.
  TSigLvlGenerator* generator = SigLvlSineCreate(owner.get(), 48000, 997);
  EXPECT_NEAR(TSigLvl::GeneratorPeriodsAlign(generator, 1) * 48, 337, 0.2);
}

TEST(SigLvlDurations, MatchExactRationalArithmetic) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/signal_level_alignment.txt");
  ASSERT_TRUE(in.good());
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  std::string line;
  int32_t cases = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    double rate = 0, frequency = 0, duration = 0, align = 0, cover = 0;
    fields >> rate >> frequency >> duration >> align >> cover;
    ASSERT_FALSE(fields.fail()) << line;
    SCOPED_TRACE(line);
    TSigLvlGenerator* generator = SigLvlSineCreate(owner.get(), static_cast<int32_t>(rate), frequency);
    EXPECT_NEAR(TSigLvl::GeneratorPeriodsAlign(generator, duration), align, 1e-9 * align);
    EXPECT_NEAR(TSigLvl::GeneratorPeriodsCover(generator, 4, duration), cover, 1e-9 * cover);
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

TEST(SigLvlDurations, AGeneratorWithoutRateOrSignalPeriodIsRefused) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  EXPECT_THROW(TSigLvl::GeneratorPeriodsAlign(nullptr, 125), EAssertionFailed);
  EXPECT_THROW(TSigLvl::GeneratorPeriodsCover(nullptr, 4, 25), EAssertionFailed);
  // No signal yet: no period to count in (it would divide by 0).
  auto* empty = Create<TSigLvlGenerator>(owner.get());
  empty->SampleRate__HzSet(48000);
  EXPECT_THROW(TSigLvl::GeneratorPeriodsAlign(empty, 125), EAssertionFailed);
  EXPECT_THROW(TSigLvl::GeneratorPeriodsCover(empty, 4, 25), EAssertionFailed);
}

// --- Measurement record -----------------------------------------------------------------

TEST(SigLvlMeasurement, ArithmeticAndDerivedValues) {
  const TSigLvl::_tMeasurement a{0.5, -0.1, 0.8};
  const TSigLvl::_tMeasurement b{0.25, 0.3, 0.4};
  struct Case {
    const char* Name;
    TSigLvl::_tMeasurement Got;
    TSigLvl::_tMeasurement Expected;
  };
  const Case cases[] = {
      {"a + b", a + b, {0.75, 0.2, 1.2}},
      {"a * 4", a * 4, {2.0, -0.4, 3.2}},
      {"a / 4", a / 4, {0.125, -0.025, 0.2}},
      {"(a + b) / 2", (a + b) / 2, {0.375, 0.1, 0.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_DOUBLE_EQ(c.Got.RMS, c.Expected.RMS);
    EXPECT_DOUBLE_EQ(c.Got.DC, c.Expected.DC);
    EXPECT_DOUBLE_EQ(c.Got.PeakAbs, c.Expected.PeakAbs);
  }
  EXPECT_DOUBLE_EQ(a.CrestFactor(), 1.6);
  EXPECT_DOUBLE_EQ((TSigLvl::_tMeasurement{0, 0, 0.8}).CrestFactor(), 0);
  EXPECT_DOUBLE_EQ((TSigLvl::_tMeasurement{-1, 0, 0.8}).CrestFactor(), 0);
  EXPECT_DOUBLE_EQ(a.PeakAbsByRMS(), 0.5 * std::sqrt(2.0));
  TSigLvl::_tMeasurement r = a;
  r.Reset();
  EXPECT_EQ(r.RMS, 0);
  EXPECT_EQ(r.DC, 0);
  EXPECT_EQ(r.PeakAbs, 0);
}

// --- The activity on a task -------------------------------------------------------------

class SigLvlActivity : public TkyxMeasurement_SignalLevel {
public:
  using TkyxMeasurement_SignalLevel::TkyxMeasurement_SignalLevel;
};

class SigLvlRun : public MeasurementTaskRun {
protected:
  void TearDown() override { TaskFreeCancelling(FActivity); }
  // 997 Hz on channel 0, 2 items of 3 acquisitions of 125 ms, 10 ms
  // before and 5 ms after the window.
  void ActivityStart() {
    FActivity.reset(Create<SigLvlActivity>(997, 0, 2, 125, 3, 10, 5));
    FActivity->Start(FTask, nullptr);
  }
  // The readout slot of a kind, bound by a flush; its last element and the
  // element at AIndex (a readout index, 0 = after the pretrigger) get values.
  TkyxDataSlotVectorOfDouble* Slot(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding) {
    TkyxDataSlotVectorOfDouble* slot = ABinding->DataLinkGet()->Target();
    EXPECT_NE(slot, nullptr);
    return slot;
  }
  void LastSet(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, double AValue) {
    TkyxDataSlotVectorOfDouble* slot = Slot(ABinding);
    slot->Buffer->PDataGet()[slot->Dimention() - 1] = AValue;
  }

  std::unique_ptr<SigLvlActivity> FActivity;
};

TEST_F(SigLvlRun, StartPutsTheItemOnTheSineGrid) {
  ActivityStart();
  const double unit = 7 * 1000.0 / 997;  // 337 samples, nearly
  TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
  // 10 ms of pretrigger at 48 kHz.
  EXPECT_EQ(input->ReadoutIndexStartFromGet(), 480);
  EXPECT_EQ(input->DataSourceGet(), FProcessor);
  EXPECT_EQ(input->ChannelGet(), 0);

  // The stimulus: a 997 Hz sine without silence, its period the units that
  // cover window and headrooms (140 ms: 20 units).
  ASSERT_NE(FStimulus->GeneratorGet(), nullptr);
  EXPECT_EQ(FStimulus->GeneratorClassGet(), TkyxSignalGenerator_Sine::StaticClass());
  EXPECT_DOUBLE_EQ(FStimulus->GeneratorPropertiesGet()->Frequency(), 997);
  EXPECT_EQ(FStimulus->GeneratorPropertiesGet()->SilenceSampleCount(), 0u);
  EXPECT_NEAR(FStimulus->PeriodDuration__msGet(), 20 * unit, 1e-9);

  // The processor: window, scope window on the grid, weightings of 25
  // periods; the item's trigger (on the activity's copy: the scheduler
  // runs the live one), one periodic acquisition of window + pretrigger per
  // grid period.
  TkyxMediaStreamRTAProperties* props = FProcessor->PropertiesGet();
  EXPECT_DOUBLE_EQ(props->TimeWindow__msGet(), 125);
  EXPECT_NEAR(props->ScopeTimeWindow__msGet(), 18 * unit, 1e-9);
  for (double weighting : {props->RMSTimeWeighting__msGet(), props->PeakAbsTimeWeighting__msGet(),
                           props->DCTimeWeighting__msGet()})
    EXPECT_NEAR(weighting, 25 * 1000.0 / 997, 1e-9);
  TkyxMediaStreamTriggerProperties* trigger = FActivity->ProcessorPropertiesGet()->TriggerGet();
  EXPECT_EQ(trigger->ModeGet(), mstmPeriodic);
  EXPECT_DOUBLE_EQ(trigger->Acquision__msGet(), 135);
  EXPECT_DOUBLE_EQ(trigger->Pretriggering__msGet(), 0);
  EXPECT_NEAR(trigger->Param_PeriodicGet()->PeriodDuration__msGet(), 20 * unit, 1e-9);
  EXPECT_EQ(trigger->Param_PeriodicGet()->PeriodCountGet(), 1);
  EXPECT_DOUBLE_EQ(props->TriggerGet()->Acquision__msGet(), 135);

  // The scheduler: item 0 expects 3 acquisitions of 135 ms over the
  // stimulus period.
  const TkyxMeasurement_AcquisitionScheduler::_tStateData& state = FActivity->SchedulerGet()->StateDataGet(0);
  EXPECT_EQ(state.AcquisitionsExpected(), 3);
  EXPECT_DOUBLE_EQ(state.AcquisitionDuration__ms, 135);
  EXPECT_NEAR(state.StimulusPeriod__ms, 20 * unit, 1e-9);
  EXPECT_DOUBLE_EQ(FActivity->TriggerAcquisition__msGet(), 135);

  // A repeat of the item sets its acquisitions up again before re-arming them.
  FActivity->SchedulerGet()->AcquisitionSetup(0, 1, 1, 1, 0);
  FActivity->SeriesItemRepeat(FActivity->IteratorGet().Indices, 0, FProcessor);
  EXPECT_EQ(state.AcquisitionsExpected(), 3);
  EXPECT_DOUBLE_EQ(state.AcquisitionDuration__ms, 135);
  EXPECT_NEAR(state.StimulusPeriod__ms, 20 * unit, 1e-9);

  FActivity->Finish();
  EXPECT_EQ(input->DataSourceGet(), nullptr);
}

// Counts the calls of the series' generator handler.
class SigLvlGeneratorProbe : public TObject {
public:
  int32_t Calls = 0;
  void GeneratorInit(TkyxMediaStreamSource_RTAClient_Generator*, TGeneratorSignal, double, double, bool) { ++Calls; }
};

TEST_F(SigLvlRun, TheSineIsSetUpWithoutTheSeriesGeneratorHandler) {
  SigLvlGeneratorProbe probe;
  FActivity.reset(Create<SigLvlActivity>(440, 0, 1, 125, 1, 0, 0));
  FActivity->OnGeneratorInitSet(TkyxMeasurement_TaskActivity_Series::_tGeneratorInitEvent::Of(
      &probe, &SigLvlGeneratorProbe::GeneratorInit));
  FActivity->Start(FTask, nullptr);
  EXPECT_EQ(probe.Calls, 0);
  EXPECT_EQ(FStimulus->GeneratorClassGet(), TkyxSignalGenerator_Sine::StaticClass());
  EXPECT_DOUBLE_EQ(FStimulus->GeneratorPropertiesGet()->Frequency(), 440);
  EXPECT_EQ(FStimulus->SampleRate__HzGet(), 48000u);
}

TEST_F(SigLvlRun, TheReadoutsStartAfterThePretriggerRoundedUpToAFifthOfASample) {
  // At 48 kHz: fifths of a sample rounded up, then the nearest sample.
  struct Case {
    double Headroom__ms;
    int32_t StartFrom;
  };
  const Case cases[] = {
      {10, 480},      // 480 samples exactly
      {10.01, 481},   // 480.48: 480.6 in fifths, nearer 481
      {10.002, 480},  // 480.096: 480.2 in fifths
      {0.001, 0},     // 0.048: 0.2 in fifths
      {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Headroom__ms);
    FActivity.reset(Create<SigLvlActivity>(1000, 0, 1, 125, 1, c.Headroom__ms, 0));
    FActivity->Start(FTask, nullptr);
    EXPECT_EQ(FActivity->InputGet()->ReadoutIndexStartFromGet(), c.StartFrom);
    FActivity->Finish();
  }
}

TEST_F(SigLvlRun, AStartThatFailsLeavesTheInputOffTheProcessor) {
  // No sine of 0 Hz: the stimulus set-up of the first item refuses it.
  FActivity.reset(Create<SigLvlActivity>(0, 0, 1, 125, 3, 10, 5));
  EXPECT_THROW(FActivity->Start(FTask, nullptr), EAssertionFailed);
  EXPECT_TRUE(FActivity->IsAborted());
  EXPECT_FALSE(FActivity->IsRunning());
  EXPECT_EQ(FActivity->InputGet()->DataSourceGet(), nullptr);
}

TEST_F(SigLvlRun, TheHeldPeakCountsInPercentOfFullScaleAndEachStartClearsIt) {
  struct Case {
    double Multiplier;  // the channel's scale: full scale in scaled units is |Multiplier|
    double Low;         // a peak at 0.008 % of full scale
    double High;        // a peak at 0.012 %
    bool HighOK;
  };
  const Case cases[] = {
      {1.0, 0.00008, 0.00012, true},
      {0.5, 0.00004, 0.00006, true},
      // An inverting scale still has a full scale of 0.5.
      {-0.5, 0.00004, 0.00006, true},
      // A channel scaled by 0 has no full scale: its peak raises nothing.
      {0.0, 0.00004, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("multiplier " + std::to_string(c.Multiplier));
    ActivityStart();
    TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
    FProcessor->PropertiesGet()->ScaleFactorsUpdate({{0, c.Multiplier}});
    FProcessor->Flush();  // binds the readouts to the channel's slots
    ASSERT_GT(input->sPeakAbsGet()->TargetDimentionGet(), 480);
    EXPECT_FALSE(FActivity->IsLevelOK());
    EXPECT_EQ(FActivity->PeakAbsHold_percentsGet(), 0);

    LastSet(input->sRMSGet(), 0.7);
    LastSet(input->sDCGet(), -0.2);
    LastSet(input->sPeakAbsGet(), c.Low);
    TSigLvl::_tMeasurement m;
    FActivity->LevelReadoutsGet(m);
    EXPECT_DOUBLE_EQ(m.RMS, 0.7);
    EXPECT_DOUBLE_EQ(m.DC, -0.2);
    EXPECT_DOUBLE_EQ(m.PeakAbs, c.Low);
    EXPECT_FALSE(FActivity->IsLevelOK());

    LastSet(input->sPeakAbsGet(), c.High);
    FActivity->LevelReadoutsGet(m);
    EXPECT_EQ(FActivity->IsLevelOK(), c.HighOK);
    const double held = FActivity->PeakAbsHold_percentsGet();
    // The hold only grows.
    LastSet(input->sPeakAbsGet(), 0);
    FActivity->LevelReadoutsGet(m);
    EXPECT_EQ(FActivity->PeakAbsHold_percentsGet(), held);
    EXPECT_EQ(FActivity->IsLevelOK(), c.HighOK);

    // A restart starts from no signal.
    FActivity->Finish();
    FActivity->Start(FTask, nullptr);
    EXPECT_FALSE(FActivity->IsLevelOK());
    EXPECT_EQ(FActivity->PeakAbsHold_percentsGet(), 0);
    FActivity->Finish();
  }
}

TEST_F(SigLvlRun, IndexedReadoutsCountFromTheEndOfThePretrigger) {
  ActivityStart();
  TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
  FProcessor->Flush();
  TkyxDataSlotVectorOfDouble* dc = Slot(input->sDCGet());
  TkyxDataSlotVectorOfDouble* peak = Slot(input->sPeakAbsGet());
  TkyxDataSlotVectorOfDouble* rms = Slot(input->sRMSGet());
  ASSERT_GT(dc->Dimention(), 481);
  dc->Buffer->PDataGet()[480] = 0.125;
  peak->Buffer->PDataGet()[481] = 0.25;
  rms->Buffer->PDataGet()[480 + 7] = 0.5;
  dc->Buffer->PDataGet()[dc->Dimention() - 1] = -0.375;
  EXPECT_DOUBLE_EQ(input->DCAtGet(0), 0.125);
  EXPECT_DOUBLE_EQ(input->PeakAbsAtGet(1), 0.25);
  EXPECT_DOUBLE_EQ(input->RMSAtGet(7), 0.5);
  EXPECT_DOUBLE_EQ(input->DCAtGet(-1), -0.375);
  EXPECT_DOUBLE_EQ(input->DCGet(), -0.375);
  // Without a shift, indices are the slot's own.
  input->ReadoutIndexStartFromSet(0);
  EXPECT_DOUBLE_EQ(input->DCAtGet(480), 0.125);
  EXPECT_DOUBLE_EQ(input->DCAtGet(-1), -0.375);
  // Past the end: the vector refuses.
  input->ReadoutIndexStartFromSet(480);
  EXPECT_ANY_THROW(input->DCAtGet(dc->Dimention() - 480));
  // The derived slot exists only after an update.
  EXPECT_THROW(input->RMSRectifiedGet(), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
