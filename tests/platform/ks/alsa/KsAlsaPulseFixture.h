#pragma once
// The rule for tests that need a sound server behind ALSA's "pulse" PCM:
// without one they skip, except under CI (CI=true), where the server is
// part of the rig and its absence is a failure.
//
//   TEST(KsAlsaPulse, Something) {
//     KYX_ALSA_REQUIRE_PULSE();
//     ...
//   }

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ks/alsa/KsAlsaProbe.h"

namespace kyx {

// "pulse" opens for playback without blocking: a server answers.
inline bool KsAlsaPulseAvailable() { return KsAlsaPcmOpens("pulse", false); }

// The environment says the server must be there.
inline bool KsAlsaPulseRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// --- The sound server's own view, through its command-line client -----------------------

// What a shell command writes to its standard output (empty when it could
// not be started).
inline std::string KsAlsaPulseRun(const std::string& ACommand) {
  std::string out;
  if (FILE* pipe = popen(ACommand.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A sink's volume as the server reports its first channel
// ("front-left: 32768 /  50% / -18.06 dB, ..."): the raw value and the
// percentage, -1 each when the sink or the client is not there.
struct TKsAlsaPulseVolume {
  long Raw = -1;
  int Percent = -1;
};

inline TKsAlsaPulseVolume KsAlsaPulseSinkVolumeGet(const std::string& ASink) {
  const std::string text = KsAlsaPulseRun("pactl get-sink-volume " + ASink + " 2>/dev/null");
  // The digits that end right before AAt.
  const auto numberBefore = [&text](size_t AAt) {
    size_t start = AAt;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    return std::strtol(text.c_str() + start, nullptr, 10);
  };
  TKsAlsaPulseVolume volume;
  if (const size_t slash = text.find(" / "); slash != std::string::npos) volume.Raw = numberBefore(slash);
  if (const size_t percent = text.find('%'); percent != std::string::npos)
    volume.Percent = static_cast<int>(numberBefore(percent));
  return volume;
}

// Runs "pactl AArguments" with its output dropped (its complaints stay in
// the test's log); true when it succeeded.
inline bool KsAlsaPulsePactl(const std::string& AArguments) {
  return std::system(("pactl " + AArguments + " >/dev/null").c_str()) == 0;
}

}  // namespace kyx

// In a test body (or a fixture's SetUp): returns from it, skipped or
// failed, when no server answers.
#define KYX_ALSA_REQUIRE_PULSE()                                                    \
  do {                                                                              \
    if (!::kyx::KsAlsaPulseAvailable()) {                                           \
      if (::kyx::KsAlsaPulseRequired()) {                                           \
        ADD_FAILURE() << "no sound server answers on ALSA's \"pulse\" PCM (CI=true)"; \
        return;                                                                     \
      }                                                                             \
      GTEST_SKIP() << "no sound server answers on ALSA's \"pulse\" PCM";            \
    }                                                                               \
  } while (0)
