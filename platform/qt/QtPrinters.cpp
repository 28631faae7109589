#include "platform/qt/QtPrinters.h"

#include <QApplication>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPageSetupDialog>

#include <cmath>

#include "platform/qt/QtCanvas.h"

namespace kyx {

namespace {

// The layout whose paint rectangle is the printable area: the paper less
// the minimum margins.
QPageLayout PrintableLayout(const QPageLayout& ALayout) {
  QPageLayout layout = ALayout;
  layout.setMargins(layout.minimumMargins());
  return layout;
}

// Margins in thousandths of an inch or hundredths of a millimetre.
TRect MarginsIn(const QPageLayout& ALayout, bool AInches) {
  const QMarginsF m = ALayout.margins(AInches ? QPageLayout::Inch : QPageLayout::Millimeter);
  const double scale = AInches ? 1000.0 : 100.0;
  auto r = [scale](double AValue) { return int32_t(std::nearbyint(AValue * scale)); };
  return {r(m.left()), r(m.top()), r(m.right()), r(m.bottom())};
}

}  // namespace

// The job's painter begins on the printer only when the canvas is first
// asked for (or at EndDoc), so that a job aborted before anything was drawn
// sends nothing to the printer, whatever the printer's driver can abort.
class TQtPrinter : public IPrinter {
public:
  explicit TQtPrinter(QPrinter& APrinter) : FPrinter(APrinter) {}
  ~TQtPrinter() override {
    if (FPrinting) Abort();
  }

  void BeginDoc() override {
    if (FPrinting) throw EPrinter("Printing in progress");
    if (!FPrinter.isValid()) return;
    FPrinting = true;
  }
  void EndDoc() override {
    PrintingCheck();
    PainterBegin();
    FCanvas.reset();
    FPainter->end();
    JobEnd();
  }
  void Abort() override {
    PrintingCheck();
    if (FPainter) {
      FCanvas.reset();
      const bool aborted = FPrinter.abort();
      FPainter->end();
      // A driver that cannot abort has written the page; a file is taken back.
      if (!aborted && !FPrinter.outputFileName().isEmpty()) QFile::remove(FPrinter.outputFileName());
    }
    JobEnd();
  }
  bool Printing() const override { return FPrinting; }
  TCanvas* Canvas() override {
    PrintingCheck();
    PainterBegin();
    return FCanvas.get();
  }
  int32_t PageWidth() const override { return PaintRect().width(); }
  int32_t PageHeight() const override { return PaintRect().height(); }
  int32_t PixelsPerInchX() const override { return FPrinter.logicalDpiX(); }
  int32_t PixelsPerInchY() const override { return FPrinter.logicalDpiY(); }

private:
  void PrintingCheck() const {
    if (!FPrinting) throw EPrinter("Printer is not currently printing");
  }
  QRect PaintRect() const {
    return PrintableLayout(FPrinter.pageLayout()).paintRectPixels(FPrinter.resolution());
  }
  // The user's margins stay with the printer; the job prints on the whole
  // printable area, whose top-left corner is (0, 0). A painter that cannot
  // begin ends the job.
  void PainterBegin() {
    if (FPainter) return;
    FSavedLayout = FPrinter.pageLayout();
    FPrinter.setFullPage(false);
    FPrinter.setPageLayout(PrintableLayout(FSavedLayout));
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(&FPrinter)) {
      FPrinter.setPageLayout(FSavedLayout);
      FPrinting = false;
      throw EPrinter("Cannot start the print job");
    }
    FPainter = std::move(painter);
    FCanvas = QtCanvasCreate(*FPainter);
  }
  void JobEnd() {
    FCanvas.reset();
    if (FPainter) {
      if (FPainter->isActive()) FPainter->end();
      FPainter.reset();
      FPrinter.setPageLayout(FSavedLayout);
    }
    FPrinting = false;
  }

  QPrinter& FPrinter;
  bool FPrinting = false;
  QPageLayout FSavedLayout;
  std::unique_ptr<QPainter> FPainter;
  std::unique_ptr<TCanvas> FCanvas;
};

struct TQtPrinterService::TImpl {
  std::unique_ptr<QPrinter> Printer;
  std::unique_ptr<TQtPrinter> Job;

  QPrinter& PrinterGet() {
    if (!Printer) Printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *Printer;
  }
};

TQtPrinterService::TQtPrinterService() : FImpl(std::make_unique<TImpl>()) {}

// The job goes before the printer it paints on.
TQtPrinterService::~TQtPrinterService() { FImpl->Job.reset(); }

QPrinter& TQtPrinterService::QtPrinter() { return FImpl->PrinterGet(); }

IPrinter& TQtPrinterService::Printer() {
  if (!FImpl->Job) FImpl->Job = std::make_unique<TQtPrinter>(FImpl->PrinterGet());
  return *FImpl->Job;
}

bool TQtPrinterService::PageSetupExecute(TPageSetup& ASetup) {
  QPrinter& printer = FImpl->PrinterGet();
  if (ASetup.Units != pmDefault) {
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(ASetup.Units == pmInches ? QPageLayout::Inch : QPageLayout::Millimeter);
    printer.setPageLayout(layout);
  }
  QPageSetupDialog dialog(&printer, QApplication::activeWindow());
  if (dialog.exec() != QDialog::Accepted) return false;
  const QPageLayout layout = printer.pageLayout();
  // Every unit but inches is answered in millimetres.
  const bool inches = layout.units() == QPageLayout::Inch;
  ASetup.Units = inches ? pmInches : pmMillimeters;
  ASetup.Margins = MarginsIn(layout, inches);
  ASetup.MinMargins = MarginsIn(PrintableLayout(layout), inches);
  return true;
}

}  // namespace kyx
