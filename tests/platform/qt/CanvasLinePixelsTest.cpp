// One-pixel lines on an image are written into its memory by the canvas
// itself; they must take the very pixels the painter fills for them on any
// other device. Each case draws the same random segments (every octant,
// 0 to 300 pixels long, partly and wholly off the image, in several
// colours and pen styles, as single LineTo calls and as runs of
// polylines) on an image and on a pixmap (the painter's own drawing) and
// compares them pixel for pixel.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/qt/CanvasTestFixture.h"

namespace kyx {
namespace {

using CanvasLinePixels = test::CanvasTest;

constexpr int CWidth = 200;
constexpr int CHeight = 150;

enum TClipKind : uint8_t { ckNone, ckRect, ckRects, ckPolygon, ckManyPointPolygon, ckPainterClip };

struct TLinePixelsCase {
  const char* Name;
  QImage::Format Format;
  TClipKind Clip;
  // The painter is moved by this before the canvas is made on it.
  QPoint Translate;
};

// A star around the image's middle: concave, with edges of every slope.
std::vector<TPoint> StarPoints(int APoints) {
  std::vector<TPoint> points;
  for (int i = 0; i < 2 * APoints; ++i) {
    const double angle = std::numbers::pi * i / APoints;
    const double radius = i % 2 == 0 ? 90.0 : 35.0;
    points.push_back({static_cast<int32_t>(std::lround(CWidth / 2 + radius * std::cos(angle))),
                      static_cast<int32_t>(std::lround(CHeight / 2 + radius * std::sin(angle)))});
  }
  return points;
}

// Selects the case's clip on the canvas (the painter's own clip is set
// before the canvas is made).
void ClipSelect(TCanvas& ACanvas, TClipKind AClip) {
  TRegion region;
  switch (AClip) {
    case ckNone:
    case ckPainterClip: return;
    case ckRect: region = TRegion::RectRegion({-20, 17, 161, 400}); break;
    case ckRects:
      region = TRegion::RectRegion({5, 5, 60, 140});
      region.Combine(TRegion::RectRegion({40, 30, 190, 70}), RGN_OR);
      region.Combine(TRegion::RectRegion({100, 90, 230, 120}), RGN_OR);
      region.Combine(TRegion::RectRegion({20, 50, 30, 60}), RGN_DIFF);
      break;
    case ckPolygon: region = TRegion::PolygonRegion(StarPoints(7), ALTERNATE); break;
    // More points than the painter is given at once: set when a line
    // needs it.
    case ckManyPointPolygon: region = TRegion::PolygonRegion(StarPoints(60), WINDING); break;
  }
  ACanvas.SelectClipRgn(&region);
}

// Random segments drawn the same way on every canvas.
struct TSegmentsDraw {
  unsigned Seed;

  void operator()(TCanvas& ACanvas) const {
    std::mt19937 random(Seed);
    auto uniform = [&](int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(random); };
    const TColor colours[] = {clBlack, clRed, clBlue, static_cast<TColor>(0x00336699), clLime};
    const TPenStyle styles[] = {psSolid, psSolid, psSolid, psDash, psDot, psDashDot, psDashDotDot, psInsideFrame};
    auto segmentEnd = [&](const TPoint& AFrom) {
      // The longer axis 0 to 300 pixels, the shorter one up to as long,
      // either sign on each: every octant.
      const int length = uniform(0, 300);
      int along = uniform(0, 1) == 0 ? length : -length;
      // Rows and columns one time in four.
      int across = uniform(0, 3) == 0 ? 0 : uniform(-length, length);
      if (uniform(0, 1) == 0) std::swap(along, across);
      return TPoint{AFrom.X + along, AFrom.Y + across};
    };
    for (int k = 0; k < 600; ++k) {
      ACanvas.Pen()->SetColor(colours[uniform(0, 4)]);
      ACanvas.Pen()->SetStyle(styles[uniform(0, 7)]);
      // Starts up to 350 pixels off the image: some segments miss it.
      TPoint from{uniform(-350, CWidth + 350), uniform(-350, CHeight + 350)};
      if (uniform(0, 2) != 0) from = {uniform(-10, CWidth + 10), uniform(-10, CHeight + 10)};
      if (uniform(0, 1) == 0) {
        const TPoint to = segmentEnd(from);
        ACanvas.MoveTo(from.X, from.Y);
        ACanvas.LineTo(to.X, to.Y);
        continue;
      }
      // A curve: short steps and a few long ones, in one run or in several
      // apart (some of a single point).
      std::vector<TPoint> points{from};
      const int count = uniform(2, 40);
      for (int i = 0; i < count; ++i) {
        const TPoint last = points.back();
        points.push_back(uniform(0, 5) == 0 ? segmentEnd(last)
                                             : TPoint{last.X + uniform(-3, 3), last.Y + uniform(-3, 3)});
      }
      if (uniform(0, 1) == 0) {
        ACanvas.Polyline(points);
        continue;
      }
      std::vector<int32_t> counts;
      for (size_t left = points.size(); left > 0;) {
        counts.push_back(std::min(static_cast<int32_t>(left), uniform(1, 8)));
        left -= static_cast<size_t>(counts.back());
      }
      ACanvas.PolyPolyline(points, counts);
    }
  }
};

// Draws on APaintDevice through a painter prepared as the case says.
void CaseDraw(QPaintDevice& APaintDevice, const TLinePixelsCase& ACase, const TSegmentsDraw& ADraw) {
  QPainter painter(&APaintDevice);
  painter.fillRect(0, 0, CWidth, CHeight, Qt::white);
  if (ACase.Clip == ckPainterClip) painter.setClipRect(QRect(30, 20, 120, 100));
  painter.translate(ACase.Translate);
  std::unique_ptr<TCanvas> canvas = QtCanvasCreate(painter);
  ClipSelect(*canvas, ACase.Clip);
  ADraw(*canvas);
}

TEST_F(CanvasLinePixels, ImageTakesThePixelsThePainterFills) {
  const TLinePixelsCase cases[] = {
      {"no clip", QImage::Format_ARGB32_Premultiplied, ckNone, {}},
      {"rectangle clip", QImage::Format_ARGB32_Premultiplied, ckRect, {}},
      {"rectangles clip", QImage::Format_ARGB32_Premultiplied, ckRects, {}},
      {"polygon clip", QImage::Format_ARGB32_Premultiplied, ckPolygon, {}},
      {"many-point polygon clip", QImage::Format_ARGB32_Premultiplied, ckManyPointPolygon, {}},
      {"ARGB32, rectangles clip", QImage::Format_ARGB32, ckRects, {}},
      {"RGB32, polygon clip", QImage::Format_RGB32, ckPolygon, {}},
      // The painter's own state: the painter draws.
      {"clip of the painter", QImage::Format_ARGB32_Premultiplied, ckPainterClip, {}},
      {"moved painter", QImage::Format_ARGB32_Premultiplied, ckRects, {7, -5}},
      {"24-bit image", QImage::Format_RGB888, ckRect, {}},
  };
  unsigned seed = 1;
  for (const TLinePixelsCase& c : cases) {
    const TSegmentsDraw draw{seed++};
    QImage image(CWidth, CHeight, c.Format);
    CaseDraw(image, c, draw);
    QPixmap pixmap(CWidth, CHeight);
    CaseDraw(pixmap, c, draw);
    const QImage drawn = image.convertToFormat(QImage::Format_RGB32);
    const QImage painted = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    int inked = 0;
    std::string first;
    for (int y = 0; y < CHeight; ++y)
      for (int x = 0; x < CWidth; ++x) {
        inked += painted.pixel(x, y) != 0xFFFFFFFFu;
        if (drawn.pixel(x, y) == painted.pixel(x, y)) continue;
        if (differing++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(differing, 0) << c.Name << ": first at " << first;
    // The segments reach the image and the clip lets a good part through.
    EXPECT_GT(inked, CWidth * CHeight / 20) << c.Name;
  }
}

}  // namespace
}  // namespace kyx
