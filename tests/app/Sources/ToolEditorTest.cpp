// The tool editor: recent documents (limit, letter case, line counts,
// cleanup and order), a slot's settings file (golden with recents, hostile
// counts, paths of other kinds of files), the slots' documents (new, open,
// save with renames that never write over or remove another file, save as,
// dropping changes, the modified flag) and the editor (settings of all
// slots, the last tool, the event handlers).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/RecentOpenTools.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolEditor.h"
#include "app/Sources/ToolMeasurement.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "tests/app/Sources/DataPointsTestSupport.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// The registrations below receive the addresses of these two strings, and namespace scope keeps
// the strings alive for the whole run. New documents take their default names from them, which is
// where "Meter" and "Meter (1)" in the tests come from.
std::string SEditorTest_MeterNameDefault = "Meter";
std::string SEditorTest_NoteNameDefault = "Note";

// A line type of its own for the test meter. It changes no behaviour and is only named in the
// meter's class description, next to the settings class.
class TDataLine_EditorTest : public TDataLine_Measurement {
  KYX_DECLARE_CLASS(TDataLine_EditorTest, TDataLine_Measurement)
public:
  using TDataLine_Measurement::TDataLine_Measurement;
};
KYX_IMPLEMENT_CLASS(TDataLine_EditorTest) { DataLinesFactoryDescribe(b); }

// A measuring tool: its recent entries count its lines.
class TToolEditorTest_Meter : public TToolMeasurement {
  KYX_DECLARE_CLASS(TToolEditorTest_Meter, TToolMeasurement)
public:
  using TToolMeasurement::TToolMeasurement;
  // Counts the call before passing it on to the base class, so a test can prove that closing a
  // slot reaches the tool exactly once.
  void Closing() override {
    ++ClosingCalls;
    TToolMeasurement::Closing();
  }
  // Shared by all meters and never reset, so it outlives the tool that a slot drops. A test has to
  // compare it with a value read just before the call, not with a fixed number.
  static inline int ClosingCalls = 0;
};
KYX_IMPLEMENT_CLASS(TToolEditorTest_Meter) {
  ToolFactoryDescribe(b);
  ToolMeasurementClassDescribe<TTool_Settings, TDataLine_EditorTest>(b);
}

// A tool without data lines.
class TToolEditorTest_Note : public TTool {
  KYX_DECLARE_CLASS(TToolEditorTest_Note, TTool)
public:
  using TTool::TTool;
};
KYX_IMPLEMENT_CLASS(TToolEditorTest_Note) { ToolFactoryDescribe(b); }

// SetUp calls this before each test, but the registry lasts as long as the process. The
// function-local static runs the lambda on the first call only, so both tool classes are
// registered once however many tests run.
void EditorTest_Register() {
  static const bool registered = [] {
    TToolMeasurement::RegistrationAdd(TToolEditorTest_Meter::StaticClass(), "EditorTestMeter",
                                      &SEditorTest_MeterNameDefault);
    ToolRegistrationsGet()->Add("EditorTestNote", TToolEditorTest_Note::StaticClass(), TTool_Settings::StaticClass(),
                                nullptr, &SEditorTest_NoteNameDefault);
    return true;
  }();
  (void)registered;
}

// A document's extension is ".[zuq]" plus the registered identifier in lower case:
// "EditorTestMeter" gives ".[zuq]editortestmeter". The identifiers above and these two constants
// have to change together.
const char* const CEditorTest_MeterExt = ".[zuq]editortestmeter";
const char* const CEditorTest_NoteExt = ".[zuq]editortestnote";

// Makes the folder first, because an output stream does not create one. Binary mode keeps "\r\n"
// and all other bytes as given, which the byte comparisons need. An existing file is replaced, and
// the stream closes on return, so the text is on disk for the next reader.
void EditorTest_FileWrite(const std::string& APath, const std::string& AText) {
  std::string folder, name;
  PathSplit(APath, folder, name);
  FolderForce(folder);
  std::ofstream out(APath, std::ios::binary);
  out << AText;
}

// Records which tools the slot handlers receive.
class TToolEditorTest_Events : public TObject {
  KYX_DECLARE_CLASS(TToolEditorTest_Events, TObject)
public:
  std::vector<std::string> Calls;
  void Activated(TTool* ATool) { Calls.push_back("activate " + ATool->Name()); }
  void Deactivated(TTool* ATool) { Calls.push_back("deactivate " + ATool->Name()); }
  void Loaded(TTool* ATool) { Calls.push_back("load " + ATool->Name()); }
};
KYX_IMPLEMENT_CLASS(TToolEditorTest_Events) {}

// Gives each test its own home folder, event log and exception recorder. A test puts files on
// disk, then works either with a single slot from Slot() or with a whole editor from Editor(), and
// compares files, events and reports afterwards. Slots and editors are locals of the test body, so
// they are gone before the fixture members their events point to.
class ToolEditorTest : public ::testing::Test {
public:
  // The tools folder is asked for here, after the home and folder scopes among the members have
  // been built, so it belongs to this test. The exception handler that was set before is kept for
  // TearDown.
  void SetUp() override {
    EditorTest_Register();
    FTools = ToolsFolderGet();
    FPreviousHandler = ApplicationExceptionHandlerSet(FReports);
  }
  // Puts the former handler back, so that reports of later code do not go to the recorder of a
  // finished test.
  void TearDown() override { ApplicationExceptionHandlerSet(FPreviousHandler); }

  // The tools folder ends with a separator, so the name is simply appended: Doc("Hall") is that
  // folder followed by "Hall.[zuq]editortestmeter".
  std::string Doc(const std::string& AName, const char* AExt = CEditorTest_MeterExt) const {
    return FTools + AName + AExt;
  }

  // A slot without an editor around it. Only its load event is connected, so activating or
  // deactivating it would leave nothing in the log.
  std::unique_ptr<TToolEditorSlot> Slot(TToolClass AClass = TToolEditorTest_Meter::StaticClass()) {
    std::unique_ptr<TToolEditorSlot> slot(Create<TToolEditorSlot>(AClass));
    slot->OnToolLoadSet(TToolEditorToolEvent::Of(&FEvents, &TToolEditorTest_Events::Loaded));
    return slot;
  }

  // A meter document with ALines lines, written by a tool of its own.
  void MeterDocWrite(const std::string& APath, const std::string& ADescription, int ALines = 0) {
    // The tool belongs to no slot, so writing the document leaves no recent entry, event or
    // modified flag behind. The slot under test meets the document only as a file.
    std::unique_ptr<TTool> tool(TTool::CreateOf(TToolEditorTest_Meter::StaticClass(), nullptr));
    tool->DescriptionSet(ADescription);
    auto* meter = static_cast<TToolMeasurement*>(tool.get());
    for (int i = 0; i < ALines; ++i) meter->DataLinesGet()->AddNew(static_cast<TColor>(0x0000FF), 0);
    tool->Save(APath);
  }

  // Creating the editor already reads the slots' settings files, so a test must write those files
  // before it calls this. The handlers are connected after creation and see only what happens from
  // then on.
  std::unique_ptr<TToolEditor> Editor() {
    std::unique_ptr<TToolEditor> editor(Create<TToolEditor>(nullptr));
    editor->OnToolLoadSet(TToolEditorToolEvent::Of(&FEvents, &TToolEditorTest_Events::Loaded));
    editor->OnToolActivateSet(TToolEditorToolEvent::Of(&FEvents, &TToolEditorTest_Events::Activated));
    editor->OnToolDeactivateSet(TToolEditorToolEvent::Of(&FEvents, &TToolEditorTest_Events::Deactivated));
    return editor;
  }

  // The expectation marks the test as failed when the class has no slot but does not stop it,
  // because a function that returns a value cannot use the fatal form.
  static TToolEditorSlot* SlotOf(TToolEditor* AEditor, TToolClass AClass) {
    TToolEditorSlot* slot = nullptr;
    EXPECT_TRUE(AEditor->Slots()->Find(AClass, slot));
    return slot;
  }

  // The settings file carries the identifier in its registered letter case,
  // "EditorTestMeter.[zuq]tool", unlike the lower-case extension of the documents.
  std::string SlotFile(const char* AToolId) const { return ApplicationFolderGet(1, "") + AToolId + ".[zuq]tool"; }

  // Members are built from top to bottom and destroyed in reverse, so the home scope is in place
  // before the folder cache scope starts and stays until that one has ended. Keep this order.
  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
  std::string FTools;
  TToolEditorTest_Events FEvents;
  IRef<test::TApplicationExceptionRecorder> FReports{new test::TApplicationExceptionRecorder()};
  IRef<IkyxApplicationExceptionHandler> FPreviousHandler;
};

// --- Recent documents ----------------------------------------------------------------------------

TEST_F(ToolEditorTest, RecentsKeepTheNewestThirtyAndMoveARepeatedPathToTheEnd) {
  std::unique_ptr<TRecentOpenTools> recents(Create<TRecentOpenTools>(nullptr));
  // A try block instead of EXPECT_THROW, because the text of the message is checked too.
  // ADD_FAILURE is reached only when no exception came.
  try {
    recents->ItemGet(0);
    ADD_FAILURE() << "an item of a list that does not exist yet";
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message(), "List Index out of bounds: 0");
  }

  // Taken before the first Add, this is the lower bound for the date that Add stamps on an entry.
  const double before = Now().Value;
  // One more than the list holds: adding the 31st drops the oldest, "Doc 1". "Doc 2" is then at
  // index 0 and "Doc 31" at index 29.
  for (int i = 1; i <= 31; ++i) recents->Add(nullptr, "/docs/Doc " + std::to_string(i) + CEditorTest_MeterExt);
  ASSERT_EQ(recents->Count(), 30);
  EXPECT_EQ(recents->ItemGet(0)->Name(), "Doc 2");
  EXPECT_EQ(recents->ItemGet(29)->Name(), "Doc 31");
  EXPECT_EQ(recents->ItemGet(29)->Folder(), "/docs");
  EXPECT_GE(recents->ItemGet(29)->DateOpened().Value, before);
  EXPECT_THROW(recents->ItemGet(30), EListError);

  // The same path in other letters: found, moved to the end, not doubled.
  EXPECT_EQ(recents->IndexOf("/DOCS/doc 5.[ZUQ]EDITORTESTMETER"), 3);
  // The entry moves to index 29 and takes the new spelling of the path. "Doc 6" slides from index
  // 4 to 3 and the count stays 30. The old spelling still finds the entry, since the search
  // ignores letter case.
  recents->Add(nullptr, "/DOCS/doc 5.[ZUQ]EDITORTESTMETER");
  ASSERT_EQ(recents->Count(), 30);
  EXPECT_EQ(recents->ItemGet(29)->Path(), "/DOCS/doc 5.[ZUQ]EDITORTESTMETER");
  EXPECT_EQ(recents->ItemGet(3)->Name(), "Doc 6");
  EXPECT_EQ(recents->IndexOf("/docs/Doc 5" + std::string(CEditorTest_MeterExt)), 29);
  EXPECT_EQ(recents->IndexOf("/docs/Doc 1" + std::string(CEditorTest_MeterExt)), -1);
}

TEST_F(ToolEditorTest, RecentEntriesCountTheLinesOfAMeasuringToolAndUpdateKeepsTheDate) {
  std::unique_ptr<TTool> meter(TTool::CreateOf(TToolEditorTest_Meter::StaticClass(), nullptr));
  std::unique_ptr<TTool> note(TTool::CreateOf(TToolEditorTest_Note::StaticClass(), nullptr));
  TDataLines* lines = static_cast<TToolMeasurement*>(meter.get())->DataLinesGet();
  lines->AddNew(static_cast<TColor>(0x0000FF), 0);
  lines->AddNew(static_cast<TColor>(0x00FF00), 0);

  std::unique_ptr<TRecentOpenTools> recents(Create<TRecentOpenTools>(nullptr));
  // No file exists at this path: Add does not ask for one, only Cleanup and loading drop missing
  // documents. The returned entry is used again below, after another Add and an Update.
  TRecentOpenTool* entry = recents->Add(meter.get(), "/d/A.x");
  EXPECT_EQ(entry->LinesCount(), 2);
  EXPECT_EQ(recents->Add(note.get(), "/d/N.y")->LinesCount(), 0);

  // A fixed date, so that a date renewed by Update would show up.
  entry->DateOpenedSet(TDateTime(46000.5));
  lines->AddNew(static_cast<TColor>(0xFF0000), 0);
  // Update finds the entry by its old path, ignoring letter case, so "/D/a.X" matches "/d/A.x". It
  // then sets the new path and counts the tool's lines again, now 3, and leaves the date alone.
  recents->Update(meter.get(), "/D/a.X", "/d/B.x");
  ASSERT_EQ(recents->Count(), 2);
  EXPECT_EQ(entry->Path(), "/d/B.x");
  EXPECT_EQ(entry->LinesCount(), 3);
  EXPECT_EQ(entry->DateOpened().Value, 46000.5);

  // An old path that is not listed changes nothing. Update never adds an entry.
  recents->Update(meter.get(), "/d/Unknown.x", "/d/C.x");
  EXPECT_EQ(recents->IndexOf("/d/C.x"), -1);
  EXPECT_EQ(recents->Count(), 2);
}

TEST_F(ToolEditorTest, CleanupDropsEntriesWithoutFilesAndSortOrdersByDateKeepingTies) {
  // The entries are added out of date order, with two files missing. Cleanup drops "Gone" and
  // "GoneToo". Sort then gives 46001, 46002, 46002, 46003, and the two equal dates keep the order
  // in which they were added, "TieA" before "TieB".
  struct {
    const char* Name;
    double Date;
    bool Exists;
  } const entries[] = {
      {"Late", 46003, true}, {"Gone", 46000, false}, {"Early", 46001, true},
      {"TieA", 46002, true}, {"TieB", 46002, true},  {"GoneToo", 45000, false},
  };
  std::unique_ptr<TRecentOpenTools> recents(Create<TRecentOpenTools>(nullptr));
  for (const auto& e : entries) {
    if (e.Exists) EditorTest_FileWrite(Doc(e.Name), "x");
    recents->Add(nullptr, Doc(e.Name))->DateOpenedSet(TDateTime(e.Date));
  }
  recents->Cleanup();
  recents->Sort();
  std::vector<std::string> names;
  for (int32_t i = 0; i < recents->Count(); ++i) names.push_back(recents->ItemGet(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Early", "TieA", "TieB", "Late"}));
}

// --- Slot settings file ------------------------------------------------------------------------------

TEST_F(ToolEditorTest, SlotSettingsMatchTheGoldenAndSaveUnchangedAfterReload) {
  // The recents must exist to survive the load; the golden names their
  // folder "{TOOLS}".
  for (const char* name : {"Hall", "Kitchen", "Garden"}) EditorTest_FileWrite(Doc(name), "x");
  std::string golden = DataPointsTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/ToolEditor_Golden.[zuq]tool");
  ASSERT_FALSE(golden.empty());
  // The folder differs between runs, so the golden file holds a placeholder; 7 is the length of
  // "{TOOLS}". The loop ends when no placeholder is left.
  for (size_t at; (at = golden.find("{TOOLS}")) != std::string::npos;) golden.replace(at, 7, FTools);

  std::unique_ptr<TToolEditorSlot_Settings> settings(
      Create<TToolEditorSlot_Settings>(nullptr, std::string(CEditorTest_MeterExt)));
  struct {
    const char* Name;
    double Date;
    int32_t Lines;
  } const recents[] = {{"Garden", 46000.25, 0}, {"Hall", 46001.5, 3}, {"Kitchen", 46001.75, 12}};
  for (const auto& r : recents) {
    TRecentOpenTool* entry = settings->Recents()->Add(nullptr, Doc(r.Name));
    entry->DateOpenedSet(TDateTime(r.Date));
    entry->LinesCountSet(r.Lines);
  }
  settings->ToolPathSet(Doc("Kitchen"));
  // Adding recents and setting the path both count as changes. Save clears the flag, which is
  // checked right after it.
  EXPECT_TRUE(settings->Modified());

  const std::string first = FHome.Root() + "/first.[zuq]tool";
  settings->Save(first);
  EXPECT_FALSE(settings->Modified());
  EXPECT_EQ(DataPointsTestFileRead(first), golden);

  std::unique_ptr<TToolEditorSlot_Settings> fresh(
      Create<TToolEditorSlot_Settings>(nullptr, std::string(CEditorTest_MeterExt)));
  // A load must leave the settings unmodified, otherwise each start of the editor would write
  // files that nobody changed.
  fresh->Load(first);
  EXPECT_FALSE(fresh->Modified());
  EXPECT_EQ(fresh->ToolPath(), Doc("Kitchen"));
  ASSERT_EQ(fresh->Recents()->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh->Recents()->ItemGet(i)->Path(), Doc(recents[i].Name));
    EXPECT_EQ(fresh->Recents()->ItemGet(i)->LinesCount(), recents[i].Lines);
    // The date passes through text, so it is compared with a tolerance: a millionth of a day is
    // about 0.09 seconds.
    EXPECT_NEAR(fresh->Recents()->ItemGet(i)->DateOpened().Value, recents[i].Date, 1e-6);
  }
  const std::string second = FHome.Root() + "/second.[zuq]tool";
  // Writing what was just read gives the same bytes, so nothing is lost on the way. The line
  // counts 3 and 12 can only come from the settings file, because the documents themselves hold
  // just "x".
  fresh->Save(second);
  EXPECT_EQ(DataPointsTestFileRead(second), golden);
}

TEST_F(ToolEditorTest, SlotSettingsWithAHostileCountFailBoundedAndKeepTheirValues) {
  const std::string path = FHome.Root() + "/hostile.[zuq]tool";
  // One real entry, a count far beyond it, and a tool path with the right extension. A load that
  // applied values as it read them would leave "/x" or "/evil" in the settings before it failed.
  EditorTest_FileWrite(path, "Recents.0.Path=/x.[zuq]editortestmeter\r\nRecents.Count=2000000000\r\nToolPath=/evil"
                             + std::string(CEditorTest_MeterExt) + "\r\n");
  std::unique_ptr<TToolEditorSlot_Settings> settings(
      Create<TToolEditorSlot_Settings>(nullptr, std::string(CEditorTest_MeterExt)));
  EditorTest_FileWrite(Doc("Mine"), "x");
  settings->Recents()->Add(nullptr, Doc("Mine"));
  settings->ToolPathSet(Doc("Mine"));

  // The time limit shows that the count is refused up front. Making two thousand million entries
  // first would take far longer than five seconds or use up the memory.
  const auto start = std::chrono::steady_clock::now();
  try {
    settings->Load(path);
    ADD_FAILURE() << "a count of two thousand million entries was accepted";
  } catch (const EkyxRTTI_ObjectStorageError& E) {
    EXPECT_NE(E.Message().find("Recents.Count"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("2000000000"), std::string::npos) << E.Message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A failed load keeps everything the settings held before it: the old path and the single old
  // entry.
  EXPECT_EQ(settings->ToolPath(), Doc("Mine"));
  ASSERT_EQ(settings->Recents()->Count(), 1);
  EXPECT_EQ(settings->Recents()->ItemGet(0)->Path(), Doc("Mine"));

  // The editor starts: it reports the slot file it could not read, that
  // slot starts new and empty, the other slots load, and the damaged file
  // is never written over.
  const std::string slotFile = SlotFile("EditorTestMeter");
  const std::string damaged = DataPointsTestFileRead(path);
  // The files of both slots have to be in place before Editor() is called, since they are read
  // while the editor is created.
  EditorTest_FileWrite(slotFile, damaged);
  MeterDocWrite(Doc("Hall"), "hall");
  EditorTest_FileWrite(Doc("Memo", CEditorTest_NoteExt), "Description=memo\r\n");
  EditorTest_FileWrite(SlotFile("EditorTestNote"), "ToolPath=" + Doc("Memo", CEditorTest_NoteExt) + "\r\n");
  auto editor = Editor();
  const std::vector<std::string> reports = FReports->Messages();
  // Exactly one report: the damaged file is reported once, and slots that simply have no settings
  // file are no error.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("2000000000"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("EditorTestMeter.[zuq]tool"), std::string::npos) << reports[0];
  TToolEditorSlot* meter = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
  EXPECT_TRUE(meter->SettingsFileKept());
  EXPECT_EQ(meter->PathKind(), tepkNew);
  EXPECT_EQ(meter->Settings()->ToolPath(), "");
  EXPECT_EQ(meter->Settings()->Recents()->Count(), 0);
  TToolEditorSlot* note = SlotOf(editor.get(), TToolEditorTest_Note::StaticClass());
  EXPECT_FALSE(note->SettingsFileKept());
  EXPECT_EQ(note->PathKind(), tepkExisting);
  EXPECT_EQ(note->Path(), Doc("Memo", CEditorTest_NoteExt));

  // Opening a document marks the settings as modified, so the Save below has a reason to write
  // them. Without this step the unchanged file would prove nothing about SettingsFileKept.
  meter->Open(Doc("Hall"));
  ASSERT_TRUE(meter->Settings()->Modified());
  editor->Save();
  EXPECT_EQ(DataPointsTestFileRead(slotFile), damaged);
}

TEST_F(ToolEditorTest, RecentListsAboveTheLimitAreRefusedBeforeTheirEntriesAreMade) {
  // 30 is the last accepted count and 31 the first refused one. The larger counts show that the
  // refusal does not depend on how many entries really follow.
  struct {
    int32_t Count;
    bool Refused;
  } const cases[] = {{30, false}, {31, true}, {40, true}, {1000000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Count);
    // Existing documents, so that only the limit can drop an entry; a
    // million entries are listed by their count alone.
    std::string text = "Recents.Count=" + std::to_string(c.Count) + "\r\n";
    for (int32_t i = 0; i < std::min(c.Count, 40); ++i) {
      const std::string doc = Doc("Doc " + std::to_string(i));
      EditorTest_FileWrite(doc, "x");
      // The dates rise with the index, so file order and date order agree and the last entry is
      // the newest one.
      text += "Recents." + std::to_string(i) + ".DateOpened=" + std::to_string(46000 + i) + "\r\n";
      text += "Recents." + std::to_string(i) + ".Path=" + doc + "\r\n";
    }
    const std::string path = FHome.Root() + "/long.[zuq]tool";
    EditorTest_FileWrite(path, text);
    std::unique_ptr<TToolEditorSlot_Settings> settings(
        Create<TToolEditorSlot_Settings>(nullptr, std::string(CEditorTest_MeterExt)));
    const auto start = std::chrono::steady_clock::now();
    if (!c.Refused) {
      settings->Load(path);
      ASSERT_EQ(settings->Recents()->Count(), c.Count);
      EXPECT_EQ(settings->Recents()->ItemGet(c.Count - 1)->Name(), "Doc " + std::to_string(c.Count - 1));
      continue;
    }
    try {
      settings->Load(path);
      ADD_FAILURE() << "a list of " << c.Count << " recent entries was accepted";
    } catch (const EkyxRTTI_ObjectStorageError& E) {
      EXPECT_NE(E.Message().find("\"Recents.Count\""), std::string::npos) << E.Message();
      // The message has to name the key and the count it found, so that a reader of the report can
      // locate the bad line. The limit's own number is left open here.
      EXPECT_NE(E.Message().find("the count " + std::to_string(c.Count) + " is above the limit of"),
                std::string::npos)
          << E.Message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(settings->Recents()->Count(), 0);
  }
}

TEST_F(ToolEditorTest, SlotSettingsForgetPathsOfOtherKindsOfFiles) {
  // An entry is kept when the extension of its file name, in any letter case, is the slot's. Only
  // the part from the last dot counts: "a.b.[zuq]editortestmeter" is kept, while the same name
  // with ".bak" added is dropped. An extension on a folder does not count for the file inside it.
  const struct {
    const char* Name;
    bool Kept;
  } files[] = {
      {"notes.txt", false},
      {"Hall.[zuq]editortestmeter", true},
      {"Other.[zuq]editortestnote", false},
      {"Upper.[ZUQ]EDITORTESTMETER", true},
      {".[zuq]editortestmeter", false},  // all its dots lead the name: no extension
      {"..[zuq]editortestmeter", false},
      {"a.b.[zuq]editortestmeter", true},
      {"Folder.[zuq]editortestmeter/plain", false},
      {"Hall.[zuq]editortestmeter.bak", false},
  };
  std::string text;
  std::vector<std::string> kept;
  for (size_t i = 0; i < std::size(files); ++i) {
    // Every listed file exists, so an entry can be dropped only because of its name. The helper
    // also makes the folder for the "Folder.[zuq]editortestmeter/plain" case.
    EditorTest_FileWrite(FTools + files[i].Name, "x");
    text += "Recents." + std::to_string(i) + ".Path=" + FTools + files[i].Name + "\r\n";
    if (files[i].Kept) kept.push_back(FTools + files[i].Name);
  }
  const std::string path = FHome.Root() + "/mixed.[zuq]tool";
  // The count follows its entries here and comes before them in the test of the limit: the order
  // of the keys does not matter. The tool path is an existing text file and is still forgotten,
  // because of its extension.
  EditorTest_FileWrite(path, text + "Recents.Count=" + std::to_string(std::size(files)) + "\r\nToolPath=" + FTools +
                                 "notes.txt\r\n");
  std::unique_ptr<TToolEditorSlot_Settings> settings(
      Create<TToolEditorSlot_Settings>(nullptr, std::string(CEditorTest_MeterExt)));
  settings->Load(path);
  EXPECT_EQ(settings->ToolPath(), "");
  std::vector<std::string> paths;
  for (int32_t i = 0; i < settings->Recents()->Count(); ++i) paths.push_back(settings->Recents()->ItemGet(i)->Path());
  EXPECT_EQ(paths, kept);
  // Dropping foreign paths while loading does not count as a change, so it alone causes no write
  // of the settings file.
  EXPECT_FALSE(settings->Modified());
}

// --- Slots -----------------------------------------------------------------------------------------------

TEST_F(ToolEditorTest, NewSlotTakesTheFirstFreeDefaultNameAndIsNotModified) {
  EditorTest_FileWrite(Doc("Meter"), "taken");
  EditorTest_FileWrite(Doc("Meter (1)"), "taken");
  auto slot = Slot();
  EXPECT_EQ(slot->Path(), Doc("Meter"));  // the default path before anything is known
  EXPECT_EQ(slot->DialogFilesFilter(), "Meter (*.[zuq]editortestmeter)|*.[zuq]editortestmeter");

  // The first call makes the tool and looks for a free name. "Meter" and "Meter (1)" exist, so the
  // document becomes "Meter (2)". Until then Path gives the plain default without looking at the
  // disk.
  TTool* tool = slot->Tool();
  EXPECT_EQ(slot->Path(), Doc("Meter (2)"));
  EXPECT_EQ(slot->PathKind(), tepkNew);
  EXPECT_FALSE(slot->Modified());
  EXPECT_EQ(tool->Name(), "Meter (2)");
  EXPECT_EQ(slot->Settings()->ToolPath(), Doc("Meter (2)"));
  EXPECT_EQ(FEvents.Calls, (std::vector<std::string>{"load Meter (2)"}));
  // A second call returns the same tool. It exists only in memory until Save, so its path is
  // chosen but no file is there yet.
  EXPECT_EQ(slot->Tool(), tool);
  EXPECT_FALSE(FileExists(Doc("Meter (2)")));
  EXPECT_EQ(DataPointsTestFileRead(Doc("Meter")), "taken");

  // A change to the tool reaches the slot's modified flag by itself; nobody has to set it.
  tool->DescriptionSet("changed");
  EXPECT_TRUE(slot->Modified());
  slot->Save();
  EXPECT_TRUE(FileExists(Doc("Meter (2)")));
  EXPECT_EQ(slot->PathKind(), tepkExisting);
  EXPECT_FALSE(slot->Modified());
  EXPECT_EQ(DataPointsTestFileRead(Doc("Meter")), "taken");
  EXPECT_EQ(DataPointsTestFileRead(Doc("Meter (1)")), "taken");
}

TEST_F(ToolEditorTest, OpenReadsTheDocumentListsItAndCloseCallsClosing) {
  MeterDocWrite(Doc("Hall"), "hall", 2);
  auto slot = Slot();
  slot->Open(Doc("Hall"));
  EXPECT_EQ(slot->PathKind(), tepkExisting);
  EXPECT_FALSE(slot->Modified());
  EXPECT_EQ(slot->Tool()->Description(), "hall");
  EXPECT_EQ(slot->Tool()->Name(), "Hall");
  ASSERT_EQ(slot->Settings()->Recents()->Count(), 1);
  EXPECT_EQ(slot->Settings()->Recents()->ItemGet(0)->LinesCount(), 2);
  // Opening changes the recents and the tool path, so the settings need saving although the
  // document itself is unmodified.
  EXPECT_TRUE(slot->Settings()->Modified());

  slot->Tool()->DescriptionSet("other");
  EXPECT_TRUE(slot->Modified());
  const int closing = TToolEditorTest_Meter::ClosingCalls;
  // Close drops the tool together with its unsaved description. The next call of Tool() makes
  // another one from the file.
  slot->Close();
  EXPECT_EQ(TToolEditorTest_Meter::ClosingCalls, closing + 1);
  EXPECT_EQ(slot->ToolExisting(), nullptr);
  EXPECT_FALSE(slot->Modified());
  // The document was not saved: the tool made again reads it from disk.
  EXPECT_EQ(slot->Tool()->Description(), "hall");

  // Naming the tool by a path change announces nothing to the slot.
  slot->PathSet(Doc("Elsewhere"));
  EXPECT_EQ(slot->Tool()->Name(), "Elsewhere");
  EXPECT_FALSE(slot->Modified());
}

TEST_F(ToolEditorTest, RenamedToolIsSavedUnderItsNameAndTheOldDocumentRemoved) {
  MeterDocWrite(Doc("Hall"), "hall", 1);
  auto slot = Slot();
  slot->Open(Doc("Hall"));
  slot->Tool()->NameSet("Stage");
  // This is the path the tool's name asks for: the document's folder, the new name and the slot's
  // extension. The file on disk moves only when the slot is saved.
  EXPECT_EQ(slot->NamePathGet(), Doc("Stage"));
  slot->Save();

  EXPECT_FALSE(FileExists(Doc("Hall")));
  EXPECT_TRUE(FileExists(Doc("Stage")));
  EXPECT_EQ(slot->Path(), Doc("Stage"));
  EXPECT_EQ(slot->Settings()->ToolPath(), Doc("Stage"));
  TRecentOpenTools* recents = slot->Settings()->Recents();
  // The rename updates the existing entry. With a second one, the list would go on naming a
  // document that the save has just removed.
  ASSERT_EQ(recents->Count(), 1);
  EXPECT_EQ(recents->ItemGet(0)->Path(), Doc("Stage"));
  EXPECT_FALSE(slot->Modified());
}

TEST_F(ToolEditorTest, SavingNeverWritesOverNorRemovesAnotherFile) {
  // One row per situation: Arrange fills an empty tools folder, the slot opens one document,
  // perhaps renames its tool, and saves. Kept compares bytes, so it suits files the save must not
  // touch. Stay asks only for existence, which suits links, whose content changes with the file
  // they share.
  struct TCase {
    const char* What;
    std::function<void(ToolEditorTest&)> Arrange;  // files on disk
    std::string Open;                              // the document the slot opens
    std::string Rename;                            // "" keeps the name
    std::string Written;                           // where the document goes
    std::vector<std::pair<std::string, std::string>> Kept;  // files with their bytes afterwards
    std::vector<std::string> Gone;
    std::vector<std::string> Stay;  // names that must still exist
  };
  const std::string meter = CEditorTest_MeterExt;
  const std::string longName = "Measurement of the loudspeaker in the great hall A";  // the greatest length
  // The cases below cut the name at fixed places, so it must have exactly the greatest length, 50.
  // With " (1)" 46 characters are left (46 + 4 = 50), with " (10)" only 45 (45 + 5 = 50).
  ASSERT_EQ(longName.size(), static_cast<size_t>(CToolNameLengthMax));
  const std::vector<TCase> cases = {
      {"renamed to the name of another document",
       [](ToolEditorTest& T) {
         // "B" belongs to another document, so the save goes to "B (1)". "A" was the slot's own
         // file and is removed after the move.
         T.MeterDocWrite(T.Doc("A"), "a");
         EditorTest_FileWrite(T.Doc("B"), "B's own bytes");
       },
       "A" + meter, "B", "B (1)" + meter, {{"B" + meter, "B's own bytes"}}, {"A" + meter}, {}},
      {"opened from a text file",
       [](ToolEditorTest& T) { EditorTest_FileWrite(T.FTools + "notes.txt", "Description=from notes\r\n"); },
       "notes.txt", "", "notes" + meter, {{"notes.txt", "Description=from notes\r\n"}}, {}, {}},
      {"opened from a text file whose tool name is taken",
       [](ToolEditorTest& T) {
         // A text file is only a source: the document is written beside it under the tool's
         // extension and the text file stays as it was. Since "notes" is already taken there, the
         // number is added as in a rename.
         EditorTest_FileWrite(T.FTools + "notes.txt", "Description=from notes\r\n");
         EditorTest_FileWrite(T.Doc("notes"), "other notes");
       },
       "notes.txt", "", "notes (1)" + meter,
       {{"notes.txt", "Description=from notes\r\n"}, {"notes" + meter, "other notes"}}, {}, {}},
      {"the old name is a link to the new one",
       [](ToolEditorTest& T) {
         T.MeterDocWrite(T.Doc("New"), "new");
         // "New" exists, but it is the very file the slot opened through "Old". It therefore
         // counts as the slot's own: it is written without a number, and the link is left in
         // place.
         ASSERT_EQ(::symlink(T.Doc("New").c_str(), T.Doc("Old").c_str()), 0);
       },
       "Old" + meter, "New", "New" + meter, {}, {}, {"Old" + meter}},
      {"the old name is a second name of the new document",
       [](ToolEditorTest& T) {
         T.MeterDocWrite(T.Doc("Second"), "second");
         // The same rule for a hard link, where neither name is the original: both lead to one
         // file, so "Second" is not treated as taken by someone else.
         ASSERT_EQ(::link(T.Doc("Second").c_str(), T.Doc("First").c_str()), 0);
       },
       "First" + meter, "Second", "Second" + meter, {}, {}, {"First" + meter}},
      {"renamed from its numbered file to the taken name it numbers",
       [](ToolEditorTest& T) {
         // "B" is taken, and the next candidate, "B (1)", is the file the slot already has. The
         // save stays there instead of moving on to "B (2)".
         T.MeterDocWrite(T.Doc("B (1)"), "b1");
         EditorTest_FileWrite(T.Doc("B"), "B's own bytes");
       },
       "B (1)" + meter, "B", "B (1)" + meter, {{"B" + meter, "B's own bytes"}}, {}, {}},
      {"renamed to a taken name of the greatest length",
       [&](ToolEditorTest& T) {
         T.MeterDocWrite(T.Doc("Own"), "own");
         EditorTest_FileWrite(T.Doc(longName), "long");
       },
       "Own" + meter, longName, longName.substr(0, 46) + " (1)" + meter, {{longName + meter, "long"}},
       {"Own" + meter}, {}},
      {"renamed to a taken name of the greatest length, numbers of two digits",
       [&](ToolEditorTest& T) {
         T.MeterDocWrite(T.Doc("Own"), "own");
         EditorTest_FileWrite(T.Doc(longName), "long");
         // With the numbers 1 to 9 taken as well, the next one needs two digits, so one more
         // character of the name has to go to stay within the limit.
         for (int n = 1; n <= 9; ++n)
           EditorTest_FileWrite(T.Doc(longName.substr(0, 46) + " (" + std::to_string(n) + ")"), "n");
       },
       "Own" + meter, longName, longName.substr(0, 45) + " (10)" + meter, {{longName + meter, "long"}},
       {"Own" + meter}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts from an empty folder and a new slot, so files and recents of the case
    // before cannot influence the numbering.
    std::filesystem::remove_all(FTools);
    c.Arrange(*this);
    auto slot = Slot();
    slot->Open(FTools + c.Open);
    if (!c.Rename.empty()) slot->Tool()->NameSet(c.Rename);
    // The text marks the bytes this save wrote, so they can be told apart from whatever Arrange
    // put into the file.
    slot->Tool()->DescriptionSet("saved by the slot");
    slot->Save();

    EXPECT_EQ(slot->Path(), FTools + c.Written);
    std::string folder, name, ext;
    PathSplitExt(c.Written, folder, name, ext);
    // The tool takes over the name that was really used, number included: a tool renamed to "B" is
    // called "B (1)" after the save.
    EXPECT_EQ(slot->Tool()->Name(), name);
    EXPECT_NE(DataPointsTestFileRead(FTools + c.Written).find("Description=saved by the slot"), std::string::npos);
    for (const auto& [file, bytes] : c.Kept) EXPECT_EQ(DataPointsTestFileRead(FTools + file), bytes) << file;
    for (const std::string& file : c.Gone) EXPECT_FALSE(PathEntryExists(FTools + file)) << file;
    EXPECT_EQ(slot->Settings()->Recents()->Count(), 1);
    EXPECT_EQ(slot->Settings()->Recents()->ItemGet(0)->Path(), FTools + c.Written);
    for (const std::string& file : c.Stay) EXPECT_TRUE(PathEntryExists(FTools + file)) << file;

    // The document stays where it went: a later save writes the same file.
    slot->Tool()->DescriptionSet("saved again");
    // Because the tool now carries the numbered name, the second save finds its own file and does
    // not count on from "B (1)" to "B (2)".
    slot->Save();
    EXPECT_EQ(slot->Path(), FTools + c.Written);
    EXPECT_NE(DataPointsTestFileRead(FTools + c.Written).find("Description=saved again"), std::string::npos);
  }
}

TEST_F(ToolEditorTest, ANewDocumentNeverWritesOverAFileThatAppearedAtItsPath) {
  auto slot = Slot();
  // Making the tool settles the path while "Meter" is still free. The file written afterwards
  // takes that name, so Save has to look at the disk again and cannot rely on the earlier choice.
  slot->Tool();
  ASSERT_EQ(slot->Path(), Doc("Meter"));
  EditorTest_FileWrite(Doc("Meter"), "someone else's");
  slot->Save();
  EXPECT_EQ(DataPointsTestFileRead(Doc("Meter")), "someone else's");
  EXPECT_EQ(slot->Path(), Doc("Meter (1)"));
  EXPECT_TRUE(FileExists(Doc("Meter (1)")));
}

TEST_F(ToolEditorTest, SaveAsMovesLaterSavesToTheNewFolder) {
  MeterDocWrite(Doc("Hall"), "hall");
  auto slot = Slot();
  slot->Open(Doc("Hall"));
  FEvents.Calls.clear();
  const std::string other = FHome.Root() + "/elsewhere/";
  // The target folder does not exist yet; saving creates it. The tool is announced again as loaded
  // under its new name, and the document it came from stays, because this is a copy and not a
  // rename.
  slot->SaveAs(other + "Copy" + CEditorTest_MeterExt);
  EXPECT_EQ(FEvents.Calls, (std::vector<std::string>{"load Copy"}));
  EXPECT_EQ(slot->PathKind(), tepkExisting);
  EXPECT_TRUE(FileExists(Doc("Hall")));

  // From here on the slot belongs to the new folder: the rename replaces "Copy" there, and nothing
  // named "Renamed" appears in the tools folder.
  slot->Tool()->NameSet("Renamed");
  slot->Save();
  EXPECT_TRUE(FileExists(other + "Renamed" + CEditorTest_MeterExt));
  EXPECT_FALSE(FileExists(other + "Copy" + CEditorTest_MeterExt));
  EXPECT_TRUE(FileExists(Doc("Hall")));
  EXPECT_FALSE(FileExists(Doc("Renamed")));
  // "Hall" from opening and one entry for the copy, which the later rename updated in place.
  EXPECT_EQ(slot->Settings()->Recents()->Count(), 2);
}

TEST_F(ToolEditorTest, CancelChangesReadsAnExistingDocumentAgainAndMakesANewOneAfresh) {
  MeterDocWrite(Doc("Hall"), "hall");
  auto slot = Slot();
  slot->Open(Doc("Hall"));
  slot->Tool()->DescriptionSet("unsaved");
  slot->CancelChanges();
  EXPECT_EQ(slot->Tool()->Description(), "hall");
  EXPECT_EQ(slot->Path(), Doc("Hall"));
  EXPECT_FALSE(slot->Modified());

  auto fresh = Slot();
  fresh->Tool()->DescriptionSet("unsaved");
  EXPECT_EQ(fresh->Path(), Doc("Meter"));
  // The name was free when the tool was made and is taken now. Making a new document afresh
  // searches for a name again, so the slot moves on to "Meter (1)" and leaves the file alone.
  EditorTest_FileWrite(Doc("Meter"), "appeared meanwhile");
  fresh->CancelChanges();
  EXPECT_EQ(fresh->Tool()->Description(), "");
  EXPECT_EQ(fresh->Path(), Doc("Meter (1)"));
  EXPECT_EQ(fresh->PathKind(), tepkNew);
  EXPECT_FALSE(fresh->Modified());
}

TEST_F(ToolEditorTest, ADocumentThatCannotBeReadLeavesNoToolToSaveOverIt) {
  // The bad count comes before a readable description. A slot that kept the half-read tool could
  // later save it over this file and lose "kept".
  const std::string hostile = "DataLines.Count=2000000000\r\nDescription=kept\r\n";
  EditorTest_FileWrite(Doc("Broken"), hostile);
  MeterDocWrite(Doc("Hall"), "hall");
  auto slot = Slot();
  EXPECT_THROW(slot->Open(Doc("Broken")), EkyxRTTI_ObjectStorageError);
  EXPECT_EQ(slot->ToolExisting(), nullptr);
  // The slot is as it was before: a new document under the default name.
  EXPECT_EQ(slot->Path(), Doc("Meter"));
  EXPECT_EQ(slot->PathKind(), tepkNew);
  EXPECT_EQ(slot->Settings()->ToolPath(), "");
  EXPECT_FALSE(slot->Settings()->Modified());

  // After a document of its own, the slot goes back to it.
  slot->Open(Doc("Hall"));
  // Clears the flag set by opening "Hall", so the check below shows whether the failed Open marks
  // the settings.
  slot->Settings()->ModifiedSet(false);
  EXPECT_THROW(slot->Open(Doc("Broken")), EkyxRTTI_ObjectStorageError);
  // The slot returns to the path of "Hall" but holds no tool: the former one is already gone. The
  // call of Tool() further down reads "Hall" from disk again.
  EXPECT_EQ(slot->ToolExisting(), nullptr);
  EXPECT_EQ(slot->Path(), Doc("Hall"));
  EXPECT_EQ(slot->PathKind(), tepkExisting);
  EXPECT_EQ(slot->Settings()->ToolPath(), Doc("Hall"));
  EXPECT_FALSE(slot->Settings()->Modified());
  EXPECT_EQ(slot->Settings()->Recents()->Count(), 1);
  EXPECT_EQ(slot->Tool()->Description(), "hall");
  EXPECT_EQ(DataPointsTestFileRead(Doc("Broken")), hostile);

  // A last document that cannot be read: the editor reports it and leaves
  // the slot without a tool, and the next start does the same.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // Only the first round writes the settings file. The second one starts from what the first
    // editor left behind.
    if (start == 0) EditorTest_FileWrite(SlotFile("EditorTestMeter"), "ToolPath=" + Doc("Broken") + "\r\n");
    auto editor = Editor();
    TToolEditorSlot* meter = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
    // The start only checks that the file is there and does not read it, so a broken document
    // still counts as existing until its tool is needed.
    ASSERT_EQ(meter->PathKind(), tepkExisting);
    const size_t before = FReports->Messages().size();
    // LastToolSet hands the error to the exception handler and returns normally, where Open on a
    // slot throws to its caller. The identifier is kept although no tool could be made.
    EXPECT_NO_THROW(editor->LastToolSet("EditorTestMeter"));
    EXPECT_EQ(editor->LastTool(), "EditorTestMeter");
    EXPECT_EQ(meter->ToolExisting(), nullptr);
    const std::vector<std::string> reports = FReports->Messages();
    // The recorder collects reports for the whole test, so each round compares with the count
    // taken just before.
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_NE(reports.back().find("Broken"), std::string::npos) << reports.back();
    EXPECT_NE(reports.back().find("2000000000"), std::string::npos) << reports.back();
    editor->Save();
    EXPECT_EQ(DataPointsTestFileRead(Doc("Broken")), hostile);
  }

  // Opening it in the editor never makes it the document of the next start.
  {
    auto editor = Editor();
    TToolEditorSlot* meter = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
    meter->Open(Doc("Hall"));
    // The failed Open puts "Hall" back into the settings, and that is what the Save below writes.
    // The next start therefore loads "Hall" without a report.
    EXPECT_THROW(meter->Open(Doc("Broken")), EkyxRTTI_ObjectStorageError);
    editor->Save();
  }
  const size_t before = FReports->Messages().size();
  auto editor = Editor();
  editor->LastToolSet("EditorTestMeter");
  EXPECT_EQ(FReports->Messages().size(), before);
  EXPECT_EQ(SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass())->Tool()->Description(), "hall");
}

TEST_F(ToolEditorTest, LockKeepsTheSlotAndItsSettingsUnmodified) {
  auto slot = Slot();
  slot->Tool();
  // Making the tool has stored its path in the settings, so the flag is cleared first. Otherwise
  // the checks after Unlock could not tell old changes from those made under the lock.
  slot->Settings()->ModifiedSet(false);
  slot->Lock();
  slot->Tool()->DescriptionSet("locked");
  slot->Settings()->ToolPathSet("/x");
  // Changes made under the lock are not made up for on unlocking: the flags stay clear although
  // the values have changed. Only changes from here on are noted again.
  slot->Unlock();
  EXPECT_FALSE(slot->Modified());
  EXPECT_FALSE(slot->Settings()->Modified());
  slot->Tool()->DescriptionSet("unlocked");
  EXPECT_TRUE(slot->Modified());
}

// --- Slots and editor ------------------------------------------------------------------------------------

TEST_F(ToolEditorTest, WithoutSettingsFilesEverySlotStartsNewWithNoRecents) {
  auto editor = Editor();
  const TToolRegistrations* registry = ToolRegistrationsGet();
  // One slot per registered class, in the order of the registry, so the same index fits both
  // lists. This includes all classes in the registry, not just the two of this test.
  ASSERT_EQ(editor->Slots()->Count(), registry->Count());
  for (int32_t i = 0; i < editor->Slots()->Count(); ++i) {
    TToolEditorSlot* slot = editor->Slots()->ItemByIndexGet(i);
    EXPECT_EQ(slot->ToolClass(), registry->ItemGet(i)->ToolClass);
    EXPECT_EQ(slot->PathKind(), tepkNew);
    EXPECT_EQ(slot->Settings()->Recents()->Count(), 0);
    // Starting the editor makes no tools. They come into being when first asked for, which is why
    // no load event is expected either.
    EXPECT_EQ(slot->ToolExisting(), nullptr);
  }
  EXPECT_EQ(editor->LastTool(), "");
  EXPECT_FALSE(editor->Slots()->Modified());
  EXPECT_EQ(editor->Slots()->Selected(), nullptr);
  EXPECT_TRUE(FEvents.Calls.empty());
  // Nothing modified: saving writes no settings file.
  editor->Save();
  EXPECT_FALSE(FileExists(ApplicationFolderGet(1, "") + "EditorTestMeter.[zuq]tool"));
}

TEST_F(ToolEditorTest, SettingsOfAllSlotsCarryTheDocumentAndRecentsToTheNextStart) {
  MeterDocWrite(Doc("Hall"), "hall", 1);
  MeterDocWrite(Doc("Kitchen"), "kitchen");
  MeterDocWrite(Doc("Garden"), "garden");
  {
    auto editor = Editor();
    TToolEditorSlot* slot = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
    slot->Open(Doc("Garden"));
    slot->Open(Doc("Kitchen"));
    slot->Open(Doc("Hall"));
    slot->Tool()->NameSet("Stage");  // renamed, not saved
    // This writes the settings of the slots, not their documents. The tool path stored is "Stage",
    // the name the tool asks for, although no such file exists.
    editor->Save();
    EXPECT_FALSE(slot->Settings()->Modified());
  }
  const std::string settingsFile = ApplicationFolderGet(1, "") + "EditorTestMeter.[zuq]tool";
  ASSERT_TRUE(FileExists(settingsFile));
  EXPECT_NE(DataPointsTestFileRead(settingsFile).find("ToolPath=" + Doc("Stage")), std::string::npos);
  {
    // The renamed document was never written: the slot starts new.
    auto editor = Editor();
    EXPECT_EQ(SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass())->PathKind(), tepkNew);
  }

  // With the path of an existing document, the next start opens it.
  {
    auto editor = Editor();
    TToolEditorSlot* slot = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
    slot->Open(Doc("Hall"));
    editor->Save();
  }
  // Removed between two starts, so the next one has to drop this entry by itself. That leaves
  // "Garden" and "Hall" and does not mark the settings as modified.
  std::filesystem::remove(Doc("Kitchen"));
  auto editor = Editor();
  TToolEditorSlot* slot = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
  EXPECT_EQ(slot->Path(), Doc("Hall"));
  EXPECT_EQ(slot->PathKind(), tepkExisting);
  EXPECT_EQ(slot->ToolExisting(), nullptr);
  std::vector<std::string> names;
  for (int32_t i = 0; i < slot->Settings()->Recents()->Count(); ++i)
    names.push_back(slot->Settings()->Recents()->ItemGet(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Garden", "Hall"}));
  EXPECT_FALSE(slot->Settings()->Modified());

  FEvents.Calls.clear();
  // Choosing the last tool selects its slot and makes its tool, which reads "Hall" now. Only a
  // load event follows; activation is a separate call.
  editor->LastToolSet("EditorTestMeter");
  EXPECT_EQ(editor->LastTool(), "EditorTestMeter");
  EXPECT_EQ(editor->Slots()->Selected(), slot);
  ASSERT_NE(slot->ToolExisting(), nullptr);
  EXPECT_EQ(slot->Tool()->Description(), "hall");
  EXPECT_EQ(FEvents.Calls, (std::vector<std::string>{"load Hall"}));
}

// The start checks the documents of all slots at once: each slot keeps
// exactly its own entries whose files exist, whatever the other slots list.
TEST_F(ToolEditorTest, TheStartDropsEachSlotsMissingDocumentsAndNoOthers) {
  struct TRecent {
    const char* Name;
    bool Exists;
  };
  // Present and missing files alternate differently in the two slots. If the results of the common
  // check were shifted or mixed up between slots, the names left over would differ from the
  // expected M0, M2, M3, M5 and N1, N2.
  struct {
    const char* ToolId;
    const char* Ext;
    std::vector<TRecent> Recents;
    const char* ToolPath;  // "" for none
    bool ToolPathExists;
  } const slots[] = {
      {"EditorTestMeter",
       CEditorTest_MeterExt,
       {{"M0", true}, {"M1", false}, {"M2", true}, {"M3", true}, {"M4", false}, {"M5", true}},
       "M6",
       false},
      {"EditorTestNote", CEditorTest_NoteExt, {{"N0", false}, {"N1", true}, {"N2", true}}, "N1", true},
  };
  for (const auto& slot : slots) {
    std::string text;
    for (size_t r = 0; r < slot.Recents.size(); ++r) {
      const std::string path = Doc(slot.Recents[r].Name, slot.Ext);
      if (slot.Recents[r].Exists) EditorTest_FileWrite(path, "x");
      const std::string key = "Recents." + std::to_string(r) + ".";
      text += key + "DateOpened=" + std::to_string(46000 + r) + "\r\n" + key + "Path=" + path + "\r\n";
    }
    text += "Recents.Count=" + std::to_string(slot.Recents.size()) + "\r\nToolPath=" + Doc(slot.ToolPath, slot.Ext) + "\r\n";
    EditorTest_FileWrite(SlotFile(slot.ToolId), text);
  }
  // A folder beside the documents under another document's name.
  FolderForce(Doc("M6", CEditorTest_MeterExt));

  auto editor = Editor();
  EXPECT_TRUE(FReports->Messages().empty());
  // Must list the classes in the same order as the rows above, because both are read with the same
  // index.
  const TToolClass classes[] = {TToolEditorTest_Meter::StaticClass(), TToolEditorTest_Note::StaticClass()};
  for (size_t s = 0; s < std::size(slots); ++s) {
    TToolEditorSlot* slot = SlotOf(editor.get(), classes[s]);
    std::vector<std::string> expected, names;
    for (const TRecent& r : slots[s].Recents)
      if (r.Exists) expected.push_back(r.Name);
    for (int32_t i = 0; i < slot->Settings()->Recents()->Count(); ++i)
      names.push_back(slot->Settings()->Recents()->ItemGet(i)->Name());
    EXPECT_EQ(names, expected) << slots[s].ToolId;
    EXPECT_EQ(slot->PathKind(), slots[s].ToolPathExists ? tepkExisting : tepkNew) << slots[s].ToolId;
    // Checks both directions: the note slot must have its stored path, and the meter slot must not
    // have kept the one that leads to a folder.
    EXPECT_EQ(slot->Path() == Doc(slots[s].ToolPath, slots[s].Ext), slots[s].ToolPathExists) << slots[s].ToolId;
    EXPECT_FALSE(slot->Settings()->Modified()) << slots[s].ToolId;
  }
}

TEST_F(ToolEditorTest, AnUnsavedRenameToAnotherDocumentKeepsTheSlotsDocumentForTheNextStart) {
  MeterDocWrite(Doc("A"), "mine");
  MeterDocWrite(Doc("B"), "someone else's");
  {
    auto editor = Editor();
    TToolEditorSlot* slot = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
    slot->Open(Doc("A"));
    // "B" is another existing document, so its path must not get into the settings; the next start
    // would open that document as the slot's own. The settings keep "A", whereas a rename to a
    // free name is stored.
    slot->Tool()->NameSet("B");  // not saved
    editor->Save();
  }
  auto editor = Editor();
  TToolEditorSlot* slot = SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass());
  EXPECT_EQ(slot->Path(), Doc("A"));
  EXPECT_EQ(slot->PathKind(), tepkExisting);
  EXPECT_EQ(slot->Tool()->Description(), "mine");
}

TEST_F(ToolEditorTest, LastToolIgnoresUnknownIdentifiersAndEventsReachEverySlot) {
  auto editor = Editor();
  // Identifiers are compared with their letter case, so "editortestmeter" is as unknown as the
  // other two, and the last tool stays empty.
  for (const char* text : {"", "editortestmeter", "Unknown"}) {
    editor->LastToolSet(text);
    EXPECT_EQ(editor->LastTool(), "") << text;
  }
  editor->LastToolSet("EditorTestNote");
  EXPECT_EQ(editor->LastTool(), "EditorTestNote");
  // A refused identifier leaves the former choice in place and does not clear it.
  for (const char* text : {"EDITORTESTMETER", "Nothing"}) {
    editor->LastToolSet(text);
    EXPECT_EQ(editor->LastTool(), "EditorTestNote") << text;
  }
  EXPECT_EQ(SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass())->ToolExisting(), nullptr);

  // Selecting the note has already loaded its tool, so the log is emptied first. Activate then has
  // to make the meter's tool and logs "load Meter" before "activate Meter", while the note adds
  // only its deactivation.
  FEvents.Calls.clear();
  SlotOf(editor.get(), TToolEditorTest_Meter::StaticClass())->Activate();
  SlotOf(editor.get(), TToolEditorTest_Note::StaticClass())->Deactivate();
  EXPECT_EQ(FEvents.Calls, (std::vector<std::string>{"load Meter", "activate Meter", "deactivate Note"}));

  // Modified reads any slot and sets all.
  SlotOf(editor.get(), TToolEditorTest_Note::StaticClass())->Tool()->DescriptionSet("x");
  EXPECT_TRUE(editor->Slots()->Modified());
  editor->Slots()->ModifiedSet(false);
  EXPECT_FALSE(editor->Slots()->Modified());
}

TEST_F(ToolEditorTest, SelectingASlotChecksTheClass) {
  auto editor = Editor();
  try {
    editor->Slots()->ItemGet(nullptr);
    ADD_FAILURE();
  } catch (const EAssertionFailed& E) {
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The message may go on after it.
    EXPECT_EQ(E.Message().rfind("Not assigned AToolClass", 0), 0u) << E.Message();
  }
  try {
    // A class with run-time type information that is not a tool: it is refused with its name in
    // the message, unlike the tool class without a slot below.
    editor->Slots()->ItemGet(TToolEditorTest_Events::StaticClass());
    ADD_FAILURE();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message().rfind("Wrong class = TToolEditorTest_Events", 0), 0u) << E.Message();
  }
  // A tool class without a slot selects nothing.
  EXPECT_EQ(editor->Slots()->ItemGet(TTool::StaticClass()), nullptr);
  // Neither the two refused classes nor the one without a slot has changed the last tool.
  EXPECT_EQ(editor->LastTool(), "");
  EXPECT_EQ(editor->Slots()->ItemGet(TToolEditorTest_Note::StaticClass()),
            SlotOf(editor.get(), TToolEditorTest_Note::StaticClass()));
}

}  // namespace
}  // namespace kyx
