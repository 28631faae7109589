/*
 * Draws a 3D surface, or a row of flat slices through sampled data, into a kept bitmap and copies
 * that bitmap to the control. Changes to the projection, surface, legend or header arrive through
 * handlers that mark the bitmap stale and request a repaint; Paint then refits the viewport and
 * redraws, or just copies the bitmap when it is still valid. A timer makes views coarse while they
 * change and refines them step by step once the user pauses. BeginUpdate and EndUpdate must be
 * paired; between them, repaint requests are only counted and end in a single repaint.
 */
#include "lib/Graph3D/kyxGraph3D.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxSysUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph3D/kyxGraph3D_Legend.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ExtTimer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraph3D_PaintMode, "kyxgpmSurface", "kyxgpmSlicesY")

namespace {

// The refinement's first step waits for the user to finish a change; the
// later ones follow at a quicker pace.
constexpr uint32_t CGraph3D_RefineFirstInterval = 1500;
constexpr uint32_t CGraph3D_RefineNextInterval = 500;

// Values of the slices mode closer than this count as equal.
constexpr double CGraph3D_ValuesEpsilon = 1e-6;

int32_t Graph3D_Round(double AValue) { return CheckedCast<int32_t>(Round(AValue)); }

// A whole number held as a double (a Floor or Ceil) as an Integer; out of
// range raises EIntOverflow instead of wrapping.
int32_t Graph3D_WholeToInt32(double AValue) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too; converting it to an integer would be undefined.
  if (!(AValue >= -2147483648.0 && AValue <= 2147483647.0)) throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(AValue);
}

// A one-pixel frame in the brush's colour just inside ARect.
void Graph3D_FrameRect(TCanvas& ACanvas, const TRect& ARect) {
  // Right and Bottom are exclusive, so the far strips start one pixel before them: for 0, 0, 10, 5
  // the bottom strip is row 4 and the right strip is column 9.
  if (ARect.IsEmpty()) return;
  ACanvas.FillRect({ARect.Left, ARect.Top, ARect.Right, ARect.Top + 1});
  ACanvas.FillRect({ARect.Left, ARect.Bottom - 1, ARect.Right, ARect.Bottom});
  ACanvas.FillRect({ARect.Left, ARect.Top, ARect.Left + 1, ARect.Bottom});
  ACanvas.FillRect({ARect.Right - 1, ARect.Top, ARect.Right, ARect.Bottom});
}

// -1, 0 or 1 as A lies below, within AEpsilon of, or above B.
int32_t Graph3D_CompareValue(double A, double B, double AEpsilon) {
  // With an epsilon of 1e-6, 1.0000005 and 1 compare as equal, while 1.00001 and 1 give 1.
  if (std::abs(A - B) <= AEpsilon) return 0;
  return A < B ? -1 : 1;
}

}  // namespace

// --- TkyxGraph3D_Header -----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph3D_Header) {
  using C = TkyxGraph3D_Header;
  b.Prop("Caption", &C::Caption, &C::CaptionSet);
  b.Prop("Font", &C::Font, &C::FontSet);
  b.Prop("Visible", &C::Visible, &C::VisibleSet).Default(false);
}

TkyxGraph3D_Header::TkyxGraph3D_Header(TkyxGraph3D* AOwner) : FOwner(AOwner) {
  KYX_ASSERT(AOwner != nullptr);
  FFont = new TFont();
  // The owner's font is copied before OnChange is attached, so this first assignment is not
  // reported to an owner that is still being constructed.
  FFont->Assign(AOwner->Font());
  FFont->OnChange = TNotifyEvent::Of(this, &TkyxGraph3D_Header::FontChange);
}

TkyxGraph3D_Header::~TkyxGraph3D_Header() { delete FFont; }

void TkyxGraph3D_Header::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraph3D_Header*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->FontSet(FFont);
  dest->VisibleSet(FVisible);
  dest->CaptionSet(FCaption);
}

void TkyxGraph3D_Header::CaptionSet(const std::string& AValue) {
  if (FCaption == AValue) return;
  FCaption = AValue;
  Change();
}

// Copies into the header's own font and does not keep the argument. The repaint follows from the
// font's OnChange, which leads to FontChange.
void TkyxGraph3D_Header::FontSet(TFont* AValue) { FFont->Assign(AValue); }

void TkyxGraph3D_Header::VisibleSet(bool AValue) {
  if (FVisible == AValue) return;
  FVisible = AValue;
  Change();
}

void TkyxGraph3D_Header::Change() {
  // The caption is part of the kept picture: a caption of the same width
  // would otherwise never be drawn.
  FOwner->BitmapInvalidate();
  FOwner->Invalidate();
}

void TkyxGraph3D_Header::FontChange(TObject*) { Change(); }

void TkyxGraph3D_Header::PaintTo(TCanvas* ACanvas, bool ACalcOnly) {
  // A header that shows nothing must leave an empty rectangle behind: ViewportUpdate and
  // StatusTextPaint reserve room down to its bottom, and Paint compares it with the previous one
  // to notice that the layout has moved.
  if (!FVisible || FCaption.empty()) {
    FDrawRect = TRect{};
    return;
  }
  // The font is set even for a measuring call, because the rectangle depends on it. Paint calls
  // first with ACalcOnly to learn the size and again later to draw.
  ACanvas->Font()->Assign(FFont);
  ACanvas->Brush()->SetStyle(bsClear);
  const TPoint anchor{ACanvas->ClipRect().Width() / 2, 0};
  AlignedTextDraw(FDrawRect, *ACanvas, anchor, FCaption, std::abs(FFont->Height()) / 4, 0, 3, ACalcOnly);
}

// --- TkyxGraph3D ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph3D) {
  using C = TkyxGraph3D;
  b.Prop("DynamicResolution", &C::DynamicResolution, &C::DynamicResolutionSet).Default(true);
  b.Prop("Header", &C::Header, &C::HeaderSet);
  b.Prop("Legend", &C::Legend, &C::LegendSet);
  b.Prop("PaintMode", &C::PaintMode, &C::PaintModeSet);
  b.Prop("Projection", &C::Projection, &C::ProjectionSet);
  b.Prop("Surface", &C::Surface, &C::SurfaceSet);
}

TkyxGraph3D::TkyxGraph3D(TComponent* AOwner) : TCustomControl(AOwner) {
  TControlStyle style = ControlStyle();
  style.Include(csCaptureMouse);
  style.Include(csClickEvents);
  // Promises that the control covers its whole area itself, which Paint does by drawing a bitmap
  // of the control's full size.
  style.Include(csOpaque);
  style.Include(csDoubleClicks);
  style.Exclude(csNoStdEvents);
  SetControlStyle(style);

  FHeader = new TkyxGraph3D_Header(this);

  FBitmap = new TBitmap();
  FBitmap->SetPixelFormat(pf32bit);
  FBitmapTemp = new TBitmap();
  FBitmapTemp->SetPixelFormat(pf32bit);
  // The mask is handed to the surface's painting and drawn by nobody: a
  // placeholder that holds no pixels.
  FBitmapMask = new TBitmap();
  BitmapsResize(Width(), Height());

  FProjection = Create<TkyxProjection>();
  // The surface and, below, the 3D canvas are built on this one projection object. It is therefore
  // never replaced later; ProjectionSet only assigns into it.
  FSurface = new TkyxSurface3D(FProjection);
  FSurface->OnChange = TNotifyEvent::Of(this, &TkyxGraph3D::SurfaceChange);
  FSurface->FOnBeforeRender = TNotifyEvent::Of(this, &TkyxGraph3D::SurfaceBeforeRender);
  FProjection->OnChange = TNotifyEvent::Of(this, &TkyxGraph3D::ProjectionChange);

  ViewportUpdate();

  FCanvas3D = new TkyxCanvas3D(FBitmap->Canvas(), FProjection);

  FLegend = new TkyxGraphLegend(FSurface);
  FLegend->OnChange = TNotifyEvent::Of(this, &TkyxGraph3D::LegendChange);
  // A change of the control's font arrives as CM_FONTCHANGED (WndProc).

  DynamicResolutionSet(true);
}

// Objects go before the ones they were built on: the legend before the surface, the 3D canvas
// before the bitmap whose canvas it draws on, and both surface and canvas before the projection.
TkyxGraph3D::~TkyxGraph3D() {
  delete FLegend;
  FLegend = nullptr;
  delete FDynamicResolutionTimer;
  FDynamicResolutionTimer = nullptr;
  delete FCanvas3D;
  FCanvas3D = nullptr;
  delete FSurface;
  FSurface = nullptr;
  delete FProjection;
  FProjection = nullptr;
  delete FBitmap;
  FBitmap = nullptr;
  delete FBitmapMask;
  FBitmapMask = nullptr;
  delete FBitmapTemp;
  FBitmapTemp = nullptr;
  delete FHeader;
  FHeader = nullptr;
}

// For another graph this copies the colour, legend, projection and surface inside one update
// bracket, so the destination repaints once. Its header, paint mode and slice data stay as they
// were.
void TkyxGraph3D::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraph3D*>(ADest);
  if (dest == nullptr) {
    TCustomControl::AssignTo(ADest);
    return;
  }
  dest->BeginUpdate();
  try {
    dest->SetColor(Color());
    dest->LegendSet(FLegend);
    dest->ProjectionSet(FProjection);
    dest->SurfaceSet(FSurface);
  } catch (...) {
    // The bracket is closed on failure as well; otherwise the destination would stay locked and
    // never repaint.
    dest->EndUpdate();
    throw;
  }
  dest->EndUpdate();
}

// Expects one row per Z value and one column per X value: 3 X values and 2 Z values need 2 rows of
// 3. Both value lists must be ascending, since ValuesIndexRangeGet takes their first and last
// entries as the extremes.
void TkyxGraph3D::DataPointsInit(const std::vector<double>& AValuesX, const std::vector<double>& AValuesZ,
                                 const TArrayOfArrayOfSingle& AValuesY) {
  // The slices read ValuesY[k][i] for every index the value ranges give:
  // a matrix of any other shape is refused before anything changes.
  if (AValuesY.size() != AValuesZ.size())
    throw ERangeError(Format("Slices need %d rows of values, one per Z value; %d given",
                             {static_cast<int64_t>(AValuesZ.size()), static_cast<int64_t>(AValuesY.size())}));
  for (size_t k = 0; k < AValuesY.size(); ++k)
    if (AValuesY[k].size() != AValuesX.size())
      throw ERangeError(Format("Row %d of the slice values holds %d values, one per X value needs %d",
                               {static_cast<int64_t>(k), static_cast<int64_t>(AValuesY[k].size()),
                                static_cast<int64_t>(AValuesX.size())}));
  // The copies are made in a local object and moved in at the end, so a failed allocation leaves
  // the earlier data whole.
  TkyxGraph3D_DataPoints points;
  points.ValuesX = AValuesX;
  points.ValuesZ = AValuesZ;
  points.ValuesY = AValuesY;
  FDataPoints = std::move(points);
  FBitmapValid = false;
  Invalidate();
}

void TkyxGraph3D::BeginUpdate() {
  FUpdateLockCount = CheckedAdd(FUpdateLockCount, 1);
  // Brackets may be nested; only the outermost one locks the surface's rendering, and only its
  // EndUpdate unlocks it.
  if (FUpdateLockCount == 1) FSurface->RenderLock();
}

void TkyxGraph3D::EndUpdate() {
  if (FUpdateLockCount != 1) {
    FUpdateLockCount = CheckedSub(FUpdateLockCount, 1);
    return;
  }
  // The closing render announces the surface's changes; they are held
  // back with the rest, so that the bracket repaints once.
  try {
    FSurface->RenderUnlock();
  } catch (...) {
    // The lock is dropped before the exception travels on, so that later Invalidate calls reach
    // the window again.
    FUpdateLockCount = 0;
    throw;
  }
  FUpdateLockCount = 0;
  // The count is already zero here, so this call goes through and also clears the suppressed
  // count. A bracket in which nobody asked for a repaint causes none.
  if (FUpdateSupressedCount > 0) Invalidate();
}

void TkyxGraph3D::Invalidate() {
  if (FUpdateLockCount > 0) {
    FUpdateSupressedCount = CheckedAdd(FUpdateSupressedCount, 1);
    return;
  }
  FUpdateSupressedCount = 0;
  TCustomControl::Invalidate();
}

// Switching off removes the timer and leaves the picture at whatever resolution it has reached.
// Code that uses the timer must therefore allow for it being null, as DynamicResolutionReset does.
void TkyxGraph3D::DynamicResolutionSet(bool AValue) {
  if (FDynamicResolution == AValue) return;
  FDynamicResolution = AValue;
  if (AValue) {
    FDynamicResolutionTimer = new TTimer(this);
    FDynamicResolutionTimer->SetInterval(CGraph3D_RefineFirstInterval);
    FDynamicResolutionTimer->SetOnTimer(TNotifyEvent::Of(this, &TkyxGraph3D::DynamicResolutionStep));
    FDynamicResolutionTimer->SetEnabled(true);
  } else {
    delete FDynamicResolutionTimer;
    FDynamicResolutionTimer = nullptr;
  }
}

void TkyxGraph3D::HeaderSet(TkyxGraph3D_Header* AValue) { FHeader->Assign(AValue); }

void TkyxGraph3D::LegendSet(TkyxGraphLegend* AValue) {
  FLegend->Assign(AValue);
  Invalidate();
}

void TkyxGraph3D::PaintModeSet(TkyxGraph3D_PaintMode AValue) {
  if (FPaintMode == AValue) return;
  FPaintMode = AValue;
  BitmapInvalidate();
  Invalidate();
}

void TkyxGraph3D::ProjectionSet(TkyxProjection* AValue) { FProjection->Assign(AValue); }

void TkyxGraph3D::SurfaceSet(TkyxSurface3D* AValue) { FSurface->Assign(AValue); }

// Starts from the client area, takes off the room for header, axis labels and legend, and hands
// the rest to the projection together with the three axis ranges. When the axes do not validate or
// the area is empty, the earlier viewport stays in force.
void TkyxGraph3D::ViewportUpdate() {
  if (!FSurface->AxesValidate()) return;
  TRect r{0, 0, Width(), Height()};
  if (r.IsEmpty()) return;
  TCanvas& canvas = *Canvas();
  // Text is measured only once a window handle exists; before that the plot gets the area without
  // header and label margins.
  if (HandleAllocated()) {
    // This rectangle comes from the header's last PaintTo, which is why Paint measures the header
    // before it calls here.
    if (FHeader->Visible() && !FHeader->Caption().empty()) r.Top = CheckedAdd(r.Top, FHeader->DrawRect().Bottom);
    // Room for the axis labels beside and above and below the box.
    const int32_t horz =
        CheckedAdd(canvas.TextWidth("-0.00"), Graph3D_WholeToInt32(std::ceil(1.5 * canvas.TextWidth("0"))));
    const int32_t vert = CheckedMul(2, canvas.TextHeight("gZ"));
    r = TRect{CheckedAdd(r.Left, horz), CheckedAdd(r.Top, vert), CheckedSub(r.Right, horz),
              CheckedSub(r.Bottom, vert)};
  }
  if (FLegend->Visible()) {
    auto sx = [&canvas](int32_t AValue) { return TkyxScreen::ToCanvasX(AValue, canvas); };
    auto sy = [&canvas](int32_t AValue) { return TkyxScreen::ToCanvasY(AValue, canvas); };
    const int32_t marginHorz2 = CheckedMul(2, FLegend->MarginHorz());
    FLegend->Projection_HeightSet(
        std::max(sy(60), CheckedSub(Height(), sy(CheckedMul(2, FLegend->MarginVert())))));
    // A tenth of the control's width less both margins, held between 36 and 50 units. At a scale
    // of 1 with margins of 8, a width of 600 gives 60 - 16 = 44, a width of 400 gives 24 and is
    // raised to 36, and a width of 1000 gives 84 and is cut to 50.
    FLegend->Projection_WidthSet(std::max(
        sx(36), std::min(sx(50), CheckedSub(Graph3D_WholeToInt32(std::floor(0.1 * Width())), sx(marginHorz2)))));
    // The colour box shrinks in proportion to the legend, between 4 and 10 units: at a scale of 1
    // a legend width of 44 gives floor(10 * 44 / 50) = 8.
    FLegend->Projection_ColorBoxWidthSet(std::max(
        sx(4), std::min(sx(10), Graph3D_WholeToInt32(std::floor(static_cast<double>(sx(10)) *
                                                                 FLegend->Projection_Width() / sx(50))))));
    const int32_t room = sx(CheckedAdd(marginHorz2, FLegend->Width()));
    if (FLegend->PositionHorz() == kyxglhpLeft)
      r.Left = CheckedAdd(r.Left, room);
    else
      r.Right = CheckedSub(r.Right, room);
  }
  TkyxProjectionAxisViewport axes[3];
  // The loop index doubles as the axis kind, so the X, Y and Z kinds must keep the values 0 to 2
  // that index this array.
  for (int32_t i = 0; i < 3; ++i) {
    const TkyxSurface3D_Axis* axis = FSurface->AxisGet(static_cast<TkyxSurface3D_AxisKind>(i));
    TkyxProjectionAxisViewport& v = axes[i];
    v.RangeFrom = axis->RangeBoundGet(kyxarbFrom);
    v.RangeTo = axis->RangeBoundGet(kyxarbTo);
    // The width keeps its sign for a reversed axis while the step count does not: 10 to 0 in steps
    // of 2 gives a width of -10 and 5 steps.
    v.RangeWidth = v.RangeTo - v.RangeFrom;
    v.StepCount = std::abs(v.RangeWidth / axis->Step());
  }
  FProjection->ViewportSetup(r, axes[kyxsakX], axes[kyxsakY], axes[kyxsakZ]);
}

// Finds the first and last index of the ascending AValues that fall between A and B. False means
// nothing is to be drawn, and the two indexes must then not be used.
bool TkyxGraph3D::ValuesIndexRangeGet(double A, double B, const std::vector<double>& AValues, int32_t& ALow,
                                      int32_t& AHigh) {
  if (AValues.empty()) return false;
  const int32_t high = CheckedCast<int32_t>(AValues.size()) - 1;
  if (Graph3D_CompareValue(AValues[high], A, CGraph3D_ValuesEpsilon) < 0) return false;
  if (Graph3D_CompareValue(AValues[0], B, CGraph3D_ValuesEpsilon) > 0) return false;
  ALow = SortedDoublesNearestIndex(A, AValues.data(), high);
  // Each bound takes in one more neighbour when that lies within the epsilon, so a rounding error
  // in the axis range does not lose an edge value. With values 0, 1, 2 and B = 1.9999999, an upper
  // index of 1 moves on to 2.
  if (ALow > 0 && Graph3D_CompareValue(AValues[ALow - 1], A, CGraph3D_ValuesEpsilon) == 0) --ALow;
  AHigh = SortedDoublesFloorIndex(B, AValues.data(), high);
  if (AHigh < high && Graph3D_CompareValue(AValues[AHigh + 1], B, CGraph3D_ValuesEpsilon) == 0) ++AHigh;
  // A reversed pair always yields false; SlicesPaint therefore swaps the Z bounds before it asks.
  return A <= B && AHigh >= ALow;
}

TRect TkyxGraph3D::BitmapClipRect() const { return FBitmap->Canvas()->ClipRect(); }

bool TkyxGraph3D::ActiveControlIs() const {
  return Screen() != nullptr && Screen()->ActiveControl() == static_cast<const TWinControl*>(this);
}

void TkyxGraph3D::Paint() {
  // Painting can trigger change handlers and further paint requests. The flag stops a nested
  // Paint, and it tells ProjectionChange and BitmapInvalidate that a change comes from the
  // painting itself.
  if (FPainting) return;
  FPainting = true;
  // A destructor clears the flag, so an exception during rendering cannot leave the control
  // refusing every later paint.
  struct TPaintingReset {
    bool& Painting;
    ~TPaintingReset() { Painting = false; }
  } paintingReset{FPainting};

  TCanvas& canvas = *Canvas();
  canvas.Font()->Assign(Font());
  const bool copy = ControlState().Contains(csPaintCopy);
  // A copy of the control made for someone else is always drawn afresh, at the finest resolution,
  // and is not kept as the valid picture, so the next ordinary paint redraws.
  if (copy) FBitmapValid = false;
  bool redraw = !FBitmapValid;
  if (FBitmap->Width() != Width() || FBitmap->Height() != Height()) {
    BitmapsResize(Width(), Height());
    redraw = true;
  }
  for (TBitmap* bitmap : {FBitmap, FBitmapTemp, FBitmapMask}) {
    TFont* font = bitmap->Canvas()->Font();
    font->Assign(canvas.Font());
    if (redraw) FontPixelsPerInchAssign(*font, *canvas.Font());
  }
  TCanvas& picture = *FBitmap->Canvas();
  const TRect clip = BitmapClipRect();

  const TRect headerRect = FHeader->DrawRect();
  // Measuring only. A header that has appeared, vanished or changed its size moves the plot area,
  // so even a valid picture has to be redrawn, and the new rectangle must be known before
  // ViewportUpdate runs.
  FHeader->PaintTo(&picture, true);
  if (FHeader->DrawRect() != headerRect) redraw = true;

  if (redraw) {
    ViewportUpdate();
    if (copy) FProjection->ResolutionPixelsSet(1);
  }

  if (redraw || copy) {
    if (!copy) {
      // The status goes to the screen at once: the render that follows may
      // take long.
      if (FSurface->FDataQueryNeeded) {
        picture.Font()->SetColor(clInfoText);
        picture.Font()->SetStyle(TFontStyles{});
        StatusTextPaint("Rendering ...", clInfoBk);
        canvas.Draw(0, 0, FBitmap);
      } else if (FDynamicResolutionInProgress) {
        picture.Font()->SetColor(clInfoText);
        picture.Font()->SetStyle(TFontStyles{});
        StatusTextPaint("Increasing detalization ...", clInfoBk);
        canvas.Draw(0, 0, FBitmap);
        // Raised by DynamicResolutionStep for one repaint, so it is taken back as soon as its
        // message has been shown.
        FDynamicResolutionInProgress = false;
      }
    }
    FCanvas3D->Brush()->SetStyle(bsSolid);
    FCanvas3D->Brush()->SetColor(Color());
    // Wipes the previous picture together with any status box just drawn over it. The fonts are
    // assigned again below because the status text changed their colour and style.
    FCanvas3D->Canvas()->FillRect(clip);
    FCanvas3D->Canvas()->Font()->Assign(Font());
    picture.Font()->Assign(Font());
    FBitmapTemp->Canvas()->Font()->Assign(Font());

    if (FPaintMode == kyxgpmSurface) {
      FSurface->PaintTo(FCanvas3D, FBitmapTemp->Canvas(), FBitmapMask);
      if (redraw && !FSurface->FDataLoaded) {
        picture.Font()->SetStyle(TFontStyles{fsBold});
        picture.Font()->SetColor(clInactiveCaptionText);
        FSurface->PaintTo_AxisPlanes(FCanvas3D);
        StatusTextPaint("No data available.", clInactiveCaption);
      }
    } else {
      picture.Font()->SetStyle(TFontStyles{fsBold});
      picture.Font()->SetColor(clInactiveCaptionText);
      FSurface->PaintTo_AxisPlanes(FCanvas3D);
      SlicesPaint();
    }
    // Set only after the drawing has succeeded, so a failed render of a stale picture is tried
    // again at the next paint.
    if (redraw && !copy) FBitmapValid = true;
  }

  if (redraw || copy) {
    if (FLegend != nullptr && FLegend->Visible()) FLegend->PaintTo(&picture, &canvas);
    if (FHeader != nullptr && FHeader->Visible()) FHeader->PaintTo(&picture, false);
    WatermarkPaint(&picture);
  }

  // The focus frame is drawn on every paint, outside the redraw branch. That lets DoEnter and
  // DoExit request a plain repaint without rendering the scene again.
  picture.Brush()->SetColor(ActiveControlIs() ? clHighlight : Color());
  picture.Brush()->SetStyle(bsSolid);
  Graph3D_FrameRect(picture, clip);

  canvas.Draw(0, 0, FBitmap);

  if (FSurface->PolygonCount() == 0) {
    // The picture is cleared once shown; it no longer matches the state,
    // so the next paint draws it again instead of showing the cleared one.
    FCanvas3D->Brush()->SetStyle(bsSolid);
    FCanvas3D->Brush()->SetColor(Color());
    FCanvas3D->Canvas()->FillRect(clip);
    FBitmapValid = false;
  }
}

void TkyxGraph3D::StatusTextPaint(const std::string& AText, TColor ABoxColor) {
  TCanvas& c = *FBitmap->Canvas();
  const int32_t w = c.TextWidth(AText);
  const int32_t h = c.TextHeight(AText);
  const int32_t width = Width();
  // At least 30 percent of the control's width, yet 12 pixels narrower than the control at most.
  // For a width of 400 and a text of 100, the box is 120 wide and starts at 140, and the text is
  // centred at 150.
  const int32_t boxWidth = std::min(std::max(w, Graph3D_Round(0.3 * width)), CheckedSub(width, 12));
  const int32_t left = (width - boxWidth) / 2;
  const int32_t top = CheckedAdd(FHeader->DrawRect().Bottom, 6);
  TRect box{left, top, CheckedAdd(left, boxWidth), CheckedAdd(top, h)};

  const TBrushStyle brushStyle = c.Brush()->Style();
  const TColor brushColor = c.Brush()->Color();
  const TColor penColor = c.Pen()->Color();
  const int32_t penWidth = c.Pen()->Width();
  c.Brush()->SetStyle(bsSolid);
  c.Pen()->SetWidth(2);
  // The box colour also tells the messages apart: the notice about missing data gets the inactive
  // border colour, the progress messages the surface's grid colour.
  const TColor frameColor = ABoxColor == clInactiveCaption ? clInactiveBorder : FSurface->GridColor();
  box = box.Inflate(7, 7);
  c.Brush()->SetColor(frameColor);
  Graph3D_FrameRect(c, box);
  box = box.Inflate(-1, -1);
  c.Brush()->SetColor(ABoxColor);
  c.FillRect(box);
  c.Pen()->SetColor(penColor);
  c.Pen()->SetWidth(penWidth);
  c.TextOut(std::max((width - w) / 2, left), top, AText);
  c.Brush()->SetStyle(brushStyle);
  c.Brush()->SetColor(brushColor);
}

void TkyxGraph3D::WatermarkPaint(TCanvas* ACanvas) {
  if (!OnWatermarkDraw) return;
  TFont saved;
  saved.Assign(ACanvas->Font());
  ACanvas->Font()->Assign(Canvas()->Font());
  struct TFontRestore {
    // Puts the canvas font back when the method ends, even if the event handler throws.
    TCanvas* Canvas;
    TFont& Saved;
    ~TFontRestore() { Canvas->Font()->Assign(&Saved); }
  } restore{ACanvas, saved};
  const TkyxSurface3D_Axis* x = FSurface->AxisX();
  const TkyxSurface3D_Axis* y = FSurface->AxisY();
  const TkyxSurface3D_Axis* z = FSurface->AxisZ();
  // Two opposite corners of the plot box are projected: the first supplies the left and bottom of
  // the rectangle, the second the right and top. Bottom is the larger value because screen rows
  // count downwards.
  const TPoint p1 = FProjection->Point3DToPointF({x->RangeFrom(), y->RangeFrom(), z->RangeTo()});
  const TPoint p2 = FProjection->Point3DToPointF({x->RangeTo(), y->RangeTo(), z->RangeFrom()});
  const TRect graphRect{p1.X, p2.Y, p2.X, p1.Y};
  OnWatermarkDraw(ACanvas, ACanvas->ClipRect(), graphRect);
}

// Slices are painted from the RangeFrom end of the Z axis towards RangeTo, so later ones cover
// earlier ones. For an axis from 10 to 0 over the values 0, 5, 10 the order is index 2, 1, 0.
void TkyxGraph3D::SlicesPaint() {
  if (FDataPoints.ValuesX.empty()) return;
  const TkyxSurface3D_Axis* x = FSurface->AxisX();
  const TkyxSurface3D_Axis* z = FSurface->AxisZ();
  int32_t i0 = 0, i1 = 0;
  if (!ValuesIndexRangeGet(x->RangeFrom(), x->RangeTo(), FDataPoints.ValuesX, i0, i1)) return;
  int32_t k0 = 0, k1 = 0;
  if (z->RangeFrom() > z->RangeTo()) {
    if (!ValuesIndexRangeGet(z->RangeTo(), z->RangeFrom(), FDataPoints.ValuesZ, k0, k1)) return;
    for (int32_t k = k1; k >= k0; --k) SlicePaint(k, i0, i1);
  } else {
    if (!ValuesIndexRangeGet(z->RangeFrom(), z->RangeTo(), FDataPoints.ValuesZ, k0, k1)) return;
    for (int32_t k = k0; k <= k1; ++k) SlicePaint(k, i0, i1);
  }
}

// Keeps a slice's outline within the plot box: on an axis from 0 to 10, a value of 12 becomes 10
// and -3 becomes 0.
float TkyxGraph3D::AxisYClamp(double AValue) const {
  const TkyxSurface3D_Axis* y = FSurface->AxisY();
  if (AValue < y->RangeFrom()) AValue = y->RangeFrom();
  if (AValue > y->RangeTo()) AValue = y->RangeTo();
  return static_cast<float>(AValue);
}

void TkyxGraph3D::SlicePaint(int32_t AK, int32_t AI0, int32_t AI1) {
  const double z = FDataPoints.ValuesZ.at(AK);
  const std::vector<float>& row = FDataPoints.ValuesY.at(AK);
  const double yFrom = FSurface->AxisY()->RangeFrom();
  std::vector<TkyxPoint3D> points;
  // Room for AI1 - AI0 + 1 data points and two base corners: indexes 2 to 5 give 4 + 2 = 6 points.
  points.reserve(static_cast<size_t>(AI1 - AI0) + 3);
  for (int32_t i = AI0; i <= AI1; ++i) points.push_back({FDataPoints.ValuesX.at(i), AxisYClamp(row.at(i)), z});
  // The base corners run back from the last X to the first, so the outline closes without crossing
  // itself. SlicePolygonPaint counts on exactly these two points coming last.
  points.push_back({FDataPoints.ValuesX.at(AI1), yFrom, z});
  points.push_back({FDataPoints.ValuesX.at(AI0), yFrom, z});
  SlicePolygonPaint(z, points);
}

void TkyxGraph3D::SlicePolygonPaint(double AZ, const std::vector<TkyxPoint3D>& APoints) {
  if (APoints.size() < 3) return;
  const TPoints projected = FProjection->Points3DToPoints(APoints);
  TCanvas& c = *FCanvas3D->Canvas();

  // The bands are clipped to the slice's outline; the picture's own clip
  // (all of it) comes back afterwards, also when a colour event fails.
  const TRegion kept = TRegion::RectRegion(BitmapClipRect());
  const TRegion polygon = TRegion::PolygonRegion(projected, WINDING);
  c.SelectClipRgn(&polygon);
  try {
    const double yFrom = FSurface->AxisY()->RangeFrom();
    const double yTo = FSurface->AxisY()->RangeTo();
    const TkyxPoint3D& p0 = APoints.front();
    // The last data point, just before the two base corners: with 6 points this is index 3.
    const TkyxPoint3D& pl = APoints[APoints.size() - 3];
    const TPoint a = FProjection->Point3DToPoint({p0.X, yFrom, p0.Z});
    const TPoint b = FProjection->Point3DToPoint({p0.X, yTo, p0.Z});
    const TPoint cc = FProjection->Point3DToPoint({pl.X, yFrom, pl.Z});
    const TPoint d = FProjection->Point3DToPoint({pl.X, yTo, pl.Z});
    const int32_t rowsAB = CheckedSub(b.Y, a.Y);
    const int32_t rowsCD = CheckedSub(d.Y, cc.Y);
    const double dY = yTo - yFrom;
    // The step is the value covered by one pixel row on the taller of the two side edges. With a Y
    // span of 10 and edges of 200 and 160 rows it is min(0.05, 0.0625) = 0.05, with 200 bands. An
    // edge of zero rows divides to infinity and loses the comparison; if both are zero, the loop
    // does not run.
    const double step = std::min(std::abs(dY / rowsAB), std::abs(dY / rowsCD));
    const int32_t bands = std::max(std::abs(rowsAB), std::abs(rowsCD));

    FCanvas3D->Pen()->SetStyle(psSolid);
    FCanvas3D->Brush()->SetStyle(bsSolid);
    for (int32_t i = 0; i <= bands - 2; ++i) {
      const double y0 = yFrom + i * step;
      const double y1 = yFrom + (i + 1) * step;
      // The event that also receives Z takes precedence over the one that knows only Y; the grid
      // colour serves when neither is set.
      TColor color = FSurface->GridColor();
      if (FSurface->OnYColorGet2)
        color = FSurface->OnYColorGet2(y1, AZ);
      else if (FSurface->OnYColorGet)
        color = FSurface->OnYColorGet(y1);
      FCanvas3D->Pen()->SetColor(color);
      FCanvas3D->Brush()->SetColor(color);
      FCanvas3D->Polygon(std::vector<TkyxPoint3D>{
          {p0.X, y0, p0.Z}, {p0.X, y1, p0.Z}, {pl.X, y0, pl.Z}, {pl.X, y1, pl.Z}});
    }
  } catch (...) {
    c.SelectClipRgn(&kept);
    throw;
  }
  c.SelectClipRgn(&kept);

  // The outline comes after the clip is lifted, since the polygon's region would cut part of the
  // line away. The clear brush keeps the bands visible beneath it.
  FCanvas3D->Pen()->SetColor(FSurface->OnZLineColorGet ? FSurface->OnZLineColorGet(AZ) : clBlack);
  FCanvas3D->Brush()->SetStyle(bsClear);
  FCanvas3D->Polygon(projected);
}

void TkyxGraph3D::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  if (!ActiveControlIs() && CanFocus()) SetFocus();
  TCustomControl::MouseDown(AButton, AShift, AX, AY);
}

void TkyxGraph3D::DoEnter() {
  TCustomControl::DoEnter();
  Invalidate();
}

void TkyxGraph3D::DoExit() {
  TCustomControl::DoExit();
  Invalidate();
}

void TkyxGraph3D::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_ERASEBKGND:
      // A result of 1 reports the background as erased. Paint covers the whole area anyway, and
      // erasing first would flicker.
      AMessage.Result = 1;
      return;
    case WM_SIZE: {
      // The new client size, width in the low word and height in the high one.
      const auto size = static_cast<uint32_t>(AMessage.LParam);
      // For example, 0x012C0190 means a width of 0x0190 = 400 and a height of 0x012C = 300.
      BitmapsResize(static_cast<int32_t>(size & 0xFFFF), static_cast<int32_t>((size >> 16) & 0xFFFF));
      if (FDynamicResolution) DynamicResolutionReset();
      ViewportUpdate();
      break;
    }
    case CM_FONTCHANGED:
      Invalidate();
      break;
    default:
      break;
  }
  TCustomControl::WndProc(AMessage);
}

void TkyxGraph3D::ProjectionChange(TObject*) {
  // A copy paint lowers the resolution for itself: that is no change of
  // the view to be refined again.
  if (FDynamicResolution && !FPainting) DynamicResolutionReset();
  ViewportUpdate();
  BitmapInvalidate();
  Invalidate();
}

void TkyxGraph3D::SurfaceChange(TObject*) {
  ViewportUpdate();
  if (FDynamicResolution) DynamicResolutionReset();
  BitmapInvalidate();
  Invalidate();
}

// Lets the surface render against the current axis ranges and control size, not those of the last
// paint.
void TkyxGraph3D::SurfaceBeforeRender(TObject*) { ViewportUpdate(); }

void TkyxGraph3D::LegendChange(TObject*) {
  ViewportUpdate();
  // The legend and the fitting it changes are part of the kept picture.
  BitmapInvalidate();
  Invalidate();
}

void TkyxGraph3D::BitmapInvalidate() {
  // While Paint runs, it alone decides whether the picture is valid; changes it causes itself are
  // ignored here.
  if (!FPainting) FBitmapValid = false;
}

void TkyxGraph3D::BitmapsResize(int32_t AWidth, int32_t AHeight) {
  FBitmap->SetSize(AWidth, AHeight);
  FBitmapTemp->SetSize(AWidth, AHeight);
  FBitmapValid = false;
}

// One refinement step: halves the size of the resolution cell and asks for a repaint. Starting
// from 8, the steps give 4, 2 and 1, after which the timer stays off until DynamicResolutionReset
// starts it again.
void TkyxGraph3D::DynamicResolutionStep(TObject*) {
  // Leaving early keeps the timer enabled, so the step is tried again at the next tick, once the
  // key is released or the update has ended.
  if (FPainting || FUpdateLockCount > 0 || AnyKeyDownCheck()) return;
  FDynamicResolutionTimer->SetEnabled(false);
  if (FProjection->ResolutionPixels() > 1) {
    // The resolution is changed under the projection's lock: if such a change reached
    // ProjectionChange, it would send the refinement back to the coarsest resolution.
    FProjection->Lock();
    try {
      FDynamicResolutionInProgress = true;
      FProjection->ResolutionPixelsSet(FProjection->ResolutionPixels() / 2);
      BitmapInvalidate();
    } catch (...) {
      FProjection->Unlock();
      throw;
    }
    FProjection->Unlock();
    Invalidate();
  }
  if (FProjection->ResolutionPixels() > 1) {
    FDynamicResolutionTimer->SetInterval(CGraph3D_RefineNextInterval);
    FDynamicResolutionTimer->SetEnabled(true);
  }
}

// Called when the view or the data changes: returns to the coarsest resolution so that interaction
// stays quick, then lets the refinement begin anew.
void TkyxGraph3D::DynamicResolutionReset() {
  if (FDynamicResolutionTimer == nullptr) return;
  FDynamicResolutionTimer->SetEnabled(false);
  if (FProjection->ResolutionPixels() != FProjection->ResolutionPixelsMax()) {
    FProjection->Lock();
    try {
      FProjection->ResolutionPixelsSet(FProjection->ResolutionPixelsMax());
      BitmapInvalidate();
    } catch (...) {
      FProjection->Unlock();
      throw;
    }
    FProjection->Unlock();
  }
  // Switching the timer off above and on again here restarts its countdown, so a steady series of
  // changes keeps putting off the first refinement.
  FDynamicResolutionTimer->SetEnabled(true);
}

// --- Module -------------------------------------------------------------------------

namespace {

void Graph3D_Initialize() {
  RegisterClass(TkyxGraph3D::StaticClass());
  RegisterClass(TkyxGraph3D_Header::StaticClass());
}

}  // namespace

// May be called repeatedly; the unit controller is asked first, so the classes are registered
// through it only once.
void kyxGraph3D_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxGraph3D")) units->UnitRegister("kyxGraph3D", &Graph3D_Initialize, nullptr, 2, false);
}

}  // namespace kyx
