// The lister's loopback between the sound server's render and capture pins
// in block mode on the real clock: the server's null sink carries the
// signal unchanged at its own rate, so the lister finds one delay, a gain of
// exactly 0 dB on both channels, and no discontinuity.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"

namespace {

std::string KsDumpAlsaLoopback_Run(const std::string& AArguments, int& AExitCode) {
  std::string text;
  if (FILE* p = popen(("'" + std::string(KYX_KSDUMP) + "' " + AArguments + " 2>&1 </dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) text.append(buffer, n);
    const int status = pclose(p);
    AExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return text;
}

TEST(KsDumpAlsaLoopback, BlockModeThroughTheServerHasOneDelayUnityGainAndNoDiscontinuity) {
  KYX_ALSA_REQUIRE_PULSE();
  kyx::TKsAlsaPulseSink sink;
  int exitCode = -1;
  const std::string text = KsDumpAlsaLoopback_Run(
      "--loopback --render '\\\\?\\alsa#pcm#pulse' --capture '\\\\?\\alsa#pcm#pulse' --rate 44100 --channels 2 "
      "--format pcm16 --mode block --clock real --seconds 10",
      exitCode);
  ASSERT_EQ(exitCode, 0) << text;
  std::smatch first, second;
  ASSERT_TRUE(std::regex_search(text, first, std::regex("(^|\n)delay (-?[0-9]+) frames\n"))) << text;
  ASSERT_TRUE(std::regex_search(text, second, std::regex("\nchannel 1 delay (-?[0-9]+) frames\n"))) << text;
  // Both channels travel together: one delay for the pair.
  EXPECT_EQ(first[2].str(), second[1].str()) << text;
  EXPECT_NE(text.find("\ngain 0.00 dB\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nchannel 1 gain 0.00 dB"), std::string::npos) << text;
  EXPECT_NE(text.find("\ndiscontinuities 0\n"), std::string::npos) << text;
}

}  // namespace
