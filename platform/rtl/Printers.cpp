/*
 * Routes printing and page setup through one installed service, and implements a service that
 * prints into memory. In the in-memory service, the service and its printer share one state
 * object. A job is running exactly while JobPage holds a bitmap, so a successful BeginDoc must
 * come before Canvas, EndDoc or Abort. EndDoc moves that bitmap to Page, where it stays until a
 * later job ends the same way.
 */
#include "platform/rtl/Printers.h"

#include <algorithm>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TPageMeasureUnits, "pmDefault", "pmMillimeters", "pmInches")

KYX_IMPLEMENT_CLASS(TPageSetupDialog) {
  b.Prop("Units", &TPageSetupDialog::Units, &TPageSetupDialog::SetUnits).Default(pmDefault);
}

IPrinter::~IPrinter() = default;

constinit TServiceSlot<IPrinterService> PrinterServiceSlot;

IRef<IPrinterService> PrinterServiceGet() {
  return PrinterServiceSlot.Required("No printer is available");
}

// The reference taken here ends with the call, so the pointer is usable only while something else,
// such as the slot, keeps the service alive.
IPrinter* Printer() { return &PrinterServiceGet()->Printer(); }

// ---------------------------------------------------------------------------

TPageSetupDialog::TPageSetupDialog(TComponent* AOwner) : TComponent(AOwner) {}
TPageSetupDialog::~TPageSetupDialog() = default;

bool TPageSetupDialog::Execute() {
  // The service works on a copy, so a call that returns false or throws leaves FSetup as it was.
  TPageSetup setup = FSetup;
  if (!PrinterServiceGet()->PageSetupExecute(setup)) return false;
  FSetup = setup;
  return true;
}

// ---------------------------------------------------------------------------

class TRecordingPrinterService::TPrinter : public IPrinter {
public:
  explicit TPrinter(TState& AState) : FState(AState) {}
  void BeginDoc() override;
  void EndDoc() override;
  void Abort() override;
  bool Printing() const override;
  TCanvas* Canvas() override;
  int32_t PageWidth() const override;
  int32_t PageHeight() const override;
  int32_t PixelsPerInchX() const override;
  int32_t PixelsPerInchY() const override;

private:
  void PrintingCheck() const;
  TState& FState;
};

struct TRecordingPrinterService::TState {
  int32_t PageWidth;
  int32_t PageHeight;
  int32_t PixelsPerInchX;
  int32_t PixelsPerInchY;
  bool PageSetupAccepted = false;
  TPageSetup PageSetupAnswer;
  TPageMeasureUnits PageSetupUnitsAsked = pmDefault;
  bool BeginDocFail = false;
  std::vector<std::string> Events;
  // The page of the running job, and of the last job ended.
  std::unique_ptr<TBitmap> JobPage;
  std::unique_ptr<TBitmap> Page;
  // Declared last and so destroyed first, while the state it refers to still exists.
  std::unique_ptr<TPrinter> Printer;
};

void TRecordingPrinterService::TPrinter::PrintingCheck() const {
  if (!FState.JobPage) throw EPrinter("Printer is not currently printing");
}

void TRecordingPrinterService::TPrinter::BeginDoc() {
  // Tested before the event is recorded, so a refused second BeginDoc adds nothing to Events.
  if (FState.JobPage) throw EPrinter("Printing in progress");
  FState.Events.push_back("BeginDoc");
  // JobPage stays null, so a failed start throws nothing here, but a following Canvas or EndDoc
  // raises EPrinter.
  if (FState.BeginDocFail) return;
  // Paper is white.
  auto page = std::make_unique<TBitmap>();
  // With 32 bits a pixel, each row can be filled as uint32_t values; all bits set is white in any
  // channel order.
  page->SetPixelFormat(pf32bit);
  page->SetSize(FState.PageWidth, FState.PageHeight);
  for (int32_t y = 0; y < FState.PageHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(page->ScanLine(y));
    std::fill(row, row + FState.PageWidth, 0xFFFFFFFFu);
  }
  // The job starts only once the page is complete: if preparing the bitmap throws, Printing()
  // remains false.
  FState.JobPage = std::move(page);
}

void TRecordingPrinterService::TPrinter::EndDoc() {
  PrintingCheck();
  FState.Events.push_back("EndDoc");
  // The move also nulls JobPage, which ends the job. It frees the page held before, so a pointer
  // obtained earlier from Page() is no longer valid.
  FState.Page = std::move(FState.JobPage);
}

void TRecordingPrinterService::TPrinter::Abort() {
  PrintingCheck();
  FState.Events.push_back("Abort");
  // Page is left alone and still shows the last job that reached EndDoc.
  FState.JobPage.reset();
}

bool TRecordingPrinterService::TPrinter::Printing() const { return FState.JobPage != nullptr; }

TCanvas* TRecordingPrinterService::TPrinter::Canvas() {
  PrintingCheck();
  return FState.JobPage->Canvas();
}

int32_t TRecordingPrinterService::TPrinter::PageWidth() const { return FState.PageWidth; }
int32_t TRecordingPrinterService::TPrinter::PageHeight() const { return FState.PageHeight; }
int32_t TRecordingPrinterService::TPrinter::PixelsPerInchX() const { return FState.PixelsPerInchX; }
int32_t TRecordingPrinterService::TPrinter::PixelsPerInchY() const { return FState.PixelsPerInchY; }

TRecordingPrinterService::TRecordingPrinterService(int32_t APageWidth, int32_t APageHeight,
                                                   int32_t APixelsPerInchX, int32_t APixelsPerInchY)
    : FState(std::make_unique<TState>()) {
  FState->PageWidth = APageWidth;
  FState->PageHeight = APageHeight;
  FState->PixelsPerInchX = APixelsPerInchX;
  FState->PixelsPerInchY = APixelsPerInchY;
  FState->Printer = std::make_unique<TPrinter>(*FState);
}

// Defaulted here because unique_ptr needs the complete TState to delete it.
TRecordingPrinterService::~TRecordingPrinterService() = default;

IPrinter& TRecordingPrinterService::Printer() { return *FState->Printer; }

bool TRecordingPrinterService::PageSetupExecute(TPageSetup& ASetup) {
  FState->Events.push_back("PageSetup");
  FState->PageSetupUnitsAsked = ASetup.Units;
  if (!FState->PageSetupAccepted) return false;
  // Replaces the whole request, units included: asked with pmDefault and scripted with pmInches,
  // the caller gets pmInches back.
  ASetup = FState->PageSetupAnswer;
  return true;
}

void TRecordingPrinterService::PageSetupAnswerSet(bool AAccepted, const TRect& AMargins, const TRect& AMinMargins,
                                                  TPageMeasureUnits AUnits) {
  FState->PageSetupAccepted = AAccepted;
  FState->PageSetupAnswer.Units = AUnits == pmDefault ? pmMillimeters : AUnits;
  FState->PageSetupAnswer.Margins = AMargins;
  FState->PageSetupAnswer.MinMargins = AMinMargins;
}

TPageMeasureUnits TRecordingPrinterService::PageSetupUnitsAsked() const { return FState->PageSetupUnitsAsked; }

void TRecordingPrinterService::BeginDocFailSet(bool AValue) { FState->BeginDocFail = AValue; }

std::vector<std::string> TRecordingPrinterService::Events() const { return FState->Events; }

const TBitmap* TRecordingPrinterService::Page() const { return FState->Page.get(); }

}  // namespace kyx
