// The real-time pin I/O before it runs: buffer negotiation with the card's
// real-time set, the polled-only switch, latency, queue limits and buffer
// disposal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/ksFilterPinIO_RealTime.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/KS/ksFilterPinIO_RealTimeFixture.h"

namespace kyx {
namespace {

using ksFilterPinIO_RealTime = ksFilterPinIO_RealTimeBase;

constexpr TkyxKSFilterPinIOModeFlags ksRealTimeTestFlags(std::initializer_list<TkyxKSFilterPinIOModeFlag> AFlags) {
  TkyxKSFilterPinIOModeFlags result = 0;
  for (auto flag : AFlags) result |= TkyxKSFilterPinIOModeFlags(1) << flag;
  return result;
}

constexpr uint32_t ksRealTimeTestBufferN = KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION;
constexpr uint32_t ksRealTimeTestBuffer = KSPROPERTY_RTAUDIO_BUFFER;

// Stereo 16-bit 48 kHz (4-byte frames, granule 512) asked for 3841 bytes:
// whole frames give 3844 = 961 frames, odd, so 3848; then the pin's framing
// sizes (the card's 3840 and the extended framing's minimum 64), 3841
// rounded to 512 (4096; its 256 variant is the same), and 25 ms (4800)
// rounded to 512 and to 256: 5120, 4864. With the first k candidates
// refused by the card, candidate k is the buffer, after exactly k + 1
// requests with notification: so each candidate comes in this order, once.
TEST_F(ksFilterPinIO_RealTime, CandidateSizesAreTriedInOrderUntilTheCardTakesOne) {
  const std::vector<uint32_t> candidates{3848, 3840, 64, 4096, 5120, 4864};
  for (size_t refused = 0; refused < candidates.size(); ++refused) {
    SCOPED_TRACE(testing::Message() << refused << " refused");
    std::vector<TkyxVirtualCardQuirk> quirks;
    for (size_t i = 0; i < refused; ++i)
      quirks.push_back(Quirk(TkyxVirtualCardQuirkKind::RtBufferSizeRefused, candidates[i]));
    RtCardStart(quirks);
    TkyxKSFilterPinIO_RealTime* io = Open();
    ASSERT_NE(io->AllocatorFraming(), nullptr);
    ASSERT_EQ(io->AllocatorFraming()->FrameSize, 3840u);
    void* buffer = nullptr;
    size_t size = 0;
    EXPECT_EQ(Allocate(io, 3841, buffer, size), S_OK);
    EXPECT_EQ(size, candidates[refused]);
    EXPECT_NE(buffer, nullptr);
    std::vector<TRtRequest> buffers;
    for (const TRtRequest& r : RtRequests(io))
      if (r.Id == ksRealTimeTestBufferN || r.Id == ksRealTimeTestBuffer) buffers.push_back(r);
    ASSERT_EQ(buffers.size(), refused + 1);
    for (size_t i = 0; i < buffers.size(); ++i) {
      EXPECT_EQ(buffers[i].Id, ksRealTimeTestBufferN) << i;
      EXPECT_EQ(buffers[i].Result, i < refused ? uint32_t(ERROR_INVALID_PARAMETER) : 0u) << i;
    }
    EXPECT_EQ(io->ModeFlagsGet(), ksRealTimeTestFlags({kyxksfpiodmRealTime, kyxksfpiodmEventDriven}));
    EXPECT_EQ(io->BufferPartCountMax(), 2u);
    EXPECT_TRUE(io->BufferControlEventActive());
    EXPECT_EQ(RtEventsRegistered(io->HandleGet()), 1);
    EXPECT_EQ(io->BufferSizeDefaultGet(), candidates[refused]);
    if (refused + 1 == candidates.size()) {
      // 5 % of 4864 rounded up; halves, idle and wait sizes of the buffer.
      EXPECT_EQ(io->RTBufferPositionLag(), 244u);
      EXPECT_EQ(io->RTBufferHalfSize(), 2432u);
      EXPECT_EQ(io->RTBufferSizeIdle(), 1216u);
      EXPECT_EQ(io->RTBufferSizeWaitReadyMax(), 1216u);
      EXPECT_DOUBLE_EQ(io->RTBufferBytesPerMillisecond(), 192.0);
      // A second allocation hands out the same buffer and asks nothing.
      void* again = nullptr;
      size_t againSize = 0;
      EXPECT_EQ(Allocate(io, 100, again, againSize), S_FALSE);
      EXPECT_EQ(again, buffer);
      EXPECT_EQ(againSize, 4864u);
      EXPECT_EQ(RtRequests(io).size(), refused + 1 + 3) << "buffers, register, latency, event";
    }
    RtCardEnd();
  }
}

// The buffer has one client: none or a detached one is refused, a second
// attached one too, until the first lets go. A closed pin is opened first.
TEST_F(ksFilterPinIO_RealTime, TheBufferBelongsToOneAttachedClient) {
  RtCardStart();
  TkyxKSFilterPinIO_RealTime* io = Open();
  io->Close();
  ASSERT_FALSE(io->IsValidCheck());
  void* buffer = nullptr;
  size_t size = 3840;
  uint32_t parts = 0;
  EXPECT_EQ(io->BufferAllocate(buffer, size, parts, nullptr), E_INVALIDARG);
  auto first = MakeRef<TksRealTimeTestClient>();
  auto second = MakeRef<TksRealTimeTestClient>();
  first->Attached = false;
  EXPECT_EQ(io->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(first.get())), E_INVALIDARG);
  EXPECT_FALSE(io->IsValidCheck());
  first->Attached = true;
  ASSERT_EQ(io->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(first.get())), S_OK);
  EXPECT_TRUE(io->IsValidCheck());
  EXPECT_EQ(parts, 2u);
  EXPECT_EQ(size, 3840u);
  void* other = nullptr;
  size_t otherSize = 3840;
  EXPECT_EQ(io->BufferAllocate(other, otherSize, parts, IRef<IkyxKSBufferEvents>(second.get())), E_ACCESSDENIED);
  EXPECT_EQ(other, nullptr);
  first->Attached = false;
  EXPECT_EQ(io->BufferAllocate(other, otherSize, parts, IRef<IkyxKSBufferEvents>(second.get())), S_FALSE);
  EXPECT_EQ(other, buffer);
  io->Close();
  EXPECT_TRUE(first->Disposed.empty());
  ASSERT_EQ(second->Disposed.size(), 1u) << "the client that holds the buffer hears of its end";
  EXPECT_EQ(second->Disposed[0], buffer);
}

// A card without notification: the plain buffer property serves, the pin
// polls, and no event is registered.
TEST_F(ksFilterPinIO_RealTime, WithoutNotificationThePlainBufferIsPolled) {
  RtCardStart({Quirk(TkyxVirtualCardQuirkKind::RtNotificationUnsupported)});
  TkyxKSFilterPinIO_RealTime* io = Open();
  EXPECT_EQ(io->ModeFlagsGet(), ksRealTimeTestFlags({kyxksfpiodmRealTime}));
  void* buffer = nullptr;
  size_t size = 0;
  EXPECT_EQ(Allocate(io, 3840, buffer, size), S_OK);
  const std::vector<TRtRequest> requests = RtRequests(io);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].Id, ksRealTimeTestBufferN);
  EXPECT_EQ(requests[0].Result, uint32_t(ERROR_NOT_FOUND));
  EXPECT_EQ(requests[1].Id, ksRealTimeTestBuffer);
  EXPECT_EQ(requests[1].Result, 0u);
  EXPECT_EQ(size, 3840u);
  EXPECT_EQ(io->ModeFlagsGet(), ksRealTimeTestFlags({kyxksfpiodmRealTime, kyxksfpiodmPolled}));
  EXPECT_EQ(io->RTBufferPositionLag(), 0u);
  EXPECT_FALSE(io->BufferControlEventActive());
  EXPECT_EQ(RtEventsRegistered(io->HandleGet()), 0);
}

// Every size refused (the card takes no more than 32 bytes): both
// properties go through all six candidates, and the last failure comes back
// with no part count.
TEST_F(ksFilterPinIO_RealTime, NoAcceptedSizeReturnsTheLastFailure) {
  RtCardStart({}, [](TkyxVirtualCardPin& APin) { APin.RealTimeBufferMax = 32; });
  TkyxKSFilterPinIO_RealTime* io = Open();
  void* buffer = nullptr;
  size_t size = 0;
  EXPECT_EQ(Allocate(io, 3841, buffer, size), E_INVALIDARG);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(io->BufferPartCountMax(), 0u);
  EXPECT_EQ(io->ModeFlagsGet(), ksRealTimeTestFlags({kyxksfpiodmRealTime}));
  const std::vector<TRtRequest> requests = RtRequests(io);
  ASSERT_EQ(requests.size(), 12u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Id, i < 6 ? ksRealTimeTestBufferN : ksRealTimeTestBuffer) << i;
    EXPECT_EQ(requests[i].Result, uint32_t(ERROR_INVALID_PARAMETER)) << i;
  }
}

// The hardware latency: FIFO bytes over the byte rate, and the codec and
// chipset delays in 100 ns units (1000 → 0.1 ms, 20000 → 2 ms; read as
// tenths of milliseconds they would come out a thousand times too large).
TEST_F(ksFilterPinIO_RealTime, HardwareLatencyComponentsInMilliseconds) {
  RtCardStart({}, [](TkyxVirtualCardPin& APin) { APin.HwLatency = KSRTAUDIO_HWLATENCY{384, 20000, 1000}; });
  TkyxKSFilterPinIO_RealTime* io = Open();
  void* buffer = nullptr;
  size_t size = 0;
  ASSERT_EQ(Allocate(io, 3840, buffer, size), S_OK);
  double latency = -1;
  EXPECT_EQ(io->StreamingLatency__msGet(latency, kyxksfpioslcFIFO), S_OK);
  EXPECT_DOUBLE_EQ(latency, 2.0);
  EXPECT_EQ(io->StreamingLatency__msGet(latency, kyxksfpioslcCodec), S_OK);
  EXPECT_DOUBLE_EQ(latency, 0.1);
  EXPECT_EQ(io->StreamingLatency__msGet(latency, kyxksfpioslcChipset), S_OK);
  EXPECT_DOUBLE_EQ(latency, 2.0);
}

// Queue mode: 16 parts fill the ring (taken without allocating), the 17th
// is refused as pending; the parts are signalled when the pin stops,
// unfilled. A stopped pin refuses parts as not ready; one queued when the
// pin is destroyed is signalled then.
TEST_F(ksFilterPinIO_RealTime, SixteenPartsFillTheQueueAndStopSignalsThemAll) {
  RtCardStart();
  TkyxKSFilterPinIO_RealTime* io = Open();
  void* buffer = nullptr;
  size_t size = 0;
  ASSERT_EQ(Allocate(io, 3840, buffer, size), S_OK);
  std::vector<KSSTREAM_HEADER> headers(17);
  std::vector<OVERLAPPED> overlapped(17);
  for (size_t i = 0; i < 17; ++i) {
    overlapped[i].hEvent = ks::CreateEventW(true, false);
    headers[i].Size = sizeof(KSSTREAM_HEADER);
    headers[i].Data = static_cast<uint8_t*>(buffer) + (i % 2) * 1920;
    headers[i].FrameExtent = 1920;
  }
  ASSERT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_EQ(io->StateGet(), KSSTATE_PAUSE);
  {
    // A part is taken without allocating: the ring is the pin's.
    test::TAllocationGuard guard;
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(io->Process(&headers[i], &overlapped[i]), S_OK) << i;
    EXPECT_EQ(io->Process(&headers[16], &overlapped[16]), HRESULT(0x800703E5));
    EXPECT_EQ(guard.Allocations(), 0);
  }
  EXPECT_EQ(ks::WaitForSingleObject(overlapped[0].hEvent, 0), uint32_t(WAIT_TIMEOUT));
  EXPECT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_STOP)));
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(ks::WaitForSingleObject(overlapped[i].hEvent, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(ks::WaitForSingleObject(overlapped[16].hEvent, 0), uint32_t(WAIT_TIMEOUT));
  // A stopped pin takes no part: nothing would hand it back.
  EXPECT_EQ(io->Process(&headers[16], &overlapped[16]), HRESULT(0x80070015));
  // The ring is free again; a part still queued when the pin goes is
  // handed back by its destruction.
  ASSERT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_EQ(io->Process(&headers[16], &overlapped[16]), S_OK);
  EXPECT_EQ(ks::WaitForSingleObject(overlapped[16].hEvent, 0), uint32_t(WAIT_TIMEOUT));
  FIOs.clear();
  EXPECT_EQ(ks::WaitForSingleObject(overlapped[16].hEvent, 0), WAIT_OBJECT_0);
  for (OVERLAPPED& o : overlapped) ks::CloseHandle(o.hEvent);
}

// Closing the pin tells the client that its buffer goes and unregisters the
// event; the remembered size stays, and leaving STOP on the next opening
// makes a buffer of that size again.
TEST_F(ksFilterPinIO_RealTime, ClosingDisposesTheBufferAndKeepsItsSize) {
  RtCardStart();
  TkyxKSFilterPinIO_RealTime* io = Open();
  void* buffer = nullptr;
  size_t size = 0;
  ASSERT_EQ(Allocate(io, 3840, buffer, size), S_OK);
  const HANDLE handle = io->HandleGet();
  EXPECT_EQ(RtEventsRegistered(handle), 1);
  io->Close();
  ASSERT_EQ(FClient->Disposed.size(), 1u);
  EXPECT_EQ(FClient->Disposed[0], buffer);
  EXPECT_EQ(RtEventsRegistered(handle), 0);
  EXPECT_EQ(io->RTBuffer().BufferAddress, nullptr);
  EXPECT_EQ(io->BufferSizeDefaultGet(), 3840u);
  EXPECT_FALSE(io->BufferControlEventActive());

  ASSERT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_NE(io->RTBuffer().BufferAddress, nullptr);
  EXPECT_EQ(io->RTBuffer().ActualBufferSize, 3840u);
  EXPECT_TRUE(io->BufferControlEventActive());
}

// Outside PAUSE and RUN the position property has no answer; with a
// register the query reads the register and gives the buffer as the loop.
TEST_F(ksFilterPinIO_RealTime, PositionQueryFallsBackToTheRegister) {
  RtCardStart();
  TkyxKSFilterPinIO_RealTime* io = Open();
  TStreamingPositionInfo info;
  EXPECT_EQ(io->StreamingPositionQuery(info), E_ACCESSDENIED) << "no buffer, no register";
  void* buffer = nullptr;
  size_t size = 0;
  ASSERT_EQ(Allocate(io, 3840, buffer, size), S_OK);
  ASSERT_EQ(io->StateSet(KSSTATE_ACQUIRE), S_OK);
  info.Offset = -1;
  EXPECT_EQ(io->StreamingPositionQuery(info), S_OK);
  EXPECT_EQ(info.LoopSize, 3840);
  EXPECT_EQ(info.Offset, 0);
}

// A format change closes the pin instance, whose cyclic buffer goes with it
// (the client is told); a buffer that holds no whole number of the new
// frames refuses the change (3848 bytes: 481 frames of 8 bytes, not of 6).
TEST_F(ksFilterPinIO_RealTime, FormatChangeClosesThePinAndNeedsWholeFrames) {
  struct TCase {
    uint16_t Bits;
    HRESULT Result;
  };
  for (const TCase& c : {TCase{24, E_NOTIMPL}, TCase{32, S_OK}}) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits");
    RtCardStart();
    TkyxKSFilterPinIO_RealTime* io = Open();
    void* buffer = nullptr;
    size_t size = 0;
    ASSERT_EQ(Allocate(io, 3841, buffer, size), S_OK);
    ASSERT_EQ(size, 3848u);
    WAVEFORMATEXTENSIBLE format = vctest::VirtualCardTest::Connect(0, 48000, c.Bits, 2).WaveFormat;
    format.dwChannelMask = 0x3;
    EXPECT_EQ(io->WaveFormatSet(format), c.Result);
    ASSERT_EQ(FClient->Disposed.size(), 1u);
    EXPECT_EQ(FClient->Disposed[0], buffer);
    EXPECT_EQ(io->RTBuffer().BufferAddress, nullptr);
    EXPECT_EQ(io->IsValidCheck(), SUCCEEDED(c.Result)) << "reopened with the new format";
    if (SUCCEEDED(c.Result)) {
      EXPECT_EQ(io->WaveFormatGet().Format.wBitsPerSample, c.Bits);
    }
    FClient.reset();
    RtCardEnd();
  }
}

// The switch "ks-rt-polledonly", as read at the module's start: the pin
// starts in polled mode, never asks for the buffer with notification, and a
// probe that found notification does not switch it.
class ksFilterPinIO_RealTimePolledOnly : public ksFilterPinIO_RealTimeBase {
public:
  static const TkyxUnitEntry* UserUnit() {
    const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
    for (int32_t i = 0; i < entries.Count(); ++i)
      if (entries.ItemGet(i)->Name() == "ksUser") return entries.ItemGet(i);
    return nullptr;
  }
  void SetUp() override {
    ksFilterPinIO_RealTimeBase::SetUp();
    const TkyxUnitEntry* unit = UserUnit();
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(unit->InitializeProc());
    CommandLineArgsSet(std::vector<std::string>{"station", "--ks-rt-polledonly"});
    unit->InitializeProc()();
    ASSERT_TRUE(KSRealTimePolledOnly());
  }
  void TearDown() override {
    ksFilterPinIO_RealTimeBase::TearDown();
    CommandLineArgsSet(std::vector<std::string>{"station"});
    if (const TkyxUnitEntry* unit = UserUnit()) unit->InitializeProc()();
    EXPECT_FALSE(KSRealTimePolledOnly());
  }
};

TEST_F(ksFilterPinIO_RealTimePolledOnly, NeverAsksForNotification) {
  RtCardStart();
  TkyxKSFilterPinIO_RealTime* io = Open();
  const auto polled = ksRealTimeTestFlags({kyxksfpiodmRealTime, kyxksfpiodmPolled});
  EXPECT_EQ(io->ModeFlagsGet(), polled);
  io->BufferControlModeNotificationSet();
  EXPECT_EQ(io->ModeFlagsGet(), polled);
  void* buffer = nullptr;
  size_t size = 0;
  ASSERT_EQ(Allocate(io, 3840, buffer, size), S_OK);
  EXPECT_EQ(io->ModeFlagsGet(), polled);
  EXPECT_FALSE(io->BufferControlEventActive());
  const std::vector<TRtRequest> requests = RtRequests(io);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Id, ksRealTimeTestBuffer);
  for (const TRtRequest& r : requests) {
    EXPECT_NE(r.Id, ksRealTimeTestBufferN);
    EXPECT_NE(r.Id, uint32_t(KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT));
  }
}

}  // namespace
}  // namespace kyx
