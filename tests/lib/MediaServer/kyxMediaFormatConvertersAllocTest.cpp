// Conversion runs on the real-time thread: it must not allocate.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "lib/MediaServer/kyxMediaFormats.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

// An AValid of 0 makes the whole container valid; 24 with four bytes gives 24-bit samples in
// 32-bit containers. Floats ignore AValid, and a float size other than 4 gives double.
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
  // Channels holds the source channel, then the target channel: {7, 0} takes the last of eight
  // channels into a mono target.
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
    // A negative first entry selects the overload without a channel pair.
    if (c.Channels[0] < 0)
      ASSERT_EQ(c.From->GetConverterTo(c.Into, converter), S_OK);
    else
      ASSERT_EQ(c.From->GetConverterTo(c.Into, c.Channels, converter), S_OK);
    // Bytes of 0x11 read as a tiny finite number in either float format, so no NaN or infinity
    // enters the conversion.
    std::vector<unsigned char> source(c.From->BufferSizeOf(frames), 0x11);
    std::vector<unsigned char> target(c.Into->BufferSizeOf(frames));
    // The guard starts after the converter and both buffers exist, so their allocations aren't
    // counted. The counts are read before the buffers are freed.
    test::TAllocationGuard guard;
    EXPECT_EQ(converter->Convert2(source.data(), target.data(), frames), S_OK);
    converter->Convert2_(source.data(), target.data(), frames);
    EXPECT_EQ(guard.Allocations(), 0);
    EXPECT_EQ(guard.Deallocations(), 0);
  }
}

}  // namespace
}  // namespace kyx
