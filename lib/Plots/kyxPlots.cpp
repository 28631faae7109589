#include "lib/Plots/kyxPlots.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Plots/kyxPlots_Renderer.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

// --- TkyxPlot3DCameraProperties -------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxPlot3DCameraProperties) {
  using C = TkyxPlot3DCameraProperties;
  b.Prop("PlaneFar", &C::PlaneFar, &C::PlaneFarSet).Default(0.0f);
  b.Prop("PlaneNear", &C::PlaneNear, &C::PlaneNearSet).Default(0.0f);
  b.Prop("PlaneNearHeight", &C::PlaneNearHeight, &C::PlaneNearHeightSet).Default(0.0f);
  b.Prop("PlaneNearWidth", &C::PlaneNearWidth, &C::PlaneNearWidthSet).Default(0.0f);
}

TkyxPlot3DCameraProperties::TkyxPlot3DCameraProperties() = default;

TkyxPlot3DCameraProperties::~TkyxPlot3DCameraProperties() = default;

void TkyxPlot3DCameraProperties::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  PlaneNearSet(-1);
  PlaneFarSet(1);
}

void TkyxPlot3DCameraProperties::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TkyxPlot3DCameraProperties*>(ASource)) {
    FPlaneNear = source->FPlaneNear;
    FPlaneFar = source->FPlaneFar;
    FPlaneNearWidth = source->FPlaneNearWidth;
    FPlaneNearHeight = source->FPlaneNearHeight;
    return;
  }
  TkyxPersistent::Assign(ASource);
}

// --- TkyxPlot3D ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxPlot3D) {
  b.Prop("Camera", &TkyxPlot3D::Camera, &TkyxPlot3D::CameraSet);
}

TkyxPlot3D::TkyxPlot3D(TComponent* AOwner) : TCustomControl(AOwner) {}

TkyxPlot3D::~TkyxPlot3D() {
  delete FBitmap;
  FBitmap = nullptr;
  delete FRenderer;
  FRenderer = nullptr;
  delete FCamera;
  FCamera = nullptr;
}

void TkyxPlot3D::AfterConstruction() {
  FRenderer = new TkyxPlotRenderer();
  _FBitmapValid = false;
  _FDataValid = false;
  TCustomControl::AfterConstruction();
}

TkyxPlot3DCameraProperties* TkyxPlot3D::Camera() const {
  if (FCamera == nullptr) FCamera = Create<TkyxPlot3DCameraProperties>();
  return FCamera;
}

void TkyxPlot3D::CameraSet(TkyxPlot3DCameraProperties* AValue) { Camera()->Assign(AValue); }

TBitmap* TkyxPlot3D::Bitmap() const {
  if (FBitmap == nullptr) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(Width(), Height());
    FBitmap = bitmap.release();
  }
  return FBitmap;
}

TBitmap* TkyxPlot3D::BitmapValidForce() {
  if (!_FBitmapValid) Paint();
  return Bitmap();
}

void TkyxPlot3D::DataInvalidate() {
  _FDataValid = false;
  _FBitmapValid = false;
  Invalidate();
}

namespace {

// Strictly ascending: each value above the one before (NaN never is).
bool Plot3D_RefsAscending(const std::vector<double>& ARefs) {
  for (size_t i = 1; i < ARefs.size(); ++i)
    if (!(ARefs[i] > ARefs[i - 1])) return false;
  return true;
}

}  // namespace

void TkyxPlot3D::_SurfaceLoad(const std::vector<double>& ARefX, const std::vector<double>& ARefZ,
                              const TArrayOfArrayOfSingle& ASurface, bool ATransposed) {
  if (ARefX.empty() && ARefZ.empty()) {
    KYX_ASSERT(ASurface.empty());
    _FRef0_X.clear();
    _FRef1_Z.clear();
    _FSurface.clear();
    return;
  }
  // Everything is checked before anything changes: the interpolation reads
  // S[ix + 1][iz + 1] for every floor index the references give, so every
  // row must be complete and the references must ascend.
  KYX_ASSERT(Plot3D_RefsAscending(ARefX) && Plot3D_RefsAscending(ARefZ));
  const size_t rows = ATransposed ? ARefZ.size() : ARefX.size();
  const size_t columns = ATransposed ? ARefX.size() : ARefZ.size();
  KYX_ASSERT(ASurface.size() == rows);
  for (const std::vector<float>& row : ASurface) KYX_ASSERT(row.size() == columns);

  TArrayOfArrayOfSingle surface;
  if (ATransposed) {
    surface.assign(ARefX.size(), std::vector<float>(ARefZ.size()));
    for (size_t iz = 0; iz < ARefZ.size(); ++iz)
      for (size_t ix = 0; ix < ARefX.size(); ++ix) surface[ix][iz] = ASurface[iz][ix];
  } else {
    surface = ASurface;
  }
  _FRef0_X = ARefX;
  _FRef1_Z = ARefZ;
  _FSurface = std::move(surface);
  _FDataValid = true;
}

TColor TkyxPlot3D::AxisYColorGet(float AValue) {
  if (!OnAxisYColorGet) return clWhite;
  const auto color = static_cast<uint32_t>(OnAxisYColorGet(AValue));
  return static_cast<TColor>(((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF));
}

TkyxPlotRenderer* TkyxPlot3D::RendererGet() const {
  KYX_ASSERT(FRenderer != nullptr);
  return FRenderer;
}

void TkyxPlot3D::WatermarkPaint(TCanvas* ACanvas, const TRect& AGraphRect) {
  if (!OnWatermarkDraw) return;
  TFont saved;
  saved.Assign(ACanvas->Font());
  ACanvas->Font()->Assign(Canvas()->Font());
  struct TFontRestore {
    TCanvas* Canvas;
    TFont& Saved;
    ~TFontRestore() { Canvas->Font()->Assign(&Saved); }
  } restore{ACanvas, saved};
  OnWatermarkDraw(ACanvas, ACanvas->ClipRect(), AGraphRect);
}

bool TkyxPlot3D::OnSurfaceYGetHandledByCheck(const TkyxSurfaceYGetEvent& AValue) const {
  return MethodsEqual(FOnSurfaceYGet, AValue);
}

void TkyxPlot3D::OnSurfaceYGetSet(const TkyxSurfaceYGetEvent& AValue) {
  if (OnSurfaceYGetHandledByCheck(AValue)) return;
  FOnSurfaceYGet = AValue;
  DataInvalidate();
}

void TkyxPlot3D::Paint() {
  TCustomControl::Paint();
  bool render = false;
  std::unique_ptr<TBitmap> temporary;
  TBitmap* target = nullptr;
  TRect r;
  try {
    if (ControlState().Contains(csPaintCopy)) {
      temporary = std::make_unique<TBitmap>();
      temporary->SetPixelFormat(pf32bit);
      temporary->SetSize(Width(), Height());
      target = temporary.get();
      r = TRect{0, 0, Width(), Height()};
      render = true;
    } else {
      if (Bitmap()->Width() != Width() || Bitmap()->Height() != Height()) {
        delete FBitmap;
        FBitmap = nullptr;
        render = true;
      }
      target = Bitmap();
      r = ClientRect();
    }
    if (!_FDataValid && OnPlotDataLoad) {
      render = true;
      if (target == FBitmap) Canvas()->TextOut(10, 10, "Processing data ...");
      OnPlotDataLoad(this);
    }
    if (render) {
      RendererGet()->BeginScene(r);
      SceneRender();
      RendererGet()->Flush(target);
    }
    WatermarkPaint(target->Canvas(), r);
    Canvas()->Draw(0, 0, target);
  } catch (...) {
    _FBitmapValid = true;
    temporary.reset();
    // Flushing closes the scene even when the flush itself fails (a kept
    // bitmap smaller than a copy's scene); the paint's own failure is the
    // one that goes on.
    if (RendererGet()->IsRendering()) {
      try {
        RendererGet()->Flush(Bitmap());
      } catch (...) {
      }
    }
    throw;
  }
  _FBitmapValid = true;
}

void TkyxPlot3D::SceneRender() {
  TkyxPlotRenderer* renderer = RendererGet();
  if (_FSurface.empty() || _FRef0_X.size() < 2 || _FRef1_Z.size() < 2) return;
  const int32_t w = renderer->SceneWidth();
  const int32_t h = renderer->SceneHeight();
  const double* xs = _FRef0_X.data();
  const double* zs = _FRef1_Z.data();
  const int32_t highX = static_cast<int32_t>(_FRef0_X.size()) - 1;
  const int32_t highZ = static_cast<int32_t>(_FRef1_Z.size()) - 1;
  const double x0 = xs[0];
  const double z0 = zs[0];
  const double dx = (xs[highX] - x0) / w;
  const double dz = (zs[highZ] - z0) / h;
  // A floor index reaches the last reference only when rounding puts the
  // sample on it; the cell below then gives the same value without reading
  // past the grid. Z, its cell and the cell's distances depend on the row
  // alone: found once per row, not once per pixel.
  std::vector<double> rowZ(static_cast<size_t>(h));
  std::vector<int32_t> rowIndex(static_cast<size_t>(h));
  std::vector<double> rowAZ(static_cast<size_t>(h));
  std::vector<double> rowBZ(static_cast<size_t>(h));
  std::vector<double> rowDZ(static_cast<size_t>(h));
  for (int32_t k = 0; k < h; ++k) {
    const double z = z0 + k * dz;
    const int32_t iz = std::min(SortedDoublesFloorIndex(z, zs, highZ), highZ - 1);
    rowZ[k] = z;
    rowIndex[k] = iz;
    rowAZ[k] = z - zs[iz];
    rowBZ[k] = zs[iz + 1] - z;
    rowDZ[k] = zs[iz + 1] - zs[iz];
  }
  // The interpolated heights of a column, computed before its colours are
  // asked for (the colour event sees the same values in the same order).
  std::vector<float> heights(static_cast<size_t>(h));
  // The heights are evaluated and coloured column by column, top to
  // bottom, as the events expect; the colours of a strip of columns are
  // kept and set row by row, so that the map is written, and the flush
  // finds the descriptions, in runs along the rows instead of one row
  // apart. A failure within a strip sets what was coloured before it goes
  // on, so the scene holds the same pixels as when each was set at once.
  constexpr int32_t CStripColumns = 64;
  const int32_t stripColumns = std::min(CStripColumns, w);
  std::vector<TColor> strip(static_cast<size_t>(stripColumns) * static_cast<size_t>(h));  // [row][column]
  for (int32_t j0 = 0; j0 < w; j0 += stripColumns) {
    const int32_t columns = std::min(stripColumns, w - j0);
    int32_t c = 0;
    int32_t k = 0;
    try {
      for (; c < columns; ++c) {
        k = 0;
        const int32_t j = j0 + c;
        const double x = x0 + j * dx;
        const int32_t ix = std::min(SortedDoublesFloorIndex(x, xs, highX), highX - 1);
        const double ax = x - xs[ix];
        const double bx = xs[ix + 1] - x;
        if (FOnSurfaceYGet) {
          for (; k < h; ++k)
            strip[static_cast<size_t>(k) * stripColumns + c] =
                AxisYColorGet(static_cast<float>(FOnSurfaceYGet(x, rowZ[k])));
        } else {
          const float* s0 = _FSurface[ix].data();
          const float* s1 = _FSurface[ix + 1].data();
          const double dX = xs[ix + 1] - xs[ix];
          for (int32_t r = 0; r < h; ++r) {
            const int32_t iz = rowIndex[r];
            const double az = rowAZ[r];
            const double bz = rowBZ[r];
            const double y = (s0[iz] * bx * bz + s1[iz] * ax * bz + s0[iz + 1] * bx * az + s1[iz + 1] * ax * az) / dX /
                             rowDZ[r];
            heights[r] = static_cast<float>(y);
          }
          for (; k < h; ++k) strip[static_cast<size_t>(k) * stripColumns + c] = AxisYColorGet(heights[k]);
        }
      }
    } catch (...) {
      // Columns before c are whole, column c has its rows before k.
      for (int32_t row = 0; row < h; ++row)
        for (int32_t column = 0; column < c + (row < k ? 1 : 0); ++column)
          renderer->PixelSet(j0 + column, row, strip[static_cast<size_t>(row) * stripColumns + column]);
      throw;
    }
    for (int32_t row = 0; row < h; ++row) {
      const TColor* colors = &strip[static_cast<size_t>(row) * stripColumns];
      for (int32_t column = 0; column < columns; ++column) renderer->PixelSet(j0 + column, row, colors[column]);
    }
  }
}

void TkyxPlot3D::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  TCustomControl::MouseDown(AButton, AShift, AX, AY);
  FPointMouseDown = TPoint{AX, AY};
  FIsMoving = true;
}

void TkyxPlot3D::MouseMove(TShiftState AShift, int32_t AX, int32_t AY) {
  TCustomControl::MouseMove(AShift, AX, AY);
  FPointMouseCurrent = TPoint{AX, AY};
  if (AShift.Contains(ssLeft))
    Invalidate();
  else
    FIsMoving = false;
}

void TkyxPlot3D::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_ERASEBKGND:
      AMessage.Result = 1;
      return;
    case WM_SIZE:
      _FBitmapValid = false;
      break;
    default:
      break;
  }
  TCustomControl::WndProc(AMessage);
}

// --- Module -------------------------------------------------------------------------

namespace {

void Plots_Initialize() {
  RegisterClass(TkyxPlot3D::StaticClass());
  RegisterClass(TkyxPlot3DCameraProperties::StaticClass());
}

}  // namespace

void kyxPlots_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxPlots")) units->UnitRegister("kyxPlots", &Plots_Initialize, nullptr, 2, false);
}

}  // namespace kyx
