/*
 * Sends an ALSA-backed filter and its mixer the requests a kernel-streaming client sends, and
 * checks the answers against the model behind the filter and against what the sound server says
 * through pactl. A fixture takes a TKsAlsaFilter, built by hand or copied from discovery,
 * registers a small driver around it and opens the filter by path. Small request helpers then
 * build the property and event structures and hand back an error code with the raw bytes. The
 * model is one object shared by fixture, driver and filter, so changes to it belong before the
 * open. On the way out the handle closes first, then the driver goes, then the sink is restored or
 * unloaded.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMixer.h"
#include "platform/ks/alsa/KsAlsaDiscovery.h"
#include "platform/ks/alsa/KsAlsaFilter.h"
#include "platform/ks/alsa/KsAlsaMapping.h"
#include "platform/ks/alsa/KsAlsaMixer.h"
#include "platform/ks/alsa/KsAlsaProbe.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/Threads.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace kyx {
namespace {

// One decibel in the unit of KSPROPERTY_AUDIO_VOLUMELEVEL, which counts in 1/65536 dB: -6 dB is
// -393216.
constexpr int32_t CKsAlsaFilterT_dB = 65536;

// Node numbers of the pulse model below.
constexpr uint32_t CKsAlsaFilterT_MasterVolume = 0;
// These numbers are positions in Model->Nodes and travel in requests as the node id. They must
// follow the order of the Nodes list in the plain model; for the discovered filter, SetUp checks
// the order before a test relies on it.
constexpr uint32_t CKsAlsaFilterT_MasterMute = 1;
constexpr uint32_t CKsAlsaFilterT_CaptureVolume = 2;
constexpr uint32_t CKsAlsaFilterT_CaptureMute = 3;

// KSFILTER_NODE as either end stands for the filter itself, and the pin beside it is then a filter
// pin. With a node number, the pin is the node's own: in the links built below, 1 is a node's
// input and 0 its output.
KSTOPOLOGY_CONNECTION KsAlsaFilterT_Link(uint32_t AFrom, uint32_t AFromPin, uint32_t ATo, uint32_t AToPin) {
  return KSTOPOLOGY_CONNECTION{AFrom, AFromPin, ATo, AToPin};
}

// Any kind other than Volume or Mute gets the mux type. Two channels are the default, so a
// selector, which has one value for the whole node, must have Channels set to 1 by its caller.
TKsAlsaNode KsAlsaFilterT_Node(EKsAlsaNodeKind AKind, const std::string& AElement, bool ACapture, uint32_t ANumId) {
  TKsAlsaNode node;
  node.Kind = AKind;
  node.Type = AKind == EKsAlsaNodeKind::Volume ? CKsAlsa_KSNODETYPE_VOLUME
              : AKind == EKsAlsaNodeKind::Mute ? CKsAlsa_KSNODETYPE_MUTE
                                               : CKsAlsa_KSNODETYPE_MUX;
  node.Name = AElement;
  node.Element = AElement;
  node.Capture = ACapture;
  node.Channels = 2;
  if (AKind == EKsAlsaNodeKind::Volume) {
    // No dB data behind the plugin: the floor to 0 dB, in whole decibels so
    // that rounding to the step shows.
    node.Minimum = CKsAlsaVolumeFloor;
    node.Maximum = 0;
    node.Step = CKsAlsaFilterT_dB;
  }
  // The id of the ALSA control element behind the node. The mixer names a changed control by this
  // number, and a jack can be tied to the same number through JackNumIds.
  node.NumIds = {ANumId};
  return node;
}

// A filter of the plugin's shape built by hand, without control device:
// one render and one capture pin with their bridge pins (the speaker's with
// a jack), Master and Capture volume and switch, over a scripted device's
// ranges.
std::shared_ptr<TKsAlsaFilter> KsAlsaFilterT_PlainModel() {
  // CtlName is left empty here, and that is what makes this a filter without control device: its
  // topology answers, its node values do not, and no mixer is created for it. Tests that want a
  // mixer or a failing open fill the name in afterwards.
  auto f = std::make_shared<TKsAlsaFilter>();
  f->Path = "\\\\?\\alsa#pcm#kyxtest-plain";
  f->FriendlyName = "Plain filter";
  // Version and revision differ, so an answer that swapped the two fields would not match the
  // model byte for byte.
  f->ComponentId.Version = 3;
  f->ComponentId.Revision = 7;
  f->ComponentId.Name = CKsAlsa_KSNODETYPE_SPEAKER;
  f->Categories = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};

  TKsAlsaPcmRanges render, capture;
  TKsAlsaScriptedPcm pcm;
  pcm.Formats = {EKsAlsaFormat::S16_LE, EKsAlsaFormat::S32_LE, EKsAlsaFormat::FLOAT_LE};
  pcm.RateMin = 8000;
  pcm.RateMax = 96000;
  pcm.ChannelsMin = 1;
  pcm.ChannelsMax = 2;
  pcm.RatesAccepted = {44100, 48000};
  // The same scripted device is asked twice, once for the plain and once for the constrained
  // ranges. Both must be taken before the formats are narrowed for capture below.
  render.Plain = KsAlsaDataRangesGet(pcm, false);
  render.Constrained = KsAlsaDataRangesGet(pcm, true);
  // From here the device offers 16-bit samples alone; rates and channels carry over from the
  // playback setup. Playback and capture pins thus hold different ranges, and an answer for the
  // wrong pin shows.
  pcm.Formats = {EKsAlsaFormat::S16_LE};
  capture.Plain = KsAlsaDataRangesGet(pcm, false);
  capture.Constrained = KsAlsaDataRangesGet(pcm, true);

  TKsAlsaPin out;
  // The direction is seen from the filter: a playback stream flows into it, so its pin is IN and
  // the speaker's bridge is OUT. For capture it is the reverse.
  out.DataFlow = KSPIN_DATAFLOW_IN;
  out.Communication = KSPIN_COMMUNICATION_SINK;
  out.Category = KSCATEGORY_AUDIO;
  out.Name = "Playback";
  out.PcmName = "pulse";
  out.DataRanges = render.Plain;
  out.ConstrainedDataRanges = render.Constrained;
  out.PathNodes = {CKsAlsaFilterT_MasterVolume, CKsAlsaFilterT_MasterMute};
  TKsAlsaPin speaker;
  speaker.DataFlow = KSPIN_DATAFLOW_OUT;
  speaker.Communication = KSPIN_COMMUNICATION_NONE;
  speaker.Category = CKsAlsa_KSNODETYPE_SPEAKER;
  speaker.Name = "Speaker";
  // A jack read when the card was looked at: with no control element
  // behind it, the answer is the model's.
  speaker.Jacks = {KSJACK_DESCRIPTION{0, 0, eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack, 1}};
  TKsAlsaPin in;
  in.DataFlow = KSPIN_DATAFLOW_OUT;
  in.Communication = KSPIN_COMMUNICATION_SINK;
  in.Category = CKsAlsa_KSPINNAME_CAPTURE;
  in.Name = "Capture";
  in.PcmName = "pulse";
  in.Capture = true;
  in.DataRanges = capture.Plain;
  in.ConstrainedDataRanges = capture.Constrained;
  in.PathNodes = {CKsAlsaFilterT_CaptureVolume, CKsAlsaFilterT_CaptureMute};
  TKsAlsaPin mic;
  mic.DataFlow = KSPIN_DATAFLOW_IN;
  mic.Communication = KSPIN_COMMUNICATION_NONE;
  mic.Category = CKsAlsa_KSNODETYPE_MICROPHONE;
  // No name: clients are told there is none.
  mic.Capture = true;
  // A pin's id is its position here: 0 playback, 1 speaker, 2 capture, 3 microphone. The
  // connections below and the pin numbers in the tests depend on this order.
  f->Pins = {out, speaker, in, mic};

  f->Nodes = {KsAlsaFilterT_Node(EKsAlsaNodeKind::Volume, "Master", false, 3),
              KsAlsaFilterT_Node(EKsAlsaNodeKind::Mute, "Master", false, 4),
              KsAlsaFilterT_Node(EKsAlsaNodeKind::Volume, "Capture", true, 1),
              KsAlsaFilterT_Node(EKsAlsaNodeKind::Mute, "Capture", true, 2)};
  // Playback runs from filter pin 0 through node 0 (volume) and node 1 (mute) to filter pin 1.
  // Capture runs from filter pin 3, the microphone, through nodes 2 and 3 to filter pin 2, where
  // the client reads.
  f->Connections = {KsAlsaFilterT_Link(KSFILTER_NODE, 0, 0, 1), KsAlsaFilterT_Link(0, 0, 1, 1),
                    KsAlsaFilterT_Link(1, 0, KSFILTER_NODE, 1), KsAlsaFilterT_Link(KSFILTER_NODE, 3, 2, 1),
                    KsAlsaFilterT_Link(2, 0, 3, 1), KsAlsaFilterT_Link(3, 0, KSFILTER_NODE, 2)};
  return f;
}

// The plugin filter of "pulse" as discovery finds it, under a path of its
// own so that no other driver claims it.
std::shared_ptr<TKsAlsaFilter> KsAlsaFilterT_DiscoveredPulse() {
  for (const TKsAlsaCard& card : KsAlsaCardsDiscover())
    if (card.Filter && card.Filter->CtlName == "pulse") {
      // A full copy, so that a fixture can change the control name, a volume step or a jack
      // without altering the filter object that discovery handed out.
      auto f = std::make_shared<TKsAlsaFilter>(*card.Filter);
      f->Path += "#kyxtest";
      return f;
    }
  // ADD_FAILURE and not FAIL, because the fatal gtest macros return without a value and do not
  // compile in a function that returns one. SetUp stops on the null result.
  ADD_FAILURE() << "discovery does not list the pulse plugin";
  return nullptr;
}

// A driver whose one device is the model's filter, with its mixer.
class TKsAlsaFilterT_Driver final : public TInterfacedObject, public IKsDriver, public IKsMixerSource {
public:
  explicit TKsAlsaFilterT_Driver(std::shared_ptr<const TKsAlsaFilter> AFilter) : FFilter(std::move(AFilter)) {}
  std::string NameGet() override { return "alsa filter test"; }
  // The path is compared exactly, case included, and the unnamed argument is ignored. Callers
  // therefore open with Model->Path as it stands.
  uint32_t Open(std::string_view APath, uint32_t, IRef<IKsObject>& AObject) override {
    if (APath != FFilter->Path) return ERROR_FILE_NOT_FOUND;
    return KsAlsaFilterOpen(FFilter, AObject);
  }
  // Builds a new mixer device at each call. A filter without control device yields a null one,
  // which becomes an empty list and not a list holding a null reference.
  std::vector<IRef<IKsMixerDevice>> MixersGet() override {
    IRef<IKsMixerDevice> mixer = KsAlsaMixerDeviceCreate(FFilter);
    if (!mixer) return {};
    return {mixer};
  }

private:
  std::shared_ptr<const TKsAlsaFilter> FFilter;
};

// --- Requests ------------------------------------------------------------------------------

struct TKsAlsaFilterT_Answer {
  // A Win32 error code, 0 being ERROR_SUCCESS. Look at it before the bytes: if the second step of
  // a GET fails, Bytes keeps the zero-filled buffer that was made for the answer.
  uint32_t Error = 0;
  std::vector<uint8_t> Bytes;
};

// A GET in two steps as clients make it: the size, then the bytes.
TKsAlsaFilterT_Answer KsAlsaFilterT_Get(HANDLE AFilter, const void* ARequest, uint32_t ASize) {
  TKsAlsaFilterT_Answer answer;
  uint32_t returned = 0;
  // Asked without a buffer, a property that has data fails with ERROR_MORE_DATA and gives the
  // needed size in returned. Success at this point means there is nothing to fetch, and Bytes
  // stays empty.
  if (ks::DeviceIoControl(AFilter, IOCTL_KS_PROPERTY, ARequest, ASize, nullptr, 0, &returned, nullptr)) {
    answer.Error = ERROR_SUCCESS;
    return answer;
  }
  answer.Error = ks::GetLastError();
  // Any other error is the final answer, such as ERROR_NOT_FOUND for a pin without a name. Bytes
  // is still empty then, which is what the comparisons for refused properties expect.
  if (answer.Error != ERROR_MORE_DATA) return answer;
  answer.Bytes.assign(returned, 0);
  if (ks::DeviceIoControl(AFilter, IOCTL_KS_PROPERTY, ARequest, ASize, answer.Bytes.data(), returned, &returned,
                          nullptr)) {
    answer.Error = ERROR_SUCCESS;
    // Cut to the count the second call reports, so that an answer shorter than announced is not
    // padded with zeros and fails the comparison by its length.
    answer.Bytes.resize(returned);
  } else {
    answer.Error = ks::GetLastError();
  }
  return answer;
}

// The property set is a parameter because the Pin and the Jack set both address their target by
// pin id in a KSP_PIN.
TKsAlsaFilterT_Answer KsAlsaFilterT_PinGet(HANDLE AFilter, const TGUID& ASet, uint32_t AId, uint32_t APin) {
  KSP_PIN request{{ASet, AId, KSPROPERTY_TYPE_GET}, APin, 0};
  return KsAlsaFilterT_Get(AFilter, &request, sizeof(request));
}

// The node number matters for KSPROPERTY_TOPOLOGY_NAME. The lists of categories, nodes and
// connections belong to the whole filter, so their callers leave it at 0.
TKsAlsaFilterT_Answer KsAlsaFilterT_TopologyGet(HANDLE AFilter, uint32_t AId, uint32_t ANode = 0) {
  KSP_NODE request{{KSPROPSETID_Topology, AId, KSPROPERTY_TYPE_GET}, ANode, 0};
  return KsAlsaFilterT_Get(AFilter, &request, sizeof(request));
}

// Expected bytes of a list answer: a KSMULTIPLE_ITEM whose Size counts the header too, then the
// items back to back. Two GUIDs give 8 + 2 * 16 = 40 bytes with Count 2. An empty list is the
// header alone with Count 0, and the copy is skipped because data() of an empty vector may be
// null.
template <class T>
std::vector<uint8_t> KsAlsaFilterT_Items(const std::vector<T>& AItems) {
  std::vector<uint8_t> bytes(sizeof(KSMULTIPLE_ITEM) + sizeof(T) * AItems.size());
  const KSMULTIPLE_ITEM header{static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(AItems.size())};
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (!AItems.empty()) std::memcpy(bytes.data() + sizeof(header), AItems.data(), sizeof(T) * AItems.size());
  return bytes;
}

// Copies the object's memory as it is, so T must be trivially copyable. Comparing these bytes with
// an answer checks its size and its layout at once.
template <class T>
std::vector<uint8_t> KsAlsaFilterT_Bytes(const T& AValue) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &AValue, sizeof(T));
  return bytes;
}

// Expected bytes of a text answer: UTF-16LE with its two-byte NUL included, as the filter counts
// the terminator. "Speaker" gives 7 * 2 + 2 = 16 bytes.
std::vector<uint8_t> KsAlsaFilterT_Wide(const std::string& AText) {
  std::string wide = Utf8ToUtf16LE(AText);
  wide.append(2, '\0');
  return std::vector<uint8_t>(wide.begin(), wide.end());
}

// Reads one channel of a node and returns the Win32 error. A call that succeeds but does not fill
// exactly four bytes is turned into ERROR_GEN_FAILURE, so that a test expecting success does not
// go on with a half-written value.
uint32_t KsAlsaFilterT_ChannelGet(HANDLE AFilter, uint32_t ANode, uint32_t AId, int32_t AChannel, int32_t& AValue) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{{{KSPROPSETID_Audio, AId, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, ANode, 0},
                                       AChannel, 0};
  uint32_t returned = 0;
  if (!ks::DeviceIoControl(AFilter, IOCTL_KS_PROPERTY, &request, sizeof(request), &AValue, sizeof(AValue), &returned,
                           nullptr))
    return ks::GetLastError();
  return returned == sizeof(AValue) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

// Channel -1 addresses the channels of the node together. As usual for a KS property SET, the new
// value travels in the buffer that a GET uses for its answer, not behind the request.
uint32_t KsAlsaFilterT_ChannelSet(HANDLE AFilter, uint32_t ANode, uint32_t AId, int32_t AChannel, int32_t AValue) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{{{KSPROPSETID_Audio, AId, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY}, ANode, 0},
                                       AChannel, 0};
  uint32_t returned = 0;
  if (!ks::DeviceIoControl(AFilter, IOCTL_KS_PROPERTY, &request, sizeof(request), &AValue, sizeof(AValue), &returned,
                           nullptr))
    return ks::GetLastError();
  return ERROR_SUCCESS;
}

// --- The sound server's own view --------------------------------------------------------------

long KsAlsaFilterT_SinkVolume(const std::string& ASink) { return KsAlsaPulseSinkVolumeGet(ASink).Raw; }

// Looks for "yes" in what pactl prints. If the command fails its output lacks the word, and the
// sink counts as not muted.
bool KsAlsaFilterT_SinkMuted(const std::string& ASink) {
  return KsAlsaPulseRun("pactl get-sink-mute " + ASink + " 2>/dev/null").find("yes") != std::string::npos;
}

void KsAlsaFilterT_Pactl(const std::string& AArguments) { EXPECT_TRUE(KsAlsaPulsePactl(AArguments)) << AArguments; }

// Turns a raw server volume, 65536 at 100%, into the filter's level unit by the amplitude rule.
// Raw 32768 gives 20 * log10(0.5) = -6.02 dB, about -394566. The argument must be above 0, since
// the logarithm of 0 is minus infinity; SetUp refuses to start with such a sink.
double KsAlsaFilterT_LevelOfRaw(long ARaw) { return 20.0 * std::log10(double(ARaw) / 65536.0) * CKsAlsaFilterT_dB; }

// --- Fixtures -------------------------------------------------------------------------------

// A filter registered under a test driver and opened through the layer.
class KsAlsaFilterBase : public ::testing::Test {
protected:
  // The driver must be registered before CreateFileW, which finds the filter through it. A failed
  // ASSERT leaves only this helper, but gtest sees the fatal failure after SetUp and does not run
  // the test's body.
  void Open(std::shared_ptr<TKsAlsaFilter> AModel) {
    Model = std::move(AModel);
    Driver = MakeRef<TKsAlsaFilterT_Driver>(Model);
    KsDriverRegister(Driver);
    Filter = ks::CreateFileW(Model->Path, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING, ks::FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(Filter, INVALID_HANDLE_VALUE) << ks::GetLastError();
  }
  // gtest calls this after a skipped or failed SetUp as well, so the handle and the driver may
  // never have come to be. The handle closes before its driver is taken away.
  void TearDown() override {
    if (Filter != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(ks::CloseHandle(Filter));
    }
    if (Driver) KsDriverUnregister(Driver.get());
  }

  // The object the driver opens, not a copy. Tests take their expected values from it, including
  // those a fixture changed before the open.
  std::shared_ptr<TKsAlsaFilter> Model;
  IRef<TKsAlsaFilterT_Driver> Driver;
  HANDLE Filter = INVALID_HANDLE_VALUE;
};

// The filter of "pulse" with its control device; the sink's volume and
// mute go back to what they were. Tests that move them over and over use a
// null sink of their own (the plugin's control device takes the sink's
// name), so that whatever streams through "loop" meanwhile hears nothing
// of it; the others change "loop" itself, briefly.
class KsAlsaPulseFilter : public KsAlsaFilterBase {
protected:
  // Asked by SetUp, when the object is fully constructed and an override takes effect. True gives
  // the test a null sink that goes away with it, false lets it work on the shared one.
  virtual bool OwnSink() const { return false; }
  // What a test changes in the model before the filter opens.
  virtual void Adjust(TKsAlsaFilter&) {}

  void SetUp() override {
    KYX_ALSA_REQUIRE_PULSE();
    if (OwnSink()) {
      // The process id in the name keeps test programs that run side by side from sharing one
      // sink.
      Sink = "kyxctltest" + std::to_string(::getpid());
      const std::string index =
          KsAlsaPulseRun("pactl load-module module-null-sink sink_name=" + Sink + " 2>/dev/null");
      ASSERT_FALSE(index.empty()) << "no null sink of the test's own";
      // pactl prints the index of the module it loaded. Keeping it does two things: it is what
      // unload-module needs, and a value of 0 or more tells TearDown that there is a module to
      // unload instead of a volume to put back.
      Module = std::strtol(index.c_str(), nullptr, 10);
    }
    // Taken before the filter opens and before a test moves anything, as TearDown writes these
    // values back to a shared sink.
    SavedVolume = KsAlsaFilterT_SinkVolume(Sink);
    SavedMute = KsAlsaFilterT_SinkMuted(Sink);
    // Tests halve this volume and take its logarithm, and neither works from 0. TearDown also
    // reads a positive value as the sign that there is something to restore.
    ASSERT_GT(SavedVolume, 0);
    std::shared_ptr<TKsAlsaFilter> model = KsAlsaFilterT_DiscoveredPulse();
    ASSERT_TRUE(model);
    // The control device addresses the test's own sink through the name after the colon. This must
    // be set before the open, which uses CtlName.
    if (OwnSink()) model->CtlName = "pulse:" + Sink;
    // The nodes the tests address by number.
    ASSERT_EQ(model->Nodes.size(), 4u);
    // If discovery listed the nodes in another order, a test would send a volume to a switch. The
    // checks stop in SetUp instead, where the cause is plain.
    ASSERT_EQ(model->Nodes[CKsAlsaFilterT_MasterVolume].Name, "Master");
    ASSERT_EQ(model->Nodes[CKsAlsaFilterT_MasterVolume].Kind, EKsAlsaNodeKind::Volume);
    ASSERT_EQ(model->Nodes[CKsAlsaFilterT_MasterMute].Kind, EKsAlsaNodeKind::Mute);
    ASSERT_EQ(model->Nodes[CKsAlsaFilterT_CaptureMute].Kind, EKsAlsaNodeKind::Mute);
    ASSERT_FALSE(model->Nodes[CKsAlsaFilterT_MasterMute].NumIds.empty());
    // Runs after the checks, because an override may use the mute node's first element id, and
    // before the open, so that the filter answers with the changed values from its first request.
    Adjust(*model);
    Open(model);
  }
  void TearDown() override {
    // The filter is closed before its sink is unloaded or restored, so its control device is not
    // left pointing at a sink that has gone.
    KsAlsaFilterBase::TearDown();
    if (Module >= 0) {
      // Unloading the module removes the sink with its volume and mute, so there is nothing to
      // write back.
      KsAlsaFilterT_Pactl("unload-module " + std::to_string(Module));
    } else if (SavedVolume > 0) {
      // A plain number is a raw volume for pactl, the unit in which it was saved. When SetUp
      // skipped before reading the sink, SavedVolume is still -1 and nothing is written.
      KsAlsaFilterT_Pactl("set-sink-volume " + Sink + " " + std::to_string(SavedVolume));
      KsAlsaFilterT_Pactl("set-sink-mute " + Sink + (SavedMute ? " 1" : " 0"));
    }
  }

  std::string Sink = "loop";
  long Module = -1;
  long SavedVolume = -1;
  bool SavedMute = false;
};

class KsAlsaPulseFilterOwnSink : public KsAlsaPulseFilter {
protected:
  bool OwnSink() const override { return true; }
};

// Without control device, and with a capture-source selector besides.
class KsAlsaPlainFilter : public KsAlsaFilterBase {
protected:
  void SetUp() override {
    auto model = KsAlsaFilterT_PlainModel();
    // Appended after the four nodes of the plain model, so its number is 4 and the others keep
    // theirs. It has no connection of its own: the topology answer repeats what the model lists.
    TKsAlsaNode mux = KsAlsaFilterT_Node(EKsAlsaNodeKind::Mux, "Input Source", true, 9);
    mux.Channels = 1;
    mux.Items = {"Mic", "Line", "CD"};
    model->Nodes.push_back(mux);
    Open(model);
  }
};

// --- Pins and topology ----------------------------------------------------------------------

// Every pin and topology property a client reads comes back as the model
// holds it, in the published layouts.
void KsAlsaFilterT_AnswersMatchModel(HANDLE AFilter, const TKsAlsaFilter& AModel) {
  KSPROPERTY ctypes{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  TKsAlsaFilterT_Answer count = KsAlsaFilterT_Get(AFilter, &ctypes, sizeof(ctypes));
  ASSERT_EQ(count.Error, ERROR_SUCCESS);
  // The count is a bare 32-bit number without list header.
  EXPECT_EQ(count.Bytes, KsAlsaFilterT_Bytes(uint32_t(AModel.Pins.size())));

  for (uint32_t p = 0; p < AModel.Pins.size(); ++p) {
    SCOPED_TRACE("pin " + std::to_string(p));
    const TKsAlsaPin& pin = AModel.Pins[p];
    const bool bridge = pin.Communication == KSPIN_COMMUNICATION_NONE;
    auto ranges = [](const std::vector<KSDATARANGE_AUDIO>& ARanges) {
      std::vector<uint8_t> bytes = KsAlsaFilterT_Items(ARanges);
      return bytes;
    };
    // A bridge pin stands for a jack or a speaker and cannot be opened, so it offers no interface
    // and zero possible instances. Its interface answer is still a valid list, only with Count 0.
    std::vector<KSPIN_INTERFACE> interfaces;
    if (!bridge) interfaces.push_back({KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0});
    // One row per property, with the expected error and the bytes worked out from the model. The
    // instance rows expect a current count of 0, so this function must run while no pin of the
    // filter is open. For a refused property the bytes must be empty too.
    const struct {
      TGUID Set;
      uint32_t Id;
      uint32_t Error;
      std::vector<uint8_t> Bytes;
    } cases[] = {
        {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, ERROR_SUCCESS, KsAlsaFilterT_Bytes(pin.DataFlow)},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, ERROR_SUCCESS, KsAlsaFilterT_Bytes(pin.Communication)},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, ERROR_SUCCESS, KsAlsaFilterT_Bytes(pin.Category)},
        // A pin without a name has none to answer.
        {KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, pin.Name.empty() ? ERROR_NOT_FOUND : ERROR_SUCCESS,
         pin.Name.empty() ? std::vector<uint8_t>{} : KsAlsaFilterT_Wide(pin.Name)},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, ERROR_SUCCESS,
         KsAlsaFilterT_Bytes(KSPIN_CINSTANCES{bridge ? 0u : 1u, 0})},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, ERROR_SUCCESS,
         KsAlsaFilterT_Bytes(KSPIN_CINSTANCES{bridge ? 0u : 1u, 0})},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_NECESSARYINSTANCES, ERROR_SUCCESS, KsAlsaFilterT_Bytes(uint32_t(0))},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, ERROR_SUCCESS, KsAlsaFilterT_Items(interfaces)},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_MEDIUMS, ERROR_SUCCESS,
         KsAlsaFilterT_Items(std::vector<KSPIN_MEDIUM>{{KSMEDIUMSETID_Standard, 0, 0}})},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, ERROR_SUCCESS, ranges(pin.DataRanges)},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_CONSTRAINEDDATARANGES, ERROR_SUCCESS, ranges(pin.ConstrainedDataRanges)},
        {KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, ERROR_NOT_FOUND, {}},
        {KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, pin.Jacks.empty() ? ERROR_NOT_FOUND : ERROR_SUCCESS,
         pin.Jacks.empty() ? std::vector<uint8_t>{} : KsAlsaFilterT_Items(pin.Jacks)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE("property " + std::to_string(c.Id));
      const TKsAlsaFilterT_Answer answer = KsAlsaFilterT_PinGet(AFilter, c.Set, c.Id, p);
      EXPECT_EQ(answer.Error, c.Error);
      EXPECT_EQ(answer.Bytes, c.Bytes);
    }
  }
  // Pin ids run from 0 to count - 1, so the count itself is the first id that does not exist. The
  // node name check below uses the same edge.
  EXPECT_EQ(KsAlsaFilterT_PinGet(AFilter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, uint32_t(AModel.Pins.size())).Error,
            ERROR_NOT_FOUND);

  // The node list answers with type GUIDs alone. Names are asked for node by node.
  std::vector<TGUID> types;
  for (const TKsAlsaNode& node : AModel.Nodes) types.push_back(node.Type);
  EXPECT_EQ(KsAlsaFilterT_TopologyGet(AFilter, KSPROPERTY_TOPOLOGY_CATEGORIES).Bytes, KsAlsaFilterT_Items(AModel.Categories));
  EXPECT_EQ(KsAlsaFilterT_TopologyGet(AFilter, KSPROPERTY_TOPOLOGY_NODES).Bytes, KsAlsaFilterT_Items(types));
  EXPECT_EQ(KsAlsaFilterT_TopologyGet(AFilter, KSPROPERTY_TOPOLOGY_CONNECTIONS).Bytes,
            KsAlsaFilterT_Items(AModel.Connections));
  for (uint32_t n = 0; n < AModel.Nodes.size(); ++n)
    EXPECT_EQ(KsAlsaFilterT_TopologyGet(AFilter, KSPROPERTY_TOPOLOGY_NAME, n).Bytes, KsAlsaFilterT_Wide(AModel.Nodes[n].Name));
  EXPECT_EQ(KsAlsaFilterT_TopologyGet(AFilter, KSPROPERTY_TOPOLOGY_NAME, uint32_t(AModel.Nodes.size())).Error,
            ERROR_NOT_FOUND);

  KSPROPERTY component{KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET};
  const TKsAlsaFilterT_Answer id = KsAlsaFilterT_Get(AFilter, &component, sizeof(component));
  ASSERT_EQ(id.Error, ERROR_SUCCESS);
  EXPECT_EQ(id.Bytes, KsAlsaFilterT_Bytes(AModel.ComponentId));

  // The sets of the filter, and those of a node, as a plain list.
  KSP_NODE sets{{TGUID{}, 0, KSPROPERTY_TYPE_SETSUPPORT}, 0, 0};
  // The buffer is a KSP_NODE, but only the size of its KSPROPERTY part is passed. The filter sees
  // no node in the request and answers with its own sets.
  TKsAlsaFilterT_Answer filterSets = KsAlsaFilterT_Get(AFilter, &sets, sizeof(KSPROPERTY));
  ASSERT_EQ(filterSets.Error, ERROR_SUCCESS);
  // Pin, Topology, General, Connection, then Jack and Audio where there
  // are jacks and nodes.
  const bool jacks = std::any_of(AModel.Pins.begin(), AModel.Pins.end(), [](const TKsAlsaPin& p) { return !p.Jacks.empty(); });
  // For the plain model, with a jack and nodes, that is 4 + 1 + 1 = 6 sets of 16 bytes each, 96 in
  // all.
  EXPECT_EQ(filterSets.Bytes.size(), (4 + (jacks ? 1 : 0) + (AModel.Nodes.empty() ? 0 : 1)) * sizeof(TGUID));
  // With the full KSP_NODE size the request names node 0, and the answer must be the node's sets
  // with or without the topology flag.
  for (const uint32_t flags : {KSPROPERTY_TYPE_SETSUPPORT, KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY}) {
    sets.Property.Flags = flags;
    const TKsAlsaFilterT_Answer nodeSets = KsAlsaFilterT_Get(AFilter, &sets, sizeof(sets));
    ASSERT_EQ(nodeSets.Error, ERROR_SUCCESS);
    EXPECT_EQ(nodeSets.Bytes, KsAlsaFilterT_Bytes(KSPROPSETID_Audio));
  }
  sets.NodeId = uint32_t(AModel.Nodes.size());
  EXPECT_EQ(KsAlsaFilterT_Get(AFilter, &sets, sizeof(sets)).Error, ERROR_NOT_FOUND);
  // A set the filter does not implement is refused with ERROR_NOT_FOUND, which tells a client to
  // do without it.
  KSPROPERTY rt{KSPROPSETID_RtAudio, 0, KSPROPERTY_TYPE_SETSUPPORT};
  EXPECT_FALSE(ks::DeviceIoControl(AFilter, IOCTL_KS_PROPERTY, &rt, sizeof(rt), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_NOT_FOUND);
}

// The hand-built model brings the cases discovery need not give: a pin with a jack, a pin without
// a name and a selector node.
TEST_F(KsAlsaPlainFilter, PinAndTopologyAnswersMatchTheModel) { KsAlsaFilterT_AnswersMatchModel(Filter, *Model); }

TEST_F(KsAlsaPulseFilter, PinAndTopologyAnswersMatchTheDiscoveredModel) {
  // An empty range list would match an equally empty answer and prove nothing, so the discovered
  // playback pin must have at least one.
  ASSERT_FALSE(Model->Pins[0].DataRanges.empty());
  KsAlsaFilterT_AnswersMatchModel(Filter, *Model);
}

// A filter without control device has its topology but cannot read a node.
TEST_F(KsAlsaPlainFilter, NodeValuesNeedTheControlDevice) {
  int32_t value = 0;
  EXPECT_EQ(KsAlsaFilterT_ChannelGet(Filter, CKsAlsaFilterT_MasterVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, value),
            ERROR_NOT_READY);
  // Not even basic support is announced for the change event: without a control device there is
  // nothing that could report a change.
  KSE_NODE event{{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                  KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY},
                 0,
                 0};
  KSEVENTDATA data{};
  EXPECT_FALSE(ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &event, sizeof(event), &data, sizeof(data), nullptr,
                                   nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_NOT_FOUND);
}

// The source selector's range is its item indices, one for the node.
TEST_F(KsAlsaPlainFilter, SourceSelectorRangeIsItsItems) {
  KSP_NODE request{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY},
                   4,
                   0};
  const TKsAlsaFilterT_Answer answer = KsAlsaFilterT_Get(Filter, &request, sizeof(request));
  ASSERT_EQ(answer.Error, ERROR_SUCCESS);
  // One stepping entry, because a selector has one value for the whole node. A volume answers with
  // one entry per channel.
  ASSERT_EQ(answer.Bytes.size(),
            sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(KSPROPERTY_STEPPING_LONG));
  KSPROPERTY_DESCRIPTION header{};
  KSPROPERTY_MEMBERSHEADER members{};
  KSPROPERTY_STEPPING_LONG step{};
  // The answer is three structures back to back in a byte vector. Each is copied out at its offset
  // rather than read through a cast pointer, which would ask for an alignment the bytes need not
  // have.
  std::memcpy(&header, answer.Bytes.data(), sizeof(header));
  std::memcpy(&members, answer.Bytes.data() + sizeof(header), sizeof(members));
  std::memcpy(&step, answer.Bytes.data() + sizeof(header) + sizeof(members), sizeof(step));
  EXPECT_EQ(header.PropTypeSet.Id, 19u);  // VT_UI4
  EXPECT_EQ(members.MembersCount, 1u);
  EXPECT_EQ(members.Flags, 0u);
  EXPECT_EQ(step.Bounds.SignedMinimum, 0);
  // Three items, Mic, Line and CD, are numbered 0 to 2.
  EXPECT_EQ(step.Bounds.SignedMaximum, 2);
  EXPECT_EQ(step.SteppingDelta, 1u);
  // Its value lives in the control device, which this filter lacks.
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  uint32_t item = 0;
  EXPECT_FALSE(ks::DeviceIoControl(Filter, IOCTL_KS_PROPERTY, &request, sizeof(request), &item, sizeof(item), nullptr,
                                   nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_NOT_READY);
}

// --- Node values ----------------------------------------------------------------------------

// The plugin's volume has 65536 raw steps; a whole-decibel step in the
// model makes the rounding of a SET visible.
class KsAlsaPulseFilterCoarse : public KsAlsaPulseFilter {
protected:
  bool OwnSink() const override { return true; }
  void Adjust(TKsAlsaFilter& AModel) override {
    TKsAlsaNode& master = AModel.Nodes[CKsAlsaFilterT_MasterVolume];
    // These are the premises of the tests on this fixture: no dB data, a span from the floor to 0
    // dB and two channels. If the plugin reports something else, the failure appears here and not
    // as a puzzling level later.
    EXPECT_FALSE(master.HasDb);
    EXPECT_EQ(master.Minimum, CKsAlsaVolumeFloor);
    EXPECT_EQ(master.Maximum, 0);
    EXPECT_EQ(master.Channels, 2u);
    master.Step = CKsAlsaFilterT_dB;
  }
};

TEST_F(KsAlsaPulseFilterCoarse, MasterVolumeReadsSetsAndClampsThroughTheServer) {
  const uint32_t node = CKsAlsaFilterT_MasterVolume;
  const uint32_t id = KSPROPERTY_AUDIO_VOLUMELEVEL;
  int32_t before = 0;
  ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, id, 0, before), ERROR_SUCCESS);
  // What the server reports, in the same unit.
  EXPECT_NEAR(before, KsAlsaFilterT_LevelOfRaw(KsAlsaFilterT_SinkVolume(Sink)), 16);

  // Traced on the 1 dB step: -6.33 dB rounds to -6; -11.5 dB plus one unit is just past halfway
  // and rounds to -11; 5 dB stops at 0 and -200 dB at the floor. The order of the last two rows
  // matters: the floor goes to both channels, then -20 dB to channel 1 alone, and the check after
  // the loop needs channel 0 still at the floor.
  const struct {
    int32_t Set;
    int32_t Channel;
    double Expect;  // dB
  } cases[] = {
      {-6 * CKsAlsaFilterT_dB - CKsAlsaFilterT_dB / 3, -1, -6.0},  // rounded to the 1 dB step
      {-12 * CKsAlsaFilterT_dB + CKsAlsaFilterT_dB / 2 + 1, 0, -11.0},
      {5 * CKsAlsaFilterT_dB, -1, 0.0},                                // clamped to the top
      {-200 * CKsAlsaFilterT_dB, -1, -96.0},                           // the floor: the bottom of the span
      {-20 * CKsAlsaFilterT_dB, 1, -20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Set);
    ASSERT_EQ(KsAlsaFilterT_ChannelSet(Filter, node, id, c.Channel, c.Set), ERROR_SUCCESS);
    int32_t got = 0;
    // After a SET to -1 the second channel is read, which shows that the value reached more than
    // channel 0.
    const int32_t channel = c.Channel < 0 ? 1 : c.Channel;
    ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, id, channel, got), ERROR_SUCCESS);
    // One raw step of 65536 is below 0.0002 dB near the top and about
    // 0.9 dB at -96 dB.
    EXPECT_NEAR(got / double(CKsAlsaFilterT_dB), c.Expect, c.Expect <= -90 ? 1.0 : 0.01);
  }
  // Channel 1 alone moved last: channel 0 kept the floor.
  int32_t left = 0;
  ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, id, 0, left), ERROR_SUCCESS);
  EXPECT_EQ(left, CKsAlsaVolumeFloor);

  // Back to what it was, and read back.
  ASSERT_EQ(KsAlsaFilterT_ChannelSet(Filter, node, id, -1, before), ERROR_SUCCESS);
  int32_t after = 0;
  ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, id, 0, after), ERROR_SUCCESS);
  // The starting level need not be a whole decibel, while the SET rounds to one. The level read
  // back can therefore be up to half a decibel away, and one full step is allowed.
  EXPECT_NEAR(after, before, CKsAlsaFilterT_dB);

  // A channel the node does not have, and a request without channel.
  int32_t value = 0;
  // Channels of a stereo node are 0 and 1, so 2 is the first refused. A KSP_NODE alone is too
  // short to name a channel and gets the same error.
  EXPECT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, id, 2, value), ERROR_INVALID_PARAMETER);
  KSP_NODE bare{{KSPROPSETID_Audio, id, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, node, 0};
  EXPECT_FALSE(ks::DeviceIoControl(Filter, IOCTL_KS_PROPERTY, &bare, sizeof(bare), &value, sizeof(value), nullptr,
                                   nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_INVALID_PARAMETER);
  // The volume node has no mute.
  EXPECT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, KSPROPERTY_AUDIO_MUTE, 0, value), ERROR_NOT_FOUND);
}

TEST_F(KsAlsaPulseFilterOwnSink, MuteIsTheSwitchInverted) {
  const uint32_t node = CKsAlsaFilterT_MasterMute;
  // Starts at a value that is neither 0 nor 1, so a GET that left it alone would fail the check.
  int32_t muted = -5;
  // The switch is set with -1, which is true as a BOOL, and must read back as 1: any nonzero value
  // mutes, and the answer is normalised.
  ASSERT_EQ(KsAlsaFilterT_ChannelSet(Filter, node, KSPROPERTY_AUDIO_MUTE, -1, -1), ERROR_SUCCESS);
  ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, KSPROPERTY_AUDIO_MUTE, 0, muted), ERROR_SUCCESS);
  EXPECT_EQ(muted, 1);
  // The server's own view follows (its answer travels asynchronously).
  bool server = false;
  // Asks the server up to 50 times, 10 ms apart, and stops as soon as it reports the mute. A
  // single look could come before the change has arrived there.
  for (int i = 0; i < 50 && !(server = KsAlsaFilterT_SinkMuted(Sink)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server);
  ASSERT_EQ(KsAlsaFilterT_ChannelSet(Filter, node, KSPROPERTY_AUDIO_MUTE, 1, 0), ERROR_SUCCESS);
  ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, node, KSPROPERTY_AUDIO_MUTE, 1, muted), ERROR_SUCCESS);
  EXPECT_EQ(muted, 0);
}

// The basic-support answers lib/KS reads: the access flags alone, the
// header, the whole description.
TEST_F(KsAlsaPulseFilterCoarse, BasicSupportGivesTheSteppedRangePerChannel) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{
      {{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY},
       CKsAlsaFilterT_MasterVolume,
       0},
      -1,
      0};
  uint32_t access = 0, returned = 0;
  // With room for four bytes only, the answer is the access flags. The request also leaves the
  // channel out, which basic support accepts although a GET of the level does not.
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_PROPERTY, &request, sizeof(KSP_NODE), &access, sizeof(access),
                                  &returned, nullptr));
  EXPECT_EQ(access, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
  KSPROPERTY_DESCRIPTION header{};
  // With room for the header only, DescriptionSize tells how large the whole description is. The
  // client allocates that much and asks a third time.
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_PROPERTY, &request, sizeof(request), &header, sizeof(header),
                                  &returned, nullptr));
  // Two stepping entries, one for each channel of the Master volume.
  const uint32_t full = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + 2 * sizeof(KSPROPERTY_STEPPING_LONG);
  ASSERT_EQ(header.DescriptionSize, full);
  EXPECT_EQ(header.PropTypeSet.Set, KSPROPTYPESETID_General);
  EXPECT_EQ(header.PropTypeSet.Id, 3u);  // VT_I4
  EXPECT_EQ(header.MembersListCount, 1u);
  std::vector<uint8_t> bytes(full);
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_PROPERTY, &request, sizeof(request), bytes.data(), full, &returned,
                                  nullptr));
  ASSERT_EQ(returned, full);
  KSPROPERTY_MEMBERSHEADER members{};
  std::memcpy(&members, bytes.data() + sizeof(KSPROPERTY_DESCRIPTION), sizeof(members));
  EXPECT_EQ(members.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
  EXPECT_EQ(members.MembersCount, 2u);
  EXPECT_EQ(members.Flags, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
  for (uint32_t c = 0; c < 2; ++c) {
    KSPROPERTY_STEPPING_LONG step{};
    std::memcpy(&step, bytes.data() + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(members) + c * sizeof(step), sizeof(step));
    // The step is the one Adjust wrote into the model, which shows that clients are told the same
    // step that a SET rounds to.
    EXPECT_EQ(step.SteppingDelta, uint32_t(CKsAlsaFilterT_dB));
    EXPECT_EQ(step.Bounds.SignedMinimum, CKsAlsaVolumeFloor);
    EXPECT_EQ(step.Bounds.SignedMaximum, 0);
  }

  // The mute: a boolean with the empty multichannel group; no volume there.
  request.NodeProperty.Property.Id = KSPROPERTY_AUDIO_MUTE;
  request.NodeProperty.NodeId = CKsAlsaFilterT_CaptureMute;
  const TKsAlsaFilterT_Answer mute = KsAlsaFilterT_Get(Filter, &request, sizeof(request));
  ASSERT_EQ(mute.Error, ERROR_SUCCESS);
  // A boolean needs no range, so the description ends after the members header. MembersCount still
  // gives the two channels, while MembersSize 0 says that no data follows for them.
  ASSERT_EQ(mute.Bytes.size(), sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER));
  std::memcpy(&header, mute.Bytes.data(), sizeof(header));
  EXPECT_EQ(header.PropTypeSet.Id, 11u);  // VT_BOOL
  std::memcpy(&members, mute.Bytes.data() + sizeof(header), sizeof(members));
  EXPECT_EQ(members.MembersCount, 2u);
  EXPECT_EQ(members.MembersSize, 0u);
  request.NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
  EXPECT_EQ(KsAlsaFilterT_Get(Filter, &request, sizeof(request)).Error, ERROR_NOT_FOUND);
}

// --- Events ---------------------------------------------------------------------------------

TEST_F(KsAlsaPulseFilter, ServerVolumeChangeFiresTheMasterNodesEvent) {
  // Auto-reset events: a successful wait consumes the signal, so the next wait needs a new change.
  HANDLE master = ks::CreateEventW(false, false);
  HANDLE capture = ks::CreateEventW(false, false);
  KSE_NODE request{{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY},
                   CKsAlsaFilterT_MasterVolume,
                   0};
  // The disable request further down passes this same structure again to name the event, so it
  // must stay in place as long as the event is enabled.
  KSEVENTDATA masterData{KSEVENTF_EVENT_HANDLE, master, {nullptr, nullptr}};
  uint32_t returned = 0;
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &masterData,
                                  sizeof(masterData), &returned, nullptr));
  request.NodeId = CKsAlsaFilterT_CaptureVolume;
  KSEVENTDATA captureData{KSEVENTF_EVENT_HANDLE, capture, {nullptr, nullptr}};
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &captureData,
                                  sizeof(captureData), &returned, nullptr));

  // The server greets each new client with events for its elements, which
  // change nothing and fire nothing.
  EXPECT_EQ(ks::WaitForSingleObject(master, 300), WAIT_TIMEOUT);
  int32_t before = 0;
  ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, CKsAlsaFilterT_MasterVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, before),
            ERROR_SUCCESS);
  const long raw = KsAlsaFilterT_SinkVolume(Sink);
  // Half of what it is (50% from full volume): about 6 dB lower.
  KsAlsaFilterT_Pactl(raw > 32768 ? "set-sink-volume loop 50%" : "set-sink-volume loop " + std::to_string(raw / 2));
  EXPECT_EQ(ks::WaitForSingleObject(master, 1000), WAIT_OBJECT_0);
  int32_t after = 0;
  ASSERT_EQ(KsAlsaFilterT_ChannelGet(Filter, CKsAlsaFilterT_MasterVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, after),
            ERROR_SUCCESS);
  EXPECT_LT(after, before - 3 * CKsAlsaFilterT_dB);
  // The server also reports the capture side, whose values did not move.
  EXPECT_EQ(ks::WaitForSingleObject(capture, 100), WAIT_TIMEOUT);

  // Disabled, the event hears nothing more.
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_DISABLE_EVENT, &masterData, sizeof(masterData), nullptr, 0,
                                  &returned, nullptr));
  // The first disable removed the event, so a second one finds nothing.
  EXPECT_FALSE(ks::DeviceIoControl(Filter, IOCTL_KS_DISABLE_EVENT, &masterData, sizeof(masterData), nullptr, 0,
                                   &returned, nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_NOT_FOUND);
  // Notices of the previous change may still be under way. They are given time to arrive and any
  // signal is cleared, so that the last wait can only see the change made after the disable.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ks::ResetEvent(master);
  // Puts the shared sink back to its volume and is at the same time the change that the disabled
  // event must not report.
  KsAlsaFilterT_Pactl("set-sink-volume loop " + std::to_string(raw));
  EXPECT_EQ(ks::WaitForSingleObject(master, 300), WAIT_TIMEOUT);
  EXPECT_TRUE(ks::CloseHandle(master));
  EXPECT_TRUE(ks::CloseHandle(capture));
}

TEST_F(KsAlsaPulseFilter, EventRequestsAreCheckedAsTheVirtualCardChecksThem) {
  HANDLE event = ks::CreateEventW(false, false);
  KSEVENTDATA data{KSEVENTF_EVENT_HANDLE, event, {nullptr, nullptr}};
  // Target is a node number in the control-change rows and a pin number in the pin rows; the
  // request holds it at the same place for both. Target 4 is one beyond the last node. Flags 0
  // asks for neither support nor enabling and is a bad parameter, while an unknown event id is not
  // found. No row enables an event, so nothing has to be disabled afterwards.
  const struct {
    TGUID Set;
    uint32_t Id;
    uint32_t Flags;
    uint32_t Target;
    uint32_t Error;
  } cases[] = {
      {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY, 0,
       ERROR_SUCCESS},
      {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE, 4, ERROR_NOT_FOUND},
      {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, 0, 0, ERROR_INVALID_PARAMETER},
      {KSEVENTSETID_AudioControlChange, 1, KSEVENT_TYPE_ENABLE, 0, ERROR_NOT_FOUND},
      // The plugin has no jacks behind its pins.
      {KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_JACKINFOCHANGE, KSEVENT_TYPE_BASICSUPPORT, 1, ERROR_NOT_FOUND},
      {KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE, KSEVENT_TYPE_BASICSUPPORT, 0, ERROR_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    KSE_NODE request{{c.Set, c.Id, c.Flags}, c.Target, 0};
    uint32_t returned = 0;
    const bool ok = ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data),
                                        &returned, nullptr);
    EXPECT_EQ(ok ? ERROR_SUCCESS : ks::GetLastError(), c.Error);
  }
  // A handle that is no event.
  KSE_NODE request{{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE}, 0, 0};
  // A real handle of the wrong kind, the filter's own. It must be refused when the event is
  // enabled, not at the moment the event would be signalled.
  KSEVENTDATA bad{KSEVENTF_EVENT_HANDLE, Filter, {nullptr, nullptr}};
  EXPECT_FALSE(ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &bad, sizeof(bad), nullptr,
                                   nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ks::CloseHandle(event));
}

// A one-shot event fires once and is gone; a disable that names no event
// drops every event of the handle.
TEST_F(KsAlsaPulseFilterOwnSink, OneShotFiresOnceAndADisableOfNoneDropsAll) {
  HANDLE once = ks::CreateEventW(false, false);
  // Enabled on the same node as the one-shot, as a witness: when it is signalled by the second
  // change, that change has been delivered, and the silence of the one-shot means something.
  HANDLE kept = ks::CreateEventW(false, false);
  KSE_NODE request{{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ONESHOT | KSEVENT_TYPE_TOPOLOGY},
                   CKsAlsaFilterT_MasterVolume,
                   0};
  KSEVENTDATA onceData{KSEVENTF_EVENT_HANDLE, once, {nullptr, nullptr}};
  KSEVENTDATA keptData{KSEVENTF_EVENT_HANDLE, kept, {nullptr, nullptr}};
  uint32_t returned = 0;
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &onceData, sizeof(onceData),
                                  &returned, nullptr));
  request.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &keptData, sizeof(keptData),
                                  &returned, nullptr));
  KsAlsaFilterT_Pactl("set-sink-volume " + Sink + " 40%");
  EXPECT_EQ(ks::WaitForSingleObject(once, 3000), WAIT_OBJECT_0);
  EXPECT_EQ(ks::WaitForSingleObject(kept, 3000), WAIT_OBJECT_0);
  KsAlsaFilterT_Pactl("set-sink-volume " + Sink + " 30%");
  EXPECT_EQ(ks::WaitForSingleObject(kept, 3000), WAIT_OBJECT_0);
  // Asked after the witness has fired, so a short wait is enough.
  EXPECT_EQ(ks::WaitForSingleObject(once, 100), WAIT_TIMEOUT);
  // Firing already removed the one-shot, so there is nothing left to disable.
  EXPECT_FALSE(ks::DeviceIoControl(Filter, IOCTL_KS_DISABLE_EVENT, &onceData, sizeof(onceData), nullptr, 0, &returned,
                                   nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_NOT_FOUND);

  // With no event data and size 0 the request covers the events enabled through this handle.
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_DISABLE_EVENT, nullptr, 0, nullptr, 0, &returned, nullptr));
  // The server may report one change in more than one notice; a late notice
  // of the last change can have signalled the event before the disable.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ks::ResetEvent(kept);
  KsAlsaFilterT_Pactl("set-sink-volume " + Sink + " 20%");
  EXPECT_EQ(ks::WaitForSingleObject(kept, 300), WAIT_TIMEOUT);
  EXPECT_TRUE(ks::CloseHandle(once));
  EXPECT_TRUE(ks::CloseHandle(kept));
}

// A boolean element standing in for a jack (the plugin has none): the
// bridge pin's jack answer reads it now, and its change fires the pin's
// jack event.
class KsAlsaPulseFilterJack : public KsAlsaPulseFilter {
protected:
  bool OwnSink() const override { return true; }
  void Adjust(TKsAlsaFilter& AModel) override {
    ASSERT_EQ(AModel.Pins.size(), 4u);
    ASSERT_EQ(AModel.Pins[1].Communication, KSPIN_COMMUNICATION_NONE);
    // The Master switch (on = plugged in) as the speaker's jack.
    AModel.Pins[1].Jacks = {KSJACK_DESCRIPTION{0, 0, eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack, 1}};
    // This ties the pin to a control element. From now on the connected field of its jack answer
    // comes from the element's present value, not from the 1 in the model, while the other fields
    // stay as modelled.
    AModel.Pins[1].JackNumIds = {AModel.Nodes[CKsAlsaFilterT_MasterMute].NumIds[0]};
  }
};

TEST_F(KsAlsaPulseFilterJack, JackStateIsReadNowAndItsChangeFiresThePinsEvent) {
  // The jack must start as plugged in, which here means not muted. The pause lets the notices of
  // this change pass before the event is enabled.
  KsAlsaFilterT_Pactl("set-sink-mute " + Sink + " 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  HANDLE event = ks::CreateEventW(false, false);
  // The target is pin 1, the speaker's bridge: the jack belongs to the bridge pin, not to the
  // playback stream on pin 0.
  KSE_PIN request{{KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_JACKINFOCHANGE, KSEVENT_TYPE_ENABLE}, 1, 0};
  KSEVENTDATA data{KSEVENTF_EVENT_HANDLE, event, {nullptr, nullptr}};
  uint32_t returned = 0;
  ASSERT_TRUE(ks::DeviceIoControl(Filter, IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data),
                                  &returned, nullptr));
  auto connected = [&] {
    const TKsAlsaFilterT_Answer answer = KsAlsaFilterT_PinGet(Filter, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, 1);
    EXPECT_EQ(answer.Error, ERROR_SUCCESS);
    KSJACK_DESCRIPTION jack{};
    // The size is checked first because a refused request leaves no bytes to copy. The lambda
    // returns a value, so it can only record the failure; it then returns the zeroed field, which
    // reads as not connected.
    if (answer.Bytes.size() == sizeof(KSMULTIPLE_ITEM) + sizeof(jack))
      std::memcpy(&jack, answer.Bytes.data() + sizeof(KSMULTIPLE_ITEM), sizeof(jack));
    else
      ADD_FAILURE() << answer.Bytes.size();
    return jack.IsConnected;
  };
  EXPECT_EQ(connected(), 1);
  // Drops a signal left from before the mute, so that the wait below is answered by this change.
  ks::ResetEvent(event);
  KsAlsaFilterT_Pactl("set-sink-mute " + Sink + " 1");
  EXPECT_EQ(ks::WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(connected(), 0);
  // The model's own fields stay.
  const TKsAlsaFilterT_Answer answer = KsAlsaFilterT_PinGet(Filter, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, 1);
  ASSERT_EQ(answer.Bytes.size(), sizeof(KSMULTIPLE_ITEM) + sizeof(KSJACK_DESCRIPTION));
  KSJACK_DESCRIPTION jack{};
  std::memcpy(&jack, answer.Bytes.data() + sizeof(KSMULTIPLE_ITEM), sizeof(jack));
  EXPECT_EQ(jack.ConnectionType, eConnType3Point5mm);
  EXPECT_EQ(jack.GeoLocation, eGeoLocRear);
  EXPECT_TRUE(ks::CloseHandle(event));
}

// An open pin counts in CINSTANCES through every handle of the filter
// until it closes, and the filter's state is the highest of its pins'.
TEST_F(KsAlsaPulseFilter, OpenPinsCountInTheInstances) {
  // A second handle on the same filter, used to show that instance counts and state belong to the
  // filter and not to the handle that opened the pin.
  HANDLE other = ks::CreateFileW(Model->Path, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                 ks::FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  KSPIN_CONNECT_WAVEFORMATEXTENSIBLE connect{};
  connect.Connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  connect.Connect.Medium = {KSMEDIUMSETID_Standard, 0, 0};
  connect.Connect.PinId = 0;
  // The wave format follows the KSDATAFORMAT directly in memory, and FormatSize spans both.
  // KsCreatePin gets only the address of the leading Connect member and reads on from there.
  connect.DataFormat.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
  connect.DataFormat.SampleSize = 4;
  connect.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  connect.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  connect.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  WAVEFORMATEXTENSIBLE& wave = connect.WaveFormat;
  // Stereo at 16 bits makes frames of 2 * 2 = 4 bytes, so 44100 frames take 176400 bytes a second.
  // Block size, byte rate and the SampleSize above must agree. Channel mask 3 is front left and
  // front right.
  wave.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 44100 * 4, 4, 16, WAVEFORMATEXTENSIBLE_EXTRA_SIZE};
  wave.Samples.wValidBitsPerSample = 16;
  wave.dwChannelMask = 3;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  HANDLE pin = INVALID_HANDLE_VALUE;
  ASSERT_EQ(ks::KsCreatePin(Filter, &connect.Connect, ks::GENERIC_WRITE, &pin), ERROR_SUCCESS);
  auto instances = [&](HANDLE AFilter, uint32_t APin) {
    const TKsAlsaFilterT_Answer answer = KsAlsaFilterT_PinGet(AFilter, KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, APin);
    KSPIN_CINSTANCES value{};
    if (answer.Bytes.size() == sizeof(value)) std::memcpy(&value, answer.Bytes.data(), sizeof(value));
    return value.CurrentCount;
  };
  auto filterState = [&](HANDLE AFilter) {
    KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    // 99 is no state, so an answer that was never written cannot pass for STOP, which is 0.
    uint32_t state = 99, returned = 0;
    EXPECT_TRUE(ks::DeviceIoControl(AFilter, IOCTL_KS_PROPERTY, &request, sizeof(request), &state, sizeof(state),
                                    &returned, nullptr));
    return state;
  };
  EXPECT_EQ(instances(Filter, 0), 1u);
  EXPECT_EQ(instances(other, 0), 1u);
  // Pin 2 is the capture stream: the count is kept per pin, and opening playback leaves it alone.
  EXPECT_EQ(instances(other, 2), 0u);
  EXPECT_EQ(filterState(other), 0u);  // STOP
  KSPROPERTY set{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  uint32_t acquire = 1, returned = 0;
  ASSERT_TRUE(ks::DeviceIoControl(pin, IOCTL_KS_PROPERTY, &set, sizeof(set), &acquire, sizeof(acquire), &returned,
                                  nullptr));
  EXPECT_EQ(filterState(other), 1u);  // ACQUIRE
  // A state the pin refuses leaves the one it has.
  uint32_t bad = 7;
  EXPECT_FALSE(ks::DeviceIoControl(pin, IOCTL_KS_PROPERTY, &set, sizeof(set), &bad, sizeof(bad), &returned, nullptr));
  EXPECT_EQ(filterState(Filter), 1u);
  // Closing the pin also ends its part in the filter's state, which falls back to STOP without a
  // request for it.
  EXPECT_TRUE(ks::CloseHandle(pin));
  EXPECT_EQ(instances(other, 0), 0u);
  EXPECT_EQ(filterState(other), 0u);
  EXPECT_TRUE(ks::CloseHandle(other));
}

// --- The mixer ------------------------------------------------------------------------------

class TKsAlsaFilterT_Window : public IKsMessageReceiver {
public:
  // The thread is noted during the call, as it cannot be told later. The list has no lock; the
  // tests read it on the main thread, where the messages are expected to arrive.
  void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override {
    Messages.push_back({AMessage, AWParam, ALParam, IsMainThread()});
  }
  struct TMessage {
    uint32_t Msg;
    uintptr_t WParam;
    intptr_t LParam;
    bool OnMainThread;
  };
  std::vector<TMessage> Messages;
};

// Runs calls queued for the main thread until ADone says yes or the time is up, sleeping 5 ms when
// nothing was waiting. A plain sleep would leave the mixer's messages in the queue. Without ADone
// it runs the full time, which is how tests check that nothing arrives.
void KsAlsaFilterT_Pump(std::chrono::milliseconds AFor, const std::function<bool()>& ADone) {
  const auto end = std::chrono::steady_clock::now() + AFor;
  while (std::chrono::steady_clock::now() < end && !(ADone && ADone())) {
    if (!CheckSynchronize(0)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(KsAlsaPulseFilter, MixerReportsTheServersChangeOnTheMainThread) {
  // Only the test driver has mixers in this program: the last id is ours.
  const uint32_t count = ks::mixerGetNumDevs();
  ASSERT_GE(count, 1u);
  const uint32_t id = count - 1;
  MIXERCAPS2W caps{};
  ASSERT_EQ(ks::mixerGetDevCapsW(id, &caps, sizeof(caps)), MMSYSERR_NOERROR);
  // Building a u16string from the field finds its length up to the NUL, and doubling it gives
  // bytes. The expected name is cut to 31 bytes, which equals the 31 units of the field as long as
  // the name is plain ASCII.
  EXPECT_EQ(Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(caps.szPname),
                                            std::u16string(caps.szPname).size() * 2)),
            Model->FriendlyName.substr(0, 31));
  uint32_t size = 0;
  // The size is in bytes and includes the NUL. Hence size / 2 units are allocated, and the
  // comparison drops the last two bytes.
  ASSERT_EQ(ks::mixerMessage(id, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<uintptr_t>(&size), 0), MMSYSERR_NOERROR);
  std::vector<char16_t> path(size / 2);
  ASSERT_EQ(ks::mixerMessage(id, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<uintptr_t>(path.data()), size),
            MMSYSERR_NOERROR);
  EXPECT_EQ(Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(path.data()), size - 2)), Model->Path);

  TKsAlsaFilterT_Window window;
  const HWND w = ks::WindowCreate(&window);
  HMIXER mixer = 0;
  ASSERT_EQ(ks::mixerOpen(&mixer, id, w, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // The server's greeting of a new client changes nothing and is not
  // reported.
  KsAlsaFilterT_Pump(std::chrono::milliseconds(300), nullptr);
  EXPECT_TRUE(window.Messages.empty());
  window.Messages.clear();
  const long raw = KsAlsaFilterT_SinkVolume(Sink);
  KsAlsaFilterT_Pactl("set-sink-volume loop " + std::to_string(raw / 2));
  // A control-change message carries the ALSA element id in its last parameter, so that is what
  // the test looks for, not the node number.
  const intptr_t masterVolume = Model->Nodes[CKsAlsaFilterT_MasterVolume].NumIds.at(0);
  auto masterChanged = [&] {
    for (const auto& m : window.Messages)
      if (m.Msg == MM_MIXM_CONTROL_CHANGE && m.LParam == masterVolume) return true;
    return false;
  };
  KsAlsaFilterT_Pump(std::chrono::milliseconds(1000), masterChanged);
  ASSERT_TRUE(masterChanged());
  for (const auto& m : window.Messages) {
    // The first parameter is the handle from mixerOpen, by which a window with several mixers open
    // can tell them apart.
    EXPECT_EQ(m.WParam, mixer);
    EXPECT_TRUE(m.OnMainThread);
    EXPECT_NE(m.LParam, intptr_t(Model->Nodes[CKsAlsaFilterT_CaptureVolume].NumIds.at(0)));  // did not move
  }
  EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_NOERROR);
  // Closed: a change reaches the window no more.
  window.Messages.clear();
  // Restores the shared sink and serves as the change that must no longer reach the window.
  KsAlsaFilterT_Pactl("set-sink-volume loop " + std::to_string(raw));
  KsAlsaFilterT_Pump(std::chrono::milliseconds(300), nullptr);
  EXPECT_TRUE(window.Messages.empty());
  EXPECT_TRUE(ks::WindowDestroy(w));
}

std::string KsAlsaFilterT_Repeat(size_t ACount, char AChar, std::string_view ATail) {
  std::string text(ACount, AChar);
  text.append(ATail);
  return text;
}

// The name field holds 31 units and a NUL; a longer name is cut, but not
// between the halves of a surrogate pair.
TEST(KsAlsaMixerDevice, CapsNameIsCutToTheField) {
  auto model = KsAlsaFilterT_PlainModel();
  model->CtlName = "hw:99";  // never opened here
  // With 30 letters before it, the pair would need units 31 and 32 of a field that holds 31, so it
  // is dropped whole and 30 remain. With 29 letters it fills units 30 and 31 exactly, and only the
  // "d" is lost. The literal is split before "d" because d is a hex digit and would otherwise
  // become part of the \xB5 escape.
  const struct {
    std::string Name;
    std::u16string Expected;
  } cases[] = {
      {"Short", u"Short"},
      {std::string(31, 'a'), std::u16string(31, u'a')},
      {std::string(40, 'b'), std::u16string(31, u'b')},
      // A character outside the basic plane at units 31 and 32.
      {KsAlsaFilterT_Repeat(30, 'c', "\xF0\x9F\x8E\xB5" "d"), std::u16string(30, u'c')},
      {KsAlsaFilterT_Repeat(29, 'c', "\xF0\x9F\x8E\xB5" "d"), std::u16string(29, u'c') + u"\U0001F3B5"},
  };
  for (const auto& c : cases) {
    model->FriendlyName = c.Name;
    IRef<IKsMixerDevice> mixer = KsAlsaMixerDeviceCreate(model);
    ASSERT_TRUE(mixer);
    MIXERCAPS2W caps{};
    // Filling the field beforehand makes a missing NUL visible: the name read back would run on
    // into the # signs.
    std::fill(std::begin(caps.szPname), std::end(caps.szPname), u'#');
    ASSERT_EQ(mixer->CapsGet(caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(caps.szPname), c.Expected);
  }
}

// A control device that does not open refuses the filter with the
// Windows form of ALSA's error, and the mixer's open as a missing driver.
TEST(KsAlsaMissingControlDevice, FilterAndMixerRefuseToOpen) {
  auto model = KsAlsaFilterT_PlainModel();
  model->CtlName = "hw:97";  // no such card
  IRef<IKsObject> object;
  const uint32_t error = KsAlsaFilterOpen(model, object);
  // ALSA answers EINVAL for a card number that no card has.
  EXPECT_EQ(error, KsAlsaErrnoToWin32(-EINVAL));
  EXPECT_FALSE(object);

  IRef<IKsMixerDevice> mixer = KsAlsaMixerDeviceCreate(model);
  // Creating the mixer only needs a control name. The device is first opened by Open, so that is
  // where the missing card shows.
  ASSERT_TRUE(mixer);
  struct TEvents final : IKsMixerEvents {
    void ControlChanged(uint32_t) override {}
    void LineChanged(uint32_t) override {}
  } events;
  IRef<IKsMixerSession> session;
  EXPECT_EQ(mixer->Open(&events, session), MMSYSERR_NODRIVER);
  EXPECT_FALSE(session);
  // The missing receiver is reported even though the card does not exist either: the argument is
  // checked before the device is tried.
  EXPECT_EQ(mixer->Open(nullptr, session), MMSYSERR_INVALPARAM);
}

// An empty control name gives a null mixer. The test driver's MixersGet counts on this when it
// returns an empty list.
TEST(KsAlsaMixerDevice, NoneWithoutControlDevice) {
  EXPECT_FALSE(KsAlsaMixerDeviceCreate(KsAlsaFilterT_PlainModel()));
}

}  // namespace
}  // namespace kyx
