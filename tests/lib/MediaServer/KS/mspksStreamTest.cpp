// The processors streaming on the virtual card's manual clock: the block
// cycle as the server thread runs it (no allocation once every part went
// round), and the position of a real-time pin, whose looped buffer wraps.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <thread>
#include <optional>
#include <vector>

#include "tests/lib/MediaServer/KS/mspksFixture.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

// One stream as the server drives it: its context and the next part due.
struct TmspksStreamDriven {
  IRef<IkyxMediaStreamProcessor> P;
  IRef<TmspksContext> Context;
  uint32_t Next = 0;
};

class mspksStream : public mspksCard {
public:
  void TearDown() override {
    for (TmspksStreamDriven& s : FStreams)
      if (Obj(s.P)->ContextGet()) s.P->Finalize(IRef<IkyxMediaStreamProcessorContext>(s.Context.get()));
    FStreams.clear();
    mspksCard::TearDown();
  }
  TmspksStreamDriven& Add(const IRef<IkyxMediaStreamProcessor>& AProcessor) {
    FStreams.push_back({AProcessor, MakeRef<TmspksContext>()});
    EXPECT_EQ(AProcessor->Initialize(IRef<IkyxMediaStreamProcessorContext>(FStreams.back().Context.get())), S_OK);
    return FStreams.back();
  }
  std::vector<TmspksStreamDriven> FStreams;
};

TEST_F(mspksStream, TheBlockCycleAllocatesNothingOnceEveryPartWentRound) {
  CardStart(false);
  IRef<TmspksSource> source = MakeRef<TmspksSource>();
  source->Data.resize(size_t(40) * 3840);
  for (size_t i = 0; i < source->Data.size(); ++i) source->Data[i] = static_cast<uint8_t>(i % 251);
  IRef<TmspksSink> sink = MakeRef<TmspksSink>(size_t(40) * 3840);
  sink->Positions.reserve(64);
  FStreams.reserve(2);
  // The pins' own allocators (the card's framing).
  TmspksStreamDriven& render = Add(Render(PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000)), source));
  TmspksStreamDriven& capture = Add(Capture(PinOpen(CkyxVirtualCard_WavePinCapture, mspksFormat(48000)), sink));
  ASSERT_FALSE(HasFatalFailure());
  for (TmspksStreamDriven* s : {&render, &capture}) {
    ASSERT_EQ(s->P->PartBufferCountGet(), 3);
    ASSERT_EQ(s->P->ServerStateHandle(kyxmssPaused), S_OK);
    for (const TmspksContext::TAdded& a : s->Context->Added) ASSERT_EQ(s->P->BufferActivate(int32_t(a.Frames), a.Buffer), S_FALSE);
  }
  for (TmspksStreamDriven* s : {&render, &capture}) ASSERT_EQ(s->P->ServerStateHandle(kyxmssRunning), S_OK);

  constexpr int CPeriods = 16;
  constexpr int CWarmPeriods = 4;
  int64_t allocations = 0;
  for (int period = 0; period < CPeriods; ++period) {
    FCard->ClockAdvance(960);
    for (TmspksStreamDriven* s : {&render, &capture}) {
      const TmspksContext::TAdded& part = s->Context->Added[s->Next];
      ASSERT_EQ(part.Event->WaitFor(0), wrSignaled) << period;
      std::optional<test::TAllocationGuard> guard;
      if (period >= CWarmPeriods) guard.emplace(test::TAllocationGuard::Count);
      EXPECT_EQ(s->P->BufferProcess(int32_t(part.Frames), part.Buffer), S_FALSE) << period;
      if (guard) allocations += guard->Allocations();
      s->Next = (s->Next + 1) % 3;
    }
  }
  EXPECT_EQ(allocations, 0);
  // Every period rendered and captured one part; nothing ran over.
  EXPECT_EQ(Obj(render.P)->FrameCountProcessed(), int64_t(CPeriods + 3) * 960);
  EXPECT_EQ(Obj(capture.P)->FrameCountProcessed(), int64_t(CPeriods) * 960);
  EXPECT_EQ(sink->Bytes.size(), size_t(CPeriods) * 3840);
  EXPECT_EQ(render.P->OverrunCountGet(), 0);
  EXPECT_EQ(capture.P->OverrunCountGet(), 0);
  for (size_t i = 0; i < sink->Positions.size(); ++i) EXPECT_EQ(sink->Positions[i], i * 960);
}

TEST_F(mspksStream, TheDataPathOfBothProcessorsAllocatesNothing) {
  CardStart(false);
  IRef<TmspksSource> source = MakeRef<TmspksSource>();
  source->Data.assign(size_t(8) * 3840, 0x33);
  source->ChunkMax = 1000;
  IRef<TmspksSink> monitor = MakeRef<TmspksSink>(size_t(8) * 3840);
  IRef<TmspksSink> sink = MakeRef<TmspksSink>(size_t(8) * 3840);
  IRef<IkyxMediaStreamProcessor> render =
      Render(PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000)), source, monitor);
  IRef<IkyxMediaStreamProcessor> capture = Capture(PinOpen(CkyxVirtualCard_WavePinCapture, mspksFormat(48000)), sink);
  std::vector<uint8_t> block(3840, 0);
  const IRef<IkyxMediaFormat> format = Obj(render)->BufferFormatCurrent();
  test::TAllocationGuard guard(test::TAllocationGuard::Count);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(SUCCEEDED(Obj(render)->DataProcess(block.data(), format, 3840)));
    EXPECT_TRUE(SUCCEEDED(Obj(capture)->DataProcess(block.data(), format, 3840)));
  }
  // The source runs dry within the last blocks: silence costs nothing either.
  source->Limit = 5 * 3840 + 100;
  EXPECT_TRUE(SUCCEEDED(Obj(render)->DataProcess(block.data(), format, 3840)));
  EXPECT_TRUE(SUCCEEDED(Obj(render)->DataProcess(block.data(), format, 3840)));
  EXPECT_EQ(guard.Allocations(), 0);
  EXPECT_EQ(Obj(render)->FrameCountProcessed(), 6 * 960);
  EXPECT_EQ(sink->Bytes.size(), size_t(4) * 3840);
}

TEST_F(mspksStream, ThePositionOfALoopedBufferGoesOnAcrossTheWrapWhileTheRealTimeThreadRenders) {
  CardStart(true);
  IRef<TmspksSource> source = MakeRef<TmspksSource>();
  source->Data.assign(size_t(1) << 20, 0x44);
  TmspksStreamDriven& s = Add(Render(PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000)), source));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(s.P->IsRealTimeGet());
  // The real-time pin's allocator: two parts of the requested frames.
  ASSERT_EQ(s.P->PartBufferCountGet(), 2);
  for (const TmspksContext::TAdded& a : s.Context->Added) EXPECT_EQ(s.P->BufferActivate(int32_t(a.Frames), a.Buffer), S_FALSE);
  ASSERT_EQ(s.P->ServerStateHandle(kyxmssPaused), S_OK);
  ASSERT_EQ(s.P->ServerStateHandle(kyxmssRunning), S_OK);
  IRef<IkyxMediaStreamStatistics> statistics = s.P->StatisticsGet();
  int64_t position = -1;
  ASSERT_EQ(statistics->StreamingPositionCurrent__framesGetSafe(position), S_OK);
  const int64_t start = position;
  // The control thread refills each half the card has played; the clock
  // moves on only once it has, so that the card never plays a half that is
  // being filled.
  const int64_t filledAtStart = Obj(s.P)->FrameCountProcessed();
  auto refilled = [&](int64_t AMoved) {
    const int64_t expected = filledAtStart + AMoved / 960 * 960;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Obj(s.P)->FrameCountProcessed() < expected && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Obj(s.P)->FrameCountProcessed() == expected;
  };
  // The loop is 1920 frames (7680 bytes): steps of less than a half that
  // cross its end several times.
  int64_t moved = 0;
  for (int step = 0; step < 10; ++step) {
    FCard->ClockAdvance(900);
    moved += 900;
    ASSERT_EQ(statistics->StreamingPositionCurrent__framesGetSafe(position), S_OK);
    EXPECT_EQ(position - start, moved) << step;
    EXPECT_EQ(statistics->StreamingPositionLast__framesGet(), position);
    ASSERT_TRUE(refilled(moved)) << step;
  }
  EXPECT_EQ(statistics->StreamingSampleRateGet(), 48000u);
}

TEST_F(mspksStream, StatisticsSampleThePinPositionOnlyWhileEnabledAndThePinIsActive) {
  CardStart(false);
  OwnAllocatorForce();
  IRef<TmspksSource> source = MakeRef<TmspksSource>();
  source->Data.assign(size_t(1) << 20, 0x55);
  TmspksStreamDriven& s = Add(Render(PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000)), source));
  ASSERT_FALSE(HasFatalFailure());
  TkyxMediaStreamProcessor_KSPin_Statistics* statistics = Obj(s.P)->StreamStatistics();
  IRef<IkyxMediaStreamStatistics> intf = s.P->StatisticsGet();
  intf->EnabledSet(true);
  EXPECT_TRUE(intf->EnabledGet());
  EXPECT_FALSE(statistics->OnUpdateGet()) << "a stopped pin is not sampled";
  ASSERT_EQ(s.P->ServerStateHandle(kyxmssPaused), S_OK);
  for (const TmspksContext::TAdded& a : s.Context->Added) ASSERT_EQ(s.P->BufferActivate(int32_t(a.Frames), a.Buffer), S_FALSE);
  ASSERT_EQ(s.P->ServerStateHandle(kyxmssRunning), S_OK);
  EXPECT_TRUE(statistics->OnUpdateGet());
  FCard->ClockAdvance(960);
  // One update by hand: the entry holds the pin's byte position.
  statistics->DoUpdate();
  EXPECT_EQ(statistics->StreamingPositionStatus(), S_OK);
  EXPECT_EQ(statistics->LogEntry_Updated_Last().Position, 960 * 4);
  EXPECT_EQ(intf->StreamingPositionCurrent__framesGet(), 960);
  EXPECT_EQ(intf->StreamingSampleRateGet(), 48000u);
  EXPECT_EQ(intf->FrameCountProcessedGet(), Obj(s.P)->FrameCountProcessed());
  double started = 0;
  EXPECT_EQ(intf->TimeIOStarted__msGet(started), S_OK);
  intf->EnabledSet(false);
  EXPECT_FALSE(statistics->OnUpdateGet());
}

// A sink that runs a hook inside its write, as a notification arriving on
// another thread meanwhile would.
class TmspksStreamHookedSink : public TmspksSink {
public:
  explicit TmspksStreamHookedSink(size_t ARoom) : TmspksSink(ARoom) {}
  std::function<void()> DuringWrite;
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override {
    if (DuringWrite) std::exchange(DuringWrite, nullptr)();
    return TmspksSink::Write(APHeader, ABuffer);
  }
};

TEST_F(mspksStream, ARestartWhileABlockIsMovedCountsTheBlockFromTheRestart) {
  CardStart(false);
  OwnAllocatorForce();
  IRef<TmspksStreamHookedSink> sink = MakeRef<TmspksStreamHookedSink>(size_t(4) * 3840);
  IRef<IkyxKSFilterPin> pin = PinOpen(CkyxVirtualCard_WavePinCapture, mspksFormat(48000));
  TmspksStreamDriven& s = Add(Capture(pin, IRef<TmspksSink>(sink.get())));
  ASSERT_FALSE(HasFatalFailure());
  const IRef<IkyxMediaFormat> format = Obj(s.P)->BufferFormatCurrent();
  std::vector<uint8_t> block(3840, 0x11);
  EXPECT_TRUE(SUCCEEDED(Obj(s.P)->DataProcess(block.data(), format, 3840)));
  EXPECT_EQ(Obj(s.P)->FrameCountProcessed(), 960);
  // The pin starts (the count goes back to 0) while the next block is being
  // written: that block counts from the start, the reset is not lost.
  sink->DuringWrite = [&] { ASSERT_TRUE(SUCCEEDED(pin->IOGet()->StateSet(KSSTATE_PAUSE))); };
  EXPECT_TRUE(SUCCEEDED(Obj(s.P)->DataProcess(block.data(), format, 3840)));
  EXPECT_EQ(Obj(s.P)->PinIOStateLast(), KSSTATE_PAUSE);
  EXPECT_EQ(Obj(s.P)->FrameCountProcessed(), 960);
}

}  // namespace
}  // namespace kyx
