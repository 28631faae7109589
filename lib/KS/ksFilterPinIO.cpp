#include "lib/KS/ksFilterPinIO.h"

#include "platform/rtl/Assert.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxKSFilterPinIO_StateLogEntryStatus, "kyxksfpioslesUnassigned", "kyxksfpioslesAttempted",
                  "kyxksfpioslesProcessed")
KYX_IMPLEMENT_CLASS(TkyxKSFilterPinIO_Base) {}

class TkyxKSFilterPinIO_Base::_tNotifyable {};

TkyxKSFilterPinIO_StateLogEntryStatus TkyxKSFilterPinIO_StateLogEntry::Status() const {
  if (FTimeLastAttempted__ms < 0) return kyxksfpioslesUnassigned;
  if (FTimeLastProcessed__ms < 0) return kyxksfpioslesAttempted;
  return kyxksfpioslesProcessed;
}
double TkyxKSFilterPinIO_StateLogEntry::LastEnterAttempted__ms() const { return FTimeLastAttempted__ms; }
double TkyxKSFilterPinIO_StateLogEntry::LastEnterProcessed__ms() const { return FTimeLastProcessed__ms; }
void TkyxKSFilterPinIO_StateLogEntry::EnterBegin() {}
void TkyxKSFilterPinIO_StateLogEntry::EnterProcess(HRESULT) {}
TkyxKSFilterPinIO_StateLog::TkyxKSFilterPinIO_StateLog() {}
TkyxKSFilterPinIO_StateLog::~TkyxKSFilterPinIO_StateLog() {}
TkyxKSFilterPinIO_StateLogEntry* TkyxKSFilterPinIO_StateLog::ItemGet(TKSSTATE) const { return nullptr; }
double TkyxKSFilterPinIO_StateLog::CurrentTime__ms() { return 0; }

TkyxKSUser_FilterPinIO::TkyxKSUser_FilterPinIO(TkyxKSUser* AKSParent, TkyxKSFilterPinIO_Base* AOwner)
    : TkyxKSUser(AKSParent, AOwner), FPinIO(AOwner) {}
void TkyxKSUser_FilterPinIO::ClosedNotify() {}
void TkyxKSUser_FilterPinIO::ClosingNotify() {}
void TkyxKSUser_FilterPinIO::StateChangingNotify(TKSSTATE) {}
void TkyxKSUser_FilterPinIO::StateChangedNotify(TKSSTATE, HRESULT) {}

TkyxKSFilterPinIO_Base::TkyxKSFilterPinIO_Base(TkyxKSFilterPin* APin) : TkyxKSFilterPinIO(APin) {}
TkyxKSFilterPinIO_Base::~TkyxKSFilterPinIO_Base() {}
void TkyxKSFilterPinIO_Base::AfterConstruction() { TkyxKSFilterPinIO::AfterConstruction(); }
void TkyxKSFilterPinIO_Base::BeforeDestruction() { TkyxKSFilterPinIO::BeforeDestruction(); }
int32_t TkyxKSFilterPinIO_Base::Connect_LastResult_OccuredCount(int32_t) { return 0; }
HANDLE TkyxKSFilterPinIO_Base::HandleGet() { return INVALID_HANDLE_VALUE; }
bool TkyxKSFilterPinIO_Base::IsValidCheck() { return false; }
uint32_t TkyxKSFilterPinIO_Base::LastOSErrorCodeGet() { return 0; }
double TkyxKSFilterPinIO_Base::CurrentTime__msGet() { return 0; }
HRESULT TkyxKSFilterPinIO_Base::LastEnterAttempted__msGet(TKSSTATE, double&) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::LastEnterProcessed__msGet(TKSSTATE, double&) { return E_NOTIMPL; }
int32_t TkyxKSFilterPinIO_Base::ChannelCountMaxGet() { return 0; }
int32_t TkyxKSFilterPinIO_Base::ChannelCountMaxValidGet() { return 0; }
uint32_t TkyxKSFilterPinIO_Base::ChannelMaskMaxValidGet() { return 0; }
KSDATAFORMAT TkyxKSFilterPinIO_Base::DataFormatGet() { return {}; }
IRef<IkyxKSFilterPinIOHandler> TkyxKSFilterPinIO_Base::HandlerGet() { return FHandler; }
void TkyxKSFilterPinIO_Base::HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) { FHandler = AHandler; }
bool TkyxKSFilterPinIO_Base::IsStopPendingCheck() { return false; }
TkyxKSFilterPinIOMode TkyxKSFilterPinIO_Base::ModeGet() { return kyxksfpiomStub; }
uint32_t TkyxKSFilterPinIO_Base::PriorityClassGet() { return 0; }
uint32_t TkyxKSFilterPinIO_Base::PrioritySubClassGet() { return 0; }
HRESULT TkyxKSFilterPinIO_Base::PrioritySet(uint32_t, uint32_t) { return E_NOTIMPL; }
bool TkyxKSFilterPinIO_Base::IsResetPendingCheck() { return false; }
TKSSTATE TkyxKSFilterPinIO_Base::StateGet() { return KSSTATE_NOTCONNECTED; }
HRESULT TkyxKSFilterPinIO_Base::StateSet(TKSSTATE) { return E_NOTIMPL; }
WAVEFORMATEXTENSIBLE TkyxKSFilterPinIO_Base::WaveFormatGet() { return {}; }
void TkyxKSFilterPinIO_Base::Close() {}
HRESULT TkyxKSFilterPinIO_Base::Initialize() { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::StreamingLatency__msGet(double&, TkyxKSFilterPinIOStreamingLatencyComponent) {
  return E_NOTIMPL;
}
HRESULT TkyxKSFilterPinIO_Base::StreamingPositionGet(int64_t&, int32_t&) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::StreamingPositionQuery(TStreamingPositionInfo&) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::WaveFormatSet(const WAVEFORMATEXTENSIBLE&) { return E_NOTIMPL; }
bool TkyxKSFilterPinIO_Base::ChannelCountAccept(uint32_t, int32_t) { return false; }
std::vector<int32_t> TkyxKSFilterPinIO_Base::ChannelCountOptionsEnum(uint32_t) { return {}; }
bool TkyxKSFilterPinIO_Base::SampleFormatAccept(uint32_t, int32_t, TkyxSampleFormat) { return false; }
std::vector<TkyxSampleFormat> TkyxKSFilterPinIO_Base::SampleFormatOptionsEnum(uint32_t, int32_t) { return {}; }
bool TkyxKSFilterPinIO_Base::SampleRateAccept(uint32_t) { return false; }
std::vector<uint32_t> TkyxKSFilterPinIO_Base::SampleRateOptionsEnum() { return {}; }
std::vector<TObject*> TkyxKSFilterPinIO_Base::SupportedFormatsEnum() { return {}; }
std::vector<WAVEFORMATEXTENSIBLE> TkyxKSFilterPinIO_Base::WaveFormatsCompatibleEnum(uint32_t, int32_t,
                                                                                    TkyxSampleFormat, uint32_t) {
  return {};
}
IRef<IkyxKSFilterTopology> TkyxKSFilterPinIO_Base::TopologyGet() { return {}; }
IkyxNotifyable* TkyxKSFilterPinIO_Base::Notifyable() { return nullptr; }
void TkyxKSFilterPinIO_Base::Announce(const std::string&) {}
void TkyxKSFilterPinIO_Base::NotificationsLock() {}
void TkyxKSFilterPinIO_Base::NotificationsUnlock() {}
void TkyxKSFilterPinIO_Base::EnsureInitialized() {}
void TkyxKSFilterPinIO_Base::ResetPendingBegin() {}
void TkyxKSFilterPinIO_Base::ResetPendingEnd() {}
bool TkyxKSFilterPinIO_Base::DataRangeSupportedCheck(const IRef<IkyxKSDataRange>&) { return false; }
void TkyxKSFilterPinIO_Base::HandleClosed() {}
void TkyxKSFilterPinIO_Base::HandleClosing() {}
HRESULT TkyxKSFilterPinIO_Base::AllocatorFramingApply() { return S_OK; }
void TkyxKSFilterPinIO_Base::AllocatorFramingRelease() {}
bool TkyxKSFilterPinIO_Base::ConnectOverride(const WAVEFORMATEXTENSIBLE&, HRESULT&) { return false; }
HRESULT TkyxKSFilterPinIO_Base::FormatChangePrepare(const WAVEFORMATEXTENSIBLE&) { return E_NOTIMPL; }
bool TkyxKSFilterPinIO_Base::HandlerBufferProcess(void*, uint32_t, uint32_t&) { return false; }
HRESULT TkyxKSFilterPinIO_Base::BufferSizeGet(uint32_t&) { return E_NOTIMPL; }
uint32_t TkyxKSFilterPinIO_Base::PriorityClassDefaultGet() { return KSPRIORITY_NORMAL; }
HRESULT TkyxKSFilterPinIO_Base::StateTransition(TKSSTATE, bool) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::StateEnter(TKSSTATE) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::ConnectionVerify() { return S_FALSE; }
HRESULT TkyxKSFilterPinIO_Base::InterfaceSelect() { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::SupportedFormatsLoad() { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::SupportedFormatsVerify(TkyxKSFilterPinIO_Connect&, bool&) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::TagOptionVerify(TkyxKSFilterPinStreamFormatTagOptionBase*, TkyxKSFilterPinIO_Connect&,
                                                int32_t&, TkyxKSFilterPinIO_Connect&) {
  return E_NOTIMPL;
}
HRESULT TkyxKSFilterPinIO_Base::ConnectWith(const TkyxKSFilterPinIO_Connect&) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::_Connect(const WAVEFORMATEXTENSIBLE&) { return E_NOTIMPL; }
HRESULT TkyxKSFilterPinIO_Base::AllocatorFramingLoad() { return E_NOTIMPL; }
void TkyxKSFilterPinIO_Base::AllocatorFramingFree() {}
HRESULT TkyxKSFilterPinIO_Base::DataFormatChange(const WAVEFORMATEXTENSIBLE&) { return E_NOTIMPL; }
TkyxKSFilterPinStreamFormatTagOptionBase* TkyxKSFilterPinIO_Base::TagOptionByWaveFormatFind(
    const WAVEFORMATEXTENSIBLE&) {
  return nullptr;
}
bool TkyxKSFilterPinIO_Base::IsPinGone() const { return true; }

}  // namespace kyx
