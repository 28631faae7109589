#include "lib/DSP/Measurement/kyxSonyx_Measurements.h"

#include <charconv>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxSysUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementPaths) {
  using T = TkyxSonyx_MeasurementPaths;
  b.Prop("Response", &T::Response);
  b.Prop("Stimulus", &T::Stimulus);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_Measurement) {
  using T = TkyxSonyx_Measurement;
  b.Prop("Id", &T::IdGet, &T::IdSet);
  b.Prop("Paths", &T::Paths);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_Measurements) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_NetworkState) {
  using T = TkyxSonyx_NetworkState;
  b.Prop("Nodes", &T::Nodes);
  b.Prop("Pins", &T::Pins);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_NetworkNode) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_NetworkPin) {
  using T = TkyxSonyx_NetworkPin;
  b.Prop("Id", &T::IdGet, &T::IdSet);
  b.Prop("NodeId", &T::NodeIdGet, &T::NodeIdSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_NetworkNodes) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_NetworkPins) {}

// --- Measurement paths ---------------------------------------------------------------------

void TkyxSonyx_MeasurementPaths::AfterConstruction() {
  TkyxSonyx_Persistent::AfterConstruction();
  PathForce(FResponse, "Response");
  PathForce(FStimulus, "Stimulus");
}

TkyxSonyx_MeasurementPaths::~TkyxSonyx_MeasurementPaths() {
  // The owned paths outlive this part of the object; what they announce
  // while being freed must not reach PathChanged.
  if (FResponse != nullptr) FResponse->PropertyChangeNotificationRemove(this);
  if (FStimulus != nullptr) FStimulus->PropertyChangeNotificationRemove(this);
}

TkyxSonyxworkPath* TkyxSonyx_MeasurementPaths::PathForce(TkyxSonyxworkPath*& AField, const std::string& AName) {
  if (AField == nullptr) {
    ObjectPropertyForce(AField, AName);
    KYX_ASSERT(AField != nullptr);
    AField->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementPaths::PathChanged));
  }
  return AField;
}

int32_t TkyxSonyx_MeasurementPaths::PartsCount() const {
  return (FResponse != nullptr ? FResponse->Count() : 0) + (FStimulus != nullptr ? FStimulus->Count() : 0);
}

void TkyxSonyx_MeasurementPaths::PathChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                             const std::string& APropertyName) {
  PropertyChangeNotify(ASender, AReceiver, AInitiator, APropertyName);
  // A path announces "*" when its parts were replaced as a whole: that is a
  // new Response or Stimulus for whoever watches this pair.
  if (APropertyName != "*" || dynamic_cast<TkyxSonyxworkPath*>(AInitiator) == nullptr) return;
  if (AInitiator == FResponse)
    PropertyChanged("Response");
  else if (AInitiator == FStimulus)
    PropertyChanged("Stimulus");
}

void TkyxSonyx_MeasurementPaths::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TkyxSonyx_Persistent::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementPaths*>(ADest);
  KYX_ASSERT(dest != nullptr && dest->FResponse != nullptr && dest->FStimulus != nullptr);
  dest->FStimulus->Assign(FStimulus);
  dest->FResponse->Assign(FResponse);
}

// --- Measurement ----------------------------------------------------------------------------

void TkyxSonyx_Measurement::AfterConstruction() {
  TkyxSonyx_Persistent::AfterConstruction();
  if (FId.empty()) FId = GUIDStringNew();
  if (FPaths == nullptr) {
    ObjectPropertyForce(FPaths, "Paths");
    KYX_ASSERT(FPaths != nullptr);
    FPaths->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
  }
}

void TkyxSonyx_Measurement::IdSet(const TkyxSonyx_MeasurementId& AValue) {
  // The identifier is what a stored measurement is found by: only a load
  // may set it.
  KYX_ASSERT(State() == kyxposLoading);
  PropertyUpdate("Id", FId, AValue);
}

void TkyxSonyx_Measurement::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TkyxSonyx_Persistent::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_Measurement*>(ADest);
  KYX_ASSERT(dest != nullptr && dest->FPaths != nullptr);
  dest->PropertyUpdate("Id", dest->FId, FId);
  dest->FPaths->Assign(FPaths);
}

void TkyxSonyx_Measurement::StateUpdateEnd() {
  const bool loaded = StatePrevious() == kyxposLoading;
  TkyxSonyx_Persistent::StateUpdateEnd();
  // Measurements are told apart by their Id: a loaded one without it gets
  // one, as a new one does.
  if (loaded && FId.empty()) PropertyUpdate("Id", FId, GUIDStringNew());
}

TkyxSonyx_Measurement* TkyxSonyx_Measurements::ByIdGet(const TkyxSonyx_MeasurementId& AId) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemTGet(i)->IdGet() == AId) return ItemTGet(i);
  throw EListError(Format("Invalid Measurement ID: %s", {AId}));
}

// --- Network state -----------------------------------------------------------------------

// Nothing of the endpoints is recorded: a network state is filled only by
// loading or copying.
TkyxSonyx_NetworkState::TkyxSonyx_NetworkState(
    const std::vector<TkyxSonyx_MeasurementHostEndpoint*>& /*AEndpoints*/) {}

void TkyxSonyx_NetworkState::RestoreTo(const std::vector<TkyxSonyx_MeasurementHostEndpoint*>& /*AEndpoints*/) {}

TkyxSonyx_NetworkNodes* TkyxSonyx_NetworkState::Nodes() { return ObjectPropertyForce(FNodes, "Nodes"); }

TkyxSonyx_NetworkPins* TkyxSonyx_NetworkState::Pins() { return ObjectPropertyForce(FPins, "Pins"); }

void TkyxSonyx_NetworkState::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TkyxSonyx_MeasurementHostConfigurationItem::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_NetworkState*>(ADest);
  KYX_ASSERT(dest != nullptr);
  dest->Nodes()->Assign(Nodes());
  dest->Pins()->Assign(Pins());
}

bool TkyxSonyx_NetworkState::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = dynamic_cast<TkyxSonyx_NetworkState*>(AItem);
  KYX_ASSERT(other != nullptr);
  return Nodes()->Equals(other->Nodes()) && Pins()->Equals(other->Pins());
}

bool TkyxSonyx_NetworkNode::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  return AItem == this;
}

TkyxSonyx_NetworkPin::TkyxSonyx_NetworkPin(TkyxSonyx_NetworkNode* ANode, int32_t AId) : FId(AId), FNode(ANode) {
  KYX_ASSERT(ANode != nullptr);
}

int32_t TkyxSonyx_NetworkPin::NodeIdGet() const { throw EkyxNotImplemented(this, "NodeIdGet"); }

void TkyxSonyx_NetworkPin::StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) {
  KYX_ASSERT(AStorage != nullptr);
  // Read as text and parsed here: the storage's own conversion would take
  // an empty or malformed value for 0, or fail with a conversion error
  // that is no load error.
  const Variant stored = AStorage->ReadValue(this, AObjectName, "NodeId", TypeInfo<std::string>(), false);
  if (VarIsClear(stored)) AStorage->ValueErrorRaise(AObjectName, "NodeId", "a network pin needs its node");
  const std::string text = stored.AsString();
  int32_t nodeId = 0;
  const char* const end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, nodeId);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end)
    AStorage->ValueErrorRaise(AObjectName, "NodeId", Format("\"%s\" is no node position", {text}));
  FNodeId = nodeId;
  // The pin's list is one level up, the state that holds both lists two.
  auto* state = dynamic_cast<TkyxSonyx_NetworkState*>(AStorage->ObjectFromStoreStackLookup(2));
  if (state == nullptr) AStorage->ValueErrorRaise(AObjectName, "NodeId", "a network pin outside a network state");
  // A stored position is outside data: one that names no node is refused
  // as a load error rather than left to the list's index check.
  if (FNodeId < 0 || FNodeId >= state->Nodes()->Count())
    AStorage->ValueErrorRaise(AObjectName, "NodeId",
                              Format("no node %d among %d", {FNodeId, state->Nodes()->Count()}));
  FNode = state->Nodes()->ItemGet(FNodeId);
  TkyxSonyx_MeasurementHostConfigurationItem::StorageLoad(AStorage, AObjectName);
}

void TkyxSonyx_NetworkPin::AssignToInternal(TkyxSonyx_Persistent* /*ADest*/) {
  throw EkyxNotSupported(this, "AssignToInternal");
}

bool TkyxSonyx_NetworkPin::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = dynamic_cast<TkyxSonyx_NetworkPin*>(AItem);
  KYX_ASSERT(other != nullptr);
  const bool nodesEqual = FNode == other->FNode || (FNode != nullptr && FNode->Equals(other->FNode));
  return nodesEqual && FId == other->FId;
}

// --- Registration --------------------------------------------------------------------------

void kyxSonyx_Measurements_Register() {
  for (TClass c : {TkyxSonyx_Measurements::StaticClass(), TkyxSonyx_Measurement::StaticClass(),
                   TkyxSonyx_NetworkState::StaticClass(), TkyxSonyx_NetworkNodes::StaticClass(),
                   TkyxSonyx_NetworkNode::StaticClass(), TkyxSonyx_NetworkPins::StaticClass(),
                   TkyxSonyx_NetworkPin::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
