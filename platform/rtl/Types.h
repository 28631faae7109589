#pragma once
// Small value types of the platform's types unit.

#include <cstdint>

namespace kyx {

// A point in integer pixels.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;

  friend bool operator==(const TPoint&, const TPoint&) = default;
};

}  // namespace kyx
