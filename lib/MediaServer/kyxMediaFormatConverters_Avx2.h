#pragma once
// The AVX2 loops of the sample converters (kyxMediaFormatConverters.cpp).
// They compute exactly what the plain per-sample loop computes, eight samples
// at a time; the unit that includes this header chooses them at run time and
// leaves to its plain loop whatever samples they do not take.

#include <cstddef>
#include <cstdint>

namespace kyx::mfconv {

// The container of one side, as the loops tell them apart.
enum TSampleKind : uint8_t { skUInt8, skInt16, skInt24, skInt32, skInt64, skSingle, skDouble };

// One forward run over a block and the scaling constants of the converter.
struct TKernelRun {
  const unsigned char* Source;
  unsigned char* Target;
  ptrdiff_t SourceStep;  // > 0
  ptrdiff_t TargetStep;  // > 0
  uint32_t Count;
  double MaxS;
  double MaxT;
  double PrecT;
  double YLow;
  // 1 / MaxS checked against the division for every code, or 0.
  double Reciprocal;
  int64_t MaxTInt;
  unsigned ShiftS;
  unsigned ShiftT;
};

// The processor has AVX2 and FMA.
bool Avx2Available() noexcept;

// Converts the first samples of ARun, a multiple of eight, and returns how
// many: none for pairs or scales the loops do not cover, and short of the end
// by the samples whose wide loads would reach past the last source container.
// Only on a processor with AVX2 and FMA.
uint32_t ConvertAvx2(TSampleKind ASource, TSampleKind ATarget, const TKernelRun& ARun) noexcept;

// Whether code · AReciprocal with one fused correction step equals code /
// AMaxS bit for bit for every code from -2^(AValidBits-1) to
// 2^(AValidBits-1) - 1. Only on a processor with AVX2 and FMA.
bool ReciprocalMatchesDivisionAvx2(double AMaxS, double AReciprocal, uint16_t AValidBits) noexcept;

}  // namespace kyx::mfconv
