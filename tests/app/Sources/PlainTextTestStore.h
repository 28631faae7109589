#pragma once
// Test helpers: an object tree saved through the plain-text storage as the
// sorted lines of a settings file, and lines loaded back into an object.

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

inline std::vector<std::string> PlainTextTestSave(TObject* AObject, const std::string& AName) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, AName, "");
  text.FormatAdjust();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
  return lines;
}

inline void PlainTextTestLoad(const std::vector<std::string>& ALines, TObject* AObject, const std::string& AName) {
  TPlainText text;
  for (const std::string& line : ALines) text.Lines()->Add(line);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, AName, "");
}

}  // namespace kyx
