/*
 * Delivers named property changes from a sender's list to the registered handlers, which may alter
 * that list while it is being walked. Notify filters by lock depth and counts nesting, then the
 * virtual DoNotify walks the registrations; the owner-notifying variant calls the owner's method
 * ahead of that walk. A registration links itself into the list in its constructor and out of it
 * in its destructor, so deleting the object is all that removal takes. Running walks are chained
 * through FWalks, which lets ItemExtract correct their positions.
 */
#include "lib/Common/kyxPropertyChangeNotification.h"

#include "lib/Common/kyxFreeNotification.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxPropertyChangeNotification) {}
KYX_NOTIFICATION_BLOCKS_IMPLEMENT(TkyxPropertyChangeNotification)
KYX_IMPLEMENT_CLASS(TkyxPropertyChangeNotifications) {}
KYX_NOTIFICATION_BLOCKS_IMPLEMENT(TkyxPropertyChangeNotifications)
KYX_IMPLEMENT_CLASS(TkyxPropertyChangeNotifications_OwnerNotify) {}
KYX_IMPLEMENT_CLASS(TkyxComponentPropertyChangeNotifications) {}

// --- TkyxPropertyChangeNotification ---------------------------------------------------------

TkyxPropertyChangeNotification::TkyxPropertyChangeNotification(
    TkyxPropertyChangeNotifications* APropertyChangeNotifications, TObject* AReceiver,
    TkyxFreeNotifications* AReceiverFreeNotifications, TkyxPropertyChangeNotifyEvent AOnChanged) {
  // The checks come before anything is linked: when one raises, neither the receiver's free list
  // nor the change list is left with a pointer to an object that was never completed.
  KYX_ASSERT(APropertyChangeNotifications != nullptr);
  EkyxDestroyInProgress::CheckRaise(AReceiver);
  EkyxDestroyInProgress::CheckRaise(APropertyChangeNotifications->Sender());
  FPropertyChangeNotifications = APropertyChangeNotifications;
  FReceiver = AReceiver;
  FReceiverFreeNotifications = AReceiverFreeNotifications;
  FOnChanged = AOnChanged;
  // A registration subscribes to its receiver's free list, so that it is
  // freed when the receiver dies. It needs no free list of its own for a
  // back link: a registration that goes first takes its entry back itself.
  if (FReceiverFreeNotifications != nullptr)
    FReceiverFreeNotifications->Add(this, nullptr,
                                    TNotifyEvent::Of(this, &TkyxPropertyChangeNotification::ReceiverFreed));
  FPropertyChangeNotifications->ItemAppend(this);
}

TkyxPropertyChangeNotification::~TkyxPropertyChangeNotification() {
  // ItemExtract also moves the walks in progress, so a registration may be deleted from inside a
  // handler, its own included.
  if (FPropertyChangeNotifications != nullptr) FPropertyChangeNotifications->ItemExtract(this);
  // The receiver lives on (its going clears the link first): its entry for
  // this registration goes silently.
  if (FReceiverFreeNotifications != nullptr) {
    TkyxFreeNotifications* receiverList = FReceiverFreeNotifications;
    FReceiverFreeNotifications = nullptr;
    receiverList->Delete(this, true);
  }
  delete FFreeNotifications;
  FFreeNotifications = nullptr;
}

void TkyxPropertyChangeNotification::Notify(TObject* ASender, TObject* AInitiator, const std::string& APropertyName) {
  // Set before the call, since the object may be gone after it, and set even when there is no
  // handler.
  FNotified = true;
  if (!FOnChanged) return;
  // The handler may free this registration: nothing of it is read afterwards.
  const TkyxPropertyChangeNotifyEvent handler = FOnChanged;
  handler(ASender, FReceiver, AInitiator, APropertyName);
}

TkyxFreeNotifications* TkyxPropertyChangeNotification::FreeNotifications() {
  if (FFreeNotifications == nullptr) FFreeNotifications = new TkyxFreeNotifications(this);
  return FFreeNotifications;
}

// Reached from the receiver's free list, so the link to that list is dropped first; otherwise the
// destructor would call Delete on it. The destructor still takes the registration out of the
// change list.
void TkyxPropertyChangeNotification::ReceiverFreed(TObject* /*Sender*/) {
  FReceiver = nullptr;
  FReceiverFreeNotifications = nullptr;
  FOnChanged = nullptr;
  delete this;
}

// --- TkyxPropertyChangeNotifications ---------------------------------------------------------

// One DoNotify in progress: Pos is the position of the registration being
// called. Removing a registration at or before Pos moves Pos back by one, so
// the walk continues with the registration that followed.
struct TkyxPropertyChangeNotifications::TWalk {
  // Signed, because removing the registration at 0 during its own call takes Pos to -1 until the
  // loop's increment brings it back to 0.
  int32_t Pos = 0;
  TWalk* Next = nullptr;
};

TkyxPropertyChangeNotifications::TkyxPropertyChangeNotifications(TObject* ASender) : FSender(ASender) {}

TkyxPropertyChangeNotifications::~TkyxPropertyChangeNotifications() {
  FInDestroy = true;
  // Each deletion goes through ItemExtract, so this must happen while FItems and FWalks still
  // exist.
  Clear();
}

void TkyxPropertyChangeNotifications::BeforeDestruction() {
  KYX_ASSERT(!FInDestroy);
  // Above 0, a Notify frame is still on the stack and will touch FPendingCount and FWalks after
  // its handler returns. The count is back at 0 when OnNotificationsProcessed runs, which is why
  // that handler may free the list.
  KYX_ASSERT(FPendingCount == 0);
  FInDestroy = true;
  TObject::BeforeDestruction();
}

TkyxPropertyChangeNotification* TkyxPropertyChangeNotifications::Add(TObject* AReceiver,
                                                                     TkyxFreeNotifications* AReceiverFreeNotifications,
                                                                     TkyxPropertyChangeNotifyEvent AOnChanged) {
  KYX_ASSERT(AReceiver != FSender);
  // A null receiver skips the duplicate search and is refused by the receiver check in the
  // registration's constructor.
  if (AReceiver != nullptr && Exists(AReceiver))
    throw Exception("Property change notification for object " + AReceiver->ClassName() + " already exists");
  // Nothing is stored here because the new object appends itself. The list owns it from then on:
  // Clear frees it unless it went earlier.
  return new TkyxPropertyChangeNotification(this, AReceiver, AReceiverFreeNotifications, AOnChanged);
}

TkyxPropertyChangeNotification* TkyxPropertyChangeNotifications::Add(TObject* AReceiver,
                                                                     TkyxPropertyChangeNotifyEvent AOnChanged) {
  return Add(AReceiver, FreeNotificationsOf(AReceiver, false), AOnChanged);
}

TkyxPropertyChangeNotification* TkyxPropertyChangeNotifications::Add(TkyxPropertyChangeNotifyEvent AOnChanged) {
  return Add(AOnChanged.Data(), AOnChanged);
}

// Linear search by address; AIndex is -1 on a miss.
bool TkyxPropertyChangeNotifications::Find(const TObject* AReceiver, int32_t& AIndex) const {
  for (size_t i = 0; i < FItems.Size(); ++i)
    if (FItems[i]->Receiver() == AReceiver) {
      AIndex = static_cast<int32_t>(i);
      return true;
    }
  AIndex = -1;
  return false;
}

bool TkyxPropertyChangeNotifications::Exists(const TObject* AReceiver) const {
  int32_t index;
  return Find(AReceiver, index);
}

TkyxPropertyChangeNotification* TkyxPropertyChangeNotifications::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FItems[static_cast<size_t>(AIndex)];
}

// No erase is needed, as the destructor takes the registration out of FItems. A bad index raises
// in ItemGet before anything is freed.
void TkyxPropertyChangeNotifications::Delete(int32_t AIndex) { delete ItemGet(AIndex); }

void TkyxPropertyChangeNotifications::Delete(const TObject* AReceiver, bool ASilent) {
  int32_t index;
  if (Find(AReceiver, index)) {
    Delete(index);
    return;
  }
  if (!ASilent)
    throw Exception("Property change notification for object " +
                    (AReceiver ? AReceiver->ClassName() : std::string("nil")) + " does not exist");
}

// The loop ends because every Delete shortens FItems by one through ItemExtract.
void TkyxPropertyChangeNotifications::Clear() {
  while (!FItems.Empty()) Delete(Count() - 1);
}

// fetch_add yields the old depth, hence the + 1: the first Lock returns 1, a nested one 2, and the
// Unlock after that 1.
int32_t TkyxPropertyChangeNotifications::Lock() { return FLockCount.fetch_add(1) + 1; }

int32_t TkyxPropertyChangeNotifications::Unlock() {
  KYX_ASSERT(FLockCount.load() > 0);
  return FLockCount.fetch_sub(1) - 1;
}

bool TkyxPropertyChangeNotifications::Locked() const { return FLockCount.load(std::memory_order_relaxed) != 0; }

void TkyxPropertyChangeNotifications::Notify(TObject* AInitiator, const std::string& APropertyName) {
  // The depth is read once, at the start: a handler that locks the list stops later announcements
  // but not the walk that called it. A dropped change leaves FPendingCount alone, so
  // OnNotificationsProcessed does not run for it.
  if (FLockCount.load(std::memory_order_relaxed) != 0) {
    ++FSupressedCount;
    return;
  }
  ++FPendingCount;
  try {
    DoNotify(AInitiator, APropertyName);
  } catch (...) {
    // An exception from a handler ends the walk, but the count must still come down; otherwise no
    // later notification would count as outermost and BeforeDestruction would fail its assertion.
    if (--FPendingCount == 0) {
      FSupressedCount = 0;
      const TNotifyEvent processed = FOnNotificationsProcessed;
      if (processed) processed(this);
    }
    throw;
  }
  // A handler that announces again takes the count from 1 to 2 and back to 1, so the inner call
  // skips this block; the outer call then reaches 0 and finishes.
  if (--FPendingCount == 0) {
    FSupressedCount = 0;
    // Last: the handler may free the sender and with it this list.
    const TNotifyEvent processed = FOnNotificationsProcessed;
    if (processed) processed(this);
  }
}

void TkyxPropertyChangeNotifications::DoNotify(TObject* AInitiator, const std::string& APropertyName) {
  KYX_ASSERT(!FInDestroy);
  // A nested notification clears the flags of the outer pass as well, so the walk relies on Pos
  // and not on them.
  for (TkyxPropertyChangeNotification* item : FItems) item->FNotified = false;
  TWalk walk;
  // The walk lives on the stack and is pushed as the innermost. TPop unlinks it on return and on
  // an exception alike; left in FWalks, it would be a dangling pointer that ItemExtract writes
  // through.
  walk.Next = FWalks;
  FWalks = &walk;
  struct TPop {
    TkyxPropertyChangeNotifications* List;
    TWalk* Walk;
    ~TPop() { List->FWalks = Walk->Next; }
  } pop{this, &walk};
  // Registrations appended meanwhile are reached since the count is read
  // at every step; removed ones shift the position (ItemExtract).
  for (walk.Pos = 0; walk.Pos < Count(); ++walk.Pos)
    FItems[static_cast<size_t>(walk.Pos)]->Notify(FSender, AInitiator, APropertyName);
}

void TkyxPropertyChangeNotifications::ItemAppend(TkyxPropertyChangeNotification* AItem) { FItems.PushBack(AItem); }

void TkyxPropertyChangeNotifications::ItemExtract(TkyxPropertyChangeNotification* AItem) {
  const std::ptrdiff_t found = FItems.LastIndexOf(AItem);
  if (found >= 0) {
    const auto index = static_cast<int32_t>(found);
    FItems.EraseAt(static_cast<size_t>(found));
    // With A, B, C and Pos 1 (B being called), removing A or B gives Pos 0, and the increment
    // leads to C, now at 1. Removing C (index 2) leaves Pos alone and the walk ends after B.
    // Nested notifications have a walk each, so the whole chain is corrected.
    for (TWalk* walk = FWalks; walk != nullptr; walk = walk->Next)
      if (index <= walk->Pos) --walk->Pos;
  }
  AItem->FPropertyChangeNotifications = nullptr;
}

// --- TkyxPropertyChangeNotifications_OwnerNotify ---------------------------------------------

namespace {
// Runs while the base class is being initialised, before FNotifyProc is set. The static_cast in
// DoNotify relies on the component check made here.
TObject* OwnerNotifySender(const TkyxPropertyChangeNotifications_OwnerNotifyProc& AProc) {
  KYX_ASSERT(AProc.Assigned());
  KYX_ASSERT(dynamic_cast<TComponent*>(AProc.Data()) != nullptr);
  return AProc.Data();
}
}  // namespace

TkyxPropertyChangeNotifications_OwnerNotify::TkyxPropertyChangeNotifications_OwnerNotify(
    TkyxPropertyChangeNotifications_OwnerNotifyProc ANotifyProc)
    : TkyxPropertyChangeNotifications(OwnerNotifySender(ANotifyProc)), FNotifyProc(ANotifyProc) {}

void TkyxPropertyChangeNotifications_OwnerNotify::DoNotify(TObject* AInitiator, const std::string& APropertyName) {
  KYX_ASSERT(FNotifyProc.Assigned());
  auto* owner = static_cast<TComponent*>(FNotifyProc.Data());
  // An owner in destruction is skipped, yet the observers still hear the change. Notify returns
  // before DoNotify while locked, so a lock silences the owner's method too.
  if (!owner->ComponentState().Contains(csDestroying)) FNotifyProc(AInitiator, APropertyName);
  // The walk starts after the owner's method has returned, so registrations which that method adds
  // or removes are already settled.
  TkyxPropertyChangeNotifications::DoNotify(AInitiator, APropertyName);
}

// --- TkyxComponentPropertyChangeNotifications -------------------------------------------------

TkyxComponentPropertyChangeNotifications::TkyxComponentPropertyChangeNotifications(TComponent* AOwner)
    : TComponent(AOwner) {
  KYX_ASSERT(AOwner != nullptr);
}

TkyxComponentPropertyChangeNotifications::~TkyxComponentPropertyChangeNotifications() {
  delete FChangeNotifications;
  FChangeNotifications = nullptr;
}

void TkyxComponentPropertyChangeNotifications::AfterConstruction() {
  TComponent::AfterConstruction();
  SetName(NameDefault());
}

TkyxPropertyChangeNotifications* TkyxComponentPropertyChangeNotifications::ChangeNotifications() {
  if (FChangeNotifications == nullptr) {
    TComponent* owner = Owner();
    // Checked only when a list has to be made: an existing one is still returned during
    // destruction.
    EkyxDestroyInProgress::CheckRaise(ComponentState().Contains(csDestroying) ||
                                      (owner != nullptr && owner->ComponentState().Contains(csDestroying)));
    // The cast yields null for an owner that does not derive from the interface. Bind gets the
    // owner as well, since TkyxPublishedPropertyChanged is no TObject and OwnerNotifySender needs
    // a component from Data().
    if (auto* published = dynamic_cast<TkyxPublishedPropertyChanged*>(owner))
      FChangeNotifications = new TkyxPropertyChangeNotifications_OwnerNotify(
          TkyxPropertyChangeNotifications_OwnerNotifyProc::Bind(owner, published,
                                                               &TkyxPublishedPropertyChanged::PropertyChanged));
    else
      FChangeNotifications = new TkyxPropertyChangeNotifications(owner);
  }
  return FChangeNotifications;
}

}  // namespace kyx
