#include "lib/Light/ButtonScaled.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ImgList.h"
#include "platform/rtl/Messages.h"
#include "tests/lib/Light/ScaledControlsTestForm.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;
using scaledtest::TMessageHook;
using scaledtest::TScaledControlsTest;
using scaledtest::TextWidthOf;

using ButtonScaledTest = TScaledControlsTest;

TEST_F(ButtonScaledTest, FontIsTwoThirdsOfTheHeightAndTheHeightStays) {
  auto* button = Make<TButtonScaled>();
  struct TCase {
    int32_t Height;
    int32_t FontHeight;
  };
  // Round(height * 2 / 3).
  for (const TCase& c : {TCase{34, 23}, TCase{33, 22}, TCase{31, 21}, TCase{10, 7}, TCase{100, 67}}) {
    button->SetBounds(4, 4, 90, c.Height);
    EXPECT_EQ(button->Font()->Height(), c.FontHeight) << c.Height;
    EXPECT_EQ(button->Height(), c.Height);
    EXPECT_EQ(button->HeightAdjusted(), c.Height);
  }
  TMessageHook hook(*button);
  button->SetBounds(10, 10, 120, 100);  // moved and wider, same height
  EXPECT_EQ(hook.Count(CM_FONTCHANGED), 0);
}

// A subclass that shows the creation parameters the button asks for.
class TButtonScaledParams : public TButtonScaled {
public:
  using TButtonScaled::TButtonScaled;
  uint32_t AlignmentStyle() {
    TCreateParams params;
    CreateParams(params);
    return params.Style & (BS_LEFT | BS_RIGHT | BS_CENTER);
  }
};

TEST_F(ButtonScaledTest, AlignmentTextChoosesTheStyleAndMakesTheWindowAgain) {
  auto* button = Make<TButtonScaledParams>();
  EXPECT_EQ(button->AlignmentText(), taCenter);
  button->SetBounds(4, 4, 90, 30);
  TMessageHook hook(*button);
  struct TCase {
    TAlignment Alignment;
    uint32_t Style;
  };
  int32_t creates = 0;
  for (const TCase& c : {TCase{taLeftJustify, BS_LEFT}, TCase{taRightJustify, BS_RIGHT}, TCase{taCenter, BS_CENTER}}) {
    // A font set by hand for the same height: the new window forgets the
    // height the font was chosen for, so its first size message chooses
    // the font again.
    button->SetBounds(4, 4, 90, 31);
    button->SetBounds(4, 4, 90, 30);
    button->Font()->SetHeight(12);
    ASSERT_EQ(button->HeightAdjusted(), 30);
    button->AlignmentTextSet(c.Alignment);
    EXPECT_EQ(hook.Count(WM_CREATE), ++creates);
    EXPECT_EQ(button->Font()->Height(), 20) << c.Alignment;  // Round(30 * 2 / 3)
    EXPECT_EQ(button->HeightAdjusted(), 30);
    EXPECT_EQ(button->AlignmentStyle(), c.Style);
  }
  button->AlignmentTextSet(taCenter);
  EXPECT_EQ(hook.Count(WM_CREATE), creates);
}

class ButtonScaledAutoWidth : public TScaledControlsTest {
protected:
  void SetUp() override {
    TScaledControlsTest::SetUp();
    Images = new TImageList(Form.get());
    Images->SetSize(24, 16);
    TBitmap strip;
    strip.SetPixelFormat(pf32bit);
    strip.SetSize(24, 16);
    Images->Add(strip);
    Button = Make<TButtonScaled>();
    Button->SetBounds(4, 4, 200, 30);
    Button->ImageMargins()->SetLeft(5);
    Button->ImageMargins()->SetRight(7);
  }
  // Caption plus three halves of an "A".
  int32_t TextPart(const std::string& ACaption) {
    return TextWidthOf(Button->Font(), ACaption) + 3 * (TextWidthOf(Button->Font(), "A") / 2);
  }

  TImageList* Images = nullptr;
  TButtonScaled* Button = nullptr;
};

TEST_F(ButtonScaledAutoWidth, WidthIsImageMarginsCaptionAndSpacing) {
  Button->SetCaption("OK");
  Button->AutoWidthSet(true);
  EXPECT_EQ(Button->Width(), TextPart("OK"));

  Button->SetCaption("Measure again");  // follows the caption
  EXPECT_EQ(Button->Width(), TextPart("Measure again"));

  Button->SetImages(Images);  // no image index yet: no image part
  EXPECT_EQ(Button->Width(), TextPart("Measure again"));
  Button->SetImageIndex(0);
  EXPECT_EQ(Button->Width(), 24 + 5 + 7 + TextPart("Measure again"));

  // An image alone: exactly its width, no margins and no "A" spacing.
  Button->SetCaption("");
  EXPECT_EQ(Button->Width(), 24);

  Button->SetCaption("Go");
  Button->SetBounds(4, 4, 10, 45);  // a new height brings a larger font
  EXPECT_EQ(Button->Font()->Height(), 30);
  EXPECT_EQ(Button->Width(), 24 + 5 + 7 + TextPart("Go"));
}

TEST_F(ButtonScaledAutoWidth, WithoutAutoWidthTheWidthIsLeftAlone) {
  Button->SetImages(Images);
  Button->SetImageIndex(0);
  Button->SetCaption("A caption that is rather long");
  EXPECT_EQ(Button->Width(), 200);
}

// Records the moments (ms on the manual clock) of the button's clicks.
class TClickLog : public TObject {
public:
  explicit TClickLog(IClockService& AClock) : FClock(AClock) {}
  void Click(TObject*) { Times.push_back(FClock.PerformanceCounter() / 1000000); }
  std::vector<int64_t> Times;

private:
  IClockService& FClock;
};

class ButtonScaledTouchDown : public TScaledControlsTest {
protected:
  void SetUp() override {
    TScaledControlsTest::SetUp();
    Button = Make<TButtonScaled>();
    Button->SetBounds(4, 4, 60, 34);
    Button->TouchDownSet(true);
    Button->OnClick = TNotifyEvent::Of(&Log, &TClickLog::Click);
  }
  // Moves the clock on in steps of 10 ms.
  void Advance(std::chrono::milliseconds ASpan) {
    for (auto t = 0ms; t < ASpan; t += 10ms) Clock->Advance(10ms);
  }
  void Press() { Button->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(10, 10)); }
  void Release() { Button->Perform(WM_LBUTTONUP, 0, MakeLParam(10, 10)); }

  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope ClockScope{IRef<IClockService>(Clock.get())};
  TClickLog Log{*Clock};
  TButtonScaled* Button = nullptr;
};

TEST_F(ButtonScaledTouchDown, HoldingRepeatsTheClickFasterDownToEveryHundredMilliseconds) {
  Press();
  Advance(4200ms);
  // 600 ms after the press, then 550, 500, ... 100 ms apart, then every 100 ms.
  const std::vector<int64_t> expected = {600,  1150, 1650, 2100, 2500, 2850, 3150,
                                         3400, 3600, 3750, 3850, 3950, 4050, 4150};
  EXPECT_EQ(Log.Times, expected);
  Release();
  Advance(1000ms);
  EXPECT_EQ(Log.Times.size(), expected.size());

  // A new press starts from the slow end again.
  Press();
  Advance(1200ms);
  ASSERT_EQ(Log.Times.size(), expected.size() + 2);
  EXPECT_EQ(Log.Times[expected.size()], 5200 + 600);
  EXPECT_EQ(Log.Times[expected.size() + 1], 5200 + 1150);
}

TEST_F(ButtonScaledTouchDown, DisablingStopsTheRepetitionAndAPlainButtonDoesNotRepeat) {
  Press();
  Advance(1200ms);
  Button->SetEnabled(false);
  Advance(2000ms);
  EXPECT_EQ(Log.Times, (std::vector<int64_t>{600, 1150}));

  Button->SetEnabled(true);
  Button->TouchDownSet(false);
  Press();
  Advance(2000ms);
  EXPECT_EQ(Log.Times.size(), 2u);
}

TEST_F(ButtonScaledTouchDown, AFingerOnTheButtonIsAPressAtItsCentre) {
  TMessageHook hook(*Button);
  const int64_t start = Clock->PerformanceCounter() / 1000000;
  Button->Perform(WM_GESTURENOTIFY, 0, 0);
  EXPECT_EQ(hook.Count(WM_LBUTTONDOWN), 1);
  Advance(700ms);
  EXPECT_EQ(Log.Times, (std::vector<int64_t>{start + 600}));
  Button->Perform(WM_POINTERUP, 0, 0);
  Advance(1000ms);
  EXPECT_EQ(Log.Times.size(), 1u);

  Button->SetEnabled(false);
  Button->Perform(WM_GESTURENOTIFY, 0, 0);
  EXPECT_EQ(hook.Count(WM_LBUTTONDOWN), 1);
}

// The mouse's release, the finger's lifting and a touch the system took
// back each end the press; a touch taken back brings no mouse release.
TEST_F(ButtonScaledTouchDown, EveryEndOfThePressStopsTheRepetition) {
  for (uint32_t end : {WM_LBUTTONUP, WM_POINTERUP, WM_POINTERCAPTURECHANGED}) {
    Log.Times.clear();
    const int64_t start = Clock->PerformanceCounter() / 1000000;
    Button->Perform(WM_GESTURENOTIFY, 0, 0);
    Advance(1200ms);
    Button->Perform(end, 0, 0);
    Advance(2000ms);
    EXPECT_EQ(Log.Times, (std::vector<int64_t>{start + 600, start + 1150})) << end;
  }
}

TEST_F(ButtonScaledTest, AssignCopiesTheStoredPropertiesAndKeepsBothNames) {
  auto* source = Make<TButtonScaled>();
  auto* dest = Make<TButtonScaled>();
  source->SetName("Source");
  dest->SetName("Dest");
  source->AlignmentTextSet(taRightJustify);
  source->AutoWidthSet(true);
  source->TouchDownSet(true);
  source->SetText("Start");
  dest->Assign(source);
  EXPECT_EQ(dest->Text(), "Start");
  EXPECT_EQ(dest->AlignmentText(), taRightJustify);
  EXPECT_TRUE(dest->AutoWidth());
  EXPECT_TRUE(dest->TouchDown());
  EXPECT_EQ(source->Name(), "Source");
  EXPECT_EQ(dest->Name(), "Dest");

  // The font and the image margins are the destination's own, with the
  // source's values; the image list is shared.
  auto* images = new TImageList(Form.get());
  source->SetImages(images);
  source->SetImageIndex(0);
  source->ImageMargins()->SetLeft(5);
  source->Font()->SetHeight(23);
  source->Font()->SetStyle(TFontStyles{fsBold});
  dest->Assign(source);
  EXPECT_EQ(dest->Images(), images);
  EXPECT_EQ(dest->ImageIndex(), 0);
  EXPECT_EQ(dest->ImageMargins()->Left(), 5);
  EXPECT_NE(dest->ImageMargins(), source->ImageMargins());
  EXPECT_NE(dest->Font(), source->Font());
  EXPECT_EQ(dest->Font()->Height(), 23);
  EXPECT_TRUE(dest->Font()->Style().Contains(fsBold));
  // A source value at its default is copied too: the destination becomes
  // the source's copy, not a mix of both.
  source->TouchDownSet(false);
  dest->Assign(source);
  EXPECT_FALSE(dest->TouchDown());

  auto* plain = Make<TButton>();
  EXPECT_THROW(plain->Assign(source), Exception);
  EXPECT_THROW(source->AssignTo(plain), EInvalidCast);
}

}  // namespace
}  // namespace kyx
