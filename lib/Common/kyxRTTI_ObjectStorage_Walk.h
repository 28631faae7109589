#pragma once
// The engine's walk over an object's published properties, shared by the
// storages that load and store each value by its property's record instead
// of its name (the defaults and the plain-text storages): finding a
// property again by name scans its class chain, and every object of a
// settings tree is walked when it is made and again when it is loaded.
// For the storages' own modules; nothing else needs it.

#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"

namespace kyx {

class TkyxRTTI_Object_Default;

// TkyxRTTI_ObjectStorage::PropertiesWalk with its rules given one by one:
// sub-objects are stored through AStorage under ASubObjectName (the bare
// property name when empty), each value goes to AValue with its property's
// record.
void StoredPropertiesWalk(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                          TObject* AInstance, const std::string& AObjectName, TkyxRTTI_ObjectPropertiesAction AAction,
                          const std::vector<std::string>& APropertyNames, bool ALoadIgnoresStoredForValues,
                          bool AOnlyMethodsSkipped,
                          const std::function<std::string(const std::string&, const std::string&)>& ASubObjectName,
                          const std::function<void(const TPropInfo*, const TTypeInfo*)>& AValue);

// Sets a value read for APTI's property AProp as PropertyLoad does: a value
// read as nothing gives the kind's zero, enumerations and sets go as
// ordinals (Boolean as 0 or 1).
void StoredValueSet(TObject* AObject, const TPropInfo* AProp, const TTypeInfo* APTI, Variant AValue);

// ASettings->DefaultGet(AProp->Name, AKind) by the property's record; AProp
// must be the property of that name of ASettings' class.
Variant SettingsDefaultOfRecord(const TkyxRTTI_Object_Default* ASettings, const TPropInfo* AProp, TTypeKind AKind);

}  // namespace kyx
