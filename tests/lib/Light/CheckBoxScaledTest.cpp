/*
 * Checks the scaled check box and its radio counterpart on a real form: font size from height,
 * automatic width, extended state, clicks and painting. The fixture makes boxes of one size whose
 * click events all go to one counter, so a test can prove both that a click fired and that a state
 * change stayed silent. User input is imitated with window messages, because the controls treat a
 * click between a press and a release differently from one the program causes. Most tests then
 * compare the extended state with the plain platform state, which can express fewer cases.
 */
#include "lib/Light/CheckBoxScaled.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/Light/RadioButtonScaled.h"
#include "lib/Light/kyxImagePicture.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Picture.h"
#include "tests/lib/Light/ScaledControlsTestForm.h"

namespace kyx {
namespace {

using scaledtest::TScaledControlsTest;
using scaledtest::TextWidthOf;

// Counts OnClick.
class TCheckClickLog : public TObject {
public:
  // The signature is that of a notify event. The sender is ignored, so clicks of several boxes add
  // up in one number.
  void Click(TObject*) { ++Count; }
  // Not reset within a test, so the expectations compare it with a running total.
  int32_t Count = 0;
};

// A user's left click as the window reports it: the press, the window's
// click notification (the platform's toggle), the release.
void CheckUserClick(TWinControl& AControl) {
  // The order matters: the notification has to arrive while the button is down. That is what marks
  // the click as the user's, and a bare Click() on a check box without the press changes nothing.
  AControl.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
  AControl.Perform(CN_COMMAND, BN_CLICKED);
  AControl.Perform(WM_LBUTTONUP, 0, MakeLParam(5, 5));
}

// A check box whose window toggles on the release of the space bar, as
// the platform's does.
class TCheckBoxScaledKeys : public TCheckBoxScaled {
public:
  using TCheckBoxScaled::TCheckBoxScaled;

protected:
  // Sends the toggle from inside the key's release, after the inherited handler has run, so the
  // box has to recognise the space bar as user input without any mouse press. AKey is a reference
  // and is read only after that handler, so a handler that cleared it would suppress the toggle.
  void KeyUp(uint16_t& AKey, TShiftState AShift) override {
    TCheckBoxScaled::KeyUp(AKey, AShift);
    if (AKey == VK_SPACE) Perform(CN_COMMAND, BN_CLICKED);
  }
};

// A picture of one colour, AWidth x AHeight, for a glyph; its bottom row
// has the colour a bitmap's bottom-left pixel makes transparent.
void CheckGlyphFill(TkyxImagePicture* AGlyph, int32_t AWidth, int32_t AHeight, TColor AColor) {
  // The fill stops one row short of the bottom. For a 16 x 16 glyph rows 0 to 14 get the colour
  // and row 15 gets fuchsia; with one colour throughout, the bottom-left pixel would make the
  // whole glyph transparent.
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(AWidth, AHeight);
  bitmap.Canvas()->Brush()->SetColor(AColor);
  bitmap.Canvas()->FillRect(TRect{0, 0, AWidth, AHeight - 1});
  bitmap.Canvas()->Brush()->SetColor(clFuchsia);
  bitmap.Canvas()->FillRect(TRect{0, AHeight - 1, AWidth, AHeight});
  TPicture picture;
  picture.SetGraphic(&bitmap);
  AGlyph->SetPicture(&picture);
}

// The height of 24 given to each box is the base of the glyph widths expected below: a glyph is
// scaled to the control's height and keeps its aspect.
class CheckBoxScaledTest : public TScaledControlsTest {
protected:
  template <class T>
  T* Box() {
    auto* box = Make<T>();
    box->SetBounds(4, 4, 120, 24);
    box->OnClick = TNotifyEvent::Of(&Clicks, &TCheckClickLog::Click);
    return box;
  }
  TCheckClickLog Clicks;
};

// A plain box uses its full height as the font height, a push-like one two thirds of it, rounded:
// 30 gives 20, and 25 gives 16.67, so 17. The radio button has to follow the same rule.
TEST_F(CheckBoxScaledTest, FontFollowsTheHeight) {
  struct TCase {
    bool PushLike;
    int32_t Height, Font;
  };
  for (const TCase& c : {TCase{false, 30, 30}, TCase{true, 30, 20}, TCase{false, 17, 17}, TCase{true, 25, 17}}) {
    auto* box = Make<TCheckBoxScaled>();
    auto* radio = Make<TRadioButtonScaled>();
    // Set before the bounds, so that the height arriving next is turned into a font under the rule
    // being tested.
    box->PushLikeSet(c.PushLike);
    radio->PushLikeSet(c.PushLike);
    box->SetBounds(0, 0, 90, c.Height);
    radio->SetBounds(0, 40, 90, c.Height);
    EXPECT_EQ(box->Font()->Height(), c.Font) << c.Height;
    EXPECT_EQ(box->Height(), c.Height);
    EXPECT_EQ(radio->Font()->Height(), c.Font) << c.Height;
    EXPECT_EQ(radio->Height(), c.Height);
    // Both controls go before the next case, so each case starts from new ones with no font or
    // height left over.
    delete box;
    delete radio;
  }
}

TEST_F(CheckBoxScaledTest, AutoWidthFromCaptionAndGlyph) {
  auto* box = Box<TCheckBoxScaled>();
  box->SetCaption("Loop gain");
  box->AutoWidthSet(true);
  // Measured after the bounds were set, since the height chooses the font and the font decides the
  // text width.
  const int32_t text = TextWidthOf(box->Font(), "Loop gain");
  EXPECT_EQ(box->Width(), text + 22);  // no glyph
  // A 16 x 16 glyph in a 24-pixel control is 24 wide; setting it applies.
  CheckGlyphFill(box->StyleGet(cbssChecked)->Glyph(), 16, 16, clRed);
  // 16 * 24 / 16 = 24. With a glyph, the fixed 22 pixels give way to the glyph's width plus a gap
  // of 5.
  EXPECT_EQ(box->GlyphWidth(), 24);
  EXPECT_EQ(box->Width(), text + 24 + 5);
  box->SetCaption("");
  // Without a caption the gap of 5 goes too, and the glyph's width alone is left.
  EXPECT_EQ(box->Width(), 24);
  // A wide glyph keeps its aspect: 32 x 16 at 24 high is 48.
  CheckGlyphFill(box->StyleGet(cbssChecked)->Glyph(), 32, 16, clRed);
  EXPECT_EQ(box->Width(), 48);
  box->SetCaption("Loop gain");
  box->PushLikeSet(true);
  box->SetHeight(24);
  // A push-like box shows no glyph part, although the picture is still set in its style.
  EXPECT_EQ(box->GlyphWidth(), 0);
  // The push-like font is smaller (24 * 2 / 3 = 16), so the earlier text width no longer holds.
  const int32_t pushText = TextWidthOf(box->Font(), "Loop gain");
  // The halving is an integer division for each side: an "A" 11 pixels wide adds 2 * 5 = 10, not
  // 11.
  EXPECT_EQ(box->Width(), pushText + 2 * (TextWidthOf(box->Font(), "A") / 2));

  // The radio button takes its glyph from rbssChecked.
  auto* radio = Box<TRadioButtonScaled>();
  radio->SetCaption("Left");
  radio->AutoWidthSet(true);
  // A glyph for the unchecked state leaves the width at text plus 22; only the checked one below
  // brings 24 + 5 = 29.
  CheckGlyphFill(radio->StyleGet(rbssUnchecked)->Glyph(), 16, 16, clRed);
  EXPECT_EQ(radio->Width(), TextWidthOf(radio->Font(), "Left") + 22);
  CheckGlyphFill(radio->StyleGet(rbssChecked)->Glyph(), 16, 16, clRed);
  EXPECT_EQ(radio->Width(), TextWidthOf(radio->Font(), "Left") + 29);
}

// The platform knows three states, the extended state more. Without AllowGrayed the partly states
// fall back to checked and unchecked; with it both become grayed.
TEST_F(CheckBoxScaledTest, StateExtSetsThePlatformStateWithoutAClick) {
  struct TCase {
    TCheckBoxScaledState State;
    bool AllowGrayed;
    TCheckBoxState Platform;
  };
  auto* box = Box<TCheckBoxScaled>();
  for (const TCase& c : {TCase{cbssChecked, false, cbChecked}, TCase{cbssCheckedPartly, false, cbChecked},
                         TCase{cbssUncheckedPartly, false, cbUnchecked}, TCase{cbssCheckedPartly, true, cbGrayed},
                         TCase{cbssUnchecked, true, cbUnchecked}, TCase{cbssUncheckedPartly, true, cbGrayed},
                         TCase{cbssCheckedDisabled, false, cbChecked}, TCase{cbssUncheckedDisabled, false, cbUnchecked}}) {
    // Has to come before the state, because it decides how a partly state is mapped.
    box->SetAllowGrayed(c.AllowGrayed);
    box->StateExtSet(c.State);
    EXPECT_EQ(box->State(), c.Platform) << static_cast<int>(c.State);
    // cbssUncheckedPartly with AllowGrayed is the hard case: it becomes cbGrayed, and cbGrayed
    // read back on its own means cbssCheckedPartly. The box must therefore keep the value it was
    // given.
    EXPECT_EQ(box->StateExt(), c.State);  // the platform's echo does not undo it
    // Choosing a disabled state changes the extended state only; the control itself stays enabled.
    EXPECT_TRUE(box->Enabled());
  }
  EXPECT_EQ(Clicks.Count, 0);
}

// Here the change comes from the other side: the platform state and the enabled flag together
// determine the extended state.
TEST_F(CheckBoxScaledTest, StateExtFollowsThePlatformAndTheEnabledState) {
  auto* box = Box<TCheckBoxScaled>();
  box->SetAllowGrayed(true);
  box->SetState(cbGrayed);  // the program's change: no click event
  EXPECT_EQ(box->StateExt(), cbssCheckedPartly);
  box->SetEnabled(false);
  // While disabled, the grayed state is shown as cbssUncheckedPartly, and enabling has to lead
  // back to cbssCheckedPartly rather than stay there.
  EXPECT_EQ(box->StateExt(), cbssUncheckedPartly);
  box->SetEnabled(true);
  EXPECT_EQ(box->StateExt(), cbssCheckedPartly);
  box->SetState(cbChecked);
  EXPECT_EQ(box->StateExt(), cbssChecked);
  box->SetEnabled(false);
  EXPECT_EQ(box->StateExt(), cbssCheckedDisabled);
  // A state change while disabled goes straight to the disabled twin of the new state.
  box->SetState(cbUnchecked);
  EXPECT_EQ(box->StateExt(), cbssUncheckedDisabled);
  EXPECT_EQ(Clicks.Count, 0);
}

// A partly state loses its partial mark first: partly checked becomes checked, and partly
// unchecked becomes unchecked.
TEST_F(CheckBoxScaledTest, UserClickTogglesStateExtAndFiresOnClick) {
  struct TCase {
    TCheckBoxScaledState From, To;
  };
  auto* box = Box<TCheckBoxScaled>();
  int32_t clicks = 0;
  for (const TCase& c : {TCase{cbssUnchecked, cbssChecked}, TCase{cbssChecked, cbssUnchecked},
                         TCase{cbssCheckedPartly, cbssChecked}, TCase{cbssUncheckedPartly, cbssUnchecked}}) {
    box->StateExtSet(c.From);
    CheckUserClick(*box);
    EXPECT_EQ(box->StateExt(), c.To) << static_cast<int>(c.From);
    // One click per case, although setting the start state and the three messages of the click
    // each reach the box.
    EXPECT_EQ(Clicks.Count, ++clicks);
  }
  // The space bar's release is the user's too.
  auto* keys = Box<TCheckBoxScaledKeys>();
  keys->Perform(WM_KEYUP, VK_SPACE);
  EXPECT_EQ(keys->StateExt(), cbssChecked);
  EXPECT_EQ(Clicks.Count, ++clicks);
  // Clicks the program causes neither toggle nor fire.
  box->SetChecked(!box->Checked());
  box->Click();
  EXPECT_EQ(Clicks.Count, clicks);
}

TEST_F(CheckBoxScaledTest, UnknownStateInTheToggleFailsTheCheck) {
  auto* box = Box<TCheckBoxScaled>();
  // The setter accepts a value outside the enumeration; the check fails only when the toggle looks
  // for the state that follows it.
  box->StateExtSet(static_cast<TCheckBoxScaledState>(9));
  // Without the press the click would count as the program's and never get as far as the toggle.
  box->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
  try {
    box->Click();
    ADD_FAILURE() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("StateExt = \"9\" is not supported"), std::string::npos) << e.what();
  }
  // Ends the press that the exception left open. The count of zero shows that the failure came
  // before OnClick.
  box->Perform(WM_LBUTTONUP, 0, MakeLParam(5, 5));
  EXPECT_EQ(Clicks.Count, 0);
}

// Both buttons sit on the same form and so form one group, where checking one clears the other.
TEST_F(CheckBoxScaledTest, RadioButtonStatesAndClicks) {
  auto* first = Box<TRadioButtonScaled>();
  auto* second = Box<TRadioButtonScaled>();
  second->SetTop(40);
  // Disabled while checked, and back.
  first->StateExtSet(rbssChecked);
  EXPECT_TRUE(first->Checked());
  first->SetEnabled(false);
  EXPECT_EQ(first->StateExt(), rbssCheckedDisabled);
  first->SetEnabled(true);
  EXPECT_EQ(first->StateExt(), rbssChecked);
  EXPECT_EQ(Clicks.Count, 0);
  // A disabled state set while disabled is remembered as its enabled twin.
  first->SetEnabled(false);
  // The enabled twin is what the button returns to, so enabling it gives rbssUnchecked and not the
  // earlier rbssChecked.
  first->StateExtSet(rbssUncheckedDisabled);
  EXPECT_FALSE(first->Checked());
  EXPECT_EQ(first->StateExtEnabled(), rbssUnchecked);
  first->SetEnabled(true);
  EXPECT_EQ(first->StateExt(), rbssUnchecked);

  // The user's click checks the second; the first hears its mark go.
  first->StateExtSet(rbssChecked);
  CheckUserClick(*second);
  EXPECT_EQ(second->StateExt(), rbssChecked);
  EXPECT_TRUE(second->Checked());
  EXPECT_EQ(first->StateExt(), rbssUnchecked);
  // Both buttons report to the same counter, so 1 also proves that the first button lost its mark
  // without a click event.
  EXPECT_EQ(Clicks.Count, 1);
  // A click the program causes fires without a state change; disabled,
  // nothing happens.
  second->Click();
  EXPECT_EQ(second->StateExt(), rbssChecked);
  EXPECT_EQ(Clicks.Count, 2);
  second->SetEnabled(false);
  second->Click();
  EXPECT_EQ(second->StateExt(), rbssCheckedDisabled);
  EXPECT_EQ(Clicks.Count, 2);
}

// Paints into a bitmap and reads single pixels for the glyph, and counts of a colour for the
// caption, whose exact shape depends on the font.
TEST_F(CheckBoxScaledTest, GlyphsPaintTheStateAndDisabledCaptionIsEngraved) {
  auto* box = Box<TCheckBoxScaled>();
  box->SetCaption("Loop");
  box->SetColor(clWhite);
  CheckGlyphFill(box->StyleGet(cbssChecked)->Glyph(), 16, 16, clRed);
  CheckGlyphFill(box->StyleGet(cbssUnchecked)->Glyph(), 16, 16, clBlue);
  CheckGlyphFill(box->StyleGet(cbssCheckedDisabled)->Glyph(), 16, 16, clGreen);
  const int32_t glyph = box->GlyphWidth();
  ASSERT_EQ(glyph, 24);
  TBitmap target;
  target.SetSize(box->Width(), box->Height());
  // Black is laid down first, so that an area the control failed to paint would not pass for its
  // own background.
  auto paint = [&] {
    target.Canvas()->Brush()->SetColor(clBlack);
    target.Canvas()->FillRect(TRect{0, 0, target.Width(), target.Height()});
    box->PaintTo(*target.Canvas(), 0, 0);
  };
  // Counts from column AFromX to the right edge. ColorToRGB is needed because system colours such
  // as clBtnShadow are not plain RGB values.
  auto count = [&](TColor AColor, int32_t AFromX) {
    int32_t n = 0;
    for (int32_t y = 0; y < target.Height(); ++y)
      for (int32_t x = AFromX; x < target.Width(); ++x) n += target.Canvas()->Pixels(x, y) == ColorToRGB(AColor);
    return n;
  };
  box->StateExtSet(cbssChecked);
  paint();
  EXPECT_EQ(target.Canvas()->Pixels(0, 0), ColorToRGB(clRed));
  EXPECT_EQ(target.Canvas()->Pixels(glyph - 1, 12), ColorToRGB(clRed));
  EXPECT_EQ(target.Canvas()->Pixels(glyph, 0), ColorToRGB(clWhite));  // the control's colour
  EXPECT_EQ(target.Canvas()->Pixels(box->Width() - 1, 0), ColorToRGB(clWhite));
  EXPECT_EQ(count(clBtnShadow, glyph), 0);
  // What is neither background nor glyph must be the caption, which is why the box is white and
  // the glyph red.
  const int32_t dark = box->Width() * box->Height() - count(clWhite, 0) - count(clRed, 0);
  EXPECT_GT(dark, 0);  // the caption
  box->StateExtSet(cbssUnchecked);
  paint();
  EXPECT_EQ(target.Canvas()->Pixels(0, 0), ColorToRGB(clBlue));
  // Disabled: white one pixel down-right, then the button shadow.
  box->SetColor(clYellow);
  // Yellow behind the caption makes the white of the engraving countable. The box is still enabled
  // here; the disabled state alone has to bring the engraved look.
  box->StateExtSet(cbssCheckedDisabled);
  paint();
  EXPECT_EQ(target.Canvas()->Pixels(0, 0), ColorToRGB(clGreen));
  EXPECT_GT(count(clWhite, glyph + 5), 0);
  EXPECT_GT(count(clBtnShadow, glyph + 5), 0);
  // The counts over the whole width equal those from column 24 + 5 = 29 on, so no caption pixel
  // lies over the glyph or in the gap.
  EXPECT_EQ(count(clWhite, 0) + count(clBtnShadow, 0), count(clWhite, glyph + 5) + count(clBtnShadow, glyph + 5));
}

TEST_F(CheckBoxScaledTest, AssignToCopiesTheStoredPropertiesAndKeepsNames) {
  auto* source = Box<TCheckBoxScaled>();
  auto* dest = Box<TCheckBoxScaled>();
  source->SetName("Source");
  dest->SetName("Dest");
  source->AutoWidthSet(true);
  source->AlignmentTextSet(taRightJustify);
  source->StateExtSet(cbssCheckedPartly);
  source->SetText("Lowpass");
  // The names are set beforehand on both sides to show that they are left out of the copy, as two
  // components of one owner cannot share a name.
  source->AssignTo(dest);
  EXPECT_EQ(dest->Text(), "Lowpass");
  EXPECT_TRUE(dest->AutoWidth());
  EXPECT_EQ(dest->AlignmentText(), taRightJustify);
  EXPECT_EQ(dest->StateExt(), cbssCheckedPartly);
  EXPECT_EQ(source->Name(), "Source");
  EXPECT_EQ(dest->Name(), "Dest");
  auto* radio = Box<TRadioButtonScaled>();
  // The radio button is a different class despite its similar properties, so it is refused as a
  // target.
  EXPECT_THROW(source->AssignTo(radio), EInvalidCast);
}

}  // namespace
}  // namespace kyx
