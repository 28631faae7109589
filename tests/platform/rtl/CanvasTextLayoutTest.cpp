/*
 * Checks how a text is split into lines, placed, shortened and measured for the DT_ flags, with no
 * canvas or real font involved. A measurer with fixed widths goes into the layout builder, so each
 * expected position can be worked out by hand. One table covers placement, others cover the
 * measured rectangle and the underlined character. The last test counts the calls to the measurer
 * to bound the cost of word breaking.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Unicode.h"

namespace kyx {
namespace {

// A font of known widths: a space 5 pixels, "i" 4, "." 3, every other
// character 10; cells 20 high (ascent 16, descent 4).
class TFixedMeasurer : public TTextMeasurer {
public:
  int32_t TextWidth(std::string_view AText) override {
    int32_t width = 0;
    for (size_t pos = 0; pos < AText.size();) {
      // Utf8Next moves pos past the whole character, so a two-byte letter is 10 pixels wide, not
      // 20.
      const char32_t c = Utf8Next(AText, pos, bbReplace);
      width += c == U' ' ? 5 : c == U'i' ? 4 : c == U'.' ? 3 : 10;
    }
    // Counts calls, not characters; the cost test at the end relies on this.
    ++Calls;
    return width;
  }
  TFontMetrics Metrics() override {
    TFontMetrics metrics;
    metrics.Ascent = 16;
    metrics.Descent = 4;
    metrics.Height = 20;
    return metrics;
  }
  int Calls = 0;
};

// One expected line: its text after marks are removed and ellipses added, and its top-left corner
// in the coordinates of the rectangle.
struct TLine {
  std::string Text;
  int32_t X;
  int32_t Y;
};

struct TLayoutCase {
  const char* Name;
  // With ellipsis flags the text is cut so that it fits together with the dots. In 50 pixels the
  // dots take 9 and leave 41, room for four characters of 10, hence "abcd...". A path keeps its
  // last part: "/xy" is 30 and the dots 9, which leaves 31 of 70 for "abc".
  std::string Text;
  // Centring rounds the free space down. For {1, 2, 100, 50} the width is 99, and (99 - 30) / 2
  // gives 34, so x is 35; the height is 48, and (48 - 20) / 2 gives 14, so y is 16.
  TRect Rect;
  // DT_EDITCONTROL changes two things. A word wider than the line is broken: at width 45, ten "a"
  // give 4, 4 and 2, and the rest "aa bb" is exactly 45 and stays together. A last line that does
  // not fit the height is dropped: in 50 pixels the third line would end at 60.
  uint32_t Flags;
  std::vector<TLine> Lines;
  // Measured from the top of the rectangle to the bottom of the last line, so vertical alignment
  // counts: a line centred at y = 15 gives 15 + 20 = 35, and one at the bottom gives the full 50.
  int32_t Height;
};

class DrawTextLayout : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(DrawTextLayout, PlacesEachLine) {
  const TLayoutCase& c = GetParam();
  TFixedMeasurer measurer;
  const TTextLayout layout = DrawTextLayoutBuild(c.Text, c.Rect, c.Flags, measurer);
  // Asserted, because the loop indexes the layout by the expected count.
  ASSERT_EQ(layout.Lines.size(), c.Lines.size());
  for (size_t i = 0; i < c.Lines.size(); ++i) {
    EXPECT_EQ(layout.Lines[i].Text, c.Lines[i].Text) << "line " << i;
    EXPECT_EQ(layout.Lines[i].X, c.Lines[i].X) << "line " << i;
    EXPECT_EQ(layout.Lines[i].Y, c.Lines[i].Y) << "line " << i;
    // The stored width must belong to the final text, dots included, and not to the text before it
    // was cut.
    EXPECT_EQ(layout.Lines[i].Width, measurer.TextWidth(layout.Lines[i].Text)) << "line " << i;
  }
  EXPECT_EQ(layout.Height, c.Height);
  // Without DT_CALCRECT the rectangle comes back unchanged, even if lines run past its bottom.
  EXPECT_EQ(layout.Rect, c.Rect);
}

// "aaa bbb" is 65 pixels wide, "aaa bbb ccc" 105.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawTextLayout,
    ::testing::Values(
        TLayoutCase{"WordBreakFillsLinesBetweenWords", "aaa bbb ccc", {0, 0, 70, 100}, DT_WORDBREAK,
                    {{"aaa bbb", 0, 0}, {"ccc", 0, 20}}, 40},
        TLayoutCase{"WordBreakDropsTheSpacesAtABreak", "aaa    bbb", {0, 0, 50, 100}, DT_WORDBREAK,
                    {{"aaa", 0, 0}, {"bbb", 0, 20}}, 40},
        TLayoutCase{"WordBreakKeepsLeadingSpaces", "  aaa bbb", {0, 0, 50, 100}, DT_WORDBREAK,
                    {{"  aaa", 0, 0}, {"bbb", 0, 20}}, 40},
        TLayoutCase{"AWordWiderThanTheLineStandsAlone", "aaaaaaaaaa bb", {0, 0, 50, 100}, DT_WORDBREAK,
                    {{"aaaaaaaaaa", 0, 0}, {"bb", 0, 20}}, 40},
        TLayoutCase{"EditControlBreaksAWordWiderThanTheLine", "aaaaaaaaaa bb", {0, 0, 45, 100},
                    DT_WORDBREAK | DT_EDITCONTROL, {{"aaaa", 0, 0}, {"aaaa", 0, 20}, {"aa bb", 0, 40}}, 60},
        TLayoutCase{"EditControlHidesAPartlyVisibleLastLine", "aaa bbb ccc", {0, 0, 35, 50},
                    DT_WORDBREAK | DT_EDITCONTROL, {{"aaa", 0, 0}, {"bbb", 0, 20}}, 40},
        TLayoutCase{"WithoutEditControlThePartLineStays", "aaa bbb ccc", {0, 0, 35, 50}, DT_WORDBREAK,
                    {{"aaa", 0, 0}, {"bbb", 0, 20}, {"ccc", 0, 40}}, 60},
        TLayoutCase{"LineBreaksOfEveryKind", "ab\r\ncd\nef\rg", {0, 0, 100, 100}, 0,
                    {{"ab", 0, 0}, {"cd", 0, 20}, {"ef", 0, 40}, {"g", 0, 60}}, 80},
        TLayoutCase{"ABreakAtTheEndStartsNoLine", "ab\n\ncd\n", {0, 0, 100, 100}, 0,
                    {{"ab", 0, 0}, {"", 0, 20}, {"cd", 0, 40}}, 60},
        TLayoutCase{"SingleLineIgnoresLineBreaksAndWordBreak", "ab cd\nef", {0, 0, 20, 100},
                    DT_SINGLELINE | DT_WORDBREAK, {{"ab cd\nef", 0, 0}}, 20},
        TLayoutCase{"CentredBothWays", "abc", {0, 0, 100, 50}, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                    {{"abc", 35, 15}}, 35},
        TLayoutCase{"CentredOddSpaceRoundsDown", "abc", {1, 2, 100, 50}, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                    {{"abc", 35, 16}}, 34},
        TLayoutCase{"RightAndBottom", "abc", {0, 0, 100, 50}, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE,
                    {{"abc", 70, 30}}, 50},
        TLayoutCase{"VerticalCentringNeedsSingleLine", "abc", {0, 0, 100, 50}, DT_VCENTER, {{"abc", 0, 0}}, 20},
        TLayoutCase{"EachLineCentredOnItsOwn", "aaa bbb ccc", {0, 0, 70, 100}, DT_WORDBREAK | DT_CENTER,
                    {{"aaa bbb", 2, 0}, {"ccc", 20, 20}}, 40},
        TLayoutCase{"PrefixMarksVanish", "&File && &Edit", {0, 0, 300, 20}, 0, {{"File & Edit", 0, 0}}, 20},
        TLayoutCase{"NoPrefixKeepsAmpersands", "&File", {0, 0, 300, 20}, DT_NOPREFIX, {{"&File", 0, 0}}, 20},
        TLayoutCase{"EndEllipsis", "abcdefghij", {0, 0, 50, 20}, DT_END_ELLIPSIS | DT_SINGLELINE,
                    {{"abcd...", 0, 0}}, 20},
        TLayoutCase{"EllipsisOnlyWhenTooWide", "abcde", {0, 0, 50, 20}, DT_END_ELLIPSIS | DT_SINGLELINE,
                    {{"abcde", 0, 0}}, 20},
        TLayoutCase{"WordEllipsisCutsAfterAWholeWord", "aaa bbb ccc", {0, 0, 70, 20},
                    DT_WORD_ELLIPSIS | DT_SINGLELINE, {{"aaa...", 0, 0}}, 20},
        TLayoutCase{"WordEllipsisWithoutAWholeWordCutsCharacters", "aaaaaaa bbb", {0, 0, 50, 20},
                    DT_WORD_ELLIPSIS | DT_SINGLELINE, {{"aaaa...", 0, 0}}, 20},
        TLayoutCase{"PathEllipsisKeepsTheLastPart", "abcdefgh/xy", {0, 0, 70, 20},
                    DT_PATH_ELLIPSIS | DT_SINGLELINE, {{"abc.../xy", 0, 0}}, 20},
        TLayoutCase{"PathEllipsisWithBackslashes", "ab\\cdefgh\\xy", {0, 0, 70, 20},
                    DT_PATH_ELLIPSIS | DT_SINGLELINE, {{"ab\\...\\xy", 0, 0}}, 20},
        TLayoutCase{"EllipsisCountsCharactersNotBytes", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
                    {0, 0, 50, 20}, DT_END_ELLIPSIS | DT_SINGLELINE, {{"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4...", 0, 0}},
                    20},
        TLayoutCase{"EmptyTextIsOneEmptyLine", "", {5, 5, 50, 50}, 0, {{"", 5, 5}}, 20}),
    [](const ::testing::TestParamInfo<TLayoutCase>& AInfo) { return std::string(AInfo.param.Name); });

// With DT_CALCRECT the left and top edges stay, while the right and bottom edges follow the text.
// In the third case the width is 42, so ten "a" break into 4, 4 and 2; "aa bb" would need 45, so
// "bb" takes a fourth line. That gives right = 3 + 40 = 43 and bottom = 4 + 80 = 84. Empty text
// has no width but still the height of one line.
TEST(DrawTextLayoutCalcRect, MeasuresWithoutShortening) {
  TFixedMeasurer measurer;
  struct TCase {
    std::string Text;
    TRect Rect;
    uint32_t Flags;
    TRect Expected;
  };
  const TCase cases[] = {
      // The widest line sets the right edge; the lines set the bottom.
      {"aaa bbb ccc", {0, 0, 70, 1}, DT_CALCRECT | DT_WORDBREAK, {0, 0, 65, 40}},
      // A word wider than the rectangle widens it.
      {"aaaaaaaaaa bb", {3, 4, 50, 5}, DT_CALCRECT | DT_WORDBREAK, {3, 4, 103, 44}},
      // Edit-control breaking keeps it within the width.
      {"aaaaaaaaaa bb", {3, 4, 45, 5}, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL, {3, 4, 43, 84}},
      // Width 0, one line: the text's own width.
      {"abc def", {10, 10, 10, 11}, DT_CALCRECT | DT_SINGLELINE | DT_NOCLIP, {10, 10, 75, 30}},
      // Ellipses do not shorten a measured text, nor does an edit control
      // drop lines.
      {"abcdefghjk", {0, 0, 50, 20}, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS, {0, 0, 100, 20}},
      {"aaa bbb ccc", {0, 0, 35, 1}, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL, {0, 0, 30, 60}},
      {"", {7, 7, 50, 50}, DT_CALCRECT, {7, 7, 7, 27}},
  };
  for (const TCase& c : cases) {
    const TTextLayout layout = DrawTextLayoutBuild(c.Text, c.Rect, c.Flags, measurer);
    EXPECT_EQ(layout.Rect, c.Expected) << c.Text;
    // The height must agree with the rectangle, as every expected one starts at its own top edge.
    EXPECT_EQ(layout.Height, c.Expected.Height()) << c.Text;
  }
}

TEST(DrawTextLayoutPrefix, MarksTheCharacterAfterTheFirstSingleAmpersand) {
  TFixedMeasurer measurer;
  struct TCase {
    std::string Text;
    uint32_t Flags;
    // Index of the marked character in the line as drawn, without ampersands, or -1 for none.
    // "Sa&ve as" becomes "Save as" with mark 2, and a doubled ampersand is a literal one and marks
    // nothing.
    std::vector<int32_t> Marks;  // per line
  };
  const TCase cases[] = {
      {"&File", 0, {0}},
      {"Sa&ve as", 0, {2}},
      {"a&&b", 0, {-1}},
      {"&a &b", 0, {0}},
      {"&File", DT_NOPREFIX, {-1}},
      {"first\nse&cond", 0, {-1, 2}},
      // Broken onto the second line: the mark moves with its character.
      {"aaa b&bb", DT_WORDBREAK, {-1, 1}},
      // Cut away by the ellipsis: no mark.
      {"abcdefg&hij", DT_END_ELLIPSIS | DT_SINGLELINE, {-1}},
      {"a&bcdefghij", DT_END_ELLIPSIS | DT_SINGLELINE, {1}},
  };
  for (const TCase& c : cases) {
    // In 50 pixels "aaa bbb" (65) breaks, so the mark becomes 1 on the second line. Ten characters
    // are cut to "abcd...", which loses a mark at index 7 but keeps one at index 1.
    const TTextLayout layout = DrawTextLayoutBuild(c.Text, {0, 0, 50, 100}, c.Flags, measurer);
    ASSERT_EQ(layout.Lines.size(), c.Marks.size()) << c.Text;
    for (size_t i = 0; i < c.Marks.size(); ++i) EXPECT_EQ(layout.Lines[i].PrefixIndex, c.Marks[i]) << c.Text;
  }
}

// A long text breaks with a number of measurements in proportion to its
// words, not to the square of its length.
TEST(DrawTextLayoutCost, BreakingMeasuresEachWordAFewTimes) {
  TFixedMeasurer measurer;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "word ";
  // Four words and three spaces take 4 * 40 + 3 * 5 = 175 pixels and a fifth word would need 220,
  // so each line holds four. The rectangle is just 10 high, but without DT_EDITCONTROL no line is
  // dropped.
  const TTextLayout layout = DrawTextLayoutBuild(text, {0, 0, 200, 10}, DT_WORDBREAK, measurer);
  // The space after the last word must not start a line of its own.
  EXPECT_EQ(layout.Lines.size(), 400u / 4u);
  // Fewer than four measurements a word; measuring the whole remaining text again at each step
  // would show here if it took more calls.
  EXPECT_LT(measurer.Calls, 400 * 4);
}

}  // namespace
}  // namespace kyx
