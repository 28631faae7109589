// The pixel-chain renderer and its pool of descriptions: block sizes and
// ids, the newest setting winning, depths, scenes of every size one after
// another against a plain model, and the misuses it refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lib/Plots/kyxPlots_Renderer.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

constexpr uint32_t CRendererTestFill = 0x12345678;  // what the renderer never writes

// A 32-bit bitmap with every pixel set to CRendererTestFill.
void RendererTestBitmapFill(TBitmap& ABitmap, int32_t AWidth, int32_t AHeight) {
  ABitmap.SetPixelFormat(pf32bit);
  ABitmap.SetSize(AWidth, AHeight);
  for (int32_t y = 0; y < AHeight; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(ABitmap.ScanLine(y));
    for (int32_t x = 0; x < AWidth; ++x) line[x] = CRendererTestFill;
  }
}

uint32_t RendererTestPixel(TBitmap& ABitmap, int32_t AX, int32_t AY) {
  return reinterpret_cast<const uint32_t*>(ABitmap.ScanLine(AY))[AX];
}

}  // namespace

TEST(kyxPlotRendererPool, BlocksHoldTheLargestPowerOfTwoBelowTheEntrySize) {
  struct TCase {
    uint32_t EntrySize;
    uint32_t BlockSize;
  };
  // A power of two gives half of itself; 1920 is a full-HD scene's width.
  for (const TCase c : {TCase{2, 1}, TCase{3, 2}, TCase{4, 2}, TCase{5, 4}, TCase{1000, 512}, TCase{1024, 512},
                        TCase{1025, 1024}, TCase{1920, 1024}}) {
    TkyxPlot3DPixelDescriptionsPool pool(c.EntrySize);
    EXPECT_EQ(pool.EntrySize(), c.BlockSize) << c.EntrySize;
  }
  EXPECT_THROW(TkyxPlot3DPixelDescriptionsPool(0), EAssertionFailed);
  EXPECT_THROW(TkyxPlot3DPixelDescriptionsPool(1), ERangeError);
}

TEST(kyxPlotRendererPool, IdsAreDenseAndTheSecondBlockStartsAtTheBlockSize) {
  TkyxPlot3DPixelDescriptionsPool pool(1000);
  EXPECT_EQ(pool.PixelDescriptionCount(), 0u);
  EXPECT_THROW(pool.PixelGet(0), EAssertionFailed);
  for (uint32_t n = 0; n < 513; ++n) ASSERT_EQ(pool.Add(static_cast<TColor>(n * 3), n == 0 ? 0 : n - 1), n);
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(pool.PixelDescriptionCount(), 513u);
  // The 513th description is the first of the second block, the one before
  // it the last of the first.
  EXPECT_EQ(pool.PixelGet(512), &pool.Items(1)->Items[0]);
  EXPECT_EQ(pool.PixelGet(511), &pool.Items(0)->Items[511]);
  EXPECT_EQ(pool.Items(1)->Count, 1u);
  for (uint32_t id : {0u, 1u, 511u, 512u}) {
    const TkyxPlot3DPixelDescription* d = pool.PixelGet(id);
    EXPECT_EQ(d->Color, static_cast<TColor>(id * 3));
    EXPECT_EQ(d->NextID, id == 0 ? 0 : id - 1);
    EXPECT_EQ(d->Depth, 0.0f);
    EXPECT_EQ(d->OwnerID, 0);
  }
  // Descriptions not given yet stay zero and cannot be asked for.
  EXPECT_EQ(pool.Items(1)->Items[1].Color, TColor(0));
  EXPECT_THROW(pool.PixelGet(513), EAssertionFailed);
}

TEST(kyxPlotRenderer, TheLastSettingOfAPixelIsFlushedAndUnsetPixelsAreWhite) {
  TkyxPlotRenderer renderer;
  renderer.BeginScene(TRect{5, 7, 9, 10});  // 4 x 3; the position does not matter
  EXPECT_TRUE(renderer.IsRendering());
  EXPECT_EQ(renderer.SceneWidth(), 4);
  EXPECT_EQ(renderer.SceneHeight(), 3);
  renderer.PixelSet(2, 1, static_cast<TColor>(0x00112233));
  renderer.PixelSet(2, 1, static_cast<TColor>(0x00445566));
  renderer.PixelSet(2, 1, static_cast<TColor>(0x00778899));
  renderer.PixelSet(3, 2, static_cast<TColor>(0x00ABCDEF));
  EXPECT_EQ(renderer.PixelDepthGet(2, 1), 3);
  EXPECT_EQ(renderer.PixelDepthGet(3, 2), 1);
  EXPECT_EQ(renderer.PixelDepthGet(0, 0), 0);

  TBitmap bitmap;
  RendererTestBitmapFill(bitmap, 6, 5);
  renderer.Flush(&bitmap);
  EXPECT_FALSE(renderer.IsRendering());
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      uint32_t expected = 0x00FFFFFF;
      if (x >= 4 || y >= 3) expected = CRendererTestFill;  // outside the scene: untouched
      if (x == 2 && y == 1) expected = 0x00778899;         // the raw value, unexchanged
      if (x == 3 && y == 2) expected = 0x00ABCDEF;
      EXPECT_EQ(RendererTestPixel(bitmap, x, y), expected) << x << ", " << y;
    }
}

TEST(kyxPlotRenderer, ScenesOfEverySizeOneAfterAnotherMatchAPlainModel) {
  // Each scene against per-pixel stacks of colours: the newest is flushed,
  // the stack height is the depth. Larger and smaller scenes alternate, so
  // a smaller scene runs on the first cells of a larger map; widths around
  // the block sizes and the narrow widths 1 and 2 are among them. The last
  // scenes keep one width, so each takes the blocks of the one before,
  // needing more of them, fewer, or as many.
  std::mt19937 random(46108);
  TkyxPlotRenderer renderer;
  const std::vector<std::pair<int32_t, int32_t>> sizes = {{33, 17}, {1, 9},    {64, 8},  {2, 2},   {65, 20},
                                                          {7, 1},   {128, 3},  {5, 40},  {1, 1},   {40, 5},
                                                          {100, 6}, {100, 40}, {100, 3}, {100, 3}, {100, 40}};
  for (const auto& [w, h] : sizes) {
    renderer.BeginScene(TRect{0, 0, w, h});
    std::vector<std::vector<uint32_t>> model(static_cast<size_t>(w * h));
    const int32_t settings = 3 * w * h;
    for (int32_t n = 0; n < settings; ++n) {
      const int32_t x = static_cast<int32_t>(random() % w);
      const int32_t y = static_cast<int32_t>(random() % h);
      const uint32_t color = random() & 0x00FFFFFF;
      renderer.PixelSet(x, y, static_cast<TColor>(color));
      model[y * w + x].push_back(color);
    }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(renderer.PixelDepthGet(x, y), static_cast<int32_t>(model[y * w + x].size()))
            << w << "x" << h << " at " << x << ", " << y;
    TBitmap bitmap;
    RendererTestBitmapFill(bitmap, w, h);
    renderer.Flush(&bitmap);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const std::vector<uint32_t>& stack = model[y * w + x];
        ASSERT_EQ(RendererTestPixel(bitmap, x, y), stack.empty() ? 0x00FFFFFFu : stack.back())
            << w << "x" << h << " at " << x << ", " << y;
      }
  }
}

TEST(kyxPlotRenderer, ANewSceneStartsWhiteAgain) {
  TkyxPlotRenderer renderer;
  renderer.BeginScene(TRect{0, 0, 3, 2});
  renderer.PixelSet(1, 1, clRed);
  // Not while a scene is open.
  EXPECT_THROW(renderer.BeginScene(TRect{0, 0, 3, 2}), EAssertionFailed);
  EXPECT_EQ(renderer.PixelDepthGet(1, 1), 1);
  TBitmap bitmap;
  RendererTestBitmapFill(bitmap, 3, 2);
  renderer.Flush(&bitmap);

  renderer.BeginScene(TRect{0, 0, 3, 2});
  EXPECT_EQ(renderer.PixelDepthGet(1, 1), 0);
  renderer.PixelSet(0, 0, clBlue);
  EXPECT_EQ(renderer.PixelDepthGet(0, 0), 1);
  RendererTestBitmapFill(bitmap, 3, 2);
  renderer.Flush(&bitmap);
  EXPECT_EQ(RendererTestPixel(bitmap, 1, 1), 0x00FFFFFFu);
  EXPECT_EQ(RendererTestPixel(bitmap, 0, 0), static_cast<uint32_t>(clBlue));
}

TEST(kyxPlotRenderer, CollapsedScenesBeginAndFlushNothingWhereTheyHaveNoPixels) {
  // A collapsed control paints scenes of width 0 or 1: they begin, and a
  // scene without pixels leaves the bitmap as it was.
  TkyxPlotRenderer renderer;
  for (const TRect r : {TRect{0, 0, 0, 0}, TRect{0, 0, 0, 4}, TRect{0, 0, 4, 0}, TRect{3, 3, 3, 9}}) {
    renderer.BeginScene(r);
    TBitmap bitmap;
    RendererTestBitmapFill(bitmap, 2, 2);
    renderer.Flush(&bitmap);
    EXPECT_FALSE(renderer.IsRendering());
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(RendererTestPixel(bitmap, x, y), CRendererTestFill);
    EXPECT_THROW(renderer.PixelSet(0, 0, clRed), EAssertionFailed);
  }
  renderer.BeginScene(TRect{0, 0, 1, 3});
  renderer.PixelSet(0, 2, clRed);
  renderer.PixelSet(0, 2, clLime);
  EXPECT_EQ(renderer.PixelDepthGet(0, 2), 2);
  TBitmap bitmap;
  RendererTestBitmapFill(bitmap, 1, 3);
  renderer.Flush(&bitmap);
  EXPECT_EQ(RendererTestPixel(bitmap, 0, 2), static_cast<uint32_t>(clLime));
  EXPECT_EQ(RendererTestPixel(bitmap, 0, 0), 0x00FFFFFFu);

  // Negative sides never open a scene.
  EXPECT_THROW(renderer.BeginScene(TRect{5, 0, 4, 2}), ERangeError);
  EXPECT_THROW(renderer.BeginScene(TRect{0, 5, 4, 2}), ERangeError);
  EXPECT_FALSE(renderer.IsRendering());
}

TEST(kyxPlotRenderer, MisusesFailTheConsistencyCheckAndAFailedFlushStillEndsTheScene) {
  TkyxPlotRenderer renderer;
  TBitmap bitmap;
  RendererTestBitmapFill(bitmap, 4, 4);
  EXPECT_THROW(renderer.Flush(&bitmap), EAssertionFailed);  // no scene
  EXPECT_THROW(renderer.PixelSet(0, 0, clRed), EAssertionFailed);

  renderer.BeginScene(TRect{0, 0, 4, 3});
  for (const TPoint p : {TPoint{4, 0}, TPoint{0, 3}, TPoint{-1, 0}, TPoint{0, -1}}) {
    EXPECT_THROW(renderer.PixelSet(p.X, p.Y, clRed), EAssertionFailed) << p.X << ", " << p.Y;
    EXPECT_THROW(renderer.PixelDepthGet(p.X, p.Y), EAssertionFailed) << p.X << ", " << p.Y;
  }

  struct TCase {
    const char* Name;
    int32_t Width, Height;
    TPixelFormat Format;
    bool Assigned;
  };
  for (const TCase c : {TCase{"no bitmap", 4, 3, pf32bit, false}, TCase{"24 bits", 4, 3, pf24bit, true},
                        TCase{"too narrow", 3, 3, pf32bit, true}, TCase{"too low", 4, 2, pf32bit, true}}) {
    if (!renderer.IsRendering()) renderer.BeginScene(TRect{0, 0, 4, 3});
    TBitmap target;
    RendererTestBitmapFill(target, c.Width, c.Height);
    target.SetPixelFormat(c.Format);
    EXPECT_THROW(renderer.Flush(c.Assigned ? &target : nullptr), EAssertionFailed) << c.Name;
    EXPECT_FALSE(renderer.IsRendering()) << c.Name;
  }
}
