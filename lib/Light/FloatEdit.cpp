/*
 * Keeps a number and its text in step in both directions. Typed text goes through Change and
 * TextToValue to ValueSet; a value set by the program goes through ValueSet to TextUpdate. Both
 * paths raise FLockCount, so written text is not parsed back and typed text is not reformatted
 * under the caret.
 */
#include "lib/Light/FloatEdit.h"

#include <cmath>

#include "platform/rtl/Messages.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// The process's format settings.
const TFormatSettings& FloatEdit_FormatSettings() { return TFormatSettings::SystemDefault(); }

}  // namespace

KYX_IMPLEMENT_CLASS(TFloatEdit) {
  b.Prop("ValueFormat", &TFloatEdit::ValueFormat, &TFloatEdit::ValueFormatSet);
  b.Prop("Value", &TFloatEdit::Value, &TFloatEdit::ValueSet);
  b.Prop("ReadOnly", &TFloatEdit::ReadOnly, &TFloatEdit::SetReadOnly).Default(false);
  // Text follows from Value and ValueFormat. A stored "2.3" read back would replace a value of
  // 2.25.
  b.Prop("Text", &TFloatEdit::Text, &TFloatEdit::SetText).Stored(false);
}

TFloatEdit::TFloatEdit(TComponent* AOwner) : TEdit(AOwner), FSelectAll(*this), FValueFormat("0.0#") {
  SetAutoSize(false);
}

TFloatEdit::~TFloatEdit() = default;

double TFloatEdit::TextToValue(std::string AText, const TFormatSettings& ASettings) {
  const char from = ASettings.DecimalSeparator == '.' ? ',' : '.';
  const char to = ASettings.DecimalSeparator == '.' ? '.' : ',';
  // With a full stop as separator, "2,5" is read as 2.5.
  if (const size_t p = AText.find(from); p != std::string::npos) AText[p] = to;
  double value = 0.0;
  if (!TryStrToFloat(AText, value, ASettings)) return CNoNumber;
  return value;
}

std::string TFloatEdit::ValueToText(double AValue, const std::string& AValueFormat, const TFormatSettings& ASettings) {
  if (AValueFormat.empty()) return FloatToStr(AValue, ASettings);
  return FormatFloat(AValueFormat, AValue, ASettings);
}

void TFloatEdit::ValueSet(double AValue) {
  if (AValue == FValue) return;  // false when either is not a number
  FValue = AValue;
  // Change holds the count while the user types, so the text stays as typed; the event below fires
  // all the same.
  if (FLockCount == 0) TextUpdate();
  if (OnValueChanged) OnValueChanged(this);
}

void TFloatEdit::ValueFormatSet(const std::string& AValue) {
  if (FValueFormat == AValue) return;
  FValueFormat = AValue;
  TextUpdate();
}

void TFloatEdit::TextUpdate() {
  // A count rather than a flag, because an OnValueChanged handler that sets ValueFormat during
  // typing gets here with Change's lock still held.
  ++FLockCount;
  try {
    SetText(ValueToText(FValue, FValueFormat, FloatEdit_FormatSettings()));
  } catch (...) {
    --FLockCount;
    throw;
  }
  --FLockCount;
}

void TFloatEdit::Change() {
  if (FLockCount > 0) return;
  ++FLockCount;
  try {
    const double value = TextToValue(Text(), FloatEdit_FormatSettings());
    if (value != CNoNumber) ValueSet(value);
  } catch (...) {
    --FLockCount;
    throw;
  }
  // Released before the inherited call, so that a value set by an OnChange handler reaches the
  // text.
  --FLockCount;
  inherited::Change();
}

void TFloatEdit::WndProc(TMessage& AMessage) {
  if (AMessage.Msg == WM_CREATE) FHeightAdjusted = 0;
  inherited::WndProc(AMessage);
  if (AMessage.Msg == WM_SIZE && !AutoSize())
    ScaledFontFromHeight(*this, CEditScaledFontRatio, FHeightAdjusted, FInFontResize);
}

void TFloatEdit::DoEnter() {
  inherited::DoEnter();
  if (AutoSelect()) FSelectAll.Restart();
}

void TFloatEdit::DoExit() {
  inherited::DoExit();
  // Text that is no number gives way to the last valid value: after typing "2.5x" the box shows
  // "2.5" again.
  if (Modified()) TextUpdate();
}

void TFloatEdit::KeyPress(char16_t& AKey) {
  inherited::KeyPress(AKey);
  // A read-only box enters no character, so its text must not start again.
  if ((AKey == u',' || AKey == u'.') && !ReadOnly()) {
    const char separator = FloatEdit_FormatSettings().DecimalSeparator;
    AKey = static_cast<char16_t>(static_cast<unsigned char>(separator));
    // The lock is not held here, so the "0" is parsed like typed text and becomes the value.
    if (Text().find(separator) != std::string::npos) SetText("0");
  }
  if (AKey == 13) {
    // DoExit may rewrite the text, so the selection has to come after it.
    DoExit();
    SelectAll();
  }
}

void FloatEdit_UnitRegister() {
  if (GetClass(TFloatEdit::StaticClass()->Name()) != TFloatEdit::StaticClass())
    RegisterClass(TFloatEdit::StaticClass());
}

}  // namespace kyx
