#pragma once
// The Qt side of forms: a top-level QWidget that reports its activation
// and the user's request to close it to its TCustomForm, shows without
// activation when the form's creation parameters say WS_EX_NOACTIVATE and
// has no frame for a borderless form. QtControls registers it for every
// control that is a form.

#include <memory>

#include "platform/qt/QtControls.h"

namespace kyx {

class TCustomForm;

class TQtFormWindow : public TQtWindow {
public:
  TQtFormWindow(TCustomForm& AForm, const TCreateParams& AParams);
  ~TQtFormWindow() override;

  void VisibleSet(bool AValue) override;
  bool EventFilter(QEvent* AEvent) override;

private:
  TCustomForm& FForm;
  bool FNoActivate;
};

// The window of a top-level control (a form or a control without parent).
std::unique_ptr<IControlWindow> QtFormWindowCreate(TWinControl& AControl, const TCreateParams& AParams);

}  // namespace kyx
