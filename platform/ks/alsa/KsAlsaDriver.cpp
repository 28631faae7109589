#include "platform/ks/alsa/KsAlsaDriver.h"

#include <alsa/asoundlib.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/ks/KsDeviceNotification.h"
#include "platform/ks/KsMedia.h"
#include "platform/ks/alsa/KsAlsaDiscovery.h"
#include "platform/ks/alsa/KsAlsaEndpointInfo.h"
#include "platform/ks/alsa/KsAlsaFilter.h"
#include "platform/ks/alsa/KsAlsaMixer.h"

namespace kyx {

// The monitor: a netlink socket of udev for the "sound" subsystem and an
// eventfd that tells the thread to end, polled together.
class TKsAlsaMonitor {
public:
  explicit TKsAlsaMonitor(TKsAlsaDriver& ADriver) : FDriver(ADriver) {}
  ~TKsAlsaMonitor() { Stop(); }

  bool Start() {
    FUdev = udev_new();
    if (!FUdev) return false;
    FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
    FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!FMonitor || FStop < 0 || udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "sound", nullptr) < 0 ||
        udev_monitor_enable_receiving(FMonitor) < 0) {
      Release();
      return false;
    }
    FAlive = true;
    try {
      FThread = std::thread([this] {
        Run();
        FAlive = false;
      });
    } catch (const std::system_error&) {
      FAlive = false;
      Release();
      return false;
    }
    return true;
  }

  void Stop() {
    if (FThread.joinable()) {
      const uint64_t one = 1;
      (void)!write(FStop, &one, sizeof one);
      FThread.join();
    }
    Release();
  }

  // False once the thread has ended, also when it ended on its own (a poll
  // error): changes are then no longer heard.
  bool Running() const { return FAlive.load(); }

private:
  void Run() {
    pollfd fds[2] = {{udev_monitor_get_fd(FMonitor), POLLIN, 0}, {FStop, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* device = udev_monitor_receive_device(FMonitor);
      if (!device) continue;
      const char* action = udev_device_get_action(device);
      const char* sysname = udev_device_get_sysname(device);
      const EKsAlsaMonitorCode code = KsAlsaMonitorCodeGet(action ? action : "", sysname ? sysname : "");
      if (code != EKsAlsaMonitorCode::None) FDriver.MonitorEvent(code, sysname, KsAlsaCardPathFromUdev(device));
      udev_device_unref(device);
    }
  }

  void Release() {
    if (FMonitor) udev_monitor_unref(FMonitor);
    if (FUdev) udev_unref(FUdev);
    if (FStop >= 0) close(FStop);
    FMonitor = nullptr;
    FUdev = nullptr;
    FStop = -1;
  }

  TKsAlsaDriver& FDriver;
  udev* FUdev = nullptr;
  udev_monitor* FMonitor = nullptr;
  int FStop = -1;
  std::thread FThread;
  std::atomic<bool> FAlive{false};
};

namespace {

// The card number of a card's filter ("hw:3" -> 3).
std::optional<uint32_t> KsAlsaDriver_CardNumber(const TKsAlsaFilter& AFilter) {
  if (AFilter.CtlName.rfind("hw:", 0) != 0) return std::nullopt;
  return KsAlsaCardNumberGet("card" + AFilter.CtlName.substr(3));
}

std::mutex KsAlsaDriver_RegisteredLock;
IRef<TKsAlsaDriver> KsAlsaDriver_Registered;

}  // namespace

TKsAlsaDriver::TKsAlsaDriver() = default;

TKsAlsaDriver::~TKsAlsaDriver() { MonitorStop(); }

std::string TKsAlsaDriver::NameGet() { return "ALSA"; }

std::vector<TKsAlsaCard> TKsAlsaDriver::CardsGet() {
  std::lock_guard<std::mutex> lock(FLock);
  // Without a live monitor nothing says when the cards change: look anew.
  if (!FCurrent || !FMonitor || !FMonitor->Running()) {
    FCards = KsAlsaCardsDiscover();
    FCurrent = FMonitor && FMonitor->Running();
    FDefaultPcmKnown = false;
  }
  return FCards;
}

uint32_t TKsAlsaDriver::Open(std::string_view APath, uint32_t, IRef<IKsObject>& AObject) {
  for (const TKsAlsaCard& card : CardsGet())
    if (KsDeviceNameSame(card.Filter->Path, APath)) return KsAlsaFilterOpen(card.Filter, AObject);
  return ERROR_FILE_NOT_FOUND;
}

std::vector<TKsDevice> TKsAlsaDriver::DevicesGet() {
  std::vector<TKsDevice> devices;
  for (const TKsAlsaCard& card : CardsGet()) devices.push_back(card.Device);
  return devices;
}

std::vector<IRef<IKsMixerDevice>> TKsAlsaDriver::MixersGet() {
  std::vector<IRef<IKsMixerDevice>> mixers;
  for (const TKsAlsaCard& card : CardsGet()) {
    if (card.Filter->CtlName.empty()) continue;
    if (IRef<IKsMixerDevice> mixer = KsAlsaMixerDeviceCreate(card.Filter)) mixers.push_back(std::move(mixer));
  }
  return mixers;
}

bool TKsAlsaDriver::EndpointInfoGet(std::string_view APath, uint32_t APinId, TKsEndpointFlow AFlow,
                                    TKsEndpointInfo& AInfo) {
  const std::vector<TKsAlsaCard> cards = CardsGet();
  TKsAlsaDefaultPcms defaultPcms;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    known = FDefaultPcmKnown;
    if (known) defaultPcms = FDefaultPcms;
  }
  if (!known) {
    // Resolved outside the lock: opening "default" may take long (a busy
    // device, a plugin that asks its server) and must not hold up the
    // other threads' CardsGet and Open.
    defaultPcms = KsAlsaDefaultPcmsResolve();
    std::lock_guard<std::mutex> lock(FLock);
    FDefaultPcms = defaultPcms;
    FDefaultPcmKnown = true;
  }
  return KsAlsaEndpointInfoFind(cards, APath, APinId, AFlow, defaultPcms, AInfo);
}

bool TKsAlsaDriver::MonitorStart() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FMonitor && FMonitor->Running()) return true;
  auto monitor = std::make_unique<TKsAlsaMonitor>(*this);
  if (!monitor->Start()) return false;
  FMonitor = std::move(monitor);
  // What was discovered before the monitor ran may be old already.
  FCurrent = false;
  return true;
}

void TKsAlsaDriver::MonitorStop() {
  std::unique_ptr<TKsAlsaMonitor> monitor;
  {
    std::lock_guard<std::mutex> lock(FLock);
    monitor = std::move(FMonitor);
    FCurrent = false;
  }
  // Joined outside the lock: the thread may be waiting for it in MonitorEvent.
  if (monitor) monitor->Stop();
}

bool TKsAlsaDriver::MonitorRunning() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FMonitor && FMonitor->Running();
}

void TKsAlsaDriver::MonitorEvent(EKsAlsaMonitorCode ACode, std::string_view ASysName, std::string APath) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCurrent = false;
    // A removed card's sysfs entry is gone, so udev may no longer tell its
    // driver; the card number still finds it among the cards last seen.
    // (An added card may reuse the number of one removed before.)
    const std::optional<uint32_t> number = KsAlsaCardNumberGet(ASysName);
    if (ACode == EKsAlsaMonitorCode::DeviceRemoveComplete)
      for (const TKsAlsaCard& card : FCards)
        if (number && KsAlsaDriver_CardNumber(*card.Filter) == number) APath = card.Filter->Path;
  }
  switch (ACode) {
    case EKsAlsaMonitorCode::DeviceArrival:
      if (!APath.empty()) KsDeviceInterfaceArrival(KSCATEGORY_AUDIO, APath);
      break;
    case EKsAlsaMonitorCode::DeviceRemoveComplete:
      if (!APath.empty()) KsDeviceInterfaceRemoveComplete(KSCATEGORY_AUDIO, APath);
      break;
    case EKsAlsaMonitorCode::DevNodesChanged: KsDeviceNodesChanged(); break;
    case EKsAlsaMonitorCode::None: break;
  }
}

// ALSA's own messages (a plugin that finds no sound server, a device that
// is busy while it is probed) would go to standard error; the driver reports
// every failure through its answers, and probing expects some.
void KsAlsaDriver_ErrorQuiet(const char*, int, const char*, int, const char*, ...) {}

IRef<TKsAlsaDriver> KsAlsaDriverRegister() {
  std::lock_guard<std::mutex> lock(KsAlsaDriver_RegisteredLock);
  if (!KsAlsaDriver_Registered) {
    // Kept only once it is registered: a registration that raised leaves
    // the next call to try again.
    snd_lib_error_set_handler(&KsAlsaDriver_ErrorQuiet);
    IRef<TKsAlsaDriver> driver = MakeRef<TKsAlsaDriver>();
    driver->MonitorStart();
    KsDriverRegister(driver);
    KsAlsaDriver_Registered = driver;
  }
  return KsAlsaDriver_Registered;
}

void KsAlsaDriverUnregister() {
  IRef<TKsAlsaDriver> driver;
  {
    std::lock_guard<std::mutex> lock(KsAlsaDriver_RegisteredLock);
    driver = std::move(KsAlsaDriver_Registered);
  }
  if (!driver) return;
  driver->MonitorStop();
  KsDriverUnregister(driver.get());
}

}  // namespace kyx
