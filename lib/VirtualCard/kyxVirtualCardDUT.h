#pragma once
// The device under test that a virtual card puts between its render pin and
// its capture pin: a model of an analogue chain, computed on doubles (full
// scale ±1.0) block by block at one sample rate.
//
//   render channels → routing matrix (capture × render gains)
//   → per capture channel, in this order:
//       delay (integer + fractional) → gain (dB) → biquad cascade
//       → polynomial y = Σ a_k·x^k → room (a decaying noise impulse response,
//         convolved in FFT partitions) → additive Gaussian noise
//   → an impedance pair replaces two capture channels: A = the drive,
//     B = drive × Z/(Z + R_ref) with the loudspeaker's impedance Z.
//
// The default description is a wire: capture c takes render c (missing
// render channels give silence) and nothing else; Process is then a plain
// copy, so a loopback through the card stays bit-exact.
//
// Levels in dBFS are RMS values relative to the RMS of a full-scale sine:
// 0 dBFS noise has an RMS of 1/√2.
//
// Fractional delay: a fractional part is served by a Kaiser-windowed sinc
// FIR whose bulk latency is taken from the integer part, so any delay with a
// fractional part must be at least CkyxVirtualCardDUT_FractionalDelayMin
// samples (the FIR's half length); whole-sample delays have no minimum.
//
// Noise (room responses and additive noise) comes from seeded generators,
// so a description gives the same samples on every run, however the stream
// is cut into blocks. A generator starts from its seed and its capture
// channel's index, so one seed given to every channel still gives each
// channel its own, uncorrelated noise and room.
//
//   TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse("delay=123,gain_db=-6");
//   TkyxVirtualCardDUT dut(d, 48000, 2, 2, 960);
//   dut.Process(render, capture, 960);   // on the card's DMA thread

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kyx {

// Direct-form coefficients with a0 = 1; a section computes
// y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2]
// (in transposed direct form II).
struct TkyxVirtualCardDUTBiquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// One capture channel's chain.
struct TkyxVirtualCardDUTChannel {
  double Delay = 0;  // samples, ≥ 0, may be fractional
  double Gain_dB = 0;
  std::vector<TkyxVirtualCardDUTBiquad> Biquads;
  std::vector<double> Polynomial;  // a0, a1, ...; empty = y = x
  // The room's impulse response: seeded Gaussian noise × exp(−6.908·n/(T60·fs))
  // of RoomLength_s seconds (0 = one T60), scaled to unit energy so that a
  // room keeps the level of a broadband signal; T60 0 = no room.
  double RoomT60_s = 0, RoomLength_s = 0;
  uint32_t RoomSeed = 1;
  double Noise_dBFS = -INFINITY;  // additive noise level; −∞ = none
  uint32_t NoiseSeed = 1;
};

// A loudspeaker measured through a reference resistor: capture ChannelA
// carries the drive (ChannelA's signal after its own chain), ChannelB, whose
// own chain is not used, the voltage
// across the loudspeaker, drive × Z/(Z + RRef), with
// Z(s) = Re + s·Le + Res·(s/(Qms·ωs))/(1 + s/(Qms·ωs) + s²/ωs²),
// Res = Re·Qms/Qes, ωs = 2π·Fs (the resonance), discretised by the bilinear
// transform without prewarping.
struct TkyxVirtualCardDUTImpedance {
  bool Enabled = false;
  uint32_t ChannelA = 0, ChannelB = 1;
  double Re = 6, Le = 0, Fs = 40, Qms = 3, Qes = 0.5, RRef = 10;
};

struct TkyxVirtualCardDUTDescription {
  std::vector<std::vector<double>> Routing;         // [capture][render]; empty = identity
  std::vector<TkyxVirtualCardDUTChannel> Channels;  // per capture channel; missing = Default
  // The chain of every capture channel Channels leaves out (a plain wire
  // unless set; the parser's keys before any "ch=" land here).
  TkyxVirtualCardDUTChannel Default;
  TkyxVirtualCardDUTImpedance Impedance;
  // True when the description changes nothing: identity routing, no stage
  // on any channel, no impedance pair.
  bool IsWire() const;
};

// The smallest delay that may carry a fractional part (the fractional FIR's
// half length, in samples).
inline constexpr uint32_t CkyxVirtualCardDUT_FractionalDelayMin = 32;

// "delay=123,gain_db=-6,biquad=b0:b1:b2:a1:a2,poly=a0:a1:a2,room_t60=0.5,room_len=0.3,room_seed=7,
//  noise_dbfs=-80,noise_seed=3,impedance=re:le:fs:qms:qes:rref,ch=1" — every key applies to all capture
// channels unless a "ch=<n>" before it selects one (keys before the first "ch=" set Default, and a
// channel first selected starts from Default); "biquad" may repeat and appends a section; "poly"
// replaces; "impedance" takes the pair A = the selected channel (0 when none), B = the next one.
// A room length of 0 means one T60. Raises EArgumentException with the key named on a bad key or
// value.
TkyxVirtualCardDUTDescription kyxVirtualCardDUT_Parse(std::string_view AText);

class TkyxVirtualCardDUT {
public:
  // Allocates everything here (delay lines, FFT partitions, noise generators,
  // scratch) for blocks up to AMaxFrames frames. Raises EArgumentException
  // on a description it cannot run (a fractional delay below the minimum, a
  // negative delay, an impedance channel out of range, ...).
  TkyxVirtualCardDUT(const TkyxVirtualCardDUTDescription& ADescription, double ASampleRate,
                     uint32_t ARenderChannels, uint32_t ACaptureChannels, uint32_t AMaxFrames);
  ~TkyxVirtualCardDUT();
  TkyxVirtualCardDUT(const TkyxVirtualCardDUT&) = delete;
  TkyxVirtualCardDUT& operator=(const TkyxVirtualCardDUT&) = delete;

  // Interleaved frames: ARender holds AFrames × render channels, ACapture
  // receives AFrames × capture channels. AFrames ≤ AMaxFrames. Allocates
  // nothing, raises nothing (it runs on the card's DMA thread).
  void Process(const double* ARender, double* ACapture, uint32_t AFrames);
  // Back to silence in every state; the noise generators start again from
  // their seeds.
  void Reset();
  bool IsWire() const;

  // The room impulse response the given channel convolves with (empty when
  // it has no room); tests compare against it.
  const std::vector<double>& RoomResponse(uint32_t ACaptureChannel) const;

  struct TChannelState;

private:
  void RoutingApply(const double* ARender, uint32_t AFrames);

  double FSampleRate = 0;
  uint32_t FRenderChannels = 0, FCaptureChannels = 0, FMaxFrames = 0;
  bool FIsWire = true;
  // [capture][render] with the identity filled in.
  std::vector<double> FRouting;
  bool FRoutingIdentity = true;
  std::vector<std::unique_ptr<TChannelState>> FChannels;
  TkyxVirtualCardDUTImpedance FImpedance;
  // The impedance pair's bilinear filter B/A (third order with Le, a0 = 1)
  // and its transposed direct-form state.
  double FImpB[4] = {1, 0, 0, 0}, FImpA[4] = {1, 0, 0, 0};
  double FImpState[3] = {0, 0, 0};
  // One planar block per capture channel.
  std::vector<double> FScratch;
};

}  // namespace kyx
