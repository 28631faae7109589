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

#include <cstdlib>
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
