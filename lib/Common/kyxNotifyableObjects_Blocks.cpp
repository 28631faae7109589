#include "lib/Common/kyxNotifyableObjects_Blocks.h"

#include <cstdio>
#include <cstdlib>

namespace kyx::notification_blocks {

namespace {

constexpr std::size_t CSlabBlocks = 64;

// Every slab ever cut, through the link at its start: slabs live as long as
// the process and stay reachable.
struct TSlab {
  TSlab* Previous;
};
std::atomic<TSlab*> GSlabs{nullptr};
std::atomic<std::size_t> GSlabCount{0};

// Blocks freed on threads that have ended, by size class. Only pushed onto
// and taken whole, which needs no lock.
std::atomic<TFreeBlock*> GOrphans[CClasses] = {};

void ChainPush(std::atomic<TFreeBlock*>& AShared, TFreeBlock* AFirst, TFreeBlock* ALast) noexcept {
  ALast->Next = AShared.load(std::memory_order_relaxed);
  while (!AShared.compare_exchange_weak(ALast->Next, AFirst, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// Hands the blocks still free on an ending thread to the other threads.
struct TThreadEnd {
  ~TThreadEnd() {
    for (std::size_t sizeClass = 1; sizeClass < CClasses; ++sizeClass) {
      TFreeBlock* first = GFree[sizeClass];
      if (first == nullptr) continue;
      TFreeBlock* last = first;
      while (last->Next != nullptr) last = last->Next;
      GFree[sizeClass] = nullptr;
      GFreeCount[sizeClass] = 0;
      ChainPush(GOrphans[sizeClass], first, last);
    }
  }
};

TFreeBlock* SlabCut(std::size_t ABlockSize) {
  constexpr std::size_t head = (sizeof(TSlab) + CHead - 1) / CHead * CHead;
  char* memory = static_cast<char*>(::operator new(head + ABlockSize * CSlabBlocks));
  auto* slab = reinterpret_cast<TSlab*>(memory);
  slab->Previous = GSlabs.load(std::memory_order_relaxed);
  while (!GSlabs.compare_exchange_weak(slab->Previous, slab, std::memory_order_release, std::memory_order_relaxed)) {
  }
  GSlabCount.fetch_add(1, std::memory_order_relaxed);
  char* blocks = memory + head;
  for (std::size_t i = 0; i < CSlabBlocks; ++i)
    reinterpret_cast<TFreeBlock*>(blocks + i * ABlockSize)->Next =
        i + 1 < CSlabBlocks ? reinterpret_cast<TFreeBlock*>(blocks + (i + 1) * ABlockSize) : nullptr;
  return reinterpret_cast<TFreeBlock*>(blocks);
}

}  // namespace

void ThreadEndEnsure() noexcept {
  // Reached when a list of this thread runs empty or gets its first block:
  // the hand-over at thread end is set up here, off the path of every
  // allocation and release.
  thread_local TThreadEnd threadEnd;
  (void)threadEnd;
}

TFreeBlock* Refill(std::size_t AClass) {
  ThreadEndEnsure();
  std::atomic<TFreeBlock*>& orphans = GOrphans[AClass];
  TFreeBlock* blocks = nullptr;
  if (orphans.load(std::memory_order_relaxed) != nullptr) blocks = orphans.exchange(nullptr, std::memory_order_acquire);
  if (blocks == nullptr) blocks = SlabCut(AClass * CStep);
  std::size_t count = 0;
  for (const TFreeBlock* block = blocks; block != nullptr; block = block->Next) ++count;
  // The caller takes the first at once; a chain taken whole from other
  // threads can be longer than a thread keeps.
  GFree[AClass] = blocks;
  GFreeCount[AClass] = count;
  if (count > CKeepMax) SurplusPass(AClass);
  return GFree[AClass];
}

void SurplusPass(std::size_t AClass) noexcept {
  TFreeBlock* last = GFree[AClass];
  for (std::size_t i = 1; i < CKeepMax / 2 && last != nullptr; ++i) last = last->Next;
  if (last == nullptr || last->Next == nullptr) return;
  TFreeBlock* first = last->Next;
  last->Next = nullptr;
  TFreeBlock* end = first;
  while (end->Next != nullptr) end = end->Next;
  ChainPush(GOrphans[AClass], first, end);
  GFreeCount[AClass] = CKeepMax / 2;
}

std::size_t SlabsCut() noexcept { return GSlabCount.load(std::memory_order_relaxed); }

void* AllocateLarge(std::size_t ASize) {
  char* start = static_cast<char*>(::operator new(ASize + CHead));
  *reinterpret_cast<std::size_t*>(start) = 0;
  return start + CHead;
}

void BeforeDestructionFailed(const TObject* AObject, const std::exception& AError) noexcept {
  std::fprintf(stderr, "%s: %s\n", AObject->ClassName().c_str(), AError.what());
  std::abort();
}

}  // namespace kyx::notification_blocks
