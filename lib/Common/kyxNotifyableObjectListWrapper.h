#pragma once
// A notifying wrapper around an owned object list: the base of the graph's
// comment and link lists. The list is made on first use; from then on its
// announcements ("ItemAdded", "ItemExtracted", with the item as initiator)
// reach the wrapper's observers as the wrapper's own.
//
//   auto* comments = Create<TkyxNotifyableObjectListWrapper>(graph);
//   comments->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(view, &TView::Changed));
//   comments->ItemsGet()->Add(comment);   // view->Changed(comments, view, comment, "ItemAdded")
//   delete comments;                      // frees the comment too
//
// User-interface thread only.

#include <cstdint>

#include "lib/Common/kyxNotifyableObjects.h"

namespace kyx {

class TkyxObjectList;

class TkyxNotifyableObjectListWrapper : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxNotifyableObjectListWrapper, TkyxPersistent)
public:
  // The class factory's form: a wrapper without owner.
  TkyxNotifyableObjectListWrapper() = default;
  explicit TkyxNotifyableObjectListWrapper(TkyxPersistent* AOwner) : FOwner(AOwner) {}
  ~TkyxNotifyableObjectListWrapper() override;
  // The inherited (state kyxposDestroying), then the list is freed with its
  // items, each announced as extracted while every override can be reached.
  void BeforeDestruction() override;

  // Published read-only.
  TkyxPersistent* Owner() const { return FOwner; }

  // Empties the list when it exists (freeing the items); never makes it.
  void Clear();
  // 0 without a list.
  int32_t CountGet() const;
  int32_t Count() const { return CountGet(); }
  // The list's item (its range check applies); descendants give it their type.
  virtual TObject* ItemGet(int32_t AIndex);
  // The owning list, made on first use with the wrapper's relay registered
  // on its change notifications.
  TkyxObjectList* ItemsGet();

protected:
  // The list when it exists, never made here.
  TkyxObjectList* ItemsExisting() const { return FItems; }

private:
  void ItemsFree();

  TkyxPersistent* FOwner = nullptr;
  TkyxObjectList* FItems = nullptr;
};

}  // namespace kyx
