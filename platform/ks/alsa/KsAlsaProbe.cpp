/*
 * Opens an ALSA PCM, reads what its unrestricted hardware parameters allow and turns that into the
 * data ranges of a pin. KsAlsaPcmRangesProbe owns the PCM handle and the parameter block; the
 * adapter class borrows both to answer the questions of KsAlsaDataRangesGet, so it must not
 * outlive them. KsAlsaPcmOpens asks just whether the open succeeds.
 */
#include "platform/ks/alsa/KsAlsaProbe.h"

#include <alsa/asoundlib.h>

#include "platform/ks/alsa/KsAlsaMapping.h"
#include "platform/ks/alsa/KsAlsaPcmProbe.h"

namespace kyx {

namespace {

// A format without a case here gives SND_PCM_FORMAT_UNKNOWN, which FormatOffered takes as not
// offered without asking ALSA.
snd_pcm_format_t KsAlsaProbe_Format(EKsAlsaFormat AFormat) {
  switch (AFormat) {
    case EKsAlsaFormat::U8: return SND_PCM_FORMAT_U8;
    case EKsAlsaFormat::S16_LE: return SND_PCM_FORMAT_S16_LE;
    case EKsAlsaFormat::S24_3LE: return SND_PCM_FORMAT_S24_3LE;
    case EKsAlsaFormat::S24_LE: return SND_PCM_FORMAT_S24_LE;
    case EKsAlsaFormat::S32_LE: return SND_PCM_FORMAT_S32_LE;
    case EKsAlsaFormat::FLOAT_LE: return SND_PCM_FORMAT_FLOAT_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

// The probe over an open PCM and its unrestricted hardware parameters.
// Every question works on a copy, so that one answer does not narrow the
// next.
class TKsAlsaProbe_Pcm final : public IKsAlsaPcmProbe {
public:
  TKsAlsaProbe_Pcm(snd_pcm_t* APcm, const snd_pcm_hw_params_t* AAny) : FPcm(APcm), FAny(AAny) {}

  bool FormatOffered(EKsAlsaFormat AFormat) const override {
    snd_pcm_format_t format = KsAlsaProbe_Format(AFormat);
    return format != SND_PCM_FORMAT_UNKNOWN &&
           snd_pcm_hw_params_test_format(FPcm, const_cast<snd_pcm_hw_params_t*>(FAny), format) == 0;
  }
  // The format is fixed on a copy first, since the significant bits depend on it. A failed copy, a
  // refused format or a negative answer gives 0.
  uint32_t MsBitsGet(EKsAlsaFormat AFormat) const override {
    snd_pcm_hw_params_t* params = Copy();
    if (!params) return 0;
    int bits = 0;
    if (snd_pcm_hw_params_set_format(FPcm, params, KsAlsaProbe_Format(AFormat)) == 0)
      bits = snd_pcm_hw_params_get_sbits(params);
    snd_pcm_hw_params_free(params);
    return bits > 0 ? uint32_t(bits) : 0;
  }
  // ALSA gives a bound as a whole rate and a direction; a positive direction puts the true minimum
  // just above the rate. So 44100 with direction 1 becomes 44101, the lowest whole rate inside the
  // range. A failed query gives 0.
  uint32_t RateMinGet() const override {
    unsigned int rate = 0;
    int dir = 0;
    return snd_pcm_hw_params_get_rate_min(FAny, &rate, &dir) == 0 ? rate + (dir > 0 ? 1 : 0) : 0;
  }
  // The mirror of the minimum: 48000 with direction -1 becomes 47999. The test for a rate above 0
  // keeps the unsigned subtraction from wrapping.
  uint32_t RateMaxGet() const override {
    unsigned int rate = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_rate_max(FAny, &rate, &dir) != 0) return 0;
    return dir < 0 && rate > 0 ? rate - 1 : rate;
  }
  uint32_t ChannelsMinGet() const override {
    unsigned int channels = 0;
    return snd_pcm_hw_params_get_channels_min(FAny, &channels) == 0 ? channels : 0;
  }
  uint32_t ChannelsMaxGet() const override {
    unsigned int channels = 0;
    return snd_pcm_hw_params_get_channels_max(FAny, &channels) == 0 ? channels : 0;
  }
  bool RateTest(uint32_t ARate) const override {
    return snd_pcm_hw_params_test_rate(FPcm, const_cast<snd_pcm_hw_params_t*>(FAny), ARate, 0) == 0;
  }

private:
  // The caller frees the result with snd_pcm_hw_params_free; null when the allocation fails.
  snd_pcm_hw_params_t* Copy() const {
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) != 0) return nullptr;
    snd_pcm_hw_params_copy(params, FAny);
    return params;
  }

  snd_pcm_t* FPcm;
  const snd_pcm_hw_params_t* FAny;
};

snd_pcm_stream_t KsAlsaProbe_Stream(bool ACapture) {
  return ACapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

}  // namespace

// ARanges is left as it was when the open or the parameter query fails.
int KsAlsaPcmRangesProbe(const std::string& APcm, bool ACapture, TKsAlsaPcmRanges& ARanges) {
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, APcm.c_str(), KsAlsaProbe_Stream(ACapture), SND_PCM_NONBLOCK);
  if (err < 0) return err;
  snd_pcm_hw_params_t* any = nullptr;
  err = snd_pcm_hw_params_malloc(&any);
  if (err == 0) {
    err = snd_pcm_hw_params_any(pcm, any);
    if (err >= 0) {
      err = 0;
      TKsAlsaProbe_Pcm probe(pcm, any);
      ARanges.Plain = KsAlsaDataRangesGet(probe, false);
      ARanges.Constrained = KsAlsaDataRangesGet(probe, true);
    }
    snd_pcm_hw_params_free(any);
  }
  snd_pcm_close(pcm);
  return err;
}

bool KsAlsaPcmOpens(const std::string& APcm, bool ACapture) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, APcm.c_str(), KsAlsaProbe_Stream(ACapture), SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

}  // namespace kyx
