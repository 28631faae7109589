#pragma once
// What the control-core tests share: the Qt application with the control,
// graphics and screen services of the Qt side installed for the test, the
// pinned font loaded by path, and a window procedure that records what a
// control's replaced WindowProc sees.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/ServiceSlot.h"
#include "tests/platform/qt/QtTestApplication.h"

namespace kyx::test {

class ControlsQtTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    QtTestApplicationEnsure();
    QtFontFileLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  }

  TServiceScope<IControlService> FControls{ControlServiceSlot, MakeRef<TQtControlService>()};
  TServiceScope<IGraphicsService> FGraphics{GraphicsServiceSlot, MakeRef<TQtGraphicsService>()};
};

// Replaces a control's WindowProc, passes every message on to the saved one
// first (as the layout's geometry handlers do) and keeps the numbers of the
// messages it is told to watch, with the control's bounds as they were
// after the control's own handling. It lets go of a control that is freed.
class ControlsMessageLog : public TComponent {
public:
  struct TEntry {
    uint32_t Msg;
    TRect Bounds;
  };

  ControlsMessageLog(TControl& AControl, std::vector<uint32_t> AWatched)
      : TComponent(nullptr), FControl(&AControl), FWatched(std::move(AWatched)), FSaved(AControl.WindowProc()) {
    AControl.WindowProcSet(TWndMethod::Of(this, &ControlsMessageLog::Proc));
    AControl.FreeNotification(this);
  }
  ~ControlsMessageLog() override {
    if (FControl == nullptr) return;
    FControl->RemoveFreeNotification(this);
    if (FControl->WindowProc().Data() == this) FControl->WindowProcSet(FSaved);
  }
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FControl) FControl = nullptr;
  }

  std::vector<uint32_t> Messages() const {
    std::vector<uint32_t> result;
    for (const TEntry& e : FEntries) result.push_back(e.Msg);
    return result;
  }
  const std::vector<TEntry>& Entries() const { return FEntries; }
  void Clear() { FEntries.clear(); }

private:
  void Proc(TMessage& AMessage) {
    FSaved(AMessage);
    for (uint32_t watched : FWatched)
      if (watched == AMessage.Msg) FEntries.push_back(TEntry{AMessage.Msg, FControl->BoundsRect()});
  }

  TControl* FControl;
  std::vector<uint32_t> FWatched;
  TWndMethod FSaved;
  std::vector<TEntry> FEntries;
};

}  // namespace kyx::test
