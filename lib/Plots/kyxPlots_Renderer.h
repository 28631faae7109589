#pragma once
// The pixel-chain software renderer of the 3-D plot: a scene of W x H
// pixels in which every pixel keeps a chain of colour settings, newest
// first, ending in the shared white description 0; a flush writes the
// newest colour of every pixel (white where nothing was set) into a 32-bit
// bitmap in one pass.
//
//   TkyxPlotRenderer renderer;
//   renderer.BeginScene(TRect{0, 0, 640, 480});
//   renderer.PixelSet(10, 20, TColor(0x0000FF));     // raw 32-bit pixel value
//   renderer.PixelDepthGet(10, 20);                  // 1
//   renderer.Flush(&bitmap);                         // pf32bit, at least 640 x 480
//
// The descriptions live in a pool of fixed-size blocks addressed by a 32-bit
// id (upper bits: block, lower bits: position in it), so a scene of any
// number of settings grows without moving earlier descriptions. Setting a
// pixel is one map read, one append and one map write.
//
// Scene sizes: a width or height of 0 makes a scene that flushes nothing;
// negative sizes raise ERangeError. Coordinates outside the scene and every
// misuse (a scene begun twice, a flush without scene, bitmap or 32 bits per
// pixel, or into a bitmap smaller than the scene) fail the consistency
// check (EAssertionFailed).
//
// User-interface thread only; no locking.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;

// One colour setting of a pixel. Packed: its fields follow one another
// without gaps, 14 bytes in all.
#pragma pack(push, 1)
struct TkyxPlot3DPixelDescription {
  float Depth;      // kept 0
  uint32_t NextID;  // the setting before this one; 0 ends the chain
  uint16_t OwnerID; // kept 0
  TColor Color;     // the raw 32-bit value a flush writes
};
#pragma pack(pop)
static_assert(sizeof(TkyxPlot3DPixelDescription) == 14, "the pixel description is a packed 14-byte record");

using PkyxPlot3DPixelDescription = TkyxPlot3DPixelDescription*;

// Leaves new elements of a trivial type uninitialised, so that a block is
// zeroed by one memset instead of element by element.
template <class T>
struct TkyxPlot3DUninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TkyxPlot3DUninitializedAllocator<U>;
  };
  TkyxPlot3DUninitializedAllocator() noexcept = default;
  template <class U>
  TkyxPlot3DUninitializedAllocator(const TkyxPlot3DUninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* APlace) noexcept {
    ::new (static_cast<void*>(APlace)) U;
  }
  template <class U, class... A>
  void construct(U* APlace, A&&... AArgs) {
    ::new (static_cast<void*>(APlace)) U(std::forward<A>(AArgs)...);
  }
};

using TkyxPlot3DPixelDescriptions =
    std::vector<TkyxPlot3DPixelDescription, TkyxPlot3DUninitializedAllocator<TkyxPlot3DPixelDescription>>;

// One block of the pool: Items is allocated once, zero-filled, with the
// pool's entry size; Count of them are in use.
class TkyxPlot3DPixelDescriptionsPoolEntry : public TObject {
  KYX_DECLARE_CLASS(TkyxPlot3DPixelDescriptionsPoolEntry, TObject)
public:
  explicit TkyxPlot3DPixelDescriptionsPoolEntry(uint32_t AEntrySize);
  ~TkyxPlot3DPixelDescriptionsPoolEntry() override;

  uint32_t Count = 0;
  TkyxPlot3DPixelDescriptions Items;
};

// The descriptions of one scene, in blocks of a power of two. Ids are dense
// and given in order: the n-th description added (from 0) has the id n.
class TkyxPlot3DPixelDescriptionsPool : public TObjectListT<TkyxPlot3DPixelDescriptionsPoolEntry> {
public:
  // The block size is the largest power of two below AEntrySize (half of
  // it when AEntrySize is a power of two): 1000 gives 512, 1024 gives 512,
  // 2 gives 1. 0 fails the consistency check; 1 raises ERangeError.
  explicit TkyxPlot3DPixelDescriptionsPool(uint32_t AEntrySize);
  ~TkyxPlot3DPixelDescriptionsPool() override;

  // The id of a new description of AColor whose chain goes on at ANextId.
  // The block is zero already, so Depth and OwnerID need no store; the id
  // and the block's Count follow from the position in the block, so no
  // counter is read back from memory (every id of a block was checked to
  // fit 32 bits when the block was appended).
  uint32_t Add(TColor AColor, uint32_t ANextId) {
    if (FNext == FEnd) EntryAppend();
    TkyxPlot3DPixelDescription* item = FNext;
    item->NextID = ANextId;
    item->Color = AColor;
    FNext = item + 1;
    const auto index = static_cast<uint32_t>(item - FLastItems);
    FLast->Count = index + 1;
    return FLastFirstId + index;
  }
  // Descriptions in use; EIntOverflow beyond 32 bits.
  uint32_t PixelDescriptionCount() const {
    if (FLast == nullptr) return 0;
    return CheckedAdd(CheckedMul(static_cast<uint32_t>(Count() - 1), FEntrySize), FLast->Count);
  }
  // The description of an id given already (consistency check).
  PkyxPlot3DPixelDescription PixelGet(uint32_t AId);

  // Descriptions per block.
  uint32_t EntrySize() const { return FEntrySize; }

private:
  void EntryAppend();
  // Keeps the blocks of AOld, a pool of the same block size that goes away,
  // to be zeroed and appended again instead of allocated.
  void SpareTake(TkyxPlot3DPixelDescriptionsPool& AOld);

  uint32_t FEntrySize = 0;
  uint32_t FEntryIndexShift = 0;
  uint32_t FEntryItemIndexMask = 0;
  // The last block, its items, where the next description goes, the end
  // of the block and the id of its first description, for the append.
  TkyxPlot3DPixelDescriptionsPoolEntry* FLast = nullptr;
  TkyxPlot3DPixelDescription* FLastItems = nullptr;
  TkyxPlot3DPixelDescription* FNext = nullptr;
  TkyxPlot3DPixelDescription* FEnd = nullptr;
  uint32_t FLastFirstId = 0;
  // Blocks not in the list, owned, taken by EntryAppend before new ones.
  std::vector<std::unique_ptr<TkyxPlot3DPixelDescriptionsPoolEntry>> FSpare;

  friend class TkyxPlotRenderer;
};

class TkyxPlotRenderer : public TObject {
  KYX_DECLARE_CLASS(TkyxPlotRenderer, TObject)
public:
  TkyxPlotRenderer();
  // Frees the pool.
  ~TkyxPlotRenderer() override;

  // Opens a scene of ARect's size in which every pixel is white.
  void BeginScene(const TRect& ARect);
  // Puts AColor at the head of the pixel's chain; no depth is compared.
  void PixelSet(int32_t AX, int32_t AY, TColor AColor) {
    KYX_ASSERT(static_cast<uint32_t>(AX) < static_cast<uint32_t>(FSceneWidth) &&
               static_cast<uint32_t>(AY) < static_cast<uint32_t>(FSceneHeight));
    uint32_t& cell = FPixelDescriptionsMap[static_cast<size_t>(AY) * static_cast<uint32_t>(FSceneWidth) +
                                           static_cast<uint32_t>(AX)];
    cell = FPixelDescriptionsPool->Add(AColor, cell);
  }
  // How many times the pixel was set since BeginScene.
  int32_t PixelDepthGet(int32_t AX, int32_t AY);
  // Writes the newest colour of every pixel into the bitmap's rows (scene
  // pixel (0, 0) to bitmap pixel (0, 0)) and closes the scene, also when
  // it fails.
  void Flush(TBitmap* ABitmap);

  int32_t SceneHeight() const { return FSceneHeight; }
  int32_t SceneWidth() const { return FSceneWidth; }
  // Between BeginScene and Flush.
  bool IsRendering() const { return FIsRendering; }

private:
  bool FIsRendering = false;
  TkyxPlot3DPixelDescriptionsPool* FPixelDescriptionsPool = nullptr;
  std::vector<uint32_t> FPixelDescriptionsMap;
  int32_t FSceneHeight = 0;
  int32_t FSceneWidth = 0;
  TRect FSceneRect;
};

}  // namespace kyx
