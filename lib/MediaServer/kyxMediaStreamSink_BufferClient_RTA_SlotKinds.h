/*
 * Numbers the slot kinds in one dense run of one-byte ordinals and pins the length of that run at
 * compile time. Most of the run is built from blocks of six with a fixed inner order, so a kind's
 * place in its block tells which form of the result it is. The enum feeds the type information
 * that supplies the names, and its last value feeds the count. Nothing here runs or holds state.
 */
#pragma once
// The kinds of data slot that an analysis buffer client keeps per input
// channel: raw acquisition and scope slots, running peaks, the spectrum
// families, the distortion results and the impulse-response kinds.
//
// The value names are stored texts (tool templates and slot bindings store a
// kind by name) and the ordinals travel in packet slot definitions, so both
// the spellings and the order are fixed; TypeInfo<_tSlotKind>() describes
// them:
//
//   GetEnumName(TypeInfo<BufferClient_RTA::_tSlotKind>(), dsbskScope)   // "dsbskScope"

#include <cstdint>

#include "platform/rtl/TypInfo.h"

namespace kyx::BufferClient_RTA {

// Unscoped, so the values sit directly in the namespace, kept apart by their prefix, and convert
// to integers without a cast. Zero is a real kind: a zero-initialised variable means
// dsbskAcquision, not "no kind".
enum _tSlotKind : uint8_t {
  dsbskAcquision,  // 0
  dsbskAcquisionFS,  // 1
  dsbskAcquisionRaw,  // 2
  dsbskAcquision_NoTrigger,  // 3
  dsbskScope,  // 4
  dsbskScopeFS,  // 5
  // The two FS peaks put scope before acquisition, the reverse of the order above, so no fixed
  // offset leads from a scope kind to its acquisition counterpart.
  dsbskScopeFSPeakAbs,  // 6
  dsbskAcquisionFSPeakAbs,  // 7
  dsbskAcquisionPeakAbs,  // 8
  dsbskAcquisionDC,  // 9
  dsbskAcquisionRMS,  // 10
  // From here to ordinal 88 there are 13 blocks of six without a gap: block = (ordinal − 11) / 6,
  // place = (ordinal − 11) % 6. Ordinal 61 gives 50, so block 8, place 2:
  // dsbskTHD_STD_Distortions__percents.
  dsbskSpectrum_AcquisionMagnitude,  // 11
  dsbskSpectrum_AcquisionMagnitude__dB,  // 12
  dsbskSpectrum_AcquisionPhase,  // 13
  dsbskSpectrum_AcquisionPhase__deg,  // 14
  dsbskSpectrum_AcquisionPhaseUnwrapped,  // 15
  dsbskSpectrum_AcquisionPhaseUnwrapped__deg,  // 16
  dsbskSpectrum_ScopeMagnitude,  // 17
  dsbskSpectrum_ScopeMagnitude__dB,  // 18
  dsbskSpectrum_ScopePhase,  // 19
  dsbskSpectrum_ScopePhase__deg,  // 20
  dsbskSpectrum_ScopePhaseUnwrapped,  // 21
  dsbskSpectrum_ScopePhaseUnwrapped__deg,  // 22
  // The corrected block lies 12 above the uncorrected one, because the scope block stands between
  // them; in the ZUQ families below the distance is 6.
  dsbskSpectrum_AcquisionCorrectedMagnitude,  // 23
  dsbskSpectrum_AcquisionCorrectedMagnitude__dB,  // 24
  dsbskSpectrum_AcquisionCorrectedPhase,  // 25
  dsbskSpectrum_AcquisionCorrectedPhase__deg,  // 26
  dsbskSpectrum_AcquisionCorrectedPhaseUnwrapped,  // 27
  dsbskSpectrum_AcquisionCorrectedPhaseUnwrapped__deg,  // 28
  dsbskSpectrumZUQ_AcquisionMagnitude,  // 29
  dsbskSpectrumZUQ_AcquisionMagnitude__dB,  // 30
  dsbskSpectrumZUQ_AcquisionPhase,  // 31
  dsbskSpectrumZUQ_AcquisionPhase__deg,  // 32
  dsbskSpectrumZUQ_AcquisionPhaseUnwrapped,  // 33
  dsbskSpectrumZUQ_AcquisionPhaseUnwrapped__deg,  // 34
  dsbskSpectrumZUQ_AcquisionCorrectedMagnitude,  // 35
  dsbskSpectrumZUQ_AcquisionCorrectedMagnitude__dB,  // 36
  dsbskSpectrumZUQ_AcquisionCorrectedPhase,  // 37
  dsbskSpectrumZUQ_AcquisionCorrectedPhase__deg,  // 38
  dsbskSpectrumZUQ_AcquisionCorrectedPhaseUnwrapped,  // 39
  dsbskSpectrumZUQ_AcquisionCorrectedPhaseUnwrapped__deg,  // 40
  dsbskSpectrumTHD_AcquisionMagnitude,  // 41
  dsbskSpectrumTHD_AcquisionMagnitude__dB,  // 42
  dsbskSpectrumTHD_AcquisionPhase,  // 43
  dsbskSpectrumTHD_AcquisionPhase__deg,  // 44
  dsbskSpectrumTHD_AcquisionPhaseUnwrapped,  // 45
  dsbskSpectrumTHD_AcquisionPhaseUnwrapped__deg,  // 46
  // The five distortion blocks also have six places, but with their own meaning: frequencies, dB,
  // percents, count, indices, magnitudes.
  dsbskTHD_Frequencies__Hz,  // 47
  dsbskTHD_Distortions__dB,  // 48
  dsbskTHD_Distortions__percents,  // 49
  dsbskTHD_HarmonicCount,  // 50
  dsbskTHD_HarmonicIndices,  // 51
  dsbskTHD_HarmonicsMagitude,  // 52
  dsbskTHD_ZUQ2_Frequencies__Hz,  // 53
  dsbskTHD_ZUQ2_Distortions__dB,  // 54
  dsbskTHD_ZUQ2_Distortions__percents,  // 55
  dsbskTHD_ZUQ2_HarmonicCount,  // 56
  dsbskTHD_ZUQ2_HarmonicIndices,  // 57
  dsbskTHD_ZUQ2_HarmonicsMagitude,  // 58
  dsbskTHD_STD_Frequencies__Hz,  // 59
  dsbskTHD_STD_Distortions__dB,  // 60
  dsbskTHD_STD_Distortions__percents,  // 61
  dsbskTHD_STD_HarmonicCount,  // 62
  dsbskTHD_STD_HarmonicIndices,  // 63
  dsbskTHD_STD_HarmonicsMagitude,  // 64
  dsbskTHD_STDByMax_Frequencies__Hz,  // 65
  dsbskTHD_STDByMax_Distortions__dB,  // 66
  dsbskTHD_STDByMax_Distortions__percents,  // 67
  dsbskTHD_STDByMax_HarmonicCount,  // 68
  dsbskTHD_STDByMax_HarmonicIndices,  // 69
  dsbskTHD_STDByMax_HarmonicsMagitude,  // 70
  dsbskTHD_Auto_Frequencies__Hz,  // 71
  dsbskTHD_Auto_Distortions__dB,  // 72
  dsbskTHD_Auto_Distortions__percents,  // 73
  dsbskTHD_Auto_HarmonicCount,  // 74
  dsbskTHD_Auto_HarmonicIndices,  // 75
  dsbskTHD_Auto_HarmonicsMagitude,  // 76
  dsbskSpectrumIMP_AcquisionMagnitude,  // 77
  dsbskSpectrumIMP_AcquisionMagnitude__dB,  // 78
  dsbskSpectrumIMP_AcquisionPhase,  // 79
  dsbskSpectrumIMP_AcquisionPhase__deg,  // 80
  dsbskSpectrumIMP_AcquisionPhaseUnwrapped,  // 81
  dsbskSpectrumIMP_AcquisionPhaseUnwrapped__deg,  // 82
  dsbskSpectrumZUQIMP_AcquisionMagnitude,  // 83
  dsbskSpectrumZUQIMP_AcquisionMagnitude__dB,  // 84
  dsbskSpectrumZUQIMP_AcquisionPhase,  // 85
  dsbskSpectrumZUQIMP_AcquisionPhase__deg,  // 86
  dsbskSpectrumZUQIMP_AcquisionPhaseUnwrapped,  // 87
  dsbskSpectrumZUQIMP_AcquisionPhaseUnwrapped__deg,  // 88
  // These two kinds end the run of sixes, so the formula based on 11 fails from here on; the next
  // two blocks count from 91.
  dsbskIRW_Acquision,  // 89
  dsbskIRW_ZUQ_Acquision,  // 90
  dsbskSpectrum_IRW_AcquisionMagnitude,  // 91
  dsbskSpectrum_IRW_AcquisionMagnitude__dB,  // 92
  dsbskSpectrum_IRW_AcquisionPhase,  // 93
  dsbskSpectrum_IRW_AcquisionPhase__deg,  // 94
  dsbskSpectrum_IRW_AcquisionPhaseUnwrapped,  // 95
  dsbskSpectrum_IRW_AcquisionPhaseUnwrapped__deg,  // 96
  dsbskSpectrum_IRW_ZUQ_AcquisionMagnitude,  // 97
  dsbskSpectrum_IRW_ZUQ_AcquisionMagnitude__dB,  // 98
  dsbskSpectrum_IRW_ZUQ_AcquisionPhase,  // 99
  dsbskSpectrum_IRW_ZUQ_AcquisionPhase__deg,  // 100
  dsbskSpectrum_IRW_ZUQ_AcquisionPhaseUnwrapped,  // 101
  dsbskSpectrum_IRW_ZUQ_AcquisionPhaseUnwrapped__deg,  // 102
  // Pairs again rather than sixes: the ZUQ variant is the plain kind plus 1, as with 89 and 90.
  dsbskIRW_Acquision_Autocorrelation,  // 103
  dsbskIRW_ZUQ_Acquision_Autocorrelation,  // 104
  dsbskIRW_AcquisionETC,  // 105
  dsbskIRW_ZUQ_AcquisionETC,  // 106
  // Must stay last, since SlotKindCount is derived from it: a kind placed after it would get
  // ordinal 108 and leave the count unchanged.
  dsbskStub,  // 107
};
KYX_DECLARE_ENUM_TYPEINFO(_tSlotKind)

// The number of slot kinds (dsbskStub included).
inline constexpr int32_t SlotKindCount = int32_t(dsbskStub) + 1;
// Stops the build when a kind is added or removed before dsbskStub. Swapping two kinds keeps the
// count at 108, so the order rests on the numbers beside the values.
static_assert(SlotKindCount == 108, "the slot kinds and their ordinals are fixed");

}  // namespace kyx::BufferClient_RTA
