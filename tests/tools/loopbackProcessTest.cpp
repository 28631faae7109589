// Runs kyx-loopback on the virtual card (manual clock) and reads its one
// JSON line: the delay and the gain of the card's device under test come
// back from the cross-correlation through the media server, in block and
// real-time mode, at 48000 and 44100 Hz, with nothing overrun; bad
// arguments are refused with exit code 2.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"
#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

struct TLoopbackProcessTestCase {
  const char* Arguments;
  const char* Mode;
  const char* Rate;
  const char* Frames;
  const char* Delay;
  const char* Gain;
  // Test names and listings show the arguments.
  friend void PrintTo(const TLoopbackProcessTestCase& ACase, std::ostream* AOut) { *AOut << ACase.Arguments; }
};

class LoopbackProcessTest : public ::testing::TestWithParam<TLoopbackProcessTestCase> {};

TEST_P(LoopbackProcessTest, TheVirtualCardsDelayAndGainComeBackThroughTheMediaServer) {
  const TLoopbackProcessTestCase& c = GetParam();
  const TToolProcessRun run = kyx::tests::ToolProcessRun(KYX_LOOPBACK, std::string(c.Arguments) + " 2>&1");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  ASSERT_FALSE(run.Out.empty());
  EXPECT_EQ(run.Out.front(), '{') << run.Out;
  EXPECT_EQ(run.Out.find('\n'), run.Out.size() - 1) << run.Out;
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "card"), "\"virtual\"");
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "mode"), std::string("\"") + c.Mode + "\"");
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "rate"), c.Rate);
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "frames"), c.Frames);
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "delay"), c.Delay);
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "gain_db"), c.Gain);
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "overruns"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Virtual, LoopbackProcessTest,
    ::testing::Values(
        TLoopbackProcessTestCase{"--card virtual --delay 123 --gain-db -6 --seconds 0.5", "block", "48000", "24000",
                                 "123", "-6.00"},
        TLoopbackProcessTestCase{"--delay 500 --gain-db 3 --rate 44100 --seconds 0.5", "block", "44100", "22050",
                                 "500", "3.00"},
        TLoopbackProcessTestCase{"--delay 7 --gain-db -12.5 --mode rt --seconds 0.5", "rt", "48000", "24000", "7",
                                 "-12.50"},
        TLoopbackProcessTestCase{"--mode rt --rate 44100 --delay 1000 --gain-db -18 --seconds 0.3", "rt", "44100",
                                 "13230", "1000", "-18.00"},
        TLoopbackProcessTestCase{"--seconds 0.2", "block", "48000", "9600", "0", "0.00"}));

TEST(LoopbackProcessArguments, BadArgumentsAreRefusedWithExitCode2) {
  for (const char* arguments : {"--card none", "--delay -1", "--gain-db 7", "--gain-db -19", "--rate 8000", "--seconds 0",
                                "--card pulse --delay 5", "--mode rt --card pulse", "--seconds", "--colour red"}) {
    const TToolProcessRun run = kyx::tests::ToolProcessRun(KYX_LOOPBACK, std::string(arguments) + " 2>/dev/null");
    EXPECT_EQ(run.ExitCode, 2) << arguments;
    EXPECT_TRUE(run.Out.empty()) << arguments << ": " << run.Out;
  }
}

// Through the sound server's null sink, at its own rate: the sequence comes
// back unscaled (the delay is the server's and the streams' start-up, not
// checked), with nothing overrun. Skips without a server, fails under
// CI=true.
TEST(LoopbackProcessPulse, ThroughTheSoundServersNullSinkTheSequenceComesBackAtUnityGain) {
  KYX_ALSA_REQUIRE_PULSE();
  // The rig's streams play into a null sink of this test's own (the
  // environment it sets is the rig's).
  kyx::TKsAlsaPulseSink sink;
  const TToolProcessRun run = kyx::tests::ToolProcessRun(KYX_LOOPBACK, "--card pulse --rate 44100 --seconds 1 2>&1");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "card"), "\"pulse\"");
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "frames"), "44100");
  EXPECT_NE(kyx::tests::ToolJsonField(run.Out, "delay"), "null");
  EXPECT_EQ(kyx::tests::ToolJsonField(run.Out, "gain_db"), "0.00") << run.Out;
}

}  // namespace
