// The Qt printer service on a PDF printer: a page printed to a file, jobs
// aborted, and the page-setup dialog's margins in the units the page layout
// used.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPageLayout>
#include <QPrinter>

#include <filesystem>

#include "platform/qt/QtPrinters.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Files.h"
#include "tests/platform/qt/QtModalAct.h"
#include "tests/platform/qt/QtTestApplication.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

class QtPrinters : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }

  void SetUp() override { FService->QtPrinter().setOutputFileName(QString::fromStdString(FPdf)); }

  test::TTestTempFolder FFolder;
  std::string FPdf = FFolder / "page.pdf";
  IRef<TQtPrinterService> FService = MakeRef<TQtPrinterService>();
};

TEST_F(QtPrinters, APagePrintedToPdfCoversThePrintableAreaAtThePrintersResolution) {
  IPrinter& printer = FService->Printer();
  QPrinter& qt = FService->QtPrinter();
  // The printable area is the paper less the minimum margins, in printer
  // pixels.
  const QPageLayout layout = qt.pageLayout();
  // Qt keeps the paper in whole points.
  const QRectF paper = layout.fullRect(QPageLayout::Point);
  QPageLayout leastLayout = layout;
  leastLayout.setMargins(layout.minimumMargins());
  const QMarginsF least = leastLayout.margins(QPageLayout::Point);
  const double perPoint = printer.PixelsPerInchX() / 72.0;
  EXPECT_EQ(printer.PixelsPerInchY(), printer.PixelsPerInchX());
  EXPECT_GE(printer.PixelsPerInchX(), 300);
  EXPECT_NEAR(printer.PageWidth(), (paper.width() - least.left() - least.right()) * perPoint, 1.0);
  EXPECT_NEAR(printer.PageHeight(), (paper.height() - least.top() - least.bottom()) * perPoint, 1.0);

  printer.BeginDoc();
  ASSERT_TRUE(printer.Printing());
  TCanvas* canvas = printer.Canvas();
  EXPECT_EQ(canvas->PixelsPerInch(), printer.PixelsPerInchX());
  canvas->Brush()->SetColor(clNavy);
  canvas->FillRect({0, 0, printer.PageWidth() / 2, printer.PageHeight() / 4});
  canvas->TextOut(100, printer.PageHeight() / 2, "Frequency response");
  printer.EndDoc();
  EXPECT_FALSE(printer.Printing());
  const std::string pdf = FileReadAll(FPdf);
  EXPECT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 16);
  EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
  // The job's paper-wide printable area did not become the user's margins.
  EXPECT_EQ(qt.pageLayout().margins(), layout.margins());
}

TEST_F(QtPrinters, AnAbortedJobLeavesNoFileWhetherOrNotItDrew) {
  IPrinter& printer = FService->Printer();
  for (bool drew : {false, true}) {
    printer.BeginDoc();
    ASSERT_TRUE(printer.Printing());
    if (drew) printer.Canvas()->FillRect({0, 0, 100, 100});
    printer.Abort();
    EXPECT_FALSE(printer.Printing());
    EXPECT_FALSE(std::filesystem::exists(FPdf)) << drew;
  }
  EXPECT_THROW(printer.Abort(), EPrinter);
}

TEST_F(QtPrinters, AJobThatCannotStartEndsAndRaises) {
  FService->QtPrinter().setOutputFileName(QString::fromStdString(FFolder / "missing/folder/page.pdf"));
  IPrinter& printer = FService->Printer();
  printer.BeginDoc();
  EXPECT_THROW(printer.Canvas(), EPrinter);
  EXPECT_FALSE(printer.Printing());
}

// Margins come back in thousandths of an inch when the layout measures in
// inches and in hundredths of a millimetre otherwise (points too); the
// dialog starts in the units asked for. The layout keeps its margins to
// whole points and to 0.01 in, hence the tolerances.
TEST_F(QtPrinters, ThePageSetupDialogAnswersMarginsInTheUnitsTheLayoutUsed) {
  QPrinter& qt = FService->QtPrinter();
  const QMarginsF mm(20, 15, 10, 5);
  struct TCase {
    QPageLayout::Unit LayoutUnits;
    TPageMeasureUnits Asked;
    TPageMeasureUnits Answered;
    double PerMillimetre;
    double Tolerance;
  };
  const TCase cases[] = {
      {QPageLayout::Millimeter, pmDefault, pmMillimeters, 100.0, 0},
      {QPageLayout::Point, pmDefault, pmMillimeters, 100.0, 17.7},
      {QPageLayout::Millimeter, pmInches, pmInches, 1000.0 / 25.4, 5},
      {QPageLayout::Inch, pmMillimeters, pmMillimeters, 100.0, 12.7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.LayoutUnits) * 10 + int(c.Asked));
    QPageLayout layout = qt.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    ASSERT_TRUE(layout.setMargins(mm));
    layout.setUnits(c.LayoutUnits);
    qt.setPageLayout(layout);
    QPageLayout leastLayout = layout;
    leastLayout.setMargins(layout.minimumMargins());
    const QMarginsF least = leastLayout.margins(QPageLayout::Millimeter);

    TPageSetup setup;
    setup.Units = c.Asked;
    test::QtModalAct<QDialog>([](QDialog& ADialog) { ADialog.accept(); });
    ASSERT_TRUE(FService->PageSetupExecute(setup));
    EXPECT_EQ(setup.Units, c.Answered);
    auto expect = [&](const TRect& AAnswer, const QMarginsF& AMillimetres) {
      EXPECT_NEAR(AAnswer.Left, AMillimetres.left() * c.PerMillimetre, c.Tolerance + 0.5);
      EXPECT_NEAR(AAnswer.Top, AMillimetres.top() * c.PerMillimetre, c.Tolerance + 0.5);
      EXPECT_NEAR(AAnswer.Right, AMillimetres.right() * c.PerMillimetre, c.Tolerance + 0.5);
      EXPECT_NEAR(AAnswer.Bottom, AMillimetres.bottom() * c.PerMillimetre, c.Tolerance + 0.5);
    };
    expect(setup.Margins, mm);
    expect(setup.MinMargins, least);
  }

  TPageSetup untouched;
  untouched.Margins = {1, 2, 3, 4};
  test::QtModalAct<QDialog>([](QDialog& ADialog) { ADialog.reject(); });
  EXPECT_FALSE(FService->PageSetupExecute(untouched));
  EXPECT_EQ(untouched.Margins, (TRect{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kyx
