/*
 * Keeps linked controls at their places by solving each slave's rectangle from twelve named
 * points: corners, edge centres and edges. There is one handler per control, which hooks the
 * control's window procedure while it has links and owns an align info with the points known so
 * far. Adding or removing a link, or a move or resize of a control, invalidates handlers inside a
 * batch; when the outermost batch ends, Update goes round the queued handlers, taking points from
 * their masters until the rectangles are complete, and Align writes them to the controls. A point
 * or size once known is not overwritten until the next invalidation, so the order in which sources
 * are asked decides which one wins. All handlers live in one process-wide list.
 */
#include "lib/Light/kyxControlsLayout_Solver.h"

#include <algorithm>

#include "lib/Light/ComboBoxScaled.h"
#include "lib/Light/kyxControlsLayout.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxControlsLayoutLinkRectAnchor, "cllraLeftCenter", "cllraRightCenter", "cllraTopCenter",
                  "cllraBottomCenter", "cllraLeftTop", "cllraLeftBottom", "cllraRightTop", "cllraRightBottom",
                  "cllraLeftCustom", "cllraRightCustom", "cllraTopCustom", "cllraBottomCustom")

namespace {

using TAnchor = TkyxControlsLayoutLinkRectAnchor;

// A corner belongs to two of these sets, an edge centre or a custom anchor to one. A custom anchor
// stands for the edge alone: only the X of a left or right one, or the Y of a top or bottom one,
// has a meaning, the other coordinate is whatever came along.
const TkyxControlsLayoutLinkRectAnchors CLeftEdgeAnchors{cllraLeftCenter, cllraLeftTop, cllraLeftBottom, cllraLeftCustom};
const TkyxControlsLayoutLinkRectAnchors CRightEdgeAnchors{cllraRightCenter, cllraRightTop, cllraRightBottom,
                                                          cllraRightCustom};
const TkyxControlsLayoutLinkRectAnchors CTopEdgeAnchors{cllraTopCenter, cllraLeftTop, cllraRightTop, cllraTopCustom};
const TkyxControlsLayoutLinkRectAnchors CBottomEdgeAnchors{cllraBottomCenter, cllraLeftBottom, cllraRightBottom,
                                                           cllraBottomCustom};

// Null counts as not destroying, so a control's absent parent can be passed in directly.
bool ComponentDestroying(const TComponent* AComponent) {
  return AComponent != nullptr && AComponent->ComponentState().Contains(csDestroying);
}

bool ComponentDesigning(const TComponent* AComponent) {
  return AComponent != nullptr && AComponent->ComponentState().Contains(csDesigning);
}

// One anchor copy of a link: the slave's anchor from the master's, shifted
// by (DX, DY) spaces.
struct TAnchorCopy {
  TAnchor Slave;
  TAnchor Master;
  // In whole spaces, -1, 0 or 1; LinkRefresh multiplies them by the link's space in pixels. With 8
  // pixels, DX -1 and DY 1, a right top corner at (200, 0) gives the slave (192, 8).
  int8_t DX;
  int8_t DY;
};

// Two copies occur for cllaEqual only: both ends of the master's side are taken over, which also
// fixes the slave's size along that side. The other alignments copy one point and leave the size
// to the link or the control.
struct TAnchorCopies {
  int32_t Count;
  TAnchorCopy Items[2];
};

// [side][align] for a slave outside its master, facing the master's side.
constexpr TAnchorCopies COutsideCopies[4][5] = {
    // cllsLeft
    {{1, {{cllraRightCustom, cllraLeftCustom, -1, 0}}},
     {2, {{cllraRightBottom, cllraLeftBottom, -1, 0}, {cllraRightTop, cllraLeftTop, -1, 0}}},
     {1, {{cllraRightCenter, cllraLeftCenter, -1, 0}}},
     {1, {{cllraRightBottom, cllraLeftBottom, -1, 0}}},
     {1, {{cllraRightTop, cllraLeftTop, -1, 0}}}},
    // cllsTop
    {{1, {{cllraBottomCustom, cllraTopCustom, 0, -1}}},
     {2, {{cllraLeftBottom, cllraLeftTop, 0, -1}, {cllraRightBottom, cllraRightTop, 0, -1}}},
     {1, {{cllraBottomCenter, cllraTopCenter, 0, -1}}},
     {1, {{cllraLeftBottom, cllraLeftTop, 0, -1}}},
     {1, {{cllraRightBottom, cllraRightTop, 0, -1}}}},
    // cllsRight
    {{1, {{cllraLeftCustom, cllraRightCustom, 1, 0}}},
     {2, {{cllraLeftBottom, cllraRightBottom, 1, 0}, {cllraLeftTop, cllraRightTop, 1, 0}}},
     {1, {{cllraLeftCenter, cllraRightCenter, 1, 0}}},
     {1, {{cllraLeftBottom, cllraRightBottom, 1, 0}}},
     {1, {{cllraLeftTop, cllraRightTop, 1, 0}}}},
    // cllsBottom
    {{1, {{cllraTopCustom, cllraBottomCustom, 0, 1}}},
     {2, {{cllraLeftTop, cllraLeftBottom, 0, 1}, {cllraRightTop, cllraRightBottom, 0, 1}}},
     {1, {{cllraTopCenter, cllraBottomCenter, 0, 1}}},
     {1, {{cllraLeftTop, cllraLeftBottom, 0, 1}}},
     {1, {{cllraRightTop, cllraRightBottom, 0, 1}}}},
};

// [side][align] for a slave inside its master's client area, against the
// master's side; each copy takes the same anchor of the master.
constexpr TAnchorCopies CInsideCopies[4][5] = {
    // cllsLeft
    {{1, {{cllraLeftCustom, cllraLeftCustom, 1, 0}}},
     {2, {{cllraLeftBottom, cllraLeftBottom, 1, -1}, {cllraLeftTop, cllraLeftTop, 1, 1}}},
     {1, {{cllraLeftCenter, cllraLeftCenter, 1, 0}}},
     {1, {{cllraLeftBottom, cllraLeftBottom, 1, -1}}},
     {1, {{cllraLeftTop, cllraLeftTop, 1, 1}}}},
    // cllsTop
    {{1, {{cllraTopCustom, cllraTopCustom, 0, 1}}},
     {2, {{cllraLeftTop, cllraLeftTop, 1, 1}, {cllraRightTop, cllraRightTop, -1, 1}}},
     {1, {{cllraTopCenter, cllraTopCenter, 0, 1}}},
     {1, {{cllraLeftTop, cllraLeftTop, 1, 1}}},
     {1, {{cllraRightTop, cllraRightTop, -1, 1}}}},
    // cllsRight
    {{1, {{cllraRightCustom, cllraRightCustom, -1, 0}}},
     {2, {{cllraRightBottom, cllraRightBottom, -1, -1}, {cllraRightTop, cllraRightTop, -1, 1}}},
     {1, {{cllraRightCenter, cllraRightCenter, -1, 0}}},
     {1, {{cllraRightBottom, cllraRightBottom, -1, -1}}},
     {1, {{cllraRightTop, cllraRightTop, -1, 1}}}},
    // cllsBottom
    {{1, {{cllraBottomCustom, cllraBottomCustom, 0, -1}}},
     {2, {{cllraLeftBottom, cllraLeftBottom, 1, -1}, {cllraRightBottom, cllraRightBottom, -1, -1}}},
     {1, {{cllraBottomCenter, cllraBottomCenter, 0, -1}}},
     {1, {{cllraLeftBottom, cllraLeftBottom, 1, -1}}},
     {1, {{cllraRightBottom, cllraRightBottom, -1, -1}}}},
};

// The handler of AControl's parent, when it has one.
TkyxControlsGeometryHandler* ParentHandlerGet(TkyxControlsGeometryHandlers* AHandlers, TWinControl* AParent) {
  // Null is an ordinary result here: the parent need not take part in any link, and
  // RectByControlSet and Align hand the result to a lock as it is.
  TkyxControlsGeometryHandler* handler = nullptr;
  if (AParent != nullptr && AHandlers->Find(AParent, handler)) return handler;
  return nullptr;
}

enum TEdge : uint8_t { edLeft, edTop, edRight, edBottom };

// Whether an (inside or outside) link of ASide and AAlign pins AEdge of its
// slave.
bool EdgePinned(TEdge AEdge, bool AInside, TkyxControlsLayoutLinkSide ASide, TkyxControlsLayoutLinkAlign AAlign) {
  // On the left and right sides cllaBegin means the bottom and cllaEnd the top, as in the copy
  // tables, so the two must be changed together. For example, inside at cllsRight with cllaEnd
  // pins the right edge and the top edge, matching the table's cllraRightTop, and leaves left and
  // bottom free.
  const bool horizontalSide = ASide == cllsTop || ASide == cllsBottom;
  const bool verticalSide = ASide == cllsLeft || ASide == cllsRight;
  const bool beginning = AAlign == cllaEqual || AAlign == cllaBegin;
  const bool ending = AAlign == cllaEqual || AAlign == cllaEnd;
  switch (AEdge) {
    case edLeft:
      return ASide == (AInside ? cllsLeft : cllsRight) || (horizontalSide && beginning);
    case edTop:
      return ASide == (AInside ? cllsTop : cllsBottom) || (verticalSide && ending);
    case edRight:
      return ASide == (AInside ? cllsRight : cllsLeft) || (horizontalSide && ending);
    case edBottom:
      return ASide == (AInside ? cllsBottom : cllsTop) || (verticalSide && beginning);
  }
  return false;
}

// Made by the first GeometryHandlersGet and null again after GeometryHandlersFree.
TkyxControlsGeometryHandlers* GHandlers = nullptr;

}  // namespace

// --- TkyxControlLayoutAlignInfo ----------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlLayoutAlignInfo) {}

TkyxControlLayoutAlignInfo::TkyxControlLayoutAlignInfo(TkyxControlsGeometryHandler* AHandler) : FHandler(AHandler) {}

TWinControl* TkyxControlLayoutAlignInfo::Control() const { return FHandler->Control(); }

// Forgets everything at once, because RectPointSet, HeightSet and WidthSet keep the first value
// they get: anything left over would block the new solution. The anchor set and the anchor array
// hold the same members and have to be emptied together.
void TkyxControlLayoutAlignInfo::Invalidate() {
  FAligned = false;
  FHeight = 0;
  FWidth = 0;
  FParent = nullptr;
  FRect = {};
  FRectAnchors = {};
  FRectAnchorsArray.clear();
}

// TkyxControlsGeometryHandler::Invalidate relies on this to stop: a handler that has just been
// cleared is empty, so links that form a ring do not recurse for ever.
bool TkyxControlLayoutAlignInfo::IsEmpty() const {
  return FRectAnchors.Empty() && FHeight == 0 && FWidth == 0 && FParent == nullptr && !FAligned;
}

// Two opposite corners are enough, since Align reads no other points.
bool TkyxControlLayoutAlignInfo::IsRectDefined() const {
  return FRectAnchors.Contains(cllraLeftTop) && FRectAnchors.Contains(cllraRightBottom);
}

// The parent is needed as well, because the rectangle is in the parent's coordinates.
bool TkyxControlLayoutAlignInfo::IsCompletelyDefined() const { return IsRectDefined() && FParent != nullptr; }

// The heart of the solver: records one point and derives all that follows from it by calling
// itself. It ends because a known anchor returns at once and there are only twelve. With width 100
// and height 50 known, a left top at (10, 20) gives the right edge at 110, the right top at (110,
// 20) and then the right bottom at (110, 70), so this one call completes the rectangle.
void TkyxControlLayoutAlignInfo::RectPointSet(TkyxControlsLayoutLinkRectAnchor ARectAnchor, int32_t AX, int32_t AY) {
  if (FRectAnchors.Contains(ARectAnchor)) return;
  FRectAnchors.Include(ARectAnchor);
  FRectAnchorsArray.push_back(ARectAnchor);
  FRect[ARectAnchor] = {AX, AY};

  // The edges an anchor lies on.
  if (ARectAnchor != cllraLeftCustom && CLeftEdgeAnchors.Contains(ARectAnchor)) RectPointSet(cllraLeftCustom, AX, AY);
  if (ARectAnchor != cllraRightCustom && CRightEdgeAnchors.Contains(ARectAnchor))
    RectPointSet(cllraRightCustom, AX, AY);
  if (ARectAnchor != cllraTopCustom && CTopEdgeAnchors.Contains(ARectAnchor)) RectPointSet(cllraTopCustom, AX, AY);
  if (ARectAnchor != cllraBottomCustom && CBottomEdgeAnchors.Contains(ARectAnchor))
    RectPointSet(cllraBottomCustom, AX, AY);

  // The corners of two known edges.
  const auto known = [this](TAnchor AAnchor) { return FRectAnchors.Contains(AAnchor); };
  // Each corner takes X from the vertical edge and Y from the horizontal one, the only coordinates
  // of a custom anchor that can be trusted to mean something.
  switch (ARectAnchor) {
    case cllraLeftCustom:
      if (known(cllraTopCustom)) RectPointSet(cllraLeftTop, AX, FRect[cllraTopCustom].Y);
      if (known(cllraBottomCustom)) RectPointSet(cllraLeftBottom, AX, FRect[cllraBottomCustom].Y);
      break;
    case cllraRightCustom:
      if (known(cllraTopCustom)) RectPointSet(cllraRightTop, AX, FRect[cllraTopCustom].Y);
      if (known(cllraBottomCustom)) RectPointSet(cllraRightBottom, AX, FRect[cllraBottomCustom].Y);
      break;
    case cllraTopCustom:
      if (known(cllraRightCustom)) RectPointSet(cllraRightTop, FRect[cllraRightCustom].X, AY);
      if (known(cllraLeftCustom)) RectPointSet(cllraLeftTop, FRect[cllraLeftCustom].X, AY);
      break;
    case cllraBottomCustom:
      if (known(cllraRightCustom)) RectPointSet(cllraRightBottom, FRect[cllraRightCustom].X, AY);
      if (known(cllraLeftCustom)) RectPointSet(cllraLeftBottom, FRect[cllraLeftCustom].X, AY);
      break;
    default:
      break;
  }

  // What a known size gives, or the size that two edges give.
  const TPoint point = FRect[ARectAnchor];
  // Zero means that the height is not known yet. Edges at 20 and 70 give 50; a difference of zero
  // or less is not taken as a size. HeightSet then replays the anchors known so far, so a size
  // found here reaches them too.
  if (FHeight == 0) {
    if (known(cllraTopCustom) && known(cllraBottomCustom)) {
      const int32_t height = FRect[cllraBottomCustom].Y - FRect[cllraTopCustom].Y;
      if (height > 0) HeightSet(height);
    }
  } else {
    RectByHeightSet(ARectAnchor, point);
  }
  if (FWidth == 0) {
    if (known(cllraLeftCustom) && known(cllraRightCustom)) {
      const int32_t width = FRect[cllraRightCustom].X - FRect[cllraLeftCustom].X;
      if (width > 0) WidthSet(width);
    }
  } else {
    RectByWidthSet(ARectAnchor, point);
  }
}

// Carries a known point up or down by the height, X unchanged. The result tells Replay whether it
// may stop.
bool TkyxControlLayoutAlignInfo::RectByHeightSet(TkyxControlsLayoutLinkRectAnchor ARectAnchor, TPoint APoint) {
  const int32_t h = FHeight;
  if (h == 0) return IsRectDefined();
  const int32_t h2 = h / 2;
  const int32_t x = APoint.X;
  const int32_t y = APoint.Y;
  switch (ARectAnchor) {
    case cllraLeftCenter:
      // An odd height is not lost by the halving. With height 51 and the centre at Y 100, the top
      // lands on 75, and setting it already puts the bottom edge at 75 + 51 = 126; the call for
      // the bottom corner, with 125, then finds it known and changes nothing.
      RectPointSet(cllraLeftTop, x, y - h2);
      RectPointSet(cllraLeftBottom, x, y + h2);
      break;
    case cllraRightCenter:
      RectPointSet(cllraRightTop, x, y - h2);
      RectPointSet(cllraRightBottom, x, y + h2);
      break;
    case cllraTopCenter:
      // Only the opposite centre follows from the height; the corners have to wait for the width.
      RectPointSet(cllraBottomCenter, x, y + h);
      break;
    case cllraBottomCenter:
      RectPointSet(cllraTopCenter, x, y - h);
      break;
    case cllraLeftTop:
      RectPointSet(cllraLeftBottom, x, y + h);
      RectPointSet(cllraLeftCenter, x, y + h2);
      break;
    case cllraLeftBottom:
      RectPointSet(cllraLeftTop, x, y - h);
      RectPointSet(cllraLeftCenter, x, y - h2);
      break;
    case cllraRightTop:
      RectPointSet(cllraRightBottom, x, y + h);
      RectPointSet(cllraRightCenter, x, y + h2);
      break;
    case cllraRightBottom:
      RectPointSet(cllraRightTop, x, y - h);
      RectPointSet(cllraRightCenter, x, y - h2);
      break;
    case cllraTopCustom:
      RectPointSet(cllraBottomCustom, x, y + h);
      break;
    case cllraBottomCustom:
      RectPointSet(cllraTopCustom, x, y - h);
      break;
    // The Y of a left or right edge has no meaning, so nothing vertical may be derived from it.
    case cllraLeftCustom:
    case cllraRightCustom:
      break;
  }
  return IsRectDefined();
}

// The counterpart of RectByHeightSet along X. Here too the left edge is set first and brings the
// right edge with the full width: centre 100 and width 51 give 75 and 126.
bool TkyxControlLayoutAlignInfo::RectByWidthSet(TkyxControlsLayoutLinkRectAnchor ARectAnchor, TPoint APoint) {
  const int32_t w = FWidth;
  if (w == 0) return IsRectDefined();
  const int32_t w2 = w / 2;
  const int32_t x = APoint.X;
  const int32_t y = APoint.Y;
  switch (ARectAnchor) {
    case cllraLeftCenter:
      RectPointSet(cllraRightCenter, x + w, y);
      break;
    case cllraRightCenter:
      RectPointSet(cllraLeftCenter, x - w, y);
      break;
    case cllraTopCenter:
      RectPointSet(cllraLeftTop, x - w2, y);
      RectPointSet(cllraRightTop, x + w2, y);
      break;
    case cllraBottomCenter:
      RectPointSet(cllraLeftBottom, x - w2, y);
      RectPointSet(cllraRightBottom, x + w2, y);
      break;
    case cllraLeftTop:
      RectPointSet(cllraRightTop, x + w, y);
      RectPointSet(cllraTopCenter, x + w2, y);
      break;
    case cllraLeftBottom:
      RectPointSet(cllraRightBottom, x + w, y);
      RectPointSet(cllraBottomCenter, x + w2, y);
      break;
    case cllraRightTop:
      RectPointSet(cllraLeftTop, x - w, y);
      RectPointSet(cllraTopCenter, x - w2, y);
      break;
    case cllraRightBottom:
      RectPointSet(cllraLeftBottom, x - w, y);
      RectPointSet(cllraBottomCenter, x - w2, y);
      break;
    case cllraLeftCustom:
      RectPointSet(cllraRightCustom, x + w, y);
      break;
    case cllraRightCustom:
      RectPointSet(cllraLeftCustom, x - w, y);
      break;
    // The X of a top or bottom edge has no meaning, so nothing horizontal may be derived from it.
    case cllraTopCustom:
    case cllraBottomCustom:
      break;
  }
  return IsRectDefined();
}

void TkyxControlLayoutAlignInfo::Replay(TRectBySize ARectBySet) {
  if (IsRectDefined()) return;
  // Only the anchors known when the replay starts; those it adds replay
  // themselves as they are set.
  const size_t count = FRectAnchorsArray.size();
  // By index, as the calls below append to the array and may move its storage.
  for (size_t i = 0; i < count; ++i) {
    const TAnchor anchor = FRectAnchorsArray[i];
    if ((this->*ARectBySet)(anchor, FRect[anchor])) break;
  }
}

void TkyxControlLayoutAlignInfo::HeightReplay() { Replay(&TkyxControlLayoutAlignInfo::RectByHeightSet); }

void TkyxControlLayoutAlignInfo::WidthReplay() { Replay(&TkyxControlLayoutAlignInfo::RectByWidthSet); }

// The first height wins and zero is ignored. A link's fixed height therefore takes precedence over
// the control's own, which Update and SizeFromControl offer later.
void TkyxControlLayoutAlignInfo::HeightSet(int32_t AValue) {
  if (AValue == 0 || FHeight != 0) return;
  FHeight = AValue;
  HeightReplay();
}

void TkyxControlLayoutAlignInfo::WidthSet(int32_t AValue) {
  if (AValue == 0 || FWidth != 0) return;
  FWidth = AValue;
  WidthReplay();
}

// Gives a master's anchor as a slave inside it needs it: moved from the outer rectangle to the
// adjusted client rectangle and counted from the master's top-left corner. False until that corner
// is known.
bool TkyxControlLayoutAlignInfo::MasterClientPointGet(TkyxControlsLayoutLinkRectAnchor AAnchor, TPoint& APoint) const {
  if (!FRectAnchors.Contains(cllraLeftTop)) return false;
  TWinControl* master = Control();
  // The master's outer rectangle and its adjusted client rectangle, both on
  // the screen, placed at the same top-left corner.
  TRect outer;
  // Both rectangles come from the control as it stands now and serve only to measure the insets
  // between them. The position and size themselves come from the solved FRect, which the control
  // may not have received yet.
  if (master->Parent() != nullptr) {
    const TRect bounds = master->BoundsRect();
    const TPoint topLeft = master->Parent()->ClientToScreen(bounds.TopLeft());
    outer = Bounds(topLeft.X, topLeft.Y, bounds.Width(), bounds.Height());
  } else {
    const TPoint origin = master->ClientToScreen(TPoint{0, 0});
    outer = Bounds(origin.X, origin.Y, master->Width(), master->Height());
  }
  // AdjustClientRect lets the control take off what it reserves for itself, so that slaves keep
  // clear of it.
  TRect client = master->ClientRect();
  master->AdjustClientRect(client);
  client = client.Offset(outer.Left, outer.Top);

  TPoint point = FRect[AAnchor];
  // If the solved master spans X 50 to 250 and its client area ends 4 pixels before the right
  // edge, the right anchors become 250 - 4 - 50 = 196 in the slave's coordinates.
  if (!(client == outer)) {
    if (CLeftEdgeAnchors.Contains(AAnchor)) point.X += client.Left - outer.Left;
    if (CRightEdgeAnchors.Contains(AAnchor)) point.X += client.Right - outer.Right;
    if (CTopEdgeAnchors.Contains(AAnchor)) point.Y += client.Top - outer.Top;
    if (CBottomEdgeAnchors.Contains(AAnchor)) point.Y += client.Bottom - outer.Bottom;
    const auto middle = [](int32_t ALow, int32_t AHigh) { return ALow + (AHigh - ALow) / 2; };
    // The sets above moved a centre anchor across its edge only; here it moves along the edge to
    // the middle of the client area. An outer height of 0 to 100 with a client area of 20 to 100
    // shifts it from 50 to 60, by 10.
    if (AAnchor == cllraLeftCenter || AAnchor == cllraRightCenter)
      point.Y += middle(client.Top, client.Bottom) - middle(outer.Top, outer.Bottom);
    if (AAnchor == cllraTopCenter || AAnchor == cllraBottomCenter)
      point.X += middle(client.Left, client.Right) - middle(outer.Left, outer.Right);
  }
  const TPoint origin = FRect[cllraLeftTop];
  APoint = {point.X - origin.X, point.Y - origin.Y};
  return true;
}

void TkyxControlLayoutAlignInfo::AnchorCopy(TkyxControlLayoutAlignInfo* AMasterAlign, bool AInside,
                                            TkyxControlsLayoutLinkRectAnchor ASlaveAnchor,
                                            TkyxControlsLayoutLinkRectAnchor AMasterAnchor, int32_t ADX, int32_t ADY) {
  // A master's anchor that is not known yet is no error: the slave stays queued and a later round
  // of Update asks again.
  if (FRectAnchors.Contains(ASlaveAnchor) || !AMasterAlign->FRectAnchors.Contains(AMasterAnchor)) return;
  TPoint point;
  if (AInside) {
    if (!AMasterAlign->MasterClientPointGet(AMasterAnchor, point)) return;
  } else {
    // Outside its master the slave shares the master's parent, so the coordinates can be taken
    // over unchanged.
    point = AMasterAlign->FRect[AMasterAnchor];
  }
  RectPointSet(ASlaveAnchor, point.X + ADX, point.Y + ADY);
}

// Takes from one link whatever the slave lacks: parent, fixed size and anchors. Repeated calls are
// harmless, since known values stay. With a space of 8 pixels, a slave outside at cllsRight with
// cllaEnd gets its left top from the master's right top: (300, 40) becomes (308, 40).
void TkyxControlLayoutAlignInfo::LinkRefresh(TkyxControlLayoutAlignInfo* AMasterAlign,
                                             TkyxControlsLayoutLink* AMasterLink) {
  if (IsCompletelyDefined() || !AMasterLink->IsValid()) return;
  const TkyxControlsLayoutLinkPlace place = AMasterLink->Place();
  KYX_ASSERT(place == cllpInside || place == cllpOutside);
  const bool inside = place == cllpInside;
  // The first link that can name a parent decides it. An outside link cannot do so while its
  // master's own parent is unknown, and then leaves it open for a later round.
  if (FParent == nullptr) {
    if (inside)
      FParent = AMasterLink->Master();
    else if (AMasterAlign->FParent != nullptr)
      FParent = AMasterAlign->FParent;
  }
  // The sizes go before the anchors, so that the first anchor copied below can already spread to
  // the opposite edges. Zero millimetres means no fixed size.
  if (AMasterLink->SlaveWidth() != 0) WidthSet(MillimetersToPixels(AMasterLink->SlaveWidth()));
  if (AMasterLink->SlaveHeight() != 0) HeightSet(MillimetersToPixels(AMasterLink->SlaveHeight()));
  const int32_t s = MillimetersToPixels(AMasterLink->Space());

  const TkyxControlsLayoutLinkSide side = AMasterLink->MasterSide();
  const TkyxControlsLayoutLinkAlign align = AMasterLink->SlaveAlign();
  // Side and align index the copy tables, so both are checked before the access.
  KYX_ASSERT(side <= cllsBottom);
  KYX_ASSERT(align <= cllaEnd);
  const TAnchorCopies& copies = (inside ? CInsideCopies : COutsideCopies)[side][align];
  for (int32_t i = 0; i < copies.Count; ++i) {
    const TAnchorCopy& copy = copies.Items[i];
    AnchorCopy(AMasterAlign, inside, copy.Slave, copy.Master, copy.DX * s, copy.DY * s);
  }
}

void TkyxControlLayoutAlignInfo::Recalc() {
  if (IsCompletelyDefined()) return;
  TkyxControlsGeometryHandlers* handlers = FHandler->Owner();
  const std::vector<TkyxControlsLayoutLink*>& masters = FHandler->Masters()->List();
  // The links are taken in the order in which they were added; where two of them give the same
  // anchor, the earlier one wins.
  for (size_t i = 0; i < masters.size(); ++i) {
    TkyxControlsLayoutLink* link = masters[i];
    TkyxControlsGeometryHandler* masterHandler = nullptr;
    if (handlers->Find(link->Master(), masterHandler)) LinkRefresh(masterHandler->AlignInfo(), link);
  }
  HeightReplay();
  WidthReplay();
}

// Fills the edges that no link has given from the control's present bounds; edges already known
// stay as they are. Without a parent the client rectangle is used instead of the bounds.
void TkyxControlLayoutAlignInfo::RectByControlSet() {
  if (IsRectDefined()) return;
  TWinControl* control = Control();
  if (control == nullptr || ComponentDestroying(control)) return;
  TWinControl* parent = control->Parent();
  if (ComponentDestroying(parent)) return;
  // While a handler is locked, its WndProc ignores moves and resizes, so work on the control here
  // does not invalidate the layout again.
  TkyxControlsGeometryHandlerLock lock(FHandler);
  TkyxControlsGeometryHandlerLock parentLock(ParentHandlerGet(FHandler->Owner(), parent));
  const TRect r = parent != nullptr ? control->BoundsRect() : control->ClientRect();
  // The zeros stand in the coordinate that has no meaning for an edge; RectPointSet makes the
  // corners out of the proper ones.
  RectPointSet(cllraLeftCustom, r.Left, 0);
  RectPointSet(cllraRightCustom, r.Right, 0);
  RectPointSet(cllraTopCustom, 0, r.Top);
  RectPointSet(cllraBottomCustom, 0, r.Bottom);
}

// Writes the solved rectangle to the control, once per invalidation. Update takes a handler off
// its queue only when FAligned is set here.
void TkyxControlLayoutAlignInfo::Align() {
  TWinControl* control = Control();
  if (FAligned || control == nullptr || ComponentDestroying(control)) return;
  if (!IsCompletelyDefined()) {
    // Without masters there is nothing to place, for instance for a form without parent that
    // serves only as a master, so it counts as done. With masters it stays queued for more
    // anchors.
    FAligned = FHandler->Masters()->Empty();
    return;
  }
  if (ComponentDestroying(FParent)) return;
  TkyxControlsGeometryHandlerLock lock(FHandler);
  TkyxControlsGeometryHandlerLock parentLock(ParentHandlerGet(FHandler->Owner(), FParent));
  // Before SetBounds, since the rectangle is in the coordinates of the new parent.
  if (control->Parent() != FParent) control->SetParent(FParent);
  KYX_ASSERT(FRectAnchors.Contains(cllraLeftTop) && FRectAnchors.Contains(cllraRightBottom));
  const TPoint topLeft = FRect[cllraLeftTop];
  const TPoint bottomRight = FRect[cllraRightBottom];
  const int32_t width = bottomRight.X - topLeft.X;
  const int32_t height = bottomRight.Y - topLeft.Y;
  // A master too small for its spaces turns the rectangle inside out: in a client width of 10 with
  // 8 pixels at both ends, left is 8 and right is 2. Such bounds are not applied, yet the info
  // counts as aligned, so the queue goes on.
  if (width >= 0 && height >= 0) {
    control->HandleNeeded();
    control->ControlStateInclude(csAligning);
    try {
      control->SetBounds(topLeft.X, topLeft.Y, width, height);
    } catch (...) {
      // The state flag must come off on this path as well; the exception then goes on with
      // FAligned still false.
      control->ControlStateExclude(csAligning);
      throw;
    }
    control->ControlStateExclude(csAligning);
  }
  FAligned = true;
}

// --- TkyxControlsGeometryHandlerLinks ---------------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlsGeometryHandlerLinks) {}

// Doubles are not filtered out, and Remove erases one entry per call. The notification follows the
// change, because the handler decides from the new contents whether to hook or unhook its control.
void TkyxControlsGeometryHandlerLinks::Add(TkyxControlsLayoutLink* ALink) {
  FItems.push_back(ALink);
  Changed();
}

void TkyxControlsGeometryHandlerLinks::Remove(TkyxControlsLayoutLink* ALink) {
  const auto it = std::find(FItems.begin(), FItems.end(), ALink);
  if (it == FItems.end()) return;
  FItems.erase(it);
  Changed();
}

// Drops the references only; the links belong to their collection. An empty list sends no
// notification.
void TkyxControlsGeometryHandlerLinks::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TkyxControlsGeometryHandlerLinks::Changed() {
  if (FOnChanged.Assigned()) FOnChanged(this);
}

// --- TkyxControlsGeometryHandler --------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlsGeometryHandler) {}

TkyxControlsGeometryHandler::TkyxControlsGeometryHandler(TkyxControlsGeometryHandlers* AOwner, TWinControl* AControl)
    : FOwner(AOwner) {
  KYX_ASSERT_MSG(AControl != nullptr, "A geometry handler needs a control");
  FAlignInfo = new TkyxControlLayoutAlignInfo(this);
  FMasters = new TkyxControlsGeometryHandlerLinks();
  FSlaves = new TkyxControlsGeometryHandlerLinks();
  FMasters->OnChangedSet(TNotifyEvent::Of(this, &TkyxControlsGeometryHandler::LinksChanged));
  FSlaves->OnChangedSet(TNotifyEvent::Of(this, &TkyxControlsGeometryHandler::LinksChanged));
  FFreeNotifyDispatcher = new TkyxComponentFreeNotifyDispatcher(nullptr);
  FFreeNotifyDispatcher->OnComponentFreeSet(
      TkyxComponentFreeEvent::Of(this, &TkyxControlsGeometryHandler::ComponentFree));
  // Last, as it uses the dispatcher made above. The control's window procedure is not touched yet;
  // that waits for the first link.
  ControlSet(AControl);
}

TkyxControlsGeometryHandler::~TkyxControlsGeometryHandler() {
  // First, because detaching still uses both link lists and the dispatcher that are deleted below.
  ControlSet(nullptr);
  delete FAlignInfo;
  delete FMasters;
  delete FSlaves;
  delete FFreeNotifyDispatcher;
  FOwner->Invalidations()->RemoveExisting(this);
}

void TkyxControlsGeometryHandler::ControlSet(TWinControl* AValue) {
  if (FControl == AValue) return;
  if (FControl != nullptr) {
    FFreeNotifyDispatcher->NotifyRemove(FControl);
    // While FControl is still the old control, whose window procedure has to be put back.
    AttachedSet(false);
  }
  FControl = AValue;
  FFreeNotifyDispatcher->NotifyAdd(FControl);
}

// The first link in either list hooks the control's window procedure, and removing the last one
// unhooks it.
void TkyxControlsGeometryHandler::LinksChanged(TObject* /*Sender*/) {
  // Detaching empties both lists: the first one emptied must not attach again.
  if (FDetaching) return;
  AttachedSet(!FMasters->Empty() || !FSlaves->Empty());
}

bool TkyxControlsGeometryHandler::IsComboBox() const { return dynamic_cast<TCustomComboBox*>(FControl) != nullptr; }

bool TkyxControlsGeometryHandler::IsComboBoxScaled() const {
  return dynamic_cast<TComboBoxScaled*>(FControl) != nullptr;
}

void TkyxControlsGeometryHandler::AttachedSet(bool AValue) {
  if (FAttached == AValue) return;
  const TWndMethod own = TWndMethod::Of(this, &TkyxControlsGeometryHandler::WndProc);
  if (AValue) {
    if (FControl == nullptr || ComponentDestroying(FControl)) return;
    const TWndMethod current = FControl->WindowProc();
    TObject* holder = current.Data();
    // The window procedure is left alone when an object other than the control itself or a
    // TControlSizer holds it. FAttached then stays false, so the control's later moves are not
    // followed; the message appears at design time only.
    if (holder != nullptr && holder != FControl && holder->ClassName() != "TControlSizer") {
      if (ComponentDesigning(FControl))
        MessageBox(MsgDlgTypeCaption(mtWarning),
                   Format("Attach conflict. Method of %s is replaced by %s.", {FControl->Name(), holder->ClassName()}),
                   mtWarning, {mbOK});
      return;
    }
    if (FMasters->Empty() && FSlaves->Empty()) return;
    FAttached = true;
    KYX_ASSERT_MSG(!FWndProcDefault.Assigned(), "A window procedure is saved already");
    FWndProcDefault = current;
    // From here a scaled combo box follows its own size, until WM_CREATE or WM_DESTROY clears the
    // flag; WM_SETFONT sets it again.
    if (IsComboBoxScaled()) FComboboxFontSetCalled = true;
    FControl->WindowProcSet(own);
    return;
  }
  FAttached = false;
  if (!FWndProcDefault.Assigned()) return;
  // A control that is going keeps what it has: its window procedure goes
  // with it, and its derived parts may be gone already.
  const bool going = ComponentDestroying(FControl);
  if (!going) {
    const TWndMethod current = FControl->WindowProc();
    if (current == own) {
      FControl->WindowProcSet(FWndProcDefault);
    } else if (ComponentDesigning(FControl)) {
      TObject* holder = current.Data();
      MessageBox(MsgDlgTypeCaption(mtWarning),
                 Format("Detach conflict. Method of %s was replaced by %s:",
                        {FControl->Name(), holder != nullptr ? holder->ClassName() : std::string()}),
                 mtWarning, {mbOK});
    }
  }
  FWndProcDefault = nullptr;
  // Both lists report to LinksChanged while they are emptied; the flag keeps the one still filled
  // from hooking the control again.
  FDetaching = true;
  FMasters->Clear();
  FSlaves->Clear();
  FDetaching = false;
  if (!going && IsComboBoxScaled()) FComboboxFontSetCalled = false;
}

void TkyxControlsGeometryHandler::WndProc(TMessage& AMessage) {
  // The control handles the message first, so that its bounds are the new ones by the time the
  // solver reads them.
  FWndProcDefault(AMessage);
  switch (AMessage.Msg) {
    case WM_CREATE:
    case WM_DESTROY:
      if (IsComboBoxScaled()) FComboboxFontSetCalled = false;
      break;
    case WM_SETFONT:
      if (IsComboBoxScaled()) FComboboxFontSetCalled = true;
      break;
    case WM_MOVE:
    case WM_SIZE:
      // Locked while the solver itself places the control; without this check every placement
      // would start another one.
      if (Locked()) break;
      if (IsComboBox()) {
        // A combo box changes its own height whenever its font changes; only
        // a scaled one that has its font follows its own size.
        if (FComboboxFontSetCalled && !static_cast<TCustomComboBox*>(FControl)->DroppingDown()) Invalidate(true);
      } else {
        Invalidate(true);
      }
      break;
    default:
      break;
  }
}

void TkyxControlsGeometryHandler::ComponentFree(TObject* /*Sender*/, TComponent* AComponent) {
  // This deletes the handler itself, so nothing may follow the call.
  if (AComponent == FControl) FOwner->HandlerDelete(this);
}

// Forgets the solution and queues the handler, and with ARecursive also everything that hangs on
// it through its slaves. The solving waits for the end of the outermost batch, so a whole chain of
// slaves is placed in one pass.
void TkyxControlsGeometryHandler::Invalidate(bool ARecursive) {
  if (Locked() || FAlignInfo->IsEmpty() || ComponentDestroying(FControl)) return;
  FOwner->Batch([this, ARecursive] {
    FOwner->Invalidations()->AddUnique(this);
    // Before the slaves are visited: in a ring of links the way back to this handler then finds it
    // empty and stops.
    FAlignInfo->Invalidate();
    if (!ARecursive) return;
    const std::vector<TkyxControlsLayoutLink*>& slaves = FSlaves->List();
    for (size_t i = 0; i < slaves.size(); ++i) {
      TkyxControlsGeometryHandler* slave = nullptr;
      if (FOwner->Find(slaves[i]->Slave(), slave)) slave->Invalidate(true);
    }
  });
}

// The last resort when a round of Update brought nothing new: takes the control's own width or
// height and returns how many anchors that added. Without a single known anchor a size would place
// nothing, hence the early zero.
int32_t TkyxControlsGeometryHandler::SizeFromControl() {
  if (FAlignInfo->RectAnchorsArray().empty() || ComponentDestroying(FControl)) return 0;
  const auto edgeFree = [this](TEdge AEdge) {
    for (TkyxControlsLayoutLink* link : FMasters->List())
      if (link->IsValid() && EdgePinned(AEdge, link->Place() == cllpInside, link->MasterSide(), link->SlaveAlign()))
        return false;
    return true;
  };
  const size_t known = FAlignInfo->RectAnchorsArray().size();
  // Only when at least one of the two opposite edges is free. With both pinned, the width has to
  // come from the links, and the control's old one would contradict them.
  if (FAlignInfo->Width() == 0 && (edgeFree(edLeft) || edgeFree(edRight))) FAlignInfo->WidthSet(FControl->Width());
  if (FAlignInfo->Height() == 0 && (edgeFree(edTop) || edgeFree(edBottom)))
    FAlignInfo->HeightSet(FControl->Height());
  return int32_t(FAlignInfo->RectAnchorsArray().size() - known);
}

// --- TkyxControlsGeometryHandlersInvalidations ------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlsGeometryHandlersInvalidations) {}

void TkyxControlsGeometryHandlersInvalidations::AddUnique(TkyxControlsGeometryHandler* AHandler) {
  if (std::find(FItems.begin(), FItems.end(), AHandler) == FItems.end()) FItems.push_back(AHandler);
}

bool TkyxControlsGeometryHandlersInvalidations::Exists(TWinControl* AControl) const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [AControl](const TkyxControlsGeometryHandler* AHandler) { return AHandler->Control() == AControl; });
}

void TkyxControlsGeometryHandlersInvalidations::RemoveExisting(TkyxControlsGeometryHandler* AHandler) {
  const auto it = std::find(FItems.begin(), FItems.end(), AHandler);
  if (it != FItems.end()) FItems.erase(it);
}

// AIndex must be in range; it is not checked.
void TkyxControlsGeometryHandlersInvalidations::Delete(int32_t AIndex) {
  FItems.erase(FItems.begin() + AIndex);
}

// --- TkyxControlsGeometryHandlers -------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxControlsGeometryHandlers) {}

TkyxControlsGeometryHandlers::TkyxControlsGeometryHandlers()
    : FInvalidations(new TkyxControlsGeometryHandlersInvalidations()) {}

// The handlers go first, because each one's destructor still reaches into the invalidations.
TkyxControlsGeometryHandlers::~TkyxControlsGeometryHandlers() {
  while (!FItems.empty()) HandlerDelete(FItems.back());
  delete FInvalidations;
}

void TkyxControlsGeometryHandlers::EndUpdate() {
  // Without handlers there is nothing to place, so the count just goes down.
  if (FItems.empty()) {
    --FUpdateCount;
    return;
  }
  --FUpdateCount;
  if (FUpdateCount != 0) return;
  // Batches opened inside the pass must not start another one.
  FUpdateCount = 1;
  try {
    Update();
  } catch (...) {
    // The count must return to zero even after a failure, or no later batch would solve anything.
    --FUpdateCount;
    throw;
  }
  --FUpdateCount;
}

// Solves the queue in rounds. Take a queue of button, graph and form, each placed inside the next:
// the first round settles the form, which has no masters, the second the graph and the third the
// button. A handler that leaves the queue keeps its anchors, and its slaves read them from there.
void TkyxControlsGeometryHandlers::Update() {
  if (FInvalidations->Count() == 0) return;
  int32_t progress = 0;
  do {
    progress = 0;
    int32_t i = 0;
    // The index stands still after a deletion, since the next handler moves into the freed slot.
    while (i < FInvalidations->Count()) {
      TkyxControlsGeometryHandler* handler = FInvalidations->Items(i);
      TkyxControlLayoutAlignInfo* info = handler->AlignInfo();
      TWinControl* control = handler->Control();
      const int32_t known = int32_t(info->RectAnchorsArray().size());
      info->Recalc();
      if (!info->IsCompletelyDefined() && !ComponentDestroying(control)) {
        // The control's own bounds may step in only when no master is still queued. Any earlier
        // they would fill anchors that a link is yet to give, and the first value wins.
        bool mastersPending = false;
        for (TkyxControlsLayoutLink* link : handler->Masters()->List())
          if (FInvalidations->Exists(link->Master())) {
            mastersPending = true;
            break;
          }
        if (!mastersPending) {
          // The control's own position and size for what no link gives.
          if (info->Parent() == nullptr) info->ParentSet(control->Parent());
          {
            TkyxControlsGeometryHandlerLock lock(handler);
            // Sizes known already go into the control first, so that the bounds read below belong
            // to the new size and not to the old one.
            if (info->Height() != 0) control->SetHeight(info->Height());
            if (info->Width() != 0) control->SetWidth(info->Width());
          }
          // Sizes before position: if a link pins the bottom at 200 and the control is 30 high,
          // HeightSet puts the top at 170, and RectByControlSet then no longer takes the control's
          // old top.
          info->WidthSet(control->Width());
          info->HeightSet(control->Height());
          info->RectByControlSet();
        }
      }
      if (info->IsCompletelyDefined() || handler->Masters()->Empty()) {
        info->Align();
        if (info->Aligned())
          FInvalidations->Delete(i);
        else
          ++i;
      } else {
        ++i;
      }
      // Counts the anchors gained in this round; it decides whether another round is worthwhile.
      progress += int32_t(info->RectAnchorsArray().size()) - known;
    }
    // A round without gain tries the controls' own sizes. If that adds nothing either, the loop
    // ends with handlers still queued, which is how links that depend on each other are
    // recognised.
    if (FInvalidations->Count() > 0 && progress == 0)
      for (int32_t j = 0; j < FInvalidations->Count(); ++j) progress += FInvalidations->Items(j)->SizeFromControl();
  } while (FInvalidations->Count() > 0 && progress != 0);

  std::string names;
  // What is left could not be solved. Two controls that are each other's only master both wait for
  // the other, have no anchors, and so end up here by name.
  for (int32_t i = 0; i < FInvalidations->Count(); ++i) {
    TWinControl* control = FInvalidations->Items(i)->Control();
    if (control != nullptr && !ComponentDestroying(control)) names += control->Name() + "\r\n";
  }
  // Cleared before the box: whatever the box's own events invalidate waits
  // for the next batch.
  FInvalidations->Clear();
  if (!names.empty()) MessageBox("Circular references!", names, mtWarning, {mbOK});
}

int32_t TkyxControlsGeometryHandlers::IndexOf(TWinControl* AControl) const {
  // A control that is going is not found even while its handler exists; that handler is removed
  // through HandlerDelete, which looks for the handler and not for the control.
  if (AControl == nullptr || ComponentDestroying(AControl)) return -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Control() == AControl) return int32_t(i);
  return -1;
}

bool TkyxControlsGeometryHandlers::Find(TWinControl* AControl, TkyxControlsGeometryHandler*& AHandler) const {
  const int32_t index = IndexOf(AControl);
  // Set in either case, so the caller's variable is null when nothing was found.
  AHandler = index >= 0 ? FItems[size_t(index)] : nullptr;
  return index >= 0;
}

void TkyxControlsGeometryHandlers::Invalidate(TWinControl* AControl) {
  TkyxControlsGeometryHandler* handler = nullptr;
  if (Find(AControl, handler)) handler->Invalidate(true);
}

void TkyxControlsGeometryHandlers::ControlRemove(TWinControl* AControl) {
  const int32_t index = IndexOf(AControl);
  if (index >= 0) HandlerDelete(FItems[size_t(index)]);
}

void TkyxControlsGeometryHandlers::HandlerDelete(TkyxControlsGeometryHandler* AHandler) {
  const auto it = std::find(FItems.begin(), FItems.end(), AHandler);
  if (it == FItems.end()) return;
  // Out of both lists before the deletion, so that nothing run by the destructor can find the
  // handler here.
  FItems.erase(it);
  FInvalidations->RemoveExisting(AHandler);
  delete AHandler;
}

TkyxControlsGeometryHandler* TkyxControlsGeometryHandlers::HandlerFindOrCreate(TWinControl* AControl) {
  TkyxControlsGeometryHandler* handler = nullptr;
  if (Find(AControl, handler)) return handler;
  handler = new TkyxControlsGeometryHandler(this, AControl);
  FItems.push_back(handler);
  // Queued directly, because Invalidate passes over a handler whose info is still empty, as that
  // of a new one is.
  FInvalidations->AddUnique(handler);
  return handler;
}

void TkyxControlsGeometryHandlers::LinkAdd(TkyxControlsLayoutLink* ALink) {
  KYX_ASSERT_MSG(ALink != nullptr, "No link to add");
  Batch([this, ALink] {
    // The master is not invalidated: if it is solved already its anchors serve as they are, and if
    // it is new it has just been queued. The slave and all that hangs on it are solved again.
    if (ALink->Master() != nullptr) HandlerFindOrCreate(ALink->Master())->Slaves()->Add(ALink);
    if (ALink->Slave() != nullptr) {
      TkyxControlsGeometryHandler* slave = HandlerFindOrCreate(ALink->Slave());
      slave->Masters()->Add(ALink);
      slave->Invalidate(true);
    }
  });
}

void TkyxControlsGeometryHandlers::LinkRemove(TkyxControlsLayoutLink* ALink) {
  // Reads master and slave from the link, so both must still be set on it when this is called. In
  // one batch, so that the remaining links are solved once, after both ends are done.
  Batch([this, ALink] {
    TWinControl* master = ALink->Master();
    // Each end has its own try block: a failure at the master is reported and the slave's
    // reference is still removed.
    try {
      TkyxControlsGeometryHandler* handler = nullptr;
      if (Find(master, handler)) {
        handler->Slaves()->Remove(ALink);
        if (handler->Masters()->Empty() && handler->Slaves()->Empty()) HandlerDelete(handler);
      }
    } catch (const Exception&) {
      MessageBox(MsgDlgTypeCaption(mtError),
                 Format("Slave reference removal failed. Control %s", {master != nullptr ? master->Name() : ""}),
                 mtError, {mbOK});
    }
    TWinControl* slave = ALink->Slave();
    try {
      TkyxControlsGeometryHandler* handler = nullptr;
      if (Find(slave, handler)) {
        handler->Masters()->Remove(ALink);
        // A slave with other links is placed again by those; one without any loses its handler and
        // stays where it is.
        if (!handler->Masters()->Empty() || !handler->Slaves()->Empty())
          handler->Invalidate(true);
        else
          HandlerDelete(handler);
      }
    } catch (const Exception&) {
      MessageBox(MsgDlgTypeCaption(mtError),
                 Format("Slave reference removal failed. Control %s", {slave != nullptr ? slave->Name() : ""}),
                 mtError, {mbOK});
    }
  });
}

TkyxControlsGeometryHandlers* GeometryHandlersGet() {
  if (GHandlers == nullptr) GHandlers = new TkyxControlsGeometryHandlers();
  return GHandlers;
}

void GeometryHandlersFree() {
  TkyxControlsGeometryHandlers* handlers = GHandlers;
  // Emptied before the deletion, so that no call made meanwhile gets the list that is being taken
  // apart.
  GHandlers = nullptr;
  delete handlers;
}

void LayoutsRefresh() {
  // Before the batch, as the solving at its end converts the links' millimetres to pixels anew.
  PixelsPerMillimeterClear();
  TkyxControlsGeometryHandlers* handlers = GeometryHandlersGet();
  handlers->Batch([handlers] {
    // Not recursive, since the loop reaches every handler anyway.
    for (int32_t i = 0; i < handlers->Count(); ++i) handlers->Items(i)->Invalidate(false);
  });
  // A handler may add or remove layouts: the list is read afresh each time.
  const std::vector<TkyxControlsLayout*>& layouts = ControlsLayoutsGet();
  for (size_t i = 0; i < layouts.size(); ++i) {
    TkyxControlsLayout* layout = layouts[i];
    // After the batch, so that, unless an outer batch is still open, the handlers of OnActivate
    // find the controls at their new places.
    if (layout->Active() && layout->OnActivate().Assigned()) layout->OnActivate()(layout);
  }
}

}  // namespace kyx
