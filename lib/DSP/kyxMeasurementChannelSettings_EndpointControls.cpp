/*
 * Gives counted, read-only access to a list of host controls that code elsewhere may free. The
 * constructor subscribes ItemsFreed to the list's free notifications, and from then on a null
 * FItems is the one sign that the list is gone; the accessors test it before they read.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointControls.h"

#include "lib/Common/kyxFreeNotification.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

TkyxEnum_MeasurementHostControls::TkyxEnum_MeasurementHostControls(TkyxObjectList*& AItems, bool AOwnList)
    : FOwnList(AOwnList), FItems(AItems), FFreeNotifications(nullptr) {
  KYX_ASSERT(AItems != nullptr);
  // The enumeration's free list must exist before the subscription, which is handed it. A
  // constructor that throws gets no destructor call, so the catch block has to delete it.
  FFreeNotifications = new TkyxFreeNotifications(this);
  try {
    // The entry carries a back link to the enumeration's own free list, so it
    // goes by itself should the enumeration go first.
    FItems->FreeNotifications()->Add(this, FFreeNotifications,
                                     TNotifyEvent::Of(this, &TkyxEnum_MeasurementHostControls::ItemsFreed));
  } catch (...) {
    delete FFreeNotifications;
    throw;
  }
  // Cleared last, so that a failed subscription leaves the caller still holding the list.
  if (AOwnList) AItems = nullptr;
}

TkyxEnum_MeasurementHostControls::~TkyxEnum_MeasurementHostControls() {
  if (TkyxObjectList* items = FItems) {
    // FItems is emptied before the list is deleted, so an accessor or ItemsFreed called during the
    // teardown finds no list.
    FItems = nullptr;
    FreeNotificationRemoveFrom(items, this);
    if (FOwnList) delete items;
  }
  delete FFreeNotifications;
  FFreeNotifications = nullptr;
}

IRef<IkyxEnum_MeasurementHostControls> TkyxEnum_MeasurementHostControls::CoCreate(TkyxObjectList*& AItems,
                                                                                  bool AOwnList) {
  return IRef<IkyxEnum_MeasurementHostControls>(Create<TkyxEnum_MeasurementHostControls>(AItems, AOwnList));
}

void TkyxEnum_MeasurementHostControls::ItemsFreed(TObject* ASender) {
  if (ASender == FItems) FItems = nullptr;
}

int32_t TkyxEnum_MeasurementHostControls::CountGet() { return FItems != nullptr ? FItems->Count() : 0; }

TkyxSonyx_MeasurementHostControl* TkyxEnum_MeasurementHostControls::ItemGet(int32_t AIndex) {
  if (FItems == nullptr) throw EListError("Enum is empty");
  TObject* item = FItems->Items(AIndex);
  auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(item);
  if (control == nullptr) throw EInvalidCast("Invalid class typecast");
  return control;
}

bool TkyxEnum_MeasurementHostControls::Contains(TkyxSonyx_MeasurementHostControl* AControl) {
  return FItems != nullptr && FItems->Contains(AControl);
}

}  // namespace kyx
