#pragma once
// The enumeration through which an endpoint hands out the host controls on
// its signal path. It reads a notifying list of controls that it owns or
// merely watches; a watched list freed elsewhere leaves the enumeration
// empty rather than dangling.
//
//   TkyxObjectList* found = Create<TkyxObjectList>(false);   // controls not owned
//   found->Add(volume);
//   IRef<IkyxEnum_MeasurementHostControls> controls =
//       TkyxEnum_MeasurementHostControls::CoCreate(found, true);   // found is now nullptr
//   controls->CountGet();          // 1
//   controls->Contains(volume);    // true
//
// Runs on the thread that owns the controls.

#include <cstdint>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxFreeNotifications;
class TkyxSonyx_MeasurementHostControl;

// A read-only, reference-counted view of a list of host controls.
class IkyxEnum_MeasurementHostControls : public virtual IInterface {
public:
  // The number of controls; 0 once the list is gone.
  virtual int32_t CountGet() = 0;
  // The control at AIndex (EListError out of range; EInvalidCast for an item
  // that is no host control); EListError "Enum is empty" once the list is gone.
  virtual TkyxSonyx_MeasurementHostControl* ItemGet(int32_t AIndex) = 0;
  // The list holds AControl; false once the list is gone.
  virtual bool Contains(TkyxSonyx_MeasurementHostControl* AControl) = 0;
};

class TkyxEnum_MeasurementHostControls : public TInterfacedObject, public IkyxEnum_MeasurementHostControls {
public:
  // AItems must be given (assertion). The enumeration watches the list's
  // release; with AOwnList it takes the list over and clears the caller's
  // variable.
  TkyxEnum_MeasurementHostControls(TkyxObjectList*& AItems, bool AOwnList);
  // An owned list is freed; a watched one is let go. Then the observers on
  // the enumeration's own free list are told.
  ~TkyxEnum_MeasurementHostControls() override;
  TkyxEnum_MeasurementHostControls(const TkyxEnum_MeasurementHostControls&) = delete;
  TkyxEnum_MeasurementHostControls& operator=(const TkyxEnum_MeasurementHostControls&) = delete;

  // The constructor wrapped in a counted reference.
  static IRef<IkyxEnum_MeasurementHostControls> CoCreate(TkyxObjectList*& AItems, bool AOwnList);

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  int32_t CountGet() override;
  TkyxSonyx_MeasurementHostControl* ItemGet(int32_t AIndex) override;
  bool Contains(TkyxSonyx_MeasurementHostControl* AControl) override;

  // Observers of the enumeration's release subscribe here.
  TkyxFreeNotifications* FreeNotifications() const { return FFreeNotifications; }
  bool OwnList() const { return FOwnList; }
  // The list read, or nullptr once it is gone.
  TkyxObjectList* Items() const { return FItems; }

private:
  void ItemsFreed(TObject* ASender);

  bool FOwnList;
  TkyxObjectList* FItems;
  TkyxFreeNotifications* FFreeNotifications;
};

}  // namespace kyx
