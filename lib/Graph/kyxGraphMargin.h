#pragma once
// The four margins of a graph: the distances in screen pixels between the
// control's edges and its plotting rectangle (`GraphRect`). The graph owns
// one, publishes it as `Margin` and repaints when it announces a change.
//
//   TkyxGraphMargin* margin = graph->Margin();
//   margin->LeftSet(60);           // announces "Left"; the graph repaints
//   margin->LeftSet(60);           // unchanged: nothing
//   other->Margin()->Assign(margin);  // the four values through the setters
//
// User-interface thread only.

#include <cstdint>

#include "lib/Graph/kyxGraphElement.h"

namespace kyx {

class TkyxGraphMargin : public TkyxGraphElement {
  KYX_DECLARE_CLASS(TkyxGraphMargin, TkyxGraphElement)
public:
  explicit TkyxGraphMargin(TPersistent* AOwner);
  ~TkyxGraphMargin() override;

  // Published, each with the declared default 24. A setter given another
  // value runs ChangeCheck, stores it and announces the property's name.
  int32_t Bottom() const { return FBottom; }
  void BottomSet(int32_t AValue);
  int32_t Left() const { return FLeft; }
  void LeftSet(int32_t AValue);
  int32_t Right() const { return FRight; }
  void RightSet(int32_t AValue);
  int32_t Top() const { return FTop; }
  void TopSet(int32_t AValue);

protected:
  // The four values through the destination's setters.
  void AssignToInternal(TPersistent* ADest) override;
  // All four 24.
  void Initialize() override;

private:
  int32_t FBottom = 0;
  int32_t FLeft = 0;
  int32_t FRight = 0;
  int32_t FTop = 0;
};

}  // namespace kyx
