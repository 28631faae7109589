// kyx-soundcards: the sound-card list of the private folders, after the
// hardware check, and the playback and recording selection, as JSON.
//
//   kyx-soundcards [--virtual N] [--no-alsa] [--save] [--setup-path] [--dev-cat-all]
//   kyx-soundcards --no-hardware
//
// The list is loaded from the sound-card folder (ApplicationFolderGet(3,
// "Soundcards")); then the hardware check runs over the program's host
// configuration on N linked virtual cards (2 unless given; 0 for none) and,
// unless --no-alsa, the ALSA devices present; as in the program, the check
// writes the list and the cards when it changed them. --no-hardware only
// loads. --save saves the list at the end (the list file when it changed,
// the changed cards). --dev-cat-all lets every capture pin category pass.
//
// Output, one JSON object:
//   {"cards": [{"id": "...", "caption": "...", "file": "...", "connected": true,
//               "inputs": [DEVICE, ...], "outputs": [DEVICE, ...]}, ...],
//    "selection": {"playback": SELECTED, "recording": SELECTED}}
//   DEVICE: {"id": "...", "caption": "...", "connected": true, "ready": true, "rank": 0,
//            "samplings": [SAMPLING, ...]}
//   SAMPLING: {"rate": 44100, "bits": 16, "validBits": 16, "channels": 2}
//   SELECTED: {"card": "...", "device": "...", "valid": true, "sampling": SAMPLING}
//             (the stored identifiers, empty when nothing is selected)
//
// Exit codes: 0 done, 1 a failure (the reason on standard error), 2 bad
// arguments.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/Sources/Electronics.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/SoundcardDeviceReferenceT.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Exceptions.h"
#include "tools/rig/kyxRigJson.h"
#include "tools/rig/kyxRigOptions.h"

namespace kyx {
namespace {

constexpr int CSoundcardsTool_ExitOk = 0;
constexpr int CSoundcardsTool_ExitFailed = 1;
constexpr int CSoundcardsTool_ExitUsage = 2;

const char* const CSoundcardsTool_Usage =
    "usage: kyx-soundcards [--virtual N] [--no-alsa] [--save] [--setup-path] [--dev-cat-all]\n"
    "       kyx-soundcards --no-hardware [--save]\n";

struct TSoundcardsToolOptions {
  int32_t Virtual = 2;
  bool Alsa = true;
  bool Hardware = true;
  bool Save = false;
  bool SetupPath = false;
};

bool SoundcardsTool_OptionsParse(int argc, char** argv, TSoundcardsToolOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--virtual" && i + 1 < argc) {
      int32_t value = 0;
      if (!kyxRig_NumberParse(argv[++i], value) || value < 0 || value > 16) return false;
      AOptions.Virtual = value;
    } else if (arg == "--no-alsa") {
      AOptions.Alsa = false;
    } else if (arg == "--no-hardware") {
      AOptions.Hardware = false;
    } else if (arg == "--save") {
      AOptions.Save = true;
    } else if (arg == "--setup-path") {
      AOptions.SetupPath = true;
    } else if (arg == std::string("--") + CSoundcardsSwitch_DevCatAll) {
    } else {
      return false;
    }
  }
  return true;
}

const char* SoundcardsTool_Bool(bool AValue) { return AValue ? "true" : "false"; }

std::string SoundcardsTool_Sampling(TSampling* ASampling) {
  return "{\"rate\": " + std::to_string(ASampling->SampleRate()) +
         ", \"bits\": " + std::to_string(ASampling->SampleBits()) +
         ", \"validBits\": " + std::to_string(ASampling->SampleValidBits()) +
         ", \"channels\": " + std::to_string(ASampling->ChannelsCount()) + "}";
}

std::string SoundcardsTool_Devices(TSoundcardDevices* ADevices) {
  std::string out = "[";
  for (int32_t i = 0; i < ADevices->Count(); ++i) {
    TSoundcardDevice* device = ADevices->ItemGet(i);
    if (i > 0) out += ", ";
    out += "{\"id\": " + kyxRig_JsonString(device->ID()) + ", \"caption\": " + kyxRig_JsonString(device->Caption()) +
           ", \"connected\": " + SoundcardsTool_Bool(device->Connected()) +
           ", \"ready\": " + SoundcardsTool_Bool(device->Ready()) +
           ", \"rank\": " + std::to_string(device->DefaultRank()) + ", \"samplings\": [";
    TSamplings* samplings = device->Samplings();
    for (int32_t s = 0; samplings != nullptr && s < samplings->Count(); ++s) {
      if (s > 0) out += ", ";
      out += SoundcardsTool_Sampling(samplings->ItemGet(s));
    }
    out += "]}";
  }
  return out + "]";
}

// A selection: its stored card and device identifiers, whether the device
// resolves, its sampling.
template <class TSelection>
std::string SoundcardsTool_Selected(TSelection* ASelection, const std::string& ADeviceID) {
  return "{\"card\": " + kyxRig_JsonString(ASelection->Soundcard()->ID()) +
         ", \"device\": " + kyxRig_JsonString(ADeviceID) +
         ", \"valid\": " + SoundcardsTool_Bool(ASelection->IsValid()) +
         ", \"sampling\": " + SoundcardsTool_Sampling(ASelection->Sampling()) + "}";
}

std::string SoundcardsTool_SelectionJson(TElectronics* AElectronics) {
  TPlayback* playback = AElectronics->Playback();
  TRecording* recording = AElectronics->Recording();
  return "\"selection\": {\"playback\": " + SoundcardsTool_Selected(playback, playback->Output()->ID()) +
         ", \"recording\": " + SoundcardsTool_Selected(recording, recording->Input()->ID()) + "}";
}

std::string SoundcardsTool_ListJson(TSoundcards* AList) {
  std::string out = "\"cards\": [";
  for (int32_t i = 0; i < AList->Count(); ++i) {
    TSoundcard* card = AList->ItemGet(i);
    if (i > 0) out += ",\n  ";
    out += "{\"id\": " + kyxRig_JsonString(card->ID()) + ", \"caption\": " + kyxRig_JsonString(card->Caption()) +
           ", \"file\": " + kyxRig_JsonString(card->DataFilePath()) +
           ", \"connected\": " + SoundcardsTool_Bool(card->Connected()) +
           ", \"inputs\": " + SoundcardsTool_Devices(card->Inputs()) +
           ", \"outputs\": " + SoundcardsTool_Devices(card->Outputs()) + "}";
  }
  return out + "]";
}

// Reasons go to standard error; the check goes on as the program's does.
class TSoundcardsTool_ExceptionPrinter : public TInterfacedObject, public virtual IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override {
    std::fprintf(stderr, "kyx-soundcards: %s\n", AException.what());
  }
};

int SoundcardsTool_Run(const TSoundcardsToolOptions& AOptions) {
  IRef<TkyxVirtualCardDriver> cards;
  if (AOptions.Hardware && AOptions.Virtual > 0) {
    cards = MakeRef<TkyxVirtualCardDriver>();
    for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(uint32_t(AOptions.Virtual)))
      cards->CardAdd(std::move(card));
    KsDriverRegister(IRef<IKsDriver>(cards.get()));
  }
  if (AOptions.Hardware && AOptions.Alsa) KsAlsaDriverRegister();
  int exitCode = CSoundcardsTool_ExitFailed;
  TElectronics* electronics = Create<TElectronics>(nullptr);
  try {
    // The first access loads the list.
    TSoundcards* list = electronics->Soundcards();
    if (AOptions.Hardware) list->HardwareCheck();
    // The selection as the program validates it at start-up: the recording
    // first, then the playback (which may follow the recording's rate).
    electronics->Recording()->DeviceValidCheckDefaultForce();
    electronics->Playback()->DeviceValidCheckDefaultForce();
    if (AOptions.SetupPath) {
      if (TSoundcardOutput* output = electronics->Playback()->Device()) output->SignalPathSetupDefault();
      if (TSoundcardInput* input = electronics->Recording()->Device()) input->SignalPathSetupDefault();
    }
    if (AOptions.Save) electronics->Save();
    const std::string json =
        "{" + SoundcardsTool_ListJson(list) + ",\n " + SoundcardsTool_SelectionJson(electronics) + "}\n";
    std::fputs(json.c_str(), stdout);
    exitCode = CSoundcardsTool_ExitOk;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyx-soundcards: %s\n", e.what());
  }
  delete electronics;
  if (AOptions.Hardware) {
    // The cards go before the configuration does (at the units' finalisation).
    TkyxSonyx_MeasurementHostConfiguration::Local()->DisconnectFromHw();
    if (AOptions.Alsa) KsAlsaDriverUnregister();
    if (cards) KsDriverUnregister(cards.get());
  }
  return exitCode;
}

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) {
  using namespace kyx;
  TSoundcardsToolOptions options;
  if (!SoundcardsTool_OptionsParse(argc, argv, options)) {
    std::fputs(CSoundcardsTool_Usage, stderr);
    return CSoundcardsTool_ExitUsage;
  }
  // The switches (--dev-cat-all) reach the modules as the program's.
  CommandLineArgsSet(argc, argv);
  kyxSources_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CSoundcardsTool_ExitFailed;
  IRef<IkyxApplicationExceptionHandler> printer(new TSoundcardsTool_ExceptionPrinter());
  ApplicationExceptionHandlerSet(printer);
  if (units->InitializeUnits()) exitCode = SoundcardsTool_Run(options);
  units->FinalizeUnits();
  return exitCode;
}
