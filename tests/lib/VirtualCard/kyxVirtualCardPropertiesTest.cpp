// The virtual card's answers to the filter property sets, read through the
// program's kernel-streaming calls.

#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace kyx::vctest {
namespace {

using PinProperties = VirtualCardTest;

// Copies a T out of a raw answer at a byte offset. The memcpy avoids reading through a cast
// pointer, so the offset need not be aligned for T. Nothing checks the range: AOffset + sizeof(T)
// must lie within ABytes, which is why many tests assert the size or item count of an answer
// before picking it apart. T has to be trivially copyable.
template <class T>
T At(const std::vector<uint8_t>& ABytes, size_t AOffset) {
  T value;
  std::memcpy(&value, ABytes.data() + AOffset, sizeof(T));
  return value;
}

// KSMULTIPLE_ITEM answers: the header's Size is the whole answer, Count the
// items, and a buffer one byte short is refused with the size.
TEST_F(PinProperties, ListsReadInTwoStepsWithConsistentHeaders) {
  struct TCase {
    const char* Name;
    TGUID Set;
    uint32_t Id;
    // A pointer to the fixture's accessor rather than a handle, so a static row can choose the
    // wave or the topology filter and the handle is fetched only when the loop reaches that row.
    HANDLE (VirtualCardTest::*Filter)();
    uint32_t Pin;
    // Bytes from one item to the next, padding included: an audio data range has 84 bytes of
    // fields but takes 88, while the bridge pin's plain range is 64.
    uint32_t ItemSize;
    uint32_t Count;
  };
  const TCase cases[] = {
      {"interfaces", KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, &VirtualCardTest::Wave, 0, 24, 2},
      {"mediums", KSPROPSETID_Pin, KSPROPERTY_PIN_MEDIUMS, &VirtualCardTest::Wave, 2, 24, 1},
      {"data ranges", KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, &VirtualCardTest::Wave, 0, 88, 2},
      {"constrained", KSPROPSETID_Pin, KSPROPERTY_PIN_CONSTRAINEDDATARANGES, &VirtualCardTest::Wave, 2, 88, 4},
      {"bridge range", KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, &VirtualCardTest::Wave, 1, 64, 1},
      {"jacks", KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, &VirtualCardTest::Topo, 1, 28, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const HANDLE h = (this->*c.Filter)();
    const KSP_PIN request = PinRequest(c.Set, c.Id, c.Pin);
    TOutcome first;
    const std::vector<uint8_t> bytes = ReadTwoSteps(h, request, &first);
    // Stops the test on a wrong size, because the header read and the size() - 1 below both need a
    // non-empty answer. For "interfaces" this is 8 + 24 * 2 = 56 bytes, for "jacks" 8 + 28 * 4 =
    // 120.
    ASSERT_EQ(bytes.size(), 8 + c.ItemSize * c.Count);
    const auto header = At<KSMULTIPLE_ITEM>(bytes, 0);
    EXPECT_EQ(header.Size, bytes.size());
    EXPECT_EQ(header.Count, c.Count);
    // With "interfaces" this offers 55 bytes, and the refusal must still name 56, so that a caller
    // can allocate from the failed call alone.
    std::vector<uint8_t> shortBuffer(bytes.size() - 1);
    EXPECT_EQ(Property(h, request, shortBuffer.data(), static_cast<uint32_t>(shortBuffer.size())),
              (TOutcome{ERROR_INSUFFICIENT_BUFFER, static_cast<uint32_t>(bytes.size())}));
  }
}

// Walks the render pin's two ranges as a client would, then looks at the interfaces of pin 2. The
// fields are compared one by one, so a changed format limit in the default card shows up here by
// name.
TEST_F(PinProperties, DataRangesDescribeEightChannelsPcmAndFloat) {
  const std::vector<uint8_t> bytes = ReadTwoSteps(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, 0));
  // The 184 bytes fixed here are what make both reads below stay inside the buffer: the first
  // range covers 8 to 96, the second 96 to 184.
  ASSERT_EQ(bytes.size(), 8u + 2 * 88);
  // Items follow each other by their FormatSize.
  const auto pcm = At<KSDATARANGE_AUDIO>(bytes, 8);
  const auto flt = At<KSDATARANGE_AUDIO>(bytes, 8 + pcm.DataRange.FormatSize);
  EXPECT_EQ(pcm.DataRange.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
  EXPECT_EQ(pcm.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
  EXPECT_EQ(pcm.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(pcm.MaximumChannels, 8u);
  EXPECT_EQ(pcm.MinimumBitsPerSample, 16u);
  EXPECT_EQ(pcm.MaximumBitsPerSample, 32u);
  EXPECT_EQ(pcm.MinimumSampleFrequency, 44100u);
  EXPECT_EQ(pcm.MaximumSampleFrequency, 192000u);
  EXPECT_EQ(flt.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(flt.MinimumBitsPerSample, 32u);
  EXPECT_EQ(flt.MaximumBitsPerSample, 32u);

  const std::vector<uint8_t> ifaces = ReadTwoSteps(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, 2));
  EXPECT_EQ(At<KSPIN_INTERFACE>(ifaces, 8).Id, KSINTERFACE_STANDARD_STREAMING);
  // The second interface starts at 8 + 24 = 32. The order matters, as plain streaming is expected
  // first and looped streaming second.
  EXPECT_EQ(At<KSPIN_INTERFACE>(ifaces, 32).Id, KSINTERFACE_STANDARD_LOOPED_STREAMING);
  EXPECT_EQ(At<KSPIN_INTERFACE>(ifaces, 32).Set, KSINTERFACESETID_Standard);
}

// Covers the pin properties with a fixed-size answer, which need no size query first, and the pin
// name, which does. In each expected TOutcome the first number is the error and the second the
// bytes returned.
TEST_F(PinProperties, ScalarsNamesAndInstanceCounts) {
  uint32_t count = 0;
  EXPECT_EQ(Property(Wave(), KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET}, &count, 4),
            (TOutcome{0, 4}));
  // Four pins means the valid ids are 0 to 3; the not-found test further down relies on this when
  // it asks for pin 4.
  EXPECT_EQ(count, 4u);

  struct TCase {
    uint32_t Pin;
    uint32_t Id;
    uint32_t Expected;
  };
  const TCase cases[] = {{0, KSPROPERTY_PIN_DATAFLOW, KSPIN_DATAFLOW_IN},
                         {2, KSPROPERTY_PIN_DATAFLOW, KSPIN_DATAFLOW_OUT},
                         {0, KSPROPERTY_PIN_COMMUNICATION, KSPIN_COMMUNICATION_SINK},
                         {1, KSPROPERTY_PIN_COMMUNICATION, KSPIN_COMMUNICATION_NONE},
                         {0, KSPROPERTY_PIN_NECESSARYINSTANCES, 0}};
  for (const TCase& c : cases) {
    // Starts at a value no row expects. Some rows expect 0, so a variable starting at 0 would pass
    // even if the call wrote nothing.
    uint32_t value = 0xFFFF;
    EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, c.Id, c.Pin), &value, 4), (TOutcome{0, 4}));
    EXPECT_EQ(value, c.Expected) << "pin " << c.Pin << " id " << c.Id;
  }

  TGUID category{};
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, 2), &category, 16), (TOutcome{0, 16}));
  EXPECT_EQ(category, CkyxVC_PINNAME_CAPTURE);

  const std::vector<uint8_t> name = ReadTwoSteps(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, 0));
  // The byte count includes the two-byte UTF-16 terminator, which is cut off before the
  // conversion: "Playback" arrives as 18 bytes and 16 are converted.
  EXPECT_EQ(Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size() - 2)), "Playback");
  EXPECT_EQ(name[name.size() - 1], 0);
  // The bridge pin has no name.
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, 1), nullptr, 0).Error, ERROR_NOT_FOUND);

  // Both counters are 8-byte pairs of possible and current instances. This test creates no pin,
  // hence a current count of 0, while one instance is possible for this handle and for the whole
  // card.
  KSPIN_CINSTANCES local{}, global{};
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, 0), &local, 8), (TOutcome{0, 8}));
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, 0), &global, 8),
            (TOutcome{0, 8}));
  EXPECT_EQ(local.PossibleCount, 1u);
  EXPECT_EQ(local.CurrentCount, 0u);
  EXPECT_EQ(global.PossibleCount, 1u);
}

// The physical connection names the other filter as a kernel link; turned
// into a device path the way the program does it, it opens that filter.
TEST_F(PinProperties, PhysicalConnectionLeadsToTheOtherFilter) {
  const std::vector<uint8_t> bytes =
      ReadTwoSteps(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, CkyxVirtualCard_WavePinRenderBridge));
  // The answer is a size, the pin number on the other filter, and then the link as terminated
  // UTF-16 text from byte 8 on.
  EXPECT_EQ(At<uint32_t>(bytes, 0), bytes.size());
  EXPECT_EQ(At<uint32_t>(bytes, 4), CkyxVirtualCard_TopoPinRenderIn);
  // Takes off 10 bytes: the two 4-byte fields in front and the 2-byte terminator at the end.
  const std::string link = Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 8, bytes.size() - 10));
  ASSERT_EQ(link.substr(0, 4), "\\??\\");
  // Swaps the kernel prefix for the four-character prefix of the wave filter's own device path.
  // The rest is put in lower case because the comparison below is case-sensitive and the link's
  // case may differ from that of the device path.
  const std::string path = FCard->DevicePathGet(CkyxVirtualCard_WaveFilter).substr(0, 4) + LowerCase(link.substr(4));
  EXPECT_EQ(path, FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter));
  // Pin 0 is the one clients stream to and is wired to no other filter, so it has no connection to
  // report.
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, 0), nullptr, 0).Error,
            ERROR_NOT_FOUND);
}

// Each request breaks one part of the address and keeps the others valid: the set, the id within a
// known set, the pin just past the last one, and a node number beyond the topology filter's five.
// All must give the same error.
TEST_F(PinProperties, UnknownSetIdPinAndNodeAreNotFound) {
  uint32_t value = 0;
  const TGUID unknownSet{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(Property(Wave(), PinRequest(unknownSet, 0, 0), &value, 4).Error, ERROR_NOT_FOUND);
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, 77, 0), &value, 4).Error, ERROR_NOT_FOUND);
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, 4), &value, 4).Error, ERROR_NOT_FOUND);
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, 9, 0, KSPROPERTY_TYPE_GET), &value, 4).Error,
            ERROR_NOT_FOUND);
  // A property the node does not have.
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, CkyxVirtualCard_TopoNodeRenderVolume, 0,
                                            KSPROPERTY_TYPE_GET),
                     &value, 4)
                .Error,
            ERROR_NOT_FOUND);
}

using TopologyProperties = VirtualCardTest;

TEST_F(TopologyProperties, CategoriesNodesConnectionsNamesAndComponentId) {
  const KSPROPERTY categories{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CATEGORIES, KSPROPERTY_TYPE_GET};
  const std::vector<uint8_t> cat = ReadTwoSteps(Topo(), categories);
  ASSERT_EQ(At<KSMULTIPLE_ITEM>(cat, 0).Count, 2u);
  // The second category, at 8 + 16 = 24, since each item is a 16-byte GUID.
  EXPECT_EQ(At<TGUID>(cat, 24), KSCATEGORY_TOPOLOGY);

  const std::vector<uint8_t> nodes =
      ReadTwoSteps(Topo(), KSPROPERTY{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET});
  ASSERT_EQ(At<KSMULTIPLE_ITEM>(nodes, 0).Count, 5u);
  // A node's id is its position in this list, so the constants that address nodes in requests also
  // index the array. Reordering the nodes without changing the constants breaks this.
  EXPECT_EQ(At<TGUID>(nodes, 8 + 16 * CkyxVirtualCard_TopoNodeRenderMute), CkyxVC_KSNODETYPE_MUTE);
  EXPECT_EQ(At<TGUID>(nodes, 8 + 16 * CkyxVirtualCard_TopoNodeCaptureAGC), CkyxVC_KSNODETYPE_AGC);

  const std::vector<uint8_t> conns =
      ReadTwoSteps(Topo(), KSPROPERTY{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS, KSPROPERTY_TYPE_GET});
  ASSERT_EQ(At<KSMULTIPLE_ITEM>(conns, 0).Count, 7u);
  // Every connection starts or ends at the filter or at a known node.
  for (uint32_t i = 0; i < 7; ++i) {
    const auto c = At<KSTOPOLOGY_CONNECTION>(conns, 8 + 16 * i);
    EXPECT_TRUE(c.FromNode == KSFILTER_NODE || c.FromNode < 5);
    EXPECT_TRUE(c.ToNode == KSFILTER_NODE || c.ToNode < 5);
  }

  // A node's name is asked for with a node request: the topology flag goes with the node id,
  // unlike the filter-wide lists above.
  KSP_NODE name{};
  name.Property = {KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NAME, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
  name.NodeId = CkyxVirtualCard_TopoNodeCaptureAGC;
  const std::vector<uint8_t> text = ReadTwoSteps(Topo(), name);
  EXPECT_EQ(Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() - 2)),
            "Recording AGC");

  // The 72 bytes are four GUIDs of 16 bytes and two 4-byte numbers, the version and the revision.
  KSCOMPONENTID id{};
  EXPECT_EQ(Property(Wave(), KSPROPERTY{KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET}, &id,
                     sizeof(id)),
            (TOutcome{0, 72}));
  EXPECT_EQ(id.Version, 1u);
  EXPECT_NE(id.Manufacturer, TGUID{});
}

using NodeProperties = VirtualCardTest;

// Writes through the property call and reads back both that way and straight from the card, so the
// request path and the stored state are checked against each other. Each case uses its own
// channel, which keeps one result from hiding another.
TEST_F(NodeProperties, VolumeSetIsClampedToTheStepAndReadBackPerChannel) {
  const uint32_t node = CkyxVirtualCard_TopoNodeRenderVolume;
  const uint32_t set = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
  const uint32_t get = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  struct TCase {
    int32_t Channel;
    int32_t Written;
    int32_t Stored;
  };
  // One dB is 65536 units and a step is 32768, so the rounding limit is 16384. An excess of 10000
  // falls back to -6 dB; 20000 goes on to -6.5 dB. Values outside -96 dB to 0 end at the nearer
  // bound.
  const TCase cases[] = {
      {2, -6 * CkyxVirtualCard_dB, -6 * CkyxVirtualCard_dB},
      {3, -6 * CkyxVirtualCard_dB - 10000, -6 * CkyxVirtualCard_dB},          // rounds to the 0.5 dB step
      {4, -6 * CkyxVirtualCard_dB - 20000, -6 * CkyxVirtualCard_dB - 32768},  // rounds down a step
      {5, -200 * CkyxVirtualCard_dB, -96 * CkyxVirtualCard_dB},               // clamped
      {6, 10 * CkyxVirtualCard_dB, 0},
  };
  for (const TCase& c : cases) {
    int32_t value = c.Written;
    EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, node, c.Channel, set), &value, 4).Error, 0u);
    // No case stores 1, so a read that leaves the variable untouched fails, even for channel 6
    // where 0 is expected.
    int32_t read = 1;
    EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, node, c.Channel, get), &read, 4),
              (TOutcome{0, 4}));
    EXPECT_EQ(read, c.Stored) << "channel " << c.Channel;
  }
  // Other channels kept their value; -1 writes all of them.
  int32_t value = 0;
  // Channel 0 is in none of the cases and must still hold its initial 0 dB. The first argument is
  // the filter index, 1 being the topology filter.
  ASSERT_TRUE(FCard->NodeValueGet(1, node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, value));
  EXPECT_EQ(value, 0);
  value = -12 * CkyxVirtualCard_dB;
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, node, -1, set), &value, 4).Error, 0u);
  for (uint32_t ch = 0; ch < 8; ++ch) {
    ASSERT_TRUE(FCard->NodeValueGet(1, node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, ch, value));
    EXPECT_EQ(value, -12 * CkyxVirtualCard_dB);
  }
  // A channel the node does not have, or a request without a channel.
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, node, 8, get), &value, 4).Error,
            ERROR_INVALID_PARAMETER);
  // A KSP_NODE ends before the channel field, so the card cannot tell which channel is meant and
  // must refuse instead of assuming one.
  KSP_NODE bare{};
  bare.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET};
  bare.NodeId = node;
  EXPECT_EQ(Property(Topo(), bare, &value, 4).Error, ERROR_INVALID_PARAMETER);
}

TEST_F(NodeProperties, BooleanNeedsFourBytesAndReadsAsBool) {
  const uint32_t node = CkyxVirtualCard_TopoNodeCaptureMute;
  // Any non-zero value counts as on: -1 is written here and must come back as 1, not as the raw
  // bits.
  int32_t on = -1;
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, node, 1, KSPROPERTY_TYPE_SET), &on, 4).Error, 0u);
  uint16_t shortValue = 1;
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, node, 1, KSPROPERTY_TYPE_SET), &shortValue, 2).Error,
            ERROR_INSUFFICIENT_BUFFER);
  int32_t read = 0;
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, node, 1, KSPROPERTY_TYPE_GET), &read, 4),
            (TOutcome{0, 4}));
  EXPECT_EQ(read, 1);
  // The variable still holds 1 from the read before, so the 0 expected now has to come from the
  // card. It also shows that setting channel 1 left channel 0 alone.
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, node, 0, KSPROPERTY_TYPE_GET), &read, 4),
            (TOutcome{0, 4}));
  EXPECT_EQ(read, 0);
}

// Basic support: the size, the 4-byte access probe, the 40-byte header and
// the whole description with one stepped range per channel.
TEST_F(NodeProperties, VolumeBasicSupportHasOneSteppedRangePerChannel) {
  const auto request = ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CkyxVirtualCard_TopoNodeCaptureVolume, -1,
                                      KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY);
  // The description (40), one members header (16) and eight 16-byte ranges: 184 bytes.
  const uint32_t full = 40 + 16 + 16 * 8;
  // An empty buffer gives ERROR_MORE_DATA with the full size, whereas a non-empty buffer that is
  // too short for a list gives ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(Property(Topo(), request, nullptr, 0), (TOutcome{ERROR_MORE_DATA, full}));
  uint32_t access = 0;
  EXPECT_EQ(Property(Topo(), request, &access, 4), (TOutcome{0, 4}));
  EXPECT_EQ(access, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
  KSPROPERTY_DESCRIPTION header{};
  // A buffer of exactly the header's size succeeds with 40 bytes, and DescriptionSize then tells
  // the caller how much to allocate for the rest.
  EXPECT_EQ(Property(Topo(), request, &header, 40), (TOutcome{0, 40}));
  EXPECT_EQ(header.DescriptionSize, full);

  std::vector<uint8_t> bytes(full);
  EXPECT_EQ(Property(Topo(), request, bytes.data(), full), (TOutcome{0, full}));
  header = At<KSPROPERTY_DESCRIPTION>(bytes, 0);
  EXPECT_EQ(header.PropTypeSet.Set, KSPROPTYPESETID_General);
  EXPECT_EQ(header.PropTypeSet.Id, CkyxVC_VT_I4);
  EXPECT_EQ(header.MembersListCount, 1u);
  const auto members = At<KSPROPERTY_MEMBERSHEADER>(bytes, 40);
  EXPECT_EQ(members.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
  EXPECT_EQ(members.MembersSize, 16u);
  EXPECT_EQ(members.MembersCount, 8u);
  EXPECT_EQ(members.Flags, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
  for (uint32_t ch = 0; ch < 8; ++ch) {
    // The ranges begin after both headers, at 40 + 16 = 56. Channel 7 is at 56 + 112 = 168 and
    // ends at 184, the full size.
    const auto step = At<KSPROPERTY_STEPPING_LONG>(bytes, 56 + 16 * ch);
    EXPECT_EQ(step.SteppingDelta, 32768u);  // 0.5 dB
    EXPECT_EQ(step.Bounds.SignedMinimum, -96 * 65536);
    EXPECT_EQ(step.Bounds.SignedMaximum, 0);
  }
}

// A boolean has no range to describe, so the answer stops after the two headers, 40 + 16 = 56
// bytes. The members count still gives the eight channels although the member size is 0; a reader
// must not take the count as a promise of data behind it.
TEST_F(NodeProperties, BooleanBasicSupportIsTheEmptyMultichannelGroup) {
  const auto request = ChannelRequest(KSPROPERTY_AUDIO_AGC, CkyxVirtualCard_TopoNodeCaptureAGC, -1,
                                      KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY);
  std::vector<uint8_t> bytes(56);
  EXPECT_EQ(Property(Topo(), request, bytes.data(), 56), (TOutcome{0, 56}));
  EXPECT_EQ(At<KSPROPERTY_DESCRIPTION>(bytes, 0).PropTypeSet.Id, CkyxVC_VT_BOOL);
  const auto members = At<KSPROPERTY_MEMBERSHEADER>(bytes, 40);
  EXPECT_EQ(members.MembersFlags, 0u);
  EXPECT_EQ(members.MembersSize, 0u);
  EXPECT_EQ(members.MembersCount, 8u);
  EXPECT_EQ(members.Flags, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
}

// The set list a node reports, and the ids it knows within a set.
TEST_F(NodeProperties, SetSupportListsTheNodesSets) {
  KSP_NODE request{};
  request.Property = {TGUID{}, 0, KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeId = CkyxVirtualCard_TopoNodeRenderVolume;
  const std::vector<uint8_t> sets = ReadTwoSteps(Topo(), request);
  // This answer is a bare array of GUIDs with no KSMULTIPLE_ITEM in front, so 16 bytes mean
  // exactly one set and the first one is at offset 0.
  ASSERT_EQ(sets.size(), 16u);
  EXPECT_EQ(At<TGUID>(sets, 0), KSPROPSETID_Audio);
}

}  // namespace
}  // namespace kyx::vctest
