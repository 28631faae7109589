// Tools: the registry (order, lookups, the registration errors), the tool
// name rules, tool documents (a golden document of a test tool with three
// data sections, reloaded and saved unchanged; missing, hostile and refused
// paths) and the tool settings with their storage handler.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolMeasurementChannels.h"
#include "tests/app/Sources/DataPointsTestSupport.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// Both names stay non-const because the registrations keep the address of the variable and not its
// text. A test can then switch the language by assigning to it. The registry of the whole process
// points at the same variables, so a test that changes one must put the old text back.
std::string SToolTest_AlphaNameDefault = "Alpha Meter";
std::string SToolTest_BetaNameDefault = "Beta";

// A data line with two further sets of points besides its own.
class TDataLine_ToolTest : public TDataLine {
  KYX_DECLARE_CLASS(TDataLine_ToolTest, TDataLine)
public:
  using TDataLine::TDataLine;
  ~TDataLine_ToolTest() override {
    delete FAccuracy;
    delete FFrequencies;
  }
  // Both extra point sets are made on first access, so a line that nobody asked for them holds
  // nullptr, which the destructor may delete. The getters are const for the property system but
  // still create the object, hence the mutable fields and the const_cast for the owner.
  TDataPoints* AccuracyGet() const {
    if (FAccuracy == nullptr) FAccuracy = Create<TDataPoints>(const_cast<TDataLine_ToolTest*>(this));
    return FAccuracy;
  }
  TDataPoints* FrequenciesGet() const {
    if (FFrequencies == nullptr) FFrequencies = Create<TDataPoints>(const_cast<TDataLine_ToolTest*>(this));
    return FFrequencies;
  }

private:
  mutable TDataPoints* FAccuracy = nullptr;
  mutable TDataPoints* FFrequencies = nullptr;
};
KYX_IMPLEMENT_CLASS(TDataLine_ToolTest) {
  b.Prop("Accuracy", &TDataLine_ToolTest::AccuracyGet);
  b.Prop("Frequencies", &TDataLine_ToolTest::FrequenciesGet);
  DataLinesFactoryDescribe(b);
}

// The channel settings of the test tool.
class TToolTest_Alpha_Channels : public TToolMeasurement_Channels {
  KYX_DECLARE_CLASS(TToolTest_Alpha_Channels, TToolMeasurement_Channels)
public:
  // The output channel is created here and lives as long as the settings, so Output() never
  // returns null. Properties below it are stored with its name in the key, as in
  // "Tools.1.Output.ChannelIndex".
  explicit TToolTest_Alpha_Channels(TkyxPersistent* AOwner = nullptr) : TToolMeasurement_Channels(AOwner) {
    FOutput = Create<TToolMeasurement_OutputLeveled_Channel>(this);
  }
  ~TToolTest_Alpha_Channels() override { delete FOutput; }
  TToolMeasurement_OutputLeveled_Channel* Output() const { return FOutput; }

private:
  TToolMeasurement_OutputLeveled_Channel* FOutput;
};
KYX_IMPLEMENT_CLASS(TToolTest_Alpha_Channels) {
  b.Prop("Output", &TToolTest_Alpha_Channels::Output);
  ToolFactoryDescribe(b);
}

// One section of a document: its opening mark, its closing mark and the set of points each line
// contributes. An empty selector stands for the line's own points.
struct TToolTest_Section {
  const char* Begin;
  const char* End;
  TDataLinesDataPointsSelector Points;
};

// A tool with data lines whose document carries three data sections, in the
// way the measuring tools write theirs.
class TToolTest_Alpha : public TTool {
  KYX_DECLARE_CLASS(TToolTest_Alpha, TTool)
public:
  explicit TToolTest_Alpha(TkyxPersistent* AOwner = nullptr) : TTool(AOwner) {
    // The list gets the line class, so AddNew and the loader create TDataLine_ToolTest objects.
    // The static_casts in the selectors and in the tests depend on this.
    FDataLines = Create<TDataLines>(this, TDataLine_ToolTest::StaticClass());
  }
  ~TToolTest_Alpha() override { delete FDataLines; }
  TDataLines* DataLines() const { return FDataLines; }

  void DataSectionsExtract(TStrings* ALines, TStrings* ASectionLines) override {
    // Appends the block of each section to one common list, in table order. The block is a new
    // list in each round, so no lines of the previous section are added twice.
    for (const TToolTest_Section& section : Sections()) {
      TStringList block;
      SectionExtract(ALines, &block, section.Begin, section.End);
      ASectionLines->AddStrings(block);
    }
  }
  void DataSectionsLoad(TStrings* ASectionLines) override {
    // Loading, saving and extracting walk the same table, so the marks and the selectors cannot
    // drift apart. A new section needs only a new row in Sections().
    for (const TToolTest_Section& section : Sections())
      DataLinesSectionRead(FDataLines, ASectionLines, section.Begin, section.End, section.Points);
  }
  void DataSectionsSave(TStrings* ALines) override {
    for (const TToolTest_Section& section : Sections())
      DataLinesSectionWrite(FDataLines, ALines, section.Begin, section.End, section.Points);
  }
  // Notes the path together with the name the tool has at this moment. That shows whether the hook
  // runs before or after the tool takes its name from the file.
  void BeforeSave(const std::string& APath) override {
    BeforeSaveCalls.push_back(APath + " as " + Name());
  }

  std::vector<std::string> BeforeSaveCalls;

private:
  static std::vector<TToolTest_Section> Sections() {
    return {
        {"---DATA---", "---END OF DATA---", {}},
        {"---ACCURACY---", "---END OF ACCURACY---",
         [](TDataLine* ALine) { return static_cast<TDataLine_ToolTest*>(ALine)->AccuracyGet(); }},
        {"---FREQUENCIES---", "---END OF FREQUENCIES---",
         [](TDataLine* ALine) { return static_cast<TDataLine_ToolTest*>(ALine)->FrequenciesGet(); }},
    };
  }
  TDataLines* FDataLines;
};
KYX_IMPLEMENT_CLASS(TToolTest_Alpha) {
  b.Prop("DataLines", &TToolTest_Alpha::DataLines);
  ToolFactoryDescribe(b);
}

// A tool without data lines, with a plain settings entry.
class TToolTest_Beta : public TTool {
  KYX_DECLARE_CLASS(TToolTest_Beta, TTool)
public:
  using TTool::TTool;
};
KYX_IMPLEMENT_CLASS(TToolTest_Beta) { ToolFactoryDescribe(b); }

// Never registered in the process-wide registry.
class TToolTest_Unregistered : public TTool {
  KYX_DECLARE_CLASS(TToolTest_Unregistered, TTool)
public:
  using TTool::TTool;
};
KYX_IMPLEMENT_CLASS(TToolTest_Unregistered) { ToolFactoryDescribe(b); }

// Holds the tool settings the way the application settings do.
class TToolTest_SettingsHolder : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolTest_SettingsHolder, TkyxRTTI_Object_Default)
public:
  explicit TToolTest_SettingsHolder(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FTools = Create<TTools_Settings>(this);
  }
  ~TToolTest_SettingsHolder() override { delete FTools; }
  TTools_Settings* Tools() const { return FTools; }

private:
  TTools_Settings* FTools;
};
KYX_IMPLEMENT_CLASS(TToolTest_SettingsHolder) { b.Prop("Tools", &TToolTest_SettingsHolder::Tools); }

// The test tools in the process-wide registry, registered once.
void ToolTest_Register() {
  // SetUp calls this for every test, but the registry refuses an id or class it already holds. The
  // static initializer therefore runs the registration once per process and later calls do
  // nothing.
  static const bool registered = [] {
    EXPECT_TRUE(ModuleTestRegisterAndStart("Tool", &Tool_UnitRegister));
    TToolRegistrations* registry = ToolRegistrationsGet();
    // Alpha brings its own settings class and data-line class, while Beta uses the plain settings
    // class and has no data lines. Together they cover both forms of a registration.
    registry->Add("ToolTestAlpha", TToolTest_Alpha::StaticClass(), TToolTest_Alpha_Channels::StaticClass(),
                  TDataLine_ToolTest::StaticClass(), &SToolTest_AlphaNameDefault);
    registry->Add("ToolTestBeta", TToolTest_Beta::StaticClass(), TTool_Settings::StaticClass(), nullptr,
                  &SToolTest_BetaNameDefault);
    return true;
  }();
  (void)registered;
}

// Records the names an object announces.
class TToolTest_Recorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TToolTest_Recorder, TkyxPersistent)
public:
  std::vector<std::string> Names;
  // Subscribes to one object. Names then holds one entry per announcement in the order they
  // arrive, repeats included, so a test can prove that an assignment stayed silent.
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TToolTest_Recorder::Changed));
  }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
};
KYX_IMPLEMENT_CLASS(TToolTest_Recorder) {}

class ToolTest : public ::testing::Test {
protected:
  void SetUp() override { ToolTest_Register(); }
  // Gives a path below the temporary home. The docs folder is not created here: saving a document
  // or the settings makes it, but a test that writes its file directly must call FolderForce
  // first.
  std::string File(const std::string& AName) const { return FHome.Root() + "/docs/" + AName; }

  template <class T>
  std::unique_ptr<T> Make() {
    // The object comes back as a TTool but is of class T, so the downcast holds. It has no owner,
    // which leaves the unique_ptr as the only one to delete it.
    return std::unique_ptr<T>(static_cast<T*>(TTool::CreateOf(T::StaticClass(), nullptr)));
  }

  // Two lines with points in all three sets, as a measurement leaves them.
  std::unique_ptr<TToolTest_Alpha> AlphaFilled() {
    // The two lines deliberately cover different X values. The own points of Left lie at 100 and
    // 200, those of Right at 200 and 300, so the section has rows in which one line has no value.
    // All the numbers are exact in binary, so the tests can compare them with plain equality.
    auto tool = Make<TToolTest_Alpha>();
    tool->DescriptionSet("Left speaker, 1 m");
    TDataLines* lines = tool->DataLines();
    auto* a = static_cast<TDataLine_ToolTest*>(lines->AddNew(static_cast<TColor>(0x0000FF), 0));
    a->TimeStampSet(46000.25);
    a->NameSet("Left");
    DataPointsTestSet(a->DataPointsGet(), {{100, 1.5}, {200, 2}});
    DataPointsTestSet(a->AccuracyGet(), {{100, 0.25}});
    DataPointsTestSet(a->FrequenciesGet(), {{1000, 3}, {2000, -4.5}});
    auto* b = static_cast<TDataLine_ToolTest*>(lines->AddNew(static_cast<TColor>(0x00FF00), 0));
    b->TimeStampSet(46000.5);
    b->NameSet("Right");
    DataPointsTestSet(b->DataPointsGet(), {{200, -3.25}, {300, 4}});
    DataPointsTestSet(b->AccuracyGet(), {{100, 0.5}, {300, 0.75}});
    DataPointsTestSet(b->FrequenciesGet(), {{1000, 1}});
    return tool;
  }

  // The order of these two members matters: the temporary home is set up before the folder cache
  // scope starts, and it is still there when that scope ends.
  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
};

// --- Registry ---------------------------------------------------------------------------------

TEST_F(ToolTest, RegistryKeepsOrderAndDerivesExtensionAndFilter) {
  // A local registry keeps its own entries, so the same classes can be added here under other ids
  // than in the registry of the process, and nothing leaks into other tests.
  TToolRegistrations registry;
  registry.Add("Magnitude", TToolTest_Alpha::StaticClass(), TTool_Settings::StaticClass(), nullptr,
               &SToolTest_AlphaNameDefault);
  registry.Add("SPL", TToolTest_Beta::StaticClass(), TTool_Settings::StaticClass(), nullptr,
               &SToolTest_BetaNameDefault);
  ASSERT_EQ(registry.Count(), 2);
  EXPECT_EQ(registry.ItemGet(0)->ToolId, "Magnitude");
  EXPECT_EQ(registry.ItemGet(1)->ToolId, "SPL");
  // The extension is the lower-case id behind a fixed prefix, so "SPL" becomes ".[zuq]spl". The
  // dialog filter is built from the default name and this extension.
  EXPECT_EQ(registry.ItemGet(0)->FileExt, ".[zuq]magnitude");
  EXPECT_EQ(registry.ItemGet(1)->FileExt, ".[zuq]spl");
  EXPECT_EQ(registry.ItemGet(0)->DialogFilesFilter(), "Alpha Meter (*.[zuq]magnitude)|*.[zuq]magnitude");
  EXPECT_THROW(registry.ItemGet(2), EListError);

  // The default name follows its text variable (the interface language).
  const std::string saved = SToolTest_AlphaNameDefault;
  SToolTest_AlphaNameDefault = "Alpha-Messer";
  // A failed EXPECT does not leave the function, so the old text is put back in either case. An
  // ASSERT here could leave the changed name to the tests that follow.
  EXPECT_EQ(registry.ItemGet(0)->DefaultName(), "Alpha-Messer");
  SToolTest_AlphaNameDefault = saved;
}

TEST_F(ToolTest, RegistryLookupsDifferInLetterCase) {
  TToolRegistrations registry;
  registry.Add("Magnitude", TToolTest_Alpha::StaticClass(), TTool_Settings::StaticClass(), nullptr,
               &SToolTest_AlphaNameDefault);
  TToolClass found = nullptr;
  // FindClass compares the id exactly, while IndexOf ignores letter case. The looser one matters
  // for registration: ids that differ only in case would give the same file extension.
  EXPECT_FALSE(registry.FindClass("magnitude", found));
  EXPECT_TRUE(registry.FindClass("Magnitude", found));
  EXPECT_EQ(found, TToolTest_Alpha::StaticClass());
  EXPECT_EQ(registry.IndexOf("magnitude"), 0);
  EXPECT_EQ(registry.IndexOf("Other"), -1);
  EXPECT_EQ(registry.IndexOf(TToolTest_Alpha::StaticClass()), 0);
  EXPECT_EQ(registry.IndexOf(TToolTest_Beta::StaticClass()), -1);

  for (const char* path : {"/d/Living room.[zuq]magnitude", "/d/x.[ZUQ]MAGNITUDE", "/d/y.[zUq]MaGnItUdE"}) {
    // Reset in each round, so that a hit left over from the previous path cannot pass for a new
    // one.
    found = nullptr;
    EXPECT_TRUE(registry.FindClassByFile(path, found)) << path;
    EXPECT_EQ(found, TToolTest_Alpha::StaticClass()) << path;
  }
  // Nothing matches here: an extension nobody registered, a foreign one, a name without any
  // extension, and a file name that consists of the extension alone.
  for (const char* path : {"/d/x.[zuq]spl", "/d/x.txt", "/d/magnitude", "/d/.[zuq]magnitude"})
    EXPECT_FALSE(registry.FindClassByFile(path, found)) << path;
}

TEST_F(ToolTest, RegistrationErrorsLeaveTheRegistryUnchanged) {
  TToolRegistrations registry;
  registry.Add("Magnitude", TToolTest_Alpha::StaticClass(), TTool_Settings::StaticClass(), nullptr,
               &SToolTest_AlphaNameDefault);
  struct {
    const char* Id;
    TToolClass Class;
    const char* Message;
  } const cases[] = {
      {"MAGNITUDE", TToolTest_Beta::StaticClass(), "Id MAGNITUDE already used by TToolTest_Alpha"},
      {"Other", TToolTest_Alpha::StaticClass(), "Class TToolTest_Alpha already registered"},
  };
  // Each case breaks one rule only. The first takes a new class under an id that differs from the
  // existing one in case alone, the second a new id for a class already present. The count after
  // each refusal shows that no half-made entry stays behind.
  for (const auto& c : cases) {
    try {
      registry.Add(c.Id, c.Class, TTool_Settings::StaticClass(), nullptr, nullptr);
      // Reached only when Add does not throw. ADD_FAILURE records the failure without throwing, so
      // the handler below is not entered by mistake.
      ADD_FAILURE() << c.Id;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), c.Message);
    }
    EXPECT_EQ(registry.Count(), 1);
  }
  try {
    registry.ItemByClassGet(TToolTest_Beta::StaticClass());
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Class TToolTest_Beta is not registered");
  }
}

TEST_F(ToolTest, RegistrationRegistersTheDataLineClassUnderTheLowerCaseId) {
  const TDataLineRegistrations* lines = DataLineRegistrationsGet();
  // The line class was registered along with ToolTestAlpha during SetUp, and its shortcut is that
  // id in lower case.
  const int32_t index = lines->IndexOf(TDataLine_ToolTest::StaticClass());
  ASSERT_GE(index, 0);
  EXPECT_EQ(lines->ItemGet(index)->TypeShortcut, "tooltestalpha");

  // A data-line class that cannot be registered keeps the tool out too.
  TToolRegistrations registry;
  // The tool registry is local, but data-line classes go into the one shared by the process, where
  // ToolTestAlpha already holds this class. That makes the line registration fail, and the zero
  // count below shows that Gamma was not entered before the failure.
  EXPECT_THROW(registry.Add("Gamma", TToolTest_Unregistered::StaticClass(), TTool_Settings::StaticClass(),
                            TDataLine_ToolTest::StaticClass(), nullptr),
               Exception);
  EXPECT_EQ(registry.Count(), 0);
}

TEST_F(ToolTest, ToolsFolderLiesInTheDocuments) {
  EXPECT_EQ(ToolsFolderGet(),
            FHome.Home() + "/Documents/" + std::string(KYX_EXPECTED_PRODUCT_FOLDER) + "/Tools/");
}

TEST_F(ToolTest, ModuleRegistersAfterTheSoundCardsAndStartRegistersTheSettingsHandler) {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  // The start value -1 means not found. A missing sound card unit stops at the ASSERT, and a
  // missing tool unit fails the comparison, since -1 is not greater than a valid index.
  int32_t soundcards = -1, tool = -1;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    if (entries.ItemGet(i)->Name() == "Soundcards") soundcards = i;
    if (entries.ItemGet(i)->Name() == "Tool") tool = i;
  }
  ASSERT_GE(soundcards, 0);
  EXPECT_GT(tool, soundcards);

  // Both results start with values that would fail the checks below, so the call has to set them.
  // A false inherited means that the handler belongs to the settings list class itself and was not
  // found through a base class.
  int32_t index = -1;
  bool inherited = true;
  ASSERT_TRUE(TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->IsClassRegistered(
      TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TTools_Settings::StaticClass(), index, inherited));
  EXPECT_FALSE(inherited);
  EXPECT_EQ(TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->HandlerInfoGet(index)->HandlerClass(),
            TTools_Settings_PlainText_ClassHandler::StaticClass());
}

TEST_F(ToolTest, ProgramStartRegistersTheHandlerAndModuleEndFreesTheRegistry) {
  // In a child process: the start-up and the shut-down stay there.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    TkyxUnitController* units = TkyxUnitController::Instance();
    if (!units->InitializeUnits()) std::_Exit(1);
    if (!TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->IsClassRegistered(
            TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TTools_Settings::StaticClass()))
      std::_Exit(2);
    if (ToolRegistrationsGet()->Count() == 0) std::_Exit(3);
    if (!units->FinalizeUnits()) std::_Exit(4);
    // A registry asked for after the end is a new, empty one.
    if (ToolRegistrationsGet()->Count() != 0) std::_Exit(5);
    std::_Exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code means something only after a normal exit. A child killed by a signal, such as
  // that of the alarm, stops the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- Names ------------------------------------------------------------------------------------

TEST_F(ToolTest, NameIsTrimmedSanitizedAndCut) {
  // This has 5 + 55 = 60 characters. The colon becomes a dot and the name is cut to 50, which
  // leaves "Room." and 45 times x.
  const std::string sixty = "Room:" + std::string(55, 'x');
  struct {
    std::string Input;
    std::string Expected;
  } const cases[] = {
      {"  Living room \t", "Living room"},
      {"a\"b*c/d:e;f<g>h?i\\j|k", "a.b.c.d.e.f.g.h.i.j.k"},
      {sixty, "Room." + std::string(45, 'x')},
      {"Кухня", "Кухня"},
  };
  // The rows cover blanks and a tab trimmed at the ends but kept inside, ten forbidden characters
  // each turned into a dot, the cut, and letters beyond ASCII that pass unchanged.
  for (const auto& c : cases) {
    auto tool = Make<TToolTest_Beta>();
    tool->NameSet(c.Input);
    EXPECT_EQ(tool->Name(), c.Expected) << c.Input;
  }
}

TEST_F(ToolTest, NameSetterAnnouncesOnlyChangesAndTracksTheDefaultName) {
  auto tool = Make<TToolTest_Alpha>();
  TToolTest_Recorder recorder;
  recorder.Observe(tool.get());

  tool->NameSet("Kitchen");
  EXPECT_FALSE(tool->NameIsDefault());
  // A name that is empty after trimming is ignored, and " Kitchen " trims to the present name.
  // Neither is a change, so the recorder sees just the first assignment.
  tool->NameSet("   ");
  tool->NameSet(" Kitchen ");
  EXPECT_EQ(tool->Name(), "Kitchen");
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"Name"});

  tool->NameSet("Alpha Meter");
  EXPECT_TRUE(tool->NameIsDefault());
  EXPECT_EQ(tool->Caption(), "Alpha Meter");
  // The caption follows the language while the default name is carried.
  const std::string saved = SToolTest_AlphaNameDefault;
  SToolTest_AlphaNameDefault = "Alpha-Messer";
  EXPECT_EQ(tool->Caption(), "Alpha-Messer");
  SToolTest_AlphaNameDefault = saved;

  // The comparison with the default name respects letter case. This spelling is therefore a name
  // of its own, and the caption shows it as typed.
  tool->NameSet("alpha meter");
  EXPECT_FALSE(tool->NameIsDefault());
  EXPECT_EQ(tool->Caption(), "alpha meter");

  // An unregistered class has no default name to carry.
  auto stray = Make<TToolTest_Unregistered>();
  stray->NameSet("Alpha Meter");
  EXPECT_FALSE(stray->NameIsDefault());
}

// --- Documents --------------------------------------------------------------------------------

TEST_F(ToolTest, DocumentMatchesTheGoldenAndSavesUnchangedAfterReload) {
  const std::string golden = DataPointsTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/ToolTest_Golden.[zuq]tooltestalpha");
  // Ends the test before any comparison if the golden document gave no content.
  ASSERT_FALSE(golden.empty());

  auto tool = AlphaFilled();
  const std::string first = File("ToolTest_Golden.[zuq]tooltestalpha");
  tool->Save(first);
  EXPECT_EQ(DataPointsTestFileRead(first), golden);
  // The name is still empty in the record, so BeforeSave runs before the tool takes its name from
  // the path.
  EXPECT_EQ(tool->BeforeSaveCalls, std::vector<std::string>{first + " as "});

  auto fresh = Make<TToolTest_Alpha>();
  fresh->Load(first);
  EXPECT_EQ(fresh->Name(), "ToolTest_Golden");
  EXPECT_EQ(fresh->Description(), "Left speaker, 1 m");
  ASSERT_EQ(fresh->DataLines()->Count(), 2);
  // The indexes are valid for both lists: the count of the loaded one was asserted above, and
  // AlphaFilled adds exactly two lines.
  for (int32_t i = 0; i < 2; ++i) {
    auto* want = static_cast<TDataLine_ToolTest*>(tool->DataLines()->ItemGet(i));
    auto* got = static_cast<TDataLine_ToolTest*>(fresh->DataLines()->ItemGet(i));
    EXPECT_EQ(got->NameGet(), want->NameGet());
    EXPECT_EQ(got->ColorGet(), want->ColorGet());
    EXPECT_EQ(DataPointsTestGet(got->DataPointsGet()), DataPointsTestGet(want->DataPointsGet()));
    EXPECT_EQ(DataPointsTestGet(got->AccuracyGet()), DataPointsTestGet(want->AccuracyGet()));
    EXPECT_EQ(DataPointsTestGet(got->FrequenciesGet()), DataPointsTestGet(want->FrequenciesGet()));
  }
  // The file name is the same but the folder is new, and Save has to create it. Comparing the
  // bytes also covers stored values that the loop above does not look at.
  const std::string second = File("sub/ToolTest_Golden.[zuq]tooltestalpha");
  fresh->Save(second);
  EXPECT_EQ(DataPointsTestFileRead(second), golden);
}

TEST_F(ToolTest, DocumentStoresNoNameAndTheFileNameGivesIt) {
  auto tool = Make<TToolTest_Beta>();
  tool->NameSet("Beta");
  ASSERT_TRUE(tool->NameIsDefault());
  const std::string path = File("Living room.[zuq]tooltestbeta");
  tool->Save(path);
  // Saving takes the name from the file, and the flag for the default name goes with it. This must
  // happen before the document is written, or the flag would appear in the file as a value that
  // differs from its default.
  EXPECT_EQ(tool->Name(), "Living room");
  EXPECT_FALSE(tool->NameIsDefault());
  // Every property holds its default: nothing but the byte-order mark.
  EXPECT_EQ(DataPointsTestFileRead(path), "\xEF\xBB\xBF");

  auto loaded = Make<TToolTest_Beta>();
  loaded->Load(path);
  EXPECT_EQ(loaded->Name(), "Living room");
  EXPECT_FALSE(loaded->NameIsDefault());
  EXPECT_EQ(loaded->Caption(), "Living room");

  // A document that says it carries the default name keeps showing it.
  DataPointsTestFileWrite(path, "NameIsDefault=Yes\r\n");
  auto defaulted = Make<TToolTest_Beta>();
  TToolTest_Recorder recorder;
  recorder.Observe(defaulted.get());
  defaulted->Load(path);
  // The name comes from the file and differs from "Beta", yet the flag stays set. It is taken from
  // the document and not worked out from the name. Loading also announces no change of Name, as
  // the empty record shows.
  EXPECT_EQ(defaulted->Name(), "Living room");
  EXPECT_TRUE(defaulted->NameIsDefault());
  EXPECT_EQ(defaulted->Caption(), "Beta");
  EXPECT_TRUE(recorder.Names.empty());
}

TEST_F(ToolTest, DescriptionKeepsBarsAndLineBreaks) {
  // Unlike a name, a description keeps its outer blanks. All rounds use the same path, so each
  // save must replace the previous document completely.
  for (const std::string& description : {std::string("a|b"), std::string("one\r\ntwo | three"), std::string(" x ")}) {
    auto tool = Make<TToolTest_Beta>();
    tool->DescriptionSet(description);
    const std::string path = File("Notes.[zuq]tooltestbeta");
    tool->Save(path);
    auto loaded = Make<TToolTest_Beta>();
    loaded->Load(path);
    EXPECT_EQ(loaded->Description(), description);
  }
}

TEST_F(ToolTest, MissingDocumentKeepsValuesAndTakesTheName) {
  auto tool = Make<TToolTest_Alpha>();
  tool->DescriptionSet("kept");
  tool->NameSet("Alpha Meter");
  // A missing file is no error: the tool only takes the name from the path. The flag for the
  // default name stays as it was, since no document says otherwise, and loading does not create
  // the file.
  tool->Load(File("nowhere/Bedroom.[zuq]tooltestalpha"));
  EXPECT_EQ(tool->Description(), "kept");
  EXPECT_EQ(tool->Name(), "Bedroom");
  EXPECT_TRUE(tool->NameIsDefault());
  EXPECT_FALSE(FileExists(File("nowhere/Bedroom.[zuq]tooltestalpha")));
}

TEST_F(ToolTest, DocumentWithoutSectionsLoadsLinesWithoutPoints) {
  auto tool = AlphaFilled();
  const std::string path = File("Plain.[zuq]tooltestalpha");
  tool->Save(path);
  std::string text = DataPointsTestFileRead(path);
  // Cuts the document just before the first section, which leaves the properties only. The mark
  // must be in the text: without it find returns npos and resize throws.
  text.resize(text.find("---DATA---"));
  DataPointsTestFileWrite(path, text);

  auto fresh = Make<TToolTest_Alpha>();
  fresh->Load(path);
  ASSERT_EQ(fresh->DataLines()->Count(), 2);
  EXPECT_EQ(fresh->DataLines()->ItemGet(1)->NameGet(), "Right");
  EXPECT_EQ(fresh->DataLines()->ItemGet(0)->DataPointsGet()->DimensionGet(), 0);
}

TEST_F(ToolTest, UnreadableDocumentFailsBoundedAndLeavesTheTool) {
  auto source = AlphaFilled();
  const std::string path = File("Hostile.[zuq]tooltestalpha");
  source->Save(path);
  const std::string good = DataPointsTestFileRead(path);
  struct {
    const char* What;
    std::string From;
    std::string To;
    std::string Message;
  } const cases[] = {
      {"a count past the limit", "DataLines.Count=2\r\n", "DataLines.Count=2000000000\r\n", "2000000000"},
      {"a row whose X is no number", "\r\n300.0\t", "\r\nabc\t", "abc"},
  };
  for (const auto& c : cases) {
    std::string text = good;
    // Makes sure the text to be damaged is really there. The row for X = 300 exists because the
    // line Right has a point there.
    ASSERT_NE(text.find(c.From), std::string::npos) << c.What;
    text.replace(text.find(c.From), c.From.size(), c.To);
    // Gives the damaged document a readable description that differs from the target's. If Load
    // applied the properties before it found the error, the tool would show "Evil speaker, 1 m"
    // and not "mine".
    text.replace(text.find("Left speaker"), 4, "Evil");
    DataPointsTestFileWrite(path, text);

    auto target = AlphaFilled();
    target->DescriptionSet("mine");
    try {
      target->Load(path);
      ADD_FAILURE() << c.What;
    } catch (const Exception& E) {
      EXPECT_NE(E.Message().find(c.Message), std::string::npos) << c.What << ": " << E.Message();
    }
    EXPECT_EQ(target->Description(), "mine") << c.What;
    ASSERT_EQ(target->DataLines()->Count(), 2) << c.What;
    auto* left = static_cast<TDataLine_ToolTest*>(target->DataLines()->ItemGet(0));
    EXPECT_EQ(left->NameGet(), "Left") << c.What;
    EXPECT_EQ(DataPointsTestGet(left->DataPointsGet()), (std::vector<std::vector<double>>{{100, 1.5}, {200, 2}}))
        << c.What;
    EXPECT_EQ(DataPointsTestGet(left->FrequenciesGet()), (std::vector<std::vector<double>>{{1000, 3}, {2000, -4.5}}))
        << c.What;
  }
}

TEST_F(ToolTest, SaveRefusesPathsThatNameNoDocument) {
  auto tool = Make<TToolTest_Beta>();
  tool->NameSet("Keep");
  const std::string folder = File("refused/");
  // The paths are, in order, a relative one, a folder without a file name, a file name of blanks
  // only, and nothing at all.
  for (const std::string& path : {std::string("relative.[zuq]tooltestbeta"), folder, folder + "   .[zuq]tooltestbeta",
                                  std::string()}) {
    try {
      tool->Save(path);
      ADD_FAILURE() << path;
    } catch (const Exception& E) {
      // Searching backwards from position 0 tests for a prefix. The reason after "Error: " is left
      // open, as it may differ from path to path.
      EXPECT_EQ(E.Message().rfind("Unable to save file \"" + path + "\".\r\nError: ", 0), 0u) << E.Message();
    }
    // A refused save must not rename the tool, so the path is checked before the name is taken
    // from it.
    EXPECT_EQ(tool->Name(), "Keep");
  }
  EXPECT_FALSE(FileExists("relative.[zuq]tooltestbeta"));
  EXPECT_FALSE(FileExists(folder + "   .[zuq]tooltestbeta"));
}

// --- Tool settings ----------------------------------------------------------------------------

TEST_F(ToolTest, SettingsNameTakesOnlyRegisteredIdentifiers) {
  std::unique_ptr<TTool_Settings> entry(Create<TTool_Settings>(nullptr));
  entry->NameSet("ToolTestAlpha");
  EXPECT_EQ(entry->ToolClass(), TToolTest_Alpha::StaticClass());
  // The setter silently keeps the old value for a wrong letter case, an unknown id or an empty
  // one, since such names can come from a settings file. ToolClassSet is called by code and throws
  // for an unregistered class.
  for (const char* ignored : {"tooltestalpha", "Nothing", ""}) {
    entry->NameSet(ignored);
    EXPECT_EQ(entry->Name(), "ToolTestAlpha") << ignored;
    EXPECT_EQ(entry->ToolClass(), TToolTest_Alpha::StaticClass()) << ignored;
  }
  entry->ToolClassSet(TToolTest_Beta::StaticClass());
  EXPECT_EQ(entry->Name(), "ToolTestBeta");
  EXPECT_THROW(entry->ToolClassSet(TToolTest_Unregistered::StaticClass()), Exception);
  EXPECT_EQ(entry->ToolClass(), TToolTest_Beta::StaticClass());
}

TEST_F(ToolTest, SettingsListHoldsOneEntryPerToolOfItsSettingsClass) {
  std::unique_ptr<TTools_Settings> tools(Create<TTools_Settings>(nullptr));
  TTool_Settings* alpha = tools->ItemGet(TToolTest_Alpha::StaticClass());
  EXPECT_EQ(alpha->ClassType(), TToolTest_Alpha_Channels::StaticClass());
  EXPECT_EQ(alpha->Name(), "ToolTestAlpha");
  // ItemGet creates the entry on the first request, with the settings class of the registration,
  // and returns the same object afterwards. Add, by contrast, insists that the tool has no entry
  // yet.
  EXPECT_EQ(tools->ItemGet(TToolTest_Alpha::StaticClass()), alpha);
  EXPECT_EQ(tools->Count(), 1);
  EXPECT_THROW(tools->Add(TToolTest_Alpha::StaticClass()), EAssertionFailed);
  EXPECT_THROW(tools->ItemGet(TToolTest_Unregistered::StaticClass()), Exception);
  EXPECT_EQ(tools->Count(), 1);
  TTool_Settings* found = nullptr;
  // Find only looks and creates nothing, so Beta still gets its entry from the ItemGet that
  // follows, at index 1 behind Alpha.
  EXPECT_FALSE(tools->Find(TToolTest_Beta::StaticClass(), found));
  tools->ItemGet(TToolTest_Beta::StaticClass());
  EXPECT_EQ(tools->IndexOf(TToolTest_Beta::StaticClass()), 1);
  tools->Clear();
  EXPECT_EQ(tools->Count(), 0);
}

TEST_F(ToolTest, SettingsStoreThroughTheHandler) {
  const std::string path = File("settings.txt");
  std::unique_ptr<TToolTest_SettingsHolder> holder(Create<TToolTest_SettingsHolder>(nullptr));
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, holder.get(), "", path, "");
  EXPECT_EQ(DataPointsTestFileRead(path), "\xEF\xBB\xBF") << "an empty list writes no Count";

  // Beta is requested first although Alpha was registered first. The file below therefore shows
  // that entries are numbered in list order and not in registration order.
  holder->Tools()->ItemGet(TToolTest_Beta::StaticClass());
  static_cast<TToolTest_Alpha_Channels*>(holder->Tools()->ItemGet(TToolTest_Alpha::StaticClass()))
      ->Output()
      ->ChannelIndexSet(2);
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, holder.get(), "", path, "");
  // Beside its name, an entry writes only what differs from the defaults, here one channel index.
  EXPECT_EQ(DataPointsTestFileRead(path),
            "\xEF\xBB\xBFTools.0.Name=ToolTestBeta\r\nTools.1.Name=ToolTestAlpha\r\nTools.1.Output.ChannelIndex=2\r\n"
            "Tools.Count=2\r\n");

  std::unique_ptr<TToolTest_SettingsHolder> loaded(Create<TToolTest_SettingsHolder>(nullptr));
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, "");
  ASSERT_EQ(loaded->Tools()->Count(), 2);
  EXPECT_EQ(loaded->Tools()->ItemByIndexGet(0)->ToolClass(), TToolTest_Beta::StaticClass());
  // The name in the file must lead the loader to the settings class of that tool. The dynamic_cast
  // proves it, as a plain TTool_Settings would give null.
  auto* channels = dynamic_cast<TToolTest_Alpha_Channels*>(loaded->Tools()->ItemByIndexGet(1));
  ASSERT_NE(channels, nullptr);
  EXPECT_EQ(channels->Output()->ChannelIndex(), 2);
}

TEST_F(ToolTest, SettingsLoadSkipsUnknownAndRepeatedTools) {
  const std::string path = File("settings.txt");
  FolderForce(File(""));
  DataPointsTestFileWrite(path,
                     "Tools.Count=4\r\nTools.0.Name=ToolTestAlpha\r\nTools.0.Output.Active=No\r\n"
                     "Tools.1.Name=NoSuchTool\r\nTools.2.Name=ToolTestAlpha\r\nTools.2.Output.ChannelIndex=5\r\n"
                     "Tools.3.Name=tooltestbeta\r\n");
  std::unique_ptr<TToolTest_SettingsHolder> holder(Create<TToolTest_SettingsHolder>(nullptr));
  // An entry from before the load, which must be gone afterwards because loading replaces the
  // list. Of the four stored entries only the first remains: the second is unknown, the third
  // repeats Alpha and the fourth has the wrong letter case.
  holder->Tools()->ItemGet(TToolTest_Beta::StaticClass());
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, holder.get(), "", path, "");
  ASSERT_EQ(holder->Tools()->Count(), 1);
  auto* channels = static_cast<TToolTest_Alpha_Channels*>(holder->Tools()->ItemByIndexGet(0));
  EXPECT_FALSE(channels->Output()->Active());
  // The value 5 of the repeated entry must not reach the first one, so the index keeps its default
  // of -1.
  EXPECT_EQ(channels->Output()->ChannelIndex(), -1);
}

TEST_F(ToolTest, SettingsWithAHostileCountFailBoundedAndChangeNothing) {
  const std::string path = File("settings.txt");
  FolderForce(File(""));
  // The first entry is valid, so an unchanged list afterwards shows that the count is checked
  // before any entry is taken over.
  const std::string hostile = "Tools.0.Name=ToolTestAlpha\r\nTools.Count=2000000000\r\n";
  DataPointsTestFileWrite(path, hostile);
  std::unique_ptr<TToolTest_SettingsHolder> holder(Create<TToolTest_SettingsHolder>(nullptr));
  holder->Tools()->ItemGet(TToolTest_Beta::StaticClass());
  try {
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, holder.get(), "", path, "");
    ADD_FAILURE();
  } catch (const EkyxRTTI_ObjectStorageError& E) {
    EXPECT_NE(E.Message().find("Tools.Count"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("2000000000"), std::string::npos) << E.Message();
  }
  ASSERT_EQ(holder->Tools()->Count(), 1);
  EXPECT_EQ(holder->Tools()->ItemByIndexGet(0)->ToolClass(), TToolTest_Beta::StaticClass());
  EXPECT_EQ(DataPointsTestFileRead(path), hostile);

  // The handler itself checks the count before it clears the list.
  TPlainText text;
  text.Load(path);
  // Calls the storage directly, with the key prefix "Tools" that the holder's property would give.
  // The storage keeps working on the text it is given, so the text is declared first and outlives
  // it.
  TkyxRTTI_ObjectStorage_PlainText storage(&text);
  EXPECT_THROW(storage.ObjectStore(kyxosdLoad, holder->Tools(), "Tools", ""), EkyxRTTI_ObjectStorageError);
  EXPECT_EQ(holder->Tools()->Count(), 1);
}

}  // namespace
}  // namespace kyx
