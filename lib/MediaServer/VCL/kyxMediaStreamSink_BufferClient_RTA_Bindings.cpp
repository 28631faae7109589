/*
 * Lets a binding pick one vector slot out of the client's channel buffers, by channel index and
 * slot kind, and reduce that vector to the single number its target property receives. CheckBind
 * hands the chosen slot to the base class, and the target accessors then read whatever slot the
 * base's data link currently points at. The derived class at the end turns the base's hooks for
 * activity, value and update into handler calls, running the inherited step first where it extends
 * one.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"

#include <algorithm>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace BufferClient_RTA {

KYX_IMPLEMENT_CLASS(_tDataSlotBinding) {
  using C = _tDataSlotBinding;
  b.Prop("Channel", &C::ChannelGet, &C::ChannelSet).Default(ChannelNone);
  b.Prop("SlotKind", &C::SlotKindGet, &C::SlotKindSet).Default(dsbskAcquision);
  b.Prop("DataSource", &C::DataSourceGet, &C::DataSourceSet);
}

_tDataSlotBinding::_tDataSlotBinding(TComponent* AOwner) : _tDataSlotBindingBase(AOwner) {}

void _tDataSlotBinding::ChannelSet(int32_t AValue) {
  TkyxPersistent::PropertyUpdateTC(this, "Channel", FChannel, AValue);
}

void _tDataSlotBinding::SlotKindSet(_tSlotKind AValue) {
  TkyxPersistent::PropertyUpdateTC(this, "SlotKind", FSlotKind, AValue);
}

bool _tDataSlotBinding::CheckBind(_tBuffers* ABuffers) {
  KYX_ASSERT(ABuffers != nullptr);
  // Tested before Items is reached: with two channels, 0 and 1 pass, while -1 and 2 return here
  // with the earlier binding intact.
  if (FChannel < 0 || FChannel >= ABuffers->Count()) return false;
  Bind(ABuffers->Items(FChannel)->SlotGetForce(FSlotKind));
  return true;
}

int32_t _tDataSlotBinding::TargetDimentionGet() const {
  auto* self = const_cast<_tDataSlotBinding*>(this);
  TkyxDataSlotVectorOfDouble* slot = self->DataLinkGet()->Target();
  return slot != nullptr ? slot->Dimention() : 0;
}

double _tDataSlotBinding::TargetElementGet(int32_t AIndex) const {
  auto* self = const_cast<_tDataSlotBinding*>(this);
  TkyxDataSlotVectorOfDouble* slot = self->DataLinkGet()->Target();
  // Unlike TargetDimentionGet, this treats an unbound binding as a caller error. A dimension above
  // 0 from there shows that a slot is bound.
  KYX_ASSERT(slot != nullptr);
  return slot->Vector->ElementGet(AIndex);
}

double _tDataSlotBinding::DataSlotPropValueDefault(TkyxDataSlotVectorOfDouble* ASlot,
                                                   TkyxDataSlotBindingTargetProp* AProp) {
  KYX_ASSERT(ASlot != nullptr && AProp != nullptr);
  const int32_t dimention = ASlot->Dimention();
  // With no elements the upper bound below would be -1, under the lower bound 0, which std::clamp
  // does not allow.
  if (dimention < 1) return 0.0;
  // SourcePosition is kept within 0..1, so the index stays within the vector.
  const int64_t index = Round(AProp->SourcePosition() * (dimention - 1));
  // Five elements and position 0.5 give Round(0.5 * 4) = 2, the middle one; position 1 gives 4,
  // the last. Clamping happens in 64 bits, before the narrowing cast.
  return ASlot->Vector->ElementGet(static_cast<int32_t>(std::clamp<int64_t>(index, 0, dimention - 1)));
}

double _tDataSlotBinding::DataSlotPropValueGet(TkyxDataSlotVectorOfDouble* ASlot,
                                               TkyxDataSlotBindingTargetProp* AProp) {
  return DataSlotPropValueDefault(ASlot, AProp);
}

_tDataSlotBindings* _tDataSlotBinding::DataSourceBindingsGet(TkyxMediaStreamSink_BufferClient_RTA* ADataSource) {
  KYX_ASSERT(ADataSource != nullptr);
  return ADataSource->DataSlotBindingsGet();
}

}  // namespace BufferClient_RTA

// --- TkyxMediaStreamSink_RTAClientDataSlotBinding -----------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_RTAClientDataSlotBinding) {}

TkyxMediaStreamSink_RTAClientDataSlotBinding::TkyxMediaStreamSink_RTAClientDataSlotBinding(TComponent* AOwner)
    : BufferClient_RTA::_tDataSlotBinding(AOwner) {}

void TkyxMediaStreamSink_RTAClientDataSlotBinding::ActiveChanged() {
  inherited::ActiveChanged();
  if (FOnActiveChanged) FOnActiveChanged(this);
}

double TkyxMediaStreamSink_RTAClientDataSlotBinding::DataSlotPropValueGet(TkyxDataSlotVectorOfDouble* ASlot,
                                                                        TkyxDataSlotBindingTargetProp* AProp) {
  if (FOnTargetPropValueGet) return FOnTargetPropValueGet(this, ASlot, AProp);
  return DataSlotPropValueDefault(ASlot, AProp);
}

void TkyxMediaStreamSink_RTAClientDataSlotBinding::DataUpdated(TkyxDataSlotVectorOfDouble* ASlot) {
  inherited::DataUpdated(ASlot);
  if (FOnDataUpdatedRef) FOnDataUpdatedRef(this, ASlot);
  if (FOnDataUpdated) FOnDataUpdated(this, ASlot);
}

}  // namespace kyx
