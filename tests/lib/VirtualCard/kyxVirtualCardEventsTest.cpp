// Node control-change events and pin instances of the virtual card.

#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

namespace kyx::vctest {
namespace {

// Sends event requests to the topology filter and watches the event handles. The handles made by
// Enable belong to FEvents and are closed in TearDown, so a test must not close them itself.
class NodeEvents : public VirtualCardTest {
public:
  static constexpr uint32_t CNode = CkyxVirtualCard_TopoNodeRenderVolume;

  KSE_NODE EventRequest(uint32_t AFlags, uint32_t ANode = CNode) {
    KSE_NODE r{};
    // AFlags says what is asked, such as enabling or basic support. Callers add the topology flag,
    // which marks the request as meant for the node in NodeId and not for the filter as a whole.
    r.Event = {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, AFlags};
    r.NodeId = ANode;
    return r;
  }
  // Enables the event on a new auto-reset event handle.
  HANDLE Enable(uint32_t ANode = CNode) {
    const HANDLE event = ks::CreateEventW(false, false);
    // The handle is stored before the request is sent, so it is closed even when enabling fails.
    FEvents.push_back(event);
    const KSE_NODE request = EventRequest(KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY, ANode);
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.Event = event;
    EXPECT_EQ(Send(Topo(), IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data)).Error, 0u);
    return event;
  }
  // The event data here is a different structure from the one used in Enable, so the card has to
  // find the entry by the handle inside it and not by the structure's address.
  TOutcome Disable(HANDLE AEvent) {
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.Event = AEvent;
    return Send(Topo(), IOCTL_KS_DISABLE_EVENT, &data, sizeof(data), nullptr, 0);
  }
  // A timeout of zero asks without waiting. The events reset themselves, so a true answer also
  // uses up the signal, and the next call reports only changes made since.
  static bool Signalled(HANDLE AEvent) { return ks::WaitForSingleObject(AEvent, 0) == WAIT_OBJECT_0; }
  TOutcome SetVolume(int32_t AChannel, int32_t AValue) {
    return Property(Topo(),
                    ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CNode, AChannel,
                                   KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY),
                    &AValue, 4);
  }
  void TearDown() override {
    // The base class closes the filter and pin handles and unregisters the driver first, so the
    // event handles stay valid for as long as the card might signal them.
    VirtualCardTest::TearDown();
    for (HANDLE h : FEvents) ks::CloseHandle(h);
  }
  std::vector<HANDLE> FEvents;
};

TEST_F(NodeEvents, BasicSupportAnswersForNodesWithControlsOnly) {
  const KSE_NODE supported = EventRequest(KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY);
  KSEVENTDATA out{};
  // Support is answered by success alone, with no bytes returned.
  EXPECT_EQ(Send(Topo(), IOCTL_KS_ENABLE_EVENT, &supported, sizeof(supported), &out, sizeof(out)), (TOutcome{0, 0}));
  const KSE_NODE wrongNode = EventRequest(KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY, 17);
  EXPECT_EQ(Send(Topo(), IOCTL_KS_ENABLE_EVENT, &wrongNode, sizeof(wrongNode), &out, sizeof(out)).Error, ERROR_NOT_FOUND);
  // The wave filter's DAC node has no control to change.
  const KSE_NODE dac = EventRequest(KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY, 0);
  EXPECT_EQ(Send(Wave(), IOCTL_KS_ENABLE_EVENT, &dac, sizeof(dac), &out, sizeof(out)).Error, ERROR_NOT_FOUND);
  // Only the event set differs from the request that succeeded above, so the refusal can come from
  // nothing else.
  KSE_NODE otherSet = supported;
  otherSet.Event.Set = KSEVENTSETID_PinCapsChange;
  EXPECT_EQ(Send(Topo(), IOCTL_KS_ENABLE_EVENT, &otherSet, sizeof(otherSet), &out, sizeof(out)).Error, ERROR_NOT_FOUND);
}

TEST_F(NodeEvents, SetFromTheProgramAndChangesFromOutsideSignalEnabledEvents) {
  const HANDLE event = Enable();
  // A second event on another node shows that a change signals the events of its own node and no
  // others.
  const HANDLE otherNode = Enable(CkyxVirtualCard_TopoNodeRenderMute);
  EXPECT_EQ(FCard->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, CNode), 1u);

  EXPECT_EQ(SetVolume(0, -3 * CkyxVirtualCard_dB).Error, 0u);
  // This check also resets the event, so the false expected after the repeated write really speaks
  // of that write.
  EXPECT_TRUE(Signalled(event));
  EXPECT_FALSE(Signalled(otherNode));
  // Writing the value it has changes nothing and signals nothing.
  EXPECT_EQ(SetVolume(0, -3 * CkyxVirtualCard_dB).Error, 0u);
  EXPECT_FALSE(Signalled(event));

  // This change reaches the card directly and not through a handle, on channel 5 where the earlier
  // write used channel 0. It must both signal the event and be readable as a property afterwards.
  EXPECT_TRUE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CNode, KSPROPSETID_Audio,
                                  KSPROPERTY_AUDIO_VOLUMELEVEL, 5, -20 * CkyxVirtualCard_dB));
  EXPECT_TRUE(Signalled(event));
  EXPECT_FALSE(Signalled(otherNode));
  int32_t value = 0;
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CNode, 5, KSPROPERTY_TYPE_GET), &value, 4),
            (TOutcome{0, 4}));
  EXPECT_EQ(value, -20 * CkyxVirtualCard_dB);
  // The volume node has no mute property, so the call reports failure.
  EXPECT_FALSE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, 0, 1));
}

TEST_F(NodeEvents, DisabledOrClosedEventsNoLongerFire) {
  const HANDLE first = Enable();
  // Two events on one node, so that removing the first can be seen to leave the second working.
  const HANDLE second = Enable();
  EXPECT_EQ(Disable(first), (TOutcome{0, 0}));
  // The entry is gone after the first call, so disabling again finds nothing.
  EXPECT_EQ(Disable(first).Error, ERROR_NOT_FOUND);
  EXPECT_EQ(SetVolume(-1, -1 * CkyxVirtualCard_dB).Error, 0u);
  EXPECT_FALSE(Signalled(first));
  // Reading the signal here clears it, so the last check of this test sees only what happens after
  // the filter handle is closed.
  EXPECT_TRUE(Signalled(second));

  // Closing the filter handle drops what it enabled.
  ks::CloseHandle(Topo());
  // The test has closed the handle itself. It must leave the fixture's list, or TearDown would
  // close it a second time, and the cached handle is cleared so that Topo() would open a new one.
  Forget(FTopo);
  FTopo = INVALID_HANDLE_VALUE;
  EXPECT_EQ(FCard->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, CNode), 0u);
  FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, -1,
                      -40 * CkyxVirtualCard_dB);
  EXPECT_FALSE(Signalled(second));
}

TEST_F(NodeEvents, EnableRefusesWhatIsNoEventHandle) {
  const KSE_NODE request = EventRequest(KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY);
  KSEVENTDATA data{};
  data.NotificationType = KSEVENTF_EVENT_HANDLE;
  data.Event = Topo();  // a file object, not an event
  EXPECT_EQ(Send(Topo(), IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data)).Error,
            ERROR_INVALID_HANDLE);
  // Event still holds the filter handle, yet the error is now another one, so the notification
  // type is judged before the handle.
  data.NotificationType = KSEVENTF_SEMAPHORE_HANDLE;
  EXPECT_EQ(Send(Topo(), IOCTL_KS_ENABLE_EVENT, &request, sizeof(request), &data, sizeof(data)).Error,
            ERROR_NOT_SUPPORTED);
  // A refused request must leave no entry behind.
  EXPECT_EQ(FCard->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, CNode), 0u);
}

using PinInstances = VirtualCardTest;

TEST_F(PinInstances, CreationCountsInstancesAndRefusesBeyondThePossibleCount) {
  HANDLE pin = INVALID_HANDLE_VALUE;
  ASSERT_EQ(PinCreate(Wave(), Connect(0, 48000, 32, 8), &pin), 0u);
  EXPECT_EQ(FCard->PinInstanceCountGet(0, 0), 1u);
  KSPIN_CINSTANCES local{};
  // The eight bytes are the two counts of the structure, the possible and the current one.
  EXPECT_EQ(Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, 0), &local, 8).Error, 0u);
  EXPECT_EQ(local.CurrentCount, 1u);
  // The format is the same as that of the open pin, so the refusal is about the count: this pin
  // allows one instance.
  EXPECT_EQ(PinCreate(Wave(), Connect(0, 48000, 32, 8)), ERROR_NO_SYSTEM_RESOURCES);
  // The capture pin is a pin factory of its own, on the card's one sample
  // clock: another rate beside an open instance is refused.
  EXPECT_EQ(PinCreate(Wave(), Connect(2, 44100, 16, 2)), ERROR_NOT_SUPPORTED);
  HANDLE capture = INVALID_HANDLE_VALUE;
  EXPECT_EQ(PinCreate(Wave(), Connect(2, 48000, 16, 2), &capture), 0u);
  // Both open pins share this one rate.
  EXPECT_EQ(FCard->ClockSampleRateGet(), 48000u);
  ks::CloseHandle(pin);
  Forget(pin);
  ks::CloseHandle(capture);
  Forget(capture);
  EXPECT_EQ(FCard->PinInstanceCountGet(0, 0), 0u);
  // Zero means that no pin holds the clock. That is why the last call can open the pin at 96 kHz
  // although the card ran at 48 kHz before.
  EXPECT_EQ(FCard->ClockSampleRateGet(), 0u);
  EXPECT_EQ(PinCreate(Wave(), Connect(0, 96000, 24, 8)), 0u);
}

TEST_F(PinInstances, FormatsOutsideTheRangesAndOtherPinsAreRefused) {
  struct TCase {
    const char* Name;
    KSPIN_CONNECT_WAVEFORMATEXTENSIBLE Connect;
    uint32_t Error;
  };
  auto badAlign = Connect(0, 48000, 16, 2);
  // Two channels of 16 bits need an alignment of 4. A format that contradicts itself is an invalid
  // parameter, whereas a sound one outside the ranges is no match.
  badAlign.WaveFormat.Format.nBlockAlign = 3;
  auto looped = Connect(0, 48000, 16, 2);
  looped.Connect.Interface.Id = KSINTERFACE_STANDARD_LOOPED_STREAMING;
  auto control = Connect(0, 48000, 16, 2);
  control.Connect.Interface.Id = KSINTERFACE_STANDARD_CONTROL;
  const TCase cases[] = {
      {"rate below the range", Connect(0, 22050, 16, 2), ERROR_NO_MATCH},
      {"too many channels", Connect(0, 48000, 16, 10), ERROR_NO_MATCH},
      {"float of 24 bits", Connect(0, 48000, 24, 2, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), ERROR_NO_MATCH},
      {"block alignment", badAlign, ERROR_INVALID_PARAMETER},
      {"bridge pin", Connect(1, 48000, 16, 2), ERROR_NOT_SUPPORTED},
      {"no such pin", Connect(9, 48000, 16, 2), ERROR_NOT_FOUND},
      {"interface not offered", control, ERROR_NO_MATCH},
      {"looped streaming", looped, 0},
  };
  for (const TCase& c : cases) {
    HANDLE pin = INVALID_HANDLE_VALUE;
    EXPECT_EQ(PinCreate(Wave(), c.Connect, &pin), c.Error) << c.Name;
    if (c.Error == 0) {
      // Pin 0 allows one instance, so an accepted pin left open would make a case added after it
      // fail for lack of resources.
      ks::CloseHandle(pin);
      Forget(pin);
    }
  }
}

TEST_F(PinInstances, StateFormatAndFraming) {
  HANDLE pin = INVALID_HANDLE_VALUE;
  const auto connect = Connect(2, 48000, 24, 8);
  ASSERT_EQ(PinCreate(Wave(), connect, &pin), 0u);
  const KSPROPERTY get{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  const KSPROPERTY set{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  // The values are stop 0, acquire 1, pause 2 and run 3. The pin goes up step by step and then
  // down, at the end from pause straight to stop.
  for (uint32_t state : {1u, 2u, 3u, 2u, 0u}) {
    uint32_t value = state;
    EXPECT_EQ(Property(pin, set, &value, 4).Error, 0u);
    // 99 is no state, so a read that writes nothing cannot pass.
    uint32_t read = 99;
    EXPECT_EQ(Property(pin, get, &read, 4), (TOutcome{0, 4}));
    EXPECT_EQ(read, state);
  }
  // One above run, the highest state.
  uint32_t bad = 4;
  EXPECT_EQ(Property(pin, set, &bad, 4).Error, ERROR_INVALID_PARAMETER);

  const std::vector<uint8_t> format =
      ReadTwoSteps(pin, KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET});
  ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE));
  // The comparison starts at DataFormat and runs on into the wave format, which lies directly
  // behind it in the connect structure.
  EXPECT_EQ(std::memcmp(format.data(), &connect.DataFormat, format.size()), 0);

  KSALLOCATOR_FRAMING framing{};
  EXPECT_EQ(Property(pin, KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET},
                     &framing, sizeof(framing)),
            (TOutcome{0, 24}));
  EXPECT_GT(framing.Frames, 0u);
  EXPECT_GT(framing.FrameSize, 0u);

  // The filter reports the highest state of its pins.
  uint32_t run = 3;
  // The loop above left the pin stopped, so it is set running again before the filter is asked.
  EXPECT_EQ(Property(pin, set, &run, 4).Error, 0u);
  uint32_t filterState = 0;
  EXPECT_EQ(Property(Wave(), get, &filterState, 4), (TOutcome{0, 4}));
  EXPECT_EQ(filterState, 3u);
}

}  // namespace
}  // namespace kyx::vctest
