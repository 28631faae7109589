#pragma once
// Block pin I/O on a virtual card seen through a wrapping driver: the
// wrapper logs the connection states set on pins, may refuse or fake one,
// may answer the pin's allocator framing itself, and may stand in for the
// card's kernel allocator and its stream requests, so that each rule of the
// block pin can be shown alone.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO_Block.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/KS/ksPassThroughDriverFixture.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"

namespace kyx {

inline constexpr char CksBlockTest_Prefix[] = "blk:";

class TksBlockTestDriver;

// What the wrapper does instead of the card.
struct TksBlockTestRules {
  // Connection-state sets of this value fail with FailStateError.
  std::optional<TKSSTATE> FailState;
  uint32_t FailStateError = ERROR_GEN_FAILURE;
  // Connection-state sets of this value succeed without reaching the card.
  std::optional<TKSSTATE> FakeState;
  // The pin's framing answers; an empty extended framing answers
  // ERROR_NOT_FOUND. Unset: the card answers.
  std::optional<KSALLOCATOR_FRAMING> Framing;
  bool FramingRefused = false;
  std::optional<std::vector<uint8_t>> FramingEx;
  // Allocators are the wrapper's own; their status reports this frame size
  // and frame count instead of the framing they were made with when set.
  bool FakeAllocator = false;
  std::optional<uint32_t> StatusFrameSize;
  std::optional<uint32_t> StatusFrames;
  // Stream requests are kept by the wrapper (pending) instead of the card;
  // a non-zero StreamError answers them at once.
  bool FakeStream = false;
  uint32_t StreamError = 0;
  // Data-format sets succeed without reaching the card.
  bool FakeDataFormat = false;
  // A connection-state set of this value is kept pending until
  // StateHeldRelease passes it on.
  std::optional<TKSSTATE> HoldState;
};

// The wrapper's own allocator: it reports the framing it was made with.
class TksBlockTestAllocator : public TInterfacedObject, public IKsObject {
public:
  TksBlockTestAllocator(TksBlockTestDriver* AOwner, const KSALLOCATOR_FRAMING& AFraming)
      : FOwner(AOwner), FFraming(AFraming) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t EnableEvent(IKsIo*, uint32_t&) override { return ERROR_NOT_FOUND; }
  uint32_t DisableEvent(IKsIo*, uint32_t&) override { return ERROR_NOT_FOUND; }
  uint32_t Stream(IKsIo*, uint32_t&) override { return ERROR_NOT_SUPPORTED; }
  uint32_t PinCreate(const KSPIN_CONNECT*, uint32_t, uint32_t, IRef<IKsObject>&) override {
    return ERROR_NOT_SUPPORTED;
  }
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING&, IRef<IKsObject>&) override { return ERROR_NOT_SUPPORTED; }
  void Cancel(IKsIo*) override {}
  void Closed() override;

private:
  TksBlockTestDriver* FOwner;
  KSALLOCATOR_FRAMING FFraming;
};

class TksBlockTestDriver : public TksPassThroughDriver {
public:
  explicit TksBlockTestDriver(IKsDriver* ACardDriver)
      : TksPassThroughDriver(ACardDriver, CksBlockTest_Prefix, "block test") {}

  // Under the wrapper's lock: the card may complete requests on its thread.
  TksBlockTestRules Rules;
  std::vector<KSALLOCATOR_FRAMING> AllocatorsCreated;
  int32_t AllocatorsOpen = 0;
  int32_t PinsCreated = 0;
  int32_t DataFormatSets = 0;
  int32_t StateGets = 0;
  std::vector<IRef<IKsIo>> StreamsKept;
  std::recursive_mutex Lock;

  bool StateHeldCheck() {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    return bool(FHeldIo);
  }
  // Passes the held state request on to the card and completes it with the
  // card's answer.
  void StateHeldRelease() {
    IRef<IKsIo> io;
    IRef<IKsObject> inner;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock);
      io = std::move(FHeldIo);
      inner = std::move(FHeldInner);
      Rules.HoldState.reset();
    }
    if (!io) return;
    uint32_t returned = 0;
    const uint32_t rc = inner->Property(io.get(), returned);
    io->Complete(rc, returned);
  }

  // The connection states set on pins since the last call.
  std::vector<TKSSTATE> StatesSetTake() {
    std::vector<TKSSTATE> states;
    for (const TksPassThroughEntry& e : RecordTake())
      if (e.Instance > 0 && e.StateSetCheck()) states.push_back(static_cast<TKSSTATE>(*e.Value));
    return states;
  }

protected:
  std::optional<uint32_t> PropertyReplace(TksPassThroughObject& AObject, IKsIo* AIo,
                                          const TksPassThroughEntry& AProperty, uint32_t& AReturned) override {
    if (!AObject.IsPinCheck() || AProperty.Set != KSPROPSETID_Connection) return std::nullopt;
    const TKsIoRequest& request = AIo->RequestGet();
    std::lock_guard<std::recursive_mutex> lock(Lock);
    const bool get = (AProperty.Flags & KSPROPERTY_TYPE_GET) != 0;
    const bool set = (AProperty.Flags & KSPROPERTY_TYPE_SET) != 0;
    if (AProperty.StateSetCheck()) {
      const auto state = static_cast<TKSSTATE>(*AProperty.Value);
      if (Rules.FailState && *Rules.FailState == state) return Rules.FailStateError;
      if (Rules.FakeState && *Rules.FakeState == state) return 0u;
      if (Rules.HoldState && *Rules.HoldState == state && !FHeldIo) {
        FHeldIo = IRef<IKsIo>(AIo);
        FHeldInner = AObject.InnerGet();
        return uint32_t(ERROR_IO_PENDING);
      }
    }
    if (AProperty.Id == KSPROPERTY_CONNECTION_STATE && get) ++StateGets;
    if (AProperty.Id == KSPROPERTY_CONNECTION_DATAFORMAT && set) {
      ++DataFormatSets;
      if (Rules.FakeDataFormat) return 0u;
    }
    if (AProperty.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING && Rules.FramingRefused)
      return uint32_t(ERROR_NOT_FOUND);
    if (AProperty.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING && Rules.Framing)
      return KsAnswer(request, &*Rules.Framing, sizeof(KSALLOCATOR_FRAMING), AReturned);
    if (AProperty.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX && Rules.FramingEx) {
      if (Rules.FramingEx->empty()) return uint32_t(ERROR_NOT_FOUND);
      return KsAnswer(request, Rules.FramingEx->data(), static_cast<uint32_t>(Rules.FramingEx->size()), AReturned);
    }
    return std::nullopt;
  }
  std::optional<uint32_t> StreamReplace(TksPassThroughObject& /*AObject*/, IKsIo* AIo,
                                        uint32_t& /*AReturned*/) override {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    if (!Rules.FakeStream) return std::nullopt;
    if (Rules.StreamError != 0) return Rules.StreamError;
    StreamsKept.push_back(IRef<IKsIo>(AIo));
    return uint32_t(ERROR_IO_PENDING);
  }
  std::optional<uint32_t> AllocatorCreateReplace(const KSALLOCATOR_FRAMING& AFraming,
                                                 IRef<IKsObject>& AAllocator) override {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    AllocatorsCreated.push_back(AFraming);
    if (!Rules.FakeAllocator) return std::nullopt;
    ++AllocatorsOpen;
    AAllocator = IRef<IKsObject>(new TksBlockTestAllocator(this, AFraming));
    return 0u;
  }
  void PinCreated(TksPassThroughObject& /*APin*/) override {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    ++PinsCreated;
  }
  void Cancelling(TksPassThroughObject& /*AObject*/, IKsIo* AIo) override {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    for (IRef<IKsIo>& kept : StreamsKept)
      if (kept.get() == AIo && !kept->CompletedCheck()) kept->Complete(ERROR_OPERATION_ABORTED, 0);
  }
  // A pin's close ends the stream requests kept for it.
  void Closing(TksPassThroughObject& AObject) override {
    if (!AObject.IsPinCheck()) return;
    std::lock_guard<std::recursive_mutex> lock(Lock);
    for (IRef<IKsIo>& kept : StreamsKept)
      if (!kept->CompletedCheck()) kept->Complete(ERROR_OPERATION_ABORTED, 0);
  }

private:
  IRef<IKsIo> FHeldIo;
  IRef<IKsObject> FHeldInner;
};

inline uint32_t TksBlockTestAllocator::Property(IKsIo* AIo, uint32_t& AReturned) {
  const TKsIoRequest& request = AIo->RequestGet();
  if (request.InputSize < sizeof(KSPROPERTY)) return ERROR_INVALID_PARAMETER;
  KSPROPERTY property;
  std::memcpy(&property, request.Input, sizeof(property));
  if (property.Set != KSPROPSETID_StreamAllocator || property.Id != KSPROPERTY_STREAMALLOCATOR_STATUS ||
      (property.Flags & KSPROPERTY_TYPE_GET) == 0)
    return ERROR_NOT_FOUND;
  KSSTREAMALLOCATOR_STATUS status{};
  status.Framing = FFraming;
  {
    std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
    if (FOwner->Rules.StatusFrameSize) status.Framing.FrameSize = *FOwner->Rules.StatusFrameSize;
    if (FOwner->Rules.StatusFrames) status.Framing.Frames = *FOwner->Rules.StatusFrames;
  }
  return KsAnswer(request, &status, sizeof(status), AReturned);
}

inline void TksBlockTestAllocator::Closed() {
  std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
  --FOwner->AllocatorsOpen;
}

// A stream buffer's client.
class TksBlockTestClient : public TInterfacedObject, public IkyxKSBufferEvents {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  bool IsAttachedGet() override { return Attached; }
  void BufferDisposed(void* ABuffer) override {
    Disposed.push_back(ABuffer);
    if (Raise) throw Exception("client failed to let go");
  }
  bool Attached = true;
  bool Raise = false;
  std::vector<void*> Disposed;
};

class TksBlockTestReports : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  void HandleException(const std::exception& AException) override { Messages.push_back(AException.what()); }
  std::vector<std::string> Messages;
};

// An extended framing of one item.
inline std::vector<uint8_t> ksBlockTest_FramingEx(const TGUID& AMemoryType, uint32_t AFrames, uint32_t AFileAlignment,
                                                  uint32_t AMinFrameSize, uint32_t AMaxFrameSize) {
  KSALLOCATOR_FRAMING_EX framing{};
  framing.CountItems = 1;
  KS_FRAMING_ITEM& item = framing.FramingItem[0];
  item.MemoryType = AMemoryType;
  item.Frames = AFrames;
  item.FileAlignment = AFileAlignment;
  item.FramingRange.Range.MinFrameSize = AMinFrameSize;
  item.FramingRange.Range.MaxFrameSize = AMaxFrameSize;
  std::vector<uint8_t> bytes(sizeof(framing));
  std::memcpy(bytes.data(), &framing, sizeof(framing));
  return bytes;
}

// A wave format of the extensible form.
inline WAVEFORMATEXTENSIBLE ksBlockTest_Format(uint32_t ARate, uint16_t ABits, uint16_t AChannels,
                                               const TGUID& ASub = KSDATAFORMAT_SUBTYPE_PCM) {
  WAVEFORMATEXTENSIBLE format = vctest::VirtualCardTest::Connect(0, ARate, ABits, AChannels, ASub).WaveFormat;
  // Mono is the front centre speaker; more channels take the lowest bits.
  format.dwChannelMask = AChannels == 1 ? 0x4u : (1u << AChannels) - 1;
  return format;
}

class ksFilterPinIO_BlockBase : public ksUserQuirkCard {
public:
  void SetUp() override {
    ksUserQuirkCard::SetUp();
    FWrap = MakeRef<TksBlockTestDriver>(FDriver.get());
    KsDriverRegister(IRef<IKsDriver>(FWrap.get()));
    FReports = MakeRef<TksBlockTestReports>();
    FReportsPrevious = ApplicationExceptionHandlerSet(IRef<IkyxApplicationExceptionHandler>(FReports.get()));
    FEntries = KSEntryPoints();
  }
  void TearDown() override {
    KSEntryPoints() = FEntries;
    for (IRef<IkyxKSFilterPinIO>& io : FIOs)
      if (io) io->Close();
    FIOs.clear();
    FFilter.reset();
    ApplicationExceptionHandlerSet(FReportsPrevious);
    KsDriverUnregister(FWrap.get());
    FWrap.reset();
    ksUserQuirkCard::TearDown();
  }

  // The filter of the card through the wrapper.
  void FilterOpen_(uint32_t AFilter = CkyxVirtualCard_WaveFilter) {
    if (FFilter) return;
    // Directly on the card, the handles the program holds are the card's
    // own (its RUN frames answer for them).
    FFilter = TkyxKSFilter::CoCreate((FDirect ? std::string() : std::string(CksBlockTest_Prefix)) +
                                     FCard->DevicePathGet(AFilter));
    ASSERT_TRUE(FFilter->IsValidCheck());
  }
  TkyxKSFilterPin* PinObject(uint32_t APin) {
    FilterOpen_();
    IRef<IkyxKSFilterPin> pin = FFilter->PinGet(APin);
    return dynamic_cast<TkyxKSFilterPin*>(pin.get());
  }
  // A block pin I/O of APin; the fixture closes it at the end.
  template <class T = TkyxKSFilterPinIO_Block>
  T* BlockCreate(uint32_t APin) {
    T* block = kyx::Create<T>(PinObject(APin));
    FIOs.push_back(IRef<IkyxKSFilterPinIO>(static_cast<IkyxKSFilterPinIO*>(block)));
    return block;
  }
  // A block pin I/O of APin opened with AFormat.
  template <class T = TkyxKSFilterPinIO_Block>
  T* BlockOpen(uint32_t APin, const WAVEFORMATEXTENSIBLE& AFormat) {
    T* block = BlockCreate<T>(APin);
    const HRESULT initialized = block->Initialize();
    EXPECT_TRUE(SUCCEEDED(initialized)) << std::hex << initialized;
    const HRESULT set = block->WaveFormatSet(AFormat);
    EXPECT_TRUE(SUCCEEDED(set)) << std::hex << set;
    EXPECT_TRUE(block->IsValidCheck());
    return block;
  }

  bool FDirect = false;
  IRef<TksBlockTestDriver> FWrap;
  IRef<TksBlockTestReports> FReports;
  IRef<IkyxApplicationExceptionHandler> FReportsPrevious;
  TkyxKSEntryPoints FEntries;
  IRef<IkyxKSFilter> FFilter;
  std::vector<IRef<IkyxKSFilterPinIO>> FIOs;
};

}  // namespace kyx
