/*
 * Checks how TkyxParser cuts a text into tokens by a table of rules, and which rules, texts and
 * indexes it refuses. The parse tests add rules, call Parse and then compare a printed form of
 * each token, or the caret row and column it reports. Positions start at 1, with a begin marker at
 * 0 and an end marker one past the last character. Tokens look up their rule name in the parser
 * when asked, so its rules must still be in place while names are read.
 */
#include "lib/Common/kyxParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

// The rules the localizer reads its language files with.
void LanguageRulesAdd(TkyxParser& AParser) {
  // Ident and Comment have no patterns, so Parse never yields them here; these rules only give the
  // kinds a name.
  AParser.RuleAdd(0, "Ident", {});
  AParser.RuleAdd(4, "Comment", {});
  AParser.RuleAdd(1, "Equal sign", {"="});
  AParser.RuleAdd(2, "Space", {" ", "\t"});
  AParser.RuleAdd(3, "Comment start", {"#", ";", "//"});
  AParser.RuleAdd(5, "End of line", {"\r\n"});
}

// "<rule name>@<position>+<size>:<text>" per token.
std::vector<std::string> TokensOf(const TkyxParser& AParser) {
  std::vector<std::string> out;
  for (int32_t k = 0; k < AParser.TokenCount(); ++k) {
    const TkyxParserToken* t = AParser.TokenGet(k);
    out.push_back(t->RuleName() + "@" + std::to_string(t->Position()) + "+" + std::to_string(t->Size()) + ":" +
                  t->Text());
  }
  return out;
}

TEST(kyxParserTest, EmptyTextGivesOnlyBeginAndEnd) {
  TkyxParser parser;
  LanguageRulesAdd(parser);
  parser.Parse("");
  // With 0 characters the end marker lands on 0 + 1 = 1.
  EXPECT_EQ(TokensOf(parser), (std::vector<std::string>{"Begin of file@0+0:", "End of file@1+0:"}));
}

TEST(kyxParserTest, TextRunsLieBetweenMatches) {
  struct {
    std::string Text;
    std::vector<std::string> Tokens;
  } cases[] = {
      {"a=b", {"Begin of file@0+0:", "Text@1+1:a", "Equal sign@2+1:=", "Text@3+1:b", "End of file@4+0:"}},
      // Adjacent matches: no empty text token between them.
      {"==", {"Begin of file@0+0:", "Equal sign@1+1:=", "Equal sign@2+1:=", "End of file@3+0:"}},
      {"key = two words\r\n",
       {"Begin of file@0+0:", "Text@1+3:key", "Space@4+1: ", "Equal sign@5+1:=", "Space@6+1: ", "Text@7+3:two",
        "Space@10+1: ", "Text@11+5:words", "End of line@16+2:\r\n", "End of file@18+0:"}},
      // A lone CR or LF is text; the earlier pattern "#" and the longer "//".
      {"a\rb\n#//x",
       {"Begin of file@0+0:", "Text@1+4:a\rb\n", "Comment start@5+1:#", "Comment start@6+2://",
        "Text@8+1:x", "End of file@9+0:"}},
      // Positions count characters, not bytes.
      {"\u00B5=\u00E9t\u00E9",
       {"Begin of file@0+0:", "Text@1+1:\u00B5", "Equal sign@2+1:=", "Text@3+3:\u00E9t\u00E9",
        "End of file@6+0:"}},
  };
  // One parser serves all the cases, so a token left over from the previous Parse would show up as
  // a mismatch.
  TkyxParser parser;
  LanguageRulesAdd(parser);
  for (const auto& c : cases) {
    parser.Parse(c.Text);
    // PrintToString escapes control characters, which keeps CR and LF readable in a failure
    // message.
    EXPECT_EQ(TokensOf(parser), c.Tokens) << ::testing::PrintToString(c.Text);
    EXPECT_EQ(parser.Text(), c.Text);
  }
}

TEST(kyxParserTest, EarlierRulesAndPatternsWin) {
  TkyxParser parser;
  // Short is asked first at each position and takes one slash, so "//" gives two Short tokens at 1
  // and 2 and Long never gets its turn.
  parser.RuleAdd(1, "Short", {"/"});
  parser.RuleAdd(2, "Long", {"//"});
  parser.RuleAdd(3, "Arrow", {"-", "->"});  // "->" never wins: "-" comes first
  parser.Parse("//->");
  EXPECT_EQ(TokensOf(parser), (std::vector<std::string>{"Begin of file@0+0:", "Short@1+1:/", "Short@2+1:/",
                                                        "Arrow@3+1:-", "Text@4+1:>", "End of file@5+0:"}));
}

TEST(kyxParserTest, CaretPositionCountsCrLfPairs) {
  TkyxParser parser;
  LanguageRulesAdd(parser);
  // Token 10, the end marker, is at position 17. The last CR LF pair ends at 12, so its column is
  // 17 - 12 = 5, with the lone CR inside token 9 counted as a column.
  parser.Parse("ab\r\ncd=e\r\n\r\n x\ry");
  struct {
    int32_t Token;
    int32_t Row, Col;
  } cases[] = {
      {0, 1, 0},  // Begin of file
      {1, 1, 1},  // ab
      {2, 1, 3},  // CR LF
      {3, 2, 1},  // cd: first token after the first line break
      {4, 2, 3},  // =
      {5, 2, 4},  // e
      {7, 3, 1},  // second CR LF
      {8, 4, 1},  // space
      {9, 4, 2},  // x\ry: a lone CR is no line break
      {10, 4, 5},  // End of file
  };
  for (const auto& c : cases) {
    // Starting at -1 exposes an output that CarretPosGet leaves unset, since no expected row or
    // column is negative.
    int32_t row = -1, col = -1;
    parser.TokenGet(c.Token)->CarretPosGet(row, col);
    EXPECT_EQ(row, c.Row) << "token " << c.Token;
    EXPECT_EQ(col, c.Col) << "token " << c.Token;
  }
}

TEST(kyxParserTest, RuleErrors) {
  TkyxParser parser;
  parser.RuleAdd(1, "Equal sign", {"="});
  try {
    parser.RuleAdd(1, "Other", {":"});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message names the rule that already holds the kind, not the one being added.
    EXPECT_EQ(e.Message(), "Rule with kind = 1 (Equal sign) already exists");
  }
  // 250 itself is refused; 249, tried below, is the highest kind a caller can add.
  for (int kind : {250, 252, 255}) {
    try {
      parser.RuleAdd(static_cast<TkyxParserTokenKind>(kind), "Reserved", {"x"});
      FAIL() << "no exception for " << kind;
    } catch (const EAssertionFailed& e) {
      // rfind with start 0 is a "starts with" test. It stops before the line number, so edits to
      // the parser source don't break it.
      EXPECT_EQ(e.Message().rfind("Token kinds which are > 250 are for internal use only (lib/Common/kyxParser.cpp, line ", 0),
                0u)
          << e.Message();
    }
  }
  EXPECT_NO_THROW(parser.RuleAdd(249, "Last", {"x"}));
  // Only "Equal sign" and "Last" count: a refused RuleAdd leaves nothing behind.
  EXPECT_EQ(parser.RuleCount(), 2);
  TkyxParser none;
  // Parse needs at least one rule, even for text that would match none.
  EXPECT_THROW(none.Parse("a"), EAssertionFailed);
}

TEST(kyxParserTest, RuleLookupAndBadIndexes) {
  TkyxParser parser;
  TkyxParserRule* eq = parser.RuleAdd(1, "Equal sign", {"="});
  parser.RuleAdd(7, "Nothing", {});  // names a kind, never matches
  EXPECT_EQ(eq->Owner(), &parser);
  EXPECT_EQ(eq->Strings(), (TkyxParserRuleStrings{"="}));
  TkyxParserRule* found = nullptr;
  // RuleFind searches by kind, while RuleGet takes an index: kind 7 sits at index 1. A failed
  // search also sets the output to null.
  EXPECT_TRUE(parser.RuleFind(7, found));
  EXPECT_EQ(found->Name(), "Nothing");
  EXPECT_FALSE(parser.RuleFind(2, found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(parser.RuleGet(0), eq);
  parser.Parse("a=b");
  ASSERT_EQ(parser.TokenCount(), 5);
  try {
    parser.TokenGet(5);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
  EXPECT_THROW(parser.TokenGet(-1), EListError);
  EXPECT_THROW(parser.RuleGet(2), EListError);
  int32_t size = 0;
  // Accepted tests the rule's patterns at a position of the parsed text and returns the matched
  // length. In "a=b" position 2 is the "="; 0 and 4 lie outside the text and give false, not an
  // exception.
  EXPECT_TRUE(eq->Accepted(2, size));
  EXPECT_EQ(size, 1);
  EXPECT_FALSE(eq->Accepted(3, size));
  EXPECT_FALSE(eq->Accepted(0, size));
  EXPECT_FALSE(eq->Accepted(4, size));
  // Tokens name their kind through the rules as they are now.
  parser.RulesClear();
  EXPECT_EQ(parser.RuleCount(), 0);
  // Token 2 is the "=", whose rule is gone. "Text" is a built-in kind and needs no rule.
  EXPECT_EQ(parser.TokenGet(2)->RuleName(), "Unknown");
  EXPECT_EQ(parser.TokenGet(1)->RuleName(), "Text");
}

TEST(kyxParserTest, EmptyPatternFailsInsteadOfLooping) {
  TkyxParser parser;
  parser.RuleAdd(1, "Empty", {""});
  // RuleAdd takes the empty pattern; Parse is what refuses it, as a match of 0 characters would
  // never move forward.
  EXPECT_THROW(parser.Parse("a"), EAssertionFailed);
  EXPECT_THROW(TkyxParserToken(nullptr, 1, 1, 1), EAssertionFailed);
}

TEST(kyxParserTest, LongTextIsLinear) {
  // Half a megabyte of language-file lines parses at once and ends where the text ends.
  TkyxParser parser;
  LanguageRulesAdd(parser);
  std::string text;
  for (int k = 0; k < 20000; ++k) text += "SKey" + std::to_string(k) + " = Value # note\r\n";
  parser.Parse(text);
  // Each line gives 10 tokens: key, space, "=", space, Value, space, "#", space, note and the line
  // end. The other 2 are the begin and end markers.
  EXPECT_EQ(parser.TokenCount(), 2 + 20000 * 10);
  int32_t row, col;
  parser.TokenGet(parser.TokenCount() - 1)->CarretPosGet(row, col);
  EXPECT_EQ(row, 20001);
  EXPECT_EQ(col, 1);
}

}  // namespace
