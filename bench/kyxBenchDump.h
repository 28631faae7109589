#pragma once
// What the benchmarks compared with numpy share: the vectors they work on,
// written for the script that times numpy on the same data.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kyx {

// Writes AValues as raw doubles to $KYX_BENCH_DUMP_DIR/AName.f64; nothing
// when that is not set.
inline void BenchVectorDump(const char* AName, const std::vector<double>& AValues) {
  const char* dir = std::getenv("KYX_BENCH_DUMP_DIR");
  if (dir == nullptr) return;
  std::ofstream(std::string(dir) + "/" + AName + ".f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(AValues.data()), std::streamsize(AValues.size() * sizeof(double)));
}

}  // namespace kyx
