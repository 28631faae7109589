#pragma once
// Text pieces shared by the range selection and its axis data ranges:
// the no-break space that keeps a unit with its value and pads captions.

namespace kyx {

// The no-break space, in UTF-8.
inline constexpr char CNoBreakSpace[] = "\xC2\xA0";

}  // namespace kyx
