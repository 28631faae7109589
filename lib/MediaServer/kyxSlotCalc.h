#pragma once
// Slot-calculation nodes: the derived data slots of the analysis buffers
// (running peaks, spectra, phases, impulse responses, distortion) are the
// outputs of reference-counted nodes. A node owns one output slot, watches
// one input slot through a link and recomputes its output only while someone
// links that output and only when the input's stamp advanced since the node
// last ran. A chain node takes another node's output as its input and holds a
// counted reference on that node, so a chain stays alive as long as its last
// node does.
//
//   auto* magnitude = Create<TkyxSlotsCalc::_tComplexMagnitude>(fft);   // holds fft
//   TkyxSlotsCalc::Seize(magnitude);                                    // the creator's reference
//   TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble> view(magnitude->Output());
//   ...                                     // the raw slot is written and stamped
//   magnitude->OutdatedCheckProcess();      // computes fft first, then the magnitude
//   TkyxSlotsCalc::Release(magnitude);      // frees the chain (nobody else holds fft)
//
// The output slot carries the stamp of the input it was computed from, so a
// chain carries the raw slot's stamp down to every derived slot. A Calculate
// that raises leaves the input link outdated: the next check computes again.
// A node whose constructor fails is freed at once and gives back the
// references it had taken.
//
// Generic bases are templates instantiated (in kyxSlotCalc.cpp) on the double
// slot D and the complex slot C:
//   _tOutputBaseT        D; C
//   _tProcessBaseT       (D, D); (C, D); (C, C); (D, C)
//   _tProcessChainBaseT  (D, D); (D, C); (C, C)
//   _tElementsTransform  (D, D); (D, C); (C, C)
//   _tReadoutT           D
//   _tWindow             D; C
// Virtual operations, in slot order: DependencyRelease, DependencySeize,
// IsActiveGet, OutputUpdateProcess, DataMemSizeCalculate (_tBase);
// OutputSlotCreate (_tOutputBaseT); ReadoutsActiveCheck, Calculate
// (_tProcessBaseT).
//
// User-interface thread only: no locks, plain counts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathUtils_RunningWindow.h"

namespace kyx::TkyxSlotsCalc {

class _tBase;

// Adds one counted reference to AInstance; nothing for nullptr.
void Seize(_tBase* AInstance);

// Drops the reference held in AInstance: nothing when it is empty; otherwise
// the object must be a node (assertion), the variable is emptied and the node
// is freed when its count reaches 0. Releasing a node that holds no reference
// fails the consistency check.
template <class T>
void Release(T*& AInstance);

// The node base: a dependency (the node this one is computed from, on which
// it holds one counted reference) and the count of holders. Create nodes with
// Create<T>() and take the creator's reference with Seize at once; only
// Release frees a node (destroying one whose count is not 0 fails the
// consistency check). A constructor that fails leaves the bases to free the
// output slot and the input link and to release the dependency; a derived
// constructor that has already seized inner nodes or readouts releases them
// itself before it lets the failure go (no destructor of a class whose
// constructor did not finish runs).
class _tBase : public TkyxPersistent {
public:
  using inherited = TkyxPersistent;

  // Takes a counted reference on ADependency (nullptr: none).
  explicit _tBase(_tBase* ADependency);
  // Releases the dependency.
  ~_tBase() override;
  // The count must be 0 (assertion).
  void BeforeDestruction() override;

  // The allocation size is kept for MemSizeCalculate (the node base starts
  // the allocation); the two deletes are TObject's (a constructor's failure,
  // which also forgets a size not yet taken; `delete`), declared to pair with it.
  static void* operator new(std::size_t ASize);
  static void operator delete(void* AMemory) noexcept;
  void operator delete(_tBase* AObject, std::destroying_delete_t ATag) { TObject::operator delete(AObject, ATag); }

  static void Seize(_tBase* AInstance) { TkyxSlotsCalc::Seize(AInstance); }
  template <class T>
  static void Release(T*& AInstance) {
    TkyxSlotsCalc::Release(AInstance);
  }
  // Release of an object held through an untyped pointer.
  static void ReleaseObject(TObject* AInstance);

  _tBase* Dependency() const { return FDependency; }
  intptr_t RefCount() const { return FRefCount; }

  // The virtual operations are declared in their slot order.
protected:
  // Release of the reference held in AInstance (nothing when empty) and
  // Seize of AInstance (nothing for nullptr). Constructors and destructors
  // reach only the versions of their own class: a class that overrides these
  // seizes and releases in its own constructor and destructor.
  virtual void DependencyRelease(_tBase*& AInstance);
  virtual void DependencySeize(_tBase* AInstance);

public:
  // Whether the node's outputs are watched; a process node re-targets its
  // input link to match (an inactive node does not observe its input).
  virtual bool IsActiveGet() = 0;
  bool IsActive() { return IsActiveGet(); }

  // Brings the node up to date when it is active: the dependency first
  // (recursively), then the node's own update step. Whether the node's own
  // step computed.
  bool OutdatedCheckProcess();
  // As above; false for nullptr.
  static bool OutdatedCheckProcess(_tBase* AInstance);
  // The node's instance size plus the memory of the data it owns.
  int64_t MemSizeCalculate();
  // As above; 0 for nullptr.
  static int64_t MemSizeCalculate(_tBase* AInstance);

protected:
  // The node's own update step: whether it computed.
  virtual bool OutputUpdateProcess() = 0;
  // The memory of the data the node owns; 0 here.
  virtual int64_t DataMemSizeCalculate();

  _tBase* FDependency;
  intptr_t FRefCount = 0;

private:
  friend void TkyxSlotsCalc::Seize(_tBase*);
  template <class>
  friend class _tReadoutT;

  int64_t FInstanceSize;
};

template <class T>
void Release(T*& AInstance) {
  static_assert(std::is_base_of_v<TObject, T>);
  TObject* instance = AInstance;
  AInstance = nullptr;
  _tBase::ReleaseObject(instance);
}

// A node with an output slot of type TSlot, created at construction with its
// final dimension and never replaced. Active while the output is linked.
template <class TSlot>
class _tOutputBaseT : public _tBase {
public:
  using inherited = _tBase;
  using TOutputSlot = TSlot;

  _tOutputBaseT(int32_t ADimention, _tBase* ADependency);
  // Frees the output slot (its watching links lose their target).
  ~_tOutputBaseT() override;

  TSlot* Output() const { return FOutput; }
  bool IsActiveGet() override;

protected:
  // For a node whose output is not a new slot (a window's view): the slot is
  // built before the node (a constructor cannot reach an override) and
  // adopted here.
  _tOutputBaseT(std::unique_ptr<TSlot> AOutput, _tBase* ADependency);

  int64_t DataMemSizeCalculate() override;
  // A new zero-filled slot of ADimention elements.
  virtual TSlot* OutputSlotCreate(int32_t ADimention);

  TSlot* FOutput = nullptr;
};

// A node computed from an input slot of type TInput (not owned). Its input
// link targets the input slot while the node is active and nothing
// otherwise, so a node that becomes watched computes at the next check even
// when the input did not change. When the input slot is freed the node keeps
// its last output and never computes again.
template <class TOutput, class TInput>
class _tProcessBaseT : public _tOutputBaseT<TOutput> {
public:
  using inherited = _tOutputBaseT<TOutput>;
  using TInputSlot = TInput;
  using TInputLink = TkyxDataSlotLinkT<TInput>;

  // AInput must be given (assertion).
  _tProcessBaseT(TInput* AInput, int32_t ADimention, _tBase* ADependency);
  ~_tProcessBaseT() override;

  // nullptr once the input slot was freed.
  TInput* Input() const { return FInput; }
  TInputLink* InputLink() const { return FInputLink; }
  // Output linked, or ReadoutsActiveCheck; re-targets the input link.
  bool IsActiveGet() override;

protected:
  _tProcessBaseT(TInput* AInput, std::unique_ptr<TOutput> AOutput, _tBase* ADependency);

  // When the input advanced: Calculate, then the link takes the input's
  // stamp and the output is stamped with it. Whether Calculate ran.
  bool OutputUpdateProcess() override;
  // Whether outputs other than the output slot are watched; false here.
  virtual bool ReadoutsActiveCheck();
  // Writes the output vector from the input vector; allocates nothing.
  virtual void Calculate() = 0;

  TInput* FInput = nullptr;
  TInputLink* FInputLink = nullptr;

private:
  void InputInit(TInput* AInput);
  void InputFreed(TObject* Sender);
};

// A process node whose input is another node's output; that node is its
// dependency. A negative ADimention means the input node's output length.
template <class TOutput, class TInput>
class _tProcessChainBaseT : public _tProcessBaseT<TOutput, TInput> {
public:
  using inherited = _tProcessBaseT<TOutput, TInput>;
  using TInputNode = _tOutputBaseT<TInput>;

  // AInput must be given (assertion).
  _tProcessChainBaseT(TInputNode* AInput, int32_t ADimention);

protected:
  _tProcessChainBaseT(TInputNode* AInput, std::unique_ptr<TOutput> AOutput);

  // AInput's output slot; AInput must be given (assertion).
  static TInput* InputSlotOf(TInputNode* AInput);
};

// A chain node whose output has exactly the input node's output length.
template <class TOutput, class TInput>
class _tElementsTransform : public _tProcessChainBaseT<TOutput, TInput> {
public:
  using inherited = _tProcessChainBaseT<TOutput, TInput>;
  using TInputNode = typename inherited::TInputNode;

  explicit _tElementsTransform(TInputNode* AInput);
};

// A secondary output of a parent node, written and stamped by the parent's
// Calculate. It holds its counted reference on the parent's dependency, not
// on the parent, so parent and readout never hold each other: the parent
// creates and seizes its readouts and releases them in its destructor.
template <class TSlot>
class _tReadoutT : public _tOutputBaseT<TSlot> {
public:
  using inherited = _tOutputBaseT<TSlot>;

  _tReadoutT(int32_t ADimention, _tBase* AParent);
  ~_tReadoutT() override;

protected:
  // Seize and release the dependency of the given parent.
  void DependencySeize(_tBase* AInstance) override;
  void DependencyRelease(_tBase*& AInstance) override;
  // True: the parent (brought up to date first) wrote the slot.
  bool OutputUpdateProcess() override;
};

// A view of ADimention elements of the input node's output from AIndexFrom,
// sharing its storage (no copy). The output is stamped whenever the input
// advances. AInput must be given, AIndexFrom >= 0, the resulting length >= 1
// and the view must fit the input (assertions); a negative ADimention means
// everything from AIndexFrom to the end.
template <class TSlot>
class _tWindow : public _tProcessChainBaseT<TSlot, TSlot> {
public:
  using inherited = _tProcessChainBaseT<TSlot, TSlot>;
  using TInputNode = typename inherited::TInputNode;

  _tWindow(TInputNode* AInput, int32_t AIndexFrom, int32_t ADimention);

  int32_t IndexFrom() const { return FIndexFrom; }

protected:
  // Nothing: the view always shows the input's current values.
  void Calculate() override;

private:
  // The view of ADimention elements of AInput from AIndexFrom (checks as
  // above).
  static std::unique_ptr<TSlot> ViewCreate(TSlot* AInput, int32_t AIndexFrom, int32_t ADimention);
  static std::unique_ptr<TSlot> ViewCreateFor(TInputNode* AInput, int32_t AIndexFrom, int32_t ADimention);

  int32_t FIndexFrom;
};

using _tOutputBase_D = _tOutputBaseT<TkyxDataSlotVectorOfDouble>;
using _tOutputBase_C = _tOutputBaseT<TkyxDataSlotVectorOfComplex>;

// The running peak of the absolute value of a double input: output element i
// is the largest |x| within the weighting window ending at input sample i.
// With a window above one sample the window reaches back into the history
// slot (written from outside before the input is updated; a change of the
// history alone does not trigger a computation); otherwise (one sample, or
// -1 for a window without end) the peak continues from the previous input.
class _tPeakAbs : public _tProcessBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tProcessBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;

  // AInput must be given; AWeightingWindow__samples >= 1 or -1 (assertions).
  _tPeakAbs(TkyxDataSlotVectorOfDouble* AInput, int32_t AWeightingWindow__samples);
  ~_tPeakAbs() override;

  // nullptr for a window of one sample or without end.
  TkyxDataSlotVectorOfDouble* History() const { return FHistory; }

protected:
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  TkyxMaxAbs_RunningWindow_Calculator_R8 FCalc;
  TkyxDataSlotVectorOfDouble* FHistory = nullptr;
};

extern template class _tOutputBaseT<TkyxDataSlotVectorOfDouble>;
extern template class _tOutputBaseT<TkyxDataSlotVectorOfComplex>;
extern template class _tProcessBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
extern template class _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfDouble>;
extern template class _tProcessBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;
extern template class _tProcessBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;
extern template class _tProcessChainBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
extern template class _tProcessChainBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;
extern template class _tProcessChainBaseT<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;
extern template class _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
extern template class _tElementsTransform<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfComplex>;
extern template class _tElementsTransform<TkyxDataSlotVectorOfComplex, TkyxDataSlotVectorOfComplex>;
extern template class _tReadoutT<TkyxDataSlotVectorOfDouble>;
extern template class _tWindow<TkyxDataSlotVectorOfDouble>;
extern template class _tWindow<TkyxDataSlotVectorOfComplex>;

}  // namespace kyx::TkyxSlotsCalc
