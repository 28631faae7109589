/*
 * Makes, compares, hashes and converts GUIDs to and from the braced 38-character text form.
 * Parsing and formatting work field by field, while comparison for equality, creation and hashing
 * treat the value as 16 raw bytes, so TGUID must stay 16 bytes without padding.
 */
#include "platform/rtl/Guid.h"

#include <cstring>
#include <random>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does no bounds check: the caller ensures that APos + ADigits lies within AText. On failure
// AValue holds only the digits read so far.
bool ReadHex(std::string_view AText, size_t APos, size_t ADigits, uint64_t& AValue) {
  AValue = 0;
  for (size_t i = 0; i < ADigits; ++i) {
    const int d = HexDigit(AText[APos + i]);
    if (d < 0) return false;
    AValue = AValue * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

void WriteHex(std::string& AOut, uint64_t AValue, int ADigits) {
  static const char digits[] = "0123456789ABCDEF";
  // Highest digit first with leading zeros kept: 0x2A in 4 digits gives 002A.
  for (int i = ADigits - 1; i >= 0; --i) AOut += digits[(AValue >> (4 * i)) & 0xF];
}

}  // namespace

bool TGUID::IsEmpty() const { return *this == TGUID{}; }

bool operator==(const TGUID& A, const TGUID& B) { return std::memcmp(&A, &B, sizeof(TGUID)) == 0; }

bool operator<(const TGUID& A, const TGUID& B) {
  if (A.D1 != B.D1) return A.D1 < B.D1;
  if (A.D2 != B.D2) return A.D2 < B.D2;
  if (A.D3 != B.D3) return A.D3 < B.D3;
  // Compares D4 as unsigned bytes, first byte most significant.
  return std::memcmp(A.D4, B.D4, sizeof(A.D4)) < 0;
}

TGUID CreateGUID() {
  // One generator per thread, seeded from the system's entropy source.
  thread_local std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  uint8_t bytes[16];
  for (size_t i = 0; i < 16; i += 8) {
    const uint64_t r = engine();
    std::memcpy(bytes + i, &r, 8);
  }
  TGUID g;
  std::memcpy(&g, bytes, sizeof g);
  // Only the top bits are replaced: 0xABCD becomes 0x4BCD, and below a first byte of 0xFF becomes
  // 0xBF.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);  // version 4
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // variant 1
  return g;
}

std::string GUIDToString(const TGUID& AGUID) {
  std::string s;
  // 32 digits, 4 dashes and 2 braces.
  s.reserve(38);
  s += '{';
  WriteHex(s, AGUID.D1, 8);
  s += '-';
  WriteHex(s, AGUID.D2, 4);
  s += '-';
  WriteHex(s, AGUID.D3, 4);
  s += '-';
  WriteHex(s, AGUID.D4[0], 2);
  WriteHex(s, AGUID.D4[1], 2);
  s += '-';
  for (int i = 2; i < 8; ++i) WriteHex(s, AGUID.D4[i], 2);
  s += '}';
  return s;
}

bool TryStringToGUID(std::string_view AText, TGUID& AGUID) {
  // The length is tested first, which makes every fixed index here and in the reads below valid.
  if (AText.size() != 38 || AText[0] != '{' || AText[37] != '}' || AText[9] != '-' || AText[14] != '-' ||
      AText[19] != '-' || AText[24] != '-')
    return false;
  uint64_t v = 0;
  // Filled locally so that AGUID stays untouched when a later group fails.
  TGUID g;
  if (!ReadHex(AText, 1, 8, v)) return false;
  g.D1 = static_cast<uint32_t>(v);
  if (!ReadHex(AText, 10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(AText, 15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  // Text offsets of the D4 bytes; the step from 22 to 25 skips the dash at 24.
  static const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(AText, pos[i], 2, v)) return false;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  AGUID = g;
  return true;
}

TGUID StringToGUID(std::string_view AText) {
  TGUID g;
  if (!TryStringToGUID(AText, g)) throw EConvertError("'" + std::string(AText) + "' is not a valid GUID value");
  return g;
}

}  // namespace kyx

size_t std::hash<kyx::TGUID>::operator()(const kyx::TGUID& AGUID) const noexcept {
  uint64_t a = 0, b = 0;
  std::memcpy(&a, &AGUID, 8);
  std::memcpy(&b, reinterpret_cast<const uint8_t*>(&AGUID) + 8, 8);
  // Multiplying one half before the XOR keeps equal halves from cancelling to zero and makes their
  // order matter.
  return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
}
