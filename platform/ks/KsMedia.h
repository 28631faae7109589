/*
 * Gives client code and drivers one vocabulary for requests that travel as raw bytes: a control
 * code picks the kind of request, an identifier record names the set, the id and the verb, and the
 * records that follow carry arguments or answers. Larger requests begin with the same 24-byte
 * identifier, so a receiver can read that first and then decide how to read the rest. List answers
 * put a size-and-count header before their items. Asynchronous requests report through OVERLAPPED,
 * whose status word moves from STATUS_PENDING to an error code. Apart from one constexpr
 * conversion the header holds only data definitions and keeps no state.
 */
#pragma once
// Kernel-streaming records, codes and identifiers in their published x64
// layouts. Drivers and the program exchange exactly these bytes, so every
// size and offset is checked at compile time; the program's kernel-streaming
// layer and every driver behind platform/ks read and write them.
//
//   KSP_PIN req{};
//   req.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
//   req.PinId = 0;

#include <cstddef>
#include <cstdint>

#include "platform/rtl/Guid.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/WaitCodes.h"

namespace kyx {

// A kernel object handle: a file object (filter, pin, allocator) or an
// event. Pointer-sized, all bits set when there is none.
using HANDLE = THandle;

// ---------------------------------------------------------------------------
// Windows error codes that kernel-streaming requests report.

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_BUSY = 170;
// In kernel streaming this is the usual answer to a size query: a request with an empty output
// buffer fails with it and reports the bytes needed. ERROR_INSUFFICIENT_BUFFER instead means that
// a buffer was given but is too small.
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
// The outcome of a request that was cancelled before it could finish.
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
// Not a failure: the driver kept the request, and its real outcome arrives later. Until then the
// OVERLAPPED and the buffers must stay in place.
inline constexpr uint32_t ERROR_IO_PENDING = 997;
inline constexpr uint32_t ERROR_NOACCESS = 998;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
// The set is known but the id within it is not; an unknown set gives ERROR_SET_NOT_FOUND. The
// difference tells a caller whether other ids of the set are worth trying.
inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr uint32_t ERROR_NO_MATCH = 1169;
inline constexpr uint32_t ERROR_SET_NOT_FOUND = 1170;
inline constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;

// HRESULT_FROM_WIN32.
constexpr int32_t HResultFromWin32(uint32_t ACode) {
  // Success stays 0, so it passes a test for non-negative results; other codes get the failure bit
  // and the Win32 facility. For example 997 (0x3E5) becomes 0x800703E5, a negative number. Just
  // the low 16 bits of the code survive, so a wider code loses its upper half.
  return ACode == 0 ? 0 : static_cast<int32_t>(0x80070000u | (ACode & 0xFFFFu));
}


// OVERLAPPED.Internal while the request is outstanding (the kernel's
// STATUS_PENDING). Once complete it holds the Windows error code of the
// outcome (0 = success) and InternalHigh the bytes transferred. The one code
// equal to it, ERROR_NO_MORE_ITEMS, is stored with bit 32 set: read the
// code from the low 32 bits.
inline constexpr uint64_t STATUS_PENDING = 0x103;

// ---------------------------------------------------------------------------
// I/O control codes.

inline constexpr uint32_t IOCTL_KS_PROPERTY = 0x2F0003;
// These codes follow the Windows layout: device type in the upper 16 bits, access in bits 14 and
// 15, function from bit 2, transfer method in the lowest two. Here 0x2F0007 is device 0x2F,
// function 1, method 3 (neither buffered nor direct).
inline constexpr uint32_t IOCTL_KS_ENABLE_EVENT = 0x2F0007;
inline constexpr uint32_t IOCTL_KS_DISABLE_EVENT = 0x2F000B;
inline constexpr uint32_t IOCTL_KS_METHOD = 0x2F000F;
// The two stream codes also carry an access requirement: 0x8000 asks for write access to the
// handle and 0x4000, in the read code below, for read access. A pin handle opened without that
// access cannot stream in that direction.
inline constexpr uint32_t IOCTL_KS_WRITE_STREAM = 0x2F8013;
inline constexpr uint32_t IOCTL_KS_READ_STREAM = 0x2F4017;
inline constexpr uint32_t IOCTL_KS_RESET_STATE = 0x2F001B;

// Property request flags.
inline constexpr uint32_t KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr uint32_t KSPROPERTY_TYPE_SET = 0x00000002;
inline constexpr uint32_t KSPROPERTY_TYPE_SETSUPPORT = 0x00000100;
// Asks what can be done with a property instead of for its value. The answer is either the access
// flags alone or, given room, a KSPROPERTY_DESCRIPTION with its member lists.
inline constexpr uint32_t KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr uint32_t KSPROPERTY_TYPE_RELATIONS = 0x00000400;
inline constexpr uint32_t KSPROPERTY_TYPE_SERIALIZESET = 0x00000800;
// Combined with a verb when the request addresses a node, so a node read carries 0x10000001. The
// request must then be a KSP_NODE or a longer record that starts with one.
inline constexpr uint32_t KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// Event request flags and notification types.
inline constexpr uint32_t KSEVENT_TYPE_ENABLE = 0x00000001;
// Used in place of plain enabling: the event is signalled once and then no longer armed.
inline constexpr uint32_t KSEVENT_TYPE_ONESHOT = 0x00000002;
inline constexpr uint32_t KSEVENT_TYPE_ENABLEBUFFERED = 0x00000004;
inline constexpr uint32_t KSEVENT_TYPE_SETSUPPORT = 0x00000100;
inline constexpr uint32_t KSEVENT_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr uint32_t KSEVENT_TYPE_QUERYBUFFER = 0x00000400;
inline constexpr uint32_t KSEVENT_TYPE_TOPOLOGY = 0x10000000;
inline constexpr uint32_t KSEVENTF_EVENT_HANDLE = 0x00000001;
inline constexpr uint32_t KSEVENTF_SEMAPHORE_HANDLE = 0x00000002;

// Property description access flags and member kinds.
inline constexpr uint32_t KSPROPERTY_MEMBER_RANGES = 1;
inline constexpr uint32_t KSPROPERTY_MEMBER_STEPPEDRANGES = 2;
inline constexpr uint32_t KSPROPERTY_MEMBER_VALUES = 3;
// These three go into Flags of KSPROPERTY_MEMBERSHEADER, while the kinds above go into
// MembersFlags. The numbers overlap (1 is both RANGES and DEFAULT), so a value means nothing until
// the field it came from is known.
inline constexpr uint32_t KSPROPERTY_MEMBER_FLAG_DEFAULT = 1;
inline constexpr uint32_t KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL = 2;
inline constexpr uint32_t KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM = 4;

// Node id of the filter itself in topology connections and node requests.
inline constexpr uint32_t KSFILTER_NODE = 0xFFFFFFFFu;

// Pin data flow and communication.
inline constexpr uint32_t KSPIN_DATAFLOW_IN = 1;
// The direction is seen from the filter: IN is data entering it, as on a playback pin, and OUT is
// data leaving it, as on a capture pin.
inline constexpr uint32_t KSPIN_DATAFLOW_OUT = 2;
inline constexpr uint32_t KSPIN_COMMUNICATION_NONE = 0;
inline constexpr uint32_t KSPIN_COMMUNICATION_SINK = 1;
inline constexpr uint32_t KSPIN_COMMUNICATION_SOURCE = 2;
inline constexpr uint32_t KSPIN_COMMUNICATION_BOTH = 3;
// A bridge pin stands for a connection to the outside, such as a jack, and cannot be opened for
// streaming.
inline constexpr uint32_t KSPIN_COMMUNICATION_BRIDGE = 4;

// Stream header option flags.
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

// Allocator framing: requirement and option flags.
inline constexpr uint32_t KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
inline constexpr uint32_t KSALLOCATOR_OPTIONF_COMPATIBLE = 0x00000001;
inline constexpr uint32_t KSALLOCATOR_OPTIONF_SYSTEM_MEMORY = 0x00000002;
// Pool types of a framing.
inline constexpr uint32_t NonPagedPool = 0;
inline constexpr uint32_t PagedPool = 1;

// Connection priorities.
inline constexpr uint32_t KSPRIORITY_LOW = 0x00000001;
inline constexpr uint32_t KSPRIORITY_NORMAL = 0x40000000;
// Compare priority classes as unsigned numbers. Taken as signed, this value and EXCLUSIVE turn
// negative and would sort below LOW.
inline constexpr uint32_t KSPRIORITY_HIGH = 0x80000000;
inline constexpr uint32_t KSPRIORITY_EXCLUSIVE = 0xFFFFFFFF;

// Event ids.
inline constexpr uint32_t KSEVENT_CONTROL_CHANGE = 0;        // KSEVENTSETID_AudioControlChange
// The same number as KSEVENT_CONTROL_CHANGE. An event id is unique only within its set, so the set
// has to be compared too.
inline constexpr uint32_t KSEVENT_PINCAPS_FORMATCHANGE = 0;  // KSEVENTSETID_PinCapsChange
inline constexpr uint32_t KSEVENT_PINCAPS_JACKINFOCHANGE = 1;

// ---------------------------------------------------------------------------
// Identifiers (property, event and type sets; data formats).

inline constexpr TGUID KSPROPSETID_General{0x1464EDA5, 0x6A8F, 0x11D1, {0x9A, 0xA7, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID KSPROPSETID_Pin{0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
inline constexpr TGUID KSPROPSETID_Connection{0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr TGUID KSPROPSETID_Topology{0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr TGUID KSPROPSETID_Audio{0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Differs from KSPROPSETID_Audio in one digit of the first field (AAA1 against AAA0). The two sets
// number their properties separately: id 1 is ENABLE here and LATENCY there.
inline constexpr TGUID KSPROPSETID_TopologyNode{0x45FFAAA1, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr TGUID KSPROPSETID_Sysaudio{0xCBE3FAA0, 0xCC75, 0x11D0, {0xB4, 0x65, 0x00, 0x00, 0x1A, 0x18, 0x18, 0xE6}};
inline constexpr TGUID KSPROPSETID_RtAudio{0xA855A48C, 0x2F78, 0x4729, {0x90, 0x51, 0x19, 0x68, 0x74, 0x6B, 0x9E, 0xEF}};
inline constexpr TGUID KSPROPSETID_Jack{0x4509F757, 0x2D46, 0x4637, {0x8E, 0x62, 0xCE, 0x7D, 0xB9, 0x44, 0xF5, 0x7B}};
inline constexpr TGUID KSPROPSETID_StreamAllocator{0xCF6E4342, 0xEC87, 0x11CF, {0xA1, 0x30, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
inline constexpr TGUID KSPROPTYPESETID_General{0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr TGUID KSEVENTSETID_AudioControlChange{0xE85E9698, 0xFA2F, 0x11D1, {0x95, 0xBD, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
inline constexpr TGUID KSEVENTSETID_PinCapsChange{0xDD4F192E, 0x3B78, 0x49AD, {0xA5, 0x34, 0x2C, 0x31, 0x5B, 0x82, 0x20, 0x00}};
inline constexpr TGUID KSINTERFACESETID_Standard{0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr TGUID KSMEDIUMSETID_Standard{0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// The last three fields are the common tail of Windows media type identifiers, in which the first
// field alone carries the type's 32-bit code.
inline constexpr TGUID KSDATAFORMAT_TYPE_AUDIO{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// As a Specifier it announces that a wave format follows the 64 bytes of KSDATAFORMAT directly.
inline constexpr TGUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr TGUID KSDATAFORMAT_SPECIFIER_DSOUND{0x518590A2, 0xA184, 0x11D0, {0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3}};
// Memory types of an extended framing item.
inline constexpr TGUID KSMEMORY_TYPE_SYSTEM{0x091BB638, 0x603F, 0x11D1, {0xB0, 0x67, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x98}};
inline constexpr TGUID KSMEMORY_TYPE_KERNEL_PAGED{0xD833F8F8, 0x7894, 0x11D1, {0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x98}};
inline constexpr TGUID KSMEMORY_TYPE_KERNEL_NONPAGED{0x4A6D5FC4, 0x7895, 0x11D1, {0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x98}};
// The wildcards of data ranges are the null identifier.
inline constexpr TGUID KSDATAFORMAT_TYPE_WILDCARD{};
// The three wildcards compare equal, so which one is meant follows from the field it stands in.
// Matching a range has to test for the wildcard separately, since plain equality with a concrete
// format fails.
inline constexpr TGUID KSDATAFORMAT_SUBTYPE_WILDCARD{};
inline constexpr TGUID KSDATAFORMAT_SPECIFIER_WILDCARD{};

// Interface ids of a pin (KSINTERFACESETID_Standard).
inline constexpr uint32_t KSINTERFACE_STANDARD_STREAMING = 0;
// The pin plays one buffer round and round instead of consuming a queue of separate ones.
inline constexpr uint32_t KSINTERFACE_STANDARD_LOOPED_STREAMING = 1;
inline constexpr uint32_t KSINTERFACE_STANDARD_CONTROL = 2;

// ---------------------------------------------------------------------------
// Property ids, one enumeration per property set. The ordinal is the id;
// a set that starts at 1 has a placeholder at 0.

enum TKSPROPERTY_GENERAL : uint32_t { KSPROPERTY_GENERAL_COMPONENTID = 0 };

// The values are implied by position, from CINSTANCES at 0 to MODEDATAFORMATS at 16. Inserting,
// removing or sorting a name silently renumbers everything after it, and drivers would then answer
// a different question; this holds for the enumerations below too.
enum TKSPROPERTY_PIN : uint32_t {
  KSPROPERTY_PIN_CINSTANCES,
  KSPROPERTY_PIN_CTYPES,
  KSPROPERTY_PIN_DATAFLOW,
  KSPROPERTY_PIN_DATARANGES,
  // The request is a KSP_PIN followed by a KSMULTIPLE_ITEM and the ranges the caller would accept;
  // the answer is one concrete format that fits both sides, or ERROR_NO_MATCH.
  KSPROPERTY_PIN_DATAINTERSECTION,
  KSPROPERTY_PIN_INTERFACES,
  KSPROPERTY_PIN_MEDIUMS,
  KSPROPERTY_PIN_COMMUNICATION,
  KSPROPERTY_PIN_GLOBALCINSTANCES,
  KSPROPERTY_PIN_NECESSARYINSTANCES,
  KSPROPERTY_PIN_PHYSICALCONNECTION,
  KSPROPERTY_PIN_CATEGORY,
  KSPROPERTY_PIN_NAME,
  KSPROPERTY_PIN_CONSTRAINEDDATARANGES,
  KSPROPERTY_PIN_PROPOSEDATAFORMAT,
  KSPROPERTY_PIN_PROPOSEDATAFORMAT2,
  KSPROPERTY_PIN_MODEDATAFORMATS
};

// Requests of this set go to the handle of an open pin, so they need no pin id, unlike those of
// the pin set, which go to the filter.
enum TKSPROPERTY_CONNECTION : uint32_t {
  KSPROPERTY_CONNECTION_STATE,
  KSPROPERTY_CONNECTION_PRIORITY,
  KSPROPERTY_CONNECTION_DATAFORMAT,
  KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
  KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT,
  KSPROPERTY_CONNECTION_ACQUIREORDERING,
  KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
  KSPROPERTY_CONNECTION_STARTAT
};

enum TKSPROPERTY_TOPOLOGY : uint32_t {
  KSPROPERTY_TOPOLOGY_CATEGORIES,
  // A node's id is its index in this list, and the connections and node requests refer to nodes by
  // that index.
  KSPROPERTY_TOPOLOGY_NODES,
  KSPROPERTY_TOPOLOGY_CONNECTIONS,
  KSPROPERTY_TOPOLOGY_NAME
};

enum TKSPROPERTY_TOPOLOGYNODE : uint32_t {
  KSPROPERTY_TOPOLOGYNODE_INVALID,
  KSPROPERTY_TOPOLOGYNODE_ENABLE,
  KSPROPERTY_TOPOLOGYNODE_RESET
};

// Id 0 is a placeholder that keeps the rest at their numbers: VOLUMELEVEL is 4, POSITION 5 and
// MUTE 13. Volume and mute are asked of a node, while the position is asked of a streaming pin.
enum TKSPROPERTY_AUDIO : uint32_t {
  KSPROPERTY_AUDIO_INVALID,
  KSPROPERTY_AUDIO_LATENCY,
  KSPROPERTY_AUDIO_COPY_PROTECTION,
  KSPROPERTY_AUDIO_CHANNEL_CONFIG,
  KSPROPERTY_AUDIO_VOLUMELEVEL,
  KSPROPERTY_AUDIO_POSITION,
  KSPROPERTY_AUDIO_DYNAMIC_RANGE,
  KSPROPERTY_AUDIO_QUALITY,
  KSPROPERTY_AUDIO_SAMPLING_RATE,
  KSPROPERTY_AUDIO_DYNAMIC_SAMPLING_RATE,
  KSPROPERTY_AUDIO_MIX_LEVEL_TABLE,
  KSPROPERTY_AUDIO_MIX_LEVEL_CAPS,
  KSPROPERTY_AUDIO_MUX_SOURCE,
  KSPROPERTY_AUDIO_MUTE,
  KSPROPERTY_AUDIO_BASS,
  KSPROPERTY_AUDIO_MID,
  KSPROPERTY_AUDIO_TREBLE,
  KSPROPERTY_AUDIO_BASS_BOOST,
  KSPROPERTY_AUDIO_EQ_LEVEL,
  KSPROPERTY_AUDIO_NUM_EQ_BANDS,
  KSPROPERTY_AUDIO_EQ_BANDS,
  KSPROPERTY_AUDIO_AGC,
  KSPROPERTY_AUDIO_DELAY,
  KSPROPERTY_AUDIO_LOUDNESS,
  KSPROPERTY_AUDIO_WIDE_MODE,
  KSPROPERTY_AUDIO_WIDENESS,
  KSPROPERTY_AUDIO_REVERB_LEVEL,
  KSPROPERTY_AUDIO_CHORUS_LEVEL,
  KSPROPERTY_AUDIO_DEV_SPECIFIC,
  KSPROPERTY_AUDIO_DEMUX_DEST,
  KSPROPERTY_AUDIO_STEREO_ENHANCE,
  KSPROPERTY_AUDIO_MANUFACTURE_GUID,
  KSPROPERTY_AUDIO_PRODUCT_GUID,
  KSPROPERTY_AUDIO_CPU_RESOURCES,
  KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY,
  KSPROPERTY_AUDIO_SURROUND_ENCODE,
  KSPROPERTY_AUDIO_3D_INTERFACE,
  KSPROPERTY_AUDIO_PEAKMETER,
  KSPROPERTY_AUDIO_ALGORITHM_INSTANCE
};

// The placeholder at 0 puts DEVICE_COUNT at 1 and COMPONENT_ID at 16.
enum TKSPROPERTY_SYSAUDIO : uint32_t {
  KSPROPERTY_SYSAUDIO_INVALID,
  KSPROPERTY_SYSAUDIO_DEVICE_COUNT,
  KSPROPERTY_SYSAUDIO_DEVICE_FRIENDLY_NAME,
  KSPROPERTY_SYSAUDIO_DEVICE_INSTANCE,
  KSPROPERTY_SYSAUDIO_DEVICE_INTERFACE_NAME,
  KSPROPERTY_SYSAUDIO_SELECT_GRAPH,
  KSPROPERTY_SYSAUDIO_CREATE_VIRTUAL_SOURCE,
  KSPROPERTY_SYSAUDIO_DEVICE_DEFAULT,
  KSPROPERTY_SYSAUDIO_ALWAYS_CREATE_VIRTUAL_SOURCE,
  KSPROPERTY_SYSAUDIO_ADDREMOVE_LOCK,
  KSPROPERTY_SYSAUDIO_ADDREMOVE_UNLOCK,
  KSPROPERTY_SYSAUDIO_ADDREMOVE_EXCLUSIVE,
  KSPROPERTY_SYSAUDIO_ATTACH_VIRTUAL_SOURCE,
  KSPROPERTY_SYSAUDIO_PREFERRED_DEVICE,
  KSPROPERTY_SYSAUDIO_INSTANCE_INFO,
  KSPROPERTY_SYSAUDIO_DETACH_VIRTUAL_SOURCE,
  KSPROPERTY_SYSAUDIO_COMPONENT_ID
};

// This set has no placeholder: its first real id is 0, BUFFER is 1 and BUFFER_WITH_NOTIFICATION is
// 5.
enum TKSPROPERTY_RTAUDIO : uint32_t {
  KSPROPERTY_RTAUDIO_GETPOSITIONFUNCTION,
  KSPROPERTY_RTAUDIO_BUFFER,
  KSPROPERTY_RTAUDIO_HWLATENCY,
  KSPROPERTY_RTAUDIO_POSITIONREGISTER,
  KSPROPERTY_RTAUDIO_CLOCKREGISTER,
  KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION,
  KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT,
  KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT,
  KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT
};

enum TKSPROPERTY_JACK : uint32_t {
  KSPROPERTY_JACK_INVALID,
  KSPROPERTY_JACK_DESCRIPTION,
  KSPROPERTY_JACK_DESCRIPTION2,
  KSPROPERTY_JACK_SINK_INFO,
  KSPROPERTY_JACK_CONTAINERID
};

enum TKSPROPERTY_STREAMALLOCATOR : uint32_t {
  KSPROPERTY_STREAMALLOCATOR_FUNCTIONTABLE,
  KSPROPERTY_STREAMALLOCATOR_STATUS
};

KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_GENERAL)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_PIN)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_CONNECTION)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_TOPOLOGY)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_TOPOLOGYNODE)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_AUDIO)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_SYSAUDIO)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_RTAUDIO)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_JACK)
KYX_DECLARE_ENUM_TYPEINFO(TKSPROPERTY_STREAMALLOCATOR)

// ---------------------------------------------------------------------------
// Records.

struct OVERLAPPED {
  // A request in flight keeps a pointer to this record, so the record may be neither moved, reused
  // nor freed while this field says pending.
  uint64_t Internal;
  // Valid only after Internal has been seen final. The completing side writes the count first and
  // Internal last, so reading them the other way round could pair a final code with an old count.
  uint64_t InternalHigh;
  uint32_t Offset;
  uint32_t OffsetHigh;
  HANDLE hEvent;
};

// One layout serves five purposes, and Flags changes meaning with them: verbs for properties and
// events, no verb for a pin's interface or medium.
struct KSIDENTIFIER {
  TGUID Set;
  uint32_t Id;
  uint32_t Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;

// Has the same size and offsets as KSP_PIN, so the bytes cannot tell a node id from a pin id; the
// property and the TOPOLOGY flag decide. Reserved brings the record to 32 bytes.
struct KSP_NODE {
  KSPROPERTY Property;
  uint32_t NodeId;
  uint32_t Reserved;
};
using KSNODEPROPERTY = KSP_NODE;

struct KSNODEPROPERTY_AUDIO_CHANNEL {
  KSNODEPROPERTY NodeProperty;
  // Signed because -1 addresses all channels together; other values count channels from 0.
  int32_t Channel;
  uint32_t Reserved;
};

struct KSP_PIN {
  KSPROPERTY Property;
  uint32_t PinId;
  uint32_t Reserved;
};

struct KSE_NODE {
  KSEVENT Event;
  uint32_t NodeId;
  uint32_t Reserved;
};

struct KSE_PIN {
  KSEVENT Event;
  uint32_t PinId;
  uint32_t Reserved;
};

// Size counts this header as well as the items after it: two KSDATARANGE_AUDIO give 8 + 2 * 88 =
// 184. Items may differ in length, so data ranges are walked by each one's FormatSize rounded up
// to a multiple of 8, never by a fixed step.
struct KSMULTIPLE_ITEM {
  uint32_t Size;
  uint32_t Count;
};

struct KSPROPERTY_DESCRIPTION {
  uint32_t AccessFlags;
  // Covers the whole description with its member lists, not just this record. One members header
  // with a single 32-bit stepping entry gives 40 + 16 + 16 = 72.
  uint32_t DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  uint32_t MembersListCount;
  uint32_t Reserved;
};

struct KSPROPERTY_MEMBERSHEADER {
  uint32_t MembersFlags;
  uint32_t MembersSize;
  uint32_t MembersCount;
  uint32_t Flags;
};

// The limits are declared signed. For a property with unsigned values they must be cast first, or
// an upper limit of 0xFFFFFFFF reads as -1.
struct KSPROPERTY_BOUNDS_LONG {
  int32_t SignedMinimum;
  int32_t SignedMaximum;
};

struct KSPROPERTY_BOUNDS_LONGLONG {
  int64_t SignedMinimum;
  int64_t SignedMaximum;
};

struct KSPROPERTY_STEPPING_LONG {
  uint32_t SteppingDelta;
  // Fills the gap that puts Bounds at offset 8. The 64-bit variant below needs no filler, as its
  // step already takes 8 bytes.
  uint32_t Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
};

struct KSPROPERTY_STEPPING_LONGLONG {
  uint64_t SteppingDelta;
  KSPROPERTY_BOUNDS_LONGLONG Bounds;
};

// KSDATAFORMAT and KSDATARANGE share one layout; its 8-byte alignment pads
// an audio range to 88 bytes.
struct alignas(8) KSDATAFORMAT {
  // Counts this record and whatever follows it: with a WAVEFORMATEXTENSIBLE behind it, 64 + 40 =
  // 104. A value of 64 would tell the receiver that no wave format is there.
  uint32_t FormatSize;
  uint32_t Flags;
  uint32_t SampleSize;
  uint32_t Reserved;
  TGUID MajorFormat;
  TGUID SubFormat;
  TGUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;

// The fields end at byte 84, and the alignment inherited from DataRange adds 4 unused bytes. A
// device with one fixed rate or width reports equal minimum and maximum.
struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  uint32_t MaximumChannels;
  uint32_t MinimumBitsPerSample;
  uint32_t MaximumBitsPerSample;
  uint32_t MinimumSampleFrequency;
  uint32_t MaximumSampleFrequency;
};

struct KSPRIORITY {
  uint32_t PriorityClass;
  uint32_t PrioritySubClass;
};

struct KSPIN_CONNECT {
  KSPIN_INTERFACE Interface;
  KSPIN_MEDIUM Medium;
  // Four bytes of padding follow, since the handle after it has to start at offset 56. Clear the
  // whole record before filling it so that no stray bytes reach the driver.
  uint32_t PinId;
  HANDLE PinToHandle;
  KSPRIORITY Priority;
};

// What KsCreatePin receives for a wave stream: the connection, then the
// data format, then the wave format (extensible).
struct KSPIN_CONNECT_WAVEFORMATEXTENSIBLE {
  // The receiver finds the format by position, directly behind the connection: 72 bytes, then 64
  // to offset 136, then 40 to the end at 176. Nothing may be put between the parts.
  KSPIN_CONNECT Connect;
  KSDATAFORMAT DataFormat;
  WAVEFORMATEXTENSIBLE WaveFormat;
};

// The time in 100 ns units is Time * Numerator / Denominator. With 10000000 / 48000, a Time of 480
// frames is 100000 units, or 10 ms. Multiply before dividing to keep precision, and mind the
// 64-bit range for large times.
struct KSTIME {
  int64_t Time;
  uint32_t Numerator;
  uint32_t Denominator;
};

struct KSSTREAM_HEADER {
  uint32_t Size;
  uint32_t TypeSpecificFlags;
  KSTIME PresentationTime;
  int64_t Duration;
  // The capacity of the buffer at Data, whereas DataUsed is how much of it holds valid bytes and
  // so cannot exceed it. For playback the caller sets DataUsed; for capture the driver fills it
  // in.
  uint32_t FrameExtent;
  uint32_t DataUsed;
  void* Data;
  uint32_t OptionsFlags;
  uint32_t Reserved;
};

// NotificationType says how Event is to be read. The address of this record identifies the enabled
// event when it is disabled again, so it must stay in place and be the same one in both requests.
struct KSEVENTDATA {
  uint32_t NotificationType;
  HANDLE Event;
  void* Reserved[2];
};

struct KSALLOCATOR_FRAMING {
  uint32_t OptionsFlags;
  uint32_t PoolType;
  uint32_t Frames;
  uint32_t FrameSize;
  // A mask, one less than the alignment: 7 asks for addresses on 8-byte boundaries.
  uint32_t FileAlignment;
  uint32_t Reserved;
};

// What an allocator reports of itself (KSPROPERTY_STREAMALLOCATOR_STATUS).
struct KSSTREAMALLOCATOR_STATUS {
  KSALLOCATOR_FRAMING Framing;
  uint32_t AllocatedFrames;
  uint32_t Reserved;
};

// The extended framing (KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX): a
// 24-byte header followed by CountItems items of 88 bytes.
struct KS_COMPRESSION {
  uint32_t RatioNumerator;
  uint32_t RatioDenominator;
  uint32_t RatioConstantMargin;
};
struct KS_FRAMING_RANGE {
  uint32_t MinFrameSize;
  uint32_t MaxFrameSize;
  uint32_t Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED {
  KS_FRAMING_RANGE Range;
  uint32_t InPlaceWeight;
  uint32_t NotInPlaceWeight;
};
// Two identifiers (32 bytes) and six numbers (24) put PhysicalRange at 56; 12 bytes on,
// FramingRange starts at 68 and ends the item at 88.
struct KS_FRAMING_ITEM {
  TGUID MemoryType;
  TGUID BusType;
  uint32_t MemoryFlags;
  uint32_t BusFlags;
  uint32_t Flags;
  uint32_t Frames;
  uint32_t FileAlignment;
  uint32_t MemoryTypeWeight;
  KS_FRAMING_RANGE PhysicalRange;
  KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
struct KSALLOCATOR_FRAMING_EX {
  uint32_t CountItems;
  uint32_t PinFlags;
  KS_COMPRESSION OutputCompression;
  uint32_t PinWeight;
  // Declared with one element but as long as CountItems says, so the full size is 24 + CountItems
  // * 88: 112 for one item, 200 for two. sizeof already includes the first item.
  KS_FRAMING_ITEM FramingItem[1];
};

// KSPROPERTY_AUDIO_POSITION: byte offsets of the stream.
struct KSAUDIO_POSITION {
  uint64_t PlayOffset;
  uint64_t WriteOffset;
};

// The real-time audio property set (KSPROPSETID_RtAudio).
// KSPROPERTY_RTAUDIO_BUFFER and _BUFFER_WITH_NOTIFICATION requests (both
// sent 40 bytes long; NotificationCount is read by the second only).
struct KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION {
  // The identifier's Id tells the two requests apart, since their length is the same.
  KSPROPERTY Property;
  void* BaseAddress;
  uint32_t RequestedBufferSize;
  uint32_t NotificationCount;
};
// The answer: the cyclic buffer.
struct KSRTAUDIO_BUFFER {
  void* BufferAddress;
  // The driver may grant another size than was requested. Offsets have to wrap at this value, or
  // writes run past the buffer's end.
  uint32_t ActualBufferSize;
  int32_t CallMemoryBarrier;
};
// KSPROPERTY_RTAUDIO_HWLATENCY: FIFO bytes, chipset and codec delays in
// 100 ns units.
struct KSRTAUDIO_HWLATENCY {
  // In bytes, unlike the two delays, so it must be converted before they are added up. At 192000
  // bytes per second, 384 bytes are 2 ms, or 20000 units of 100 ns.
  uint32_t FifoSize;
  uint32_t ChipsetDelay;
  uint32_t CodecDelay;
};
// KSPROPERTY_RTAUDIO_POSITIONREGISTER request.
struct KSRTAUDIO_HWREGISTER_PROPERTY {
  KSPROPERTY Property;
  void* BaseAddress;
};
// The position register as a driver lays it out (naturally aligned, 40
// bytes): the register's address, its width in bits, the rate at which it
// counts (Numerator/Denominator) and its accuracy in bytes.
struct KSRTAUDIO_HWREGISTER_ALIGNED {
  void* Register;
  // Padding follows this field and Accuracy, which makes the record 8 bytes longer than the packed
  // one.
  uint32_t Width;
  uint64_t Numerator;
  uint64_t Denominator;
  uint32_t Accuracy;
};
// The same record packed into 32 bytes, as the program keeps it and as
// drivers that pack it answer.
#pragma pack(push, 1)
struct KSRTAUDIO_HWREGISTER {
  // Numerator sits at 12 here and at 16 in the aligned record, so reading one as the other yields
  // wrong rates. The length of the answer, 32 or 40 bytes, distinguishes them. The 64-bit fields
  // are unaligned, so copy them out and do not take their addresses.
  void* Register;
  uint32_t Width;
  uint64_t Numerator;
  uint64_t Denominator;
  uint32_t Accuracy;
};
#pragma pack(pop)
// KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT and _UNREGISTER_.
struct KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY {
  KSPROPERTY Property;
  // Unregistering has to name the same handle that was registered.
  HANDLE NotificationEvent;
};

struct KSJACK_DESCRIPTION {
  uint32_t ChannelMapping;
  uint32_t Color;
  uint32_t ConnectionType;
  uint32_t GeoLocation;
  uint32_t GenLocation;
  uint32_t PortConnection;
  int32_t IsConnected;
};

struct KSCOMPONENTID {
  TGUID Manufacturer;
  TGUID Product;
  TGUID Component;
  TGUID Name;
  uint32_t Version;
  uint32_t Revision;
};

struct KSPIN_CINSTANCES {
  // Another pin can be opened while CurrentCount is below this. All bits set means that the limit
  // is not known, and an unsigned comparison then still allows the attempt.
  uint32_t PossibleCount;
  uint32_t CurrentCount;
};

struct KSTOPOLOGY_CONNECTION {
  // A node index, or KSFILTER_NODE when the connection starts at the filter itself; in that case
  // FromNodePin is a pin id of the filter. ToNode and ToNodePin work the same way.
  uint32_t FromNode;
  uint32_t FromNodePin;
  uint32_t ToNode;
  uint32_t ToNodePin;
};

// From here on a changed field, type or packing stops the build instead of shifting bytes under a
// driver. Offsets are listed besides sizes because two swapped fields of equal size would leave
// the total as it was.
static_assert(sizeof(OVERLAPPED) == 32 && offsetof(OVERLAPPED, InternalHigh) == 8 && offsetof(OVERLAPPED, Offset) == 16 &&
              offsetof(OVERLAPPED, hEvent) == 24);
static_assert(sizeof(KSPROPERTY) == 24 && offsetof(KSPROPERTY, Id) == 16 && offsetof(KSPROPERTY, Flags) == 20);
static_assert(sizeof(KSP_NODE) == 32 && offsetof(KSP_NODE, NodeId) == 24);
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40 && offsetof(KSNODEPROPERTY_AUDIO_CHANNEL, Channel) == 32);
static_assert(sizeof(KSP_PIN) == 32 && offsetof(KSP_PIN, PinId) == 24);
static_assert(sizeof(KSE_NODE) == 32 && offsetof(KSE_NODE, NodeId) == 24);
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40 && offsetof(KSPROPERTY_DESCRIPTION, DescriptionSize) == 4 &&
              offsetof(KSPROPERTY_DESCRIPTION, PropTypeSet) == 8 &&
              offsetof(KSPROPERTY_DESCRIPTION, MembersListCount) == 32);
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16 && offsetof(KSPROPERTY_MEMBERSHEADER, MembersCount) == 8 &&
              offsetof(KSPROPERTY_MEMBERSHEADER, Flags) == 12);
static_assert(sizeof(KSPROPERTY_BOUNDS_LONG) == 8 && sizeof(KSPROPERTY_BOUNDS_LONGLONG) == 16);
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16 && offsetof(KSPROPERTY_STEPPING_LONG, Bounds) == 8);
static_assert(sizeof(KSPROPERTY_STEPPING_LONGLONG) == 24 && offsetof(KSPROPERTY_STEPPING_LONGLONG, Bounds) == 8);
static_assert(sizeof(KSDATAFORMAT) == 64 && offsetof(KSDATAFORMAT, MajorFormat) == 16 &&
              offsetof(KSDATAFORMAT, SubFormat) == 32 && offsetof(KSDATAFORMAT, Specifier) == 48);
static_assert(sizeof(KSDATARANGE_AUDIO) == 88 && offsetof(KSDATARANGE_AUDIO, MaximumChannels) == 64 &&
              offsetof(KSDATARANGE_AUDIO, MaximumSampleFrequency) == 80);
static_assert(sizeof(KSPIN_CONNECT) == 72 && offsetof(KSPIN_CONNECT, Medium) == 24 &&
              offsetof(KSPIN_CONNECT, PinId) == 48 && offsetof(KSPIN_CONNECT, PinToHandle) == 56 &&
              offsetof(KSPIN_CONNECT, Priority) == 64);
static_assert(sizeof(KSPIN_CONNECT_WAVEFORMATEXTENSIBLE) == 176 &&
              offsetof(KSPIN_CONNECT_WAVEFORMATEXTENSIBLE, DataFormat) == 72 &&
              offsetof(KSPIN_CONNECT_WAVEFORMATEXTENSIBLE, WaveFormat) == 136);
static_assert(sizeof(KSTIME) == 16);
static_assert(sizeof(KSSTREAM_HEADER) == 56 && offsetof(KSSTREAM_HEADER, PresentationTime) == 8 &&
              offsetof(KSSTREAM_HEADER, Duration) == 24 && offsetof(KSSTREAM_HEADER, FrameExtent) == 32 &&
              offsetof(KSSTREAM_HEADER, DataUsed) == 36 && offsetof(KSSTREAM_HEADER, Data) == 40 &&
              offsetof(KSSTREAM_HEADER, OptionsFlags) == 48);
static_assert(sizeof(KSEVENTDATA) == 32 && offsetof(KSEVENTDATA, Event) == 8);
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24);
static_assert(sizeof(KSSTREAMALLOCATOR_STATUS) == 32 && offsetof(KSSTREAMALLOCATOR_STATUS, AllocatedFrames) == 24);
static_assert(sizeof(KS_FRAMING_ITEM) == 88 && offsetof(KS_FRAMING_ITEM, Frames) == 44 &&
              offsetof(KS_FRAMING_ITEM, FileAlignment) == 48 && offsetof(KS_FRAMING_ITEM, PhysicalRange) == 56 &&
              offsetof(KS_FRAMING_ITEM, FramingRange) == 68);
// 24 bytes of header plus the one declared item of 88.
static_assert(sizeof(KSALLOCATOR_FRAMING_EX) == 112 && offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) == 24);
static_assert(sizeof(KSAUDIO_POSITION) == 16);
static_assert(sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION) == 40 &&
              offsetof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION, BaseAddress) == 24 &&
              offsetof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION, RequestedBufferSize) == 32 &&
              offsetof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION, NotificationCount) == 36);
static_assert(sizeof(KSRTAUDIO_BUFFER) == 16 && offsetof(KSRTAUDIO_BUFFER, ActualBufferSize) == 8);
static_assert(sizeof(KSRTAUDIO_HWLATENCY) == 12);
static_assert(sizeof(KSRTAUDIO_HWREGISTER_PROPERTY) == 32);
static_assert(sizeof(KSRTAUDIO_HWREGISTER_ALIGNED) == 40 && offsetof(KSRTAUDIO_HWREGISTER_ALIGNED, Width) == 8 &&
              offsetof(KSRTAUDIO_HWREGISTER_ALIGNED, Numerator) == 16 &&
              offsetof(KSRTAUDIO_HWREGISTER_ALIGNED, Denominator) == 24 &&
              offsetof(KSRTAUDIO_HWREGISTER_ALIGNED, Accuracy) == 32);
static_assert(sizeof(KSRTAUDIO_HWREGISTER) == 32 && offsetof(KSRTAUDIO_HWREGISTER, Width) == 8 &&
              offsetof(KSRTAUDIO_HWREGISTER, Numerator) == 12 && offsetof(KSRTAUDIO_HWREGISTER, Denominator) == 20 &&
              offsetof(KSRTAUDIO_HWREGISTER, Accuracy) == 28);
static_assert(sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY) == 32);
static_assert(sizeof(KSJACK_DESCRIPTION) == 28 && offsetof(KSJACK_DESCRIPTION, IsConnected) == 24);
static_assert(sizeof(KSCOMPONENTID) == 72 && offsetof(KSCOMPONENTID, Version) == 64);
static_assert(sizeof(KSPIN_CINSTANCES) == 8 && sizeof(KSTOPOLOGY_CONNECTION) == 16);

}  // namespace kyx
