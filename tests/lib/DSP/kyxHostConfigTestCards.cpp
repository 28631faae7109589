/*
 * Builds virtual cards on a manual clock, registers their driver, and looks up the configuration
 * items that belong to a card. All constructors end in the one taking descriptions, and the
 * destructor takes its work down in reverse dependency order. Lookups go from device to interface
 * to pin, each step using the one before. The free functions at the end strip hardware state from
 * stored text and provoke a countable topology error.
 */
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCardHostConfig.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx {

TkyxHostConfigTestCards::TkyxHostConfigTestCards(uint32_t ACount, const std::string& APrefix)
    : TkyxHostConfigTestCards(kyxVirtualCard_HostTestDescriptions(ACount, APrefix)) {}

// The clock scope is set up before the driver and its cards exist, so that whatever they start
// already runs on the manual clock. The members are declared in the same order, and that order
// decides the initialisation.
TkyxHostConfigTestCards::TkyxHostConfigTestCards(std::vector<TkyxVirtualCardDescription> ADescriptions)
    : FClock(MakeRef<TManualClockService>()),
      FClockScope(std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()))),
      FDriver(MakeRef<TkyxVirtualCardDriver>()) {
  for (TkyxVirtualCardDescription& card : ADescriptions) FCards.push_back(FDriver->CardAdd(std::move(card)));
  KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  FRegistered = true;
  // A registry that already runs is used as it is, and FRegistryStarted stays false so that the
  // destructor leaves it to its owner.
  if (KSFilters() == nullptr) {
    KSFiltersCreate();
    FRegistryStarted = true;
  }
}

namespace {

// Moves only the descriptions out of the caller's list. The Connected flags stay behind, and the
// constructor below still reads them afterwards.
std::vector<TkyxVirtualCardDescription> hcTestCards_Descriptions(std::vector<TkyxVirtualCardJsonCard>& ACards) {
  std::vector<TkyxVirtualCardDescription> out;
  for (TkyxVirtualCardJsonCard& card : ACards) out.push_back(std::move(card.Description));
  return out;
}

}  // namespace

TkyxHostConfigTestCards::TkyxHostConfigTestCards(std::vector<TkyxVirtualCardJsonCard> ACards)
    : TkyxHostConfigTestCards(hcTestCards_Descriptions(ACards)) {
  // Card order is kept all the way, so an index here is also the index in FCards: of three cards
  // with only the second not connected, FDisconnected becomes {1}.
  for (uint32_t i = 0; i < ACards.size(); ++i)
    if (!ACards[i].Connected) FDisconnected.push_back(i);
}

std::vector<TkyxVirtualCardJsonCard> TkyxHostConfigTestCards::FixtureLoad(const std::string& AFile) {
  // The shared fixtures, whichever test folder compiles this file.
  return kyxVirtualCard_JsonLoad(std::string(KYX_TEST_SHARED_DATA_DIR) + "/hostconfig/" + AFile);
}

TkyxHostConfigTestCards::~TkyxHostConfigTestCards() {
  // Does nothing if the test has already unregistered the cards, so both paths reach the same
  // teardown.
  Unregister();
  if (FRegistryStarted) KSFiltersRelease();
  FCards.clear();
  FDriver.reset();
  // The cards' threads wait on this clock; they are gone by now.
  FClockScope.reset();
}

std::string TkyxHostConfigTestCards::InstanceIdGet(uint32_t AIndex) const {
  return Card(AIndex)->InstanceIdGet();
}

std::string TkyxHostConfigTestCards::DevicePathGet(uint32_t ACard, uint32_t AFilter) const {
  return Card(ACard)->DevicePathGet(AFilter);
}

// For fixtures not built from JSON cards FDisconnected is empty, so no card is made to leave.
TkyxHostConfigTestCards_Configuration TkyxHostConfigTestCards::ConfigurationConnect() const {
  return TkyxHostConfigTestCards_Configuration(
      kyxVirtualCard_HostConfigurationConnect(FDriver.get(), FCards, FDisconnected));
}

TkyxSonyx_MeasurementHostDevice* TkyxHostConfigTestCards::DeviceGet(
    TkyxSonyx_MeasurementHostConfiguration* AConfiguration, uint32_t ACard) const {
  TkyxSonyx_MeasurementHostDevice* device = nullptr;
  AConfiguration->DevicesGet()->Find(InstanceIdGet(ACard), device);
  return device;
}

TkyxSonyx_MeasurementHostDeviceInterface* TkyxHostConfigTestCards::InterfaceGet(
    TkyxSonyx_MeasurementHostConfiguration* AConfiguration, uint32_t ACard, uint32_t AFilter) const {
  TkyxSonyx_MeasurementHostDevice* device = DeviceGet(AConfiguration, ACard);
  TkyxSonyx_MeasurementHostDeviceInterface* intf = nullptr;
  // A missing device ends the search here with nullptr, so PinGet can pass the result on without
  // telling which level was absent.
  if (device != nullptr) device->Interfaces()->Find(DevicePathGet(ACard, AFilter), intf);
  return intf;
}

TkyxSonyx_MeasurementHostDevicePin* TkyxHostConfigTestCards::PinGet(
    TkyxSonyx_MeasurementHostConfiguration* AConfiguration, uint32_t ACard, uint32_t AFilter, uint32_t APin) const {
  TkyxSonyx_MeasurementHostDeviceInterface* intf = InterfaceGet(AConfiguration, ACard, AFilter);
  TkyxSonyx_MeasurementHostDevicePin* pin = nullptr;
  if (intf != nullptr) intf->PinsGet()->ByKSPinIdFind(APin, pin);
  return pin;
}

// Only the registration ends. FDriver and FCards keep their objects, so Card and the id lookups
// still work afterwards.
void TkyxHostConfigTestCards::Unregister() {
  if (!FRegistered) return;
  KsDriverUnregister(FDriver.get());
  FRegistered = false;
}

void TkyxHostConfigTestCards::MainThreadServe() {
  // A zero timeout means no waiting for calls yet to come. The loop repeats until a pass finds
  // nothing, so calls queued while earlier ones run are served too.
  while (CheckSynchronize(0)) {
  }
}

std::string kyxHostConfigTestCards_WithoutHardwareState(const std::string& AText) {
  static const char* const names[] = {"Capabilities", "Connected", "IsConnected"};
  std::string text = AText;
  for (const char* name : names) {
    // The leading space keeps " Connected=" from matching inside " IsConnected=", which has its
    // own entry in names.
    const std::string attribute = std::string(" ") + name + "=\"";
    // The search resumes at the same position because the erase pulls the following text there. In
    // <Pin Connected="1" Id="3"> the match is at 4 and the closing quote at 17, so 14 characters
    // go and <Pin Id="3"> remains.
    for (size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at))
      text.erase(at, text.find('"', at + attribute.size()) + 1 - at);
  }
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Each line keeps its newline, so the kept lines join up unchanged; a last line without one
    // ends at the text's end.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    const std::string key = line.substr(0, line.find('='));
    bool state = false;
    // Only the part before the first '=' is compared, with a dot in front of the name:
    // "Node.0.Connected=1" is dropped, while "Node.0.Name=Connected" and a bare "Connected=1"
    // stay.
    for (const char* name : names) state = state || key.ends_with(std::string(".") + name);
    if (!state) out += line;
    start = end;
  }
  return out;
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopology* kyxHostConfigTestCards_TopologyBreak(
    TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = AInterface->TopologyGet();
  // The fields are from-node, from-pin, to-node, to-pin: this one arrives at node 101 pin 0, and
  // the next leaves from that same point. Each call of the function adds another pair.
  topology->ConnectionsGet()->Add(
      Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection>(TKSTOPOLOGY_CONNECTION{100, 0, 101, 0}));
  topology->ConnectionsGet()->Add(
      Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection>(TKSTOPOLOGY_CONNECTION{101, 0, 102, 0}));
  return topology;
}

int32_t kyxHostConfigTestCards_ReportCount(TkyxSonyx_MeasurementHostDeviceInterfaceTopology* ATopology) {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* errors = ATopology->ErrorsGet();
  // Looks at the first error only, so the count follows the broken connections only if no other
  // error was entered before theirs.
  return errors->Count() == 0 ? 0 : errors->ItemGet(0)->ReportCount();
}

}  // namespace kyx
