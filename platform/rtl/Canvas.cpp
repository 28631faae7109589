#include "platform/rtl/Canvas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TFontStyle, "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut")
KYX_SET_TYPEINFO(TFontStyles)
KYX_ENUM_TYPEINFO(TFontPitch, "fpDefault", "fpVariable", "fpFixed")
KYX_ENUM_TYPEINFO(TPenStyle, "psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear", "psInsideFrame")
KYX_ENUM_TYPEINFO(TPenMode, "pmCopy", "pmNot")
KYX_ENUM_TYPEINFO(TBrushStyle, "bsSolid", "bsClear")

int32_t MulDiv(int32_t ANumber, int32_t ANumerator, int32_t ADenominator) noexcept {
  if (ADenominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(ANumber) * ANumerator;
  int64_t quotient = product / ADenominator;
  const int64_t remainder = product % ADenominator;
  // Halves away from zero: compare twice the remainder with the divisor.
  if (std::llabs(remainder) * 2 >= std::llabs(static_cast<int64_t>(ADenominator)))
    quotient += ((product < 0) != (ADenominator < 0)) ? -1 : 1;
  return static_cast<int32_t>(quotient);
}

// --- Fonts, pens and brushes ------------------------------------------------

KYX_IMPLEMENT_CLASS(TGraphicsObject) {}

TGraphicsObject::~TGraphicsObject() = default;

void TGraphicsObject::Changed() {
  if (OnChange.Assigned()) OnChange(this);
}

namespace {

// The setter rule of the graphics objects: store and announce a change only.
template <class T, class V>
void Change(TGraphicsObject* AObject, T& AField, const V& AValue, void (TGraphicsObject::*AChanged)()) {
  if (AField == AValue) return;
  AField = AValue;
  (AObject->*AChanged)();
}

}  // namespace

KYX_IMPLEMENT_CLASS(TFont) {
  b.Prop("Charset", &TFont::Charset, &TFont::SetCharset).Default(DEFAULT_CHARSET);
  b.Prop("Color", &TFont::Color, &TFont::SetColor).Default(clWindowText);
  b.Prop("Height", &TFont::Height, &TFont::SetHeight);
  b.Prop("Name", &TFont::Name, &TFont::SetName);
  b.Prop("Orientation", &TFont::Orientation, &TFont::SetOrientation).Default(0);
  b.Prop("Pitch", &TFont::Pitch, &TFont::SetPitch).Default(fpDefault);
  b.Prop("Size", &TFont::Size, &TFont::SetSize).Stored(false);
  b.Prop("Style", &TFont::Style, &TFont::SetStyle).Default(TFontStyles{});
}

TFont::TFont() {
  FData.Name = "Segoe UI";
  FPixelsPerInch = ScreenPixelsPerInchY();
  FData.Height = -MulDiv(9, FPixelsPerInch, 72);
}

TFont::~TFont() = default;

void TFont::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TFont*>(ASource);
  if (!source) return inherited::Assign(ASource);
  if (FData == source->FData && FPixelsPerInch == source->FPixelsPerInch) return;
  FData = source->FData;
  FPixelsPerInch = source->FPixelsPerInch;
  Changed();
}

void TFont::SetName(const std::string& AValue) { Change(this, FData.Name, AValue, &TFont::Changed); }
void TFont::SetHeight(int32_t AValue) { Change(this, FData.Height, AValue, &TFont::Changed); }
int32_t TFont::Size() const { return -MulDiv(FData.Height, 72, FPixelsPerInch); }
void TFont::SetSize(int32_t AValue) { SetHeight(-MulDiv(AValue, FPixelsPerInch, 72)); }

void TFont::SetPixelsPerInch(int32_t AValue) {
  if (AValue < 1) throw ERangeError("Font resolution out of range");
  // The height in pixels stays; only what a point means changes, which
  // no device sees: no change to announce.
  FPixelsPerInch = AValue;
}

void TFont::SetColor(TColor AValue) { Change(this, FData.Color, AValue, &TFont::Changed); }
void TFont::SetStyle(TFontStyles AValue) { Change(this, FData.Style, AValue, &TFont::Changed); }
void TFont::SetPitch(TFontPitch AValue) { Change(this, FData.Pitch, AValue, &TFont::Changed); }
void TFont::SetCharset(TFontCharset AValue) { Change(this, FData.Charset, AValue, &TFont::Changed); }
void TFont::SetOrientation(int32_t AValue) { Change(this, FData.Orientation, AValue, &TFont::Changed); }

KYX_IMPLEMENT_CLASS(TPen) {
  b.Prop("Color", &TPen::Color, &TPen::SetColor).Default(clBlack);
  b.Prop("Mode", &TPen::Mode, &TPen::SetMode).Default(pmCopy);
  b.Prop("Style", &TPen::Style, &TPen::SetStyle).Default(psSolid);
  b.Prop("Width", &TPen::Width, &TPen::SetWidth).Default(1);
}

TPen::~TPen() = default;

void TPen::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TPen*>(ASource);
  if (!source) return inherited::Assign(ASource);
  FData = source->FData;
  Changed();
}

void TPen::SetColor(TColor AValue) { Change(this, FData.Color, AValue, &TPen::Changed); }
void TPen::SetWidth(int32_t AValue) { Change(this, FData.Width, std::max(AValue, int32_t{1}), &TPen::Changed); }
void TPen::SetStyle(TPenStyle AValue) { Change(this, FData.Style, AValue, &TPen::Changed); }
void TPen::SetMode(TPenMode AValue) { Change(this, FData.Mode, AValue, &TPen::Changed); }

KYX_IMPLEMENT_CLASS(TBrush) {
  b.Prop("Color", &TBrush::Color, &TBrush::SetColor).Default(clWhite);
  b.Prop("Style", &TBrush::Style, &TBrush::SetStyle).Default(bsSolid);
}

TBrush::~TBrush() = default;

void TBrush::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TBrush*>(ASource);
  if (!source) return inherited::Assign(ASource);
  FData = source->FData;
  Changed();
}

void TBrush::SetColor(TColor AValue) { Change(this, FData.Color, AValue, &TBrush::Changed); }
void TBrush::SetStyle(TBrushStyle AValue) { Change(this, FData.Style, AValue, &TBrush::Changed); }

// --- Regions ---------------------------------------------------------------

TRegion TRegion::RectRegion(const TRect& ARect) {
  if (ARect.IsEmpty()) return {};
  return PolygonRegion({{ARect.Left, ARect.Top}, {ARect.Right, ARect.Top}, {ARect.Right, ARect.Bottom},
                        {ARect.Left, ARect.Bottom}},
                       ALTERNATE);
}

TRegion TRegion::PolygonRegion(const std::vector<TPoint>& APoints, TPolyFillMode AFillMode) {
  TRegion region;
  if (APoints.size() < 3) return region;
  TStep step;
  step.Points = APoints;
  step.FillMode = AFillMode;
  region.FSteps.push_back(std::move(step));
  return region;
}

void TRegion::Combine(const TRegion& ASource, TRegionCombineMode AMode) {
  if (AMode == RGN_COPY) {
    FSteps = ASource.FSteps;
    return;
  }
  TStep step;
  step.Mode = AMode;
  step.Nested = true;
  step.Steps = ASource.FSteps;
  FSteps.push_back(std::move(step));
}

// --- Region rows -----------------------------------------------------------

namespace {

using TRegionRun = TRegionRows::TRun;
using TRegionRuns = std::vector<TRegionRun>;

// ADest := A AMode B (RGN_COPY gives B).
void RegionRunsCombine(const TRegionRuns& A, const TRegionRuns& B, TRegionCombineMode AMode, TRegionRuns& ADest) {
  ADest.clear();
  if (AMode == RGN_COPY) {
    ADest = B;
    return;
  }
  // One run against many (a shape within a rectangle): the many cut to it.
  if (AMode == RGN_AND && (A.size() == 1 || B.size() == 1)) {
    const TRegionRun& one = A.size() == 1 ? A.front() : B.front();
    for (const TRegionRun& run : A.size() == 1 ? B : A) {
      const int32_t left = std::max(run.Left, one.Left), right = std::min(run.Right, one.Right);
      if (left < right) ADest.push_back({left, right});
    }
    return;
  }
  auto keep = [AMode](bool AInA, bool AInB) {
    switch (AMode) {
      case RGN_AND: return AInA && AInB;
      case RGN_OR: return AInA || AInB;
      case RGN_XOR: return AInA != AInB;
      case RGN_DIFF: return AInA && !AInB;
      default: return AInB;
    }
  };
  // Sweep the run ends of both lists from left to right (the runs of one
  // list lie apart, so one end of each list at most meets a position).
  size_t i = 0, j = 0;
  auto endA = [&] { return i < 2 * A.size() ? (i % 2 == 0 ? A[i / 2].Left : A[i / 2].Right) : INT32_MAX; };
  auto endB = [&] { return j < 2 * B.size() ? (j % 2 == 0 ? B[j / 2].Left : B[j / 2].Right) : INT32_MAX; };
  bool inA = false, inB = false, inside = false;
  int32_t start = 0;
  for (;;) {
    const int32_t x = std::min(endA(), endB());
    if (x == INT32_MAX) break;
    if (endA() == x) inA = i++ % 2 == 0;
    if (endB() == x) inB = j++ % 2 == 0;
    const bool now = keep(inA, inB);
    if (now == inside) continue;
    if (now)
      start = x;
    else
      ADest.push_back({start, x});
    inside = now;
  }
}

}  // namespace

// One step of the region: a polygon, or nested steps. A polygon's pixels
// are found from its crossings: for every row, where each edge that spans
// the row crosses its centre line (the first pixel whose centre lies at or
// right of the crossing) and which way the edge runs. They are worked out
// for a block of rows at once, edge by edge in the polygon's own order, into
// one array row after row: a curve drawn from left to right leaves every
// row's crossings in order already, so a row is sorted only when it needs
// it, and only when it is asked for. The block bounds the memory.
struct TRegionRows::TNode {
  struct TCrossing {
    int32_t X;
    int32_t Winding;
  };
  // Rows From .. To - 1 (within the window) cross the edge; X at a row's
  // centre y + 0.5 is X0 + (y + 0.5 - Y0) * Slope.
  struct TEdge {
    int32_t From, To;
    double X0, Y0, Slope;
    int32_t Winding;
  };
  static constexpr int32_t CBlockRows = 64;

  TRegionCombineMode Mode = RGN_OR;
  bool Winding = false;
  std::vector<std::unique_ptr<TNode>> Children;
  // The polygon's rows [Top, Bottom), and those of the window.
  int32_t Top = INT32_MAX, Bottom = INT32_MIN;
  int32_t RowFrom = 0, RowTo = 0;
  std::vector<TEdge> Edges;
  // The block of rows [BlockFrom, BlockTo) worked out; row y's crossings:
  // Crossings[RowStart[y - BlockFrom] .. RowStart[y - BlockFrom + 1]).
  int32_t BlockFrom = 0, BlockTo = 0;
  std::vector<uint32_t> RowStart;
  std::vector<uint32_t> RowNext;
  std::vector<TCrossing> Crossings;
  TRegionRuns Runs;
  TRegionRuns Scratch;

  TNode(const std::vector<TRegion::TStep>& ASteps, int32_t ARowFrom, int32_t ARowTo) {
    for (const TRegion::TStep& step : ASteps) Children.push_back(std::make_unique<TNode>(step, ARowFrom, ARowTo));
  }
  TNode(const TRegion::TStep& AStep, int32_t ARowFrom, int32_t ARowTo) : Mode(AStep.Mode) {
    if (AStep.Nested) {
      for (const TRegion::TStep& step : AStep.Steps)
        Children.push_back(std::make_unique<TNode>(step, ARowFrom, ARowTo));
      return;
    }
    Winding = AStep.FillMode == WINDING;
    // Fewer than three points hold no pixel.
    if (AStep.Points.size() < 3) return;
    const std::vector<TPoint> points = VerticalRunsJoin(AStep.Points);
    if (points.size() < 3) return;
    for (const TPoint& p : points) {
      Top = std::min(Top, p.Y);
      Bottom = std::max(Bottom, p.Y);
    }
    RowFrom = std::max(ARowFrom, Top);
    RowTo = std::max(RowFrom, std::min(ARowTo, Bottom));
    // Horizontal edges and those outside the window cross no row.
    const size_t n = points.size();
    for (size_t k = 0; k < n; ++k) {
      const TPoint& p = points[k];
      const TPoint& q = points[(k + 1) % n];
      const int32_t from = std::max(std::min(p.Y, q.Y), RowFrom), to = std::min(std::max(p.Y, q.Y), RowTo);
      if (from >= to) continue;
      Edges.push_back({from, to, static_cast<double>(p.X), static_cast<double>(p.Y),
                       static_cast<double>(q.X - p.X) / static_cast<double>(q.Y - p.Y), q.Y > p.Y ? 1 : -1});
    }
    BlockFrom = BlockTo = RowFrom;
  }

  // The crossings of the block of rows that holds AY (within the window).
  void BlockBuild(int32_t AY) {
    BlockFrom = static_cast<int32_t>(RowFrom + (static_cast<int64_t>(AY) - RowFrom) / CBlockRows * CBlockRows);
    BlockTo = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(BlockFrom) + CBlockRows, RowTo));
    const size_t rows = static_cast<size_t>(BlockTo - BlockFrom);
    // Counts per row from the edges' row spans, then their starts.
    RowStart.assign(rows + 1, 0);
    for (const TEdge& e : Edges) {
      const int32_t from = std::max(e.From, BlockFrom), to = std::min(e.To, BlockTo);
      if (from >= to) continue;
      ++RowStart[static_cast<size_t>(from - BlockFrom)];
      --RowStart[static_cast<size_t>(to - BlockFrom)];
    }
    uint32_t running = 0, start = 0;
    for (size_t r = 0; r < rows; ++r) {
      running += RowStart[r];
      RowStart[r] = start;
      start += running;
    }
    RowStart[rows] = start;
    Crossings.resize(start);
    RowNext.assign(RowStart.begin(), RowStart.end() - 1);
    for (const TEdge& e : Edges) {
      const int32_t from = std::max(e.From, BlockFrom), to = std::min(e.To, BlockTo);
      for (int32_t y = from; y < to; ++y) {
        // The first pixel whose centre lies at or right of the crossing:
        // ceil(x - 0.5), taken from the truncation (x lies between the
        // edge's ends; held within int32 for edges at its very ends).
        const double v = std::clamp(e.X0 + (y + 0.5 - e.Y0) * e.Slope - 0.5, -2147483647.0, 2147483646.0);
        const auto t = static_cast<int32_t>(v);
        Crossings[RowNext[static_cast<size_t>(y - BlockFrom)]++] = {t + (t < v ? 1 : 0), e.Winding};
      }
    }
  }

  // APoints with the middle point of every three in a row on one vertical
  // line left out (also across the polygon's closing edge). Two edges
  // a -> b -> c on one vertical line cross each row at the same pixel, and
  // their windings add up to those of a -> c row by row (where they overlap
  // they cancel): the pixels stay the same, the crossings to work out are
  // fewer. A curve of many points per pixel column goes up and down each
  // column many times.
  static std::vector<TPoint> VerticalRunsJoin(const std::vector<TPoint>& APoints) {
    std::vector<TPoint> result;
    result.reserve(APoints.size());
    auto inLine = [](const TPoint& A, const TPoint& B, const TPoint& C) { return A.X == B.X && B.X == C.X; };
    for (const TPoint& p : APoints) {
      while (result.size() >= 2 && inLine(result[result.size() - 2], result.back(), p)) result.pop_back();
      result.push_back(p);
    }
    size_t first = 0;
    for (;;) {
      const size_t count = result.size() - first;
      if (count < 3) break;
      if (inLine(result[result.size() - 2], result.back(), result[first]))
        result.pop_back();
      else if (inLine(result.back(), result[first], result[first + 1]))
        ++first;
      else
        break;
    }
    result.erase(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(first));
    return result;
  }

  bool IsShape() const { return Children.empty(); }

  void Bounds(int32_t& ATop, int32_t& ABottom) const {
    if (Top < Bottom) {
      ATop = std::min(ATop, Top);
      ABottom = std::max(ABottom, Bottom);
    }
    for (const auto& child : Children) child->Bounds(ATop, ABottom);
  }

  // The runs of this node at row AY.
  const TRegionRuns& Row(int32_t AY) {
    if (IsShape()) {
      ShapeRow(AY);
      return Runs;
    }
    Runs.clear();
    for (const auto& child : Children) {
      const TRegionRuns& shape = child->Row(AY);
      RegionRunsCombine(Runs, shape, child->Mode, Scratch);
      Runs.swap(Scratch);
    }
    return Runs;
  }

  void ShapeRow(int32_t AY) {
    Runs.clear();
    if (AY < RowFrom || AY >= RowTo) return;
    if (AY < BlockFrom || AY >= BlockTo) BlockBuild(AY);
    const size_t row = static_cast<size_t>(AY - BlockFrom);
    TCrossing* first = Crossings.data() + RowStart[row];
    TCrossing* last = Crossings.data() + RowStart[row + 1];
    auto byX = [](const TCrossing& A, const TCrossing& B) { return A.X < B.X; };
    if (!std::is_sorted(first, last, byX)) std::sort(first, last, byX);
    // A pixel at or right of a crossing and left of the next is inside when
    // the crossings up to it wind (or count odd); crossings of one pixel
    // leave no pixel between them, so their order among themselves does not
    // matter.
    int32_t count = 0;
    for (TCrossing* c = first; c + 1 < last; ++c) {
      count += Winding ? c->Winding : 1;
      const bool inside = Winding ? count != 0 : (count % 2) != 0;
      if (!inside) continue;
      const int32_t left = c->X, right = (c + 1)->X;
      if (right <= left) continue;
      if (!Runs.empty() && Runs.back().Right >= left)
        Runs.back().Right = std::max(Runs.back().Right, right);
      else
        Runs.push_back({left, right});
    }
  }
};

namespace {

// The rows of all shapes of ASteps: [ATop, ABottom), empty as ATop >= ABottom.
void RegionStepsRows(const std::vector<TRegion::TStep>& ASteps, int32_t& ATop, int32_t& ABottom) {
  for (const TRegion::TStep& step : ASteps) {
    if (step.Nested) {
      RegionStepsRows(step.Steps, ATop, ABottom);
      continue;
    }
    if (step.Points.size() < 3) continue;
    for (const TPoint& p : step.Points) {
      ATop = std::min(ATop, p.Y);
      ABottom = std::max(ABottom, p.Y);
    }
  }
}

}  // namespace

TRegionRows::TRegionRows(const TRegion& ARegion) {
  int32_t top = INT32_MAX, bottom = INT32_MIN;
  RegionStepsRows(ARegion.Steps(), top, bottom);
  FRoot = std::make_unique<TNode>(ARegion.Steps(), top, bottom);
}

TRegionRows::TRegionRows(const TRegion& ARegion, int32_t ARowFrom, int32_t ARowTo)
    : FRoot(std::make_unique<TNode>(ARegion.Steps(), ARowFrom, ARowTo)) {}

TRegionRows::~TRegionRows() = default;

const std::vector<TRegionRows::TRun>& TRegionRows::RowGet(int32_t AY) {
  // The root's own runs: they change only at its next Row.
  return FRoot->Row(AY);
}

void TRegionRows::RowsBoundsGet(int32_t& ATop, int32_t& ABottom) const {
  ATop = INT32_MAX;
  ABottom = INT32_MIN;
  FRoot->Bounds(ATop, ABottom);
  if (ATop > ABottom) ATop = ABottom = 0;
}

// --- Text layout -----------------------------------------------------------

namespace {

constexpr std::string_view CEllipsis = "...";

size_t CharNext(std::string_view AText, size_t APos) {
  Utf8Next(AText, APos, bbEscape);
  return APos;
}

// The byte offsets that end a code point, from the first one up.
std::vector<size_t> CharEnds(std::string_view AText) {
  std::vector<size_t> ends;
  for (size_t pos = 0; pos < AText.size();) {
    pos = CharNext(AText, pos);
    ends.push_back(pos);
  }
  return ends;
}

// A paragraph without its prefix marks, and where the marked character is.
struct TPrefixed {
  std::string Text;
  int32_t PrefixIndex = -1;
};

TPrefixed PrefixStrip(std::string_view AText, bool AProcess) {
  TPrefixed result;
  if (!AProcess) {
    result.Text = std::string(AText);
    return result;
  }
  for (size_t pos = 0; pos < AText.size(); ++pos) {
    if (AText[pos] == '&') {
      ++pos;
      if (pos >= AText.size()) break;  // a lone "&" at the end shows nothing
      if (AText[pos] != '&' && result.PrefixIndex < 0) result.PrefixIndex = static_cast<int32_t>(result.Text.size());
    }
    result.Text += AText[pos];
  }
  return result;
}

// Splits at "\r\n", "\n" and "\r".
std::vector<std::string_view> ParagraphsSplit(std::string_view AText) {
  std::vector<std::string_view> paragraphs;
  size_t start = 0;
  for (size_t pos = 0; pos < AText.size(); ++pos) {
    if (AText[pos] != '\r' && AText[pos] != '\n') continue;
    paragraphs.push_back(AText.substr(start, pos - start));
    if (AText[pos] == '\r' && pos + 1 < AText.size() && AText[pos + 1] == '\n') ++pos;
    start = pos + 1;
  }
  // A break that ends the text starts no further line.
  if (start < AText.size() || paragraphs.empty()) paragraphs.push_back(AText.substr(start));
  return paragraphs;
}

struct TSpan {
  size_t Start;
  size_t End;
};

class TLineBreaker {
public:
  TLineBreaker(std::string_view AText, int32_t AWidth, bool ABreakWords, TTextMeasurer& AMeasurer)
      : FText(AText), FWidth(AWidth), FBreakWords(ABreakWords), FMeasurer(AMeasurer) {}

  std::vector<TSpan> Run() {
    size_t pos = 0;
    bool first = true;
    while (pos < FText.size() || first) {
      // A token: the spaces before a word, and the word.
      const size_t gap = pos;
      while (pos < FText.size() && FText[pos] == ' ') ++pos;
      const size_t wordStart = pos;
      while (pos < FText.size() && FText[pos] != ' ') ++pos;
      const size_t wordEnd = pos;
      if (first) {
        // Spaces that open the paragraph stay on its first line.
        LineStart(gap, wordEnd);
        first = false;
      } else if (wordStart == wordEnd) {
        // Spaces that close the paragraph stay when they fit.
        if (Width(FLine.Start, wordEnd) <= FWidth) FLine.End = wordEnd;
      } else if (Width(FLine.Start, wordEnd) <= FWidth) {
        FLine.End = wordEnd;
      } else {
        FLines.push_back(FLine);
        LineStart(wordStart, wordEnd);
      }
    }
    FLines.push_back(FLine);
    return FLines;
  }

private:
  int32_t Width(size_t AStart, size_t AEnd) { return FMeasurer.TextWidth(FText.substr(AStart, AEnd - AStart)); }

  // A word that opens a line; one wider than the line is cut between
  // characters when words may break.
  void LineStart(size_t AStart, size_t AEnd) {
    while (FBreakWords && Width(AStart, AEnd) > FWidth) {
      size_t cut = CharNext(FText, AStart);  // at least one character a line
      for (size_t next = cut; next < AEnd;) {
        next = CharNext(FText, next);
        if (Width(AStart, next) > FWidth) break;
        cut = next;
      }
      if (cut >= AEnd) break;
      FLines.push_back({AStart, cut});
      AStart = cut;
    }
    FLine = {AStart, AEnd};
  }

  std::string_view FText;
  int32_t FWidth;
  bool FBreakWords;
  TTextMeasurer& FMeasurer;
  std::vector<TSpan> FLines;
  TSpan FLine{0, 0};
};

// The longest of ACuts (ascending) for which AMake(cut) fits in AWidth;
// -1 when none does.
template <class F>
int32_t LongestFitting(const std::vector<size_t>& ACuts, int32_t AWidth, TTextMeasurer& AMeasurer, F AMake) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(ACuts.size()) - 1;
  int32_t best = -1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    if (AMeasurer.TextWidth(AMake(ACuts[static_cast<size_t>(mid)])) <= AWidth) {
      best = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return best;
}

std::string EndEllipsis(std::string_view AText, int32_t AWidth, TTextMeasurer& AMeasurer) {
  std::vector<size_t> cuts{0};
  for (size_t end : CharEnds(AText)) cuts.push_back(end);
  auto make = [&](size_t ACut) { return std::string(AText.substr(0, ACut)) + std::string(CEllipsis); };
  const int32_t best = LongestFitting(cuts, AWidth, AMeasurer, make);
  return make(best < 0 ? 0 : cuts[static_cast<size_t>(best)]);
}

std::string WordEllipsis(std::string_view AText, int32_t AWidth, TTextMeasurer& AMeasurer) {
  // Cuts after each word (before the spaces that follow it).
  std::vector<size_t> cuts;
  for (size_t pos = 1; pos < AText.size(); ++pos)
    if (AText[pos] == ' ' && AText[pos - 1] != ' ') cuts.push_back(pos);
  auto make = [&](size_t ACut) { return std::string(AText.substr(0, ACut)) + std::string(CEllipsis); };
  const int32_t best = LongestFitting(cuts, AWidth, AMeasurer, make);
  if (best < 0) return EndEllipsis(AText, AWidth, AMeasurer);
  return make(cuts[static_cast<size_t>(best)]);
}

std::string PathEllipsis(std::string_view AText, int32_t AWidth, TTextMeasurer& AMeasurer) {
  const size_t separator = AText.find_last_of("/\\");
  if (separator == std::string_view::npos) return EndEllipsis(AText, AWidth, AMeasurer);
  const std::string_view head = AText.substr(0, separator);
  const std::string_view tail = AText.substr(separator);
  std::vector<size_t> cuts{0};
  for (size_t end : CharEnds(head)) cuts.push_back(end);
  auto make = [&](size_t ACut) {
    return std::string(head.substr(0, ACut)) + std::string(CEllipsis) + std::string(tail);
  };
  const int32_t best = LongestFitting(cuts, AWidth, AMeasurer, make);
  if (best < 0) return EndEllipsis(AText, AWidth, AMeasurer);
  return make(cuts[static_cast<size_t>(best)]);
}

}  // namespace

TTextLayout DrawTextLayoutBuild(std::string_view AText, const TRect& ARect, uint32_t AFlags,
                                TTextMeasurer& AMeasurer) {
  const bool single = (AFlags & DT_SINGLELINE) != 0;
  const bool calc = (AFlags & DT_CALCRECT) != 0;
  const int32_t lineHeight = AMeasurer.Metrics().Height;
  const int32_t width = ARect.Width();

  TTextLayout layout;
  std::vector<std::string_view> paragraphs;
  if (single)
    paragraphs.push_back(AText);
  else
    paragraphs = ParagraphsSplit(AText);

  for (std::string_view paragraph : paragraphs) {
    const TPrefixed prefixed = PrefixStrip(paragraph, (AFlags & DT_NOPREFIX) == 0);
    std::vector<TSpan> spans;
    if (!single && (AFlags & DT_WORDBREAK) != 0)
      spans = TLineBreaker(prefixed.Text, width, (AFlags & DT_EDITCONTROL) != 0, AMeasurer).Run();
    else
      spans.push_back({0, prefixed.Text.size()});
    for (const TSpan& span : spans) {
      TTextLayoutLine line;
      line.Text = prefixed.Text.substr(span.Start, span.End - span.Start);
      if (prefixed.PrefixIndex >= 0 && static_cast<size_t>(prefixed.PrefixIndex) >= span.Start &&
          static_cast<size_t>(prefixed.PrefixIndex) < span.End)
        line.PrefixIndex = prefixed.PrefixIndex - static_cast<int32_t>(span.Start);
      line.Width = AMeasurer.TextWidth(line.Text);
      layout.Lines.push_back(std::move(line));
    }
  }

  if (!calc) {
    for (TTextLayoutLine& line : layout.Lines) {
      if (line.Width <= width) continue;
      std::string shortened;
      if ((AFlags & DT_PATH_ELLIPSIS) != 0)
        shortened = PathEllipsis(line.Text, width, AMeasurer);
      else if ((AFlags & DT_WORD_ELLIPSIS) != 0)
        shortened = WordEllipsis(line.Text, width, AMeasurer);
      else if ((AFlags & DT_END_ELLIPSIS) != 0)
        shortened = EndEllipsis(line.Text, width, AMeasurer);
      else
        continue;
      // The mark stays only when the text before it is unchanged.
      if (line.PrefixIndex >= 0 &&
          (static_cast<size_t>(line.PrefixIndex) + CEllipsis.size() >= shortened.size() ||
           shortened.compare(0, static_cast<size_t>(line.PrefixIndex) + 1, line.Text, 0,
                             static_cast<size_t>(line.PrefixIndex) + 1) != 0))
        line.PrefixIndex = -1;
      line.Text = std::move(shortened);
      line.Width = AMeasurer.TextWidth(line.Text);
    }
  }

  int32_t top = ARect.Top;
  if (single && (AFlags & DT_VCENTER) != 0)
    top = (ARect.Top + ARect.Bottom - lineHeight) / 2;
  else if (single && (AFlags & DT_BOTTOM) != 0)
    top = ARect.Bottom - lineHeight;

  int32_t widest = 0;
  for (size_t i = 0; i < layout.Lines.size(); ++i) {
    TTextLayoutLine& line = layout.Lines[i];
    line.Y = top + static_cast<int32_t>(i) * lineHeight;
    if ((AFlags & DT_CENTER) != 0)
      line.X = (ARect.Left + ARect.Right - line.Width) / 2;
    else if ((AFlags & DT_RIGHT) != 0)
      line.X = ARect.Right - line.Width;
    else
      line.X = ARect.Left;
    widest = std::max(widest, line.Width);
  }

  // An edit control shows no line that the rectangle cuts.
  if (!calc && !single && (AFlags & DT_EDITCONTROL) != 0)
    while (!layout.Lines.empty() && layout.Lines.back().Y + lineHeight > ARect.Bottom) layout.Lines.pop_back();

  const int32_t textHeight = static_cast<int32_t>(layout.Lines.size()) * lineHeight;
  layout.Height = top - ARect.Top + textHeight;
  layout.Rect = calc ? TRect{ARect.Left, ARect.Top, ARect.Left + widest, ARect.Top + textHeight} : ARect;
  return layout;
}

// --- Devices and service -----------------------------------------------------

TCanvasDevice::~TCanvasDevice() = default;

TRect TCanvasDevice::ExtentGet() const { return TRect{}; }

void TCanvasDevice::PolyPolyline(const std::vector<TPoint>& APoints, const std::vector<int32_t>& ACounts,
                                 const TPenData& APen) {
  PolylineRunsVisit(APoints, ACounts, [&](const TPoint& A, const TPoint& B) { Line(A, B, APen); });
}

namespace {

// The smallest rectangle around the pixels the steps can cover (exact for
// rectangles; an intersection or a difference of other shapes may leave
// it larger than the region).
TRect CanvasStepsBox(const std::vector<TRegion::TStep>& ASteps) {
  TRect box;
  for (const TRegion::TStep& step : ASteps) {
    TRect shape;
    if (step.Nested) {
      shape = CanvasStepsBox(step.Steps);
    } else if (!step.Points.empty()) {
      shape = TRect{step.Points[0].X, step.Points[0].Y, step.Points[0].X, step.Points[0].Y};
      for (const TPoint& p : step.Points) {
        shape.Left = std::min(shape.Left, p.X);
        shape.Top = std::min(shape.Top, p.Y);
        shape.Right = std::max(shape.Right, p.X);
        shape.Bottom = std::max(shape.Bottom, p.Y);
      }
    }
    if (shape.IsEmpty()) shape = TRect{};
    switch (step.Mode) {
      case RGN_AND:
        IntersectRect(box, box, shape);
        break;
      case RGN_DIFF:
        break;
      case RGN_COPY:
        box = shape;
        break;
      case RGN_OR:
      case RGN_XOR:
        if (box.IsEmpty())
          box = shape;
        else if (!shape.IsEmpty())
          box = TRect{std::min(box.Left, shape.Left), std::min(box.Top, shape.Top), std::max(box.Right, shape.Right),
                      std::max(box.Bottom, shape.Bottom)};
        break;
    }
  }
  return box.IsEmpty() ? TRect{} : box;
}

}  // namespace

TRect TCanvas::ClipRect() {
  TCanvasDevice* device;
  try {
    device = &Device();  // made on demand (a control's, a bitmap's canvas)
  } catch (const ENotSupportedException&) {
    return TRect{};
  }
  TRect extent = device->ExtentGet();
  if (!FClip) return extent;
  const TRect box = CanvasStepsBox(FClip->Steps());
  if (extent.IsEmpty()) return box;
  IntersectRect(extent, extent, box);
  return extent;
}

constinit TServiceSlot<IGraphicsService> GraphicsServiceSlot;

IRef<IGraphicsService> GraphicsServiceRequired() {
  return GraphicsServiceSlot.Required("No graphics service is installed");
}

// --- Canvas ----------------------------------------------------------------

namespace {

class TDeviceMeasurer : public TTextMeasurer {
public:
  TDeviceMeasurer(TCanvasDevice& ADevice, const TFontData& AFont) : FDevice(ADevice), FFont(AFont) {}
  int32_t TextWidth(std::string_view AText) override { return FDevice.TextWidth(FFont, AText); }
  TFontMetrics Metrics() override { return FDevice.FontMetricsGet(FFont); }

private:
  TCanvasDevice& FDevice;
  const TFontData& FFont;
};

}  // namespace

KYX_IMPLEMENT_CLASS(TCanvas) {}

TCanvas::TCanvas(std::unique_ptr<TCanvasDevice> ADevice)
    : FDevice(std::move(ADevice)),
      FFont(std::make_unique<TFont>()),
      FPen(std::make_unique<TPen>()),
      FBrush(std::make_unique<TBrush>()) {
  if (FDevice) FFont->SetPixelsPerInch(FDevice->PixelsPerInch());
  FFont->OnChange = TNotifyEvent::Of(this, &TCanvas::FontChanged);
  FBrush->OnChange = TNotifyEvent::Of(this, &TCanvas::BrushChanged);
}

TCanvas::~TCanvas() = default;

void TCanvas::SetFont(TFont* AValue) { FFont->Assign(AValue); }
void TCanvas::SetPen(TPen* AValue) { FPen->Assign(AValue); }
void TCanvas::SetBrush(TBrush* AValue) { FBrush->Assign(AValue); }

void TCanvas::FontChanged(TObject*) { FFontValid = false; }
void TCanvas::BrushChanged(TObject*) { FBrushValid = false; }

std::unique_ptr<TCanvasDevice> TCanvas::DeviceCreate() {
  throw ENotSupportedException("The canvas has no device to draw on");
}

TCanvasDevice& TCanvas::Device() {
  if (!FDevice) {
    FDevice = DeviceCreate();
    if (!FDevice) throw ENotSupportedException("The canvas has no device to draw on");
    if (FClip) FDevice->ClipSet(FClip.get());
  }
  return *FDevice;
}

void TCanvas::DeviceRelease() { FDevice.reset(); }

void TCanvas::StateRequire() {
  if (!FFontValid) {
    FSelectedFont = FFont->Data();
    FTextColor = FFont->Color();
    FFontValid = true;
  }
  if (!FBrushValid) {
    FBkColor = FBrush->Color();
    FBkMode = FBrush->Style() == bsClear ? TRANSPARENT : OPAQUE;
    FBrushValid = true;
  }
}

int32_t TCanvas::PixelsPerInch() { return Device().PixelsPerInch(); }

void TCanvas::MoveTo(int32_t AX, int32_t AY) { FPenPos = {AX, AY}; }

void TCanvas::LineTo(int32_t AX, int32_t AY) {
  Device().Line(FPenPos, {AX, AY}, FPen->Data());
  FPenPos = {AX, AY};
}

void TCanvas::Polyline(const std::vector<TPoint>& APoints) {
  if (APoints.size() < 2) return;
  Device().PolyPolyline(APoints, {static_cast<int32_t>(APoints.size())}, FPen->Data());
}

void TCanvas::PolyPolyline(const std::vector<TPoint>& APoints, const std::vector<int32_t>& ACounts) {
  if (APoints.size() < 2) return;
  Device().PolyPolyline(APoints, ACounts, FPen->Data());
}

namespace {

TRect Normalized(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2) {
  return {std::min(AX1, AX2), std::min(AY1, AY2), std::max(AX1, AX2), std::max(AY1, AY2)};
}

}  // namespace

void TCanvas::Rectangle(const TRect& ARect) { Rectangle(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom); }

void TCanvas::Rectangle(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2) {
  Device().Rectangle(Normalized(AX1, AY1, AX2, AY2), FPen->Data(), FBrush->Data());
}

void TCanvas::FillRect(const TRect& ARect) {
  if (ARect.IsEmpty()) return;
  Device().FillRect(ARect, FBrush->Data());
}

void TCanvas::Ellipse(const TRect& ARect) { Ellipse(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom); }

void TCanvas::Ellipse(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2) {
  Device().Ellipse(Normalized(AX1, AY1, AX2, AY2), FPen->Data(), FBrush->Data());
}

void TCanvas::Polygon(const std::vector<TPoint>& APoints) {
  if (APoints.empty()) return;
  Device().Polygon(APoints, FPen->Data(), FBrush->Data());
}

void TCanvas::TextOut(int32_t AX, int32_t AY, std::string_view AText) {
  TCanvasDevice& device = Device();
  StateRequire();
  TTextOutState state;
  state.TextColor = FTextColor;
  state.BkMode = FBkMode;
  state.BkColor = FBkColor;
  device.TextOut({AX, AY}, AText, FSelectedFont, state);
}

TSize TCanvas::TextExtent(std::string_view AText) {
  TCanvasDevice& device = Device();
  StateRequire();
  return {device.TextWidth(FSelectedFont, AText), device.FontMetricsGet(FSelectedFont).Height};
}

int32_t TCanvas::TextWidth(std::string_view AText) { return TextExtent(AText).cx; }
int32_t TCanvas::TextHeight(std::string_view AText) { return TextExtent(AText).cy; }

TFontMetrics TCanvas::FontMetricsGet() {
  TCanvasDevice& device = Device();
  StateRequire();
  return device.FontMetricsGet(FSelectedFont);
}

int32_t TCanvas::DrawText(std::string_view AText, TRect& ARect, uint32_t AFlags) {
  TCanvasDevice& device = Device();
  StateRequire();
  TDeviceMeasurer measurer(device, FSelectedFont);
  const TTextLayout layout = DrawTextLayoutBuild(AText, ARect, AFlags, measurer);
  if ((AFlags & DT_CALCRECT) != 0) {
    ARect = layout.Rect;
    return layout.Height;
  }
  TTextOutState state;
  state.TextColor = FTextColor;
  state.BkMode = FBkMode;
  state.BkColor = FBkColor;
  state.Clipped = (AFlags & DT_NOCLIP) == 0;
  state.ClipRect = ARect;
  for (const TTextLayoutLine& line : layout.Lines) {
    state.UnderlineIndex = line.PrefixIndex;
    device.TextOut({line.X, line.Y}, line.Text, FSelectedFont, state);
  }
  return layout.Height;
}

TColor TCanvas::Pixels(int32_t AX, int32_t AY) { return Device().PixelGet(AX, AY); }

void TCanvas::SetPixels(int32_t AX, int32_t AY, TColor AColor) { Device().PixelSet(AX, AY, AColor); }

void TCanvas::CopyRect(const TRect& ADest, TCanvas& ASource, const TRect& ASourceRect) {
  if (ADest.IsEmpty() || ASourceRect.IsEmpty()) return;
  Device().CopyRect(ADest, ASource.Device(), ASourceRect, clNone);
}

void TCanvas::Draw(int32_t AX, int32_t AY, TGraphic* AGraphic) {
  if (!AGraphic || AGraphic->Empty()) return;
  AGraphic->Draw(*this, Bounds(AX, AY, AGraphic->Width(), AGraphic->Height()));
}

void TCanvas::StretchDraw(const TRect& ARect, TGraphic* AGraphic) {
  if (!AGraphic || AGraphic->Empty()) return;
  AGraphic->Draw(*this, ARect);
}

TColor TCanvas::SetTextColor(TColor AValue) {
  StateRequire();
  return std::exchange(FTextColor, AValue);
}

TColor TCanvas::SetBkColor(TColor AValue) {
  StateRequire();
  return std::exchange(FBkColor, AValue);
}

TBkMode TCanvas::SetBkMode(TBkMode AValue) {
  StateRequire();
  return std::exchange(FBkMode, AValue);
}

void TCanvas::SelectFont(const TFont& AFont) {
  StateRequire();
  FSelectedFont = AFont.Data();
}

void TCanvas::SelectClipRgn(const TRegion* ARegion) {
  FClip = ARegion ? std::make_unique<TRegion>(*ARegion) : nullptr;
  if (FDevice) FDevice->ClipSet(FClip.get());
}

std::unique_ptr<TCanvas> ScreenCanvasCreate() {
  return std::make_unique<TCanvas>(GraphicsServiceRequired()->ScreenDeviceCreate());
}

void AlphaBlend(TCanvas& ADest, const TRect& ADestRect, TCanvas& ASource, const TRect& ASourceRect) {
  if (ADestRect.IsEmpty() || ASourceRect.IsEmpty()) return;
  ADest.Device().AlphaBlend(ADestRect, ASource.Device(), ASourceRect);
}

}  // namespace kyx
