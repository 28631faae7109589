/*
 * Checks the folders the program uses, its version and caption, and the way its module registers
 * itself and its texts. The folder cases first arrange HOME, the XDG variables and user-dirs.dirs,
 * then ask ApplicationFolderGet, which keeps its answer per kind for the whole process. A case
 * that changes those inputs after a kind was answered sees the effect only once a new
 * TApplicationFoldersCacheScope has dropped the kept answers. The module cases work on the
 * process-wide unit controller and localizer, so they compare counts with a starting value instead
 * of expecting fixed totals.
 */
#include "app/Sources/ApplicationDefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/KnownFolders.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// Given by the build separately from CApplicationProductFolder, so comparing the two is a real
// check and the expected paths do not depend on the constant under test.
const std::string CAppDefsProduct = KYX_EXPECTED_PRODUCT_FOLDER;

// Every case runs with HOME in a temporary folder and the folder cache
// forgotten before and after.
class ApplicationDefsFolders : public ::testing::Test {
protected:
  // The stream does not create folders, so .config is made first. Opening truncates the file, so a
  // second call replaces the text, and the temporary stream closes at the end of the statement,
  // before any lookup reads the file.
  void UserDirsWrite(const std::string& AText) {
    fs::create_directories(FHome.Home() + "/.config");
    std::ofstream(FHome.Home() + "/.config/user-dirs.dirs") << AText;
  }
  std::string Home() const { return FHome.Home(); }
  std::string Root() const { return FHome.Root(); }

  // Declared before FCache on purpose: members are destroyed in reverse order, so the cache is
  // forgotten while the temporary home is still in place.
  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FCache;
};

// The running test program (platform/rtl checks ProgramFileGet against the
// system's own record).
std::string AppDefsProgramFolder() { return fs::path(ProgramFileGet()).parent_path().string() + "/"; }

TEST_F(ApplicationDefsFolders, KindsAreTheProgramFolderAndTheProductFolderUnderEachUserFolder) {
  EXPECT_EQ(CApplicationProductFolder, CAppDefsProduct);
  struct TCase {
    int32_t Kind;
    const char* Subfolder;
    std::string Expected;
  };
  const TCase cases[] = {
      {0, "", AppDefsProgramFolder()},
      {0, "lang", AppDefsProgramFolder() + "lang/"},
      {1, "", Home() + "/Documents/" + CAppDefsProduct + "/"},
      {1, "Tools", Home() + "/Documents/" + CAppDefsProduct + "/Tools/"},
      {2, "", Home() + "/.config/" + CAppDefsProduct + "/"},
      {3, "", Home() + "/.local/share/" + CAppDefsProduct + "/"},
      {3, "Soundcards", Home() + "/.local/share/" + CAppDefsProduct + "/Soundcards/"},
      {3, "Profiles", Home() + "/.local/share/" + CAppDefsProduct + "/Profiles/"},
  };
  // No cache scope is needed between rows, because the inputs stay the same. A later row of a kind
  // only adds its subfolder: kind 3 with "Profiles" gives the kind 3 folder plus "Profiles/".
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.Kind << " \"" << c.Subfolder << "\"");
    EXPECT_EQ(ApplicationFolderGet(c.Kind, c.Subfolder), c.Expected);
  }
  // The user's folders themselves are made when missing; the product folder
  // is left to the code that writes into it.
  EXPECT_TRUE(fs::is_directory(Home() + "/Documents"));
  EXPECT_FALSE(fs::exists(Home() + "/Documents/" + CAppDefsProduct));
}

TEST_F(ApplicationDefsFolders, DocumentsFollowTheUserDirsFile) {
  struct TCase {
    std::optional<std::string> File;  // none: no file
    std::string Expected;
  };
  const TCase cases[] = {
      {std::nullopt, Home() + "/Documents/"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", Home() + "/Dokumente/"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n", Home() + "/Dokumente/"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"" + Root() + "/Papers\"\n", Root() + "/Papers/"},
      {"XDG_DOCUMENTS_DIR=\"Documents-relative\"\n", Home() + "/Documents/"},
      {"XDG_DOCUMENTS_DIR=\"\"\n", Home() + "/Documents/"},
  };
  // A value with or without a trailing slash must give exactly one separator, an absolute path
  // outside HOME is taken as it is, and a relative or empty value falls back to Documents.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File.value_or("(no file)"));
    // Removed on every pass so that a row without a file would not read the text of the row before
    // it.
    fs::remove(Home() + "/.config/user-dirs.dirs");
    if (c.File) UserDirsWrite(*c.File);
    // Drops the folder kept from the previous row; without it every row would get the first row's
    // answer.
    TApplicationFoldersCacheScope fresh;
    EXPECT_EQ(ApplicationFolderGet(1, ""), c.Expected + CAppDefsProduct + "/");
    // Answered from the folder just kept, which shows that the subfolder is not part of what is
    // kept.
    EXPECT_EQ(ApplicationFolderGet(1, "Screenshots"), c.Expected + CAppDefsProduct + "/Screenshots/");
  }
}

TEST_F(ApplicationDefsFolders, DataAndConfigurationFoldersIgnoreUnsetEmptyAndRelativeValues) {
  struct TKind {
    int32_t Kind;
    const char* Variable;
    const char* Fallback;  // below HOME
  };
  const TKind kinds[] = {{2, "XDG_CONFIG_HOME", "/.config/"}, {3, "XDG_DATA_HOME", "/.local/share/"}};
  for (const TKind& k : kinds) {
    const std::string fallback = Home() + k.Fallback + CAppDefsProduct + "/";
    struct TValue {
      std::optional<std::string> Value;  // none: unset
      std::string Expected;
    };
    const TValue values[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"relative/data", fallback},
        {"./data", fallback},
        {Root() + "/xdg/", Root() + "/xdg/" + CAppDefsProduct + "/"},
    };
    for (const TValue& v : values) {
      SCOPED_TRACE(std::string(k.Variable) + "=" + v.Value.value_or("(unset)"));
      // An unset variable and an empty one are different states of the environment, so they are
      // set up differently, though both must lead to the fallback.
      if (v.Value)
        ::setenv(k.Variable, v.Value->c_str(), 1);
      else
        ::unsetenv(k.Variable);
      // Has to come after the variable is changed and before the lookup, or the folder of the
      // previous value would be returned.
      TApplicationFoldersCacheScope fresh;
      EXPECT_EQ(ApplicationFolderGet(k.Kind, ""), v.Expected);
    }
    ::unsetenv(k.Variable);
  }
}

TEST_F(ApplicationDefsFolders, EachKindIsLookedUpOnceUntilTheCacheIsForgotten) {
  const std::string first = Home() + "/.local/share/" + CAppDefsProduct + "/";
  const std::string documents = Home() + "/Documents/" + CAppDefsProduct + "/";
  EXPECT_EQ(ApplicationFolderGet(3, ""), first);
  EXPECT_EQ(ApplicationFolderGet(1, ""), documents);
  ::setenv("XDG_DATA_HOME", (Root() + "/moved").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (Root() + "/cfg").c_str(), 1);
  fs::create_directories(Root() + "/cfg");
  // The documents folder depends on XDG_CONFIG_HOME too, since user-dirs.dirs is read from there.
  // Moving that variable and writing a new file changes both inputs of kind 1.
  std::ofstream(Root() + "/cfg/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n";
  // The environment now points elsewhere, but kinds 3 and 1 were answered before the change and
  // must keep their old folders, also when a subfolder is asked for.
  EXPECT_EQ(ApplicationFolderGet(3, ""), first);
  EXPECT_EQ(ApplicationFolderGet(3, "Profiles"), first + "Profiles/");
  EXPECT_EQ(ApplicationFolderGet(1, ""), documents);
  // One slot per kind: kind 2 is looked up on its own first call.
  EXPECT_EQ(ApplicationFolderGet(2, ""), Root() + "/cfg/" + CAppDefsProduct + "/");
  {
    // From here the same calls see the moved data folder and the new user-dirs file, so the old
    // answers above came from the cache and not from ignored variables.
    TApplicationFoldersCacheScope forget;
    EXPECT_EQ(ApplicationFolderGet(3, ""), Root() + "/moved/" + CAppDefsProduct + "/");
    EXPECT_EQ(ApplicationFolderGet(1, ""), Home() + "/Elsewhere/" + CAppDefsProduct + "/");
  }
}

TEST_F(ApplicationDefsFolders, AFolderThatCannotBeMadeFailsAndIsNotKept) {
  // A regular file stands where a parent folder is needed, so "file/data" below it cannot be
  // created.
  std::ofstream(Root() + "/file") << "x";
  ::setenv("XDG_DATA_HOME", (Root() + "/file/data").c_str(), 1);
  try {
    ApplicationFolderGet(3, "Soundcards");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the error text after it is left open. The ID in the message is 28, not the kind 3 that was
    // passed.
    EXPECT_EQ(e.Message().rfind("Failed to get shell folder with ID = 28\r\nError: ", 0), 0u) << e.Message();
  }
  ::setenv("XDG_DATA_HOME", (Root() + "/data").c_str(), 1);
  // No cache scope comes before this call: had the failed lookup filled the slot of kind 3, the
  // corrected variable would have no effect.
  EXPECT_EQ(ApplicationFolderGet(3, ""), Root() + "/data/" + CAppDefsProduct + "/");
}

TEST_F(ApplicationDefsFolders, KindsOutsideTheTableAreAnInternalError) {
  // The values just below and just above the valid range 0 to 3, and the ID that the folder error
  // reports for kind 3, which is not accepted as a kind.
  for (int32_t kind : {-1, 4, 28}) {
    SCOPED_TRACE(kind);
    try {
      ApplicationFolderGet(kind, "");
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message().rfind("Folder type is not supported (", 0), 0u) << e.Message();
    }
  }
}

// The three leading fields of the version the build gives the program.
std::string AppDefsExpectedVersion() {
  std::istringstream text(KYX_EXPECTED_VERSION);
  std::string field, version;
  for (int i = 0; i < 3 && std::getline(text, field, '.'); ++i) version += (i ? "." : "") + field;
  return version;
}

TEST(ApplicationDefsVersion, VersionIsTheBuildsVersionAndTheCaptionShowsIt) {
  const std::string expected = AppDefsExpectedVersion();
  ASSERT_FALSE(expected.empty()) << "the build declares no version";
  EXPECT_EQ(ApplicationVersionGet(), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '.'), 2);
  EXPECT_EQ(ApplicationBuildCaptionGet(), "ver. " + expected);
  // The caption follows the current language's format.
  const std::string english = SApplicationBuild_CaptionFormat;
  SApplicationBuild_CaptionFormat = "Version %s";
  EXPECT_EQ(ApplicationBuildCaptionGet(), "Version " + expected);
  SApplicationBuild_CaptionFormat = english;
}

TEST(ApplicationDefsModule, RegistersOnceInGroupTwoAndItsStartRegistersTheCaptionText) {
  TkyxUnitController* units = TkyxUnitController::Instance();
  ASSERT_TRUE(units->IsUnitRegistered("ApplicationDefs"));
  const TkyxUnitEntries& entries = units->UnitEntries();
  const int32_t count = entries.Count();
  // The module is already registered at this point, so a second registration must leave the number
  // of entries unchanged.
  ApplicationDefs_UnitRegister();
  ASSERT_EQ(entries.Count(), count);
  const TkyxUnitEntry* entry = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (entries.ItemGet(i)->Name() == "ApplicationDefs") entry = entries.ItemGet(i);
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GroupID(), 2);
  EXPECT_FALSE(entry->IgnoreExceptions());
  ASSERT_TRUE(entry->InitializeProc());
  // The first pair of parentheses fetches the procedure, the second runs it. Repeating a start is
  // harmless to the localizer, which skips a variable it already holds under the same key.
  entry->InitializeProc()();
  TkyxLocalizerItem* item = nullptr;
  ASSERT_TRUE(TkyxLocalizer::Instance()->Find("SApplicationBuild_CaptionFormat", item));
  EXPECT_EQ(item->TextDefault(), "ver. %s");
}

// Run in a child process, so that the test keys stay out of this process's
// localizer: the same variable registered again is skipped, another
// variable under a known key (letter case ignored) fails and adds nothing.
// Exits with 0 when all holds.
[[noreturn]] void AppDefsTextsClashRun() {
  // Static because the localizer keeps the address of the variable, not just its text.
  static std::string first = "first";
  static std::string second = "second";
  TkyxLocalizer* localizer = TkyxLocalizer::Instance();
  const int32_t count = localizer->Count();
  ModuleTextsRegister({{"AppDefsTest_Clash", &first}});
  ModuleTextsRegister({{"AppDefsTest_Clash", &first}});
  TkyxLocalizerItem* item = nullptr;
  if (localizer->Count() != count + 1 || !localizer->Find("AppDefsTest_Clash", item) || item->Address != &first) {
    std::fprintf(stderr, "the text was not registered exactly once\n");
    // Ends the child at once, without destructors or exit handlers, so nothing else can change the
    // exit code.
    std::_Exit(1);
  }
  try {
    ModuleTextsRegister({{"appdefstest_clash", &second}});
    std::fprintf(stderr, "the clash was accepted\n");
    std::_Exit(1);
  } catch (const EAssertionFailed& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    std::_Exit(localizer->Count() == count + 1 ? 0 : 1);
  }
}

TEST(ApplicationDefsModule, TextsRegisteredAgainAreSkippedAndAKeyClashFails) {
  // Both conditions must hold: exit code 0 and the message on the child's stderr, which names the
  // key as the clashing call spelled it, in lower case.
  EXPECT_EXIT(AppDefsTextsClashRun(), ::testing::ExitedWithCode(0), "Duplicates detected \"appdefstest_clash\"");
}

}  // namespace
}  // namespace kyx
