#include "lib/Plots/kyxPlots_Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/rtl/Bitmap.h"

namespace kyx {

// --- TkyxPlot3DPixelDescriptionsPoolEntry ----------------------------------------

KYX_IMPLEMENT_CLASS(TkyxPlot3DPixelDescriptionsPoolEntry) {}

TkyxPlot3DPixelDescriptionsPoolEntry::TkyxPlot3DPixelDescriptionsPoolEntry(uint32_t AEntrySize)
    : Items(AEntrySize) {
  std::memset(static_cast<void*>(Items.data()), 0, Items.size() * sizeof(TkyxPlot3DPixelDescription));
}

TkyxPlot3DPixelDescriptionsPoolEntry::~TkyxPlot3DPixelDescriptionsPoolEntry() = default;

// --- TkyxPlot3DPixelDescriptionsPool -----------------------------------------------

TkyxPlot3DPixelDescriptionsPool::TkyxPlot3DPixelDescriptionsPool(uint32_t AEntrySize)
    : TObjectListT<TkyxPlot3DPixelDescriptionsPoolEntry>(true) {
  KYX_ASSERT(AEntrySize != 0);
  // Single precision as the design has it: the shift of a size just above
  // a power of two may come out one lower than in double precision.
  const float exponent = std::ceil(std::log2(static_cast<float>(AEntrySize)));
  FEntryIndexShift = CheckedCast<uint32_t>(static_cast<int32_t>(exponent) - 1);
  FEntrySize = uint32_t(1) << FEntryIndexShift;
  FEntryItemIndexMask = FEntrySize - 1;
}

TkyxPlot3DPixelDescriptionsPool::~TkyxPlot3DPixelDescriptionsPool() = default;

void TkyxPlot3DPixelDescriptionsPool::EntryAppend() {
  // The ids of the new block, checked once here instead of at every add:
  // the first is the number of descriptions before it, the last that plus
  // the block size less one.
  const uint32_t firstId = CheckedMul(static_cast<uint32_t>(Count()), FEntrySize);
  CheckedAdd(firstId, FEntrySize - 1);
  std::unique_ptr<TkyxPlot3DPixelDescriptionsPoolEntry> entry;
  if (FSpare.empty()) {
    entry = std::make_unique<TkyxPlot3DPixelDescriptionsPoolEntry>(FEntrySize);
  } else {
    // A kept block is zeroed as a new one is, in one pass just before the
    // adds write it: the zeroing fills whole cache lines without reading
    // them, and the adds then find the block in the cache.
    entry = std::move(FSpare.back());
    FSpare.pop_back();
    entry->Count = 0;
    std::memset(static_cast<void*>(entry->Items.data()), 0, entry->Items.size() * sizeof(TkyxPlot3DPixelDescription));
  }
  TObjectListT<TkyxPlot3DPixelDescriptionsPoolEntry>::Add(entry.get());
  FLast = entry.release();
  FLastItems = FLast->Items.data();
  FNext = FLastItems;
  FEnd = FLastItems + FEntrySize;
  FLastFirstId = firstId;
}

void TkyxPlot3DPixelDescriptionsPool::SpareTake(TkyxPlot3DPixelDescriptionsPool& AOld) {
  if (AOld.FEntrySize != FEntrySize) return;
  // Only the blocks the old scene used: blocks it kept without using go
  // with it, so a renderer holds the blocks of the larger of its last two
  // scenes.
  // Reserved first, so that taking the blocks cannot fail half-way.
  FSpare.reserve(FSpare.size() + static_cast<size_t>(AOld.Count()));
  AOld.SetOwnsObjects(false);
  for (int32_t b = 0; b < AOld.Count(); ++b) FSpare.emplace_back(AOld.Items(b));
  AOld.Clear();
  AOld.SetOwnsObjects(true);
  AOld.FLast = nullptr;
  AOld.FLastItems = AOld.FNext = AOld.FEnd = nullptr;
}

PkyxPlot3DPixelDescription TkyxPlot3DPixelDescriptionsPool::PixelGet(uint32_t AId) {
  KYX_ASSERT(AId < PixelDescriptionCount());
  return &Items(static_cast<int32_t>(AId >> FEntryIndexShift))->Items[AId & FEntryItemIndexMask];
}

// --- TkyxPlotRenderer ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxPlotRenderer) {}

TkyxPlotRenderer::TkyxPlotRenderer() = default;

TkyxPlotRenderer::~TkyxPlotRenderer() { delete FPixelDescriptionsPool; }

void TkyxPlotRenderer::BeginScene(const TRect& ARect) {
  KYX_ASSERT(!FIsRendering);
  const int32_t width = CheckedSub(ARect.Right, ARect.Left);
  const int32_t height = CheckedSub(ARect.Bottom, ARect.Top);
  // Negative sides are refused before anything changes. A pool needs an
  // entry size of at least 2, so narrower scenes (a collapsed control) still
  // begin, with blocks of one description.
  const uint32_t entrySize = std::max<uint32_t>(CheckedCast<uint32_t>(width), 2);
  CheckedCast<uint32_t>(height);
  const int32_t cells = CheckedMul(width, height);

  FSceneHeight = height;
  FSceneWidth = width;
  FSceneRect = ARect;
  if (FPixelDescriptionsMap.size() < static_cast<size_t>(cells)) FPixelDescriptionsMap.resize(cells);

  // The new pool keeps the old one's blocks when they have its size: a
  // scene of the same width then allocates nothing.
  std::unique_ptr<TkyxPlot3DPixelDescriptionsPool> pool =
      std::make_unique<TkyxPlot3DPixelDescriptionsPool>(entrySize);
  if (FPixelDescriptionsPool != nullptr) pool->SpareTake(*FPixelDescriptionsPool);
  delete FPixelDescriptionsPool;
  FPixelDescriptionsPool = pool.release();
  const uint32_t white = FPixelDescriptionsPool->Add(clWhite, 0);
  PkyxPlot3DPixelDescription first = FPixelDescriptionsPool->PixelGet(white);
  first->Depth = 0;
  first->NextID = 0;
  first->OwnerID = 0;

  std::fill_n(FPixelDescriptionsMap.begin(), cells, uint32_t(0));
  FIsRendering = true;
}

int32_t TkyxPlotRenderer::PixelDepthGet(int32_t AX, int32_t AY) {
  KYX_ASSERT(static_cast<uint32_t>(AX) < static_cast<uint32_t>(FSceneWidth) &&
             static_cast<uint32_t>(AY) < static_cast<uint32_t>(FSceneHeight));
  int32_t n = 0;
  uint32_t id = FPixelDescriptionsMap[static_cast<size_t>(AY) * static_cast<uint32_t>(FSceneWidth) +
                                      static_cast<uint32_t>(AX)];
  while (id != 0) {
    n = CheckedAdd(n, 1);
    id = FPixelDescriptionsPool->PixelGet(id)->NextID;
  }
  return n;
}

void TkyxPlotRenderer::Flush(TBitmap* ABitmap) {
  struct TSceneEnd {
    bool& IsRendering;
    ~TSceneEnd() { IsRendering = false; }
  } sceneEnd{FIsRendering};
  KYX_ASSERT(FIsRendering);
  KYX_ASSERT(ABitmap != nullptr);
  KYX_ASSERT(ABitmap->PixelFormat() == pf32bit);
  // A scene without pixels writes nothing.
  if (FSceneWidth == 0 || FSceneHeight == 0) return;
  // The rows are written without bounds of their own: a smaller bitmap
  // would be written past its end.
  KYX_ASSERT(ABitmap->Width() >= FSceneWidth && ABitmap->Height() >= FSceneHeight);

  // What PixelGet does for every pixel, with the pool's blocks looked up
  // once: the pool does not change while the scene is written. Its check of
  // the id holds by construction (every cell is 0 or an id Add gave in this
  // scene), so it is made once for the whole map, not once per pixel.
  TkyxPlot3DPixelDescriptionsPool& pool = *FPixelDescriptionsPool;
  const uint32_t shift = pool.FEntryIndexShift;
  const uint32_t mask = pool.FEntryItemIndexMask;
  std::vector<const TkyxPlot3DPixelDescription*> blocks(static_cast<size_t>(pool.Count()));
  for (int32_t b = 0; b < pool.Count(); ++b) blocks[b] = pool.Items(b)->Items.data();
  const TkyxPlot3DPixelDescription* const* block = blocks.data();

  const uint32_t* cell = FPixelDescriptionsMap.data();
  const auto width = static_cast<uint32_t>(FSceneWidth);
  for (int32_t y = 0; y < FSceneHeight; ++y, cell += width) {
    auto* line = reinterpret_cast<uint32_t*>(ABitmap->ScanLine(y));
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t id = cell[x];
      line[x] = static_cast<uint32_t>(block[id >> shift][id & mask].Color);
    }
  }
}

}  // namespace kyx
