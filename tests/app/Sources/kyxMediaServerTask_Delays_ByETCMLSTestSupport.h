#pragma once
// What the tests and the benchmark of the energy-time-curve and MLS delay
// methods share: a stimulus source and a processor at 48 kHz; one period of
// the square-wave MLS, the acquisition of a response through a simple
// channel (delay, one-pole low-pass, gain, offset, noise at a given SNR),
// noise alone, and the normalised fronts peaks of noise and of responses.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/Sources/SignalGenerator_SquareWaveMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Format.h"
#include "tests/app/Sources/kyxMediaServerTask_RTA_Measurement_XCorrTestSignals.h"

namespace kyx::test {

// A generator source (owned by a component, as a task's is) and a
// processor, both at 48 kHz; the trigger's pretrigger 3 ms (144 samples)
// when asked.
struct DelaysTestRig {
  explicit DelaysTestRig(bool APretrigger) {
    owner = new TComponent(nullptr);
    owner->ComponentStateInclude(csLoading);
    gen = Create<TkyxMediaStreamSource_RTAClient_Generator>(owner);
    owner->ComponentStateExclude(csLoading);
    gen->SampleRate__HzSet(48000);
    processor = Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr);
    processor->SampleRate__HzSet(48000);
    if (APretrigger) {
      processor->PropertiesGet()->TriggerGet()->Pretriggering__msSet(3);
      processor->TriggerGet()->_Reset(48000);
    }
  }
  ~DelaysTestRig() {
    delete processor;
    delete owner;
  }
  DelaysTestRig(const DelaysTestRig&) = delete;
  DelaysTestRig& operator=(const DelaysTestRig&) = delete;

  TComponent* owner = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* gen = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* processor = nullptr;
};

// A slot holding AValues; the caller owns it.
inline TkyxDataSlotVectorOfDouble* DelaysTestSlotOf(const std::vector<double>& AValues) {
  auto* slot = Create<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(AValues.size()));
  std::copy(AValues.begin(), AValues.end(), slot->Buffer->PDataGet());
  return slot;
}

// One period (1524 samples) + 180 ms at 48 kHz: the method's acquisition
// for 1000 Hz.
constexpr int32_t CMLSAcquisition = 1524 + 180 * 48;

// One period of the square-wave MLS of AFrequency at ARate, volume 1.
inline std::vector<double> SquareWaveMLSPeriod(float AFrequency, double ARate) {
  std::unique_ptr<TSignalGenerator_SquareWaveMLS> g(Create<TSignalGenerator_SquareWaveMLS>());
  g->PropertiesGet()->FrequencySet(AFrequency);
  g->PropertiesGet()->SampleRateSet(ARate);
  g->PropertiesUpdate(g->PropertiesGet());
  std::vector<double> x(static_cast<size_t>(g->PeriodDuration_samplesGet()));
  g->SamplesGet(x.data(), static_cast<uint32_t>(x.size()), false);
  return x;
}

// The channel between output and input.
struct MLSChannel {
  double Gain = 1;
  // y(k) = (1 − a) x(k) + a y(k − 1)
  double LowPass = 0;
  double Offset = 0;
  // Noise this many dB below the response's RMS; infinity for none.
  double SNR__dB = std::numeric_limits<double>::infinity();
  uint64_t Seed = 1;
};

// ACount samples of uniform noise of RMS ARMS (splitmix64 stream ASeed).
inline std::vector<double> MLSNoise(int32_t ACount, uint64_t ASeed, double ARMS) {
  std::vector<double> w = XCorrStream(ASeed, ACount);
  for (double& v : w) v *= ARMS * std::sqrt(3.0);
  return w;
}

// An acquisition of ACount samples holding AStimulus from ADelay on (cut at
// the end), through AChannel.
inline std::vector<double> MLSResponse(const std::vector<double>& AStimulus, int32_t ACount, int32_t ADelay,
                                       const MLSChannel& AChannel) {
  std::vector<double> y(static_cast<size_t>(ACount), 0.0);
  double state = 0, power = 0;
  for (int32_t k = 0; k < ACount; ++k) {
    const int32_t i = k - ADelay;
    const double x = i >= 0 && i < static_cast<int32_t>(AStimulus.size()) ? AStimulus[static_cast<size_t>(i)] : 0.0;
    state = (1 - AChannel.LowPass) * x + AChannel.LowPass * state;
    y[static_cast<size_t>(k)] = AChannel.Gain * state;
  }
  for (const double v : AStimulus) power += v * v;
  if (std::isfinite(AChannel.SNR__dB)) {
    const double rms = AChannel.Gain * std::sqrt(power / AStimulus.size()) * std::pow(10.0, -AChannel.SNR__dB / 20);
    const std::vector<double> w = MLSNoise(ACount, AChannel.Seed, rms);
    for (size_t k = 0; k < y.size(); ++k) y[k] += w[k];
  }
  for (double& v : y) v += AChannel.Offset;
  return y;
}

// The fronts peak of AResponse against AStimulus.
inline TkyxMeasurement_DelayByMLS::_tFrontsPeak MLSPeak(const std::vector<double>& AStimulus,
                                                         const std::vector<double>& AResponse) {
  std::vector<double> s(AStimulus.size()), r(AResponse.size());
  TkyxMeasurement_DelayByMLS::FrontsDetect(AStimulus, s);
  TkyxMeasurement_DelayByMLS::FrontsDetect(AResponse, r);
  return TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet(s, r);
}

struct MLSPeakFigures {
  double NoiseMax = 0;       // the largest normalised peak of noise alone
  double ResponseMin = 1e9;  // the smallest of a real response
  int32_t ResponsesMisplaced = 0;
  double RoomMin = 1e9;      // the smallest of a response in a room
  int32_t RoomsMisplaced = 0;
  std::string Text;
};

// Noise alone (white, low-passed, with mains hum, at two levels) and
// responses (SNR 10 .. 60 dB, three low-passes, two gains, two delays; and
// in rooms of two T60s with the diffuse tail 6 dB below to 6 dB above the
// direct sound) in the method's acquisition.
inline MLSPeakFigures MLSPeakFiguresGet(const std::vector<double>& AStimulus) {
  MLSPeakFigures f;
  const int32_t n = CMLSAcquisition;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    for (const double level : {1e-4, 1e-2}) {
      std::vector<double> w = MLSNoise(n, seed * 101, level);
      const double a = seed % 3 == 0 ? 0.6 : 0.0;
      double state = 0;
      for (int32_t k = 0; k < n; ++k) {
        state = (1 - a) * w[static_cast<size_t>(k)] + a * state;
        w[static_cast<size_t>(k)] = state + (seed % 4 == 1 ? 10 * level * std::sin(2 * std::numbers::pi * 50 * k / 48000.0) : 0);
      }
      const double rho = MLSPeak(AStimulus, w).PeakNormalised;
      f.NoiseMax = std::max(f.NoiseMax, rho);
      f.Text += Format("noise    seed %2d level %.0e lp %.1f hum %d: %.3f\n",
                       {int32_t(seed), level, a, int32_t(seed % 4 == 1), rho});
    }
  }
  for (const double snr : {10.0, 20.0, 30.0, 40.0, 60.0})
    for (const double a : {0.0, 0.3, 0.6})
      for (const double gain : {1.0, 0.01})
        for (const int32_t d : {144, 5000}) {
          const MLSChannel channel{gain, a, 0.001, snr, uint64_t(d + 17 * int32_t(snr))};
          const TkyxMeasurement_DelayByMLS::_tFrontsPeak p = MLSPeak(AStimulus, MLSResponse(AStimulus, n, d, channel));
          f.ResponseMin = std::min(f.ResponseMin, p.PeakNormalised);
          const bool misplaced = !p.Found || std::abs(p.Position - d) > 1;
          f.ResponsesMisplaced += misplaced ? 1 : 0;
          f.Text += Format("response snr %2.0f lp %.1f gain %.2f d %4d: %.3f at %d%s\n",
                           {snr, a, gain, d, p.PeakNormalised, p.Position, misplaced ? " MISPLACED" : ""});
        }
  // A room: the direct sound and a diffuse tail (noise decaying by 60 dB
  // over T60) whose energy is ADRR dB below the direct sound's.
  for (const double t60 : {0.1, 0.3})
    for (const double drr : {6.0, 0.0, -6.0}) {
      const int32_t d = 500;
      const std::vector<double> dry = MLSResponse(AStimulus, n, d, MLSChannel{0.5, 0.3, 0, 40, 3});
      const auto taps = static_cast<int32_t>(std::min(t60, 0.2) * 48000);
      std::vector<double> h = MLSNoise(taps, uint64_t(1000 * t60 + drr + 50), 1.0);
      double energy = 0;
      for (int32_t k = 0; k < taps; ++k) {
        h[static_cast<size_t>(k)] *= std::exp(-6.908 * k / (t60 * 48000));
        energy += h[static_cast<size_t>(k)] * h[static_cast<size_t>(k)];
      }
      const double scale = std::pow(10.0, -drr / 20) / std::sqrt(energy);
      std::vector<double> y = dry;
      for (int32_t k = 0; k < n; ++k) {
        double acc = 0;
        for (int32_t j = 1; j < taps && j <= k; ++j) acc += h[static_cast<size_t>(j)] * dry[static_cast<size_t>(k - j)];
        y[static_cast<size_t>(k)] += scale * acc;
      }
      const TkyxMeasurement_DelayByMLS::_tFrontsPeak p = MLSPeak(AStimulus, y);
      f.RoomMin = std::min(f.RoomMin, p.PeakNormalised);
      const bool misplaced = !p.Found || std::abs(p.Position - d) > 1;
      f.RoomsMisplaced += misplaced ? 1 : 0;
      f.Text += Format("room     t60 %.1f drr %3.0f dB: %.3f at %d%s\n",
                       {t60, drr, p.PeakNormalised, p.Position, misplaced ? " MISPLACED" : ""});
    }
  f.Text += Format("noise max %.3f, response min %.3f, room min %.3f\n", {f.NoiseMax, f.ResponseMin, f.RoomMin});
  return f;
}

}  // namespace kyx::test
