#pragma once
// Shared pieces of the graph's tests: a graph control whose text is measured
// with fixed metrics and whose paints are recorded, the mouse driven through
// the platform's messages, and 32-bit bitmaps read pixel by pixel.
//
//   TkyxGraphTestGraph g({.CharWidth = 7, .CellHeight = 12, .Ascent = 9});
//   g.Graph->Axis_Bottom()->AxisLineGet()->RangeSet(0, 100, 0);
//   g.Paint();                                  // the recording holds this paint only
//   GraphMouseDrag(*g.Graph, {100, 100}, {140, 90});
//
// User-interface thread (the test program's Qt application).

#include <cstdint>
#include <memory>

#include "lib/Graph/kyxGraph.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;

// The graphics service of the graph's tests: every text is measured with
// the fixed metrics of a recording device (the screen's device, behind the
// graph's own canvas, included), and the off-screen bitmap of the recorded
// graph draws on the recorder given; every other bitmap (a copy of the same
// size made by Save or PaintTo, a picture) draws for real through the
// service that was installed before.
class TkyxGraphTestGraphicsService : public TInterfacedObject, public IGraphicsService {
public:
  TkyxGraphTestGraphicsService(IRef<IGraphicsService> AReal, const TRecordingMetrics& AMetrics);
  ~TkyxGraphTestGraphicsService() override;

  // The off-screen bitmap of AGraph draws on ARecorder (neither owned; the
  // recorder must outlive the bitmap's device).
  void RecordedSet(const TkyxGraph* AGraph, TRecordingCanvasDevice* ARecorder);

  std::unique_ptr<TCanvasDevice> BitmapDeviceCreate(TBitmap& ABitmap) override;
  std::unique_ptr<TCanvasDevice> ScreenDeviceCreate() override;

private:
  IRef<IGraphicsService> FReal;
  TRecordingMetrics FMetrics;
  const TkyxGraph* FRecordedGraph = nullptr;
  TRecordingCanvasDevice* FRecorder = nullptr;
};

// A graph of ABounds whose plotting rectangle is AGraphRect (its margins set
// to match; (60, 40, 620, 430) of 640 x 480 unless given). While it lives
// the graph measures text with AMetrics and its off-screen bitmap draws on
// Canvas, so that a paint of the graph is recorded there call by call.
struct TkyxGraphTestGraph {
  // ACreate makes the graph (a test's own class of graph); nullptr makes a
  // TkyxGraph.
  explicit TkyxGraphTestGraph(const TRecordingMetrics& AMetrics = {}, const TRect& ABounds = {0, 0, 640, 480},
                              const TRect& AGraphRect = {60, 40, 620, 430}, TkyxGraph* (*ACreate)() = nullptr);
  ~TkyxGraphTestGraph();
  TkyxGraphTestGraph(const TkyxGraphTestGraph&) = delete;
  TkyxGraphTestGraph& operator=(const TkyxGraphTestGraph&) = delete;

  // Clears the recording, then the graph's paint onto Canvas: its passes on
  // the off-screen bitmap (recorded on Canvas) and the bitmap's copy.
  void Paint();
  // The graph's margins that make its plotting rectangle ARect.
  void GraphRectSet(const TRect& ARect);

  TRecordingCanvas Canvas;

private:
  IRef<TkyxGraphTestGraphicsService> FGraphics;
  std::unique_ptr<TServiceScope<IGraphicsService>> FGraphicsScope;

public:
  TkyxGraph* Graph = nullptr;
};

// The left button pressed, moved with the button down, released, at client
// points.
void GraphMouseDown(TkyxGraph& AGraph, const TPoint& APoint);
void GraphMouseMove(TkyxGraph& AGraph, const TPoint& APoint);
void GraphMouseUp(TkyxGraph& AGraph, const TPoint& APoint);
// Down at AFrom, one move to ATo, up at ATo.
void GraphMouseDrag(TkyxGraph& AGraph, const TPoint& AFrom, const TPoint& ATo);

}  // namespace kyx
