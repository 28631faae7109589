#pragma once
// Path and file operations of the component library: joining and splitting
// paths, unique and sanitised file names, full paths, making folders (a file
// in the way is moved aside), recursive file searches, UTF-16 text files,
// file versions and version texts, and the temporary folder. All are free
// functions without state.
//
// Paths use '/'. Folder results end with '/'. Texts are UTF-8; text files
// are written as UTF-16 little endian and read in either UTF-16 or the
// system code page. Files are replaced through a temporary file and an
// atomic rename, never written in place.
//
//   PathJoin("/data/a/", "/b.txt");                   // "/data/a/b.txt"
//   FileNameUniqueGet("Profile (3)", ".txt", dir);    // "Profile (4)" when taken
//   FolderForce(PathJoin(TempPathGet(), "ks"));
//   VersionTextCompare("1.10", "1.9");                // 1

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kyx {

class TStrings;

// Major, minor, release, build.
using TkyxFileVersion = std::array<uint32_t, 4>;

// ---- Paths and names ------------------------------------------------------

// AFolder with exactly one trailing '/', then APath without a leading one;
// an empty folder gives '/' followed by the path.
std::string PathJoin(std::string_view AFolder, std::string_view APath);
// The folder part with its trailing '/' (empty when there is none) and the
// rest.
void PathSplit(std::string_view APath, std::string& AFolder, std::string& AName);
// As PathSplit, then the extension with its dot split off the name. Leading
// dots belong to the name: ".profile" has no extension.
void PathSplitExt(std::string_view APath, std::string& AFolder, std::string& AName, std::string& AExt);
// AExt without a leading '.'.
std::string FileExtNoDotGet(std::string_view AExt);
// The folder, the unique name (FileNameUniqueGet) and the extension of APath.
std::string FilePathUniqueGet(std::string_view APath);
// AName when nothing called AFolder + AName + AExt exists; else the first
// free "<base> (<n>)": a name that already ends in " (<n>)" counts on from
// n + 1 ("Profile (3)" gives "Profile (4)"), any other name from 1
// ("Profile" gives "Profile (1)"). AName must not be empty (consistency
// check).
std::string FileNameUniqueGet(std::string_view AName, std::string_view AExt, std::string_view AFolder);
// The same numbering rule over any set of names: AName when ATaken(AName)
// is false, else the first "<base> (<n>)" that ATaken refuses. AName must
// not be empty (consistency check).
std::string NameUniqueGet(std::string_view AName, const std::function<bool(const std::string&)>& ATaken);
// AFileName when nothing of that name exists, else the first free
// AFileName + "~" + eight upper-case hexadecimal digits, counting from 0.
std::string FileNameUniqueTildeGet(std::string_view AFileName);
// A copy with each of " * / : ; < > ? \ | replaced by '.', cut to
// AMaxLength characters.
std::string FileNameSanitize(std::string_view AName, uint16_t AMaxLength);
// APath as the system takes it. Paths of any length (up to the system's
// limit) need no prefix here, so the path comes back unchanged.
std::string LongPathPrefixAdd(std::string_view APath);
// The full, absolute form of AFileName ("." and ".." resolved).
std::string LongPathNameGet(std::string_view AFileName);
// A path that begins with '"' becomes the text up to the next '"' (or the
// end); environment variables ($NAME, ${NAME}, %NAME%) are expanded; the
// result is the full path (LongPathNameGet).
std::string PathUnquoteExpand(std::string_view APath);
// True when APath lies in (or is) a folder of the module's folder list,
// which nothing in this program fills: false.
bool PathIsListedFolder(std::string_view APath);
// The temporary folder, ending with '/'.
std::string TempPathGet();

// ---- Folders and searches ---------------------------------------------------

// Makes sure the folder exists, with all missing parents. Anything but a
// folder that has the folder's name is first moved aside to
// "<name>.yyyy-mm-dd_hh-nn-ss-zzz" (local time; failure to move is
// ignored). Failure raises EOSError
// "Unable to create folder \"%s\"\r\nError: %s".
void FolderForce(std::string_view APath);
// Appends to AList the full paths (AFolder + '/' + name) of the files in
// AFolder whose names match AMask ('*', '?'; "*.*" all), sorted by name;
// with ARecursive the files of each subfolder come first, depth first.
// Links to folders are not followed. A folder that cannot be read because
// access is denied raises EOSError when ARaiseOnAccessDenied is set; any
// other folder that cannot be read adds nothing.
void FilesFind(std::string_view AFolder, std::string_view AMask, TStrings* AList, bool ARecursive,
               bool ARaiseOnAccessDenied);

// ---- Text files ---------------------------------------------------------------

// The file's text; empty when the file does not exist or is empty. UTF-16
// (little endian, with or without byte-order mark) is recognised; other
// files are read in the system code page (UTF-8, whose byte-order mark is
// dropped). A file that cannot be opened raises EFOpenError.
std::string TextFileRead(std::string_view AFileName);
// Creates or replaces the file with AText as UTF-16 little endian, after the
// byte-order mark when AWithBOM. Failure raises EFCreateError.
void TextFileWrite(std::string_view AText, std::string_view AFileName, bool AWithBOM);

// ---- Versions -------------------------------------------------------------------

// The version of a file's version resource (an empty name: the program's
// own); 0.0.0.0 when it has none.
TkyxFileVersion FileVersionGet(std::string_view AFileName);
// The fields whose bit is set in AFieldMask (bit 0 major ... bit 3 build),
// in order, joined by "."; mask 7 gives "major.minor.release".
std::string VersionToText(const TkyxFileVersion& AVersion, uint32_t AFieldMask);
std::string FileVersionTextGet(std::string_view AFileName, uint32_t AFieldMask);
// Up to four fields of a dotted text ("," counts as "."; blanks separate
// too); a field that is not a number is 0, missing fields are 0, so "1.1.1"
// equals "1.1.1.0". A negative field raises ERangeError.
TkyxFileVersion VersionTextParse(std::string_view AText);
// -1, 0 or 1, field by field from major to build.
int32_t VersionCompare(const TkyxFileVersion& A, const TkyxFileVersion& B);
int32_t VersionTextCompare(std::string_view A, std::string_view B);

}  // namespace kyx
