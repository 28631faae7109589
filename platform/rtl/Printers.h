#pragma once
// Printing: the printer, the page-setup dialog and the service that
// provides both. The program prints through one process-wide printer
// service; the Qt application installs the Qt printer (QtPrinters.h),
// tests install a TRecordingPrinterService and look at the page it drew.
//
//   TPageSetupDialog dialog(owner);
//   if (!dialog.Execute()) return;                 // cancelled
//   TRect m = dialog.Margins();                    // in dialog.Units()
//   IPrinter* printer = Printer();
//   printer->BeginDoc();
//   if (!printer->Printing()) return;
//   printer->Canvas()->Draw(x, y, bitmap);         // printer pixels
//   printer->EndDoc();                             // or Abort() on failure
//
// Coordinates on the printer's canvas are printer pixels with (0, 0) at
// the top-left corner of the printable area; PageWidth and PageHeight are
// the printable area's size. Margins and minimum margins are measured from
// the paper's edges; the minimum margins are the parts of the paper the
// printer cannot reach, so a margin M lies M - minimum margin inside the
// printable area.
//
// With no printer service installed, Printer() and TPageSetupDialog::Execute
// raise ENotSupportedException "No printer is available".
//
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;
class TCanvas;

// Misuse of a printer: "Printing in progress" (BeginDoc during a job),
// "Printer is not currently printing" (EndDoc, Abort or Canvas outside a
// job).
KYX_EXCEPTION_CLASS(EPrinter, Exception);

// The units of the page-setup dialog's margins: pmMillimeters in
// hundredths of a millimetre, pmInches in thousandths of an inch;
// pmDefault lets the page layout choose.
enum TPageMeasureUnits : uint8_t { pmDefault, pmMillimeters, pmInches };
KYX_DECLARE_ENUM_TYPEINFO(TPageMeasureUnits)

class IPrinter {
public:
  virtual ~IPrinter();
  // Starts a job with its first page. A printer that cannot start one
  // (no printer, a failing driver) stays not printing; a job already
  // running raises EPrinter.
  virtual void BeginDoc() = 0;
  // Ends the job and hands it to the printer.
  virtual void EndDoc() = 0;
  // Ends the job and discards it.
  virtual void Abort() = 0;
  virtual bool Printing() const = 0;
  // The canvas of the job's page; owned by the printer, valid until the job
  // ends. A printer that finds only now that it cannot print (its output
  // cannot be opened) ends the job and raises EPrinter "Cannot start the
  // print job"; EndDoc does the same.
  virtual TCanvas* Canvas() = 0;
  // The printable area in printer pixels.
  virtual int32_t PageWidth() const = 0;
  virtual int32_t PageHeight() const = 0;
  // The printer's logical pixels per inch, horizontally and vertically.
  virtual int32_t PixelsPerInchX() const = 0;
  virtual int32_t PixelsPerInchY() const = 0;
};

// What the page-setup dialog shows and answers.
struct TPageSetup {
  // In: the units to show the margins in (pmDefault: the page layout's).
  // Out: the units the answered margins are in (never pmDefault).
  TPageMeasureUnits Units = pmDefault;
  // Out: Left, Top, Right and Bottom margins in Units.
  TRect Margins;
  // Out: the smallest margins the printer allows, in Units.
  TRect MinMargins;
};

class IPrinterService : public virtual IInterface {
public:
  // The printer; it lives as long as the service.
  virtual IPrinter& Printer() = 0;
  // Shows the page-setup dialog for the printer, modal, and waits. On
  // acceptance fills ASetup and returns true; cancelled: false, ASetup
  // untouched. The settings chosen stay with the printer.
  virtual bool PageSetupExecute(TPageSetup& ASetup) = 0;
};

extern TServiceSlot<IPrinterService> PrinterServiceSlot;
// The installed service; ENotSupportedException when there is none.
IRef<IPrinterService> PrinterServiceGet();
// The installed service's printer; ENotSupportedException when there is none.
IPrinter* Printer();

// Installs a service for the life of the scope and puts the previous back.
class TPrinterServiceScope : public TServiceScope<IPrinterService> {
public:
  explicit TPrinterServiceScope(IRef<IPrinterService> AService)
      : TServiceScope(PrinterServiceSlot, std::move(AService)) {}
};

// The page-setup dialog component. Units is read before the dialog shows;
// after an accepted Execute, Units, Margins and MinMargins hold what the
// dialog answered.
class TPageSetupDialog : public TComponent {
  KYX_DECLARE_CLASS(TPageSetupDialog, TComponent)
public:
  explicit TPageSetupDialog(TComponent* AOwner);
  ~TPageSetupDialog() override;

  // Shows the dialog of the installed printer service; true when accepted.
  bool Execute();

  TPageMeasureUnits Units() const { return FSetup.Units; }
  void SetUnits(TPageMeasureUnits AValue) { FSetup.Units = AValue; }
  const TRect& Margins() const { return FSetup.Margins; }
  const TRect& MinMargins() const { return FSetup.MinMargins; }

private:
  TPageSetup FSetup;
};

// For tests: a printer whose page is a white 32-bit bitmap, with a
// scripted page-setup dialog, recording what was asked of it:
//
//   auto printers = MakeRef<TRecordingPrinterService>(4000, 3000, 600, 600);
//   TPrinterServiceScope scope(printers);
//   printers->PageSetupAnswerSet(true, {1000, 1000, 1000, 1000}, {}, pmInches);
//   ... code that prints ...
//   printers->Events();          // {"PageSetup", "BeginDoc", "EndDoc"}
//   printers->Page();            // the last page ended, nullptr when none
class TRecordingPrinterService : public TInterfacedObject, public IPrinterService {
public:
  TRecordingPrinterService(int32_t APageWidth, int32_t APageHeight, int32_t APixelsPerInchX,
                           int32_t APixelsPerInchY);
  ~TRecordingPrinterService() override;

  IPrinter& Printer() override;
  // Records "PageSetup" and answers as scripted (cancelled until scripted).
  // The request's units are recorded too (PageSetupUnitsAsked).
  bool PageSetupExecute(TPageSetup& ASetup) override;

  // The dialog's next answers: accepted or cancelled, with these margins
  // in AUnits (pmDefault is taken as pmMillimeters).
  void PageSetupAnswerSet(bool AAccepted, const TRect& AMargins, const TRect& AMinMargins,
                          TPageMeasureUnits AUnits);
  TPageMeasureUnits PageSetupUnitsAsked() const;
  // When set, BeginDoc starts nothing (records "BeginDoc" and stays not
  // printing), as a printer that cannot start a job.
  void BeginDocFailSet(bool AValue);

  // "PageSetup", "BeginDoc", "EndDoc", "Abort" in the order they happened.
  std::vector<std::string> Events() const;
  // The page of the last job that ended with EndDoc; nullptr before any.
  const TBitmap* Page() const;

  struct TState;
  class TPrinter;

private:
  std::unique_ptr<TState> FState;
};

}  // namespace kyx
