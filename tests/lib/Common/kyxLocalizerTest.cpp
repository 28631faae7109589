/*
 * Checks the localizer and the functions around it: texts and captions are registered under keys,
 * a culture switch reads language_<culture>.txt or a raw data resource, and the loaded text goes
 * to the registered variables and components. The fixture gives each of its tests an empty
 * temporary folder and a localizer that works in it. Tests usually register first, write a
 * language file, switch the culture, then read back the variables, the items or the file that Save
 * wrote. Raw data resources are shared outside the localizer, so tests that register them also
 * take them out again. The last tests feed form resources in text form through the caption reader.
 */
#include "lib/Common/kyxLocalizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxLanguages.h"
#include "lib/Common/kyxWideStringUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/KnownFolders.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/Resources.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// A captioned component, standing in for a label or a form.
class TTestCaptioned : public TComponent {
  KYX_DECLARE_CLASS(TTestCaptioned, TComponent)
public:
  explicit TTestCaptioned(TComponent* AOwner) : TComponent(AOwner) {}
  const std::string& CaptionGet() const { return FCaption; }
  void CaptionSet(const std::string& AValue) { FCaption = AValue; }

private:
  std::string FCaption;
};
// The library knows nothing of this test class, so the published Caption property is its way to
// FCaption.
KYX_IMPLEMENT_CLASS(TTestCaptioned) { b.Prop("Caption", &TTestCaptioned::CaptionGet, &TTestCaptioned::CaptionSet); }

// Keys have the form "ClassName.ComponentName", so the two form classes exist to give the tests an
// ancestor's key and a descendant's key for the same component.
class TTestFormA : public TTestCaptioned {
  KYX_DECLARE_CLASS(TTestFormA, TTestCaptioned)
public:
  using TTestCaptioned::TTestCaptioned;
};
KYX_IMPLEMENT_CLASS(TTestFormA) {}

class TTestFormB : public TTestFormA {
  KYX_DECLARE_CLASS(TTestFormB, TTestFormA)
public:
  using TTestFormA::TTestFormA;
  // Handed to Localize as the notification. It counts calls instead of setting a flag, so that the
  // second call, made by a culture switch, can be told from the first.
  void Localized(TObject* ASender) {
    ++LocalizedCount;
    LastSender = ASender;
  }
  int LocalizedCount = 0;
  TObject* LastSender = nullptr;
};
KYX_IMPLEMENT_CLASS(TTestFormB) {}

}  // namespace kyx

using namespace kyx;

namespace {

// Puts the UTF-16LE byte order mark in front of the converted text: "a=1" becomes 2 + 6 = 8 bytes.
std::string LocalizerUtf16File(const std::string& AText) { return std::string("\xFF\xFE", 2) + Utf8ToUtf16LE(AText); }

class LocalizerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string;
    // afterwards tmpl holds the real folder name. If it fails, SetUp ends here and gtest skips the
    // test body.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kyxlocXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FFolder = tmpl;
    FLocalizer = std::make_unique<TkyxLocalizer>(true);
    FLocalizer->WorkingFolderSet(FFolder);
  }
  void TearDown() override {
    // The localizer goes first, while its working folder still exists; then the folder is removed
    // with all that the test and Save left in it.
    FLocalizer.reset();
    std::filesystem::remove_all(FFolder);
  }
  std::string PathOf(const std::string& AName) const { return FFolder + "/" + AName; }
  // Culture "de" gives the file "language_de.txt". Calling it again for the same culture replaces
  // the file, which the retry and reload tests depend on.
  void LanguageFileWrite(const std::string& ACulture, const std::string& AText) {
    FileWriteAtomic(PathOf("language_" + ACulture + ".txt"), LocalizerUtf16File(AText));
  }

  std::string FFolder;
  std::unique_ptr<TkyxLocalizer> FLocalizer;
};

// Lets a test compare the message as a plain value. When nothing is thrown the marker text is
// returned, so the comparison fails with a readable reason; an exception of another type passes
// through to gtest.
std::string ExceptionMessageOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "<no exception>";
}

// ---- Registration ---------------------------------------------------------------

TEST_F(LocalizerTest, KeysDifferingOnlyInCaseAreDuplicates) {
  std::string a = "A", b = "B";
  FLocalizer->Add_UnicodeString("SFoo_Text", &a, "");
  const std::string message = ExceptionMessageOf([&] { FLocalizer->Add_UnicodeString("sfoo_TEXT", &b, ""); });
  // rfind with start position 0 can only match at the very beginning, so this is a prefix test;
  // what follows the bracket is left open. The message quotes the key as the second caller spelled
  // it.
  EXPECT_EQ(message.rfind("Duplicates detected \"sfoo_TEXT\" (", 0), 0u) << message;
  EXPECT_EQ(FLocalizer->Count(), 1);
  TkyxLocalizerItem* item = nullptr;
  ASSERT_TRUE(FLocalizer->Find("SFOO_text", item));
  // The refused call must not disturb the first registration: still one item, found in any letter
  // case, with default "A" and not "B".
  EXPECT_EQ(item->TextDefault(), "A");
}

// ---- Loading --------------------------------------------------------------------

struct LoadCase {
  const char* File;
  std::vector<std::pair<const char*, const char*>> Texts;  // key, expected text
};

TEST_F(LocalizerTest, LanguageFileValuesFollowTheLineRules) {
  // The rules shown here: blank lines after a value are dropped; "#" starts a comment only at the
  // beginning of a line, so the indented "  # kept" stays part of the value; a line without an
  // equal sign continues the value above; spaces around the first equal sign are dropped and later
  // equal signs belong to the text, so "b=x=y" gives "x=y". Keys match in any case, and a key
  // absent from the file keeps its default, as b keeps "B".
  const std::vector<LoadCase> cases = {
      {"a=1\r\n\r\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=one\r\n  # kept\r\nb=2", {{"a", "one\r\n  # kept"}, {"b", "2"}}},
      {"a=one\r\n# comment\r\nb=2", {{"a", "one"}, {"b", "2"}}},
      {"x = Hello World", {{"x", "Hello World"}}},
      {"a=first\r\nsecond line\r\nb=x=y", {{"a", "first\r\nsecond line"}, {"b", "x=y"}}},
      {"; c\r\n// c\r\na=#1;2", {{"a", "#1;2"}, {"b", "B"}}},
      {"A=upper", {{"a", "upper"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    std::string a = "A", b = "B", x = "X";
    // Each case needs its own localizer: setting a culture that is already current does not read
    // the file again, so a shared one would load only the first case.
    TkyxLocalizer loc(false);
    loc.WorkingFolderSet(FFolder);
    loc.Add_UnicodeString("a", &a, "");
    loc.Add_UnicodeString("b", &b, "");
    loc.Add_UnicodeString("x", &x, "");
    LanguageFileWrite("de", c.File);
    loc.CultureNameSet("de");
    for (const auto& [key, text] : c.Texts) {
      TkyxLocalizerItem* item = nullptr;
      ASSERT_TRUE(loc.Find(key, item));
      EXPECT_EQ(item->Text, text) << key;
      // For key "a" the registered variable is checked too, which shows that the text was applied
      // and not just stored in the item.
      if (std::string(key) == "a") {
        EXPECT_EQ(a, text);
      }
    }
  }
}

TEST_F(LocalizerTest, SyntaxErrorsNameTokenRowAndColumn) {
  // Rows and columns count from 1 and point at the start of the unexpected token. In "x y=1" the y
  // is the third character, hence column 3; in the second case the comment line is counted, so
  // "key" is at row 3, column 5. The token itself ends the message, which is why the "End of line"
  // case closes with one more line break than the "End of file" case. A line break straight after
  // the equal sign is an error, not an empty value.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"x y=1", "Invalid tocken \"Text\" at 1 row and 3 column. Text:\r\n\r\ny"},
      {"a=1\r\n# c\r\nbad key=1", "Invalid tocken \"Text\" at 3 row and 5 column. Text:\r\n\r\nkey"},
      {"name=\r\nb=2", "Invalid tocken \"End of line\" at 1 row and 6 column. Text:\r\n\r\n\r\n"},
      {"=1", "Invalid tocken \"Equal sign\" at 1 row and 1 column. Text:\r\n\r\n="},
      {"a", "Invalid tocken \"End of file\" at 1 row and 2 column. Text:\r\n\r\n"},
  };
  for (const auto& [file, expected] : cases) {
    SCOPED_TRACE(file);
    // Nothing is registered, so the errors come from reading the file alone and do not depend on
    // known keys.
    TkyxLocalizer loc(false);
    loc.WorkingFolderSet(FFolder);
    LanguageFileWrite("de", file);
    EXPECT_EQ(ExceptionMessageOf([&] { loc.CultureNameSet("de"); }), expected);
  }
}

TEST_F(LocalizerTest, BrokenLanguageFileLeavesPreviousCultureAndAllowsRetry) {
  std::string text = "Hello";
  FLocalizer->Add_UnicodeString("SHello", &text, "");
  LanguageFileWrite("fr", "SHello=Bonjour");
  FLocalizer->CultureNameSet("fr");
  ASSERT_EQ(text, "Bonjour");

  // The first line is valid and the error comes only on the third. Text already read must
  // therefore not be applied when the rest fails: the item and the variable have to keep
  // "Bonjour".
  LanguageFileWrite("de", "SHello=Hallo\r\n# c\r\nbad key=1");
  EXPECT_THROW(FLocalizer->CultureNameSet("de"), Exception);
  EXPECT_EQ(FLocalizer->CultureName(), "fr");
  TkyxLocalizerItem* item = nullptr;
  ASSERT_TRUE(FLocalizer->Find("SHello", item));
  EXPECT_EQ(item->Text, "Bonjour");
  EXPECT_TRUE(item->Loaded);
  EXPECT_EQ(text, "Bonjour");

  // The retry uses the same culture name. It reads the file only because the failed switch left
  // "fr" as the current culture; had "de" been kept, this call would do nothing.
  LanguageFileWrite("de", "SHello=Hallo");
  FLocalizer->CultureNameSet("de");
  EXPECT_EQ(FLocalizer->CultureName(), "de");
  EXPECT_EQ(text, "Hallo");
}

TEST_F(LocalizerTest, SameCultureDoesNotReload) {
  std::string text = "Hello";
  FLocalizer->Add_UnicodeString("SHello", &text, "");
  LanguageFileWrite("de", "SHello=Hallo");
  FLocalizer->CultureNameSet("de");
  // The file changes but the culture name does not, so the second call must leave "Hallo" in
  // place.
  LanguageFileWrite("de", "SHello=Servus");
  FLocalizer->CultureNameSet("de");
  EXPECT_EQ(text, "Hallo");
  // No language_en.txt exists in the folder, so this switch returns the variable to its registered
  // default.
  FLocalizer->CultureNameSet("en");
  EXPECT_EQ(text, "Hello");
}

TEST_F(LocalizerTest, MissingFileFallsBackToCompiledInResource) {
  std::string text = "Hello";
  FLocalizer->Add_UnicodeString("SHello", &text, "");
  // The hyphen of the culture name becomes an underscore in the resource name: "pt-br" is looked
  // up as "language_pt_br".
  RawDataResourceRegister("language_pt_br", LocalizerUtf16File("SHello=Olá"));
  FLocalizer->CultureNameSet("pt-br");
  EXPECT_EQ(text, "Olá");
  FLocalizer->CultureNameSet("it");  // neither file nor resource: defaults
  EXPECT_EQ(text, "Hello");
  TkyxLocalizerItem* item = nullptr;
  ASSERT_TRUE(FLocalizer->Find("SHello", item));
  EXPECT_FALSE(item->Loaded);
  RawDataResourceUnregister("language_pt_br");
}

TEST_F(LocalizerTest, NarrowVariablesGoThroughTheSystemCodePage) {
  // The variable holds bytes in the system code page while the item keeps UTF-8. Registration
  // converts one way, giving the default "Grün", and the culture switch converts the loaded text
  // back before it is stored.
  std::string narrow = WideToAnsi("Grün");
  FLocalizer->Add_AnsiString("SNarrow", &narrow, "");
  TkyxLocalizerItem* item = nullptr;
  ASSERT_TRUE(FLocalizer->Find("SNarrow", item));
  EXPECT_EQ(item->TextDefault(), "Grün");
  LanguageFileWrite("de", "SNarrow=Grün-DE");
  FLocalizer->CultureNameSet("de");
  EXPECT_EQ(narrow, WideToAnsi("Grün-DE"));
}

TEST(LanguagesTest, RawDataResourceTextHandlesByteOrderMark) {
  std::string text = "x";
  // A byte order mark with no text behind it still counts as a resource that was found.
  RawDataResourceRegister("language_xx", std::string("\xFF\xFE", 2));
  EXPECT_TRUE(RawDataResourceTextGet("language_xx", text));
  EXPECT_EQ(text, "");
  // Without a byte order mark the bytes are still read as UTF-16LE. Registering the same name
  // again replaces the data, and the lookup ignores letter case.
  RawDataResourceRegister("language_xx", Utf8ToUtf16LE("ab"));
  EXPECT_TRUE(RawDataResourceTextGet("LANGUAGE_XX", text));
  EXPECT_EQ(text, "ab");
  RawDataResourceRegister("language_xx", "");
  EXPECT_FALSE(RawDataResourceTextGet("language_xx", text));
  RawDataResourceUnregister("language_xx");
  EXPECT_FALSE(RawDataResourceTextGet("language_xx", text));
  EXPECT_EQ(text, "");
}

// ---- Saving ---------------------------------------------------------------------

TEST_F(LocalizerTest, SavedLanguageFileMatchesGoldenAndReloadsUnchanged) {
  std::string hello = "Hello", aardvark = "A", percent = "Level %2.2f%%", empty, micro = "µs",
              multi = "Line1\r\nLine2";
  // Registers references to the variables of this test, so they must outlive the localizer's use
  // of them. The keys are deliberately not in sorted order, and the texts cover a format string, a
  // non-ASCII character and a line break.
  auto registerAll = [&](TkyxLocalizer& ALoc) {
    ALoc.Add_UnicodeString("SAlpha_Hello", &hello, "greeting at start");
    ALoc.Add_UnicodeString("sAardvark", &aardvark, "");
    ALoc.Add_UnicodeString("SBeta_Percent", &percent, "");
    ALoc.Add_UnicodeString("SEmpty", &empty, "");
    ALoc.Add_UnicodeString("SDelta_Micro", &micro, "unit");
    ALoc.Add_UnicodeString("SGamma_Multi", &multi, "");
  };
  registerAll(*FLocalizer);
  // No German file exists yet, so every item is untranslated when Save runs; such texts are
  // written with "*** " in front.
  FLocalizer->CultureNameSet("de");
  FLocalizer->Save();
  const std::string golden = FileReadAll(std::string(KYX_TEST_DATA_DIR) + "/language_de_golden.txt");
  const std::string path = PathOf("language_de.txt");
  // The raw bytes are compared, so encoding, order of entries and line ends are all fixed by the
  // golden file.
  EXPECT_EQ(FileReadAll(path), golden);

  // Reloading the file and saving again gives the same bytes; the backup
  // of the replaced file goes because both are equal.
  hello = "Hello", multi = "Line1\r\nLine2";
  // A second localizer with variables of its own, since the first one is still alive and bound to
  // the first set.
  TkyxLocalizer again(false);
  again.WorkingFolderSet(FFolder);
  std::string hello2 = "Hello", aardvark2 = "A", percent2 = "Level %2.2f%%", empty2, micro2 = "µs",
              multi2 = "Line1\r\nLine2";
  again.Add_UnicodeString("SAlpha_Hello", &hello2, "greeting at start");
  again.Add_UnicodeString("sAardvark", &aardvark2, "");
  again.Add_UnicodeString("SBeta_Percent", &percent2, "");
  again.Add_UnicodeString("SEmpty", &empty2, "");
  again.Add_UnicodeString("SDelta_Micro", &micro2, "unit");
  again.Add_UnicodeString("SGamma_Multi", &multi2, "");
  again.CultureNameSet("de");
  // The mark is part of the loaded text and reaches the variable. The second Save must still not
  // add another mark, or the bytes would no longer equal the golden file.
  EXPECT_EQ(multi2, "*** Line1\r\nLine2");
  EXPECT_EQ(micro2, "*** µs");
  again.Save();
  EXPECT_EQ(FileReadAll(path), golden);
  std::vector<TFileEntry> entries;
  DirectoryEntriesGet(FFolder, entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "language_de.txt");
}

TEST_F(LocalizerTest, SaveKeepsBackupsAndEntriesItDoesNotOwn) {
  std::string hello = "Hello";
  FLocalizer->Add_UnicodeString("SHello", &hello, "");
  // Only SHello is registered; the other two keys are known from the file alone.
  const std::string original = "SHello=Hallo\r\nSOther_Text=Andere\r\nTfrmMain.Label1=Beschriftung";
  LanguageFileWrite("de", original);
  // Occupies the plain backup name, so Save has to find another one for the file it replaces.
  FileWriteAtomic(PathOf("language_de.txt.backup"), "older backup");
  FLocalizer->CultureNameSet("de");
  FLocalizer->Save();

  // The older backup stays, and the replaced file is kept beside it.
  EXPECT_EQ(FileReadAll(PathOf("language_de.txt.backup")), "older backup");
  std::vector<TFileEntry> entries;
  DirectoryEntriesGet(FFolder, entries);
  ASSERT_EQ(entries.size(), 3u);
  // The index relies on the entries coming in name order: the language file, the older backup,
  // then the new backup with its numbered suffix.
  EXPECT_EQ(entries[2].Name, "language_de.txt.backup~00000000");
  EXPECT_EQ(FileReadAll(PathOf(entries[2].Name)), LocalizerUtf16File(original));

  // Entries no module registered are written back, sorted with the others.
  const std::string text = TextFileRead(PathOf("language_de.txt"));
  EXPECT_NE(text.find("SHello=Hallo\r\nSOther_Text=Andere\r\nTfrmMain.Label1=Beschriftung"), std::string::npos)
      << text;
}

TEST_F(LocalizerTest, ExcludedKeysAreNeitherSavedNorApplied) {
  std::string a = "A", b = "B";
  FLocalizer->Add_UnicodeString("TfrmAbout.Version", &a, "");
  FLocalizer->Add_UnicodeString("TfrmAbout.Panel.X", &b, "");
  // This exclusion is made before the component's text is added, whereas the prefix below is
  // excluded after its key was registered; both orders must work.
  FLocalizer->RuntimeComponentsExclude(TTestFormA::StaticClass(), {"Label1"});
  FLocalizer->Add_Component("TTestFormA.Label1", "Default");
  FLocalizer->PerfixesExclude({"TfrmAbout.Panel"});
  FLocalizer->CultureNameSet("de");
  FLocalizer->Save();
  const std::string text = TextFileRead(PathOf("language_de.txt"));
  // "TfrmAbout.Version" shares only the first part with the excluded prefix "TfrmAbout.Panel", so
  // it is still saved.
  EXPECT_NE(text.find("TfrmAbout.Version=*** A"), std::string::npos);
  EXPECT_EQ(text.find("TfrmAbout.Panel"), std::string::npos);
  EXPECT_EQ(text.find("TTestFormA.Label1"), std::string::npos);

  TTestFormA form(nullptr);
  auto* label = new TTestCaptioned(&form);
  label->SetName("Label1");
  // A caption set at run time. If the exclusion were ignored, Localize would overwrite it with the
  // registered "Default".
  label->CaptionSet("runtime");
  FLocalizer->Localize(&form);
  EXPECT_EQ(label->CaptionGet(), "runtime");
}

// ---- Components -----------------------------------------------------------------

TEST_F(LocalizerTest, DerivedClassCaptionsWinOverAncestors) {
  FLocalizer->Add_Component("TTestFormA.Label1", "From A");
  FLocalizer->Add_Component("TTestFormA.Label2", "A two");
  FLocalizer->Add_Component("TTestFormB.Label1", "From B");
  // With nothing after the dot the key means the form itself.
  FLocalizer->Add_Component("TTestFormB.", "Form caption");
  // No component of this name exists on the form; Localize has to pass over the key without
  // failing.
  FLocalizer->Add_Component("TTestFormB.Missing", "nothing");
  TTestFormB form(nullptr);
  // The form owns the labels and frees them, so the test does not delete them. They are matched by
  // the name set on the next line.
  auto* label1 = new TTestCaptioned(&form);
  label1->SetName("Label1");
  auto* label2 = new TTestCaptioned(&form);
  label2->SetName("Label2");
  FLocalizer->Localize(&form);
  // Label1 has a text for both classes and the one for the derived class wins; Label2 has only the
  // ancestor's text and inherits it.
  EXPECT_EQ(label1->CaptionGet(), "From B");
  EXPECT_EQ(label2->CaptionGet(), "A two");
  EXPECT_EQ(form.CaptionGet(), "Form caption");
}

TEST_F(LocalizerTest, CultureSwitchRelocalizesRegisteredComponents) {
  FLocalizer->Add_Component("TTestFormB.Label1", "Open");
  // On the heap because the test frees the form half way through, to see its registration
  // disappear.
  auto* form = new TTestFormB(nullptr);
  auto* label = new TTestCaptioned(form);
  label->SetName("Label1");
  FLocalizer->Localize(form, TNotifyEvent::Of(form, &TTestFormB::Localized));
  EXPECT_EQ(form->LocalizedCount, 1);
  EXPECT_EQ(form->LastSender, form);
  EXPECT_EQ(label->CaptionGet(), "Open");

  // A key only the file knows (beginning with "T") still reaches its component.
  LanguageFileWrite("de", "TTestFormB.Label1=Öffnen\r\nTTestFormB.=Fenster");
  FLocalizer->CultureNameSet("de");
  EXPECT_EQ(label->CaptionGet(), "Öffnen");
  EXPECT_EQ(form->CaptionGet(), "Fenster");
  EXPECT_EQ(form->LocalizedCount, 2);

  // The culture switch localized the form again without registering it a second time.
  ASSERT_EQ(FLocalizer->Registrations()->Count(), 1);
  // Freeing the form must remove its registration, or the next culture switch would call into a
  // freed object.
  delete form;
  EXPECT_EQ(FLocalizer->Registrations()->Count(), 0);
  FLocalizer->CultureNameSet("en");  // nothing left to call
}

TEST_F(LocalizerTest, ComponentItemWithoutComponentFailsAssertion) {
  // The item is registered by key only and has no component to write to, so localizing it directly
  // breaks a precondition.
  TkyxLocalizerItem* item = FLocalizer->Add_Component("TX.Y", "y");
  const std::string message = ExceptionMessageOf([&] { item->Localize(); });
  EXPECT_EQ(message.rfind("Only components can be localized (", 0), 0u) << message;
}

// ---- Culture names and paths ----------------------------------------------------

TEST_F(LocalizerTest, CultureNamesComeFromFilesAndResources) {
  LanguageFileWrite("de", "a=1");
  LanguageFileWrite("en", "a=1");
  LanguageFileWrite("pt-br", "a=1");
  FileWriteAtomic(PathOf("notes.txt"), "x");
  RawDataResourceRegister("LANGUAGE_FR", LocalizerUtf16File("a=1"));
  RawDataResourceRegister("language_DE", LocalizerUtf16File("a=1"));
  RawDataResourceRegister("other_es", LocalizerUtf16File("a=1"));
  // "en" comes first, then the other cultures with files, then those known only from resources.
  // "de" exists as both and is listed once, "LANGUAGE_FR" gives a lower-case name, and "notes.txt"
  // and "other_es" do not fit the name pattern.
  EXPECT_EQ(FLocalizer->CultureNames(), (std::vector<std::string>{"en", "de", "pt-br", "fr"}));
  RawDataResourceUnregister("LANGUAGE_FR");
  RawDataResourceUnregister("language_DE");
  RawDataResourceUnregister("other_es");
  // No culture was set in this test, so the path shows that a new localizer starts with English.
  EXPECT_EQ(FLocalizer->DataFilePath(), PathOf("language_en.txt"));
}

TEST_F(LocalizerTest, HelpFileFallsBackToEnglish) {
  std::string folder, name, ext;
  PathSplitExt(ProgramFileGet(), folder, name, ext);
  LanguageFileWrite("de", "a=1");
  FLocalizer->CultureNameSet("de");
  // The expectation holds as long as no German help file lies beside the test program.
  EXPECT_EQ(FLocalizer->HelpFilePath(), PathJoin(folder, name + "_en.chm"));
}

}  // namespace

namespace {

// ---- Form-resource captions -----------------------------------------------------

TEST(FormCaptionsTest, ValueDecoding) {
  // Quoted parts, character codes and plus signs are joined: 'A'#13#10'B' is A, the characters 13
  // and 10, then B. A doubled quote stands for one quote, and inside quotes "#" and "+" are
  // ordinary text. A plus at the end is accepted with nothing after it.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"''", ""},
      {"'A'#13#10'B'", "A\r\nB"},
      {"'It''s'", "It's"},
      {"#65#66", "AB"},
      {"'a b' + 'c'", "a bc"},
      {"'#1+'", "#1+"},
      {"'Gr\xC3\xBCn'", "Gr\xC3\xBCn"},
      {"'Line'#13#10 +", "Line\r\n"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(FormValueDecode(value), expected) << value;

  // The message gives the kind of the unexpected character and the state before it: 0 at the
  // start, 1 straight after "#", 4 inside an open quote, 5 after a closing quote. Renumbering the
  // states would change these texts.
  const std::vector<std::pair<const char*, const char*>> errors = {
      {"##", "Char code start (#) is unexpected after state = 1"},
      {"'a'5", "Number is unexpected after state = 5"},
      {"x", "Symbol is unexpected after state = 0"},
      {"'abc", "End of file is unexpected after state = 4"},
      {"# 1", "Space is unexpected after state = 1"},
      {"#'", "Quote is unexpected after state = 1"},
      {"#", "End of file is unexpected after state = 1"},
  };
  for (const auto& [value, expected] : errors)
    EXPECT_EQ(ExceptionMessageOf([&] { FormValueDecode(value); }), expected) << value;
}

TEST(FormCaptionsTest, WalkRegistersCaptionsOfFormAndNestedComponents) {
  // Covers the shapes the reader must follow: an inherited form, nested objects, a caption spread
  // over several lines, and an inline frame. The frame and everything within it is skipped, yet
  // its "end" lines must still be matched, or Label2 behind it would be lost or misplaced.
  const std::string form =
      "TPF0inherited frmWelcome: TfrmWelcome\r\n"
      "  Left = 0\r\n"
      "  Caption = 'Welcome'\r\n"
      "  object Panel1: TPanel\r\n"
      "    Caption = \r\n"
      "      'First line'#13#10 +\r\n"
      "      'second'\r\n"
      "    Width = 10\r\n"
      "    object Button1: TButton\r\n"
      "      Caption = 'It''s &OK'\r\n"
      "    end\r\n"
      "  end\r\n"
      "  inline frHeader: TfrHeader\r\n"
      "    Caption = 'not mine'\r\n"
      "    object Label9: TLabel\r\n"
      "      Caption = 'nor this'\r\n"
      "    end\r\n"
      "  end\r\n"
      "  object Label2: TLabel\r\n"
      "    Caption = ''\r\n"
      "  end\r\n"
      "end\r\n";
  RawDataResourceRegister("TFRMWELCOME", form);
  // Lacks the "TPF0" start, so it must be ignored and not reported as an error.
  RawDataResourceRegister("NOTAFORM", "XXXX object a: b");
  TkyxLocalizer loc(false);
  loc.Load_FormResources();
  RawDataResourceUnregister("TFRMWELCOME");
  RawDataResourceUnregister("NOTAFORM");

  std::vector<std::pair<std::string, std::string>> items;
  for (int32_t i = 0; i < loc.Count(); ++i) {
    EXPECT_EQ(loc.ItemGet(i)->Kind, kyxlikComponent);
    items.emplace_back(loc.ItemGet(i)->Name, loc.ItemGet(i)->TextDefault());
  }
  // Items follow the order of the form text. The key is the form class plus the component's own
  // name, without its parents: Button1 inside Panel1 is "TfrmWelcome.Button1".
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"TfrmWelcome.", "Welcome"},
                       {"TfrmWelcome.Panel1", "First line\r\nsecond"},
                       {"TfrmWelcome.Button1", "It's &OK"},
                       {"TfrmWelcome.Label2", ""},
                   }));
}

TEST(FormCaptionsTest, DuplicateCaptionKeyFailsAssertion) {
  // Since parents do not appear in keys, the label A on the form and the label A inside panel B
  // both become "TfrmDup.A". This text also uses bare line feeds where the form above has CR LF.
  RawDataResourceRegister("TFRMDUP",
                          "TPF0object frmDup: TfrmDup\n  object A: TLabel\n    Caption = 'x'\n  end\n"
                          "  object B: TPanel\n    object A: TLabel\n      Caption = 'y'\n    end\n  end\nend\n");
  TkyxLocalizer loc(false);
  const std::string message = ExceptionMessageOf([&] { loc.Load_FormResources(); });
  RawDataResourceUnregister("TFRMDUP");
  EXPECT_EQ(message.rfind("Duplicates detected \"TfrmDup.A\" (", 0), 0u) << message;
}

}  // namespace
