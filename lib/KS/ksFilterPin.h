#pragma once
// Pins: one object per pin factory of a kernel-streaming filter. A pin reads
// its properties from the driver (data flow, communication, category, name,
// instance counts, data ranges, interfaces, mediums, jacks, physical
// connection), judges whether an instance can be opened now, and owns the
// one pin input/output object through which it is opened and streamed.
//
//   IRef<IkyxKSFilterPin> pin = ...;             // from the filter's pin list
//   if (pin->DataFlowGet() == KSPIN_DATAFLOW_OUT) ...
//   TArrayOfKSJACK_DESCRIPTION jacks;
//   HRESULT hr = pin->JackDescriptionsGet(jacks);
//   IRef<IkyxKSFilterPinIO> io = pin->IOGet();   // made on first use
//
// Pins are contained objects of their filter: a reference to a pin counts
// on the filter, which owns and frees its pins. Requests answer HRESULTs
// and raise nothing; exceptions come from consistency checks only.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/KS/ksDataRanges.h"
#include "lib/KS/ksNodeEvents.h"
#include "lib/KS/ksUser.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

class IkyxKSFilter;
class TkyxKSFilter;
class TkyxKSEvents;
class TkyxKSFilterPinIO;
class IkyxKSFilterPinIO;
class TkyxKSFilterPinIO_RealTime;
class TkyxKSFilterPinStreamFormatTagOptionBase;

inline constexpr TGUID IID_IkyxKSFilterPin{0x55EC11B1, 0xB601, 0x4142, {0x89, 0xCA, 0x92, 0xEC, 0x5B, 0xB0, 0x44, 0x66}};
inline constexpr TGUID IID_IkyxKSFilterPinIO{
    0xEDBCF5F0, 0x51D8, 0x462D, {0x88, 0xE7, 0x52, 0x40, 0x0C, 0x64, 0xA2, 0x89}};

// --- Pin enumerations ----------------------------------------------------------------

// The published values are in KsMedia.h.
using TKSPIN_DATAFLOW = uint32_t;
inline constexpr TKSPIN_DATAFLOW KSPIN_DATAFLOW_Invalid = 0;
using TKSPIN_COMMUNICATION = uint32_t;
// The pin's cache markers: not read yet, and last read failed.
inline constexpr TKSPIN_COMMUNICATION CKSPinCommunicationNotRead = TKSPIN_COMMUNICATION(-1);
inline constexpr TKSPIN_COMMUNICATION CKSPinCommunicationReadFailed = TKSPIN_COMMUNICATION(-2);

// Whether an instance of the pin can be opened now, as far as the driver's
// instance counts and the last connect attempts tell. -1 in the pin's cache:
// not evaluated.
enum TkyxKSFilterPinInstantiation : int32_t {
  kyxksfpiPossible,
  kyxksfpiOK,
  kyxksfpiBlocked,
  kyxksfpiBlockedByAnotherInstanceInThisProcess,
  kyxksfpiHardware,
  kyxksfpiDeviceNotReady,
  kyxksfpiDeviceNotFunctioning,
  kyxksfpiNoInstanceInformationAvailable
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxKSFilterPinInstantiation)

using TArrayOfKSPIN_INTERFACE = std::vector<KSPIN_INTERFACE>;
using TArrayOfKSPIN_MEDIUM = std::vector<KSPIN_MEDIUM>;
using TArrayOfKSJACK_DESCRIPTION = std::vector<KSJACK_DESCRIPTION>;
using TArrayOfIkyxKSDataRange = std::vector<IRef<IkyxKSDataRange>>;

// --- The pin's interface ---------------------------------------------------------------

class IkyxKSFilterPin : public virtual IkyxKSUser {
public:
  virtual IRef<IkyxKSFilter> FilterGet() = 0;
  virtual uint32_t IdGet() = 0;
  virtual TkyxKSFilterPinInstantiation InstantiationGet() = 0;
  // Made on first use.
  virtual IRef<IkyxKSFilterPinIO> IOGet() = 0;
  virtual bool IsIOResetPendingCheck() = 0;
  virtual TGUID CategoryGet() = 0;
  virtual TKSPIN_COMMUNICATION CommunicationGet() = 0;
  virtual HRESULT CommunicationStatusGet() = 0;
  virtual TKSPIN_DATAFLOW DataFlowGet() = 0;
  // Unconstrained ranges are cached (S_FALSE when served from the cache);
  // constrained ones are asked of the driver every time.
  virtual HRESULT DataRangesGet(TArrayOfIkyxKSDataRange& ADataRanges, bool AConstrained) = 0;
  virtual HRESULT EventSubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) = 0;
  virtual HRESULT EventUnsubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) = 0;
  virtual HRESULT InterfacesGet(TArrayOfKSPIN_INTERFACE& AInterfaces) = 0;
  virtual HRESULT JackDescriptionsGet(TArrayOfKSJACK_DESCRIPTION& AJacks) = 0;
  virtual HRESULT MediumsGet(TArrayOfKSPIN_MEDIUM& AMediums) = 0;
  virtual HRESULT NameGet(std::string& AName) = 0;
  virtual std::string NameGetDefault(const std::string& ADefault) = 0;
  virtual HRESULT PhysicalConnectionGet(std::string& ASymbolicLinkName, uint32_t& APinId) = 0;
  virtual HRESULT PropertyULongGet(uint32_t APropertyId, uint32_t& AValue) = 0;
  virtual HRESULT PropertyStringGet(uint32_t APropertyId, std::string& AText) = 0;
  virtual HRESULT PropertyGet(uint32_t APropertyId, void* ABuffer, int32_t ASize) = 0;
  virtual std::string PropertyStringGetDefault(uint32_t APropertyId, const std::string& ADefault) = 0;
};

// --- Pin input/output ---------------------------------------------------------------

enum TkyxKSFilterPinIOMode : int32_t { kyxksfpiomStub, kyxksfpiomRender, kyxksfpiomCapture };
enum TkyxKSFilterPinIOModeFlag : int32_t {
  kyxksfpiomfBlock,
  kyxksfpiodmRealTime,
  kyxksfpiodmPolled,
  kyxksfpiodmEventDriven
};
using TkyxKSFilterPinIOModeFlags = uint32_t;  // bit n = flag n
enum TkyxKSFilterPinIOStreamingLatencyComponent : int32_t {
  kyxksfpioslcGeneric,
  kyxksfpioslcFIFO,
  kyxksfpioslcCodec,
  kyxksfpioslcChipset
};

// The data handler that the user of a pin I/O attaches.
class IkyxKSFilterPinIOHandler : public virtual IInterface {
public:
  virtual HRESULT BufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) = 0;
};

// The pin instance: opened, formatted, driven and streamed through this.
class IkyxKSFilterPinIO : public virtual IkyxKSUser {
public:
  virtual int32_t ChannelCountMaxGet() = 0;
  virtual int32_t ChannelCountMaxValidGet() = 0;
  virtual uint32_t ChannelMaskMaxValidGet() = 0;
  virtual KSDATAFORMAT DataFormatGet() = 0;
  // The data handler may be replaced or cleared from any thread while the
  // pin streams; a call under way keeps the handler it took until it returns.
  virtual IRef<IkyxKSFilterPinIOHandler> HandlerGet() = 0;
  virtual void HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) = 0;
  virtual bool IsStopPendingCheck() = 0;
  virtual TkyxKSFilterPinIOModeFlags ModeFlagsGet() = 0;
  virtual TkyxKSFilterPinIOMode ModeGet() = 0;
  virtual IRef<IkyxKSFilterPin> PinGet() = 0;
  virtual uint32_t PriorityClassGet() = 0;
  virtual uint32_t PrioritySubClassGet() = 0;
  virtual HRESULT PrioritySet(uint32_t AClass, uint32_t ASubClass) = 0;
  virtual bool IsResetPendingCheck() = 0;
  virtual TKSSTATE StateGet() = 0;
  virtual HRESULT StateSet(TKSSTATE AState) = 0;
  virtual WAVEFORMATEXTENSIBLE WaveFormatGet() = 0;
  virtual void Close() = 0;
  virtual HRESULT Initialize() = 0;
  virtual HRESULT Process(KSSTREAM_HEADER* AStreamHeader, OVERLAPPED* AOverlapped) = 0;
  virtual int32_t OverrunCountGet() = 0;
  virtual HRESULT StreamingLatency__msGet(double& ALatency, TkyxKSFilterPinIOStreamingLatencyComponent AComponent) = 0;
  virtual HRESULT StreamingPositionGet(int64_t& APosition, int32_t& ALoopSize) = 0;
  virtual HRESULT StreamingPositionQuery(TStreamingPositionInfo& AInfo) = 0;
  virtual HRESULT WaveFormatSet(const WAVEFORMATEXTENSIBLE& AFormat) = 0;
  virtual bool ChannelCountAccept(uint32_t ASampleRate, int32_t AChannelCount) = 0;
  virtual std::vector<int32_t> ChannelCountOptionsEnum(uint32_t ASampleRate) = 0;
  virtual bool SampleFormatAccept(uint32_t ASampleRate, int32_t AChannelCount, TkyxSampleFormat ASampleFormat) = 0;
  virtual std::vector<TkyxSampleFormat> SampleFormatOptionsEnum(uint32_t ASampleRate, int32_t AChannelCount) = 0;
  virtual bool SampleRateAccept(uint32_t ASampleRate) = 0;
  virtual std::vector<uint32_t> SampleRateOptionsEnum() = 0;
  // The sample formats of the pin found to work.
  virtual std::vector<TObject*> SupportedFormatsEnum() = 0;
  virtual std::vector<WAVEFORMATEXTENSIBLE> WaveFormatsCompatibleEnum(uint32_t ASampleRate, int32_t AChannelCount,
                                                                      TkyxSampleFormat ASampleFormat,
                                                                      uint32_t AChannelMask) = 0;
};

// The abstract pin I/O: contained in its pin, whose reference count its
// interface shares, with a guarded count of its own.
class TkyxKSFilterPinIO : public TkyxKSContainedObjectGuarded, public virtual IkyxKSFilterPinIO {
  KYX_DECLARE_CLASS(TkyxKSFilterPinIO, TObject)
public:
  // APin must be given and not being destroyed (assertions).
  explicit TkyxKSFilterPinIO(class TkyxKSFilterPin* APin);

  int32_t _AddRef() noexcept override { return TkyxKSContainedObjectGuarded::_AddRef(); }
  int32_t _Release() noexcept override { return TkyxKSContainedObjectGuarded::_Release(); }

  // How often a connect attempt ended with AResult (a Windows error code).
  virtual int32_t Connect_LastResult_OccuredCount(int32_t AResult);
  bool Connect_LastResult_Occured(int32_t AResult) { return Connect_LastResult_OccuredCount(AResult) > 0; }
  // The index of the first of AResults that occurred; -1 when none did or
  // AIO is null.
  static int32_t Connect_LastResult_IndexOf(TkyxKSFilterPinIO* AIO, std::initializer_list<int32_t> AResults);

  TkyxKSFilterPin* Pin() const { return FPin; }
  // The pin lets the object go (it is replaced or the pin is destroyed).
  void PinClear() { FPin = nullptr; }

  IRef<IkyxKSFilterPin> PinGet() override;

protected:
  // The own count returned to 0: a pin I/O that its pin has replaced frees
  // itself.
  void LastReferenceReleased(int32_t AControllerCount) override;

private:
  TkyxKSFilterPin* FPin;
};

// The pin I/O of a pin that cannot stream: it answers every request with
// "nothing here".
class TkyxKSFilterPinIO_Stub final : public TkyxKSFilterPinIO {
  KYX_DECLARE_CLASS(TkyxKSFilterPinIO_Stub, TkyxKSFilterPinIO)
public:
  using TkyxKSFilterPinIO::TkyxKSFilterPinIO;

  // IkyxKSUser
  HANDLE HandleGet() override { return INVALID_HANDLE_VALUE; }
  bool IsValidCheck() override { return false; }
  uint32_t LastOSErrorCodeGet() override { return 1; }

  // IkyxKSFilterPinIO
  int32_t ChannelCountMaxGet() override { return 0; }
  int32_t ChannelCountMaxValidGet() override { return 0; }
  uint32_t ChannelMaskMaxValidGet() override { return 0; }
  KSDATAFORMAT DataFormatGet() override { return KSDATAFORMAT{}; }
  IRef<IkyxKSFilterPinIOHandler> HandlerGet() override { return {}; }
  // Only null may be attached.
  void HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) override;
  bool IsStopPendingCheck() override { return false; }
  TkyxKSFilterPinIOModeFlags ModeFlagsGet() override { return 0; }
  TkyxKSFilterPinIOMode ModeGet() override { return kyxksfpiomStub; }
  uint32_t PriorityClassGet() override { return 1; }
  uint32_t PrioritySubClassGet() override { return 0; }
  HRESULT PrioritySet(uint32_t, uint32_t) override { return HRESULT(0x80070001); }
  bool IsResetPendingCheck() override { return false; }
  TKSSTATE StateGet() override { return KSSTATE_NOTAPPLICABLE; }
  HRESULT StateSet(TKSSTATE) override { return E_ACCESSDENIED; }
  WAVEFORMATEXTENSIBLE WaveFormatGet() override { return WAVEFORMATEXTENSIBLE{}; }
  void Close() override {}
  HRESULT Initialize() override { return E_ACCESSDENIED; }
  HRESULT Process(KSSTREAM_HEADER*, OVERLAPPED*) override { return E_FAIL; }
  int32_t OverrunCountGet() override { return 0; }
  HRESULT StreamingLatency__msGet(double&, TkyxKSFilterPinIOStreamingLatencyComponent) override { return E_NOTIMPL; }
  HRESULT StreamingPositionGet(int64_t&, int32_t&) override { return E_NOTIMPL; }
  HRESULT StreamingPositionQuery(TStreamingPositionInfo&) override { return E_NOTIMPL; }
  HRESULT WaveFormatSet(const WAVEFORMATEXTENSIBLE&) override { return E_ACCESSDENIED; }
  bool ChannelCountAccept(uint32_t, int32_t) override { return false; }
  std::vector<int32_t> ChannelCountOptionsEnum(uint32_t) override { return {}; }
  bool SampleFormatAccept(uint32_t, int32_t, TkyxSampleFormat) override { return false; }
  std::vector<TkyxSampleFormat> SampleFormatOptionsEnum(uint32_t, int32_t) override { return {}; }
  bool SampleRateAccept(uint32_t) override { return false; }
  std::vector<uint32_t> SampleRateOptionsEnum() override { return {}; }
  std::vector<TObject*> SupportedFormatsEnum() override { return {}; }
  std::vector<WAVEFORMATEXTENSIBLE> WaveFormatsCompatibleEnum(uint32_t, int32_t, TkyxSampleFormat, uint32_t) override {
    return {};
  }
};

// --- The pin ------------------------------------------------------------------------

class TkyxKSFilterPin : public TkyxKSContainedObjectGuarded, public virtual IkyxNotifyable, public virtual IkyxKSFilterPin {
  KYX_DECLARE_CLASS(TkyxKSFilterPin, TObject)
public:
  // Length of the hold after a connect attempt ran out of system resources.
  static constexpr double CBlockedRetryAfter_s = 3.0;

  // AFilter must be given and AId below its pin count (assertions). Create
  // with kyx::Create.
  TkyxKSFilterPin(TkyxKSFilter* AFilter, uint32_t AId);
  ~TkyxKSFilterPin() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  int32_t _AddRef() noexcept override { return TkyxKSContainedObjectGuarded::_AddRef(); }
  int32_t _Release() noexcept override { return TkyxKSContainedObjectGuarded::_Release(); }

  // IkyxKSUser (through the pin's KS object)
  HANDLE HandleGet() override;
  bool IsValidCheck() override;
  uint32_t LastOSErrorCodeGet() override;

  // IkyxNotifyable
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override;
  TkyxFreeNotifications* FreeNotificationsGet() override;
  TkyxPersistentObjectState StateGet() override;
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override;

  // IkyxKSFilterPin
  IRef<IkyxKSFilter> FilterGet() override;
  uint32_t IdGet() override { return FId; }
  TkyxKSFilterPinInstantiation InstantiationGet() override;
  IRef<IkyxKSFilterPinIO> IOGet() override;
  bool IsIOResetPendingCheck() override { return FIOResetPendingCount.load(std::memory_order_acquire) > 0; }
  TGUID CategoryGet() override;
  TKSPIN_COMMUNICATION CommunicationGet() override;
  HRESULT CommunicationStatusGet() override;
  TKSPIN_DATAFLOW DataFlowGet() override;
  HRESULT DataRangesGet(TArrayOfIkyxKSDataRange& ADataRanges, bool AConstrained) override;
  HRESULT EventSubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) override;
  HRESULT EventUnsubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) override;
  HRESULT InterfacesGet(TArrayOfKSPIN_INTERFACE& AInterfaces) override;
  HRESULT JackDescriptionsGet(TArrayOfKSJACK_DESCRIPTION& AJacks) override;
  HRESULT MediumsGet(TArrayOfKSPIN_MEDIUM& AMediums) override;
  HRESULT NameGet(std::string& AName) override;
  std::string NameGetDefault(const std::string& ADefault) override;
  HRESULT PhysicalConnectionGet(std::string& ASymbolicLinkName, uint32_t& APinId) override;
  HRESULT PropertyULongGet(uint32_t APropertyId, uint32_t& AValue) override;
  HRESULT PropertyStringGet(uint32_t APropertyId, std::string& AText) override;
  HRESULT PropertyGet(uint32_t APropertyId, void* ABuffer, int32_t ASize) override;
  std::string PropertyStringGetDefault(uint32_t APropertyId, const std::string& ADefault) override;

  // Communication SINK or BOTH and data flow IN or OUT: only such pins get
  // a streaming pin I/O.
  bool IsIOSupportedCheck();
  // The first interface of the pin with that set and id.
  bool InterfaceSupportedCheck(const TGUID& ASet, uint32_t AId);
  // The pin I/O, made on first use.
  TkyxKSFilterPinIO* IOObjectGet();
  // Rebuilds the pin I/O after a format change: an open instance comes back
  // with its wave format and state. S_FALSE when nothing was open or a
  // rebuild runs already. The main thread's (see OnFormatChange).
  HRESULT IOReset();
  // The event list's factory: a pin event of AEventId on this pin.
  TkyxKSEventBase* EventCreate(uint32_t AEventId);
  // A driver event: the formats changed, or the jacks did. A format change
  // arrives on an events thread and rebuilds the pin I/O on the main thread
  // (IOReset), which owns the pin I/O like the rest of the pin's state.
  void OnFormatChange(const IRef<IkyxKSFilterPin>& APin);
  void OnJackInfoChange(const IRef<IkyxKSFilterPin>& APin);
  // The pin I/O's instance changed: evaluate the instantiation anew.
  void InstantiationCacheReset() { FCache_Instantiation = TkyxKSFilterPinInstantiation(-1); }
  // The pin I/O opened an instance.
  void InstantiationCacheSet(TkyxKSFilterPinInstantiation AValue) { FCache_Instantiation = AValue; }

  // Held while the pin announces a change: a subscriber that leaves the
  // change list under it waits for a delivery on another thread to end (the
  // main thread enters it through a serving wait).
  TCriticalSection& AnnouncementsLock() { return FAnnouncementsCS; }
  TkyxKSFilter* Filter() const { return FFilter; }
  TkyxKSUser* KS() const { return FKS; }
  TkyxKSEvents* Events() const { return FEvents; }
  // Replaced by the pin I/O when its instance changes (the I/O's own check).
  TkyxKSFilterPinIO* IO() const { return FIO_; }
  // Owning list of the stream-format options built from the data ranges.
  TkyxObjectList* StreamFormatOptions() const { return FStreamFormatOptions; }
  // Owning list of the sample formats found to work.
  TkyxObjectList* SupportedFormats() const { return FSupportedFormats_; }
  bool IsDestroying() const;

protected:
  // Fills a KSP_PIN for this pin (set KSPROPSETID_Pin or KSPROPSETID_Jack).
  void PropertyRequestInit(KSP_PIN& ARequest, uint32_t APropertyId) const;
  void JackPropertyRequestInit(KSP_PIN& ARequest, uint32_t APropertyId) const;
  TkyxKSFilterPinInstantiation InstantiationEvaluate();
  // Makes the pin I/O: the stub for a pin that cannot stream, a real-time
  // one when the filter and pin loop and the probe succeeds, else a block
  // one.
  void IOCreate();
  // Whether the pin takes a cyclic buffer (and with notification); the
  // instance is closed afterwards.
  HRESULT RealTimeIOProbe(TkyxKSFilterPinIO_RealTime* AIO);
  // The first tag option, in option order, that is available in a Ready
  // data-range option; null when there is none.
  TkyxKSFilterPinStreamFormatTagOptionBase* FirstAvailableTagFind() const;

private:
  void OnFormatChange_Main(const IRef<IkyxKSFilterPin>& APin);
  void Announce(const std::string& APropertyName);
  // Size query, then a zero-filled buffer of that size: S_OK and the bytes,
  // or the failing call's result (and no bytes).
  HRESULT MultipleItemRead(KSP_PIN& ARequest, std::vector<uint8_t>& ABytes);
  // Reads one instance count unless it answered "not found" before.
  bool InstancesRead(uint32_t APropertyId, HRESULT& ALastError, KSPIN_CINSTANCES& AValue);

  TArrayOfIkyxKSDataRange FDataRanges;
  TkyxKSEvents* FEvents = nullptr;
  TkyxKSFilter* FFilter;
  uint32_t FId;
  TArrayOfKSPIN_INTERFACE FInterfaces;
  TkyxKSFilterPinIO* FIO_ = nullptr;
  std::atomic<int32_t> FIOResetPendingCount{0};
  TkyxKSUser* FKS = nullptr;
  TkyxPropertyChangeNotifications* FChangeNotifications = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
  TkyxNotifyableImpl* FNotifyableImpl = nullptr;
  TCriticalSection FAnnouncementsCS{TCriticalSection::suAllowed};
  TkyxObjectList* FStreamFormatOptions = nullptr;
  TkyxObjectList* FSupportedFormats_ = nullptr;
  TGUID FCache_Category{};
  TKSPIN_COMMUNICATION FCache_Commulication = CKSPinCommunicationNotRead;
  HRESULT FCache_CommulicationStatus = S_FALSE;
  TKSPIN_DATAFLOW FCache_DataFlow = KSPIN_DATAFLOW_Invalid;
  TkyxKSFilterPinInstantiation FCache_Instantiation = TkyxKSFilterPinInstantiation(-1);
  TDateTime FCache_BlockedRetryAfter = 0;
  int32_t FCache_ErrorNoResources_Count = 0;
  HRESULT FProperty_GlobalInstances_LastError = S_FALSE;
  HRESULT FProperty_InstancesValid_LastError = S_FALSE;
  bool FEvent_FormatChangeSubscribed = false;
  bool FEvent_JackInfosSubscribed = false;
};

// What the instantiation judgement looks at: the global (G) and this
// filter's (L) instance counts as far as they could be read, the state
// judged last time, the pin I/O's connect results and the time.
struct TkyxKSFilterPinInstantiationInput {
  bool GRead = false;
  KSPIN_CINSTANCES G{};
  bool LRead = false;
  KSPIN_CINSTANCES L{};
  TkyxKSFilterPinInstantiation Previous = TkyxKSFilterPinInstantiation(-1);
  // Connect results: index of ERROR_NOT_READY among {21} (-1: none), the
  // first of {21, 31} that occurred (-1: neither), and how many attempts ran
  // out of system resources (1450).
  int32_t NotReadyIndex = -1;
  int32_t FirstFailure = -1;
  int32_t NoResourcesCount = 0;
  int32_t ChannelCountMaxValid = 0;
  TDateTime Now = 0;
};

// The judgement. ABlockedRetryAfter and AErrorNoResourcesCount are the
// pin's hold after resource failures, carried from one judgement to the
// next.
TkyxKSFilterPinInstantiation kyxKSFilterPinInstantiationDecide(const TkyxKSFilterPinInstantiationInput& AInput,
                                                               TDateTime& ABlockedRetryAfter,
                                                               int32_t& AErrorNoResourcesCount);

}  // namespace kyx
