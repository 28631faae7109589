#pragma once
// The user's and the program's well-known folders, found the way the
// desktop's base-directory rules say (XDG). Paths are absolute and have no
// trailing '/'. They are read anew on every call, so that tests can point the
// environment variables at their own folders.
//
//   std::string settings = KnownFolderPath(TKnownFolder::LocalAppData) + "/Product";

#include <string>

namespace kyx {

enum class TKnownFolder {
  Documents,     // the user's documents: XDG_DOCUMENTS_DIR of user-dirs.dirs, else $HOME/Documents
  AppData,       // roaming settings: $XDG_CONFIG_HOME, else $HOME/.config
  LocalAppData,  // this computer's data: $XDG_DATA_HOME, else $HOME/.local/share
  Temp,          // $TMPDIR, else /tmp
  Runtime,       // $XDG_RUNTIME_DIR, else a private folder in the temporary folder
  Program,       // the folder of the running executable
};

// The folder's path. With ACreate a missing folder is created (with its
// missing parents, mode 0700) and a failure raises EOSError. The runtime
// folder is always created when it is the private fallback, and a fallback
// that exists but is not a private folder of this user raises EOSError.
std::string KnownFolderPath(TKnownFolder AFolder, bool ACreate = false);

// The shell-folder identifiers the program asks for, and their folders.
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_LOCAL_APPDATA = 28;
// False for an identifier that has no folder here.
bool KnownFolderFromCSIDL(int ACSIDL, TKnownFolder& AFolder);

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolderGet();
// The full path of the running executable (from /proc/self/exe).
std::string ProgramFileGet();

}  // namespace kyx
