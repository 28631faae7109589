#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/rtl/Messages.h"
#include "platform/rtl/StdCtrls.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

// An edit and a memo that show the creation parameters their window would get.
template <class T>
class TStdCtrlsEditParams : public T {
public:
  TStdCtrlsEditParams() : T(nullptr) {}
  uint32_t Style() {
    TCreateParams params;
    this->CreateParams(params);
    return params.Style;
  }
};

TEST(StdCtrlsEditTest, SelectionWithoutAWindowIsKeptAndHeldToTheTextInUtf16Units) {
  TEdit edit(nullptr);
  // "a", "ä" (one unit, two bytes), "b", U+1D11E (two units, four bytes), "c": 6 units.
  edit.SetText("a\xC3\xA4" "b\xF0\x9D\x84\x9E" "c");
  constexpr int32_t CStartOnly = INT32_MIN;
  const struct {
    int32_t Start;
    int32_t Length;  // CStartOnly: the start alone is set
    int32_t SelStart;
    int32_t SelLength;
  } cases[] = {
      {2, CStartOnly, 2, 0}, {2, 3, 2, 3}, {6, CStartOnly, 6, 0}, {9, CStartOnly, 6, 0}, {-4, CStartOnly, 0, 0},
      {1, 40, 1, 5},         {0, -3, 0, 0}, {6, 1, 6, 0},
  };
  for (const auto& tc : cases) {
    edit.SetSelStart(tc.Start);
    if (tc.Length != CStartOnly) edit.SetSelLength(tc.Length);
    EXPECT_EQ(edit.SelStart(), tc.SelStart) << tc.Start << "," << tc.Length;
    EXPECT_EQ(edit.SelLength(), tc.SelLength) << tc.Start << "," << tc.Length;
  }

  // Setting the start drops the selection.
  edit.SetSelStart(1);
  edit.SetSelLength(2);
  edit.SetSelStart(3);
  EXPECT_EQ(edit.SelLength(), 0);

  // A shorter text holds what was kept.
  edit.SetSelStart(5);
  edit.SetText("ab");
  EXPECT_EQ(edit.SelStart(), 2);
  EXPECT_EQ(edit.SelLength(), 0);
}

TEST(StdCtrlsEditTest, BorderStyleNoneDropsTheFrameOfEditAndMemo) {
  TStdCtrlsEditParams<TEdit> edit;
  TStdCtrlsEditParams<TMemo> memo;
  EXPECT_EQ(edit.BorderStyle(), bsSingle);
  EXPECT_EQ(memo.BorderStyle(), bsSingle);
  EXPECT_NE(edit.Style() & WS_BORDER, 0u);
  EXPECT_NE(memo.Style() & WS_BORDER, 0u);

  edit.SetBorderStyle(bsNone);
  memo.SetBorderStyle(bsNone);
  EXPECT_EQ(edit.Style() & WS_BORDER, 0u);
  EXPECT_EQ(memo.Style() & WS_BORDER, 0u);
  EXPECT_NE(memo.Style() & ES_MULTILINE, 0u) << "still a memo";

  // Stored only when it differs from the frame a new box has.
  const TPropInfo* info = GetPropInfo(&memo, "BorderStyle");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Default, static_cast<int32_t>(bsSingle));
}

}  // namespace
}  // namespace kyx
