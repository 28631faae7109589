#include "lib/Light/EditScaled.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lib/Light/FloatEdit.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Messages.h"
#include "tests/lib/Light/ScaledControlsTestForm.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;
using scaledtest::TMessageHook;
using scaledtest::TScaledControlsTest;

// Counts OnExit.
class TExitLog : public TObject {
public:
  void Exit(TObject*) { ++Count; }
  int32_t Count = 0;
};

// Both scaled edits share the font rule, the select-all on entering and
// the Enter key; each test runs for each.
template <class T>
class EditScaledBoth : public TScaledControlsTest {
protected:
  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope ClockScope{IRef<IClockService>(Clock.get())};
};

using TEditClasses = testing::Types<TEditScaled, TFloatEdit>;
TYPED_TEST_SUITE(EditScaledBoth, TEditClasses);

TYPED_TEST(EditScaledBoth, FontIsThreeQuartersOfTheHeightRoundedToEven) {
  auto* edit = this->template Make<TypeParam>();
  EXPECT_FALSE(edit->AutoSize());
  struct TCase {
    int32_t Height;
    int32_t FontHeight;
  };
  // Round(height * 0.75), halves to the even neighbour: 16.5 -> 16, 19.5 -> 20.
  for (const TCase& c : {TCase{30, 22}, TCase{22, 16}, TCase{26, 20}, TCase{40, 30}, TCase{13, 10}}) {
    edit->SetBounds(4, 4, 100, c.Height);
    EXPECT_EQ(edit->Font()->Height(), c.FontHeight) << c.Height;
    EXPECT_EQ(edit->Height(), c.Height);
  }
  // Same height again: the font stays (a font set by hand survives).
  edit->Font()->SetHeight(12);
  edit->SetBounds(8, 8, 140, 13);
  EXPECT_EQ(edit->Font()->Height(), 12);
  // A new window chooses again at its first size message.
  edit->RecreateWnd();
  EXPECT_EQ(edit->Font()->Height(), 10);
  // With the platform's automatic height the font is left alone.
  edit->SetAutoSize(true);
  edit->Font()->SetHeight(12);
  edit->SetBounds(4, 4, 100, 60);
  EXPECT_EQ(edit->Font()->Height(), 12);
}

TYPED_TEST(EditScaledBoth, EnteringSelectsAllOnceTheClickIsOver) {
  auto* edit = this->template Make<TypeParam>();
  edit->SetBounds(4, 4, 100, 30);
  edit->SetText("12.5");
  // Entered by a click: the platform leaves the selection to the click;
  // a millisecond later, once the click is over, the whole text is selected.
  edit->ControlStateInclude(csLButtonDown);
  edit->Perform(CM_ENTER);
  edit->ControlStateExclude(csLButtonDown);
  EXPECT_EQ(edit->SelLength(), 0);
  this->Clock->Advance(1ms);
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_EQ(edit->SelLength(), 4);
  EXPECT_EQ(this->Clock->RunningTimersCount(), 0);

  edit->SetAutoSelect(false);
  edit->SetText("7");
  edit->Perform(CM_ENTER);
  EXPECT_EQ(this->Clock->RunningTimersCount(), 0);
}

TYPED_TEST(EditScaledBoth, EnterActsLikeLeavingAndSelectsAll) {
  auto* edit = this->template Make<TypeParam>();
  edit->SetBounds(4, 4, 100, 30);
  edit->SetText("3.5");
  TExitLog log;
  edit->OnExit = TNotifyEvent::Of(&log, &TExitLog::Exit);
  edit->Perform(WM_CHAR, 13);
  EXPECT_EQ(log.Count, 1);
  EXPECT_EQ(edit->SelLength(), static_cast<int32_t>(edit->Text().size()));
  edit->Perform(WM_CHAR, 'x');
  EXPECT_EQ(log.Count, 1);
}

}  // namespace
}  // namespace kyx
