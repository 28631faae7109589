#pragma once
// How the ALSA driver shows an ALSA PCM to kernel-streaming clients: the data
// ranges of its pins, the Windows error of a failed ALSA call, and the jacks
// read from the card's control elements.
//
//   std::vector<KSDATARANGE_AUDIO> plain = KsAlsaDataRangesGet(probe, false);
//   std::vector<KSDATARANGE_AUDIO> exact = KsAlsaDataRangesGet(probe, true);
//   uint32_t error = KsAlsaErrnoToWin32(snd_pcm_open(...));
//   auto jack = KsAlsaJackParse("Front Headphone Jack", true);
//
// Sample depths. Each range gives the valid bits of its samples:
//   U8 -> 8, S16_LE -> 16, S24_3LE -> 24, S32_LE -> its significant bits
//   (24 when ALSA reports 24 msbits, else 32), FLOAT_LE -> 32 (IEEE_FLOAT).
// S24_LE is not offered. A 24-bit depth reaches the client as 24 valid bits
// in a 32-bit container through the client's power-of-two container rule;
// the driver picks S32_LE or S24_3LE from the container the client asks for.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ks/KsMedia.h"
#include "platform/ks/alsa/KsAlsaPcmProbe.h"

namespace kyx {

// The bounds a range may show whatever ALSA reports.
inline constexpr uint32_t CKsAlsaRateMin = 8000;
inline constexpr uint32_t CKsAlsaRateMax = 384000;
inline constexpr uint32_t CKsAlsaChannelsMax = 32;

// The rates the constrained form asks the device about, one range each.
inline constexpr uint32_t CKsAlsaTableRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

// One range per sample subformat (PCM first, then IEEE_FLOAT) spanning the
// depths the device offers in it, over the clamped rate and channel bounds.
// AConstrained: instead one range per subformat and per table rate the
// device accepts (minimum = maximum = that rate), so that only rates the
// device really runs at are offered. A device with no usable format, no
// channel or an empty rate span gives no range.
std::vector<KSDATARANGE_AUDIO> KsAlsaDataRangesGet(const IKsAlsaPcmProbe& AProbe, bool AConstrained);

// An ALSA failure (a negative return or a positive errno) as a Windows
// error: EBUSY -> ERROR_NO_SYSTEM_RESOURCES, ENODEV and ESTRPIPE ->
// ERROR_NOT_READY, EIO -> ERROR_GEN_FAILURE, EINVAL -> ERROR_NO_MATCH; any
// other errno -> ERROR_GEN_FAILURE, and 0 -> ERROR_SUCCESS.
uint32_t KsAlsaErrnoToWin32(int AErrno);

// KSJACK_DESCRIPTION connection types, locations and port kinds.
inline constexpr uint32_t eConnType3Point5mm = 1;
inline constexpr uint32_t eConnTypeQuarter = 2;
inline constexpr uint32_t eConnTypeAtapiInternal = 3;
inline constexpr uint32_t eConnTypeRCA = 4;
inline constexpr uint32_t eConnTypeOptical = 5;
inline constexpr uint32_t eConnTypeOtherDigital = 6;
inline constexpr uint32_t eConnTypeOtherAnalog = 7;
inline constexpr uint32_t eConnTypeMultichannelAnalogDIN = 8;
inline constexpr uint32_t eConnTypeXlrProfessional = 9;
inline constexpr uint32_t eConnTypeRJ11Modem = 10;
inline constexpr uint32_t eConnTypeCombination = 11;
inline constexpr uint32_t eGeoLocRear = 1;
inline constexpr uint32_t eGeoLocFront = 2;
inline constexpr uint32_t eGenLocPrimaryBox = 0;
inline constexpr uint32_t eGenLocInternal = 1;
inline constexpr uint32_t ePortConnJack = 0;
inline constexpr uint32_t ePortConnIntegratedDevice = 1;

// A jack from a boolean control element named "... Jack" (its value is
// AConnected); any other name gives nothing. A leading "Front" or "Rear"
// gives the location (rear when neither: jacks without a word are on the
// box's panel); "Speaker" and "Internal" name built-in parts (other analog,
// internal, integrated); HDMI, DP and
// S/PDIF are digital; analog names (headphone, headset, mic, line) are
// 3.5 mm; what is left is other analog. The name tells no colour or channel
// mapping, so both stay 0.
std::optional<KSJACK_DESCRIPTION> KsAlsaJackParse(std::string_view AName, bool AConnected);

}  // namespace kyx
