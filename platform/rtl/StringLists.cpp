/*
 * Keeps ordered lists of strings, each with an optional object pointer, and converts them to and
 * from line text, delimited text, name and value pairs, and files. TStrings builds all this on a
 * few basic operations, such as Count, Strings, Insert, Delete and Clear, which it leaves to the
 * concrete list. TStringList supplies them over a vector and adds sorting, duplicate rules, object
 * ownership and change events. Loading a file runs from raw bytes through SetText to Add, so
 * sorted and duplicate handling apply there too. Bulk changes sit between BeginUpdate and
 * EndUpdate, which share a nesting count so that the events fire once around the outermost pair.
 */
#include "platform/rtl/StringLists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

namespace {

// UTF-16 code units (from AStart, an odd last byte dropped) as UTF-8; an
// unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& ABytes, size_t AStart, bool ABigEndian) {
  std::string out;
  // AStart must not exceed the size, or this unsigned subtraction wraps. The callers pass 2 only
  // after matching a two-byte mark.
  const size_t units = (ABytes.size() - AStart) / 2;
  const auto unit = [&](size_t i) -> uint32_t {
    const auto b0 = static_cast<unsigned char>(ABytes[AStart + 2 * i]);
    const auto b1 = static_cast<unsigned char>(ABytes[AStart + 2 * i + 1]);
    return ABigEndian ? (uint32_t(b0) << 8 | b1) : (uint32_t(b1) << 8 | b0);
  };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit(i);
    // The bound on i + 1 keeps the look-ahead inside the text, so a high surrogate in the last
    // place falls through to the replacement below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of i skips the low half just used.
        Utf8Append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), bbReplace);
        ++i;
        continue;
      }
    }
    Utf8Append(out, u, bbReplace);  // an unpaired surrogate becomes U+FFFD
  }
  return out;
}

// Calls ALine with each line of AText, the lines ending at CR LF, LF or CR
// alike; a line break at the end adds no empty line.
template <class TLineProc>
void TextLinesEach(std::string_view AText, TLineProc&& ALine) {
  // The views given to ALine point into AText, so they hold only as long as that text does.
  // "a\r\nb\rc\n" yields a, b and c, while "\n\n" yields two empty lines.
  const char* at = AText.data();
  const char* const end = at + AText.size();
  while (at < end) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (lf == nullptr) lf = end;
    // A CR before the LF ends the line there, and takes the LF along when it
    // stands right before it.
    if (const auto* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(lf - at)))) {
      ALine(std::string_view(at, static_cast<size_t>(cr - at)));
      at = cr + 1;
      // The end is tested before the character is read, since a CR may be the last byte.
      if (at != end && *at == '\n') ++at;
      continue;
    }
    ALine(std::string_view(at, static_cast<size_t>(lf - at)));
    at = lf == end ? end : lf + 1;
  }
}

}  // namespace

KYX_IMPLEMENT_CLASS(TStrings) {}
KYX_IMPLEMENT_CLASS(TStringList) {}

// --- TStrings --------------------------------------------------------------

TStrings::~TStrings() = default;

// Sorted lists kept in files depend on this order: a fixed folding table, and
// bad bytes above every character so that damaged text still sorts
// consistently.
int TStrings::CompareText(std::string_view AS1, std::string_view AS2) {
  // Utf8Next moves i and j on by whole characters, so the two texts may use different byte counts
  // for letters that fold alike. When one text runs out first it sorts lower: "ab" against "ABC"
  // gives -1.
  size_t i = 0, j = 0;
  while (i < AS1.size() && j < AS2.size()) {
    const char32_t a = UpperCaseLatinGreekCyrillic(Utf8Next(AS1, i, bbBeyond));
    const char32_t b = UpperCaseLatinGreekCyrillic(Utf8Next(AS2, j, bbBeyond));
    if (a != b) return a < b ? -1 : 1;
  }
  if (i < AS1.size()) return 1;
  if (j < AS2.size()) return -1;
  return 0;
}

int TStrings::CompareStr(std::string_view AS1, std::string_view AS2) {
  // Compares by unsigned byte value, without folding: "B" (66) comes before "a" (97). The result
  // is cut down to -1, 0 or 1, as CompareText returns.
  const int c = AS1.compare(AS2);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Always leaves by an exception. The index checks and the sorted-list refusals count on that and
// go straight on to the guarded work after the call. Only the first %d is filled in, and a format
// without one ignores AData.
void TStrings::Error(const char* AFormat, int32_t AData) {
  std::string text = AFormat;
  const auto pos = text.find("%d");
  if (pos != std::string::npos) text.replace(pos, 2, std::to_string(AData));
  throw EStringListError(text);
}

void TStrings::SetStrings(int32_t AIndex, const std::string& AValue) {
  // Read before Delete, because the object pointer goes away with the entry and has to be put back
  // beside the new string.
  TObject* object = Objects(AIndex);
  Delete(AIndex);
  InsertObject(AIndex, AValue, object);
}

// By default a list holds no objects: reading gives null and SetObjects drops what it is given. A
// list that stores them replaces both.
TObject* TStrings::Objects(int32_t) const { return nullptr; }

void TStrings::SetObjects(int32_t, TObject*) {}

int32_t TStrings::Capacity() const { return Count(); }

void TStrings::SetCapacity(int32_t) {}

int32_t TStrings::Add(const std::string& AValue) {
  const int32_t result = Count();
  Insert(result, AValue);
  return result;
}

int32_t TStrings::AddObject(const std::string& AValue, TObject* AObject) {
  // The object is attached at the index Add returns, not at the old Count, because a list may
  // place the string elsewhere than at the end.
  const int32_t result = Add(AValue);
  SetObjects(result, AObject);
  return result;
}

int32_t TStrings::AddPair(const std::string& AName, const std::string& AValue, TObject* AObject) {
  return AddObject(AName + FNameValueSeparator + AValue, AObject);
}

void TStrings::AddStrings(const TStrings& AStrings) {
  // Every bulk operation here follows this pattern: BeginUpdate stands before the try, and both
  // the normal and the failing path call EndUpdate once. A missed call would leave the count above
  // zero and the change events silent from then on.
  BeginUpdate();
  try {
    const int32_t count = AStrings.Count();  // stable even when AStrings is this list
    for (int32_t i = 0; i < count; ++i) AddObject(AStrings.Strings(i), AStrings.Objects(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::InsertObject(int32_t AIndex, const std::string& AValue, TObject* AObject) {
  Insert(AIndex, AValue);
  SetObjects(AIndex, AObject);
}

void TStrings::Exchange(int32_t AIndex1, int32_t AIndex2) {
  BeginUpdate();
  try {
    // The first entry is copied out before it is overwritten, as the later writes to AIndex2 need
    // its old string and object.
    const std::string s = Strings(AIndex1);
    TObject* o = Objects(AIndex1);
    SetStrings(AIndex1, Strings(AIndex2));
    SetObjects(AIndex1, Objects(AIndex2));
    SetStrings(AIndex2, s);
    SetObjects(AIndex2, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int32_t ACurIndex, int32_t ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  BeginUpdate();
  try {
    const std::string s = Strings(ACurIndex);
    TObject* o = Objects(ACurIndex);
    // Detached first so that a list owning its objects does not free it.
    SetObjects(ACurIndex, nullptr);
    Delete(ACurIndex);
    // ANewIndex counts positions after the removal, so the string ends up at exactly that index.
    InsertObject(ANewIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// A linear search for the first match. Equality is whatever CompareStrings says, so the case rule
// of the concrete list applies.
int32_t TStrings::IndexOf(const std::string& AValue) const {
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i)
    if (CompareStrings(Strings(i), AValue) == 0) return i;
  return -1;
}

int32_t TStrings::IndexOfName(const std::string& AName) const {
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    const std::string s = Strings(i);
    // The first separator splits the entry: with '=', "a=b=c" has the name "a" and the value
    // "b=c". Entries without a separator have no name and are never matched, even by an empty
    // AName.
    const auto pos = s.find(FNameValueSeparator);
    if (pos != std::string::npos && CompareStrings(s.substr(0, pos), AName) == 0) return i;
  }
  return -1;
}

int32_t TStrings::IndexOfObject(TObject* AObject) const {
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i)
    if (Objects(i) == AObject) return i;
  return -1;
}

std::string TStrings::Names(int32_t AIndex) const {
  const std::string s = Strings(AIndex);
  const auto pos = s.find(FNameValueSeparator);
  return pos == std::string::npos ? std::string() : s.substr(0, pos);
}

// An empty result means either that the name is missing or that its value is empty; IndexOfName
// tells the two apart.
std::string TStrings::Values(const std::string& AName) const {
  const int32_t i = IndexOfName(AName);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValues(const std::string& AName, const std::string& AValue) {
  const int32_t i = IndexOfName(AName);
  // Setting an empty value removes the entry, or does nothing when the name is missing, so "name="
  // cannot be stored this way.
  if (AValue.empty()) {
    if (i >= 0) Delete(i);
  } else if (i < 0) {
    Add(AName + FNameValueSeparator + AValue);
  } else {
    SetStrings(i, AName + FNameValueSeparator + AValue);
  }
}

std::string TStrings::ValueFromIndex(int32_t AIndex) const {
  // A negative index, such as a failed IndexOfName returns, gives an empty value instead of an
  // index error.
  if (AIndex < 0) return {};
  const std::string s = Strings(AIndex);
  const auto pos = s.find(FNameValueSeparator);
  return pos == std::string::npos ? std::string() : s.substr(pos + 1);
}

void TStrings::SetValueFromIndex(int32_t AIndex, const std::string& AValue) {
  // Follows the same rule as SetValues: an empty value deletes the entry. A negative index adds a
  // new entry with an empty name.
  if (AValue.empty()) {
    if (AIndex >= 0) Delete(AIndex);
  } else if (AIndex < 0) {
    Add(FNameValueSeparator + AValue);
  } else {
    SetStrings(AIndex, Names(AIndex) + FNameValueSeparator + AValue);
  }
}

// The last string gets a line break as well. That keeps a list of one empty string apart from an
// empty list, and SetText adds no extra line for it.
std::string TStrings::Text() const {
  std::string result;
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    result += Strings(i);
    result += FLineBreak;
  }
  return result;
}

void TStrings::SetText(const std::string& AValue) {
  BeginUpdate();
  try {
    Clear();
    const std::string_view v(AValue);
    size_t p = 0;
    // With either usual line break set, all three break styles are accepted on reading, whichever
    // one Text would write.
    if (FLineBreak == "\n" || FLineBreak == "\r\n") {
      // One buffer for every line: Add copies it.
      std::string line;
      TextLinesEach(v, [&](std::string_view ALine) {
        line.assign(ALine);
        Add(line);
      });
    } else if (FLineBreak.empty()) {
      // With no line break set there is nothing to split at, so the whole text becomes one string.
      if (!v.empty()) Add(AValue);
    } else {
      // Any other line break is matched exactly. With "|", "a||b|" gives a, an empty string and b;
      // the break at the end adds nothing.
      while (p < v.size()) {
        size_t end = v.find(FLineBreak, p);
        if (end == std::string_view::npos) end = v.size();
        Add(std::string(v.substr(p, end - p)));
        p = end == v.size() ? end : end + FLineBreak.size();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedText() const {
  const int32_t count = Count();
  // A single empty string is written as a pair of quote characters, since an empty result would
  // read back as a list with no strings.
  if (count == 1 && Strings(0).empty()) return std::string(2, FQuoteChar);
  std::string result;
  for (int32_t i = 0; i < count; ++i) {
    const std::string s = Strings(i);
    const bool quote = std::any_of(s.begin(), s.end(), [&](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      // Strict mode quotes only for the quote character or the delimiter. Otherwise blanks and
      // control characters force quotes too, because the reader would split the field there. With
      // '"' as the quote, x"y is written as "x""y".
      return ch == FQuoteChar || ch == FDelimiter || (!FStrictDelimiter && c >= 1 && c <= ' ');
    });
    if (i > 0) result += FDelimiter;
    if (!quote) {
      result += s;
      continue;
    }
    result += FQuoteChar;
    for (char ch : s) {
      if (ch == FQuoteChar) result += FQuoteChar;
      result += ch;
    }
    result += FQuoteChar;
  }
  return result;
}

void TStrings::SetDelimitedText(const std::string& AValue) {
  // The platform reads the text as a NUL-terminated character string.
  const std::string_view v(AValue.c_str());
  // Reading past the end gives 0, so the look-aheads at p + 1 need no bounds check and every scan
  // has one end value to stop at.
  const auto at = [&](size_t i) -> unsigned char { return i < v.size() ? static_cast<unsigned char>(v[i]) : 0; };
  // Zero is not a blank, which is what stops the skipping loops at the end of the text.
  const auto isBlank = [](unsigned char c) { return c >= 1 && c <= ' '; };
  const auto quote = static_cast<unsigned char>(FQuoteChar);
  const auto delimiter = static_cast<unsigned char>(FDelimiter);
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    if (!FStrictDelimiter)
      while (isBlank(at(p))) ++p;
    while (at(p) != 0) {
      std::string s;
      if (at(p) == quote) {
        // To the next single quote character; a doubled one stands for one.
        // An unterminated field runs to the end of the text.
        ++p;
        while (p < v.size()) {
          if (at(p) == quote) {
            if (at(p + 1) == quote) {
              s += v[p];
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += v[p++];
        }
      } else {
        // An unquoted field ends at the delimiter, and outside strict mode at a blank as well:
        // with ',' as the delimiter, "a b,c" gives a, b and c, while strict mode gives "a b" and
        // c.
        const size_t start = p;
        while (((!FStrictDelimiter && at(p) > ' ') || (FStrictDelimiter && at(p) != 0)) && at(p) != delimiter) ++p;
        s.assign(v.substr(start, p - start));
      }
      Add(s);
      if (!FStrictDelimiter)
        while (isBlank(at(p))) ++p;
      if (at(p) == delimiter) {
        // A delimiter that ends the text stands for one more, empty field, which the outer loop
        // would not reach: "a," gives a and an empty string.
        if (at(p + 1) == 0) Add(std::string());
        do {
          // Steps over the delimiter once, then outside strict mode over the blanks before the
          // next field.
          ++p;
        } while (!FStrictDelimiter && isBlank(at(p)));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const {
  // DelimitedText reads its settings from the fields, so they are switched for the call and put
  // back on both ways out. This const method therefore writes to the list, and two threads must
  // not call it on the same list at once. FStrictDelimiter is left as set.
  auto* self = const_cast<TStrings*>(this);
  const char delimiter = FDelimiter;
  const char quote = FQuoteChar;
  self->FDelimiter = ',';
  self->FQuoteChar = '"';
  std::string result;
  try {
    result = DelimitedText();
  } catch (...) {
    self->FDelimiter = delimiter;
    self->FQuoteChar = quote;
    throw;
  }
  self->FDelimiter = delimiter;
  self->FQuoteChar = quote;
  return result;
}

// Borrows the delimiter and quote fields as CommaText does. Strict mode stays as it was, so it
// still decides whether blanks split fields.
void TStrings::SetCommaText(const std::string& AValue) {
  const char delimiter = FDelimiter;
  const char quote = FQuoteChar;
  FDelimiter = ',';
  FQuoteChar = '"';
  try {
    SetDelimitedText(AValue);
  } catch (...) {
    FDelimiter = delimiter;
    FQuoteChar = quote;
    throw;
  }
  FDelimiter = delimiter;
  FQuoteChar = quote;
}

void TStrings::LoadFromFile(const std::string& AFileName) {
  // The whole file in one buffer, read in as few calls as its size allows.
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
  std::string bytes;
  struct stat st;
  // Only a regular file has a size worth using. A pipe or device starts with a one-byte buffer and
  // relies on the growth in the loop.
  size_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  bytes.resize(size + 1);  // one more byte finds the end in the same call
  size_t got = 0;
  for (;;) {
    // A full buffer must grow before the next read, since a read of zero bytes would look like the
    // end of the file. From one byte it goes to 1 * 2 + 4096 = 4098.
    if (got == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);  // the file grew, or has no size
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw EReadError("Stream read error");
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  // compare clips the range to the bytes present, so a file shorter than the mark just fails to
  // match.
  const auto starts = [&](std::string_view AMark) { return bytes.compare(0, AMark.size(), AMark) == 0; };
  // The byte order mark picks the encoding and is not kept in the text. Without a mark the bytes
  // go to SetText as they are.
  if (starts("\xEF\xBB\xBF")) {
    bytes.erase(0, 3);
    SetText(bytes);
  } else if (starts("\xFF\xFE"))
    SetText(Utf16ToUtf8(bytes, 2, false));
  else if (starts("\xFE\xFF"))
    SetText(Utf16ToUtf8(bytes, 2, true));
  else
    SetText(bytes);
}

void TStrings::SaveToFile(const std::string& AFileName) const {
  // Opening already empties an existing file, so a later write error leaves the old content lost.
  std::ofstream file(AFileName, std::ios::binary | std::ios::trunc);
  if (!file) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
  if (FWriteBOM) file << "\xEF\xBB\xBF";
  file << Text();
  // Closed by hand so that a failure in writing out the last buffered bytes shows in the stream
  // state tested next.
  file.close();
  if (!file) throw EWriteError("Stream write error");
}

void TStrings::BeginUpdate() {
  // The state call comes before the count goes up, because TStringList's Changing stays silent
  // once the count is above zero. If a handler throws here, the count has not moved and no
  // EndUpdate is owed.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  // An EndUpdate without its BeginUpdate is ignored, so the count never falls below zero. Below,
  // the count drops before the state call, so that Changed finds it at zero and fires.
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

// Compares exact strings in order, whatever the list's case rule. Objects and settings do not
// count.
bool TStrings::Equals(const TStrings& AStrings) const {
  const int32_t count = Count();
  if (count != AStrings.Count()) return false;
  for (int32_t i = 0; i < count; ++i)
    if (Strings(i) != AStrings.Strings(i)) return false;
  return true;
}

std::vector<std::string> TStrings::ToStringArray() const {
  std::vector<std::string> result;
  result.reserve(static_cast<size_t>(Count()));
  for (int32_t i = 0; i < Count(); ++i) result.push_back(Strings(i));
  return result;
}

void TStrings::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TStrings*>(ASource)) {
    // Clearing first would lose the strings that are to be copied.
    if (source == this) return;
    BeginUpdate();
    try {
      Clear();
      // The text settings come along with the strings. AddStrings then passes on the object
      // pointers themselves, so both lists refer to the same objects.
      FNameValueSeparator = source->FNameValueSeparator;
      FQuoteChar = source->FQuoteChar;
      FDelimiter = source->FDelimiter;
      FLineBreak = source->FLineBreak;
      FStrictDelimiter = source->FStrictDelimiter;
      FWriteBOM = source->FWriteBOM;
      AddStrings(*source);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(ASource);
}

// The comparison behind IndexOf and IndexOfName; it ignores case unless a derived list replaces
// it.
int TStrings::CompareStrings(const std::string& AS1, const std::string& AS2) const { return CompareText(AS1, AS2); }

// --- TStringList -----------------------------------------------------------

TStringList::~TStringList() {
  // The handlers go first and the items are moved out before any object is freed, so an object's
  // destructor that reaches back to the list finds it empty and sets off no event.
  FOnChange = nullptr;
  FOnChanging = nullptr;
  std::vector<TStringItem> items;
  items.swap(FList);
  if (FOwnsObjects)
    for (auto& item : items) delete item.FObject;
}

void TStringList::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds (%d)", AIndex);
}

std::string TStringList::Strings(int32_t AIndex) const { return (*this)[AIndex]; }

// Returns a reference into the vector, good only until the list next changes; Strings returns a
// copy instead.
const std::string& TStringList::operator[](int32_t AIndex) const {
  CheckIndex(AIndex);
  return FList[static_cast<size_t>(AIndex)].FString;
}

void TStringList::SetStrings(int32_t AIndex, const std::string& AValue) {
  // Replacing a string in place could break the order that Find's binary search depends on.
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(AIndex);
  Changing();
  FList[static_cast<size_t>(AIndex)].FString = AValue;
  Changed();
}

TObject* TStringList::Objects(int32_t AIndex) const {
  CheckIndex(AIndex);
  return FList[static_cast<size_t>(AIndex)].FObject;
}

// The object that was there is not freed, even when the list owns its objects. The base Move
// relies on this to detach an object before deleting its entry.
void TStringList::SetObjects(int32_t AIndex, TObject* AObject) {
  CheckIndex(AIndex);
  Changing();
  FList[static_cast<size_t>(AIndex)].FObject = AObject;
  Changed();
}

void TStringList::SetCapacity(int32_t AValue) {
  // A capacity below Count is refused, so zero gets through only for an empty list, where the swap
  // gives the memory back.
  if (AValue < Count()) Error("List capacity out of bounds (%d)", AValue);
  if (AValue == 0)
    std::vector<TStringItem>().swap(FList);
  else if (static_cast<size_t>(AValue) > FList.capacity())
    FList.reserve(static_cast<size_t>(AValue));
  FCapacity = AValue;
}

// Returns ACapacity unchanged when it is already enough, else grows by 4 up to 8, by 16 up to 64
// and by a quarter above that. From 0 the steps are 4, 8, 12, 28, 44, 60, 76, 95, so a count of 30
// gives 44.
int32_t TStringList::GrownCapacity(int32_t ACapacity, int32_t ACount) {
  while (ACapacity < ACount) {
    int32_t delta = 4;
    if (ACapacity > 64)
      delta = ACapacity / 4;
    else if (ACapacity > 8)
      delta = 16;
    ACapacity += delta;
  }
  return ACapacity;
}

void TStringList::Grow() { SetCapacity(GrownCapacity(FCapacity, FCapacity + 1)); }

int32_t TStringList::Add(const std::string& AValue) { return AddObject(AValue, nullptr); }

int32_t TStringList::AddObject(const std::string& AValue, TObject* AObject) {
  int32_t result = Count();
  // Find sets result to the insertion place even when it finds nothing; an unsorted list skips it
  // and appends at Count. With dupAccept, a new duplicate goes in before its equals.
  if (FSorted && Find(AValue, result)) {
    // The existing index is returned and AObject is not stored, so it stays with the caller.
    if (FDuplicates == dupIgnore) return result;
    if (FDuplicates == dupError) Error("String list does not allow duplicates", 0);
  }
  InsertItem(result, AValue, AObject);
  return result;
}

void TStringList::Insert(int32_t AIndex, const std::string& AValue) { InsertObject(AIndex, AValue, nullptr); }

void TStringList::InsertObject(int32_t AIndex, const std::string& AValue, TObject* AObject) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  // AIndex may equal Count, which appends.
  if (AIndex < 0 || AIndex > Count()) Error("List index out of bounds (%d)", AIndex);
  InsertItem(AIndex, AValue, AObject);
}

// Checks neither the index nor the sort order; AddObject and InsertObject settle both before
// calling it.
void TStringList::InsertItem(int32_t AIndex, const std::string& AValue, TObject* AObject) {
  Changing();
  if (Count() == FCapacity) Grow();
  FList.insert(FList.begin() + AIndex, TStringItem{AValue, AObject});
  Changed();
}

void TStringList::SetText(const std::string& AValue) {
  // The quick way below knows only the usual line breaks and appends in order, so any other case
  // goes to the general version.
  if (FSorted || (LineBreak() != "\n" && LineBreak() != "\r\n")) {
    TStrings::SetText(AValue);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    // These views point into AValue, which must stay unchanged until the last Add.
    std::vector<std::string_view> lines;
    TextLinesEach(AValue, [&](std::string_view ALine) { lines.push_back(ALine); });
    // The room the lines' Adds would grow the list to, made at once.
    const int32_t capacity = GrownCapacity(FCapacity, static_cast<int32_t>(lines.size()));
    if (capacity != FCapacity) SetCapacity(capacity);
    std::string line;
    for (const std::string_view text : lines) {
      line.assign(text);
      Add(line);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::MoveStringsTo(int32_t AIndex, int32_t ACount, TStringList& ADestination) {
  if (ACount > 0) {
    CheckIndex(AIndex);
    CheckIndex(AIndex + ACount - 1);
  }
  const int32_t count = std::max(ACount, 0);
  // Moving strings out leaves emptied entries in this list until the erase below. That is allowed
  // only when no event handler or owned object's destructor could see them, and when the
  // destination is another, unsorted list that can take plain appends.
  const bool unseen = !FOnChanging && !FOnChange && !ADestination.FOnChanging && !ADestination.FOnChange &&
                      !FOwnsObjects && &ADestination != this && !ADestination.FSorted;
  ADestination.BeginUpdate();
  try {
    if (unseen) {
      ADestination.Changing();
      const int32_t capacity = GrownCapacity(ADestination.FCapacity, ADestination.Count() + count);
      if (capacity != ADestination.FCapacity) ADestination.SetCapacity(capacity);
      // Only the strings move over; their new entries have no object. The slower path's Add does
      // the same.
      for (int32_t i = AIndex; i < AIndex + count; ++i)
        ADestination.FList.push_back(TStringItem{std::move(FList[static_cast<size_t>(i)].FString), nullptr});
      ADestination.Changed();
    } else {
      // A copy: adding to this list itself may move its strings.
      for (int32_t i = AIndex; i < AIndex + count; ++i)
        ADestination.Add(std::string(FList[static_cast<size_t>(i)].FString));
    }
  } catch (...) {
    ADestination.EndUpdate();
    throw;
  }
  ADestination.EndUpdate();
  BeginUpdate();
  try {
    if (unseen) {
      Changing();
      FList.erase(FList.begin() + AIndex, FList.begin() + AIndex + count);
      Changed();
    } else {
      // Goes from last to first, so that the indexes still to be deleted stay right. Delete also
      // raises no separate events here and frees owned objects.
      for (int32_t i = AIndex + count - 1; i >= AIndex; --i) Delete(i);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::Delete(int32_t AIndex) {
  CheckIndex(AIndex);
  Changing();
  // Fetched before the entry is erased and freed after it, so the object's destructor no longer
  // finds itself in the list. Deleting null does nothing.
  TObject* object = FOwnsObjects ? FList[static_cast<size_t>(AIndex)].FObject : nullptr;
  FList.erase(FList.begin() + AIndex);
  delete object;
  Changed();
}

void TStringList::Clear() {
  // An already empty list raises no event and keeps the capacity reserved for it.
  if (FList.empty()) return;
  Changing();
  std::vector<TStringItem> items;
  items.swap(FList);
  FCapacity = 0;
  // Freed after the list is empty: an object's destructor may look at it.
  if (FOwnsObjects)
    for (auto& item : items) delete item.FObject;
  Changed();
}

void TStringList::Exchange(int32_t AIndex1, int32_t AIndex2) {
  CheckIndex(AIndex1);
  CheckIndex(AIndex2);
  Changing();
  std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
  Changed();
}

void TStringList::Move(int32_t ACurIndex, int32_t ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  // Refused before the string leaves its place, so nothing is lost.
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(ACurIndex);
  CheckIndex(ANewIndex);
  BeginUpdate();
  // String and object travel together, so an owned object is not freed. The insertion counts
  // positions after the removal: moving 0 to 2 in a, b, c, d gives b, c, a, d.
  TStringItem item = std::move(FList[static_cast<size_t>(ACurIndex)]);
  FList.erase(FList.begin() + ACurIndex);
  FList.insert(FList.begin() + ANewIndex, std::move(item));
  EndUpdate();
}

// The list must be in CompareStrings order. When nothing matches, AIndex is the place to insert:
// looking for e in b, d, f passes d, stops before f and gives 2.
bool TStringList::Find(const std::string& AValue, int32_t& AIndex) const {
  bool result = false;
  int32_t l = 0;
  int32_t h = Count() - 1;
  while (l <= h) {
    const int32_t i = (l + h) / 2;
    const int c = CompareStrings(FList[static_cast<size_t>(i)].FString, AValue);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        result = true;
        // Setting l to i ends the loop at this match. With dupAccept the search goes on to the
        // left and ends at the first equal: b in a, b, b, c gives 1.
        if (FDuplicates != dupAccept) l = i;
      }
    }
  }
  AIndex = l;
  return result;
}

int32_t TStringList::IndexOf(const std::string& AValue) const {
  if (!FSorted) return TStrings::IndexOf(AValue);
  int32_t result;
  return Find(AValue, result) ? result : -1;
}

void TStringList::Sort() {
  CustomSort([](TStringList* AList, int32_t AIndex1, int32_t AIndex2) {
    return AList->CompareStrings(AList->FList[static_cast<size_t>(AIndex1)].FString,
                                 AList->FList[static_cast<size_t>(AIndex2)].FString);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& ACompare) {
  // A sorted list is left alone, since another order would break Find.
  if (FSorted || Count() <= 1) return;
  Changing();
  // Sort positions, not items, so that ACompare always sees the list as it
  // was; then put the items in the found order.
  std::vector<int32_t> order(FList.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps equal strings in their earlier order. Nothing has moved yet, so if
  // ACompare throws, the list is as before.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return ACompare(this, a, b) < 0; });
  std::vector<TStringItem> sorted;
  sorted.reserve(FList.size());
  for (int32_t i : order) sorted.push_back(std::move(FList[static_cast<size_t>(i)]));
  FList.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool AValue) {
  if (FSorted == AValue) return;
  // Sorts before the flag is set, because CustomSort does nothing on a sorted list. Switching the
  // flag off keeps the present order.
  if (AValue) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (FCaseSensitive == AValue) return;
  FCaseSensitive = AValue;
  if (FSorted) {
    // Switched off and on again to force a new sort under the new case rule; SetSorted(true) alone
    // would return at once.
    SetSorted(false);
    SetSorted(true);
  }
}

int TStringList::CompareStrings(const std::string& AS1, const std::string& AS2) const {
  return FCaseSensitive ? CompareStr(AS1, AS2) : CompareText(AS1, AS2);
}

void TStringList::Assign(TPersistent* ASource) {
  // The strings are copied before the flags. A list that was unsorted takes them in the source's
  // order, so FSorted can then be set without sorting again.
  TStrings::Assign(ASource);
  if (auto* source = dynamic_cast<TStringList*>(ASource)) {
    FCaseSensitive = source->FCaseSensitive;
    FDuplicates = source->FDuplicates;
    FSorted = source->FSorted;
  }
}

// Silent while an update is open; the closing EndUpdate then raises the one event for all the
// changes.
void TStringList::Changed() {
  if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

void TStringList::SetUpdateState(bool AUpdating) {
  if (AUpdating)
    Changing();
  else
    Changed();
}

}  // namespace kyx
