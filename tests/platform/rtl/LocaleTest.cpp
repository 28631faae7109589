/*
 * Tests the locale database twice: the one backed by ICU, and the fake that other tests can
 * install in its place. The ICU tests create a database with a display locale, in which names are
 * given, and a user locale, from which the UI language and country follow, then query it by
 * numeric identifier. The environment tests cover the step before, from POSIX variables to the
 * user locale name and on to the default database. The last tests swap the current database
 * through a scope object and check the fake's answers.
 */
#include "platform/rtl/Locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kyxEnvironmentScope.h"

using namespace kyx;

namespace {

using test::TEnvironmentScope;

// Turns a refusal into a marker text, so that one string comparison checks both the result flag
// and the value, and a refused value cannot pass for an empty one.
std::string ValueOf(ILocaleDatabase& ADatabase, uint32_t AID, TLocaleValue AValue) {
  std::string text;
  return ADatabase.LocaleValueGet(AID, AValue, text) ? text : "<refused>";
}

// ---- ICU's data ------------------------------------------------------------------

struct IcuLocaleCase {
  uint32_t ID;
  // The language the names are shown in, not the locale being looked up.
  const char* DisplayLocale;
  const char* Name;
  const char* Country;
  const char* Language;
  const char* CountryCode;
  // The identifier as four lowercase hex digits with leading zeros: 0x0C0C gives "0c0c".
  const char* LanguageID;
};

// The names are CLDR's, as ICU ships them; the identifiers those of the
// original platform's locale table.
TEST(IcuLocaleDatabaseTest, ValuesOfKnownLocales) {
  // 0x0407 and 0x0C0C appear twice to show that only the two display names change with the display
  // locale, while the codes stay. The French literal is split after \xA7 because the following "a"
  // is a hex digit and would be read as part of the escape.
  const std::vector<IcuLocaleCase> cases = {
      {0x0409, "en", "English (United States)", "United States", "en", "US", "0409"},
      {0x0407, "en", "German (Germany)", "Germany", "de", "DE", "0407"},
      {0x0407, "de", "Deutsch (Deutschland)", "Deutschland", "de", "DE", "0407"},
      {0x0C0C, "en", "French (Canada)", "Canada", "fr", "CA", "0c0c"},
      {0x0C0C, "fr", "fran\xC3\xA7" "ais (Canada)", "Canada", "fr", "CA", "0c0c"},
      {0x0804, "en", "Chinese (China)", "China", "zh", "CN", "0804"},
      {0x0404, "en", "Chinese (Traditional, Taiwan)", "Taiwan", "zh", "TW", "0404"},
      {0x0416, "en", "Portuguese (Brazil)", "Brazil", "pt", "BR", "0416"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ID << " in " << c.DisplayLocale);
    auto database = IcuLocaleDatabaseCreate(c.DisplayLocale, "en_US");
    EXPECT_EQ(ValueOf(*database, c.ID, lvLanguageDisplayName), c.Name);
    EXPECT_EQ(ValueOf(*database, c.ID, lvCountryDisplayName), c.Country);
    EXPECT_EQ(ValueOf(*database, c.ID, lvISO639LanguageName), c.Language);
    EXPECT_EQ(ValueOf(*database, c.ID, lvISO3166CountryName), c.CountryCode);
    EXPECT_EQ(ValueOf(*database, c.ID, lvLanguageID), c.LanguageID);
  }
}

TEST(IcuLocaleDatabaseTest, LanguageWithoutCountryNamesItsMainCountry) {
  auto database = IcuLocaleDatabaseCreate("en", "en_US");
  // An identifier without a country part is completed with the language's main country: 0x07 plus
  // 0x0400 gives "0407".
  EXPECT_EQ(ValueOf(*database, 0x07, lvLanguageID), "0407");
  EXPECT_EQ(ValueOf(*database, 0x09, lvLanguageID), "0409");
  EXPECT_EQ(ValueOf(*database, 0x0C, lvLanguageID), "040c");
  EXPECT_EQ(ValueOf(*database, 0x07, lvISO639LanguageName), "de");
  // The completion applies to the identifier only. A bare language has no country code of its own,
  // so that value is refused.
  EXPECT_EQ(ValueOf(*database, 0x07, lvISO3166CountryName), "<refused>");
}

TEST(IcuLocaleDatabaseTest, UnknownIdentifiersAreRefused) {
  auto database = IcuLocaleDatabaseCreate("en", "en_US");
  for (const uint32_t id : {0x0u, 0x1234u, 0xFFFFu}) {
    SCOPED_TRACE(id);
    // Starts with old content to show that a refusal clears the output text and does not leave the
    // caller with an earlier answer.
    std::string text = "stale";
    EXPECT_FALSE(database->LocaleValueGet(id, lvLanguageDisplayName, text));
    EXPECT_EQ(text, "");
  }
}

TEST(IcuLocaleDatabaseTest, SupportedLocalesHaveCountriesAndAreListedOnce) {
  auto database = IcuLocaleDatabaseCreate("en", "en_US");
  const std::vector<uint32_t> ids = database->LocaleIDsGet();
  const std::set<uint32_t> unique(ids.begin(), ids.end());
  // The set drops duplicates, so equal sizes mean that no identifier is listed twice.
  EXPECT_EQ(unique.size(), ids.size());
  for (const uint32_t id : {0x0409u, 0x0407u, 0x0C0Cu, 0x0804u, 0x0404u, 0x0416u, 0x0809u})
    EXPECT_TRUE(unique.count(id)) << std::hex << id;
  for (const uint32_t id : ids) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    // Bare languages such as 0x07 fit in the low byte. They can be looked up but must not be
    // listed, which is also why every listed entry has a country code.
    EXPECT_GT(id, 0xFFu);
    EXPECT_NE(ValueOf(*database, id, lvISO3166CountryName), "<refused>");
    EXPECT_NE(ValueOf(*database, id, lvLanguageDisplayName), "<refused>");
  }
}

TEST(IcuLocaleDatabaseTest, UserLanguageAndCountry) {
  struct Case {
    const char* UserLocale;
    const char* DisplayLocale;
    uint32_t UILanguage;
    const char* Country;
  };
  // A language without a country takes its likely one, so "de" gives 0x0407 and Germany. A locale
  // without data falls back to 0x0409 for the UI language, but its country name stays empty and
  // does not become United States.
  const std::vector<Case> cases = {
      {"de_DE", "de", 0x0407, "Deutschland"},
      {"de", "en", 0x0407, "Germany"},              // ICU's likely country of the language
      {"de_AT", "en", 0x0C07, "Austria"},
      {"fr_CA", "en", 0x0C0C, "Canada"},
      {"zh_Hans_CN", "en", 0x0804, "China"},
      {"sr_Latn_RS", "en", 0x241A, "Serbia"},
      {"en_US", "en", 0x0409, "United States"},
      {"tlh", "en", 0x0409, ""},                     // no locale data at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.UserLocale);
    auto database = IcuLocaleDatabaseCreate(c.DisplayLocale, c.UserLocale);
    EXPECT_EQ(database->UILanguageGet(), c.UILanguage);
    EXPECT_EQ(database->UserCountryDisplayNameGet(), c.Country);
  }
}

// ---- The user's locale from the environment ------------------------------------

TEST(UserLocaleTest, PosixNamesBecomeIcuNames) {
  // The encoding after the dot and the modifier after the @ are dropped, except that @latin
  // becomes the script part: sr_RS@latin turns into sr_Latn_RS. A hyphen becomes an underscore,
  // and C, POSIX and the empty name all stand for en_US.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"de_DE.UTF-8", "de_DE"},     {"en_GB.ISO-8859-1@euro", "en_GB"}, {"sr_RS@latin", "sr_Latn_RS"},
      {"fr", "fr"},                 {"pt-BR", "pt_BR"},                  {"C", "en_US"},
      {"C.UTF-8", "en_US"},         {"POSIX", "en_US"},                  {"", "en_US"},
  };
  for (const auto& [posix, icu] : cases) EXPECT_EQ(LocaleNameFromPosix(posix), icu) << posix;
}

TEST(UserLocaleTest, EnvironmentIsReadInPosixOrder) {
  // The first entry that is neither null nor empty decides, and later ones are ignored. With none
  // left the answer is en_US.
  const std::pair<test::TLocaleVariables, const char*> cases[] = {
      {{"de_DE.UTF-8", "fr_CA.UTF-8", "it_IT"}, "de_DE"},
      {{"", "fr_CA.UTF-8", "it_IT"}, "fr_CA"},
      {{nullptr, nullptr, "it_IT.UTF-8"}, "it_IT"},
      {{nullptr, "", ""}, "en_US"},
      {{nullptr, nullptr, nullptr}, "en_US"},
  };
  for (const auto& [variables, expected] : cases) {
    TEnvironmentScope environment;
    environment.LocaleSet(variables);
    EXPECT_EQ(UserLocaleNameGet(), expected) << variables.Text();
  }
}

TEST(UserLocaleTest, DefaultDatabaseFollowsTheEnvironment) {
  // Back to the program's own database for the test.
  TLocaleDatabaseScope scope{IRef<ILocaleDatabase>()};
  struct Case {
    test::TLocaleVariables Variables;
    uint32_t UILanguage;
    const char* Country;
  };
  // The user locale is also the display locale here, so de_AT names its country in German. In the
  // POSIX case the second variable decides although the third names a German locale, because POSIX
  // is a value and not a gap.
  const std::vector<Case> cases = {
      {{"de_AT.UTF-8", "fr_CA.UTF-8", "it_IT"}, 0x0C07, "\xC3\x96sterreich"},
      {{"", "fr_CA.UTF-8", "it_IT"}, 0x0C0C, "Canada"},
      {{nullptr, nullptr, "de_DE.UTF-8"}, 0x0407, "Deutschland"},
      {{nullptr, nullptr, "C"}, 0x0409, "United States"},
      {{nullptr, "POSIX", "de_DE"}, 0x0409, "United States"},
      {{nullptr, nullptr, nullptr}, 0x0409, "United States"},
      {{"en_GB.UTF-8", nullptr, nullptr}, 0x0809, "United Kingdom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Variables.Text());
    TEnvironmentScope environment;
    environment.LocaleSet(c.Variables);
    // Fetched anew for each case after the variables are set. One scope spans all cases, so a
    // default database that kept the first locale would fail from the second case on.
    IRef<ILocaleDatabase> database = LocaleDatabaseGet();
    EXPECT_EQ(database->UILanguageGet(), c.UILanguage);
    EXPECT_EQ(database->UserCountryDisplayNameGet(), c.Country);
  }
}

// ---- The current database and the fake -----------------------------------------

TEST(LocaleDatabaseTest, ScopeInstallsAndRestores) {
  // Holding this reference keeps the earlier database alive, so the comparison after the block is
  // with the same object.
  const IRef<ILocaleDatabase> before = LocaleDatabaseGet();
  ASSERT_TRUE(before);
  auto fake = MakeRef<TFakeLocaleDatabase>();
  {
    TLocaleDatabaseScope scope(fake);
    // Compares addresses as ILocaleDatabase pointers, which shows that the very object passed in
    // is current, not merely one with equal answers.
    EXPECT_EQ(LocaleDatabaseGet().get(), static_cast<ILocaleDatabase*>(fake.get()));
  }
  EXPECT_EQ(LocaleDatabaseGet(), before);
}

TEST(LocaleDatabaseTest, FakeAnswersFromItsData) {
  auto fake = MakeRef<TFakeLocaleDatabase>();
  fake->LocaleAdd({0x0C07, "de", "AT", "German (Austria)", "Austria"});
  fake->LocaleAdd({0x0407, "de", "DE", "German (Germany)", "Germany"});
  fake->UILanguageSet(0x0C07);
  fake->UserCountryDisplayNameSet("Austria");
  // The identifiers come back in the order they were added, not sorted.
  EXPECT_EQ(fake->LocaleIDsGet(), (std::vector<uint32_t>{0x0C07, 0x0407}));
  EXPECT_EQ(ValueOf(*fake, 0x0407, lvLanguageDisplayName), "German (Germany)");
  EXPECT_EQ(ValueOf(*fake, 0x0407, lvLanguageID), "0407");
  // A language alone resolves to the first locale of that language.
  EXPECT_EQ(ValueOf(*fake, 0x07, lvLanguageID), "0c07");
  EXPECT_EQ(ValueOf(*fake, 0x0809, lvLanguageID), "<refused>");
  EXPECT_EQ(fake->UILanguageGet(), 0x0C07u);
  EXPECT_EQ(fake->UserCountryDisplayNameGet(), "Austria");
  // Counts calls of UserCountryDisplayNameGet. The single read is the line above, so another call
  // before this point would change the number.
  EXPECT_EQ(fake->UserCountryReads(), 1);
}

}  // namespace
