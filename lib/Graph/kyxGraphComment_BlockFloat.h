#pragma once
// The floating block comment of a graph and its links.
//
// A block's top-left corner is pinned to the data point (`Data_X`, `Data_Y`)
// of the graph's bottom and left axes, so the box stays beside the feature it
// explains while the axes zoom and scroll; its width is in screen pixels and
// its height follows the word-wrapped text. The graph moves it with CoordSet,
// resizes it with MovingStateSet and BorderMove, and asks CursorGet for the
// pointer's shape.
//
// A link is a thin line from the box to the data point (`LinkEndX`,
// `LinkEndY`), ending in a round arrow head that the user drags (ArrowSet)
// and deletes through the icon beside it. Links live in the block's `Links`
// list, which owns them; the graph is each link's owner as element.
//
//   auto* note = Create<TkyxGraphComment_BlockFloat>(graph);
//   graphComments->Append(note, graphID);
//   auto* link = Create<TkyxGraphComment_Link>(graph);
//   link->LinksSet(note->LinksGet());
//   link->LinkEndXSet(1000); link->LinkEndYSet(-3);
//   note->LinksGet()->Append(link);
//
// Pixel values are those of the graph's canvas. User-interface thread only.

#include <cstdint>

#include "lib/Common/kyxNotifyableObjectListWrapper.h"
#include "lib/Graph/kyxGraphComment_BlockBase.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "lib/Common/kyxDisplaySettingsDefs.h"

namespace kyx {

class TCanvas;
class TkyxGraphComment_Links;

// The part of a link that the last hit test found.
enum TkyxGraphComment_LinkElementType : uint8_t { kyxgleNone, kyxgleLink, kyxgleArrow, kyxgleDeleteIcon };

class TkyxGraphComment_BlockFloat : public TkyxGraphComment_BlockBase {
  KYX_DECLARE_CLASS(TkyxGraphComment_BlockFloat, TkyxGraphComment_BlockBase)
public:
  // Data_X = Data_Y = 10.
  explicit TkyxGraphComment_BlockFloat(TPersistent* AOwner);
  ~TkyxGraphComment_BlockFloat() override;
  // The inherited; then, when the owner is a graph, the first layout in
  // screen pixels on the graph's canvas, so hit tests work before a paint.
  void AfterConstruction() override;

  // Under the destination's notification lock: the block base's copy,
  // Data_X, Data_Y and the links (re-created with the graph as owner);
  // then the destination announces "*".
  void AssignTo(TPersistent* ADest) override;

  // Published, declared default 0. A changed value (NaN always counts as
  // changed) is stored and announced.
  TkyxMeasuredData Data_XGet() const { return FData_X; }
  void Data_XSet(TkyxMeasuredData AValue);
  TkyxMeasuredData Data_YGet() const { return FData_Y; }
  void Data_YSet(TkyxMeasuredData AValue);
  // Published read-only: the list, made on first use with the block as
  // owner; its changes are re-announced by the block.
  TkyxGraphComment_Links* LinksGet();
  // The list when it exists; never makes it.
  TkyxGraphComment_Links* LinksExisting() const { return FLinks; }

  // Whether the resize under way drags the left border (set by MovingStateSet).
  bool IsLeftBorderMoving() const { return FIsLeftBorderMoving; }
  void IsLeftBorderMovingSet(bool AValue) { FIsLeftBorderMoving = AValue; }

  // Lays the box out at its data point on the graph's canvas resolution and
  // draws selection frame, background, border, text, links and delete icon.
  void PaintTo(TCanvas& ACanvas) override;
  // For the graph's last mouse position: horizontal resize on a border,
  // text cursor in the text, hand on the delete icon, move elsewhere.
  TCursor CursorGet() const override;
  // Moves the corner by the pointer's step APoint2 - APoint1 in pixels.
  void CoordSet(const TPoint& APoint1, const TPoint& APoint2) override;
  // At the start of a resize: whether the left border is dragged.
  void MovingStateSet(const TPoint& APoint);
  // One resize step from APoint1 to APoint2; the width stays at least 50.
  void BorderMove(const TPoint& APoint1, const TPoint& APoint2);
  // Whether the point grabs the left or right border: outside the text and
  // closer than the selection's Size to either border horizontally. ADist
  // is not used (callers pass 3).
  bool IsPointOnBorder(const TPoint& APoint, int32_t ADist) const;

private:
  // Steps 1 to 4 of the layout: TextRect and CommentRect at the data point.
  // With AConvert the screen-pixel sizes are converted to ACanvas's resolution.
  void LayoutCalc(TCanvas& ACanvas, bool AConvert);
  // round(XOf(Data_X)) and that plus Width.
  void BordersGet(int32_t& AXLeft, int32_t& AXRight) const;
  void LinksChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TkyxMeasuredData FData_X = 10.0;
  TkyxMeasuredData FData_Y = 10.0;
  TkyxGraphComment_Links* FLinks = nullptr;
  bool FIsLeftBorderMoving = false;
};

// One link of a block comment: its element owner is the graph; the block's
// list frees it.
class TkyxGraphComment_Link : public TkyxGraphSelectableElement {
  KYX_DECLARE_CLASS(TkyxGraphComment_Link, TkyxGraphSelectableElement)
public:
  explicit TkyxGraphComment_Link(TPersistent* AOwner);

  // Copies LinkEndX and LinkEndY, nothing else.
  void AssignTo(TPersistent* ADest) override;

  // Published, declared default 0; setters as the block's Data_X.
  TkyxMeasuredData LinkEndXGet() const { return FLinkEndX; }
  void LinkEndXSet(TkyxMeasuredData AValue);
  TkyxMeasuredData LinkEndYGet() const { return FLinkEndY; }
  void LinkEndYSet(TkyxMeasuredData AValue);
  // The list that holds the link; set by whoever creates it.
  TkyxGraphComment_Links* LinksGet() const { return FLinks; }
  void LinksSet(TkyxGraphComment_Links* AValue) { FLinks = AValue; }
  // The arrow head is being dragged (drawn green).
  bool ArrowSelected() const { return FArrowSelected; }
  void ArrowSelectedSet(bool AValue) { FArrowSelected = AValue; }
  // What the last MouseInSelection2 found.
  TkyxGraphComment_LinkElementType HitElementGet() const { return FHitElement; }

  // The block that owns the list; nullptr without list.
  TkyxGraphComment_BlockFloat* CommentGet() const;
  // (round(xOf(LinkEndX)), round(yOf(LinkEndY))).
  TPoint ArrowPointGet() const;
  // Where the line leaves the box: the arrow point itself when the box holds
  // it, else the crossing of the centre-to-arrow segment with the outline.
  TPoint AnchorPointGet() const;
  // 10 x 10 around the arrow point.
  TRect ArrowRectGet() const;
  // 16 x 16 touching the arrow head's upper right.
  TRect DeleteRectGet() const;
  // Under the link's own notification lock the arrow's data point becomes
  // that of ANewPoint; then "*" is announced.
  void ArrowSet(const TPoint& ANewPoint);
  // As ArrowSet with AEndPoint; AStartPoint is not used.
  void PointsSet(const TPoint& AStartPoint, const TPoint& AEndPoint);
  // Whether DeleteRect holds the point (Enabled plays no part).
  bool MouseInDeleteRect(const TPoint& APoint) const;
  // MouseInSelection2 without the part.
  bool MouseInSelection(const TPoint& APoint) override;
  // Delete icon, then arrow head, then the band: the first that holds the
  // point is remembered and answered in AType.
  bool MouseInSelection2(const TPoint& APoint, TkyxGraphComment_LinkElementType& AType);
  // Selection tint over the band, the line, the arrow head and, while the
  // pointer is on the arrow head or the icon, the delete icon.
  void PaintTo(TCanvas& ACanvas) override;

private:
  // The line's clickable band: five points, closed.
  TArrayOfPoints BandPolygonGet() const;

  TkyxMeasuredData FLinkEndX = 0;
  TkyxMeasuredData FLinkEndY = 0;
  TkyxGraphComment_Links* FLinks = nullptr;
  bool FArrowSelected = false;
  TkyxGraphComment_LinkElementType FHitElement = kyxgleNone;
};

// The links of one block comment, in painting order; owns them.
class TkyxGraphComment_Links : public TkyxNotifyableObjectListWrapper {
  KYX_DECLARE_CLASS(TkyxGraphComment_Links, TkyxNotifyableObjectListWrapper)
public:
  TkyxGraphComment_Links() = default;
  explicit TkyxGraphComment_Links(TkyxGraphComment_BlockFloat* AOwner);

  // The block comment that owns the list.
  TkyxGraphComment_BlockFloat* CommentGet() const;
  // Adds the link at the end; nothing given fails the consistency check.
  void Append(TkyxGraphComment_Link* ALink);
  TkyxGraphComment_Link* ItemGet(int32_t AIndex) override;
  // Every link's PaintTo, in list order.
  void PaintTo(TCanvas& ACanvas);
  // Under the destination's lock: cleared, then a new link of each link's
  // class with the destination block's graph as owner, assigned and
  // appended; a failure frees the new link and passes on. Then "*".
  void AssignTo(TPersistent* ADest) override;
};

// Registers TkyxGraphComment_BlockFloat in the class registry at start-up.
void kyxGraphComment_BlockFloat_UnitRegister();

}  // namespace kyx
