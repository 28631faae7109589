#include "lib/MediaServer/kyxMediaStreamReadouts.h"

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// The identifier form of a text: every character that may not appear in an
// identifier becomes "_".
std::string ReadoutsIdentForm(const std::string& AText) {
  std::string result = AText;
  for (char& c : result) {
    const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!valid) c = '_';
  }
  return result;
}

// The default name of an item's own definition: "msrd", the collection's
// path below its owner component in identifier form (so "_ReadoutsDefs" for
// the task's property ReadoutsDefs), "_" and the item's index. A path that
// does not lie below the owner's (an unnamed owner, a collection that is no
// published property) is removed whole, leaving "msrd_<index>". The index
// alone repeats a name once items were removed or moved; then the next
// number that no component of AOwner bears is taken, so that creating the
// item cannot fail on a duplicate name.
std::string ReadoutsCustomNameDefault(TCollection* ACollection, TComponent* AOwner, int32_t AIndex) {
  const std::string path = ACollection->GetNamePath();
  const std::string ownerPath = AOwner->GetNamePath();
  std::string below;
  if (!ownerPath.empty() && path.size() > ownerPath.size() && path.compare(0, ownerPath.size(), ownerPath) == 0 &&
      path[ownerPath.size()] == '.')
    below = path.substr(ownerPath.size());
  const std::string text = ReadoutsIdentForm(below);
  for (int32_t number = AIndex;; ++number) {
    std::string name = Format("msrd%s_%d", {text, number});
    if (AOwner->FindComponent(name) == nullptr) return name;
  }
}

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxMediaStreamReadoutDef) {}

void TkyxMediaStreamReadoutDef::AssignTo(TPersistent* ADest) {
  if (dynamic_cast<TkyxMediaStreamReadoutDef*>(ADest) != nullptr) return;
  TkyxCollectionItem::AssignTo(ADest);
}

// --- Readouts definition ---------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamReadoutsDef) {
  b.Prop("ReadoutDefs", &TkyxMediaStreamReadoutsDef::ReadoutDefsGet, &TkyxMediaStreamReadoutsDef::ReadoutDefsSet);
}

TkyxMediaStreamReadoutsDef::TkyxMediaStreamReadoutsDef(TComponent* AOwner) : TComponent(AOwner) {
  FReadoutDefs = new TReadoutDefs(this);
  PropertyChangeNotificationAddTo(
      FReadoutDefs, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamReadoutsDef::ReadoutDefsChanged));
}

TkyxMediaStreamReadoutsDef::~TkyxMediaStreamReadoutsDef() {
  delete FReadoutDefs;
}

void TkyxMediaStreamReadoutsDef::BeforeDestruction() {
  PropertyChangeNotificationRemoveFrom(FReadoutDefs, this);
  inherited::BeforeDestruction();
}

void TkyxMediaStreamReadoutsDef::ReadoutDefsSet(TReadoutDefs* AValue) {
  FReadoutDefs->Assign(AValue);
}

void TkyxMediaStreamReadoutsDef::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxMediaStreamReadoutsDef*>(ADest)) {
    dest->ReadoutDefsSet(FReadoutDefs);
    return;
  }
  inherited::AssignTo(ADest);
}

TComponent* TkyxMediaStreamReadoutsDef::GetParentComponent() {
  return FParentComponent;
}

bool TkyxMediaStreamReadoutsDef::HasParent() {
  return FParentComponent != nullptr || inherited::HasParent();
}

void TkyxMediaStreamReadoutsDef::SetParentComponent(TComponent* AValue) {
  FParentComponent = AValue;
  inherited::SetParentComponent(AValue);
}

void TkyxMediaStreamReadoutsDef::ReadoutDefsChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* AInitiator,
                                                    const std::string& APropertyName) {
  TkyxPersistent::PropertyChangedC(this, AInitiator, APropertyName);
}

// --- Readouts definitions item ----------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamReadoutsDefsItem) {
  b.Prop("Template", &TkyxMediaStreamReadoutsDefsItem::TemplateGet, &TkyxMediaStreamReadoutsDefsItem::TemplateSet)
      .Stored(&TkyxMediaStreamReadoutsDefsItem::TemplateStoredGet);
}

TkyxMediaStreamReadoutsDefsItem::~TkyxMediaStreamReadoutsDefsItem() {
  LinksFree();
}

void TkyxMediaStreamReadoutsDefsItem::AfterConstruction() {
  inherited::AfterConstruction();
  FCustomRef = kyx::Create<TLink>(nullptr);
  FTemplateRef = kyx::Create<TLink>(nullptr);
}

void TkyxMediaStreamReadoutsDefsItem::BeforeDestruction() {
  LinksFree();
  inherited::BeforeDestruction();
}

void TkyxMediaStreamReadoutsDefsItem::LinksFree() {
  if (FCustomRef != nullptr) {
    // The link forgets an own definition that its owner has freed already.
    delete FCustomRef->InstanceGet();
    delete FCustomRef;
    FCustomRef = nullptr;
  }
  delete FTemplateRef;
  FTemplateRef = nullptr;
}

void TkyxMediaStreamReadoutsDefsItem::Create(TCollection* ACollection) {
  inherited::Create(ACollection);
  auto* owner = dynamic_cast<TComponent*>(Collection()->Owner());
  if (owner == nullptr || owner->Owner() == nullptr) return;
  FCustomRef->InstanceNameDefaultSet(ReadoutsCustomNameDefault(Collection(), owner, Index()));
  auto* custom = new TkyxMediaStreamReadoutsDef(owner);
  try {
    custom->AfterConstruction();
    custom->SetParentComponent(owner);
    custom->SetSubComponent(true);
    FCustomRef->InstanceSet(custom);
  } catch (...) {
    FCustomRef->InstanceSet(nullptr);
    delete custom;
    throw;
  }
}

TkyxMediaStreamReadoutsDef* TkyxMediaStreamReadoutsDefsItem::TemplateGet() const {
  if (TLink::IsValid(FTemplateRef)) return FTemplateRef->InstanceGet();
  return CustomGet();
}

void TkyxMediaStreamReadoutsDefsItem::TemplateSet(TkyxMediaStreamReadoutsDef* AValue) {
  FTemplateRef->InstanceSet(AValue);
}

bool TkyxMediaStreamReadoutsDefsItem::TemplateStoredGet() const {
  return TLink::IsValid(FTemplateRef);
}

TkyxMediaStreamReadoutsDef* TkyxMediaStreamReadoutsDefsItem::CustomGet() const {
  return FCustomRef != nullptr ? FCustomRef->InstanceGet() : nullptr;
}

std::string TkyxMediaStreamReadoutsDefsItem::DisplayName() {
  TkyxMediaStreamReadoutsDef* def = TemplateGet();
  return def != nullptr ? def->Name() : std::string();
}

void TkyxMediaStreamReadoutsDefsItem::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxMediaStreamReadoutsDefsItem*>(ADest);
  if (dest == nullptr) {
    inherited::AssignTo(ADest);
    return;
  }
  dest->TemplateSet(TLink::IsValid(FTemplateRef) ? FTemplateRef->InstanceGet() : nullptr);
  TkyxMediaStreamReadoutsDef* custom = CustomGet();
  TkyxMediaStreamReadoutsDef* destCustom = dest->CustomGet();
  if (custom != nullptr && destCustom != nullptr) destCustom->Assign(custom);
}

}  // namespace kyx
