// Runs kyx-measure, which runs its tasks through the engine module on the
// measurement rig's virtual card: a periodic ZUQ measurement through a
// device under test of 50 frames prints one line per period with
// the delay of 50 frames (±1) and a full correlation, then the closing line
// with the calculator ready, the one statement done and the status "done".
// The distance task's electrical delay prints its one line, detected through
// a device under test and missed (exit code 1) when only noise comes back;
// the signal level prints the RMS, DC and peak of a 1 kHz sine through
// -6 dB. The input calibration with a capture buffer lost prints its line
// with the task's status code, report and log row. Bad arguments give exit
// code 2 and nothing on standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::ToolJsonField;
using kyx::tests::ToolProcessRun;

// A field's text without the blank after the colon.
std::string Measure_Field(const std::string& ALine, const std::string& AName) {
  std::string text = ToolJsonField(ALine, AName);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

TEST(MeasureProcess, APeriodicRunPrintsEachPeriodsDelayAndTheClosingState) {
  const auto run = ToolProcessRun(KYX_MEASURE, "--task periodic --signal zuq --periods 3 --dut delay=50 2>&1");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  std::istringstream in(run.Out);
  std::string line;
  std::vector<std::string> acquisitions;
  std::string closing;
  while (std::getline(in, line)) {
    if (line.starts_with("{\"position\": "))
      acquisitions.push_back(line);
    else if (line.starts_with("{\"calculator\": "))
      closing = line;
    else
      ADD_FAILURE() << "unexpected line: " << line;
  }
  ASSERT_EQ(acquisitions.size(), 3u) << run.Out;
  int64_t previous = -1;
  for (const std::string& a : acquisitions) {
    EXPECT_LE(std::llabs(std::stoll(Measure_Field(a, "delay_full")) - 50), 1) << a;
    EXPECT_EQ(Measure_Field(a, "delay"), Measure_Field(a, "delay_full")) << a;
    EXPECT_GE(std::stod(Measure_Field(a, "ratio_full")), 99.0) << a;
    const int64_t position = std::stoll(Measure_Field(a, "position"));
    EXPECT_GT(position, previous) << a;
    previous = position;
  }
  EXPECT_TRUE(closing.starts_with("{\"calculator\": \"sscReady\", \"statements\": [\"mstssDone\"], \"status\": \"done\", "
                                  "\"report\": \"\", \"pins_opened\": 2, "))
      << closing;
}

// The single line of a run that prints one.
std::string Measure_Line(const std::string& AOut) {
  const size_t end = AOut.find('\n');
  EXPECT_EQ(end + 1, AOut.size()) << AOut;
  return AOut.substr(0, end);
}

TEST(MeasureProcess, TheElectricalDelayThroughADeviceUnderTestIsDetected) {
  const auto run = ToolProcessRun(KYX_MEASURE, "--task delay --method rms --missed-max 5 --dut delay=123,gain_db=-6");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const std::string line = Measure_Line(run.Out);
  ASSERT_TRUE(line.starts_with("{\"delay_ms\": ")) << line;
  // The task's calculator places the acquisition behind the rig's own
  // latency: what is left is the device under test's 123 frames at 48 kHz.
  EXPECT_NEAR(std::stod(Measure_Field(line, "delay_ms")) * 48, 123, 1) << line;
  EXPECT_EQ(Measure_Field(line, "detected"), "true");
  EXPECT_EQ(Measure_Field(line, "misses"), "0");
  EXPECT_GE(std::stoi(Measure_Field(line, "responses")), 1);
  EXPECT_NE(line.find("\"text\": \"Out 0 -> In 0\\u000d\\u000a  ByRMS: "), std::string::npos) << line;
}

TEST(MeasureProcess, AnElectricalDelayThatOnlyHearsNoiseStopsAfterTheMissesAllowed) {
  const auto run =
      ToolProcessRun(KYX_MEASURE, "--task delay --method rms --missed-max 2 --dut gain_db=-300,noise_dbfs=-60");
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  const std::string line = Measure_Line(run.Out);
  EXPECT_EQ(Measure_Field(line, "detected"), "false") << line;
  EXPECT_EQ(Measure_Field(line, "misses"), "2") << line;
  EXPECT_EQ(Measure_Field(line, "responses"), "2") << line;
}

TEST(MeasureProcess, TheLevelOfASineThrough6dB) {
  const auto run = ToolProcessRun(KYX_MEASURE, "--task level --freq 1000 --volume 0.5 --dut gain_db=-6");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const std::string line = Measure_Line(run.Out);
  const double rms = 0.5 * std::pow(10, -6 / 20.0) / std::sqrt(2.0);
  EXPECT_NEAR(20 * std::log10(std::stod(Measure_Field(line, "rms")) / rms), 0, 0.01) << line;
  EXPECT_NEAR(20 * std::log10(std::stod(Measure_Field(line, "peak")) / (rms * std::sqrt(2.0))), 0, 0.01) << line;
  EXPECT_LT(std::fabs(std::stod(Measure_Field(line, "dc"))), 1e-6) << line;
  EXPECT_EQ(Measure_Field(line, "level_ok"), "true");
}

// The calibration's line carries the task's own status code and report; a
// capture buffer lost 1 s in ends the run with a data discontinuity.
TEST(MeasureProcess, ACalibrationWithALostBufferEndsInADataDiscontinuity) {
  const auto run = ToolProcessRun(KYX_MEASURE, "--controls preamp-volume --task calibration --fault drop");
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  const std::string line = Measure_Line(run.Out);
  EXPECT_EQ(Measure_Field(line, "status"), "\"scDataDiscontinuity\"") << line;
  EXPECT_EQ(Measure_Field(line, "run"), "\"failed\"") << line;
  EXPECT_EQ(Measure_Field(line, "fault_ms"), "1024") << line;
  EXPECT_NE(Measure_Field(line, "report").find("-- started"), std::string::npos) << line;
  EXPECT_EQ(Measure_Field(line, "log_row").rfind("[[\"Started\"", 0), 0u) << line;
}

struct TMeasureUsageCase {
  const char* Arguments;
  friend void PrintTo(const TMeasureUsageCase& ACase, std::ostream* AOut) { *AOut << ACase.Arguments; }
};

class MeasureUsageProcess : public ::testing::TestWithParam<TMeasureUsageCase> {};

TEST_P(MeasureUsageProcess, BadArgumentsGiveExitCode2AndNoOutput) {
  const auto run = ToolProcessRun(KYX_MEASURE, std::string(GetParam().Arguments) + " 2>/dev/null");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, MeasureUsageProcess,
                         ::testing::Values(TMeasureUsageCase{""}, TMeasureUsageCase{"--task scope"},
                                           TMeasureUsageCase{"--task periodic --signal noise"},
                                           TMeasureUsageCase{"--task periodic --freq 24000"},
                                           TMeasureUsageCase{"--task periodic --periods 0"},
                                           TMeasureUsageCase{"--task periodic --rate 8000"},
                                           TMeasureUsageCase{"--task periodic --periods"},
                                           TMeasureUsageCase{"--task periodic --dut bogus=1"},
                                           TMeasureUsageCase{"--task periodic --colour red"},
                                           TMeasureUsageCase{"--task delay --method fft"},
                                           TMeasureUsageCase{"--task delay --missed-max -2"},
                                           TMeasureUsageCase{"--task delay --freq 1000"},
                                           TMeasureUsageCase{"--task delay --volume 0.5"},
                                           TMeasureUsageCase{"--task level --volume 1.5"},
                                           TMeasureUsageCase{"--task level --method rms"},
                                           TMeasureUsageCase{"--task periodic --missed-max 3"},
                                           TMeasureUsageCase{"--card wave --task level"},
                                           TMeasureUsageCase{"--card alsa: --task level"},
                                           TMeasureUsageCase{"--clock fast --task level"},
                                           TMeasureUsageCase{"--fault drop --task level"},
                                           TMeasureUsageCase{"--task level --fault melt"},
                                           TMeasureUsageCase{"--card alsa:pulse --clock virtual --task level"},
                                           TMeasureUsageCase{"--task calibration --mode fast"},
                                           TMeasureUsageCase{"--task calibration --cut-after 8"},
                                           TMeasureUsageCase{"--task calibration --freq 1000"},
                                           TMeasureUsageCase{"--task level --mode normal"},
                                           TMeasureUsageCase{"--controls knobs --task calibration"},
                                           TMeasureUsageCase{"--card alsa:pulse --controls none --task level"},
                                           TMeasureUsageCase{"--card alsa:pulse --dut delay=1 --task level"},
                                           TMeasureUsageCase{"--card alsa:pulse --task level --fault drop"}));

}  // namespace
