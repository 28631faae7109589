/*
 * Exercises the string list through its public calls: sorting and searching, comparison, name and
 * value pairs, line and delimited text, change events, owned objects, moving, assigning and files.
 * Many tests walk a table of cases, build a new list for each, set its options and compare the
 * strings, or the message of the raised exception, with the expected ones. Options generally have
 * to be set before the text is read or written, since they decide how it is split and quoted. The
 * file tests write into the temporary directory, compare raw bytes as well as strings, and remove
 * their files at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

using TStrs = std::vector<std::string>;

// Goes through Add, so strings are appended to what the list already holds, and a sorted list
// sorts them in under its own duplicate rule.
void Fill(TStringList& AList, const TStrs& AStrings) {
  for (const auto& s : AStrings) AList.Add(s);
}

// Catches EStringListError alone: any other exception leaves the helper and fails the test. A call
// that raises nothing gives "(no error)", which shows up as an ordinary mismatch against the
// expected message.
std::string ErrorOf(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const EStringListError& e) {
    return e.Message();
  }
  return "(no error)";
}

struct TSortedCase {
  const char* What;
  bool CaseSensitive;
  TDuplicates Duplicates;
  TStrs Added;
  TStrs Expected;
  const char* Error;  // raised by the last Add, or nullptr
};

TEST(StringList, SortedListsPlaceRejectOrIgnoreDuplicatesPerCaseRule) {
  // Under dupAccept a new string goes in front of its equals. Adding b, A, a, B without case gives
  // b; then A b; then a A b; then a A B b.
  const TSortedCase cases[] = {
      {"ignore, no case", false, dupIgnore, {"b", "A", "a", "C", "B"}, {"A", "b", "C"}, nullptr},
      {"accept, no case", false, dupAccept, {"b", "A", "a", "B"}, {"a", "A", "B", "b"}, nullptr},
      {"error, no case", false, dupError, {"Speaker", "speaker"}, {"Speaker"}, "String list does not allow duplicates"},
      {"error, with case", true, dupError, {"Speaker", "speaker", "Amp"}, {"Amp", "Speaker", "speaker"}, nullptr},
      {"ignore, with case", true, dupIgnore, {"b", "B", "b", "a"}, {"B", "a", "b"}, nullptr},
      {"error, with case, clash", true, dupError, {"x", "x"}, {"x"}, "String list does not allow duplicates"},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetCaseSensitive(c.CaseSensitive);
    list.SetDuplicates(c.Duplicates);
    // Sorting is switched on while the list is still empty, so each Add below has to find the
    // place for its string.
    list.SetSorted(true);
    std::string error = "(no error)";
    // Each Add overwrites the result of the one before, so the value left over is that of the last
    // Add, which is what the Error field describes.
    for (const auto& s : c.Added) error = ErrorOf([&] { list.Add(s); });
    EXPECT_EQ(list.ToStringArray(), c.Expected) << c.What;
    // A null Error stands for success and is mapped to the text ErrorOf returns then; streaming or
    // comparing the null pointer itself would not work.
    EXPECT_EQ(error, c.Error ? c.Error : "(no error)") << c.What;
  }
}

TEST(StringList, FindReportsPositionOrInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  for (const char* s : {"b", "d", "d", "d", "f"}) list.Add(s);
  // Starts at a value that is neither an index nor an insertion point here, so a Find that leaves
  // it untouched is noticed.
  int32_t i = -5;
  EXPECT_TRUE(list.Find("D", i));
  EXPECT_EQ(i, 1);  // the first of equal strings under dupAccept
  // On a miss the index tells where the string would have to go: in b d d d f, "e" belongs before
  // f at 4, "a" at 0 and "z" at 5, which equals Count.
  EXPECT_FALSE(list.Find("e", i));
  EXPECT_EQ(i, 4);
  EXPECT_FALSE(list.Find("a", i));
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(list.Find("z", i));
  EXPECT_EQ(i, 5);
  EXPECT_EQ(list.IndexOf("F"), 4);
  // Unlike Find, IndexOf gives no insertion point for a missing string: "c" would belong at 1, but
  // the result is -1.
  EXPECT_EQ(list.IndexOf("c"), -1);
  // dupIgnore (and dupError) report the first match found by the search.
  TStringList unique;
  unique.SetSorted(true);
  unique.AddObject("key", nullptr);
  EXPECT_TRUE(unique.Find("KEY", i));
  EXPECT_EQ(i, 0);
}

TEST(StringList, SortedListRefusesPositionalChangesBeforeChangingAnything) {
  TStringList list; Fill(list, {"c", "a", "b"});
  list.SetSorted(true);
  EXPECT_EQ(list.ToStringArray(), (TStrs{"a", "b", "c"}));
  EXPECT_EQ(ErrorOf([&] { list.Insert(0, "z"); }), "Operation not allowed on sorted list");
  EXPECT_EQ(ErrorOf([&] { list.SetStrings(0, "z"); }), "Operation not allowed on sorted list");
  EXPECT_EQ(ErrorOf([&] { list.Move(0, 2); }), "Operation not allowed on sorted list");
  // The same strings in the same order show that the three refused calls left nothing half done.
  EXPECT_EQ(list.ToStringArray(), (TStrs{"a", "b", "c"}));

  // Switching sorting off keeps the current order, so a b c becomes b c a by the move and z b c a
  // by the insertion.
  list.SetSorted(false);
  list.Move(0, 2);
  list.Insert(0, "z");
  EXPECT_EQ(list.ToStringArray(), (TStrs{"z", "b", "c", "a"}));

  list.SetCaseSensitive(true);
  // The list is unsorted here, so "B" is appended at the end; the next line sorts it to the front,
  // because byte 0x42 comes before 0x61 of "a".
  list.Add("B");
  list.SetSorted(true);
  EXPECT_EQ(list.ToStringArray(), (TStrs{"B", "a", "b", "c", "z"}));
  list.SetCaseSensitive(false);  // sorts again under the new rule
  // In the case-sensitive order B a b c z the "a" stood at 1. Finding it at 0 proves the new sort,
  // without which a binary search would run over a list ordered by another rule.
  EXPECT_EQ(list.IndexOf("A"), 0);
}

TEST(StringList, IndexErrorsNameTheIndex) {
  // With one string the valid index is 0. Exchange gets one good and one bad index and names the
  // bad one, and a capacity of 0 is refused because it is below the count of 1.
  TStringList list; Fill(list, {"a"});
  EXPECT_EQ(ErrorOf([&] { list.Strings(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf([&] { list.Objects(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf([&] { list.Delete(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf([&] { list.Insert(3, "x"); }), "List index out of bounds (3)");
  EXPECT_EQ(ErrorOf([&] { list.Exchange(0, 1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf([&] { list.SetCapacity(0); }), "List capacity out of bounds (0)");
}

TEST(StringList, CompareWithoutCaseFoldsUtf8LettersOfOurScripts) {
  struct TCase {
    const char* A;
    const char* B;
    int Expected;
  };
  const TCase cases[] = {
      {"abc", "ABC", 0},
      {"\xC3\xA4rger", "\xC3\x84RGER", 0},                    // ä / Ä
      {"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0", 0},  // мир / МИР
      {"\xCE\xB1", "\xCE\x91", 0},                            // α / Α
      {"\xC5\x82", "\xC5\x81", 0},                            // ł / Ł
      {"a", "b", -1},
      {"B", "a", 1},
      {"ab", "a", 1},
      {"", "a", -1},
      {"z", "\xC3\xA4", -1},  // code point order after folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TStrings::CompareText(c.A, c.B), c.Expected) << c.A << " / " << c.B;
    // Swapping the arguments must flip the sign, or a sort could depend on which of two strings it
    // happens to pass first. The results are exactly -1, 0 and 1, so negating the expected value
    // is enough.
    EXPECT_EQ(TStrings::CompareText(c.B, c.A), -c.Expected) << c.B << " / " << c.A;
  }
  // CompareStr keeps case apart: 0x42 is below 0x61, and in the second pair the lead bytes are
  // equal, so A4 against 84 decides.
  EXPECT_EQ(TStrings::CompareStr("B", "a"), -1);
  EXPECT_EQ(TStrings::CompareStr("\xC3\xA4", "\xC3\x84"), 1);
}

// Which letters fold is part of the sort order of stored lists: Latin-1,
// Latin Extended-A, Greek and Cyrillic pairs do, other letters do not.
TEST(StringList, CompareWithoutCaseFoldsOnlyItsOwnLetterPairs) {
  struct TCase {
    const char* A;
    const char* B;
    int Expected;
  };
  // In Latin-1 a small letter lies 32 above its capital, and so does U+00F7 (÷) above U+00D7 (×),
  // so folding the whole range by 32 would wrongly join these signs. ÿ breaks the pattern, with
  // its capital at U+0178. In Latin Extended-A neighbours pair up, but the capital is even in
  // U+0130/U+0131 and odd in U+0139/U+013A.
  const TCase cases[] = {
      {"\xC3\xBF", "\xC5\xB8", 0},       // ÿ / Ÿ
      {"\xC4\xB1", "\xC4\xB0", 0},       // ı / İ pair up as neighbours
      {"\xC4\xB1", "I", 1},              // ı is not i
      {"\xCF\x82", "\xCE\xA3", 0},       // final ς / Σ
      {"\xCF\x83", "\xCF\x82", 0},       // σ / ς
      {"\xD1\x91", "\xD0\x81", 0},       // ё / Ё
      {"\xC4\xBA", "\xC4\xB9", 0},       // ĺ / Ĺ (odd-even pairs)
      {"\xC5\xBE", "\xC5\xBD", 0},       // ž / Ž
      {"\xC3\xB7", "\xC3\x97", 1},       // ÷ and × are no letters
      {"\xC2\xB5", "\xCE\x9C", -1},      // µ stays apart from Μ
      {"\xC5\xBF", "s", 1},              // long s
      {"\xCE\xAC", "\xCE\x86", 1},       // ά / Ά: accented Greek is not folded
      {"\xC7\x86", "\xC7\x84", 1},       // ǆ / Ǆ: beyond Latin Extended-A
      {"\xC3\x9F", "\xE1\xBA\x9E", -1},  // ß / ẞ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TStrings::CompareText(c.A, c.B), c.Expected) << c.A << " / " << c.B;
    EXPECT_EQ(TStrings::CompareText(c.B, c.A), -c.Expected) << c.B << " / " << c.A;
  }
}

// A byte outside a well-formed sequence compares as itself, above every
// character, so that damaged texts still sort into one consistent order.
TEST(StringList, CompareWithoutCaseOrdersBadBytesAfterEveryCharacter) {
  // Holds std::string rather than a C string, because one case contains a NUL byte that would end
  // the text early.
  struct TCase {
    std::string A;
    std::string B;
    int Expected;
  };
  // In E2 82 against E2 82 AC the left side lacks its third byte, so E2 counts as a bad byte and
  // ranks above the complete euro sign on the right. In the last case both sides start with a bad
  // byte, and F4 is greater than 80.
  const TCase cases[] = {
      {"\x80", "\xF4\x8F\xBF\xBF", 1},                 // above U+10FFFF
      {"\x80", "\x81", -1},                            // by their value
      {"a\xFF" "b", "A\xFF" "B", 0},                   // letters around them still fold
      {"\xE2\x82", "\xE2\x82\xAC", 1},                 // cut short: the lead byte alone
      {"\xE2\x82" "a", "\xE2\x82" "A", 0},             // the text after a cut survives
      // Forms that only look like characters are bad bytes too: an overlong
      // 'A' is not "a", an overlong U+0000 not U+0000, a surrogate not a
      // character before U+E000, and F4 90 82 80 (0x110080) not the lone
      // byte 80.
      {"\xC1\x81", "a", 1},
      {"\xC0\x80", std::string("\0", 1), 1},
      {"\xED\xA0\x80", "\xEE\x80\x80", 1},
      {"\xF4\x90\x82\x80", "\x80", 1},
  };
  for (const auto& c : cases) {
    // PrintToString shows unprintable bytes as escapes, so a failure message stays readable
    // although these texts are not valid UTF-8.
    EXPECT_EQ(TStrings::CompareText(c.A, c.B), c.Expected) << ::testing::PrintToString(c.A);
    EXPECT_EQ(TStrings::CompareText(c.B, c.A), -c.Expected) << ::testing::PrintToString(c.A);
  }
}

TEST(StringList, NameValuePairs) {
  TStringList list; Fill(list, {"Rate=48000", "Bits=24", "plain", "Empty=", "Eq=a=b"});
  EXPECT_EQ(list.Names(0), "Rate");
  // A string without a separator has neither a name nor a value, and IndexOfName below does not
  // find it under its whole text either.
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(2), "");
  // The split is at the first separator, so later ones belong to the value: "Eq=a=b" gives the
  // name Eq and the value a=b.
  EXPECT_EQ(list.ValueFromIndex(4), "a=b");
  EXPECT_EQ(list.Values("bits"), "24");  // names compare as the list compares
  EXPECT_EQ(list.Values("Missing"), "");
  // Values returns an empty text both for a missing name and for an empty value; IndexOfName tells
  // them apart, with 3 for "Empty=" and -1 for a name that is not there.
  EXPECT_EQ(list.IndexOfName("EMPTY"), 3);
  EXPECT_EQ(list.IndexOfName("plain"), -1);

  // Setting an existing name rewrites its string in place, a new name is appended, and an empty
  // value removes the string. "Empty=" survives because it was added as a whole string and not set
  // through SetValues.
  list.SetValues("Bits", "16");
  list.SetValues("Channels", "2");
  list.SetValues("Rate", "");  // deletes
  EXPECT_EQ(list.ToStringArray(), (TStrs{"Bits=16", "plain", "Empty=", "Eq=a=b", "Channels=2"}));
  // Replaces the value by position and keeps the name, which at index 0 is now Bits, since the
  // Rate string in front of it was deleted.
  list.SetValueFromIndex(0, "32");
  EXPECT_EQ(list.Strings(0), "Bits=32");
  list.SetNameValueSeparator(':');
  list.AddPair("Key", "Value");
  EXPECT_EQ(list.Values("Key"), "Value");
}

TEST(StringList, TextUsesTheLineBreakAndReadsAnyLineEnd) {
  TStringList list;
  EXPECT_EQ(list.LineBreak(), "\n");
  // CR LF counts as one line end, the doubled LF yields the empty string between four and six, and
  // the LF after six closes that line without opening another.
  list.SetText("one\r\ntwo\nthree\rfour\n\nsix\n");
  EXPECT_EQ(list.ToStringArray(), (TStrs{"one", "two", "three", "four", "", "six"}));
  // Text writes the list's own line break after each string, the last included, so mixed line ends
  // come back uniform.
  EXPECT_EQ(list.Text(), "one\ntwo\nthree\nfour\n\nsix\n");
  list.SetLineBreak("\r\n");
  // A second list shows that the line break belongs to one list: ab still writes LF after the
  // other was changed to CR LF.
  TStringList ab;
  Fill(ab, {"a", "b"});
  EXPECT_EQ(ab.Text(), "a\nb\n");
  list.SetText("a\r\nb");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  // A line break of the caller's choice also splits on reading. Of the four bars in a row the
  // first two end y and the next two end an empty string.
  list.SetLineBreak("||");
  list.SetText("x||y||||z");
  EXPECT_EQ(list.ToStringArray(), (TStrs{"x", "y", "", "z"}));
  // An empty text means no strings at all, not one empty string.
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
}

// Assigning Text splits at every kind of line end and leaves the list as
// clearing it and adding the lines one by one would: the same strings and
// the same Capacity, from a fresh list, a list that held lines and an empty
// list with room made beforehand, for either line break and for texts that
// grow the list several times; a sorted list sorts the lines in.
TEST(StringList, TextSplitsAtEveryLineEndAndGrowsAsAddingTheLinesWould) {
  std::string many;
  TStrs manyLines;
  for (int i = 0; i < 300; ++i) {
    manyLines.push_back("row " + std::to_string(i % 7) + "\t" + std::string(static_cast<size_t>(i % 40), 'x'));
    // The three line ends take turns, and since each row starts with "row", a CR can't join an LF
    // of the next row into one line end. Rows 280 to 299 repeat rows 0 to 19, so the sorted runs
    // meet duplicates as well.
    many += manyLines.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  }
  // Texts with a NUL are built with an explicit length, as the literal alone would stop there: x,
  // NUL, y, TAB, blank, CR, LF and z make 8 bytes, of which the first 5 form the first line.
  const struct {
    const char* What;
    std::string Text;
    TStrs Lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF then CR: an empty line between", "a\n\rb", {"a", "", "b"}},
      {"CR alone, twice", "a\rb\r\rc", {"a", "b", "", "c"}},
      {"no line end at the end", "a\r\nlast", {"a", "last"}},
      {"a CR at the very end adds no line", "a\r", {"a"}},
      {"only line ends", "\r\n\n\r", {"", "", ""}},
      {"NUL, TAB and blanks stay in their line", std::string("x\0y\t \r\nz", 8), {std::string("x\0y\t ", 5), "z"}},
      {"an empty text", "", {}},
      {"300 lines of mixed line ends", many, manyLines},
  };
  enum TStart { sFresh, sHeldLines, sRoomMade };
  for (const auto& c : cases) {
    for (const char* lineBreak : {"\n", "\r\n"}) {
      for (const TStart start : {sFresh, sHeldLines, sRoomMade}) {
        for (const bool sorted : {false, true}) {
          SCOPED_TRACE(std::string(c.What) + (lineBreak[0] == '\r' ? ", CR LF" : ", LF") + ", start " +
                       std::to_string(start) + (sorted ? ", sorted" : ""));
          TStringList list;
          TStringList added;
          // Both lists get the same settings and the same history, since the Capacity compared at
          // the end depends on what a list held or reserved before.
          for (TStringList* l : {&list, &added}) {
            l->SetLineBreak(lineBreak);
            if (start == sHeldLines) Fill(*l, {"old 1", "old 2", "old 3", "old 4", "old 5"});
            if (start == sRoomMade) l->SetCapacity(10);
            l->SetSorted(sorted);
          }
          list.SetText(c.Text);
          // SetText replaces the old strings, so the reference list has to be cleared before the
          // lines are added one by one.
          added.Clear();
          Fill(added, c.Lines);
          EXPECT_EQ(list.ToStringArray(), added.ToStringArray());
          // A sorted list may reorder lines or drop duplicates, so there the reference list is the
          // measure and not the lines as written.
          if (!sorted) {
            EXPECT_EQ(list.ToStringArray(), c.Lines);
          }
          EXPECT_EQ(list.Capacity(), added.Capacity());
        }
      }
    }
  }
}

struct TWriteCase {
  TStrs Strings;
  char Delimiter;
  bool Strict;
  const char* Expected;
};

TEST(DelimitedText, WritingQuotesOnlyWhatWouldNotReadBack) {
  // A single empty string is written as two quotes, because an empty text would read back as no
  // strings; two empty strings need none, as the comma already marks two fields. A blank forces
  // quotes only in non-strict mode, where reading would split at it. Inner quotes are doubled: say
  // "hi" becomes "say ""hi""".
  const TWriteCase cases[] = {
      {{"a", "b", "c"}, ',', false, "a,b,c"},
      {{"a b", "c"}, ',', false, "\"a b\",c"},
      {{"a b", "c"}, ',', true, "a b,c"},
      {{"x,y", "say \"hi\""}, ',', true, "\"x,y\",\"say \"\"hi\"\"\""},
      {{"a", "", "b"}, ',', false, "a,,b"},
      {{""}, ',', false, "\"\""},
      {{}, ',', false, ""},
      {{"", ""}, ',', false, ","},
      {{"tab\there"}, ';', false, "\"tab\there\""},
      {{"1;2", "3"}, ';', true, "\"1;2\";3"},
      {{"\xC3\xA4 \xC3\xB6"}, ';', true, "\xC3\xA4 \xC3\xB6"},
  };
  for (const auto& c : cases) {
    TStringList list; Fill(list, c.Strings);
    list.SetDelimiter(c.Delimiter);
    list.SetStrictDelimiter(c.Strict);
    EXPECT_EQ(list.DelimitedText(), c.Expected);
  }
}

struct TReadCase {
  const char* Text;
  char Delimiter;
  bool Strict;
  TStrs Expected;
};

TEST(DelimitedText, ReadingSplitsAtDelimitersBlanksAndQuotes) {
  // A delimiter at either end adds an empty field, so "a," gives a and an empty string, while an
  // empty text gives none. In non-strict mode a closing quote ends the field even without a
  // delimiter behind it: "ab"cd,e reads as ab, cd and e. A missing closing quote lets the field
  // run to the end of the text.
  const TReadCase cases[] = {
      {"a,b,c", ',', false, {"a", "b", "c"}},
      {"  a , b ,c  ", ',', false, {"a", "b", "c"}},
      {"a b,c", ',', false, {"a", "b", "c"}},  // blanks separate too
      {"a b,c", ',', true, {"a b", "c"}},
      {" a , b ", ',', true, {" a ", " b "}},
      {"a,,b", ',', false, {"a", "", "b"}},
      {",a", ',', false, {"", "a"}},
      {"a,", ',', false, {"a", ""}},
      {",", ',', false, {"", ""}},
      {"", ',', false, {}},
      {"\"\"", ',', false, {""}},
      {"\"a b\",c", ',', false, {"a b", "c"}},
      {"\"say \"\"hi\"\"\",x", ',', true, {"say \"hi\"", "x"}},
      {"\"ab\"cd,e", ',', false, {"ab", "cd", "e"}},
      {"\"open to end", ',', false, {"open to end"}},
      {"1.1.1", '.', false, {"1", "1", "1"}},
      {"1;\"2;3\";;4", ';', true, {"1", "2;3", "", "4"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    // Has to be gone afterwards, which shows that reading replaces the old strings instead of
    // adding to them.
    list.Add("stale");
    list.SetDelimiter(c.Delimiter);
    list.SetStrictDelimiter(c.Strict);
    list.SetDelimitedText(c.Text);
    EXPECT_EQ(list.ToStringArray(), c.Expected) << "[" << c.Text << "]";
  }
  TStringList withNul;
  withNul.SetStrictDelimiter(true);
  withNul.SetDelimitedText(std::string("a,b\0,c", 6));  // the text ends at NUL
  EXPECT_EQ(withNul.ToStringArray(), (TStrs{"a", "b"}));
}

TEST(DelimitedText, RoundTripsKeepEveryField) {
  // Fields hold what the format itself uses: delimiters, quotes, blanks, line ends and empty
  // strings at the end, where a lost field would be easiest to overlook.
  const TStrs samples[] = {
      {"plain", "with space", "", "comma,inside", "quote\"inside", "\"\"", "  padded  ", "tab\tand\nnewline"},
      {""},
      {"", "", ""},
      {"last empty", ""},
      {"\xE2\x82\xAC price", "\xC3\x9F"},
  };
  // A blank delimiter is not among the non-strict ones: blanks around fields
  // are skipped there, so empty fields could not come back.
  const std::pair<bool, char> settings[] = {{false, ','}, {false, ';'}, {true, ','}, {true, ';'}, {true, '\t'}};
  for (const auto& [strict, delimiter] : settings) {
    {
      for (const auto& strings : samples) {
        TStringList out; Fill(out, strings);
        out.SetDelimiter(delimiter);
        out.SetStrictDelimiter(strict);
        // The text does not carry its settings, so the reading list must be given the same
        // delimiter and strictness as the writing one.
        TStringList in;
        in.SetDelimiter(delimiter);
        in.SetStrictDelimiter(strict);
        in.SetDelimitedText(out.DelimitedText());
        EXPECT_EQ(in.ToStringArray(), strings) << "strict " << strict << " [" << out.DelimitedText() << "]";
      }
    }
  }
}

TEST(DelimitedText, CommaTextUsesCommaAndDoubleQuoteButKeepsTheSettings) {
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  // Comma text takes the double quote whatever QuoteChar says, so the apostrophes are plain
  // characters here and the blank between them splits 'b from c', while "d e" stays whole.
  list.SetCommaText("a,'b c',\"d e\"");
  EXPECT_EQ(list.ToStringArray(), (TStrs{"a", "'b", "c'", "d e"}));
  EXPECT_EQ(list.CommaText(), "a,'b,c',\"d e\"");
  EXPECT_EQ(list.Delimiter(), ';');
  EXPECT_EQ(list.QuoteChar(), '\'');
  // With the list's own settings the apostrophe is the quote: 'b holds one, so it is doubled and
  // the field enclosed, giving '''b'. The field d e is quoted for its blank.
  EXPECT_EQ(list.DelimitedText(), "a;'''b';'c''';'d e'");
}

TEST(StringList, ChangeEventsFireOncePerChangeOrOncePerUpdate) {
  TStringList list;
  int changing = 0;
  int changed = 0;
  list.SetOnChanging([&](TObject* ASender) {
    EXPECT_EQ(ASender, &list);
    ++changing;
  });
  list.SetOnChange([&](TObject*) { ++changed; });
  list.Add("a");
  list.Add("b");
  list.Delete(0);
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(changed, 3);
  changing = changed = 0;
  // Updates nest: the first EndUpdate closes the inner one and must stay silent, and the change is
  // announced when the outer one ends, once for both SetText and Sort.
  list.BeginUpdate();
  list.BeginUpdate();
  list.SetText("x\ny\nz");
  list.Sort();
  list.EndUpdate();
  EXPECT_EQ(changed, 0);
  list.EndUpdate();
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  changing = changed = 0;
  // Replacing the contents fires one pair of events, although it drops three strings and adds two.
  list.SetCommaText("p,q");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
}

// Counts its living instances in an int supplied by the test. The counter is not owned and must
// outlive each object, as the destructor still writes to it.
class TCountedObject : public TObject {
public:
  explicit TCountedObject(int* ALive) : FLive(ALive) { ++*FLive; }
  ~TCountedObject() override { --*FLive; }
  int* FLive;
};

TEST(StringList, OwnedObjectsAreFreedWithTheirStrings) {
  int live = 0;
  {
    // Passing true makes the list the owner of its objects, so the test hands over the result of
    // new and deletes nothing itself.
    TStringList list(true);
    list.AddObject("a", new TCountedObject(&live));
    list.AddObject("b", new TCountedObject(&live));
    list.AddObject("c", new TCountedObject(&live));
    list.AddObject("d", new TCountedObject(&live));
    list.Delete(0);
    EXPECT_EQ(live, 3);
    // After the deletion the list holds b, c, d; moving index 0 to 2 gives c, d, b. A move done as
    // deletion and insertion would free the object on the way, which the count of 3 rules out.
    list.Move(0, 2);  // moving keeps the object
    EXPECT_EQ(live, 3);
    EXPECT_EQ(list.Strings(2), "b");
    EXPECT_NE(list.Objects(2), nullptr);
    list.Clear();
    EXPECT_EQ(live, 0);
    // Left in the list on purpose, so that the end of the block checks that the destructor frees
    // objects too.
    list.AddObject("e", new TCountedObject(&live));
  }
  EXPECT_EQ(live, 0);

  // Lives on the stack, so the borrowing list must leave it alone: deleting it would be undefined
  // behaviour. The count of 1 after the block shows that it was not destroyed.
  TCountedObject kept(&live);
  {
    TStringList borrowing;
    borrowing.AddObject("k", &kept);
    EXPECT_EQ(borrowing.IndexOfObject(&kept), 0);
  }
  EXPECT_EQ(live, 1);
}

// Moving a range of strings to another list: it arrives at the end of the
// destination (sorted into place in a sorted one, without its objects, the
// destination's Capacity as adding would grow it) and leaves this list,
// whose owned objects are freed.
TEST(StringList, MoveStringsToHandsTheRangeOverAsAddingAndDeletingWould) {
  // Index and Count describe the range taken from From. In the long case 30 of 40 equal lines
  // leave from index 3 on, so the 3 before and the 7 after make up the 10 that stay.
  const struct {
    const char* What;
    TStrs From;
    int32_t Index;
    int32_t Count;
    TStrs To;
    bool SortedTo;
    TStrs FromAfter;
    TStrs ToAfter;
  } cases[] = {
      {"the middle, to an empty list", {"a", "b", "c", "d"}, 1, 2, {}, false, {"a", "d"}, {"b", "c"}},
      {"the whole list, after lines there", {"a", "b"}, 0, 2, {"x"}, false, {}, {"x", "a", "b"}},
      {"the last line", {"a", "b", "c"}, 2, 1, {}, false, {"a", "b"}, {"c"}},
      {"nothing", {"a"}, 0, 0, {"x"}, false, {"a"}, {"x"}},
      {"into a sorted list", {"q", "b", "z"}, 0, 3, {"m"}, true, {}, {"b", "m", "q", "z"}},
      {"long lines and more than its room", TStrs(40, std::string(100, 'L')), 3, 30, {"x"}, false,
       TStrs(10, std::string(100, 'L')), [] {
         TStrs to{"x"};
         to.insert(to.end(), 30, std::string(100, 'L'));
         return to;
       }()},
  };
  for (const auto& c : cases) {
    for (const bool owned : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (owned ? ", owned objects" : ""));
      // Declared before the lists, so it is destroyed after them; the source frees its remaining
      // objects in its destructor, and these still count down here.
      int live = 0;
      TStringList from;
      from.SetOwnsObjects(owned);
      for (const std::string& s : c.From) from.AddObject(s, owned ? new TCountedObject(&live) : nullptr);
      TStringList to;
      Fill(to, c.To);
      to.SetSorted(c.SortedTo);
      TStringList added;
      Fill(added, c.To);
      added.SetSorted(c.SortedTo);
      // Builds the reference by plain adding in source order, which gives the growth steps the
      // destination's Capacity has to match.
      for (int32_t i = c.Index; i < c.Index + c.Count; ++i) added.Add(c.From[static_cast<size_t>(i)]);
      from.MoveStringsTo(c.Index, c.Count, to);
      EXPECT_EQ(from.ToStringArray(), c.FromAfter);
      EXPECT_EQ(to.ToStringArray(), c.ToAfter);
      EXPECT_EQ(to.Capacity(), added.Capacity());
      for (int32_t i = 0; i < to.Count(); ++i) EXPECT_EQ(to.Objects(i), nullptr);
      // With owned objects as many must be left as strings stay behind: moving 2 of 4 leaves 2.
      // Without ownership none were created.
      EXPECT_EQ(live, owned ? static_cast<int>(c.FromAfter.size()) : 0);
    }
  }
}

// Each list announces the move once, the destination first; a handler of
// the destination's change still finds the strings in the source. A range
// outside the source raises before anything changes.
TEST(StringList, MoveStringsToAnnouncesDestinationThenSourceAndRefusesBadRanges) {
  TStringList from;
  Fill(from, {"a", "b", "c"});
  TStringList to;
  std::vector<std::string> log;
  // The handlers are set after Fill, so the log starts empty and records nothing but the move.
  from.SetOnChanging([&](TObject*) { log.push_back("from changing"); });
  from.SetOnChange([&](TObject*) { log.push_back("from changed"); });
  to.SetOnChanging([&](TObject*) { log.push_back("to changing"); });
  to.SetOnChange([&](TObject*) { log.push_back("to changed, from holds " + from.Text()); });
  from.MoveStringsTo(1, 2, to);
  EXPECT_EQ(log, (std::vector<std::string>{"to changing", "to changed, from holds a\nb\nc\n", "from changing",
                                           "from changed"}));
  EXPECT_EQ(from.ToStringArray(), TStrs{"a"});
  EXPECT_EQ(to.ToStringArray(), (TStrs{"b", "c"}));

  TStringList quiet;
  Fill(quiet, {"a", "b", "c"});
  TStringList target;
  Fill(target, {"t"});
  // Two strings from index 2 would need the indexes 2 and 3, and the message names 3, the first
  // one past the end of a list of three.
  EXPECT_EQ(ErrorOf([&] { quiet.MoveStringsTo(2, 2, target); }), "List index out of bounds (3)");
  EXPECT_EQ(ErrorOf([&] { quiet.MoveStringsTo(-1, 1, target); }), "List index out of bounds (-1)");
  EXPECT_EQ(quiet.ToStringArray(), (TStrs{"a", "b", "c"}));
  EXPECT_EQ(target.ToStringArray(), TStrs{"t"});
}

TEST(StringList, CustomSortSeesPositionsOfTheUnsortedList) {
  TStringList list; Fill(list, {"10", "9", "100", "1"});
  // The callback is given two indexes instead of the strings and reads them through the list. The
  // difference of the numbers serves as the order; with values this small it can't overflow.
  list.CustomSort([](TStringList* AList, int32_t AIndex1, int32_t AIndex2) {
    return std::stoi(AList->Strings(AIndex1)) - std::stoi(AList->Strings(AIndex2));
  });
  EXPECT_EQ(list.ToStringArray(), (TStrs{"1", "9", "10", "100"}));
  // The default order compares text, so "100" comes before "9", unlike the numeric order above.
  list.Sort();
  EXPECT_EQ(list.ToStringArray(), (TStrs{"1", "10", "100", "9"}));
}

TEST(StringList, AssignCopiesStringsObjectsAndSettings) {
  TStringList source; Fill(source, {"b", "a"});
  source.SetDelimiter(';');
  source.SetLineBreak("\r\n");
  source.SetCaseSensitive(true);
  source.SetSorted(true);
  source.SetDuplicates(dupError);
  TStringList target; Fill(target, {"old"});
  target.Assign(&source);
  EXPECT_EQ(target.ToStringArray(), (TStrs{"a", "b"}));
  EXPECT_TRUE(target.Equals(source));
  EXPECT_EQ(target.Delimiter(), ';');
  EXPECT_EQ(target.LineBreak(), "\r\n");
  EXPECT_TRUE(target.Sorted());
  EXPECT_TRUE(target.CaseSensitive());
  EXPECT_EQ(target.Duplicates(), dupError);
  // Assigning a list to itself must change nothing; clearing the target first would also empty the
  // source.
  target.Assign(&target);
  EXPECT_EQ(target.Count(), 2);

  TStringList third;
  third.AddStrings(target);
  // The list grows while it is being read, so checking the live count at each step would not come
  // to an end. Two strings become four.
  third.AddStrings(third);  // doubling itself stops at the original count
  EXPECT_EQ(third.ToStringArray(), (TStrs{"a", "b", "a", "b"}));
  EXPECT_FALSE(third.Equals(target));
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

// Binary mode keeps the line ends as stored on any platform, so the comparison sees the bytes as
// they were written.
std::string StringListsFileBytes(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& APath, const std::string& ABytes) {
  std::ofstream f(APath, std::ios::binary | std::ios::trunc);
  f << ABytes;
}

TEST(StringListFile, SavesUtf8WithOrWithoutMarkAndReadsItBack) {
  const std::string path = ::testing::TempDir() + "classes_strings_utf8.txt";
  TStringList out;
  Fill(out, {"Key=\xE2\x82\xAC", "", "last"});
  out.SaveToFile(path);
  // The file starts with the UTF-8 mark EF BB BF, and each string, the empty one too, is followed
  // by the line break.
  EXPECT_EQ(StringListsFileBytes(path), "\xEF\xBB\xBFKey=\xE2\x82\xAC\n\nlast\n");
  TStringList in;
  in.LoadFromFile(path);
  EXPECT_EQ(in.ToStringArray(), out.ToStringArray());

  out.SetWriteBOM(false);
  out.SetLineBreak("\r\n");
  out.SaveToFile(path);
  EXPECT_EQ(StringListsFileBytes(path), "Key=\xE2\x82\xAC\r\n\r\nlast\r\n");
  // Without a mark the bytes are still taken as UTF-8, and the strings match although the line
  // break in the file is now CR LF.
  in.LoadFromFile(path);
  EXPECT_EQ(in.ToStringArray(), out.ToStringArray());
  std::remove(path.c_str());
}

TEST(StringListFile, ByteOrderMarkSelectsUtf16) {
  const std::string path = ::testing::TempDir() + "classes_strings_utf16.txt";
  // "x", CR LF, the euro sign, CR LF, and G clef (a surrogate pair).
  const std::string le("\xFF\xFEx\0\r\0\n\0\xAC\x20\r\0\n\0\x34\xD8\x1E\xDD", 18);
  // The length is given because the text is full of NUL bytes: 2 for the mark, 2 for x, 4 for CR
  // LF, 2 for the euro sign, 4 for CR LF and 4 for the surrogate pair. D834 DD1E combine to
  // U+1D11E, which is F0 9D 84 9E in UTF-8.
  const std::string be("\xFE\xFF\0x\0\r\0\n\x20\xAC\0\r\0\n\xD8\x34\xDD\x1E", 18);
  const TStrs expected{"x", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
  for (const std::string& bytes : {le, be}) {
    WriteBytes(path, bytes);
    TStringList in;
    in.LoadFromFile(path);
    EXPECT_EQ(in.ToStringArray(), expected);
  }
  std::remove(path.c_str());
}

// The bytes of a file reach the lines whole, whatever their size: empty
// files, a mark alone, every line break, no break at the end, NUL bytes,
// and a file far larger than any single read.
TEST(StringListFile, EveryByteOfTheFileReachesTheLines) {
  const std::string path = ::testing::TempDir() + "classes_strings_bytes.txt";
  // A hundred thousand numbered lines come to more than a megabyte, and as each line is different,
  // a lost, repeated or swapped block would show.
  std::string large;
  TStrs largeLines;
  for (int i = 0; i < 100000; ++i) {
    largeLines.push_back("line " + std::to_string(i));
    large += largeLines.back() + "\r\n";
  }
  // A mark is not part of the text: alone it gives no lines, and in front of x=1 it must not stick
  // to the first string.
  const struct {
    std::string Bytes;
    TStrs Lines;
  } cases[] = {
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"a\rb\r\nc\nd", {"a", "b", "c", "d"}},
      {"\xEF\xBB\xBF" "x=1\r\n\r\n", {"x=1", ""}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
      {"\xEF\xBB\xBF" + large, largeLines},
  };
  for (const auto& c : cases) {
    WriteBytes(path, c.Bytes);
    TStringList in;
    in.LoadFromFile(path);
    // Reports the size of the case, which is enough to tell the cases apart without printing the
    // large one a second time.
    EXPECT_EQ(in.ToStringArray(), c.Lines) << c.Bytes.size() << " bytes";
  }
  std::remove(path.c_str());
  TStringList folder;
  EXPECT_THROW(folder.LoadFromFile(::testing::TempDir()), EReadError) << "a folder opens but cannot be read";
}

TEST(StringListFile, FailuresNameTheFileAndTheSystemReason) {
  TStringList list;
  // The directory itself does not exist, so creating the file fails just as opening it does.
  const std::string missing = ::testing::TempDir() + "classes_no_such_dir/none.txt";
  try {
    list.LoadFromFile(missing);
    // Reached when no exception came; it records the failure and leaves the test. An exception of
    // another type passes the catch below and fails the test as well.
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  try {
    list.SaveToFile(missing);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + missing + "\". No such file or directory");
  }
}

}  // namespace
}  // namespace kyx
