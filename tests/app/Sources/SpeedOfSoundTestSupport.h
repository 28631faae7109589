#pragma once
// Test helpers for the quantity objects of air and time (speed of sound,
// distance, delay, anechoic window): plain-text files written by hand and
// loaded through the storage, saved texts, and a counter of announcements.

#include <fstream>
#include <memory>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/StringLists.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {

// Counts the changes it hears.
class TSpeedOfSoundTestCounter : public TkyxPersistent {
public:
  void Changed(TObject*) { ++Count; }
  int32_t Count = 0;
};

// Writes AText (lines separated by "\n") to a file in a temporary folder
// and loads AObject from it under the root path, as a settings file is loaded.
inline void SpeedOfSoundTestFileLoad(TObject* AObject, const std::string& AText) {
  test::TTestHomeScope home;
  const std::string path = home.Root() + "/quantity.txt";
  {
    std::ofstream file(path, std::ios::binary);
    file << AText;
  }
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, AObject, "", path, "");
}

// The sorted lines AObject saves under the root path, each ended by "\n".
inline std::string SpeedOfSoundTestSaved(TObject* AObject) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "", "");
  text.FormatAdjust();
  std::string result;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) result += text.Lines()->Strings(i) + "\n";
  return result;
}

}  // namespace kyx
