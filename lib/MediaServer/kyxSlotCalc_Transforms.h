#pragma once
// The spectrum nodes of the slot calculations (framework in kyxSlotCalc.h):
// the forward FFT of a signal slot, plain or windowed; the single-sided
// normalisation of a real-FFT spectrum; the real, zero-phase and complex
// inverse FFTs; the analytic-signal (Hilbert) spectrum; the multitone FFT
// that reduces a spectrum to one complex value per tone of the stored
// multitone signal; the element-wise nodes (squared magnitude, magnitude,
// phase, unwrapping, scale functions, products); the spectrum composite
// (magnitude, dB, phase and unwrapped phase in radians and degrees);
// resampling of spectra onto another frequency axis (level/angle and polar);
// and the impedance from a measured and a reference spectrum.
//
//   auto* fft = Create<TkyxSlotsCalc::_tFFT>(acquisition, false, 0, 0);   // N/2 + 1 bins
//   TkyxSlotsCalc::Seize(fft);
//   auto* spectrum = new TkyxSlotsCalc::_tSpectrum__dB__deg(fft);          // holds fft
//   TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble> view(spectrum->Magnitude__dB());
//   ...                                        // acquisition written and stamped
//   spectrum->OutdatedCheckProcess();          // computes the FFT, then the watched outputs
//   delete spectrum;
//   TkyxSlotsCalc::Release(fft);
//
// FFT size rule (forward FFTs): the smallest power of two that is at least 2
// and at least the basis length (the signal, or the window when there is
// one), raised to AFFTSizeMin when that is larger; the output holds N/2 + 1
// bins, 0 Hz first. An inverse FFT takes a spectrum of power-of-two length L
// as a full spectrum (N = L), any other as a half spectrum (N = 2(L − 1)).
// Inverse outputs are scaled by 1/N and start s samples before time 0:
// out[i] = y[(i − s) mod N]. A forward shift s places input sample i at
// (i + s) mod N, so a forward FFT with shift −s undoes an inverse with s.
//
// Every node computes through the shared kernels of lib/Math (the real FFT,
// windows, harmonic search, groups, unwrapping, angles, interpolation, scale
// functions) in its pre-sized output: Calculate allocates nothing. A zero
// denominator (impedance) or a zero reference gives non-finite values, which
// travel on into the slots; nothing raises for them.
//
// User-interface thread only, as the framework.

#include <cstdint>
#include <memory>

#include "lib/Math/kyxFFTUtils.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_Scale.h"
#include "lib/MediaServer/kyxSlotCalc.h"

namespace kyx::TkyxSlotsCalc {

// --- Forward FFT ---------------------------------------------------------------------------------

// The forward real FFT of a double slot into N/2 + 1 complex bins.
class _tFFT : public _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfDouble>;

  // Create: the whole signal, basis length its length; with ARemoveDC the sum
  // of the samples divided by N is taken from every position of the N-sample
  // block; AShift__samples (−N/2..N/2, checked when computing) rotates it.
  // ADependency: the node that writes the signal, checked before this one.
  _tFFT(TkyxDataSlotVectorOfDouble* ASignal, bool ARemoveDC, int32_t AFFTSizeMin, int32_t AShift__samples,
        _tBase* ADependency = nullptr);
  // CreateWindowed: the first min(signal, window) samples times the window
  // (none: the signal as it is); basis length the window's length. With
  // APadding_PeriodDuration P > 0 a signal shorter than the window is first
  // extended to the window's length by repeating its last P samples.
  // EkyxNotSupported "Create": "Padding_PeriodDuration in effect, but Window
  // is not specified" (P > 0 without window); "Signal too short" (P > 0 and
  // the signal shorter than P).
  _tFFT(TkyxDataSlotVectorOfDouble* ASignal, const IRef<IkyxVectorOfDouble>& AWindow, bool ARemoveDC,
        int32_t APadding_PeriodDuration, int32_t AFFTSizeMin);
  ~_tFFT() override;

  // The windowed constructor under its own name; the new node (count 0).
  static _tFFT* CreateWindowed(TkyxDataSlotVectorOfDouble* ASignal, const IRef<IkyxVectorOfDouble>& AWindow,
                               bool ARemoveDC, int32_t APadding_PeriodDuration, int32_t AFFTSizeMin);
  // The size rule: 0 for a negative basis, else the smallest power of two
  // that is at least 2 and at least ABasis__samples; AFFTSizeMin when larger.
  static int32_t FFTSizeOf(int32_t ABasis__samples, int32_t AFFTSizeMin);

  int32_t FFTSize() const { return FTransform_FFTr->Dimention(); }
  int32_t InputWindow__samples() const { return FInputWindow__samples; }
  int32_t Padding_PeriodDuration() const { return FPadding_PeriodDuration; }
  bool RemoveDC() const { return FRemoveDC; }
  int32_t Shift__samples() const { return FShift__samples; }
  const IRef<IkyxVectorOfDouble>& Window() const { return FWindow; }

protected:
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  int32_t FInputWindow__samples;
  int32_t FPadding_PeriodDuration;
  bool FRemoveDC;
  int32_t FShift__samples;
  std::unique_ptr<TkyxTransform_FFTr> FTransform_FFTr;
  IRef<IkyxVectorOfDouble> FWindow;
  const double* FWindowData = nullptr;
};

// The single-sided amplitude spectrum of a half spectrum of M bins
// (N = 2(M − 1)): bins 0 and M − 1 divided by N, the others times 2/N, so a
// cosine of amplitude A on a bin of an unwindowed FFT reads A there.
class _tFFTRealNormalize : public _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

  // ASpectrum given, its output length minus 1 a power of two (assertions).
  explicit _tFFTRealNormalize(_tOutputBase_C* ASpectrum);

protected:
  void Calculate() override;
};

// --- Inverse FFTs --------------------------------------------------------------------------------

// What the three inverse FFTs share: the FFT size from the spectrum's
// length, the window check, the shift and the transform.
template <class TOutput, class TInput>
class _tInverseFFTBaseT : public _tProcessBaseT<TOutput, TInput> {
public:
  using inherited = _tProcessBaseT<TOutput, TInput>;

  int32_t FFTSize() const { return FTransform_FFTr->Dimention(); }
  int32_t Shift__samples() const { return FShift__samples; }

protected:
  // ASpectrum given (assertion); AWindow__samples above N raises
  // EkyxNotSupported "Create": "Window length too long". A window of 0 is N
  // when AWindowZeroIsN, else an output of 0 samples (which the transform
  // refuses when computing).
  _tInverseFFTBaseT(TInput* ASpectrum, int32_t AWindow__samples, int32_t AShift__samples, _tBase* ADependency,
                    bool AWindowZeroIsN);
  ~_tInverseFFTBaseT() override;

  int64_t DataMemSizeCalculate() override;

  int32_t FShift__samples;
  std::unique_ptr<TkyxTransform_FFTr> FTransform_FFTr;
};

// The real inverse FFT of a half (conjugate-symmetric completion) or full
// complex spectrum, AWindow__samples long (0: N), scaled by 1/N.
class _tIFFT : public _tInverseFFTBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tInverseFFTBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;

  _tIFFT(TkyxDataSlotVectorOfComplex* ASpectrum, int32_t AWindow__samples, int32_t AShift__samples,
         _tBase* ADependency);

protected:
  void Calculate() override;
};

// The inverse FFT of a real (zero-phase) spectrum given by its real parts,
// AWindow__samples long, scaled by 1/N.
class _tIFFT_ZeroPhase : public _tInverseFFTBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tInverseFFTBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;

  _tIFFT_ZeroPhase(TkyxDataSlotVectorOfDouble* ASpectrum, int32_t AWindow__samples, int32_t AShift__samples,
                   _tBase* ADependency);

protected:
  void Calculate() override;
};

// The complex inverse FFT, AWindow__samples long, scaled by 1/N.
class _tIFFTC : public _tInverseFFTBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tInverseFFTBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

  _tIFFTC(TkyxDataSlotVectorOfComplex* ASpectrum, int32_t AWindow__samples, int32_t AShift__samples,
          _tBase* ADependency);

protected:
  void Calculate() override;
};

extern template class _tInverseFFTBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;
extern template class _tInverseFFTBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
extern template class _tInverseFFTBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

// The analytic-signal spectrum of a half spectrum of S = N/2 + 1 bins, N
// bins long: 0 Hz and N/2 kept, the bins between doubled, the upper half 0.
// Its complex inverse FFT is x + j·H{x}; the magnitude of that is the
// envelope.
class _tHilbertFFT : public _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

  // AFFT given, its length minus 1 a power of two (assertions).
  _tHilbertFFT(TkyxDataSlotVectorOfComplex* AFFT, _tBase* ADependency);

protected:
  void Calculate() override;
};

// --- Element transforms --------------------------------------------------------------------------

// re² + im².
class _tComplexSqr : public _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;
  explicit _tComplexSqr(TInputNode* AInput);

protected:
  void Calculate() override;
};

// √(re² + im²).
class _tComplexMagnitude : public _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;
  explicit _tComplexMagnitude(TInputNode* AInput);

protected:
  void Calculate() override;
};

// The angle in (−π, π]; parts within ±1e-15 count as zero, so 0 gives 0.
class _tComplexPhase : public _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;
  explicit _tComplexPhase(TInputNode* AInput);

protected:
  void Calculate() override;
};

// y[0] = x[0]; y[i] = x[i] − 2π·round((x[i] − y[i − 1])/2π), halves to even.
class _tPhaseUnwrap : public _tProcessChainBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tProcessChainBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
  explicit _tPhaseUnwrap(TInputNode* AInput);

protected:
  void Calculate() override;
};

// A scale function applied element by element (AScaleFunc must be given).
class _tScale : public _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
  _tScale(TInputNode* AInput, const IRef<IkyxScaleFunc>& AScaleFunc);

  const IRef<IkyxScaleFunc>& ScaleFunc() const { return FScaleFunc; }

protected:
  void Calculate() override;

private:
  IRef<IkyxScaleFunc> FScaleFunc;
};

// The same as _tScale (AInput and AScaleFunc must be given).
class _tDoubleScale : public _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
  _tDoubleScale(TInputNode* AInput, const IRef<IkyxScaleFunc>& AScaleFunc);

  const IRef<IkyxScaleFunc>& ScaleFunc() const { return FScaleFunc; }

protected:
  void Calculate() override;

private:
  IRef<IkyxScaleFunc> FScaleFunc;
};

// x[i]·m[i], x[i]·m[0] for a multiplier of length 1, or x[i]·AMultiplier
// for the scalar form.
class _tDoubleMultiply : public _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;

  // AInput and AMultiplier given, the multiplier as long as the input or of
  // length 1 (assertions).
  _tDoubleMultiply(TInputNode* AInput, const IRef<IkyxVectorOfDouble>& AMultiplier);
  // AInput given, AMultiplier not 0 (assertions).
  _tDoubleMultiply(TInputNode* AInput, double AMultiplier);

  const IRef<IkyxVectorOfDouble>& Multiplier() const { return FMultiplier; }
  double Multiplier2() const { return FMultiplier2; }

protected:
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  IRef<IkyxVectorOfDouble> FMultiplier;
  double FMultiplier2 = 0.0;
  const double* FMultiplierData = nullptr;
};

// The complex product x[i]·m[i].
class _tComplexMultiply : public _tElementsTransform<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tElementsTransform<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

  // AInput and AMultiplier given, of equal lengths (assertions).
  _tComplexMultiply(TInputNode* AInput, const IRef<IkyxVectorOfComplex>& AMultiplier);

  const IRef<IkyxVectorOfComplex>& Multiplier() const { return FMultiplier; }

protected:
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  IRef<IkyxVectorOfComplex> FMultiplier;
  const TkyxComplexRecord* FMultiplierData = nullptr;
};

// --- Multitone FFT -------------------------------------------------------------------------------

// One complex value per tone of the multitone signal: a private windowed FFT
// of the signal (Blackman α 0.16 over the description's FFT size, DC
// removed, a short signal extended by its last period), its magnitude and
// phase; each tone's peak bin within ±0.5 % of its nominal bin, the norm of
// the magnitude over ±2 bins around it and the unwrapped phase where the
// magnitude peaks there.
class _tFFT__ZUQ : public _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfDouble>;

  // ASignal and ABMH given (assertions).
  _tFFT__ZUQ(TkyxDataSlotVectorOfDouble* ASignal, const IRef<TkyxMath::tZUQ::iBMH>& ABMH);
  ~_tFFT__ZUQ() override;

  // While active, the private magnitude and phase nodes count as watched.
  bool IsActiveGet() override;

  const IRef<TkyxMath::tZUQ::iBMH>& BMH() const { return FBMH; }
  _tFFT* FFTRaw() const { return FFFTRaw; }
  // The found peak bin of each tone (written by Calculate).
  TkyxDataSlotVectorOfCardinal* Harmonics() const { return FHarmonics; }
  TkyxDataSlotVectorOfCardinal* Indices() const { return FIndices; }
  TkyxDataSlotVectorOfDouble* Output_Magnitude() const { return FOutput_Magnitude; }
  TkyxDataSlotVectorOfDouble* Output_Phase() const { return FOutput_Phase; }

protected:
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  // Frees the slots and links and releases the inner nodes (destructor, and
  // a constructor that fails after seizing them).
  void OwnedFree();
  static _tFFT* FFTRawCreate(TkyxDataSlotVectorOfDouble* ASignal, const IRef<TkyxMath::tZUQ::iBMH>& ABMH);

  IRef<TkyxMath::tZUQ::iBMH> FBMH;
  _tFFT* FFFTRaw = nullptr;
  TkyxDataSlotVectorOfCardinal* FHarmonics = nullptr;
  TkyxDataSlotVectorOfCardinal* FIndices = nullptr;
  IRef<IkyxMapOfCardinal> FGroupIndices;
  _tComplexMagnitude* FMagnitudeRaw = nullptr;
  TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>* FMagnitudeRawLink = nullptr;
  TkyxDataSlotVectorOfDouble* FOutput_Magnitude = nullptr;
  TkyxDataSlotVectorOfDouble* FOutput_Phase = nullptr;
  _tComplexPhase* FPhaseRaw = nullptr;
  TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>* FPhaseRawLink = nullptr;
};

// --- Spectrum composite --------------------------------------------------------------------------

// Magnitude, magnitude in dB (−192 below 10^−9.6), phase and unwrapped phase
// in radians and degrees of one complex spectrum node: seven nodes built on
// it and held here. Not a node and not counted: its owner frees it.
class _tSpectrum__dB__deg : public TObject {
public:
  enum _tSpectrumSlotKind : uint8_t {
    sskMagnitude,
    sskMagnitude__dB,
    sskPhase,
    sskPhase__deg,
    sskPhaseUnwrapped,
    sskPhaseUnwrapped__deg
  };

  // ASpectrum given (assertion).
  explicit _tSpectrum__dB__deg(_tOutputBase_C* ASpectrum);
  // Releases the seven nodes in reverse order of creation.
  ~_tSpectrum__dB__deg() override;
  _tSpectrum__dB__deg(const _tSpectrum__dB__deg&) = delete;
  _tSpectrum__dB__deg& operator=(const _tSpectrum__dB__deg&) = delete;

  TkyxDataSlotVectorOfDouble* Magnitude() const { return FMagnitude->Output(); }
  TkyxDataSlotVectorOfDouble* Magnitude__dB() const { return FMagnitude__dB->Output(); }
  TkyxDataSlotVectorOfDouble* Phase() const { return FPhase->Output(); }
  TkyxDataSlotVectorOfDouble* Phase__deg() const { return FPhase__deg->Output(); }
  TkyxDataSlotVectorOfDouble* PhaseUnwrapped() const { return FPhaseUnwrapped->Output(); }
  TkyxDataSlotVectorOfDouble* PhaseUnwrapped__deg() const { return FPhaseUnwrapped__deg->Output(); }

  // The output of AKind; another value raises EkyxCaseExpressionNotHandled
  // ("SlotGet", "Invalid Kind").
  TkyxDataSlotVectorOfDouble* SlotGet(_tSpectrumSlotKind AKind) const;
  // The seven nodes' checks in order of creation; only watched ones compute.
  // Whether any computed. Accepts nullptr (false).
  bool OutdatedCheckProcess();
  static bool OutdatedCheckProcess(_tSpectrum__dB__deg* AInstance);
  // The instance size plus the seven nodes' sizes; 0 for nullptr.
  int64_t MemSizeCalculate();
  static int64_t MemSizeCalculate(_tSpectrum__dB__deg* AInstance);

private:
  // Releases the nodes held, in reverse order of creation.
  void NodesRelease();

  _tScale* FMagnitude = nullptr;
  _tScale* FMagnitude__dB = nullptr;
  _tComplexSqr* FMagnitudeSqr = nullptr;
  _tComplexPhase* FPhase = nullptr;
  _tScale* FPhase__deg = nullptr;
  _tPhaseUnwrap* FPhaseUnwrapped = nullptr;
  _tScale* FPhaseUnwrapped__deg = nullptr;
};

KYX_DECLARE_ENUM_TYPEINFO(_tSpectrum__dB__deg::_tSpectrumSlotKind)

// --- Interpolation onto another axis -------------------------------------------------------------

// A spectrum on AReferenceFrequencies read at ATargetFrequencies (both
// ascending), in level (dB) and angle between the bracketing points; the
// end values outside them.
class _tSpectrum_Interpolate : public _tProcessChainBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tProcessChainBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

  // All three given, the reference axis as long as the spectrum (assertions).
  _tSpectrum_Interpolate(TInputNode* AReferenceSpectrum, const IRef<IkyxVectorOfDouble>& AReferenceFrequencies,
                         const IRef<IkyxVectorOfDouble>& ATargetFrequencies);

protected:
  void Calculate() override;

private:
  IRef<IkyxVectorOfDouble> FReferenceFrequencies;
  IRef<IkyxVectorOfDouble> FTargetFrequencies;
  const double* FReferenceData = nullptr;
  const double* FTargetData = nullptr;
};

// As _tSpectrum_Interpolate, but magnitude and unwrapped phase each
// interpolated on straight lines, then back to rectangular.
class _tSpectrum_Interpolate_Polar
    : public _tProcessChainBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tProcessChainBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

  _tSpectrum_Interpolate_Polar(TInputNode* AReferenceSpectrum, const IRef<IkyxVectorOfDouble>& AReferenceFrequencies,
                               const IRef<IkyxVectorOfDouble>& ATargetFrequencies);
  ~_tSpectrum_Interpolate_Polar() override;

  // While active, the private magnitude and phase nodes count as watched.
  bool IsActiveGet() override;

protected:
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  // Frees the target slots and links and releases the inner nodes.
  void OwnedFree();

  IRef<IkyxVectorOfDouble> FReferenceFrequencies;
  IRef<IkyxVectorOfDouble> FTargetFrequencies;
  _tComplexMagnitude* FReference_Magnitude = nullptr;
  TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>* FReference_MagnitudeLink = nullptr;
  _tComplexPhase* FReference_Phase = nullptr;
  TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>* FReference_PhaseLink = nullptr;
  TkyxDataSlotVectorOfDouble* FTarget_Magnitude = nullptr;
  TkyxDataSlotVectorOfDouble* FTarget_Phase = nullptr;
  const double* FReferenceData = nullptr;
  const double* FTargetData = nullptr;
};

// --- Impedance -----------------------------------------------------------------------------------

// Z = Rs·Rc·X / ((Rc + Rs)·R − Rc·X) per bin, X the measured and R the
// reference value; X = R gives Rc. A zero denominator gives a non-finite bin.
class _tImpedance : public _tProcessChainBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex> {
public:
  using inherited = _tProcessChainBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;

  // AInput and AReference given, of equal lengths, both resistances above 0
  // (assertions).
  _tImpedance(TInputNode* AInput, const IRef<IkyxVectorOfComplex>& AReference, double AR_cal_input__Ohm,
              double AR_sense__Ohm);

  const IRef<IkyxVectorOfComplex>& Reference() const { return FReference; }
  double R_cal_input__Ohm() const { return FR_cal_input__Ohm; }
  double R_sense__Ohm() const { return FR_sense__Ohm; }
  double R_total__Ohm() const { return FR_total__Ohm; }

protected:
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  IRef<IkyxVectorOfComplex> FReference;
  double FR_cal_input__Ohm;
  double FR_sense__Ohm;
  double FR_total__Ohm;
  const TkyxComplexRecord* FReferenceData = nullptr;
};

}  // namespace kyx::TkyxSlotsCalc
