#pragma once
// The driver side of the kernel-streaming layer. A driver claims device
// paths; opening one gives a file object (a filter), from which pins and
// allocators are created. The layer hands each request to the file object
// behind the handle and keeps the handle table; it is the only code that
// knows drivers.
//
//   class TMyFilter : public TKsObjectRefusing { ... };   // overrides what it answers
//   KsDriverRegister(MakeRef<TMyDriver>());
//   HANDLE h = ks::CreateFileW("\\\\?\\my#card", ...);   // TMyDriver::Open
//
// Answers follow the rule of platform/ks/KsApi.h (ERROR_MORE_DATA with the
// size for a size query, ERROR_INSUFFICIENT_BUFFER, ERROR_NOT_FOUND).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ks/KsMedia.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

// One request as the caller sent it. Input and output point at the caller's
// buffers, which stay valid until the request completes.
struct TKsIoRequest {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  uint32_t IoControlCode = 0;
  const void* Input = nullptr;
  uint32_t InputSize = 0;
  void* Output = nullptr;
  uint32_t OutputSize = 0;
};

// A request in flight. A driver that answers ERROR_IO_PENDING keeps the
// reference and completes it later from any thread; only the first
// completion counts. Once a request is complete (or cancelled) the driver
// must not touch its buffers again.
class IKsIo : public virtual IInterface {
public:
  virtual const TKsIoRequest& RequestGet() const = 0;
  // The outcome: a Windows error code (0 = success) and the bytes returned.
  virtual void Complete(uint32_t AError, uint32_t ABytes) = 0;
  virtual bool CompletedCheck() const = 0;
};

// A file object: a filter, a pin or an allocator. Each request answers a
// Windows error code with the bytes returned in AReturned, or
// ERROR_IO_PENDING after keeping AIo to complete it later.
class IKsObject : public virtual IInterface {
public:
  virtual uint32_t Property(IKsIo* AIo, uint32_t& AReturned) = 0;
  virtual uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) = 0;
  virtual uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) = 0;
  // IOCTL_KS_READ_STREAM and IOCTL_KS_WRITE_STREAM (the code tells which).
  virtual uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) = 0;
  // KsCreatePin on this object: AConnect points at AConnectSize bytes (the
  // connection, the data format and what follows it).
  virtual uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                             IRef<IKsObject>& APin) = 0;
  // KsCreateAllocator on this object.
  virtual uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) = 0;
  // A pending request is to be given up: complete it as cancelled, unless it
  // completed already. Whatever is still pending after the call the layer
  // completes as cancelled itself, so once Cancel (or Closed) returns, no
  // completion of the driver may still be writing to the request's buffers
  // (complete under the same lock that Cancel and Closed take).
  virtual void Cancel(IKsIo* AIo) = 0;
  // The handle was closed: the object gives up every pending request as in
  // Cancel and releases what it holds for the caller.
  virtual void Closed() = 0;
};

// A file object that refuses every request until a derived object answers
// it: no property or event is found, streaming is no function of it, it
// makes no pins or allocators, and it keeps nothing to cancel or give up.
// Objects override only what they answer.
class TKsObjectRefusing : public TInterfacedObject, public IKsObject {
public:
  uint32_t Property(IKsIo*, uint32_t& AReturned) override {
    AReturned = 0;
    return ERROR_NOT_FOUND;
  }
  uint32_t EnableEvent(IKsIo*, uint32_t& AReturned) override {
    AReturned = 0;
    return ERROR_NOT_FOUND;
  }
  uint32_t DisableEvent(IKsIo*, uint32_t& AReturned) override {
    AReturned = 0;
    return ERROR_NOT_FOUND;
  }
  uint32_t Stream(IKsIo*, uint32_t& AReturned) override {
    AReturned = 0;
    return ERROR_INVALID_FUNCTION;
  }
  uint32_t PinCreate(const KSPIN_CONNECT*, uint32_t, uint32_t, IRef<IKsObject>&) override {
    return ERROR_NOT_SUPPORTED;
  }
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING&, IRef<IKsObject>&) override { return ERROR_NOT_SUPPORTED; }
  void Cancel(IKsIo*) override {}
  void Closed() override {}
};

// An event the caller handed to the driver (KSEVENTDATA.Event). The
// reference keeps the event alive after the caller closed its handle.
class IKsEventSignal : public virtual IInterface {
public:
  virtual void Set() = 0;
};

class IKsDriver : public virtual IInterface {
public:
  virtual std::string NameGet() = 0;
  // Opens APath when it names a device of this driver: 0 and the object, or
  // ERROR_FILE_NOT_FOUND when the path is not this driver's.
  virtual uint32_t Open(std::string_view APath, uint32_t ADesiredAccess, IRef<IKsObject>& AObject) = 0;
};

// Drivers are asked in registration order. Registering a driver twice
// changes nothing.
void KsDriverRegister(const IRef<IKsDriver>& ADriver);
// False when the driver was not registered. Handles already open stay open.
bool KsDriverUnregister(IKsDriver* ADriver);

// The answer rule for a fixed answer of ASize bytes at AData: a size query
// (no output, size 0) gives ERROR_MORE_DATA with AReturned = ASize; an
// output shorter than ASize gives ERROR_INSUFFICIENT_BUFFER (AReturned =
// ASize); else the bytes are copied and AReturned = ASize.
uint32_t KsAnswer(const TKsIoRequest& ARequest, const void* AData, uint32_t ASize, uint32_t& AReturned);

// A record read out of a caller's buffer at AOffset; the buffer need not be
// aligned for T.
template <class T>
T KsRead(const void* AData, size_t AOffset = 0) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(AData) + AOffset, sizeof(T));
  return value;
}

// AValue's bytes at the end of ABuffer, as an answer lays them out.
template <class T>
void KsAppend(std::vector<uint8_t>& ABuffer, const T& AValue) {
  const auto* p = reinterpret_cast<const uint8_t*>(&AValue);
  ABuffer.insert(ABuffer.end(), p, p + sizeof(T));
}

// KsAnswer for an answer built in a buffer.
uint32_t KsAnswerBytes(const TKsIoRequest& ARequest, const std::vector<uint8_t>& ABytes, uint32_t& AReturned);

// A KSMULTIPLE_ITEM list of fixed-size items.
template <class T>
uint32_t KsAnswerItems(const TKsIoRequest& ARequest, const std::vector<T>& AItems, uint32_t& AReturned) {
  std::vector<uint8_t> bytes;
  KsAppend(bytes, KSMULTIPLE_ITEM{static_cast<uint32_t>(sizeof(KSMULTIPLE_ITEM) + sizeof(T) * AItems.size()),
                                  static_cast<uint32_t>(AItems.size())});
  for (const T& item : AItems) KsAppend(bytes, item);
  return KsAnswerBytes(ARequest, bytes, AReturned);
}

// A KSMULTIPLE_ITEM list of data ranges, each in its own FormatSize (at most
// the record), one after the other.
uint32_t KsAnswerRanges(const TKsIoRequest& ARequest, const std::vector<KSDATARANGE_AUDIO>& ARanges,
                        uint32_t& AReturned);

// A zero-terminated UTF-16 string; an empty text is a name the object does
// not have (ERROR_NOT_FOUND).
uint32_t KsAnswerString(const TKsIoRequest& ARequest, const std::string& AText, uint32_t& AReturned);

// The topology set of a filter (KSPROPSETID_Topology, gets only): its
// categories, its nodes' types (TNode has Type and Name), their names
// (asked with a KSP_NODE) and the connections between them.
template <class TNode>
uint32_t KsAnswerTopology(const TKsIoRequest& ARequest, const std::vector<TGUID>& ACategories,
                          const std::vector<TNode>& ANodes, const std::vector<KSTOPOLOGY_CONNECTION>& AConnections,
                          uint32_t& AReturned);

// A set-support query (KSPROPERTY_TYPE_SETSUPPORT) against the sets ASets:
// the null set asks for the list itself, a plain array of identifiers; any
// other set is ERROR_SUCCESS when listed, else ERROR_NOT_FOUND.
uint32_t KsAnswerSetSupport(const TKsIoRequest& ARequest, const std::vector<TGUID>& ASets, uint32_t& AReturned);

// The basic-support description of a property that callers may get and
// set: a KSPROPERTY_DESCRIPTION of the automation value type AValueType,
// one member group AMembers and its stepped ranges ASteps.
std::vector<uint8_t> KsBasicSupportDescription(uint32_t AValueType, const KSPROPERTY_MEMBERSHEADER& AMembers,
                                               const std::vector<KSPROPERTY_STEPPING_LONG>& ASteps);

// A basic-support query answered with ADescription: a size query gives
// ERROR_MORE_DATA with the full size; a 4-byte output gets the access flags
// alone, as drivers answer such a probe; an output shorter than the header
// gives ERROR_INSUFFICIENT_BUFFER with the full size; an output that holds
// the header but not the whole description gets the header alone, whose
// size field tells the caller how much to ask for.
uint32_t KsAnswerBasicSupport(const TKsIoRequest& ARequest, const std::vector<uint8_t>& ADescription,
                              uint32_t& AReturned);

// A plain get (or set): that flag alone among get, set and basic support.
// Other flags count against nothing; a caller that must ignore the topology
// flag masks it out first.
bool KsPropertyIsGet(uint32_t AFlags);
bool KsPropertyIsSet(uint32_t AFlags);

template <class TNode>
uint32_t KsAnswerTopology(const TKsIoRequest& ARequest, const std::vector<TGUID>& ACategories,
                          const std::vector<TNode>& ANodes, const std::vector<KSTOPOLOGY_CONNECTION>& AConnections,
                          uint32_t& AReturned) {
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  if (!KsPropertyIsGet(property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY)) return ERROR_NOT_FOUND;
  switch (property.Id) {
    case KSPROPERTY_TOPOLOGY_CATEGORIES:
      return KsAnswerItems(ARequest, ACategories, AReturned);
    case KSPROPERTY_TOPOLOGY_NODES: {
      std::vector<TGUID> types;
      for (const TNode& node : ANodes) types.push_back(node.Type);
      return KsAnswerItems(ARequest, types, AReturned);
    }
    case KSPROPERTY_TOPOLOGY_CONNECTIONS:
      return KsAnswerItems(ARequest, AConnections, AReturned);
    case KSPROPERTY_TOPOLOGY_NAME: {
      if (ARequest.InputSize < sizeof(KSP_NODE)) return ERROR_INVALID_PARAMETER;
      const uint32_t node = KsRead<KSP_NODE>(ARequest.Input).NodeId;
      if (node >= ANodes.size()) return ERROR_NOT_FOUND;
      return KsAnswerString(ARequest, ANodes[node].Name, AReturned);
    }
    default:
      return ERROR_NOT_FOUND;
  }
}

// A data format as a connection or a proposal carries it: a KSDATAFORMAT
// followed by a WAVEFORMATEX, or by a whole WAVEFORMATEXTENSIBLE when the
// tag says so.
struct TKsWaveFormat {
  KSDATAFORMAT Header{};
  WAVEFORMATEX Wave{};
  bool Extensible = false;
  WAVEFORMATEXTENSIBLE Ext{};
};

// Reads the format record of ASize bytes at AData and checks its layout:
// ERROR_INVALID_PARAMETER for a record cut short or sized wrongly,
// ERROR_NO_MATCH for one that is not audio described by a wave format.
// Whether the values make sense and fit the pin is the driver's to check.
uint32_t KsWaveFormatRead(const void* AData, uint32_t ASize, TKsWaveFormat& AFormat);

// The event behind a handle the caller passed (null when AEvent is not an
// open event handle).
IRef<IKsEventSignal> KsEventSignalGet(HANDLE AEvent);

}  // namespace kyx
