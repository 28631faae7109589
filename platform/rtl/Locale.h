#pragma once
// The system's locale database: names and codes of the locales the system
// supports, by locale identifier. Identifiers are the 32-bit numbers of the
// original platform, whose low 16 bits are the language identifier (0x0407
// German of Germany, 0x0409 English of the United States, 0x0C0C French of
// Canada); the low 8 bits alone name a language without a country (0x07).
// The program reads ICU's data; tests install a fake with data of their own.
//
//   std::string name;
//   if (LocaleDatabaseGet()->LocaleValueGet(0x0407, lvLanguageDisplayName, name)) ...
//   // name is "German (Germany)" for a user whose language is English
//
//   auto fake = MakeRef<TFakeLocaleDatabase>();
//   fake->LocaleAdd({0x0407, "de", "DE", "German (Germany)", "Germany"});
//   fake->UILanguageSet(0x0407);
//   TLocaleDatabaseScope scope(fake);
//
// The user's language comes from the environment, the way POSIX programs
// choose the language of their messages: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG ("de_DE.UTF-8" is German of Germany); "C", "POSIX"
// or nothing at all mean English of the United States.
//
// The databases may be read from any thread; installing one belongs to the
// main thread. The program's own database reads the environment at every
// question, so the environment is changed only while no other thread reads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

enum TLocaleValue {
  // The language's name with the country in parentheses ("German (Germany)"),
  // in the user's language.
  lvLanguageDisplayName,
  // The country's name ("Germany"), in the user's language.
  lvCountryDisplayName,
  // ISO 639 language code ("de"), as the database spells it.
  lvISO639LanguageName,
  // ISO 3166 country code ("DE"), as the database spells it.
  lvISO3166CountryName,
  // The language identifier as four hexadecimal digits ("0407"); for an
  // identifier of a language alone, that of the language's main country.
  lvLanguageID,
};

class ILocaleDatabase : public virtual IInterface {
public:
  // The identifiers of the locales the system supports that name both a
  // language and a country, each once, in the database's own order.
  virtual std::vector<uint32_t> LocaleIDsGet() = 0;
  // One value of a locale; false (and the empty text) when the database does
  // not know the locale or has no such value for it.
  virtual bool LocaleValueGet(uint32_t ALocaleID, TLocaleValue AValue, std::string& AText) = 0;
  // The locale of the user's language; English of the United States (0x0409)
  // when the database has no identifier for it.
  virtual uint32_t UILanguageGet() = 0;
  // The name of the user's country in the user's language; empty when it is
  // not known.
  virtual std::string UserCountryDisplayNameGet() = 0;
};

// The current database; never empty (ICU's, for the user of the
// environment, when none was installed). That one reads the environment at
// every question: a change of LC_ALL, LC_MESSAGES or LANG shows in its next
// answer.
extern TServiceSlot<ILocaleDatabase> LocaleDatabaseSlot;
IRef<ILocaleDatabase> LocaleDatabaseGet();
// Installs ADatabase (an empty reference goes back to ICU's) and returns the
// one it replaces.
IRef<ILocaleDatabase> LocaleDatabaseSet(IRef<ILocaleDatabase> ADatabase);

// Installs a database for the life of the scope and puts the previous back.
class TLocaleDatabaseScope : public TServiceScope<ILocaleDatabase> {
public:
  explicit TLocaleDatabaseScope(IRef<ILocaleDatabase> ADatabase)
      : TServiceScope(LocaleDatabaseSlot, std::move(ADatabase)) {}
};

// ICU's locale data with names in the language of ADisplayLocale, for a user
// whose own locale is AUserLocale (both ICU locale names such as "de_DE").
IRef<ILocaleDatabase> IcuLocaleDatabaseCreate(const std::string& ADisplayLocale, const std::string& AUserLocale);

// The user's locale from the environment as an ICU locale name ("de_DE",
// "sr_Latn_RS"): codeset and modifier dropped, "@latin" read as the Latin
// script, "C" and "POSIX" read as "en_US".
std::string UserLocaleNameGet();
// The same for an explicit value of one of those variables.
std::string LocaleNameFromPosix(const std::string& APosixLocale);

// A database with the data a test gives it.
class TFakeLocaleDatabase : public TInterfacedObject, public ILocaleDatabase {
public:
  struct TLocale {
    uint32_t ID = 0;
    std::string LanguageCode;
    std::string CountryCode;
    std::string LanguageDisplayName;
    std::string CountryDisplayName;
  };

  TFakeLocaleDatabase();
  ~TFakeLocaleDatabase() override;

  // Adds a locale of language and country; LocaleIDsGet lists them in this order.
  void LocaleAdd(const TLocale& ALocale);
  // The answer of UILanguageGet (0x0409 until set).
  void UILanguageSet(uint32_t ALocaleID);
  void UserCountryDisplayNameSet(const std::string& AName);
  // How often UserCountryDisplayNameGet was asked.
  int32_t UserCountryReads() const;

  std::vector<uint32_t> LocaleIDsGet() override;
  // Values of added locales; for an identifier of 8 bits, the values of the
  // first added locale of that language (lvLanguageID gives its identifier).
  bool LocaleValueGet(uint32_t ALocaleID, TLocaleValue AValue, std::string& AText) override;
  uint32_t UILanguageGet() override;
  std::string UserCountryDisplayNameGet() override;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace kyx
