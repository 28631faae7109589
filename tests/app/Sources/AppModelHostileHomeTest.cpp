// A hostile home: files of the program's folders that name paths outside
// them, hold counts of two thousand million, or point a slot at a file that
// is no document of its tool. Starting the model on it (the settings with
// their profiles, then the tool editor with its slots) and saving it must
// end in bounded time, write nothing outside the program's folders, and
// either go on with what can be used or fail with an error that names the
// offending key and value.
//
// Every start runs in a child process of its own: the model's entry is
// process-wide, and a start that hangs can be stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/Sources/Acoustics.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/RecentOpenTools.h"
#include "app/Sources/SettingsProfiles.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolEditor.h"
#include "app/Sources/ToolMeasurement.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Prompt.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

std::string SHostileHome_DemoName = "Demo";

class TDataLine_HostileHome : public TDataLine_Measurement {
  KYX_DECLARE_CLASS(TDataLine_HostileHome, TDataLine_Measurement)
public:
  using TDataLine_Measurement::TDataLine_Measurement;
};
KYX_IMPLEMENT_CLASS(TDataLine_HostileHome) { DataLinesFactoryDescribe(b); }

// The one tool of the started model: its slot reads the slot file
// "HostileDemo.[zuq]tool", its documents end in ".[zuq]hostiledemo".
class TToolHostileHome : public TToolMeasurement {
  KYX_DECLARE_CLASS(TToolHostileHome, TToolMeasurement)
public:
  using TToolMeasurement::TToolMeasurement;
};
KYX_IMPLEMENT_CLASS(TToolHostileHome) {
  ToolFactoryDescribe(b);
  ToolMeasurementClassDescribe<TTool_Settings, TDataLine_HostileHome>(b);
}

// Prompts answered with their default button, and reports of the
// application's exception handler, both kept as lines of the child's report.
class THostileHomeReports : public TInterfacedObject,
                            public IPromptService,
                            public IkyxApplicationExceptionHandler {
public:
  TModalResult Show(const TPromptRequest& ARequest) override {
    Lines.push_back("prompt: " + ARequest.Text);
    return ModalResultOf(ARequest.DefaultButton);
  }
  void HandleException(const std::exception& AException) override {
    Lines.push_back("handled: " + ApplicationExceptionLine(AException));
  }
  std::vector<std::string> Lines;
};

// What the child saw: "outcome: ok" or "outcome: raised <line>", then the
// facts of the model and what was prompted or handled on the way.
struct THostileHomeRun {
  bool Finished = false;
  double Seconds = 0;
  std::string Report;
  bool Has(const std::string& ALine) const { return Report.find(ALine + "\n") != std::string::npos; }
};

// A file and what it held.
struct THostileHomeEntry {
  bool Folder = false;
  std::string Content;
  bool operator==(const THostileHomeEntry&) const = default;
};
using THostileHomeTree = std::map<std::string, THostileHomeEntry>;

std::string HostileHome_Read(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void HostileHome_Write(const std::string& APath, const std::string& AText) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AText;
}

class AppModelHostileHomeTest : public ::testing::Test {
public:
  // The program's folders in the home, and the slot file of its tool.
  std::string Documents() const { return ApplicationFolderGet(1, ""); }
  std::string Data() const { return ApplicationFolderGet(3, ""); }
  std::string Profiles() const { return ApplicationFolderGet(3, "Profiles"); }
  std::string SlotFile() const { return Documents() + "HostileDemo.[zuq]tool"; }

protected:

  // Everything under the temporary root but the program's own folders.
  THostileHomeTree Outside() const {
    const std::vector<std::string> own = {ApplicationFolderGet(1, ""), ApplicationFolderGet(2, ""),
                                          ApplicationFolderGet(3, "")};
    THostileHomeTree tree;
    for (auto it = std::filesystem::recursive_directory_iterator(FHome.Root());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string path = it->path().string();
      bool inside = false;
      for (const std::string& folder : own) inside = inside || (path + "/").rfind(folder, 0) == 0;
      if (inside) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      tree[path] = {it->is_directory(), it->is_regular_file() ? HostileHome_Read(path) : std::string()};
    }
    return tree;
  }

  // Starts the model in a child (the settings, then the editor), saves it
  // when the start succeeded, and reports. The child is killed after ten
  // seconds.
  THostileHomeRun Start() {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      const std::string report = ChildRun();
      ssize_t written = ::write(pipeFds[1], report.data(), report.size());
      std::_Exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    ::close(pipeFds[1]);
    THostileHomeRun run;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        run.Finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        break;
      }
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      const timespec pause{0, 2000000};
      ::nanosleep(&pause, nullptr);
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof(chunk))) > 0;) run.Report.append(chunk, size_t(n));
    ::close(pipeFds[0]);
    return run;
  }

  // Starts the model and checks what holds for every hostile home: the
  // start ends within two seconds and leaves everything outside the
  // program's folders as it was.
  THostileHomeRun StartChecked() {
    const THostileHomeTree before = Outside();
    const THostileHomeRun run = Start();
    EXPECT_TRUE(run.Finished) << run.Report;
    EXPECT_LT(run.Seconds, 2.0) << run.Report;
    const THostileHomeTree after = Outside();
    EXPECT_TRUE(before == after) << "something outside the program's folders changed";
    for (const auto& [path, entry] : after) {
      if (!before.count(path)) ADD_FAILURE() << "written outside: " << path;
    }
    return run;
  }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;

private:
  static std::string ChildRun() {
    auto reports = MakeRef<THostileHomeReports>();
    PromptServiceSet(IRef<IPromptService>(reports.get()));
    ApplicationExceptionHandlerSet(IRef<IkyxApplicationExceptionHandler>(reports.get()));
    std::string report;
    try {
      // The model's modules start as in the program; the test process keeps
      // them unstarted.
      if (!TkyxUnitController::Instance()->InitializeUnits()) return "outcome: the modules did not start\n";
      TToolMeasurement::RegistrationAdd(TToolHostileHome::StaticClass(), "HostileDemo", &SHostileHome_DemoName);
      TApplicationEntry* entry = ApplicationEntryGet();
      TApplicationSettings* settings = entry->Settings();
      TToolEditor* editor = entry->Editor();
      entry->Save();
      report += "outcome: ok\n";
      TSettingsProfiles* profiles = settings->Profiles();
      for (int32_t i = 0; i < profiles->Count(); ++i)
        report += "profile: " + profiles->ItemGet(i)->Name() + " at " + profiles->ItemGet(i)->DataFilePathGet() + "\n";
      if (settings->ActiveProfile() != nullptr) report += "active: " + settings->ActiveProfile()->Name() + "\n";
      report += "amplifier: " + FormatFloat("0.0##", settings->Acoustics()->Microphone()->Amplifier()) + "\n";
      TToolEditorSlot* slot = editor->Slots()->ItemGet(TToolHostileHome::StaticClass());
      report += std::string("slot kind: ") + (slot->PathKind() == tepkNew ? "new" : "existing") + "\n";
      report += "slot path: " + slot->Path() + "\n";
      TRecentOpenTools* recents = slot->Settings()->Recents();
      for (int32_t i = 0; i < recents->Count(); ++i) report += "recent: " + recents->ItemGet(i)->Path() + "\n";
    } catch (const std::exception& E) {
      report += "outcome: raised " + ApplicationExceptionLine(E) + "\n";
    }
    for (const std::string& line : reports->Lines) report += line + "\n";
    return report;
  }
};

// A profile list whose entries climb out of the profiles folder: none of
// them reaches the profile file planted outside, and no file is written
// there; the profile of the folder becomes the active one.
TEST_F(AppModelHostileHomeTest, ProfileListNamingPathsOutsideReachesNothingThere) {
  const std::string planted = FHome.Home() + "/.local/share/x.[zuq]profile";
  HostileHome_Write(planted, "Microphone.Amplifier=66.0\r\n");
  HostileHome_Write(FHome.Home() + "/.local/y.[zuq]profile", "Microphone.Amplifier=66.0\r\n");
  HostileHome_Write(Profiles() + ".[zuq]profiles", "Count=3\r\nItem.0=../../x\r\nItem.1=..\\..\\..\\y\r\nItem.2=Good\r\n");
  HostileHome_Write(Profiles() + "Good.[zuq]profile", "Microphone.Amplifier=7.0\r\n");
  HostileHome_Write(Data() + ".[zuq]settings", "Profile.Name=../../x\r\n");

  const THostileHomeRun run = StartChecked();
  ASSERT_TRUE(run.Has("outcome: ok")) << run.Report;
  EXPECT_TRUE(run.Has("active: Good")) << run.Report;
  EXPECT_TRUE(run.Has("amplifier: 7.0")) << run.Report;
  EXPECT_TRUE(run.Has("profile: Good at " + Profiles() + "Good.[zuq]profile")) << run.Report;
  // Every profile the list holds lies in the profiles folder.
  for (size_t at = run.Report.find("profile: "); at != std::string::npos; at = run.Report.find("profile: ", at + 1)) {
    const std::string line = run.Report.substr(at, run.Report.find('\n', at) - at);
    const size_t path = line.find(" at ");
    ASSERT_NE(path, std::string::npos) << line;
    EXPECT_EQ(std::filesystem::path(line.substr(path + 4)).parent_path().string() + "/", Profiles()) << line;
  }
  EXPECT_EQ(HostileHome_Read(planted), "Microphone.Amplifier=66.0\r\n");
}

// Counts of two thousand million in the list files: each start ends at
// once, and the error, whether it ends the start or is reported while the
// start goes on, names the key and its value.
TEST_F(AppModelHostileHomeTest, HugeCountsEndAtOnceWithAnErrorNamingTheKey) {
  const struct {
    const char* What;
    std::function<void(AppModelHostileHomeTest&)> Plant;
    const char* Key;
  } cases[] = {
      {"the profile list",
       [](AppModelHostileHomeTest& T) {
         HostileHome_Write(T.Profiles() + ".[zuq]profiles", "Count=2000000000\r\nItem.0=Good\r\n");
         HostileHome_Write(T.Profiles() + "Good.[zuq]profile", "Microphone.Amplifier=7.0\r\n");
       },
       "Count"},
      {"the tool settings",
       [](AppModelHostileHomeTest& T) {
         HostileHome_Write(T.Data() + ".[zuq]settings", "Tools.0.Name=HostileDemo\r\nTools.Count=2000000000\r\n");
       },
       "Tools.Count"},
      {"the slot's recents",
       [](AppModelHostileHomeTest& T) {
         HostileHome_Write(T.SlotFile(), "Recents.0.LinesCount=0\r\nRecents.Count=2000000000\r\n");
       },
       "Recents.Count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (const std::string& folder : {Documents(), ApplicationFolderGet(2, ""), Data()}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    c.Plant(*this);
    const THostileHomeRun run = StartChecked();
    const size_t error = run.Report.find(run.Has("outcome: ok") ? "handled: " : "outcome: raised ");
    ASSERT_NE(error, std::string::npos) << run.Report;
    const std::string message = run.Report.substr(error, run.Report.find('\n', error) - error);
    EXPECT_NE(message.find("\"" + std::string(c.Key) + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("2000000000"), std::string::npos) << message;
  }
}

// A slot file whose document path and recent entries name files without
// the tool's extension: the slot ignores them (a new document, no such
// recent entry) and leaves the files alone.
TEST_F(AppModelHostileHomeTest, SlotPathsWithoutTheToolsExtensionAreIgnored) {
  const std::string notes = Documents() + "notes.txt";
  const std::string document = Documents() + "Tools/Kept.[zuq]hostiledemo";
  HostileHome_Write(notes, "my notes\n");
  HostileHome_Write(document, "Description=kept\r\n");
  HostileHome_Write(SlotFile(), "Recents.0.DateOpened=46000\r\nRecents.0.LinesCount=0\r\nRecents.0.Path=" + notes +
                                    "\r\nRecents.1.DateOpened=46001\r\nRecents.1.LinesCount=0\r\nRecents.1.Path=" +
                                    document + "\r\nRecents.Count=2\r\nToolPath=" + notes + "\r\n");
  HostileHome_Write(Data() + ".[zuq]settings", "LastTool=HostileDemo\r\n");

  const THostileHomeRun run = StartChecked();
  ASSERT_TRUE(run.Has("outcome: ok")) << run.Report;
  EXPECT_TRUE(run.Has("slot kind: new")) << run.Report;
  EXPECT_FALSE(run.Has("slot path: " + notes)) << run.Report;
  EXPECT_FALSE(run.Has("recent: " + notes)) << run.Report;
  EXPECT_TRUE(run.Has("recent: " + document)) << run.Report;
  EXPECT_EQ(HostileHome_Read(notes), "my notes\n");
  EXPECT_EQ(HostileHome_Read(document), "Description=kept\r\n");
}

}  // namespace
}  // namespace kyx
