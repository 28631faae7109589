#pragma once
// The ALSA driver of the kernel-streaming layer: the cards ALSA has and
// the sound servers' plugin PCMs as devices, each with one filter, and the
// cards' control devices as mixers. A udev monitor announces cards that
// come, go or change to the device-change receivers.
//
//   IRef<TKsAlsaDriver> alsa = KsAlsaDriverRegister();   // at start
//   ...
//   KsAlsaDriverUnregister();                             // at the end
//
// Discovery (KsAlsaDiscovery.h) opens every card's PCMs, so the driver
// keeps its result: it discovers on first use and again only after the
// monitor has seen a card's event. Without a monitor (no udev) nothing
// would say that the result is old, so each use discovers anew. A sound
// server that starts or stops later raises no card event: its plugin
// filter appears or goes with the next card event.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsEndpointInfo.h"
#include "platform/ks/KsMixer.h"
#include "platform/ks/alsa/KsAlsaEndpointInfo.h"
#include "platform/ks/alsa/KsAlsaModel.h"
#include "platform/ks/alsa/KsAlsaRules.h"

namespace kyx {

class TKsAlsaMonitor;

class TKsAlsaDriver : public TInterfacedObject,
                      public IKsDriver,
                      public IKsDeviceSource,
                      public IKsEndpointInfoSource,
                      public IKsMixerSource {
public:
  TKsAlsaDriver();
  ~TKsAlsaDriver() override;

  std::string NameGet() override;
  // A path of a present filter opens that filter (KsAlsaFilterOpen);
  // others give ERROR_FILE_NOT_FOUND.
  uint32_t Open(std::string_view APath, uint32_t ADesiredAccess, IRef<IKsObject>& AObject) override;
  // One device per card and plugin PCM: a KSCATEGORY_AUDIO interface with
  // RENDER and CAPTURE aliases as its pins go, and the driver's description
  // (the kernel module) and version as properties.
  std::vector<TKsDevice> DevicesGet() override;
  // A mixer per filter with a control device.
  std::vector<IRef<IKsMixerDevice>> MixersGet() override;
  // A stream's icon by its jack's kind, and rank 1 for the stream that
  // ALSA's "default" PCM plays to or records from (KsAlsaEndpointInfo.h);
  // the default is looked up again with each discovery.
  bool EndpointInfoGet(std::string_view APath, uint32_t APinId, TKsEndpointFlow AFlow,
                       TKsEndpointInfo& AInfo) override;

  // The current discovery (made now when it is old or missing).
  std::vector<TKsAlsaCard> CardsGet();

  // The udev monitor's thread; false when udev has no monitor to give.
  bool MonitorStart();
  void MonitorStop();
  bool MonitorRunning() const;

  // What the monitor does with one event: the discovery is old from now
  // on, and receivers hear ACode for the card's path (a removed card that
  // the last discovery saw is announced under the path it had there).
  void MonitorEvent(EKsAlsaMonitorCode ACode, std::string_view ASysName, std::string APath);

private:
  mutable std::mutex FLock;
  std::vector<TKsAlsaCard> FCards;
  bool FCurrent = false;
  // What "default" opens in each direction, as of the last discovery;
  // unknown until asked.
  TKsAlsaDefaultPcms FDefaultPcms;
  bool FDefaultPcmKnown = false;
  std::unique_ptr<TKsAlsaMonitor> FMonitor;
};

// Registers the one ALSA driver (made on the first call) and starts its
// monitor; later calls return the same driver.
IRef<TKsAlsaDriver> KsAlsaDriverRegister();
// Stops the monitor and unregisters the driver; handles open stay open.
void KsAlsaDriverUnregister();

}  // namespace kyx
