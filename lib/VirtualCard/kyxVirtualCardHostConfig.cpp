#include "lib/VirtualCard/kyxVirtualCardHostConfig.h"

#include <algorithm>
#include <memory>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

// The place of ACards[AIndex] among the driver's cards: after those of the
// cards before it that the driver has.
size_t vcHostConfig_Place(TkyxVirtualCardDriver* ADriver, const std::vector<IRef<TkyxVirtualCard>>& ACards,
                          uint32_t AIndex) {
  const std::vector<IRef<TkyxVirtualCard>> present = ADriver->CardsGet();
  size_t place = 0;
  for (uint32_t i = 0; i < AIndex; ++i)
    if (std::find(present.begin(), present.end(), ACards[i]) != present.end()) ++place;
  return place;
}

}  // namespace

TkyxSonyx_MeasurementHostConfiguration* kyxVirtualCard_HostConfigurationConnect(
    TkyxVirtualCardDriver* ADriver, const std::vector<IRef<TkyxVirtualCard>>& ACards,
    const std::vector<uint32_t>& ADisconnected) {
  KYX_ASSERT(ADriver != nullptr);
  for (const uint32_t i : ADisconnected)
    if (i >= ACards.size()) throw ERangeError("Virtual card index out of range");
  // In ascending order, so that each card finds the cards before it in place.
  std::vector<uint32_t> unplugged = ADisconnected;
  std::sort(unplugged.begin(), unplugged.end());
  unplugged.erase(std::unique(unplugged.begin(), unplugged.end()), unplugged.end());
  for (const uint32_t i : unplugged) {
    const std::vector<IRef<TkyxVirtualCard>> present = ADriver->CardsGet();
    if (std::find(present.begin(), present.end(), ACards[i]) == present.end())
      ADriver->CardRestore(ACards[i], vcHostConfig_Place(ADriver, ACards, i));
  }

  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> config(Create<TkyxSonyx_MeasurementHostConfiguration>());
  bool removed = false;
  for (const uint32_t i : unplugged) removed = ADriver->CardRemove(ACards[i].get()) || removed;
  if (removed) config->DeviceNodesChangedHandle();
  // A configuration that hears no device changes (made where the clock
  // service has no timers) would go on showing the cards connected.
  for (const uint32_t i : unplugged) {
    TkyxSonyx_MeasurementHostDevice* device = nullptr;
    if (config->DevicesGet()->Find(ACards[i]->InstanceIdGet(), device) && device->Connected())
      throw EInvalidOperation("The host configuration did not hear virtual card \"" + ACards[i]->NameGet() +
                              "\" go: it hears no device changes");
  }
  return config.release();
}

}  // namespace kyx
