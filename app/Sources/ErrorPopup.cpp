/*
 * Passes an error message to the presenter held in the slot, or prints it to stderr when the slot
 * is empty.
 */
#include "app/Sources/ErrorPopup.h"

#include <cstdio>

namespace kyx {

constinit TServiceSlot<IErrorPopupPresenter> ErrorPopupPresenterSlot;

void PopupErrorShow(TComponent* AOwner, const std::string& AMessage, const TNotifyEvent& AOnClosed) {
  if (const IRef<IErrorPopupPresenter> presenter = ErrorPopupPresenterSlot.Get()) {
    presenter->PopupShow(AOwner, epiError, AMessage, AOnClosed);
    return;
  }
  std::fprintf(stderr, "Error: %s\n", AMessage.c_str());
  std::fflush(stderr);
  // No popup exists that could close later, so the handler runs at once and the caller's follow-up
  // still happens.
  if (AOnClosed.Assigned()) AOnClosed(AOwner);
}

}  // namespace kyx
