#pragma once
// Streaming pins of a virtual card on a manual clock, as the program drives
// them: pins created with KsCreatePin, states set and stream headers sent
// with DeviceIoControl.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"
#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

namespace kyx::vctest {

// A sample layout of the loopback table.
struct TStreamFormat {
  const char* Name;
  uint16_t Bits;
  uint16_t ValidBits;
  bool Float;
};

// One part buffer as a client keeps it: header, data and the overlapped
// record with its own event.
struct TPart {
  KSSTREAM_HEADER Header{};
  OVERLAPPED Overlapped{};
  std::vector<uint8_t> Data;
  TPart() = default;
  TPart(const TPart&) = delete;
  ~TPart() {
    if (Overlapped.hEvent != 0) ks::CloseHandle(Overlapped.hEvent);
  }
};

class VirtualCardStream : public VirtualCardTest {
public:
  void SetUp() override {
    VirtualCardTest::SetUp();
    FCard->ClockModeSet(TkyxVirtualCardClockMode::Manual);
  }

  static KSPIN_CONNECT_WAVEFORMATEXTENSIBLE StreamConnect(uint32_t APin, const TStreamFormat& AFormat,
                                                          uint16_t AChannels = 2, uint32_t ARate = 48000) {
    KSPIN_CONNECT_WAVEFORMATEXTENSIBLE c =
        Connect(APin, ARate, AFormat.Bits, AChannels,
                AFormat.Float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM);
    c.WaveFormat.Samples.wValidBitsPerSample = AFormat.ValidBits;
    return c;
  }
  HANDLE StreamPin(uint32_t APin, const TStreamFormat& AFormat, uint16_t AChannels = 2) {
    HANDLE pin = INVALID_HANDLE_VALUE;
    EXPECT_EQ(PinCreate(Wave(), StreamConnect(APin, AFormat, AChannels), &pin), 0u);
    return pin;
  }
  static uint32_t StateSet(HANDLE APin, uint32_t AState) {
    const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    return Property(APin, request, &AState, sizeof(AState)).Error;
  }
  // Each state on the way, as the program walks them.
  static void Run(HANDLE APin) {
    for (uint32_t state : {1u, 2u, 3u}) ASSERT_EQ(StateSet(APin, state), 0u);
  }
  // Sends a part: ERROR_IO_PENDING when the card keeps it.
  static uint32_t Send(HANDLE APin, bool ARender, TPart& APart) {
    if (APart.Overlapped.hEvent == 0) APart.Overlapped.hEvent = ks::CreateEventW(true, false);
    APart.Header.Size = sizeof(KSSTREAM_HEADER);
    APart.Header.Data = APart.Data.data();
    uint32_t returned = 0;
    const bool ok = ks::DeviceIoControl(APin, ARender ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM, nullptr, 0,
                                        &APart.Header, sizeof(KSSTREAM_HEADER), &returned, &APart.Overlapped);
    return ok ? 0 : ks::GetLastError();
  }
  static std::unique_ptr<TPart> RenderPart(const uint8_t* ABytes, uint32_t ASize) {
    auto part = std::make_unique<TPart>();
    part->Data.assign(ABytes, ABytes + ASize);
    part->Header.FrameExtent = ASize;
    part->Header.DataUsed = ASize;
    return part;
  }
  static std::unique_ptr<TPart> CapturePart(uint32_t ASize) {
    auto part = std::make_unique<TPart>();
    part->Data.assign(ASize, 0xA5);
    part->Header.FrameExtent = ASize;
    return part;
  }
  // The outcome of a part: its error (ERROR_IO_INCOMPLETE while kept) and bytes.
  static TOutcome Result(HANDLE APin, TPart& APart) {
    uint32_t bytes = 0;
    const bool ok = ks::GetOverlappedResult(APin, &APart.Overlapped, &bytes, false);
    return {ok ? 0 : ks::GetLastError(), bytes};
  }

  // Random samples of a format: integers over their valid bits (fill bits
  // 0), floats within ±1.
  static std::vector<uint8_t> Samples(const TStreamFormat& AFormat, uint32_t ACount, uint32_t ASeed) {
    std::mt19937 random(ASeed);
    const uint32_t bytes = AFormat.Bits / 8;
    std::vector<uint8_t> data(size_t(ACount) * bytes);
    for (uint32_t i = 0; i < ACount; ++i) {
      if (AFormat.Float) {
        const float v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
        std::memcpy(&data[size_t(i) * bytes], &v, 4);
        continue;
      }
      const int64_t top = (int64_t(1) << (AFormat.ValidBits - 1)) - 1;
      const int64_t v = std::uniform_int_distribution<int64_t>(-top, top)(random) << (AFormat.Bits - AFormat.ValidBits);
      for (uint32_t b = 0; b < bytes; ++b) data[size_t(i) * bytes + b] = static_cast<uint8_t>(uint64_t(v) >> (8 * b));
    }
    return data;
  }
};

inline constexpr TStreamFormat CVcPcm16{"pcm16", 16, 16, false};

// 16-bit samples of a buffer.
inline std::vector<int16_t> VcPcm16Of(const void* AData, uint32_t ABytes) {
  std::vector<int16_t> samples(ABytes / 2);
  std::memcpy(samples.data(), AData, ABytes);
  return samples;
}

}  // namespace kyx::vctest
