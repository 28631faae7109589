#include "lib/Light/kyxControlPrint.h"

#include <algorithm>
#include <memory>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Light/kyxMessageDialog.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Printers.h"

namespace kyx {

namespace {

const char* const SControlPrint_NoRoom = "The margins leave no room on the page; nothing was printed.";
const char* const SControlPrint_NoSize = "The control has no size; nothing was printed.";

// Hundredths of a millimetre to thousandths of an inch.
int32_t ControlPrint_MilOf(int32_t AValue__cmm) {
  return static_cast<int32_t>(Round(AValue__cmm * 0.39370078740157477));
}

TRect ControlPrint_MilOf(const TRect& ARect__cmm) {
  return {ControlPrint_MilOf(ARect__cmm.Left), ControlPrint_MilOf(ARect__cmm.Top), ControlPrint_MilOf(ARect__cmm.Right),
          ControlPrint_MilOf(ARect__cmm.Bottom)};
}

int32_t ControlPrint_Pixels(int32_t APixelsPerInch, int32_t AMargin__mil, int32_t AMinMargin__mil) {
  return static_cast<int32_t>(int64_t{APixelsPerInch} * (int64_t{AMargin__mil} - AMinMargin__mil) / 1000);
}

// Puts the control's place, size and font resolution back when it goes.
class TControlPrintRestore {
public:
  explicit TControlPrintRestore(TCustomControl* AControl)
      : FControl(AControl),
        FBounds(Bounds(AControl->Left(), AControl->Top(), AControl->Width(), AControl->Height())),
        FPixelsPerInch(AControl->Canvas()->Font()->PixelsPerInch()) {}
  ~TControlPrintRestore() {
    FControl->SetBounds(FBounds.Left, FBounds.Top, FBounds.Width(), FBounds.Height());
    FControl->Canvas()->Font()->SetPixelsPerInch(FPixelsPerInch);
  }
  TControlPrintRestore(const TControlPrintRestore&) = delete;
  TControlPrintRestore& operator=(const TControlPrintRestore&) = delete;

private:
  TCustomControl* FControl;
  TRect FBounds;
  int32_t FPixelsPerInch;
};

// Ends the job with EndDoc once Commit was called, else aborts it.
class TControlPrintJob {
public:
  explicit TControlPrintJob(IPrinter* APrinter) : FPrinter(APrinter) {}
  ~TControlPrintJob() {
    if (!FPrinter->Printing()) return;
    try {
      FPrinter->Abort();
    } catch (...) {
      // Already failing: the first failure is the one to report.
    }
  }
  void Commit() { FPrinter->EndDoc(); }
  TControlPrintJob(const TControlPrintJob&) = delete;
  TControlPrintJob& operator=(const TControlPrintJob&) = delete;

private:
  IPrinter* FPrinter;
};

// The printable rectangle in printer pixels: the margins less the minimum
// margins (thousandths of an inch) at the printer's resolution, from the
// edges of the printable area. Integer division truncates.
TRect ControlPrintRectGet(const TRect& AMargins__mil, const TRect& AMinMargins__mil, int32_t APixelsPerInchX,
                          int32_t APixelsPerInchY, int32_t APageWidth, int32_t APageHeight) {
  return {ControlPrint_Pixels(APixelsPerInchX, AMargins__mil.Left, AMinMargins__mil.Left),
          ControlPrint_Pixels(APixelsPerInchY, AMargins__mil.Top, AMinMargins__mil.Top),
          APageWidth - ControlPrint_Pixels(APixelsPerInchX, AMargins__mil.Right, AMinMargins__mil.Right),
          APageHeight - ControlPrint_Pixels(APixelsPerInchY, AMargins__mil.Bottom, AMinMargins__mil.Bottom)};
}

}  // namespace

void ControlPrint(TCustomControl* AControl, TComponent* ADialogOwner) {
  struct TDialogDeleter {
    void operator()(TPageSetupDialog* ADialog) const { delete ADialog; }
  };
  std::unique_ptr<TPageSetupDialog, TDialogDeleter> dialog(new TPageSetupDialog(ADialogOwner));
  if (!dialog->Execute()) return;
  TRect margins = dialog->Margins();
  TRect minMargins = dialog->MinMargins();
  IPrinter* printer = Printer();
  printer->BeginDoc();
  if (!printer->Printing()) return;
  TControlPrintJob job(printer);
  if (dialog->Units() == pmMillimeters) {
    margins = ControlPrint_MilOf(margins);
    minMargins = ControlPrint_MilOf(minMargins);
  }
  const TRect page = ControlPrintRectGet(margins, minMargins, printer->PixelsPerInchX(), printer->PixelsPerInchY(),
                                         printer->PageWidth(), printer->PageHeight());
  // Margins wider than the page leave no printable rectangle, and a control
  // of no size gives no scale: either would divide by zero below.
  const char* failure = nullptr;
  double s = 0;
  if (page.IsEmpty()) {
    failure = SControlPrint_NoRoom;
  } else {
    s = std::max(static_cast<double>(AControl->Width()) / page.Width(),
                 static_cast<double>(AControl->Height()) / page.Height());
    if (!(s > 0)) failure = SControlPrint_NoSize;
  }
  if (failure != nullptr) {
    printer->Abort();
    MessageBoxLocalized(failure, kyxmdkError, kyxmdbOk, kyxmddbFirst);
    return;
  }
  const auto imageWidth = static_cast<int32_t>(Round(AControl->Width() / s));
  const auto imageHeight = static_cast<int32_t>(Round(AControl->Height() / s));
  TBitmap image;
  image.SetPixelFormat(pf32bit);
  image.SetSize(imageWidth, imageHeight);
  BitmapCanvasCompatibleCreate(image, *printer->Canvas());
  {
    TControlPrintRestore restore(AControl);
    AControl->SetBounds(0, 0, imageWidth, imageHeight);
    TFont* font = AControl->Canvas()->Font();
    font->SetPixelsPerInch(static_cast<int32_t>(Round(font->PixelsPerInch() / s)));
    AControl->PaintTo(*image.Canvas(), 0, 0);
  }
  printer->Canvas()->Draw(page.Left, page.Top, &image);
  job.Commit();
}

}  // namespace kyx
