// The sound-card list without hardware: the flat file names of instance
// identifiers, the card files' path encoding and its round trip through
// save and scan, the list file's edge cases, hostile list files, damaged
// card files and the module's texts.

#include "app/Sources/Soundcards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/Soundcards_TestSupport.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxSanitizerRuntime.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

class scFixture : public testing::Test {
protected:
  void SetUp() override {
    // The module's start registers the list's storage handler (it may run again).
    Soundcards_UnitRegister();
    if (const TkyxUnitEntry* entry = ModuleTestEntryFind("Soundcards")) entry->InitializeProc()();
    FPrevious = ApplicationExceptionHandlerSet(FRecorder);
  }
  void TearDown() override { ApplicationExceptionHandlerSet(FPrevious); }

  static TSoundcardsTestList ListCreate() { return TSoundcardsTestList(Create<TSoundcards>(nullptr)); }
  static TSoundcardsTestList ListLoad() {
    TSoundcardsTestList list = ListCreate();
    list->Load();
    return list;
  }
  static TSoundcard* CardAdd(TSoundcards* AList, const std::string& AID, const std::string& ACaption) {
    TSoundcard* card = AList->Add(Create<TSoundcard>(AList));
    card->IDSet(AID);
    card->CaptionSet(ACaption);
    return card;
  }
  static std::vector<std::string> Ids(const TSoundcards* AList) {
    std::vector<std::string> ids;
    for (int32_t i = 0; i < AList->Count(); ++i) ids.push_back(AList->ItemGet(i)->ID());
    return ids;
  }
  std::string Folder() const { return SoundcardsFolderGet(); }
  std::vector<std::string> Messages() { return FRecorder->Messages(); }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
  IRef<test::TApplicationExceptionRecorder> FRecorder{new test::TApplicationExceptionRecorder()};
  IRef<IkyxApplicationExceptionHandler> FPrevious;
};

// --- Flat file names ----------------------------------------------------------------------

TEST(scInstanceIdToFileName, GivesTheFlatNameOfEachIdentifier) {
  const struct {
    const char* Id;
    const char* Name;
  } cases[] = {
      {"FOCUSRITEUSB\\AUDIO&ADAPTER\\1&21E4188B&0&ID:0000000012358016",
       "FOCUSRITEUSB-AUDIO.ADAPTER-1.21E4188B.0.ID.0000000012358016"},
      {"USB\\VID_040D&PID_3417&MI_00\\6&F1B3E2D&0&0000", "USB-040D.3417.00-6.F1B3E2D.0.0000"},
      {"HDAUDIO\\FUNC_01&VEN_14F1&DEV_5067&SUBSYS_1179FFD1&REV_1003\\4&14F5BF9F&0&0001",
       "HDAUDIO-01.14F1.5067.1179FFD1.1003-4.14F5BF9F.0.0001"},
      {"BTHENUM\\{0000110B-0000-1000-8000-00805F9B34FB}_VID&00010039_PID&13A4\\6&1E444613&1&001167001341_C00000000",
       "BTHENUM-0000110B.0000.1000.8000.00805F9B34FB.00010039.13A4-6.1E444613.1.001167001341.C00000000"},
      {"USB\\VID_040D&PID_3417&MI_00\\8&24F29387&0&0000", "USB-040D.3417.00-8.24F29387.0.0000"},
      {"ACPI\\80860F28\\1", "ACPI-80860F28-1"},
      // A fourth part is dropped; "VID_" reduces to an empty token, which
      // vanishes at the end of a part.
      {"A\\B_C&VID_\\x\\fourth", "A-B.C-x"},
      // An empty token between others leaves two dots; an empty third part
      // adds nothing.
      {"A\\X&VID_&Y\\", "A-X..Y"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstanceIdToFileName(c.Id), c.Name) << c.Id;
}

TEST(scInstanceIdToFileName, AnIdentifierWithoutBackslashFailsTheCheck) {
  try {
    InstanceIdToFileName("NOSEPARATOR");
    ADD_FAILURE() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Assertion failure (Soundcards, line ", 0), 0u) << e.what();
  }
}

// --- Path components ------------------------------------------------------------------------

TEST(scPathComponent, EncodesUnsafeNamesReversiblyAndRejectsOtherSpellings) {
  const struct {
    std::string Component;
    std::string Name;
  } cases[] = {
      {"6&F1B3E2D&0&0000", "6&F1B3E2D&0&0000"},
      {"ID:0000000012358016", "ID:0000000012358016"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {std::string("c\x01\x1F\x7F", 4), "c%01%1F%7F"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"", "%"},
      {"...", "..."},
      {"%2E", "%252E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SoundcardPathComponentEncode(c.Component), c.Name) << c.Component;
    std::string back;
    EXPECT_TRUE(SoundcardPathComponentDecode(c.Name, back)) << c.Name;
    EXPECT_EQ(back, c.Component) << c.Name;
  }
  // Names no encoding gives: one ID keeps one file.
  for (const std::string name : {"%41", "%4", "%zz", "a%2fb", "..", ".", "%%", "a\\b", "%5C"}) {
    std::string back = "unchanged";
    EXPECT_FALSE(SoundcardPathComponentDecode(name, back)) << name;
  }
}

TEST(scPathComponent, DeviceIdsAndCaptureCategories) {
  EXPECT_EQ(SoundcardDeviceIdGenerate("a:b\\c|d", 7), "a.b.c.d.7");
  EXPECT_EQ(SoundcardDeviceIdGenerate(std::string(300, 'x'), 12), std::string(260, 'x') + ".12");
  const TGUID microphone{0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
  const TGUID hdmi{0xD1B9CC2A, 0xF519, 0x417F, {0x91, 0xC9, 0x55, 0xFA, 0x65, 0x48, 0x10, 0x01}};
  // KSNODETYPE_SPEAKER: a render category, refused for capture.
  const TGUID speaker{0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
  EXPECT_TRUE(CapturePinCategoryAccept(microphone));
  EXPECT_TRUE(CapturePinCategoryAccept(hdmi));
  EXPECT_FALSE(CapturePinCategoryAccept(speaker));
  // The switch lets every category pass.
  CommandLineArgsSet(std::vector<std::string>{"test_sources", "--dev-cat-all"});
  const bool passed = CapturePinCategoryAccept(speaker);
  CommandLineArgsReset();
  EXPECT_TRUE(passed);
  EXPECT_FALSE(CapturePinCategoryAccept(speaker));
}

// --- Card files and the scan -------------------------------------------------------------------

TEST_F(scFixture, IdsRoundTripThroughSaveAndScan) {
  const std::vector<std::string> ids = {
      "USB\\VID_040D&PID_3417&MI_00\\6&F1B3E2D&0&0000",
      "FOCUSRITEUSB\\AUDIO&ADAPTER\\1&21E4188B&0&ID:0000000012358016",
      "ALSA\\PCM\\pulse",
      "ALSA/PCM\\hw:0,0",
      "ROOT\\100%\\%2E",
      std::string("CTL\\a\x01\tb\x7F\\z", 12),
      "..\\..\\x",
      "a\\..\\..\\b",
      ".\\x",
      "E\\\\\\F",
      "\\lead",
      "trail\\",
      "flat",
      "/etc/x",
      "Z\\line\r\nbreak",
      "Z\\5=x\r\nCount=1",
  };
  std::vector<std::string> order;
  {
    TSoundcardsTestList list = ListCreate();
    for (size_t i = 0; i < ids.size(); ++i) CardAdd(list.get(), ids[i], "card " + std::to_string(i));
    list->Save();
    order = Ids(list.get());
  }
  EXPECT_TRUE(Messages().empty());
  // The list file keeps one line per card, and gives back the same cards in
  // the same order without a change.
  {
    const std::string text = SoundcardsTestRead(TSoundcards::DataFilePathGet());
    EXPECT_NE(text.find("=Z\\line%0D%0Abreak\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("=ROOT\\100%25\\%252E\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nCount=" + std::to_string(ids.size()) + "\r\n"), std::string::npos) << text;
    TSoundcardsTestList listed = ListLoad();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Ids(listed.get()), order);
    EXPECT_EQ(listed->Modified().ChangeCount, 0u);
  }
  // Everything written lies in the sound-card folder.
  const std::string soundcards = fs::relative(fs::path(Folder()).parent_path(), FHome.Root()).string();
  EXPECT_EQ(SourcesTestTree(FHome.Root(), Folder()),
            (std::set<std::string>{"home", "home/.local", "home/.local/share",
                                   fs::path(soundcards).parent_path().string(), soundcards}));
  EXPECT_TRUE(fs::is_regular_file(Folder() + "%2E%2E/%2E%2E/x.[zuq]soundcard"));
  EXPECT_TRUE(fs::is_regular_file(Folder() + "ALSA%2FPCM/hw:0,0.[zuq]soundcard"));
  EXPECT_TRUE(fs::is_regular_file(Folder() + "E/%/%/F.[zuq]soundcard"));
  EXPECT_TRUE(fs::is_regular_file(Folder() + "trail/%.[zuq]soundcard"));
  EXPECT_TRUE(fs::is_regular_file(Folder() + "%2Fetc%2Fx.[zuq]soundcard"));

  // The scan alone (no list file) finds every card again, with its file's contents.
  fs::remove(TSoundcards::DataFilePathGet());
  TSoundcardsTestList scanned = ListLoad();
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(scanned->Count(), static_cast<int32_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    TSoundcard* card = nullptr;
    ASSERT_TRUE(scanned->Find(ids[i], card)) << ids[i];
    EXPECT_EQ(card->Caption(), "card " + std::to_string(i));
    EXPECT_EQ(card->DataFilePath(), SoundcardDataFilePathGet(ids[i]));
  }
}

TEST_F(scFixture, ListFileEdgeCases) {
  // No folder and no list file: an empty list; nothing is written.
  {
    TSoundcardsTestList list = ListLoad();
    EXPECT_EQ(list->Count(), 0);
    list->Save();
  }
  EXPECT_FALSE(fs::exists(Folder()));

  // The list names a card without file (dropped), one twice (taken once);
  // a card file the list does not name is added; the list is sorted.
  SourcesTestFileWrite(Folder() + "A/1.[zuq]soundcard", "Caption=Zeta\r\n");
  SourcesTestFileWrite(Folder() + "B/2.[zuq]soundcard", "Caption=Alpha\r\n");
  SourcesTestFileWrite(TSoundcards::DataFilePathGet(), "Count=4\r\n0=A\\1\r\n1=Gone\\3\r\n2=A\\1\r\n3=\r\n");
  TSoundcardsTestList list = ListLoad();
  EXPECT_EQ(Ids(list.get()), (std::vector<std::string>{"B\\2", "A\\1"}));
  EXPECT_EQ(list->ItemGet(0)->Caption(), "Alpha");
  EXPECT_TRUE(Messages().empty());
  EXPECT_THROW(list->ItemGet(2), EListError);
  try {
    list->ItemGet(-1);
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List Index out of bounds: -1");
  }
  // The scan changed the list: the list file is rewritten by the save, with
  // the cards in list order.
  list->Save();
  const std::string text = SoundcardsTestRead(TSoundcards::DataFilePathGet());
  EXPECT_NE(text.find("0=B\\2\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1=A\\1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Count=2\r\n"), std::string::npos) << text;
}

// The scan takes only names the folder's files are given: a literal
// backslash or another spelling of the extension names no card, and the
// save adds no second file beside them. A list value this list never
// writes names no card either.
TEST_F(scFixture, TheScanAndTheListTakeOnlyTheirOwnSpellings) {
  SourcesTestFileWrite(Folder() + "A/1.[zuq]soundcard", "Caption=One\r\n");
  SourcesTestFileWrite(Folder() + "a\\b.[zuq]soundcard", "Caption=Backslash\r\n");
  SourcesTestFileWrite(Folder() + "Q.[ZUQ]SOUNDCARD", "Caption=Upper\r\n");
  SourcesTestFileWrite(Folder() + "R.[zuq]Soundcard", "Caption=Mixed\r\n");
  SourcesTestFileWrite(TSoundcards::DataFilePathGet(), "Count=3\r\n0=A%5C1\r\n1=A\\1%\r\n2=A\\1\r\n");
  const std::set<std::string> files = SourcesTestTree(Folder(), "");
  {
    TSoundcardsTestList list = ListLoad();
    EXPECT_EQ(Ids(list.get()), std::vector<std::string>{"A\\1"});
    EXPECT_EQ(list->Modified().ChangeCount, 0u);
    list->ItemGet(0)->CaptionSet("Changed");
    list->Save();
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(SourcesTestTree(Folder(), ""), files);
}

TEST_F(scFixture, ReleaseWritesNothingAndSaveWritesOnlyWhatChanged) {
  {
    TSoundcardsTestList list = ListCreate();
    CardAdd(list.get(), "USB\\X\\1", "One");
  }
  EXPECT_FALSE(fs::exists(Folder()));
  {
    TSoundcardsTestList list = ListCreate();
    CardAdd(list.get(), "USB\\X\\1", "One");
    list->Save();
    EXPECT_EQ(list->Modified().ChangeCount, 0u);
    EXPECT_EQ(list->Modified().ResetCount, 1u);
  }
  const std::string card = Folder() + "USB/X/1.[zuq]soundcard";
  ASSERT_TRUE(fs::exists(card));
  // Only what differs from the defaults is written (a card without devices).
  EXPECT_EQ(SoundcardsTestRead(card), "\xEF\xBB\xBF" "Caption=One\r\n");
  fs::remove(card);
  fs::remove(TSoundcards::DataFilePathGet());
  SourcesTestFileWrite(card, "Caption=One\r\n");
  {
    // Loaded and saved unchanged: neither file is written again.
    SourcesTestFileWrite(TSoundcards::DataFilePathGet(), "Count=1\r\n0=USB\\X\\1\r\n");
    TSoundcardsTestList list = ListLoad();
    ASSERT_EQ(list->Count(), 1);
    fs::remove(card);
    fs::remove(TSoundcards::DataFilePathGet());
    list->Save();
    EXPECT_FALSE(fs::exists(card));
    EXPECT_FALSE(fs::exists(TSoundcards::DataFilePathGet()));
    // A change of the card writes the card and the list.
    list->ItemGet(0)->DriverVersionSet("1.2");
    list->Save();
    EXPECT_TRUE(fs::exists(card));
    EXPECT_TRUE(fs::exists(TSoundcards::DataFilePathGet()));
  }
  // Remove deletes the card's file and the folders it leaves empty.
  TSoundcardsTestList list = ListLoad();
  ASSERT_EQ(list->Count(), 1);
  list->Remove(list->ItemGet(0));
  EXPECT_FALSE(fs::exists(card));
  EXPECT_FALSE(fs::exists(Folder() + "USB"));
  EXPECT_TRUE(fs::exists(TSoundcards::DataFilePathGet()));
}

// Hears the list's announcements: the captions of the cards they came from
// and how many cards left the list.
class scListWatch : public TObject {
public:
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    auto* card = dynamic_cast<TSoundcard*>(AInitiator);
    if (card == nullptr) return;
    Captions.insert(card->Caption());
    if (APropertyName == "ItemRemoved") ++Removed;
  }
  std::set<std::string> Captions;
  int32_t Removed = 0;
};

TEST_F(scFixture, HostileListFilesLoadQuicklyAndTouchNothingOutsideTheFolder) {
  fs::create_directories(FHome.Root() + "/etc");
  SourcesTestFileWrite(FHome.Root() + "/x.[zuq]soundcard", "Caption=Outside\r\n");
  fs::create_directories(Folder());
  const std::set<std::string> before = SourcesTestTree(FHome.Root(), Folder());
  // Many distinct keys, none with a file.
  std::string many = "Count=100000\r\n";
  for (int32_t i = 0; i < 100000; ++i) many += std::to_string(i) + "=K\\" + std::to_string(i) + "\r\n";
  for (const std::string& listText :
       {std::string("Count=4\r\n0=..\\..\\x\r\n1=a\\..\\..\\b\r\n2=/etc/x\r\n3=..\\..\\..\\..\\..\\x\r\n"),
        std::string("Count=2000000000\r\n0=A\\1\r\n"), std::string("Count=999999\r\n0=A\\1\r\n"), many}) {
    const std::string name = listText.substr(0, listText.find('\r'));
    SourcesTestFileWrite(TSoundcards::DataFilePathGet(), listText);
    const auto start = std::chrono::steady_clock::now();
    {
      TSoundcardsTestList list = ListCreate();
      scListWatch watch;
      list->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&watch, &scListWatch::Changed));
      list->Load();
      // None of the named cards has a file in the folder: all are dropped,
      // and none of them ever read the file outside it.
      EXPECT_EQ(list->Count(), 0) << name;
      EXPECT_EQ(watch.Captions.count("Outside"), 0u) << name;
      if (name != "Count=2000000000") {
        EXPECT_EQ(watch.Removed, name == "Count=4" ? 4 : name == "Count=999999" ? 1 : 100000) << name;
      }
      list->PropertyChangeNotificationRemove(&watch);
      for (int32_t i = 0; i < 3; ++i) CardAdd(list.get(), i == 0 ? "..\\..\\x" : i == 1 ? "a\\..\\..\\b" : "/etc/x",
                                              "hostile");
      list->Save();
      while (list->Count() > 0) list->Remove(list->ItemGet(0));
    }
    // Generous: a load that grows with the square of the keys takes minutes
    // (about 140 s for the 100 000 keys in an optimised build); the
    // sanitizers' builds run everything several times slower.
    const auto cHostileListBound = std::chrono::seconds(KyxSanitizerRuntimeLoaded() ? 180 : 30);
    EXPECT_LT(std::chrono::steady_clock::now() - start, cHostileListBound) << name;
    EXPECT_EQ(SourcesTestTree(FHome.Root(), Folder()), before) << name;
    EXPECT_EQ(SoundcardsTestRead(FHome.Root() + "/x.[zuq]soundcard"), "Caption=Outside\r\n");
  }
  // The count past the storage's limit is reported; the load goes on.
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
}

TEST_F(scFixture, DamagedCardFilesAreReportedDroppedAndKept) {
  const std::string damaged = "Outputs.Count=2000000000\r\n";
  SourcesTestFileWrite(Folder() + "A/1.[zuq]soundcard", "Caption=Good\r\n");
  SourcesTestFileWrite(Folder() + "B/2.[zuq]soundcard", damaged);
  const std::string prefix = std::string("Failed to load data for Sound Card ");
  const auto expectMessage = [&](const std::string& AMessage, int32_t AIndex) {
    const std::string head = Format(
        "Failed to load data for Sound Card %d (id: %s, name: \"%s\")\r\n  file: %s\r\ndue to following error:\r\n  ",
        {AIndex, std::string("B\\2"), std::string(""), SoundcardDataFilePathGet("B\\2")});
    ASSERT_GT(AMessage.size(), head.size()) << AMessage;
    EXPECT_EQ(AMessage.substr(0, head.size()), head);
    EXPECT_NE(AMessage.find("2000000000"), std::string::npos) << AMessage;
  };
  // Named by the list file (as its second key): reported once, although the
  // scan meets the file too.
  SourcesTestFileWrite(TSoundcards::DataFilePathGet(), "Count=2\r\n0=A\\1\r\n1=B\\2\r\n");
  {
    TSoundcardsTestList list = ListLoad();
    EXPECT_EQ(Ids(list.get()), std::vector<std::string>{"A\\1"});
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    expectMessage(messages[0], 1);
  }
  EXPECT_EQ(SoundcardsTestRead(Folder() + "B/2.[zuq]soundcard"), damaged);
  // Found by the scan alone: the same guard.
  fs::remove(TSoundcards::DataFilePathGet());
  {
    TSoundcardsTestList list = ListLoad();
    EXPECT_EQ(Ids(list.get()), std::vector<std::string>{"A\\1"});
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    expectMessage(messages[1], 1);
    list->Save();
  }
  EXPECT_EQ(SoundcardsTestRead(Folder() + "B/2.[zuq]soundcard"), damaged);
}

TEST_F(scFixture, AnIdTooLongToStoreIsReportedAndKeptInTheList) {
  std::string longPath = "USB";
  for (int i = 0; i < 25; ++i) longPath += "\\" + std::string(200, static_cast<char>('a' + i));
  // One component past the name limit; or every component within it, the
  // whole path past the system's limit.
  for (const std::string& longId : {"USB\\" + std::string(300, 'L') + "\\1", longPath}) {
    fs::remove_all(Folder());
    const size_t reported = Messages().size();
    {
      TSoundcardsTestList list = ListCreate();
      CardAdd(list.get(), longId, "Long");
      CardAdd(list.get(), "USB\\S\\1", "Short");
      EXPECT_EQ(list->ItemGet(0)->DataFilePath(), "");
      list->Save();
    }
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), reported + 1);
    EXPECT_NE(messages.back().find("cannot be stored"), std::string::npos) << messages.back();
    EXPECT_TRUE(fs::exists(Folder() + "USB/S/1.[zuq]soundcard"));
    EXPECT_FALSE(fs::exists(Folder() + "USB/" + std::string(200, 'a')));
    TSoundcardsTestList list = ListLoad();
    EXPECT_EQ(Ids(list.get()), (std::vector<std::string>{longId, "USB\\S\\1"}));
  }
}

// Permissions bind every user but the superuser: as the superuser, the
// load runs in a child process that has given up its rights.
// A folder that can be entered but not listed (0311) still holds the card
// the list file names: it is kept, with its file's contents, and the list
// is not changed.
TEST_F(scFixture, AnUnreadableSubfolderIsSkippedAndReported) {
  const struct {
    mode_t Mode;
    bool Listed;
    std::vector<std::string> Ids;
    const char* Caption;  // of the card B\2, when kept
  } cases[] = {
      {0, false, {"A\\1"}, nullptr},
      {0311, true, {"A\\1", "B\\2"}, "Hidden"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Folder());
    SourcesTestFileWrite(Folder() + "A/1.[zuq]soundcard", "Caption=Readable\r\n");
    SourcesTestFileWrite(Folder() + "B/2.[zuq]soundcard", "Caption=Hidden\r\n");
    if (c.Listed) SourcesTestFileWrite(TSoundcards::DataFilePathGet(), "Count=2\r\n0=A\\1\r\n1=B\\2\r\n");
    const size_t reported = Messages().size();
    const auto load = [&]() -> int {
      TSoundcardsTestList list = ListLoad();
      if (Ids(list.get()) != c.Ids) return 10;
      const std::vector<std::string> messages = Messages();
      if (messages.size() != reported + 1 || messages.back().find("/B") == std::string::npos) return 11;
      if (c.Caption != nullptr && list->ItemGet(1)->Caption() != c.Caption) return 12;
      if (c.Listed && list->Modified().ChangeCount != 0) return 13;
      return 0;
    };
    const char* const codes = "10: the cards, 11: the report, 12: the kept card's file, 13: the list changed, "
                              "20: rights not given up";
    if (::geteuid() != 0) {
      ::chmod((Folder() + "B").c_str(), c.Mode);
      const int result = load();
      ::chmod((Folder() + "B").c_str(), 0755);
      EXPECT_EQ(result, 0) << codes << "; mode " << std::oct << c.Mode;
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(FHome.Root()))
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
    fs::permissions(FHome.Root(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(FHome.Root()))
      if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::all);
    ::chmod((Folder() + "B").c_str(), c.Mode);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(30);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(20);
      std::_Exit(load());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod((Folder() + "B").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << codes << "; mode " << std::oct << c.Mode;
  }
}

TEST_F(scFixture, FindSimilarConnectedWithoutConnectedCards) {
  TSoundcardsTestList list = ListCreate();
  TSoundcard* gone = CardAdd(list.get(), "USB\\VID_1\\1", "Gone");
  CardAdd(list.get(), "USB\\VID_1\\2", "Also gone");
  EXPECT_FALSE(gone->Connected());
  TSoundcard* similar = nullptr;
  EXPECT_FALSE(list->FindSimilarConnected(gone, similar));
  EXPECT_EQ(similar, nullptr);
  EXPECT_EQ(gone->InstanceID(), "USB\\VID_1");
  EXPECT_EQ(gone->InstanceSubID(), "1");
}

TEST_F(scFixture, TheModuleRegistersItsTexts) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("Soundcards", &Soundcards_UnitRegister));
  const struct {
    const char* Key;
    const std::string* Text;
    const char* Default;
  } texts[] = {{"SSoundcardReference_Invalid", &SSoundcardReference_Invalid, "<no soundcard>"},
               {"SSoundcardInputReference_Invalid", &SSoundcardInputReference_Invalid, "<no input device>"},
               {"SSoundcardOutputReference_Invalid", &SSoundcardOutputReference_Invalid, "<no output device>"},
               {"SSoundcardDeviceLevelUnit_V", &SSoundcardDeviceLevelUnit_V, "V"},
               {"SSoundcardDeviceLevelUnit_dBV", &SSoundcardDeviceLevelUnit_dBV, "dBV"}};
  for (const auto& t : texts) {
    EXPECT_EQ(*t.Text, t.Default);
    TkyxLocalizerItem* item = nullptr;
    ASSERT_TRUE(TkyxLocalizer::Instance()->Find(t.Key, item)) << t.Key;
    EXPECT_EQ(item->Address, t.Text) << t.Key;
  }
}

}  // namespace
}  // namespace kyx
