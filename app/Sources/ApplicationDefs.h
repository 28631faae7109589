#pragma once
// Where the program keeps its files, and the version text it reports.
//
// Four folder kinds, each a path with '/' separators and a trailing '/':
//   0  the folder of the running program file
//   1  the user's documents (XDG_DOCUMENTS_DIR of user-dirs.dirs, else
//      $HOME/Documents) and the product folder in it
//   2  the user's configuration folder ($XDG_CONFIG_HOME, else
//      $HOME/.config) and the product folder in it
//   3  the user's data folder ($XDG_DATA_HOME, else $HOME/.local/share) and
//      the product folder in it
// The product folder is the same one name under all three. Each kind is
// looked up once per process and kept; environment values that are not
// absolute paths are ignored.
//
//   ApplicationFolderGet(1, "Tools");   // "/home/ann/Documents/KyxStation/Tools/"
//   ApplicationFolderGet(3, "");        // "/home/ann/.local/share/KyxStation/"
//   ApplicationBuildCaptionGet();       // "ver. <major>.<minor>.<release>"
//
// Main thread only: the caches take no lock.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace kyx {

class TkyxPersistent;

// The folder of the product under the user's shell folders.
extern const char* const CApplicationProductFolder;

// The folder of a kind, then ASubfolder and '/' when ASubfolder is not
// empty. A kind outside 0..3 fails the assertion "Folder type is not
// supported". A shell folder that cannot be obtained (or made) raises
// Exception "Failed to get shell folder with ID = ..." and nothing is kept
// for that kind.
std::string ApplicationFolderGet(int32_t AKind, const std::string& ASubfolder);

// The program's version: major, minor and release of the program file's
// version, joined by "." ("<major>.<minor>.<release>"). Read once and kept.
std::string ApplicationVersionGet();

// SApplicationBuild_CaptionFormat (localized) with the version text.
std::string ApplicationBuildCaptionGet();

// The build caption's format; the localizer sets the current language's
// text under the key "SApplicationBuild_CaptionFormat".
extern std::string SApplicationBuild_CaptionFormat;

// Registers the module "ApplicationDefs" (group 2), whose start registers
// its localized text. Calling it again registers nothing more.
void ApplicationDefs_UnitRegister();

// Forgets the kept folders on construction and again on destruction, so
// that code between them looks the folders up anew (tests that point HOME
// and XDG_* at a folder of their own).
class TApplicationFoldersCacheScope {
public:
  TApplicationFoldersCacheScope();
  ~TApplicationFoldersCacheScope();
  TApplicationFoldersCacheScope(const TApplicationFoldersCacheScope&) = delete;
  TApplicationFoldersCacheScope& operator=(const TApplicationFoldersCacheScope&) = delete;
};

// One localizable text of a module: its key, its process-wide variable,
// which holds the English default until a language replaces it, and the
// comment written with it to the language file.
struct TModuleText {
  const char* Key;
  std::string* Text;
  const char* Comment = "";
};
// Registers each text with the localizer unless its key is known already
// with the same variable, so that a module initialised again registers
// nothing twice. A key known with another variable fails the localizer's
// assertion "Duplicates detected \"<key>\"". The model's modules register
// their texts through it from their initialisation.
void ModuleTextsRegister(std::initializer_list<TModuleText> ATexts);

// Whether AObject's change notifications are locked (a load or a copy):
// the model's clamping setters then store values as given.
bool NotificationsLocked(const TkyxPersistent* AObject);
// Runs AProc with AObject's change notifications locked: its setters store
// as given and nothing is announced. AObject must not be being destroyed.
void NotificationsSilentRun(TkyxPersistent* AObject, const std::function<void()>& AProc);

}  // namespace kyx
