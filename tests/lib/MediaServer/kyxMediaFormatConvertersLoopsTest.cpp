// The AVX2 loops of the sample converters against the plain per-sample loop:
// every pair of sample formats, with and without fill bits, contiguous and
// interleaved, must give the same bytes and raise the same fault. Sources of
// one and two bytes run through every container value, three-byte ones
// through the values where the steps can go wrong (every value in a slow
// test); wider ones through random values and the values where formulas go
// wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaFormatConverters.h"
#include "lib/MediaServer/kyxMediaFormatConverters_Avx2.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ComObj.h"

namespace kyx {
namespace {

using TBytes = std::vector<uint8_t>;

// One side of a conversion: container bytes and valid bits, or a float.
struct TSide {
  const char* Name;
  uint16_t Bytes;
  uint16_t Valid;  // 0 for floats
};

const TSide kSides[] = {
    {"uint8", 1, 8},      {"uint8/4", 1, 4},   {"int16", 2, 16},  {"int16/12", 2, 12}, {"int24", 3, 24},
    {"int24/20", 3, 20},  {"int32", 4, 32},    {"int32/24", 4, 24}, {"int64", 8, 64},  {"int64/48", 8, 48},
    {"int64/20", 8, 20},  {"single", 4, 0},    {"double", 8, 0}};

IRef<IkyxMediaFormat> FormatOf(const TSide& ASide, uint16_t AChannels) {
  if (ASide.Valid == 0)
    return ASide.Bytes == 4 ? TkyxMediaFormat_WaveData::CoCreate<float>(AChannels, 0)
                            : TkyxMediaFormat_WaveData::CoCreate<double>(AChannels, 0);
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, uint16_t(ASide.Bytes * 8), ASide.Valid, 0);
}

// Channel counts and the channel converted on each side.
struct TLayout {
  uint16_t SourceChannels;
  uint16_t SourceChannel;
  uint16_t TargetChannels;
  uint16_t TargetChannel;
};
const TLayout kLayouts[] = {{1, 0, 1, 0}, {2, 1, 1, 0}, {1, 0, 3, 2}, {8, 7, 2, 0}};

std::string LayoutName(const TLayout& ALayout) {
  return "channel " + std::to_string(ALayout.SourceChannel) + " of " + std::to_string(ALayout.SourceChannels) +
         " -> " + std::to_string(ALayout.TargetChannel) + " of " + std::to_string(ALayout.TargetChannels);
}

// Forces the plain loop while it lives.
class TPlainLoops {
public:
  TPlainLoops() { MediaFormatConverterLoopsSet(kyxmfclPlain); }
  ~TPlainLoops() { MediaFormatConverterLoopsSet(kyxmfclFastest); }
};

struct TOutcome {
  TBytes Target;
  std::string Fault;  // the class of what Convert raised, or empty
};

// Converts AFrames samples (containers of ASamples) placed in channel
// ASourceChannel of an interleaved buffer whose other channels hold a pattern.
TOutcome Convert(const TSide& AFrom, const TSide& AInto, const TLayout& ALayout, const TBytes& ASamples,
                 uint32_t AFrames) {
  const IRef<IkyxMediaFormat> from = FormatOf(AFrom, ALayout.SourceChannels);
  const IRef<IkyxMediaFormat> into = FormatOf(AInto, ALayout.TargetChannels);
  TBytes source(size_t(AFrames) * ALayout.SourceChannels * AFrom.Bytes);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 0x9Du + (i >> 9));
  for (uint32_t f = 0; f < AFrames; ++f)
    std::memcpy(&source[(size_t(f) * ALayout.SourceChannels + ALayout.SourceChannel) * AFrom.Bytes],
                &ASamples[size_t(f) * AFrom.Bytes], AFrom.Bytes);
  TOutcome out;
  out.Target.assign(size_t(AFrames) * ALayout.TargetChannels * AInto.Bytes, 0xA5);
  IRef<IkyxMediaFormatConverter> converter;
  const std::array<int32_t, 2> channels = {ALayout.SourceChannel, ALayout.TargetChannel};
  EXPECT_EQ(from->GetConverterTo(into, channels, converter), S_OK);
  try {
    converter->Convert2_(source.data(), out.Target.data(), AFrames);
  } catch (const Exception& e) {
    out.Fault = e.ClassName();
  }
  return out;
}

// Both loops over the same samples: the same bytes, the same fault.
void ExpectLoopsAgree(const TSide& AFrom, const TSide& AInto, const TLayout& ALayout, const TBytes& ASamples,
                      uint32_t AFrames) {
  TOutcome plain;
  {
    TPlainLoops force;
    plain = Convert(AFrom, AInto, ALayout, ASamples, AFrames);
  }
  const TOutcome fastest = Convert(AFrom, AInto, ALayout, ASamples, AFrames);
  ASSERT_EQ(fastest.Fault, plain.Fault);
  ASSERT_EQ(fastest.Target.size(), plain.Target.size());
  const auto differ = std::mismatch(plain.Target.begin(), plain.Target.end(), fastest.Target.begin());
  if (differ.first != plain.Target.end()) {
    const auto i = size_t(differ.first - plain.Target.begin());
    FAIL() << "byte " << i << " (frame " << i / (size_t(ALayout.TargetChannels) * AInto.Bytes) << "): plain "
           << int(*differ.first) << ", AVX2 " << int(*differ.second);
  }
}

// --- Sample values ----------------------------------------------------------------------

template <class T>
void Append(TBytes& ABytes, T AValue) {
  const auto* p = reinterpret_cast<const uint8_t*>(&AValue);
  ABytes.insert(ABytes.end(), p, p + sizeof(T));
}

// Every container value of a one-, two- or three-byte side, in order.
TBytes EveryContainer(uint16_t ABytes) {
  const uint32_t n = uint32_t(1) << (8 * ABytes);
  TBytes out(size_t(n) * ABytes);
  for (uint32_t v = 0; v < n; ++v)
    for (uint16_t b = 0; b < ABytes; ++b) out[size_t(v) * ABytes + b] = uint8_t(v >> (8 * b));
  return out;
}

// Codes of four- and eight-byte sides: the ends of the valid range and their
// neighbours, powers of two around them, then random containers.
TBytes IntegerSamples(const TSide& ASide, std::mt19937_64& ARng) {
  const unsigned shift = 8u * ASide.Bytes - ASide.Valid;
  std::vector<int64_t> codes = {0, 1, -1, 2, -2};
  const int64_t high = ASide.Valid == 64 ? std::numeric_limits<int64_t>::max()
                                         : (int64_t(1) << (ASide.Valid - 1)) - 1;
  const int64_t low = -high - 1;
  for (int64_t d = 0; d < 4; ++d) codes.insert(codes.end(), {high - d, low + d});
  for (unsigned b = 0; b + 1 < ASide.Valid; ++b) codes.insert(codes.end(), {int64_t(1) << b, -(int64_t(1) << b)});
  TBytes out;
  auto put = [&](uint64_t AContainer) {
    if (ASide.Bytes == 4)
      Append(out, uint32_t(AContainer));
    else
      Append(out, AContainer);
  };
  for (int64_t c : codes) put(static_cast<uint64_t>(c) << shift);
  // Random containers, fill bits included: the loops must shift them away.
  for (int i = 0; i < 4000; ++i) put(ARng());
  return out;
}

// Floats: full scale and just past it, the signed zeros, infinities,
// denormals, both sides of the rounding points of every integer target, and
// random values over and past full scale. AFaulting adds NaNs, and for
// doubles values beyond the single range.
TBytes FloatSamples(const TSide& ASide, bool AFaulting, std::mt19937_64& ARng) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, std::nextafter(1.0, 2.0), std::nextafter(-1.0, -2.0),
                                std::nextafter(1.0, 0.0), std::nextafter(-1.0, 0.0), 2.0, -2.0, 1e30, -1e30,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                double(std::numeric_limits<float>::denorm_min()), 0x1p-1030,
                                double(std::numeric_limits<float>::min()), 1e-300};
  std::uniform_int_distribution<int64_t> k(-100000, 100000);
  for (const double maxT : {7.0, 127.0, 2047.0, 32767.0, 524287.0, 8388607.0, 2147483647.0, 0x1p47 - 1, 0x1p63}) {
    for (int i = 0; i < 40; ++i) {
      const double tie = (double(k(ARng)) + 0.5) / maxT;
      values.insert(values.end(), {tie, std::nextafter(tie, 2.0), std::nextafter(tie, -2.0), -tie});
    }
    // Around the 8-bit float rule's quarter steps and full scale.
    values.insert(values.end(), {(maxT - 0.5) / maxT, 0.25 / maxT, -0.25 / maxT, 1.0 - 0.5 / maxT});
  }
  std::uniform_real_distribution<double> wide(-1.2, 1.2);
  for (int i = 0; i < 3000; ++i) values.push_back(wide(ARng));
  if (AFaulting) {
    values.insert(values.begin() + 37, std::numeric_limits<double>::quiet_NaN());
    values.push_back(-std::numeric_limits<double>::quiet_NaN());
    if (ASide.Bytes == 8) values.insert(values.begin() + 91, {1e300, -1e300, 3.5e38});
  }
  TBytes out;
  for (double v : values) {
    if (ASide.Bytes == 4)
      Append(out, float(v));
    else
      Append(out, v);
  }
  return out;
}

std::string PairName(const TSide& AFrom, const TSide& AInto) { return std::string(AFrom.Name) + " -> " + AInto.Name; }

// --- Tests ----------------------------------------------------------------------------------

class kyxMediaFormatConverterLoops : public ::testing::Test {
protected:
  void SetUp() override {
    if (!MediaFormatConverterVectorLoopsAvailable()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
  }
};

// Sources of one and two bytes: every container value, every layout.
TEST_F(kyxMediaFormatConverterLoops, EveryCodeOfNarrowSourcesGivesThePlainBytes) {
  for (const TSide& from : kSides) {
    if (from.Valid == 0 || from.Bytes > 2) continue;
    const TBytes samples = EveryContainer(from.Bytes);
    const auto frames = uint32_t(samples.size() / from.Bytes);
    for (const TSide& into : kSides)
      for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(PairName(from, into) + ", " + LayoutName(layout));
        ExpectLoopsAgree(from, into, layout, samples, frames);
      }
  }
}

// Three-byte sources through every layout: the codes next to zero and to
// both full scales, the codes whose quotient the uncorrected reciprocal
// rounds differently from the division (where the correction step is what
// makes the result right) with the containers either side, and a prime
// stride through the rest, which walks every pattern of the low byte and of
// the fill bits.
TBytes Selected24BitContainers() {
  std::vector<uint32_t> picked;
  for (uint32_t v = 0; v < 512; ++v) picked.insert(picked.end(), {v, 0x1000000u - 1 - v});
  for (uint32_t v = 0; v < 512; ++v) picked.insert(picked.end(), {0x7FFFFFu - v, 0x800000u + v});
  for (const uint16_t valid : {uint16_t(24), uint16_t(20)}) {
    const double maxS = std::ldexp(1.0, valid - 1) - 1.0;
    const double reciprocal = 1.0 / maxS;
    const unsigned shift = 24u - valid;
    std::vector<int32_t> hard;
    for (int32_t code = -(1 << (valid - 1)); code < (1 << (valid - 1)); ++code)
      if (double(code) * reciprocal != double(code) / maxS) hard.push_back(code);
    // Some widths have tens of thousands: a thousand spread over them.
    const size_t step = std::max<size_t>(1, hard.size() / 1000);
    for (size_t i = 0; i < hard.size(); i += step) {
      const auto container = (uint32_t(hard[i]) << shift) & 0xFFFFFFu;
      for (const uint32_t d : {0u, 1u, (1u << shift) + 1}) picked.push_back((container + d - 1) & 0xFFFFFFu);
    }
  }
  for (uint32_t v = 0; v < 0x1000000u; v += 4099) picked.push_back(v);
  TBytes out;
  out.reserve(picked.size() * 3);
  for (const uint32_t v : picked) out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
  return out;
}

void ExpectEvery24BitSourceAgrees(const TBytes& AContiguous, const TBytes& AInterleaved) {
  for (const TSide& from : kSides) {
    if (from.Valid == 0 || from.Bytes != 3) continue;
    for (const TSide& into : kSides)
      for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(PairName(from, into) + ", " + LayoutName(layout));
        const TBytes& samples = layout.SourceChannels == 1 && layout.TargetChannels == 1 ? AContiguous : AInterleaved;
        // In blocks of 2^16: buffers that stay in the cache, where fresh
        // ones of the whole range would spend the time in page faults.
        constexpr size_t kBlock = size_t(1) << 16;
        const size_t count = samples.size() / 3;
        for (size_t first = 0; first < count; first += kBlock) {
          const size_t n = std::min(kBlock, count - first);
          const TBytes block(samples.begin() + ptrdiff_t(3 * first), samples.begin() + ptrdiff_t(3 * (first + n)));
          ExpectLoopsAgree(from, into, layout, block, uint32_t(n));
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
  }
}

TEST_F(kyxMediaFormatConverterLoops, SelectedCodesOf24BitSourcesGiveThePlainBytes) {
  const TBytes selected = Selected24BitContainers();
  ExpectEvery24BitSourceAgrees(selected, selected);
}

// Every container value contiguous, every 61st through the interleaved
// layouts: seconds in an optimised build, far longer under a sanitizer.
class kyxMediaFormatConverterLoops_Slow : public kyxMediaFormatConverterLoops {};

TEST_F(kyxMediaFormatConverterLoops_Slow, EveryCodeOf24BitSourcesGivesThePlainBytes) {
  const TBytes every = EveryContainer(3);
  TBytes sparse;
  for (size_t v = 0; v < every.size() / 3; v += 61) sparse.insert(sparse.end(), &every[3 * v], &every[3 * v] + 3);
  ExpectEvery24BitSourceAgrees(every, sparse);
}

TEST_F(kyxMediaFormatConverterLoops, WideIntegerAndFloatSourcesGiveThePlainBytes) {
  std::mt19937_64 rng(17);
  for (const TSide& from : kSides) {
    if (from.Valid != 0 && from.Bytes <= 3) continue;
    for (const TSide& into : kSides) {
      for (const bool faulting : {false, true}) {
        if (faulting && from.Valid != 0) continue;
        const TBytes samples = from.Valid != 0 ? IntegerSamples(from, rng) : FloatSamples(from, faulting, rng);
        for (const TLayout& layout : kLayouts) {
          SCOPED_TRACE(PairName(from, into) + ", " + LayoutName(layout) + (faulting ? ", with faults" : ""));
          ExpectLoopsAgree(from, into, layout, samples, uint32_t(samples.size() / from.Bytes));
        }
      }
    }
  }
}

// A faulting block raises in both loops, and a clean one in neither: the
// agreement above is not two loops that both raise for everything.
TEST_F(kyxMediaFormatConverterLoops, FloatFaultsAreThoseOfThePlainLoop) {
  std::mt19937_64 rng(5);
  struct TCase {
    TSide From;
    TSide Into;
    bool Faulting;
    const char* Fault;
  };
  const TCase cases[] = {
      {{"double", 8, 0}, {"int16", 2, 16}, true, "EInvalidOp"},
      {{"double", 8, 0}, {"int16", 2, 16}, false, ""},
      {{"single", 4, 0}, {"int64", 8, 64}, true, "EInvalidOp"},
      {{"double", 8, 0}, {"int32", 4, 32}, true, "EInvalidOp"},
      {{"double", 8, 0}, {"uint8", 1, 8}, true, "EInvalidOp"},
      {{"double", 8, 0}, {"single", 4, 0}, true, "EOverflow"},
      {{"double", 8, 0}, {"single", 4, 0}, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(PairName(c.From, c.Into) + (c.Faulting ? ", with faults" : ""));
    const TBytes samples = FloatSamples(c.From, c.Faulting, rng);
    EXPECT_EQ(Convert(c.From, c.Into, kLayouts[0], samples, uint32_t(samples.size() / c.From.Bytes)).Fault, c.Fault);
  }
}

// Block lengths around the groups of eight and the samples the wide loads
// leave to the plain loop at the end of a block.
TEST_F(kyxMediaFormatConverterLoops, EveryBlockLengthUpToFourGroups) {
  std::mt19937_64 rng(23);
  for (const TSide& from : kSides) {
    TBytes samples;
    for (int i = 0; i < 40 * from.Bytes; ++i) samples.push_back(uint8_t(rng()));
    if (from.Valid == 0) samples = FloatSamples(from, false, rng);
    for (const TSide& into : kSides)
      for (uint32_t frames = 1; frames <= 33; ++frames)
        for (const TLayout& layout : {kLayouts[0], kLayouts[1]}) {
          SCOPED_TRACE(PairName(from, into) + ", " + LayoutName(layout) + ", " + std::to_string(frames) + " frames");
          ExpectLoopsAgree(from, into, layout, samples, frames);
        }
  }
}

// In place from a wider source into a narrower target walks forwards: a group
// of eight must not write over source bytes it or the next group still reads.
TEST_F(kyxMediaFormatConverterLoops, InPlaceNarrowingGivesTheBytesOfASeparateTarget) {
  struct TCase {
    TSide From;
    TSide Into;
  };
  const TCase cases[] = {{{"int24/20", 3, 20}, {"int24", 3, 24}}, {{"int32", 4, 32}, {"int24", 3, 24}},
                         {{"double", 8, 0}, {"int16", 2, 16}},    {{"int16", 2, 16}, {"uint8", 1, 8}},
                         {{"double", 8, 0}, {"single", 4, 0}},    {{"int64", 8, 64}, {"int24/20", 3, 20}}};
  std::mt19937_64 rng(29);
  constexpr uint32_t kFrames = 203;
  for (const TCase& c : cases) {
    SCOPED_TRACE(PairName(c.From, c.Into));
    TBytes buffer;
    if (c.From.Valid == 0) {
      std::uniform_real_distribution<double> dist(-1.0, 1.0);
      for (uint32_t i = 0; i < kFrames; ++i) Append(buffer, dist(rng));
    } else {
      for (size_t i = 0; i < size_t(kFrames) * c.From.Bytes; ++i) buffer.push_back(uint8_t(rng()));
    }
    const TOutcome separate = Convert(c.From, c.Into, kLayouts[0], buffer, kFrames);
    IRef<IkyxMediaFormatConverter> converter;
    ASSERT_EQ(FormatOf(c.From, 1)->GetConverterTo(FormatOf(c.Into, 1), converter), S_OK);
    converter->Convert2_(buffer.data(), buffer.data(), kFrames);
    buffer.resize(separate.Target.size());
    EXPECT_EQ(buffer, separate.Target);
  }
}

// The loops take every forward pair, contiguous, every other container or
// farther apart, up to the samples their wide loads leave: a pair left to
// the plain loop would pass the comparisons above without being checked.
TEST_F(kyxMediaFormatConverterLoops, VectorLoopsTakeEveryForwardPair) {
  using namespace mfconv;
  const struct {
    TSampleKind Kind;
    unsigned Size;
    double Max;
  } kinds[] = {{skUInt8, 1, 127}, {skInt16, 2, 32767},      {skInt24, 3, 8388607}, {skInt32, 4, 2147483647.0},
               {skInt64, 8, 0x1p63}, {skSingle, 4, 1.0}, {skDouble, 8, 1.0}};
  alignas(32) unsigned char source[8 * 64 * 8] = {};
  alignas(32) unsigned char target[8 * 64 * 8];
  for (const auto& s : kinds)
    for (const auto& d : kinds) {
      if (s.Kind == d.Kind && s.Max == 1.0) continue;  // no converter between equal floats
      for (const unsigned frame : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(s.Kind) + " -> " + std::to_string(d.Kind) + ", frame of " + std::to_string(frame));
        TKernelRun run{};
        run.Source = source;
        run.Target = target;
        run.SourceStep = ptrdiff_t(s.Size * frame);
        run.TargetStep = ptrdiff_t(d.Size * frame);
        run.Count = 64;
        run.MaxS = s.Max;
        run.MaxT = d.Max;
        run.PrecT = 0.5;
        run.YLow = -d.Max - 1;
        run.MaxTInt = int64_t(d.Max == 0x1p63 ? 0 : d.Max);
        EXPECT_GE(ConvertAvx2(s.Kind, d.Kind, run), 56u);
      }
    }
}

// The reciprocal step is exact for every code up to 24 bits, and the check
// notices a reciprocal that is off.
TEST_F(kyxMediaFormatConverterLoops, ReciprocalCheckCoversEveryCode) {
  for (const uint16_t bits : {uint16_t(2), uint16_t(3), uint16_t(8), uint16_t(16), uint16_t(20), uint16_t(24)}) {
    SCOPED_TRACE(bits);
    const double maxS = std::ldexp(1.0, bits - 1) - 1.0;
    EXPECT_TRUE(mfconv::ReciprocalMatchesDivisionAvx2(maxS, 1.0 / maxS, bits));
    EXPECT_FALSE(mfconv::ReciprocalMatchesDivisionAvx2(maxS, 1.0 / (maxS + 0.5), bits));
  }
}

}  // namespace
}  // namespace kyx
