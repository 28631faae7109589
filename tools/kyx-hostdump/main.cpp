// kyx-hostdump: builds the host configuration the way the program does and
// prints it as one line of JSON, so that a run can be compared with another.
//
//   kyx-hostdump --virtual N        registers N linked virtual cards (pairs of
//                                   the host test cards, "host0", "host1", ...),
//                                   refreshes and synchronises the configuration
//   kyx-hostdump --virtual N --xml F   also stores the configuration as XML in F
//   kyx-hostdump --load F           loads F with no hardware present and prints
//                                   the same JSON the stored tree gave
//   kyx-hostdump --virtual N --local   prints each endpoint of the program's own
//                                   configuration instead, one JSON line each:
//                                   id, name, signal path, status, channels, the
//                                   pin's format while it is open (else null) and
//                                   the names of the controls on the path
//
// The JSON holds the devices (instance id, name) with their interfaces
// (device path, name, the topology's node and connection counts) and pins
// (KS pin id, kind, data flow, name), the endpoint ids, and the size of the
// media network (components, connection points, connections). Connection
// states are left out: a loaded tree is never connected.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointControls.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {
namespace {

constexpr int ChostDump_ExitOk = 0;
constexpr int ChostDump_ExitFailed = 1;
constexpr int ChostDump_ExitUsage = 2;

// The object name and class alias the diagnostics report stores the
// configuration under.
constexpr const char* ChostDump_ObjectName = "config-active";
constexpr const char* ChostDump_ClassAlias = "host-config";

struct ThostDumpOptions {
  int32_t Virtual = -1;
  std::string Xml;
  std::string Load;
  bool Local = false;
};

std::string hostDump_String(const std::string& AText) {
  std::string out = "\"";
  for (const char c : AText) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += Format("\\u%.4x", {int32_t(static_cast<unsigned char>(c))});
        else
          out += c;
    }
  }
  return out + "\"";
}

const char* hostDump_Kind(TkyxSonyx_MeasurementHostDevicePin_Kind AKind) {
  switch (AKind) {
    case kyxqzmhdpkPhysical: return "physical";
    case kyxqzmhdpkSoftware: return "software";
    case kyxqzmhdpkInternal: return "internal";
  }
  return "?";
}

// From the system's point of view: a capture pin is an input.
const char* hostDump_Flow(TkyxSonyx_MeasurementHostDevicePin_DataFlow AFlow) {
  switch (AFlow) {
    case kyxqzmhdpdfInput: return "input";
    case kyxqzmhdpdfOutput: return "output";
    case kyxqzmhdpdfNone: return "none";
  }
  return "?";
}

std::string hostDump_Interface(TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = AInterface->TopologyGet();
  std::string out = "{\"path\":" + hostDump_String(AInterface->DevicePath()) +
                    ",\"name\":" + hostDump_String(AInterface->FriendlyName()) +
                    ",\"nodes\":" + std::to_string(topology->NodesGet()->Count()) +
                    ",\"connections\":" + std::to_string(topology->ConnectionsGet()->Count()) + ",\"pins\":[";
  TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = AInterface->PinsGet();
  for (int32_t p = 0; p < pins->Count(); ++p) {
    TkyxSonyx_MeasurementHostDevicePin* pin = pins->ItemGet(p);
    out += std::string(p > 0 ? "," : "") + "{\"id\":" + std::to_string(pin->KSPinIdGet()) + ",\"kind\":\"" +
           hostDump_Kind(pin->KindGet()) + "\",\"flow\":\"" + hostDump_Flow(pin->DataFlowGet()) +
           "\",\"name\":" + hostDump_String(pin->FriendlyNameGet()) + "}";
  }
  return out + "]}";
}

std::string hostDump_Json(TkyxSonyx_MeasurementHostConfiguration* AConfig) {
  std::string out = "{\"devices\":[";
  TkyxSonyx_MeasurementHostDevices* devices = AConfig->DevicesGet();
  for (int32_t d = 0; d < devices->Count(); ++d) {
    TkyxSonyx_MeasurementHostDevice* device = devices->ItemGet(d);
    out += std::string(d > 0 ? "," : "") + "{\"instanceId\":" + hostDump_String(device->InstanceId()) +
           ",\"name\":" + hostDump_String(device->DisplayNameGet()) + ",\"interfaces\":[";
    TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = device->Interfaces();
    for (int32_t i = 0; i < interfaces->Count(); ++i)
      out += std::string(i > 0 ? "," : "") + hostDump_Interface(interfaces->ItemGet(i));
    out += "]}";
  }
  out += "],\"endpoints\":[";
  TkyxSonyx_MeasurementHostEndpoints* endpoints = AConfig->EndpointsGet();
  for (int32_t e = 0; e < endpoints->Count(); ++e)
    out += std::string(e > 0 ? "," : "") + hostDump_String(endpoints->ItemGet(e)->Id());
  TkyxSonyxwork* graph = AConfig->NetworkGet();
  out += "],\"graph\":{\"components\":" + std::to_string(graph->ComponentCount()) +
         ",\"connectionPoints\":" + std::to_string(graph->ConnectionPointCount()) +
         ",\"connections\":" + std::to_string(graph->ConnectionCount()) + "}}";
  return out;
}

// The pin's wave format while its pin I/O is open; null otherwise.
std::string hostDump_Format(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  if (!AEndpoint->IsIOReady()) return "null";
  const WAVEFORMATEXTENSIBLE format = AEndpoint->AssociatedPin()->KSPinGet()->IOGet()->WaveFormatGet();
  return "{\"rate\":" + std::to_string(format.Format.nSamplesPerSec) +
         ",\"bits\":" + std::to_string(format.Format.wBitsPerSample) +
         ",\"validBits\":" + std::to_string(format.Samples.wValidBitsPerSample) +
         ",\"channels\":" + std::to_string(format.Format.nChannels) +
         ",\"mask\":" + std::to_string(format.dwChannelMask) + "}";
}

std::string hostDump_Endpoint(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  std::string controls;
  IRef<IkyxEnum_MeasurementHostControls> found;
  if (AEndpoint->ControlsEnum(found))
    for (int32_t i = 0; i < found->CountGet(); ++i)
      controls += std::string(i > 0 ? "," : "") + hostDump_String(found->ItemGet(i)->Name());
  return "{\"id\":" + hostDump_String(AEndpoint->Id()) + ",\"name\":" + hostDump_String(AEndpoint->FriendlyNameGet()) +
         ",\"path\":" + hostDump_String(AEndpoint->PathGet()) + ",\"status\":" + hostDump_String(AEndpoint->StatusGet()) +
         ",\"channels\":" + hostDump_String(AEndpoint->ChannelsGet()) + ",\"format\":" + hostDump_Format(AEndpoint) +
         ",\"controls\":[" + controls + "]}";
}

// The program's own configuration on the cards registered: one line per endpoint.
void hostDump_Local() {
  TkyxSonyx_MeasurementHostConfiguration* config = TkyxSonyx_MeasurementHostConfiguration::Local();
  try {
    TkyxSonyx_MeasurementHostEndpoints* endpoints = config->EndpointsGet();
    for (int32_t e = 0; e < endpoints->Count(); ++e) {
      const std::string line = hostDump_Endpoint(endpoints->ItemGet(e));
      std::printf("%s\n", line.c_str());
    }
  } catch (...) {
    config->DisconnectFromHw();
    throw;
  }
  // The cards go before the configuration does (at the units' finalisation).
  config->DisconnectFromHw();
}

int hostDump_Run(const ThostDumpOptions& AOptions) {
  IRef<TkyxVirtualCardDriver> cards = MakeRef<TkyxVirtualCardDriver>();
  for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(uint32_t(std::max(AOptions.Virtual, 0))))
    cards->CardAdd(std::move(card));
  KsDriverRegister(IRef<IKsDriver>(cards.get()));
  int exitCode = ChostDump_ExitFailed;
  // Made without a create context, the configuration refreshes from the
  // hardware present and synchronises while it is constructed; loading
  // replaces that tree with the stored one.
  TkyxSonyx_MeasurementHostConfiguration* config = nullptr;
  try {
    if (AOptions.Local) {
      hostDump_Local();
      KsDriverUnregister(cards.get());
      return ChostDump_ExitOk;
    }
    config = Create<TkyxSonyx_MeasurementHostConfiguration>();
    if (!AOptions.Load.empty())
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, config, ChostDump_ObjectName, AOptions.Load,
                                                ChostDump_ClassAlias, false);
    // A refresh that found no hardware changed nothing and so built no
    // media network yet; a second synchronisation builds the same one.
    config->EndpointsSynchronize();
    if (!AOptions.Xml.empty())
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, config, ChostDump_ObjectName, AOptions.Xml,
                                                ChostDump_ClassAlias, false);
    const std::string json = hostDump_Json(config);
    std::printf("%s\n", json.c_str());
    exitCode = ChostDump_ExitOk;
  } catch (const Exception& e) {
    std::fprintf(stderr, "kyx-hostdump: %s\n", e.Message().c_str());
  }
  delete config;
  KsDriverUnregister(cards.get());
  return exitCode;
}

}  // namespace
}  // namespace kyx

namespace {

constexpr const char* ChostDump_Usage =
    "usage: kyx-hostdump --virtual N [--xml FILE]\n"
    "       kyx-hostdump --virtual N --local\n"
    "       kyx-hostdump --load FILE [--xml FILE]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kyx;
  ThostDumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--virtual" && i + 1 < argc) {
      char* end = nullptr;
      const long count = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || count < 0 || count > 64) {
        std::fputs(ChostDump_Usage, stderr);
        return ChostDump_ExitUsage;
      }
      options.Virtual = int32_t(count);
    } else if (arg == "--xml" && i + 1 < argc) {
      options.Xml = argv[++i];
    } else if (arg == "--local") {
      options.Local = true;
    } else if (arg == "--load" && i + 1 < argc) {
      options.Load = argv[++i];
    } else {
      std::fputs(ChostDump_Usage, stderr);
      return ChostDump_ExitUsage;
    }
  }
  // Loading is without hardware: no cards then.
  if ((options.Virtual < 0) == options.Load.empty() || (options.Local && (options.Virtual < 0 || !options.Xml.empty()))) {
    std::fputs(ChostDump_Usage, stderr);
    return ChostDump_ExitUsage;
  }
  kyxDSP_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = ChostDump_ExitFailed;
  if (units->InitializeUnits()) exitCode = hostDump_Run(options);
  units->FinalizeUnits();
  return exitCode;
}
