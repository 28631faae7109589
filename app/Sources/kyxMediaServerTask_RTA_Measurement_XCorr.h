#pragma once
// Delay tracking by cross-correlation: how far a recorded response lies
// behind (or ahead of) one period of its stimulus, in samples, and how
// strongly the two agree (the magnitude of the normalised correlation, in
// percent). The measurement task keeps one correlator per input channel
// (it takes these types in as member aliases of its class).
//
//   _tXCorr* xcorr = Create<_tXCorr>();
//   xcorr->Setup(stimulusPeriod, true);        // once per stimulus
//   xcorr->DelayMaxSet(480);                   // optional bounds
//   xcorr->DelayMinSet(-10);
//   xcorr->Process(responseSlot);              // per acquired period
//   if (xcorr->IsCorrectionValid()) delay = xcorr->Delay().Samples;
//
// The correlation runs in the frequency domain over a response that is
// extended circularly on both sides, so a response that is a circularly
// shifted copy of a periodic stimulus correlates fully at its shift. Delays
// are positive when the response lags the stimulus. `Delay` is the strongest
// peak within the bounds, `DelayFullRange` the strongest anywhere.
//
// Buffers, the transform and the stimulus spectrum are made by `Setup` and
// reused; `Process` allocates nothing. User-interface thread only.
// Contract violations fail consistency checks (EAssertionFailed).

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "lib/Common/kyxCustomLog.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"

namespace kyx {

class TkyxTransform_FFTr;

namespace MediaServerTask_RTA_Measurement {

// The value of `_tDelay::Samples`, `DelayMax` and `DelayMin` that means
// "no result" or "no bound".
inline constexpr int32_t CXCorrNone = -2147483647;

// One correlation result.
struct _tDelay {
  // Positive when the response lags the stimulus; CXCorrNone: no result.
  int64_t Samples = CXCorrNone;
  // The magnitude of the normalised correlation at that delay, times 100.
  double Ratio__percents = 0;

  static _tDelay Create(int64_t ASamples, double ARatio__percents);
  void Assign(int64_t ASamples, double ARatio__percents);
  // Compares the delays only.
  bool IsEqualTo(const _tDelay& ADelay) const { return Samples == ADelay.Samples; }
  bool IsValid() const { return Samples != CXCorrNone; }
  // No result, ratio 0.
  void Reset();
};

// What one `Process` found, as kept in the correlator's log.
struct _tLogEntry {
  _tDelay Delay;           // within the delay bounds
  _tDelay DelayFullRange;  // over the whole correlation
  int32_t DelayMin = CXCorrNone;  // the lower bound in force
  int64_t Position = 0;    // the update stamp of the processed response slot

  static _tLogEntry Create(int64_t APosition, int32_t ADelayMin, const _tDelay& ADelay,
                           const _tDelay& ADelayFullRange);
};

// The correlator of one input channel.
class _tXCorr : public TObject {
public:
  using TNotifyProc = std::function<void(_tXCorr* AXCorr)>;
  using TLog = TkyxCustomLogT<_tLogEntry>;

  // The number of results the log keeps.
  static constexpr int32_t LogCapacity = 100;

  _tXCorr();
  ~_tXCorr() override;

  // Takes AStimulus (one period, not empty) as the stimulus and makes the
  // buffers, transform and stimulus spectrum for it; with
  // ACircularPaddingEnabled the response is extended circularly. Calls
  // OnSetup, then clears the results and the log.
  void Setup(const IRef<IkyxVectorOfDouble>& AStimulus, bool ACircularPaddingEnabled);
  // The same with a Blackman analysis window over the transform, keeping the
  // padding mode.
  void SetupWindowed(const IRef<IkyxVectorOfDouble>& AStimulus);
  // Correlates the vector of ASlot (one stimulus period, with circular
  // padding exactly the stimulus length) with the stimulus, records the
  // result as the current entry and in the log, then calls OnProcessed.
  void Process(const TkyxDataSlotVectorOfDouble* ASlot);

  // A stimulus that is not empty is set and the response buffer exists.
  bool IsActive() const;
  // Delay().Ratio__percents > RatioThreshold__percents.
  bool IsRatioThresholdExceeded() const;
  // The threshold is exceeded and Delay() is valid.
  bool IsCorrectionValid() const;
  // Forgets the stimulus and the response buffer and zeroes both paddings;
  // the next Setup builds new buffers.
  void Reset();

  bool CircularPaddingEnabled() const { return FCircularPaddingEnabled; }
  const _tDelay& Delay() const { return FLogEntry.Delay; }
  const _tDelay& DelayFullRange() const { return FLogEntry.DelayFullRange; }
  // The delay bounds in samples (CXCorrNone: none). The upper bound, when
  // set in the circular mode, must be at least 1. Assigning either
  // recomputes the searched result ranges.
  int32_t DelayMax() const { return FDelayMax; }
  void DelayMaxSet(int32_t AValue);
  int32_t DelayMin() const { return FDelayMin; }
  void DelayMinSet(int32_t AValue);
  double RatioThreshold__percents() const { return FRatioThreshold__percents; }
  void RatioThreshold__percentsSet(double AValue) { FRatioThreshold__percents = AValue; }
  // The padded response buffer and its window over the received samples
  // (nullptr before Setup).
  TkyxDataSlotVectorOfDouble* Response() const { return FResponse; }
  TkyxDataSlotVectorOfDouble* ResponseReceived() const { return FResponseReceived; }
  const IRef<IkyxVectorOfDouble>& Stimulus() const { return FStimulus; }
  TLog* Log() const { return FLog; }
  const TNotifyProc& OnSetup() const { return FOnSetup; }
  void OnSetupSet(const TNotifyProc& AValue) { FOnSetup = AValue; }
  const TNotifyProc& OnProcessed() const { return FOnProcessed; }
  void OnProcessedSet(const TNotifyProc& AValue) { FOnProcessed = AValue; }

  // The layout of the correlation, for inspection.
  int32_t CircularPaddingLeft() const { return FCircularPaddingLeft; }
  int32_t CircularPaddingRight() const { return FCircularPaddingRight; }
  // The correlation of the last Process, one value per result index
  // (nullptr before Setup).
  TkyxDataSlotVectorOfDouble* Result() const { return FResult; }
  int32_t ResultIndex_ZeroDelay() const { return FResultIndex_ZeroDelay; }
  // The result ranges the bounded search visits, in order.
  int32_t ResultIndexCount() const { return FResultIndexCount; }
  const TkyxRange<int32_t>& ResultIndices(int32_t AIndex) const;
  // The delay in samples that result index AIndex stands for.
  int32_t ResultIndexToDelay(int32_t AIndex) const;

private:
  void SetupInternal(const IRef<IkyxVectorOfDouble>& AStimulus, bool AWindowed);
  // The buffers, transform, ranges and stimulus spectrum of a set-up.
  void SpectrumSetup(const IRef<IkyxVectorOfDouble>& AStimulus, bool AWindowed);
  void BoundSet(int32_t& ABound, int32_t AValue);
  void ResultIndicesUpdate();
  void ResultIndicesAdd(int32_t ADelayFrom, int32_t ADelayTo);
  void CircularPaddingWrite(const IkyxVectorOfDouble& AVector);
  void Correlate();
  void BuffersFree();

  bool FCircularPaddingEnabled = true;
  int32_t FCircularPaddingLeft = 0;
  int32_t FCircularPaddingRight = 0;
  TkyxDataSlotVectorOfDouble* FResponse = nullptr;
  double FResponseNorm = 0;
  TkyxDataSlotVectorOfDouble* FResponseReceived = nullptr;
  IRef<IkyxVectorOfDouble> FStimulus;
  double FStimulusNorm = 0;
  std::vector<double> FWindow;
  TkyxVectorOfDoubleElementRecord FAbs{};
  TkyxVectorOfDoubleElementRecord FMax{};
  TkyxVectorOfDoubleElementRecord FMin{};
  double FRatioThreshold__percents = 25;
  TkyxTransform_FFTr* FFFT_r = nullptr;
  std::vector<TkyxComplexRecord> FFFT_Result;
  std::vector<TkyxComplexRecord> FFFT_Stimulus;
  TkyxDataSlotVectorOfDouble* FResult = nullptr;
  std::array<TkyxRange<int32_t>, 3> FResultIndices{};
  int32_t FResultIndexCount = 0;
  int32_t FResultIndex_ZeroDelay = 0;
  int32_t FDelayMax = CXCorrNone;
  int32_t FDelayMin = CXCorrNone;
  TLog* FLog = nullptr;
  _tLogEntry FLogEntry;
  TNotifyProc FOnSetup;
  TNotifyProc FOnProcessed;
};

}  // namespace MediaServerTask_RTA_Measurement
}  // namespace kyx
