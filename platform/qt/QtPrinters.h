#pragma once
// The printer service on Qt: one QPrinter for the life of the service,
// QPageSetupDialog as the page-setup dialog and the canvas of a QPainter
// on the printer for the job's page. Install it once the QApplication
// exists (TQtApplication does):
//
//   PrinterServiceSlot.Exchange(MakeRef<TQtPrinterService>());
//
// The page-setup dialog edits the printer's page layout (paper,
// orientation, margins), which the printer keeps for the next dialog and
// the jobs. Its margins are answered in the units the layout used: inches
// in thousandths of an inch, every other unit (millimetres, points, picas,
// didots, ciceros) in hundredths of a millimetre.
//
// The printer's canvas has (0, 0) at the top-left of the printable area
// (the paper less the layout's minimum margins) and PageWidth/PageHeight
// are that area's size, whatever margins the user chose.
//
// A job begins painting on the QPrinter only when its canvas is first
// asked for (or at EndDoc), since most of Qt's print engines cannot take a
// begun page back: a job aborted before it drew sends nothing, and one
// aborted after drawing to a file removes the file.
//
// User-interface thread only.

#include <memory>

#include "platform/rtl/Printers.h"

class QPrinter;

namespace kyx {

class TQtPrinterService : public TInterfacedObject, public IPrinterService {
public:
  TQtPrinterService();
  ~TQtPrinterService() override;

  IPrinter& Printer() override;
  // The dialog is modal to the application's active window.
  bool PageSetupExecute(TPageSetup& ASetup) override;

  // The QPrinter behind the service, for what the interface does not carry
  // (an output file, which makes the jobs PDF files).
  QPrinter& QtPrinter();

  struct TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace kyx
