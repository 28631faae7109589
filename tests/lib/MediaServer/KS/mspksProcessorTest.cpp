// The pin stream processor's contract on a block pin of the virtual card:
// the part-buffer sizing, its own allocator, the part-buffer cycle, the
// render data path, its identity and status, the state tracking and the
// registration of the part buffers with the context.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/MediaServer/KS/mspksFixture.h"

namespace kyx {
namespace {

class mspksProcessor : public mspksCard {
public:
  void SetUp() override {
    mspksCard::SetUp();
    CardStart(false);
  }
};

TEST_F(mspksProcessor, PartBuffersAreSizedFromTheRequestTheMinimumDurationAndThePinRate) {
  OwnAllocatorForce();
  // Requested parts and frames, the minimum part duration and the server's
  // default rate against the pin's rate: frames per part and total bytes
  // (4-byte frames).
  const struct {
    uint32_t Rate;
    uint32_t Frames;
    double DurationMin__ms;
    int32_t RateDefault;
    uint32_t PartFrames;
  } cases[] = {
      {48000, 960, 20.0, 48000, 960},  // M 960, F 960
      {44100, 960, 20.0, 48000, 882},  // F = 44100 × 960 / 48000, M 882
      {48000, 100, 10.01, 48000, 481},  // 480.48 frames: fifths 2403, M 481
      {44100, 100, 10.01, 48000, 442},  // 441.441 frames: fifths 2208, M 442
      {48000, 960, 0.0, 0, 960},        // no minimum, no default rate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.DurationMin__ms << " ms");
    IRef<IkyxKSFilterPin> pin = PinOpen(CkyxVirtualCard_WavePinCapture, mspksFormat(c.Rate));
    IRef<TmspksSink> sink = MakeRef<TmspksSink>();
    IRef<IkyxMediaStreamProcessor> p = Capture(pin, sink);
    IRef<TmspksContext> context = MakeRef<TmspksContext>();
    context->Frames = c.Frames;
    context->DurationMin__ms = c.DurationMin__ms;
    context->RateDefault = c.RateDefault;
    ASSERT_EQ(p->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
    EXPECT_EQ(p->PartBufferCountGet(), 3);
    ASSERT_EQ(context->Added.size(), 3u);
    for (const TmspksContext::TAdded& a : context->Added) EXPECT_EQ(a.Frames, c.PartFrames);
    EXPECT_EQ(Obj(p)->BufferAllocatedSize(), size_t(3) * c.PartFrames * 4);
    // The parts lie back to back in the buffer: the stride is whole frames.
    TkyxMediaStreamBuffer* parts = Obj(p)->PartBuffers();
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(parts[i].Header.Data, static_cast<uint8_t*>(Obj(p)->Buffer()) + size_t(i) * c.PartFrames * 4);
    EXPECT_EQ(p->Finalize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
    EXPECT_EQ(context->Removed.size(), 3u);
    FProcessors.clear();
  }
}

TEST_F(mspksProcessor, OwnAllocatorRefusesBadPartCountsAndSizesAndReusesItsBuffer) {
  IRef<IkyxKSFilterPin> pin = PinOpen(CkyxVirtualCard_WavePinCapture, mspksFormat(48000));
  IRef<IkyxMediaStreamProcessor> p = Capture(pin, MakeRef<TmspksSink>());
  IkyxKSBufferAllocator* own = Obj(p);
  EXPECT_EQ(own->AlignmentGet(), 4u);
  EXPECT_EQ(own->MaxPartBufferCountGet(), 8u);
  const struct {
    size_t Size;
    uint32_t Parts;
  } refused[] = {{11520, 1}, {11520, 9}, {11521, 3}, {961 * 4, 3}};
  for (const auto& r : refused) {
    void* buffer = nullptr;
    size_t size = r.Size;
    uint32_t parts = r.Parts;
    EXPECT_EQ(own->BufferAllocate(buffer, size, parts, {}), E_INVALIDARG) << r.Size << " " << r.Parts;
    EXPECT_EQ(buffer, nullptr);
  }
  void* first = nullptr;
  size_t size = 11520;
  uint32_t parts = 3;
  ASSERT_EQ(own->BufferAllocate(first, size, parts, {}), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u) << "page-aligned";
  std::memset(first, 0x5A, 11520);
  for (size_t smaller : {size_t(11520), size_t(7680)}) {
    void* again = nullptr;
    size = smaller;
    parts = 2;
    EXPECT_EQ(own->BufferAllocate(again, size, parts, {}), S_FALSE);
    EXPECT_EQ(again, first);
  }
  // A larger buffer keeps what the old one held.
  void* larger = nullptr;
  size = 15360;
  parts = 4;
  ASSERT_EQ(own->BufferAllocate(larger, size, parts, {}), S_OK);
  EXPECT_EQ(Obj(p)->BufferAllocatedSize(), 15360u);
  const auto* bytes = static_cast<const uint8_t*>(larger);
  EXPECT_EQ(bytes[0], 0x5A);
  EXPECT_EQ(bytes[11519], 0x5A);
  EXPECT_EQ(bytes[11520], 0);
}

// A processor initialised on a render block pin of the card, parts of 960
// frames, with the processor's own buffer.
class mspksProcessorCycle : public mspksProcessor {
public:
  void Start(bool ARender) {
    OwnAllocatorForce();
    FPin = PinOpen(ARender ? CkyxVirtualCard_WavePinRender : CkyxVirtualCard_WavePinCapture, mspksFormat(48000));
    FSource = MakeRef<TmspksSource>();
    FSource->Data.assign(size_t(1) << 20, 0x11);
    FSink = MakeRef<TmspksSink>(size_t(1) << 20);
    FP = ARender ? Render(FPin, FSource) : Capture(FPin, FSink);
    FContext = MakeRef<TmspksContext>();
    ASSERT_EQ(FP->Initialize(Ctx()), S_OK);
    FParts = Obj(FP)->PartBuffers();
  }
  void TearDown() override {
    if (FP && Obj(FP)->ContextGet()) FP->Finalize(Ctx());
    FP.reset();
    mspksProcessor::TearDown();
  }
  IRef<IkyxMediaStreamProcessorContext> Ctx() { return IRef<IkyxMediaStreamProcessorContext>(FContext.get()); }
  IRef<IkyxKSFilterPinIO> IO() { return FPin->IOGet(); }

  IRef<IkyxKSFilterPin> FPin;
  IRef<TmspksSource> FSource;
  IRef<TmspksSink> FSink;
  IRef<IkyxMediaStreamProcessor> FP;
  IRef<TmspksContext> FContext;
  TkyxMediaStreamBuffer* FParts = nullptr;
};

TEST_F(mspksProcessorCycle, BufferProcessSubmitsNothingWhileThePinIsNotPausedOrRunning) {
  Start(true);
  ASSERT_EQ(IO()->StateGet(), KSSTATE_STOP);
  const struct {
    TKSSTATE State;
    HRESULT Result;
  } cases[] = {{KSSTATE_STOP, CkyxMediaStream_BufferNotPending},
               {KSSTATE_ACQUIRE, CkyxMediaStream_BufferNotPending},
               {KSSTATE_PAUSE, S_FALSE}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SUCCEEDED(IO()->StateSet(c.State)));
    EXPECT_EQ(FP->BufferProcess(960, &FParts[0]), c.Result) << c.State;
    EXPECT_EQ(FParts[0].IOPending, c.Result == S_FALSE);
    EXPECT_EQ(Obj(FP)->PartBufferPendingCountGet(), c.Result == S_FALSE ? 1 : 0);
  }
  EXPECT_EQ(FP->BufferProcess(960, nullptr), E_INVALIDARG);
}

TEST_F(mspksProcessorCycle, OnlyALoneDiscontinuityAfterFramesWereMovedCountsAsAnOverrun) {
  Start(true);
  ASSERT_EQ(FP->ServerStateHandle(kyxmssPaused), S_OK);
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(FP->BufferActivate(960, &FParts[i]), S_FALSE);
  ASSERT_EQ(FP->ServerStateHandle(kyxmssRunning), S_OK);
  ASSERT_GT(Obj(FP)->FrameCountProcessed(), 0);
  // The flags a driver reports with a returned part, and whether that is
  // an overrun of the processor's own count.
  const struct {
    uint32_t Flags;
    int64_t Overruns;
  } cases[] = {{0x44, 0}, {0x4, 1}, {0x40, 1}, {0x0, 0}, {0x204, 0}};
  int64_t expected = 0;
  for (uint32_t round = 0; round < std::size(cases); ++round) {
    const auto& c = cases[round];
    const uint32_t i = round % 3;
    FCard->ClockAdvance(960);
    ASSERT_EQ(FContext->Added[i].Event->WaitFor(0), wrSignaled) << round;
    FParts[i].Header.OptionsFlags = c.Flags;
    EXPECT_EQ(FP->BufferProcess(960, &FParts[i]), S_FALSE);
    expected += c.Overruns;
    EXPECT_EQ(Obj(FP)->ProcessorOverrunCount(), expected) << std::hex << c.Flags;
    EXPECT_EQ(FParts[i].Header.OptionsFlags, 0u);
  }
  EXPECT_EQ(FP->OverrunCountGet(), expected);
}

TEST_F(mspksProcessorCycle, ADiscontinuityBeforeAnyFrameWasCapturedIsNoOverrun) {
  Start(false);
  ASSERT_EQ(FP->ServerStateHandle(kyxmssPaused), S_OK);
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(FP->BufferActivate(960, &FParts[i]), S_FALSE);
  ASSERT_EQ(FP->ServerStateHandle(kyxmssRunning), S_OK);
  FCard->ClockAdvance(960);
  ASSERT_EQ(FContext->Added[0].Event->WaitFor(0), wrSignaled);
  EXPECT_EQ(Obj(FP)->FrameCountProcessed(), 0);
  FParts[0].Header.OptionsFlags = 0x4;
  EXPECT_EQ(FP->BufferProcess(960, &FParts[0]), S_FALSE);
  EXPECT_EQ(Obj(FP)->ProcessorOverrunCount(), 0);
  // The captured block went to the sink and counts now.
  EXPECT_EQ(Obj(FP)->FrameCountProcessed(), 960);
  EXPECT_EQ(FSink->Writes, 1);
}

TEST_F(mspksProcessorCycle, ARenderSourceWithoutDataLeavesTheBlockSilentAndTheCounterAdvances) {
  Start(true);
  FSource->Limit = 0;
  std::vector<uint8_t> block(3840, 0xAA);
  const int64_t before = Obj(FP)->FrameCountProcessed();
  EXPECT_EQ(Obj(FP)->DataProcess(block.data(), Obj(FP)->BufferFormatCurrent(), 3840), S_FALSE);
  EXPECT_EQ(block, std::vector<uint8_t>(3840, 0));
  EXPECT_EQ(Obj(FP)->FrameCountProcessed(), before + 960);
  // Through the cycle: the part sent to the pin is silence. (The pin's
  // becoming active restarts the counter.)
  ASSERT_EQ(FP->ServerStateHandle(kyxmssPaused), S_OK);
  EXPECT_EQ(Obj(FP)->FrameCountProcessed(), 0);
  std::memset(FParts[1].Header.Data, 0xAA, 3840);
  EXPECT_EQ(FP->BufferActivate(960, &FParts[1]), S_FALSE);
  const auto* sent = static_cast<const uint8_t*>(FParts[1].Header.Data);
  EXPECT_EQ(std::vector<uint8_t>(sent, sent + 3840), std::vector<uint8_t>(3840, 0));
  EXPECT_EQ(FParts[1].Header.DataUsed, 3840u);
  EXPECT_EQ(FParts[1].Header.FrameExtent, 3840u);
  EXPECT_EQ(Obj(FP)->FrameCountProcessed(), 960);
}

TEST_F(mspksProcessorCycle, BytesDeliveredBeforeTheSourceRanOutAreKeptAndOnlyTheRestIsSilenced) {
  Start(true);
  IRef<TmspksSink> monitor = MakeRef<TmspksSink>(8192);
  IRef<IkyxMediaStreamProcessor> p = Render(FPin, FSource, monitor);
  // (A second processor on the same pin serves the data path only.)
  std::vector<uint8_t> pattern(3840);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  // Bytes the source hands out, and in reads of at most how many.
  const struct {
    size_t Limit;
    size_t Chunk;
  } cases[] = {{1000, SIZE_MAX}, {1000, 400}, {3840, 1280}, {4, SIZE_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Limit << " in " << c.Chunk);
    FSource->Data = pattern;
    FSource->Read_ = 0;
    FSource->Limit = c.Limit;
    FSource->ChunkMax = c.Chunk;
    monitor->Bytes.clear();
    monitor->Positions.clear();
    monitor->Positions.reserve(4);
    std::vector<uint8_t> block(3840, 0xAA);
    const int64_t start = Obj(p)->FrameCountProcessed();
    const HRESULT r = Obj(p)->DataProcess(block.data(), Obj(p)->BufferFormatCurrent(), 3840);
    EXPECT_TRUE(SUCCEEDED(r)) << std::hex << r;
    std::vector<uint8_t> expected(3840, 0);
    std::memcpy(expected.data(), pattern.data(), c.Limit);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(Obj(p)->FrameCountProcessed(), start + 960);
    // The monitor hears the whole block, from the block's first frame.
    EXPECT_EQ(monitor->Bytes, expected);
    ASSERT_EQ(monitor->Positions.size(), 1u);
    EXPECT_EQ(monitor->Positions[0], uint64_t(start));
  }
}

TEST_F(mspksProcessorCycle, RegistrationStopsAtTheFirstRefusedPartAndRemovesThePartsBeforeIt) {
  Start(true);
  ASSERT_EQ(FP->Finalize(Ctx()), S_OK);
  for (int32_t failAt : {0, 1, 2}) {
    SCOPED_TRACE(failAt);
    IRef<TmspksContext> context = MakeRef<TmspksContext>();
    context->FailAddAt = failAt;
    context->FailResult = E_OUTOFMEMORY;
    EXPECT_EQ(FP->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), E_OUTOFMEMORY);
    // Nothing was asked after the refusal; what was added went again, the
    // last first.
    ASSERT_EQ(context->Added.size(), size_t(failAt));
    ASSERT_EQ(context->Removed.size(), size_t(failAt));
    for (int32_t i = 0; i < failAt; ++i) EXPECT_EQ(context->Removed[i], context->Added[failAt - 1 - i].Buffer);
    EXPECT_EQ(FP->PartBufferCountGet(), 0);
    EXPECT_EQ(Obj(FP)->PartBuffers(), nullptr);
    EXPECT_FALSE(Obj(FP)->ContextGet());
    EXPECT_TRUE(context->States.empty());
  }
  // The processor is as before and initialises with a willing context.
  IRef<TmspksContext> context = MakeRef<TmspksContext>();
  EXPECT_EQ(FP->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
  EXPECT_EQ(context->Added.size(), 3u);
  EXPECT_EQ(FP->Finalize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
}

TEST_F(mspksProcessorCycle, IdentAndStatusNameThePinItsModeAndItsState) {
  Start(true);
  const std::string path = FFilter->PathGet();
  EXPECT_EQ(FP->IdentGet(), "Render -- pin #0 -- " + path);
  IRef<IkyxKSFilterPin> capturePin = PinOpen(CkyxVirtualCard_WavePinCapture, mspksFormat(48000));
  EXPECT_EQ(Capture(capturePin, MakeRef<TmspksSink>())->IdentGet(), "Capture -- pin #2 -- " + path);
  EXPECT_FALSE(FP->IsRealTimeGet());

  const struct {
    TKSSTATE State;
    const char* Text;
  } cases[] = {{KSSTATE_STOP, "STOP"}, {KSSTATE_ACQUIRE, "ACQUIRE"}, {KSSTATE_PAUSE, "PAUSE"}, {KSSTATE_RUN, "RUN"},
               {KSSTATE_PAUSE, "PAUSE"}, {KSSTATE_STOP, "STOP"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SUCCEEDED(IO()->StateSet(c.State)));
    EXPECT_EQ(FP->StatusGet(), c.Text);
  }
  // Without its pin I/O the processor is not connected.
  Obj(FP)->PinIOSet(IRef<IkyxKSFilterPinIO>());
  EXPECT_EQ(FP->StatusGet(), "!NOT CONNECTED");
  EXPECT_EQ(Obj(FP)->PinIOWrapper()._DebugLog_Ident(), "(n/a)");
  EXPECT_EQ(Obj(FP)->PinIOWrapper().Process(nullptr, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(Obj(FP)->PinIOWrapper().OverrunCountGet(), 0);
  EXPECT_THROW(Obj(FP)->PinIOWrapper().State(), EAssertionFailed);
  Obj(FP)->PinIOSet(FPin->IOGet());
  EXPECT_EQ(FP->StatusGet(), "STOP");
}

TEST_F(mspksProcessorCycle, AStateNotificationDuringTheTrackingIsDroppedAndTheNextOneSeesTheCurrentState) {
  Start(true);
  ASSERT_EQ(FContext->States.size(), 1u);  // Initialize: disconnected to stopped
  int32_t calls = 0;
  // The context answers the pause by running the pin at once: the pin
  // announces RUN while the processor still tracks the pause.
  FContext->OnStateNotify = [&] {
    if (++calls == 1) {
      ASSERT_EQ(IO()->StateSet(KSSTATE_RUN), S_OK);
    }
  };
  ASSERT_EQ(IO()->StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_EQ(IO()->StateGet(), KSSTATE_RUN);
  EXPECT_EQ(Obj(FP)->PinIOStateLast(), KSSTATE_PAUSE);
  ASSERT_EQ(FContext->States.size(), 2u);
  EXPECT_EQ(FContext->States[1], std::make_pair(kyxmscsStopped, kyxmscsPaused));
  // The next notification processes the state as it is then.
  Obj(FP)->PinIOStateChanged();
  EXPECT_EQ(Obj(FP)->PinIOStateLast(), KSSTATE_RUN);
  ASSERT_EQ(FContext->States.size(), 3u);
  EXPECT_EQ(FContext->States[2], std::make_pair(kyxmscsPaused, kyxmscsRunning));
  FContext->OnStateNotify = nullptr;
}

TEST(mspksConnectionState, KSStatesMapToConnectionStates) {
  const struct {
    TKSSTATE State;
    TkyxMediaStreamConnectionState Connection;
  } cases[] = {{KSSTATE_STOP, kyxmscsStopped},   {KSSTATE_ACQUIRE, kyxmscsStopped}, {KSSTATE_PAUSE, kyxmscsPaused},
               {KSSTATE_RUN, kyxmscsRunning},    {TKSSTATE(-1), kyxmscsDisconnected},
               {TKSSTATE(4), kyxmscsDisconnected}};
  for (const auto& c : cases) EXPECT_EQ(ConnectionStateFromKSState(c.State), c.Connection) << c.State;
}

}  // namespace
}  // namespace kyx
