/*
 * Hands a data module to the process-wide localizer once its components exist, and guards
 * translated format texts. Exactly one of two paths should apply: AfterConstruction localizes
 * unless the module is still loading, and Loaded does so when a load ends. The format functions
 * stand apart and compare specifiers only, ignoring the wording.
 */
#include "app/Sources/LocalizedDataModule.h"

#include <cctype>

#include "lib/Common/kyxLocalizer.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TdmLocalized) {}

TdmLocalized::TdmLocalized(TComponent* AOwner) : TComponent(AOwner) {}

TdmLocalized::~TdmLocalized() = default;

void TdmLocalized::AfterConstruction() {
  TComponent::AfterConstruction();
  if (!ComponentState().Contains(csLoading)) Localize();
}

void TdmLocalized::Localize() {
  TkyxLocalizer::Instance()->Localize(this, TNotifyEvent::Of(this, &TdmLocalized::LocalizedNotify));
}

void TdmLocalized::Loaded() {
  TComponent::Loaded();
  Localize();
}

void TdmLocalized::LocalizedNotify(TObject* /*ASender*/) {}

// Text outside specifiers is dropped: "50%% of %D" gives "%d".
std::string FormatSpecifiersGet(std::string_view AFormat) {
  std::string result;
  size_t i = 0;
  while (i < AFormat.size()) {
    if (AFormat[i] != '%') {
      ++i;
      continue;
    }
    ++i;
    if (i < AFormat.size() && AFormat[i] == '%') {
      ++i;
      continue;
    }
    // Everything up to and including the type letter; a specifier cut short
    // keeps what it has, so that it differs from any complete one.
    std::string spec;
    while (i < AFormat.size()) {
      const char c = AFormat[i++];
      if (std::isalpha(static_cast<unsigned char>(c))) {
        spec += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        break;
      }
      spec += c;
    }
    result += '%';
    result += spec;
  }
  return result;
}

const std::string& LocalizedFormatCheck(const std::string& AText, const std::string& ADefault) {
  // Order counts: "%s: %d" against "%d: %s" yields the default. The result refers to an argument,
  // so it must not outlive them.
  if (&AText == &ADefault || FormatSpecifiersGet(AText) == FormatSpecifiersGet(ADefault)) return AText;
  return ADefault;
}

}  // namespace kyx
