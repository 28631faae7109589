#pragma once
// A fixture for tests of stored forms: each test stores its objects in a
// plain-text file of its own (named after the test) and reads the stored
// lines back as key -> value.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/StringLists.h"

namespace kyx::test {

class TPlainTextStorageFixture : public testing::Test {
protected:
  // AFilePrefix starts the name of the test's file.
  explicit TPlainTextStorageFixture(std::string AFilePrefix) : FFilePrefix(std::move(AFilePrefix)) {}

  void SetUp() override {
    FPath = testing::TempDir() + FFilePrefix + testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  }
  void TearDown() override { std::remove(FPath.c_str()); }

  // Saves AObject and answers the stored lines as key -> value.
  std::map<std::string, std::string> Save(TObject* AObject) {
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, AObject, "", FPath, "");
    TPlainText text;
    text.Load(FPath);
    std::map<std::string, std::string> lines;
    for (int32_t i = 0; i < text.Lines()->Count(); ++i) {
      std::string key;
      std::string value;
      if (TPlainText::LineSplit(text.Lines()->Strings(i), key, value)) lines[key] = value;
    }
    return lines;
  }
  void Load(TObject* AObject) {
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, AObject, "", FPath, "");
  }

  std::string FPath;

private:
  std::string FFilePrefix;
};

}  // namespace kyx::test
