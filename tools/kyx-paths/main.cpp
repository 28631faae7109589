// kyx-paths: the measurement controller's roles on virtual cards, as the
// measurement task drives them, printed as lines of text.
//
//   kyx-paths --card FILE [--accept-disconnected] [--activate ROLE=NAME]...
//
// FILE is a virtual-card JSON file (lib/VirtualCard/kyxVirtualCardJson.h);
// its cards are registered, and a host configuration is refreshed on them
// (the cards marked "connected": false are unplugged after it met them). A
// measurement controller is made over the configuration's endpoints, with
// disconnected endpoints accepted when asked, and the stimulus-sources role
// accepting one source only. Each --activate makes the endpoint info named
// NAME (an endpoint's friendly name) of role ROLE active, in the order given;
// ROLE is AppInput, Generator, Response, Stimulus or StimulusSources.
//
// Then every role's endpoint infos are printed, one line each, followed by
// one line per part of its path, as tab-separated key=value fields (a tab,
// line break or backslash in a value is written \t, \r, \n, \\):
//
//   role=Response	endpoint=Line In	active=true	category=LINE_CONNECTOR	status=...
//   role=Response	endpoint=Line In	part=0	type=kyxqzpptSink	scope=(0) - ...	parameters=...
//
// and last each card's journal of control writes since it was registered,
// escaped as the values are:
//
//   card=codec
//   write Line Mute|0|false
//
// Exit codes: 0 done, 1 a failure (the reason on standard error), 2 a usage
// error, 3 everything printed, but the application's exception handler
// reported a failure during the activations (a control that could not be
// switched, say; each report is on standard error, and the run goes on).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/Measurement/kyxDSPMeasurement_Registration.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostConfig.h"
#include "lib/VirtualCard/kyxVirtualCardJson.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

constexpr int Cpaths_ExitOk = 0;
constexpr int Cpaths_ExitFailed = 1;
constexpr int Cpaths_ExitUsage = 2;
constexpr int Cpaths_ExitReported = 3;

// Counts what the application's exception handler is given and passes each
// report on to the handler it replaced, which shows it.
class TpathsReportCounter final : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  explicit TpathsReportCounter(IRef<IkyxApplicationExceptionHandler> AShown) : FShown(std::move(AShown)) {}
  void HandleException(const std::exception& AException) override {
    ++FCount;
    if (FShown) FShown->HandleException(AException);
  }
  int CountGet() const { return FCount; }

private:
  IRef<IkyxApplicationExceptionHandler> FShown;
  int FCount = 0;
};

struct TpathsActivation {
  std::string Role;
  std::string Name;
};

struct TpathsOptions {
  std::string Card;
  bool AcceptDisconnected = false;
  std::vector<TpathsActivation> Activations;
};

// The role names in the order they are printed.
const char* const Cpaths_Roles[] = {"AppInput", "Generator", "Response", "Stimulus", "StimulusSources"};

TkyxEndpointInfoController* paths_Role(TkyxMeasurementController* AController, const std::string& AName) {
  if (AName == "AppInput") return AController->AppInput();
  if (AName == "Generator") return AController->Generator();
  if (AName == "Response") return AController->Response();
  if (AName == "Stimulus") return AController->Stimulus();
  if (AName == "StimulusSources") return AController->StimulusSources();
  return nullptr;
}

std::string paths_Value(const std::string& AText) {
  std::string out;
  for (const char c : AText) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string paths_Field(const char* AKey, const std::string& AValue) {
  return std::string("\t") + AKey + "=" + paths_Value(AValue);
}

// The role's info of the endpoint named AName; an unknown name, or one that
// more than one of the role's endpoints carries, raises EListError.
TkyxEndpointInfo* paths_Info(TkyxEndpointInfoController* ARole, const std::string& ARoleName,
                             const std::string& AName) {
  IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = ARole->EndpointsGet();
  TkyxEndpointInfo* found = nullptr;
  for (int32_t i = 0; i < infos->CountGet(); ++i) {
    if (infos->ItemGet(i)->FriendlyNameGet() != AName) continue;
    if (found != nullptr)
      throw EListError(ARoleName + " offers more than one endpoint named \"" + AName + "\"");
    found = infos->ItemGet(i);
  }
  if (found == nullptr) throw EListError(ARoleName + " offers no endpoint named \"" + AName + "\"");
  return found;
}

// The text up to the first line break.
std::string paths_FirstLine(const std::string& AText) { return AText.substr(0, AText.find_first_of("\r\n")); }

void paths_PrintRole(TkyxEndpointInfoController* ARole, const std::string& ARoleName) {
  IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = ARole->EndpointsGet();
  for (int32_t i = 0; i < infos->CountGet(); ++i) {
    TkyxEndpointInfo* info = infos->ItemGet(i);
    const std::string head = "role=" + paths_Value(ARoleName) + paths_Field("endpoint", info->FriendlyNameGet());
    const std::string line = head + paths_Field("active", info->ActiveGet() ? "true" : "false") +
                             paths_Field("category", info->CategoryGet()) + paths_Field("status", info->StatusGet());
    std::printf("%s\n", line.c_str());
    IRef<TkyxEndpointInfo::_iPathPartInfos> parts = info->PathPartsGet();
    for (int32_t p = 0; p < parts->CountGet(); ++p) {
      TkyxPathPartInfo* part = parts->ItemGet(p);
      const std::string partLine =
          head + paths_Field("part", std::to_string(p)) +
          paths_Field("type", GetEnumName(TypeInfo<TkyxSonyxworkPathPartType>(), part->PartTypeGet())) +
          paths_Field("scope", paths_FirstLine(part->ScopeGet())) + paths_Field("parameters", part->ParametersGet());
      std::printf("%s\n", partLine.c_str());
    }
  }
}

void paths_PrintJournals(const std::vector<IRef<TkyxVirtualCard>>& ACards) {
  for (const IRef<TkyxVirtualCard>& card : ACards) {
    std::printf("card=%s\n", paths_Value(card->NameGet()).c_str());
    for (const TkyxVirtualCardJournalEntry& entry : card->JournalGet())
      std::printf("%s\n", paths_Value(kyxVirtualCard_JournalLine(entry)).c_str());
  }
}

// The controller over AConfig, the activations made, everything printed.
// Returns how many failures the application's exception handler reported
// during the activations.
int paths_Drive(const TpathsOptions& AOptions, TkyxSonyx_MeasurementHostConfiguration* AConfig,
                const std::vector<IRef<TkyxVirtualCard>>& ACards) {
  const std::unique_ptr<TkyxMeasurementController> controller(Create<TkyxMeasurementController>());
  int reported = 0;
  controller->EndpointsSet(AConfig->EndpointsGet());
  controller->AcceptDisconnectedSet(AOptions.AcceptDisconnected);
  controller->StimulusSources()->AcceptMultipleSet(false);
  {
    IRef<TpathsReportCounter> counter(new TpathsReportCounter(ApplicationExceptionHandlerGet()));
    TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, counter);
    for (const TpathsActivation& activation : AOptions.Activations)
      paths_Info(paths_Role(controller.get(), activation.Role), activation.Role, activation.Name)->ActiveSet(true);
    reported = counter->CountGet();
  }
  for (const char* role : Cpaths_Roles) paths_PrintRole(paths_Role(controller.get(), role), role);
  paths_PrintJournals(ACards);
  return reported;
}

int paths_Run(const TpathsOptions& AOptions) {
  std::vector<TkyxVirtualCardJsonCard> files;
  try {
    files = kyxVirtualCard_JsonLoad(AOptions.Card);
  } catch (const Exception& e) {
    std::fprintf(stderr, "kyx-paths: %s\n", e.Message().c_str());
    return Cpaths_ExitFailed;
  }
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  std::vector<IRef<TkyxVirtualCard>> cards;
  std::vector<uint32_t> unplugged;
  for (TkyxVirtualCardJsonCard& file : files) {
    if (!file.Connected) unplugged.push_back(static_cast<uint32_t>(cards.size()));
    cards.push_back(driver->CardAdd(std::move(file.Description)));
  }
  KsDriverRegister(IRef<IKsDriver>(driver.get()));
  int exitCode = Cpaths_ExitFailed;
  TkyxSonyx_MeasurementHostConfiguration* config = nullptr;
  try {
    config = kyxVirtualCard_HostConfigurationConnect(driver.get(), cards, unplugged);
    exitCode = paths_Drive(AOptions, config, cards) == 0 ? Cpaths_ExitOk : Cpaths_ExitReported;
  } catch (const Exception& e) {
    std::fprintf(stderr, "kyx-paths: %s\n", e.Message().c_str());
  }
  delete config;
  KsDriverUnregister(driver.get());
  return exitCode;
}

constexpr const char* Cpaths_Usage =
    "usage: kyx-paths --card FILE [--accept-disconnected] [--activate ROLE=NAME]...\n"
    "       ROLE: AppInput, Generator, Response, Stimulus or StimulusSources\n";

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) {
  using namespace kyx;
  TpathsOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--card" && i + 1 < argc && options.Card.empty()) {
      options.Card = argv[++i];
    } else if (arg == "--accept-disconnected") {
      options.AcceptDisconnected = true;
    } else if (arg == "--activate" && i + 1 < argc) {
      const std::string value = argv[++i];
      const size_t eq = value.find('=');
      TpathsActivation activation;
      if (eq != std::string::npos) activation = {value.substr(0, eq), value.substr(eq + 1)};
      bool known = false;
      for (const char* role : Cpaths_Roles) known = known || activation.Role == role;
      if (!known || activation.Name.empty()) {
        std::fputs(Cpaths_Usage, stderr);
        return Cpaths_ExitUsage;
      }
      options.Activations.push_back(activation);
    } else {
      std::fputs(Cpaths_Usage, stderr);
      return Cpaths_ExitUsage;
    }
  }
  if (options.Card.empty()) {
    std::fputs(Cpaths_Usage, stderr);
    return Cpaths_ExitUsage;
  }
  // The program has no event loop and waits on nothing: a clock that stands
  // still gives the host configuration the timers its device-change
  // observer needs, so that it hears the unplugged cards go.
  IRef<TManualClockService> clock = MakeRef<TManualClockService>();
  TClockServiceScope clockScope{IRef<IClockService>(clock.get())};
  kyxDSPMeasurement_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = Cpaths_ExitFailed;
  if (units->InitializeUnits()) exitCode = paths_Run(options);
  units->FinalizeUnits();
  return exitCode;
}
