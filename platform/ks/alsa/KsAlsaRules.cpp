/*
 * Turns text and numbers from udev, /proc/asound/cards, the control device and the simple mixer
 * into the driver's own names, ranges and codes. The functions hold no state and open nothing, so
 * they can be called in any order. The instance id and the interface path both branch on
 * KsAlsaCardKindGet and must stay in step, as they name the same card. Several of the others match
 * names by substring or by a list of candidates, where the order of the tests decides the answer.
 */
#include "platform/ks/alsa/KsAlsaRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

namespace {

bool KsAlsaRules_StartsWith(std::string_view AText, std::string_view APrefix) {
  return AText.substr(0, APrefix.size()) == APrefix;
}

bool KsAlsaRules_Has(std::string_view AText, std::string_view AWord) {
  return AText.find(AWord) != std::string_view::npos;
}

// A carriage return is cut at the end but not at the front, so text with CRLF line ends parses
// like text with plain ones.
std::string_view KsAlsaRules_Trim(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t' || AText.back() == '\r'))
    AText.remove_suffix(1);
  return AText;
}

// One part of a path: lower case, separators and what a path may not hold
// replaced.
std::string KsAlsaRules_PathPart(std::string_view APart) {
  std::string out;
  out.reserve(APart.size());
  for (char c : APart) {
    // Where char is signed, bytes from 0x80 up would be negative and pass as control characters;
    // the unsigned value lets the 0x7F bound catch them.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '#' || c == '\\' || c == '/') {
      out += '_';
    } else {
      out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// One part of an instance id: its separator and blanks replaced, case kept.
std::string KsAlsaRules_IdPart(std::string_view APart) {
  std::string out;
  out.reserve(APart.size());
  for (char c : APart) {
    const auto u = static_cast<unsigned char>(c);
    // Unlike in a path, '#' and '/' are kept here, because just the backslash separates the parts
    // of an instance id.
    out += (u <= 0x20 || u >= 0x7F || c == '\\') ? '_' : c;
  }
  return out;
}

std::string KsAlsaRules_UsbIds(const TKsAlsaCardFacts& AFacts, bool AUpper) {
  // The longest result, such as "VID_1234&PID_ABCD", has 17 characters, since both ids are 16 bits
  // wide, and fits with its terminator.
  char buf[32];
  std::snprintf(buf, sizeof buf, AUpper ? "VID_%04X&PID_%04X" : "vid_%04x&pid_%04x", AFacts.VendorId,
                AFacts.ProductId);
  return buf;
}

}  // namespace

// The plugin test comes first, so a record with a plugin name is a plugin whatever its other
// fields say. For USB either sign is enough: the bus or the module.
EKsAlsaCardKind KsAlsaCardKindGet(const TKsAlsaCardFacts& AFacts) {
  if (!AFacts.PluginPcm.empty()) return EKsAlsaCardKind::Plugin;
  if (AFacts.Bus == "usb" || AFacts.Module == "snd_usb_audio") return EKsAlsaCardKind::Usb;
  if (AFacts.Module == "snd_hda_intel") return EKsAlsaCardKind::HdAudio;
  return EKsAlsaCardKind::Other;
}

std::string KsAlsaInstanceIdGet(const TKsAlsaCardFacts& AFacts) {
  switch (KsAlsaCardKindGet(AFacts)) {
    case EKsAlsaCardKind::Plugin: return "ALSA\\PCM\\" + KsAlsaRules_IdPart(AFacts.PluginPcm);
    case EKsAlsaCardKind::Usb:
      return "USB\\" + KsAlsaRules_UsbIds(AFacts, true) + "\\" + KsAlsaRules_IdPart(AFacts.IdPath);
    case EKsAlsaCardKind::HdAudio: return "HDAUDIO\\" + KsAlsaRules_IdPart(AFacts.IdPath);
    case EKsAlsaCardKind::Other: break;
  }
  // Only the Other kind gets here. The card id stands in when there is no bus address: the id
  // "PCH" gives "ALSA\CARD\PCH".
  if (AFacts.IdPath.empty()) return "ALSA\\CARD\\" + KsAlsaRules_IdPart(AFacts.CardId);
  return "ALSA\\" + KsAlsaRules_IdPart(AFacts.IdPath);
}

std::string KsAlsaInterfacePathGet(const TKsAlsaCardFacts& AFacts) {
  switch (KsAlsaCardKindGet(AFacts)) {
    case EKsAlsaCardKind::Plugin: return "\\\\?\\alsa#pcm#" + KsAlsaRules_PathPart(AFacts.PluginPcm);
    case EKsAlsaCardKind::Usb:
      return "\\\\?\\usb#" + KsAlsaRules_UsbIds(AFacts, false) + "#" + KsAlsaRules_PathPart(AFacts.IdPath);
    case EKsAlsaCardKind::HdAudio: return "\\\\?\\hdaudio#" + KsAlsaRules_PathPart(AFacts.IdPath);
    case EKsAlsaCardKind::Other: break;
  }
  // The same fallback as in KsAlsaInstanceIdGet, so that id and path rest on the same fact: the id
  // "PCH" gives "alsa#card#pch" after the prefix.
  if (AFacts.IdPath.empty()) return "\\\\?\\alsa#card#" + KsAlsaRules_PathPart(AFacts.CardId);
  return "\\\\?\\alsa#" + KsAlsaRules_PathPart(AFacts.IdPath);
}

std::vector<TKsAlsaProcCard> KsAlsaProcCardsParse(std::string_view AText) {
  std::vector<TKsAlsaProcCard> cards;
  bool expectLongName = false;
  while (!AText.empty()) {
    const size_t end = AText.find('\n');
    std::string_view line = AText.substr(0, end);
    // The last line may lack its newline; then the whole remainder is taken, which ends the loop.
    AText.remove_prefix(end == std::string_view::npos ? AText.size() : end + 1);

    // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH"
    std::string_view rest = KsAlsaRules_Trim(line);
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const size_t open = rest.find('[');
    const size_t close = rest.find("]:");
    // The dash is sought with its blanks and only behind "]:", so the hyphen in "HDA-Intel" does
    // not split the driver name.
    const size_t dash = close == std::string_view::npos ? close : rest.find(" - ", close);
    // These tests guard the cuts below: one to three digits cannot make stoul throw or overflow,
    // and close behind open keeps the length of the id from wrapping. Nothing but blanks may stand
    // between the number and the bracket.
    if (digits > 0 && digits <= 3 && open != std::string_view::npos &&
        KsAlsaRules_Trim(rest.substr(digits, open - digits)).empty() && close != std::string_view::npos &&
        close > open && dash != std::string_view::npos) {
      TKsAlsaProcCard card;
      card.Index = uint32_t(std::stoul(std::string(rest.substr(0, digits))));
      card.Id = std::string(KsAlsaRules_Trim(rest.substr(open + 1, close - open - 1)));
      card.Driver = std::string(KsAlsaRules_Trim(rest.substr(close + 2, dash - close - 2)));
      card.Name = std::string(KsAlsaRules_Trim(rest.substr(dash + 3)));
      cards.push_back(std::move(card));
      expectLongName = true;
      continue;
    }
    // The long name follows its card on an indented line of its own.
    if (expectLongName && !rest.empty() && !line.empty() && line.front() == ' ')
      cards.back().LongName = std::string(rest);
    // Only the line right after a card can be its long name; whatever that line was, the
    // expectation ends here.
    expectLongName = false;
  }
  return cards;
}

TKsAlsaVolumeRange KsAlsaVolumeRangeGet(long ARawMin, long ARawMax, std::optional<long> ADbMin,
                                        std::optional<long> ADbMax) {
  // ALSA's gain that stands for silence (SND_CTL_TLV_DB_GAIN_MUTE).
  constexpr long muteGain = -9999999;
  // At least 1, so that an element with an empty raw range does not divide by zero below.
  const long steps = std::max(1L, ARawMax - ARawMin);
  TKsAlsaVolumeRange range;
  const auto toKs = [](long ACentiDb) {
    // From 1/100 dB to 1/65536 dB: -6525 (-65.25 dB) becomes -4276224. The clamp is done in
    // double, before the cast, because a value outside int32_t could not be converted.
    const double v = std::round(double(ACentiDb) * 65536.0 / 100.0);
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
  };
  if (ADbMin && ADbMax && *ADbMax > *ADbMin) {
    range.HasDb = true;
    range.Maximum = toKs(*ADbMax);
    // The smaller of floor and maximum keeps Minimum from exceeding Maximum for an element whose
    // top lies below the floor.
    range.Minimum = *ADbMin <= muteGain ? std::min(CKsAlsaVolumeFloor, range.Maximum) : toKs(*ADbMin);
  } else {
    range.Minimum = CKsAlsaVolumeFloor;
    range.Maximum = 0;
  }
  // Taken in 64 bits, since the distance between two int32_t values may not fit in one. Example:
  // -4276224..0 over 87 raw steps gives a step of 49152, which is 0.75 dB. The division rounds
  // down, so whole steps may end short of Maximum.
  const int64_t span = int64_t(range.Maximum) - int64_t(range.Minimum);
  range.Step = uint32_t(std::max<int64_t>(1, span / steps));
  return range;
}

// The candidates are tried from the most specific to the most general, and the first name with a
// hit ends the search. Several elements may share that name and index; their ids are returned
// together, in list order. ACapture has no effect for an enumeration.
std::vector<uint32_t> KsAlsaNumIdsFind(const std::vector<TKsAlsaCtlElement>& AElements, std::string_view AElement,
                                       uint32_t AIndex, EKsAlsaControlKind AKind, bool ACapture) {
  const std::string base(AElement);
  std::vector<std::string> names;
  switch (AKind) {
    case EKsAlsaControlKind::Volume:
      names = {base + (ACapture ? " Capture Volume" : " Playback Volume"), base + " Volume"};
      break;
    case EKsAlsaControlKind::Switch:
      names = {base + (ACapture ? " Capture Switch" : " Playback Switch"), base + " Switch"};
      break;
    case EKsAlsaControlKind::Enum:
      names = {base + " Capture Enum", base + " Capture Source", base + " Enum", base + " Source", base};
      break;
  }
  for (const std::string& name : names) {
    std::vector<uint32_t> ids;
    for (const TKsAlsaCtlElement& e : AElements)
      if (e.Name == name && e.Index == AIndex) ids.push_back(e.NumId);
    if (!ids.empty()) return ids;
  }
  return {};
}

// The order of the tests matters: "Line Out" must be met before the plain "Line", which means
// capture, and "Mic" before "Headset", so that "Headset Mic Jack" is a capture jack.
std::optional<TKsAlsaJackPlace> KsAlsaJackPlaceGet(std::string_view AName) {
  TKsAlsaJackPlace place;
  if (KsAlsaRules_Has(AName, "Line Out")) {
    place.Capture = false;
  } else if (KsAlsaRules_Has(AName, "Mic")) {
    place.Capture = true;
  } else if (KsAlsaRules_Has(AName, "HDMI") || KsAlsaRules_Has(AName, "DP")) {
    place.Capture = false;
    const size_t at = AName.find("pcm=");
    if (at != std::string_view::npos) {
      uint32_t n = 0;
      size_t i = at + 4;
      const size_t first = i;
      while (i < AName.size() && AName[i] >= '0' && AName[i] <= '9') n = n * 10 + uint32_t(AName[i++] - '0');
      // "pcm=" without a digit behind it names no device, so PcmDevice stays empty instead of
      // becoming 0. "HDMI/DP,pcm=3 Jack" gives 3.
      if (i > first) place.PcmDevice = n;
    }
  } else if (KsAlsaRules_Has(AName, "Headphone") || KsAlsaRules_Has(AName, "Headset") ||
             KsAlsaRules_Has(AName, "Speaker") || KsAlsaRules_Has(AName, "SPDIF") ||
             KsAlsaRules_Has(AName, "IEC958")) {
    place.Capture = false;
  } else if (KsAlsaRules_Has(AName, "Line")) {
    place.Capture = true;
  } else {
    return std::nullopt;
  }
  return place;
}

std::optional<uint32_t> KsAlsaCardNumberGet(std::string_view ASysName) {
  // At most four digits may follow "card", so the sum below cannot overflow; "card" alone has no
  // number.
  if (!KsAlsaRules_StartsWith(ASysName, "card") || ASysName.size() == 4 || ASysName.size() > 8) return std::nullopt;
  uint32_t n = 0;
  for (char c : ASysName.substr(4)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint32_t(c - '0');
  }
  return n;
}

EKsAlsaMonitorCode KsAlsaMonitorCodeGet(std::string_view AAction, std::string_view ASysName) {
  if (!KsAlsaCardNumberGet(ASysName)) return EKsAlsaMonitorCode::None;
  if (AAction == "add") return EKsAlsaMonitorCode::DeviceArrival;
  if (AAction == "remove") return EKsAlsaMonitorCode::DeviceRemoveComplete;
  if (AAction == "change") return EKsAlsaMonitorCode::DevNodesChanged;
  return EKsAlsaMonitorCode::None;
}

}  // namespace kyx
