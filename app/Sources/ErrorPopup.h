#pragma once
// The error popup: a short message shown over a form with an importance
// (error, warning, done, information). What shows it is a presenter in a
// service slot: the Qt popup installs one with the user interface, tests and
// the rigs install one that records. Without a presenter the message goes to
// the log (stderr).
//
//   TServiceScope<IErrorPopupPresenter> scope(ErrorPopupPresenterSlot, recorder);
//   PopupErrorShow(form, "Could not start measurement: ...");
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

enum TErrorPopup_Importance : uint8_t { epiError, epiWarning, epiDone, epiInformation };

// Shows one popup. AOwner is the component (usually a form) the popup is
// centred over, nullptr for the active form; AOnClosed, when assigned, is
// called with the owner once the popup closes.
class IErrorPopupPresenter : public virtual IInterface {
public:
  virtual void PopupShow(TComponent* AOwner, TErrorPopup_Importance AImportance, const std::string& AMessage,
                         const TNotifyEvent& AOnClosed) = 0;
};

// No default: without a presenter PopupErrorShow writes to stderr.
extern TServiceSlot<IErrorPopupPresenter> ErrorPopupPresenterSlot;

// Shows AMessage with the importance epiError, centred over AOwner.
void PopupErrorShow(TComponent* AOwner, const std::string& AMessage, const TNotifyEvent& AOnClosed = {});

}  // namespace kyx
