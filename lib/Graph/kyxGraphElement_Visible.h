#pragma once
// A graph element that can be shown and hidden and paints itself onto a
// canvas (the graph's off-screen bitmap or a printer's).
//
//   layer->VisibleSet(false);           // announces "Visible"
//   layer->PaintTo(*bitmap->Canvas());  // the subclass draws
//
// Freeing a visible element while its owner lives hides it first, so that
// observers hear "Visible" before it goes. User-interface thread only.

#include "lib/Graph/kyxGraphElement.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TCanvas;
class TkyxGraphLayer_Axis_ByPositionCustom;

// The graph's component named "Axis", its axis directory (class cast).
// Defined with the axes in kyxGraphLayer_Axis.
TkyxGraphLayer_Axis_ByPositionCustom* AxisByPositionGet(TPersistent* AGraph);

class TkyxGraphElement_Visible : public TkyxGraphElement {
  KYX_DECLARE_CLASS(TkyxGraphElement_Visible, TkyxGraphElement)
public:
  explicit TkyxGraphElement_Visible(TPersistent* AOwner);
  ~TkyxGraphElement_Visible() override;

  // Hides a visible element before it goes, unless its owner is being
  // destroyed; then the persistent state Destroying.
  void BeforeDestruction() override;

  // Published `Visible`, declared default true. Virtual: an element that
  // shows something else's visibility (a curve's point) answers for it.
  virtual bool Visible() const { return FVisible; }
  // Unchanged: nothing; else ChangeCheck, store, announce "Visible".
  virtual void VisibleSet(bool AValue);

  // The owner control's client rectangle.
  TRect ClientRect() const;
  // The plotting rectangle: GraphRectGet of the graph's axis directory.
  TRect GraphRect() const;

  // Draws the element; empty in the base.
  virtual void PaintTo(TCanvas& ACanvas);

protected:
  // The destination's VisibleSet with Visible.
  void AssignToInternal(TPersistent* ADest) override;
  // Visible := true.
  void Initialize() override;

  bool FVisible = false;
};

}  // namespace kyx
