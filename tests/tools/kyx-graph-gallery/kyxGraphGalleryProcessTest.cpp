// kyx-graph-gallery run as a process at 96 and 144 dpi: the saved picture's
// size follows the resolution; scene.json places the plotting rectangle by
// the margins, the legend's entries in one centred row under the axis, the
// comment inside the plotting area with its arrow at the linked data point,
// and the scale labels apart with their ends and the unit on the last; the
// axes' mappings put the ranges' ends on the rectangle's edges; the three
// curves (straight with its area below, stepped, spline) are drawn in
// their colours; the
// PNG matches the committed reference of its resolution, and the same
// picture with its legend moved by one entry height does not. The references in
// tests/lib/Graph/data are written by scripts/graph-scene-references.sh.
// With --series the tool draws the committed series (written by
// tests/reference/make_graph_series.py), and graph_series_check.py (numpy)
// checks every column's curve pixels against the data through the mappings
// scene.json gives; the same checker refuses the picture for data with one
// point moved. Series files that cannot be read fail with their reason.
// With --interact the tool drives two scene graphs through the real
// widgets: a Shift drag selects 200 Hz to 2 kHz, the hint tells it, the
// wheel zooms graph A, whose synchroniser zooms graph B alike, and a move
// snaps its cross lines to a curve point, B's following to the same value.
// With --live the tool feeds its curves from data slots through the
// data-series manager on the real clock; live.json shows the immediate
// repaints at most 50 a second (plus the first), at least 20 ms apart from
// start to start and 5 ms from the end of one to the start of the next.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/Json.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/Types.h"
#include "tests/support/ToolProcessRun.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// The tool with AArguments (shell words), standard error kept in the output
// when AWithErrors.
tests::TToolProcessRun GraphGalleryRun(const std::string& AArguments, bool AWithErrors = false) {
  return tests::ToolProcessRun(KYX_GRAPH_GALLERY, AArguments + (AWithErrors ? " 2>&1" : " 2>/dev/null"));
}

// The key=value line of the tool's output, empty when missing.
std::string OutputValue(const std::string& AOut, const std::string& AKey) {
  const std::string key = AKey + "=";
  size_t at = AOut.rfind("\n" + key);
  at = at == std::string::npos ? (AOut.rfind(key, 0) == 0 ? 0 : std::string::npos) : at + 1;
  if (at == std::string::npos) return {};
  const size_t end = AOut.find('\n', at);
  return AOut.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

TRect RectRead(const TJsonValue* AValue) {
  EXPECT_NE(AValue, nullptr);
  if (AValue == nullptr) return {};
  const std::vector<TJsonValue>& r = AValue->Items();
  EXPECT_EQ(r.size(), 4u);
  if (r.size() != 4) return {};
  return {static_cast<int32_t>(r[0].IntegerGet()), static_cast<int32_t>(r[1].IntegerGet()),
          static_cast<int32_t>(r[2].IntegerGet()), static_cast<int32_t>(r[3].IntegerGet())};
}

bool Contains(const TRect& AOuter, const TRect& AInner) {
  return AOuter.Left <= AInner.Left && AOuter.Top <= AInner.Top && AInner.Right <= AOuter.Right &&
         AInner.Bottom <= AOuter.Bottom;
}

bool Intersect(const TRect& A, const TRect& B) {
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

int32_t Scaled(int32_t AValue, int32_t ADpi) {
  return static_cast<int32_t>(std::floor(static_cast<double>(AValue) * ADpi / 96 + 0.5));
}

struct TLabel {
  std::string Axis;
  std::string Text;
  TRect Rect;
  bool Bold = false;
};

// A fresh output folder for one run.
fs::path OutDir(const std::string& AName) {
  const fs::path out = fs::path(testing::TempDir()) / ("kyx-graph-gallery-" + AName + "-" + std::to_string(::getpid()));
  fs::remove_all(out);
  return out;
}

// How far a picture is from its reference of the same size: the mean error
// of a colour channel, and the pixels off by more than 24 in some channel
// (their number and their share of all pixels).
struct TSceneDifference {
  double MeanError = 0;
  int64_t Off = 0;
  double OffShare = 0;
};

TSceneDifference SceneDifference(const TPngImage& APicture, const TPngImage& AReference) {
  TSceneDifference result;
  double errorSum = 0;
  for (int32_t row = 0; row < APicture.Height(); ++row) {
    const uint8_t* a = APicture.Scanline(row);
    const uint8_t* b = AReference.Scanline(row);
    for (int32_t col = 0; col < APicture.Width(); ++col) {
      int32_t worst = 0;
      for (int32_t channel = 0; channel < 3; ++channel) {
        const int32_t d = std::abs(int32_t(a[3 * col + channel]) - int32_t(b[3 * col + channel]));
        errorSum += d;
        worst = std::max(worst, d);
      }
      if (worst > 24) ++result.Off;
    }
  }
  const double pixels = static_cast<double>(APicture.Width()) * APicture.Height();
  result.MeanError = errorSum / (3 * pixels);
  result.OffShare = static_cast<double>(result.Off) / pixels;
  return result;
}

class kyxGraphGalleryProcess : public testing::TestWithParam<int32_t> {};

TEST_P(kyxGraphGalleryProcess, TheSceneIsLaidOutByItsMarginsAndMatchesItsReference) {
  const int32_t dpi = GetParam();
  const fs::path out = OutDir(std::to_string(dpi));
  const tests::TToolProcessRun run = GraphGalleryRun("--out '" + out.string() + "' --dpi " + std::to_string(dpi));
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const int32_t width = Scaled(640, dpi), height = Scaled(480, dpi);
  EXPECT_EQ(OutputValue(run.Out, "width"), std::to_string(width));
  EXPECT_EQ(OutputValue(run.Out, "height"), std::to_string(height));
  const fs::path image = out / ("scene_" + std::to_string(dpi) + ".png");
  EXPECT_EQ(OutputValue(run.Out, "image"), image.string());

  // --- The geometry.
  const TJsonValue scene = JsonLoadFromFile((out / "scene.json").string());
  EXPECT_EQ(scene.Find("width")->IntegerGet(), width);
  EXPECT_EQ(scene.Find("height")->IntegerGet(), height);
  // The client rectangle less the margins (72, 48, 28, 96 at 96 dpi).
  const TRect g = RectRead(scene.Find("graphRect"));
  EXPECT_EQ(g, (TRect{Scaled(72, dpi), Scaled(48, dpi), width - Scaled(28, dpi), height - Scaled(96, dpi)}));

  // The legend: three entries in one row below the plotting area, one text
  // height apart, centred under it; the second one selected.
  const std::vector<TJsonValue>& legend = scene.Find("legend")->Items();
  ASSERT_EQ(legend.size(), 3u);
  std::vector<TRect> entries;
  for (const TJsonValue& entry : legend) entries.push_back(RectRead(entry.Find("rect")));
  EXPECT_EQ(legend[0].Find("text")->StringGet(), "Left");
  EXPECT_EQ(legend[2].Find("text")->StringGet(), "Difference");
  EXPECT_FALSE(legend[0].Find("selected")->BoolGet());
  EXPECT_TRUE(legend[1].Find("selected")->BoolGet());
  EXPECT_FALSE(legend[2].Find("selected")->BoolGet());
  const int32_t entryHeight = entries[0].Height();
  ASSERT_GT(entryHeight, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_GT(entries[i].Width(), entryHeight) << i << ": a square and a name";
    EXPECT_EQ(entries[i].Top, entries[0].Top) << i;
    EXPECT_EQ(entries[i].Height(), entryHeight) << i;
    EXPECT_GT(entries[i].Top, g.Bottom) << i;
    EXPECT_TRUE(Contains({0, 0, width, height}, entries[i])) << i;
    if (i > 0) EXPECT_EQ(entries[i].Left - entries[i - 1].Right, entryHeight) << i;
  }
  EXPECT_LE(std::abs(entries.front().Left + entries.back().Right - (g.Left + g.Right)), 1);

  // The comment lies in the plotting area, its text inside it; the arrow
  // head sits on the linked data point (70 Hz, -12 dB).
  const TJsonValue* comment = scene.Find("comment");
  ASSERT_NE(comment, nullptr);
  const TRect box = RectRead(comment->Find("rect"));
  const TRect text = RectRead(comment->Find("text"));
  EXPECT_TRUE(Contains(g, box));
  EXPECT_TRUE(Contains(box, text));
  EXPECT_FALSE(text.IsEmpty());
  const TRect arrow = RectRead(comment->Find("arrow"));
  const double x = g.Left + (std::log(70.0) - std::log(20.0)) / (std::log(20000.0) - std::log(20.0)) * g.Width();
  const double y = g.Bottom - (-12.0 - -30.0) / (10.0 - -30.0) * g.Height();
  EXPECT_NEAR((arrow.Left + arrow.Right) / 2.0, x, 2.0);
  EXPECT_NEAR((arrow.Top + arrow.Bottom) / 2.0, y, 2.0);
  EXPECT_FALSE(Intersect(box, arrow)) << "the link leaves the box";

  // The labels: apart on each axis, both ends of each configured axis, the
  // unit on the last value alone, 0 in bold.
  std::map<std::string, std::vector<TLabel>> byAxis;
  size_t labels = 0;
  for (const TJsonValue& item : scene.Find("labels")->Items()) {
    TLabel label{item.Find("axis")->StringGet(), item.Find("text")->StringGet(), RectRead(item.Find("rect")),
                 item.Find("bold")->BoolGet()};
    EXPECT_FALSE(label.Rect.IsEmpty()) << label.Text;
    byAxis[label.Axis].push_back(label);
    ++labels;
  }
  EXPECT_EQ(OutputValue(run.Out, "labels"), std::to_string(labels));
  for (const auto& [axis, placed] : byAxis)
    for (size_t i = 0; i < placed.size(); ++i)
      for (size_t j = i + 1; j < placed.size(); ++j)
        EXPECT_FALSE(Intersect(placed[i].Rect, placed[j].Rect))
            << axis << ": " << placed[i].Text << " meets " << placed[j].Text;
  struct TAxisCase {
    const char* Axis;
    const char* Unit;
    std::vector<std::string> Ends;
  };
  for (const TAxisCase& c : {TAxisCase{"bottom", "Hz", {"20", "20kHz"}}, TAxisCase{"left", "dB", {"-30", "10dB"}}}) {
    const std::vector<TLabel>& placed = byAxis[c.Axis];
    ASSERT_GE(placed.size(), 3u) << c.Axis;
    for (const std::string& end : c.Ends)
      EXPECT_TRUE(std::any_of(placed.begin(), placed.end(), [&](const TLabel& l) { return l.Text == end; }))
          << c.Axis << " lacks " << end;
    EXPECT_EQ(std::count_if(placed.begin(), placed.end(),
                            [&](const TLabel& l) { return l.Text.find(c.Unit) != std::string::npos; }),
              1)
        << c.Axis;
  }
  const auto zero =
      std::find_if(byAxis["left"].begin(), byAxis["left"].end(), [](const TLabel& l) { return l.Text == "0"; });
  ASSERT_NE(zero, byAxis["left"].end());
  EXPECT_TRUE(zero->Bold);

  // --- The axes' mappings: the bottom axis's ends (logarithmic) and the
  // left axis's ends lie on the edges of the plotting rectangle.
  const auto coordOf = [&](const char* AAxis, double AValue) {
    const TJsonValue* axis = scene.Find("axes")->Find(AAxis);
    EXPECT_TRUE(axis->Find("valid")->BoolGet()) << AAxis;
    const double v = axis->Find("type")->StringGet() == "logarithmic" ? std::log(AValue) : AValue;
    return axis->Find("FCoordBoundFrom")->NumberGet() +
           (v - axis->Find("FBoundFrom")->NumberGet()) * axis->Find("FRatio")->NumberGet();
  };
  EXPECT_NEAR(coordOf("bottom", 20), g.Left, 1.0);
  EXPECT_NEAR(coordOf("bottom", 20000), g.Right, 1.0);
  EXPECT_NEAR(coordOf("left", -30), g.Bottom, 1.0);
  EXPECT_NEAR(coordOf("left", 10), g.Top, 1.0);

  // --- The range selection: a block from 200 Hz to 2 kHz and 2 to 8 dB.
  const TJsonValue* selection = scene.Find("rangeSelection");
  ASSERT_NE(selection, nullptr);
  const TRect selected = RectRead(selection->Find("rect"));
  EXPECT_NEAR(selected.Left, coordOf("bottom", 200), 1.0);
  EXPECT_NEAR(selected.Right, coordOf("bottom", 2000), 1.0);
  EXPECT_NEAR(selected.Top, coordOf("left", 8), 1.0);
  EXPECT_NEAR(selected.Bottom, coordOf("left", 2), 1.0);

  // --- The three curves, each drawn in its colour across the columns of
  // its X extent (the stepped one runs past 20 kHz and is cut at the edge).
  TPngImage saved, reference;
  saved.LoadFromFile(image.string());
  ASSERT_EQ(saved.Width(), width);
  struct TCurveCase {
    const char* Caption;
    const char* Interpolation;
    uint8_t Rgb[3];
    double XFrom, XTo;
    const char* Areas;
  };
  const TCurveCase curveCases[] = {{"Left", "straight", {208, 0, 0}, 20, 20000, "below"},
                                   {"Right", "stepped", {0, 96, 192}, 25, 20000, "none"},
                                   {"Difference", "spline", {0, 128, 0}, 31.5, 16128, "none"}};
  const std::vector<TJsonValue>& curves = scene.Find("curves")->Items();
  ASSERT_EQ(curves.size(), 3u);
  EXPECT_EQ(OutputValue(run.Out, "curves"), "3");
  for (size_t i = 0; i < curves.size(); ++i) {
    const TCurveCase& c = curveCases[i];
    EXPECT_EQ(curves[i].Find("caption")->StringGet(), c.Caption);
    EXPECT_EQ(curves[i].Find("interpolation")->StringGet(), c.Interpolation) << c.Caption;
    EXPECT_EQ(curves[i].Find("areas")->StringGet(), c.Areas) << c.Caption;
    const std::vector<TJsonValue>& rgb = curves[i].Find("color")->Items();
    ASSERT_EQ(rgb.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(rgb[k].IntegerGet(), c.Rgb[k]) << c.Caption;
    const int32_t from = static_cast<int32_t>(std::ceil(coordOf("bottom", c.XFrom)));
    const int32_t to = static_cast<int32_t>(std::floor(coordOf("bottom", c.XTo)));
    int32_t covered = 0;
    for (int32_t col = from; col < to; ++col) {
      bool found = false;
      for (int32_t row = g.Top; row <= g.Bottom && !found; ++row) {
        const uint8_t* bgr = saved.Scanline(row) + 3 * col;
        found = bgr[0] == c.Rgb[2] && bgr[1] == c.Rgb[1] && bgr[2] == c.Rgb[0];
      }
      covered += found ? 1 : 0;
    }
    // The axis line and the later curves' markers cover a few columns.
    EXPECT_GE(covered, (to - from) * 98 / 100) << c.Caption << ": " << to - from - covered
                                               << " columns without the curve";
  }

  // --- The picture against its reference (font rendering may differ by a
  // shade between machines, a moved element may not).
  reference.LoadFromFile((fs::path(KYX_GRAPH_SCENE_DATA_DIR) / ("scene_" + std::to_string(dpi) + ".png")).string());
  ASSERT_EQ(saved.Width(), width);
  ASSERT_EQ(saved.Height(), height);
  ASSERT_EQ(reference.Width(), width);
  ASSERT_EQ(reference.Height(), height);
  const TSceneDifference same = SceneDifference(saved, reference);
  EXPECT_LE(same.MeanError, 1.0);
  EXPECT_LE(same.OffShare, 0.005) << same.Off << " pixels off";

  // The same picture with the legend one entry height further right (the
  // room it leaves in the colour left of it) no longer matches.
  TRect band = entries.front();
  band.Right = entries.back().Right;
  ASSERT_GT(band.Left, 0);
  ASSERT_LE(band.Right + entryHeight, width);
  for (int32_t row = band.Top; row < band.Bottom; ++row) {
    uint8_t* line = saved.Scanline(row);
    std::copy_backward(line + 3 * band.Left, line + 3 * band.Right, line + 3 * (band.Right + entryHeight));
    for (int32_t col = band.Left; col < band.Left + entryHeight; ++col)
      std::copy_n(line + 3 * (band.Left - 1), 3, line + 3 * col);
  }
  const TSceneDifference moved = SceneDifference(saved, reference);
  EXPECT_TRUE(moved.MeanError > 1.0 || moved.OffShare > 0.005)
      << "a moved legend passes: mean " << moved.MeanError << ", " << moved.Off << " pixels off";
  fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, kyxGraphGalleryProcess, testing::Values(96, 144));

TEST(kyxGraphGalleryProcessFormats, TheExtensionChoosesTheFormatAndAnUnknownOneWritesNothing) {
  const fs::path out = OutDir("formats");
  // A BMP file through the graph's Save: "BM" and a 32-bit picture of the
  // scene's size.
  tests::TToolProcessRun run = GraphGalleryRun("--out '" + out.string() + "' --format bmp");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  std::ifstream bmp(out / "scene_96.bmp", std::ios::binary);
  char header[30] = {};
  ASSERT_TRUE(bmp.read(header, sizeof(header)));
  EXPECT_EQ(std::string(header, 2), "BM");
  int32_t bmpWidth = 0, bmpHeight = 0;
  uint16_t bits = 0;
  std::copy_n(header + 18, 4, reinterpret_cast<char*>(&bmpWidth));
  std::copy_n(header + 22, 4, reinterpret_cast<char*>(&bmpHeight));
  std::copy_n(header + 28, 2, reinterpret_cast<char*>(&bits));
  EXPECT_EQ(bmpWidth, 640);
  EXPECT_EQ(std::abs(bmpHeight), 480);
  EXPECT_EQ(bits, 32);

  run = GraphGalleryRun("--out '" + out.string() + "' --format tif", true);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Out.find("Class for kind \"tif\" is not registered"), std::string::npos) << run.Out;
  EXPECT_FALSE(fs::exists(out / "scene_96.tif"));
  fs::remove_all(out);
}

// --- The series scene.

const std::string CSeriesFile = std::string(KYX_GRAPH_SCENE_DATA_DIR) + "/graph_series_walk.f64";

// The checker on ASeries and the tool's output folder AOut; its exit code
// and output.
tests::TToolProcessRun SeriesCheckRun(const std::string& ASeries, const fs::path& AOut) {
  return tests::ToolProcessRun("/usr/bin/python3",
                               "'" KYX_GRAPH_SERIES_CHECK "' '" + ASeries + "' '" + AOut.string() + "' 2>&1");
}

std::vector<double> SeriesValuesRead(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  std::vector<double> values(static_cast<size_t>(fs::file_size(AFileName)) / sizeof(double));
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  return values;
}

void FileWrite(const fs::path& AFileName, const std::string& AData) {
  std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
  out << AData;
}

struct TSeriesCase {
  int32_t Dpi;
  int32_t Pen;
};

class kyxGraphGalleryProcessSeries : public testing::TestWithParam<TSeriesCase> {};

TEST_P(kyxGraphGalleryProcessSeries, TheCurveFollowsItsDataInEveryColumn) {
  const TSeriesCase c = GetParam();
  const fs::path out = OutDir("series-" + std::to_string(c.Dpi));
  const tests::TToolProcessRun run = GraphGalleryRun("--out '" + out.string() + "' --series '" + CSeriesFile +
                                                     "' --pen " + std::to_string(c.Pen) + " --dpi " +
                                                     std::to_string(c.Dpi));
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(OutputValue(run.Out, "curves"), "1");
  const TJsonValue scene = JsonLoadFromFile((out / "scene.json").string());
  EXPECT_TRUE(scene.Find("legend")->Items().empty());
  ASSERT_EQ(scene.Find("curves")->Items().size(), 1u);
  const TJsonValue& curve = scene.Find("curves")->Items()[0];
  EXPECT_EQ(curve.Find("pen_pt")->IntegerGet(), c.Pen);
  EXPECT_EQ(curve.Find("interpolation")->StringGet(), "straight");
  EXPECT_EQ(curve.Find("points")->IntegerGet(), static_cast<int64_t>(SeriesValuesRead(CSeriesFile).size() / 2));

  tests::TToolProcessRun check = SeriesCheckRun(CSeriesFile, out);
  if (check.ExitCode == 77) GTEST_SKIP() << check.Out;
  EXPECT_EQ(check.ExitCode, 0) << check.Out;

  // The checker is not blind: the same picture for data with one point of
  // the sparse half moved by a tenth of the Y extent fails it, and names
  // the columns.
  std::vector<double> values = SeriesValuesRead(CSeriesFile);
  values[2 * 2045 + 1] += 1.2;
  const fs::path moved = out / "moved.f64";
  FileWrite(moved, std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)));
  check = SeriesCheckRun(moved.string(), out);
  EXPECT_EQ(check.ExitCode, 1) << check.Out;
  EXPECT_NE(check.Out.find("column "), std::string::npos) << check.Out;
  fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(PensAndResolutions, kyxGraphGalleryProcessSeries,
                         testing::Values(TSeriesCase{96, 1}, TSeriesCase{144, 1}, TSeriesCase{96, 3},
                                         TSeriesCase{144, 5}));

TEST(kyxGraphGalleryProcessSeriesFiles, AFileThatIsNoSeriesFailsWithItsReasonAndWritesNothing) {
  const fs::path out = OutDir("series-files");
  fs::create_directories(out);
  const double nan = std::nan("");
  const double pair[2] = {1.0, nan};
  struct TCase {
    std::string Name;
    std::string Data;  // nothing written: no file
    std::string Reason;
  };
  const TCase cases[] = {
      {"missing.f64", {}, "Cannot open file"},
      {"odd.f64", std::string(17, '\0'), "17 bytes is not a whole number of (x, y) pairs of 16 bytes"},
      {"empty.f64", std::string(), "no points"},
      {"nan.f64", std::string(reinterpret_cast<const char*>(pair), sizeof(pair)), "point 0 is not a pair of finite"},
  };
  for (const TCase& c : cases) {
    const fs::path file = out / c.Name;
    if (c.Name != "missing.f64") FileWrite(file, c.Data);
    const fs::path scene = out / ("scene-" + c.Name);
    const tests::TToolProcessRun run =
        GraphGalleryRun("--out '" + scene.string() + "' --series '" + file.string() + "'", true);
    EXPECT_EQ(run.ExitCode, 1) << c.Name << ": " << run.Out;
    EXPECT_NE(run.Out.find(c.Reason), std::string::npos) << c.Name << ": " << run.Out;
    EXPECT_NE(run.Out.find(file.string()), std::string::npos) << c.Name << ": the message names the file";
    EXPECT_FALSE(fs::exists(scene)) << c.Name;
  }
  fs::remove_all(out);
}

// --- The live run.

struct TLiveCase {
  const char* Live;
  double Seconds;
  int32_t Rate_Hz;
};

class kyxGraphGalleryProcessLive : public testing::TestWithParam<TLiveCase> {};

TEST_P(kyxGraphGalleryProcessLive, ImmediateRepaintsKeepTheirRateAndGaps) {
  const TLiveCase c = GetParam();
  const fs::path out = OutDir(std::string("live-") + c.Live);
  char seconds[16];
  std::snprintf(seconds, sizeof(seconds), "%g", c.Seconds);
  const tests::TToolProcessRun run = GraphGalleryRun("--out '" + out.string() + "' --live " + c.Live +
                                                     " --seconds " + seconds + " --rate " + std::to_string(c.Rate_Hz));
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const TJsonValue live = JsonLoadFromFile((out / "live.json").string());
  const std::string shape = c.Live;
  EXPECT_EQ(std::to_string(live.Find("curves")->IntegerGet()) + "x" + std::to_string(live.Find("points")->IntegerGet()),
            shape);
  EXPECT_EQ(live.Find("seconds")->NumberGet(), c.Seconds);
  EXPECT_EQ(live.Find("rate")->IntegerGet(), c.Rate_Hz);
  const int64_t updates = live.Find("updates")->IntegerGet();
  const int64_t immediate = live.Find("immediateRepaints")->IntegerGet();
  EXPECT_EQ(OutputValue(run.Out, "updates"), std::to_string(updates));
  EXPECT_EQ(OutputValue(run.Out, "immediate_repaints"), std::to_string(immediate));
  // The timer ran and, unless the paints take so long that the run holds
  // only a few of them (a build with sanitizers), the manager repainted at
  // once more than once; never more often than it was fed.
  const double median_ms = live.Find("medianPaint_ms")->NumberGet();
  EXPECT_GT(median_ms, 0.0);
  EXPECT_GE(updates, 2);
  EXPECT_GE(immediate, 1);
  EXPECT_LE(immediate, updates);
  if (immediate < 2) {
    EXPECT_GT(median_ms * 4, c.Seconds * 1000) << "paints of " << median_ms << " ms left room for more";
    fs::remove_all(out);
    GTEST_SKIP() << "one immediate repaint: no gap to check";
  }
  EXPECT_LE(immediate, live.Find("paints")->IntegerGet());
  EXPECT_LE(static_cast<double>(immediate), 50 * c.Seconds + 1);
  // The manager reads the clock when it decides that a repaint is due; the
  // paint starts after the brackets' close and the platform's repaint
  // dispatch, which take a varying few microseconds (more when the thread is
  // preempted), so paints due 20 ms apart may start a little less apart. A
  // throttle that lets repaints through sooner (5 ms apart, or 10 ms for a
  // wrong interval) still fails. The 5 ms are counted from a clock reading
  // taken after the paint ended, so that gap holds exactly.
  const double dispatchJitter_ms = 1.0;
  EXPECT_GE(live.Find("minStartToStart_ms")->NumberGet(), 20.0 - dispatchJitter_ms);
  EXPECT_GE(live.Find("minEndToStart_ms")->NumberGet(), 5.0);
  fs::remove_all(out);
}

// The run, and a small one whose paints are short, so that the
// timer of 1 kHz would repaint far more often than the manager allows.
INSTANTIATE_TEST_SUITE_P(Runs, kyxGraphGalleryProcessLive,
                         testing::Values(TLiveCase{"8x32768", 2, 200}, TLiveCase{"2x256", 1, 1000}));

TEST(kyxGraphGalleryProcessUsage, BadArgumentsExitWithTwo) {
  for (const char* arguments :
       {"", "--dpi 96", "--out /tmp/x --dpi 10", "--out /tmp/x --dpi 96x", "--what 1", "--out /tmp/x --format .png",
        "--out /tmp/x --pen 2", "--out /tmp/x --series s.f64 --pen 0", "--out /tmp/x --series s.f64 --pen 6",
        "--out /tmp/x --series", "--out /tmp/x --live 0x5", "--out /tmp/x --live 65x5", "--out /tmp/x --live 8x1",
        "--out /tmp/x --live 8", "--out /tmp/x --live x8", "--out /tmp/x --seconds 2", "--out /tmp/x --rate 200",
        "--out /tmp/x --live 8x32 --rate 0", "--out /tmp/x --live 8x32 --rate 1001",
        "--out /tmp/x --live 8x32 --seconds 0.01", "--out /tmp/x --live 8x32 --seconds 61",
        "--out /tmp/x --live 8x32 --dpi 144", "--out /tmp/x --live 8x32 --series s.f64",
        "--out /tmp/x --live 8x32 --format bmp", "--live 8x32", "--out /tmp/x --interact --dpi 144",
        "--out /tmp/x --interact --live 8x32", "--interact"}) {
    const tests::TToolProcessRun run = GraphGalleryRun(arguments);
    EXPECT_EQ(run.ExitCode, 2) << arguments;
  }
}

// --- The interaction.

// The real widgets offscreen: a Shift drag from 200 Hz to 2 kHz gives the
// bottom data range of those values (within a pixel) and the hint that
// lists the bottom and left ranges with their captions padded; the wheel
// zooms graph A about 1 kHz and the synchroniser gives graph B the same
// bottom range; A's cross lines sit on a curve point and B's on its value.
TEST(kyxGraphGalleryProcessInteract, AShiftDragSelectsTheRangeTheHintTellsAndTheWheelZooms) {
  const fs::path out = OutDir("interact");
  const tests::TToolProcessRun run = GraphGalleryRun("--out '" + out.string() + "' --interact");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const TJsonValue json = JsonLoadFromFile((out / "interact.json").string());
  const TJsonValue* range = json.Find("rangeSelection");
  ASSERT_NE(range, nullptr);
  const double from = range->Find("From_")->NumberGet();
  const double to = range->Find("To_")->NumberGet();
  // One pixel of 540 over three decades is a factor of 10^(3/540).
  const double pixel = std::pow(10.0, 3.0 / 540);
  EXPECT_LT(std::abs(std::log(from / 200)), std::log(pixel));
  EXPECT_LT(std::abs(std::log(to / 2000)), std::log(pixel));
  EXPECT_NEAR(range->Find("Delta_")->NumberGet(), to - from, 1e-9 * to);
  EXPECT_EQ(std::stod(OutputValue(run.Out, "from")), from);
  const std::string nbsp = "\u00A0";
  const std::string axis = range->Find("axis")->StringGet();
  EXPECT_EQ(axis, "Frequency" + nbsp + "(Bottom)");
  const std::string hint = range->Find("hint")->StringGet();
  const std::string levelCaption = "Level" + nbsp + "(Left) range";
  const std::string bottomCaption = axis + " range";
  // The shorter caption is padded to the longer one with no-break spaces.
  std::string padding;
  for (size_t i = levelCaption.size(); i < bottomCaption.size(); ++i) padding += nbsp;
  EXPECT_EQ(hint.substr(0, hint.find("\r\n")), bottomCaption + ":" + nbsp + "1.8 kHz (200 Hz to 2 kHz)") << hint;
  EXPECT_EQ(hint.substr(hint.find("\r\n") + 2, levelCaption.size() + padding.size() + 3),
            levelCaption + padding + ":" + nbsp)
      << hint;

  // Two notches zoom in by 1.05^2 on the logarithmic axis about 1 kHz.
  const std::vector<TJsonValue>& a = json.Find("bottomRangeA")->Items();
  ASSERT_EQ(a.size(), 2u);
  const double spanA = std::log(a[1].NumberGet() / a[0].NumberGet());
  EXPECT_NEAR(spanA, std::log(1000.0) * std::pow(1.05, -2), 0.01);
  EXPECT_GT(a[0].NumberGet(), 20);
  EXPECT_LT(a[1].NumberGet(), 20000);
  const std::vector<TJsonValue>& b = json.Find("bottomRangeB")->Items();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_DOUBLE_EQ(b[0].NumberGet(), a[0].NumberGet());
  EXPECT_DOUBLE_EQ(b[1].NumberGet(), a[1].NumberGet());
  // A's cross lines snapped to a point of the 20 * 10^(k/10) Hz curve.
  const double crossA = json.Find("crossLinesA")->NumberGet();
  const double k = 10 * std::log10(crossA / 20);
  EXPECT_NEAR(k, std::round(k), 1e-9) << crossA;
  EXPECT_DOUBLE_EQ(json.Find("crossLinesB")->NumberGet(), crossA);
  fs::remove_all(out);
}

}  // namespace
}  // namespace kyx
