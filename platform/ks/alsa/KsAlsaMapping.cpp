/*
 * Translates between ALSA's view of a card and the kernel-streaming one, in three separate parts:
 * sample formats to data ranges, errno values to Windows errors, and control names to jack
 * descriptions. For ranges, the probe's bounds are clamped first, the offered formats are folded
 * into one minimum and maximum depth per subformat, and the records are built from both. The
 * functions keep no state between calls, so their results depend on the arguments and the probe's
 * answers alone.
 */
#include "platform/ks/alsa/KsAlsaMapping.h"

#include <algorithm>
#include <cerrno>

namespace kyx {

namespace {

// The span hides gaps: 16 and 32 bits added give 16 to 32, although 24 may not be offered. The pin
// therefore tests the exact format again when it sets its parameters. Maximum == 0 marks "nothing
// added", so a depth of 0 must not be added.
struct TKsAlsaMappingDepths {
  uint32_t Minimum = 0;
  uint32_t Maximum = 0;
  bool Empty() const { return Maximum == 0; }
  void Add(uint32_t ABits) {
    // Minimum goes first: once Maximum is set, Empty() is false and a first depth would leave
    // Minimum at 0.
    if (Empty() || ABits < Minimum) Minimum = ABits;
    if (ABits > Maximum) Maximum = ABits;
  }
};

uint32_t KsAlsaMappingPcmBits(const IKsAlsaPcmProbe& AProbe, EKsAlsaFormat AFormat) {
  switch (AFormat) {
    case EKsAlsaFormat::U8: return 8;
    case EKsAlsaFormat::S16_LE: return 16;
    case EKsAlsaFormat::S24_3LE: return 24;
    // Only a reported 24 narrows the depth; 0 (ALSA does not say) or 20 is shown as 32.
    case EKsAlsaFormat::S32_LE:
      // A 24-bit converter behind a 32-bit format: the client sees 24 valid
      // bits, which its container rule puts in 32.
      return AProbe.MsBitsGet(AFormat) == 24 ? 24 : 32;
    default: return 0;  // S24_LE is not offered; FLOAT_LE is not PCM
  }
}

KSDATARANGE_AUDIO KsAlsaMappingRange(const TGUID& ASubFormat, const TKsAlsaMappingDepths& ADepths,
                                     uint32_t AChannels, uint32_t ARateMin, uint32_t ARateMax) {
  KSDATARANGE_AUDIO range{};
  range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = ASubFormat;
  range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  range.MaximumChannels = AChannels;
  range.MinimumBitsPerSample = ADepths.Minimum;
  range.MaximumBitsPerSample = ADepths.Maximum;
  range.MinimumSampleFrequency = ARateMin;
  range.MaximumSampleFrequency = ARateMax;
  return range;
}

bool KsAlsaMappingEndsWith(std::string_view AText, std::string_view ASuffix) {
  // The length test guards the unsigned subtraction, which would wrap for a shorter text and make
  // substr throw.
  return AText.size() >= ASuffix.size() && AText.substr(AText.size() - ASuffix.size()) == ASuffix;
}

bool KsAlsaMappingStartsWith(std::string_view AText, std::string_view APrefix) {
  return AText.substr(0, APrefix.size()) == APrefix;
}

bool KsAlsaMappingHas(std::string_view AText, std::string_view AWord) {
  return AText.find(AWord) != std::string_view::npos;
}

}  // namespace

std::vector<KSDATARANGE_AUDIO> KsAlsaDataRangesGet(const IKsAlsaPcmProbe& AProbe, bool AConstrained) {
  std::vector<KSDATARANGE_AUDIO> result;
  // A device reporting 4000 to 768000 Hz is shown as 8000 to 384000. One that ends at 6000 gives
  // 8000 > 6000 and so no range below.
  const uint32_t rateMin = std::max(AProbe.RateMinGet(), CKsAlsaRateMin);
  const uint32_t rateMax = std::min(AProbe.RateMaxGet(), CKsAlsaRateMax);
  const uint32_t channels = std::min(AProbe.ChannelsMaxGet(), CKsAlsaChannelsMax);
  if (rateMin > rateMax || channels == 0 || AProbe.ChannelsMinGet() > AProbe.ChannelsMaxGet()) return result;

  TKsAlsaMappingDepths pcm;
  for (auto format : {EKsAlsaFormat::U8, EKsAlsaFormat::S16_LE, EKsAlsaFormat::S24_3LE, EKsAlsaFormat::S32_LE})
    if (AProbe.FormatOffered(format)) pcm.Add(KsAlsaMappingPcmBits(AProbe, format));
  TKsAlsaMappingDepths ieee;
  if (AProbe.FormatOffered(EKsAlsaFormat::FLOAT_LE)) ieee.Add(32);

  std::vector<uint32_t> rates;
  // When no table rate passes, the constrained result is empty even if the plain one is not, as
  // for a device limited to 8000 to 16000 Hz.
  if (AConstrained) {
    for (uint32_t rate : CKsAlsaTableRates)
      if (rate >= rateMin && rate <= rateMax && AProbe.RateTest(rate)) rates.push_back(rate);
  }
  const auto add = [&](const TGUID& ASubFormat, const TKsAlsaMappingDepths& ADepths) {
    if (ADepths.Empty()) return;
    if (!AConstrained) {
      result.push_back(KsAlsaMappingRange(ASubFormat, ADepths, channels, rateMin, rateMax));
      return;
    }
    // With 44100 and 48000 accepted and both subformats offered this gives four ranges: PCM at
    // each rate, then float at each rate.
    for (uint32_t rate : rates) result.push_back(KsAlsaMappingRange(ASubFormat, ADepths, channels, rate, rate));
  };
  add(KSDATAFORMAT_SUBTYPE_PCM, pcm);
  add(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, ieee);
  return result;
}

uint32_t KsAlsaErrnoToWin32(int AErrno) {
  // The sign is dropped, so a positive success value such as a frame count would be read as an
  // errno; callers test for failure first.
  switch (AErrno < 0 ? -AErrno : AErrno) {
    case 0: return ERROR_SUCCESS;
    case EBUSY: return ERROR_NO_SYSTEM_RESOURCES;
    case ENODEV:
    case ESTRPIPE: return ERROR_NOT_READY;
    case EINVAL: return ERROR_NO_MATCH;
    default: return ERROR_GEN_FAILURE;  // EIO and anything without a closer Windows meaning
  }
}

std::optional<KSJACK_DESCRIPTION> KsAlsaJackParse(std::string_view AName, bool AConnected) {
  constexpr std::string_view suffix = " Jack";
  // The match is case-sensitive and includes the space, so a bare "Jack" is refused here and "
  // Jack" by the empty-name test below.
  if (!KsAlsaMappingEndsWith(AName, suffix)) return std::nullopt;
  std::string_view name = AName.substr(0, AName.size() - suffix.size());
  if (name.empty()) return std::nullopt;

  KSJACK_DESCRIPTION jack{};
  jack.GeoLocation = eGeoLocRear;
  jack.GenLocation = eGenLocPrimaryBox;
  jack.PortConnection = ePortConnJack;
  jack.IsConnected = AConnected ? 1 : 0;
  if (KsAlsaMappingStartsWith(name, "Front ")) {
    jack.GeoLocation = eGeoLocFront;
  } else if (KsAlsaMappingStartsWith(name, "Rear ")) {
    jack.GeoLocation = eGeoLocRear;
  }

  // The first match wins, so built-in parts come first: "Internal Mic" would otherwise be taken
  // for a 3.5 mm jack because it contains "Mic". "Front Headphone" falls through to the 3.5 mm
  // case and keeps its front location.
  if (KsAlsaMappingStartsWith(name, "Speaker") || KsAlsaMappingStartsWith(name, "Internal ") ||
      KsAlsaMappingHas(name, " Speaker")) {
    // A built-in part has no plug; its type says only that it is analog.
    jack.ConnectionType = eConnTypeOtherAnalog;
    jack.GenLocation = eGenLocInternal;
    jack.PortConnection = ePortConnIntegratedDevice;
  } else if (KsAlsaMappingStartsWith(name, "HDMI") || KsAlsaMappingStartsWith(name, "DP") ||
             KsAlsaMappingHas(name, "SPDIF") || KsAlsaMappingHas(name, "IEC958")) {
    jack.ConnectionType = eConnTypeOtherDigital;
  } else if (KsAlsaMappingHas(name, "Headphone") || KsAlsaMappingHas(name, "Headset") ||
             KsAlsaMappingHas(name, "Mic") || KsAlsaMappingHas(name, "Line")) {
    jack.ConnectionType = eConnType3Point5mm;
  } else {
    jack.ConnectionType = eConnTypeOtherAnalog;
  }
  return jack;
}

}  // namespace kyx
