// The device lister over ALSA: the sound server's plugin filter is listed
// with its pins, ranges, format options and nodes, and --no-alsa leaves it
// out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace {

namespace fs = std::filesystem;

// The lister's standard output and exit code.
std::string KsDumpAlsaTest_Run(const std::string& AArguments, int& AExitCode) {
  const fs::path out = fs::temp_directory_path() / ("kyx_ksdump_alsa_" + std::to_string(::getpid()) + ".txt");
  const std::string command = "'" + std::string(KYX_KSDUMP) + "' " + AArguments + " >'" + out.string() +
                              "' 2>/dev/null </dev/null";
  const int status = std::system(command.c_str());
  AExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  return text;
}

// The block of pin APin ("      pin 2: ...") up to the next pin.
std::string KsDumpAlsaTest_Pin(const std::string& AText, int APin) {
  const size_t start = AText.find("      pin " + std::to_string(APin) + ": ");
  if (start == std::string::npos) return "";
  const size_t end = AText.find("      pin " + std::to_string(APin + 1) + ": ", start);
  return AText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(KsDumpAlsa, ThePulseFilterIsListedWithItsPinsRangesAndNodes) {
  KYX_ALSA_REQUIRE_PULSE();
  int exitCode = -1;
  const std::string text = KsDumpAlsaTest_Run("--no-virtual --path '\\\\?\\alsa#pcm#pulse'", exitCode);
  ASSERT_EQ(exitCode, 0) << text;
  EXPECT_EQ(text.rfind("device ALSA\\PCM\\pulse \"", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("  filter \\\\?\\alsa#pcm#pulse\n"), std::string::npos);
  EXPECT_NE(text.find("    nodes: 4\n"), std::string::npos);
  for (const char* node : {"VOLUME \"Master\"", "MUTE \"Master\"", "VOLUME \"Capture\"", "MUTE \"Capture\""})
    EXPECT_NE(text.find(node), std::string::npos) << node;
  EXPECT_NE(text.find("    pins: 4\n"), std::string::npos);

  const std::string render = KsDumpAlsaTest_Pin(text, 0);
  const std::string capture = KsDumpAlsaTest_Pin(text, 2);
  EXPECT_NE(render.find("data flow: in; communication: sink"), std::string::npos) << render.substr(0, 300);
  EXPECT_NE(capture.find("data flow: out; communication: sink"), std::string::npos) << capture.substr(0, 300);
  EXPECT_NE(KsDumpAlsaTest_Pin(text, 1).find("communication: none"), std::string::npos);
  EXPECT_NE(KsDumpAlsaTest_Pin(text, 3).find("communication: none"), std::string::npos);
  for (const std::string* pin : {&render, &capture}) {
    // A PCM range over the clamped rates, and 16-bit stereo at the sink's
    // rate among the format options a connect would try.
    EXPECT_NE(pin->find("[M: AUDIO, sub: PCM, specifier: WAVEFORMATEX]"), std::string::npos);
    EXPECT_NE(pin->find("@ 8000-384000 Hz"), std::string::npos);
    EXPECT_NE(pin->find("44100HzX2X16 "), std::string::npos);
  }
}

TEST(KsDumpAlsa, NoAlsaLeavesAlsasDevicesOut) {
  KYX_ALSA_REQUIRE_PULSE();
  int exitCode = -1;
  const std::string text = KsDumpAlsaTest_Run("--no-alsa", exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(text.find("device ALSA\\"), std::string::npos);
  EXPECT_EQ(KsDumpAlsaTest_Run("--no-alsa --path '\\\\?\\alsa#pcm#pulse'", exitCode), "");
  EXPECT_EQ(exitCode, 1);
}

// Without a sound server the plugin cannot connect: the lister still lists
// (the virtual card) and ALSA's own complaint does not reach its standard
// error.
TEST(KsDumpAlsa, WithoutASoundServerTheListerWritesNothingToStandardError) {
  const fs::path err = fs::temp_directory_path() / ("kyx_ksdump_alsa_err_" + std::to_string(::getpid()) + ".txt");
  const std::string command = "PULSE_SERVER=unix:/nonexistent/kyx-no-server '" + std::string(KYX_KSDUMP) +
                              "' >/dev/null 2>'" + err.string() + "' </dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(err, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(err);
  EXPECT_EQ(text, "");
}

}  // namespace
