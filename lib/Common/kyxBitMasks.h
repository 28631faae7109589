#pragma once
// The set bits of a 64-bit mask as 1-based positions (bit 0 is 1, bit 63 is
// 64), and as a text.
//
//   BitMaskToText(0x0B, ",");   // "1,2,4"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyx {

// Positions of the set bits, ascending.
std::vector<int32_t> BitMaskToIndices(uint64_t AMask);
// The positions as decimal texts joined with ASeparator; 0 gives "".
std::string BitMaskToText(uint64_t AMask, std::string_view ASeparator);

}  // namespace kyx
