#pragma once
// Shared pieces of the graph's tests: the stand-in host laid out on a
// recording canvas with fixed text metrics, the mouse driven through the
// platform's messages, and 32-bit Qt bitmaps read pixel by pixel.
//
//   TkyxGraphTestHost g({.CharWidth = 7, .CellHeight = 12, .Ascent = 9});
//   g.Host->Axis_Bottom()->AxisLineGet()->RangeSet(0, 100, 0);
//   g.Paint();                                  // the recording holds this paint only
//   GraphMouseDrag(*g.Host, {100, 100}, {140, 90});
//
// User-interface thread (the test program's Qt application).

#include <cstdint>
#include <memory>

#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/Types.h"
#include "tools/rig-graph/kyxGraphHost.h"

namespace kyx {

class TBitmap;

// A host of 640 x 480 pixels whose plotting rectangle is (60, 40, 620, 430)
// unless given, laying out on its own recording canvas.
struct TkyxGraphTestHost {
  explicit TkyxGraphTestHost(const TRecordingMetrics& AMetrics = {}, const TRect& ABounds = {0, 0, 640, 480},
                             const TRect& AGraphRect = {60, 40, 620, 430});
  ~TkyxGraphTestHost();
  TkyxGraphTestHost(const TkyxGraphTestHost&) = delete;
  TkyxGraphTestHost& operator=(const TkyxGraphTestHost&) = delete;

  // Clears the recording, then the host's paint passes onto Canvas.
  void Paint();

  TRecordingCanvas Canvas;
  TkyxGraphHost* Host = nullptr;
};

// The left button pressed, moved with the button down, released, at client
// points.
void GraphMouseDown(TkyxGraphHost& AHost, const TPoint& APoint);
void GraphMouseMove(TkyxGraphHost& AHost, const TPoint& APoint);
void GraphMouseUp(TkyxGraphHost& AHost, const TPoint& APoint);
// Down at AFrom, one move to ATo, up at ATo.
void GraphMouseDrag(TkyxGraphHost& AHost, const TPoint& AFrom, const TPoint& ATo);
// Down and up at the point.
void GraphMouseClick(TkyxGraphHost& AHost, const TPoint& APoint);

// A 32-bit bitmap of the size, filled with the colour (alpha 255).
std::unique_ptr<TBitmap> GraphTestBitmapCreate(int32_t AWidth, int32_t AHeight, TColor AFill);
// The pixel as stored: alpha in the high byte, blue in the low one.
uint32_t GraphTestPixelGet(const TBitmap& ABitmap, int32_t AX, int32_t AY);

}  // namespace kyx
