// Values that must survive a save and load: seeded random objects through
// the plain-text and the XML files, the values each format once lost (floats
// finer than the plain-text mask, strings with "|", lone line breaks or
// blanks at their ends, the items of settings lists in XML), the texts that
// must stay byte for byte as they were, and the texts XML cannot hold,
// refused at save while the old file stays whole.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/XmlDocument.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace roundtrip_test {

// Saves an object, loads the file into a new object and compares the two property by property. The
// root class carries numbers, a flag, an enum, a set, a text, a variant, a sub-object and a list
// of items, and the property tables below tell the storages what to read and write. TFormat hides
// which storage runs, so one helper drives plain text and both XML forms. A seeded generator fills
// objects for the broad test, while the other tests pin the text on disk, the XML layout and what
// happens when a save is refused.
enum TRtMode : uint8_t { rtmOff, rtmLow, rtmHigh, rtm_Max };
KYX_DECLARE_ENUM_TYPEINFO(TRtMode)
using TRtModes = TSet<TRtMode>;
KYX_DECLARE_SET_TYPEINFO(TRtModes)
KYX_ENUM_TYPEINFO(TRtMode, "rtmOff", "rtmLow", "rtmHigh", "rtm_Max")
KYX_SET_TYPEINFO(TRtModes)

class TRtItem : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TRtItem, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  double Gain() const { return FGain; }
  void GainSet(double A) { FGain = A; }
  std::string Label() const { return FLabel; }
  void LabelSet(const std::string& A) { FLabel = A; }
  int32_t Steps() const { return FSteps; }
  void StepsSet(int32_t A) { FSteps = A; }

private:
  double FGain = 0;
  std::string FLabel;
  int32_t FSteps = 0;
};

// Both sub-object and list are made in the constructor and exist for the whole life of the root,
// so Sub() and Entries() can be used without a null test.
class TRtRoot : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TRtRoot, TkyxRTTI_Object_Default)
public:
  explicit TRtRoot(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FSub = Create<TRtItem>(this);
    FEntries = Create<TkyxRTTI_PersistentObjectList>(
        this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TRtRoot::EntryCreate));
  }
  ~TRtRoot() override {
    delete FEntries;
    delete FSub;
  }
  int32_t Int() const { return FInt; }
  void IntSet(int32_t A) { FInt = A; }
  uint32_t Card() const { return FCard; }
  void CardSet(uint32_t A) { FCard = A; }
  int64_t Big() const { return FBig; }
  void BigSet(int64_t A) { FBig = A; }
  double Ratio() const { return FRatio; }
  void RatioSet(double A) { FRatio = A; }
  bool Flag() const { return FFlag; }
  void FlagSet(bool A) { FFlag = A; }
  TRtMode Mode() const { return FMode; }
  void ModeSet(TRtMode A) { FMode = A; }
  TRtModes Modes() const { return FModes; }
  void ModesSet(TRtModes A) { FModes = A; }
  std::string Text() const { return FText; }
  void TextSet(const std::string& A) { FText = A; }
  Variant Extra() const { return FExtra; }
  void ExtraSet(const Variant& A) { FExtra = A; }
  TRtItem* Sub() const { return FSub; }
  TkyxRTTI_PersistentObjectList* Entries() const { return FEntries; }
  // Differences dereferences the result, so an entry of another type, for which the cast gives
  // null, must not get into the list. EntryCreate sees to that.
  TRtItem* Entry(int32_t AIndex) const { return dynamic_cast<TRtItem*>(FEntries->ItemTGet(AIndex)); }

private:
  // The list calls this for a new item and so learns which type to make. The tests rely on it when
  // they cast the result of AddNew to TRtItem.
  TkyxRTTI_Object_Default* EntryCreate(TkyxPersistent* AOwner, int32_t) { return Create<TRtItem>(AOwner); }

  int32_t FInt = 0;
  uint32_t FCard = 0;
  int64_t FBig = 0;
  double FRatio = 0;
  bool FFlag = false;
  TRtMode FMode = rtmOff;
  TRtModes FModes;
  std::string FText;
  Variant FExtra;
  TRtItem* FSub = nullptr;
  TkyxRTTI_PersistentObjectList* FEntries = nullptr;
};

}  // namespace roundtrip_test

using namespace roundtrip_test;

// The strings become the names in the saved files. The tests look for "Ratio=" and "Sub.Gain", so
// a name changed here changes the texts they expect.
KYX_IMPLEMENT_CLASS(TRtItem) {
  b.Prop("Gain", &TRtItem::Gain, &TRtItem::GainSet);
  b.Prop("Label", &TRtItem::Label, &TRtItem::LabelSet);
  b.Prop("Steps", &TRtItem::Steps, &TRtItem::StepsSet);
}
KYX_IMPLEMENT_CLASS(TRtRoot) {
  b.Prop("Int", &TRtRoot::Int, &TRtRoot::IntSet);
  b.Prop("Card", &TRtRoot::Card, &TRtRoot::CardSet);
  b.Prop("Big", &TRtRoot::Big, &TRtRoot::BigSet);
  b.Prop("Ratio", &TRtRoot::Ratio, &TRtRoot::RatioSet);
  b.Prop("Flag", &TRtRoot::Flag, &TRtRoot::FlagSet);
  b.Prop("Mode", &TRtRoot::Mode, &TRtRoot::ModeSet);
  b.Prop("Modes", &TRtRoot::Modes, &TRtRoot::ModesSet);
  b.Prop("Text", &TRtRoot::Text, &TRtRoot::TextSet);
  b.Prop("Extra", &TRtRoot::Extra, &TRtRoot::ExtraSet);
  // Sub and Entries have no setter, so a load has to fill the objects that the constructor made
  // instead of putting new ones in their place.
  b.Prop("Sub", &TRtRoot::Sub);
  b.Prop("Entries", &TRtRoot::Entries);
}

namespace {

std::unique_ptr<TRtRoot> RoundTripNewRoot() { return std::unique_ptr<TRtRoot>(Create<TRtRoot>()); }

// One file format: saves AObject to APath or loads it from there.
struct TFormat {
  const char* Name;
  std::function<void(TkyxRTTI_ObjectStoreDirection, TObject*, const std::string&)> Store;
};

// The order matters: tests pick plain text as entry 0 and the two XML forms as entries 1 and 2.
// The last argument of the XML call is what sets those two apart.
const TFormat cFormats[] = {
    {"plain text",
     [](TkyxRTTI_ObjectStoreDirection D, TObject* O, const std::string& P) {
       TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(D, O, "", P, "");
     }},
    {"XML",
     [](TkyxRTTI_ObjectStoreDirection D, TObject* O, const std::string& P) {
       TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(D, O, "", P, "", false);
     }},
    {"XML with names",
     [](TkyxRTTI_ObjectStoreDirection D, TObject* O, const std::string& P) {
       TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(D, O, "", P, "", true);
     }},
};

// Loads into a new root and not into ARoot, so a value that never reached the file shows up as the
// default of its field. Exceptions from either step go to the caller.
std::unique_ptr<TRtRoot> SavedAndLoaded(const TFormat& AFormat, TRtRoot* ARoot, const std::string& APath) {
  AFormat.Store(kyxosdSave, ARoot, APath);
  auto back = RoundTripNewRoot();
  AFormat.Store(kyxosdLoad, back.get(), APath);
  return back;
}

// The value of the line "<AKey>=" in a plain-text file, blanks kept.
std::string PlainTextValue(const std::string& APath, const std::string& AKey) {
  // Reads the raw line and not the loaded property, so the tests can check the text on disk,
  // including blanks after the "=" sign.
  TStringList lines;
  lines.LoadFromFile(APath);
  // A search limited to position 0 matches at the start of the line only: the key "Gain" does not
  // find "Sub.Gain=0.5". The first matching line wins.
  for (int32_t i = 0; i < lines.Count(); ++i)
    if (lines.Strings(i).rfind(AKey + "=", 0) == 0) return lines.Strings(i).substr(AKey.size() + 1);
  // A text that no case expects, so a missing line fails the comparison and names the key in the
  // message.
  return "<no line " + AKey + ">";
}

bool SameDouble(double A, double B) { return A == B || (std::isnan(A) && std::isnan(B)); }

// The types are compared first, so an integer 1 that comes back as the double 1.0 counts as a
// difference. Doubles go through SameDouble to get the same NaN rule as the plain properties.
bool SameVariant(const Variant& A, const Variant& B) {
  if (VarType(A) != VarType(B)) return false;
  if (VarIsClear(A)) return true;
  if (VarIsStr(A)) return A.AsString() == B.AsString();
  if (VarType(A) == varDouble) return SameDouble(A.AsDouble(), B.AsDouble());
  return A == B;
}

// Makes control characters, blanks at the ends and broken byte sequences readable in messages. The
// backslash is escaped as well, so two different texts never look alike: a line feed gives \x0A,
// while a typed backslash starts with \x5C.
std::string Shown(const std::string& AText) {
  std::string result;
  // The bytes must be unsigned: with a signed char, values from 0x80 up would be negative and c >>
  // 4 would index before the table.
  for (unsigned char c : AText) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      result += static_cast<char>(c);
    } else {
      static const char* const cHex = "0123456789ABCDEF";
      result += "\\x";
      // The high half of the byte comes first: 0xC3 gives index 12, "C", and then index 3, "3".
      result += cHex[c >> 4];
      result += cHex[c & 15];
    }
  }
  return result;
}

// 17 significant digits tell any two different doubles apart, so a message never shows the same
// number on both sides of "became".
std::string DoubleShown(double AValue) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.17g", AValue);
  return text;
}

// The differences of two items, "" when they hold the same values.
std::string Differences(const TRtItem& A, const TRtItem& B, const std::string& AWhere) {
  std::string result;
  if (!SameDouble(A.Gain(), B.Gain()))
    result += " " + AWhere + ".Gain " + DoubleShown(A.Gain()) + " became " + DoubleShown(B.Gain()) + ";";
  if (A.Label() != B.Label())
    result += " " + AWhere + ".Label " + Shown(A.Label()) + " became " + Shown(B.Label()) + ";";
  if (A.Steps() != B.Steps()) result += " " + AWhere + ".Steps;";
  return result;
}

// Gathers all differences instead of stopping at the first, so one failure message shows
// everything that a format lost.
std::string Differences(const TRtRoot& A, const TRtRoot& B) {
  std::string result;
  if (A.Int() != B.Int()) result += " Int;";
  if (A.Card() != B.Card()) result += " Card;";
  if (A.Big() != B.Big()) result += " Big;";
  if (!SameDouble(A.Ratio(), B.Ratio()))
    result += " Ratio " + DoubleShown(A.Ratio()) + " became " + DoubleShown(B.Ratio()) + ";";
  if (A.Flag() != B.Flag()) result += " Flag;";
  if (A.Mode() != B.Mode()) result += " Mode;";
  if (!(A.Modes() == B.Modes())) result += " Modes;";
  if (A.Text() != B.Text()) result += " Text " + Shown(A.Text()) + " became " + Shown(B.Text()) + ";";
  // The message gives the type numbers too, since a variant can change its type while its text
  // looks the same.
  if (!SameVariant(A.Extra(), B.Extra()))
    result += " Extra of type " + std::to_string(VarType(A.Extra())) + " " +
              (VarIsStr(A.Extra()) ? Shown(A.Extra().AsString()) : VarToStr(A.Extra())) + " became type " +
              std::to_string(VarType(B.Extra())) + " " +
              (VarIsStr(B.Extra()) ? Shown(B.Extra().AsString()) : VarToStr(B.Extra())) + ";";
  result += Differences(*A.Sub(), *B.Sub(), "Sub");
  // Lists of different length end the comparison here, because the loop below takes its indexes
  // from A and would reach past the end of a shorter B.
  if (A.Entries()->CountGet() != B.Entries()->CountGet())
    return result + " Entries: " + std::to_string(A.Entries()->CountGet()) + " items became " +
           std::to_string(B.Entries()->CountGet()) + ";";
  for (int32_t i = 0; i < A.Entries()->CountGet(); ++i)
    result += Differences(*A.Entry(i), *B.Entry(i), "Entries[" + std::to_string(i) + "]");
  return result;
}

// Random values that reach the corners of every value kind.
class TRandomValues {
public:
  // The generator yields the same sequence for the same seed, so the seed in a failure message is
  // enough to fill the same object again.
  explicit TRandomValues(uint32_t ASeed) : FRandom(ASeed) {}

  uint64_t Bits() { return (uint64_t(FRandom()) << 32) | FRandom(); }
  // Gives 0 to AEnd - 1. AEnd must be above 0, as it is the divisor.
  int32_t Below(int32_t AEnd) { return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(AEnd)); }

  // One draw in four goes to each source: listed corner values, raw bit patterns, short decimals
  // and scaled integers. Infinities come from the corners alone, and NaN is not produced.
  double Double() {
    static const double cCorners[] = {4.7e-12, 5e-324, 1.0 / 3, 123456789.123456789, 0.1, -0.0, 1e300,
                                      std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(), 1e-10, 0.5, 2.5e-7};
    switch (Below(4)) {
      case 0: return cCorners[Below(static_cast<int32_t>(std::size(cCorners)))];
      case 1: {  // any finite bit pattern, denormals included
        uint64_t bits;
        double value;
        // Patterns for infinity and NaN are drawn again. The bits are copied with memcpy because
        // reading an integer through a double pointer is undefined in C++.
        do {
          bits = Bits();
          std::memcpy(&value, &bits, sizeof(value));
        } while (!std::isfinite(value));
        return value;
      }
      // The count runs from -1000000 to 1000000 and is divided by a power of ten from 0 to 12. A
      // draw of 1000123 with exponent 5 gives 123 / 100000 = 0.00123.
      case 2: return (static_cast<double>(Below(2000001)) - 1000000.0) / std::pow(10.0, Below(13));
      // An integer below 2^30 times a power of two from -100 to 99, so the value is exact in
      // binary but often long in decimal.
      default: return std::ldexp(static_cast<double>(Below(1 << 30)), Below(200) - 100);
    }
  }

  std::string Text() {
    // The pieces are characters that a format may treat specially, along with ordinary ones. A
    // backslash followed by "n" or "r" imitates an escape, and the blank is listed twice to come
    // up more often. Multi-byte characters are whole pieces, so the text stays valid UTF-8, which
    // XML needs to accept it.
    static const char* const cPieces[] = {"a", "Z", "0", " ", " ", "\t", "|", "\\", "\"", "'", "=", ".", ":",
                                          "#", "<", ">", "&", "[", "}", "\r\n", "\r", "\n", "n", "r",
                                          "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
    // One text in eight is long, with 250 to 269 pieces; the others have 0 to 6, so empty texts
    // occur as well. The length counts pieces, not bytes.
    const int32_t length = Below(8) == 0 ? 250 + Below(20) : Below(7);
    std::string text;
    for (int32_t i = 0; i < length; ++i) text += cPieces[Below(static_cast<int32_t>(std::size(cPieces)))];
    return text;
  }

  void Fill(TRtItem& AItem) {
    AItem.GainSet(Double());
    AItem.LabelSet(Text());
    // Keeps the low 32 bits of the draw, so negative values and the ends of the range are
    // possible.
    AItem.StepsSet(static_cast<int32_t>(Bits()));
  }

  void Fill(TRtRoot& ARoot) {
    ARoot.IntSet(static_cast<int32_t>(Bits()));
    ARoot.CardSet(static_cast<uint32_t>(Bits()));
    ARoot.BigSet(static_cast<int64_t>(Bits()));
    ARoot.RatioSet(Double());
    ARoot.FlagSet(Below(2) == 1);
    // Below(4) gives 0 to 3, so rtm_Max is drawn as a value too and has to survive like the
    // others.
    ARoot.ModeSet(static_cast<TRtMode>(Below(4)));
    TRtModes modes;
    // Each of the four members is in or out on its own draw, which makes all 16 sets possible, the
    // empty one included.
    for (int32_t m = 0; m < 4; ++m)
      if (Below(2) == 1) modes.Include(static_cast<TRtMode>(m));
    ARoot.ModesSet(modes);
    ARoot.TextSet(Text());
    // The variant takes one of four types, since the storage must bring back its type along with
    // its value.
    switch (Below(4)) {
      case 0: ARoot.ExtraSet(Variant(Text())); break;
      case 1: ARoot.ExtraSet(Variant(Double())); break;
      case 2: ARoot.ExtraSet(Variant(static_cast<int32_t>(Bits()))); break;
      default: ARoot.ExtraSet(Variant(Below(2) == 1)); break;
    }
    Fill(*ARoot.Sub());
    const int32_t count = Below(4);
    // AddNew appends, so the root should be new; items it already held would stay in front of
    // these 0 to 3.
    for (int32_t i = 0; i < count; ++i) Fill(*static_cast<TRtItem*>(ARoot.Entries()->AddNew()));
  }

private:
  std::mt19937 FRandom;
};

}  // namespace

TEST(StorageRoundTrip, RandomObjectsKeepEveryPropertyInEveryFormat) {
  test::TTestTempFolder folder;
  for (const TFormat& format : cFormats) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
      TRandomValues random(seed);
      auto root = RoundTripNewRoot();
      random.Fill(*root);
      std::string differences;
      try {
        // The loaded root is a temporary that lives to the end of this statement, long enough for
        // the comparison. Each seed writes over the same file.
        differences = Differences(*root, *SavedAndLoaded(format, root.get(), folder / "random"));
      } catch (const Exception& E) {
        // An exception counts as a difference, so it is reported with its format and seed and the
        // remaining formats still get their turn.
        differences = " " + E.Message();
      }
      if (!differences.empty()) {
        // The first broken object of a format says enough.
        ADD_FAILURE() << format.Name << ", seed " << seed << ":" << differences;
        // Leaves the loop over the seeds only; the next format starts again at seed 1.
        break;
      }
    }
  }
}

TEST(StorageRoundTrip, PlainTextFloatsKeepTheMaskTextWhenExactAndOtherwiseReadBackExactly) {
  struct TCase {
    double Value;
    std::string Text;  // as written
  };
  // The mask keeps ten decimals. 0.0000001 fits in them and is written as it stands, but 1/3 would
  // become 0.3333333333, which reads back as another double, so it gets the 16 digits that restore
  // it.
  const TCase cases[] = {
      // The mask's text reads back as the same number: it stays as it was.
      {0.5, "0.5"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e20, "100000000000000000000.0"},
      {0.0000001, "0.0000001"},
      // Finer than the mask: the shortest exact text (these came back as 0,
      // 0.3333333333 and 123456789.123457).
      {4.7e-12, "4.7E-12"},
      {5e-324, "5E-324"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789.123456789, "123456789.12345679"},
      {-2.5e-10, "-2.5E-10"},
  };
  test::TTestTempFolder folder;
  const std::string path = folder / "floats.txt";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto root = RoundTripNewRoot();
    root->RatioSet(c.Value);
    // The negated value covers the minus sign and the path through a sub-object in the same file.
    root->Sub()->GainSet(-c.Value);
    root->ExtraSet(Variant(c.Value));
    auto back = SavedAndLoaded(cFormats[0], root.get(), path);
    EXPECT_EQ(PlainTextValue(path, "Ratio"), c.Text);
    // Compared for equality and not within a tolerance, since the promise is the same double and
    // not a close one.
    EXPECT_EQ(back->Ratio(), c.Value);
    EXPECT_EQ(back->Sub()->Gain(), -c.Value);
    ASSERT_EQ(VarType(back->Extra()), varDouble);
    EXPECT_EQ(back->Extra().AsDouble(), c.Value) << PlainTextValue(path, "Extra");
  }

  // Both forms read, in either letter case, through the typed and the variant reader.
  TPlainText text;
  // The three lines mix a small "e", a capital "E" and a plain decimal. The "5:" before the last
  // number is the type code that a variant's text starts with.
  text.Lines()->SetText("Ratio=4.7e-12\r\nSub.Gain=0.3333333333\r\nExtra=5:1.2345678912345679E8\r\n");
  auto loaded = RoundTripNewRoot();
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, loaded.get(), "", "");
  EXPECT_EQ(loaded->Ratio(), 4.7e-12);
  // Expects the ten digits as written and not 1/3: digits that an older file has lost do not come
  // back.
  EXPECT_EQ(loaded->Sub()->Gain(), 0.3333333333);
  // The 17 digits in the text and the longer literal here round to the same double, so equality
  // holds.
  EXPECT_EQ(loaded->Extra().AsDouble(), 123456789.123456789);
}

TEST(StorageRoundTrip, PlainTextStringsRoundTripAndThoseThatDidKeepTheirText) {
  struct TCase {
    std::string Value;
    std::string Text;       // the line of the text property after "="
    std::string ExtraText;  // the line of the variant after "=": type code, ":", text
  };
  // The quoted form starts with a blank and a quote. Inside it a backslash escapes "|", itself,
  // "n" for LF and "r" for CR, while a bare "|" still means CR LF. So x, backslash, bar, CR LF,
  // blank is written as x, two backslashes, backslash and bar, bare bar, blank. Quotes inside are
  // not escaped, as the " \"both\" " case shows.
  const TCase cases[] = {
      // Texts that came back already are written as before.
      {"plain text", "plain text", "258:plain text"},
      {"a\r\nb", "a|b", "258:a|b"},
      {"\r\nstarts with a line break", "|starts with a line break", "258:|starts with a line break"},
      {"\"quoted\"", "\"quoted\"", "258:\"quoted\""},
      {"C:\\new\\table", "C:\\new\\table", "258:C:\\new\\table"},
      {"a\tb", "a\tb", "258:a\tb"},
      // Texts that did not: a "|" (came back as a line break), a lone CR or
      // LF (came back as CR LF), blanks or control characters at either end
      // (trimmed; a variant's text lost them only at its end).
      {"a|b", " \"a\\|b\"", " 258:\"a\\|b\""},
      {"a\nb", " \"a\\nb\"", " 258:\"a\\nb\""},
      {"a\rb", " \"a\\rb\"", " 258:\"a\\rb\""},
      {" lead", " \" lead\"", "258: lead"},
      {"trail ", " \"trail \"", " 258:\"trail \""},
      {"   ", " \"   \"", " 258:\"   \""},
      {"\ttab\t", " \"\ttab\t\"", " 258:\"\ttab\t\""},
      {"\x01" "x", " \"\x01x\"", "258:\x01x"},
      {"x\\|\r\n ", " \"x\\\\\\|| \"", " 258:\"x\\\\\\|| \""},
      {" \"both\" ", " \" \"both\" \"", " 258:\" \"both\" \""},
  };
  test::TTestTempFolder folder;
  const std::string path = folder / "strings.txt";
  for (const TCase& c : cases) {
    SCOPED_TRACE(Shown(c.Value));
    auto root = RoundTripNewRoot();
    root->TextSet(c.Value);
    root->Sub()->LabelSet(c.Value);
    root->ExtraSet(Variant(c.Value));
    auto back = SavedAndLoaded(cFormats[0], root.get(), path);
    // Both sides go through Shown so that a failure prints line breaks and control characters
    // visibly.
    EXPECT_EQ(Shown(PlainTextValue(path, "Text")), Shown(c.Text));
    EXPECT_EQ(Shown(PlainTextValue(path, "Extra")), Shown(c.ExtraText));
    EXPECT_EQ(Shown(back->Text()), Shown(c.Value));
    EXPECT_EQ(Shown(back->Sub()->Label()), Shown(c.Value));
    ASSERT_TRUE(VarIsStr(back->Extra()));
    EXPECT_EQ(Shown(back->Extra().AsString()), Shown(c.Value));
  }

  // Lines of existing files read as they always did.
  const std::pair<std::string, std::string> old[] = {
      {"Text=a|b", "a\r\nb"},          {"Text= padded ", "padded"}, {"Text=C:\\new", "C:\\new"},
      {"Text=\"x\"", "\"x\""},         {"Text=x\\|y", "x\\\r\ny"},  {"Extra=258: lead", " lead"},
      {"Text= \"unclosed", "\"unclosed"},
  };
  // A quote right after "=" belongs to the value, because the quoted form needs the blank before
  // it. Without a closing quote the text is read as plain and trimmed. Outside quotes a backslash
  // is an ordinary character, so in x\|y the bar alone turns into a line break.
  for (const auto& [line, value] : old) {
    TPlainText text;
    text.Lines()->SetText(line + "\r\n");
    auto loaded = RoundTripNewRoot();
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdLoad, loaded.get(), "", "");
    // The start of the line tells which property was loaded and has to be read back.
    const std::string read = line.rfind("Extra", 0) == 0 ? loaded->Extra().AsString() : loaded->Text();
    EXPECT_EQ(Shown(read), Shown(value)) << line;
  }
}

TEST(StorageRoundTrip, XmlStoresTheItemsOfSettingsLists) {
  auto root = RoundTripNewRoot();
  // An empty label and one with angle brackets cover a value that is easily dropped and one that
  // needs escaping in XML.
  const std::string labels[] = {"first", "", "third <3>"};
  for (int32_t i = 0; i < 3; ++i) {
    auto* item = static_cast<TRtItem*>(root->Entries()->AddNew());
    // Steps of 0.25 are exact in binary, so a difference here points to the list and not to the
    // writing of floats.
    item->GainSet(0.25 * i);
    item->LabelSet(labels[i]);
    item->StepsSet(10 + i);
  }
  test::TTestTempFolder folder;
  for (const TFormat* format : {&cFormats[1], &cFormats[2]}) {
    SCOPED_TRACE(format->Name);
    const std::string path = folder / "list.xml";
    format->Store(kyxosdSave, root.get(), path);
    // Loading replaces the items the target holds.
    auto back = RoundTripNewRoot();
    // Five items against three in the file: a load that appended would end with eight, and one
    // that only wrote over the first three would leave two with 99 steps.
    for (int32_t i = 0; i < 5; ++i) static_cast<TRtItem*>(back->Entries()->AddNew())->StepsSet(99);
    format->Store(kyxosdLoad, back.get(), path);
    EXPECT_EQ(Differences(*root, *back), "");

    // The layout of the hardware-model lists: the count on the list's element, one "item" per entry.
    IRef<IXmlDocument> doc = XmlDocumentCreate();
    ASSERT_TRUE(doc->LoadFromFile(path));
    TXmlNode list;
    // The properties are looked for one level below the document's first child. The loop ends when
    // NextSibling gives an empty node.
    for (TXmlNode child = doc->FirstChild().FirstChild(); child; child = child.NextSibling())
      if (child.NodeName() == "Entries") list = child;
    ASSERT_TRUE(static_cast<bool>(list));
    std::string value;
    ASSERT_TRUE(list.AttributeFind("Count", value));
    EXPECT_EQ(value, "3");
    std::vector<std::string> names;
    // Elements of another name are passed over. The names carry the full path and count from 0,
    // and the same list is expected from both XML forms.
    for (TXmlNode child = list.FirstChild(); child; child = child.NextSibling())
      if (child.NodeName() == "item" && child.AttributeFind("Name", value)) names.push_back(value);
    EXPECT_EQ(names, (std::vector<std::string>{"Entries.item_0", "Entries.item_1", "Entries.item_2"}));
  }

  // An empty list is saved empty and empties the list it is loaded into.
  auto empty = RoundTripNewRoot();
  const std::string path = folder / "empty.xml";
  cFormats[1].Store(kyxosdSave, empty.get(), path);
  // Loads into the root that still holds the three items from above, so a count of 0 proves that
  // they were removed.
  cFormats[1].Store(kyxosdLoad, root.get(), path);
  EXPECT_EQ(root->Entries()->CountGet(), 0);
}

TEST(StorageRoundTrip, XmlRefusesTextsItCouldNotReadBackAndKeepsTheOldFile) {
  // Storable says which outcome is expected: the text comes back unchanged, or the save throws.
  struct TCase {
    std::string Text;
    bool Storable;
  };
  const TCase cases[] = {
      {"\xFF", false},                       // a byte that starts nothing
      {"ab\xC3", false},                     // a sequence cut short at the end
      {"\xC3(", false},                      // ... or by a character
      {"\xC0\x80", false},                   // an overlong form
      {"\xE0\x80\xAF", false},               // an overlong form of three bytes
      {"\xED\xA0\x80", false},               // a surrogate
      {"\xF4\x90\x80\x80", false},           // beyond U+10FFFF
      {"\xEF\xBF\xBE", false},               // U+FFFE, no XML character
      {"x\x01", false},                      // a control character
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true},
      {"\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xC2\x85", true},  // U+FFFD, U+10FFFF, a C1 control
      {"\t\r\n", true},
  };
  test::TTestTempFolder folder;
  const std::string path = folder / "refused.xml";
  auto good = RoundTripNewRoot();
  good->TextSet("kept");
  cFormats[1].Store(kyxosdSave, good.get(), path);
  // The bytes of a good file, compared after each refused save to show that the failure left no
  // trace in it.
  const std::string before = FileReadAll(path);

  for (const TCase& c : cases) {
    SCOPED_TRACE(Shown(c.Text));
    // The text in a property of the root, of a sub-object and of a list item, and in a variant.
    for (int32_t where = 0; where < 4; ++where) {
      auto root = RoundTripNewRoot();
      // The order matches the values of where. The quotes are part of the expected message, so
      // "Text" cannot match inside a longer property name.
      const std::string property[] = {"\"Text\"", "\"Sub.Label\"", "\"Entries.item_0.Label\"", "\"Extra\""};
      if (where == 0) root->TextSet(c.Text);
      if (where == 1) root->Sub()->LabelSet(c.Text);
      if (where == 2) static_cast<TRtItem*>(root->Entries()->AddNew())->LabelSet(c.Text);
      if (where == 3) root->ExtraSet(Variant(c.Text));
      if (c.Storable) {
        // Goes to a file of its own, because refused.xml must keep the content read into before.
        auto back = SavedAndLoaded(cFormats[1], root.get(), folder / "stored.xml");
        EXPECT_EQ(Differences(*root, *back), "") << property[where];
        continue;
      }
      try {
        cFormats[1].Store(kyxosdSave, root.get(), path);
        // Reached only when the save did not throw, which is the failure here.
        ADD_FAILURE() << "saved " << property[where];
      } catch (const EXmlError& E) {
        // The message must give the full path of the property, so that the bad text can be found
        // in a large object.
        EXPECT_NE(E.Message().find("property " + property[where]), std::string::npos) << E.Message();
      }
      // Holds only if the save finds the bad text before it replaces the content of the file, even
      // when that text sits deep in a list item.
      EXPECT_EQ(FileReadAll(path), before) << "the old file stays whole";
    }
  }

  // Whatever bytes a text holds: the save is refused, or the file reads back.
  std::mt19937 random(77);
  int32_t refused = 0, stored = 0;
  for (int32_t round = 0; round < 400; ++round) {
    std::string text;
    const int32_t length = 1 + static_cast<int32_t>(random() % 6);
    // One draw in three is forced into 0x80 to 0xFF and the rest may be any byte, zero included.
    // That gives many broken sequences while leaving enough plain texts that can be stored.
    for (int32_t i = 0; i < length; ++i)
      text += static_cast<char>(random() % 3 == 0 ? 0x80 + random() % 0x80 : random());
    auto root = RoundTripNewRoot();
    root->TextSet(text);
    std::unique_ptr<TRtRoot> back;
    try {
      back = SavedAndLoaded(cFormats[1], root.get(), folder / "bytes.xml");
    } catch (const EXmlError&) {
      // back is still null at this point, so the round is counted and the comparison below is
      // skipped.
      ++refused;
      continue;
    }
    ++stored;
    EXPECT_EQ(Shown(back->Text()), Shown(text));
  }
  // Both outcomes must have occurred; if all 400 texts went the same way, the loop would have
  // tested only half of the rule.
  EXPECT_GT(refused, 0);
  EXPECT_GT(stored, 0);
}

}  // namespace kyx
