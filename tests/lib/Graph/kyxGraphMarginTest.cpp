// The graph's margins: defaults and stored keys, what a change announces
// and what the graph makes of it (the plotting rectangle and the axes'
// pixel mappings follow), and copies.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphMargin.h"

namespace kyx {
namespace {

class TMarginEar : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Heard.push_back(APropertyName); }
  std::vector<std::string> Heard;
};

struct TMarginSide {
  const char* Name;
  int32_t (TkyxGraphMargin::*Get)() const;
  void (TkyxGraphMargin::*Set)(int32_t);
};

constexpr TMarginSide CMarginSides[] = {{"Bottom", &TkyxGraphMargin::Bottom, &TkyxGraphMargin::BottomSet},
                                        {"Left", &TkyxGraphMargin::Left, &TkyxGraphMargin::LeftSet},
                                        {"Right", &TkyxGraphMargin::Right, &TkyxGraphMargin::RightSet},
                                        {"Top", &TkyxGraphMargin::Top, &TkyxGraphMargin::TopSet}};

class MarginTest : public ::testing::Test {
protected:
  MarginTest() {
    FGraph = Create<TkyxGraph>(nullptr);
    FGraph->SetBounds(0, 0, 400, 300);
  }
  ~MarginTest() override {
    if (FListening) FGraph->Margin()->PropertyChangeNotificationRemove(&FEar);
    delete FGraph;
  }
  void Listen() {
    FGraph->Margin()->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&FEar, &TMarginEar::Changed));
    FListening = true;
  }

  TkyxGraph* FGraph = nullptr;
  TMarginEar FEar;
  bool FListening = false;
};

TEST_F(MarginTest, ANewGraphHasMarginsOf24TheDeclaredDefaultOfEachSide) {
  TkyxGraphMargin* margin = FGraph->Margin();
  for (const TMarginSide& side : CMarginSides) {
    EXPECT_EQ((margin->*side.Get)(), 24) << side.Name;
    const TPropInfo* info = TkyxPersistent::PropInfoGet(TkyxGraphMargin::StaticClass(), side.Name, false);
    ASSERT_NE(info, nullptr) << side.Name;
    EXPECT_EQ(info->Default, 24) << side.Name;
  }
  EXPECT_EQ(FGraph->GraphRect(), (TRect{24, 24, 376, 276}));
}

// Each side: an unchanged value announces nothing; a new one announces the
// side's name once, moves that side of the plotting rectangle, and the axes
// map their ranges onto the new rectangle at once.
TEST_F(MarginTest, ASideThatChangesAnnouncesItselfAndTheAxesFollowTheNewRectangle) {
  TkyxGraphLayer_AxisLine_Base* x = FGraph->Axis_Bottom()->AxisLineGet();
  TkyxGraphLayer_AxisLine_Base* y = FGraph->Axis_Left()->AxisLineGet();
  x->AxisTypeSet(gatNormal);
  x->RangeSet(0, 100, 0);
  y->RangeSet(-10, 10, 0);
  // Where the ends of the axes' current ranges lie against the rectangle's
  // edges: on them, whatever the rectangle (within the half pixel by which
  // an odd extent is centred).
  auto offsets = [&] {
    const TRect r = FGraph->GraphRect();
    return std::vector<double>{x->DataToCoord(x->Range_FromGet()) - r.Left, x->DataToCoord(x->Range_ToGet()) - r.Right,
                               y->DataToCoord(y->Range_FromGet()) - r.Bottom, y->DataToCoord(y->Range_ToGet()) - r.Top};
  };
  auto onTheEdges = [&] {
    for (double offset : offsets()) EXPECT_LE(std::abs(offset), 0.5);
  };
  onTheEdges();
  Listen();
  int32_t value = 30;
  for (const TMarginSide& side : CMarginSides) {
    SCOPED_TRACE(side.Name);
    FEar.Heard.clear();
    TkyxGraphMargin* margin = FGraph->Margin();
    const TRect rect = FGraph->GraphRect();
    (margin->*side.Set)((margin->*side.Get)());
    EXPECT_TRUE(FEar.Heard.empty());
    EXPECT_EQ(FGraph->GraphRect(), rect);

    value += 7;
    (margin->*side.Set)(value);
    EXPECT_EQ(FEar.Heard, std::vector<std::string>{side.Name});
    const TRect moved = FGraph->GraphRect();
    const std::string name = side.Name;
    EXPECT_EQ(moved.Left, name == "Left" ? value : rect.Left);
    EXPECT_EQ(moved.Top, name == "Top" ? value : rect.Top);
    EXPECT_EQ(moved.Right, name == "Right" ? 400 - value : rect.Right);
    EXPECT_EQ(moved.Bottom, name == "Bottom" ? 300 - value : rect.Bottom);
    onTheEdges();
  }
}

TEST_F(MarginTest, ACopyTakesTheFourValuesThroughTheSetters) {
  auto* source = Create<TkyxGraph>(nullptr);
  source->Margin()->LeftSet(60);
  source->Margin()->BottomSet(40);
  TkyxGraphMargin* own = FGraph->Margin();
  Listen();
  FGraph->MarginSet(source->Margin());
  // The graph keeps its own object; only the sides that differ announce.
  EXPECT_EQ(FGraph->Margin(), own);
  EXPECT_EQ(FEar.Heard, (std::vector<std::string>{"Bottom", "Left"}));
  for (const TMarginSide& side : CMarginSides)
    EXPECT_EQ((own->*side.Get)(), (source->Margin()->*side.Get)()) << side.Name;
  delete source;
}

}  // namespace
}  // namespace kyx
