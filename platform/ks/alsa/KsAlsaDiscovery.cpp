/*
 * Builds the driver's card list in two passes. The first gathers facts about each card without
 * opening it, from udev or else from the proc list; the second opens the card's control device,
 * walks its PCMs and turns them into streams, a filter model and a device record. Plugin PCMs have
 * no card facts, so they skip the first pass and are probed by name. Both kinds share the range
 * probe, whose results outlive a discovery in a map under a lock. The udev facts also serve on
 * their own to name a card for the monitor, without opening it.
 */
#include "platform/ks/alsa/KsAlsaDiscovery.h"

#include <alsa/asoundlib.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/ks/alsa/KsAlsaProbe.h"
#include "platform/ks/alsa/KsAlsaRules.h"
#include "platform/ks/alsa/KsAlsaTopology.h"

namespace kyx {

namespace {

// What discovery learns of a card before it opens it.
struct TKsAlsaDiscovery_Found {
  // Becomes the control name: card 2 is opened as "hw:2", and its PCM device 0 as "hw:2,0".
  uint32_t Number = 0;
  TKsAlsaCardFacts Facts;
  // udev's hardware database: the model and vendor names.
  std::string Model;
  std::string Vendor;
  std::string ModuleVersion;
};

// A property udev does not have comes back as an empty string, which is what the callers test
// before they fall back to another source.
std::string KsAlsaDiscovery_Property(udev_device* ADevice, const char* AName) {
  const char* value = udev_device_get_property_value(ADevice, AName);
  return value ? value : "";
}

// A file that is missing or cannot be read gives an empty string, because getline then leaves the
// line empty.
std::string KsAlsaDiscovery_FirstLine(const std::string& AFile) {
  std::ifstream in(AFile);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string KsAlsaDiscovery_BaseName(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// The kernel module of the nearest parent with a driver (the PCI function
// of an HD-Audio controller, the USB interface of a USB card).
void KsAlsaDiscovery_Module(udev_device* ADevice, TKsAlsaDiscovery_Found& AFound) {
  // The parents are borrowed from ADevice and live as long as it does, so they must not be
  // unreferenced here. If no parent has a driver, Module and ModuleVersion stay empty.
  for (udev_device* p = udev_device_get_parent(ADevice); p; p = udev_device_get_parent(p)) {
    const char* driver = udev_device_get_driver(p);
    if (!driver) continue;
    char target[PATH_MAX] = {};
    const std::string link = std::string(udev_device_get_syspath(p)) + "/driver/module";
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // A link that ends in "/module/snd_hda_intel" gives "snd_hda_intel". Where the link cannot be
    // read, the driver's own name stands in.
    std::string module = n > 0 ? KsAlsaDiscovery_BaseName(std::string(target, size_t(n))) : driver;
    // The kernel lists modules under /sys/module with underscores, so a driver name such as
    // "snd-usb-audio" has to become "snd_usb_audio" before the version file can be found.
    for (char& c : module)
      if (c == '-') c = '_';
    AFound.Facts.Module = module;
    AFound.ModuleVersion = KsAlsaDiscovery_FirstLine("/sys/module/" + module + "/version");
    return;
  }
}

std::optional<TKsAlsaDiscovery_Found> KsAlsaDiscovery_FromUdev(udev_device* ADevice) {
  const char* sysname = udev_device_get_sysname(ADevice);
  // The number doubles as the filter for other sound devices: a name that yields none ends the
  // function before anything else is read.
  const std::optional<uint32_t> number = KsAlsaCardNumberGet(sysname ? sysname : "");
  if (!number) return std::nullopt;
  TKsAlsaDiscovery_Found found;
  found.Number = *number;
  found.Facts.Bus = KsAlsaDiscovery_Property(ADevice, "ID_BUS");
  found.Facts.IdPath = KsAlsaDiscovery_Property(ADevice, "ID_PATH");
  // The ids are hexadecimal text without a prefix: "1a2b" gives 0x1A2B, or 6699. A missing
  // property is an empty string and gives 0.
  found.Facts.VendorId = uint16_t(std::strtoul(KsAlsaDiscovery_Property(ADevice, "ID_VENDOR_ID").c_str(), nullptr, 16));
  found.Facts.ProductId = uint16_t(std::strtoul(KsAlsaDiscovery_Property(ADevice, "ID_MODEL_ID").c_str(), nullptr, 16));
  found.Model = KsAlsaDiscovery_Property(ADevice, "ID_MODEL_FROM_DATABASE");
  found.Vendor = KsAlsaDiscovery_Property(ADevice, "ID_VENDOR_FROM_DATABASE");
  if (found.Vendor.empty()) found.Vendor = KsAlsaDiscovery_Property(ADevice, "ID_VENDOR");
  // The card's id names the card where udev gives no place.
  found.Facts.CardId = KsAlsaDiscovery_FirstLine(std::string(udev_device_get_syspath(ADevice)) + "/id");
  KsAlsaDiscovery_Module(ADevice, found);
  return found;
}

// One deleter for the three udev handle types; the overload is picked by the pointer's type.
struct TKsAlsaDiscovery_UdevRelease {
  void operator()(udev* AUdev) const { udev_unref(AUdev); }
  void operator()(udev_enumerate* AEnum) const { udev_enumerate_unref(AEnum); }
  void operator()(udev_device* ADevice) const { udev_device_unref(ADevice); }
};

// False when udev cannot be asked (no udev on the system).
bool KsAlsaDiscovery_UdevCards(std::vector<TKsAlsaDiscovery_Found>& ACards) {
  // Declared first so that it is destroyed last, after the enumeration and the devices made from
  // it. Every false return comes before the first card is appended, so the caller can fill the
  // same list from another source without duplicates.
  std::unique_ptr<udev, TKsAlsaDiscovery_UdevRelease> context(udev_new());
  if (!context) return false;
  std::unique_ptr<udev_enumerate, TKsAlsaDiscovery_UdevRelease> en(udev_enumerate_new(context.get()));
  // Both matches must hold, which keeps the PCM and control nodes of the same subsystem out of the
  // list.
  if (!en || udev_enumerate_add_match_subsystem(en.get(), "sound") < 0 ||
      udev_enumerate_add_match_sysname(en.get(), "card*") < 0 || udev_enumerate_scan_devices(en.get()) < 0)
    return false;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    std::unique_ptr<udev_device, TKsAlsaDiscovery_UdevRelease> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    // A card can vanish between the scan and this lookup; it is then skipped and the rest are
    // still listed.
    if (!device) continue;
    if (std::optional<TKsAlsaDiscovery_Found> found = KsAlsaDiscovery_FromUdev(device.get()))
      ACards.push_back(std::move(*found));
  }
  return true;
}

// Only the number and the id are known this way. Bus, place, vendor and module stay empty, so the
// later steps take their fallbacks, such as the control name for the location.
void KsAlsaDiscovery_ProcCards(std::vector<TKsAlsaDiscovery_Found>& ACards) {
  std::ifstream in("/proc/asound/cards");
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  for (const TKsAlsaProcCard& card : KsAlsaProcCardsParse(text.str())) {
    TKsAlsaDiscovery_Found found;
    found.Number = card.Index;
    found.Facts.CardId = card.Id;
    ACards.push_back(std::move(found));
  }
}

// The ranges of the last successful probe of each PCM and direction in
// this process, for a PCM found busy later.
std::mutex KsAlsaDiscovery_RangesLock;
// The key joins PCM name and direction, as in "hw:0,0|playback", since the two directions of one
// PCM are probed separately and can differ.
std::map<std::string, TKsAlsaPcmRanges> KsAlsaDiscovery_RangesKept;

// Probes APcm; false when the PCM does not open for another reason than
// being busy.
bool KsAlsaDiscovery_Ranges(const std::string& APcm, bool ACapture, TKsAlsaStream& AStream) {
  TKsAlsaPcmRanges ranges;
  const int err = KsAlsaPcmRangesProbe(APcm, ACapture, ranges);
  const std::string key = APcm + (ACapture ? "|capture" : "|playback");
  // Taken only after the probe, so that a slow open does not hold up another thread that probes.
  std::lock_guard<std::mutex> lock(KsAlsaDiscovery_RangesLock);
  if (err == 0) {
    KsAlsaDiscovery_RangesKept[key] = ranges;
  } else if (err == -EBUSY) {
    // If "hw:0,0" was probed while free and a player holds it now, its playback ranges come from
    // the earlier entry. With no entry the function still returns true, so the stream is kept.
    auto it = KsAlsaDiscovery_RangesKept.find(key);
    if (it != KsAlsaDiscovery_RangesKept.end()) ranges = it->second;
  } else {
    // The callers treat this differently: a card's stream stays with empty ranges, while a plugin
    // loses that direction.
    return false;
  }
  AStream.DataRanges = std::move(ranges.Plain);
  AStream.ConstrainedDataRanges = std::move(ranges.Constrained);
  return true;
}

TKsDeviceInterface KsAlsaDiscovery_Interface(const TKsAlsaFilter& AFilter) {
  TKsDeviceInterface intf;
  intf.Category = KSCATEGORY_AUDIO;
  intf.Path = AFilter.Path;
  intf.FriendlyName = AFilter.FriendlyName;
  // The driver opens a filter by its one path, so each alias names it.
  for (const TGUID& category : AFilter.Categories)
    if (category == KSCATEGORY_RENDER || category == KSCATEGORY_CAPTURE)
      intf.Aliases.push_back({category, intf.Path, false});
  return intf;
}

struct TKsAlsaDiscovery_CtlClose {
  void operator()(snd_ctl_t* ACtl) const { snd_ctl_close(ACtl); }
};

// Gives nothing when the control device does not open, its info cannot be read, or no PCM is
// found; the caller then leaves the card out.
std::optional<TKsAlsaCard> KsAlsaDiscovery_Card(const TKsAlsaDiscovery_Found& AFound) {
  const std::string ctlName = "hw:" + std::to_string(AFound.Number);
  snd_ctl_t* raw = nullptr;
  if (snd_ctl_open(&raw, ctlName.c_str(), 0) != 0) return std::nullopt;
  std::unique_ptr<snd_ctl_t, TKsAlsaDiscovery_CtlClose> ctl(raw);

  snd_ctl_card_info_t* info = nullptr;
  snd_ctl_card_info_alloca(&info);
  if (snd_ctl_card_info(raw, info) != 0) return std::nullopt;
  TKsAlsaCardFacts facts = AFound.Facts;
  // Replaces the id found in the first pass with the control device's own. KsAlsaCardPathFromUdev
  // works from the first pass alone, so any fact changed here that enters the path must agree with
  // it, or arrivals would be announced under another path.
  facts.CardId = snd_ctl_card_info_get_id(info);
  const std::string name = snd_ctl_card_info_get_name(info);
  const std::string longName = snd_ctl_card_info_get_longname(info);
  const std::string alsaDriver = snd_ctl_card_info_get_driver(info);

  std::vector<TKsAlsaStream> streams;
  snd_pcm_info_t* pcmInfo = nullptr;
  // Allocated once, outside the loops: alloca memory is released only when the function returns.
  snd_pcm_info_alloca(&pcmInfo);
  // Starting at -1 asks for the first device, and ALSA sets it back to -1 after the last.
  int device = -1;
  while (snd_ctl_pcm_next_device(raw, &device) == 0 && device >= 0) {
    for (bool capture : {false, true}) {
      snd_pcm_info_set_device(pcmInfo, unsigned(device));
      snd_pcm_info_set_subdevice(pcmInfo, 0);
      snd_pcm_info_set_stream(pcmInfo, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
      // Fails for a direction the device lacks. A device 0 on card 1 with both directions gives
      // two streams named "hw:1,0", playback first.
      if (snd_ctl_pcm_info(raw, pcmInfo) != 0) continue;
      TKsAlsaStream stream;
      stream.Device = uint32_t(device);
      stream.Capture = capture;
      stream.Name = snd_pcm_info_get_name(pcmInfo);
      stream.PcmName = ctlName + "," + std::to_string(device);
      stream.Hardware = true;
      // The PCM exists, so it keeps its pins even when the probe fails.
      if (!KsAlsaDiscovery_Ranges(stream.PcmName, capture, stream)) {
        stream.DataRanges.clear();
        stream.ConstrainedDataRanges.clear();
      }
      streams.push_back(std::move(stream));
    }
  }
  // Closes the control device before the topology is read by name. From here on raw is dangling;
  // the strings needed from it were copied above.
  ctl.reset();
  if (streams.empty()) return std::nullopt;

  auto filter = std::make_shared<TKsAlsaFilter>();
  filter->Path = KsAlsaInterfacePathGet(facts);
  filter->FriendlyName = name;
  filter->CtlName = ctlName;
  KsAlsaFilterAssemble(*filter, streams, KsAlsaTopologyRead(ctlName, true));

  TKsAlsaCard card;
  TKsDevice& d = card.Device;
  d.InstanceId = KsAlsaInstanceIdGet(facts);
  // The device prefers udev's model name, while the filter keeps the name ALSA gives.
  d.FriendlyName = AFound.Model.empty() ? name : AFound.Model;
  d.Description = longName.empty() ? name : longName;
  d.LocationInfo = facts.IdPath.empty() ? ctlName : facts.IdPath;
  if (!AFound.Vendor.empty()) d.Manufacturer = AFound.Vendor;
  if (KsAlsaCardKindGet(facts) == EKsAlsaCardKind::Usb)
    d.Capabilities = CM_DEVCAP_REMOVABLE | CM_DEVCAP_SURPRISEREMOVALOK;
  d.Properties.emplace(CKsDeviceProperty_DriverDesc, facts.Module.empty() ? alsaDriver : facts.Module);
  d.Properties.emplace(CKsDeviceProperty_DriverVersion,
                       AFound.ModuleVersion.empty() ? snd_asoundlib_version() : AFound.ModuleVersion);
  // Must come before the filter is moved into the card on the next line.
  d.Interfaces.push_back(KsAlsaDiscovery_Interface(*filter));
  card.Filter = std::move(filter);
  return card;
}

std::optional<TKsAlsaCard> KsAlsaDiscovery_Plugin(const std::string& APcm, const std::string& ADescription) {
  std::vector<TKsAlsaStream> streams;
  // There is no control device to list a plugin's PCMs, so each direction is simply tried.
  for (bool capture : {false, true}) {
    TKsAlsaStream stream;
    stream.Capture = capture;
    stream.Name = capture ? "Capture" : "Playback";
    stream.PcmName = APcm;
    if (KsAlsaDiscovery_Ranges(APcm, capture, stream)) streams.push_back(std::move(stream));
  }
  if (streams.empty()) return std::nullopt;

  TKsAlsaCardFacts facts;
  facts.PluginPcm = APcm;
  auto filter = std::make_shared<TKsAlsaFilter>();
  filter->Path = KsAlsaInterfacePathGet(facts);
  filter->FriendlyName = ADescription.empty() ? APcm : ADescription;
  snd_ctl_t* ctl = nullptr;
  // Opened only to learn whether the plugin has a control device. If not, CtlName stays empty, the
  // topology is empty too, and the driver's MixersGet passes the filter over.
  if (snd_ctl_open(&ctl, APcm.c_str(), 0) == 0) {
    snd_ctl_close(ctl);
    filter->CtlName = APcm;
  }
  // A plugin has no jacks.
  KsAlsaFilterAssemble(*filter, streams, filter->CtlName.empty() ? TKsAlsaTopology{} : KsAlsaTopologyRead(APcm, false));

  TKsAlsaCard card;
  TKsDevice& d = card.Device;
  d.InstanceId = KsAlsaInstanceIdGet(facts);
  d.FriendlyName = filter->FriendlyName;
  d.Description = filter->FriendlyName;
  d.LocationInfo = "ALSA PCM " + APcm;
  d.Properties.emplace(CKsDeviceProperty_DriverDesc, "ALSA PCM plugin " + APcm);
  d.Properties.emplace(CKsDeviceProperty_DriverVersion, snd_asoundlib_version());
  d.Interfaces.push_back(KsAlsaDiscovery_Interface(*filter));
  card.Filter = std::move(filter);
  return card;
}

// The plugin PCMs of sound servers that ALSA's name hints list, with the
// first line of their description.
std::vector<std::pair<std::string, std::string>> KsAlsaDiscovery_PluginHints() {
  std::vector<std::pair<std::string, std::string>> found;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0) return found;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    const std::string n = name ? name : "";
    std::string d = desc ? desc : "";
    // Without a newline find gives npos, and substr then keeps the whole text.
    d = d.substr(0, d.find('\n'));
    // ALSA hands out these strings allocated, so the caller frees them; both were copied before
    // this point, and freeing a null one does nothing.
    std::free(name);
    std::free(desc);
    if (n != "pulse" && n != "pipewire") continue;
    // A name can be listed more than once; the first entry and its description win.
    bool seen = false;
    for (const auto& f : found) seen = seen || f.first == n;
    if (!seen) found.emplace_back(n, d);
  }
  snd_device_name_free_hint(hints);
  return found;
}

}  // namespace

std::vector<TKsAlsaCard> KsAlsaCardsDiscover() {
  std::vector<TKsAlsaDiscovery_Found> found;
  // The proc list is read only when udev cannot be asked. A udev that answers with no cards is
  // taken at its word.
  if (!KsAlsaDiscovery_UdevCards(found)) KsAlsaDiscovery_ProcCards(found);
  std::vector<TKsAlsaCard> cards;
  for (const TKsAlsaDiscovery_Found& f : found)
    if (std::optional<TKsAlsaCard> card = KsAlsaDiscovery_Card(f)) cards.push_back(std::move(*card));
  for (const auto& [pcm, description] : KsAlsaDiscovery_PluginHints())
    if (std::optional<TKsAlsaCard> card = KsAlsaDiscovery_Plugin(pcm, description)) cards.push_back(std::move(*card));
  return cards;
}

// Reads only udev and sysfs, so the monitor's thread can call it for each event without opening a
// PCM. For a removed card the facts may be incomplete, which is why MonitorEvent prefers the path
// it last saw.
std::string KsAlsaCardPathFromUdev(udev_device* ADevice) {
  const std::optional<TKsAlsaDiscovery_Found> found = KsAlsaDiscovery_FromUdev(ADevice);
  return found ? KsAlsaInterfacePathGet(found->Facts) : std::string();
}

}  // namespace kyx
