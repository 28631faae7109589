/*
 * Checks that copied text reaches the installed clipboard service unchanged, that copying without
 * a service raises, and that nested recording scopes each restore what was there before.
 */
#include "platform/rtl/Clipboard.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "tests/support/kyxRecordingClipboard.h"

namespace kyx {
namespace {

TEST(Clipboard, CopiesGoToTheInstalledServiceAndFailWithoutOne) {
  ASSERT_FALSE(ClipboardServiceGet()) << "nothing is installed below the user interface";
  try {
    ClipboardTextSet("lost");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No clipboard is available");
  }
  {
    test::TRecordingClipboardScope outer;
    ClipboardTextSet("first\r\nsecond\t2\r\n");
    EXPECT_EQ(outer->Text(), "first\r\nsecond\t2\r\n");
    EXPECT_EQ(ClipboardServiceGet()->TextGet(), "first\r\nsecond\t2\r\n");
    {
      // A nested scope records on its own and gives the outer one back.
      test::TRecordingClipboardScope inner;
      ClipboardTextSet("");
      EXPECT_EQ(inner->SetCount(), 1);
      EXPECT_EQ(inner->Text(), "");
    }
    // Goes to the outer scope again, whose count becomes 2: the empty text set inside was counted
    // by the inner one.
    ClipboardTextSet("third");
    EXPECT_EQ(outer->SetCount(), 2);
    EXPECT_EQ(outer->Text(), "third");
  }
  EXPECT_FALSE(ClipboardServiceGet());
}

}  // namespace
}  // namespace kyx
