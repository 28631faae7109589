/*
 * Tests the zip writer by having Python, an independent reader, open the finished archives.
 * Entries are gathered through FileAdd and FolderAdd, and the target file appears or changes only
 * when Commit succeeds. Each test works in its own temporary folder, and the ones that look inside
 * an archive compare its listing as a single text, which also fixes the order of the entries.
 */
#include "platform/rtl/Zip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/rtl/Exceptions.h"
#include "tests/platform/rtl/TestTempFolder.h"

using namespace kyx;
using kyx::test::FileBytes;
using kyx::test::TTestTempFolder;

namespace {

// Python's zipfile module checks the archive (CRCs of every entry) and
// lists it as "name|contents" lines.
std::string ZipCheckAndList(const TTestTempFolder& ADir, const std::string& AZip) {
  const std::string listing = ADir / "listing.txt";
  // testzip returns None when the entries' CRCs match; otherwise the assert ends the script with a
  // nonzero exit code.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "with open(sys.argv[2], 'w') as out:\n"
      "    for i in z.infolist():\n"
      "        out.write(i.filename + '|' + z.read(i).decode('utf-8') + '\\n')\n";
  const std::string scriptFile = ADir.FileMake("list.py", script);
  const std::string command = "/usr/bin/python3 -m zipfile -t '" + AZip + "' > /dev/null && /usr/bin/python3 '" +
                              scriptFile + "' '" + AZip + "' '" + listing + "'";
  // This text has no "|", so it equals no expected listing and shows up in the failure message.
  if (std::system(command.c_str()) != 0) return "<invalid archive>";
  return FileBytes(listing);
}

TEST(ZipTest, ArchiveWithoutEntriesIsTheEndRecord) {
  TTestTempFolder dir;
  const std::string zip = dir / "empty.zip";
  TZipWriter writer(zip);
  writer.Commit();
  EXPECT_EQ(FileBytes(zip), std::string(CZipEmptyArchive));
  // An end record without a comment is 22 bytes long.
  EXPECT_EQ(FileBytes(zip).size(), 22u);
  EXPECT_EQ(ZipCheckAndList(dir, zip), "");
}

TEST(ZipTest, FilesAndFoldersAreStoredUnderTheirNames) {
  TTestTempFolder dir;
  const std::string a = dir.FileMake("src/a.txt", "alpha");
  const std::string b = dir.FileMake("src/b.txt", std::string(10000, 'b'));
  const std::string zip = dir / "out.zip";
  TZipWriter writer(zip);
  writer.FileAdd(a, "a.txt");
  writer.FolderAdd("Logs/");
  writer.FolderAdd("Logs");  // already there
  writer.FileAdd(b, "Logs/b.txt");
  // Python decodes a name as UTF-8 only if the entry's flag says so; without it the listing would
  // show other characters.
  writer.FileAdd(a, "Logs/\u00B5.txt");
  writer.FileAdd(b, "a.txt");  // replaces the first entry
  // Six calls leave four entries: the repeated folder adds nothing, and the second "a.txt" takes
  // over the place of the first, so it is still listed first.
  EXPECT_EQ(writer.EntryCount(), 4);
  writer.Commit();
  EXPECT_EQ(ZipCheckAndList(dir, zip),
            "a.txt|" + std::string(10000, 'b') + "\nLogs/|\nLogs/b.txt|" + std::string(10000, 'b') +
                "\nLogs/\u00B5.txt|alpha\n");
  // The two stored runs of 10000 bytes fit this limit only when compressed.
  EXPECT_LT(FileBytes(zip).size(), 1000u) << "deflated";
}

TEST(ZipTest, TargetChangesOnlyOnCommit) {
  TTestTempFolder dir;
  const std::string zip = dir.FileMake("old.zip", "old contents");
  const std::string a = dir.FileMake("a.txt", "alpha");
  {
    // The writer is destroyed at the end of the block without a Commit, which must leave the old
    // file as it was.
    TZipWriter writer(zip);
    writer.FileAdd(a, "a.txt");
    EXPECT_EQ(FileBytes(zip), "old contents");
  }  // discarded
  EXPECT_EQ(FileBytes(zip), "old contents");
  TZipWriter writer(zip);
  writer.FileAdd(a, "a.txt");
  writer.Commit();
  EXPECT_EQ(ZipCheckAndList(dir, zip), "a.txt|alpha\n");
  // A commit ends the writer's use: neither a second commit nor another file is accepted.
  EXPECT_THROW(writer.Commit(), EFCreateError);
  EXPECT_THROW(writer.FileAdd(a, "b.txt"), EFCreateError);
}

TEST(ZipTest, UnreadableSourcesAreRefusedAtOnce) {
  TTestTempFolder dir;
  TZipWriter writer(dir / "x.zip");
  EXPECT_THROW(writer.FileAdd(dir / "none.txt", "none.txt"), EFOpenError);
  // On Linux a folder can be opened for reading and fails only when read, so a successful open is
  // not enough to accept a source.
  EXPECT_THROW(writer.FileAdd(dir.Path(), "folder"), EFOpenError);
  EXPECT_EQ(writer.EntryCount(), 0);
}

TEST(ZipTest, ArchiveInAMissingFolderFailsWithoutLeftovers) {
  TTestTempFolder dir;
  const std::string a = dir.FileMake("a.txt", "alpha");
  TZipWriter writer(dir / "missing/x.zip");
  writer.FileAdd(a, "a.txt");
  // The missing folder is reported only here; creating the writer and adding a file both succeed,
  // and the folder is not created on the way.
  EXPECT_THROW(writer.Commit(), EFCreateError);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
