/*
 * Represents one pin of a kernel streaming filter: it reads the pin's properties from the driver,
 * judges whether the pin can be opened, and owns the pin I/O object that streams through it.
 * Property reads go through FKS; answers of variable length take two requests, one for the size
 * and one for the data. The pin I/O is made on first use by IOCreate, which picks a stub, a
 * real-time or a block variant from what the driver supports. A format change event leads to
 * IOReset, which drops the cached data ranges, rebuilds the pin I/O and brings it back to its
 * former format and state. FIO_ marks the current pin I/O, and both freeing and rebuilding depend
 * on it.
 */
#include "lib/KS/ksFilterPin.h"

#include <cstring>
#include <exception>

#include "lib/KS/ksEvents.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksFilterPinIO_Block.h"
#include "lib/KS/ksFilterPinIO_RealTime.h"
#include "lib/KS/ksPinFormatOptionLogs.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MemoryMappedFile.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxKSFilterPinInstantiation, "kyxksfpiPossible", "kyxksfpiOK", "kyxksfpiBlocked",
                  "kyxksfpiBlockedByAnotherInstanceInThisProcess", "kyxksfpiHardware", "kyxksfpiDeviceNotReady",
                  "kyxksfpiDeviceNotFunctioning", "kyxksfpiNoInstanceInformationAvailable")

KYX_IMPLEMENT_CLASS(TkyxKSFilterPinIO) {}
KYX_IMPLEMENT_CLASS(TkyxKSFilterPinIO_Stub) {}
KYX_IMPLEMENT_CLASS(TkyxKSFilterPin) {}

namespace {

constexpr uint32_t CksFilterPin_ErrorUnidentified = 1287;  // ERROR_UNIDENTIFIED_ERROR
// The HRESULT form of the Win32 error ERROR_NOT_FOUND: 0x490 is 1168. InstancesRead takes it as
// final and stops asking.
constexpr HRESULT CksFilterPin_NotFound = HRESULT(0x80070490);
constexpr uint32_t CksFilterPin_JackSize = sizeof(KSJACK_DESCRIPTION);

// The check sits in a helper because the result feeds the base class initializer, which runs
// before the constructor body could test the pointer.
IInterface* ksFilterPin_PinController(TkyxKSFilterPin* APin) {
  KYX_ASSERT_MSG(APin != nullptr, "Pin I/O without pin");
  return static_cast<IkyxKSFilterPin*>(APin);
}

IInterface* ksFilterPin_FilterController(TkyxKSFilter* AFilter) {
  KYX_ASSERT_MSG(AFilter != nullptr, "Pin without filter");
  return static_cast<IkyxKSFilter*>(AFilter);
}

}  // namespace

// --- Pin I/O base --------------------------------------------------------------------

TkyxKSFilterPinIO::TkyxKSFilterPinIO(TkyxKSFilterPin* APin)
    : TkyxKSContainedObjectGuarded(ksFilterPin_PinController(APin)), FPin(APin) {
  KYX_ASSERT_MSG(!APin->IsDestroying(), "Pin I/O for a pin being destroyed");
}

// With a count of 0, kyxKSFilterPinInstantiationDecide starts no retry hold, so a pin I/O that
// does not count its failures is never held back for want of resources.
int32_t TkyxKSFilterPinIO::Connect_LastResult_OccuredCount(int32_t /*AResult*/) { return 0; }

// Returns the position in AResults of the first code that has occurred, by the order of the list
// and not by time. With {ERROR_NOT_READY, ERROR_GEN_FAILURE}, a pin I/O that only saw the second
// gives 1, and one that saw both gives 0. No match and a null AIO both give -1, so callers need
// not have a pin I/O.
int32_t TkyxKSFilterPinIO::Connect_LastResult_IndexOf(TkyxKSFilterPinIO* AIO, std::initializer_list<int32_t> AResults) {
  if (AIO == nullptr) return -1;
  int32_t index = 0;
  for (int32_t result : AResults) {
    if (AIO->Connect_LastResult_Occured(result)) return index;
    ++index;
  }
  return -1;
}

IRef<IkyxKSFilterPin> TkyxKSFilterPinIO::PinGet() {
  return FPin != nullptr ? IRef<IkyxKSFilterPin>(static_cast<IkyxKSFilterPin*>(FPin)) : IRef<IkyxKSFilterPin>();
}

void TkyxKSFilterPinIO::LastReferenceReleased(int32_t /*AControllerCount*/) {
  // Still the pin's current pin I/O: the pin frees it.
  if (FPin != nullptr && FPin->IO() == this) return;
  // PinClear has cut the link, and whoever called it deletes the object afterwards: IOCreate,
  // IOReset or the pin's destructor. Deleting here as well would free it twice.
  if (FPin == nullptr) return;
  delete this;
}

// Only an empty handler is accepted, so clearing the handler works on the stub as on a streaming
// pin I/O.
void TkyxKSFilterPinIO_Stub::HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) {
  KYX_ASSERT_MSG(!AHandler, "A pin that cannot stream takes no data handler");
}

// --- Pin: life --------------------------------------------------------------------------

TkyxKSFilterPin::TkyxKSFilterPin(TkyxKSFilter* AFilter, uint32_t AId)
    : TkyxKSContainedObjectGuarded(ksFilterPin_FilterController(AFilter)), FFilter(AFilter), FId(AId) {
  // Ids count from 0: with three pins, 0 to 2 are valid.
  KYX_ASSERT_MSG(AId < AFilter->PinCountGet(), "Pin id out of the filter's pin count");
  FKS = new TkyxKSUser(&AFilter->KS(), this);
  FStreamFormatOptions = new TkyxObjectList(true);
  FSupportedFormats_ = new TkyxObjectList(true);
  FEvents = new TkyxKSEvents(TkyxKSEventCreateMethod::Of(this, &TkyxKSFilterPin::EventCreate), {});
  FNotifyableImpl = TkyxNotifyableImpl::Setup(this, FChangeNotifications, FFreeNotifications);
}

TkyxKSFilterPin::~TkyxKSFilterPin() {
  // The events go first because their subscriptions hold methods of this pin, whose members are
  // freed below.
  delete FEvents;
  if (FIO_ != nullptr) {
    TkyxKSFilterPinIO* io = FIO_;
    // The pin I/O forgets the pin before it is deleted, so its own teardown cannot reach back into
    // a pin that is half gone.
    io->PinClear();
    FIO_ = nullptr;
    delete io;
  }
  delete FKS;
  delete FSupportedFormats_;
  delete FStreamFormatOptions;
  delete FNotifyableImpl;
  delete FChangeNotifications;
  delete FFreeNotifications;
}

void TkyxKSFilterPin::AfterConstruction() {
  // The state is Initializing while the base class finishes and becomes Ready only afterwards, so
  // observers can tell a pin still being set up from a usable one.
  FNotifyableImpl->StateSet(kyxposInitializing);
  TkyxKSContainedObjectGuarded::AfterConstruction();
  FNotifyableImpl->StateSet(kyxposReady);
  // A hold that ends now is no hold: the first evaluation with a failure count of 0 is not
  // delayed.
  FCache_BlockedRetryAfter = TkyxHighResolutionTimeProvider::GetCurrentTime();
  FCache_ErrorNoResources_Count = 0;
  // A pin that can stream logs its format verifications from the start; a
  // failure here frees the pin.
  if (IsIOSupportedCheck()) TkyxKSFilterPinStreamFormatTagOptionLoggers::PinCreatedNotify(this);
}

// Takes the pin out of use while all its members still exist. The state changes first, because
// EventSubscribe, IOCreate and OnFormatChange_Main refuse to work once IsDestroying is true;
// otherwise closing the pin I/O could set off a rebuild or a new subscription.
void TkyxKSFilterPin::BeforeDestruction() {
  FNotifyableImpl->StateSet(kyxposDestroying);
  // A streaming pin I/O closes its instance while it still knows its pin.
  if (FIO_ != nullptr && FIO_->IsValidCheck()) FIO_->Close();
  // From here on, releasing the last reference to the pin I/O frees nothing; the destructor does
  // that.
  if (FIO_ != nullptr) FIO_->PinClear();
  // Both handlers are removed without asking the FEvent_ flags.
  FEvents->Unsubscribe(KSEVENT_PINCAPS_FORMATCHANGE,
                       TkyxKSEventSubscriberMethod::Of(TkyxKSPinEventNotifyProc::Of(this, &TkyxKSFilterPin::OnFormatChange)));
  FEvents->Unsubscribe(KSEVENT_PINCAPS_JACKINFOCHANGE,
                       TkyxKSEventSubscriberMethod::Of(TkyxKSPinEventNotifyProc::Of(this, &TkyxKSFilterPin::OnJackInfoChange)));
  FEvents->ContextDetachAll();
  TkyxKSContainedObjectGuarded::BeforeDestruction();
}

bool TkyxKSFilterPin::IsDestroying() const {
  // The null test covers calls made before the constructor has set FNotifyableImpl, which it does
  // last. Such a pin counts as not being destroyed, and StateGet reports it as being created.
  return FNotifyableImpl != nullptr && FNotifyableImpl->StateGet() == kyxposDestroying;
}

// --- Pin: small interfaces ---------------------------------------------------------------

HANDLE TkyxKSFilterPin::HandleGet() { return FKS->HandleGet(); }
bool TkyxKSFilterPin::IsValidCheck() { return FKS->IsValidCheck(); }
uint32_t TkyxKSFilterPin::LastOSErrorCodeGet() { return FKS->LastOSErrorCodeGet(); }

TkyxPropertyChangeNotifications* TkyxKSFilterPin::ChangeNotificationsGet() {
  return FNotifyableImpl->ChangeNotificationsGet();
}
TkyxFreeNotifications* TkyxKSFilterPin::FreeNotificationsGet() { return FNotifyableImpl->FreeNotificationsGet(); }
TkyxPersistentObjectState TkyxKSFilterPin::StateGet() {
  return FNotifyableImpl != nullptr ? FNotifyableImpl->StateGet() : kyxposCreating;
}
bool TkyxKSFilterPin::IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                             const std::string& APropertyNameChanged, bool AExactMatch) {
  return FNotifyableImpl->IsSourceOfNotification(AInitiator, ANamesObserved, APropertyNameChanged, AExactMatch);
}

IRef<IkyxKSFilter> TkyxKSFilterPin::FilterGet() { return IRef<IkyxKSFilter>(static_cast<IkyxKSFilter*>(FFilter)); }

// --- Pin: events --------------------------------------------------------------------------

TkyxKSEventBase* TkyxKSFilterPin::EventCreate(uint32_t AEventId) {
  return new TkyxKSFilterPinEvent(TKSEVENT_PINCAPS_CHANGE(AEventId), this);
}

HRESULT TkyxKSFilterPin::EventSubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) {
  // BeforeDestruction takes the subscriptions down, so one added after that would not be removed
  // there. Unsubscribing stays allowed at any time.
  if (EkyxDestroyInProgress::Check(this) || IsDestroying()) return E_ACCESSDENIED;
  return FEvents->Subscribe(AEventId, TkyxKSEventSubscriberMethod::Of(AProc));
}

HRESULT TkyxKSFilterPin::EventUnsubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) {
  return FEvents->Unsubscribe(AEventId, TkyxKSEventSubscriberMethod::Of(AProc));
}

// The rebuild replaces the object, its format options and its supported
// formats, which the main thread uses without a lock (and across several
// calls, as when it stops and closes the instance): it runs there. The events
// thread waits for the main thread while it delivers the event, outside the
// event's subscriber lock, and the rebuild changes no subscription of this
// event (the pin stays subscribed once it is).
void TkyxKSFilterPin::OnFormatChange(const IRef<IkyxKSFilterPin>& APin) {
  IRef<IkyxThreadSynchronizeCmd> cmd = TkyxThreadSynchronizeCmdT_cIn1<IRef<IkyxKSFilterPin>>::CoCreate(
      TMethod<void(const IRef<IkyxKSFilterPin>&)>::Of(this, &TkyxKSFilterPin::OnFormatChange_Main), APin);
  // If the command could not be run through the synchronizer, the rebuild runs on the calling
  // thread rather than being lost.
  if (!cmd->Execute()) OnFormatChange_Main(APin);
}

void TkyxKSFilterPin::OnFormatChange_Main(const IRef<IkyxKSFilterPin>& /*APin*/) {
  // Destruction may have begun between the event and its turn on the main thread; IOReset would
  // then run into the assertion in IOCreate.
  if (IsDestroying()) return;
  IOReset();
}

// Nothing to do here: JackDescriptionsGet keeps no copy of the descriptions and asks the driver at
// each call, so there is no cache to drop.
void TkyxKSFilterPin::OnJackInfoChange(const IRef<IkyxKSFilterPin>& /*APin*/) {}

// --- Pin: property reads ---------------------------------------------------------------

void TkyxKSFilterPin::PropertyRequestInit(KSP_PIN& ARequest, uint32_t APropertyId) const {
  // The whole request is zeroed first, so that the fields not set here reach the driver as 0.
  ARequest = {};
  ARequest.Property = {KSPROPSETID_Pin, APropertyId, KSPROPERTY_TYPE_GET};
  ARequest.PinId = FId;
}

// Same request as PropertyRequestInit but in the jack property set. Property ids only have a
// meaning within their set, so the two must not be swapped.
void TkyxKSFilterPin::JackPropertyRequestInit(KSP_PIN& ARequest, uint32_t APropertyId) const {
  ARequest = {};
  ARequest.Property = {KSPROPSETID_Jack, APropertyId, KSPROPERTY_TYPE_GET};
  ARequest.PinId = FId;
}

HRESULT TkyxKSFilterPin::PropertyGet(uint32_t APropertyId, void* ABuffer, int32_t ASize) {
  KSP_PIN request;
  PropertyRequestInit(request, APropertyId);
  return FKS->PropertyIOControl(&request, sizeof(request), ABuffer, static_cast<uint32_t>(ASize),
                                TypeInfo<TKSPROPERTY_PIN>());
}

HRESULT TkyxKSFilterPin::PropertyULongGet(uint32_t APropertyId, uint32_t& AValue) {
  return PropertyGet(APropertyId, &AValue, sizeof(AValue));
}

TKSPIN_COMMUNICATION TkyxKSFilterPin::CommunicationGet() {
  // Both markers lead to a new request, so a failed read is tried again at the next call while a
  // good value is kept for the life of the pin. A failure is reported as KSPIN_COMMUNICATION_NONE,
  // which makes IsIOSupportedCheck false.
  if (FCache_Commulication != CKSPinCommunicationNotRead && FCache_Commulication != CKSPinCommunicationReadFailed)
    return FCache_Commulication;
  uint32_t value = 0;
  FCache_CommulicationStatus = PropertyULongGet(KSPROPERTY_PIN_COMMUNICATION, value);
  if (SUCCEEDED(FCache_CommulicationStatus)) {
    FCache_Commulication = value;
    return value;
  }
  FCache_Commulication = CKSPinCommunicationReadFailed;
  return KSPIN_COMMUNICATION_NONE;
}

HRESULT TkyxKSFilterPin::CommunicationStatusGet() {
  // Reads only if nothing was read yet. After a failure it returns the stored error without asking
  // again, unlike CommunicationGet.
  if (FCache_Commulication == CKSPinCommunicationNotRead) CommunicationGet();
  return FCache_CommulicationStatus;
}

TKSPIN_DATAFLOW TkyxKSFilterPin::DataFlowGet() {
  // The invalid value doubles as the mark for not read yet, so a failed read returns it and is
  // repeated at the next call.
  if (FCache_DataFlow == KSPIN_DATAFLOW_Invalid) {
    uint32_t value = 0;
    if (SUCCEEDED(PropertyULongGet(KSPROPERTY_PIN_DATAFLOW, value))) FCache_DataFlow = value;
  }
  return FCache_DataFlow;
}

TGUID TkyxKSFilterPin::CategoryGet() {
  // An all-zero category means not read yet. A pin that reports such a category, or fails to
  // answer, is asked at each call.
  if (FCache_Category == TGUID{}) PropertyGet(KSPROPERTY_PIN_CATEGORY, &FCache_Category, sizeof(FCache_Category));
  return FCache_Category;
}

// Reads a UTF-16 text in two requests, the first without a buffer to learn its size, and returns
// it as UTF-8. On failure AText stays empty; a driver that answers with a size of 0 gives the
// first result with an empty text, which may be a success.
HRESULT TkyxKSFilterPin::PropertyStringGet(uint32_t APropertyId, std::string& AText) {
  AText.clear();
  KSP_PIN request;
  PropertyRequestInit(request, APropertyId);
  uint32_t bytes = 0;
  HRESULT result = FKS->PropertyIOControl(&request, sizeof(request), nullptr, 0, bytes, TypeInfo<TKSPROPERTY_PIN>());
  if (bytes == 0 || FAILED(result)) return result;
  // Rounds down to whole UTF-16 units: 7 bytes give room for 6.
  std::string wide(bytes / 2 * 2, '\0');
  uint32_t returned = 0;
  result = FKS->PropertyIOControl(&request, sizeof(request), wide.data(), static_cast<uint32_t>(wide.size()), returned,
                                  TypeInfo<TKSPROPERTY_PIN>());
  if (FAILED(result)) return result;
  // The driver may return less than it announced; the rest would otherwise become zero characters
  // in the text.
  if (returned < wide.size()) wide.resize(returned / 2 * 2);
  // Drops one terminating zero unit, if there is one. "Mic" with its terminator takes 8 bytes and
  // leaves 6.
  if (wide.size() >= 2 && wide[wide.size() - 1] == '\0' && wide[wide.size() - 2] == '\0') wide.resize(wide.size() - 2);
  AText = Utf16LEToUtf8(wide);
  return result;
}

HRESULT TkyxKSFilterPin::NameGet(std::string& AName) { return PropertyStringGet(KSPROPERTY_PIN_NAME, AName); }

// ADefault replaces a failed read only; a name that was read but is empty is returned as empty.
std::string TkyxKSFilterPin::NameGetDefault(const std::string& ADefault) {
  std::string name;
  if (FAILED(NameGet(name))) return ADefault;
  return name;
}

std::string TkyxKSFilterPin::PropertyStringGetDefault(uint32_t APropertyId, const std::string& ADefault) {
  std::string text;
  if (SUCCEEDED(PropertyStringGet(APropertyId, text))) return text;
  // Taken right after the failed read, before another request through FKS can replace it.
  const int32_t code = static_cast<int32_t>(FKS->LastOSErrorCodeGet());
  // The placeholders in ADefault decide the arguments. A text with %d or %8x gets the error code
  // first and then the message, so a %s in it must follow the number; a text with only %s gets the
  // message alone; others are returned unchanged.
  if (ADefault.find("%d") != std::string::npos || ADefault.find("%8x") != std::string::npos)
    return Format(ADefault, {code, SysErrorMessage(code)});
  if (ADefault.find("%s") != std::string::npos) return Format(ADefault, {SysErrorMessage(code)});
  return ADefault;
}

// Reads an answer that starts with a KSMULTIPLE_ITEM header, size first and data second. An empty
// answer gives S_FALSE with no bytes, so callers must test ABytes as well as the result. The
// contents are not checked here: DataRangesGet, ksFilterPin_IdentifiersCopy and
// JackDescriptionsGet each do that for their own layout.
HRESULT TkyxKSFilterPin::MultipleItemRead(KSP_PIN& ARequest, std::vector<uint8_t>& ABytes) {
  ABytes.clear();
  uint32_t bytes = 0;
  HRESULT result = FKS->PropertyIOControl(&ARequest, sizeof(ARequest), nullptr, 0, bytes, TypeInfo<TKSPROPERTY_PIN>());
  if (bytes == 0 || FAILED(result)) return FAILED(result) ? result : S_FALSE;
  ABytes.assign(bytes, 0);
  uint32_t returned = 0;
  result = FKS->PropertyIOControl(&ARequest, sizeof(ARequest), ABytes.data(), bytes, returned,
                                  TypeInfo<TKSPROPERTY_PIN>());
  if (FAILED(result)) ABytes.clear();
  return result;
}

HRESULT TkyxKSFilterPin::DataRangesGet(TArrayOfIkyxKSDataRange& ADataRanges, bool AConstrained) {
  // Only the unconstrained list is cached, and S_FALSE tells that it came from the cache. IOReset
  // clears it, since a format change may alter the ranges. The constrained list is read from the
  // driver each time.
  if (!AConstrained && !FDataRanges.empty()) {
    ADataRanges = FDataRanges;
    return S_FALSE;
  }
  ADataRanges.clear();
  KSP_PIN request;
  PropertyRequestInit(request, AConstrained ? KSPROPERTY_PIN_CONSTRAINEDDATARANGES : KSPROPERTY_PIN_DATARANGES);
  std::vector<uint8_t> bytes;
  const HRESULT result = MultipleItemRead(request, bytes);
  if (FAILED(result) || bytes.empty()) return result;
  KYX_ASSERT_MSG(bytes.size() >= sizeof(KSMULTIPLE_ITEM), "Invalid Header.Size");
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  KYX_ASSERT_MSG(header.Size == bytes.size(), "Invalid Header.Size");
  TArrayOfIkyxKSDataRange ranges;
  // Count comes from the driver. Capping it by the number of range headers that fit into the
  // answer keeps a wrong count from reserving a huge amount of memory.
  ranges.reserve(std::min<size_t>(header.Count, bytes.size() / sizeof(KSDATARANGE)));
  size_t offset = sizeof(KSMULTIPLE_ITEM);
  // The driver's FormatSize steers the walk: one that is shorter than a
  // range header or runs past the answer is as wrong as a bad header Size,
  // and must neither read past the buffer nor stand still.
  std::vector<uint64_t> item;
  // The ranges vary in length, so each one's FormatSize gives the start of the next. The list is
  // built in a local array, and neither the cache nor the caller's array is filled unless the walk
  // reaches its end.
  for (uint32_t i = 0; i < header.Count; ++i) {
    uint32_t formatSize = 0;
    // Must come before the test of formatSize: it proves that offset lies within the answer, so
    // that the subtraction bytes.size() - offset below cannot wrap around.
    KYX_ASSERT_MSG(offset + sizeof(formatSize) <= bytes.size(), "Invalid Header.Size");
    std::memcpy(&formatSize, bytes.data() + offset, sizeof(formatSize));
    KYX_ASSERT_MSG(formatSize >= sizeof(KSDATARANGE) && formatSize <= bytes.size() - offset, "Invalid Header.Size");
    // A copy at 8-byte alignment: the items follow each other unaligned.
    item.assign((formatSize + 7) / 8, 0);
    std::memcpy(item.data(), bytes.data() + offset, formatSize);
    ranges.push_back(DataRangeFactoryGet()->DataRangeCoCreate(reinterpret_cast<const KSDATARANGE*>(item.data())));
    offset += formatSize;
  }
  // The copy into the cache has to come before the move, which empties ranges.
  if (!AConstrained) FDataRanges = ranges;
  ADataRanges = std::move(ranges);
  return result;
}

namespace {

// The three checks of an answer of 24-byte identifiers.
template <class T>
void ksFilterPin_IdentifiersCopy(const std::vector<uint8_t>& ABytes, std::vector<T>& AItems) {
  static_assert(sizeof(T) == 24);
  // An answer must be the 8-byte header plus whole items: 56 bytes hold (56 - 8) / 24 = 2 of them.
  // Size and Count in the header must then agree with the length received, so the copy below
  // cannot read past the buffer.
  KYX_ASSERT_MSG(ABytes.size() >= sizeof(KSMULTIPLE_ITEM) && (ABytes.size() - sizeof(KSMULTIPLE_ITEM)) % sizeof(T) == 0,
                 "Invalid Item Size");
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, ABytes.data(), sizeof(header));
  KYX_ASSERT_MSG(header.Size == ABytes.size(), "Invalid Header.Size");
  const size_t count = (ABytes.size() - sizeof(KSMULTIPLE_ITEM)) / sizeof(T);
  KYX_ASSERT_MSG(header.Count == count, "Invalid Header.Count");
  AItems.resize(count);
  if (count > 0) std::memcpy(AItems.data(), ABytes.data() + sizeof(KSMULTIPLE_ITEM), count * sizeof(T));
}

}  // namespace

HRESULT TkyxKSFilterPin::InterfacesGet(TArrayOfKSPIN_INTERFACE& AInterfaces) {
  // An empty list is not taken as cached, so a failed or empty read is repeated. Unlike the data
  // ranges, this cache is kept across IOReset.
  if (!FInterfaces.empty()) {
    AInterfaces = FInterfaces;
    return S_OK;
  }
  AInterfaces.clear();
  KSP_PIN request;
  PropertyRequestInit(request, KSPROPERTY_PIN_INTERFACES);
  std::vector<uint8_t> bytes;
  const HRESULT result = MultipleItemRead(request, bytes);
  if (FAILED(result) || bytes.empty()) return result;
  ksFilterPin_IdentifiersCopy(bytes, AInterfaces);
  FInterfaces = AInterfaces;
  return result;
}

HRESULT TkyxKSFilterPin::MediumsGet(TArrayOfKSPIN_MEDIUM& AMediums) {
  AMediums.clear();
  KSP_PIN request;
  PropertyRequestInit(request, KSPROPERTY_PIN_MEDIUMS);
  std::vector<uint8_t> bytes;
  const HRESULT result = MultipleItemRead(request, bytes);
  if (FAILED(result) || bytes.empty()) return result;
  ksFilterPin_IdentifiersCopy(bytes, AMediums);
  return result;
}

bool TkyxKSFilterPin::InterfaceSupportedCheck(const TGUID& ASet, uint32_t AId) {
  TArrayOfKSPIN_INTERFACE interfaces = FInterfaces;
  // The result is not needed: after a failed read the list is empty and the interface counts as
  // not supported.
  if (interfaces.empty()) InterfacesGet(interfaces);
  for (const KSPIN_INTERFACE& entry : interfaces)
    if (entry.Set == ASet && entry.Id == AId) return true;
  return false;
}

// Accepts the layouts that drivers use for this answer: one bare description, or a header followed
// by Count descriptions. At 28 bytes per description a bare answer has 28 bytes and one with a
// header 8 + 28 * n, which is never 28, so the length alone tells them apart. A malformed answer
// is reported and turned into E_UNEXPECTED with an empty list, instead of an exception for the
// caller.
HRESULT TkyxKSFilterPin::JackDescriptionsGet(TArrayOfKSJACK_DESCRIPTION& AJacks) {
  AJacks.clear();
  // Subscribed at the first call and only once, so repeated reads do not add further
  // subscriptions.
  if (!FEvent_JackInfosSubscribed) {
    EventSubscribe(KSEVENT_PINCAPS_JACKINFOCHANGE, TkyxKSPinEventNotifyProc::Of(this, &TkyxKSFilterPin::OnJackInfoChange));
    FEvent_JackInfosSubscribed = true;
  }
  KSP_PIN request;
  JackPropertyRequestInit(request, KSPROPERTY_JACK_DESCRIPTION);
  std::vector<uint8_t> bytes;
  HRESULT result = MultipleItemRead(request, bytes);
  if (FAILED(result) || bytes.empty()) return result;
  try {
    const size_t size = bytes.size();
    if (size == CksFilterPin_JackSize) {
      // One bare description, without a header.
      AJacks.resize(1);
      std::memcpy(AJacks.data(), bytes.data(), CksFilterPin_JackSize);
      return result;
    }
    KYX_ASSERT_MSG(size >= sizeof(KSMULTIPLE_ITEM), "Invalid Item Size");
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    // Computed in 64 bits, since a large Count times the description size could wrap in 32 bits
    // and match a small answer. Two jacks need 2 * 28 + 8 = 64 bytes.
    KYX_ASSERT_MSG(uint64_t(header.Count) * CksFilterPin_JackSize + sizeof(KSMULTIPLE_ITEM) == size, "Invalid Item Size");
    // Some drivers count the header's Size without the header.
    if (header.Size != size)
      KYX_ASSERT_MSG(uint64_t(header.Size) == uint64_t(header.Count) * CksFilterPin_JackSize ||
                         header.Size == CksFilterPin_JackSize,
                     "Invalid Header.Size");
    // A valid header without descriptions is reported as an error, so a caller that sees success
    // has at least one jack or an answer of no bytes at all.
    if (header.Count == 0) return FKS->OSErrorResultGet(static_cast<int32_t>(ERROR_NO_MORE_ITEMS));
    AJacks.resize(header.Count);
    std::memcpy(AJacks.data(), bytes.data() + sizeof(KSMULTIPLE_ITEM), size_t(header.Count) * CksFilterPin_JackSize);
    return result;
  } catch (const std::exception& e) {
    AJacks.clear();
    kyxKS_HandleException(Exception(std::string("Failed to load Jack Descriptions: ") + e.what()));
    return FKS->OSErrorResultGet(E_UNEXPECTED);
  }
}

HRESULT TkyxKSFilterPin::PhysicalConnectionGet(std::string& ASymbolicLinkName, uint32_t& APinId) {
  ASymbolicLinkName.clear();
  APinId = 0;
  KSP_PIN request;
  PropertyRequestInit(request, KSPROPERTY_PIN_PHYSICALCONNECTION);
  uint32_t bytes = 0;
  HRESULT result = FKS->PropertyIOControl(&request, sizeof(request), nullptr, 0, bytes, TypeInfo<TKSPROPERTY_PIN>());
  // A success without any data says nothing about a connection and is turned into an error. A size
  // that comes with a failure still leads to the second request.
  if (bytes == 0) return SUCCEEDED(result) ? FKS->OSErrorResultGet(static_cast<int32_t>(CksFilterPin_ErrorUnidentified))
                                           : result;
  // Room for Size and Pin, whatever the driver claimed.
  std::vector<uint8_t> buffer(std::max<uint32_t>(bytes, 8), 0);
  const uint32_t size = 12;
  const uint32_t pin = 0;
  std::memcpy(buffer.data(), &size, 4);
  std::memcpy(buffer.data() + 4, &pin, 4);
  uint32_t returned = 0;
  result = FKS->PropertyIOControl(&request, sizeof(request), buffer.data(), bytes, returned, TypeInfo<TKSPROPERTY_PIN>());
  if (FAILED(result)) return result;
  // If the driver left this field alone, it still holds the 0 written above.
  std::memcpy(&APinId, buffer.data() + 4, 4);
  // The link name ends at its zero or at the end of what the driver
  // returned, never beyond.
  const size_t end = std::min<size_t>(std::min<size_t>(returned, bytes), buffer.size());
  std::string wide;
  // The name starts after Size and Pin, 4 bytes each. Testing i + 1 keeps both bytes of a unit
  // inside the answer and skips an odd last byte.
  for (size_t i = 8; i + 1 < end; i += 2) {
    if (buffer[i] == 0 && buffer[i + 1] == 0) break;
    wide.push_back(static_cast<char>(buffer[i]));
    wide.push_back(static_cast<char>(buffer[i + 1]));
  }
  ASymbolicLinkName = Utf16LEToUtf8(wide);
  return result;
}

// --- Pin: instantiation ---------------------------------------------------------------------

bool TkyxKSFilterPin::InstancesRead(uint32_t APropertyId, HRESULT& ALastError, KSPIN_CINSTANCES& AValue) {
  AValue = {};
  // A driver that does not know the property will not learn it: ask no more.
  if (ALastError == CksFilterPin_NotFound) return false;
  ALastError = PropertyGet(APropertyId, &AValue, sizeof(AValue));
  return SUCCEEDED(ALastError);
}

TkyxKSFilterPinInstantiation TkyxKSFilterPin::InstantiationGet() {
  // These three results are kept once found. The others depend on instance counts and connect
  // failures that change with time, so they are evaluated at each call.
  if (FCache_Instantiation == kyxksfpiOK || FCache_Instantiation == kyxksfpiHardware ||
      FCache_Instantiation == kyxksfpiNoInstanceInformationAvailable)
    return FCache_Instantiation;
  FCache_Instantiation = InstantiationEvaluate();
  return FCache_Instantiation;
}

TkyxKSFilterPinInstantiation TkyxKSFilterPin::InstantiationEvaluate() {
  // Uses FIO_ directly and not IOObjectGet, so that asking for the state does not create a pin
  // I/O. Without one, the indexes below are -1 and the counts 0.
  TkyxKSFilterPinIO* io = FIO_;
  if (io != nullptr && io->IsValidCheck()) return kyxksfpiOK;
  TkyxKSFilterPinInstantiationInput input;
  input.GRead = InstancesRead(KSPROPERTY_PIN_GLOBALCINSTANCES, FProperty_GlobalInstances_LastError, input.G);
  input.LRead = InstancesRead(KSPROPERTY_PIN_CINSTANCES, FProperty_InstancesValid_LastError, input.L);
  input.Previous = FCache_Instantiation;
  input.NotReadyIndex = TkyxKSFilterPinIO::Connect_LastResult_IndexOf(io, {int32_t(ERROR_NOT_READY)});
  input.FirstFailure =
      TkyxKSFilterPinIO::Connect_LastResult_IndexOf(io, {int32_t(ERROR_NOT_READY), int32_t(ERROR_GEN_FAILURE)});
  input.NoResourcesCount = io != nullptr ? io->Connect_LastResult_OccuredCount(int32_t(ERROR_NO_SYSTEM_RESOURCES)) : 0;
  input.ChannelCountMaxValid = io != nullptr ? io->ChannelCountMaxValidGet() : 0;
  input.Now = TkyxHighResolutionTimeProvider::GetCurrentTime();
  return kyxKSFilterPinInstantiationDecide(input, FCache_BlockedRetryAfter, FCache_ErrorNoResources_Count);
}

// Decides from the values given and keeps no state of its own beyond the two reference parameters,
// which carry the retry hold from call to call. G holds the global instance counts and L those of
// the filter; the order of the tests matters, as each relies on the earlier ones having failed.
TkyxKSFilterPinInstantiation kyxKSFilterPinInstantiationDecide(const TkyxKSFilterPinInstantiationInput& AInput,
                                                               TDateTime& ABlockedRetryAfter,
                                                               int32_t& AErrorNoResourcesCount) {
  const bool g = AInput.GRead;
  const bool l = AInput.LRead;
  const KSPIN_CINSTANCES& G = AInput.G;
  const KSPIN_CINSTANCES& L = AInput.L;
  if (!g && !l) return kyxksfpiNoInstanceInformationAvailable;
  if ((!g || G.PossibleCount == 0) && l && L.PossibleCount == 0) return kyxksfpiHardware;
  // InstantiationEvaluate has already returned for a valid pin I/O of this pin, so an instance
  // counted here belongs to someone else.
  if (l && L.CurrentCount > 0) return kyxksfpiBlockedByAnotherInstanceInThisProcess;
  // All global instances are taken though none by this filter: with G at 1 of 1 and L at 0 of 1,
  // the pin is in use elsewhere.
  if (g && G.PossibleCount > 0 && G.PossibleCount == G.CurrentCount && l && L.CurrentCount == 0 && L.PossibleCount > 0)
    return kyxksfpiBlocked;
  if ((!g || G.PossibleCount > G.CurrentCount) && l && L.PossibleCount > 0 &&
      (AInput.Previous == kyxksfpiBlocked || AInput.Previous == kyxksfpiBlockedByAnotherInstanceInThisProcess ||
       AInput.NotReadyIndex >= 0 || AInput.ChannelCountMaxValid > 0)) {
    const int32_t k = AInput.NoResourcesCount;
    // Each new failure for want of resources starts a new hold: the device
    // may free them shortly, and retrying at once would fail again.
    if (k != AErrorNoResourcesCount) {
      // TDateTime counts in days, hence the division by the 86400 seconds of a day: 60 seconds
      // would be about 0.0007.
      if (k > 0) ABlockedRetryAfter = AInput.Now + TkyxKSFilterPin::CBlockedRetryAfter_s / 86400.0;
      AErrorNoResourcesCount = k;
    }
    if (k > 0 && AInput.Now < ABlockedRetryAfter) return kyxksfpiBlocked;
    return kyxksfpiPossible;
  }
  // The numbers are positions in the list that InstantiationEvaluate passes to
  // Connect_LastResult_IndexOf: 0 is ERROR_NOT_READY, 1 is ERROR_GEN_FAILURE. Changing that list
  // means changing these cases.
  switch (AInput.FirstFailure) {
    case 0: return kyxksfpiDeviceNotReady;
    case 1: return kyxksfpiDeviceNotFunctioning;
    default: return kyxksfpiBlocked;
  }
}

// --- Pin: pin I/O ---------------------------------------------------------------------------

bool TkyxKSFilterPin::IsIOSupportedCheck() {
  const TKSPIN_COMMUNICATION communication = CommunicationGet();
  const TKSPIN_DATAFLOW flow = DataFlowGet();
  return (communication == KSPIN_COMMUNICATION_SINK || communication == KSPIN_COMMUNICATION_BOTH) &&
         (flow == KSPIN_DATAFLOW_IN || flow == KSPIN_DATAFLOW_OUT);
}

// Chooses the pin I/O: a stub if the pin cannot stream, real time if the filter supports it and
// the pin offers looped streaming, and block I/O otherwise. Must run with no current pin I/O, so
// IOReset clears FIO_ first.
void TkyxKSFilterPin::IOCreate() {
  KYX_ASSERT_MSG(FFilter != nullptr, "Pin I/O without filter");
  KYX_ASSERT_MSG(FIO_ == nullptr, "Pin I/O exists already");
  KYX_ASSERT_MSG(!IsDestroying(), "Pin I/O for a pin being destroyed");
  if (!IsIOSupportedCheck()) {
    FIO_ = kyx::Create<TkyxKSFilterPinIO_Stub>(this);
  } else {
    if (FFilter->SupportsRealtimeCheck() != 0 &&
        InterfaceSupportedCheck(KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING)) {
      // Some USB drivers stream more reliably in blocks; the user may say so.
      const bool blockForced = FFilter->DeviceBusGet() == kyxksfdbUSB &&
                               static_cast<bool>(TCommandLineParam::Create("ks-usb-blockio-force"));
      if (!blockForced) {
        auto* realTime = kyx::Create<TkyxKSFilterPinIO_RealTime>(this);
        // Current while probed, so that the probe's references do not free it.
        FIO_ = realTime;
        // The real-time variant is given up only if the probe fails and the pin also offers
        // standard streaming. Without that interface block I/O would have nothing to connect to,
        // so the real-time one stays in spite of the failed probe.
        if (FAILED(RealTimeIOProbe(realTime)) &&
            InterfaceSupportedCheck(KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING)) {
          // Clearing FIO_ also makes the test below create the block variant.
          FIO_ = nullptr;
          realTime->PinClear();
          delete realTime;
        }
      }
    }
    if (FIO_ == nullptr) FIO_ = kyx::Create<TkyxKSFilterPinIO_Block>(this);
  }
  // A rebuild caused by this very event comes through here again; the flag keeps it from
  // subscribing a second time during delivery.
  if (!FEvent_FormatChangeSubscribed) {
    EventSubscribe(KSEVENT_PINCAPS_FORMATCHANGE, TkyxKSPinEventNotifyProc::Of(this, &TkyxKSFilterPin::OnFormatChange));
    FEvent_FormatChangeSubscribed = true;
  }
}

// Finds out whether the driver offers the cyclic buffer by asking a pin instance, and closes that
// instance again. The result is that of the plain buffer property; lack of the variant with
// notification is no failure and only leaves that mode unset.
HRESULT TkyxKSFilterPin::RealTimeIOProbe(TkyxKSFilterPinIO_RealTime* AIO) {
  HRESULT result = AIO->Initialize();
  if (FAILED(result)) return result;
  // The cyclic buffer is a property of the pin instance, which the filter
  // does not answer for: ask an instance, opened with the first format the
  // pin offers.
  if (!AIO->IsValidCheck())
    if (TkyxKSFilterPinStreamFormatTagOptionBase* tag = FirstAvailableTagFind(); tag != nullptr) {
      TkyxKSFilterPinIO_ConnectionFormat format{};
      tag->ConnectCommandUpdate(format);
      // Setting the format is what opens the instance that the requests below go to.
      AIO->WaveFormatSet(format.wfx);
    }
  // A SETSUPPORT request only asks whether the property is known and sets nothing, so it needs no
  // data buffer.
  KSPROPERTY request{KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER, KSPROPERTY_TYPE_SETSUPPORT};
  result = AIO->KS()->PropertyIOControl(&request, sizeof(request), nullptr, 0, TypeInfo<TKSPROPERTY_RTAUDIO>());
  if (SUCCEEDED(result)) {
    request.Id = KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION;
    if (SUCCEEDED(AIO->KS()->PropertyIOControl(&request, sizeof(request), nullptr, 0, TypeInfo<TKSPROPERTY_RTAUDIO>())))
      AIO->BufferControlModeNotificationSet();
  }
  // Also reached when the buffer is not supported, so that the probe does not keep occupying an
  // instance of the pin.
  AIO->Close();
  return result;
}

// Walks options, their data ranges and the tags of each range, and returns the first tag that is
// available. Ranges that are not ready are skipped. Null means no usable format, and
// RealTimeIOProbe then asks without setting one.
TkyxKSFilterPinStreamFormatTagOptionBase* TkyxKSFilterPin::FirstAvailableTagFind() const {
  for (int32_t i = 0; i < FStreamFormatOptions->Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(FStreamFormatOptions->Items(i));
    if (!option->IsAvailableCheck()) continue;
    for (TkyxKSFilterPinStreamFormatDataRangeOption* range : *option->DataRanges()) {
      if (!range->Ready()) continue;
      for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *range->Tags())
        if (tag->IsAvailableCheck()) return tag;
    }
  }
  return nullptr;
}

// Replaces the pin I/O after a format change and restores its format and state. Only the caller
// that raises the counter from 0 to 1 does the work; one that comes in meanwhile, for instance a
// listener of the first announcement, gets 2 and returns S_FALSE. S_FALSE also means that there
// was nothing to restore; S_OK means that the old format was set on the new object.
HRESULT TkyxKSFilterPin::IOReset() {
  const int32_t n = FIOResetPendingCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  HRESULT result = S_FALSE;
  TKSSTATE saved = -1;
  WAVEFORMATEXTENSIBLE format{};
  bool resetMark = false;
  TkyxKSFilterPinIO_Base* io = nullptr;
  try {
    if (n == 1) {
      auto* old = dynamic_cast<TkyxKSFilterPinIO_Base*>(FIO_);
      if (old != nullptr && old->IsValidCheck()) {
        const TKSSTATE state = old->StateGet();
        // -1 stands for nothing to restore. An instance in another state, such as acquire, is
        // rebuilt without going back to its format or state.
        if (state == KSSTATE_STOP || state == KSSTATE_PAUSE || state == KSSTATE_RUN) saved = state;
      }
      // Read before Close and before the object may be deleted.
      if (saved != -1) format = old->WaveFormatGet();
      if (old != nullptr && old->IsValidCheck()) {
        old->ResetPendingBegin();
        resetMark = true;
        old->Close();
        result = E_UNEXPECTED;
      }
      Announce("IOResetPending");
      if (TkyxKSFilterPinIO* previous = FIO_; previous != nullptr) {
        // Clearing FIO_ first is what lets LastReferenceReleased free the object later, since that
        // method spares the current pin I/O. The link to the pin is kept for an object still held,
        // because without it the release would free nothing. With no references left no release
        // will come, so it is freed here.
        FIO_ = nullptr;
        // Still held elsewhere: the last holder's release frees it.
        if (previous->RefCount() == 0) {
          previous->PinClear();
          delete previous;
        }
      }
      // These describe the pin before the change. They must be empty before IOCreate, or the new
      // pin I/O would be set up from old ranges.
      FDataRanges.clear();
      FStreamFormatOptions->Clear();
      FSupportedFormats_->Clear();
      IOCreate();
      io = dynamic_cast<TkyxKSFilterPinIO_Base*>(FIO_);
      // The new object may be a stub, if the pin can no longer stream; there is then nothing to
      // apply the format to.
      if (io == nullptr) saved = -1;
      if (saved == -1) {
        result = S_FALSE;
      } else {
        // Holds back the notifications of the new object while format and state are set, and both
        // ways out of the block release them.
        io->NotificationsLock();
        try {
          io->WaveFormatSet(format);
          if (resetMark || saved == KSSTATE_PAUSE || saved == KSSTATE_RUN) {
            io->ResetPendingBegin();
            resetMark = true;
            if (saved == KSSTATE_PAUSE || saved == KSSTATE_RUN) io->StateSet(KSSTATE_STOP);
          }
          result = S_OK;
        } catch (...) {
          io->NotificationsUnlock();
          throw;
        }
        io->NotificationsUnlock();
      }
    }
  } catch (...) {
    // Undoes the increment on failure too, or each later call would see a count above 1 and never
    // rebuild again.
    if (FIOResetPendingCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Announce("IOResetPending");
    throw;
  }
  // Lowered before the announcement, so a listener that calls IOReset in response is served and
  // not turned away as nested.
  FIOResetPendingCount.fetch_sub(1, std::memory_order_acq_rel);
  if (n == 1) Announce("IOResetPending");
  if (saved == -1 || n != 1 || FAILED(result)) return result;
  // Back to where the old instance was, through the states a driver expects.
  io->Announce("Format_Wave");
  // A running pin goes from stop through pause to run. The reset mark is ended between the two
  // steps, so that only the last change happens outside the pending reset.
  if (saved == KSSTATE_RUN) io->StateSet(KSSTATE_PAUSE);
  if (resetMark) io->ResetPendingEnd();
  if (saved == KSSTATE_PAUSE || saved == KSSTATE_RUN)
    io->StateSet(saved);
  else
    io->Announce("State");
  return result;
}

void TkyxKSFilterPin::Announce(const std::string& APropertyName) {
  // Serializes the announcements that different threads make through this method.
  TCriticalSectionGuard guard(FAnnouncementsCS);
  FNotifyableImpl->PropertyChanged(APropertyName);
}

// Creates the pin I/O at first use. The pin keeps ownership, so the pointer is valid only until
// the next IOReset; IOGet returns a counted reference for longer use.
TkyxKSFilterPinIO* TkyxKSFilterPin::IOObjectGet() {
  if (FIO_ == nullptr) IOCreate();
  return FIO_;
}

IRef<IkyxKSFilterPinIO> TkyxKSFilterPin::IOGet() {
  return IRef<IkyxKSFilterPinIO>(static_cast<IkyxKSFilterPinIO*>(IOObjectGet()));
}

}  // namespace kyx
