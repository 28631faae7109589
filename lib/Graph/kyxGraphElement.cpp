/*
 * Keeps an element's name, caption and update count, and supplies the construction and copy steps
 * that subclasses extend. Reads go from explicit value to default: an empty name falls back to one
 * derived from the owner or class, an empty caption to the explicit name. Setters compare, call
 * ChangeCheck, store and then announce, so listeners already read the new value.
 */
#include "lib/Graph/kyxGraphElement.h"

#include <string_view>

#include "lib/Common/kyxStringUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphElementState, "kyxgesNone", "kyxgesDestroying")

KYX_IMPLEMENT_CLASS(TkyxGraphElement) {
  b.Prop("Name", &TkyxGraphElement::NameGet, &TkyxGraphElement::NameSet).Stored(&TkyxGraphElement::NameIsStored);
}

void GraphElementInvalidCastRaise() { throw EInvalidCast("Invalid class typecast"); }

TkyxGraphElement::TkyxGraphElement(TPersistent* AOwner) : FOwner(AOwner) { KYX_ASSERT(AOwner != nullptr); }

TkyxGraphElement::~TkyxGraphElement() = default;

void TkyxGraphElement::AfterConstruction() {
  // Initialize is virtual and runs here rather than in the constructor, where a subclass's
  // override would not yet be reached.
  TkyxPersistent::AfterConstruction();
  Initialize();
}

void TkyxGraphElement::AssignTo(TPersistent* ADest) { AssignToInternal(ADest); }

// The cast serves only as a class check; its result is dropped because there is nothing to copy.
void TkyxGraphElement::AssignToInternal(TPersistent* ADest) { AssignDestCast<TkyxGraphElement>(ADest); }

void TkyxGraphElement::BeginUpdate() { ++FUpdatePendingCount; }

void TkyxGraphElement::EndUpdate() { --FUpdatePendingCount; }

std::string TkyxGraphElement::NameGet() const { return FName.empty() ? NameDefaultGet() : FName; }

void TkyxGraphElement::NameSet(const std::string& AValue) {
  // Compares with the explicit name, not NameGet, so setting the default name on an unnamed
  // element still stores it and CaptionDefaultGet then returns it.
  if (AValue == FName) return;
  ChangeCheck("Name");
  FName = AValue;
  PropertyChanged("Name");
}

std::string TkyxGraphElement::NameDefaultGet() const {
  // A non-empty result is kept for good, so a first call made before the owner's property holds
  // the element fixes the class-based name.
  if (FNameDefault.empty()) FNameDefault = NameDefaultGetInternal();
  return FNameDefault;
}

std::string TkyxGraphElement::NameDefaultGetInternal() const {
  std::string name = PropNameOfObjectGet(this, FOwner);
  if (!name.empty()) return name;
  const std::string className = ClassName();
  std::string_view rest = className;
  // The longer prefix must come first: TkyxGraphLayer_AxisLine_Bottom leaves AxisLine_Bottom,
  // while the shorter one first would leave Layer_AxisLine_Bottom.
  for (std::string_view prefix : {std::string_view("TkyxGraphLayer_"), std::string_view("TkyxGraph")})
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  return IdentToCaption(rest, " ", true);
}

bool TkyxGraphElement::NameIsStored() const { return NameGet() != NameDefaultGet(); }

std::string TkyxGraphElement::CaptionGet() const { return FCaption.empty() ? CaptionDefaultGet() : FCaption; }

std::string TkyxGraphElement::CaptionDefaultGet() const { return FName; }

void TkyxGraphElement::CaptionSet(const std::string& AValue) {
  if (AValue == CaptionGet()) return;
  ChangeCheck("Caption");
  if (AValue == NameGet())
    FCaption.clear();
  else
    FCaption = AValue;
  PropertyChanged("Caption");
}

bool TkyxGraphElement::CaptionIsStored() const { return CaptionGet() != CaptionDefaultGet(); }

TkyxGraphElementState TkyxGraphElement::StateGet() const {
  return State() == kyxposDestroying ? kyxgesDestroying : kyxgesNone;
}

void TkyxGraphElement::Initialize() {}

void TkyxGraphElement::PropertyChanging(const std::string& APropertyName) {
  TkyxPersistent::PropertyChanging(APropertyName);
  ChangeCheck(APropertyName);
}

}  // namespace kyx
