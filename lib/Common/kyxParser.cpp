/*
 * Splits a text into tokens by literal patterns. Rules are added first; Parse then tries them in
 * the order of their addition at each position, and whatever no rule accepts is gathered into text
 * tokens between a begin and an end token. Tokens store only a kind, a 1-based position and a size
 * in code points, and read their text, row and rule name from the parser on demand, so they depend
 * on its current text and rules.
 */
#include "lib/Common/kyxParser.h"

#include <algorithm>
#include <limits>

#include "platform/rtl/Assert.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

[[noreturn]] void ListIndexError(int32_t AIndex) {
  throw EListError(Format("List index out of bounds (%d)", {AIndex}));
}

}  // namespace

// ---- TkyxParserRule -------------------------------------------------------

TkyxParserRule::TkyxParserRule(TkyxParser* AOwner, TkyxParserTokenKind ATokenKind, std::string AName,
                               TkyxParserRuleStrings AStrings)
    : FName(std::move(AName)), FOwner(AOwner), FStrings(std::move(AStrings)), FTokenKind(ATokenKind) {
  // Converted once to UTF-32, so that pattern sizes and text positions count code points, not
  // UTF-8 bytes.
  FPatterns.reserve(FStrings.size());
  for (const std::string& s : FStrings) FPatterns.push_back(Utf8ToUtf32(s));
}

// The first listed pattern that fits wins, not the longest: with "<" before "<=", the text "<="
// gives size 1. List longer patterns first. ATokenSize is set only when the result is true.
bool TkyxParserRule::Accepted(int32_t APosition, int32_t& ATokenSize) const {
  const std::u32string& text = FOwner->FChars;
  for (const std::u32string& pattern : FPatterns) {
    // An empty pattern would match with size 0, and Parse would never move on.
    KYX_ASSERT(!pattern.empty());
    if (APosition < 1) continue;
    const size_t at = static_cast<size_t>(APosition) - 1;
    if (at + pattern.size() > text.size()) continue;
    if (std::equal(pattern.begin(), pattern.end(), text.begin() + static_cast<std::ptrdiff_t>(at))) {
      ATokenSize = static_cast<int32_t>(pattern.size());
      return true;
    }
  }
  return false;
}

// ---- TkyxParserToken ------------------------------------------------------

TkyxParserToken::TkyxParserToken(TkyxParser* AOwner, TkyxParserTokenKind AKind, int32_t APosition, int32_t ASize)
    : FKind(AKind), FOwner(AOwner), FPosition(APosition), FSize(ASize) {
  KYX_ASSERT(AOwner != nullptr);
}

std::string TkyxParserToken::Text() const {
  const std::u32string& text = FOwner->FChars;
  // The begin and end tokens have size 0 and give an empty string. The position check also keeps
  // substr from throwing when its start lies beyond the text.
  if (FPosition < 1 || FSize <= 0 || static_cast<size_t>(FPosition) > text.size()) return {};
  return Utf32ToUtf8(std::u32string_view(text).substr(static_cast<size_t>(FPosition) - 1, static_cast<size_t>(FSize)));
}

std::string TkyxParserToken::RuleName() const {
  switch (FKind) {
    case kyxParserTokenKind_BeginOfFile: return "Begin of file";
    case kyxParserTokenKind_Text: return "Text";
    case kyxParserTokenKind_EndOfFile: return "End of file";
    default: break;
  }
  TkyxParserRule* rule;
  // Rules are looked up at the time of the call, so a token that outlives RulesClear reports
  // "Unknown".
  return FOwner->RuleFind(FKind, rule) ? rule->Name() : "Unknown";
}

// Only CR LF pairs count as line breaks; a lone CR or LF is an ordinary character. Each call scans
// the text from its start up to the token.
void TkyxParserToken::CarretPosGet(int32_t& ARow, int32_t& ACol) const {
  const std::u32string& text = FOwner->FChars;
  ARow = 1;
  int32_t lastBreak = 0;  // position of the last CR LF pair before the token
  // A pair counts when its CR stands before the token, even if the token
  // starts at its LF.
  const size_t end = std::min(text.size(), static_cast<size_t>(std::max(FPosition, 1)) - 1);
  for (size_t k = 0; k < end; ++k)
    if (text[k] == U'\r' && k + 1 < text.size() && text[k + 1] == U'\n') {
      ++ARow;
      lastBreak = static_cast<int32_t>(k) + 1;
    }
  // lastBreak is the 1-based position of the CR, and the LF takes one more. In "ab", CR LF, "cd"
  // the token "cd" has position 5 and lastBreak is 3, which gives row 2 and column 5 - 3 - 1 = 1.
  ACol = lastBreak == 0 ? FPosition : FPosition - lastBreak - 1;
}

// ---- TkyxParser -----------------------------------------------------------

TkyxParser::TkyxParser() = default;
TkyxParser::~TkyxParser() = default;

TkyxParserRule* TkyxParser::RuleAdd(TkyxParserTokenKind ATokenKind, const std::string& AName,
                                    const TkyxParserRuleStrings& AStrings) {
  // Kinds from 250 up are kept for tokens that Parse makes itself. Kinds must also be unique,
  // because RuleFind identifies a rule by its kind alone.
  KYX_ASSERT_MSG(ATokenKind < 250, "Token kinds which are > 250 are for internal use only");
  TkyxParserRule* existing;
  if (RuleFind(ATokenKind, existing))
    throw Exception(Format("Rule with kind = %d (%s) already exists", {ATokenKind, existing->Name()}));
  FRules.push_back(std::make_unique<TkyxParserRule>(this, ATokenKind, AName, AStrings));
  // The parser keeps ownership. The pointer survives further additions, since the vector moves
  // only the unique_ptr, and ends with RulesClear or the parser.
  return FRules.back().get();
}

bool TkyxParser::RuleFind(TkyxParserTokenKind ATokenKind, TkyxParserRule*& ARule) const {
  for (const auto& rule : FRules)
    if (rule->TokenKind() == ATokenKind) {
      ARule = rule.get();
      return true;
    }
  ARule = nullptr;
  return false;
}

TkyxParserRule* TkyxParser::RuleGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= RuleCount()) ListIndexError(AIndex);
  return FRules[static_cast<size_t>(AIndex)].get();
}

void TkyxParser::RulesClear() { FRules.clear(); }

TkyxParserToken* TkyxParser::TokenGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= TokenCount()) ListIndexError(AIndex);
  return FTokens[static_cast<size_t>(AIndex)].get();
}

void TkyxParser::TokenAdd(TkyxParserTokenKind AKind, int32_t APosition, int32_t ASize) {
  FTokens.push_back(std::make_unique<TkyxParserToken>(this, AKind, APosition, ASize));
}

// With the rule "," the text "ab,c" gives begin (0, 0), text (1, 2), the rule's token (3, 1), text
// (4, 1) and end (5, 0), each as position and size.
void TkyxParser::Parse(const std::string& AText) {
  KYX_ASSERT(!FRules.empty());
  std::u32string chars = Utf8ToUtf32(AText);
  // Positions are 32-bit.
  if (chars.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw ERangeError("Text too long to parse");
  // The conversion and the length check come first, so a text that is too long leaves the previous
  // result in place. From here on, token pointers from an earlier Parse become invalid.
  FText = AText;
  FChars = std::move(chars);
  FTokens.clear();
  TokenAdd(kyxParserTokenKind_BeginOfFile, 0, 0);
  const int32_t length = static_cast<int32_t>(FChars.size());
  FPosition = 1;
  // Start of the pending text run; it has a meaning only while lastKind is the text kind.
  int32_t runStart = 1;
  TkyxParserTokenKind lastKind = kyxParserTokenKind_Text;
  while (FPosition <= length) {
    bool matched = false;
    for (const auto& rule : FRules) {
      int32_t size;
      if (!rule->Accepted(FPosition, size)) continue;
      // Closes the run before the rule's token. When the text begins with a match, runStart equals
      // FPosition and no empty text token is made.
      if (lastKind == kyxParserTokenKind_Text && runStart < FPosition)
        TokenAdd(kyxParserTokenKind_Text, runStart, FPosition - runStart);
      TokenAdd(rule->TokenKind(), FPosition, size);
      FPosition += size;
      lastKind = rule->TokenKind();
      matched = true;
      break;
    }
    if (!matched) {
      // Only the first unmatched character after a rule's token opens a new run; later ones extend
      // it.
      if (lastKind != kyxParserTokenKind_Text) runStart = FPosition;
      ++FPosition;
      lastKind = kyxParserTokenKind_Text;
    }
  }
  // Emits the run that reaches the end of the text. For an empty text runStart is 1 and length 0,
  // so only the begin and end tokens remain.
  if (lastKind == kyxParserTokenKind_Text && runStart <= length)
    TokenAdd(kyxParserTokenKind_Text, runStart, length + 1 - runStart);
  TokenAdd(kyxParserTokenKind_EndOfFile, length + 1, 0);
}

}  // namespace kyx
