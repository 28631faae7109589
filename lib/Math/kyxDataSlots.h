#pragma once
// Data slots: named places that hold one numeric vector together with an
// update stamp, the signed 64-bit generation number that the producer chose
// (stream position in samples, clock ticks, or the stamp of the slot a derived
// slot was computed from). Slots send no notifications: each consumer holds a
// link that remembers the stamp it last processed and asks it before it draws
// or computes.
//
//   TkyxDataSlotVectorOfDouble* slot = Create<TkyxDataSlotVectorOfDouble>(1024);
//   auto* link = new TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>(slot);
//   slot->Buffer->PDataGet()[0] = 1.0;   // producer writes in place ...
//   slot->Updated(streamPosition);        // ... then records the generation
//   link->OutdatedCheckProcess([&] { Redraw(slot->Vector); });   // once per generation
//
// Stamps must grow: a link takes a generation as new only when its stamp is
// greater than the one it processed last. A slot of dimension 0 holds the
// shared empty vector and has no Buffer.
//
// Bindings show one number of a slot in a published property of another
// component (a level indicator's Value, a caption with three decimals):
//
//   binding->Target()->ComponentSet(indicator);
//   binding->Target()->PropSet(btpIndicatorValue);   // PropName "Value"
//   binding->Bind(levelSlot);
//   bindings.UpdatedCheckNotify();   // writes each binding once per generation
//
// The module lives with the numeric vectors (it needs them); everything here
// belongs to the user-interface thread and takes no lock.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TkyxDataSlotLink;

// The links that watch a slot, in registration order; they are not owned.
class TkyxDataSlotLinks {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TkyxDataSlotLink* Items(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  void Add(TkyxDataSlotLink* ALink) { FItems.push_back(ALink); }
  // Removes the first entry of ALink; its index, or -1 when absent.
  int32_t Remove(TkyxDataSlotLink* ALink);

private:
  std::vector<TkyxDataSlotLink*> FItems;
};

// The untyped slot: dimension, stamp, generation count and the watching links.
// Created with Create<T>(dimension), which allocates the vector (the virtual
// constructor's work, done in AfterConstruction so that the typed override runs).
class TkyxDataSlotBase : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxDataSlotBase, TkyxPersistent)
public:
  explicit TkyxDataSlotBase(int32_t ADimention = 0);
  // Detaches every registered link (they stay alive and report IsValid false).
  ~TkyxDataSlotBase() override;
  void AfterConstruction() override;

  int32_t Dimention() const { return FDimention; }
  // The stamp of the held generation; -1 without data.
  int64_t TSUpdated() const { return FTSUpdated; }
  // Generations recorded since construction or the last Invalidate.
  int64_t UpdateCount() const { return FUpdateCount; }
  int32_t LinkCount() const { return FLinks != nullptr ? FLinks->Count() : 0; }
  const TkyxDataSlotLinks* Links() const { return FLinks; }

  // Back to "without data": stamp -1, count 0; no link is outdated afterwards.
  void Invalidate();
  // Records the generation ATS. A stamp equal to the current one changes
  // nothing; any other counts one generation (EIntOverflow when the count
  // overflows) and runs UpdatedNotify while TSUpdated still holds the
  // previous stamp.
  void Updated(int64_t ATS);
  // The slot object's own size plus its vector's memory.
  int64_t MemSizeCalculate() const;
  // As above; 0 for nullptr.
  static int64_t MemSizeCalculate(const TkyxDataSlotBase* ASlot);
  // True when any of the slots (nullptr entries skipped) is watched by a link.
  static bool ActiveCheck(std::span<const TkyxDataSlotBase* const> ASlots);
  static bool ActiveCheck(std::initializer_list<const TkyxDataSlotBase*> ASlots) {
    return ActiveCheck(std::span<const TkyxDataSlotBase* const>(ASlots.begin(), ASlots.size()));
  }

protected:
  virtual void VectorAllocate() = 0;
  virtual void UpdatedNotify() {}
  virtual int64_t VectorMemSizeCalculate() const { return 0; }

private:
  friend class TkyxDataSlotLink;
  void LinkAdd(TkyxDataSlotLink* ALink);
  void LinkRemove(TkyxDataSlotLink* ALink);

  int32_t FDimention;
  TkyxDataSlotLinks* FLinks = nullptr;
  int64_t FTSUpdated = -1;
  int64_t FUpdateCount = 0;
};

// A consumer's view of one slot: remembers the last processed stamp. Owned by
// the consumer; a destroyed slot leaves its links detached.
class TkyxDataSlotLink : public TObject {
  KYX_DECLARE_CLASS(TkyxDataSlotLink, TObject)
public:
  // The stamp meaning "nothing processed yet".
  static constexpr int64_t TSNotifiedNone = -1073741824;

  explicit TkyxDataSlotLink(TkyxDataSlotBase* ATarget = nullptr);
  ~TkyxDataSlotLink() override;

  TkyxDataSlotBase* Target() const { return FTarget; }
  // Moves the registration to AValue; a new target starts unprocessed.
  void TargetSet(TkyxDataSlotBase* AValue);
  int64_t TSNotified() const { return FTSNotified; }

  bool IsValid() const { return FTarget != nullptr; }
  // The slot holds a generation (count above 0) stamped later than the
  // processed one (signed comparison).
  bool IsOutdated() const;

  // Makes the slot's next data count as new again (when valid and not outdated).
  void Invalidate();
  // Takes over the slot's stamp when outdated; whether it was.
  bool UpToDateForce();
  // When valid and outdated: runs AProc, then takes over the slot's stamp at
  // that moment and returns true. AProc must be assigned (assertion). An
  // exception of AProc leaves the link outdated.
  bool OutdatedCheckProcess(const std::function<void()>& AProc);
  bool OutdatedCheckProcess(const TMethod<void()>& AProc);

private:
  friend class TkyxDataSlotBase;
  TkyxDataSlotBase* FTarget = nullptr;
  int64_t FTSNotified = TSNotifiedNone;
};

// --- Typed slots --------------------------------------------------------------------

template <class TVector>
struct TkyxDataSlotVectorTraits;  // only the three vector interfaces below

template <>
struct TkyxDataSlotVectorTraits<IkyxVectorOfDouble> {
  static constexpr const char* SlotClassName = "TkyxDataSlotT<IkyxVectorOfDouble,IkyxVectorOfDouble_Buffer>";
  using TElement = double;
  static IRef<IkyxVectorOfDouble> Zero(int32_t ACount) { return TkyxVectorOfDouble::CoCreateConst(0.0, ACount); }
  static IRef<IkyxVectorOfDouble> Empty() { return TkyxVectorOfDouble::Empty(); }
  static IRef<IkyxVectorOfDouble> Window(const IRef<IkyxVectorOfDouble>& AVector, int32_t AFrom, int32_t ACount) {
    return TkyxVectorOfDouble::CoCreateWindow(AVector, AFrom, ACount);
  }
};

template <>
struct TkyxDataSlotVectorTraits<IkyxVectorOfComplex> {
  static constexpr const char* SlotClassName = "TkyxDataSlotT<IkyxVectorOfComplex,IkyxVectorOfComplex_Buffer>";
  using TElement = TkyxComplexRecord;
  static IRef<IkyxVectorOfComplex> Zero(int32_t ACount) {
    return TkyxVectorOfComplex::CoCreateConst(0.0, 0.0, ACount);
  }
  static IRef<IkyxVectorOfComplex> Empty() { return TkyxVectorOfComplex::Empty(); }
  static IRef<IkyxVectorOfComplex> Window(const IRef<IkyxVectorOfComplex>& AVector, int32_t AFrom, int32_t ACount) {
    return TkyxVectorOfComplex::CoCreateWindow(AVector, AFrom, ACount);
  }
};

template <>
struct TkyxDataSlotVectorTraits<IkyxVectorOfCardinal> {
  static constexpr const char* SlotClassName = "TkyxDataSlotT<IkyxVectorOfCardinal,IkyxVectorOfCardinal_Buffer>";
  using TElement = uint32_t;
  static IRef<IkyxVectorOfCardinal> Zero(int32_t ACount) { return TkyxVectorOfCardinal::CoCreateConst(0u, ACount); }
  static IRef<IkyxVectorOfCardinal> Empty() { return TkyxVectorOfCardinal::Empty(); }
  static IRef<IkyxVectorOfCardinal> Window(const IRef<IkyxVectorOfCardinal>& AVector, int32_t AFrom,
                                          int32_t ACount) {
    return TkyxVectorOfCardinal::CoCreateWindow(AVector, AFrom, ACount);
  }
};

// A slot over one vector kind. Vector is never empty after construction;
// Buffer is the writable view of the same vector (nullptr for dimension 0).
// Producers overwrite the elements through Buffer and then call Updated; the
// vector object stays the same for the slot's whole life.
template <class TVector, class TBuffer>
class TkyxDataSlotT : public TkyxDataSlotBase {
public:
  using inherited = TkyxDataSlotBase;
  using TTraits = TkyxDataSlotVectorTraits<TVector>;
  using TElement = typename TTraits::TElement;

  // Create<T>(n): a new zero-filled vector of n elements (the shared empty
  // vector for 0).
  explicit TkyxDataSlotT(int32_t ADimention = 0) : TkyxDataSlotBase(ADimention) {}

  static TClass StaticClass() {
    static const TClass info = detail::BuildClassInfo<TkyxDataSlotT>(
        TTraits::SlotClassName, TkyxDataSlotBase::StaticClass(), &Describe);
    return info;
  }
  TClass ClassType() const override { return StaticClass(); }

  // A slot that holds AVector itself (not a copy); AVector must be given and
  // offer the writable view (else EIntfCastError when dimension > 0).
  static TkyxDataSlotT* CreateExisting(const IRef<TVector>& AVector) {
    KYX_ASSERT(AVector);
    return Create<TkyxDataSlotT>(TExisting{AVector});
  }
  // A slot over a window of ADimention elements from APositionFrom of ASlot's
  // vector: shares ASlot's elements, has its own stamp.
  static TkyxDataSlotT* CreateWindow(const TkyxDataSlotT* ASlot, int32_t APositionFrom, int32_t ADimention) {
    KYX_ASSERT(ASlot != nullptr);
    return CreateExisting(TTraits::Window(ASlot->Vector, APositionFrom, ADimention));
  }
  // The caller owns the new window slot.
  TkyxDataSlotT* WindowCreate(int32_t APositionFrom, int32_t ADimention) const {
    return CreateWindow(this, APositionFrom, ADimention);
  }
  // The last ADimention elements.
  TkyxDataSlotT* WindowCreateTail(int32_t ADimention) const {
    return WindowCreate(CheckedSub(Dimention(), ADimention), ADimention);
  }
  // Copies the elements into ADst (same dimension, assertion) so that element
  // i lands at (i + ACircularShift) mod Dimention, and gives ADst the stamp
  // TSUpdated + ACircularShift (EIntOverflow on overflow). Dimension 0 copies
  // nothing and leaves ADst's stamp. Complex slots support no shift
  // (EkyxNotImplemented); cardinal slots cannot be copied (assertion).
  void CopyTo(TkyxDataSlotT* ADst, int32_t ACircularShift) const;

  IRef<TVector> Vector;
  IRef<TBuffer> Buffer;

protected:
  void VectorAllocate() override;
  void UpdatedNotify() override;
  int64_t VectorMemSizeCalculate() const override { return Vector ? Vector->MemSizeGet() : 0; }

private:
  static void Describe(TClassBuilder<TkyxDataSlotT>&) {}

  struct TExisting {
    IRef<TVector> Vector;
  };
  explicit TkyxDataSlotT(TExisting AExisting)
      : TkyxDataSlotBase(AExisting.Vector->DimentionGet()) {
    Vector = std::move(AExisting.Vector);
  }
  template <class T, class... Args>
  friend T* Create(Args&&...);
};

using TkyxDataSlotVectorOfDouble = TkyxDataSlotT<IkyxVectorOfDouble, IkyxVectorOfDouble_Buffer>;
using TkyxDataSlotVectorOfComplex = TkyxDataSlotT<IkyxVectorOfComplex, IkyxVectorOfComplex_Buffer>;
using TkyxDataSlotVectorOfCardinal = TkyxDataSlotT<IkyxVectorOfCardinal, IkyxVectorOfCardinal_Buffer>;

extern template class TkyxDataSlotT<IkyxVectorOfDouble, IkyxVectorOfDouble_Buffer>;
extern template class TkyxDataSlotT<IkyxVectorOfComplex, IkyxVectorOfComplex_Buffer>;
extern template class TkyxDataSlotT<IkyxVectorOfCardinal, IkyxVectorOfCardinal_Buffer>;

// A link whose target is a TSlot.
template <class TSlot>
class TkyxDataSlotLinkT : public TkyxDataSlotLink {
public:
  using inherited = TkyxDataSlotLink;
  using TProc = TMethod<void(TSlot* ASlot)>;

  explicit TkyxDataSlotLinkT(TSlot* ATarget = nullptr) : TkyxDataSlotLink(ATarget) {}

  TSlot* Target() const {
    TkyxDataSlotBase* target = TkyxDataSlotLink::Target();
    TSlot* result = dynamic_cast<TSlot*>(target);
    KYX_ASSERT(target == nullptr || result != nullptr);
    return result;
  }
  void TargetSet(TSlot* AValue) {
    TkyxDataSlotBase* current = TkyxDataSlotLink::Target();
    KYX_ASSERT(current == nullptr || dynamic_cast<TSlot*>(current) != nullptr);
    if (current != AValue) TkyxDataSlotLink::TargetSet(AValue);
  }

  // When valid and outdated: AProc(target), then the stamp is taken over; true.
  bool OutdatedCheckProcessT(const TProc& AProc) {
    KYX_ASSERT(AProc.Assigned());
    if (!IsValid() || !IsOutdated()) return false;
    TSlot* slot = Target();
    AProc(slot);
    UpToDateForce();
    return true;
  }
};

// Routines over arrays of typed links (nullptr entries allowed).
struct TkyxDataSlotDefs {
  // Processes every outdated link: AProc(index, link) (nothing when AProc is
  // empty, the link is still marked processed); the number processed.
  template <class TLink>
  static int32_t LinksOutdatedCheckProcessAllT(std::span<TLink* const> ALinks,
                                               const std::function<void(int32_t, TLink*)>& AProc) {
    int32_t result = 0;
    for (size_t i = 0; i < ALinks.size(); ++i) {
      TLink* link = ALinks[i];
      if (link == nullptr) continue;
      const int32_t index = static_cast<int32_t>(i);
      if (link->OutdatedCheckProcess(std::function<void()>([&] {
            if (AProc) AProc(index, link);
          })))
        ++result;
    }
    return result;
  }
  // The link in ALink, first creating one without target into it.
  template <class TLink>
  static TLink* LinkGetForceT(TLink*& ALink) {
    if (ALink == nullptr) ALink = new TLink(nullptr);
    return ALink;
  }
  // Detaches every valid link; how many there were.
  template <class TLink>
  static int32_t LinksTargetClearT(std::span<TLink* const> ALinks) {
    int32_t result = 0;
    for (TLink* link : ALinks)
      if (link != nullptr && link->IsValid()) {
        link->TargetSet(nullptr);
        ++result;
      }
    return result;
  }
  // Frees every link and clears its entry.
  template <class TLink>
  static void LinksFreeT(std::span<TLink*> ALinks) {
    for (TLink*& link : ALinks) {
      delete link;
      link = nullptr;
    }
  }
};

// Makes ASlot a double slot of ADimention elements: a slot of another
// dimension is freed and replaced, one of the right dimension is invalidated.
// True when a new slot was created.
bool DataSlotVectorOfDoubleForce(TkyxDataSlotVectorOfDouble*& ASlot, int32_t ADimention);

// --- Bindings ------------------------------------------------------------------------

class TkyxDataSlotBindingTargetProp;

// Sender (the description) and the target component that was written.
using TNotifyTargetEvent = TMethod<void(TObject* Sender, TComponent* ATarget)>;

// How a binding writes its number: the property's name, the number format for
// text properties and the relative element position (0 first, 1 last) that
// subclasses read. Shared by many bindings.
class TkyxDataSlotBindingTargetProp : public TComponent {
  KYX_DECLARE_CLASS(TkyxDataSlotBindingTargetProp, TComponent)
public:
  explicit TkyxDataSlotBindingTargetProp(TComponent* AOwner) : TComponent(AOwner) {}

  const std::string& Format() const { return FFormat; }
  void FormatSet(const std::string& AValue) { FFormat = AValue; }
  const std::string& PropName() const { return FPropName; }
  void PropNameSet(const std::string& AValue) { FPropName = AValue; }
  double SourcePosition() const { return FSourcePosition; }
  // Stored clamped to 0..1.
  void SourcePositionSet(double AValue);
  const TNotifyTargetEvent& OnTargetUpdated() const { return FOnTargetUpdated; }
  void OnTargetUpdatedSet(const TNotifyTargetEvent& AValue) { FOnTargetUpdated = AValue; }

  // TargetUpdateProp with PropName.
  bool TargetUpdate(TComponent* ATarget, double AValue);
  // Writes AValue into the published property APropName of ATarget: ordinals
  // rounded half to even, texts formatted with Format (FloatToStr when
  // empty), other kinds as a float. False (nothing written) for an empty
  // name; EPropertyError "Property %s does not exist" for an unknown one.
  // OnTargetUpdated runs after a write that changed the value (floats: by
  // 1e-21 or more).
  bool TargetUpdateProp(TComponent* ATarget, double AValue, const std::string& APropName);

  // Copies PropName and Format into another description (else EInvalidCast).
  void AssignTo(TPersistent* ADest) override;

private:
  std::string FFormat;
  TNotifyTargetEvent FOnTargetUpdated;
  std::string FPropName;
  double FSourcePosition = 0.0;
};

// The component and the description a binding writes to, both held through
// component links, so a freed component or description simply drops out.
class TkyxDataSlotBindingTarget : public TPersistent {
  KYX_DECLARE_CLASS(TkyxDataSlotBindingTarget, TPersistent)
public:
  using TComponentLink = TkyxComponent_LinkT<TComponent>;
  using TPropLink = TkyxComponent_LinkT<TkyxDataSlotBindingTargetProp>;

  TkyxDataSlotBindingTarget() = default;
  ~TkyxDataSlotBindingTarget() override;
  void AfterConstruction() override;

  TComponentLink* ComponentRef() const { return FComponentRef; }
  TPropLink* PropRef() const { return FPropRef; }
  TComponent* ComponentGet() const { return FComponentRef != nullptr ? FComponentRef->InstanceGet() : nullptr; }
  void ComponentSet(TComponent* AValue) { FComponentRef->InstanceSet(AValue); }
  TkyxDataSlotBindingTargetProp* PropGet() const { return FPropRef != nullptr ? FPropRef->InstanceGet() : nullptr; }
  void PropSet(TkyxDataSlotBindingTargetProp* AValue) { FPropRef->InstanceSet(AValue); }

  // When both Component and Prop are set: Prop->TargetUpdate(Component,
  // AValue); whether both were set.
  bool CheckUpdateValue(double AValue);
  // As CheckUpdateValue with AValueGet(ASlot, Prop) as the value; ASlot and
  // AValueGet must be given (assertion).
  template <class TSlot>
  bool CheckUpdateValueT(TSlot* ASlot, const TMethod<double(TSlot*, TkyxDataSlotBindingTargetProp*)>& AValueGet) {
    KYX_ASSERT(ASlot != nullptr);
    KYX_ASSERT(AValueGet.Assigned());
    TComponent* component = ComponentGet();
    TkyxDataSlotBindingTargetProp* prop = PropGet();
    if (component == nullptr || prop == nullptr) return false;
    prop->TargetUpdate(component, AValueGet(ASlot, prop));
    return true;
  }

  // Copies Component and Prop into another target.
  void AssignTo(TPersistent* ADest) override;

private:
  TComponentLink* FComponentRef = nullptr;
  TPropLink* FPropRef = nullptr;
};

// A component that writes one number of a slot into a target property when
// its owner asks (UpdatedCheckNotify), at most once per slot generation.
class TkyxDataSlotBindingBase : public TComponent {
  KYX_DECLARE_CLASS(TkyxDataSlotBindingBase, TComponent)
public:
  explicit TkyxDataSlotBindingBase(TComponent* AOwner) : TComponent(AOwner) {}
  ~TkyxDataSlotBindingBase() override;
  void AfterConstruction() override;

  bool Active() const { return ActiveGet(); }
  bool Suspended() const { return FSuspended; }
  // Every change calls ActiveChanged, even when Active stays the same.
  void SuspendedSet(bool AValue);
  // Created on first access; EkyxDestroyInProgress while being destroyed.
  TkyxDataSlotBindingTarget* TargetGet();
  // Copies AValue's Component and Prop.
  void TargetSet(TkyxDataSlotBindingTarget* AValue);

  // Re-evaluates Active (ActiveChanged on a change).
  void ActiveUpdate();
  // True exactly when the binding is active and processed new data.
  bool UpdatedCheckNotify();

protected:
  virtual void ActiveChanged() {}
  virtual bool ActiveGet() const { return !FSuspended; }
  virtual bool UpdatedCheck() = 0;

private:
  bool FActive = false;
  bool FSuspended = false;
  TkyxDataSlotBindingTarget* FTarget = nullptr;
};

// A binding over a TSlot; subclasses choose the number (DataSlotPropValueGet).
template <class TSlot>
class TkyxDataSlotBindingBaseT : public TkyxDataSlotBindingBase {
public:
  using inherited = TkyxDataSlotBindingBase;
  using TDataLink = TkyxDataSlotLinkT<TSlot>;
  using _tDataUpdated = TMethod<void(TkyxDataSlotBindingBaseT* ABinding, TSlot* ASlot)>;

  explicit TkyxDataSlotBindingBaseT(TComponent* AOwner) : TkyxDataSlotBindingBase(AOwner) {}
  ~TkyxDataSlotBindingBaseT() override { delete FDataLink; }

  // Created on first access; EkyxDestroyInProgress while being destroyed.
  TDataLink* DataLinkGet() {
    if (FDataLink == nullptr) {
      EkyxDestroyInProgress::CheckRaise(this);
      FDataLink = new TDataLink(nullptr);
    }
    return FDataLink;
  }
  const _tDataUpdated& OnDataUpdated() const { return FOnDataUpdated; }
  void OnDataUpdatedSet(const _tDataUpdated& AValue) { FOnDataUpdated = AValue; }

  // Watches ASlot (nullptr: nothing) and re-evaluates Active.
  void Bind(TSlot* ASlot) {
    DataLinkGet()->TargetSet(ASlot);
    ActiveUpdate();
  }

protected:
  bool ActiveGet() const override { return FDataLink != nullptr && FDataLink->IsValid() && inherited::ActiveGet(); }
  bool UpdatedCheck() override {
    using TProc = typename TDataLink::TProc;
    return DataLinkGet()->OutdatedCheckProcessT(TProc::Of(this, &TkyxDataSlotBindingBaseT::DataUpdated));
  }
  // The number to show; 0 here.
  virtual double DataSlotPropValueGet(TSlot* ASlot, TkyxDataSlotBindingTargetProp* AProp) { return 0.0; }
  // Writes the target and reports the update.
  virtual void DataUpdated(TSlot* ASlot) {
    TargetGet()->CheckUpdateValueT<TSlot>(
        ASlot, TMethod<double(TSlot*, TkyxDataSlotBindingTargetProp*)>::Of(
                   this, &TkyxDataSlotBindingBaseT::DataSlotPropValueGet));
    if (FOnDataUpdated) FOnDataUpdated(this, ASlot);
  }

private:
  TDataLink* FDataLink = nullptr;
  _tDataUpdated FOnDataUpdated;
};

// The bindings that a data source keeps; they leave it when freed.
template <class TBinding>
class TkyxDataSourceDataSlotBindingsT : public TkyxComponentList<TBinding> {
public:
  // UpdatedCheckNotify of every binding in list order; how many wrote.
  int32_t UpdatedCheckNotify() {
    int32_t result = 0;
    for (int32_t i = 0; i < this->Count(); ++i)
      if (this->Items(i)->UpdatedCheckNotify()) ++result;
    return result;
  }
};

// A binding that also names the component producing its slots (TOwner) and
// enters that source's list of bindings.
template <class TOwner, class TSlot>
class TkyxDataSlotBindingT : public TkyxDataSlotBindingBaseT<TSlot> {
public:
  using inherited = TkyxDataSlotBindingBaseT<TSlot>;
  using TDataSourceLink = TkyxComponent_LinkT<TOwner>;
  using TBindings = TkyxDataSourceDataSlotBindingsT<TkyxDataSlotBindingT>;

  explicit TkyxDataSlotBindingT(TComponent* AOwner) : inherited(AOwner) {}

  TDataSourceLink* DataSourceRefGet() {
    using THandler = typename TDataSourceLink::TOnInstanceChanged;
    return TDataSourceLink::Force(FDataSourceRef, this,
                                  THandler::Of(this, &TkyxDataSlotBindingT::DataSourceInstanceChanged));
  }
  TOwner* DataSourceGet() const { return FDataSourceRef != nullptr ? FDataSourceRef->InstanceGet() : nullptr; }
  void DataSourceSet(TOwner* AValue) { DataSourceRefGet()->InstanceSet(AValue); }

protected:
  // The list of bindings that ADataSource keeps, or nullptr.
  virtual TBindings* DataSourceBindingsGet(TOwner* ADataSource) = 0;

  void Notification(TComponent* AComponent, TOperation AOperation) override {
    inherited::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent != nullptr && AComponent == FDataSourceRef) FDataSourceRef = nullptr;
  }

private:
  void DataSourceInstanceChanged(TkyxComponent_LinkT<TOwner>* ALink, TOwner* APrevious) {
    if (ALink != FDataSourceRef) return;
    if (APrevious != nullptr)
      if (TBindings* bindings = DataSourceBindingsGet(APrevious)) bindings->Remove(this);
    if (TOwner* source = ALink->InstanceGet())
      if (TBindings* bindings = DataSourceBindingsGet(source)) bindings->Add(this);
  }

  TDataSourceLink* FDataSourceRef = nullptr;
};

}  // namespace kyx
