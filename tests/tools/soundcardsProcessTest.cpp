// Runs the sound-card tool as a process in a private home: the hardware
// check on virtual cards with and without saving, a load without hardware,
// the default playback and recording selection, the sound server's "pulse"
// PCM through the ALSA driver with its default signal path, and refused
// arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/rtl/Json.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/support/kyxTestHomeScope.h"
#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::TJsonValue;
using kyx::tests::TToolProcessRun;

class TSoundcardsTest_Home {
public:
  const std::string& Path() const { return FScope.Root(); }
  std::string Folder() const { return Path() + "/data/" + KYX_SOUNDCARDS_PRODUCT_FOLDER + "/Soundcards/"; }

private:
  kyx::test::TTestHomeScope FScope;
};

// The sound server this process reaches, as "VAR='value' " settings for the
// tool: its home is private, so a server found through the real home's
// configuration would stay out of its sight otherwise.
std::string SoundcardsTest_ServerEnvironment() {
  std::string env;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) env += "XDG_RUNTIME_DIR='" + std::string(runtime) + "' ";
  std::string server;
  if (const char* set = std::getenv("PULSE_SERVER")) {
    server = set;
  } else {
    const std::string info = kyx::KsAlsaPulseRun("pactl info 2>/dev/null");
    const std::string key = "Server String: ";
    if (const size_t at = info.find(key); at != std::string::npos) {
      server = info.substr(at + key.size(), info.find('\n', at) - at - key.size());
      if (!server.empty() && server[0] == '/') server = "unix:" + server;
    }
  }
  if (!server.empty() && server.find('\'') == std::string::npos) env += "PULSE_SERVER='" + server + "' ";
  return env;
}

// Taken when the program starts, before a test's private home replaces HOME.
const std::string CSoundcardsTest_ServerEnvironment = SoundcardsTest_ServerEnvironment();

// Standard output only (the tool's reasons go to standard error).
TToolProcessRun SoundcardsTest_Run(const TSoundcardsTest_Home& AHome, const std::string& AArguments) {
  const std::string env = "HOME='" + AHome.Path() + "' XDG_CONFIG_HOME='" + AHome.Path() + "/cfg' XDG_DATA_HOME='" +
                          AHome.Path() + "/data' " + CSoundcardsTest_ServerEnvironment + "'" + KYX_SOUNDCARDS + "' ";
  return kyx::tests::ToolProcessRun("env", env + AArguments + " 2>/dev/null", "/dev/null");
}

std::string SoundcardsTest_Read(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const TJsonValue* SoundcardsTest_Card(const TJsonValue& ARoot, const std::string& AID) {
  for (const TJsonValue& card : ARoot.Find("cards")->Items())
    if (card.Find("id")->StringGet() == AID) return &card;
  return nullptr;
}

// The device's samplings hold ARate Hz, ABits bits, AChannels channels.
bool SoundcardsTest_HasSampling(const TJsonValue& ADevice, int64_t ARate, int64_t ABits, int64_t AChannels) {
  for (const TJsonValue& s : ADevice.Find("samplings")->Items())
    if (s.Find("rate")->IntegerGet() == ARate && s.Find("bits")->IntegerGet() == ABits &&
        s.Find("channels")->IntegerGet() == AChannels)
      return true;
  return false;
}

// The selection's card and device identifiers and whether the device
// resolves: "card|device|valid".
std::string SoundcardsTest_Selected(const TJsonValue& ARoot, const char* ASide) {
  const TJsonValue* selected = ARoot.Find("selection")->Find(ASide);
  return selected->Find("card")->StringGet() + "|" + selected->Find("device")->StringGet() + "|" +
         (selected->Find("valid")->BoolGet() ? "valid" : "invalid");
}

TEST(SoundcardsProcess, TheCheckListsVirtualCardsAndLoadingAloneWritesNothing) {
  TSoundcardsTest_Home home;
  const TToolProcessRun dry = SoundcardsTest_Run(home, "--no-alsa");
  ASSERT_EQ(dry.ExitCode, 0) << dry.Out;
  const TJsonValue cards = kyx::JsonParse(dry.Out, "kyx-soundcards");
  ASSERT_EQ(cards.Find("cards")->Items().size(), 2u) << dry.Out;
  const TJsonValue* host0 = SoundcardsTest_Card(cards, "VIRTUAL\\host0");
  ASSERT_NE(host0, nullptr) << dry.Out;
  EXPECT_EQ(host0->Find("caption")->StringGet(), "Virtual Card (host0)");
  EXPECT_EQ(host0->Find("file")->StringGet(), home.Folder() + "VIRTUAL/host0.[zuq]soundcard");
  const auto& inputs = host0->Find("inputs")->Items();
  ASSERT_FALSE(inputs.empty()) << dry.Out;
  EXPECT_TRUE(inputs[0].Find("connected")->BoolGet());
  EXPECT_TRUE(SoundcardsTest_HasSampling(inputs[0], 48000, 16, 2)) << dry.Out;
  // Every virtual device has rank 1: the default selection takes the first
  // connected device of the kind, card by card (host0's line input; the
  // only output, host1's speakers), at a sampling both devices support.
  EXPECT_EQ(SoundcardsTest_Selected(cards, "recording"), "VIRTUAL\\host0|topology.2|valid") << dry.Out;
  EXPECT_EQ(SoundcardsTest_Selected(cards, "playback"), "VIRTUAL\\host1|topology.1|valid") << dry.Out;
  for (const char* side : {"recording", "playback"}) {
    const TJsonValue* sampling = cards.Find("selection")->Find(side)->Find("sampling");
    EXPECT_EQ(sampling->Find("rate")->IntegerGet(), 48000) << side;
    EXPECT_EQ(sampling->Find("channels")->IntegerGet(), 2) << side;
  }
  // Setting up the selected devices' signal paths changes neither the list
  // nor the selection.
  const TToolProcessRun setup = SoundcardsTest_Run(home, "--no-alsa --setup-path");
  ASSERT_EQ(setup.ExitCode, 0) << setup.Out;
  EXPECT_EQ(setup.Out, dry.Out);

  // The check wrote the cards it made; a second run finds them.
  const TToolProcessRun saved = SoundcardsTest_Run(home, "--no-alsa --save");
  ASSERT_EQ(saved.ExitCode, 0) << saved.Out;
  EXPECT_EQ(saved.Out, dry.Out);
  const std::string list = SoundcardsTest_Read(home.Folder() + ".[zuq]soundcards");
  EXPECT_EQ(list, "\xEF\xBB\xBF" "0=VIRTUAL\\host0\r\n1=VIRTUAL\\host1\r\nCount=2\r\n");

  // Without hardware: the same cards, none connected, nothing written.
  const auto stamp = std::filesystem::last_write_time(home.Folder() + "VIRTUAL/host0.[zuq]soundcard");
  const TToolProcessRun loaded = SoundcardsTest_Run(home, "--no-hardware");
  ASSERT_EQ(loaded.ExitCode, 0) << loaded.Out;
  const TJsonValue reloaded = kyx::JsonParse(loaded.Out, "kyx-soundcards");
  const TJsonValue* again = SoundcardsTest_Card(reloaded, "VIRTUAL\\host0");
  ASSERT_NE(again, nullptr) << loaded.Out;
  EXPECT_FALSE(again->Find("connected")->BoolGet());
  EXPECT_EQ(again->Find("inputs")->Items().size(), inputs.size());
  // Nothing is connected: no default device, an empty selection.
  EXPECT_EQ(SoundcardsTest_Selected(reloaded, "recording"), "||invalid") << loaded.Out;
  EXPECT_EQ(SoundcardsTest_Selected(reloaded, "playback"), "||invalid") << loaded.Out;
  EXPECT_EQ(std::filesystem::last_write_time(home.Folder() + "VIRTUAL/host0.[zuq]soundcard"), stamp);
  EXPECT_EQ(SoundcardsTest_Read(home.Folder() + ".[zuq]soundcards"), list);
}

TEST(SoundcardsProcess, RefusesUnknownArguments) {
  TSoundcardsTest_Home home;
  for (const char* args : {"--virtual", "--virtual x", "--virtual 99", "--virtual -1", "--what", "--setup-path=1"})
    EXPECT_EQ(SoundcardsTest_Run(home, args).ExitCode, 2) << args;
}

TEST(SoundcardsPulseProcess, ThePulsePcmHasAnInputAndAnOutputAt44100Hz16BitStereo) {
  KYX_ALSA_REQUIRE_PULSE();
  TSoundcardsTest_Home home;
  const TToolProcessRun run = SoundcardsTest_Run(home, "--virtual 0");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const TJsonValue cards = kyx::JsonParse(run.Out, "kyx-soundcards");
  const TJsonValue* pulse = SoundcardsTest_Card(cards, "ALSA\\PCM\\pulse");
  ASSERT_NE(pulse, nullptr) << run.Out;
  for (const char* side : {"inputs", "outputs"}) {
    const auto& devices = pulse->Find(side)->Items();
    ASSERT_EQ(devices.size(), 1u) << side << ": " << run.Out;
    EXPECT_TRUE(devices[0].Find("connected")->BoolGet()) << side;
    EXPECT_TRUE(SoundcardsTest_HasSampling(devices[0], 44100, 16, 2)) << side << ": " << run.Out;
  }
  // The only card, its devices of rank 1 (behind ALSA's default PCM): the
  // default selection takes them.
  EXPECT_EQ(SoundcardsTest_Selected(cards, "playback"), "ALSA\\PCM\\pulse|alsa#pcm#pulse.1|valid") << run.Out;
  EXPECT_EQ(SoundcardsTest_Selected(cards, "recording"), "ALSA\\PCM\\pulse|alsa#pcm#pulse.3|valid") << run.Out;
}

// A muted sink at half volume stays so through the check alone; with
// --setup-path the selected output's default signal path unmutes it at full
// volume.
TEST(SoundcardsPulseProcess, SetupPathUnmutesTheSelectedSinkAtFullVolume) {
  KYX_ALSA_REQUIRE_PULSE();
  const char* sinkEnv = std::getenv("PULSE_SINK");
  const std::string sink = sinkEnv != nullptr && *sinkEnv != 0 ? sinkEnv : "loop";
  const kyx::TKsAlsaPulseVolume saved = kyx::KsAlsaPulseSinkVolumeGet(sink);
  ASSERT_GT(saved.Raw, 0) << "no sink " << sink;
  const auto muted = [&sink] { return kyx::KsAlsaPulseRun("pactl get-sink-mute " + sink).find("yes") != std::string::npos; };
  // The sink goes back to how it was however the case ends: other cases
  // (and other test programs) build their paths through it.
  struct TSinkRestore {
    std::string Sink;
    long Raw;
    bool Mute;
    ~TSinkRestore() {
      kyx::KsAlsaPulsePactl("set-sink-volume " + Sink + " " + std::to_string(Raw));
      kyx::KsAlsaPulsePactl("set-sink-mute " + Sink + (Mute ? " 1" : " 0"));
    }
  } restore{sink, saved.Raw, muted()};
  TSoundcardsTest_Home home;
  ASSERT_TRUE(kyx::KsAlsaPulsePactl("set-sink-mute " + sink + " 1"));
  ASSERT_TRUE(kyx::KsAlsaPulsePactl("set-sink-volume " + sink + " 50%"));
  const TToolProcessRun check = SoundcardsTest_Run(home, "--virtual 0");
  EXPECT_EQ(check.ExitCode, 0) << check.Out;
  EXPECT_EQ(kyx::KsAlsaPulseSinkVolumeGet(sink).Percent, 50);
  EXPECT_TRUE(muted());
  const TToolProcessRun setup = SoundcardsTest_Run(home, "--virtual 0 --setup-path");
  EXPECT_EQ(setup.ExitCode, 0) << setup.Out;
  EXPECT_EQ(kyx::KsAlsaPulseSinkVolumeGet(sink).Percent, 100);
  EXPECT_FALSE(muted());
}

}  // namespace
