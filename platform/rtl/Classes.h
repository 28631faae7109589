#pragma once
// The persistent base class and the component model of the run-time class
// library.
//
// TPersistent owns assignment (Assign / AssignTo) and the name path.
// TComponent adds ownership: a component created with an owner is inserted
// into the owner's list and freed with it; components may ask one another for
// a free notification, a call of Notification(AComponent, opRemove) made while
// the freed component still exists, so that every link to it can be cleared.
//
//   auto* form = new TComponent(nullptr);
//   auto* button = new TMyButton(form);   // form owns button
//   button->SetName("OkButton");
//   target->FreeNotification(link);        // link hears when target goes
//   delete form;                           // frees button too
//
// Freeing: `delete` first calls the virtual BeforeDestruction (see TObject)
// while the object is still whole, then runs the destructors. Objects that are
// destroyed without `delete` (on the stack, as members) skip it; their base
// destructors do the same work, but only the base class's overrides are
// reached from there. unique_ptr deletes, so it is fine.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/TypInfo.h"

namespace kyx {

class TPersistent : public TObject {
  KYX_DECLARE_CLASS(TPersistent, TObject)
public:
  TPersistent() = default;
  ~TPersistent() override;

  // Copies ASource into this object: ASource->AssignTo(this). A nullptr
  // source fails with "Cannot assign a nil to a <this class>".
  virtual void Assign(TPersistent* ASource);
  // Copies this object into ADest; by default fails with EConvertError
  // "Cannot assign a <this class> to a <ADest class>". Classes that know how to
  // fill others override it.
  virtual void AssignTo(TPersistent* ADest);
  // The object's path for messages and storage: the owner's path, ".", the
  // class name (or only the class name without owner).
  virtual std::string GetNamePath();
  // The object that owns this one for the name path; nullptr by default.
  virtual TPersistent* GetOwner();


protected:
  // Raises EConvertError "Cannot assign a %s to a %s" with ASource's class
  // name (or "nil") and this object's class name.
  [[noreturn]] void AssignError(TPersistent* ASource);
};

// What happens to a component that Notification reports.
enum TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateItem : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance,
};

using TComponentState = TSet<TComponentStateItem>;

class TComponent;

// Receives the components a component enumerates as its stored children.
using TGetChildProc = std::function<void(TComponent* AChild)>;

// What a component being read from a stored form learns about its place:
// the root of the form, the owner it is created with and the component it
// belongs under. The platform carries no form format; whoever reads makes
// the components, puts them in csLoading, calls ReadState with a reader and
// finally Loaded.
class TReader {
public:
  TReader(TComponent* ARoot, TComponent* AOwner, TComponent* AParent) : FRoot(ARoot), FOwner(AOwner), FParent(AParent) {}

  TComponent* Root() const { return FRoot; }
  TComponent* Owner() const { return FOwner; }
  TComponent* Parent() const { return FParent; }

private:
  TComponent* FRoot;
  TComponent* FOwner;
  TComponent* FParent;
};

class TComponent : public TPersistent {
  KYX_DECLARE_CLASS(TComponent, TPersistent)
public:
  // Inserts the new component into AOwner (when given) and tells AOwner and
  // its components with Notification(this, opInsert). Those calls see a
  // component whose derived classes are not constructed yet.
  explicit TComponent(TComponent* AOwner);
  // Marks the component destroying (when BeforeDestruction did not), sends
  // the free notifications, destroys the owned components (last first) and
  // leaves the owner, which tells its components with opRemove.
  ~TComponent() override;

  void BeforeDestruction() override;

  TComponent* Owner() const { return FOwner; }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0..ComponentCount-1.
  TComponent* Components(int32_t AIndex) const;
  // Position in the owner's list; -1 without owner.
  int32_t ComponentIndex() const;
  // Moves the component within its owner's list (clamped to the list).
  void SetComponentIndex(int32_t AValue);

  const std::string& Name() const { return FName; }
  // Raises EComponentError "'%s' is not a valid component name" for a
  // non-empty name that is not an identifier, and "A component named %s
  // already exists" when another component of the owner has that name
  // (compared without regard to ASCII letter case).
  virtual void SetName(const std::string& ANewName);
  // The owned component of that name (ASCII letter case ignored); nullptr
  // for an empty or unknown name.
  TComponent* FindComponent(std::string_view AName) const;

  TComponentState ComponentState() const { return FComponentState; }
  // For the stored-form reader and writer, which set and clear the loading,
  // reading, writing and fixup flags around their work.
  void ComponentStateInclude(TComponentStateItem AItem) { FComponentState.Include(AItem); }
  void ComponentStateExclude(TComponentStateItem AItem) { FComponentState.Exclude(AItem); }

  // Takes AComponent as owned component (taking it from its previous owner
  // first) and notifies with opInsert. A name that the new owner already
  // holds fails before anything changes.
  void InsertComponent(TComponent* AComponent);
  // Notifies with opRemove and releases AComponent (nothing when this
  // component does not own it).
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, the last first.
  void DestroyComponents();
  // Sets csDestroying on this component and all it owns (once).
  void Destroying();

  // AComponent will hear Notification(this, opRemove) when this component is
  // freed, and this one when AComponent is freed. Components of one owner
  // need no subscription: the owner tells them anyway.
  void FreeNotification(TComponent* AComponent);
  // Ends the subscription both ways; nothing when there is none.
  void RemoveFreeNotification(TComponent* AComponent);

  // End of loading from a stored form: clears csLoading.
  virtual void Loaded();
  // Bulk update of the component (csUpdating).
  virtual void Updating();
  virtual void Updated();
  void SetDesigning(bool AValue, bool ASetChildren = true);
  void SetInline(bool AValue);
  void SetDesignInstance(bool AValue);
  void SetAncestor(bool AValue);

  // --- Parent-child hooks of stored forms ---------------------------------
  // A form is written from its root by asking each component for its
  // children; components that live under another component (not their
  // owner) name it as their parent, and a reader hands the parent back.
  //
  // The components to store under this one, each given to AProc; AProc is
  // called only for components whose owner is ARoot. Nothing here.
  virtual void GetChildren(const TGetChildProc& AProc, TComponent* ARoot);
  // The component this one is stored under; nullptr here.
  virtual TComponent* GetParentComponent();
  // Whether the component is stored under a parent; false here.
  virtual bool HasParent();
  // Puts the component under AValue (the form designer and readers call
  // it); nothing here.
  virtual void SetParentComponent(TComponent* AValue);
  // Reads the component's state; AReader tells root, owner and parent.
  // Nothing here: the platform has no form format to read from.
  virtual void ReadState(TReader& AReader);

  // A sub-component belongs to a property of its owner and is stored with
  // that property, not as a component of its own.
  void SetSubComponent(bool AIsSubComponent) { FSubComponent = AIsSubComponent; }
  bool IsSubComponent() const { return FSubComponent; }

  // The component's name.
  std::string GetNamePath() override;
  TPersistent* GetOwner() override;

  // Told about components inserted into or removed from the owner, and about
  // components this one subscribed to being freed (opRemove). Overrides
  // call the inherited one, which drops the free subscription to a removed
  // component and passes the message on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

  // True when AName is a valid identifier: an ASCII letter or "_", then ASCII
  // letters, digits or "_".
  static bool IsValidIdent(std::string_view AName);

protected:
  // Raises EComponentError "A component named %s already exists" when
  // AComponent (owned by this one) would get a name that another owned
  // component has.
  virtual void ValidateRename(TComponent* AComponent, std::string_view ACurName, std::string_view ANewName);

private:
  struct TNotifyWalk;

  void ListInsert(TComponent* AComponent);
  void ListRemove(TComponent* AComponent);
  void NotificationAdd(TComponent* AComponent);
  void NotificationRemove(TComponent* AComponent);
  void FreeNotificationsSend();

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
  bool FSubComponent = false;
  // Walks of Notification over FComponents in progress (innermost first);
  // changes of the list move their positions so nothing is visited twice.
  TNotifyWalk* FWalks = nullptr;
};

}  // namespace kyx
