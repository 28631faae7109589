// Nothing lost when the program dies while it saves: a child process saves
// a tool document with data sections, a plain-text store and the
// application settings (the settings file, the active profile's file and
// the profile list) in a loop, each save with values of its own, and is
// killed by SIGKILL at seeded random moments. After every kill each file
// must load and hold exactly one of the versions the child wrote (its values
// all belong to the same save), and no temporary file left beside them may
// look like a file the program loads. Every child starts by loading the
// settings the killed one left.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Sources/Acoustics.h"
#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/SettingsProfiles.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolMeasurement.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

class TDataLine_KillLoop : public TDataLine_Measurement {
  KYX_DECLARE_CLASS(TDataLine_KillLoop, TDataLine_Measurement)
public:
  using TDataLine_Measurement::TDataLine_Measurement;
};
KYX_IMPLEMENT_CLASS(TDataLine_KillLoop) { DataLinesFactoryDescribe(b); }

// A measuring tool: its document holds its data lines' points in a data
// section after its properties.
class TToolKillLoop : public TToolMeasurement {
  KYX_DECLARE_CLASS(TToolKillLoop, TToolMeasurement)
public:
  using TToolMeasurement::TToolMeasurement;
  TDataLines* DataLines() const { return DataLinesGet(); }
};
KYX_IMPLEMENT_CLASS(TToolKillLoop) {
  ToolFactoryDescribe(b);
  ToolMeasurementClassDescribe<TTool_Settings, TDataLine_KillLoop>(b);
}

// One version of the files: a round of the test and a save of the child in
// that round. Every value of a file follows from its version.
struct TKillLoopVersion {
  int32_t Round = 0;
  int32_t Save = 0;
  std::string Text() const { return std::to_string(Round) + "." + std::to_string(Save); }
  // A few lines of a few hundred points, so that a save takes long enough
  // to be cut short.
  int32_t LinesCount() const { return 1 + (Round + Save) % 3; }
  int32_t PointsCount() const { return 200 + (Round * 7 + Save) % 50; }
  double Value(int32_t ALine, int32_t APoint) const {
    return Round * 1000.0 + Save + ALine * 0.25 + APoint / 1024.0;
  }
  // The settings' values: the adapter's resistors carry the version, the
  // microphone amplifier follows from it.
  double R1() const { return 1000.0 + Round; }
  double R2() const { return 50.0 + Save; }
  double Amplifier() const { return (Round * 7 + Save) % 90; }
};

std::unique_ptr<TToolKillLoop> KillLoop_ToolMake() {
  return std::unique_ptr<TToolKillLoop>(
      static_cast<TToolKillLoop*>(TTool::CreateOf(TToolKillLoop::StaticClass(), nullptr)));
}

void KillLoop_ToolFill(TToolKillLoop* ATool, const TKillLoopVersion& AVersion) {
  ATool->DescriptionSet("version " + AVersion.Text());
  TDataLines* lines = ATool->DataLines();
  lines->Clear();
  for (int32_t l = 0; l < AVersion.LinesCount(); ++l) {
    TDataLine* line = lines->AddNew(static_cast<TColor>(0x102030 + l), 0);
    line->NameSet("Line " + std::to_string(l));
    // A time of its own (a new line takes the clock's), so that every save
    // of a version writes the same bytes.
    line->TimeStampSet(TDateTime(46000.0 + AVersion.Round + AVersion.Save / 1024.0));
    TDataPoints* points = line->DataPointsGet();
    points->DimensionSet(AVersion.PointsCount());
    for (int32_t k = 0; k < AVersion.PointsCount(); ++k) {
      points->DataSlotGet(0)->Buffer->PDataGet()[k] = 20.0 + k;
      points->DataSlotGet(1)->Buffer->PDataGet()[k] = AVersion.Value(l, k);
    }
    points->SlotsChanged();
  }
}

// The plain-text store of a version: its text and a few hundred numbered
// values derived from it.
void KillLoop_StoreSave(const std::string& APath, const TKillLoopVersion& AVersion) {
  TPlainText text;
  text.WriteString("Store", "Version", AVersion.Text());
  const int32_t count = AVersion.PointsCount();
  text.WriteInteger("Store", "Count", count);
  for (int32_t k = 0; k < count; ++k) text.WriteFloat("Store.Values", "V" + std::to_string(k), AVersion.Value(0, k));
  text.FormatAdjust();
  text.Save(APath);
}

// The settings of a version, saved as the program saves them on exit: the
// settings file, then the active profile takes the electronics' adapter and
// the acoustics' microphone, then the profile list and the changed profiles.
void KillLoop_SettingsSave(TApplicationSettings* ASettings, const TKillLoopVersion& AVersion) {
  ASettings->LastToolSet("version " + AVersion.Text());
  ASettings->TabSet(AVersion.Save);
  ASettings->Electronics()->Adapter()->R1Set(AVersion.R1());
  ASettings->Electronics()->Adapter()->R2Set(AVersion.R2());
  ASettings->Acoustics()->Microphone()->AmplifierSet(AVersion.Amplifier());
  ASettings->Save();
}

// Reads "<round>.<save>" after APrefix; false when the text is not of that
// form.
bool KillLoop_VersionParse(const std::string& AText, const std::string& APrefix, TKillLoopVersion& AVersion) {
  if (AText.compare(0, APrefix.size(), APrefix) != 0) return false;
  const std::string rest = AText.substr(APrefix.size());
  const size_t dot = rest.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dot && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  AVersion.Round = std::stoi(rest.substr(0, dot));
  AVersion.Save = std::stoi(rest.substr(dot + 1));
  return true;
}

// Empty when the document at APath loads and holds one whole version no
// later than ARound (given back in AVersion); else what is wrong with it.
std::string KillLoop_ToolCheck(const std::string& APath, int32_t ARound, TKillLoopVersion& AVersion) {
  auto tool = KillLoop_ToolMake();
  try {
    tool->Load(APath);
  } catch (const std::exception& E) {
    return std::string("the document does not load: ") + E.what();
  }
  TKillLoopVersion v;
  if (!KillLoop_VersionParse(tool->Description(), "version ", v))
    return "no version in the description \"" + tool->Description() + "\"";
  if (v.Round > ARound) return "a version of a later round: " + v.Text();
  AVersion = v;
  TDataLines* lines = tool->DataLines();
  if (lines->Count() != v.LinesCount())
    return v.Text() + ": " + std::to_string(lines->Count()) + " lines, " + std::to_string(v.LinesCount()) +
           " written";
  for (int32_t l = 0; l < lines->Count(); ++l) {
    const TDataPoints* points = lines->ItemGet(l)->DataPointsGet();
    if (lines->ItemGet(l)->NameGet() != "Line " + std::to_string(l)) return v.Text() + ": a line's name differs";
    if (points->DimensionGet() != v.PointsCount())
      return v.Text() + ": line " + std::to_string(l) + " holds " + std::to_string(points->DimensionGet()) +
             " points, " + std::to_string(v.PointsCount()) + " written";
    for (int32_t k = 0; k < points->DimensionGet(); ++k) {
      if (points->DataSlotGet(0)->Vector->ElementGet(k) != 20.0 + k ||
          points->DataSlotGet(1)->Vector->ElementGet(k) != v.Value(l, k))
        return v.Text() + ": line " + std::to_string(l) + ", point " + std::to_string(k) + " differs";
    }
  }
  return std::string();
}

std::string KillLoop_StoreCheck(const std::string& APath, int32_t ARound, TKillLoopVersion& AVersion) {
  TPlainText text;
  try {
    text.Load(APath);
  } catch (const std::exception& E) {
    return std::string("the store does not load: ") + E.what();
  }
  TKillLoopVersion v;
  if (!KillLoop_VersionParse(text.ReadString("Store", "Version", ""), "", v)) return "no version in the store";
  if (v.Round > ARound) return "a version of a later round: " + v.Text();
  AVersion = v;
  const int32_t count = text.ReadInteger("Store", "Count", -1);
  if (count != v.PointsCount()) return v.Text() + ": count " + std::to_string(count);
  for (int32_t k = 0; k < count; ++k) {
    if (text.ReadFloat("Store.Values", "V" + std::to_string(k), NAN) != v.Value(0, k))
      return v.Text() + ": value " + std::to_string(k) + " differs";
  }
  if (text.Lines()->Count() != count + 2) return v.Text() + ": " + std::to_string(text.Lines()->Count()) + " lines";
  return std::string();
}

// The settings file names one version (given back in ASettings); so does
// the active profile's file (its adapter and microphone; given back in
// AProfile), which may be of an earlier save, since a kill can fall between
// the two files. That each is that version whole, the byte comparison with
// a reference save shows.
std::string KillLoop_SettingsCheck(int32_t ARound, TKillLoopVersion& ASettings, TKillLoopVersion& AProfile) {
  TPlainText settings, profile;
  try {
    settings.Load(TApplicationSettings::DataFilePathGet());
  } catch (const std::exception& E) {
    return std::string("the settings do not load: ") + E.what();
  }
  TKillLoopVersion v;
  if (!KillLoop_VersionParse(settings.ReadString("", "LastTool", ""), "version ", v)) return "no version in the settings";
  if (v.Round > ARound) return "settings of a later round: " + v.Text();
  ASettings = v;
  if (settings.ReadInteger("", "Tab", -1) != v.Save) return v.Text() + ": the settings' Tab differs";
  const std::string name = settings.ReadString("Profile", "Name", "");
  if (name.empty()) return v.Text() + ": the settings name no profile";
  const std::string profilePath = ApplicationFolderGet(3, "Profiles") + name + ".[zuq]profile";
  try {
    profile.Load(profilePath);
  } catch (const std::exception& E) {
    return std::string("the profile does not load: ") + E.what();
  }
  // The adapter's defaults (1000 and 50 ohms) are not written.
  const double r1 = profile.ReadFloat("Adapter", "R1", 1000.0);
  const double r2 = profile.ReadFloat("Adapter", "R2", 50.0);
  TKillLoopVersion p{static_cast<int32_t>(r1 - 1000.0), static_cast<int32_t>(r2 - 50.0)};
  if (p.R1() != r1 || p.R2() != r2 || p.Round > v.Round || (p.Round == v.Round && p.Save > v.Save))
    return v.Text() + ": the profile's adapter (" + std::to_string(r1) + ", " + std::to_string(r2) +
           ") is of no version before it";
  AProfile = p;
  if (profile.ReadFloat("Microphone", "Amplifier", 0) != p.Amplifier())
    return p.Text() + ": the profile's microphone is of another version";
  if (profile.ReadInteger("", "Count", -1) != -1) return "the profile holds a list's keys";
  TPlainText list;
  list.Load(TSettingsProfiles::DataFilePathGet());
  if (list.ReadString("", "Item.0", "") != name)
    return "the profile list holds \"" + list.ReadString("", "Item.0", "") + "\", not the active profile " + name;
  return std::string();
}

std::string KillLoop_FileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files a save writes, by the names their references take.
struct TKillLoopFile {
  const char* Name;
  std::string Path;
};

// Waits for the child's next byte: false when the pipe closes, or when
// none comes within 30 s (a child that hangs fails the test instead of
// blocking it).
bool KillLoop_ReadyWait(int AReady) {
  pollfd fd{AReady, POLLIN, 0};
  if (::poll(&fd, 1, 30000) != 1) {
    ADD_FAILURE() << "the child reported no save within 30 s";
    return false;
  }
  char byte = 0;
  return ::read(AReady, &byte, 1) == 1;
}

class AppModelKillLoopTest : public ::testing::Test {
protected:
  std::string Folder() const { return FHome.Home() + "/files/"; }
  std::string DocumentPath() const { return Folder() + "Kill loop.[zuq]killloop"; }
  std::string StorePath() const { return Folder() + "store.[zuq]settings"; }

  std::vector<TKillLoopFile> Files() const {
    return {{"document", DocumentPath()},
            {"store", StorePath()},
            {"settings", TApplicationSettings::DataFilePathGet()},
            {"profile", ApplicationFolderGet(3, "Profiles") + "Profile.[zuq]profile"},
            {"list", TSettingsProfiles::DataFilePathGet()}};
  }
  std::string Reference(const TKillLoopVersion& AVersion, const char* AFile) const {
    return FHome.Root() + "/references/" + AVersion.Text() + "/" + AFile;
  }

  // The files of each of AVersions as the save of a fresh start writes them,
  // made by a child in a scratch home of its own: the bytes each kind of
  // file must hold when it holds that version. Versions made before are
  // kept.
  void ReferencesMake(const std::vector<TKillLoopVersion>& AVersions) {
    std::vector<TKillLoopVersion> missing;
    for (const TKillLoopVersion& v : AVersions) {
      if (!std::filesystem::exists(Reference(v, "list"))) missing.push_back(v);
    }
    if (missing.empty()) return;
    const std::string scratch = FHome.Root() + "/scratch";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch + "/home/files");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        ::setenv("HOME", (scratch + "/home").c_str(), 1);
        TApplicationFoldersCacheScope folders;
        if (!TkyxUnitController::Instance()->InitializeUnits()) std::_Exit(4);
        auto tool = KillLoop_ToolMake();
        TApplicationSettings* settings = Create<TApplicationSettings>(nullptr);
        settings->Load();
        // Paths of the scratch home: the document and the store take the
        // same names there.
        const std::string folder = scratch + "/home/files/";
        for (const TKillLoopVersion& v : missing) {
          KillLoop_ToolFill(tool.get(), v);
          tool->Save(folder + "Kill loop.[zuq]killloop");
          KillLoop_StoreSave(folder + "store.[zuq]settings", v);
          KillLoop_SettingsSave(settings, v);
          std::filesystem::create_directories(FHome.Root() + "/references/" + v.Text());
          const std::string sources[] = {folder + "Kill loop.[zuq]killloop", folder + "store.[zuq]settings",
                                         TApplicationSettings::DataFilePathGet(),
                                         ApplicationFolderGet(3, "Profiles") + "Profile.[zuq]profile",
                                         TSettingsProfiles::DataFilePathGet()};
          const char* names[] = {"document", "store", "settings", "profile", "list"};
          for (size_t i = 0; i < 5; ++i)
            std::filesystem::copy_file(sources[i], Reference(v, names[i]),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::_Exit(0);
      } catch (...) {
      }
      std::_Exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no references made: " << status;
  }

  void SaveVersion(TToolKillLoop* ATool, TApplicationSettings* ASettings, const TKillLoopVersion& AVersion) {
    KillLoop_ToolFill(ATool, AVersion);
    ATool->Save(DocumentPath());
    KillLoop_StoreSave(StorePath(), AVersion);
    KillLoop_SettingsSave(ASettings, AVersion);
  }

  // A child that loads the settings and saves versions of round ARound:
  // until it is killed, or only one when AOnce. It writes one byte to
  // AReady after each version it saved.
  pid_t ChildStart(int32_t ARound, int AReady, bool AOnce = false) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    try {
      // The model's modules start in the child, as in the program (their
      // storage handlers among them); the test process keeps them unstarted.
      if (!TkyxUnitController::Instance()->InitializeUnits()) std::_Exit(4);
      auto tool = KillLoop_ToolMake();
      TApplicationSettings* settings = Create<TApplicationSettings>(nullptr);
      settings->Load();
      for (int32_t save = 0;; ++save) {
        SaveVersion(tool.get(), settings, {ARound, save});
        if (::write(AReady, "s", 1) != 1) break;
        if (AOnce) std::_Exit(0);
      }
    } catch (...) {
    }
    std::_Exit(3);
  }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
};

TEST_F(AppModelKillLoopTest, EveryFileHoldsOneWholeVersionAfterEachKill) {
  {
    // The first version, from a child that ends by itself: the settings
    // set the process's culture, which the other tests must not see.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ChildStart(0, ready[1], true);
    ::close(ready[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first version was not saved";
  }
  std::mt19937 random(20261215);
  constexpr int32_t CRounds = 30;
  size_t leftovers = 0;
  // How long one save takes, measured in the first round: the kills are
  // drawn from up to three saves after the one waited for, so that they
  // fall among the saves however fast this machine runs them.
  std::chrono::steady_clock::duration saveTime{};
  // Saves that the child finished after its first one in a round, as the
  // document shows: the kills are only worth something when they fall
  // among saves.
  int32_t savesAfterFirst = 0;
  // Of those, the ones in rounds that waited for the first save only: the
  // drawn delays themselves must reach into later saves.
  int32_t savesAfterFirstDrawn = 0;
  for (int32_t round = 1; round <= CRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ChildStart(round, ready[1]);
    ::close(ready[1]);
    ASSERT_GT(pid, 0);
    // The first round measures a save between the child's first two; every
    // other round waits for a later save first.
    const int32_t waitFor = round == 1 || round % 2 == 0 ? 2 : 1;
    int32_t received = 0;
    auto readyAt = std::chrono::steady_clock::now();
    while (received < waitFor && KillLoop_ReadyWait(ready[0])) {
      const auto now = std::chrono::steady_clock::now();
      if (round == 1 && received == 1) saveTime = now - readyAt;
      readyAt = now;
      ++received;
    }
    if (received == waitFor) {
      std::uniform_int_distribution<int64_t> delayNs(
          0, 3 * std::chrono::duration_cast<std::chrono::nanoseconds>(saveTime).count());
      const int64_t delay = delayNs(random);
      const timespec wait{static_cast<time_t>(delay / 1000000000), static_cast<long>(delay % 1000000000)};
      ::nanosleep(&wait, nullptr);
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Every save the child finished left a byte in the pipe.
    char bytes[256];
    ssize_t got = 0;
    while ((got = ::read(ready[0], bytes, sizeof bytes)) > 0) received += static_cast<int32_t>(got);
    ::close(ready[0]);
    // A child that stopped by itself failed to save.
    ASSERT_TRUE(received >= waitFor && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended with " << status << " after " << received << " saves";

    TKillLoopVersion document, store, settings, profile;
    EXPECT_EQ(KillLoop_ToolCheck(DocumentPath(), round, document), "");
    EXPECT_EQ(KillLoop_StoreCheck(StorePath(), round, store), "");
    EXPECT_EQ(KillLoop_SettingsCheck(round, settings, profile), "");
    // Each file is byte for byte the one a save of its version writes: a
    // file cut short, or one whose keys belong to two saves, differs.
    ReferencesMake({document, store, settings, profile});
    const TKillLoopVersion versions[] = {document, store, settings, profile, settings};
    const std::vector<TKillLoopFile> files = Files();
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string held = KillLoop_FileRead(files[i].Path);
      const std::string reference = KillLoop_FileRead(Reference(versions[i], files[i].Name));
      EXPECT_TRUE(!reference.empty() && held == reference)
          << "the " << files[i].Name << " is not version " << versions[i].Text() << " whole: " << held.size()
          << " bytes, " << reference.size() << " written by its save";
    }
    EXPECT_EQ(document.Round, round);
    EXPECT_EQ(store.Round, round);
    // The kill fell in the save after the last one finished: the document,
    // saved first, is of that save or the one before.
    EXPECT_TRUE(document.Save == received || document.Save == received - 1)
        << document.Save << " saved, " << received << " saves finished";
    EXPECT_TRUE(store.Save == received || store.Save == received - 1)
        << store.Save << " stored, " << received << " saves finished";
    savesAfterFirst += document.Save;
    if (waitFor == 1) savesAfterFirstDrawn += document.Save;
    leftovers = 0;
    for (const std::string& folder : {Folder(), ApplicationFolderGet(3, ""), ApplicationFolderGet(3, "Profiles")}) {
      std::vector<TFileEntry> entries;
      ASSERT_EQ(DirectoryEntriesGet(folder, entries), 0) << folder;
      for (const TFileEntry& entry : entries) {
        if (entry.IsDirectory) continue;
        if (entry.Name.find(".~tmp~") != std::string::npos) ++leftovers;
        // Only the files the child saved may pass for a document, a profile,
        // the profile list or the settings: no file cut short by a kill.
        const std::string path = folder + entry.Name;
        if (FileMaskMatch(entry.Name, "*.[zuq]killloop")) {
          EXPECT_EQ(path, DocumentPath());
        }
        if (FileMaskMatch(entry.Name, "*.[zuq]profile")) {
          EXPECT_EQ(entry.Name, "Profile.[zuq]profile");
        }
        if (FileMaskMatch(entry.Name, "*.[zuq]profiles")) {
          EXPECT_EQ(path, TSettingsProfiles::DataFilePathGet());
        }
        if (FileMaskMatch(entry.Name, "*.[zuq]settings")) {
          EXPECT_TRUE(path == StorePath() || path == TApplicationSettings::DataFilePathGet()) << path;
        }
      }
    }
  }
  EXPECT_GT(savesAfterFirstDrawn, 0);
  RecordProperty("saves_after_the_first", savesAfterFirst);
  RecordProperty("saves_after_the_first_drawn", savesAfterFirstDrawn);
  RecordProperty("save_us", static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count()));
  RecordProperty("temporary_files_left", static_cast<int>(leftovers));
}

}  // namespace
}  // namespace kyx
