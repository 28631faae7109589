#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/ks/KsApi.h"

namespace kyx::ks {

namespace {

// The sizes of the blocks VirtualAlloc gave out: VirtualFree is called with
// size 0 and munmap needs the length.
struct TKsVirtualBlocks {
  std::mutex Lock;
  std::unordered_map<void*, size_t> Sizes;
};

TKsVirtualBlocks& KsVirtualBlocksGet() {
  static TKsVirtualBlocks* blocks = new TKsVirtualBlocks;
  return *blocks;
}

}  // namespace

void* GlobalAlloc(uint32_t AFlags, size_t ABytes) {
  if ((AFlags & ~GMEM_ZEROINIT) != GMEM_FIXED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Every block is zeroed, GPTR or not: driver answers are read into them.
  void* memory = std::calloc(ABytes == 0 ? 1 : ABytes, 1);
  if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

void* GlobalFree(void* AMemory) {
  std::free(AMemory);
  return nullptr;
}

void* VirtualAlloc(void* AAddress, size_t ASize, uint32_t AAllocationType, uint32_t AProtect) {
  // Only fresh committed read-write blocks are asked for. PAGE_NOCACHE has no
  // meaning for user memory here (no device maps these pages) and is taken
  // as PAGE_READWRITE.
  if (AAddress != nullptr || ASize == 0 || (AAllocationType & MEM_COMMIT) == 0 ||
      (AAllocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0 || (AProtect & ~PAGE_NOCACHE) != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (ASize > SIZE_MAX - page) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const size_t size = (ASize + page - 1) / page * page;
  // Anonymous mappings are page-aligned and zero-filled.
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  TKsVirtualBlocks& blocks = KsVirtualBlocksGet();
  std::lock_guard guard(blocks.Lock);
  blocks.Sizes.emplace(memory, size);
  return memory;
}

bool VirtualFree(void* AAddress, size_t ASize, uint32_t AFreeType) {
  if (ASize != 0 || AFreeType != MEM_RELEASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  size_t size;
  {
    TKsVirtualBlocks& blocks = KsVirtualBlocksGet();
    std::lock_guard guard(blocks.Lock);
    auto it = blocks.Sizes.find(AAddress);
    if (it == blocks.Sizes.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    size = it->second;
    blocks.Sizes.erase(it);
  }
  munmap(AAddress, size);
  return true;
}

}  // namespace kyx::ks
