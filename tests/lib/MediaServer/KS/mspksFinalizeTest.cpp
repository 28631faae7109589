// Finalize while the card still holds submitted part buffers: the
// processor stops the pin, which gives every transfer back, and frees the
// part buffers only then; transfers that do not come back keep the array
// alive. Run under AddressSanitizer, a completion into a freed array fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/lib/MediaServer/KS/mspksFixture.h"

namespace kyx {
namespace {

class mspksFinalize : public mspksCard {
public:
  void SetUp() override {
    mspksCard::SetUp();
    CardStart(false);
    OwnAllocatorForce();
  }
  // A render and a capture processor with all three parts submitted in
  // PAUSE; the clock has not moved, so the card holds every one.
  void Submitted() {
    for (uint32_t id : {uint32_t(CkyxVirtualCard_WavePinRender), uint32_t(CkyxVirtualCard_WavePinCapture)}) {
      IRef<IkyxKSFilterPin> pin = PinOpen(id, mspksFormat(48000));
      IRef<TmspksSource> source = MakeRef<TmspksSource>();
      source->Data.assign(size_t(1) << 16, 0x22);
      IRef<IkyxMediaStreamProcessor> p =
          id == CkyxVirtualCard_WavePinRender ? Render(pin, source) : Capture(pin, MakeRef<TmspksSink>(1 << 16));
      IRef<TmspksContext> context = MakeRef<TmspksContext>();
      ASSERT_EQ(p->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
      ASSERT_EQ(p->ServerStateHandle(kyxmssPaused), S_OK);
      for (int32_t i = 0; i < 3; ++i)
        ASSERT_EQ(p->BufferActivate(960, &Obj(p)->PartBuffers()[i]), S_FALSE);
      ASSERT_EQ(Obj(p)->PartBufferPendingCountGet(), 3);
      FPins.push_back(pin);
      FStreams.push_back({p, context});
    }
  }
  struct TStream {
    IRef<IkyxMediaStreamProcessor> P;
    IRef<TmspksContext> Context;
  };
  std::vector<IRef<IkyxKSFilterPin>> FPins;
  std::vector<TStream> FStreams;

  void TearDown() override {
    FStreams.clear();
    FPins.clear();
    mspksCard::TearDown();
  }
};

TEST_F(mspksFinalize, TransfersHeldByTheCardAreGivenBackBeforeThePartBuffersGo) {
  // The state the pins are in when the server finalises.
  for (TKSSTATE state : {KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_ACQUIRE}) {
    SCOPED_TRACE(state);
    Submitted();
    ASSERT_FALSE(HasFatalFailure());
    for (TStream& s : FStreams) {
      IRef<IkyxKSFilterPinIO> io = Obj(s.P)->PinGet()->IOGet();
      ASSERT_TRUE(SUCCEEDED(io->StateSet(state)));
      const int32_t abandoned = TkyxMediaStreamProcessor_KSPin::PartBuffersAbandonedCountGet();
      const HRESULT r = s.P->Finalize(IRef<IkyxMediaStreamProcessorContext>(s.Context.get()));
      EXPECT_TRUE(SUCCEEDED(r)) << std::hex << r;
      EXPECT_EQ(Obj(s.P)->PartBufferPendingCountGet(), 0);
      EXPECT_EQ(Obj(s.P)->PartBuffers(), nullptr);
      EXPECT_EQ(TkyxMediaStreamProcessor_KSPin::PartBuffersAbandonedCountGet(), abandoned);
      EXPECT_EQ(io->StateGet(), KSSTATE_STOP);
      // Every part was removed, the last first.
      ASSERT_EQ(s.Context->Removed.size(), 3u);
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(s.Context->Removed[i], s.Context->Added[2 - i].Buffer);
      // The context heard of the stop once, then of the disconnection.
      ASSERT_GE(s.Context->States.size(), 2u);
      EXPECT_EQ(s.Context->States.back(), std::make_pair(kyxmscsStopped, kyxmscsDisconnected));
      // Nothing is owed any more: moving the clock completes nothing.
      FCard->ClockAdvance(2880);
    }
    FStreams.clear();
    FPins.clear();
  }
}

TEST_F(mspksFinalize, TransfersThatNeverComeBackKeepThePartBuffersWhileAnotherThreadFinalizes) {
  // freed: the context frees each part's event at its removal, as the
  // server does; a late completion must not set it (AddressSanitizer), nor
  // set a kept one.
  for (bool freed : {false, true}) {
    SCOPED_TRACE(freed);
    Submitted();
    ASSERT_FALSE(HasFatalFailure());
    // The capture stream is not part of this case.
    EXPECT_TRUE(SUCCEEDED(FStreams[1].P->Finalize(IRef<IkyxMediaStreamProcessorContext>(FStreams[1].Context.get()))));
    TStream& s = FStreams[0];
    s.Context->EventsFreedOnRemove = freed;
    IRef<IkyxKSFilterPinIO> io = Obj(s.P)->PinGet()->IOGet();
    TkyxMediaStreamBuffer* parts = Obj(s.P)->PartBuffers();
    // Without its pin I/O the processor cannot stop the pin: the card keeps
    // the transfers past the wait.
    Obj(s.P)->PinIOSet(IRef<IkyxKSFilterPinIO>());
    TkyxMediaStreamProcessor_KSPin::FinalizeWaitWalksSet(3);
    const int32_t abandoned = TkyxMediaStreamProcessor_KSPin::PartBuffersAbandonedCountGet();
    const int32_t dataAbandoned = TkyxMediaStreamProcessor_KSPin::DataBuffersAbandonedCountGet();
    ASSERT_NE(Obj(s.P)->BufferAllocated(), nullptr);
    // Its waits run on the test's clock: another thread finalises while this
    // one lets the clock move each time it waits.
    std::atomic<bool> done{false};
    HRESULT r = S_OK;
    std::thread finalizer([&] {
      r = s.P->Finalize(IRef<IkyxMediaStreamProcessorContext>(s.Context.get()));
      done = true;
    });
    int32_t slices = 0;
    while (!done)
      if (FClock->WaitersAwait(1, std::chrono::milliseconds(50))) {
        FClock->Advance(std::chrono::milliseconds(10));
        ++slices;
      }
    finalizer.join();
    EXPECT_EQ(r, CkyxMediaStreamProcessor_KS_IOPending);
    // Three walks over three owed parts, each waited for 10 ms.
    EXPECT_EQ(slices, 9);
    TkyxMediaStreamProcessor_KSPin::FinalizeWaitWalksSet(100);
    EXPECT_EQ(TkyxMediaStreamProcessor_KSPin::PartBuffersAbandonedCountGet(), abandoned + 1);
    EXPECT_EQ(Obj(s.P)->PartBuffers(), nullptr);
    EXPECT_FALSE(Obj(s.P)->ContextGet());
    EXPECT_EQ(s.Context->Removed.size(), 3u);
    // The data buffer the owed transfers read goes with the array.
    EXPECT_EQ(Obj(s.P)->BufferAllocated(), nullptr);
    EXPECT_EQ(TkyxMediaStreamProcessor_KSPin::DataBuffersAbandonedCountGet(), dataAbandoned + 1);
    // The processor goes; then the driver completes late, reading the data
    // buffer and writing the array that were kept: the removed parts'
    // events are left alone.
    std::erase_if(FProcessors, [&](const IRef<IkyxMediaStreamProcessor>& AP) { return AP.get() == s.P.get(); });
    s.P.reset();
    ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
    FCard->ClockAdvance(2880);
    for (int32_t i = 0; i < 3; ++i) {
      uint32_t transferred = 0;
      EXPECT_TRUE(ks::GetOverlappedResult(0, &parts[i].Control, &transferred, false)) << i;
      EXPECT_EQ(transferred, 960u * 4u) << i;
      EXPECT_EQ(parts[i].Control.hEvent, HANDLE(0));
      if (!freed) {
        EXPECT_EQ(s.Context->Added[i].Event->WaitFor(0), wrTimeout) << i;
      }
    }
    ASSERT_EQ(io->StateSet(KSSTATE_STOP), S_OK);
    FStreams.clear();
    FPins.clear();
  }
}

TEST_F(mspksFinalize, APinResetFinalisesTheStreamAndItsContextInitialisesItAgainOnTheNewPinIO) {
  IRef<IkyxKSFilterPin> pin = PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000));
  IRef<TmspksSource> source = MakeRef<TmspksSource>();
  source->Data.assign(size_t(1) << 20, 0x22);
  IRef<IkyxMediaStreamProcessor> p = Render(pin, source);
  IRef<TmspksContext> context = MakeRef<TmspksContext>();
  context->ReinitializeOnResetEnd = true;
  ASSERT_EQ(p->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
  ASSERT_EQ(p->ServerStateHandle(kyxmssPaused), S_OK);
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(p->BufferActivate(960, &Obj(p)->PartBuffers()[i]), S_FALSE);
  ASSERT_EQ(p->ServerStateHandle(kyxmssRunning), S_OK);
  IRef<IkyxKSFilterPinIO> before = pin->IOGet();

  ASSERT_TRUE(SUCCEEDED(dynamic_cast<TkyxKSFilterPin*>(pin.get())->IOReset()));
  IRef<IkyxKSFilterPinIO> after = pin->IOGet();
  EXPECT_NE(after.get(), before.get());
  EXPECT_EQ(Obj(p)->PinIOGet().get(), after.get());
  EXPECT_EQ(context->ResetBegins, 1);
  EXPECT_EQ(context->ResetEnds, 1);
  // The held transfers came back before the parts were removed, and the
  // context registered a new set on the new pin I/O.
  ASSERT_EQ(context->Removed.size(), 3u);
  EXPECT_EQ(context->ReinitializeResult, S_OK);
  ASSERT_EQ(context->Added.size(), 6u);
  EXPECT_TRUE(Obj(p)->ContextGet());
  EXPECT_FALSE(Obj(p)->ContextResetGet());
  EXPECT_EQ(after->StateGet(), KSSTATE_RUN);
  EXPECT_EQ(Obj(p)->PinIOStateLast(), KSSTATE_RUN);

  // Streaming resumes: the new parts go out and come back.
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(p->BufferActivate(960, &Obj(p)->PartBuffers()[i]), S_FALSE);
  for (int32_t round = 0; round < 6; ++round) {
    FCard->ClockAdvance(960);
    const TmspksContext::TAdded& part = context->Added[3 + round % 3];
    ASSERT_EQ(part.Event->WaitFor(0), wrSignaled) << round;
    EXPECT_EQ(p->BufferProcess(int32_t(part.Frames), part.Buffer), S_FALSE) << round;
  }
  EXPECT_EQ(p->OverrunCountGet(), 0);
  EXPECT_TRUE(SUCCEEDED(p->Finalize(IRef<IkyxMediaStreamProcessorContext>(context.get()))));
}

TEST_F(mspksFinalize, AStateNotificationOnAnotherThreadWhileTheServerFinalizesReachesALiveContext) {
  // The pin I/O announces its states on the thread that sets them, while
  // the server thread finalises: the notification either reaches the
  // context it read, held for the call, or finds none (AddressSanitizer,
  // ThreadSanitizer).
  IRef<IkyxKSFilterPin> pin = PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000));
  IRef<TmspksSource> source = MakeRef<TmspksSource>();
  IRef<IkyxMediaStreamProcessor> p = Render(pin, source);
  IRef<IkyxKSFilterPinIO> io = pin->IOGet();
  for (int32_t round = 0; round < 40; ++round) {
    IRef<TmspksContext> context = MakeRef<TmspksContext>();
    ASSERT_EQ(p->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
    std::atomic<bool> started{false};
    std::thread notifier([&] {
      started = true;
      for (int32_t k = 0; k < 8; ++k) io->StateSet(k % 2 == 0 ? KSSTATE_PAUSE : KSSTATE_RUN);
    });
    while (!started) std::this_thread::yield();
    const HRESULT r = p->Finalize(IRef<IkyxMediaStreamProcessorContext>(context.get()));
    notifier.join();
    EXPECT_TRUE(SUCCEEDED(r)) << std::hex << r;
    EXPECT_FALSE(Obj(p)->ContextGet());
    ASSERT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_STOP)));
    // Whatever the context heard ended with the disconnection or came after
    // it from the notifier; it heard the disconnection once.
    std::lock_guard lock(context->StatesLock);
    EXPECT_EQ(std::count(context->States.begin(), context->States.end(),
                         std::make_pair(kyxmscsStopped, kyxmscsDisconnected)) +
                  std::count(context->States.begin(), context->States.end(),
                             std::make_pair(kyxmscsPaused, kyxmscsDisconnected)) +
                  std::count(context->States.begin(), context->States.end(),
                             std::make_pair(kyxmscsRunning, kyxmscsDisconnected)),
              1);
  }
}

// A source whose reads can be held inside, to catch the real-time thread
// in the middle of a call.
class TmspksFinalizeHeldSource : public TmspksSource {
public:
  std::atomic<bool> Hold{false};
  std::atomic<bool> Inside{false};
  std::atomic<bool> Go{false};
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    if (Hold) {
      Inside = true;
      while (!Go) std::this_thread::yield();
    }
    return TmspksSource::Read(APHeader, ABuffer, ABytesRead);
  }
};

TEST_F(mspksFinalize, DisposingTheBufferWaitsForTheServerThreadsCallUnderWay) {
  // The allocator frees the data buffer once BufferDisposed returns; the
  // server thread may be filling a part of it at that moment.
  IRef<TmspksFinalizeHeldSource> source = MakeRef<TmspksFinalizeHeldSource>();
  source->Data.assign(size_t(1) << 20, 0x66);
  IRef<IkyxMediaStreamProcessor> p =
      Render(PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000)), IRef<TmspksSource>(source.get()));
  IRef<TmspksContext> context = MakeRef<TmspksContext>();
  ASSERT_EQ(p->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
  ASSERT_EQ(p->ServerStateHandle(kyxmssPaused), S_OK);
  source->Hold = true;
  HRESULT activated = S_OK;
  std::thread server([&] { activated = p->BufferActivate(960, &Obj(p)->PartBuffers()[0]); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!source->Inside && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(source->Inside);
  std::atomic<bool> disposed{false};
  std::thread allocator([&] {
    Obj(p)->BufferEvents()->BufferDisposed(Obj(p)->Buffer());
    disposed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(disposed) << "the buffer was given up while the server thread was filling it";
  source->Go = true;
  server.join();
  allocator.join();
  EXPECT_TRUE(disposed);
  EXPECT_EQ(Obj(p)->Buffer(), nullptr);
  // The stopped pin takes no part any more: the server's next call answers
  // as for any stopped pin.
  EXPECT_EQ(p->BufferProcess(960, &Obj(p)->PartBuffers()[1]), CkyxMediaStream_BufferNotPending);
  EXPECT_TRUE(SUCCEEDED(p->Finalize(IRef<IkyxMediaStreamProcessorContext>(context.get()))));
}

class mspksFinalizeRealTime : public mspksCard {};

TEST_F(mspksFinalizeRealTime, TheProcessorOutlivesACallOfThePinIOsThread) {
  CardStart(true);
  IRef<TmspksFinalizeHeldSource> source = MakeRef<TmspksFinalizeHeldSource>();
  source->Data.assign(size_t(1) << 20, 0x33);
  IRef<IkyxMediaStreamProcessor> p =
      Render(PinOpen(CkyxVirtualCard_WavePinRender, mspksFormat(48000)), IRef<TmspksSource>(source.get()));
  IRef<TmspksContext> context = MakeRef<TmspksContext>();
  ASSERT_EQ(p->Initialize(IRef<IkyxMediaStreamProcessorContext>(context.get())), S_OK);
  ASSERT_TRUE(p->IsRealTimeGet());
  for (const TmspksContext::TAdded& a : context->Added) ASSERT_EQ(p->BufferActivate(int32_t(a.Frames), a.Buffer), S_FALSE);
  ASSERT_EQ(p->ServerStateHandle(kyxmssPaused), S_OK);
  ASSERT_EQ(p->ServerStateHandle(kyxmssRunning), S_OK);
  // The pin I/O's thread refills the half the card played and is held in
  // the source's read.
  source->Hold = true;
  FCard->ClockAdvance(960);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!source->Inside && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(source->Inside);
  // The server finalises and lets the processor go on its own thread
  // meanwhile: the processor must not go while the call is under way.
  std::erase_if(FProcessors, [&](const IRef<IkyxMediaStreamProcessor>& AP) { return AP.get() == p.get(); });
  std::atomic<bool> gone{false};
  std::thread server([&] {
    EXPECT_TRUE(SUCCEEDED(p->Finalize(IRef<IkyxMediaStreamProcessorContext>(context.get()))));
    p.reset();
    gone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(gone) << "the processor went while the pin I/O's thread was in it";
  source->Go = true;
  server.join();
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kyx
