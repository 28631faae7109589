#pragma once
// Comments on a graph: the notes a user places on it. TkyxGraphComment is
// what every comment shares (its look, text layout, hit tests and the
// drawing steps); it paints nothing by itself, its subclasses put the steps
// together (the block comment). TkyxGraphComments is the ordered list of a
// graph's comments: it owns them, the last one is drawn on top, and a
// comment freed elsewhere leaves it by itself.
//
//   auto* c = Create<TkyxGraphComment_BlockFloat>(graph);
//   comments->Append(c, graphId);         // GraphID set, c's changes relayed
//   if (c->MouseInDeleteRect(p)) c->Delete();
//
// The owner of a comment is always the graph control; sizes stored in the
// comment (margins, border width) are screen pixels. The graph's storage
// makes stored comments only through GraphStoredElementCreate, which refuses
// any class a file names that is not a comment (or, for links, a link).
// User-interface thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/Common/kyxNotifyableObjectListWrapper.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

class TComponent;
class TkyxGraphLayer_Comments;

enum TkyxBackgroundFillType : uint8_t { kyxbgftSolid, kyxbgftLeftToRightGradient, kyxbgftBottomToTopGradient };
KYX_DECLARE_ENUM_TYPEINFO(TkyxBackgroundFillType)

// The edges of a comment's box that its border draws.
enum TBevelEdge : uint8_t { beLeft, beTop, beRight, beBottom };
KYX_DECLARE_ENUM_TYPEINFO(TBevelEdge)
using TBevelEdges = TSet<TBevelEdge>;
KYX_DECLARE_SET_TYPEINFO(TBevelEdges)

// Holds an object's change notifications for a scope (they are dropped,
// not delivered): a copy into the object announces "*" once afterwards.
//
//   {
//     TkyxGraphNotificationsLock lock(dest);
//     dest->TextSet(...); dest->FillSet(...);   // nobody hears these
//   }
//   dest->PropertyChanged("*");
class TkyxGraphNotificationsLock {
public:
  explicit TkyxGraphNotificationsLock(TkyxPersistent* AObject);
  // The list of an object that is no persistent (a collection item's).
  explicit TkyxGraphNotificationsLock(TkyxPropertyChangeNotifications* AList);
  ~TkyxGraphNotificationsLock();
  TkyxGraphNotificationsLock(const TkyxGraphNotificationsLock&) = delete;
  TkyxGraphNotificationsLock& operator=(const TkyxGraphNotificationsLock&) = delete;

private:
  TkyxPropertyChangeNotifications* FList;
};

// The text of a new comment; drawn greyed and selected whole in the editor.
inline constexpr std::string_view CkyxGraphComment_TextPlaceholder = "Please type here comment text";
// Whether AText is the placeholder, letter case ignored.
bool GraphCommentTextIsPlaceholder(std::string_view AText);

class TkyxGraphComment : public TkyxGraphSelectableElement {
  KYX_DECLARE_CLASS(TkyxGraphComment, TkyxGraphSelectableElement)
public:
  explicit TkyxGraphComment(TPersistent* AOwner);
  // Frees the font.
  ~TkyxGraphComment() override;

  // Under the destination's notification lock: the element's own copy, then
  // Text, GraphID, BackgroundColor, Font, Transparency, TextMargin_Horz,
  // TextMargin_FromTop, Fill and the gradient colours (not the border, the
  // borders or Enabled); afterwards the destination announces "*".
  void AssignTo(TPersistent* ADest) override;
  // The hand-point cursor.
  TCursor CursorGet() const override;
  // False when not Enabled; else whether CommentRect holds the point (right
  // and bottom edges outside), remembered in MouseInCommentRect.
  bool MouseInSelection(const TPoint& APoint) override;

  // --- Properties. Setters do nothing for the value held, else store it and
  // announce the property's name.
  TColor BackgroundColor() const { return FBackgroundColor; }
  void BackgroundColorSet(TColor AValue);
  TColor BorderColor() const { return FBorderColor; }
  void BorderColorSet(TColor AValue);
  // Screen pixels.
  int32_t BorderPenWidth() const { return FBorderPenWidth; }
  void BorderPenWidthSet(int32_t AValue);
  TBevelEdges Borders() const { return FBorders; }
  void BordersSet(TBevelEdges AValue);
  TPenStyle BorderStyle() const { return FBorderStyle; }
  void BorderStyleSet(TPenStyle AValue);
  bool Enabled() const { return FEnabled; }
  void EnabledSet(bool AValue);
  TkyxBackgroundFillType Fill() const { return FFill; }
  void FillSet(TkyxBackgroundFillType AValue);
  TColor GradientStartColor() const { return FGradientStartColor; }
  void GradientStartColorSet(TColor AValue);
  TColor GradientEndColor() const { return FGradientEndColor; }
  void GradientEndColorSet(TColor AValue);
  const std::string& GraphID() const { return FGraphID; }
  void GraphIDSet(const std::string& AValue);
  const std::string& Text() const { return FText; }
  void TextSet(const std::string& AValue);
  // Screen pixels.
  int32_t TextMargin_FromTop() const { return FTextMargin_FromTop; }
  void TextMargin_FromTopSet(int32_t AValue);
  int32_t TextMargin_Horz() const { return FTextMargin_Horz; }
  void TextMargin_HorzSet(int32_t AValue);
  // 0 to 100; larger values are held to 100.
  TPercent Transparency() const { return FTransparency; }
  void TransparencySet(TPercent AValue);
  // Made with the name "Segoe UI" when missing.
  TFont* FontGet() const;
  // Copies AValue into the own font (unless it is that font) and announces "Font".
  void FontSet(TFont* AValue);

  // The box and the text's place in canvas pixels, set by the layout. The
  // setters store a changed rectangle and call the hook; they announce nothing.
  const TRect& CommentRect() const { return FCommentRect; }
  void CommentRectSet(const TRect& AValue);
  const TRect& TextRect() const { return FTextRect; }
  void TextRectSet(const TRect& AValue);

  bool Deleted() const { return FDeleted; }
  bool MouseInCommentRect() const { return FMouseInCommentRect; }
  void MouseInCommentRectSet(bool AValue) { FMouseInCommentRect = AValue; }
  // Text when it has at most 45 characters, else its first 42 and "...".
  std::string ShortTextGet() const;

  // Screen pixels; the subclass keeps it.
  virtual int32_t WidthGet() = 0;
  virtual void WidthSet(int32_t AValue) = 0;

  // --- Hit tests and actions
  // False when not Enabled; else whether the point lies in the 16 x 16
  // square at the top right corner of CommentRect.
  bool MouseInDeleteRect(const TPoint& APoint) const;
  // Sets Deleted and frees the comment (which leaves its list).
  void Delete();
  // Moves the comment by the pointer's step from APoint1 to APoint2; nothing here.
  virtual void CoordSet(const TPoint& APoint1, const TPoint& APoint2);

  // --- Layout and drawing steps, each on the given canvas.
  // The word-wrapped rectangle of AText inside CommentRect: at least as wide
  // as the letter "W", centred, TextMargin_FromTop below the box's top.
  void TextRectFit(TRect& ARect, TCanvas& ACanvas, std::string_view AText) const;
  // Nothing at Transparency 100; else the fill (exactly white pixels
  // transparent) blended at the opacity 100 - Transparency onto CommentRect.
  // A fill type outside the enumeration raises EkyxCaseExpressionNotHandled.
  void BackgroundDraw(TCanvas& ACanvas);
  // The whole rectangle when Borders is empty or full, else one line per edge.
  virtual void BorderDraw(TCanvas& ACanvas);
  // Lays the text out into TextRect and, when DrawTextIsRequired, draws it
  // (greyed while it is the placeholder).
  void TextDraw(TCanvas& ACanvas);
  // The selection's highlight over a frame of the selection's Size around
  // CommentRect.
  void SelectionDraw(TCanvas& ACanvas);
  // The comments layer's active or inactive delete picture at the top right
  // corner, while DeleteIconVisible.
  void DeleteIconDraw(TCanvas& ACanvas);

  // The text laid out and drawn; Text here.
  virtual std::string DisplayTextGet();
  // Whether the delete icon is drawn; MouseInCommentRect here.
  virtual bool DeleteIconVisible();
  // Whether the comment's own text drawing runs; True here.
  virtual bool DrawTextIsRequired();

protected:
  // The border pen (BorderColor, BorderPenWidth scaled by the canvas,
  // BorderStyle) over a clear brush, then one line along CommentRect's side
  // for each of AEdges.
  void BorderEdgesDraw(TCanvas& ACanvas, TBevelEdges AEdges);
  // Hooks after CommentRect or TextRect changed; empty here.
  virtual void CommentRectChanged(const TRect& ARect);
  virtual void TextRectChanged(const TRect& ARect);

private:
  TColor FBackgroundColor;
  TColor FBorderColor;
  int32_t FBorderPenWidth = 1;
  TBevelEdges FBorders;
  TPenStyle FBorderStyle = psSolid;
  TRect FCommentRect;
  bool FDeleted = false;
  bool FEnabled = true;
  TkyxBackgroundFillType FFill = kyxbgftSolid;
  TColor FGradientStartColor;
  TColor FGradientEndColor;
  std::string FGraphID;
  bool FMouseInCommentRect = false;
  std::string FText;
  mutable TFont* FFont = nullptr;
  int32_t FTextMargin_FromTop = 10;
  int32_t FTextMargin_Horz = 10;
  TRect FTextRect;
  TPercent FTransparency = 0;
};

// The graph's comments, in painting order; owns them.
class TkyxGraphComments : public TkyxNotifyableObjectListWrapper {
  KYX_DECLARE_CLASS(TkyxGraphComments, TkyxNotifyableObjectListWrapper)
public:
  TkyxGraphComments() = default;
  // AOwner: the comments layer.
  explicit TkyxGraphComments(TkyxPersistent* AOwner) : TkyxNotifyableObjectListWrapper(AOwner) {}

  // The comment must be given (consistency check); its GraphID becomes
  // AGraphID, it goes to the end and its changes are relayed as the list's.
  void Append(TkyxGraphComment* AGraphComment, const std::string& AGraphID);
  TkyxGraphComment* ItemGet(int32_t AIndex) override;
  // One place towards the end (front) or the start (back); nothing for a
  // comment already there or not listed.
  void BringToFront(TkyxGraphComment* AGraphComment);
  void SendToBack(TkyxGraphComment* AGraphComment);
  // Into another list: it is cleared, then gets a new comment of the same
  // class for each, owned by the graph (the owner of the layer that owns the
  // destination), copied and appended with its GraphID.
  void AssignTo(TPersistent* ADest) override;

  // The graph that owns the comments: the owner of the owning layer.
  TComponent* GraphGet() const;
};

// The graph's last mouse position, its published property "MouseMovePoint".
// Published properties cannot be records, so the graph publishes the point
// packed into 64 bits by GraphMouseMovePointPack: X in the low half, Y in
// the high half, each as a 32-bit two's complement value.
TPoint GraphMouseMovePointGet(TPersistent* AGraph);
int64_t GraphMouseMovePointPack(const TPoint& APoint);
TPoint GraphMouseMovePointUnpack(int64_t AValue);

// The graph's storage: makes the object of the registered class named
// AClassName with the graph as owner, only when that class descends from
// ABaseClass (TkyxGraphComment for comments, the link class for links) and
// can be made. An unknown name fails the consistency check ("Class %s not
// found"); a class of another kind raises EClassNotFound "Class %s is not a
// %s", an abstract one EClassNotFound "Class %s cannot be created".
TObject* GraphStoredElementCreate(std::string_view AClassName, TClass ABaseClass, TComponent* AGraph);
// The comment form: ABaseClass is TkyxGraphComment.
TkyxGraphComment* GraphStoredCommentCreate(std::string_view AClassName, TComponent* AGraph);

}  // namespace kyx
