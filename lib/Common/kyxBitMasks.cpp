/*
 * Tests all 64 bits from the lowest up to list the set ones, and builds the text from that list:
 * 0x90 gives 5 and 8.
 */
#include "lib/Common/kyxBitMasks.h"

#include "lib/Common/kyxStringUtils.h"

namespace kyx {

std::vector<int32_t> BitMaskToIndices(uint64_t AMask) {
  std::vector<int32_t> indices;
  for (int32_t bit = 0; bit < 64; ++bit)
    if (AMask & (uint64_t{1} << bit)) indices.push_back(bit + 1);
  return indices;
}

std::string BitMaskToText(uint64_t AMask, std::string_view ASeparator) {
  std::vector<std::string> texts;
  for (int32_t index : BitMaskToIndices(AMask)) texts.push_back(std::to_string(index));
  return StringsJoin(texts, ASeparator);
}

}  // namespace kyx
