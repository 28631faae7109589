/*
 * Decodes the answer a kernel streaming driver gives to a property description request into a
 * tree: a description holds a list of member groups, and a group holds values, ranges or stepped
 * ranges as Variants. The description's constructor picks the value type, then walks the groups by
 * their headers; a group that cannot be decoded becomes an entry in the error list while the
 * description survives. Property set types, property captions and three ready-made audio
 * descriptions live in one locked module state that is filled on first use and can be emptied and
 * refilled. For storage, a container keeps the identifying fields and the raw bytes as hexadecimal
 * text and runs the same constructor again when the description is asked for.
 */
#include "lib/KS/ksPropertyDescription.h"

#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// --- Value types -------------------------------------------------------------

constexpr uint32_t CksPropertyDescription_VarTypeSizes[22] = {
    0,   // VT_EMPTY
    0,   // VT_NULL
    2,   // VT_I2
    4,   // VT_I4
    4,   // VT_R4
    8,   // VT_R8
    8,   // VT_CY
    8,   // VT_DATE
    8,   // VT_BSTR
    8,   // VT_DISPATCH
    4,   // VT_ERROR
    2,   // VT_BOOL
    24,  // VT_VARIANT
    4,   // VT_UNKNOWN
    14,  // VT_DECIMAL
    0,   // 15
    1,   // VT_I1
    1,   // VT_UI1
    2,   // VT_UI2
    4,   // VT_UI4
    8,   // VT_I8
    8,   // VT_UI8
};

// A 24-byte VARIANT (64-bit layout) and the 16-byte one of the 32-bit layout.
constexpr uint32_t CksPropertyDescription_VarDataSize = 24;
constexpr uint32_t CksPropertyDescription_VarData32Size = 16;

// A multichannel Boolean group carries no bytes per member, so its count is
// bounded here rather than by the answer's length.
constexpr uint32_t CksPropertyDescription_MultichannelCountMax = 4096;

// The type and byte size of one property's value, found by using the property id as the index.
// VT_ERROR with size 0 marks an id for which no value type is given. Size is that of the whole
// value and may differ from VarTypeSizeGet: VT_BOOL stands here with 4 bytes, against 2 in the
// type size table.
struct TksPropertyDescription_ValueTypeEntry {
  VARTYPE ValueType;
  uint32_t Size;
};

// Consulted when the answer itself names no standard value type. The position is the property id,
// so an entry inserted or dropped shifts the types of all ids behind it. For arrays the size
// covers all elements: entry 5 holds 16 bytes of 8-byte integers, so two of them.
constexpr TksPropertyDescription_ValueTypeEntry CksPropertyDescription_AudioValueTypes[39] = {
    {VT_ERROR, 0},              // 0 invalid
    {VT_ARRAY | VT_UI4, 16},    // 1 latency
    {VT_ARRAY | VT_BOOL, 8},    // 2 copy protection
    {VT_UI4, 4},                // 3 channel config
    {VT_I4, 4},                 // 4 volume level
    {VT_ARRAY | VT_I8, 16},     // 5 position
    {VT_ARRAY | VT_UI4, 8},     // 6 dynamic range
    {VT_UI4, 4},                // 7 quality
    {VT_UI4, 4},                // 8 sampling rate
    {VT_BOOL, 4},               // 9 dynamic sampling rate
    {VT_ARRAY | VT_EMPTY, 8},   // 10 mix level table
    {VT_ARRAY | VT_UI1, 24},    // 11 mix level caps
    {VT_UI4, 4},                // 12 mux source
    {VT_BOOL, 4},               // 13 mute
    {VT_I4, 4},                 // 14 bass
    {VT_I4, 4},                 // 15 mid
    {VT_I4, 4},                 // 16 treble
    {VT_BOOL, 4},               // 17 bass boost
    {VT_ARRAY | VT_I4, 4},      // 18 EQ level
    {VT_UI4, 4},                // 19 number of EQ bands
    {VT_ARRAY | VT_UI4, 4},     // 20 EQ bands
    {VT_BOOL, 4},               // 21 AGC
    {VT_ARRAY | VT_UI4, 16},    // 22 delay
    {VT_BOOL, 4},               // 23 loudness
    {VT_ERROR, 0},              // 24 wide mode
    {VT_UI4, 4},                // 25 wideness
    {VT_UI4, 4},                // 26 reverb level
    {VT_UI4, 4},                // 27 chorus level
    {VT_ARRAY | VT_UI1, 1},     // 28 device specific
    {VT_UI4, 4},                // 29 demux destination
    {VT_ERROR, 0},              // 30 stereo enhance
    {VT_ERROR, 0},              // 31 manufacturer GUID
    {VT_ERROR, 0},              // 32 product GUID
    {VT_UI4, 4},                // 33 CPU resources
    {VT_I4, 4},                 // 34 speaker geometry
    {VT_BOOL, 4},               // 35 surround encode
    {VT_ARRAY | VT_UI1, 16},    // 36 3D interface
    {VT_I4, 4},                 // 37 peak meter
    {VT_ARRAY | VT_UI1, 16},    // 38 algorithm instance
};

constexpr TksPropertyDescription_ValueTypeEntry CksPropertyDescription_TopologyNodeValueTypes[3] = {
    {VT_ERROR, 0},  // 0 invalid
    {VT_BOOL, 4},   // 1 enable
    {VT_BOOL, 4},   // 2 reset
};

// The position decides which property a caption belongs to, so the order must follow the property
// ids, as in the value type table above. ksPropertyDescription_CaptionsAdd turns positions into
// ordinals.
const char* const CksPropertyDescription_AudioCaptions[39] = {
    "(invalid)",         "Latency",          "Copy Protection",     "Channel Config",
    "Volume Level",      "Position",         "Dynamic Range",       "Quality",
    "Sampling Rate",     "Dynamic Sampling Rate", "Mix Levels Table", "Mix Levels CAPS",
    "Mux Source",        "Mute",             "Bass",                "Middle",
    "Treble",            "Bass Boost",       "EQ Level",            "# EQ Bands",
    "EQ Bands",          "AGC",              "Delay",               "Loudness",
    "Wide Mode",         "Wideness",         "Reverberation Level", "Chorus Level",
    "Dev. Specific",     "DeMux Destination", "Stereo Enhance",     "MANUFACTURE_GUID",
    "PRODUCT_GUID",      "CPU_RESOURCES",    "Speakers Geometry",   "SURROUND_ENCODE",
    "3D Interface",      "PEAKMETER",        "ALGORITHM_INSTANCE",
};

const char* const CksPropertyDescription_TopologyNodeCaptions[3] = {"Invalid", "Enable", "Reset"};

// Every byte as two uppercase hexadecimal digits, one blank between bytes.
std::string ksPropertyDescription_HexDump(const uint8_t* APData, size_t ASize) {
  // Empty input gives "n/a", so APData is not touched when ASize is 0. The bytes 0x0A and 0xFF
  // give "0A FF".
  if (ASize == 0) return "n/a";
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(ASize * 3);
  for (size_t i = 0; i < ASize; ++i) {
    if (i > 0) text += ' ';
    text += digits[APData[i] >> 4];
    text += digits[APData[i] & 0x0F];
  }
  return text;
}

// Copies the bytes instead of casting the pointer, because members follow one another without
// padding and AP may be unaligned for T. The bytes are taken in the machine's own order, and the
// caller must have made sure that sizeof(T) of them are there.
template <class T>
T ksPropertyDescription_Read(const uint8_t* AP) {
  T value;
  std::memcpy(&value, AP, sizeof(T));
  return value;
}

// A bare value of AType at AP; false when the type has no plain reading.
// The caller guarantees the type's size in bytes at AP.
bool ksPropertyDescription_PlainRead(VARTYPE AType, const uint8_t* AP, Variant& AValue) {
  // The types left to the default branch include VT_BSTR, VT_DISPATCH, VT_UNKNOWN and VT_DECIMAL.
  // They have a size in the type table and so can pass SizeValidate, which is why callers must
  // still test the result of this function.
  switch (AType) {
    case VT_I2: AValue = ksPropertyDescription_Read<int16_t>(AP); return true;
    case VT_I4: AValue = ksPropertyDescription_Read<int32_t>(AP); return true;
    case VT_R4: AValue = static_cast<double>(ksPropertyDescription_Read<float>(AP)); return true;
    case VT_R8: AValue = ksPropertyDescription_Read<double>(AP); return true;
    // A currency is a 64-bit integer counting ten-thousandths: a stored 12500 becomes 1.25.
    case VT_CY:
      AValue = Variant::Currency(static_cast<double>(ksPropertyDescription_Read<int64_t>(AP)) / 10000.0);
      return true;
    case VT_DATE: AValue = Variant(TDateTime(ksPropertyDescription_Read<double>(AP))); return true;
    case VT_ERROR: AValue = ksPropertyDescription_Read<int32_t>(AP); return true;
    // Reads two bytes whatever the member's size, and takes any non-zero pattern as true, so both
    // 1 and the VARIANT convention of 0xFFFF work. Of a 4- or 8-byte Boolean member just the first
    // two bytes count.
    case VT_BOOL: AValue = ksPropertyDescription_Read<uint16_t>(AP) != 0; return true;
    case VT_I1: AValue = ksPropertyDescription_Read<int8_t>(AP); return true;
    case VT_UI1: AValue = ksPropertyDescription_Read<uint8_t>(AP); return true;
    case VT_UI2: AValue = ksPropertyDescription_Read<uint16_t>(AP); return true;
    case VT_UI4: AValue = ksPropertyDescription_Read<uint32_t>(AP); return true;
    case VT_I8: AValue = ksPropertyDescription_Read<int64_t>(AP); return true;
    case VT_UI8: AValue = ksPropertyDescription_Read<uint64_t>(AP); return true;
    default: return false;
  }
}

// --- Module state ----------------------------------------------------------

class TksPropertyDescription_SetType : public TObject {
public:
  // Wraps the type information in a TObject, since a string list can attach only objects to its
  // names.
  explicit TksPropertyDescription_SetType(const TTypeInfo* ATypeInfo) : TypeInfo(ATypeInfo) {}
  const TTypeInfo* TypeInfo;
};

// Ordinal is the enumeration value the caption stands for. It is signed and 64 bits wide, so it
// can be compared with an unsigned 32-bit property id without wrapping.
struct TksPropertyDescription_Caption {
  std::string Caption;
  int64_t Ordinal;
};

// Lock is taken to fill the registries, to fill or read the cached descriptions and to empty them
// all. It is not recursive: a function that holds it must not call another one that takes it, such
// as ksPropertyDescription_RegistriesEnsure. An empty pointer means "not built yet" and is filled
// again on the next use.
struct TksPropertyDescription_State {
  std::mutex Lock;
  std::unique_ptr<TStringList> PropertySetTypes;
  std::unique_ptr<std::map<const TTypeInfo*, std::vector<TksPropertyDescription_Caption>>> PropertyIdCaptions;
  IRef<IkyxKSPropertyDescription> AudioAGC;
  IRef<IkyxKSPropertyDescription> AudioMute;
  IRef<IkyxKSPropertyDescription> AudioVolumeLevel;
};

// Never destroyed: the unit controller may finalise this module from its
// static destructor at exit, after the static objects of this file.
TksPropertyDescription_State& ksPropertyDescription_State() {
  static auto* state = new TksPropertyDescription_State();
  return *state;
}

// Replaces whatever captions the type had. The ordinal is the position plus the enumeration's
// lowest value: with a MinValue of 0, "Mute" at position 13 of the audio captions gets ordinal 13.
void ksPropertyDescription_CaptionsAdd(
    std::map<const TTypeInfo*, std::vector<TksPropertyDescription_Caption>>& AMap, const TTypeInfo* ATypeInfo,
    const char* const* ACaptions, size_t ACount) {
  KYX_ASSERT(ATypeInfo != nullptr);
  std::vector<TksPropertyDescription_Caption>& list = AMap[ATypeInfo];
  list.clear();
  for (size_t i = 0; i < ACount; ++i) list.push_back({ACaptions[i], static_cast<int64_t>(i) + ATypeInfo->MinValue});
}

// Fills the registries when they are missing (start-up, or first use in a
// program that runs no unit initialisation).
void ksPropertyDescription_RegistriesEnsure() {
  // The two registries are tested separately, and each is built in a local object that is moved
  // into the state as the last step. If building throws, the state pointer stays empty and the
  // next call starts over, so a half-filled registry is not seen.
  TksPropertyDescription_State& state = ksPropertyDescription_State();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (!state.PropertySetTypes) {
    // The list owns the attached objects. It is set up before the first name goes in: lookups
    // ignore case, and a second entry with the same name raises an error instead of hiding one of
    // the two types.
    auto list = std::make_unique<TStringList>(true);
    list->SetCaseSensitive(false);
    list->SetSorted(true);
    list->SetDuplicates(dupError);
    for (const TTypeInfo* info :
         {TypeInfo<TKSPROPERTY_AUDIO>(), TypeInfo<TKSPROPERTY_CONNECTION>(), TypeInfo<TKSPROPERTY_GENERAL>(),
          TypeInfo<TKSPROPERTY_PIN>(), TypeInfo<TKSPROPERTY_SYSAUDIO>(), TypeInfo<TKSPROPERTY_TOPOLOGY>(),
          TypeInfo<TKSPROPERTY_TOPOLOGYNODE>(), TypeInfo<TKSPROPERTY_RTAUDIO>(), TypeInfo<TKSPROPERTY_JACK>(),
          TypeInfo<TKSPROPERTY_STREAMALLOCATOR>()}) {
      // The unique_ptr keeps the entry until AddObject has returned. Releasing it earlier would
      // leak it if adding raised, for example on a duplicate name; not releasing it would free it
      // twice.
      auto entry = std::make_unique<TksPropertyDescription_SetType>(info);
      list->AddObject(info->Name, entry.get());
      entry.release();
    }
    state.PropertySetTypes = std::move(list);
  }
  if (!state.PropertyIdCaptions) {
    auto map = std::make_unique<std::map<const TTypeInfo*, std::vector<TksPropertyDescription_Caption>>>();
    ksPropertyDescription_CaptionsAdd(*map, TypeInfo<TKSPROPERTY_AUDIO>(), CksPropertyDescription_AudioCaptions,
                                      std::size(CksPropertyDescription_AudioCaptions));
    ksPropertyDescription_CaptionsAdd(*map, TypeInfo<TKSPROPERTY_TOPOLOGYNODE>(),
                                      CksPropertyDescription_TopologyNodeCaptions,
                                      std::size(CksPropertyDescription_TopologyNodeCaptions));
    // The map is published whole. Keys are type information pointers, so a caption is found by the
    // identity of the type and not by its name.
    state.PropertyIdCaptions = std::move(map);
  }
}

void ksPropertyDescription_Initialize() { ksPropertyDescription_RegistriesEnsure(); }

void ksPropertyDescription_Finalize() {
  // Moves everything out of the state under the lock and lets the locals die after the inner block
  // has released it. The destructors of the lists and descriptions thus run without the lock held.
  // The state is left empty, not unusable: later calls build it again.
  TksPropertyDescription_State& state = ksPropertyDescription_State();
  std::unique_ptr<TStringList> types;
  std::unique_ptr<std::map<const TTypeInfo*, std::vector<TksPropertyDescription_Caption>>> captions;
  IRef<IkyxKSPropertyDescription> agc, mute, volume;
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    types.swap(state.PropertySetTypes);
    captions.swap(state.PropertyIdCaptions);
    agc.swap(state.AudioAGC);
    mute.swap(state.AudioMute);
    volume.swap(state.AudioVolumeLevel);
  }
}

// AField selects the cache slot to serve, so the three public getters share this one routine. The
// description is created with the lock released, so two threads may both create one. The second
// test under the lock keeps the first one stored, and both callers get that same object.
IRef<IkyxKSPropertyDescription> ksPropertyDescription_DefaultGet(IRef<IkyxKSPropertyDescription> TksPropertyDescription_State::*AField,
                                                                 uint32_t APropId) {
  TksPropertyDescription_State& state = ksPropertyDescription_State();
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    if (state.*AField) return state.*AField;
  }
  IRef<IkyxKSPropertyDescription> description = KSPropertyDescriptionDefaultCreate(KSPROPSETID_Audio, APropId);
  std::lock_guard<std::mutex> lock(state.Lock);
  if (!(state.*AField)) state.*AField = description;
  return state.*AField;
}

}  // namespace

// Covers the types 0 (VT_EMPTY) to 21 (VT_UI8). Anything above raises ERangeError, including a
// type combined with VT_ARRAY. VT_EMPTY, VT_NULL and the gap at 15 give 0.
uint32_t VarTypeSizeGet(uint32_t AVarType) {
  if (AVarType >= std::size(CksPropertyDescription_VarTypeSizes)) throw ERangeError("Range check error");
  return CksPropertyDescription_VarTypeSizes[AVarType];
}

// --- Description -------------------------------------------------------------

TkyxKSPropertyDescription::TkyxKSPropertyDescription(const TGUID& ASetId, const TTypeInfo* ASetTypeInfo, uint32_t AId,
                                                     const void* APData, size_t ASize)
    : FId(AId), FSetId(ASetId), FSetTypeInfo(ASetTypeInfo) {
  // This and the other exceptions that leave the constructor turn into E_UNEXPECTED in
  // KSPropertyDescriptionCreate. Past this test the header can be read in full, and ASize minus
  // its size cannot wrap.
  if (APData == nullptr || ASize < sizeof(KSPROPERTY_DESCRIPTION))
    throw EkyxKSPropertyDescriptionTruncated(
        Format("The answer of %d bytes is shorter than its %d-byte header", {static_cast<int64_t>(ASize),
                                                                              static_cast<int64_t>(sizeof(KSPROPERTY_DESCRIPTION))}));
  const auto* base = static_cast<const uint8_t*>(APData);
  std::memcpy(&FDescription, base, sizeof(FDescription));

  // The value type comes from the first source that has one. With the general type set, or an
  // empty set with a non-zero id, the id is itself a VARTYPE: id 3 gives VT_I4 and 4 bytes.
  // Otherwise the property id is looked up in the table for the audio or topology node set: audio
  // property 13 gives VT_BOOL and 4 bytes. Other sets, and ids past the table's end, get VT_ERROR
  // and size 0.
  const KSIDENTIFIER& typeSet = FDescription.PropTypeSet;
  if (typeSet.Set == KSPROPTYPESETID_General || (typeSet.Set == TGUID{} && typeSet.Id != 0)) {
    // A VARTYPE has 16 bits, so a larger id must be refused before the cast would cut it down to a
    // different, seemingly valid type.
    if (typeSet.Id > 0xFFFF) throw ERangeError("Range check error");
    FValueTypeDefault = static_cast<VARTYPE>(typeSet.Id);
    // Ids above VT_UI8, such as array types, are beyond the size table. They keep their type and
    // get size 0, because VarTypeSizeGet would raise for them and end the construction.
    FValueSizeInBytes = typeSet.Id <= VT_UI8 ? VarTypeSizeGet(typeSet.Id) : 0;
  } else if (ASetId == KSPROPSETID_Audio || ASetId == KSPROPSETID_TopologyNode) {
    const bool audio = ASetId == KSPROPSETID_Audio;
    const TksPropertyDescription_ValueTypeEntry* table =
        audio ? CksPropertyDescription_AudioValueTypes : CksPropertyDescription_TopologyNodeValueTypes;
    const size_t count = audio ? std::size(CksPropertyDescription_AudioValueTypes)
                               : std::size(CksPropertyDescription_TopologyNodeValueTypes);
    const TksPropertyDescription_ValueTypeEntry entry = AId < count ? table[AId] : TksPropertyDescription_ValueTypeEntry{VT_ERROR, 0};
    FValueTypeDefault = entry.ValueType;
    FValueSizeInBytes = entry.Size;
  } else {
    FValueTypeDefault = VT_ERROR;
    FValueSizeInBytes = 0;
  }

  // Owns its objects: for each failed group it holds the message as text and the captured
  // exception as the attached object.
  FErrors = std::make_unique<TStringList>(true);
  FErrors->SetLineBreak("\r\n");
  FMembersList = std::make_unique<TkyxKSPropertyMembersList>(static_cast<IInterface*>(this));

  // The groups' own type is the one received, not the default chosen above.
  const VARTYPE groupType = static_cast<VARTYPE>(typeSet.Id & 0xFFFF);
  // The count is the driver's claim and is not trusted for memory access. The walk ends earlier
  // when the bytes run out, and since a group takes at least its header, the length of the answer
  // bounds the number of steps.
  const uint32_t count = FDescription.MembersListCount;
  // Offset of the next group's header; the groups follow one another without gaps. It advances
  // just by amounts already checked against the remaining bytes, so it stays at or below ASize and
  // the subtractions below cannot wrap.
  size_t cursor = sizeof(KSPROPERTY_DESCRIPTION);
  for (uint32_t i = 0; i < count; ++i) {
    // A group reaching past the answer ends the walk: whatever follows it
    // cannot be located.
    std::string overrun;
    uint64_t advance = 0;
    if (ASize - cursor < sizeof(KSPROPERTY_MEMBERSHEADER)) {
      overrun = Format("The header of the member group at byte %d passes the end of the answer (%d bytes)",
                       {static_cast<int64_t>(cursor), static_cast<int64_t>(ASize)});
    } else {
      KSPROPERTY_MEMBERSHEADER header;
      std::memcpy(&header, base + cursor, sizeof(header));
      // The multiplication is done in 64 bits so that an excessive size is seen rather than
      // wrapped: 0x10000 members of 0x10000 bytes would give 0 in 32 bits. This exception is
      // raised outside the try block, so it ends the whole construction instead of becoming an
      // entry in FErrors.
      const uint64_t product = uint64_t(header.MembersSize) * header.MembersCount;
      if (product > std::numeric_limits<uint32_t>::max()) throw EIntOverflow("Integer overflow");
      // The full extent of the group. With a 16-byte header, two members of 16 bytes give 16 + 32
      // = 48, and the next group starts 48 bytes further on.
      advance = sizeof(KSPROPERTY_MEMBERSHEADER) + product;
      if (advance > ASize - cursor)
        overrun = Format("The member group at byte %d takes %d bytes and passes the end of the answer (%d bytes)",
                         {static_cast<int64_t>(cursor), static_cast<int64_t>(advance), static_cast<int64_t>(ASize)});
    }
    try {
      // Raised inside the try block so that a cut-off group is recorded in the same way as one
      // whose contents are unusable.
      if (!overrun.empty()) throw EkyxKSPropertyDescriptionTruncated(overrun);
      // The group's constructor reads its members without checking bounds itself; it relies on the
      // extent test above. The group joins the list after it has been built completely, so the
      // list holds no partial groups.
      FMembersList->Add(std::make_unique<TkyxKSPropertyMembers>(static_cast<IInterface*>(FMembersList.get()),
                                                                base + cursor, base + ASize, groupType));
    } catch (Exception& E) {
      // The raised object itself carries the combined text, so the entry
      // keeps the class that was raised.
      E.MessageSet(E.Message() + "\r\n" +
                   Format("Members #%d of %d initialization failed.\r\n  ValueSizeInBytes: %d\r\n  PropTypeSet.Id:   0x%s",
                          {static_cast<int64_t>(i) + 1, static_cast<int64_t>(count),
                           static_cast<int64_t>(FValueSizeInBytes), IntToHex(typeSet.Id, 8)}));
      // std::current_exception is taken after the message has been extended. As with the registry
      // entries, the object is released once the list has taken it.
      auto error = std::make_unique<TkyxKSPropertyDescriptionError>(std::current_exception());
      FErrors->AddObject(E.Message(), error.get());
      error.release();
    }
    if (!overrun.empty()) break;
    // Reached for a failed group too. Its extent is known even if its contents were not
    // understood, so the groups behind it are still decoded.
    cursor += static_cast<size_t>(advance);
  }
  // Keeps the header and the groups walked, and leaves out bytes behind them as well as a group
  // that overran. The member count in the header stays as received, so decoding this buffer again
  // stops at the same group and reports an overrun once more.
  FDataBuffer.assign(base, base + cursor);
}

TkyxKSPropertyDescription::~TkyxKSPropertyDescription() = default;

IRef<IkyxKSPropertyMembersList> TkyxKSPropertyDescription::MembersListGet() {
  return IRef<IkyxKSPropertyMembersList>(FMembersList.get());
}

std::string TkyxKSPropertyDescription::CaptionGet() { return kyx::CaptionGet(FSetTypeInfo, FId); }

bool TkyxKSPropertyDescription::Match(const TGUID& ASetId, uint32_t APropId) {
  return APropId == FId && ASetId == FSetId;
}

// A missing description matches nothing.
bool TkyxKSPropertyDescription::MatchDescription(const IRef<IkyxKSPropertyDescription>& ADescription) {
  return ADescription && ADescription->Match(FSetId, FId);
}

// --- Members list --------------------------------------------------------------

TkyxKSPropertyMembersList::TkyxKSPropertyMembersList(IInterface* AController) : TkyxKSPropertyAggregated(AController) {}

TkyxKSPropertyMembersList::~TkyxKSPropertyMembersList() = default;

int32_t TkyxKSPropertyMembersList::CountGet() { return static_cast<int32_t>(FItems.size()); }

IRef<IkyxKSPropertyMembers> TkyxKSPropertyMembersList::ItemGet(int32_t AIndex) {
  // The index is zero-based; a negative or too large one raises EListError instead of reading
  // outside the vector.
  if (AIndex < 0 || AIndex >= CountGet()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return IRef<IkyxKSPropertyMembers>(FItems[AIndex].get());
}

void TkyxKSPropertyMembersList::Add(std::unique_ptr<TkyxKSPropertyMembers> AGroup) {
  FItems.push_back(std::move(AGroup));
}

// --- Member group ------------------------------------------------------------

TkyxKSPropertyMembers::TkyxKSPropertyMembers(IInterface* AController, const uint8_t* APData, const uint8_t* APEnd,
                                             VARTYPE APropType)
    : TkyxKSPropertyAggregated(AController) {
  // The caller must have checked that the header and MembersSize times MembersCount bytes lie
  // before APEnd. An exception from here on discards the whole group, members already decoded
  // included.
  std::memcpy(&FData, APData, sizeof(FData));
  const uint8_t* data = APData + sizeof(FData);
  // Starts as the size from the header and is corrected below when a leading byte count is found.
  // FData itself keeps the received figures.
  uint32_t memberSize = FData.MembersSize;
  // The one stepping every channel of a multichannel switch shares.
  static const KSPROPERTY_STEPPING_LONG boolStepping{1, 0, {0, 1}};
  bool boolFixed = false;

  enum { kRange, kSteppedRange, kValue } kind;
  switch (FData.MembersFlags) {
    case KSPROPERTY_MEMBER_RANGES: kind = kRange; break;
    case KSPROPERTY_MEMBER_STEPPEDRANGES: kind = kSteppedRange; break;
    case KSPROPERTY_MEMBER_VALUES: {
      // The leading count is looked for just when the stated size does not fit the type, so a
      // group that is plausible as it stands is not shifted. With type VT_I4, MembersSize 8 and
      // one member, 8 is no valid size. If the first four bytes also hold 8, four bytes remain,
      // and 4 is valid: data moves on by 4 and memberSize becomes 4.
      kind = kValue;
      // Some drivers put the byte count of all values before them.
      if (!TkyxKSPropertyMember_Value::SizeValidate(APropType, FData.MembersSize) && APEnd - data >= 4 &&
          ksPropertyDescription_Read<uint32_t>(data) == FData.MembersSize && FData.MembersCount > 0) {
        // The size includes the four bytes of the count itself, so a smaller one would make the
        // subtraction wrap.
        if (FData.MembersSize < 4) throw EIntOverflow("Integer overflow");
        const uint32_t rest = FData.MembersSize - 4;
        // Both tests must hold before data is moved: the rest divides evenly among the members,
        // and the share of one fits the type. Otherwise nothing is changed, and Initialize reports
        // the mismatch with the original size.
        if (rest % FData.MembersCount == 0 &&
            TkyxKSPropertyMember_Value::SizeValidate(APropType, rest / FData.MembersCount)) {
          data += 4;
          memberSize = rest / FData.MembersCount;
        }
      }
      break;
    }
    default:
      // A Boolean switch with several channels may come without member data: size 0, and a count
      // equal to the number of channels. Each channel then gets the fixed range from 0 to 1 in
      // steps of 1.
      if (FData.MembersSize == 0 && APropType == VT_BOOL && FData.MembersCount > 0 &&
          FlagsContain(KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL)) {
        if (FData.MembersCount > CksPropertyDescription_MultichannelCountMax)
          throw ERangeError(Format("The multichannel group counts %d channels, above the limit of %d",
                                   {FData.MembersCount, CksPropertyDescription_MultichannelCountMax}));
        kind = kSteppedRange;
        // Makes the loop below feed boolStepping to the members instead of reading from data,
        // where this group has no bytes.
        boolFixed = true;
      } else {
        // The exception takes the flags as a signed 32-bit number, so larger values are refused
        // first.
        if (FData.MembersFlags > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
          throw ERangeError("Range check error");
        throw EkyxCaseExpressionNotHandled(this, "Create", "Unknown MembersFlags",
                                           static_cast<int32_t>(FData.MembersFlags));
      }
  }
  // Tells callers which interface the items have; a group holds a single kind of member.
  FItemTypeId = kind == kRange          ? IID_IkyxKSPropertyMember_Range
                : kind == kSteppedRange ? IID_IkyxKSPropertyMember_SteppedRange
                                        : IID_IkyxKSPropertyMember_Value;

  IInterface* controller = static_cast<IInterface*>(this);
  // Runs up to the count in the header. A member size of 0 cannot keep this loop busy with a huge
  // count, because Initialize raises for it at the first member. The one case without bytes is the
  // fixed Boolean range, whose count was limited above.
  for (uint32_t j = 0; j < FData.MembersCount; ++j) {
    std::unique_ptr<TkyxKSPropertyMemberBase> member;
    switch (kind) {
      case kRange: member = std::make_unique<TkyxKSPropertyMember_Range>(controller, APropType); break;
      case kSteppedRange: member = std::make_unique<TkyxKSPropertyMember_SteppedRange>(controller, APropType); break;
      case kValue: member = std::make_unique<TkyxKSPropertyMember_Value>(controller, APropType); break;
    }
    if (boolFixed) {
      // Passing the fixed stepping through Initialize as raw bytes lets these members be converted
      // to the value type by the same code as received ones.
      member->Initialize(reinterpret_cast<const uint8_t*>(&boolStepping), sizeof(boolStepping));
    } else {
      member->Initialize(data, memberSize);
      data += memberSize;
    }
    FItems.push_back(std::move(member));
  }
}

TkyxKSPropertyMembers::~TkyxKSPropertyMembers() = default;

// The header's count equals the number of items, since the constructor either adds all members or
// raises.
int32_t TkyxKSPropertyMembers::CountGet() {
  if (FData.MembersCount > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    throw ERangeError("Range check error");
  return static_cast<int32_t>(FData.MembersCount);
}

IRef<IkyxKSPropertyMember> TkyxKSPropertyMembers::ItemGet(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FItems.size()))
    throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return IRef<IkyxKSPropertyMember>(FItems[AIndex].get());
}

// --- Members -----------------------------------------------------------------

bool TkyxKSPropertyMemberBase::IsSigned() const {
  // Decides how Range reads 32-bit bounds. The bytes FF FF FF FF are -1 for VT_I4 but 4294967295
  // for VT_UI4.
  return FValueType == VT_I1 || FValueType == VT_I2 || FValueType == VT_I4 || FValueType == VT_I8;
}

// Accepts the type's own size, a Boolean widened to 4 or 8 bytes, or a complete VARIANT in either
// layout, whatever the type. A type above VT_UI8 raises ERangeError through VarTypeSizeGet rather
// than returning false.
bool TkyxKSPropertyMember_Value::SizeValidate(uint32_t AValueType, uint32_t AMemberSize) {
  const uint32_t size = VarTypeSizeGet(AValueType);
  if (AMemberSize == size) return true;
  if (AValueType == VT_BOOL && (AMemberSize == 2 || AMemberSize == 4 || AMemberSize == 8)) return true;
  return AMemberSize == CksPropertyDescription_VarDataSize || AMemberSize == CksPropertyDescription_VarData32Size;
}

// The size alone decides how the bytes are read: 24 or 16 means a complete VARIANT that names its
// own type, anything else a bare value of the group's type. The size test comes first because the
// reads below do not check the length.
void TkyxKSPropertyMember_Value::Initialize(const uint8_t* APData, uint32_t ASize) {
  if (!SizeValidate(FValueType, ASize))
    throw EkyxKSPropertyMemberVarDataNotSupported(
        Format("Value Size mismatch: expected %d (%s) | %d (TVarData) | %d (TVarData32), actual %d (%s)",
               {VarTypeSizeGet(FValueType), VarTypeAsText(FValueType), CksPropertyDescription_VarDataSize,
                CksPropertyDescription_VarData32Size, ASize, ksPropertyDescription_HexDump(APData, ASize)}));
  if (ASize == CksPropertyDescription_VarDataSize || ASize == CksPropertyDescription_VarData32Size) {
    FValue = VariantRead(APData, ASize);
    return;
  }
  // Reached with a fitting size but a type that has no plain reading, such as VT_BSTR with its 8
  // bytes.
  if (!ksPropertyDescription_PlainRead(FValueType, APData, FValue))
    throw EkyxCaseExpressionNotHandled(this, "Initialize", "ValueType is not supported",
                                       static_cast<int32_t>(FValueType));
}

// Both VARIANT layouts keep vt at offset 0 and the value at offset 8. A
// VARIANT is decoded, never copied: its pointer-carrying types (texts,
// interfaces, references, arrays) would point into the driver's or a file's
// memory.
Variant TkyxKSPropertyMember_Value::VariantRead(const uint8_t* APData, uint32_t ASize) {
  // The VARIANT's own type wins over the group's, except for VT_NULL, which is replaced by the
  // group's type. This must happen before the VT_ERROR test so that an error type taken from the
  // group is handled there too. The value at offset 8 takes at most 8 bytes, which fits the
  // 16-byte layout as well. For example, type 3 at offset 0 makes the four bytes at offset 8 a
  // signed integer.
  VARTYPE vt = ksPropertyDescription_Read<uint16_t>(APData);
  if (vt == VT_NULL) vt = FValueType;
  // Keeps an error code recognisable as an error; the plain reading would turn it into an ordinary
  // integer.
  if (vt == VT_ERROR) return Variant::Error(ksPropertyDescription_Read<int32_t>(APData + 8));
  Variant value;
  if (!ksPropertyDescription_PlainRead(vt, APData + 8, value))
    throw EkyxCaseExpressionNotHandled(
        this, "Initialize", "ValueType is not supported (data: [" + ksPropertyDescription_HexDump(APData, ASize) + "])",
        static_cast<int32_t>(vt));
  return value;
}

std::string TkyxKSPropertyMember_Value::TextGet() {
  // Empty, null and array values are answered with fixed texts first, so VarToStr sees just simple
  // values.
  if (VarIsEmpty(FValue)) return "(n/a)";
  if (VarIsNull(FValue)) return "(null)";
  if ((FValue.Type() & VT_ARRAY) != 0) return "(array)";
  return VarToStr(FValue);
}

// The size tells 32-bit bounds (8 bytes) from 64-bit ones (16 bytes), independently of the value
// type, to which the bounds are then converted. For VT_I4 a stored minimum of 0xFFA00000 is read
// as -6291456; read as unsigned it would come out as 4288675840.
void TkyxKSPropertyMember_Range::Initialize(const uint8_t* APData, uint32_t ASize) {
  if (ASize == sizeof(KSPROPERTY_BOUNDS_LONG)) {
    if (IsSigned()) {
      FMinimum = VarAsType(Variant(ksPropertyDescription_Read<int32_t>(APData)), FValueType);
      FMaximum = VarAsType(Variant(ksPropertyDescription_Read<int32_t>(APData + 4)), FValueType);
    } else {
      FMinimum = VarAsType(Variant(ksPropertyDescription_Read<uint32_t>(APData)), FValueType);
      FMaximum = VarAsType(Variant(ksPropertyDescription_Read<uint32_t>(APData + 4)), FValueType);
    }
  } else if (ASize == sizeof(KSPROPERTY_BOUNDS_LONGLONG)) {
    // 64-bit bounds are read as signed for all types. An unsigned bound with its top bit set would
    // therefore appear negative, which the assertion below catches.
    const int64_t minimum = ksPropertyDescription_Read<int64_t>(APData);
    const int64_t maximum = ksPropertyDescription_Read<int64_t>(APData + 8);
    FMinimum = VarAsType(Variant(minimum), FValueType);
    FMaximum = VarAsType(Variant(maximum), FValueType);
    if (!IsSigned()) KYX_ASSERT(minimum >= 0 && maximum >= 0);
  } else {
    throw EkyxCaseExpressionNotHandled(this, "Initialize", "Invalid MemberData Size", static_cast<int32_t>(ASize));
  }
}

std::string TkyxKSPropertyMember_Range::TextGet() { return VarToStr(FMinimum) + " to " + VarToStr(FMaximum); }

// In both layouts the bounds start at offset 8: the 32-bit form has a 4-byte step and 4 reserved
// bytes before them, the 64-bit form an 8-byte step. The base class decodes the bounds and is
// given their size, not ASize, because it chooses the width from that number.
void TkyxKSPropertyMember_SteppedRange::Initialize(const uint8_t* APData, uint32_t ASize) {
  if (ASize == sizeof(KSPROPERTY_STEPPING_LONG)) {
    FDelta = VarAsType(Variant(ksPropertyDescription_Read<uint32_t>(APData)), FValueType);
    TkyxKSPropertyMember_Range::Initialize(APData + 8, sizeof(KSPROPERTY_BOUNDS_LONG));
  } else if (ASize == sizeof(KSPROPERTY_STEPPING_LONGLONG)) {
    FDelta = VarAsType(Variant(ksPropertyDescription_Read<int64_t>(APData)), FValueType);
    TkyxKSPropertyMember_Range::Initialize(APData + 8, sizeof(KSPROPERTY_BOUNDS_LONGLONG));
  } else {
    throw EkyxCaseExpressionNotHandled(this, "Initialize", "Invalid MemberData Size", static_cast<int32_t>(ASize));
  }
}

// Adds the step to the range's text, giving for instance "0 to 100 (d: 5)".
std::string TkyxKSPropertyMember_SteppedRange::TextGet() {
  return TkyxKSPropertyMember_Range::TextGet() + " (d: " + VarToStr(FDelta) + ")";
}

// --- Registries and captions ---------------------------------------------------

const TTypeInfo* PropertySetTypeGet(const std::string& AName) {
  // AName must be a registered name, in any mix of upper and lower case, because the index found
  // is used without a test. PropertySetTypeNames lists the names that qualify.
  ksPropertyDescription_RegistriesEnsure();
  TStringList* list = ksPropertyDescription_State().PropertySetTypes.get();
  return static_cast<TksPropertyDescription_SetType*>(list->Objects(list->IndexOf(AName)))->TypeInfo;
}

bool PropertySetTypeRegistered(const TTypeInfo* ATypeInfo) {
  if (ATypeInfo == nullptr) return false;
  ksPropertyDescription_RegistriesEnsure();
  TStringList* list = ksPropertyDescription_State().PropertySetTypes.get();
  const int32_t index = list->IndexOf(ATypeInfo->Name);
  // Compares the pointer as well as the name, so a different type that happens to share a
  // registered name is not taken for the registered one.
  return index >= 0 && static_cast<TksPropertyDescription_SetType*>(list->Objects(index))->TypeInfo == ATypeInfo;
}

std::vector<std::string> PropertySetTypeNames() {
  ksPropertyDescription_RegistriesEnsure();
  TStringList* list = ksPropertyDescription_State().PropertySetTypes.get();
  std::vector<std::string> names;
  // The names come out in sorted order, because the list keeps itself sorted.
  for (int32_t i = 0; i < list->Count(); ++i) names.push_back(list->Strings(i));
  return names;
}

std::string CaptionGet(const TTypeInfo* ASetTypeInfo, uint32_t AId) {
  // Ids above the signed 32-bit range are refused before any lookup.
  if (AId > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) throw ERangeError("Range check error");
  ksPropertyDescription_RegistriesEnsure();
  const auto& captions = *ksPropertyDescription_State().PropertyIdCaptions;
  // Registered captions take precedence. A type without any, or an id its captions do not cover,
  // falls through to a caption derived from the enumeration.
  auto found = captions.find(ASetTypeInfo);
  if (found != captions.end())
    for (const TksPropertyDescription_Caption& caption : found->second)
      if (caption.Ordinal == static_cast<int64_t>(AId)) return caption.Caption;
  return EnumCaptionGet(ASetTypeInfo, AId, " ");
}

// --- Module operations ---------------------------------------------------------

HRESULT KSPropertyDescriptionCreate(const TGUID& ASetId, const TTypeInfo* ASetTypeInfo, uint32_t AId,
                                    const void* APData, size_t ASize, IRef<IkyxKSPropertyDescription>& ADescription) {
  // No exception leaves this function, and on failure the caller's reference is cleared rather
  // than left at an older description. S_OK does not mean that all groups were understood: those
  // that failed are recorded in the description's error list.
  try {
    ADescription = IRef<IkyxKSPropertyDescription>(new TkyxKSPropertyDescription(ASetId, ASetTypeInfo, AId, APData, ASize));
    return S_OK;
  } catch (...) {
    ADescription.reset();
    return E_UNEXPECTED;
  }
}

IRef<IkyxKSPropertyDescription> KSPropertyDescriptionDefaultCreate(const TGUID& ASetId, uint32_t APropId) {
  // Builds the shortest valid answer: a header with a member count of 0, hence no groups. The type
  // set holds the property set's own id instead of the general type set, so for the audio set the
  // constructor takes the value type from its table. Mute, id 13, becomes VT_BOOL this way.
  KSPROPERTY_DESCRIPTION header{};
  header.DescriptionSize = sizeof(header);
  header.PropTypeSet.Set = ASetId;
  header.PropTypeSet.Id = APropId;
  IRef<IkyxKSPropertyDescription> description;
  OleCheck(KSPropertyDescriptionCreate(ASetId, TypeInfo<TKSPROPERTY_AUDIO>(), APropId, &header, sizeof(header),
                                       description));
  return description;
}

IRef<IkyxKSPropertyDescription> AudioAGCPropertyDescriptionGet() {
  // The first call creates the description; later ones return the same object until the module is
  // finalised.
  return ksPropertyDescription_DefaultGet(&TksPropertyDescription_State::AudioAGC, KSPROPERTY_AUDIO_AGC);
}

IRef<IkyxKSPropertyDescription> AudioMutePropertyDescriptionGet() {
  return ksPropertyDescription_DefaultGet(&TksPropertyDescription_State::AudioMute, KSPROPERTY_AUDIO_MUTE);
}

IRef<IkyxKSPropertyDescription> AudioVolumeLevelPropertyDescriptionGet() {
  return ksPropertyDescription_DefaultGet(&TksPropertyDescription_State::AudioVolumeLevel,
                                          KSPROPERTY_AUDIO_VOLUMELEVEL);
}

void KSPropertyDescriptionStore(bool ADirection, TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName,
                                IRef<IkyxKSPropertyDescription>& ADescription) {
  KYX_ASSERT(AStorage != nullptr);
  if (ADirection) {
    // A missing description writes no entry at all. Loading then finds an empty set id and gives
    // back a missing description.
    if (!ADescription) return;
    std::unique_ptr<TkyxContainer_KSPropertyDescription> container(
        Create<TkyxContainer_KSPropertyDescription>(ADescription));
    AStorage->ObjectStore(kyxosdSave, container.get(), AObjectName,
                          TkyxContainer_KSPropertyDescription::ClassNameAlias());
    return;
  }
  // The container starts empty, and the storage fills it through its published properties.
  // Decoding waits until DescriptionGet, when all of them are in place.
  std::unique_ptr<TkyxContainer_KSPropertyDescription> container(Create<TkyxContainer_KSPropertyDescription>());
  AStorage->ObjectStore(kyxosdLoad, container.get(), AObjectName, TkyxContainer_KSPropertyDescription::ClassNameAlias());
  // An empty set id means that there is nothing to restore. Otherwise bytes that cannot be decoded
  // raise from DescriptionGet, and ADescription keeps its previous value.
  if (container->SetIdGet().empty())
    ADescription.reset();
  else
    ADescription = container->DescriptionGet();
}

// --- Stored form ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxContainer_KSPropertyDescription) {
  // These names are part of the stored form, so renaming one would cut the link to data already
  // saved.
  b.Prop("SetId", &TkyxContainer_KSPropertyDescription::SetIdGet, &TkyxContainer_KSPropertyDescription::SetIdSet);
  b.Prop("SetTypeInfo", &TkyxContainer_KSPropertyDescription::SetTypeInfoGet,
         &TkyxContainer_KSPropertyDescription::SetTypeInfoSet);
  b.Prop("Id", &TkyxContainer_KSPropertyDescription::IdGet, &TkyxContainer_KSPropertyDescription::IdSet).NoDefault();
  b.Prop("PData", &TkyxContainer_KSPropertyDescription::PDataGet, &TkyxContainer_KSPropertyDescription::PDataSet);
}

TkyxContainer_KSPropertyDescription::TkyxContainer_KSPropertyDescription() = default;

TkyxContainer_KSPropertyDescription::TkyxContainer_KSPropertyDescription(
    const IRef<IkyxKSPropertyDescription>& ADescription) {
  // Copies the identifying fields and writes the raw bytes as two digits each without separators,
  // the form DescriptionGet decodes in pairs. The bytes 0x0A and 0xFF become "0AFF".
  KYX_ASSERT(static_cast<bool>(ADescription));
  FSetId = ADescription->SetIdGet();
  FSetTypeInfo = ADescription->SetTypeInfoGet();
  FId = ADescription->IdGet();
  const std::vector<uint8_t>& bytes = ADescription->DataBufferGet();
  static const char digits[] = "0123456789ABCDEF";
  FPData.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    FPData += digits[byte >> 4];
    FPData += digits[byte & 0x0F];
  }
  // Set last and directly, so DescriptionGet returns the very object passed in and does not decode
  // the text just written.
  FDescription = ADescription;
}

TkyxContainer_KSPropertyDescription::~TkyxContainer_KSPropertyDescription() = default;

std::string TkyxContainer_KSPropertyDescription::ClassNameAlias() {
  // The stored class name is the container's name without its prefix: "KSPropertyDescription".
  return PrefixRemove(StaticClass()->Name(), "TkyxContainer_");
}

std::string TkyxContainer_KSPropertyDescription::SetIdGet() const {
  return FSetId == TGUID{} ? std::string() : GUIDToString(FSetId);
}

// An empty text and an all-zero id stand for each other here and in SetIdGet. Like the other three
// setters, this one drops the decoded description, which was built from the old values;
// DescriptionGet builds a new one on demand. The setters can therefore run in any order.
void TkyxContainer_KSPropertyDescription::SetIdSet(const std::string& AValue) {
  FSetId = AValue.empty() ? TGUID{} : StringToGUID(AValue);
  FDescription.reset();
}

std::string TkyxContainer_KSPropertyDescription::SetTypeInfoGet() const {
  // A type that is not registered could be written but not found by name when loading, so saving
  // it is stopped here.
  KYX_ASSERT(FSetTypeInfo != nullptr);
  KYX_ASSERT(PropertySetTypeRegistered(FSetTypeInfo));
  return FSetTypeInfo->Name;
}

void TkyxContainer_KSPropertyDescription::SetTypeInfoSet(const std::string& AValue) {
  FSetTypeInfo = PropertySetTypeGet(AValue);
  FDescription.reset();
}

void TkyxContainer_KSPropertyDescription::IdSet(uint32_t AValue) {
  FId = AValue;
  FDescription.reset();
}

void TkyxContainer_KSPropertyDescription::PDataSet(const std::string& AValue) {
  FPData = AValue;
  FDescription.reset();
}

namespace {
// Returns -1 for anything that is no hexadecimal digit. Lower case is accepted too, although this
// container writes upper case.
int ksPropertyDescription_HexDigit(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  return -1;
}
}  // namespace

// Decodes once and keeps the result until a setter drops it. The set type must have been set by
// then; the other fields are judged by the description's constructor.
IRef<IkyxKSPropertyDescription> TkyxContainer_KSPropertyDescription::DescriptionGet() {
  if (FDescription) return FDescription;
  KYX_ASSERT(FSetTypeInfo != nullptr);
  KYX_ASSERT(PropertySetTypeRegistered(FSetTypeInfo));
  // A trailing odd character is ignored; decoding stops at the first
  // character that is no hexadecimal digit and leaves the rest 0.
  std::vector<uint8_t> bytes(FPData.size() / 2, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Two characters make one byte, the high half first: 'A' and '3' give 10 and 3, hence 0xA3. If
    // either is no digit, the byte stays 0 as a whole.
    const int high = ksPropertyDescription_HexDigit(FPData[2 * i]);
    const int low = ksPropertyDescription_HexDigit(FPData[2 * i + 1]);
    if (high < 0 || low < 0) break;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  IRef<IkyxKSPropertyDescription> description;
  OleCheck(KSPropertyDescriptionCreate(FSetId, FSetTypeInfo, FId, bytes.data(), bytes.size(), description));
  // Stored after OleCheck has passed, so a failed attempt leaves nothing behind and the next call
  // tries again.
  FDescription = description;
  return FDescription;
}

// Can be called repeatedly: a unit already registered is left alone. Without registration the
// registries still work, since their users fill them on demand.
void kyxksPropertyDescription_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ksPropertyDescription"))
    units->UnitRegister("ksPropertyDescription", &ksPropertyDescription_Initialize, &ksPropertyDescription_Finalize, 2,
                        false);
}

}  // namespace kyx
