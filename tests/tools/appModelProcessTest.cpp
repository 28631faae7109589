// Runs the application model's tool as a process: the folders by kind with
// the environment of a private home, data lines from JSON to a block and
// back, refused arguments and inputs, and the settings, profiles and tool
// documents of a private home, each command a fresh start of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/Json.h"
#include "tests/support/kyxTestHomeScope.h"
#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

// A private home for the tool (the test's own environment points there as
// well, and comes back when the test ends), and files written into it.
class TAppModelTest_Home {
public:
  const std::string& Path() const { return FScope.Root(); }
  std::string Write(const std::string& AName, const std::string& AText) const {
    const std::string path = Path() + "/" + AName;
    std::ofstream(path, std::ios::binary) << AText;
    return path;
  }

private:
  kyx::test::TTestHomeScope FScope;
};

// The tool with the environment pointed at AHome; standard error joins the
// output, where the tool gives its reasons.
TToolProcessRun AppModelTest_Run(const TAppModelTest_Home& AHome, const std::string& AArguments,
                                 const std::string& AInput = "/dev/null") {
  const std::string env = "HOME='" + AHome.Path() + "' XDG_CONFIG_HOME='" + AHome.Path() + "/cfg' XDG_DATA_HOME='" +
                          AHome.Path() + "/data' '" + KYX_APPMODEL + "' ";
  return kyx::tests::ToolProcessRun("env", env + AArguments + " 2>&1", AInput);
}

const char* const CAppModelTest_Markers = "--begin ---DATA--- --end '---END OF DATA---'";

TEST(AppModelProcess, FoldersPrintsEveryKindAsJson) {
  TAppModelTest_Home home;
  const TToolProcessRun run = AppModelTest_Run(home, "folders");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const std::string product = KYX_APPMODEL_PRODUCT_FOLDER;
  const std::string program = std::filesystem::path(KYX_APPMODEL).parent_path().string() + "/";
  EXPECT_EQ(run.Out, "{\"0\": \"" + program + "\", \"1\": \"" + home.Path() + "/Documents/" + product +
                         "/\", \"2\": \"" + home.Path() + "/cfg/" + product + "/\", \"3\": \"" + home.Path() +
                         "/data/" + product + "/\"}\n");
}

// The example of two lines A and B gives the example block; a list with a
// three-slot line comes back through block-read with its slot counts given.
TEST(AppModelProcess, BlockWriteAndBlockReadTurnLinesIntoABlockAndBack) {
  TAppModelTest_Home home;
  const std::string example = home.Write(
      "example.json", R"([{"name": "A", "points": [[100, 1.5], [200, 2]]}, {"name": "B", "points": [[200, -3.25], [300, 4]]}])");
  const TToolProcessRun block = AppModelTest_Run(home, std::string("block-write ") + CAppModelTest_Markers, example);
  ASSERT_EQ(block.ExitCode, 0) << block.Out;
  EXPECT_EQ(block.Out,
            "---DATA---\n\n\tA\tB\n100.0\t1.5\t\n200.0\t2.0\t-3.25\n300.0\t\t4.0\n\n---END OF DATA---\n");
  const TToolProcessRun lines =
      AppModelTest_Run(home, std::string("block-read ") + CAppModelTest_Markers, home.Write("example.txt", block.Out));
  ASSERT_EQ(lines.ExitCode, 0) << lines.Out;
  EXPECT_EQ(lines.Out,
            "[{\"name\": \"A\", \"points\": [[100, 1.5], [200, 2]]},\n"
            " {\"name\": \"B\", \"points\": [[200, -3.25], [300, 4]]}]\n");

  const std::string mixed = home.Write(
      "mixed.json", R"([{"name": "M", "points": [[1, 2, 3], [4, 5e-300, -6]]}, {"name": "N", "points": [[4, 1e-12]]}])");
  const TToolProcessRun mixedBlock = AppModelTest_Run(home, "block-write --begin '<B>' --end '<E>'", mixed);
  ASSERT_EQ(mixedBlock.ExitCode, 0) << mixedBlock.Out;
  const TToolProcessRun mixedLines = AppModelTest_Run(home, "block-read --begin '<b>' --end '<e>' --slots 3,2",
                                                      home.Write("mixed.txt", mixedBlock.Out));
  ASSERT_EQ(mixedLines.ExitCode, 0) << mixedLines.Out;
  EXPECT_EQ(mixedLines.Out,
            "[{\"name\": \"M\", \"points\": [[1, 2, 3], [4, 5e-300, -6]]},\n"
            " {\"name\": \"N\", \"points\": [[4, 1e-12]]}]\n");

  // A blank name leaves a header that is blank but for its quoted X cell:
  // the first row stays a row, and the name comes back as it was.
  const std::string blank = home.Write("blank.json", R"([{"name": " ", "points": [[1, 10], [2, 20], [3, 30]]}])");
  const TToolProcessRun blankBlock = AppModelTest_Run(home, std::string("block-write ") + CAppModelTest_Markers, blank);
  ASSERT_EQ(blankBlock.ExitCode, 0) << blankBlock.Out;
  EXPECT_EQ(blankBlock.Out, "---DATA---\n\n\"\"\t \n1.0\t10.0\n2.0\t20.0\n3.0\t30.0\n\n---END OF DATA---\n");
  const TToolProcessRun blankLines = AppModelTest_Run(home, std::string("block-read ") + CAppModelTest_Markers,
                                                      home.Write("blank.txt", blankBlock.Out));
  ASSERT_EQ(blankLines.ExitCode, 0) << blankLines.Out;
  EXPECT_EQ(blankLines.Out, "[{\"name\": \" \", \"points\": [[1, 10], [2, 20], [3, 30]]}]\n");
}

TEST(AppModelProcess, RefusesBadArgumentsAndInputsWithExitCodeTwo) {
  TAppModelTest_Home home;
  const std::string good = home.Write("good.json", R"([{"name": "A", "points": [[1, 2]]}])");
  const struct {
    const char* What;
    std::string Arguments;
    std::string Input;
  } cases[] = {
      {"no command", "", "/dev/null"},
      {"an unknown command", "blocks", "/dev/null"},
      {"folders with an option", "folders --begin x", "/dev/null"},
      {"no end marker", "block-write --begin x", good},
      {"an empty marker", "block-write --begin '' --end y", good},
      {"a repeated option", "block-write --begin x --begin y --end z", good},
      {"slots for the writer", "block-write --begin x --end y --slots 2", good},
      {"bad slot counts", "block-read --begin x --end y --slots 2,0", "/dev/null"},
      {"damaged JSON", "block-write --begin x --end y", home.Write("bad.json", "[{\"points\": [[1, 2]]")},
      {"no array", "block-write --begin x --end y", home.Write("obj.json", "{}")},
      {"points of different lengths", "block-write --begin x --end y",
       home.Write("ragged.json", R"([{"points": [[1, 2], [3]]}])")},
      {"a value that is no number", "block-write --begin x --end y",
       home.Write("text.json", R"([{"points": [[1, "2"]]}])")},
      {"a block whose X is no number", "block-read --begin x --end y",
       home.Write("badx.txt", "x\n\n\tA\n1.0\t2.0\nabc\t3.0\n\ny\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TToolProcessRun run = AppModelTest_Run(home, c.Arguments, c.Input);
    EXPECT_EQ(run.ExitCode, 2) << run.Out;
    EXPECT_FALSE(run.Out.empty());
  }
}

// --- Settings and profiles ------------------------------------------------------------------

std::string AppModelTest_FileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's folders under the private home.
std::string AppModelTest_Data(const TAppModelTest_Home& AHome) {
  return AHome.Path() + "/data/" + KYX_APPMODEL_PRODUCT_FOLDER + "/";
}
std::string AppModelTest_Profiles(const TAppModelTest_Home& AHome) { return AppModelTest_Data(AHome) + "Profiles/"; }

// The JSON a command printed; a test failure (and null) when it is none.
kyx::TJsonValue AppModelTest_Json(const TToolProcessRun& ARun) {
  try {
    return kyx::JsonParse(ARun.Out, "<output>");
  } catch (const std::exception& E) {
    ADD_FAILURE() << E.what() << "\n" << ARun.Out;
    return kyx::TJsonValue();
  }
}

// A member's text along APath of keys; "<absent>" when a key is missing.
std::string AppModelTest_Text(const kyx::TJsonValue& AValue, const std::vector<std::string>& APath) {
  const kyx::TJsonValue* at = &AValue;
  for (const std::string& key : APath) {
    at = at->IsObject() ? at->Find(key) : nullptr;
    if (at == nullptr) return "<absent>";
  }
  return at->IsString() ? at->StringGet() : at->IsNull() ? "<null>" : "<no text>";
}

// The dump's profiles as "name=file" and the values of the one named AName.
std::vector<std::string> AppModelTest_ProfileNames(const kyx::TJsonValue& ADump) {
  std::vector<std::string> names;
  const kyx::TJsonValue* profiles = ADump.IsObject() ? ADump.Find("profiles") : nullptr;
  if (profiles == nullptr || !profiles->IsArray()) return names;
  for (const kyx::TJsonValue& profile : profiles->Items()) names.push_back(AppModelTest_Text(profile, {"name"}));
  return names;
}
kyx::TJsonValue AppModelTest_Profile(const kyx::TJsonValue& ADump, const std::string& AName) {
  const kyx::TJsonValue* profiles = ADump.IsObject() ? ADump.Find("profiles") : nullptr;
  if (profiles != nullptr && profiles->IsArray()) {
    for (const kyx::TJsonValue& profile : profiles->Items()) {
      if (AppModelTest_Text(profile, {"name"}) == AName) return profile;
    }
  }
  return kyx::TJsonValue();
}

// A first start makes the default profile and its file at once (the list
// file follows with the first save); a profile file put into the folder by
// hand is listed after it with its stored keys, its data sections left out.
TEST(AppModelProcess, SettingsDumpListsTheActiveProfileAndEveryProfileFile) {
  TAppModelTest_Home home;
  const TToolProcessRun first = AppModelTest_Run(home, "settings-dump");
  ASSERT_EQ(first.ExitCode, 0) << first.Out;
  const kyx::TJsonValue dump = AppModelTest_Json(first);
  EXPECT_EQ(AppModelTest_Text(dump, {"active"}), "Profile");
  EXPECT_EQ(AppModelTest_ProfileNames(dump), std::vector<std::string>{"Profile"});
  const std::string file = AppModelTest_Profiles(home) + "Profile.[zuq]profile";
  EXPECT_EQ(AppModelTest_Text(AppModelTest_Profile(dump, "Profile"), {"file"}), file);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(AppModelTest_Text(AppModelTest_Profile(dump, "Profile"), {"values", "Version"}), "<absent>") << first.Out;
  EXPECT_EQ(AppModelTest_Text(dump, {"settings", "file"}), AppModelTest_Data(home) + ".[zuq]settings");
  EXPECT_FALSE(std::filesystem::exists(AppModelTest_Profiles(home) + ".[zuq]profiles"));
  ASSERT_EQ(AppModelTest_Run(home, "settings-set Tab=1").ExitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(AppModelTest_Profiles(home) + ".[zuq]profiles"));

  home.Write("data/" + std::string(KYX_APPMODEL_PRODUCT_FOLDER) + "/Profiles/By hand.[zuq]profile",
             "Adapter.R1=2200.0\r\nMicrophone.Amplifier=3.0\r\n---SINE SWEEP BEGIN---\r\n---SINE SWEEP END---\r\n"
             "---ZUQ BEGIN---\r\n---ZUQ END---\r\n---MICROPHONE CALIBRATION BEGIN---\r\n\r\n\"\"\tMic\r\n"
             "20.0\t-1.0\r\n20000.0\t2.0\r\n\r\n---MICROPHONE CALIBRATION END---\r\n");
  const TToolProcessRun second = AppModelTest_Run(home, "settings-dump");
  ASSERT_EQ(second.ExitCode, 0) << second.Out;
  const kyx::TJsonValue dump2 = AppModelTest_Json(second);
  EXPECT_EQ(AppModelTest_ProfileNames(dump2), (std::vector<std::string>{"Profile", "By hand"}));
  EXPECT_EQ(AppModelTest_Text(dump2, {"active"}), "Profile");
  const kyx::TJsonValue byHand = AppModelTest_Profile(dump2, "By hand");
  ASSERT_TRUE(byHand.IsObject()) << second.Out;
  const kyx::TJsonValue* values = byHand.Find("values");
  ASSERT_TRUE(values != nullptr && values->IsObject()) << second.Out;
  EXPECT_EQ(values->Members().size(), 2u) << second.Out;
  EXPECT_EQ(AppModelTest_Text(byHand, {"values", "Adapter.R1"}), "2200.0");
  EXPECT_EQ(AppModelTest_Text(byHand, {"values", "Microphone.Amplifier"}), "3.0");
}

// Stored keys and public parts alike; setters limit what they are given;
// the values reach the settings file and, through the save on exit, the
// active profile, and a fresh start reads them back.
TEST(AppModelProcess, SettingsSetGoesThroughTheSettersAndTheSaveOnExit) {
  TAppModelTest_Home home;
  const TToolProcessRun set = AppModelTest_Run(
      home, "settings-set Tab=3 interfacehand=Right Acoustics.Microphone.Amplifier=150 Electronics.Adapter.R1=2200 "
            "Updates.Interval=30");
  ASSERT_EQ(set.ExitCode, 0) << set.Out;
  const kyx::TJsonValue result = AppModelTest_Json(set);
  const kyx::TJsonValue* items = result.IsObject() ? result.Find("set") : nullptr;
  ASSERT_TRUE(items != nullptr && items->IsArray() && items->Items().size() == 5) << set.Out;
  const std::pair<const char*, const char*> expected[] = {{"Tab", "3"},
                                                          {"interfacehand", "aihRight"},
                                                          {"Acoustics.Microphone.Amplifier", "99"},
                                                          {"Electronics.Adapter.R1", "2200"},
                                                          {"Updates.Interval", "30"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(AppModelTest_Text(items->Items()[i], {"path"}), expected[i].first);
    EXPECT_EQ(AppModelTest_Text(items->Items()[i], {"value"}), expected[i].second) << expected[i].first;
  }

  const TToolProcessRun dumped = AppModelTest_Run(home, "settings-dump");
  ASSERT_EQ(dumped.ExitCode, 0) << dumped.Out;
  const kyx::TJsonValue dump = AppModelTest_Json(dumped);
  EXPECT_EQ(AppModelTest_Text(dump, {"settings", "values", "Tab"}), "3");
  EXPECT_EQ(AppModelTest_Text(dump, {"settings", "values", "InterfaceHand"}), "Right");
  EXPECT_EQ(AppModelTest_Text(dump, {"settings", "values", "Updates.Interval"}), "30");
  const kyx::TJsonValue active = AppModelTest_Profile(dump, AppModelTest_Text(dump, {"active"}));
  EXPECT_EQ(AppModelTest_Text(active, {"values", "Microphone.Amplifier"}), "99.0") << dumped.Out;
  EXPECT_EQ(AppModelTest_Text(active, {"values", "Adapter.R1"}), "2200.0") << dumped.Out;

  // The selections and the system delay of the electronics reach the
  // profile too, and a later start keeps them.
  ASSERT_EQ(
      AppModelTest_Run(home, "settings-set Electronics.Recording.Sampling.SampleRate=96000 Electronics.SystemDelay.Value=0.5")
          .ExitCode,
      0);
  const kyx::TJsonValue later = AppModelTest_Json(AppModelTest_Run(home, "settings-dump"));
  const kyx::TJsonValue profile = AppModelTest_Profile(later, AppModelTest_Text(later, {"active"}));
  EXPECT_EQ(AppModelTest_Text(profile, {"values", "Recording.Sampling.SampleRate"}), "96000");
  EXPECT_EQ(AppModelTest_Text(profile, {"values", "SystemDelay.Value"}), "0.5");
  EXPECT_EQ(AppModelTest_Text(profile, {"values", "Adapter.R1"}), "2200.0");
}

TEST(AppModelProcess, SettingsSetRefusesWhatNamesNoPropertyAndWritesNothing) {
  TAppModelTest_Home home;
  ASSERT_EQ(AppModelTest_Run(home, "settings-set Tab=2").ExitCode, 0);
  const std::string settingsFile = AppModelTest_Data(home) + ".[zuq]settings";
  const std::string before = AppModelTest_FileRead(settingsFile);
  ASSERT_FALSE(before.empty());
  const struct {
    const char* What;
    const char* Arguments;
  } cases[] = {
      {"no assignment", "settings-set"},
      {"no equals sign", "settings-set Tab"},
      {"no path", "settings-set =3"},
      {"an unknown key", "settings-set Tabs=3"},
      {"an unknown part", "settings-set Acoustic.Microphone.Amplifier=3"},
      {"an unknown key of a part", "settings-set Acoustics.Microphone.Gain=3"},
      {"a path through a value", "settings-set Tab.Value=3"},
      {"an object", "settings-set Acoustics=3"},
      {"an empty last name", "settings-set Acoustics.=3"},
      {"no whole number", "settings-set Tab=three"},
      {"no number", "settings-set Zoom=1,5"},
      {"not a number", "settings-set Zoom=nan"},
      {"an infinity", "settings-set Zoom=inf"},
      {"a negative infinity", "settings-set Acoustics.Microphone.Amplifier=-infinity"},
      {"an unknown enumeration value", "settings-set InterfaceHand=Middle"},
      {"a good one before a bad one", "settings-set Tab=7 Tabs=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TToolProcessRun run = AppModelTest_Run(home, c.Arguments);
    EXPECT_EQ(run.ExitCode, 2) << run.Out;
    EXPECT_FALSE(run.Out.empty());
    EXPECT_EQ(AppModelTest_FileRead(settingsFile), before);
  }
}

// A new profile takes the current values and becomes active; the profile
// left keeps what it had; the active profile's own name changes nothing;
// a taken name gets a number.
TEST(AppModelProcess, ProfileAddSavesTheCurrentValuesAsANewActiveProfile) {
  TAppModelTest_Home home;
  ASSERT_EQ(AppModelTest_Run(home, "settings-set Acoustics.Microphone.Amplifier=10").ExitCode, 0);
  const TToolProcessRun added = AppModelTest_Run(home, "profile-add Car");
  ASSERT_EQ(added.ExitCode, 0) << added.Out;
  const kyx::TJsonValue addedJson = AppModelTest_Json(added);
  EXPECT_EQ(AppModelTest_Text(addedJson, {"active"}), "Car");
  EXPECT_EQ(AppModelTest_Text(addedJson, {"file"}), AppModelTest_Profiles(home) + "Car.[zuq]profile");
  ASSERT_EQ(AppModelTest_Run(home, "settings-set Acoustics.Microphone.Amplifier=20").ExitCode, 0);

  const TToolProcessRun again = AppModelTest_Run(home, "profile-add Car");
  ASSERT_EQ(again.ExitCode, 0) << again.Out;
  EXPECT_EQ(AppModelTest_Text(AppModelTest_Json(again), {"active"}), "Car");
  // The new profile holds a free default name until it is renamed, so the
  // number it gets is the first one free of both.
  const TToolProcessRun taken = AppModelTest_Run(home, "profile-add Profile");
  ASSERT_EQ(taken.ExitCode, 0) << taken.Out;
  const std::string numbered = AppModelTest_Text(AppModelTest_Json(taken), {"active"});
  EXPECT_TRUE(numbered == "Profile (1)" || numbered == "Profile (2)") << numbered;

  const TToolProcessRun dumped = AppModelTest_Run(home, "settings-dump");
  ASSERT_EQ(dumped.ExitCode, 0) << dumped.Out;
  const kyx::TJsonValue dump = AppModelTest_Json(dumped);
  EXPECT_EQ(AppModelTest_ProfileNames(dump), (std::vector<std::string>{"Profile", "Car", numbered}));
  EXPECT_EQ(AppModelTest_Text(dump, {"active"}), numbered);
  EXPECT_EQ(AppModelTest_Text(AppModelTest_Profile(dump, "Profile"), {"values", "Microphone.Amplifier"}), "10.0");
  EXPECT_EQ(AppModelTest_Text(AppModelTest_Profile(dump, "Car"), {"values", "Microphone.Amplifier"}), "20.0");
  EXPECT_EQ(AppModelTest_Text(AppModelTest_Profile(dump, numbered), {"values", "Microphone.Amplifier"}), "20.0");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(AppModelTest_Profiles(home)))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".[zuq]profiles", "Car.[zuq]profile", numbered + ".[zuq]profile",
                                             "Profile.[zuq]profile"}));
}

// --- Tool documents -------------------------------------------------------------------------

std::vector<std::string> AppModelTest_Recents(const kyx::TJsonValue& AJson) {
  std::vector<std::string> paths;
  const kyx::TJsonValue* recents = AJson.IsObject() ? AJson.Find("recents") : nullptr;
  if (recents == nullptr || !recents->IsArray()) return {"<no recents>"};
  for (const kyx::TJsonValue& item : recents->Items()) paths.push_back(item.IsString() ? item.StringGet() : "<no text>");
  return paths;
}

// Saving new documents lists them as recent; renaming a document to a name
// that another document holds writes "B (1)", leaves B as it was, removes
// the old file and moves its recent entry; the slot's settings file keeps
// the document's path for the next start.
TEST(AppModelProcess, ToolSaveAndRenameMoveTheDocumentAndItsRecentEntry) {
  TAppModelTest_Home home;
  const std::string documents = home.Path() + "/Documents/" + KYX_APPMODEL_PRODUCT_FOLDER + "/";
  const std::string tools = documents + "Tools/";
  const TToolProcessRun savedA = AppModelTest_Run(home, "tool-save Demo A");
  ASSERT_EQ(savedA.ExitCode, 0) << savedA.Out;
  const kyx::TJsonValue a = AppModelTest_Json(savedA);
  EXPECT_EQ(AppModelTest_Text(a, {"tool"}), "Demo");
  EXPECT_EQ(AppModelTest_Text(a, {"name"}), "A");
  EXPECT_EQ(AppModelTest_Text(a, {"path"}), tools + "A.[zuq]demo");
  EXPECT_EQ(AppModelTest_Recents(a), std::vector<std::string>{tools + "A.[zuq]demo"});
  EXPECT_TRUE(std::filesystem::exists(tools + "A.[zuq]demo"));

  const TToolProcessRun savedB = AppModelTest_Run(home, "tool-save Demo B");
  ASSERT_EQ(savedB.ExitCode, 0) << savedB.Out;
  EXPECT_EQ(AppModelTest_Recents(AppModelTest_Json(savedB)),
            (std::vector<std::string>{tools + "A.[zuq]demo", tools + "B.[zuq]demo"}));
  const std::string b = AppModelTest_FileRead(tools + "B.[zuq]demo");
  ASSERT_FALSE(b.empty());

  const TToolProcessRun renamed = AppModelTest_Run(home, "tool-rename Demo A B");
  ASSERT_EQ(renamed.ExitCode, 0) << renamed.Out;
  const kyx::TJsonValue r = AppModelTest_Json(renamed);
  EXPECT_EQ(AppModelTest_Text(r, {"name"}), "B (1)");
  EXPECT_EQ(AppModelTest_Text(r, {"path"}), tools + "B (1).[zuq]demo");
  EXPECT_EQ(AppModelTest_Recents(r), (std::vector<std::string>{tools + "B.[zuq]demo", tools + "B (1).[zuq]demo"}));
  EXPECT_FALSE(std::filesystem::exists(tools + "A.[zuq]demo"));
  EXPECT_TRUE(std::filesystem::exists(tools + "B (1).[zuq]demo"));
  EXPECT_EQ(AppModelTest_FileRead(tools + "B.[zuq]demo"), b);
  const std::string slotFile = AppModelTest_FileRead(documents + "Demo.[zuq]tool");
  EXPECT_NE(slotFile.find("ToolPath=" + tools + "B (1).[zuq]demo\r\n"), std::string::npos) << slotFile;
  EXPECT_EQ(slotFile.find("A.[zuq]demo"), std::string::npos) << slotFile;
  const kyx::TJsonValue dump = AppModelTest_Json(AppModelTest_Run(home, "settings-dump"));
  EXPECT_EQ(AppModelTest_Text(dump, {"settings", "values", "LastTool"}), "Demo");

  const struct {
    const char* What;
    const char* Arguments;
  } refused[] = {
      {"an unknown tool", "tool-save Nope A"},
      {"a tool identifier in other letter case", "tool-save demo A"},
      {"a missing document", "tool-rename Demo Missing C"},
      {"too few words", "tool-rename Demo A"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.What);
    const TToolProcessRun run = AppModelTest_Run(home, c.Arguments);
    EXPECT_EQ(run.ExitCode, 2) << run.Out;
    EXPECT_FALSE(std::filesystem::exists(tools + "C.[zuq]demo"));
  }

  // A document name that leads out of the Tools folder is refused before
  // anything is opened: the save would delete the document it names.
  std::filesystem::create_directories(documents + "Other");
  const std::string outside[] = {documents + "x.[zuq]demo", documents + "Other/y.[zuq]demo"};
  for (const std::string& path : outside) std::ofstream(path, std::ios::binary) << b;
  for (const char* arguments : {"tool-rename Demo ../x C", "tool-rename Demo ../Other/y C", "tool-rename Demo ./../x C"}) {
    SCOPED_TRACE(arguments);
    const TToolProcessRun run = AppModelTest_Run(home, arguments);
    EXPECT_EQ(run.ExitCode, 2) << run.Out;
    EXPECT_FALSE(std::filesystem::exists(tools + "C.[zuq]demo"));
    for (const std::string& path : outside) EXPECT_EQ(AppModelTest_FileRead(path), b) << path;
  }
}

// Texts the settings file stores in quotes (a line break, a "|") come back
// in the dump as they were set, and no key of their text becomes a setting.
TEST(AppModelProcess, SettingsDumpGivesQuotedTextsAsTheyWereSet) {
  TAppModelTest_Home home;
  const std::string texts[] = {"cr\r\nlf", "a\nProfile.Name=../../evil", "pipe | and back\\slash"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const TToolProcessRun set = AppModelTest_Run(home, "settings-set 'LastTool=" + text + "'");
    ASSERT_EQ(set.ExitCode, 0) << set.Out;
    const TToolProcessRun dumped = AppModelTest_Run(home, "settings-dump");
    ASSERT_EQ(dumped.ExitCode, 0) << dumped.Out;
    const kyx::TJsonValue dump = AppModelTest_Json(dumped);
    EXPECT_EQ(AppModelTest_Text(dump, {"settings", "values", "LastTool"}), text) << dumped.Out;
    EXPECT_EQ(AppModelTest_Text(dump, {"active"}), "Profile");
  }
  EXPECT_NE(AppModelTest_FileRead(AppModelTest_Data(home) + ".[zuq]settings").find("LastTool= \""), std::string::npos);
}

}  // namespace
