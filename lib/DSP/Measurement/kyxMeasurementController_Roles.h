#pragma once
// The five endpoint roles of the measurement controller. Each role offers
// the host endpoints that can play it, builds every endpoint's signal path
// with its own filter of connection points and, when an endpoint is made
// active, sets the selected path of its side and switches the multiplexer
// and mute controls along the way:
//
// - application input: the software capture pins the application reads; its
//   active path is the selected response path;
// - response: the capture jacks a response can be recorded from; activating
//   one routes the hardware towards its application input;
// - generator: the software playback pins the application writes;
// - stimulus: the playback jacks; its active path is the selected stimulus
//   path;
// - stimulus sources: every endpoint whose signal can reach a playback jack;
//   activating one unmutes and routes its way to the jack and, unless
//   several sources are allowed, deactivates the other sources.
//
// The owner (the measurement controller's user) activates endpoints through
// the endpoint infos' Active:
//
//   auto* mc = Create<TkyxMeasurementController>();
//   mc->EndpointsSet(host->EndpointsGet());
//   mc->Response()->ItemGetAssert(lineIn)->ActiveSet(true);     // routes the card
//   mc->AppInput()->ItemGetAssert(capture)->ActiveSet(true);   // selects the response path
//   mc->StimulusSources()->AcceptMultipleSet(false);
//   mc->Stimulus()->ItemGetAssert(speaker)->ActiveSet(true);
//   mc->Generator()->ItemGetAssert(playback)->ActiveSet(true);
//   mc->StimulusSources()->ItemGetAssert(playback)->ActiveSet(true);
//
// A control that fails while being switched is shown through the
// application's exception handler ("Could not update control ..."); that way
// counts as failed and the other ways go on.
//
// User-interface thread only.

#include <cstdint>
#include <vector>

#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/MediaServer/kyxSonyxwork.h"

namespace kyx {

class TkyxMeasurementController;

// The message of a control that failed while an endpoint was switched: the
// control's name and the failure's own message.
extern const char* const kyxEndpointRoles_ControlUpdateFailed;

// --- Physical base ----------------------------------------------------------------------------

// Base of the response and stimulus roles: endpoints at a jack (a physical
// pin that is not internal and not the endpoint's own software pin) whose
// data flow is the role's FDataFlow.
class TkyxEndpointInfoController_Physical : public TkyxEndpointInfoController {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController_Physical, TkyxEndpointInfoController)
public:
  explicit TkyxEndpointInfoController_Physical(TkyxMeasurementController* ATarget);
  TkyxSonyx_MeasurementHostDevicePin_DataFlow DataFlowGet() const { return FDataFlow; }

  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;

protected:
  // Set by the derived role before the inherited AfterConstruction.
  TkyxSonyx_MeasurementHostDevicePin_DataFlow FDataFlow = kyxqzmhdpdfNone;
};

// --- Response -------------------------------------------------------------------------------

// Capture jacks (data flow Output: audio enters the filter there) from which
// a response can reach an application input.
class TkyxEndpointInfoController_Response : public TkyxEndpointInfoController_Physical {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController_Response, TkyxEndpointInfoController_Physical)
public:
  // A response endpoint; its path tolerates the cuts that activating it
  // switches (an output of a multiplexer or of a mute node).
  class _tEndpointInfo : public TkyxEndpointInfo {
    KYX_DECLARE_CLASS(_tEndpointInfo, TkyxEndpointInfo)
  public:
    _tEndpointInfo(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, TkyxEndpointInfoController* AController);
    bool PathConnectionPointTerminatedAccept(TkyxSonyxworkConnectionPointBase* const& ACP);
  };

  // Shared by all visits of one control-switching walk.
  struct _tEndpointActivateArgs {
    TkyxEndpointInfo* EndpointInfo = nullptr;  // whose way is switched
    bool Active = false;
  };

  explicit TkyxEndpointInfoController_Response(TkyxMeasurementController* ATarget);
  void AfterConstruction() override;

  // --- The role's operations
  TkyxEndpointInfo* EndpointInfoCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  // Switches the other inputs of the same software pin off, then switches
  // this one's way; an activation whose way succeeded selects the
  // application input's path as the response path.
  void EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) override;
  TkyxSonyxworkPathController* EndpointPathCreate(TkyxEndpointInfo* AInfo) override;
  // The info's path equals the selected response path (control states ignored).
  bool IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) override;
  bool PathConnectionPointAccept(TkyxEndpointInfo* AInfo, TkyxSonyxworkConnectionPointBase* ACP) override;

private:
  // A pin a response may be recorded through (a software capture pin, or an
  // internal connected pin without physical connection; the disconnected
  // ones only while disconnected endpoints are accepted).
  bool PinAccept(TkyxSonyx_MeasurementHostDevicePin* APin);
  // The accepted filter pins at the ends of the ways downstream of APin, in
  // order of discovery (APin given: assertion).
  std::vector<TkyxSonyx_MeasurementHostDevicePin*> PinsConnectedGet(TkyxSonyx_MeasurementHostDevicePin* APin);
  // Runs the control-switching walk from APin; the result of its start point.
  bool EndpointActivate(TkyxSonyx_MeasurementHostDevicePin* APin, TkyxEndpointInfo* AInfo, bool AActive);
  bool EndpointActivateVisit(TkyxSonyxworkTraverse::_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP,
                             _tEndpointActivateArgs& AArgs);
};

// --- Application input ----------------------------------------------------------------------

// Software capture pins; the active one is the one whose path starts like
// the selected response path.
class TkyxEndpointInfoController_AppInput : public TkyxEndpointInfoController {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController_AppInput, TkyxEndpointInfoController)
public:
  explicit TkyxEndpointInfoController_AppInput(TkyxMeasurementController* ATarget);
  // The measurement controller's selected response path; writing assigns
  // the given path into it.
  TkyxSonyxworkPath* PathActiveGet();
  void PathActiveSet(TkyxSonyxworkPath* AValue);

  // --- The role's operations
  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  void EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) override;
  bool IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) override;
  // Follows only the selected input of a multiplexer.
  bool PathConnectionPointAccept(TkyxEndpointInfo* AInfo, TkyxSonyxworkConnectionPointBase* ACP) override;
};

// --- Generator ------------------------------------------------------------------------------

// Software playback pins. Activating one changes nothing; it reads active
// while its source part lies on the selected stimulus path.
class TkyxEndpointInfoController_Generator : public TkyxEndpointInfoController {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController_Generator, TkyxEndpointInfoController)
public:
  explicit TkyxEndpointInfoController_Generator(TkyxMeasurementController* ATarget);

  // --- The role's operations
  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  void EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) override;
  bool IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) override;
  bool PathConnectionPointAccept(TkyxEndpointInfo* AInfo, TkyxSonyxworkConnectionPointBase* ACP) override;
};

// --- Stimulus -------------------------------------------------------------------------------

// Playback jacks (data flow Input: audio leaves the filter there) that a
// software playback pin or an internal pin of their own interface can reach.
class TkyxEndpointInfoController_Stimulus : public TkyxEndpointInfoController_Physical {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController_Stimulus, TkyxEndpointInfoController_Physical)
public:
  // A stimulus endpoint; its path tolerates an internal pin with a physical
  // connection and the output of a node fed by several connections. Its
  // path is rebuilt when the endpoint's software pin changes.
  class _tEndpointInfo : public TkyxEndpointInfo {
    KYX_DECLARE_CLASS(_tEndpointInfo, TkyxEndpointInfo)
  public:
    _tEndpointInfo(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, TkyxEndpointInfoController* AController);
    bool PathConnectionPointTerminatedAccept(TkyxSonyxworkConnectionPointBase* const& ACP);

  protected:
    void TargetPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                               const std::string& APropertyName) override;
  };

  // The upstream search of a jack without a software pin.
  struct _tTraverseArgs_PathValidCount {
    TkyxSonyx_MeasurementHostEndpoint* Endpoint = nullptr;
    int32_t PathValidCount = 0;
  };

  explicit TkyxEndpointInfoController_Stimulus(TkyxMeasurementController* ATarget);
  void AfterConstruction() override;
  // The measurement controller's selected stimulus path; writing assigns
  // the given path into it.
  TkyxSonyxworkPath* PathActiveGet();
  void PathActiveSet(TkyxSonyxworkPath* AValue);

  // --- The role's operations
  TkyxEndpointInfo* EndpointInfoCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  // The selected stimulus path follows a rebuilt path of the active endpoint.
  void EndpointPathChanged(TkyxEndpointInfo* AInfo) override;
  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  void EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) override;
  TkyxSonyxworkPathController* EndpointPathCreate(TkyxEndpointInfo* AInfo) override;
  bool IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) override;
  bool PathConnectionPointAccept(TkyxEndpointInfo* AInfo, TkyxSonyxworkConnectionPointBase* ACP) override;

private:
  bool PathValidCountVisit(TkyxSonyxworkTraverse::_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP,
                           _tTraverseArgs_PathValidCount& AArgs);
};

// --- Stimulus sources -----------------------------------------------------------------------

// Every endpoint whose signal can reach a stimulus jack: software playback
// pins and capture jacks routed to the output.
class TkyxEndpointInfoController_StimulusSources : public TkyxEndpointInfoController {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController_StimulusSources, TkyxEndpointInfoController)
public:
  // A source endpoint; its path tolerates the output of a mute node and the
  // input of a sum node.
  class _tEndpointInfo : public TkyxEndpointInfo {
    KYX_DECLARE_CLASS(_tEndpointInfo, TkyxEndpointInfo)
  public:
    _tEndpointInfo(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, TkyxEndpointInfoController* AController);
    bool PathConnectionPointTerminatedAccept(TkyxSonyxworkConnectionPointBase* const& ACP);
  };

  // Shared by all visits of one control-switching walk; CanMute holds for
  // the part of the walk before the first sum or shared engine node.
  struct _tEndpointActivateArgs {
    TkyxEndpointInfo* EndpointInfo = nullptr;
    bool Active = false;
    bool CanMute = true;
  };

  explicit TkyxEndpointInfoController_StimulusSources(TkyxMeasurementController* ATarget);
  // Whether several sources may be active at once (false after construction);
  // a change announces "AcceptMultiple".
  bool AcceptMultipleGet() const { return FAcceptMultiple; }
  void AcceptMultipleSet(bool AValue);

  // --- The role's operations
  TkyxEndpointInfo* EndpointInfoCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) override;
  void EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive) override;
  TkyxSonyxworkPathController* EndpointPathCreate(TkyxEndpointInfo* AInfo) override;
  bool IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo) override;
  bool PathConnectionPointAccept(TkyxEndpointInfo* AInfo, TkyxSonyxworkConnectionPointBase* ACP) override;

private:
  bool EndpointActivateVisit(TkyxSonyxworkTraverse::_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP,
                             _tEndpointActivateArgs& AArgs);

  bool FAcceptMultiple = false;
};

}  // namespace kyx
