/*
 * Finds the delay between a generator signal and one input channel by correlating each recorded
 * period with a stored period of the stimulus. DoStart sets levels, generator, trigger, correlator
 * and scheduler, then runs the acquisitions. Each data update goes through InputDataUpdated to
 * ResponseProcess, which fills one preallocated log entry, updates the statistics, keeps the best
 * response and prepares the search range for the next entry. AcquisitionDone then tells the
 * scheduler. The run ends early once the last entries agree, otherwise when the scheduler has no
 * more acquisitions or one expires.
 */
#include "app/Sources/kyxMeasurement_TransferFunction.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/DSP/kyxSignalGenerators.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurement_TransferFunction) {}

namespace {

// How many of the last entries must agree before the delay counts as stable.
constexpr int32_t CTransferFunctionStableEntries = 3;
// Extra output headroom on top of the headroom asked for, dB.
constexpr double CTransferFunctionHeadroomBase__dB = 4;
// The processor's scope window and the periodic trigger's minimum headroom
// while the transfer function runs, ms.
constexpr double CTransferFunctionScopeTimeWindow__ms = 125;
constexpr uint32_t CTransferFunctionTriggerHeadroomMin__ms = 4000;
// The lower bound of the correlator follows the delay found, but never
// further back than a sixth of the generator period, and at least 100 ms.
constexpr double CTransferFunctionDelayMinPeriodFraction = 1.0 / 6;
// The sixth of the period exceeds this floor for periods above 600 ms; for shorter ones the floor
// applies.
constexpr double CTransferFunctionDelayMinFloor__ms = 100;
// Acquisitions held and history kept per acquisition, in periods: all of a
// run normally, three with the overrun simulation.
constexpr int32_t CTransferFunctionXrunQueueCapacity = 3;
constexpr double CTransferFunctionXrunStateDepth__periods = 1.5;
constexpr double CTransferFunctionStateDepth__periods = 2.5;

// The calibration task the activity runs in (class test).
TkyxMediaServerTask_InputCalibration* TransferFunctionTaskOf(TkyxMediaServerTask_RTA_Measurement* ATask) {
  // The activity needs the sound card's levels and calibrations, which it reaches through the
  // calibration task, so another kind of task is refused with an exception.
  KYX_ASSERT(ATask != nullptr);
  auto* task = dynamic_cast<TkyxMediaServerTask_InputCalibration*>(ATask);
  if (task == nullptr) throw EInvalidCast("Invalid class typecast");
  return task;
}

// Samples of a duration at a rate that may be missing (0 then); delays in
// samples must fit 32 bits.
int32_t TransferFunctionSamplesOf(const TkyxSampleRate* ARate, double ADuration__ms) {
  if (ARate == nullptr) return 0;
  return CheckedCast<int32_t>(ARate->SampleCountOf__ms(ADuration__ms));
}

// Samples per millisecond; 0 while the rate is not set. A rate object
// whose known state and rate disagree breaks its own contract.
double TransferFunctionRatePer_ms(const TkyxSampleRate* ARate) {
  if (ARate == nullptr) return 0;
  const double r = ARate->Value__per_ms();
  KYX_ASSERT(ARate->IsValid() == (r > 0));
  return r;
}

// The calibration entry of a delay factor in the task's delay calculator.
void TransferFunctionFactorEntryActiveSet(TkyxMediaServerTask_RTA_Measurement* ATask,
                                          TkyxMediaStreamDelayFactor_Manual* AFactor, bool AActive) {
  // A delay factor has two switches: its own active state and that of its entry in the calculator.
  // This sets the second; callers set the first themselves, and both have to be on for a factor in
  // use.
  ATask->msdcDelaysGet()->_FactorGet(AFactor)->ActiveSet(AActive);
}

}  // namespace

// --- Statistics -------------------------------------------------------------------------

void TkyxMeasurement_TransferFunction::_tLogStats::Reset() { *this = _tLogStats(); }

// Takes the entry by reference because it writes back into it: the entry receives the deviations
// of the run up to and including itself.
void TkyxMeasurement_TransferFunction::_tLogStats::Add(_tLogEntry& AEntry) {
  const double d = AEntry.Delay__ms;
  const double r = AEntry.XCorr.Ratio__percents;
  // The sums go through compensated addition, because the deviation is later formed from the
  // difference of nearly equal sums, where lost low digits would show.
  Sum_Delay__ms = TkyxSum_Compensated(Sum_Delay__ms) + d;
  Sum_DelaySqr__ms = TkyxSum_Compensated(Sum_DelaySqr__ms) + d * d;
  Sum_Ratio__percents = TkyxSum_Compensated(Sum_Ratio__percents) + r;
  Sum_RatioSqr__percents = TkyxSum_Compensated(Sum_RatioSqr__percents) + r * r;
  Count = CheckedAdd(Count, 1);
  // Must follow the sums and the count, which the deviation functions read.
  AEntry.StDev_Delay__ms = Delay_StDev__ms();
  AEntry.StDev_Ratio__percents = Ratio_StDev__percents();
}

double TkyxMeasurement_TransferFunction::_tLogStats::Delay_Mean__ms() const {
  const TkyxSum_Compensated sum = Sum_Delay__ms;
  // Below two entries the sum is itself the mean: the single value, or the empty sum. This also
  // avoids dividing by zero.
  return Count >= 2 ? sum / Count : sum.Value;
}

double TkyxMeasurement_TransferFunction::_tLogStats::Ratio_Mean__percents() const {
  const TkyxSum_Compensated sum = Sum_Ratio__percents;
  return Count >= 2 ? sum / Count : sum.Value;
}

double TkyxMeasurement_TransferFunction::_tLogStats::Delay_StDev__ms() const {
  // Works from the running sums of values and squares, so the log does not have to be walked again
  // for each entry.
  return StandardDeviationCalculate(Sum_DelaySqr__ms, Sum_Delay__ms, Count);
}

double TkyxMeasurement_TransferFunction::_tLogStats::Ratio_StDev__percents() const {
  return StandardDeviationCalculate(Sum_RatioSqr__percents, Sum_Ratio__percents, Count);
}

// --- Construction -----------------------------------------------------------------------

TkyxMeasurement_TransferFunction::TkyxMeasurement_TransferFunction(TGeneratorSignal ASignal,
                                                                   double ADelayPreliminary__ms,
                                                                   int32_t APeriodCountMax)
    : TkyxMeasurement_TransferFunction(ASignal, APeriodCountMax) {
  // A flag of its own, separate from the duration, lets a preliminary delay of 0 ms still count as
  // given and be applied in DoStart.
  FDelayPreliminaryUse = true;
  FDelayPreliminary__ms = ADelayPreliminary__ms;
}

TkyxMeasurement_TransferFunction::TkyxMeasurement_TransferFunction(TGeneratorSignal ASignal, int32_t APeriodCountMax)
    : FPeriodCountMax(APeriodCountMax), FSignal(ASignal) {
  // The scheduler is created for a single item; all calls here address it as index 0.
  FScheduler = Create<TkyxMeasurement_AcquisitionScheduler>(1);
  FInput = Create<TkyxMediaStreamSink_RTAClientDataSlotBinding>(nullptr);
  FInput->ChannelSet(0);
  // Input takes the acquisition slot of channel 0 by default. It has no data source until DoStart
  // attaches the processor.
  FInput->SlotKindSet(BufferClient_RTA::dsbskAcquision);
}

TkyxMeasurement_TransferFunction::~TkyxMeasurement_TransferFunction() {
  // All four objects are owned here. The two signal slots are created in DoStart, so they can
  // still be null, which delete accepts.
  delete FInput;
  delete FSignal_Stimulus;
  delete FScheduler;
  delete FResponse_ByMaxRatio;
}

// --- Checks and results -----------------------------------------------------------------

bool TkyxMeasurement_TransferFunction::IsDelayStableCheck() const {
  // A run limited to fewer than three periods has to agree on as many entries as it can have: a
  // maximum of 2 needs both.
  const int32_t n = std::min(FPeriodCountMax, CTransferFunctionStableEntries);
  const int32_t c = FProcessedCount;
  // The second test covers a maximum of 0 or less, where n would let an empty log through to the
  // index c - 1.
  if (c < n || c < 1) return false;
  const _tLogEntry& last = FLog[static_cast<size_t>(c - 1)];
  if (!last.XCorr.IsValid()) return false;
  // With one period allowed there is nothing to compare, so a valid correlation is enough.
  if (n == 1) return true;
  // Compares the entries before the last one with it. With 5 processed and n = 3, entries 2 and 3
  // are checked against entry 4.
  for (int32_t i = c - n; i < c - 1; ++i) {
    const _tLogEntry& e = FLog[static_cast<size_t>(i)];
    if (!e.XCorr.IsValid() || e.Delay__samples != last.Delay__samples ||
        !(e.XCorr.Ratio__percents > CRatioMin__percents))
      return false;
  }
  // Equal sample counts in the last entries are not sufficient; the delay's deviation must be
  // within its limit as well.
  return Delay_99_7p_Deviation__msGet() <= CDelayDeviationStableMax__ms;
}

bool TkyxMeasurement_TransferFunction::IsLevelOK() const {
  // Judges the best response of the run, not the latest, so one poor acquisition at the end does
  // not undo a good one.
  return Log_ByMaxRatioGet().XCorr.Ratio__percents > CLevelRatioMin__percents;
}

TkyxMeasurement_TransferFunction::_tLog TkyxMeasurement_TransferFunction::LogGet() const {
  if (FProcessedCount <= 0) return {};
  // The log is allocated at full length when the run starts, so its tail holds blank entries. Only
  // the processed part is copied out.
  const size_t n = std::min(static_cast<size_t>(FProcessedCount), FLog.size());
  return _tLog(FLog.begin(), FLog.begin() + static_cast<std::ptrdiff_t>(n));
}

TkyxMeasurement_TransferFunction::_tLogEntry TkyxMeasurement_TransferFunction::Log_ByMaxRatioGet() const {
  // The index is -1 from the start of a run until the first response; an empty entry is returned
  // then.
  if (FResponse_ByMaxRatio_Index < 0 || static_cast<size_t>(FResponse_ByMaxRatio_Index) >= FLog.size()) return {};
  return FLog[static_cast<size_t>(FResponse_ByMaxRatio_Index)];
}

void TkyxMeasurement_TransferFunction::LogAddOf(const TkyxMeasurement_TransferFunction* AActivity,
                                                const IRef<IkyxValueListBuilder>& ALogger) {
  // Without an activity the same five columns are added empty, so that the rows of a table keep
  // their shape. The names must match those used below.
  if (AActivity == nullptr) {
    ALogger->AddEmpty({"#", "dT, ms", "..±, µs", "R, %", "..±, %"});
    return;
  }
  ALogger->AddFmt("#", "%d", {AActivity->FProcessedCount});
  ALogger->AddFloat("dT, ms", "##.000", AActivity->DelayAvg__msGet(), true);
  // Deviations are held in milliseconds and shown in microseconds, hence the factor of 1000.
  ALogger->AddFloat("..±, µs", "###.000", AActivity->Delay_99_7p_Deviation__msGet() * 1000, true);
  ALogger->AddFloat("R, %", "##.0", AActivity->RatioAvg__percentsGet(), true);
  ALogger->AddFloat("..±, %", "#.00", AActivity->Ratio_99_7p_Deviation__percentsGet(), true);
}

double TkyxMeasurement_TransferFunction::ProgressGet__percentsOf(const TkyxMeasurement_TransferFunction* AActivity) {
  if (AActivity == nullptr || AActivity->FPeriodCountMax <= 0) return 0;
  // Adding 1 on both sides shows some progress before the first result: 0 of 10 gives 1/11, about
  // 9 percent. 10 of 10 would give 100 percent and is cut to 99.
  const double part = (static_cast<double>(AActivity->FProcessedCount) + 1) /
                      (static_cast<double>(AActivity->FPeriodCountMax) + 1);
  return 100 * std::min(0.99, part);
}

// --- Log text ---------------------------------------------------------------------------

std::string TkyxMeasurement_TransferFunction::LogEntryText(const _tLogEntry& AEntry, int32_t AIndex) {
  // The ten values must keep the order of the column heading in LogDetailsGetInternal. Entries are
  // numbered from 1, and the ratio's deviation is shown as three times the standard deviation.
  return Format("  #%d; %.2f; %.2f; %.0f; %d; %d; %d; %.2f%%; %.4f%%; %.3f",
                {AIndex + 1, AEntry.OutputVolume__dB, AEntry.InputLevel__dB, AEntry.PreAmp__dB, AEntry.Delay__samples,
                 AEntry.Delay_3S__samples, AEntry.XCorr.Samples, AEntry.XCorr.Ratio__percents,
                 3 * AEntry.StDev_Ratio__percents, AEntry.Delay_Relative__ms});
}

void TkyxMeasurement_TransferFunction::LogDetailsGetInternal(std::string& ADetails) const {
  const TkyxSampleRate* rate = FSampleRate.get();
  // Sample counts need the rate stored by DoStart; until there is one, a question mark stands in
  // their place.
  const auto samplesText = [rate](double ADuration__ms) -> std::string {
    return rate != nullptr ? IntToStr(rate->SampleCountOf__ms(ADuration__ms)) : std::string("?");
  };
  const std::string head =
      Format("%d(s)+%d(p); %d(X); Dms: %.3f (± %.3f µs; R%%: %.2f ± %4f); Ds: %s (± %s)",
             {FSkipCount, FProcessedCount, FExpiredCount, DelayAvg__msGet(), Delay_99_7p_Deviation__msGet() * 1000,
              RatioAvg__percentsGet(), Ratio_99_7p_Deviation__percentsGet(), samplesText(DelayAvg__msGet()),
              samplesText(Delay_99_7p_Deviation__msGet())});
  using TFilter = TkyxFilter<_tLogEntry>;
  // Lines are numbered while still in processing order and reversed afterwards, so the newest
  // entry is listed first but keeps its own number.
  const std::vector<std::string> lines = TFilter::_tTarget<std::string>::ConvertIndexed(
      [](const _tLogEntry& AEntry, int32_t AIndex, std::string& ALine) {
        ALine = LogEntryText(AEntry, AIndex);
        return true;
      },
      LogGet());
  ADetails = Format("%s\r\n  ##; dB out; dB in; preAmp; d_S; ± dev; d_xC; R%%; ± dev; d(re, ms)\r\n%s",
                    {head, StringsJoin(TkyxFilter<std::string>::reverse(lines), "\r\n")});
}

// --- Start and stop ---------------------------------------------------------------------

void TkyxMeasurement_TransferFunction::DoStart() {
  TkyxMediaServerTask_RTA_Measurement* task = TaskGet();
  // The class test comes before the first change to any setting, so a wrong task raises with
  // everything as it was.
  TkyxMediaServerTask_InputCalibration* calibration = TransferFunctionTaskOf(task);
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();

  // The correlation factor follows this run's first result only.
  task->msdfXCorrGet()->ActiveSet(false);
  // Both switches of the factor go off, since a compensation left from an earlier run would shift
  // the first lag of this one. ResponseProcess turns them on again.
  TransferFunctionFactorEntryActiveSet(task, task->msdfXCorrGet(), false);

  // The stimulus is silenced before volume, signal and period are changed below.
  stimulus->ActiveSet(false);
  stimulus->StartHeadroom__msSet(0);
  stimulus->WaitForIOStatisticsReadySet(true);
  stimulus->UpdateControlSet(kyxmssgucOnReset);

  // The output level with the best resolution at the input, with the
  // headroom asked for on top of the usual one.
  TSoundcardOutput* output = calibration->SoundcardOutputGet();
  TOutputLineLevel* lineLevel = TSoundcardOutput::LineLevelOf(output);
  KYX_ASSERT(lineLevel != nullptr);
  TSoundcardInputCalibrations* calibrations = calibration->InputCalibrationsGet();
  // A headroom of 6 dB asks for 10 dB in total. A negative headroom counts as 0, so at least the
  // base of 4 dB remains.
  const TLevelSettings settings = lineLevel->Select_BestResolution(
      calibrations, std::max(FHeadroom__dB, 0.0) + CTransferFunctionHeadroomBase__dB);
  TSoundcardInputScaling* scaling = calibrations->Scaling();
  // The input controls are set first and the scale factors read afterwards, so the processor gets
  // the factors that belong to the selected input level.
  scaling->LevelControlsSetup(settings.Input, -1);
  const std::vector<TkyxScaleFactor> factors = scaling->FactorsGetAll();
  processor->PropertiesGet()->ScaleFactorsUpdate(std::span<const TkyxScaleFactor>(factors));

  // The volume has to be in place before the stimulus period is scaled to volts further down,
  // because that scaling reads it back.
  stimulus->VolumeSet(settings.Volume());
  stimulus->GeneratorReset();
  // The run keeps its own copy of the rate, which the log text uses to turn milliseconds into
  // samples.
  TkyxSampleRate::Reset(FSampleRate, TkyxSampleRate::Default(processor->SampleRateGet(), 0u));

  const uint32_t outputRate = output != nullptr && output->Sampling() != nullptr ? output->Sampling()->SampleRate() : 0;
  GeneratorSignalSetup(stimulus, FSignal, 1.0, 0.0, CheckedCast<int32_t>(outputRate), true);
  stimulus->PeriodDoneDecimationSet(0);
  TkyxSignalGeneratorBase* generator = stimulus->GeneratorGet();
  KYX_ASSERT(generator != nullptr);
  if (FSignal == gsZUQ) generator->PropertiesGet()->ZUQSignalKindSet(kyxzuqskBMH);
  generator->PropertiesUpdate(generator->PropertiesGet());

  // Slots of one generator period, kept while the period length stays.
  const int32_t period__samples = generator->PeriodDuration_samplesGet();
  // The two slots are created and deleted as a pair with the same length, so checking one covers
  // both. A changed period length needs new ones.
  if (FSignal_Stimulus != nullptr && FSignal_Stimulus->Dimention() != period__samples) {
    delete FSignal_Stimulus;
    FSignal_Stimulus = nullptr;
    delete FResponse_ByMaxRatio;
    FResponse_ByMaxRatio = nullptr;
  }
  if (FSignal_Stimulus != nullptr) {
    // With an unchanged length the buffers are reused; their contents from the previous run are
    // marked invalid first.
    FSignal_Stimulus->Invalidate();
    FResponse_ByMaxRatio->Invalidate();
  } else {
    FSignal_Stimulus = Create<TkyxDataSlotVectorOfDouble>(period__samples);
    FResponse_ByMaxRatio = Create<TkyxDataSlotVectorOfDouble>(period__samples);
  }

  // One period of the stimulus in peak output volts.
  generator->Reset();
  double* stimulusData = FSignal_Stimulus->Buffer->PDataGet();
  generator->SamplesGet(stimulusData, static_cast<uint32_t>(period__samples), true);
  generator->Reset();
  // Scales in place: source and target are the same buffer.
  TkyxExpression_MultiplyByScalar_VectorOfDouble::Calculate_Buffer(
      stimulusData, stimulusData, period__samples, settings.Output->ScaleFactorGet(stimulus->VolumeGet()));
  // Reports the slot as filled only after the scaling, so that users of the slot see finished
  // values.
  FSignal_Stimulus->Updated(period__samples);

  const double period__ms = stimulus->GeneratorPeriodDuration__msGet();
  // The playing period equals one signal period, so the signal repeats without a gap and each
  // acquisition holds one full period.
  stimulus->PeriodDuration__msSet(period__ms);
  stimulus->RepeatCountSet(0);

  ProcessorPropertiesUpdate([period__ms](TkyxMediaStreamRTAProperties* AProperties) {
    TkyxMediaStreamTriggerProperties* trigger = AProperties->TriggerGet();
    KYX_ASSERT(trigger != nullptr);
    trigger->ModeSet(mstmPeriodic);
    TkyxMediaStreamTriggerModeParameters_Periodic* periodic = trigger->Param_PeriodicGet();
    // One acquisition per generator period, as long as the period itself. Each recording thus has
    // as many samples as the reference when both run at the same rate.
    periodic->Reset(period__ms, 1);
    trigger->Acquision__msSet(period__ms);
    trigger->Pretriggering__msSet(0);
    AProperties->ScopeTimeWindow__msSet(CTransferFunctionScopeTimeWindow__ms);
    periodic->HeadroomMin__msSet(CTransferFunctionTriggerHeadroomMin__ms);
  });

  // Old data is flushed and pending events are pumped while the counters and the log still belong
  // to the previous run; both are reset further down.
  processor->Flush();
  task->rtaeqEventsQueueGet()->Pump();
  DelayFactorsReset();

  if (FDelayPreliminaryUse) {
    TkyxMediaStreamDelayFactor_Manual* factor = task->msdfCalibrationGet();
    // The duration is set before the factor is switched on, so a stale value is not applied.
    factor->Duration__msSet(FDelayPreliminary__ms);
    TransferFunctionFactorEntryActiveSet(task, factor, true);
    factor->ActiveSet(true);
  }

  FInput->DataSourceSet(processor);

  // This is the log's only allocation in a run, and its size later limits how many responses are
  // processed. ResponseProcess holds references to two entries at once, so the log must not be
  // resized while it runs.
  FLog.assign(static_cast<size_t>(std::max(FPeriodCountMax, 0)), _tLogEntry{});
  FProcessedCount = 0;
  FExpiredCount = 0;
  FSkipCount = 0;
  // Marks that there is no best response yet.
  FResponse_ByMaxRatio_Index = -1;
  FLogStats.Reset();

  MediaServerTask_RTA_Measurement::_tXCorr* xcorr = task->XCorrGet(FInput->ChannelGet());
  // The correlator needs the finished stimulus period as its reference, so this follows the
  // scaling above. The lower bound starts at 0 and is moved by ResponseProcess.
  xcorr->Setup(FSignal_Stimulus->Vector, true);
  xcorr->DelayMinSet(0);

  // Skipped acquisitions use up scheduled ones, so they are added: 10 periods with 2 skipped need
  // 12 acquisitions. An overflowing sum is caught by the checked addition.
  const int32_t n = CheckedAdd(FPeriodCountMax, FSkipCountMax);
  FScheduler->AcquisitionSetup(0, 0, stimulus->PeriodDuration__msGet(), n, 0);

  const double p = stimulus->PeriodDuration__msGet();
  const bool xrunSimulate = TCommandLineParam::Create(CXrunSimulateSwitch).Exists();
  // For a period of 1000 ms and n = 12 the history is 2.5 * 1000 * 12 = 30000 ms. With the
  // simulation it is 1500 ms whatever n is, and the queue holds 3 acquisitions.
  const double depth__ms = std::nearbyint(xrunSimulate ? CTransferFunctionXrunStateDepth__periods * p
                                                       : CTransferFunctionStateDepth__periods * p * n);
  // The value is cast to 32 unsigned bits below, which is undefined outside that range. The
  // negated form also rejects NaN.
  if (!(depth__ms >= 0 && depth__ms <= 4294967295.0)) RaiseRangeError();
  processor->QueueCapacity_AcquisitionSet(xrunSimulate ? CTransferFunctionXrunQueueCapacity : n);
  processor->StateDepthMin__msSet(static_cast<uint32_t>(depth__ms));

  processor->AcquisitionsReset();
  // The run starts last, once log, counters, correlator and queue are ready, since events may
  // arrive from here on. Acquisitions that time out are reported to AcquisitionExpired.
  FScheduler->AcquisitionsRun(this, 0, _tOnTriggered::Of(this, &TkyxMeasurement_TransferFunction::AcquisitionExpired));
}

void TkyxMeasurement_TransferFunction::DoStop() {
  // The activity stops before Input leaves the processor. The log, the statistics and the best
  // response are not cleared here; the next start resets them.
  inherited::DoStop();
  FInput->DataSourceSet(nullptr);
}

// --- Acquisitions -----------------------------------------------------------------------

bool TkyxMeasurement_TransferFunction::AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs,
                                                         int32_t /*APeriodCount*/) {
  // Once SchedulerStop has run, no further acquisition is accepted.
  if (FScheduler->StoppedGet()) return false;
  if (FScheduler->AcquisitionSchedule(this, 0, AArgs, 1) != TkyxMeasurement_AcquisitionScheduler::asrScheduled)
    return false;
  // The data handler is installed only after the scheduler has accepted the acquisition, so a
  // refused one does not lead to processing.
  InputDataUpdatedInstall();
  return true;
}

void TkyxMeasurement_TransferFunction::InputDataUpdatedInstall() {
  // Called for each scheduled acquisition; a handler that is already assigned stays in place.
  if (!FInput->OnDataUpdatedGet().Assigned())
    FInput->OnDataUpdatedSet(TkyxMediaStreamSink_RTAClientDataSlotBinding::_tDataUpdatedEvent::Of(
        this, &TkyxMeasurement_TransferFunction::InputDataUpdated));
}

void TkyxMeasurement_TransferFunction::InputDataUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* ASender,
                                                        TkyxDataSlotVectorOfDouble* ASlot) {
  // The first FSkipCountMax acquisitions are counted but not evaluated. Later ones are processed
  // only while the log has room and the scheduler is running.
  if (FSkipCount < FSkipCountMax) {
    ++FSkipCount;
  } else if (FProcessedCount < static_cast<int32_t>(FLog.size()) && !FScheduler->StoppedGet()) {
    ResponseProcess(ASender->ChannelGet(), ASlot);
  }
  // Reported for skipped and ignored acquisitions too, otherwise the scheduler's count would fall
  // behind the data.
  AcquisitionDone();
}

void TkyxMeasurement_TransferFunction::ResponseProcess(int32_t AChannel, TkyxDataSlotVectorOfDouble* ASlot) {
  TkyxMediaServerTask_RTA_Measurement* task = TaskGet();
  TkyxMediaServerTask_InputCalibration* calibration = TransferFunctionTaskOf(task);
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();

  MediaServerTask_RTA_Measurement::_tXCorr* xcorr = task->XCorrGet(AChannel);
  // Must run before the delay is read from the task below, which would otherwise belong to the
  // previous acquisition.
  xcorr->Process(ASlot);
  _tLogEntry& entry = FLog[static_cast<size_t>(FProcessedCount)];

  // The level state of this acquisition.
  const double volume = stimulus->VolumeGet();
  // The logarithm below needs a volume above 0. A volume of 1 is 0 dB, and 0.5 is about -6 dB.
  KYX_ASSERT(volume > 0);
  entry.OutputVolume__dB = 20 * std::log10(volume);
  TSoundcardInput* input = calibration->SoundcardInputGet();
  KYX_ASSERT(input != nullptr);
  entry.InputLevel__dB = input->Volume()->ValueGet(-1);
  entry.PreAmp__dB = input->Volume_Preamp()->ValueGet(-1);
  const TSoundcardInputCalibration* match =
      calibration->InputCalibrationsGet()->Find(entry.InputLevel__dB, entry.PreAmp__dB);
  // The calibration gives an RMS voltage, and the square root of 2 turns it into the peak of a
  // sine. Without a calibration for the current levels the sensitivity is 0.
  entry.InputSensitivity__Vpeak = match != nullptr ? std::numbers::sqrt2 * match->_MaxLevel__Vrms() : 0;
  TOutputLineLevel* lineLevel = TSoundcardOutput::LineLevelOf(calibration->SoundcardOutputGet());
  KYX_ASSERT(lineLevel != nullptr);
  entry.OutputLevel__Vpeak = lineLevel->V_peakGet(volume);

  // The delay: the lag within the acquisition, the compensation already
  // applied when it was positioned and the preliminary delay.
  const TkyxSampleRate* rate = processor->SampleRateGet();
  const double r = TransferFunctionRatePer_ms(rate);
  entry.XCorr = task->_XCorrDelayGet(AChannel);
  // The correlator counts from the start of the recording, so the pretrigger part is taken off to
  // get the lag from the trigger.
  const int64_t lag__samples =
      CheckedSub(entry.XCorr.Samples, static_cast<int64_t>(processor->TriggerGet()->DurationPretrigger__samplesGet()));
  // Example at 48 kHz with a preliminary delay of 100 ms, no pretrigger and a relative delay of 0:
  // a lag of 48 samples is 1 ms, so the delay is 101 ms, or 4848 samples. The next entry then
  // carries a relative delay of 1 ms; with that compensated its lag is 0, and 0 + 1 + 100 gives
  // 101 ms again.
  entry.Delay__ms =
      (r > 0 ? static_cast<double>(lag__samples) / r : 0) + entry.Delay_Relative__ms + FDelayPreliminary__ms;
  entry.Delay__samples = TransferFunctionSamplesOf(rate, entry.Delay__ms);

  // Writes the entry's deviations, which the next line needs.
  FLogStats.Add(entry);
  entry.Delay_3S__samples = TransferFunctionSamplesOf(rate, 3 * entry.StDev_Delay__ms);

  // The best response so far, lined up with the stimulus; a tie keeps the
  // earlier one.
  if (FProcessedCount == 0 ||
      entry.XCorr.Ratio__percents > FLog[static_cast<size_t>(FResponse_ByMaxRatio_Index)].XCorr.Ratio__percents) {
    // For the first response the index is still -1, so the count is tested first and the log is
    // not read with it.
    FResponse_ByMaxRatio_Index = FProcessedCount;
    // Shifting by the negated lag undoes the delay: a lag of 48 samples is copied with an offset
    // of -48. The raw lag is used, since it describes this recording rather than the total delay.
    ASlot->CopyTo(FResponse_ByMaxRatio, CheckedCast<int32_t>(CheckedNeg(entry.XCorr.Samples)));
  }

  // Counted before the stability check, which takes the entry at FProcessedCount - 1 as the
  // latest.
  ++FProcessedCount;
  if (IsDelayStableCheck()) {
    // The handler is set before the stimulus is asked to stop, so it is in place when the period
    // ends. The current period is still played to its end.
    HandlerSet(_tOnTriggered::Of(this, &TkyxMeasurement_TransferFunction::SchedulerStop));
    stimulus->StopWhenPeriodDone();
  }
  if (FProcessedCount < static_cast<int32_t>(FLog.size())) {
    _tLogEntry& next = FLog[static_cast<size_t>(FProcessedCount)];
    // Taken from the delay in whole samples, so the compensation stays on the sample grid. The
    // preliminary part is subtracted because its own factor already covers it.
    next.Delay_Relative__ms =
        (r > 0 ? static_cast<double>(entry.Delay__samples) / r : 0) - FDelayPreliminary__ms;
    // For a delay of 101 ms and a period of 1200 ms, a sixth is 200 ms, so the bound is the delay
    // itself. For a period of 300 ms the floor of 100 ms is the smaller value and wins.
    const double bound__ms =
        std::min(next.Delay_Relative__ms + FDelayPreliminary__ms,
                 std::max(stimulus->GeneratorPeriodDuration__msGet() * CTransferFunctionDelayMinPeriodFraction,
                          CTransferFunctionDelayMinFloor__ms));
    // The bound is negative because it looks back from the compensated position, with one sample
    // more as a margin: 101 ms at 48 kHz gives -4849.
    xcorr->DelayMinSet(
        CheckedSub(CheckedNeg(TransferFunctionSamplesOf(stimulus->SampleRateGet(), bound__ms)), int32_t{1}));
    TkyxMediaStreamDelayFactor_Manual* factor = task->msdfXCorrGet();
    // Only the first result of a run sets this factor, because DoStart switched it off and it
    // stays on afterwards. The duration goes in before the activation.
    if (!factor->ActiveGet()) {
      factor->Duration__msSet(next.Delay_Relative__ms);
      factor->ActiveSet(true);
      TransferFunctionFactorEntryActiveSet(task, factor, true);
    }
  }
}

void TkyxMeasurement_TransferFunction::AcquisitionDone() {
  // The scheduler's answer decides how the run goes on: no acquisition was expected any more, so
  // the run completes; another one is scheduled, so the handler must be in place; or it is queued,
  // and there is nothing to do yet.
  switch (FScheduler->AcquisitionDoneNotify(this, 0)) {
    case TkyxMeasurement_AcquisitionScheduler::asrUnexpected:
      Complete(IsLevelOK(), true);
      break;
    case TkyxMeasurement_AcquisitionScheduler::asrScheduled:
      InputDataUpdatedInstall();
      break;
    case TkyxMeasurement_AcquisitionScheduler::asrQueue:
      break;
  }
}

void TkyxMeasurement_TransferFunction::AcquisitionExpired(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                          const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  ++FExpiredCount;
  // An expired acquisition ends the run either way. The result is positive when the delay is
  // stable, or when the level is good and the scheduler had already been stopped; an expiry in the
  // middle of an unsettled run gives a negative one.
  Complete(IsDelayStableCheck() || (IsLevelOK() && FScheduler->StoppedGet()), true);
}

void TkyxMeasurement_TransferFunction::SchedulerStop(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                     const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  // Stops just the scheduler, not the activity. From then on AcquisionSchedule refuses new
  // acquisitions and InputDataUpdated no longer evaluates data, though it still reports each one
  // through AcquisitionDone.
  FScheduler->Stop();
}

}  // namespace kyx
