#pragma once
// What the tests of the scaled controls share: a form whose window exists
// (not shown), the pinned font loaded by its path, text widths measured the
// way the controls measure them, and a window-procedure hook that counts
// and answers messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "platform/qt/QtFonts.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"

namespace kyx::scaledtest {

inline constexpr const char* CDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The width of AText in AFont as a screen canvas measures it.
inline int32_t TextWidthOf(TFont* AFont, std::string_view AText) {
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(AFont);
  return canvas->TextWidth(AText);
}

// Sits in a control's window procedure: counts every message by number,
// lets AAnswer take a message instead of the control (true: handled), and
// passes the rest on.
class TMessageHook : public TObject {
public:
  explicit TMessageHook(TControl& AControl) : FControl(AControl), FPrevious(AControl.WindowProc()) {
    AControl.WindowProcSet(TWndMethod::Of(this, &TMessageHook::Proc));
  }
  ~TMessageHook() override { FControl.WindowProcSet(FPrevious); }

  int32_t Count(uint32_t AMsg) const {
    auto it = FCounts.find(AMsg);
    return it == FCounts.end() ? 0 : it->second;
  }
  std::function<bool(TMessage&)> Answer;

private:
  void Proc(TMessage& AMessage) {
    ++FCounts[AMessage.Msg];
    if (Answer && Answer(AMessage)) return;
    FPrevious(AMessage);
  }

  TControl& FControl;
  TWndMethod FPrevious;
  std::map<uint32_t, int32_t> FCounts;
};

// A form with its window, for controls placed on it.
class TScaledControlsTest : public testing::Test {
protected:
  static void SetUpTestSuite() { QtFontFileLoad(CDejaVuSansPath); }

  void SetUp() override {
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 600, 400);
    Form->HandleNeeded();
  }
  void TearDown() override { Form.reset(); }

  // A control on the form, with its window.
  template <class T>
  T* Make() {
    auto* control = new T(Form.get());
    control->SetParent(Form.get());
    control->HandleNeeded();
    return control;
  }

  std::unique_ptr<TForm> Form;
};

}  // namespace kyx::scaledtest
