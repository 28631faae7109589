#pragma once
// An edit box for one floating-point value, shown in a picture format
// (`ValueFormat`, "0.0#" unless the form sets another), that accepts either
// decimal separator and tells of a new value through `OnValueChanged`. Its
// font follows its height like the scaled edit's (EditScaled.h).
//
//   auto* level = new TFloatEdit(form);
//   level->SetParent(form);
//   level->ValueFormatSet("#0.0");
//   level->ValueSet(2.25);             // shows "2.3"
//   level->OnValueChanged = TNotifyEvent::Of(view, &TView::LevelChanged);
//
// Typing parses the text at every change and sets `Value` (text that is
// no number leaves it alone) without re-writing the text; leaving the box
// or pressing Enter writes the value in the format again. A comma or a full
// stop typed becomes the decimal separator of the process's format
// settings (TFormatSettings::SystemDefault); a second separator replaces
// the text typed so far by "0" (not in a read-only box, which enters
// nothing).
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Light/EditScaled.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {

class TFloatEdit : public TEdit {
  KYX_DECLARE_CLASS(TFloatEdit, TEdit)
public:
  // The platform's edit with its automatic height off, ValueFormat "0.0#".
  explicit TFloatEdit(TComponent* AOwner);
  ~TFloatEdit() override;

  double Value() const { return FValue; }
  // A value that differs (or where either is not a number) is stored, the
  // text re-written (unless the control is writing its own text), and
  // OnValueChanged fires.
  void ValueSet(double AValue);
  // "0" a digit always shown, "#" a digit shown only when significant, "."
  // the decimal separator; empty: the general form with 15 significant
  // digits. A different format is stored and the text re-written.
  const std::string& ValueFormat() const { return FValueFormat; }
  void ValueFormatSet(const std::string& AValue);

  // The height the font was last chosen for; a new window forgets it, so
  // that its first size message chooses the font again.
  int32_t HeightAdjusted() const { return FHeightAdjusted; }

  TNotifyEvent OnValueChanged;

  // The value typed text stands for, read with ASettings after the first
  // comma (when the separator is a full stop) or the first full stop
  // (otherwise) became the separator; CNoNumber for text that is no number.
  static double TextToValue(std::string AText, const TFormatSettings& ASettings);
  // The text of AValue in AValueFormat with ASettings' separator.
  static std::string ValueToText(double AValue, const std::string& AValueFormat, const TFormatSettings& ASettings);
  // What parsing answers for text that is no number; a typed value of
  // exactly this is taken as no number too.
  static constexpr double CNoNumber = 2147483647.0;

protected:
  void WndProc(TMessage& AMessage) override;
  void DoEnter() override;
  void DoExit() override;
  void KeyPress(char16_t& AKey) override;
  // Parses the text (unless the control writes it), then OnChange.
  void Change() override;

private:
  // Writes the value in the format into the text.
  void TextUpdate();

  int32_t FHeightAdjusted = 0;
  bool FInFontResize = false;
  int32_t FLockCount = 0;
  TEditSelectAllTimer FSelectAll;
  std::string FValueFormat;
  double FValue = 0.0;
};

// Registers the module's class by name for the form resources; called from
// kyxLight_Register.
void FloatEdit_UnitRegister();

}  // namespace kyx
