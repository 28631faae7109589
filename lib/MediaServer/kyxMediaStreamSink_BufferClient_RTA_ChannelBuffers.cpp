/*
 * Builds the sample buffers and calculation chains of one analysis channel when a slot kind is
 * first requested, and keeps them for later requests. SlotGetForce maps a kind to a raw slot, a
 * peak, impulse-response or distortion node, or a member of a spectrum family, and the builders
 * call back into it for their source slots. One request object spans such a call and undoes the
 * fields set if construction raises. Flushed brings the existing nodes up to date, while the
 * SlotGetCheck forms look up what exists without building a chain. _tBuffers forwards such lookups
 * by channel index and numeric slot id.
 */
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMath_Scale.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Assert.h"

namespace kyx::BufferClient_RTA {

namespace {

using TChannelBuffersTHD = TkyxSlotsCalc::_tTotalHarmonicDistortions;

// The first kinds of the spectrum families; each family has six kinds in the
// order of _tSpectrumSlotKind.
constexpr int32_t CChannelBuffersSpectrumFamilyStarts[] = {11, 17, 23, 29, 35, 41, 77, 83, 91, 97};
// A kind's position in its family is the kind minus the family start: kind 31 belongs to the
// family starting at 29 and has position 2.
constexpr int32_t CChannelBuffersSpectrumFamilySize = 6;
// The distortion kinds: five variants of six kinds each.
constexpr int32_t CChannelBuffersTHDFirst = dsbskTHD_Frequencies__Hz;
// With the first distortion kind at 47 and thirty kinds in all, this is 76, just below the
// spectrum family that starts at 77.
constexpr int32_t CChannelBuffersTHDLast = dsbskTHD_Auto_HarmonicsMagitude;
// Splits a distortion index into variant and position: kind 60 has index 13, so variant 13 / 6 = 2
// and position 13 % 6 = 1.
constexpr int32_t CChannelBuffersTHDFamilySize = 6;

// The family start of AOrdinal, or -1.
int32_t ChannelBuffersSpectrumFamilyOf(int32_t AOrdinal) {
  // The starts lie at least six apart, so at most one family matches. The kinds between families
  // belong to other groups: 47 to 76 are distortion kinds, and 89 falls behind the family 83 to
  // 88, so both give -1.
  for (int32_t start : CChannelBuffersSpectrumFamilyStarts)
    if (AOrdinal >= start && AOrdinal < start + CChannelBuffersSpectrumFamilySize) return start;
  return -1;
}

// The distortion variant of the family at AFamilyIndex (0 at kind 47).
TChannelBuffersTHD::_tCalculation ChannelBuffersCalculationOf(int32_t AFamilyIndex) {
  // The cases follow the order in which the variants' kinds are numbered. Swapping two of them
  // would silently compute one variant's kinds with the other variant's calculation.
  switch (AFamilyIndex) {
    case 0: return TChannelBuffersTHD::_tCalculation_ZUQ::ClassRef();
    case 1: return TChannelBuffersTHD::_tCalculation_ZUQ2::ClassRef();
    case 2: return TChannelBuffersTHD::_tCalculation_Standard::ClassRef();
    case 3: return TChannelBuffersTHD::_tCalculation_Standard2::ClassRef();
    case 4: return TChannelBuffersTHD::_tCalculation_AutoDetect::ClassRef();
  }
  // Reached when the range of distortion kinds is extended without a new case above, for example
  // index 5 for a sixth variant.
  throw EkyxCaseExpressionNotHandled(nullptr, "CalculationOf", "Invalid distortion family", AFamilyIndex);
}

}  // namespace

// Every node a request creates is held here until the request is over; the
// fields it sets are undone when it raises. So a chain whose construction
// fails part-way leaves no field pointing at a node of it (a node whose last
// reference goes is freed), and the next request builds from what existed
// before.
class _tChannelBuffers::_tRequest {
public:
  // ANodes: where the nodes of a successful request are listed.
  explicit _tRequest(std::vector<TkyxSlotsCalc::_tBase*>& ANodes) : FNodes(ANodes) {}
  // A copy would run the same steps a second time, releasing and deleting nodes twice.
  _tRequest(const _tRequest&) = delete;
  _tRequest& operator=(const _tRequest&) = delete;
  // Without Commit: the fields set are undone, newest first. Then the holds
  // are released.
  ~_tRequest() {
    // Reverse order takes a consumer away before its source. For a node made by New and stored by
    // FieldSet, a failure first clears the field and then releases the hold, which may free the
    // node. After Commit just the hold releases run, so from then on a node lives by the
    // references of its consumers or of a counted field.
    for (auto it = FSteps.rbegin(); it != FSteps.rend(); ++it)
      if (!it->Undo || !FCommitted) it->Action();
  }

  // Holds ANode, just created, for the time of the request.
  template <class T>
  T* Hold(T* ANode) {
    // The hold gives the node a reference while no consumer has one yet. Without it, an exception
    // later in the chain would leave a node that nobody frees.
    TkyxSlotsCalc::Seize(ANode);
    // Undo is false because the hold has to be given back after success as well as after failure.
    FSteps.push_back({false, [ANode]() mutable { TkyxSlotsCalc::Release(ANode); }});
    FMade.push_back(ANode);
    return ANode;
  }
  // A new node of class T, held.
  template <class T, class... TArgs>
  T* New(TArgs&&... AArgs) {
    // Meant for intermediate nodes. Something built later in the same request has to take a
    // reference on the node, or it is freed when the request ends.
    return Hold(Create<T>(std::forward<TArgs>(AArgs)...));
  }
  // A field that points at a node without owning it.
  template <class T, class TValue>
  void FieldSet(T*& AField, TValue* AValue) {
    // The undo step writes null rather than the former value, so the field must be null on entry;
    // the builders test that first. The step also keeps a reference to the field itself, which
    // must therefore be a member that outlives the request, not a local variable.
    AField = AValue;
    FSteps.push_back({true, [&AField] { AField = nullptr; }});
  }
  // A field holding a counted reference of the channel buffers.
  template <class T, class TValue>
  void CountedFieldSet(T*& AField, TValue* AValue) {
    // Pass a freshly created node here, not one that an earlier request made: FMade ends up in
    // FNodes, and a node listed twice would be counted twice by MemSizeCalculate.
    FMade.push_back(AValue);
    TkyxSlotsCalc::Seize(AValue);
    AField = AValue;
    // On failure this gives back the reference taken above. After Commit the reference stays with
    // the field until the destructor of the channel buffers releases it.
    FSteps.push_back({true, [&AField] { TkyxSlotsCalc::Release(AField); }});
  }
  // A field owning its object (raw slot, spectrum object).
  template <class T>
  void OwnedFieldSet(T*& AField, T* AValue) {
    // Ownership passes to the field at once, so the destructor of the channel buffers deletes the
    // object once the request has succeeded.
    AField = AValue;
    // A spectrum object holds references on the nodes below it. Being a later step than their
    // holds, it is deleted before those are released.
    FSteps.push_back({true, [&AField] {
                        delete AField;
                        AField = nullptr;
                      }});
  }
  // AUndo runs when the request fails.
  void UndoAdd(std::function<void()> AUndo) { FSteps.push_back({true, std::move(AUndo)}); }
  // Must be the last act of a request. Whatever raises before it makes the destructor roll back
  // all fields set so far, including those of nested builders that share the request.
  void Commit() {
    FCommitted = true;
    // The nodes are listed on success only. Those of a failed request are freed by the rollback,
    // and their addresses must not reach the list that MemSizeCalculate walks later.
    FNodes.insert(FNodes.end(), FMade.begin(), FMade.end());
  }

private:
  // One action for the end of the request. Undo marks an action that runs on failure only; without
  // it the action runs in both cases.
  struct _tStep {
    bool Undo;
    std::function<void()> Action;
  };
  // In order of creation, which the destructor relies on when it walks the list backwards.
  std::vector<_tStep> FSteps;
  // The node list of the channel buffers, which outlives the request. It holds plain pointers
  // without references, so a committed node must stay reachable from a counted field or a spectrum
  // object.
  std::vector<TkyxSlotsCalc::_tBase*>& FNodes;
  // Plain pointers too: the references belong to the steps and the fields.
  std::vector<TkyxSlotsCalc::_tBase*> FMade;
  bool FCommitted = false;
};

KYX_IMPLEMENT_CLASS(_tChannelBuffers) {}

// --- _tTotalHarmonicDistortionsWrapper ---------------------------------------------

_tChannelBuffers::_tTotalHarmonicDistortionsWrapper::_tTotalHarmonicDistortionsWrapper(
    _tCalculation ACalculation, _tNodeD* AMagnitudeSqr, const _tReferenceBuffers* AReference) {
  KYX_ASSERT(ACalculation != nullptr);
  KYX_ASSERT(AMagnitudeSqr != nullptr);
  // The reference buffers supply the sample rate and the main frequency here and are not stored,
  // so a wrapper keeps the values it was built with.
  KYX_ASSERT(AReference != nullptr);
  // The bin width from the half spectrum's length: fs/(2(S - 1)).
  FFrequencyStep__Hz =
      FFTSizeNormalize(AMagnitudeSqr->Output()->Dimention(), static_cast<double>(AReference->SampleRate__HzGet()));
  // A fractional bin number. With 513 bins and 48000 Hz the step is 48000 / 1024 = 46.875 Hz, and
  // a main frequency of 1000 Hz lies at bin 21.33.
  const double mainIndex = AReference->THD_MainFrequency__HzGet() / FFrequencyStep__Hz;
  TkyxRange<double> range = AReference->THD_MainFrequency__HzRangeGet();
  // An empty range is handed on as it is, without scaling. Otherwise both ends are converted to
  // bins: at 46.875 Hz per bin, 900 to 1100 Hz becomes 19.2 to 23.47.
  if (!range.IsEmpty()) {
    // In bins, open ends kept.
    range.From_ /= FFrequencyStep__Hz;
    range.To_ /= FFrequencyStep__Hz;
    // The main frequency has to lie in its own search range; both are in bins by now, so they can
    // be compared directly.
    KYX_ASSERT(range.Contains(mainIndex));
  }
  FTarget = Create<TkyxSlotsCalc::_tTotalHarmonicDistortions>(AMagnitudeSqr, false, mainIndex, range, ACalculation);
  // The wrapper's own reference. The outputs made later on demand all start from this node, and
  // the destructor gives the reference back after theirs.
  TkyxSlotsCalc::Seize(FTarget);
}

_tChannelBuffers::_tTotalHarmonicDistortionsWrapper::~_tTotalHarmonicDistortionsWrapper() {
  // The axis links watch outputs of the nodes: they go first.
  FFrequenciesAxisLink.reset();
  FMainFrequencyAxisLink.reset();
  // The outputs consume the node's readouts: they go before the node.
  TkyxSlotsCalc::Release(FFrequencies);
  TkyxSlotsCalc::Release(FMainFrequency);
  TkyxSlotsCalc::Release(FScale_dB);
  TkyxSlotsCalc::Release(FScale_Percents);
  TkyxSlotsCalc::Release(FTarget);
}

// Converts the bin numbers found by the distortion node to Hz by multiplying with the bin width:
// bin 64 at 46.875 Hz per bin becomes 3000 Hz. The node is made at the first call and shared by
// later ones.
_tChannelBuffers::_tNodeD* _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::Frequencies() {
  if (FFrequencies == nullptr) {
    _tNodeD* node = Create<TkyxSlotsCalc::_tDoubleMultiply>(FTarget->Frequencies(), FFrequencyStep__Hz);
    TkyxSlotsCalc::Seize(node);
    FFrequencies = node;
  }
  return FFrequencies;
}

// A window of one value at index 0 of the frequencies in Hz. Asking for it also creates the
// frequencies node if that does not exist yet.
_tChannelBuffers::_tNodeD* _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::MainFrequency() {
  if (FMainFrequency == nullptr) {
    _tNodeD* node = Create<TkyxSlotsCalc::_tWindow<D>>(Frequencies(), 0, 1);
    TkyxSlotsCalc::Seize(node);
    FMainFrequency = node;
  }
  return FMainFrequency;
}

IRef<IkyxVectorOfDouble> _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::AxisWatch(
    std::unique_ptr<TkyxDataSlotLink>& ALink, _tNodeD* ANode) {
  // The link is made once per axis and kept in ALink, so repeated axis requests do not add further
  // watchers to the same output.
  if (ALink == nullptr) ALink = std::make_unique<TkyxDataSlotLink>(ANode->Output());
  return ANode->Output()->Vector;
}

IRef<IkyxVectorOfDouble> _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::FrequenciesAxis() {
  return AxisWatch(FFrequenciesAxisLink, Frequencies());
}

IRef<IkyxVectorOfDouble> _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::MainFrequencyAxis() {
  return AxisWatch(FMainFrequencyAxisLink, MainFrequency());
}

// Works on the output of the distortion node itself: a ratio of 0.01 becomes 20 log10(0.01) = -40
// dB. The floor keeps a ratio of zero from turning into minus infinity.
_tChannelBuffers::_tNodeD* _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::Scale_dB() {
  if (FScale_dB == nullptr) {
    // Ratios of amplitudes (20 log10); a ratio below the smallest normal
    // double shows as -200 dB.
    _tNodeD* node = Create<TkyxSlotsCalc::_tDoubleScale>(
        FTarget, TkyxScaleFunc::dB(1.0, false, true, 2.2250738585072014e-308, -200.0));
    TkyxSlotsCalc::Seize(node);
    FScale_dB = node;
  }
  return FScale_dB;
}

// The same ratios as in Scale_dB, but linear: 0.01 becomes 1 percent.
_tChannelBuffers::_tNodeD* _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::Scale_Percents() {
  if (FScale_Percents == nullptr) {
    _tNodeD* node = Create<TkyxSlotsCalc::_tDoubleMultiply>(FTarget, 100.0);
    TkyxSlotsCalc::Seize(node);
    FScale_Percents = node;
  }
  return FScale_Percents;
}

// The distortion node comes first because the other four take their input from it. Outputs that
// nobody asked for are still null and are passed as null, which is why the static form is called
// instead of a member.
void _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::OutdatedCheckProcess() {
  TkyxSlotsCalc::_tBase::OutdatedCheckProcess(FTarget);
  TkyxSlotsCalc::_tBase::OutdatedCheckProcess(FFrequencies);
  TkyxSlotsCalc::_tBase::OutdatedCheckProcess(FMainFrequency);
  TkyxSlotsCalc::_tBase::OutdatedCheckProcess(FScale_dB);
  TkyxSlotsCalc::_tBase::OutdatedCheckProcess(FScale_Percents);
}

// These nodes are created outside the request's node list, so the channel buffers have to ask the
// wrapper for them separately. Listing them in FNodes as well would count them twice.
int64_t _tChannelBuffers::_tTotalHarmonicDistortionsWrapper::MemSizeCalculate() const {
  int64_t result = 0;
  for (TkyxSlotsCalc::_tBase* node : std::initializer_list<TkyxSlotsCalc::_tBase*>{
           FTarget, FFrequencies, FMainFrequency, FScale_dB, FScale_Percents})
    result += TkyxSlotsCalc::_tBase::MemSizeCalculate(node);
  return result;
}

// --- _tChannelBuffers ---------------------------------------------------------------

_tChannelBuffers::_tChannelBuffers(const _tReferenceBuffers* AReferenceBuffers, int32_t AChannelIndex,
                                   const _tSpectrumData& ASpectrumCorrection, const _tSpectrumData& AImpedanceRef) {
  KYX_ASSERT(AReferenceBuffers != nullptr);
  // The builders read their axes and settings from here at each request, long after construction.
  // The lengths of the time windows must stay as they are, since OwnSlotGetForce checks existing
  // slots against them.
  FReferenceBuffers = AReferenceBuffers;
  FChannelIndex = AChannelIndex;
  FAcquision__samples = AReferenceBuffers->TimeWindow_AcquisionGet()->DimentionGet();
  FSpectrumCorrection = ASpectrumCorrection;
  FImpedanceRef = AImpedanceRef;
  // The full axis has one value per bin of the acquisition FFT, bin 0 included. A correction or
  // reference without frequencies of its own is applied bin by bin and must have exactly this
  // length.
  const int32_t full = AReferenceBuffers->FrequencyWindow_AcquisionFullGet()->DimentionGet();
  // A valid correction decides the axis of the corrected kinds. If it brings its own frequencies,
  // the spectra are interpolated onto them; otherwise its values have to match the full axis one
  // to one.
  if (FSpectrumCorrection.IsValid()) {
    if (FSpectrumCorrection.HasFrequencies())
      FFrequencies_AcquisionCorrected = FSpectrumCorrection.Frequencies;
    else
      KYX_ASSERT(FSpectrumCorrection.Spectrum->DimentionGet() == full);
  }
  // The same rule for the impedance reference, with an axis of its own: correction and reference
  // may lie on different frequencies.
  if (FImpedanceRef.IsValid()) {
    if (FImpedanceRef.HasFrequencies())
      FFrequencies_Impedance = FImpedanceRef.Frequencies;
    else
      KYX_ASSERT(FImpedanceRef.Spectrum->DimentionGet() == full);
  }
}

// Tears down from the results towards the samples: first the objects built on nodes, then the
// counted nodes, and last the raw slots that the nodes read as input.
_tChannelBuffers::~_tChannelBuffers() {
  // Spectrum objects and distortion variants first: they hold references on
  // the nodes below them.
  FTotalHarmonicDistortions_ByCalculation.reset();
  for (_tSpectrum** spectrum :
       {&FTotalHarmonicDistortions_AcquisisionSpectrum, &FIRW_Spectrum_Acquisition_, &FIRWZUQ_Spectrum_Acquisition_,
        &FSpectrumImpedance_Acquision_, &FSpectrumImpedanceZUQ_Acquision_, &FSpectrumZUQ_AcquisionCorrected_,
        &FSpectrumZUQ_Acquision_, &FSpectrum_AcquisionCorrected_, &FSpectrum_Scope_, &FSpectrum_Acquision_}) {
    delete *spectrum;
    *spectrum = nullptr;
  }
  // Within a chain the references go from the end to the start, for example the envelope, then its
  // inverse FFT, then the Hilbert node. The intermediate nodes without a counted field go with
  // their last consumer.
  TkyxSlotsCalc::Release(FTotalHarmonicDistortions_MagnitudeSqr);
  TkyxSlotsCalc::Release(FTotalHarmonicDistortions_Acquisision_FFTWindowed);
  TkyxSlotsCalc::Release(FIRW_AcquisitionETC);
  TkyxSlotsCalc::Release(FIRW_Acquisition_HilbertFFT);
  TkyxSlotsCalc::Release(FIRW_Acquisition_Hilbert);
  TkyxSlotsCalc::Release(FIRWZUQ_AcquisitionETC);
  TkyxSlotsCalc::Release(FIRWZUQ_Acquisition_HilbertFFT);
  TkyxSlotsCalc::Release(FIRWZUQ_Acquisition_Hilbert);
  TkyxSlotsCalc::Release(FIRW_Acquisition_Autocorrelation);
  TkyxSlotsCalc::Release(FIRWZUQ_Acquisition_Autocorrelation);
  TkyxSlotsCalc::Release(FIRW_Acquisition);
  TkyxSlotsCalc::Release(FIRWZUQ_Acquisition);
  TkyxSlotsCalc::Release(FPeakAbs_Acquision);
  TkyxSlotsCalc::Release(FPeakAbsFS_Acquision);
  TkyxSlotsCalc::Release(FPeakAbsFS_Scope);
  // The no-trigger view keeps the scope's vector alive itself.
  for (TkyxDataSlotVectorOfDouble** slot : {&FAcquision_NoTrigger_, &FAcquision_, &FAcquisionFS_, &FAcquisionDC_,
                                            &FAcquisionRaw_, &FScope_, &FScopeFS_, &FAcquisionRMS_}) {
    delete *slot;
    *slot = nullptr;
  }
}

// Callers rely on this not returning. SlotGetCheck would go on with an unset spectrum pointer, and
// SlotGetForce would pass a family start of -1 on and get the default family.
void _tChannelBuffers::InvalidKindRaise(_tSlotKind AKind) const {
  TkyxUtils::_t<_tSlotKind>::CaseExpressionNotHandledRaise(AKind, "Invalid Kind", this, "SlotGet");
}

bool _tChannelBuffers::FrequenciesEqualZUQ(const IRef<IkyxVectorOfDouble>& AFrequencies) const {
  // The tolerance lets an axis with the same frequencies in another object count as equal, so that
  // the builders can leave out an interpolation that would change nothing.
  return FReferenceBuffers->FrequencyWindow_ZUQGet()->Compare(AFrequencies, 1e-15) == crEqual;
}

// --- Raw slots and running peaks ------------------------------------------------------

TkyxDataSlotVectorOfDouble* _tChannelBuffers::OwnSlotGetForce(TkyxDataSlotVectorOfDouble*& ASlot, _tSlotKind AKind,
                                                              _tRequest& ARequest) {
  // The slot's length is that of the axis it is plotted against, so values and axis cannot differ
  // in length.
  const int32_t dimention = Slot_ArgGet(AKind, ARequest)->DimentionGet();
  if (ASlot == nullptr)
    ARequest.OwnedFieldSet(ASlot, Create<TkyxDataSlotVectorOfDouble>(dimention));
  else
    KYX_ASSERT(ASlot->Dimention() == dimention);
  // An existing slot is returned unchanged, with the samples it holds. If the axis length had
  // changed in the meantime, the check above would fail instead of handing out a slot of the wrong
  // size.
  return ASlot;
}

TkyxDataSlotVectorOfDouble* _tChannelBuffers::NoTriggerGetForce(_tRequest& ARequest) {
  // The choice between view and separate buffer is made once, at the first request, and is not
  // reconsidered afterwards.
  if (FAcquision_NoTrigger_ != nullptr) return FAcquision_NoTrigger_;
  const int32_t scope = FReferenceBuffers->TimeWindow_ScopeGet()->DimentionGet();
  const int32_t acquisition = FReferenceBuffers->TimeWindow_AcquisionGet()->DimentionGet();
  // A scope shorter than the acquisition cannot contain the whole block, so the kind gets a buffer
  // of its own, which has to be filled separately. At equal lengths the view below covers the
  // whole scope with offset 0.
  if (scope < acquisition) return OwnSlotGetForce(FAcquision_NoTrigger_, dsbskAcquision_NoTrigger, ARequest);
  // The newest acquisition-length samples of the scope, sharing its storage.
  TkyxDataSlotVectorOfDouble* scopeSlot = SlotGetForce(dsbskScope, ARequest);
  // With 4096 scope samples and an acquisition of 1024, the view starts at 3072 and ends with the
  // scope. Writing the scope slot thus updates this one without a copy.
  ARequest.OwnedFieldSet(FAcquision_NoTrigger_,
                         TkyxDataSlotVectorOfDouble::CreateWindow(scopeSlot, scope - acquisition, acquisition));
  return FAcquision_NoTrigger_;
}

TkyxDataSlotVectorOfDouble* _tChannelBuffers::PeakAbsGetForce(TkyxSlotsCalc::_tPeakAbs*& ANode,
                                                              _tSlotKind ASourceKind,
                                                              int32_t AWeightingWindow__samples, _tRequest& ARequest) {
  // The source is created even when no peak node follows, because it is then itself the result.
  TkyxDataSlotVectorOfDouble* source = SlotGetForce(ASourceKind, ARequest);
  // With a weighting window of 0 or 1 samples there is nothing to hold a peak over, so the caller
  // gets the source slot and ANode stays null. The lookup methods go by ANode and then report no
  // slot for the peak kind.
  if (AWeightingWindow__samples < 2) return source;
  if (ANode == nullptr) {
    ARequest.CountedFieldSet(ANode, Create<TkyxSlotsCalc::_tPeakAbs>(source, AWeightingWindow__samples));
  } else {
    // An existing node is valid only for the window length and source it was made with. The checks
    // catch a weighting time that changed in the reference buffers after the node was built.
    KYX_ASSERT(ANode->History() != nullptr && ANode->History()->Dimention() == AWeightingWindow__samples);
    KYX_ASSERT(ANode->Input() == source);
  }
  return ANode->Output();
}

// --- Spectrum chains ------------------------------------------------------------------

TkyxSlotsCalc::_tFFT* _tChannelBuffers::AcquisionFFTGetForce(_tRequest& ARequest) {
  // This FFT heads several chains: the plain and corrected spectra, the impedance and the impulse
  // response. The field lets them share one transform. It owns nothing, so a chain that takes the
  // node must keep a reference on it.
  if (FSpectrum_Acquision_FFT == nullptr) {
    TkyxDataSlotVectorOfDouble* acquisition = SlotGetForce(dsbskAcquision, ARequest);
    ARequest.FieldSet(FSpectrum_Acquision_FFT, ARequest.New<TkyxSlotsCalc::_tFFT>(acquisition, false, 0, 0));
  }
  return FSpectrum_Acquision_FFT;
}

TkyxSlotsCalc::_tFFT__ZUQ* _tChannelBuffers::ZUQFFTGetForce(_tRequest& ARequest) {
  // The counterpart of AcquisionFFTGetForce for the ZUQ chains, shared in the same way. Its output
  // lies on the ZUQ axis of the reference buffers instead of on evenly spaced bins.
  if (FSpectrumZUQ_Acquision_FFT == nullptr) {
    TkyxDataSlotVectorOfDouble* acquisition = SlotGetForce(dsbskAcquision, ARequest);
    ARequest.FieldSet(FSpectrumZUQ_Acquision_FFT,
                      ARequest.New<TkyxSlotsCalc::_tFFT__ZUQ>(acquisition, FReferenceBuffers->ZUQ_BMHGet()));
  }
  return FSpectrumZUQ_Acquision_FFT;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumAcquisionGetForce(_tRequest& ARequest) {
  if (FSpectrum_Acquision_ == nullptr) {
    TkyxSlotsCalc::_tFFT* fft = AcquisionFFTGetForce(ARequest);
    // The window starts at index 1, which leaves out bin 0 (zero frequency). The full FFT stays
    // available for chains that need all bins.
    ARequest.FieldSet(FSpectrum_Acquision_Window, ARequest.New<TkyxSlotsCalc::_tWindow<C>>(fft, 1, -1));
    ARequest.OwnedFieldSet(FSpectrum_Acquision_, Create<_tSpectrum>(FSpectrum_Acquision_Window));
  }
  return FSpectrum_Acquision_;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumScopeGetForce(_tRequest& ARequest) {
  if (FSpectrum_Scope_ == nullptr) {
    TkyxDataSlotVectorOfDouble* scope = SlotGetForce(dsbskScope, ARequest);
    // No other chain uses the scope's FFT, so it is built here rather than in a shared getter.
    ARequest.FieldSet(FSpectrum_Scope_FFT, ARequest.New<TkyxSlotsCalc::_tFFT>(scope, false, 0, 0));
    ARequest.FieldSet(FSpectrum_Scope_Window, ARequest.New<TkyxSlotsCalc::_tWindow<C>>(FSpectrum_Scope_FFT, 1, -1));
    ARequest.OwnedFieldSet(FSpectrum_Scope_, Create<_tSpectrum>(FSpectrum_Scope_Window));
  }
  return FSpectrum_Scope_;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumAcquisionCorrectedGetForce(_tRequest& ARequest) {
  // Without a correction, the corrected kinds are the plain ones and share the same objects; the
  // corrected fields stay null.
  if (!CorrectionIsValid()) return SpectrumAcquisionGetForce(ARequest);
  if (FSpectrum_AcquisionCorrected_ == nullptr) {
    // Starts from the full FFT and not from the plain spectrum, because both the interpolation and
    // the correction values refer to the axis with bin 0.
    _tNodeC* last = AcquisionFFTGetForce(ARequest);
    if (FFrequencies_AcquisionCorrected)
      last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate>(
          last, FReferenceBuffers->FrequencyWindow_AcquisionFullGet(), FFrequencies_AcquisionCorrected);
    // The product needs equal lengths on both sides. Either the interpolation above has brought
    // the spectrum onto the correction's frequencies, or the constructor has checked that the
    // correction has the full length.
    last = ARequest.New<TkyxSlotsCalc::_tComplexMultiply>(last, FSpectrumCorrection.Spectrum);
    // On the full axis bin 0 still has to go, and it goes after the product since the correction
    // covers it too. On the correction's own axis each value belongs to one of its frequencies,
    // and cutting the first would shift values against axis.
    if (!FFrequencies_AcquisionCorrected) last = ARequest.New<TkyxSlotsCalc::_tWindow<C>>(last, 1, -1);
    ARequest.FieldSet(FSpectrum_AcquisionCorrected_Window, last);
    ARequest.OwnedFieldSet(FSpectrum_AcquisionCorrected_, Create<_tSpectrum>(last));
  }
  return FSpectrum_AcquisionCorrected_;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumZUQGetForce(_tRequest& ARequest) {
  if (FSpectrumZUQ_Acquision_ == nullptr)
    ARequest.OwnedFieldSet(FSpectrumZUQ_Acquision_, Create<_tSpectrum>(ZUQFFTGetForce(ARequest)));
  return FSpectrumZUQ_Acquision_;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumZUQCorrectedGetForce(_tRequest& ARequest) {
  // As with the acquisition spectrum, no correction means that the uncorrected object is returned
  // and nothing new is built.
  if (!CorrectionIsValid()) return SpectrumZUQGetForce(ARequest);
  if (FSpectrumZUQ_AcquisionCorrected_ == nullptr) {
    _tNodeC* last = ZUQFFTGetForce(ARequest);
    // A correction measured on the very same tones is multiplied in directly. Any other axis of
    // its own needs the spectrum brought onto it first.
    if (FFrequencies_AcquisionCorrected && !FrequenciesEqualZUQ(FFrequencies_AcquisionCorrected))
      last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate>(last, FReferenceBuffers->FrequencyWindow_ZUQGet(),
                                                                 FFrequencies_AcquisionCorrected);
    // A correction without own axis lies on the full acquisition axis and
    // cannot correct the tones: the product refuses it.
    last = ARequest.New<TkyxSlotsCalc::_tComplexMultiply>(last, FSpectrumCorrection.Spectrum);
    ARequest.FieldSet(FSpectrumZUQ_AcquisionCorrected_Window, last);
    ARequest.OwnedFieldSet(FSpectrumZUQ_AcquisionCorrected_, Create<_tSpectrum>(last));
  }
  return FSpectrumZUQ_AcquisionCorrected_;
}

_tChannelBuffers::_tNodeC* _tChannelBuffers::ImpedanceNew(_tNodeC* ASpectrum, _tRequest& ARequest) {
  // Without a reference spectrum the measured one is divided by ones.
  const IRef<IkyxVectorOfComplex> reference =
      FImpedanceRef.IsValid() ? FImpedanceRef.Spectrum
                              : TkyxVectorOfComplex::CoCreateConst(1.0, 0.0, ASpectrum->Output()->Dimention());
  // The reference must be as long as the spectrum. The callers therefore interpolate onto the
  // reference's axis before calling, and the substitute of ones takes its length from the spectrum
  // itself.
  return ARequest.New<TkyxSlotsCalc::_tImpedance>(ASpectrum, reference,
                                                  FReferenceBuffers->Impedance_R_cal_input__OhmGet(),
                                                  FReferenceBuffers->Impedance_R_sense__OhmGet());
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumImpedanceGetForce(_tRequest& ARequest) {
  // Unlike the corrected spectra, this is built even without a reference, since ImpedanceNew
  // supplies ones. That case runs on the full axis and loses bin 0 below.
  if (FSpectrumImpedance_Acquision_ == nullptr) {
    _tNodeC* last = AcquisionFFTGetForce(ARequest);
    if (FFrequencies_Impedance)
      last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate>(
          last, FReferenceBuffers->FrequencyWindow_AcquisionFullGet(), FFrequencies_Impedance);
    last = ImpedanceNew(last, ARequest);
    // Must follow the impedance node: a reference on the full axis has a value for bin 0 as well,
    // so cutting earlier would make the lengths differ.
    if (!FFrequencies_Impedance) last = ARequest.New<TkyxSlotsCalc::_tWindow<C>>(last, 1, -1);
    ARequest.FieldSet(FSpectrumImpedance_Acquision_Window, last);
    ARequest.OwnedFieldSet(FSpectrumImpedance_Acquision_, Create<_tSpectrum>(last));
  }
  return FSpectrumImpedance_Acquision_;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumImpedanceZUQGetForce(_tRequest& ARequest) {
  if (FSpectrumImpedanceZUQ_Acquision_ == nullptr) {
    _tNodeC* last = ZUQFFTGetForce(ARequest);
    // Follows the corrected ZUQ chain: interpolation is left out when the reference lies on the
    // same tones, and the result then stays on the ZUQ axis.
    if (FFrequencies_Impedance && !FrequenciesEqualZUQ(FFrequencies_Impedance))
      last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate>(last, FReferenceBuffers->FrequencyWindow_ZUQGet(),
                                                                 FFrequencies_Impedance);
    last = ImpedanceNew(last, ARequest);
    ARequest.FieldSet(FSpectrumImpedanceZUQ_Acquision_Window, last);
    ARequest.OwnedFieldSet(FSpectrumImpedanceZUQ_Acquision_, Create<_tSpectrum>(last));
  }
  return FSpectrumImpedanceZUQ_Acquision_;
}

// --- Impulse responses -----------------------------------------------------------------

_tChannelBuffers::_tNodeC* _tChannelBuffers::IRWAcquisitionSpectrumGetForce(bool AZUQ, _tRequest& ARequest) {
  // Every impulse-response kind comes here before it makes a node.
  KYX_ASSERT(CorrectionIsValid());
  KYX_ASSERT(IRWInverseWindowIsValid());
  // A reference to the member, not a copy, because the request stores it for its undo step.
  _tNodeC*& field = AZUQ ? FIRWZUQ_AcquisitionSpectrum : FIRW_AcquisitionSpectrum;
  // The impulse response, the autocorrelation and the envelope all start from this spectrum, so
  // whichever is requested first builds it and the others reuse it.
  if (field != nullptr) return field;
  const IRef<IkyxVectorOfDouble> full = FReferenceBuffers->FrequencyWindow_AcquisionFullGet();
  _tNodeC* last;
  if (!AZUQ) {
    // The correction brought onto the full acquisition axis once, by linear
    // interpolation in level and phase.
    IRef<IkyxVectorOfComplex> correction = FSpectrumCorrection.Spectrum;
    // The correction is constant, so it is converted here once and needs no node that would repeat
    // the work at each update. Without own frequencies it already lies on the full axis.
    if (FFrequencies_AcquisionCorrected)
      correction = TkyxMath::f(TkyxMath::v("f", FFrequencies_AcquisionCorrected).v,
                               TkyxMath::v("s", FSpectrumCorrection.Spectrum).v)
                       .Linear()
                       .Interpolate(TkyxMath::v("f.a", full))
                       .z.Value();
    // The spectrum itself is not interpolated in this branch. It stays on the evenly spaced bins,
    // with bin 0, that the inverse FFT expects.
    last = ARequest.New<TkyxSlotsCalc::_tComplexMultiply>(AcquisionFFTGetForce(ARequest), correction);
  } else {
    last = ZUQFFTGetForce(ARequest);
    // Follows the axis on which the values of the chain currently lie. The last interpolation has
    // to start from the right one: the correction's frequencies if the step below ran, the ZUQ
    // axis otherwise.
    IRef<IkyxVectorOfDouble> axis = FReferenceBuffers->FrequencyWindow_ZUQGet();
    if (FFrequencies_AcquisionCorrected && !FrequenciesEqualZUQ(FFrequencies_AcquisionCorrected)) {
      last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate>(last, axis, FFrequencies_AcquisionCorrected);
      axis = FFrequencies_AcquisionCorrected;
    }
    last = ARequest.New<TkyxSlotsCalc::_tComplexMultiply>(last, FSpectrumCorrection.Spectrum);
    // The inverse FFT needs evenly spaced bins, which neither the tones nor the correction's
    // frequencies need be. This step brings the product onto the full axis, so that both variants
    // end with the same length.
    last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate_Polar>(last, axis, full);
  }
  ARequest.FieldSet(field, last);
  return field;
}

TkyxSlotsCalc::_tIFFT* _tChannelBuffers::IRWGetForce(bool AZUQ, _tRequest& ARequest) {
  TkyxSlotsCalc::_tIFFT*& field = AZUQ ? FIRWZUQ_Acquisition : FIRW_Acquisition;
  if (field != nullptr) return field;
  const int32_t window = FReferenceBuffers->IRW_TimeWindowGet()->DimentionGet();
  _tNodeC* spectrum = IRWAcquisitionSpectrumGetForce(AZUQ, ARequest);
  // The inverse transform reads the spectrum's output slot; the node that fills that slot is
  // handed over as well. The result is cut to the length of the impulse-response time window, with
  // the pretrigger samples placed ahead of time zero.
  ARequest.CountedFieldSet(field, Create<TkyxSlotsCalc::_tIFFT>(spectrum->Output(), window,
                                                                FReferenceBuffers->IRW_Pretriggering__samplesGet(),
                                                                spectrum));
  return field;
}

_tChannelBuffers::_tNodeD* _tChannelBuffers::IRWAutocorrelationGetForce(bool AZUQ, _tRequest& ARequest) {
  _tNodeD*& field = AZUQ ? FIRWZUQ_Acquisition_Autocorrelation : FIRW_Acquisition_Autocorrelation;
  if (field != nullptr) return field;
  // The autocorrelation is the inverse transform of the squared magnitude of the spectrum, so no
  // sums over time are needed. The phase drops out with the square, and the result is symmetric
  // around time zero.
  _tNodeD* sqr = ARequest.New<TkyxSlotsCalc::_tComplexSqr>(IRWAcquisitionSpectrumGetForce(AZUQ, ARequest));
  ARequest.CountedFieldSet(field, Create<TkyxSlotsCalc::_tIFFT_ZeroPhase>(
                                      sqr->Output(), FReferenceBuffers->IRW_TimeWindowGet()->DimentionGet(),
                                      FReferenceBuffers->IRW_Pretriggering__samplesGet(), sqr));
  return field;
}

_tChannelBuffers::_tNodeD* _tChannelBuffers::IRWETCGetForce(bool AZUQ, _tRequest& ARequest) {
  _tNodeD*& field = AZUQ ? FIRWZUQ_AcquisitionETC : FIRW_AcquisitionETC;
  // The three fields of the envelope chain are set in one request and undone together, so a null
  // result means that the other two are null as well and can be set without a test.
  if (field != nullptr) return field;
  _tNodeC* spectrum = IRWAcquisitionSpectrumGetForce(AZUQ, ARequest);
  _tNodeC*& hilbert = AZUQ ? FIRWZUQ_Acquisition_Hilbert : FIRW_Acquisition_Hilbert;
  _tNodeC*& inverse = AZUQ ? FIRWZUQ_Acquisition_HilbertFFT : FIRW_Acquisition_HilbertFFT;
  // The Hilbert node turns the spectrum into that of a complex time signal. The magnitude of its
  // inverse transform is the envelope of the impulse response, free of the oscillation that the
  // real signal shows.
  ARequest.CountedFieldSet(hilbert, Create<TkyxSlotsCalc::_tHilbertFFT>(spectrum->Output(), spectrum));
  ARequest.CountedFieldSet(inverse, Create<TkyxSlotsCalc::_tIFFTC>(
                                        hilbert->Output(), FReferenceBuffers->IRW_TimeWindowGet()->DimentionGet(),
                                        FReferenceBuffers->IRW_Pretriggering__samplesGet(), hilbert));
  ARequest.CountedFieldSet(field, Create<TkyxSlotsCalc::_tComplexMagnitude>(inverse));
  return field;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumIRWGetForce(bool AZUQ, _tRequest& ARequest) {
  _tSpectrum*& field = AZUQ ? FIRWZUQ_Spectrum_Acquisition_ : FIRW_Spectrum_Acquisition_;
  if (field != nullptr) return field;
  // This spectrum is computed from the impulse response after its cut to the time window and not
  // from the spectrum it came from. That makes the effect of the cut visible.
  TkyxSlotsCalc::_tIFFT* irw = IRWGetForce(AZUQ, ARequest);
  // The FFT undoes the IRW node's pretrigger shift; it has at least the
  // size of the spectrum the IRW node came from.
  const int32_t n = (AZUQ ? FIRWZUQ_AcquisitionSpectrum : FIRW_AcquisitionSpectrum)->Output()->Dimention();
  TkyxSlotsCalc::_tFFT*& fft = AZUQ ? FIRWZUQ_Spectrum_Acquisition_FFT : FIRW_Spectrum_Acquisition_FFT;
  // A half spectrum of n bins belongs to 2 (n - 1) samples: 513 bins give an FFT of 1024, and so
  // the same bin spacing as before the inverse transform.
  ARequest.FieldSet(fft, ARequest.New<TkyxSlotsCalc::_tFFT>(irw->Output(), false, 2 * (n - 1),
                                                            -FReferenceBuffers->IRW_Pretriggering__samplesGet(), irw));
  const IRef<IkyxVectorOfDouble> full = FReferenceBuffers->FrequencyWindow_AcquisionFullGet();
  _tNodeC* last;
  // The branches have to agree with Slot_ArgGet: the correction's frequencies if it has any, else
  // the ZUQ axis or the acquisition axis without bin 0. Changing one side alone would plot the
  // values against the wrong frequencies.
  if (FFrequencies_AcquisionCorrected)
    last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate>(fft, full, FFrequencies_AcquisionCorrected);
  else if (AZUQ)
    last = ARequest.New<TkyxSlotsCalc::_tSpectrum_Interpolate>(fft, full, FReferenceBuffers->FrequencyWindow_ZUQGet());
  else
    last = ARequest.New<TkyxSlotsCalc::_tWindow<C>>(fft, 1, -1);
  ARequest.FieldSet(AZUQ ? FIRWZUQ_Spectrum_Acquisition_Window : FIRW_Spectrum_Acquisition_Window, last);
  ARequest.OwnedFieldSet(field, Create<_tSpectrum>(last));
  return field;
}

// --- Distortion ------------------------------------------------------------------------

TkyxSlotsCalc::_tFFTRealNormalize* _tChannelBuffers::THDFFTGetForce(_tRequest& ARequest) {
  // Distortion uses an FFT of its own, with window and normalisation, instead of the shared
  // acquisition FFT. The distortion spectrum and the squared magnitudes both start from it.
  if (FTotalHarmonicDistortions_Acquisision_FFTWindowed == nullptr) {
    TkyxDataSlotVectorOfDouble* acquisition = SlotGetForce(dsbskAcquision, ARequest);
    const int32_t n = acquisition->Dimention();
    // FFTSizeOf proposes a length for the number of samples; the limit keeps the window from
    // reaching past the acquisition block.
    const int32_t length = std::min(TChannelBuffersTHD::FFTSizeOf(n), n);
    // The flat-top window times 1/sqrt(2): the normalised amplitudes read as
    // RMS values.
    std::vector<double> window = TkyxWindowFunctionGenerator::FlattopNew(length, ftntHFT248D)->ToArray();
    // A sine of amplitude 2 then shows as 1.414. Distortion ratios are not affected, because the
    // factor cancels out.
    for (double& w : window) w *= M_SQRT1_2;
    TkyxSlotsCalc::_tFFT* fft =
        ARequest.New<TkyxSlotsCalc::_tFFT>(acquisition, TkyxVectorOfDouble::CoCreate(window), true, 0, 0);
    // A counted field, since this node may be needed without the distortion spectrum: the variants
    // reach it through the squared magnitudes.
    ARequest.CountedFieldSet(FTotalHarmonicDistortions_Acquisision_FFTWindowed,
                             Create<TkyxSlotsCalc::_tFFTRealNormalize>(fft));
  }
  return FTotalHarmonicDistortions_Acquisision_FFTWindowed;
}

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumTHDGetForce(_tRequest& ARequest) {
  if (FTotalHarmonicDistortions_AcquisisionSpectrum == nullptr) {
    // Bin 0 is dropped for display only. The distortion calculation works on the squared
    // magnitudes of the full transform, where a position in the array is the bin number.
    _tNodeC* window = ARequest.New<TkyxSlotsCalc::_tWindow<C>>(THDFFTGetForce(ARequest), 1, -1);
    ARequest.OwnedFieldSet(FTotalHarmonicDistortions_AcquisisionSpectrum, Create<_tSpectrum>(window));
  }
  return FTotalHarmonicDistortions_AcquisisionSpectrum;
}

// One node for all variants, so the squares are computed once however many distortion calculations
// are requested.
_tChannelBuffers::_tNodeD* _tChannelBuffers::THDMagnitudeSqrGetForce(_tRequest& ARequest) {
  if (FTotalHarmonicDistortions_MagnitudeSqr == nullptr)
    ARequest.CountedFieldSet(FTotalHarmonicDistortions_MagnitudeSqr,
                             Create<TkyxSlotsCalc::_tComplexSqr>(THDFFTGetForce(ARequest)));
  return FTotalHarmonicDistortions_MagnitudeSqr;
}

_tChannelBuffers::_tTotalHarmonicDistortionsWrapper* _tChannelBuffers::THDWrapperGetForce(_tCalculation ACalculation,
                                                                                          _tRequest& ARequest) {
  // The list itself is not undone when the request fails. An empty list does no harm: the loops
  // over it simply find nothing.
  if (FTotalHarmonicDistortions_ByCalculation == nullptr)
    FTotalHarmonicDistortions_ByCalculation = std::make_unique<_tTotalHarmonicDistortionsByCalculation>();
  // At most one entry per variant, five in all, so a linear search is enough.
  for (auto& [calculation, wrapper] : *FTotalHarmonicDistortions_ByCalculation)
    if (calculation == ACalculation) return wrapper.get();
  // Built before it is entered in the list. If the constructor raises, the list still holds
  // complete wrappers only.
  auto wrapper = std::make_unique<_tTotalHarmonicDistortionsWrapper>(
      ACalculation, THDMagnitudeSqrGetForce(ARequest), FReferenceBuffers);
  _tTotalHarmonicDistortionsByCalculation& wrappers = *FTotalHarmonicDistortions_ByCalculation;
  wrappers.emplace_back(ACalculation, std::move(wrapper));
  // Removes the last entry, which is this one as long as undo steps run newest first. The captured
  // list is the object behind the unique pointer, so its address stays the same.
  ARequest.UndoAdd([&wrappers] { wrappers.pop_back(); });
  return wrappers.back().second.get();
}

TkyxDataSlotVectorOfDouble* _tChannelBuffers::THDSlotGetForce(int32_t AOrdinal, _tRequest& ARequest) {
  // Kind 62 has index 15: variant 15 / 6 = 2 and position 15 % 6 = 3, the count output of the
  // third variant.
  const int32_t index = AOrdinal - CChannelBuffersTHDFirst;
  _tTotalHarmonicDistortionsWrapper* wrapper =
      THDWrapperGetForce(ChannelBuffersCalculationOf(index / CChannelBuffersTHDFamilySize), ARequest);
  // Positions 0 to 2 are made by the wrapper on demand, the remaining ones are readouts of the
  // distortion node itself. THDSlot_ArgGet splits the index the same way and has to be changed
  // along with this.
  switch (index % CChannelBuffersTHDFamilySize) {
    case 0: return wrapper->Frequencies()->Output();
    case 1: return wrapper->Scale_dB()->Output();
    case 2: return wrapper->Scale_Percents()->Output();
    case 3: return wrapper->Target()->CountValidD()->Output();
    case 4: return wrapper->Target()->Frequencies()->Output();
    default: return wrapper->Target()->Magnitudes()->Output();
  }
}

IRef<IkyxVectorOfDouble> _tChannelBuffers::THDSlot_ArgGet(int32_t AOrdinal, _tRequest& ARequest) {
  const int32_t index = AOrdinal - CChannelBuffersTHDFirst;
  // Asking for an axis can build the whole variant, because the axis values are results of the
  // calculation. That is why axis requests carry a request object too.
  _tTotalHarmonicDistortionsWrapper* wrapper =
      THDWrapperGetForce(ChannelBuffersCalculationOf(index / CChannelBuffersTHDFamilySize), ARequest);
  switch (index % CChannelBuffersTHDFamilySize) {
    // The frequencies are plotted against the bin indices, the count
    // against the fundamental, everything else against the frequencies.
    case 0: return wrapper->Target()->Frequencies()->Output()->Vector;
    case 3: return wrapper->MainFrequencyAxis();
    default: return wrapper->FrequenciesAxis();
  }
}

// --- Requests ---------------------------------------------------------------------------

_tChannelBuffers::_tSpectrum* _tChannelBuffers::SpectrumFamilyGetForce(int32_t AFamilyStart, _tRequest& ARequest) {
  switch (AFamilyStart) {
    case dsbskSpectrum_AcquisionMagnitude: return SpectrumAcquisionGetForce(ARequest);
    case dsbskSpectrum_ScopeMagnitude: return SpectrumScopeGetForce(ARequest);
    case dsbskSpectrum_AcquisionCorrectedMagnitude: return SpectrumAcquisionCorrectedGetForce(ARequest);
    case dsbskSpectrumZUQ_AcquisionMagnitude: return SpectrumZUQGetForce(ARequest);
    case dsbskSpectrumZUQ_AcquisionCorrectedMagnitude: return SpectrumZUQCorrectedGetForce(ARequest);
    case dsbskSpectrumTHD_AcquisionMagnitude: return SpectrumTHDGetForce(ARequest);
    case dsbskSpectrumIMP_AcquisionMagnitude: return SpectrumImpedanceGetForce(ARequest);
    case dsbskSpectrumZUQIMP_AcquisionMagnitude: return SpectrumImpedanceZUQGetForce(ARequest);
    case dsbskSpectrum_IRW_AcquisionMagnitude: return SpectrumIRWGetForce(false, ARequest);
    // Stands for the second impulse-response family. The caller has to pass a start that
    // ChannelBuffersSpectrumFamilyOf returned, as any other number would end up here as well.
    default: return SpectrumIRWGetForce(true, ARequest);
  }
}

TkyxDataSlotVectorOfDouble* _tChannelBuffers::SlotGetForce(_tSlotKind AKind) {
  // Opens the request for the whole chain. Builders must call the overload with ARequest instead
  // of this one, or an inner part would be committed on its own and survive a failure of the outer
  // chain.
  _tRequest request(FNodes);
  TkyxDataSlotVectorOfDouble* result = SlotGetForce(AKind, request);
  request.Commit();
  return result;
}

TkyxDataSlotVectorOfDouble* _tChannelBuffers::SlotGetForce(_tSlotKind AKind, _tRequest& ARequest) {
  // A plain integer, so that the switch can handle the single kinds and the range tests below the
  // families.
  const int32_t ordinal = AKind;
  switch (ordinal) {
    case dsbskAcquision: return OwnSlotGetForce(FAcquision_, AKind, ARequest);
    case dsbskAcquisionFS: return OwnSlotGetForce(FAcquisionFS_, AKind, ARequest);
    case dsbskAcquisionRaw: return OwnSlotGetForce(FAcquisionRaw_, AKind, ARequest);
    case dsbskAcquision_NoTrigger: return NoTriggerGetForce(ARequest);
    case dsbskScope: return OwnSlotGetForce(FScope_, AKind, ARequest);
    case dsbskScopeFS: return OwnSlotGetForce(FScopeFS_, AKind, ARequest);
    case dsbskScopeFSPeakAbs:
      return PeakAbsGetForce(FPeakAbsFS_Scope, dsbskScopeFS, FReferenceBuffers->PeakAbsFSTimeWeighting__samplesGet(),
                             ARequest);
    case dsbskAcquisionFSPeakAbs:
      return PeakAbsGetForce(FPeakAbsFS_Acquision, dsbskAcquisionFS,
                             FReferenceBuffers->PeakAbsFSTimeWeighting__samplesGet(), ARequest);
    case dsbskAcquisionPeakAbs:
      return PeakAbsGetForce(FPeakAbs_Acquision, dsbskAcquision,
                             FReferenceBuffers->PeakAbsTimeWeighting__samplesGet(), ARequest);
    case dsbskAcquisionDC: return OwnSlotGetForce(FAcquisionDC_, AKind, ARequest);
    case dsbskAcquisionRMS: return OwnSlotGetForce(FAcquisionRMS_, AKind, ARequest);
    case dsbskIRW_Acquision: return IRWGetForce(false, ARequest)->Output();
    case dsbskIRW_ZUQ_Acquision: return IRWGetForce(true, ARequest)->Output();
    case dsbskIRW_Acquision_Autocorrelation: return IRWAutocorrelationGetForce(false, ARequest)->Output();
    case dsbskIRW_ZUQ_Acquision_Autocorrelation: return IRWAutocorrelationGetForce(true, ARequest)->Output();
    case dsbskIRW_AcquisionETC: return IRWETCGetForce(false, ARequest)->Output();
    case dsbskIRW_ZUQ_AcquisionETC: return IRWETCGetForce(true, ARequest)->Output();
  }
  // Has to come before the family lookup, which knows no distortion kinds and would report them as
  // invalid.
  if (ordinal >= CChannelBuffersTHDFirst && ordinal <= CChannelBuffersTHDLast)
    return THDSlotGetForce(ordinal, ARequest);
  const int32_t start = ChannelBuffersSpectrumFamilyOf(ordinal);
  if (start < 0) InvalidKindRaise(AKind);
  // The family yields the spectrum object, and the distance from the start selects the output:
  // kind 31 with start 29 asks for position 2.
  return SpectrumFamilyGetForce(start, ARequest)
      ->SlotGet(static_cast<_tSpectrum::_tSpectrumSlotKind>(ordinal - start));
}

std::vector<TkyxDataSlotVectorOfDouble*> _tChannelBuffers::SlotsGet(std::span<const _tSlotKind> AKinds) {
  std::vector<TkyxDataSlotVectorOfDouble*> result;
  result.reserve(AKinds.size());
  // A request per kind: if the third one raises, the first two stay built and are found at the
  // next call. The pointers remain owned by the channel buffers.
  for (_tSlotKind kind : AKinds) result.push_back(SlotGetForce(kind));
  return result;
}

IRef<IkyxVectorOfDouble> _tChannelBuffers::Slot_ArgGet(_tSlotKind AKind) {
  // Most axes are ready in the reference buffers and leave the request empty; the distortion axes
  // may have to build nodes.
  _tRequest request(FNodes);
  IRef<IkyxVectorOfDouble> result = Slot_ArgGet(AKind, request);
  request.Commit();
  return result;
}

IRef<IkyxVectorOfDouble> _tChannelBuffers::Slot_ArgGet(_tSlotKind AKind, _tRequest& ARequest) {
  const int32_t ordinal = AKind;
  const _tReferenceBuffers& reference = *FReferenceBuffers;
  // The channel's own axis when set, else AOther.
  const auto ownOr = [](const IRef<IkyxVectorOfDouble>& AOwn, const IRef<IkyxVectorOfDouble>& AOther) {
    return AOwn ? AOwn : AOther;
  };
  IRef<IkyxVectorOfDouble> result;
  // The scope kinds are picked out first, and most of the later tests have an upper limit only, so
  // each of them relies on the ones before it. A new kind or a changed order of kinds needs this
  // chain checked from the top.
  if (ordinal >= dsbskScope && ordinal <= dsbskScopeFSPeakAbs)
    result = reference.TimeWindow_ScopeGet();
  else if (ordinal <= dsbskAcquisionRMS)
    result = reference.TimeWindow_AcquisionGet();
  else if (ordinal < dsbskSpectrum_ScopeMagnitude)
    result = reference.FrequencyWindow_AcquisionGet();
  else if (ordinal < dsbskSpectrum_AcquisionCorrectedMagnitude)
    result = reference.FrequencyWindow_ScopeGet();
  else if (ordinal < dsbskSpectrumZUQ_AcquisionMagnitude ||
           (ordinal >= dsbskSpectrum_IRW_AcquisionMagnitude && ordinal < dsbskSpectrum_IRW_ZUQ_AcquisionMagnitude))
    result = ownOr(FFrequencies_AcquisionCorrected, reference.FrequencyWindow_AcquisionGet());
  else if (ordinal < dsbskSpectrumZUQ_AcquisionCorrectedMagnitude)
    result = reference.FrequencyWindow_ZUQGet();
  else if (ordinal < dsbskSpectrumTHD_AcquisionMagnitude ||
           (ordinal >= dsbskSpectrum_IRW_ZUQ_AcquisionMagnitude && ordinal < dsbskIRW_Acquision_Autocorrelation))
    result = ownOr(FFrequencies_AcquisionCorrected, reference.FrequencyWindow_ZUQGet());
  else if (ordinal < CChannelBuffersTHDFirst)
    result = reference.FrequencyWindow_AcquisionTHDGet();
  else if (ordinal <= CChannelBuffersTHDLast)
    result = THDSlot_ArgGet(ordinal, ARequest);
  else if (ordinal < dsbskSpectrumZUQIMP_AcquisionMagnitude)
    result = ownOr(FFrequencies_Impedance, reference.FrequencyWindow_AcquisionGet());
  else if (ordinal < dsbskIRW_Acquision)
    result = ownOr(FFrequencies_Impedance, reference.FrequencyWindow_ZUQGet());
  else if (ordinal <= dsbskIRW_ZUQ_AcquisionETC)
    result = reference.IRW_TimeWindowGet();
  else
    TkyxUtils::_t<_tSlotKind>::CaseExpressionNotHandledRaise(AKind, "Slot Arg is not supported for Slot Kind", this,
                                                              "Slot_ArgGet");
  // An axis that the reference buffers do not provide fails here, before a caller such as
  // OwnSlotGetForce takes its length.
  KYX_ASSERT(result);
  return result;
}

// Builds no node. False means a valid kind that has not been requested yet; a kind this lookup
// does not support raises instead.
bool _tChannelBuffers::SlotGetCheck(_tSlotKind AKind, TkyxDataSlotVectorOfDouble*& ASlot) const {
  const int32_t ordinal = AKind;
  const auto nodeSlot = [](const _tNodeD* ANode) -> TkyxDataSlotVectorOfDouble* {
    return ANode != nullptr ? ANode->Output() : nullptr;
  };
  switch (ordinal) {
    case dsbskAcquision: ASlot = FAcquision_; break;
    case dsbskAcquisionFS: ASlot = FAcquisionFS_; break;
    case dsbskAcquisionRaw: ASlot = FAcquisionRaw_; break;
    case dsbskAcquision_NoTrigger: ASlot = FAcquision_NoTrigger_; break;
    case dsbskScope: ASlot = FScope_; break;
    case dsbskScopeFS: ASlot = FScopeFS_; break;
    case dsbskScopeFSPeakAbs: ASlot = nodeSlot(FPeakAbsFS_Scope); break;
    case dsbskAcquisionFSPeakAbs: ASlot = nodeSlot(FPeakAbsFS_Acquision); break;
    case dsbskAcquisionPeakAbs: ASlot = nodeSlot(FPeakAbs_Acquision); break;
    case dsbskAcquisionDC: ASlot = FAcquisionDC_; break;
    case dsbskAcquisionRMS: ASlot = FAcquisionRMS_; break;
    case dsbskIRW_Acquision: ASlot = nodeSlot(FIRW_Acquisition); break;
    case dsbskIRW_ZUQ_Acquision: ASlot = nodeSlot(FIRWZUQ_Acquisition); break;
    case dsbskIRW_Acquision_Autocorrelation: ASlot = nodeSlot(FIRW_Acquisition_Autocorrelation); break;
    case dsbskIRW_ZUQ_Acquision_Autocorrelation: ASlot = nodeSlot(FIRWZUQ_Acquisition_Autocorrelation); break;
    case dsbskIRW_AcquisionETC: ASlot = nodeSlot(FIRW_AcquisitionETC); break;
    case dsbskIRW_ZUQ_AcquisionETC: ASlot = nodeSlot(FIRWZUQ_AcquisitionETC); break;
    default: {
      // Magnitude, dB, phase and degrees of the families with a spectrum
      // object of their own; the unwrapped phases are not looked up.
      const int32_t start = ChannelBuffersSpectrumFamilyOf(ordinal);
      const _tSpectrum* spectrum;
      // Distortion kinds get the start -1, and the distortion and impedance spectra have no case,
      // so all of these raise although SlotGetForce can build them.
      switch (start) {
        case dsbskSpectrum_AcquisionMagnitude: spectrum = FSpectrum_Acquision_; break;
        case dsbskSpectrum_ScopeMagnitude: spectrum = FSpectrum_Scope_; break;
        case dsbskSpectrum_AcquisionCorrectedMagnitude: spectrum = FSpectrum_AcquisionCorrected_; break;
        case dsbskSpectrumZUQ_AcquisionMagnitude: spectrum = FSpectrumZUQ_Acquision_; break;
        case dsbskSpectrumZUQ_AcquisionCorrectedMagnitude: spectrum = FSpectrumZUQ_AcquisionCorrected_; break;
        case dsbskSpectrum_IRW_AcquisionMagnitude: spectrum = FIRW_Spectrum_Acquisition_; break;
        case dsbskSpectrum_IRW_ZUQ_AcquisionMagnitude: spectrum = FIRWZUQ_Spectrum_Acquisition_; break;
        default: InvalidKindRaise(AKind);
      }
      const int32_t position = ordinal - start;
      // Tested before the spectrum is looked at, so an unsupported position raises whether or not
      // the family has been built.
      if (position > _tSpectrum::sskPhase__deg) InvalidKindRaise(AKind);
      ASlot = spectrum != nullptr ? spectrum->SlotGet(static_cast<_tSpectrum::_tSpectrumSlotKind>(position)) : nullptr;
    }
  }
  return ASlot != nullptr;
}

bool _tChannelBuffers::ReadoutSlotGetCheck(_tSlotKind AKind, TkyxDataSlotVectorOfDouble*& ASlot) const {
  const TkyxSlotsCalc::_tPeakAbs* node;
  // For the three peak kinds the readout gets the node's history, as long as the weighting window,
  // in place of the output that SlotGetCheck returns. Other kinds are the same in both methods.
  switch (AKind) {
    case dsbskScopeFSPeakAbs: node = FPeakAbsFS_Scope; break;
    case dsbskAcquisionFSPeakAbs: node = FPeakAbsFS_Acquision; break;
    case dsbskAcquisionPeakAbs: node = FPeakAbs_Acquision; break;
    default: return SlotGetCheck(AKind, ASlot);
  }
  // Without a peak node, as with a weighting window below 2 samples, there is no history and the
  // result is false.
  ASlot = node != nullptr ? node->History() : nullptr;
  return ASlot != nullptr;
}

int32_t _tChannelBuffers::SlotCheckDimentionGet(_tSlotKind AKind) const {
  TkyxDataSlotVectorOfDouble* slot = nullptr;
  // 0 stands for a slot not built yet; unsupported kinds raise as in SlotGetCheck.
  return SlotGetCheck(AKind, slot) ? slot->Dimention() : 0;
}

void _tChannelBuffers::Flushed() {
  using TkyxSlotsCalc::_tBase;
  // Brings the chains that exist up to date and builds none; fields without an object are passed
  // as null. A new chain must be added here, or its results would not be refreshed by this call.
  _tBase::OutdatedCheckProcess(FPeakAbsFS_Scope);
  _tBase::OutdatedCheckProcess(FPeakAbsFS_Acquision);
  _tBase::OutdatedCheckProcess(FPeakAbs_Acquision);
  _tSpectrum::OutdatedCheckProcess(FSpectrum_Acquision_);
  _tSpectrum::OutdatedCheckProcess(FSpectrum_Scope_);
  _tSpectrum::OutdatedCheckProcess(FSpectrum_AcquisionCorrected_);
  _tSpectrum::OutdatedCheckProcess(FSpectrumZUQ_Acquision_);
  _tSpectrum::OutdatedCheckProcess(FSpectrumZUQ_AcquisionCorrected_);
  _tSpectrum::OutdatedCheckProcess(FTotalHarmonicDistortions_AcquisisionSpectrum);
  // Checked on its own as well, because it can exist without the distortion spectrum when
  // distortion values alone were requested.
  _tBase::OutdatedCheckProcess(FTotalHarmonicDistortions_Acquisision_FFTWindowed);
  _tBase::OutdatedCheckProcess(FTotalHarmonicDistortions_MagnitudeSqr);
  // The variants come after the squared magnitudes they are computed from.
  if (FTotalHarmonicDistortions_ByCalculation != nullptr)
    for (auto& entry : *FTotalHarmonicDistortions_ByCalculation) entry.second->OutdatedCheckProcess();
  // The FFT of an IRW spectrum depends on the IRW node: checking the
  // spectrum brings the IRW node up to date first.
  _tBase::OutdatedCheckProcess(FIRW_Acquisition);
  _tBase::OutdatedCheckProcess(FIRWZUQ_Acquisition);
  _tSpectrum::OutdatedCheckProcess(FIRW_Spectrum_Acquisition_);
  _tSpectrum::OutdatedCheckProcess(FIRWZUQ_Spectrum_Acquisition_);
  _tBase::OutdatedCheckProcess(FIRW_Acquisition_Autocorrelation);
  _tBase::OutdatedCheckProcess(FIRWZUQ_Acquisition_Autocorrelation);
  _tBase::OutdatedCheckProcess(FIRW_AcquisitionETC);
  _tBase::OutdatedCheckProcess(FIRWZUQ_AcquisitionETC);
  _tSpectrum::OutdatedCheckProcess(FSpectrumImpedance_Acquision_);
  _tSpectrum::OutdatedCheckProcess(FSpectrumImpedanceZUQ_Acquision_);
}

int64_t _tChannelBuffers::MemSizeCalculate() const {
  using TkyxSlotsCalc::_tBase;
  // Adds up objects from separate lists: raw slots, request nodes, spectrum objects, axes and
  // distortion variants. Something new belongs in exactly one of them.
  int64_t result = sizeof(*this);
  for (const TkyxDataSlotVectorOfDouble* slot : {FAcquision_, FAcquisionFS_, FAcquisionDC_, FAcquisionRaw_,
                                                 FAcquision_NoTrigger_, FScope_, FScopeFS_, FAcquisionRMS_})
    result += TkyxDataSlotBase::MemSizeCalculate(slot);
  // Every node once, shared heads included; the spectrum objects and the
  // distortion variants count the nodes they made themselves.
  for (_tBase* node : FNodes) result += _tBase::MemSizeCalculate(node);
  // The capacity rather than the size, since that is what the list has allocated.
  result += int64_t(FNodes.capacity() * sizeof(_tBase*));
  for (_tSpectrum* spectrum :
       {FSpectrum_Acquision_, FSpectrum_Scope_, FSpectrum_AcquisionCorrected_, FSpectrumZUQ_Acquision_,
        FSpectrumZUQ_AcquisionCorrected_, FSpectrumImpedance_Acquision_, FSpectrumImpedanceZUQ_Acquision_,
        FIRW_Spectrum_Acquisition_, FIRWZUQ_Spectrum_Acquisition_, FTotalHarmonicDistortions_AcquisisionSpectrum})
    result += _tSpectrum::MemSizeCalculate(spectrum);
  for (const IRef<IkyxVectorOfDouble>* axis : {&FFrequencies_AcquisionCorrected, &FFrequencies_Impedance})
    if (*axis) result += (*axis)->MemSizeGet();
  // The wrappers report the nodes they made themselves; the squared magnitudes below them are
  // already in FNodes.
  if (FTotalHarmonicDistortions_ByCalculation != nullptr)
    for (const auto& entry : *FTotalHarmonicDistortions_ByCalculation) result += entry.second->MemSizeCalculate();
  return result;
}

// --- _tBuffers ----------------------------------------------------------------------------

namespace {

// A readout-slot identifier as a slot kind; one beyond the type's storage
// is refused as the channel buffers refuse an unknown kind.
_tSlotKind ChannelBuffersSlotKindOf(const _tChannelBuffers* AChannel, int32_t ASlotId) {
  // The test has to precede the cast: in a type of one byte, 256 would turn into 0 and pass for a
  // valid kind.
  if (ASlotId < 0 || ASlotId > 255) throw EkyxCaseExpressionNotHandled(AChannel, "SlotGet", "Invalid Kind", ASlotId);
  return static_cast<_tSlotKind>(ASlotId);
}

}  // namespace

bool _tBuffers::SlotGetCheck(int32_t AChannel, int32_t ASlotId, TkyxDataSlotVectorOfDouble*& ASlot) const {
  // Cleared first, so the caller finds null and not an old pointer when the channel is missing or
  // the kind raises.
  ASlot = nullptr;
  // A channel beyond the list is an ordinary miss and not an error. The slot id is not examined in
  // that case, so an invalid id raises only for an existing channel.
  if (AChannel >= Count()) return false;
  _tChannelBuffers* channel = Items(AChannel);
  return channel->SlotGetCheck(ChannelBuffersSlotKindOf(channel, ASlotId), ASlot);
}

bool _tBuffers::ReadoutSlotGetCheck(int32_t AChannel, int32_t ASlotId, TkyxDataSlotVectorOfDouble*& ASlot) const {
  ASlot = nullptr;
  if (AChannel >= Count()) return false;
  _tChannelBuffers* channel = Items(AChannel);
  // Differs from the method above in the peak kinds alone, where the channel returns the history.
  return channel->ReadoutSlotGetCheck(ChannelBuffersSlotKindOf(channel, ASlotId), ASlot);
}

}  // namespace kyx::BufferClient_RTA
