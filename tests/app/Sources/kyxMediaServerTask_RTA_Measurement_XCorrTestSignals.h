#pragma once
// The signals of the correlator's reference data (tests/reference/make_xcorr.py),
// made here to the same doubles: splitmix64 streams and circular shifts.
// The correlator's tests and its benchmark share them.

#include <cstdint>
#include <vector>

namespace kyx::test {

// Value i of the splitmix64 stream with seed ASeed, uniform in [-1, 1):
// (mix(ASeed + (i + 1)·0x9E3779B97F4A7C15) >> 11)·2^-52 − 1.
inline std::vector<double> XCorrStream(uint64_t ASeed, int32_t ACount) {
  std::vector<double> result(static_cast<size_t>(ACount));
  for (int32_t i = 0; i < ACount; ++i) {
    uint64_t z = ASeed + uint64_t(i + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    result[static_cast<size_t>(i)] = double(z >> 11) * 0x1p-52 - 1.0;
  }
  return result;
}

// AGain times AValues delayed circularly by AShift samples.
inline std::vector<double> XCorrShifted(const std::vector<double>& AValues, int32_t AShift, double AGain) {
  const int32_t n = static_cast<int32_t>(AValues.size());
  std::vector<double> result(AValues.size());
  for (int32_t i = 0; i < n; ++i)
    result[static_cast<size_t>(i)] = AGain * AValues[static_cast<size_t>((((i - AShift) % n) + n) % n)];
  return result;
}

}  // namespace kyx::test
