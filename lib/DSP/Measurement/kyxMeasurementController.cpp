#include "lib/DSP/Measurement/kyxMeasurementController.h"

#include <string_view>
#include <vector>

#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurementController) {
  using T = TkyxMeasurementController;
  b.Prop("AppInput", &T::AppInput, &T::AppInputSet);
  b.Prop("Generator", &T::Generator, &T::GeneratorSet);
  b.Prop("Response", &T::Response, &T::ResponseSet);
  b.Prop("Stimulus", &T::Stimulus, &T::StimulusSet);
  b.Prop("StimulusSources", &T::StimulusSources, &T::StimulusSourcesSet);
  b.Prop("PathsSelected", &T::PathsSelected, &T::PathsSelectedSet);
}
KYX_IMPLEMENT_CLASS(TkyxPathPartInfo) {
  using T = TkyxPathPartInfo;
  b.Prop("PartType", &T::PartTypeGet);
  b.Prop("Parameters", &T::ParametersGet);
  b.Prop("Scope", &T::ScopeGet);
}

namespace {

using TMeasurementPathsWrapper = TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementPaths>;
using TControllerWrapper = TkyxSonyx_Persistent_WrapperT<TkyxMeasurementController>;

constexpr std::string_view CScopeEntryKindPrefix = "TkyxSonyxworkPathPartScopeEntry_";

// The role controller of class W wrapping AController, owned by it under
// AName (registered before anything else can fail, so that it is freed
// with the controller), whose changes the controller hears.
template <class W>
void MeasurementControllerRoleCreate(TkyxMeasurementController* AController, W*& AField, const std::string& AName) {
  AField = TControllerWrapper::Wrap<W>(AController);
  AController->ObjectPropertyRegister(AField, AName);
  AField->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(AController, &TkyxPersistent::PropertyChangeNotify));
}

}  // namespace

// --- Measurement controller -----------------------------------------------------------------

TkyxMeasurementController::TkyxMeasurementController()
    : TMeasurementPathsWrapper(Create<TkyxSonyx_MeasurementPaths>()) {
  FPath_Default = Target();
}

void TkyxMeasurementController::AfterConstruction() {
  TMeasurementPathsWrapper::AfterConstruction();
  MeasurementControllerRoleCreate(this, FAppInput, "AppInput");
  MeasurementControllerRoleCreate(this, FGenerator, "Generator");
  MeasurementControllerRoleCreate(this, FResponse, "Response");
  MeasurementControllerRoleCreate(this, FStimulus, "Stimulus");
  MeasurementControllerRoleCreate(this, FStimulusSources, "StimulusSources");
  FPathsSelected = Create<TkyxSonyx_MeasurementPaths>();
  ObjectPropertyRegister(FPathsSelected, "PathsSelected");
  FPathsSelected->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
  KYX_ASSERT(FAppInput != nullptr && FGenerator != nullptr && FResponse != nullptr && FStimulus != nullptr &&
             FStimulusSources != nullptr && FPathsSelected != nullptr);
}

TkyxMeasurementController::~TkyxMeasurementController() {
  if (FEndpoints != nullptr) FreeNotificationRemoveFrom(FEndpoints, this);
  FEndpoints = nullptr;
  // The default target belongs to this controller, yet the wrapper it
  // derives from only lets it go in the inherited destructor. The wanted
  // order (the inherited destruction first, then the target) cannot be had:
  // C++ runs a base's destructor only after this body, and once this body is
  // done the derived parts that know the target are gone. So the target is
  // freed here, while the roles still listen. The wrapper hears its target
  // go while this object is already being destroyed, so it only forgets it
  // (it does not free this object a second time), and its own destructor then
  // finds no target to unregister from.
  TkyxSonyx_MeasurementPaths* paths = FPath_Default;
  FPath_Default = nullptr;
  delete paths;
}

bool TkyxMeasurementController::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) const {
  if (AEndpoint == nullptr) return false;
  TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
  return pin != nullptr && (FAcceptDisconnected || pin->IsDeviceConnected());
}

TkyxSonyx_MeasurementHostEndpoints* TkyxMeasurementController::EndpointsGet() const {
  KYX_ASSERT(FEndpoints != nullptr);
  return FEndpoints;
}

void TkyxMeasurementController::EndpointsSet(TkyxSonyx_MeasurementHostEndpoints* AValue) {
  if (!PropertyUpdateReference(FEndpoints, AValue, TNotifyEvent::Of(this, &TkyxMeasurementController::EndpointsFreed),
                               TkyxPropertyChangeNotifyEvent(), "Endpoints"))
    return;
  if (FPathsSelected->PartsCount() == 0 && Target() != nullptr) FPathsSelected->Assign(Target());
  if (FEndpoints == nullptr) return;
  // A side still empty takes the path of the first endpoint its role offers.
  if (FPathsSelected->Response()->Count() == 0) {
    IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = FAppInput->EndpointsGet();
    if (infos->CountGet() > 0) FPathsSelected->Response()->Assign(infos->ItemGet(0)->PathGet()->PathParts());
  }
  if (FPathsSelected->Stimulus()->Count() == 0) {
    IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = FStimulus->EndpointsGet();
    if (infos->CountGet() > 0) FPathsSelected->Stimulus()->Assign(infos->ItemGet(0)->PathGet()->PathParts());
  }
}

void TkyxMeasurementController::EndpointsFreed(TObject* Sender) {
  if (Sender != FEndpoints) return;
  FEndpoints = nullptr;
  if (!InDestroy()) PropertyChanged("Endpoints");
}

void TkyxMeasurementController::AcceptDisconnectedSet(bool AValue) {
  PropertyUpdate("AcceptDisconnected", FAcceptDisconnected, AValue);
}

void TkyxMeasurementController::AppInputSet(TkyxEndpointInfoController_AppInput* AValue) { FAppInput->Assign(AValue); }
void TkyxMeasurementController::GeneratorSet(TkyxEndpointInfoController_Generator* AValue) {
  FGenerator->Assign(AValue);
}
void TkyxMeasurementController::ResponseSet(TkyxEndpointInfoController_Response* AValue) { FResponse->Assign(AValue); }
void TkyxMeasurementController::StimulusSet(TkyxEndpointInfoController_Stimulus* AValue) { FStimulus->Assign(AValue); }
void TkyxMeasurementController::StimulusSourcesSet(TkyxEndpointInfoController_StimulusSources* AValue) {
  FStimulusSources->Assign(AValue);
}
void TkyxMeasurementController::PathsSelectedSet(TkyxSonyx_MeasurementPaths* AValue) {
  FPathsSelected->Assign(AValue);
}

void TkyxMeasurementController::TargetUpdate() {
  KYX_ASSERT(Target() != nullptr);
  Target()->Assign(FPathsSelected);
}

bool TkyxMeasurementController::IsRole(const TObject* AObject) const {
  return AObject != nullptr && (AObject == FAppInput || AObject == FGenerator || AObject == FResponse ||
                                AObject == FStimulus || AObject == FStimulusSources);
}

void TkyxMeasurementController::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  // A role re-announces the controller's own "AcceptDisconnected" and
  // "Endpoints" to its listeners; relayed back here it would reach this
  // controller's listeners a second time.
  if (IsRole(AInitiator) && (SameText(APropertyName, "AcceptDisconnected") || SameText(APropertyName, "Endpoints")))
    return;
  TMeasurementPathsWrapper::DoPropertyChanged(AInitiator, APropertyName);
  EndpointActivePropagate(FPathsSelected, AInitiator, APropertyName);
}

void TkyxMeasurementController::TargetPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                      TObject* AInitiator, const std::string& APropertyName) {
  EndpointActivePropagate(Target(), AInitiator, APropertyName);
}

void TkyxMeasurementController::EndpointActivePropagate(TObject* APathsObserved, TObject* AInitiator,
                                                        const std::string& APropertyName) {
  auto* paths = dynamic_cast<TkyxSonyx_MeasurementPaths*>(APathsObserved);
  if (paths == nullptr || AInitiator != paths) return;
  // The roles may be missing while the controller is built or torn down.
  auto present = [](std::initializer_list<TkyxPersistent*> ARoles) {
    std::vector<TkyxPersistent*> result;
    for (TkyxPersistent* role : ARoles)
      if (role != nullptr && !role->InDestroy()) result.push_back(role);
    return result;
  };
  paths->PropertyChangeNamesCheckPropagate2(AInitiator, {"Response", "Stimulus"}, APropertyName,
                                            {"EndpointActive", "EndpointActive"},
                                            {present({FAppInput, FResponse}),
                                             present({FGenerator, FStimulus, FStimulusSources})},
                                            true);
}

void TkyxMeasurementController::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TMeasurementPathsWrapper::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxMeasurementController*>(ADest);
  KYX_ASSERT(dest != nullptr);
  dest->FAppInput->Assign(FAppInput);
  dest->FGenerator->Assign(FGenerator);
  dest->FResponse->Assign(FResponse);
  dest->FStimulus->Assign(FStimulus);
  dest->FStimulusSources->Assign(FStimulusSources);
  dest->FPathsSelected->Assign(FPathsSelected);
}

// --- Path-part infos ----------------------------------------------------------------------

TkyxPathPartInfo::TkyxPathPartInfo(TkyxSonyxworkPathPart* APart, TkyxSonyxworkPathController* AController)
    : TkyxSonyx_Persistent_WrapperT<TkyxSonyxworkPathPart>(APart), FController(AController) {
  KYX_ASSERT(AController != nullptr);
}

void TkyxPathPartInfo::AfterConstruction() {
  TkyxSonyx_Persistent_WrapperT<TkyxSonyxworkPathPart>::AfterConstruction();
  // The controller is only referenced: an info kept longer than its
  // controller must not read a freed one.
  FreeNotificationAddTo(FController, TNotifyEvent::Of(this, &TkyxPathPartInfo::ControllerFreed));
}

TkyxPathPartInfo::~TkyxPathPartInfo() {
  if (FController != nullptr) FreeNotificationRemoveFrom(FController, this);
}

void TkyxPathPartInfo::ControllerFreed(TObject* Sender) {
  if (Sender == FController) FController = nullptr;
}

TkyxSonyxworkPathPart* TkyxPathPartInfo::PartValid() const { return IsTargetValid() ? Target() : nullptr; }

TkyxSonyxworkPathPartType TkyxPathPartInfo::PartTypeGet() const {
  TkyxSonyxworkPathPart* part = PartValid();
  return part != nullptr ? part->PartTypeGet() : static_cast<TkyxSonyxworkPathPartType>(255);
}

std::string TkyxPathPartInfo::ParametersGet() const {
  TkyxSonyxworkPathPart* part = PartValid();
  if (part == nullptr) return {};
  TkyxSonyxworkPathPartControlState* state = part->ControlStateGet();
  if (state == nullptr) return {};
  std::string result;
  for (int32_t i = 0; i < state->Values()->Count(); ++i) {
    std::string text;
    TkyxSonyxworkPathPartControlStateParameterValueBase::ToDisplayString(state->Values()->ItemTGet(i), text);
    result += (i > 0 ? "; " : "") + text;
  }
  return result;
}

std::string TkyxPathPartInfo::ScopeGet() const {
  TkyxSonyxworkPathPart* part = PartValid();
  if (part == nullptr || FController == nullptr || EkyxDestroyInProgress::Check(FController)) return {};
  const int32_t position = FController->PathParts()->IndexOf(part);
  TkyxSonyxworkPathPartScope* scope = part->Scope();
  std::string ids;
  std::string lines;
  for (int32_t i = 0; i < scope->Count(); ++i) {
    TkyxSonyxworkPathPartScopeEntry* entry = scope->ItemTGet(i);
    const std::string id = VarToStr(GetPropValue(entry, "Id"));
    std::string text = entry->DisplayNameGet();
    if (text.empty()) {
      std::string kind = entry->ClassName();
      if (kind.starts_with(CScopeEntryKindPrefix)) kind.erase(0, CScopeEntryKindPrefix.size());
      text = Format("[%s] %s", {kind, id});
    }
    ids += (i > 0 ? "." : "") + id;
    lines += (i > 0 ? "}\r\n  {" : "") + text;
  }
  return Format("(%d) - ", {position}) + ids + "\r\n  {" + lines + "}";
}

void TkyxPathPartInfo::AssignToInternal(TkyxSonyx_Persistent* /*ADest*/) {
  throw EkyxNotSupported(this, "Assign");
}

}  // namespace kyx
