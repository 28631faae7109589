#pragma once
// The combo box of every form, whose font follows its height: when a layout
// or a form gives it a height in pixels, it takes the largest font whose
// natural combo-box height fits, so that its text grows and shrinks with the
// interface zoom. It can also size its width to its longest entry
// (`AutoWidth`) and widens its drop-down list to the longest item.
//
//   auto* combo = new TComboBoxScaled(form);
//   combo->SetParent(form);
//   combo->Items()->Add("Left");
//   combo->SetBounds(8, 8, 120, 40);   // the font becomes the one of a 40-pixel combo box
//
// The mapping between font heights and combo-box heights is measured once
// per font face, pitch and character set on a hidden combo box of the
// platform and kept in a process-wide cache (`TComboBoxScaled_FontInfos`),
// which the application also asks for the heights of its interface font:
//
//   int32_t font = TComboBoxScaled_FontInfos::Instance()->FontHeightGet(40, "Segoe UI", fpDefault, DEFAULT_CHARSET);
//
// Measuring needs the control service (the Qt application); without it the
// first look-up of a face raises ENotSupportedException. The cache lives
// until the module ends (ComboBoxScaled_UnitRegister).
//
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {

class TComboBoxScaled;

// The items of a scaled combo box: an update remembers the item index at
// its start; its end applies the combo box's automatic width and selects
// the remembered item again, or the last one when the remembered index is
// no longer below the count (-1 for an empty list). Adding and inserting
// go through the combo box's window; a refused string raises
// EOutOfResources "Unable to insert a line" (the platform's strings do).
class TComboBoxScaledStrings : public TCustomComboBoxStrings {
  KYX_DECLARE_CLASS(TComboBoxScaledStrings, TCustomComboBoxStrings)
public:
  explicit TComboBoxScaledStrings(TComboBoxScaled* AComboBox);
  ~TComboBoxScaledStrings() override;

protected:
  void SetUpdateState(bool AUpdating) override;

private:
  int32_t FUpdateItemIndex = -1;
};

// The scaled combo box. Published: AutoWidth (always stored), Height and
// Width (always stored), Hint (not stored), DropDownCount (default 20).
class TComboBoxScaled : public TComboBox {
  KYX_DECLARE_CLASS(TComboBoxScaled, TComboBox)
public:
  // The platform's combo box with DropDownCount 20.
  explicit TComboBoxScaled(TComponent* AOwner);
  ~TComboBoxScaled() override;

  bool AutoWidth() const { return FAutoWidth; }
  // Stores a changed value and applies the automatic width.
  void AutoWidthSet(bool AValue);
  // The platform's height setter; while the control is read from its form
  // resource the height is also taken as the one the font was chosen for,
  // so that the stored font stays when the window is made.
  void HeightSet(int32_t AValue);
  // Ignored while the control is read and AutoWidth is set; otherwise the
  // platform's width setter.
  void WidthSet(int32_t AValue);
  void SetHeight(int32_t AValue) override { HeightSet(AValue); }
  void SetWidth(int32_t AValue) override { WidthSet(AValue); }

  // The window has received its font (or the form finished loading);
  // false from window creation until then.
  bool FontSetCalled() const { return FFontSetCalled; }
  // The height the font was last chosen for; 0 for none.
  int32_t HeightAdjusted() const { return FHeightAdjusted; }

protected:
  TCustomComboBoxStrings* ItemsCreate() override;
  void WndProc(TMessage& AMessage) override;
  void Loaded() override;
  void Resize() override;

private:
  friend class TComboBoxScaledStrings;

  // The width of the widest of the text and the items, plus a third of the
  // height and a scroll bar's width, under the conditions of AutoWidth.
  void AutoWidthApply();
  // Widens the dropped-down list to its widest item.
  void DropDownWidthUpdate();
  // Chooses the font for a new window height (WM_NCCALCSIZE).
  void FontFromHeight(int32_t AHeight);

  bool FAutoWidth = false;
  bool FFontSetCalled = false;
  int32_t FHeightAdjusted = 0;
  bool FInFontResize = false;
};

// A combo box whose font has FontHeight (cell height, pixels) is
// ComboHeight pixels high.
struct TComboBoxScaled_FontHeight {
  int32_t FontHeight = 0;
  int32_t ComboHeight = 0;
};

// The heights of one font: ascending in both values, each combo height at
// most once.
class TComboBoxScaled_FontHeights {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TComboBoxScaled_FontHeight& Items(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  void Add(const TComboBoxScaled_FontHeight& AItem) { FItems.push_back(AItem); }
  // The font height of the last entry (one exists).
  void LastFontHeightSet(int32_t AValue) { FItems.back().FontHeight = AValue; }
  void Clear() { FItems.clear(); }
  // Whether AComboHeight is listed.
  bool Find(int32_t AComboHeight) const;

private:
  std::vector<TComboBoxScaled_FontHeight> FItems;
};

// The measured heights of one font face, pitch and character set.
class TComboBoxScaled_FontInfo : public TObject {
  KYX_DECLARE_CLASS(TComboBoxScaled_FontInfo, TObject)
public:
  // Measures the font (FontHeightsBuild).
  TComboBoxScaled_FontInfo(std::string AName, TFontPitch APitch, TFontCharset ACharset);
  ~TComboBoxScaled_FontInfo() override;

  const std::string& Name() const { return FName; }
  TFontPitch Pitch() const { return FPitch; }
  TFontCharset Charset() const { return FCharset; }
  TComboBoxScaled_FontHeights& FontHeights() { return FFontHeights; }

  // The combo height of a font of AFontHeight: that of the last entry whose
  // font height is not above it, the first entry's for smaller values.
  // An empty table fails the module's consistency check.
  int32_t ComboHeightGet(int32_t AFontHeight) const;
  // The font height for a combo box of AComboHeight: that of the last entry
  // whose combo height is not above it, the first entry's for smaller
  // values. An empty table fails the module's consistency check.
  int32_t FontHeightGet(int32_t AComboHeight) const;

  // Font heights measured, from the smallest to the largest.
  static constexpr int32_t CFontHeightMin = 4;
  static constexpr int32_t CFontHeightMax = 144;

private:
  // Fills the table from a plain combo box of the platform on a hidden
  // borderless form, one font height after the other.
  void FontHeightsBuild();

  std::string FName;
  TFontPitch FPitch;
  TFontCharset FCharset;
  TComboBoxScaled_FontHeights FFontHeights;
};

// The process-wide cache of measured fonts; entries are never removed.
class TComboBoxScaled_FontInfos : public TObject {
  KYX_DECLARE_CLASS(TComboBoxScaled_FontInfos, TObject)
public:
  TComboBoxScaled_FontInfos();
  ~TComboBoxScaled_FontInfos() override;

  // The one instance, made on first use.
  static TComboBoxScaled_FontInfos* Instance();

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TComboBoxScaled_FontInfo* Items(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }

  // The first info of that name (exact, case-sensitive), pitch and character
  // set; else a new one, measured and appended.
  TComboBoxScaled_FontInfo* FontInfoGet(const std::string& AName, TFontPitch APitch, TFontCharset ACharset);
  // The font height for a combo box of AComboHeight in that font.
  int32_t FontHeightGet(int32_t AComboHeight, const std::string& AName, TFontPitch APitch, TFontCharset ACharset);

private:
  std::vector<std::unique_ptr<TComboBoxScaled_FontInfo>> FItems;
};

// Registers the module's classes by name for the form resources, and the
// module with the unit controller (its end frees the font cache); called
// from kyxLight_Register.
void ComboBoxScaled_UnitRegister();

}  // namespace kyx
