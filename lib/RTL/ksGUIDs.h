#pragma once
// Names of the GUIDs that kernel-streaming drivers describe everything by
// (node types, filter categories, property and event sets, data formats,
// buses, memory types), for people and logs. A table of the known GUIDs,
// each under a category word, is completed by the names the system registers
// for media categories (IkyxMediaCategoryRegistry; the default knows none).
//
//   GUIDNameGet(KSDATAFORMAT_SUBTYPE_PCM, "df sub", false, "?");   // "PCM"
//   GUIDNameGet(KSDATAFORMAT_SUBTYPE_PCM, "", false, "?");         // "[df sub] PCM"
//   GUIDNameGet(someGuid, "", false, "[!unknown GUID: %s]");      // "[!unknown GUID: {...}]"
//
// The process-wide list is built on first use; lookups that add entries or
// read registry names are made from one thread at a time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Guid.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

// The media-category names the system registers: the value "Name" of the key
// SYSTEM\CurrentControlSet\Control\MediaCategories\<GUID in braces>.
class IkyxMediaCategoryRegistry : public virtual IInterface {
public:
  // The registered name of AGUID; "" when there is none. Errors may be
  // raised; they count as "no name".
  virtual std::string NameRead(const TGUID& AGUID) = 0;
};

// The registry the names are read from; the default knows no names. Entries
// cache the name they read once, so a new registry affects only entries not
// asked yet.
extern TServiceSlot<IkyxMediaCategoryRegistry> MediaCategoryRegistrySlot;
// Installs ARegistry (an empty reference installs the default) and answers
// the previous one.
IRef<IkyxMediaCategoryRegistry> MediaCategoryRegistrySet(IRef<IkyxMediaCategoryRegistry> ARegistry);

class TkyxGUIDName : public TObject {
public:
  TkyxGUIDName(const TGUID& AGUID, std::string AInternalName, std::string AFriendlyName, std::string ACategory);

  TGUID GUID;

  const std::string& Category() const { return FCategory; }
  const std::string& InternalName() const { return FInternalName; }
  // Equal GUID and category (case-sensitive).
  bool Match(const TGUID& AGUID, std::string_view ACategory) const;
  // True, with the name, when the registry has one; read once and cached.
  bool RegistryNameGet(std::string& AName);
  // The registry name, else the friendly name, else the table name.
  std::string FriendlyNameGet();
  // The friendly or table name; a registry name replaces it when the two
  // read as the same words (letter case ignored), else comes first with the
  // table name in parentheses: "Mic (MICROPHONE)".
  std::string NameGet();

private:
  std::string FCategory;
  std::string FInternalName;
  std::string FFriendlyName;
  // "" until first asked, "#" when the registry has no name.
  std::string FRegistryName;
};

// The entries in table order; owns them.
class TkyxGUIDNames : public TObjectListT<TkyxGUIDName> {
public:
  TkyxGUIDNames() : TObjectListT<TkyxGUIDName>(true) {}

  TkyxGUIDName* ItemGet(int32_t AIndex) const { return Items(AIndex); }
  bool Exists(const TGUID& AGUID, std::string_view ACategory) const;
  // The names of every entry with AGUID, in table order ("[category] name"
  // joined with ", "), or the name alone of the first entry in
  // AExpectedCategory. True when a name was found.
  bool Lookup(const TGUID& AGUID, std::string& AName, std::string_view AExpectedCategory, bool AFriendly) const;
  // One name per GUID; a GUID without a name gets an entry of its own (empty
  // category) so that its registry name is read once, and then, when still
  // nameless, ADefaultFmt formatted with the GUID's text ("" without format).
  std::vector<std::string> NamesOf(std::span<const TGUID> AGUIDs, std::string_view AExpectedCategory, bool AFriendly,
                                   std::string_view ADefaultFmt);
};

// A new list holding the table of known GUIDs.
std::unique_ptr<TkyxGUIDNames> GUIDNamesCreate();

TkyxGUIDNames& GUIDNamesInstance();
bool GUIDNameExists(const TGUID& AGUID, std::string_view ACategory);
std::vector<std::string> GUIDNamesOf(std::span<const TGUID> AGUIDs, std::string_view AExpectedCategory, bool AFriendly,
                                     std::string_view ADefaultFmt);
std::string GUIDNameGet(const TGUID& AGUID, std::string_view AExpectedCategory, bool AFriendly,
                        std::string_view ADefaultFmt);

}  // namespace kyx
