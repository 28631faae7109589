/*
 * Adds a stored pixel width to the editable comment and announces each real change of it, so that
 * listeners can react to the new size.
 */
#include "lib/Graph/kyxGraphComment_BlockBase.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphComment_BlockBase) {
  b.Prop("Width", &TkyxGraphComment_BlockBase::WidthGet, &TkyxGraphComment_BlockBase::WidthSet).NoDefault();
}

TkyxGraphComment_BlockBase::TkyxGraphComment_BlockBase(TPersistent* AOwner) : TkyxGraphCommentEditable(AOwner) {
  FWidth = 100;
}

void TkyxGraphComment_BlockBase::AssignTo(TPersistent* ADest) {
  TkyxGraphCommentEditable::AssignTo(ADest);
  if (auto* dest = dynamic_cast<TkyxGraphComment_BlockBase*>(ADest)) dest->WidthSet(WidthGet());
}

int32_t TkyxGraphComment_BlockBase::WidthGet() { return FWidth; }

void TkyxGraphComment_BlockBase::WidthSet(int32_t AValue) {
  if (AValue == FWidth) return;
  // ChangeCheck runs while FWidth still holds the old value; if it throws, the width is unchanged
  // and nothing is announced.
  ChangeCheck("Width");
  FWidth = AValue;
  PropertyChanged("Width");
}

}  // namespace kyx
