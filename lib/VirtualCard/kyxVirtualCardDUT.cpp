#include "lib/VirtualCard/kyxVirtualCardDUT.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "lib/Math/kyxFFTUtils.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

// The fractional-delay FIR: 2·half taps of a Kaiser-windowed sinc centred on
// half − 1 + f. β = 9 keeps its group delay within 5e-4 sample of the centre
// up to 0.4·fs for every f.
constexpr uint32_t CkyxVCDUT_FracHalf = CkyxVirtualCardDUT_FractionalDelayMin;
constexpr uint32_t CkyxVCDUT_FracTaps = 2 * CkyxVCDUT_FracHalf;
constexpr double CkyxVCDUT_FracBeta = 9.0;
// The room's convolution partition (the FFT is twice as long).
constexpr uint32_t CkyxVCDUT_RoomPartitionMax = 2048;
// The room's tail blocks are this many head partitions long: the response
// beyond the first tail block is convolved in partitions of that size, which
// costs far fewer multiply-adds per sample than small partitions do.
constexpr uint32_t CkyxVCDUT_RoomTailRatio = 8;
// Limits that keep a typing error from allocating the machine away.
constexpr double CkyxVCDUT_DelayMax_s = 60.0;
constexpr double CkyxVCDUT_RoomLengthMax_s = 20.0;

uint32_t kyxVCDUT_NextPow2(uint64_t AValue) {
  uint64_t n = 1;
  while (n < AValue) n <<= 1;
  return uint32_t(n);
}

bool kyxVCDUT_ChannelIsWire(const TkyxVirtualCardDUTChannel& AChannel) {
  return AChannel.Delay == 0 && AChannel.Gain_dB == 0 && AChannel.Biquads.empty() && AChannel.Polynomial.empty() &&
         AChannel.RoomT60_s == 0 && !(AChannel.Noise_dBFS > -INFINITY);
}

// Modified Bessel function of the first kind, order 0 (power series).
double kyxVCDUT_BesselI0(double x) {
  double sum = 1, term = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 200; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// acc += Σ_{j=AFrom}^{ATo−1} X_j·H_j over a ring of ACount spectra of ABins
// bins, kept with real and imaginary parts apart; X_j, the spectrum j blocks
// before the one in slot ACurrent, lies in slot (ACurrent − j) mod ACount.
void kyxVCDUT_SpectraAccumulate(double* __restrict AAccRe, double* __restrict AAccIm, const double* AXRe,
                                const double* AXIm, const double* AHRe, const double* AHIm, uint32_t ABins,
                                uint32_t ACount, uint32_t ACurrent, uint32_t AFrom, uint32_t ATo) {
  for (uint32_t j = AFrom; j < ATo; ++j) {
    const uint32_t slot = (ACurrent + ACount - j) % ACount;
    const double* __restrict xr = AXRe + size_t(slot) * ABins;
    const double* __restrict xi = AXIm + size_t(slot) * ABins;
    const double* __restrict hr = AHRe + size_t(j) * ABins;
    const double* __restrict hi = AHIm + size_t(j) * ABins;
    for (uint32_t k = 0; k < ABins; ++k) {
      AAccRe[k] += xr[k] * hr[k] - xi[k] * hi[k];
      AAccIm[k] += xr[k] * hi[k] + xi[k] * hr[k];
    }
  }
}

// One block through a partitioned convolution: transforms AIn (ALength
// samples, zero-padded to twice that), keeps its spectrum X in AXRe/AXIm and
// gives back in ATime the inverse of AAcc + X·H (2·ALength samples).
void kyxVCDUT_BlockConvolve(TkyxTransform_FFTr& AFft, const double* AIn, uint32_t ALength, TkyxComplexRecord* ASpec,
                            double* AXRe, double* AXIm, const double* AHRe, const double* AHIm, const double* AAccRe,
                            const double* AAccIm, double* ATime) {
  const uint32_t bins = ALength + 1;
  AFft.Process(int32_t(ALength), AIn, ASpec, int32_t(bins));
  for (uint32_t k = 0; k < bins; ++k) {
    const double re = ASpec[k].Re, im = ASpec[k].Im;
    AXRe[k] = re;
    AXIm[k] = im;
    ASpec[k].Re = AAccRe[k] + re * AHRe[k] - im * AHIm[k];
    ASpec[k].Im = AAccIm[k] + re * AHIm[k] + im * AHRe[k];
  }
  AFft.ProcessInverse(ASpec, ATime, int32_t(2 * ALength), int32_t(bins));
}

// The spectra of ACount partitions of ABlock samples of AResponse, from
// AFrom on (the last one cut at the response's end), into AHRe/AHIm.
void kyxVCDUT_PartitionsTransform(TkyxTransform_FFTr& AFft, const std::vector<double>& AResponse, uint32_t AFrom,
                                  uint32_t AEnd, uint32_t ABlock, uint32_t ACount, TkyxComplexRecord* ASpec,
                                  std::vector<double>& AHRe, std::vector<double>& AHIm) {
  const uint32_t bins = ABlock + 1;
  AHRe.assign(size_t(ACount) * bins, 0.0);
  AHIm.assign(size_t(ACount) * bins, 0.0);
  for (uint32_t j = 0; j < ACount; ++j) {
    const uint32_t from = AFrom + j * ABlock, n = std::min(ABlock, AEnd - from);
    AFft.Process(int32_t(n), AResponse.data() + from, ASpec, int32_t(bins));
    for (uint32_t k = 0; k < bins; ++k) {
      AHRe[size_t(j) * bins + k] = ASpec[k].Re;
      AHIm[size_t(j) * bins + k] = ASpec[k].Im;
    }
  }
}

[[noreturn]] void kyxVCDUT_Raise(const std::string& AMessage) {
  throw EArgumentException("Device under test: " + AMessage);
}

}  // namespace

// xoshiro256** seeded through splitmix64: small, fast and the same on every
// platform (the standard library's distributions are not).
class TkyxVirtualCardDUT_Random {
public:
  void Seed(uint32_t ASeed, uint32_t AChannel) {
    uint64_t x = (uint64_t(AChannel) << 32) | ASeed;
    for (auto& s : FState) {
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      s = z ^ (z >> 31);
    }
    FHasSpare = false;
  }
  uint64_t Next() {
    const uint64_t result = Rotl(FState[1] * 5, 7) * 9;
    const uint64_t t = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= t;
    FState[3] = Rotl(FState[3], 45);
    return result;
  }
  // Standard normal by Marsaglia's polar method (no trigonometry); the
  // second value of a pair is kept, so the sequence does not depend on how
  // the calls are grouped.
  double Gaussian() {
    if (FHasSpare) {
      FHasSpare = false;
      return FSpare;
    }
    double u, v, q;
    do {
      u = double(int64_t(Next() >> 11) - (int64_t(1) << 52)) * 0x1.0p-52;  // [−1, 1)
      v = double(int64_t(Next() >> 11) - (int64_t(1) << 52)) * 0x1.0p-52;
      q = u * u + v * v;
    } while (q >= 1 || q == 0);
    const double f = std::sqrt(-2.0 * std::log(q) / q);
    FSpare = v * f;
    FHasSpare = true;
    return u * f;
  }

private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t FState[4] = {};
  double FSpare = 0;
  bool FHasSpare = false;
};

// ---------------------------------------------------------------------------
// Per-channel state
// ---------------------------------------------------------------------------

struct TkyxVirtualCardDUT::TChannelState {
  TkyxVirtualCardDUTChannel Params;
  uint32_t Channel = 0;
  bool Active = false;  // any stage at all

  // Delay: a ring of past inputs; the whole part read directly, or through
  // the FIR after the bulk.
  bool HasDelay = false, HasFraction = false;
  uint32_t DelayWhole = 0;  // samples read back (bulk when a fraction is served)
  std::vector<double> Ring;
  uint32_t RingMask = 0, RingPos = 0;
  double Fir[CkyxVCDUT_FracTaps] = {};

  double Gain = 1;
  bool HasGain = false;

  std::vector<double> BiquadState;  // two per section

  // Room, head: the response's first samples (up to the tail block) in
  // uniform partitions of P, with zero latency. The output of frame m is the
  // overlap of frame m − 1, plus the inverse of (X_m·H_0 + A_m) where
  // A_m = Σ_{j≥1} X_{m−j}·H_j is summed once when frame m − 1 completes; X_m
  // is transformed with the samples it has so far, which is exact for those
  // samples because the convolution is causal.
  bool HasRoom = false;
  std::vector<double> RoomResponse;
  uint32_t Partition = 0, PartitionCount = 0;
  std::unique_ptr<TkyxTransform_FFTr> Fft;
  // Spectra are kept with real and imaginary parts apart, which lets the
  // multiply-adds of the partitions run vectorised.
  std::vector<double> RoomHRe, RoomHIm;       // PartitionCount × (P + 1)
  std::vector<double> RoomXRe, RoomXIm;       // ring of PartitionCount past frame spectra
  uint32_t RoomXPos = 0;                      // slot of the frame being filled
  std::vector<double> RoomAccRe, RoomAccIm;   // A_m
  std::vector<TkyxComplexRecord> RoomSpec;    // the transform's side of it
  std::vector<double> RoomIn, RoomTail, RoomTime;
  uint32_t RoomFill = 0;

  // The room's tail: the response from TailBlock = Q on (the head above
  // covers the first Q samples) in partitions of Q, fed with whole blocks of
  // Q input samples. When input block b completes, the inverse of
  // Σ_{j≥0} X_{b−j}·T_j (T_j the response's samples Q + j·Q … Q + j·Q + Q − 1)
  // is exactly the tail's part of the outputs from (b + 1)·Q on: its first
  // half (with the second half of the previous block's) is added over the
  // next Q samples. The terms j ≥ 1 are known once block b − 1 completes and
  // are summed a share at every head partition of block b, so the work left
  // when the block completes is its transform, one term and the inverse.
  bool HasTail = false;
  uint32_t TailBlock = 0, TailCount = 0;
  std::unique_ptr<TkyxTransform_FFTr> TailFft;
  std::vector<double> TailHRe, TailHIm;      // TailCount × (Q + 1)
  std::vector<double> TailXRe, TailXIm;      // ring of TailCount past block spectra
  uint32_t TailXPos = 0;                     // slot of the block being filled
  std::vector<double> TailAccRe, TailAccIm;  // the terms j ≥ 1 summed so far
  uint32_t TailAccNext = 1;                  // the next term to add
  std::vector<TkyxComplexRecord> TailSpec;
  std::vector<double> TailIn, TailTime, TailOut, TailOverlap;
  uint32_t TailFill = 0;

  bool HasNoise = false;
  double NoiseSigma = 0;
  TkyxVirtualCardDUT_Random Noise;

  void Reset();
  void Process(double* AData, uint32_t AFrames);
  void DelayProcess(double* AData, uint32_t AFrames);
  void RoomProcess(double* AData, uint32_t AFrames);
  void RoomFrameComplete();
  void TailAccumulate(uint32_t ATo);
  void TailBlockComplete();
};

void TkyxVirtualCardDUT::TChannelState::Reset() {
  std::fill(Ring.begin(), Ring.end(), 0.0);
  RingPos = 0;
  std::fill(BiquadState.begin(), BiquadState.end(), 0.0);
  std::fill(RoomXRe.begin(), RoomXRe.end(), 0.0);
  std::fill(RoomXIm.begin(), RoomXIm.end(), 0.0);
  std::fill(RoomAccRe.begin(), RoomAccRe.end(), 0.0);
  std::fill(RoomAccIm.begin(), RoomAccIm.end(), 0.0);
  std::fill(RoomIn.begin(), RoomIn.end(), 0.0);
  std::fill(RoomTail.begin(), RoomTail.end(), 0.0);
  RoomXPos = 0;
  RoomFill = 0;
  std::fill(TailXRe.begin(), TailXRe.end(), 0.0);
  std::fill(TailXIm.begin(), TailXIm.end(), 0.0);
  std::fill(TailAccRe.begin(), TailAccRe.end(), 0.0);
  std::fill(TailAccIm.begin(), TailAccIm.end(), 0.0);
  std::fill(TailIn.begin(), TailIn.end(), 0.0);
  std::fill(TailOut.begin(), TailOut.end(), 0.0);
  std::fill(TailOverlap.begin(), TailOverlap.end(), 0.0);
  TailXPos = 0;
  TailAccNext = 1;
  TailFill = 0;
  Noise.Seed(Params.NoiseSeed, Channel);
}

void TkyxVirtualCardDUT::TChannelState::DelayProcess(double* AData, uint32_t AFrames) {
  double* ring = Ring.data();
  const uint32_t mask = RingMask;
  uint32_t pos = RingPos;
  if (!HasFraction) {
    for (uint32_t n = 0; n < AFrames; ++n) {
      ring[pos] = AData[n];
      AData[n] = ring[(pos - DelayWhole) & mask];
      pos = (pos + 1) & mask;
    }
  } else {
    for (uint32_t n = 0; n < AFrames; ++n) {
      ring[pos] = AData[n];
      uint32_t p = pos - DelayWhole;
      double acc = 0;
      for (uint32_t k = 0; k < CkyxVCDUT_FracTaps; ++k) acc += Fir[k] * ring[(p - k) & mask];
      AData[n] = acc;
      pos = (pos + 1) & mask;
    }
  }
  RingPos = pos;
}

void TkyxVirtualCardDUT::TChannelState::RoomFrameComplete() {
  const uint32_t bins = Partition + 1;
  // RoomTime holds the inverse of X_m·H_0 + A_m for the complete frame m;
  // its second half is what frame m leaves to frame m + 1.
  std::copy(RoomTime.begin() + Partition, RoomTime.end(), RoomTail.begin());
  RoomXPos = (RoomXPos + 1) % PartitionCount;
  // A_{m+1} = Σ_{j=1}^{J−1} X_{m+1−j}·H_j.
  std::fill(RoomAccRe.begin(), RoomAccRe.end(), 0.0);
  std::fill(RoomAccIm.begin(), RoomAccIm.end(), 0.0);
  kyxVCDUT_SpectraAccumulate(RoomAccRe.data(), RoomAccIm.data(), RoomXRe.data(), RoomXIm.data(), RoomHRe.data(),
                             RoomHIm.data(), bins, PartitionCount, RoomXPos, 1, PartitionCount);
  std::fill(RoomIn.begin(), RoomIn.end(), 0.0);
  RoomFill = 0;
}

void TkyxVirtualCardDUT::TChannelState::TailAccumulate(uint32_t ATo) {
  if (ATo <= TailAccNext) return;
  kyxVCDUT_SpectraAccumulate(TailAccRe.data(), TailAccIm.data(), TailXRe.data(), TailXIm.data(), TailHRe.data(),
                             TailHIm.data(), TailBlock + 1, TailCount, TailXPos, TailAccNext, ATo);
  TailAccNext = ATo;
}

void TkyxVirtualCardDUT::TChannelState::TailBlockComplete() {
  const uint32_t Q = TailBlock, bins = Q + 1;
  TailAccumulate(TailCount);
  kyxVCDUT_BlockConvolve(*TailFft, TailIn.data(), Q, TailSpec.data(), &TailXRe[size_t(TailXPos) * bins],
                         &TailXIm[size_t(TailXPos) * bins], TailHRe.data(), TailHIm.data(), TailAccRe.data(),
                         TailAccIm.data(), TailTime.data());
  for (uint32_t k = 0; k < Q; ++k) {
    TailOut[k] = TailTime[k] + TailOverlap[k];
    TailOverlap[k] = TailTime[Q + k];
  }
  TailXPos = (TailXPos + 1) % TailCount;
  std::fill(TailAccRe.begin(), TailAccRe.end(), 0.0);
  std::fill(TailAccIm.begin(), TailAccIm.end(), 0.0);
  TailAccNext = 1;
  TailFill = 0;
}

void TkyxVirtualCardDUT::TChannelState::RoomProcess(double* AData, uint32_t AFrames) {
  const uint32_t P = Partition, bins = P + 1;
  uint32_t done = 0;
  while (done < AFrames) {
    const uint32_t k0 = RoomFill;
    const uint32_t count = std::min(AFrames - done, P - k0);
    std::copy(AData + done, AData + done + count, RoomIn.begin() + k0);
    const uint32_t k1 = k0 + count;
    // The frame so far (zeros after k1), kept in its ring slot: once the
    // frame is complete it is X_m.
    kyxVCDUT_BlockConvolve(*Fft, RoomIn.data(), P, RoomSpec.data(), &RoomXRe[size_t(RoomXPos) * bins],
                           &RoomXIm[size_t(RoomXPos) * bins], RoomHRe.data(), RoomHIm.data(), RoomAccRe.data(),
                           RoomAccIm.data(), RoomTime.data());
    if (HasTail) {
      // P divides Q, so a piece never crosses the end of a tail block.
      std::copy(AData + done, AData + done + count, TailIn.begin() + TailFill);
      const double* tail = TailOut.data() + TailFill;
      for (uint32_t k = k0; k < k1; ++k) AData[done + k - k0] = RoomTime[k] + RoomTail[k] + tail[k - k0];
      TailFill += count;
    } else {
      for (uint32_t k = k0; k < k1; ++k) AData[done + k - k0] = RoomTime[k] + RoomTail[k];
    }
    RoomFill = k1;
    done += count;
    if (k1 == P) {
      RoomFrameComplete();
      if (HasTail) {
        if (TailFill == TailBlock) {
          TailBlockComplete();
        } else {
          // This block's share of the terms j ≥ 1, by the head partitions it has had.
          const uint32_t frames = TailBlock / P;
          TailAccumulate(1 + uint32_t(uint64_t(TailCount - 1) * (TailFill / P) / frames));
        }
      }
    }
  }
}

void TkyxVirtualCardDUT::TChannelState::Process(double* AData, uint32_t AFrames) {
  if (HasDelay) DelayProcess(AData, AFrames);
  if (HasGain) {
    const double g = Gain;
    for (uint32_t n = 0; n < AFrames; ++n) AData[n] *= g;
  }
  for (size_t s = 0; s < Params.Biquads.size(); ++s) {
    // The coefficients in locals: stores to AData may not alias them then,
    // so they stay in registers through the loop.
    const TkyxVirtualCardDUTBiquad q = Params.Biquads[s];
    double z1 = BiquadState[2 * s], z2 = BiquadState[2 * s + 1];
    for (uint32_t n = 0; n < AFrames; ++n) {
      const double x = AData[n];
      const double y = q.b0 * x + z1;
      z1 = q.b1 * x - q.a1 * y + z2;
      z2 = q.b2 * x - q.a2 * y;
      AData[n] = y;
    }
    BiquadState[2 * s] = z1;
    BiquadState[2 * s + 1] = z2;
  }
  if (!Params.Polynomial.empty()) {
    const double* a = Params.Polynomial.data();
    const size_t top = Params.Polynomial.size() - 1;
    if (top <= 3) {
      // Up to the cubic (the common case) with the coefficients in
      // registers; the same Horner steps as below.
      const double c0 = a[0], c1 = top >= 1 ? a[1] : 0, c2 = top >= 2 ? a[2] : 0, c3 = top >= 3 ? a[3] : 0;
      switch (top) {
        case 0:
          for (uint32_t n = 0; n < AFrames; ++n) AData[n] = c0;
          break;
        case 1:
          for (uint32_t n = 0; n < AFrames; ++n) AData[n] = c1 * AData[n] + c0;
          break;
        case 2:
          for (uint32_t n = 0; n < AFrames; ++n) {
            const double x = AData[n];
            AData[n] = (c2 * x + c1) * x + c0;
          }
          break;
        default:
          for (uint32_t n = 0; n < AFrames; ++n) {
            const double x = AData[n];
            AData[n] = ((c3 * x + c2) * x + c1) * x + c0;
          }
          break;
      }
    } else {
      for (uint32_t n = 0; n < AFrames; ++n) {
        const double x = AData[n];
        double y = a[top];
        for (size_t k = top; k-- > 0;) y = y * x + a[k];
        AData[n] = y;
      }
    }
  }
  if (HasRoom) RoomProcess(AData, AFrames);
  if (HasNoise) {
    for (uint32_t n = 0; n < AFrames; ++n) AData[n] += NoiseSigma * Noise.Gaussian();
  }
}

// ---------------------------------------------------------------------------
// Description
// ---------------------------------------------------------------------------

bool TkyxVirtualCardDUTDescription::IsWire() const {
  for (size_t c = 0; c < Routing.size(); ++c) {
    if (Routing[c].size() <= c) return false;
    for (size_t r = 0; r < Routing[c].size(); ++r)
      if (Routing[c][r] != (r == c ? 1.0 : 0.0)) return false;
  }
  if (!kyxVCDUT_ChannelIsWire(Default)) return false;
  for (const auto& channel : Channels)
    if (!kyxVCDUT_ChannelIsWire(channel)) return false;
  return !Impedance.Enabled;
}

// ---------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------

namespace {

std::string_view kyxVCDUT_Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

[[noreturn]] void kyxVCDUT_BadValue(std::string_view AKey, std::string_view AValue, const char* AWhy) {
  kyxVCDUT_Raise("bad value \"" + std::string(AValue) + "\" for key \"" + std::string(AKey) + "\": " + AWhy);
}

double kyxVCDUT_ParseDouble(std::string_view AKey, std::string_view AText, bool AAllowMinusInfinity = false) {
  const std::string_view t = kyxVCDUT_Trim(AText);
  double v = 0;
  const char* first = t.data();
  if (!t.empty() && t.front() == '+') ++first;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) kyxVCDUT_BadValue(AKey, AText, "not a number");
  if (std::isnan(v) || (std::isinf(v) && !(AAllowMinusInfinity && v < 0)))
    kyxVCDUT_BadValue(AKey, AText, "not a finite number");
  return v;
}

uint32_t kyxVCDUT_ParseUInt(std::string_view AKey, std::string_view AText) {
  const std::string_view t = kyxVCDUT_Trim(AText);
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    kyxVCDUT_BadValue(AKey, AText, "not an unsigned 32-bit integer");
  return v;
}

std::vector<double> kyxVCDUT_ParseList(std::string_view AKey, std::string_view AText) {
  std::vector<double> values;
  std::string_view rest = AText;
  while (true) {
    const size_t colon = rest.find(':');
    values.push_back(kyxVCDUT_ParseDouble(AKey, rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return values;
}

}  // namespace

TkyxVirtualCardDUTDescription kyxVirtualCardDUT_Parse(std::string_view AText) {
  constexpr uint32_t CChannelMax = 1024;
  TkyxVirtualCardDUTDescription d;
  bool selected = false;
  uint32_t channel = 0;
  auto target = [&]() -> TkyxVirtualCardDUTChannel& { return selected ? d.Channels[channel] : d.Default; };
  std::string_view rest = AText;
  while (!kyxVCDUT_Trim(rest).empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = kyxVCDUT_Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) kyxVCDUT_Raise("empty item in \"" + std::string(AText) + "\"");
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) kyxVCDUT_Raise("item \"" + std::string(item) + "\" has no \"=\"");
    const std::string_view key = kyxVCDUT_Trim(item.substr(0, eq));
    const std::string_view value = item.substr(eq + 1);

    if (key == "ch") {
      const uint32_t c = kyxVCDUT_ParseUInt(key, value);
      if (c >= CChannelMax) kyxVCDUT_BadValue(key, value, "channel out of range");
      while (d.Channels.size() <= c) d.Channels.push_back(d.Default);
      selected = true;
      channel = c;
    } else if (key == "delay") {
      const double v = kyxVCDUT_ParseDouble(key, value);
      if (v < 0) kyxVCDUT_BadValue(key, value, "a delay is not negative");
      target().Delay = v;
    } else if (key == "gain_db") {
      target().Gain_dB = kyxVCDUT_ParseDouble(key, value);
    } else if (key == "biquad") {
      const std::vector<double> c = kyxVCDUT_ParseList(key, value);
      if (c.size() != 5) kyxVCDUT_BadValue(key, value, "five coefficients b0:b1:b2:a1:a2 expected");
      target().Biquads.push_back({c[0], c[1], c[2], c[3], c[4]});
    } else if (key == "poly") {
      target().Polynomial = kyxVCDUT_ParseList(key, value);
    } else if (key == "room_t60") {
      const double v = kyxVCDUT_ParseDouble(key, value);
      if (v < 0) kyxVCDUT_BadValue(key, value, "a reverberation time is not negative");
      target().RoomT60_s = v;
    } else if (key == "room_len") {
      const double v = kyxVCDUT_ParseDouble(key, value);
      if (v < 0 || v > CkyxVCDUT_RoomLengthMax_s) kyxVCDUT_BadValue(key, value, "length out of range");
      target().RoomLength_s = v;
    } else if (key == "room_seed") {
      target().RoomSeed = kyxVCDUT_ParseUInt(key, value);
    } else if (key == "noise_dbfs") {
      target().Noise_dBFS = kyxVCDUT_ParseDouble(key, value, true);
    } else if (key == "noise_seed") {
      target().NoiseSeed = kyxVCDUT_ParseUInt(key, value);
    } else if (key == "impedance") {
      const std::vector<double> c = kyxVCDUT_ParseList(key, value);
      if (c.size() != 6) kyxVCDUT_BadValue(key, value, "six values re:le:fs:qms:qes:rref expected");
      if (c[0] <= 0 || c[1] < 0 || c[2] <= 0 || c[3] <= 0 || c[4] <= 0 || c[5] <= 0)
        kyxVCDUT_BadValue(key, value, "values must be positive (le may be 0)");
      d.Impedance = {.Enabled = true,
                     .ChannelA = selected ? channel : 0,
                     .ChannelB = (selected ? channel : 0) + 1,
                     .Re = c[0], .Le = c[1], .Fs = c[2], .Qms = c[3], .Qes = c[4], .RRef = c[5]};
    } else {
      kyxVCDUT_Raise("unknown key \"" + std::string(key) + "\"");
    }
  }
  return d;
}

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

TkyxVirtualCardDUT::TkyxVirtualCardDUT(const TkyxVirtualCardDUTDescription& ADescription, double ASampleRate,
                                       uint32_t ARenderChannels, uint32_t ACaptureChannels, uint32_t AMaxFrames)
    : FSampleRate(ASampleRate),
      FRenderChannels(ARenderChannels),
      FCaptureChannels(ACaptureChannels),
      FMaxFrames(AMaxFrames) {
  if (!(ASampleRate > 0) || !std::isfinite(ASampleRate)) kyxVCDUT_Raise("the sample rate must be positive");
  if (ACaptureChannels == 0) kyxVCDUT_Raise("no capture channel");
  if (AMaxFrames == 0) kyxVCDUT_Raise("the block size must be positive");
  if (ADescription.Channels.size() > ACaptureChannels)
    kyxVCDUT_Raise("a chain is given for capture channel " + std::to_string(ADescription.Channels.size() - 1) +
                   " but the card captures " + std::to_string(ACaptureChannels) + " channels");
  if (ADescription.Routing.size() > ACaptureChannels)
    kyxVCDUT_Raise("the routing has more rows than capture channels");

  // Routing: the identity where no row is given.
  FRouting.assign(size_t(ACaptureChannels) * ARenderChannels, 0.0);
  for (uint32_t c = 0; c < ACaptureChannels; ++c) {
    if (c < ADescription.Routing.size()) {
      const auto& row = ADescription.Routing[c];
      if (row.size() > ARenderChannels)
        kyxVCDUT_Raise("routing row " + std::to_string(c) + " has more gains than render channels");
      for (size_t r = 0; r < row.size(); ++r) {
        if (!std::isfinite(row[r])) kyxVCDUT_Raise("routing gains must be finite");
        FRouting[size_t(c) * ARenderChannels + r] = row[r];
      }
    } else if (c < ARenderChannels) {
      FRouting[size_t(c) * ARenderChannels + c] = 1.0;
    }
  }
  FRoutingIdentity = true;
  for (uint32_t c = 0; c < ACaptureChannels; ++c)
    for (uint32_t r = 0; r < ARenderChannels; ++r)
      if (FRouting[size_t(c) * ARenderChannels + r] != (r == c ? 1.0 : 0.0)) FRoutingIdentity = false;

  FImpedance = ADescription.Impedance;
  if (FImpedance.Enabled) {
    const auto& z = FImpedance;
    if (z.ChannelA >= ACaptureChannels || z.ChannelB >= ACaptureChannels || z.ChannelA == z.ChannelB)
      kyxVCDUT_Raise("the impedance pair needs two distinct capture channels below " +
                     std::to_string(ACaptureChannels));
    if (!(z.Re > 0) || !(z.Le >= 0) || !(z.Fs > 0) || !(z.Qms > 0) || !(z.Qes > 0) || !(z.RRef > 0) ||
        !std::isfinite(z.Re + z.Le + z.Fs + z.Qms + z.Qes + z.RRef))
      kyxVCDUT_Raise("the impedance values must be positive and finite (Le may be 0)");
    // Analog B(s)/A(s) in ascending powers of s, then s = 2·fs·(1 − z⁻¹)/(1 + z⁻¹).
    const double w = 2 * std::numbers::pi * z.Fs, Q = z.Qms, Res = z.Re * z.Qms / z.Qes;
    const double D[3] = {1, 1 / (Q * w), 1 / (w * w)};
    double num[4] = {z.Re * D[0], z.Re * D[1] + z.Le * D[0], z.Re * D[2] + z.Le * D[1], z.Le * D[2]};
    num[1] += Res / (Q * w);
    double den[4];
    for (int i = 0; i < 4; ++i) den[i] = num[i] + (i < 3 ? z.RRef * D[i] : 0.0);
    const int order = z.Le > 0 ? 3 : 2;
    const double K = 2 * ASampleRate;
    // Σ c_k·K^k·(1 − z⁻¹)^k·(1 + z⁻¹)^(order−k).
    auto bilinear = [&](const double* c, double* out) {
      for (int i = 0; i < 4; ++i) out[i] = 0;
      for (int k = 0; k <= order; ++k) {
        double poly[4] = {1, 0, 0, 0};  // in powers of z⁻¹
        int deg = 0;
        auto mul = [&](double sign) {
          for (int i = deg + 1; i > 0; --i) poly[i] += sign * poly[i - 1];
          ++deg;
        };
        for (int i = 0; i < k; ++i) mul(-1);
        for (int i = 0; i < order - k; ++i) mul(+1);
        const double scale = c[k] * std::pow(K, k);
        for (int i = 0; i <= order; ++i) out[i] += scale * poly[i];
      }
    };
    double b[4], a[4];
    bilinear(num, b);
    bilinear(den, a);
    for (int i = 0; i < 4; ++i) {
      FImpB[i] = b[i] / a[0];
      FImpA[i] = a[i] / a[0];
    }
  }

  FChannels.resize(ACaptureChannels);
  FIsWire = FRoutingIdentity && !FImpedance.Enabled;
  for (uint32_t c = 0; c < ACaptureChannels; ++c) {
    auto state = std::make_unique<TChannelState>();
    TChannelState& s = *state;
    s.Params = c < ADescription.Channels.size() ? ADescription.Channels[c] : ADescription.Default;
    const TkyxVirtualCardDUTChannel& p = s.Params;
    const std::string where = " (capture channel " + std::to_string(c) + ")";
    s.Active = !kyxVCDUT_ChannelIsWire(p);
    if (s.Active) FIsWire = false;

    if (!(p.Delay >= 0) || p.Delay > CkyxVCDUT_DelayMax_s * ASampleRate)
      kyxVCDUT_Raise("the delay must lie between 0 and " + std::to_string(int(CkyxVCDUT_DelayMax_s)) + " s" + where);
    if (p.Delay > 0) {
      s.HasDelay = true;
      const double whole = std::floor(p.Delay);
      const double frac = p.Delay - whole;
      s.HasFraction = frac != 0;
      if (s.HasFraction) {
        if (p.Delay < CkyxVirtualCardDUT_FractionalDelayMin)
          kyxVCDUT_Raise("a fractional delay must be at least " + std::to_string(CkyxVirtualCardDUT_FractionalDelayMin) +
                         " samples" + where);
        s.DelayWhole = uint32_t(whole) - (CkyxVCDUT_FracHalf - 1);
        const double centre = double(CkyxVCDUT_FracHalf - 1) + frac;
        const double i0Beta = kyxVCDUT_BesselI0(CkyxVCDUT_FracBeta);
        for (uint32_t k = 0; k < CkyxVCDUT_FracTaps; ++k) {
          const double t = double(k) - centre;
          const double u = t / double(CkyxVCDUT_FracHalf);
          const double win = kyxVCDUT_BesselI0(CkyxVCDUT_FracBeta * std::sqrt(std::max(0.0, 1 - u * u))) / i0Beta;
          const double sinc = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
          s.Fir[k] = sinc * win;
        }
      } else {
        s.DelayWhole = uint32_t(whole);
      }
      const uint32_t size = kyxVCDUT_NextPow2(uint64_t(s.DelayWhole) + CkyxVCDUT_FracTaps + 1);
      s.Ring.assign(size, 0.0);
      s.RingMask = size - 1;
    }

    if (!std::isfinite(p.Gain_dB)) kyxVCDUT_Raise("the gain must be finite" + where);
    s.HasGain = p.Gain_dB != 0;
    s.Gain = std::pow(10.0, p.Gain_dB / 20);
    for (const auto& q : p.Biquads)
      if (!std::isfinite(q.b0 + q.b1 + q.b2 + q.a1 + q.a2)) kyxVCDUT_Raise("biquad coefficients must be finite" + where);
    s.BiquadState.assign(2 * p.Biquads.size(), 0.0);
    for (double a : p.Polynomial)
      if (!std::isfinite(a)) kyxVCDUT_Raise("polynomial coefficients must be finite" + where);

    if (!(p.RoomT60_s >= 0) || !std::isfinite(p.RoomT60_s)) kyxVCDUT_Raise("the room's T60 must be positive" + where);
    if (p.RoomT60_s > 0) {
      const double length_s = p.RoomLength_s > 0 ? p.RoomLength_s : p.RoomT60_s;
      if (!(length_s <= CkyxVCDUT_RoomLengthMax_s)) kyxVCDUT_Raise("the room is too long" + where);
      const uint32_t L = std::max<uint32_t>(1, uint32_t(std::lround(length_s * ASampleRate)));
      s.HasRoom = true;
      s.RoomResponse.resize(L);
      TkyxVirtualCardDUT_Random g;
      g.Seed(p.RoomSeed, c);
      double energy = 0;
      for (uint32_t n = 0; n < L; ++n) {
        s.RoomResponse[n] = g.Gaussian() * std::exp(-6.908 * double(n) / (p.RoomT60_s * ASampleRate));
        energy += s.RoomResponse[n] * s.RoomResponse[n];
      }
      const double norm = energy > 0 ? 1 / std::sqrt(energy) : 0;
      for (double& v : s.RoomResponse) v *= norm;

      // Every call transforms the frame it ends in, so the partition follows
      // the block size: small blocks keep small transforms, large ones few
      // partitions to multiply.
      const uint32_t P = std::clamp<uint32_t>(std::min(kyxVCDUT_NextPow2(AMaxFrames), kyxVCDUT_NextPow2(L)), 16,
                                              CkyxVCDUT_RoomPartitionMax);
      // The head covers the first Q samples (all of a shorter response), the
      // tail the rest.
      const uint32_t Q = P * CkyxVCDUT_RoomTailRatio;
      const uint32_t head = std::min(L, Q);
      const uint32_t J = (head + P - 1) / P, bins = P + 1;
      s.Partition = P;
      s.PartitionCount = J;
      s.Fft = std::make_unique<TkyxTransform_FFTr>(int32_t(2 * P));
      s.RoomSpec.assign(bins, TkyxComplexRecord{});
      kyxVCDUT_PartitionsTransform(*s.Fft, s.RoomResponse, 0, head, P, J, s.RoomSpec.data(), s.RoomHRe, s.RoomHIm);
      s.RoomXRe.assign(size_t(J) * bins, 0.0);
      s.RoomXIm.assign(size_t(J) * bins, 0.0);
      s.RoomAccRe.assign(bins, 0.0);
      s.RoomAccIm.assign(bins, 0.0);
      s.RoomIn.assign(P, 0.0);
      s.RoomTail.assign(P, 0.0);
      s.RoomTime.assign(2 * P, 0.0);
      if (L > Q) {
        const uint32_t T = (L - Q + Q - 1) / Q, tailBins = Q + 1;
        s.HasTail = true;
        s.TailBlock = Q;
        s.TailCount = T;
        s.TailFft = std::make_unique<TkyxTransform_FFTr>(int32_t(2 * Q));
        s.TailSpec.assign(tailBins, TkyxComplexRecord{});
        kyxVCDUT_PartitionsTransform(*s.TailFft, s.RoomResponse, Q, L, Q, T, s.TailSpec.data(), s.TailHRe, s.TailHIm);
        s.TailXRe.assign(size_t(T) * tailBins, 0.0);
        s.TailXIm.assign(size_t(T) * tailBins, 0.0);
        s.TailAccRe.assign(tailBins, 0.0);
        s.TailAccIm.assign(tailBins, 0.0);
        s.TailIn.assign(Q, 0.0);
        s.TailTime.assign(2 * Q, 0.0);
        s.TailOut.assign(Q, 0.0);
        s.TailOverlap.assign(Q, 0.0);
      }
    }

    if (std::isnan(p.Noise_dBFS) || p.Noise_dBFS == INFINITY) kyxVCDUT_Raise("the noise level must be finite" + where);
    s.HasNoise = p.Noise_dBFS > -INFINITY;
    // dBFS: relative to a full-scale sine's RMS of 1/√2.
    s.NoiseSigma = std::pow(10.0, p.Noise_dBFS / 20) / std::numbers::sqrt2;
    s.Channel = c;
    s.Noise.Seed(p.NoiseSeed, c);
    FChannels[c] = std::move(state);
  }
  if (!FIsWire) FScratch.assign(size_t(ACaptureChannels) * AMaxFrames, 0.0);
}

TkyxVirtualCardDUT::~TkyxVirtualCardDUT() = default;

bool TkyxVirtualCardDUT::IsWire() const { return FIsWire; }

const std::vector<double>& TkyxVirtualCardDUT::RoomResponse(uint32_t ACaptureChannel) const {
  static const std::vector<double> CNone;
  return ACaptureChannel < FChannels.size() ? FChannels[ACaptureChannel]->RoomResponse : CNone;
}

void TkyxVirtualCardDUT::Reset() {
  for (auto& c : FChannels) c->Reset();
  FImpState[0] = FImpState[1] = FImpState[2] = 0;
}

void TkyxVirtualCardDUT::RoutingApply(const double* ARender, uint32_t AFrames) {
  const uint32_t R = FRenderChannels;
  for (uint32_t c = 0; c < FCaptureChannels; ++c) {
    double* out = FScratch.data() + size_t(c) * FMaxFrames;
    if (FRoutingIdentity) {
      if (c < R) {
        for (uint32_t n = 0; n < AFrames; ++n) out[n] = ARender[size_t(n) * R + c];
      } else {
        std::fill(out, out + AFrames, 0.0);
      }
      continue;
    }
    const double* row = FRouting.data() + size_t(c) * R;
    std::fill(out, out + AFrames, 0.0);
    for (uint32_t r = 0; r < R; ++r) {
      const double g = row[r];
      if (g == 0) continue;
      for (uint32_t n = 0; n < AFrames; ++n) out[n] += g * ARender[size_t(n) * R + r];
    }
  }
}

void TkyxVirtualCardDUT::Process(const double* ARender, double* ACapture, uint32_t AFrames) {
  if (AFrames > FMaxFrames) AFrames = FMaxFrames;  // a contract breach; never write past the scratch
  const uint32_t R = FRenderChannels, C = FCaptureChannels;
  if (FIsWire) {
    if (R == C) {
      std::memcpy(ACapture, ARender, sizeof(double) * size_t(AFrames) * C);
      return;
    }
    const uint32_t common = std::min(R, C);
    for (uint32_t n = 0; n < AFrames; ++n) {
      std::memcpy(ACapture + size_t(n) * C, ARender + size_t(n) * R, sizeof(double) * common);
      for (uint32_t c = common; c < C; ++c) ACapture[size_t(n) * C + c] = 0;
    }
    return;
  }
  RoutingApply(ARender, AFrames);
  for (uint32_t c = 0; c < C; ++c) {
    if (FImpedance.Enabled && c == FImpedance.ChannelB) continue;
    TChannelState& s = *FChannels[c];
    if (s.Active) s.Process(FScratch.data() + size_t(c) * FMaxFrames, AFrames);
  }
  if (FImpedance.Enabled) {
    // Transposed direct form II of B/A, order 3 (the s³ terms are 0 when Le = 0).
    const double* a = FScratch.data() + size_t(FImpedance.ChannelA) * FMaxFrames;
    double* b = FScratch.data() + size_t(FImpedance.ChannelB) * FMaxFrames;
    double z0 = FImpState[0], z1 = FImpState[1], z2 = FImpState[2];
    for (uint32_t n = 0; n < AFrames; ++n) {
      const double x = a[n];
      const double y = FImpB[0] * x + z0;
      z0 = FImpB[1] * x - FImpA[1] * y + z1;
      z1 = FImpB[2] * x - FImpA[2] * y + z2;
      z2 = FImpB[3] * x - FImpA[3] * y;
      b[n] = y;
    }
    FImpState[0] = z0;
    FImpState[1] = z1;
    FImpState[2] = z2;
  }
  for (uint32_t c = 0; c < C; ++c) {
    const double* in = FScratch.data() + size_t(c) * FMaxFrames;
    for (uint32_t n = 0; n < AFrames; ++n) ACapture[size_t(n) * C + c] = in[n];
  }
}

}  // namespace kyx
