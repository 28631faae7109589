#include "lib/Common/kyxWideStringUtils.h"

#include <algorithm>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

namespace {

// The byte offset just after the character at AOffset; a byte outside a
// well-formed sequence is a character of its own, as everywhere else.
size_t NextOffset(std::string_view AText, size_t AOffset) {
  Utf8Next(AText, AOffset, bbEscape);
  return AOffset;
}

// The byte offset of character APosition (from 1); AText.size() when the
// text has fewer characters, npos for positions below 1.
size_t ByteOffset(std::string_view AText, int64_t APosition) {
  if (APosition < 1) return std::string_view::npos;
  size_t offset = 0;
  for (int64_t k = 1; k < APosition && offset < AText.size(); ++k)
    offset = NextOffset(AText, offset);
  return offset;
}

bool IsTrimmed(char AChar) { return AChar == ' ' || AChar == '\r' || AChar == '\n' || AChar == '\t' || AChar == '\0'; }

}  // namespace

bool WideMatchAt(std::string_view AText, std::string_view APattern, int32_t APosition) {
  KYX_ASSERT(!APattern.empty());
  const size_t offset = ByteOffset(AText, APosition);
  if (offset == std::string_view::npos || offset >= AText.size()) return false;
  return AText.substr(offset, APattern.size()) == APattern;
}

int32_t WidePosEx(std::string_view AText, std::string_view APattern, int32_t AStart) {
  if (APattern.empty() || AStart < 1) return 0;
  size_t offset = ByteOffset(AText, AStart);
  int32_t position = AStart;
  while (offset < AText.size()) {
    const size_t found = AText.find(APattern, offset);
    if (found == std::string_view::npos) return 0;
    while (offset < found) {
      offset = NextOffset(AText, offset);
      ++position;
    }
    // A match that begins inside a character (only possible for a pattern
    // that is not valid UTF-8) does not count; search on after it.
    if (offset == found) return position;
  }
  return 0;
}

std::string WideCopy(std::string_view AText, int32_t AIndex, int32_t ACount) {
  if (AIndex <= 0 || ACount <= 0) return {};
  const size_t begin = ByteOffset(AText, AIndex);
  if (begin >= AText.size()) return {};
  const size_t end = begin + ByteOffset(AText.substr(begin), static_cast<int64_t>(ACount) + 1);
  return std::string(AText.substr(begin, end - begin));
}

std::string WideTrim(std::string_view AText) {
  size_t begin = 0, end = AText.size();
  while (begin < end && IsTrimmed(AText[begin])) ++begin;
  while (end > begin && IsTrimmed(AText[end - 1])) --end;
  return std::string(AText.substr(begin, end - begin));
}

TWideCharArray WideCharArrayOf(std::initializer_list<char32_t> AChars) { return TWideCharArray(AChars); }

bool WideCharInArray(char32_t AChar, const TWideCharArray& AArray) {
  return std::find(AArray.begin(), AArray.end(), AChar) != AArray.end();
}

std::string WideStringFromAnsi(std::string_view AText, uint32_t ACodePage) {
  if (AText.empty()) return {};
  return MultiByteToUtf8(AText, ACodePage);
}

std::string WideToAnsi(std::string_view AText, uint32_t ACodePage) {
  if (AText.empty()) return {};
  return Utf8ToMultiByte(AText, ACodePage);
}

}  // namespace kyx
