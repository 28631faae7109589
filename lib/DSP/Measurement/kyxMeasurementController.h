#pragma once
// Which signal paths through the audio hardware a measurement uses.
//
// TkyxMeasurementController wraps a target TkyxSonyx_MeasurementPaths (the
// stimulus and response paths the measurement engine streams through; the
// controller makes it for itself) and keeps beside it the selected paths,
// which the user's choices change. It owns one role controller per endpoint
// role: application input, generator, response, stimulus and stimulus
// sources. Each role offers the host endpoints that can play it as endpoint
// infos; activating one sets the selected path of its side and switches the
// multiplexer and mute controls along the way. TargetUpdate copies the
// selected paths into the target.
//
//   auto* mc = Create<TkyxMeasurementController>();
//   mc->EndpointsSet(host->Endpoints());          // seeds the selected paths
//   mc->AcceptDisconnectedSet(settings.AcceptDisconnected);
//   mc->Response()->ItemGetAssert(hardware)->ActiveSet(true);     // recording
//   mc->AppInput()->ItemGetAssert(software)->ActiveSet(true);
//   mc->TargetUpdate();
//   TkyxSonyx_MeasurementPaths* paths = mc->Target();
//
// TkyxPathPartInfo presents one part of an endpoint's path for display:
// its type, its control-state parameters and its scope as texts.
//
// User-interface thread only; no locks.

#include <cstdint>
#include <string>

#include "lib/DSP/Measurement/kyxSonyx_Measurements.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"

namespace kyx {

class TkyxEndpointInfoController_AppInput;
class TkyxEndpointInfoController_Generator;
class TkyxEndpointInfoController_Response;
class TkyxEndpointInfoController_Stimulus;
class TkyxEndpointInfoController_StimulusSources;
class TkyxSonyx_MeasurementHostEndpoint;
class TkyxSonyx_MeasurementHostEndpoints;
class TkyxSonyxworkPathController;

// --- Measurement controller -----------------------------------------------------------------

// Published (the keys under which a controller is stored): AppInput,
// Generator, Response, Stimulus, StimulusSources, PathsSelected. Writing
// one of them assigns the given object into the owned one; the owned
// objects are never replaced.
class TkyxMeasurementController : public TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementPaths> {
  KYX_DECLARE_CLASS(TkyxMeasurementController, TkyxSonyx_Persistent)
public:
  // Makes the default measurement paths and wraps them as the target.
  TkyxMeasurementController();
  // Makes the five role controllers, each wrapping this controller, and
  // the selected paths (whose changes it relays), all as owned object
  // properties; one left unassigned is an assertion failure.
  void AfterConstruction() override;
  // After the inherited destruction: frees the default measurement paths.
  ~TkyxMeasurementController() override;

  // True when the endpoint has an associated pin and either disconnected
  // endpoints are accepted or the pin's device is connected.
  bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) const;

  // The endpoint list (not owned); none set is an assertion failure.
  TkyxSonyx_MeasurementHostEndpoints* EndpointsGet() const;
  // Watches the new list's release and announces "Endpoints" when it is
  // another object (the same list again changes nothing). Then, only on a
  // change: empty selected paths take the target's paths; a selected side
  // still empty takes the path of the first endpoint info of its role
  // (Response: application input; Stimulus: stimulus).
  void EndpointsSet(TkyxSonyx_MeasurementHostEndpoints* AValue);

  bool AcceptDisconnectedGet() const { return FAcceptDisconnected; }
  // Announces "AcceptDisconnected" when the value changes.
  void AcceptDisconnectedSet(bool AValue);

  TkyxEndpointInfoController_AppInput* AppInput() const { return FAppInput; }
  TkyxEndpointInfoController_Generator* Generator() const { return FGenerator; }
  TkyxEndpointInfoController_Response* Response() const { return FResponse; }
  TkyxEndpointInfoController_Stimulus* Stimulus() const { return FStimulus; }
  TkyxEndpointInfoController_StimulusSources* StimulusSources() const { return FStimulusSources; }
  TkyxSonyx_MeasurementPaths* PathsSelected() const { return FPathsSelected; }
  void AppInputSet(TkyxEndpointInfoController_AppInput* AValue);
  void GeneratorSet(TkyxEndpointInfoController_Generator* AValue);
  void ResponseSet(TkyxEndpointInfoController_Response* AValue);
  void StimulusSet(TkyxEndpointInfoController_Stimulus* AValue);
  void StimulusSourcesSet(TkyxEndpointInfoController_StimulusSources* AValue);
  void PathsSelectedSet(TkyxSonyx_MeasurementPaths* AValue);

  // Assigns the selected paths into the target paths.
  void TargetUpdate();

protected:
  // Drops a role's echo of "AcceptDisconnected" and "Endpoints"; announces
  // everything else; a change of the selected "Response" makes the
  // application-input and response roles announce "EndpointActive", one of
  // "Stimulus" the generator, stimulus and stimulus-sources roles.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // Assigns the five roles, then the selected paths, into the destination.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // The same "EndpointActive" propagation for the target's "Response" and
  // "Stimulus".
  void TargetPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                             const std::string& APropertyName) override;

private:
  void EndpointsFreed(TObject* Sender);
  void EndpointActivePropagate(TObject* APathsObserved, TObject* AInitiator, const std::string& APropertyName);
  bool IsRole(const TObject* AObject) const;

  bool FAcceptDisconnected = false;
  TkyxSonyx_MeasurementPaths* FPath_Default = nullptr;
  TkyxEndpointInfoController_AppInput* FAppInput = nullptr;
  TkyxEndpointInfoController_Generator* FGenerator = nullptr;
  TkyxEndpointInfoController_Response* FResponse = nullptr;
  TkyxEndpointInfoController_Stimulus* FStimulus = nullptr;
  TkyxEndpointInfoController_StimulusSources* FStimulusSources = nullptr;
  TkyxSonyx_MeasurementHostEndpoints* FEndpoints = nullptr;
  TkyxSonyx_MeasurementPaths* FPathsSelected = nullptr;
};

// --- Path-part infos ----------------------------------------------------------------------

// A read-only display wrapper of one part of an endpoint's path. Published,
// computed on every read: PartType (255 once the part is going), Parameters
// and Scope. Never copied (EkyxNotSupported "Assign").
//
//   Parameters: "[*] = -6" for a master value, "FL, FR = 1" for channels,
//               values joined by "; ".
//   Scope:      "(3) - 7.13.2\r\n  {Volume {#7}}\r\n  {[node] 7}..." : the
//               part's position in the path, the entries' ids, then one
//               line per entry (its display name or "[kind] id").
class TkyxPathPartInfo : public TkyxSonyx_Persistent_WrapperT<TkyxSonyxworkPathPart> {
  KYX_DECLARE_CLASS(TkyxPathPartInfo, TkyxSonyx_Persistent)
public:
  // AController (the path controller whose path holds the part, not owned)
  // must be given (assertion). The info forgets it when it is freed.
  TkyxPathPartInfo(TkyxSonyxworkPathPart* APart, TkyxSonyxworkPathController* AController);
  void AfterConstruction() override;
  ~TkyxPathPartInfo() override;

  TkyxSonyxworkPathController* Controller() const { return FController; }
  TkyxSonyxworkPathPartType PartTypeGet() const;
  std::string ParametersGet() const;
  std::string ScopeGet() const;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  // The part, or none once it is being destroyed.
  TkyxSonyxworkPathPart* PartValid() const;
  void ControllerFreed(TObject* Sender);
  TkyxSonyxworkPathController* FController = nullptr;
};

}  // namespace kyx
