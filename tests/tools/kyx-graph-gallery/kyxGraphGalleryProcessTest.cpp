// kyx-graph-gallery run as a process at 96 and 144 dpi: the picture's size
// follows the resolution, and the placed scale labels in labels.json keep
// apart on each axis, include both ends of each configured axis and carry the
// unit on the last value only.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/Json.h"
#include "tests/support/ToolProcessRun.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// The tool with AArguments (shell words), standard error dropped.
tests::TToolProcessRun GraphGalleryRun(const std::string& AArguments) {
  return tests::ToolProcessRun(KYX_GRAPH_GALLERY, AArguments + " 2>/dev/null");
}

struct TGalleryLabel {
  std::string Axis;
  std::string Text;
  int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Bold = false;
};

std::vector<TGalleryLabel> LabelsRead(const fs::path& AFile) {
  std::vector<TGalleryLabel> labels;
  const TJsonValue root = JsonLoadFromFile(AFile.string());
  for (const TJsonValue& item : root.Items()) {
    TGalleryLabel label;
    label.Axis = item.Find("axis")->StringGet();
    label.Text = item.Find("text")->StringGet();
    const std::vector<TJsonValue>& rect = item.Find("rect")->Items();
    EXPECT_EQ(rect.size(), 4u);
    label.Left = rect.at(0).IntegerGet();
    label.Top = rect.at(1).IntegerGet();
    label.Right = rect.at(2).IntegerGet();
    label.Bottom = rect.at(3).IntegerGet();
    label.Bold = item.Find("bold")->BoolGet();
    labels.push_back(label);
  }
  return labels;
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

bool Intersect(const TGalleryLabel& A, const TGalleryLabel& B) {
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

class kyxGraphGalleryProcess : public testing::TestWithParam<int32_t> {};

TEST_P(kyxGraphGalleryProcess, LabelsKeepApartWithTheirEndsAndTheUnitOnTheLast) {
  const int32_t dpi = GetParam();
  const fs::path out =
      fs::path(testing::TempDir()) / ("kyx-graph-gallery-" + std::to_string(dpi) + "-" + std::to_string(::getpid()));
  fs::remove_all(out);
  const tests::TToolProcessRun run = GraphGalleryRun("--out '" + out.string() + "' --dpi " + std::to_string(dpi));
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(OutputValue(run.Out, "width"), std::to_string(640 * dpi / 96));
  EXPECT_EQ(OutputValue(run.Out, "height"), std::to_string(480 * dpi / 96));

  std::ifstream png(out / "graph.png", std::ios::binary);
  char signature[8] = {};
  ASSERT_TRUE(png.read(signature, sizeof(signature)));
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");

  const std::vector<TGalleryLabel> labels = LabelsRead(out / "labels.json");
  EXPECT_EQ(OutputValue(run.Out, "labels"), std::to_string(labels.size()));
  std::map<std::string, std::vector<TGalleryLabel>> byAxis;
  for (const TGalleryLabel& label : labels) {
    EXPECT_LT(label.Left, label.Right) << label.Text;
    EXPECT_LT(label.Top, label.Bottom) << label.Text;
    byAxis[label.Axis].push_back(label);
  }
  // Each axis keeps its own labels apart (the labels of two axes may meet
  // at a corner: each scale text thins only its own).
  for (const auto& [axis, placed] : byAxis)
    for (size_t i = 0; i < placed.size(); ++i)
      for (size_t j = i + 1; j < placed.size(); ++j)
        EXPECT_FALSE(Intersect(placed[i], placed[j])) << axis << ": " << placed[i].Text << " meets " << placed[j].Text;

  // The configured axes: both ends, the unit on the last value alone.
  struct TAxisCase {
    const char* Axis;
    const char* Unit;
    std::vector<std::string> Ends;
  };
  for (const TAxisCase& c : {TAxisCase{"bottom", "Hz", {"20", "20kHz"}}, TAxisCase{"left", "dB", {"-10", "10dB"}}}) {
    const std::vector<TGalleryLabel>& placed = byAxis[c.Axis];
    ASSERT_GE(placed.size(), 3u) << c.Axis;
    for (const std::string& end : c.Ends)
      EXPECT_TRUE(std::any_of(placed.begin(), placed.end(), [&](const TGalleryLabel& l) { return l.Text == end; }))
          << c.Axis << " lacks " << end;
    const auto withUnit = std::count_if(placed.begin(), placed.end(), [&](const TGalleryLabel& l) {
      return l.Text.find(c.Unit) != std::string::npos;
    });
    EXPECT_EQ(withUnit, 1) << c.Axis;
  }
  // The left axis runs through zero: 0 is placed, in bold.
  const auto zero = std::find_if(byAxis["left"].begin(), byAxis["left"].end(),
                                 [](const TGalleryLabel& l) { return l.Text == "0"; });
  ASSERT_NE(zero, byAxis["left"].end());
  EXPECT_TRUE(zero->Bold);
  fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, kyxGraphGalleryProcess, testing::Values(96, 144));

TEST(kyxGraphGalleryProcessUsage, BadArgumentsExitWithTwo) {
  for (const char* arguments : {"", "--dpi 96", "--out /tmp/x --dpi 10", "--out /tmp/x --dpi 96x", "--what 1"}) {
    const tests::TToolProcessRun run = GraphGalleryRun(arguments);
    EXPECT_EQ(run.ExitCode, 2) << arguments;
  }
}

}  // namespace
}  // namespace kyx
