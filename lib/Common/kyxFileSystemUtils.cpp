/*
 * Handles paths, file searches, text files and file versions. Folder strings mostly travel with
 * their trailing "/", so that folder, name and extension can be put together by plain
 * concatenation. The numbered-name functions all end in one search that asks a callback whether a
 * candidate is taken; they look names up and create nothing. Version texts are first parsed into
 * four numbers, and comparisons work on those.
 */
#include "lib/Common/kyxFileSystemUtils.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/KnownFolders.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

// Folders below which files are off limits. Nothing in this program adds
// to it; the check stays so that callers need not know.
const std::vector<std::string>& ListedFolders() {
  static const std::vector<std::string> folders;
  return folders;
}

constexpr std::string_view CSanitized = "\"*/:;<>?\\|";
constexpr std::string_view CUtf8Bom = "\xEF\xBB\xBF";

// Length of a UTF-8 sequence, judged by its first byte. A stray continuation byte or an invalid
// lead counts as 1, so a scan moves on by at least one byte.
size_t SequenceLength(unsigned char ALead) {
  if (ALead < 0x80) return 1;
  if ((ALead & 0xE0) == 0xC0) return 2;
  if ((ALead & 0xF0) == 0xE0) return 3;
  if ((ALead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool NameTaken(const std::string& APath) { return PathEntryExists(APath); }

}  // namespace

// ---- Paths and names ------------------------------------------------------

std::string PathJoin(std::string_view AFolder, std::string_view APath) {
  // Only one leading slash is dropped, so "a" and "/b" give "a/b".
  if (!APath.empty() && APath.front() == '/') APath.remove_prefix(1);
  return SuffixEnsure(AFolder, "/") + std::string(APath);
}

void PathSplit(std::string_view APath, std::string& AFolder, std::string& AName) {
  const size_t slash = APath.rfind('/');
  // The slash stays with the folder: "d/a.txt" gives "d/" and "a.txt". Without a slash the folder
  // is empty. Either way, folder plus name gives the path back.
  const size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  AFolder = std::string(APath.substr(0, cut));
  AName = std::string(APath.substr(cut));
}

void PathSplitExt(std::string_view APath, std::string& AFolder, std::string& AName, std::string& AExt) {
  std::string name;
  PathSplit(APath, AFolder, name);
  // Leading dots belong to the name and start no extension: ".profile" has none (last dot 0, first
  // other character 1), while ".a.txt" splits into ".a" and ".txt".
  const size_t first = name.find_first_not_of('.');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || first == std::string::npos || dot < first) {
    AName = name;
    AExt.clear();
  } else {
    AName = name.substr(0, dot);
    AExt = name.substr(dot);
  }
}

std::string FileExtNoDotGet(std::string_view AExt) {
  if (!AExt.empty() && AExt.front() == '.') AExt.remove_prefix(1);
  return std::string(AExt);
}

// The number goes before the extension: a taken "d/a.txt" becomes "d/a (1).txt". A path ending in
// "/" has an empty name and fails the check in NameUniqueGet.
std::string FilePathUniqueGet(std::string_view APath) {
  std::string folder, name, ext;
  PathSplitExt(APath, folder, name, ext);
  return folder + FileNameUniqueGet(name, ext, folder) + ext;
}

// The three parts are joined as they are, so AFolder must end in "/" (or be empty) and AExt must
// bring its own dot.
std::string FileNameUniqueGet(std::string_view AName, std::string_view AExt, std::string_view AFolder) {
  const std::string folder(AFolder), ext(AExt);
  return NameUniqueGet(AName, [&](const std::string& ACandidate) { return NameTaken(folder + ACandidate + ext); });
}

// Returns AName itself when it is free. The search has no upper limit, so ATaken must answer false
// at some point.
std::string NameUniqueGet(std::string_view AName, const std::function<bool(const std::string&)>& ATaken) {
  KYX_ASSERT(!AName.empty());
  if (!ATaken(std::string(AName))) return std::string(AName);
  std::string base(AName);
  int64_t first = 1;
  if (AName.back() == ')') {
    // Walk back over the digits before ")"; "(" at a 1-based position above
    // 2 with at least one digit makes the name a numbered one.
    int64_t number = 0, scale = 1;
    // k starts at the ")" and ends just after the character that must be "(". For "a (7)" it goes
    // from 4 to 3, the base becomes "a" and the next candidate is "a (8)". "(7)" ends with k = 1,
    // is not taken as numbered and becomes "(7) (1)".
    size_t k = AName.size() - 1;
    int digits = 0;
    // Nine digits at most keep the number within 32 bits. With a tenth digit the character before
    // k is no "(", so the name counts as not numbered and gets " (1)" appended.
    while (k > 0 && AName[k - 1] >= '0' && AName[k - 1] <= '9' && digits < 9) {
      number += (AName[k - 1] - '0') * scale;
      scale *= 10;
      ++digits;
      --k;
    }
    const bool isNumbered = k > 0 && AName[k - 1] == '(' && k > 2 && digits > 0 &&
                            number < std::numeric_limits<int32_t>::max();
    if (isNumbered) {
      // The base ends before the "(", without the blank that usually
      // separates it; another character before the "(" is kept.
      base = std::string(AName.substr(0, k - 1));
      // The format below puts its own blank before the number; keeping this one would double it.
      if (!base.empty() && base.back() == ' ') base.pop_back();
      // Counting goes on from the name's own number, so lower numbers that are free are not used.
      first = number + 1;
    }
  }
  for (int64_t n = first;; ++n) {
    std::string candidate = Format("%s (%d)", {base, n});
    if (!ATaken(candidate)) return candidate;
  }
}

// Here the suffix follows the extension: a taken "a.txt" becomes "a.txt~00000000", then
// "a.txt~00000001".
std::string FileNameUniqueTildeGet(std::string_view AFileName) {
  const std::string name(AFileName);
  if (!NameTaken(name)) return name;
  for (uint64_t i = 0;; ++i) {
    std::string candidate = Format("%s~%s", {name, IntToHex(i, 8)});
    if (!NameTaken(candidate)) return candidate;
  }
}

// AMaxLength counts UTF-8 sequences, not bytes, so the result can hold more bytes than that, and a
// cut falls between characters. Each forbidden character becomes one ".": "a:b?" gives "a.b.".
std::string FileNameSanitize(std::string_view AName, uint16_t AMaxLength) {
  std::string out;
  out.reserve(AName.size());
  size_t chars = 0;
  for (size_t i = 0; i < AName.size() && chars < AMaxLength; ++chars) {
    // The minimum keeps a sequence cut off at the end of the name from reaching past it.
    const size_t n = std::min(SequenceLength(static_cast<unsigned char>(AName[i])), AName.size() - i);
    if (n == 1 && CSanitized.find(AName[i]) != std::string_view::npos)
      out.push_back('.');
    else
      out.append(AName.substr(i, n));
    i += n;
  }
  return out;
}

std::string LongPathPrefixAdd(std::string_view APath) { return std::string(APath); }

std::string LongPathNameGet(std::string_view AFileName) { return ExpandFileName(std::string(AFileName)); }

std::string PathUnquoteExpand(std::string_view APath) {
  std::string_view path = APath;
  // Only a quote at the very start counts, and what follows the closing one is dropped: "/opt/a
  // b/x" in quotes followed by -v leaves just the path. Without a closing quote the whole rest is
  // used. This comes before the expansion, so quotes inside a variable's value are not looked at.
  if (!path.empty() && path.front() == '"') {
    path.remove_prefix(1);
    const size_t close = path.find('"');
    if (close != std::string_view::npos) path = path.substr(0, close);
  }
  return LongPathNameGet(ExpandEnvironmentStrings(path));
}

bool PathIsListedFolder(std::string_view APath) {
  const std::string path = SuffixEnsure(APath, "/");
  for (const std::string& folder : ListedFolders())
    if (PrefixMatch(path, folder, true)) return true;
  return false;
}

std::string TempPathGet() { return SuffixEnsure(KnownFolderPath(TKnownFolder::Temp), "/"); }

// ---- Folders and searches ---------------------------------------------------

void FolderForce(std::string_view APath) {
  if (PathIsListedFolder(APath)) return;
  std::string folder(APath);
  // The checks and the rename below need the entry's own name without the slash; a lone "/" is
  // kept.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A file standing where the folder should be is moved aside under its name plus date and time.
  // Only the last part of the path is looked at, not its parents.
  if (PathEntryExists(folder) && !DirectoryExists(folder))
    RenameFileNoReplace(folder, folder + "." + FormatDateTime("yyyy-mm-dd_hh-nn-ss-zzz", Now()));
  int error = 0;
  if (!ForceDirectories(folder, &error))
    throw EOSError(Format("Unable to create folder \"%s\"\r\nError: %s", {APath, OSErrorText(error)}), error);
}

namespace {

// AFolder must end in "/", since names are appended directly. Files of subfolders are added before
// the folder's own.
void FilesFindIn(const std::string& AFolder, std::string_view AMask, TStrings* AList, bool ARecursive,
                 bool ARaiseOnAccessDenied) {
  std::vector<TFileEntry> entries;
  const int error = DirectoryEntriesGet(AFolder, entries);
  if (error != 0) {
    // When raised in a subfolder, this ends the whole search, and AList keeps what was added so
    // far. Other errors, such as a missing folder, just add nothing.
    if ((error == EACCES || error == EPERM) && ARaiseOnAccessDenied) RaiseLastOSError(error, AFolder);
    return;
  }
  // Linked folders are not entered, so a link back to a parent cannot make the recursion endless.
  if (ARecursive)
    for (const TFileEntry& entry : entries)
      if (entry.IsDirectory && !entry.IsSymLink)
        FilesFindIn(AFolder + entry.Name + "/", AMask, AList, true, ARaiseOnAccessDenied);
  for (const TFileEntry& entry : entries)
    if (!entry.IsDirectory && FileMaskMatch(entry.Name, AMask)) AList->Add(AFolder + entry.Name);
}

}  // namespace

// Appends to AList without clearing it first.
void FilesFind(std::string_view AFolder, std::string_view AMask, TStrings* AList, bool ARecursive,
               bool ARaiseOnAccessDenied) {
  KYX_ASSERT(AList != nullptr);
  FilesFindIn(SuffixEnsure(AFolder, "/"), AMask, AList, ARecursive, ARaiseOnAccessDenied);
}

// ---- Text files ---------------------------------------------------------------

std::string TextFileRead(std::string_view AFileName) {
  const std::string name(AFileName);
  // A missing file and an empty one both give an empty text.
  if (!FileExists(name)) return {};
  const std::string bytes = FileReadAll(name);
  if (bytes.empty()) return {};
  // The FF FE mark has to go before the conversion, or it would stay in the text as its first
  // character.
  if (IsTextUnicode(bytes.data(), bytes.size())) {
    std::string_view units(bytes);
    if (units.size() >= 2 && static_cast<unsigned char>(units[0]) == 0xFF &&
        static_cast<unsigned char>(units[1]) == 0xFE)
      units.remove_prefix(2);
    return Utf16LEToUtf8(units);
  }
  std::string text = MultiByteToUtf8(bytes, CP_ACP);
  // Only with UTF-8 as the system code page does the mark come through as these three bytes; other
  // code pages turn it into other characters.
  if (GetACP() == CP_UTF8 && text.starts_with(CUtf8Bom)) text.erase(0, CUtf8Bom.size());
  return text;
}

// Writes UTF-16LE with or without the mark; TextFileRead takes the mark off again. The bytes are
// put together first, since FileWriteAtomic gets the whole content in one call.
void TextFileWrite(std::string_view AText, std::string_view AFileName, bool AWithBOM) {
  std::string bytes = AWithBOM ? std::string("\xFF\xFE", 2) : std::string();
  bytes += Utf8ToUtf16LE(AText);
  FileWriteAtomic(std::string(AFileName), bytes);
}

// ---- Versions -------------------------------------------------------------------

TkyxFileVersion FileVersionGet(std::string_view AFileName) {
  TkyxFileVersion version;
  if (!FileVersionResourceGet(std::string(AFileName), version)) version = {0, 0, 0, 0};
  return version;
}

std::string VersionToText(const TkyxFileVersion& AVersion, uint32_t AFieldMask) {
  std::vector<std::string> fields;
  for (size_t k = 0; k < AVersion.size(); ++k)
    if (AFieldMask & (1u << k)) fields.push_back(Format("%d", {AVersion[k]}));
  return StringsJoin(fields, ".");
}

std::string FileVersionTextGet(std::string_view AFileName, uint32_t AFieldMask) {
  return VersionToText(FileVersionGet(AFileName), AFieldMask);
}

TkyxFileVersion VersionTextParse(std::string_view AText) {
  TkyxFileVersion version = {0, 0, 0, 0};
  std::string text(AText);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
    return version;
  for (char& c : text)
    if (c == ',') c = '.';
  TStringList pieces;
  // The delimiter must be set before the text, which is split as it is assigned.
  pieces.SetDelimiter('.');
  pieces.SetDelimitedText(text);
  for (int32_t k = 0; k < pieces.Count() && k < 4; ++k) {
    int32_t value;
    // A piece that is no integer counts as 0, so "1.x.3" gives 1.0.3.0. Missing fields stay 0 and
    // those after the fourth are ignored, but a negative one raises.
    if (!TryStrToInt(pieces.Strings(k), value)) value = 0;
    if (value < 0) throw ERangeError("Range check error");
    version[static_cast<size_t>(k)] = static_cast<uint32_t>(value);
  }
  return version;
}

int32_t VersionCompare(const TkyxFileVersion& A, const TkyxFileVersion& B) {
  // The first field that differs decides, compared as a number: 1.10 is above 1.9.
  for (size_t k = 0; k < A.size(); ++k) {
    if (A[k] < B[k]) return -1;
    if (A[k] > B[k]) return 1;
  }
  return 0;
}

int32_t VersionTextCompare(std::string_view A, std::string_view B) {
  return VersionCompare(VersionTextParse(A), VersionTextParse(B));
}

}  // namespace kyx
