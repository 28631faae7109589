// Printing a custom-drawn control on a recording printer: where the image
// lands and how large it is for margins in inches and in millimetres, the
// font resolution the control paints with, and the jobs that end early (a
// cancelled dialog, a printer that cannot start, margins wider than the
// page, a control of no size, a failing paint), after which the control is as it was.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Light/kyxControlPrint.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Printers.h"
#include "platform/rtl/Prompt.h"

namespace kyx {
namespace {

// Fills itself red and remembers how it was asked to paint.
class TPrintProbe : public TCustomControl {
public:
  using TCustomControl::TCustomControl;
  int Paints = 0;
  TRect PaintedBounds;
  int32_t PaintedPixelsPerInch = 0;
  bool Fail = false;

protected:
  void Paint() override {
    ++Paints;
    PaintedBounds = Bounds(Left(), Top(), Width(), Height());
    PaintedPixelsPerInch = Canvas()->Font()->PixelsPerInch();
    if (Fail) throw Exception("paint failed");
    Canvas()->Brush()->SetColor(clRed);
    Canvas()->FillRect(TRect{0, 0, Width(), Height()});
  }
};

struct TPrintDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};

class ControlPrintTest : public ::testing::Test {
protected:
  std::unique_ptr<TComponent, TPrintDeleter> Owner{new TComponent(nullptr)};
  std::unique_ptr<TPrintProbe, TPrintDeleter> Probe{new TPrintProbe(nullptr)};
  IRef<TScriptedPromptService> Prompts = MakeRef<TScriptedPromptService>();
  TPromptServiceScope PromptScope{Prompts};

  void ExpectProbeUntouched(const TRect& ABounds, int32_t APixelsPerInch) {
    EXPECT_EQ(Bounds(Probe->Left(), Probe->Top(), Probe->Width(), Probe->Height()), ABounds);
    EXPECT_EQ(Probe->Canvas()->Font()->PixelsPerInch(), APixelsPerInch);
    EXPECT_EQ(Owner->ComponentCount(), 0);  // the dialog is gone
  }
};

TEST_F(ControlPrintTest, TheImageFillsThePrintableRectangleAtItsTopLeftKeepingProportions) {
  struct TCase {
    const char* Name;
    int32_t PageWidth, PageHeight, DpiX, DpiY;
    TPageMeasureUnits Units;
    TRect Margins, MinMargins;
    // The margins in thousandths of an inch, as the printable rectangle takes them.
    TRect Margins__mil, MinMargins__mil;
    int32_t ControlWidth, ControlHeight;
  };
  const TCase cases[] = {
      // s = max(600 / 4000, 300 / 3000) = 0.15: a 4000 x 2000 image.
      {"graph", 4000, 3000, 600, 600, pmInches, {}, {}, {}, {}, 600, 300},
      {"inches", 800, 600, 300, 200, pmInches, {1000, 500, 750, 1000}, {250, 250, 250, 250},
       {1000, 500, 750, 1000}, {250, 250, 250, 250}, 300, 300},
      // Hundredths of a millimetre: 2540 is 1000 mil, 1270 is 500, 1905 is 750, 635 is 250.
      {"millimetres", 1000, 800, 254, 254, pmMillimeters, {2540, 1270, 1905, 635}, {}, {1000, 500, 750, 250}, {},
       278, 305},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto printers = MakeRef<TRecordingPrinterService>(c.PageWidth, c.PageHeight, c.DpiX, c.DpiY);
    TPrinterServiceScope scope(printers);
    printers->PageSetupAnswerSet(true, c.Margins, c.MinMargins, c.Units);
    Probe->SetBounds(7, 9, c.ControlWidth, c.ControlHeight);
    const int32_t ppi = Probe->Canvas()->Font()->PixelsPerInch();

    ControlPrint(Probe.get(), Owner.get());

    EXPECT_EQ(printers->Events(), (std::vector<std::string>{"PageSetup", "BeginDoc", "EndDoc"}));
    // The printable rectangle and the scale, by the rules for them.
    const TRect p{c.DpiX * (c.Margins__mil.Left - c.MinMargins__mil.Left) / 1000,
                  c.DpiY * (c.Margins__mil.Top - c.MinMargins__mil.Top) / 1000,
                  c.PageWidth - c.DpiX * (c.Margins__mil.Right - c.MinMargins__mil.Right) / 1000,
                  c.PageHeight - c.DpiY * (c.Margins__mil.Bottom - c.MinMargins__mil.Bottom) / 1000};
    const double s = std::max(double(c.ControlWidth) / p.Width(), double(c.ControlHeight) / p.Height());
    const auto w = static_cast<int32_t>(Round(c.ControlWidth / s));
    const auto h = static_cast<int32_t>(Round(c.ControlHeight / s));
    EXPECT_TRUE(w == p.Width() || h == p.Height()) << w << "x" << h;
    EXPECT_EQ(Probe->PaintedBounds, Bounds(0, 0, w, h));
    EXPECT_EQ(Probe->PaintedPixelsPerInch, Round(ppi / s));
    ExpectProbeUntouched(Bounds(7, 9, c.ControlWidth, c.ControlHeight), ppi);

    const TBitmap* page = printers->Page();
    ASSERT_NE(page, nullptr);
    const TRect image = Bounds(p.Left, p.Top, w, h);
    const struct {
      int32_t X, Y;
    } probes[] = {{image.Left, image.Top},         {image.Right - 1, image.Top},
                  {image.Left, image.Bottom - 1},  {image.Right - 1, image.Bottom - 1},
                  {image.Left - 1, image.Top},     {image.Left, image.Top - 1},
                  {image.Right, image.Bottom - 1}, {image.Right - 1, image.Bottom}};
    for (const auto& pt : probes) {
      if (pt.X < 0 || pt.Y < 0 || pt.X >= page->Width() || pt.Y >= page->Height()) continue;
      const bool inside = image.Contains({pt.X, pt.Y});
      EXPECT_EQ(ColorToRGB(page->PixelColorGet(pt.X, pt.Y)), inside ? clRed : clWhite) << pt.X << "," << pt.Y;
    }
  }
}

TEST_F(ControlPrintTest, JobsThatEndEarlyPrintNothingAndLeaveTheControlAsItWas) {
  struct TCase {
    const char* Name;
    bool Accepted;
    bool BeginFails;
    bool PaintFails;
    TRect Margins__mil;
    std::vector<std::string> Events;
    bool ErrorBox;
    bool Raises;
    int32_t Width = 600;
    int32_t Height = 300;
  };
  const TCase cases[] = {
      {"cancelled", false, false, false, {}, {"PageSetup"}, false, false},
      {"no job", true, true, false, {}, {"PageSetup", "BeginDoc"}, false, false},
      // 600 dpi: 4 inches from either side of a 4000-pixel page overlap.
      {"margins wider than the page", true, false, false, {4000, 0, 4000, 0}, {"PageSetup", "BeginDoc", "Abort"},
       true, false},
      {"paint fails", true, false, true, {}, {"PageSetup", "BeginDoc", "Abort"}, false, true},
      // No width and no height give no scale to print at.
      {"control of no size", true, false, false, {}, {"PageSetup", "BeginDoc", "Abort"}, true, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto printers = MakeRef<TRecordingPrinterService>(4000, 3000, 600, 600);
    TPrinterServiceScope scope(printers);
    printers->PageSetupAnswerSet(c.Accepted, c.Margins__mil, {}, pmInches);
    printers->BeginDocFailSet(c.BeginFails);
    Probe->SetBounds(3, 4, c.Width, c.Height);
    Probe->Fail = c.PaintFails;
    Probe->Paints = 0;
    const int32_t ppi = Probe->Canvas()->Font()->PixelsPerInch();
    const size_t prompts = Prompts->Prompts().size();
    if (c.ErrorBox) Prompts->AnswerAdd(mrOk);

    if (c.Raises) {
      EXPECT_THROW(ControlPrint(Probe.get(), Owner.get()), Exception);
    } else {
      ControlPrint(Probe.get(), Owner.get());
    }

    EXPECT_EQ(printers->Events(), c.Events);
    EXPECT_EQ(printers->Page(), nullptr);
    EXPECT_EQ(Probe->Paints, c.PaintFails ? 1 : 0);
    ExpectProbeUntouched(Bounds(3, 4, c.Width, c.Height), ppi);
    ASSERT_EQ(Prompts->Prompts().size(), prompts + (c.ErrorBox ? 1 : 0));
    if (c.ErrorBox) {
      EXPECT_EQ(Prompts->Prompts().back().DlgType, mtError);
    }
  }
}

}  // namespace
}  // namespace kyx
