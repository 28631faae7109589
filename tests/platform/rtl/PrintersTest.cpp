/*
 * Runs page setup and printing against a recording printer service, after one test with the
 * service slot empty. The other tests create the service, install it through a scope object, and
 * only then ask for Printer() or execute the dialog. The service both scripts the outcome and
 * keeps the evidence, an event log and the last finished page.
 */
#include "platform/rtl/Printers.h"

#include <gtest/gtest.h>

#include "platform/rtl/Bitmap.h"

namespace kyx {
namespace {

using TEvents = std::vector<std::string>;

TEST(Printers, WithoutAPrinterServicePrintingIsNotSupported) {
  ASSERT_FALSE(PrinterServiceSlot.Get());
  EXPECT_THROW(Printer(), ENotSupportedException);
  TPageSetupDialog dialog(nullptr);
  EXPECT_THROW(dialog.Execute(), ENotSupportedException);
}

TEST(Printers, ThePageSetupDialogTakesTheAnswerOnlyWhenAccepted) {
  auto printers = MakeRef<TRecordingPrinterService>(4000, 3000, 600, 600);
  TPrinterServiceScope scope(printers);
  TComponent owner(nullptr);
  auto* dialog = new TPageSetupDialog(&owner);
  dialog->SetUnits(pmInches);
  EXPECT_FALSE(dialog->Execute());  // nothing scripted: cancelled
  EXPECT_EQ(dialog->Units(), pmInches);
  EXPECT_EQ(dialog->Margins(), TRect{});

  // The accepted answer gives pmDefault as its units, which the dialog then reports as
  // pmMillimeters, while the service saw the pmInches set before.
  printers->PageSetupAnswerSet(true, {1000, 500, 750, 250}, {100, 100, 100, 100}, pmDefault);
  EXPECT_TRUE(dialog->Execute());
  EXPECT_EQ(printers->PageSetupUnitsAsked(), pmInches);
  EXPECT_EQ(dialog->Units(), pmMillimeters);
  EXPECT_EQ(dialog->Margins(), (TRect{1000, 500, 750, 250}));
  EXPECT_EQ(dialog->MinMargins(), (TRect{100, 100, 100, 100}));

  // The margins and units differ from those held, so any value copied from a refused answer would
  // show.
  printers->PageSetupAnswerSet(false, {1, 1, 1, 1}, {}, pmInches);
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(dialog->Margins(), (TRect{1000, 500, 750, 250}));
  EXPECT_EQ(printers->Events(), (TEvents{"PageSetup", "PageSetup", "PageSetup"}));
}

TEST(Printers, TheRecordingPrinterKeepsThePageOfAnEndedJobOnly) {
  auto printers = MakeRef<TRecordingPrinterService>(30, 20, 300, 150);
  TPrinterServiceScope scope(printers);
  IPrinter* printer = Printer();
  EXPECT_EQ(printer->PageWidth(), 30);
  EXPECT_EQ(printer->PageHeight(), 20);
  EXPECT_EQ(printer->PixelsPerInchX(), 300);
  EXPECT_EQ(printer->PixelsPerInchY(), 150);
  EXPECT_FALSE(printer->Printing());
  EXPECT_THROW(printer->Canvas(), EPrinter);
  EXPECT_THROW(printer->EndDoc(), EPrinter);

  printer->BeginDoc();
  EXPECT_TRUE(printer->Printing());
  EXPECT_THROW(printer->BeginDoc(), EPrinter);
  EXPECT_NE(printer->Canvas(), nullptr);
  printer->Abort();
  EXPECT_FALSE(printer->Printing());
  EXPECT_EQ(printers->Page(), nullptr);

  printer->BeginDoc();
  printer->EndDoc();
  const TBitmap* page = printers->Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Width(), 30);
  EXPECT_EQ(page->Height(), 20);
  // The last pixel of the 30 by 20 page, so the white background reaches the far corner.
  EXPECT_EQ(page->PixelColorGet(29, 19), clWhite);

  printers->BeginDocFailSet(true);
  // A failing start does not throw: the caller learns of it from Printing().
  printer->BeginDoc();
  EXPECT_FALSE(printer->Printing());
  // The EndDoc without a job and the second BeginDoc threw, and neither left an entry.
  EXPECT_EQ(printers->Events(), (TEvents{"BeginDoc", "Abort", "BeginDoc", "EndDoc", "BeginDoc"}));
}

}  // namespace
}  // namespace kyx
