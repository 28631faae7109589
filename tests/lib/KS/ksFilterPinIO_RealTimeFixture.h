#pragma once
// Real-time pin I/O on a virtual card seen through a wrapping driver that
// answers the real-time property set of its pins itself: the cyclic buffer
// (with sizes it refuses, with or without notification), a position
// register that the test moves (32-byte answer, or only a 40-byte one, or
// none), the hardware latency and the notification event, which the test
// sets. Everything else goes to the card.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO_RealTime.h"
#include "platform/rtl/ApplicationException.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"

namespace kyx {

inline constexpr char CksRealTimeTest_Prefix[] = "rt:";

struct TksRealTimeTestRules {
  // Buffer sizes answered with ERROR_INVALID_PARAMETER.
  std::set<uint32_t> SizesRefused;
  bool RefuseAllSizesBut = false;
  uint32_t SizeAccepted = 0;
  bool NotificationUnsupported = false;
  bool RegisterMissing = false;
  bool Register40 = false;
  uint32_t Accuracy = 0;
  KSRTAUDIO_HWLATENCY Latency{384, 20000, 1000};
};

struct TksRealTimeTestRequest {
  uint32_t Id;
  uint32_t Size;
};

class TksRealTimeTestDriver : public TInterfacedObject, public IKsDriver {
public:
  explicit TksRealTimeTestDriver(IKsDriver* ACardDriver) : FCardDriver(ACardDriver) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  std::string NameGet() override { return "real-time test"; }
  uint32_t Open(std::string_view APath, uint32_t ADesiredAccess, IRef<IKsObject>& AObject) override {
    const std::string_view prefix(CksRealTimeTest_Prefix);
    if (APath.substr(0, prefix.size()) != prefix) return ERROR_FILE_NOT_FOUND;
    IRef<IKsObject> inner;
    const uint32_t rc = FCardDriver->Open(APath.substr(prefix.size()), ADesiredAccess, inner);
    if (rc != 0) return rc;
    AObject = IRef<IKsObject>(new TObject_(this, inner, false));
    return 0;
  }

  // The hardware position in bytes; the control thread reads it.
  void PositionSet(uint32_t AValue) { __atomic_store_n(&Register, AValue, __ATOMIC_RELAXED); }
  // The hardware reached a half boundary: the registered event is set.
  void Notify() {
    HANDLE event;
    {
      std::lock_guard<std::mutex> lock(Lock);
      event = Event;
    }
    if (event != INVALID_HANDLE_VALUE) ks::SetEvent(event);
  }

  TksRealTimeTestRules Rules;
  std::vector<TksRealTimeTestRequest> Requests;
  std::vector<uint8_t> Buffer;
  uint32_t Register = 0;
  HANDLE Event = INVALID_HANDLE_VALUE;
  int32_t EventRegistrations = 0;
  std::mutex Lock;

private:
  uint32_t RtAudio(const TKsIoRequest& ARequest, const KSPROPERTY& AProperty, uint32_t& AReturned) {
    std::lock_guard<std::mutex> lock(Lock);
    switch (AProperty.Id) {
      case KSPROPERTY_RTAUDIO_BUFFER:
      case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION: {
        if (ARequest.InputSize < sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION)) return ERROR_INVALID_PARAMETER;
        KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION in;
        std::memcpy(&in, ARequest.Input, sizeof(in));
        Requests.push_back({AProperty.Id, in.RequestedBufferSize});
        if (AProperty.Id == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION && Rules.NotificationUnsupported)
          return ERROR_NOT_FOUND;
        if (Rules.SizesRefused.count(in.RequestedBufferSize) != 0 ||
            (Rules.RefuseAllSizesBut && in.RequestedBufferSize != Rules.SizeAccepted))
          return ERROR_INVALID_PARAMETER;
        Buffer.assign(in.RequestedBufferSize, 0);
        KSRTAUDIO_BUFFER answer{Buffer.data(), in.RequestedBufferSize, 0};
        return KsAnswer(ARequest, &answer, sizeof(answer), AReturned);
      }
      case KSPROPERTY_RTAUDIO_POSITIONREGISTER: {
        if (Rules.RegisterMissing) return ERROR_NOT_FOUND;
        if (Rules.Register40) {
          KSRTAUDIO_HWREGISTER_ALIGNED answer{&Register, 32, 48000, 1, Rules.Accuracy};
          return KsAnswer(ARequest, &answer, sizeof(answer), AReturned);
        }
        KSRTAUDIO_HWREGISTER answer{};
        answer.Register = &Register;
        answer.Width = 32;
        answer.Numerator = 48000;
        answer.Denominator = 1;
        answer.Accuracy = Rules.Accuracy;
        return KsAnswer(ARequest, &answer, sizeof(answer), AReturned);
      }
      case KSPROPERTY_RTAUDIO_HWLATENCY:
        return KsAnswer(ARequest, &Rules.Latency, sizeof(Rules.Latency), AReturned);
      case KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT:
      case KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT: {
        if (Rules.NotificationUnsupported) return ERROR_NOT_FOUND;
        KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY in;
        if (ARequest.InputSize < sizeof(in)) return ERROR_INVALID_PARAMETER;
        std::memcpy(&in, ARequest.Input, sizeof(in));
        const bool registering = AProperty.Id == KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT;
        Event = registering ? in.NotificationEvent : INVALID_HANDLE_VALUE;
        EventRegistrations += registering ? 1 : -1;
        AReturned = 0;
        return 0;
      }
      default:
        return ERROR_NOT_FOUND;
    }
  }

  class TObject_ : public TInterfacedObject, public IKsObject {
  public:
    TObject_(TksRealTimeTestDriver* AOwner, IRef<IKsObject> AInner, bool AIsPin)
        : FOwner(AOwner), FInner(std::move(AInner)), FIsPin(AIsPin) {}
    int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
    int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

    uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override {
      const TKsIoRequest& request = AIo->RequestGet();
      if (FIsPin && request.InputSize >= sizeof(KSPROPERTY)) {
        KSPROPERTY property;
        std::memcpy(&property, request.Input, sizeof(property));
        if (property.Set == KSPROPSETID_RtAudio) return FOwner->RtAudio(request, property, AReturned);
      }
      return FInner->Property(AIo, AReturned);
    }
    uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FInner->EnableEvent(AIo, AReturned); }
    uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FInner->DisableEvent(AIo, AReturned); }
    uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override { return FInner->Stream(AIo, AReturned); }
    uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                       IRef<IKsObject>& APin) override {
      IRef<IKsObject> inner;
      const uint32_t rc = FInner->PinCreate(AConnect, AConnectSize, ADesiredAccess, inner);
      if (rc != 0) return rc;
      APin = IRef<IKsObject>(new TObject_(FOwner, inner, true));
      return 0;
    }
    uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) override {
      return FInner->AllocatorCreate(AFraming, AAllocator);
    }
    void Cancel(IKsIo* AIo) override { FInner->Cancel(AIo); }
    void Closed() override { FInner->Closed(); }

  private:
    TksRealTimeTestDriver* FOwner;
    IRef<IKsObject> FInner;
    bool FIsPin;
  };

  IKsDriver* FCardDriver;
};

// The stream buffer's client.
class TksRealTimeTestClient : public TInterfacedObject, public IkyxKSBufferEvents {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  bool IsAttachedGet() override { return true; }
  void BufferDisposed(void* ABuffer) override { Disposed.push_back(ABuffer); }
  std::vector<void*> Disposed;
};

// A data handler that records what it was handed (address, size, and
// whether the half was all zero).
struct TksRealTimeTestCall {
  void* Buffer;
  uint32_t Size;
  bool Zeroed;
};
class TksRealTimeTestHandler : public TInterfacedObject, public IkyxKSFilterPinIOHandler {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  HRESULT BufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) override {
    bool zeroed = true;
    for (uint32_t i = 0; i < ASize; ++i) zeroed = zeroed && static_cast<uint8_t*>(ABuffer)[i] == 0;
    {
      std::lock_guard<std::mutex> lock(Lock);
      if (Calls.size() < Calls.capacity()) Calls.push_back({ABuffer, ASize, zeroed});
    }
    AProcessedSize = ASize;
    return S_OK;
  }
  std::vector<TksRealTimeTestCall> CallsGet() {
    std::lock_guard<std::mutex> lock(Lock);
    return Calls;
  }
  TksRealTimeTestHandler() { Calls.reserve(256); }
  std::vector<TksRealTimeTestCall> Calls;
  std::mutex Lock;
};

class ksFilterPinIO_RealTimeBase : public ksUserQuirkCard {
public:
  void SetUp() override {
    ksUserQuirkCard::SetUp();
    FWrap = MakeRef<TksRealTimeTestDriver>(FDriver.get());
    KsDriverRegister(IRef<IKsDriver>(FWrap.get()));
    CardStart("rt");
  }
  void TearDown() override {
    for (IRef<IkyxKSFilterPinIO>& io : FIOs)
      if (io) {
        io->StateSet(KSSTATE_STOP);
        io->Close();
      }
    FIOs.clear();
    FFilter.reset();
    KsDriverUnregister(FWrap.get());
    FWrap.reset();
    ksUserQuirkCard::TearDown();
  }

  TkyxKSFilterPin* PinObject(uint32_t APin) {
    if (!FFilter) FFilter = TkyxKSFilter::CoCreate(CksRealTimeTest_Prefix + FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
    IRef<IkyxKSFilterPin> pin = FFilter->PinGet(APin);
    return dynamic_cast<TkyxKSFilterPin*>(pin.get());
  }
  // A real-time pin I/O of APin opened with 2 channels, 16 bits at 48 kHz.
  TkyxKSFilterPinIO_RealTime* Open(uint32_t APin = CkyxVirtualCard_WavePinRender) {
    auto* io = kyx::Create<TkyxKSFilterPinIO_RealTime>(PinObject(APin));
    FIOs.push_back(IRef<IkyxKSFilterPinIO>(static_cast<IkyxKSFilterPinIO*>(io)));
    const HRESULT initialized = io->Initialize();
    EXPECT_TRUE(SUCCEEDED(initialized)) << std::hex << initialized;
    const HRESULT formatted = io->WaveFormatSet(vctest::VirtualCardTest::Connect(0, 48000, 16, 2).WaveFormat);
    EXPECT_TRUE(SUCCEEDED(formatted)) << std::hex << formatted << " if " << io->Connect().Interface.Id << " tag "
                                      << io->Connect().fmt.wfx.Format.wFormatTag << " ch " << io->Connect().fmt.wfx.Format.nChannels << " prio " << io->Connect().Priority.PriorityClass;
    EXPECT_TRUE(io->IsValidCheck());
    return io;
  }
  HRESULT Allocate(TkyxKSFilterPinIO_RealTime* AIO, size_t ASize, void*& ABuffer, size_t& AActual) {
    if (!FClient) FClient = MakeRef<TksRealTimeTestClient>();
    uint32_t parts = 2;
    AActual = ASize;
    return AIO->BufferAllocate(ABuffer, AActual, parts, IRef<IkyxKSBufferEvents>(FClient.get()));
  }

  IRef<TksRealTimeTestDriver> FWrap;
  IRef<TksRealTimeTestClient> FClient;
  IRef<IkyxKSFilter> FFilter;
  std::vector<IRef<IkyxKSFilterPinIO>> FIOs;
};

}  // namespace kyx
