#pragma once
// What the ALSA driver reads of one PCM stream while probing it (a
// non-blocking open and snd_pcm_hw_params_any): the sample formats, the
// significant bits of each, the rate and channel bounds, and whether a given
// rate tests OK. The mapping reads only this interface, so tests script a
// device and the driver answers it from ALSA.
//
//   TKsAlsaScriptedPcm pcm;
//   pcm.Formats = {EKsAlsaFormat::S16_LE, EKsAlsaFormat::S32_LE};
//   pcm.MsBits[size_t(EKsAlsaFormat::S32_LE)] = 24;
//   auto ranges = KsAlsaDataRangesGet(pcm, false);

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyx {

// The ALSA sample formats the driver looks at, named as ALSA names them.
// The values are this program's own, not ALSA's.
enum class EKsAlsaFormat : uint8_t {
  U8,
  S16_LE,
  S24_3LE,  // 24 bits packed in 3 bytes
  S24_LE,   // 24 bits in the low bytes of 4
  S32_LE,
  FLOAT_LE,
  Count
};

inline constexpr size_t CKsAlsaFormatCount = size_t(EKsAlsaFormat::Count);

class IKsAlsaPcmProbe {
public:
  virtual ~IKsAlsaPcmProbe() = default;
  virtual bool FormatOffered(EKsAlsaFormat AFormat) const = 0;
  // snd_pcm_hw_params_get_sbits with only AFormat chosen: the bits the
  // device really carries (0 when ALSA does not say).
  virtual uint32_t MsBitsGet(EKsAlsaFormat AFormat) const = 0;
  virtual uint32_t RateMinGet() const = 0;
  virtual uint32_t RateMaxGet() const = 0;
  virtual uint32_t ChannelsMinGet() const = 0;
  virtual uint32_t ChannelsMaxGet() const = 0;
  // snd_pcm_hw_params_test_rate: the device runs at exactly this rate.
  virtual bool RateTest(uint32_t ARate) const = 0;
};

// A device as a plain record of the facts above, for tests.
struct TKsAlsaScriptedPcm final : IKsAlsaPcmProbe {
  std::vector<EKsAlsaFormat> Formats;
  std::array<uint32_t, CKsAlsaFormatCount> MsBits{};
  uint32_t RateMin = 0;
  uint32_t RateMax = 0;
  uint32_t ChannelsMin = 0;
  uint32_t ChannelsMax = 0;
  std::vector<uint32_t> RatesAccepted;

  bool FormatOffered(EKsAlsaFormat AFormat) const override {
    return std::find(Formats.begin(), Formats.end(), AFormat) != Formats.end();
  }
  uint32_t MsBitsGet(EKsAlsaFormat AFormat) const override { return MsBits[size_t(AFormat)]; }
  uint32_t RateMinGet() const override { return RateMin; }
  uint32_t RateMaxGet() const override { return RateMax; }
  uint32_t ChannelsMinGet() const override { return ChannelsMin; }
  uint32_t ChannelsMaxGet() const override { return ChannelsMax; }
  bool RateTest(uint32_t ARate) const override {
    return std::find(RatesAccepted.begin(), RatesAccepted.end(), ARate) != RatesAccepted.end();
  }
};

}  // namespace kyx
