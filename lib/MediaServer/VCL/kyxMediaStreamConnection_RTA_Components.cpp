/*
 * Implements a parent-child tree of components, the sessions that pass stream commands to a
 * media-server thread, and the manager that picks session classes, framing and stream processors.
 * Tree changes pass through ChildListUpdate, which keeps a parent's list, the child's parent
 * pointer and the free notification in step. A session holds its controller through a link and
 * looks up the thread manager from it on each command, so a freed controller is noticed. The
 * manager answers a controller or endpoint from an assigned event first; without one it falls back
 * to a default class, to false or to an exception. AfterConstruction must have run before the
 * manager has a default session class to offer.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

// --- Analysis component -----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAComponent) {}

TkyxMediaStreamingRTAComponent::TkyxMediaStreamingRTAComponent(TComponent* AOwner) : TComponent(AOwner) {}

TkyxMediaStreamingRTAComponent::~TkyxMediaStreamingRTAComponent() {
  // Each child leaves the list in its own destruction; a child that would
  // not is taken out here, so the loop always ends.
  while (!FChildren.empty()) {
    // The pointer is kept only for its address: after the delete it is compared with the new last
    // entry and not followed.
    TkyxMediaStreamingRTAComponent* child = FChildren.back();
    delete child;
    if (!FChildren.empty() && FChildren.back() == child) FChildren.pop_back();
  }
  // A root has no parent to leave. Otherwise the parent drops this entry and its free notification
  // while this object still has its own fields, since ChildListUpdate writes FParent_ on it.
  if (FParent_ != nullptr) FParent_->ChildListUpdate(this, opRemove);
}

TkyxMediaStreamingRTAComponent* TkyxMediaStreamingRTAComponent::Child(int32_t AIndex) const {
  // The negative test comes before the cast to size_t, where -1 would turn into a huge index. With
  // three children, 2 gives the last one and 3 raises EListError.
  if (AIndex < 0 || AIndex >= ChildCount())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FChildren[static_cast<size_t>(AIndex)];
}

int32_t TkyxMediaStreamingRTAComponent::ChildIndexOf(const TkyxMediaStreamingRTAComponent* AChild) const {
  // Compares addresses without following AChild, so nullptr or a component from another tree gives
  // -1.
  const auto it = std::find(FChildren.begin(), FChildren.end(), AChild);
  return it == FChildren.end() ? -1 : static_cast<int32_t>(it - FChildren.begin());
}

// Moves a component between parents by a removal on the old one and an insertion on the new one;
// FParent_ itself is written by ChildListUpdate. Joining appends, so a child that leaves and comes
// back ends up last among its siblings.
void TkyxMediaStreamingRTAComponent::ParentSet(TkyxMediaStreamingRTAComponent* AValue) {
  if (AValue == FParent_) return;
  // Checked before the component leaves its current parent, so a refused
  // parent changes nothing.
  if (AValue != nullptr) AValue->RingCheck(this);
  // Leaving must come before joining: the insertion asserts that the child has no parent. Moving C
  // from A to B sets C's parent to nullptr here and to B in the next step.
  if (FParent_ != nullptr) FParent_->ChildListUpdate(this, opRemove);
  if (AValue != nullptr) AValue->ChildListUpdate(this, opInsert);
  KYX_ASSERT(FParent_ == AValue);
}

// Walks from this component up to the root. If A is the parent of B and B of C, making C the
// parent of A calls this on C with A: the walk visits C, B and A, and fails at A. The cost grows
// with the depth of the tree, not with the number of components.
void TkyxMediaStreamingRTAComponent::RingCheck(const TkyxMediaStreamingRTAComponent* AChild) const {
  // A child that is this component or one of its ancestors would close the
  // tree into a ring that frees itself without end.
  for (const TkyxMediaStreamingRTAComponent* ancestor = this; ancestor != nullptr; ancestor = ancestor->FParent_)
    KYX_ASSERT(ancestor != AChild);
}

void TkyxMediaStreamingRTAComponent::ChildListUpdate(TkyxMediaStreamingRTAComponent* AChild, TOperation AOperation) {
  KYX_ASSERT(AChild != nullptr);
  const auto it = std::find(FChildren.begin(), FChildren.end(), AChild);
  if (AOperation == opInsert) {
    if (it == FChildren.end()) {
      // Repeated here although ParentSet has checked already, because this method is public and
      // can be called directly on a parent.
      RingCheck(AChild);
      // A child under another parent would end up in two lists, and the
      // parent that no longer counts would keep it after it was freed.
      KYX_ASSERT(AChild->FParent_ == nullptr);
      // The list entry, the back pointer and the free notification belong together; the removal
      // below undoes all three. Changing one alone would leave a parent with a dead child or a
      // child with a parent that does not know it.
      FChildren.push_back(AChild);
      AChild->FParent_ = this;
      AChild->FreeNotification(this);
    } else {
      KYX_ASSERT(AChild->FParent_ == this);
    }
    return;
  }
  // Removing a child that is not listed does nothing, so a removal may be requested twice, once by
  // the child's destructor and again by a notification.
  if (it == FChildren.end()) return;
  FChildren.erase(it);
  AChild->RemoveFreeNotification(this);
  AChild->FParent_ = nullptr;
}

// Covers a child whose removal is announced while it is still listed. The search yields the list's
// own typed pointer, so AComponent never has to be cast down to the analysis class.
void TkyxMediaStreamingRTAComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove || AComponent == nullptr) return;
  // Found by address: a component that is being freed may be half
  // destroyed. A listed child is whole (its own destruction leaves the list
  // before the platform announces it), so it can be updated.
  const auto it = std::find_if(FChildren.begin(), FChildren.end(), [AComponent](TkyxMediaStreamingRTAComponent* c) {
    return static_cast<TComponent*>(c) == AComponent;
  });
  if (it != FChildren.end()) ChildListUpdate(*it, opRemove);
}

void TkyxMediaStreamingRTAComponent::GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {
  TComponent::GetChildren(AProc, ARoot);
  // A copy: the receiver may change the tree.
  const std::vector<TkyxMediaStreamingRTAComponent*> children = FChildren;
  // The owner test keeps children that belong to another root out of this root's enumeration, even
  // though they hang in the same tree.
  for (TkyxMediaStreamingRTAComponent* child : children)
    if (child->Owner() == ARoot) AProc(child);
}

TComponent* TkyxMediaStreamingRTAComponent::GetParentComponent() {
  if (FParent_ != nullptr) return FParent_;
  return TComponent::GetParentComponent();
}

bool TkyxMediaStreamingRTAComponent::HasParent() {
  if (FParent_ != nullptr) return true;
  return TComponent::HasParent();
}

void TkyxMediaStreamingRTAComponent::SetParentComponent(TComponent* AValue) {
  // During loading the parent comes from ReadState, which calls ParentSet directly and so is not
  // held up by this test.
  if (ComponentState().Contains(csLoading)) return;
  // The cast gives nullptr for a null AValue too, so this call cannot detach a component from its
  // parent; ParentSet(nullptr) does that.
  if (auto* parent = dynamic_cast<TkyxMediaStreamingRTAComponent*>(AValue)) ParentSet(parent);
}

void TkyxMediaStreamingRTAComponent::ReadState(TReader& AReader) {
  TComponent::ReadState(AReader);
  if (auto* parent = dynamic_cast<TkyxMediaStreamingRTAComponent*>(AReader.Parent())) ParentSet(parent);
}

// --- Endpoint base -----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAEndpointBase) {}

TkyxMediaStreamingRTAEndpointBase::TkyxMediaStreamingRTAEndpointBase(TComponent* AOwner)
    : TkyxMediaStreamingRTAComponent(AOwner) {}

TkyxMediaStreamingRTAEndpointBase::~TkyxMediaStreamingRTAEndpointBase() = default;

// Static, so a caller can ask about an endpoint pointer that may be nullptr without testing it
// first.
bool TkyxMediaStreamingRTAEndpointBase::ActiveGetC(TkyxMediaStreamingRTAEndpointBase* AEndpoint) {
  return AEndpoint != nullptr && AEndpoint->ActiveGet();
}

void TkyxMediaStreamingRTAEndpointBase::ActiveSet(bool AValue) {
  // ActiveStateSet sees changes only, so a descendant need not handle a repeated value. In this
  // base class the state reads false: ActiveSet(false) does nothing, while ActiveSet(true) raises
  // EAbstractError.
  if (AValue != ActiveGet()) ActiveStateSet(AValue);
}

// Deactivation has to happen here and not in the destructor: by the time this class's destructor
// runs, the descendant part is gone and virtual calls would no longer reach its ActiveStateGet and
// ActiveStateSet.
void TkyxMediaStreamingRTAEndpointBase::BeforeDestruction() {
  try {
    if (ActiveGet()) ActiveSet(false);
  } catch (const std::exception& e) {
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
  // Stands outside the try block, so the inherited step also runs after a deactivation that failed
  // and was handed to the exception handler.
  TkyxMediaStreamingRTAComponent::BeforeDestruction();
}

bool TkyxMediaStreamingRTAEndpointBase::ActiveStateGet() { return false; }

void TkyxMediaStreamingRTAEndpointBase::ActiveStateSet(bool /*AValue*/) { throw EAbstractError("Abstract Error"); }

// --- Controller base ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAControllerBase) {}

TkyxMediaStreamingRTAControllerBase::TkyxMediaStreamingRTAControllerBase(TComponent* AOwner)
    : TkyxMediaStreamingRTAComponent(AOwner) {}

TkyxMediaStreamingRTAControllerBase::~TkyxMediaStreamingRTAControllerBase() = default;

// --- Sessions ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTASessionBase) {}

TkyxMediaStreamingRTASessionBase::TkyxMediaStreamingRTASessionBase(TkyxMediaStreamingRTAController* AController) {
  KYX_ASSERT(AController != nullptr);
  // Held here until it links: a constructor that raises runs no destructor.
  std::unique_ptr<TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>> link(
      Create<TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>>(nullptr));
  // If this raises, the unique_ptr frees the link. Once released below, the link belongs to the
  // session, whose destructor deletes it.
  link->InstanceSet(AController);
  FControllerRef = link.release();
}

TkyxMediaStreamingRTASessionBase::~TkyxMediaStreamingRTASessionBase() {
  delete FControllerRef;
  // ControllerGet tests this pointer, so a call later in the destruction gets nullptr and does not
  // read the deleted link.
  FControllerRef = nullptr;
}

// Makes a session from a class chosen at run time. The class's factory receives the controller as
// a plain component, ControllerOf casts it back, and the session's constructor asserts that a
// controller came through. The caller owns the result.
TkyxMediaStreamingRTASessionBase* TkyxMediaStreamingRTASessionBase::CreateOf(TkyxMediaStreamingRTASessionClass AClass,
                                                                            TkyxMediaStreamingRTAController* AController) {
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(StaticClass()) && AClass->CanCreate());
  TObject* created = AClass->Create(AController);
  auto* session = dynamic_cast<TkyxMediaStreamingRTASessionBase*>(created);
  if (session == nullptr) {
    // A factory may return any TObject, so the result is checked. A wrong object is deleted before
    // the assertion, because nothing else would hold it afterwards.
    delete created;
    KYX_ASSERT(false);
  }
  return session;
}

TkyxMediaStreamingRTAController* TkyxMediaStreamingRTASessionBase::ControllerOf(TComponent* AComponent) {
  return dynamic_cast<TkyxMediaStreamingRTAController*>(AComponent);
}

TkyxMediaStreamingRTAController* TkyxMediaStreamingRTASessionBase::ControllerGet() const {
  // The link is typed on the controller base, hence the cast down. A cast of nullptr stays
  // nullptr, so a missing link and an empty one give the same answer.
  return dynamic_cast<TkyxMediaStreamingRTAController*>(FControllerRef != nullptr ? FControllerRef->InstanceGet()
                                                                                  : nullptr);
}

// Virtual and given the controller as an argument, so a descendant can choose another thread
// manager by overriding this alone; ThreadManagerGet, and with it the default session's commands,
// follows that choice.
TkyxMediaServerThreadManager* TkyxMediaStreamingRTASessionBase::ControllerThreadManagerGet(
    TkyxMediaStreamingRTAController* AController) {
  KYX_ASSERT(AController != nullptr);
  return AController->ThreadManagerGet();
}

void TkyxMediaStreamingRTASessionBase::Pause() { throw EAbstractError("Abstract Error"); }
void TkyxMediaStreamingRTASessionBase::Run() { throw EAbstractError("Abstract Error"); }
void TkyxMediaStreamingRTASessionBase::Stop() { throw EAbstractError("Abstract Error"); }

void TkyxMediaStreamingRTASessionBase::StreamAdd(const IRef<IkyxMediaStreamProcessor>& /*AProcessor*/,
                                                 int32_t /*ABufferCount*/, int32_t /*AFramesPerBuffer*/) {
  throw EAbstractError("Abstract Error");
}

void TkyxMediaStreamingRTASessionBase::StreamRemove(const IRef<IkyxMediaStreamProcessor>& /*AProcessor*/) {
  throw EAbstractError("Abstract Error");
}

TkyxMediaServerThreadManager* TkyxMediaStreamingRTASessionBase::ThreadManagerGet() {
  // After the controller was freed, ControllerGet gives nullptr and the assertion in
  // ControllerThreadManagerGet fails, so a command on an orphaned session raises and is not
  // silently dropped.
  return ControllerThreadManagerGet(ControllerGet());
}

// Gives CreateOf a factory to call for this class, which the manager sets as its default in
// AfterConstruction.
KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTASession_FihishOnStop) { FactoryDescribe(b); }

TkyxMediaStreamingRTASession_FihishOnStop::TkyxMediaStreamingRTASession_FihishOnStop(
    TkyxMediaStreamingRTAController* AController)
    : TkyxMediaStreamingRTASessionBase(AController) {}

TkyxMediaStreamingRTASession_FihishOnStop::~TkyxMediaStreamingRTASession_FihishOnStop() = default;

// Fetches the thread anew for each command. No thread pointer is stored in the session, so none
// can outlive the thread.
TkyxMediaServerThread* TkyxMediaStreamingRTASession_FihishOnStop::ThreadGet() {
  TkyxMediaServerThreadManager* manager = ThreadManagerGet();
  TkyxMediaServerThread* thread = manager->InstanceGet();
  // The manager hands out no thread only while it is being destroyed.
  if (thread == nullptr) throw EkyxDestroyInProgress();
  return thread;
}

void TkyxMediaStreamingRTASession_FihishOnStop::Pause() { OleCheck(ThreadGet()->Pause()); }

void TkyxMediaStreamingRTASession_FihishOnStop::Run() { OleCheck(ThreadGet()->Run()); }

void TkyxMediaStreamingRTASession_FihishOnStop::Stop() { OleCheck(ThreadGet()->Stop()); }

void TkyxMediaStreamingRTASession_FihishOnStop::StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                                          int32_t ABufferCount, int32_t AFramesPerBuffer) {
  // Streams are handed to the thread manager and not to its thread, so the missing-thread check in
  // ThreadGet plays no part here or in StreamRemove.
  ThreadManagerGet()->StreamAdd(AProcessor, ABufferCount, AFramesPerBuffer);
}

void TkyxMediaStreamingRTASession_FihishOnStop::StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor) {
  ThreadManagerGet()->StreamRemove(AProcessor);
}

// --- Manager -----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamingRTAManager) {
  b.Prop("DefaultController", &TkyxMediaStreamingRTAManager::DefaultControllerGet,
         &TkyxMediaStreamingRTAManager::DefaultControllerSet);
}

TkyxMediaStreamingRTAManager::TkyxMediaStreamingRTAManager(TComponent* AOwner) : TComponent(AOwner) {}

TkyxMediaStreamingRTAManager::~TkyxMediaStreamingRTAManager() {
  // The owned components go first, as the platform's destructor would free
  // them; controllers among them may still leave the list.
  DestroyComponents();
  // The list is made on first use and may still be nullptr, which delete accepts. Freeing it
  // before the owned components would take it away from controllers that are still leaving it.
  delete FControllers;
  FControllers = nullptr;
}

void TkyxMediaStreamingRTAManager::AfterConstruction() {
  TComponent::AfterConstruction();
  TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>::Force(FActiveControllerRef, this);
  TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>::Force(FDefaultControllerRef, this);
  // Until this runs the default class is nullptr, which CreateOf refuses with an assertion.
  SessionClassDefaultSet(TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
}

TkyxMediaStreamingRTAControllerBase* TkyxMediaStreamingRTAManager::ActiveControllerGet() const {
  return FActiveControllerRef != nullptr ? FActiveControllerRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamingRTAManager::ActiveControllerSet(TkyxMediaStreamingRTAControllerBase* AValue) {
  // nullptr is accepted before the list is touched, so clearing the active controller never
  // creates the list. For a controller that is not listed, the assertion fails before the link
  // changes.
  KYX_ASSERT(AValue == nullptr || ControllersGet()->IndexOf(AValue) >= 0);
  TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>::Force(FActiveControllerRef, this)->InstanceSet(AValue);
}

TkyxMediaStreamingRTAControllerBase* TkyxMediaStreamingRTAManager::DefaultControllerGet() const {
  return FDefaultControllerRef != nullptr ? FDefaultControllerRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamingRTAManager::DefaultControllerSet(TkyxMediaStreamingRTAControllerBase* AValue) {
  // Unlike the active controller, the default one is not required to be in the controller list.
  TkyxComponent_LinkT<TkyxMediaStreamingRTAControllerBase>::Force(FDefaultControllerRef, this)->InstanceSet(AValue);
}

TkyxMediaStreamingRTAManager::TControllers* TkyxMediaStreamingRTAManager::ControllersGet() {
  if (FControllers == nullptr) {
    // Checked only when a list would have to be made: an existing list stays reachable during
    // destruction, so owned controllers can still leave it.
    EkyxDestroyInProgress::CheckRaise(this);
    FControllers = new TControllers();
  }
  return FControllers;
}

void TkyxMediaStreamingRTAManager::SessionClassDefaultSet(TkyxMediaStreamingRTASessionClass AValue) {
  TkyxPersistent::PropertyUpdateTC(this, "SessionClassDefault", FSessionClassDefault, AValue);
}

// Shared by the three event setters. Suppose R handles the framing and the processor event and
// framing moves to S: S is subscribed, but R stays subscribed because the processor event still
// names it. When that event is reassigned too, EventReceiverIs(R) turns false and R's subscription
// ends.
template <class TEvent>
void TkyxMediaStreamingRTAManager::EventAssign(TEvent& ATarget, const TEvent& AValue) {
  if (ATarget == AValue) return;
  // Read before the assignment below, which overwrites the only record of the old receiver in this
  // event.
  TComponent* old = MethodInstanceAs<TComponent>(ATarget);
  ATarget = AValue;
  if (TComponent* receiver = MethodInstanceAs<TComponent>(ATarget)) receiver->FreeNotification(this);
  // The free subscription is one per receiver, not per event: it ends only
  // when no event refers to the old receiver any more, so that its
  // destruction still clears every event that holds it.
  if (old != nullptr && !EventReceiverIs(old)) old->RemoveFreeNotification(this);
}

// Must cover every event stored through EventAssign. An event left out here could lose its
// subscription while its receiver is still in use, and then keep a pointer to a freed object.
// Notification needs the same set.
bool TkyxMediaStreamingRTAManager::EventReceiverIs(const TObject* AObject) const {
  return FOnControllerSessionClassGet.Data() == AObject || FOnEndpointFramingPreferencesGet.Data() == AObject ||
         FOnEndpointStreamProcessorCreate.Data() == AObject;
}

void TkyxMediaStreamingRTAManager::OnControllerSessionClassGetSet(
    const TkyxMediaStreamingRTAControllerOnSessionClassGet& AValue) {
  EventAssign(FOnControllerSessionClassGet, AValue);
}

void TkyxMediaStreamingRTAManager::OnEndpointFramingPreferencesGetSet(
    const TkyxRTAEndpointFramingPreferencesGetEvent& AValue) {
  EventAssign(FOnEndpointFramingPreferencesGet, AValue);
}

void TkyxMediaStreamingRTAManager::OnEndpointStreamProcessorCreateSet(
    const TkyxRTAEndpointStreamProcessorCreateEvent& AValue) {
  EventAssign(FOnEndpointStreamProcessorCreate, AValue);
}

TkyxMediaStreamingRTASessionClass TkyxMediaStreamingRTAManager::ControllerSessionClassGet(
    TkyxMediaStreamingRTAController* AController) {
  // An assigned handler decides alone: its answer is returned as it is, and even nullptr does not
  // fall back to the default class.
  if (FOnControllerSessionClassGet) return FOnControllerSessionClassGet(this, AController);
  return FSessionClassDefault;
}

// An endpoint without a controller belongs to no manager and gives false, which keeps this
// manager's handlers from being asked about it.
bool TkyxMediaStreamingRTAManager::EndpointIsOurs(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  if (AEndpoint == nullptr) return false;
  TkyxMediaStreamingRTAController* controller = AEndpoint->ControllerGet();
  return controller != nullptr && controller->ManagerGet() == this;
}

bool TkyxMediaStreamingRTAManager::EndpointFramingPreferencesGet(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                                 int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                                                                 int32_t& ASampleRateDefault__Hz) {
  if (FOnEndpointFramingPreferencesGet && EndpointIsOurs(AEndpoint))
    return FOnEndpointFramingPreferencesGet(AEndpoint, ABufferCount, AFramesPerBuffer, ASampleRateDefault__Hz);
  // On this path the three reference arguments keep the caller's values, since nothing here writes
  // to them.
  return false;
}

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamingRTAManager::EndpointStreamProcessorCreate(
    TkyxMediaStreamingRTAEndpoint* AEndpoint, const TkyxMediaStreamConnectionArray& AConnections) {
  if (FOnEndpointStreamProcessorCreate && EndpointIsOurs(AEndpoint))
    return FOnEndpointStreamProcessorCreate(AEndpoint, AConnections);
  // Also reached when a handler is assigned but the endpoint belongs to another manager or has no
  // controller; the message is the same in each case.
  throw EkyxNotImplemented(this, "EndpointStreamProcessorCreate",
                           "Could not create Stream Processor as respective method is not specified");
}

void TkyxMediaStreamingRTAManager::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxMediaStreamingRTAManager*>(ADest)) {
    // Goes through the setter so that the destination subscribes itself to the receiver's free
    // notification. Copying the field alone would leave it holding the event after the receiver
    // was freed.
    dest->OnEndpointStreamProcessorCreateSet(FOnEndpointStreamProcessorCreate);
    return;
  }
  TComponent::AssignTo(ADest);
}

void TkyxMediaStreamingRTAManager::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove || AComponent == nullptr) return;
  // Compares with the link objects, not with the controllers they refer to. Once a link is gone
  // its getter answers nullptr, and a later setter call goes through Force for a link again.
  if (AComponent == FActiveControllerRef) FActiveControllerRef = nullptr;
  if (AComponent == FDefaultControllerRef) FDefaultControllerRef = nullptr;
  // A freed receiver of an event leaves it (compared by address: it is
  // half destroyed).
  const TObject* removed = AComponent;
  // Three separate tests, because one receiver may hold several events and must leave each of
  // them.
  if (FOnControllerSessionClassGet.Data() == removed) FOnControllerSessionClassGet = nullptr;
  if (FOnEndpointFramingPreferencesGet.Data() == removed) FOnEndpointFramingPreferencesGet = nullptr;
  if (FOnEndpointStreamProcessorCreate.Data() == removed) FOnEndpointStreamProcessorCreate = nullptr;
}

}  // namespace kyx
