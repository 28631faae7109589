#pragma once
// The pin tests' fixture: the linked host test cards registered with the
// kernel-streaming layer, devices built from them as the refresh builds
// them, a configuration without its hardware refresh, a listener of a pin's
// announcements, and what an events thread does for a jack change.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksEvents.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Threads.h"

namespace kyx {

// A configuration made without its hardware refresh: the tests put the
// devices in themselves.
class hcPins_Root : public TkyxSonyx_MeasurementHostConfiguration {
protected:
  bool CreateContextApply() override { return true; }
};

// Names one object announced, and on which thread.
class hcPins_Listener : public TObject {
public:
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    if (AInitiator != Source) return;
    Names.push_back(AName);
    if (!IsMainThread()) OffMainThread = true;
    if (OnChange) OnChange(AName);
  }
  int32_t Count(const std::string& AName) const {
    return static_cast<int32_t>(std::count(Names.begin(), Names.end(), AName));
  }
  TObject* Source = nullptr;
  std::vector<std::string> Names;
  std::atomic<bool> OffMainThread{false};
  std::function<void(const std::string&)> OnChange;
};

class hcPins_Cards : public ::testing::Test {
public:
  void SetUp() override {
    static int GRun = 0;
    FPrefix = "hcpins" + std::to_string(++GRun) + "x";
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    std::vector<TkyxVirtualCardDescription> cards = kyxVirtualCard_HostTestDescriptions(2, FPrefix);
    // A nameless render pin shows its default name.
    cards[0].Filters[CkyxHostTestCard_WaveFilter].Pins[CkyxVirtualCard_WavePinRender].Name.clear();
    CardsAdjust(cards);
    for (TkyxVirtualCardDescription& card : cards) FCards.push_back(FDriver->CardAdd(std::move(card)));
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
    KSFiltersCreate();
  }
  void TearDown() override {
    delete FRoot;
    FRoot = nullptr;
    for (TkyxSonyx_MeasurementHostDevice* device : FDevices) delete device;
    FDevices.clear();
    KSFiltersRelease();
    KsDriverUnregister(FDriver.get());
  }
  virtual void CardsAdjust(std::vector<TkyxVirtualCardDescription>&) {}

  // A device of card ACard with the interfaces of AFilters, each with the
  // pins of its filter (as the refresh builds them); kept by the fixture
  // unless it is put into a configuration.
  TkyxSonyx_MeasurementHostDevice* DeviceMake(uint32_t ACard, std::vector<uint32_t> AFilters) {
    auto* device = Create<TkyxSonyx_MeasurementHostDevice>("Card " + std::to_string(ACard),
                                                           "VIRTUAL\\" + FCards[ACard]->NameGet(), "Virtual card",
                                                           "", "kyx", TkyxSetupDiDeviceCapabilities{}, "", "", 0u);
    for (uint32_t f : AFilters) {
      const std::string path = FCards[ACard]->DevicePathGet(f);
      auto* itf = Create<TkyxSonyx_MeasurementHostDeviceInterface>(FCards[ACard]->FilterGet(f).Name, path);
      IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(path);
      for (uint32_t p = 0; p < filter->PinCountGet(); ++p) {
        auto* pin = Create<TkyxSonyx_MeasurementHostDevicePin>(filter->PinGet(p));
        itf->PinsGet()->AddAndNil(pin);
      }
      device->Interfaces()->AddAndNil(itf);
    }
    return device;
  }
  TkyxSonyx_MeasurementHostDevicePin* PinOf(TkyxSonyx_MeasurementHostDevice* ADevice, int32_t AInterface,
                                            uint32_t APin) {
    return ADevice->Interfaces()->ItemGet(AInterface)->PinsGet()->ByKSPinIdGet(APin);
  }
  TkyxSonyx_MeasurementHostDevice* Kept(TkyxSonyx_MeasurementHostDevice* ADevice) {
    FDevices.push_back(ADevice);
    return ADevice;
  }

  std::string FPrefix;
  IRef<TkyxVirtualCardDriver> FDriver;
  std::vector<IRef<TkyxVirtualCard>> FCards;
  std::vector<TkyxSonyx_MeasurementHostDevice*> FDevices;
  hcPins_Root* FRoot = nullptr;
};

inline WAVEFORMATEXTENSIBLE hcPins_Stereo48k() {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = 0xFFFE;
  format.Format.nChannels = 2;
  format.Format.nSamplesPerSec = 48000;
  format.Format.wBitsPerSample = 16;
  format.Format.nBlockAlign = 4;
  format.Format.nAvgBytesPerSec = 48000 * 4;
  format.Format.cbSize = 22;
  format.Samples.wValidBitsPerSample = 16;
  format.dwChannelMask = 0x3;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

// The jack-change event of the live pin, as the events thread runs it.
inline TkyxKSEventBase* hcPins_JackEvent(TkyxSonyx_MeasurementHostDevicePin* APin) {
  auto* ks = dynamic_cast<TkyxKSFilterPin*>(APin->KSPinGet().get());
  return ks != nullptr ? ks->Events()->Find(KSEVENT_PINCAPS_JACKINFOCHANGE) : nullptr;
}

// Runs on its own thread what an events thread runs for a driver's jack
// change; ToMain is set once a call waits for the main thread.
class hcPins_EventThread {
public:
  explicit hcPins_EventThread(TkyxKSEventBase* AEvent) : FEvent(AEvent) {
    WakeMainThreadSet([this] { ToMain = true; });
  }
  ~hcPins_EventThread() {
    Join();
    WakeMainThreadSet({});
  }
  void Fire(int32_t ATimes) {
    FThread = std::thread([this, ATimes] {
      for (int32_t i = 0; i < ATimes && !Stop; ++i) FEvent->NotificationProcess();
      Done = true;
    });
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  bool WaitForCallToMain() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ToMain && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ToMain;
  }
  std::atomic<bool> ToMain{false};
  std::atomic<bool> Done{false};
  std::atomic<bool> Stop{false};

private:
  TkyxKSEventBase* FEvent;
  std::thread FThread;
};

}  // namespace kyx
