// The elements on the graph control: the objects it publishes by name, its
// paint passes over the real layers, dropping the selection regions, the
// element under the pointer and the mouse handling of comments and links.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphCommentEditable.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Prompt.h"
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

TEST(TkyxGraphElementsMouse, DragsMoveOutsideTheTextResizeByTheBorderAndCarryTheArrow) {
  TGraphFixture f;
  TkyxGraph* graph = f.G.Graph;
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Drag me");
  TRect box = note->CommentRect();
  TRect text = note->TextRect();
  ASSERT_LT(box.Top, text.Top) << "the fixture needs a margin above the text";

  // Inside the text the comment stays at its data point: the drag scrolls
  // the plot, and the box goes with it.
  const TPoint inText{text.Left + text.Width() / 2, text.Top + text.Height() / 2};
  GraphMouseDrag(*graph, inText, {inText.X + 30, inText.Y + 30});
  EXPECT_DOUBLE_EQ(note->Data_XGet(), 20);
  EXPECT_DOUBLE_EQ(note->Data_YGet(), 80);
  f.G.Paint();
  EXPECT_EQ(note->CommentRect().Left, box.Left + 30);
  EXPECT_EQ(note->CommentRect().Top, box.Top + 30);
  box = note->CommentRect();
  text = note->TextRect();

  // From the margin above the text the comment follows the pointer's step.
  const TPoint inMargin{box.Left + box.Width() / 2, box.Top + (text.Top - box.Top) / 2};
  const double expectedX = f.Bottom()->CoordToData(f.Bottom()->DataToCoord(20) + 40);
  const double expectedY = f.Left()->CoordToData(f.Left()->DataToCoord(80) + 25);
  GraphMouseDrag(*graph, inMargin, {inMargin.X + 40, inMargin.Y + 25});
  EXPECT_NEAR(note->Data_XGet(), expectedX, 1e-9);
  EXPECT_NEAR(note->Data_YGet(), expectedY, 1e-9);
  f.G.Paint();
  EXPECT_EQ(note->CommentRect().Left, box.Left + 40);
  EXPECT_EQ(note->CommentRect().Top, box.Top + 25);

  // The left border: the box narrows from the left, its right edge stays.
  const TRect moved = note->CommentRect();
  const TPoint onBorder{moved.Left, moved.Top + moved.Height() / 2};
  ASSERT_TRUE(note->IsPointOnBorder(onBorder, 3));
  GraphMouseDrag(*graph, onBorder, {onBorder.X + 15, onBorder.Y});
  f.G.Paint();
  EXPECT_EQ(note->CommentRect().Left, moved.Left + 15);
  EXPECT_EQ(note->CommentRect().Right, moved.Right);

  // The arrow head follows the pointer while the button is down.
  TkyxGraphComment_Link* link = f.LinkAdd(note, 70, 30);
  const TPoint arrow = link->ArrowPointGet();
  GraphMouseDown(*graph, arrow);
  EXPECT_TRUE(link->ArrowSelected());
  GraphMouseMove(*graph, {arrow.X - 50, arrow.Y + 20});
  GraphMouseUp(*graph, {arrow.X - 50, arrow.Y + 20});
  EXPECT_FALSE(link->ArrowSelected());
  const TPoint after = link->ArrowPointGet();
  EXPECT_NEAR(after.X, arrow.X - 50, 1);
  EXPECT_NEAR(after.Y, arrow.Y + 20, 1);

  // A press on the link's band, away from its head, selects no arrow, and a
  // drag from there leaves the head where it is.
  f.G.Paint();
  const TPoint anchor = link->AnchorPointGet();
  const TPoint onBand{anchor.X + (after.X - anchor.X) * 7 / 10, anchor.Y + (after.Y - anchor.Y) * 7 / 10};
  TkyxGraphComment_LinkElementType part = kyxgleNone;
  ASSERT_TRUE(link->MouseInSelection2(onBand, part));
  ASSERT_EQ(part, kyxgleLink);
  GraphMouseDown(*graph, onBand);
  EXPECT_FALSE(link->ArrowSelected());
  GraphMouseMove(*graph, {onBand.X + 30, onBand.Y + 30});
  GraphMouseUp(*graph, {onBand.X + 30, onBand.Y + 30});
  EXPECT_EQ(link->ArrowPointGet(), after);
}

TEST(TkyxGraphElementsMouse, DeleteIconsAskFirstAndClicksInTheTextEdit) {
  TGraphFixture f;
  TkyxGraph* graph = f.G.Graph;
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);

  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Keep or drop");
  TkyxGraphComment_Link* link = f.LinkAdd(note, 80, 20);
  const TRect linkIcon = link->DeleteRectGet();
  const TPoint onLinkIcon{linkIcon.Left + linkIcon.Width() / 2, linkIcon.Top + linkIcon.Height() / 2};
  ASSERT_TRUE(link->MouseInDeleteRect(onLinkIcon));

  // A press in the icon released elsewhere asks nothing.
  GraphMouseDown(*graph, onLinkIcon);
  GraphMouseUp(*graph, {onLinkIcon.X + 100, onLinkIcon.Y + 100});
  EXPECT_TRUE(script->Prompts().empty());

  script->AnswerAdd(mrNo);
  GraphMouseClick(*graph, onLinkIcon);
  ASSERT_EQ(script->Prompts().size(), 1u);
  EXPECT_EQ(script->Prompts()[0].Text, "The highlighted link is about to be deleted, do you want to proceed?");
  EXPECT_EQ(note->LinksGet()->Count(), 1);
  script->AnswerAdd(mrYes);
  GraphMouseClick(*graph, onLinkIcon);
  EXPECT_EQ(note->LinksGet()->Count(), 0);
  EXPECT_EQ(graph->MouseDownCapture(), nullptr);

  // A click in the text asks for the editor.
  const TRect text = note->TextRect();
  GraphMouseClick(*graph, {text.Left + 2, text.Top + 2});
  EXPECT_TRUE(note->IsEditing());

  const TRect box = note->CommentRect();
  const TPoint onIcon{box.Right - 8, box.Top + 8};
  ASSERT_TRUE(note->MouseInDeleteRect(onIcon));
  script->AnswerAdd(mrNo);
  GraphMouseClick(*graph, onIcon);
  ASSERT_EQ(script->Prompts().size(), 3u);
  EXPECT_EQ(script->Prompts()[2].Text,
            "The following comment is about to be deleted:\r\n\r\n\"Keep or drop\"\r\n\r\nDo you want to proceed?");
  EXPECT_EQ(f.Comments()->Count(), 1);
  script->AnswerAdd(mrYes);
  GraphMouseClick(*graph, onIcon);
  EXPECT_EQ(f.Comments()->Count(), 0);
}

}  // namespace
}  // namespace kyx
