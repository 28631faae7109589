// Conversion runs on the real-time thread: it must not allocate. The global
// operator new of this test program counts the allocations of the calling
// thread.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "lib/MediaServer/kyxMediaFormats.h"

// The replacements below pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local long GAllocations = 0;
}  // namespace

// Every form that the library may call, so that no block allocated here is
// given back to another allocator (the sanitizers report the mismatch).
void* operator new(std::size_t ASize) {
  ++GAllocations;
  if (void* p = std::malloc(ASize == 0 ? 1 : ASize)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t ASize) { return operator new(ASize); }
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  ++GAllocations;
  return std::malloc(ASize == 0 ? 1 : ASize);
}
void* operator new[](std::size_t ASize, const std::nothrow_t& ATag) noexcept { return operator new(ASize, ATag); }
void operator delete(void* APointer) noexcept { std::free(APointer); }
void operator delete[](void* APointer) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::size_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::size_t) noexcept { std::free(APointer); }
void operator delete(void* APointer, const std::nothrow_t&) noexcept { std::free(APointer); }
void operator delete[](void* APointer, const std::nothrow_t&) noexcept { std::free(APointer); }

namespace kyx {
namespace {

IRef<IkyxMediaFormat> Side(int ABytes, bool AFloat, uint16_t AChannels, uint16_t AValid = 0) {
  if (AFloat)
    return ABytes == 4 ? TkyxMediaFormat_WaveData::CoCreate<float>(AChannels, 0)
                       : TkyxMediaFormat_WaveData::CoCreate<double>(AChannels, 0);
  const auto bits = uint16_t(ABytes * 8);
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, bits, AValid == 0 ? bits : AValid, 0);
}

TEST(kyxMediaFormatConverterAllocation, ConvertAllocatesNothing) {
  struct TCase {
    IRef<IkyxMediaFormat> From, Into;
    std::array<int32_t, 2> Channels;  // {-1, -1}: every channel
  };
  const TCase cases[] = {
      {Side(2, false, 2), Side(8, true, 1), {1, 0}},
      {Side(3, false, 8), Side(8, true, 1), {7, 0}},
      {Side(4, false, 8, 24), Side(8, true, 1), {3, 0}},
      {Side(8, true, 1), Side(2, false, 8), {0, 5}},
      {Side(8, true, 1), Side(1, false, 2), {0, 1}},
      {Side(4, true, 2), Side(8, true, 2), {-1, -1}},
      {Side(2, false, 2), Side(2, false, 2, 12), {-1, -1}},
      {Side(4, false, 2), Side(4, false, 2), {-1, -1}},
  };
  constexpr uint32_t frames = 960;
  for (const TCase& c : cases) {
    IRef<IkyxMediaFormatConverter> converter;
    if (c.Channels[0] < 0)
      ASSERT_EQ(c.From->GetConverterTo(c.Into, converter), S_OK);
    else
      ASSERT_EQ(c.From->GetConverterTo(c.Into, c.Channels, converter), S_OK);
    std::vector<unsigned char> source(c.From->BufferSizeOf(frames), 0x11);
    std::vector<unsigned char> target(c.Into->BufferSizeOf(frames));
    const long before = GAllocations;
    EXPECT_EQ(converter->Convert2(source.data(), target.data(), frames), S_OK);
    converter->Convert2_(source.data(), target.data(), frames);
    EXPECT_EQ(GAllocations, before);
  }
  // The counter itself works.
  const long before = GAllocations;
  int* volatile probe = new int(1);
  delete probe;
  EXPECT_EQ(GAllocations, before + 1);
}

}  // namespace
}  // namespace kyx
