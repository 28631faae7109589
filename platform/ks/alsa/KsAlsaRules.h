#pragma once
// The rules by which the ALSA driver names and places what it finds, as
// pure functions over small records, so that tests check them without a
// card.
//
//   TKsAlsaCardFacts f;  f.Module = "snd_hda_intel";  f.IdPath = "pci-0000:00:1f.3";
//   KsAlsaInstanceIdGet(f);   // "HDAUDIO\pci-0000:00:1f.3"
//   KsAlsaInterfacePathGet(f);  // "\\?\hdaudio#pci-0000:00:1f.3"
//
// Instance ids and paths by kind of card:
//   USB (udev bus "usb", or the module snd_usb_audio):
//     USB\VID_%04X&PID_%04X\<ID_PATH>      \\?\usb#vid_%04x&pid_%04x#<ID_PATH>
//   HD-Audio (the module snd_hda_intel):
//     HDAUDIO\<ID_PATH>                    \\?\hdaudio#<ID_PATH>
//   any other card:
//     ALSA\<ID_PATH>                       \\?\alsa#<ID_PATH>
//     (ALSA\CARD\<card id> and \\?\alsa#card#<card id> when udev gives no
//     ID_PATH, as on a system without udev)
//   a plugin PCM ("pulse"):
//     ALSA\PCM\<name>                      \\?\alsa#pcm#<name>
// ID_PATH is where the card sits (its bus address), so a card keeps its
// names across restarts and when others come and go. Paths are lower case
// (as the user side compares them without case); a character a path may not
// hold ('#' and '\' separate its parts; '/', blanks, control and non-ASCII
// characters) becomes '_', and so does '\' or a blank or control character
// inside an instance id's part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyx {

struct TKsAlsaCardFacts {
  // A plugin PCM: its ALSA name ("pulse"); empty for a card.
  std::string PluginPcm;
  // The card's id ("PCH", "Device"), from ALSA.
  std::string CardId;
  // The kernel module that drives the card ("snd_hda_intel").
  std::string Module;
  // udev's ID_BUS ("usb", "pci") and ID_PATH ("pci-0000:00:14.0-usb-0:2:1.0").
  std::string Bus;
  std::string IdPath;
  // USB: the vendor and product ids.
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
};

enum class EKsAlsaCardKind : uint8_t { Usb, HdAudio, Other, Plugin };

EKsAlsaCardKind KsAlsaCardKindGet(const TKsAlsaCardFacts& AFacts);
std::string KsAlsaInstanceIdGet(const TKsAlsaCardFacts& AFacts);
std::string KsAlsaInterfacePathGet(const TKsAlsaCardFacts& AFacts);

// One card of /proc/asound/cards:
//    0 [PCH            ]: HDA-Intel - HDA Intel PCH
//                         HDA Intel PCH at 0xf7f10000 irq 32
struct TKsAlsaProcCard {
  uint32_t Index = 0;
  std::string Id;
  // ALSA's driver name ("HDA-Intel"), not the kernel module.
  std::string Driver;
  std::string Name;
  std::string LongName;
};

// The cards listed in the text of /proc/asound/cards, in its order; lines
// that fit no card are passed over ("--- no soundcards ---" gives none).
std::vector<TKsAlsaProcCard> KsAlsaProcCardsParse(std::string_view AText);

// A volume's stepped range in 1/65536 dB from the simple mixer's raw
// range and, where the element has them, its dB bounds in ALSA's 1/100 dB.
// The step is the dB span over the raw steps (at least 1). A lower bound
// that stands for silence (ALSA's mute gain) becomes CKsAlsaVolumeFloor.
// Without dB data the range is CKsAlsaVolumeFloor..0 over the raw steps.
struct TKsAlsaVolumeRange {
  int32_t Minimum = 0;
  int32_t Maximum = 0;
  uint32_t Step = 1;
  bool HasDb = false;
};
TKsAlsaVolumeRange KsAlsaVolumeRangeGet(long ARawMin, long ARawMax, std::optional<long> ADbMin,
                                        std::optional<long> ADbMax);

// One element of a control device's list.
struct TKsAlsaCtlElement {
  uint32_t NumId = 0;
  std::string Name;
  uint32_t Index = 0;
};

enum class EKsAlsaControlKind : uint8_t { Volume, Switch, Enum };

// The control elements behind one side of a simple-mixer element (name
// AElement, index AIndex): for a volume "<name> Playback Volume" (capture:
// "<name> Capture Volume"), else "<name> Volume"; likewise "Switch"; for an
// enumeration "<name> Capture Enum", "<name> Capture Source", "<name> Enum",
// "<name> Source" or "<name>" itself (the names ALSA strips or keeps).
// A side that ALSA builds from a global element ("Capture Volume" for the
// element "Capture") is found by the second form. Empty when none matches.
std::vector<uint32_t> KsAlsaNumIdsFind(const std::vector<TKsAlsaCtlElement>& AElements, std::string_view AElement,
                                       uint32_t AIndex, EKsAlsaControlKind AKind, bool ACapture);

// Where a jack element ("Front Mic Jack", "HDMI/DP,pcm=3 Jack") belongs:
// the direction its name implies (Mic and Line in capture; Headphone,
// Headset, Speaker, Line Out, HDMI, DP, SPDIF in playback) and, for an
// HDMI or DP jack, the PCM device its "pcm=N" names. Nothing for a name
// that tells no direction.
struct TKsAlsaJackPlace {
  bool Capture = false;
  std::optional<uint32_t> PcmDevice;
};
std::optional<TKsAlsaJackPlace> KsAlsaJackPlaceGet(std::string_view AName);

// What a udev event on the "sound" subsystem means to the user side, in
// the program's device-notification codes: "add" of a card device
// ("card0") an arrival (3), "remove" its removal (6), "change" a changed
// device tree (9). Events of a card's other devices (controlC0,
// pcmC0D0p) and other actions mean nothing (0): the card's own event
// stands for them.
enum class EKsAlsaMonitorCode : uint8_t {
  None = 0,
  DeviceArrival = 3,
  DeviceRemoveComplete = 6,
  DevNodesChanged = 9,
};
EKsAlsaMonitorCode KsAlsaMonitorCodeGet(std::string_view AAction, std::string_view ASysName);

// The number N of a card device "cardN"; nothing for other names.
std::optional<uint32_t> KsAlsaCardNumberGet(std::string_view ASysName);

}  // namespace kyx
