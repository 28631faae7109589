/*
 * Implements reference-counted nodes that compute an output slot from an input slot and do so only
 * while the result is in use. OutdatedCheckProcess drives the work: a node first settles whether
 * it is active, then lets its dependency update, then recalculates if its input link is outdated.
 * The count held on the dependency keeps that node alive, while the input slot is only watched
 * through a free notification. A per-thread list of pending allocations carries the size seen by
 * operator new to the base constructor, which needs it for the memory totals.
 */
#include "lib/MediaServer/kyxSlotCalc.h"

#include <string>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Assert.h"

namespace kyx::TkyxSlotsCalc {

namespace {

// The node allocations whose construction is under way: operator new records
// each, the node base's constructor takes the entry of its own address and
// operator delete drops one left by a constructor that failed before. A node
// may create other nodes while its bases are initialised, hence a list.
struct TSlotCalcAllocation {
  const void* Memory;
  // The size asked of operator new, so that of the whole derived object.
  std::size_t Size;
};
constexpr std::size_t CSlotCalcAllocationsMax = 16;
// Per thread and so without a lock: a new expression allocates and constructs on the same thread.
thread_local TSlotCalcAllocation SlotCalcAllocations[CSlotCalcAllocationsMax];
thread_local std::size_t SlotCalcAllocationCount = 0;

// The index of the entry of AMemory, or SlotCalcAllocationCount when none.
std::size_t SlotCalcAllocationFind(const void* AMemory) {
  std::size_t i = 0;
  while (i < SlotCalcAllocationCount && SlotCalcAllocations[i].Memory != AMemory) ++i;
  return i;
}

// Moves the last entry into the gap, so the order is not kept; lookups go by address and do not
// need it. With three entries, dropping 0 puts entry 2 there and leaves a count of 2. AIndex must
// be below the count.
void SlotCalcAllocationDrop(std::size_t AIndex) {
  SlotCalcAllocations[AIndex] = SlotCalcAllocations[--SlotCalcAllocationCount];
}

// Drops the entry of AMemory, if any. Kept out of line so that the node's
// operator delete stays a plain call of the allocator's own.
[[gnu::noinline]] void SlotCalcAllocationForget(const void* AMemory) {
  const std::size_t i = SlotCalcAllocationFind(AMemory);
  if (i < SlotCalcAllocationCount) SlotCalcAllocationDrop(i);
}

using TSlotCalcD = TkyxDataSlotVectorOfDouble;
using TSlotCalcC = TkyxDataSlotVectorOfComplex;

}  // namespace

// --- References --------------------------------------------------------------------------

void Seize(_tBase* AInstance) {
  if (AInstance == nullptr) return;
  ++AInstance->FRefCount;
}

// Gives back one count and deletes the node with the last: 2 becomes 1 and the node stays, 1
// becomes 0 and it goes. An object that is not a node fails the check.
void _tBase::ReleaseObject(TObject* AInstance) {
  if (AInstance == nullptr) return;
  _tBase* node = dynamic_cast<_tBase*>(AInstance);
  KYX_ASSERT(node != nullptr);
  // A count already at 0 means an unbalanced release: going on would make it
  // negative and leak the node.
  KYX_ASSERT(node->FRefCount > 0);
  if (--node->FRefCount == 0) delete node;
}

// --- _tBase ---------------------------------------------------------------------------------

void* _tBase::operator new(std::size_t ASize) {
  // Checked before allocating, so that a failure leaves no block behind. Sixteen constructions may
  // be pending at once on a thread; a seventeenth fails.
  KYX_ASSERT(SlotCalcAllocationCount < CSlotCalcAllocationsMax);
  void* memory = TObject::operator new(ASize);
  SlotCalcAllocations[SlotCalcAllocationCount++] = TSlotCalcAllocation{memory, ASize};
  return memory;
}

void _tBase::operator delete(void* AMemory) noexcept {
  // Must come before the memory is freed: a later node could get the same address, and its
  // constructor would then find the stale entry with the wrong size.
  SlotCalcAllocationForget(AMemory);
  TObject::operator delete(AMemory);
}

// Finds the node's full size by its own address, since sizeof here would give only the base part.
// This works because the node base lies at the start of the block.
_tBase::_tBase(_tBase* ADependency) : FDependency(ADependency) {
  const std::size_t i = SlotCalcAllocationFind(this);
  if (i < SlotCalcAllocationCount) {
    FInstanceSize = static_cast<int64_t>(SlotCalcAllocations[i].Size);
    SlotCalcAllocationDrop(i);
  } else {
    // Not from operator new above. The node base must start its allocation:
    // inside a pending one, it would be a base at an offset.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    for (std::size_t j = 0; j < SlotCalcAllocationCount; ++j) {
      const auto memory = reinterpret_cast<std::uintptr_t>(SlotCalcAllocations[j].Memory);
      // With a pending block at 1000 of size 200, a base at 1040 fails, while one at 1200 lies
      // just past the end and passes.
      KYX_ASSERT(self < memory || self >= memory + SlotCalcAllocations[j].Size);
    }
    // Without an entry the derived size is unknown, so only the base part is counted.
    FInstanceSize = static_cast<int64_t>(sizeof(_tBase));
  }
  _tBase::DependencySeize(ADependency);
}

_tBase::~_tBase() { _tBase::DependencyRelease(FDependency); }

void _tBase::BeforeDestruction() {
  // Deleting a node directly while counts are still held on it fails here; ReleaseObject reaches
  // this point with the count at 0.
  KYX_ASSERT(FRefCount == 0);
  inherited::BeforeDestruction();
}

void _tBase::DependencyRelease(_tBase*& AInstance) { Release(AInstance); }

void _tBase::DependencySeize(_tBase* AInstance) { Seize(AInstance); }

int64_t _tBase::DataMemSizeCalculate() { return 0; }

bool _tBase::OutdatedCheckProcess() {
  // IsActiveGet may also set the input link's target, which OutputUpdateProcess reads, so it must
  // run first. An inactive node stops here and does not ask its dependency.
  if (!IsActiveGet()) return false;
  // The dependency goes first so that this node calculates from current input. Its result is not
  // needed: the input link tells whether anything changed.
  if (FDependency != nullptr) FDependency->OutdatedCheckProcess();
  return OutputUpdateProcess();
}

bool _tBase::OutdatedCheckProcess(_tBase* AInstance) {
  return AInstance != nullptr && AInstance->OutdatedCheckProcess();
}

// Counts this node alone; the dependency's memory is not included.
int64_t _tBase::MemSizeCalculate() { return FInstanceSize + DataMemSizeCalculate(); }

int64_t _tBase::MemSizeCalculate(_tBase* AInstance) {
  return AInstance != nullptr ? AInstance->MemSizeCalculate() : 0;
}

// --- _tOutputBaseT ---------------------------------------------------------------------------

template <class TSlot>
_tOutputBaseT<TSlot>::_tOutputBaseT(int32_t ADimention, _tBase* ADependency) : _tBase(ADependency) {
  FOutput = _tOutputBaseT::OutputSlotCreate(ADimention);
}

template <class TSlot>
_tOutputBaseT<TSlot>::_tOutputBaseT(std::unique_ptr<TSlot> AOutput, _tBase* ADependency) : _tBase(ADependency) {
  // From here the node owns the slot and frees it in its destructor.
  KYX_ASSERT(AOutput != nullptr);
  FOutput = AOutput.release();
}

template <class TSlot>
_tOutputBaseT<TSlot>::~_tOutputBaseT() {
  TSlot* output = FOutput;
  FOutput = nullptr;
  delete output;
}

template <class TSlot>
bool _tOutputBaseT<TSlot>::IsActiveGet() {
  // The output is in use while at least one link points to it.
  return FOutput->LinkCount() > 0;
}

template <class TSlot>
int64_t _tOutputBaseT<TSlot>::DataMemSizeCalculate() {
  return TkyxDataSlotBase::MemSizeCalculate(FOutput) + inherited::DataMemSizeCalculate();
}

template <class TSlot>
TSlot* _tOutputBaseT<TSlot>::OutputSlotCreate(int32_t ADimention) {
  return Create<TSlot>(ADimention);
}

// --- _tProcessBaseT --------------------------------------------------------------------------

template <class TOutput, class TInput>
_tProcessBaseT<TOutput, TInput>::_tProcessBaseT(TInput* AInput, int32_t ADimention, _tBase* ADependency)
    : inherited(ADimention, ADependency) {
  InputInit(AInput);
}

template <class TOutput, class TInput>
_tProcessBaseT<TOutput, TInput>::_tProcessBaseT(TInput* AInput, std::unique_ptr<TOutput> AOutput,
                                                _tBase* ADependency)
    : inherited(std::move(AOutput), ADependency) {
  InputInit(AInput);
}

// A failure here leaves the bases to free the output and release the
// dependency; nothing of this class is kept half made.
template <class TOutput, class TInput>
void _tProcessBaseT<TOutput, TInput>::InputInit(TInput* AInput) {
  KYX_ASSERT(AInput != nullptr);
  auto link = std::make_unique<TInputLink>(nullptr);
  // Registered after the link is allocated and before two assignments that cannot throw. A later
  // failure would skip this class's destructor and leave a notification pointing to a dead node.
  FreeNotificationAddTo(AInput, TNotifyEvent::Of(this, &_tProcessBaseT::InputFreed));
  FInput = AInput;
  FInputLink = link.release();
}

template <class TOutput, class TInput>
_tProcessBaseT<TOutput, TInput>::~_tProcessBaseT() {
  // FInput is already null if the input was freed first, and then there is nothing to unregister
  // from.
  if (FInput != nullptr) FreeNotificationRemoveFrom(FInput, this);
  FInput = nullptr;
  TInputLink* link = FInputLink;
  FInputLink = nullptr;
  delete link;
}

template <class TOutput, class TInput>
void _tProcessBaseT<TOutput, TInput>::InputFreed(TObject* Sender) {
  if (Sender == FInput) FInput = nullptr;
}

template <class TOutput, class TInput>
bool _tProcessBaseT<TOutput, TInput>::IsActiveGet() {
  const bool active = inherited::IsActiveGet() || ReadoutsActiveCheck();
  // The link has a target only while the node is active. If the input was freed, an active node
  // sets a null target and OutputUpdateProcess then does nothing.
  if (active != FInputLink->IsValid()) FInputLink->TargetSet(active ? FInput : nullptr);
  return active;
}

template <class TOutput, class TInput>
bool _tProcessBaseT<TOutput, TInput>::ReadoutsActiveCheck() {
  // A derived class with readouts overrides this to stay active when only a readout is used.
  return false;
}

template <class TOutput, class TInput>
bool _tProcessBaseT<TOutput, TInput>::OutputUpdateProcess() {
  TInput* target = FInputLink->Target();
  if (target == nullptr || !FInputLink->IsOutdated()) return false;
  Calculate();
  // Marked current only after Calculate returns: if that throws, the link stays outdated and the
  // next check tries again.
  FInputLink->UpToDateForce();
  // The output takes over the input's own update stamp, not one of its own.
  this->FOutput->Updated(target->TSUpdated());
  return true;
}

// --- _tProcessChainBaseT ---------------------------------------------------------------------

template <class TOutput, class TInput>
TInput* _tProcessChainBaseT<TOutput, TInput>::InputSlotOf(TInputNode* AInput) {
  // Checked here because the constructors below read the slot in their initialiser lists, before
  // any body runs.
  KYX_ASSERT(AInput != nullptr);
  return AInput->Output();
}

// The input node is also passed as the dependency, so its slot lives as long as this node. A
// negative ADimention takes the input's: for an input of 512, -1 gives 512 and 257 gives 257.
template <class TOutput, class TInput>
_tProcessChainBaseT<TOutput, TInput>::_tProcessChainBaseT(TInputNode* AInput, int32_t ADimention)
    : inherited(InputSlotOf(AInput), ADimention < 0 ? InputSlotOf(AInput)->Dimention() : ADimention, AInput) {}

template <class TOutput, class TInput>
_tProcessChainBaseT<TOutput, TInput>::_tProcessChainBaseT(TInputNode* AInput, std::unique_ptr<TOutput> AOutput)
    : inherited(InputSlotOf(AInput), std::move(AOutput), AInput) {}

// --- _tElementsTransform ---------------------------------------------------------------------

template <class TOutput, class TInput>
_tElementsTransform<TOutput, TInput>::_tElementsTransform(TInputNode* AInput)
    : inherited(AInput, inherited::InputSlotOf(AInput)->Dimention()) {}

// --- _tReadoutT ----------------------------------------------------------------------------

// The base constructor would reach only _tBase's DependencySeize, so the
// dependency is taken here, once the slot exists.
template <class TSlot>
_tReadoutT<TSlot>::_tReadoutT(int32_t ADimention, _tBase* AParent) : inherited(ADimention, nullptr) {
  this->FDependency = AParent;
  DependencySeize(AParent);
}

template <class TSlot>
_tReadoutT<TSlot>::~_tReadoutT() {
  _tBase* parent = this->FDependency;
  this->FDependency = nullptr;  // _tBase's destructor must not release the parent
  DependencyRelease(parent);
}

template <class TSlot>
void _tReadoutT<TSlot>::DependencySeize(_tBase* AInstance) {
  // Takes the count on the parent's dependency, not on the parent itself. The parent must
  // therefore outlive the readout, whose destructor reads this field again to release the same
  // node.
  if (AInstance != nullptr) Seize(AInstance->FDependency);
}

template <class TSlot>
void _tReadoutT<TSlot>::DependencyRelease(_tBase*& AInstance) {
  if (AInstance == nullptr) return;
  _tBase* dependency = AInstance->FDependency;  // the parent keeps its field
  Release(dependency);
}

template <class TSlot>
bool _tReadoutT<TSlot>::OutputUpdateProcess() {
  // Nothing to calculate here: OutdatedCheckProcess has already let the parent update. An active
  // readout thus reports true even when the parent had no new data.
  return true;
}

// --- _tWindow ------------------------------------------------------------------------------

template <class TSlot>
std::unique_ptr<TSlot> _tWindow<TSlot>::ViewCreate(TSlot* AInput, int32_t AIndexFrom, int32_t ADimention) {
  KYX_ASSERT(AInput != nullptr);
  KYX_ASSERT(AIndexFrom >= 0);
  KYX_ASSERT(ADimention >= 1);
  // Added in 64 bits so that large arguments cannot overflow. For an input of 100, index 90 with
  // 10 elements just fits; 11 fail.
  KYX_ASSERT(static_cast<int64_t>(AIndexFrom) + ADimention <= AInput->Dimention());
  return std::unique_ptr<TSlot>(TSlot::CreateWindow(AInput, AIndexFrom, ADimention));
}

// The view is built before the bases, which adopt it.
template <class TSlot>
std::unique_ptr<TSlot> _tWindow<TSlot>::ViewCreateFor(TInputNode* AInput, int32_t AIndexFrom, int32_t ADimention) {
  TSlot* input = inherited::InputSlotOf(AInput);
  KYX_ASSERT(AIndexFrom >= 0);
  // A negative dimension means the rest of the input: 100 elements from index 30 give 70. From
  // index 100 it gives 0, which ViewCreate refuses.
  if (ADimention < 0) ADimention = input->Dimention() - AIndexFrom;
  return ViewCreate(input, AIndexFrom, ADimention);
}

template <class TSlot>
_tWindow<TSlot>::_tWindow(TInputNode* AInput, int32_t AIndexFrom, int32_t ADimention)
    : inherited(AInput, ViewCreateFor(AInput, AIndexFrom, ADimention)), FIndexFrom(AIndexFrom) {}

// The output is a window on the input slot, so nothing is copied; OutputUpdateProcess still marks
// it updated.
template <class TSlot>
void _tWindow<TSlot>::Calculate() {}

// --- _tPeakAbs -------------------------------------------------------------------------------

namespace {
// The null check must come before Dimention is read in the initialiser list. Both arguments use it
// because their evaluation order is not fixed.
TSlotCalcD* PeakAbsInputChecked(TSlotCalcD* AInput) {
  KYX_ASSERT(AInput != nullptr);
  return AInput;
}
}  // namespace

// Takes a bare slot and passes no dependency, so OutdatedCheckProcess updates no other node before
// this one.
_tPeakAbs::_tPeakAbs(TSlotCalcD* AInput, int32_t AWeightingWindow__samples)
    : inherited(PeakAbsInputChecked(AInput), PeakAbsInputChecked(AInput)->Dimention(), nullptr),
      FCalc(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(AWeightingWindow__samples, nullptr, 0)) {
  if (AWeightingWindow__samples > 1) FHistory = Create<TSlotCalcD>(AWeightingWindow__samples);
}

_tPeakAbs::~_tPeakAbs() {
  TSlotCalcD* history = FHistory;
  FHistory = nullptr;
  delete history;
}

void _tPeakAbs::Calculate() {
  const int32_t count = FInput->Dimention();
  if (FHistory != nullptr && FHistory->Dimention() > 1)
    FCalc.Reset(FHistory->Buffer->PDataGet(), FHistory->Dimention());
  // An empty input leaves the output untouched, though the node still counts as updated.
  if (count == 0) return;
  // Bound before ProcessFrame so that the results go straight into the output, which was created
  // with the input's dimension.
  FCalc.MaxAbs.BindFrame(FOutput->Buffer->PDataGet());
  FCalc.ProcessFrame(FInput->Buffer->PDataGet(), count);
}

int64_t _tPeakAbs::DataMemSizeCalculate() {
  return FCalc.MemSize() + TkyxDataSlotBase::MemSizeCalculate(FHistory) + inherited::DataMemSizeCalculate();
}

// --- Instances -------------------------------------------------------------------------------

template class _tOutputBaseT<TSlotCalcD>;
template class _tOutputBaseT<TSlotCalcC>;
// The template bodies are in this file, so a new pair of slot types needs its own line here to
// link. The output type comes first.
template class _tProcessBaseT<TSlotCalcD, TSlotCalcD>;
template class _tProcessBaseT<TSlotCalcC, TSlotCalcD>;
template class _tProcessBaseT<TSlotCalcC, TSlotCalcC>;
template class _tProcessBaseT<TSlotCalcD, TSlotCalcC>;
template class _tProcessChainBaseT<TSlotCalcD, TSlotCalcD>;
template class _tProcessChainBaseT<TSlotCalcD, TSlotCalcC>;
template class _tProcessChainBaseT<TSlotCalcC, TSlotCalcC>;
template class _tElementsTransform<TSlotCalcD, TSlotCalcD>;
template class _tElementsTransform<TSlotCalcD, TSlotCalcC>;
template class _tElementsTransform<TSlotCalcC, TSlotCalcC>;
template class _tReadoutT<TSlotCalcD>;
template class _tWindow<TSlotCalcD>;
template class _tWindow<TSlotCalcC>;

}  // namespace kyx::TkyxSlotsCalc
