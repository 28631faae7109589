#include "lib/Common/kyxFreeNotification.h"

#include <memory>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxFreeNotification) {}
KYX_NOTIFICATION_BLOCKS_IMPLEMENT(TkyxFreeNotification)
KYX_IMPLEMENT_CLASS(TkyxFreeNotifications) {}
KYX_NOTIFICATION_BLOCKS_IMPLEMENT(TkyxFreeNotifications)
KYX_IMPLEMENT_CLASS(TkyxComponentFreeNotifications) {}

// --- TkyxFreeNotification ---------------------------------------------------------------

TkyxFreeNotification::TkyxFreeNotification(TkyxFreeNotifications* AFreeNotifications, TObject* AReceiver,
                                           TkyxFreeNotifications* AReceiverFreeNotifications,
                                           TNotifyEvent AOnDestroy) {
  KYX_ASSERT(AFreeNotifications != nullptr);
  EkyxDestroyInProgress::CheckRaise(AReceiver);
  EkyxDestroyInProgress::CheckRaise(AFreeNotifications->Owner());
  FFreeNotifications_ = AFreeNotifications;
  FReceiver = AReceiver;
  FOnDestroy = AOnDestroy;
  FReceiverFreeNotifications = AReceiverFreeNotifications;
  if (FReceiverFreeNotifications != nullptr)
    FReceiverFreeNotifications->Add(this, nullptr, TNotifyEvent::Of(this, &TkyxFreeNotification::ReceiverFreed));
  FFreeNotifications_->ItemAppend(this);
}

TkyxFreeNotification::~TkyxFreeNotification() {
  // The list's own paths (Delete, Clear) have done the work that may raise
  // before they free the entry; here only a direct `delete` remains to be
  // tidied up, and a receiver's handler must not run from a destructor twice.
  if (FReceiverFreeNotifications != nullptr) {
    int32_t index;
    if (FReceiverFreeNotifications->Find(this, index)) FReceiverFreeNotifications->Delete(index, true);
    FReceiverFreeNotifications = nullptr;
  }
  if (FFreeNotifications_ != nullptr) FFreeNotifications_->ItemExtract(this);
}

void TkyxFreeNotification::Clear() {
  if (FFreeNotifications_ != nullptr) FFreeNotifications_->ItemUnindex(this);
  FOnDestroy = nullptr;
  FReceiver = nullptr;
  FReceiverFreeNotifications = nullptr;
}

void TkyxFreeNotification::ReceiverFreed(TObject* /*Sender*/) {
  Clear();
  delete this;
}

// --- TkyxFreeNotifications ---------------------------------------------------------------

TkyxFreeNotifications::TkyxFreeNotifications(TObject* AOwner) : FOwner(AOwner) {}

TkyxFreeNotifications::~TkyxFreeNotifications() {
  FInDestroy = true;
  Clear();
}

void TkyxFreeNotifications::BeforeDestruction() {
  KYX_ASSERT(!FInDestroy);
  FInDestroy = true;
  TObject::BeforeDestruction();
}

TkyxFreeNotification* TkyxFreeNotifications::Add(TObject* AReceiver,
                                                 TkyxFreeNotifications* AReceiverFreeNotifications,
                                                 TNotifyEvent ANotifyEvent) {
  KYX_ASSERT(AReceiver != FOwner);
  if (AReceiver != nullptr && IndexOf(AReceiver) >= 0)
    throw Exception("Free notification for object " + AReceiver->ClassName() + " already exists");
  return new TkyxFreeNotification(this, AReceiver, AReceiverFreeNotifications, ANotifyEvent);
}

TkyxFreeNotification* TkyxFreeNotifications::Add(TObject* AReceiver, TNotifyEvent ANotifyEvent) {
  return Add(AReceiver, FreeNotificationsOf(AReceiver, false), ANotifyEvent);
}

TkyxFreeNotification* TkyxFreeNotifications::Add(TNotifyEvent ANotifyEvent) {
  return Add(ANotifyEvent.Data(), ANotifyEvent);
}

TkyxFreeNotification* TkyxFreeNotifications::CheckAdd(TNotifyEvent ANotifyEvent) {
  int32_t index;
  if (!Find(ANotifyEvent.Data(), index)) return Add(ANotifyEvent.Data(), ANotifyEvent);
  TkyxFreeNotification* item = ItemGet(index);
  KYX_ASSERT(item->OnDestroy() == ANotifyEvent);
  return item;
}

int32_t TkyxFreeNotifications::IndexOf(const TObject* AReceiver) const {
  if (AReceiver == nullptr) {
    for (size_t i = 0; i < FItems.Size(); ++i)
      if (FItems[i]->Receiver() == nullptr) return static_cast<int32_t>(i);
    return -1;
  }
  if (FIndex.empty()) {
    // A short list without an index: its entries are the truth. Entries
    // leave mostly in the reverse order of their arrival.
    for (size_t i = FItems.Size(); i-- > 0;)
      if (FItems[i]->Receiver() == AReceiver) return static_cast<int32_t>(i);
    return -1;
  }
  const auto it = FIndex.find(AReceiver);
  if (it == FIndex.end()) return -1;
  // Entries leave mostly in the reverse order of their arrival.
  for (size_t i = FItems.Size(); i-- > 0;)
    if (FItems[i] == it->second) return static_cast<int32_t>(i);
  return -1;
}

bool TkyxFreeNotifications::Find(const TObject* AReceiver, int32_t& AIndex) const {
  AIndex = IndexOf(AReceiver);
  return AIndex >= 0;
}

TkyxFreeNotification* TkyxFreeNotifications::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FItems[static_cast<size_t>(AIndex)];
}

void TkyxFreeNotifications::Delete(int32_t AIndex, bool ASilent) {
  std::unique_ptr<TkyxFreeNotification> item(ItemGet(AIndex));
  ItemExtract(item.get());
  // The back link goes first in both cases, so that the receiver's handler
  // may free the receiver without finding this entry in its list.
  if (TkyxFreeNotifications* receiverList = item->FReceiverFreeNotifications) {
    item->FReceiverFreeNotifications = nullptr;
    int32_t index;
    const bool found = receiverList->Find(item.get(), index);
    KYX_ASSERT(found);
    receiverList->Delete(index, true);
  }
  if (ASilent) {
    item->Clear();
    return;
  }
  if (item->FReceiver != nullptr && item->FOnDestroy) {
    const TNotifyEvent handler = item->FOnDestroy;
    item->Clear();
    handler(FOwner);
  }
}

void TkyxFreeNotifications::Delete(const TObject* AReceiver, bool ASilent) {
  int32_t index;
  if (Find(AReceiver, index)) {
    Delete(index, ASilent);
    return;
  }
  if (!ASilent)
    throw Exception("Free notification for object " + (AReceiver ? AReceiver->ClassName() : std::string("nil")) +
                    " does not exist");
}

void TkyxFreeNotifications::Clear() {
  while (!FItems.Empty()) Delete(Count() - 1, false);
}

// Most lists hold a few entries, for which a scan is cheaper than the
// index's nodes; the index is built once a list grows past this many and
// kept while it holds a receiver (an empty index means none is kept).
constexpr size_t CFreeNotificationsScanned = 8;

void TkyxFreeNotifications::ItemAppend(TkyxFreeNotification* AItem) {
  FItems.PushBack(AItem);
  if (!FIndex.empty()) {
    if (AItem->Receiver() != nullptr) FIndex.emplace(AItem->Receiver(), AItem);
    return;
  }
  if (FItems.Size() <= CFreeNotificationsScanned) return;
  for (TkyxFreeNotification* item : FItems)
    if (item->Receiver() != nullptr) FIndex.emplace(item->Receiver(), item);
}

void TkyxFreeNotifications::ItemExtract(TkyxFreeNotification* AItem) {
  // Searched from the end: a list is mostly emptied the last entry first.
  const std::ptrdiff_t index = FItems.LastIndexOf(AItem);
  if (index >= 0) FItems.EraseAt(static_cast<size_t>(index));
  ItemUnindex(AItem);
  AItem->FFreeNotifications_ = nullptr;
}

void TkyxFreeNotifications::ItemUnindex(const TkyxFreeNotification* AItem) {
  if (AItem->Receiver() == nullptr) return;
  const auto it = FIndex.find(AItem->Receiver());
  if (it != FIndex.end() && it->second == AItem) FIndex.erase(it);
}

// --- TkyxComponentFreeNotifications -------------------------------------------------------

TkyxComponentFreeNotifications::TkyxComponentFreeNotifications(TComponent* AOwner) : TComponent(AOwner) {
  KYX_ASSERT(AOwner != nullptr);
}

TkyxComponentFreeNotifications::~TkyxComponentFreeNotifications() {
  TkyxFreeNotifications* list = FFreeNotifications;
  delete list;
  FFreeNotifications = nullptr;
}

void TkyxComponentFreeNotifications::AfterConstruction() {
  TComponent::AfterConstruction();
  SetName(NameDefault());
}

TkyxFreeNotifications* TkyxComponentFreeNotifications::FreeNotifications() {
  if (FFreeNotifications == nullptr) {
    EkyxDestroyInProgress::CheckRaise(ComponentState().Contains(csDestroying) ||
                                      (Owner() != nullptr && Owner()->ComponentState().Contains(csDestroying)));
    FFreeNotifications = new TkyxFreeNotifications(Owner());
  }
  return FFreeNotifications;
}

}  // namespace kyx
