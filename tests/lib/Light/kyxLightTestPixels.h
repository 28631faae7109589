#pragma once
// Raw access to the pixels of 32-bit bitmaps for the toolkit's tests: a
// pixel as its little-endian value 0xAARRGGBB (bytes blue, green, red,
// alpha in memory).

#include <cstdint>
#include <cstring>

#include "platform/rtl/Bitmap.h"

namespace kyx::LightTest {

inline uint32_t PixelGet(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  uint32_t v;
  std::memcpy(&v, ABitmap.ScanLine(AY) + 4 * AX, 4);
  return v;
}

inline void PixelSet(TBitmap& ABitmap, int32_t AX, int32_t AY, uint32_t AValue) {
  std::memcpy(ABitmap.ScanLine(AY) + 4 * AX, &AValue, 4);
}

}  // namespace kyx::LightTest
