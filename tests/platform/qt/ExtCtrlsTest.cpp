/*
 * Checks how a group box and a panel shrink the area left for their children, and which pixels a
 * panel paints. The geometry tests take a control's ClientRect, pass it to AdjustClientRect, which
 * changes the rectangle in place, and compare it with the expected insets. The painting test
 * renders a panel into a bitmap and reads single pixels back. The controls are created with a form
 * as owner, so they go when its unique_ptr does.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/ExtCtrls.h"
#include "platform/rtl/Forms.h"
#include "tests/platform/qt/ControlsTestSupport.h"

namespace kyx::test {
namespace {

class ExtCtrlsTest : public ControlsQtTest {};

// The caption's height in the box's font, measured on a canvas of its own.
int32_t ExtCtrlsCaptionHeight(const TFont& AFont) {
  // One pixel is enough, since text is only measured here and not drawn.
  TBitmap bitmap;
  bitmap.SetSize(1, 1);
  bitmap.Canvas()->Font()->Assign(const_cast<TFont*>(&AFont));
  return bitmap.Canvas()->TextHeight("0");
}

TEST_F(ExtCtrlsTest, GroupBoxClientAreaLiesBelowTheCaptionInsideTheFrame) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* box = new TGroupBox(form.get());
  box->SetParent(form.get());
  box->SetBounds(10, 10, 200, 120);
  box->SetCaption("Input");
  // Negative heights give the em and positive ones the whole cell, so the caption's height is
  // measured for each instead of being derived from the number.
  for (int32_t height : {-9, -12, -16, 21}) {
    box->Font()->SetHeight(height);
    const int32_t caption = ExtCtrlsCaptionHeight(*box->Font());
    ASSERT_GT(caption, 0);
    TRect client = box->ClientRect();
    EXPECT_EQ(client, (TRect{0, 0, 200, 120}));
    box->AdjustClientRect(client);
    // The frame takes 2 pixels on each side and the caption is added at the top only: a caption 15
    // high gives {2, 17, 198, 118}.
    EXPECT_EQ(client, (TRect{2, caption + 2, 198, 118})) << height;
  }
  // The caption's text plays no part: an empty box keeps the same area.
  box->SetCaption("");
  // The font still has height 21 from the loop's last round.
  TRect empty = box->ClientRect();
  box->AdjustClientRect(empty);
  EXPECT_EQ(empty.Top, ExtCtrlsCaptionHeight(*box->Font()) + 2);
}

TEST_F(ExtCtrlsTest, PanelClientAreaLosesItsBevels) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(0, 0, 100, 50);
  struct TCase {
    TBevelCut Outer;
    TBevelCut Inner;
    int32_t Width;
    int32_t Inset;
  };
  // The inset is the width times the number of bevels other than bvNone. Raised and lowered at
  // width 2 give 4, so the client is {4, 4, 96, 46}; bvSpace takes room as well.
  for (const TCase& c : {TCase{bvNone, bvNone, 1, 0}, TCase{bvRaised, bvNone, 1, 1}, TCase{bvRaised, bvLowered, 2, 4},
                         TCase{bvNone, bvSpace, 3, 3}}) {
    panel->SetBevelOuter(c.Outer);
    panel->SetBevelInner(c.Inner);
    panel->SetBevelWidth(c.Width);
    TRect client = panel->ClientRect();
    panel->AdjustClientRect(client);
    EXPECT_EQ(client, (TRect{c.Inset, c.Inset, 100 - c.Inset, 50 - c.Inset}));
  }
  EXPECT_THROW(panel->SetBevelWidth(0), ERangeError);
}

TEST_F(ExtCtrlsTest, PanelPaintsItsColourInsideItsBevel) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(0, 0, 20, 10);
  panel->SetColor(clYellow);
  panel->SetBevelOuter(bvRaised);
  TBitmap bitmap;
  bitmap.SetSize(20, 10);
  panel->PaintTo(*bitmap.Canvas(), 0, 0);
  // The system colours are resolved to RGB first, because they are compared with the colours read
  // back from the bitmap.
  const TColor light = static_cast<TColor>(ColorToRGB(clBtnHighlight));
  const TColor dark = static_cast<TColor>(ColorToRGB(clBtnShadow));
  // Light left and top edges, dark right and bottom edges, which own the
  // two corners they share with the light ones.
  EXPECT_EQ(bitmap.PixelColorGet(0, 0), light);
  EXPECT_EQ(bitmap.PixelColorGet(0, 8), light);
  EXPECT_EQ(bitmap.PixelColorGet(18, 0), light);
  EXPECT_EQ(bitmap.PixelColorGet(0, 9), dark);
  EXPECT_EQ(bitmap.PixelColorGet(19, 0), dark);
  EXPECT_EQ(bitmap.PixelColorGet(19, 9), dark);
  EXPECT_EQ(bitmap.PixelColorGet(10, 9), dark);
  EXPECT_EQ(bitmap.PixelColorGet(1, 1), clYellow);
  // The last pixel inside a one-pixel bevel on a 20 by 10 panel.
  EXPECT_EQ(bitmap.PixelColorGet(18, 8), clYellow);
}

}  // namespace
}  // namespace kyx::test
