/*
 * Decides for each measurement role which endpoints it offers, which connection points its paths
 * may run through and what activating an endpoint does. Response and stimulus source switch
 * multiplexers and mutes by walking the network; application input and stimulus just select a
 * path; the generator follows the stimulus. The roles meet in two selected paths of the
 * measurement controller: Response is written by the application input role, also on behalf of the
 * response role, and Stimulus by the stimulus role. Activity is read back by comparing an info's
 * path with one of these, so both must be kept up to date.
 */
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"

#include <exception>
#include <string>
#include <vector>

#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxSonyx_Measurements.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Variant.h"

namespace kyx {

// Takes the control's name first and the error text second; kyxRoles_NodeSwitch fills both in that
// order.
const char* const kyxEndpointRoles_ControlUpdateFailed =
    "Could not update control \"%s\" state due to following error:\r\n--\r\n%s";

namespace {

// The node types the roles tell apart.
constexpr TGUID CkyxRoles_KSNODETYPE_MUTE{0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
// A sum and an audio engine mark where a source's signal may join others; the stimulus source role
// stops muting beyond them.
constexpr TGUID CkyxRoles_KSNODETYPE_SUM{0xDA441A60, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr TGUID CkyxRoles_KSNODETYPE_AUDIO_ENGINE{
    0x35CAF6E4, 0xF3B3, 0x4168, {0xBB, 0x4B, 0x55, 0xE7, 0x7A, 0x46, 0x1C, 0x7E}};

using TkyxRoles_Flags = TkyxSonyxworkConnectionPointConnectionFlags;
using TkyxRoles_PointMethod = TMethod<bool(TkyxSonyxworkConnectionPointBase* const&)>;

// The flags must be exactly this one. A point that is both source and sink fails here but passes
// kyxRoles_Has, so the two helpers are not interchangeable.
bool kyxRoles_FlagsAre(TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointConnectionFlag AFlag) {
  return ACP->FlagsGet() == TkyxRoles_Flags{AFlag};
}

bool kyxRoles_Has(TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointConnectionFlag AFlag) {
  return ACP->FlagsGet().Contains(AFlag);
}

// A point without a component counts as not aggregate, so callers that go on to use the component
// need their own null check.
bool kyxRoles_IsAggregate(TkyxSonyxworkConnectionPointBase* ACP) {
  return ACP->ComponentGet() != nullptr && ACP->ComponentGet()->IsAggregate();
}

// The host configuration a pin's device belongs to (assertion when none).
TkyxSonyx_MeasurementHostConfiguration* kyxRoles_HostOfPin(TkyxSonyx_MeasurementHostDevicePin* APin) {
  KYX_ASSERT(APin != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterface* iface = APin->InterfaceGet();
  KYX_ASSERT(iface != nullptr && iface->Device() != nullptr);
  TkyxSonyx_MeasurementHostConfiguration* host = iface->Device()->Host();
  KYX_ASSERT(host != nullptr);
  return host;
}

// Falls back to the host found through the associated pin when the endpoint itself has none. The
// result is never null, because the fallback asserts each link on its way.
TkyxSonyx_MeasurementHostConfiguration* kyxRoles_HostOfInfo(TkyxEndpointInfo* AInfo) {
  KYX_ASSERT(AInfo != nullptr && AInfo->Target() != nullptr);
  TkyxSonyx_MeasurementHostConfiguration* host = AInfo->Target()->Host();
  if (host == nullptr) host = kyxRoles_HostOfPin(AInfo->Target()->AssociatedPin());
  return host;
}

// The topology node of a function point's component.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* kyxRoles_NodeOf(TkyxSonyx_MeasurementHostConfiguration* AHost,
                                                                      TkyxSonyxworkConnectionPointBase* ACP) {
  return AHost->NodeByNetworkComponentGet(ACP->ComponentGet());
}

// The first control of the point's node for an audio property, or none.
TkyxSonyx_MeasurementHostControl* kyxRoles_NodeControl(TkyxSonyx_MeasurementHostConfiguration* AHost,
                                                      TkyxSonyxworkConnectionPointBase* ACP,
                                                      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode,
                                                      TKSPROPERTY_AUDIO AProperty) {
  // No node simply means no control, so the result of kyxRoles_NodeOf can be passed in unchecked.
  TkyxSonyx_MeasurementHostControl* control = nullptr;
  if (ANode == nullptr) return nullptr;
  if (!AHost->InterfaceOf(ACP)->ControlsGet()->LookupT(ANode, AProperty, control)) return nullptr;
  return control;
}

// The network point of a pin, or none when the network has no place for it
// (a pin the device reported that the network was not built with).
TkyxSonyxworkConnectionPointBase* kyxRoles_PinPointFind(TkyxSonyx_MeasurementHostDevicePin* APin) {
  // Only EListError is taken to mean that the network has no such point. Other failures pass
  // through, so they are not mistaken for an unconnected pin.
  try {
    return kyxRoles_HostOfPin(APin)->NetworkConnectionPoint_ByPinGet(APin);
  } catch (const EListError&) {
    return nullptr;
  }
}

// The walk is crossing a topology node: the point before on the chain
// belongs to the same node.
bool kyxRoles_CrossesNode(TkyxSonyxworkTraverse::_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP) {
  // Take a walk that enters a node at pin 2 and goes on to its pin 0. At pin 2 the point before
  // belongs to another component and the answer is false; at pin 0 it belongs to the same node and
  // the answer is true. The node is thus handled once per crossing, at its second point.
  TkyxSonyxworkTraverse::_PtState state = ATraverser->PStateGet();
  return state != nullptr && state->Prev != nullptr && state->Prev->CP != nullptr &&
         state->Prev->CP->ComponentGet() == ACP->ComponentGet() && ACP->ComponentGet() != nullptr &&
         ACP->ComponentGet()->IsFunction();
}

// The control-switching step at a crossed node, after the way beyond it
// succeeded: selects the way's multiplexer input when activating and sets
// the mute switch (when AMuteAllowed). A failing control is reported through
// the application's exception handler and makes the way count as failed.
bool kyxRoles_NodeSwitch(TkyxEndpointInfoController* ARole, TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                         TkyxSonyx_MeasurementHostConfiguration* AHost, TkyxSonyxworkConnectionPointBase* ACP,
                         bool AActive, bool AMuteAllowed) {
  TkyxSonyx_MeasurementHostControl* current = nullptr;
  try {
    // Both controls are looked up before either is written, and the name
    // reported with a failure is set only around the write of its control.
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = kyxRoles_NodeOf(AHost, ACP);
    TkyxSonyx_MeasurementHostControl* mux = kyxRoles_NodeControl(AHost, ACP, node, KSPROPERTY_AUDIO_MUX_SOURCE);
    TkyxSonyx_MeasurementHostControl* mute = kyxRoles_NodeControl(AHost, ACP, node, KSPROPERTY_AUDIO_MUTE);
    // On an outbound walk from input 2 to output 0, the point before carries the 2; on an inbound
    // walk from output 0 to input 2, this point does. Both directions therefore select input 2.
    if (mux != nullptr && mux->IsValidGet()) {
      // The node's input on this way: the point the walk came from when it
      // runs with the flow, this point when it runs against it.
      const uint32_t input = ATraverser->DirectionGet() == kyxqzcctOutbound
                                 ? ATraverser->PStateGet()->Prev->CP->PinIdGet()
                                 : ACP->PinIdGet();
      // Deactivating leaves the multiplexer where it is, as the walk knows no other input to
      // select instead.
      if (AActive) {
        current = mux;
        ARole->MuxCheckUpdate(mux, input);
        current = nullptr;
      }
    }
    // Active and mute are opposites: activating writes false to the mute, deactivating writes
    // true.
    if (mute != nullptr && AMuteAllowed) {
      current = mute;
      ARole->MuteCheckUpdate(mute, !AActive);
      current = nullptr;
    }
    // A node without either control counts as success, so plain nodes do not break the way.
    return true;
  } catch (Exception& E) {
    // The message is rewritten in place, so the handler still receives the original exception
    // type. The name stays empty when the failure came from a lookup and not from a write.
    E.MessageSet(Format(kyxEndpointRoles_ControlUpdateFailed,
                        {current != nullptr ? current->Name() : std::string(), E.Message()}));
    ApplicationExceptionHandlerGet()->HandleException(E);
  } catch (const std::exception& E) {
    // A standard exception has no message to replace, so a new one carries the combined text.
    const Exception report(Format(kyxEndpointRoles_ControlUpdateFailed,
                                  {current != nullptr ? current->Name() : std::string(), std::string(E.what())}));
    ApplicationExceptionHandlerGet()->HandleException(report);
  }
  // The visit methods return this as the result of the way, just as if the walk had found no
  // acceptable end there.
  return false;
}

// A path controller over the info's endpoint with the info's path filter,
// dead branches left out and the info's own tolerated cuts.
template <class TInfo>
TkyxSonyxworkPathController* kyxRoles_PathCreate(TkyxEndpointInfo* AInfo) {
  // The cast is needed because the filter for terminated points is declared in the role's own info
  // class. Both filters are bound to the same info, which has to live as long as the path
  // controller made here.
  auto* info = dynamic_cast<TInfo*>(AInfo);
  KYX_ASSERT(info != nullptr);
  IRef<TkyxSonyxworkConnectionPointAcceptFunc> filter =
      TkyxSonyxworkConnectionPointFilter::Accept(
          TkyxRoles_PointMethod::Of(AInfo, &TkyxEndpointInfo::PathConnectionPointAccept));
  IRef<TkyxSonyxworkConnectionPointAcceptFunc> terminated =
      TkyxSonyxworkConnectionPointFilter::Accept(
          TkyxRoles_PointMethod::Of(info, &TInfo::PathConnectionPointTerminatedAccept));
  return Create<TkyxSonyxworkPathController>(AInfo->Target(), filter.get(), true, terminated.get());
}

// The info's path (built on first use); its parts.
TkyxSonyxworkPath* kyxRoles_InfoPath(TkyxEndpointInfo* AInfo) { return AInfo->PathGet()->PathParts(); }

// The last part of the info's path is found in APath (control states ignored).
bool kyxRoles_LastPartIn(TkyxEndpointInfo* AInfo, TkyxSonyxworkPath* APath, bool ASourceOnly) {
  // An info with an empty path is in no path, and a missing APath contains nothing. With four
  // parts, the part at index 3 is looked up; where it stands in APath does not matter.
  TkyxSonyxworkPath* path = kyxRoles_InfoPath(AInfo);
  if (path->Count() == 0 || APath == nullptr) return false;
  TkyxSonyxworkPathPart* last = path->ItemTGet(path->Count() - 1);
  if (ASourceOnly && last->PartTypeGet() != kyxqzpptSource) return false;
  return APath->FindSame(last, qzppccsoIgnore) >= 0;
}

// The first part of the info's path equals the first part of APath.
bool kyxRoles_FirstPartEqual(TkyxEndpointInfo* AInfo, TkyxSonyxworkPath* APath) {
  // Two empty paths do not count as equal, so an info never reads as active while nothing is
  // selected.
  if (APath == nullptr || APath->Count() == 0) return false;
  TkyxSonyxworkPath* path = kyxRoles_InfoPath(AInfo);
  return path->Count() > 0 && path->ItemTGet(0)->IsEqualTo(APath->ItemTGet(0), qzppccsoIgnore);
}

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_Physical) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_Response) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_Response::_tEndpointInfo) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_AppInput) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_Generator) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_Stimulus) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_Stimulus::_tEndpointInfo) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_StimulusSources) {}
KYX_IMPLEMENT_CLASS(TkyxEndpointInfoController_StimulusSources::_tEndpointInfo) {}

// --- Physical base ----------------------------------------------------------------------------

TkyxEndpointInfoController_Physical::TkyxEndpointInfoController_Physical(TkyxMeasurementController* ATarget)
    : TkyxEndpointInfoController(ATarget) {}

// The order of the tests is part of the contract: the software pin is asked for only after the
// network point was found. FDataFlow comes from the derived role and must be set before the first
// endpoint is tested.
bool TkyxEndpointInfoController_Physical::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  if (!TkyxEndpointInfoController::EndpointAccept(AEndpoint)) return false;
  TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
  if (pin->KindGet() != kyxqzmhdpkPhysical || pin->DataFlowGet() != FDataFlow || pin->IsInternal()) return false;
  // A pin the network has no place for leads nowhere (and its software pin
  // cannot be looked up).
  return kyxRoles_PinPointFind(pin) != nullptr && pin != AEndpoint->SoftwarePinGet();
}

// --- Response -------------------------------------------------------------------------------

TkyxEndpointInfoController_Response::_tEndpointInfo::_tEndpointInfo(TkyxSonyx_MeasurementHostEndpoint* AEndpoint,
                                                                    TkyxEndpointInfoController* AController)
    : TkyxEndpointInfo(AEndpoint, AController) {}

bool TkyxEndpointInfoController_Response::_tEndpointInfo::PathConnectionPointTerminatedAccept(
    TkyxSonyxworkConnectionPointBase* const& ACP) {
  // The output of a multiplexer or a mute switch: activating the endpoint
  // switches it.
  if (ACP == nullptr || kyxRoles_IsAggregate(ACP) || !kyxRoles_FlagsAre(ACP, kyxqzccfSource)) return false;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = kyxRoles_NodeOf(kyxRoles_HostOfInfo(this), ACP);
  return node != nullptr && (node->IsMuxGet() || node->TypeIs(CkyxRoles_KSNODETYPE_MUTE));
}

TkyxEndpointInfoController_Response::TkyxEndpointInfoController_Response(TkyxMeasurementController* ATarget)
    : TkyxEndpointInfoController_Physical(ATarget) {}

void TkyxEndpointInfoController_Response::AfterConstruction() {
  // Set before the inherited construction step, because the physical base compares each pin's data
  // flow with this field. Response jacks are the Output pins, from which PinsConnectedGet walks
  // outbound.
  FDataFlow = kyxqzmhdpdfOutput;
  TkyxEndpointInfoController_Physical::AfterConstruction();
}

TkyxEndpointInfo* TkyxEndpointInfoController_Response::EndpointInfoCreate(
    TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  return Create<_tEndpointInfo>(AEndpoint, this);
}

// With a known software pin, that pin alone decides. Without one, the network is searched, and one
// acceptable pin at the end of a way is enough.
bool TkyxEndpointInfoController_Response::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  if (!TkyxEndpointInfoController_Physical::EndpointAccept(AEndpoint)) return false;
  TkyxSonyx_MeasurementHostDevicePin* software = AEndpoint->SoftwarePinGet();
  if (software != nullptr) return PinAccept(software);
  return !PinsConnectedGet(AEndpoint->AssociatedPin()).empty();
}

// Software input pins pass under either setting. An internal input pin that is connected but has
// no physical connections passes too; an unconnected one passes only with AcceptDisconnected. One
// that is connected and has, say, two physical connections is refused either way, since the signal
// goes on from there. No pin at all gives the setting itself.
bool TkyxEndpointInfoController_Response::PinAccept(TkyxSonyx_MeasurementHostDevicePin* APin) {
  const bool acceptDisconnected = Target() != nullptr && Target()->AcceptDisconnectedGet();
  if (APin == nullptr) return acceptDisconnected;
  if (APin->DataFlowGet() != kyxqzmhdpdfInput) return false;
  if (APin->KindGet() == kyxqzmhdpkSoftware) return true;
  const bool internal = APin->IsInternal();
  if (internal && APin->ConnectedGet() && APin->PhysicalConnectionsGet()->Count() == 0) return true;
  if (!acceptDisconnected) return false;
  return internal && !APin->ConnectedGet();
}

std::vector<TkyxSonyx_MeasurementHostDevicePin*> TkyxEndpointInfoController_Response::PinsConnectedGet(
    TkyxSonyx_MeasurementHostDevicePin* APin) {
  KYX_ASSERT(APin != nullptr);
  TkyxSonyx_MeasurementHostConfiguration* host = kyxRoles_HostOfPin(APin);
  TkyxSonyxworkConnectionPointBase* start = kyxRoles_PinPointFind(APin);
  if (start == nullptr) return {};
  const TkyxSonyxworkConnectionPoints ends =
      start->EnumPathsEndpoints(kyxqzcctOutbound, TkyxSonyxworkConnectionPointFilter::AcceptAll().get(), 0, nullptr);
  std::vector<TkyxSonyx_MeasurementHostDevicePin*> result;
  for (TkyxSonyxworkConnectionPointBase* end : ends) {
    if (!kyxRoles_IsAggregate(end)) continue;
    // The null test has to come before PinAccept, which would answer true for a missing pin while
    // AcceptDisconnected is on.
    TkyxSonyx_MeasurementHostDevicePin* pin = host->NetworkConnectionPoint_PinGet(end);
    // A filter pin the tree does not know is no pin to record through.
    if (pin != nullptr && PinAccept(pin)) result.push_back(pin);
  }
  return result;
}

// Without a software pin nothing is switched or selected. Deactivating switches the endpoint's
// controls but leaves the selected response path as it is.
void TkyxEndpointInfoController_Response::EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) {
  KYX_ASSERT(AEndpointInfo != nullptr && AEndpointInfo->Target() != nullptr);
  TkyxSonyx_MeasurementHostEndpoint* endpoint = AEndpointInfo->Target();
  TkyxSonyx_MeasurementHostDevicePin* software = endpoint->SoftwarePinGet();
  if (software == nullptr) return;
  KYX_ASSERT(Target() != nullptr);
  TkyxEndpointInfoController_AppInput* appInput = Target()->AppInput();
  TkyxSonyx_MeasurementHostEndpoint* softwareEndpoint =
      kyxRoles_HostOfInfo(AEndpointInfo)->EndpointsGet()->ByPinGet(software);
  // Looked up before any control is touched: if the application input has no item for this pin,
  // the error leaves the hardware unchanged.
  TkyxEndpointInfo* appInputInfo = appInput->ItemGetAssert(softwareEndpoint);
  if (AActive) {
    // The other inputs of the same capture pin are switched off in the
    // hardware; their Active follows from the selected paths.
    IRef<_iEndpointInfos> infos = EndpointsGet();
    // The others are gathered first and switched afterwards, so that no control is written while
    // the list is being stepped through.
    std::vector<TkyxEndpointInfo*> others;
    for (int32_t i = 0; i < infos->CountGet(); ++i) {
      TkyxEndpointInfo* other = infos->ItemGet(i);
      if (other != AEndpointInfo && other->Target() != nullptr && other->Target()->SoftwarePinGet() == software)
        others.push_back(other);
    }
    // The others go off before this endpoint goes on. If jacks A and B share a mute on the way to
    // the capture pin, switching A off sets it and switching B on clears it again; in reverse
    // order, B would end up muted.
    for (TkyxEndpointInfo* other : others) EndpointActivate(other->Target()->AssociatedPin(), other, false);
  }
  // The path is selected only if the walk reached an accepted end and its controls could be
  // switched; otherwise the earlier selection stays.
  const bool switched = EndpointActivate(endpoint->AssociatedPin(), AEndpointInfo, AActive);
  // The application input's path has followed the controls just switched.
  if (AActive && switched) appInput->PathActiveSet(kyxRoles_InfoPath(appInputInfo));
}

bool TkyxEndpointInfoController_Response::EndpointActivate(TkyxSonyx_MeasurementHostDevicePin* APin,
                                                           TkyxEndpointInfo* AInfo, bool AActive) {
  KYX_ASSERT(APin != nullptr);
  _tEndpointActivateArgs args;
  args.EndpointInfo = AInfo;
  args.Active = AActive;
  return TkyxSonyxworkPathController::TraverseDefault<_tEndpointActivateArgs>(
      APin, args,
      TkyxSonyxworkTraverse::_tParam<_tEndpointActivateArgs>::_tFuncArg::Of(
          this, &TkyxEndpointInfoController_Response::EndpointActivateVisit));
}

// Works from the far end back: the walk first goes on beyond the point, and the node is switched
// only after that way succeeded. A way that leads nowhere therefore leaves its controls as they
// were.
bool TkyxEndpointInfoController_Response::EndpointActivateVisit(TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                                                                TkyxSonyxworkConnectionPointBase* ACP,
                                                                _tEndpointActivateArgs& AArgs) {
  const bool crosses = kyxRoles_CrossesNode(ATraverser, ACP);
  if (!PathConnectionPointAccept(AArgs.EndpointInfo, ACP)) return false;
  const bool result = ACP->Traverse(ATraverser);
  if (!result || !crosses) return result;
  return kyxRoles_NodeSwitch(this, ATraverser, kyxRoles_HostOfInfo(AArgs.EndpointInfo), ACP, AArgs.Active, true);
}

TkyxSonyxworkPathController* TkyxEndpointInfoController_Response::EndpointPathCreate(TkyxEndpointInfo* AInfo) {
  return kyxRoles_PathCreate<_tEndpointInfo>(AInfo);
}

// The whole path must match the selected one, with control states left out. A match at the first
// part would not do, because the other inputs of one capture pin have to read as inactive.
bool TkyxEndpointInfoController_Response::IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) {
  if (!TkyxEndpointInfoController_Physical::IsEndpointActiveCheck(AEndpointInfo)) return false;
  if (!IsTargetValid()) return false;
  return kyxRoles_InfoPath(AEndpointInfo)->IsEqualTo(Target()->AppInput()->PathActiveGet(), qzppccsoIgnore);
}

// A filter pin that is not a source is an end and is judged as a pin. Inside a filter, a point
// with several incoming ways is allowed only at a multiplexer, where one input can be chosen; at a
// sum with two inputs, the way is cut because the inputs cannot be told apart.
bool TkyxEndpointInfoController_Response::PathConnectionPointAccept(TkyxEndpointInfo* AInfo,
                                                                    TkyxSonyxworkConnectionPointBase* ACP) {
  TkyxSonyx_MeasurementHostConfiguration* host = kyxRoles_HostOfInfo(AInfo);
  if (kyxRoles_IsAggregate(ACP) && !kyxRoles_Has(ACP, kyxqzccfSource))
    return PinAccept(host->NetworkConnectionPoint_PinGet(ACP));
  if (!TkyxSonyxwork::MultipleIncoming()->Accept(ACP)) return true;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = kyxRoles_NodeOf(host, ACP);
  return node != nullptr && node->IsMuxGet();
}

// --- Application input ----------------------------------------------------------------------

TkyxEndpointInfoController_AppInput::TkyxEndpointInfoController_AppInput(TkyxMeasurementController* ATarget)
    : TkyxEndpointInfoController(ATarget) {}

// This path is shared state: the response role compares its infos with it too, and writes it
// through PathActiveSet.
TkyxSonyxworkPath* TkyxEndpointInfoController_AppInput::PathActiveGet() {
  KYX_ASSERT(Target() != nullptr);
  return Target()->PathsSelected()->Response();
}

// Assigns into the controller's own path object and does not replace it, so pointers from
// PathActiveGet stay usable.
void TkyxEndpointInfoController_AppInput::PathActiveSet(TkyxSonyxworkPath* AValue) { PathActiveGet()->Assign(AValue); }

bool TkyxEndpointInfoController_AppInput::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  if (!TkyxEndpointInfoController::EndpointAccept(AEndpoint)) return false;
  TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
  return pin->KindGet() == kyxqzmhdpkSoftware && pin->DataFlowGet() == kyxqzmhdpdfInput;
}

// Deactivating does nothing: the selection lasts until another path is activated.
void TkyxEndpointInfoController_AppInput::EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) {
  KYX_ASSERT(AEndpointInfo != nullptr);
  if (AActive) PathActiveSet(kyxRoles_InfoPath(AEndpointInfo));
}

// Only the first part is compared, so the info stays active when the rest of the selected path
// takes another input.
bool TkyxEndpointInfoController_AppInput::IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) {
  if (!TkyxEndpointInfoController::IsEndpointActiveCheck(AEndpointInfo)) return false;
  if (!IsTargetValid()) return false;
  return kyxRoles_FirstPartEqual(AEndpointInfo, PathActiveGet());
}

// Follows the hardware as it is set now. If the multiplexer's master reads 2, the input with pin
// id 2 is accepted and the one with pin id 1 is refused, so the path runs through the selected
// input.
bool TkyxEndpointInfoController_AppInput::PathConnectionPointAccept(TkyxEndpointInfo* AInfo,
                                                                    TkyxSonyxworkConnectionPointBase* ACP) {
  // Filter pins and points that are no input need no choice and pass. This also makes sure that
  // the component used further down is examined for node inputs only.
  if (kyxRoles_IsAggregate(ACP) || !kyxRoles_Has(ACP, kyxqzccfSink)) return true;
  // A node's input: only the selected one of a multiplexer.
  TkyxSonyx_MeasurementHostConfiguration* host = kyxRoles_HostOfInfo(AInfo);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = kyxRoles_NodeOf(host, ACP);
  TkyxSonyx_MeasurementHostControl* mux = kyxRoles_NodeControl(host, ACP, node, KSPROPERTY_AUDIO_MUX_SOURCE);
  if (mux == nullptr) return true;
  // A valid control without a master has no value to read: it counts as
  // one that is not valid, as the path build counts it.
  if (mux->IsValidGet() && mux->Master() != nullptr) {
    const Variant value = mux->Master()->ValueVariantGet();
    // Without a readable selection, no input can be called the selected one, so all of them are
    // refused and the path ends at this node.
    if (VarIsError(value) || VarIsEmpty(value) || VarIsNull(value)) return false;
    return value == Variant(static_cast<int32_t>(ACP->PinIdGet()));
  }
  // When the multiplexer cannot be read, its input is accepted only if there is no choice to make:
  // one inbound end passes, two or more are refused.
  return ACP->ComponentGet()->EnumPathsEndpoints(kyxqzcctInbound, 1).size() < 2;
}

// --- Generator ------------------------------------------------------------------------------

TkyxEndpointInfoController_Generator::TkyxEndpointInfoController_Generator(TkyxMeasurementController* ATarget)
    : TkyxEndpointInfoController(ATarget) {}

// Takes software pins that put out a signal, the counterpart of the application input role, which
// takes those with Input flow.
bool TkyxEndpointInfoController_Generator::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  if (!TkyxEndpointInfoController::EndpointAccept(AEndpoint)) return false;
  TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
  return pin->KindGet() == kyxqzmhdpkSoftware && pin->DataFlowGet() == kyxqzmhdpdfOutput;
}

// The generator has no selection of its own to change. Setting Active on one of its infos is
// harmless but without effect, although the info still announces the property.
void TkyxEndpointInfoController_Generator::EndpointActiveUpdate(TkyxEndpointInfo*, bool) {}

// Reads the stimulus role's selection: a playback pin is active when its path ends in a source
// part that also occurs in the selected stimulus path. Changing the stimulus thus changes the
// answer here.
bool TkyxEndpointInfoController_Generator::IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) {
  if (!TkyxEndpointInfoController::IsEndpointActiveCheck(AEndpointInfo)) return false;
  if (!IsTargetValid()) return false;
  return kyxRoles_LastPartIn(AEndpointInfo, Target()->Stimulus()->PathActiveGet(), true);
}

// No point is refused, so the path is limited by the network alone.
bool TkyxEndpointInfoController_Generator::PathConnectionPointAccept(TkyxEndpointInfo*,
                                                                     TkyxSonyxworkConnectionPointBase*) {
  return true;
}

// --- Stimulus -------------------------------------------------------------------------------

TkyxEndpointInfoController_Stimulus::_tEndpointInfo::_tEndpointInfo(TkyxSonyx_MeasurementHostEndpoint* AEndpoint,
                                                                    TkyxEndpointInfoController* AController)
    : TkyxEndpointInfo(AEndpoint, AController) {}

// Points without a component are refused up front, since both branches below need one.
bool TkyxEndpointInfoController_Stimulus::_tEndpointInfo::PathConnectionPointTerminatedAccept(
    TkyxSonyxworkConnectionPointBase* const& ACP) {
  if (ACP == nullptr || ACP->ComponentGet() == nullptr) return false;
  TkyxSonyx_MeasurementHostConfiguration* host = kyxRoles_HostOfInfo(this);
  if (kyxRoles_IsAggregate(ACP)) {
    // A bridge of the endpoint's own interface that leads on to another filter.
    TkyxSonyx_MeasurementHostDevicePin* pin = host->NetworkConnectionPoint_PinGet(ACP);
    TkyxSonyx_MeasurementHostDevicePin* own = Target()->AssociatedPin();
    return pin != nullptr && own != nullptr && pin->IsInternal() && pin->InterfaceGet() == own->InterfaceGet() &&
           pin->PhysicalConnectionsGet()->Count() > 0;
  }
  // The output of a component where ways join: with two inbound connections it is accepted, with
  // one it is not, as nothing merges there.
  return kyxRoles_FlagsAre(ACP, kyxqzccfSource) && ACP->ComponentGet()->Connections_Count(kyxqzcctInbound) > 1;
}

// Only a path that already exists is refreshed. If there is none, PathSafe returns null and
// nothing is built; the first PathGet will see the new software pin anyway.
void TkyxEndpointInfoController_Stimulus::_tEndpointInfo::TargetPropertyChanged(TObject* ASender, TObject* AReceiver,
                                                                               TObject* AInitiator,
                                                                               const std::string& APropertyName) {
  TkyxEndpointInfo::TargetPropertyChanged(ASender, AReceiver, AInitiator, APropertyName);
  // The path filter names the software pin: a new one means a new path.
  if (AInitiator == Target() && PropertyChangeNameCheck("SoftwarePin", APropertyName, false) && PathSafe() != nullptr)
    PathSafe()->Refresh();
}

TkyxEndpointInfoController_Stimulus::TkyxEndpointInfoController_Stimulus(TkyxMeasurementController* ATarget)
    : TkyxEndpointInfoController_Physical(ATarget) {}

void TkyxEndpointInfoController_Stimulus::AfterConstruction() {
  // Stimulus jacks are the Input pins, the reverse of the response role, and again the field must
  // be set before endpoints are tested.
  FDataFlow = kyxqzmhdpdfInput;
  TkyxEndpointInfoController_Physical::AfterConstruction();
}

// The generator and stimulus source roles judge their own activity by this path, so a change here
// affects three roles.
TkyxSonyxworkPath* TkyxEndpointInfoController_Stimulus::PathActiveGet() {
  KYX_ASSERT(Target() != nullptr);
  return Target()->PathsSelected()->Stimulus();
}

void TkyxEndpointInfoController_Stimulus::PathActiveSet(TkyxSonyxworkPath* AValue) { PathActiveGet()->Assign(AValue); }

TkyxEndpointInfo* TkyxEndpointInfoController_Stimulus::EndpointInfoCreate(
    TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  return Create<_tEndpointInfo>(AEndpoint, this);
}

// Keeps the selected path in step with the active endpoint. The activity test compares just the
// first part, so it still holds after a change further along, and the changed path can then be
// stored.
void TkyxEndpointInfoController_Stimulus::EndpointPathChanged(TkyxEndpointInfo* AInfo) {
  if (AInfo != nullptr && AInfo->ActiveGet()) PathActiveSet(kyxRoles_InfoPath(AInfo));
}

// A known software pin settles the matter. Otherwise the network is walked against the flow from
// the jack, and one place where a signal can start is enough.
bool TkyxEndpointInfoController_Stimulus::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  if (!TkyxEndpointInfoController_Physical::EndpointAccept(AEndpoint)) return false;
  if (AEndpoint->SoftwarePinGet() != nullptr) return true;
  TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
  TkyxSonyxworkConnectionPointBase* start = kyxRoles_PinPointFind(pin);
  if (start == nullptr) return false;
  _tTraverseArgs_PathValidCount args;
  args.Endpoint = AEndpoint;
  args.PathValidCount = 0;
  IRef<TkyxSonyxworkTraverse::_iTraverse> traverser = TkyxSonyxworkTraverse::CoCreateT<_tTraverseArgs_PathValidCount>(
      kyxqzcctInbound, &args,
      TkyxSonyxworkTraverse::_tParam<_tTraverseArgs_PathValidCount>::_tFuncArg::Of(
          this, &TkyxEndpointInfoController_Stimulus::PathValidCountVisit));
  // The result of the walk is not used; what counts is the number of starts gathered in args.
  traverser->Traverse(start);
  return args.PathValidCount > 0;
}

// Points inside a filter, and pins where the signal enters one, pass the walk on. Source pins end
// it: a jack fed by two software playback pins counts 2 and is offered, while one reached only
// from an internal pin of another interface counts 0 and is not.
bool TkyxEndpointInfoController_Stimulus::PathValidCountVisit(TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                                                              TkyxSonyxworkConnectionPointBase* ACP,
                                                              _tTraverseArgs_PathValidCount& AArgs) {
  if (!kyxRoles_IsAggregate(ACP) || kyxRoles_Has(ACP, kyxqzccfSink)) return ACP->Traverse(ATraverser);
  // A filter pin where the signal starts: a software playback pin, or an
  // internal pin of the jack's own interface.
  TkyxSonyx_MeasurementHostDevicePin* own = AArgs.Endpoint->AssociatedPin();
  TkyxSonyx_MeasurementHostDevicePin* pin = kyxRoles_HostOfPin(own)->NetworkConnectionPoint_PinGet(ACP);
  if (pin != nullptr &&
      ((pin->KindGet() == kyxqzmhdpkSoftware && pin->DataFlowGet() == kyxqzmhdpdfOutput) ||
       (pin->KindGet() == kyxqzmhdpkInternal && pin->InterfaceGet() == own->InterfaceGet())))
    ++AArgs.PathValidCount;
  // True even if the pin was not counted, so a start of the wrong kind does not make this way
  // count as failed.
  return true;
}

// No control is switched here, and deactivating leaves the selected path alone.
void TkyxEndpointInfoController_Stimulus::EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) {
  KYX_ASSERT(AEndpointInfo != nullptr);
  if (AActive) PathActiveSet(kyxRoles_InfoPath(AEndpointInfo));
}

TkyxSonyxworkPathController* TkyxEndpointInfoController_Stimulus::EndpointPathCreate(TkyxEndpointInfo* AInfo) {
  return kyxRoles_PathCreate<_tEndpointInfo>(AInfo);
}

// Comparing just the first part keeps the endpoint active when its path changes further along,
// which EndpointPathChanged depends on.
bool TkyxEndpointInfoController_Stimulus::IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) {
  if (!TkyxEndpointInfoController_Physical::IsEndpointActiveCheck(AEndpointInfo)) return false;
  if (!IsTargetValid()) return false;
  return kyxRoles_FirstPartEqual(AEndpointInfo, PathActiveGet());
}

// If two software playback pins reach the jack, only the one that is the endpoint's software pin
// stays on the path. An endpoint without a software pin refuses all of them, since none equals
// null, but still accepts other pins.
bool TkyxEndpointInfoController_Stimulus::PathConnectionPointAccept(TkyxEndpointInfo* AInfo,
                                                                    TkyxSonyxworkConnectionPointBase* ACP) {
  if (!kyxRoles_IsAggregate(ACP) || kyxRoles_Has(ACP, kyxqzccfSink)) return true;
  // Of the software playback pins only the endpoint's own feeds its path.
  TkyxSonyx_MeasurementHostDevicePin* pin = kyxRoles_HostOfInfo(AInfo)->NetworkConnectionPoint_PinGet(ACP);
  if (pin != nullptr && pin->KindGet() == kyxqzmhdpkSoftware && pin->DataFlowGet() == kyxqzmhdpdfOutput)
    return pin == AInfo->Target()->SoftwarePinGet();
  return true;
}

// --- Stimulus sources -----------------------------------------------------------------------

TkyxEndpointInfoController_StimulusSources::_tEndpointInfo::_tEndpointInfo(
    TkyxSonyx_MeasurementHostEndpoint* AEndpoint, TkyxEndpointInfoController* AController)
    : TkyxEndpointInfo(AEndpoint, AController) {}

// The tests go from special to general: a mute's output and a sum's input are accepted whatever
// the number of connections, and a multiplexer is refused before the count is looked at. For other
// points the component needs more than one inbound connection.
bool TkyxEndpointInfoController_StimulusSources::_tEndpointInfo::PathConnectionPointTerminatedAccept(
    TkyxSonyxworkConnectionPointBase* const& ACP) {
  if (ACP == nullptr || ACP->ComponentGet() == nullptr || kyxRoles_IsAggregate(ACP)) return false;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = kyxRoles_NodeOf(kyxRoles_HostOfInfo(this), ACP);
  if (node == nullptr) return false;
  if (node->TypeIs(CkyxRoles_KSNODETYPE_MUTE) && kyxRoles_FlagsAre(ACP, kyxqzccfSource)) return true;
  if (node->TypeIs(CkyxRoles_KSNODETYPE_SUM) && kyxRoles_FlagsAre(ACP, kyxqzccfSink)) return true;
  if (node->IsMuxGet()) return false;
  return ACP->ComponentGet()->Connections_Count(kyxqzcctInbound) > 1;
}

TkyxEndpointInfoController_StimulusSources::TkyxEndpointInfoController_StimulusSources(
    TkyxMeasurementController* ATarget)
    : TkyxEndpointInfoController(ATarget) {}

// Changing the setting does not touch sources that are active already; it is read at the end of
// the next activation.
void TkyxEndpointInfoController_StimulusSources::AcceptMultipleSet(bool AValue) {
  if (AValue == FAcceptMultiple) return;
  FAcceptMultiple = AValue;
  PropertyChanged("AcceptMultiple");
}

TkyxEndpointInfo* TkyxEndpointInfoController_StimulusSources::EndpointInfoCreate(
    TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  return Create<_tEndpointInfo>(AEndpoint, this);
}

// A source is of use only if it can reach an output. The stimulus role's EndpointAccept is asked
// directly for each endpoint, so its list need not exist, and the first reachable output ends the
// search.
bool TkyxEndpointInfoController_StimulusSources::EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  if (!TkyxEndpointInfoController::EndpointAccept(AEndpoint)) return false;
  TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
  if (pin->DataFlowGet() != kyxqzmhdpdfOutput || pin->IsInternal()) return false;
  if (!IsTargetValid() || kyxRoles_PinPointFind(pin) == nullptr) return false;
  // Some stimulus output of the endpoint list must be reachable from it.
  TkyxSonyx_MeasurementHostEndpoints* endpoints = Target()->EndpointsGet();
  TkyxEndpointInfoController_Stimulus* stimulus = Target()->Stimulus();
  TkyxSonyx_MeasurementHostConfiguration* host = kyxRoles_HostOfPin(pin);
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* output = endpoints->ItemGet(i);
    if (stimulus->EndpointAccept(output) && host->PathExists(pin, output->AssociatedPin())) return true;
  }
  return false;
}

void TkyxEndpointInfoController_StimulusSources::EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) {
  KYX_ASSERT(AEndpointInfo != nullptr && AEndpointInfo->Target() != nullptr);
  _tEndpointActivateArgs args;
  args.EndpointInfo = AEndpointInfo;
  args.Active = AActive;
  // Muting is allowed at the start of the walk, where the signal is the source's own; the visit
  // withdraws it further along.
  args.CanMute = true;
  TkyxSonyxworkPathController::TraverseDefault<_tEndpointActivateArgs>(
      AEndpointInfo->Target()->AssociatedPin(), args,
      TkyxSonyxworkTraverse::_tParam<_tEndpointActivateArgs>::_tFuncArg::Of(
          this, &TkyxEndpointInfoController_StimulusSources::EndpointActivateVisit));
  // This return also ends the recursion: switching another source off below comes back into this
  // method with AActive false and goes no further.
  if (!AActive || FAcceptMultiple) return;
  // One source at a time: the others that read active now are switched off.
  IRef<_iEndpointInfos> infos = EndpointsGet();
  // Copied before any of them is switched, so that the loop that deactivates them does not depend
  // on the live list.
  std::vector<TkyxEndpointInfo*> others;
  for (int32_t i = 0; i < infos->CountGet(); ++i)
    if (infos->ItemGet(i) != AEndpointInfo) others.push_back(infos->ItemGet(i));
  // The activity is read just before each one is switched off, so a source that has meanwhile
  // become inactive is left alone.
  for (TkyxEndpointInfo* other : others)
    if (other->ActiveGet()) other->ActiveSet(false);
}

// Take a source, mute A, a sum, mute B and a jack in a row. Deactivating mutes A but leaves B,
// because other sources may pass through B; activating clears both, since either would silence the
// source. As in the response role, nodes are switched on the way back.
bool TkyxEndpointInfoController_StimulusSources::EndpointActivateVisit(TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                                                                       TkyxSonyxworkConnectionPointBase* ACP,
                                                                       _tEndpointActivateArgs& AArgs) {
  const bool canMute = AArgs.CanMute;
  const bool crosses = kyxRoles_CrossesNode(ATraverser, ACP);
  TkyxSonyx_MeasurementHostConfiguration* host = kyxRoles_HostOfInfo(AArgs.EndpointInfo);
  if (crosses) {
    // Beyond a sum, or an engine shared by several inputs, the signal may
    // carry other sources: no muting there.
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = kyxRoles_NodeOf(host, ACP);
    if (node != nullptr && node->TypeIs(CkyxRoles_KSNODETYPE_SUM)) AArgs.CanMute = false;
    // An engine with a single input carries one signal and does not restrict muting; with two or
    // more inputs it is treated like a sum.
    if (node != nullptr && node->TypeIs(CkyxRoles_KSNODETYPE_AUDIO_ENGINE) &&
        ACP->ComponentGet()->ConnectionPoints_Count(kyxqzcctInbound) > 1)
      AArgs.CanMute = false;
  }
  bool result = false;
  try {
    result = PathConnectionPointAccept(AArgs.EndpointInfo, ACP) && ACP->Traverse(ATraverser);
  } catch (...) {
    // The arguments are shared by all branches of the walk, so the flag must be put back on
    // failure too. Otherwise the limit of one branch would leak into the next.
    AArgs.CanMute = canMute;
    throw;
  }
  AArgs.CanMute = canMute;
  if (!result || !crosses) return result;
  // The flag has its value from before this node again, so a sum's own mute is judged by what lies
  // ahead of it. Activating overrides the flag, as clearing a mute does not silence other sources.
  return kyxRoles_NodeSwitch(this, ATraverser, host, ACP, AArgs.Active, AArgs.CanMute || AArgs.Active);
}

TkyxSonyxworkPathController* TkyxEndpointInfoController_StimulusSources::EndpointPathCreate(TkyxEndpointInfo* AInfo) {
  return kyxRoles_PathCreate<_tEndpointInfo>(AInfo);
}

// Any type of last part will do, whereas the generator role insists on a source part. A jack whose
// path joins the selected stimulus path can therefore read as active too.
bool TkyxEndpointInfoController_StimulusSources::IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) {
  if (!TkyxEndpointInfoController::IsEndpointActiveCheck(AEndpointInfo)) return false;
  if (!IsTargetValid()) return false;
  return kyxRoles_LastPartIn(AEndpointInfo, Target()->Stimulus()->PathActiveGet(), false);
}

// Source pins and points inside filters pass. A filter pin where the signal leaves is accepted
// only if it is a physical pin with Input flow, so ways that end at software or internal pins are
// dropped, and so are pins the host cannot name.
bool TkyxEndpointInfoController_StimulusSources::PathConnectionPointAccept(TkyxEndpointInfo* AInfo,
                                                                           TkyxSonyxworkConnectionPointBase* ACP) {
  if (!kyxRoles_IsAggregate(ACP) || kyxRoles_Has(ACP, kyxqzccfSource)) return true;
  // Where the way ends in a filter pin: only at a playback jack.
  TkyxSonyx_MeasurementHostDevicePin* pin = kyxRoles_HostOfInfo(AInfo)->NetworkConnectionPoint_PinGet(ACP);
  return pin != nullptr && pin->KindGet() == kyxqzmhdpkPhysical && pin->DataFlowGet() == kyxqzmhdpdfInput;
}

}  // namespace kyx
