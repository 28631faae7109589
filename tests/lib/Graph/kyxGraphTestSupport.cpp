/*
 * Builds a graph whose drawing can be checked call by call. A replacement graphics service is
 * installed before the graph exists; when the graph asks for a device for its off-screen bitmap,
 * the service returns one that forwards to the fixture's recorder, while other bitmaps go to the
 * service installed earlier. Paint names the graph and recorder to the service, empties the
 * recording and then paints. The mouse helpers send window messages to the graph.
 */
#include "tests/lib/Graph/kyxGraphTestSupport.h"

#include "lib/Graph/kyxGraphMargin.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Messages.h"

namespace kyx {

namespace {

// A device that draws on another one: the graph's off-screen bitmap drawing
// on the test's recorder.
class TGraphTestForwardDevice : public TCanvasDevice {
public:
  // Holds the recorder by reference only: the bitmap's device can be destroyed through its
  // unique_ptr while the recorder and its calls live on. Extent, resolution and text sizes are
  // also the recorder's, not those of the bitmap.
  explicit TGraphTestForwardDevice(TRecordingCanvasDevice& ATarget) : FTarget(ATarget) {}

  int32_t PixelsPerInch() const override { return FTarget.PixelsPerInch(); }
  TRect ExtentGet() const override { return FTarget.ExtentGet(); }
  void ClipSet(const TRegion* ARegion) override { FTarget.ClipSet(ARegion); }
  void FillRect(const TRect& ARect, const TBrushData& ABrush) override { FTarget.FillRect(ARect, ABrush); }
  void Line(const TPoint& A, const TPoint& B, const TPenData& APen) override { FTarget.Line(A, B, APen); }
  void Rectangle(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override {
    FTarget.Rectangle(ARect, APen, ABrush);
  }
  void Ellipse(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override {
    FTarget.Ellipse(ARect, APen, ABrush);
  }
  void Polygon(const std::vector<TPoint>& APoints, const TPenData& APen, const TBrushData& ABrush) override {
    FTarget.Polygon(APoints, APen, ABrush);
  }
  TFontMetrics FontMetricsGet(const TFontData& AFont) override { return FTarget.FontMetricsGet(AFont); }
  int32_t TextWidth(const TFontData& AFont, std::string_view AText) override { return FTarget.TextWidth(AFont, AText); }
  void TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
               const TTextOutState& AState) override {
    FTarget.TextOut(APoint, AText, AFont, AState);
  }
  TColor PixelGet(int32_t AX, int32_t AY) override { return FTarget.PixelGet(AX, AY); }
  void PixelSet(int32_t AX, int32_t AY, TColor AColor) override { FTarget.PixelSet(AX, AY, AColor); }
  void CopyRect(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect, TColor ATransparent) override {
    FTarget.CopyRect(ADest, ASource, ASourceRect, ATransparent);
  }
  void AlphaBlend(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect) override {
    FTarget.AlphaBlend(ADest, ASource, ASourceRect);
  }

private:
  TRecordingCanvasDevice& FTarget;
};

}  // namespace

// --- Graphics service ------------------------------------------------------------

TkyxGraphTestGraphicsService::TkyxGraphTestGraphicsService(IRef<IGraphicsService> AReal,
                                                           const TRecordingMetrics& AMetrics)
    : FReal(std::move(AReal)), FMetrics(AMetrics) {}

TkyxGraphTestGraphicsService::~TkyxGraphTestGraphicsService() = default;

void TkyxGraphTestGraphicsService::RecordedSet(const TkyxGraph* AGraph, TRecordingCanvasDevice* ARecorder) {
  FRecordedGraph = AGraph;
  FRecorder = ARecorder;
}

std::unique_ptr<TCanvasDevice> TkyxGraphTestGraphicsService::BitmapDeviceCreate(TBitmap& ABitmap) {
  // The graph keeps its bitmap before it draws there first (the device is
  // made on the first drawing call), so the bitmap is known by its address.
  if (FRecorder != nullptr && FRecordedGraph != nullptr && &ABitmap == FRecordedGraph->BitmapExisting())
    return std::make_unique<TGraphTestForwardDevice>(*FRecorder);
  // Also taken before the first RecordedSet, and while the graph has no bitmap yet, since a null
  // BitmapExisting matches no address.
  return FReal->BitmapDeviceCreate(ABitmap);
}

std::unique_ptr<TCanvasDevice> TkyxGraphTestGraphicsService::ScreenDeviceCreate() {
  // Each call makes a separate recorder, so what is drawn on a screen device does not show up in
  // the fixture's recording.
  return std::make_unique<TRecordingCanvasDevice>(FMetrics);
}

// --- Graph -------------------------------------------------------------------------

TkyxGraphTestGraph::TkyxGraphTestGraph(const TRecordingMetrics& AMetrics, const TRect& ABounds,
                                       const TRect& AGraphRect, TkyxGraph* (*ACreate)())
    : Canvas(AMetrics) {
  // The slot is read before the scope below fills it, so the service kept for ordinary bitmaps is
  // the earlier one and not this one itself.
  FGraphics = MakeRef<TkyxGraphTestGraphicsService>(GraphicsServiceSlot.Get(), AMetrics);
  FGraphicsScope = std::make_unique<TServiceScope<IGraphicsService>>(GraphicsServiceSlot, FGraphics);
  Graph = ACreate != nullptr ? ACreate() : Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
  Graph->SetBounds(ABounds.Left, ABounds.Top, ABounds.Width(), ABounds.Height());
  // Needs the bounds set above, because the margins are worked out from the client rectangle.
  GraphRectSet(AGraphRect);
}

TkyxGraphTestGraph::~TkyxGraphTestGraph() {
  // The graph goes first, while its service is still installed. Canvas is destroyed after this
  // body, so a forwarding device held by the graph never outlives its recorder.
  delete Graph;
  Graph = nullptr;
  FGraphicsScope.reset();
}

void TkyxGraphTestGraph::Paint() {
  FGraphics->RecordedSet(Graph, &Canvas.Recorder());
  Canvas.CallsClear();
  Graph->PaintTo_(Canvas);
}

// Margins are distances from the client edges, valid for the client size at the time of the call.
// For a client area of 640 x 480 and the rectangle (60, 40, 620, 430) they are 60, 40, 20 and 50.
void TkyxGraphTestGraph::GraphRectSet(const TRect& ARect) {
  const TRect client = Graph->ClientRect();
  TkyxGraphMargin* margin = Graph->Margin();
  margin->LeftSet(ARect.Left - client.Left);
  margin->TopSet(ARect.Top - client.Top);
  margin->RightSet(client.Right - ARect.Right);
  margin->BottomSet(client.Bottom - ARect.Bottom);
}

// --- Mouse -------------------------------------------------------------------------

void GraphMouseDown(TkyxGraph& AGraph, const TPoint& APoint) {
  AGraph.Perform(WM_LBUTTONDOWN, MK_LBUTTON, PointToLParam(APoint));
}

void GraphMouseMove(TkyxGraph& AGraph, const TPoint& APoint) {
  AGraph.Perform(WM_MOUSEMOVE, MK_LBUTTON, PointToLParam(APoint));
}

// The key state is 0 because the button no longer counts as held in its own release message.
void GraphMouseUp(TkyxGraph& AGraph, const TPoint& APoint) { AGraph.Perform(WM_LBUTTONUP, 0, PointToLParam(APoint)); }

// The graph sees one jump and no points in between; a test that needs intermediate positions calls
// GraphMouseMove itself between down and up.
void GraphMouseDrag(TkyxGraph& AGraph, const TPoint& AFrom, const TPoint& ATo) {
  GraphMouseDown(AGraph, AFrom);
  GraphMouseMove(AGraph, ATo);
  GraphMouseUp(AGraph, ATo);
}

}  // namespace kyx
