/*
 * Holds the process-wide list of drivers and the helpers with which a driver reads a caller's
 * records and writes its answers. Adding, removing and listing drivers share one mutex, and
 * callers get a copy of the list to walk without it. Range lists, strings and set lists are first
 * laid out as bytes and then go through KsAnswer, which settles size queries and short outputs in
 * one place. Basic support has its own path, because there a short output can still get a partial
 * answer.
 */
#include "platform/ks/KsDriver.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ks/KsHandleTable.h"
#include "platform/rtl/CodePages.h"

namespace kyx {

namespace {

// Lock guards Drivers, whose order is the order of registration and so the order in which drivers
// are asked.
struct TKsDriverRegistry {
  std::mutex Lock;
  std::vector<IRef<IKsDriver>> Drivers;
};

// Never destroyed: drivers may be asked while the process exits.
TKsDriverRegistry& KsDriverRegistryGet() {
  static TKsDriverRegistry* registry = new TKsDriverRegistry;
  return *registry;
}

}  // namespace

void KsDriverRegister(const IRef<IKsDriver>& ADriver) {
  if (!ADriver) return;
  TKsDriverRegistry& registry = KsDriverRegistryGet();
  std::lock_guard guard(registry.Lock);
  if (std::find(registry.Drivers.begin(), registry.Drivers.end(), ADriver) == registry.Drivers.end())
    registry.Drivers.push_back(ADriver);
}

bool KsDriverUnregister(IKsDriver* ADriver) {
  TKsDriverRegistry& registry = KsDriverRegistryGet();
  // Locals are destroyed in reverse order, so this reference, declared before the guard, goes
  // after the unlock. If it is the last one, the driver's destructor can then call the registry
  // without blocking on a mutex its own thread holds.
  IRef<IKsDriver> removed;  // released after the lock
  std::lock_guard guard(registry.Lock);
  auto it = std::find_if(registry.Drivers.begin(), registry.Drivers.end(),
                         [ADriver](const IRef<IKsDriver>& AItem) { return AItem.get() == ADriver; });
  if (it == registry.Drivers.end()) return false;
  removed = std::move(*it);
  registry.Drivers.erase(it);
  return true;
}

namespace ks {

std::vector<IRef<IKsDriver>> KsDriversGet() {
  TKsDriverRegistry& registry = KsDriverRegistryGet();
  std::lock_guard guard(registry.Lock);
  // The copy is complete before the guard unlocks. Its references keep each driver alive for the
  // caller even if it is unregistered meanwhile.
  return registry.Drivers;
}

}  // namespace ks

uint32_t KsAnswer(const TKsIoRequest& ARequest, const void* AData, uint32_t ASize, uint32_t& AReturned) {
  // Set before the checks, so that both refusals also tell the caller the size needed.
  AReturned = ASize;
  // An empty answer is no reason to ask again: with ASize 0 a size query falls through to success
  // with 0 bytes.
  if (ARequest.Output == nullptr && ARequest.OutputSize == 0 && ASize > 0) return ERROR_MORE_DATA;
  if (ARequest.OutputSize < ASize) return ERROR_INSUFFICIENT_BUFFER;
  // An empty vector may give a null AData, which memcpy must not get even for 0 bytes.
  if (ASize > 0) std::memcpy(ARequest.Output, AData, ASize);
  return ERROR_SUCCESS;
}

uint32_t KsAnswerBytes(const TKsIoRequest& ARequest, const std::vector<uint8_t>& ABytes, uint32_t& AReturned) {
  return KsAnswer(ARequest, ABytes.data(), static_cast<uint32_t>(ABytes.size()), AReturned);
}

uint32_t KsAnswerRanges(const TKsIoRequest& ARequest, const std::vector<KSDATARANGE_AUDIO>& ARanges,
                        uint32_t& AReturned) {
  // Leaves room for the list header, which is filled in last because the total is known only after
  // the ranges are appended. Ranges of 64 and 80 bytes after the 8-byte header give a size of 152
  // and a count of 2.
  std::vector<uint8_t> bytes(sizeof(KSMULTIPLE_ITEM));
  for (const KSDATARANGE_AUDIO& range : ARanges) {
    const auto* p = reinterpret_cast<const uint8_t*>(&range);
    // The cap keeps the copy inside the record when FormatSize claims more than it holds.
    const uint32_t size = std::min<uint32_t>(range.DataRange.FormatSize, sizeof(range));
    bytes.insert(bytes.end(), p, p + size);
  }
  const KSMULTIPLE_ITEM header{static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(ARanges.size())};
  std::memcpy(bytes.data(), &header, sizeof(header));
  return KsAnswerBytes(ARequest, bytes, AReturned);
}

uint32_t KsAnswerString(const TKsIoRequest& ARequest, const std::string& AText, uint32_t& AReturned) {
  if (AText.empty()) return ERROR_NOT_FOUND;
  std::string wide = Utf8ToUtf16LE(AText);
  // The string holds bytes, so the terminating UTF-16 unit takes two zeros; "Mic" becomes 6 + 2 =
  // 8 bytes.
  wide.append(2, '\0');
  return KsAnswer(ARequest, wide.data(), static_cast<uint32_t>(wide.size()), AReturned);
}

uint32_t KsAnswerSetSupport(const TKsIoRequest& ARequest, const std::vector<TGUID>& ASets, uint32_t& AReturned) {
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  if (property.Set == TGUID{}) {
    std::vector<uint8_t> bytes;
    // No count precedes the identifiers; the caller derives it from the returned size, 32 bytes
    // for two sets.
    for (const TGUID& set : ASets) KsAppend(bytes, set);
    return KsAnswerBytes(ARequest, bytes, AReturned);
  }
  AReturned = 0;
  return std::find(ASets.begin(), ASets.end(), property.Set) != ASets.end() ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}

std::vector<uint8_t> KsBasicSupportDescription(uint32_t AValueType, const KSPROPERTY_MEMBERSHEADER& AMembers,
                                               const std::vector<KSPROPERTY_STEPPING_LONG>& ASteps) {
  KSPROPERTY_DESCRIPTION header{};
  header.AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
  // Must equal the bytes appended below, since a caller that received only the header sizes its
  // next request by it.
  header.DescriptionSize = static_cast<uint32_t>(sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                                                 ASteps.size() * sizeof(KSPROPERTY_STEPPING_LONG));
  header.PropTypeSet = {KSPROPTYPESETID_General, AValueType, 0};
  header.MembersListCount = 1;
  std::vector<uint8_t> bytes;
  KsAppend(bytes, header);
  KsAppend(bytes, AMembers);
  for (const auto& step : ASteps) KsAppend(bytes, step);
  return bytes;
}

uint32_t KsAnswerBasicSupport(const TKsIoRequest& ARequest, const std::vector<uint8_t>& ADescription,
                              uint32_t& AReturned) {
  const auto full = static_cast<uint32_t>(ADescription.size());
  if (ARequest.Output == nullptr && ARequest.OutputSize == 0) {
    AReturned = full;
    return ERROR_MORE_DATA;
  }
  // Tested before the header-size check, which would otherwise refuse a 4-byte output. AccessFlags
  // is the first field of the description, so its first four bytes are the answer.
  if (ARequest.OutputSize == sizeof(uint32_t)) {
    std::memcpy(ARequest.Output, ADescription.data(), sizeof(uint32_t));
    AReturned = sizeof(uint32_t);
    return ERROR_SUCCESS;
  }
  if (ARequest.OutputSize < sizeof(KSPROPERTY_DESCRIPTION)) {
    AReturned = full;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // Either everything or just the header, never a cut member list: for a 72-byte description with
  // a 40-byte header, an output of 56 bytes gets 40.
  const uint32_t size = ARequest.OutputSize >= full ? full : static_cast<uint32_t>(sizeof(KSPROPERTY_DESCRIPTION));
  std::memcpy(ARequest.Output, ADescription.data(), size);
  AReturned = size;
  return ERROR_SUCCESS;
}

bool KsPropertyIsGet(uint32_t AFlags) {
  return (AFlags & KSPROPERTY_TYPE_GET) != 0 && (AFlags & (KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT)) == 0;
}

bool KsPropertyIsSet(uint32_t AFlags) {
  return (AFlags & KSPROPERTY_TYPE_SET) != 0 && (AFlags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT)) == 0;
}

uint32_t KsWaveFormatRead(const void* AData, uint32_t ASize, TKsWaveFormat& AFormat) {
  if (AData == nullptr || ASize < sizeof(KSDATAFORMAT)) return ERROR_INVALID_PARAMETER;
  AFormat.Header = KsRead<KSDATAFORMAT>(AData);
  const KSDATAFORMAT& header = AFormat.Header;
  // FormatSize may be smaller than ASize, as other data can follow the format, but it must cover
  // both records read here.
  if (header.FormatSize > ASize || header.FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX))
    return ERROR_INVALID_PARAMETER;
  if (header.MajorFormat != KSDATAFORMAT_TYPE_AUDIO || header.Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
    return ERROR_NO_MATCH;
  AFormat.Wave = KsRead<WAVEFORMATEX>(AData, sizeof(KSDATAFORMAT));
  AFormat.Extensible = AFormat.Wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  if (AFormat.Extensible) {
    if (AFormat.Wave.cbSize < WAVEFORMATEXTENSIBLE_EXTRA_SIZE ||
        header.FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE))
      return ERROR_INVALID_PARAMETER;
    // Read from the same offset as Wave, because the extensible record begins with the plain one;
    // the check above ensures that its longer tail lies within the format.
    AFormat.Ext = KsRead<WAVEFORMATEXTENSIBLE>(AData, sizeof(KSDATAFORMAT));
  }
  return ERROR_SUCCESS;
}

// The temporary from KsEventGet lives until the end of the expression, so the new reference is
// taken before that one is dropped.
IRef<IKsEventSignal> KsEventSignalGet(HANDLE AEvent) { return IRef<IKsEventSignal>(ks::KsEventGet(AEvent).get()); }

}  // namespace kyx
