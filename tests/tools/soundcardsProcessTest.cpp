// Runs the sound-card tool as a process in a private home: the hardware
// check on virtual cards with and without saving, a load without hardware,
// the sound server's "pulse" PCM through the ALSA driver, and refused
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
#include "tests/tools/ToolProcessRun.h"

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
  EXPECT_EQ(std::filesystem::last_write_time(home.Folder() + "VIRTUAL/host0.[zuq]soundcard"), stamp);
  EXPECT_EQ(SoundcardsTest_Read(home.Folder() + ".[zuq]soundcards"), list);
}

TEST(SoundcardsProcess, RefusesUnknownArguments) {
  TSoundcardsTest_Home home;
  for (const char* args : {"--virtual", "--virtual x", "--virtual 99", "--what"})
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
}

}  // namespace
