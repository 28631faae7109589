#pragma once
// Printing of a custom-drawn control (a graph) on one page: the user picks
// the margins in the page-setup dialog, and the control is painted into a
// bitmap as large as it fits inside them, keeping its proportions, with its
// fonts scaled to match, and the bitmap goes onto the page.
//
//   void TGraphOptions::PrintClick(TObject*) { ControlPrint(FGraph, this); }
//
// A cancelled dialog or a printer that cannot start a job prints nothing.
// Margins that leave no room on the page (or a control of no size) abort the
// job and say so in an error box. A failure while the control paints aborts
// the job and passes on; the control gets its place, size and font
// resolution back in any case.
//
// Needs the printer service (platform/rtl/Printers.h), else
// ENotSupportedException. User-interface thread only.

namespace kyx {

class TComponent;
class TCustomControl;

// Prints AControl inside the margins chosen (less the printer's minimum
// margins) at the top-left corner of that rectangle, scaled by the larger
// of the control's width and height ratios to it; the page-setup dialog is
// owned by ADialogOwner while it lives.
void ControlPrint(TCustomControl* AControl, TComponent* ADialogOwner);

}  // namespace kyx
