/*
 * Checks the captions made from sample rates and that they are put together from replaceable texts
 * at the moment of the call.
 */
#include "app/Sources/SampleRateDefs.h"

#include <gtest/gtest.h>

#include <string>

#include "app/Sources/FrequencyDefs.h"

namespace kyx {
namespace {

TEST(SampleRateDefs, Captions) {
  const std::pair<int32_t, const char*> cases[] = {
      {44100, "44.1 kHz (Auto-Test)"},     {48000, "48 kHz (Surround-Test)"}, {96000, "96 kHz (Studio record)"},
      {192000, "192 kHz (Studio record)"}, {32000, "32 kHz"},                 {22050, "22050 Hz"},
      {88200, "88.2 kHz"},                 {8000, "8 kHz"},
  };
  for (const auto& [rate, caption] : cases) EXPECT_EQ(SampleRateToStr(rate), caption) << rate;
}

TEST(SampleRateDefs, CaptionsFollowTheLanguage) {
  // These texts are globals shared by the whole test program, so they are saved here and put back
  // below. EXPECT does not return early as ASSERT would, so a mismatch cannot skip the restoring
  // lines.
  const std::string format = SSampleRate_CaptionFormat, label = SSampleRate_StudioRecord, kHz = SFrequencyUnit_kHz;
  SSampleRate_CaptionFormat = "%s [%s]";
  SSampleRate_StudioRecord = "Studio";
  SFrequencyUnit_kHz = "KHz";
  EXPECT_EQ(SampleRateToStr(192000), "192 KHz [Studio]");
  EXPECT_EQ(SampleRateToStr(44100), "44.1 KHz [Auto-Test]");
  SSampleRate_CaptionFormat = format;
  SSampleRate_StudioRecord = label;
  SFrequencyUnit_kHz = kHz;
}

}  // namespace
}  // namespace kyx
