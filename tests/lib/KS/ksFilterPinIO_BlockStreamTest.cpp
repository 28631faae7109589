// Block streaming on the virtual card's manual clock, as the media server
// drives it: each pin's buffer from its allocator, three parts of 20 ms
// queued, every completed part processed and submitted again; the capture
// pin gets back what the render pin played.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/lib/KS/ksFilterPinIO_BlockFixture.h"

namespace kyx {
namespace {

constexpr uint32_t CksBlockStream_PartFrames = 960;  // 20 ms at 48 kHz
constexpr uint32_t CksBlockStream_FrameBytes = 4;    // stereo 16-bit
constexpr uint32_t CksBlockStream_PartBytes = CksBlockStream_PartFrames * CksBlockStream_FrameBytes;
constexpr uint32_t CksBlockStream_Parts = 3;

// One pin's buffer as the media server divides it: a header and a record
// with its own event per part.
struct TksBlockStreamPin {
  TkyxKSFilterPinIO_Block* IO = nullptr;
  IRef<TksBlockTestClient> Client;
  uint8_t* Buffer = nullptr;
  KSSTREAM_HEADER Headers[CksBlockStream_Parts]{};
  OVERLAPPED Records[CksBlockStream_Parts]{};
  // The next part to complete: parts complete in the order they went out.
  uint32_t Next = 0;

  ~TksBlockStreamPin() {
    for (OVERLAPPED& r : Records)
      if (r.hEvent != 0) ks::CloseHandle(r.hEvent);
  }
};

class ksFilterPinIO_BlockStream : public ksFilterPinIO_BlockBase {
public:
  void SetUp() override {
    ksFilterPinIO_BlockBase::SetUp();
    FDirect = true;
    CardStart("blockstream");
    FCard->ClockModeSet(TkyxVirtualCardClockMode::Manual);
  }

  void PinPrepare(TksBlockStreamPin& APin, uint32_t APinId) {
    APin.IO = BlockOpen(APinId, ksBlockTest_Format(48000, 16, 2));
    IRef<IkyxKSBufferAllocator> allocator;
    ASSERT_EQ(KSBufferAllocatorQuery(APin.IO, allocator), S_OK);
    APin.Client = MakeRef<TksBlockTestClient>();
    void* buffer = nullptr;
    // The media server asks for 80 ms in four parts; the card's framing
    // (three frames of 3840 bytes) has the last word.
    size_t size = 15360;
    uint32_t parts = 4;
    ASSERT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(APin.Client.get())), S_OK);
    ASSERT_EQ(parts, CksBlockStream_Parts);
    ASSERT_EQ(size, size_t(CksBlockStream_Parts * CksBlockStream_PartBytes));
    APin.Buffer = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < CksBlockStream_Parts; ++i) {
      KSSTREAM_HEADER& h = APin.Headers[i];
      h.Size = sizeof(KSSTREAM_HEADER);
      h.FrameExtent = CksBlockStream_PartBytes;
      h.Data = APin.Buffer + i * CksBlockStream_PartBytes;
      APin.Records[i].hEvent = ks::CreateEventW(true, false);
    }
  }

  // Sample n of the rendered stream, both channels.
  static int16_t Sample(uint64_t AFrame, uint32_t AChannel) {
    return static_cast<int16_t>((AFrame * 7 + AChannel * 1000) % 60000 - 30000);
  }
  void RenderFill(KSSTREAM_HEADER& AHeader) {
    auto* samples = static_cast<int16_t*>(AHeader.Data);
    for (uint32_t f = 0; f < CksBlockStream_PartFrames; ++f, ++FRendered)
      for (uint32_t c = 0; c < 2; ++c) samples[f * 2 + c] = Sample(FRendered, c);
    AHeader.DataUsed = CksBlockStream_PartBytes;
    AHeader.OptionsFlags = 0;
  }

  uint64_t FRendered = 0;
};

TEST_F(ksFilterPinIO_BlockStream, ThreePartsOfTwentyMillisecondsLoopBackOnTheManualClock) {
  TksBlockStreamPin render, capture;
  PinPrepare(render, CkyxVirtualCard_WavePinRender);
  PinPrepare(capture, CkyxVirtualCard_WavePinCapture);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(render.IO->StateSet(KSSTATE_PAUSE), S_OK);
  ASSERT_EQ(capture.IO->StateSet(KSSTATE_PAUSE), S_OK);
  // Queued in PAUSE: the card keeps them until it runs.
  for (uint32_t i = 0; i < CksBlockStream_Parts; ++i) {
    RenderFill(render.Headers[i]);
    ASSERT_EQ(render.IO->Process(&render.Headers[i], &render.Records[i]), S_FALSE);
    ASSERT_EQ(capture.IO->Process(&capture.Headers[i], &capture.Records[i]), S_FALSE);
  }
  ASSERT_EQ(render.IO->StateSet(KSSTATE_RUN), S_OK);
  ASSERT_EQ(capture.IO->StateSet(KSSTATE_RUN), S_OK);
  const std::optional<uint64_t> renderRun = FCard->PinRunFrameGet(render.IO->HandleGet());
  const std::optional<uint64_t> captureRun = FCard->PinRunFrameGet(capture.IO->HandleGet());
  ASSERT_TRUE(renderRun && captureRun);
  ASSERT_EQ(*renderRun, *captureRun);

  std::vector<int16_t> captured;
  constexpr int CPeriods = 12;
  for (int period = 0; period < CPeriods; ++period) {
    FCard->ClockAdvance(CksBlockStream_PartFrames);
    for (TksBlockStreamPin* pin : {&render, &capture}) {
      const uint32_t i = pin->Next;
      // Exactly the oldest part is done, and only it.
      ASSERT_EQ(ks::WaitForSingleObject(pin->Records[i].hEvent, 0), WAIT_OBJECT_0) << period;
      ASSERT_EQ(ks::WaitForSingleObject(pin->Records[(i + 1) % CksBlockStream_Parts].hEvent, 0), WAIT_TIMEOUT);
      uint32_t transferred = 0;
      ASSERT_TRUE(ks::GetOverlappedResult(pin->IO->HandleGet(), &pin->Records[i], &transferred, false));
      KSSTREAM_HEADER& h = pin->Headers[i];
      if (pin == &capture) {
        ASSERT_EQ(h.DataUsed, CksBlockStream_PartBytes);
        EXPECT_EQ(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u) << period;
        const auto* samples = static_cast<const int16_t*>(h.Data);
        captured.insert(captured.end(), samples, samples + CksBlockStream_PartFrames * 2);
        h.DataUsed = 0;
      } else {
        RenderFill(h);
      }
      ASSERT_EQ(pin->IO->Process(&h, &pin->Records[i]), S_FALSE);
      pin->Next = (i + 1) % CksBlockStream_Parts;
    }
  }
  EXPECT_EQ(FCard->RenderStarvedFramesGet(), 0u);
  EXPECT_EQ(FCard->CaptureDroppedFramesGet(), 0u);
  // The wire: capture frame t is render frame t, both pins having entered
  // RUN on the same clock frame.
  ASSERT_EQ(captured.size(), size_t(CPeriods) * CksBlockStream_PartFrames * 2);
  size_t mismatches = 0;
  for (uint64_t f = 0; f < captured.size() / 2; ++f)
    for (uint32_t c = 0; c < 2; ++c)
      if (captured[f * 2 + c] != Sample(f, c)) ++mismatches;
  EXPECT_EQ(mismatches, 0u);

  // Stopping cancels the queued parts; closing tells the clients.
  ASSERT_EQ(render.IO->StateSet(KSSTATE_STOP), S_OK);
  ASSERT_EQ(capture.IO->StateSet(KSSTATE_STOP), S_OK);
  for (TksBlockStreamPin* pin : {&render, &capture})
    for (OVERLAPPED& r : pin->Records) EXPECT_EQ(ks::WaitForSingleObject(r.hEvent, 0), WAIT_OBJECT_0);
  render.IO->Close();
  capture.IO->Close();
  EXPECT_EQ(render.Client->Disposed, std::vector<void*>{render.Buffer});
  EXPECT_EQ(capture.Client->Disposed, std::vector<void*>{capture.Buffer});
}

// The card's own kernel allocator: a render pin whose framing asks for 16
// frames of 960 bytes aligned to 512 bytes, the client for two parts of
// 1920 bytes.
class ksFilterPinIO_BlockCard : public ksFilterPinIO_BlockBase {
public:
  void SetUp() override {
    ksFilterPinIO_BlockBase::SetUp();
    FDirect = true;
  }
};

TEST_F(ksFilterPinIO_BlockCard, TheCardsAllocatorHandsOutAlignedParts) {
  TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("blockaligned");
  TkyxVirtualCardPin& pin = description.Filters[CkyxVirtualCard_WaveFilter].Pins[CkyxVirtualCard_WavePinRender];
  pin.Framing = KSALLOCATOR_FRAMING{0, 0, 16, 960, 511, 0};
  pin.FramingEx.clear();
  FCard = FDriver->CardAdd(std::move(description));
  TkyxKSFilterPinIO_Block* block =
      BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  IRef<IkyxKSBufferAllocator> allocator;
  ASSERT_EQ(KSBufferAllocatorQuery(block, allocator), S_OK);
  auto client = MakeRef<TksBlockTestClient>();
  void* buffer = nullptr;
  size_t size = 1920;
  uint32_t parts = 2;
  EXPECT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(client.get())), S_OK);
  EXPECT_EQ(parts, 2u);
  EXPECT_EQ(size, 1920u);
  EXPECT_EQ(allocator->AlignmentGet(), 512u);
  EXPECT_EQ(block->Allocator()->BufferBytesCommitted(), 1920u + 64u);
  KSSTREAMALLOCATOR_STATUS status;
  ASSERT_EQ(block->Allocator()->StatusGet(status), S_OK);
  EXPECT_EQ(status.Framing.Frames, 16u);
  EXPECT_EQ(status.Framing.FrameSize, 960u);
  EXPECT_EQ(status.Framing.FileAlignment, 511u);
}

}  // namespace
}  // namespace kyx
