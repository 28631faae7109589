/*
 * Gives each endpoint a role accepts an info object and keeps those infos in one live list per
 * role controller. The role makes the list on first read, has ItemCreate make and watch the infos,
 * and drops the list when the measurement controller announces new endpoints. An info owns its
 * path controller, has the role create it on first use, and asks the role about connection points
 * along it. Activity is recomputed through the role from the path; the cached flag only serves to
 * notice a change. Infos hold their role by raw pointer, so they must detach from it before either
 * side goes.
 */
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"

#include <string_view>
#include <vector>

#include "lib/Common/kyxSysUtils.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/ks/KsDevices.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Variant.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxEndpointInfo) {
  using T = TkyxEndpointInfo;
  b.Prop("Active", &T::ActiveGet, &T::ActiveSet);
  b.Prop("DeviceName", &T::DeviceNameGet);
  b.Prop("FriendlyName", &T::FriendlyNameGet);
  b.Prop("Status", &T::StatusGet);
}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController) {}

namespace {

using TEndpointInfoView = TkyxSonyx_PersistentItemsViewT<TkyxSonyx_MeasurementHostEndpoint, TkyxEndpointInfo>;
using TPathPartInfoView = TkyxSonyx_PersistentItemsViewT<TkyxSonyxworkPathPart, TkyxPathPartInfo>;
using TEndpointFilter = TkyxFilter<TkyxSonyx_MeasurementHostEndpoint*>;

// RoleName cuts this text off the front of the class name, so a role class has to keep the prefix
// for its short name to come out.
constexpr std::string_view CEndpointInfoControllerClassPrefix = "TkyxEndpointInfoController";

// The names of the measurement controller that a role announces again.
const TkyxPropertyNames& EndpointInfoController_NamesRelayed() {
  // The order matters: TargetPropertyChanged takes index 1 to mean "Endpoints" and drops the list
  // on it. A new name belongs at the end, or that test must change with it.
  static const TkyxPropertyNames names{"AcceptDisconnected", "Endpoints"};
  return names;
}

// Two null components count as the same, one null component does not match anything else. Distinct
// objects match when their device, interface and node ids all agree.
bool EndpointInfo_SameComponent(const TkyxSonyxworkComponentBase* A, const TkyxSonyxworkComponentBase* B) {
  if (A == B) return true;
  if (A == nullptr || B == nullptr) return false;
  return A->DeviceIdGet() == B->DeviceIdGet() && A->InterfaceIdGet() == B->InterfaceIdGet() &&
         A->NodeIdGet() == B->NodeIdGet();
}

}  // namespace

// --- TkyxEndpointInfo ------------------------------------------------------------------------

TkyxEndpointInfo::TkyxEndpointInfo(TkyxSonyx_MeasurementHostEndpoint* AEndpoint,
                                   TkyxEndpointInfoController* AController)
    : _tWrapper(AEndpoint) {
  KYX_ASSERT(AController != nullptr);
  FController = AController;
}

// ControllerChanged can arrive from here on. It ignores changes while the info is still in the
// creating state, so a change announced during construction does not evaluate a half-built info.
void TkyxEndpointInfo::AfterConstruction() {
  _tWrapper::AfterConstruction();
  FreeNotificationAddTo(FController, TNotifyEvent::Of(this, &TkyxEndpointInfo::ControllerFreed));
  FController->PropertyChangeNotificationForce(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxEndpointInfo::ControllerChanged));
}

TkyxEndpointInfo::~TkyxEndpointInfo() {
  // The part infos are a view over the path's own parts, so this reference is given up before the
  // path is deleted below.
  FPathParts.reset();
  if (FPath != nullptr) {
    // FPath is cleared before the path is taken apart, so PathSafe no longer hands out a pointer
    // to it, and both notifications are withdrawn so that the delete does not call back into this
    // info.
    TkyxSonyxworkPathController* path = FPath;
    FPath = nullptr;
    path->PropertyChangeNotificationRemove(this);
    FreeNotificationRemoveFrom(path, this);
    delete path;
  }
  // The role is not owned here, so it is only detached from. FController is already null when the
  // role went first, because ControllerFreed cleared it.
  if (FController != nullptr) {
    FController->PropertyChangeNotificationRemove(this);
    FreeNotificationRemoveFrom(FController, this);
    FController = nullptr;
  }
}

// The fresh result replaces the cached one, so a later ActiveUpdate compares against the value
// last read by a caller and not against an older one.
bool TkyxEndpointInfo::ActiveGet() {
  FCache_Active = ActiveCheck();
  return FCache_Active;
}

// The role acts first and may decide to do nothing. An exception from it leaves this method before
// the announcement.
void TkyxEndpointInfo::ActiveSet(bool AValue) {
  ControllerGet()->EndpointActiveUpdate(this, AValue);
  PropertyChanged("Active");
}

// A missing role is tolerated here, unlike in ControllerGet, because a change of the path can
// still ask for the activity after the role has gone.
bool TkyxEndpointInfo::ActiveCheck() {
  KYX_ASSERT(!InDestroy());
  if (FController == nullptr) return false;
  return FController->IsEndpointActiveCheck(this);
}

void TkyxEndpointInfo::ActiveUpdate() { PropertyUpdate("Active", FCache_Active, ActiveCheck()); }

TkyxEndpointInfoController* TkyxEndpointInfo::ControllerGet() const {
  KYX_ASSERT(FController != nullptr);
  return FController;
}

TkyxSonyxworkPathController* TkyxEndpointInfo::PathGet() {
  // Without this check, a late caller could build a new path after the destructor had already
  // disposed of the old one.
  EkyxDestroyInProgress::CheckRaise(static_cast<const TObject*>(this));
  if (FPath == nullptr) {
    TkyxSonyxworkPathController* path = ControllerGet()->EndpointPathCreate(this);
    KYX_ASSERT(path != nullptr);
    // The member is set before the notifications are added, so a callback that asks for the path
    // from here on finds this one instead of building a second.
    FPath = path;
    FPath->PropertyChangeNotificationForce(TkyxPropertyChangeNotifyEvent::Of(this, &TkyxEndpointInfo::PathChanged));
    FreeNotificationAddTo(FPath, TNotifyEvent::Of(this, &TkyxEndpointInfo::PathFreed));
  }
  return FPath;
}

// Asking for the parts builds the path as well. The list is kept until the path is freed or the
// info is destroyed; a later call then makes a new one over the new path.
IRef<TkyxEndpointInfo::_iPathPartInfos> TkyxEndpointInfo::PathPartsGet() {
  if (!FPathParts) {
    TkyxSonyxworkPathController* path = PathGet();
    FPathParts = TPathPartInfoView::ViewRefCreate(path->PathPartsGet(), TkyxFilter<TkyxSonyxworkPathPart*>::AcceptAll(),
                                                  TPathPartInfoView::_tWrap::Of(this, &TkyxEndpointInfo::PathPartWrap));
  }
  return FPathParts;
}

TkyxPathPartInfo* TkyxEndpointInfo::PathPartWrap(TkyxSonyxworkPathPart* APart) {
  return Create<TkyxPathPartInfo>(APart, PathGet());
}

// An endpoint without an associated pin gives an empty text. The audio category is tested first
// because its pins are told apart by kind and not by the category name.
std::string TkyxEndpointInfo::CategoryGet() {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = Target();
  TkyxSonyx_MeasurementHostDevicePin* pin = endpoint != nullptr ? endpoint->AssociatedPin() : nullptr;
  if (pin == nullptr) return {};
  if (pin->CategoryIdGet() == KSCATEGORY_AUDIO)
    return pin->KindGet() == kyxqzmhdpkSoftware ? "(wave)" : "(internal)";
  return pin->CategoryNameGet();
}

// Walks from endpoint to pin to interface, and a gap at any of these steps ends in an empty name
// instead of a failure. Only a missing device falls back to the interface's name.
std::string TkyxEndpointInfo::DeviceNameGet() {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = Target();
  TkyxSonyx_MeasurementHostDevicePin* pin = endpoint != nullptr ? endpoint->AssociatedPin() : nullptr;
  TkyxSonyx_MeasurementHostDeviceInterface* intf = pin != nullptr ? pin->InterfaceGet() : nullptr;
  if (intf == nullptr) return {};
  if (intf->Device() != nullptr) return intf->Device()->DisplayNameGet();
  return intf->DisplayNameGet();
}

std::string TkyxEndpointInfo::FriendlyNameGet() {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = Target();
  return endpoint != nullptr ? endpoint->FriendlyNameGet() : std::string();
}

std::string TkyxEndpointInfo::StatusGet() {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = Target();
  return endpoint != nullptr ? endpoint->StatusGet() : std::string();
}

// Answers false, not an error, when the endpoint, its pin, the host or the network point is
// missing.
bool TkyxEndpointInfo::IsOwnConnectionPoint(TkyxSonyxworkConnectionPointBase* ACP) {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = Target();
  if (ACP == nullptr || endpoint == nullptr) return false;
  TkyxSonyx_MeasurementHostDevicePin* pin = endpoint->AssociatedPin();
  TkyxSonyx_MeasurementHostConfiguration* host = endpoint->Host();
  if (pin == nullptr || host == nullptr) return false;
  TkyxSonyxworkConnectionPointBase* own = host->NetworkConnectionPoint_ByPinGet(pin);
  if (own == nullptr) return false;
  if (own == ACP) return true;
  // Ids are compared because the same place can be represented by another object. With own at pin
  // 3, a point with pin id 3 on a component with equal device, interface and node ids matches; pin
  // 3 of a different node does not.
  return own->PinIdGet() == ACP->PinIdGet() && EndpointInfo_SameComponent(own->ComponentGet(), ACP->ComponentGet());
}

// The own point is tested before the role is asked, so no role filter can reject the point the
// path belongs to. Roles therefore need no special case for it.
bool TkyxEndpointInfo::PathConnectionPointAccept(TkyxSonyxworkConnectionPointBase* const& ACP) {
  if (IsOwnConnectionPoint(ACP)) return true;
  return ControllerGet()->PathConnectionPointAccept(this, ACP);
}

// The assignment goes through the destination's setter and so through the destination's role: it
// can switch hardware controls or change the selected path, not just copy a flag.
void TkyxEndpointInfo::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  _tWrapper::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxEndpointInfo*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->ActiveSet(ActiveGet());
}

void TkyxEndpointInfo::ControllerFreed(TObject* Sender) {
  if (Sender == FController) FController = nullptr;
}

// The property name is not looked at: whatever the role announces leads to a recomputation, and
// ActiveUpdate filters out the cases where the result is the same.
void TkyxEndpointInfo::ControllerChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                         const std::string& APropertyName) {
  // An info on its way out has nothing left to recompute.
  if (InDestroy() || State() == kyxposCreating) return;
  ActiveUpdate();
}

void TkyxEndpointInfo::PathChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                   const std::string& APropertyName) {
  if (InDestroy()) return;
  // "Path" goes out before the activity is recomputed. A role that answers it by storing the
  // changed path as the selected one, as the stimulus role does, has then done so before
  // ActiveUpdate compares the two.
  PropertyChanged("Path");
  ActiveUpdate();
}

// The path is already being freed by someone else, so it is only forgotten here and not deleted.
// The next PathGet builds a new one.
void TkyxEndpointInfo::PathFreed(TObject* Sender) {
  if (Sender != FPath) return;
  FPath = nullptr;
  // The part infos stood on the freed path.
  FPathParts.reset();
}

// --- TkyxEndpointInfoController ---------------------------------------------------------------

TkyxEndpointInfoController::TkyxEndpointInfoController(TkyxMeasurementController* AController)
    : _tWrapper(AController) {}

TkyxEndpointInfoController::~TkyxEndpointInfoController() {
  // The list and its infos go before the controller they listen to.
  FEndpoints.reset();
}

// The returned reference keeps its list alive for the caller even if the role drops its own
// meanwhile. A caller that wants the current list has to ask again after "Endpoints" was
// announced.
IRef<TkyxEndpointInfoController::_iEndpointInfos> TkyxEndpointInfoController::EndpointsGet() {
  if (FEndpoints) return FEndpoints;
  KYX_ASSERT(Target() != nullptr);
  TkyxSonyx_MeasurementHostEndpoints* endpoints = Target()->EndpointsGet();
  IRef<TEndpointFilter::_iAcceptFunc> filter = TEndpointFilter::Accept(
      TEndpointFilter::_tAcceptFuncImpl_Method::_tImpl::Of(this, &TkyxEndpointInfoController::EndpointAcceptFilter));
  FEndpoints = TEndpointInfoView::ViewRefCreate(
      endpoints, filter, TEndpointInfoView::_tWrap::Of(this, &TkyxEndpointInfoController::ItemCreate),
      TEndpointInfoView::_tWrapException::Of(this, &TkyxEndpointInfoController::ItemCreateFailed));
  return FEndpoints;
}

// AInfo is null whenever the result is false. The whole list is searched instead of stopping at
// the first hit, which is what lets the assertion notice a second info for the same endpoint.
bool TkyxEndpointInfoController::ItemGetCheck(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, TkyxEndpointInfo*& AInfo) {
  KYX_ASSERT(AEndpoint != nullptr);
  AInfo = nullptr;
  IRef<_iEndpointInfos> infos = EndpointsGet();
  std::vector<TkyxEndpointInfo*> found =
      infos->Items()->Filter([AEndpoint](TkyxEndpointInfo* AInfoItem) { return AInfoItem->Target() == AEndpoint; });
  KYX_ASSERT(found.size() <= 1);
  if (found.empty()) return false;
  AInfo = found.front();
  return true;
}

TkyxEndpointInfo* TkyxEndpointInfoController::ItemGetAssert(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  TkyxEndpointInfo* info = nullptr;
  if (!ItemGetCheck(AEndpoint, info))
    throw EListError(Format("Item for \"%s\" endpoint could not be found", {AEndpoint->FriendlyNameGet()}));
  return info;
}

// False covers both "already right" and "could not be done"; true means that a write was made.
// With AMuxPinId 3, a master reading 2 is written and gives true, while a master reading 3 is left
// alone and gives false.
bool TkyxEndpointInfoController::MuxCheckUpdate(TkyxSonyx_MeasurementHostControl* AControl, uint32_t AMuxPinId) {
  if (AControl == nullptr || !AControl->IsValidGet()) return false;
  TkyxSonyx_MeasurementHostChannelControlBase* master = AControl->Master();
  if (master == nullptr || master->IsBad()) return false;
  const Variant value = master->ValueVariantGet();
  if (VarIsError(value)) return false;  // unreadable: never written blind
  const Variant wanted(AMuxPinId);
  if (!TkyxSonyx_MeasurementHostChannelControlBase::ValuesDiffer(value, wanted)) return false;
  master->ValueVariantSet(wanted);
  return true;
}

bool TkyxEndpointInfoController::MuteCheckUpdate(TkyxSonyx_MeasurementHostChannelControlBase* AChannelControl,
                                                 bool AMute) {
  if (AChannelControl == nullptr || AChannelControl->IsBad()) return false;
  const Variant value = AChannelControl->ValueVariantGet();
  if (VarIsError(value)) return false;  // unreadable: never written blind
  if (value.AsBoolean() == AMute) return false;
  AChannelControl->ValueVariantSet(Variant(AMute));
  return true;
}

bool TkyxEndpointInfoController::MuteCheckUpdate(TkyxSonyx_MeasurementHostControl* AControl, bool AMute) {
  if (AControl == nullptr || !AControl->IsValidGet()) return false;
  bool written = MuteCheckUpdate(AControl->Master(), AMute);
  TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsGet();
  // The call stands left of the "or", so each channel is handled even when an earlier one was
  // written. With the operands swapped, the first write would stop the rest from being muted.
  if (channels != nullptr)
    for (int32_t i = 0; i < channels->Count(); ++i) written = MuteCheckUpdate(channels->ItemGet(i), AMute) || written;
  return written;
}

// "TkyxEndpointInfoController_AppInput" first becomes "_AppInput" and then "AppInput". The base
// class itself ends up with an empty name, and a class without the prefix loses at most a leading
// underscore.
std::string TkyxEndpointInfoController::RoleName() const {
  std::string name = ClassName();
  if (name.starts_with(CEndpointInfoControllerClassPrefix)) name.erase(0, CEndpointInfoControllerClassPrefix.size());
  if (!name.empty() && name.front() == '_') name.erase(0, 1);
  return name;
}

TkyxEndpointInfo* TkyxEndpointInfoController::EndpointInfoCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  return Create<TkyxEndpointInfo>(AEndpoint, this);
}

void TkyxEndpointInfoController::EndpointPathChanged(TkyxEndpointInfo* AEndpointInfo) {}

bool TkyxEndpointInfoController::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  KYX_ASSERT(Target() != nullptr);
  return Target()->EndpointAccept(AEndpoint);
}

// A role that can be activated must override this, since ActiveSet on any of its infos ends up
// here.
void TkyxEndpointInfoController::EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) {
  throw EAbstractError("Abstract Error");
}

// The filter calls back into AInfo through a bound method, so the path controller must not outlive
// the info. PathGet stores the result in the info, whose destructor deletes it.
TkyxSonyxworkPathController* TkyxEndpointInfoController::EndpointPathCreate(TkyxEndpointInfo* AInfo) {
  KYX_ASSERT(AInfo != nullptr);
  IRef<TkyxSonyxworkConnectionPointAcceptFunc> filter = TkyxSonyxworkConnectionPointFilter::Accept(
      TkyxSonyxworkConnectionPointFilter::_tAcceptFuncImpl_Method::_tImpl::Of(
          AInfo, &TkyxEndpointInfo::PathConnectionPointAccept));
  return Create<TkyxSonyxworkPathController>(AInfo->Target(), filter.get(), true, nullptr);
}

// Goes through PathGet, so merely asking for the activity builds the path if there is none yet.
bool TkyxEndpointInfoController::IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) {
  return AEndpointInfo != nullptr && AEndpointInfo->PathGet()->PathPartsGet()->Count() > 0;
}

bool TkyxEndpointInfoController::PathConnectionPointAccept(TkyxEndpointInfo* AInfo,
                                                           TkyxSonyxworkConnectionPointBase* ACP) {
  throw EAbstractError("Abstract Error");
}

void TkyxEndpointInfoController::TargetPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                       const std::string& APropertyName) {
  TkyxMeasurementController* controller = Target();
  const int32_t relayed = controller != nullptr ? PropertyChangeNameIndexOfC(controller, AInitiator,
                                                                             EndpointInfoController_NamesRelayed(),
                                                                             APropertyName)
                                                : -1;
  // A new endpoint list: the next read builds a new list over it.
  if (relayed == 1 && IsTargetValid()) FEndpoints.reset();
  _tWrapper::TargetPropertyChanged(ASender, AReceiver, AInitiator, APropertyName);
  if (relayed < 0) return;
  // A listener that throws is reported here and does not break off the notification the
  // measurement controller is still sending.
  try {
    PropertyChanged(EndpointInfoController_NamesRelayed()[relayed]);
  } catch (const std::exception& E) {
    ApplicationExceptionHandlerGet()->HandleException(E);
  }
}

TkyxEndpointInfo* TkyxEndpointInfoController::ItemCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  KYX_ASSERT(EndpointAccept(AEndpoint));
  // While the view is still being created FEndpoints is not set, so infos made during that time
  // pass without this search. It guards the items added later.
  if (FEndpoints) {
    for (int32_t i = 0; i < FEndpoints->CountGet(); ++i)
      if (FEndpoints->ItemGet(i)->Target() == AEndpoint)
        throw EListError(
            Format("{%s} Duplicate item for \"%s\" endpoint", {RoleName(), AEndpoint->FriendlyNameGet()}));
  }
  TkyxEndpointInfo* info = EndpointInfoCreate(AEndpoint);
  // Until it is returned, the info belongs to this method, so a failed registration has to delete
  // it here.
  try {
    info->PropertyChangeNotificationForce(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxEndpointInfoController::ItemPropertyChanged));
  } catch (...) {
    delete info;
    throw;
  }
  return info;
}

bool TkyxEndpointInfoController::ItemCreateFailed(const Exception& AException,
                                                  TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  return !DebugModeCheck();
}

bool TkyxEndpointInfoController::EndpointAcceptFilter(TkyxSonyx_MeasurementHostEndpoint* const& AEndpoint) {
  return EndpointAccept(AEndpoint);
}

// The initiator is checked along with the name, so that only the info's own "Path" change reaches
// the role's hook.
void TkyxEndpointInfoController::ItemPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                     const std::string& APropertyName) {
  auto* info = dynamic_cast<TkyxEndpointInfo*>(ASender);
  if (info == nullptr || !PropertyChangeNameCheck(info, AInitiator, "Path", APropertyName)) return;
  EndpointPathChanged(info);
}

}  // namespace kyx
