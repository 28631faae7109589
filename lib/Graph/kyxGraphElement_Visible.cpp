/*
 * Adds a visibility flag to the graph element, together with the rectangles that drawing code
 * needs and an empty paint step for subclasses to override. Both rectangles are asked from the
 * owner on each call, so nothing here goes stale when the graph is resized. Changes to the flag
 * after Initialize go through VisibleSet, which announces them.
 */
#include "lib/Graph/kyxGraphElement_Visible.h"

#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "platform/rtl/Controls.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphElement_Visible) {
  b.Prop("Visible", &TkyxGraphElement_Visible::Visible, &TkyxGraphElement_Visible::VisibleSet).Default(true);
}

TkyxGraphElement_Visible::TkyxGraphElement_Visible(TPersistent* AOwner) : TkyxGraphElement(AOwner) {}

TkyxGraphElement_Visible::~TkyxGraphElement_Visible() = default;

void TkyxGraphElement_Visible::BeforeDestruction() {
  // Observers hear "Visible" before the element goes, unless the whole
  // graph is going.
  if (!EkyxDestroyInProgress::Check(Owner()) && FVisible) VisibleSet(false);
  TkyxGraphElement::BeforeDestruction();
}

void TkyxGraphElement_Visible::VisibleSet(bool AValue) {
  if (AValue == FVisible) return;
  ChangeCheck("Visible");
  FVisible = AValue;
  PropertyChanged("Visible");
}

TRect TkyxGraphElement_Visible::ClientRect() const {
  auto* control = dynamic_cast<TControl*>(Owner());
  if (control == nullptr) GraphElementInvalidCastRaise();
  return control->ClientRect();
}

TRect TkyxGraphElement_Visible::GraphRect() const {
  // The owner must yield an axis set here, whereas ClientRect only needs it to be a control.
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(Owner());
  if (axes == nullptr) GraphElementInvalidCastRaise();
  return axes->GraphRectGet();
}

void TkyxGraphElement_Visible::PaintTo(TCanvas&) {}

void TkyxGraphElement_Visible::AssignToInternal(TPersistent* ADest) {
  TkyxGraphElement::AssignToInternal(ADest);
  // Copying through the setter makes the destination announce Visible, but only if its value
  // differs.
  AssignDestCast<TkyxGraphElement_Visible>(ADest)->VisibleSet(FVisible);
}

void TkyxGraphElement_Visible::Initialize() {
  TkyxGraphElement::Initialize();
  // Written straight to the field, so the initial value is not announced.
  FVisible = true;
}

}  // namespace kyx
