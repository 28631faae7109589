/*
 * Shapes text for the rest of the program: it cuts and joins strings, makes captions from
 * identifiers and enum values, names flags and error codes, and reads and writes numbers.
 * Functions that count or compare characters decode UTF-8 to code points, work on those and encode
 * the result; plain cuts stay on bytes. Captions pass through one state machine, TCaptionBuilder.
 * Metric texts go from a decimal exponent to a row of the prefix table, which points to shared
 * symbol variables. A text registry that is to receive those variables must be in TextRegistrySlot
 * before the unit is initialised.
 */
#include "platform/rtl/SysUtils.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxCommon_Registration.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

namespace {

// ---- UTF-8 as code points ---------------------------------------------------
// Bytes that are not valid UTF-8 become U+DC80..U+DCFF and are written back
// as the same bytes, so that no text is altered by passing through.

std::u32string Decode(std::string_view S) { return Utf8Decode(S, bbEscape); }

// Reverses Decode. Both must use the same escape mode, or bytes that are not valid UTF-8 would not
// come back unchanged.
std::string Encode(std::u32string_view S) { return Utf8Encode(S, bbEscape); }

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsLowerAscii(char32_t c) { return c >= 'a' && c <= 'z'; }
bool IsUpperAscii(char32_t c) { return c >= 'A' && c <= 'Z'; }
// ASCII alone counts here, so an accented letter is no identifier character, whatever the locale.
bool IsIdentChar(char32_t c) { return IsDigit(c) || IsLowerAscii(c) || IsUpperAscii(c) || c == '_'; }

// A character that differs from its upper-case form (Unicode case tables of
// the C library; ASCII alone when they are missing).
bool CharIsLower(char32_t c) { return UpperCaseSimple(c) != c; }

}  // namespace

// ---- Prefixes and suffixes -----------------------------------------------------

bool PrefixMatch(std::string_view AValue, std::string_view APrefix, bool AAllowEqual, int32_t AMaxLength) {
  // The comparison runs on code points, so AMaxLength counts characters and cannot cut a
  // multi-byte character in half.
  std::u32string prefix = Decode(APrefix);
  size_t n = prefix.size();
  if (AMaxLength > 0 && static_cast<size_t>(AMaxLength) < n) n = static_cast<size_t>(AMaxLength);
  // An empty prefix matches nothing. PrefixEnsure and PrefixRemoveCheck rely on this rule, and it
  // differs from SuffixMatch, where an empty suffix matches.
  if (n == 0) return false;
  std::u32string value = Decode(AValue);
  if (value.size() < n) return false;
  // Without AAllowEqual something must follow the compared part: "abc" then does not match the
  // prefix "abc", but "abcd" does.
  if (!AAllowEqual && value.size() == n) return false;
  return value.compare(0, n, prefix, 0, n) == 0;
}

std::string PrefixReplace(std::string_view AValue, std::string_view APrefix, std::string_view ANewPrefix) {
  if (!PrefixMatch(AValue, APrefix)) return std::string(AValue);
  std::string r(ANewPrefix);
  // The cut uses the byte length of APrefix, which fits because equal code points stand for equal
  // bytes at the start of AValue.
  r.append(AValue.substr(APrefix.size()));
  return r;
}

std::string PrefixRemove(std::string_view AValue, std::string_view APrefix) {
  return PrefixReplace(AValue, APrefix, {});
}

std::string PrefixRemoveCheck(std::string_view AValue, std::string_view APrefix) {
  // An empty APrefix fails this assertion too, since PrefixMatch refuses it.
  KYX_ASSERT_MSG(PrefixMatch(AValue, APrefix), "Prefix not present");
  return PrefixRemove(AValue, APrefix);
}

std::string PrefixEnsure(std::string_view AValue, std::string_view APrefix) {
  // An empty prefix would never match, so asking for one is treated as a caller's mistake.
  KYX_ASSERT(!APrefix.empty());
  if (PrefixMatch(AValue, APrefix)) return std::string(AValue);
  std::string r(APrefix);
  r.append(AValue);
  return r;
}

// Compares bytes with exact letter case. An empty suffix matches any text, so SuffixRemove then
// returns the text whole and SuffixReplace simply appends.
bool SuffixMatch(std::string_view AValue, std::string_view ASuffix) { return AValue.ends_with(ASuffix); }

std::string SuffixRemove(std::string_view AValue, std::string_view ASuffix) {
  KYX_ASSERT_MSG(SuffixMatch(AValue, ASuffix), "Suffix not present");
  return std::string(AValue.substr(0, AValue.size() - ASuffix.size()));
}

// Changes AValue in place and returns true, or leaves it untouched and returns false when the
// suffix is not there.
bool SuffixReplace(std::string& AValue, std::string_view ASuffix, std::string_view ANewSuffix) {
  if (!SuffixMatch(AValue, ASuffix)) return false;
  AValue.resize(AValue.size() - ASuffix.size());
  AValue.append(ANewSuffix);
  return true;
}

// Appends just the part of AText that AValue does not already end with. For "file.tx" and ".txt"
// the last character x is found at position 3 of AText, the two characters before it match as
// well, and the remaining "t" is added, giving "file.txt".
std::string SuffixEnsure(std::string_view AValue, std::string_view AText) {
  KYX_ASSERT(!AText.empty());
  if (AValue.empty()) return std::string(AText);
  const std::u32string v = Decode(AValue), t = Decode(AText);
  const size_t lv = v.size(), lt = t.size();
  // i: the largest (1-based) position in AText, not above the shorter
  // length, that holds the last character of AValue.
  size_t i = std::min(lv, lt);
  while (i > 0 && t[i - 1] != v[lv - 1]) --i;
  if (i == 0) return std::string(AValue) + std::string(AText);
  // Position i already matches, so the comparison walks backwards from the character before it. j
  // counts the matched characters and has to reach i for the start of AText to be present.
  size_t j = 1;
  while (j < i && j < lv && v[lv - 1 - j] == t[i - 1 - j]) ++j;
  if (j < i) return std::string(AValue) + std::string(AText);
  // The whole of AText is already at the end, so there is nothing to add.
  if (i == lt) return std::string(AValue);
  return std::string(AValue) + Encode(std::u32string_view(t).substr(i));
}

// ---- Splitting, joining, arrays ---------------------------------------------

namespace {

// Joins in two passes, first planning the offsets, then copying into a string of the exact size.
// Offsets are 1-based, so 0 can mean "no delimiter here". For "ab" and "c" with ", " the first
// item has offset 1 and its delimiter 3, the second has offset 5, and the total is 5 + 1 - 1 = 5
// bytes.
template <class TItems>
std::string JoinPlanned(const TItems& AValues, std::string_view ADelimiter) {
  const size_t n = AValues.size();
  if (n == 0) return {};
  // Every offset is known before the one allocation of the result.
  std::vector<TAOS_ToString_ValueInfo> plan(n);
  const int64_t dl = static_cast<int64_t>(ADelimiter.size());
  size_t k = 0;
  for (const auto& item : AValues) {
    TAOS_ToString_ValueInfo& e = plan[k];
    e[aostostringvitOffset] = k == 0 ? 1 : plan[k - 1][aostostringvitDelimiterOffset] + dl;
    e[aostostringvitLength] = static_cast<int64_t>(std::string_view(item).size());
    e[aostostringvitDelimiterOffset] = e[aostostringvitOffset] + e[aostostringvitLength];
    ++k;
  }
  // No delimiter follows the last item. The zero is what the copying loop tests, and without it
  // the delimiter would be written past the end of the result.
  plan[n - 1][aostostringvitDelimiterOffset] = 0;
  std::string r(static_cast<size_t>(plan[n - 1][aostostringvitOffset] + plan[n - 1][aostostringvitLength] - 1), '\0');
  k = 0;
  for (const auto& item : AValues) {
    const TAOS_ToString_ValueInfo& e = plan[k++];
    std::string_view s(item);
    // Empty items are skipped because an empty last item has an offset one past the end of the
    // string.
    if (!s.empty()) std::memcpy(&r[static_cast<size_t>(e[aostostringvitOffset] - 1)], s.data(), s.size());
    if (dl > 0 && e[aostostringvitDelimiterOffset] > 0)
      std::memcpy(&r[static_cast<size_t>(e[aostostringvitDelimiterOffset] - 1)], ADelimiter.data(), ADelimiter.size());
  }
  return r;
}

}  // namespace

std::string StringsJoin(std::span<const std::string> AValues, std::string_view ADelimiter) {
  return JoinPlanned(AValues, ADelimiter);
}

std::string StringsJoin(std::initializer_list<std::string_view> AValues, std::string_view ADelimiter) {
  return JoinPlanned(AValues, ADelimiter);
}

// Empty pieces at the start and in the middle are kept, but one after a closing delimiter is
// dropped: "a,,b," gives "a", "" and "b". An empty text gives no pieces.
std::vector<std::string> StringSplit(std::string_view AText, std::string_view ADelimiter) {
  KYX_ASSERT(!ADelimiter.empty());
  std::vector<std::string> r;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t p = AText.find(ADelimiter, start);
    if (p == std::string_view::npos) {
      if (start < AText.size()) r.emplace_back(AText.substr(start));
      break;
    }
    r.emplace_back(AText.substr(start, p - start));
    start = p + ADelimiter.size();
  }
  return r;
}

// Each character of ADelimiters separates on its own, and empty pieces are dropped, unlike in
// StringSplit. Both texts are decoded so that a multi-byte delimiter is matched as one character.
std::vector<std::string> StringSplitByChars(std::string_view AText, std::string_view ADelimiters) {
  const std::u32string text = Decode(AText), delims = Decode(ADelimiters);
  std::vector<std::string> r;
  std::u32string piece;
  for (char32_t c : text) {
    if (delims.find(c) != std::u32string::npos) {
      if (!piece.empty()) r.push_back(Encode(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) r.push_back(Encode(piece));
  return r;
}

std::vector<std::string> StringArrayOf(std::initializer_list<std::string_view> AValues) {
  return std::vector<std::string>(AValues.begin(), AValues.end());
}

namespace {

// Brackets changes of a list in one update, also when they fail.
class TUpdateBracket {
public:
  // The list must outlive the bracket, which keeps just the pointer. Copying is disabled because a
  // copy would call EndUpdate a second time for one BeginUpdate.
  explicit TUpdateBracket(TStrings* AList) : FList(AList) { FList->BeginUpdate(); }
  ~TUpdateBracket() { FList->EndUpdate(); }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
  TStrings* FList;
};

}  // namespace

void StringSplitToList(std::string_view AText, std::string_view ADelimiter, TStrings* AList) {
  KYX_ASSERT(AList != nullptr);
  // Splitting comes before Clear, so AText may be a view of a string held by the list, and a
  // failed split leaves the list as it was.
  const std::vector<std::string> pieces = StringSplit(AText, ADelimiter);
  TUpdateBracket update(AList);
  AList->Clear();
  for (const std::string& piece : pieces) AList->Add(piece);
}

std::vector<std::string> StringsToArray(const TStrings* AList) {
  KYX_ASSERT(AList != nullptr);
  return AList->ToStringArray();
}

// With AAppend the items are added after the present lines. Otherwise the list is made equal to
// AItems by dropping surplus lines from the end, overwriting the lines that remain and adding what
// is still lacking.
void StringsFromArray(std::span<const std::string> AItems, TStrings* AList, bool AAppend) {
  KYX_ASSERT(AList != nullptr);
  TUpdateBracket update(AList);
  if (AAppend) {
    for (const std::string& item : AItems) AList->Add(item);
    return;
  }
  const int32_t n = static_cast<int32_t>(AItems.size());
  while (AList->Count() > n) AList->Delete(AList->Count() - 1);
  for (int32_t i = 0; i < n; ++i) {
    if (i < AList->Count())
      AList->SetStrings(i, AItems[static_cast<size_t>(i)]);
    else
      AList->Add(AItems[static_cast<size_t>(i)]);
  }
}

std::unique_ptr<TStringList> SortedStringListCreate(bool ACaseSensitive) {
  auto list = std::make_unique<TStringList>();
  list->SetCaseSensitive(ACaseSensitive);
  // Adding a text that is already present raises an error instead of being ignored. ACaseSensitive
  // decides whether "A" and "a" count as the same text.
  list->SetDuplicates(dupError);
  list->SetSorted(true);
  return list;
}

void StringsAddUnique(TStrings* AList, const std::string& AText) {
  KYX_ASSERT(AList != nullptr);
  // The list's own IndexOf decides what counts as equal, so its case setting applies.
  if (AList->IndexOf(AText) < 0) AList->Add(AText);
}

void StringsAddUniqueArray(TStrings* AList, std::initializer_list<std::string_view> ATexts) {
  // Each text is looked up after the earlier ones were added, so duplicates within ATexts are
  // dropped as well.
  for (std::string_view text : ATexts) StringsAddUnique(AList, std::string(text));
}

void StringsAddUniqueFmt(TStrings* AList, std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
  StringsAddUnique(AList, Format(AFormat, AArgs));
}

// The lines stay in the list with null objects. An object may be attached to one line only,
// because every line's object is deleted. A null list is accepted and nothing happens.
void StringsObjectsFree(TStrings* AList) {
  if (!AList) return;
  for (int32_t i = 0; i < AList->Count(); ++i) {
    TObject* object = AList->Objects(i);
    // The reference goes first, so that a list owning its objects cannot free it again.
    AList->SetObjects(i, nullptr);
    delete object;
  }
}

// Clears the list and fills it with ACount entries, taking the object from the return value of
// AItemGet and the caption from its second argument.
void TkyxStringUtils::ItemsFill(TStrings* AList, size_t ACount, bool ACaptionAssigned,
                                const std::function<TObject*(size_t AIndex, std::string& ACaption)>& AItemGet) {
  KYX_ASSERT(AList != nullptr);
  KYX_ASSERT_MSG(ACaptionAssigned, "Caption function not assigned");
  TUpdateBracket update(AList);
  AList->Clear();
  AList->SetCapacity(static_cast<int32_t>(ACount));
  std::string caption;
  // Entries are fetched from the last index to the first, so in an unsorted list item ACount - 1
  // comes on top. The unsigned counter is tested before it is decreased, which ends the loop at 0
  // without wrapping round.
  for (size_t i = ACount; i-- > 0;) {
    // The same caption string is passed to each call, so a callback that does not set it leaves
    // the caption of the previous item.
    TObject* object = AItemGet(i, caption);
    AList->AddObject(caption, object);
  }
}

namespace {


// Returns the 0-based index of the first item equal to AText with letter case ignored, or -1.
// Templated so that both list types share the search.
template <class TItems>
int32_t TextIndexOfIn(std::string_view AText, const TItems& AValues) {
  int32_t i = 0;
  for (const auto& item : AValues) {
    if (SameText(AText, item)) return i;
    ++i;
  }
  return -1;
}

}  // namespace

int32_t TextIndexOf(std::string_view AText, std::span<const std::string> AValues) {
  return TextIndexOfIn(AText, AValues);
}

int32_t TextIndexOf(std::string_view AText, std::initializer_list<std::string_view> AValues) {
  return TextIndexOfIn(AText, AValues);
}

// Counts code points, not bytes, and ignores the case of ASCII letters only. "Größe" and "GRöSSE"
// share 3 characters, although these take 4 bytes, so the result must not be used to cut the UTF-8
// text.
int32_t CommonPrefixLengthText(std::string_view A, std::string_view B) {
  const std::u32string a = Decode(A), b = Decode(B);
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && UpperCaseAscii(a[i]) == UpperCaseAscii(b[i])) ++i;
  return static_cast<int32_t>(i);
}

void StrTrailingNullRemove(std::string& AText) {
  // Removes one null at most; a second one before it stays.
  if (!AText.empty() && AText.back() == '\0') AText.pop_back();
}

// ---- Identifiers and captions ---------------------------------------------------

std::string IdentValidate(std::string_view AText) {
  // Decoding first makes a multi-byte character become a single underscore instead of one per
  // byte. A leading digit is left alone, so the result can still begin with one.
  std::u32string t = Decode(AText);
  for (char32_t& c : t)
    if (!IsIdentChar(c)) c = '_';
  return Encode(t);
}

namespace {

// After these no separator is inserted.
bool IsNoSeparatorChar(char32_t c) {
  switch (c) {
    case '(': case '*': case '+': case '-': case '.': case '/': case '[': case '\\':
    case '^': case '{': case '|': case '~': case 0x00A0: case 0x00AB: case 0x00B0: case 0x00B1:
      return true;
    default:
      return false;
  }
}

// A word spelled out in an identifier and the sign it stands for in the caption. Letter case must
// match exactly, so "Per" is left as it is.
struct TEscapeWord {
  std::u32string_view Word;
  std::u32string_view Text;
};

// Searched in this order; the first match wins.
constexpr TEscapeWord CEscapeWords[] = {
    {U"dot", U"."},       {U"per", U"/"},      {U"div", U"/"},       {U"bslsh", U"\\"},   {U"plus", U"+"},
    {U"hyph", U"-"},      {U"rbro", U"("},     {U"rbrc", U")"},      {U"sqbro", U"["},    {U"sqbrc", U"]"},
    {U"cbro", U"{"},      {U"cbrc", U"}"},     {U"percent", U"%"},   {U"percents", U"%"}, {U"at", U"@"},
    {U"pow", U"^"},       {U"vbar", U"|"},     {U"tild", U"~"},      {U"aqmo", U"\u00AB"}, {U"degree", U"\u00B0"},
    {U"degrees", U"\u00B0"}, {U"plmn", U"\u00B1"}, {U"Mu", U"\u00B5"}, {U"mdot", U"\u00B7"}, {U"aqmc", U"\u00BB"},
    {U"prod", U"*"},
};

// Accepts identifiers joined by dots. Each part must be non-empty, consist of ASCII letters,
// digits and underscores, and not begin with a digit, so "a.b_1" passes while "a..b", "a." and
// "a.1" do not.
bool IsValidIdentWithDots(std::u32string_view AName) {
  if (AName.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = AName.find(U'.', start);
    std::u32string_view part = AName.substr(start, dot == std::u32string_view::npos ? std::u32string_view::npos : dot - start);
    if (part.empty() || IsDigit(part[0])) return false;
    for (char32_t c : part)
      if (!IsIdentChar(c)) return false;
    if (dot == std::u32string_view::npos) return true;
    start = dot + 1;
  }
}

// Reads a name once from left to right and writes the caption into R. p and pp are the previous
// character and the one before it, c is the length of the run of equal characters ending at p, and
// w is the length of the current word. Nothing resets this state, so an instance serves for one
// Build.
class TCaptionBuilder {
public:
  explicit TCaptionBuilder(std::u32string_view ASeparator) : FSep(ASeparator) {}

  std::u32string Build(std::u32string_view AName) {
    const size_t n = AName.size();
    for (size_t idx = 0; idx < n; ++idx) {
      const char32_t x = AName[idx];
      // Kept because c is about to restart for x, while SeparatorNeeded must still know how many
      // underscores came just before.
      const int c0 = c;
      // This must run before c changes, because UnderscoreRunEnd reads the length of the finished
      // run from c.
      if (p == '_' && x != '_') UnderscoreRunEnd(false);
      c = (x == p) ? c + 1 : 1;
      // A digit after "point" turns that word into a decimal point: "Value2point5" has reached
      // "Value 2point" here, loses the last four letters and has the remaining p overwritten, and
      // ends as "Value 2.5".
      if (IsDigit(x) && p == 't' && EndsWithPoint()) {
        R.resize(R.size() - 4);
        R.back() = '.';
        // With p still a letter, the branch for closing numbers below would take the 5 and write
        // "#5".
        p = '.';
      }
      if (IsLowerAscii(x) || x == '-') {
        if (p == '_') {
          // The first letter after an underscore starts a word and keeps its lower case.
          w = 1;
          if (SeparatorNeeded(c0)) R += FSep;
          R.push_back(x);
        } else {
          R.push_back(x);
          ++w;
        }
      } else if (IsDigit(x)) {
        uint32_t number;
        // A number that closes the name gets a number sign: "Channel12" and "Channel_12" both
        // become "Channel #12". Passing through an integer drops leading zeros, so "Item007" gives
        // "Item #7". After a capital, as in "X1", the digits stay attached.
        if ((p == '_' || IsLowerAscii(p)) && DecimalIntegerAt(AName.substr(idx), number)) {
          if (SeparatorNeeded(c0)) R += FSep;
          R.push_back('#');
          for (char ch : std::to_string(number)) R.push_back(static_cast<char32_t>(ch));
          // The number was the rest of the name, so the loop has nothing left to read.
          return R;
        }
        // Digits that follow a digit or a capital belong to the same word.
        if (IsDigit(p) || IsUpperAscii(p)) {
          R.push_back(x);
          ++w;
        } else {
          if (SeparatorNeeded(c0)) R += FSep;
          R.push_back(x);
          w = 1;
        }
      } else if (IsUpperAscii(x)) {
        if (R.empty()) {
          R.push_back(x);
          w = 1;
        } else if (p != '-' && !IsUpperAscii(p) && w != 1 && pp != 0 && pp != ' ' && pp != '-') {
          // A capital starts a new word after a lower-case letter, a digit or an underscore, as in
          // "LineColor" giving "Line Color". It does not after another capital or after a word of
          // one letter, so "HTMLText" and "xPos" stay in one piece.
          if (SeparatorNeeded(c0)) R += FSep;
          R.push_back(x);
          w = 1;
        } else {
          R.push_back(x);
          ++w;
        }
      } else if (x == '_') {
        // The underscore itself is not written. A length of 0 tells the branch for capitals that
        // no one-letter word is open, so "A_B" becomes "A B".
        w = 0;
      }
      pp = p;
      p = x;
    }
    // The last word has not been checked for an escape word yet, because that happens when a word
    // ends. A closing run of underscores does it through UnderscoreRunEnd, which then writes no
    // comma or hyphen.
    if (p == '_')
      UnderscoreRunEnd(true);
    else
      EscapeWordApply();
    return R;
  }

private:
  std::u32string_view FSep;
  std::u32string R;
  char32_t p = 0, pp = 0;
  int c = 0, w = 0;

  // Letter case is ignored here, but Build also wants the last letter to be a lower-case t.
  bool EndsWithPoint() const {
    static constexpr std::u32string_view CPoint = U"POINT";
    if (R.size() < 5) return false;
    for (size_t i = 0; i < 5; ++i)
      if (UpperCaseAscii(R[R.size() - 5 + i]) != CPoint[i]) return false;
    return true;
  }

  // The rest of the name is a decimal integer (digits only, within 32 bits).
  static bool DecimalIntegerAt(std::u32string_view ARest, uint32_t& AValue) {
    uint64_t v = 0;
    for (char32_t ch : ARest) {
      if (!IsDigit(ch)) return false;
      v = v * 10 + (ch - '0');
      // Tested after each digit, so a long run of digits is refused well before the 64-bit value
      // could overflow.
      if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    }
    AValue = static_cast<uint32_t>(v);
    return !ARest.empty();
  }

  // Nothing precedes the first word, and signs such as "/" or "(" bind to what follows them.
  bool SeparatorNeeded(int c0) const {
    if (R.empty()) return false;
    return (c0 == 2 && p == '_' && pp == '_') || !IsNoSeparatorChar(R.back());
  }

  // One underscore separates words, two add a comma, three a hyphen.
  void UnderscoreRunEnd(bool AFinal) {
    int run = c;
    // The word before the run is complete, so an escape word at its end is replaced before a comma
    // or hyphen is put behind it.
    if (run >= 1 && run <= 3) EscapeWordApply();
    if (AFinal) return;
    // Longer runs are taken apart in threes: five underscores give a hyphen and then a comma.
    // "A___B" becomes "A-B" and "A__B" becomes "A, B", where the separator is added later by the
    // caller.
    while (run > 2) {
      R.push_back('-');
      run -= 3;
    }
    if (run == 2 && !R.empty()) R.push_back(',');
  }

  // Replaces an escape word at the end of R by its sign and removes the separator before it. In
  // "m_per_s" R is "m per" when the second underscore ends; it becomes "m/", and since no
  // separator follows "/", the caption is "m/s".
  void EscapeWordApply() {
    for (const TEscapeWord& e : CEscapeWords) {
      if (R == e.Word) {
        R = e.Text;
        return;
      }
      if (R.size() > e.Word.size() && std::u32string_view(R).ends_with(e.Word)) {
        R.resize(R.size() - e.Word.size());
        if (FSep.empty() || std::u32string_view(R).ends_with(FSep)) {
          R.resize(R.size() - FSep.size());
        } else if (R.empty() || !IsNoSeparatorChar(R.back())) {
          // The letters were merely the end of a longer word, as "per" is in "super", so they are
          // put back and the search goes on.
          R += e.Word;
          continue;
        }
        const size_t at = R.size();
        R += e.Text;
        // Two underscores before an escape word give the separator in place of the comma:
        // "A__plus_B" becomes "A +B".
        if (at > 0 && R[at - 1] == ',' && FSep.size() == 1) R[at - 1] = FSep[0];
        return;
      }
    }
  }
};

std::string TrimBlanks(std::string_view S) {
  // Control characters are trimmed along with spaces. The casts to unsigned keep bytes of
  // multi-byte characters from looking negative and being trimmed too.
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return std::string(S.substr(b, e - b));
}

// A subrange type takes its names and limits from the enumeration it is based on; a type without a
// base stands for itself.
const TTypeInfo* EnumBaseOf(const TTypeInfo* ATypeInfo) {
  return ATypeInfo->BaseType ? ATypeInfo->BaseType : ATypeInfo;
}

std::string OutOfBoundsText(int64_t AValue) { return Format("(out of bounds: %d)", {AValue}); }

}  // namespace

std::string IdentToCaption(std::string_view AName, std::string_view ASeparator, bool AValidate) {
  const std::u32string name = Decode(AName);
  if (AValidate) KYX_ASSERT_MSG(IsValidIdentWithDots(name), "Invalid identifier");
  const std::u32string sep = Decode(ASeparator);
  return Encode(TCaptionBuilder(sep).Build(name));
}

std::string EnumNameGet(const TTypeInfo* ATypeInfo, int64_t AValue) {
  KYX_ASSERT(ATypeInfo != nullptr);
  const TTypeInfo* base = EnumBaseOf(ATypeInfo);
  // The limits are those of the base type, so a value outside a subrange but inside its
  // enumeration still gets its name.
  if (AValue < base->MinValue || AValue > base->MaxValue) return OutOfBoundsText(AValue);
  return GetEnumName(ATypeInfo, AValue);
}

// Names that share a prefix are shown without it. Otherwise the first word of the name is dropped,
// and then any leading words that repeat the type's name.
std::string EnumCaptionGet(const TTypeInfo* ATypeInfo, int64_t AValue, std::string_view ASeparator) {
  KYX_ASSERT(ATypeInfo != nullptr);
  const TTypeInfo* base = EnumBaseOf(ATypeInfo);
  if (AValue < base->MinValue || AValue > base->MaxValue) return OutOfBoundsText(AValue);
  const std::vector<std::string>& names = base->EnumNames;
  const std::string name = GetEnumName(base, AValue);
  // The prefix that all names share (none for a single value).
  size_t L = names.empty() ? 0 : names[0].size();
  // A single name would be its own prefix and leave nothing to show.
  if (names.size() < 2) L = 0;
  for (size_t i = 1; i < names.size() && L > 0; ++i) {
    size_t k = 0, m = std::min(L, names[i].size());
    while (k < m && names[i][k] == names[0][k]) ++k;
    L = k;
  }
  // The underscore put in front keeps the text a valid identifier when the remainder begins with a
  // digit, and adds nothing to the caption. With "aosRed" and "aosBlue" the shared part is "aos",
  // and "_Red" gives "Red".
  if (L >= 1) return TrimBlanks(IdentToCaption("_" + name.substr(std::min(L, name.size())), ASeparator, true));

  // The underscore at the end keeps a closing number from being written with a number sign,
  // because the digits are then no longer the rest of the name.
  std::string C = TrimBlanks(IdentToCaption(name + "_", ASeparator, true));
  if (!ASeparator.empty()) {
    size_t s = C.find(ASeparator);
    if (s != std::string::npos) C.erase(0, s + ASeparator.size());
  }
  // The type's name is treated like the value's: the leading T goes, and so does the first word if
  // there are several. "TPenStyle" is reduced from "TPen Style" to "Style".
  std::string T = IdentToCaption(base->Name, ASeparator, true);
  if (!T.empty() && T[0] == 'T') T.erase(0, 1);
  if (!ASeparator.empty()) {
    size_t s = T.find(ASeparator);
    if (s != std::string::npos) T.erase(0, s + ASeparator.size());
  }
  size_t k = 0;
  while (k < T.size() && k < C.size() && T[k] == C[k]) ++k;
  // The match must end at a word boundary. For the value "psStyleSolid" of TPenStyle, C is "Style
  // Solid" and T is "Style"; k is 5, the length of T, so the repeated word is removed and "Solid"
  // remains.
  if (k > 1 && ((ASeparator.size() == 1 && C[k - 1] == ASeparator[0]) || k == T.size())) {
    C.erase(0, k);
    // When all of the type's words matched, the separator after them would
    // otherwise lead the caption.
    if (!ASeparator.empty() && C.starts_with(ASeparator)) C.erase(0, ASeparator.size());
  }
  return C;
}

// Finds the property of AInstance that currently returns AObject and gives its name as a caption
// with spaces. The first match counts, and the text is empty when there is none or AInstance is
// null.
std::string PropNameOfObjectGet(const TObject* AObject, const TObject* AInstance) {
  if (!AInstance) return {};
  for (const TPropInfo* prop : GetPropInfos(AInstance->ClassType())) {
    const TTypeInfo* type = prop->PropType();
    // Properties that are not of class type or cannot be read are passed over, so GetObjectProp is
    // called just for those that can hold an object.
    if (!type || type->Kind != tkClass || !prop->HasGetter()) continue;
    if (GetObjectProp(AInstance, prop) == AObject) return IdentToCaption(prop->Name, " ", true);
  }
  return {};
}

std::vector<std::string> StringTokensParse(std::string_view AText) {
  const std::u32string text = Decode(AText);
  // Class 0 is a separator, 1 a lower-case letter, and 2 anything else, which puts digits and
  // letters without case together with the capitals.
  auto classOf = [](char32_t ch) -> int {
    switch (ch) {
      case '\t': case '\n': case '\r': case ' ': case ',': case ';': case 0x00A0:
        return 0;
      default:
        break;
    }
    return CharIsLower(ch) ? 1 : 2;
  };
  // Action by previous and current class: 0 end, 1 start, 2 emit, 3 continue.
  static constexpr int CActions[3][3] = {{0, 1, 1}, {2, 3, 2}, {2, 3, 3}};
  // A token ends at a separator or where class 2 follows class 1, while class 2 followed by class
  // 1 continues. "Line2Color" therefore gives "Line" and "2Color".
  std::vector<std::string> r;
  r.reserve(text.size() / 2 + 1);
  int prev = 0;
  size_t start = 0;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    int cur = classOf(text[i]);
    switch (CActions[prev][cur]) {
      case 0:
        open = false;
        break;
      case 1:
        start = i;
        open = true;
        break;
      case 2:
        if (open) r.push_back(Encode(std::u32string_view(text).substr(start, i - start)));
        // The current character opens the next token unless it is a separator, in which case open
        // becomes false and start is set anew later.
        start = i;
        open = cur != 0;
        break;
      default:
        break;
    }
    prev = cur;
  }
  // The loop emits a token when the following character ends it, so one that reaches the end of
  // the text is still waiting here.
  if (open) r.push_back(Encode(std::u32string_view(text).substr(start)));
  return r;
}


// ---- Flag and option texts -------------------------------------------------------

namespace {

// The platform's type codes of open-array arguments, which the error names.
int32_t ArgTypeCodeOf(const TVarRec& A) {
  // Integers are told apart by size, since TVarRec holds them as wide values: those that fit 32
  // bits signed are named as the plain integer type, larger ones as the 64-bit type.
  switch (A.Kind()) {
    case TVarRec::TKind::Int:
      return A.AsInt() >= INT32_MIN && A.AsInt() <= INT32_MAX ? 0 : 16;  // vtInteger, vtInt64
    case TVarRec::TKind::UInt:
      return A.AsUInt() <= uint64_t(INT32_MAX) ? 0 : 16;
    case TVarRec::TKind::Bool:
      return 1;   // vtBoolean
    case TVarRec::TKind::Char:
      return 2;   // vtChar
    case TVarRec::TKind::Float:
      return 3;   // vtExtended
    case TVarRec::TKind::Pointer:
      return 5;   // vtPointer
    case TVarRec::TKind::String:
      return 17;  // vtUnicodeString
  }
  return -1;
}

bool IsIntegerArg(const TVarRec& A) {
  return A.Kind() == TVarRec::TKind::Int || A.Kind() == TVarRec::TKind::UInt;
}

// A negative number keeps its two's complement bits, so -1 becomes a mask of 32 set bits once the
// callers cut it to 32 bits.
uint64_t IntegerArgBits(const TVarRec& A) {
  return A.Kind() == TVarRec::TKind::Int ? static_cast<uint64_t>(A.AsInt()) : A.AsUInt();
}

// The name in a pair must be a string. Any other kind raises an error that carries the calling
// function's name and the argument's type code.
std::string_view PairName(const TVarRec& AName, const char* AMethodName) {
  if (AName.Kind() != TVarRec::TKind::String)
    throw EkyxCaseExpressionNotHandled(nullptr, AMethodName, "Arg type not supported", ArgTypeCodeOf(AName));
  return AName.AsString();
}

std::string UnknownText(uint32_t AValue) { return "Unknown(0x" + IntToHex(AValue, 8) + ")"; }

}  // namespace

std::string FlagsToString(uint32_t AValue, std::initializer_list<TVarRec> AFlags) {
  return FlagsToString(AValue, std::span<const TVarRec>(AFlags.begin(), AFlags.size()));
}

// Each matching mask removes its bits from rest, so a combined mask has to stand before its single
// bits. The value 7 with 3 as "RW" and 1 as "R" gives "RW, Unknown(0x00000004)". A value of 0
// gives an empty text unless a pair has the mask 0.
std::string FlagsToString(uint32_t AValue, std::span<const TVarRec> AFlags) {
  KYX_ASSERT_MSG(AFlags.size() % 2 == 0, "Flags must be pairs of mask and name");
  std::string r;
  uint32_t rest = AValue;
  for (size_t i = 0; i + 1 < AFlags.size(); i += 2) {
    KYX_ASSERT_MSG(IsIntegerArg(AFlags[i]), "Flag mask must be an integer");
    const uint32_t mask = static_cast<uint32_t>(IntegerArgBits(AFlags[i]));
    const std::string_view name = PairName(AFlags[i + 1], "FlagsToString");
    // All bits of the mask must still be present; a partial match does not name the flag.
    if ((rest & mask) != mask) continue;
    if (!r.empty()) r += ", ";
    r += name;
    rest &= ~mask;
    // Pairs after this point are neither compared nor checked for their types.
    if (rest == 0) break;
  }
  if (rest != 0) {
    if (!r.empty()) r += ", ";
    r += UnknownText(rest);
  }
  return r;
}

std::string OptionToString(int32_t AValue, std::initializer_list<TVarRec> AOptions) {
  return OptionToString(AValue, std::span<const TVarRec>(AOptions.begin(), AOptions.size()));
}

std::string OptionToString(int32_t AValue, std::span<const TVarRec> AOptions) {
  KYX_ASSERT_MSG(AOptions.size() % 2 == 0, "Options must be pairs of value and name");
  for (size_t i = 0; i + 1 < AOptions.size(); i += 2) {
    KYX_ASSERT_MSG(IsIntegerArg(AOptions[i]), "Option value must be an integer");
    const std::string_view name = PairName(AOptions[i + 1], "OptionToString");
    // Values are compared as 32 bits, so an option given as 0xFFFFFFFF matches -1. The first equal
    // pair wins.
    if (static_cast<int32_t>(IntegerArgBits(AOptions[i])) == AValue) return std::string(name);
  }
  return UnknownText(static_cast<uint32_t>(AValue));
}

// ---- File names -------------------------------------------------------------------

namespace {

bool IsInvalidFileNameChar(char c) {
  // Testing single bytes works for UTF-8, because these ASCII characters do not occur inside a
  // multi-byte sequence.
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool FileNameIsValid(std::string_view AName) {
  // An empty name passes, as it holds no forbidden character.
  return std::none_of(AName.begin(), AName.end(), IsInvalidFileNameChar);
}

std::string FileNameValidate(std::string_view AName, char AReplacement) {
  if (FileNameIsValid(AName)) return std::string(AName);
  // Checked only once a replacement is needed, so a forbidden AReplacement goes unnoticed for a
  // name that is already valid.
  if (IsInvalidFileNameChar(AReplacement)) throw Exception("FileNameValidate(): Please use valid character");
  std::string r(AName);
  for (char& c : r)
    if (IsInvalidFileNameChar(c)) c = AReplacement;
  return r;
}

// ---- Hexadecimal reader and result texts ----------------------------------------

uint64_t HexStrToUInt64(std::string_view AText) {
  if (AText.empty()) throw Exception("String is empty");
  // The limit is counted in characters: 16 digits of 4 bits fill the 64-bit result exactly, so the
  // shift below never loses a digit.
  if (Decode(AText).size() > 16) throw Exception("HEX string is too long");
  uint64_t v = 0;
  for (char c : AText) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      throw ERangeError("Invalid HEX string: \"" + std::string(AText) + "\"");
    // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

namespace {

// The system's message for a code: an errno value, or one of the failure
// codes of the media layers. Empty when the system has none.
std::string SystemMessageOf(int32_t ACode) {
  struct TKnown {
    HRESULT Code;
    const char* Text;
  };
  static constexpr TKnown CKnown[] = {
      {E_UNEXPECTED, "Unexpected failure"},   {E_NOTIMPL, "Not implemented"},
      {E_OUTOFMEMORY, "Out of memory"},        {E_INVALIDARG, "Invalid argument"},
      {E_NOINTERFACE, "No such interface supported"}, {E_POINTER, "Invalid pointer"},
      {E_HANDLE, "Invalid handle"},            {E_ABORT, "Operation aborted"},
      {E_FAIL, "Unspecified error"},           {E_ACCESSDENIED, "Access denied"},
  };
  for (const TKnown& k : CKnown)
    if (k.Code == ACode) return k.Text;
  if (ACode == 0) return "Success";
  if (ACode > 0) {
    // It returns null for an unknown number, which lets the callers choose their own fallback;
    // strerror would return a text in that case as well.
    const char* desc = strerrordesc_np(ACode);
    if (desc) return desc;
  }
  return {};
}

}  // namespace

std::string SysErrorText(int32_t ACode) {
  std::string msg = SystemMessageOf(ACode);
  // SystemMessageOf leaves the text empty for negative codes outside its table and for unknown
  // errno values.
  if (msg.empty()) msg = "Unknown error " + std::to_string(ACode);
  return Format("System Error %d: %s", {ACode, msg});
}

std::string SysErrorMessageFmt(int32_t ACode) {
  // Read before anything else, because the calls below may change errno.
  const int lastError = errno;
  std::string msg = SystemMessageOf(ACode);
  if (msg.empty()) {
    // When the code has no message of its own, the text of the last system error is shown between
    // marks, so that it is not taken for the meaning of ACode.
    std::string last = SystemMessageOf(lastError);
    if (last.empty()) last = "Unknown error " + std::to_string(lastError);
    msg = "-! " + last + " !-";
  }
  // The win32 part is the low 16 bits of the code: E_ACCESSDENIED, 0x80070005, gives 5.
  return Format("%s {code: 0x%8x, win32: %d}",
                {msg, static_cast<uint32_t>(ACode), static_cast<int32_t>(static_cast<uint32_t>(ACode) & 0xFFFFu)});
}

std::string ResultCodeText(int32_t ACode) {
  switch (ACode) {
    case 0:
      return "OK";
    case 1:
      return "(pending/no action required)";
    case 2:
      return "(skipped)";
    default:
      // Negative codes are failures. Positive codes above 2 get the same description without the
      // word FAILED.
      return ACode < 0 ? "FAILED: " + SysErrorMessageFmt(ACode) : SysErrorMessageFmt(ACode);
  }
}

// ---- Number formats and metric prefixes ----------------------------------------------

TFormatSettings TkyxFormatSettings::SystemDefault() { return TFormatSettings::SystemDefault(); }

TFormatSettings TkyxFormatSettings::DefaultNumeric() {
  TFormatSettings s = TFormatSettings::SystemDefault();
  s.DecimalSeparator = '.';
  // The two separators must differ, or "1.234" could be read in two ways. A system that writes
  // 1.234,5 gets 1,234.5.
  if (s.ThousandSeparator == '.') s.ThousandSeparator = ',';
  return s;
}

// These are variables and not constants because MetricPrefixSymbolsRegister hands out their
// addresses. The table below points to them, so a changed symbol shows in the next text written.
std::string SMetricPrefix_Yocto = "y";
std::string SMetricPrefix_Zepto = "z";
std::string SMetricPrefix_Atto = "a";
std::string SMetricPrefix_Femto = "f";
std::string SMetricPrefix_Pico = "p";
std::string SMetricPrefix_Nano = "n";
std::string SMetricPrefix_Micro = "\u00B5";
std::string SMetricPrefix_Mini = "m";
std::string SMetricPrefix_One;
std::string SMetricPrefix_Kilo = "k";
std::string SMetricPrefix_Mega = "M";
std::string SMetricPrefix_Giga = "G";

namespace {

// One row for each step of a thousand. Symbol points to the variable above and does not own it.
struct TMetricPrefix {
  const char* Key;
  std::string* Symbol;
  double Multiplier;
  std::array<const char*, 3> Formats;  // by digit position
};

// Below one the digit position counts from the other end of the group (see
// ExponentToEngineering), hence the rotated rows; both give four significant digits.
const TMetricPrefix CMetricPrefixes[CMetricPrefixCount] = {
    {"SMetricPrefix_Yocto", &SMetricPrefix_Yocto, 1e-24, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_Zepto", &SMetricPrefix_Zepto, 1e-21, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_Atto", &SMetricPrefix_Atto, 1e-18, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_Femto", &SMetricPrefix_Femto, 1e-15, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_Pico", &SMetricPrefix_Pico, 1e-12, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_Nano", &SMetricPrefix_Nano, 1e-9, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_Micro", &SMetricPrefix_Micro, 1e-6, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_Mini", &SMetricPrefix_Mini, 1e-3, {"#0.##", "#0.#", "#0.###"}},
    {"SMetricPrefix_One", &SMetricPrefix_One, 1.0, {"#0.###", "#0.##", "#0.#"}},
    {"SMetricPrefix_Kilo", &SMetricPrefix_Kilo, 1e3, {"#0.###", "#0.##", "#0.#"}},
    {"SMetricPrefix_Mega", &SMetricPrefix_Mega, 1e6, {"#0.###", "#0.##", "#0.#"}},
    {"SMetricPrefix_Giga", &SMetricPrefix_Giga, 1e9, {"#0.###", "#0.##", "#0.#"}},
};

const TMetricPrefix& MetricPrefixOf(int32_t AIndex) {
  KYX_ASSERT_MSG(AIndex >= CMetricPrefixIndexLow && AIndex <= CMetricPrefixIndexHigh, "Metric prefix index out of range");
  // The lowest index is the first row of the table, so the rows must stay in ascending order
  // without gaps.
  return CMetricPrefixes[AIndex - CMetricPrefixIndexLow];
}

// The double nearest to 10^e, for |e| within the double range.
double PowerOfTen(int32_t e) {
  // The powers are parsed from text because computing them can miss the nearest double by a unit.
  // The table is built on the first call, and the language makes that initialisation thread-safe.
  static const std::vector<double> CTable = [] {
    std::vector<double> t;
    for (int k = -330; k <= 308; ++k) t.push_back(StrToFloat("1E" + std::to_string(k)));
    return t;
  }();
  if (e < -330) return 0.0;
  // Infinity lets DecimalExponentOf compare the largest doubles with the next decade without a
  // special case.
  if (e > 308) return std::numeric_limits<double>::infinity();
  return CTable[static_cast<size_t>(e + 330)];
}

}  // namespace

double MetricPrefixMultiplierGet(int32_t APrefixIndex) { return MetricPrefixOf(APrefixIndex).Multiplier; }

// Returns a reference to the variable itself, so a caller that keeps it sees later changes of the
// symbol.
const std::string& MetricPrefixSymbolGet(int32_t APrefixIndex) { return *MetricPrefixOf(APrefixIndex).Symbol; }

const char* MetricPrefixKeyGet(int32_t APrefixIndex) { return MetricPrefixOf(APrefixIndex).Key; }

const char* MetricPrefixFormatGet(int32_t APrefixIndex, int32_t ADigitPosition) {
  // The position is the number of digits before the decimal point less one for prefixes from One
  // upwards, and counts the other way below.
  KYX_ASSERT_MSG(ADigitPosition >= 0 && ADigitPosition <= 2, "Digit position out of range");
  return MetricPrefixOf(APrefixIndex).Formats[static_cast<size_t>(ADigitPosition)];
}

void MetricPrefixSymbolsRegister(const TkyxTextRegisterProc& ARegister) {
  for (const TMetricPrefix& p : CMetricPrefixes) ARegister(p.Key, p.Symbol);
}

// Constant-initialised, so that it exists before anything could install a
// registry (the localizer's registration does).
constinit TServiceSlot<IkyxTextRegistry> TextRegistrySlot;

namespace {

void StringUtilsInitialize() {
  // Without a registry the built-in symbols stay in use.
  const IRef<IkyxTextRegistry> registry = TextRegistrySlot.Get();
  if (registry)
    MetricPrefixSymbolsRegister([&](const char* AKey, std::string* AText) { registry->TextRegister(AKey, AText); });
}

}  // namespace

// May be called repeatedly: while the unit is registered, a further call does nothing.
void kyxStringUtils_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxStringUtils"))
    units->UnitRegister("kyxStringUtils", &StringUtilsInitialize, nullptr, 2, false);
}

// Gives the power of ten of the leading digit, limited to -24 below. Zero, NaN and magnitudes
// under 1e-27 give 0, and infinity raises EInvalidOp.
int32_t DecimalExponentOf(double AValue) {
  const double a = std::fabs(AValue);
  if (std::isinf(a)) throw EInvalidOp("Invalid floating point operation");
  if (a >= 1e-24) {
    int32_t e = static_cast<int32_t>(std::floor(std::log10(a)));
    // log10 may land on the wrong side of an exact decade by one unit.
    if (a < PowerOfTen(e))
      --e;
    else if (a >= PowerOfTen(e + 1))
      ++e;
    return std::max(-24, e);
  }
  // These values are smaller than the lowest prefix but are still written with it, as a fraction.
  if (a >= 1e-27) return -24;
  return 0;
}

void ExponentToEngineering(int32_t AExponent, int32_t& ADigitPosition, int32_t& APrefixIndex) {
  // floor division: -1 / 3 is -1.
  APrefixIndex = AExponent >= 0 ? AExponent / 3 : -((-AExponent + 2) / 3);
  // The exponent -2 gives prefix -1 and position 0: 0.0523 is 52.3 thousandths and takes the
  // format "#0.##". The exponent 4 gives prefix 1 and position 1.
  const int32_t m = std::abs(AExponent) % 3;
  ADigitPosition = AExponent >= 0 ? m : 2 - m;
}

// Builds a format with enough decimals to show small values. From 100 upwards, and for zero or a
// value that is not finite, the count is the magnitude of ADecimals.
std::string FloatFormatStringGet(double AValue, int32_t ADecimals) {
  int32_t zeros = std::abs(ADecimals);
  if (AValue != 0 && std::isfinite(AValue)) {
    const double t = std::trunc(std::log10(std::fabs(AValue)));
    // For 0.005 the logarithm is about -2.3 and t is -2, so at least 2 + 2 = 4 decimals are used
    // and the format is "#0.0000".
    if (t < 2) zeros = std::max<int32_t>(ADecimals, 2 - static_cast<int32_t>(t));
  }
  return "#0." + std::string(static_cast<size_t>(std::max(0, zeros)), '0');
}

// ---- Numeric arrays -----------------------------------------------------------------

std::vector<double> DoubleArrayOf(std::initializer_list<double> AValues) { return {AValues.begin(), AValues.end()}; }

std::vector<int32_t> IntegerArrayOf(std::initializer_list<int32_t> AValues) {
  return {AValues.begin(), AValues.end()};
}

std::vector<std::string> DoubleArrayToString(const double* AValues, int32_t ACount, TFloatFormat AFormat) {
  return DoubleArrayToString(AValues, ACount, TkyxFormatSettings::DefaultNumeric(), AFormat);
}

std::vector<std::string> DoubleArrayToString(const double* AValues, int32_t ACount,
                                             const TFormatSettings& ASettings, TFloatFormat AFormat) {
  std::vector<std::string> r;
  // A negative count is taken as empty; converted to size_t without the limit, it would ask for a
  // huge block of memory.
  r.reserve(static_cast<size_t>(std::max(0, ACount)));
  for (int32_t i = 0; i < ACount; ++i) r.push_back(FloatToStrF(AValues[i], AFormat, 15, 12, ASettings));
  return r;
}

std::vector<std::string> DoubleArrayToStringFmt(std::span<const double> AValues) {
  return DoubleArrayToStringFmt(AValues, TkyxFormatSettings::DefaultNumeric());
}

std::vector<std::string> DoubleArrayToStringFmt(std::span<const double> AValues, const TFormatSettings& ASettings) {
  std::vector<std::string> r;
  r.reserve(AValues.size());
  // ffNumber groups the digits, so the texts can contain the thousand separator of ASettings.
  for (double v : AValues) r.push_back(FloatToStrF(v, ffNumber, 18, 18, ASettings));
  return r;
}

std::vector<std::string> CardinalArrayToString(const uint32_t* AValues, int32_t ACount) {
  std::vector<std::string> r;
  r.reserve(static_cast<size_t>(std::max(0, ACount)));
  for (int32_t i = 0; i < ACount; ++i) r.push_back(Format("%u", {AValues[i]}));
  return r;
}

std::vector<std::string> IntegerArrayToStrings(std::span<const int32_t> AValues) {
  std::vector<std::string> r;
  r.reserve(AValues.size());
  for (int32_t v : AValues) r.push_back(IntToStr(v));
  return r;
}

std::string DoubleArrayJoin(const double* AValues, int32_t ACount, std::string_view ASeparator, TFloatFormat AFormat) {
  return StringsJoin(DoubleArrayToString(AValues, ACount, AFormat), ASeparator);
}

std::string DoubleArrayJoin(const double* AValues, int32_t ACount, std::string_view ASeparator,
                            const TFormatSettings& ASettings, TFloatFormat AFormat) {
  return StringsJoin(DoubleArrayToString(AValues, ACount, ASettings, AFormat), ASeparator);
}

int32_t IntegerIndexOf(int32_t AValue, const int32_t* AValues, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i)
    if (AValues[i] == AValue) return i;
  return -1;
}

// Searches from the end and returns the last match. AHigh is the last index, not the count, so -1
// means an empty array.
int32_t IntegerIndexOfHigh(int32_t AValue, const int32_t* AValues, int32_t AHigh) {
  for (int32_t i = AHigh; i >= 0; --i)
    if (AValues[i] == AValue) return i;
  return -1;
}

// Binary search for the last element not above AValue, or 0 when AValue lies below the first. In
// {1, 3, 5} the value 4 moves lo from 0 to 2 and mid with it; 4 is below 5, so the step back gives
// index 1. An empty array gives 0 as well, which is not a usable index.
int32_t SortedDoublesFloorIndex(double AValue, const double* AValues, int32_t AHigh) {
  if (AHigh < 0) return 0;
  // Unsigned indexes keep lo + hi from overflowing even for the largest AHigh.
  uint32_t lo = 0, hi = static_cast<uint32_t>(AHigh), mid = 0;
  while (lo < hi) {
    mid = (lo + hi) / 2;
    if (AValue < AValues[mid] && mid < hi) {
      hi = mid;
    } else if (AValue > AValues[mid]) {
      lo = mid + 1;
      // mid follows lo, because the loop may end here and the correction below must look at the
      // element that lo reached.
      mid = lo;
    } else {
      break;
    }
  }
  if (AValue < AValues[mid] && mid > 0) --mid;
  const int32_t r = static_cast<int32_t>(mid);
  // Checks the result against both neighbours, which exposes an unsorted array or a NaN, since a
  // comparison with NaN is false.
  KYX_ASSERT_MSG((r == 0 && AValue < AValues[0]) ||
                     (AValues[r] <= AValue && (r == AHigh || AValue < AValues[r + 1])),
                 "Values not strictly ascending");
  return r;
}

// Returns the first element at or above AValue, or the last one when AValue lies beyond it: in {1,
// 3, 5} the value 3.1 gives index 2.
int32_t SortedDoublesNearestIndex(double AValue, const double* AValues, int32_t AHigh) {
  int32_t r = SortedDoublesFloorIndex(AValue, AValues, AHigh);
  if (AHigh >= 0 && AValue > AValues[r] && r < AHigh) ++r;
  return r;
}

// Returns 0, 1 or 2 for less, equal or greater, decided by the first pair that differs by more
// than ATolerance. A pair with a NaN counts as equal because the comparison is false.
int32_t DoubleArraysCompare(const double* A, const double* B, int32_t ACount, double ATolerance) {
  for (int32_t i = 0; i < ACount; ++i) {
    if (std::fabs(A[i] - B[i]) > ATolerance) return A[i] > B[i] ? 2 : 0;
  }
  return 1;
}

// AHighA and AHighB are last indexes, -1 for an empty array. When the common part is equal, the
// shorter array comes first.
int32_t DoubleArraysCompareLex(const double* A, int32_t AHighA, const double* B, int32_t AHighB, double ATolerance) {
  const int32_t common = std::min(AHighA, AHighB) + 1;
  int32_t r = common > 0 ? DoubleArraysCompare(A, B, common, ATolerance) : 1;
  if (r != 1) return r;
  if (AHighA > AHighB) return 2;
  if (AHighA < AHighB) return 0;
  return 1;
}

// ---- Value lists --------------------------------------------------------------------

namespace {

std::string ReplaceAll(std::string S, std::string_view AFrom, std::string_view ATo) {
  if (AFrom.empty()) return S;
  size_t p = 0;
  while ((p = S.find(AFrom, p)) != std::string::npos) {
    S.replace(p, AFrom.size(), ATo);
    // The search continues behind the inserted text, so a replacement that contains AFrom cannot
    // loop for ever.
    p += ATo.size();
  }
  return S;
}

// Works in one pass and does not search the joined result again: removing "ab" from "aabb" leaves
// "ab".
std::string RemoveAllNoCase(const std::string& S, std::string_view AWhat) {
  if (AWhat.empty()) return S;
  std::string r;
  size_t i = 0;
  while (i < S.size()) {
    if (i + AWhat.size() <= S.size() && SameText(std::string_view(S).substr(i, AWhat.size()), AWhat)) {
      i += AWhat.size();
    } else {
      r.push_back(S[i++]);
    }
  }
  return r;
}

int SignOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Collects the values of one list and enforces its maximum length. FRanges is only a view kept for
// error texts, so the caller's string must outlive the parser.
class TValueListParser {
public:
  TValueListParser(std::string_view ARanges) : FRanges(ARanges), FSettings(TkyxFormatSettings::DefaultNumeric()) {}

  double ValueOf(const std::string& AText) const { return StrToFloat(AText, FSettings); }

  void Append(double AValue) {
    // Drops a value equal to the one just before it; equal values further apart are kept.
    if (!FResult.empty() && FResult.back() == AValue) return;
    if (FResult.size() >= static_cast<size_t>(CValueListParseMaxCount)) TooLong();
    FResult.push_back(AValue);
  }

  // Refuses a range that would grow the list past the cap before any memory
  // is taken: of its ASteps values at most the first can repeat the last one.
  void RangeReserve(double ASteps) {
    const double cap = static_cast<double>(CValueListParseMaxCount);
    if (static_cast<double>(FResult.size()) + ASteps - 1 > cap) TooLong();
    // The extra place is for the bound, which may be appended after the last step.
    FResult.reserve(static_cast<size_t>(std::min(cap, static_cast<double>(FResult.size()) + ASteps + 1)));
  }

  [[noreturn]] void TooLong() const {
    throw EConvertError(Format("'%s' is too long: a value list holds at most %d values",
                               {FRanges, CValueListParseMaxCount}));
  }

  std::vector<double>& Result() { return FResult; }

private:
  std::string_view FRanges;
  TFormatSettings FSettings;
  std::vector<double> FResult;
};

}  // namespace

// Expands a list such as "1,2..5,8" into numbers. The text is cut at the range delimiter, and the
// first element of each later segment is the bound of a range that continues the values before it:
// here the step is 2 - 1 = 1, so 3, 4 and 5 are added, followed by 8. A step may also be written
// in brackets after the bound.
std::vector<double> ValueListParse(std::string_view ARanges, std::span<const std::string> ADummies,
                                   std::string_view ADelimiter, std::string_view ARangeDelimiter) {
  std::string text(ARanges);
  // The dummies are removed while the spaces are still there, so one that contains a space can
  // match.
  for (const std::string& dummy : ADummies) text = RemoveAllNoCase(text, dummy);
  text = ReplaceAll(text, " ", "");
  if (ADelimiter == ",") text = ReplaceAll(text, ";", ",");
  if (ARangeDelimiter == "..") text = ReplaceAll(text, "...", "..");

  TValueListParser parser(ARanges);
  // An empty text has no segments and gives an empty list.
  const std::vector<std::string> segments = StringSplit(text, ARangeDelimiter);
  std::vector<std::vector<std::string>> elements;
  elements.reserve(segments.size());
  for (const std::string& segment : segments) {
    if (segment.empty()) throw EConvertError(Format("'%s' is not a valid string", {ARanges}));
    elements.push_back(StringSplit(segment, ADelimiter));
    if (elements.back().empty()) elements.back().emplace_back();
  }

  for (size_t k = 0; k < elements.size(); ++k) {
    const std::vector<std::string>& seg = elements[k];
    const std::string& F = seg[0];
    const size_t P = F.find('(');
    bool isBound = false;
    double B = 0, Inc = 0, Start = 0;
    if (P == 0) throw EConvertError(Format("Missing bound value for '%s' increment", {F}));
    if (P == std::string::npos) {
      if (k > 0) {
        const std::vector<std::string>& prev = elements[k - 1];
        // The step of a range without brackets is the difference of the last two values before it,
        // so "1..5" is refused.
        if (prev.size() < 2)
          throw EConvertError(Format("'%s..%s' - missing increment: a range needs two values before it",
                                     {prev.back(), F}));
        isBound = true;
        B = parser.ValueOf(F);
        const double L = parser.ValueOf(prev[prev.size() - 1]);
        const double L2 = parser.ValueOf(prev[prev.size() - 2]);
        Inc = L - L2;
        Start = L + Inc;
        // The step must lead towards the bound, so "1,2..0" is refused: the step is 1, but the
        // bound lies below the start of 3.
        if (!std::isfinite(B) || !std::isfinite(Inc) || !std::isfinite(Start) || SignOf(Inc) != SignOf(B - Start))
          throw EConvertError(Format("'%s,%s...%s' - not valid bounds/increment",
                                     {prev[prev.size() - 2], prev[prev.size() - 1], F}));
      }
    } else {
      isBound = true;
      const size_t close = F.find(')', P + 1);
      // The closing bracket must be the last character. A lacking one is caught too, because npos
      // differs from that position.
      if (close != F.size() - 1) throw EConvertError(Format("'%s' is not a valid increment", {F.substr(P)}));
      Inc = parser.ValueOf(F.substr(P + 1, close - P - 1));
      B = parser.ValueOf(F.substr(0, P));
      bool valid = std::isfinite(B) && std::isfinite(Inc);
      if (k == 0) {
        // The first step is found by dividing by the increment: zero is no increment.
        valid = valid && Inc != 0 && SignOf(Inc) == SignOf(B) && std::fabs(Inc) <= std::fabs(B);
        // With no value before it, the range starts at the remainder of bound and step: "10(3)"
        // starts at 10 - 3 * 3 = 1 and gives 1, 4, 7, 10.
        if (valid) Start = B - std::trunc(B / Inc) * Inc;
      } else {
        const std::vector<std::string>& prev = elements[k - 1];
        const double L = parser.ValueOf(prev.back());
        Start = L + Inc;
        valid = valid && std::isfinite(Start) && SignOf(Inc) == SignOf(B - Start);
      }
      if (!valid) throw EConvertError(Format("'%s' is not a valid bounds/increment", {F}));
    }

    int64_t n = 0;
    // The step is 0 when the segment has no bound, or when the bound equals the previous value; in
    // both cases there is no range to fill.
    if (std::fabs(Inc) > 0) {
      const double steps = std::trunc((B - Start) / Inc) + 1;
      KYX_ASSERT(steps >= 1);
      // The count is still a double here and is checked against the cap before the conversion,
      // which could not hold a very large one.
      parser.RangeReserve(steps);
      n = static_cast<int64_t>(steps);
    }
    // Each value is computed from the start, so rounding errors do not add up along the range.
    for (int64_t i = 0; i < n; ++i) parser.Append(Start + Inc * static_cast<double>(i));
    // The bound belongs to the list even when the steps miss it: "1..10(4)" gives 1, 5, 9, 10.
    if (n > 0 && parser.Result().back() != B) parser.Append(B);
    // The first element of a segment with a bound has been dealt with above.
    for (size_t e = isBound ? 1 : 0; e < seg.size(); ++e) parser.Append(parser.ValueOf(seg[e]));
  }
  parser.Result().shrink_to_fit();
  return std::move(parser.Result());
}

std::vector<double> ValueListParse(std::string_view ARanges, std::initializer_list<std::string> ADummies,
                                   std::string_view ADelimiter, std::string_view ARangeDelimiter) {
  return ValueListParse(ARanges, std::span<const std::string>(ADummies.begin(), ADummies.size()), ADelimiter,
                        ARangeDelimiter);
}

// ---- Byte files ---------------------------------------------------------------

std::string FileToAnsiString(const std::string& AFileName) { return FileReadAll(AFileName); }

void AnsiStringToFile(std::string_view AData, const std::string& AFileName) { FileWriteAtomic(AFileName, AData); }

// ---- Measured values with units -----------------------------------------------------

std::string MetricPrefixValueText(double AValue, const std::string& AUnits, const TFormatSettings& ASettings,
                                  bool ATrimmed) {
  if (std::isnan(AValue)) return std::string(CSignMarks[std::signbit(AValue) ? 1 : 0]) + "NAN";
  if (std::isinf(AValue)) return std::string(CSignMarks[std::signbit(AValue) ? 1 : 0]) + "INF";
  const double a = std::fabs(AValue);
  if (a < 1e-27 || a > 1e12) {
    // Only values below 1e-27 or above 1e12 get here, so this test catches the small ones, zero
    // included.
    if (a < 1e-15) return "0" + (AUnits.empty() ? std::string() : " " + AUnits);
    const int32_t e = DecimalExponentOf(AValue);
    // The mantissa divides by the power of ten in double precision: a
    // single-precision power would add digits of its own error to the
    // shortest text (3E+13 written as 3.0000000516E+13) and is infinite
    // from 1E+39 on.
    const double mantissa = AValue / PowerOfTen(e);
    const std::string text = ATrimmed ? FormatFloat("0.###", mantissa, ASettings) : FloatToStr(mantissa, ASettings);
    return text + CExponentMarks[e > 0 ? 1 : 0] + IntToStr(e);
  }
  // floor(log10 |v|), -24 for everything below 1e-24 (yocto is the
  // smallest prefix; the read-back text of a value near 1e-27 may lie just
  // below it).
  auto exponentOf = [](double AText) { return std::fabs(AText) < 1e-24 ? -24 : DecimalExponentOf(AText); };
  const int32_t e = exponentOf(AValue);
  int32_t position = 0, group = 0;
  auto write = [&](int32_t AExponent) {
    ExponentToEngineering(AExponent, position, group);
    // Giga is the highest prefix, so 1e12, whose exponent asks for the next one, is written as
    // 1000 giga.
    group = std::min(group, CMetricPrefixIndexHigh);
    const double scaled = AValue / MetricPrefixMultiplierGet(group);
    return ATrimmed ? FormatFloat(MetricPrefixFormatGet(group, position), scaled, ASettings)
                    : FloatToStr(scaled, ASettings);
  };
  std::string text = write(e);
  // A text rounded up into the next decade (999.96 as "1000") is written
  // again from its own exponent, which may take the next prefix.
  double back = 0;
  if (TryStrToFloat(text, back, ASettings)) {
    // For 999.96 the first text is "1000" with e = 2; read back, it has the exponent 3, and the
    // second text is 0.99996 thousand, written as "1". One correction is made at most.
    const int32_t e2 = exponentOf(back * MetricPrefixMultiplierGet(group));
    if (e2 != e) text = write(e2);
  }
  // The space stands before the prefix and only when there is a unit: "1 kHz", but "1k" without
  // one.
  return text + (AUnits.empty() ? "" : " ") + MetricPrefixSymbolGet(group) + AUnits;
}

std::string MeasuredValueTextGet(double AValue, const std::string& AUnits) {
  // Invariant settings keep the text the same whatever the system's separators are.
  return MetricPrefixValueText(AValue, AUnits, TFormatSettings::Invariant());
}

}  // namespace kyx
