/*
 * Holds an owning object list that is made on first use and relays its change notifications as the
 * wrapper's own. Reading the count or clearing does not make the list; ItemGet and ItemsGet do.
 */
#include "lib/Common/kyxNotifyableObjectListWrapper.h"

#include "lib/Common/kyxNotifyableObjects_Lists.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxNotifyableObjectListWrapper) {
  b.Prop("Owner", &TkyxNotifyableObjectListWrapper::Owner);
}

TkyxNotifyableObjectListWrapper::~TkyxNotifyableObjectListWrapper() { ItemsFree(); }

void TkyxNotifyableObjectListWrapper::BeforeDestruction() {
  TkyxPersistent::BeforeDestruction();
  ItemsFree();
}

void TkyxNotifyableObjectListWrapper::ItemsFree() {
  TkyxObjectList* items = FItems;
  // The field is cleared first, so code called back while the items go sees no list, and a second
  // call deletes nothing.
  FItems = nullptr;
  delete items;
}

void TkyxNotifyableObjectListWrapper::Clear() {
  if (FItems) FItems->Clear();
}

int32_t TkyxNotifyableObjectListWrapper::CountGet() const { return FItems ? FItems->Count() : 0; }

TObject* TkyxNotifyableObjectListWrapper::ItemGet(int32_t AIndex) { return ItemsGet()->Items(AIndex); }

TkyxObjectList* TkyxNotifyableObjectListWrapper::ItemsGet() {
  if (!FItems) {
    auto* items = Create<TkyxObjectList>(true);
    // The list is stored only once the relay is registered; after a failure the next call starts
    // afresh.
    try {
      items->PropertyChangeNotifications()->Add(
          this, FreeNotifications(), TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
    } catch (...) {
      delete items;
      throw;
    }
    FItems = items;
  }
  return FItems;
}

}  // namespace kyx
