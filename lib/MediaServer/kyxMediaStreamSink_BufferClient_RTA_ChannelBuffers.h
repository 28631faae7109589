#pragma once
// The per-channel store of the analysis buffer client.
//
// `_tChannelBuffers` holds, for one input channel, the raw data slots that the
// output queues fill (acquisition, scope, full-scale, DC, RMS) and builds on
// first request every derived slot a tool may ask for by its `_tSlotKind`:
// running peaks, spectra of the acquisition and of the scope, spectra
// corrected by a calibration spectrum, multitone spectra, impedance, impulse
// responses in the IRW window with their spectra, autocorrelations,
// energy-time curves and harmonic distortion in five variants. It only
// assembles slot-calculation nodes; the axes and parameters come from the
// shared reference buffers.
//
//   _tChannelBuffers channel(reference.get(), 0, corrections.ItemGet(0), impedances.ItemGet(0));
//   TkyxDataSlotVectorOfDouble* dB = channel.SlotGetForce(dsbskSpectrum_AcquisionMagnitude__dB);
//   IRef<IkyxVectorOfDouble> x = channel.Slot_ArgGet(dsbskSpectrum_AcquisionMagnitude__dB);
//   TkyxDataSlotLink watch(dB);                  // a derived slot computes only while watched
//   ... the output queues write the dsbskAcquision slot and stamp it ...
//   channel.Flushed();                           // brings every watched slot up to date
//
// Chains share their heads: one acquisition FFT, one multitone FFT and one
// distortion FFT per channel, whatever number of kinds use them. Dropping the
// 0 Hz bin and the no-trigger acquisition are views, not copies. A request
// whose chain cannot be built raises and keeps nothing of it, so the next
// request starts again from what existed before.
//
// `_tBuffers` is the buffer client's owning list of channel buffers, index =
// channel; the output queues read packets through its ReadoutSlotGetCheck.
//
// User-interface thread only; no locks.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "lib/MediaServer/kyxSlotCalc.h"
#include "lib/MediaServer/kyxSlotCalc_Distortion.h"
#include "lib/MediaServer/kyxSlotCalc_Transforms.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Object.h"

namespace kyx::BufferClient_RTA {

class _tChannelBuffers : public TObject {
  KYX_DECLARE_CLASS(_tChannelBuffers, TObject)
public:
  using D = TkyxDataSlotVectorOfDouble;
  using C = TkyxDataSlotVectorOfComplex;
  using _tNodeD = TkyxSlotsCalc::_tOutputBaseT<D>;
  using _tNodeC = TkyxSlotsCalc::_tOutputBaseT<C>;
  using _tCalculation = TkyxSlotsCalc::_tTotalHarmonicDistortions::_tCalculation;

  // One harmonic-distortion variant of a channel: the distortion node over
  // the channel's squared-magnitude spectrum and its results in Hz, dB and
  // percent. Every node field holds one counted reference.
  class _tTotalHarmonicDistortionsWrapper {
  public:
    // All three arguments are required (consistency check). The fundamental
    // and its search range are converted to FFT bins; a set range that does
    // not hold the fundamental fails the consistency check.
    _tTotalHarmonicDistortionsWrapper(_tCalculation ACalculation, _tNodeD* AMagnitudeSqr,
                                      const _tReferenceBuffers* AReference);
    // Frees the links on the axes handed out, then releases Frequencies,
    // MainFrequency, Scale_dB, Scale_Percents, Target.
    ~_tTotalHarmonicDistortionsWrapper();
    _tTotalHarmonicDistortionsWrapper(const _tTotalHarmonicDistortionsWrapper&) = delete;
    _tTotalHarmonicDistortionsWrapper& operator=(const _tTotalHarmonicDistortionsWrapper&) = delete;

    // Output nodes, each created on first access: the harmonic frequencies
    // in Hz, the fundamental's frequency (one element), the distortions in dB
    // (ratios below the smallest normal double give -200 dB) and in percent.
    _tNodeD* Frequencies();
    _tNodeD* MainFrequency();
    _tNodeD* Scale_dB();
    _tNodeD* Scale_Percents();
    // The outputs of Frequencies and MainFrequency as the x axis of other
    // slots. No slot links these nodes, so from the first call on the
    // wrapper watches the output itself: it is computed at every flush
    // whether or not a slot of the same node is watched.
    IRef<IkyxVectorOfDouble> FrequenciesAxis();
    IRef<IkyxVectorOfDouble> MainFrequencyAxis();
    TkyxSlotsCalc::_tTotalHarmonicDistortions* Target() const { return FTarget; }
    // The width of one FFT bin in Hz.
    double FrequencyStep__Hz() const { return FFrequencyStep__Hz; }

    // The outdated check of Target, Frequencies, MainFrequency, Scale_dB and
    // Scale_Percents, in this order, each when it exists.
    void OutdatedCheckProcess();
    int64_t MemSizeCalculate() const;

  private:
    // The output of ANode, watched by ALink (made on the first call).
    static IRef<IkyxVectorOfDouble> AxisWatch(std::unique_ptr<TkyxDataSlotLink>& ALink, _tNodeD* ANode);

    _tNodeD* FFrequencies = nullptr;
    double FFrequencyStep__Hz = 0.0;
    _tNodeD* FMainFrequency = nullptr;
    _tNodeD* FScale_dB = nullptr;
    _tNodeD* FScale_Percents = nullptr;
    TkyxSlotsCalc::_tTotalHarmonicDistortions* FTarget = nullptr;
    std::unique_ptr<TkyxDataSlotLink> FFrequenciesAxisLink;
    std::unique_ptr<TkyxDataSlotLink> FMainFrequencyAxisLink;
  };

  // The wrappers of the variants used so far, owned, in the order of their
  // creation.
  using _tTotalHarmonicDistortionsByCalculation =
      std::vector<std::pair<_tCalculation, std::unique_ptr<_tTotalHarmonicDistortionsWrapper>>>;

  // AReferenceBuffers must be given (consistency check) and outlive the
  // channel buffers. A valid correction or impedance reference without own
  // axis must have the length of the full acquisition frequency axis
  // (consistency check). Nothing else is created.
  _tChannelBuffers(const _tReferenceBuffers* AReferenceBuffers, int32_t AChannelIndex,
                   const _tSpectrumData& ASpectrumCorrection, const _tSpectrumData& AImpedanceRef);
  // Frees the spectrum objects, the raw slots and the distortion variants,
  // and releases every counted reference.
  ~_tChannelBuffers() override;

  // The slot of AKind, created with every node it derives from when it does
  // not exist yet. dsbskStub or a value outside the enumeration raises
  // EkyxCaseExpressionNotHandled ("SlotGet", "Invalid Kind"). The kinds
  // 89-106 fail the consistency check without a valid correction or with an
  // IRW time axis of fewer than two samples.
  TkyxDataSlotVectorOfDouble* SlotGetForce(_tSlotKind AKind);
  // SlotGetForce of every kind, in order.
  std::vector<TkyxDataSlotVectorOfDouble*> SlotsGet(std::span<const _tSlotKind> AKinds);
  // The x axis a graph plots the slot of AKind against; never absent. The
  // distortion kinds create the variant they read it from. dsbskStub or a
  // value outside the enumeration raises EkyxCaseExpressionNotHandled
  // ("Slot_ArgGet", "Slot Arg is not supported for Slot Kind").
  IRef<IkyxVectorOfDouble> Slot_ArgGet(_tSlotKind AKind);
  // The existing slot of AKind without creating anything; false when it does
  // not exist yet. Known kinds: the raw ones, the running peaks (their node's
  // output), the first four positions of the families at 11, 17, 23, 29, 35,
  // 91 and 97 (of the family's own spectrum object), 89, 90 and 103-106;
  // every other kind raises EkyxCaseExpressionNotHandled ("SlotGet",
  // "Invalid Kind").
  bool SlotGetCheck(_tSlotKind AKind, TkyxDataSlotVectorOfDouble*& ASlot) const;
  // The slot the output queues write for a readout slot of this identifier:
  // for the running-peak kinds the peak node's history slot, otherwise as
  // SlotGetCheck.
  bool ReadoutSlotGetCheck(_tSlotKind AKind, TkyxDataSlotVectorOfDouble*& ASlot) const;
  // The length of the existing slot of AKind, 0 when it does not exist.
  int32_t SlotCheckDimentionGet(_tSlotKind AKind) const;
  // Brings every existing derived node up to date: only watched ones
  // compute, each once per input stamp. Errors of a calculation (the
  // automatic distortion variant) reach the caller.
  // A calculation that raises ends that flush (nodes after it are not checked); the caller sees the error.
  void Flushed();
  // The memory held in bytes (instance, raw slots, nodes, spectrum objects,
  // own axes, distortion variants).
  int64_t MemSizeCalculate() const;
  const _tReferenceBuffers* Reference() const { return FReferenceBuffers; }
  int32_t ChannelIndex() const { return FChannelIndex; }

private:
  using _tSpectrum = TkyxSlotsCalc::_tSpectrum__dB__deg;
  // What one request made, undone when the request raises.
  class _tRequest;

  TkyxDataSlotVectorOfDouble* SlotGetForce(_tSlotKind AKind, _tRequest& ARequest);
  IRef<IkyxVectorOfDouble> Slot_ArgGet(_tSlotKind AKind, _tRequest& ARequest);
  TkyxDataSlotVectorOfDouble* OwnSlotGetForce(TkyxDataSlotVectorOfDouble*& ASlot, _tSlotKind AKind,
                                              _tRequest& ARequest);
  TkyxDataSlotVectorOfDouble* NoTriggerGetForce(_tRequest& ARequest);
  TkyxDataSlotVectorOfDouble* PeakAbsGetForce(TkyxSlotsCalc::_tPeakAbs*& ANode, _tSlotKind ASourceKind,
                                              int32_t AWeightingWindow__samples, _tRequest& ARequest);
  _tSpectrum* SpectrumFamilyGetForce(int32_t AFamilyStart, _tRequest& ARequest);
  _tSpectrum* SpectrumAcquisionGetForce(_tRequest& ARequest);
  _tSpectrum* SpectrumScopeGetForce(_tRequest& ARequest);
  _tSpectrum* SpectrumAcquisionCorrectedGetForce(_tRequest& ARequest);
  _tSpectrum* SpectrumZUQGetForce(_tRequest& ARequest);
  _tSpectrum* SpectrumZUQCorrectedGetForce(_tRequest& ARequest);
  _tSpectrum* SpectrumTHDGetForce(_tRequest& ARequest);
  _tSpectrum* SpectrumImpedanceGetForce(_tRequest& ARequest);
  _tSpectrum* SpectrumImpedanceZUQGetForce(_tRequest& ARequest);
  // The impedance node over ASpectrum, against the reference spectrum or ones.
  _tNodeC* ImpedanceNew(_tNodeC* ASpectrum, _tRequest& ARequest);
  _tSpectrum* SpectrumIRWGetForce(bool AZUQ, _tRequest& ARequest);
  TkyxSlotsCalc::_tFFT* AcquisionFFTGetForce(_tRequest& ARequest);
  TkyxSlotsCalc::_tFFT__ZUQ* ZUQFFTGetForce(_tRequest& ARequest);
  _tNodeC* IRWAcquisitionSpectrumGetForce(bool AZUQ, _tRequest& ARequest);
  TkyxSlotsCalc::_tIFFT* IRWGetForce(bool AZUQ, _tRequest& ARequest);
  _tNodeD* IRWAutocorrelationGetForce(bool AZUQ, _tRequest& ARequest);
  _tNodeD* IRWETCGetForce(bool AZUQ, _tRequest& ARequest);
  TkyxSlotsCalc::_tFFTRealNormalize* THDFFTGetForce(_tRequest& ARequest);
  _tNodeD* THDMagnitudeSqrGetForce(_tRequest& ARequest);
  _tTotalHarmonicDistortionsWrapper* THDWrapperGetForce(_tCalculation ACalculation, _tRequest& ARequest);
  TkyxDataSlotVectorOfDouble* THDSlotGetForce(int32_t AOrdinal, _tRequest& ARequest);
  IRef<IkyxVectorOfDouble> THDSlot_ArgGet(int32_t AOrdinal, _tRequest& ARequest);
  bool CorrectionIsValid() const { return FSpectrumCorrection.IsValid(); }
  // The inverse FFTs of the impulse-response kinds (plain, zero-phase and
  // complex) need an output of at least two samples: with a shorter IRW time
  // axis every flush would fail on them, so such a request is refused.
  bool IRWInverseWindowIsValid() const { return FReferenceBuffers->IRW_TimeWindowGet()->DimentionGet() >= 2; }
  // Same length and every element within 1e-15 of the multitone axis.
  bool FrequenciesEqualZUQ(const IRef<IkyxVectorOfDouble>& AFrequencies) const;
  [[noreturn]] void InvalidKindRaise(_tSlotKind AKind) const;

  const _tReferenceBuffers* FReferenceBuffers = nullptr;
  int32_t FChannelIndex = 0;
  int32_t FAcquision__samples = 0;
  _tSpectrumData FSpectrumCorrection;
  _tSpectrumData FImpedanceRef;
  TkyxDataSlotVectorOfDouble* FAcquision_ = nullptr;
  TkyxDataSlotVectorOfDouble* FAcquisionFS_ = nullptr;
  TkyxDataSlotVectorOfDouble* FAcquisionDC_ = nullptr;
  TkyxDataSlotVectorOfDouble* FAcquisionRaw_ = nullptr;
  TkyxDataSlotVectorOfDouble* FAcquision_NoTrigger_ = nullptr;
  TkyxDataSlotVectorOfDouble* FScope_ = nullptr;
  TkyxDataSlotVectorOfDouble* FScopeFS_ = nullptr;
  TkyxSlotsCalc::_tPeakAbs* FPeakAbs_Acquision = nullptr;
  TkyxSlotsCalc::_tPeakAbs* FPeakAbsFS_Acquision = nullptr;
  TkyxSlotsCalc::_tPeakAbs* FPeakAbsFS_Scope = nullptr;
  _tSpectrum* FSpectrum_Acquision_ = nullptr;
  _tSpectrum* FSpectrum_Scope_ = nullptr;
  IRef<IkyxVectorOfDouble> FFrequencies_AcquisionCorrected;
  _tSpectrum* FSpectrum_AcquisionCorrected_ = nullptr;
  TkyxDataSlotVectorOfDouble* FAcquisionRMS_ = nullptr;
  TkyxSlotsCalc::_tFFT* FSpectrum_Acquision_FFT = nullptr;
  _tNodeC* FSpectrum_Acquision_Window = nullptr;
  _tNodeC* FSpectrum_AcquisionCorrected_Window = nullptr;
  TkyxSlotsCalc::_tFFT* FSpectrum_Scope_FFT = nullptr;
  _tNodeC* FSpectrum_Scope_Window = nullptr;
  TkyxSlotsCalc::_tFFT__ZUQ* FSpectrumZUQ_Acquision_FFT = nullptr;
  _tNodeC* FSpectrumZUQ_AcquisionCorrected_Window = nullptr;
  _tSpectrum* FSpectrumZUQ_Acquision_ = nullptr;
  _tSpectrum* FSpectrumZUQ_AcquisionCorrected_ = nullptr;
  IRef<IkyxVectorOfDouble> FFrequencies_Impedance;
  _tSpectrum* FSpectrumImpedance_Acquision_ = nullptr;
  _tNodeC* FSpectrumImpedance_Acquision_Window = nullptr;
  _tSpectrum* FSpectrumImpedanceZUQ_Acquision_ = nullptr;
  _tNodeC* FSpectrumImpedanceZUQ_Acquision_Window = nullptr;
  TkyxSlotsCalc::_tIFFT* FIRW_Acquisition = nullptr;
  TkyxSlotsCalc::_tIFFT* FIRWZUQ_Acquisition = nullptr;
  _tNodeC* FIRW_AcquisitionSpectrum = nullptr;
  _tNodeC* FIRWZUQ_AcquisitionSpectrum = nullptr;
  TkyxSlotsCalc::_tFFT* FIRW_Spectrum_Acquisition_FFT = nullptr;
  TkyxSlotsCalc::_tFFT* FIRWZUQ_Spectrum_Acquisition_FFT = nullptr;
  _tSpectrum* FIRW_Spectrum_Acquisition_ = nullptr;
  _tSpectrum* FIRWZUQ_Spectrum_Acquisition_ = nullptr;
  _tNodeC* FIRW_Spectrum_Acquisition_Window = nullptr;
  _tNodeC* FIRWZUQ_Spectrum_Acquisition_Window = nullptr;
  _tNodeD* FIRW_Acquisition_Autocorrelation = nullptr;
  _tNodeD* FIRWZUQ_Acquisition_Autocorrelation = nullptr;
  _tNodeD* FIRW_AcquisitionETC = nullptr;
  _tNodeC* FIRW_Acquisition_Hilbert = nullptr;
  _tNodeC* FIRW_Acquisition_HilbertFFT = nullptr;
  _tNodeD* FIRWZUQ_AcquisitionETC = nullptr;
  _tNodeC* FIRWZUQ_Acquisition_Hilbert = nullptr;
  _tNodeC* FIRWZUQ_Acquisition_HilbertFFT = nullptr;
  _tSpectrum* FTotalHarmonicDistortions_AcquisisionSpectrum = nullptr;
  TkyxSlotsCalc::_tFFTRealNormalize* FTotalHarmonicDistortions_Acquisision_FFTWindowed = nullptr;
  _tNodeD* FTotalHarmonicDistortions_MagnitudeSqr = nullptr;
  std::unique_ptr<_tTotalHarmonicDistortionsByCalculation> FTotalHarmonicDistortions_ByCalculation;
  // Every node the requests made, for the memory report; not counted (each
  // lives as long as the channel buffers).
  std::vector<TkyxSlotsCalc::_tBase*> FNodes;
};

// The buffer client's channel buffers, owned, index = channel.
class _tBuffers : public TObjectListT<_tChannelBuffers> {
public:
  _tBuffers() : TObjectListT<_tChannelBuffers>(true) {}

  // False when AChannel is not below the count; otherwise the channel's
  // method of the same name with ASlotId as the kind. A negative channel
  // raises the list's index error.
  bool SlotGetCheck(int32_t AChannel, int32_t ASlotId, TkyxDataSlotVectorOfDouble*& ASlot) const;
  bool ReadoutSlotGetCheck(int32_t AChannel, int32_t ASlotId, TkyxDataSlotVectorOfDouble*& ASlot) const;
};

}  // namespace kyx::BufferClient_RTA
