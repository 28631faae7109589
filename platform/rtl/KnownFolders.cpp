/*
 * Finds the user's standard folders on Linux from the XDG environment variables, with fixed places
 * below the home folder or the temporary folder as fallback. KnownFolderPath picks the rule for a
 * folder and, when asked, creates the path with its missing parents. The home folder comes from
 * HOME or else the user database, and the program's folder from /proc/self/exe. Nothing is cached:
 * each call reads the environment again, so a changed variable takes effect at once.
 */
#include "platform/rtl/KnownFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

// The size test keeps the root: "/" stays "/", while "/home/u//" becomes "/home/u".
std::string WithoutTrailingSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// An environment variable that names a folder. The base-directory rules
// say relative paths there are invalid and must be ignored.
bool EnvFolder(const char* AName, std::string& APath) {
  const char* value = std::getenv(AName);
  // An empty value fails here too, as its first character is the terminator. APath is left alone
  // on failure.
  if (!value || value[0] != '/') return false;
  APath = WithoutTrailingSlashes(value);
  return true;
}

std::string AppDataFolder() {
  std::string path;
  return EnvFolder("XDG_CONFIG_HOME", path) ? path : HomeFolderGet() + "/.config";
}

// The value of one entry of user-dirs.dirs: '"$HOME/Documents"' or
// '"/abs/path"', shell-quoted. Empty when the value is neither.
std::string UserDirValue(std::string_view AValue, const std::string& AHome) {
  std::string text;
  if (!AValue.empty() && AValue.front() == '"') {
    AValue.remove_prefix(1);
    for (size_t i = 0; i < AValue.size() && AValue[i] != '"'; ++i) {
      // A backslash inside the quotes keeps the next character as it is, even a quote.
      if (AValue[i] == '\\' && i + 1 < AValue.size()) ++i;
      text += AValue[i];
    }
  } else {
    // An unquoted value ends at a blank, a tab or a comment sign.
    const size_t end = AValue.find_first_of(" \t#");
    text = std::string(AValue.substr(0, end));
  }
  // The name must end after its five characters: "$HOME/Docs" with home /home/u gives
  // /home/u/Docs, but "$HOMEX/Docs" is not expanded and is refused below.
  if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/'))
    return WithoutTrailingSlashes(AHome + text.substr(5));
  if (!text.empty() && text.front() == '/') return WithoutTrailingSlashes(text);
  return {};
}

std::string DocumentsFolder() {
  const std::string home = HomeFolderGet();
  std::string result;
  // When the file is missing, the loop reads nothing and the default below applies.
  std::ifstream file(AppDataFolder() + "/user-dirs.dirs");
  std::string line;
  static constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(file, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.substr(0, key.size()) != key) continue;
    // Later lines override earlier ones, as when the file is sourced.
    std::string value = UserDirValue(l.substr(key.size()), home);
    // An entry that cannot be used does not displace an earlier good one.
    if (!value.empty()) result = std::move(value);
  }
  return result.empty() ? home + "/Documents" : result;
}

std::string TempFolder() {
  std::string path;
  return EnvFolder("TMPDIR", path) ? path : std::string("/tmp");
}

// Takes the error number as an argument, so it is read before building the message can change
// errno.
[[noreturn]] void RaiseFolderError(int AError, const std::string& APath) {
  RaiseLastOSError(AError, "Folder: " + APath);
}

// Creates missing parents first, by recursion up to the first existing folder. New folders are
// open to the owner only; existing ones keep their mode. stat follows links, so a link to a folder
// counts as one.
void FolderCreate(const std::string& APath) {
  struct stat st;
  if (::stat(APath.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    RaiseFolderError(ENOTDIR, APath);
  }
  const size_t slash = APath.rfind('/');
  if (slash != std::string::npos && slash > 0) FolderCreate(APath.substr(0, slash));
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (::mkdir(APath.c_str(), 0700) != 0 && errno != EEXIST) RaiseFolderError(errno, APath);
}

// A folder in the shared temporary folder is only safe when it is ours and
// closed to everybody else; another user could otherwise have made it first
// (or put a link there) to read or redirect what the program keeps in it.
std::string PrivateRuntimeFolder() {
  const std::string path = TempFolder() + "/kyx-runtime-" + std::to_string(::getuid());
  if (::mkdir(path.c_str(), 0700) == 0) {
    if (::chmod(path.c_str(), 0700) != 0) RaiseFolderError(errno, path);  // the umask may have taken bits
    return path;
  }
  if (errno != EEXIST) RaiseFolderError(errno, path);
  struct stat st;
  // lstat shows a link as a link, so the folder test below refuses it. That test must precede
  // chmod, which would follow the link.
  if (::lstat(path.c_str(), &st) != 0) RaiseFolderError(errno, path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) RaiseFolderError(EACCES, path);
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) RaiseFolderError(errno, path);
  return path;
}

// "/opt/app/prog" gives "/opt/app", "/prog" gives "/" and "prog" gives ".".
std::string ParentFolder(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

}  // namespace

std::string HomeFolderGet() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return WithoutTrailingSlashes(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit; then a fixed size is used.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found);
  // A user without an entry gives rc 0 and a null found, hence ENOENT as the substitute error.
  if (rc != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/')
    RaiseLastOSError(rc != 0 ? rc : ENOENT, "The home folder is unknown");
  // pw_dir points into buffer, so the text is copied before the buffer goes.
  return WithoutTrailingSlashes(pw.pw_dir);
}

std::string ProgramFileGet() {
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) RaiseLastOSError(errno, "/proc/self/exe");
    // readlink cuts a long path without an error and adds no terminator. A result that fills the
    // buffer may be cut: 1024 bytes in 1024 lead to another try with 2048.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string KnownFolderPath(TKnownFolder AFolder, bool ACreate) {
  std::string path;
  switch (AFolder) {
    case TKnownFolder::Documents: path = DocumentsFolder(); break;
    case TKnownFolder::AppData: path = AppDataFolder(); break;
    case TKnownFolder::LocalAppData:
      if (!EnvFolder("XDG_DATA_HOME", path)) path = HomeFolderGet() + "/.local/share";
      break;
    case TKnownFolder::Temp: path = TempFolder(); break;
    case TKnownFolder::Runtime:
      // The fallback creates and checks its folder itself, whatever ACreate says.
      if (!EnvFolder("XDG_RUNTIME_DIR", path)) return PrivateRuntimeFolder();
      break;
    case TKnownFolder::Program: path = ParentFolder(ProgramFileGet()); break;
  }
  if (ACreate) FolderCreate(path);
  return path;
}

// An identifier outside these three gives false and leaves AFolder unchanged.
bool KnownFolderFromCSIDL(int ACSIDL, TKnownFolder& AFolder) {
  switch (ACSIDL) {
    case CSIDL_PERSONAL: AFolder = TKnownFolder::Documents; return true;
    case CSIDL_APPDATA: AFolder = TKnownFolder::AppData; return true;
    case CSIDL_LOCAL_APPDATA: AFolder = TKnownFolder::LocalAppData; return true;
    default: return false;
  }
}

}  // namespace kyx
