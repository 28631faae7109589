#pragma once
// Endpoint infos and their role controllers.
//
// An endpoint info (TkyxEndpointInfo) is one host endpoint as seen in one
// role of a measurement: whether it is active, its names, status and
// category texts, and the signal path from or to it through the hardware
// (a path controller built on first use, with a live list of path-part
// infos over it).
//
// TkyxEndpointInfoController is the base of the role controllers that the
// measurement controller owns. It keeps the infos of its role as a live view
// over the measurement controller's endpoint list: an endpoint has an info
// exactly while the role accepts it (EndpointAccept, re-tested on every
// change the role controller announces and on every change of an endpoint).
// The roles decide which endpoints and connection points they accept and
// what activating an endpoint does; the base carries the two operations
// that switch hardware controls along a path (multiplexer input, mute).
//
//   IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = role->EndpointsGet();
//   TkyxEndpointInfo* info = role->ItemGetAssert(endpoint);
//   info->ActiveSet(true);  // the role switches the hardware and selects the path
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxMeasurementController;
class TkyxPathPartInfo;
class TkyxSonyxworkPathPart;
class TkyxSonyxworkPathController;
class TkyxEndpointInfoController;

// --- TkyxEndpointInfo ------------------------------------------------------------------------

// One host endpoint in one role; frees itself when the endpoint goes.
// Published: Active (read/write), DeviceName, FriendlyName, Status.
class TkyxEndpointInfo : public TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementHostEndpoint> {
  KYX_DECLARE_CLASS(TkyxEndpointInfo, TkyxSonyx_Persistent)
public:
  using _tWrapper = TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementHostEndpoint>;
  using _iPathPartInfos = IkyxSonyx_PersistentItemsTRef<TkyxPathPartInfo>;

  // AController must be given (assertion).
  TkyxEndpointInfo(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, TkyxEndpointInfoController* AController);
  // Watches the controller's release (forgets it) and, once per info, every
  // change the controller announces (ActiveUpdate).
  void AfterConstruction() override;
  // Frees the path controller first.
  ~TkyxEndpointInfo() override;

  // ActiveCheck, remembered as the cached value.
  bool ActiveGet();
  // The controller's EndpointActiveUpdate with this info and AValue, then
  // "Active" is announced (also when nothing changed).
  void ActiveSet(bool AValue);
  // Assertion while the info is being destroyed; false without a controller;
  // else the controller's IsEndpointActiveCheck.
  bool ActiveCheck();
  // Recomputes the activity; "Active" is announced only when it changed.
  void ActiveUpdate();

  // The role controller; assertion when it is gone.
  TkyxEndpointInfoController* ControllerGet() const;

  // The endpoint's path controller, made by the controller's
  // EndpointPathCreate on first use. EkyxDestroyInProgress while the info
  // is being destroyed. A change of the path announces "Path" and updates
  // the activity.
  TkyxSonyxworkPathController* PathGet();
  // The path controller when it exists; never creates one.
  TkyxSonyxworkPathController* PathSafe() const { return FPath; }
  // A live list of path-part infos over the path's parts, made on first use.
  IRef<_iPathPartInfos> PathPartsGet();

  // "(wave)" for a software pin of the audio category, "(internal)" for
  // any other pin of that category, else the pin's category name.
  std::string CategoryGet();
  // The display name of the device owning the pin's interface, else the
  // interface's display name.
  std::string DeviceNameGet();
  std::string FriendlyNameGet();
  std::string StatusGet();

  // The endpoint's path filter: its own connection point is always
  // accepted; any other point is the controller's decision.
  bool PathConnectionPointAccept(TkyxSonyxworkConnectionPointBase* const& ACP);
  // True when ACP is the connection point of the endpoint's associated pin
  // (same pin id and same device, interface and node ids of the component).
  bool IsOwnConnectionPoint(TkyxSonyxworkConnectionPointBase* ACP);

protected:
  // The destination info takes this info's Active value through its setter.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  void ControllerFreed(TObject* Sender);
  void ControllerChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void PathChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void PathFreed(TObject* Sender);
  // The path-part list's item maker.
  TkyxPathPartInfo* PathPartWrap(TkyxSonyxworkPathPart* APart);

  bool FCache_Active = false;
  TkyxEndpointInfoController* FController = nullptr;
  TkyxSonyxworkPathController* FPath = nullptr;
  IRef<_iPathPartInfos> FPathParts;
};

// --- TkyxEndpointInfoController ---------------------------------------------------------------

// The base of the role controllers; wraps the measurement controller that
// owns it and hears every change it announces.
class TkyxEndpointInfoController : public TkyxSonyx_Persistent_WrapperT<TkyxMeasurementController> {
  KYX_DECLARE_CLASS(TkyxEndpointInfoController, TkyxSonyx_Persistent)
public:
  using _tWrapper = TkyxSonyx_Persistent_WrapperT<TkyxMeasurementController>;
  using _iEndpointInfos = IkyxSonyx_PersistentItemsTRef<TkyxEndpointInfo>;

  explicit TkyxEndpointInfoController(TkyxMeasurementController* AController);
  ~TkyxEndpointInfoController() override;

  // The role's live list of endpoint infos, one per accepted endpoint of the
  // measurement controller's endpoint list, in its order; built on first
  // use and built anew after that endpoint list changed.
  IRef<_iEndpointInfos> EndpointsGet();
  // The info of AEndpoint (given: assertion) in the role's list; more than
  // one fails an assertion.
  bool ItemGetCheck(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, TkyxEndpointInfo*& AInfo);
  // The info of AEndpoint, or EListError
  // 'Item for "<friendly name>" endpoint could not be found'.
  TkyxEndpointInfo* ItemGetAssert(TkyxSonyx_MeasurementHostEndpoint* AEndpoint);

  // Selects input AMuxPinId on a valid control with a master channel: the
  // master is written only when its readable value differs. The result is
  // not meaningful.
  bool MuxCheckUpdate(TkyxSonyx_MeasurementHostControl* AControl, uint32_t AMuxPinId);
  // Writes AMute to one channel control (nothing for none) when its
  // readable value differs. The result is not meaningful.
  bool MuteCheckUpdate(TkyxSonyx_MeasurementHostChannelControlBase* AChannelControl, bool AMute);
  // The same for the master and then every channel of a valid control.
  bool MuteCheckUpdate(TkyxSonyx_MeasurementHostControl* AControl, bool AMute);

  // The role's class name without "TkyxEndpointInfoController" and "_"
  // ("Response" for the response role).
  std::string RoleName() const;

  // --- Virtual operations of the roles

  // A new info for AEndpoint; the base makes a TkyxEndpointInfo.
  virtual TkyxEndpointInfo* EndpointInfoCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint);
  // AEndpointInfo announced a change of its path; nothing in the base.
  virtual void EndpointPathChanged(TkyxEndpointInfo* AEndpointInfo);
  // Whether the role offers AEndpoint; the base asks the measurement
  // controller.
  virtual bool EndpointAccept(TkyxSonyx_MeasurementHostEndpoint* AEndpoint);
  // Makes the endpoint active or inactive in the role; abstract
  // (EAbstractError).
  virtual void EndpointActiveUpdate(TkyxEndpointInfo* AEndpointInfo, bool AActive);
  // The path controller of AInfo: the base builds one over the info's
  // endpoint with the info's path filter, terminated branches truncated and
  // no filter of terminated points.
  virtual TkyxSonyxworkPathController* EndpointPathCreate(TkyxEndpointInfo* AInfo);
  // The base: AEndpointInfo is given and its path has at least one part.
  virtual bool IsEndpointActiveCheck(TkyxEndpointInfo* AEndpointInfo);
  // The role's filter of connection points along AInfo's path; abstract
  // (EAbstractError).
  virtual bool PathConnectionPointAccept(TkyxEndpointInfo* AInfo, TkyxSonyxworkConnectionPointBase* ACP);

protected:
  // A change of the measurement controller's "Endpoints" drops the list;
  // "AcceptDisconnected" and "Endpoints" are announced again by the role
  // (a failure there goes to the application's exception handler).
  void TargetPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                             const std::string& APropertyName) override;
  // The view's item maker: assertion for an endpoint the role does not
  // accept; EListError '{<role>} Duplicate item for "<name>" endpoint' when
  // the list already holds an info for it.
  TkyxEndpointInfo* ItemCreate(TkyxSonyx_MeasurementHostEndpoint* AEndpoint);
  // True (skip the endpoint) unless the "debug" switch is on the command line.
  bool ItemCreateFailed(const Exception& AException, TkyxSonyx_MeasurementHostEndpoint* AEndpoint);

private:
  bool EndpointAcceptFilter(TkyxSonyx_MeasurementHostEndpoint* const& AEndpoint);
  void ItemPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                           const std::string& APropertyName);

  IRef<_iEndpointInfos> FEndpoints;
};

}  // namespace kyx
