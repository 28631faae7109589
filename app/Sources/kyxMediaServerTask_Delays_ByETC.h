#pragma once
// The energy-time-curve delay method: the stimulus is a chirp, the
// processor turns each acquisition into an impulse response (its transform
// divided by the stimulus's) and gives its energy-time curve
// (the magnitude of the analytic impulse response, slot
// dsbskIRW_AcquisionETC); the delay is where that curve rises out of its
// floor towards its maximum (ETCOnsetFind). The curve of a band-limited
// impulse rises a few samples before the impulse itself; Init measures
// that lead on the reference response (the stimulus through the processor's
// correction) and DelayDetect adds it back (Correction__samples).
//
//   auto* etc = Create<TkyxMeasurement_DelayByETC>();
//   etc->ParamsGet()->GeneratorGet()->SignalSet(gsChirp);
//   etc->GeneratorInit(stimulus);
//   etc->Init(processor, stimulus);       // stimulus transform, corrections, Correction__samples
//   etc->Start(task, statement);
//
// The engine services that Init calls are reached through
// DelayByETC_EngineServices(), a slot the engine fills when it exists.
//
// The onset rule and the reference correction are static and need no
// activity. User-interface thread only.

#include <cstdint>
#include <span>
#include <string>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Data.h"

namespace kyx {

// The readouts of the energy-time-curve method: sETC, the energy-time
// curve of the impulse-response window.
class TkyxMediaStreamSink_Readouts_DelayByETC : public TkyxMediaStreamSink_Readouts {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_Readouts_DelayByETC, TkyxMediaStreamSink_Readouts)
public:
  // Default slot kind dsbskIRW_AcquisionETC.
  TkyxMediaStreamSink_Readouts_DelayByETC();

  // Published, read-only; index dsbskIRW_AcquisionETC.
  TkyxMediaStreamSink_RTAClientDataSlotBinding* sETCGet();
};

// The two engine services the energy-time-curve method's Init calls. The
// engine module that is dmRTAEngine fills them while it exists
// (TdmRTAEngine::DelayByETC_EngineServicesSet); without it both are empty:
// Init then takes the stimulus's transform from the real-time measurement
// task's own routine (StimulusSpectrumFuncGet: the FFT of the rendered
// stimulus), and no correction is applied (the processor keeps the
// corrections it has, which tests set directly).
struct TkyxMeasurement_DelayByETC_EngineServices {
  using _tStimulusTransformProc = TkyxMath::tComplex::tFunc (*)(TkyxMediaStreamSource_RTAClient_Generator* AStimulus,
                                                              const IRef<IkyxVectorOfDouble>& ASignal,
                                                              TkyxMediaStreamSink_BufferClient_RTA* AProcessor);
  using _tCorrectionsApplyProc = void (*)(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, TGeneratorSignal ASignal,
                                              const TkyxMath::tComplex::tFunc& AStimulus, bool AMicrophoneInclude,
                                              bool ACalibrationInclude);

  _tStimulusTransformProc StimulusSpectrumGet = nullptr;
  _tCorrectionsApplyProc SpectrumCorrectionsApply = nullptr;
};

// The process-wide slot (user-interface thread).
TkyxMeasurement_DelayByETC_EngineServices& DelayByETC_EngineServices();

class TkyxMeasurement_DelayByETC : public TkyxMeasurement_CustomDelay {
  KYX_DECLARE_CLASS(TkyxMeasurement_DelayByETC, TkyxMeasurement_CustomDelay)
public:
  using _tElement = TkyxVectorOfDoubleElementRecord;

  TkyxMeasurement_DelayByETC();
  ~TkyxMeasurement_DelayByETC() override;
  // The inherited construction; the stimulus is the method's chirp.
  void AfterConstruction() override;

  // --- Numeric routines
  // The onset of ACurve searched from AIndexFrom (at least 0): AMin and
  // AMax get the extremes of the whole curve (the first index of equal
  // values; NaN skipped; both zero for an empty curve). There is an onset
  // only when AMax's index is not below AIndexFrom, AMin is not negative
  // and 0.75 × AMax is above AMin; then, from AMax's index − 1 back to
  // AIndexFrom, the last sample not above AMin + 0.1 × (AMax − AMin) ends
  // the rise and the onset is the sample after it. -1 when there is none.
  static int32_t ETCOnsetFind(std::span<const double> ACurve, int32_t AIndexFrom, _tElement& AMin, _tElement& AMax);
  // The lead of the reference energy-time curve: AStimulus (n bins, the
  // half of the real FFT of 2(n − 1) points) times ACorrection read at its bins
  // (an empty correction stands for 1), made analytic, transformed back
  // with time 0 at index n − 1; (n − 1) − the onset found from n − 11, or
  // 0 without an onset or without 2^k + 1 bins (k >= 1).
  static int32_t ReferenceCorrection__samplesGet(const TkyxMath::tComplex::tFunc& AStimulus,
                                                 const TkyxMath::tComplex::tFunc& ACorrection);

  // --- Fields
  // 0 at creation; set by Init.
  int32_t Correction__samplesGet() const { return FCorrection__samples; }
  // -1 after a reset and after a miss.
  double DelayByETC__msGet() const { return FDelayByETC__ms; }
  // The extremes of the last evaluated curve; zero after a reset.
  const _tElement& ETCMinGet() const { return FETCMin; }
  const _tElement& ETCMaxGet() const { return FETCMax; }
  TkyxMediaStreamSink_Readouts_DelayByETC* ETCInputGet() const { return FInput; }

  // The base length clamped to [(F / 2 + 1), F] samples in ms, F the
  // power of two not below the default chirp period at the rate.
  double AcquisitionDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) override;
  // After the base set-up: no RMS, peak or DC weighting; the
  // impulse-response window over the acquisition, its pretrigger centring
  // the acquisition in the transform.
  void ProcessorPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties) override;
  // "ByETC: %.3f (Min .. Max: %.3f .. %.3f); Corr: %d".
  std::string StatusDetailsGet() const override;
  // The stimulus's signal must be gsChirp (assertion): stimulus transform,
  // the engine's corrections and Correction__samples.
  void Init(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
            TkyxMediaStreamSource_RTAClient_Generator* AStimulus) override;
  void Reset() override;
  TkyxMediaStreamSink_Readouts* InputGet() override;
  // Onset of the curve in ASlot from the processor's IRW pretrigger i0
  // (the processor is ABinding's data source): the delay is (onset − the
  // trigger's pretrigger − i0 + Correction__samples) / samples per ms. No
  // onset is a miss (delay 0, DelayByETC__ms -1, MissedCount + 1, factor
  // inactive).
  bool DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot,
                   double& ADelay__ms) override;

private:
  int32_t FCorrection__samples = 0;
  double FDelayByETC__ms = -1;
  _tElement FETCMin{0, 0};
  _tElement FETCMax{0, 0};
  TkyxMediaStreamSink_Readouts_DelayByETC* FInput = nullptr;
};

// Registers the two classes by name; running it again changes nothing.
void kyxMediaServerTask_Delays_ByETC_UnitRegister();

}  // namespace kyx
