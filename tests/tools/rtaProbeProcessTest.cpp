// Runs kyx-rta-probe and reads its key=value lines. On the virtual card's
// manual clock the client gets exactly the whole parts that cover the
// seconds, and every buffer gives one event and one packet on the
// user-interface thread, with nothing missed, overrun or refused, and the
// sink's cost a small share of a buffer's period; in the runs of 10 s (of
// the manual process clock, which the probe advances with the parts) the
// endpoint's time-out watch has passed its eighth due check and still sees
// the stream advance. Through the sound server the frames match the rate
// within 1 %. Bad arguments give exit code 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"
#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

// The keys the probe prints, in order.
const std::vector<std::string> CRTAProbeProcess_Keys = {"frames", "buffers", "events", "events_missed", "packets",
                                                        "xruns", "errors", "timeout", "rt_cost_pct_max"};

// The lines of AOut as key -> value; AOrder receives the keys as they came.
std::map<std::string, std::string> RTAProbeProcess_Lines(const std::string& AOut, std::vector<std::string>& AOrder) {
  std::map<std::string, std::string> values;
  std::istringstream in(AOut);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    AOrder.push_back(line.substr(0, eq));
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// What every run that streamed must show: all keys in order, each buffer one
// event and one packet, nothing missed, overrun or refused, and timeout=0
// (which says something only in runs longer than the watch needs to time
// out: about 7 s).
void RTAProbeProcess_CommonCheck(const std::map<std::string, std::string>& AValues,
                                 const std::vector<std::string>& AOrder, const std::string& AOut) {
  EXPECT_EQ(AOrder, CRTAProbeProcess_Keys) << AOut;
  const std::string buffers = AValues.count("buffers") ? AValues.at("buffers") : "";
  EXPECT_NE(buffers, "0") << AOut;
  EXPECT_EQ(AValues.count("events") ? AValues.at("events") : "", buffers) << AOut;
  EXPECT_EQ(AValues.count("packets") ? AValues.at("packets") : "", buffers) << AOut;
  for (const char* zero : {"events_missed", "xruns", "errors", "timeout"})
    EXPECT_EQ(AValues.count(zero) ? AValues.at(zero) : "", "0") << zero << "\n" << AOut;
  const double cost = AValues.count("rt_cost_pct_max") ? std::atof(AValues.at("rt_cost_pct_max").c_str()) : -1;
  EXPECT_GT(cost, 0.0) << AOut;
  EXPECT_LT(cost, 100.0) << AOut;
}

struct TRTAProbeProcessCase {
  const char* Arguments;
  const char* Frames;
  const char* Buffers;
  friend void PrintTo(const TRTAProbeProcessCase& ACase, std::ostream* AOut) { *AOut << ACase.Arguments; }
};

class RTAProbeProcess : public ::testing::TestWithParam<TRTAProbeProcessCase> {};

TEST_P(RTAProbeProcess, OnTheManualClockEveryPartReachesTheClientWithOneEventAndOnePacket) {
  const TRTAProbeProcessCase& c = GetParam();
  const TToolProcessRun run = kyx::tests::ToolProcessRun(KYX_RTA_PROBE, std::string(c.Arguments) + " 2>&1");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  std::vector<std::string> order;
  const std::map<std::string, std::string> values = RTAProbeProcess_Lines(run.Out, order);
  EXPECT_EQ(values.count("frames") ? values.at("frames") : "", c.Frames) << run.Out;
  EXPECT_EQ(values.count("buffers") ? values.at("buffers") : "", c.Buffers) << run.Out;
  RTAProbeProcess_CommonCheck(values, order, run.Out);
}

// Frames: the seconds' frames rounded up to whole parts.
INSTANTIATE_TEST_SUITE_P(
    Virtual, RTAProbeProcess,
    ::testing::Values(TRTAProbeProcessCase{"--card virtual --rate 48000 --frames 960 --seconds 0.5", "24000", "25"},
                      TRTAProbeProcessCase{"--rate 44100 --frames 441 --seconds 0.3", "13230", "30"},
                      TRTAProbeProcessCase{"--rate 192000 --frames 3840 --seconds 0.2", "38400", "10"},
                      TRTAProbeProcessCase{"--frames 1000 --seconds 0.11", "6000", "6"},
                      TRTAProbeProcessCase{"--seconds 0.1", "4800", "5"},
                      // Long enough for more than eight due checks of the
                      // time-out watch: one every 0.25 s from 5 s on, or
                      // one at each of the long parts.
                      TRTAProbeProcessCase{"--seconds 10", "480000", "500"},
                      TRTAProbeProcessCase{"--rate 44100 --frames 65536 --seconds 20", "917504", "14"}));

TEST(RTAProbeProcessArguments, BadArgumentsAreRefusedWithExitCode2AndAMessage) {
  for (const char* arguments :
       {"--card none", "--card alsa:", "--card alsa:a#b", "--card alsa", "--rate 7999", "--rate 192001",
        "--rate 22050", "--frames 15", "--frames 65537", "--frames 1x", "--seconds 0", "--seconds 61",
        "--seconds nan", "--seconds", "--colour red"}) {
    const TToolProcessRun quiet = kyx::tests::ToolProcessRun(KYX_RTA_PROBE, std::string(arguments) + " 2>/dev/null");
    EXPECT_EQ(quiet.ExitCode, 2) << arguments;
    EXPECT_TRUE(quiet.Out.empty()) << arguments << ": " << quiet.Out;
    const TToolProcessRun told = kyx::tests::ToolProcessRun(KYX_RTA_PROBE, std::string(arguments) + " 2>&1");
    EXPECT_NE(told.Out.find("kyx-rta-probe: "), std::string::npos) << arguments;
  }
}

// Through the sound server's null sink, at its own rate, for 3 seconds from
// the first buffer: the frames are the rate's within 1 %. Skips without a
// server, fails under CI=true. The server runs in real time beside the
// probe: a run in which the probe reports an overrun was starved by the
// machine (the frames it lost say nothing of the rate), so it is run again,
// up to three times; every check applies to the last run.
TEST(RTAProbeProcessPulse, ThroughTheSoundServerTheFramesMatchTheRate) {
  KYX_ALSA_REQUIRE_PULSE();
  // The probe records the monitor of a null sink of this test's own (the
  // environment it sets is the probe's).
  kyx::TKsAlsaPulseSink sink;
  TToolProcessRun run;
  std::vector<std::string> order;
  std::map<std::string, std::string> values;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = kyx::tests::ToolProcessRun(KYX_RTA_PROBE, "--card alsa:pulse --rate 44100 --frames 882 --seconds 3 2>&1");
    order.clear();
    values = RTAProbeProcess_Lines(run.Out, order);
    const bool starved = run.ExitCode == 0 && values.count("xruns") && values.at("xruns") != "0";
    if (!starved) break;
  }
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const double frames = values.count("frames") ? std::atof(values.at("frames").c_str()) : 0;
  EXPECT_NEAR(frames, 3 * 44100.0, 0.01 * 3 * 44100) << run.Out;
  RTAProbeProcess_CommonCheck(values, order, run.Out);
}

}  // namespace
