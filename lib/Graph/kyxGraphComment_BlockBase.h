#pragma once
// The base of the graph's block comments: an editable comment with a width
// of its own, kept in screen pixels and stored as `Width`. The box's height
// follows its word-wrapped text; where the box stands is the subclass's
// business (the floating block pins its corner to a data point).
//
//   auto* note = Create<TkyxGraphComment_BlockFloat>(graph);   // Width 100
//   note->WidthSet(160);                                       // announces "Width"
//
// User-interface thread only.

#include <cstdint>

#include "lib/Graph/kyxGraphCommentEditable.h"

namespace kyx {

class TkyxGraphComment_BlockBase : public TkyxGraphCommentEditable {
  KYX_DECLARE_CLASS(TkyxGraphComment_BlockBase, TkyxGraphCommentEditable)
public:
  // Width 100 screen pixels.
  explicit TkyxGraphComment_BlockBase(TPersistent* AOwner);

  // The editable comment's copy, then the destination's WidthSet.
  void AssignTo(TPersistent* ADest) override;

  // Screen pixels; published as "Width" without declared default.
  int32_t WidthGet() override;
  // A changed value is stored and announced as "Width".
  void WidthSet(int32_t AValue) override;

protected:
  int32_t FWidth = 100;
};

}  // namespace kyx
