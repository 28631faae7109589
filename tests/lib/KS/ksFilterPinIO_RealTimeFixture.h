#pragma once
// Real-time pin I/O on the virtual card: the card answers the real-time set
// of its streaming pins itself (cyclic buffer, position register, hardware
// latency, notification event) and imitates the drivers that refuse buffer
// sizes, notification or the packed register through its quirks. The card's
// sample clock is manual: the DMA moves the register and signals the
// notification event only when a test advances it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO_RealTime.h"
#include "platform/rtl/ApplicationException.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {

// The stream buffer's client.
class TksRealTimeTestClient : public TInterfacedObject, public IkyxKSBufferEvents {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  bool IsAttachedGet() override { return true; }
  void BufferDisposed(void* ABuffer) override { Disposed.push_back(ABuffer); }
  std::vector<void*> Disposed;
};

// One handler call as the handler saw it: the half, its size, whether it
// was all zero when handed over, and the pin's state then.
struct TksRealTimeTestCall {
  void* Buffer;
  uint32_t Size;
  bool Zeroed;
  TKSSTATE State;
};

// A data handler that records its calls. A render handler writes the test
// pattern into each half (frame after frame, 16-bit stereo), a capture
// handler keeps the bytes it is handed. One call can be held until the test
// releases it (a stalled client), and the allocations of the control thread
// between two calls can be counted.
class TksRealTimeTestHandler : public TInterfacedObject, public IkyxKSFilterPinIOHandler {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  TksRealTimeTestHandler() {
    Calls.reserve(1024);
    Captured.reserve(1 << 20);
  }

  // Frame AFrame of the render pattern: two samples that differ from frame
  // to frame and from each other, none 0.
  static void PatternFrame(uint64_t AFrame, uint8_t* AOut) {
    const auto left = static_cast<int16_t>(int32_t(AFrame * 7 % 30011) + 1);
    const auto right = static_cast<int16_t>(-int32_t(AFrame * 13 % 29989) - 1);
    std::memcpy(AOut, &left, 2);
    std::memcpy(AOut + 2, &right, 2);
  }

  HRESULT BufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) override {
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    bool zeroed = true;
    for (uint32_t i = 0; i < ASize; ++i) zeroed = zeroed && bytes[i] == 0;
    size_t index;
    {
      std::unique_lock<std::mutex> lock(Lock);
      index = Calls.size();
      if (index == GuardEndCall && Guard) {
        GuardAllocations = Guard->Allocations();
        GuardDeallocations = Guard->Deallocations();
        Guard.reset();
      }
      if (index == GuardStartCall) Guard.emplace();
    }
    if (Render) {
      for (uint32_t i = 0; i + 4 <= ASize; i += 4) PatternFrame(RenderFrame++, bytes + i);
    } else if (Captured.size() + ASize <= Captured.capacity()) {
      Captured.insert(Captured.end(), bytes, bytes + ASize);
    }
    std::unique_lock<std::mutex> lock(Lock);
    if (index == HoldCall) {
      Held = true;
      Changed.notify_all();
      Changed.wait(lock, [this] { return !Held; });
    }
    if (Calls.size() < Calls.capacity())
      Calls.push_back({ABuffer, ASize, zeroed, IO ? IO->StreamStateGet() : KSSTATE_STOP});
    Changed.notify_all();
    AProcessedSize = ASize;
    return S_OK;
  }

  std::vector<TksRealTimeTestCall> CallsGet() {
    std::lock_guard<std::mutex> lock(Lock);
    return Calls;
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(Lock);
    return Calls.size();
  }
  // Waits (real time, at most ALimit) until ACount calls have returned.
  bool CallsAwait(size_t ACount, std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, ALimit, [&] { return Calls.size() >= ACount; });
  }
  // Waits until the held call has begun.
  bool HeldAwait() {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Held; });
  }
  // Holds call AIndex (counted from 0) until Release.
  void Hold(size_t AIndex) {
    std::lock_guard<std::mutex> lock(Lock);
    HoldCall = AIndex;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    Held = false;
    HoldCall = SIZE_MAX;
    Changed.notify_all();
  }

  // Set before the pin runs; read after the control thread is done.
  bool Render = true;
  TkyxKSFilterPinIO_RealTime* IO = nullptr;
  uint64_t RenderFrame = 0;
  std::vector<uint8_t> Captured;
  size_t GuardStartCall = SIZE_MAX;
  size_t GuardEndCall = SIZE_MAX;
  int64_t GuardAllocations = -1;
  int64_t GuardDeallocations = -1;

private:
  std::vector<TksRealTimeTestCall> Calls;
  std::optional<test::TAllocationGuard> Guard;
  size_t HoldCall = SIZE_MAX;
  bool Held = false;
  std::mutex Lock;
  std::condition_variable Changed;
};

class ksFilterPinIO_RealTimeBase : public ksUserQuirkCard {
public:
  void TearDown() override {
    RtCardEnd();
    ksUserQuirkCard::TearDown();
  }
  // Releases held handlers, stops and closes the pins, and removes the card.
  void RtCardEnd() {
    for (const IRef<TksRealTimeTestHandler>& handler : FHandlers) handler->Release();
    for (IRef<IkyxKSFilterPinIO>& io : FIOs)
      if (io) {
        io->StateSet(KSSTATE_STOP);
        io->HandlerSet(nullptr);
        io->Close();
      }
    FIOs.clear();
    FHandlers.clear();
    FFilter.reset();
    CardEnd();
  }

  // The default card on its manual clock with AQuirks; AChange may change
  // the description of its streaming pins first.
  void RtCardStart(std::vector<TkyxVirtualCardQuirk> AQuirks = {},
                   const std::function<void(TkyxVirtualCardPin&)>& AChange = {}) {
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("rt");
    description.Quirks = std::move(AQuirks);
    description.ClockMode = TkyxVirtualCardClockMode::Manual;
    if (AChange)
      for (uint32_t pin : {uint32_t(CkyxVirtualCard_WavePinRender), uint32_t(CkyxVirtualCard_WavePinCapture)})
        AChange(description.Filters[CkyxVirtualCard_WaveFilter].Pins[pin]);
    FCard = FDriver->CardAdd(std::move(description));
  }
  static TkyxVirtualCardQuirk Quirk(TkyxVirtualCardQuirkKind AKind, uint32_t AValue = 0) {
    TkyxVirtualCardQuirk quirk;
    quirk.Kind = AKind;
    quirk.Value = AValue;
    return quirk;
  }

  TkyxKSFilterPin* PinObject(uint32_t APin) {
    if (!FFilter) FFilter = TkyxKSFilter::CoCreate(FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
    IRef<IkyxKSFilterPin> pin = FFilter->PinGet(APin);
    return dynamic_cast<TkyxKSFilterPin*>(pin.get());
  }
  // A real-time pin I/O of APin opened with 2 channels, 16 bits at 48 kHz.
  TkyxKSFilterPinIO_RealTime* Open(uint32_t APin = CkyxVirtualCard_WavePinRender) {
    auto* io = kyx::Create<TkyxKSFilterPinIO_RealTime>(PinObject(APin));
    FIOs.push_back(IRef<IkyxKSFilterPinIO>(static_cast<IkyxKSFilterPinIO*>(io)));
    const HRESULT initialized = io->Initialize();
    EXPECT_TRUE(SUCCEEDED(initialized)) << std::hex << initialized;
    WAVEFORMATEXTENSIBLE format = vctest::VirtualCardTest::Connect(0, 48000, 16, 2).WaveFormat;
    // The card's ranges take stereo as the front pair.
    format.dwChannelMask = 0x3;
    const HRESULT formatted = io->WaveFormatSet(format);
    EXPECT_TRUE(SUCCEEDED(formatted)) << std::hex << formatted;
    EXPECT_TRUE(io->IsValidCheck());
    return io;
  }
  HRESULT Allocate(TkyxKSFilterPinIO_RealTime* AIO, size_t ASize, void*& ABuffer, size_t& AActual) {
    if (!FClient) FClient = MakeRef<TksRealTimeTestClient>();
    uint32_t parts = 2;
    AActual = ASize;
    return AIO->BufferAllocate(ABuffer, AActual, parts, IRef<IkyxKSBufferEvents>(FClient.get()));
  }
  // A pin opened with a 3840-byte buffer (two halves of 480 frames) and a
  // recording handler.
  TkyxKSFilterPinIO_RealTime* OpenWithHandler(uint32_t APin, IRef<TksRealTimeTestHandler>& AHandler) {
    TkyxKSFilterPinIO_RealTime* io = Open(APin);
    void* buffer = nullptr;
    size_t size = 0;
    EXPECT_EQ(Allocate(io, 3840, buffer, size), S_OK);
    EXPECT_EQ(size, 3840u);
    AHandler = MakeRef<TksRealTimeTestHandler>();
    AHandler->Render = APin == CkyxVirtualCard_WavePinRender;
    AHandler->IO = io;
    FHandlers.push_back(AHandler);
    io->HandlerSet(IRef<IkyxKSFilterPinIOHandler>(AHandler.get()));
    return io;
  }

  // The real-time requests (set KSPROPSETID_RtAudio) the card saw on the
  // pin instance of AIO: property id and the card's answer.
  struct TRtRequest {
    uint32_t Id;
    uint32_t Result;
  };
  std::vector<TRtRequest> RtRequests(TkyxKSFilterPinIO_RealTime* AIO) {
    std::vector<TRtRequest> result;
    for (const TkyxVirtualCardRequestLogEntry& e : FCard->RequestLogGet(AIO->HandleGet()))
      if (e.Set == KSPROPSETID_RtAudio) result.push_back({e.Id, e.Result});
    return result;
  }
  // The notification events the card holds registered for AIO now: the
  // successful registrations less the successful unregistrations.
  int32_t RtEventsRegistered(HANDLE AHandle) {
    int32_t count = 0;
    for (const TkyxVirtualCardRequestLogEntry& e : FCard->RequestLogGet(AHandle)) {
      if (e.Set != KSPROPSETID_RtAudio || e.Result != 0) continue;
      if (e.Id == KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT) ++count;
      if (e.Id == KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT) --count;
    }
    return count;
  }

  IRef<TksRealTimeTestClient> FClient;
  IRef<IkyxKSFilter> FFilter;
  std::vector<IRef<IkyxKSFilterPinIO>> FIOs;
  std::vector<IRef<TksRealTimeTestHandler>> FHandlers;
};

}  // namespace kyx
