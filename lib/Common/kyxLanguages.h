#pragma once
// Languages and locale helpers: the list of every locale the system
// supports with lazily read names and codes, the culture names of locale
// identifiers, and the loader of the language texts compiled into the
// program. The data come from the locale database of platform/rtl/Locale.h
// (ICU in the program, a fake in tests).
//
//   TkyxLanguageInfo* info = nullptr;
//   if (TkyxLanguageInfos::Instance()->Find("pt-br", info))
//     ... info->Name() ...            // "Portuguese (Brazil)"
//   CultureNameOfLocale(0x0407, true); // "de"
//   CultureNameOfLocale(0x0409, true); // "en-us"
//
//   std::string text;
//   if (RawDataResourceTextGet("language_de", text)) ...
//
// Locale identifiers are those of platform/rtl/Locale.h: the low 16 bits are
// the language identifier (0x0407 German of Germany). Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"

namespace kyx {

class ILocaleDatabase;

// One locale. Its values are read from the locale database on first use and
// then kept; a value the database refuses raises EOSError.
class TkyxLanguageInfo : public TObject {
  KYX_DECLARE_CLASS(TkyxLanguageInfo, TObject)
public:
  // ADatabase empty: the current database (LocaleDatabaseGet).
  explicit TkyxLanguageInfo(uint32_t AID, IRef<ILocaleDatabase> ADatabase = {});
  ~TkyxLanguageInfo() override;

  uint32_t ID() const { return FID; }
  // The language's display name with the country in parentheses, as the
  // database gives it ("German (Germany)").
  const std::string& Name();
  // Name cut before the first "(" and trimmed ("German"); Name without "(".
  const std::string& LanguageName();
  // The country's display name ("Germany").
  const std::string& CountryName();
  // ISO 639 language code in lower case ("de").
  const std::string& LanguageCode();
  // ISO 3166 country code in lower case ("de").
  const std::string& CountryCode();
  // LanguageCode, "-", CountryCode ("de-de", "en-us").
  const std::string& Code();
  // The locale's language identifier (its hexadecimal language value);
  // read anew on every call.
  uint32_t LanguageID();

private:
  const std::string& ValueGet(std::optional<std::string>& ACache, int AValue, bool ALowerCase);

  uint32_t FID;
  IRef<ILocaleDatabase> FDatabase;
  std::optional<std::string> FName, FLanguageName, FCountryName, FLanguageCode, FCountryCode, FCode;
};

// An owning list of language infos.
class TkyxLanguageInfos : public TObject {
  KYX_DECLARE_CLASS(TkyxLanguageInfos, TObject)
public:
  // ADatabase empty: the current database (LocaleDatabaseGet). The list
  // starts empty; Init fills it.
  explicit TkyxLanguageInfos(IRef<ILocaleDatabase> ADatabase = {});
  ~TkyxLanguageInfos() override;

  // The process-wide list, created and filled on first use from the current
  // database and freed by the finalisation of the module "kyxLanguages".
  static TkyxLanguageInfos* Instance();
  static void InstanceFree();

  // Clears the list, adds an info for the language identifier (low 16 bits)
  // of every locale the database supports and sorts the list by
  // LanguageName, letter case ignored (equal names keep the database's order).
  void Init();
  // Appends an info for that identifier.
  TkyxLanguageInfo* Add(uint32_t ALanguageID);
  void Clear();

  // By culture code, letter case ignored: "en" means "en-us" and a code of
  // two letters c means c-c, so "de" finds German of Germany when the list
  // has it; else the first info whose LanguageCode is the code's first two
  // letters ("pt-br" without Brazil finds the first Portuguese locale).
  bool Find(const std::string& ACode, TkyxLanguageInfo*& AItem);
  // The first info with that ID.
  bool Find(uint32_t AID, TkyxLanguageInfo*& AItem) const;
  // The info of the locale that the database names for the language of
  // AID's low 8 bits (0x0C07 finds German of Germany).
  bool FindByCountry(uint32_t AID, TkyxLanguageInfo*& AItem);

  TkyxLanguageInfo* ItemGet(int32_t AIndex) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

private:
  IRef<ILocaleDatabase> FDatabase;
  std::vector<std::unique_ptr<TkyxLanguageInfo>> FItems;
};

// The ISO 639 language code of the locale in lower case; when the database
// has none for the identifier, its low 16 bits are tried. Empty when unknown.
std::string LocaleLanguageCodeGet(uint32_t ALocaleID);
// The same with the ISO 3166 country code.
std::string LocaleCountryCodeGet(uint32_t ALocaleID);
// Language code, "-", country code; with AShort the language code alone
// when both codes are equal (0x0407 gives "de", 0x0409 "en-us").
std::string CultureNameOfLocale(uint32_t ALocaleID, bool AShort);
// The culture of the user's language (CultureNameOfLocale, short): the
// settings' default culture.
std::string SystemDefaultLanguageInfoGet();
// The name of the user's country in the user's language. Read once from
// the current locale database for the user's locale of the environment and
// then kept; asked again when another database is installed or the
// environment names another user locale.
std::string UserCountryNameGet();

// The text of the program's raw-data resource of that name, read as UTF-16
// little endian (after the byte-order mark when the first byte is 0xFF).
// False, with the empty text, when the resource does not exist or is empty.
// Never raises.
bool RawDataResourceTextGet(const std::string& AName, std::string& AText);

}  // namespace kyx
