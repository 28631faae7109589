#pragma once
// The square-wave MLS delay method: the stimulus is a maximum-length
// sequence played as a square wave, and the delay is found by correlating
// the fronts (the signed edges) of the stimulus with those of the recorded
// acquisition instead of the samples themselves. A front carries the height
// of its edge at the edge's steepest step, so both front vectors are almost
// all zeros and the correlation walks only the non-zero entries; a
// sharpening pass and a filter matched to the stimulus fronts'
// autocorrelation then pick the lag.
//
//   auto* mls = Create<TkyxMeasurement_DelayByMLS>();
//   mls->ParamsGet()->GeneratorGet()->SignalSet(gsSquareWaveMLS);
//   mls->GeneratorInit(stimulus);
//   mls->Init(processor, stimulus);       // the stimulus fronts
//   mls->Start(task, statement);          // one impulse per cycle
//
// A flat acquisition, or one whose fronts do not correlate with the
// stimulus at all, is a miss (DelayByMLS__ms -1, MissedCount + 1, the delay
// factor inactive), and the response fronts are rebuilt from every
// acquisition, so no fronts of an earlier response are ever evaluated again.
//
// The numeric routines (FrontsDetect, FrontsCorrelationPeakGet) are static
// and need no activity. User-interface thread only.

#include <cstdint>
#include <span>
#include <vector>

#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"
#include "lib/Math/kyxDataSlots.h"

namespace kyx {

// The readouts of the MLS method: the acquisition itself.
class TkyxMediaStreamSink_Readouts_DelayByMLS : public TkyxMediaStreamSink_Readouts {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_Readouts_DelayByMLS, TkyxMediaStreamSink_Readouts)
public:
  // Default slot kind dsbskAcquision.
  TkyxMediaStreamSink_Readouts_DelayByMLS();
};

class TkyxMeasurement_DelayByMLS : public TkyxMeasurement_CustomDelay {
  KYX_DECLARE_CLASS(TkyxMeasurement_DelayByMLS, TkyxMeasurement_CustomDelay)
public:
  // The result of one fronts correlation.
  struct _tFrontsPeak {
    // The lag of the matched filter's largest magnitude (the first of
    // equal ones); 0 when nothing correlates.
    int32_t Position = 0;
    // False when every matched-filter value is 0 (no front of the response
    // meets one of the stimulus): Position is then meaningless.
    bool Found = false;
    // |Y(Position)| over the norms of the sharpened correlation and of the
    // autocorrelation over the lags the filter read at Position (so at most
    // 1): about 1 for a response that is the stimulus delayed and scaled,
    // near 0 for noise.
    double PeakNormalised = 0;
  };

  // A miss unless the normalised matched-filter peak reaches this value
  // (the measured figures of noise and of responses are beside its
  // definition).
  static const double CPeakNormalisedMin;

  TkyxMeasurement_DelayByMLS();
  ~TkyxMeasurement_DelayByMLS() override;
  // The inherited construction; the stimulus is the method's square-wave MLS.
  void AfterConstruction() override;

  // --- Numeric routines
  // Writes the fronts of AX into AFronts (same length, assertion): every
  // element is first cleared; then, when AX has at least two samples and a
  // swing h = (max − min) / 2 above 1e-12, the normalised steps
  // d(k) = (x(k) − x(k−1)) / h are walked and each closed edge writes its
  // signed height at its largest step (and, when the edge went on past it,
  // the share of the following step at the next position); the edge still
  // open at the end is not written. True when AX had a swing.
  static bool FrontsDetect(std::span<const double> AX, std::span<double> AFronts);
  // The lag of the response fronts AR at which the stimulus fronts AS fit
  // best: the correlation C(l) = Σ s(i)·r(l + i) for l = 0 .. |AR| − 1,
  // sharpened where neighbouring lags agree in sign, then filtered with the
  // autocorrelation of AS over lags −2|AS| .. 2|AS| − 1 around the sharpened
  // peak. Only the non-zero fronts are walked.
  static _tFrontsPeak FrontsCorrelationPeakGet(std::span<const double> AS, std::span<const double> AR);

  // --- Fields
  // The last delay in ms; -1 after a reset and after a miss.
  double DelayByMLS__msGet() const { return FDelayByMLS__ms; }
  // The last correlation peak (Found false after a reset).
  const _tFrontsPeak& FrontsPeakGet() const { return FFrontsPeak; }
  TkyxMediaStreamSink_Readouts_DelayByMLS* MLSInputGet() const { return FInput; }
  // Owned; dimension 0 until Init and the first detection.
  TkyxDataSlotVectorOfDouble* StimulusFrontsGet() const { return FStimulusFronts; }
  TkyxDataSlotVectorOfDouble* ResponseFrontsGet() const { return FResponseFronts; }

  // (default period of the template's signal and frequency at the rate) /
  // samples per ms + 180 ms; 180 ms without a rate.
  double AcquisitionDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) override;
  // The stimulus's signal must be gsSquareWaveMLS (assertion): the
  // stimulus fronts of one period of the source.
  void Init(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
            TkyxMediaStreamSource_RTAClient_Generator* AStimulus) override;
  void Reset() override;
  TkyxMediaStreamSink_Readouts* InputGet() override;
  // ABinding must be the acquisition binding (assertion). Fronts of ASlot,
  // their correlation peak p with the stimulus fronts, and the delay
  // (p − the trigger's pretrigger) / samples per ms. A flat acquisition,
  // no correlation at all, or a normalised peak below CPeakNormalisedMin
  // is a miss.
  bool DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot,
                   double& ADelay__ms) override;

private:
  double FDelayByMLS__ms = -1;
  _tFrontsPeak FFrontsPeak;
  TkyxMediaStreamSink_Readouts_DelayByMLS* FInput = nullptr;
  TkyxDataSlotVectorOfDouble* FStimulusFronts = nullptr;
  TkyxDataSlotVectorOfDouble* FResponseFronts = nullptr;
};

// Registers the two classes by name; running it again changes nothing.
void kyxMediaServerTask_Delays_ByMLS_UnitRegister();

}  // namespace kyx
