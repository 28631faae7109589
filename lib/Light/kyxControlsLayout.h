#pragma once
// Control layouts: the windowed controls of a form or frame placed relative
// to each other in millimetres. A layout (TkyxControlsLayout, a component of
// the form) holds links; each link puts its slave inside or outside its
// master, against one of the master's sides, aligned along that side, at a
// space, optionally with a fixed width and height. A link that takes part
// (active, complete, its layout active) is attached: handed to the placement
// solver (kyxControlsLayout_Solver.h), which places the slave and follows
// every later move and resize of its master.
//
//   auto* layout = new TkyxControlsLayout(form);
//   layout->SetName("clLandscape");
//   layout->Add(graph, cllpInside, form, cllsTop, cllaEqual, 2, 0, 0);   // the owner: MasterRoot
//   layout->Add(okButton, cllpInside, graph, cllsRight, cllaEnd, 0, 9, 9);
//   layout->SetActive(true);        // places the controls, then OnActivate
//
// Layouts of one owner with the same GroupIndex exclude each other: activating
// one deactivates the others (the tool forms' landscape and portrait pair).
//
// Failed preconditions (a slave without parent, attaching an invalid link, a
// place outside its enumeration) raise EAssertionFailed naming this module's
// source. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Collections.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TWinControl;
class TkyxControlsLayout;
class TkyxControlsLayoutLinks;

// The order is significant (stored by name, flipped by position).
enum TkyxControlsLayoutLinkSide : uint8_t { cllsLeft, cllsTop, cllsRight, cllsBottom };
KYX_DECLARE_ENUM_TYPEINFO(TkyxControlsLayoutLinkSide)
enum TkyxControlsLayoutLinkPlace : uint8_t { cllpInside, cllpOutside };
KYX_DECLARE_ENUM_TYPEINFO(TkyxControlsLayoutLinkPlace)
enum TkyxControlsLayoutLinkAlign : uint8_t { cllaCustom, cllaEqual, cllaCenter, cllaBegin, cllaEnd };
KYX_DECLARE_ENUM_TYPEINFO(TkyxControlsLayoutLinkAlign)
enum TkyxControlsLayoutTransform : uint8_t { cltNone, cltFlipHorizontally, cltFlipVertically };
KYX_DECLARE_ENUM_TYPEINFO(TkyxControlsLayoutTransform)

using TkyxControlsLayoutTransform_NotifyEvent = TMethod<void(TObject* Sender, TkyxControlsLayoutTransform ATransform)>;
using TkyxComponentFreeEvent = TMethod<void(TObject* Sender, TComponent* AComponent)>;

// Watches other components' free notification for its owner object: a
// subscribed component that goes is reported through OnComponentFree while
// it still exists as a component (its derived parts may be gone already, so
// the handler must read no more than its identity and component state).
class TkyxComponentFreeNotifyDispatcher : public TComponent {
  KYX_DECLARE_CLASS(TkyxComponentFreeNotifyDispatcher, TComponent)
public:
  explicit TkyxComponentFreeNotifyDispatcher(TComponent* AOwner);

  // Subscribes to (ends the subscription to) AComponent's free notification;
  // nothing for nullptr.
  void NotifyAdd(TComponent* AComponent);
  void NotifyRemove(TComponent* AComponent);

  const TkyxComponentFreeEvent& OnComponentFree() const { return FOnComponentFree; }
  void OnComponentFreeSet(const TkyxComponentFreeEvent& AValue) { FOnComponentFree = AValue; }

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TkyxComponentFreeEvent FOnComponentFree;
};

// One link of a layout. Every change re-checks whether it takes part
// (IsValid) and asks the solver to place the slave again.
class TkyxControlsLayoutLink : public TCollectionItem {
  KYX_DECLARE_CLASS(TkyxControlsLayoutLink, TCollectionItem)
public:
  // Space 2, active, align cllaCustom, no fixed size; see Create.
  TkyxControlsLayoutLink();
  // Deactivates, clears master and slave.
  ~TkyxControlsLayoutLink() override;
  void BeforeDestruction() override;

  // Joins ACollection and starts watching master and slave.
  void Create(TCollection* ACollection) override;

  bool Active() const { return FActive; }
  void ActiveSet(bool AValue);
  TWinControl* Master() const { return FMaster; }
  void MasterSet(TWinControl* AValue);
  // The master is the layout owner itself.
  bool MasterRoot() const { return FMasterRoot; }
  void MasterRootSet(bool AValue);
  TkyxControlsLayoutLinkSide MasterSide() const { return FMasterSide; }
  void MasterSideSet(TkyxControlsLayoutLinkSide AValue);
  TkyxControlsLayoutLinkPlace Place() const { return FPlace; }
  void PlaceSet(TkyxControlsLayoutLinkPlace AValue);
  // A slave must have a parent (assertion failure "Not allowed to add
  // slaves without parent"); the layout owner and the master count as none.
  // A new slave's own platform placement is reset (no alignment, anchors
  // left and top, no margins alignment, margins of 3 pixels).
  TWinControl* Slave() const { return FSlave; }
  void SlaveSet(TWinControl* AValue);
  TkyxControlsLayoutLinkAlign SlaveAlign() const { return FSlaveAlign; }
  void SlaveAlignSet(TkyxControlsLayoutLinkAlign AValue);
  TMillimeters SlaveWidth() const { return FSlaveWidth; }
  void SlaveWidthSet(TMillimeters AValue);
  TMillimeters SlaveHeight() const { return FSlaveHeight; }
  void SlaveHeightSet(TMillimeters AValue);
  TMillimeters Space() const { return FSpace; }
  void SpaceSet(TMillimeters AValue);
  // Always cltNone; writing flips the link (flipping twice restores it).
  TkyxControlsLayoutTransform Transform() const { return cltNone; }
  void TransformSet(TkyxControlsLayoutTransform AValue);

  // "slave, place, master, side, align" with the values' names, prefixed
  // "// " when inactive or "** " when incomplete, followed by ", S: %d",
  // ", H: %d", ", W: %d" for a space other than 2 and fixed sizes.
  std::string DisplayName() override;
  // Handed to the solver.
  bool Attached() const { return FAttached; }
  void AttachedSet(bool AValue);
  // Active, complete (an outside master needs a parent) and its layout active.
  bool IsValid() const;
  // The layout's owner when that is a windowed control.
  TWinControl* LayoutOwner() const;
  TkyxControlsLayoutLinks* Links() const;
  // Copies into another link, mapping master and slave to the destination's
  // form by component name; EInvalidCast for another class.
  void AssignTo(TPersistent* ADest) override;

  // Re-checks Attached and asks the solver to place the slave again.
  void Changed();

private:
  void ComponentFree(TObject* Sender, TComponent* AComponent);
  bool MasterIsStored() const;
  // The destination's counterpart of one of this link's controls.
  TWinControl* ControlMap(TWinControl* AControl, TkyxControlsLayoutLink* ADest) const;

  bool FActive = true;
  bool FAttached = false;
  TWinControl* FMaster = nullptr;
  bool FMasterRoot = false;
  TkyxControlsLayoutLinkSide FMasterSide = cllsLeft;
  TkyxControlsLayoutLinkPlace FPlace = cllpInside;
  TWinControl* FSlave = nullptr;
  TkyxControlsLayoutLinkAlign FSlaveAlign = cllaCustom;
  TMillimeters FSlaveWidth = 0;
  TMillimeters FSlaveHeight = 0;
  TMillimeters FSpace = 2;
  TkyxComponentFreeNotifyDispatcher* FFreeNotifyDispatcher = nullptr;
};

// The links of one layout.
class TkyxControlsLayoutLinks : public TOwnedCollection {
  KYX_DECLARE_CLASS(TkyxControlsLayoutLinks, TOwnedCollection)
public:
  explicit TkyxControlsLayoutLinks(TkyxControlsLayout* ALayout);

  TkyxControlsLayoutLink* Items(int32_t AIndex) const;
  // Cleared when the layout goes.
  TkyxControlsLayout* Layout() const { return FLayout; }
  void LayoutClear() { FLayout = nullptr; }

private:
  TkyxControlsLayout* FLayout;
};

class TkyxControlsLayout : public TComponent {
  KYX_DECLARE_CLASS(TkyxControlsLayout, TComponent)
public:
  // Registers in the process-wide list of layouts.
  explicit TkyxControlsLayout(TComponent* AOwner);
  // Unregisters, deactivates, frees the links.
  ~TkyxControlsLayout() override;
  void BeforeDestruction() override;

  bool Active() const { return FActive; }
  void ActiveSet(bool AValue);
  int32_t GroupIndex() const { return FGroupIndex; }
  void GroupIndexSet(int32_t AValue);
  TkyxControlsLayoutLinks* Links() const { return FLinks; }
  void LinksSet(TkyxControlsLayoutLinks* AValue);
  // Always cltNone; writing flips every link, then OnTransform.
  TkyxControlsLayoutTransform Transform() const { return cltNone; }
  void TransformSet(TkyxControlsLayoutTransform AValue);
  // The interface zoom; writing clamps to 50..300 and sets it.
  double Zoom() const;
  void ZoomSet(double AValue);
  // Active links without master or slave; writing does nothing.
  int32_t InvalidLinks() const;
  void InvalidLinksSet(int32_t AValue);
  // Due to activate once loading ends.
  bool ActivateAfterLoad() const { return FActivateAfterLoad; }

  // Fired after the layout became active, and after every zoom change while
  // it is active.
  const TNotifyEvent& OnActivate() const { return FOnActivate; }
  void OnActivateSet(const TNotifyEvent& AValue) { FOnActivate = AValue; }
  const TkyxControlsLayoutTransform_NotifyEvent& OnTransform() const { return FOnTransform; }
  void OnTransformSet(const TkyxControlsLayoutTransform_NotifyEvent& AValue) { FOnTransform = AValue; }

  // A new active link: slave placed against AMasterSide of AMaster. ERangeError
  // for a space above 10000 mm (or below 0), after the link was added with
  // its slave, place, master, side and align but before it is activated.
  TkyxControlsLayoutLink* Add(TWinControl* ASlave, TkyxControlsLayoutLinkPlace APlace, TWinControl* AMaster,
                              TkyxControlsLayoutLinkSide AMasterSide, TkyxControlsLayoutLinkAlign ASlaveAlign,
                              int32_t ASpace, TMillimeters ASlaveWidth, TMillimeters ASlaveHeight);
  // Removes every link in one placement batch.
  void Clear();
  void Loaded() override;

private:
  // Deactivates the other layouts of the owner's group.
  void GroupDeactivate();
  bool LinksIsStored() const;
  TWinControl* OwnerControl() const;

  bool FActive = false;
  bool FActivateAfterLoad = false;
  int32_t FGroupIndex = 0;
  TkyxControlsLayoutLinks* FLinks = nullptr;
  TNotifyEvent FOnActivate;
  TkyxControlsLayoutTransform_NotifyEvent FOnTransform;
};

// Every layout that exists, in the order they were made (the zoom refresh
// walks it).
const std::vector<TkyxControlsLayout*>& ControlsLayoutsGet();

// The start-up registration (kyxLight_Registration.h): at the module's end
// the handlers list and the zoom steps are freed.
void kyxControlsLayout_UnitRegister();

}  // namespace kyx
