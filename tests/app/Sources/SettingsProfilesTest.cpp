// Settings profiles: the profile file with its three blocks and the list
// file against goldens, the list's folder scan, names and renames, change
// tracking, the loading state, hostile list files and failed saves.

#include "app/Sources/SettingsProfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Graphics.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/platform/rtl/PermissionsBound.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// The lines of a file without the byte-order mark and CR.
std::vector<std::string> spTestLines(const std::string& APath) {
  std::string text = SourcesTestFileRead(APath);
  // A search backwards from position 0 can match at the very start alone, so this tests for the
  // mark without looking through the whole file.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline gives no extra empty line for a line end that closes the file, so the number of lines
  // can be compared exactly.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int spTestCount(const std::vector<std::string>& ALines, const std::string& ALine) {
  return static_cast<int>(std::count(ALines.begin(), ALines.end(), ALine));
}

// A file as it stands: its inode, size and bytes. An atomic rewrite
// replaces the inode, so even a rewrite with the same bytes within one
// timestamp tick shows.
struct spTestFileState {
  ino_t Inode = 0;
  // Stays -1 when stat fails, which no real size equals, so a missing file differs from an empty
  // one.
  off_t Size = -1;
  std::string Bytes;
  bool operator==(const spTestFileState&) const = default;
};

spTestFileState spTestFileStateGet(const std::string& APath) {
  spTestFileState state;
  struct stat info {};
  if (::stat(APath.c_str(), &info) == 0) {
    state.Inode = info.st_ino;
    state.Size = info.st_size;
  }
  state.Bytes = SourcesTestFileRead(APath);
  return state;
}

struct spTestListDelete {
  void operator()(TSettingsProfiles* AList) const { delete AList; }
};
using spTestList = std::unique_ptr<TSettingsProfiles, spTestListDelete>;

// Counts what a list passes on, by property name.
class spTestListener : public TObject {
  KYX_DECLARE_CLASS(spTestListener, TObject)
public:
  void Heard(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    Names.push_back(APropertyName);
    Initiators.push_back(AInitiator);
  }
  void Added(TObject* AItem) {
    ++AddedCalls;
    // The flag is read during the call, because it may change soon after: a clone is announced as
    // modified and is unmodified once Clone has returned.
    if (auto* profile = dynamic_cast<TSettingsProfile*>(AItem)) AddedModified.push_back(profile->Modified());
  }
  int Count(const std::string& AName) const { return spTestCount(Names, AName); }
  std::vector<std::string> Names;
  std::vector<TObject*> Initiators;
  int AddedCalls = 0;
  std::vector<bool> AddedModified;  // of each added profile, when announced
};
KYX_IMPLEMENT_CLASS(spTestListener) {}

// Gives each test a home folder of its own, the module's start code run anew, and an exception
// handler that records messages in place of the one set before. The helpers write profile files by
// hand or through a list, so that a test can set up a folder and then load it.
class spFixture : public testing::Test {
protected:
  void SetUp() override {
    SettingsProfiles_UnitRegister();
    // InitializeProc returns the procedure; the second pair of brackets runs it.
    if (const TkyxUnitEntry* entry = ModuleTestEntryFind("SettingsProfiles")) entry->InitializeProc()();
    FPrevious = ApplicationExceptionHandlerSet(FRecorder);
    FFolder = SettingsProfilesFolderGet();
  }
  void TearDown() override { ApplicationExceptionHandlerSet(FPrevious); }

  static spTestList ListCreate(TSoundcards* ACards = nullptr) {
    return spTestList(Create<TSettingsProfiles>(nullptr, ACards));
  }
  // A list read from the disk. Calling it again after the first list is gone acts like a restart
  // of the program: what was not written cannot show up.
  static spTestList ListLoad() {
    spTestList list = ListCreate();
    list->Load();
    return list;
  }
  static std::vector<std::string> Names(const TSettingsProfiles* AList) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < AList->Count(); ++i) names.push_back(AList->ItemGet(i)->Name());
    return names;
  }
  // FFolder ends in a slash, so names are joined without one; the path checks below add the slash
  // to parent_path for the same reason.
  std::string File(const std::string& AName) const { return FFolder + AName + CSettingsProfileFileExt; }
  std::string ListFile() const { return FFolder + CSettingsProfilesListFileName; }
  // A profile file holding only AAdapterR1 (a value the test can recognise).
  void ProfileFileWrite(const std::string& AName, int AAdapterR1) {
    // The mark stands in a literal of its own because a hex escape takes in each hex digit that
    // follows: "\xBF" joined with "Adapter" would swallow the A and the d.
    SourcesTestFileWrite(File(AName), "\xEF\xBB\xBF" "Adapter.R1=" + std::to_string(AAdapterR1) + "\r\nVersion=1.0.0\r\n");
  }
  // A profile with curves in all three blocks, saved under AName.
  TSettingsProfile* ProfileWithDataAdd(TSettingsProfiles* AList, const std::string& AName) {
    // The curves get 2, 1 and 2 points, in the order sine sweep, ZUQ, microphone. Later tests look
    // for these counts and for the first x values 100 (ZUQ) and 1000 (microphone), so changing the
    // data here means changing them as well.
    TSettingsProfile* profile = AList->Add(Create<TSettingsProfile>(AList, AName));
    // As a calibration run and a calibration file leave them: stamped.
    profile->Calibration()->ExecutedAtSet(EncodeDateTime(2025, 12, 9, 6, 0, 0, 0));
    profile->Microphone()->Calibration()->LoadedAtSet(EncodeDateTime(2025, 12, 9, 7, 0, 0, 0));
    TDataLine* sine = profile->Calibration()->SignalSpectrum()->SineSweep()->AddNew(clRed, 0);
    sine->DataPointsGet()->AsStringSet("F\tM\tP\r\n20\t-1.25\t0.5\r\n20000\t-3\t-0.5\r\n");
    TDataLine* zuq = profile->Calibration()->SignalSpectrum()->ZUQ()->AddNew(clBlue, 0);
    zuq->DataPointsGet()->AsStringSet("F\tM\tP\r\n100\t0.25\t1\r\n");
    TDataLine* mic = profile->Microphone()->Calibration()->DataLines()->AddNew(clRed, 0);
    mic->DataPointsGet()->AsStringSet("F\tM\tP\r\n1000\t0\t0\r\n2000\t1.5\t-2\r\n");
    profile->ModifiedSet(true);
    profile->Save();
    return profile;
  }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
  IRef<test::TApplicationExceptionRecorder> FRecorder{new test::TApplicationExceptionRecorder()};
  IRef<IkyxApplicationExceptionHandler> FPrevious;
  std::string FFolder;
};

// --- Goldens -------------------------------------------------------------------------------

TEST_F(spFixture, ProfileFileMatchesTheGoldenAndReloadsIntoAFreshProfileUnchanged) {
  const std::string golden = SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/SettingsProfiles_Golden.[zuq]profile");
  // An empty golden would compare equal to an empty result and prove nothing.
  ASSERT_FALSE(golden.empty());
  {
    // The block ends this list before the file is read back, so the values checked further down
    // can come only from the disk.
    spTestList list = ListCreate();
    TSettingsProfile* profile = list->Add(Create<TSettingsProfile>(list.get(), "Bench"));
    // Set by hand because a new profile takes the application's version, which would make the
    // golden change with each release.
    profile->VersionSet("1.0.0");
    profile->Adapter()->R1Set(2200);
    profile->Microphone()->AmplifierSet(20);
    // A fixed time here and for the curve keeps the written bytes the same in each run.
    profile->Microphone()->Calibration()->LoadedAtSet(EncodeDateTime(2025, 12, 9, 6, 0, 0, 0));
    TDataLine* curve = profile->Microphone()->Calibration()->DataLines()->AddNew(clRed, 0);
    curve->TimeStampSet(EncodeDateTime(2025, 12, 9, 6, 0, 0, 0));
    curve->DataPointsGet()->AsStringSet("F\tM\tP\r\n1000\t0\t0\r\n2000\t1.5\t-2.25\r\n");
    profile->SystemDelay()->ValueSet(1.5);
    profile->ModifiedSet(true);
    profile->Save();
    EXPECT_FALSE(profile->Modified());
    EXPECT_EQ(SourcesTestFileRead(File("Bench")), golden);
  }
  // A fresh list reads the golden back: values, then the blocks on demand;
  // written again it is the same bytes.
  spTestList fresh = ListLoad();
  ASSERT_EQ(Names(fresh.get()), std::vector<std::string>{"Bench"});
  TSettingsProfile* loaded = fresh->ItemGet(0);
  // A load brings in the plain values and the number of curves, but no points: the curve is there
  // with dimension 0 until Load_Spectrum reads the blocks.
  EXPECT_FALSE(loaded->SpectrumLoaded());
  EXPECT_EQ(loaded->Adapter()->R1(), 2200);
  EXPECT_EQ(loaded->Microphone()->Amplifier(), 20);
  EXPECT_EQ(loaded->Version(), "1.0.0");
  ASSERT_EQ(loaded->Microphone()->Calibration()->DataLines()->Count(), 1);
  EXPECT_EQ(loaded->Microphone()->Calibration()->DataLines()->ItemGet(0)->DataPointsGet()->DimensionGet(), 0);
  loaded->Load_Spectrum();
  EXPECT_TRUE(loaded->SpectrumLoaded());
  EXPECT_FALSE(loaded->Modified()) << "reading its own blocks does not change a profile";
  TDataPoints* points = loaded->Microphone()->Calibration()->DataLines()->ItemGet(0)->DataPointsGet();
  ASSERT_EQ(points->DimensionGet(), 2);
  // Slot 2 is the third column, P, and element 1 the second row, so this is the -2.25 written
  // above.
  EXPECT_EQ(points->DataSlotGet(2)->Vector->ElementGet(1), -2.25);
  // With the old file gone, the bytes compared next must come from this save, and the blocks from
  // memory.
  fs::remove(File("Bench"));
  loaded->ModifiedSet(true);
  loaded->Save();
  EXPECT_EQ(SourcesTestFileRead(File("Bench")), golden);
}

TEST_F(spFixture, ListFileMatchesTheGoldenAndKeepsItsOrderOverAReload) {
  const std::string golden = SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/SettingsProfiles_Golden.[zuq]profiles");
  ASSERT_FALSE(golden.empty());
  {
    spTestList list = ListLoad();
    // The names are not in alphabetical order, so a reload that sorted them would show.
    for (const char* name : {"Studio", "Car", "Bench"}) {
      TSettingsProfile* profile = list->Add(Create<TSettingsProfile>(list.get(), name));
      profile->ModifiedSet(true);
    }
    list->Save();
    EXPECT_FALSE(list->Modified());
    EXPECT_EQ(SourcesTestFileRead(ListFile()), golden);
  }
  spTestList fresh = ListLoad();
  EXPECT_EQ(Names(fresh.get()), (std::vector<std::string>{"Studio", "Car", "Bench"}));
  EXPECT_FALSE(fresh->Modified());
  // A load and a save without changes write nothing.
  const spTestFileState listFile = spTestFileStateGet(ListFile());
  const std::string car = SourcesTestFileRead(File("Car"));
  fresh->Save();
  EXPECT_EQ(spTestFileStateGet(ListFile()), listFile) << "written again";
  // The flag alone is set, with no value changed: writing the list again from memory has to give
  // the golden's bytes.
  fresh->ModifiedSet(true);
  fresh->Save();
  EXPECT_EQ(SourcesTestFileRead(ListFile()), golden);
  EXPECT_EQ(SourcesTestFileRead(File("Car")), car);
}

TEST_F(spFixture, LoadingReadingTheBlocksAndSavingWithoutChangesRewritesNoFile) {
  {
    spTestList list = ListLoad();
    // The helper has already saved the profile when R1 is set, so this change reaches the file
    // through list->Save below. The same goes for the two other profiles.
    ProfileWithDataAdd(list.get(), "Bench")->Adapter()->R1Set(2200);
    ProfileWithDataAdd(list.get(), "Car")->Microphone()->AmplifierSet(12);
    ProfileWithDataAdd(list.get(), "Studio")->Playback()->Sampling()->SampleRateSet(96000);
    list->Save();
  }
  std::vector<spTestFileState> before;
  for (const std::string& path : {File("Bench"), File("Car"), File("Studio"), ListFile()})
    before.push_back(spTestFileStateGet(path));
  spTestList list = ListLoad();
  ASSERT_EQ(Names(list.get()), (std::vector<std::string>{"Bench", "Car", "Studio"}));
  EXPECT_EQ(list->ItemGet(0)->Adapter()->R1(), 2200);
  EXPECT_EQ(list->ItemGet(1)->Microphone()->Amplifier(), 12);
  EXPECT_EQ(list->ItemGet(2)->Playback()->Sampling()->SampleRate(), 96000u);
  // Reading each profile's blocks, as activating it does, is no change.
  for (int32_t i = 0; i < list->Count(); ++i) list->ItemGet(i)->Load_Spectrum();
  list->Save();
  size_t k = 0;
  for (const std::string& path : {File("Bench"), File("Car"), File("Studio"), ListFile()}) {
    // The state includes the inode, so a file replaced by one with the same bytes fails here too.
    EXPECT_EQ(spTestFileStateGet(path), before[k]) << path << " was written again";
    ++k;
  }
}

// --- Blocks ----------------------------------------------------------------------------------

TEST_F(spFixture, EmptyListsStillWriteAllSixMarkerLines) {
  spTestList list = ListLoad();
  // AddNew writes the new profile's file at once, so its lines can be read without a save.
  TSettingsProfile* profile = list->AddNew();
  const std::vector<std::string> lines = spTestLines(profile->DataFilePathGet());
  const std::vector<std::string> markers = {CSettingsProfileSineSweepBegin, CSettingsProfileSineSweepEnd,
                                            CSettingsProfileZUQBegin,       CSettingsProfileZUQEnd,
                                            CSettingsProfileMicrophoneCalibrationBegin,
                                            CSettingsProfileMicrophoneCalibrationEnd};
  size_t at = 0;
  for (const std::string& marker : markers) {
    // Each search begins where the previous marker was found, so the six markers have to come in
    // this order and not just somewhere in the file.
    const auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), marker);
    ASSERT_NE(found, lines.end()) << marker;
    at = static_cast<size_t>(found - lines.begin());
    // Each begin marker follows an empty line, as a block's does; the end
    // marker follows its begin marker at once.
    if (marker.find("BEGIN") != std::string::npos) {
      ASSERT_GT(at, 0u);
      EXPECT_EQ(lines[at - 1], "") << marker;
    } else {
      // marker refers to an element of markers, so the pointer difference is its index and one
      // less is its begin marker. This breaks if the loop takes a copy.
      EXPECT_EQ(lines[at - 1], markers[static_cast<size_t>(&marker - markers.data()) - 1]);
    }
  }
  // at is now the index of the last end marker, so one more must be the number of lines.
  EXPECT_EQ(at + 1, lines.size()) << "nothing after the last block";
}

TEST_F(spFixture, ANeverActivatedProfileRenamedKeepsItsThreeBlocks) {
  {
    spTestList list = ListLoad();
    ProfileWithDataAdd(list.get(), "Profile");
    list->Save();
  }
  spTestList list = ListLoad();
  TSettingsProfile* profile = list->ItemGet(0);
  ASSERT_FALSE(profile->SpectrumLoaded());
  // The rename takes effect on the disk right away. The blocks have not been read into memory at
  // this point, so they must get into the new file without being taken for empty.
  profile->NameSet("Car");
  EXPECT_FALSE(fs::exists(File("Profile")));
  ASSERT_TRUE(fs::exists(File("Car")));
  EXPECT_FALSE(profile->Modified());
  spTestList fresh = ListLoad();
  TSettingsProfile* car = fresh->ItemGet(0);
  EXPECT_EQ(car->Name(), "Car");
  car->Load_Spectrum();
  EXPECT_EQ(car->Calibration()->SignalSpectrum()->SineSweep()->ItemGet(0)->DataPointsGet()->DimensionGet(), 2);
  EXPECT_EQ(car->Calibration()->SignalSpectrum()->ZUQ()->ItemGet(0)->DataPointsGet()->DimensionGet(), 1);
  EXPECT_EQ(car->Microphone()->Calibration()->DataLines()->ItemGet(0)->DataPointsGet()->DimensionGet(), 2);
}

TEST_F(spFixture, CopyingOnlyTheCalibrationIntoAnUnreadProfileKeepsTheMicrophoneCurves) {
  {
    spTestList list = ListLoad();
    // No list save is needed: the helper has written the profile, and the folder scan finds it
    // without a list file.
    ProfileWithDataAdd(list.get(), "Car");
  }
  spTestList list = ListLoad();
  TSettingsProfile* profile = list->ItemGet(0);
  ASSERT_FALSE(profile->SpectrumLoaded());
  // A valid calibration of its own (a spectrum and a delay) would let the
  // save skip reading the file's blocks.
  std::unique_ptr<TElectronicsCalibration> calibration(Create<TElectronicsCalibration>(nullptr));
  calibration->ExecutedAtSet(EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
  calibration->SignalDelays()->DelaySet(gsZUQ, 1000, 0.001);
  calibration->SignalSpectrum()->ZUQ()->AddNew(clRed, 0)->DataPointsGet()->AsStringSet("F\tM\tP\r\n50\t1\t2\r\n");
  ASSERT_TRUE(calibration->IsValid());
  profile->CalibrationSet(calibration.get());
  EXPECT_TRUE(profile->Modified());
  // The microphone's points are still just in the file at this moment. The save has to fetch them
  // before it writes the file anew, or the block would come out without them.
  profile->Save();
  spTestList fresh = ListLoad();
  fresh->ItemGet(0)->Load_Spectrum();
  TDataLines* curves = fresh->ItemGet(0)->Microphone()->Calibration()->DataLines();
  ASSERT_EQ(curves->Count(), 1);
  EXPECT_EQ(curves->ItemGet(0)->DataPointsGet()->DimensionGet(), 2);
  TDataLines* zuq = fresh->ItemGet(0)->Calibration()->SignalSpectrum()->ZUQ();
  ASSERT_EQ(zuq->Count(), 1);
  // 50 is the first x of the new calibration; the block in the old file begins with 100. So the
  // file's blocks were read without writing over the newer calibration.
  EXPECT_EQ(zuq->ItemGet(0)->DataPointsGet()->DataSlotGet(0)->Vector->ElementGet(0), 50);
}

TEST_F(spFixture, APartReplacedInPlaceInAnUnreadProfileIsSavedAndTheOtherBlocksKept) {
  // Through the parts, not the setters: the blocks are still unread then.
  struct TCase {
    const char* What;
    std::function<void(TSettingsProfile*)> Replace;
    // The points expected in each block after the save; -1 stands for no sine sweep curve at all.
    int SineSweepDimension, ZUQDimension, MicrophoneDimension;
    // The first x tells whose curve it is: 500 and 50 come from the replacements, 1000 and 100
    // from the file.
    double MicrophoneFirstX, ZUQFirstX;
  };
  const TCase cases[] = {
      {"microphone",
       [](TSettingsProfile* AProfile) {
         std::unique_ptr<TMicrophone> microphone(Create<TMicrophone>(nullptr));
         microphone->Calibration()->DataLines()->AddNew(clRed, 0)->DataPointsGet()->AsStringSet(
             "F\tM\tP\r\n500\t1\t0\r\n");
         AProfile->Microphone()->Assign(microphone.get());
       },
       2, 1, 1, 500, 100},
      {"calibration",
       [](TSettingsProfile* AProfile) {
         // Valid: a spectrum and a delay.
         std::unique_ptr<TElectronicsCalibration> calibration(Create<TElectronicsCalibration>(nullptr));
         calibration->ExecutedAtSet(EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
         calibration->SignalDelays()->DelaySet(gsZUQ, 1000, 0.001);
         calibration->SignalSpectrum()->ZUQ()->AddNew(clRed, 0)->DataPointsGet()->AsStringSet(
             "F\tM\tP\r\n50\t1\t2\r\n");
         // ASSERT may be used here because the lambda returns nothing. A failure leaves the lambda
         // and not the test, so the checks after Replace would still run.
         ASSERT_TRUE(calibration->IsValid());
         AProfile->Calibration()->Assign(calibration.get());
       },
       -1, 1, 2, 1000, 50},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Both cases use the name Car, so the files of the first must be gone before the second
    // begins.
    fs::remove_all(FFolder);
    {
      spTestList list = ListLoad();
      ProfileWithDataAdd(list.get(), "Car");
    }
    {
      spTestList list = ListLoad();
      TSettingsProfile* profile = list->ItemGet(0);
      ASSERT_FALSE(profile->SpectrumLoaded());
      c.Replace(profile);
      ASSERT_TRUE(profile->Modified());
      profile->Save();
    }
    spTestList fresh = ListLoad();
    TSettingsProfile* profile = fresh->ItemGet(0);
    profile->Load_Spectrum();
    TDataLines* sine = profile->Calibration()->SignalSpectrum()->SineSweep();
    TDataLines* zuq = profile->Calibration()->SignalSpectrum()->ZUQ();
    TDataLines* curves = profile->Microphone()->Calibration()->DataLines();
    // The new calibration has no sine sweep. That empty list is part of the replacement and has to
    // win over the file's old block.
    if (c.SineSweepDimension < 0) {
      EXPECT_EQ(sine->Count(), 0) << "replaced by an empty list";
    } else {
      ASSERT_EQ(sine->Count(), 1);
      EXPECT_EQ(sine->ItemGet(0)->DataPointsGet()->DimensionGet(), c.SineSweepDimension);
    }
    ASSERT_EQ(zuq->Count(), 1);
    EXPECT_EQ(zuq->ItemGet(0)->DataPointsGet()->DimensionGet(), c.ZUQDimension);
    EXPECT_EQ(zuq->ItemGet(0)->DataPointsGet()->DataSlotGet(0)->Vector->ElementGet(0), c.ZUQFirstX);
    ASSERT_EQ(curves->Count(), 1);
    ASSERT_EQ(curves->ItemGet(0)->DataPointsGet()->DimensionGet(), c.MicrophoneDimension);
    EXPECT_EQ(curves->ItemGet(0)->DataPointsGet()->DataSlotGet(0)->Vector->ElementGet(0), c.MicrophoneFirstX);
  }
}

TEST_F(spFixture, ALineAddedInPlaceToAListLoadedEmptyOutlivesReadingTheBlocks) {
  {
    spTestList list = ListLoad();
    list->AddNew();  // every list empty: its blocks are bare markers
  }
  spTestList list = ListLoad();
  TSettingsProfile* profile = list->ItemGet(0);
  TDataLines* curves = profile->Microphone()->Calibration()->DataLines();
  ASSERT_EQ(curves->Count(), 0);
  curves->AddNew(clRed, 0)->DataPointsGet()->AsStringSet("F\tM\tP\r\n500\t1\t0\r\n");
  // The empty block is older than the line: reading the blocks must not
  // empty the line.
  profile->Load_Spectrum();
  ASSERT_EQ(curves->Count(), 1);
  ASSERT_EQ(curves->ItemGet(0)->DataPointsGet()->DimensionGet(), 1);
  EXPECT_EQ(curves->ItemGet(0)->DataPointsGet()->DataSlotGet(0)->Vector->ElementGet(0), 500);
}

// --- The folder and the list file ----------------------------------------------------------

TEST_F(spFixture, FirstStartCreatesProfileThroughTheReferenceAndTheListFileFollowsOnSave) {
  spTestList list = ListLoad();
  EXPECT_EQ(list->Count(), 0);
  std::unique_ptr<TSettingsProfileReference> ref(Create<TSettingsProfileReference>(nullptr, list.get()));
  // Asking for the instance with an empty list creates a profile, writes its file and gives the
  // reference its name. The list file has to wait for list->Save.
  TSettingsProfile* profile = ref->Instance();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Name(), "Profile");
  EXPECT_EQ(ref->Name(), "Profile");
  EXPECT_TRUE(fs::exists(File("Profile"))) << "written at once";
  EXPECT_FALSE(fs::exists(ListFile()));
  list->Save();
  const std::vector<std::string> lines = spTestLines(ListFile());
  EXPECT_EQ(lines, (std::vector<std::string>{"Count=1", "Item.0=Profile"}));
}

TEST_F(spFixture, TheFolderScanAppendsNewFilesAndDropsProfilesWhoseFileIsGone) {
  ProfileFileWrite("A", 100);
  ProfileFileWrite("B", 200);
  // The list file sets the order B, A; Gone has no file and drops out, and Copied, which is not
  // listed, goes to the end.
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF" "Count=3\r\nItem.0=B\r\nItem.1=Gone\r\nItem.2=A\r\n");
  ProfileFileWrite("Copied", 300);
  SourcesTestFileWrite(FFolder + "notes.txt", "not a profile");
  spTestList list = ListLoad();
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"B", "A", "Copied"}));
  EXPECT_EQ(list->ItemGet(2)->Adapter()->R1(), 300);
  // What was loaded differs from the list file, so the list is flagged, while the profiles match
  // their files and are not.
  EXPECT_TRUE(list->Modified()) << "the list file is written again";
  for (int32_t i = 0; i < list->Count(); ++i) EXPECT_FALSE(list->ItemGet(i)->Modified());
  list->Save();
  EXPECT_EQ(spTestLines(ListFile()), (std::vector<std::string>{"Count=3", "Item.0=B", "Item.1=A", "Item.2=Copied"}));
  EXPECT_EQ(SourcesTestFileRead(File("A")), "\xEF\xBB\xBF" "Adapter.R1=100\r\nVersion=1.0.0\r\n") << "unchanged: not written";
}

// The folder is read once for the list's entries and the scan: a link to
// a profile file is a profile file, a folder (or a link to one) named like
// one is not, and a folder that cannot be read raises.
TEST_F(spFixture, LinksToFilesLoadFoldersNamedLikeProfilesDoNotAndAnUnreadableFolderRaises) {
  ProfileFileWrite("Car", 100);
  // Carries the full profile extension, so the name alone cannot tell it from a profile file.
  // Listing it and the link to it in the list file does not get them loaded either.
  fs::create_directory(File("Folder"));
  fs::create_directory_symlink(File("Folder"), File("ToFolder"));
  fs::create_symlink(File("Car"), File("Linked"));
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF" "Count=3\r\nItem.0=Linked\r\nItem.1=Folder\r\nItem.2=ToFolder\r\n");
  spTestList list = ListLoad();
  // Linked comes first because it is listed; Car is added by the scan as a profile of its own,
  // although both lead to the same bytes.
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"Linked", "Car"}));
  EXPECT_EQ(list->ItemGet(0)->Adapter()->R1(), 100);
  EXPECT_TRUE(FRecorder->Messages().empty());

  spTestList closed = ListCreate();
  // Mode 0 keeps ordinary users out, but not a process with root's rights. The mode is set back
  // below so that the folder can be used again; EXPECT_THROW does not leave the test early.
  ASSERT_EQ(::chmod(FFolder.c_str(), 0), 0);
  test::PermissionsBoundRun([&] { EXPECT_THROW(closed->Load(), EOSError); });
  ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
  EXPECT_EQ(closed->Count(), 0);
}

TEST_F(spFixture, AListFileNamingAProfileTwiceLoadsItOnce) {
  ProfileFileWrite("Car", 100);
  // Letter case and surrounding blanks do not make another name, so all three entries mean one
  // profile.
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF" "Count=3\r\nItem.0=Car\r\nItem.1=CAR\r\nItem.2= car \r\n");
  spTestList list = ListLoad();
  EXPECT_EQ(Names(list.get()), std::vector<std::string>{"Car"});
}

TEST_F(spFixture, AListEntryInAnotherLetterCaseLoadsTheFileAsTheFolderSpellsIt) {
  ProfileFileWrite("Car", 100);
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF" "Count=1\r\nItem.0=car\r\n");
  spTestList list = ListLoad();
  ASSERT_EQ(Names(list.get()), std::vector<std::string>{"Car"});
  EXPECT_EQ(list->ItemGet(0)->Adapter()->R1(), 100) << "the file's values, not the defaults";
  // Both flags are set so that both files are written: had the profile kept the entry's spelling,
  // a second file would now appear.
  list->ItemGet(0)->ModifiedSet(true);
  list->ModifiedSet(true);
  list->Save();
  EXPECT_FALSE(fs::exists(File("car"))) << "no second file";
  EXPECT_EQ(spTestLines(ListFile()), (std::vector<std::string>{"Count=1", "Item.0=Car"}));
}

TEST_F(spFixture, NamesTheRulesWouldChangeStillLoadUnderTheirFilesOwnNames) {
  // Written by hand or by another version: longer than the longest name, or
  // with a character the rules replace. None of them may vanish.
  const std::string listed(45, 'a'), scanned(50, 'b');
  ProfileFileWrite(listed, 1);
  ProfileFileWrite(scanned, 2);
  ProfileFileWrite("x:y", 3);
  // An entry that only its form under the rules finds (cut to 40).
  ProfileFileWrite(std::string(40, 'c'), 4);
  // The last entry has 44 letters and no file of that name; cut to 40 it finds the one written
  // above. The two others are found as they stand, although the rules would change x:y and shorten
  // the 45 letters.
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF" "Count=3\r\nItem.0=x:y\r\nItem.1=" + listed + "\r\nItem.2=" +
                              std::string(44, 'c') + "\r\n");
  const std::vector<std::string> expected = {"x:y", listed, std::string(40, 'c'), scanned};
  // The second round loads what the first one saved, so a name altered on writing would show up
  // here.
  for (int round = 0; round < 2; ++round) {
    spTestList list = ListLoad();
    EXPECT_EQ(Names(list.get()), expected) << round;
    std::vector<double> values;
    for (int32_t i = 0; i < list->Count(); ++i) values.push_back(list->ItemGet(i)->Adapter()->R1());
    EXPECT_EQ(values, (std::vector<double>{3, 1, 4, 2})) << "each file's own values";
    // Written again: the same files, no new ones.
    for (int32_t i = 0; i < list->Count(); ++i) list->ItemGet(i)->ModifiedSet(true);
    list->ModifiedSet(true);
    list->Save();
    // Four profile files and the list file; a profile saved under a changed name would make a
    // sixth.
    EXPECT_EQ(SourcesTestTree(FFolder, "").size(), 5u);
  }
}

TEST_F(spFixture, AFortyCharacterNameClonedAndRenamedToSurvivesAFreshLoad) {
  const std::string longName(40, 'L');
  {
    spTestList list = ListLoad();
    TSettingsProfile* first = list->AddNew();
    first->NameSet(longName);
    ASSERT_EQ(first->Name(), longName);
    // The longest name has 40 characters. The number " (1)" takes 4 of them, so 36 of the name are
    // left; without the cut the clone would have 44.
    EXPECT_EQ(list->Clone(first)->Name(), std::string(36, 'L') + " (1)");
    TSettingsProfile* second = list->AddNew();
    second->NameSet(longName);
    EXPECT_EQ(second->Name(), std::string(36, 'L') + " (2)");
    list->Save();
  }
  spTestList fresh = ListLoad();
  EXPECT_EQ(Names(fresh.get()),
            (std::vector<std::string>{longName, std::string(36, 'L') + " (1)", std::string(36, 'L') + " (2)"}));
}

TEST_F(spFixture, AListFileOfManyEntriesWithoutFilesLoadsFast) {
  ProfileFileWrite("Car", 100);
  std::string text = "\xEF\xBB\xBF" "Count=100001\r\n";
  for (int i = 0; i < 100000; ++i) text += "Item." + std::to_string(i) + "=Gone " + std::to_string(i) + "\r\n";
  text += "Item.100000=Car\r\n";
  SourcesTestFileWrite(ListFile(), text);
  const auto start = std::chrono::steady_clock::now();
  spTestList list = ListLoad();
  const auto took = std::chrono::steady_clock::now() - start;
  // About 0.15 s optimised and 3.5 s under the address sanitizer; building a
  // profile per entry with a linear look-up took minutes for this list.
  EXPECT_LT(took, std::chrono::seconds(20))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(Names(list.get()), std::vector<std::string>{"Car"});
}

TEST_F(spFixture, HostileListEntriesNeverReachOutsideTheProfilesFolder) {
  // A profile file outside the folder that a path in the list would name.
  SourcesTestFileWrite(FHome.Root() + "/x" + CSettingsProfileFileExt, "\xEF\xBB\xBF" "Adapter.R1=777\r\n");
  SourcesTestFileWrite(FHome.Home() + "/x" + CSettingsProfileFileExt, "\xEF\xBB\xBF" "Adapter.R1=777\r\n");
  ProfileFileWrite("Kept", 100);
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF"
                          "Count=6\r\nItem.0=../../x\r\nItem.1=..\r\nItem.2=/etc/passwd\r\nItem.3=\r\n"
                          "Item.4=a/../../../x\r\nItem.5=Kept\r\n");
  // Taken once the decoy files are there and before the load, with the profiles folder itself left
  // out, as writing there is allowed.
  const std::set<std::string> outside = SourcesTestTree(FHome.Root(), FFolder);
  spTestList list = ListLoad();
  for (int32_t i = 0; i < list->Count(); ++i) {
    TSettingsProfile* profile = list->ItemGet(i);
    // 777 stands in just the files outside the folder, so meeting it here would mean that one of
    // them was read.
    EXPECT_NE(profile->Adapter()->R1(), 777) << profile->Name();
    EXPECT_EQ(fs::path(profile->DataFilePathGet()).parent_path().string() + "/", FFolder) << profile->Name();
  }
  // Every profile written: still nothing outside the folder changes.
  for (int32_t i = 0; i < list->Count(); ++i) list->ItemGet(i)->ModifiedSet(true);
  list->ModifiedSet(true);
  list->Save();
  EXPECT_EQ(SourcesTestTree(FHome.Root(), FFolder), outside);
  EXPECT_EQ(SourcesTestFileRead(FHome.Root() + "/x" + CSettingsProfileFileExt), "\xEF\xBB\xBF" "Adapter.R1=777\r\n");
}

TEST_F(spFixture, AHugeCountInTheListFileFailsBoundedAndTheScanStillFindsTheProfiles) {
  ProfileFileWrite("Car", 100);
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF" "Count=2000000000\r\nItem.0=Car\r\n");
  const auto start = std::chrono::steady_clock::now();
  spTestList list = ListLoad();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // One message, which quotes the count. The failure ends the reading of the list file but not the
  // load: the scan still adds Car.
  ASSERT_EQ(FRecorder->Messages().size(), 1u);
  EXPECT_NE(FRecorder->Messages()[0].find("2000000000"), std::string::npos) << FRecorder->Messages()[0];
  EXPECT_EQ(Names(list.get()), std::vector<std::string>{"Car"});
}

TEST_F(spFixture, AProfileFileThatCannotBeReadIsReportedLeftOutAndKept) {
  ProfileFileWrite("Good", 100);
  // The count is far too large to be read as real curves, so loading this profile fails while the
  // one beside it loads.
  const std::string damaged = "\xEF\xBB\xBF" "Calibration.SignalSpectrum.ZUQ.Count=2000000000\r\n";
  SourcesTestFileWrite(File("Bad"), damaged);
  spTestList list = ListLoad();
  EXPECT_EQ(Names(list.get()), std::vector<std::string>{"Good"});
  ASSERT_EQ(FRecorder->Messages().size(), 1u);
  EXPECT_NE(FRecorder->Messages()[0].find("Bad"), std::string::npos) << FRecorder->Messages()[0];
  list->ModifiedSet(true);
  list->Save();
  // No profile in memory stands for this file, and saving the list must leave its bytes as they
  // were.
  EXPECT_EQ(SourcesTestFileRead(File("Bad")), damaged);
  // Its name stays taken: no other profile is written over its file.
  EXPECT_EQ(list->NameAvailableGet("bad"), "bad (1)") << "file names are compared as profile names are";
}

// --- Names -----------------------------------------------------------------------------------

TEST_F(spFixture, NameRulesTrimReplaceAndCut) {
  struct TCase {
    std::string Given;
    std::string Expected;
  };
  const std::string longName(50, 'n');
  const TCase cases[] = {
      {"  Car  ", "Car"},
      {"a\"b*c/d:e;f<g>h?i\\j|k", "a.b.c.d.e.f.g.h.i.j.k"},
      {longName, std::string(40, 'n')},
      {"   ", "Start"},  // blank: ignored
      {"", "Start"},
  };
  for (const TCase& c : cases) {
    // Starts with a name, so that a blank one can be seen to change nothing.
    std::unique_ptr<TSettingsProfile> profile(Create<TSettingsProfile>(nullptr, "Start"));
    profile->NameSet(c.Given);
    EXPECT_EQ(profile->Name(), c.Expected) << c.Given;
  }
  // A first name is stored as the rules give it, even when it is taken.
  spTestList list = ListLoad();
  list->AddNew();
  TSettingsProfile* unnamed = list->Add(Create<TSettingsProfile>(list.get()));
  unnamed->NameSet("Profile");
  EXPECT_EQ(unnamed->Name(), "Profile");
  // A first name is no rename, so there is no previous name to report.
  EXPECT_EQ(unnamed->NamePrevious(), "");
}

TEST_F(spFixture, NameAvailableCountsOnPastTakenNamesAndFiles) {
  spTestList list = ListLoad();
  // The second name has 36 + 4 = 40 characters and ends in a number. Going on to " (10)" takes 5
  // characters, so one more letter has to give way and 35 are left.
  const std::string longName(40, 'N'), longNumbered = std::string(36, 'M') + " (9)";
  for (const std::string& name : {std::string("Profile"), std::string("Car (3)"), std::string("Car (4)"),
                                  std::string("(7)"), std::string("Mic (2"), longName, longNumbered})
    list->Add(Create<TSettingsProfile>(list.get(), name));
  // Written after the load, so the list knows nothing of these two; their names are taken by the
  // files alone.
  ProfileFileWrite("Studio", 1);
  ProfileFileWrite("Profile (1)", 1);
  struct TCase {
    std::string Given;
    std::string Expected;
  } const cases[] = {
      {"Free", "Free"},          {"Profile", "Profile (2)"},  // (1) is a file
      {"PROFILE", "PROFILE (2)"}, {"Car (3)", "Car (5)"},      {"Car", "Car"},
      {"Studio", "Studio (1)"},  {"(7)", "(7) (1)"},           {"Mic (2", "Mic (2 (1)"},
      // Numbered names stay within the longest name: the base gives way.
      {longName, std::string(36, 'N') + " (1)"},
      {longNumbered, std::string(35, 'M') + " (10)"},
      // The name rules first.
      {" a/b ", "a.b"},
      {std::string(45, 'N'), std::string(36, 'N') + " (1)"},
  };
  // A name that ends in a number counts on from it: "Car (3)" skips 4, which is taken, and gives
  // 5. "(7)" has nothing before its number and "Mic (2" lacks the bracket, so both are plain names
  // and get a number of their own. Plain "Car" is free even though numbered ones exist.
  for (const auto& c : cases) EXPECT_EQ(list->NameAvailableGet(c.Given), c.Expected) << c.Given;
  // An empty name is a caller's mistake and raises; it does not come back as some default.
  EXPECT_THROW(list->NameAvailableGet(""), EAssertionFailed);
}

TEST_F(spFixture, TheDefaultNamePassesTheNameRules) {
  // The default name is a global text, so it is saved here and restored after the loop.
  const std::string saved = SSettingsProfileDefaultName;
  struct TCase {
    std::string Default;
    std::string Expected;
  } const cases[] = {
      {"../escaped", "...escaped"},
      {"", "Profile"},
      {"   ", "Profile"},
      {std::string(45, 'p'), std::string(40, 'p')},
  };
  for (const TCase& c : cases) {
    fs::remove_all(FFolder);
    SSettingsProfileDefaultName = c.Default;
    spTestList list = ListLoad();
    TSettingsProfile* profile = nullptr;
    // A throw is turned into a failure here, so the loop goes on and the text is restored below.
    EXPECT_NO_THROW(profile = list->AddNew()) << c.Default;
    if (profile == nullptr) continue;
    EXPECT_EQ(profile->Name(), c.Expected) << c.Default;
    EXPECT_EQ(fs::path(profile->DataFilePathGet()).parent_path().string() + "/", FFolder) << c.Default;
    EXPECT_TRUE(fs::exists(File(c.Expected))) << c.Default;
  }
  SSettingsProfileDefaultName = saved;
  EXPECT_FALSE(fs::exists(FHome.Root() + "/escaped" + CSettingsProfileFileExt));
}

TEST_F(spFixture, RenamingAProfileWithoutAListNeverWritesOverAnotherFile) {
  ProfileFileWrite("B", 555);
  const std::string other = SourcesTestFileRead(File("B"));
  std::unique_ptr<TSettingsProfile> profile(Create<TSettingsProfile>(nullptr, "A"));
  profile->Adapter()->R1Set(100);
  profile->Save();
  ASSERT_TRUE(fs::exists(File("A")));
  // There is no list to ask for taken names, so the files in the folder decide. "b" meets the file
  // of B in spite of the letter case and gets a number, and the file of A moves along to "b (1)".
  profile->NameSet("b");
  EXPECT_EQ(profile->Name(), "b (1)");
  EXPECT_EQ(SourcesTestFileRead(File("B")), other);
  EXPECT_FALSE(fs::exists(File("A")));
  EXPECT_TRUE(fs::exists(File("b (1)")));
}

TEST_F(spFixture, RenameMovesTheFileAndATakenNameGetsANumber) {
  spTestList list = ListLoad();
  TSettingsProfile* first = list->AddNew();
  ASSERT_EQ(first->Name(), "Profile");
  first->NameSet("Car");
  EXPECT_EQ(first->Name(), "Car");
  EXPECT_EQ(first->NamePrevious(), "Profile");
  EXPECT_FALSE(fs::exists(File("Profile")));
  EXPECT_TRUE(fs::exists(File("Car")));
  TSettingsProfile* second = list->AddNew();
  // The rename has freed the name, so the next new profile gets "Profile" again.
  ASSERT_EQ(second->Name(), "Profile");
  second->NameSet("car");
  // The taken name is Car, but the number is added to the name as it was given, in small letters.
  EXPECT_EQ(second->Name(), "car (1)");
  EXPECT_TRUE(fs::exists(File("car (1)")));
  EXPECT_TRUE(fs::exists(File("Car")));
  EXPECT_FALSE(fs::exists(File("Profile")));
  // A rename whose old file is gone writes the profile under its new name.
  TSettingsProfile* third = list->AddNew();
  fs::remove(File(third->Name()));
  third->NameSet("Van");
  EXPECT_TRUE(fs::exists(File("Van")));
}

// --- List operations -------------------------------------------------------------------------

TEST_F(spFixture, CloneTakesTheNextFreeNumberAndLandsRightAfterItsSource) {
  spTestList list = ListLoad();
  list->Add(Create<TSettingsProfile>(list.get(), "Home"))->ModifiedSet(true);
  ProfileWithDataAdd(list.get(), "Car (3)");
  list->Add(Create<TSettingsProfile>(list.get(), "Car (4)"))->ModifiedSet(true);
  list->ItemGet(1)->Adapter()->R1Set(4700);
  list->Save();
  spTestList fresh = ListLoad();
  TSettingsProfile* source = fresh->ItemGet(1);
  ASSERT_FALSE(source->SpectrumLoaded());
  TSettingsProfile* clone = fresh->Clone(source);
  // The source's own number is 3 and 4 is taken, so the clone gets 5. It goes in right after its
  // source, before "Car (4)".
  EXPECT_EQ(clone->Name(), "Car (5)");
  EXPECT_EQ(Names(fresh.get()), (std::vector<std::string>{"Home", "Car (3)", "Car (5)", "Car (4)"}));
  EXPECT_EQ(clone->Adapter()->R1(), 4700);
  EXPECT_FALSE(clone->Modified());
  ASSERT_TRUE(fs::exists(File("Car (5)")));
  // The source's blocks were unread when it was cloned; equal bytes show that the curves came
  // along and not empty blocks.
  EXPECT_EQ(SourcesTestFileRead(File("Car (5)")), SourcesTestFileRead(File("Car (3)")));
}

TEST_F(spFixture, RemoveMoveAndItemGetAnnounceAndMarkTheList) {
  spTestList list = ListLoad();
  TSettingsProfile* a = list->AddNew();
  TSettingsProfile* b = list->AddNew();
  list->AddNew();
  list->Save();
  spTestListener listener;
  PropertyChangeNotificationAddTo(list.get(), TkyxPropertyChangeNotifyEvent::Of(&listener, &spTestListener::Heard));

  // The second index is where the item ends up: the first of three moves to the last place, and
  // the two others move up.
  list->Move(0, 2);
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"Profile (1)", "Profile (2)", "Profile"}));
  EXPECT_EQ(listener.Count("ItemMoved"), 1);
  EXPECT_EQ(listener.Initiators.back(), a);
  EXPECT_TRUE(list->Modified());

  // The path is fetched before the removal and b is not used after it. Removing a profile also
  // deletes its file, as the next checks show.
  const std::string bFile = b->DataFilePathGet();
  list->Remove(b);
  EXPECT_EQ(listener.Count("ItemRemoved"), 1);
  EXPECT_FALSE(fs::exists(bFile));
  EXPECT_EQ(list->IndexOfName("PROFILE (1)"), -1);
  EXPECT_EQ(list->IndexOfName("profile (2)"), 0);

  // Caught by hand and not with EXPECT_THROW, because the message with the index is checked as
  // well.
  try {
    list->ItemGet(5);
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List Index out of bounds: 5");
  }
  EXPECT_THROW(list->Move(7, 0), EListError);

  // Another list's profile is not this list's to remove.
  spTestList other = ListCreate();
  TSettingsProfile* foreign = other->Add(Create<TSettingsProfile>(other.get(), "Foreign"));
  foreign->ModifiedSet(true);
  foreign->Save();
  // A profile of another list is passed over without an error: its file stays and nothing is
  // announced. Null, on the other hand, raises.
  list->Remove(foreign);
  EXPECT_TRUE(fs::exists(File("Foreign")));
  EXPECT_EQ(other->IndexOf(foreign), 0);
  EXPECT_EQ(listener.Count("ItemRemoved"), 1);
  EXPECT_THROW(list->Remove(nullptr), EAssertionFailed);
  // listener is declared after the list and so destroyed before it; its handler has to come off
  // first.
  PropertyChangeNotificationRemoveFrom(list.get(), &listener);
}

TEST_F(spFixture, TheReferenceFindsByNameIgnoringCaseElseTheFirstProfile) {
  spTestList list = ListLoad();
  list->Add(Create<TSettingsProfile>(list.get(), "Home"));
  TSettingsProfile* car = list->Add(Create<TSettingsProfile>(list.get(), "Car"));
  std::unique_ptr<TSettingsProfileReference> ref(Create<TSettingsProfileReference>(nullptr, list.get()));
  ref->NameSet("CAR");
  EXPECT_EQ(ref->Instance(), car);
  EXPECT_TRUE(ref->KeysEqual("car", "CAR"));
  std::unique_ptr<TSettingsProfileReference> gone(Create<TSettingsProfileReference>(nullptr, list.get()));
  gone->NameSet("Deleted");
  // A name that is not found gives the first profile, and the reference takes over that profile's
  // name. The old name "Deleted" is lost from then on.
  EXPECT_EQ(gone->Instance(), list->ItemGet(0));
  EXPECT_EQ(gone->Name(), "Home");
  // Following a rename of the referenced profile.
  car->NameSet("Van");
  EXPECT_EQ(ref->Name(), "Van");
}

// --- Change tracking ---------------------------------------------------------------------------

TEST_F(spFixture, SettersCopyOnlyWhatDiffers) {
  std::unique_ptr<TSettingsProfile> profile(Create<TSettingsProfile>(nullptr, "P"));
  std::unique_ptr<TAdapter> adapter(Create<TAdapter>(nullptr));
  std::unique_ptr<TElectronicsDelay> delay(Create<TElectronicsDelay>(nullptr));
  std::unique_ptr<TMicrophone> microphone(Create<TMicrophone>(nullptr));
  std::unique_ptr<TPlayback> playback(Create<TPlayback>(nullptr, nullptr));
  // A new part has the same values as the one the new profile holds, so these four calls must
  // change nothing.
  profile->AdapterSet(adapter.get());
  profile->SystemDelaySet(delay.get());
  profile->MicrophoneSet(microphone.get());
  profile->PlaybackSet(playback.get());
  EXPECT_FALSE(profile->Modified()) << "equal values are not copied";
  adapter->R2Set(600);
  profile->AdapterSet(adapter.get());
  EXPECT_TRUE(profile->Modified());
  EXPECT_EQ(profile->Adapter()->R2(), 600);
  // The values are copied into the profile's own adapter, so the caller keeps its object and may
  // delete it.
  EXPECT_NE(profile->Adapter(), adapter.get());
  // Cleared so that the next check can be met by the playback alone.
  profile->ModifiedSet(false);
  playback->Sampling()->SampleRateSet(96000);
  profile->PlaybackSet(playback.get());
  EXPECT_TRUE(profile->Modified());
  EXPECT_EQ(profile->Playback()->Sampling()->SampleRate(), 96000u);
  EXPECT_THROW(profile->AdapterSet(nullptr), EAssertionFailed);
  EXPECT_THROW(profile->MicrophoneSet(nullptr), EAssertionFailed);
  EXPECT_THROW(profile->SystemDelaySet(nullptr), EAssertionFailed);
}

TEST_F(spFixture, UnpluggingDoesNotMarkAProfileButChangingItsSamplingDoes) {
  std::unique_ptr<TSoundcards> cards(Create<TSoundcards>(nullptr));
  TSoundcard* card = cards->Add(Create<TSoundcard>(cards.get()));
  card->IDSet("USB\\VID_1\\A");
  auto* output = dynamic_cast<TSoundcardOutput*>(card->Outputs()->Add());
  output->IDSet("out.0");
  spTestList list = ListCreate(cards.get());
  TSettingsProfile* profile = list->Add(Create<TSettingsProfile>(list.get(), "Car"));
  profile->Playback()->DeviceSet(output);
  ASSERT_EQ(profile->Playback()->Device(), output);
  profile->ModifiedSet(false);
  list->ModifiedSet(false);
  // Devices come and go without the user changing a setting. These names are sent by hand, as
  // plugging and unplugging would, and must not lead to profiles being saved again.
  output->PropertyChanged("Connected");
  output->PropertyChanged("Blocked");
  card->PropertyChanged("Connected");
  EXPECT_FALSE(profile->Modified());
  EXPECT_FALSE(list->Modified());
  profile->Playback()->Sampling()->SampleRateSet(44100);
  EXPECT_TRUE(profile->Modified());
  // A change deep inside a profile flags the profile and also the list that holds it.
  EXPECT_TRUE(list->Modified());
  // The profile's playback refers to an output that belongs to the cards, so the list goes first.
  list.reset();
}

TEST_F(spFixture, WhileTheListLoadsNoAdditionReachesAHandler) {
  ProfileFileWrite("A", 100);
  ProfileFileWrite("B", 200);
  SourcesTestFileWrite(ListFile(), "\xEF\xBB\xBF" "Count=2\r\nItem.0=B\r\nItem.1=Gone\r\n");
  spTestList list = ListCreate();
  spTestListener listener;
  PropertyChangeNotificationAddTo(list.get(), TkyxPropertyChangeNotifyEvent::Of(&listener, &spTestListener::Heard));
  // Additions can be heard in two ways, by property name and by the item's class; the listener
  // uses both so that a load silent in just one of them would fail.
  list->ChangeNotificationsGet()->Add(TSettingsProfile::StaticClass(), {"ItemAdded"},
                                      TNotifyEvent::Of(&listener, &spTestListener::Added));
  EXPECT_FALSE(list->Loading());
  list->Load();
  EXPECT_FALSE(list->Loading());
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"B", "A"}));
  // The text after << is evaluated when the check fails, and then Names is not empty, so front()
  // has an element to return.
  EXPECT_TRUE(listener.Names.empty()) << listener.Names.front();
  EXPECT_EQ(listener.AddedCalls, 0);
  EXPECT_EQ(list->ItemGet(0)->Adapter()->R1(), 200) << "no handler copied other values in";
  // After the load additions are announced again.
  list->AddNew();
  EXPECT_EQ(listener.AddedCalls, 1);
  EXPECT_EQ(listener.Count("ItemAdded"), 1);
  // A clone arrives with changes of its own, even of a profile that holds
  // only default values: a handler can tell it from a new profile.
  TSettingsProfile* source = list->Add(Create<TSettingsProfile>(list.get(), "Plain"));
  ASSERT_FALSE(source->Modified());
  // Cleared so that the single entry expected below is the clone's.
  listener.AddedModified.clear();
  list->Clone(source);
  EXPECT_EQ(listener.AddedModified, std::vector<bool>{true});
  list->ChangeNotificationsRemove(&listener);
  PropertyChangeNotificationRemoveFrom(list.get(), &listener);
}

// --- Saving failures ---------------------------------------------------------------------------

TEST_F(spFixture, AFailedSaveRaisesKeepsTheFlagAndStillWritesTheOtherProfiles) {
  spTestList list = ListLoad();
  TSettingsProfile* blocked = list->Add(Create<TSettingsProfile>(list.get(), "Blocked"));
  TSettingsProfile* fine = list->Add(Create<TSettingsProfile>(list.get(), "Fine"));
  // A folder where the file would go: the replacing rename fails.
  fs::create_directories(File("Blocked"));
  // The list file is blocked the same way, so that list->Save first has both kinds of failure to
  // get through.
  fs::create_directories(ListFile());
  blocked->ModifiedSet(true);
  fine->ModifiedSet(true);
  EXPECT_THROW(blocked->Save(), Exception);
  EXPECT_TRUE(blocked->Modified());
  EXPECT_THROW(list->Save(), Exception);
  EXPECT_TRUE(list->Modified());
  // The list file that cannot be written keeps no profile from being written.
  EXPECT_FALSE(fine->Modified());
  EXPECT_TRUE(fs::exists(File("Fine")));
  fine->ModifiedSet(true);
  // Now the list file can be written and one profile still cannot. The save raises again, but the
  // list's own flag is cleared while that of the blocked profile stays, so a later save tries that
  // file again.
  fs::remove(ListFile());
  try {
    list->Save();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to save file"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(list->Modified());
  EXPECT_TRUE(blocked->Modified());
  EXPECT_FALSE(fine->Modified());
  EXPECT_TRUE(fs::exists(File("Fine")));
  // A profile without a name has no file to go to.
  std::unique_ptr<TSettingsProfile> unnamed(Create<TSettingsProfile>(nullptr));
  unnamed->ModifiedSet(true);
  EXPECT_THROW(unnamed->Save(), Exception);
  EXPECT_TRUE(unnamed->Modified());
  // Without a name the path would be the folder plus the bare extension; no such file may appear.
  EXPECT_FALSE(fs::exists(File("")));
}

// --- Module --------------------------------------------------------------------------------------

TEST_F(spFixture, ModuleRegistersOnceWithItsTextsAndHandler) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("SettingsProfiles", &SettingsProfiles_UnitRegister));
  EXPECT_EQ(ModuleTestTextShown("SSettingsProfileDefaultName", "Profile", "Profil",
                                [&] { return ListLoad()->AddNew()->Name(); }),
            "Profil");
  EXPECT_EQ(ModuleTestTextShown("SSettingsProfileReference_Invalid", "<no profile>", "<kein Profil>",
                                [] { return SSettingsProfileReference_Invalid; }),
            "<kein Profil>");
  std::unique_ptr<TSettingsProfile> profile(Create<TSettingsProfile>(nullptr, "P"));
  EXPECT_EQ(profile->Version(), ApplicationVersionGet());
  EXPECT_FALSE(profile->Version().empty());
}

}  // namespace
}  // namespace kyx
