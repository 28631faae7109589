/*
 * Implements assignment between persistent objects and the tree of components that own, name and
 * notify one another. FComponents and FOwner are the two ends of one link, which ListInsert,
 * ListRemove and SetComponentIndex keep in step. Insertion links first and then notifies, while
 * removal notifies first and then unlinks, so the component is in the list when either message
 * starts. Destruction marks the subtree, tells the subscribers in FFreeNotifies, frees the owned
 * components and finally leaves the owner. List changes made by a receiver adjust the walks
 * chained through FWalks, so a running message keeps its place.
 */
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Classes.h"

#include <algorithm>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {



[[noreturn]] void ListIndexError(int32_t AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

// --- TPersistent -----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TPersistent) {}

TPersistent::~TPersistent() = default;


void TPersistent::Assign(TPersistent* ASource) {
  if (ASource)
    ASource->AssignTo(this);
  else
    AssignError(nullptr);
}

// Reached when the source class has no conversion of its own. Control returns to the destination,
// whose AssignError can name both sides: a TComponent assigned to a plain TPersistent gives
// "Cannot assign a TComponent to a TPersistent".
void TPersistent::AssignTo(TPersistent* ADest) { ADest->AssignError(this); }

void TPersistent::AssignError(TPersistent* ASource) {
  const std::string source = ASource ? ASource->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + source + " to a " + ClassName());
}

// Recurses through GetOwner. An owner with an empty path adds no leading dot: a TPersistent owned
// by a component named OkButton yields "OkButton.TPersistent", under an unnamed component just
// "TPersistent".
std::string TPersistent::GetNamePath() {
  std::string result = ClassName();
  if (TPersistent* owner = GetOwner()) {
    const std::string path = owner->GetNamePath();
    if (!path.empty()) result = path + "." + result;
  }
  return result;
}

TPersistent* TPersistent::GetOwner() { return nullptr; }

// --- TComponent ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TComponent) {
  // Published as the platform does; not stored, since the name belongs to the form layout.
  b.Prop("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
}

// One Notification walk over FComponents, from the last component to the
// first. Next is the position of the component to visit next.
struct TComponent::TNotifyWalk {
  // Becomes -1 once position 0 has been taken, which ends the walk.
  int32_t Next;
  TNotifyWalk* Outer;
};

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  FreeNotificationsSend();
  DestroyComponents();
  // When the owner's DestroyComponents deletes this component, FOwner is already null, because
  // that loop unlinks before the delete; the owner is then not entered again from here.
  if (FOwner) FOwner->RemoveComponent(this);
  // Subscriptions made while the owned components went must not outlive us.
  FreeNotificationsSend();
}

void TComponent::BeforeDestruction() {
  if (!FComponentState.Contains(csDestroying)) Destroying();
  TPersistent::BeforeDestruction();
}

TComponent* TComponent::Components(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount()) ListIndexError(AIndex);
  return FComponents[static_cast<size_t>(AIndex)];
}

int32_t TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  const auto& list = FOwner->FComponents;
  const auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

void TComponent::SetComponentIndex(int32_t AValue) {
  if (!FOwner) return;
  const int32_t current = ComponentIndex();
  if (current < 0) return;
  const int32_t last = FOwner->ComponentCount() - 1;
  // With three components, 10 becomes 2 and -5 becomes 0. ListRemove then leaves two entries, so
  // inserting at 2 is still valid and appends.
  AValue = std::clamp(AValue, 0, last);
  if (AValue == current) return;
  // Kept in a local because ListRemove sets FOwner to null.
  TComponent* owner = FOwner;
  owner->ListRemove(this);
  owner->FComponents.insert(owner->FComponents.begin() + AValue, this);
  FOwner = owner;
  // Counterpart of the shift in ListRemove. With A B C D and Next at 1 (B), moving D to 0 gives D
  // A B C; Next becomes 2 and still means B.
  for (TNotifyWalk* w = owner->FWalks; w; w = w->Outer)
    if (AValue <= w->Next) ++w->Next;
}

void TComponent::SetName(const std::string& ANewName) {
  if (FName == ANewName) return;
  if (!ANewName.empty() && !IsValidIdent(ANewName))
    throw EComponentError("'" + ANewName + "' is not a valid component name");
  if (FOwner)
    FOwner->ValidateRename(this, FName, ANewName);
  else
    ValidateRename(nullptr, FName, ANewName);
  // Stored only after the checks have passed, so an exception leaves the old name in place.
  FName = ANewName;
}

void TComponent::ValidateRename(TComponent* AComponent, std::string_view ACurName, std::string_view ANewName) {
  // A change of letter case alone is let through, since FindComponent would otherwise find
  // AComponent itself. The owner test also means that a component not yet inserted is not checked
  // here; InsertComponent looks for the duplicate itself.
  if (AComponent && !SameText(ACurName, ANewName) && AComponent->FOwner == this &&
      FindComponent(ANewName) != nullptr)
    throw EComponentError("A component named " + std::string(ANewName) + " already exists");
  if (FComponentState.Contains(csDesigning) && FOwner) FOwner->ValidateRename(AComponent, ACurName, ANewName);
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName)) return c;
  return nullptr;
}

bool TComponent::IsValidIdent(std::string_view AName) {
  if (AName.empty()) return false;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!isAlpha(AName[0])) return false;
  return std::all_of(AName.begin() + 1, AName.end(), [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9'); });
}

void TComponent::ListInsert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  // Appended after every walk position: walks in progress do not visit it.
}

void TComponent::ListRemove(TComponent* AComponent) {
  const auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it == FComponents.end()) return;
  const auto pos = static_cast<int32_t>(it - FComponents.begin());
  FComponents.erase(it);
  // Keeps each walk on the component it was due to visit. With A B C D and Next at 2 (C), removing
  // B moves C to 1 and Next follows; removing C itself makes Next 1, which is B.
  for (TNotifyWalk* w = FWalks; w; w = w->Outer)
    if (pos <= w->Next) --w->Next;
  AComponent->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  KYX_ASSERT(AComponent);
  // Climbs from this component to the root, so that no insertion can close the ownership chain
  // into a ring, on which this loop and the recursive walks would not end.
  for (TComponent* o = this; o; o = o->FOwner)
    KYX_ASSERT_MSG(o != AComponent, "A component cannot own itself or its owners");
  // Must precede the name check, which would find the component itself under its present owner.
  if (AComponent->FOwner == this) return;
  // Names stay unique among an owner's components also when one moves in.
  if (FindComponent(AComponent->FName))
    throw EComponentError("A component named " + AComponent->FName + " already exists");
  ValidateRename(AComponent, "", AComponent->FName);
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  ListInsert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  // The list already holds AComponent, so it receives its own opInsert as well.
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  ValidateRename(AComponent, AComponent->FName, "");
  // Sent while AComponent is still listed and FOwner still set, so receivers can look at its owner
  // and position.
  Notification(AComponent, opRemove);
  ListRemove(AComponent);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    // Read afresh on each pass, because freeing one component may take others out of the list.
    TComponent* instance = FComponents.back();
    // A component that others subscribed to must be announced; the rest go quietly.
    if (instance->FComponentState.Contains(csFreeNotification) ||
        (FComponentState.Contains(csDesigning) && FComponentState.Contains(csInline)))
      RemoveComponent(instance);
    else
      ListRemove(instance);
    delete instance;
  }
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  // Index walk: a component's Destroying cannot change the list, but stay safe.
  for (size_t i = 0; i < FComponents.size(); ++i) FComponents[i]->Destroying();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Components with the same owner get no list entries, as the owner's walk reaches them. The flag
  // set below still matters: it makes DestroyComponents announce this component instead of
  // dropping it quietly.
  if (!FOwner || AComponent->FOwner != FOwner) {
    KYX_ASSERT_MSG(!FComponentState.Contains(csDestroying) && !AComponent->FComponentState.Contains(csDestroying),
                   "Free notification with a component that is being destroyed");
    NotificationAdd(AComponent);
    AComponent->NotificationAdd(this);
    AComponent->FComponentState.Include(csFreeNotification);
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  NotificationRemove(AComponent);
  AComponent->NotificationRemove(this);
}

void TComponent::NotificationAdd(TComponent* AComponent) {
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
}

void TComponent::NotificationRemove(TComponent* AComponent) {
  const auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  // Leaving here keeps csFreeNotification untouched when no entry existed, as for components that
  // share an owner.
  if (it == FFreeNotifies.end()) return;
  FFreeNotifies.erase(it);
  if (FFreeNotifies.empty()) {
    FFreeNotifies.shrink_to_fit();
    FComponentState.Exclude(csFreeNotification);
  }
}

void TComponent::FreeNotificationsSend() {
  // The receiver is unlinked before it is told, and the list is read afresh
  // each time: a receiver that frees other subscribers or unsubscribes during
  // its Notification can neither be told twice nor make us call a freed one.
  while (!FFreeNotifies.empty()) {
    TComponent* receiver = FFreeNotifies.back();
    RemoveFreeNotification(receiver);
    receiver->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  // Comes before the early return, so a component that owns nothing also drops its link to the one
  // going away.
  if (AOperation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  if (FComponents.empty()) return;
  TNotifyWalk walk{static_cast<int32_t>(FComponents.size()) - 1, FWalks};
  FWalks = &walk;
  // The walk lives on this stack frame, so FWalks must be restored even when a receiver throws.
  struct TPop {
    TComponent* Self;
    TNotifyWalk* Outer;
    ~TPop() { Self->FWalks = Outer; }
  } pop{this, walk.Outer};
  while (walk.Next >= 0) {
    TComponent* c = FComponents[static_cast<size_t>(walk.Next)];
    // Moved on before the call, so that ListRemove and SetComponentIndex adjust the position still
    // to be visited, not the current one.
    --walk.Next;
    c->Notification(AComponent, AOperation);
  }
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::Updating() { FComponentState.Include(csUpdating); }

void TComponent::Updated() { FComponentState.Exclude(csUpdating); }

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
  if (AValue)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  if (ASetChildren)
    for (size_t i = 0; i < FComponents.size(); ++i) FComponents[i]->SetDesigning(AValue, true);
}

void TComponent::SetInline(bool AValue) {
  if (AValue)
    FComponentState.Include(csInline);
  else
    FComponentState.Exclude(csInline);
}

void TComponent::SetDesignInstance(bool AValue) {
  if (AValue)
    FComponentState.Include(csDesignInstance);
  else
    FComponentState.Exclude(csDesignInstance);
}

void TComponent::SetAncestor(bool AValue) {
  if (AValue)
    FComponentState.Include(csAncestor);
  else
    FComponentState.Exclude(csAncestor);
  // Applies to the whole subtree, unlike SetInline and SetDesignInstance, which change this
  // component alone.
  for (size_t i = 0; i < FComponents.size(); ++i) FComponents[i]->SetAncestor(AValue);
}

void TComponent::GetChildren(const TGetChildProc& /*AProc*/, TComponent* /*ARoot*/) {}

TComponent* TComponent::GetParentComponent() { return nullptr; }

bool TComponent::HasParent() { return false; }

void TComponent::SetParentComponent(TComponent* /*AValue*/) {}

void TComponent::ReadState(TReader& /*AReader*/) {}

// Ends the recursion of TPersistent::GetNamePath: a component's path is its bare name, without its
// owner's.
std::string TComponent::GetNamePath() { return FName; }

TPersistent* TComponent::GetOwner() { return FOwner; }

}  // namespace kyx
