/*
 * Lays out and paints two container controls, a captioned group box and a bevelled panel, and
 * registers their properties. In both, AdjustClientRect takes from the children's area the space
 * that Paint uses along the edges, so the two methods must change together. The panel's setters
 * store a changed value and invalidate, leaving the drawing to Paint. Both Paint methods fill the
 * background first, draw the edges through one shared outline helper and put the caption on top.
 */
#include "platform/rtl/ExtCtrls.h"

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TBevelCut, "bvNone", "bvLowered", "bvRaised", "bvSpace")

namespace {

// A rectangle's outline, top and left edges in ATopLeft, bottom and right
// in ABottomRight, one pixel wide, inside ARect.
void ExtCtrlsFrame3D(TCanvas& ACanvas, const TRect& ARect, TColor ATopLeft, TColor ABottomRight) {
  // Right and Bottom lie just outside the rectangle: with Right at 185 the edge is drawn at x 184.
  const int32_t right = ARect.Right - 1;
  const int32_t bottom = ARect.Bottom - 1;
  ACanvas.Pen()->SetStyle(psSolid);
  ACanvas.Pen()->SetWidth(1);
  ACanvas.Pen()->SetColor(ATopLeft);
  ACanvas.MoveTo(ARect.Left, bottom);
  ACanvas.LineTo(ARect.Left, ARect.Top);
  ACanvas.LineTo(right, ARect.Top);
  ACanvas.Pen()->SetColor(ABottomRight);
  ACanvas.LineTo(right, bottom);
  // Ends one pixel beyond the left edge, so the corner pixel is covered even though LineTo leaves
  // out its end point.
  ACanvas.LineTo(ARect.Left - 1, bottom);
}

}  // namespace

// --- Group box -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomGroupBox) { b.Prop("Caption", &TCustomGroupBox::Text, &TCustomGroupBox::SetText); }

TCustomGroupBox::TCustomGroupBox(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks,
                                csReplicatable, csParentBackground, csGestures};
  SetBounds(0, 0, 185, 105);
}

void TCustomGroupBox::AdjustClientRect(TRect& ARect) {
  TCustomControl::AdjustClientRect(ARect);
  Canvas()->SetFont(Font());
  // From 0, 0, 185, 105 and a text height of 13, the children get 2, 15, 183, 103.
  ARect.Top += Canvas()->TextHeight("0");
  ARect = ARect.Inflate(-2, -2);
}

void TCustomGroupBox::Paint() {
  TCanvas& canvas = *Canvas();
  canvas.SetFont(Font());
  const int32_t h = canvas.TextHeight("0");
  canvas.Brush()->SetColor(Color());
  canvas.FillRect(ClientRect());
  // An etched frame: a light outline one pixel right and down of a dark one.
  TRect frame{0, h / 2 - 1, Width(), Height()};
  // With h at 13 the dark outline starts at y 5 and this light one at y 6.
  ExtCtrlsFrame3D(canvas, TRect{frame.Left + 1, frame.Top + 1, frame.Right, frame.Bottom}, clBtnHighlight,
                  clBtnHighlight);
  // Drawn second, so that the dark outline wins at the pixels where the two cross.
  ExtCtrlsFrame3D(canvas, TRect{frame.Left, frame.Top, frame.Right - 1, frame.Bottom - 1}, clBtnShadow, clBtnShadow);
  if (Text().empty()) return;
  TRect text{8, 0, 8, h};
  // DT_CALCRECT draws nothing; it sizes the rectangle to the caption, so that the fill below
  // clears only the piece of frame behind the text.
  canvas.DrawText(Text(), text, DT_CALCRECT | DT_SINGLELINE);
  canvas.Brush()->SetColor(Color());
  canvas.FillRect(text);
  canvas.SetBkMode(TRANSPARENT);
  canvas.DrawText(Text(), text, DT_SINGLELINE);
}

KYX_IMPLEMENT_CLASS(TGroupBox) {}

TGroupBox::TGroupBox(TComponent* AOwner) : TCustomGroupBox(AOwner) {}

// --- Panel ---------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomPanel) {
  b.Prop("Caption", &TCustomPanel::Text, &TCustomPanel::SetText);
  // These defaults repeat the field initialisers in the header; change both together.
  b.Prop("BevelInner", &TCustomPanel::BevelInner, &TCustomPanel::SetBevelInner).Default(bvNone);
  b.Prop("BevelOuter", &TCustomPanel::BevelOuter, &TCustomPanel::SetBevelOuter).Default(bvRaised);
  b.Prop("BevelWidth", &TCustomPanel::BevelWidth, &TCustomPanel::SetBevelWidth).Default(1);
  b.Prop("Alignment", &TCustomPanel::Alignment, &TCustomPanel::SetAlignment).Default(taCenter);
  b.Prop("ShowCaption", &TCustomPanel::ShowCaption, &TCustomPanel::SetShowCaption).Default(true);
}

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csOpaque,
                                csDoubleClicks, csReplicatable, csParentBackground, csGestures};
  SetBounds(0, 0, 185, 41);
}

void TCustomPanel::SetBevelInner(TBevelCut AValue) {
  if (AValue == FBevelInner) return;
  FBevelInner = AValue;
  Invalidate();
}

void TCustomPanel::SetBevelOuter(TBevelCut AValue) {
  if (AValue == FBevelOuter) return;
  FBevelOuter = AValue;
  Invalidate();
}

void TCustomPanel::SetBevelWidth(int32_t AValue) {
  // Thrown before anything is stored, so the old width stays. A negative width would make
  // AdjustClientRect enlarge the children's area.
  if (AValue < 1) throw ERangeError("Bevel width must be at least 1");
  if (AValue == FBevelWidth) return;
  FBevelWidth = AValue;
  Invalidate();
}

void TCustomPanel::SetAlignment(TAlignment AValue) {
  if (AValue == FAlignment) return;
  FAlignment = AValue;
  Invalidate();
}

void TCustomPanel::SetShowCaption(bool AValue) {
  if (AValue == FShowCaption) return;
  FShowCaption = AValue;
  Invalidate();
}

void TCustomPanel::AdjustClientRect(TRect& ARect) {
  TCustomControl::AdjustClientRect(ARect);
  int32_t bevel = 0;
  if (FBevelOuter != bvNone) bevel += FBevelWidth;
  if (FBevelInner != bvNone) bevel += FBevelWidth;
  // With BevelWidth 2 and both bevels set, bevel is 4 and 185 by 41 shrinks to 177 by 33.
  ARect = ARect.Inflate(-bevel, -bevel);
}

void TCustomPanel::Paint() {
  TCanvas& canvas = *Canvas();
  TRect rect = ClientRect();
  canvas.Brush()->SetColor(Color());
  canvas.FillRect(rect);
  // The outer bevel goes first; each pass shrinks rect by a pixel per side, so the inner bevel
  // starts where the outer one ended and the caption gets what remains.
  for (TBevelCut cut : {FBevelOuter, FBevelInner}) {
    if (cut == bvNone) continue;
    for (int32_t i = 0; i < FBevelWidth; ++i) {
      // bvSpace matches neither test: it draws nothing but still uses up its width.
      if (cut == bvLowered) ExtCtrlsFrame3D(canvas, rect, clBtnShadow, clBtnHighlight);
      if (cut == bvRaised) ExtCtrlsFrame3D(canvas, rect, clBtnHighlight, clBtnShadow);
      rect = rect.Inflate(-1, -1);
    }
  }
  if (!FShowCaption || Text().empty()) return;
  canvas.SetFont(Font());
  canvas.SetBkMode(TRANSPARENT);
  uint32_t flags = DT_SINGLELINE | DT_VCENTER;
  if (FAlignment == taCenter) flags |= DT_CENTER;
  if (FAlignment == taRightJustify) flags |= DT_RIGHT;
  canvas.DrawText(Text(), rect, flags);
}

KYX_IMPLEMENT_CLASS(TPanel) {}

TPanel::TPanel(TComponent* AOwner) : TCustomPanel(AOwner) {}

}  // namespace kyx
