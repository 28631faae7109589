/*
 * Works out which PCM name ALSA's "default" leads to in each direction, and matches a filter's pin
 * against it to give the pin an icon and a rank. The configuration is asked first; when it names
 * no sound server, the PCM is opened once per direction to learn its card and device. The caller
 * passes the result into the pin lookup, which works from the model and the names it is given, so
 * one resolve can serve many pins.
 */
#include "platform/ks/alsa/KsAlsaEndpointInfo.h"

#include <alsa/asoundlib.h>

#include <memory>

namespace kyx {

namespace {

// The "type" of the configuration's definition of pcm.default; empty when
// there is none.
std::string KsAlsaEndpointInfo_DefaultType() {
  if (snd_config_update() < 0 || snd_config == nullptr) return {};
  snd_config_t* definition = nullptr;
  // The search hands back an expanded copy that the caller owns, hence the delete below.
  if (snd_config_search_definition(snd_config, "pcm", "default", &definition) < 0 || definition == nullptr) return {};
  std::string result;
  snd_config_t* type = nullptr;
  const char* text = nullptr;
  // The text points into that copy, so it is copied into result before the delete.
  if (snd_config_search(definition, "type", &type) == 0 && snd_config_get_string(type, &text) == 0 && text != nullptr)
    result = text;
  snd_config_delete(definition);
  return result;
}

// The hardware "default" opens in AStream, possibly behind plugins that
// convert: the card and device that answer.
std::string KsAlsaEndpointInfo_DefaultHardware(snd_pcm_stream_t AStream) {
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so that a device in use makes the open fail at once instead of waiting; the
  // answer is then empty.
  if (snd_pcm_open(&pcm, "default", AStream, SND_PCM_NONBLOCK) < 0) return {};
  std::string result;
  snd_pcm_info_t* info = nullptr;
  if (snd_pcm_info_malloc(&info) == 0) {
    // The card number is negative when no card stands behind the PCM.
    if (snd_pcm_info(pcm, info) == 0 && snd_pcm_info_get_card(info) >= 0)
      result = "hw:" + std::to_string(snd_pcm_info_get_card(info)) + "," +
               std::to_string(snd_pcm_info_get_device(info));
    snd_pcm_info_free(info);
  }
  snd_pcm_close(pcm);
  return result;
}

}  // namespace

TKsAlsaDefaultPcms KsAlsaDefaultPcmsResolve() {
  const std::string type = KsAlsaEndpointInfo_DefaultType();
  if (type == "pulse" || type == "pipewire") return {type, type};
  return {KsAlsaEndpointInfo_DefaultHardware(SND_PCM_STREAM_PLAYBACK),
          KsAlsaEndpointInfo_DefaultHardware(SND_PCM_STREAM_CAPTURE)};
}

std::string KsAlsaEndpointIconName(const TGUID& ACategory, bool ACapture) {
  if (ACategory == CKsAlsa_KSNODETYPE_SPEAKER) return "audio-speakers";
  if (ACategory == CKsAlsa_KSNODETYPE_HEADPHONES) return "audio-headphones";
  if (ACategory == CKsAlsa_KSNODETYPE_MICROPHONE) return "audio-input-microphone";
  if (ACategory == CKsAlsa_KSNODETYPE_HDMI_INTERFACE) return ACapture ? "audio-card" : "video-display";
  return "audio-card";
}

bool KsAlsaEndpointInfoFind(const std::vector<TKsAlsaCard>& ACards, std::string_view APath, uint32_t APinId,
                            TKsEndpointFlow AFlow, const TKsAlsaDefaultPcms& ADefaultPcms, TKsEndpointInfo& AInfo) {
  for (const TKsAlsaCard& card : ACards) {
    if (!card.Filter || !KsDeviceNameSame(card.Filter->Path, APath)) continue;
    const std::vector<TKsAlsaPin>& pins = card.Filter->Pins;
    // Streaming pin 2k, its bridge pin 2k + 1.
    const uint32_t streamId = APinId - APinId % 2;
    // Pins 4 and 5 both give streamId 4. The first filter with the path decides: a failed check
    // ends the search.
    if (streamId >= pins.size()) return false;
    const TKsAlsaPin& stream = pins[streamId];
    if (stream.Capture != (AFlow == kefCapture)) return false;
    const TKsAlsaPin* bridge = streamId + 1 < pins.size() ? &pins[streamId + 1] : nullptr;
    AInfo.IconName = bridge != nullptr ? KsAlsaEndpointIconName(bridge->Category, stream.Capture)
                                       : std::string("audio-card");
    const std::string& defaultPcm = stream.Capture ? ADefaultPcms.Capture : ADefaultPcms.Playback;
    // An empty default means unknown and must not match a stream whose own name is empty.
    AInfo.DefaultRank = !defaultPcm.empty() && stream.PcmName == defaultPcm ? 1 : 0;
    return true;
  }
  return false;
}

}  // namespace kyx
