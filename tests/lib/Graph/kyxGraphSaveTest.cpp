// Saving a graph as an image: the format follows the extension, the image
// is what the graph paints without its selection, at the control's size.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraph_GraphicFormatsReg.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Picture.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// Width and height from a file's header: PNG's IHDR, JPEG's start of frame,
// GIF's logical screen, BMP's info header; the format's name.
struct TSaveFileShape {
  std::string Format;
  int32_t Width = -1;
  int32_t Height = -1;
};

TSaveFileShape SaveFileShapeGet(const std::string& AData) {
  auto u8 = [&](size_t AAt) { return uint32_t(uint8_t(AData.at(AAt))); };
  auto be16 = [&](size_t AAt) { return int32_t(u8(AAt) << 8 | u8(AAt + 1)); };
  auto le16 = [&](size_t AAt) { return int32_t(u8(AAt) | u8(AAt + 1) << 8); };
  auto le32 = [&](size_t AAt) { return int32_t(u8(AAt) | u8(AAt + 1) << 8 | u8(AAt + 2) << 16 | u8(AAt + 3) << 24); };
  if (AData.starts_with(std::string("\x89PNG\r\n\x1a\n", 8)))
    return {"png", be16(16) << 16 | be16(18), be16(20) << 16 | be16(22)};
  if (AData.starts_with("GIF89a")) return {"gif", le16(6), le16(8)};
  if (AData.starts_with("BM")) return {"bmp", le32(18), le32(22)};
  if (AData.starts_with("\xFF\xD8")) {
    for (size_t at = 2; at + 9 < AData.size();) {
      if (u8(at) != 0xFF) break;
      const uint32_t marker = u8(at + 1);
      if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) return {"jpeg", be16(at + 7), be16(at + 5)};
      at += 2 + size_t(be16(at + 2));
    }
    return {"jpeg"};
  }
  return {};
}

// The 32-bit colours of a bitmap with alpha forced to 255, row by row.
std::vector<uint32_t> SaveBitmapColors(const TBitmap& ABitmap) {
  std::vector<uint32_t> colors;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x) colors.push_back(uint32_t(ABitmap.PixelColorGet(x, y)));
  return colors;
}

class GraphSave : public ::testing::Test {
protected:
  // The table is filled by the module's start-up, which runs once in a
  // process (a second run of every module's start-up fails on modules that
  // refuse to register twice).
  static void SetUpTestSuite() {
    if (!TkyxRegisteredClassesCollection::Instance()->ItemGet(CkyxGraphFileExtentions))
      ASSERT_TRUE(TkyxUnitController::Instance()->InitializeUnits());
  }

  void SetUp() override {
    FGraph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
    FGraph->SetBounds(0, 0, 331, 197);  // odd sizes: rows not aligned to 4 bytes
    FGraph->BeginUpdate();
    FGraph->Margin()->LeftSet(50);
    FGraph->Margin()->TopSet(30);
    FGraph->Margin()->RightSet(20);
    FGraph->Margin()->BottomSet(40);
    FGraph->HeaderText()->CaptionSet("Saved");
    FGraph->Axis_Bottom()->AxisLineGet()->RangeSet(20, 20000, 0);
    FGraph->Axis_Left()->AxisLineGet()->RangeSet(-30, 10, 0);
    FGraph->EndUpdate();
  }
  void TearDown() override { delete FGraph; }

  // What the graph paints into a bitmap of its size, as Save's bitmap.
  std::unique_ptr<TBitmap> Painted() {
    std::unique_ptr<TBitmap> bitmap(Create<TBitmap>());
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(FGraph->Width(), FGraph->Height());
    FGraph->PaintTo_(*bitmap->Canvas());
    return bitmap;
  }

  // The saved PNG or BMP file as a bitmap.
  std::unique_ptr<TBitmap> Loaded(const std::string& AFileName) {
    TPicture picture;
    picture.LoadFromFile(AFileName);
    std::unique_ptr<TBitmap> bitmap(Create<TBitmap>());
    if (auto* png = dynamic_cast<TPngImage*>(picture.Graphic()))
      png->AssignTo(bitmap.get());
    else
      bitmap->Assign(picture.Graphic());
    return bitmap;
  }

  test::TTestTempFolder FFolder;
  TkyxGraph* FGraph = nullptr;
};

TEST_F(GraphSave, TheTableHoldsTheFiveExtensionsOfThePlatformsImageClasses) {
  TkyxRegisteredClasses* table = TkyxRegisteredClassesCollection::Instance()->ItemGet(CkyxGraphFileExtentions);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Count(), 5);
  EXPECT_EQ(table->ClassGet("JPG"), TJPEGImage::StaticClass());
  EXPECT_EQ(table->ClassGet("jpeg"), TJPEGImage::StaticClass());
  EXPECT_EQ(table->ClassGet("png"), TPngImage::StaticClass());
  EXPECT_EQ(table->ClassGet("Gif"), TGIFImage::StaticClass());
  EXPECT_EQ(table->ClassGet("bmp"), TBitmap::StaticClass());
  for (int32_t i = 0; i < table->Count(); ++i) EXPECT_EQ(table->ItemGet(i), nullptr);
}

// The extension alone picks the format, in any letter case; every file is
// the control's size.
TEST_F(GraphSave, TheExtensionChoosesTheFormatOfAFileOfTheControlsSize) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.PNG", "png"}, {"b.png", "png"}, {"c.jpeg", "jpeg"}, {"d.jpg", "jpeg"},
      {"e.JPG", "jpeg"}, {"f.gif", "gif"}, {"g.bmp", "bmp"}, {"h.Bmp", "bmp"},
  };
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name);
    FGraph->Save(FFolder / name);
    const std::string data = FileReadAll(FFolder / name);
    const TSaveFileShape shape = SaveFileShapeGet(data);
    EXPECT_EQ(shape.Format, format);
    // The graph paints every pixel opaque: 8-bit RGB (IHDR's depth and colour type).
    if (shape.Format == "png") EXPECT_EQ(data.substr(24, 2), std::string("\x08\x02", 2));
    EXPECT_EQ(shape.Width, 331);
    EXPECT_EQ(shape.Height, 197);
  }
}

TEST_F(GraphSave, AnUnknownExtensionRaisesAndChangesNothing) {
  FGraph->ModeSet(gmDesign);
  FGraph->HeaderText()->SelectedSet(true);
  for (const char* name : {"graph.tif", "graph", "graph.png.txt"}) {
    SCOPED_TRACE(name);
    std::string kind = std::filesystem::path(name).extension().string();
    if (!kind.empty()) kind.erase(0, 1);
    try {
      FGraph->Save(FFolder / name);
      FAIL() << "saved";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Class for kind \"" + kind + "\" is not registered");
    }
    EXPECT_TRUE(std::filesystem::is_empty(FFolder.Path()));
    EXPECT_EQ(FGraph->Selection()->Count(), 1);
  }
}

// The selection is emptied first: the file shows no highlight, and it is
// exactly what the graph paints now.
TEST_F(GraphSave, TheImageIsThePaintOfTheGraphWithoutItsSelection) {
  FGraph->ModeSet(gmDesign);
  FGraph->HeaderText()->SelectedSet(true);
  ASSERT_EQ(FGraph->Selection()->Count(), 1);
  const std::vector<uint32_t> withHighlight = SaveBitmapColors(*Painted());

  for (const char* name : {"graph.png", "graph.bmp"}) {
    SCOPED_TRACE(name);
    FGraph->Save(FFolder / name);
    EXPECT_EQ(FGraph->Selection()->Count(), 0);
    const std::vector<uint32_t> plain = SaveBitmapColors(*Painted());
    EXPECT_NE(plain, withHighlight) << "the highlight shows in a paint";
    EXPECT_EQ(SaveBitmapColors(*Loaded(FFolder / name)), plain);
    FGraph->HeaderText()->SelectedSet(true);
  }
}

// With a window the graph paints a copy of itself through the platform;
// without one it paints straight into the bitmap. Both give the control's
// size and the same pixels.
TEST_F(GraphSave, AGraphWithOrWithoutItsWindowSavesAtItsWidthAndHeight) {
  ASSERT_FALSE(FGraph->HandleAllocated());
  FGraph->Save(FFolder / "unrealised.png");
  const std::vector<uint32_t> expected = SaveBitmapColors(*Painted());
  const std::unique_ptr<TBitmap> unrealised = Loaded(FFolder / "unrealised.png");
  EXPECT_EQ(unrealised->Width(), 331);
  EXPECT_EQ(unrealised->Height(), 197);
  EXPECT_EQ(SaveBitmapColors(*unrealised), expected);

  std::unique_ptr<TForm> form(Create<TForm>(static_cast<TComponent*>(nullptr)));
  form->SetBounds(0, 0, 500, 400);
  FGraph->SetParent(form.get());
  form->HandleNeeded();
  FGraph->HandleNeeded();
  ASSERT_TRUE(FGraph->HandleAllocated());
  FGraph->Save(FFolder / "realised.png");
  FGraph->SetParent(nullptr);
  const std::unique_ptr<TBitmap> realised = Loaded(FFolder / "realised.png");
  EXPECT_EQ(realised->Width(), 331);
  EXPECT_EQ(realised->Height(), 197);
  EXPECT_EQ(SaveBitmapColors(*realised), expected);
}

// A write that fails reaches the caller and keeps the file that was there.
TEST_F(GraphSave, AFailedWriteRaisesAndKeepsTheOldFile) {
  const std::string target = FFolder.FileMake("graph.png", "old");
  FGraph->SetBounds(0, 0, 0, 197);  // nothing to write
  EXPECT_THROW(FGraph->Save(target), EInvalidGraphic);
  EXPECT_EQ(FileReadAll(target), "old");
  FGraph->SetBounds(0, 0, 331, 197);
  EXPECT_THROW(FGraph->Save(FFolder / "missing/graph.png"), EFCreateError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FFolder.Path()), std::filesystem::directory_iterator()),
            1);
}

// The image shows no cross lines; they come back as they were, also after
// a failed write.
TEST_F(GraphSave, TheImageLeavesOutTheCrossLinesAndTheyComeBackAsTheyWere) {
  TkyxGraphLayer_CrossLines* lines = FGraph->CrossLines();
  lines->CoordSet(150, 100, true);
  ASSERT_TRUE(lines->Visible());
  const std::vector<uint32_t> withLines = SaveBitmapColors(*Painted());
  lines->VisibleSet(false);
  const std::vector<uint32_t> plain = SaveBitmapColors(*Painted());
  ASSERT_NE(plain, withLines) << "the cross lines show in a paint";

  for (const bool visible : {true, false}) {
    SCOPED_TRACE(visible);
    lines->VisibleSet(visible);
    FGraph->Save(FFolder / "graph.png");
    EXPECT_EQ(lines->Visible(), visible);
    EXPECT_EQ(SaveBitmapColors(*Loaded(FFolder / "graph.png")), plain);
  }
  lines->VisibleSet(true);
  EXPECT_THROW(FGraph->Save(FFolder / "missing/graph.png"), EFCreateError);
  EXPECT_TRUE(lines->Visible());
}

}  // namespace
}  // namespace kyx
