/*
 * Checks a numeric edit box at two levels. The first tests call its static conversions between
 * text and number directly, with no window. The fixture's tests then drive a real control on a
 * form: values set by code, text set as if typed, and WM_CHAR messages sent through the window
 * procedure. A counter attached to OnValueChanged is shared by the fixture's tests, which clear it
 * or save its count when earlier steps have already raised the event.
 */
#include "lib/Light/FloatEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/rtl/Format.h"
#include "platform/rtl/Messages.h"
#include "tests/lib/Light/ScaledControlsTestForm.h"

namespace kyx {
namespace {

using scaledtest::TScaledControlsTest;

// The thousand separator is the point here, so reading "1.5" as 1.5 under these settings shows
// that a point is taken as a decimal separator and not as grouping.
TFormatSettings CommaSettings() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  return s;
}

TEST(FloatEditText, ReadsEitherSeparatorAndAnswersTheMarkerForNoNumber) {
  const TFormatSettings& point = TFormatSettings::Invariant();
  const TFormatSettings comma = CommaSettings();
  // The cases compare with ==, which works only because the marker is an ordinary number; a NaN
  // would never equal itself.
  const double none = TFloatEdit::CNoNumber;
  struct TCase {
    const char* Text;
    bool Comma;
    double Value;
  };
  for (const TCase& c : {
           TCase{"1.5", false, 1.5},
           TCase{"1,5", false, 1.5},
           TCase{" -3,25 ", false, -3.25},
           TCase{"1e3", false, 1000.0},
           TCase{"1,5,5", false, none},  // only the first comma becomes a point
           TCase{"abc", false, none},
           TCase{"", false, none},
           TCase{"1,5", true, 1.5},
           TCase{"1.5", true, 1.5},
           TCase{"1.5.5", true, none},
       }) {
    EXPECT_EQ(TFloatEdit::TextToValue(c.Text, c.Comma ? comma : point), c.Value) << c.Text << " " << c.Comma;
  }
}

TEST(FloatEditText, WritesThePictureFormatOrTheGeneralForm) {
  struct TCase {
    const char* Format;
    double Value;
    const char* Text;
  };
  // "0.0#" keeps one decimal and shows a second only when needed: 2.0 gives "2.0", 2.254 gives
  // "2.25". A half is rounded away from zero, so 7.25 under "#0.0" is "7.3", not "7.2". The empty
  // format writes up to 15 significant digits.
  for (const TCase& c : {
           TCase{"0.0#", 2.0, "2.0"},
           TCase{"0.0#", 2.25, "2.25"},
           TCase{"0.0#", 2.5, "2.5"},
           TCase{"0.0#", 2.254, "2.25"},
           TCase{"0.0#", -0.5, "-0.5"},
           TCase{"#0", 2.4, "2"},
           TCase{"#0.0", 7.25, "7.3"},
           TCase{"", 0.1, "0.1"},
           TCase{"", 1.0 / 3.0, "0.333333333333333"},
       }) {
    EXPECT_EQ(TFloatEdit::ValueToText(c.Value, c.Format, TFormatSettings::Invariant()), c.Text)
        << c.Format << " " << c.Value;
  }
  EXPECT_EQ(TFloatEdit::ValueToText(2.25, "0.0#", CommaSettings()), "2,25");
  EXPECT_EQ(TFloatEdit::ValueToText(0.5, "", CommaSettings()), "0,5");
}

// Counts OnValueChanged.
class TValueLog : public TObject {
public:
  void Changed(TObject*) { ++Count; }
  int32_t Count = 0;
};

class FloatEditTest : public TScaledControlsTest {
protected:
  void SetUp() override {
    TScaledControlsTest::SetUp();
    // GTEST_SKIP returns from SetUp and the test body is not run, so no test meets the null Edit.
    if (TFormatSettings::SystemDefault().DecimalSeparator != '.')
      GTEST_SKIP() << "the tests type for a process whose decimal separator is a full stop";
    Edit = Make<TFloatEdit>();
    Edit->SetBounds(4, 4, 100, 30);
    Edit->OnValueChanged = TNotifyEvent::Of(&Log, &TValueLog::Changed);
  }
  // One typed character through the window procedure; answers the
  // character the window is left to enter.
  char16_t Type(char16_t AKey) {
    // The message is built by hand because the control changes WParam in place, and the test has
    // to read it back afterwards.
    TMessage m{WM_CHAR, static_cast<intptr_t>(AKey), 0, 0};
    Edit->WindowProc()(m);
    return static_cast<char16_t>(m.WParam);
  }

  TValueLog Log;
  TFloatEdit* Edit = nullptr;
};

TEST_F(FloatEditTest, SettingTheValueWritesTheFormatAndFiresOnlyOnChange) {
  EXPECT_EQ(Edit->ValueFormat(), "0.0#");
  Edit->ValueSet(2.0);
  EXPECT_EQ(Edit->Text(), "2.0");
  EXPECT_EQ(Log.Count, 1);
  Edit->ValueSet(2.0);
  EXPECT_EQ(Log.Count, 1);
  // A new format rewrites the text at once from the stored value; the number is the same, so the
  // count stays at 1.
  Edit->ValueFormatSet("");
  EXPECT_EQ(Edit->Text(), "2");
  Edit->ValueFormatSet("#0.000");
  EXPECT_EQ(Edit->Text(), "2.000");
  EXPECT_EQ(Log.Count, 1);
  // Not a number never equals itself: every setting announces it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Edit->ValueSet(nan);
  Edit->ValueSet(nan);
  EXPECT_EQ(Log.Count, 3);
  EXPECT_EQ(Edit->Text(), "NAN");
}

TEST_F(FloatEditTest, TypedNumbersSetTheValueAndTheTextIsFormattedOnLeaving) {
  Edit->ValueSet(1.0);
  // Setting the starting value raised the event too, so the count begins again here.
  Log.Count = 0;
  Edit->SetText("2,5");
  EXPECT_EQ(Edit->Value(), 2.5);
  EXPECT_EQ(Log.Count, 1);
  EXPECT_EQ(Edit->Text(), "2,5");  // as typed until the box is left
  // The text came from SetText and not from keys, so the modified mark of a user's edit is set by
  // hand.
  Edit->SetModified(true);
  Edit->Perform(CM_EXIT);
  EXPECT_EQ(Edit->Text(), "2.5");

  Edit->SetText("3");
  Edit->SetModified(true);
  EXPECT_EQ(Edit->Text(), "3");
  // Enter formats as leaving does, "3" to "3.0", and then selects all three characters.
  Type(13);
  EXPECT_EQ(Edit->Text(), "3.0");
  EXPECT_EQ(Edit->SelLength(), 3);

  // No number, and the marker typed as a number, leave the value alone.
  const int32_t count = Log.Count;
  for (const char* text : {"abc", "2147483647", "1,5,5"}) {
    Edit->SetText(text);
    EXPECT_EQ(Edit->Value(), 3.0) << text;
    EXPECT_EQ(Edit->Text(), text);
  }
  EXPECT_EQ(Log.Count, count);
}

TEST_F(FloatEditTest, EitherSeparatorKeyEntersThePointAndASecondOneStartsAgainFromZero) {
  Edit->SetText("12");
  EXPECT_EQ(Type(u','), u'.');
  // Type does not put the character into the text, which is still "12", so this second separator
  // also finds none there and replaces nothing.
  EXPECT_EQ(Type(u'.'), u'.');
  EXPECT_EQ(Edit->Text(), "12");
  EXPECT_EQ(Type(u'7'), u'7');

  // The text holds a separator already: it is replaced by "0" before the
  // separator is entered, and the value follows the new text.
  Edit->SetText("1.5");
  // Without a value of 1.5 here, the zero expected below could be a value that never changed.
  ASSERT_EQ(Edit->Value(), 1.5);
  EXPECT_EQ(Type(u','), u'.');
  EXPECT_EQ(Edit->Text(), "0");
  EXPECT_EQ(Edit->Value(), 0.0);
}

// A read-only box enters nothing: a separator key must not replace its
// text and value by "0".
TEST_F(FloatEditTest, ASeparatorKeyLeavesAReadOnlyBoxAlone) {
  Edit->ValueSet(1.5);
  Edit->SetReadOnly(true);
  Log.Count = 0;
  for (char16_t key : {u',', u'.'}) {
    Type(key);
    EXPECT_EQ(Edit->Text(), "1.5") << static_cast<char>(key);
    EXPECT_EQ(Edit->Value(), 1.5);
  }
  EXPECT_EQ(Log.Count, 0);
}

}  // namespace
}  // namespace kyx
