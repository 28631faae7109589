#include "tests/lib/Graph/kyxGraphTestSupport.h"

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Messages.h"

namespace kyx {

TkyxGraphTestHost::TkyxGraphTestHost(const TRecordingMetrics& AMetrics, const TRect& ABounds,
                                     const TRect& AGraphRect)
    : Canvas(AMetrics) {
  Host = Create<TkyxGraphHost>(static_cast<TComponent*>(nullptr));
  Host->GraphCanvasSet(&Canvas);
  Host->SetBounds(ABounds.Left, ABounds.Top, ABounds.Width(), ABounds.Height());
  Host->GraphRectSet(AGraphRect);
}

TkyxGraphTestHost::~TkyxGraphTestHost() { delete Host; }

void TkyxGraphTestHost::Paint() {
  Canvas.CallsClear();
  Host->GraphPaintTo(Canvas);
}

void GraphMouseDown(TkyxGraphHost& AHost, const TPoint& APoint) {
  AHost.Perform(WM_LBUTTONDOWN, MK_LBUTTON, PointToLParam(APoint));
}

void GraphMouseMove(TkyxGraphHost& AHost, const TPoint& APoint) {
  AHost.Perform(WM_MOUSEMOVE, MK_LBUTTON, PointToLParam(APoint));
}

void GraphMouseUp(TkyxGraphHost& AHost, const TPoint& APoint) {
  AHost.Perform(WM_LBUTTONUP, 0, PointToLParam(APoint));
}

void GraphMouseDrag(TkyxGraphHost& AHost, const TPoint& AFrom, const TPoint& ATo) {
  GraphMouseDown(AHost, AFrom);
  GraphMouseMove(AHost, ATo);
  GraphMouseUp(AHost, ATo);
}

void GraphMouseClick(TkyxGraphHost& AHost, const TPoint& APoint) {
  GraphMouseDown(AHost, APoint);
  GraphMouseUp(AHost, APoint);
}

std::unique_ptr<TBitmap> GraphTestBitmapCreate(int32_t AWidth, int32_t AHeight, TColor AFill) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(AWidth, AHeight);
  TCanvas& canvas = *bitmap->Canvas();
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Brush()->SetColor(AFill);
  canvas.FillRect({0, 0, AWidth, AHeight});
  return bitmap;
}

uint32_t GraphTestPixelGet(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  return reinterpret_cast<const uint32_t*>(ABitmap.ScanLine(AY))[AX];
}

}  // namespace kyx
