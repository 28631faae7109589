/*
 * Checks the string helpers group by group: prefixes and suffixes, splitting and joining, string
 * lists, flag texts, captions of identifiers and enums, file names and error texts, metric
 * prefixes, numeric arrays and value lists. Many tests run one table of inputs and expected
 * results through a single helper and print the input on a mismatch. Texts are UTF-8, and several
 * cases pin down that characters are counted, not bytes. The small enums and classes at the top
 * supply the type information that the caption and property tests read. The metric symbols are
 * global variables, so a test that changes one has to put it back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace strutils_test {

// The names share the prefix "kyxmss", which captions drop: kyxmssPaused becomes "Paused". The
// name lists given to KYX_ENUM_TYPEINFO below must follow the order of the values, because names
// are looked up by ordinal.
enum TkyxMediaServerState : uint8_t { kyxmssStopped, kyxmssPaused, kyxmssRunning };
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaServerState)
enum TkyxAxisRangeBound : uint8_t { kyxarbFrom, kyxarbTo };
KYX_DECLARE_ENUM_TYPEINFO(TkyxAxisRangeBound)
// No prefix common to all names: each name's first word is its own prefix,
// and words the type's name starts with are dropped too.
enum TkyxUnitMode : uint8_t { umUnitModeFast, smUnitSlow, fmFree };
KYX_DECLARE_ENUM_TYPEINFO(TkyxUnitMode)
enum TSingle : uint8_t { sOnlyValue };
KYX_DECLARE_ENUM_TYPEINFO(TSingle)

KYX_ENUM_TYPEINFO(TkyxMediaServerState, "kyxmssStopped", "kyxmssPaused", "kyxmssRunning")
KYX_ENUM_TYPEINFO(TkyxAxisRangeBound, "kyxarbFrom", "kyxarbTo")
KYX_ENUM_TYPEINFO(TkyxUnitMode, "umUnitModeFast", "smUnitSlow", "fmFree")
KYX_ENUM_TYPEINFO(TSingle, "sOnlyValue")

class TLevel : public TObject {
  KYX_DECLARE_CLASS(TLevel, TObject)
};

// Counts its destructions.
class TCounted : public TObject {
public:
  // Keeps a reference to the test's counter, which must therefore outlive every object that counts
  // into it.
  explicit TCounted(int& ACounter) : FCounter(ACounter) {}
  ~TCounted() override { ++FCounter; }

private:
  int& FCounter;
};

// Supplies the properties for the search by held object. OutputLevelGet and OutputLevelAliasGet
// return the same object, so that more than one property matches, and CountGet gives a property
// that holds no object at all.
class TMeter : public TObject {
  KYX_DECLARE_CLASS(TMeter, TObject)
public:
  // Returns the address of a member, so the meter keeps ownership and the caller must not free the
  // level. The cast is needed because the getter is const while the result is not.
  TLevel* InputLevelGet() const { return const_cast<TLevel*>(&FInput); }
  TLevel* OutputLevelGet() const { return const_cast<TLevel*>(&FOutput); }
  TLevel* OutputLevelAliasGet() const { return const_cast<TLevel*>(&FOutput); }
  int32_t CountGet() const { return 0; }

private:
  TLevel FInput, FOutput;
};

}  // namespace strutils_test

using namespace strutils_test;

KYX_IMPLEMENT_CLASS(TLevel) {}
// The alias is registered after OutputLevel__dB; the search test expects the name registered
// first, so this order matters.
KYX_IMPLEMENT_CLASS(TMeter) {
  b.Prop("Count", &TMeter::CountGet);
  b.Prop("InputLevel", &TMeter::InputLevelGet);
  b.Prop("OutputLevel__dB", &TMeter::OutputLevelGet);
  b.Prop("OutputLevelAlias", &TMeter::OutputLevelAliasGet);
}

namespace {

using TStrings = std::vector<std::string>;
using TDoubles = std::vector<double>;

// Returns the message of the EConvertError that the function throws, or a fixed text when it
// throws nothing. An exception of another type is not caught and fails the test.
template <class F>
std::string ConvertErrorOf(F AFunc) {
  try {
    AFunc();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(no EConvertError)";
}

// ---- Prefixes and suffixes ---------------------------------------------------

TEST(kyxStringUtils, PrefixesAndSuffixes) {
  // A text equal to the prefix does not count as a match unless the third argument is true; by
  // default something must follow the prefix.
  EXPECT_FALSE(PrefixMatch("--", "--"));
  EXPECT_TRUE(PrefixMatch("--", "--", true));
  EXPECT_TRUE(PrefixMatch("--lang", "--"));
  // The empty prefix matches nothing, while the empty suffix further down matches any text tried
  // here.
  EXPECT_FALSE(PrefixMatch("abc", ""));
  EXPECT_FALSE(PrefixMatch("a", "ab", true));
  // The last argument cuts the prefix to that many characters, here "ab". The rule that something
  // must follow still holds, so "ab" itself fails on the next line.
  EXPECT_TRUE(PrefixMatch("abc", "abX", false, 2));
  EXPECT_FALSE(PrefixMatch("ab", "abX", false, 2));
  // Characters, not bytes, are cut.
  EXPECT_TRUE(PrefixMatch("\xC2\xB5V", "\xC2\xB5X", false, 1));
  // Follows the same strict match: removing "ab" from "ab" would leave nothing, so the text stays
  // whole.
  EXPECT_EQ(PrefixRemove("ab", "ab"), "ab");
  EXPECT_EQ(PrefixRemove("abc", "ab"), "c");
  EXPECT_EQ(PrefixRemove("xbc", "ab"), "xbc");
  EXPECT_EQ(PrefixReplace("--x", "--", "/"), "/x");
  // The checked form raises where PrefixRemove would quietly return the text unchanged.
  EXPECT_EQ(PrefixRemoveCheck("abc", "a"), "bc");
  EXPECT_THROW(PrefixRemoveCheck("abc", "x"), EAssertionFailed);
  EXPECT_EQ(PrefixEnsure("x", "--"), "--x");
  EXPECT_EQ(PrefixEnsure("--x", "--"), "--x");
  EXPECT_THROW(PrefixEnsure("x", ""), EAssertionFailed);

  EXPECT_TRUE(SuffixMatch("abc", ""));
  EXPECT_TRUE(SuffixMatch("abc", "bc"));
  EXPECT_FALSE(SuffixMatch("c", "bc"));
  EXPECT_EQ(SuffixRemove("file.txt", ".txt"), "file");
  EXPECT_THROW(SuffixRemove("file.txt", ".zip"), EAssertionFailed);
  std::string s = "file.txt";
  // Works on the variable in place and reports whether the suffix was found; when it was not, the
  // variable keeps its value.
  EXPECT_TRUE(SuffixReplace(s, ".txt", ".bak"));
  EXPECT_EQ(s, "file.bak");
  EXPECT_FALSE(SuffixReplace(s, ".txt", ".zip"));
  EXPECT_EQ(s, "file.bak");
}

TEST(kyxStringUtils, SuffixEnsureWritesAnOverlapOnce) {
  // The end of the value may already hold the start of the text, and that part is not repeated:
  // "abcd" and "cdx" share "cd", so just "x" is added. A value that ends with the whole text stays
  // as it is.
  const struct {
    const char *Value, *Text, *Expected;
  } cases[] = {
      {"C:\\dir\\", "\\", "C:\\dir\\"},
      {"", "\\", "\\"},
      {"C:\\dir", "\\", "C:\\dir\\"},
      {"abc", "cde", "abcde"},
      {"abcd", "cdx", "abcdx"},
      {"abc", "abc", "abc"},
      {"abc", "xyz", "abcxyz"},
      // Only the largest candidate is tried: the overlap "a" is not found.
      {"aXa", "aYa", "aXaaYa"},
  };
  for (const auto& c : cases) EXPECT_EQ(SuffixEnsure(c.Value, c.Text), c.Expected) << c.Value << " + " << c.Text;
  EXPECT_THROW(SuffixEnsure("a", ""), EAssertionFailed);
}

// ---- Splitting, joining, arrays ------------------------------------------------

TEST(kyxStringUtils, JoinAndSplit) {
  EXPECT_EQ(StringsJoin({"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(StringsJoin({}, ","), "");
  EXPECT_EQ(StringsJoin({"x"}, "--"), "x");
  EXPECT_EQ(StringsJoin({"a", "b"}, ""), "ab");
  // Two empty strings still give one delimiter, so the number of elements is not lost.
  EXPECT_EQ(StringsJoin(TStrings{"", ""}, ";"), ";");

  // An empty piece at the start or in the middle is kept, but a delimiter at the very end adds
  // none. This is why "," alone gives one empty string and not two.
  EXPECT_EQ(StringSplit("a,,b,", ","), (TStrings{"a", "", "b"}));
  EXPECT_EQ(StringSplit(",a", ","), (TStrings{"", "a"}));
  EXPECT_EQ(StringSplit("", ","), TStrings{});
  EXPECT_EQ(StringSplit(",", ","), TStrings{""});
  EXPECT_EQ(StringSplit("a::b", "::"), (TStrings{"a", "b"}));
  EXPECT_THROW(StringSplit("a", ""), EAssertionFailed);
  // Joining what was split gives the text back when it does not end with the delimiter.
  EXPECT_EQ(StringsJoin(StringSplit(",a,,b", ","), ","), ",a,,b");

  // Here the second argument is a set of characters, each of which separates, and empty pieces are
  // dropped, unlike in StringSplit.
  EXPECT_EQ(StringSplitByChars(";a;;b;", ";"), (TStrings{"a", "b"}));
  EXPECT_EQ(StringSplitByChars("a b\tc", " \t"), (TStrings{"a", "b", "c"}));
  // The separator is one character of two bytes and must not be taken apart. The literal is
  // written in two pieces because a hexadecimal escape would otherwise swallow the digit 2.
  EXPECT_EQ(StringSplitByChars("1\xC2\xB7" "2", "\xC2\xB7"), (TStrings{"1", "2"}));
  EXPECT_EQ(StringArrayOf({"x", "y"}), (TStrings{"x", "y"}));
}

TEST(kyxStringUtils, TextSearchesIgnoreAsciiCase) {
  // The first match counts, so "abc" at index 1 wins although the exact spelling follows at index
  // 2.
  EXPECT_EQ(TextIndexOf("ABC", {"x", "abc", "ABC"}), 1);
  EXPECT_EQ(TextIndexOf("z", {"x", "abc"}), -1);
  EXPECT_EQ(TextIndexOf("b", TStrings{"a", "B"}), 1);
  EXPECT_EQ(CommonPrefixLengthText("Hello", "HELP"), 3);
  EXPECT_EQ(CommonPrefixLengthText("", "a"), 0);
  // Counts characters: the two bytes of the micro sign make a length of 1.
  EXPECT_EQ(CommonPrefixLengthText("\xC2\xB5" "a", "\xC2\xB5" "b"), 1);
  // The length is given because construction from the literal alone would stop at the null and
  // lose the character under test.
  std::string t("ab\0", 3);
  StrTrailingNullRemove(t);
  EXPECT_EQ(t, "ab");
  StrTrailingNullRemove(t);
  EXPECT_EQ(t, "ab");
  // One call removes a single null, so one of the two remains.
  t.assign("\0\0", 2);
  StrTrailingNullRemove(t);
  EXPECT_EQ(t, std::string("\0", 1));
}

// ---- String lists -------------------------------------------------------------------

TEST(kyxStringUtils, StringListsFilledInOneUpdate) {
  TStringList list;
  int changes = 0;
  list.SetOnChange([&](TObject*) { ++changes; });
  list.Add("old");
  // Clears the change made by the Add above, so that the count covers the split alone.
  changes = 0;
  StringSplitToList("a,,b,", ",", &list);
  EXPECT_EQ(StringsToArray(&list), (TStrings{"a", "", "b"}));
  // Replacing the old line by three new ones must reach the listener as one change, not one per
  // line.
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(StringSplitToList("a", ",", nullptr), EAssertionFailed);

  TLevel x, y;
  list.Clear();
  list.AddObject("x", &x);
  list.AddObject("y", &y);
  list.Add("z");
  changes = 0;
  // With false the texts are written over the existing lines: "x" and "y" become "a" and "b" but
  // keep their objects, and the surplus "z" goes. With true, further down, the texts are appended.
  StringsFromArray(TStrings{"a", "b"}, &list, false);
  EXPECT_EQ(StringsToArray(&list), (TStrings{"a", "b"}));
  EXPECT_EQ(list.Objects(0), &x);
  EXPECT_EQ(list.Objects(1), &y);
  EXPECT_EQ(changes, 1);
  StringsFromArray(TStrings{"c", "d", "e"}, &list, false);
  EXPECT_EQ(StringsToArray(&list), (TStrings{"c", "d", "e"}));
  StringsFromArray(TStrings{"f"}, &list, true);
  EXPECT_EQ(StringsToArray(&list), (TStrings{"c", "d", "e", "f"}));
  // No texts and no appending leaves the list empty.
  StringsFromArray({}, &list, false);
  EXPECT_EQ(list.Count(), 0);
}

TEST(kyxStringUtils, SortedListsAndUniqueAdds) {
  // The returned list stays sorted and raises on a duplicate. The argument decides whether case
  // makes a difference: "A" and "a" collide here but are two entries in the list below.
  std::unique_ptr<TStringList> noCase = SortedStringListCreate(false);
  noCase->Add("b");
  noCase->Add("A");
  EXPECT_EQ(StringsToArray(noCase.get()), (TStrings{"A", "b"}));
  EXPECT_THROW(noCase->Add("a"), EStringListError);
  std::unique_ptr<TStringList> withCase = SortedStringListCreate(true);
  withCase->Add("A");
  withCase->Add("a");
  EXPECT_EQ(withCase->Count(), 2);
  EXPECT_THROW(withCase->Add("a"), EStringListError);

  // The first spelling stays and later ones that differ in case are ignored. The Fmt form compares
  // the finished text, so "N1" is dropped because "n1" is already there.
  TStringList list;
  StringsAddUnique(&list, "X");
  StringsAddUnique(&list, "x");
  StringsAddUniqueArray(&list, {"y", "X", "z", "y"});
  StringsAddUniqueFmt(&list, "n%d", {1});
  StringsAddUniqueFmt(&list, "N%d", {1});
  EXPECT_EQ(StringsToArray(&list), (TStrings{"X", "y", "z", "n1"}));
}

TEST(kyxStringUtils, StringsObjectsFree) {
  int freed = 0;
  {
    // The list owns its objects and would free them itself on destruction. StringsObjectsFree must
    // therefore set each freed slot to null, or the end of this block would free them a second
    // time.
    TStringList owning(true);
    owning.AddObject("a", new TCounted(freed));
    owning.Add("no object");
    owning.AddObject("b", new TCounted(freed));
    StringsObjectsFree(&owning);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(owning.Objects(0), nullptr);
    // The lines themselves stay, including the one that had no object.
    EXPECT_EQ(owning.Count(), 3);
  }
  EXPECT_EQ(freed, 2);  // the owning list found no object left to free
  StringsObjectsFree(nullptr);
}

TEST(kyxStringUtils, ToStringsListsValuesInReverseOrder) {
  TStringList list;
  list.Add("old");
  const std::vector<int32_t> values{1, 2, 3};
  // Fills the list from the last value to the first and replaces what was there. Each value
  // travels in the object slot of its line and is read back with ValueOfObject; the slot holds no
  // real object, so it must not be dereferenced or freed.
  TkyxStringUtils::ToStrings<int32_t>(&list, values, [](const int32_t& v) { return "#" + std::to_string(v); });
  EXPECT_EQ(StringsToArray(&list), (TStrings{"#3", "#2", "#1"}));
  EXPECT_EQ(TkyxStringUtils::ValueOfObject<int32_t>(list.Objects(0)), 3);
  EXPECT_EQ(TkyxStringUtils::ValueOfObject<int32_t>(list.Objects(2)), 1);
  const std::vector<int32_t> negative{-5};
  TkyxStringUtils::ToStrings<int32_t>(&list, negative, [](const int32_t&) { return std::string("minus five"); });
  // A negative value has to come back with its sign.
  EXPECT_EQ(TkyxStringUtils::ValueOfObject<int32_t>(list.Objects(0)), -5);
  const std::vector<TkyxMediaServerState> states{kyxmssStopped, kyxmssRunning};
  TkyxStringUtils::ToStrings<TkyxMediaServerState>(&list, states, [](const TkyxMediaServerState& v) {
    return EnumCaptionGet(TypeInfo<TkyxMediaServerState>(), v, " ");
  });
  EXPECT_EQ(StringsToArray(&list), (TStrings{"Running", "Stopped"}));
  EXPECT_EQ(TkyxStringUtils::ValueOfObject<TkyxMediaServerState>(list.Objects(0)), kyxmssRunning);
  // A missing conversion function is refused up front.
  EXPECT_THROW(TkyxStringUtils::ToStrings<int32_t>(&list, values, nullptr), EAssertionFailed);
}

// ---- Flag and option texts ------------------------------------------------------------

TEST(kyxStringUtils, FlagsAndOptions) {
  // The pairs are taken in the order given, and each match clears its bits: 21 is 16 + 4 + 1, so
  // "A" takes 1, "B" takes 4, and the remaining 16 is reported as unknown.
  EXPECT_EQ(FlagsToString(21, {1, "A", 4, "B"}), "A, B, Unknown(0x00000010)");
  // A pair with value 0 names the state in which no flag is set.
  EXPECT_EQ(FlagsToString(0, {0, "None", 1, "A"}), "None");
  EXPECT_EQ(FlagsToString(0, {1, "A"}), "");
  // The combined value 5 comes first and uses up both bits, so "A" is not listed as well. Combined
  // flags must therefore stand before their parts.
  EXPECT_EQ(FlagsToString(5, {5, "AC", 1, "A"}), "AC");
  EXPECT_EQ(FlagsToString(3, {1, "A", 1, "A again", 2, "B"}), "A, B");
  EXPECT_EQ(FlagsToString(0x80000000u, {}), "Unknown(0x80000000)");
  // An option is compared as a whole, not bit by bit: 7 contains 1 but is not "A".
  EXPECT_EQ(OptionToString(7, {1, "A"}), "Unknown(0x00000007)");
  EXPECT_EQ(OptionToString(1, {1, "A", 1, "B"}), "A");
  EXPECT_EQ(OptionToString(-1, {}), "Unknown(0xFFFFFFFF)");
  // The comparison is made on 32 bits, so -1 equals 0xFFFFFFFF.
  EXPECT_EQ(OptionToString(-1, {0xFFFFFFFFu, "all"}), "all");

  // A value that is not an integer, and a list that does not pair up, are errors of the caller and
  // raise an assertion. A name of an unsupported type raises EkyxCaseExpressionNotHandled instead.
  EXPECT_THROW(FlagsToString(1, {"x", "A"}), EAssertionFailed);
  EXPECT_THROW(OptionToString(1, {1.0, "A"}), EAssertionFailed);
  EXPECT_THROW(FlagsToString(1, {1}), EAssertionFailed);
  auto messageOf = [](auto AFunc) {
    try {
      AFunc();
    } catch (const EkyxCaseExpressionNotHandled& e) {
      return e.Message();
    }
    return std::string("(none)");
  };
  // The number in braces is the type tag of the rejected argument: 0 for an integer, 3 for a
  // floating point value and 2 for a character.
  EXPECT_EQ(messageOf([] { FlagsToString(1, {1, 2}); }), "FlagsToString: Arg type not supported {0 (0x0)}");
  EXPECT_EQ(messageOf([] { FlagsToString(1, {1, 2.5}); }), "FlagsToString: Arg type not supported {3 (0x3)}");
  EXPECT_EQ(messageOf([] { OptionToString(1, {1, 'c'}); }), "OptionToString: Arg type not supported {2 (0x2)}");
}

// ---- Identifiers and captions ------------------------------------------------------

TEST(kyxStringUtils, IdentToCaption) {
  // A capital after a small letter starts a new word, a double underscore becomes a comma and a
  // triple one a hyphen. A number at the end gets "#" and loses leading zeros, so "Ch07" gives "Ch
  // #7", while a number too large for 32 bits stays plain. Words such as "percent", "per" or
  // "point" turn into signs; "1point5" reads 1.5.
  const struct {
    const char *Name, *Caption;
  } cases[] = {
      {"SampleRate", "Sample Rate"},
      {"SampleRate__Hz", "Sample Rate, Hz"},
      {"Level__dB_SPL", "Level, dB SPL"},
      {"Value___x", "Value-x"},
      {"Channel12", "Channel #12"},
      {"Ch07", "Ch #7"},
      {"Ch_07", "Ch #7"},
      {"Band1point5", "Band 1.5"},
      {"Temperature__degree_C", "Temperature \xC2\xB0" "C"},
      {"Delay__percent", "Delay %"},
      {"Gain_per_Oct", "Gain/Oct"},
      {"dBFS", "dBFS"},
      {"xValue", "xValue"},
      {"abC", "ab C"},
      {"ByThreshold", "By Threshold"},
      {"A_B", "A B"},
      {"Value_", "Value"},
      {"per", "/"},
      {"Value_dot", "Value."},
      // An escape word that follows neither the separator nor a
      // no-separator character stays a word.
      {"Format", "Format"},
      {"Channel99999999999", "Channel 99999999999"},
      {"Sys.Name", "Sys Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(IdentToCaption(c.Name, " ", true), c.Caption) << c.Name;
  EXPECT_EQ(IdentToCaption("SampleRate", "_", true), "Sample_Rate");
  // With false as the last argument the blank is accepted and dropped, whereas the same text
  // raises in the loop below.
  EXPECT_EQ(IdentToCaption("a b", " ", false), "ab");
  // Covers the refused shapes: empty, a leading digit, a blank, a hyphen, and dots with nothing
  // between or before them. A single dot between two names is allowed.
  for (const char* bad : {"", "1abc", "a b", "a..b", ".a", "a-b"})
    EXPECT_THROW(IdentToCaption(bad, " ", true), EAssertionFailed) << bad;
  EXPECT_EQ(IdentValidate("a-b c.d"), "a_b_c_d");
  // One character gives one underscore, so the two bytes of the micro sign become a single "_".
  EXPECT_EQ(IdentValidate("\xC2\xB5" "1"), "_1");
}

TEST(kyxStringUtils, EnumNamesAndCaptions) {
  const TTypeInfo* state = TypeInfo<TkyxMediaServerState>();
  EXPECT_EQ(EnumNameGet(state, kyxmssPaused), "kyxmssPaused");
  // An ordinal outside the enum gives a descriptive text and not an exception, on either side of
  // the range. Captions return the same text unaltered.
  EXPECT_EQ(EnumNameGet(state, 5), "(out of bounds: 5)");
  EXPECT_EQ(EnumNameGet(state, -1), "(out of bounds: -1)");
  EXPECT_EQ(EnumCaptionGet(state, kyxmssStopped, " "), "Stopped");
  EXPECT_EQ(EnumCaptionGet(state, kyxmssPaused, " "), "Paused");
  EXPECT_EQ(EnumCaptionGet(state, kyxmssRunning, " "), "Running");
  EXPECT_EQ(EnumCaptionGet(state, 3, " "), "(out of bounds: 3)");
  EXPECT_EQ(EnumCaptionGet(TypeInfo<TkyxAxisRangeBound>(), kyxarbFrom, " "), "From");
  EXPECT_EQ(EnumCaptionGet(TypeInfo<TkyxAxisRangeBound>(), kyxarbTo, " "), "To");
  EXPECT_EQ(EnumCaptionGet(TypeInfo<bool>(), 1, " "), "True");
  const TTypeInfo* mode = TypeInfo<TkyxUnitMode>();
  // "um" is dropped as this name's own prefix and "Unit Mode" because the type's name starts with
  // those words, which leaves "Fast". In smUnitSlow "Unit" alone is dropped.
  EXPECT_EQ(EnumCaptionGet(mode, umUnitModeFast, " "), "Fast");
  EXPECT_EQ(EnumCaptionGet(mode, smUnitSlow, " "), "Slow");
  EXPECT_EQ(EnumCaptionGet(mode, fmFree, " "), "Free");
  EXPECT_EQ(EnumCaptionGet(TypeInfo<TSingle>(), sOnlyValue, " "), "Value");
  EXPECT_THROW(EnumNameGet(nullptr, 0), EAssertionFailed);
  EXPECT_THROW(EnumCaptionGet(nullptr, 0, " "), EAssertionFailed);
}

TEST(kyxStringUtils, PropNameOfObjectFindsTheFirstHoldingProperty) {
  TMeter meter;
  TLevel other;
  // The result is the caption made from the property's name. The search has to pass the integer
  // property Count before it reaches this one.
  EXPECT_EQ(PropNameOfObjectGet(meter.InputLevelGet(), &meter), "Input Level");
  // OutputLevelAlias holds the same object, but the first property registered gives the name.
  EXPECT_EQ(PropNameOfObjectGet(meter.OutputLevelGet(), &meter), "Output Level, dB");
  // An object that no property holds, and a missing owner, both give an empty text and no
  // exception.
  EXPECT_EQ(PropNameOfObjectGet(&other, &meter), "");
  EXPECT_EQ(PropNameOfObjectGet(&other, nullptr), "");
}

TEST(kyxStringUtils, StringTokensParse) {
  // A new token starts where a small letter is followed by a character that is not one, so "dBFS"
  // gives "d" and "BFS", and "x1y" gives "x" and "1y". Going from capitals to small letters does
  // not split, so "ABCdef" stays whole. Punctuation and blanks, the no-break space among them,
  // separate and are dropped.
  const struct {
    const char* Text;
    TStrings Tokens;
  } cases[] = {
      {"SpectrumData", {"Spectrum", "Data"}},
      {"ABCdef", {"ABCdef"}},
      {"a, b;c", {"a", "b", "c"}},
      {"  x  ", {"x"}},
      {"", {}},
      {"dBFS level", {"d", "BFS", "level"}},
      {"grün\xC2\xA0Wert", {"grün", "Wert"}},
      {"grünWert", {"grün", "Wert"}},
      {"\xC3\x9C" "bung", {"\xC3\x9C" "bung"}},
      {"x1y", {"x", "1y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(StringTokensParse(c.Text), c.Tokens) << c.Text;
}

// A byte outside a well-formed sequence is one character of its own and is
// written back unchanged, so texts pass through the helpers unaltered.
TEST(kyxStringUtils, BadUtf8BytesAreCharactersOfTheirOwn) {
  const struct {
    std::string Text;
    std::string Ident;
  } idents[] = {
      {"\xC3\xA9", "_"},
      {"a\xE2\x82" "b", "a__b"},             // cut short
      {"\xC0\x80" "1", "__1"},               // overlong
      {"\xED\xA0\x80", "___"},               // surrogate
      {"\xF4\x90\x80\x80", "____"},          // beyond U+10FFFF
      {"\x80x\xBF", "_x_"},                  // lone continuation bytes
  };
  // One underscore per stray byte: the cut-short sequence of two bytes gives two, and the four
  // bytes beyond the Unicode range give four.
  for (const auto& c : idents) EXPECT_EQ(IdentValidate(c.Text), c.Ident) << ::testing::PrintToString(c.Text);

  EXPECT_EQ(StringTokensParse("x \xE2\x82 y"), (TStrings{"x", "\xE2\x82", "y"}));
  // A stray byte is not a small letter, so after "ab" it starts a new token; it does not separate,
  // so it stays attached to "cd".
  EXPECT_EQ(StringTokensParse("ab\xFF" "cd"), (TStrings{"ab", "\xFF" "cd"}));
  EXPECT_EQ(StringTokensParse("\xED\xA0\x80" "a"), (TStrings{"\xED\xA0\x80" "a"}));
  EXPECT_EQ(CommonPrefixLengthText("Ab\xFF" "c", "aB\xFF" "d"), 3);
  // The two stray bytes are a prefix of the euro sign as bytes but not as characters, so nothing
  // is in common.
  EXPECT_EQ(CommonPrefixLengthText("\xE2\x82", "\xE2\x82\xAC"), 0);
  EXPECT_TRUE(PrefixMatch("\xE2\x82\xAC", "\xE2\x82" "x", false, 2) == false);
  // The two stray bytes count as two characters, so the limit of 2 keeps both and drops the "x".
  EXPECT_TRUE(PrefixMatch("\xE2\x82" "ab", "\xE2\x82" "x", false, 2));
}

// Word splitting asks the C library's Unicode case tables whether a letter is
// lower case; prefix comparison folds ASCII only.
TEST(kyxStringUtils, LetterCaseOutsideAscii) {
  const struct {
    const char* Text;
    TStrings Tokens;
  } cases[] = {
      {"\xCF\x89\xCE\xA9", {"\xCF\x89", "\xCE\xA9"}},                          // ωΩ
      {"\xD0\xBC\xD0\xB8\xD1\x80\xD0\x9C", {"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C"}},  // мирМ
      {"\xC2\xB5" "A", {"\xC2\xB5", "A"}},                                    // µ has an upper case
      {"\xC4\xB1" "I", {"\xC4\xB1", "I"}},                                    // ı too
      {"\xC7\x85" "A", {"\xC7\x85", "A"}},                                    // title case ǅ
      {"a\xC3\x9F" "b", {"a", "\xC3\x9F" "b"}},                               // ß has none
      {"a\xC2\xAA" "b", {"a", "\xC2\xAA" "b"}},                               // nor ª
  };
  // A letter counts as small when the tables give it a different upper case form. The last two
  // have none, so they start a new word after "a" although they look like small letters.
  for (const auto& c : cases) EXPECT_EQ(StringTokensParse(c.Text), c.Tokens) << c.Text;
  EXPECT_EQ(CommonPrefixLengthText("\xC3\xA4" "a", "\xC3\x84" "a"), 0);
  EXPECT_EQ(CommonPrefixLengthText("\xCE\xB1", "\xCE\x91"), 0);
  // Ä and ä would not match each other, but here both texts hold the same small letter, and the
  // ASCII "x" and "X" are folded.
  EXPECT_EQ(CommonPrefixLengthText("x\xC3\xA4", "X\xC3\xA4"), 2);
}

// ---- File names, hexadecimal texts, result codes -----------------------------------

TEST(kyxStringUtils, FileNames) {
  EXPECT_TRUE(FileNameIsValid("a.txt"));
  // An empty name contains no forbidden character and counts as valid, so a caller that needs a
  // name has to check for that itself.
  EXPECT_TRUE(FileNameIsValid(""));
  for (const char* bad : {"a:b", "a\"", "*", "a/b", "<", ">", "?", "a\\b", "|"})
    EXPECT_FALSE(FileNameIsValid(bad)) << bad;
  EXPECT_EQ(FileNameValidate("a:b?c", '_'), "a_b_c");
  // The replacement is looked at just when something must be replaced: '*' is accepted here and
  // refused below, where it would put another forbidden character into the name.
  EXPECT_EQ(FileNameValidate("ok", '*'), "ok");
  try {
    FileNameValidate("a:b", '*');
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "FileNameValidate(): Please use valid character");
  }
}

TEST(kyxStringUtils, HexStrToUInt64) {
  // Sixteen digits fill 64 bits exactly, which is why the seventeen digits further down are
  // refused by length.
  EXPECT_EQ(HexStrToUInt64("ffffffffffffffff"), UINT64_MAX);
  EXPECT_EQ(HexStrToUInt64("0"), 0u);
  EXPECT_EQ(HexStrToUInt64("DeadBeef"), 0xDEADBEEFu);
  auto messageOf = [](const char* AText) {
    try {
      HexStrToUInt64(AText);
    } catch (const ERangeError& e) {
      return "range: " + e.Message();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("(none)");
  };
  EXPECT_EQ(messageOf(""), "String is empty");
  EXPECT_EQ(messageOf("11111111111111111"), "HEX string is too long");
  // The prefix, the leading blank and the sign, which the C library's own conversions accept, are
  // refused here: the text must consist of digits alone.
  EXPECT_EQ(messageOf("0x10"), "range: Invalid HEX string: \"0x10\"");
  EXPECT_EQ(messageOf(" 1"), "range: Invalid HEX string: \" 1\"");
  EXPECT_EQ(messageOf("-1"), "range: Invalid HEX string: \"-1\"");
}

TEST(kyxStringUtils, ResultAndErrorTexts) {
  EXPECT_EQ(SysErrorText(2), "System Error 2: No such file or directory");
  // The code is padded with blanks to eight places, and the win32 part is its low 16 bits:
  // 0x80004005 on the next line gives 0x4005, which is 16389.
  EXPECT_EQ(SysErrorMessageFmt(2), "No such file or directory {code: 0x       2, win32: 2}");
  EXPECT_EQ(SysErrorMessageFmt(E_FAIL), "Unspecified error {code: 0x80004005, win32: 16389}");
  EXPECT_EQ(ResultCodeText(0), "OK");
  // The codes 1 and 2 have fixed texts of their own and are not looked up as system errors, where
  // 2 would mean a missing file.
  EXPECT_EQ(ResultCodeText(1), "(pending/no action required)");
  EXPECT_EQ(ResultCodeText(2), "(skipped)");
  EXPECT_EQ(ResultCodeText(E_NOTIMPL), "FAILED: Not implemented {code: 0x80004001, win32: 16385}");
  // Without a message for the code, the thread's last error stands in.
  errno = ENOENT;
  // As 32 bits, -12345 is 0xFFFFCFC7, and its low half 0xCFC7 is 53191. A negative code gets
  // "FAILED: ", the positive 3 on the next line does not.
  EXPECT_EQ(ResultCodeText(-12345), "FAILED: -! No such file or directory !- {code: 0xFFFFCFC7, win32: 53191}");
  EXPECT_EQ(ResultCodeText(3), "No such process {code: 0x       3, win32: 3}");
}

// ---- Metric prefixes and exponents ---------------------------------------------------

TEST(kyxStringUtils, MetricPrefixTables) {
  // The three formats are indexed by the position from ExponentToEngineering and keep about four
  // significant digits. From prefix 0 upwards, positions 0, 1 and 2 stand for one, two and three
  // digits before the point, so the decimals fall from three to one. Below 0 the positions run in
  // another order, and so do the formats.
  const struct {
    int32_t Index;
    const char *Key, *Symbol;
    double Multiplier;
    const char *F0, *F1, *F2;
  } rows[] = {
      {-8, "SMetricPrefix_Yocto", "y", 1e-24, "#0.##", "#0.#", "#0.###"},
      {-7, "SMetricPrefix_Zepto", "z", 1e-21, "#0.##", "#0.#", "#0.###"},
      {-6, "SMetricPrefix_Atto", "a", 1e-18, "#0.##", "#0.#", "#0.###"},
      {-5, "SMetricPrefix_Femto", "f", 1e-15, "#0.##", "#0.#", "#0.###"},
      {-4, "SMetricPrefix_Pico", "p", 1e-12, "#0.##", "#0.#", "#0.###"},
      {-3, "SMetricPrefix_Nano", "n", 1e-9, "#0.##", "#0.#", "#0.###"},
      {-2, "SMetricPrefix_Micro", "\xC2\xB5", 1e-6, "#0.##", "#0.#", "#0.###"},
      {-1, "SMetricPrefix_Mini", "m", 1e-3, "#0.##", "#0.#", "#0.###"},
      {0, "SMetricPrefix_One", "", 1.0, "#0.###", "#0.##", "#0.#"},
      {1, "SMetricPrefix_Kilo", "k", 1e3, "#0.###", "#0.##", "#0.#"},
      {2, "SMetricPrefix_Mega", "M", 1e6, "#0.###", "#0.##", "#0.#"},
      {3, "SMetricPrefix_Giga", "G", 1e9, "#0.###", "#0.##", "#0.#"},
  };
  std::vector<std::string> registered;
  MetricPrefixSymbolsRegister([&](const char* AKey, std::string* AText) {
    registered.push_back(std::string(AKey) + "=" + *AText);
  });
  ASSERT_EQ(registered.size(), 12u);
  // The callback is expected to run in the order of the rows, from the smallest prefix to the
  // largest, so one index serves both lists.
  for (size_t i = 0; i < 12; ++i) {
    const auto& r = rows[i];
    EXPECT_STREQ(MetricPrefixKeyGet(r.Index), r.Key);
    EXPECT_EQ(MetricPrefixSymbolGet(r.Index), r.Symbol);
    EXPECT_EQ(MetricPrefixMultiplierGet(r.Index), r.Multiplier);
    EXPECT_STREQ(MetricPrefixFormatGet(r.Index, 0), r.F0);
    EXPECT_STREQ(MetricPrefixFormatGet(r.Index, 1), r.F1);
    EXPECT_STREQ(MetricPrefixFormatGet(r.Index, 2), r.F2);
    EXPECT_EQ(registered[i], std::string(r.Key) + "=" + r.Symbol);
  }
  // One past the last prefix, and on the next line one past the last position, are refused and do
  // not read outside the tables.
  EXPECT_THROW(MetricPrefixMultiplierGet(4), EAssertionFailed);
  EXPECT_THROW(MetricPrefixFormatGet(0, 3), EAssertionFailed);
  EXPECT_STREQ(CExponentMarks[1], "E+");
  EXPECT_STREQ(CSignMarks[1], "-");

  // A localized symbol replaces the default through the registered variable.
  MetricPrefixSymbolsRegister([](const char* AKey, std::string* AText) {
    if (std::string(AKey) == "SMetricPrefix_Kilo") *AText = "K";
  });
  EXPECT_EQ(MetricPrefixSymbolGet(1), "K");
  // The symbol is a global variable. Without this line the formatting test further down would see
  // "1.5K" in place of "1.5k".
  SMetricPrefix_Kilo = "k";
}

TEST(kyxStringUtils, DecimalExponentOf) {
  // The sign is ignored, so -1500 gives 3. Small values are held at -24, so 1e-26 gives -24 as
  // well, but below about 1e-27 a value counts as zero and gives 0.
  const std::pair<double, int32_t> cases[] = {
      {0.0, 0},     {1e-26, -24}, {999.0, 2},    {0.02, -2},   {1000.0, 3},  {0.001, -3},  {1e-24, -24},
      {5e-25, -24}, {1e-27, -24}, {9e-28, 0},    {-1500.0, 3}, {1e300, 300}, {1.0, 0},     {0.999, -1},
      {999.9999999999999, 2},     {DBL_MAX, 308}, {-0.0, 0},
  };
  for (const auto& [value, exponent] : cases) EXPECT_EQ(DecimalExponentOf(value), exponent) << value;
  // NaN gives 0 like a zero, while infinity raises.
  EXPECT_EQ(DecimalExponentOf(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_THROW(DecimalExponentOf(std::numeric_limits<double>::infinity()), EInvalidOp);
  // Every decade boundary lands on the right side.
  for (int e = -24; e <= 300; ++e) {
    // Parsing the text gives the double nearest to the power of ten, which a product of tens could
    // miss by rounding. The next double towards zero must then fall into the decade below, or stay
    // at -24 for the lowest one.
    const double p = StrToFloat("1E" + std::to_string(e));
    EXPECT_EQ(DecimalExponentOf(p), e) << p;
    EXPECT_EQ(DecimalExponentOf(std::nextafter(p, 0.0)), std::max(-24, e - 1)) << p;
  }
}

TEST(kyxStringUtils, ExponentToEngineering) {
  // The prefix is the exponent divided by 3 and rounded down: 4 gives prefix 1, and -4 gives -2.
  // For negative exponents the position is 2 for one digit before the point, 0 for two and 1 for
  // three, so -1, as in 0.5 shown as 500m, gives position 1.
  const struct {
    int32_t Exponent, Position, Prefix;
  } cases[] = {
      {-1, 1, -1}, {4, 1, 1},  {-3, 2, -1}, {0, 0, 0},   {2, 2, 0},    {3, 0, 1},
      {-2, 0, -1}, {-4, 1, -2}, {-24, 2, -8}, {-26, 0, -9}, {11, 2, 3},
  };
  for (const auto& c : cases) {
    // Values that no case expects, so an output left unwritten is noticed.
    int32_t pos = -99, prefix = -99;
    ExponentToEngineering(c.Exponent, pos, prefix);
    EXPECT_EQ(pos, c.Position) << c.Exponent;
    EXPECT_EQ(prefix, c.Prefix) << c.Exponent;
  }
}

// The way the graph and quantity modules show a value with a prefix.
std::string MetricText(double AValue) {
  int32_t pos, idx;
  // For 123456 the exponent is 5, which gives position 2 and prefix 1; the format "#0.#" and the
  // divisor 1000 then make "123.5k".
  ExponentToEngineering(DecimalExponentOf(AValue), pos, idx);
  // The tables end at giga, so larger values stay with that prefix and get more digits. No lower
  // limit is needed, because DecimalExponentOf does not go below -24, which is the smallest
  // prefix: 5e-26 comes out as "0.05y".
  idx = std::min(idx, CMetricPrefixIndexHigh);
  return FormatFloat(MetricPrefixFormatGet(idx, pos), AValue / MetricPrefixMultiplierGet(idx)) +
         MetricPrefixSymbolGet(idx);
}

TEST(kyxStringUtils, MetricPrefixFormatting) {
  const std::pair<double, const char*> cases[] = {
      {1500.0, "1.5k"},   {0.0123, "12.3m"},      {0.5, "500m"},        {2.5e-7, "250n"},
      {123456.0, "123.5k"}, {1234567.0, "1.235M"}, {5e-26, "0.05y"},  {2e10, "20G"},
      {48000.0, "48k"},   {0.001, "1m"},          {-0.0025, "-2.5m"},   {1.0, "1"},
      {3.3e-6, "3.3\xC2\xB5"}, {0.12345, "123.5m"}, {12.3456, "12.35"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(MetricText(value), text) << value;
}

TEST(kyxStringUtils, FloatFormatStringGet) {
  // A positive number of decimals is used as given. With zero or less it follows from the size of
  // the value: 500 gets none, 50 one, 5 two and 0.05 three. The sign of the value plays no part,
  // and zero gets three.
  const struct {
    double Value;
    int32_t Decimals;
    const char* Format;
  } cases[] = {
      {0.0, 2, "#0.00"}, {500.0, 0, "#0."},   {5.0, 0, "#0.00"},  {50.0, 0, "#0.0"},
      {0.05, 0, "#0.000"}, {5.0, 4, "#0.0000"}, {0.0, -3, "#0.000"}, {123.4, 1, "#0.0"},
      {-5.0, 0, "#0.00"},  {std::numeric_limits<double>::quiet_NaN(), 1, "#0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatFormatStringGet(c.Value, c.Decimals), c.Format) << c.Value;
}

// ---- Numeric arrays ----------------------------------------------------------------

TEST(kyxStringUtils, NumericArraysAsTexts) {
  // With ffFixed, 1e20 is too large for the fixed form and falls back to an exponent; the others
  // get twelve decimals.
  const TDoubles values = DoubleArrayOf({0.1, 1234.5, 1e20, -2.0});
  EXPECT_EQ(DoubleArrayToString(values.data(), 4, ffFixed),
            (TStrings{"0.100000000000", "1234.500000000000", "1E20", "-2.000000000000"}));
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  // The general format takes over the decimal comma but writes no thousand separators; the Fmt
  // variant below does group the digits.
  EXPECT_EQ(DoubleArrayToString(values.data(), 2, comma, ffGeneral), (TStrings{"0,1", "1234,5"}));
  const TDoubles big{1234567.25};
  EXPECT_EQ(DoubleArrayToStringFmt(big, comma), TStrings{"1.234.567,250000000000000000"});
  const TFormatSettings defaults = TkyxFormatSettings::DefaultNumeric();
  EXPECT_EQ(defaults.DecimalSeparator, '.');
  EXPECT_NE(defaults.ThousandSeparator, '.');
  EXPECT_EQ(DoubleArrayToStringFmt(TDoubles{0.5})[0].substr(0, 2), "0.");
  EXPECT_EQ(DoubleArrayJoin(values.data(), 2, "; ", ffGeneral), "0.1; 1234.5");
  EXPECT_EQ(DoubleArrayJoin(values.data(), 0, "; ", ffGeneral), "");
  const uint32_t cards[] = {0, 4294967295u};
  // The largest unsigned value shows that the array is not read as signed, which would print -1.
  EXPECT_EQ(CardinalArrayToString(cards, 2), (TStrings{"0", "4294967295"}));
  EXPECT_EQ(IntegerArrayToStrings(IntegerArrayOf({-1, 0, 42})), (TStrings{"-1", "0", "42"}));
}

TEST(kyxStringUtils, IntegerSearches) {
  const int32_t v[] = {1, 3, 3};
  // Takes a number of elements and returns the first match; with a count of 1 the threes are out
  // of reach. IntegerIndexOfHigh takes the highest index instead and returns the last match, so -1
  // means an empty array there.
  EXPECT_EQ(IntegerIndexOf(3, v, 3), 1);
  EXPECT_EQ(IntegerIndexOf(3, v, 1), -1);
  EXPECT_EQ(IntegerIndexOf(7, v, 3), -1);
  EXPECT_EQ(IntegerIndexOfHigh(3, v, 2), 2);
  EXPECT_EQ(IntegerIndexOfHigh(1, v, 2), 0);
  EXPECT_EQ(IntegerIndexOfHigh(3, v, -1), -1);
}

TEST(kyxStringUtils, SortedDoublesIndexes) {
  // The last argument of both searches is the highest index, not the count. A value below the
  // first element gives 0, one above the last gives the last index, and a tie such as 1.5 goes to
  // the upper neighbour.
  const double v[] = {1, 2, 3};
  const struct {
    double Value;
    int32_t Floor, Nearest;
  } cases[] = {
      {2.5, 1, 2}, {0.5, 0, 0}, {1.0, 0, 0}, {1.5, 0, 1}, {2.0, 1, 1}, {3.0, 2, 2}, {5.0, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SortedDoublesFloorIndex(c.Value, v, 2), c.Floor) << c.Value;
    EXPECT_EQ(SortedDoublesNearestIndex(c.Value, v, 2), c.Nearest) << c.Value;
  }
  // An empty array gives index 0 as well, so the caller has to rule it out before using the
  // result.
  EXPECT_EQ(SortedDoublesFloorIndex(1.0, v, -1), 0);
  EXPECT_EQ(SortedDoublesNearestIndex(1.0, v, -1), 0);
  const double single[] = {7};
  EXPECT_EQ(SortedDoublesFloorIndex(3, single, 0), 0);
  EXPECT_EQ(SortedDoublesFloorIndex(9, single, 0), 0);
  std::vector<double> many;
  for (int i = 0; i < 100; ++i) many.push_back(i * 1.5);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(SortedDoublesFloorIndex(i * 1.5, many.data(), 99), i);
    // Halfway between two elements, and past the last one, the lower index must still come out.
    EXPECT_EQ(SortedDoublesFloorIndex(i * 1.5 + 0.75, many.data(), 99), i);
  }
  // NaN compares false with every number, so a search could not place it; it is refused.
  EXPECT_THROW(SortedDoublesFloorIndex(std::numeric_limits<double>::quiet_NaN(), v, 2), EAssertionFailed);
}

TEST(kyxStringUtils, DoubleArraysCompare) {
  // The results are 0 for less, 1 for equal and 2 for greater. The tolerance applies to each
  // element: 2.04 against 2 is equal within 0.05, 2.1 is not.
  const double a[] = {1, 2}, b[] = {1, 2.1}, c[] = {1, 2.04}, d[] = {1, 2, 3}, e[] = {5};
  EXPECT_EQ(DoubleArraysCompare(a, a, 2, 0), 1);
  EXPECT_EQ(DoubleArraysCompare(b, a, 2, 0.05), 2);
  EXPECT_EQ(DoubleArraysCompare(a, b, 2, 0.05), 0);
  EXPECT_EQ(DoubleArraysCompare(c, a, 2, 0.05), 1);
  // The Lex form takes the highest index of each array, so -1 is an empty one. When one array is
  // the start of the other, the shorter is less; otherwise the first difference decides, which is
  // why {5} is greater than {1, 2, 3}.
  EXPECT_EQ(DoubleArraysCompareLex(a, 1, d, 2, 0), 0);
  EXPECT_EQ(DoubleArraysCompareLex(d, 2, a, 1, 0), 2);
  EXPECT_EQ(DoubleArraysCompareLex(a, 1, a, 1, 0), 1);
  EXPECT_EQ(DoubleArraysCompareLex(e, 0, d, 2, 0), 2);
  EXPECT_EQ(DoubleArraysCompareLex(a, -1, d, -1, 0), 1);
  EXPECT_EQ(DoubleArraysCompareLex(a, -1, d, 0, 0), 0);
}

// ---- Value lists ---------------------------------------------------------------------

TDoubles Parse(std::string_view AText) { return ValueListParse(AText, {}, ",", ".."); }

TDoubles Steps(double AFrom, double ATo, double AStep) {
  // Builds the expected list by repeated addition, up to and including ATo when a step lands on
  // it. AStep may be negative for a falling range but must not be zero, since the loop then makes
  // no progress.
  TDoubles r;
  for (double v = AFrom; AStep > 0 ? v <= ATo : v >= ATo; v += AStep) r.push_back(v);
  return r;
}

TEST(ValueListParse, Lists) {
  // A range takes its step from the two values before the dots, or from the bracket: "1,2..10(3)"
  // goes 1, 2, 5, 8 and then adds the bound 10. A lone "10(3)" starts at 1, and "-10(-3)" at -1.
  // In "1,2..4,6..10" the second step is 6 - 4 = 2. A repeated value appears once, and a semicolon
  // separates like a comma.
  const struct {
    const char* Text;
    TDoubles Values;
  } cases[] = {
      {"1,2..10", Steps(1, 10, 1)},
      {"1,2..10(2)", {1, 2, 4, 6, 8, 10}},
      {"0.5;1;2", {0.5, 1, 2}},
      {"1,1,2", {1, 2}},
      {"10(3)", {1, 4, 7, 10}},
      {"1,2..10(3)", {1, 2, 5, 8, 10}},
      {"", {}},
      {"20, 50, 100..1000(100)", {20, 50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
      {"10,9..5", {10, 9, 8, 7, 6, 5}},
      {"-10(-3)", {-1, -4, -7, -10}},
      {"1,2..5,7,9", {1, 2, 3, 4, 5, 7, 9}},
      {"1,2..4,6..10", {1, 2, 3, 4, 6, 8, 10}},
      {"1,2...4", {1, 2, 3, 4}},
      {"0,0.1..0.3", {0, 0.1, 0.2, 0.3}},
      {"1,1..1", {1}},
      {" 7 ", {7}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.Text), c.Values) << c.Text;
  // Units are stripped whatever their case, and they do not scale the number: "1 kHz" gives 1, not
  // 1000.
  EXPECT_EQ(ValueListParse("100 Hz; 200HZ", {"hz"}, ",", ".."), (TDoubles{100, 200}));
  EXPECT_EQ(ValueListParse("1 kHz, 2 kHz", {"kHz", "Hz"}, ",", ".."), (TDoubles{1, 2}));
  EXPECT_EQ(ValueListParse("1;2:5", {}, ";", ":"), (TDoubles{1, 2, 3, 4, 5}));
  const TDoubles inf = Parse("INF");
  // The size is asserted first because the next line reads the element.
  ASSERT_EQ(inf.size(), 1u);
  EXPECT_TRUE(std::isinf(inf[0]));
}

TEST(ValueListParse, Errors) {
  // A step must be non-zero and lead towards the bound, so "5,4..10" fails, and it must not
  // overshoot it: "3(10)" would go from 1 to 11. After a finished range the two values before the
  // next dots are missing, so "1,2..4..8" is refused.
  const struct {
    const char *Text, *Message;
  } cases[] = {
      {"(3)", "Missing bound value for '(3)' increment"},
      {"5,4..10", "'5,4...10' - not valid bounds/increment"},
      {"1,1..5", "'1,1...5' - not valid bounds/increment"},
      {"10(3", "'(3' is not a valid increment"},
      {"10(3)x", "'(3)x' is not a valid increment"},
      {"3(10)", "'3(10)' is not a valid bounds/increment"},
      {"-3(1)", "'-3(1)' is not a valid bounds/increment"},
      {"0(0)", "'0(0)' is not a valid bounds/increment"},
      {"1,3..4(2)", "'4(2)' is not a valid bounds/increment"},
      {"1,2..4(0)", "'4(0)' is not a valid bounds/increment"},
      {"INF(1)", "'INF(1)' is not a valid bounds/increment"},
      {"..5", "'..5' is not a valid string"},
      {"1,,2", "'' is not a valid floating point value"},
      {"abc", "'abc' is not a valid floating point value"},
      {"1(x)", "'x' is not a valid floating point value"},
      {"1..3", "'1..3' - missing increment: a range needs two values before it"},
      {"1,2..4..8", "'4..8' - missing increment: a range needs two values before it"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertErrorOf([&] { Parse(c.Text); }), c.Message) << c.Text;
}

TEST(ValueListParse, RefusesListsPastTheCap) {
  // Exactly at the cap, and accepted. Starting from 0 instead, as below, makes 1000001 values, one
  // too many.
  EXPECT_EQ(Parse("1,2..1000000").size(), 1000000u);
  const std::string tooLong = "'0,1..1000000' is too long: a value list holds at most 1000000 values";
  EXPECT_EQ(ConvertErrorOf([] { Parse("0,1..1000000"); }), tooLong);
  // Ranges far past the cap are refused before anything is allocated.
  EXPECT_NE(ConvertErrorOf([] { Parse("1(1E-300)"); }).find("too long"), std::string::npos);
  EXPECT_NE(ConvertErrorOf([] { Parse("0,1E-300..1"); }).find("too long"), std::string::npos);
  // The range gives 999999 values and the two single ones bring it to 1000001, so the cap covers
  // the whole list and not just one range.
  EXPECT_NE(ConvertErrorOf([] { Parse("1,2..999999,1000001,1000002"); }).find("too long"), std::string::npos);
}

}  // namespace
}  // namespace kyx
