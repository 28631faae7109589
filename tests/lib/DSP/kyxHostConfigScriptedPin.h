/*
 * Stands in for a kernel-streaming pin and its I/O without opening a device. A test writes the
 * public fields and the getters read them back at call time, so a change shows at the next call.
 * The two classes meet only in the pin's IO field, which IOGet hands out; the I/O holds no way
 * back to its pin. Requests without a field behind them give a fixed answer: an error code, or a
 * zero, empty or constant value.
 */
#pragma once
// A kernel-streaming pin for host-configuration tests whose answers a test
// scripts: jack descriptions, physical link, instantiation state, pin-I/O
// reset and the pin I/O itself (none by default). Every other request
// answers "not supported".
//
//   auto pin = MakeRef<hcScripted_Pin>();
//   pin->Jacks = {...};                        // read by JackDescriptionsGet
//   pin->IO = MakeRef<hcScripted_PinIO>();     // IOGet hands it out
//   pin->IO->Valid = true;                     // an open pin

#include <cstdint>
#include <string>
#include <vector>

#include "lib/KS/ksFilterPin.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

// A pin I/O whose validity, state, mode flags and reset a test sets.
class hcScripted_PinIO final : public TInterfacedObject, public IkyxKSFilterPinIO {
public:
  // The interface's counting calls go to the count in TInterfacedObject, so references taken
  // through the interface and through the class share one lifetime.
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  HANDLE HandleGet() override { return INVALID_HANDLE_VALUE; }
  // Validity is the Valid field alone. HandleGet returns INVALID_HANDLE_VALUE even while this says
  // true, so code under test that uses the handle itself has nothing to work on.
  bool IsValidCheck() override { return Valid; }
  uint32_t LastOSErrorCodeGet() override { return 0; }
  int32_t ChannelCountMaxGet() override { return 0; }
  int32_t ChannelCountMaxValidGet() override { return 0; }
  uint32_t ChannelMaskMaxValidGet() override { return 0; }
  KSDATAFORMAT DataFormatGet() override { return KSDATAFORMAT{}; }
  IRef<IkyxKSFilterPinIOHandler> HandlerGet() override { return {}; }
  // The handler is dropped, not stored: HandlerGet stays empty after a set, and no handler is ever
  // called from here.
  void HandlerSet(const IRef<IkyxKSFilterPinIOHandler>&) override {}
  bool IsStopPendingCheck() override { return false; }
  TkyxKSFilterPinIOModeFlags ModeFlagsGet() override { return Flags; }
  TkyxKSFilterPinIOMode ModeGet() override { return kyxksfpiomCapture; }
  // Empty even when a pin holds this object in its IO field. A counted reference back would tie
  // the two into a cycle that keeps both alive.
  IRef<IkyxKSFilterPin> PinGet() override { return {}; }
  uint32_t PriorityClassGet() override { return 0; }
  uint32_t PrioritySubClassGet() override { return 0; }
  HRESULT PrioritySet(uint32_t, uint32_t) override { return E_NOTIMPL; }
  bool IsResetPendingCheck() override { return ResetPending; }
  TKSSTATE StateGet() override { return State; }
  // Refuses and leaves State as it was; only the test moves the state, by writing the field.
  HRESULT StateSet(TKSSTATE) override { return E_NOTIMPL; }
  WAVEFORMATEXTENSIBLE WaveFormatGet() override { return WAVEFORMATEXTENSIBLE{}; }
  // Does not clear Valid, so the I/O still reports itself open after a close until the test
  // changes the field.
  void Close() override {}
  HRESULT Initialize() override { return E_NOTIMPL; }
  HRESULT Process(KSSTREAM_HEADER*, OVERLAPPED*) override { return E_NOTIMPL; }
  int32_t OverrunCountGet() override { return 0; }
  HRESULT StreamingLatency__msGet(double&, TkyxKSFilterPinIOStreamingLatencyComponent) override { return E_NOTIMPL; }
  HRESULT StreamingPositionGet(int64_t&, int32_t&) override { return E_NOTIMPL; }
  HRESULT StreamingPositionQuery(TStreamingPositionInfo&) override { return E_NOTIMPL; }
  HRESULT WaveFormatSet(const WAVEFORMATEXTENSIBLE&) override { return E_NOTIMPL; }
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

  // The defaults describe an I/O that exists but is not open: a pin given a fresh one returns an
  // object from IOGet whose IsValidCheck is false, which is a different case from having no I/O at
  // all.
  bool Valid = false;
  TKSSTATE State = KSSTATE_STOP;
  TkyxKSFilterPinIOModeFlags Flags = 0;
  bool ResetPending = false;
};

// The pin itself always reports valid, with id 0 and no owning filter; only its I/O can be made
// invalid. Code that climbs from the pin to its filter gets an empty reference.
class hcScripted_Pin final : public TInterfacedObject, public IkyxKSFilterPin {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  HANDLE HandleGet() override { return INVALID_HANDLE_VALUE; }
  bool IsValidCheck() override { return true; }
  uint32_t LastOSErrorCodeGet() override { return 0; }
  IRef<IkyxKSFilter> FilterGet() override { return {}; }
  uint32_t IdGet() override { return 0; }
  TkyxKSFilterPinInstantiation InstantiationGet() override { return Instantiation; }
  // Wraps the current IO in a new interface reference, empty while IO is unset. Replacing IO
  // affects later calls only; a caller keeps the object it already received.
  IRef<IkyxKSFilterPinIO> IOGet() override { return IRef<IkyxKSFilterPinIO>(IO.get()); }
  // Reads the pin's own ResetPending, not the flag of the same name in IO. A test that needs both
  // levels to agree sets both.
  bool IsIOResetPendingCheck() override { return ResetPending; }
  TGUID CategoryGet() override { return TGUID{}; }
  TKSPIN_COMMUNICATION CommunicationGet() override { return 4; }
  HRESULT CommunicationStatusGet() override { return S_OK; }
  TKSPIN_DATAFLOW DataFlowGet() override { return KSPIN_DATAFLOW_IN; }
  HRESULT DataRangesGet(TArrayOfIkyxKSDataRange&, bool) override { return E_NOTIMPL; }
  HRESULT EventSubscribe(uint32_t, const TkyxKSPinEventNotifyProc&) override { return E_NOTIMPL; }
  // S_FALSE is a success code, so unsubscribing passes a SUCCEEDED check although EventSubscribe
  // refuses every subscription.
  HRESULT EventUnsubscribe(uint32_t, const TkyxKSPinEventNotifyProc&) override { return S_FALSE; }
  HRESULT InterfacesGet(TArrayOfKSPIN_INTERFACE&) override { return E_NOTIMPL; }
  // The list is filled whatever JacksResult says, so a test can pair a failure with a non-empty
  // list and see whether the caller looks at the result first.
  HRESULT JackDescriptionsGet(TArrayOfKSJACK_DESCRIPTION& AJacks) override {
    AJacks = Jacks;
    return JacksResult;
  }
  HRESULT MediumsGet(TArrayOfKSPIN_MEDIUM&) override { return E_NOTIMPL; }
  HRESULT NameGet(std::string&) override { return E_NOTIMPL; }
  // Hands back the caller's default, in keeping with NameGet, which never supplies a name.
  std::string NameGetDefault(const std::string& ADefault) override { return ADefault; }
  // Both outputs are overwritten even when LinkResult is a failure; with the defaults the caller
  // gets an empty link name and pin 0 beside the error.
  HRESULT PhysicalConnectionGet(std::string& ASymbolicLinkName, uint32_t& APinId) override {
    ASymbolicLinkName = LinkName;
    APinId = LinkPin;
    return LinkResult;
  }
  HRESULT PropertyULongGet(uint32_t, uint32_t&) override { return E_NOTIMPL; }
  HRESULT PropertyStringGet(uint32_t, std::string&) override { return E_NOTIMPL; }
  HRESULT PropertyGet(uint32_t, void*, int32_t) override { return E_NOTIMPL; }
  std::string PropertyStringGetDefault(uint32_t, const std::string& ADefault) override { return ADefault; }

  std::vector<KSJACK_DESCRIPTION> Jacks;
  HRESULT JacksResult = S_OK;
  std::string LinkName;
  uint32_t LinkPin = 0;
  // A failure code by default, as its top bit is set, so a new pin has no physical link. To script
  // one, set LinkResult to S_OK as well as LinkName and LinkPin.
  HRESULT LinkResult = HRESULT(0x80070490);
  TkyxKSFilterPinInstantiation Instantiation = kyxksfpiNoInstanceInformationAvailable;
  bool ResetPending = false;
  IRef<hcScripted_PinIO> IO;
};

}  // namespace kyx
