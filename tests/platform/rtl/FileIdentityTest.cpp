/*
 * Checks that paths are the same file when they lead to one device and node, whether by link or by
 * another spelling.
 */
#include "platform/rtl/FileIdentity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/platform/rtl/TestTempFolder.h"

using namespace kyx;

TEST(FileIdentityTest, FollowsLinksAndTellsFilesApart) {
  test::TTestTempFolder folder;
  const std::string a = folder.FileMake("a", "1"), b = folder.FileMake("b", "1");
  const std::string link = folder / "link", hard = folder / "hard", missing = folder / "missing";
  ASSERT_EQ(::symlink(a.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(a.c_str(), hard.c_str()), 0);
  EXPECT_TRUE(FileSameCheck(a, link));
  EXPECT_TRUE(FileSameCheck(a, hard));
  EXPECT_TRUE(FileSameCheck(a, folder.Path() + "/./a"));
  // Equal bytes do not make one file.
  EXPECT_FALSE(FileSameCheck(a, b));
  EXPECT_FALSE(FileSameCheck(a, missing));
  // A missing path has no identity, so it does not even equal itself.
  EXPECT_FALSE(FileSameCheck(missing, missing));

  TFileIdentity identity, untouched;
  // Marks that are not zero, so that a failed lookup that cleared its output would show below.
  identity.Device = untouched.Device = 7;
  identity.Node = untouched.Node = 9;
  EXPECT_FALSE(FileIdentityGet("", identity));
  EXPECT_FALSE(FileIdentityGet(missing, identity));
  EXPECT_EQ(identity, untouched);
  TFileIdentity ofA, ofHard;
  ASSERT_TRUE(FileIdentityGet(a, ofA));
  ASSERT_TRUE(FileIdentityGet(hard, ofHard));
  EXPECT_EQ(ofA, ofHard);
}
