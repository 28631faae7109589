/*
 * Holds four distances that change independently: a setter ignores an equal value, so copying
 * margins announces just the sides that differ.
 */
#include "lib/Graph/kyxGraphMargin.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphMargin) {
  using C = TkyxGraphMargin;
  // These literals repeat CMarginDefault, which Initialize stores; change both together, or the
  // declared default no longer matches the initial value.
  b.Prop("Bottom", &C::Bottom, &C::BottomSet).Default(24);
  b.Prop("Left", &C::Left, &C::LeftSet).Default(24);
  b.Prop("Right", &C::Right, &C::RightSet).Default(24);
  b.Prop("Top", &C::Top, &C::TopSet).Default(24);
}

namespace {

constexpr int32_t CMarginDefault = 24;

}  // namespace

TkyxGraphMargin::TkyxGraphMargin(TPersistent* AOwner) : TkyxGraphElement(AOwner) {}

TkyxGraphMargin::~TkyxGraphMargin() = default;

void TkyxGraphMargin::BottomSet(int32_t AValue) {
  if (AValue == FBottom) return;
  // Runs while the old value is still stored, so a check that throws leaves the margin untouched
  // and unannounced.
  ChangeCheck("Bottom");
  FBottom = AValue;
  PropertyChanged("Bottom");
}

void TkyxGraphMargin::LeftSet(int32_t AValue) {
  if (AValue == FLeft) return;
  ChangeCheck("Left");
  FLeft = AValue;
  PropertyChanged("Left");
}

void TkyxGraphMargin::RightSet(int32_t AValue) {
  if (AValue == FRight) return;
  ChangeCheck("Right");
  FRight = AValue;
  PropertyChanged("Right");
}

void TkyxGraphMargin::TopSet(int32_t AValue) {
  if (AValue == FTop) return;
  ChangeCheck("Top");
  FTop = AValue;
  PropertyChanged("Top");
}

void TkyxGraphMargin::AssignToInternal(TPersistent* ADest) {
  TkyxGraphElement::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphMargin>(ADest);
  // If a later setter throws, the sides before it stay copied.
  dest->BottomSet(FBottom);
  dest->LeftSet(FLeft);
  dest->RightSet(FRight);
  dest->TopSet(FTop);
}

void TkyxGraphMargin::Initialize() {
  TkyxGraphElement::Initialize();
  // Written straight to the fields, so no check runs and nothing is announced.
  FBottom = CMarginDefault;
  FLeft = CMarginDefault;
  FRight = CMarginDefault;
  FTop = CMarginDefault;
}

}  // namespace kyx
