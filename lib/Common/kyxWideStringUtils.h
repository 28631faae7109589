#pragma once
// Text helpers of the parser and the localizer: matching at a position,
// searching, copying, trimming, character arrays and the conversion from and
// to a code page. Texts are UTF-8; positions and counts are characters (code
// points), the first character being 1, and a byte outside a well-formed
// sequence counts as one character.
//
//   WidePosEx("a=b=c", "=", 3);          // 4
//   WideCopy("µs", 2, 5);                // "s"
//   WideStringFromAnsi("\xB5s", 1252);   // "µs"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/CodePages.h"

namespace kyx {

// True when APattern stands in AText at APosition, character by character
// and case-sensitive; false when it would run past the end of the text or
// APosition is below 1. APattern must not be empty (consistency check).
bool WideMatchAt(std::string_view AText, std::string_view APattern, int32_t APosition);
// The first position at or after AStart where APattern stands, else 0 (also
// for an empty pattern or a start below 1).
int32_t WidePosEx(std::string_view AText, std::string_view APattern, int32_t AStart);
// ACount characters from AIndex, cut at the end of the text; an index or
// count of 0 or less gives the empty text.
std::string WideCopy(std::string_view AText, int32_t AIndex, int32_t ACount);
// AText without leading and trailing blanks, CR, LF, tabs and NUL characters.
std::string WideTrim(std::string_view AText);

using TWideCharArray = std::vector<char32_t>;
TWideCharArray WideCharArrayOf(std::initializer_list<char32_t> AChars);
bool WideCharInArray(char32_t AChar, const TWideCharArray& AArray);

// A narrow text in code page ACodePage (the system code page by default) as
// text; the empty text converts to the empty text.
std::string WideStringFromAnsi(std::string_view AText, uint32_t ACodePage = CP_ACP);
// The text in code page ACodePage; characters the code page lacks become
// '?', combining marks it lacks are dropped.
std::string WideToAnsi(std::string_view AText, uint32_t ACodePage = CP_ACP);

}  // namespace kyx
