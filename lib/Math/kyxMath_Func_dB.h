#pragma once
// Amplitude decibels: 20·log10 of a level ratio and back. Kept apart from
// kyxMath_Func.h so that the callers of these two do not recompile with
// everything that includes the numeric helpers.
//
// Both are computed as 20·log10(x) and 10^(x/20), so that whole powers of
// ten come out exact: a ratio of 1e-4 is -80 dB and -80 dB is 1e-4.
//
//   double headroom__dB = -AmplitudeRatio__dB(peak / limit);
//   volume *= AmplitudeRatioOf__dB(-3);

namespace kyx {

// 20·log10(ARatio); ARatio must be above 0 (assertion, also for NaN).
double AmplitudeRatio__dB(double ARatio);
// 10^(AValue__dB / 20); 0 for minus infinity.
double AmplitudeRatioOf__dB(double AValue__dB);

}  // namespace kyx
