/*
 * Turns sampled signals into complex spectra and back, and derives magnitudes, phases, scaled,
 * interpolated and impedance curves from them. A node fixes its buffer sizes and checks its
 * arguments while it is constructed, mostly through small helpers that run inside the initializer
 * list before the base class sees the input. Calculate then reads the input slot and refills the
 * output slot in place, leaving the numerical work to the math library. Composite nodes own
 * private inner nodes, which they seize on creation, bring up to date before reading and release
 * in the reverse direction of the data flow. Vectors given by the caller are held by reference
 * beside a cached raw pointer, so the two must be set together.
 */
#include "lib/MediaServer/kyxSlotCalc_Transforms.h"

#include <algorithm>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMathUtils_Multitone.h"
#include "lib/Math/kyxMathUtils_Phase.h"
#include "lib/Math/kyxMath_Group.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMath_Interpolation.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx::TkyxSlotsCalc {

KYX_ENUM_TYPEINFO(_tSpectrum__dB__deg::_tSpectrumSlotKind, "sskMagnitude", "sskMagnitude__dB", "sskPhase",
                  "sskPhase__deg", "sskPhaseUnwrapped", "sskPhaseUnwrapped__deg")

namespace {

using TSlotD = TkyxDataSlotVectorOfDouble;
using TSlotC = TkyxDataSlotVectorOfComplex;
using TSlotCardinal = TkyxDataSlotVectorOfCardinal;

// The Blackman window of the multitone FFT.
constexpr double CZUQ_BlackmanAlpha = 0.16;
// The tone search around each nominal bin: ±0.5 % of the bin.
constexpr double CZUQ_ToneDeviation = 0.005;
// Each tone's group: ±2 bins around its peak.
constexpr uint32_t CZUQ_GroupDeviation = 2;

// The element storage of a slot; nullptr for a slot of dimension 0.
template <class TSlot>
auto SlotData(TSlot* ASlot) -> decltype(ASlot->Buffer->PDataGet()) {
  return ASlot->Buffer ? ASlot->Buffer->PDataGet() : nullptr;
}

// A half spectrum: at least 2 bins, and the bin count minus 1 a power of two.
bool IsHalfSpectrumLength(int32_t ALength) { return IsPowerOfTwo(int64_t(ALength) - 1); }

// The FFT size of an inverse FFT over a spectrum of ALength bins: a
// power-of-two length is a full spectrum, any other a half spectrum.
int32_t InverseFFTSizeOf(int32_t ALength) {
  // The full spectrum reading comes first: 512 → 512, while 513 → (513 − 1) · 2 = 1024. For 2 bins
  // both readings agree on 2, and a single bin is an FFT of size 1 rather than 0.
  if (ALength > 0 && IsPowerOfTwo(ALength)) return ALength;
  // The arithmetic is checked because 2^30 + 1 bins would ask for an FFT size of 2^31, which does
  // not fit int32_t.
  return CheckedMul(CheckedSub(ALength, 1), 2);
}

template <class TSlot>
TSlot* SlotChecked(TSlot* ASlot) {
  // Handing the pointer back lets the check sit inside an initializer expression, ahead of the
  // first dereference.
  KYX_ASSERT(ASlot != nullptr);
  return ASlot;
}

template <class TNode>
TNode* NodeChecked(TNode* ANode) {
  KYX_ASSERT(ANode != nullptr);
  return ANode;
}

// The output length of an inverse FFT (AWindow__samples, or N when 0 and
// AZeroMeansN); refuses a window longer than N.
template <class TSlot>
int32_t InverseOutputLengthOf(TSlot* ASpectrum, int32_t AWindow__samples, bool AZeroMeansN) {
  // This runs while the base class arguments are built, so it guards the later uses of ASpectrum
  // in the same initializer list as well.
  KYX_ASSERT(ASpectrum != nullptr);
  const int32_t N = InverseFFTSizeOf(ASpectrum->Dimention());
  if (AWindow__samples > N) throw EkyxNotSupported(nullptr, "Create", "Window length too long");
  // For 513 bins N is 1024: a window of 300 gives 300 output samples, 1025 has been refused above,
  // and 0 gives 1024 with AZeroMeansN but an empty output without it.
  return AWindow__samples == 0 && AZeroMeansN ? N : AWindow__samples;
}

// An empty vector has no first element to point at, so it yields nullptr. The pointer does not
// keep the vector alive; whoever stores it must also store the reference.
const double* VectorDataOf(const IRef<IkyxVectorOfDouble>& AVector) {
  return AVector->DimentionGet() > 0 ? TkyxMath::PData(AVector) : nullptr;
}

}  // namespace

// --- _tFFT ---------------------------------------------------------------------------------------

namespace {

int32_t SignalLengthOf(TSlotD* ASignal) { return SlotChecked(ASignal)->Dimention(); }

// A null window and an empty one mean the same thing: the FFT runs unwindowed.
bool WindowIsGiven(const IRef<IkyxVectorOfDouble>& AWindow) { return AWindow && AWindow->DimentionGet() > 0; }

// The samples a windowed FFT transforms: the signal, cut to the window.
int32_t WindowedInputLengthOf(TSlotD* ASignal, const IRef<IkyxVectorOfDouble>& AWindow,
                              int32_t APadding_PeriodDuration) {
  const int32_t length = SignalLengthOf(ASignal);
  // Padding by a period needs a window to fill and at least one whole period of signal to take
  // from. A padding of 0 or below skips both checks, so a short signal is then accepted.
  if (APadding_PeriodDuration > 0) {
    if (!WindowIsGiven(AWindow))
      throw EkyxNotSupported(nullptr, "Create", "Padding_PeriodDuration in effect, but Window is not specified");
    if (length < APadding_PeriodDuration) throw EkyxNotSupported(nullptr, "Create", "Signal too short");
  }
  // With a window of 4096 samples, a signal of 5000 is cut to 4096 and one of 3000 is used whole.
  return WindowIsGiven(AWindow) ? std::min(length, AWindow->DimentionGet()) : length;
}

int32_t WindowedBasisOf(TSlotD* ASignal, const IRef<IkyxVectorOfDouble>& AWindow, int32_t APadding_PeriodDuration) {
  // Called even when the window length is returned below, because it carries the argument checks,
  // and this is the first thing the windowed constructor evaluates. The basis is the full window,
  // not the samples available: 3000 samples under a window of 4096 still get an FFT sized for
  // 4096.
  const int32_t inputs = WindowedInputLengthOf(ASignal, AWindow, APadding_PeriodDuration);
  return WindowIsGiven(AWindow) ? AWindow->DimentionGet() : inputs;
}

}  // namespace

// Gives the larger of the power of two for the basis and AFFTSizeMin: 1000 samples with a minimum
// of 0 give 1024, with a minimum of 4096 they give 4096. The minimum is taken as given, without
// rounding. A negative basis counts as 0, which leaves the decision to the minimum.
int32_t _tFFT::FFTSizeOf(int32_t ABasis__samples, int32_t AFFTSizeMin) {
  int32_t p = 0;
  if (ABasis__samples >= 0) {
    const uint32_t n = kyxNextPow2(uint32_t(ABasis__samples));
    // A basis above 2^30 leads to 2^31, which fits the unsigned result but not int32_t, so it must
    // be stopped before the cast.
    if (n > uint32_t(INT32_MAX)) RaiseIntOverflow();
    p = int32_t(n);
  }
  return AFFTSizeMin > p ? AFFTSizeMin : p;
}

// The output holds half the FFT size plus one bins: 1000 samples → FFT 1024 → 513 bins. The base
// initializer also checks ASignal, so the members after it may dereference it.
_tFFT::_tFFT(TSlotD* ASignal, bool ARemoveDC, int32_t AFFTSizeMin, int32_t AShift__samples, _tBase* ADependency)
    : inherited(ASignal, FFTSizeOf(SignalLengthOf(ASignal), AFFTSizeMin) / 2 + 1, ADependency),
      FInputWindow__samples(ASignal->Dimention()),
      FPadding_PeriodDuration(0),
      FRemoveDC(ARemoveDC),
      FShift__samples(AShift__samples) {
  // The size comes from the same function and the same values as the bin count given to the base.
  // If the two expressions drift apart, the transform and the output buffer no longer match.
  FTransform_FFTr = std::make_unique<TkyxTransform_FFTr>(FFTSizeOf(FInputWindow__samples, AFFTSizeMin), 1, 1);
}

_tFFT::_tFFT(TSlotD* ASignal, const IRef<IkyxVectorOfDouble>& AWindow, bool ARemoveDC, int32_t APadding_PeriodDuration,
             int32_t AFFTSizeMin)
    : inherited(ASignal, FFTSizeOf(WindowedBasisOf(ASignal, AWindow, APadding_PeriodDuration), AFFTSizeMin) / 2 + 1,
                nullptr),
      FInputWindow__samples(WindowedInputLengthOf(ASignal, AWindow, APadding_PeriodDuration)),
      FPadding_PeriodDuration(APadding_PeriodDuration),
      FRemoveDC(ARemoveDC),
      FShift__samples(0) {
  if (WindowIsGiven(AWindow)) {
    // FWindow keeps the samples behind FWindowData alive. Both stay unset for a missing or empty
    // window, and Calculate takes the null FWindowData as its sign to run the unwindowed
    // transform.
    FWindow = AWindow;
    FWindowData = TkyxMath::PData(FWindow);
  }
  // Must repeat the arguments of the base initializer, so that the transform size and the bin
  // count of the output belong together.
  FTransform_FFTr = std::make_unique<TkyxTransform_FFTr>(
      FFTSizeOf(WindowedBasisOf(ASignal, AWindow, APadding_PeriodDuration), AFFTSizeMin), 1, 1);
}

// Destroying the unique_ptr needs the complete transform type, which is available here.
_tFFT::~_tFFT() = default;

_tFFT* _tFFT::CreateWindowed(TSlotD* ASignal, const IRef<IkyxVectorOfDouble>& AWindow, bool ARemoveDC,
                             int32_t APadding_PeriodDuration, int32_t AFFTSizeMin) {
  // The node comes back without being seized here; the caller does that, as the constructor of
  // _tFFT__ZUQ does.
  return Create<_tFFT>(ASignal, AWindow, ARemoveDC, APadding_PeriodDuration, AFFTSizeMin);
}

void _tFFT::Calculate() {
  const double* x = SlotData(FInput);
  TkyxComplexRecord* X = SlotData(FOutput);
  const int32_t M = FOutput->Dimention();
  // The input length was fixed at construction, after the cut to the window, and may be shorter
  // than the signal slot.
  const int32_t n = FInputWindow__samples;
  // The window and the DC flag select one of four transforms. The windowed pair takes the padding
  // period but no shift, which loses nothing since the windowed constructor sets the shift to 0.
  if (FWindowData != nullptr) {
    const int32_t W = FWindow->DimentionGet();
    if (FRemoveDC)
      FTransform_FFTr->ProcessWindowed_RemoveDC(n, x, W, FWindowData, FPadding_PeriodDuration, X, M);
    else
      FTransform_FFTr->ProcessWindowed(n, x, W, FWindowData, FPadding_PeriodDuration, X, M);
  } else if (FRemoveDC) {
    FTransform_FFTr->Process_RemoveDC(n, x, X, M, FShift__samples);
  } else {
    FTransform_FFTr->Process(n, x, X, M, FShift__samples);
  }
}

int64_t _tFFT::DataMemSizeCalculate() {
  return inherited::DataMemSizeCalculate() + int64_t(TkyxTransform_FFTr::MemSizeCalculate(FTransform_FFTr.get())) +
         TkyxMath::MemSizeOf(FWindow);
}

// --- _tFFTRealNormalize --------------------------------------------------------------------------

namespace {

_tOutputBase_C* HalfSpectrumNodeChecked(_tOutputBase_C* ASpectrum) {
  KYX_ASSERT(ASpectrum != nullptr);
  // At least two bins make the first and the last bin distinct and keep the M − 2 inner bins of
  // Calculate from going negative.
  KYX_ASSERT(IsHalfSpectrumLength(ASpectrum->Output()->Dimention()));
  return ASpectrum;
}

}  // namespace

_tFFTRealNormalize::_tFFTRealNormalize(_tOutputBase_C* ASpectrum)
    : inherited(HalfSpectrumNodeChecked(ASpectrum)->Output(), ASpectrum->Output()->Dimention(), ASpectrum) {}

void _tFFTRealNormalize::Calculate() {
  const TkyxComplexRecord* in = SlotData(FInput);
  TkyxComplexRecord* out = SlotData(FOutput);
  const int32_t M = FOutput->Dimention();
  // The FFT size behind the half spectrum: 513 bins → 1024. A half spectrum leaves out the
  // mirrored conjugates of its inner bins, so these are scaled by 2 / N, while bin 0 and the last
  // bin have no mirror and get 1 / N. With an unscaled FFT of 1024, a cosine of amplitude 1
  // centred on an inner bin has magnitude 512 and becomes 1; a constant 1 sums to 1024 in bin 0
  // and also becomes 1.
  const double N = 2.0 * double(M - 1);
  out[0] = TkyxComplexRecord(in[0].Re / N, in[0].Im / N);
  // With two bins the count is 0 and only the two edge bins are written.
  TkyxExpression_MultiplyByScalar_VectorOfComplex::Calculate_Buffer(in + 1, 2.0 / N, out + 1, M - 2);
  out[M - 1] = TkyxComplexRecord(in[M - 1].Re / N, in[M - 1].Im / N);
}

// --- Inverse FFTs --------------------------------------------------------------------------------

template <class TOutput, class TInput>
_tInverseFFTBaseT<TOutput, TInput>::_tInverseFFTBaseT(TInput* ASpectrum, int32_t AWindow__samples,
                                                      int32_t AShift__samples, _tBase* ADependency,
                                                      bool AWindowZeroIsN)
    : inherited(ASpectrum, InverseOutputLengthOf(ASpectrum, AWindow__samples, AWindowZeroIsN), ADependency),
      FShift__samples(AShift__samples),
      FTransform_FFTr(std::make_unique<TkyxTransform_FFTr>(InverseFFTSizeOf(ASpectrum->Dimention()), 1, 1)) {}

template <class TOutput, class TInput>
_tInverseFFTBaseT<TOutput, TInput>::~_tInverseFFTBaseT() = default;

template <class TOutput, class TInput>
int64_t _tInverseFFTBaseT<TOutput, TInput>::DataMemSizeCalculate() {
  return inherited::DataMemSizeCalculate() + int64_t(TkyxTransform_FFTr::MemSizeCalculate(FTransform_FFTr.get()));
}

// The member bodies of the template live in this source file, so other translation units can link
// only against the combinations instantiated here. A node with a new pair of slot types needs its
// own line.
template class _tInverseFFTBaseT<TSlotD, TSlotC>;
template class _tInverseFFTBaseT<TSlotD, TSlotD>;
template class _tInverseFFTBaseT<TSlotC, TSlotC>;

// The final true makes a window of 0 mean the whole FFT length, unlike in the two inverse
// transforms below.
_tIFFT::_tIFFT(TSlotC* ASpectrum, int32_t AWindow__samples, int32_t AShift__samples, _tBase* ADependency)
    : inherited(ASpectrum, AWindow__samples, AShift__samples, ADependency, true) {}

void _tIFFT::Calculate() {
  FTransform_FFTr->ProcessInverse(SlotData(FInput), SlotData(FOutput), FOutput->Dimention(), FInput->Dimention(),
                                  FShift__samples);
}

// Here a window of 0 stays 0 and gives an empty output; a caller who wants all N samples has to
// pass N.
_tIFFT_ZeroPhase::_tIFFT_ZeroPhase(TSlotD* ASpectrum, int32_t AWindow__samples, int32_t AShift__samples,
                                   _tBase* ADependency)
    : inherited(ASpectrum, AWindow__samples, AShift__samples, ADependency, false) {}

void _tIFFT_ZeroPhase::Calculate() {
  FTransform_FFTr->ProcessInverseScale_ZeroPhase(1.0, SlotData(FInput), SlotData(FOutput), FOutput->Dimention(),
                                                 FInput->Dimention(), FShift__samples);
}

_tIFFTC::_tIFFTC(TSlotC* ASpectrum, int32_t AWindow__samples, int32_t AShift__samples, _tBase* ADependency)
    : inherited(ASpectrum, AWindow__samples, AShift__samples, ADependency, false) {}

void _tIFFTC::Calculate() {
  FTransform_FFTr->ProcessInverseScaleC(1.0, SlotData(FInput), SlotData(FOutput), FOutput->Dimention(),
                                        FInput->Dimention(), FShift__samples);
}

// --- _tHilbertFFT --------------------------------------------------------------------------------

namespace {

// The output is twice the bins less the shared edge: a half spectrum of 513 bins → 1024 complex
// values, the length of the full spectrum. The assertions come first because the result is
// computed before the base class is constructed.
int32_t AnalyticLengthOf(TSlotC* AFFT) {
  KYX_ASSERT(AFFT != nullptr);
  KYX_ASSERT(IsHalfSpectrumLength(AFFT->Dimention()));
  return 2 * (AFFT->Dimention() - 1);
}

}  // namespace

_tHilbertFFT::_tHilbertFFT(TSlotC* AFFT, _tBase* ADependency)
    : inherited(AFFT, AnalyticLengthOf(AFFT), ADependency) {}

void _tHilbertFFT::Calculate() {
  TkyxExpression_HilbertFFT_VectorOfComplex::Calculate_Buffer(SlotData(FInput), FInput->Dimention(), SlotData(FOutput),
                                                              FOutput->Dimention());
}

// --- Element transforms --------------------------------------------------------------------------

_tComplexSqr::_tComplexSqr(TInputNode* AInput) : inherited(AInput) {}

// Gives squared magnitudes without taking a root; _tSpectrum__dB__deg adds the root as a separate
// scale node, so both forms are available from one calculation.
void _tComplexSqr::Calculate() {
  TkyxExpression_ComplexSqr_VectorOfDouble::Calculate_Buffer(SlotData(FInput), SlotData(FOutput), FOutput->Dimention());
}

_tComplexMagnitude::_tComplexMagnitude(TInputNode* AInput) : inherited(AInput) {}

void _tComplexMagnitude::Calculate() {
  TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_Buffer(SlotData(FInput), SlotData(FOutput),
                                                                   FOutput->Dimention());
}

_tComplexPhase::_tComplexPhase(TInputNode* AInput) : inherited(AInput) {}

void _tComplexPhase::Calculate() {
  TkyxExpression_ComplexArg_VectorOfDouble::Calculate_Buffer(SlotData(FInput), SlotData(FOutput), FOutput->Dimention());
}

// The −1 takes the place of an explicit output length. Calculate walks both buffers by the
// output's length, so that length must not exceed the input's.
_tPhaseUnwrap::_tPhaseUnwrap(TInputNode* AInput) : inherited(AInput, -1) {}

void _tPhaseUnwrap::Calculate() {
  TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(SlotData(FInput), SlotData(FOutput),
                                                              FOutput->Dimention());
}

namespace {

template <class TNode>
TNode* ScaledInputChecked(TNode* AInput, const IRef<IkyxScaleFunc>& AScaleFunc) {
  KYX_ASSERT(AInput != nullptr);
  // Calculate calls the scale function without testing it, so an empty reference has to be stopped
  // here.
  KYX_ASSERT(AScaleFunc);
  return AInput;
}

}  // namespace

_tScale::_tScale(TInputNode* AInput, const IRef<IkyxScaleFunc>& AScaleFunc)
    : inherited(ScaledInputChecked(AInput, AScaleFunc)), FScaleFunc(AScaleFunc) {}

void _tScale::Calculate() { FScaleFunc->Scale(SlotData(FInput), SlotData(FOutput), FOutput->Dimention()); }

_tDoubleScale::_tDoubleScale(TInputNode* AInput, const IRef<IkyxScaleFunc>& AScaleFunc)
    : inherited(ScaledInputChecked(AInput, AScaleFunc)), FScaleFunc(AScaleFunc) {}

void _tDoubleScale::Calculate() { FScaleFunc->Scale(SlotData(FInput), SlotData(FOutput), FOutput->Dimention()); }

namespace {

template <class TNode, class TVector>
TNode* MultipliedInputChecked(TNode* AInput, const IRef<TVector>& AMultiplier, bool ALengthOneAllowed) {
  KYX_ASSERT(AInput != nullptr);
  KYX_ASSERT(AMultiplier);
  const int32_t length = AMultiplier->DimentionGet();
  // For an input of 513 elements, 513 multipliers are accepted, and a single one where
  // broadcasting is allowed; 512 fails. Calculate relies on this, as it reads one multiplier for
  // each output element unless the length is 1.
  KYX_ASSERT(length == AInput->Output()->Dimention() || (ALengthOneAllowed && length == 1));
  return AInput;
}

template <class TNode>
TNode* ScalarMultipliedInputChecked(TNode* AInput, double AMultiplier) {
  KYX_ASSERT(AInput != nullptr);
  // Only a scalar multiplier is tested for zero; the elements of a multiplier vector are not
  // looked at.
  KYX_ASSERT(AMultiplier != 0.0);
  return AInput;
}

}  // namespace

_tDoubleMultiply::_tDoubleMultiply(TInputNode* AInput, const IRef<IkyxVectorOfDouble>& AMultiplier)
    : inherited(MultipliedInputChecked(AInput, AMultiplier, true)),
      FMultiplier(AMultiplier),
      FMultiplierData(VectorDataOf(AMultiplier)) {}

// Leaves FMultiplier empty, which is how Calculate tells the scalar form from the vector form.
_tDoubleMultiply::_tDoubleMultiply(TInputNode* AInput, double AMultiplier)
    : inherited(ScalarMultipliedInputChecked(AInput, AMultiplier)), FMultiplier2(AMultiplier) {}

void _tDoubleMultiply::Calculate() {
  const double* x = SlotData(FInput);
  double* y = SlotData(FOutput);
  const int32_t n = FOutput->Dimention();
  // The empty reference must be tested before its length is asked for. A vector of length 1 is
  // then applied as a scalar, since the element-by-element product would read past its end for a
  // longer input.
  if (!FMultiplier)
    TkyxExpression_MultiplyByScalar_VectorOfDouble::Calculate_Buffer(x, y, n, FMultiplier2);
  else if (FMultiplier->DimentionGet() == 1)
    TkyxExpression_MultiplyByScalar_VectorOfDouble::Calculate_Buffer(x, y, n, FMultiplierData[0]);
  else
    TkyxExpression_Multiply_VectorOfDouble::Calculate_Buffer(x, FMultiplierData, y, n);
}

int64_t _tDoubleMultiply::DataMemSizeCalculate() {
  return inherited::DataMemSizeCalculate() + TkyxMath::MemSizeOf(FMultiplier);
}

// Broadcasting is refused here, unlike in the real variant: Calculate has no scalar branch and
// always reads as many multipliers as there are output elements.
_tComplexMultiply::_tComplexMultiply(TInputNode* AInput, const IRef<IkyxVectorOfComplex>& AMultiplier)
    : inherited(MultipliedInputChecked(AInput, AMultiplier, false)),
      FMultiplier(AMultiplier),
      FMultiplierData(AMultiplier->DimentionGet() > 0 ? TkyxMath::PData(AMultiplier) : nullptr) {}

void _tComplexMultiply::Calculate() {
  TkyxExpression_Multiply_VectorOfComplex::Calculate_Buffer(SlotData(FInput), FMultiplierData, SlotData(FOutput),
                                                            FOutput->Dimention());
}

int64_t _tComplexMultiply::DataMemSizeCalculate() {
  return inherited::DataMemSizeCalculate() + TkyxMath::MemSizeOf(FMultiplier);
}

// --- _tFFT__ZUQ ----------------------------------------------------------------------------------

namespace {

using TLinkD = TkyxDataSlotLinkT<TSlotD>;

int32_t ToneCountOf(const IRef<TkyxMath::tZUQ::iBMH>& ABMH) {
  // A null ABMH gives 0 rather than failing, because the order in which the constructor's base
  // arguments are evaluated is unspecified. Whichever comes first, the assertion in FFTRawCreate
  // is what reports the null.
  return ABMH ? ABMH->FFTBinIndicesGet().ValueDimention() : 0;
}

// The private magnitude and phase nodes of a node over ASpectrum, seized, and
// the node's links on their outputs (without target until it is active).
void InnerPairCreate(_tOutputBase_C* ASpectrum, _tComplexMagnitude*& AMagnitude, TLinkD*& AMagnitudeLink,
                     _tComplexPhase*& APhase, TLinkD*& APhaseLink) {
  // The results go straight into the owner's fields, one by one, so that if a later step throws,
  // the owner's clean-up finds what has been created so far.
  AMagnitude = Create<_tComplexMagnitude>(ASpectrum);
  Seize(AMagnitude);
  APhase = Create<_tComplexPhase>(ASpectrum);
  Seize(APhase);
  AMagnitudeLink = new TLinkD(nullptr);
  APhaseLink = new TLinkD(nullptr);
}

// The private nodes count as watched exactly while their owner is active.
void InnerPairLinksFollow(bool AActive, _tComplexMagnitude* AMagnitude, TLinkD* AMagnitudeLink, _tComplexPhase* APhase,
                          TLinkD* APhaseLink) {
  // Clearing the target when the owner goes idle ends the watching without destroying the nodes,
  // so activation can resume later.
  AMagnitudeLink->TargetSet(AActive ? AMagnitude->Output() : nullptr);
  APhaseLink->TargetSet(AActive ? APhase->Output() : nullptr);
}

// Frees the links, then releases the phase and the magnitude node.
void InnerPairFree(_tComplexMagnitude*& AMagnitude, TLinkD*& AMagnitudeLink, _tComplexPhase*& APhase,
                   TLinkD*& APhaseLink) {
  // The links may still target the outputs of the two nodes, so they have to go before the nodes
  // are released.
  delete AMagnitudeLink;
  AMagnitudeLink = nullptr;
  delete APhaseLink;
  APhaseLink = nullptr;
  Release(APhase);
  Release(AMagnitude);
}

}  // namespace

_tFFT* _tFFT__ZUQ::FFTRawCreate(TSlotD* ASignal, const IRef<TkyxMath::tZUQ::iBMH>& ABMH) {
  KYX_ASSERT(ABMH);
  KYX_ASSERT(ASignal != nullptr);
  const int32_t size = ABMH->FFTSizeGet();
  // The window is as long as the FFT size of ABMH, which makes that size the basis for the raw FFT
  // and leaves the minimum at 0.
  const IRef<IkyxVectorOfDouble> window =
      TkyxVectorOfDouble::CoCreate(TkyxWindowFunctionGenerator::Blackman(size, CZUQ_BlackmanAlpha)->ToArray());
  // The DC part is removed and the tone period serves as padding period. With a positive period, a
  // signal shorter than one period is therefore refused with EkyxNotSupported during construction.
  return _tFFT::CreateWindowed(ASignal, window, true, ABMH->Period__samplesGet(), 0);
}

_tFFT__ZUQ::_tFFT__ZUQ(TSlotD* ASignal, const IRef<TkyxMath::tZUQ::iBMH>& ABMH)
    : inherited(ASignal, ToneCountOf(ABMH), FFTRawCreate(ASignal, ABMH)), FBMH(ABMH) {
  try {
    // The cast is valid because the dependency passed to the base is the node FFTRawCreate
    // returned. This class seizes it for itself, and OwnedFree gives that hold back.
    FFFTRaw = static_cast<_tFFT*>(FDependency);
    Seize(FFFTRaw);
    InnerPairCreate(FFFTRaw, FMagnitudeRaw, FMagnitudeRawLink, FPhaseRaw, FPhaseRawLink);

    const IRef<IkyxVectorOfCardinal> bins = FBMH->FFTBinIndicesGet().Value();
    const int32_t K = bins->DimentionGet();
    FIndices = Create<TSlotCardinal>(K);
    // Without tones the slot has no storage, so there is nothing to copy into.
    if (K > 0) bins->ElementsCopy(0, K, SlotData(FIndices));
    // The nominal bins stay constant for the life of the node and are stamped once; each
    // calculation writes the bins actually found to FHarmonics instead.
    FIndices->Updated(0);
    FHarmonics = Create<TSlotCardinal>(K);
    FOutput_Magnitude = Create<TSlotD>(K);
    FOutput_Phase = Create<TSlotD>(K);
    FGroupIndices = TkyxMapOfCardinal::CoCreateBuffer(K);
  } catch (...) {
    // No destructor runs for this class now: give back what it took.
    OwnedFree();
    throw;
  }
}

_tFFT__ZUQ::~_tFFT__ZUQ() { OwnedFree(); }

// Serves both the destructor and the failed constructor, so it must cope with a partly built
// object. The magnitude and phase nodes read the raw FFT, so they are released before it.
void _tFFT__ZUQ::OwnedFree() {
  delete FIndices;
  FIndices = nullptr;
  delete FHarmonics;
  FHarmonics = nullptr;
  delete FOutput_Magnitude;
  FOutput_Magnitude = nullptr;
  delete FOutput_Phase;
  FOutput_Phase = nullptr;
  InnerPairFree(FMagnitudeRaw, FMagnitudeRawLink, FPhaseRaw, FPhaseRawLink);
  Release(FFFTRaw);
}

// The query has a side effect: it is where the links to the inner nodes are switched on and off.
// An override that skips this leaves the inner nodes in their former state.
bool _tFFT__ZUQ::IsActiveGet() {
  const bool active = inherited::IsActiveGet();
  InnerPairLinksFollow(active, FMagnitudeRaw, FMagnitudeRawLink, FPhaseRaw, FPhaseRawLink);
  return active;
}

void _tFFT__ZUQ::Calculate() {
  // The inner nodes are private, so this node has to bring them up to date before it reads their
  // outputs.
  FMagnitudeRaw->OutdatedCheckProcess();
  FPhaseRaw->OutdatedCheckProcess();
  TSlotD* magnitude = FMagnitudeRaw->Output();
  TSlotD* phase = FPhaseRaw->Output();
  const double* A = SlotData(magnitude);
  double* P = SlotData(phase);
  const int32_t M = magnitude->Dimention();
  const int32_t K = FOutput->Dimention();
  uint32_t* harmonics = SlotData(FHarmonics);
  TkyxMapOfCardinalRecord* groups = TkyxMath::PData(FGroupIndices);

  // Looks for each tone's peak near its nominal bin and stores it in harmonics. The reach grows
  // with the bin: ±0.5 % is ±10 bins at bin 2000, but only ±0.5 bin at bin 100.
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(A, uint32_t(M), SlotData(FIndices), harmonics,
                                                                  uint32_t(K), CZUQ_ToneDeviation, kyxduRelative);
  // Needs the peaks just found. A peak at bin 1000 gives the group 998 to 1002, and M − 1, the
  // last bin, is passed as the upper limit.
  TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::Calculate_Buffer(harmonics, groups, K, CZUQ_GroupDeviation,
                                                                           uint32_t(M - 1));
  // Unwraps in place, overwriting the output of the private phase node, which no longer holds
  // wrapped phases until it calculates again. It must come before the tone phases are taken below.
  TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(P, P, M);
  double* toneMagnitude = SlotData(FOutput_Magnitude);
  TkyxExpression_Group_Norm_VectorOfDouble::Calculate_Buffer(groups, A, toneMagnitude, uint32_t(M), uint32_t(K));
  // The tone slots carry the stamp of the data they come from, not one of their own, so readers
  // can match them to the spectrum.
  FOutput_Magnitude->Updated(magnitude->TSUpdated());
  double* tonePhase = SlotData(FOutput_Phase);
  // The magnitudes A serve as the reference that decides which bin within ±2 of the peak supplies
  // the tone's phase.
  TkyxExpression_Group_ByRefMax_VectorOfDouble::Calculate_Buffer(harmonics, P, A, tonePhase, M, K,
                                                                 CZUQ_GroupDeviation);
  FOutput_Phase->Updated(phase->TSUpdated());
  // The complex output is put together last from the two tone slots, so the three outputs describe
  // the same tones.
  TkyxExpression_PolarToRectangual_VectorOfComplex::Calculate_Buffer(toneMagnitude, tonePhase, SlotData(FOutput), K);
}

int64_t _tFFT__ZUQ::DataMemSizeCalculate() {
  // The inner nodes and slots belong to this node alone, so their memory is added here.
  return inherited::DataMemSizeCalculate() + _tBase::MemSizeCalculate(FFFTRaw) +
         TkyxDataSlotBase::MemSizeCalculate(FIndices) + TkyxDataSlotBase::MemSizeCalculate(FHarmonics) +
         TkyxMath::MemSizeOf(FGroupIndices) + _tBase::MemSizeCalculate(FMagnitudeRaw) +
         _tBase::MemSizeCalculate(FPhaseRaw) + TkyxDataSlotBase::MemSizeCalculate(FOutput_Magnitude) +
         TkyxDataSlotBase::MemSizeCalculate(FOutput_Phase);
}

// --- _tSpectrum__dB__deg -------------------------------------------------------------------------

namespace {

template <class TNode, class... TArgs>
TNode* SeizedCreate(TArgs&&... AArgs) {
  TNode* node = Create<TNode>(std::forward<TArgs>(AArgs)...);
  Seize(node);
  return node;
}

}  // namespace

_tSpectrum__dB__deg::_tSpectrum__dB__deg(_tOutputBase_C* ASpectrum) {
  KYX_ASSERT(ASpectrum != nullptr);
  try {
    // Each node takes one created before it, so the order matters: squared magnitude → magnitude →
    // dB, and phase → degrees or unwrapped phase → degrees. The dB scale works on the root, not on
    // the square; with the factor twenty, a magnitude of 10 becomes 20 dB.
    FMagnitudeSqr = SeizedCreate<_tComplexSqr>(ASpectrum);
    FMagnitude = SeizedCreate<_tScale>(FMagnitudeSqr, TkyxScaleFunc::Sqrt());
    FMagnitude__dB = SeizedCreate<_tScale>(FMagnitude, TkyxScaleFunc::dB_by_Twenty());
    FPhase = SeizedCreate<_tComplexPhase>(ASpectrum);
    FPhase__deg = SeizedCreate<_tScale>(FPhase, TkyxScaleFunc::Radians_To_Degrees());
    FPhaseUnwrapped = SeizedCreate<_tPhaseUnwrap>(FPhase);
    FPhaseUnwrapped__deg = SeizedCreate<_tScale>(FPhaseUnwrapped, TkyxScaleFunc::Radians_To_Degrees());
  } catch (...) {
    // A plain object whose constructor fails is not destroyed: give back
    // what was taken so far.
    NodesRelease();
    throw;
  }
}

_tSpectrum__dB__deg::~_tSpectrum__dB__deg() { NodesRelease(); }

void _tSpectrum__dB__deg::NodesRelease() {
  // Consumers are released before the nodes they read, the reverse of the order of creation.
  Release(FPhaseUnwrapped__deg);
  Release(FPhaseUnwrapped);
  Release(FPhase__deg);
  Release(FPhase);
  Release(FMagnitude__dB);
  Release(FMagnitude);
  Release(FMagnitudeSqr);
}

TkyxDataSlotVectorOfDouble* _tSpectrum__dB__deg::SlotGet(_tSpectrumSlotKind AKind) const {
  switch (AKind) {
    case sskMagnitude: return Magnitude();
    case sskMagnitude__dB: return Magnitude__dB();
    case sskPhase: return Phase();
    case sskPhase__deg: return Phase__deg();
    case sskPhaseUnwrapped: return PhaseUnwrapped();
    case sskPhaseUnwrapped__deg: return PhaseUnwrapped__deg();
  }
  // Reached only by a value outside the six kinds, such as a bad cast. The switch has no default,
  // so compilers can warn when an enumerator is added without a case.
  throw EkyxCaseExpressionNotHandled(this, "SlotGet", "Invalid Kind", TypeInfo<_tSpectrumSlotKind>(), int64_t(AKind));
}

bool _tSpectrum__dB__deg::OutdatedCheckProcess() {
  bool result = false;
  // Sources stand before their consumers, so one pass carries a change through to the last node.
  // Every node is asked even after one has reported a change; joining the calls with || would
  // leave the later ones outdated.
  for (_tBase* node : {static_cast<_tBase*>(FMagnitudeSqr), static_cast<_tBase*>(FMagnitude),
                       static_cast<_tBase*>(FMagnitude__dB), static_cast<_tBase*>(FPhase),
                       static_cast<_tBase*>(FPhase__deg), static_cast<_tBase*>(FPhaseUnwrapped),
                       static_cast<_tBase*>(FPhaseUnwrapped__deg)})
    if (node->OutdatedCheckProcess()) result = true;
  return result;
}

bool _tSpectrum__dB__deg::OutdatedCheckProcess(_tSpectrum__dB__deg* AInstance) {
  // A null instance counts as unchanged, so owners may keep the spectrum optional.
  return AInstance != nullptr && AInstance->OutdatedCheckProcess();
}

int64_t _tSpectrum__dB__deg::MemSizeCalculate() {
  return int64_t(sizeof(*this)) + _tBase::MemSizeCalculate(FMagnitudeSqr) + _tBase::MemSizeCalculate(FMagnitude) +
         _tBase::MemSizeCalculate(FMagnitude__dB) + _tBase::MemSizeCalculate(FPhase) +
         _tBase::MemSizeCalculate(FPhase__deg) + _tBase::MemSizeCalculate(FPhaseUnwrapped) +
         _tBase::MemSizeCalculate(FPhaseUnwrapped__deg);
}

int64_t _tSpectrum__dB__deg::MemSizeCalculate(_tSpectrum__dB__deg* AInstance) {
  return AInstance != nullptr ? AInstance->MemSizeCalculate() : 0;
}

// --- Interpolation -------------------------------------------------------------------------------

namespace {

_tOutputBase_C* InterpolatedInputChecked(_tOutputBase_C* AReferenceSpectrum,
                                         const IRef<IkyxVectorOfDouble>& AReferenceFrequencies,
                                         const IRef<IkyxVectorOfDouble>& ATargetFrequencies) {
  KYX_ASSERT(AReferenceSpectrum != nullptr);
  KYX_ASSERT(AReferenceFrequencies);
  KYX_ASSERT(ATargetFrequencies);
  // Calculate uses the input's length for the reference frequencies too, so each bin needs exactly
  // one frequency. The target vector may have a different length, since it alone sets the output
  // size.
  KYX_ASSERT(AReferenceFrequencies->DimentionGet() == AReferenceSpectrum->Output()->Dimention());
  return AReferenceSpectrum;
}

}  // namespace

_tSpectrum_Interpolate::_tSpectrum_Interpolate(TInputNode* AReferenceSpectrum,
                                               const IRef<IkyxVectorOfDouble>& AReferenceFrequencies,
                                               const IRef<IkyxVectorOfDouble>& ATargetFrequencies)
    : inherited(InterpolatedInputChecked(AReferenceSpectrum, AReferenceFrequencies, ATargetFrequencies),
                ATargetFrequencies->DimentionGet()),
      FReferenceFrequencies(AReferenceFrequencies),
      FTargetFrequencies(ATargetFrequencies),
      FReferenceData(VectorDataOf(AReferenceFrequencies)),
      FTargetData(VectorDataOf(ATargetFrequencies)) {}

void _tSpectrum_Interpolate::Calculate() {
  // Interpolates the complex values directly, so the magnitude dips between bins of differing
  // phase: halfway between 1 and i lies 0.5 + 0.5i, with magnitude 0.71. The polar variant below
  // gives magnitude 1 at 45° for the same point.
  TkyxExpression_Interpolate_Linear_VectorOfComplex::Calculate_Buffer(
      FReferenceData, SlotData(FInput), uint32_t(FInput->Dimention()), FTargetData, SlotData(FOutput),
      uint32_t(FOutput->Dimention()));
}

_tSpectrum_Interpolate_Polar::_tSpectrum_Interpolate_Polar(TInputNode* AReferenceSpectrum,
                                                           const IRef<IkyxVectorOfDouble>& AReferenceFrequencies,
                                                           const IRef<IkyxVectorOfDouble>& ATargetFrequencies)
    : inherited(InterpolatedInputChecked(AReferenceSpectrum, AReferenceFrequencies, ATargetFrequencies),
                ATargetFrequencies->DimentionGet()),
      FReferenceFrequencies(AReferenceFrequencies),
      FTargetFrequencies(ATargetFrequencies),
      FReferenceData(VectorDataOf(AReferenceFrequencies)),
      FTargetData(VectorDataOf(ATargetFrequencies)) {
  try {
    InnerPairCreate(AReferenceSpectrum, FReference_Magnitude, FReference_MagnitudeLink, FReference_Phase,
                    FReference_PhaseLink);
    const int32_t T = ATargetFrequencies->DimentionGet();
    FTarget_Magnitude = Create<TSlotD>(T);
    FTarget_Phase = Create<TSlotD>(T);
  } catch (...) {
    // No destructor runs for this class now: give back what it took.
    OwnedFree();
    throw;
  }
}

_tSpectrum_Interpolate_Polar::~_tSpectrum_Interpolate_Polar() { OwnedFree(); }

void _tSpectrum_Interpolate_Polar::OwnedFree() {
  // Also runs when the constructor fails, so fields may not have been filled yet. Deleting a null
  // slot does nothing.
  delete FTarget_Magnitude;
  FTarget_Magnitude = nullptr;
  delete FTarget_Phase;
  FTarget_Phase = nullptr;
  InnerPairFree(FReference_Magnitude, FReference_MagnitudeLink, FReference_Phase, FReference_PhaseLink);
}

bool _tSpectrum_Interpolate_Polar::IsActiveGet() {
  const bool active = inherited::IsActiveGet();
  InnerPairLinksFollow(active, FReference_Magnitude, FReference_MagnitudeLink, FReference_Phase,
                       FReference_PhaseLink);
  return active;
}

void _tSpectrum_Interpolate_Polar::Calculate() {
  // Both inner outputs must be current before the raw pointers below are used.
  FReference_Magnitude->OutdatedCheckProcess();
  FReference_Phase->OutdatedCheckProcess();
  const uint32_t L = uint32_t(FInput->Dimention());
  const uint32_t T = uint32_t(FOutput->Dimention());
  const double* magnitude = SlotData(FReference_Magnitude->Output());
  double* phase = SlotData(FReference_Phase->Output());
  double* targetMagnitude = SlotData(FTarget_Magnitude);
  double* targetPhase = SlotData(FTarget_Phase);
  // Must precede the interpolation, or a wrap between two bins is averaged across. Phases of 3.1
  // and −3.1 would meet at 0; unwrapped, the second becomes 3.18 and the midpoint 3.14. The
  // private phase slot is overwritten in the process.
  TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(phase, phase, int32_t(L));
  TkyxExpression_Interpolate_Linear_VectorOfDouble::Calculate_Buffer(FReferenceData, magnitude, L, FTargetData,
                                                                     targetMagnitude, T, nullptr, nullptr);
  TkyxExpression_Interpolate_Linear_VectorOfDouble::Calculate_Buffer(FReferenceData, phase, L, FTargetData,
                                                                     targetPhase, T, nullptr, nullptr);
  TkyxExpression_PolarToRectangual_VectorOfComplex::Calculate_Buffer(targetMagnitude, targetPhase, SlotData(FOutput),
                                                                     int32_t(T));
}

int64_t _tSpectrum_Interpolate_Polar::DataMemSizeCalculate() {
  return inherited::DataMemSizeCalculate() + _tBase::MemSizeCalculate(FReference_Magnitude) +
         _tBase::MemSizeCalculate(FReference_Phase) + TkyxDataSlotBase::MemSizeCalculate(FTarget_Magnitude) +
         TkyxDataSlotBase::MemSizeCalculate(FTarget_Phase);
}

// --- _tImpedance ---------------------------------------------------------------------------------

namespace {

_tOutputBase_C* ImpedanceInputChecked(_tOutputBase_C* AInput, const IRef<IkyxVectorOfComplex>& AReference,
                                      double AR_cal_input__Ohm, double AR_sense__Ohm) {
  KYX_ASSERT(AReference);
  KYX_ASSERT(AInput != nullptr);
  // Calculate reads one reference value for each output bin, so the lengths must agree exactly.
  KYX_ASSERT(AReference->DimentionGet() == AInput->Output()->Dimention());
  // Written as a positive comparison, this refuses NaN as well as zero and negative resistances.
  KYX_ASSERT(AR_cal_input__Ohm > 0);
  KYX_ASSERT(AR_sense__Ohm > 0);
  return AInput;
}

}  // namespace

_tImpedance::_tImpedance(TInputNode* AInput, const IRef<IkyxVectorOfComplex>& AReference, double AR_cal_input__Ohm,
                         double AR_sense__Ohm)
    : inherited(ImpedanceInputChecked(AInput, AReference, AR_cal_input__Ohm, AR_sense__Ohm), -1),
      FReference(AReference),
      FR_cal_input__Ohm(AR_cal_input__Ohm),
      FR_sense__Ohm(AR_sense__Ohm),
      FR_total__Ohm(AR_cal_input__Ohm + AR_sense__Ohm),
      FReferenceData(AReference->DimentionGet() > 0 ? TkyxMath::PData(AReference) : nullptr) {}

void _tImpedance::Calculate() {
  const TkyxComplexRecord* measured = SlotData(FInput);
  TkyxComplexRecord* out = SlotData(FOutput);
  const int32_t n = FOutput->Dimention();
  const double Rc = FR_cal_input__Ohm;
  const double Rs = FR_sense__Ohm;
  const double Rt = FR_total__Ohm;
  // Each bin becomes Rs · Rc · X / ((Rc + Rs) · R − Rc · X). With Rc = 100, Rs = 10, R = 1 and X =
  // 0.5 this is 500 / (110 − 50) = 8.33 Ohm. A measurement equal to the reference gives 1000 / 10
  // = 100, the calibration resistance itself.
  for (int32_t i = 0; i < n; ++i) {
    const TkyxComplexRecord X = measured[i];
    const TkyxComplexRecord R = FReferenceData[i];
    const TkyxComplexRecord a(Rc * X.Re, Rc * X.Im);
    const TkyxComplexRecord numerator(Rs * a.Re, Rs * a.Im);
    // Becomes zero when X / R equals Rt / Rc, which is 1.1 for the resistances of the example
    // above.
    const TkyxComplexRecord denominator(Rt * R.Re - a.Re, Rt * R.Im - a.Im);
    // n·conj(d)/|d|², unguarded: a zero denominator gives a non-finite bin.
    TkyxExpression_Divide_VectorOfComplex::Calculate_Buffer(&numerator, &denominator, &out[i], 1);
  }
}

int64_t _tImpedance::DataMemSizeCalculate() { return inherited::DataMemSizeCalculate() + TkyxMath::MemSizeOf(FReference); }

}  // namespace kyx::TkyxSlotsCalc
