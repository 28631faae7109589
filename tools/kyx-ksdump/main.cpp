// kyx-ksdump: lists the kernel-streaming hardware the program sees, as plain
// text that stays the same from run to run for the same hardware.
//
//   kyx-ksdump                  every device, each of its interfaces' filters
//   kyx-ksdump --path P         only the filter of interface path P (letter
//                               case ignored); exit code 1 when none is listed
//   kyx-ksdump --no-virtual     leaves the virtual sound cards out
//   kyx-ksdump --no-alsa        leaves ALSA's cards and sound servers out
//   kyx-ksdump --loopback ...   plays a sequence through a render pin and
//                               records a capture pin (ksDumpLoopback.h)
//
// For each filter: its path, bus, component id and linked paths; the
// topology's nodes and connections; each pin with its properties, its
// instantiation, its data ranges and the stream-format options they give,
// in the order a connect tries them.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/SetupApi.h"
#include "lib/KS/ksDataRanges.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksPinFormatOptions.h"
#include "lib/KS/ksTopology.h"
#include "lib/KS/kyxKS_Registration.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDescription.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/TypInfo.h"
#include "tools/kyx-ksdump/ksDumpLoopback.h"

namespace kyx {
namespace {

// Scripts can tell a mistyped command line (2) from a run that failed (1). A --path that matches
// no listed filter also ends with 1, as does an exception or units that do not initialize.
constexpr int CksDump_ExitOk = 0;
constexpr int CksDump_ExitFailed = 1;
constexpr int CksDump_ExitUsage = 2;

// An empty Path means no filter by path. NoVirtual and NoAlsa act at different places: the virtual
// card is registered anyway and skipped while listing, whereas ALSA's driver is not registered at
// all.
struct TksDumpOptions {
  std::string Path;
  bool NoVirtual = false;
  bool NoAlsa = false;
};

// Collects the whole listing in memory, so that main can print it in one go once ksDump_Run has
// succeeded. An exception halfway through leaves stdout empty instead of holding part of a
// listing.
class TksDumpWriter {
public:
  // One indent step is two spaces, so AIndent 3 starts the text at column 6. AIndent must not be
  // negative, since the cast to size_t would turn it into a huge count.
  void Line(int AIndent, const std::string& AText) { FText += std::string(size_t(AIndent) * 2, ' ') + AText + "\n"; }
  const std::string& Text() const { return FText; }

private:
  std::string FText;
};

// The cast drops the sign of HRESULT, so a failure shows as its usual eight hex digits, such as
// 0x80070057.
std::string ksDump_Result(HRESULT AResult) { return Format("0x%.8x", {uint32_t(AResult)}); }

std::string ksDump_Bus(TkyxKSFilterDeviceBus ABus) {
  switch (ABus) {
    case kyxksfdbStandard: return "standard";
    case kyxksfdbUSB: return "USB";
    case kyxksfdbHDAudio: return "HD Audio";
  }
  // Reached by a value outside the cases above. It is printed as a number, for example ?(7), so
  // that an unexpected bus stays visible in the listing.
  return Format("?(%d)", {int32_t(ABus)});
}

std::string ksDump_DataFlow(TKSPIN_DATAFLOW AFlow) {
  switch (AFlow) {
    case KSPIN_DATAFLOW_IN: return "in";
    case KSPIN_DATAFLOW_OUT: return "out";
  }
  return Format("?(%d)", {int64_t(AFlow)});
}

std::string ksDump_Communication(TKSPIN_COMMUNICATION ACommunication) {
  switch (ACommunication) {
    case KSPIN_COMMUNICATION_NONE: return "none";
    case KSPIN_COMMUNICATION_SINK: return "sink";
    case KSPIN_COMMUNICATION_SOURCE: return "source";
    case KSPIN_COMMUNICATION_BOTH: return "both";
    case KSPIN_COMMUNICATION_BRIDGE: return "bridge";
  }
  return Format("?(%d)", {int64_t(ACommunication)});
}

// Serves both interfaces and mediums, as KSPIN_INTERFACE and KSPIN_MEDIUM are both KSIDENTIFIER
// structures.
std::string ksDump_Identifier(const KSIDENTIFIER& AIdentifier) {
  return Format("%s %d flags %.8x", {GUIDToString(AIdentifier.Set), AIdentifier.Id, AIdentifier.Flags});
}

// A data range's text holds line breaks; each line goes on a line of its own.
void ksDump_Lines(TksDumpWriter& AOut, int AIndent, const std::string& AText) {
  // With "a\r\nb" the first pass finds the break at 1, writes "a" and moves start to 3; the second
  // finds none, writes "b" and stops. Because the line is written before the exit check, an empty
  // text still gives one line, and a break at the very end gives a last line of indent only.
  size_t start = 0;
  while (true) {
    const size_t at = AText.find("\r\n", start);
    AOut.Line(AIndent, AText.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
}

void ksDump_Topology(TksDumpWriter& AOut, const IRef<IkyxKSFilter>& AFilter) {
  IRef<IkyxKSFilterTopology> topology = AFilter->TopologyGet();
  // A filter without a topology is a normal case: it gets one line, and ksDump_Filter goes on to
  // the pins.
  if (!topology) {
    AOut.Line(2, "topology: none");
    return;
  }
  const uint32_t nodes = topology->NodeCountGet();
  AOut.Line(2, Format("nodes: %d", {nodes}));
  for (uint32_t i = 0; i < nodes; ++i) {
    IRef<IkyxKSFilterNode> node = topology->NodeGet(int32_t(i));
    AOut.Line(3, Format("node %d: %s \"%s\"", {i, node->TypeNameGet(), node->NameGetDefault("")}));
  }
  std::vector<KSTOPOLOGY_CONNECTION> connections;
  const HRESULT hr = topology->Get_Connections(connections);
  // The node lines are already written at this point and stay; just the connections are replaced
  // by the result code.
  if (FAILED(hr)) {
    AOut.Line(2, "connections: " + ksDump_Result(hr));
    return;
  }
  AOut.Line(2, Format("connections: %d", {connections.size()}));
  // KSFILTER_NODE: the filter's own pins.
  auto end = [](uint32_t ANode, uint32_t APin) {
    // A connection from node 0xFFFFFFFF, pin 0 to node 2, pin 1 prints as "filter pin 0 -> node 2
    // pin 1".
    return ANode == 0xFFFFFFFF ? Format("filter pin %d", {APin}) : Format("node %d pin %d", {ANode, APin});
  };
  for (const KSTOPOLOGY_CONNECTION& c : connections)
    AOut.Line(3, end(c.FromNode, c.FromNodePin) + " -> " + end(c.ToNode, c.ToNodePin));
}

// Failing queries are treated in three ways. Instance counts and data ranges print their result
// code, while interfaces, mediums, jacks and the physical connection are left out without a line.
// Failed data ranges also end the pin, because the format options are built from them.
void ksDump_Pin(TksDumpWriter& AOut, const IRef<IkyxKSFilter>& AFilter, uint32_t APinId) {
  IRef<IkyxKSFilterPin> pin = AFilter->PinGet(APinId);
  AOut.Line(3, Format("pin %d: \"%s\"", {APinId, pin->NameGetDefault("")}));
  AOut.Line(4, "data flow: " + ksDump_DataFlow(pin->DataFlowGet()) +
                   "; communication: " + ksDump_Communication(pin->CommunicationGet()));
  AOut.Line(4, "category: " + GUIDToString(pin->CategoryGet()));
  AOut.Line(4, "instantiation: " +
                   GetEnumName(TypeInfo<TkyxKSFilterPinInstantiation>(), int64_t(pin->InstantiationGet())));
  // Both properties return a KSPIN_CINSTANCES, so one loop reads them and only the id and the
  // label differ.
  for (const auto& [id, name] : {std::pair{KSPROPERTY_PIN_CINSTANCES, "instances"},
                                  std::pair{KSPROPERTY_PIN_GLOBALCINSTANCES, "global instances"}}) {
    // Declared inside the loop, so each query starts from zeroed counts and cannot show those of
    // the previous one.
    KSPIN_CINSTANCES counts{};
    const HRESULT hr = pin->PropertyGet(id, &counts, sizeof(counts));
    AOut.Line(4, std::string(name) + ": " +
                     (SUCCEEDED(hr) ? Format("%d possible, %d current", {counts.PossibleCount, counts.CurrentCount})
                                    : ksDump_Result(hr)));
  }
  TArrayOfKSPIN_INTERFACE interfaces;
  if (SUCCEEDED(pin->InterfacesGet(interfaces)))
    for (const KSPIN_INTERFACE& i : interfaces) AOut.Line(4, "interface: " + ksDump_Identifier(i));
  TArrayOfKSPIN_MEDIUM mediums;
  if (SUCCEEDED(pin->MediumsGet(mediums)))
    for (const KSPIN_MEDIUM& m : mediums) AOut.Line(4, "medium: " + ksDump_Identifier(m));
  TArrayOfKSJACK_DESCRIPTION jacks;
  if (SUCCEEDED(pin->JackDescriptionsGet(jacks)))
    for (const KSJACK_DESCRIPTION& j : jacks)
      AOut.Line(4, Format("jack: channels %.8x, color %.8x, connection %d, geo %d, gen %d, port %d, connected %d",
                          {j.ChannelMapping, j.Color, j.ConnectionType, j.GeoLocation, j.GenLocation,
                           j.PortConnection, j.IsConnected}));
  std::string physicalPath;
  uint32_t physicalPin = 0;
  // Success with an empty path counts as no connection, so both conditions are needed before the
  // line is written.
  if (SUCCEEDED(pin->PhysicalConnectionGet(physicalPath, physicalPin)) && !physicalPath.empty())
    AOut.Line(4, Format("physical connection: %s pin %d", {physicalPath, physicalPin}));

  TArrayOfIkyxKSDataRange ranges;
  const HRESULT hr = pin->DataRangesGet(ranges, false);
  if (FAILED(hr)) {
    AOut.Line(4, "data ranges: " + ksDump_Result(hr));
    return;
  }
  AOut.Line(4, Format("data ranges: %d", {ranges.size()}));
  // The index printed here is the one the format options below refer to as "range N", so both must
  // go by the same order of ranges.
  for (size_t i = 0; i < ranges.size(); ++i) {
    AOut.Line(5, Format("range %d:", {i}));
    ksDump_Lines(AOut, 6, ranges[i]->AsString());
  }

  // The options a connect would try, built as the pin builds them.
  TkyxObjectList* options = Create<TkyxObjectList>(true);
  // options is a raw pointer, so it has to be deleted on both ways out: in the catch block before
  // the exception travels on, and after the try block otherwise.
  try {
    const bool hdAudio = AFilter->DeviceBusGet() == kyxksfdbHDAudio;
    // All ranges of the pin feed the same list. An option can therefore rest on more than one
    // range, which is why the loop below walks DataRanges for each option.
    for (const IRef<IkyxKSDataRange>& range : ranges) StreamFormatOptionsBuild(*options, range, hdAudio);
    AOut.Line(4, Format("format options: %d", {options->Count()}));
    for (int32_t i = 0; i < options->Count(); ++i) {
      // The list hands out plain objects. The cast relies on StreamFormatOptionsBuild having put
      // nothing but stream-format options into it.
      auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options->Items(i));
      std::string text = option->AsString();
      for (TkyxKSFilterPinStreamFormatDataRangeOption* d : *option->DataRanges()) {
        // The range's number is found by comparing object pointers, not contents, so two ranges
        // with equal contents keep their own numbers. If no pointer matches, the index ends at
        // ranges.size(), one past the last range listed.
        size_t rangeIndex = 0;
        while (rangeIndex < ranges.size() && ranges[rangeIndex].get() != d->DataRange().get()) ++rangeIndex;
        std::string tags;
        for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *d->Tags())
          tags += (tags.empty() ? "" : ", ") + tag->AsString();
        // An option built on range 0 with two tags gets " [range 0: first, second]" appended; each
        // further range adds its own bracket to the same line.
        text += Format(" [range %d: %s]", {rangeIndex, tags});
      }
      AOut.Line(5, text);
    }
  } catch (...) {
    delete options;
    throw;
  }
  delete options;
}

void ksDump_Filter(TksDumpWriter& AOut, const std::string& APath) {
  AOut.Line(1, "filter " + APath);
  IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(APath);
  // Covers both no filter object at all, shown as error 0, and a filter that fails its validity
  // check, shown with its last OS error. ksDump_Run still counts the path as found, so the
  // program's exit code does not report a filter that could not be opened.
  if (!filter || !filter->IsValidCheck()) {
    AOut.Line(2, Format("not opened (error %d)", {filter ? filter->LastOSErrorCodeGet() : 0u}));
    return;
  }
  AOut.Line(2, "bus: " + ksDump_Bus(filter->DeviceBusGet()));
  KSCOMPONENTID id{};
  const HRESULT hr = filter->ComponentIDGet(id);
  if (SUCCEEDED(hr))
    AOut.Line(2, Format("component id: manufacturer %s, product %s, component %s, name %s, version %d.%d",
                        {GUIDToString(id.Manufacturer), GUIDToString(id.Product), GUIDToString(id.Component),
                         GUIDToString(id.Name), id.Version, id.Revision}));
  else
    AOut.Line(2, "component id: " + ksDump_Result(hr));
  const int32_t links = filter->LinkPathCountGet();
  AOut.Line(2, Format("linked paths: %d", {links}));
  for (int32_t i = 0; i < links; ++i) AOut.Line(3, filter->LinkPathGet(i));
  ksDump_Topology(AOut, filter);
  const uint32_t pins = filter->PinCountGet();
  AOut.Line(2, Format("pins: %d", {pins}));
  for (uint32_t i = 0; i < pins; ++i) ksDump_Pin(AOut, filter, i);
}

// rfind with position 0 can match only at the start of the string, which makes this a prefix test
// that does not search the rest. Letter case matters.
bool ksDump_IsVirtual(const IRef<IkyxSetupDiDevice>& ADevice) {
  return ADevice->InstanceIdGet().rfind("VIRTUAL\\", 0) == 0;
}

// The text of the listed filters; false when --path named none of them.
bool ksDump_Run(const TksDumpOptions& AOptions, std::string& AText) {
  TksDumpWriter out;
  bool found = false;
  IRef<IkyxSetupDiDeviceList> devices =
      TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, {KSCATEGORY_CAPTURE, KSCATEGORY_RENDER, KSCATEGORY_TOPOLOGY});
  for (int32_t d = 0; d < devices->CountGet(); ++d) {
    IRef<IkyxSetupDiDevice> device = devices->ItemGet(d);
    // Runs before the path comparison, so --no-virtual together with the --path of a virtual card
    // finds nothing and ends with exit code 1.
    if (AOptions.NoVirtual && ksDump_IsVirtual(device)) continue;
    IRef<IkyxSetupDiDeviceInterfaces> interfaces = device->InterfacesGet();
    // The device's heading waits for its first interface that passes the path filter. A device
    // with no interfaces, or none that match, leaves no line at all.
    bool headed = false;
    for (int32_t i = 0; i < interfaces->CountGet(); ++i) {
      const std::string path = interfaces->ItemGet(i)->PathGet();
      if (!AOptions.Path.empty() && !KsDeviceNameSame(path, AOptions.Path)) continue;
      if (!headed) {
        out.Line(0, Format("device %s \"%s\"", {device->InstanceIdGet(), device->FriendlyNameGet()}));
        headed = true;
      }
      ksDump_Filter(out, path);
      found = true;
    }
  }
  AText = out.Text();
  // Without --path an empty listing is a success too, so a machine with no devices gives exit code
  // 0.
  return found || AOptions.Path.empty();
}

}  // namespace
}  // namespace kyx

namespace {

constexpr const char* CksDump_Usage =
    "usage: kyx-ksdump [--path P] [--no-virtual] [--no-alsa]\n"
    "       kyx-ksdump --loopback [--render R] [--capture C] [--rate HZ] [--channels N]\n"
    "                  [--format pcm16|pcm24|pcm32|float32] [--mode block|rt] [--clock manual|real]\n"
    "                  [--dut KEY=VALUE,...] [--seconds S]\n";

int ksDump_LoopbackMain(const std::vector<std::string>& AArguments) {
  using namespace kyx;
  TksDumpLoopbackOptions options;
  const std::string error = ksDumpLoopback_OptionsParse(AArguments, options);
  // An empty string means the options parsed. This comes before any registration, so a usage error
  // needs no clean-up.
  if (!error.empty()) {
    std::fprintf(stderr, "kyx-ksdump: %s\n%s", error.c_str(), CksDump_Usage);
    return CksDump_ExitUsage;
  }
  kyxKS_Register();
  kyxDSP_Register();
  // The card streams as the program's virtual card does, on the run's
  // clock and with its device under test.
  IRef<TkyxVirtualCardDriver> virtualCards = MakeRef<TkyxVirtualCardDriver>();
  // The reference is kept here because ksDumpLoopback_Run needs this very card to drive its clock,
  // not just the driver that holds it.
  IRef<TkyxVirtualCard> card = virtualCards->CardAdd(ksDumpLoopback_CardDescription(options));
  KsDriverRegister(virtualCards);
  // Behind the virtual card, so that its paths stay the virtual card's; the
  // render and capture paths may name ALSA's filters as well.
  KsAlsaDriverRegister();
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Starts as failed, so units that do not initialize end with exit code 1 without a further
  // assignment.
  int exitCode = CksDump_ExitFailed;
  if (units->InitializeUnits()) {
    try {
      exitCode = ksDumpLoopback_Run(options, *card);
    } catch (const Exception& e) {
      std::fprintf(stderr, "kyx-ksdump: %s\n", e.Message().c_str());
      exitCode = CksDump_ExitFailed;
    }
  }
  // Runs whether or not initialization succeeded, and ahead of the unregistering, so the units are
  // finalized while ALSA's driver is still registered.
  units->FinalizeUnits();
  KsAlsaDriverUnregister();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kyx;
  // The mode is recognized only as the first argument; further back it falls into the usage error
  // below. Starting at argv + 2 leaves out the program name and the switch itself.
  if (argc > 1 && std::string(argv[1]) == "--loopback")
    return ksDump_LoopbackMain(std::vector<std::string>(argv + 2, argv + argc));
  TksDumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-virtual") {
      options.NoVirtual = true;
    } else if (arg == "--no-alsa") {
      options.NoAlsa = true;
    } else if (arg == "--path" && i + 1 < argc) {
      // Advancing i takes the value along, so a path is not read as an option even if it looks
      // like one. When --path is the last argument the condition fails and the usage text follows.
      // If it is given twice, the later path counts.
      options.Path = argv[++i];
    } else {
      std::fputs(CksDump_Usage, stderr);
      return CksDump_ExitUsage;
    }
  }
  kyxKS_Register();
  // The virtual sound card is listed like any other device.
  IRef<TkyxVirtualCardDriver> virtualCards = MakeRef<TkyxVirtualCardDriver>();
  virtualCards->CardAdd(kyxVirtualCard_DefaultDescription());
  KsDriverRegister(virtualCards);
  if (!options.NoAlsa) KsAlsaDriverRegister();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CksDump_ExitFailed;
  if (units->InitializeUnits()) {
    try {
      std::string text;
      // False comes back only when --path was given and matched nothing, so the message below
      // always has a path to show. The exit code then keeps its initial failed value.
      if (ksDump_Run(options, text)) {
        std::fputs(text.c_str(), stdout);
        exitCode = CksDump_ExitOk;
      } else {
        std::fprintf(stderr, "kyx-ksdump: no listed filter has the path %s\n", options.Path.c_str());
      }
    } catch (const Exception& e) {
      std::fprintf(stderr, "kyx-ksdump: %s\n", e.Message().c_str());
    }
  }
  units->FinalizeUnits();
  KsAlsaDriverUnregister();
  return exitCode;
}
