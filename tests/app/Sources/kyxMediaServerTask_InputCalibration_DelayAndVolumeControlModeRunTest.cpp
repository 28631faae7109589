// The delay and volume-control mode stage driven over its steps on an input
// calibration task without endpoints: the processor is flushed by hand, the
// stimulus's start and the trigger's expiry are raised by hand, and the
// readouts' slots get a noise floor or a burst written into them before
// their update is announced. The burst's RMS rises over two samples at a
// known index, so its front, and with it the delay, is known exactly; its
// level follows the settings of two controls, one that raises the level and
// one that attenuates.

#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"
#include "tests/app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlModeTestSupport.h"

namespace kyx {
namespace {

using TDVCM = TkyxMeasurement_DelayAndVolumeControlMode;
using TDvcmBinding = TkyxMediaStreamSink_RTAClientDataSlotBinding;

using test::DvcmControl;

class DvcmRun : public ::testing::Test {
protected:
  void SetUp() override {
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_InputCalibration>(FOwner.get(), FProcessor,
                                                                                       FStimulus);
    FOutput = Create<TSoundcardOutput>(nullptr);
    FOutputOwner.reset(FOutput);
    FOutput->Samplings()->Add(48000, 16, 16, 2);
    FOutput->SamplingSet(FOutput->Samplings()->ItemGet(0));
    FTask->SoundcardOutputSet(FOutput);
    FProcessor->SampleRate__HzSet(48000);
    FStimulus->SampleRate__HzSet(48000);
    MeasurementTaskProcessorStreamStart(FProcessor, 48000, 1);
    ASSERT_TRUE(FProcessor->IsStreamActiveGet());
    FCalibration = FTask->msdcDelaysGet()->_FactorGet(FTask->msdfCalibrationGet());
    ASSERT_NE(FCalibration, nullptr);
    FCalibration->ActiveSet(false);
  }
  void TearDown() override {
    if (FActivity) FActivity->Cancel();
    if (FProcessor->IsStreamActiveGet()) FProcessor->StreamActiveNotify(false);
    FActivity.reset();
    FOwner.reset();
    FOutputOwner.reset();
  }

  // The stage over the gain control (raises the level: levels 18, 0,
  // -18 dB) and the attenuator (lowers it: levels 0, 20 dB).
  void ActivityStart(int32_t AStatsCountMin) {
    FActivity.reset(Create<TDVCM>(std::vector<TDVCM::_tLevelControl*>{FGain.Control(), FAttenuator.Control()}, 0.5,
                                  AStatsCountMin, 50.0, gsRectangleBurst, 1000.0));
    FActivity->msdcfCalibrationSet(FCalibration);
    FActivity->Start(FTask, nullptr);
  }
  TkyxDataSlotVectorOfDouble* Slot(TDvcmBinding* ABinding) {
    TkyxDataSlotVectorOfDouble* slot = ABinding->DataLinkGet()->Target();
    EXPECT_NE(slot, nullptr);
    return slot;
  }
  // Writes AValues(i) into every element of the binding's slot.
  template <class F>
  void Fill(TDvcmBinding* ABinding, F AValues) {
    TkyxDataSlotVectorOfDouble* slot = Slot(ABinding);
    double* data = slot->Buffer->PDataGet();
    for (int32_t i = 0; i < slot->Dimention(); ++i) data[i] = AValues(i);
  }
  // Announces an update of every readout.
  void Deliver() {
    TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
    ++FStamp;
    std::vector<TDvcmBinding*> bindings = {input->SignalGet(), input->sDCGet(), input->sRMSGet(), input->sPeakAbsGet()};
    for (TDvcmBinding* binding : bindings) Slot(binding)->Updated(FStamp);
    for (TDvcmBinding* binding : bindings) binding->UpdatedCheckNotify();
  }
  // The step pending on the next flush, then the stimulus's start.
  void StepStart() {
    FProcessor->Flush();
    MeasurementTaskEventFire(FTask, FStimulus->StartedGet(), FPosition);
    FPosition += 96000;
  }
  // One noise acquisition: a DC of 0.001 with ±0.0002 on alternate samples.
  void Noise() {
    StepStart();
    TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
    Fill(input->SignalGet(), [](int32_t i) { return 0.001 + (i % 2 == 0 ? 0.0002 : -0.0002); });
    Deliver();
  }
  // One burst acquisition: the RMS (without DC) at 1e-5, rising over two
  // samples from ARise to AMax, and back after 2000 samples.
  void Burst(double AMax) {
    StepStart();
    TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
    const auto rms = [AMax](int32_t i) {
      if (i == CRise) return AMax / 2;
      if (i > CRise && i < CRise + 2000) return AMax;
      return 1e-5;
    };
    Fill(input->sRMSGet(), rms);
    Fill(input->sDCGet(), [](int32_t) { return 0.0; });
    Fill(input->sPeakAbsGet(), [&](int32_t i) { return 1.5 * rms(i); });
    Fill(input->SignalGet(), [](int32_t) { return 0.0; });
    Deliver();
  }
  // The burst's level at the current settings: 0.1 at 0 dB of both, the
  // gain raising it and the attenuator lowering it.
  double Level() const { return 0.1 * std::pow(10.0, (FGain.Value - FAttenuator.Value) / 20); }
  TkyxMediaStreamTriggerProperties* Trigger() const { return FProcessor->PropertiesGet()->TriggerGet(); }
  TkyxMediaStreamDelayFactor_Manual* CalibrationFactor() const { return FTask->msdfCalibrationGet(); }

  static constexpr int32_t CRise = 6000;

  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
  std::unique_ptr<TComponent> FOwner;
  std::unique_ptr<TSoundcardOutput> FOutputOwner;
  TSoundcardOutput* FOutput = nullptr;
  TkyxMediaServerTask_InputCalibration* FTask = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FStimulus = nullptr;
  TkyxMediaStreamDelayCalculatorFactor* FCalibration = nullptr;
  DvcmControl FGain{-96, 30, 1};
  DvcmControl FAttenuator{0, 30, 10};
  std::unique_ptr<TDVCM> FActivity;
  int64_t FStamp = 0;
  int64_t FPosition = 4800;
};

TEST_F(DvcmRun, StartSetsUpTheBurstAndTheSearchWindow) {
  ActivityStart(2);
  // The burst: 20 periods of 1 kHz whose volume steps up from 5 % by 9 %.
  EXPECT_NEAR(FStimulus->SignalPeriodDuration__msGet(), 20, 1e-9);
  TkyxSignalGeneratorProperties* generator = FStimulus->GeneratorPropertiesGet();
  EXPECT_TRUE(generator->VolumeStepPeriodic());
  EXPECT_DOUBLE_EQ(generator->VolumeFrom(), 0.05);
  EXPECT_DOUBLE_EQ(generator->VolumeTo(), 0.95);
  EXPECT_NEAR(generator->VolumeStep(), 0.09, 1e-12);
  EXPECT_EQ(FStimulus->PeriodDoneDecimationGet(), 0u);
  // The default window and, while searching, a second more.
  EXPECT_EQ(FActivity->TimeWindowDefault__msGet(), 1000);
  EXPECT_EQ(FActivity->TimeWeightingDefault__msGet(), 125);
  EXPECT_EQ(FActivity->DelayDeviationMax__msGet(), 0.05);
  EXPECT_EQ(Trigger()->ModeGet(), mstmPeriodic);
  EXPECT_DOUBLE_EQ(Trigger()->Param_PeriodicGet()->PeriodDuration__msGet(), 2000);
  EXPECT_DOUBLE_EQ(Trigger()->Acquision__msGet(), 2000);
  EXPECT_DOUBLE_EQ(FProcessor->PropertiesGet()->ScopeTimeWindow__msGet(), 125);
  // The headroom factor opens the acquisition a second early, its entry
  // not yet active.
  ASSERT_NE(FActivity->msdfHeadroomGet(), nullptr);
  EXPECT_EQ(FActivity->msdfHeadroomGet()->Duration__msGet(), -1000);
  EXPECT_TRUE(FActivity->msdfHeadroomGet()->ActiveGet());
  EXPECT_FALSE(FActivity->msdcfHeadroomGet()->ActiveGet());
  // The first combination applied, its noise step pending.
  EXPECT_EQ(FActivity->ResultIndexGet(), 0);
  EXPECT_EQ(FGain.Sets, (std::vector<std::pair<int32_t, double>>{{-1, 18}}));
  EXPECT_EQ(FAttenuator.Sets, (std::vector<std::pair<int32_t, double>>{{-1, 0}}));
  EXPECT_TRUE(static_cast<bool>(FActivity->ProcessorFlushSingleGet()));

  // The stop takes the headroom factor off the calculator and forgets the
  // calibration entry; the results stay.
  const int32_t factors = FTask->msdcDelaysGet()->FactorsGet()->Count();
  FActivity->Finish();
  EXPECT_EQ(FTask->msdcDelaysGet()->FactorsGet()->Count(), factors - 1);
  EXPECT_EQ(FActivity->msdfHeadroomGet(), nullptr);
  EXPECT_EQ(FActivity->msdcfCalibrationGet(), nullptr);
  EXPECT_EQ(FActivity->InputGet()->DataSourceGet(), nullptr);
  EXPECT_EQ(FActivity->ResultsGet().size(), 6u);
  // A new start begins again and makes its own headroom factor.
  FActivity->msdcfCalibrationSet(FCalibration);
  FActivity->Start(FTask, nullptr);
  EXPECT_EQ(FTask->msdcDelaysGet()->FactorsGet()->Count(), factors);
}

// The recorded burst: the 1 kHz square wave at 48 kHz, 20 periods whose
// amplitude steps from 0.05 up to 0.95 by 0.09 and down again (times
// AVolume), starting at AOnset; its running RMS over the processor's RMS
// weighting, the window ending at each sample, as the analysis makes it.
std::vector<double> DvcmStaircaseRMS(int32_t ACount, int32_t AOnset, double AVolume, int32_t AWeighting) {
  std::vector<double> x(static_cast<size_t>(ACount), 0.0);
  double amplitude = 0.05, step = 0.09;
  for (int32_t period = 0; period < 20; ++period) {
    for (int32_t k = 0; k < 48; ++k) {
      const int32_t i = AOnset + period * 48 + k;
      if (i < ACount) x[static_cast<size_t>(i)] = AVolume * (k < 24 ? amplitude : -amplitude);
    }
    if (amplitude + step > 0.95 + 1e-9) step = -step;
    amplitude += step;
  }
  std::vector<double> rms(x.size());
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sum += x[i] * x[i];
    if (i >= static_cast<size_t>(AWeighting)) sum -= x[i - static_cast<size_t>(AWeighting)] * x[i - static_cast<size_t>(AWeighting)];
    rms[i] = std::sqrt(std::max(0.0, sum) / AWeighting);
  }
  return rms;
}

// The running RMS at a sample covers the window ending there (11 ms here,
// the generator's period with its staircase on), so the front is where it
// first rises above the staircase's first step: just after the onset.
// Taken at the window's start, it came out 9 ms early (on the virtual card
// a 2.56 ms delay was measured as -6.9 ms and every burst was rejected).
TEST_F(DvcmRun, TheFrontOfARecordedStaircaseLiesJustAfterItsOnset) {
  ActivityStart(2);
  Noise();
  StepStart();
  TkyxMediaStreamRTAProperties* properties = FProcessor->PropertiesGet();
  EXPECT_NEAR(properties->RMSTimeWeighting__msGet(), 11, 1e-9);
  // The burst 123 samples (2.5625 ms) into the acquisition.
  TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
  const int32_t weighting =
      static_cast<int32_t>(FProcessor->SampleRateGet()->SampleCountOf__ms(properties->RMSTimeWeighting__msGet()));
  const std::vector<double> rms = DvcmStaircaseRMS(Slot(input->sRMSGet())->Dimention(), 123, 0.5, weighting);
  Fill(input->sRMSGet(), [&](int32_t i) { return rms[static_cast<size_t>(i)]; });
  Fill(input->sDCGet(), [](int32_t) { return 0.0; });
  Fill(input->sPeakAbsGet(), [&](int32_t i) { return 1.5 * rms[static_cast<size_t>(i)]; });
  Fill(input->SignalGet(), [](int32_t) { return 0.0; });
  Deliver();
  const TDVCM::_tDelayResult& burst = FActivity->ResultsGet()[0].Delays[0];
  EXPECT_TRUE(burst.Accepted);
  // Not before the onset, and within the first two steps after it.
  EXPECT_GE(burst.Duration__ms, 123 / 48.0);
  EXPECT_LE(burst.Duration__ms, 123 / 48.0 + 2);
}

TEST_F(DvcmRun, EveryCombinationIsMeasuredAndTheDirectionsAndDelayFollow) {
  ActivityStart(2);
  const std::vector<std::pair<double, double>> order = {{18, 0}, {18, 20}, {0, 0}, {0, 20}, {-18, 0}, {-18, 20}};
  for (size_t c = 0; c < order.size(); ++c) {
    SCOPED_TRACE("combination " + std::to_string(c));
    EXPECT_EQ(FActivity->ResultIndexGet(), static_cast<int32_t>(c));
    EXPECT_EQ(FGain.Value, order[c].first);
    EXPECT_EQ(FAttenuator.Value, order[c].second);
    // The noise at the generator's least significant bits (16 bits).
    Noise();
    EXPECT_EQ(FStimulus->VolumeGet(), std::pow(2.0, -14));
    EXPECT_DOUBLE_EQ(Trigger()->Acquision__msGet(), 1000);
    const TDVCM::_tLevelStats& noise = FActivity->ResultsGet()[c].Noise[0];
    EXPECT_NEAR(noise.DC, 0.001, 1e-12);
    EXPECT_NEAR(noise.RMSRectified, 0.0002, 1e-9);
    EXPECT_NEAR(noise.PeakFS, 0.0012, 1e-12);
    EXPECT_TRUE(FActivity->msdcfHeadroomGet()->ActiveGet());
    // The first burst is searched for in the long window.
    Burst(Level());
    EXPECT_EQ(FStimulus->VolumeGet(), 0.5);
    EXPECT_DOUBLE_EQ(Trigger()->Acquision__msGet(), 2000);
    // The found front places the next burst 50 ms ahead in a short window.
    EXPECT_FALSE(FActivity->msdcfHeadroomGet()->ActiveGet());
    EXPECT_TRUE(CalibrationFactor()->ActiveGet());
    Burst(Level());
    EXPECT_DOUBLE_EQ(Trigger()->Acquision__msGet(), 250);
    const TDVCM::_tResult& r = FActivity->ResultsGet()[c];
    EXPECT_EQ(r.DelayStats.Count, 2);
    EXPECT_EQ(r.DelayStats.AcceptedCount, 2);
    EXPECT_EQ(r.VolumeLevelIndices, (std::vector<int32_t>{static_cast<int32_t>(c / 2), static_cast<int32_t>(c % 2)}));
  }
  // The last combination completes the stage, successfully: the bursts
  // were loud and in time.
  EXPECT_TRUE(FActivity->IsCompletePending());
  EXPECT_FALSE(FStimulus->ActiveGet());
  EXPECT_TRUE(FActivity->IsLevelOKCheck());
  EXPECT_TRUE(FActivity->IsSyncOK());
  // The delay is the front's: where the RMS first rises.
  EXPECT_NEAR(FActivity->Delay__msCalculate(), CRise / 48.0, 1e-9);
  EXPECT_EQ(FActivity->Delay_99_7p_Deviation__msGet(), 0);
  EXPECT_EQ(FActivity->VolumeControlDirectionCalculate(0), 1);
  EXPECT_EQ(FActivity->VolumeControlDirectionCalculate(1), -1);
  // Of equal spreads the level nearest half full scale is the best: 0.79
  // at 18 dB of gain and no attenuation.
  EXPECT_EQ(FActivity->ResultIndexBestGet(), 0);
}

TEST_F(DvcmRun, ARejectedBurstIsFollowedByANoiseStepAndSilenceEndsACombinationEarly) {
  ActivityStart(7);
  Noise();
  // No rise above the floor: no front.
  Burst(1e-5);
  const TDVCM::_tResult& r = FActivity->ResultsGet()[0];
  EXPECT_EQ(r.DelayStats.Count, 1);
  EXPECT_EQ(r.DelayStats.AcceptedCount, 0);
  EXPECT_FALSE(r.Delays[0].Accepted);
  EXPECT_TRUE(FActivity->msdcfHeadroomGet()->ActiveGet());
  EXPECT_FALSE(FCalibration->ActiveGet());
  Noise();
  // A rise too small to count.
  Burst(0.0004);
  EXPECT_EQ(r.DelayStats.AcceptedCount, 0);
  Noise();
  Burst(0.0004);
  // Three near-silent bursts: the next combination starts.
  EXPECT_EQ(r.DelayStats.Count, 3);
  EXPECT_TRUE(r.NoSignal());
  EXPECT_EQ(FActivity->ResultIndexGet(), 1);
  EXPECT_EQ(FActivity->ResultIndexBestGet(), -1);
}

TEST_F(DvcmRun, AnExpiredTriggerRepeatsTheCombinationAndTheThirdRepeatFails) {
  ActivityStart(2);
  Noise();
  StepStart();  // the first burst plays
  for (int32_t attempt = 2; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    MeasurementTaskEventFire(FTask, FProcessor->TriggerExpiredGet(), FPosition);
    const TDVCM::_tResult& r = FActivity->ResultsGet()[0];
    EXPECT_EQ(r.AttemptCount, attempt);
    EXPECT_EQ(r.DelayStats.Count, 0);
    EXPECT_FALSE(FActivity->IsCompletePending());
    // The same combination again, from its noise step.
    EXPECT_EQ(FActivity->ResultIndexGet(), 0);
    Noise();
    StepStart();
  }
  MeasurementTaskEventFire(FTask, FProcessor->TriggerExpiredGet(), FPosition);
  EXPECT_TRUE(FActivity->IsCompletePending());
  EXPECT_FALSE(FStimulus->ActiveGet());
}

TEST_F(DvcmRun, AStartWithoutControlsOrOnAnotherTaskFails) {
  FActivity.reset(Create<TDVCM>(std::vector<TDVCM::_tLevelControl*>{}, 0.5, 4, 50.0, gsRectangleBurst, 1000.0));
  const int32_t factors = FTask->msdcDelaysGet()->FactorsGet()->Count();
  EXPECT_THROW(FActivity->Start(FTask, nullptr), ERangeError);
  EXPECT_TRUE(FActivity->IsAborted());

  // Another task: the output's sampling is the calibration task's.
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  TkyxMediaStreamSink_BufferClient_RTA* processor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = nullptr;
  auto* other =
      MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_RTA_Measurement>(owner.get(), processor, stimulus);
  FActivity.reset(Create<TDVCM>(std::vector<TDVCM::_tLevelControl*>{FGain.Control()}, 0.5, 4, 50.0,
                                gsRectangleBurst, 1000.0));
  const int32_t otherFactors = other->msdcDelaysGet()->FactorsGet()->Count();
  EXPECT_THROW(FActivity->Start(other, nullptr), EInvalidCast);
  EXPECT_TRUE(FActivity->IsAborted());
  // A failed start leaves no headroom factor behind.
  EXPECT_EQ(other->msdcDelaysGet()->FactorsGet()->Count(), otherFactors);
  EXPECT_EQ(FTask->msdcDelaysGet()->FactorsGet()->Count(), factors);
  EXPECT_EQ(FActivity->InputGet()->DataSourceGet(), nullptr);
  FActivity.reset();
}

}  // namespace
}  // namespace kyx
