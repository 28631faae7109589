/*
 * Compares and searches signal paths, and keeps the path of one endpoint in step with the
 * hardware. PathParts and Refresh both build through PathPartsBuild: the first fills the stored
 * path in place while it is empty, the second builds a temporary path and replaces the stored
 * parts only on a difference. Controls that enter FPathControls report to PathControlChanged,
 * which calls Refresh when a change can alter the route. Assign goes the other way and writes the
 * control states of a stored path to the controls. While FBuilding is set, Refresh and control
 * changes are ignored.
 */
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"

#include <memory>

#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "platform/ks/KsMedia.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyxworkPath) {}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathController) {}

// --- Path ---------------------------------------------------------------------------------

int32_t TkyxSonyxworkPath::FindSame(TkyxSonyxworkPathPart* APart,
                                    TkyxSonyxworkPathPartComareControlStateOption AOption) const {
  if (APart == nullptr) return -1;
  // A path runs from sink to source, so a source part is likelier near the end and the backward
  // search meets it sooner. With equal source parts at 3 and 7 the answer is 7, not 3.
  if (APart->PartTypeGet() == kyxqzpptSource) {
    for (int32_t i = Count() - 1; i >= 0; --i)
      if (ItemTGet(i)->IsEqualTo(APart, AOption)) return i;
  } else {
    for (int32_t i = 0; i < Count(); ++i)
      if (ItemTGet(i)->IsEqualTo(APart, AOption)) return i;
  }
  return -1;
}

bool TkyxSonyxworkPath::IsEqualTo(const TkyxSonyxworkPath* APath,
                                  TkyxSonyxworkPathPartComareControlStateOption AOption) const {
  // A null path gets the count 0, so it either fails the count test or gives the loop nothing to
  // do; APath is not dereferenced below when it is null.
  const int32_t count = APath != nullptr ? APath->Count() : 0;
  if (count != Count()) return false;
  for (int32_t i = 0; i < count; ++i)
    if (!ItemTGet(i)->IsEqualTo(APath->ItemTGet(i), AOption)) return false;
  return true;
}

// --- Path controller ----------------------------------------------------------------------

namespace {

// The audio property a control stands for (its description's id within the
// standard audio set); false for a control of another set.
bool pcAudioPropertyIs(TkyxSonyx_MeasurementHostControl* AControl, TKSPROPERTY_AUDIO AProp) {
  // A control without a description answers false, and so counts as neither multiplexer nor mute
  // in PathControlChanged.
  const IRef<IkyxKSPropertyDescription> description = AControl->PropDescriptionGet();
  return description && description->Match(KSPROPSETID_Audio, static_cast<uint32_t>(AProp));
}

// Frees the path on leaving the scope unless it was released.
using pcPathHolder = std::unique_ptr<TkyxSonyxworkPath>;

}  // namespace

TkyxSonyxworkPathController::TkyxSonyxworkPathController(TkyxSonyx_MeasurementHostEndpoint* ATarget,
                                                         TAcceptFunc* AFilter, bool ATruncateTerminated,
                                                         TAcceptFunc* AFilterTerminated)
    : TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementHostEndpoint>(ATarget),
      FFilter_(AFilter),
      FFilterTerminated(AFilterTerminated),
      FTruncateTerminated(ATruncateTerminated) {}

void TkyxSonyxworkPathController::AfterConstruction() {
  // The pin decides the direction of the walk in TraverseStartGet, where a flow other than Input
  // becomes Outbound. The assertions reject a pin without a direction here, before it could be
  // taken for an output.
  TkyxSonyx_MeasurementHostDevicePin* pin = Target()->AssociatedPin();
  KYX_ASSERT(pin != nullptr);
  KYX_ASSERT(pin->DataFlowGet() == kyxqzmhdpdfInput || pin->DataFlowGet() == kyxqzmhdpdfOutput);
  // The handler is attached while the list is still empty, so that the ItemAdded message of a
  // control appended later can subscribe to that control.
  FPathControls = Create<TkyxPersistentObjectListT<TkyxSonyx_MeasurementHostControl>>(false);
  FPathControls->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyxworkPathController::PathControlChanged));
  TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementHostEndpoint>::AfterConstruction();
}

TkyxSonyxworkPathController::~TkyxSonyxworkPathController() {
  delete FPathParts;
  FPathParts = nullptr;
  if (FPathControls != nullptr) {
    // The handler ignores the list's leaving items now: the subscriptions on
    // the controls still listed end here.
    FPathControls->PropertyChangeNotificationRemove(this);
    // A control that is being destroyed is passed over. The others must lose the handler, or a
    // later change would call into the freed controller.
    for (TkyxSonyx_MeasurementHostControl* control : *FPathControls)
      if (!EkyxDestroyInProgress::Check(control)) control->PropertyChangeNotificationRemove(this);
    delete FPathControls;
    FPathControls = nullptr;
  }
}

TkyxSonyxworkPath* TkyxSonyxworkPathController::PathParts() {
  EkyxDestroyInProgress::CheckRaise(this);
  if (FPathParts == nullptr) FPathParts = Create<TkyxSonyxworkPath>();
  if (FPathParts->Count() == 0) {
    try {
      PathPartsBuild(FPathParts);
    } catch (...) {
      // A build that stopped half way leaves its earlier parts behind; kept,
      // they would pass for the whole path and no later read would build
      // again.
      FPathParts->Clear();
      throw;
    }
  }
  return FPathParts;
}

void TkyxSonyxworkPathController::Refresh() {
  // A refresh from inside a build would find no parts and wipe the path.
  if (FBuilding) return;
  // The new path is built beside the stored one: if the build raises, the holder frees the new
  // parts and the stored path stays as it was, with nothing announced.
  pcPathHolder path(Create<TkyxSonyxworkPath>());
  PathPartsBuild(path.get());
  if (FPathParts != nullptr && path->IsEqualTo(FPathParts, qzppccsoRequired)) return;
  if (FPathParts == nullptr) FPathParts = Create<TkyxSonyxworkPath>();
  TkyxPropertyChangeNotifications* notifications = FPathParts->PropertyChangeNotifications();
  // The lock covers the copying, and announce lifts it before sending its messages. Both the
  // normal and the failing way out pass through announce, so the lock is not left in place.
  notifications->Lock();
  auto announce = [&] {
    notifications->Unlock();
    FPathParts->PropertyChanged("*");
    PropertyChanged("PathParts");
  };
  try {
    FPathParts->Assign(path.get());
  } catch (...) {
    // A failed copy may already have changed part of the list, so the listeners are told to read
    // it again before the exception goes on.
    announce();
    throw;
  }
  announce();
}

bool TkyxSonyxworkPathController::ConnectionPointAccept(TkyxSonyxworkConnectionPointBase* ACP) {
  return !FFilter_ || FFilter_->Accept(ACP);
}

bool TkyxSonyxworkPathController::ConnectionPointTerminatedAccept(TkyxSonyxworkConnectionPointBase* ACP) {
  return FFilterTerminated && FFilterTerminated->Accept(ACP);
}

TkyxSonyxworkConnectionPointBase* TkyxSonyxworkPathController::TraverseStartGet(
    TkyxSonyx_MeasurementHostDevicePin* APin, TkyxSonyxworkConnectionPointConnectionType& ADirection) {
  KYX_ASSERT(APin != nullptr);
  ADirection = APin->DataFlowGet() == kyxqzmhdpdfInput ? kyxqzcctInbound : kyxqzcctOutbound;
  TkyxSonyx_MeasurementHostDeviceInterface* iface = APin->InterfaceGet();
  KYX_ASSERT(iface != nullptr && iface->Device() != nullptr && iface->Device()->Host() != nullptr);
  return iface->Device()->Host()->NetworkConnectionPoint_ByPinGet(APin);
}

namespace {

// The walk of both non-generic forms: they differ in the visit function's kind only.
template <class F>
bool pcTraverse(TkyxSonyx_MeasurementHostDevicePin* APin, const F& AFunc) {
  TkyxSonyxworkConnectionPointConnectionType direction;
  TkyxSonyxworkConnectionPointBase* cp = TkyxSonyxworkPathController::TraverseStartGet(APin, direction);
  if (cp == nullptr) return false;
  // The counted reference keeps the traverser alive until Traverse has returned.
  IRef<TkyxSonyxworkTraverse::_iTraverse> traverser = TkyxSonyxworkTraverse::CoCreate(direction, AFunc);
  return traverser->Traverse(cp);
}

}  // namespace

bool TkyxSonyxworkPathController::TraverseDefault(TkyxSonyx_MeasurementHostDevicePin* APin,
                                                  const _tTraverse::_tFuncRef& AFunc) {
  return pcTraverse(APin, AFunc);
}

bool TkyxSonyxworkPathController::TraverseDefault(TkyxSonyx_MeasurementHostDevicePin* APin,
                                                  const _tTraverse::_tFunc& AFunc) {
  return pcTraverse(APin, AFunc);
}

void TkyxSonyxworkPathController::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TkyxSonyxworkPath*>(ASource);
  if (source == nullptr) {
    TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementHostEndpoint>::Assign(ASource);
    return;
  }
  // This read builds the controller's own path when it is empty, so the count assertion fails for
  // it only if the build found no parts.
  TkyxSonyxworkPath* own = PathParts();
  KYX_ASSERT(own->Count() > 0 && source->Count() > 0);
  KYX_ASSERT(own->ItemTGet(0)->PartTypeGet() == source->ItemTGet(0)->PartTypeGet());
  KYX_ASSERT(source->ItemTGet(0)->PartTypeGet() == kyxqzpptSink);
  TkyxSonyx_MeasurementHostConfiguration* host = Target()->Host();
  KYX_ASSERT(host != nullptr);
  for (int32_t i = 0; i < source->Count(); ++i) {
    TkyxSonyxworkPathPart* part = source->ItemTGet(i);
    if (part->PartTypeGet() != kyxqzpptControl) continue;
    // A scope that does not resolve on this host is skipped, so a path stored with other hardware
    // present still restores the controls that are found.
    TObject* resolved = part->Scope()->Resolve(host);
    if (resolved == nullptr) continue;
    auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(resolved);
    KYX_ASSERT(control != nullptr);
    TkyxSonyxworkPathPartControlState* state = part->ControlStateGet();
    if (state == nullptr) continue;
    try {
      // Writing a multiplexer or mute that is listed in FPathControls can come back as a change of
      // Value and make this controller Refresh in the middle of the loop.
      state->Update(control);
    } catch (const Exception&) {
      // The hardware refused this control: the others are still restored.
    }
  }
}

void TkyxSonyxworkPathController::AssignTo(TPersistent* ADest) {
  if (auto* path = dynamic_cast<TkyxSonyxworkPath*>(ADest)) {
    path->Assign(PathParts());
    return;
  }
  TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementHostEndpoint>::AssignTo(ADest);
}

void TkyxSonyxworkPathController::AssignToInternal(TkyxSonyx_Persistent*) {
  throw EkyxNotSupported(this, "Assign");
}

void TkyxSonyxworkPathController::PathControlChanged(TObject* ASender, TObject*, TObject* AInitiator,
                                                     const std::string& APropertyName) {
  if (InDestroy() || FPathControls == nullptr) return;
  // Messages of the list are handled ahead of the FBuilding test, because a build appends controls
  // and these must be subscribed to even then.
  if (ASender == FPathControls) {
    auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(AInitiator);
    if (control == nullptr) return;
    if (PropertyChangeNameCheck("ItemAdded", APropertyName, true)) {
      control->PropertyChangeNotificationForce(
          TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyxworkPathController::PathControlChanged));
    } else if (PropertyChangeNameCheck("ItemExtracted", APropertyName, true)) {
      if (!EkyxDestroyInProgress::Check(control)) control->PropertyChangeNotificationRemove(this);
    }
    return;
  }
  if (FBuilding) return;
  auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(ASender);
  // Messages from a control that is no longer listed are dropped, since it has no bearing on the
  // path any more.
  if (control == nullptr || !FPathControls->Contains(control)) return;
  // A new Value rebuilds the path for a multiplexer or a mute only. For another control, such as a
  // volume, the stored path keeps the older control state until the next Refresh.
  if (PropertyChangeNameCheck("Value", APropertyName)) {
    if (pcAudioPropertyIs(control, KSPROPERTY_AUDIO_MUX_SOURCE) || pcAudioPropertyIs(control, KSPROPERTY_AUDIO_MUTE))
      Refresh();
  } else if (PropertyChangeNameCheck("Master", APropertyName) || PropertyChangeNameCheck("Channels", APropertyName)) {
    // Master and Channels rebuild for a listed control of any kind, without the property test used
    // for Value.
    Refresh();
  }
}

}  // namespace kyx
