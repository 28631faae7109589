#include "app/Sources/kyxMediaServerTask_InputCalibration_OutputVolumeSelect.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxValueListBuilder.h"
#include "lib/Math/kyxMath_Func_dB.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurement_OutputVolumeSelect) {}

namespace {

using TOvsMeasurement = TkyxMeasurement_SignalLevel::_tMeasurement;

// The walk: coarse steps of 12 dB, refined by a factor of 4 three times
// down to fine steps of 0.1875 dB.
constexpr double COvsVolumeStepMax__dB = 12.0;
constexpr double COvsVolumeStepFactor = 0.25;
// The quietest volume the log makes room for, as a ratio of full scale.
constexpr double COvsVolumeMin = 0.0001;
// Every step: 9 acquisitions of 125 ms.
constexpr double COvsAcquisitionTimeWindow__ms = 125.0;
constexpr int32_t COvsAcquisitionsPerItem = 9;
// The settling measurements of a step cover the peak weighting and at
// least 250 ms, but no more than a quarter of the step (at least 2).
constexpr double COvsSettling__ms = 250.0;
constexpr double COvsSettlingFraction = 0.25;
constexpr int32_t COvsSettlingCountMin = 2;
// A peak more than this far off √2 × RMS is not a clean sine.
constexpr double COvsPeakAbsErrorMax__percents = 10.0;
// A selection ends once the peak is less than this many fine steps below
// the limit.
constexpr int32_t COvsFineStepsToLimit = 2;

double OvsVolumeStepMin__dB() {
  return COvsVolumeStepMax__dB * COvsVolumeStepFactor * COvsVolumeStepFactor * COvsVolumeStepFactor;
}

double OvsVolumeMin__dB() {
  const double s = OvsVolumeStepMin__dB();
  return std::floor(AmplitudeRatio__dB(COvsVolumeMin) / s) * s;
}

// The log entries for a walk from AVolumeInitial: the coarse steps down to
// the quietest volume, three refinements of four steps, and one more. The
// thresholds are checked first, as the construction's first step.
int32_t OvsLogCount(double AVolumeInitial, double APeakThresholdLow__percents, double APeakThresholdHigh__percents) {
  KYX_ASSERT(APeakThresholdLow__percents > 0);
  KYX_ASSERT(APeakThresholdLow__percents < APeakThresholdHigh__percents);
  const double coarse = std::ceil((AmplitudeRatio__dB(AVolumeInitial) - OvsVolumeMin__dB()) / COvsVolumeStepMax__dB);
  const double fine = 3 * std::ceil(1 / COvsVolumeStepFactor);
  return static_cast<int32_t>(coarse + fine + 1);
}

}  // namespace

// --- Log entry --------------------------------------------------------------------------

bool TkyxMeasurement_OutputVolumeSelect::_tLogEntry::IsDone() const {
  return MeasuredCount == static_cast<int32_t>(MeasuredLog.size());
}

bool TkyxMeasurement_OutputVolumeSelect::_tLogEntry::IsLevelOK() const {
  return PeakAbsError__percents <= COvsPeakAbsErrorMax__percents && OvrPK <= 0;
}

TOvsMeasurement TkyxMeasurement_OutputVolumeSelect::_tLogEntry::Measured() const {
  if (MeasuredLog.empty() || MeasuredCount <= 0 || MeasuredCount > static_cast<int32_t>(MeasuredLog.size()))
    return {};
  return MeasuredLog[static_cast<size_t>(MeasuredCount - 1)];
}

// --- Activity ---------------------------------------------------------------------------

TkyxMeasurement_OutputVolumeSelect::TkyxMeasurement_OutputVolumeSelect(
    double AVolumeInitial, double AStimulusFrequency__Hz, double APeakThresholdLow__percents,
    double APeakThresholdHigh__percents, double AHeadroom_Pretriggering__ms, double AHeadroom_Holdoff__ms)
    : TkyxMeasurement_SignalLevel(AStimulusFrequency__Hz, 0,
                                  OvsLogCount(AVolumeInitial, APeakThresholdLow__percents,
                                              APeakThresholdHigh__percents),
                                  COvsAcquisitionTimeWindow__ms, COvsAcquisitionsPerItem,
                                  AHeadroom_Pretriggering__ms, AHeadroom_Holdoff__ms),
      FCrestFactorMax(std::sqrt(2.0)),
      FPeakAbsThreshold__percents(
          TkyxRange<double>::Create(APeakThresholdLow__percents, APeakThresholdHigh__percents)),
      FVolumeInitial(AVolumeInitial),
      FVolumeSelected(0),
      FVolumeMin__dB(OvsVolumeMin__dB()),
      FVolumeStepFactor(COvsVolumeStepFactor),
      FVolumeStepMax__dB(COvsVolumeStepMax__dB),
      FVolumeStepMin__dB(OvsVolumeStepMin__dB()),
      FLogIndex(-1) {
  // One entry per series item.
  FLog.resize(static_cast<size_t>(IteratorGet().Dimensions[0]));
}

TkyxMeasurement_OutputVolumeSelect::~TkyxMeasurement_OutputVolumeSelect() = default;

double TkyxMeasurement_OutputVolumeSelect::VolumeRelative__dB(double AVolume) const {
  return AmplitudeRatio__dB(AVolume / FVolumeInitial);
}

bool TkyxMeasurement_OutputVolumeSelect::IsLevelOK() const { return FPeakAbsHold > FPeakAbsValid.From_; }

void TkyxMeasurement_OutputVolumeSelect::InputLevelsUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* /*ABinding*/,
                                                            TkyxDataSlotVectorOfDouble* /*ASlot*/) {}

void TkyxMeasurement_OutputVolumeSelect::GeneratorFinished(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                           const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  SchedulerGet()->Stop();
}

void TkyxMeasurement_OutputVolumeSelect::ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t ALevel,
                                                                  TkyxMediaStreamRTAProperties* AProperties) {
  inherited::ProcessorPropertiesSetup(AIndices, ALevel, AProperties);
  // The thresholds are fractions of the channel's full scale, the size of
  // its multiplier: the peaks they meet are absolute values, also on a
  // channel that inverts.
  const double fullScale = std::fabs(AProperties->ScaleFactorGet(FInput->ChannelGet()).Multiplier);
  FPeakAbsValid = TkyxRange<double>::Create(FPeakAbsThreshold__percents.From_ * fullScale,
                                            FPeakAbsThreshold__percents.To_ * fullScale);
  FMeasured.Reset();
  FPeakAbsHold = 0;
  const double acquisition__ms = AProperties->TriggerGet()->Acquision__msGet();
  KYX_ASSERT(acquisition__ms > 0);
  const double settling = std::max(std::ceil(AProperties->PeakAbsTimeWeighting__msGet() / acquisition__ms),
                                   std::ceil(COvsSettling__ms / acquisition__ms));
  const double settlingMax = std::max(static_cast<double>(Round(FAcquisitionsPerItem * COvsSettlingFraction)),
                                      static_cast<double>(COvsSettlingCountMin));
  FInputIgnoreCount = static_cast<int32_t>(std::min(settling, settlingMax));
  FInput->OnDataUpdatedSet(TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent::Of(
      this, &TkyxMeasurement_OutputVolumeSelect::InputLevelsUpdated));
}

void TkyxMeasurement_OutputVolumeSelect::DataProcess() {
  inherited::DataProcess();
  KYX_ASSERT(FLogIndex >= 0 && FLogIndex < static_cast<int32_t>(FLog.size()));
  _tLogEntry& e = FLog[static_cast<size_t>(FLogIndex)];
  if (e.MeasuredCount < static_cast<int32_t>(e.MeasuredLog.size())) {
    LevelReadoutsGet(e.MeasuredLog[static_cast<size_t>(e.MeasuredCount)]);
    ++e.MeasuredCount;
  }
  // The first measurements of each step only settle.
  if (e.MeasuredCount <= FInputIgnoreCount) return;

  FMeasured = e.Measured();
  FPeakAbsHold = std::max(FPeakAbsHold, FMeasured.PeakAbs);
  // The RMS at the start of the acquisition against its end: a level that
  // still moves is not evaluated.
  const double rmsStart = FInput->RMSAtGet(0);
  e.RMSDev = std::fabs(FMeasured.RMS - rmsStart) - FMeasured.RMS * FPeakAbsThreshold__percents.From_;
  const double peakByRMS = FMeasured.PeakAbsByRMS();
  e.PeakAbsBySignal = std::max(e.PeakAbsBySignal, FMeasured.PeakAbs);
  e.PeakAbsByRMS = std::max(e.PeakAbsByRMS, peakByRMS);
  e.PeakAbs = std::max({e.PeakAbs, peakByRMS, FMeasured.PeakAbs});
  if (e.PeakAbs > 0)
    e.PeakAbsError__percents =
        std::max(e.PeakAbsError__percents, std::fabs(FMeasured.PeakAbs - peakByRMS) * 100 / e.PeakAbs);
  e.OvrPK = e.PeakAbs - FPeakAbsValid.To_;
  e.OvrCF = FMeasured.CrestFactor() - FCrestFactorMax;
  e.Headroom__dB = -AmplitudeRatio__dB(std::max(e.PeakAbs, 0.1 * FPeakAbsValid.From_) / FPeakAbsValid.To_);

  if (e.RMSDev > 0 && !e.IsDone()) {
    ++e.StabilityWaitCount;
  } else {
    TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
    const bool ok = e.IsLevelOK();
    if ((ok || e.IsDone()) && e.OvrPK <= 0 && e.Headroom__dB >= 0)
      FVolumeSelected = std::max(FVolumeSelected, stimulus->VolumeGet());
    // The start volume fits at once, or the peak is close enough below the
    // limit: this volume is the one.
    if (ok && (FLogIndex == 0 || std::floor(e.Headroom__dB / FVolumeStepMin__dB) < COvsFineStepsToLimit)) {
      FVolumeSelected = stimulus->VolumeGet();
      HandlerSet(_tOnTriggered::Of(this, &TkyxMeasurement_OutputVolumeSelect::GeneratorFinished));
      stimulus->StopWhenPeriodDone();
      Complete(FVolumeSelected > 0 && IsLevelOK(), true);
    }
  }

  if (e.IsDone()) {
    FInput->OnDataUpdatedSet(nullptr);
    if (FLogIndex == static_cast<int32_t>(FLog.size()) - 1) Complete(FVolumeSelected > 0 && IsLevelOK(), true);
  }
}

void TkyxMeasurement_OutputVolumeSelect::StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) {
  inherited::StimulusSetup(AIndices, ALevel);
  const int32_t i = AIndices[0];
  KYX_ASSERT(i >= 0 && i < static_cast<int32_t>(FLog.size()));
  FLogIndex = i;
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  const double s = FVolumeStepMin__dB;
  if (i == 0) {
    stimulus->VolumeSet(FVolumeInitial);
    FVolumeStepCurrent__dB = FVolumeStepMax__dB;
  } else {
    const _tLogEntry& previous = FLog[static_cast<size_t>(i - 1)];
    if (previous.OvrPK < 0) {
      // Below the limit: up by the headroom in fine steps, rounded up the
      // first time (to the limit or just above it), down afterwards; never
      // above the start volume less one fine step.
      const double steps = Round(FVolumeStepCurrent__dB / s) < 2 ? std::floor(previous.Headroom__dB / s)
                                                                 : std::ceil(previous.Headroom__dB / s);
      stimulus->VolumeSet(
          std::min(previous.OutputVolume * AmplitudeRatioOf__dB(steps * s), FVolumeInitial * AmplitudeRatioOf__dB(-s)));
      FVolumeStepCurrent__dB = s;
    } else {
      // At or above the limit: down by the overload in fine steps, at least
      // by the current step.
      const double steps = std::ceil(-previous.Headroom__dB / s);
      stimulus->VolumeSet(previous.OutputVolume * AmplitudeRatioOf__dB(-std::max(FVolumeStepCurrent__dB, steps * s)));
    }
  }
  LogEntryInit();
}

void TkyxMeasurement_OutputVolumeSelect::LogEntryInit() {
  _tLogEntry& e = FLog[static_cast<size_t>(FLogIndex)];
  e = _tLogEntry{};
  e.OutputVolume = StimulusGet()->VolumeGet();
  e.MeasuredLog.assign(static_cast<size_t>(std::max(0, FAcquisitionsPerItem)), TOvsMeasurement{});
}

// --- Log --------------------------------------------------------------------------------

void TkyxMeasurement_OutputVolumeSelect::LogAddOf(const TkyxMeasurement_OutputVolumeSelect* AActivity,
                                                  const IRef<IkyxValueListBuilder>& ALogger) {
  KYX_ASSERT(ALogger);
  int32_t i = AActivity != nullptr ? AActivity->FLogIndex : -1;
  // A step that has just begun shows the one before it.
  if (i >= 0 && AActivity->FLog[static_cast<size_t>(i)].MeasuredCount == 0) --i;
  if (i < 0) {
    ALogger->AddEmpty({"##", "PkAbs", "..ByRMS", "..Err, %", "PAPR", "OvrPK", "H, dB"});
    return;
  }
  const _tLogEntry& e = AActivity->FLog[static_cast<size_t>(i)];
  ALogger->AddFmt("##", "%d", {i});
  ALogger->AddFloat("PkAbs", "#.000", e.PeakAbsBySignal, true);
  ALogger->AddFloat("..ByRMS", "#.000", e.PeakAbsByRMS, true);
  ALogger->AddFloat("..Err, %", "##.0", e.PeakAbsError__percents, true);
  ALogger->AddFloat("PAPR", "#.000", e.Measured().CrestFactor(), true);
  ALogger->AddFloat("OvrPK", "#.000", e.OvrPK, true);
  ALogger->AddFloat("H, dB", "##.00", e.Headroom__dB, true);
}

void TkyxMeasurement_OutputVolumeSelect::LogDetailsGetInternal(std::string& ADetails) const {
  const double s = FVolumeStepMin__dB;
  if (AmplitudeRatioOf__dB(FVolumeMin__dB - s) < FVolumeSelected && FMeasured.RMS > 0)
    ADetails = Format("%.3f (%.3f dB), %.3f | %.3f | %.3f | %.3f",
                      {FVolumeSelected, VolumeRelative__dB(FVolumeSelected), FMeasured.PeakAbs, FMeasured.RMS,
                       FMeasured.DC, FMeasured.CrestFactor()});
  else
    ADetails = Format("%.3f (-.-- dB), %.3f | %.3f | %.3f | -.--",
                      {FVolumeSelected, FMeasured.PeakAbs, FMeasured.RMS, FMeasured.DC});
  ADetails += "\r\n";
  ADetails += "  ## (#r/#s); V ( dB), DC, rms (dev) | pkAbs [err%](dev, OvrPK) | CF (dev)";
  ADetails += "\r\n";
  for (int32_t i = FLogIndex; i >= 0; --i) {
    const _tLogEntry& e = FLog[static_cast<size_t>(i)];
    const TOvsMeasurement m = e.Measured();
    if (i != FLogIndex) ADetails += "\r\n";
    ADetails += Format("  #%d (%d/%d); %.5f (%.3f dB), %.6f, %.5f (%.5f) | %.5f [%.3f%%] (%.3f dB, %.6f) | ",
                       {i, e.RetryCount, e.StabilityWaitCount, e.OutputVolume, VolumeRelative__dB(e.OutputVolume),
                        m.DC, m.RMS, e.RMSDev, e.PeakAbs, e.PeakAbsError__percents, e.Headroom__dB, e.OvrPK});
    // No crest factor without an RMS.
    ADetails += m.RMS > 0 ? Format("%.3f (%.6f)", {m.CrestFactor(), e.OvrCF}) : std::string("-.--- (-.------)");
  }
}

}  // namespace kyx
