#pragma once
// Virtual cards as the devices of the kernel-streaming layer's tests: a
// registered driver, one card at a time, the card's clock under the test's
// hand, filter and pin handles opened as the program opens them, and the
// owner objects that hold the layer's handle owners.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/KS/ksUser.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"
#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

namespace kyx {

// The smallest object a handle owner serves: it holds its TkyxKSUser as a
// filter, pin or node of the program does, and the owner's end closes the
// handle.
class TksUserQuirkOwner : public TObject {
public:
  explicit TksUserQuirkOwner(TkyxKSUser* AKSParent = nullptr) : KS(AKSParent, this) {}
  TkyxKSUser KS;
};

class ksUserQuirkCard : public testing::Test {
public:
  void SetUp() override {
    FClock = MakeRef<TManualClockService>();
    FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()));
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  }
  void TearDown() override {
    CardEnd();
    KsDriverUnregister(FDriver.get());
    FDriver.reset();
    // The card's thread waits on this clock; the card is gone by now.
    FClockScope.reset();
  }

  // A default card with AQuirks in its table from the start.
  void CardStart(const std::string& AName, std::vector<TkyxVirtualCardQuirk> AQuirks = {}) {
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription(AName);
    description.Quirks = std::move(AQuirks);
    FCard = FDriver->CardAdd(std::move(description));
  }
  // The handles on the card must be closed by now, so that it goes.
  void CardEnd() {
    if (!FCard) return;
    FDriver->CardRemove(FCard.get());
    FCard.reset();
  }

  HANDLE FilterOpen(uint32_t AFilter) {
    const HANDLE handle = ks::CreateFileW(FCard->DevicePathGet(AFilter), ks::GENERIC_READ | ks::GENERIC_WRITE, 0,
                                          ks::OPEN_EXISTING, ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return handle;
  }

  // A render pin of 2 channels, 16 bits at 48000 Hz on AFilter's handle.
  static HANDLE PinOpen(HANDLE AFilter, uint32_t APin = CkyxVirtualCard_WavePinRender) {
    KSPIN_CONNECT_WAVEFORMATEXTENSIBLE c = vctest::VirtualCardTest::Connect(APin, 48000, 16, 2);
    HANDLE pin = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ks::KsCreatePin(AFilter, &c.Connect, ks::GENERIC_READ | ks::GENERIC_WRITE, &pin), 0u);
    return pin;
  }

  // The requests for (ASet, AId) whose flags include AFlag that the card
  // saw on AHandle.
  size_t RequestsCount(HANDLE AHandle, const TGUID& ASet, uint32_t AId, uint32_t AFlag) {
    size_t count = 0;
    for (const TkyxVirtualCardRequestLogEntry& e : FCard->RequestLogGet(AHandle))
      if (e.Set == ASet && e.Id == AId && (e.Flags & AFlag) != 0) ++count;
    return count;
  }

  static KSNODEPROPERTY_AUDIO_CHANNEL ChannelRequest(uint32_t AId, uint32_t ANode, int32_t AChannel,
                                                     uint32_t AFlags) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property = {KSPROPSETID_Audio, AId, AFlags};
    r.NodeProperty.NodeId = ANode;
    r.Channel = AChannel;
    return r;
  }

  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
  IRef<TkyxVirtualCardDriver> FDriver;
  IRef<TkyxVirtualCard> FCard;
};

}  // namespace kyx
