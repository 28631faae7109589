// Runs the slot-calculation probe as a process on a distorted tone and on
// bad arguments and input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

// The probe with AArguments, standard input from AInputFile, both output
// streams read.
TToolProcessRun SlotCalcProbeTest_Run(const std::string& AArguments, const std::string& AInputFile) {
  return kyx::tests::ToolProcessRun(KYX_SLOTCALC_PROBE, AArguments + " 2>&1", AInputFile);
}

std::string SlotCalcProbeTest_File(const std::vector<char>& ABytes) {
  char path[] = "/tmp/kyx-slotcalc-probe-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  if (!ABytes.empty()) {
    const ssize_t written = ::write(fd, ABytes.data(), ABytes.size());
    (void)written;
  }
  ::close(fd);
  return path;
}

std::string SlotCalcProbeTest_SamplesFile(const std::vector<double>& ASamples) {
  const char* bytes = reinterpret_cast<const char*>(ASamples.data());
  return SlotCalcProbeTest_File(std::vector<char>(bytes, bytes + ASamples.size() * sizeof(double)));
}

// The numbers of the list AField ("x" or "y") of kind AKind; null reads as NaN.
std::vector<double> SlotCalcProbeTest_List(const std::string& AJson, const std::string& AKind,
                                           const std::string& AField) {
  std::vector<double> result;
  const size_t entry = AJson.find("\"" + AKind + "\":{");
  if (entry == std::string::npos) return result;
  const std::string list = kyx::tests::ToolJsonField(AJson.substr(entry + AKind.size() + 3), AField);
  if (list.size() < 2 || list.front() != '[') return result;
  std::istringstream items(list.substr(1, list.size() - 2));
  for (std::string item; std::getline(items, item, ',');)
    result.push_back(item == "null" ? std::nan("") : std::strtod(item.c_str(), nullptr));
  return result;
}

// y = x + 0.1·x² + 0.2·x³ with x = 0.5·cos(2π·64·n/4096): exactly on bin 64
// (750 Hz at 48 kHz). The harmonics are 0.5·0.1·0.25 = 1/80 at bin 128 and
// 0.2·0.125/4 = 1/160 at bin 192 over a fundamental of 0.5 + 0.2·0.125·3/4 =
// 0.51875 = 83/160, so the distortion is √((2/83)² + (1/83)²) = √5/83.
std::vector<double> SlotCalcProbeTest_Tone() {
  std::vector<double> samples(4096);
  for (size_t n = 0; n < samples.size(); ++n) {
    const double x = 0.5 * std::cos(2.0 * M_PI * 64.0 * double(n) / 4096.0);
    samples[n] = x + 0.1 * x * x + 0.2 * x * x * x;
  }
  return samples;
}

TEST(SlotCalcProbeProcess, ADistortedToneGivesItsPeakBinAndTotalHarmonicDistortion) {
  const std::string input = SlotCalcProbeTest_SamplesFile(SlotCalcProbeTest_Tone());
  const TToolProcessRun run = SlotCalcProbeTest_Run(
      "--rate 48000 --thd-fundamental 750 "
      "--kinds dsbskSpectrum_AcquisionMagnitude,dsbskTHD_STD_Distortions__percents,dsbskTHD_STD_Distortions__dB",
      input);
  std::remove(input.c_str());
  ASSERT_EQ(run.ExitCode, 0) << run.Out.substr(0, 500);
  EXPECT_EQ(run.Out.front(), '{');
  EXPECT_EQ(run.Out.find('\n'), run.Out.size() - 1);

  // Magnitude without the 0 Hz bin: 2048 bins from 11.71875 Hz on, the peak
  // at 750 Hz with the rfft's amplitude N/2 · 83/160.
  const auto x = SlotCalcProbeTest_List(run.Out, "dsbskSpectrum_AcquisionMagnitude", "x");
  const auto y = SlotCalcProbeTest_List(run.Out, "dsbskSpectrum_AcquisionMagnitude", "y");
  ASSERT_EQ(x.size(), 2048u);
  ASSERT_EQ(y.size(), 2048u);
  size_t peak = 0;
  for (size_t i = 1; i < y.size(); ++i) {
    if (y[i] > y[peak]) peak = i;
  }
  EXPECT_EQ(peak, 63u);
  EXPECT_DOUBLE_EQ(x[0], 48000.0 / 4096.0);
  EXPECT_DOUBLE_EQ(x[peak], 750.0);
  EXPECT_NEAR(y[peak], 2048.0 * 83.0 / 160.0, 1e-9 * 2048.0);
  EXPECT_NEAR(y[127], 2048.0 / 80.0, 1e-9 * 2048.0);

  // The total at the fundamental, then each harmonic's ratio at its frequency.
  const auto percents = SlotCalcProbeTest_List(run.Out, "dsbskTHD_STD_Distortions__percents", "y");
  const auto frequencies = SlotCalcProbeTest_List(run.Out, "dsbskTHD_STD_Distortions__percents", "x");
  ASSERT_GE(percents.size(), 3u);
  ASSERT_GE(frequencies.size(), 3u);
  EXPECT_NEAR(percents[0], 100.0 * std::sqrt(5.0) / 83.0, 1e-7);
  EXPECT_NEAR(percents[1], 100.0 * 2.0 / 83.0, 1e-7);
  EXPECT_NEAR(percents[2], 100.0 / 83.0, 1e-7);
  EXPECT_NEAR(frequencies[0], 750.0, 1e-6);
  EXPECT_NEAR(frequencies[1], 1500.0, 1e-6);
  EXPECT_NEAR(frequencies[2], 2250.0, 1e-6);
  const auto dB = SlotCalcProbeTest_List(run.Out, "dsbskTHD_STD_Distortions__dB", "y");
  ASSERT_GE(dB.size(), 1u);
  EXPECT_NEAR(dB[0], 20.0 * std::log10(std::sqrt(5.0) / 83.0), 1e-6);
}

// A multitone spectrum: one value per tone of the multitone description,
// plotted at the tones' frequencies.
TEST(SlotCalcProbeProcess, MultitoneKindsGiveOneValuePerTone) {
  std::vector<double> samples(32768);
  for (size_t n = 0; n < samples.size(); ++n) samples[n] = 0.5 * std::cos(2.0 * M_PI * 1000.0 * double(n) / 48000.0);
  const std::string input = SlotCalcProbeTest_SamplesFile(samples);
  const TToolProcessRun run = SlotCalcProbeTest_Run("--kinds dsbskSpectrumZUQ_AcquisionMagnitude", input);
  std::remove(input.c_str());
  ASSERT_EQ(run.ExitCode, 0) << run.Out.substr(0, 500);
  const auto x = SlotCalcProbeTest_List(run.Out, "dsbskSpectrumZUQ_AcquisionMagnitude", "x");
  const auto y = SlotCalcProbeTest_List(run.Out, "dsbskSpectrumZUQ_AcquisionMagnitude", "y");
  ASSERT_GT(x.size(), 10u);
  ASSERT_EQ(y.size(), x.size());
  EXPECT_GT(x.front(), 0.0);
  EXPECT_LT(x.back(), 24000.0);
  for (size_t i = 1; i < x.size(); ++i) {
    EXPECT_GT(x[i], x[i - 1]) << i;
  }
  for (const double value : y) EXPECT_TRUE(std::isfinite(value));
}

TEST(SlotCalcProbeProcess, RefusesBadArgumentsAndInputWithExitCode2) {
  const std::string tone = SlotCalcProbeTest_SamplesFile(SlotCalcProbeTest_Tone());
  const std::string empty = SlotCalcProbeTest_File({});
  const std::string ragged = SlotCalcProbeTest_File(std::vector<char>(12, 0));
  const std::string notFinite = SlotCalcProbeTest_SamplesFile({0.0, std::nan(""), 1.0});
  struct RefusalCase {
    std::string Arguments;
    std::string Input;
    std::string Message;
  };
  const RefusalCase cases[] = {
      {"--kinds dsbskAcquisition", tone, "unknown slot kind: \"dsbskAcquisition\""},
      {"--kinds dsbskScope,,dsbskAcquision", tone, "unknown slot kind: \"\""},
      {"--rate 48k --kinds dsbskScope", tone, "--rate must be"},
      {"--rate 0 --kinds dsbskScope", tone, "--rate must be"},
      {"--thd-fundamental -1 --kinds dsbskScope", tone, "--thd-fundamental must be"},
      {"--thd-fundamental nan --kinds dsbskScope", tone, "--thd-fundamental must be"},
      {"--rate 48000", tone, "--kinds is required"},
      {"--kinds", tone, "missing value of --kinds"},
      {"--kinds dsbskScope", empty, "no samples on standard input"},
      {"--kinds dsbskScope", ragged, "not a whole number of float64 samples"},
      {"--kinds dsbskScope", notFinite, "sample 1 is not a finite number"},
  };
  for (const auto& c : cases) {
    const TToolProcessRun run = SlotCalcProbeTest_Run(c.Arguments, c.Input);
    EXPECT_EQ(run.ExitCode, 2) << c.Arguments << "\n" << run.Out;
    EXPECT_NE(run.Out.find(c.Message), std::string::npos) << c.Arguments << "\n" << run.Out;
  }
  // A kind that exists but has no slot is a failure of the calculation.
  const TToolProcessRun stub = SlotCalcProbeTest_Run("--kinds dsbskStub", tone);
  EXPECT_EQ(stub.ExitCode, 1) << stub.Out;
  EXPECT_NE(stub.Out.find("Invalid Kind"), std::string::npos) << stub.Out;
  for (const auto& file : {tone, empty, ragged, notFinite}) std::remove(file.c_str());
}

}  // namespace
