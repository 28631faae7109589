/*
 * Answers questions about languages and countries from a locale database. TkyxLanguageInfos fills
 * its list in Init with one entry per locale ID, sorted by language name, and keeps owning the
 * entries it hands out. An entry reads most of its texts on first request and caches them. The
 * Locale helpers skip the list and ask the current database directly. RawDataResourceTextGet
 * stands apart and turns a UTF-16 resource into UTF-8.
 */
#include "lib/Common/kyxLanguages.h"
#include "lib/Common/kyxCommon_Registration.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxWideStringUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Locale.h"
#include "platform/rtl/Resources.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxLanguageInfo) {}
KYX_IMPLEMENT_CLASS(TkyxLanguageInfos) {}

namespace {

// A null database is replaced once, at construction; the object then stays with that database.
IRef<ILocaleDatabase> DatabaseOr(IRef<ILocaleDatabase> ADatabase) {
  return ADatabase ? ADatabase : LocaleDatabaseGet();
}

// A missing value raises here, whereas LocaleCodeGet below tolerates it.
std::string LocaleValueRead(ILocaleDatabase& ADatabase, uint32_t ALocaleID, TLocaleValue AValue) {
  std::string text;
  if (!ADatabase.LocaleValueGet(ALocaleID, AValue, text))
    RaiseLastOSError(EINVAL, Format("Locale %d (0x%x) has no value %d", {int64_t(ALocaleID), int64_t(ALocaleID),
                                                                        int32_t(AValue)}));
  return text;
}

TkyxLanguageInfos* GInstance = nullptr;

}  // namespace

// ---- TkyxLanguageInfo -----------------------------------------------------------

TkyxLanguageInfo::TkyxLanguageInfo(uint32_t AID, IRef<ILocaleDatabase> ADatabase)
    : FID(AID), FDatabase(DatabaseOr(std::move(ADatabase))) {}

TkyxLanguageInfo::~TkyxLanguageInfo() = default;

const std::string& TkyxLanguageInfo::ValueGet(std::optional<std::string>& ACache, int AValue, bool ALowerCase) {
  // The optional tells "not read yet" from an empty text, so an empty answer is cached too. If the
  // read raises, the cache stays unset and the next call tries again.
  if (!ACache) {
    const std::string text = LocaleValueRead(*FDatabase, FID, static_cast<TLocaleValue>(AValue));
    ACache = ALowerCase ? LowerCase(text) : text;
  }
  return *ACache;
}

const std::string& TkyxLanguageInfo::Name() { return ValueGet(FName, lvLanguageDisplayName, false); }

const std::string& TkyxLanguageInfo::LanguageName() {
  if (!FLanguageName) {
    const std::string& name = Name();
    // "English (United States)" is cut at the bracket and trimmed to "English"; a name without a
    // bracket is taken whole.
    const size_t bracket = name.find('(');
    FLanguageName = bracket == std::string::npos ? name : WideTrim(name.substr(0, bracket));
  }
  return *FLanguageName;
}

const std::string& TkyxLanguageInfo::CountryName() { return ValueGet(FCountryName, lvCountryDisplayName, false); }

const std::string& TkyxLanguageInfo::LanguageCode() { return ValueGet(FLanguageCode, lvISO639LanguageName, true); }

const std::string& TkyxLanguageInfo::CountryCode() { return ValueGet(FCountryCode, lvISO3166CountryName, true); }

const std::string& TkyxLanguageInfo::Code() {
  if (!FCode) FCode = LanguageCode() + "-" + CountryCode();
  return *FCode;
}

uint32_t TkyxLanguageInfo::LanguageID() {
  // The database gives the ID as hexadecimal text: "0409" becomes 1033.
  return static_cast<uint32_t>(HexStrToUInt64(LocaleValueRead(*FDatabase, FID, lvLanguageID)));
}

// ---- TkyxLanguageInfos ----------------------------------------------------------

TkyxLanguageInfos::TkyxLanguageInfos(IRef<ILocaleDatabase> ADatabase) : FDatabase(DatabaseOr(std::move(ADatabase))) {}

TkyxLanguageInfos::~TkyxLanguageInfos() {
  // Only the shared list resets the global; destroying a list that a caller made itself leaves it
  // alone.
  if (GInstance == this) GInstance = nullptr;
}

TkyxLanguageInfos* TkyxLanguageInfos::Instance() {
  if (GInstance == nullptr) {
    // The list is published only after Init has succeeded. If Init raises, the unique_ptr frees
    // the partly filled list and GInstance stays null, so the next call starts afresh.
    auto infos = std::make_unique<TkyxLanguageInfos>();
    infos->Init();
    GInstance = infos.release();
  }
  return GInstance;
}

// Pointers to the list or its entries dangle after this; a later Instance call builds a new list.
void TkyxLanguageInfos::InstanceFree() {
  delete GInstance;
  GInstance = nullptr;
}

void TkyxLanguageInfos::Init() {
  // Destroys the earlier entries, so item pointers obtained before a repeated Init become invalid.
  Clear();
  for (const uint32_t id : FDatabase->LocaleIDsGet()) Add(id & 0xFFFF);
  // Read the names before sorting, so that a refused value fails here and
  // not in the middle of the sort.
  for (const auto& item : FItems) item->LanguageName();
  // The stable sort keeps entries with equal language names in database order, which decides the
  // entry that the language fallback in Find meets first.
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& A, const auto& B) {
    return CompareText(A->LanguageName(), B->LanguageName()) < 0;
  });
}

// Appends without sorting or looking for duplicates. The returned pointer survives growth of the
// vector, because the entry itself is a separate heap object.
TkyxLanguageInfo* TkyxLanguageInfos::Add(uint32_t ALanguageID) {
  FItems.push_back(std::make_unique<TkyxLanguageInfo>(ALanguageID, FDatabase));
  return FItems.back().get();
}

void TkyxLanguageInfos::Clear() { FItems.clear(); }

// Searches twice: first for the full code, then by the first two letters for an entry of the same
// language. "de" is first sought as "de-de"; an unlisted "de-xx" falls back to the first entry
// whose language code is "de". English always falls back to "en-us" instead of the first English
// entry.
bool TkyxLanguageInfos::Find(const std::string& ACode, TkyxLanguageInfo*& AItem) {
  AItem = nullptr;
  auto normalized = [](std::string ACodeText) {
    if (SameText(ACodeText, "en")) return std::string("en-us");
    if (ACodeText.size() == 2) return ACodeText + "-" + ACodeText;
    return ACodeText;
  };
  const std::string code = normalized(ACode);
  for (const auto& item : FItems)
    if (SameText(item->Code(), code)) {
      AItem = item.get();
      return true;
    }
  std::string prefix = ACode.substr(0, 2);
  if (SameText(prefix, "en")) prefix = "en-us";
  for (const auto& item : FItems) {
    // Only the "en-us" substitution makes the prefix longer than two characters, hence the
    // comparison with the full code. A prefix shorter than two, as from an empty ACode, matches
    // nothing.
    const bool match = prefix.size() >= 3 ? SameText(item->Code(), prefix)
                                          : prefix.size() == 2 && SameText(item->LanguageCode(), prefix);
    if (match) {
      AItem = item.get();
      return true;
    }
  }
  return false;
}

// IDs are compared whole, while Init keeps only the low 16 bits, so an ID with higher bits set
// misses the entries Init made.
bool TkyxLanguageInfos::Find(uint32_t AID, TkyxLanguageInfo*& AItem) const {
  for (const auto& item : FItems)
    if (item->ID() == AID) {
      AItem = item.get();
      return true;
    }
  AItem = nullptr;
  return false;
}

bool TkyxLanguageInfos::FindByCountry(uint32_t AID, TkyxLanguageInfo*& AItem) {
  // Only the low byte of AID counts: 0x0C07 asks for the language ID of 0x07, and the answer, say
  // "0407", is then looked up in the list. A database without that value raises instead of giving
  // false.
  const std::string hex = LocaleValueRead(*FDatabase, AID & 0xFF, lvLanguageID);
  return Find(static_cast<uint32_t>(HexStrToUInt64(hex)), AItem);
}

TkyxLanguageInfo* TkyxLanguageInfos::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FItems[static_cast<size_t>(AIndex)].get();
}

// ---- Locale helpers -------------------------------------------------------------

namespace {

std::string LocaleCodeGet(uint32_t ALocaleID, TLocaleValue AValue) {
  IRef<ILocaleDatabase> database = LocaleDatabaseGet();
  std::string text;
  // A locale ID unknown in full is tried again with its low 16 bits; no error is raised if that
  // fails too.
  if (!database->LocaleValueGet(ALocaleID, AValue, text)) database->LocaleValueGet(ALocaleID & 0xFFFF, AValue, text);
  return LowerCase(text);
}

}  // namespace

std::string LocaleLanguageCodeGet(uint32_t ALocaleID) { return LocaleCodeGet(ALocaleID, lvISO639LanguageName); }

std::string LocaleCountryCodeGet(uint32_t ALocaleID) { return LocaleCodeGet(ALocaleID, lvISO3166CountryName); }

std::string CultureNameOfLocale(uint32_t ALocaleID, bool AShort) {
  const std::string language = LocaleLanguageCodeGet(ALocaleID);
  const std::string country = LocaleCountryCodeGet(ALocaleID);
  // The short form drops a country equal to the language: "de" and "de" give "de", while "en" and
  // "us" still give "en-us".
  if (AShort && language == country) return language;
  return language + "-" + country;
}

std::string SystemDefaultLanguageInfoGet() { return CultureNameOfLocale(LocaleDatabaseGet()->UILanguageGet(), true); }

std::string UserCountryNameGet() {
  static std::mutex lock;
  static IRef<ILocaleDatabase> readFrom;
  static std::string readForUser;
  static std::string name;
  IRef<ILocaleDatabase> database = LocaleDatabaseGet();
  // The program's own database answers for the user of the environment:
  // another user there is another question.
  const std::string user = UserLocaleNameGet();
  std::lock_guard<std::mutex> guard(lock);
  if (!(readFrom == database) || readForUser != user) {
    // The name is read before the two keys are updated, so a read that raises leaves the old keys
    // and the next call for this user reads again.
    name = database->UserCountryDisplayNameGet();
    readFrom = database;
    readForUser = user;
  }
  return name;
}

// ---- Raw-data resources ---------------------------------------------------------

bool RawDataResourceTextGet(const std::string& AName, std::string& AText) {
  AText.clear();
  std::string bytes;
  if (!RawDataResourceGet(AName, bytes) || bytes.empty()) return false;
  try {
    std::string_view data(bytes);
    // A leading 0xFF is taken as the start of a byte order mark and dropped with the byte after
    // it: FF FE 41 00 leaves 41 00, "A".
    if (static_cast<unsigned char>(data[0]) == 0xFF) data.remove_prefix(data.size() >= 2 ? 2 : 1);
    // An odd trailing byte is no character.
    data = data.substr(0, data.size() / 2 * 2);
    AText = Utf16LEToUtf8(data);
  } catch (...) {
    // A failed conversion is reported as false with an empty text; errors from RawDataResourceGet,
    // called before the try, still reach the caller.
    AText.clear();
    return false;
  }
  return true;
}

// ---- Module registration --------------------------------------------------------

void kyxLanguages_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check lets this function be called repeatedly without registering the unit twice.
  if (!units->IsUnitRegistered("kyxLanguages"))
    units->UnitRegister("kyxLanguages", nullptr, &TkyxLanguageInfos::InstanceFree, 2, false);
}

}  // namespace kyx
