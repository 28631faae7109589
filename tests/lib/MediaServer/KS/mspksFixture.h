#pragma once
// The pin stream processor on a virtual card without the media server: a
// small context stands in for the server's (it hands out one event per part
// buffer and records what the processor tells it), a sink and a source
// stand in for the analysis side, and the card runs on its manual clock, so
// that a test completes transfers by advancing it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksUser.h"
#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

namespace kyx {

// The server's side of one stream.
class TmspksContext : public TInterfacedObject, public IkyxMediaStreamProcessorContext {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  uint32_t BufferCount = 3;
  uint32_t Frames = 960;
  double DurationMin__ms = 20.0;
  int32_t RateDefault = 48000;
  // BufferAdd of the part with this index (counted over the context's life)
  // answers FailResult.
  int32_t FailAddAt = -1;
  HRESULT FailResult = E_OUTOFMEMORY;

  struct TAdded {
    void* Buffer;
    uint32_t Frames;
    TEvent* Event;
  };
  std::vector<TAdded> Added;
  std::vector<void*> Removed;
  std::vector<std::pair<TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState>> States;
  // A pin I/O's notification thread adds to States too.
  std::mutex StatesLock;
  int32_t ResetBegins = 0;
  int32_t ResetEnds = 0;
  // Runs inside ProcessorStateNotify, after the call was recorded.
  std::function<void()> OnStateNotify;
  // ProcessorResetEnd initialises the processor again, as the server does.
  bool ReinitializeOnResetEnd = false;
  HRESULT ReinitializeResult = E_UNEXPECTED;
  // The events stay until the context goes, unless EventsFreedOnRemove:
  // then BufferRemove frees the part's event (and clears its Added entry's
  // Event), as the server does with the part's record.
  std::vector<std::unique_ptr<TEvent>> Events;
  bool EventsFreedOnRemove = false;

  uint32_t BufferCountRequestedGet() override { return BufferCount; }
  uint32_t FramesPerBufferRequestedGet() override { return Frames; }
  double PartBufferDurationMin_msGet() override { return DurationMin__ms; }
  int32_t SampleRateDefault_HzGet() override { return RateDefault; }
  uint32_t ThreadIDGet() override { return 0; }
  HRESULT BufferAdd(void* ABuffer, uint32_t AFrameCount, TEvent*& AhEvent_BufferReady) override {
    const int32_t index = FAddCalls++;
    if (index == FailAddAt) return FailResult;
    Events.push_back(std::make_unique<TEvent>(false, false));
    AhEvent_BufferReady = Events.back().get();
    Added.push_back({ABuffer, AFrameCount, AhEvent_BufferReady});
    return S_OK;
  }
  HRESULT BufferRemove(void* ABuffer) override {
    Removed.push_back(ABuffer);
    if (EventsFreedOnRemove)
      for (size_t i = Added.size(); i-- > 0;)
        if (Added[i].Buffer == ABuffer && Added[i].Event != nullptr) {
          Events[i].reset();
          Added[i].Event = nullptr;
          break;
        }
    return S_OK;
  }
  HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState,
                              TkyxMediaStreamConnectionState) override {
    ++ResetBegins;
    return S_OK;
  }
  HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>& AProcessor, TkyxMediaStreamConnectionState,
                            TkyxMediaStreamConnectionState) override {
    ++ResetEnds;
    if (ReinitializeOnResetEnd)
      ReinitializeResult = AProcessor->Initialize(IRef<IkyxMediaStreamProcessorContext>(this));
    return S_OK;
  }
  HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState AStateFrom,
                               TkyxMediaStreamConnectionState AStateTo) override {
    {
      std::lock_guard lock(StatesLock);
      States.emplace_back(AStateFrom, AStateTo);
    }
    if (OnStateNotify) OnStateNotify();
    return S_OK;
  }

private:
  int32_t FAddCalls = 0;
};

// A sink that keeps what it is written into room reserved beforehand, so
// that writing allocates nothing.
class TmspksSink : public TInterfacedObject, public IkyxMediaStreamSink2 {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  explicit TmspksSink(size_t ARoom = 0) { Bytes.reserve(ARoom); }

  std::vector<uint8_t> Bytes;
  std::vector<uint64_t> Positions;
  int32_t Writes = 0;
  int32_t Resets = 0;
  IRef<IkyxMediaFormat> FormatDefault;

  std::string FriendlyNameGet() override { return "test sink"; }
  void BuffersInitializedNotify(uint32_t, uint32_t) override {}
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {
    ++Resets;
  }
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) override {
    FormatDefault = ABufferFormat;
    return S_OK;
  }
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override {
    ++Writes;
    if (Positions.size() < Positions.capacity()) Positions.push_back(APHeader->Position);
    const auto* bytes = static_cast<const uint8_t*>(ABuffer);
    const size_t room = Bytes.capacity() - Bytes.size();
    Bytes.insert(Bytes.end(), bytes, bytes + std::min<size_t>(room, APHeader->BufferSizeInBytes));
    return S_OK;
  }
};

// A source of the bytes given; it reports no more data once Limit bytes
// were read (Limit: all of Data when not set smaller).
class TmspksSource : public TInterfacedObject, public IkyxMediaStreamSource2 {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  std::vector<uint8_t> Data;
  size_t Limit = SIZE_MAX;
  // The most one Read hands out.
  size_t ChunkMax = SIZE_MAX;
  size_t Read_ = 0;

  std::string FriendlyNameGet() override { return "test source"; }
  void BuffersInitializedNotify(uint32_t, uint32_t) override {}
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {}
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>&) override { return S_OK; }
  bool HasData() override { return Read_ < std::min(Limit, Data.size()); }
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    const size_t left = std::min(Limit, Data.size()) - std::min(Read_, std::min(Limit, Data.size()));
    ABytesRead = std::min<size_t>({left, APHeader->BufferSizeInBytes, ChunkMax});
    if (ABytesRead > 0) std::memcpy(ABuffer, Data.data() + Read_, ABytesRead);
    Read_ += ABytesRead;
    return ABytesRead > 0 ? S_OK : S_FALSE;
  }
};

// A stereo 16-bit format of the card's ranges.
inline WAVEFORMATEXTENSIBLE mspksFormat(uint32_t ARate, uint16_t ABits = 16, uint16_t AChannels = 2) {
  WAVEFORMATEXTENSIBLE format = vctest::VirtualCardTest::Connect(0, ARate, ABits, AChannels).WaveFormat;
  format.dwChannelMask = (1u << AChannels) - 1;
  return format;
}

class mspksCard : public testing::Test {
public:
  void SetUp() override {
    FClock = MakeRef<TManualClockService>();
    FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()));
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
    FEntries = KSEntryPoints();
  }
  void TearDown() override {
    KSEntryPoints() = FEntries;
    FProcessors.clear();
    for (IRef<IkyxKSFilterPinIO>& io : FIOs)
      if (io) {
        io->StateSet(KSSTATE_STOP);
        io->HandlerSet(nullptr);
        io->Close();
      }
    FIOs.clear();
    FFilter.reset();
    if (FCard) FDriver->CardRemove(FCard.get());
    FCard.reset();
    KsDriverUnregister(FDriver.get());
    FDriver.reset();
    FClockScope.reset();
  }

  // The default card on its manual clock; ARealTime: the wave pins offer
  // the looped (real-time) interface, else only block streaming.
  void CardStart(bool ARealTime) {
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription(ARealTime ? "msp-rt" : "msp-block");
    description.ClockMode = TkyxVirtualCardClockMode::Manual;
    for (uint32_t pin : {uint32_t(CkyxVirtualCard_WavePinRender), uint32_t(CkyxVirtualCard_WavePinCapture)})
    {
      TkyxVirtualCardPin& p = description.Filters[CkyxVirtualCard_WaveFilter].Pins[pin];
      p.RealTime = ARealTime;
      // A real-time pin connects with the interface it lists first: the
      // looped one, whose position reports its loop.
      if (ARealTime)
        p.Interfaces = {KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0},
                        KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
    }
    FCard = FDriver->CardAdd(std::move(description));
    FFilter = TkyxKSFilter::CoCreate(FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
    ASSERT_TRUE(FFilter->IsValidCheck());
  }
  // The pin with its I/O opened in AFormat.
  IRef<IkyxKSFilterPin> PinOpen(uint32_t APin, const WAVEFORMATEXTENSIBLE& AFormat) {
    IRef<IkyxKSFilterPin> pin = FFilter->PinGet(APin);
    IRef<IkyxKSFilterPinIO> io = pin->IOGet();
    EXPECT_TRUE(SUCCEEDED(io->Initialize()));
    const HRESULT formatted = io->WaveFormatSet(AFormat);
    EXPECT_TRUE(SUCCEEDED(formatted)) << std::hex << formatted;
    FIOs.push_back(io);
    return pin;
  }
  // The processor object behind an interface made by CoCreate.
  template <class T = TkyxMediaStreamProcessor_KSPin>
  T* Obj(const IRef<IkyxMediaStreamProcessor>& AProcessor) {
    return dynamic_cast<T*>(AProcessor.get());
  }
  IRef<IkyxMediaStreamProcessor> Capture(const IRef<IkyxKSFilterPin>& APin, const IRef<TmspksSink>& ASink) {
    IRef<IkyxMediaStreamProcessor> p =
        TkyxMediaStreamProcessor_KSPin_Source::CoCreate(APin, IRef<IkyxMediaStreamSink2>(ASink.get()));
    FProcessors.push_back(p);
    return p;
  }
  IRef<IkyxMediaStreamProcessor> Render(const IRef<IkyxKSFilterPin>& APin, const IRef<TmspksSource>& ASource,
                                        const IRef<TmspksSink>& AMonitor = {}) {
    IRef<IkyxMediaStreamProcessor> p = TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(
        APin, IRef<IkyxMediaStreamSource2>(ASource.get()), IRef<IkyxMediaStreamSink2>(AMonitor.get()));
    FProcessors.push_back(p);
    return p;
  }
  // The processor's own allocator is used: the pin I/O offers none.
  void OwnAllocatorForce() { KSEntryPoints().KsCreateAllocator = nullptr; }

  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
  IRef<TkyxVirtualCardDriver> FDriver;
  IRef<TkyxVirtualCard> FCard;
  IRef<IkyxKSFilter> FFilter;
  TkyxKSEntryPoints FEntries;
  std::vector<IRef<IkyxKSFilterPinIO>> FIOs;
  std::vector<IRef<IkyxMediaStreamProcessor>> FProcessors;
};

}  // namespace kyx
