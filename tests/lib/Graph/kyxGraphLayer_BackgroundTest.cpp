// The graph's background layer: its defaults and stored keys, what its
// colour setters announce (the selection follows the background), that it
// cannot be hidden, the graph settings it publishes, and its painting on a
// recording canvas: the two fills and the picture tiled over the client
// area.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

// Collects what objects announce, as "<who>:<property>".
class TBackgroundEar : public TObject {
public:
  void Listen(TkyxPersistent* AObject, const std::string& AWho) {
    FWho.emplace_back(AObject, AWho);
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TBackgroundEar::Changed));
  }
  void Forget() {
    for (auto& [object, who] : FWho) object->PropertyChangeNotificationRemove(this);
    FWho.clear();
  }
  void Changed(TObject* ASender, TObject*, TObject*, const std::string& APropertyName) {
    for (auto& [object, who] : FWho)
      if (object == ASender) Heard.push_back(who + ":" + APropertyName);
  }
  std::vector<std::string> Heard;

private:
  std::vector<std::pair<TkyxPersistent*, std::string>> FWho;
};

std::unique_ptr<TBitmap> BackgroundTestBitmap(int32_t AWidth, int32_t AHeight) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(AWidth, AHeight);
  return bitmap;
}

class BackgroundTest : public ::testing::Test {
protected:
  BackgroundTest() {
    FGraph = Create<TkyxGraph>(nullptr);
    FGraph->SetBounds(0, 0, 100, 50);
  }
  ~BackgroundTest() override {
    FEar.Forget();
    delete FGraph;
  }
  TkyxGraphLayer_Background* Background() { return FGraph->Background(); }

  // The plain-text lines of the layer, stored as "Background".
  std::vector<std::string> StoredLines() {
    TPlainText text;
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdSave, Background(), "Background", "");
    std::vector<std::string> lines;
    for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
    return lines;
  }

  TkyxGraph* FGraph = nullptr;
  TBackgroundEar FEar;
};

bool LinesHaveKey(const std::vector<std::string>& ALines, const std::string& AKey) {
  return std::any_of(ALines.begin(), ALines.end(),
                     [&](const std::string& ALine) { return ALine.compare(0, AKey.size() + 1, AKey + "=") == 0; });
}

TEST_F(BackgroundTest, ANewGraphHasAWhiteBackgroundAndTheLayerStoresNoFontName) {
  EXPECT_EQ(Background()->InColor(), clWhite);
  EXPECT_EQ(Background()->OutColor(), clWhite);
  EXPECT_TRUE(Background()->Visible());
  EXPECT_EQ(Background()->Type_(), gltBackground);
  const struct {
    const char* Name;
    int64_t Default;
  } defaults[] = {{"InColor", clWhite}, {"OutColor", clWhite}, {"CrossLinesVisible", NoDefault}};
  for (const auto& d : defaults) {
    const TPropInfo* info = TkyxPersistent::PropInfoGet(TkyxGraphLayer_Background::StaticClass(), d.Name, false);
    ASSERT_NE(info, nullptr) << d.Name;
    EXPECT_EQ(info->Default, d.Default) << d.Name;
  }

  // The font name belongs to the graph, which stores it; the margin's
  // values are stored with the layer.
  FGraph->FontNameSet("Arial");
  FGraph->Margin()->TopSet(40);
  const std::vector<std::string> lines = StoredLines();
  EXPECT_FALSE(LinesHaveKey(lines, "Background.FontName"));
  EXPECT_TRUE(LinesHaveKey(lines, "Background.Margin.Top"));
  EXPECT_TRUE(LinesHaveKey(lines, "Background.InColor"));
}

// Each colour announces its own name on the layer and then "Color" on the
// graph's selection, whose highlight follows the background; an unchanged
// value announces nothing anywhere.
TEST_F(BackgroundTest, AColourChangeAnnouncesItselfThenColorOnTheSelection) {
  struct TCase {
    const char* Name;
    void (TkyxGraphLayer_Background::*Set)(TColor);
    TColor (TkyxGraphLayer_Background::*Get)() const;
  } cases[] = {{"InColor", &TkyxGraphLayer_Background::InColorSet, &TkyxGraphLayer_Background::InColor},
               {"OutColor", &TkyxGraphLayer_Background::OutColorSet, &TkyxGraphLayer_Background::OutColor}};
  FEar.Listen(Background(), "layer");
  FEar.Listen(FGraph->Selection(), "selection");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FEar.Heard.clear();
    (Background()->*c.Set)(clWhite);
    EXPECT_TRUE(FEar.Heard.empty());
    (Background()->*c.Set)(clNavy);
    EXPECT_EQ((Background()->*c.Get)(), clNavy);
    EXPECT_EQ(FEar.Heard, (std::vector<std::string>{std::string("layer:") + c.Name, "selection:Color"}));
  }
}

TEST_F(BackgroundTest, TheLayerStaysVisibleWhateverItIsTold) {
  FEar.Listen(Background(), "layer");
  Background()->VisibleSet(false);
  EXPECT_TRUE(Background()->Visible());
  EXPECT_TRUE(FEar.Heard.empty());
}

// Selecting the background is a design-mode matter.
TEST_F(BackgroundTest, ItCanBeSelectedInDesignModeOnly) {
  FGraph->ModeSet(gmView);
  EXPECT_FALSE(Background()->SelectableInModeCheck());
  FGraph->ModeSet(gmDesign);
  EXPECT_TRUE(Background()->SelectableInModeCheck());
}

// The graph settings the layer publishes are the graph's own.
TEST_F(BackgroundTest, ItPublishesTheGraphsMarginSelectionAndFontName) {
  EXPECT_EQ(Background()->Margin(), FGraph->Margin());
  EXPECT_EQ(Background()->Selection(), FGraph->Selection());
  Background()->FontNameSet("Arial");
  EXPECT_EQ(FGraph->FontName(), "Arial");
  FGraph->FontNameSet("Tahoma");
  EXPECT_EQ(Background()->FontName(), "Tahoma");
  // The cross lines' visibility is the graph's cross-lines layer's.
  for (const bool visible : {false, true, false}) {
    Background()->CrossLinesVisibleSet(visible);
    EXPECT_EQ(FGraph->CrossLines()->Visible(), visible);
    EXPECT_EQ(Background()->CrossLinesVisible(), visible);
  }
  FGraph->CrossLines()->VisibleSet(true);
  EXPECT_TRUE(Background()->CrossLinesVisible());
}

TEST_F(BackgroundTest, ThePictureAnnouncesItsChangesAndACopyTakesTheColoursOnly) {
  TPicture* picture = Background()->PictureGet();
  EXPECT_EQ(Background()->PictureGet(), picture);
  FEar.Listen(Background(), "layer");
  auto tile = BackgroundTestBitmap(8, 6);
  picture->SetGraphic(tile.get());
  EXPECT_EQ(FEar.Heard, std::vector<std::string>{"layer:Picture"});
  // The setter copies into the layer's own picture.
  TPicture other;
  auto wide = BackgroundTestBitmap(12, 6);
  other.SetGraphic(wide.get());
  Background()->PictureSet(&other);
  EXPECT_EQ(Background()->PictureGet(), picture);
  EXPECT_EQ(picture->Width(), 12);

  Background()->InColorSet(clBlack);
  Background()->OutColorSet(clGray);
  auto* target = Create<TkyxGraph>(nullptr);
  target->Background()->Assign(Background());
  EXPECT_EQ(target->Background()->InColor(), clBlack);
  EXPECT_EQ(target->Background()->OutColor(), clGray);
  EXPECT_EQ(target->Background()->PictureGet()->Graphic(), nullptr);
  delete target;
}

// The client area in OutColor, the plotting rectangle in InColor, then the
// picture tiled from the top left corner of the client area: a small
// picture covers it all, a large one is drawn once, and one without width
// or height is not drawn at all.
TEST_F(BackgroundTest, PaintingFillsBothAreasAndTilesThePicture) {
  const TRect client{0, 0, 100, 50};
  ASSERT_EQ(FGraph->ClientRect(), client);
  Background()->InColorSet(clYellow);
  Background()->OutColorSet(clBlue);
  struct TCase {
    int32_t Width;
    int32_t Height;
    std::set<std::pair<int32_t, int32_t>> Tiles;
  } cases[] = {
      {0, 0, {}},
      {30, 20, {{0, 0}, {30, 0}, {60, 0}, {90, 0}, {0, 20}, {30, 20}, {60, 20}, {90, 20}, {0, 40}, {30, 40}, {60, 40}, {90, 40}}},
      {300, 200, {{0, 0}}},
      {0, 20, {}},
      {30, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    if (c.Width == 0 && c.Height == 0) {
      Background()->PictureGet()->SetGraphic(nullptr);
    } else {
      auto tile = BackgroundTestBitmap(c.Width, c.Height);
      Background()->PictureGet()->SetGraphic(tile.get());
    }
    TRecordingCanvas canvas;
    Background()->PaintTo(canvas);

    const std::vector<const TRecordedCall*> fills = canvas.CallsOf(rckFillRect);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0]->Rect, client);
    EXPECT_EQ(fills[0]->Brush.Color, clBlue);
    EXPECT_EQ(fills[0]->Brush.Style, bsSolid);
    EXPECT_EQ(fills[1]->Rect, FGraph->GraphRect());
    EXPECT_EQ(fills[1]->Brush.Color, clYellow);

    std::set<std::pair<int32_t, int32_t>> tiles;
    int32_t covered = 0;
    for (const TRecordedCall* copy : canvas.CallsOf(rckCopyRect)) {
      EXPECT_EQ(copy->Rect.Right - copy->Rect.Left, c.Width);
      EXPECT_EQ(copy->Rect.Bottom - copy->Rect.Top, c.Height);
      tiles.emplace(copy->Rect.Left, copy->Rect.Top);
      // The tiles come after both fills.
      EXPECT_GT(copy, fills[1]);
      ++covered;
    }
    EXPECT_EQ(tiles, c.Tiles);
    EXPECT_EQ(covered, static_cast<int32_t>(c.Tiles.size()));
    // Every pixel of the client area lies under a tile whenever any is drawn.
    if (!c.Tiles.empty()) {
      for (int32_t y = client.Top; y < client.Bottom; ++y)
        for (int32_t x = client.Left; x < client.Right; ++x)
          ASSERT_TRUE(tiles.count({x - x % c.Width, y - y % c.Height}) == 1) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace kyx
