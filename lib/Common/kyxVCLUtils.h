#pragma once
// Helpers between worker threads and the user-interface (main) thread, and
// small component helpers: component notifications forwarded to methods,
// lists of components that drop freed items, and component links.
//
// --- Thread-synchronised commands -------------------------------------------
// A call M(a) that must run on the main thread:
//
//   IRef<IkyxThreadSynchronizeCmd> cmd =
//       TkyxThreadSynchronizeCmdT_In1<int32_t>::CoCreate(
//           TMethod<void(int32_t)>::Of(this, &TFoo::LevelShow), level);
//   if (!cmd->Execute()) LevelShow(level);   // false: we are the main thread
//
// Off the main thread Execute runs the method on the main thread and waits for
// it (the main thread serves such calls in its event loop and while it waits,
// see platform/rtl/Dispatcher.h); an exception of the method is raised again
// in the caller. A worker must therefore never execute a command while the
// main thread waits for that worker without serving synchronised calls.
//
//   void TFoo::Refresh() {
//     if (MainThreadSynchronize(TMethod<void()>::Of(this, &TFoo::Refresh))) return;
//     ... body, on the main thread only ...
//   }
//
// --- Component links ------------------------------------------------------------
// A link is a small owned component that refers to another component and
// clears the reference when that component is freed:
//
//   TkyxComponent_LinkT<TGraph>* FGraphLink = nullptr;
//   TkyxComponent_LinkT<TGraph>* GraphLink() {
//     return TkyxComponent_LinkT<TGraph>::Force(FGraphLink, this,
//         TkyxComponent_LinkT<TGraph>::TOnInstanceChanged::Of(this, &TFoo::GraphChanged));
//   }
//   GraphLink()->InstanceSet(graph);   // delete graph -> Instance() is nullptr
//
// Everything except the thread-synchronised commands belongs to the main
// thread and takes no lock.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Methods.h"

namespace kyx {

// --- Thread-synchronised commands ----------------------------------------------

class IkyxThreadSynchronizeCmd : public virtual IInterface {
public:
  // Off the main thread: runs the command's body on the main thread, waits
  // for it and returns true. On the main thread: runs nothing, returns false.
  virtual bool Execute() = 0;
  // Runs the body exactly once, on the main thread: Execute, or the body
  // directly when Execute returned false.
  virtual void ExecuteForce() = 0;
};

class TkyxThreadSynchronizeCmd : public TInterfacedObject, public IkyxThreadSynchronizeCmd {
  KYX_DECLARE_CLASS(TkyxThreadSynchronizeCmd, TInterfacedObject)
public:
  TkyxThreadSynchronizeCmd() = default;
  ~TkyxThreadSynchronizeCmd() override;

  bool Execute() override;
  void ExecuteForce() override;

  // The shared do-nothing command for callers on the main thread; one per
  // process, created on first use.
  static IRef<IkyxThreadSynchronizeCmd> Stub();
  // On the main thread sets ACmd to the stub and returns true; elsewhere
  // leaves ACmd alone and returns false.
  static bool StubGetCheck(IRef<IkyxThreadSynchronizeCmd>& ACmd);

protected:
  // The command's body; nothing in the base.
  virtual void DoExecute() {}
};

// The stub: Execute must be called on the main thread (assertion) and returns
// false; ExecuteForce raises EkyxNotImplemented, since the stub has no body
// to force.
class TkyxThreadSynchronizeCmd_Stub : public TInterfacedObject, public IkyxThreadSynchronizeCmd {
  KYX_DECLARE_CLASS(TkyxThreadSynchronizeCmd_Stub, TInterfacedObject)
public:
  TkyxThreadSynchronizeCmd_Stub() = default;
  ~TkyxThreadSynchronizeCmd_Stub() override;

  bool Execute() override;
  void ExecuteForce() override;
};

// Commands that call a method with arguments they hold copies of. CoCreate
// gives the stub on the main thread and a new command elsewhere; a command
// needs a method (assertion at construction).
template <class T>
class TkyxThreadSynchronizeCmdT_In1 : public TkyxThreadSynchronizeCmd {
public:
  using TkyxSyncMethod = TMethod<void(T)>;

  TkyxThreadSynchronizeCmdT_In1(const TkyxSyncMethod& AMethod, T AArg) : FMethod(AMethod), FArg(std::move(AArg)) {
    KYX_ASSERT(FMethod.Assigned());
  }
  static IRef<IkyxThreadSynchronizeCmd> CoCreate(const TkyxSyncMethod& AMethod, T AArg) {
    IRef<IkyxThreadSynchronizeCmd> result;
    if (StubGetCheck(result)) return result;
    return IRef<IkyxThreadSynchronizeCmd>(new TkyxThreadSynchronizeCmdT_In1(AMethod, std::move(AArg)));
  }

protected:
  void DoExecute() override {
    if (FMethod) FMethod(FArg);
  }

  TkyxSyncMethod FMethod;
  T FArg;
};

template <class T>
class TkyxThreadSynchronizeCmdT_cIn1 : public TkyxThreadSynchronizeCmd {
public:
  using TkyxSyncMethod = TMethod<void(const T&)>;

  TkyxThreadSynchronizeCmdT_cIn1(const TkyxSyncMethod& AMethod, const T& AArg) : FMethod(AMethod), FArg(AArg) {
    KYX_ASSERT(FMethod.Assigned());
  }
  static IRef<IkyxThreadSynchronizeCmd> CoCreate(const TkyxSyncMethod& AMethod, const T& AArg) {
    IRef<IkyxThreadSynchronizeCmd> result;
    if (StubGetCheck(result)) return result;
    return IRef<IkyxThreadSynchronizeCmd>(new TkyxThreadSynchronizeCmdT_cIn1(AMethod, AArg));
  }

protected:
  void DoExecute() override {
    if (FMethod) FMethod(FArg);
  }

  TkyxSyncMethod FMethod;
  T FArg;
};

template <class T1, class T2>
class TkyxThreadSynchronizeCmdT_cT1_cT2 : public TkyxThreadSynchronizeCmd {
public:
  using TkyxSyncMethod = TMethod<void(const T1&, const T2&)>;

  TkyxThreadSynchronizeCmdT_cT1_cT2(const TkyxSyncMethod& AMethod, const T1& AArg1, const T2& AArg2)
      : FMethod(AMethod), FArg1(AArg1), FArg2(AArg2) {
    KYX_ASSERT(FMethod.Assigned());
  }
  static IRef<IkyxThreadSynchronizeCmd> CoCreate(const TkyxSyncMethod& AMethod, const T1& AArg1, const T2& AArg2) {
    IRef<IkyxThreadSynchronizeCmd> result;
    if (StubGetCheck(result)) return result;
    return IRef<IkyxThreadSynchronizeCmd>(new TkyxThreadSynchronizeCmdT_cT1_cT2(AMethod, AArg1, AArg2));
  }

protected:
  void DoExecute() override {
    if (FMethod) FMethod(FArg1, FArg2);
  }

  TkyxSyncMethod FMethod;
  T1 FArg1;
  T2 FArg2;
};

template <class T1, class T2, class T3>
class TkyxThreadSynchronizeCmdT_cT1_cT2_cT3 : public TkyxThreadSynchronizeCmd {
public:
  using TkyxSyncMethod = TMethod<void(const T1&, const T2&, const T3&)>;

  TkyxThreadSynchronizeCmdT_cT1_cT2_cT3(const TkyxSyncMethod& AMethod, const T1& AArg1, const T2& AArg2,
                                        const T3& AArg3)
      : FMethod(AMethod), FArg1(AArg1), FArg2(AArg2), FArg3(AArg3) {
    KYX_ASSERT(FMethod.Assigned());
  }
  static IRef<IkyxThreadSynchronizeCmd> CoCreate(const TkyxSyncMethod& AMethod, const T1& AArg1, const T2& AArg2,
                                                 const T3& AArg3) {
    IRef<IkyxThreadSynchronizeCmd> result;
    if (StubGetCheck(result)) return result;
    return IRef<IkyxThreadSynchronizeCmd>(new TkyxThreadSynchronizeCmdT_cT1_cT2_cT3(AMethod, AArg1, AArg2, AArg3));
  }

protected:
  void DoExecute() override {
    if (FMethod) FMethod(FArg1, FArg2, FArg3);
  }

  TkyxSyncMethod FMethod;
  T1 FArg1;
  T2 FArg2;
  T3 FArg3;
};

// Off the main thread runs AMethod on the main thread, waits for it and
// returns true; on the main thread runs nothing and returns false. AMethod
// must be set (assertion).
bool MainThreadSynchronize(const TMethod<void()>& AMethod);

// --- Methods and components ------------------------------------------------------

// The receiver of AMethod when it is a C (a component, usually); nullptr
// otherwise and for an empty method.
template <class C, class Sig>
C* MethodInstanceAs(const TMethod<Sig>& AMethod) {
  return dynamic_cast<C*>(AMethod.Data());
}

// Stores AValue into ATarget, a method held by AComponent, and moves
// AComponent's free notification from the old receiver to the new one (for
// receivers that are components), so that AComponent hears when the
// receiver of its method is freed. Nothing when both methods are equal
// (result false); true otherwise. Without AComponent it only stores.
template <class Sig>
bool ComponentMethodAssign(TMethod<Sig>& ATarget, const TMethod<Sig>& AValue, TComponent* AComponent) {
  if (ATarget == AValue) return false;
  if (AComponent != nullptr) {
    if (TComponent* old = MethodInstanceAs<TComponent>(ATarget)) old->RemoveFreeNotification(AComponent);
  }
  ATarget = AValue;
  if (AComponent != nullptr) {
    if (TComponent* receiver = MethodInstanceAs<TComponent>(ATarget)) receiver->FreeNotification(AComponent);
  }
  return true;
}

// Forwards the component notifications it receives (after the platform's own
// handling) to OnNotification.
class TkyxComponentNotificationObserver : public TComponent {
  KYX_DECLARE_CLASS(TkyxComponentNotificationObserver, TComponent)
public:
  using _tOnNotification = TMethod<void(TComponent* AComponent, TOperation AOperation)>;

  explicit TkyxComponentNotificationObserver(TComponent* AOwner);
  ~TkyxComponentNotificationObserver() override;

  const _tOnNotification& OnNotification() const { return FOnNotification; }
  void OnNotificationSet(const _tOnNotification& AValue) { FOnNotification = AValue; }

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  _tOnNotification FOnNotification;
};

// Holds a callback whose receiver, when it is a component, is watched: when
// the receiver is freed the callback is cleared, so DoNotify never calls a
// freed object.
template <class T>
class TkyxComponentNotificationT : public TComponent {
  static_assert(std::is_base_of_v<TComponent, T>, "TkyxComponentNotificationT is over a component class");

public:
  using _tProc = TMethod<void(T* AComponent, TOperation AOperation)>;

  explicit TkyxComponentNotificationT(TComponent* AOwner) : TComponent(AOwner) {}

  const _tProc& OnNotify() const { return FOnNotify; }
  void OnNotifySet(const _tProc& AValue) { ComponentMethodAssign(FOnNotify, AValue, this); }

  // Calls OnNotify when it is set.
  void DoNotify(T* AComponent, TOperation AOperation) {
    if (FOnNotify) FOnNotify(AComponent, AOperation);
  }

  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    // Compared by address, since the receiver is half destroyed; it dropped
    // the subscription before it told us.
    if (AOperation == opRemove && AComponent != nullptr && FOnNotify.Data() == static_cast<TObject*>(AComponent))
      FOnNotify = nullptr;
  }

private:
  _tProc FOnNotify;
};

// A list of components that watches its items: an item that is freed while
// in the list leaves it by itself. ItemNotification hears every item that
// enters (opInsert) and every item that is taken out, deleted or freed
// (opRemove), once per list entry. Items are not owned. Destroying the list
// announces nothing.
//
// A freed item is announced from the platform's free notification, when its
// own class's part is already destroyed: handlers may compare the pointer
// but must not use the object.
template <class T>
class TkyxComponentList : public TList {
  static_assert(std::is_base_of_v<TComponent, T>, "TkyxComponentList is over a component class");

public:
  TkyxComponentList()
      : FObserver(new TkyxComponentNotificationObserver(nullptr)),
        FItemNotification(new TkyxComponentNotificationT<T>(nullptr)) {
    FObserver->OnNotificationSet(
        TkyxComponentNotificationObserver::_tOnNotification::Of(this, &TkyxComponentList::ObserverNotification));
  }
  ~TkyxComponentList() override {
    FObserver->OnNotificationSet(nullptr);
    // Freeing the observer ends its subscriptions to the items.
    delete FObserver;
    FObserver = nullptr;
    delete FItemNotification;
    FItemNotification = nullptr;
  }

  TkyxComponentNotificationT<T>* ItemNotification() const { return FItemNotification; }

  T* Items(int32_t AIndex) const { return FromPtr(TList::Items(AIndex)); }
  void SetItems(int32_t AIndex, T* AItem) { TList::SetItems(AIndex, ToPtr(AItem)); }
  T* First() const { return FromPtr(TList::First()); }
  T* Last() const { return FromPtr(TList::Last()); }
  int32_t Add(T* AItem) { return TList::Add(ToPtr(AItem)); }
  void Insert(int32_t AIndex, T* AItem) { TList::Insert(AIndex, ToPtr(AItem)); }
  int32_t Remove(T* AItem) { return TList::Remove(ToPtr(AItem)); }
  T* Extract(T* AItem) { return FromPtr(TList::Extract(ToPtr(AItem))); }
  int32_t IndexOf(T* AItem) const { return TList::IndexOf(ToPtr(AItem)); }

protected:
  void Notify(void* APtr, TListNotification AAction) override {
    TList::Notify(APtr, AAction);
    if (FObserver == nullptr) return;
    TComponent* component = FromPtr(APtr);
    if (AAction == lnAdded) {
      component->FreeNotification(FObserver);
      FItemNotification->DoNotify(FromPtr(APtr), opInsert);
    } else {
      FItemNotification->DoNotify(FromPtr(APtr), opRemove);
      // An item listed twice stays watched until its last entry goes.
      if (TList::IndexOf(APtr) < 0) component->RemoveFreeNotification(FObserver);
    }
  }

  // The list stores the T pointers themselves: a freed item must be
  // announced as the T it was, and a T cannot be got back from the
  // component part of an object that is half destroyed.
  static void* ToPtr(T* AItem) { return AItem; }
  static T* FromPtr(void* APtr) { return static_cast<T*>(APtr); }

private:
  int32_t IndexOfComponent(const TComponent* AComponent) const {
    for (int32_t i = 0; i < Count(); ++i)
      if (static_cast<TComponent*>(FromPtr(TList::Items(i))) == AComponent) return i;
    return -1;
  }
  void ObserverNotification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation != opRemove || AComponent == nullptr) return;
    // Searched afresh each time: a handler of the announcement may change the list.
    for (int32_t i = IndexOfComponent(AComponent); i >= 0; i = IndexOfComponent(AComponent)) TList::Delete(i);
  }

  TkyxComponentNotificationObserver* FObserver;
  TkyxComponentNotificationT<T>* FItemNotification;
};

// The same list with an entry point for components of any class: one that is
// not a T raises EInvalidCast "Invalid class typecast".
template <class T>
class TkyxComponentListT : public TkyxComponentList<T> {
public:
  using TkyxComponentList<T>::Add;
  int32_t Add(TComponent* AComponent) {
    T* item = dynamic_cast<T*>(AComponent);
    if (AComponent != nullptr && item == nullptr) throw EInvalidCast("Invalid class typecast");
    return TkyxComponentList<T>::Add(item);
  }
  T* ItemGet(int32_t AIndex) const { return this->Items(AIndex); }
};

// --- Component links ---------------------------------------------------------------

// A reference from one component to a T that clears itself when the T is
// freed, names an unnamed T after InstanceNameDefault, and reports changes
// to OnInstanceChanged. The handler's receiver, when it is a component, is
// watched too, so the handler is never called on a freed object.
template <class T>
class TkyxComponent_LinkT : public TComponent {
  static_assert(std::is_base_of_v<TComponent, T>, "a component link refers to a component class");

public:
  using inherited = TComponent;
  // Called with the link and the previous instance.
  using TOnInstanceChanged = TMethod<void(TkyxComponent_LinkT* ALink, T* APrevious)>;
  // Accepts a component found by ComponentFindNext; an empty one accepts all.
  using TFilter = std::function<bool(T* AComponent)>;

  explicit TkyxComponent_LinkT(TComponent* AOwner) : TComponent(AOwner) {}
  // Clears the variable that Force stored this link into, when it still
  // holds this link. That variable must outlive the link.
  ~TkyxComponent_LinkT() override {
    if (FPField != nullptr) FPFieldClear(FPField, FPFieldValue);
  }

  // The class description: "TkyxComponent_LinkT<class of T>", publishing Instance.
  static TClass StaticClass() {
    static const TClass info = detail::BuildClassInfo<TkyxComponent_LinkT>(
        ("TkyxComponent_LinkT<" + T::StaticClass()->Name() + ">").c_str(), TComponent::StaticClass(), &Describe);
    return info;
  }
  TClass ClassType() const override { return StaticClass(); }

  // The link in AField, or (when AField is nullptr) a new L owned by AOwner,
  // stored into AField, with AOnInstanceChanged as its handler; the link
  // clears AField when it is freed. AOwner must not be in destruction
  // (assertion). A link that exists keeps its handler.
  template <class L>
  static L* Force(L*& AField, TComponent* AOwner, const TOnInstanceChanged& AOnInstanceChanged = {}) {
    static_assert(std::is_base_of_v<TkyxComponent_LinkT, L>, "Force makes component links");
    if (AField != nullptr) return AField;
    KYX_ASSERT(AOwner == nullptr || !AOwner->ComponentState().Contains(csDestroying));
    L* link = kyx::Create<L>(AOwner);
    AField = link;
    // Recorded before anything else can fail, so the variable never keeps
    // a freed link.
    TkyxComponent_LinkT* base = link;
    base->FPField = &AField;
    base->FPFieldValue = link;
    base->FPFieldClear = [](void* AVariable, void* AValue) {
      L*& variable = *static_cast<L**>(AVariable);
      if (static_cast<void*>(variable) == AValue) variable = nullptr;
    };
    base->OnInstanceChangedSet(AOnInstanceChanged);
    return link;
  }

  // True when ALink exists and holds an instance.
  static bool IsValid(const TkyxComponent_LinkT* ALink) { return ALink != nullptr && ALink->FInstance != nullptr; }
  bool IsValid() const { return FInstance != nullptr; }

  T* InstanceGet() const { return IsValid() ? FInstance : nullptr; }
  // Nothing for the current instance. Otherwise moves the free notification
  // from the old instance to AValue (an instance that is the owner or the
  // handler's component needs none), gives an unnamed AValue the default
  // name and calls the handler with the previous instance (unless the
  // handler's component is being destroyed). An AValue that is being
  // destroyed fails an assertion and changes nothing.
  void InstanceSet(T* AValue) {
    if (AValue == FInstance) return;
    if (InstanceAccept(AValue)) KYX_ASSERT(!AValue->ComponentState().Contains(csDestroying));
    if (InstanceAccept(FInstance) && !FInstance->ComponentState().Contains(csDestroying))
      FInstance->RemoveFreeNotification(this);
    T* previous = FInstance;
    FInstance = AValue;
    if (InstanceAccept(AValue)) AValue->FreeNotification(this);
    if (!FInstanceNameDefault.empty() && AValue != nullptr && AValue->Name().empty())
      AValue->SetName(FInstanceNameDefault);
    if (FOnInstanceChanged) {
      TComponent* handler = HandlerComponentGet();
      if (handler == nullptr || !handler->ComponentState().Contains(csDestroying)) FOnInstanceChanged(this, previous);
    }
  }

  const std::string& InstanceNameDefault() const { return FInstanceNameDefault; }
  // An instance that still bears the previous default name is renamed too.
  void InstanceNameDefaultSet(const std::string& AValue) {
    if (AValue == FInstanceNameDefault) return;
    if (FInstance != nullptr && FInstance->Name() == FInstanceNameDefault) FInstance->SetName(AValue);
    FInstanceNameDefault = AValue;
  }

  const TOnInstanceChanged& OnInstanceChanged() const { return FOnInstanceChanged; }
  // Moves the free notification from the old handler's component to the new
  // one (components that are the owner or the instance need none). A new
  // handler whose component is being destroyed fails an assertion and
  // changes nothing.
  void OnInstanceChangedSet(const TOnInstanceChanged& AValue) {
    if (AValue == FOnInstanceChanged) return;
    TComponent* next = MethodInstanceAs<TComponent>(AValue);
    const bool nextWatched = next != nullptr && next != Owner() && next != FInstance;
    if (nextWatched) KYX_ASSERT(!next->ComponentState().Contains(csDestroying));
    TComponent* current = HandlerComponentGet();
    if (current != nullptr && current != Owner() && current != FInstance) current->RemoveFreeNotification(this);
    FOnInstanceChanged = AValue;
    if (nextWatched) next->FreeNotification(this);
  }

  // The receiver of OnInstanceChanged when it is a component.
  TComponent* HandlerComponentGet() const { return MethodInstanceAs<TComponent>(FOnInstanceChanged); }

  // Dest (a link of the same class) takes this link's instance.
  void AssignTo(TPersistent* ADest) override {
    if (auto* dest = dynamic_cast<TkyxComponent_LinkT*>(ADest)) {
      dest->InstanceSet(InstanceGet());
      return;
    }
    TComponent::AssignTo(ADest);
  }

  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation != opRemove || AComponent == nullptr) return;
    // Compared by address, since the component is half destroyed; it
    // dropped its subscriptions before it told us.
    if (static_cast<TObject*>(AComponent) == static_cast<TObject*>(FInstance)) FInstance = nullptr;
    if (static_cast<TObject*>(AComponent) == FOnInstanceChanged.Data()) FOnInstanceChanged = nullptr;
  }

  // The next T among AOwner's components (APrev's owner when AOwner is
  // nullptr) after APrev, or from the first when APrev is nullptr, that
  // AFilter accepts; nullptr when there is none. APrev must belong to the
  // owner (assertion).
  static T* ComponentFindNextC(T* APrev, TComponent* AOwner, const TFilter& AFilter = {}) {
    if (AOwner == nullptr && APrev != nullptr) AOwner = APrev->Owner();
    if (AOwner == nullptr) return nullptr;
    KYX_ASSERT(APrev == nullptr || APrev->Owner() == AOwner);
    bool prevMet = APrev == nullptr;
    for (int32_t i = 0; i < AOwner->ComponentCount(); ++i) {
      T* candidate = dynamic_cast<T*>(AOwner->Components(i));
      if (candidate == nullptr) continue;
      if (!prevMet) {
        prevMet = candidate == APrev;
        continue;
      }
      if (!AFilter || AFilter(candidate)) return candidate;
    }
    return nullptr;
  }
  // The same over AOwner, or this link's owner when AOwner is nullptr.
  T* ComponentFindNext(T* APrev, TComponent* AOwner = nullptr, const TFilter& AFilter = {}) const {
    return ComponentFindNextC(APrev, AOwner != nullptr ? AOwner : Owner(), AFilter);
  }

  // When InstanceNameDefault, AOldPrefix and APrefix are all set and the
  // default begins with (and is longer than) AOldPrefix, replaces that
  // beginning by APrefix (renaming an instance that bears the old default)
  // and returns true; otherwise changes nothing and returns false.
  bool InstanceNameDefaultPrefixCheckUpdate(const std::string& APrefix, const std::string& AOldPrefix) {
    if (FInstanceNameDefault.empty() || AOldPrefix.empty() || APrefix.empty()) return false;
    if (FInstanceNameDefault.size() <= AOldPrefix.size() || FInstanceNameDefault.compare(0, AOldPrefix.size(), AOldPrefix) != 0)
      return false;
    InstanceNameDefaultSet(APrefix + FInstanceNameDefault.substr(AOldPrefix.size()));
    return true;
  }

private:
  static void Describe(TClassBuilder<TkyxComponent_LinkT>& b) {
    b.Prop("Instance", &TkyxComponent_LinkT::InstanceGet, &TkyxComponent_LinkT::InstanceSet);
  }

  // Whether the link subscribes to AValue's free notification.
  bool InstanceAccept(T* AValue) const {
    return AValue != nullptr && static_cast<TComponent*>(AValue) != HandlerComponentGet() &&
           static_cast<TComponent*>(AValue) != Owner();
  }

  // The variable Force stored this link into, the value it stored, and how
  // to clear it (the variable's type is the class Force was called for).
  void* FPField = nullptr;
  void* FPFieldValue = nullptr;
  void (*FPFieldClear)(void* AVariable, void* AValue) = nullptr;
  T* FInstance = nullptr;
  std::string FInstanceNameDefault;
  TOnInstanceChanged FOnInstanceChanged;
};

}  // namespace kyx
