/*
 * Keeps controls placed relative to one another through links, each tying a slave control to a
 * side of a master control. A link setter that changes something ends in Changed, which attaches
 * the link to the shared geometry solver or detaches it, according to IsValid, and then marks the
 * slave for a new placement. A layout owns a collection of links and attaches or detaches them
 * together when its Active changes, turning off other layouts of its group under the same owner.
 * While the layout is being loaded, activation is only noted, and Loaded carries it out. Free
 * notifications make a link let go of a control that is being destroyed.
 */
#include "lib/Light/kyxControlsLayout.h"

#include <algorithm>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Light/kyxControlsLayout_Solver.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Forms.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxControlsLayoutLinkSide, "cllsLeft", "cllsTop", "cllsRight", "cllsBottom")
KYX_ENUM_TYPEINFO(TkyxControlsLayoutLinkPlace, "cllpInside", "cllpOutside")
KYX_ENUM_TYPEINFO(TkyxControlsLayoutLinkAlign, "cllaCustom", "cllaEqual", "cllaCenter", "cllaBegin", "cllaEnd")
KYX_ENUM_TYPEINFO(TkyxControlsLayoutTransform, "cltNone", "cltFlipHorizontally", "cltFlipVertically")

namespace {

// The layouts in the order they were made.
std::vector<TkyxControlsLayout*>& ControlsLayoutsList() {
  // Made on the first call, so a layout constructed during static initialisation already finds the
  // list.
  static std::vector<TkyxControlsLayout*> layouts;
  return layouts;
}

void ControlsLayoutFinalize() {
  GeometryHandlersFree();
  ZoomStepsSet({});
}

// The value's name as declared ("cllsLeft").
template <class E>
std::string ControlsLayoutValueName(E AValue) {
  return GetEnumName(TypeInfo<E>(), int64_t(AValue));
}

}  // namespace

const std::vector<TkyxControlsLayout*>& ControlsLayoutsGet() { return ControlsLayoutsList(); }

// The test makes repeated calls harmless: the unit and its finalizer are registered once.
void kyxControlsLayout_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxControlsLayout"))
    units->UnitRegister("kyxControlsLayout", nullptr, &ControlsLayoutFinalize, 2, false);
}

// --- TkyxComponentFreeNotifyDispatcher --------------------------------------

KYX_IMPLEMENT_CLASS(TkyxComponentFreeNotifyDispatcher) {}

TkyxComponentFreeNotifyDispatcher::TkyxComponentFreeNotifyDispatcher(TComponent* AOwner) : TComponent(AOwner) {}

// Null is accepted here and in NotifyRemove, so the link's setters can pass an old or new control
// without testing it.
void TkyxComponentFreeNotifyDispatcher::NotifyAdd(TComponent* AComponent) {
  if (AComponent != nullptr) AComponent->FreeNotification(this);
}

void TkyxComponentFreeNotifyDispatcher::NotifyRemove(TComponent* AComponent) {
  if (AComponent != nullptr) AComponent->RemoveFreeNotification(this);
}

// Insertions arrive here too; only removals are passed on. The component is then being destroyed,
// so a handler should do little more than compare its address.
void TkyxComponentFreeNotifyDispatcher::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && FOnComponentFree.Assigned()) FOnComponentFree(this, AComponent);
}

// --- TkyxControlsLayoutLink -------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlsLayoutLink) {
  b.Prop("Active", &TkyxControlsLayoutLink::Active, &TkyxControlsLayoutLink::ActiveSet).Default(true);
  b.Prop("DisplayName", &TkyxControlsLayoutLink::DisplayName).Stored(false);
  // A master that is the layout's owner is not written by name; MasterRoot is stored in its place,
  // and loading finds the owner again.
  b.Prop("Master", &TkyxControlsLayoutLink::Master, &TkyxControlsLayoutLink::MasterSet)
      .Stored(&TkyxControlsLayoutLink::MasterIsStored);
  b.Prop("MasterRoot", &TkyxControlsLayoutLink::MasterRoot, &TkyxControlsLayoutLink::MasterRootSet).Default(false);
  b.Prop("MasterSide", &TkyxControlsLayoutLink::MasterSide, &TkyxControlsLayoutLink::MasterSideSet).NoDefault();
  b.Prop("Place", &TkyxControlsLayoutLink::Place, &TkyxControlsLayoutLink::PlaceSet).NoDefault();
  b.Prop("Slave", &TkyxControlsLayoutLink::Slave, &TkyxControlsLayoutLink::SlaveSet);
  b.Prop("SlaveAlign", &TkyxControlsLayoutLink::SlaveAlign, &TkyxControlsLayoutLink::SlaveAlignSet).NoDefault();
  b.Prop("SlaveWidth", &TkyxControlsLayoutLink::SlaveWidth, &TkyxControlsLayoutLink::SlaveWidthSet).Default(0);
  b.Prop("SlaveHeight", &TkyxControlsLayoutLink::SlaveHeight, &TkyxControlsLayoutLink::SlaveHeightSet).Default(0);
  b.Prop("Space", &TkyxControlsLayoutLink::Space, &TkyxControlsLayoutLink::SpaceSet).Default(2);
  // Setting this flips the link at once. It is not stored, since the sides and alignments that are
  // stored already hold the result.
  b.Prop("Transform", &TkyxControlsLayoutLink::Transform, &TkyxControlsLayoutLink::TransformSet).Stored(false);
}

TkyxControlsLayoutLink::TkyxControlsLayoutLink() = default;

void TkyxControlsLayoutLink::Create(TCollection* ACollection) {
  // Has no owner component, so the link deletes it in its destructor. It exists before the base
  // call, which puts the link into its collection.
  FFreeNotifyDispatcher = new TkyxComponentFreeNotifyDispatcher(nullptr);
  FFreeNotifyDispatcher->OnComponentFreeSet(
      TkyxComponentFreeEvent::Of(this, &TkyxControlsLayoutLink::ComponentFree));
  TCollectionItem::Create(ACollection);
}

void TkyxControlsLayoutLink::BeforeDestruction() {
  // While the link is whole: it leaves the solver before its collection.
  if (FFreeNotifyDispatcher != nullptr) {
    // Goes first: with Active off, IsValid is false, so the Changed calls of the two setters below
    // cannot attach the link again.
    ActiveSet(false);
    MasterSet(nullptr);
    SlaveSet(nullptr);
  }
  TCollectionItem::BeforeDestruction();
}

TkyxControlsLayoutLink::~TkyxControlsLayoutLink() {
  if (FFreeNotifyDispatcher != nullptr) {
    // Destroyed without delete: the hooks did not run.
    if (FAttached) AttachedSet(false);
    // After BeforeDestruction both controls are null and these calls do nothing. Otherwise the
    // watches must end before the dispatcher is deleted.
    FFreeNotifyDispatcher->NotifyRemove(FMaster);
    FFreeNotifyDispatcher->NotifyRemove(FSlave);
    delete FFreeNotifyDispatcher;
    FFreeNotifyDispatcher = nullptr;
  }
}

// Also serves as a bracket around several changes: while it is off the link stays detached, and
// turning it on attaches the finished link once. TransformSet, AssignTo and the layout's Add rely
// on this.
void TkyxControlsLayoutLink::ActiveSet(bool AValue) {
  if (FActive == AValue) return;
  FActive = AValue;
  Changed();
}

void TkyxControlsLayoutLink::MasterSideSet(TkyxControlsLayoutLinkSide AValue) {
  if (FMasterSide == AValue) return;
  FMasterSide = AValue;
  Changed();
}

void TkyxControlsLayoutLink::PlaceSet(TkyxControlsLayoutLinkPlace AValue) {
  if (FPlace == AValue) return;
  FPlace = AValue;
  Changed();
}

void TkyxControlsLayoutLink::SlaveAlignSet(TkyxControlsLayoutLinkAlign AValue) {
  if (FSlaveAlign == AValue) return;
  FSlaveAlign = AValue;
  Changed();
}

void TkyxControlsLayoutLink::SlaveWidthSet(TMillimeters AValue) {
  if (FSlaveWidth == AValue) return;
  FSlaveWidth = AValue;
  Changed();
}

void TkyxControlsLayoutLink::SlaveHeightSet(TMillimeters AValue) {
  if (FSlaveHeight == AValue) return;
  FSlaveHeight = AValue;
  Changed();
}

void TkyxControlsLayoutLink::SpaceSet(TMillimeters AValue) {
  if (FSpace == AValue) return;
  FSpace = AValue;
  Changed();
}

// Keeps two rules: FMasterRoot is worked out from the control, and master and slave are never the
// same control. When they would be, the newer master wins and the slave is cleared.
void TkyxControlsLayoutLink::MasterSet(TWinControl* AValue) {
  if (FMaster == AValue) return;
  if (FFreeNotifyDispatcher != nullptr) FFreeNotifyDispatcher->NotifyRemove(FMaster);
  // Detached while FMaster still holds the old control, so the solver removes the link as it was
  // added.
  AttachedSet(false);
  // The null test matters: LayoutOwner can be null as well, and clearing the master would then
  // count as choosing the owner.
  FMasterRoot = AValue != nullptr && AValue == LayoutOwner();
  FMaster = AValue;
  if (FMaster != nullptr && FMaster == FSlave) SlaveSet(nullptr);
  // Must follow the line above: SlaveSet(nullptr) ends the watch on the old slave, which is this
  // very control, and would take a watch added earlier with it.
  if (FFreeNotifyDispatcher != nullptr) FFreeNotifyDispatcher->NotifyAdd(FMaster);
  Changed();
}

// MasterSet works the flag out again from the control it is given. Turning the flag off clears the
// master only if that is the owner; a different master stays.
void TkyxControlsLayoutLink::MasterRootSet(bool AValue) {
  if (FMasterRoot == AValue) return;
  FMasterRoot = AValue;
  TWinControl* owner = LayoutOwner();
  if (AValue)
    MasterSet(owner);
  else if (FMaster != nullptr && FMaster == owner)
    MasterSet(nullptr);
}

void TkyxControlsLayoutLink::SlaveSet(TWinControl* AValue) {
  TWinControl* value = AValue;
  // The owner or the link's own master as slave is not an error: it counts as null and clears the
  // slave. Here the existing master wins, the reverse of MasterSet.
  if (value != nullptr && (value == LayoutOwner() || value == FMaster)) value = nullptr;
  if (FSlave == value) return;
  // Refused before anything changes: a slave stored unwatched would outlive
  // its control.
  KYX_ASSERT_MSG(value == nullptr || value->Parent() != nullptr, "Not allowed to add slaves without parent");
  if (FFreeNotifyDispatcher != nullptr) FFreeNotifyDispatcher->NotifyRemove(FSlave);
  AttachedSet(false);
  FSlave = value;
  if (FSlave != nullptr) {
    if (FFreeNotifyDispatcher != nullptr) FFreeNotifyDispatcher->NotifyAdd(FSlave);
    // The solver alone places the slave from now on.
    FSlave->SetAlign(alNone);
    // With these anchors a resize of the parent neither moves nor stretches the slave, so it does
    // not compete with the solver.
    FSlave->SetAnchors(TAnchors{akLeft, akTop});
    FSlave->SetAlignWithMargins(false);
    FSlave->Margins()->SetBounds(3, 3, 3, 3);
  }
  Changed();
}

// Mirrors the link by changing one thing: the master side if it lies on the flipped axis, else a
// begin or end alignment. Flipped horizontally, side left becomes right and its alignment stays,
// while side top with cllaBegin gets cllaEnd. Custom, equal and centre alignments stay, and the
// same flip twice restores the link.
void TkyxControlsLayoutLink::TransformSet(TkyxControlsLayoutTransform AValue) {
  const bool active = FActive;
  ActiveSet(false);
  switch (AValue) {
    case cltNone:
      break;
    case cltFlipHorizontally:
      // The tests must stay one else-chain: separate ones would see the side just set to right and
      // swap it back to left.
      if (FMasterSide == cllsLeft)
        MasterSideSet(cllsRight);
      else if (FMasterSide == cllsRight)
        MasterSideSet(cllsLeft);
      else if (FSlaveAlign == cllaBegin)
        SlaveAlignSet(cllaEnd);
      else if (FSlaveAlign == cllaEnd)
        SlaveAlignSet(cllaBegin);
      break;
    case cltFlipVertically:
      if (FMasterSide == cllsTop)
        MasterSideSet(cllsBottom);
      else if (FMasterSide == cllsBottom)
        MasterSideSet(cllsTop);
      else if (FSlaveAlign == cllaBegin)
        SlaveAlignSet(cllaEnd);
      else if (FSlaveAlign == cllaEnd)
        SlaveAlignSet(cllaBegin);
      break;
  }
  // Restores the previous state, so an inactive link is flipped without becoming active.
  ActiveSet(active);
}

std::string TkyxControlsLayoutLink::DisplayName() {
  const std::string slaveName = FSlave != nullptr ? FSlave->Name() : std::string();
  const std::string masterName = FMaster != nullptr ? FMaster->Name() : std::string();
  std::string result = Format("%s, %s, %s, %s, %s", {slaveName, ControlsLayoutValueName(FPlace), masterName,
                                                     ControlsLayoutValueName(FMasterSide),
                                                     ControlsLayoutValueName(FSlaveAlign)});
  // An inactive link is marked "// " even when a control is missing; "** " marks an active one
  // lacking a master or slave. Space appears only when it is not 2, sizes only when not 0. An
  // inactive link with space 5 and width 20 reads "// edit1, cllpInside, panel1, cllsLeft,
  // cllaBegin, S: 5, W: 20".
  if (!FActive)
    result = "// " + result;
  else if (FSlave == nullptr || FMaster == nullptr)
    result = "** " + result;
  if (FSpace != 2) result += Format(", S: %d", {int32_t(FSpace)});
  if (FSlaveHeight != 0) result += Format(", H: %d", {int32_t(FSlaveHeight)});
  if (FSlaveWidth != 0) result += Format(", W: %d", {int32_t(FSlaveWidth)});
  return result;
}

// The one place where a link enters or leaves the solver; FAttached makes sure that each addition
// is matched by one removal.
void TkyxControlsLayoutLink::AttachedSet(bool AValue) {
  if (FAttached == AValue) return;
  if (AValue) {
    if (Collection() == nullptr) return;
    KYX_ASSERT_MSG(IsValid(), "A link must be valid to be attached");
  }
  // Set before the solver is called, so a nested call with the same value returns at once.
  FAttached = AValue;
  if (AValue)
    GeometryHandlersGet()->LinkAdd(this);
  else
    GeometryHandlersGet()->LinkRemove(this);
}

bool TkyxControlsLayoutLink::IsValid() const {
  KYX_ASSERT(FPlace == cllpInside || FPlace == cllpOutside);
  if (!FActive || FSlave == nullptr || FMaster == nullptr) return false;
  // An inside link may have a master without a parent, such as a top-level form; an outside link
  // needs the master to have one.
  if (FPlace != cllpInside && FMaster->Parent() == nullptr) return false;
  const TkyxControlsLayoutLinks* links = Links();
  return links != nullptr && links->Layout() != nullptr && links->Layout()->Active();
}

TkyxControlsLayoutLinks* TkyxControlsLayoutLink::Links() const {
  return dynamic_cast<TkyxControlsLayoutLinks*>(Collection());
}

// Null when the link is in no layout, or when the layout's owner is missing or not a windowed
// control. Callers must not take null for a match.
TWinControl* TkyxControlsLayoutLink::LayoutOwner() const {
  const TkyxControlsLayoutLinks* links = Links();
  if (links == nullptr || links->Layout() == nullptr) return nullptr;
  return dynamic_cast<TWinControl*>(links->Layout()->Owner());
}

// For a link that stays attached, AttachedSet does nothing and Invalidate alone carries the change
// to the solver. FSlave is not null there, because IsValid requires it.
void TkyxControlsLayoutLink::Changed() {
  AttachedSet(IsValid());
  if (FAttached) GeometryHandlersGet()->Invalidate(FSlave);
}

void TkyxControlsLayoutLink::ComponentFree(TObject* /*Sender*/, TComponent* AComponent) {
  // The control is going: only its identity and component state are read.
  TWinControl* control = nullptr;
  if (FMaster != nullptr && AComponent == FMaster)
    control = FMaster;
  else if (FSlave != nullptr && AComponent == FSlave)
    control = FSlave;
  if (control == nullptr) return;
  // The solver forgets the control before the setters below detach and clear the link.
  GeometryHandlersGet()->ControlRemove(control);
  if (control == FMaster)
    MasterSet(nullptr);
  else if (control == FSlave)
    SlaveSet(nullptr);
}

bool TkyxControlsLayoutLink::MasterIsStored() const { return FMaster != nullptr && !FMasterRoot; }

// With a shared owner the control itself is used. Otherwise the destination's owner is searched
// for a component of the same name, so panel1 on one form maps to panel1 on another; null if there
// is none or it is not a windowed control.
TWinControl* TkyxControlsLayoutLink::ControlMap(TWinControl* AControl, TkyxControlsLayoutLink* ADest) const {
  if (AControl == nullptr) return nullptr;
  TWinControl* destOwner = ADest->LayoutOwner();
  if (destOwner == LayoutOwner()) return AControl;
  if (destOwner == nullptr) return nullptr;
  return dynamic_cast<TWinControl*>(destOwner->FindComponent(AControl->Name()));
}

void TkyxControlsLayoutLink::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxControlsLayoutLink*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->ActiveSet(false);
  dest->MasterRootSet(FMasterRoot);
  // For a root master, MasterRootSet has already chosen the destination's own owner, which may
  // have another name than the source's, so a search by name would not do.
  if (!FMasterRoot) dest->MasterSet(ControlMap(FMaster, dest));
  dest->SlaveSet(ControlMap(FSlave, dest));
  dest->MasterSideSet(FMasterSide);
  dest->PlaceSet(FPlace);
  dest->SlaveAlignSet(FSlaveAlign);
  dest->SlaveWidthSet(FSlaveWidth);
  dest->SlaveHeightSet(FSlaveHeight);
  dest->SpaceSet(FSpace);
  // Comes last, so the copy is attached once, with all its values in place.
  dest->ActiveSet(FActive);
}

// --- TkyxControlsLayoutLinks ------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlsLayoutLinks) {}

TkyxControlsLayoutLinks::TkyxControlsLayoutLinks(TkyxControlsLayout* ALayout)
    : TOwnedCollection(ALayout, TkyxControlsLayoutLink::StaticClass()), FLayout(ALayout) {}

TkyxControlsLayoutLink* TkyxControlsLayoutLinks::Items(int32_t AIndex) const {
  // The cast holds because the constructor gives the collection this item class.
  return static_cast<TkyxControlsLayoutLink*>(TCollection::Items(AIndex));
}

// --- TkyxControlsLayout -----------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlsLayout) {
  b.Prop("Active", &TkyxControlsLayout::Active, &TkyxControlsLayout::ActiveSet).NoDefault();
  b.Prop("GroupIndex", &TkyxControlsLayout::GroupIndex, &TkyxControlsLayout::GroupIndexSet).Default(0);
  b.Prop("Links", &TkyxControlsLayout::Links, &TkyxControlsLayout::LinksSet)
      .Stored(&TkyxControlsLayout::LinksIsStored);
  b.Prop("Transform", &TkyxControlsLayout::Transform, &TkyxControlsLayout::TransformSet).Stored(false);
  // Not stored, because the zoom is one value shared by all layouts, not a part of this one.
  b.Prop("Zoom", &TkyxControlsLayout::Zoom, &TkyxControlsLayout::ZoomSet).Stored(false);
  b.Prop("InvalidLinks", &TkyxControlsLayout::InvalidLinks, &TkyxControlsLayout::InvalidLinksSet).Stored(false);
}

TkyxControlsLayout::TkyxControlsLayout(TComponent* AOwner) : TComponent(AOwner) {
  FLinks = new TkyxControlsLayoutLinks(this);
  ControlsLayoutsList().push_back(this);
}

void TkyxControlsLayout::BeforeDestruction() {
  // While the layout is whole: its links leave the solver first.
  std::vector<TkyxControlsLayout*>& layouts = ControlsLayoutsList();
  layouts.erase(std::remove(layouts.begin(), layouts.end(), this), layouts.end());
  if (FLinks != nullptr) ActiveSet(false);
  TComponent::BeforeDestruction();
}

TkyxControlsLayout::~TkyxControlsLayout() {
  std::vector<TkyxControlsLayout*>& layouts = ControlsLayoutsList();
  // Finds nothing if BeforeDestruction ran; it matters for a layout destroyed without delete,
  // which would otherwise leave a dangling pointer in the list.
  layouts.erase(std::remove(layouts.begin(), layouts.end(), this), layouts.end());
  if (FLinks != nullptr) {
    FLinks->LayoutClear();
    delete FLinks;
    FLinks = nullptr;
  }
}

TWinControl* TkyxControlsLayout::OwnerControl() const { return dynamic_cast<TWinControl*>(Owner()); }

void TkyxControlsLayout::ActiveSet(bool AValue) {
  if (ComponentState().Contains(csLoading)) {
    // The links and controls may not all be read yet, so only the wish is kept until Loaded.
    FActivateAfterLoad = AValue;
    if (AValue) GroupDeactivate();
    return;
  }
  if (FActive == AValue) return;
  // Set before the links are visited, since IsValid asks the layout whether it is active.
  FActive = AValue;
  if (Owner() == nullptr) return;
  if (AValue) {
    // One batch covers the change of layouts: the group's other layouts release their links before
    // this one's are attached. A link that is not valid now stays detached until its own Changed
    // finds it valid.
    GeometryHandlersBatch([this] {
      GroupDeactivate();
      for (int32_t i = 0; i < FLinks->Count(); ++i) {
        TkyxControlsLayoutLink* link = FLinks->Items(i);
        link->AttachedSet(link->IsValid());
      }
    });
    if (FOnActivate.Assigned()) FOnActivate(this);
  } else {
    GeometryHandlersBatch([this] {
      // Only the attachment ends. Each link keeps its own Active, so turning the layout on again
      // brings back the same links.
      for (int32_t i = 0; i < FLinks->Count(); ++i) FLinks->Items(i)->AttachedSet(false);
    });
  }
}

void TkyxControlsLayout::GroupIndexSet(int32_t AValue) {
  FGroupIndex = AValue;
  if (FActive) GroupDeactivate();
}

// Lets at most one layout of a group stay on: with A and B in group 0 and C in group 1, activating
// B turns off A and leaves C. It does not recurse, because ActiveSet(false) never calls it.
void TkyxControlsLayout::GroupDeactivate() {
  if (!FActive && !FActivateAfterLoad) return;
  const TComponentState state = ComponentState();
  if (state.Contains(csReading) || state.Contains(csDestroying)) return;
  TWinControl* owner = OwnerControl();
  if (owner == nullptr) return;
  GeometryHandlersBatch([this, owner] {
    for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TkyxControlsLayout*>(owner->Components(i));
      if (other == nullptr || other == this || other->FGroupIndex != FGroupIndex) continue;
      if (other->FActive || other->FActivateAfterLoad) {
        // ActiveSet(false) drops this wish only for a layout that is still loading, so it is
        // cleared here for the others.
        other->FActivateAfterLoad = false;
        other->ActiveSet(false);
      }
    }
  });
}

// The links are copied; the caller keeps its own collection.
void TkyxControlsLayout::LinksSet(TkyxControlsLayoutLinks* AValue) {
  // Assigning the links to themselves would clear them first.
  if (AValue != FLinks) FLinks->Assign(AValue);
}

bool TkyxControlsLayout::LinksIsStored() const {
  // A frame on the form designer's frame host stores its links with the frame.
  TComponent* owner = Owner();
  if (owner == nullptr || owner->Owner() == nullptr) return true;
  return !(dynamic_cast<TCustomFrame*>(owner) != nullptr && owner->Owner()->ClassName() == "TWinControlForm");
}

void TkyxControlsLayout::TransformSet(TkyxControlsLayoutTransform AValue) {
  const bool active = FActive;
  // With the whole layout off, the links cannot attach one by one while some are flipped and
  // others are not.
  ActiveSet(false);
  try {
    for (int32_t i = 0; i < FLinks->Count(); ++i) FLinks->Items(i)->TransformSet(AValue);
  } catch (...) {
    // The layout gets its state back, but links flipped before the failure stay flipped.
    ActiveSet(active);
    throw;
  }
  ActiveSet(active);
  // Raised only after every link has been flipped and the layout is back in its earlier state, so
  // a handler sees the final links.
  if (FOnTransform.Assigned()) FOnTransform(this, AValue);
}

double TkyxControlsLayout::Zoom() const { return ZoomGet(); }

// The kyx:: is needed: the member hides the free function of the same name. The value is clamped
// to the limits and applies to all layouts.
void TkyxControlsLayout::ZoomSet(double AValue) { kyx::ZoomSet(std::clamp(AValue, CZoomMin, CZoomMax)); }

// Counts the links that DisplayName marks "** ". A link that is detached for another reason, such
// as an outside master without a parent, is not counted.
int32_t TkyxControlsLayout::InvalidLinks() const {
  int32_t result = 0;
  for (int32_t i = 0; i < FLinks->Count(); ++i) {
    const TkyxControlsLayoutLink* link = FLinks->Items(i);
    if (link->Active() && (link->Master() == nullptr || link->Slave() == nullptr)) ++result;
  }
  return result;
}

// The count is computed from the links, so a written value is dropped.
void TkyxControlsLayout::InvalidLinksSet(int32_t /*AValue*/) {}

TkyxControlsLayoutLink* TkyxControlsLayout::Add(TWinControl* ASlave, TkyxControlsLayoutLinkPlace APlace,
                                                TWinControl* AMaster, TkyxControlsLayoutLinkSide AMasterSide,
                                                TkyxControlsLayoutLinkAlign ASlaveAlign, int32_t ASpace,
                                                TMillimeters ASlaveWidth, TMillimeters ASlaveHeight) {
  auto* link = static_cast<TkyxControlsLayoutLink*>(FLinks->Add());
  // Off while the values are set. If master and slave are the same control, MasterSet clears the
  // slave and the link stays detached.
  link->ActiveSet(false);
  link->SlaveSet(ASlave);
  link->PlaceSet(APlace);
  link->MasterSet(AMaster);
  link->MasterSideSet(AMasterSide);
  link->SlaveAlignSet(ASlaveAlign);
  // A refused space leaves the link added but inactive.
  if (ASpace < 0 || ASpace > CMillimetersMax) RaiseRangeError();
  link->SpaceSet(TMillimeters(ASpace));
  link->SlaveWidthSet(ASlaveWidth);
  link->SlaveHeightSet(ASlaveHeight);
  // Attaches the link if the layout is active; otherwise it waits for the layout's ActiveSet.
  link->ActiveSet(true);
  return link;
}

void TkyxControlsLayout::Clear() {
  // Each link detaches itself as it is destroyed; the batch makes this one change for the solver.
  GeometryHandlersBatch([this] { FLinks->Clear(); });
}

void TkyxControlsLayout::Loaded() {
  // The base call ends the loading state and must come first; otherwise ActiveSet would only note
  // the wish again.
  TComponent::Loaded();
  if (FActivateAfterLoad) {
    FActivateAfterLoad = false;
    ActiveSet(true);
  }
}

}  // namespace kyx
