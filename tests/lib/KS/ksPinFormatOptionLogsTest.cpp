// The logs of the pin format options on real pins of a virtual card, under a
// runtime folder of the test's own: the private log folder, the index and
// its entries, free log file names, status entries written after each
// change and read again by a new registry, and indexes that are damaged or
// name files outside the log folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksPinFormatOptionLogs.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;
using TksPinFormatOptionLogsTest_Logger = TkyxKSFilterPinStreamFormatTagOptionLogger;
using TksPinFormatOptionLogsTest_Loggers = TkyxKSFilterPinStreamFormatTagOptionLoggers;
using TksPinFormatOptionLogsTest_Index = std::vector<std::pair<std::string, std::string>>;

// Both variables point into FRoot before the card starts, so the log folder these tests look at is
// run/ks under FRoot. PinOf opens FFilter lazily, and a test that wants a pin created afresh
// resets FFilter first. The logger registry is reached through static calls and outlives a single
// test, which is why set-up and tear-down both finalize it.
class ksPinFormatOptionLogs : public ksUserQuirkCard {
public:
  void SetUp() override {
    ksUserQuirkCard::SetUp();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // TearDown can unset it again instead of leaving it empty.
      FSavedEnvironment[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("HOME", (FRoot / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (FRoot / "run").c_str(), 1);
    // A registry of earlier tests keeps its folder: start as a new run does.
    TksPinFormatOptionLogsTest_Loggers::Finalize();
    // Starting the card comes last, when the environment already points into FRoot and the
    // registry has been emptied.
    CardStart("logs");
  }
  void TearDown() override {
    // The filter and its pins go first, while card and registry still exist. The environment is
    // put back only after the base tear-down, so everything shut down here still sees the test's
    // folders.
    FFilter.reset();
    TksPinFormatOptionLogsTest_Loggers::Finalize();
    ksUserQuirkCard::TearDown();
    for (const auto& [name, value] : FSavedEnvironment)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }

  std::string Folder() const { return FRoot / "run/ks"; }
  std::string IndexPath() const { return Folder() + "/pinlog_index.qzl"; }

  // Fetching a pin is what brings the registry into play: it makes the folder, reads the index and
  // may raise. The reference from PinGet ends with its statement, so the raw pointer returned
  // relies on FFilter to keep the pin alive and must not be used after FFilter.reset().
  TkyxKSFilterPin* PinOf(uint32_t APin) {
    if (!FFilter) FFilter = TkyxKSFilter::CoCreate(FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
    auto* pin = dynamic_cast<TkyxKSFilterPin*>(FFilter->PinGet(APin).get());
    EXPECT_NE(pin, nullptr);
    return pin;
  }
  // Reads the path from FFilter, so PinOf must have run since the last reset. Pin 0 gives "Pin#0"
  // followed directly by the filter's path.
  std::string KeyOf(uint32_t APin) { return "Pin#" + std::to_string(APin) + FFilter->PathGet(); }
  static std::string AddressOf(const TkyxKSFilterPin* APin) {
    return Format("%p", {static_cast<const void*>(APin)});
  }

  // The pin's options as the pin I/O builds them, and the first tag option.
  static TkyxKSFilterPinStreamFormatTagOptionBase* OptionsBuild(TkyxKSFilterPin* APin) {
    // The last argument of the build call is the HD Audio switch. With false, containers are as
    // wide as the samples and the plain tags are built too.
    TArrayOfIkyxKSDataRange ranges;
    EXPECT_TRUE(SUCCEEDED(APin->DataRangesGet(ranges, false)));
    for (const IRef<IkyxKSDataRange>& range : ranges) StreamFormatOptionsBuild(*APin->StreamFormatOptions(), range, false);
    EXPECT_GT(APin->StreamFormatOptions()->Count(), 0);
    auto* option = dynamic_cast<TkyxKSFilterPinStreamFormatOption*>(APin->StreamFormatOptions()->Items(0));
    return option->DataRanges()->ItemTGet(0)->Tags()->ItemTGet(0);
  }

  // Loads the index into an object of its own without asking the registry, so a test sees what is
  // on disk and not what is in memory. Entries keep the order of the file, and a caller to whom
  // order does not matter copies them into a map.
  static TksPinFormatOptionLogsTest_Index IndexRead(const std::string& APath) {
    std::unique_ptr<TksPinFormatOptionLogsTest_Loggers::_tIndex> index(
        Create<TksPinFormatOptionLogsTest_Loggers::_tIndex>());
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, index.get(), "loggers", APath, "loggers", false);
    TksPinFormatOptionLogsTest_Index entries;
    for (int32_t i = 0; i < index->Count(); ++i)
      entries.emplace_back(index->ItemTGet(i)->Pin(), index->ItemTGet(i)->FLP());
    return entries;
  }
  // Stands in for an index left by an earlier run. The folder is made first because no pin may
  // have created it yet. Keys and names go in unchecked, so duplicates and paths that lead outside
  // the folder can be planted. The registry must not have loaded its index yet, or it would not
  // look at this one.
  void IndexWrite(const TksPinFormatOptionLogsTest_Index& AEntries) {
    fs::create_directories(Folder());
    std::unique_ptr<TksPinFormatOptionLogsTest_Loggers::_tIndex> index(
        Create<TksPinFormatOptionLogsTest_Loggers::_tIndex>());
    for (const auto& [pin, flp] : AEntries) {
      TksPinFormatOptionLogsTest_Loggers::_tIndexEntry* entry = index->AddDefault();
      entry->PinSet(pin);
      entry->FLPSet(flp);
    }
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, index.get(), "loggers", IndexPath(), "loggers", false);
  }

  // The log file as a new logger reads it.
  static std::unique_ptr<TksPinFormatOptionLogsTest_Logger> LogRead(const std::string& APath) {
    // A logger created straight from a path is separate from the one LoggerFind returns, so
    // comparing the two compares file with memory. The caller owns it.
    return std::unique_ptr<TksPinFormatOptionLogsTest_Logger>(Create<TksPinFormatOptionLogsTest_Logger>(APath));
  }

  test::TTestTempFolder FRoot;
  // Holds the values from before SetUp, with nullopt for a variable that was not set.
  std::map<std::string, std::optional<std::string>> FSavedEnvironment;
  IRef<IkyxKSFilter> FFilter;
};

TEST_F(ksPinFormatOptionLogs, FirstRunMakesThePrivateFolderAndIndexesEachStreamingPin) {
  // The folder has to be absent here, or the mode checked below could be left over from something
  // other than the pin's creation.
  ASSERT_FALSE(fs::exists(Folder()));
  TkyxKSFilterPin* render = PinOf(CkyxVirtualCard_WavePinRender);
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(Folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly 0700
  // with none of them set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // An index entry is a backslash followed by the bare file name, relative to the log folder.
  // Dropping the first character with substr(1) and putting the folder in front gives the path the
  // logger reports.
  const std::string renderFLP = "\\" + AddressOf(render) + ".qzl";
  EXPECT_EQ(IndexRead(IndexPath()), (TksPinFormatOptionLogsTest_Index{{KeyOf(0), renderFLP}})) << test::FileBytes(IndexPath());
  EXPECT_NE(test::FileBytes(IndexPath()).find("<loggers"), std::string::npos) << test::FileBytes(IndexPath());
  TksPinFormatOptionLogsTest_Logger* logger = TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0));
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->LogFileFLP(), Folder() + "/" + renderFLP.substr(1));

  // The bridge pin (1) cannot stream and gets no log; the capture pin (2)
  // rewrites the index with both streaming pins.
  TkyxKSFilterPin* capture = PinOf(CkyxVirtualCard_WavePinCapture);
  TksPinFormatOptionLogsTest_Index index = IndexRead(IndexPath());
  // Going through a map leaves open in which order the registry writes the two pins.
  std::map<std::string, std::string> byKey(index.begin(), index.end());
  EXPECT_EQ(byKey, (std::map<std::string, std::string>{{KeyOf(0), renderFLP},
                                                       {KeyOf(2), "\\" + AddressOf(capture) + ".qzl"}}));
  EXPECT_EQ(TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(1)), nullptr);
  for (const auto& [key, flp] : index)
    EXPECT_EQ(Folder() + "/" + flp.substr(1), TksPinFormatOptionLogsTest_Loggers::LoggerFind(key)->LogFileFLP());
}

// Every case prepares the run folder from scratch, forgets registry and filter, and then creates
// the render pin. Wrong permission bits are repaired, while a link or a foreign owner makes the
// pin's creation fail.
TEST_F(ksPinFormatOptionLogs, AnExistingLogFolderIsMadePrivateOrRefused) {
  struct TCase {
    const char* Name;
    bool NeedsRoot;
    bool Refused;
  };
  for (const TCase c : {TCase{"open to the group and others", false, false}, TCase{"a link", false, true},
                        TCase{"another user's", true, true}}) {
    SCOPED_TRACE(c.Name);
    if (c.NeedsRoot && ::geteuid() != 0) continue;  // only the superuser can give a folder away
    fs::remove_all(FRoot / "run");
    fs::create_directories(FRoot / "run");
    if (std::string(c.Name) == "a link") {
      fs::create_directories(FRoot / "elsewhere");
      // The link's target exists and is writable, so simply following it would succeed. Only a
      // check of the folder itself can lead to the refusal expected here.
      fs::create_directory_symlink(FRoot / "elsewhere", Folder());
    } else {
      fs::create_directories(Folder());
      // The mode is set explicitly because the one create_directories gives depends on the umask.
      ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
      if (c.NeedsRoot) {
        // This runs only as the superuser, whose id is 0, so 65534 is sure to be a different
        // owner.
        ASSERT_EQ(::chown(Folder().c_str(), 65534, 65534), 0);
      }
    }
    // Without forgetting both, the registry would go on with the folder it already knows and the
    // filter with the pin it already has, and the folder would not be examined again.
    TksPinFormatOptionLogsTest_Loggers::Finalize();
    FFilter.reset();
    if (c.Refused) {
      EXPECT_THROW(PinOf(CkyxVirtualCard_WavePinRender), EOSError);
      // Looks at the link's target directly, where an index written through the link would have
      // landed.
      EXPECT_FALSE(fs::exists(FRoot / "elsewhere/pinlog_index.qzl"));
      EXPECT_FALSE(fs::exists(IndexPath()));
    } else {
      PinOf(CkyxVirtualCard_WavePinRender);
      struct stat st {};
      ASSERT_EQ(::lstat(Folder().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_TRUE(fs::exists(IndexPath()));
    }
  }
}

TEST_F(ksPinFormatOptionLogs, ATakenLogFileNameGetsTheNextFreeCounter) {
  // The same pin is used in both rounds, since the file name comes from its address and a new pin
  // could have another one.
  TkyxKSFilterPin* pin = PinOf(CkyxVirtualCard_WavePinRender);
  const std::string base = Folder() + "/" + AddressOf(pin);
  EXPECT_EQ(TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0))->LogFileFLP(), base + ".qzl");
  // The rounds build on each other because the folder is not emptied. In the first only the plain
  // name is taken, which gives _00000001. In the second the plain name and _00000001 are both on
  // disk, which gives _00000002.
  const std::vector<std::pair<std::string, std::string>> cases = {{".qzl", "_00000001.qzl"},
                                                                   {"_00000001.qzl", "_00000002.qzl"}};
  for (const auto& [taken, expected] : cases) {
    SCOPED_TRACE(taken);
    // A new run that no longer knows the pin, with the name on disk.
    TksPinFormatOptionLogsTest_Loggers::Finalize();
    // With the index still there, the registry would find the pin's old entry and keep that name
    // instead of looking for a free one.
    fs::remove(IndexPath());
    FRoot.FileMake("run/ks/" + AddressOf(pin) + taken, "taken");
    // The pin already exists, so its creation is announced by hand.
    TksPinFormatOptionLogsTest_Loggers::PinCreatedNotify(pin);
    ASSERT_NE(TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0)), nullptr);
    EXPECT_EQ(TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0))->LogFileFLP(), base + expected);
    EXPECT_EQ(IndexRead(IndexPath()),
              (TksPinFormatOptionLogsTest_Index{{KeyOf(0), "\\" + AddressOf(pin) + expected}}));
  }
}

TEST_F(ksPinFormatOptionLogs, StatusChangesAreWrittenAtOnceCountedOnceAndReadByANewRegistry) {
  TkyxKSFilterPin* pin = PinOf(CkyxVirtualCard_WavePinRender);
  TkyxKSFilterPinStreamFormatTagOptionBase* tag = OptionsBuild(pin);
  // The id joins the texts of option, data range and tag, which name the same tag again after a
  // new run, when the objects themselves are gone.
  const std::string id = TksPinFormatOptionLogsTest_Logger::OptionIdGet(tag);
  EXPECT_EQ(id, tag->StreamFormatOption()->AsString() + " - " + tag->Parent()->AsString() + " - " + tag->AsString());
  TksPinFormatOptionLogsTest_Logger* logger = TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0));
  ASSERT_NE(logger, nullptr);
  const std::string path = logger->LogFileFLP();
  // Creating the pin enters its log in the index, but the log file first appears with a status
  // change.
  EXPECT_FALSE(fs::exists(path));

  // What the pin's log holds and what its file holds must agree after each step.
  auto expectEntry = [&](TkyxKSFilterPinStreamFormatTagOptionStatus AStatus, HRESULT AResult, uint32_t AAttempts,
                         TDateTime Ats) {
    const TksPinFormatOptionLogsTest_Logger::_tStatus* live = logger->LogEntryFind(id);
    ASSERT_NE(live, nullptr);
    std::unique_ptr<TksPinFormatOptionLogsTest_Logger> read = LogRead(path);
    const TksPinFormatOptionLogsTest_Logger::_tStatus* stored = read->LogEntryFind(id);
    ASSERT_NE(stored, nullptr);
    for (const TksPinFormatOptionLogsTest_Logger::_tStatus* e : {live, stored}) {
      EXPECT_EQ(e->Status(), AStatus);
      EXPECT_EQ(e->LastResult(), AResult);
      EXPECT_EQ(e->AttemptCount(), AAttempts);
      EXPECT_DOUBLE_EQ(e->ts().Value, Ats.Value);
    }
    // Repeated changes of one tag update its entry in place and do not append another.
    EXPECT_EQ(read->LogEntries()->Count(), 1);
  };

  tag->VerificationBegin();
  const TDateTime started = logger->LogEntryFind(id)->ts();
  EXPECT_GT(started.Value, 0.0);
  // No attempt has ended yet, so the entry carries the result the tag started with.
  expectEntry(kyxsftosVerificationStarted, tag->LastResult(), 1, started);
  EXPECT_NE(test::FileBytes(path).find("<options"), std::string::npos);

  // The same status announced again changes neither the time nor the count.
  FClock->Advance(std::chrono::seconds(5));
  // Announces the property without changing its value, so the logger has to compare with its entry
  // to see that nothing is new.
  PropertyChangedOf(tag, "Status");
  expectEntry(kyxsftosVerificationStarted, tag->LastResult(), 1, started);

  const HRESULT failure = HRESULT(0x8007001F);
  tag->VerificationEnd(failure);
  const TDateTime failed = logger->LogEntryFind(id)->ts();
  EXPECT_GT(failed.Value, started.Value);
  // The count is still 1 because an attempt is counted when it begins, not when it ends.
  expectEntry(kyxsftosVerificationFailed, failure, 1, failed);

  FClock->Advance(std::chrono::seconds(5));
  tag->VerificationBegin();
  const TDateTime again = logger->LogEntryFind(id)->ts();
  EXPECT_GT(again.Value, failed.Value);
  // The second start raises the count to 2 and keeps the earlier failure as the last result until
  // this attempt ends too.
  expectEntry(kyxsftosVerificationStarted, failure, 2, again);

  // A new run: the registry reads the index and the pin's log again.
  TksPinFormatOptionLogsTest_Loggers::Finalize();
  // Creating a pin that has not been fetched before makes the emptied registry load the index. The
  // render pin's log then comes back from disk, although that pin is not announced again.
  PinOf(CkyxVirtualCard_WavePinCapture);
  TksPinFormatOptionLogsTest_Logger* reread = TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0));
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->LogFileFLP(), path);
  const TksPinFormatOptionLogsTest_Logger::_tStatus* entry = reread->LogEntryFind(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Status(), kyxsftosVerificationStarted);
  EXPECT_EQ(entry->LastResult(), failure);
  EXPECT_EQ(entry->AttemptCount(), 2u);
  EXPECT_DOUBLE_EQ(entry->ts().Value, again.Value);
}

// A probe over many formats holds a save batch: the live log follows every
// change, the file is written once when the outermost batch ends, and a
// module ending inside a batch still writes what changed.
TEST_F(ksPinFormatOptionLogs, ASaveBatchWritesEachChangedLogOnceAtItsEnd) {
  TkyxKSFilterPin* pin = PinOf(CkyxVirtualCard_WavePinRender);
  TkyxKSFilterPinStreamFormatTagOptionBase* first = OptionsBuild(pin);
  // Two options are needed so that one log gets entries from two different tags.
  ASSERT_GT(pin->StreamFormatOptions()->Count(), 1);
  auto* secondOption = dynamic_cast<TkyxKSFilterPinStreamFormatOption*>(pin->StreamFormatOptions()->Items(1));
  TkyxKSFilterPinStreamFormatTagOptionBase* second = secondOption->DataRanges()->ItemTGet(0)->Tags()->ItemTGet(0);
  TksPinFormatOptionLogsTest_Logger* logger = TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0));
  ASSERT_NE(logger, nullptr);
  const std::string path = logger->LogFileFLP();
  const std::string firstId = TksPinFormatOptionLogsTest_Logger::OptionIdGet(first);
  const std::string secondId = TksPinFormatOptionLogsTest_Logger::OptionIdGet(second);
  {
    TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch outer;
    EXPECT_TRUE(TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch::IsActive());
    {
      TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch inner;
      first->VerificationBegin();
      // A result of no match puts the status back to not attempted, so the next start is a real
      // change and counts as the second attempt.
      first->VerificationEnd(HResultFromWin32(ERROR_NO_MATCH));
      first->VerificationBegin();
    }
    second->VerificationBegin();
    second->VerificationEnd(S_OK);
    ASSERT_NE(logger->LogEntryFind(firstId), nullptr);
    EXPECT_EQ(logger->LogEntryFind(firstId)->AttemptCount(), 2u);
    // The inner batch has ended by now and the second tag has changed since, yet nothing may be on
    // disk while the outer batch is open.
    EXPECT_FALSE(fs::exists(path)) << "written inside the batch";
  }
  EXPECT_FALSE(TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch::IsActive());
  std::unique_ptr<TksPinFormatOptionLogsTest_Logger> read = LogRead(path);
  ASSERT_NE(read->LogEntryFind(firstId), nullptr);
  ASSERT_NE(read->LogEntryFind(secondId), nullptr);
  EXPECT_EQ(read->LogEntryFind(firstId)->Status(), kyxsftosVerificationStarted);
  EXPECT_EQ(read->LogEntryFind(firstId)->AttemptCount(), 2u);
  EXPECT_EQ(read->LogEntryFind(secondId)->Status(), kyxsftosVerificationSucceeded);
  EXPECT_EQ(read->LogEntryFind(secondId)->LastResult(), S_OK);

  // An unchanged log is not written again at a batch's end; a changed one
  // is, even when the module ends first.
  const auto written = fs::last_write_time(path);
  // Moving the file's time back by an hour makes a rewrite visible even where file times are
  // coarse.
  fs::last_write_time(path, written - std::chrono::hours(1));
  { TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch unchanged; }
  EXPECT_EQ(fs::last_write_time(path), written - std::chrono::hours(1));
  {
    TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch open;
    first->VerificationEnd(E_FAIL);
    // Finalizing has to write the pending change itself, because the loggers are gone when the
    // batch ends after it.
    TksPinFormatOptionLogsTest_Loggers::Finalize();
  }
  read = LogRead(path);
  ASSERT_NE(read->LogEntryFind(firstId), nullptr);
  EXPECT_EQ(read->LogEntryFind(firstId)->Status(), kyxsftosVerificationFailed);
  EXPECT_EQ(read->LogEntryFind(firstId)->LastResult(), E_FAIL);
}

TEST_F(ksPinFormatOptionLogs, IndexEntriesOutsideTheFolderAreIgnoredAndMissingLogsAreEmpty) {
  // Only a leading backslash followed by a plain file name is accepted. The other entries have a
  // parent folder, a slash, two dots, no name, no backslash or an absolute path. "\..qzl" would
  // stay inside the folder but is turned down for its two dots.
  IndexWrite({{"Pin#missing", "\\missing.qzl"},
              {"Pin#up", "\\..\\x.qzl"},
              {"Pin#slash", "\\a/b.qzl"},
              {"Pin#dots", "\\..qzl"},
              {"Pin#empty", "\\"},
              {"Pin#bare", "nobackslash.qzl"},
              {"Pin#absolute", "\\/etc/passwd"}});
  FRoot.FileMake("run/x.qzl", "<options");  // what "\..\x.qzl" would read: malformed, so reading it raises
  // Creating the pin loads the planted index and then writes it again with the new pin added.
  PinOf(CkyxVirtualCard_WavePinRender);

  TksPinFormatOptionLogsTest_Logger* missing = TksPinFormatOptionLogsTest_Loggers::LoggerFind("Pin#missing");
  ASSERT_NE(missing, nullptr);
  // A log file that does not exist is no error: its entry stays and the log is empty.
  EXPECT_EQ(missing->LogEntries()->Count(), 0);
  EXPECT_EQ(missing->LogFileFLP(), Folder() + "/missing.qzl");
  for (const char* key : {"Pin#up", "Pin#slash", "Pin#dots", "Pin#empty", "Pin#bare", "Pin#absolute"})
    EXPECT_EQ(TksPinFormatOptionLogsTest_Loggers::LoggerFind(key), nullptr) << key;

  TksPinFormatOptionLogsTest_Index index = IndexRead(IndexPath());
  std::map<std::string, std::string> byKey(index.begin(), index.end());
  // Of the seven planted entries only Pin#missing survives the rewrite, and the render pin makes
  // two. The size is checked before operator[] is used, as that would insert a key that is not
  // there.
  EXPECT_EQ(byKey.size(), 2u);
  EXPECT_EQ(byKey["Pin#missing"], "\\missing.qzl");
  EXPECT_EQ(byKey.count(KeyOf(0)), 1u);
}

TEST_F(ksPinFormatOptionLogs, ADamagedIndexOrLogFailsThePinUntilItIsGone) {
  struct TCase {
    const char* Name;
    std::function<void()> Damage;
  };
  // The damage is stored as functions because each must run inside the loop, after the folder has
  // been removed and the registry emptied.
  const std::vector<TCase> cases = {
      {"malformed index", [&] { FRoot.FileMake("run/ks/pinlog_index.qzl", "<loggers Count=\"1\"><item"); }},
      {"malformed log", [&] {
         // The index itself is well formed here, so the failure has to come from loading the log
         // it names.
         IndexWrite({{"Pin#other", "\\other.qzl"}});
         FRoot.FileMake("run/ks/other.qzl", "<options><");
       }},
      {"key listed twice", [&] { IndexWrite({{"Pin#twice", "\\a.qzl"}, {"Pin#twice", "\\b.qzl"}}); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FFilter.reset();
    fs::remove_all(Folder());
    // A pin that keeps no log of its own, to notify by hand.
    TkyxKSFilterPin* bridge = PinOf(CkyxVirtualCard_WavePinRenderBridge);
    // Creating the bridge pin may already have loaded an index, so the registry is emptied once
    // more to make it read the damaged one.
    TksPinFormatOptionLogsTest_Loggers::Finalize();
    c.Damage();
    // Even a pin that gets no log makes the registry load its index, and the error reaches the
    // caller.
    EXPECT_ANY_THROW(TksPinFormatOptionLogsTest_Loggers::PinCreatedNotify(bridge));
    FFilter.reset();
    // The second try must fail as well: a failed load may not leave the registry looking loaded
    // and empty.
    EXPECT_ANY_THROW(PinOf(CkyxVirtualCard_WavePinRender));
    EXPECT_EQ(TksPinFormatOptionLogsTest_Loggers::LoggerFind("Pin#other"), nullptr);
    // Removing the index is enough in every case. The malformed other.qzl stays on disk, but
    // nothing names it any more.
    fs::remove(IndexPath());
    // FFilter was already set by the call that failed, so the same filter has to be able to create
    // the pin on a later try.
    EXPECT_NE(PinOf(CkyxVirtualCard_WavePinRender), nullptr);
    EXPECT_NE(TksPinFormatOptionLogsTest_Loggers::LoggerFind(KeyOf(0)), nullptr);
  }
}

}  // namespace
}  // namespace kyx
