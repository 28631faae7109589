/*
 * Holds numeric vectors in slots that carry an update stamp, and lets links find out whether a
 * slot has changed since they last looked. A producer writes into the slot's vector and calls
 * Updated with a stamp; a link compares that stamp with the one it noted and runs its consumer
 * when the slot's is newer. Slots and links point at each other without owning each other, so each
 * side detaches itself when it ends. The binding classes at the end write a number into a named
 * property of a component, converted to the property's type, and track whether a binding is
 * active.
 */
#include "lib/Math/kyxDataSlots.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// --- TkyxDataSlotLinks ------------------------------------------------------------

int32_t TkyxDataSlotLinks::Remove(TkyxDataSlotLink* ALink) {
  // Returns the position the link had, or -1 when it is not listed; the others keep their order.
  // Removing B from A, B, C returns 1 and leaves A, C.
  auto it = std::find(FItems.begin(), FItems.end(), ALink);
  if (it == FItems.end()) return -1;
  const auto index = static_cast<int32_t>(it - FItems.begin());
  FItems.erase(it);
  return index;
}

// --- TkyxDataSlotBase ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxDataSlotBase) {}

TkyxDataSlotBase::TkyxDataSlotBase(int32_t ADimention) : FDimention(ADimention) {
  KYX_ASSERT(ADimention >= 0);
}

TkyxDataSlotBase::~TkyxDataSlotBase() {
  // The links are told directly, not through TargetSet, so that the list is
  // not changed while it is walked.
  if (FLinks != nullptr) {
    for (int32_t i = 0; i < FLinks->Count(); ++i) FLinks->Items(i)->FTarget = nullptr;
    delete FLinks;
    FLinks = nullptr;
  }
}

// The vector is allocated here rather than in the constructor, because VectorAllocate belongs to
// the derived slot, which is not yet built while the base constructor runs.
void TkyxDataSlotBase::AfterConstruction() {
  inherited::AfterConstruction();
  VectorAllocate();
  Invalidate();
}

// Marks the slot as having no data: with a count of 0 no link sees it as outdated. The vector's
// elements and the links stay as they are.
void TkyxDataSlotBase::Invalidate() {
  FTSUpdated = -1;
  FUpdateCount = 0;
}

// A repeated stamp counts as the same generation: after Invalidate, the calls Updated(5),
// Updated(5), Updated(7) leave a count of 2. UpdatedNotify runs before the new stamp is stored, so
// TSUpdated still gives the previous one inside it.
void TkyxDataSlotBase::Updated(int64_t ATS) {
  if (ATS != FTSUpdated) {
    FUpdateCount = CheckedAdd(FUpdateCount, 1);
    UpdatedNotify();
  }
  FTSUpdated = ATS;
}

int64_t TkyxDataSlotBase::MemSizeCalculate() const {
  // The object's own share is a fixed estimate: the base object's size.
  return static_cast<int64_t>(sizeof(TkyxDataSlotBase)) + VectorMemSizeCalculate();
}

int64_t TkyxDataSlotBase::MemSizeCalculate(const TkyxDataSlotBase* ASlot) {
  return ASlot != nullptr ? ASlot->MemSizeCalculate() : 0;
}

// A slot is in use when at least one link points at it. Null entries are skipped, and an empty
// span gives false.
bool TkyxDataSlotBase::ActiveCheck(std::span<const TkyxDataSlotBase* const> ASlots) {
  for (const TkyxDataSlotBase* slot : ASlots)
    if (slot != nullptr && slot->LinkCount() > 0) return true;
  return false;
}

// Does not look for duplicates; TkyxDataSlotLink::TargetSet returns early on an unchanged target
// and so adds a link once.
void TkyxDataSlotBase::LinkAdd(TkyxDataSlotLink* ALink) {
  if (FLinks == nullptr) FLinks = new TkyxDataSlotLinks;
  FLinks->Add(ALink);
}

void TkyxDataSlotBase::LinkRemove(TkyxDataSlotLink* ALink) {
  if (FLinks != nullptr) FLinks->Remove(ALink);
}

// --- TkyxDataSlotLink ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxDataSlotLink) {}

TkyxDataSlotLink::TkyxDataSlotLink(TkyxDataSlotBase* ATarget) {
  TargetSet(ATarget);
  FTSNotified = TSNotifiedNone;
}

TkyxDataSlotLink::~TkyxDataSlotLink() {
  if (FTarget != nullptr) FTarget->LinkRemove(this);
}

// Leaves the old target's list before joining the new one, so that a link is listed only with the
// slot it points at. Setting the same target again keeps the noted stamp; a new target drops it,
// so data already in that slot still gets processed.
void TkyxDataSlotLink::TargetSet(TkyxDataSlotBase* AValue) {
  if (AValue == FTarget) return;
  if (FTarget != nullptr) FTarget->LinkRemove(this);
  FTarget = AValue;
  if (FTarget != nullptr) {
    FTarget->LinkAdd(this);
    Invalidate();
  }
}

bool TkyxDataSlotLink::IsOutdated() const {
  // Stamps must grow for a change to be seen: with 10 noted, a target at 12 is outdated, one at 10
  // or 8 is not. The count test leaves out a slot without data.
  return FTarget != nullptr && FTarget->UpdateCount() > 0 && FTarget->TSUpdated() > FTSNotified;
}

void TkyxDataSlotLink::Invalidate() {
  // A link that is already outdated will be processed anyway, so its noted stamp can stay.
  if (IsValid() && !IsOutdated()) FTSNotified = TSNotifiedNone;
}

bool TkyxDataSlotLink::UpToDateForce() {
  if (!IsOutdated()) return false;
  // An outdated link has a target with data.
  FTSNotified = FTarget->TSUpdated();
  return true;
}

// Runs AProc once if the target has newer data and tells whether it ran. If AProc throws, the
// stamp is not noted, so the link stays outdated and the next call tries again.
bool TkyxDataSlotLink::OutdatedCheckProcess(const std::function<void()>& AProc) {
  KYX_ASSERT(static_cast<bool>(AProc));
  if (!IsValid() || !IsOutdated()) return false;
  AProc();
  // The stamp at this moment: a generation recorded while AProc ran counts
  // as processed.
  UpToDateForce();
  return true;
}

bool TkyxDataSlotLink::OutdatedCheckProcess(const TMethod<void()>& AProc) {
  KYX_ASSERT(AProc.Assigned());
  if (!IsValid() || !IsOutdated()) return false;
  AProc();
  // UpToDateForce tests the link afresh, which covers an AProc that cleared the target.
  UpToDateForce();
  return true;
}

// --- TkyxDataSlotT -------------------------------------------------------------------

template <class TVector, class TBuffer>
void TkyxDataSlotT<TVector, TBuffer>::VectorAllocate() {
  // A vector that is already set is kept, but must have the slot's dimension. A slot of dimension
  // 0 gets the empty vector and no Buffer.
  if (!Vector) Vector = Dimention() > 0 ? TTraits::Zero(Dimention()) : TTraits::Empty();
  KYX_ASSERT(Vector->DimentionGet() == Dimention());
  if (Dimention() > 0) {
    Buffer = Vector.template As<TBuffer>();
    if (!Buffer) throw EIntfCastError("Interface not supported");
  }
}

template <class TVector, class TBuffer>
void TkyxDataSlotT<TVector, TBuffer>::UpdatedNotify() {
  inherited::UpdatedNotify();
  // Producers write in place; extremes that the vector cached are stale.
  if (IRef<IkyxVector_PeaksSupport> peaks = Vector.template As<IkyxVector_PeaksSupport>()) peaks->PeaksInvalidate();
}

// Copies the elements into a slot of equal dimension, rotated by ACircularShift, and stamps the
// destination. With n = 5 and a shift of 2 the destination receives elements 3, 4, 0, 1, 2; a
// shift of -1 is normalized to 4 and gives 1, 2, 3, 4, 0.
template <class TVector, class TBuffer>
void TkyxDataSlotT<TVector, TBuffer>::CopyTo(TkyxDataSlotT* ADst, int32_t ACircularShift) const {
  KYX_ASSERT(ADst != nullptr);
  KYX_ASSERT(ADst->Dimention() == Dimention());
  const int32_t n = Dimention();
  // Must come before any use of Buffer, which is unset at dimension 0. The destination is not
  // stamped in this case.
  if (n == 0) return;
  KYX_ASSERT((!std::is_same_v<TVector, IkyxVectorOfCardinal>));
  if constexpr (std::is_same_v<TVector, IkyxVectorOfComplex>) {
    if (ACircularShift != 0)
      throw EkyxNotImplemented(this, "CopyTo", "ACircularShift parameter is not supported yet");
  }
  // The shift moves the stamp too: a source at 1000 copied with a shift of 3 stamps the
  // destination 1003.
  const int64_t stamp = CheckedAdd(TSUpdated(), static_cast<int64_t>(ACircularShift));
  TElement* dst = ADst->Buffer->PDataGet();
  if (ACircularShift == 0) {
    Vector->ElementsCopy(0, n, dst);
  } else {
    // Element i lands at (i + shift) mod n: the destination starts with the
    // source's element (n - shift) mod n.
    const TElement* src = Buffer->PDataGet();
    const int32_t shift = static_cast<int32_t>(((static_cast<int64_t>(ACircularShift) % n) + n) % n);
    const int32_t first = (n - shift) % n;
    // std::rotate_copy needs separate ranges, so a copy onto itself is rotated in place.
    if (src == dst) {
      std::rotate(dst, dst + first, dst + n);
    } else if (src < dst + n && dst < src + n) {
      // Window slots over one vector may overlap.
      std::vector<TElement> copy(src, src + n);
      std::rotate_copy(copy.begin(), copy.begin() + first, copy.end(), dst);
    } else {
      std::rotate_copy(src, src + first, src + n, dst);
    }
  }
  ADst->Updated(stamp);
}

// The template bodies stand in this file, so a further vector type must be instantiated here or
// its users will not link.
template class TkyxDataSlotT<IkyxVectorOfDouble, IkyxVectorOfDouble_Buffer>;
template class TkyxDataSlotT<IkyxVectorOfComplex, IkyxVectorOfComplex_Buffer>;
template class TkyxDataSlotT<IkyxVectorOfCardinal, IkyxVectorOfCardinal_Buffer>;

// --- Free routines --------------------------------------------------------------------

bool DataSlotVectorOfDoubleForce(TkyxDataSlotVectorOfDouble*& ASlot, int32_t ADimention) {
  if (ASlot != nullptr && ASlot->Dimention() != ADimention) {
    TkyxDataSlotVectorOfDouble* old = ASlot;
    ASlot = nullptr;
    // ASlot is cleared before this, so it never holds a freed slot, even if creating the new one
    // throws.
    delete old;
  }
  if (ASlot != nullptr) {
    ASlot->Invalidate();
    return false;
  }
  ASlot = Create<TkyxDataSlotVectorOfDouble>(ADimention);
  return true;
}

// --- TkyxDataSlotBindingTargetProp ---------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxDataSlotBindingTargetProp) {
  b.Prop("Format", &TkyxDataSlotBindingTargetProp::Format, &TkyxDataSlotBindingTargetProp::FormatSet);
  b.Prop("PropName", &TkyxDataSlotBindingTargetProp::PropName, &TkyxDataSlotBindingTargetProp::PropNameSet);
  b.Prop("SourcePosition", &TkyxDataSlotBindingTargetProp::SourcePosition,
         &TkyxDataSlotBindingTargetProp::SourcePositionSet);
}

void TkyxDataSlotBindingTargetProp::SourcePositionSet(double AValue) {
  FSourcePosition = AValue < 0.0 ? 0.0 : AValue > 1.0 ? 1.0 : AValue;
}

bool TkyxDataSlotBindingTargetProp::TargetUpdate(TComponent* ATarget, double AValue) {
  return TargetUpdateProp(ATarget, AValue, FPropName);
}

bool TkyxDataSlotBindingTargetProp::TargetUpdateProp(TComponent* ATarget, double AValue,
                                                     const std::string& APropName) {
  // An unnamed property means nothing to write, and ATarget may then be null.
  if (APropName.empty()) return false;
  KYX_ASSERT(ATarget != nullptr);
  const TPropInfo* prop = GetPropInfo(ATarget, APropName);
  if (prop == nullptr) throw EPropertyError("Property " + APropName + " does not exist");
  const bool notify = FOnTargetUpdated.Assigned();
  bool changed = false;
  const TTypeKind kind = prop->PropType()->Kind;
  if (tkOrdinals.Contains(kind)) {
    const int64_t value = Round(AValue);
    // The old value must be read before the write, and is read only when a handler will hear of
    // the change. The write itself happens even when the values are equal.
    if (notify) changed = GetOrdProp(ATarget, prop) != value;
    SetOrdProp(ATarget, prop, value);
  } else if (tkStrings.Contains(kind)) {
    const std::string text = FFormat.empty() ? FloatToStr(AValue) : FormatFloat(FFormat, AValue);
    if (notify) changed = GetStrProp(ATarget, prop) != text;
    SetStrProp(ATarget, prop, text);
  } else {
    // The negated comparison makes a NaN on either side count as a change.
    if (notify) changed = !(std::abs(GetFloatProp(ATarget, prop) - AValue) < 1e-21);
    SetFloatProp(ATarget, prop, AValue);
  }
  if (changed) FOnTargetUpdated(this, ATarget);
  return true;
}

void TkyxDataSlotBindingTargetProp::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxDataSlotBindingTargetProp*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->FPropName = FPropName;
  dest->FFormat = FFormat;
}

// --- TkyxDataSlotBindingTarget --------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxDataSlotBindingTarget) {
  b.Prop("Component", &TkyxDataSlotBindingTarget::ComponentGet, &TkyxDataSlotBindingTarget::ComponentSet);
  b.Prop("Prop", &TkyxDataSlotBindingTarget::PropGet, &TkyxDataSlotBindingTarget::PropSet);
}

void TkyxDataSlotBindingTarget::AfterConstruction() {
  inherited::AfterConstruction();
  // Both holders must exist before Component or Prop is used, so they are made as soon as
  // construction ends.
  FComponentRef = Create<TComponentLink>(nullptr);
  FPropRef = Create<TPropLink>(nullptr);
}

TkyxDataSlotBindingTarget::~TkyxDataSlotBindingTarget() {
  delete FPropRef;
  FPropRef = nullptr;
  delete FComponentRef;
  FComponentRef = nullptr;
}

// True means that component and property are both set, not that a value was written: with an empty
// PropName the result is still true.
bool TkyxDataSlotBindingTarget::CheckUpdateValue(double AValue) {
  TComponent* component = ComponentGet();
  TkyxDataSlotBindingTargetProp* prop = PropGet();
  if (component == nullptr || prop == nullptr) return false;
  prop->TargetUpdate(component, AValue);
  return true;
}

void TkyxDataSlotBindingTarget::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxDataSlotBindingTarget*>(ADest);
  if (dest == nullptr) {
    inherited::AssignTo(ADest);
    return;
  }
  // Only the references are handed over; both targets then refer to the same component and the
  // same Prop object.
  dest->ComponentSet(ComponentGet());
  dest->PropSet(PropGet());
}

// --- TkyxDataSlotBindingBase ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxDataSlotBindingBase) {
  b.Prop("Suspended", &TkyxDataSlotBindingBase::Suspended, &TkyxDataSlotBindingBase::SuspendedSet).Default(false);
  b.Prop("Target", &TkyxDataSlotBindingBase::TargetGet, &TkyxDataSlotBindingBase::TargetSet);
}

TkyxDataSlotBindingBase::~TkyxDataSlotBindingBase() {
  delete FTarget;
  FTarget = nullptr;
}

void TkyxDataSlotBindingBase::AfterConstruction() {
  inherited::AfterConstruction();
  // Has an effect only if FSuspended was true until now, since the setter returns at once on an
  // equal value.
  SuspendedSet(false);
}

void TkyxDataSlotBindingBase::SuspendedSet(bool AValue) {
  if (AValue == FSuspended) return;
  FSuspended = AValue;
  // Forces ActiveUpdate to see a change, so every change of Suspended is
  // reported even when Active stays the same.
  FActive = !ActiveGet();
  ActiveUpdate();
}

TkyxDataSlotBindingTarget* TkyxDataSlotBindingBase::TargetGet() {
  if (FTarget == nullptr) {
    // Checked only when a target would have to be made; an existing one is returned without it.
    EkyxDestroyInProgress::CheckRaise(this);
    FTarget = Create<TkyxDataSlotBindingTarget>();
  }
  return FTarget;
}

// Copies the two references into the binding's own target, so AValue stays with the caller. Null
// is ignored.
void TkyxDataSlotBindingBase::TargetSet(TkyxDataSlotBindingTarget* AValue) {
  TkyxDataSlotBindingTarget* target = TargetGet();
  if (AValue == nullptr || AValue == target) return;
  target->ComponentSet(AValue->ComponentGet());
  target->PropSet(AValue->PropGet());
}

void TkyxDataSlotBindingBase::ActiveUpdate() {
  const bool active = ActiveGet();
  if (active == FActive) return;
  // Stored before ActiveChanged runs, so a nested ActiveUpdate finds no difference and does not
  // report again.
  FActive = active;
  ActiveChanged();
}

bool TkyxDataSlotBindingBase::UpdatedCheckNotify() {
  // Activity is refreshed first, so ActiveChanged has run before UpdatedCheck looks for data; an
  // inactive binding skips that check.
  ActiveUpdate();
  if (!Active()) return false;
  return UpdatedCheck();
}

}  // namespace kyx
