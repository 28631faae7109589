// The linked cards of the host configuration's tests, read through the
// program's kernel-streaming calls: what each filter answers, the habits it
// imitates, and the physical link between the cards of a pair.

#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"

#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace kyx::vctest {
namespace {

// Builds three virtual cards behind one driver and questions them as a client would, by opening
// filters and sending property requests. SetUp adds the cards before it registers the driver, so
// the device list is complete when a test first asks. Tests get their handles from Open, which
// remembers them in FHandles, and TearDown closes those before it unregisters the driver. PinValue
// and Link turn raw property answers into values that can be compared. To see what a card itself
// holds, tests read FilterGet or NodeValueGet directly.
class HostTestCards : public ::testing::Test {
public:
  void SetUp() override {
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    // Three cards: a linked pair and one without a partner.
    for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(3, "hct"))
      FCards.push_back(FDriver->CardAdd(std::move(card)));
    // Registered through its IKsDriver interface; FDriver keeps the concrete type, which CardAdd
    // and DevicesGet are called on.
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  }
  void TearDown() override {
    // Handles go first, while the driver is still registered. A test must not close a handle it
    // got from Open, or this loop would close it a second time.
    for (HANDLE h : FHandles) ks::CloseHandle(h);
    KsDriverUnregister(FDriver.get());
  }

  // ACard and AFilter are plain indices, and ACard is not range-checked. A failed open comes back
  // as INVALID_HANDLE_VALUE for the test to judge, since some filters are meant to refuse.
  HANDLE Open(uint32_t ACard, uint32_t AFilter) {
    const HANDLE h = ks::CreateFileW(FCards[ACard]->DevicePathGet(AFilter), ks::GENERIC_READ | ks::GENERIC_WRITE, 0,
                                     ks::OPEN_EXISTING, ks::FILE_FLAG_OVERLAPPED);
    // A refused open is not remembered, so TearDown has no invalid handle to close.
    if (h != INVALID_HANDLE_VALUE) FHandles.push_back(h);
    return h;
  }
  static uint32_t PinValue(HANDLE AFilter, uint32_t AId, uint32_t APin) {
    // Starts at a value no row expects, so an answer that was never written shows up in the
    // comparison instead of passing as 0.
    uint32_t value = 0xDEAD;
    EXPECT_EQ(VirtualCardTest::Property(AFilter, VirtualCardTest::PinRequest(KSPROPSETID_Pin, AId, APin), &value, 4),
              (TOutcome{0, 4}))
        << "pin " << APin << ", property " << AId;
    return value;
  }
  // The link a pin names as its physical connection and the pin there;
  // empty when it names none.
  static std::pair<std::string, uint32_t> Link(HANDLE AFilter, uint32_t APin) {
    const auto request = VirtualCardTest::PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, APin);
    // Asks twice: without a buffer the driver reports the size it needs through ERROR_MORE_DATA,
    // then the second call fetches exactly that many bytes.
    const TOutcome first = VirtualCardTest::Property(AFilter, request, nullptr, 0);
    // The empty pair equals TLink{}, which is how the tests state that a pin has no link.
    if (first.Error == ERROR_NOT_FOUND) return {};
    EXPECT_EQ(first.Error, ERROR_MORE_DATA);
    std::vector<uint8_t> bytes(first.Returned);
    EXPECT_EQ(VirtualCardTest::Property(AFilter, request, bytes.data(), static_cast<uint32_t>(bytes.size())).Error, 0u);
    uint32_t pin = 0;
    // The answer holds a 4-byte size, the pin number at offset 4 and the UTF-16 link from offset
    // 8, closed by a 2-byte terminator. The text therefore takes size - 10 bytes: a link of 5
    // characters makes 8 + 10 + 2 = 20 bytes, of which 10 are text.
    std::memcpy(&pin, bytes.data() + 4, 4);
    return {Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 8, bytes.size() - 10)), pin};
  }
  // Computes the expected link from the card's name, the filter's index and its description, so
  // the tests need no literal paths.
  std::string LinkOf(uint32_t ACard, uint32_t AFilter) {
    const TkyxVirtualCardFilter filter = FCards[ACard]->FilterGet(AFilter);
    return kyxVirtualCard_SymbolicLink(FCards[ACard]->NameGet(), AFilter, filter);
  }

  IRef<TkyxVirtualCardDriver> FDriver;
  // In the order they were added: 0 and 1 are the linked pair, 2 is the card without a partner.
  std::vector<IRef<TkyxVirtualCard>> FCards;
  std::vector<HANDLE> FHandles;
};

// Each card lists its four interfaces, each with an alias the program's
// enumeration asks for; two of them open, and only one reports a component.
TEST_F(HostTestCards, FiltersListedOpenedAndIdentifiedAsDescribed) {
  // Fatal on a wrong count, because the lines below index FCards directly.
  ASSERT_EQ(FCards.size(), 3u);
  EXPECT_EQ(FCards[0]->NameGet(), "hct0");
  EXPECT_EQ(FCards[2]->NameGet(), "hct2");
  const std::vector<TKsDevice> devices = FDriver->DevicesGet();
  ASSERT_EQ(devices.size(), 3u);
  for (const TKsDevice& device : devices) {
    ASSERT_EQ(device.Interfaces.size(), size_t{CkyxHostTestCard_FilterCount});
    for (const TKsDeviceInterface& intf : device.Interfaces) {
      SCOPED_TRACE(intf.Path);
      EXPECT_EQ(intf.Category, KSCATEGORY_AUDIO);
      // An interface without any alias fails here too, since any_of over an empty list is false.
      const bool enumerated = std::any_of(intf.Aliases.begin(), intf.Aliases.end(), [](const auto& AAlias) {
        return AAlias.Category == KSCATEGORY_RENDER || AAlias.Category == KSCATEGORY_CAPTURE ||
               AAlias.Category == KSCATEGORY_TOPOLOGY;
      });
      EXPECT_TRUE(enumerated);
    }
  }

  const HANDLE wave = Open(1, CkyxHostTestCard_WaveFilter);
  const HANDLE topo = Open(1, CkyxHostTestCard_TopologyFilter);
  const HANDLE synth = Open(1, CkyxHostTestCard_PinCountNoneFilter);
  ASSERT_NE(wave, INVALID_HANDLE_VALUE);
  ASSERT_NE(topo, INVALID_HANDLE_VALUE);
  ASSERT_NE(synth, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(1, CkyxHostTestCard_UnopenableFilter), INVALID_HANDLE_VALUE);
  // Must directly follow the failed Open, before another call can replace the last error. Open
  // does nothing after a failure that would disturb it.
  EXPECT_EQ(ks::GetLastError(), ERROR_ACCESS_DENIED);

  // A question to the filter as a whole, so the plain KSPROPERTY goes out without a pin number.
  const KSPROPERTY ctypes{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  uint32_t count = 0;
  EXPECT_EQ(VirtualCardTest::Property(wave, ctypes, &count, 4), (TOutcome{0, 4}));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(VirtualCardTest::Property(topo, ctypes, &count, 4), (TOutcome{0, 4}));
  EXPECT_EQ(count, uint32_t{CkyxHostTestCard_TopoPinCount});
  EXPECT_EQ(VirtualCardTest::Property(synth, ctypes, &count, 4), (TOutcome{0, 4}));
  // The request succeeds with 4 bytes, yet the number is no usable count. Code that loops over
  // pins has to recognise it rather than trust the successful outcome.
  EXPECT_EQ(count, 0xFFFFFFFFu);

  const KSPROPERTY component{KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET};
  KSCOMPONENTID id{};
  EXPECT_EQ(VirtualCardTest::Property(wave, component, &id, sizeof(id)), (TOutcome{0, sizeof(KSCOMPONENTID)}));
  // The id started zeroed, so a non-null product shows that the filter filled it in.
  EXPECT_NE(id.Product, TGUID{});
  EXPECT_EQ(VirtualCardTest::Property(topo, component, &id, sizeof(id)).Error, ERROR_NOT_FOUND);
}

// Kinds of pin the host model tells apart: sink pins with wave ranges,
// bridges of communication None in the audio category, a pin of
// communication Bridge, physical pins with and without real jacks.
TEST_F(HostTestCards, PinsCoverEachCommunicationCategoryAndJackKind) {
  const HANDLE wave = Open(0, CkyxHostTestCard_WaveFilter);
  const HANDLE topo = Open(0, CkyxHostTestCard_TopologyFilter);
  // One expected pin. Jacks is the number of jack descriptions; 0 means that the jack property is
  // not found at all, rather than answered with an empty list.
  struct TRow {
    HANDLE Filter;
    uint32_t Pin;
    uint32_t Communication;
    uint32_t DataFlow;
    TGUID Category;
    size_t Jacks;
  };
  const TRow rows[] = {
      {wave, CkyxVirtualCard_WavePinRender, KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN, KSCATEGORY_AUDIO, 0},
      {wave, CkyxVirtualCard_WavePinRenderBridge, KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_OUT, KSCATEGORY_AUDIO, 0},
      {wave, CkyxVirtualCard_WavePinCapture, KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_OUT, CkyxVC_PINNAME_CAPTURE, 0},
      {wave, CkyxVirtualCard_WavePinCaptureBridge, KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_IN, KSCATEGORY_AUDIO, 0},
      {topo, CkyxHostTestCard_TopoPinRenderIn, KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_IN, KSCATEGORY_AUDIO, 0},
      {topo, CkyxHostTestCard_TopoPinSpeakers, KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_OUT, CkyxVC_KSNODETYPE_SPEAKER, 1},
      {topo, CkyxHostTestCard_TopoPinLineIn, KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_IN, CkyxVC_KSNODETYPE_LINE_CONNECTOR, 1},
      {topo, CkyxHostTestCard_TopoPinMicrophone, KSPIN_COMMUNICATION_BRIDGE, KSPIN_DATAFLOW_IN, CkyxVC_KSNODETYPE_MICROPHONE, 1},
      {topo, CkyxHostTestCard_TopoPinCdIn, KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_IN, CkyxVC_KSNODETYPE_CD_PLAYER, 1},
      {topo, CkyxHostTestCard_TopoPinCaptureOut, KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_OUT, KSCATEGORY_AUDIO, 0},
  };
  for (const TRow& row : rows) {
    // Names the filter and pin in a failure, since all rows share the same expectations.
    SCOPED_TRACE(testing::Message() << (row.Filter == wave ? "wave" : "topology") << " pin " << row.Pin);
    EXPECT_EQ(PinValue(row.Filter, KSPROPERTY_PIN_COMMUNICATION, row.Pin), row.Communication);
    EXPECT_EQ(PinValue(row.Filter, KSPROPERTY_PIN_DATAFLOW, row.Pin), row.DataFlow);
    TGUID category{};
    EXPECT_EQ(VirtualCardTest::Property(row.Filter, VirtualCardTest::PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, row.Pin),
                                        &category, sizeof(category))
                  .Error,
              0u);
    EXPECT_EQ(category, row.Category);
    const auto jacks = VirtualCardTest::PinRequest(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, row.Pin);
    const TOutcome first = VirtualCardTest::Property(row.Filter, jacks, nullptr, 0);
    if (row.Jacks == 0) {
      EXPECT_EQ(first.Error, ERROR_NOT_FOUND);
    } else {
      // The size query reports one header plus the descriptions. With the Windows layouts of 8 and
      // 28 bytes, a single jack gives 8 + 1 * 28 = 36.
      EXPECT_EQ(first.Returned, sizeof(KSMULTIPLE_ITEM) + row.Jacks * sizeof(KSJACK_DESCRIPTION));
    }
  }
  const TkyxVirtualCardFilter filter = FCards[0]->FilterGet(CkyxHostTestCard_TopologyFilter);
  // The microphone is mono and pink; the CD drive's jack is no real jack.
  EXPECT_EQ(filter.Pins[CkyxHostTestCard_TopoPinMicrophone].Jacks.at(0).ChannelMapping, 0x4u);
  EXPECT_EQ(filter.Pins[CkyxHostTestCard_TopoPinMicrophone].Jacks.at(0).Color, 0xFF80C0u);
  EXPECT_EQ(filter.Pins[CkyxHostTestCard_TopoPinCdIn].Jacks.at(0).PortConnection, 1u);
  // This is card 0's line input, the one the pair leaves unlinked; the link runs from card 0's
  // speakers to card 1's line input.
  EXPECT_EQ(filter.Pins[CkyxHostTestCard_TopoPinLineIn].Jacks.at(0).IsConnected, 0);
}

// The topology filter's graph: every node reachable from a pin and leading
// to one, with a SUM of two inputs on the playback side and a MUX of two
// inputs on the recording side whose source can be switched.
TEST_F(HostTestCards, TopologyHasSumAndMuxBetweenThePins) {
  const TkyxVirtualCardFilter topo = FCards[0]->FilterGet(CkyxHostTestCard_TopologyFilter);
  const TkyxVirtualCardFilter wave = FCards[0]->FilterGet(CkyxHostTestCard_WaveFilter);
  // Both totals span the two filters together, so a node or pin added to either one must be
  // counted in these constants. They are fatal because the checks below index by node.
  ASSERT_EQ(topo.Nodes.size() + wave.Nodes.size(), size_t{CkyxHostTestCard_NodeCount});
  ASSERT_EQ(topo.Pins.size() + wave.Pins.size(), size_t{CkyxHostTestCard_PinCount});
  EXPECT_EQ(topo.Nodes[CkyxHostTestCard_TopoNodePlaybackSum].Type, CkyxVC_KSNODETYPE_SUM);
  EXPECT_EQ(topo.Nodes[CkyxHostTestCard_TopoNodeCaptureMux].Type, CkyxVC_KSNODETYPE_MUX);
  std::vector<uint32_t> inputs(topo.Nodes.size()), outputs(topo.Nodes.size());
  for (const KSTOPOLOGY_CONNECTION& c : topo.Connections) {
    // KSFILTER_NODE as an end stands for the filter itself, and its pin number is then a filter
    // pin. Such ends are no node and are left out of the counts; at() throws if a connection names
    // a node that does not exist.
    if (c.FromNode != KSFILTER_NODE) ++outputs.at(c.FromNode);
    if (c.ToNode != KSFILTER_NODE) ++inputs.at(c.ToNode);
    if (c.FromNode == KSFILTER_NODE) {
      EXPECT_LT(c.FromNodePin, topo.Pins.size());
    }
    if (c.ToNode == KSFILTER_NODE) {
      EXPECT_LT(c.ToNodePin, topo.Pins.size());
    }
  }
  for (uint32_t n = 0; n < topo.Nodes.size(); ++n) {
    SCOPED_TRACE(topo.Nodes[n].Name);
    // Just the SUM and the MUX may take two connections. A second input on another node, or a
    // missing one here, breaks the count.
    const bool merges = n == CkyxHostTestCard_TopoNodePlaybackSum || n == CkyxHostTestCard_TopoNodeCaptureMux;
    EXPECT_EQ(inputs[n], merges ? 2u : 1u);
    EXPECT_EQ(outputs[n], 1u);
  }

  const HANDLE h = Open(0, CkyxHostTestCard_TopologyFilter);
  KSP_NODE mux{};
  // KSPROPERTY_TYPE_TOPOLOGY marks the request as meant for the node in NodeId instead of the
  // filter.
  mux.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
  mux.NodeId = CkyxHostTestCard_TopoNodeCaptureMux;
  uint32_t source = 0;
  EXPECT_EQ(VirtualCardTest::Property(h, mux, &source, 4), (TOutcome{0, 4}));
  // The MUX starts on input 1, so the write of 2 below is a real change.
  EXPECT_EQ(source, 1u);
  source = 2;
  // The flags are assigned anew, not added to, because GET must be gone from a SET request.
  mux.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
  EXPECT_EQ(VirtualCardTest::Property(h, mux, &source, 4).Error, 0u);
  int32_t now = 0;
  // Reads the stored value from the card rather than by a second GET, so the write is checked
  // apart from the request path that made it.
  EXPECT_TRUE(FCards[0]->NodeValueGet(CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoNodeCaptureMux,
                                      KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, 0, now));
  EXPECT_EQ(now, 2);
}

// Card 0's speakers and card 1's line input name each other; inside each
// card the bridges name the other filter; the card without a partner names
// nothing outside itself.
TEST_F(HostTestCards, PairIsLinkedSpeakersToLineInAndTheOddCardIsNot) {
  const HANDLE topo0 = Open(0, CkyxHostTestCard_TopologyFilter);
  const HANDLE topo1 = Open(1, CkyxHostTestCard_TopologyFilter);
  const HANDLE topo2 = Open(2, CkyxHostTestCard_TopologyFilter);
  const HANDLE wave0 = Open(0, CkyxHostTestCard_WaveFilter);
  using TLink = std::pair<std::string, uint32_t>;
  // The link is checked from both ends, since each pin holds its own copy of the connection and
  // one side could be wrong alone.
  EXPECT_EQ(Link(topo0, CkyxHostTestCard_TopoPinSpeakers),
            (TLink{LinkOf(1, CkyxHostTestCard_TopologyFilter), uint32_t{CkyxHostTestCard_TopoPinLineIn}}));
  EXPECT_EQ(Link(topo1, CkyxHostTestCard_TopoPinLineIn),
            (TLink{LinkOf(0, CkyxHostTestCard_TopologyFilter), uint32_t{CkyxHostTestCard_TopoPinSpeakers}}));
  // The pair is joined by one connection. The opposite pins, card 0's line input and card 1's
  // speakers, stay free.
  EXPECT_EQ(Link(topo0, CkyxHostTestCard_TopoPinLineIn), TLink{});
  EXPECT_EQ(Link(topo1, CkyxHostTestCard_TopoPinSpeakers), TLink{});
  EXPECT_EQ(Link(topo2, CkyxHostTestCard_TopoPinSpeakers), TLink{});
  EXPECT_EQ(Link(topo2, CkyxHostTestCard_TopoPinLineIn), TLink{});
  EXPECT_EQ(Link(topo0, CkyxHostTestCard_TopoPinMicrophone), TLink{});
  // Inside a card the two filters are joined the same way: the topology filter's capture output
  // and the wave filter's capture bridge name each other, each by the other's filter link and pin.
  EXPECT_EQ(Link(wave0, CkyxVirtualCard_WavePinCaptureBridge),
            (TLink{LinkOf(0, CkyxHostTestCard_TopologyFilter), uint32_t{CkyxHostTestCard_TopoPinCaptureOut}}));
  EXPECT_EQ(Link(topo0, CkyxHostTestCard_TopoPinCaptureOut),
            (TLink{LinkOf(0, CkyxHostTestCard_WaveFilter), uint32_t{CkyxVirtualCard_WavePinCaptureBridge}}));
  EXPECT_EQ(Link(topo0, CkyxHostTestCard_TopoPinRenderIn),
            (TLink{LinkOf(0, CkyxHostTestCard_WaveFilter), uint32_t{CkyxVirtualCard_WavePinRenderBridge}}));
  // The link names the partner's path in kernel form.
  EXPECT_EQ(LowerCase(Link(topo0, CkyxHostTestCard_TopoPinSpeakers).first.substr(4)),
            FCards[1]->DevicePathGet(CkyxHostTestCard_TopologyFilter).substr(4));
}

}  // namespace
}  // namespace kyx::vctest
