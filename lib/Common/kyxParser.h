#pragma once
// A small table-driven tokenizer: the rules name literal patterns, every
// stretch between two matches becomes a "Text" token, and each token can
// tell its row and column for error messages. The localizer reads its
// language files with it.
//
//   TkyxParser parser;
//   parser.RuleAdd(1, "Equal sign", {"="});
//   parser.RuleAdd(5, "End of line", {"\r\n"});
//   parser.Parse("a=b");
//   // tokens: Begin of file, Text "a", Equal sign, Text "b", End of file
//   int32_t row, col;
//   parser.TokenGet(3)->CarretPosGet(row, col);   // 1, 3
//
// Texts are UTF-8; positions, sizes, rows and columns count characters
// (code points), the first character being 1. Earlier rules win over later
// ones at the same position, and within a rule earlier patterns over later
// ones, so a long pattern that begins with a shorter one of the same rule is
// listed first.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kyx {

class TkyxParser;

// Kinds 0 to 249 belong to the parser's user; the three below are the
// parser's own.
using TkyxParserTokenKind = uint8_t;
inline constexpr TkyxParserTokenKind kyxParserTokenKind_BeginOfFile = 252;
inline constexpr TkyxParserTokenKind kyxParserTokenKind_Text = 253;
inline constexpr TkyxParserTokenKind kyxParserTokenKind_EndOfFile = 254;

using TkyxParserRuleStrings = std::vector<std::string>;

class TkyxParserRule {
public:
  TkyxParserRule(TkyxParser* AOwner, TkyxParserTokenKind ATokenKind, std::string AName,
                 TkyxParserRuleStrings AStrings);
  TkyxParserRule(const TkyxParserRule&) = delete;
  TkyxParserRule& operator=(const TkyxParserRule&) = delete;

  const std::string& Name() const { return FName; }
  TkyxParser* Owner() const { return FOwner; }
  const TkyxParserRuleStrings& Strings() const { return FStrings; }
  TkyxParserTokenKind TokenKind() const { return FTokenKind; }

  // True when one of the patterns stands in the owner's text at APosition;
  // ATokenSize is then that pattern's length. A rule without patterns never
  // matches; an empty pattern fails a consistency check.
  bool Accepted(int32_t APosition, int32_t& ATokenSize) const;

private:
  std::string FName;
  TkyxParser* FOwner;
  TkyxParserRuleStrings FStrings;
  std::vector<std::u32string> FPatterns;
  TkyxParserTokenKind FTokenKind;
};

class TkyxParserToken {
public:
  // AOwner must be given (consistency check).
  TkyxParserToken(TkyxParser* AOwner, TkyxParserTokenKind AKind, int32_t APosition, int32_t ASize);
  TkyxParserToken(const TkyxParserToken&) = delete;
  TkyxParserToken& operator=(const TkyxParserToken&) = delete;

  TkyxParserTokenKind Kind() const { return FKind; }
  TkyxParser* Owner() const { return FOwner; }
  // 1-based; 0 for "Begin of file".
  int32_t Position() const { return FPosition; }
  int32_t Size() const { return FSize; }
  // Size characters of the owner's text from Position, cut at its end.
  std::string Text() const;
  // "Begin of file", "Text", "End of file", the name of the rule of this
  // kind, or "Unknown" when no rule has it.
  std::string RuleName() const;
  // The row is 1 plus the number of CR LF pairs that begin before the
  // token; the column counts from the character after the last of them (1),
  // or from the start of the text.
  void CarretPosGet(int32_t& ARow, int32_t& ACol) const;

private:
  TkyxParserTokenKind FKind;
  TkyxParser* FOwner;
  int32_t FPosition;
  int32_t FSize;
};

class TkyxParser {
public:
  TkyxParser();
  ~TkyxParser();
  TkyxParser(const TkyxParser&) = delete;
  TkyxParser& operator=(const TkyxParser&) = delete;

  // The text of the last Parse.
  const std::string& Text() const { return FText; }

  // Kinds of 250 and more fail a consistency check ("Token kinds which are
  // > 250 are for internal use only"); a kind that a rule already has raises
  // Exception "Rule with kind = %d (%s) already exists" with the existing
  // rule's name. The patterns are copied.
  TkyxParserRule* RuleAdd(TkyxParserTokenKind ATokenKind, const std::string& AName,
                          const TkyxParserRuleStrings& AStrings);
  bool RuleFind(TkyxParserTokenKind ATokenKind, TkyxParserRule*& ARule) const;
  // A bad index raises EListError "List index out of bounds (%d)".
  TkyxParserRule* RuleGet(int32_t AIndex) const;
  void RulesClear();
  int32_t RuleCount() const { return static_cast<int32_t>(FRules.size()); }

  // Replaces the tokens by those of AText, from "Begin of file" to "End of
  // file". At least one rule must exist (consistency check).
  void Parse(const std::string& AText);
  // A bad index raises EListError "List index out of bounds (%d)".
  TkyxParserToken* TokenGet(int32_t AIndex) const;
  int32_t TokenCount() const { return static_cast<int32_t>(FTokens.size()); }

private:
  friend class TkyxParserRule;
  friend class TkyxParserToken;

  void TokenAdd(TkyxParserTokenKind AKind, int32_t APosition, int32_t ASize);

  std::string FText;
  std::u32string FChars;  // FText as characters, for matching by position
  int32_t FPosition = 0;
  std::vector<std::unique_ptr<TkyxParserRule>> FRules;
  std::vector<std::unique_ptr<TkyxParserToken>> FTokens;
};

}  // namespace kyx
