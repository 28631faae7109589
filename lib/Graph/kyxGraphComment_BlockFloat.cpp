/*
 * Keeps a comment box and its arrows pinned to data values, and derives their pixels from the
 * bottom and left axis lines whenever they are measured, painted or hit. Dragging goes the other
 * way: pixel positions are turned back into data values and stored through the setters. LayoutCalc
 * stores the box rectangle from which the links compute where their lines start, so a block must
 * be laid out before its links are painted. A change in a link travels through the list to the
 * block, which announces it as its own.
 */
#include "lib/Graph/kyxGraphComment_BlockFloat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Picture.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphComment_BlockFloat) {
  b.Prop("Data_X", &TkyxGraphComment_BlockFloat::Data_XGet, &TkyxGraphComment_BlockFloat::Data_XSet).Default(0);
  b.Prop("Data_Y", &TkyxGraphComment_BlockFloat::Data_YGet, &TkyxGraphComment_BlockFloat::Data_YSet).Default(0);
  // Links has a getter and no setter. Reading it makes the list if the block has none yet.
  b.Prop("Links", &TkyxGraphComment_BlockFloat::LinksGet);
}

KYX_IMPLEMENT_CLASS(TkyxGraphComment_Link) {
  b.Prop("LinkEndX", &TkyxGraphComment_Link::LinkEndXGet, &TkyxGraphComment_Link::LinkEndXSet).Default(0);
  b.Prop("LinkEndY", &TkyxGraphComment_Link::LinkEndYGet, &TkyxGraphComment_Link::LinkEndYSet).Default(0);
}

KYX_IMPLEMENT_CLASS(TkyxGraphComment_Links) {}

namespace {

constexpr const char* CUnitName = "kyxGraphComment_BlockFloat";
// The narrowest a block becomes by dragging a border, in screen pixels.
constexpr int32_t CBlockWidthMin = 50;
// The arrow head's half size and the delete icon's size, in pixels.
constexpr int32_t CArrowRadius = 5;
constexpr int32_t CDeleteIconSize = 16;
// Pixel coordinates of boxes and arrow heads are held within this bound.
// The axis lines limit their coordinates to 32 bits only; a box or arrow
// that far out lies off every canvas anyway, and the bound keeps the sums
// of a coordinate and a size (rectangles, band corners) inside 32 bits.
constexpr double CCoordLimit = 1 << 30;
// The band of a link is built for selection sizes 1 to 10.
constexpr int32_t CBandSizeMin = 1;
constexpr int32_t CBandSizeMax = 10;

// round() with halves to even, within the coordinate bound; NaN gives 0.
int32_t CoordRound(double AValue) {
  // This test must come first: std::clamp hands NaN through, and NaN has no integer value. A
  // coordinate of 5e9 becomes 1073741824, while 2.5 rounds to 2 and 3.5 to 4.
  if (std::isnan(AValue)) return 0;
  return static_cast<int32_t>(Round(std::clamp(AValue, -CCoordLimit, CCoordLimit)));
}

// An int32 sum held inside 32 bits.
int32_t AddSat(int64_t A, int64_t B) {
  // The operands are 64 bits wide, so the sum is complete before it is narrowed: 2147483600 + 100
  // gives 2147483647 instead of wrapping to a negative number.
  return static_cast<int32_t>(
      std::clamp<int64_t>(A + B, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The value/pixel mapping of comments and links: the axis lines of the
// graph's bottom and left axes.
class TBlockMapping {
public:
  // The graph must have both a bottom and a left axis. The axis lines are borrowed, and the
  // methods here build a fresh mapping for each call instead of keeping one.
  explicit TBlockMapping(TPersistent* AGraph) {
    TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(AGraph);
    TkyxGraphLayer_Axis* bottom = axes->ByPositionGet(gapBottom);
    TkyxGraphLayer_Axis* left = axes->ByPositionGet(gapLeft);
    KYX_ASSERT(bottom != nullptr && left != nullptr);
    FX = bottom->AxisLineGet();
    FY = left->AxisLineGet();
  }
  double XOf(TkyxMeasuredData AValue) const { return FX->DataToCoord(AValue); }
  double YOf(TkyxMeasuredData AValue) const { return FY->DataToCoord(AValue); }
  TkyxMeasuredData DataX(double ACoord) const { return FX->CoordToData(ACoord); }
  TkyxMeasuredData DataY(double ACoord) const { return FY->CoordToData(ACoord); }

private:
  TkyxGraphLayer_AxisLine_Base* FX;
  TkyxGraphLayer_AxisLine_Base* FY;
};

TCanvas& GraphCanvasGet(TPersistent* AGraph) {
  TCanvas* canvas = AxisByPositionGet(AGraph)->GraphCanvasGet();
  KYX_ASSERT(canvas != nullptr);
  return *canvas;
}

int32_t SelectionSizeGet(TPersistent* AGraph) { return GraphSelectionGet(AGraph)->Size(); }

// Whether the owner is a graph control: a component that holds the axis
// directory.
bool OwnerIsGraph(TPersistent* AOwner) {
  // A null owner also ends here, because the cast of a null pointer gives null.
  auto* owner = dynamic_cast<TComponent*>(AOwner);
  if (owner == nullptr) return false;
  return dynamic_cast<TkyxGraphLayer_Axis_ByPositionCustom*>(owner->FindComponent("Axis")) != nullptr;
}

// Point in a closed polygon by the non-zero winding rule, tested at the
// pixel's centre, as a winding region holds pixels.
bool PolygonContainsPixel(const TArrayOfPoints& APolygon, const TPoint& APoint) {
  const double px = APoint.X + 0.5;
  const double py = APoint.Y + 0.5;
  int32_t winding = 0;
  const size_t n = APolygon.size();
  for (size_t i = 0; i < n; ++i) {
    const TPoint& a = APolygon[i];
    const TPoint& b = APolygon[(i + 1) % n];
    // The sign tells on which side of the edge the point lies. In the square (0,0) (10,0) (10,10)
    // (0,10), pixel (5,5) is tested at (5.5,5.5): the edge from (10,0) to (10,10) gives 45 and
    // counts +1, the edge from (0,10) to (0,0) gives 55, which is not negative, and counts
    // nothing. The winding is 1, so the pixel is inside. Corners are whole numbers and py ends in
    // .5, so no corner lies exactly on the tested row.
    const double cross = (static_cast<double>(b.X) - a.X) * (py - a.Y) - (px - a.X) * (static_cast<double>(b.Y) - a.Y);
    if (a.Y <= py) {
      if (b.Y > py && cross > 0) ++winding;
    } else if (b.Y <= py && cross < 0) {
      --winding;
    }
  }
  return winding != 0;
}

// Clips the segment A-B to ARect (Liang-Barsky over doubles); false when
// nothing of it lies inside.
bool SegmentClip(TPoint& A, TPoint& B, const TRect& ARect) {
  // t0 and t1 are the fractions of the segment where the inside part begins and ends. From (-10,5)
  // to (30,5) in the rectangle 0,0 to 20,10, the left side gives t0 = -10 / -40 = 0.25 and the
  // right side t1 = 30 / 40 = 0.75, which leaves (0,5) to (20,5).
  const double x0 = A.X, y0 = A.Y, dx = static_cast<double>(B.X) - A.X, dy = static_cast<double>(B.Y) - A.Y;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - ARect.Left, ARect.Right - x0, y0 - ARect.Top, ARect.Bottom - y0};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side, so there is nothing to divide by: it is either
    // wholly outside or not limited by this side.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  // A and B are written only on success; after a false answer they still hold the caller's points.
  const TPoint a = TPointR8(x0 + t0 * dx, y0 + t0 * dy);
  const TPoint b = TPointR8(x0 + t1 * dx, y0 + t1 * dy);
  A = a;
  B = b;
  return true;
}

void PictureDraw(TCanvas& ACanvas, TkyxGraphPicture* APicture, const TPoint& AAt) {
  if (APicture == nullptr) return;
  ACanvas.Draw(AAt.X, AAt.Y, APicture->PictureGet()->Graphic());
}

}  // namespace

// --- TkyxGraphComment_BlockFloat ----------------------------------------------

TkyxGraphComment_BlockFloat::TkyxGraphComment_BlockFloat(TPersistent* AOwner) : TkyxGraphComment_BlockBase(AOwner) {
  FData_X = 10.0;
  FData_Y = 10.0;
}

TkyxGraphComment_BlockFloat::~TkyxGraphComment_BlockFloat() {
  // The handler comes off before the list is deleted, so nothing the list announces on its way out
  // reaches a block that is being destroyed.
  if (FLinks != nullptr) {
    FLinks->PropertyChangeNotificationRemove(this);
    delete FLinks;
    FLinks = nullptr;
  }
}

void TkyxGraphComment_BlockFloat::AfterConstruction() {
  TkyxGraphComment_BlockBase::AfterConstruction();
  // Without a graph as owner there are no axis lines or canvas to measure with, so the rectangles
  // are left for a later layout.
  if (!OwnerIsGraph(Owner())) return;
  TCanvas& canvas = GraphCanvasGet(Owner());
  CanvasFontAssign(canvas, *FontGet());
  LayoutCalc(canvas, false);
}

void TkyxGraphComment_BlockFloat::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphComment_BlockFloat*>(ADest);
  if (dest == nullptr) {
    TkyxGraphComment_BlockBase::AssignTo(ADest);
    return;
  }
  {
    // The single changes are held back under the lock, and one "*" follows after it is released.
    // LinksGet makes a missing list on either side, so copying a block without links still empties
    // the destination's list.
    TkyxGraphNotificationsLock lock(dest);
    TkyxGraphComment_BlockBase::AssignTo(ADest);
    dest->Data_XSet(FData_X);
    dest->Data_YSet(FData_Y);
    dest->LinksGet()->Assign(LinksGet());
  }
  dest->PropertyChanged("*");
}

void TkyxGraphComment_BlockFloat::Data_XSet(TkyxMeasuredData AValue) {
  if (AValue == FData_X) return;  // NaN never equals, so it always counts as a change
  ChangeCheck("Data_X");
  FData_X = AValue;
  PropertyChanged("Data_X");
}

void TkyxGraphComment_BlockFloat::Data_YSet(TkyxMeasuredData AValue) {
  if (AValue == FData_Y) return;
  ChangeCheck("Data_Y");
  FData_Y = AValue;
  PropertyChanged("Data_Y");
}

TkyxGraphComment_Links* TkyxGraphComment_BlockFloat::LinksGet() {
  if (FLinks == nullptr) {
    // A list that exists is still answered during destruction; the check stands only in the way of
    // making a new one then.
    EkyxDestroyInProgress::CheckRaise(InDestroy());
    auto* links = Create<TkyxGraphComment_Links>(this);
    links->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphComment_BlockFloat::LinksChanged));
    FLinks = links;
  }
  return FLinks;
}

void TkyxGraphComment_BlockFloat::LinksChanged(TObject*, TObject*, TObject* AInitiator,
                                               const std::string& APropertyName) {
  // The initiator is passed on unchanged, so a listener of the block can still tell which object
  // the change came from.
  PropertyChanged(AInitiator, APropertyName);
}

void TkyxGraphComment_BlockFloat::BordersGet(int32_t& AXLeft, int32_t& AXRight) const {
  const TBlockMapping map(Owner());
  // The right border is the rounded left one plus the width, not a second data value: a left edge
  // at 120.4 with width 100 gives 120 and 220. Zooming an axis therefore moves the box but does
  // not stretch it.
  AXLeft = CoordRound(map.XOf(FData_X));
  AXRight = AddSat(AXLeft, FWidth);
}

// Measures the text and stores both rectangles. The corner is taken as the axis lines give it;
// with AConvert, the margins and the width are converted from graph pixels to those of ACanvas.
// Unconverted, a width of 100 with side margins of 4 wraps the text at 92, and a text height of 30
// with a top margin of 3 makes a box 36 high.
void TkyxGraphComment_BlockFloat::LayoutCalc(TCanvas& ACanvas, bool AConvert) {
  const TBlockMapping map(Owner());
  const int32_t x = CoordRound(map.XOf(FData_X));
  const int32_t y = CoordRound(map.YOf(FData_Y));
  TCanvas& graphCanvas = GraphCanvasGet(Owner());
  auto cx = [&](int32_t v) { return AConvert ? TkyxScreen::ToCanvasX(v, graphCanvas) : v; };
  auto cy = [&](int32_t v) { return AConvert ? TkyxScreen::ToCanvasY(v, graphCanvas) : v; };
  const std::string text = DisplayTextGet();
  int32_t h = 0;
  const TRect textRect = TextRectCalc(ACanvas, text, AddSat(x, cx(TextMargin_Horz())),
                                      AddSat(y, cy(TextMargin_FromTop())),
                                      cx(AddSat(FWidth, -2 * static_cast<int64_t>(TextMargin_Horz()))), h);
  TextRectSet(textRect);
  CommentRectSet(TRect{x, y, AddSat(x, cx(FWidth)),
                       AddSat(AddSat(y, h), cy(AddSat(0, 2 * static_cast<int64_t>(TextMargin_FromTop()))))});
}

void TkyxGraphComment_BlockFloat::PaintTo(TCanvas& ACanvas) {
  CanvasFontAssign(ACanvas, *FontGet());
  // Layout comes before all drawing, since the text and the links below read the rectangles it
  // stores. The font is assigned before it because the text is measured on this canvas.
  LayoutCalc(ACanvas, true);
  if (SelectedGet()) SelectionDraw(ACanvas);
  BackgroundDraw(ACanvas);
  BorderDraw(ACanvas);

  ACanvas.Brush()->SetStyle(bsClear);
  ACanvas.Pen()->SetStyle(psSolid);
  ACanvas.Pen()->SetColor(clBlack);
  if (!IsEditing()) {
    // The grey goes to the canvas font, not to the comment's own, and the next paint assigns the
    // comment's font again.
    if (GraphCommentTextIsPlaceholder(Text())) ACanvas.Font()->SetColor(clInactiveCaption);
    // A copy, so that drawing cannot alter the stored rectangle.
    TRect r = TextRect();
    ACanvas.DrawText(DisplayTextGet(), r, DT_WORDBREAK | DT_EDITCONTROL);
  } else if (!EditingStarted()) {
    // Editing was requested but has not begun, so this paint opens the memo. The text is not drawn
    // here, as the memo shows it.
    EditorShow();
  }
  if (FLinks != nullptr) FLinks->PaintTo(ACanvas);
  DeleteIconDraw(ACanvas);
}

TCursor TkyxGraphComment_BlockFloat::CursorGet() const {
  const TPoint p = GraphMouseMovePointGet(Owner());
  // The order decides where areas overlap: a border wins over the delete icon, while the text area
  // wins over a border because IsPointOnBorder rejects points inside it.
  if (IsPointOnBorder(p, 3)) return crSizeWE;
  if (TextRect().Contains(p)) return crIBeam;
  if (MouseInDeleteRect(p)) return crHandPoint;
  return crSizeAll;
}

void TkyxGraphComment_BlockFloat::CoordSet(const TPoint& APoint1, const TPoint& APoint2) {
  const TBlockMapping map(Owner());
  const double dx = static_cast<double>(APoint2.X) - APoint1.X;
  const double dy = static_cast<double>(APoint2.Y) - APoint1.Y;
  // The corner is moved in unrounded pixels and then turned back into data, so many small drags do
  // not add up rounding errors. From (50,50) to (60,45) the block moves 10 pixels right and 5 up,
  // wherever in the block it was grabbed.
  Data_XSet(map.DataX(map.XOf(FData_X) + dx));
  Data_YSet(map.DataY(map.YOf(FData_Y) + dy));
}

bool TkyxGraphComment_BlockFloat::IsPointOnBorder(const TPoint& APoint, int32_t) const {
  if (TextRect().Contains(APoint)) return false;
  int32_t xL = 0, xR = 0;
  BordersGet(xL, xR);
  const int64_t s = SelectionSizeGet(Owner());
  // The distance must be below the selection size: with size 4, a pixel 3 away from a border hits
  // and one 4 away does not. The 64-bit differences cannot overflow for far-out boxes.
  return std::llabs(static_cast<int64_t>(APoint.X) - xL) < s || std::llabs(static_cast<int64_t>(xR) - APoint.X) < s;
}

// Call this when a border drag starts: it settles which border BorderMove moves. Only the left
// border is tested, and any other point means the right one.
void TkyxGraphComment_BlockFloat::MovingStateSet(const TPoint& APoint) {
  int32_t xL = 0, xR = 0;
  BordersGet(xL, xR);
  FIsLeftBorderMoving = std::llabs(static_cast<int64_t>(APoint.X) - xL) < SelectionSizeGet(Owner());
}

void TkyxGraphComment_BlockFloat::BorderMove(const TPoint& APoint1, const TPoint& APoint2) {
  int32_t xL = 0, xR = 0;
  BordersGet(xL, xR);
  // With borders at 100 and 200, a start at 110 is nearer the left (10 < 90); the exact middle
  // counts as right. A move that starts nearer the other border than the one chosen in
  // MovingStateSet is ignored.
  const bool nearerLeft = static_cast<int64_t>(APoint1.X) - xL < static_cast<int64_t>(xR) - APoint1.X;
  if (nearerLeft != FIsLeftBorderMoving) return;
  const TBlockMapping map(Owner());
  if (FIsLeftBorderMoving) {
    // The right border stays put, so corner and width change together. With it at 200, dragging to
    // 130 puts the corner at 130 with width 70; dragging to 170 would leave 30, so the corner
    // stops at 150 with width 50.
    const int64_t w = static_cast<int64_t>(xR) - APoint2.X;
    if (w > CBlockWidthMin) {
      Data_XSet(map.DataX(APoint2.X));
      WidthSet(AddSat(w, 0));
    } else {
      Data_XSet(map.DataX(static_cast<double>(xR) - CBlockWidthMin));
      WidthSet(CBlockWidthMin);
    }
  } else {
    // Here the corner stays and only the width changes: with the left border at 100, dragging to
    // 130 gives the minimum of 50.
    const int64_t w = static_cast<int64_t>(APoint2.X) - xL;
    WidthSet(w > CBlockWidthMin ? AddSat(w, 0) : CBlockWidthMin);
  }
}

// --- TkyxGraphComment_Link ----------------------------------------------------

TkyxGraphComment_Link::TkyxGraphComment_Link(TPersistent* AOwner) : TkyxGraphSelectableElement(AOwner) {}

void TkyxGraphComment_Link::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphComment_Link*>(ADest);
  if (dest == nullptr) {
    TkyxGraphSelectableElement::AssignTo(ADest);
    return;
  }
  // Only the end point is copied. The destination keeps its own list and with it its own comment.
  dest->LinkEndXSet(FLinkEndX);
  dest->LinkEndYSet(FLinkEndY);
}

void TkyxGraphComment_Link::LinkEndXSet(TkyxMeasuredData AValue) {
  if (AValue == FLinkEndX) return;
  ChangeCheck("LinkEndX");
  FLinkEndX = AValue;
  PropertyChanged("LinkEndX");
}

void TkyxGraphComment_Link::LinkEndYSet(TkyxMeasuredData AValue) {
  if (AValue == FLinkEndY) return;
  ChangeCheck("LinkEndY");
  FLinkEndY = AValue;
  PropertyChanged("LinkEndY");
}

TkyxGraphComment_BlockFloat* TkyxGraphComment_Link::CommentGet() const {
  // A link without a list has no comment; AnchorPointGet then answers the arrow point, which makes
  // a line of no length.
  return FLinks != nullptr ? FLinks->CommentGet() : nullptr;
}

TPoint TkyxGraphComment_Link::ArrowPointGet() const {
  const TBlockMapping map(Owner());
  return {CoordRound(map.XOf(FLinkEndX)), CoordRound(map.YOf(FLinkEndY))};
}

TPoint TkyxGraphComment_Link::AnchorPointGet() const {
  const TPoint arrow = ArrowPointGet();
  TkyxGraphComment_BlockFloat* comment = CommentGet();
  if (comment == nullptr) return arrow;
  const TRect& r = comment->CommentRect();
  if (r.Contains(arrow)) return arrow;
  // The line aims at the box's centre but starts on its border: for a box from (0,0) to (100,40)
  // and an arrow at (250,20), it starts at the right border at height 20. An arrow inside the box
  // was answered above, since the line would have nothing to show.
  const TPoint crossing = RectSegmentIntersectionGet(r, RectCenterGet(r), arrow);
  // No crossing (a box not laid out yet, of no size): the line starts at its centre.
  if (crossing.X == std::numeric_limits<int32_t>::max() && crossing.Y == std::numeric_limits<int32_t>::max())
    return RectCenterGet(r);
  return crossing;
}

TRect TkyxGraphComment_Link::ArrowRectGet() const {
  return PointRectGet(ArrowPointGet()).Inflate(CArrowRadius, CArrowRadius);
}

TRect TkyxGraphComment_Link::DeleteRectGet() const {
  const TRect a = ArrowRectGet();
  // The icon sits above and to the right of the arrow head, touching its corner: with the head's
  // right at 105 and top at 95, it spans 105 to 121 across and 79 to 95 down.
  return {a.Right, a.Top - CDeleteIconSize, a.Right + CDeleteIconSize, a.Top};
}

TArrayOfPoints TkyxGraphComment_Link::BandPolygonGet() const {
  // A selection size of 0 is taken as 1 and one of 25 as 10. Repeating the first point closes the
  // outline; in PolygonContainsPixel this adds an edge of no length, which never counts.
  const int32_t s = std::clamp(SelectionSizeGet(Owner()), CBandSizeMin, CBandSizeMax);
  TArrayOfPoints band = SegmentPolygonGet(AnchorPointGet(), ArrowPointGet(), 2, s);
  band.push_back(band.front());
  return band;
}

void TkyxGraphComment_Link::ArrowSet(const TPoint& ANewPoint) {
  const TBlockMapping map(Owner());
  {
    // Both coordinates change under the lock, so listeners do not see the new X with the old Y.
    // The "*" is announced even when the arrow has not moved.
    TkyxGraphNotificationsLock lock(this);
    LinkEndXSet(map.DataX(ANewPoint.X));
    LinkEndYSet(map.DataY(ANewPoint.Y));
  }
  PropertyChanged("*");
}

// The first point is ignored because a link's start is not stored: it follows from the box and the
// arrow.
void TkyxGraphComment_Link::PointsSet(const TPoint&, const TPoint& AEndPoint) { ArrowSet(AEndPoint); }

bool TkyxGraphComment_Link::MouseInDeleteRect(const TPoint& APoint) const { return DeleteRectGet().Contains(APoint); }

bool TkyxGraphComment_Link::MouseInSelection(const TPoint& APoint) {
  TkyxGraphComment_LinkElementType type = kyxgleNone;
  return MouseInSelection2(APoint, type);
}

bool TkyxGraphComment_Link::MouseInSelection2(const TPoint& APoint, TkyxGraphComment_LinkElementType& AType) {
  // The result is also kept in FHitElement, from which PaintTo decides whether to show the delete
  // icon, so each hit test changes what the next paint draws. The arrow is tested before the band,
  // because the band runs up to the arrow point and would otherwise claim part of its head.
  FHitElement = kyxgleNone;
  if (DeleteRectGet().Contains(APoint))
    FHitElement = kyxgleDeleteIcon;
  else if (ArrowRectGet().Contains(APoint))
    FHitElement = kyxgleArrow;
  else if (PolygonContainsPixel(BandPolygonGet(), APoint))
    FHitElement = kyxgleLink;
  AType = FHitElement;
  return FHitElement != kyxgleNone;
}

void TkyxGraphComment_Link::PaintTo(TCanvas& ACanvas) {
  const TRect client = ClientRect();
  if (SelectedGet()) {
    const TRegion band = TRegion::PolygonRegion(BandPolygonGet(), WINDING);
    const TRegion clientRegion = TRegion::RectRegion(client);
    // The highlight is stretched over the whole client area and the clip region cuts it down to
    // the band. The clip is then set to the client rectangle, on failure too; otherwise the line
    // and the arrow head would be confined to the band.
    ACanvas.SelectClipRgn(&band);
    try {
      TBitmap* highlight = HighlightBitmapGet();
      CanvasAlphaBlendDraw(*highlight->Canvas(), TRect{0, 0, highlight->Width(), highlight->Height()}, ACanvas, client);
    } catch (...) {
      ACanvas.SelectClipRgn(&clientRegion);
      throw;
    }
    ACanvas.SelectClipRgn(&clientRegion);
  }

  TPoint from = AnchorPointGet();
  TPoint to = ArrowPointGet();
  // Pixel by pixel only where the canvas can show it: a far arrow point
  // would otherwise cost one step per pixel of its distance.
  const TRect visible = client.Inflate(1, 1);
  // When both ends are visible the line is drawn as it is, without the rounding of a clip.
  // Clipping changes the local points alone, so the arrow head below keeps its true place.
  if ((visible.Contains(from) && visible.Contains(to)) || SegmentClip(from, to, visible))
    LinePixelsDraw(ACanvas, from.X, from.Y, to.X, to.Y);

  const TColor arrowColor = FArrowSelected ? clGreen : clBlack;
  ACanvas.Brush()->SetStyle(bsSolid);
  ACanvas.Brush()->SetColor(arrowColor);
  ACanvas.Pen()->SetStyle(psSolid);
  ACanvas.Pen()->SetColor(arrowColor);
  ACanvas.Ellipse(ArrowRectGet());

  // The icon appears after a hit on the arrow or on the icon itself: inactive for the arrow,
  // active for the icon.
  if (FHitElement == kyxgleArrow || FHitElement == kyxgleDeleteIcon) {
    TkyxGraphLayer_Comments* layer = GraphCommentsLayerGet(Owner());
    PictureDraw(ACanvas,
                FHitElement == kyxgleArrow ? layer->Button_Delete_NotActiveGet() : layer->Button_DeleteGet(),
                DeleteRectGet().TopLeft());
  }
}

// --- TkyxGraphComment_Links ---------------------------------------------------

TkyxGraphComment_Links::TkyxGraphComment_Links(TkyxGraphComment_BlockFloat* AOwner)
    : TkyxNotifyableObjectListWrapper(AOwner) {}

TkyxGraphComment_BlockFloat* TkyxGraphComment_Links::CommentGet() const {
  return dynamic_cast<TkyxGraphComment_BlockFloat*>(Owner());
}

void TkyxGraphComment_Links::Append(TkyxGraphComment_Link* ALink) {
  KYX_ASSERT(ALink != nullptr);
  ItemsGet()->Add(ALink);
  // Links the notification chain: a change in the link reaches this list, and from there the block
  // through LinksChanged.
  ALink->PropertyChangeNotificationForce(TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
}

TkyxGraphComment_Link* TkyxGraphComment_Links::ItemGet(int32_t AIndex) {
  return static_cast<TkyxGraphComment_Link*>(TkyxNotifyableObjectListWrapper::ItemGet(AIndex));
}

void TkyxGraphComment_Links::PaintTo(TCanvas& ACanvas) {
  for (int32_t i = 0; i < Count(); ++i) ItemGet(i)->PaintTo(ACanvas);
}

void TkyxGraphComment_Links::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphComment_Links*>(ADest);
  if (dest == nullptr) {
    TkyxNotifyableObjectListWrapper::AssignTo(ADest);
    return;
  }
  // Clearing the list first would free the very links it copies.
  if (dest == this) return;
  {
    TkyxGraphNotificationsLock lock(dest);
    TkyxGraphComment_BlockFloat* block = dest->CommentGet();
    KYX_ASSERT(block != nullptr);
    dest->Clear();
    // The copies belong to the destination block's graph, not to the list, because a link finds
    // its axes and canvas through its owner.
    auto* graph = dynamic_cast<TComponent*>(block->Owner());
    for (int32_t i = 0; i < Count(); ++i) {
      TkyxGraphComment_Link* source = ItemGet(i);
      // Made from the source's actual class, so a link of a derived class is copied as such.
      auto* link = static_cast<TkyxGraphComment_Link*>(source->ClassType()->Create(graph));
      try {
        // The list is set first, so the link can already find its comment while its values are
        // assigned. Until Append takes it the link is in no list, which is why a failure deletes
        // it here.
        link->LinksSet(dest);
        link->Assign(source);
        dest->Append(link);
      } catch (...) {
        delete link;
        throw;
      }
    }
  }
  dest->PropertyChanged("*");
}

// --- Registration -------------------------------------------------------------------

namespace {

void BlockFloat_Initialize() { RegisterClass(TkyxGraphComment_BlockFloat::StaticClass()); }

}  // namespace

void kyxGraphComment_BlockFloat_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Calling this again does nothing, as the unit is entered once under its name.
  if (!units->IsUnitRegistered(CUnitName)) units->UnitRegister(CUnitName, &BlockFloat_Initialize, nullptr, 2, false);
}

}  // namespace kyx
