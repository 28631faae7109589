#pragma once
// What the sound-card tests share: a file's bytes, a list that is freed
// (not saved) at the end of its scope, a report of a list's cards and
// devices, a temporary home with the module started, and runs in a child
// process on linked virtual cards (the process-wide host configuration
// lives until the end of its process), a pin I/O that forwards every
// call and a pin that hands out such an I/O, and one card selected for
// recording and playback.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {

// The file's bytes; empty when it cannot be read.
inline std::string SoundcardsTestRead(const std::string& APath) { return SourcesTestFileRead(APath); }

struct TSoundcardsTestListDelete {
  void operator()(TSoundcards* AList) const { delete AList; }
};
using TSoundcardsTestList = std::unique_ptr<TSoundcards, TSoundcardsTestListDelete>;

// One line per card: "card <id>|<caption>|<connected>", then one line per
// device: "in <id>|<caption>|<connected>" or "out ...".
inline std::string SoundcardsTestListReport(TSoundcards* AList) {
  std::string out;
  for (int32_t i = 0; i < AList->Count(); ++i) {
    TSoundcard* card = AList->ItemGet(i);
    out += "card " + card->ID() + "|" + card->Caption() + "|" + (card->Connected() ? "1" : "0") + "\n";
    for (TSoundcardDevices* devices : {static_cast<TSoundcardDevices*>(card->Inputs()),
                                       static_cast<TSoundcardDevices*>(card->Outputs())}) {
      for (int32_t d = 0; d < devices->Count(); ++d) {
        TSoundcardDevice* device = devices->ItemGet(d);
        out += std::string(devices == card->Inputs() ? "in " : "out ") + device->ID() + "|" + device->Caption() + "|" +
               (device->Connected() ? "1" : "0") + "\n";
      }
    }
  }
  return out;
}

// A temporary home (and the folders looked up in it) with the module
// started: the list's storage handler is registered.
class TSoundcardsTestHomeFixture : public testing::Test {
protected:
  void SetUp() override {
    Soundcards_UnitRegister();
    if (const TkyxUnitEntry* entry = ModuleTestEntryFind("Soundcards")) entry->InitializeProc()();
  }
  std::string Folder() const { return SoundcardsFolderGet(); }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
};

// Runs AWork in a child process with the module started and a recorder as
// the exception handler; the child's report (AWork's text, then the
// recorded messages after "messages:") comes back, or a failure text.
inline std::string SoundcardsTestChildRun(const std::vector<std::string>& AArgs,
                                          const std::function<std::string()>& AWork) {
  const std::string reportPath = std::string(::getenv("HOME")) + "/../report.txt";
  std::filesystem::remove(reportPath);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    int code = 0;
    try {
      std::vector<std::string> args = {"test_sources"};
      args.insert(args.end(), AArgs.begin(), AArgs.end());
      CommandLineArgsSet(args);
      Soundcards_UnitRegister();
      TkyxUnitController::Instance()->InitializeUnits();
      IRef<test::TApplicationExceptionRecorder> recorder(new test::TApplicationExceptionRecorder());
      ApplicationExceptionHandlerSet(recorder);
      std::string report = AWork();
      report += "messages:\n";
      for (const std::string& m : recorder->Messages()) report += m + "\n";
      std::ofstream(reportPath, std::ios::binary) << report;
    } catch (const std::exception& e) {
      std::ofstream(reportPath, std::ios::binary) << "failed: " << e.what() << "\n";
      code = 3;
    }
    std::_Exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "no child";
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
  return SoundcardsTestRead(reportPath);
}

// AWork with the first ARegistered of ACount linked virtual cards named
// APrefix + index registered; AWork gets the driver and the descriptions of
// the cards not registered yet, to add them later. The cards go again
// before the configuration lets go of the hardware.
inline std::string SoundcardsTestOnVirtualCards(
    uint32_t ACount, const std::string& APrefix, uint32_t ARegistered,
    const std::function<std::string(TkyxVirtualCardDriver*, std::vector<TkyxVirtualCardDescription>&)>& AWork) {
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  std::vector<TkyxVirtualCardDescription> cards = kyxVirtualCard_HostTestDescriptions(ACount, APrefix);
  std::vector<TkyxVirtualCardDescription> later;
  for (uint32_t i = 0; i < cards.size(); ++i) {
    if (i < ARegistered)
      driver->CardAdd(std::move(cards[i]));
    else
      later.push_back(std::move(cards[i]));
  }
  KsDriverRegister(IRef<IKsDriver>(driver.get()));
  std::string report = AWork(driver.get(), later);
  TkyxSonyx_MeasurementHostConfiguration::Local()->DisconnectFromHw();
  KsDriverUnregister(driver.get());
  return report;
}

// AWork with ACount linked virtual cards named APrefix + index registered.
inline std::string SoundcardsTestOnVirtualCards(uint32_t ACount, const std::string& APrefix,
                                                const std::function<std::string()>& AWork) {
  return SoundcardsTestOnVirtualCards(
      ACount, APrefix, ACount,
      [&](TkyxVirtualCardDriver*, std::vector<TkyxVirtualCardDescription>&) { return AWork(); });
}

// A pin's streaming I/O that passes every call on to another one. The
// samplings probe batches only the streaming base, so a probe through a
// forwarder is the one every observer hears; tests that count or hook
// calls override the methods they watch.
class TSoundcardsTestForwardingPinIO : public TInterfacedObject, public IkyxKSFilterPinIO {
public:
  explicit TSoundcardsTestForwardingPinIO(IRef<IkyxKSFilterPinIO> AIO) : FIO(std::move(AIO)) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  HANDLE HandleGet() override { return FIO->HandleGet(); }
  bool IsValidCheck() override { return FIO->IsValidCheck(); }
  uint32_t LastOSErrorCodeGet() override { return FIO->LastOSErrorCodeGet(); }
  int32_t ChannelCountMaxGet() override { return FIO->ChannelCountMaxGet(); }
  int32_t ChannelCountMaxValidGet() override { return FIO->ChannelCountMaxValidGet(); }
  uint32_t ChannelMaskMaxValidGet() override { return FIO->ChannelMaskMaxValidGet(); }
  KSDATAFORMAT DataFormatGet() override { return FIO->DataFormatGet(); }
  IRef<IkyxKSFilterPinIOHandler> HandlerGet() override { return FIO->HandlerGet(); }
  void HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) override { FIO->HandlerSet(AHandler); }
  bool IsStopPendingCheck() override { return FIO->IsStopPendingCheck(); }
  TkyxKSFilterPinIOModeFlags ModeFlagsGet() override { return FIO->ModeFlagsGet(); }
  TkyxKSFilterPinIOMode ModeGet() override { return FIO->ModeGet(); }
  IRef<IkyxKSFilterPin> PinGet() override { return FIO->PinGet(); }
  uint32_t PriorityClassGet() override { return FIO->PriorityClassGet(); }
  uint32_t PrioritySubClassGet() override { return FIO->PrioritySubClassGet(); }
  HRESULT PrioritySet(uint32_t AClass, uint32_t ASubClass) override { return FIO->PrioritySet(AClass, ASubClass); }
  bool IsResetPendingCheck() override { return FIO->IsResetPendingCheck(); }
  TKSSTATE StateGet() override { return FIO->StateGet(); }
  HRESULT StateSet(TKSSTATE AState) override { return FIO->StateSet(AState); }
  WAVEFORMATEXTENSIBLE WaveFormatGet() override { return FIO->WaveFormatGet(); }
  HRESULT WaveFormatSet(const WAVEFORMATEXTENSIBLE& AFormat) override { return FIO->WaveFormatSet(AFormat); }
  void Close() override { FIO->Close(); }
  HRESULT Initialize() override { return FIO->Initialize(); }
  HRESULT Process(KSSTREAM_HEADER* AHeader, OVERLAPPED* AOverlapped) override {
    return FIO->Process(AHeader, AOverlapped);
  }
  int32_t OverrunCountGet() override { return FIO->OverrunCountGet(); }
  HRESULT StreamingLatency__msGet(double& ALatency, TkyxKSFilterPinIOStreamingLatencyComponent AComponent) override {
    return FIO->StreamingLatency__msGet(ALatency, AComponent);
  }
  HRESULT StreamingPositionGet(int64_t& APosition, int32_t& ALoopSize) override {
    return FIO->StreamingPositionGet(APosition, ALoopSize);
  }
  HRESULT StreamingPositionQuery(TStreamingPositionInfo& AInfo) override { return FIO->StreamingPositionQuery(AInfo); }
  bool ChannelCountAccept(uint32_t ARate, int32_t ACount) override { return FIO->ChannelCountAccept(ARate, ACount); }
  std::vector<int32_t> ChannelCountOptionsEnum(uint32_t ARate) override { return FIO->ChannelCountOptionsEnum(ARate); }
  bool SampleFormatAccept(uint32_t ARate, int32_t ACount, TkyxSampleFormat AFormat) override {
    return FIO->SampleFormatAccept(ARate, ACount, AFormat);
  }
  std::vector<TkyxSampleFormat> SampleFormatOptionsEnum(uint32_t ARate, int32_t ACount) override {
    return FIO->SampleFormatOptionsEnum(ARate, ACount);
  }
  bool SampleRateAccept(uint32_t ARate) override { return FIO->SampleRateAccept(ARate); }
  std::vector<uint32_t> SampleRateOptionsEnum() override { return FIO->SampleRateOptionsEnum(); }
  std::vector<TObject*> SupportedFormatsEnum() override { return FIO->SupportedFormatsEnum(); }
  std::vector<WAVEFORMATEXTENSIBLE> WaveFormatsCompatibleEnum(uint32_t ARate, int32_t ACount, TkyxSampleFormat AFormat,
                                                              uint32_t AMask) override {
    return FIO->WaveFormatsCompatibleEnum(ARate, ACount, AFormat, AMask);
  }

private:
  IRef<IkyxKSFilterPinIO> FIO;
};

// A kernel-streaming pin that hands out its streaming I/O through a TIO
// (a forwarding pin I/O over the pin's own) and passes everything else on.
template <class TIO>
class TSoundcardsTestForwardingPin final : public TInterfacedObject, public IkyxKSFilterPin {
public:
  explicit TSoundcardsTestForwardingPin(IRef<IkyxKSFilterPin> APin) : FPin(std::move(APin)) {
    IO = MakeRef<TIO>(FPin->IOGet());
  }
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  IRef<TIO> IO;

  IRef<IkyxKSFilterPinIO> IOGet() override { return IRef<IkyxKSFilterPinIO>(IO.get()); }
  HANDLE HandleGet() override { return FPin->HandleGet(); }
  bool IsValidCheck() override { return FPin->IsValidCheck(); }
  uint32_t LastOSErrorCodeGet() override { return FPin->LastOSErrorCodeGet(); }
  IRef<IkyxKSFilter> FilterGet() override { return FPin->FilterGet(); }
  uint32_t IdGet() override { return FPin->IdGet(); }
  TkyxKSFilterPinInstantiation InstantiationGet() override { return FPin->InstantiationGet(); }
  bool IsIOResetPendingCheck() override { return FPin->IsIOResetPendingCheck(); }
  TGUID CategoryGet() override { return FPin->CategoryGet(); }
  TKSPIN_COMMUNICATION CommunicationGet() override { return FPin->CommunicationGet(); }
  HRESULT CommunicationStatusGet() override { return FPin->CommunicationStatusGet(); }
  TKSPIN_DATAFLOW DataFlowGet() override { return FPin->DataFlowGet(); }
  HRESULT DataRangesGet(TArrayOfIkyxKSDataRange& ARanges, bool AConstrained) override {
    return FPin->DataRangesGet(ARanges, AConstrained);
  }
  HRESULT EventSubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) override {
    return FPin->EventSubscribe(AEventId, AProc);
  }
  HRESULT EventUnsubscribe(uint32_t AEventId, const TkyxKSPinEventNotifyProc& AProc) override {
    return FPin->EventUnsubscribe(AEventId, AProc);
  }
  HRESULT InterfacesGet(TArrayOfKSPIN_INTERFACE& AInterfaces) override { return FPin->InterfacesGet(AInterfaces); }
  HRESULT JackDescriptionsGet(TArrayOfKSJACK_DESCRIPTION& AJacks) override { return FPin->JackDescriptionsGet(AJacks); }
  HRESULT MediumsGet(TArrayOfKSPIN_MEDIUM& AMediums) override { return FPin->MediumsGet(AMediums); }
  HRESULT NameGet(std::string& AName) override { return FPin->NameGet(AName); }
  std::string NameGetDefault(const std::string& ADefault) override { return FPin->NameGetDefault(ADefault); }
  HRESULT PhysicalConnectionGet(std::string& ALink, uint32_t& APinId) override {
    return FPin->PhysicalConnectionGet(ALink, APinId);
  }
  HRESULT PropertyULongGet(uint32_t AId, uint32_t& AValue) override { return FPin->PropertyULongGet(AId, AValue); }
  HRESULT PropertyStringGet(uint32_t AId, std::string& AText) override { return FPin->PropertyStringGet(AId, AText); }
  HRESULT PropertyGet(uint32_t AId, void* ABuffer, int32_t ASize) override { return FPin->PropertyGet(AId, ABuffer, ASize); }
  std::string PropertyStringGetDefault(uint32_t AId, const std::string& ADefault) override {
    return FPin->PropertyStringGetDefault(AId, ADefault);
  }

private:
  IRef<IkyxKSFilterPin> FPin;
};

// One card ("PCI\\VEN_1&DEV_2\\3") with an input "in.1" and an output
// "out.1", added to AElectronics' list; the input is selected for recording
// and the output for playback.
struct TSoundcardsTestSelection {
  TSoundcardDevice* Input = nullptr;
  TSoundcardDevice* Output = nullptr;
};

inline TSoundcardsTestSelection SoundcardsTestCardSelect(TElectronics* AElectronics) {
  TSoundcards* cards = AElectronics->Soundcards();
  TSoundcard* card = cards->Add(Create<TSoundcard>(cards));
  card->IDSet("PCI\\VEN_1&DEV_2\\3");
  TSoundcardsTestSelection selection;
  selection.Input = card->Inputs()->Add();
  selection.Input->IDSet("in.1");
  selection.Output = card->Outputs()->Add();
  selection.Output->IDSet("out.1");
  AElectronics->Recording()->DeviceSet(static_cast<TSoundcardInput*>(selection.Input));
  AElectronics->Playback()->DeviceSet(static_cast<TSoundcardOutput*>(selection.Output));
  return selection;
}

}  // namespace kyx
