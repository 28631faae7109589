#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ImgList.h"
#include "platform/rtl/StdCtrls.h"
#include "tests/platform/qt/StdCtrlsTestSupport.h"

namespace kyx::test {
namespace {

class StdCtrlsTest : public StdCtrlsQtTest {};

// Where a click lands on a check box or radio button: its indicator.
QPoint StdCtrlsIndicatorCentre(QWidget* AWidget) {
  QStyleOptionButton option;
  option.initFrom(AWidget);
  const bool radio = qobject_cast<QRadioButton*>(AWidget) != nullptr;
  return AWidget->style()
      ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, AWidget)
      .center();
}

// --- Check boxes -----------------------------------------------------------------

TEST_F(StdCtrlsTest, CheckBoxStateSetByTheProgramReachesWindowProcAndClicksUnlessSuppressed) {
  auto* box = Place(new TCheckBox(Form.get()), 10, 10, 120, 20);
  box->SetAllowGrayed(true);
  auto* widget = qobject_cast<QCheckBox*>(QtWidgetOf(box));
  ASSERT_NE(widget, nullptr);
  int qtSignals = 0;
  QObject::connect(widget, &QCheckBox::stateChanged, [&qtSignals] { ++qtSignals; });
  ControlsMessageLog log(*box, {BM_SETCHECK});
  StdCtrlsCounter clicks;
  box->OnClick = clicks.Event();

  box->SetState(cbGrayed);
  EXPECT_EQ(log.Messages(), std::vector<uint32_t>{BM_SETCHECK});
  EXPECT_EQ(widget->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(clicks.Count, 1);

  {
    TClicksDisabledScope quiet(*box);
    box->SetChecked(true);
  }
  EXPECT_EQ(widget->checkState(), Qt::Checked);
  EXPECT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(clicks.Count, 1);  // the program's change under suppression
  EXPECT_FALSE(box->ClicksDisabled());

  box->SetChecked(true);  // unchanged: nothing at all
  EXPECT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(clicks.Count, 1);
  EXPECT_EQ(qtSignals, 0);  // the widget never reported the program's states
}

TEST_F(StdCtrlsTest, CheckBoxUserClickTogglesThroughTheControl) {
  struct TCase {
    bool AllowGrayed;
    TCheckBoxState From;
    TCheckBoxState To;
    Qt::CheckState Shown;
  };
  const TCase cases[] = {
      {false, cbUnchecked, cbChecked, Qt::Checked},
      {false, cbChecked, cbUnchecked, Qt::Unchecked},
      {false, cbGrayed, cbChecked, Qt::Checked},
      {true, cbUnchecked, cbGrayed, Qt::PartiallyChecked},
      {true, cbGrayed, cbChecked, Qt::Checked},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "grayed allowed " << c.AllowGrayed << ", from " << int(c.From));
    auto* box = Place(new TCheckBox(Form.get()), 10, 10, 120, 20);
    box->SetCaption("Option");
    box->SetAllowGrayed(c.AllowGrayed);
    {
      TClicksDisabledScope quiet(*box);
      box->SetState(c.From);
    }
    {
      ControlsMessageLog log(*box, {BM_SETCHECK, WM_LBUTTONUP});
      StdCtrlsCounter clicks;
      box->OnClick = clicks.Event();
      QWidget* widget = QtWidgetOf(box);
      StdCtrlsClick(widget, StdCtrlsIndicatorCentre(widget));
      EXPECT_EQ(box->State(), c.To);
      EXPECT_EQ(qobject_cast<QCheckBox*>(widget)->checkState(), c.Shown);
      EXPECT_EQ(clicks.Count, 1);
      // The new mark came while the release was being handled.
      EXPECT_EQ(log.Messages(), (std::vector<uint32_t>{BM_SETCHECK, WM_LBUTTONUP}));
    }
    delete box;
  }
}

// A check box that, like the scaled one, knows a user's interaction from
// the press to the end of the release's handling, and notes whether each
// click came inside it.
class TStdCtrlsClickWatch : public TCheckBox {
public:
  using TCheckBox::TCheckBox;
  std::vector<bool> ClicksInInteraction;

protected:
  void WndProc(TMessage& AMessage) override {
    if (AMessage.Msg == WM_LBUTTONDOWN || AMessage.Msg == WM_KEYUP) FInClick = true;
    TCheckBox::WndProc(AMessage);
    if (AMessage.Msg == WM_LBUTTONUP || AMessage.Msg == WM_KEYUP) FInClick = false;
  }
  void Click() override {
    ClicksInInteraction.push_back(FInClick);
    TCheckBox::Click();
  }

private:
  bool FInClick = false;
};

TEST_F(StdCtrlsTest, CheckBoxUserClickHappensWithinTheReleaseMessage) {
  auto* box = Place(new TStdCtrlsClickWatch(Form.get()), 10, 10, 120, 20);
  box->SetChecked(true);  // the program's click
  QWidget* widget = QtWidgetOf(box);
  StdCtrlsClick(widget, StdCtrlsIndicatorCentre(widget));
  EXPECT_EQ(box->ClicksInInteraction, (std::vector<bool>{false, true}));
  EXPECT_EQ(box->State(), cbUnchecked);
  // The space bar clicks on its release, inside the key-up message.
  StdCtrlsKey(widget, Qt::Key_Space, " ");
  EXPECT_EQ(box->ClicksInInteraction, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(box->State(), cbChecked);
}

// A check box that looks like a push button, as the scaled one with
// PushLike makes itself.
class TStdCtrlsPushLikeBox : public TCheckBox {
public:
  using TCheckBox::TCheckBox;

protected:
  void CreateParams(TCreateParams& AParams) override {
    TCheckBox::CreateParams(AParams);
    AParams.Style |= BS_PUSHLIKE;
  }
};

TEST_F(StdCtrlsTest, PushLikeCheckBoxIsAToggleButtonThatStillTogglesThroughTheControl) {
  auto* box = Place(new TStdCtrlsPushLikeBox(Form.get()), 10, 10, 100, 30);
  box->SetCaption("Hold");
  auto* widget = qobject_cast<QPushButton*>(QtWidgetOf(box));
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isCheckable());
  StdCtrlsCounter clicks;
  box->OnClick = clicks.Event();
  StdCtrlsClick(widget, QPoint(50, 15));
  EXPECT_EQ(box->State(), cbChecked);
  EXPECT_TRUE(widget->isChecked());
  StdCtrlsClick(widget, QPoint(50, 15));
  EXPECT_EQ(box->State(), cbUnchecked);
  EXPECT_FALSE(widget->isChecked());
  EXPECT_EQ(clicks.Count, 2);
}

TEST_F(StdCtrlsTest, CheckBoxKeepsItsStateAcrossANewWindowAndSpaceToggles) {
  auto* box = new TCheckBox(Form.get());
  box->SetState(cbChecked);  // no window yet: stored
  EXPECT_FALSE(box->HandleAllocated());
  Place(box, 10, 10, 120, 20);
  EXPECT_EQ(qobject_cast<QCheckBox*>(QtWidgetOf(box))->checkState(), Qt::Checked);
  box->RecreateWnd();
  box->HandleNeeded();
  auto* widget = qobject_cast<QCheckBox*>(QtWidgetOf(box));
  EXPECT_EQ(widget->checkState(), Qt::Checked);
  StdCtrlsKey(widget, Qt::Key_Space, " ");
  EXPECT_EQ(box->State(), cbUnchecked);
  EXPECT_EQ(widget->checkState(), Qt::Unchecked);
}

// --- Radio buttons ----------------------------------------------------------------

TEST_F(StdCtrlsTest, RadioButtonsOfOneParentExcludeEachOtherAndOnlyCheckingClicks) {
  TRadioButton* radios[3];
  for (int i = 0; i < 3; ++i) radios[i] = Place(new TRadioButton(Form.get()), 10, 10 + 25 * i, 120, 20);
  StdCtrlsCounter clicks[3];
  for (int i = 0; i < 3; ++i) radios[i]->OnClick = clicks[i].Event();

  radios[0]->SetChecked(true);
  radios[1]->SetChecked(true);
  EXPECT_FALSE(radios[0]->Checked());
  EXPECT_TRUE(radios[1]->Checked());
  EXPECT_FALSE(qobject_cast<QRadioButton*>(QtWidgetOf(radios[0]))->isChecked());
  EXPECT_EQ(clicks[0].Count, 1);  // unchecking does not click
  EXPECT_EQ(clicks[1].Count, 1);

  QWidget* third = QtWidgetOf(radios[2]);
  StdCtrlsClick(third, StdCtrlsIndicatorCentre(third));
  EXPECT_TRUE(radios[2]->Checked());
  EXPECT_FALSE(radios[1]->Checked());
  EXPECT_TRUE(qobject_cast<QRadioButton*>(third)->isChecked());
  EXPECT_FALSE(qobject_cast<QRadioButton*>(QtWidgetOf(radios[1]))->isChecked());
  EXPECT_EQ(clicks[2].Count, 1);

  // A click on the checked one changes nothing.
  StdCtrlsClick(third, StdCtrlsIndicatorCentre(third));
  EXPECT_TRUE(radios[2]->Checked());
  EXPECT_TRUE(qobject_cast<QRadioButton*>(third)->isChecked());
  EXPECT_EQ(clicks[2].Count, 1);
}

// --- Push buttons --------------------------------------------------------------------

// A button whose caption alignment comes from its creation parameters, as
// the scaled button's does.
class TStdCtrlsAlignedButton : public TButton {
public:
  TStdCtrlsAlignedButton(TComponent* AOwner, uint32_t AAlignment) : TButton(AOwner), FAlignment(AAlignment) {}

protected:
  void CreateParams(TCreateParams& AParams) override {
    TButton::CreateParams(AParams);
    AParams.Style |= FAlignment;
  }

private:
  uint32_t FAlignment;
};

// The columns of AImage that hold a pixel much darker than the button's
// face: the caption's glyphs (rows ATop..ABottom-1 only).
std::vector<int> StdCtrlsDarkColumns(const QImage& AImage, int ATop, int ABottom, int AMargin) {
  std::vector<int> columns;
  for (int x = AMargin; x < AImage.width() - AMargin; ++x)
    for (int y = ATop; y < ABottom; ++y)
      if (qGray(AImage.pixel(x, y)) < 100) {
        columns.push_back(x);
        break;
      }
  return columns;
}

TEST_F(StdCtrlsTest, ButtonCaptionFollowsTheAlignmentStyleAndAClickFiresOnce) {
  struct TCase {
    uint32_t Style;
    const char* Name;
  };
  const TCase cases[] = {{BS_LEFT, "left"}, {BS_CENTER, "centre"}, {BS_RIGHT, "right"}, {0, "default"}};
  std::vector<std::pair<int, int>> spans;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* button = Place(new TStdCtrlsAlignedButton(Form.get(), c.Style), 10, 10, 200, 30);
    button->SetCaption("OK");
    QWidget* widget = QtWidgetOf(button);
    const QImage image = widget->grab().toImage();
    const std::vector<int> dark = StdCtrlsDarkColumns(image, 8, 22, 4);
    ASSERT_FALSE(dark.empty());
    spans.emplace_back(dark.front(), dark.back());

    StdCtrlsCounter clicks;
    button->OnClick = clicks.Event();
    StdCtrlsClick(widget, QPoint(100, 15));
    EXPECT_EQ(clicks.Count, 1);
    delete button;
  }
  // The caption's width from the canvas, in the form's font.
  const int textWidth = spans[1].second - spans[1].first;
  EXPECT_LT(spans[0].first, 40);                             // left
  EXPECT_NEAR((spans[1].first + spans[1].second) / 2, 100, 3);  // centre
  EXPECT_GT(spans[2].second, 160);                           // right
  EXPECT_EQ(spans[3], spans[1]);                             // a push button centres by default
  // The same caption, only moved (antialiased edges may differ by a pixel each).
  EXPECT_NEAR(spans[0].second - spans[0].first, textWidth, 2);
  EXPECT_NEAR(spans[2].second - spans[2].first, textWidth, 2);
}

TEST_F(StdCtrlsTest, ButtonShowsItsImageWithTheLeftMarginAndForgetsAFreedList) {
  auto* images = new TImageList(Form.get());
  images->SetSize(16, 16);
  TBitmap red;
  red.SetPixelFormat(pf32bit);
  red.SetSize(16, 16);
  for (int32_t y = 0; y < 16; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(red.ScanLine(y));
    for (int32_t x = 0; x < 16; ++x) row[x] = 0xFFFF0000u;
  }
  images->Add(red);

  auto* button = Place(new TButton(Form.get()), 10, 10, 120, 30);
  ControlsMessageLog log(*button, {BCM_SETIMAGELIST});
  button->SetImages(images);
  button->SetImageIndex(0);
  EXPECT_EQ(log.Entries().size(), 2u);  // each change hands the image to the window again

  auto redColumns = [&] {
    const QImage image = QtWidgetOf(button)->grab().toImage();
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, 15) == QColor(255, 0, 0)) columns.push_back(x);
    return columns;
  };
  const std::vector<int> plain = redColumns();
  ASSERT_EQ(plain.size(), 16u);
  EXPECT_EQ(plain.back() - plain.front(), 15);

  button->ImageMargins()->SetLeft(5);
  const std::vector<int> moved = redColumns();
  ASSERT_EQ(moved.size(), 16u);
  EXPECT_EQ(moved.front(), plain.front() + 5);

  log.Clear();
  delete images;  // the button hears it and shows no image
  EXPECT_EQ(button->Images(), nullptr);
  EXPECT_EQ(log.Entries().size(), 1u);
  EXPECT_TRUE(redColumns().empty());
}

// --- Edits ---------------------------------------------------------------------------------

// An edit that turns typed commas into full stops and swallows 'x', and
// notes the keys its KeyPress saw, as the float edit does.
class TStdCtrlsFilterEdit : public TEdit {
public:
  using TEdit::TEdit;
  std::u16string Seen;

protected:
  void KeyPress(char16_t& AKey) override {
    TEdit::KeyPress(AKey);
    Seen.push_back(AKey);
    if (AKey == u',') AKey = u'.';
    if (AKey == u'x') AKey = 0;
  }
};

TEST_F(StdCtrlsTest, EditKeyPressSeesAndReplacesTypedCharacters) {
  auto* edit = Place(new TStdCtrlsFilterEdit(Form.get()), 10, 10, 150, 24);
  StdCtrlsCounter changes;
  edit->OnChange = changes.Event();
  QWidget* widget = QtWidgetOf(edit);
  widget->setFocus();
  StdCtrlsType(widget, "1,5x");
  EXPECT_EQ(edit->Text(), "1.5");
  EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->text(), QString("1.5"));
  EXPECT_EQ(changes.Count, 3);
  EXPECT_TRUE(edit->Modified());
  StdCtrlsKey(widget, Qt::Key_Return, "\r");
  EXPECT_EQ(edit->Seen, u"1,5x\r");
  EXPECT_EQ(edit->Text(), "1.5");

  // The program's text clears Modified and announces the change.
  edit->SetText("2.0");
  EXPECT_FALSE(edit->Modified());
  EXPECT_EQ(changes.Count, 4);
  EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->text(), QString("2.0"));
}

TEST_F(StdCtrlsTest, EditHeightFollowsTheFontWhileAutoSizeIsOn) {
  auto* edit = Place(new TEdit(Form.get()), 10, 10, 150, 50);
  auto naturalHeight = [&] {
    QLineEdit probe;
    probe.setFont(QtWidgetOf(edit)->font());
    return probe.sizeHint().height();
  };
  EXPECT_EQ(edit->Height(), naturalHeight());
  edit->Font()->SetHeight(-30);
  EXPECT_EQ(edit->Height(), naturalHeight());
  EXPECT_GT(edit->Height(), 35);

  edit->SetAutoSize(false);
  edit->SetHeight(50);
  edit->Font()->SetHeight(-12);
  EXPECT_EQ(edit->Height(), 50);
}

TEST_F(StdCtrlsTest, EditEnteredSelectsItsWholeTextOnlyWithAutoSelect) {
  for (bool autoSelect : {true, false}) {
    SCOPED_TRACE(autoSelect);
    auto* other = Place(new TEdit(Form.get()), 10, 50, 150, 24);
    auto* edit = Place(new TEdit(Form.get()), 10, 10, 150, 24);
    edit->SetText("12.5 dB");
    edit->SetAutoSelect(autoSelect);
    other->SetFocus();
    edit->SetFocus();
    ASSERT_TRUE(edit->Focused());
    EXPECT_EQ(edit->SelLength(), autoSelect ? 7 : 0);
    delete edit;
    delete other;
  }
}

TEST_F(StdCtrlsTest, MemoLinesAreItsTextSplitAtLineFeeds) {
  auto* memo = Place(new TMemo(Form.get()), 10, 10, 200, 100);
  StdCtrlsCounter changes;
  memo->OnChange = changes.Event();
  memo->Lines()->Add("first");
  memo->Lines()->Add("second");
  memo->Lines()->Insert(1, "between");
  EXPECT_EQ(memo->Text(), "first\nbetween\nsecond");
  auto* widget = qobject_cast<QPlainTextEdit*>(QtWidgetOf(memo));
  EXPECT_EQ(widget->toPlainText(), QString("first\nbetween\nsecond"));
  memo->Lines()->Delete(0);
  EXPECT_EQ(memo->Lines()->Count(), 2);
  EXPECT_EQ(memo->Lines()->Strings(1), "second");
  EXPECT_EQ(changes.Count, 4);

  // The user's typing reaches Text, Lines and OnChange.
  widget->moveCursor(QTextCursor::End);
  widget->setFocus();
  StdCtrlsKey(widget, Qt::Key_Return, "\r");
  StdCtrlsType(widget, "z");
  EXPECT_EQ(memo->Text(), "between\nsecond\nz");
  EXPECT_EQ(memo->Lines()->Count(), 3);
  EXPECT_GE(changes.Count, 6);
  EXPECT_TRUE(memo->Modified());
}

// The caret and selection the widget shows: (start, length).
std::pair<int32_t, int32_t> StdCtrlsWidgetSelection(QWidget* AWidget) {
  if (auto* line = qobject_cast<QLineEdit*>(AWidget)) {
    if (!line->hasSelectedText()) return {line->cursorPosition(), 0};
    return {line->selectionStart(), line->selectionLength()};
  }
  const QTextCursor cursor = qobject_cast<QPlainTextEdit*>(AWidget)->textCursor();
  return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

TEST_F(StdCtrlsTest, SelectionSetByTheProgramReachesTheWidgetHeldToTheText) {
  // 9 UTF-16 units each: the a-umlaut is one (two bytes), the memo's line feed one.
  const std::string edited = "12.5 \xC3\xA4" "dB!";
  const std::string memoed = "ab\ncd\xC3\xA4" "efg";
  const struct {
    int32_t Start;
    int32_t Length;  // < 0: only the start is set
    int32_t WidgetStart;
    int32_t WidgetLength;
  } cases[] = {{3, -1, 3, 0}, {3, 4, 3, 4}, {9, -1, 9, 0}, {40, -1, 9, 0}, {7, 40, 7, 2}, {-2, -1, 0, 0}};
  for (bool memo : {false, true}) {
    SCOPED_TRACE(memo ? "memo" : "edit");
    TCustomEdit* edit = memo ? static_cast<TCustomEdit*>(new TMemo(Form.get())) : new TEdit(Form.get());
    edit->SetText(memo ? memoed : edited);
    // Entering the box must not select the whole text here.
    edit->SetAutoSelect(false);
    // Kept without a window, then handed to the window when it is made.
    edit->SetSelStart(2);
    edit->SetSelLength(5);
    Place(edit, 10, 10, 200, memo ? 100 : 24);
    QWidget* widget = QtWidgetOf(edit);
    EXPECT_EQ(StdCtrlsWidgetSelection(widget), std::make_pair(2, 5));
    for (const auto& tc : cases) {
      edit->SetSelStart(tc.Start);
      if (tc.Length >= 0) edit->SetSelLength(tc.Length);
      EXPECT_EQ(StdCtrlsWidgetSelection(widget), std::make_pair(tc.WidgetStart, tc.WidgetLength))
          << tc.Start << "," << tc.Length;
      EXPECT_EQ(edit->SelStart(), tc.WidgetStart);
      EXPECT_EQ(edit->SelLength(), tc.WidgetLength);
    }
    delete edit;
  }
}

TEST_F(StdCtrlsTest, BorderStyleNoneShowsTheBoxWithoutFrameAndKeepsTextAndSelection) {
  auto* edit = Place(new TEdit(Form.get()), 10, 10, 150, 24);
  auto* memo = Place(new TMemo(Form.get()), 10, 50, 200, 100);
  EXPECT_TRUE(qobject_cast<QLineEdit*>(QtWidgetOf(edit))->hasFrame());
  EXPECT_NE(qobject_cast<QPlainTextEdit*>(QtWidgetOf(memo))->frameShape(), QFrame::NoFrame);

  memo->SetText("first\nsecond");
  memo->SetSelStart(8);
  edit->SetText("12.5");
  edit->SetBorderStyle(bsNone);
  memo->SetBorderStyle(bsNone);
  auto* line = qobject_cast<QLineEdit*>(QtWidgetOf(edit));
  auto* plain = qobject_cast<QPlainTextEdit*>(QtWidgetOf(memo));
  ASSERT_NE(line, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(line->hasFrame());
  EXPECT_EQ(plain->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(plain->frameWidth(), 0);
  EXPECT_EQ(line->text(), QString("12.5"));
  EXPECT_EQ(plain->toPlainText(), QString("first\nsecond"));
  EXPECT_EQ(StdCtrlsWidgetSelection(plain), std::make_pair(8, 0)) << "the caret survives the new window";

  memo->SetBorderStyle(bsSingle);
  EXPECT_NE(qobject_cast<QPlainTextEdit*>(QtWidgetOf(memo))->frameShape(), QFrame::NoFrame);
}

// --- Combo boxes -----------------------------------------------------------------------------

// A combo box whose items note the update hooks, as the scaled combo's do.
class TStdCtrlsHookedStrings : public TCustomComboBoxStrings {
public:
  using TCustomComboBoxStrings::TCustomComboBoxStrings;
  std::vector<bool> States;

protected:
  void SetUpdateState(bool AUpdating) override {
    States.push_back(AUpdating);
    TCustomComboBoxStrings::SetUpdateState(AUpdating);
  }
};

class TStdCtrlsHookedCombo : public TComboBox {
public:
  using TComboBox::TComboBox;

protected:
  TCustomComboBoxStrings* ItemsCreate() override { return new TStdCtrlsHookedStrings(this); }
};

TEST_F(StdCtrlsTest, ComboItemsGoThroughWindowProcAndARefusedItemRaises) {
  auto* combo = new TStdCtrlsHookedCombo(Form.get());
  combo->Items()->Add("kept before the window");
  Place(combo, 10, 10, 150, 24);
  auto* widget = qobject_cast<QComboBox*>(QtWidgetOf(combo));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->count(), 1);

  ControlsMessageLog log(*combo, {CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT});
  EXPECT_EQ(combo->Items()->Add("b"), 1);
  combo->Items()->Insert(0, "a");
  combo->Items()->Delete(2);
  EXPECT_EQ(log.Messages(), (std::vector<uint32_t>{CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING}));
  EXPECT_EQ(combo->Items()->Text(), "a\nkept before the window\n");
  EXPECT_EQ(widget->itemText(1), QString("kept before the window"));

  widget->setMaxCount(2);  // the window holds no more
  try {
    combo->Items()->Add("c");
    ADD_FAILURE() << "no exception";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), "Unable to insert a line");
  }
  EXPECT_THROW(combo->Items()->Insert(0, "c"), EOutOfResources);
  EXPECT_EQ(combo->Items()->Count(), 2);
  EXPECT_EQ(widget->count(), 2);

  auto* strings = static_cast<TStdCtrlsHookedStrings*>(combo->Items());
  combo->Items()->BeginUpdate();
  EXPECT_FALSE(widget->updatesEnabled());
  combo->Items()->Clear();
  combo->Items()->EndUpdate();
  EXPECT_TRUE(widget->updatesEnabled());
  EXPECT_EQ(strings->States, (std::vector<bool>{true, false}));
  EXPECT_EQ(log.Messages().back(), CB_RESETCONTENT);
  EXPECT_EQ(widget->count(), 0);
}

TEST_F(StdCtrlsTest, ComboSelectionByProgramAndUserAndAfterDeletes) {
  auto* combo = Place(new TComboBox(Form.get()), 10, 10, 150, 24);
  combo->SetStyle(csDropDownList);
  combo->HandleNeeded();
  for (const char* item : {"20 Hz", "1 kHz", "20 kHz"}) combo->Items()->Add(item);
  StdCtrlsCounter changes;
  combo->OnChange = changes.Event();
  auto* widget = qobject_cast<QComboBox*>(QtWidgetOf(combo));
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(widget->currentIndex(), -1);

  combo->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), "1 kHz");
  EXPECT_EQ(widget->currentIndex(), 1);
  EXPECT_EQ(changes.Count, 0);  // the program's choice
  combo->SetItemIndex(7);
  EXPECT_EQ(combo->ItemIndex(), -1);

  combo->SetItemIndex(1);
  widget->setFocus();
  StdCtrlsKey(widget, Qt::Key_Down);
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_EQ(combo->Text(), "20 kHz");
  EXPECT_EQ(changes.Count, 1);

  combo->Items()->Delete(0);  // before the selection: it moves along
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(widget->currentIndex(), 1);
  combo->Items()->Delete(1);  // the selected one: none selected
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(widget->currentIndex(), -1);
}

TEST_F(StdCtrlsTest, EditableComboTypingChangesTextWithoutSelecting) {
  auto* combo = Place(new TComboBox(Form.get()), 10, 10, 150, 24);
  combo->Items()->Add("100");
  combo->SetItemIndex(0);
  StdCtrlsCounter changes;
  combo->OnChange = changes.Event();
  auto* widget = qobject_cast<QComboBox*>(QtWidgetOf(combo));
  ASSERT_TRUE(widget->isEditable());
  widget->lineEdit()->setFocus();
  StdCtrlsType(widget->lineEdit(), "5");
  EXPECT_EQ(combo->Text(), "1005");
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(combo->Items()->Count(), 1);  // typing adds no item
  combo->SetText("42");
  EXPECT_EQ(widget->currentText(), QString("42"));
  EXPECT_EQ(changes.Count, 1);  // the program's text
}

TEST_F(StdCtrlsTest, ComboHeightIsTheNaturalHeightOfItsFontWhateverWasAsked) {
  auto* combo = Place(new TComboBox(Form.get()), 10, 10, 150, 60);
  ControlsMessageLog log(*combo, {WM_NCCALCSIZE});
  auto naturalHeight = [&] {
    QComboBox probe;
    probe.setEditable(true);
    probe.setFont(QtWidgetOf(combo)->font());
    return probe.sizeHint().height();
  };
  EXPECT_EQ(combo->Height(), naturalHeight());
  combo->SetBounds(10, 10, 150, 90);
  EXPECT_EQ(combo->Height(), naturalHeight());
  ASSERT_FALSE(log.Entries().empty());

  // Font heights 4..144 give non-decreasing combo heights, each the natural one.
  int32_t previous = 0;
  for (int32_t font = 4; font <= 144; font += 10) {
    combo->Font()->SetHeight(font);
    EXPECT_EQ(combo->Height(), naturalHeight()) << font;
    EXPECT_GE(combo->Height(), previous) << font;
    previous = combo->Height();
  }
  EXPECT_GT(previous, 100);
}

TEST_F(StdCtrlsTest, ComboIsDroppingDownWhileItsListIsShownAndTakesTheDroppedWidth) {
  auto* combo = Place(new TComboBox(Form.get()), 10, 10, 150, 24);
  for (const char* item : {"a", "b"}) combo->Items()->Add(item);
  EXPECT_EQ(combo->DroppedWidth(), 150);
  combo->Perform(CB_SETDROPPEDWIDTH, 320);
  EXPECT_EQ(combo->DroppedWidth(), 320);
  auto* widget = qobject_cast<QComboBox*>(QtWidgetOf(combo));
  EXPECT_EQ(widget->view()->minimumWidth(), 320);

  EXPECT_FALSE(combo->DroppingDown());
  combo->SetDroppedDown(true);
  EXPECT_TRUE(combo->DroppingDown());
  EXPECT_TRUE(combo->DroppedDown());
  combo->SetDroppedDown(false);
  EXPECT_FALSE(combo->DroppingDown());
  EXPECT_FALSE(combo->DroppedDown());

  combo->SetDropDownCount(3);
  EXPECT_EQ(widget->maxVisibleItems(), 3);
  combo->RecreateWnd();  // a new window gets the items and settings again
  combo->HandleNeeded();
  widget = qobject_cast<QComboBox*>(QtWidgetOf(combo));
  EXPECT_EQ(widget->count(), 2);
  EXPECT_EQ(widget->maxVisibleItems(), 3);
  EXPECT_EQ(widget->view()->minimumWidth(), 320);
}

// --- Static texts -----------------------------------------------------------------------------

// A windowed control of the "STATIC" class with the given styles, as the
// scaled static text is made.
class TStdCtrlsStatic : public TWinControl {
public:
  TStdCtrlsStatic(TComponent* AOwner, uint32_t AStyle) : TWinControl(AOwner), FStyle(AStyle) {}

protected:
  void CreateParams(TCreateParams& AParams) override {
    TWinControl::CreateParams(AParams);
    AParams.WinClassName = "STATIC";
    AParams.Style |= FStyle;
  }

private:
  uint32_t FStyle;
};

// The dark pixels of a rendered static text.
struct TStdCtrlsInk {
  int Left = -1, Right = -1, Top = -1, Bottom = -1;
  // Rows with ink in each of the last AColumns columns that have any.
  int TailHeight(const QImage& AImage, int AColumns) const {
    int top = AImage.height(), bottom = -1;
    for (int x = std::max(Left, Right - AColumns + 1); x <= Right; ++x)
      for (int y = 0; y < AImage.height(); ++y)
        if (qGray(AImage.pixel(x, y)) < 128) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    return bottom - top + 1;
  }
};

TStdCtrlsInk StdCtrlsInkOf(const QImage& AImage, int AMargin = 0) {
  TStdCtrlsInk ink;
  for (int y = AMargin; y < AImage.height() - AMargin; ++y)
    for (int x = AMargin; x < AImage.width() - AMargin; ++x)
      if (qGray(AImage.pixel(x, y)) < 128) {
        if (ink.Left < 0 || x < ink.Left) ink.Left = x;
        ink.Right = std::max(ink.Right, x);
        if (ink.Top < 0) ink.Top = y;
        ink.Bottom = y;
      }
  return ink;
}

class StdCtrlsStaticTest : public StdCtrlsTest {
protected:
  QImage Render(uint32_t AStyle, const std::string& ACaption, int32_t AWidth, int32_t AHeight) {
    delete FLabel;
    FLabel = Place(new TStdCtrlsStatic(Form.get(), AStyle), 10, 10, AWidth, AHeight);
    FLabel->SetCaption(ACaption);
    return QtWidgetOf(FLabel)->grab().toImage();
  }
  // Text widths from the canvas, in the label's font.
  int32_t Width(const std::string& AText) {
    TBitmap bitmap;
    bitmap.Canvas()->Font()->Assign(Form->Font());
    return bitmap.Canvas()->TextWidth(AText);
  }

  TStdCtrlsStatic* FLabel = nullptr;
};

TEST_F(StdCtrlsStaticTest, AlignmentStylesPlaceTheCaption) {
  const int32_t width = Width("Level");
  const QImage left = Render(SS_LEFT, "Level", 200, 20);
  const QImage centre = Render(SS_CENTER, "Level", 200, 20);
  const QImage right = Render(SS_RIGHT, "Level", 200, 20);
  const TStdCtrlsInk l = StdCtrlsInkOf(left), c = StdCtrlsInkOf(centre), r = StdCtrlsInkOf(right);
  EXPECT_LE(l.Left, 2);
  EXPECT_NEAR(c.Left, (200 - width) / 2, 2);
  EXPECT_NEAR(r.Right, 199, 2);
  EXPECT_NEAR(r.Right - r.Left, l.Right - l.Left, 1);
  EXPECT_LE(l.Top, 5);  // at the top, as the platform's static text
}

TEST_F(StdCtrlsStaticTest, PlainStylesWrapWordsAndNoWordWrapKeepsOneLine) {
  const std::string caption = "Measured level of the left input";
  const int32_t lineHeight = QFontMetrics(QtFontMake(Form->Font()->Data())).height();
  const TStdCtrlsInk wrapped = StdCtrlsInkOf(Render(SS_LEFT, caption, 90, 100));
  EXPECT_GT(wrapped.Bottom, 2 * lineHeight);  // three lines or more
  EXPECT_LT(wrapped.Right, 90);
  const TStdCtrlsInk single = StdCtrlsInkOf(Render(SS_LEFTNOWORDWRAP, caption, 90, 100));
  EXPECT_LT(single.Bottom, lineHeight);
  EXPECT_GE(single.Right, 87);  // cut at the edge
}

TEST_F(StdCtrlsStaticTest, AmpersandMarksTheAcceleratorUnlessNoPrefix) {
  const TStdCtrlsInk prefixed = StdCtrlsInkOf(Render(SS_LEFT, "&Save", 200, 20));
  const TStdCtrlsInk plain = StdCtrlsInkOf(Render(SS_LEFT | SS_NOPREFIX, "&Save", 200, 20));
  EXPECT_NEAR(prefixed.Right - prefixed.Left + 1, Width("Save"), 2);
  EXPECT_NEAR(plain.Right - plain.Left + 1, Width("&Save"), 2);
  const TStdCtrlsInk doubled = StdCtrlsInkOf(Render(SS_LEFT, "R&&D", 200, 20));
  EXPECT_NEAR(doubled.Right - doubled.Left + 1, Width("R&D"), 2);
}

TEST_F(StdCtrlsStaticTest, EllipsisStylesEndInDotsWithinTheWidth) {
  const std::string caption = "Frequency response of the left channel";
  for (uint32_t ellipsis : {SS_ENDELLIPSIS, SS_WORDELLIPSIS, SS_PATHELLIPSIS}) {
    SCOPED_TRACE(ellipsis);
    const QImage image = Render(SS_LEFT | ellipsis, caption, 120, 40);
    const TStdCtrlsInk ink = StdCtrlsInkOf(image);
    EXPECT_LT(ink.Right, 120);
    EXPECT_LT(ink.Bottom, 20);  // one line
    if (ellipsis != SS_PATHELLIPSIS) {
      EXPECT_LE(ink.TailHeight(image, 3), 3);  // the last ink is a dot
    }
  }
  // A path keeps its last part.
  const QImage path = Render(SS_LEFT | SS_PATHELLIPSIS, "/home/user/measurements/left.wav", 130, 20);
  const int32_t tail = Width("/left.wav");
  const TStdCtrlsInk ink = StdCtrlsInkOf(path);
  EXPECT_GE(ink.Right - ink.Left + 1, tail);
  EXPECT_LT(ink.Right, 130);
  // Text that fits is shown whole.
  const TStdCtrlsInk fits = StdCtrlsInkOf(Render(SS_LEFT | SS_ENDELLIPSIS, "Level", 120, 20));
  EXPECT_NEAR(fits.Right - fits.Left + 1, Width("Level"), 2);
}

TEST_F(StdCtrlsStaticTest, BorderAndSunkenStylesDrawAFrame) {
  const QImage none = Render(SS_LEFT, "", 60, 20);
  const QImage border = Render(SS_LEFT | WS_BORDER, "", 60, 20);
  const QImage sunken = Render(SS_LEFT | SS_SUNKEN, "", 60, 20);
  EXPECT_EQ(StdCtrlsInkOf(none).Left, -1);
  EXPECT_LT(qGray(border.pixel(0, 10)), qGray(none.pixel(0, 10)));
  EXPECT_LT(qGray(border.pixel(59, 10)), qGray(none.pixel(59, 10)));
  // Sunken: the top-left edge is in shadow, the bottom-right one lit.
  EXPECT_LT(qGray(sunken.pixel(0, 10)), qGray(sunken.pixel(59, 10)));
  EXPECT_LT(qGray(sunken.pixel(30, 0)), qGray(sunken.pixel(30, 19)));
}

}  // namespace
}  // namespace kyx::test
