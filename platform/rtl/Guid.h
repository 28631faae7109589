#pragma once
// Globally unique identifiers in the platform's record layout: 16 bytes,
// D1 (32 bits), D2 and D3 (16 bits each) and D4 (8 bytes), packed. The text
// form is braced and upper-case: "{8-4-4-4-12}" hexadecimal digits.
//
//   TGUID id = CreateGUID();
//   std::string s = GUIDToString(id);   // "{6B29FC40-CA47-1067-B31D-00DD010662DA}"
//   TGUID back = StringToGUID(s);       // EConvertError on a malformed text

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kyx {

#pragma pack(push, 1)
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  static constexpr TGUID Empty() { return TGUID{}; }
  bool IsEmpty() const;
};
#pragma pack(pop)
static_assert(sizeof(TGUID) == 16, "TGUID must keep the 16-byte record layout");

bool operator==(const TGUID& A, const TGUID& B);
inline bool operator!=(const TGUID& A, const TGUID& B) { return !(A == B); }
// Orders by D1, D2, D3, then D4 byte by byte.
bool operator<(const TGUID& A, const TGUID& B);

// A random (version 4, variant 1) identifier.
TGUID CreateGUID();
std::string GUIDToString(const TGUID& AGUID);
// Accepts exactly the braced form (hexadecimal digits in any letter case);
// raises EConvertError "'%s' is not a valid GUID value" otherwise.
TGUID StringToGUID(std::string_view AText);
bool TryStringToGUID(std::string_view AText, TGUID& AGUID);

}  // namespace kyx

template <>
struct std::hash<kyx::TGUID> {
  size_t operator()(const kyx::TGUID& AGUID) const noexcept;
};
