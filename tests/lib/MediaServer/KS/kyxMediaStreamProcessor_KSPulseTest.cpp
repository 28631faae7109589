// A real sound path through the media server: a render processor on the
// ALSA driver's "pulse" filter plays one second of a 1 kHz sine into a null
// sink of the sound server, a capture processor on the same filter records
// the sink's monitor, both as streams of one media server thread on the
// server's own clock. What comes back has its spectral peak at 1 kHz and the
// sine's level within 1 dB. Without a sound server the case skips, under
// CI=true it fails (KsAlsaPulseFixture.h).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "platform/ks/alsa/KsAlsaDriver.h"
#include "tests/lib/MediaServer/KS/kyxMediaStreamProcessor_KSLoopbackFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"

namespace kyx {
namespace {

constexpr const char* CKSPulseTest_FilterPath = "\\\\?\\alsa#pcm#pulse";
// The null sink's own rate: nothing resamples.
constexpr uint32_t CKSPulseTest_Rate = 44100;
constexpr double CKSPulseTest_Frequency = 1000;
constexpr double CKSPulseTest_Amplitude = 0.5;

// |X(k)|² of AX under a Hann window, for every bin from 0 to N/2 (a plain
// transform: one window of a few thousand samples).
std::vector<double> KSPulseTest_PowerSpectrum(const std::vector<double>& AX) {
  const size_t n = AX.size();
  std::vector<double> windowed(n), cosines(n), sines(n);
  for (size_t i = 0; i < n; ++i) {
    windowed[i] = AX[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n)));
    cosines[i] = std::cos(2 * std::numbers::pi * double(i) / double(n));
    sines[i] = std::sin(2 * std::numbers::pi * double(i) / double(n));
  }
  std::vector<double> power(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      re += windowed[i] * cosines[at];
      im -= windowed[i] * sines[at];
      at += k;
      if (at >= n) at -= n;
    }
    power[k] = re * re + im * im;
  }
  return power;
}

TEST(KSLoopbackPulse, ASecondOf1kHzThroughTheSoundServerComesBackAt1kHzWithinOneDecibel) {
  KYX_ALSA_REQUIRE_PULSE();
  // Before the PCMs open: the streams play into a null sink of this test's
  // own and record its monitor ("loop" and "loop.monitor" when none can be
  // made).
  TKsAlsaPulseSink sink;
  KsAlsaDriverRegister();
  struct TUnregister {
    ~TUnregister() { KsAlsaDriverUnregister(); }
  } unregister;

  IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(CKSPulseTest_FilterPath);
  ASSERT_TRUE(filter && filter->IsValidCheck()) << "the ALSA driver lists no " << CKSPulseTest_FilterPath;
  IRef<IkyxKSFilterPin> renderPin = KSLoopback_StreamingPin(filter, KSPIN_DATAFLOW_IN);
  IRef<IkyxKSFilterPin> capturePin = KSLoopback_StreamingPin(filter, KSPIN_DATAFLOW_OUT);
  ASSERT_TRUE(renderPin && capturePin);
  for (const IRef<IkyxKSFilterPin>& pin : {renderPin, capturePin}) {
    ASSERT_EQ(pin->IOGet()->WaveFormatSet(KSLoopback_WaveFormat(CKSPulseTest_Rate)), S_OK);
    ASSERT_TRUE(SUCCEEDED(pin->IOGet()->StateSet(KSSTATE_STOP)));
  }

  std::vector<int16_t> tone(CKSPulseTest_Rate * 2);
  for (uint32_t i = 0; i < CKSPulseTest_Rate; ++i) {
    const double x = CKSPulseTest_Amplitude *
                     std::sin(2 * std::numbers::pi * CKSPulseTest_Frequency * double(i) / CKSPulseTest_Rate);
    tone[2 * i] = tone[2 * i + 1] = int16_t(std::nearbyint(x * 32767));
  }
  IRef<TKSLoopbackSequenceSource> source = MakeRef<TKSLoopbackSequenceSource>(tone, 2);
  const uint64_t recordFrames = uint64_t(CKSPulseTest_Rate) * 2;
  IRef<TKSLoopbackRecorder> recorder = MakeRef<TKSLoopbackRecorder>(recordFrames, 2);
  IRef<IkyxMediaStreamProcessor> render = TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(
      renderPin, IRef<IkyxMediaStreamSource2>(source.get()), IRef<IkyxMediaStreamSink2>());
  IRef<IkyxMediaStreamProcessor> capture =
      TkyxMediaStreamProcessor_KSPin_Source::CoCreate(capturePin, IRef<IkyxMediaStreamSink2>(recorder.get()));

  auto* server = new TkyxMediaServerThread();
  server->FreeOnTerminateSet(true);
  server->Start();
  server->StreamAdd(render, 3, 960);
  server->StreamAdd(capture, 3, 960);
  ASSERT_EQ(server->Run(), S_OK);
  const bool recorded = KSLoopback_Await([&] { return recorder->FramesWritten() >= recordFrames; },
                                         std::chrono::seconds(20));
  server->Stop();
  server->StreamRemove(capture);
  server->StreamRemove(render);
  const int64_t overruns = render->OverrunCountGet() + capture->OverrunCountGet();
  server->Shutdown();
  render.reset();
  capture.reset();
  for (const IRef<IkyxKSFilterPin>& pin : {renderPin, capturePin}) pin->IOGet()->Close();
  ASSERT_TRUE(recorded) << "recorded " << recorder->FramesWritten() << " of " << recordFrames << " frames";
  EXPECT_GT(source->FramesRead(), uint64_t(CKSPulseTest_Rate));

  // The tone's start in the capture: the first sample above half its
  // amplitude. A window well inside the second that follows is analysed.
  const std::vector<int16_t>& samples = recorder->Samples();
  uint64_t onset = 0;
  while (onset < recordFrames && std::abs(double(samples[2 * onset]) / 32767) < CKSPulseTest_Amplitude / 2) ++onset;
  const uint64_t start = onset + CKSPulseTest_Rate / 10;
  constexpr size_t window = 8192;
  ASSERT_LE(start + window, onset + CKSPulseTest_Rate) << "the tone starts at frame " << onset;
  ASSERT_LE(start + window, recordFrames) << "the tone starts at frame " << onset;
  std::vector<double> x(window);
  double energy = 0;
  for (size_t i = 0; i < window; ++i) {
    x[i] = double(samples[2 * (start + i)]) / 32767;
    energy += x[i] * x[i];
  }
  const std::vector<double> power = KSPulseTest_PowerSpectrum(x);
  size_t peak = 1;
  for (size_t k = 1; k < power.size(); ++k)
    if (power[k] > power[peak]) peak = k;
  const double binWidth = double(CKSPulseTest_Rate) / window;
  EXPECT_NEAR(double(peak) * binWidth, CKSPulseTest_Frequency, binWidth)
      << "peak bin " << peak << " (tone at frame " << onset << ")";
  const double level_dB = 20 * std::log10(std::sqrt(energy / window) / (CKSPulseTest_Amplitude / std::sqrt(2.0)));
  EXPECT_NEAR(level_dB, 0.0, 1.0);
  RecordProperty("peak_hz", std::to_string(double(peak) * binWidth));
  RecordProperty("level_db", std::to_string(level_dB));
  // A sound server drops what its stream was due to play before the first
  // write reached it: a discontinuity at the start is no fault here.
  RecordProperty("overruns", std::to_string(overruns));
}

}  // namespace
}  // namespace kyx
