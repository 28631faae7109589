#include "lib/Common/kyxLanguages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <tuple>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Locale.h"
#include "tests/support/kyxEnvironmentScope.h"

using namespace kyx;

namespace {

// A small locale table in the database's own order, which is not the order
// of the language names, with two German locales before German of Germany.
IRef<TFakeLocaleDatabase> FakeDatabase() {
  auto fake = MakeRef<TFakeLocaleDatabase>();
  fake->LocaleAdd({0x0C07, "de", "AT", "German (Austria)", "Austria"});
  fake->LocaleAdd({0x0816, "PT", "PT", "Portuguese (Portugal)", "Portugal"});
  fake->LocaleAdd({0x0809, "en", "GB", "English (United Kingdom)", "United Kingdom"});
  fake->LocaleAdd({0x0807, "de", "CH", "german (Switzerland)", "Switzerland"});
  fake->LocaleAdd({0x0409, "en", "US", "English (United States)", "United States"});
  fake->LocaleAdd({0x0407, "de", "DE", "German (Germany)", "Germany"});
  fake->LocaleAdd({0x0416, "pt", "BR", "Portuguese (Brazil)", "Brazil"});
  fake->LocaleAdd({0x0411, "ja", "JP", "Japanese", "Japan"});
  fake->LocaleAdd({0x10407, "de", "DE", "German (Germany, phone book)", "Germany"});
  return fake;
}

std::vector<uint32_t> IDsOf(TkyxLanguageInfos& AInfos) {
  std::vector<uint32_t> ids;
  for (int32_t i = 0; i < AInfos.Count(); ++i) ids.push_back(AInfos.ItemGet(i)->ID());
  return ids;
}

TEST(LanguageInfosTest, InitTakesLanguageIdentifiersSortedByLanguageName) {
  auto fake = FakeDatabase();
  TkyxLanguageInfos infos(fake);
  infos.Init();
  // Equal language names ("German", "german") keep the database's order; the
  // sort identifier 1 of 0x10407 is not part of the language identifier.
  EXPECT_EQ(IDsOf(infos),
            (std::vector<uint32_t>{0x0809, 0x0409, 0x0C07, 0x0807, 0x0407, 0x0407, 0x0411, 0x0816, 0x0416}));
  infos.Init();
  EXPECT_EQ(infos.Count(), 9);
}

TEST(LanguageInfosTest, ValuesAreDerivedAndLowerCased) {
  auto fake = FakeDatabase();
  TkyxLanguageInfo portugal(0x0816, fake);
  EXPECT_EQ(portugal.Name(), "Portuguese (Portugal)");
  EXPECT_EQ(portugal.LanguageName(), "Portuguese");
  EXPECT_EQ(portugal.CountryName(), "Portugal");
  EXPECT_EQ(portugal.LanguageCode(), "pt");
  EXPECT_EQ(portugal.CountryCode(), "pt");
  EXPECT_EQ(portugal.Code(), "pt-pt");
  EXPECT_EQ(portugal.LanguageID(), 0x0816u);
  TkyxLanguageInfo japan(0x0411, fake);
  EXPECT_EQ(japan.LanguageName(), "Japanese");
}

TEST(LanguageInfosTest, RefusedValueRaisesSystemError) {
  auto fake = FakeDatabase();
  TkyxLanguageInfo unknown(0x0415, fake);
  EXPECT_THROW(unknown.Name(), EOSError);
  EXPECT_THROW(unknown.LanguageID(), EOSError);
}

TEST(LanguageInfosTest, FindByCode) {
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"en", 0x0409},     // English means English of the United States
      {"EN-US", 0x0409},  // letter case ignored
      {"en-gb", 0x0809},
      {"de", 0x0407},     // de-de before the first German locale by name
      {"de-ch", 0x0807},
      {"deu", 0x0C07},    // three letters: first German locale by name
      {"pt-br", 0x0416},
      {"pt-ao", 0x0816},  // no Angola: first Portuguese locale by name
      {"en-zz", 0x0409},  // unknown country of English: en-us again
      {"ja", 0x0411},     // no ja-ja: Japanese by language code
      {"xx", 0},
      {"x", 0},
      {"", 0},
  };
  auto fake = FakeDatabase();
  TkyxLanguageInfos infos(fake);
  infos.Init();
  for (const auto& [code, id] : cases) {
    SCOPED_TRACE(code);
    TkyxLanguageInfo* item = nullptr;
    EXPECT_EQ(infos.Find(code, item), id != 0);
    EXPECT_EQ(item ? item->ID() : 0u, id);
  }
}

TEST(LanguageInfosTest, FindByIdentifierAndCountry) {
  auto fake = FakeDatabase();
  TkyxLanguageInfos infos(fake);
  infos.Init();
  TkyxLanguageInfo* item = nullptr;
  ASSERT_TRUE(infos.Find(0x0416u, item));
  EXPECT_EQ(item->Code(), "pt-br");
  EXPECT_FALSE(infos.Find(0x0415u, item));
  EXPECT_EQ(item, nullptr);
  // The low 8 bits name the language; the database names its locale.
  ASSERT_TRUE(infos.FindByCountry(0x0807, item));
  EXPECT_EQ(item->ID(), 0x0C07u);  // the fake's first German locale
  EXPECT_THROW(infos.FindByCountry(0x0415, item), EOSError);
}

TEST(LanguageInfosTest, LocaleHelpers) {
  auto fake = FakeDatabase();
  TLocaleDatabaseScope scope(fake);
  EXPECT_EQ(LocaleLanguageCodeGet(0x0816), "pt");
  EXPECT_EQ(LocaleCountryCodeGet(0x0816), "pt");
  // Bits above the language identifier are dropped when the full
  // identifier is unknown.
  EXPECT_EQ(LocaleCountryCodeGet(0x50416), "br");
  EXPECT_EQ(LocaleLanguageCodeGet(0x0415), "");
  const std::vector<std::tuple<uint32_t, bool, const char*>> cases = {
      {0x0407, true, "de"},     {0x0407, false, "de-de"}, {0x0409, true, "en-us"},
      {0x0816, true, "pt"},     {0x0C07, true, "de-at"},  {0x0415, true, ""},
  };
  for (const auto& [id, isShort, culture] : cases) EXPECT_EQ(CultureNameOfLocale(id, isShort), culture) << id;

  fake->UILanguageSet(0x0407);
  EXPECT_EQ(SystemDefaultLanguageInfoGet(), "de");
  fake->UILanguageSet(0x0809);
  EXPECT_EQ(SystemDefaultLanguageInfoGet(), "en-gb");
}

TEST(LanguageInfosTest, SystemCultureFollowsTheEnvironment) {
  // The program's own database, which reads LC_ALL, LC_MESSAGES and LANG.
  TLocaleDatabaseScope scope{IRef<ILocaleDatabase>()};
  const std::pair<test::TLocaleVariables, const char*> cases[] = {
      {{nullptr, nullptr, "de_DE.UTF-8"}, "de"},
      {{nullptr, nullptr, "de_AT.UTF-8"}, "de-at"},
      {{nullptr, "pt_BR.UTF-8", "de_DE.UTF-8"}, "pt-br"},
      {{"fr_FR.UTF-8", "pt_BR.UTF-8", "de_DE.UTF-8"}, "fr"},
      {{"", "", "ja_JP.UTF-8"}, "ja-jp"},
      {{"C", "de_DE", "de_DE"}, "en-us"},
      {{nullptr, nullptr, "POSIX"}, "en-us"},
      {{nullptr, nullptr, nullptr}, "en-us"},
      {{nullptr, nullptr, "en_GB.UTF-8"}, "en-gb"},
  };
  for (const auto& [variables, culture] : cases) {
    test::TEnvironmentScope environment;
    environment.LocaleSet(variables);
    EXPECT_EQ(SystemDefaultLanguageInfoGet(), culture) << variables.Text();
  }
}

TEST(LanguageInfosTest, UserCountryIsReadOnceFromADatabase) {
  auto fake = FakeDatabase();
  fake->UserCountryDisplayNameSet("Austria");
  TLocaleDatabaseScope scope(fake);
  EXPECT_EQ(UserCountryNameGet(), "Austria");
  fake->UserCountryDisplayNameSet("Germany");
  EXPECT_EQ(UserCountryNameGet(), "Austria");
  EXPECT_EQ(fake->UserCountryReads(), 1);
}

// The program's own database follows the environment; so does the country,
// although it is kept between questions.
TEST(LanguageInfosTest, UserCountryFollowsTheEnvironment) {
  TLocaleDatabaseScope scope{IRef<ILocaleDatabase>()};
  struct TCase {
    const char* Lang;
    const char* Country;
  };
  const TCase cases[] = {
      {"de_AT.UTF-8", "\xC3\x96sterreich"},
      {"de_AT.UTF-8", "\xC3\x96sterreich"},
      {"fr_FR.UTF-8", "France"},
      {"en_GB.UTF-8", "United Kingdom"},
      {"de_AT.UTF-8", "\xC3\x96sterreich"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lang);
    test::TEnvironmentScope environment;
    environment.LocaleSet(nullptr, nullptr, c.Lang);
    EXPECT_EQ(UserCountryNameGet(), c.Country);
  }
}

// ---- ICU's data through the list --------------------------------------------------

TEST(LanguageInfosTest, IcuCulturesAreFound) {
  struct Case {
    const char* Code;
    uint32_t ID;
    const char* FullCode;
    const char* Name;
    const char* LanguageName;
  };
  const std::vector<Case> cases = {
      {"en", 0x0409, "en-us", "English (United States)", "English"},
      {"de", 0x0407, "de-de", "German (Germany)", "German"},
      {"de-AT", 0x0C07, "de-at", "German (Austria)", "German"},
      {"fr-CA", 0x0C0C, "fr-ca", "French (Canada)", "French"},
      {"fr", 0x040C, "fr-fr", "French (France)", "French"},
      {"pt-br", 0x0416, "pt-br", "Portuguese (Brazil)", "Portuguese"},
      {"zh-cn", 0x0804, "zh-cn", "Chinese (China)", "Chinese"},
      {"zh-tw", 0x0404, "zh-tw", "Chinese (Traditional, Taiwan)", "Chinese"},
      {"ja", 0x0411, "ja-jp", "Japanese (Japan)", "Japanese"},
  };
  TkyxLanguageInfos infos(IcuLocaleDatabaseCreate("en", "en_US"));
  infos.Init();
  ASSERT_GT(infos.Count(), 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TkyxLanguageInfo* item = nullptr;
    ASSERT_TRUE(infos.Find(c.Code, item));
    EXPECT_EQ(item->ID(), c.ID);
    EXPECT_EQ(item->Code(), c.FullCode);
    EXPECT_EQ(item->Name(), c.Name);
    EXPECT_EQ(item->LanguageName(), c.LanguageName);
    EXPECT_EQ(item->LanguageID(), c.ID);
  }
  // "zh-Hans" names a script, not a country: the first Chinese locale with
  // the language code zh answers.
  TkyxLanguageInfo* chinese = nullptr;
  ASSERT_TRUE(infos.Find("zh-Hans", chinese));
  EXPECT_EQ(chinese->LanguageCode(), "zh");
  TkyxLanguageInfo* none = nullptr;
  EXPECT_FALSE(infos.Find("qq", none));
}

TEST(LanguageInfosTest, IcuFindByCountryGivesTheLanguagesMainLocale) {
  TkyxLanguageInfos infos(IcuLocaleDatabaseCreate("en", "en_US"));
  infos.Init();
  TkyxLanguageInfo* item = nullptr;
  ASSERT_TRUE(infos.FindByCountry(0x0C07, item));
  EXPECT_EQ(item->Code(), "de-de");
  ASSERT_TRUE(infos.FindByCountry(0x0809, item));
  EXPECT_EQ(item->Code(), "en-us");
}

}  // namespace
