#pragma once
// Scripted mixer devices for the wrapper's and the bridge's tests: a driver
// whose mixers answer the interface queries, opens and closes as the test
// says, report changes when the test asks, and count what reached them. The
// exception reports of the program go to a list the test reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMixer.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Threads.h"

namespace kyx {

class TmmScriptedSession final : public TInterfacedObject, public IKsMixerSession {
public:
  MMRESULT Close() override {
    ++CloseCalls;
    Events = nullptr;
    return CloseAnswer;
  }
  IKsMixerEvents* Events = nullptr;
  int32_t CloseCalls = 0;
  MMRESULT CloseAnswer = MMSYSERR_NOERROR;
};

class TmmScriptedMixer final : public TInterfacedObject, public IKsMixerDevice {
public:
  explicit TmmScriptedMixer(std::string APath) : Path(std::move(APath)) {}

  MMRESULT CapsGet(MIXERCAPS2W& ACaps) override {
    if (CapsAnswer != MMSYSERR_NOERROR) return CapsAnswer;
    ACaps.ManufacturerGuid = Manufacturer;
    ACaps.ProductGuid = Product;
    ACaps.NameGuid = Name;
    return MMSYSERR_NOERROR;
  }
  MMRESULT Message(uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2) override {
    ++MessageCalls;
    if (AMessage == DRV_QUERYDEVICEINTERFACESIZE && OnSizeQuery) OnSizeQuery();
    if (AMessage == DRV_QUERYDEVICEINTERFACESIZE && (SizeScript || SizeAnswer != MMSYSERR_NOERROR)) {
      if (SizeScript) *reinterpret_cast<uint32_t*>(AParam1) = *SizeScript;
      return SizeAnswer;
    }
    if (AMessage == DRV_QUERYDEVICEINTERFACE) {
      DataSizes.push_back(static_cast<uint32_t>(AParam2));
      if (DataAnswer != MMSYSERR_NOERROR) return DataAnswer;
      if (DataScript) {
        // Exactly as many bytes as the block holds: no terminator when the
        // script is as long as the block.
        std::memcpy(reinterpret_cast<void*>(AParam1), DataScript->data(),
                    std::min<size_t>(DataScript->size(), static_cast<size_t>(AParam2)));
        return MMSYSERR_NOERROR;
      }
    }
    return KsMixerInterfaceMessage(Path, AMessage, AParam1, AParam2);
  }
  MMRESULT Open(IKsMixerEvents* AEvents, IRef<IKsMixerSession>& ASession) override {
    ++OpenCalls;
    OpenedOnMainThread = IsMainThread();
    if (OpenAnswer != MMSYSERR_NOERROR) return OpenAnswer;
    Session = MakeRef<TmmScriptedSession>();
    Session->Events = AEvents;
    Session->CloseAnswer = CloseAnswer;
    ASession = Session;
    return MMSYSERR_NOERROR;
  }

  bool OpenGet() const { return Session && Session->Events != nullptr; }
  // A change the device reports while it is open.
  void ControlReport(uint32_t AId) {
    if (OpenGet()) Session->Events->ControlChanged(AId);
  }
  void LineReport(uint32_t AId) {
    if (OpenGet()) Session->Events->LineChanged(AId);
  }

  std::string Path;
  std::optional<uint32_t> SizeScript;
  MMRESULT SizeAnswer = MMSYSERR_NOERROR;
  std::optional<std::string> DataScript;
  MMRESULT DataAnswer = MMSYSERR_NOERROR;
  std::vector<uint32_t> DataSizes;
  MMRESULT CapsAnswer = MMSYSERR_NOERROR;
  TGUID Manufacturer{}, Product{}, Name{};
  MMRESULT OpenAnswer = MMSYSERR_NOERROR;
  MMRESULT CloseAnswer = MMSYSERR_NOERROR;
  int32_t OpenCalls = 0;
  bool OpenedOnMainThread = false;
  // Called at each size query, on the caller's thread.
  std::function<void()> OnSizeQuery;
  int32_t MessageCalls = 0;
  IRef<TmmScriptedSession> Session;
};

class TmmScriptedDriver final : public TInterfacedObject, public IKsDriver, public IKsMixerSource {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  std::string NameGet() override { return "scripted mixers"; }
  uint32_t Open(std::string_view, uint32_t, IRef<IKsObject>&) override { return ERROR_FILE_NOT_FOUND; }
  std::vector<IRef<IKsMixerDevice>> MixersGet() override {
    return std::vector<IRef<IKsMixerDevice>>(Devices.begin(), Devices.end());
  }
  IRef<TmmScriptedMixer> DeviceAdd(const std::string& APath) {
    Devices.push_back(MakeRef<TmmScriptedMixer>(APath));
    return Devices.back();
  }
  void DeviceRemove(TmmScriptedMixer* ADevice) {
    for (size_t i = 0; i < Devices.size(); ++i)
      if (Devices[i].get() == ADevice) {
        Devices.erase(Devices.begin() + static_cast<ptrdiff_t>(i));
        return;
      }
  }
  std::vector<IRef<TmmScriptedMixer>> Devices;
};

class TmmReports final : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override { Messages.push_back(AException.what()); }
  std::vector<std::string> Messages;
};

// A registered scripted driver (the only mixers while the test runs) and the
// program's exception reports caught.
class mmScriptedMixers : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(ks::mixerGetNumDevs(), 0u) << "another driver's mixers are registered";
    Driver = MakeRef<TmmScriptedDriver>();
    KsDriverRegister(IRef<IKsDriver>(Driver.get()));
    Reports = MakeRef<TmmReports>();
    ReportsScope = std::make_unique<TServiceScope<IkyxApplicationExceptionHandler>>(
        ApplicationExceptionHandlerSlot, IRef<IkyxApplicationExceptionHandler>(Reports.get()));
  }
  void TearDown() override {
    ReportsScope.reset();
    KsDriverUnregister(Driver.get());
  }

  IRef<TmmScriptedDriver> Driver;
  IRef<TmmReports> Reports;
  std::unique_ptr<TServiceScope<IkyxApplicationExceptionHandler>> ReportsScope;
};

}  // namespace kyx
