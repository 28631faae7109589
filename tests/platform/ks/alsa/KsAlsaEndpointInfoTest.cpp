// What the ALSA driver tells of its endpoints: the icon by the stream's
// jack, rank 1 for the stream behind "default", looked up by interface
// path, pin (a stream or its bridge) and direction.

#include "platform/ks/alsa/KsAlsaEndpointInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ks/alsa/KsAlsaDriver.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace kyx {
namespace {

TKsAlsaPin KsAlsaEiT_Pin(bool ACapture, bool ABridge, const TGUID& ACategory, const std::string& APcm) {
  TKsAlsaPin pin;
  pin.Capture = ACapture;
  pin.Communication = ABridge ? KSPIN_COMMUNICATION_NONE : KSPIN_COMMUNICATION_SINK;
  pin.Category = ACategory;
  pin.PcmName = ABridge ? std::string() : APcm;
  return pin;
}

// A card with headphones (pins 0, 1) and a microphone (2, 3), and the
// sound server's plugin with speakers (0, 1) and a line input (2, 3).
std::vector<TKsAlsaCard> KsAlsaEiT_Cards() {
  auto card = std::make_shared<TKsAlsaFilter>();
  card->Path = "\\\\?\\alsa#card#0";
  card->Pins = {KsAlsaEiT_Pin(false, false, KSCATEGORY_AUDIO, "hw:0,0"),
                KsAlsaEiT_Pin(false, true, CKsAlsa_KSNODETYPE_HEADPHONES, ""),
                KsAlsaEiT_Pin(true, false, CKsAlsa_KSPINNAME_CAPTURE, "hw:0,0"),
                KsAlsaEiT_Pin(true, true, CKsAlsa_KSNODETYPE_MICROPHONE, "")};
  auto plugin = std::make_shared<TKsAlsaFilter>();
  plugin->Path = "\\\\?\\alsa#pcm#pulse";
  plugin->Pins = {KsAlsaEiT_Pin(false, false, KSCATEGORY_AUDIO, "pulse"),
                  KsAlsaEiT_Pin(false, true, CKsAlsa_KSNODETYPE_SPEAKER, ""),
                  KsAlsaEiT_Pin(true, false, CKsAlsa_KSPINNAME_CAPTURE, "pulse"),
                  KsAlsaEiT_Pin(true, true, CKsAlsa_KSNODETYPE_LINE_CONNECTOR, "")};
  std::vector<TKsAlsaCard> cards(2);
  cards[0].Filter = card;
  cards[1].Filter = plugin;
  return cards;
}

TEST(KsAlsaEndpointInfo, IconByJackAndRankByTheDefaultPcm) {
  const std::vector<TKsAlsaCard> cards = KsAlsaEiT_Cards();
  struct {
    const char* Path;
    uint32_t Pin;
    TKsEndpointFlow Flow;
    TKsAlsaDefaultPcms Default;
    bool Found;
    const char* Icon;
    int64_t Rank;
  } cases[] = {
      {"\\\\?\\alsa#pcm#pulse", 1, kefRender, {"pulse", "pulse"}, true, "audio-speakers", 1},
      {"\\\\?\\alsa#pcm#pulse", 0, kefRender, {"pulse", "pulse"}, true, "audio-speakers", 1},
      {"\\\\?\\ALSA#PCM#PULSE", 3, kefCapture, {"pulse", "pulse"}, true, "audio-card", 1},
      {"\\\\?\\alsa#pcm#pulse", 1, kefRender, {"hw:0,0", "hw:0,0"}, true, "audio-speakers", 0},
      {"\\\\?\\alsa#card#0", 1, kefRender, {"hw:0,0", "hw:0,0"}, true, "audio-headphones", 1},
      {"\\\\?\\alsa#card#0", 2, kefCapture, {"hw:0,0", "hw:0,0"}, true, "audio-input-microphone", 1},
      {"\\\\?\\alsa#card#0", 3, kefCapture, {"", ""}, true, "audio-input-microphone", 0},
      // Playback and capture defaults on different devices: each direction
      // ranks by its own.
      {"\\\\?\\alsa#card#0", 1, kefRender, {"hw:0,0", "pulse"}, true, "audio-headphones", 1},
      {"\\\\?\\alsa#card#0", 3, kefCapture, {"hw:0,0", "pulse"}, true, "audio-input-microphone", 0},
      {"\\\\?\\alsa#pcm#pulse", 2, kefCapture, {"hw:0,0", "pulse"}, true, "audio-card", 1},
      {"\\\\?\\alsa#pcm#pulse", 0, kefRender, {"hw:0,0", "pulse"}, true, "audio-speakers", 0},
      {"\\\\?\\alsa#card#0", 2, kefCapture, {"", "hw:0,0"}, true, "audio-input-microphone", 1},
      {"\\\\?\\alsa#card#0", 0, kefRender, {"", "hw:0,0"}, true, "audio-headphones", 0},
      // Another direction, a pin beyond the filter's, another path.
      {"\\\\?\\alsa#card#0", 1, kefCapture, {"hw:0,0", "hw:0,0"}, false, "", 0},
      {"\\\\?\\alsa#card#0", 4, kefRender, {"hw:0,0", "hw:0,0"}, false, "", 0},
      {"\\\\?\\alsa#card#1", 1, kefRender, {"hw:0,0", "hw:0,0"}, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Path) + " " + std::to_string(c.Pin) + " " + c.Default.Playback + "/" +
                 c.Default.Capture);
    TKsEndpointInfo info;
    EXPECT_EQ(KsAlsaEndpointInfoFind(cards, c.Path, c.Pin, c.Flow, c.Default, info), c.Found);
    if (c.Found) {
      EXPECT_EQ(info.IconName, c.Icon);
      EXPECT_EQ(info.DefaultRank, c.Rank);
    }
  }
  EXPECT_EQ(KsAlsaEndpointIconName(CKsAlsa_KSNODETYPE_HDMI_INTERFACE, false), "video-display");
  EXPECT_EQ(KsAlsaEndpointIconName(CKsAlsa_KSNODETYPE_SPDIF_INTERFACE, false), "audio-card");
}

// With the sound server's plugin as ALSA's default, the driver ranks the
// plugin's playback and capture first. Skips without a server or with another default
// (both fail under CI=true).
TEST(KsAlsaEndpointInfo, ThePulsePluginIsTheDefaultWhenAlsaSaysSo) {
  KYX_ALSA_REQUIRE_PULSE();
  const std::string pcm = KsAlsaDefaultPcmsResolve().Playback;
  if (pcm != "pulse") {
    // Where the server is required, its plugin must be the default too:
    // otherwise the rank the default selection needs goes unchecked.
    if (KsAlsaPulseRequired()) {
      FAIL() << "ALSA's default is \"" << pcm << "\", not the sound server's plugin";
    }
    GTEST_SKIP() << "ALSA's default is \"" << pcm << "\" here";
  }
  IRef<TKsAlsaDriver> driver = KsAlsaDriverRegister();
  TKsEndpointInfo info;
  EXPECT_TRUE(ks::KsEndpointInfoGet("\\\\?\\alsa#pcm#pulse", 1, kefRender, info));
  EXPECT_EQ(info.DefaultRank, 1);
  EXPECT_FALSE(info.IconName.empty());
  // The plugin's definition covers both directions.
  EXPECT_EQ(KsAlsaDefaultPcmsResolve().Capture, "pulse");
  EXPECT_TRUE(ks::KsEndpointInfoGet("\\\\?\\alsa#pcm#pulse", 3, kefCapture, info));
  EXPECT_EQ(info.DefaultRank, 1);
  KsAlsaDriverUnregister();
}

}  // namespace
}  // namespace kyx
