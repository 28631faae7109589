// The plain-text settings format: golden files written by hand, value forms,
// tolerant reading, line-break safety, atomic saving and a bounded fuzz run.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace plaintext_test {

// A short name drops the lowercase lead-in, so "slow" reads as kyxmSlow. The member lowercase has
// nothing but lowercase letters and is read by its full name. Ordinals are 0 to 3, which makes
// "Mode=99" out of range.
enum TTestMode : uint8_t { kyxmFast, kyxmSlow, kyxm_Alpha, lowercase };
KYX_DECLARE_ENUM_TYPEINFO(TTestMode)
enum TTestFlag : uint8_t { kyxfRed, kyxfGreen, kyxfBlue };
KYX_DECLARE_ENUM_TYPEINFO(TTestFlag)
using TTestFlags = TSet<TTestFlag>;
KYX_DECLARE_SET_TYPEINFO(TTestFlags)

KYX_ENUM_TYPEINFO(TTestMode, "kyxmFast", "kyxmSlow", "kyxm_Alpha", "lowercase")
KYX_ENUM_TYPEINFO(TTestFlag, "kyxfRed", "kyxfGreen", "kyxfBlue")
KYX_SET_TYPEINFO(TTestFlags)

class TSub : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSub, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t A) { FLevel = A; }
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& A) { FCaption = A; }

private:
  int32_t FLevel = 0;
  std::string FCaption;
};

class TRoot : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TRoot, TkyxRTTI_Object_Default)
public:
  // The sub-object is made here because the Sub property has no setter: a load can only fill the
  // object the getter returns, so it has to exist before any storing starts.
  explicit TRoot(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) { FSub = Create<TSub>(); }
  // TRoot owns FSub and frees it; Sub() hands out the pointer without giving up ownership.
  ~TRoot() override { delete FSub; }
  int64_t Big() const { return FBig; }
  void BigSet(int64_t A) { FBig = A; }
  TColor Color() const { return FColor; }
  void ColorSet(TColor A) { FColor = A; }
  bool Enabled() const { return FEnabled; }
  void EnabledSet(bool A) { FEnabled = A; }
  Variant Extra() const { return FExtra; }
  void ExtraSet(const Variant& A) { FExtra = A; }
  TTestFlags Flags() const { return FFlags; }
  void FlagsSet(TTestFlags A) { FFlags = A; }
  double Gain() const { return FGain; }
  void GainSet(double A) { FGain = A; }
  TTestMode Mode() const { return FMode; }
  void ModeSet(TTestMode A) { FMode = A; }
  std::string Name() const { return FName; }
  void NameSet(const std::string& A) { FName = A; }
  TDateTime Stamp() const { return FStamp; }
  void StampSet(TDateTime A) { FStamp = A; }
  TSub* Sub() const { return FSub; }

protected:
  // Gain gets its default at run time, as its Prop line declares none. An unreadable "Gain=abc"
  // therefore loads as 1.0, although the field itself starts at 0.
  void DefaultsDefine() override { DefaultSet("Gain", 1.0); }

private:
  int64_t FBig = 0;
  TColor FColor = TColor(0);
  // The initial false differs from the property's declared default of 1, so a test that sees true
  // after "Enabled=" knows the default was applied.
  bool FEnabled = false;
  Variant FExtra;
  TTestFlags FFlags;
  double FGain = 0;
  TTestMode FMode = kyxmFast;
  std::string FName;
  TDateTime FStamp;
  TSub* FSub = nullptr;
};

// A plain object (no settings defaults): every property is written.
class TPlainObject : public TkyxPersistent {
  KYX_DECLARE_CLASS(TPlainObject, TkyxPersistent)
public:
  int32_t Count() const { return FCount; }
  void CountSet(int32_t A) { FCount = A; }
  uint32_t Mask() const { return FMask; }
  void MaskSet(uint32_t A) { FMask = A; }
  std::string Text() const { return FText; }
  void TextSet(const std::string& A) { FText = A; }

private:
  int32_t FCount = 0;
  uint32_t FMask = 0;
  std::string FText;
};

// Values of the kinds whose reading takes the most care: a narrow integer,
// a cardinal, and defaults that a load cannot set (out of the type's range,
// or a text where a number belongs), which must fail the load.
class TNarrow : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TNarrow, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  uint8_t Small() const { return FSmall; }
  void SmallSet(uint8_t A) { FSmall = A; }
  uint32_t Mask() const { return FMask; }
  void MaskSet(uint32_t A) { FMask = A; }
  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t A) { FLevel = A; }
  double Ratio() const { return FRatio; }
  void RatioSet(double A) { FRatio = A; }
  // Defaults no value can take, given once the object is made.
  void DefaultsBreak() {
    // 300 does not fit uint8_t (at most 255) and takes the place of the declared default 3; "abc"
    // and "none" cannot be turned into the integer and the double of the two properties that
    // follow.
    DefaultSet("Small", Variant(int32_t(300)));
    DefaultSet("Level", Variant(std::string("abc")));
    DefaultSet("Ratio", Variant(std::string("none")));
  }

protected:
  // 4000000000 lies above the int32_t maximum of 2147483647, so this default survives only if it
  // is carried as an unsigned value the whole way.
  void DefaultsDefine() override { DefaultSet("Mask", Variant(uint32_t(4000000000u))); }

private:
  uint8_t FSmall = 0;
  uint32_t FMask = 0;
  int32_t FLevel = 0;
  double FRatio = 0.0;
};

// The plain-text storage under a class of its own: it loads each value
// through the engine's PropertyLoad by the property's name, as any other
// back end does, and so tells the storage's own reading from it.
class TPlainTextByName : public TkyxRTTI_ObjectStorage_PlainText {
  KYX_DECLARE_CLASS(TPlainTextByName, TkyxRTTI_ObjectStorage_PlainText)
public:
  using TkyxRTTI_ObjectStorage_PlainText::TkyxRTTI_ObjectStorage_PlainText;
};

}  // namespace plaintext_test

using namespace plaintext_test;

KYX_IMPLEMENT_CLASS(TNarrow) {
  b.Prop("Small", &TNarrow::Small, &TNarrow::SmallSet).Default(3);
  b.Prop("Mask", &TNarrow::Mask, &TNarrow::MaskSet);
  b.Prop("Level", &TNarrow::Level, &TNarrow::LevelSet);
  b.Prop("Ratio", &TNarrow::Ratio, &TNarrow::RatioSet);
}
// No properties and no overrides: the class differs from its base in identity alone, and that is
// what the comparison in LoadOutcome relies on.
KYX_IMPLEMENT_CLASS(TPlainTextByName) {}

KYX_IMPLEMENT_CLASS(TSub) {
  // The field starts at 0 and the default is 5, so a Level of 5 in the tests below means that no
  // line supplied a usable value.
  b.Prop("Level", &TSub::Level, &TSub::LevelSet).Default(5);
  b.Prop("Caption", &TSub::Caption, &TSub::CaptionSet);
}
KYX_IMPLEMENT_CLASS(TRoot) {
  b.Prop("Big", &TRoot::Big, &TRoot::BigSet);
  b.Prop("Color", &TRoot::Color, &TRoot::ColorSet).Default(0);
  // The 1 is the ordinal of true. It is not a text form: a line "Enabled=1" reads as false, while
  // an empty value falls back to this default and gives true.
  b.Prop("Enabled", &TRoot::Enabled, &TRoot::EnabledSet).Default(1);
  b.Prop("Extra", &TRoot::Extra, &TRoot::ExtraSet);
  // A set default is a bit mask by ordinal: 1 is bit 0, {kyxfRed}. That is the set "Flags=bogus"
  // falls back to, as opposed to "Flags=", which is the empty set.
  b.Prop("Flags", &TRoot::Flags, &TRoot::FlagsSet).Default(1);
  b.Prop("Gain", &TRoot::Gain, &TRoot::GainSet);
  b.Prop("Mode", &TRoot::Mode, &TRoot::ModeSet).Default(kyxmFast);
  b.Prop("Name", &TRoot::Name, &TRoot::NameSet);
  b.Prop("Stamp", &TRoot::Stamp, &TRoot::StampSet);
  // Without a setter the object is stored through its own properties, whose keys get the prefix
  // "Sub.", as in "Sub.Level".
  b.Prop("Sub", &TRoot::Sub);
}
KYX_IMPLEMENT_CLASS(TPlainObject) {
  // For this class the default matters on loading only: a missing line gives 4, but saving writes
  // "Count=4" even when the value equals it.
  b.Prop("Count", &TPlainObject::Count, &TPlainObject::CountSet).Default(4);
  b.Prop("Mask", &TPlainObject::Mask, &TPlainObject::MaskSet);
  b.Prop("Text", &TPlainObject::Text, &TPlainObject::TextSet);
}

namespace {

std::string DataFile(const std::string& AName) { return std::string(KYX_TEST_DATA_DIR) + "/" + AName; }

class PlainTextFileTest : public ::testing::Test {
protected:
  // mkdtemp fills in the X's in place, so the pattern has to be a writable array and not a pointer
  // to a literal. Folder is set once the call has succeeded.
  void SetUp() override {
    char pattern[] = "/tmp/kyx_plaintext_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  // Tests make subfolders and links inside Folder, hence the recursive removal. A test that takes
  // write permission from a folder must give it back first, or its files stay behind.
  void TearDown() override { std::system(("rm -rf '" + Folder + "'").c_str()); }
  std::string Folder;
};

std::unique_ptr<TRoot> NewRoot() { return std::unique_ptr<TRoot>(Create<TRoot>()); }

// Sets values that differ from the declared defaults, so that they reach the file. They have to
// stay in step with plaintext_settings.txt and with the checks in GoldenValuesLoadIntoTheObject.
// Big needs more than 32 bits, Name holds a line break, and 0.125 is exact in binary.
void FillNonDefaults(TRoot& ARoot) {
  ARoot.BigSet(-9000000000LL);
  // Red sits in the low byte, as "Color=102030" loading as 0x302010 shows; this value is thus red
  // 0A, green 0B, blue 0C.
  ARoot.ColorSet(TColor(0x0C0B0A));
  ARoot.EnabledSet(false);
  ARoot.ExtraSet(Variant(int32_t(42)));
  ARoot.FlagsSet(TTestFlags{kyxfRed, kyxfBlue});
  ARoot.GainSet(0.125);
  ARoot.ModeSet(kyxm_Alpha);
  ARoot.NameSet("first\r\nsecond");
  ARoot.StampSet(EncodeDateTime(2024, 3, 5, 6, 7, 8, 0));
  ARoot.Sub()->LevelSet(7);
}

// Loads AText (lines of a file) into a fresh root.
std::unique_ptr<TRoot> LoadText(const std::string& AText) {
  TPlainText text;
  text.Lines()->SetText(AText);
  auto root = NewRoot();
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  // An empty object name leaves the keys without a prefix, so the tests can write "Mode=1" or
  // "Sub.Level=9" directly.
  storage->ObjectStore(kyxosdLoad, root.get(), "", "");
  return root;
}

// Takes any TObject, so that plain objects and objects with settings defaults go through the same
// path. The result is the text of the lines after FormatAdjust, with no file and no byte-order
// mark involved.
std::string SaveText(TObject* AObject) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "", "");
  text.FormatAdjust();
  return text.Lines()->Text();
}

}  // namespace

TEST_F(PlainTextFileTest, SavedFileMatchesGoldenBytesAndLoadSaveKeepsThem) {
  for (const char* golden : {"plaintext_settings.txt", "plaintext_defaults.txt"}) {
    SCOPED_TRACE(golden);
    auto root = NewRoot();
    // The defaults file is compared with an untouched root, the settings file with a filled one.
    if (std::string(golden) == "plaintext_settings.txt") FillNonDefaults(*root);
    const std::string path = Folder + "/a.settings";
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, root.get(), "", path, "");
    // Compares whole files, so the byte-order mark, line ends and order of the lines count as well
    // as the values.
    EXPECT_EQ(FileReadAll(path), FileReadAll(DataFile(golden)));

    auto loaded = NewRoot();
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", DataFile(golden), "");
    const std::string again = Folder + "/b.settings";
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, loaded.get(), "", again, "");
    // Saving what was loaded from the golden file must give the same bytes again. This catches a
    // value that is written correctly but changed or dropped on reading, which the first
    // comparison cannot see.
    EXPECT_EQ(FileReadAll(again), FileReadAll(DataFile(golden)));
  }
}

TEST(PlainTextStorage, GoldenValuesLoadIntoTheObject) {
  auto root = NewRoot();
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, root.get(), "",
                                                        DataFile("plaintext_settings.txt"), "");
  EXPECT_EQ(root->Big(), -9000000000LL);
  EXPECT_EQ(static_cast<int32_t>(root->Color()), 0x0C0B0A);
  EXPECT_FALSE(root->Enabled());
  EXPECT_EQ(root->Extra(), Variant(int32_t(42)));
  EXPECT_EQ(root->Flags(), (TTestFlags{kyxfRed, kyxfBlue}));
  EXPECT_DOUBLE_EQ(root->Gain(), 0.125);
  EXPECT_EQ(root->Mode(), kyxm_Alpha);
  EXPECT_EQ(root->Name(), "first\r\nsecond");
  // In this format "mm" is the month and "nn" the minutes, so 03 and 07 check different parts of
  // the stamp.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", root->Stamp()), "2024-03-05 06:07:08");
  EXPECT_EQ(root->Sub()->Level(), 7);
}

TEST(PlainTextStorage, ReadingIsTolerantAndFallsBackToDefaults) {
  // One line of a file and what a fresh root must hold after loading it. Properties without a line
  // of their own do not matter to the check.
  struct Case {
    const char* Line;
    std::function<void(TRoot&)> Check;
  };
  // An unusable value gives the property's default instead of an error: "Mode=99" and
  // "Mode=nonsense" both end as kyxmFast. In a set, an unknown name is skipped as long as another
  // one reads, so " green , bogus" is {kyxfGreen}. Of two lines with the same key in different
  // letter case the first wins, giving Level 8, and a line without "=" counts as absent. Extra
  // carries a type number before the colon: 1 is null, 258 a string, 5 a double.
  const Case cases[] = {
      {"Enabled=yes", [](TRoot& r) { EXPECT_TRUE(r.Enabled()); }},
      {"Enabled=1", [](TRoot& r) { EXPECT_FALSE(r.Enabled()); }},
      {"Enabled=", [](TRoot& r) { EXPECT_TRUE(r.Enabled()); }},
      {"Mode=1", [](TRoot& r) { EXPECT_EQ(r.Mode(), kyxmSlow); }},
      {"Mode=99", [](TRoot& r) { EXPECT_EQ(r.Mode(), kyxmFast); }},
      {"Mode=slow", [](TRoot& r) { EXPECT_EQ(r.Mode(), kyxmSlow); }},
      {"Mode=lowercase", [](TRoot& r) { EXPECT_EQ(r.Mode(), lowercase); }},
      {"Mode=nonsense", [](TRoot& r) { EXPECT_EQ(r.Mode(), kyxmFast); }},
      // The empty set, as the writer stores it against a non-empty default.
      {"Flags=", [](TRoot& r) { EXPECT_EQ(r.Flags(), TTestFlags{}); }},
      {"Flags= green , bogus", [](TRoot& r) { EXPECT_EQ(r.Flags(), TTestFlags{kyxfGreen}); }},
      {"Flags=bogus", [](TRoot& r) { EXPECT_EQ(r.Flags(), TTestFlags{kyxfRed}); }},
      {"Color=102030", [](TRoot& r) { EXPECT_EQ(static_cast<int32_t>(r.Color()), 0x302010); }},
      {"Color=#zz0000", [](TRoot& r) { EXPECT_EQ(static_cast<int32_t>(r.Color()), 0); }},
      {"Gain=abc", [](TRoot& r) { EXPECT_DOUBLE_EQ(r.Gain(), 1.0); }},
      {"Gain= 2.5 ", [](TRoot& r) { EXPECT_DOUBLE_EQ(r.Gain(), 2.5); }},
      {"Name=  padded  ", [](TRoot& r) { EXPECT_EQ(r.Name(), "padded"); }},
      {"Name=a|b", [](TRoot& r) { EXPECT_EQ(r.Name(), "a\r\nb"); }},
      {"Name=x=y", [](TRoot& r) { EXPECT_EQ(r.Name(), "x=y"); }},
      {"Stamp=2020-01-02", [](TRoot& r) { EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", r.Stamp()), "2020-01-02 00:00"); }},
      {"Stamp=garbage", [](TRoot& r) { EXPECT_EQ(r.Stamp().Value, 0.0); }},
      {"Big=12x", [](TRoot& r) { EXPECT_EQ(r.Big(), 0); }},
      {"sub.LEVEL=9", [](TRoot& r) { EXPECT_EQ(r.Sub()->Level(), 9); }},
      {"Sub.Level=8\r\nSUB.LEVEL=9", [](TRoot& r) { EXPECT_EQ(r.Sub()->Level(), 8); }},
      {"Sub.Level 9", [](TRoot& r) { EXPECT_EQ(r.Sub()->Level(), 5); }},
      {"Extra=", [](TRoot& r) { EXPECT_TRUE(VarIsEmpty(r.Extra())); }},
      {"Extra=1:", [](TRoot& r) { EXPECT_TRUE(VarIsNull(r.Extra())); }},
      {"Extra=258:", [](TRoot& r) { EXPECT_EQ(r.Extra(), Variant(std::string())); }},
      {"Extra=5:2.5", [](TRoot& r) { EXPECT_EQ(r.Extra(), Variant(2.5)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // The temporary pointer lives until the end of this statement, so the reference passed to
    // Check stays valid while it runs.
    c.Check(*LoadText(c.Line));
  }
}

namespace {

// What a load of AText into a new T leaves: the object saved again, or
// the failure's message.
template <class T, class TStorage>
std::string LoadOutcome(const std::string& AText, void (T::*ABefore)() = nullptr) {
  TPlainText text;
  text.Lines()->SetText(AText);
  std::unique_ptr<T> object(Create<T>());
  // Runs after construction, when the defaults are already defined, and before the load that uses
  // them; called later it would have no effect on the outcome.
  if (ABefore != nullptr) (object.get()->*ABefore)();
  try {
    std::unique_ptr<TStorage> storage(Create<TStorage>(&text));
    storage->ObjectStore(kyxosdLoad, object.get(), "", "");
  } catch (const Exception& E) {
    // The message is part of the outcome, so two storages agree on a failure only if they also
    // report it in the same words.
    return "failed: " + E.Message();
  }
  // Both storages' results are saved by the same plain-text class, so a difference between two
  // outcomes comes from the loading.
  return SaveText(object.get());
}

template <class T>
void ExpectLoadsAgree(const std::string& AText, void (T::*ABefore)() = nullptr) {
  SCOPED_TRACE(AText);
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((LoadOutcome<T, TkyxRTTI_ObjectStorage_PlainText>(AText, ABefore)),
            (LoadOutcome<T, TPlainTextByName>(AText, ABefore)));
}

}  // namespace

// The storage reads the values of its own walk by their records and sets
// them without the engine's variants: every value, default and failure
// must come out as the engine's reading by name gives them.
TEST(PlainTextStorage, ReadingByRecordAgreesWithTheEngineReadingByName) {
  for (const char* text :
       {"", "Enabled=yes\r\nMode=slow\r\nFlags= green , bogus", "Enabled=No\r\nMode=99\r\nFlags=",
        "Color=#102030\r\nGain= 2.5 \r\nName=a|b", "Color=#zz0000\r\nGain=abc\r\nName= \"x\\|y\"",
        "Stamp=2020-01-02\r\nBig=12\r\nSub.Level=9\r\nsub.caption=c", "Stamp=garbage\r\nBig=12x\r\nSub.Level=x",
        "Mode=lowercase\r\nFlags=red,blue\r\nEnabled="}) {
    ExpectLoadsAgree<TRoot>(text);
  }
  // Values at the edge of each type and one past it: 255 and 256 for Small, 4294967295 and
  // 4294967296 for Mask, and 2147483648 for Level, one above the int32_t maximum. The empty text
  // leaves everything to the defaults.
  const char* const narrowTexts[] = {"",
                                     "Small=255\r\nMask=4294967295\r\nLevel=-7\r\nRatio=0.5",
                                     "Small=256\r\nMask=-1\r\nLevel=2\r\nRatio=1",
                                     "Small=1\r\nMask=4294967296\r\nLevel=2147483648",
                                     "Small=1\r\nLevel=x\r\nRatio=y",
                                     "Small=1\r\nLevel=2"};
  for (const bool bad : {false, true}) {
    // A null pointer leaves the defaults usable; DefaultsBreak replaces three of them before the
    // load.
    void (TNarrow::*before)() = bad ? &TNarrow::DefaultsBreak : nullptr;
    for (const char* text : narrowTexts) ExpectLoadsAgree<TNarrow>(text, before);
    // A default the load cannot set (out of range, not a number) fails it,
    // even where the line's own value reads.
    for (const char* text : narrowTexts) {
      SCOPED_TRACE(text);
      // rfind with position 0 tests for the prefix. It must be there exactly when the defaults are
      // broken: with good ones even "Small=256" loads, by falling back.
      EXPECT_EQ((LoadOutcome<TNarrow, TkyxRTTI_ObjectStorage_PlainText>(text, before)).rfind("failed: ", 0) == 0, bad);
    }
  }
  const std::string seed = FileReadAll(DataFile("plaintext_settings.txt"));
  std::mt19937 rng(20261217);
  // Line-break characters are left out, so a replacement cannot split a line, though an erasure
  // can still join two. The "- 1" keeps the closing zero byte from being picked.
  const char alphabet[] = "=|:#.,- 0123456789abcdefXYZ";
  for (int iteration = 0; iteration < 300; ++iteration) {
    std::string text = seed;
    for (int e = 0; e < 4; ++e) {
      // The text cannot run empty here: four edits erase at most 4 x 4 = 16 characters, fewer than
      // the seed has.
      const size_t pos = rng() % text.size();
      if (rng() % 2 == 0) text[pos] = alphabet[rng() % (sizeof(alphabet) - 1)];
      else text.erase(pos, 1 + rng() % 4);
    }
    ExpectLoadsAgree<TRoot>(text);
  }
}

TEST(PlainTextStorage, MalformedVariantLinesAreStorageErrors) {
  // No colon, no type number before the colon, and a type that needs a value but has none. Unlike
  // a bad number or enumeration name, these do not fall back to a default. "Extra=1:" and
  // "Extra=258:" do load, as null and the empty string have nothing to write after the colon.
  for (const char* line : {"Extra=42", "Extra=:42", "Extra=3:"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(LoadText(line), EkyxRTTI_ObjectStorageError);
  }
}

TEST(PlainTextStorage, EveryVariantTheWriterStoresReadsBack) {
  // 0.1 has no exact binary form, so the writer must give enough digits for the reader to arrive
  // at the very same double.
  for (const Variant& value : {Variant(), Null(), Variant(std::string()), Variant(std::string("a\r\nb")),
                               Variant(int32_t(-7)), Variant(0.1), Variant(true), VarAsError(5)}) {
    SCOPED_TRACE(VarTypeAsText(VarType(value)));
    auto root = NewRoot();
    root->ExtraSet(value);
    const auto loaded = LoadText(SaveText(root.get()));
    EXPECT_EQ(VarType(loaded->Extra()), VarType(value));
    // For clear values the type comparison above is the whole check; the others must match in
    // value too.
    if (!VarIsClear(value)) {
      EXPECT_EQ(loaded->Extra(), value);
    }
  }
}

TEST(PlainTextStorage, LineBreaksInTextsCannotForgeAnotherSetting) {
  // Covers CR, LF and both orders of the pair. If one of them reached the file as it is,
  // "Sub.Level=99" would stand on a line of its own and load as a setting.
  for (const char* name : {"a\nSub.Level=99", "a\rSub.Level=99", "a\r\nSub.Level=99", "a\n\rSub.Level=99"}) {
    auto root = NewRoot();
    root->NameSet(name);
    const std::string saved = SaveText(root.get());
    const auto loaded = LoadText(saved);
    // 5 is the default of Level; 99 would mean that the second half of the name was read as a key.
    EXPECT_EQ(loaded->Sub()->Level(), 5) << saved;
    // The break must come back as a break, not as the "|" that stands for it in the one-line form.
    EXPECT_EQ(loaded->Name().find('|'), std::string::npos);
    EXPECT_NE(loaded->Name().find("Sub.Level=99"), std::string::npos);
  }
}

TEST(PlainTextStorage, PlainObjectsWriteEveryPropertyAndCardinalsKeepTheirRange) {
  std::unique_ptr<TPlainObject> object(Create<TPlainObject>());
  object->CountSet(4);
  object->MaskSet(4294967295u);
  // Count equals its default and Text is empty, yet both get a line. Mask has all 32 bits set and
  // must not turn into -1.
  EXPECT_EQ(SaveText(object.get()), "Count=4\r\nMask=4294967295\r\nText=\r\n");
  TPlainText text;
  text.Lines()->SetText("Mask=4294967295\r\nText=hi");
  std::unique_ptr<TPlainObject> loaded(Create<TPlainObject>());
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, loaded.get(), "", "");
  EXPECT_EQ(loaded->Mask(), 4294967295u);
  // FCount itself starts at 0, so the 4 shows that the load applied the declared default.
  EXPECT_EQ(loaded->Count(), 4);  // declared default for the missing line
  EXPECT_EQ(loaded->Text(), "hi");
}

TEST(PlainTextStore, NamesEncodeAndDecode) {
  EXPECT_EQ(TPlainText::NameEncode("A.B", "C"), "A.B.C");
  EXPECT_EQ(TPlainText::NameEncode("", "C"), "C");
  // An empty part on either side leaves out the dot as well.
  EXPECT_EQ(TPlainText::NameEncode("A", ""), "A");
  std::string obj, prop;
  // The split is at the last dot, so an object name may contain dots but a property name may not.
  TPlainText::NameDecode("A.B.C", obj, prop);
  EXPECT_EQ(obj, "A.B");
  EXPECT_EQ(prop, "C");
  TPlainText::NameDecode("C", obj, prop);
  // obj still held "A.B" from the call before; a name without a dot must clear it.
  EXPECT_EQ(obj, "");
  EXPECT_EQ(prop, "C");
  EXPECT_EQ(TPlainText::EnumNameShort(TypeInfo<TkyxRTTI_ObjectStoreDirection>(), kyxosdLoad), "Load");
}

TEST(PlainTextStore, ALineReadsBackTheTextTheStorageWroteInEitherForm) {
  // Texts of the one-line form and of the quoted form (a "|", a lone CR or
  // LF, blanks at an end, escapes and quotes inside).
  for (const std::string value : {"", "plain", "a\r\nb", "a|b", "lone\ncr\r", " blanks ", "back\\slash\\r",
                                  "\"quoted\"", "\\|"}) {
    SCOPED_TRACE(value);
    auto root = NewRoot();
    root->NameSet(value);
    TPlainText text;
    text.Lines()->SetText(SaveText(root.get()));
    int32_t index;
    // Name has no declared default, so even the empty text gets a line and the search has to
    // succeed. The line is then decoded directly, without loading it into an object.
    ASSERT_TRUE(text.LineFind("Name", index));
    EXPECT_EQ(TPlainText::LineStringValue(text.Lines()->Strings(index)), value);
  }
  // Written by hand: the blank before the quote marks the quoted form, an
  // unknown escape keeps its backslash; without the blank the quotes are
  // part of the text.
  EXPECT_EQ(TPlainText::LineStringValue("K = \"a\\|b|c\\x\""), "a|b\r\nc\\x");
  EXPECT_EQ(TPlainText::LineStringValue("K=\"a|b\""), "\"a\r\nb\"");
  EXPECT_EQ(TPlainText::LineStringValue("K=  a|b  "), "a\r\nb");
  // Every "|" of the one-line form is a line break, at the ends and in runs.
  EXPECT_EQ(TPlainText::LineStringValue("K=|a||b|"), "\r\na\r\n\r\nb\r\n");
  // StringDecode handles the one-line form by itself: a bar becomes CR LF and other text is left
  // as it is.
  EXPECT_EQ(TPlainText::StringDecode("|"), "\r\n");
  EXPECT_EQ(TPlainText::StringDecode("no bar"), "no bar");
  EXPECT_EQ(TPlainText::LineStringValue("no value here"), "");
}

TEST(PlainTextStore, LookupsFollowOutsideEditsOfTheLines) {
  TPlainText text;
  text.WriteString("A", "X", "1");
  text.WriteString("A", "Y", "2");
  EXPECT_EQ(text.ReadString("a", "x", "?"), "1");
  // Edits the list behind the store's back. The new line precedes "A.Y=2" and has to win the
  // look-up, so results remembered from before the edit must not be used.
  text.Lines()->Insert(0, "A.Y=first");
  EXPECT_EQ(text.ReadString("A", "Y", "?"), "first");
  text.Lines()->Delete(0);
  // The first deletion took the inserted line and this one takes "A.X=1", leaving "A.Y=2" as the
  // only line.
  text.Lines()->Delete(0);
  EXPECT_EQ(text.ReadString("A", "X", "?"), "?");
  EXPECT_EQ(text.ReadString("A", "Y", "?"), "2");
  text.WriteString("A", "Y", "3");
  EXPECT_EQ(text.Lines()->Text(), "A.Y=3\r\n");
}

TEST(PlainTextStore, RewritingALineKeepsItsKeyFoundWhereverTheKeyStood) {
  // Keys with blanks around them, short lines and long ones: each write
  // replaces the one line of its key, which stays found by any letter case.
  TPlainText text;
  text.Lines()->SetText("  Key = old\r\nB=1\r\n\tLong.Object.Name.Property\t=  x\r\nkey=second");
  // The value goes from short to long to empty, so the line is rewritten with both a greater and a
  // smaller length.
  for (const char* value : {"new", "a much longer value than the line held before", ""}) {
    SCOPED_TRACE(value);
    text.WriteString("", "KEY", value);
    text.WriteString("Long.Object.Name", "Property", value);
    text.WriteString("", "b", value);
    // A key that was not recognised would be appended and raise the count to 5.
    EXPECT_EQ(text.Lines()->Count(), 4);
    EXPECT_EQ(text.ReadString("", "key", "?"), value);
    EXPECT_EQ(text.ReadString("long.object.name", "PROPERTY", "?"), value);
    EXPECT_EQ(text.ReadString("", "B", "?"), value);
  }
  // The rewritten line has the key as the caller spelled it, and the blanks around the old one are
  // gone.
  EXPECT_EQ(text.Lines()->Strings(0), "KEY=");
  EXPECT_EQ(text.Lines()->Strings(3), "key=second");
}

TEST(PlainTextStore, LookupsByObjectAndPropertyFindTheLineOfTheJoinedKey) {
  // The look-ups by object and property name hash the object name once and
  // go on from there; they must find what a look-up of the joined key finds.
  TPlainText text;
  text.Lines()->SetText(
      "A.B.C=1\r\nAB.C=2\r\nA.BC=3\r\nTop=4\r\nMic.Calibration.Lines.0.Color=5\r\n"
      "Mic.Calibration.Lines.0.Color=6\r\nA=7\r\nno key here\r\n.Lead=8\r\n");
  struct Case {
    const char* Object;
    const char* Prop;
    int32_t Line;  // -1: none
  };
  const Case cases[] = {
      {"A.B", "C", 0},   {"A", "B.C", 0},  {"a.b", "c", 0},   {"AB", "C", 1},  {"A", "BC", 2},
      {"A", "B", -1},    {"", "Top", 3},   {"Top", "", 3},    {"", "top", 3},  {"Mic.Calibration.Lines.0", "Color", 4},
      {"MIC.calibration.lines.0", "COLOR", 4}, {"Mic.Calibration.Lines.0", "Colour", -1}, {"A", "", 6},
      {"", "A", 6},      {"", "", -1},     {"AB", "", -1},    {"", "Lead", -1}, {"", ".Lead", 8},
      {"no key here", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Object) + " / " + c.Prop);
    // Starting at -2 shows that a failed look-up really sets the index to -1 instead of leaving it
    // untouched.
    int32_t byName = -2, byParts = -2, byPrefix = -2;
    EXPECT_EQ(text.LineFind(TPlainText::NameEncode(c.Object, c.Prop), byName), c.Line >= 0);
    EXPECT_EQ(text.LineFind(c.Object, c.Prop, byParts), c.Line >= 0);
    const std::string object = c.Object;
    EXPECT_EQ(text.LineFind(TPlainText::TKeyPrefix(object), c.Prop, byPrefix), c.Line >= 0);
    EXPECT_EQ(byName, c.Line);
    EXPECT_EQ(byParts, c.Line);
    EXPECT_EQ(byPrefix, c.Line);
  }
}

TEST_F(PlainTextFileTest, SavingReplacesAtomicallyAndLeavesNoTemporaryFile) {
  const std::string path = Folder + "/sub/dir/a.settings";
  TPlainText text;
  text.WriteString("", "A", "1");
  // The folders sub and dir do not exist yet; the save has to create them.
  text.Save(path);
  text.WriteString("", "A", "2");
  text.Save(path);
  // The literal is split because "A" is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_EQ(FileReadAll(path), "\xEF\xBB\xBF" "A=2\r\n");
  std::vector<TFileEntry> entries;
  ASSERT_EQ(DirectoryEntriesGet(Folder + "/sub/dir", entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "a.settings");

  TPlainText loaded;
  loaded.Load(path);
  EXPECT_EQ(loaded.ReadString("", "A", "?"), "2");
  // A missing file is no error: the load empties the store, which still held A from the file
  // before.
  loaded.Load(Folder + "/missing");
  EXPECT_EQ(loaded.Lines()->Count(), 0);
}

TEST_F(PlainTextFileTest, OnlyARegularFileLoadsAnythingElseEmptiesTheStore) {
  const std::string file = Folder + "/a.settings";
  TPlainText text;
  text.WriteString("", "A", "1");
  text.Save(file);
  ASSERT_EQ(mkdir((Folder + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(file.c_str(), (Folder + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink((Folder + "/dir").c_str(), (Folder + "/to-dir").c_str()), 0);
  // Links are followed: one to a file loads its single line, one to a folder counts as a folder.
  const struct {
    std::string Path;
    int32_t Lines;
  } cases[] = {{file, 1}, {Folder + "/to-file", 1}, {Folder + "/missing", 0}, {Folder + "/dir", 0},
               {Folder + "/to-dir", 0}};
  for (const auto& c : cases) {
    TPlainText loaded;
    // A line that must be gone after each load, including those that find nothing to read.
    loaded.Lines()->Add("Stale=1");
    loaded.Load(c.Path);
    EXPECT_EQ(loaded.Lines()->Count(), c.Lines) << c.Path;
    EXPECT_EQ(loaded.ReadString("", "Stale", "gone"), "gone") << c.Path;
  }
}

namespace {

// The bytes of a save are those the line list writes to a file of its own
// (and, for the usual byte-order mark, the golden bytes below).
TEST_F(PlainTextFileTest, SavedBytesAreThoseOfTheLineList) {
  for (const bool bom : {true, false}) {
    SCOPED_TRACE(bom);
    TPlainText text;
    text.Lines()->SetWriteBOM(bom);
    // A blank line, blanks around a key and a bar are all kept as they stand; saving does not tidy
    // the lines.
    for (const char* line : {"B=\xC3\xA4\xE2\x82\xAC", "", "A=1|2", " C = x "}) text.Lines()->Add(line);
    const std::string path = Folder + "/a.settings";
    text.Save(path);
    const std::string direct = Folder + "/direct.txt";
    text.Lines()->SaveToFile(direct);
    EXPECT_EQ(FileReadAll(path), FileReadAll(direct));
    const std::string body = "B=\xC3\xA4\xE2\x82\xAC\r\n\r\nA=1|2\r\n C = x \r\n";
    EXPECT_EQ(FileReadAll(path), bom ? "\xEF\xBB\xBF" + body : body);
  }
}

TEST_F(PlainTextFileTest, SavingKeepsTheModeOfTheFileItReplaces) {
  const std::string path = Folder + "/a.settings";
  TPlainText text;
  text.WriteString("", "A", "1");
  text.Save(path);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022, for instance, the new file is expected to have 0644.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "a new file: the usual mode";
  // None of these need match what a new file would get, so a save that replaces the file has to
  // carry the old mode over.
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    text.Save(path);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(PlainTextFileTest, AFailedSaveReportsTheReasonAndLeavesTheOldFileWhole) {
  struct TCase {
    std::string Name;
    std::string Path;
    int Error;
  };
  // A name at the longest a file may have: the file exists, but no
  // temporary file can be made beside it.
  std::vector<TCase> cases = {
      {"name too long for a temporary file", Folder + "/" + std::string(250, 'n'), ENAMETOOLONG},
      {"a folder in the target's place", Folder + "/target", EISDIR},
  };
  // The superuser writes into read-only folders.
  if (geteuid() != 0) cases.push_back({"read-only folder", Folder + "/locked/a.settings", EACCES});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = c.Path.substr(0, c.Path.rfind('/'));
    ASSERT_TRUE(ForceDirectories(folder));
    const bool folderInPlace = c.Error == EISDIR;
    if (folderInPlace) {
      // The entry inside makes the folder non-empty, and the check after the save looks for it to
      // see that the folder was left alone.
      ASSERT_TRUE(ForceDirectories(c.Path + "/inside"));
    } else {
      // The unnamed stream closes at the end of the statement, so the old content is in the file
      // before the save begins.
      std::ofstream(c.Path, std::ios::binary) << "old";
    }
    if (c.Error == EACCES) {
      // Comes after the old file has been written, which would fail in a read-only folder. Mode
      // 0555 still allows the listings before and after the save.
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    std::vector<TFileEntry> before, after;
    ASSERT_EQ(DirectoryEntriesGet(folder, before), 0);

    TPlainText text;
    text.WriteString("", "A", "1");
    try {
      text.Save(c.Path);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The whole message is compared: the path as it was passed in and the system's text for the
      // expected error code.
      EXPECT_EQ(e.Message(), "Unable to save file \"" + c.Path + "\".\r\nError: " + SysErrorMessage(c.Error));
    }
    if (folderInPlace) {
      EXPECT_TRUE(DirectoryExists(c.Path + "/inside"));
    } else {
      EXPECT_EQ(FileReadAll(c.Path), "old");
    }
    ASSERT_EQ(DirectoryEntriesGet(folder, after), 0);
    ASSERT_EQ(after.size(), before.size()) << "no temporary file is left";
    if (c.Error == EACCES) {
      // Gives back write permission so that TearDown can delete the folder's content.
      chmod(folder.c_str(), 0755);
    }
  }
}

}  // namespace

// Random mutations of a valid file must load or fail with a library
// exception: never crash, hang or fail in another way.
TEST(PlainTextStorage, FuzzedFilesLoadOrFailCleanly) {
  const std::string seed = FileReadAll(DataFile("plaintext_settings.txt"));
  // The zero byte at the end is written out and is meant to be picked; "sizeof - 1" drops just the
  // one the compiler adds.
  const char alphabet[] = "=|:#.,-\r\n 0123456789abcdefXYZ\xff\x00";
  std::mt19937 rng(20261213);
  int failures = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Up to 8 edits; the check for an empty text prevents a remainder by zero in the position
    // below.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t pos = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[pos] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
        case 1: text.insert(pos, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
        case 2: text.erase(pos, 1 + rng() % 6); break;
        // Copies a piece of up to 19 characters to another place, which can repeat keys or break a
        // line in two.
        default: text.insert(pos, text.substr(rng() % text.size(), rng() % 20)); break;
      }
    }
    try {
      LoadText(text);
    } catch (const Exception& e) {
      // Failures of the library's own exception type are counted and need a message; an exception
      // of another type is not caught here and fails the test.
      ++failures;
      EXPECT_FALSE(e.Message().empty());
    }
  }
  // Most mutations hit values that read back as defaults; a few break the
  // variant line, which must be reported.
  EXPECT_GT(failures, 0);
  // At least one mutated file must still load, so a reader that rejected everything would not
  // pass.
  EXPECT_LT(failures, 3000);
}

}  // namespace kyx
