// kyx-ui-gallery run as a process at 96, 120 and 144 dpi and at 50, 100 and
// 300 % zoom: the rectangles in controls.json against those worked out here
// from the form's links (kyxUiGalleryForm.h), millimetres turned into pixels
// by the published rule (dpi / 25.4 to four decimals, times the zoom, halves
// to even), and the picture's size read from the PNG's header.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <tuple>

#include "tests/support/ToolProcessRun.h"
#include "tools/kyx-ui-gallery/kyxUiGalleryForm.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// The tool with AArguments (shell words), offscreen, standard error dropped.
tests::TToolProcessRun GalleryRun(const std::string& AArguments) {
  return tests::ToolProcessRun("env", std::string("QT_QPA_PLATFORM=offscreen '") + KYX_UI_GALLERY + "' " + AArguments +
                                          " 2>/dev/null");
}

fs::path OutFolderMake(const std::string& AName) {
  const fs::path folder = fs::path(testing::TempDir()) / ("kyx-ui-gallery-" + AName + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  return folder;
}

struct TJsonRect {
  std::string Parent;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0, ClientWidth = 0, ClientHeight = 0;
};

// controls.json by control name.
std::map<std::string, TJsonRect> ControlsRead(const fs::path& AFile) {
  static const std::regex line(
      R"re(\{"name": "(\w+)", "parent": "(\w*)", "left": (-?\d+), "top": (-?\d+), "width": (-?\d+), )re"
      R"re("height": (-?\d+), "clientWidth": (-?\d+), "clientHeight": (-?\d+)\})re");
  std::map<std::string, TJsonRect> controls;
  std::ifstream in(AFile);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (!std::regex_search(text, m, line)) continue;
    controls[m[1]] = {m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                      std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8])};
  }
  return controls;
}

// Width and height from the PNG's header chunk (big-endian, after the
// signature and the chunk's length and type).
std::tuple<bool, uint32_t, uint32_t> PngSizeRead(const fs::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof(head))) return {false, 0, 0};
  const bool png = head[1] == 'P' && head[2] == 'N' && head[3] == 'G' && std::string(head + 12, head + 16) == "IHDR";
  auto be = [&](int at) {
    return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
  };
  return {png, be(16), be(20)};
}

class kyxUiGalleryProcess : public testing::TestWithParam<std::tuple<int32_t, int32_t>> {
protected:
  int32_t Dpi() const { return std::get<0>(GetParam()); }
  int32_t Zoom() const { return std::get<1>(GetParam()); }
  int32_t Px(int32_t AMillimeters) const {
    const double perMillimeter = std::round(Dpi() / 25.4 * 10000.0) / 10000.0;
    return int32_t(std::nearbyint(AMillimeters * perMillimeter * Zoom() / 100.0));
  }
};

TEST_P(kyxUiGalleryProcess, ControlsSitWhereTheLinksPutThemAndThePictureHasTheFormsSize) {
  const fs::path out = OutFolderMake(std::to_string(Dpi()) + "-" + std::to_string(Zoom()));
  const tests::TToolProcessRun run = GalleryRun("--dpi " + std::to_string(Dpi()) + " --zoom " + std::to_string(Zoom()) +
                                     " --out '" + out.string() + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_NE(run.Out.find("png=" + (out / "gallery.png").string() + "\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("json=" + (out / "controls.json").string() + "\n"), std::string::npos) << run.Out;

  const int32_t s = Px(CUiGallery_Space);
  const int32_t formWidth = Px(CUiGallery_FormWidth);
  const int32_t formHeight = Px(CUiGallery_FormHeight);
  const auto [isPng, pngWidth, pngHeight] = PngSizeRead(out / "gallery.png");
  EXPECT_TRUE(isPng);
  EXPECT_EQ(pngWidth, uint32_t(formWidth));
  EXPECT_EQ(pngHeight, uint32_t(formHeight));
  EXPECT_NE(run.Out.find("width=" + std::to_string(formWidth) + "\n"), std::string::npos) << run.Out;

  std::map<std::string, TJsonRect> c = ControlsRead(out / "controls.json");
  for (const char* name : {"PageControl", "Graph", "CornerButton", "ComboBox", "Button", "Edit", "FloatEdit",
                           "StaticText", "TrackBarStrict", "TrackBar", "GroupBox", "CheckBox", "RadioButton1",
                           "RadioButton2"})
    ASSERT_EQ(c.count(name), 1u) << name;

  auto expectRect = [&](const std::string& AName, const char* AParent, int32_t ALeft, int32_t ATop, int32_t AWidth,
                        int32_t AHeight) {
    const TJsonRect& r = c[AName];
    EXPECT_EQ(r.Parent, AParent) << AName;
    EXPECT_EQ(r.Left, ALeft) << AName;
    EXPECT_EQ(r.Top, ATop) << AName;
    EXPECT_EQ(r.Width, AWidth) << AName;
    if (AHeight >= 0) EXPECT_EQ(r.Height, AHeight) << AName;
  };
  // Down the form's left side, 124 mm wide, the form's height less the space
  // at both ends; the graph beside it over the same height.
  const int32_t pageRight = s + Px(CUiGallery_PageWidth);
  expectRect("PageControl", "GalleryForm", s, s, Px(CUiGallery_PageWidth), formHeight - 2 * s);
  EXPECT_EQ(c["PageControl"].ClientHeight, formHeight - 2 * s);
  const int32_t graphRight = pageRight + s + Px(CUiGallery_GraphWidth);
  expectRect("Graph", "GalleryForm", pageRight + s, s, Px(CUiGallery_GraphWidth), formHeight - 2 * s);
  // In the graph's top-right corner, without space.
  expectRect("CornerButton", "Graph", c["Graph"].ClientWidth - Px(CUiGallery_CornerSize), 0,
             Px(CUiGallery_CornerSize), Px(CUiGallery_CornerSize));
  EXPECT_EQ(c["Graph"].ClientWidth, Px(CUiGallery_GraphWidth));
  // The column: each below the rectangle its link gave the one before (the
  // combo box's own height is the platform's natural one for its font).
  const int32_t column = graphRight + s;
  expectRect("ComboBox", "GalleryForm", column, s, Px(CUiGallery_ColumnWidth), -1);
  int32_t top = s + Px(CUiGallery_ComboHeight) + s;
  const std::tuple<const char*, TMillimeters> below[] = {
      {"Button", CUiGallery_ButtonHeight},   {"Edit", CUiGallery_EditHeight},
      {"FloatEdit", CUiGallery_EditHeight},  {"StaticText", CUiGallery_StaticHeight},
      {"TrackBarStrict", CUiGallery_TrackHeight}, {"TrackBar", CUiGallery_TrackHeight}};
  for (const auto& [name, height] : below) {
    expectRect(name, "GalleryForm", column, top, Px(CUiGallery_ColumnWidth), Px(height));
    top += Px(height) + s;
  }
  expectRect("GroupBox", "GalleryForm", column + Px(CUiGallery_ColumnWidth) + s, s, Px(CUiGallery_ColumnWidth),
             Px(CUiGallery_GroupHeight));
  // In the group box: below its caption (its own client adjustment), then
  // one option below the other.
  const TJsonRect& check = c["CheckBox"];
  EXPECT_EQ(check.Parent, "GroupBox");
  EXPECT_GE(check.Left, s);
  EXPECT_GT(check.Top, s);
  EXPECT_EQ(check.Width, Px(CUiGallery_OptionWidth));
  EXPECT_EQ(check.Height, Px(CUiGallery_OptionHeight));
  const int32_t optionStep = Px(CUiGallery_OptionHeight) + s;
  expectRect("RadioButton1", "GroupBox", check.Left, check.Top + optionStep, Px(CUiGallery_OptionWidth),
             Px(CUiGallery_OptionHeight));
  expectRect("RadioButton2", "GroupBox", check.Left, check.Top + 2 * optionStep, Px(CUiGallery_OptionWidth),
             Px(CUiGallery_OptionHeight));
  fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(DpiZoom, kyxUiGalleryProcess,
                         testing::Combine(testing::Values(96, 120, 144), testing::Values(50, 100, 300)),
                         [](const auto& AInfo) {
                           return std::to_string(std::get<0>(AInfo.param)) + "dpi_" +
                                  std::to_string(std::get<1>(AInfo.param)) + "pct";
                         });

TEST(kyxUiGalleryProcessArguments, BadArgumentsExitTwoAndWriteNothing) {
  const fs::path out = OutFolderMake("bad");
  const std::string o = " --out '" + out.string() + "'";
  for (const std::string& arguments :
       {std::string(), std::string("--dpi 96"), "--zoom 49.9" + o, "--zoom 300.5" + o, "--zoom x" + o,
        "--dpi 96.5" + o, "--dpi 0" + o, "--dpi" + o, "--frame 1" + o, o + " --dpi"}) {
    const tests::TToolProcessRun run = GalleryRun(arguments);
    EXPECT_EQ(run.ExitCode, 2) << arguments;
    EXPECT_TRUE(run.Out.empty()) << arguments;
    EXPECT_FALSE(fs::exists(out)) << arguments;
  }
}

}  // namespace
}  // namespace kyx
