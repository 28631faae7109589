// The rebuild of the media network from the tree and of the endpoint list
// from the network; members of the host configuration root.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

// Adds the connections of one interface to AGraph. The two ids are the positions of the device and
// the interface in their lists, as the caller passes them. An exception midway leaves the
// connections added so far in the graph, so callers must be ready to discard it.
void TkyxSonyx_MeasurementHostConfiguration::TopologyNetworkBuild(
    int32_t ADeviceId, int32_t AInterfaceId, TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* AConnections,
    TkyxSonyxwork* AGraph) {
  KYX_ASSERT(AGraph != nullptr);
  KYX_ASSERT(AConnections != nullptr);
  for (int32_t k = 0; k < AConnections->Count(); ++k) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection* connection = AConnections->ItemGet(k);
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* from = connection->FromGet();
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* to = connection->ToGet();
    // Signal enters a node and leaves it; at the filter itself the sides are swapped.
    TkyxSonyxworkConnectionPointBase* fromPoint = AGraph->ConnectionPointForce(
        ADeviceId, AInterfaceId, from->NodeId(), from->PinId(),
        from->NodeId() == CkyxSonyx_TopologyFilterNodeId ? kyxqzcctInbound : kyxqzcctOutbound, false);
    TkyxSonyxworkConnectionPointBase* toPoint = AGraph->ConnectionPointForce(
        ADeviceId, AInterfaceId, to->NodeId(), to->PinId(),
        to->NodeId() == CkyxSonyx_TopologyFilterNodeId ? kyxqzcctOutbound : kyxqzcctInbound, false);
    AGraph->ConnectionAdd(fromPoint, toPoint, true);
  }
}

// Builds a complete new graph aside, swaps it in, brings the endpoint list in line with it and
// frees the old graph last. A fault in one topology or one physical connection is reported and
// costs only that part; any other exception ends the run.
void TkyxSonyx_MeasurementHostConfiguration::EndpointsSynchronize() {
  // Requests made under a lock before this run are served by it; the
  // release of the lock must not rebuild everything a second time.
  const int32_t served = FEndpointsSynchronizeRequestCount;
  // This variable names the graph that must be deleted on leaving: the new one until the exchange,
  // the replaced one afterwards. That is why one delete in the handler and one at the end are
  // enough.
  TkyxSonyxwork* graph = new TkyxSonyxwork();
  try {
    TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
    for (int32_t i = 0; i < devices->Count(); ++i) {
      TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = devices->ItemGet(i)->Interfaces();
      for (int32_t j = 0; j < interfaces->Count(); ++j) {
        TkyxSonyx_MeasurementHostDeviceInterface* iface = interfaces->ItemGet(j);
        KYX_ASSERT(iface != nullptr);
        TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = iface->TopologyGet();
        TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* connections = topology->ConnectionsGet();
        if (connections->Count() > 0) {
          try {
            // A topology that cannot be built must leave nothing half-built
            // behind: it is tried alone first.
            std::unique_ptr<TkyxSonyxwork> scratch(new TkyxSonyxwork());
            TopologyNetworkBuild(i, j, connections, scratch.get());
            // Frees the trial graph before the real build, so the two copies of this topology do
            // not exist together.
            scratch.reset();
            TopologyNetworkBuild(i, j, connections, graph);
          } catch (const EkyxSonyxworkInitializationException& e) {
            topology->ErrorsGet()->Report(&e);
          }
        }
        TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = iface->PinsGet();
        KYX_ASSERT(pins != nullptr);
        for (int32_t k = 0; k < pins->Count(); ++k) {
          TkyxSonyx_MeasurementHostDevicePin* pin = pins->ItemGet(k);
          // Only a connected interface has its physical connections checked again; for the others,
          // the connections already known still enter the graph below.
          if (iface->Connected()) pin->PhysicalConnectionCheckUpdate();
          TkyxSonyx_MeasurementHostDevicePhysicalConnections* links = pin->PhysicalConnectionsExisting();
          if (links == nullptr) continue;
          for (int32_t l = 0; l < links->Count(); ++l) {
            // The try stands inside the loop so that one bad connection does not keep the pin's
            // remaining ones out of the graph.
            try {
              links->ItemGet(l)->NetworkConnectionCheckForce(graph);
            } catch (const EkyxSonyxworkInitializationException& e) {
              topology->ErrorsGet()->Report(&e);
            }
          }
        }
      }
    }
    // Readers only ever see a whole graph.
    graph = std::atomic_ref<TkyxSonyxwork*>(FNetwork).exchange(graph);
    // The new graph is already published here. If this call raises, it stays in place and the
    // handler deletes the old one.
    EndpointsNetworkSynchronize(FNetwork);
  } catch (...) {
    delete graph;
    throw;
  }
  // Deleted only after the endpoints have been moved to the new graph. On a first run the old
  // pointer may be null, which delete accepts.
  delete graph;
  FEndpointsSynchronizeRequestCount -= served;
}

// Adds endpoints for the points that have none yet and keeps the existing ones; it removes none.
// New endpoints are collected first, then listed, then bound to their pins, and announced last.
// Failures are held until the end so that unlocking and cleaning up still take place.
void TkyxSonyx_MeasurementHostConfiguration::EndpointsNetworkSynchronize(TkyxSonyxwork* AGraph) {
  KYX_ASSERT(AGraph != nullptr);
  TkyxSonyx_MeasurementHostEndpoints* endpoints = EndpointsGet();
  TkyxPropertyChangeNotifications* notifications = endpoints->PropertyChangeNotifications();
  // Paired with the Unlock further down. Both stages in between catch everything, so neither can
  // leave the notifications locked.
  notifications->Lock();
  // New endpoints enter the list in the order of their ids, whatever the graph's order.
  std::unique_ptr<TStringList> created = SortedStringListCreate(false);
  std::exception_ptr failure;
  try {
    const TkyxSonyxworkConnectionPoints points =
        AGraph->EnumEndpoints({kyxqzccfSource, kyxqzccfSink}, -1, -1, kyxSonyxworkNodeIdInterface);
    for (TkyxSonyxworkConnectionPointBase* point : points) {
      KYX_ASSERT(point->ComponentGet() != nullptr &&
                 point->ComponentGet()->NodeIdGet() == kyxSonyxworkNodeIdInterface);
      TkyxSonyx_MeasurementHostDevicePin* pin = NetworkConnectionPoint_PinGet(point);
      if (pin->KindGet() == kyxqzmhdpkInternal) continue;
      const TkyxMediaServerEndpointId id = EndpointIdGenerate(pin);
      // Both conditions are needed: a physical pin with a data flow still gets the plain endpoint
      // class, as does a software pin without one.
      const bool streams = pin->DataFlowGet() != kyxqzmhdpdfNone && pin->KindGet() == kyxqzmhdpkSoftware;
      const TClass endpointClass = streams ? TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass()
                                           : TkyxSonyx_MeasurementHostEndpoint::StaticClass();
      TkyxSonyx_MeasurementHostEndpoint* existing = nullptr;
      // A known id keeps its object, so pointers to it stay valid. Its class must still fit the
      // pin, which the assertion checks.
      if (endpoints->Find(id, existing)) {
        KYX_ASSERT(existing->ClassType() == endpointClass);
        continue;
      }
      TkyxSonyx_MeasurementHostEndpoint* endpoint =
          streams ? Create<TkyxSonyx_MeasurementHostEndpoint_Software>(id) : Create<TkyxSonyx_MeasurementHostEndpoint>(id);
      // The list of created endpoints does not own them, so one that could not be entered has to
      // be deleted here.
      try {
        endpoint->FAssociatedPin = pin;
        endpoint->FHost = this;
        created->AddObject(endpoint->Id(), endpoint);
      } catch (...) {
        endpoint->FAssociatedPin = nullptr;
        delete endpoint;
        throw;
      }
    }
  } catch (...) {
    // The endpoints collected before the failure are still added and bound below.
    failure = std::current_exception();
  }
  try {
    // All new endpoints are listed before the first one is bound, so binding meets the complete
    // list. The pin noted earlier is cleared so that AssociatedPinSet starts from none.
    for (int32_t i = 0; i < created->Count(); ++i)
      endpoints->Add(static_cast<TkyxSonyx_MeasurementHostEndpoint*>(created->Objects(i)));
    for (int32_t i = 0; i < created->Count(); ++i) {
      auto* endpoint = static_cast<TkyxSonyx_MeasurementHostEndpoint*>(created->Objects(i));
      endpoint->FAssociatedPin = nullptr;
      endpoint->AssociatedPinSet(EndpointIdResolve(endpoint->Id()));
    }
    // Runs over the whole list, not just the new endpoints, because a rebuilt network can also
    // change the software pin belonging to an older one.
    for (int32_t i = 0; i < endpoints->Count(); ++i) {
      TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
      if (endpoint->IsPinConnected() && endpoint->AssociatedPin()->KindGet() == kyxqzmhdpkPhysical)
        endpoint->SoftwarePinCheckRefresh();
    }
  } catch (...) {
    // The first failure is the one reported; a later one does not replace it.
    if (!failure) failure = std::current_exception();
  }
  notifications->Unlock();
  for (int32_t i = 0; i < created->Count(); ++i) {
    auto* endpoint = static_cast<TkyxSonyx_MeasurementHostEndpoint*>(created->Objects(i));
    // Membership decides ownership: a listed endpoint is announced, now that notifications are
    // unlocked, and one that never got in is deleted. If adding the second of three raises before
    // it is listed, the first is announced and the other two are freed.
    if (endpoints->Contains(endpoint)) {
      endpoints->PropertyChanged(endpoint, "ItemAdded");
    } else {
      endpoint->FAssociatedPin = nullptr;
      delete endpoint;
    }
  }
  // Raised again only after the cleanup, and passed on by EndpointsSynchronize, which then leaves
  // its request count unreduced.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kyx
