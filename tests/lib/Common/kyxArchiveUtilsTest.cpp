/*
 * Runs ZipFilesCreate and FileUnlockWait against real files in temporary folders. Python's zipfile
 * module reads each archive back, so content is judged by a separate zip implementation, and
 * ZipCheckAndList turns it into text that the tests compare as a whole. The failure tests also
 * check that no archive is left behind. The unlock test holds a flock on a file and drives the
 * waiter with a manual clock, so its timing is exact.
 */
#include "lib/Common/kyxArchiveUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/Zip.h"
#include "tests/platform/rtl/PermissionsBound.h"
#include "tests/platform/rtl/TestTempFolder.h"

using namespace kyx;
using kyx::test::FileBytes;
using kyx::test::PermissionsBoundRun;
using kyx::test::TTestTempFolder;

namespace {

// Python's zipfile module tests the archive (every CRC) and lists it as
// "name|contents" lines.
std::string ZipCheckAndList(const TTestTempFolder& ADir, const std::string& AZip) {
  // The listing passes through a file because std::system returns only an exit status.
  const std::string listing = ADir / "listing.out";
  const std::string script = ADir.FileMake(
      "list.py",
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "with open(sys.argv[2], 'w') as out:\n"
      "    for i in z.infolist():\n"
      "        out.write(i.filename + '|' + z.read(i).decode('utf-8') + '\\n')\n");
  // The single quotes keep the shell from splitting the paths. With && a failure of either command
  // gives a non-zero status, which becomes the "<invalid archive>" marker.
  const std::string command = "/usr/bin/python3 -m zipfile -t '" + AZip + "' > /dev/null && /usr/bin/python3 '" +
                              script + "' '" + AZip + "' '" + listing + "'";
  if (std::system(command.c_str()) != 0) return "<invalid archive>";
  return FileBytes(listing);
}

TEST(kyxArchiveUtilsTest, EmptyListGivesTheEmptyArchive) {
  TTestTempFolder dir;
  TStringList files;
  const std::string zip = dir / "new/folder/report.ZIP";  // upper-case extension, missing folders
  ZipFilesCreate(zip, &files);
  const std::string bytes = FileBytes(zip);
  EXPECT_EQ(bytes.size(), 22u);
  // An empty archive is just the end-of-central-directory record: a 4-byte signature and 18 zero
  // bytes for its counts, sizes, offset and comment length, 22 in all.
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(ZipCheckAndList(dir, zip), "");
}

TEST(kyxArchiveUtilsTest, FilesAndFoldersUnderTheirLastNames) {
  TTestTempFolder dir;
  const std::string settings = dir.FileMake("app/App.settings", "settings");
  dir.FileMake("app/Soundcards/card1.soundcard", "one");
  dir.FileMake("app/Soundcards/.hidden", "h");
  dir.FileMake("app/Soundcards/Old/card0.soundcard", "zero");
  std::filesystem::create_directory(dir / "app/Soundcards/Empty");
  // The link points to its own ancestor, so following it would recurse; the expected listing has
  // no Loop entry at all.
  std::filesystem::create_directory_symlink(dir / "app", dir / "app/Soundcards/Loop");  // not followed

  TStringList files;
  files.Add(settings);
  files.Add(dir / "app/Soundcards/");  // trailing '/' ignored
  files.Add(dir / "app/missing.txt");  // skipped
  files.Add(dir / "nowhere/x.txt");    // folder missing: skipped
  const std::string zip = dir / "out/report.zip";
  // A file already stands at the target path, and the listing below shows that the new archive
  // replaces it.
  dir.FileMake("out/report.zip", "old archive");
  ZipFilesCreate(zip, &files);
  // Entries follow the list's order, and within a folder the byte order of the names: '.' before
  // 'E' before 'O' before 'c'. Folders have their own entries ending in '/', with no contents.
  EXPECT_EQ(ZipCheckAndList(dir, zip),
            "App.settings|settings\n"
            "Soundcards/|\n"
            "Soundcards/.hidden|h\n"
            "Soundcards/Empty/|\n"
            "Soundcards/Old/|\n"
            "Soundcards/Old/card0.soundcard|zero\n"
            "Soundcards/card1.soundcard|one\n");
}

TEST(kyxArchiveUtilsTest, ExtensionMustBeZip) {
  TTestTempFolder dir;
  TStringList files;
  EXPECT_THROW(ZipFilesCreate(dir / "report.tar", &files), EAssertionFailed);
  EXPECT_THROW(ZipFilesCreate(dir / "report", &files), EAssertionFailed);
  EXPECT_FALSE(std::filesystem::exists(dir / "report.tar"));
}

TEST(kyxArchiveUtilsTest, UnreadableFileFailsWithoutArchive) {
  TTestTempFolder dir;
  const std::string secret = dir.FileMake("secret.txt", "x");
  // Mode 0 denies reading to the owner too, though a process running as root would still get
  // through.
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  TStringList files;
  files.Add(secret);
  PermissionsBoundRun([&] { EXPECT_THROW(ZipFilesCreate(dir / "r.zip", &files), EFOpenError); });
  EXPECT_FALSE(std::filesystem::exists(dir / "r.zip"));
}

TEST(kyxArchiveUtilsTest, UnlockWaitTriesEveryTenthOfASecondAfterTheFirstSecond) {
  // On the manual clock: the waiter runs on a worker, the test moves time
  // in steps of 100 ms whenever the waiter sleeps, and the holder lets go
  // (or never does) at an exact moment.
  struct TCase {
    int ReleaseAfterSteps;  // -1: never
    int32_t Expected;
    int64_t ElapsedMs;
  };
  // Steps count from 0, so a release at step 11 follows 11 advances (1100 ms), and the waiter
  // finds the file free after the twelfth, at 1200 ms. With -1 the comparison never matches, and
  // the wait gives up with 61 after 62 seconds.
  for (const TCase c : {TCase{11, 0, 1200}, TCase{-1, 61, 62000}}) {
    SCOPED_TRACE(c.ReleaseAfterSteps);
    auto clock = MakeRef<TManualClockService>();
    TClockServiceScope scope(clock);
    TTestTempFolder dir;
    const std::string file = dir.FileMake("busy.zip", "x");
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, so another open of the same file conflicts
    // with it even within one process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false};
    int32_t result = -1;
    std::thread waiter([&] {
      result = FileUnlockWait(file);
      done = true;
    });
    for (int step = 0; !done; ) {
      // A timeout here advances nothing and counts no step; it only returns to the check of done,
      // which ends the loop once the waiter has finished.
      if (!clock->WaitersAwait(1, std::chrono::milliseconds(100))) continue;
      if (step++ == c.ReleaseAfterSteps) {
        ::close(fd);
        // Marks the descriptor as closed, so that the cleanup after the join doesn't close it
        // twice.
        fd = -1;
      }
      clock->Advance(std::chrono::milliseconds(100));
    }
    waiter.join();
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(result, c.Expected);
    // The counter is in nanoseconds, so dividing by 1000000 gives milliseconds.
    EXPECT_EQ(clock->PerformanceCounter() / 1000000, c.ElapsedMs);
  }
}

}  // namespace
