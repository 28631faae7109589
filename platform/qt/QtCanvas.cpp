#include "platform/qt/QtCanvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KYX_QTCANVAS_AVX2 1
#endif

#include "platform/qt/QtFonts.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Screen.h"

namespace kyx {

namespace {

QColor QtColor(TColor AColor) {
  const int32_t rgb = ColorToRGB(AColor);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QRect QtRect(const TRect& ARect) { return QRect(ARect.Left, ARect.Top, ARect.Width(), ARect.Height()); }

QPolygon QtPolygon(const std::vector<TPoint>& APoints) {
  QPolygon polygon;
  polygon.reserve(static_cast<qsizetype>(APoints.size()));
  for (const TPoint& p : APoints) polygon.append(QPoint(p.X, p.Y));
  return polygon;
}

// Region steps to pixels. QRegion's polygons take the pixels whose centres
// lie inside, as the classic regions do.
QRegion QtRegion(const std::vector<TRegion::TStep>& ASteps) {
  QRegion region;
  for (const TRegion::TStep& step : ASteps) {
    const QRegion shape = step.Nested ? QtRegion(step.Steps)
                                      : QRegion(QtPolygon(step.Points),
                                                step.FillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    switch (step.Mode) {
      case RGN_AND: region = region.intersected(shape); break;
      case RGN_OR: region = region.united(shape); break;
      case RGN_XOR: region = region.xored(shape); break;
      case RGN_DIFF: region = region.subtracted(shape); break;
      case RGN_COPY: region = shape; break;
    }
  }
  return region;
}

// The on-off pattern of a cosmetic pen style, in pixels along the line;
// empty for a solid line.
std::vector<int> DashPattern(TPenStyle AStyle) {
  switch (AStyle) {
    case psDash: return {18, 6};
    case psDot: return {3, 3};
    case psDashDot: return {9, 6, 3, 6};
    case psDashDotDot: return {9, 3, 3, 3, 3, 3};
    default: return {};
  }
}

// Visits the pixels of a line from A up to, not including, B (Bresenham).
template <typename TVisit>
void LineStepsVisit(const TPoint& A, const TPoint& B, TVisit&& AVisit) {
  const int dx = std::abs(B.X - A.X);
  const int dy = -std::abs(B.Y - A.Y);
  const int sx = A.X < B.X ? 1 : -1;
  const int sy = A.Y < B.Y ? 1 : -1;
  int error = dx + dy;
  int x = A.X;
  int y = A.Y;
  while (x != B.X || y != B.Y) {
    AVisit(x, y);
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

// The same, those of the pen style's gaps left out.
template <typename TVisit>
void LinePixelsVisit(const TPoint& A, const TPoint& B, TPenStyle AStyle, TVisit&& AVisit) {
  const std::vector<int> pattern = DashPattern(AStyle);
  if (pattern.empty()) {
    LineStepsVisit(A, B, AVisit);
    return;
  }
  size_t patternIndex = 0;
  int patternLeft = pattern[0];
  LineStepsVisit(A, B, [&](int x, int y) {
    if (patternIndex % 2 == 0) AVisit(x, y);
    if (--patternLeft == 0) {
      patternIndex = (patternIndex + 1) % pattern.size();
      patternLeft = pattern[patternIndex];
    }
  });
}

QPolygon LinePixels(const TPoint& A, const TPoint& B, TPenStyle AStyle) {
  QPolygon pixels;
  LinePixelsVisit(A, B, AStyle, [&](int x, int y) { pixels.append(QPoint(x, y)); });
  return pixels;
}

// Fills the pixels, each run of neighbours along a row or a column as one
// rectangle (a straight line or a dash is one rectangle), all in one call.
void PixelsFill(QPainter& APainter, const QPolygon& APixels, const QColor& AColor) {
  QList<QRect> runs;
  qsizetype i = 0;
  const qsizetype count = APixels.size();
  while (i < count) {
    const QPoint first = APixels[i];
    qsizetype j = i + 1;
    if (j < count) {
      const int dx = APixels[j].x() - first.x();
      const int dy = APixels[j].y() - first.y();
      if ((std::abs(dx) == 1 && dy == 0) || (dx == 0 && std::abs(dy) == 1)) {
        while (j < count && APixels[j].x() - APixels[j - 1].x() == dx && APixels[j].y() - APixels[j - 1].y() == dy)
          ++j;
      }
    }
    const QPoint last = APixels[j - 1];
    runs.append(QRect(QPoint(std::min(first.x(), last.x()), std::min(first.y(), last.y())),
                      QPoint(std::max(first.x(), last.x()), std::max(first.y(), last.y()))));
    i = j;
  }
  if (runs.isEmpty()) return;
  APainter.save();
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(AColor);
  APainter.drawRects(runs.constData(), static_cast<int>(runs.size()));
  APainter.restore();
}

bool PenVisible(const TPenData& APen) { return APen.Style != psClear; }

// A pen wider than a pixel: its style's pattern counts in pen widths, so
// that a dotted pen scaled up for a printer keeps dots of its own width.
// Patterned lines end flat at the pattern's edges.
QPen WidePen(const TPenData& APen, Qt::PenCapStyle ASolidCap) {
  QPen pen(QtColor(APen.Color), APen.Width, Qt::SolidLine, ASolidCap, Qt::MiterJoin);
  const std::vector<int> pattern = DashPattern(APen.Style);
  if (!pattern.empty()) {
    pen.setDashPattern(QList<qreal>(pattern.begin(), pattern.end()));
    pen.setCapStyle(Qt::FlatCap);
  }
  return pen;
}

// The pen mode pmNot: while it lives, the painter inverts the pixels it
// draws (NOT of the destination, alpha kept opaque; the pen's colour is not
// used). Only the raster engine has this operation; on another engine
// (a printer) the pen draws in its colour.
class TPenModeScope {
public:
  TPenModeScope(QPainter& APainter, const TPenData& APen)
      : FPainter(APainter),
        FActive(APen.Mode == pmNot && APainter.paintEngine() != nullptr &&
                APainter.paintEngine()->type() == QPaintEngine::Raster) {
    if (!FActive) return;
    FPainter.save();
    FPainter.setCompositionMode(QPainter::RasterOp_NotDestination);
  }
  ~TPenModeScope() {
    if (FActive) FPainter.restore();
  }
  TPenModeScope(const TPenModeScope&) = delete;
  TPenModeScope& operator=(const TPenModeScope&) = delete;

private:
  QPainter& FPainter;
  bool FActive;
};

// A wide pen's line: a band of APenWidth with round ends, centred on the
// pixel centres of the line.
void BandStroke(QPainter& APainter, QPoint A, QPoint B, const QColor& AColor, int APenWidth) {
  APainter.setPen(QPen(AColor, APenWidth, Qt::SolidLine, Qt::RoundCap));
  APainter.drawLine(QPointF(A.x() + 0.5, A.y() + 0.5), QPointF(B.x() + 0.5, B.y() + 0.5));
}

// Bands short and thin enough to keep their pixels: each is stroked once on
// a scratch image and then filled as rectangles wherever it recurs (a curve
// is thousands of short segments of a few directions). An aliased stroke
// on the raster engine takes the same pixels wherever it lies, so a band
// moved by whole pixels keeps them, as long as no pixel centre lies on its
// edge, where the rounding of the far-out coordinates would decide: an odd
// width puts every pixel centre off the band's sides and its round ends
// (an even one puts centres right on them).
constexpr int CBandReach = 256;
constexpr int CBandWidestPen = 9;
constexpr size_t CBandsKept = 4096;

// The pixels of the band from (0, 0) to (ADx, ADy), rows of equal runs
// joined into rectangles.
std::vector<QRect> BandPixels(int APenWidth, int ADx, int ADy) {
  const int margin = APenWidth + 2;
  const QPoint from(margin + std::max(0, -ADx), margin + std::max(0, -ADy));
  QImage scratch(std::abs(ADx) + 2 * margin, std::abs(ADy) + 2 * margin, QImage::Format_ARGB32_Premultiplied);
  scratch.fill(0);
  {
    QPainter painter(&scratch);
    painter.setRenderHint(QPainter::Antialiasing, false);
    BandStroke(painter, from, from + QPoint(ADx, ADy), Qt::white, APenWidth);
  }
  std::vector<QRect> rects;
  std::vector<size_t> open;  // the rectangles that reach the row above
  for (int y = 0; y < scratch.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(scratch.constScanLine(y));
    std::vector<size_t> reaching;
    int x = 0;
    while (x < scratch.width()) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int first = x;
      while (x < scratch.width() && row[x] != 0) ++x;
      const int left = first - from.x();
      const int right = x - 1 - from.x();
      const int top = y - from.y();
      const auto above = std::find_if(open.begin(), open.end(), [&](size_t i) {
        return rects[i].left() == left && rects[i].right() == right;
      });
      if (above != open.end()) {
        rects[*above].setBottom(top);
        reaching.push_back(*above);
      } else {
        rects.emplace_back(QPoint(left, top), QPoint(right, top));
        reaching.push_back(rects.size() - 1);
      }
    }
    open = std::move(reaching);
  }
  return rects;
}

const std::vector<QRect>& BandPixelsKept(int APenWidth, int ADx, int ADy) {
  // One store per thread: a bitmap may be painted off the user-interface thread.
  thread_local std::unordered_map<uint64_t, std::vector<QRect>> kept;
  const uint64_t key = (static_cast<uint64_t>(APenWidth) << 32) |
                       (static_cast<uint64_t>(ADx + CBandReach) << 16) | static_cast<uint64_t>(ADy + CBandReach);
  auto found = kept.find(key);
  if (found != kept.end()) return found->second;
  if (kept.size() >= CBandsKept) kept.clear();
  return kept.emplace(key, BandPixels(APenWidth, ADx, ADy)).first->second;
}

// Whether the painter draws a kept band's pixels as its own stroke would:
// the raster engine, aliased, opaque, in device pixels.
bool BandsKeepable(const QPainter& APainter) {
  const QPaintEngine* engine = APainter.paintEngine();
  return engine != nullptr && engine->type() == QPaintEngine::Raster &&
         !APainter.testRenderHint(QPainter::Antialiasing) && APainter.opacity() == 1.0 &&
         APainter.deviceTransform().type() == QTransform::TxNone &&
         APainter.combinedTransform().type() == QTransform::TxNone;
}

// One-pixel lines written straight into the image's memory: the pixels
// PixelsFill's rectangles would fill, in the pen's colour, without the
// painter's work per segment (a curve is thousands of segments a pixel or
// two long). Only where the painter would put exactly that colour on
// exactly those pixels: the raster engine on the image itself, aliased,
// opaque, in device pixels, writing the source (source-over with an opaque
// colour), clipped by nothing but the image and a region this device set.
class TLinePixelsWriter {
public:
  TLinePixelsWriter() = default;
  TLinePixelsWriter(const TLinePixelsWriter&) = delete;
  TLinePixelsWriter& operator=(const TLinePixelsWriter&) = delete;

  // False where the painter has to draw the line. AClipOwn: the region this
  // device set as the painter's clip, if it set one; the writer reads its
  // rectangles there instead of asking the painter for a copy per line.
  bool Open(const QPainter& APainter, QImage* AImage, const QRegion* AClipOwn, const TPenData& APen) {
    // An inverting pen changes what each pixel becomes: the painter draws it.
    if (APen.Width > 1 || APen.Mode != pmCopy || AImage == nullptr || APainter.device() != AImage) return false;
    const QImage::Format format = AImage->format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 &&
        format != QImage::Format_RGB32)
      return false;
    if (!BandsKeepable(APainter)) return false;
    const QPainter::CompositionMode mode = APainter.compositionMode();
    if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source) return false;
    const QPaintEngine* engine = APainter.paintEngine();
    if (!engine->systemClip().isEmpty() || !engine->systemRect().isNull() || !engine->coordinateOffset().isNull())
      return false;
    QRect bounds = AImage->rect();
    if (APainter.hasClipping()) {
      if (AClipOwn == nullptr) return false;
      bounds &= AClipOwn->boundingRect();
      if (AClipOwn->rectCount() > 1) {
        FRects = AClipOwn->begin();
        FRectsEnd = AClipOwn->end();
      }
    }
    if (bounds.isEmpty()) bounds = QRect(0, 0, 0, 0);
    FLeft = bounds.left();
    FTop = bounds.top();
    FRight = bounds.right();
    FBottom = bounds.bottom();
    // Read-only bits: no detach from a painter that is drawing there.
    FBits = const_cast<uchar*>(AImage->constBits());
    FStride = static_cast<size_t>(AImage->bytesPerLine());
    FValue = QtColor(APen.Color).rgba();
    FStyle = APen.Style;
    FSolid = DashPattern(APen.Style).empty();
    return true;
  }

  void Line(const TPoint& A, const TPoint& B) {
    // Every pixel lies in the box of the two ends.
    const int left = std::min(A.X, B.X), right = std::max(A.X, B.X);
    const int top = std::min(A.Y, B.Y), bottom = std::max(A.Y, B.Y);
    if (right < FLeft || left > FRight || bottom < FTop || top > FBottom) return;
    if (FSolid && FRects == nullptr && (A.X == B.X || A.Y == B.Y)) {
      // A row or a column from A up to, not including, B: the steps cut to
      // the clip's bounds.
      if (A.Y == B.Y) {
        const int first = std::max(A.X < B.X ? A.X : B.X + 1, FLeft);
        const int last = std::min(A.X < B.X ? B.X - 1 : A.X, FRight);
        if (first <= last) std::fill_n(Pixel(first, A.Y), last - first + 1, FValue);
      } else {
        const int first = std::max(A.Y < B.Y ? A.Y : B.Y + 1, FTop);
        const int last = std::min(A.Y < B.Y ? B.Y - 1 : A.Y, FBottom);
        for (int y = first; y <= last; ++y) *Pixel(A.X, y) = FValue;
      }
      return;
    }
    if (FRects == nullptr && left >= FLeft && right <= FRight && top >= FTop && bottom <= FBottom)
      LinePixelsVisit(A, B, FStyle, [this](int x, int y) { *Pixel(x, y) = FValue; });
    else
      LinePixelsVisit(A, B, FStyle, [this](int x, int y) {
        if (Inside(x, y)) *Pixel(x, y) = FValue;
      });
  }

private:
  uint32_t* Pixel(int AX, int AY) const {
    return reinterpret_cast<uint32_t*>(FBits + static_cast<size_t>(AY) * FStride) + AX;
  }

  bool Inside(int AX, int AY) const {
    if (AX < FLeft || AX > FRight || AY < FTop || AY > FBottom) return false;
    if (FRects == nullptr) return true;
    // The region's rectangles come in bands of rows, top down, each band
    // left to right.
    const QRect* rect =
        std::lower_bound(FRects, FRectsEnd, AY, [](const QRect& r, int y) { return r.bottom() < y; });
    for (; rect != FRectsEnd && rect->top() <= AY && rect->left() <= AX; ++rect)
      if (AX <= rect->right()) return true;
    return false;
  }

  uchar* FBits = nullptr;
  size_t FStride = 0;
  uint32_t FValue = 0;
  TPenStyle FStyle = psSolid;
  bool FSolid = true;
  // The clip's bounds within the image (empty: Right < Left); with more
  // than one rectangle, the clip's rectangles as well (the device's region).
  int FLeft = 0, FTop = 0, FRight = -1, FBottom = -1;
  const QRect* FRects = nullptr;
  const QRect* FRectsEnd = nullptr;
};

QImage& ReadableImage(TCanvasDevice& ADevice) {
  auto* device = dynamic_cast<TQtCanvasDevice*>(&ADevice);
  if (!device || !device->Image()) throw EInvalidOperation("The source canvas's pixels cannot be read");
  return *device->Image();
}

// Regions of more points than this (a curve's area) are made on the painter
// only when something other than an alpha blend draws through them: the
// painter's region of a polygon of thousands of points costs tens of
// milliseconds, the blend clips in software instead.
constexpr size_t CClipPointsOnPainterMax = 64;

size_t RegionPointsCount(const std::vector<TRegion::TStep>& ASteps) {
  size_t count = 0;
  for (const TRegion::TStep& step : ASteps) count += step.Nested ? RegionPointsCount(step.Steps) : step.Points.size();
  return count;
}

// Each byte of AValue times AFactor / 255, rounded as the painter's blend
// rounds it (two bytes at a time).
inline uint32_t PixelBytesMul(uint32_t AValue, uint32_t AFactor) {
  uint32_t low = (AValue & 0xFF00FFu) * AFactor;
  low = ((low + ((low >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
  uint32_t high = ((AValue >> 8) & 0xFF00FFu) * AFactor;
  high = (high + ((high >> 8) & 0xFF00FFu) + 0x800080u) & 0xFF00FF00u;
  return high | low;
}

// The premultiplied source pixel over the destination pixels of a run:
// each channel d' = s + d * (255 - source alpha) / 255, as the painter's
// source-over blend computes it.
// A run shares one source pixel (a row of a column stretched over the
// width), so its cost is that of the destination pixels alone: four at a
// time where the processor has SSE2, with the same arithmetic per byte (the
// products fit 16 bits, the sums of source and product are taken per pixel
// as 32-bit words, as the single pixel's sum is).
#if defined(KYX_QTCANVAS_AVX2)
// Eight pixels at a time where the processor has AVX2 (asked once), with
// the SSE2 steps per 128-bit half: unpacking and packing keep to their half,
// so the bytes come back in their places. The pixels done.
__attribute__((target("avx2"))) int32_t PixelsBlendOverAvx2(uint32_t* ADest, int32_t ACount, uint32_t ASource,
                                                            uint32_t ARest) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(ARest));
  const __m256i half = _mm256_set1_epi16(0x80);
  const __m256i source = _mm256_set1_epi32(static_cast<int>(ASource));
  int32_t k = 0;
  for (; k + 8 <= ACount; k += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ADest + k));
    // Each 16-bit lane: x = d * rest, then (x + (x >> 8) + 0x80) >> 8.
    const __m256i xl = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), factor);
    const __m256i xh = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), factor);
    const __m256i pl = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(xl, _mm256_srli_epi16(xl, 8)), half), 8);
    const __m256i ph = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(xh, _mm256_srli_epi16(xh, 8)), half), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ADest + k), _mm256_add_epi32(source, _mm256_packus_epi16(pl, ph)));
  }
  // Back to the SSE2 steps without the cost of a change of state.
  _mm256_zeroupper();
  return k;
}

bool ProcessorHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

void PixelsBlendOver(uint32_t* ADest, int32_t ACount, uint32_t ASource) {
  const uint32_t alpha = ASource >> 24;
  if (alpha == 255) {
    std::fill_n(ADest, ACount, ASource);
    return;
  }
  if (ASource == 0) return;
  const uint32_t rest = 255 - alpha;
  int32_t k = 0;
#if defined(KYX_QTCANVAS_AVX2)
  if (ACount >= 8 && ProcessorHasAvx2()) k = PixelsBlendOverAvx2(ADest, ACount, ASource, rest);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i factor = _mm_set1_epi16(static_cast<short>(rest));
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i source = _mm_set1_epi32(static_cast<int>(ASource));
  // Each 16-bit lane: x = d * rest, then (x + (x >> 8) + 0x80) >> 8.
  auto bytesMul = [&](__m128i AWords) {
    const __m128i x = _mm_mullo_epi16(AWords, factor);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), half), 8);
  };
  for (; k + 4 <= ACount; k += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ADest + k));
    const __m128i product = _mm_packus_epi16(bytesMul(_mm_unpacklo_epi8(d, zero)), bytesMul(_mm_unpackhi_epi8(d, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADest + k), _mm_add_epi32(source, product));
  }
#endif
  for (; k < ACount; ++k) ADest[k] = ASource + PixelBytesMul(ADest[k], rest);
}

// A hash of a region's steps (shapes, fill rules, modes and nesting).
uint64_t RegionStepsHash(const std::vector<TRegion::TStep>& ASteps, uint64_t AHash = 14695981039346656037ull) {
  auto mix = [&AHash](uint64_t AValue) { AHash = (AHash ^ AValue) * 1099511628211ull; };
  mix(ASteps.size());
  for (const TRegion::TStep& step : ASteps) {
    mix(static_cast<uint64_t>(step.Mode) * 4 + static_cast<uint64_t>(step.FillMode) * 2 + (step.Nested ? 1 : 0));
    mix(step.Points.size());
    for (const TPoint& p : step.Points)
      mix((static_cast<uint64_t>(static_cast<uint32_t>(p.X)) << 32) | static_cast<uint32_t>(p.Y));
    if (step.Nested) AHash = RegionStepsHash(step.Steps, AHash);
  }
  return AHash;
}

bool RegionStepsEqual(const std::vector<TRegion::TStep>& A, const std::vector<TRegion::TStep>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    const TRegion::TStep& a = A[i];
    const TRegion::TStep& b = B[i];
    if (a.Mode != b.Mode || a.FillMode != b.FillMode || a.Nested != b.Nested || a.Points != b.Points ||
        !RegionStepsEqual(a.Steps, b.Steps))
      return false;
  }
  return true;
}

// The row runs of the clip regions blended through lately. A row's runs
// depend on nothing but the region and the rows worked out, so a blend
// through an equal region (compared in full) over the same rows takes them
// from here: a repaint of unchanged curves does not work out their areas'
// many-pointed regions again. The entry used longest ago makes room.
class TClipRunsCache {
public:
  struct TEntry {
    uint64_t Hash = 0;
    std::vector<TRegion::TStep> Steps;
    int32_t RowFrom = 0, RowTo = 0;
    // The rows the region reaches within RowFrom .. RowTo - 1; row y's runs:
    // Runs[RowStart[y - Top] .. RowStart[y - Top + 1]).
    int32_t Top = 0, Bottom = 0;
    std::vector<uint32_t> RowStart;
    std::vector<TRegionRows::TRun> Runs;
    uint64_t Used = 0;
  };

  // The runs of AClip in rows ARowFrom .. ARowTo - 1, worked out when no
  // entry holds them.
  const TEntry& Get(const TRegion& AClip, int32_t ARowFrom, int32_t ARowTo) {
    const uint64_t hash = RegionStepsHash(AClip.Steps());
    ++FClock;
    for (TEntry& entry : FEntries)
      if (entry.Hash == hash && entry.RowFrom == ARowFrom && entry.RowTo == ARowTo &&
          RegionStepsEqual(entry.Steps, AClip.Steps())) {
        entry.Used = FClock;
        return entry;
      }
    TEntry fresh;
    fresh.Hash = hash;
    fresh.Steps = AClip.Steps();
    fresh.RowFrom = ARowFrom;
    fresh.RowTo = ARowTo;
    TRegionRows rows(AClip, ARowFrom, ARowTo);
    int32_t top = 0, bottom = 0;
    rows.RowsBoundsGet(top, bottom);
    fresh.Top = std::max(ARowFrom, top);
    fresh.Bottom = std::max(fresh.Top, std::min(ARowTo, bottom));
    fresh.RowStart.reserve(static_cast<size_t>(fresh.Bottom - fresh.Top) + 1);
    fresh.RowStart.push_back(0);
    for (int32_t y = fresh.Top; y < fresh.Bottom; ++y) {
      const std::vector<TRegionRows::TRun>& runs = rows.RowGet(y);
      fresh.Runs.insert(fresh.Runs.end(), runs.begin(), runs.end());
      fresh.RowStart.push_back(static_cast<uint32_t>(fresh.Runs.size()));
    }
    fresh.Used = FClock;
    if (FEntries.size() < CEntriesMax) {
      FEntries.push_back(std::move(fresh));
      return FEntries.back();
    }
    TEntry& oldest = *std::min_element(FEntries.begin(), FEntries.end(),
                                       [](const TEntry& A, const TEntry& B) { return A.Used < B.Used; });
    oldest = std::move(fresh);
    return oldest;
  }

private:
  // Two areas for each of 16 curves.
  static constexpr size_t CEntriesMax = 32;
  std::vector<TEntry> FEntries;
  uint64_t FClock = 0;
};

// The cache of the user-interface thread (painting happens there only).
TClipRunsCache& ClipRunsCache() {
  thread_local TClipRunsCache cache;
  return cache;
}

// ASource's rectangle stretched over ADest of ATarget (nearest source pixel
// of each target pixel's centre), blended premultiplied through AClip.
void ImageAlphaBlendClipped(QImage& ATarget, const TRect& ADest, const QImage& ASource, const TRect& ASourceRect,
                            const TRegion& AClip) {
  int32_t top = std::max(ADest.Top, 0);
  int32_t bottom = std::min(ADest.Bottom, ATarget.height());
  const int32_t left = std::max(ADest.Left, 0);
  const int32_t right = std::min(ADest.Right, ATarget.width());
  if (top >= bottom || left >= right) return;
  const int64_t dw = ADest.Width(), dh = ADest.Height();
  const int64_t sw = ASourceRect.Width(), sh = ASourceRect.Height();
  auto sourceRow = [&](int32_t AY) {
    return ASourceRect.Top + static_cast<int32_t>((2 * (static_cast<int64_t>(AY) - ADest.Top) + 1) * sh / (2 * dh));
  };
  const bool oneColumn = sw == 1;
  auto rowClear = [&](int32_t AY) {
    return reinterpret_cast<const uint32_t*>(ASource.constScanLine(sourceRow(AY)))[ASourceRect.Left] == 0;
  };
  // A column's fully transparent rows at either end change nothing: the
  // clip's rows are not even worked out there.
  if (oneColumn) {
    while (top < bottom && rowClear(top)) ++top;
    while (top < bottom && rowClear(bottom - 1)) --bottom;
    if (top >= bottom) return;
  }
  const TClipRunsCache::TEntry& rows = ClipRunsCache().Get(AClip, top, bottom);
  top = rows.Top;
  bottom = rows.Bottom;
  if (top >= bottom) return;
  std::vector<int32_t> sourceX;
  if (!oneColumn) {
    sourceX.resize(static_cast<size_t>(right - left));
    for (int32_t x = left; x < right; ++x)
      sourceX[static_cast<size_t>(x - left)] =
          ASourceRect.Left + static_cast<int32_t>((2 * (x - ADest.Left) + 1) * sw / (2 * dw));
  }
  uchar* bits = const_cast<uchar*>(ATarget.constBits());
  for (int32_t y = top; y < bottom; ++y) {
    const int32_t sy = sourceRow(y);
    const auto* from = reinterpret_cast<const uint32_t*>(ASource.constScanLine(sy));
    // A fully transparent row of a column changes nothing.
    if (oneColumn && from[ASourceRect.Left] == 0) continue;
    const size_t row = static_cast<size_t>(y - top);
    const TRegionRows::TRun* run = rows.Runs.data() + rows.RowStart[row];
    const TRegionRows::TRun* runsEnd = rows.Runs.data() + rows.RowStart[row + 1];
    auto* to = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(y) * static_cast<size_t>(ATarget.bytesPerLine()));
    for (; run != runsEnd; ++run) {
      const int32_t first = std::max(run->Left, left), end = std::min(run->Right, right);
      if (first >= end) continue;
      if (oneColumn) {
        PixelsBlendOver(to + first, end - first, from[ASourceRect.Left]);
        continue;
      }
      for (int32_t x = first; x < end; ++x) PixelsBlendOver(to + x, 1, from[sourceX[static_cast<size_t>(x - left)]]);
    }
  }
}

}  // namespace

struct TQtCanvasDevice::TImpl {
  // The clip region as selected, and whether the painter has it.
  std::unique_ptr<TRegion> Clip;
  bool ClipOnPainter = true;
  // The region given to the painter for Clip while ClipOnPainter.
  QRegion PainterClip;

  // The painter's clip as this device set it, or none.
  const QRegion* PainterClipOwn() const { return Clip != nullptr && ClipOnPainter ? &PainterClip : nullptr; }

  // The last font asked for, made once.
  bool FontKnown = false;
  TFontData FontData;
  QFont Font;

  const QFont& FontOf(const TFontData& AFont) {
    if (!FontKnown || !(FontData == AFont)) {
      Font = QtFontMake(AFont);
      FontData = AFont;
      FontKnown = true;
    }
    return Font;
  }
};

TQtCanvasDevice::TQtCanvasDevice(QPainter& APainter, int32_t APixelsPerInch, QImage* AImage)
    : FPainter(APainter), FPixelsPerInch(APixelsPerInch), FImage(AImage), FImpl(std::make_unique<TImpl>()) {
  if (FPainter.isActive()) {
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    FPainter.setRenderHint(QPainter::TextAntialiasing, true);
  }
}

TQtCanvasDevice::~TQtCanvasDevice() = default;

TRect TQtCanvasDevice::ExtentGet() const {
  const QPaintDevice* device = FPainter.device();
  if (device == nullptr) return TRect{};
  return TRect{0, 0, device->width(), device->height()};
}

void TQtCanvasDevice::ClipSet(const TRegion* ARegion) {
  if (!FPainter.isActive()) return;
  if (!ARegion) {
    FImpl->Clip.reset();
    FImpl->ClipOnPainter = true;
    FImpl->PainterClip = QRegion();
    FPainter.setClipping(false);
    return;
  }
  FImpl->Clip = std::make_unique<TRegion>(*ARegion);
  FImpl->ClipOnPainter = RegionPointsCount(ARegion->Steps()) <= CClipPointsOnPainterMax;
  FImpl->PainterClip = FImpl->ClipOnPainter ? QtRegion(ARegion->Steps()) : QRegion();
  if (FImpl->ClipOnPainter) FPainter.setClipRegion(FImpl->PainterClip);
}

void TQtCanvasDevice::ClipRealize() {
  if (FImpl->ClipOnPainter) return;
  FImpl->ClipOnPainter = true;
  if (!FImpl->Clip) return;
  FImpl->PainterClip = QtRegion(FImpl->Clip->Steps());
  FPainter.setClipRegion(FImpl->PainterClip);
}

void TQtCanvasDevice::FillRect(const TRect& ARect, const TBrushData& ABrush) {
  if (!FPainter.isActive() || ABrush.Style == bsClear) return;
  ClipRealize();
  FPainter.fillRect(QtRect(ARect), QtColor(ABrush.Color));
}

void TQtCanvasDevice::Line(const TPoint& A, const TPoint& B, const TPenData& APen) {
  if (!FPainter.isActive() || !PenVisible(APen)) return;
  ClipRealize();
  const TPenModeScope mode(FPainter, APen);
  if (APen.Width <= 1) {
    TLinePixelsWriter writer;
    if (writer.Open(FPainter, FImage, FImpl->PainterClipOwn(), APen))
      writer.Line(A, B);
    else
      PixelsFill(FPainter, LinePixels(A, B, APen.Style), QtColor(APen.Color));
    return;
  }
  if (!DashPattern(APen.Style).empty()) {
    // The pattern starts at A's pixel edge and ends before B's pixel, as a
    // thin line covers A and leaves B out.
    const double length = std::hypot(B.X - A.X, B.Y - A.Y);
    if (length == 0) return;
    const double ux = (B.X - A.X) / length / 2;
    const double uy = (B.Y - A.Y) / length / 2;
    FPainter.save();
    FPainter.setPen(WidePen(APen, Qt::FlatCap));
    FPainter.drawLine(QPointF(A.X + 0.5 - ux, A.Y + 0.5 - uy), QPointF(B.X + 0.5 - ux, B.Y + 0.5 - uy));
    FPainter.restore();
    return;
  }
  const QColor color = QtColor(APen.Color);
  const int dx = B.X - A.X;
  const int dy = B.Y - A.Y;
  // A longer horizontal or vertical line is a kept one drawn out: every
  // row (column) of its band runs from one round end to the other.
  const bool alongAxis = dx == 0 || dy == 0;
  const int length = std::abs(dx) + std::abs(dy);
  if (APen.Width % 2 == 1 && APen.Width <= CBandWidestPen &&
      ((std::abs(dx) <= CBandReach && std::abs(dy) <= CBandReach) || alongAxis) && BandsKeepable(FPainter)) {
    if (!alongAxis || length <= CBandReach) {
      for (const QRect& rect : BandPixelsKept(APen.Width, dx, dy)) FPainter.fillRect(rect.translated(A.X, A.Y), color);
      return;
    }
    const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
    const int sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    const int extra = length - CBandReach;
    // The far end's pixels move by the extra length; those across the
    // middle are the band's sides and stretch by it.
    const int middle = CBandReach / 2;
    for (QRect rect : BandPixelsKept(APen.Width, sx * CBandReach, sy * CBandReach)) {
      // The rectangle's two edges, measured along the line.
      const int edge1 = sx != 0 ? sx * rect.left() : sy * rect.top();
      const int edge2 = sx != 0 ? sx * rect.right() : sy * rect.bottom();
      if (std::min(edge1, edge2) > middle) {
        rect.translate(sx * extra, sy * extra);
      } else if (std::max(edge1, edge2) > middle) {
        if (sx > 0) rect.setRight(rect.right() + extra);
        if (sx < 0) rect.setLeft(rect.left() - extra);
        if (sy > 0) rect.setBottom(rect.bottom() + extra);
        if (sy < 0) rect.setTop(rect.top() - extra);
      }
      FPainter.fillRect(rect.translated(A.X, A.Y), color);
    }
    return;
  }
  FPainter.save();
  BandStroke(FPainter, QPoint(A.X, A.Y), QPoint(B.X, B.Y), color, APen.Width);
  FPainter.restore();
}

void TQtCanvasDevice::PolyPolyline(const std::vector<TPoint>& APoints, const std::vector<int32_t>& ACounts,
                                   const TPenData& APen) {
  if (!FPainter.isActive() || !PenVisible(APen) || APoints.size() < 2) return;
  ClipRealize();
  TLinePixelsWriter writer;
  if (!writer.Open(FPainter, FImage, FImpl->PainterClipOwn(), APen)) {
    TCanvasDevice::PolyPolyline(APoints, ACounts, APen);
    return;
  }
  PolylineRunsVisit(APoints, ACounts, [&](const TPoint& A, const TPoint& B) { writer.Line(A, B); });
}

void TQtCanvasDevice::Rectangle(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) {
  if (!FPainter.isActive() || ARect.IsEmpty()) return;
  ClipRealize();
  const TPenModeScope mode(FPainter, APen);
  FillRect(ARect, ABrush);
  if (!PenVisible(APen)) return;
  if (APen.Width <= 1) {
    const TPoint corners[] = {{ARect.Left, ARect.Top},
                              {ARect.Right - 1, ARect.Top},
                              {ARect.Right - 1, ARect.Bottom - 1},
                              {ARect.Left, ARect.Bottom - 1}};
    // Each side leaves out its end, which the next side begins with; a
    // rectangle one pixel wide or high still gets its pixels.
    for (int i = 0; i < 4; ++i) {
      const TPoint& from = corners[i];
      const TPoint& to = corners[(i + 1) % 4];
      if (from == to)
        PixelsFill(FPainter, QPolygon({QPoint(from.X, from.Y)}), QtColor(APen.Color));
      else
        Line(from, to, APen);
    }
    return;
  }
  FPainter.save();
  FPainter.setPen(WidePen(APen, Qt::SquareCap));
  FPainter.setBrush(Qt::NoBrush);
  FPainter.drawRect(QRectF(ARect.Left + 0.5, ARect.Top + 0.5, ARect.Width() - 1, ARect.Height() - 1));
  FPainter.restore();
}

void TQtCanvasDevice::Ellipse(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) {
  if (!FPainter.isActive() || ARect.IsEmpty()) return;
  ClipRealize();
  const TPenModeScope mode(FPainter, APen);
  FPainter.save();
  FPainter.setBrush(ABrush.Style == bsClear ? QBrush(Qt::NoBrush) : QBrush(QtColor(ABrush.Color)));
  // An aliased outline lies right of and below its path, so the path runs
  // one pixel inside the right and bottom edges. Without a pen the brush
  // draws the outline, so that the filled shape has the same pixels.
  if (PenVisible(APen))
    FPainter.setPen(QPen(QtColor(APen.Color), APen.Width));
  else if (ABrush.Style != bsClear)
    FPainter.setPen(QPen(QtColor(ABrush.Color), 1));
  else
    FPainter.setPen(Qt::NoPen);
  FPainter.drawEllipse(QRect(ARect.Left, ARect.Top, ARect.Width() - 1, ARect.Height() - 1));
  FPainter.restore();
}

void TQtCanvasDevice::Polygon(const std::vector<TPoint>& APoints, const TPenData& APen, const TBrushData& ABrush) {
  if (!FPainter.isActive()) return;
  ClipRealize();
  const TPenModeScope mode(FPainter, APen);
  FPainter.save();
  FPainter.setBrush(ABrush.Style == bsClear ? QBrush(Qt::NoBrush) : QBrush(QtColor(ABrush.Color)));
  if (PenVisible(APen))
    FPainter.setPen(QPen(QtColor(APen.Color), APen.Width));
  else
    FPainter.setPen(Qt::NoPen);
  FPainter.drawPolygon(QtPolygon(APoints), Qt::OddEvenFill);
  FPainter.restore();
}

TFontMetrics TQtCanvasDevice::FontMetricsGet(const TFontData& AFont) {
  const QFont& font = FImpl->FontOf(AFont);
  const QFontMetrics metrics(font);
  TFontMetrics result;
  result.Ascent = metrics.ascent();
  result.Descent = metrics.descent();
  result.Height = result.Ascent + result.Descent;
  result.InternalLeading = result.Height - font.pixelSize();
  result.ExternalLeading = metrics.leading();
  result.AveCharWidth = metrics.averageCharWidth();
  return result;
}

int32_t TQtCanvasDevice::TextWidth(const TFontData& AFont, std::string_view AText) {
  const QFontMetrics metrics(FImpl->FontOf(AFont));
  return metrics.horizontalAdvance(QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())));
}

void TQtCanvasDevice::TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
                              const TTextOutState& AState) {
  if (!FPainter.isActive() || AText.empty()) return;
  ClipRealize();
  const QFont& font = FImpl->FontOf(AFont);
  const QFontMetrics metrics(font);
  const QString text = QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
  const int ascent = metrics.ascent();
  const int height = ascent + metrics.descent();
  const QColor color = QtColor(AState.TextColor);

  FPainter.save();
  if (AState.Clipped) FPainter.setClipRect(QtRect(AState.ClipRect), Qt::IntersectClip);
  FPainter.translate(APoint.X, APoint.Y);
  // Orientation turns counter-clockwise on the screen; Qt turns clockwise.
  if (AFont.Orientation != 0) FPainter.rotate(-AFont.Orientation / 10.0);
  if (AState.BkMode == OPAQUE)
    FPainter.fillRect(QRect(0, 0, metrics.horizontalAdvance(text), height), QtColor(AState.BkColor));
  FPainter.setFont(font);
  FPainter.setPen(color);
  FPainter.drawText(QPointF(0, ascent), text);
  if (AState.UnderlineIndex >= 0 && static_cast<size_t>(AState.UnderlineIndex) < AText.size()) {
    const auto index = static_cast<qsizetype>(AState.UnderlineIndex);
    const QString before = QString::fromUtf8(AText.data(), index);
    const QString marked = QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())).mid(before.size(), 1);
    // At least a pixel under the baseline, clear of the letters.
    FPainter.fillRect(QRect(metrics.horizontalAdvance(before), ascent + std::max(1, metrics.underlinePos()),
                            metrics.horizontalAdvance(marked), std::max(1, metrics.lineWidth())),
                      color);
  }
  FPainter.restore();
}

TColor TQtCanvasDevice::PixelGet(int32_t AX, int32_t AY) {
  if (!FImage || AX < 0 || AY < 0 || AX >= FImage->width() || AY >= FImage->height()) return static_cast<TColor>(-1);
  const uchar* pixel = FImage->constScanLine(AY) + static_cast<size_t>(AX) * (FImage->depth() / 8);
  return static_cast<TColor>(pixel[2] | (pixel[1] << 8) | (pixel[0] << 16));
}

void TQtCanvasDevice::PixelSet(int32_t AX, int32_t AY, TColor AColor) {
  if (!FPainter.isActive()) return;
  ClipRealize();
  FPainter.fillRect(QRect(AX, AY, 1, 1), QtColor(AColor));
}

void TQtCanvasDevice::CopyRect(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect,
                               TColor ATransparent) {
  if (!FPainter.isActive() || ADest.IsEmpty() || ASourceRect.IsEmpty()) return;
  ClipRealize();
  QImage& source = ReadableImage(ASource);
  if (ATransparent == clNone && source.format() == QImage::Format_ARGB32_Premultiplied &&
      FPainter.device() != &source && source.rect().contains(QtRect(ASourceRect))) {
    // The pixels as they are, read in place.
    FPainter.save();
    FPainter.setCompositionMode(QPainter::CompositionMode_Source);
    FPainter.drawImage(QtRect(ADest), source, QtRect(ASourceRect));
    FPainter.restore();
    return;
  }
  QImage part = source.copy(QtRect(ASourceRect)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter::CompositionMode mode = QPainter::CompositionMode_Source;
  if (ATransparent != clNone) {
    // Pixels of the transparent colour vanish; every other one is drawn
    // opaque.
    const int32_t rgb = ColorToRGB(ATransparent);
    const uint32_t key = static_cast<uint32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    for (int y = 0; y < part.height(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(part.scanLine(y));
      for (int x = 0; x < part.width(); ++x)
        row[x] = (row[x] & 0x00FFFFFFu) == key ? 0u : (row[x] | 0xFF000000u);
    }
    mode = QPainter::CompositionMode_SourceOver;
  }
  FPainter.save();
  FPainter.setCompositionMode(mode);
  FPainter.drawImage(QtRect(ADest), part);
  FPainter.restore();
}

void TQtCanvasDevice::AlphaBlend(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect) {
  if (!FPainter.isActive() || ADest.IsEmpty() || ASourceRect.IsEmpty()) return;
  QImage& source = ReadableImage(ASource);
  if (FImpl->Clip != nullptr && FImage != nullptr && FPainter.device() == FImage &&
      FImage->format() == QImage::Format_ARGB32_Premultiplied &&
      source.format() == QImage::Format_ARGB32_Premultiplied && source.rect().contains(QtRect(ASourceRect)) &&
      FPainter.worldTransform().isIdentity() && &source != FImage) {
    // Under a clip of this device's own (a curve's area): clipped in
    // software. Qt would scale the source to the whole destination first.
    ImageAlphaBlendClipped(*FImage, ADest, source, ASourceRect, *FImpl->Clip);
    return;
  }
  ClipRealize();
  const QImage part = source.copy(QtRect(ASourceRect)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  FPainter.save();
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  FPainter.drawImage(QtRect(ADest), part);
  FPainter.restore();
}

namespace {

QImage* ImageOf(QPaintDevice* ADevice) {
  return ADevice && ADevice->devType() == QInternal::Image ? static_cast<QImage*>(ADevice) : nullptr;
}

// A painter of the device's own, begun before the device that uses it.
struct TOwnPainter {
  explicit TOwnPainter(QPaintDevice& ADevice) {
    if (!HeldPainter.begin(&ADevice)) throw EInvalidOperation("The device cannot be painted on");
  }
  QPainter HeldPainter;
};

class TQtOwnPainterDevice : private TOwnPainter, public TQtCanvasDevice {
public:
  explicit TQtOwnPainterDevice(QPaintDevice& ADevice)
      : TOwnPainter(ADevice), TQtCanvasDevice(HeldPainter, ADevice.logicalDpiY(), ImageOf(&ADevice)) {}
};

}  // namespace

std::unique_ptr<TCanvas> QtCanvasCreate(QPainter& APainter) {
  QPaintDevice* target = APainter.device();
  const int32_t ppi = target ? target->logicalDpiY() : ScreenPixelsPerInchY();
  return std::make_unique<TCanvas>(std::make_unique<TQtCanvasDevice>(APainter, ppi, ImageOf(target)));
}

std::unique_ptr<TCanvas> QtCanvasCreate(QPaintDevice& ADevice) {
  return std::make_unique<TCanvas>(std::make_unique<TQtOwnPainterDevice>(ADevice));
}

namespace {

// An image and the painter on it, made before the device that uses them.
struct TImagePainter {
  explicit TImagePainter(QImage AImage) : HeldImage(std::move(AImage)) {
    if (!HeldImage.isNull()) HeldPainter.begin(&HeldImage);
  }
  QImage HeldImage;
  QPainter HeldPainter;
};

class TQtImageDevice : private TImagePainter, public TQtCanvasDevice {
public:
  TQtImageDevice(QImage AImage, int32_t APixelsPerInch)
      : TImagePainter(std::move(AImage)),
        TQtCanvasDevice(HeldPainter, APixelsPerInch, HeldImage.isNull() ? nullptr : &HeldImage) {}
};

// The screen's measuring device: its scratch pixel is no drawing area.
class TQtScreenDevice : public TQtImageDevice {
public:
  using TQtImageDevice::TQtImageDevice;
  TRect ExtentGet() const override { return TRect{}; }
};

}  // namespace

std::unique_ptr<TCanvasDevice> TQtGraphicsService::BitmapDeviceCreate(TBitmap& ABitmap) {
  QImage image;
  if (!ABitmap.Empty()) {
    const bool wide = ABitmap.PixelFormat() == pf32bit;
    image = QImage(ABitmap.ScanLine(0), ABitmap.Width(), ABitmap.Height(), ABitmap.Width() * ABitmap.BytesPerPixel(),
                   wide ? QImage::Format_ARGB32_Premultiplied : QImage::Format_BGR888);
  }
  return std::make_unique<TQtImageDevice>(std::move(image), ScreenPixelsPerInchY());
}

std::unique_ptr<TCanvasDevice> TQtGraphicsService::ScreenDeviceCreate() {
  QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
  scratch.fill(0);
  return std::make_unique<TQtScreenDevice>(std::move(scratch), ScreenPixelsPerInchY());
}

}  // namespace kyx
