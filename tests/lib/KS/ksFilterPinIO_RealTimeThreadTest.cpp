// The real-time pin I/O running: its control thread primes the halves,
// hands each half to the client as the card's manual clock moves the
// hardware position, counts overruns, allocates nothing per pass, and ends
// with the pin's last removal; a render pin played into a capture pin of
// the same card comes back shifted by the frames between their RUN.
//
// Two clocks are at work: the card's sample clock (ClockAdvance: the DMA,
// the position register, the notification event) and the clock service
// (FClock: the performance counter and every timed wait of the control
// thread). Both stand still until the test moves them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/KS/ksFilterPinIO_RealTime.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/KS/ksFilterPinIO_RealTimeFixture.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

class ksFilterPinIO_RealTimeThread : public ksFilterPinIO_RealTimeBase {
public:
  // Waits for AHandler's ACount-th call; the clock service moves 5 ms
  // whenever 10 ms of real time pass without it, so that a timed wait of
  // the control thread (polling, the wait for a near boundary) can end.
  bool CallsAwaitTicking(TksRealTimeTestHandler* AHandler, size_t ACount) {
    for (int i = 0; i < 1000; ++i) {
      if (AHandler->CallsAwait(ACount, 10ms)) return true;
      FClock->Advance(5ms);
    }
    return false;
  }
  // The same for an event handle (taken by the wait when it comes).
  bool EventAwaitTicking(HANDLE AEvent) {
    for (int i = 0; i < 1000; ++i) {
      if (ks::WaitForSingleObject(AEvent, 0) == WAIT_OBJECT_0) return true;
      std::this_thread::sleep_for(10ms);
      FClock->Advance(5ms);
    }
    return false;
  }
  static uint8_t* Half(TkyxKSFilterPinIO_RealTime* AIO, size_t AIndex) {
    return static_cast<uint8_t*>(AIO->RTBuffer().BufferAddress) + AIndex * AIO->RTBufferHalfSize();
  }
};

// The register answered packed (32 bytes), or only as the aligned 40-byte
// record after the packed request was refused as too small: found either
// way, and read as the card's DMA moves it. The free half turns where
// position + lead (the register's accuracy, one frame) + lag (5 % of 3840)
// reaches a half boundary.
TEST_F(ksFilterPinIO_RealTimeThread, PositionRegisterIsFoundInBothLayoutsAndRead) {
  for (const bool register40 : {false, true}) {
    SCOPED_TRACE(register40 ? "40-byte answer" : "32-byte answer");
    std::vector<TkyxVirtualCardQuirk> quirks;
    if (register40) quirks.push_back(Quirk(TkyxVirtualCardQuirkKind::PositionRegister40));
    RtCardStart(quirks);
    IRef<TksRealTimeTestHandler> handler;
    TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(CkyxVirtualCard_WavePinRender, handler);
    std::vector<uint32_t> outputs;
    std::vector<uint32_t> results;
    for (const TkyxVirtualCardRequestLogEntry& e : FCard->RequestLogGet(io->HandleGet()))
      if (e.Set == KSPROPSETID_RtAudio && e.Id == KSPROPERTY_RTAUDIO_POSITIONREGISTER) {
        outputs.push_back(e.OutputSize);
        results.push_back(e.Result);
      }
    const std::vector<uint32_t> outputsExpected = register40 ? std::vector<uint32_t>{32, 40} : std::vector<uint32_t>{32};
    const std::vector<uint32_t> resultsExpected =
        register40 ? std::vector<uint32_t>{ERROR_INSUFFICIENT_BUFFER, 0} : std::vector<uint32_t>{0};
    EXPECT_EQ(outputs, outputsExpected);
    EXPECT_EQ(results, resultsExpected);
    ASSERT_NE(io->RTBufferPosition().Register, nullptr);
    EXPECT_EQ(io->RTBufferPosition().Width, 32u);
    EXPECT_EQ(io->RTBufferPosition().Accuracy, 4u);

    ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
    EXPECT_EQ(io->PositionGet(), 0u);
    FCard->ClockAdvance(250);
    EXPECT_EQ(io->PositionRegisterRead(), 1000u);
    EXPECT_EQ(io->PositionGet(), 1000u);
    EXPECT_EQ(io->PositionLeadGet(), 4u);
    EXPECT_EQ(io->RTBufferPositionLag(), 192u);
    EXPECT_EQ(io->HalfToProcessGet(1723), Half(io, 1));
    EXPECT_EQ(io->HalfToProcessGet(1724), Half(io, 0));
    EXPECT_EQ(io->HalfToProcessGet(3643), Half(io, 0));
    EXPECT_EQ(io->HalfToProcessGet(3644), Half(io, 1));
    RtCardEnd();
  }
}

// Without a register the position comes from the position property (none
// in PAUSE), and the lead is one frame.
TEST_F(ksFilterPinIO_RealTimeThread, WithoutRegisterThePositionPropertyServes) {
  RtCardStart({Quirk(TkyxVirtualCardQuirkKind::RtPositionRegisterMissing)});
  IRef<TksRealTimeTestHandler> handler;
  TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(CkyxVirtualCard_WavePinRender, handler);
  EXPECT_EQ(io->RTBufferPosition().Register, nullptr);
  EXPECT_EQ(io->PositionLeadGet(), 4u);
  ASSERT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
  int64_t position = -1;
  int32_t loop = 0;
  EXPECT_EQ(io->StreamingPositionGet(position, loop), S_FALSE);
  EXPECT_EQ(position, 0);
  ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
  FCard->ClockAdvance(250);
  EXPECT_EQ(io->PositionGet(), 1000u);
  // Past the half boundary the control thread fills the first half, reading
  // the position the same way, while the client asks the pin's position
  // too (each on a request object of its own).
  FCard->ClockAdvance(500);
  EXPECT_EQ(io->StreamingPositionGet(position, loop), S_OK);
  EXPECT_EQ(position, 3000);
  ASSERT_TRUE(handler->CallsAwait(3));
  EXPECT_EQ(handler->CallsGet()[2].Buffer, Half(io, 0));
  EXPECT_EQ(io->PositionGet(), 3000u);
}

// Starting: a render pin's handler fills both halves before RUN (first,
// then second, each zeroed first); a capture pin's handler is called once,
// with the second half and size 0, so that the first half comes first.
TEST_F(ksFilterPinIO_RealTimeThread, StartPrimesTheHalvesBeforeRun) {
  for (const uint32_t pin : {uint32_t(CkyxVirtualCard_WavePinRender), uint32_t(CkyxVirtualCard_WavePinCapture)}) {
    const bool render = pin == CkyxVirtualCard_WavePinRender;
    SCOPED_TRACE(render ? "render" : "capture");
    RtCardStart();
    IRef<TksRealTimeTestHandler> handler;
    TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(pin, handler);
    std::memset(io->RTBuffer().BufferAddress, 0xA5, io->RTBuffer().ActualBufferSize);
    ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
    EXPECT_EQ(io->StateGet(), KSSTATE_RUN);
    EXPECT_TRUE(FCard->PinRunFrameGet(io->HandleGet()).has_value());
    const std::vector<TksRealTimeTestCall> calls = handler->CallsGet();
    ASSERT_EQ(calls.size(), render ? 2u : 1u);
    if (render) {
      EXPECT_EQ(calls[0].Buffer, Half(io, 0));
      EXPECT_EQ(calls[1].Buffer, Half(io, 1));
    } else {
      EXPECT_EQ(calls[0].Buffer, Half(io, 1));
    }
    for (const TksRealTimeTestCall& call : calls) {
      EXPECT_EQ(call.Size, render ? 1920u : 0u);
      EXPECT_TRUE(call.Zeroed);
      EXPECT_EQ(call.State, KSSTATE_PAUSE);
    }
    EXPECT_EQ(io->OverrunCountGet(), 0);
    RtCardEnd();
  }
}

// A capture pin: primed with the second half (1 half processed). The
// client stalls on the first half (handed over at position 1920; 2 halves
// processed once it returns) while the card's clock moves a whole buffer
// and the clock service the quarter buffer's 5 ms: the thread then finds
// the same half due
// again (position 1920, the next boundary more than a quarter buffer away),
// an overrun by the rules, but not counted with only 2 halves processed. A
// stall of a whole buffer in the next half (position 0) counts one. In
// PAUSE the pin is off its thread: an event serves and counts nothing.
// (ClockAdvance signals the event after each chunk of the card's DMA, so
// whole buffers pass unseen only while the client stalls.)
TEST_F(ksFilterPinIO_RealTimeThread, FirstTwoHalvesAndPauseCountNoOverrun) {
  RtCardStart();
  IRef<TksRealTimeTestHandler> handler;
  TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(CkyxVirtualCard_WavePinCapture, handler);
  ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
  ASSERT_EQ(handler->CallCount(), 1u);
  auto stall = [&](size_t AIndex) {
    handler->Hold(AIndex);
    FCard->ClockAdvance(480);
    ASSERT_TRUE(handler->HeldAwait());
    FCard->ClockAdvance(960);
    FClock->Advance(10ms);
    handler->Release();
    ASSERT_TRUE(handler->CallsAwait(AIndex + 2));
  };
  stall(1);
  std::vector<TksRealTimeTestCall> calls = handler->CallsGet();
  EXPECT_EQ(calls[1].Buffer, Half(io, 0));
  EXPECT_EQ(calls[1].Size, 1920u);
  EXPECT_EQ(calls[2].Buffer, Half(io, 0));
  EXPECT_EQ(io->OverrunCountGet(), 0);

  stall(3);
  calls = handler->CallsGet();
  EXPECT_EQ(calls[3].Buffer, Half(io, 1));
  EXPECT_EQ(calls[4].Buffer, Half(io, 1));
  EXPECT_EQ(io->OverrunCountGet(), 1);

  // PAUSE takes the pin off its thread: its event serves no half then.
  ASSERT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_FALSE(io->AddedToControlThread());
  FClock->Advance(10ms);
  ks::SetEvent(io->BufferControlEvent());
  EXPECT_FALSE(handler->CallsAwait(6, 50ms));
  EXPECT_EQ(io->OverrunCountGet(), 1);
}

// A render client stalls in the first half it gets in RUN (the first half,
// position 1920) while the card's clock moves on; the clock service moves
// 10 ms meanwhile. Priming made 2 calls, the stalled one is the third and
// counts a switch (first half below the second), so after it 3 halves are
// processed and a half due twice counts. The events the card signals during
// the stall fall together (the event resets when a wait takes it), so the
// thread wakes once after the stall, at position
// (1920 + stall) mod 3840, and takes the half free there (position + 196
// against 1920):
// - 1 buffer (960 frames): position 1920, the first half again; the next
//   boundary is 1920 bytes away (more than a quarter buffer) and more than
//   5 ms passed since the stalled call: processed again, 1 overrun.
// - 1.25 buffers (1200 frames): position 2880, the first half again; the
//   boundary is 960 bytes away (a quarter buffer): the thread waits 5 ms on
//   its event, nothing comes, the position is the same: processed again, 1
//   overrun.
// - 1.5 buffers (1440 frames): position 0, the second half, which is not
//   the one processed last: 0 overruns, although three halves went by
//   unserved; the rules see a stall only when it ends on the half it began
//   in.
// - 1 buffer with the clock service standing still: less than 5 ms since
//   the stalled call, so nothing is done; once 5 ms passed, the next event
//   processes the half again: 1 overrun.
TEST_F(ksFilterPinIO_RealTimeThread, StalledHandlerCountsTheOverrunsOfTheRules) {
  struct TCase {
    uint32_t StallFrames;
    bool ClockServiceMoves;
    size_t Half;
    int32_t Overruns;
  };
  for (const TCase& c : {TCase{960, true, 0, 1}, TCase{1200, true, 0, 1}, TCase{1440, true, 1, 0},
                         TCase{960, false, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << c.StallFrames << " frames stalled"
                                    << (c.ClockServiceMoves ? "" : ", clock service standing"));
    RtCardStart();
    IRef<TksRealTimeTestHandler> handler;
    TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(CkyxVirtualCard_WavePinRender, handler);
    handler->Hold(2);
    ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
    FCard->ClockAdvance(480);
    ASSERT_TRUE(handler->HeldAwait());
    FCard->ClockAdvance(c.StallFrames);
    if (c.ClockServiceMoves) FClock->Advance(10ms);
    handler->Release();
    if (!c.ClockServiceMoves) {
      EXPECT_FALSE(handler->CallsAwait(4, 50ms));
      EXPECT_EQ(io->OverrunCountGet(), 0);
      FClock->Advance(10ms);
      ks::SetEvent(io->BufferControlEvent());
    }
    ASSERT_TRUE(CallsAwaitTicking(handler.get(), 4));
    const std::vector<TksRealTimeTestCall> calls = handler->CallsGet();
    EXPECT_EQ(calls[2].Buffer, Half(io, 0));
    EXPECT_EQ(calls[3].Buffer, Half(io, c.Half));
    EXPECT_EQ(io->OverrunCountGet(), c.Overruns);
    RtCardEnd();
  }
}

// Each running pin has a control thread of its own: made and started by
// RUN, ended and freed when the pin leaves it (its last pin): the thread is
// awaited before it is freed, so the count of live threads shows both.
// Adding a pin its thread already lists, or removing one it does not, fails
// the consistency check and leaves the thread serving.
TEST_F(ksFilterPinIO_RealTimeThread, ControlThreadLivesFromRunToStop) {
  using TThreadClass = TkyxKSFilterPinIO_RealTimeControlThread;
  RtCardStart();
  IRef<TksRealTimeTestHandler> render;
  IRef<TksRealTimeTestHandler> capture;
  TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(CkyxVirtualCard_WavePinRender, render);
  TkyxKSFilterPinIO_RealTime* other = OpenWithHandler(CkyxVirtualCard_WavePinCapture, capture);
  ASSERT_EQ(TThreadClass::InstanceCount(), 0);
  EXPECT_EQ(io->ControlThread(), nullptr);
  ASSERT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_EQ(io->ControlThread(), nullptr);

  ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
  TThreadClass* thread = io->ControlThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(io->AddedToControlThread());
  EXPECT_EQ(thread->IOCount(), 1);
  EXPECT_EQ(TThreadClass::InstanceCount(), 1);
  EXPECT_THROW(thread->IOAddRemove(io, true), EAssertionFailed);
  EXPECT_THROW(thread->IOAddRemove(other, false), EAssertionFailed);
  EXPECT_EQ(thread->IOCount(), 1);
  FCard->ClockAdvance(480);
  EXPECT_TRUE(render->CallsAwait(3)) << "the thread still serves its pin";

  ASSERT_EQ(other->StateSet(KSSTATE_RUN), S_OK);
  ASSERT_NE(other->ControlThread(), nullptr);
  EXPECT_NE(other->ControlThread(), thread);
  EXPECT_EQ(TThreadClass::InstanceCount(), 2);

  ASSERT_EQ(io->StateSet(KSSTATE_STOP), S_OK);
  EXPECT_EQ(io->ControlThread(), nullptr);
  EXPECT_FALSE(io->AddedToControlThread());
  EXPECT_EQ(TThreadClass::InstanceCount(), 1);
  ASSERT_EQ(other->StateSet(KSSTATE_STOP), S_OK);
  EXPECT_EQ(other->ControlThread(), nullptr);
  EXPECT_EQ(TThreadClass::InstanceCount(), 0);
}

// From the start of one handler call to the start of the call two halves
// later, the control thread (waits, register reads, half choice, the next
// pass) allocates and frees nothing, woken by the event or polling. (A card
// without register is asked for the position each pass; every request
// through the kernel-streaming calls is an object of its own there, as a
// request packet is for a driver.)
TEST_F(ksFilterPinIO_RealTimeThread, ControlThreadPassAllocatesNothing) {
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "event-driven");
    std::vector<TkyxVirtualCardQuirk> quirks;
    if (polled) quirks.push_back(Quirk(TkyxVirtualCardQuirkKind::RtNotificationUnsupported));
    RtCardStart(quirks);
    IRef<TksRealTimeTestHandler> handler;
    TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(CkyxVirtualCard_WavePinRender, handler);
    EXPECT_EQ(io->BufferControlModeGet(), polled ? kyxkshwbcmPoll : kyxkshwbcmNotification);
    handler->GuardStartCall = 2;
    handler->GuardEndCall = 4;
    ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
    for (size_t call = 3; call <= 5; ++call) {
      FCard->ClockAdvance(480);
      ASSERT_TRUE(CallsAwaitTicking(handler.get(), call));
    }
    EXPECT_EQ(handler->GuardAllocations, 0);
    EXPECT_EQ(handler->GuardDeallocations, 0);
    EXPECT_EQ(io->OverrunCountGet(), 0);
    RtCardEnd();
  }
}

// Without a handler the running pin serves a queue of parts: each part
// comes back (its event set) once the hardware has left its bytes, in the
// order submitted, woken by the event or polling; a part the hardware is
// in stays, and STOP hands back what is left. Event-driven, once three
// parts came back, an event with nothing queued is an overrun.
TEST_F(ksFilterPinIO_RealTimeThread, QueuedPartsComeBackAsTheHardwarePassesThem) {
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "event-driven");
    std::vector<TkyxVirtualCardQuirk> quirks;
    if (polled) quirks.push_back(Quirk(TkyxVirtualCardQuirkKind::RtNotificationUnsupported));
    RtCardStart(quirks);
    TkyxKSFilterPinIO_RealTime* io = Open();
    void* buffer = nullptr;
    size_t size = 0;
    ASSERT_EQ(Allocate(io, 3840, buffer, size), S_OK);
    KSSTREAM_HEADER headers[3]{};
    OVERLAPPED overlapped[3]{};
    for (size_t i = 0; i < 3; ++i) {
      overlapped[i].hEvent = ks::CreateEventW(true, false);
      headers[i].Size = sizeof(KSSTREAM_HEADER);
      headers[i].Data = Half(io, i % 2);
      headers[i].FrameExtent = 1920;
    }
    ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
    ASSERT_EQ(io->Process(&headers[0], &overlapped[0]), S_OK);
    ASSERT_EQ(io->Process(&headers[1], &overlapped[1]), S_OK);
    // The hardware reaches the second half: the first part is done.
    FCard->ClockAdvance(480);
    ASSERT_TRUE(EventAwaitTicking(overlapped[0].hEvent));
    EXPECT_EQ(ks::WaitForSingleObject(overlapped[1].hEvent, 0), uint32_t(WAIT_TIMEOUT));
    // The client fills the first half again; the hardware wraps into it.
    ASSERT_EQ(io->Process(&headers[2], &overlapped[2]), S_OK);
    FCard->ClockAdvance(480);
    ASSERT_TRUE(EventAwaitTicking(overlapped[1].hEvent));
    EXPECT_EQ(ks::WaitForSingleObject(overlapped[2].hEvent, 0), uint32_t(WAIT_TIMEOUT));
    EXPECT_EQ(io->OverrunCountGet(), 0);
    if (polled) {
      ASSERT_EQ(io->StateSet(KSSTATE_STOP), S_OK);
      EXPECT_EQ(ks::WaitForSingleObject(overlapped[2].hEvent, 0), WAIT_OBJECT_0);
    } else {
      FCard->ClockAdvance(480);
      ASSERT_TRUE(EventAwaitTicking(overlapped[2].hEvent));
      EXPECT_EQ(io->OverrunCountGet(), 0);
      FCard->ClockAdvance(480);
      for (int i = 0; i < 1000 && io->OverrunCountGet() == 0; ++i) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(io->OverrunCountGet(), 1);
      ASSERT_EQ(io->StateSet(KSSTATE_STOP), S_OK);
    }
    for (OVERLAPPED& o : overlapped) ks::CloseHandle(o.hEvent);
    RtCardEnd();
  }
}

// Render into capture on the card's manual clock through a wire: the
// render pin runs 120 frames before the capture pin, and each captured
// frame m is the rendered frame m + (capture RUN frame − render RUN frame),
// bit for bit, over eight halves; woken by the card's events, or polling
// (a card without notification) on the clock service's ticks.
TEST_F(ksFilterPinIO_RealTimeThread, LoopbackReturnsTheRenderedBytesShiftedByTheRunFrames) {
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "event-driven");
    std::vector<TkyxVirtualCardQuirk> quirks;
    if (polled) quirks.push_back(Quirk(TkyxVirtualCardQuirkKind::RtNotificationUnsupported));
    RtCardStart(quirks);
    IRef<TksRealTimeTestHandler> render;
    IRef<TksRealTimeTestHandler> capture;
    TkyxKSFilterPinIO_RealTime* out = OpenWithHandler(CkyxVirtualCard_WavePinRender, render);
    TkyxKSFilterPinIO_RealTime* in = OpenWithHandler(CkyxVirtualCard_WavePinCapture, capture);
    EXPECT_EQ(in->BufferControlModeGet(), polled ? kyxkshwbcmPoll : kyxkshwbcmNotification);
    ASSERT_EQ(out->StateSet(KSSTATE_RUN), S_OK);
    FCard->ClockAdvance(120);
    ASSERT_EQ(in->StateSet(KSSTATE_RUN), S_OK);
    const std::optional<uint64_t> runOut = FCard->PinRunFrameGet(out->HandleGet());
    const std::optional<uint64_t> runIn = FCard->PinRunFrameGet(in->HandleGet());
    ASSERT_TRUE(runOut && runIn);
    ASSERT_EQ(*runIn - *runOut, 120u);
    const uint64_t shift = *runIn - *runOut;

    constexpr size_t halves = 8;
    for (size_t i = 1; i <= halves; ++i) {
      FCard->ClockAdvance(480);
      ASSERT_TRUE(CallsAwaitTicking(render.get(), 2 + i)) << i;
      ASSERT_TRUE(CallsAwaitTicking(capture.get(), 1 + i)) << i;
    }
    ASSERT_EQ(out->StateSet(KSSTATE_STOP), S_OK);
    ASSERT_EQ(in->StateSet(KSSTATE_STOP), S_OK);
    EXPECT_EQ(render->CallCount(), 2 + halves);
    EXPECT_EQ(capture->CallCount(), 1 + halves);
    EXPECT_EQ(out->OverrunCountGet(), 0);
    EXPECT_EQ(in->OverrunCountGet(), 0);
    const std::vector<uint8_t>& got = capture->Captured;
    ASSERT_EQ(got.size(), halves * 1920);
    size_t mismatches = 0;
    size_t first = SIZE_MAX;
    for (size_t m = 0; m < got.size() / 4; ++m) {
      uint8_t expected[4];
      TksRealTimeTestHandler::PatternFrame(m + shift, expected);
      if (std::memcmp(expected, got.data() + m * 4, 4) != 0) {
        ++mismatches;
        first = std::min(first, m);
      }
    }
    EXPECT_EQ(mismatches, 0u) << "first differing frame " << first;
    RtCardEnd();
  }
}

// A client handler that raises while RaisesLeft is above 0 (each raise
// takes one), and otherwise serves as the test handler does.
class TksRaisingHandler : public TksRealTimeTestHandler {
public:
  HRESULT BufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) override {
    if (RaisesLeft.load() > 0) {
      RaisesLeft.fetch_sub(1);
      Raised.fetch_add(1);
      throw std::runtime_error("client handler failed");
    }
    return TksRealTimeTestHandler::BufferProcess(ABuffer, ASize, AProcessedSize);
  }
  std::atomic<int> RaisesLeft{0};
  std::atomic<int> Raised{0};
};

class ksFilterPinIO_RealTimeThreadFaults : public ksFilterPinIO_RealTimeThread {
public:
  TkyxKSFilterPinIO_RealTime* OpenRaising(uint32_t APin, IRef<TksRaisingHandler>& AHandler) {
    IRef<TksRealTimeTestHandler> plain;
    TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(APin, plain);
    AHandler = MakeRef<TksRaisingHandler>();
    AHandler->Render = APin == CkyxVirtualCard_WavePinRender;
    AHandler->IO = io;
    io->HandlerSet(IRef<IkyxKSFilterPinIOHandler>(AHandler.get()));
    return io;
  }
  // A state change on another thread, its answer awaited for at most 5 s
  // of real time while the clock service ticks; a change that hangs fails
  // the test and leaves the process (it could not end otherwise).
  HRESULT StateSetBounded(TkyxKSFilterPinIO_RealTime* AIO, TKSSTATE AState) {
    auto done = std::async(std::launch::async, [AIO, AState] { return AIO->StateSet(AState); });
    for (int i = 0; i < 500; ++i) {
      if (done.wait_for(10ms) == std::future_status::ready) return done.get();
      FClock->Advance(5ms);
    }
    ADD_FAILURE() << "StateSet(" << int(AState) << ") did not return within 5 s";
    std::fflush(nullptr);
    std::_Exit(3);
  }
};

// A handler that raises while the control thread primes the halves: RUN
// answers the failure instead of waiting forever for the thread's
// acknowledgement, the pin is off its thread, and it stops and runs again
// once the handler serves.
TEST_F(ksFilterPinIO_RealTimeThreadFaults, HandlerRaisingWhilePrimingFailsRunAndThePinStaysUsable) {
  RtCardStart();
  IRef<TksRaisingHandler> handler;
  TkyxKSFilterPinIO_RealTime* io = OpenRaising(CkyxVirtualCard_WavePinRender, handler);
  handler->RaisesLeft = 1;
  EXPECT_EQ(StateSetBounded(io, KSSTATE_RUN), E_FAIL);
  EXPECT_EQ(handler->Raised.load(), 1);
  EXPECT_FALSE(io->AddedToControlThread());
  EXPECT_EQ(StateSetBounded(io, KSSTATE_STOP), S_OK);
  EXPECT_EQ(io->StateGet(), KSSTATE_STOP);
  ASSERT_EQ(StateSetBounded(io, KSSTATE_RUN), S_OK);
  EXPECT_TRUE(io->AddedToControlThread());
  EXPECT_EQ(handler->CallCount(), 2u);
  EXPECT_EQ(StateSetBounded(io, KSSTATE_STOP), S_OK);
}

// A handler raising in RUN, event-driven and polled: the control thread
// records the failure (code and count, no report to the application: that
// would allocate and wait for the main thread), keeps serving the halves,
// and STOP returns (the polled pass leaves its section as it raises).
TEST_F(ksFilterPinIO_RealTimeThreadFaults, HandlerRaisingInRunIsRecordedAndTheStreamGoesOnAndStops) {
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "event-driven");
    std::vector<TkyxVirtualCardQuirk> quirks;
    if (polled) quirks.push_back(Quirk(TkyxVirtualCardQuirkKind::RtNotificationUnsupported));
    RtCardStart(quirks);
    IRef<TksRaisingHandler> handler;
    TkyxKSFilterPinIO_RealTime* io = OpenRaising(CkyxVirtualCard_WavePinRender, handler);
    ASSERT_EQ(io->BufferControlModeGet(), polled ? kyxkshwbcmPoll : kyxkshwbcmNotification);
    ASSERT_EQ(StateSetBounded(io, KSSTATE_RUN), S_OK);
    TkyxKSFilterPinIO_RealTimeControlThread* thread = io->ControlThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->FailureCountGet(), 0);
    handler->RaisesLeft = 1;
    for (int i = 0; i < 500 && handler->Raised.load() == 0; ++i) {
      FCard->ClockAdvance(120);
      std::this_thread::sleep_for(5ms);
      FClock->Advance(5ms);
    }
    ASSERT_EQ(handler->Raised.load(), 1);
    for (int i = 0; i < 500 && thread->FailureCountGet() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(thread->FailureCountGet(), 1);
    EXPECT_EQ(thread->FailureLastGet(), E_FAIL);
    // The next half the hardware frees is served again.
    const size_t served = handler->CallCount();
    for (int i = 0; i < 500 && handler->CallCount() == served; ++i) {
      FCard->ClockAdvance(120);
      std::this_thread::sleep_for(5ms);
      FClock->Advance(5ms);
    }
    EXPECT_GT(handler->CallCount(), served);
    EXPECT_EQ(thread->FailureCountGet(), 1);
    // The thread ends with its last pin.
    EXPECT_EQ(StateSetBounded(io, KSSTATE_STOP), S_OK);
    RtCardEnd();
  }
}

// RUN, PAUSE, RUN, STOP: pausing takes the pin off its control thread, so
// the second RUN adds it again (no "in its control thread already") and
// primes both halves anew; the stream goes on after it.
TEST_F(ksFilterPinIO_RealTimeThreadFaults, PauseAndRunAgainPrimesAnewAndStreamsOn) {
  RtCardStart();
  IRef<TksRealTimeTestHandler> handler;
  TkyxKSFilterPinIO_RealTime* io = OpenWithHandler(CkyxVirtualCard_WavePinRender, handler);
  ASSERT_EQ(StateSetBounded(io, KSSTATE_RUN), S_OK);
  ASSERT_EQ(handler->CallCount(), 2u);
  FCard->ClockAdvance(480);
  ASSERT_TRUE(CallsAwaitTicking(handler.get(), 3));
  ASSERT_EQ(StateSetBounded(io, KSSTATE_PAUSE), S_OK);
  EXPECT_FALSE(io->AddedToControlThread());
  const size_t paused = handler->CallCount();
  ASSERT_EQ(StateSetBounded(io, KSSTATE_RUN), S_OK);
  EXPECT_TRUE(io->AddedToControlThread());
  ASSERT_EQ(handler->CallCount(), paused + 2);
  const std::vector<TksRealTimeTestCall> calls = handler->CallsGet();
  EXPECT_EQ(calls[paused].Buffer, Half(io, 0));
  EXPECT_EQ(calls[paused + 1].Buffer, Half(io, 1));
  // The hardware resumes in the second half, which priming just filled:
  // the first half is due once it has been played again.
  FCard->ClockAdvance(480);
  FCard->ClockAdvance(480);
  EXPECT_TRUE(CallsAwaitTicking(handler.get(), paused + 3));
  EXPECT_EQ(StateSetBounded(io, KSSTATE_STOP), S_OK);
  EXPECT_FALSE(io->AddedToControlThread());
}

// A second pin registers its notification event while the first streams
// and 70 objects of the card are open: the card grows the DMA's signal list
// for it while its clock runs on another thread, taking the deferred-run
// lock and the card's lock in the clock's order (no deadlock), the event
// registered. The
// streaming pin is in queue mode with nothing queued, so that neither side
// touches the buffer's bytes (a client and a DMA share those unordered, as
// with hardware).
TEST_F(ksFilterPinIO_RealTimeThreadFaults, NotificationRegisteredWhileStreamingWithManyObjectsOpen) {
  RtCardStart();
  TkyxKSFilterPinIO_RealTime* out = Open(CkyxVirtualCard_WavePinRender);
  void* buffer = nullptr;
  size_t size = 0;
  ASSERT_EQ(Allocate(out, 3840, buffer, size), S_OK);
  ASSERT_EQ(StateSetBounded(out, KSSTATE_RUN), S_OK);
  std::vector<HANDLE> filters;
  for (int i = 0; i < 70; ++i) {
    const HANDLE h = ks::CreateFileW(FCard->DevicePathGet(CkyxVirtualCard_WaveFilter), ks::GENERIC_READ, 0,
                                     ks::OPEN_EXISTING, ks::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
    filters.push_back(h);
  }
  const uint64_t start = FCard->ClockFrameGet();
  std::atomic<bool> clocking{true};
  std::thread clock([&] {
    while (clocking.load()) {
      FCard->ClockAdvance(60);
      std::this_thread::yield();
    }
  });
  // The registration below must happen while the clock moves: wait for its
  // first step (a loaded machine may not have run the thread yet).
  const auto clockWait = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FCard->ClockFrameGet() == start && std::chrono::steady_clock::now() < clockWait) std::this_thread::yield();
  TkyxKSFilterPinIO_RealTime* in = Open(CkyxVirtualCard_WavePinCapture);
  const HRESULT allocated = Allocate(in, 3840, buffer, size);
  clocking = false;
  clock.join();
  ASSERT_EQ(allocated, S_OK);
  EXPECT_EQ(in->BufferControlModeGet(), kyxkshwbcmNotification);
  EXPECT_TRUE(in->BufferControlEventActive());
  EXPECT_GT(FCard->ClockFrameGet(), start);
  EXPECT_EQ(StateSetBounded(out, KSSTATE_STOP), S_OK);
  for (HANDLE h : filters) ks::CloseHandle(h);
}

}  // namespace
}  // namespace kyx
