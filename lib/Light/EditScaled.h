#pragma once
// The edit box of the forms whose font follows its height: when a layout
// gives it a height, its font's cell height becomes three quarters of it,
// so that the text scales with the interface zoom (a 30-pixel edit gets a
// 22-pixel font). Entering the box selects its whole text once the click
// that gave the focus is over (when AutoSelect is on), and Enter acts like
// leaving the box and selects the whole text.
//
//   auto* edit = new TEditScaled(form);
//   edit->SetParent(form);
//   edit->SetBounds(8, 8, 100, 30);   // font height 22
//
// The automatic height of the platform's edit is off from the start. The
// select-all timer comes from the clock service (manual in tests).
//
// Also here: the select-all timer that the float edit shares.
//
// User-interface thread only.

#include <cstdint>
#include <memory>

#include "lib/Light/kyxScaledControls.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {

class ITimer;

// The 1-ms timer of a scaled edit that selects its whole text: restarted
// on entering the box, it stops itself when it fires and selects all. The
// timer is taken from the clock service on first use.
class TEditSelectAllTimer {
public:
  explicit TEditSelectAllTimer(TCustomEdit& AEdit);
  ~TEditSelectAllTimer();
  TEditSelectAllTimer(const TEditSelectAllTimer&) = delete;
  TEditSelectAllTimer& operator=(const TEditSelectAllTimer&) = delete;

  void Restart();
  bool Enabled() const;

private:
  void Fire();

  TCustomEdit& FEdit;
  std::unique_ptr<ITimer> FTimer;
};

// The font-height ratio of both scaled edits.
inline constexpr double CEditScaledFontRatio = 0.75;

class TEditScaled : public TEdit {
  KYX_DECLARE_CLASS(TEditScaled, TEdit)
public:
  // The platform's edit with its automatic height off.
  explicit TEditScaled(TComponent* AOwner);
  ~TEditScaled() override;

  // The height the font was last chosen for; a new window forgets it, so
  // that its first size message chooses the font again.
  int32_t HeightAdjusted() const { return FHeightAdjusted; }

protected:
  void WndProc(TMessage& AMessage) override;
  void DoEnter() override;
  void KeyPress(char16_t& AKey) override;

private:
  int32_t FHeightAdjusted = 0;
  bool FInFontResize = false;
  TEditSelectAllTimer FSelectAll;
};

// Registers the module's class by name for the form resources; called from
// kyxLight_Register.
void EditScaled_UnitRegister();

}  // namespace kyx
