#pragma once
// Data-slot bindings of the analysis buffer client: a binding follows one
// slot of the client's channel buffers, chosen by channel and slot kind, and
// writes one number of it into a control's property (a level indicator, a
// readout label) or hands the slot to its events whenever a flush updates
// it.
//
//   auto* binding = new TkyxMediaStreamSink_RTAClientDataSlotBinding(form);
//   binding->SlotKindSet(dsbskRMS);          // order free: each change
//   binding->ChannelSet(1);                  // requests a rebuild of the
//   binding->DataSourceSet(client);          // client's channel buffers
//   binding->TargetGet()->ComponentSet(indicator);
//   binding->TargetGet()->PropSet(valueProp);   // PropName "Value", SourcePosition 1
//   // next client flush: rebuild, CheckBind (creates the RMS slot of
//   // channel 1), then every flush that updates it writes indicator.Value
//
// A binding is bound at the client's next channel-buffer rebuild, not when
// Channel or SlotKind changes; a channel the client does not have leaves the
// binding as it was until a rebuild finds it.
//
// User-interface thread only.

#include <cstdint>
#include <functional>

#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Methods.h"

namespace kyx {

namespace BufferClient_RTA {

// The binding of one slot of the client's channel buffers.
class _tDataSlotBinding : public _tDataSlotBindingBase {
  KYX_DECLARE_CLASS(_tDataSlotBinding, _tDataSlotBindingBase)
public:
  static constexpr int32_t ChannelNone = -1;

  // Channel -1, SlotKind dsbskAcquision.
  explicit _tDataSlotBinding(TComponent* AOwner);

  // --- Published. A different value is stored and announced ("Channel",
  // "SlotKind"); the client then requests a channel-buffer rebuild.
  // Channel index within the client's channel buffers; -1 for none.
  int32_t ChannelGet() const { return FChannel; }
  void ChannelSet(int32_t AValue);
  _tSlotKind SlotKindGet() const { return FSlotKind; }
  void SlotKindSet(_tSlotKind AValue);

  // Binds to the slot of kind SlotKind of channel Channel of ABuffers (which
  // must be given: assertion), creating that slot and what it is computed
  // from when missing; true then. False, leaving any earlier binding, when
  // Channel is not a channel of ABuffers.
  bool CheckBind(_tBuffers* ABuffers);

  // The dimension of the bound slot; 0 when unbound.
  int32_t TargetDimentionGet() const;
  // Element AIndex of the bound slot's vector (a slot must be bound:
  // assertion; the vector checks the index).
  double TargetElementGet(int32_t AIndex) const;

  // The value this binding writes for ASlot into AProp's property: the
  // default here.
  double DataSlotPropValueGet(TkyxDataSlotVectorOfDouble* ASlot, TkyxDataSlotBindingTargetProp* AProp) override;
  // The default value: 0 for a slot below dimension 1, else the element
  // nearest to AProp's SourcePosition × (dimension − 1) (ASlot and AProp
  // must be given: assertion).
  static double DataSlotPropValueDefault(TkyxDataSlotVectorOfDouble* ASlot, TkyxDataSlotBindingTargetProp* AProp);

protected:
  // ADataSource's DataSlotBindings (ADataSource must be given: assertion).
  _tDataSlotBindings* DataSourceBindingsGet(TkyxMediaStreamSink_BufferClient_RTA* ADataSource) override;

private:
  int32_t FChannel = ChannelNone;
  _tSlotKind FSlotKind = dsbskAcquision;
};

}  // namespace BufferClient_RTA

// The binding class tools, readouts and calibration dialogs use: the
// binding's changes as events.
class TkyxMediaStreamSink_RTAClientDataSlotBinding : public BufferClient_RTA::_tDataSlotBinding {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_RTAClientDataSlotBinding, BufferClient_RTA::_tDataSlotBinding)
public:
  using _tDataUpdatedEvent =
      TMethod<void(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot)>;
  using _tDataUpdatedRef =
      std::function<void(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot)>;
  using _tTargetPropValueGetEvent =
      TMethod<double(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot,
                     TkyxDataSlotBindingTargetProp* AProp)>;

  explicit TkyxMediaStreamSink_RTAClientDataSlotBinding(TComponent* AOwner);

  // The binding became active or inactive (sender: the binding).
  const TNotifyEvent& OnActiveChangedGet() const { return FOnActiveChanged; }
  void OnActiveChangedSet(const TNotifyEvent& AValue) { FOnActiveChanged = AValue; }
  // The bound slot was updated: after the target was written, the closure,
  // then the event.
  const _tDataUpdatedEvent& OnDataUpdatedGet() const { return FOnDataUpdated; }
  void OnDataUpdatedSet(const _tDataUpdatedEvent& AValue) { FOnDataUpdated = AValue; }
  const _tDataUpdatedRef& OnDataUpdatedRefGet() const { return FOnDataUpdatedRef; }
  void OnDataUpdatedRefSet(const _tDataUpdatedRef& AValue) { FOnDataUpdatedRef = AValue; }
  // Replaces the default value computation when assigned.
  const _tTargetPropValueGetEvent& OnTargetPropValueGetGet() const { return FOnTargetPropValueGet; }
  void OnTargetPropValueGetSet(const _tTargetPropValueGetEvent& AValue) { FOnTargetPropValueGet = AValue; }

  // OnTargetPropValueGet when assigned, else DataSlotPropValueDefault.
  double DataSlotPropValueGet(TkyxDataSlotVectorOfDouble* ASlot, TkyxDataSlotBindingTargetProp* AProp) override;

protected:
  void ActiveChanged() override;
  void DataUpdated(TkyxDataSlotVectorOfDouble* ASlot) override;

private:
  TNotifyEvent FOnActiveChanged;
  _tDataUpdatedEvent FOnDataUpdated;
  _tDataUpdatedRef FOnDataUpdatedRef;
  _tTargetPropValueGetEvent FOnTargetPropValueGet;
};

}  // namespace kyx
