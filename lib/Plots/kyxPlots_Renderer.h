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
  uint32_t Add(TColor AColor, uint32_t ANextId) {
    if (FLast == nullptr || FLast->Count == FEntrySize) EntryAppend();
    // FAdded is PixelDescriptionCount kept along, one addition per call
    // instead of the product.
    const uint32_t id = FAdded;
    TkyxPlot3DPixelDescription& item = FLastItems[FLast->Count];
    item.Color = AColor;
    item.NextID = ANextId;
    ++FLast->Count;
    FAdded = CheckedAdd(FAdded, 1u);
    return id;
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

  uint32_t FEntrySize = 0;
  uint32_t FEntryIndexShift = 0;
  uint32_t FEntryItemIndexMask = 0;
  // The last block and its items, for the append.
  TkyxPlot3DPixelDescriptionsPoolEntry* FLast = nullptr;
  TkyxPlot3DPixelDescription* FLastItems = nullptr;
  uint32_t FAdded = 0;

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
