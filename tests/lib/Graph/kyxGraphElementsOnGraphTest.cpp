// The elements on the graph control: the objects it publishes by name, its
// paint passes over the real layers, dropping the selection regions and the
// element under the pointer. The mouse handling of comments and links is
// tested with the graph's interaction.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

// Both axes linear 0..100 on the default plotting rectangle (60, 40, 620, 430).
struct TGraphFixture {
  TGraphFixture() : G({.CharWidth = 7, .CellHeight = 12, .Ascent = 9}) {
    G.Graph->Axis_Bottom()->AxisLineGet()->AxisTypeSet(gatNormal);
    G.Graph->Axis_Bottom()->AxisLineGet()->RangeSet(0, 100, 0);
    G.Graph->Axis_Left()->AxisLineGet()->RangeSet(0, 100, 0);
  }
  TkyxGraphLayer_AxisLine_Base* Bottom() { return G.Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* Left() { return G.Graph->Axis_Left()->AxisLineGet(); }
  TkyxGraphComments* Comments() { return G.Graph->Comments()->GraphCommentsGet(); }
  // A block comment at the data point, 200 screen pixels wide, laid out by a paint.
  TkyxGraphComment_BlockFloat* NoteAdd(double AX, double AY, const std::string& AText) {
    auto* note = Create<TkyxGraphComment_BlockFloat>(static_cast<TPersistent*>(G.Graph));
    note->Data_XSet(AX);
    note->Data_YSet(AY);
    note->WidthSet(200);
    note->TextSet(AText);
    Comments()->Append(note, G.Graph->ID());
    G.Paint();
    return note;
  }
  TkyxGraphComment_Link* LinkAdd(TkyxGraphComment_BlockFloat* ANote, double AX, double AY) {
    auto* link = Create<TkyxGraphComment_Link>(static_cast<TPersistent*>(G.Graph));
    link->LinksSet(ANote->LinksGet());
    link->LinkEndXSet(AX);
    link->LinkEndYSet(AY);
    ANote->LinksGet()->Append(link);
    G.Paint();
    return link;
  }
  TkyxGraphTestGraph G;
};

// The graph's topmost element under the point; nullptr for none.
TkyxGraphSelectableElement* ElementAt(TkyxGraph& AGraph, const TPoint& APoint) {
  TkyxGraphSelectableElement* element = nullptr;
  return AGraph.ElementByPointGet(APoint, element) ? element : nullptr;
}

TEST(TkyxGraphElementsWiring, ElementsReachTheGraphsObjectsByPublishedName) {
  TGraphFixture f;
  TkyxGraph* graph = f.G.Graph;
  EXPECT_EQ(GraphSelectionGet(graph), graph->Selection());
  EXPECT_EQ(GraphCommentsLayerGet(graph), graph->Comments());
  EXPECT_EQ(GetObjectProp(graph, "Background"), graph->Background());
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(graph);
  ASSERT_EQ(axes, graph->FindComponent("Axis"));
  const TkyxGraphLayer_Axis* expected[] = {graph->Axis_Bottom(), graph->Axis_Top(), graph->Axis_Left(), graph->Axis_Right()};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(axes->ByPositionGet(static_cast<TkyxGraphAxisPosition>(i)), expected[i]) << i;
    EXPECT_EQ(axes->ItemGet(i), expected[i]) << i;
  }
  EXPECT_EQ(axes->GraphCanvasGet(), graph->Canvas());
  EXPECT_EQ(axes->GraphRectGet(), (TRect{60, 40, 620, 430}));
  graph->Background()->InColorSet(clYellow);
  EXPECT_EQ(axes->GraphInColorGet(), clYellow);
  // The elements held by a published property are named after it.
  EXPECT_EQ(graph->Axis_Bottom()->NameGet(), "Axis Bottom");
  EXPECT_EQ(graph->Selection()->NameGet(), "Selection");

  EXPECT_EQ(GraphModeGet(graph), gmView);
  graph->ModeSet(gmDesign);
  EXPECT_EQ(GraphModeGet(graph), gmDesign);
  EXPECT_EQ(GetOrdProp(graph, "Mode"), gmDesign);
  GraphMouseMove(*graph, {123, 45});
  EXPECT_EQ(GraphMouseMovePointGet(graph), (TPoint{123, 45}));
  graph->IDSet("G1");
  EXPECT_EQ(GetStrProp(graph, "ID"), "G1");
  EXPECT_EQ(GetStrProp(graph, "FontName"), graph->FontName());
}

TEST(TkyxGraphElementsPainting, PassesPaintTheTextsThenTheAxesLayerKindByLayerKind) {
  TGraphFixture f;
  TkyxGraph* graph = f.G.Graph;
  // Each kind of line in a colour of its own, on every axis.
  for (int32_t i = 0; i < 4; ++i) {
    TkyxGraphLayer_Axis* axis = graph->Axis()->ByPositionGet(static_cast<TkyxGraphAxisPosition>(i));
    axis->AxisLineGet()->AxisTypeSet(gatNormal);
    axis->AxisLineGet()->RangeSet(0, 100, 0);
    axis->VisibleSet(true);
    axis->ScaleLinesGet()->VisibleSet(true);
    axis->ScaleLinesGet()->ColorSet(clLime);
    axis->ScaleLineGet()->VisibleSet(true);
    axis->ScaleLineGet()->ColorSet(clRed);
    axis->AxisLineGet()->VisibleSet(true);
    axis->AxisLineGet()->ColorSet(clBlue);
    axis->AxisTextGet()->CaptionSet("Caption" + std::to_string(i));
  }
  graph->HeaderText()->CaptionSet("Header");
  graph->Description()->CaptionSet("Notes");
  f.G.Paint();

  const std::vector<TRecordedCall>& calls = f.G.Canvas.Calls();
  auto indexOf = [&](auto APredicate, bool ALast) {
    int64_t found = -1;
    for (size_t i = 0; i < calls.size(); ++i)
      if (APredicate(calls[i])) {
        found = static_cast<int64_t>(i);
        if (!ALast) break;
      }
    return found;
  };
  auto lineOf = [](TColor AColor) {
    return [AColor](const TRecordedCall& c) { return c.Kind == rckLine && c.Pen.Color == AColor; };
  };
  auto textIs = [](const std::string& AText) {
    return [AText](const TRecordedCall& c) { return c.Kind == rckTextOut && c.Text == AText; };
  };
  auto isCaption = [](const TRecordedCall& c) { return c.Kind == rckTextOut && c.Text.rfind("Caption", 0) == 0; };
  auto isLabel = [](const TRecordedCall& c) {
    return c.Kind == rckTextOut && !c.Text.empty() && (std::isdigit(static_cast<unsigned char>(c.Text[0])) != 0);
  };
  for (const TColor color : {clLime, clRed, clBlue}) ASSERT_GE(indexOf(lineOf(color), false), 0) << color;
  ASSERT_GE(indexOf(isLabel, false), 0);
  ASSERT_GE(indexOf(isCaption, false), 0);
  EXPECT_LT(indexOf(lineOf(clLime), true), indexOf(lineOf(clRed), false)) << "every grid before any reference line";
  EXPECT_LT(indexOf(lineOf(clRed), true), indexOf(lineOf(clBlue), false)) << "reference lines before axis lines";
  EXPECT_LT(indexOf(lineOf(clBlue), true), indexOf(isLabel, false)) << "axis lines before scale labels";
  EXPECT_LT(indexOf(isLabel, true), indexOf(isCaption, false)) << "scale labels before axis captions";
  // The header and the description before the axes.
  EXPECT_LT(indexOf(textIs("Header"), true), indexOf(textIs("Notes"), false));
  EXPECT_LT(indexOf(textIs("Notes"), true), indexOf(lineOf(clLime), false));
  // All four captions, in directory order.
  std::vector<std::string> captions;
  for (const TRecordedCall& c : calls)
    if (isCaption(c)) captions.push_back(c.Text);
  EXPECT_EQ(captions, (std::vector<std::string>{"Caption0", "Caption1", "Caption2", "Caption3"}));
}

TEST(TkyxGraphElementsPainting, BackgroundFillsAroundAndInsideThePlottingArea) {
  TGraphFixture f;
  f.G.Graph->Background()->OutColorSet(clGray);
  f.G.Graph->Background()->InColorSet(clYellow);
  f.G.Paint();
  const auto fills = f.G.Canvas.CallsOf(rckFillRect);
  ASSERT_GE(fills.size(), 2u);
  EXPECT_EQ(fills[0]->Rect, (TRect{0, 0, 640, 480}));
  EXPECT_EQ(fills[0]->Brush.Color, clGray);
  EXPECT_EQ(fills[1]->Rect, (TRect{60, 40, 620, 430}));
  EXPECT_EQ(fills[1]->Brush.Color, clYellow);
}

// Only the graph's own off-screen bitmap draws on the recording: another
// bitmap of the same size (a picture a test loads, a copy) draws for real.
TEST(TkyxGraphElementsPainting, OnlyTheGraphsOwnBitmapIsRecorded) {
  TGraphFixture f;
  f.G.Paint();
  ASSERT_FALSE(f.G.Canvas.CallsOf(rckLine).empty()) << "the graph's passes are recorded";
  f.G.Canvas.CallsClear();
  const TRect client = f.G.Graph->ClientRect();
  TBitmap picture;
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(client.Width(), client.Height());
  picture.Canvas()->Brush()->SetStyle(bsSolid);
  picture.Canvas()->Brush()->SetColor(clYellow);
  picture.Canvas()->FillRect(TRect{0, 0, client.Width(), client.Height()});
  EXPECT_EQ(picture.Canvas()->Pixels(client.Width() / 2, client.Height() / 2), clYellow);
  EXPECT_TRUE(f.G.Canvas.Calls().empty()) << "the picture's fill went to the recording";
}

TEST(TkyxGraphElementsPainting, SelectionRegionsGoOnInvalidateAllAndOnResize) {
  TGraphFixture f;
  TkyxGraph* graph = f.G.Graph;
  graph->ModeSet(gmDesign);
  graph->HeaderText()->CaptionSet("Header");
  int32_t changes = 0;
  struct TCounter : TObject {
    int32_t* Count;
    void Changed(TObject*) { ++*Count; }
  } counter;
  counter.Count = &changes;
  graph->OnSelectionChanged = TNotifyEvent::Of(&counter, &TCounter::Changed);

  f.G.Paint();
  ASSERT_FALSE(graph->HeaderText()->SelectionRegionsEmpty());
  GraphSelectionInvalidateAll(graph);
  EXPECT_TRUE(graph->HeaderText()->SelectionRegionsEmpty());
  EXPECT_EQ(changes, 0) << "dropping the regions is no change of the selection";
  // The same announcement from anyone but the graph is an ordinary change:
  // the regions stay and the graph passes it on.
  f.G.Paint();
  graph->Selection()->PropertyChanged(graph->HeaderText(), "SelectionInvalidateAll");
  EXPECT_FALSE(graph->HeaderText()->SelectionRegionsEmpty());
  EXPECT_EQ(changes, 1);
  graph->HeaderText()->SelectedSet(true);
  EXPECT_GT(changes, 1);

  // The plotting rectangle follows the client area (less the margins 60,
  // 40, 20, 50): a resize moves the axis ends, and the regions go.
  f.G.Paint();
  ASSERT_FALSE(graph->HeaderText()->SelectionRegionsEmpty());
  EXPECT_NEAR(f.Bottom()->DataToCoord(100), 620, 1.0);
  graph->SetBounds(0, 0, 800, 600);
  EXPECT_TRUE(graph->HeaderText()->SelectionRegionsEmpty());
  EXPECT_NEAR(f.Bottom()->DataToCoord(100), 780, 1.0) << "the axis line's mapping follows the new size";
  EXPECT_NEAR(f.Left()->DataToCoord(0), 550, 1.0);
  graph->OnSelectionChanged = {};
}

// In design mode the layers are hit, an axis by the sub-layer under the
// pointer; in view mode the comments are, a block's links before the block.
TEST(TkyxGraphElementsPointer, TheLayersInDesignModeTheCommentsInViewMode) {
  TGraphFixture f;
  TkyxGraph* graph = f.G.Graph;
  graph->ModeSet(gmDesign);
  graph->HeaderText()->CaptionSet("A header long enough to lie under a comment");
  f.G.Paint();
  ASSERT_FALSE(graph->HeaderText()->SelectionRectsCount() == 0);
  const TRect header = graph->HeaderText()->SelectionRects()[0];
  const TPoint inHeader{header.Left + 2, header.Top + header.Height() / 2};
  EXPECT_EQ(ElementAt(*graph, inHeader), graph->HeaderText());
  const auto& labels = graph->Axis_Bottom()->ScaleTextGet()->DrawInfosGet();
  ASSERT_FALSE(labels.empty());
  const TRect label = labels[0].Rect;
  const TPoint inLabel{label.Left + label.Width() / 2, label.Top + label.Height() / 2};
  EXPECT_EQ(ElementAt(*graph, inLabel), graph->Axis_Bottom()->ScaleTextGet());

  graph->ModeSet(gmView);
  f.G.Paint();
  EXPECT_EQ(ElementAt(*graph, inHeader), nullptr) << "no layer is hit in view mode";
  EXPECT_EQ(ElementAt(*graph, inLabel), nullptr);
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(f.Bottom()->CoordToData(inHeader.X - 10),
                                                f.Left()->CoordToData(inHeader.Y - 5), "Over the header");
  ASSERT_TRUE(note->CommentRect().Contains(inHeader));
  EXPECT_EQ(ElementAt(*graph, inHeader), note);
  TkyxGraphComment_Link* link = f.LinkAdd(note, 50, 50);
  EXPECT_EQ(ElementAt(*graph, link->ArrowPointGet()), link);
  note->VisibleSet(false);
  EXPECT_EQ(ElementAt(*graph, inHeader), nullptr) << "a hidden comment is not hit";
}

}  // namespace
}  // namespace kyx
