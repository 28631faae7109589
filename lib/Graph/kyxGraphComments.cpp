/*
 * Gives graph comments their common behaviour (a coloured text box with border, delete icon and
 * selection frame), keeps them in an ordered list, and creates them from class names. CommentRect
 * is the state that painting and mouse tests share: it must be set before the draw methods run,
 * and TextDraw derives TextRect from it. The mouse test leaves a flag that later decides whether
 * the delete icon is painted. Setters pass through the property notifications, which copying locks
 * so that one announcement follows at the end. The list hands each appended comment's changes on
 * to itself, and copying a list builds new comments owned by the destination's graph.
 */
#include "lib/Graph/kyxGraphComments.h"

#include <algorithm>
#include <memory>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxBackgroundFillType, "kyxbgftSolid", "kyxbgftLeftToRightGradient", "kyxbgftBottomToTopGradient")
KYX_ENUM_TYPEINFO(TBevelEdge, "beLeft", "beTop", "beRight", "beBottom")
KYX_SET_TYPEINFO(TBevelEdges)

namespace {

// The delete icon's square at the box's top right corner, in pixels.
constexpr int32_t CGraphCommentDeleteIconSize = 16;
// ShortTextGet: texts longer than this are cut to CGraphCommentShortTextKeep
// characters and "...".
constexpr size_t CGraphCommentShortTextMax = 45;
// Together with the three dots this gives 45 characters, so a shortened text is as long as the
// longest one shown whole.
constexpr size_t CGraphCommentShortTextKeep = 42;

// Word wrap with the edit control's line breaking: a word wider than the
// line is broken between characters instead of running out of the box.
constexpr uint32_t CGraphCommentTextFlags = DT_WORDBREAK | DT_EDITCONTROL;

}  // namespace

// Takes the object's own notification list and delegates to the constructor below, so locking
// happens in one place.
TkyxGraphNotificationsLock::TkyxGraphNotificationsLock(TkyxPersistent* AObject)
    : TkyxGraphNotificationsLock(AObject->PropertyChangeNotifications()) {}

// The lock holds for the life of this object; AList is not owned and must outlive it.
TkyxGraphNotificationsLock::TkyxGraphNotificationsLock(TkyxPropertyChangeNotifications* AList) : FList(AList) {
  FList->Lock();
}

// Runs on an exception too, so a setter that throws in the middle of a copy does not leave the
// list locked.
TkyxGraphNotificationsLock::~TkyxGraphNotificationsLock() { FList->Unlock(); }

// The comparison ignores case, so a user's text that differs from the placeholder only in case
// also counts as one and is painted in the inactive colour by TextDraw.
bool GraphCommentTextIsPlaceholder(std::string_view AText) {
  return SameText(AText, CkyxGraphComment_TextPlaceholder);
}

// --- TkyxGraphComment ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphComment) {
  using C = TkyxGraphComment;
  // Each name here is also the one its setter announces, through PropertyUpdate or, for Font, in
  // FontSet. Renaming a property means changing both places.
  b.Prop("BackgroundColor", &C::BackgroundColor, &C::BackgroundColorSet);
  b.Prop("BorderStyle", &C::BorderStyle, &C::BorderStyleSet);
  b.Prop("Enabled", &C::Enabled, &C::EnabledSet).Default(true);
  b.Prop("Fill", &C::Fill, &C::FillSet);
  b.Prop("GradientStartColor", &C::GradientStartColor, &C::GradientStartColorSet);
  b.Prop("GradientEndColor", &C::GradientEndColor, &C::GradientEndColorSet);
  b.Prop("GraphID", &C::GraphID, &C::GraphIDSet);
  b.Prop("Text", &C::Text, &C::TextSet);
  b.Prop("Font", &C::FontGet, &C::FontSet);
  b.Prop("TextMargin_FromTop", &C::TextMargin_FromTop, &C::TextMargin_FromTopSet);
  b.Prop("TextMargin_Horz", &C::TextMargin_Horz, &C::TextMargin_HorzSet);
  b.Prop("Transparency", &C::Transparency, &C::TransparencySet);
}

TkyxGraphComment::TkyxGraphComment(TPersistent* AOwner)
    : TkyxGraphSelectableElement(AOwner),
      // A pale yellow; the decimal value is the one stored comments carry.
      FBackgroundColor(static_cast<TColor>(13433087)),
      FBorderColor(clBlack),
      FGradientStartColor(static_cast<TColor>(0x008000)),
      FGradientEndColor(static_cast<TColor>(0x808080)),
      FText(CkyxGraphComment_TextPlaceholder) {
  // Creates the font on first use and changes it directly instead of through FontSet, so these
  // starting values are not announced as a "Font" change.
  TFont* font = FontGet();
  font->SetSize(8);
  font->SetColor(clBlack);
}

TkyxGraphComment::~TkyxGraphComment() { delete FFont; }

// Copies through the destination's setters under a notification lock. The inner block exists for
// its end: the lock must be released before "*" is announced, or that announcement would fall
// under the lock as well.
void TkyxGraphComment::AssignTo(TPersistent* ADest) {
  auto* dest = AssignDestCast<TkyxGraphComment>(ADest);
  {
    TkyxGraphNotificationsLock lock(dest);
    TkyxGraphSelectableElement::AssignToInternal(dest);
    dest->TextSet(FText);
    dest->GraphIDSet(FGraphID);
    dest->BackgroundColorSet(FBackgroundColor);
    dest->FontSet(FontGet());
    dest->TransparencySet(FTransparency);
    dest->TextMargin_HorzSet(FTextMargin_Horz);
    dest->TextMargin_FromTopSet(FTextMargin_FromTop);
    dest->FillSet(FFill);
    dest->GradientStartColorSet(FGradientStartColor);
    dest->GradientEndColorSet(FGradientEndColor);
  }
  dest->PropertyChanged("*");
}

TCursor TkyxGraphComment::CursorGet() const { return crHandPoint; }

// The result is remembered because DeleteIconVisible, asked during painting, is given no point of
// its own.
bool TkyxGraphComment::MouseInSelection(const TPoint& APoint) {
  if (!FEnabled) return false;
  FMouseInCommentRect = FCommentRect.Contains(APoint);
  return FMouseInCommentRect;
}

void TkyxGraphComment::BackgroundColorSet(TColor AValue) { PropertyUpdate("BackgroundColor", FBackgroundColor, AValue); }
void TkyxGraphComment::BorderColorSet(TColor AValue) { PropertyUpdate("BorderColor", FBorderColor, AValue); }
void TkyxGraphComment::BorderPenWidthSet(int32_t AValue) { PropertyUpdate("BorderPenWidth", FBorderPenWidth, AValue); }
void TkyxGraphComment::BordersSet(TBevelEdges AValue) { PropertyUpdateT("Borders", FBorders, AValue); }
void TkyxGraphComment::BorderStyleSet(TPenStyle AValue) { PropertyUpdate("BorderStyle", FBorderStyle, AValue); }
void TkyxGraphComment::EnabledSet(bool AValue) { PropertyUpdate("Enabled", FEnabled, AValue); }
void TkyxGraphComment::FillSet(TkyxBackgroundFillType AValue) { PropertyUpdate("Fill", FFill, AValue); }
void TkyxGraphComment::GradientStartColorSet(TColor AValue) {
  PropertyUpdate("GradientStartColor", FGradientStartColor, AValue);
}
void TkyxGraphComment::GradientEndColorSet(TColor AValue) {
  PropertyUpdate("GradientEndColor", FGradientEndColor, AValue);
}
void TkyxGraphComment::GraphIDSet(const std::string& AValue) { PropertyUpdate("GraphID", FGraphID, AValue); }
void TkyxGraphComment::TextSet(const std::string& AValue) { PropertyUpdate("Text", FText, AValue); }
void TkyxGraphComment::TextMargin_FromTopSet(int32_t AValue) {
  PropertyUpdate("TextMargin_FromTop", FTextMargin_FromTop, AValue);
}
void TkyxGraphComment::TextMargin_HorzSet(int32_t AValue) {
  PropertyUpdate("TextMargin_Horz", FTextMargin_Horz, AValue);
}
void TkyxGraphComment::TransparencySet(TPercent AValue) {
  // A value above 100 (a damaged file) would fail every paint of the
  // background: it is held to fully transparent.
  PropertyUpdate("Transparency", FTransparency, std::min<TPercent>(AValue, 100));
}

// Creates the font on demand, even though the method is const, and keeps ownership; the destructor
// frees it. Callers get the live object, so changing it directly bypasses the announcement that
// FontSet makes.
TFont* TkyxGraphComment::FontGet() const {
  if (FFont == nullptr) {
    FFont = new TFont();
    FFont->SetName("Segoe UI");
  }
  return FFont;
}

void TkyxGraphComment::FontSet(TFont* AValue) {
  TFont* font = FontGet();
  // Assigning the comment's own font would change nothing, so it is not announced either.
  if (AValue == font) return;
  ChangeCheck("Font");
  // Copies the contents into the existing font object: the caller keeps its AValue, and pointers
  // handed out earlier by FontGet stay valid.
  font->Assign(AValue);
  PropertyChanged("Font");
}

// The new rectangle is stored before the hook runs, so an override of CommentRectChanged already
// reads the new state. An equal rectangle does not reach the hook, which matters because layout
// may set the same one at every paint.
void TkyxGraphComment::CommentRectSet(const TRect& AValue) {
  if (AValue == FCommentRect) return;
  FCommentRect = AValue;
  CommentRectChanged(AValue);
}

void TkyxGraphComment::TextRectSet(const TRect& AValue) {
  if (AValue == FTextRect) return;
  FTextRect = AValue;
  TextRectChanged(AValue);
}

void TkyxGraphComment::CommentRectChanged(const TRect&) {}
void TkyxGraphComment::TextRectChanged(const TRect&) {}

std::string TkyxGraphComment::ShortTextGet() const {
  // Characters, not bytes: a cut never splits a character.
  const std::u32string codes = Utf8Decode(FText, bbEscape);
  if (codes.size() <= CGraphCommentShortTextMax) return FText;
  return Utf8Encode(std::u32string_view(codes).substr(0, CGraphCommentShortTextKeep), bbEscape) + "...";
}

// Tests the same square that DeleteIconDraw paints into. With Right = 200 and Top = 20 it spans
// 184 to 200 across and 20 to 36 down.
bool TkyxGraphComment::MouseInDeleteRect(const TPoint& APoint) const {
  if (!FEnabled) return false;
  const TRect square{FCommentRect.Right - CGraphCommentDeleteIconSize, FCommentRect.Top, FCommentRect.Right,
                     FCommentRect.Top + CGraphCommentDeleteIconSize};
  return square.Contains(APoint);
}

// The comment frees itself, so it must have been made with new, and the caller must not touch it
// afterwards. FDeleted is set first so that code running during destruction can already see it.
void TkyxGraphComment::Delete() {
  FDeleted = true;
  delete this;
}

void TkyxGraphComment::CoordSet(const TPoint&, const TPoint&) {}

std::string TkyxGraphComment::DisplayTextGet() { return FText; }
bool TkyxGraphComment::DeleteIconVisible() { return FMouseInCommentRect; }
bool TkyxGraphComment::DrawTextIsRequired() { return true; }

// Centres the text in CommentRect and measures its wrapped height. For a box from 100 to 300 with
// a horizontal margin of 10, the width is 180 and the left edge 200 - 90 = 110. At least the width
// of one "W" is kept, so in a very narrow box the text rectangle may be wider than the box.
void TkyxGraphComment::TextRectFit(TRect& ARect, TCanvas& ACanvas, std::string_view AText) const {
  const TRect& box = FCommentRect;
  const int32_t w = std::max(ACanvas.TextWidth("W"), box.Width() - 2 * FTextMargin_Horz);
  const int32_t x = (box.Left + box.Right) / 2 - w / 2;
  const int32_t y = box.Top + FTextMargin_FromTop;
  // This height is only provisional; the measuring call below returns the height after wrapping,
  // which then fixes the bottom.
  ARect = TRect{x, y, x + w, y + ACanvas.TextHeight(AText)};
  const int32_t height = ACanvas.DrawText(AText, ARect, DT_CALCRECT | CGraphCommentTextFlags);
  ARect.Bottom = ARect.Top + height;
}

// Builds the fill in a temporary bitmap whose origin is 0,0 and then blends it onto the canvas at
// CommentRect. An unknown Fill raises even when the box is empty, because the test for an empty
// area that ends the method comes after the switch.
void TkyxGraphComment::BackgroundDraw(TCanvas& ACanvas) {
  if (FTransparency >= 100) return;
  const int32_t w = FCommentRect.Width();
  const int32_t h = FCommentRect.Height();
  const TRect area{0, 0, w, h};
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  // A rectangle whose edges are reversed has a negative width or height, which is no valid bitmap
  // size.
  bitmap->SetSize(std::max(w, 0), std::max(h, 0));
  switch (FFill) {
    case kyxbgftSolid:
      if (!area.IsEmpty()) {
        TCanvas* canvas = bitmap->Canvas();
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(FBackgroundColor);
        canvas->FillRect(area);
      }
      break;
    case kyxbgftLeftToRightGradient:
      if (!area.IsEmpty()) CanvasGradientFillHorizontal(*bitmap->Canvas(), area, FGradientStartColor, FGradientEndColor);
      break;
    case kyxbgftBottomToTopGradient:
      // The colours are passed in the opposite order to the horizontal case, since this gradient
      // starts at the bottom.
      if (!area.IsEmpty()) CanvasGradientFillVertical(*bitmap->Canvas(), area, FGradientEndColor, FGradientStartColor);
      break;
    default:
      throw EkyxCaseExpressionNotHandled(this, "BackgroundDraw", "Invalid Fill Type",
                                         TypeInfo<TkyxBackgroundFillType>(), static_cast<int64_t>(FFill));
  }
  // A box without pixels (before the first layout) has nothing to blend.
  if (area.IsEmpty()) return;
  BitmapColorKeyAlphaSet(*bitmap, clWhite);
  Bitmap32TransparencyApply(*bitmap, *bitmap, FTransparency);
  CanvasAlphaBlendDraw(*bitmap->Canvas(), area, ACanvas, FCommentRect);
}

void TkyxGraphComment::BorderDraw(TCanvas& ACanvas) {
  // No edges and all four edges both mean a closed rectangle; any other set is drawn line by line.
  if (FBorders.Empty() || TBevelEdges{beLeft, beTop, beRight, beBottom} <= FBorders) {
    // With an empty set this draws no line and only prepares pen and brush. The clear brush is
    // needed so that Rectangle does not paint over the background.
    BorderEdgesDraw(ACanvas, TBevelEdges{});
    ACanvas.Rectangle(FCommentRect);
    return;
  }
  BorderEdgesDraw(ACanvas, FBorders);
}

void TkyxGraphComment::BorderEdgesDraw(TCanvas& ACanvas, TBevelEdges AEdges) {
  ACanvas.Brush()->SetStyle(bsClear);
  ACanvas.Pen()->SetColor(FBorderColor);
  ACanvas.Pen()->SetWidth(PixelsScaleByCanvas(FBorderPenWidth, ACanvas));
  ACanvas.Pen()->SetStyle(FBorderStyle);
  const TRect& r = FCommentRect;
  auto line = [&ACanvas](int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    ACanvas.MoveTo(X1, Y1);
    ACanvas.LineTo(X2, Y2);
  };
  if (AEdges.Contains(beLeft)) line(r.Left, r.Top, r.Left, r.Bottom);
  if (AEdges.Contains(beTop)) line(r.Left, r.Top, r.Right, r.Top);
  if (AEdges.Contains(beRight)) line(r.Right, r.Top, r.Right, r.Bottom);
  if (AEdges.Contains(beBottom)) line(r.Left, r.Bottom, r.Right, r.Bottom);
}

void TkyxGraphComment::TextDraw(TCanvas& ACanvas) {
  ACanvas.Brush()->SetStyle(bsClear);
  ACanvas.Pen()->SetStyle(psClear);
  CanvasFontAssign(ACanvas, *FontGet());
  TRect rect;
  TextRectFit(rect, ACanvas, FText);
  // Stored even when the text is not drawn, because TextRect also serves hit tests, such as the
  // edge test of range comments.
  TextRectSet(rect);
  if (!DrawTextIsRequired()) return;
  // Must follow CanvasFontAssign, which would otherwise overwrite this colour with that of the
  // comment's font.
  if (GraphCommentTextIsPlaceholder(FText)) ACanvas.Font()->SetColor(clInactiveCaption);
  TRect target = FTextRect;
  ACanvas.DrawText(FText, target, CGraphCommentTextFlags);
}

// Shows the highlight as a frame around the box. The clip region is the box grown by the
// selection's Size minus the box itself: with Size 5, a box from 10,10 to 110,60 gets a frame
// reaching from 5,5 to 115,65. The highlight is drawn for the whole client area, and the clipping
// leaves only the frame.
void TkyxGraphComment::SelectionDraw(TCanvas& ACanvas) {
  TkyxGraphSelection* selection = GraphSelectionGet(Owner());
  const int32_t grow = selection->Size();
  TRegion frame = TRegion::RectRegion(FCommentRect.Inflate(grow, grow));
  frame.Combine(TRegion::RectRegion(FCommentRect), RGN_DIFF);
  const TRect client = ClientRect();
  ACanvas.SelectClipRgn(&frame);
  try {
    TBitmap* highlight = selection->HighlightBitmapGet();
    CanvasAlphaBlendDraw(*highlight->Canvas(), TRect{0, 0, highlight->Width(), highlight->Height()}, ACanvas, client);
  } catch (...) {
    // The clip region belongs to the canvas and would outlast this method; without the reset, on
    // failure as on success, later drawing would be confined to the frame.
    const TRegion reset = TRegion::RectRegion(client);
    ACanvas.SelectClipRgn(&reset);
    throw;
  }
  const TRegion reset = TRegion::RectRegion(client);
  ACanvas.SelectClipRgn(&reset);
}

void TkyxGraphComment::DeleteIconDraw(TCanvas& ACanvas) {
  if (!DeleteIconVisible()) return;
  TkyxGraphLayer_Comments* layer = GraphCommentsLayerGet(Owner());
  // Uses the graph's last mouse position, as painting receives no point; the active picture
  // appears only while the pointer is on the icon.
  const bool active = MouseInDeleteRect(GraphMouseMovePointGet(Owner()));
  TkyxGraphPicture* picture = active ? layer->Button_DeleteGet() : layer->Button_Delete_NotActiveGet();
  ACanvas.Draw(FCommentRect.Right - CGraphCommentDeleteIconSize, FCommentRect.Top, picture->PictureGet()->Graphic());
}

// --- TkyxGraphComments ---------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphComments) {}

// Sets the GraphID before adding, so whoever reacts to the new item finds it complete; an ID the
// comment already had is replaced. Finally the list subscribes to the comment's property changes.
void TkyxGraphComments::Append(TkyxGraphComment* AGraphComment, const std::string& AGraphID) {
  KYX_ASSERT(AGraphComment != nullptr);
  AGraphComment->GraphIDSet(AGraphID);
  ItemsGet()->Add(AGraphComment);
  AGraphComment->PropertyChangeNotificationForce(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
}

TkyxGraphComment* TkyxGraphComments::ItemGet(int32_t AIndex) {
  return static_cast<TkyxGraphComment*>(TkyxNotifyableObjectListWrapper::ItemGet(AIndex));
}

// Moves the comment one place towards the end of the list per call. The last item and a comment
// not in the list stay untouched, and the loop bound keeps i + 1 a valid index.
void TkyxGraphComments::BringToFront(TkyxGraphComment* AGraphComment) {
  const int32_t count = CountGet();
  for (int32_t i = 0; i + 1 < count; ++i)
    if (ItemGet(i) == AGraphComment) {
      ItemsGet()->Move(i, i + 1);
      // Without this return the loop would meet the same comment again at i + 1 and carry it on to
      // the end.
      return;
    }
}

// The counterpart, one place towards the start; beginning at 1 leaves the first item alone and
// keeps i - 1 valid.
void TkyxGraphComments::SendToBack(TkyxGraphComment* AGraphComment) {
  const int32_t count = CountGet();
  for (int32_t i = 1; i < count; ++i)
    if (ItemGet(i) == AGraphComment) {
      ItemsGet()->Move(i, i - 1);
      return;
    }
}

// Climbs two owners, from the list to its layer and from there to the graph; nullptr when either
// is not of the expected kind.
TComponent* TkyxGraphComments::GraphGet() const {
  auto* layer = dynamic_cast<TkyxGraphElement*>(Owner());
  return layer != nullptr ? dynamic_cast<TComponent*>(layer->Owner()) : nullptr;
}

void TkyxGraphComments::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphComments*>(ADest);
  if (dest == nullptr) {
    TkyxNotifyableObjectListWrapper::AssignTo(ADest);
    return;
  }
  // Clearing the destination first would free the very comments to copy.
  if (dest == this) return;
  // Looked up and checked before Clear, so a destination without a graph fails with its comments
  // still in place.
  TComponent* graph = dest->GraphGet();
  KYX_ASSERT(graph != nullptr);
  dest->Clear();
  for (int32_t i = 0; i < CountGet(); ++i) {
    TkyxGraphComment* source = ItemGet(i);
    // Uses the source's runtime class, so a range comment is copied as the same kind of range
    // comment, with the destination's graph as owner.
    auto* comment = dynamic_cast<TkyxGraphComment*>(source->ClassType()->Create(graph));
    KYX_ASSERT(comment != nullptr);
    try {
      comment->Assign(source);
      dest->Append(comment, source->GraphID());
    } catch (...) {
      delete comment;
      throw;
    }
  }
}

// --- Module functions ------------------------------------------------------------

int64_t GraphMouseMovePointPack(const TPoint& APoint) {
  // Y goes into the upper half and X into the lower. The step through uint32_t stops a negative X
  // from spreading its sign bits over Y: X = -1, Y = 2 gives 0x00000002FFFFFFFF.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(APoint.Y)) << 32) |
                              static_cast<uint32_t>(APoint.X));
}

TPoint GraphMouseMovePointUnpack(int64_t AValue) {
  const auto bits = static_cast<uint64_t>(AValue);
  // Narrowing each half to 32 bits brings the sign back: the low half 0xFFFFFFFF becomes -1 again.
  return TPoint{static_cast<int32_t>(static_cast<uint32_t>(bits)), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

TPoint GraphMouseMovePointGet(TPersistent* AGraph) {
  // Read by property name, so this code does not need the graph's class; the property must hold a
  // point in the packed form above.
  return GraphMouseMovePointUnpack(GetInt64Prop(AGraph, "MouseMovePoint"));
}

TObject* GraphStoredElementCreate(std::string_view AClassName, TClass ABaseClass, TComponent* AGraph) {
  KYX_ASSERT(ABaseClass != nullptr);
  KYX_ASSERT(AGraph != nullptr);
  const std::string name(AClassName);
  TClass cls = GetClass(AClassName);
  // A class the program does not know fails the consistency check.
  if (cls == nullptr) AssertFailed(("Class " + name + " not found").c_str(), __FILE__, __LINE__);
  // A file names the class; only the kinds the graph keeps may be made from it.
  if (!cls->InheritsFrom(ABaseClass)) throw EClassNotFound("Class " + name + " is not a " + ABaseClass->Name());
  // A class that cannot be instantiated yields nullptr here and so ends in the same exception as a
  // failed creation.
  TObject* result = cls->CanCreate() ? cls->Create(AGraph) : nullptr;
  if (result == nullptr) throw EClassNotFound("Class " + name + " cannot be created");
  return result;
}

TkyxGraphComment* GraphStoredCommentCreate(std::string_view AClassName, TComponent* AGraph) {
  // The cast holds because the call has already rejected every class that does not descend from
  // TkyxGraphComment.
  return static_cast<TkyxGraphComment*>(
      GraphStoredElementCreate(AClassName, TkyxGraphComment::StaticClass(), AGraph));
}

}  // namespace kyx
