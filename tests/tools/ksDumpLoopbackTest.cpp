// Runs the lister's loopback mode over the virtual card: a maximum-length
// sequence through the render pin, the capture pin recorded, in block parts
// and through the real-time buffer, on the card's manual clock (render and
// capture enter RUN on one frame) and on the real one.
//
// The captured bytes (the tool's hidden --dump) are held against
// tests/tools/data/loopback_delay123_gain-6.txt, written by
// tests/reference/make_loopback.py: a numpy model of the sequence, the
// converters' rounding, a delay of 123 frames and a gain of -6 dB.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/kyxSanitizerRuntime.h"

namespace {

namespace fs = std::filesystem;

const bool CksLoopbackTest_Sanitized = kyx::KyxSanitizerRuntimeLoaded();

std::string ksLoopbackTest_FileText(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TksLoopbackTestFormat {
  const char* Name;
  uint32_t Bytes;
};
constexpr TksLoopbackTestFormat CksLoopbackTest_Formats[] = {
    {"pcm16", 2}, {"pcm24", 3}, {"pcm32", 4}, {"float32", 4}};

// One sample of the capture as a number: the integer code, or the float.
double ksLoopbackTest_Sample(const std::string& ABytes, const TksLoopbackTestFormat& AFormat, size_t AIndex) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(ABytes.data()) + AIndex * AFormat.Bytes;
  if (std::string(AFormat.Name) == "float32") {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  uint32_t u = 0;
  for (uint32_t b = 0; b < AFormat.Bytes; ++b) u |= uint32_t(p[b]) << (8 * b);
  const uint32_t shift = 32 - 8 * AFormat.Bytes;
  return double(int32_t(u << shift) >> shift);
}

// The model's first-channel capture of each format.
std::map<std::string, std::vector<double>> ksLoopbackTest_Reference() {
  std::map<std::string, std::vector<double>> result;
  std::istringstream in(ksLoopbackTest_FileText(fs::path(KYX_TEST_DATA_DIR) / "loopback_delay123_gain-6.txt"));
  std::string line;
  std::vector<double>* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("format ", 0) == 0) {
      current = &result[line.substr(7, line.find(' ', 7) - 7)];
      continue;
    }
    if (current != nullptr) current->push_back(std::strtod(line.c_str(), nullptr));
  }
  return result;
}

// One unit in the last place of the capture's format at AValue.
double ksLoopbackTest_LSB(const TksLoopbackTestFormat& AFormat, double AValue) {
  if (std::string(AFormat.Name) == "float32") {
    const float f = float(AValue);
    return double(std::nextafter(std::fabs(f), INFINITY) - std::fabs(f));
  }
  return 1;
}

bool ksDumpLoopbackTest_HasLine(const std::string& AText, const std::string& ALine) {
  return ("\n" + AText).find("\n" + ALine + "\n") != std::string::npos;
}

struct TksLoopbackTestResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  std::string Dump;
};

class ksDumpLoopbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kyx_ksloop_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
  }
  void TearDown() override { fs::remove_all(FFolder); }

public:
  TksLoopbackTestResult Run(const std::string& AArguments) {
    const fs::path out = FFolder / "out.txt";
    const fs::path err = FFolder / "err.txt";
    const fs::path dump = FFolder / "dump.raw";
    fs::remove(dump);
    const std::string command = "'" + std::string(KYX_KSDUMP) + "' --loopback " + AArguments + " --dump '" +
                                dump.string() + "' >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    TksLoopbackTestResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = ksLoopbackTest_FileText(out);
    result.Err = ksLoopbackTest_FileText(err);
    result.Dump = ksLoopbackTest_FileText(dump);
    return result;
  }

  static bool HasLine(const std::string& AText, const std::string& ALine) {
    return ksDumpLoopbackTest_HasLine(AText, ALine);
  }

protected:
  fs::path FFolder;
};

// The wire hands back the rendered bytes unchanged: every captured sample is
// the model's rendered sample of the same frame, in both channels, and the
// correlation finds no delay and no gain.
TEST_F(ksDumpLoopbackTest, TheWireOnTheManualClockGivesTheRenderedSamplesBackInEveryFormatAndMode) {
  const auto reference = ksLoopbackTest_Reference();
  const double gain = std::pow(10.0, -6.0 / 20);
  for (const char* mode : {"block", "rt"})
    for (const TksLoopbackTestFormat& format : CksLoopbackTest_Formats) {
      SCOPED_TRACE(std::string(mode) + " " + format.Name);
      const TksLoopbackTestResult r =
          Run(std::string("--mode ") + mode + " --format " + format.Name + " --seconds 0.07");
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(r.Err, "");
      EXPECT_TRUE(HasLine(r.Out, "delay 0 frames")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "gain 0.00 dB")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "overruns 0")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "discontinuities 0")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "channel 1 delay 0 frames")) << r.Out;
      const std::vector<double>& model = reference.at(format.Name);
      ASSERT_EQ(r.Dump.size(), model.size() * 2 * format.Bytes);
      // The model's capture is the render 123 frames late and scaled; its
      // sign and the rendered level give the rendered sample back.
      const double level = std::string(format.Name) == "float32" ? 0.5
                           : format.Bytes == 2                   ? 16384
                           : format.Bytes == 3                   ? 4194304
                                                                 : 1073741824;
      size_t mismatches = 0;
      for (size_t n = 0; n + 123 < model.size(); ++n) {
        ASSERT_NE(model[n + 123], 0);
        ASSERT_NEAR(std::fabs(model[n + 123]), level * gain, level * gain * 1e-4);
        const double expected = model[n + 123] > 0 ? level : -level;
        for (size_t c = 0; c < 2; ++c)
          if (ksLoopbackTest_Sample(r.Dump, format, 2 * n + c) != expected) ++mismatches;
      }
      EXPECT_EQ(mismatches, 0u);
    }
}

// delay=123,gain_db=-6: the capture is the model's x[n-123]·10^(-6/20)
// through the converters' rounding, within one unit in the last place.
TEST_F(ksDumpLoopbackTest, ADelayAndAGainOfTheDeviceUnderTestMatchTheModelWithinOneLSB) {
  const auto reference = ksLoopbackTest_Reference();
  for (const char* mode : {"block", "rt"})
    for (const TksLoopbackTestFormat& format : CksLoopbackTest_Formats) {
      SCOPED_TRACE(std::string(mode) + " " + format.Name);
      const TksLoopbackTestResult r = Run(std::string("--mode ") + mode + " --format " + format.Name +
                                          " --seconds 0.07 --dut delay=123,gain_db=-6");
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_TRUE(HasLine(r.Out, "delay 123 frames")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "gain -6.00 dB")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "overruns 0")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "discontinuities 0")) << r.Out;
      EXPECT_TRUE(HasLine(r.Out, "channel 1 delay 123 frames")) << r.Out;
      const std::vector<double>& model = reference.at(format.Name);
      ASSERT_EQ(r.Dump.size(), model.size() * 2 * format.Bytes);
      double worst = 0;
      size_t worstAt = 0;
      for (size_t n = 0; n < model.size(); ++n)
        for (size_t c = 0; c < 2; ++c) {
          const double d = std::fabs(ksLoopbackTest_Sample(r.Dump, format, 2 * n + c) - model[n]) /
                           ksLoopbackTest_LSB(format, model[n]);
          if (d > worst) {
            worst = d;
            worstAt = n;
          }
        }
      EXPECT_LE(worst, 1.0) << "frame " << worstAt;
    }
}

TEST_F(ksDumpLoopbackTest, BadArgumentsAreRefusedWithTheUsage) {
  for (const char* args : {"--rate abc", "--rate 0", "--channels 0", "--channels 33", "--format pcm8", "--mode poll",
                           "--clock fast", "--seconds 0", "--seconds -1", "--seconds 61", "--dut bogus=1",
                           "--dut delay=x", "--bogus 1", "--render", "stray"}) {
    SCOPED_TRACE(args);
    const TksLoopbackTestResult r = Run(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("usage: kyx-ksdump"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.rfind("kyx-ksdump: ", 0), 0u) << r.Err;
  }
}

TEST_F(ksDumpLoopbackTest, PinsThatCannotStreamTheRunAreNamedAndTheRunFails) {
  const struct {
    const char* Args;
    const char* Message;
  } cases[] = {
      {"--render 2", "pin 2 of"},                          // the capture pin cannot render
      {"--capture 0", "pin 0 of"},                         // the render pin cannot capture
      {"--render 1", "pin 1 of"},                          // a bridge pin does not stream
      {"--render 9", "has no pin 9"},                      //
      {"--capture '\\\\?\\nothing#here'", "cannot open the filter"},
      {"--rate 22050", "refuses the format"},              // below the card's range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TksLoopbackTestResult r = Run(c.Args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
}

// The first channel's gain the tool printed ("gain <x> dB"); NaN when none.
double ksDumpLoopbackTest_Gain(const std::string& AText) {
  const size_t at = ("\n" + AText).find("\ngain ");
  if (at == std::string::npos) return std::nan("");
  return std::strtod(AText.c_str() + at + 5, nullptr);
}

// Three seconds on the card's real clock, run alone: no overrun, no
// discontinuity, and the wire still gives 0 dB. A buffer lost or played
// twice would cost at least a whole half (0.26 dB at 48 kHz within the
// correlated 32768 frames), which the tolerance keeps visible. The delay is
// the RUN-frame difference, which the real clock does not fix. One case per
// mode keeps each below five seconds, so that CI's plain build runs them.
// A shared machine may stall the process for longer than a 20 ms half now
// and then, which no program can avoid; so a run with overruns is repeated,
// up to three runs in all. A fault in the streaming path loses halves in
// every run and still fails.
void ksLoopbackTest_RealClock(ksDumpLoopbackTest& ATest, const char* AArguments) {
  constexpr int runs = 3;
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    const TksLoopbackTestResult r = ATest.Run(AArguments);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NEAR(ksDumpLoopbackTest_Gain(r.Out), 0.0, 0.05) << r.Out;
    const bool clean = ksDumpLoopbackTest_HasLine(r.Out, "overruns 0") &&
                       ksDumpLoopbackTest_HasLine(r.Out, "discontinuities 0");
    if (clean) return;
    if (run == runs) ADD_FAILURE() << "every run overran or skipped a half; the last printed:\n" << r.Out;
  }
}

TEST_F(ksDumpLoopbackTest, ThreeSecondsOfBlockPartsOnTheRealClockRunWithoutOverruns) {
  if (CksLoopbackTest_Sanitized) GTEST_SKIP() << "real-time figures mean nothing under a sanitizer";
  ksLoopbackTest_RealClock(*this, "--mode block --clock real --seconds 3");
}

TEST_F(ksDumpLoopbackTest, ThreeSecondsOfTheRealTimeBufferOnTheRealClockRunWithoutOverruns) {
  if (CksLoopbackTest_Sanitized) GTEST_SKIP() << "real-time figures mean nothing under a sanitizer";
  ksLoopbackTest_RealClock(*this, "--mode rt --clock real --seconds 3");
}

}  // namespace
