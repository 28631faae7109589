#pragma once
// The base of the application's data modules whose texts the localizer
// translates. A module built in code is localized after its construction
// (its constructor builds the components); one loaded from a stored form
// when its load ends (Loaded).
//
//   auto* module = kyx::Create<TdmMyModule>(nullptr);   // built, then localized
//
// Also here: the guard for translated format texts. A language file may
// change a format text; a translation whose format specifiers differ from
// its English default's would raise or show the wrong value when formatted,
// so it is replaced by the default first:
//
//   Format(LocalizedFormatCheck(SSampling_NotSupported, SSampling_NotSupported_Default), {...});
//
// User-interface thread only.

#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TdmLocalized : public TComponent {
  KYX_DECLARE_CLASS(TdmLocalized, TComponent)
public:
  explicit TdmLocalized(TComponent* AOwner);
  ~TdmLocalized() override;

  // A module made in code (not loading) is localized here, once its whole
  // class is built.
  void AfterConstruction() override;

  // Has the process-wide localizer localize the module (its captions by
  // class chain), registered with a callback that does nothing.
  void Localize();

protected:
  void Loaded() override;

private:
  void LocalizedNotify(TObject* ASender);
};

// The format specifiers of AFormat in order, each written as its index (when
// it has one), its flags, width, precision and type letter in lower case
// ("%-5.2f" gives "-5.2f"); "%%" is not a specifier.
std::string FormatSpecifiersGet(std::string_view AFormat);

// AText when its format specifiers are those of ADefault, else ADefault.
const std::string& LocalizedFormatCheck(const std::string& AText, const std::string& ADefault);

}  // namespace kyx
