// The virtual card's device-under-test model: each stage against an analytic
// result or a scipy reference, block-size independence, allocation-free
// processing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using TDUTSignal = std::vector<double>;

// Interleaved uniform noise in ±AAmplitude.
TDUTSignal DUTRandomFrames(uint32_t AFrames, uint32_t AChannels, uint32_t ASeed, double AAmplitude = 0.5) {
  // The generator is built afresh from the seed on each call, so equal arguments give the same
  // signal and two runs can be compared on one input.
  std::mt19937_64 rng(ASeed);
  std::uniform_real_distribution<double> u(-AAmplitude, AAmplitude);
  TDUTSignal s(size_t(AFrames) * AChannels);
  for (double& v : s) v = u(rng);
  return s;
}

// Runs the whole signal through a fresh model in blocks of the given sizes
// (cycled), AMaxFrames being the largest.
TDUTSignal DUTRun(const TkyxVirtualCardDUTDescription& AD, double ARate, uint32_t AR, uint32_t AC,
                  const TDUTSignal& ARender, const std::vector<uint32_t>& ABlocks) {
  const uint32_t frames = uint32_t(ARender.size() / AR);
  // The model is told the largest block it will meet, so ABlocks must not be empty and no call to
  // Process goes beyond that size.
  const uint32_t maxFrames = *std::max_element(ABlocks.begin(), ABlocks.end());
  TkyxVirtualCardDUT dut(AD, ARate, AR, AC, maxFrames);
  // The fill value lies far outside the signals used here, so a sample that Process leaves
  // unwritten shows up instead of passing for silence.
  TDUTSignal out(size_t(frames) * AC, -12345.0);
  uint32_t done = 0;
  for (size_t i = 0; done < frames; ++i) {
    // The last block is cut to what is left: 1000 frames in blocks of 333 run as 333, 333, 333 and
    // 1.
    const uint32_t n = std::min(ABlocks[i % ABlocks.size()], frames - done);
    dut.Process(ARender.data() + size_t(done) * AR, out.data() + size_t(done) * AC, n);
    done += n;
  }
  return out;
}

// Sample n of the channel sits at n · AChannels + AChannel; with two channels, channel 1 takes the
// values at 1, 3, 5 and so on.
TDUTSignal DUTChannel(const TDUTSignal& AInterleaved, uint32_t AChannels, uint32_t AChannel) {
  TDUTSignal s(AInterleaved.size() / AChannels);
  for (size_t n = 0; n < s.size(); ++n) s[n] = AInterleaved[n * AChannels + AChannel];
  return s;
}

// The DTFT of x at ω (radians per sample) and that of n·x[n].
std::complex<double> DUTDtft(const TDUTSignal& x, double w, std::complex<double>* ADerivative = nullptr) {
  std::complex<double> sum = 0, sumN = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    // The phase is computed anew for each sample, so no rounding error builds up along the signal.
    const std::complex<double> e = std::polar(1.0, -w * double(n));
    sum += x[n] * e;
    sumN += double(n) * x[n] * e;
  }
  // The sum over n·x[n] divided by the plain sum has the group delay in samples as its real part,
  // which is what the fractional delay test takes from it.
  if (ADerivative) *ADerivative = sumN;
  return sum;
}

// The same for long signals where 1e-9 of relative error does not matter:
// the phasor turns by multiplication, renormalised now and then.
std::complex<double> DUTDtftLong(const TDUTSignal& x, double w) {
  const std::complex<double> step = std::polar(1.0, -w);
  std::complex<double> e = 1, sum = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    sum += x[n] * e;
    e *= step;
    // After sample 1023 the phasor is set straight to the phase of sample 1024, and so on every
    // 1024 samples. Without this the rounding of the repeated products would grow over a signal of
    // 2^18 samples.
    if ((n & 1023) == 1023) e = std::polar(1.0, -w * double(n + 1));
  }
  return sum;
}

// Each line holds a name, a count and that many numbers. Callers look names up with operator[],
// which gives an empty vector for a missing name, so they check sizes before they index.
std::map<std::string, std::vector<double>> DUTReference() {
  std::map<std::string, std::vector<double>> r;
  // The reference lies beside the script that writes it; this folder has no
  // data folder of its own to climb out of.
  std::string folder = KYX_TEST_DATA_DIR;
  folder.erase(folder.rfind('/'));
  std::ifstream f(folder + "/../../reference/virtualcard_dut_reference.txt");
  // An ASSERT needs a function that returns void, so this is an EXPECT. With no file the loop
  // below ends at once and the map comes back empty.
  EXPECT_TRUE(f.good());
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string name;
    size_t count = 0;
    is >> name >> count;
    std::vector<double> v(count);
    for (double& x : v) is >> x;
    r[name] = std::move(v);
  }
  return r;
}

// The odd block sizes every stage must not notice.
const std::vector<uint32_t> CDUTOddBlocks = {1, 7, 64, 3, 129, 1000, 2, 31, 517, 13, 255, 5, 77, 19, 301, 11, 1,
                                             97, 23, 700, 41, 17, 9, 333, 59, 4, 211, 37, 6, 147, 29, 67, 401, 8,
                                             83, 53, 160};

// Covers equal, larger and smaller capture counts. A capture channel with no render channel of the
// same index is silent, and surplus render channels are dropped.
TEST(VirtualCardDUT, WireIsABitExactCopyForAnyChannelCounts) {
  const TkyxVirtualCardDUTDescription wire;
  EXPECT_TRUE(wire.IsWire());
  struct TCase {
    uint32_t R, C;
  };
  for (const TCase c : {TCase{2, 2}, TCase{8, 8}, TCase{2, 3}, TCase{4, 2}}) {
    SCOPED_TRACE(std::to_string(c.R) + " → " + std::to_string(c.C));
    TDUTSignal render = DUTRandomFrames(1000, c.R, 5);
    render[0] = 1.0;
    render[1] = -1.0;
    render[2] = std::nextafter(0.0, 1.0);  // a denormal survives a copy, not arithmetic
    const TDUTSignal out = DUTRun(wire, 48000, c.R, c.C, render, {333});
    // DUTRun keeps its model to itself, so a second one is built to ask whether the model too
    // counts as a wire for these channel counts.
    TkyxVirtualCardDUT dut(wire, 48000, c.R, c.C, 16);
    EXPECT_TRUE(dut.IsWire());
    for (uint32_t n = 0; n < 1000; ++n)
      for (uint32_t ch = 0; ch < c.C; ++ch) {
        const double expected = ch < c.R ? render[size_t(n) * c.R + ch] : 0.0;
        // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 for equal.
        ASSERT_EQ(std::memcmp(&out[size_t(n) * c.C + ch], &expected, sizeof(double)), 0) << n << " " << ch;
      }
  }
}

TEST(VirtualCardDUT, RoutingMixesRenderChannelsIntoEachCapture) {
  TkyxVirtualCardDUTDescription d;
  // Row i belongs to capture i and its entry j weighs render j. Capture 3 has neither a row nor a
  // render channel of its index, so silence is expected there.
  d.Routing = {{0.0, 1.0, 0.0}, {0.5, 0.0, -0.25}};  // capture 2: no row, so it takes render 2
  EXPECT_FALSE(d.IsWire());
  const TDUTSignal render = DUTRandomFrames(500, 3, 9);
  const TDUTSignal out = DUTRun(d, 48000, 3, 4, render, {64});
  for (size_t n = 0; n < 500; ++n) {
    const double* r = &render[n * 3];
    EXPECT_DOUBLE_EQ(out[n * 4 + 0], r[1]);
    EXPECT_DOUBLE_EQ(out[n * 4 + 1], 0.5 * r[0] - 0.25 * r[2]);
    EXPECT_DOUBLE_EQ(out[n * 4 + 2], r[2]);
    EXPECT_EQ(out[n * 4 + 3], 0.0);
  }
}

TEST(VirtualCardDUT, WholeDelayAndGainGiveTheShiftedScaledSignal) {
  const TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse("delay=123,gain_db=-6");
  const TDUTSignal render = DUTRandomFrames(2000, 2, 3);
  const TDUTSignal out = DUTRun(d, 48000, 2, 2, render, CDUTOddBlocks);
  // −6 dB is a factor of about 0.501. The comparison below is exact, so the model has to reach the
  // same double for its gain as this expression does.
  const double g = std::pow(10.0, -6.0 / 20);
  for (size_t n = 0; n < 2000; ++n)
    for (size_t c = 0; c < 2; ++c)
      ASSERT_EQ(out[n * 2 + c], n < 123 ? 0.0 : render[(n - 123) * 2 + c] * g) << n;
}

// The delays start just above 32 samples, since a fractional delay of 31.5 is refused in the last
// test of this file. The fractions run from a thousandth to just below one.
TEST(VirtualCardDUT, FractionalDelayHasTheAskedGroupDelayUpTo04Fs) {
  for (const double delay : {32.0 + 1e-3, 32.25, 40.5, 57.75, 100.1, 1000.999}) {
    SCOPED_TRACE(delay);
    TkyxVirtualCardDUTDescription d;
    d.Default.Delay = delay;
    // The 200 samples beyond the whole part of the delay leave room for the filter's response to
    // end before the transform is taken.
    TDUTSignal impulse(size_t(delay) + 200, 0.0);
    impulse[0] = 1;
    const TDUTSignal h = DUTRun(d, 48000, 1, 1, impulse, {61});
    double worst = 0;
    for (int i = 1; i <= 400; ++i) {
      // The grid runs in 400 steps from 0.001 to 0.4 cycles per sample, which at 48 kHz is 48 Hz
      // to 19.2 kHz.
      const double w = 2 * std::numbers::pi * 0.4 * i / 400;
      std::complex<double> dH;
      const std::complex<double> H = DUTDtft(h, w, &dH);
      // For a pure delay of D samples the transform of n·h[n] is D times that of h, so the ratio
      // is D. The largest deviation over the grid is kept and judged once, after the loop.
      worst = std::max(worst, std::abs((dH / H).real() - delay));
      EXPECT_NEAR(std::abs(H), 1.0, 1e-3) << w;
    }
    EXPECT_LT(worst, 0.01);
  }
}

TEST(VirtualCardDUT, BiquadCascadeMatchesScipyLfilter) {
  auto ref = DUTReference();
  const auto& sos = ref["biquad_sections"];
  const auto& x = ref["biquad_input"];
  const auto& y = ref["biquad_output"];
  ASSERT_EQ(sos.size(), 20u);
  ASSERT_EQ(x.size(), y.size());
  TkyxVirtualCardDUTDescription d;
  // Five numbers make one section, so the 20 values checked above give a cascade of four, added in
  // file order.
  for (size_t s = 0; s < sos.size(); s += 5)
    d.Default.Biquads.push_back({sos[s], sos[s + 1], sos[s + 2], sos[s + 3], sos[s + 4]});
  const TDUTSignal out = DUTRun(d, 48000, 1, 1, x, CDUTOddBlocks);
  // The tolerance is 1e-12 absolute for outputs up to 1 and relative above that, so large outputs
  // are not held to finer than their rounding.
  for (size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(out[n], y[n], 1e-12 * std::max(1.0, std::abs(y[n]))) << n;
}

TEST(VirtualCardDUT, PolynomialGivesTheHarmonicsOfACoherentSine) {
  // The block holds 37 whole periods, so the harmonics fall exactly on bins 74, 111 and 148 and
  // nothing leaks between them.
  const uint32_t N = 4096, k0 = 37;
  const double A = 0.6;
  TkyxVirtualCardDUTDescription d;
  d.Default.Polynomial = {0.01, 0.9, 0.2, 0.05};
  TDUTSignal sine(N);
  for (uint32_t n = 0; n < N; ++n) sine[n] = A * std::sin(2 * std::numbers::pi * k0 * n / N);
  const TDUTSignal y = DUTRun(d, 48000, 1, 1, sine, CDUTOddBlocks);
  // A sine of amplitude a on bin k has a transform of magnitude a·N/2, hence the factor 2/N. This
  // does not hold for bin 0.
  auto amplitude = [&](uint32_t k) { return 2 * std::abs(DUTDtft(y, 2 * std::numbers::pi * k / N)) / N; };
  // sin² x = (1 − cos 2x)/2 and sin³ x = (3 sin x − sin 3x)/4, so the square term gives 0.2 · 0.36
  // / 2 = 0.036 and the cubic one 0.05 · 0.216 / 4 = 0.0027.
  const double h2 = d.Default.Polynomial[2] * A * A / 2, h3 = d.Default.Polynomial[3] * A * A * A / 4;
  EXPECT_NEAR(amplitude(2 * k0), h2, 1e-9 * h2);
  EXPECT_NEAR(amplitude(3 * k0), h3, 1e-9 * h3);
  // The cubic term also feeds the fundamental with three quarters of its size: 0.54 + 0.0081 =
  // 0.5481.
  EXPECT_NEAR(amplitude(k0), 0.9 * A + 0.75 * 0.05 * A * A * A, 1e-9);
  // A polynomial of degree three cannot produce a fourth harmonic, so what remains here is
  // rounding.
  EXPECT_LT(amplitude(4 * k0), 1e-12);
}

TEST(VirtualCardDUT, RoomIsAnExactConvolutionWithItsDecayingResponse) {
  TkyxVirtualCardDUTDescription d;
  d.Default.RoomT60_s = 0.05;
  d.Default.RoomLength_s = 0.1;  // 4800 samples: whole partitions and a partial one for any block size
  d.Default.RoomSeed = 7;
  // This model is built just to read the response. DUTRun builds its own from the same
  // description, so the test relies on equal descriptions giving equal responses.
  TkyxVirtualCardDUT probe(d, 48000, 1, 1, 16);
  const std::vector<double>& h = probe.RoomResponse(0);
  ASSERT_EQ(h.size(), 4800u);
  double energy = 0;
  for (double v : h) energy += v * v;
  // The response is scaled to unit energy, whatever its length or decay.
  EXPECT_NEAR(energy, 1.0, 1e-12);

  TDUTSignal impulse(6000, 0.0);
  impulse[0] = 1;
  const TDUTSignal response = DUTRun(d, 48000, 1, 1, impulse, CDUTOddBlocks);
  // The impulse signal is 1200 samples longer than the response, so this also checks that the
  // output falls silent after it.
  for (size_t n = 0; n < impulse.size(); ++n) ASSERT_NEAR(response[n], n < h.size() ? h[n] : 0.0, 1e-13) << n;

  const TDUTSignal x = DUTRandomFrames(9000, 1, 11);
  // The same signal goes through as one block, in odd blocks and frame by frame, each measured
  // against the direct sum and not against one another.
  for (const auto& blocks : {std::vector<uint32_t>{9000}, CDUTOddBlocks, std::vector<uint32_t>{1}}) {
    const TDUTSignal y = DUTRun(d, 48000, 1, 1, x, blocks);
    for (size_t n = 0; n < x.size(); n += 7) {
      double direct = 0;
      // The bound k <= n treats the signal before its first sample as zero, as a fresh model must.
      for (size_t k = 0; k < h.size() && k <= n; ++k) direct += h[k] * x[n - k];
      ASSERT_NEAR(y[n], direct, 1e-12) << n << " in blocks of " << blocks[0];
    }
  }

  TkyxVirtualCardDUTDescription other = d;
  other.Default.RoomSeed = 8;
  // The seed alone decides the random shape: seed 7 gives the same response again, bit for bit,
  // and seed 8 another one.
  TkyxVirtualCardDUT again(d, 48000, 1, 1, 16), different(other, 48000, 1, 1, 16);
  EXPECT_EQ(again.RoomResponse(0), h);
  EXPECT_NE(different.RoomResponse(0), h);
}

// A long room at the card's rate and block size: the response runs over many
// long tail partitions, whose terms are summed in shares between blocks.
TEST(VirtualCardDUT, LongRoomIsAnExactConvolutionAcrossItsTailPartitions) {
  TkyxVirtualCardDUTDescription d;
  d.Default.RoomT60_s = 0.3;
  d.Default.RoomLength_s = 0.3;
  TkyxVirtualCardDUT probe(d, 192000, 1, 1, 512);
  const std::vector<double>& h = probe.RoomResponse(0);
  // 0.3 s at 192 kHz is 57600 samples.
  ASSERT_EQ(h.size(), 57600u);
  const TDUTSignal x = DUTRandomFrames(80000, 1, 5);
  const TDUTSignal y = DUTRun(d, 192000, 1, 1, x, {192, 512, 77});
  // The blocks repeat every 781 frames, and 101 shares no factor with 781. The 793 samples checked
  // therefore fall on each position of that cycle at least once.
  for (size_t n = 0; n < x.size(); n += 101) {
    double direct = 0;
    for (size_t k = 0; k < h.size() && k <= n; ++k) direct += h[k] * x[n - k];
    ASSERT_NEAR(y[n], direct, 1e-12) << n;
  }
  // An impulse late in the stream gives the response exactly at its sample.
  TDUTSignal impulse(70000, 0.0);
  // The response then ends at sample 62600, inside the 70000 samples, so both its start and its
  // end are seen.
  impulse[5000] = 1;
  const TDUTSignal response = DUTRun(d, 192000, 1, 1, impulse, {192, 512, 77});
  for (size_t n = 0; n < impulse.size(); ++n) {
    ASSERT_NEAR(response[n], n >= 5000 && n - 5000 < h.size() ? h[n - 5000] : 0.0, 1e-13) << n;
  }
}

TEST(VirtualCardDUT, RoomResponseDecaysAtItsT60BySchroederIntegration) {
  for (const double t60 : {0.2, 0.5, 1.2}) {
    SCOPED_TRACE(t60);
    TkyxVirtualCardDUTDescription d;
    d.Default.RoomT60_s = t60;
    // At 1.3 times T60 the response has fallen by about 78 dB, so cutting it off there hardly
    // bends the energy curve in the part down to −35 dB that is fitted.
    d.Default.RoomLength_s = 1.3 * t60;
    TkyxVirtualCardDUT dut(d, 48000, 1, 1, 16);
    const std::vector<double>& h = dut.RoomResponse(0);
    std::vector<double> edc(h.size());
    double acc = 0;
    // Summing backwards makes edc[n] the energy from sample n to the end, a curve that never
    // rises. The decrement inside the condition lets the unsigned index reach 0 without wrapping
    // inside the loop.
    for (size_t n = h.size(); n-- > 0;) edc[n] = acc += h[n] * h[n];
    // A least-squares line through the curve from −5 to −35 dB.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, m = 0;
    for (size_t n = 0; n < edc.size(); ++n) {
      const double db = 10 * std::log10(edc[n] / edc[0]);
      if (db > -5 || db < -35) continue;
      const double t = double(n) / 48000;
      sx += t, sy += db, sxx += t * t, sxy += t * db, m += 1;
    }
    // The fit needs enough points to mean anything. For a T60 of 0.2 s the 30 dB take about 0.1 s,
    // or 4800 samples.
    ASSERT_GT(m, 100);
    const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
    // The slope is in dB per second: −300 dB/s gives −60 / −300 = 0.2 s.
    EXPECT_NEAR(-60 / slope, t60, 0.03 * t60);
  }
}

TEST(VirtualCardDUT, NoiseHasItsLevelAndRepeatsWithItsSeed) {
  for (const double level : {0.0, -20.0, -80.0}) {
    SCOPED_TRACE(level);
    TkyxVirtualCardDUTDescription d;
    d.Default.Noise_dBFS = level;
    d.Default.NoiseSeed = 3;
    // With silence at the input the output is the noise alone, and a million samples keep the
    // random error of its level small.
    const TDUTSignal silence(size_t(1) << 20, 0.0);
    const TDUTSignal y = DUTRun(d, 48000, 1, 1, silence, {4096});
    double sum = 0;
    for (double v : y) sum += v * v;
    // dBFS: relative to a full-scale sine, RMS 1/√2.
    const double measured = 20 * std::log10(std::sqrt(sum / double(y.size())) * std::numbers::sqrt2);
    // For −20 dBFS the RMS is about 0.0707; times √2 that is 0.1, which is −20 dB.
    EXPECT_NEAR(measured, level, 0.1);
  }
  TkyxVirtualCardDUTDescription a, b;
  a.Default.Noise_dBFS = b.Default.Noise_dBFS = -40;
  a.Default.NoiseSeed = 3;
  b.Default.NoiseSeed = 4;
  const TDUTSignal render = DUTRandomFrames(5000, 2, 1);
  const TDUTSignal first = DUTRun(a, 48000, 2, 2, render, {5000});
  // The noise must follow the sample count and not the calls to Process, so another cut of the
  // same run gives identical samples.
  EXPECT_EQ(DUTRun(a, 48000, 2, 2, render, CDUTOddBlocks), first);
  EXPECT_NE(DUTRun(b, 48000, 2, 2, render, {5000}), first);
  // One seed for every channel still gives each its own, uncorrelated noise.
  const TDUTSignal n0 = DUTChannel(first, 2, 0), n1 = DUTChannel(first, 2, 1);
  const TDUTSignal r0 = DUTChannel(render, 2, 0), r1 = DUTChannel(render, 2, 1);
  double s01 = 0, s00 = 0, s11 = 0;
  for (size_t n = 0; n < 5000; ++n) {
    // Noise is the one stage set here, so taking the render signal away leaves the noise, apart
    // from rounding.
    const double e0 = n0[n] - r0[n], e1 = n1[n] - r1[n];
    s01 += e0 * e1, s00 += e0 * e0, s11 += e1 * e1;
  }
  // This is the correlation coefficient. For independent noise over 5000 samples it is around
  // 1/√5000, or 0.014, well under the limit, while identical noise would give 1.
  EXPECT_LT(std::abs(s01) / std::sqrt(s00 * s11), 0.1);
}

// The full chain on every channel, one stage at a time and all at once: one
// block, odd blocks and single frames give the same samples.
TEST(VirtualCardDUT, EveryStageIsIndependentOfTheBlockSizes) {
  struct TCase {
    const char* Text;
    double Tolerance;  // the room's FFT rounds differently for other cuts
  };
  const TCase cases[] = {
      {"delay=77", 0},
      {"delay=45.37", 0},
      {"gain_db=-7.5", 0},
      {"biquad=0.5:0.3:0.1:0.2:0.05,biquad=1.02:-1.93:0.93:-1.93:0.95", 0},
      {"poly=0.01:1:0.3:-0.2:0.1", 0},
      {"room_t60=0.03,room_len=0.05,room_seed=5", 1e-12},
      {"noise_dbfs=-30,noise_seed=9", 0},
      {"ch=0,impedance=6:0.0005:40:3:0.5:10", 0},
      {"delay=40.5,gain_db=-3,biquad=1.02:-1.93:0.93:-1.93:0.95,poly=0:1:0.2,room_t60=0.02,room_len=0.03,"
       "noise_dbfs=-60,ch=1,delay=12,noise_seed=4,ch=2,impedance=6:0.0005:40:3:0.5:10",
       1e-12},
  };
  const TDUTSignal render = DUTRandomFrames(6000, 4, 21);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse(c.Text);
    const TDUTSignal whole = DUTRun(d, 48000, 4, 4, render, {6000});
    const TDUTSignal pieces = DUTRun(d, 48000, 4, 4, render, CDUTOddBlocks);
    // Single frames run over the first 1500 frames only. Later input cannot change earlier output,
    // so the result must match the beginning of the whole run.
    const TDUTSignal single = DUTRun(d, 48000, 4, 4, TDUTSignal(render.begin(), render.begin() + 4 * 1500), {1});
    for (size_t i = 0; i < whole.size(); ++i) {
      // A tolerance of zero asks for equal doubles, not merely near ones.
      if (c.Tolerance == 0) {
        ASSERT_EQ(whole[i], pieces[i]) << i;
        if (i < single.size()) {
          ASSERT_EQ(whole[i], single[i]) << i;
        }
      } else {
        ASSERT_NEAR(whole[i], pieces[i], c.Tolerance) << i;
        if (i < single.size()) {
          ASSERT_NEAR(whole[i], single[i], c.Tolerance) << i;
        }
      }
    }
    // And Reset returns the model to a fresh one, seeds included.
    TkyxVirtualCardDUT dut(d, 48000, 4, 4, 6000);
    TDUTSignal out(whole.size());
    // This first pass leaves used state behind in whatever stages the case has; its output is
    // overwritten by the pass after Reset.
    dut.Process(render.data(), out.data(), 6000);
    dut.Reset();
    dut.Process(render.data(), out.data(), 6000);
    // Equality is exact even for the room cases, because both runs take the signal as one block of
    // 6000 and so round alike.
    EXPECT_EQ(out, whole);
  }
}

TEST(VirtualCardDUT, ImpedancePairMatchesScipysBilinearDesign) {
  auto ref = DUTReference();
  const auto& freqs = ref["impedance_freqs"];
  ASSERT_EQ(freqs.size(), 61u);
  for (const char* name : {"impedance_le", "impedance_nole"}) {
    SCOPED_TRACE(name);
    const auto& p = ref[std::string(name) + "_params"];
    const auto& db = ref[std::string(name) + "_db"];
    ASSERT_EQ(p.size(), 6u);
    TkyxVirtualCardDUTDescription d;
    // Channel A is the drive and B the measured side. Giving A the higher index shows that the
    // pair does not depend on channel order.
    d.Impedance = {.Enabled = true, .ChannelA = 1, .ChannelB = 0,
                   .Re = p[0], .Le = p[1], .Fs = p[2], .Qms = p[3], .Qes = p[4], .RRef = p[5]};
    d.Routing = {{0.0}, {1.0}};  // the one render channel drives capture 1, the pair's A
    TDUTSignal render(size_t(1) << 18, 0.0);  // 5.5 s: the resonance has long died away
    render[0] = 0.5;
    const TDUTSignal out = DUTRun(d, 48000, 1, 2, render, {4096});
    const TDUTSignal a = DUTChannel(out, 2, 1), b = DUTChannel(out, 2, 0);
    EXPECT_EQ(a, render);  // the drive is left alone
    // The transform below covers a finite signal, so it stands for the filter's response only if B
    // has died away by the last sample.
    ASSERT_LT(std::abs(b.back()), 1e-12);
    for (size_t i = 0; i < freqs.size(); ++i) {
      const double w = 2 * std::numbers::pi * freqs[i] / 48000;
      // A is the impulse 0.5 (checked above), so B/A is B's transform over 0.5.
      const double measured = 20 * std::log10(std::abs(DUTDtftLong(b, w) / 0.5));
      EXPECT_NEAR(measured, db[i], 0.1) << freqs[i] << " Hz";
    }
    if (p[1] == 0) {
      // Without inductance |Z| at resonance is Re + Res; Z = R_ref·H/(1 − H).
      const double w = 2 * std::numbers::pi * p[2] / 48000;
      const std::complex<double> H = DUTDtftLong(b, w) / 0.5;
      const double z = std::abs(p[5] * H / (1.0 - H));
      // Res is Re · Qms / Qes. With Re 6, Qms 3 and Qes 0.5 that is 36, so |Z| is 42; against 10
      // ohms H would be 42/52, and 10 · H / (1 − H) leads back to 42.
      const double expected = p[0] + p[0] * p[3] / p[4];
      EXPECT_NEAR(z, expected, 1e-4 * expected);
    }
  }
}

TEST(VirtualCardDUT, ProcessAndResetAllocateNothing) {
  const TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse(
      "delay=40.5,gain_db=-3,biquad=1.02:-1.93:0.93:-1.93:0.95,poly=0:1:0.2,noise_dbfs=-60,"
      "ch=0,room_t60=1,room_len=1,ch=1,room_t60=0.3,room_len=0.3,ch=2,impedance=6:0.0005:40:3:0.5:10");
  TkyxVirtualCardDUT dut(d, 48000, 4, 4, 3840);
  const TDUTSignal render = DUTRandomFrames(3840, 4, 2);
  // The buffers are made before the guard starts, so that what it watches is the model's own work.
  TDUTSignal capture(render.size());
  {
    // The guard has a block of its own, so it has ended before the wire model below is built.
    test::TAllocationGuard guard(test::TAllocationGuard::Forbid);
    // Twice over: channel 0's long room completes a tail block on the way.
    for (int pass = 0; pass < 2; ++pass) {
      // The sizes go up to the declared maximum of 3840 and down to one frame. One pass makes 8889
      // frames, each call reading again from the start of the render buffer.
      for (const uint32_t n : {3840u, 1u, 1023u, 1025u, 3000u}) dut.Process(render.data(), capture.data(), n);
    }
    dut.Reset();
    dut.Process(render.data(), capture.data(), 3840);
  }
  TkyxVirtualCardDUT wire(TkyxVirtualCardDUTDescription{}, 48000, 4, 2, 3840);
  test::TAllocationGuard guard(test::TAllocationGuard::Forbid);
  // Two capture channels need half of the capture buffer, which was sized for four.
  wire.Process(render.data(), capture.data(), 3840);
}

TEST(VirtualCardDUT, DescriptionsItCannotRunAreRefused) {
  struct TCase {
    const char* Text;
    uint32_t Capture;
    // Null marks a description that must be accepted; otherwise this is a piece of the expected
    // message.
    const char* Message;
  };
  const TCase cases[] = {
      {"delay=31.5", 2, "fractional delay"},
      {"ch=3,gain_db=-1", 2, "capture channel 3"},
      {"ch=1,impedance=6:0:40:3:0.5:10", 2, "impedance pair"},
      {"room_t60=1,room_len=0", 1, nullptr},  // one T60 long: fine
      {"delay=31", 1, nullptr},               // whole delays have no minimum
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Parsing stands outside the try, since these texts are well formed. The refusal has to come
    // from the constructor, which is the one that knows the channel counts.
    const TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse(c.Text);
    if (!c.Message) {
      EXPECT_NO_THROW(TkyxVirtualCardDUT(d, 48000, 2, c.Capture, 64));
      continue;
    }
    try {
      TkyxVirtualCardDUT dut(d, 48000, 2, c.Capture, 64);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const EArgumentException& e) {
      // Looking for a part of the message leaves the rest of its wording free to change.
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kyx
