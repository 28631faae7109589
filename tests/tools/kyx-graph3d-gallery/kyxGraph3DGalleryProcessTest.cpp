// kyx-graph3d-gallery run as a process at 96 and 144 dpi: the pictures'
// sizes follow the resolution (the plot keeps its 400 x 300), the plot is
// exactly the picture its definition gives (tests/reference/
// make_graph3d_gallery_plot.py), the 3-D graph's pictures at 96 dpi stay
// within a small error of the kept references, and scene.json reports
// labels that keep apart on each axis and in the legend, the legend's ends
// first, the header centred and the patch counters of each picture.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/Json.h"
#include "platform/rtl/Picture.h"
#include "tests/support/ToolProcessRun.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

tests::TToolProcessRun Graph3DGalleryRun(const std::string& AArguments) {
  return tests::ToolProcessRun(KYX_GRAPH3D_GALLERY, AArguments + " 2>/dev/null");
}

TImageData Graph3DGalleryImageRead(const fs::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ImageCodecServiceRequired()->Decode(bytes);
}

// How far a picture lies from its reference: the mean absolute difference
// over all colour channels, and the share of pixels with a channel off by
// more than 24.
struct TGraph3DGalleryImageError {
  double MeanChannel = 0;
  double FarPixels = 0;
};

TGraph3DGalleryImageError Graph3DGalleryImageCompare(const TImageData& A, const TImageData& B) {
  TGraph3DGalleryImageError error;
  double sum = 0;
  size_t far = 0;
  for (size_t i = 0; i < A.Pixels.size(); ++i) {
    bool isFar = false;
    for (int shift : {0, 8, 16}) {
      const int d = std::abs(static_cast<int>((A.Pixels[i] >> shift) & 0xFF) -
                             static_cast<int>((B.Pixels[i] >> shift) & 0xFF));
      sum += d;
      isFar |= d > 24;
    }
    far += isFar ? 1 : 0;
  }
  error.MeanChannel = sum / (3.0 * static_cast<double>(A.Pixels.size()));
  error.FarPixels = static_cast<double>(far) / static_cast<double>(A.Pixels.size());
  return error;
}

struct TGraph3DGalleryLabel {
  std::string Text;
  int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

TGraph3DGalleryLabel Graph3DGalleryLabelRead(const TJsonValue& AItem) {
  TGraph3DGalleryLabel label;
  label.Text = AItem.Find("text")->StringGet();
  const std::vector<TJsonValue>& rect = AItem.Find("rect")->Items();
  EXPECT_EQ(rect.size(), 4u);
  label.Left = rect.at(0).IntegerGet();
  label.Top = rect.at(1).IntegerGet();
  label.Right = rect.at(2).IntegerGet();
  label.Bottom = rect.at(3).IntegerGet();
  return label;
}

std::vector<TGraph3DGalleryLabel> Graph3DGalleryLabelsRead(const TJsonValue& AArray) {
  std::vector<TGraph3DGalleryLabel> labels;
  for (const TJsonValue& item : AArray.Items()) labels.push_back(Graph3DGalleryLabelRead(item));
  return labels;
}

// Overlap by at least a pixel both ways; touching edges do not meet.
bool Graph3DGalleryLabelsMeet(const TGraph3DGalleryLabel& A, const TGraph3DGalleryLabel& B) {
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

void Graph3DGalleryLabelsApart(const std::vector<TGraph3DGalleryLabel>& ALabels, const std::string& AWhat) {
  for (size_t i = 0; i < ALabels.size(); ++i) {
    EXPECT_FALSE(ALabels[i].Text.empty()) << AWhat;
    for (size_t j = i + 1; j < ALabels.size(); ++j)
      EXPECT_FALSE(Graph3DGalleryLabelsMeet(ALabels[i], ALabels[j]))
          << AWhat << ": " << ALabels[i].Text << " meets " << ALabels[j].Text;
  }
}

std::string Graph3DGalleryOutputValue(const std::string& AOut, const std::string& AKey) {
  const std::string key = "\n" + AKey + "=";
  const std::string out = "\n" + AOut;
  const size_t at = out.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return out.substr(from, out.find('\n', from) - from);
}

class kyxGraph3DGalleryProcess : public testing::TestWithParam<int32_t> {};

TEST_P(kyxGraph3DGalleryProcess, PicturesAndSceneOfTheTwoControls) {
  const int32_t dpi = GetParam();
  const fs::path out =
      fs::path(testing::TempDir()) / ("kyx-graph3d-gallery-" + std::to_string(dpi) + "-" + std::to_string(::getpid()));
  fs::remove_all(out);
  const tests::TToolProcessRun run = Graph3DGalleryRun("--out '" + out.string() + "' --dpi " + std::to_string(dpi));
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const int32_t width = 640 * dpi / 96;
  const int32_t height = 480 * dpi / 96;
  EXPECT_EQ(Graph3DGalleryOutputValue(run.Out, "width"), std::to_string(width));
  EXPECT_EQ(Graph3DGalleryOutputValue(run.Out, "height"), std::to_string(height));

  const fs::path data = KYX_GRAPH3D_DATA_DIR;
  // The plot at any resolution: exactly its definition.
  const TImageData plot = Graph3DGalleryImageRead(out / "plot.png");
  const TImageData plotReference = Graph3DGalleryImageRead(data / "plot.png");
  ASSERT_EQ(plot.Width, 400);
  ASSERT_EQ(plot.Height, 300);
  ASSERT_EQ(plot.Pixels.size(), plotReference.Pixels.size());
  for (size_t i = 0; i < plot.Pixels.size(); ++i)
    ASSERT_EQ(plot.Pixels[i] & 0xFFFFFF, plotReference.Pixels[i] & 0xFFFFFF) << "pixel " << i % 400 << ", " << i / 400;

  for (const char* name : {"surface", "depth", "slices"}) {
    const TImageData picture = Graph3DGalleryImageRead(out / (std::string(name) + ".png"));
    EXPECT_EQ(picture.Width, width) << name;
    EXPECT_EQ(picture.Height, height) << name;
    if (dpi != 96) continue;
    const TImageData reference = Graph3DGalleryImageRead(data / (std::string(name) + ".png"));
    ASSERT_EQ(picture.Pixels.size(), reference.Pixels.size()) << name;
    const TGraph3DGalleryImageError error = Graph3DGalleryImageCompare(picture, reference);
    EXPECT_LE(error.MeanChannel, 1.0) << name;
    EXPECT_LE(error.FarPixels, 0.005) << name;
  }

  const TJsonValue scene = JsonLoadFromFile((out / "scene.json").string());
  EXPECT_EQ(scene.Find("dpi")->IntegerGet(), dpi);
  for (const char* name : {"surface", "depth", "slices"}) {
    SCOPED_TRACE(name);
    const TJsonValue& picture = *scene.Find(name);
    EXPECT_EQ(picture.Find("width")->IntegerGet(), width);
    const int64_t count = picture.Find("polygonCount")->IntegerGet();
    const int64_t leafs = picture.Find("polygonLeafsCount")->IntegerGet();
    const int64_t displayed = picture.Find("polygonsDisplayed")->IntegerGet();
    EXPECT_LE(leafs, count);
    if (std::string(name) == "slices") {
      // The waterfall's depth: the root patch alone, and the control draws
      // the slices itself.
      EXPECT_EQ(count, 1);
      EXPECT_EQ(displayed, 0);
    } else {
      // A quadtree split where the hill bends: every split makes four; the
      // render depends on the surface alone, not on the view.
      EXPECT_GT(count, 1);
      EXPECT_EQ((count - 1) % 4, 0);
      EXPECT_GT(displayed, 0);
      EXPECT_LE(displayed, count);
      EXPECT_EQ(count, scene.Find("surface")->Find("polygonCount")->IntegerGet());
    }
    // The header hangs centred below the top.
    const std::vector<TJsonValue>& header = picture.Find("header")->Items();
    ASSERT_EQ(header.size(), 4u);
    EXPECT_GT(header[2].IntegerGet(), header[0].IntegerGet());
    EXPECT_LE(std::abs(header[0].IntegerGet() + header[2].IntegerGet() - width), 1);
    EXPECT_GT(header[1].IntegerGet(), 0);

    const TJsonValue& axes = *picture.Find("axes");
    for (const char* axis : {"x", "y", "z"}) {
      const std::vector<TGraph3DGalleryLabel> labels = Graph3DGalleryLabelsRead(*axes.Find(axis));
      EXPECT_GE(labels.size(), 2u) << axis;
      Graph3DGalleryLabelsApart(labels, std::string(name) + " " + axis);
      for (const TGraph3DGalleryLabel& label : labels) {
        EXPECT_GE(label.Left, 0) << axis << " " << label.Text;
        EXPECT_LE(label.Right, width) << axis << " " << label.Text;
        EXPECT_LT(label.Bottom, height) << axis << " " << label.Text;
      }
    }
    const std::vector<TGraph3DGalleryLabel> legend = Graph3DGalleryLabelsRead(*picture.Find("legend"));
    if (std::string(name) == "slices") {
      EXPECT_TRUE(legend.empty());
      continue;
    }
    // The ends first (Y To, then Y From), then the finer values, none
    // overlapping.
    ASSERT_GE(legend.size(), 3u);
    EXPECT_EQ(legend[0].Text, "100");
    EXPECT_EQ(legend[1].Text, "0");
    EXPECT_LT(legend[0].Bottom, legend[1].Top);
    Graph3DGalleryLabelsApart(legend, std::string(name) + " legend");
  }
  EXPECT_EQ(scene.Find("plot")->Find("width")->IntegerGet(), 400);
  fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, kyxGraph3DGalleryProcess, testing::Values(96, 144));

TEST(kyxGraph3DGalleryProcessUsage, BadArgumentsExitWithTwo) {
  for (const char* arguments : {"", "--dpi 96", "--out /tmp/x --dpi 10", "--out /tmp/x --dpi 96x", "--what 1"}) {
    const tests::TToolProcessRun run = Graph3DGalleryRun(arguments);
    EXPECT_EQ(run.ExitCode, 2) << arguments;
  }
}

}  // namespace
}  // namespace kyx
