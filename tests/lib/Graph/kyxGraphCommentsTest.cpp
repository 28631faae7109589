/*
 * Checks graph comments from single values up to whole lists: shortened text, hit tests, change
 * notifications, layout, drawing, copying, ordering and creation from stored class names. The
 * fixtures put test comments into the list of a graph and let a recorder collect what comments or
 * lists announce. Drawing is checked in two ways: a recording canvas exposes the calls with their
 * pen, font and clip, while a real bitmap is used where the blended pixels matter. Many tests run
 * a table of cases against one comment, so state left by one step can be the starting point of the
 * next.
 */
#include "lib/Graph/kyxGraphComments.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/RecordingCanvas.h"
#include "tests/lib/Graph/kyxGraphCommentsTestComment.h"

namespace kyx {
namespace {

class GraphCommentsTest : public GraphCommentsOnGraphTest {
protected:
  TkyxGraphComments* List() { return Graph->Comments()->GraphCommentsGet(); }
  // A comment in the graph's list, with its box and text.
  TCommentsTestComment* Add(const TRect& ABox, const std::string& AText = "note") {
    // The comment is already in the list when this returns, with its GraphID set by Append. Tests
    // that need a comment outside the list call Create directly.
    return CommentsTestCommentAdd(*Graph, ABox, AText);
  }
};

// The pixel's colour as 0x00BBGGRR.
uint32_t CommentsPixel(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  // The mask drops the top byte, so results compare directly with six-digit literals: red reads
  // 0x0000FF and blue 0xFF0000.
  return static_cast<uint32_t>(ABitmap.PixelColorGet(AX, AY)) & 0xFFFFFFu;
}
int32_t CommentsRed(uint32_t AColor) { return AColor & 0xFF; }
int32_t CommentsGreen(uint32_t AColor) { return (AColor >> 8) & 0xFF; }
int32_t CommentsBlue(uint32_t AColor) { return (AColor >> 16) & 0xFF; }

// --- Text and hit tests ----------------------------------------------------------

TEST_F(GraphCommentsTest, ShortTextKeepsFortyFiveCharactersAndCutsLongerOnesToFortyTwo) {
  // ACount counts units, not bytes: 45 times the two-byte letter gives a string of 90 bytes but 45
  // characters.
  auto repeat = [](const std::string& AUnit, int ACount) {
    std::string s;
    for (int i = 0; i < ACount; ++i) s += AUnit;
    return s;
  };
  // The limits differ because the dots count too: 46 characters become 42 plus three dots, which
  // is again 45. A text of exactly 45 is left whole.
  const struct {
    std::string Text;
    std::string Short;
  } cases[] = {
      {"", ""},
      {repeat("a", 45), repeat("a", 45)},
      {repeat("a", 46), repeat("a", 42) + "..."},
      // Characters, not bytes: two-byte letters are cut between letters.
      {repeat("\xC3\xA4", 45), repeat("\xC3\xA4", 45)},
      {repeat("\xC3\xA4", 46), repeat("\xC3\xA4", 42) + "..."},
  };
  TCommentsTestComment* c = Add({0, 0, 100, 50});
  for (const auto& tc : cases) {
    c->TextSet(tc.Text);
    EXPECT_EQ(c->ShortTextGet(), tc.Short) << tc.Text.size() << " bytes";
  }
}

TEST_F(GraphCommentsTest, HitTestsExcludeTheRightAndBottomEdgesAndADisabledCommentIsNeverHit) {
  TCommentsTestComment* c = Add({20, 30, 180, 90});
  // The delete square is the 16 by 16 pixels in the box's top right corner, here x from 164 to 179
  // and y from 30 to 45. That is why (164, 30) and (179, 45) hit it while (163, 30) and (170, 46)
  // are only in the box.
  const struct {
    TPoint P;
    bool InBox;
    bool InDelete;
  } cases[] = {
      {{20, 30}, true, false},   {{179, 89}, true, false},  {{180, 50}, false, false}, {{100, 90}, false, false},
      {{19, 50}, false, false},  {{164, 30}, true, true},   {{179, 45}, true, true},   {{163, 30}, true, false},
      {{170, 46}, true, false},  {{180, 30}, false, false}, {{170, 29}, false, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(c->MouseInSelection(tc.P), tc.InBox) << tc.P.X << "," << tc.P.Y;
    // MouseInCommentRect takes no point; it repeats the answer of the latest MouseInSelection, so
    // it has to be asked after that call.
    EXPECT_EQ(c->MouseInCommentRect(), tc.InBox);
    EXPECT_EQ(c->MouseInDeleteRect(tc.P), tc.InDelete) << tc.P.X << "," << tc.P.Y;
  }

  // The table ends on a miss, so a hit is stored here first. Otherwise the last check could not
  // tell a kept answer from one reset to false.
  ASSERT_TRUE(c->MouseInSelection({100, 50}));
  c->EnabledSet(false);
  for (const auto& tc : cases) {
    EXPECT_FALSE(c->MouseInSelection(tc.P));
    EXPECT_FALSE(c->MouseInDeleteRect(tc.P));
  }
  EXPECT_TRUE(c->MouseInCommentRect()) << "a disabled comment keeps its last answer";
}

TEST_F(GraphCommentsTest, SettersAnnounceTheirNameOnceAndNothingForTheValueHeld) {
  TCommentsTestComment* c = Add({0, 0, 100, 50});
  TCommentsRecorder recorder;
  recorder.Listen(c);
  // Each value must differ from the one the comment holds at that moment, or the first Set would
  // announce nothing and the case would fail.
  const struct {
    std::string Name;
    std::function<void()> Set;
  } cases[] = {
      {"BackgroundColor", [c] { c->BackgroundColorSet(clRed); }},
      {"BorderColor", [c] { c->BorderColorSet(clRed); }},
      {"BorderPenWidth", [c] { c->BorderPenWidthSet(3); }},
      {"Borders", [c] { c->BordersSet(TBevelEdges{beLeft}); }},
      {"BorderStyle", [c] { c->BorderStyleSet(psDot); }},
      {"Enabled", [c] { c->EnabledSet(false); }},
      {"Fill", [c] { c->FillSet(kyxbgftLeftToRightGradient); }},
      {"GradientStartColor", [c] { c->GradientStartColorSet(clRed); }},
      {"GradientEndColor", [c] { c->GradientEndColorSet(clRed); }},
      {"GraphID", [c] { c->GraphIDSet("other"); }},
      {"Text", [c] { c->TextSet("changed"); }},
      {"TextMargin_FromTop", [c] { c->TextMargin_FromTopSet(4); }},
      {"TextMargin_Horz", [c] { c->TextMargin_HorzSet(4); }},
      {"Transparency", [c] { c->TransparencySet(40); }},
  };
  // Set runs twice with the same value. The first call changes the property and announces it, the
  // second finds the value already held, so exactly one name is expected.
  for (const auto& tc : cases) {
    recorder.Events.clear();
    tc.Set();
    tc.Set();
    EXPECT_EQ(recorder.Names(), std::vector<std::string>{tc.Name});
  }

  // The layout's rectangles are no properties: nothing is announced.
  recorder.Events.clear();
  c->CommentRectSet({1, 2, 3, 4});
  c->TextRectSet({1, 2, 3, 4});
  EXPECT_TRUE(recorder.Events.empty());

  // A font is copied in, never taken over; the own font announces nothing.
  TFont other;
  other.SetName("DejaVu Serif");
  c->FontSet(&other);
  EXPECT_EQ(recorder.Names(), std::vector<std::string>{"Font"});
  EXPECT_NE(c->FontGet(), &other);
  EXPECT_EQ(c->FontGet()->Name(), "DejaVu Serif");
  recorder.Events.clear();
  // Handing the comment its own font is the case of the value already held, so it must pass
  // without a notification.
  c->FontSet(c->FontGet());
  EXPECT_TRUE(recorder.Events.empty());

  // A damaged file's transparency cannot make the background unpaintable.
  c->TransparencySet(150);
  EXPECT_EQ(c->Transparency(), 100);
}

TEST_F(GraphCommentsTest, NewCommentHasTheLookOfANote) {
  TCommentsTestComment* c = Add({0, 0, 100, 50}, CkyxGraphComment_TextPlaceholder.data());
  // This comment is never appended to the list, so it shows the state straight after creation,
  // before Add could set box, text or GraphID. The unique_ptr frees it at the end of the test
  // body.
  auto fresh = std::unique_ptr<TCommentsTestComment>(Create<TCommentsTestComment>(Graph));
  EXPECT_EQ(fresh->Text(), "Please type here comment text");
  // 13433087 is 0xCCF8FF, which in the order blue, green, red means blue 204, green 248 and red
  // 255: a pale yellow.
  EXPECT_EQ(static_cast<int32_t>(fresh->BackgroundColor()), 13433087);
  EXPECT_EQ(static_cast<int32_t>(fresh->GradientStartColor()), 0x008000);
  EXPECT_EQ(static_cast<int32_t>(fresh->GradientEndColor()), 0x808080);
  EXPECT_EQ(fresh->FontGet()->Name(), "Segoe UI");
  EXPECT_EQ(fresh->FontGet()->Size(), 8);
  EXPECT_EQ(fresh->FontGet()->Color(), clBlack);
  EXPECT_TRUE(fresh->Enabled());
  EXPECT_TRUE(fresh->Borders().Empty());
  EXPECT_EQ(fresh->CursorGet(), crHandPoint);
  // The comparison ignores case but is otherwise exact: a single trailing space already makes it
  // the user's own text.
  EXPECT_TRUE(GraphCommentTextIsPlaceholder("PLEASE type HERE comment TEXT"));
  EXPECT_FALSE(GraphCommentTextIsPlaceholder(c->Text() + " "));

  // The storage compares with the declared defaults: Enabled alone, and the
  // empty text of GraphID and Text.
  const TPropInfo* enabled = GetPropInfo(fresh.get(), "Enabled");
  ASSERT_NE(enabled, nullptr);
  // Default holds the ordinal value, so 1 stands for true. Transparency declares no default and
  // BorderColor has no property entry at all.
  EXPECT_EQ(enabled->Default, 1);
  EXPECT_EQ(GetPropInfo(fresh.get(), "Transparency")->Default, NoDefault);
  EXPECT_EQ(GetPropInfo(fresh.get(), "BorderColor"), nullptr) << "public, not stored";
}

// --- Layout and drawing ------------------------------------------------------------

TEST_F(GraphCommentsTest, TextRectangleIsCentredBelowTheTopMarginAndAtLeastAsWideAsW) {
  // The metrics are fixed, so the expected rectangles do not depend on the fonts installed on the
  // machine.
  TRecordingCanvas canvas({.CharWidth = 7, .CellHeight = 12, .Ascent = 9});
  const int32_t w = canvas.TextWidth("W");
  const int32_t cell = canvas.TextHeight("W");
  TCommentsTestComment* c = Add({20, 30, 180, 130});

  // One line: the width the margins leave, centred, as high as a line.
  TRect r;
  c->TextRectFit(r, canvas, "aaa bbb");
  // The box is 160 wide and loses a margin of 10 on both sides, which leaves 140. Centred on x =
  // 100 the text starts at 30, and the top margin of 10 puts it at y = 40.
  const int32_t inner = 160 - 2 * 10;
  EXPECT_EQ(r.Left, 100 - inner / 2);
  EXPECT_EQ(r.Top, 40);
  EXPECT_EQ(r.Bottom, 40 + cell);
  EXPECT_LE(r.Right, r.Left + inner);

  // Words that do not fit one line wrap: two lines.
  const std::string word(static_cast<size_t>(inner / w) - 2, 'x');
  c->TextRectFit(r, canvas, word + " " + word);
  EXPECT_EQ(r.Bottom - r.Top, 2 * cell);

  // A box narrower than both margins still gets the width of "W"; a word
  // wider than that is broken between characters.
  c->BoxSet({20, 30, 35, 130});
  c->TextMargin_FromTopSet(3);
  c->TextRectFit(r, canvas, "WWW");
  EXPECT_EQ(r.Left, (20 + 35) / 2 - w / 2);
  EXPECT_EQ(r.Top, 33);
  EXPECT_EQ(r.Right - r.Left, w);
  EXPECT_EQ(r.Bottom - r.Top, 3 * cell);
}

TEST_F(GraphCommentsTest, BordersDrawTheWholeRectangleOrOneLinePerEdgeInThePenScaledToTheCanvas) {
  const TRect box{20, 30, 180, 90};
  // An empty set and a full set both give the whole rectangle; every other set tested gives one
  // line per edge. Lines are compared by index, so the drawing order left, top, bottom is part of
  // the expectation.
  const struct {
    TBevelEdges Borders;
    bool Rectangle;
    std::vector<std::pair<TPoint, TPoint>> Lines;
  } cases[] = {
      {TBevelEdges{}, true, {}},
      {TBevelEdges{beLeft, beTop, beRight, beBottom}, true, {}},
      {TBevelEdges{beLeft, beTop, beBottom},
       false,
       {{{20, 30}, {20, 90}}, {{20, 30}, {180, 30}}, {{20, 90}, {180, 90}}}},
      {TBevelEdges{beRight}, false, {{{180, 30}, {180, 90}}}},
  };
  TCommentsTestComment* c = Add(box);
  c->BorderColorSet(clRed);
  c->BorderStyleSet(psDash);
  for (const auto& tc : cases) {
    // A printer-like canvas of 192 dpi: the 1-pixel border is 2 pixels there.
    TRecordingCanvas canvas({.PixelsPerInch = 192});
    c->BordersSet(tc.Borders);
    c->BorderDraw(canvas);
    const auto rects = canvas.CallsOf(rckRectangle);
    const auto lines = canvas.CallsOf(rckLine);
    ASSERT_EQ(rects.size(), tc.Rectangle ? 1u : 0u);
    ASSERT_EQ(lines.size(), tc.Lines.size());
    if (tc.Rectangle) {
      EXPECT_EQ(rects[0]->Rect, box);
      // The clear brush keeps the rectangle an outline. A filled one would cover the background,
      // which PaintTo draws before the border.
      EXPECT_EQ(rects[0]->Brush.Style, bsClear);
      EXPECT_EQ(rects[0]->Pen.Width, 2);
      EXPECT_EQ(rects[0]->Pen.Color, clRed);
      EXPECT_EQ(rects[0]->Pen.Style, psDash);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]->A, tc.Lines[i].first) << i;
      EXPECT_EQ(lines[i]->B, tc.Lines[i].second) << i;
      EXPECT_EQ(lines[i]->Pen.Width, 2);
    }
  }
}

// The background on the Qt canvas: a 60 x 40 picture of one colour with the
// comment's box at (10, 10, 50, 30).
class GraphCommentsBackgroundTest : public GraphCommentsTest {
protected:
  // A grey with the same value in all three channels, so what remains of it after blending can be
  // calculated the same way for red, green and blue.
  static constexpr uint32_t CUnder = 0x404040;

  void SetUp() override {
    // The base fixture must run first, since Add further down needs the graph it provides.
    GraphCommentsTest::SetUp();
    Target = std::make_unique<TBitmap>();
    Target->SetPixelFormat(pf32bit);
    Target->SetSize(60, 40);
    Target->Canvas()->Brush()->SetColor(static_cast<TColor>(CUnder));
    Target->Canvas()->FillRect({0, 0, 60, 40});
    Comment = Add({10, 10, 50, 30});
  }

  std::unique_ptr<TBitmap> Target;
  // Points to a comment in the graph's list. The fixture does not free it, unlike the bitmap it
  // owns.
  TCommentsTestComment* Comment = nullptr;
};

TEST_F(GraphCommentsBackgroundTest, WhiteShowsTheGraphThroughAndYellowAtHalfCoversItHalf) {
  Comment->BackgroundColorSet(clWhite);
  Comment->BackgroundDraw(*Target->Canvas());
  EXPECT_EQ(CommentsPixel(*Target, 20, 20), CUnder) << "a white background is transparent";

  // Premultiplied source over the target: c * 50 % (rounded up) + under * (255 - 128) / 255.
  Comment->BackgroundColorSet(clYellow);
  Comment->TransparencySet(50);
  Comment->BackgroundDraw(*Target->Canvas());
  // Half of 255 is 127.5, rounded up to 128, so 127 / 255 of the grey remains, about 31.9 of its
  // 64. Red and green end near 159.9 and blue, which yellow lacks, near 31.9. The tolerance of 1
  // allows for rounding to whole channel values.
  const double keep = (255.0 - 128.0) / 255.0;
  const uint32_t half = CommentsPixel(*Target, 20, 20);
  EXPECT_NEAR(CommentsRed(half), 128 + 0x40 * keep, 1.0);
  EXPECT_NEAR(CommentsGreen(half), 128 + 0x40 * keep, 1.0);
  EXPECT_NEAR(CommentsBlue(half), 0x40 * keep, 1.0);
  // Each point lies one pixel beyond one side of the box. As Right and Bottom are not part of the
  // box, x = 50 and y = 30 are already outside, while the corner pixels (10, 10) and (49, 29) are
  // painted.
  for (TPoint outside : {TPoint{9, 20}, TPoint{50, 20}, TPoint{20, 9}, TPoint{20, 30}})
    EXPECT_EQ(CommentsPixel(*Target, outside.X, outside.Y), CUnder) << outside.X << "," << outside.Y;
  EXPECT_EQ(CommentsPixel(*Target, 10, 10), half);
  EXPECT_EQ(CommentsPixel(*Target, 49, 29), half);

  // Fully transparent: nothing at all is drawn.
  Comment->BackgroundColorSet(clRed);
  Comment->TransparencySet(100);
  Comment->BackgroundDraw(*Target->Canvas());
  // The bitmap is not refilled between the drawings, so untouched means the half yellow of the
  // previous step, not the grey.
  EXPECT_EQ(CommentsPixel(*Target, 20, 20), half);
}

TEST_F(GraphCommentsBackgroundTest, GradientsRunFromTheStartColourOnTheLeftOrAtTheBottom) {
  Comment->GradientStartColorSet(clRed);
  Comment->GradientEndColorSet(clBlue);
  Comment->FillSet(kyxbgftLeftToRightGradient);
  Comment->BackgroundDraw(*Target->Canvas());
  EXPECT_EQ(CommentsPixel(*Target, 10, 20), 0x0000FFu);
  // The start colour is met exactly in the first column. The last column only has to come close to
  // the end colour, hence a limit instead of an exact value.
  EXPECT_GT(CommentsBlue(CommentsPixel(*Target, 49, 20)), 240);
  EXPECT_EQ(CommentsPixel(*Target, 10, 10), CommentsPixel(*Target, 10, 29)) << "columns are of one colour";

  // The second gradient is painted over the first on the same bitmap and covers it. Its exact
  // colour is at the top, the approximate one at the bottom row, y = 29.
  Comment->FillSet(kyxbgftBottomToTopGradient);
  Comment->BackgroundDraw(*Target->Canvas());
  EXPECT_EQ(CommentsPixel(*Target, 20, 10), 0xFF0000u) << "the end colour at the top";
  EXPECT_GT(CommentsRed(CommentsPixel(*Target, 20, 29)), 240) << "the start colour at the bottom";
  EXPECT_EQ(CommentsPixel(*Target, 10, 15), CommentsPixel(*Target, 49, 15)) << "rows are of one colour";
}

TEST_F(GraphCommentsBackgroundTest, AFillOutsideTheEnumerationIsRefused) {
  // FillSet stores the value unchecked; the refusal comes only when BackgroundDraw has to choose
  // how to paint.
  Comment->FillSet(static_cast<TkyxBackgroundFillType>(3));
  try {
    Comment->BackgroundDraw(*Target->Canvas());
    FAIL() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(std::string(e.what()).find("BackgroundDraw"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Invalid Fill Type"), std::string::npos) << e.what();
  }
  // The pixel still shows the grey, so the exception is raised before anything is painted in the
  // box.
  EXPECT_EQ(CommentsPixel(*Target, 20, 20), CUnder);
}

TEST_F(GraphCommentsTest, TextIsLaidOutIntoTextRectAndThePlaceholderIsGreyed) {
  TRecordingCanvas canvas({.CharWidth = 7, .CellHeight = 12, .Ascent = 9});
  TCommentsTestComment* c = Add({20, 30, 180, 130}, "please TYPE here comment text");
  // The font is navy, so the grey of the first drawing can only come from the placeholder rule.
  // The same font shows its own colour once the text is changed.
  c->FontGet()->SetColor(clNavy);
  c->TextDraw(canvas);
  TRect expected;
  c->TextRectFit(expected, canvas, c->Text());
  EXPECT_EQ(c->TextRect(), expected);
  auto texts = canvas.CallsOf(rckTextOut);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0]->TextState.TextColor, clInactiveCaption);
  EXPECT_EQ(texts[0]->A.Y, expected.Top);

  // The calls of the placeholder drawing must go first, or the count of exactly one text call
  // below would include them.
  canvas.CallsClear();
  c->TextSet("a note");
  c->TextDraw(canvas);
  texts = canvas.CallsOf(rckTextOut);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->Text, "a note");
  EXPECT_EQ(texts[0]->TextState.TextColor, clNavy);
  EXPECT_EQ(texts[0]->Font.Name, c->FontGet()->Name());

  // On a printer-like canvas the text keeps its point size: the em height
  // in pixels at 192 dpi.
  TRecordingCanvas printer({.PixelsPerInch = 192});
  c->TextDraw(printer);
  texts = printer.CallsOf(rckTextOut);
  ASSERT_EQ(texts.size(), 1u);
  // Adding 36, half of the divisor, rounds to the nearest pixel: size 8 gives (8 * 192 + 36) / 72
  // = 21. The minus sign marks the height as that of the characters, without the cell's internal
  // leading.
  EXPECT_EQ(texts[0]->Font.Height, -(c->FontGet()->Size() * 192 + 36) / 72);
  EXPECT_EQ(printer.Font()->Size(), c->FontGet()->Size());
}

TEST_F(GraphCommentsTest, SelectionFrameIsTheGrabSizeAroundTheBoxAndTheClipIsResetAfterwards) {
  TCommentsTestComment* c = Add({20, 30, 180, 90});
  for (uint8_t size : {uint8_t{4}, uint8_t{1}, uint8_t{10}}) {
    // The grab size is the width of the frame on each side. With 4, the frame covers x from 16 to
    // 19 on the left and from 180 to 183 on the right, so 15 and 184 must be outside.
    GraphSelectionGet(Graph)->SizeSet(size);
    TRecordingCanvas canvas;
    c->SelectionDraw(canvas);
    const auto blends = canvas.CallsOf(rckAlphaBlend);
    ASSERT_EQ(blends.size(), 1u);
    // The blend itself spans the whole client area; only the clip region gives it the shape of a
    // frame with a hole for the box.
    EXPECT_EQ(blends[0]->Rect, Graph->ClientRect()) << "blended over the client area";
    ASSERT_TRUE(blends[0]->Clipped);
    const TRegion& frame = blends[0]->Clip;
    EXPECT_TRUE(RegionContainsPixel(frame, 20 - size, 50));
    EXPECT_FALSE(RegionContainsPixel(frame, 19 - size, 50));
    EXPECT_TRUE(RegionContainsPixel(frame, 19, 50));
    EXPECT_FALSE(RegionContainsPixel(frame, 20, 50)) << "the box itself is not tinted";
    EXPECT_FALSE(RegionContainsPixel(frame, 179, 89));
    EXPECT_TRUE(RegionContainsPixel(frame, 179 + size, 89 + size));
    EXPECT_FALSE(RegionContainsPixel(frame, 180 + size, 89));

    // The last clip recorded must cover the full 640 by 480 area again. Otherwise whatever is
    // drawn after the frame, such as the background, would be cut off by it.
    const auto clips = canvas.CallsOf(rckClip);
    ASSERT_FALSE(clips.empty());
    ASSERT_TRUE(clips.back()->Clipped);
    EXPECT_TRUE(RegionContainsPixel(clips.back()->Clip, 0, 0));
    EXPECT_TRUE(RegionContainsPixel(clips.back()->Clip, 639, 479));
    EXPECT_FALSE(RegionContainsPixel(clips.back()->Clip, 640, 0));
  }
}

TEST_F(GraphCommentsTest, DeleteIconShowsWhileThePointerIsOverTheBoxAndLightsUpInItsSquare) {
  // The two pictures differ in size, so the drawing tells which one it was.
  auto picture = [](int32_t ASize) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(ASize, ASize);
    auto result = std::make_unique<TPicture>();
    result->SetGraphic(bitmap.get());
    return result;
  };
  // The temporary picture dies at the end of the statement, so the test relies on the button
  // keeping a copy of its own.
  Graph->Comments()->Button_DeleteGet()->PictureSet(picture(16).get());
  Graph->Comments()->Button_Delete_NotActiveGet()->PictureSet(picture(12).get());
  TCommentsTestComment* c = Add({20, 30, 180, 90});

  const struct {
    TPoint Pointer;
    int32_t Drawn;  // the picture's size, 0 for none
  } cases[] = {{{10, 10}, 0}, {{100, 60}, 12}, {{170, 35}, 16}, {{164, 30}, 16}, {{163, 30}, 12}};
  for (const auto& tc : cases) {
    // DeleteIconDraw is given no point, so both calls prepare its state: the first stores whether
    // the pointer is over the box, the second stores the position in the graph, which decides
    // between the two pictures.
    c->MouseInSelection(tc.Pointer);
    CommentsTestMouseAt(*Graph, tc.Pointer);
    TRecordingCanvas canvas;
    c->DeleteIconDraw(canvas);
    std::vector<TRect> drawn;
    // Either kind of call can put the picture on the canvas, and the test does not care which one
    // is used.
    for (const TRecordedCall& call : canvas.Calls())
      if (call.Kind == rckCopyRect || call.Kind == rckAlphaBlend) drawn.push_back(call.Rect);
    if (tc.Drawn == 0) {
      EXPECT_TRUE(drawn.empty()) << tc.Pointer.X << "," << tc.Pointer.Y;
    } else {
      ASSERT_EQ(drawn.size(), 1u) << tc.Pointer.X << "," << tc.Pointer.Y;
      // The picture is drawn in its own size from the top left corner of the delete square. The
      // one of 12 pixels ends at (176, 42); it is neither stretched to 16 nor centred.
      EXPECT_EQ(drawn[0], (TRect{164, 30, 164 + tc.Drawn, 30 + tc.Drawn})) << tc.Pointer.X << "," << tc.Pointer.Y;
    }
  }
}

TEST_F(GraphCommentsTest, MousePointPacksBothHalvesWithTheirSigns) {
  // Points with one negative half show whether its sign spills into the other half. The smallest
  // value is written as a subtraction because 2147483648 alone does not fit a 32-bit int.
  for (TPoint p : {TPoint{0, 0}, TPoint{12, 34}, TPoint{-5, 7}, TPoint{9, -1}, TPoint{-2147483647 - 1, 2147483647}}) {
    EXPECT_EQ(GraphMouseMovePointUnpack(GraphMouseMovePointPack(p)), p);
    CommentsTestMouseAt(*Graph, p);
    EXPECT_EQ(GraphMouseMovePointGet(Graph), p);
  }
}

// --- Copies and deletion ------------------------------------------------------------

TEST_F(GraphCommentsTest, CopyTakesTheTextLookAndMarginsButNotTheBorderOrEnabledAndAnnouncesStarOnce) {
  TCommentsTestComment* source = Add({0, 0, 100, 50}, "source text");
  source->GraphIDSet("G-src");
  source->BackgroundColorSet(clAqua);
  source->FontGet()->SetName("DejaVu Serif");
  source->TransparencySet(30);
  source->TextMargin_HorzSet(3);
  source->TextMargin_FromTopSet(5);
  source->FillSet(kyxbgftBottomToTopGradient);
  source->GradientStartColorSet(clRed);
  source->GradientEndColorSet(clLime);
  // The border values and Enabled are all moved off their defaults, so the defaults found in the
  // copy prove that they were left out.
  source->BorderColorSet(clRed);
  source->BorderPenWidthSet(4);
  source->BorderStyleSet(psDot);
  source->BordersSet(TBevelEdges{beTop});
  source->EnabledSet(false);
  source->VisibleSet(false);

  auto* dest = Create<TCommentsTestComment>(Graph);
  List()->Append(dest, "G-dest");
  // Listening starts after Append, so the GraphID change made there is not recorded and "*" can be
  // the only event.
  TCommentsRecorder recorder;
  recorder.Listen(dest);
  dest->Assign(source);

  EXPECT_EQ(recorder.Names(), std::vector<std::string>{"*"});
  EXPECT_EQ(dest->Text(), "source text");
  EXPECT_EQ(dest->GraphID(), "G-src");
  EXPECT_EQ(dest->BackgroundColor(), clAqua);
  EXPECT_EQ(dest->FontGet()->Name(), "DejaVu Serif");
  EXPECT_NE(dest->FontGet(), source->FontGet());
  EXPECT_EQ(dest->Transparency(), 30);
  EXPECT_EQ(dest->TextMargin_Horz(), 3);
  EXPECT_EQ(dest->TextMargin_FromTop(), 5);
  EXPECT_EQ(dest->Fill(), kyxbgftBottomToTopGradient);
  EXPECT_EQ(dest->GradientStartColor(), clRed);
  EXPECT_EQ(dest->GradientEndColor(), clLime);
  EXPECT_FALSE(dest->Visible()) << "the element's own copy";
  EXPECT_EQ(dest->BorderColor(), clBlack);
  EXPECT_EQ(dest->BorderPenWidth(), 1);
  EXPECT_EQ(dest->BorderStyle(), psSolid);
  EXPECT_TRUE(dest->Borders().Empty());
  EXPECT_TRUE(dest->Enabled());

  // Only comments take a comment.
  auto* picture = Create<TkyxGraphPicture>(Graph);
  EXPECT_ANY_THROW(source->AssignTo(picture));
  delete picture;
}

TEST_F(GraphCommentsTest, DeleteFreesTheCommentWhichLeavesItsList) {
  TCommentsTestComment* keep = Add({0, 0, 100, 50}, "keep");
  TCommentsTestComment* gone = Add({0, 60, 100, 110}, "gone");
  TCommentsRecorder recorder;
  recorder.Listen(List());
  // The comment is selected first, so that its deletion also has to clear an entry in the
  // selection.
  gone->SelectedSet(true);
  ASSERT_EQ(GraphSelectionGet(Graph)->CountGet(), 1);
  gone->Delete();
  EXPECT_EQ(GraphSelectionGet(Graph)->CountGet(), 0) << "a deleted comment leaves the selection";
  ASSERT_EQ(List()->CountGet(), 1);
  EXPECT_EQ(List()->ItemGet(0), keep);
  ASSERT_FALSE(recorder.Events.empty());
  EXPECT_EQ(recorder.Events.back().Name, "ItemExtracted");
  // The object is already freed here. Only its address is compared, and the pointer must not be
  // followed.
  EXPECT_EQ(recorder.Events.back().Initiator, gone);

  // Freed by any other path, it leaves the list as well.
  delete keep;
  EXPECT_EQ(List()->CountGet(), 0);
}

// --- The comment list -----------------------------------------------------------------

TEST_F(GraphCommentsTest, AppendSetsTheGraphIDAndRelaysTheCommentsChanges) {
  try {
    List()->Append(nullptr, "G");
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("kyxGraphComments"), std::string::npos) << e.what();
  }
  EXPECT_EQ(List()->CountGet(), 0);

  TCommentsRecorder recorder;
  recorder.Listen(List());
  auto* c = Create<TCommentsTestComment>(Graph);
  // An ID set beforehand shows that Append replaces it rather than filling in only an empty one.
  c->GraphIDSet("old");
  List()->Append(c, "G7");
  EXPECT_EQ(c->GraphID(), "G7");
  ASSERT_EQ(List()->CountGet(), 1);
  EXPECT_EQ(List()->ItemGet(0), c);
  // Drops what Append itself announced. The recorder listens only to the list, so the single event
  // that follows must have been relayed, with the comment as its initiator.
  recorder.Events.clear();
  c->TextSet("changed");
  ASSERT_EQ(recorder.Events.size(), 1u);
  EXPECT_EQ(recorder.Events[0].Name, "Text");
  EXPECT_EQ(recorder.Events[0].Initiator, c);
}

TEST_F(GraphCommentsTest, BringToFrontAndSendToBackMoveOnePlaceAndStopAtTheEnds) {
  TCommentsTestComment* a = Add({0, 0, 10, 10}, "a");
  TCommentsTestComment* b = Add({0, 0, 10, 10}, "b");
  TCommentsTestComment* c = Add({0, 0, 10, 10}, "c");
  auto order = [this] {
    std::string s;
    for (int32_t i = 0; i < List()->CountGet(); ++i) s += List()->ItemGet(i)->Text();
    return s;
  };
  // The steps build on each other, and the front is the end of the list. From "abc", moving a
  // forward gives "bac", then "bca", then no change because a is already last. Moving c back from
  // "bac" gives "bca".
  const struct {
    bool Front;
    TCommentsTestComment* Comment;
    std::string After;
  } steps[] = {
      {true, c, "abc"}, {false, a, "abc"}, {true, a, "bac"}, {true, a, "bca"}, {true, a, "bca"},
      {false, a, "bac"}, {false, c, "bca"}, {false, b, "bca"},
  };
  for (const auto& step : steps) {
    if (step.Front)
      List()->BringToFront(step.Comment);
    else
      List()->SendToBack(step.Comment);
    EXPECT_EQ(order(), step.After) << (step.Front ? "front " : "back ") << step.Comment->Text();
  }
}

TEST_F(GraphCommentsTest, CopyingAListMakesNewCommentsOfTheSameClassOwnedByTheDestinationsGraph) {
  Add({0, 0, 10, 10}, "first")->GraphIDSet("A");
  Add({0, 0, 10, 10}, "second")->GraphIDSet("B");
  TkyxGraphTestGraph other;
  TkyxGraphComments* dest = other.Graph->Comments()->GraphCommentsGet();
  // An entry that is in the destination beforehand. Its free notification shows that Assign really
  // frees the old comments, and the pointer is dead after that.
  TCommentsTestComment* old = CommentsTestCommentAdd(*other.Graph, {0, 0, 10, 10}, "old");
  TCommentsRecorder freed;
  FreeNotificationAddTo(old, TNotifyEvent::Of(&freed, &TCommentsRecorder::FreedNote));

  dest->Assign(List());
  EXPECT_EQ(freed.Events.size(), 1u) << "the destination was cleared";
  ASSERT_EQ(dest->CountGet(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    TkyxGraphComment* copy = dest->ItemGet(i);
    TkyxGraphComment* source = List()->ItemGet(i);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->ClassType(), source->ClassType());
    EXPECT_EQ(copy->Owner(), other.Graph);
    EXPECT_EQ(copy->Text(), source->Text());
    EXPECT_EQ(copy->GraphID(), source->GraphID());
  }

  // Into itself: nothing is lost.
  List()->Assign(List());
  ASSERT_EQ(List()->CountGet(), 2);
  EXPECT_EQ(List()->ItemGet(1)->Text(), "second");
}

// --- Stored comments ------------------------------------------------------------------

TEST_F(GraphCommentsTest, StoredNamesMakeOnlyCommentsOrLinksOfARegisteredClass) {
  const TClass comment = TkyxGraphComment::StaticClass();
  const TClass link = TkyxGraphComment_Link::StaticClass();
  const TClass registered[] = {TCommentsTestComment::StaticClass(), TkyxGraphPicture::StaticClass(), comment, link};
  // The classes to be refused are registered as well, so their refusal comes from the base class
  // or abstract check and not from an unknown name.
  for (TClass cls : registered) RegisterClass(cls);

  // The lower-case name shows that the lookup of the class ignores case.
  std::unique_ptr<TkyxGraphComment> made(GraphStoredCommentCreate("tcommentstestcomment", Graph));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassType(), TCommentsTestComment::StaticClass());
  EXPECT_EQ(made->Owner(), Graph);
  TObject* madeLink = GraphStoredElementCreate("TkyxGraphComment_Link", link, Graph);
  EXPECT_EQ(madeLink->ClassType(), link);
  delete madeLink;

  const struct {
    std::string Name;
    TClass Base;
    std::string Message;
  } refused[] = {
      {"TkyxGraphPicture", comment, "Class TkyxGraphPicture is not a TkyxGraphComment"},
      {"TkyxGraphComment_Link", comment, "Class TkyxGraphComment_Link is not a TkyxGraphComment"},
      {"TCommentsTestComment", link, "Class TCommentsTestComment is not a TkyxGraphComment_Link"},
      // Registered and a comment, but abstract: nothing can be made of it.
      {"TkyxGraphComment", comment, "Class TkyxGraphComment cannot be created"},
  };
  for (const auto& tc : refused) {
    try {
      // The delete frees the object should one be made after all, so a failing case does not leave
      // it behind.
      delete GraphStoredElementCreate(tc.Name, tc.Base, Graph);
      ADD_FAILURE() << tc.Name << " was made";
    } catch (const EClassNotFound& e) {
      EXPECT_EQ(std::string(e.what()), tc.Message);
    }
  }

  // A class the program does not know at all fails the consistency check.
  try {
    delete GraphStoredCommentCreate("TNoSuchComment", Graph);
    ADD_FAILURE() << "made";
  } catch (const EAssertionFailed& e) {
    const std::string text = e.what();
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves the rest open.
    EXPECT_EQ(text.rfind("Class TNoSuchComment not found", 0), 0u) << text;
    EXPECT_NE(text.find("kyxGraphComments"), std::string::npos) << text;
  }
  // The registration is shared by the whole program, so it is undone here to keep it from
  // affecting other tests.
  for (TClass cls : registered) UnRegisterClass(cls);
}

}  // namespace
}  // namespace kyx
