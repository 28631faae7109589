// The transfer-function activity run on the input calibration task without
// streams: the set-up of stimulus, slots, processor and correlator at the
// start, the responses handed in as the input binding would hand them
// (periods that the stimulus reports done, response periods of the
// loop-back at -6 dB and 123 samples), the skip of the first acquisition,
// the delay and the correlation factor, the best response, the early stop
// once the delay is stable, the expiry and the queue sizing of the overrun
// simulation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMeasurement_TransferFunction.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"

namespace kyx {
namespace {

using TTF = TkyxMeasurement_TransferFunction;

// The activity with the binding's and the processor's calls made by hand.
class TransferFunctionProbe : public TkyxMeasurement_TransferFunction {
public:
  using TkyxMeasurement_TransferFunction::TkyxMeasurement_TransferFunction;

  // The binding's update with one response period.
  void Respond(TkyxDataSlotVectorOfDouble* ASlot) { InputDataUpdated(FInput, ASlot); }
  // The processor's trigger expired.
  void Expire() { AcquisitionExpired(nullptr, TkyxMediaStream_RTAEventArgs{}); }
  // The completion armed for the next flush: 1 success, 0 failure, -1 none.
  int32_t Completion() {
    TkyxMeasurement_TaskActivity* self = this;
    if (ProcessorFlushGet().MatchCurrent(TNotifyEvent::Of(self, &TransferFunctionProbe::CompletedOnFlush))) return 1;
    if (ProcessorFlushGet().MatchCurrent(TNotifyEvent::Of(self, &TransferFunctionProbe::FailedOnFlush))) return 0;
    return -1;
  }
};

// The calibration task with the input calibrations a scaling stage would
// have left.
class TransferFunctionTask : public TkyxMediaServerTask_InputCalibration {
public:
  using TkyxMediaServerTask_InputCalibration::TkyxMediaServerTask_InputCalibration;
  using TkyxMediaServerTask_InputCalibration::InputCalibrationsSet;
};

class TransferFunctionRun : public ::testing::Test {
protected:
  void SetUp() override {
    // An input with two channels and three ranges, the output at 1 V.
    FInput.reset(Create<TSoundcardInput>(nullptr));
    for (int i = 0; i < 2; ++i) FInput->Channels()->AddNew();
    FOutput.reset(Create<TSoundcardOutput>(nullptr));
    FOutput->LevelNominalSet(1.0);
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = MeasurementTaskWithoutEndpointsCreate<TransferFunctionTask>(FOwner.get(), FProcessor, FStimulus);
    FProcessor->SampleRate__HzSet(48000);
    FStimulus->SampleRate__HzSet(48000);
    MeasurementTaskProcessorStreamStart(FProcessor, 48000, 2);
    FTask->SoundcardInputSet(FInput.get());
    FTask->SoundcardOutputSet(FOutput.get());
    auto* calibrations = Create<TSoundcardInputCalibrations>(FInput.get());
    for (double maximum : {0.5, 1.0, 2.0}) {
      TSoundcardInputCalibration* c = calibrations->Add();
      c->ReferenceLevelSet(maximum);
      c->MeasuredLevelSet(1 / std::sqrt(2.0));
    }
    FTask->InputCalibrationsSet(calibrations);
  }
  void TearDown() override {
    for (auto& tf : FActivities) tf->Cancel();
    FActivities.clear();
    if (FProcessor->IsStreamActiveGet()) FProcessor->StreamActiveNotify(false);
    FOwner.reset();
    FOutput.reset();
    FInput.reset();
    CommandLineArgsReset();
  }

  TransferFunctionProbe* Make(TGeneratorSignal ASignal, int32_t APeriods, double APreliminary__ms = -1) {
    FActivities.emplace_back(APreliminary__ms >= 0 ? Create<TransferFunctionProbe>(ASignal, APreliminary__ms, APeriods)
                                                   : Create<TransferFunctionProbe>(ASignal, APeriods));
    FActivities.back()->InputGet()->ChannelSet(1);
    return FActivities.back().get();
  }
  // The stimulus reports APeriods more periods done.
  void PeriodsDone(int32_t APeriods) {
    for (int32_t i = 0; i < APeriods; ++i) {
      FPosition += 30720;
      MeasurementTaskEventFire(FTask, FStimulus->PeriodDoneGet(), FPosition);
    }
  }
  // The stimulus reports a period done and the acquisition it scheduled
  // arrives with ASlot (the task does not run, so acquisitions are handed
  // to the trigger only when none is in flight: one at a time).
  void Acquire(TransferFunctionProbe* ATF, const std::unique_ptr<TkyxDataSlotVectorOfDouble>& ASlot) {
    PeriodsDone(1);
    ATF->Respond(ASlot.get());
  }
  // One response period: the stimulus slot times AGain, ADelay samples late
  // (circularly).
  std::unique_ptr<TkyxDataSlotVectorOfDouble> Response(TTF* ATF, double AGain, int32_t ADelay) {
    const std::vector<double> s = ATF->Signal_StimulusGet()->Vector->ToArray();
    const auto n = static_cast<int32_t>(s.size());
    std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(Create<TkyxDataSlotVectorOfDouble>(n));
    double* data = slot->Buffer->PDataGet();
    for (int32_t i = 0; i < n; ++i) data[((i + ADelay) % n + n) % n] = AGain * s[static_cast<size_t>(i)];
    slot->Updated(FPosition);
    return slot;
  }
  TkyxMediaStreamDelayFactor_Manual* XCorrFactor() const { return FTask->msdfXCorrGet(); }
  bool EntryActive(TkyxMediaStreamDelayFactor_Manual* AFactor) const {
    return FTask->msdcDelaysGet()->_FactorGet(AFactor)->ActiveGet();
  }

  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
  std::unique_ptr<TComponent> FOwner;
  TransferFunctionTask* FTask = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FStimulus = nullptr;
  std::unique_ptr<TSoundcardInput> FInput;
  std::unique_ptr<TSoundcardOutput> FOutput;
  std::vector<std::unique_ptr<TransferFunctionProbe>> FActivities;
  int64_t FPosition = 0;
};

// Stimulus, slots, processor, correlator and queue at the start of a
// multitone run of two periods.
TEST_F(TransferFunctionRun, StartSetsUpOnePeriodOfTheMultitone) {
  TransferFunctionProbe* tf = Make(gsZUQ, 2);
  tf->Headroom__dBSet(-3);  // counts as 0
  tf->Start(FTask, nullptr);
  const TLevelSettings settings = FOutput->LineLevel()->Select_BestResolution(FTask->InputCalibrationsGet(), 4);
  EXPECT_NEAR(FStimulus->VolumeGet(), settings.Volume(), 1e-12);
  ASSERT_NE(tf->Signal_StimulusGet(), nullptr);
  const int32_t n = tf->Signal_StimulusGet()->Dimention();
  EXPECT_EQ(n, 30720);
  EXPECT_EQ(tf->Response_ByMaxRatioGet()->Dimention(), n);
  EXPECT_EQ(tf->Signal_StimulusGet()->TSUpdated(), n);
  // The stimulus in peak volts: the generator's period times the output's
  // scale factor at the volume.
  const double factor = FOutput->LineLevel()->ScaleFactorGet(FStimulus->VolumeGet());
  const std::vector<double> played = [&] {
    TkyxSignalGeneratorBase* g = FStimulus->GeneratorGet();
    std::vector<double> v(static_cast<size_t>(n));
    g->Reset();
    g->SamplesGet(v.data(), static_cast<uint32_t>(n), true);
    g->Reset();
    return v;
  }();
  for (int32_t i = 0; i < n; i += 997)
    EXPECT_DOUBLE_EQ(tf->Signal_StimulusGet()->Vector->ElementGet(i), played[static_cast<size_t>(i)] * factor) << i;
  const double p = FStimulus->PeriodDuration__msGet();
  EXPECT_NEAR(p, 30720 / 48.0, 1e-9);
  TkyxMediaStreamTriggerProperties* trigger = FProcessor->PropertiesGet()->TriggerGet();
  EXPECT_EQ(trigger->ModeGet(), mstmPeriodic);
  EXPECT_NEAR(trigger->Acquision__msGet(), p, 1e-9);
  EXPECT_EQ(trigger->Pretriggering__msGet(), 0);
  EXPECT_EQ(FProcessor->PropertiesGet()->ScopeTimeWindow__msGet(), 125);
  EXPECT_EQ(FProcessor->QueueCapacity_AcquisitionGet(), 3);
  EXPECT_EQ(FProcessor->StateDepthMin__msGet(), static_cast<uint32_t>(std::nearbyint(2.5 * p * 3)));
  EXPECT_EQ(tf->SchedulerGet()->StateDataGet(0).AcquisitionsExpected(), 3);
  EXPECT_EQ(FTask->XCorrGet(1)->DelayMin(), 0);
  EXPECT_FALSE(XCorrFactor()->ActiveGet());
  EXPECT_FALSE(FTask->msdfCalibrationGet()->ActiveGet());
  EXPECT_EQ(tf->InputGet()->DataSourceGet(), FProcessor);
  ASSERT_NE(tf->SampleRateGet(), nullptr);
  EXPECT_EQ(tf->SampleRateGet()->Value__Hz(), 48000u);
  EXPECT_NEAR(tf->ProgressGet__percents(), 100.0 / 3, 1e-12);
  tf->Finish();
  EXPECT_EQ(tf->InputGet()->DataSourceGet(), nullptr);

  // A second start with the same period keeps the slots; one with another
  // period (the multitone at 44.1 kHz) makes new ones.
  TkyxDataSlotVectorOfDouble* stimulus = tf->Signal_StimulusGet();
  tf->Start(FTask, nullptr);
  EXPECT_EQ(tf->Signal_StimulusGet(), stimulus);
  EXPECT_EQ(tf->Signal_StimulusGet()->TSUpdated(), n);
  tf->Finish();
  FStimulus->SampleRate__HzSet(44100);
  tf->Start(FTask, nullptr);
  EXPECT_EQ(tf->Signal_StimulusGet()->Dimention(), 56449);
  EXPECT_EQ(tf->Response_ByMaxRatioGet()->Dimention(), 56449);
  EXPECT_EQ(tf->Signal_StimulusGet()->TSUpdated(), 56449);
}

// Normal mode: three periods, the first acquisition skipped, two processed;
// the first fixes the correlation factor, the second arrives lined up.
TEST_F(TransferFunctionRun, NormalModeProcessesTwoOfThreeAcquisitions) {
  TransferFunctionProbe* tf = Make(gsZUQ, 2);
  tf->Start(FTask, nullptr);
  Acquire(tf, Response(tf, 0.5, 17));
  EXPECT_EQ(tf->SkipCountGet(), 1);
  EXPECT_EQ(tf->ProcessedCountGet(), 0);
  Acquire(tf, Response(tf, 0.5, 123));
  EXPECT_EQ(tf->ProcessedCountGet(), 1);
  EXPECT_TRUE(XCorrFactor()->ActiveGet());
  EXPECT_TRUE(EntryActive(XCorrFactor()));
  EXPECT_NEAR(XCorrFactor()->Duration__msGet(), 123 / 48.0, 1e-12);
  EXPECT_EQ(FTask->XCorrGet(1)->DelayMin(), -124);
  EXPECT_EQ(tf->Completion(), -1);
  Acquire(tf, Response(tf, 0.5, 0));
  EXPECT_EQ(tf->Completion(), 1);

  const TTF::_tLog log = tf->LogGet();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].XCorr.Samples, 123);
  EXPECT_EQ(log[0].Delay__samples, 123);
  EXPECT_EQ(log[0].Delay_Relative__ms, 0);
  EXPECT_EQ(log[1].XCorr.Samples, 0);
  EXPECT_NEAR(log[1].Delay_Relative__ms, 123 / 48.0, 1e-12);
  EXPECT_EQ(log[1].Delay__samples, 123);
  for (const TTF::_tLogEntry& e : log) {
    EXPECT_NEAR(e.XCorr.Ratio__percents, 50, 1);
    EXPECT_NEAR(e.OutputVolume__dB, 20 * std::log10(FStimulus->VolumeGet()), 1e-12);
    EXPECT_EQ(e.InputLevel__dB, FInput->Volume()->ValueGet(-1));
    EXPECT_EQ(e.PreAmp__dB, FInput->Volume_Preamp()->ValueGet(-1));
    const TSoundcardInputCalibration* c = FTask->InputCalibrationsGet()->Find(e.InputLevel__dB, e.PreAmp__dB);
    EXPECT_NEAR(e.InputSensitivity__Vpeak, c != nullptr ? std::sqrt(2.0) * c->_MaxLevel__Vrms() : 0, 1e-12);
    EXPECT_NEAR(e.OutputLevel__Vpeak, FOutput->LineLevel()->V_peakGet(FStimulus->VolumeGet()), 1e-12);
  }
  EXPECT_NEAR(tf->DelayAvg__msGet(), 123 / 48.0, 1e-12);
  EXPECT_EQ(tf->Delay_99_7p_Deviation__msGet(), 0);
  EXPECT_TRUE(tf->IsLevelOK());
  EXPECT_TRUE(tf->IsDelayStableCheck());
  EXPECT_EQ(tf->ProgressGet__percents(), 99);
  // The best response lined up with the stimulus.
  const int32_t best = tf->Response_ByMaxRatio_IndexGet();
  ASSERT_GE(best, 0);
  const IRef<IkyxVectorOfDouble> s = tf->Signal_StimulusGet()->Vector;
  const IRef<IkyxVectorOfDouble> r = tf->Response_ByMaxRatioGet()->Vector;
  for (int32_t i = 0; i < s->DimentionGet(); i += 1009)
    EXPECT_NEAR(r->ElementGet(i), 0.5 * s->ElementGet(i), 1e-12) << i;
}

// Only noise at the input: the run ends Failed on the level.
TEST_F(TransferFunctionRun, ASilentInputFailsOnTheLevel) {
  TransferFunctionProbe* tf = Make(gsSineSweep, 2);
  tf->Start(FTask, nullptr);
  for (int i = 0; i < 3; ++i) Acquire(tf, Response(tf, 0, 0));
  EXPECT_EQ(tf->ProcessedCountGet(), 2);
  EXPECT_FALSE(tf->IsLevelOK());
  EXPECT_EQ(tf->Completion(), 0);
}

// A tie keeps the earlier response; a better ratio takes over.
TEST_F(TransferFunctionRun, TheBestResponseKeepsTheEarlierOfEqualRatios) {
  TransferFunctionProbe* tf = Make(gsZUQ, 10);
  tf->Start(FTask, nullptr);
  const auto same = Response(tf, 0.5, 40);
  Acquire(tf, same);  // skipped
  Acquire(tf, same);
  Acquire(tf, same);
  EXPECT_EQ(tf->LogGet()[0].XCorr.Ratio__percents, tf->LogGet()[1].XCorr.Ratio__percents);
  EXPECT_EQ(tf->Response_ByMaxRatio_IndexGet(), 0);
  Acquire(tf, Response(tf, 0.7, 0));
  EXPECT_EQ(tf->Response_ByMaxRatio_IndexGet(), 2);
  Acquire(tf, Response(tf, 0.6, 0));
  EXPECT_EQ(tf->Response_ByMaxRatio_IndexGet(), 2);
  EXPECT_NEAR(tf->Log_ByMaxRatioGet().XCorr.Ratio__percents, 70, 1);
}

// Diagnostics mode: three agreeing delays stop the stimulus at the end of
// its period; what arrives after the stimulus finished is not processed.
TEST_F(TransferFunctionRun, DiagnosticsStopsOnceTheDelayIsStable) {
  TransferFunctionProbe* tf = Make(gsZUQ, 10);
  tf->Start(FTask, nullptr);
  Acquire(tf, Response(tf, 0.5, 9));
  Acquire(tf, Response(tf, 0.5, 123));
  Acquire(tf, Response(tf, 0.5, 0));
  EXPECT_FALSE(FStimulus->StopWhenPeriodDonePendingGet());
  Acquire(tf, Response(tf, 0.5, 0));
  EXPECT_TRUE(tf->IsDelayStableCheck());
  EXPECT_TRUE(FStimulus->StopWhenPeriodDonePendingGet());
  EXPECT_EQ(tf->Completion(), -1);
  MeasurementTaskEventFire(FTask, FStimulus->FinishedGet(), FPosition + 1);
  EXPECT_TRUE(tf->SchedulerGet()->StoppedGet());
  Acquire(tf, Response(tf, 0.5, 0));
  EXPECT_EQ(tf->ProcessedCountGet(), 3);
  EXPECT_EQ(tf->Completion(), 1);
}

// With a preliminary delay D the calibration factor carries D, the
// correlation factor the rest of the first total delay, and the next entry
// starts from the first total less D.
TEST_F(TransferFunctionRun, APreliminaryDelayIsAddedAndTakenOutOfTheFactor) {
  TransferFunctionProbe* tf = Make(gsSineSweep, 2, 1.0);
  tf->Start(FTask, nullptr);
  EXPECT_TRUE(FTask->msdfCalibrationGet()->ActiveGet());
  EXPECT_TRUE(EntryActive(FTask->msdfCalibrationGet()));
  EXPECT_EQ(FTask->msdfCalibrationGet()->Duration__msGet(), 1.0);
  Acquire(tf, Response(tf, 0.5, 0));
  Acquire(tf, Response(tf, 0.5, 75));
  const TTF::_tLogEntry first = tf->LogGet()[0];
  EXPECT_NEAR(first.Delay__ms, 75 / 48.0 + 1.0, 1e-12);
  EXPECT_EQ(first.Delay__samples, 123);
  EXPECT_NEAR(XCorrFactor()->Duration__msGet(), 123 / 48.0 - 1.0, 1e-12);
  Acquire(tf, Response(tf, 0.5, 0));
  const TTF::_tLogEntry second = tf->LogGet()[1];
  EXPECT_NEAR(second.Delay_Relative__ms, 123 / 48.0 - 1.0, 1e-12);
  EXPECT_NEAR(second.Delay__ms, 123 / 48.0, 1e-12);
}

// An expiry before any response fails the run; with a stable delay it ends
// it Done while acquisitions are still expected.
TEST_F(TransferFunctionRun, AnExpiryEndsTheRun) {
  TransferFunctionProbe* failing = Make(gsZUQ, 2);
  failing->Start(FTask, nullptr);
  failing->Expire();
  EXPECT_EQ(failing->ExpiredCountGet(), 1);
  EXPECT_EQ(failing->Completion(), 0);
  failing->Cancel();

  TransferFunctionProbe* tf = Make(gsZUQ, 10);
  tf->Start(FTask, nullptr);
  Acquire(tf, Response(tf, 0.5, 0));
  Acquire(tf, Response(tf, 0.5, 5));
  Acquire(tf, Response(tf, 0.5, 0));
  Acquire(tf, Response(tf, 0.5, 0));
  EXPECT_TRUE(tf->IsDelayStableCheck());
  EXPECT_EQ(tf->Completion(), -1);
  tf->Expire();
  EXPECT_EQ(tf->Completion(), 1);
}

// The overrun simulation keeps three acquisitions and 1.5 periods whatever
// the count.
TEST_F(TransferFunctionRun, TheOverrunSimulationShrinksTheQueue) {
  CommandLineArgsSet({"test_sources", "--calibration-tf-xrun-simulate"});
  TransferFunctionProbe* tf = Make(gsZUQ, 10);
  tf->Start(FTask, nullptr);
  const double p = FStimulus->PeriodDuration__msGet();
  EXPECT_EQ(FProcessor->QueueCapacity_AcquisitionGet(), 3);
  EXPECT_EQ(FProcessor->StateDepthMin__msGet(), static_cast<uint32_t>(std::nearbyint(1.5 * p)));
  tf->Finish();
  CommandLineArgsReset();
  tf->Start(FTask, nullptr);
  EXPECT_EQ(FProcessor->QueueCapacity_AcquisitionGet(), 11);
  EXPECT_EQ(FProcessor->StateDepthMin__msGet(), static_cast<uint32_t>(std::nearbyint(2.5 * p * 11)));
}

// The activity belongs to the calibration task: on another task its start
// is refused and the activity is left aborted, not running.
TEST_F(TransferFunctionRun, StartsOnlyOnTheCalibrationTask) {
  TkyxMediaStreamSink_BufferClient_RTA* processor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = nullptr;
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  auto* other =
      MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_RTA_Measurement>(owner.get(), processor, stimulus);
  TransferFunctionProbe* tf = Make(gsZUQ, 2);
  EXPECT_THROW(tf->Start(other, nullptr), EInvalidCast);
  EXPECT_TRUE(tf->IsAborted());
  EXPECT_FALSE(tf->IsRunning());
  FActivities.pop_back();
}

}  // namespace
}  // namespace kyx
