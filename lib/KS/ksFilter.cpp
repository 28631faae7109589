/*
 * Opens audio device interfaces as kernel-streaming filters and shares them through a process-wide
 * registry keyed by device path. A lookup goes from KSFilterByDevicePathGet to the registry, which
 * returns the open filter, reopens a closed one or registers a fresh one. Pins, topology, pin
 * count and linked paths are made on first request, and Open discards them. Closing the handle
 * calls back into the filter, which tells observers and quiets its parts before the handle goes.
 * The registry stores plain pointers without owning references, so a dying filter has to remove
 * its own entry.
 */
#include "lib/KS/ksFilter.h"

#include "lib/Common/kyxStringUtils.h"
#include "lib/KS/SetupApi.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksNodeEvents.h"
#include "lib/KS/ksTopology.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxKSFilter) {}
KYX_IMPLEMENT_CLASS(TkyxKSFilters) {}

namespace {

// The path must be longer than the prefix, so a path consisting of the prefix alone does not
// match. Letter case is ignored.
bool ksFilterPrefixCheck(const std::string& APath, std::string_view APrefix) {
  return APath.size() > APrefix.size() && SameText(std::string_view(APath).substr(0, APrefix.size()), APrefix);
}

size_t ksFilterLeadingSeparators(std::string_view AText) {
  size_t n = 0;
  while (n < AText.size() && (AText[n] == '\\' || AText[n] == '?')) ++n;
  return n;
}

}  // namespace

// --- The filter's kernel-streaming object ---------------------------------------------

TkyxKSUser_Filter::TkyxKSUser_Filter(TkyxKSFilter* AFilter) : TkyxKSUser(nullptr, AFilter), FFilter(AFilter) {}

void TkyxKSUser_Filter::ClosingNotify() {
  FFilter->ClosingNotifyInternal();
  TkyxKSUser::ClosingNotify();
}

void TkyxKSUser_Filter::ClosedNotify() {
  TkyxKSUser::ClosedNotify();
  FFilter->ClosedNotifyInternal();
}

// --- Filter ---------------------------------------------------------------------------

TkyxKSFilter::TkyxKSFilter() : FKS(this) {}

TkyxKSFilter::~TkyxKSFilter() = default;

IRef<IkyxKSFilter> TkyxKSFilter::CoCreate(const std::string& APath) {
  // The reference comes first: the open announces the filter to observers,
  // which take and drop references of their own.
  auto* filter = Create<TkyxKSFilter>();
  IRef<IkyxKSFilter> result(filter);
  filter->Open(APath);
  return result;
}

void TkyxKSFilter::BeforeDestruction() {
  // Releases made by the parts being freed must not free this object again.
  FRefCount.fetch_add(1, std::memory_order_acq_rel);
  // The entry goes first, so ItemGet cannot find this filter while its parts are being freed. The
  // registry may already have been released, hence the null test.
  if (IkyxKSFilters* registry = KSFilters()) registry->FilterDeletedNotify(this);
  // Topology and pins go before the handle here, so the closing callback finds an empty pin list
  // and no topology and has only the observers left to tell.
  TopologyFree();
  PinsClear();
  FKS.Close();
  FLinkPaths.reset();
  TInterfacedObject::BeforeDestruction();
}

HRESULT TkyxKSFilter::Open(const std::string& APath) {
  if (FKS.IsValidCheck() && FPath == APath) return S_FALSE;
  // Closing comes before FPath changes and before the pins are freed: the closing callback walks
  // FPins and FTopology, and observers asking for the path still get the old one.
  if (FKS.IsValidCheck()) FKS.Close();
  FPath = APath;
  if (ksFilterPrefixCheck(APath, "\\\\?\\usb#"))
    FDeviceBus = kyxksfdbUSB;
  else if (ksFilterPrefixCheck(APath, "\\\\?\\hdaudio#"))
    FDeviceBus = kyxksfdbHDAudio;
  else
    FDeviceBus = kyxksfdbStandard;
  PinsClear();
  TopologyFree();
  FLinkPaths.reset();
  // The handle is opened for overlapped I/O, so requests sent on it have to supply an OVERLAPPED
  // structure.
  const HANDLE handle = ks::CreateFileW(APath, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                        ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
  FKS.HandleSet(handle);
  const HRESULT hr = FKS.LastOSErrorResultGet(handle == INVALID_HANDLE_VALUE);
  // 0xFFFFFFFF marks the count as unread, so the next PinCountGet asks the new handle instead of
  // returning the previous device's number.
  FPinCount = 0xFFFFFFFFu;
  if (SUCCEEDED(hr)) FilterStateNotify(true);
  return hr;
}

void TkyxKSFilter::FilterStateNotify(bool AActive) {
  // An observer may drop the last outside reference during the call; this local one keeps the
  // filter alive until all have been told.
  IRef<IkyxKSFilter> self(static_cast<IkyxKSFilter*>(this));
  ObserversFilterStateNotify(self, AActive);
}

// Observers hear of the close first, while pins and topology are still working. A running pin is
// stopped before its handle is closed; a pin in another state is closed directly.
void TkyxKSFilter::ClosingNotifyInternal() {
  FilterStateNotify(false);
  for (TkyxKSFilterPin* pin : FPins) {
    if (TkyxKSFilterPinIO* io = pin->IO(); io != nullptr && io->IsValidCheck()) {
      if (io->StateGet() == KSSTATE_RUN) io->StateSet(KSSTATE_STOP);
      io->Close();
    }
    if (pin->Events() != nullptr) pin->Events()->DisableAll();
  }
  if (FTopology != nullptr) FTopology->NodeEventsDisable();
}

void TkyxKSFilter::ClosedNotifyInternal() { FPinCount = 0xFFFFFFFFu; }

void TkyxKSFilter::PinsClear() {
  std::vector<TkyxKSFilterPin*> pins;
  // The list is emptied before any pin is deleted, so code reached from a pin's destructor never
  // sees a half-freed list. Pins are deleted from the highest id down.
  pins.swap(FPins);
  for (auto it = pins.rbegin(); it != pins.rend(); ++it) delete *it;
}

bool TkyxKSFilter::PartsHeld() const {
  for (const TkyxKSFilterPin* pin : FPins)
    if (pin->RefCount() > 0) return true;
  return FTopology != nullptr && FTopology->RefCount() > 0;
}

void TkyxKSFilter::TopologyFree() {
  TkyxKSFilterTopology* topology = FTopology;
  // The field is cleared before the delete, so nothing called during destruction can reach the
  // dying topology through it.
  FTopology = nullptr;
  delete topology;
}

uint32_t TkyxKSFilter::PinCountGet() {
  if (FPinCount != 0xFFFFFFFFu) return FPinCount;
  KSPROPERTY request{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  uint32_t count = 0;
  // A failed read is not stored, so the next call asks the driver again.
  if (FAILED(FKS.PropertyIOControl(&request, sizeof(request), &count, sizeof(count), TypeInfo<TKSPROPERTY_PIN>())))
    return 0xFFFFFFFFu;
  FPinCount = count;
  return count;
}

IRef<IkyxKSFilterPin> TkyxKSFilter::PinGet(uint32_t APinId) {
  const uint32_t count = PinCountGet();
  if (count == 0xFFFFFFFFu || APinId >= count)
    throw EListError(Format("PinId %d is out of bounds", {static_cast<int64_t>(APinId)}));
  // A pin's id is its index in FPins, so gaps are not allowed: asking an empty list for pin 2
  // makes pins 0, 1 and 2.
  while (FPins.size() <= APinId) {
    auto* pin = Create<TkyxKSFilterPin>(this, static_cast<uint32_t>(FPins.size()));
    try {
      FPins.push_back(pin);
    } catch (...) {
      // Until push_back succeeds the list does not own the pin, so it is deleted here before the
      // exception goes on.
      delete pin;
      throw;
    }
  }
  TkyxKSFilterPin* pin = FPins[APinId];
  KYX_ASSERT(pin->IdGet() == APinId);
  return IRef<IkyxKSFilterPin>(static_cast<IkyxKSFilterPin*>(pin));
}

IRef<IkyxKSFilterTopology> TkyxKSFilter::TopologyGet() {
  if (FTopology == nullptr)
    FTopology = Create<TkyxKSFilterTopology>(static_cast<IInterface*>(static_cast<IkyxKSFilter*>(this)),
                                             static_cast<TkyxKSUser*>(&FKS));
  return IRef<IkyxKSFilterTopology>(static_cast<IkyxKSFilterTopology*>(FTopology));
}

HRESULT TkyxKSFilter::ComponentIDGet(KSCOMPONENTID& AComponentID) {
  KSPROPERTY request{KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET};
  return FKS.PropertyIOControl(&request, sizeof(request), &AComponentID, sizeof(AComponentID),
                               TypeInfo<TKSPROPERTY_GENERAL>());
}

HRESULT TkyxKSFilter::SysAudioPropertyGet_Fixed(TKSPROPERTY_SYSAUDIO APropID, void* AValue, uint32_t ASize) {
  KSPROPERTY request{KSPROPSETID_Sysaudio, APropID, KSPROPERTY_TYPE_GET};
  return FKS.PropertyIOControl(&request, sizeof(request), AValue, ASize, TypeInfo<TKSPROPERTY_SYSAUDIO>());
}

int32_t TkyxKSFilter::InterfaceAliasCheck(const TGUID& AAlias) {
  return kyxSetupDi_InterfaceAliasCheck(FPath, AAlias) ? -1 : 0;
}

int32_t TkyxKSFilter::IsPreferredWaveInCheck() { return InterfaceAliasCheck(KSCATEGORY_PREFERRED_WAVEIN_DEVICE); }

int32_t TkyxKSFilter::IsPreferredWaveOutCheck() { return InterfaceAliasCheck(KSCATEGORY_PREFERRED_WAVEOUT_DEVICE); }

int32_t TkyxKSFilter::SupportsRealtimeCheck() {
  // An empty Variant means not asked yet, which keeps a stored false distinct from no answer. Open
  // does not reset it.
  if (FSupportsRealtime.Type() == varEmpty) FSupportsRealtime = Variant(InterfaceAliasCheck(KSCATEGORY_REALTIME) != 0);
  return FSupportsRealtime.AsBoolean() ? -1 : 0;
}

void TkyxKSFilter::LinkPathsBuild() {
  if (FLinkPaths) return;
  FLinkPaths = std::make_unique<TStringList>(false);
  FLinkPaths->SetCaseSensitive(false);
  size_t prefix = std::string::npos;
  const uint32_t count = PinCountGet();
  for (uint32_t id = 0; id < count; ++id) {
    std::string name;
    uint32_t linkedPin = 0;
    // Pins that report no physical connection add nothing to the list.
    if (FAILED(PinGet(id)->PhysicalConnectionGet(name, linkedPin)) || name.empty()) continue;
    if (prefix == std::string::npos) prefix = ksFilterLeadingSeparators(FPath);
    // A kernel-style link ("\??\...") becomes a device path ("\\?\...").
    const std::string lower = LowerCase(name);
    const std::string path = FPath.substr(0, prefix) + lower.substr(ksFilterLeadingSeparators(lower));
    if (FLinkPaths->IndexOf(path) < 0) FLinkPaths->Add(path);
  }
}

int32_t TkyxKSFilter::LinkPathCountGet() {
  LinkPathsBuild();
  return FLinkPaths->Count();
}

std::string TkyxKSFilter::LinkPathGet(int32_t AIndex) {
  LinkPathsBuild();
  return FLinkPaths->Strings(AIndex);
}

// --- Registry -------------------------------------------------------------------------

TkyxKSFilters::TkyxKSFilters() : FItems(SortedStringListCreate(false)) {}

TkyxKSFilters::~TkyxKSFilters() = default;

void TkyxKSFilters::FilterDeletedNotify(TkyxKSFilter* AFilter) {
  if (AFilter == nullptr) return;
  TCriticalSectionGuard guard(FItemsCS);
  // The search is by object, not by path. A closed filter that was replaced shares its path with
  // the fresh one, and its end must leave the fresh entry in place. Finding nothing is normal, for
  // instance for a filter made by CoCreate.
  for (int32_t i = 0; i < FItems->Count(); ++i)
    if (FItems->Objects(i) == AFilter) {
      FItems->Delete(i);
      return;
    }
}

IRef<IkyxKSFilter> TkyxKSFilters::ItemGet(const std::string& APath) {
  // The lock is held across Open as well, so two threads asking for the same new path get one
  // filter, and observers are called with the lock held.
  TCriticalSectionGuard guard(FItemsCS);
  int32_t index = -1;
  if (FItems->Find(APath, index)) {
    auto* filter = static_cast<TkyxKSFilter*>(FItems->Objects(index));
    IRef<IkyxKSFilter> result(static_cast<IkyxKSFilter*>(filter));
    if (filter->IsValidCheck()) return result;
    // Closed by one of its holders while others still hold its pins or its
    // topology: opening it again in place would free what they hold. A fresh
    // filter takes the entry; the closed one lives on for them.
    if (!filter->PartsHeld() && SUCCEEDED(filter->Open(APath))) return result;
  }
  auto* fresh = Create<TkyxKSFilter>();
  IRef<IkyxKSFilter> result(static_cast<IkyxKSFilter*>(fresh));
  // When the open fails, the fresh filter is returned unregistered and the caller sees the failure
  // through IsValidCheck.
  if (SUCCEEDED(fresh->Open(APath))) {
    // A filter that could not be reopened gives its entry to the fresh one;
    // it lives on only as long as its holders' references.
    if (FItems->Find(APath, index)) FItems->Delete(index);
    FItems->AddObject(APath, fresh);
  }
  return result;
}

int32_t TkyxKSFilters::Count() {
  TCriticalSectionGuard guard(FItemsCS);
  return FItems->Count();
}

// --- Module ---------------------------------------------------------------------------

namespace {
std::atomic<IkyxKSFilters*> ksFilterRegistry{nullptr};
}  // namespace

IkyxKSFilters* KSFilters() { return ksFilterRegistry.load(std::memory_order_acquire); }

IRef<IkyxKSFilter> KSFilterByDevicePathGet(const std::string& APath) {
  IkyxKSFilters* registry = KSFilters();
  KYX_ASSERT(registry != nullptr);
  return registry->ItemGet(APath);
}

void KSFiltersCreate() {
  if (KSFilters() != nullptr) return;
  IkyxKSFilters* registry = Create<TkyxKSFilters>();
  // This reference belongs to the module and is given back in KSFiltersRelease. It is taken before
  // the pointer is published.
  registry->_AddRef();
  ksFilterRegistry.store(registry, std::memory_order_release);
}

void KSFiltersRelease() {
  // The pointer is cleared before the release, so filters that outlive the registry get null from
  // KSFilters and skip their removal.
  if (IkyxKSFilters* registry = ksFilterRegistry.exchange(nullptr, std::memory_order_acq_rel)) registry->_Release();
}

}  // namespace kyx
