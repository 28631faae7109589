/*
 * Checks a label that fits its font to its height and, when asked, its width to its caption. Most
 * tests make the label on a hidden form and read its properties back after each change; the focus
 * and colour tests show the form, because they need real focus or a drawn picture. Window styles
 * are read through a subclass that calls CreateParams, and a message hook counts window creations.
 * The last test covers a separate function that sets a plain static text's height from its wrapped
 * caption.
 */
#include "lib/Light/StaticTextScaled.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/qt/QtWindowImage.h"
#include "platform/rtl/Bitmap.h"

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Screen.h"
#include "tests/lib/Light/ScaledControlsTestForm.h"
#include "tests/lib/Light/kyxLightTestPixels.h"

namespace kyx {
namespace {

using scaledtest::TMessageHook;
using scaledtest::TScaledControlsTest;
using scaledtest::TextWidthOf;

// Shows the creation parameters the label asks for.
class TStaticTextScaledParams : public TStaticTextScaled {
public:
  using TStaticTextScaled::TStaticTextScaled;
  // Fills a fresh record from the current properties without creating a window, so a test can
  // change a property and read the resulting styles directly.
  TCreateParams Params() {
    TCreateParams params;
    CreateParams(params);
    return params;
  }
};

using StaticTextScaledTest = TScaledControlsTest;

TEST_F(StaticTextScaledTest, FontIsTheHeightAndTheHeightStays) {
  auto* label = Make<TStaticTextScaled>();
  label->SetCaption("Level");
  for (const int32_t height : {20, 17, 33, 9}) {
    label->SetBounds(4, 4, 80, height);
    EXPECT_EQ(label->Font()->Height(), height);
    EXPECT_EQ(label->Height(), height);
    EXPECT_EQ(label->HeightAdjusted(), height);
  }
  // A new window fits the font again at its first size message.
  label->Font()->SetHeight(5);
  // Changing the alignment makes a new window. The expected 9 is the last height set in the loop
  // above, not the 5 just given to the font.
  label->AlignmentSet(taCenter);
  EXPECT_EQ(label->Font()->Height(), 9);
  EXPECT_EQ(label->Height(), 9);
}

TEST_F(StaticTextScaledTest, AutoWidthIsTheCaptionPlusOneOrTheBorders) {
  for (const int32_t dpi : {96, 120, 144}) {
    SCOPED_TRACE(dpi);
    // Declared before the label and held for the whole pass, so creation, text measuring and
    // GetSystemMetrics all see the same density.
    TScreenDensityScope density(dpi);
    auto* label = Make<TStaticTextScaled>();
    EXPECT_TRUE(label->AutoWidth());
    label->SetBounds(4, 4, 65, 20);
    label->SetCaption("Input level");
    const int32_t text = TextWidthOf(label->Font(), "Input level");
    EXPECT_EQ(label->Width(), text + 1);
    label->BorderStyleSet(sbsSingle);
    label->SetCaption("Output level");
    // With a border, the two border widths take the place of the one extra pixel; they are not
    // added to it.
    EXPECT_EQ(label->Width(), TextWidthOf(label->Font(), "Output level") + 2 * GetSystemMetrics(SM_CXBORDER));
    // A taller label has a larger font and so a wider caption.
    label->SetHeight(30);
    EXPECT_EQ(label->Width(), TextWidthOf(label->Font(), "Output level") + 2 * GetSystemMetrics(SM_CXBORDER));
    EXPECT_GT(label->Width(), text + 2);
    // Off: the width stays as it is given.
    label->AutoWidthSet(false);
    label->SetWidth(40);
    label->SetCaption("A much longer caption");
    EXPECT_EQ(label->Width(), 40);
    // Deleted before the density scope ends, so no label made at one density lives on into the
    // next pass.
    delete label;
  }
}

TEST_F(StaticTextScaledTest, CreationStylesFollowTheProperties) {
  auto* label = Make<TStaticTextScaledParams>();
  const TCreateParams plain = label->Params();
  EXPECT_EQ(plain.WinClassName, "STATIC");
  EXPECT_NE(plain.Style & SS_NOTIFY, 0u);
  EXPECT_EQ(plain.WindowClassStyle & CS_VREDRAW, 0u);
  struct TCase {
    std::string Name;
    bool AutoWidth;
    TEllipsisPosition Ellipsis;
    TAlignment Alignment;
    TStaticBorderStyle Border;
    bool ShowAccelChar;
    uint32_t Type, EllipsisBits, Extra;
  };
  // The first case asks for an end ellipsis but has automatic width, and so gets no ellipsis bits.
  // Without an ellipsis, left alignment changes to the type that does not wrap, while centred text
  // keeps SS_CENTER.
  for (const TCase& c : {
           TCase{"auto width left", true, epEndEllipsis, taLeftJustify, sbsNone, true, SS_LEFT, 0, 0},
           TCase{"end ellipsis", false, epEndEllipsis, taLeftJustify, sbsNone, true, SS_LEFT, SS_ENDELLIPSIS, 0},
           TCase{"path ellipsis", false, epPathEllipsis, taRightJustify, sbsNone, true, SS_RIGHT, SS_PATHELLIPSIS, 0},
           TCase{"word ellipsis", false, epWordEllipsis, taCenter, sbsSunken, true, SS_CENTER, SS_WORDELLIPSIS,
                 SS_SUNKEN},
           TCase{"no ellipsis left", false, epNone, taLeftJustify, sbsSingle, false, SS_LEFTNOWORDWRAP, 0,
                 WS_BORDER | SS_NOPREFIX},
           TCase{"no ellipsis centred", false, epNone, taCenter, sbsNone, true, SS_CENTER, 0, 0},
       }) {
    SCOPED_TRACE(c.Name);
    // One label serves all the cases, so each sets all five properties; one left out would carry
    // over from the case before.
    label->AutoWidthSet(c.AutoWidth);
    label->EllipsisPositionSet(c.Ellipsis);
    label->AlignmentSet(c.Alignment);
    label->BorderStyleSet(c.Border);
    label->ShowAccelCharSet(c.ShowAccelChar);
    const uint32_t style = label->Params().Style;
    // The type is a number in the low bits, not a set of flags, so it is masked and compared
    // whole. The ellipsis field is alike: the word ellipsis has the bits of both the end and the
    // path ellipsis, and a test of one bit would confuse them.
    EXPECT_EQ(style & SS_TYPEMASK, c.Type);
    EXPECT_EQ(style & SS_ELLIPSISMASK, c.EllipsisBits);
    EXPECT_EQ(style & (WS_BORDER | SS_SUNKEN | SS_NOPREFIX), c.Extra);
  }
}

TEST_F(StaticTextScaledTest, EllipsisShowsTheWholeCaptionAsHint) {
  auto* label = Make<TStaticTextScaled>();
  label->AutoWidthSet(false);
  label->SetCaption("/home/user/measurements/long file name");
  EXPECT_EQ(label->Hint(), "");
  EXPECT_FALSE(label->ShowHint());
  // Attached after Make has created the window, so only a later creation is counted. As a local it
  // is destroyed before TearDown destroys the form, while the label whose window procedure it
  // restores still exists.
  TMessageHook hook(*label);
  label->EllipsisPositionSet(epEndEllipsis);
  EXPECT_EQ(hook.Count(WM_CREATE), 1);
  EXPECT_EQ(label->Hint(), "/home/user/measurements/long file name");
  EXPECT_TRUE(label->ShowHint());
  label->SetCaption("other");
  EXPECT_EQ(label->Hint(), "other");
  label->EllipsisPositionSet(epNone);
  EXPECT_EQ(label->Hint(), "");
  EXPECT_FALSE(label->ShowHint());
}

TEST_F(StaticTextScaledTest, ClickableUnderlinesAndDropsTheBorder) {
  auto* label = Make<TStaticTextScaled>();
  label->BorderStyleSet(sbsSunken);
  label->Font()->SetStyle(TFontStyles{fsBold});
  label->ClickableSet(true);
  EXPECT_EQ(label->BorderStyle(), sbsNone);
  EXPECT_EQ(label->Font()->Style(), (TFontStyles{fsBold, fsUnderline}));
  EXPECT_EQ(label->Cursor(), crHandPoint);
  // A border set while the label is clickable is not kept for later: after switching back, neither
  // this one nor the earlier sunken one appears.
  label->BorderStyleSet(sbsSingle);
  label->ClickableSet(false);
  EXPECT_EQ(label->BorderStyle(), sbsNone);
  // Only the underline is taken away; the bold set beforehand stays.
  EXPECT_EQ(label->Font()->Style(), (TFontStyles{fsBold}));
  EXPECT_EQ(label->Cursor(), crDefault);
}

TEST_F(StaticTextScaledTest, AcceleratorFocusesTheFocusControl) {
  auto* label = Make<TStaticTextScaled>();
  auto* edit = Make<TEdit>();
  label->SetCaption("Fish && &Level");
  label->FocusControlSet(edit);
  struct TCase {
    char16_t Char;
    bool Enabled, ShowAccelChar;
    intptr_t Result;
  };
  // "&&" stands for a plain ampersand, so the accelerator is the L after the single one, in either
  // case. F merely begins the caption, and '&' itself matches nothing. A disabled label, or one
  // not showing accelerators, answers 0 even for its own letter.
  for (const TCase& c : {TCase{u'l', true, true, 1}, TCase{u'L', true, true, 1}, TCase{u'F', true, true, 0},
                         TCase{u'&', true, true, 0}, TCase{u'l', false, true, 0}, TCase{u'l', true, false, 0}}) {
    label->SetEnabled(c.Enabled);
    label->ShowAccelCharSet(c.ShowAccelChar);
    EXPECT_EQ(label->Perform(CM_DIALOGCHAR, c.Char), c.Result) << static_cast<char>(c.Char);
  }
  label->SetEnabled(true);
  label->ShowAccelCharSet(true);
  // The label must drop its pointer when the control is destroyed; otherwise the next accelerator
  // would reach a deleted object.
  delete edit;
  EXPECT_EQ(label->FocusControl(), nullptr);
  EXPECT_EQ(label->Perform(CM_DIALOGCHAR, u'l'), 0);
}

TEST_F(StaticTextScaledTest, AltAndTheAcceleratorFocusTheFocusControl) {
  auto* label = Make<TStaticTextScaled>();
  auto* typing = Make<TEdit>();
  auto* edit = Make<TEdit>();
  typing->SetBounds(4, 40, 80, 24);
  edit->SetBounds(4, 70, 80, 24);
  label->SetCaption("&Level");
  label->FocusControlSet(edit);
  // A control can take the focus only in a visible window, and the pending messages are handled
  // before the focus is checked.
  Form->Show();
  typing->SetFocus();
  Application()->ProcessMessages();
  ASSERT_TRUE(typing->Focused());
  // A character typed with Alt held reaches the focused control as WM_SYSCHAR.
  EXPECT_EQ(typing->Perform(WM_SYSCHAR, u'q', MK_ALT), 0);
  EXPECT_TRUE(typing->Focused());
  // The message goes to the focused edit, not to the label, so the accelerator has to be passed on
  // from there. Shift makes the letter a capital, which still matches.
  EXPECT_EQ(typing->Perform(WM_SYSCHAR, u'L', MK_ALT | MK_SHIFT), 1);
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(Form->ActiveControl(), edit);
}

TEST_F(StaticTextScaledTest, TransparentShowsTheParentsColourOpaqueItsOwn) {
  Form->SetColor(clRed);
  auto* label = Make<TStaticTextScaled>();
  label->AutoWidthSet(false);
  label->SetBounds(10, 10, 40, 20);
  label->SetColor(clBlue);
  Form->Show();
  constexpr uint32_t CRed = 0xFFFF0000, CBlue = 0xFF0000FF;
  const auto seen = [&] {
    TBitmap picture;
    QtWindowImageGet(*Form, picture);
    // The label covers x 10 to 50 and y 10 to 30, so (30, 20) is its centre. No caption is set, so
    // the pixel shows background.
    return LightTest::PixelGet(picture, 30, 20);
  };
  EXPECT_TRUE(label->Transparent());
  EXPECT_EQ(seen(), CRed);
  // Goes through both directions of the switch, since the label starts out transparent.
  for (const bool transparent : {false, true, false}) {
    SCOPED_TRACE(transparent);
    label->TransparentSet(transparent);
    EXPECT_EQ(seen(), transparent ? CRed : CBlue);
  }
}

TEST_F(StaticTextScaledTest, HeightAdjustFitsTheWrappedCaption) {
  auto* text = Make<TStaticText>();
  text->Font()->SetHeight(18);
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(text->Font());
  const int32_t line = canvas->TextHeight("W");
  const int32_t word = canvas->TextWidth("Wwwwww");
  text->SetCaption("Wwwwww Wwwwww Wwwwww");
  struct TCase {
    int32_t Width;
    int32_t Lines;
  };
  // The widths allow one word a line, then two with the space between them, then all three, each
  // of the first two with 2 pixels to spare. That gives 3, 2 and 1 lines.
  for (const TCase& c : {TCase{word + 2, 3}, TCase{2 * word + canvas->TextWidth(" ") + 2, 2}, TCase{400, 1}}) {
    // The height starts at 5 each time, so the result cannot be left over from the previous case.
    text->SetBounds(0, 0, c.Width, 5);
    StaticTextHeightAdjust(*text);
    EXPECT_EQ(text->Height(), c.Lines * line) << c.Width;
  }
}

}  // namespace
}  // namespace kyx
