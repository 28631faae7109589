#pragma once
// The program's own raw-data resources: named blocks of bytes compiled into
// the program (language texts, stored forms). The table the program ships
// is filled by the modules that carry resources, at load time; tests add
// and remove entries of their own.
//
//   RawDataResourceRegister("language_de", bytes);
//   std::string data;
//   if (RawDataResourceGet("LANGUAGE_DE", data)) ...
//
// Names compare without regard to ASCII letter case, as resource names do
// on the original platform. Safe from any thread: the table is locked.
//
// The program's string table: texts compiled into the program that a
// translation replaces at run time (the localizer installs the replacement).
// A module declares its entries at namespace scope and reads them where the
// text is shown:
//
//   const TResStringRec SFoo_Failed{"Could not open \"%s\""};
//   ... Format(LoadResString(&SFoo_Failed), {path}) ...
//
// Entries may be read from any thread; replacing belongs to the main thread.

#include <string>
#include <string_view>
#include <vector>

namespace kyx {

// Adds the resource, or replaces the bytes of one of the same name.
void RawDataResourceRegister(std::string_view AName, std::string_view ABytes);
// Removes the resource; nothing when there is none.
void RawDataResourceUnregister(std::string_view AName);
// The bytes of the resource; false (and the empty text) when there is none.
bool RawDataResourceGet(std::string_view AName, std::string& ABytes);
// The names of all resources, in registration order.
std::vector<std::string> RawDataResourceNamesGet();

// One entry of the string table; its address identifies it, so entries live
// for the whole run (namespace scope).
struct TResStringRec {
  // The text compiled into the program (UTF-8).
  const char* Text;
};

// The entry's replacement when one is installed, else its compiled-in text.
std::string LoadResString(const TResStringRec* ARec);
// Every later LoadResString of the entry returns a copy of AText.
void ResStringReplace(const TResStringRec* ARec, std::string_view AText);
// Releases the replacement: the entry reads its compiled-in text again.
void ResStringRestore(const TResStringRec* ARec);

}  // namespace kyx
