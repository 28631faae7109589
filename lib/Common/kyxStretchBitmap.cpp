#include "lib/Common/kyxStretchBitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Length of the overlap of the source interval [APos, APos + AScale) with
// the destination pixel [AIndex, AIndex + 1).
double Overlap(double APos, double AScale, int32_t AIndex) {
  const double end = APos + AScale;
  if (APos > AIndex) {
    if (end <= AIndex + 1) return AScale;
    if (APos < AIndex + 1) return AIndex + 1 - APos;
    return 0;
  }
  if (end >= AIndex + 1) return 1;
  if (end > AIndex) return end - AIndex;
  return 0;
}

// Share of a destination pixel that the key colour must cover for the pixel
// to become the key: small images need more, so that thin outlines survive.
double CoverageThreshold(double AScale) {
  if (AScale <= 0.1) return 0.8;
  if (AScale <= 0.5) return (0.337 - 0.17 * AScale) / 0.4;
  return 0.63;
}

uint8_t ChannelOf(double AValue) {
  const int64_t v = Round(AValue);
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

}  // namespace

void StretchBitmap(const TBitmap* ASource, TBitmap* ADestination) {
  KYX_ASSERT(ASource != nullptr && ADestination != nullptr);
  KYX_ASSERT(ASource->PixelFormat() == pf32bit);
  const int32_t sw = ASource->Width(), sh = ASource->Height();
  const int32_t dw = ADestination->Width(), dh = ADestination->Height();
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) throw Exception("StretchBitmap(): Invalid image sizes");

  // Read from a copy when both are one bitmap: rows are written while later
  // ones are still to be read.
  std::unique_ptr<TBitmap> copy;
  const TBitmap* source = ASource;
  if (ASource == ADestination) {
    copy = std::make_unique<TBitmap>();
    copy->SetSize(sw, sh);
    for (int32_t r = 0; r < sh; ++r) std::memcpy(copy->ScanLine(r), ASource->ScanLine(r), static_cast<size_t>(sw) * 4);
    source = copy.get();
  }
  const bool transparent = ASource->Transparent();
  const TColor transparentColor = ASource->TransparentColor();
  ADestination->SetPixelFormat(pf32bit);

  const double sx = static_cast<double>(dw) / sw;
  const double sy = static_cast<double>(dh) / sh;
  // The key is the colour 0x00BBGGRR; pixels hold 0xAARRGGBB. Both are
  // compared as pixels, with alpha 0.
  const uint32_t keyColor = static_cast<uint32_t>(transparentColor) & 0x00FFFFFF;
  const uint32_t keyPixel = ((keyColor & 0xFF) << 16) | (keyColor & 0xFF00) | ((keyColor >> 16) & 0xFF);
  const double threshold = CoverageThreshold(std::min(sx, sy));

  std::vector<double> sums(static_cast<size_t>(dw) * 4, 0.0);  // red, green, blue, alpha
  std::vector<double> coverage(transparent ? static_cast<size_t>(dw) : 0, 0.0);

  auto rowWrite = [&](int32_t ARow) {
    uint8_t* out = ADestination->ScanLine(ARow);
    for (int32_t j = 0; j < dw; ++j) {
      uint8_t* pixel = out + static_cast<size_t>(j) * 4;
      const double* acc = &sums[static_cast<size_t>(j) * 4];
      double d = 1;
      if (transparent) {
        const double c = coverage[static_cast<size_t>(j)];
        if (c > 0) {
          d = 1 - c;
          if (d < 1e-6) d = 1;
        }
        if (c > threshold) {
          std::memcpy(pixel, &keyPixel, 4);
          continue;
        }
      }
      pixel[0] = ChannelOf(acc[2] / d);
      pixel[1] = ChannelOf(acc[1] / d);
      pixel[2] = ChannelOf(acc[0] / d);
      pixel[3] = ChannelOf(acc[3] / d);
    }
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(coverage.begin(), coverage.end(), 0.0);
  };

  int32_t i = 0, r = 0;
  double py = 0;
  while (r < sh && i < dh) {
    const uint8_t* in = source->ScanLine(r);
    const double wy = Overlap(py, sy, i);
    int32_t j = 0, c = 0;
    double px = 0;
    while (c < sw && j < dw) {
      const double w = Overlap(px, sx, j) * wy;
      if (w != 0) {
        const uint8_t* p = in + static_cast<size_t>(c) * 4;
        uint32_t raw;
        std::memcpy(&raw, p, 4);
        if (transparent && raw == keyPixel) {
          coverage[static_cast<size_t>(j)] += w;
        } else {
          double* acc = &sums[static_cast<size_t>(j) * 4];
          acc[0] += p[2] * w;
          acc[1] += p[1] * w;
          acc[2] += p[0] * w;
          acc[3] += p[3] * w;
        }
      }
      if (j + 1 > px + sx) {
        px += sx;
        ++c;
      } else {
        ++j;
      }
    }
    if (i + 1 > py + sy) {
      py += sy;
      ++r;
    } else {
      rowWrite(i);
      ++i;
    }
    // Rounding of the running sums may end the source rows just before the
    // last destination row is complete; that row takes the last source row.
    if (r == sh && i < dh) r = sh - 1;
  }

  ADestination->SetTransparent(transparent);
  if (transparent) ADestination->SetTransparentColor(transparentColor);
}

}  // namespace kyx
