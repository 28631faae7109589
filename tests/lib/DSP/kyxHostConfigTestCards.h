#pragma once
// The host configuration's tests on linked virtual cards: a registered
// driver with the host test cards (lib/VirtualCard/kyxVirtualCardHostTestCards.h),
// the process-wide filter registry, and configurations built from them by
// the hardware refresh, as the program's own configuration is.
//
//   kyx::TkyxHostConfigTestCards cards;                   // "host0" linked to "host1"
//   auto config = cards.ConfigurationConnect();            // refreshed and synchronised
//   auto* pin = cards.PinGet(config.get(), 0, CkyxHostTestCard_TopologyFilter,
//                            CkyxHostTestCard_TopoPinSpeakers);
//   cards.Unregister();                                    // the hardware is gone
//
// Pin events reach the model through synchronous calls to the main thread;
// MainThreadServe runs the calls queued so far. The fixture runs on a manual
// clock (ClockGet), as the device-notification window needs a clock with
// timers; nothing here advances it. Configurations must go before the
// fixture does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "lib/VirtualCard/kyxVirtualCardJson.h"
#include "platform/rtl/ClockService.h"

namespace kyx {

class TkyxSonyx_MeasurementHostDevice;
class TkyxSonyx_MeasurementHostDeviceInterface;
class TkyxSonyx_MeasurementHostDevicePin;

// Frees a configuration as the program frees its own: through delete, so that
// BeforeDestruction lets go of the hardware first.
struct TkyxHostConfigTestCards_Free {
  void operator()(TkyxSonyx_MeasurementHostConfiguration* AConfiguration) const { delete AConfiguration; }
};
using TkyxHostConfigTestCards_Configuration =
    std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration, TkyxHostConfigTestCards_Free>;

class TkyxHostConfigTestCards {
public:
  // ACount host test cards named APrefix + index, registered with the
  // kernel-streaming layer; the filter registry is started when it was not.
  explicit TkyxHostConfigTestCards(uint32_t ACount = 2, const std::string& APrefix = "host");
  // The cards ADescriptions describe (host test cards a test has changed).
  explicit TkyxHostConfigTestCards(std::vector<TkyxVirtualCardDescription> ADescriptions);
  // The cards of a fixture file (FixtureLoad). The cards it marks as not
  // connected show to every configuration ConfigurationConnect makes as
  // disconnected devices (kyxVirtualCard_HostConfigurationConnect): it meets
  // them, then they leave the driver and that is announced to it as a device
  // change. Between configurations they are absent from the driver.
  explicit TkyxHostConfigTestCards(std::vector<TkyxVirtualCardJsonCard> ACards);
  // The cards of AFile ("two_input_codec.json") of tests/data/hostconfig,
  // from any test folder.
  static std::vector<TkyxVirtualCardJsonCard> FixtureLoad(const std::string& AFile);
  // Unregisters the cards; a registry started here ends here.
  ~TkyxHostConfigTestCards();
  TkyxHostConfigTestCards(const TkyxHostConfigTestCards&) = delete;
  TkyxHostConfigTestCards& operator=(const TkyxHostConfigTestCards&) = delete;

  uint32_t CountGet() const { return static_cast<uint32_t>(FCards.size()); }
  TkyxVirtualCard* Card(uint32_t AIndex) const { return FCards.at(AIndex).get(); }
  TkyxVirtualCardDriver* Driver() const { return FDriver.get(); }
  TManualClockService* ClockGet() const { return FClock.get(); }
  // The device instance id of card AIndex as the enumeration reports it.
  std::string InstanceIdGet(uint32_t AIndex) const;
  std::string DevicePathGet(uint32_t ACard, uint32_t AFilter) const;

  // A configuration made without a create context: it connects to the
  // hardware and refreshes while it is constructed; then the cards to be
  // disconnected go.
  TkyxHostConfigTestCards_Configuration ConfigurationConnect() const;

  // The tree's items of a card's filter and pin (the card's device is
  // looked up by instance id, the interface by device path); nullptr when
  // the tree lacks them.
  TkyxSonyx_MeasurementHostDevice* DeviceGet(TkyxSonyx_MeasurementHostConfiguration* AConfiguration,
                                             uint32_t ACard) const;
  TkyxSonyx_MeasurementHostDeviceInterface* InterfaceGet(TkyxSonyx_MeasurementHostConfiguration* AConfiguration,
                                                         uint32_t ACard, uint32_t AFilter) const;
  TkyxSonyx_MeasurementHostDevicePin* PinGet(TkyxSonyx_MeasurementHostConfiguration* AConfiguration, uint32_t ACard,
                                             uint32_t AFilter, uint32_t APin) const;

  // The cards leave the kernel-streaming layer (their device interfaces are
  // announced as removed); handles open stay usable. Once only.
  void Unregister();
  // Runs the synchronous calls other threads queued for the main thread.
  static void MainThreadServe();

private:
  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
  IRef<TkyxVirtualCardDriver> FDriver;
  std::vector<IRef<TkyxVirtualCard>> FCards;
  bool FRegistered = false;
  bool FRegistryStarted = false;
  // The cards each configuration sees disconnected.
  std::vector<uint32_t> FDisconnected;
};

// A stored configuration text without the values a tree loaded from storage
// does not have: the connection states of devices, interfaces and topology
// nodes (the hardware is not there) and the devices' capabilities (stored,
// never read back). In the XML form they are attributes, in the plain-text
// form lines. The jacks' plug states go too, as they share the nodes' key;
// the jacks' own round trip holds them.
std::string kyxHostConfigTestCards_WithoutHardwareState(const std::string& AText);

// Gives AInterface's topology two connections that cannot both stand in one
// graph (the second leaves a point at which the first arrives): each
// synchronisation reports them once more into the topology's errors, the
// first time as a new error, which so counts the synchronisations
// (kyxHostConfigTestCards_ReportCount). Returns that topology.
TkyxSonyx_MeasurementHostDeviceInterfaceTopology* kyxHostConfigTestCards_TopologyBreak(
    TkyxSonyx_MeasurementHostDeviceInterface* AInterface);
// The report count of the topology's first error; 0 without errors.
int32_t kyxHostConfigTestCards_ReportCount(TkyxSonyx_MeasurementHostDeviceInterfaceTopology* ATopology);

}  // namespace kyx
