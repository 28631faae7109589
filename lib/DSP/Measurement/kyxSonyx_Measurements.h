#pragma once
// The persisted description of a measurement: the pair of signal paths it
// streams through (the response path, along which the recorded signal comes
// in, and the stimulus path, along which the test signal goes out), a
// measurement that carries such a pair under an identifier, the list of
// measurements looked up by identifier, and a container of network state
// (nodes and pins).
//
// All of it lives on the user-interface thread.
//
//   auto* m = Create<TkyxSonyx_Measurement>();     // Id: a fresh braced GUID
//   m->Paths()->Response()->Assign(responsePath);  // announces "Response" on Paths
//   measurements->Add(m);
//   TkyxSonyx_Measurement* again = measurements->ByIdGet(m->IdGet());
//
// The network state is filled only by loading or copying: made from
// endpoints it records nothing, and restoring it onto endpoints does
// nothing. Nothing else in the system makes or reads one.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/Math/kyxSonyx_Persistent.h"

namespace kyx {

class TkyxSonyxworkPath;
class TkyxSonyx_MeasurementHostEndpoint;

using TkyxSonyx_MeasurementId = std::string;

// --- Measurement paths ---------------------------------------------------------------------

// The response and the stimulus path, published and stored under these
// names. Both are owned, made when the object is completed and never
// replaced; their changes are relayed as this object's own, and a path
// whose parts were replaced as a whole ("*") is announced as "Response" or
// "Stimulus" as well.
class TkyxSonyx_MeasurementPaths : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementPaths, TkyxSonyx_Persistent)
public:
  // Runs the inherited completion, then makes Response and then Stimulus.
  void AfterConstruction() override;
  // Stops listening to both paths: they are freed later, by the base, and
  // announce their clearing then.
  ~TkyxSonyx_MeasurementPaths() override;

  TkyxSonyxworkPath* Response() const { return FResponse; }
  TkyxSonyxworkPath* Stimulus() const { return FStimulus; }
  // The sum of the part counts of both paths.
  int32_t PartsCount() const;

protected:
  // Copies Stimulus, then Response, into the destination's paths.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  void PathChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  TkyxSonyxworkPath* PathForce(TkyxSonyxworkPath*& AField, const std::string& AName);
  TkyxSonyxworkPath* FResponse = nullptr;
  TkyxSonyxworkPath* FStimulus = nullptr;
};

// --- Measurement ----------------------------------------------------------------------------

// A pair of paths under an identifier; published and stored: "Id", "Paths".
class TkyxSonyx_Measurement : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_Measurement, TkyxSonyx_Persistent)
public:
  // Runs the inherited completion; an empty Id becomes the text of a new
  // braced GUID; makes Paths and relays its changes.
  void AfterConstruction() override;

  const TkyxSonyx_MeasurementId& IdGet() const { return FId; }
  // Only while the object is being loaded (assertion).
  void IdSet(const TkyxSonyx_MeasurementId& AValue);
  TkyxSonyx_MeasurementPaths* Paths() const { return FPaths; }

protected:
  // Copies the Id directly (not through the load-only setter), then Paths.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // At the end of a load, an Id still empty (none stored, or stored empty)
  // becomes the text of a new braced GUID, announced as "Id".
  void StateUpdateEnd() override;

private:
  TkyxSonyx_MeasurementId FId;
  TkyxSonyx_MeasurementPaths* FPaths = nullptr;
};

// An owning list of measurements in insertion order; two of them may carry
// the same Id.
class TkyxSonyx_Measurements : public TkyxSonyx_PersistentItemsT<TkyxSonyx_Measurement> {
  KYX_DECLARE_CLASS(TkyxSonyx_Measurements, TkyxSonyx_PersistentItems)
public:
  // The first measurement, in list order, whose Id equals AId (with case);
  // EListError "Invalid Measurement ID: %s" when there is none.
  TkyxSonyx_Measurement* ByIdGet(const TkyxSonyx_MeasurementId& AId) const;
};

// --- Network state -----------------------------------------------------------------------

// No values of its own: two nodes are equal only when they are one object.
class TkyxSonyx_NetworkNode : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_NetworkNode, TkyxSonyx_MeasurementHostConfigurationItem)

protected:
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
};

// A pin of a node: Id (published) and its node, stored as the node's
// position in the network state ("NodeId"). A pin can be loaded but not
// stored ("NodeIdGet" is not implemented) and not copied.
class TkyxSonyx_NetworkPin : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_NetworkPin, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // The class factory's form (storage).
  TkyxSonyx_NetworkPin() = default;
  // ANode must be given (assertion).
  TkyxSonyx_NetworkPin(TkyxSonyx_NetworkNode* ANode, int32_t AId);

  int32_t IdGet() const { return FId; }
  void IdSet(int32_t AValue) { FId = AValue; }
  TkyxSonyx_NetworkNode* Node() const { return FNode; }
  // EkyxNotImplemented "NodeIdGet".
  int32_t NodeIdGet() const;
  // Kept for the load hook, which binds the node.
  void NodeIdSet(int32_t AValue) { FNodeId = AValue; }

  // Loading: reads the stored "NodeId" (a decimal integer, nothing else),
  // binds Node to that node of the network state two levels up in the
  // storage's object stack, then the inherited hook. A missing, malformed
  // or out-of-range value raises the storage's load error.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

protected:
  // EkyxNotSupported "AssignToInternal".
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // Equal nodes and the same Id.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  int32_t FId = 0;
  int32_t FNodeId = -1;
  TkyxSonyx_NetworkNode* FNode = nullptr;
};

class TkyxSonyx_NetworkNodes : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_NetworkNode> {
  KYX_DECLARE_CLASS(TkyxSonyx_NetworkNodes, TkyxSonyx_MeasurementHostConfigurationItems)
};

class TkyxSonyx_NetworkPins : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_NetworkPin> {
  KYX_DECLARE_CLASS(TkyxSonyx_NetworkPins, TkyxSonyx_MeasurementHostConfigurationItems)
};

// Nodes and pins (their ItemGet gives the typed item, EListError outside
// the list), published and stored under these names, owned and made
// on first read.
class TkyxSonyx_NetworkState : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_NetworkState, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // The class factory's form (storage, copies).
  TkyxSonyx_NetworkState() = default;
  // Records nothing of the endpoints.
  explicit TkyxSonyx_NetworkState(const std::vector<TkyxSonyx_MeasurementHostEndpoint*>& AEndpoints);
  // Does nothing.
  void RestoreTo(const std::vector<TkyxSonyx_MeasurementHostEndpoint*>& AEndpoints);

  TkyxSonyx_NetworkNodes* Nodes();
  TkyxSonyx_NetworkPins* Pins();

protected:
  // Copies Nodes, then Pins.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // Equal node lists and equal pin lists.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  TkyxSonyx_NetworkNodes* FNodes = nullptr;
  TkyxSonyx_NetworkPins* FPins = nullptr;
};

// Registers the module's classes with the class registry, in this order:
// Measurements, Measurement, NetworkState, NetworkNodes, NetworkNode,
// NetworkPins, NetworkPin. May run again without harm.
void kyxSonyx_Measurements_Register();

}  // namespace kyx
