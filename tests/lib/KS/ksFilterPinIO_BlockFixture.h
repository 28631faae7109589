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

class TksBlockTestDriver : public TInterfacedObject, public IKsDriver {
public:
  explicit TksBlockTestDriver(IKsDriver* ACardDriver) : FCardDriver(ACardDriver) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  std::string NameGet() override { return "block test"; }
  uint32_t Open(std::string_view APath, uint32_t ADesiredAccess, IRef<IKsObject>& AObject) override {
    const std::string_view prefix(CksBlockTest_Prefix);
    if (APath.substr(0, prefix.size()) != prefix) return ERROR_FILE_NOT_FOUND;
    IRef<IKsObject> inner;
    const uint32_t rc = FCardDriver->Open(APath.substr(prefix.size()), ADesiredAccess, inner);
    if (rc != 0) return rc;
    AObject = IRef<IKsObject>(new TObject_(this, inner, false));
    return 0;
  }

  // Under the wrapper's lock: the card may complete requests on its thread.
  TksBlockTestRules Rules;
  std::vector<TKSSTATE> StatesSet;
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

  std::vector<TKSSTATE> StatesSetTake() {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    std::vector<TKSSTATE> result;
    result.swap(StatesSet);
    return result;
  }

private:
  class TObject_ : public TInterfacedObject, public IKsObject {
  public:
    TObject_(TksBlockTestDriver* AOwner, IRef<IKsObject> AInner, bool AIsPin)
        : FOwner(AOwner), FInner(std::move(AInner)), FIsPin(AIsPin) {}
    int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
    int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

    uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override {
      const TKsIoRequest& request = AIo->RequestGet();
      if (FIsPin && request.InputSize >= sizeof(KSPROPERTY)) {
        KSPROPERTY property;
        std::memcpy(&property, request.Input, sizeof(property));
        if (property.Set == KSPROPSETID_Connection) {
          std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
          TksBlockTestRules& rules = FOwner->Rules;
          if (property.Id == KSPROPERTY_CONNECTION_STATE && (property.Flags & KSPROPERTY_TYPE_SET) != 0 &&
              request.OutputSize >= 4) {
            TKSSTATE state;
            std::memcpy(&state, request.Output, 4);
            FOwner->StatesSet.push_back(state);
            if (rules.FailState && *rules.FailState == state) return rules.FailStateError;
            if (rules.FakeState && *rules.FakeState == state) return 0;
            if (rules.HoldState && *rules.HoldState == state && !FOwner->FHeldIo) {
              FOwner->FHeldIo = IRef<IKsIo>(AIo);
              FOwner->FHeldInner = FInner;
              return ERROR_IO_PENDING;
            }
          }
          if (property.Id == KSPROPERTY_CONNECTION_STATE && (property.Flags & KSPROPERTY_TYPE_GET) != 0)
            ++FOwner->StateGets;
          if (property.Id == KSPROPERTY_CONNECTION_DATAFORMAT && (property.Flags & KSPROPERTY_TYPE_SET) != 0) {
            ++FOwner->DataFormatSets;
            if (rules.FakeDataFormat) return 0;
          }
          if (property.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING && rules.FramingRefused) return ERROR_NOT_FOUND;
          if (property.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING && rules.Framing)
            return KsAnswer(request, &*rules.Framing, sizeof(KSALLOCATOR_FRAMING), AReturned);
          if (property.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX && rules.FramingEx) {
            if (rules.FramingEx->empty()) return ERROR_NOT_FOUND;
            return KsAnswer(request, rules.FramingEx->data(), static_cast<uint32_t>(rules.FramingEx->size()),
                            AReturned);
          }
        }
      }
      return FInner->Property(AIo, AReturned);
    }
    uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FInner->EnableEvent(AIo, AReturned); }
    uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FInner->DisableEvent(AIo, AReturned); }
    uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override {
      {
        std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
        if (FOwner->Rules.FakeStream) {
          if (FOwner->Rules.StreamError != 0) return FOwner->Rules.StreamError;
          FOwner->StreamsKept.push_back(IRef<IKsIo>(AIo));
          return ERROR_IO_PENDING;
        }
      }
      return FInner->Stream(AIo, AReturned);
    }
    uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                       IRef<IKsObject>& APin) override {
      IRef<IKsObject> inner;
      const uint32_t rc = FInner->PinCreate(AConnect, AConnectSize, ADesiredAccess, inner);
      if (rc != 0) return rc;
      {
        std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
        ++FOwner->PinsCreated;
      }
      APin = IRef<IKsObject>(new TObject_(FOwner, inner, true));
      return 0;
    }
    uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) override {
      {
        std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
        FOwner->AllocatorsCreated.push_back(AFraming);
        if (FOwner->Rules.FakeAllocator) {
          ++FOwner->AllocatorsOpen;
          AAllocator = IRef<IKsObject>(new TksBlockTestAllocator(FOwner, AFraming));
          return 0;
        }
      }
      return FInner->AllocatorCreate(AFraming, AAllocator);
    }
    void Cancel(IKsIo* AIo) override {
      {
        std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
        for (IRef<IKsIo>& kept : FOwner->StreamsKept)
          if (kept.get() == AIo && !kept->CompletedCheck()) kept->Complete(ERROR_OPERATION_ABORTED, 0);
      }
      FInner->Cancel(AIo);
    }
    void Closed() override {
      {
        std::lock_guard<std::recursive_mutex> lock(FOwner->Lock);
        if (FIsPin)
          for (IRef<IKsIo>& kept : FOwner->StreamsKept)
            if (!kept->CompletedCheck()) kept->Complete(ERROR_OPERATION_ABORTED, 0);
      }
      FInner->Closed();
    }

  private:
    TksBlockTestDriver* FOwner;
    IRef<IKsObject> FInner;
    bool FIsPin;
  };

  IKsDriver* FCardDriver;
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
