#pragma once
// Text comparisons of the platform: names, keys and switches compare
// without regard to the case of ASCII letters. Also the platform's
// three-valued comparison result.

#include <cstdint>
#include <string>
#include <string_view>

namespace kyx {

// The platform's three-valued comparison result, in this order.
enum TComparisonResult : uint8_t { crLessThan, crEqual, crGreaterThan };

// True when both texts are equal ignoring the case of ASCII letters.
bool SameText(std::string_view A, std::string_view B) noexcept;
// <0, 0 or >0 as A sorts before, with or after B ignoring the case of ASCII
// letters (letters compare as upper case, as the platform does).
int CompareText(std::string_view A, std::string_view B) noexcept;
std::string UpperCase(std::string_view AText);
std::string LowerCase(std::string_view AText);

}  // namespace kyx
