// The virtual card's mixer devices and the node changes they report.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/ks/KsMixer.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

namespace kyx::vctest {
namespace {

struct TVCMixer_Message {
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  bool OnMainThread;
};

class TVCMixer_Window : public IKsMessageReceiver {
public:
  void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override {
    Messages.push_back({AMessage, AWParam, ALParam, IsMainThread()});
    if (OnMessage) OnMessage();
  }
  std::vector<TVCMixer_Message> Messages;
  std::function<void()> OnMessage;
};

constexpr uint32_t CVCMixer_VolumeId = CkyxVirtualCard_TopoNodeRenderVolume * 256 + KSPROPERTY_AUDIO_VOLUMELEVEL;
constexpr uint32_t CVCMixer_MuteId = CkyxVirtualCard_TopoNodeCaptureMute * 256 + KSPROPERTY_AUDIO_MUTE;

// The default card (two filters with nodes) and a second card with a third
// filter that has none.
class VirtualCardMixer : public VirtualCardTest {
public:
  void SetUp() override {
    VirtualCardTest::SetUp();
    TkyxVirtualCardDescription second = kyxVirtualCard_DefaultDescription("vcmixer2");
    TkyxVirtualCardFilter plain;
    plain.Reference = "plain";
    plain.Name = "Plain";
    second.Filters.push_back(plain);
    FSecond = FDriver->CardAdd(second);
    FWindow = ks::WindowCreate(&FReceiver);
  }
  void TearDown() override {
    for (HMIXER mixer : FMixers) ks::mixerClose(mixer);
    ks::WindowDestroy(FWindow);
    VirtualCardTest::TearDown();
  }

  static std::string PathOf(uintptr_t AMixer) {
    uint32_t size = 0;
    EXPECT_EQ(ks::mixerMessage(AMixer, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<uintptr_t>(&size), 0),
              MMSYSERR_NOERROR);
    std::string bytes(size, '\0');
    EXPECT_EQ(ks::mixerMessage(AMixer, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<uintptr_t>(bytes.data()), size),
              MMSYSERR_NOERROR);
    return size < 2 ? "" : Utf16LEToUtf8(std::string_view(bytes).substr(0, size - 2));
  }
  // The mixer id of a filter's device path; -1 when no mixer has it.
  static int32_t IdOf(const std::string& APath) {
    for (uint32_t i = 0; i < ks::mixerGetNumDevs(); ++i)
      if (PathOf(i) == APath) return static_cast<int32_t>(i);
    return -1;
  }
  HMIXER OpenMixer(TkyxVirtualCard& ACard, uint32_t AFilter) {
    const int32_t id = IdOf(ACard.DevicePathGet(AFilter));
    EXPECT_GE(id, 0);
    HMIXER mixer = 0;
    EXPECT_EQ(ks::mixerOpen(&mixer, static_cast<uintptr_t>(id), FWindow, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    FMixers.push_back(mixer);
    return mixer;
  }
  MMRESULT CloseMixer(HMIXER AMixer) {
    std::erase(FMixers, AMixer);
    return ks::mixerClose(AMixer);
  }
  TOutcome SetVolume(int32_t AChannel, int32_t AValue) {
    return Property(Topo(),
                    ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CkyxVirtualCard_TopoNodeRenderVolume, AChannel,
                                   KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY),
                    &AValue, 4);
  }
  static void Pump() {
    while (CheckSynchronize(0)) {
    }
  }

  IRef<TkyxVirtualCard> FSecond;
  TVCMixer_Window FReceiver;
  HWND FWindow = 0;
  std::vector<HMIXER> FMixers;
};

TEST_F(VirtualCardMixer, OneMixerPerFilterWithNodesNamedAndPathedAsTheFilter) {
  const std::vector<std::string> expected = {FCard->DevicePathGet(0), FCard->DevicePathGet(1),
                                             FSecond->DevicePathGet(0), FSecond->DevicePathGet(1)};
  ASSERT_EQ(ks::mixerGetNumDevs(), expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(PathOf(i), expected[i]);
    // The path is the one the filter opens with.
    const HANDLE h = ks::CreateFileW(PathOf(i), ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                     ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    ks::CloseHandle(h);
    MIXERCAPS2W caps{};
    ASSERT_EQ(ks::mixerGetDevCapsW(i, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    EXPECT_EQ(Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(caps.szPname),
                                             std::char_traits<char16_t>::length(caps.szPname) * 2)),
              (i % 2 == 0 ? "Virtual Card Wave" : "Virtual Card Topology"));
  }
  EXPECT_EQ(IdOf(FSecond->DevicePathGet(2)), -1);
}

TEST_F(VirtualCardMixer, LongFilterNamesAreCutToTheRecord) {
  TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription("vcmixer3");
  // 30 ASCII letters and a character outside the basic plane: its pair
  // would take units 31 and 32, so it is left out whole.
  std::string name(30, 'n');
  name.append("\xF0\x9D\x84\x9E");
  card.Filters[1].Name = name;
  IRef<TkyxVirtualCard> third = FDriver->CardAdd(card);
  const int32_t id = IdOf(third->DevicePathGet(1));
  ASSERT_GE(id, 0);
  MIXERCAPS2W caps{};
  ASSERT_EQ(ks::mixerGetDevCapsW(static_cast<uintptr_t>(id), &caps, sizeof(caps)), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(caps.szPname), std::u16string(30, u'n'));
  FDriver->CardRemove(third.get());
}

TEST_F(VirtualCardMixer, AKernelStreamingSetReportsTheNodesControlOnce) {
  const HMIXER topo = OpenMixer(*FCard, CkyxVirtualCard_TopologyFilter);
  const HMIXER wave = OpenMixer(*FCard, CkyxVirtualCard_WaveFilter);
  const HMIXER other = OpenMixer(*FSecond, CkyxVirtualCard_TopologyFilter);
  // On the main thread the report arrives before the request returns.
  ASSERT_EQ(SetVolume(2, -6 * CkyxVirtualCard_dB).Error, 0u);
  ASSERT_EQ(FReceiver.Messages.size(), 1u);
  EXPECT_EQ(FReceiver.Messages[0].Msg, MM_MIXM_CONTROL_CHANGE);
  EXPECT_EQ(FReceiver.Messages[0].WParam, topo);
  EXPECT_EQ(FReceiver.Messages[0].LParam, static_cast<intptr_t>(CVCMixer_VolumeId));
  // The same value again is no change.
  ASSERT_EQ(SetVolume(2, -6 * CkyxVirtualCard_dB).Error, 0u);
  EXPECT_EQ(FReceiver.Messages.size(), 1u);

  // From a worker, through the main thread's queue.
  std::thread worker([&] { EXPECT_EQ(SetVolume(-1, -12 * CkyxVirtualCard_dB).Error, 0u); });
  worker.join();
  EXPECT_EQ(FReceiver.Messages.size(), 1u);
  Pump();
  ASSERT_EQ(FReceiver.Messages.size(), 2u);
  EXPECT_EQ(FReceiver.Messages[1].WParam, topo);
  EXPECT_EQ(FReceiver.Messages[1].LParam, static_cast<intptr_t>(CVCMixer_VolumeId));
  EXPECT_TRUE(FReceiver.Messages[1].OnMainThread);
  EXPECT_NE(wave, other);
}

TEST_F(VirtualCardMixer, ChangesFromOutsideReportLikewiseUntilTheMixerCloses) {
  const HMIXER topo = OpenMixer(*FCard, CkyxVirtualCard_TopologyFilter);
  std::thread worker([&] {
    EXPECT_TRUE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeCaptureMute,
                                    KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, -1, 1));
  });
  worker.join();
  Pump();
  ASSERT_EQ(FReceiver.Messages.size(), 1u);
  EXPECT_EQ(FReceiver.Messages[0].WParam, topo);
  EXPECT_EQ(FReceiver.Messages[0].LParam, static_cast<intptr_t>(CVCMixer_MuteId));

  EXPECT_TRUE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderVolume,
                                  KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -CkyxVirtualCard_dB));
  ASSERT_EQ(FReceiver.Messages.size(), 2u);
  EXPECT_EQ(FReceiver.Messages[1].LParam, static_cast<intptr_t>(CVCMixer_VolumeId));

  EXPECT_EQ(CloseMixer(topo), MMSYSERR_NOERROR);
  EXPECT_TRUE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderVolume,
                                  KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -2 * CkyxVirtualCard_dB));
  Pump();
  EXPECT_EQ(FReceiver.Messages.size(), 2u);
}

TEST_F(VirtualCardMixer, ARemovedCardsMixersLeaveAtOnceAndItsOpenSessionsCloseNormally) {
  const HMIXER mixer = OpenMixer(*FSecond, CkyxVirtualCard_TopologyFilter);
  const std::string path = FSecond->DevicePathGet(CkyxVirtualCard_TopologyFilter);
  ASSERT_EQ(ks::mixerGetNumDevs(), 4u);
  ASSERT_TRUE(FDriver->CardRemove(FSecond.get()));
  EXPECT_EQ(ks::mixerGetNumDevs(), 2u);
  EXPECT_EQ(IdOf(path), -1);
  // The open handle still answers for its device, and the card's session
  // still hears the (now detached) card.
  EXPECT_EQ(PathOf(mixer), path);
  EXPECT_TRUE(FSecond->NodeValueSet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderMute,
                                    KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, -1, 1));
  EXPECT_EQ(FReceiver.Messages.size(), 1u);
  IRef<TkyxVirtualCard> removed = FSecond;
  FSecond.reset();
  EXPECT_EQ(CloseMixer(mixer), MMSYSERR_NOERROR);
  EXPECT_EQ(ks::mixerClose(mixer), MMSYSERR_INVALHANDLE);
}

// A window told of a change on the main thread reads the card and, for the
// first messages, waits for the card thread's clock to move on, while a
// worker changes values of the same filter: the report holds none of the
// card's locks, so the DMA goes on meanwhile and no side waits for another.
TEST_F(VirtualCardMixer, AMainThreadWindowWaitsForTheCardThreadWhileAWorkerChangesNodes) {
  OpenMixer(*FCard, CkyxVirtualCard_TopologyFilter);
  int32_t read = 0, waited = 0, stalled = 0;
  bool inside = false;
  FReceiver.OnMessage = [&] {
    // A wait on the main thread serves the queue, so a message may arrive
    // while the window reads; that one does not read again, or the nesting
    // would grow as long as the worker posts.
    if (inside) return;
    inside = true;
    int32_t value = 0;
    EXPECT_EQ(Property(Topo(),
                       ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CkyxVirtualCard_TopoNodeRenderVolume, 0,
                                      KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY),
                       &value, 4)
                  .Error,
              0u);
    ++read;
    if (waited < 20) {
      ++waited;
      const uint64_t from = FCard->ClockFrameGet();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (FCard->ClockFrameGet() < from + 48 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (FCard->ClockFrameGet() < from + 48) ++stalled;
    }
    inside = false;
  };
  // The render pin streams silence on the real clock: the card thread runs
  // the DMA, which reads the node values under the card's lock.
  FCard->ClockModeSet(TkyxVirtualCardClockMode::Real);
  HANDLE pin = INVALID_HANDLE_VALUE;
  ASSERT_EQ(PinCreate(Wave(), Connect(CkyxVirtualCard_WavePinRender, 48000, 16, 2), &pin), 0u);
  for (uint32_t state : {1u, 2u, 3u}) {
    const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ASSERT_EQ(Property(pin, request, &state, sizeof(state)).Error, 0u);
  }
  const uint64_t startFrame = FCard->ClockFrameGet();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int32_t i = 0; !stop.load(); ++i)
      FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderMute, KSPROPSETID_Audio,
                          KSPROPERTY_AUDIO_MUTE, -1, i & 1);
  });
  for (int32_t i = 0; i < 400; ++i) {
    EXPECT_EQ(SetVolume(0, -(i % 2 + 1) * CkyxVirtualCard_dB).Error, 0u);
    if (i % 16 == 0) Pump();
  }
  // Long enough for the card thread to have run the DMA meanwhile.
  while (FCard->ClockFrameGet() < startFrame + 480) {
    SetVolume(0, -3 * CkyxVirtualCard_dB);
    Pump();
  }
  stop.store(true);
  worker.join();
  Pump();
  EXPECT_GE(read, 400);
  EXPECT_EQ(waited, 20);
  EXPECT_EQ(stalled, 0);
  size_t mute = 0;
  for (const TVCMixer_Message& m : FReceiver.Messages)
    mute += m.LParam == CkyxVirtualCard_TopoNodeRenderMute * 256 + KSPROPERTY_AUDIO_MUTE;
  EXPECT_GT(mute, 0u);
}

}  // namespace
}  // namespace kyx::vctest
