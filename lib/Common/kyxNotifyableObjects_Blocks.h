#pragma once
// Memory for the small objects of the notification machinery: every
// notifying object that joins a tree makes a change list, a registration in
// it and an entry in its owner's free list, and takes them back when it
// goes. Those come and go by the thousand when settings are built; the
// general allocator searched its bins for most of them.
//
// Blocks come in sizes of 16-byte steps up to 256 bytes. Each thread keeps
// the blocks freed on it and hands them out again first; new blocks are cut
// 64 at a time from a slab. A thread that ends passes its free blocks on to
// the others, and so does a thread that holds more than CKeepMax free blocks
// of a size (one that only frees what another thread makes would otherwise
// gather them while the other cuts new slabs without end). Every block starts with a head that names its size, so that
// an object is given back right whatever class it finally had; larger
// objects come from the general allocator with the same head. Slabs are
// never given back: they stay listed, so that no leak check takes them for
// lost. Built with the address sanitizer, every object comes from the
// general allocator, which then still catches a use after free.
//
//   class TEntry : public TObject {
//     KYX_NOTIFICATION_BLOCKS_DECLARE(TEntry)
//     ...
//   };
//   KYX_NOTIFICATION_BLOCKS_IMPLEMENT(TEntry)        // in the source file

#include <atomic>
#include <cstddef>
#include <exception>
#include <new>

#include "platform/rtl/Object.h"

namespace kyx {

namespace notification_blocks {

struct TFreeBlock {
  TFreeBlock* Next;
};

// The head before every object, and the size step of the blocks.
constexpr std::size_t CHead = alignof(std::max_align_t);
constexpr std::size_t CStep = 16;
static_assert(CHead >= sizeof(std::size_t) && CHead % CStep == 0);
// Block sizes 1..CClasses-1 steps; a head holding 0 marks general memory.
constexpr std::size_t CClasses = 17;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool CPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool CPooled = false;
#else
constexpr bool CPooled = true;
#endif
#else
constexpr bool CPooled = true;
#endif

// The free blocks a thread keeps of a size; past this it keeps half and
// passes the rest on.
constexpr std::size_t CKeepMax = 2048;

// The free blocks of this thread, by size class, and how many each list holds.
inline thread_local TFreeBlock* GFree[CClasses] = {};
inline thread_local std::size_t GFreeCount[CClasses] = {};

// Blocks freed on ended threads, or a new slab; never nullptr.
TFreeBlock* Refill(std::size_t AClass);
// Makes sure that the blocks this thread holds are passed on when it ends
// (a thread that only frees holds some too).
void ThreadEndEnsure() noexcept;
// Passes all but CKeepMax / 2 of this thread's free blocks of a size on to
// the other threads.
void SurplusPass(std::size_t AClass) noexcept;
// The slabs cut so far (for the tests of the limit above).
std::size_t SlabsCut() noexcept;
// Memory of the general allocator for an object of ASize bytes, with its head.
void* AllocateLarge(std::size_t ASize);
// Reports the failure on standard error and aborts, as `delete` does.
[[noreturn]] void BeforeDestructionFailed(const TObject* AObject, const std::exception& AError) noexcept;

// Memory for an object of ASize bytes.
inline void* Allocate(std::size_t ASize) {
  if constexpr (!CPooled) return ::operator new(ASize);
  const std::size_t sizeClass = (ASize + CHead + CStep - 1) / CStep;
  if (sizeClass >= CClasses) [[unlikely]]
    return AllocateLarge(ASize);
  TFreeBlock* block = GFree[sizeClass];
  if (block == nullptr) [[unlikely]]
    block = Refill(sizeClass);
  GFree[sizeClass] = block->Next;
  --GFreeCount[sizeClass];
  *reinterpret_cast<std::size_t*>(block) = sizeClass;
  return reinterpret_cast<char*>(block) + CHead;
}

// Gives back what Allocate returned (on any thread).
inline void Release(void* AMemory) noexcept {
  if constexpr (!CPooled) return ::operator delete(AMemory);
  if (AMemory == nullptr) return;
  char* start = static_cast<char*>(AMemory) - CHead;
  const std::size_t sizeClass = *reinterpret_cast<const std::size_t*>(start);
  if (sizeClass == 0) {
    ::operator delete(start);
    return;
  }
  auto* block = reinterpret_cast<TFreeBlock*>(start);
  if (GFree[sizeClass] == nullptr) [[unlikely]]
    ThreadEndEnsure();
  block->Next = GFree[sizeClass];
  GFree[sizeClass] = block;
  if (++GFreeCount[sizeClass] > CKeepMax) [[unlikely]]
    SurplusPass(sizeClass);
}

}  // namespace notification_blocks

// What `delete` does for an object of a class kept in these blocks: the same
// as for every object (BeforeDestruction, whose failure ends the process,
// then the destructors), the memory then going back.
template <class T>
void NotificationBlockObjectDelete(T* AObject) noexcept {
  try {
    AObject->BeforeDestruction();
  } catch (const std::exception& e) {
    notification_blocks::BeforeDestructionFailed(AObject, e);
  }
  // The allocation starts at the most derived object.
  void* memory = dynamic_cast<void*>(AObject);
  AObject->~T();
  notification_blocks::Release(memory);
}

}  // namespace kyx

// Defines the allocation functions of a class kept in these blocks; its body
// declares them with KYX_NOTIFICATION_BLOCKS_DECLARE.
#define KYX_NOTIFICATION_BLOCKS_IMPLEMENT(Class_)                                                      \
  void* Class_::operator new(std::size_t ASize) { return ::kyx::notification_blocks::Allocate(ASize); } \
  void Class_::operator delete(Class_* AObject, std::destroying_delete_t) {                            \
    ::kyx::NotificationBlockObjectDelete(AObject);                                                     \
  }                                                                                                    \
  void Class_::operator delete(void* AMemory) noexcept { ::kyx::notification_blocks::Release(AMemory); }

// Declares, in the body of a class kept in these blocks, its allocation
// functions; the class's source file defines them with
// KYX_NOTIFICATION_BLOCKS_IMPLEMENT.
#define KYX_NOTIFICATION_BLOCKS_DECLARE(Class_)                    \
public:                                                            \
  static void* operator new(std::size_t ASize);                    \
  void operator delete(Class_* AObject, std::destroying_delete_t); \
  static void operator delete(void* AMemory) noexcept;             \
                                                                   \
private:
