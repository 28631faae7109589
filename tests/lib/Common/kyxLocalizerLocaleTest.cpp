// The localizer's string-table items and its operations that rest on the
// language list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxLanguages.h"
#include "lib/Common/kyxLocalizer.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Locale.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/Resources.h"

using namespace kyx;

namespace {

// The address of a record identifies the text: the same pointer goes to Add_Resource and to
// LoadResString, so a translation shows up without the record being passed through the localizer
// again.
const TResStringRec SResTest_Hello{"Hello"};
const TResStringRec SResTest_Bye{"Good bye"};

// Puts the two-byte UTF-16 little-endian mark before the text; SavedEntries cuts the same two
// bytes off again.
std::string Utf16File(const std::string& AText) { return std::string("\xFF\xFE", 2) + Utf8ToUtf16LE(AText); }

// Gives a test its own temporary folder as the localizer's working folder, where the texts of a
// culture are in language_<culture>.txt. Tests write these files before they select the culture.
class LocalizerLocaleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the path needs a writable string and is copied to
    // FFolder only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kyxlocl7XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
    FLocalizer = std::make_unique<TkyxLocalizer>(false);
    FLocalizer->WorkingFolderSet(FFolder);
  }
  void TearDown() override {
    // The localizer goes before its folder. A test may already have released it, and a second
    // reset does nothing.
    FLocalizer.reset();
    std::filesystem::remove_all(FFolder);
  }
  std::string PathOf(const std::string& AName) const { return FFolder + "/" + AName; }
  void LanguageFileWrite(const std::string& ACulture, const std::string& AText) {
    FileWriteAtomic(PathOf("language_" + ACulture + ".txt"), Utf16File(AText));
  }
  // The entries of a saved language file, after its fixed header.
  std::string SavedEntries(const std::string& ACulture) {
    const std::string text = Utf16LEToUtf8(FileReadAll(PathOf("language_" + ACulture + ".txt")).substr(2));
    // The offset, 1504, counts bytes of the converted UTF-8 text without its mark. A file that is
    // no longer than this yields an empty string.
    const size_t headerSize = 16 * 94;
    return text.size() > headerSize ? text.substr(headerSize) : std::string();
  }

  std::string FFolder;
  std::unique_ptr<TkyxLocalizer> FLocalizer;
};

// ---- String-table items -----------------------------------------------------------

TEST_F(LocalizerLocaleTest, StringTableEntriesFollowTheCulture) {
  FLocalizer->Add_Resource("SResTest_Hello", &SResTest_Hello, "greeting");
  FLocalizer->Add_Resource("SResTest_Bye", &SResTest_Bye, "");
  LanguageFileWrite("de", "SResTest_Hello=Hallo\r\nSResTest_Bye=Tsch\xC3\xBCss");
  // SResTest_Bye is left out on purpose: switching from de to fr must not leave the German text in
  // place.
  LanguageFileWrite("fr", "SResTest_Hello=Bonjour");

  FLocalizer->CultureNameSet("de");
  EXPECT_EQ(LoadResString(&SResTest_Hello), "Hallo");
  EXPECT_EQ(LoadResString(&SResTest_Bye), "Tsch\xC3\xBCss");
  // A text the file does not translate goes back to the compiled-in one.
  FLocalizer->CultureNameSet("fr");
  EXPECT_EQ(LoadResString(&SResTest_Hello), "Bonjour");
  EXPECT_EQ(LoadResString(&SResTest_Bye), "Good bye");
  TkyxLocalizerItem* item = nullptr;
  // Keys are found whatever their letter case, and TextDefault still gives the compiled-in text
  // while the French one is in force.
  ASSERT_TRUE(FLocalizer->Find("sRESTEST_hello", item));
  EXPECT_EQ(item->Kind, kyxlikResource);
  EXPECT_EQ(item->TextDefault(), "Hello");
  FLocalizer->CultureNameSet("en");
  EXPECT_EQ(LoadResString(&SResTest_Hello), "Hello");
}

TEST_F(LocalizerLocaleTest, StringTableEntriesAreSavedLikeOtherItems) {
  std::string variable = "Variable";
  FLocalizer->Add_Resource("SResTest_Hello", &SResTest_Hello, "greeting");
  FLocalizer->Add_UnicodeString("SResTest_Variable", &variable, "");
  LanguageFileWrite("de", "SResTest_Hello=Hallo");
  FLocalizer->CultureNameSet("de");
  FLocalizer->Save();
  // A non-empty comment becomes a "# key: comment" line above its entry. The variable has no
  // German text, so its current text is saved behind "*** "; the English file below carries no
  // such mark.
  EXPECT_EQ(SavedEntries("de"),
            "# SResTest_Hello: greeting\r\nSResTest_Hello=Hallo\r\nSResTest_Variable=*** Variable");
  FLocalizer->CultureNameSet("en");
  FLocalizer->Save();
  EXPECT_EQ(SavedEntries("en"), "# SResTest_Hello: greeting\r\nSResTest_Hello=Hello\r\nSResTest_Variable=Variable");
}

// LoadResString works outside the localizer, so a translation that outlived its item would leak
// into later tests.
TEST_F(LocalizerLocaleTest, DestroyingTheItemPutsTheCompiledInTextBack) {
  FLocalizer->Add_Resource("SResTest_Hello", &SResTest_Hello, "");
  LanguageFileWrite("de", "SResTest_Hello=Hallo");
  FLocalizer->CultureNameSet("de");
  ASSERT_EQ(LoadResString(&SResTest_Hello), "Hallo");
  FLocalizer.reset();
  EXPECT_EQ(LoadResString(&SResTest_Hello), "Hello");
}

TEST_F(LocalizerLocaleTest, StringTableKeysShareTheDuplicateCheck) {
  std::string variable = "x";
  FLocalizer->Add_UnicodeString("SResTest_Hello", &variable, "");
  // The key differs only in letter case and belongs to another kind of item, yet it counts as a
  // duplicate. The refused call must leave the count at 1.
  EXPECT_THROW(FLocalizer->Add_Resource("SRESTEST_HELLO", &SResTest_Hello, ""), EAssertionFailed);
  EXPECT_EQ(FLocalizer->Count(), 1);
}

// ---- Language names, identifiers and the user's country --------------------------

class LocalizerLanguagesTest : public LocalizerLocaleTest {
protected:
  // The fake must be in force before the list is dropped, since the list is built again on its
  // next use and would otherwise take its locales from another database.
  void SetUp() override {
    LocalizerLocaleTest::SetUp();
    FDatabase = MakeRef<TFakeLocaleDatabase>();
    FDatabase->LocaleAdd({0x0C07, "de", "AT", "German (Austria)", "Austria"});
    FDatabase->LocaleAdd({0x0407, "de", "DE", "German (Germany)", "Germany"});
    FDatabase->LocaleAdd({0x0409, "en", "US", "English (United States)", "United States"});
    FDatabase->LocaleAdd({0x0416, "pt", "BR", "Portuguese (Brazil)", "Brazil"});
    FDatabase->UserCountryDisplayNameSet("Brazil");
    FScope = std::make_unique<TLocaleDatabaseScope>(FDatabase);
    // The process-wide list is built anew from the fake.
    TkyxLanguageInfos::InstanceFree();
  }
  void TearDown() override {
    // Dropped while the fake is still installed, so that no list built from it remains for later
    // tests.
    TkyxLanguageInfos::InstanceFree();
    FScope.reset();
    LocalizerLocaleTest::TearDown();
  }

  IRef<TFakeLocaleDatabase> FDatabase;
  std::unique_ptr<TLocaleDatabaseScope> FScope;
};

TEST_F(LocalizerLanguagesTest, CultureLanguageNames) {
  // A bare language code gives the language name alone, a code with a country gives the full
  // locale name, and an unknown code comes back unchanged.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"en", "English"},       {"de", "German"}, {"de-at", "German (Austria)"}, {"pt-br", "Portuguese (Brazil)"},
      {"pt", "Portuguese"},    {"xx", "xx"},     {"xx-yy", "xx-yy"},
  };
  for (const auto& [culture, name] : cases) {
    EXPECT_EQ(FLocalizer->CultureLanguageNameGet(culture), name) << culture;
    EXPECT_EQ(FLocalizer->KeyboardLayoutNameGet(culture), name) << culture;
  }
}

TEST_F(LocalizerLanguagesTest, LanguageNamesFollowCultureNamesAndAreKept) {
  LanguageFileWrite("de", "a=1");
  LanguageFileWrite("pt-br", "a=1");
  LanguageFileWrite("xx", "a=1");
  const std::vector<std::string> cultures = FLocalizer->CultureNames();
  std::vector<std::string> expected;
  for (const auto& culture : cultures) expected.push_back(FLocalizer->CultureLanguageNameGet(culture));
  EXPECT_EQ(FLocalizer->LanguageNames(), expected);
  EXPECT_EQ(FLocalizer->LanguageNames()[0], "English");
  // Three files give four cultures, because English is listed without a file of its own.
  ASSERT_EQ(cultures.size(), 4u);
  LanguageFileWrite("fr", "a=1");
  // The names were kept at the first call, so the French file written since then does not appear.
  EXPECT_EQ(FLocalizer->LanguageNames(), expected);
}

TEST_F(LocalizerLanguagesTest, LanguageIDOfTheCurrentCulture) {
  // de gives Germany although Austria comes first in the fake. The unknown xx falls back to 1033,
  // which is 0x0409, the identifier of en-us.
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"en", 0x0409}, {"de", 0x0407}, {"de-at", 0x0C07}, {"pt-br", 0x0416}, {"xx", 1033},
  };
  for (const auto& [culture, id] : cases) {
    SCOPED_TRACE(culture);
    FLocalizer->CultureNameSet(culture);
    EXPECT_EQ(FLocalizer->LanguageID(), id);
  }
}

// The name comes from the fake's user country set in SetUp; no culture is selected here.
TEST_F(LocalizerLanguagesTest, CountryNameIsTheUsersCountry) { EXPECT_EQ(FLocalizer->CountryName(), "Brazil"); }

TEST(LocalizerIcuTest, LanguageNamesFromIcu) {
  // The first argument sets the language of the names and the second the user's locale, hence
  // English names below but Canada as the country.
  TLocaleDatabaseScope scope(IcuLocaleDatabaseCreate("en", "fr_CA"));
  // This test has no fixture, so it drops the shared list itself, once the ICU database is in
  // force.
  TkyxLanguageInfos::InstanceFree();
  TkyxLocalizer localizer(false);
  EXPECT_EQ(localizer.CultureLanguageNameGet("de"), "German");
  EXPECT_EQ(localizer.CultureLanguageNameGet("fr-ca"), "French (Canada)");
  EXPECT_EQ(localizer.CultureLanguageNameGet("zh-tw"), "Chinese (Traditional, Taiwan)");
  EXPECT_EQ(localizer.CultureLanguageNameGet("qq"), "qq");
  // No culture was selected, so this is the identifier of the English default, not that of the
  // user's fr_CA.
  EXPECT_EQ(localizer.LanguageID(), 0x0409u);
  EXPECT_EQ(localizer.CountryName(), "Canada");
  // The scope ends only after this line, so the list built from ICU is gone before the previous
  // database returns.
  TkyxLanguageInfos::InstanceFree();
}

}  // namespace
