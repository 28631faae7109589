/*
 * Answers questions about locales from ICU's data, and gives tests a database with entries of
 * their own. Callers reach the current database through LocaleDatabaseSlot, whose fallback is
 * DefaultDatabase. TIcuLocaleDatabase turns an identifier into an ICU name with LocaleNameOf and
 * reads the wanted code or display text from that name; where a language comes without a country,
 * SpecificLocaleID picks one. The user's locale is either fixed at construction or derived from
 * the environment by UserLocaleNameGet. ICU failures become empty texts, 0 or a fallback value,
 * not exceptions.
 */
#include "platform/rtl/Locale.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace kyx {

namespace {

// ICU's limit for locale names (ULOC_FULLNAME_CAPACITY) is generous for
// every name this program meets; display names get the platform's 1024.
constexpr int32_t NameCapacity = ULOC_FULLNAME_CAPACITY;
constexpr int32_t DisplayCapacity = 1024;
constexpr uint32_t EnglishUnitedStates = 0x0409;

std::string Utf16ToUtf8(const UChar* AText, int32_t ALength) {
  if (ALength <= 0) return std::string();
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  // The first call only measures: with no buffer ICU reports U_BUFFER_OVERFLOW_ERROR and the
  // length needed, so that error is expected here.
  u_strToUTF8(nullptr, 0, &length, AText, ALength, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  // ICU functions do nothing when handed an error already set, so it is cleared before the real
  // conversion. The buffer leaves no room for a terminator, which ICU treats as a mere warning,
  // and std::string keeps its own.
  error = U_ZERO_ERROR;
  u_strToUTF8(text.data(), length, nullptr, AText, ALength, &error);
  return U_FAILURE(error) ? std::string() : text;
}

using TDisplayFunc = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);

std::string DisplayText(TDisplayFunc AFunc, const std::string& ALocale, const std::string& ADisplayLocale) {
  UChar buffer[DisplayCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = AFunc(ALocale.c_str(), ADisplayLocale.c_str(), buffer, DisplayCapacity, &error);
  // A name that fills the buffer exactly comes back with this warning and is treated like one that
  // is too long.
  if (U_FAILURE(error) || error == U_STRING_NOT_TERMINATED_WARNING) return std::string();
  return Utf16ToUtf8(buffer, length);
}

using TPartFunc = int32_t (*)(const char*, char*, int32_t, UErrorCode*);

std::string LocalePart(TPartFunc AFunc, const std::string& ALocale) {
  char buffer[NameCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = AFunc(ALocale.c_str(), buffer, NameCapacity, &error);
  // A part the locale lacks has length 0 and gives an empty text, the same as a failure; callers
  // test for a country that way.
  if (U_FAILURE(error) || length <= 0 || length >= NameCapacity) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

// Fills in the parts a name leaves out, so "de" becomes "de_Latn_DE"; a name ICU cannot complete
// is returned as it came.
std::string LikelyLocale(const std::string& ALocale) {
  char buffer[NameCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = uloc_addLikelySubtags(ALocale.c_str(), buffer, NameCapacity, &error);
  if (U_FAILURE(error) || length <= 0 || length >= NameCapacity) return ALocale;
  return std::string(buffer, static_cast<size_t>(length));
}

// The ICU name of a locale identifier; empty when ICU has none.
std::string LocaleNameOf(uint32_t ALocaleID) {
  if (ALocaleID == 0) return std::string();
  char buffer[NameCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(ALocaleID, buffer, NameCapacity, &error);
  if (U_FAILURE(error) || length <= 0 || length >= NameCapacity) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

// The identifier of the locale with both language and country that stands
// for ALocale: itself when it names a country, else the language's main
// country ("de" gives German of Germany); 0 when ICU knows none. ICU's table
// knows "de_DE" but not "de_Latn_DE", and "sr_Latn_RS" but not "sr_RS" for
// every script, so the name without the script is tried first.
uint32_t SpecificLocaleID(const std::string& ALocale) {
  const std::string likely = LikelyLocale(ALocale);
  const std::string language = LocalePart(uloc_getLanguage, likely);
  // Read from ALocale, not from likely, so a script counts only when the caller named one. "de"
  // tries "de_DE" and then "de_Latn_DE", while "sr_Latn_RS" tries its full name first and "sr_RS"
  // after it.
  const std::string script = LocalePart(uloc_getScript, ALocale);
  const std::string country = LocalePart(uloc_getCountry, likely);
  if (language.empty() || country.empty()) return 0;
  std::vector<std::string> candidates;
  if (!script.empty()) candidates.push_back(language + "_" + script + "_" + country);
  candidates.push_back(language + "_" + country);
  candidates.push_back(likely);
  for (const std::string& candidate : candidates) {
    const uint32_t id = uloc_getLCID(candidate.c_str());
    // Identifiers of 8 bits name a language without a country.
    if (id > 0xFF) return id;
  }
  return 0;
}

class TIcuLocaleDatabase : public TInterfacedObject, public ILocaleDatabase {
public:
  TIcuLocaleDatabase(std::string ADisplayLocale, std::string AUserLocale)
      : FDisplayLocale(std::move(ADisplayLocale)), FUserLocale(std::move(AUserLocale)) {}
  // The user of the environment, read again at every question.
  TIcuLocaleDatabase() : FFollowsEnvironment(true) {}

  std::vector<uint32_t> LocaleIDsGet() override {
    std::vector<uint32_t> ids;
    std::set<uint32_t> seen;
    const int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
      const char* name = uloc_getAvailable(i);
      if (name == nullptr || LocalePart(uloc_getCountry, name).empty()) continue;
      // LocaleValueGet has to turn the identifier back into a name, so one that does not survive
      // the round trip is left out.
      const uint32_t id = uloc_getLCID(name);
      // Only identifiers that lead back to a locale of that country count.
      if (id <= 0xFF || LocalePart(uloc_getCountry, LocaleNameOf(id)).empty()) continue;
      // Should several ICU names share an identifier, the first keeps its place in the order.
      if (seen.insert(id).second) ids.push_back(id);
    }
    return ids;
  }

  bool LocaleValueGet(uint32_t ALocaleID, TLocaleValue AValue, std::string& AText) override {
    AText.clear();
    const std::string name = LocaleNameOf(ALocaleID);
    if (name.empty()) return false;
    switch (AValue) {
      case lvLanguageDisplayName: AText = DisplayText(uloc_getDisplayName, name, DisplayLocale()); break;
      case lvCountryDisplayName: AText = DisplayText(uloc_getDisplayCountry, name, DisplayLocale()); break;
      case lvISO639LanguageName: AText = LocalePart(uloc_getLanguage, name); break;
      case lvISO3166CountryName: AText = LocalePart(uloc_getCountry, name); break;
      case lvLanguageID: {
        // An identifier of a language alone needs a country first: 0x07 is "de", which
        // SpecificLocaleID makes 0x0407, so the text is "0407".
        const uint32_t id = LocalePart(uloc_getCountry, name).empty() ? SpecificLocaleID(name) : ALocaleID;
        if (id == 0) return false;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(id & 0xFFFF));
        AText = buffer;
        break;
      }
    }
    // An empty value counts as unknown: the country code of 0x07 gives false, since "de" names no
    // country.
    return !AText.empty();
  }

  uint32_t UILanguageGet() override {
    const uint32_t id = SpecificLocaleID(UserLocale());
    return id != 0 ? id : EnglishUnitedStates;
  }

  std::string UserCountryDisplayNameGet() override {
    // The completed name supplies a country the user's locale leaves out, so a plain "de" counts
    // as DE.
    const std::string country = LocalePart(uloc_getCountry, LikelyLocale(UserLocale()));
    if (country.empty()) return std::string();
    // ICU takes the country from a locale name, so one is built with the undetermined language:
    // "und_DE" gives "Germany" in English.
    return DisplayText(uloc_getDisplayCountry, "und_" + country, DisplayLocale());
  }

private:
  std::string DisplayLocale() const { return FFollowsEnvironment ? UserLocaleNameGet() : FDisplayLocale; }
  std::string UserLocale() const { return FFollowsEnvironment ? UserLocaleNameGet() : FUserLocale; }

  std::string FDisplayLocale;
  std::string FUserLocale;
  // When set, the two names above stay empty and unused, and the environment is read instead.
  bool FFollowsEnvironment = false;
};

IRef<ILocaleDatabase> DefaultDatabase() {
  // Created on first use, which C++ makes thread-safe for a local static, and then shared by later
  // callers.
  static const IRef<ILocaleDatabase> database = MakeRef<TIcuLocaleDatabase>();
  return database;
}

}  // namespace

// Constant-initialised with the address of the fallback, so the slot is ready before any dynamic
// initialisation runs.
constinit TServiceSlot<ILocaleDatabase> LocaleDatabaseSlot{&DefaultDatabase};

IRef<ILocaleDatabase> LocaleDatabaseGet() { return LocaleDatabaseSlot.Get(); }

IRef<ILocaleDatabase> LocaleDatabaseSet(IRef<ILocaleDatabase> ADatabase) {
  return LocaleDatabaseSlot.Set(std::move(ADatabase));
}

IRef<ILocaleDatabase> IcuLocaleDatabaseCreate(const std::string& ADisplayLocale, const std::string& AUserLocale) {
  return MakeRef<TIcuLocaleDatabase>(ADisplayLocale, AUserLocale);
}

std::string LocaleNameFromPosix(const std::string& APosixLocale) {
  std::string name = APosixLocale;
  std::string modifier;
  // The modifier follows the codeset, as in "sr_RS.UTF-8@latin", so it is saved before the cut at
  // the dot removes it.
  if (const size_t at = name.find('@'); at != std::string::npos) {
    modifier = name.substr(at + 1);
    name.erase(at);
  }
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  std::replace(name.begin(), name.end(), '-', '_');
  // Tested after the cuts, so "C.UTF-8" counts as "C".
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  // Only these two modifiers add a script; others, such as "euro", are dropped. "sr_RS" with
  // "latin" becomes "sr_Latn_RS", and plain "sr" becomes "sr_Latn".
  if (modifier == "latin" || modifier == "cyrillic") {
    const std::string script = modifier == "latin" ? "Latn" : "Cyrl";
    const size_t underscore = name.find('_');
    name = underscore == std::string::npos ? name + "_" + script
                                           : name.substr(0, underscore) + "_" + script + name.substr(underscore);
  }
  return name;
}

std::string UserLocaleNameGet() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LocaleNameFromPosix(value);
  }
  return LocaleNameFromPosix(std::string());
}

// ---- TFakeLocaleDatabase --------------------------------------------------------

struct TFakeLocaleDatabase::TState {
  // Guards the fields below. The const reader can lock it too, because a unique_ptr does not pass
  // its constness on to the state.
  std::mutex Lock;
  std::vector<TLocale> Locales;
  uint32_t UILanguage = EnglishUnitedStates;
  std::string UserCountry;
  int32_t UserCountryReads = 0;
};

TFakeLocaleDatabase::TFakeLocaleDatabase() : FState(std::make_unique<TState>()) {}
TFakeLocaleDatabase::~TFakeLocaleDatabase() = default;

void TFakeLocaleDatabase::LocaleAdd(const TLocale& ALocale) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->Locales.push_back(ALocale);
}

void TFakeLocaleDatabase::UILanguageSet(uint32_t ALocaleID) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->UILanguage = ALocaleID;
}

void TFakeLocaleDatabase::UserCountryDisplayNameSet(const std::string& AName) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->UserCountry = AName;
}

int32_t TFakeLocaleDatabase::UserCountryReads() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->UserCountryReads;
}

std::vector<uint32_t> TFakeLocaleDatabase::LocaleIDsGet() {
  std::lock_guard<std::mutex> lock(FState->Lock);
  std::vector<uint32_t> ids;
  for (const TLocale& locale : FState->Locales) ids.push_back(locale.ID);
  return ids;
}

bool TFakeLocaleDatabase::LocaleValueGet(uint32_t ALocaleID, TLocaleValue AValue, std::string& AText) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  AText.clear();
  // Points into Locales, so it is valid only while the lock is held.
  const TLocale* found = nullptr;
  for (const TLocale& locale : FState->Locales) {
    // An identifier up to 0xFF is matched by language: 0x07 finds 0x0407 or 0x0C07, whichever was
    // added first.
    const bool match = ALocaleID > 0xFF ? locale.ID == ALocaleID : (locale.ID & 0xFF) == ALocaleID;
    if (match) {
      found = &locale;
      break;
    }
  }
  if (found == nullptr) return false;
  switch (AValue) {
    case lvLanguageDisplayName: AText = found->LanguageDisplayName; break;
    case lvCountryDisplayName: AText = found->CountryDisplayName; break;
    case lvISO639LanguageName: AText = found->LanguageCode; break;
    case lvISO3166CountryName: AText = found->CountryCode; break;
    case lvLanguageID: {
      char buffer[16];
      // Built from the entry found, not from the identifier asked for: 0x07 gives "0407" when that
      // is the entry.
      std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(found->ID & 0xFFFF));
      AText = buffer;
      break;
    }
  }
  // A field the test left empty reads as a value the database does not have.
  return !AText.empty();
}

uint32_t TFakeLocaleDatabase::UILanguageGet() {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->UILanguage;
}

std::string TFakeLocaleDatabase::UserCountryDisplayNameGet() {
  std::lock_guard<std::mutex> lock(FState->Lock);
  ++FState->UserCountryReads;
  return FState->UserCountry;
}

}  // namespace kyx
