#pragma once
// The frame of the analysis framework: the base component of all analysis
// components with its own parent-child tree, the base of analysis endpoints
// with their Active switch, the streaming sessions that carry a controller's
// run, pause, stop, add-stream and remove-stream commands to a media-server
// thread, and the analysis manager, where an application decides how
// sessions, framing and stream processors are chosen.
//
//   auto* manager = kyx::Create<TkyxMediaStreamingRTAManager>(form);
//   auto* task = kyx::Create<TMyTask>(form);                 // an analysis component
//   auto* client = kyx::Create<TMyClient>(form);
//   client->ParentSet(task);      // stored under the task; freed with it
//   manager->SessionClassDefaultSet(TMySession::StaticClass());
//
// The analysis tree is independent of ownership: a component's parent frees
// it, whoever owns it, and a freed child leaves its parent's list. Forms
// store children under their parent through the platform's parent-child
// hooks (GetChildren, GetParentComponent, ReadState, SetParentComponent).
//
// Everything here runs on the user-interface thread.

#include <cstdint>
#include <vector>

#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxMediaStreamingRTAController;
class TkyxMediaStreamingRTAEndpoint;
class TkyxMediaStreamingRTAManager;
class TkyxMediaStreamingRTASessionBase;

// A session class: the class description of a descendant of
// TkyxMediaStreamingRTASessionBase (TkyxMediaStreamingRTASessionBase::CreateOf
// makes one for a controller).
using TkyxMediaStreamingRTASessionClass = TClass;

// Asked for an endpoint's framing: buffer count, frames per buffer and the
// sample rate those frames are meant for; true when the answer counts.
using TkyxRTAEndpointFramingPreferencesGetEvent =
    TMethod<bool(TkyxMediaStreamingRTAEndpoint* AEndpoint, int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                 int32_t& ASampleRateDefault__Hz)>;
// Makes the stream processor of an endpoint over its connections.
using TkyxRTAEndpointStreamProcessorCreateEvent = TMethod<IRef<IkyxMediaStreamProcessor>(
    TkyxMediaStreamingRTAEndpoint* AEndpoint, const TkyxMediaStreamConnectionArray& AConnections)>;
// The session class a manager's controller is to use.
using TkyxMediaStreamingRTAControllerOnSessionClassGet = TMethod<TkyxMediaStreamingRTASessionClass(
    TkyxMediaStreamingRTAManager* AManager, TkyxMediaStreamingRTAController* AController)>;

// --- Analysis component -----------------------------------------------------------

class TkyxMediaStreamingRTAComponent : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAComponent, TComponent)
public:
  explicit TkyxMediaStreamingRTAComponent(TComponent* AOwner);
  // Frees the children, always the last one in the list first (each leaves
  // the list as it goes), then leaves its own parent.
  ~TkyxMediaStreamingRTAComponent() override;

  // The analysis parent; nullptr at the root.
  TkyxMediaStreamingRTAComponent* ParentGet() const { return FParent_; }
  // Nothing when AValue is the parent already. Otherwise leaves the old
  // parent's children and joins AValue's (nullptr: none). Assertion
  // failure, with nothing changed, when AValue is this component or one of
  // its descendants (the tree would close into a ring that frees itself
  // twice); assertion failure when the parent did not take.
  void ParentSet(TkyxMediaStreamingRTAComponent* AValue);

  // The components whose parent this is, in the order they joined.
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  TkyxMediaStreamingRTAComponent* Child(int32_t AIndex) const;
  int32_t ChildIndexOf(const TkyxMediaStreamingRTAComponent* AChild) const;

  // Called on the parent. opInsert: a child not yet listed is added, gets
  // this component as parent and is watched for its free notification; a
  // listed child must have this parent (assertion), and so must one not
  // listed have no parent yet (assertion: it would stay listed under the
  // other parent), and must be neither this component nor one of its
  // ancestors (assertion: a ring). opRemove: a listed child
  // is taken out, no longer watched and left without parent. Assertion
  // failure for no child.
  void ChildListUpdate(TkyxMediaStreamingRTAComponent* AChild, TOperation AOperation);

  // After the platform's handling: the removal of a listed child takes it
  // out of the children.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // The platform's enumeration, then every child owned by ARoot.
  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override;
  // The analysis parent, else the platform's answer.
  TComponent* GetParentComponent() override;
  // True with an analysis parent, else the platform's answer.
  bool HasParent() override;
  // While the component is not loading, an analysis component AValue
  // becomes the parent; anything else changes nothing.
  void SetParentComponent(TComponent* AValue) override;
  // After the platform's state reading, a reader parent that is an analysis
  // component becomes the parent.
  void ReadState(TReader& AReader) override;

private:
  // Assertion failure when AChild is this component or one of its
  // ancestors.
  void RingCheck(const TkyxMediaStreamingRTAComponent* AChild) const;

  std::vector<TkyxMediaStreamingRTAComponent*> FChildren;
  TkyxMediaStreamingRTAComponent* FParent_ = nullptr;
};

// --- Endpoint base -----------------------------------------------------------------

class TkyxMediaStreamingRTAEndpointBase : public TkyxMediaStreamingRTAComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAEndpointBase, TkyxMediaStreamingRTAComponent)
public:
  explicit TkyxMediaStreamingRTAEndpointBase(TComponent* AOwner);
  ~TkyxMediaStreamingRTAEndpointBase() override;

  // ActiveStateGet.
  bool ActiveGet() { return ActiveStateGet(); }
  // The same, false for no endpoint.
  static bool ActiveGetC(TkyxMediaStreamingRTAEndpointBase* AEndpoint);
  // ActiveStateSet when AValue differs from ActiveGet.
  void ActiveSet(bool AValue);
  bool Active() { return ActiveGet(); }

  // An active endpoint is set inactive before the component goes; a failure
  // of that goes to the application's exception handler (an exception must
  // not leave a deletion).
  void BeforeDestruction() override;

protected:
  // False in this class.
  virtual bool ActiveStateGet();
  // Raises EAbstractError "Abstract Error" in this class.
  virtual void ActiveStateSet(bool AValue);
};

// --- Controller base ---------------------------------------------------------------

// What lists of controllers are typed on; adds nothing.
class TkyxMediaStreamingRTAControllerBase : public TkyxMediaStreamingRTAComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAControllerBase, TkyxMediaStreamingRTAComponent)
public:
  explicit TkyxMediaStreamingRTAControllerBase(TComponent* AOwner);
  ~TkyxMediaStreamingRTAControllerBase() override;
};

// --- Sessions ----------------------------------------------------------------------

// Carries a controller's commands to a media-server thread. The operations
// of this class other than ControllerThreadManagerGet raise EAbstractError
// "Abstract Error".
//
// A descendant describes itself with a factory that takes the controller:
//
//   KYX_IMPLEMENT_CLASS(TMySession) { TkyxMediaStreamingRTASessionBase::FactoryDescribe(b); }
class TkyxMediaStreamingRTASessionBase : public TObject {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTASessionBase, TObject)
public:
  // Links AController; assertion failure for none.
  explicit TkyxMediaStreamingRTASessionBase(TkyxMediaStreamingRTAController* AController);
  ~TkyxMediaStreamingRTASessionBase() override;

  // A new session of AClass for AController (AfterConstruction has run).
  // Assertion failure when AClass is no session class that can be made.
  static TkyxMediaStreamingRTASessionBase* CreateOf(TkyxMediaStreamingRTASessionClass AClass,
                                                    TkyxMediaStreamingRTAController* AController);
  // Gives a session class the factory CreateOf calls.
  template <class T>
  static void FactoryDescribe(TClassBuilder<T>& b) {
    b.Info().FactorySet([](TComponent* AController) -> TObject* { return new T(ControllerOf(AController)); });
  }

  // The linked controller; nullptr once it was freed.
  TkyxMediaStreamingRTAController* ControllerGet() const;
  TkyxMediaStreamingRTAController* Controller() const { return ControllerGet(); }

  // The thread manager that carries AController's streams: the
  // controller's own in this class. Assertion failure for no controller.
  virtual TkyxMediaServerThreadManager* ControllerThreadManagerGet(TkyxMediaStreamingRTAController* AController);
  virtual void Pause();
  virtual void Run();
  virtual void Stop();
  virtual void StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount,
                         int32_t AFramesPerBuffer);
  virtual void StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor);

  // ControllerThreadManagerGet for this session's controller.
  TkyxMediaServerThreadManager* ThreadManagerGet();

protected:
  // The controller a factory was handed (nullptr when it is none).
  static TkyxMediaStreamingRTAController* ControllerOf(TComponent* AComponent);

private:
  TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>* FControllerRef = nullptr;
};

// The default session: the commands go to the session's thread manager and
// its media-server thread, which is made and run on first use; Pause, Run
// and Stop raise a failing result code (EOleSysError), and
// EkyxDestroyInProgress when the thread manager, being destroyed, holds no
// thread. Keeps no state.
class TkyxMediaStreamingRTASession_FihishOnStop : public TkyxMediaStreamingRTASessionBase {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTASession_FihishOnStop, TkyxMediaStreamingRTASessionBase)
public:
  explicit TkyxMediaStreamingRTASession_FihishOnStop(TkyxMediaStreamingRTAController* AController);
  ~TkyxMediaStreamingRTASession_FihishOnStop() override;

  void Pause() override;
  void Run() override;
  void Stop() override;
  void StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount,
                 int32_t AFramesPerBuffer) override;
  void StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor) override;

private:
  // The thread manager's thread; EkyxDestroyInProgress when it has none.
  TkyxMediaServerThread* ThreadGet();
};

// --- Manager -----------------------------------------------------------------------

class TkyxMediaStreamingRTAManager : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAManager, TComponent)
public:
  using TControllers = TkyxComponentList<TkyxMediaStreamingRTAControllerBase>;

  explicit TkyxMediaStreamingRTAManager(TComponent* AOwner);
  // Frees the controller list after the component's own destruction.
  ~TkyxMediaStreamingRTAManager() override;

  // Makes both controller links and sets SessionClassDefault to
  // TkyxMediaStreamingRTASession_FihishOnStop.
  void AfterConstruction() override;

  // Assertion failure, with nothing changed, for a controller that is not
  // in Controllers.
  TkyxMediaStreamingRTAControllerBase* ActiveControllerGet() const;
  void ActiveControllerSet(TkyxMediaStreamingRTAControllerBase* AValue);
  // The controller that uses the default session class and may act on its
  // media-server thread without a session.
  TkyxMediaStreamingRTAControllerBase* DefaultControllerGet() const;
  void DefaultControllerSet(TkyxMediaStreamingRTAControllerBase* AValue);

  // Every controller whose Manager is this manager (they enter and leave
  // it themselves); made on first use. EkyxDestroyInProgress ("Object is
  // being finalized") when it would be made while the manager is being
  // destroyed.
  TControllers* ControllersGet();

  TkyxMediaStreamingRTASessionClass SessionClassDefaultGet() const { return FSessionClassDefault; }
  // Stores a different class and announces "SessionClassDefault".
  void SessionClassDefaultSet(TkyxMediaStreamingRTASessionClass AValue);

  const TkyxMediaStreamingRTAControllerOnSessionClassGet& OnControllerSessionClassGet() const {
    return FOnControllerSessionClassGet;
  }
  void OnControllerSessionClassGetSet(const TkyxMediaStreamingRTAControllerOnSessionClassGet& AValue);
  const TkyxRTAEndpointFramingPreferencesGetEvent& OnEndpointFramingPreferencesGet() const {
    return FOnEndpointFramingPreferencesGet;
  }
  void OnEndpointFramingPreferencesGetSet(const TkyxRTAEndpointFramingPreferencesGetEvent& AValue);
  const TkyxRTAEndpointStreamProcessorCreateEvent& OnEndpointStreamProcessorCreate() const {
    return FOnEndpointStreamProcessorCreate;
  }
  void OnEndpointStreamProcessorCreateSet(const TkyxRTAEndpointStreamProcessorCreateEvent& AValue);

  // OnControllerSessionClassGet's answer when it is assigned, else
  // SessionClassDefault.
  TkyxMediaStreamingRTASessionClass ControllerSessionClassGet(TkyxMediaStreamingRTAController* AController);
  // OnEndpointFramingPreferencesGet's answer when it is assigned and the
  // endpoint's controller belongs to this manager; false otherwise.
  bool EndpointFramingPreferencesGet(TkyxMediaStreamingRTAEndpoint* AEndpoint, int32_t& ABufferCount,
                                     int32_t& AFramesPerBuffer, int32_t& ASampleRateDefault__Hz);
  // The processor OnEndpointStreamProcessorCreate makes, under the same
  // conditions; otherwise EkyxNotImplemented "Could not create Stream
  // Processor as respective method is not specified".
  IRef<IkyxMediaStreamProcessor> EndpointStreamProcessorCreate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                               const TkyxMediaStreamConnectionArray& AConnections);

  // Another manager takes OnEndpointStreamProcessorCreate, nothing else.
  void AssignTo(TPersistent* ADest) override;
  // Clears the active or the default controller when it is removed.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  // The endpoint's controller belongs to this manager.
  bool EndpointIsOurs(TkyxMediaStreamingRTAEndpoint* AEndpoint);
  // Stores an event and keeps this manager subscribed to the free
  // notification of every component that an event still refers to.
  template <class TEvent>
  void EventAssign(TEvent& ATarget, const TEvent& AValue);
  // One of the events refers to AObject.
  bool EventReceiverIs(const TObject* AObject) const;

  TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>* FActiveControllerRef = nullptr;
  TControllers* FControllers = nullptr;
  TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>* FDefaultControllerRef = nullptr;
  TkyxMediaStreamingRTAControllerOnSessionClassGet FOnControllerSessionClassGet;
  TkyxRTAEndpointFramingPreferencesGetEvent FOnEndpointFramingPreferencesGet;
  TkyxRTAEndpointStreamProcessorCreateEvent FOnEndpointStreamProcessorCreate;
  TkyxMediaStreamingRTASessionClass FSessionClassDefault = nullptr;
};

}  // namespace kyx
