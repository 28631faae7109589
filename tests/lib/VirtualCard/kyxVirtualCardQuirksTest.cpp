// The quirks table: each row changes the answer it names and nothing else;
// kept requests, their completion and cancellation; the request log.

#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

#include <chrono>
#include <functional>

#include "platform/rtl/ClockService.h"

namespace kyx::vctest {
namespace {

using Quirks = VirtualCardTest;

// The two nodes most rows talk to. The same ids serve as a quirk's Node, so a row can aim its
// quirk at the node it asks or at the other one.
constexpr uint32_t CQuirkVolume = CkyxVirtualCard_TopoNodeRenderVolume;
constexpr uint32_t CQuirkMute = CkyxVirtualCard_TopoNodeRenderMute;

// Every row is sent once on a card without quirks and once with the row:
// the answers must be the normal one and the quirk's.
TEST_F(Quirks, EachRowChangesItsAnswerOnly) {
  // Send runs twice against the same card, first compared with Normal, then with Quirked. An
  // outcome is an error code and a number; the number is mostly the count of bytes returned, but
  // some senders put a value read back there, as the row with {0, 0xFFFFFFFFu} does.
  struct TRow {
    const char* Name;
    TkyxVirtualCardQuirk Quirk;
    // Gets the fixture as an argument, because the senders below capture nothing but their own
    // parameters.
    std::function<TOutcome(VirtualCardTest&)> Send;
    TOutcome Normal;
    TOutcome Quirked;
  };
  // Asks for the volume of channel 0 in a 4-byte buffer. AFlags lets a row send the same request
  // with and without the topology flag.
  const auto volumeGet = [](uint32_t AFlags) {
    // AFlags is captured by value: the outer call has long returned when the loop runs the inner
    // function.
    return [AFlags](VirtualCardTest& T) {
      // Starts at 7 so that a success which leaves the buffer untouched fails the check for 0
      // below. That check holds only while the volume is still 0, which is why rows that write it
      // stand at the end of the table.
      int32_t value = 7;
      TOutcome o = Property(T.Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, 0, AFlags), &value, 4);
      // The value is written either way.
      EXPECT_EQ(o.Error == 0 ? value : 0, 0);
      return o;
    };
  };
  // ASize is the size claimed for the 4-byte buffer, so it must not exceed 4. A normal card
  // answers 1 byte with ERROR_INSUFFICIENT_BUFFER and the 4 it needs; under BooleanSizeOne the
  // sizes swap roles, 4 being refused and 1 taken.
  const auto muteGet = [](uint32_t ASize) {
    return [ASize](VirtualCardTest& T) {
      uint8_t value[4] = {9, 9, 9, 9};
      return Property(T.Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, CQuirkMute, 0, KSPROPERTY_TYPE_GET), value, ASize);
    };
  };
  // Writes 4 bytes every time; only the form of true varies. Under BooleanTrueAllBits the value 1
  // is refused, while -1, with every bit set, and 0 still pass.
  const auto muteSet = [](int32_t AValue) {
    return [AValue](VirtualCardTest& T) {
      int32_t value = AValue;
      return Property(T.Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, CQuirkMute, 0, KSPROPERTY_TYPE_SET), &value, 4);
    };
  };
  // Offers 40 bytes and reports the count the card claims. The quirk's Value replaces that count,
  // so the row with 80 expects success with more bytes claimed than were offered, and the row with
  // 20 a header cut short.
  const auto headerRead = [](VirtualCardTest& T) {
    uint8_t header[40] = {};
    return Property(T.Topo(),
                    ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, -1,
                                   KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY),
                    header, 40);
  };
  // A support query sent through the enable-event control code; the flags tell it from a real
  // registration. The node id stays in the request in both rows, so the topology flag alone makes
  // the difference.
  const auto eventSupport = [](uint32_t AFlags) {
    return [AFlags](VirtualCardTest& T) {
      KSE_NODE r{};
      r.Event = {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, AFlags};
      r.NodeId = CQuirkVolume;
      KSEVENTDATA out{};
      return Send(T.Topo(), IOCTL_KS_ENABLE_EVENT, &r, sizeof(r), &out, sizeof(out));
    };
  };
  // Opens a pin of its own and closes it again, so that the two sends of a row do not meet each
  // other's pin.
  const auto pinState = [](VirtualCardTest& T) {
    HANDLE pin = INVALID_HANDLE_VALUE;
    // EXPECT rather than ASSERT, here and in the other senders: an ASSERT leaves by a plain
    // return, which a function returning an outcome cannot do.
    EXPECT_EQ(T.PinCreate(T.Wave(), Connect(0, 48000, 16, 2), &pin), 0u);
    uint32_t state = 9;
    TOutcome o = Property(pin, KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET},
                          &state, 4);
    ks::CloseHandle(pin);
    // Goes with each CloseHandle of a pin made through the fixture, so that the fixture no longer
    // counts the closed handle as its own.
    T.Forget(pin);
    return o;
  };
  // The write counterpart of pinState: a success returns 0 bytes instead of 4, and StateNotReady
  // has to stop this direction too.
  const auto pinStateSet = [](VirtualCardTest& T) {
    HANDLE pin = INVALID_HANDLE_VALUE;
    EXPECT_EQ(T.PinCreate(T.Wave(), Connect(0, 48000, 16, 2), &pin), 0u);
    uint32_t state = 2;
    TOutcome o = Property(pin, KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET},
                          &state, 4);
    ks::CloseHandle(pin);
    T.Forget(pin);
    return o;
  };
  // Reports the creation error itself, with 0 as the number. The rate is a parameter because
  // PinCreateFails is tied to a SampleRate: with the quirk at 48000, a pin of 44100 is still
  // created.
  const auto pinCreate = [](uint32_t ARate) {
    return [ARate](VirtualCardTest& T) {
      HANDLE pin = INVALID_HANDLE_VALUE;
      const uint32_t error = T.PinCreate(T.Wave(), Connect(0, ARate, 16, 2), &pin);
      // A refused creation leaves no handle to close.
      if (error == 0) {
        ks::CloseHandle(pin);
        T.Forget(pin);
      }
      return TOutcome{error, 0};
    };
  };
  const auto ctypes = [](VirtualCardTest& T) {
    uint32_t count = 0;
    return Property(T.Wave(), KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET}, &count, 4);
  };
  const auto componentId = [](VirtualCardTest& T) {
    KSCOMPONENTID id{};
    return Property(T.Wave(), KSPROPERTY{KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET},
                    &id, sizeof(id));
  };
  // Sends the same request as ctypes but answers the count read in place of the size, since
  // PinCTypesValue changes the content and leaves the 4 bytes returned as they were.
  const auto ctypesValue = [](VirtualCardTest& T) {
    uint32_t count = 0;
    const TOutcome o =
        Property(T.Wave(), KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET}, &count, 4);
    return TOutcome{o.Error, count};
  };
  // A fresh handle each time: the quirk refuses opening, not a handle open already.
  const auto filterOpen = [](VirtualCardTest& T) {
    const HANDLE h = ks::CreateFileW(T.FCard->DevicePathGet(CkyxVirtualCard_WaveFilter),
                                     ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                     ks::FILE_FLAG_OVERLAPPED);
    // The error is fetched before any other call can replace it, and only after a failed open, as
    // it means nothing after a success.
    const uint32_t error = h == INVALID_HANDLE_VALUE ? ks::GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) ks::CloseHandle(h);
    return TOutcome{error, 0};
  };
  // Writes the volume as a 64-bit number. With LongSizeEight the upper half counts:
  // -CkyxVirtualCard_dB extended with its sign is taken, but the same low 32 bits under a zero
  // upper half make a large positive number and are refused. Without the quirk both are accepted.
  const auto volumeWide = [](uint32_t ASize, int64_t AValue) {
    return [ASize, AValue](VirtualCardTest& T) {
      int64_t value = AValue;
      return Property(T.Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, 0, KSPROPERTY_TYPE_SET),
                      &value, ASize);
    };
  };
  // No buffer is offered, so the answer is ERROR_MORE_DATA with the size of the list. One GUID
  // takes 16 bytes; with the quirk's Value of 2 the size doubles to 32.
  const auto setList = [](VirtualCardTest& T) {
    KSP_NODE r{};
    r.Property = {TGUID{}, 0, KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeId = CQuirkVolume;
    return Property(T.Topo(), r, nullptr, 0);
  };
  // Unlike volumeGet it does not check the value, because it runs after rows that have already
  // changed the volume. Channel -1 is the master channel.
  const auto volumeOfChannel = [](int32_t AChannel) {
    return [AChannel](VirtualCardTest& T) {
      int32_t value = 7;
      return Property(T.Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, AChannel,
                                               KSPROPERTY_TYPE_GET),
                      &value, 4);
    };
  };
  // Sets channel 0 and answers the value read back in place of the bytes.
  const auto volumeReadBack = [](int32_t AValue) {
    // Answers through the unsigned number of the outcome, so negative volumes appear wrapped: -1
    // is expected as 0xFFFFFFFFu.
    return [AValue](VirtualCardTest& T) {
      int32_t value = AValue;
      const TOutcome set =
          Property(T.Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, 0, KSPROPERTY_TYPE_SET),
                   &value, 4);
      // A refused write is the row's answer; reading on would hide its error behind the older
      // value.
      if (set.Error != 0) return set;
      // Replaces the value just written, so that a read which fills in nothing cannot pass for a
      // correct read back.
      value = 7;
      const TOutcome get =
          Property(T.Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, 0, KSPROPERTY_TYPE_GET),
                   &value, 4);
      return TOutcome{get.Error, static_cast<uint32_t>(value)};
    };
  };
  using K = TkyxVirtualCardQuirkKind;
  const uint32_t getTopo = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  // A quirk without Node, Filter or SampleRate applies wherever its kind fits; naming one of these
  // narrows it, and rows with equal Normal and Quirked show that the rest is untouched. Filter 0
  // is the wave filter and 1 the topology filter. For kinds that fail a request, Value is the
  // error to answer, and leaving it out gives the kind's own default, such as ERROR_ACCESS_DENIED
  // for FilterOpenFails. Row order matters, because node values written by one row are still there
  // for the next.
  const std::vector<TRow> rows = {
      {"GET answered with 0 bytes", {.Kind = K::GetZeroBytes}, volumeGet(getTopo), {0, 4}, {0, 0}},
      {"state not ready", {.Kind = K::StateNotReady}, pinState, {0, 4}, {ERROR_NOT_READY, 0}},
      {"state change not ready", {.Kind = K::StateNotReady}, pinStateSet, {0, 0}, {ERROR_NOT_READY, 0}},
      {"topology flag refused", {.Kind = K::TopologyFlagRefused}, volumeGet(getTopo), {0, 4}, {ERROR_NOT_FOUND, 0}},
      {"... works without it", {.Kind = K::TopologyFlagRefused}, volumeGet(KSPROPERTY_TYPE_GET), {0, 4}, {0, 4}},
      {"boolean of 4 bytes refused", {.Kind = K::BooleanSizeOne}, muteGet(4), {0, 4}, {ERROR_INVALID_PARAMETER, 0}},
      {"boolean of 1 byte taken", {.Kind = K::BooleanSizeOne}, muteGet(1), {ERROR_INSUFFICIENT_BUFFER, 4}, {0, 1}},
      {"volume is no boolean", {.Kind = K::BooleanSizeOne}, volumeGet(getTopo), {0, 4}, {0, 4}},
      {"boolean true as 1 refused", {.Kind = K::BooleanTrueAllBits}, muteSet(1), {0, 0}, {ERROR_INVALID_PARAMETER, 0}},
      {"boolean true as -1 taken", {.Kind = K::BooleanTrueAllBits}, muteSet(-1), {0, 0}, {0, 0}},
      {"boolean false taken", {.Kind = K::BooleanTrueAllBits}, muteSet(0), {0, 0}, {0, 0}},
      {"header read of 80", {.Kind = K::BasicSupportHeaderSize, .Value = 80}, headerRead, {0, 40}, {0, 80}},
      {"header read of 20", {.Kind = K::BasicSupportHeaderSize, .Value = 20}, headerRead, {0, 40}, {0, 20}},
      {"event support with topology flag",
       {.Kind = K::EventBasicSupportTopologyRefused},
       eventSupport(KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY),
       {0, 0},
       {ERROR_NOT_FOUND, 0}},
      {"event support without it",
       {.Kind = K::EventBasicSupportTopologyRefused},
       eventSupport(KSEVENT_TYPE_BASICSUPPORT),
       {0, 0},
       {0, 0}},
      {"pin types fail", {.Kind = K::PinCTypesFails}, ctypes, {0, 4}, {ERROR_GEN_FAILURE, 0}},
      {"component id missing", {.Kind = K::ComponentIdFails}, componentId, {0, 72}, {ERROR_NOT_FOUND, 0}},
      {"component id refused", {.Kind = K::ComponentIdFails, .Value = ERROR_SET_NOT_FOUND}, componentId, {0, 72},
       {ERROR_SET_NOT_FOUND, 0}},
      {"component id of the other filter", {.Kind = K::ComponentIdFails, .Filter = 1u}, componentId, {0, 72}, {0, 72}},
      // The count read, in place of the bytes returned.
      {"pin count of none", {.Kind = K::PinCTypesValue, .Value = 0xFFFFFFFFu}, ctypesValue, {0, 4}, {0, 0xFFFFFFFFu}},
      {"pin count after an update", {.Kind = K::PinCTypesValue, .Value = 5}, ctypesValue, {0, 4}, {0, 5}},
      {"filter cannot open", {.Kind = K::FilterOpenFails}, filterOpen, {0, 0}, {ERROR_ACCESS_DENIED, 0}},
      {"filter busy", {.Kind = K::FilterOpenFails, .Value = ERROR_BUSY}, filterOpen, {0, 0}, {ERROR_BUSY, 0}},
      {"other filter cannot open", {.Kind = K::FilterOpenFails, .Filter = 1u}, filterOpen, {0, 0}, {0, 0}},
      {"pin create: not ready", {.Kind = K::PinCreateFails, .Value = 21, .SampleRate = 48000}, pinCreate(48000), {0, 0}, {21, 0}},
      {"pin create: general failure", {.Kind = K::PinCreateFails, .Value = 31, .SampleRate = 48000}, pinCreate(48000), {0, 0}, {31, 0}},
      {"pin create: no resources", {.Kind = K::PinCreateFails, .Value = 1450, .SampleRate = 48000}, pinCreate(48000), {0, 0}, {1450, 0}},
      {"pin create: no match", {.Kind = K::PinCreateFails, .Value = 1169, .SampleRate = 48000}, pinCreate(48000), {0, 0}, {1169, 0}},
      {"pin create: other formats work", {.Kind = K::PinCreateFails, .Value = 21, .SampleRate = 48000}, pinCreate(44100), {0, 0}, {0, 0}},
      {"on another node", {.Kind = K::GetZeroBytes, .Node = CQuirkMute}, volumeGet(getTopo), {0, 4}, {0, 4}},
      {"on the node", {.Kind = K::GetZeroBytes, .Node = CQuirkVolume}, volumeGet(getTopo), {0, 4}, {0, 0}},
      {"on another filter", {.Kind = K::GetZeroBytes, .Filter = 0u}, volumeGet(getTopo), {0, 4}, {0, 4}},
      {"node write fails", {.Kind = K::NodeSetFails}, muteSet(0), {0, 0}, {ERROR_GEN_FAILURE, 0}},
      {"node write fails with its code", {.Kind = K::NodeSetFails, .Value = ERROR_NOT_READY}, muteSet(0), {0, 0},
       {ERROR_NOT_READY, 0}},
      {"... its read answers", {.Kind = K::NodeSetFails}, muteGet(4), {0, 4}, {0, 4}},
      {"... another node's write works", {.Kind = K::NodeSetFails, .Node = CQuirkVolume}, muteSet(0), {0, 0}, {0, 0}},
      // Last: these write the volume.
      {"long of 4 bytes refused", {.Kind = K::LongSizeEight}, volumeGet(getTopo), {0, 4}, {ERROR_INVALID_PARAMETER, 0}},
      {"long of 8 bytes taken", {.Kind = K::LongSizeEight}, volumeWide(8, -CkyxVirtualCard_dB), {0, 0}, {0, 0}},
      {"long zero-extended refused",
       {.Kind = K::LongSizeEight},
       volumeWide(8, int64_t(uint32_t(-CkyxVirtualCard_dB))),
       {0, 0},
       {ERROR_INVALID_PARAMETER, 0}},
      {"master channel refused", {.Kind = K::MasterChannelRefused}, volumeOfChannel(-1), {0, 4},
       {ERROR_INVALID_PARAMETER, 0}},
      {"... a single channel answers", {.Kind = K::MasterChannelRefused}, volumeOfChannel(1), {0, 4}, {0, 4}},
      {"node read fails", {.Kind = K::NodeGetFails}, volumeOfChannel(0), {0, 4}, {ERROR_GEN_FAILURE, 0}},
      {"node read fails with its code", {.Kind = K::NodeGetFails, .Value = ERROR_NOT_READY}, volumeOfChannel(-1),
       {0, 4}, {ERROR_NOT_READY, 0}},
      // The volume's maximum is 0 dB.
      {"maximum kept lower", {.Kind = K::MaximumReadBack}, volumeReadBack(0), {0, 0}, {0, 0xFFFFFFFFu}},
      {"above the maximum too", {.Kind = K::MaximumReadBack, .Value = 5}, volumeReadBack(CkyxVirtualCard_dB), {0, 0},
       {0, static_cast<uint32_t>(-5)}},
      {"below the maximum as given", {.Kind = K::MaximumReadBack}, volumeReadBack(-CkyxVirtualCard_dB),
       {0, static_cast<uint32_t>(-CkyxVirtualCard_dB)}, {0, static_cast<uint32_t>(-CkyxVirtualCard_dB)}},
      {"set list named twice", {.Kind = K::SetSupportRepeated, .Value = 2}, setList, {ERROR_MORE_DATA, 16}, {ERROR_MORE_DATA, 32}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Drops the quirk of the row before, so that the first send sees a plain card and quirks do
    // not pile up over the table.
    FCard->QuirksClear();
    EXPECT_EQ(row.Send(*this), row.Normal);
    FCard->QuirkAdd(row.Quirk);
    EXPECT_EQ(row.Send(*this), row.Quirked);
  }
  // PositionRegister40 gets no row, since its effect needs a real-time pin; here just the card's
  // own switch is checked, off and then on.
  FCard->QuirksClear();
  EXPECT_FALSE(FCard->PositionRegister40Check());
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::PositionRegister40});
  EXPECT_TRUE(FCard->PositionRegister40Check());
}

// A kept request on an overlapped handle, and its outcome.
struct TOverlappedRequest {
  // The card holds the addresses of this structure, of Value and of Returned while the request is
  // pending. The object must therefore stay where it is, and outlive the request, until that has
  // completed or been cancelled.
  OVERLAPPED Overlapped{};
  // A start value that no test here expects as an answer, so a completion that writes nothing is
  // noticed.
  int32_t Value = 12345;
  uint32_t Returned = 0;
  // True when the request completed within the call; a kept request leaves it false.
  bool Sent = false;

  // A manual-reset event, not signalled at first: looking at it with a wait does not use up the
  // signal that GetOverlappedResult relies on.
  TOverlappedRequest() { Overlapped.hEvent = ks::CreateEventW(true, false); }
  ~TOverlappedRequest() { ks::CloseHandle(Overlapped.hEvent); }
  // The request stays here until it completes, as the driver reads it then.
  uint8_t Request[40] = {};
  // Returns 0 when the request was answered at once and the error otherwise; ERROR_IO_PENDING is
  // the one that says the card kept it. The output is fixed at the 4 bytes of Value.
  template <class TRequest>
  uint32_t Send(HANDLE AHandle, const TRequest& ARequest) {
    // The channel request is the largest one sent, 40 bytes, and just fits.
    static_assert(sizeof(TRequest) <= sizeof(Request));
    std::memcpy(Request, &ARequest, sizeof(ARequest));
    Sent = ks::DeviceIoControl(AHandle, IOCTL_KS_PROPERTY, Request, sizeof(ARequest), &Value, 4, &Returned,
                               &Overlapped);
    return Sent ? 0 : ks::GetLastError();
  }
  // With AWait false this is a poll that gives ERROR_IO_INCOMPLETE while the request is kept. With
  // AWait true it blocks until completion, so a test calls it that way only after the step that
  // ends the request.
  TOutcome Result(HANDLE AHandle, bool AWait) {
    uint32_t got = 0;
    const bool ok = ks::GetOverlappedResult(AHandle, &Overlapped, &got, AWait);
    return {ok ? 0 : ks::GetLastError(), got};
  }
};

// Runs the card on a manual clock, so that a delay passes when a test advances the time and not by
// waiting.
class PendingRequests : public VirtualCardTest {
public:
  // The clock service goes in before the base builds the driver and the card, so that they find
  // the manual clock from the start.
  void SetUp() override {
    FClock = MakeRef<TManualClockService>();
    FScope = std::make_unique<TClockServiceScope>(FClock);
    VirtualCardTest::SetUp();
  }
  // Undoes SetUp backwards: the card and the driver are let go before the scope ends, so that they
  // do not outlive the clock they were set up with.
  void TearDown() override {
    VirtualCardTest::TearDown();
    FCard.reset();
    FDriver.reset();
    FScope.reset();
  }
  // Set and Id limit the quirk to the volume, so other properties are still answered at once.
  // ADelay is in milliseconds of the manual clock, or CkyxVirtualCard_Never for a request that no
  // passing of time completes.
  void KeepVolume(uint32_t ADelay) {
    FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::PropertyPending,
                     .Set = KSPROPSETID_Audio,
                     .Id = KSPROPERTY_AUDIO_VOLUMELEVEL,
                     .Value = ADelay});
  }
  static KSNODEPROPERTY_AUDIO_CHANNEL VolumeGet() {
    return ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, 0, KSPROPERTY_TYPE_GET);
  }
  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FScope;
};

TEST_F(PendingRequests, CompleteAfterTheDelayOnTheCardsClock) {
  KeepVolume(100);
  // A volume other than the initial 0, so that the answer can be recognised as the node's own
  // value.
  FCard->NodeValueSet(1, CQuirkVolume, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -9 * CkyxVirtualCard_dB);
  TOverlappedRequest r;
  ASSERT_EQ(r.Send(Topo(), VolumeGet()), ERROR_IO_PENDING);
  EXPECT_EQ(r.Result(Topo(), false).Error, ERROR_IO_INCOMPLETE);
  EXPECT_EQ(FCard->PendingCountGet(), 1u);
  // Time moves only once somebody waits on the clock. Otherwise the advance could slip past before
  // the card's wait had begun, and the delay would then be counted from the later time.
  ASSERT_TRUE(FClock->WaitersAwait(1));
  FClock->Advance(std::chrono::milliseconds(99));
  EXPECT_EQ(r.Result(Topo(), false).Error, ERROR_IO_INCOMPLETE);
  // The first advance leaves the request 1 ms short of its 100, so the card has to be waiting
  // again before the last step.
  ASSERT_TRUE(FClock->WaitersAwait(1));
  FClock->Advance(std::chrono::milliseconds(1));
  // Waits instead of polling, so the check does not depend on the completion having arrived by the
  // time Advance returns.
  EXPECT_EQ(r.Result(Topo(), true), (TOutcome{0, 4}));
  EXPECT_EQ(r.Value, -9 * CkyxVirtualCard_dB);
  EXPECT_EQ(FCard->PendingCountGet(), 0u);
}

TEST_F(PendingRequests, NeverCompletesUntilTheCardIsTold) {
  KeepVolume(CkyxVirtualCard_Never);
  TOverlappedRequest r;
  ASSERT_EQ(r.Send(Topo(), VolumeGet()), ERROR_IO_PENDING);
  // Twenty seconds would end any ordinary delay in these tests; Never must not be treated as a
  // merely long one.
  FClock->Advance(std::chrono::seconds(20));
  EXPECT_EQ(ks::WaitForSingleObject(r.Overlapped.hEvent, 0), WAIT_TIMEOUT);
  // Returns how many requests it completed. They end as successes with the usual answer, hence 4
  // bytes and the volume 0 below.
  EXPECT_EQ(FCard->PendingCompleteAll(), 1u);
  EXPECT_EQ(r.Result(Topo(), true), (TOutcome{0, 4}));
  EXPECT_EQ(r.Value, 0);
}

TEST_F(PendingRequests, CancelledByCancelIoClosingOrStoppingThePin) {
  KeepVolume(CkyxVirtualCard_Never);
  TOverlappedRequest cancelled, closed;
  ASSERT_EQ(cancelled.Send(Topo(), VolumeGet()), ERROR_IO_PENDING);
  // Naming the OVERLAPPED cancels this one request; the handle stays open and is used again below.
  EXPECT_TRUE(ks::CancelIoEx(Topo(), &cancelled.Overlapped));
  EXPECT_EQ(cancelled.Result(Topo(), true).Error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(FCard->PendingCountGet(), 0u);

  // Kept in a local variable, because FTopo is reset below while the old handle value is still
  // needed to read the outcome.
  const HANDLE topo = Topo();
  ASSERT_EQ(closed.Send(topo, VolumeGet()), ERROR_IO_PENDING);
  ks::CloseHandle(topo);
  Forget(topo);
  // The filter handle is closed already, so the fixture must not go on holding it as its open
  // topology handle.
  FTopo = INVALID_HANDLE_VALUE;
  EXPECT_EQ(closed.Result(topo, true).Error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(FCard->PendingCountGet(), 0u);

  // A pin's kept request ends when the pin stops.
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::PropertyPending,
                   .Set = KSPROPSETID_Connection,
                   .Id = KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                   .Value = CkyxVirtualCard_Never});
  HANDLE pin = INVALID_HANDLE_VALUE;
  ASSERT_EQ(PinCreate(Wave(), Connect(0, 48000, 16, 2), &pin), 0u);
  // The pin has to leave state 0 first, so that setting 0 later is a real stop. These state
  // requests are answered at once, as the quirk names the allocator framing alone.
  uint32_t state = 2;
  EXPECT_EQ(Property(pin, KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET}, &state, 4)
                .Error,
            0u);
  TOverlappedRequest framing;
  ASSERT_EQ(framing.Send(pin, KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                                         KSPROPERTY_TYPE_GET}),
            ERROR_IO_PENDING);
  // Nobody cancels the framing request or closes the pin: the change to state 0 by itself has to
  // abort it.
  state = 0;
  EXPECT_EQ(Property(pin, KSPROPERTY{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET}, &state, 4)
                .Error,
            0u);
  EXPECT_EQ(framing.Result(pin, true).Error, ERROR_OPERATION_ABORTED);
}

using RequestLog = VirtualCardTest;

TEST_F(RequestLog, RecordsEachRequestOfItsHandle) {
  int32_t value = 0;
  // The outcomes of the three requests are not looked at here; the log has to show them.
  Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, 3, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY),
           &value, 4);
  // Sent without a buffer on purpose, so that the log also holds a failure: ERROR_MORE_DATA with
  // an output size of 0.
  Property(Topo(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, 1), nullptr, 0);
  uint32_t flow = 0;
  Property(Wave(), PinRequest(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, 2), &flow, 4);

  // The log of one handle holds its own requests in the order sent; the one on the wave filter
  // must not appear among these two.
  const auto log = FCard->RequestLogGet(Topo());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].IoControlCode, IOCTL_KS_PROPERTY);
  EXPECT_EQ(log[0].Set, KSPROPSETID_Audio);
  EXPECT_EQ(log[0].Id, KSPROPERTY_AUDIO_VOLUMELEVEL);
  EXPECT_EQ(log[0].Flags, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
  EXPECT_EQ(log[0].NodeId, std::optional<uint32_t>(CQuirkVolume));
  EXPECT_EQ(log[0].Channel, std::optional<int32_t>(3));
  EXPECT_EQ(log[0].InputSize, 40u);
  EXPECT_EQ(log[0].OutputSize, 4u);
  EXPECT_EQ(log[0].Result, 0u);
  EXPECT_EQ(log[0].Returned, 4u);
  EXPECT_EQ(log[1].PinId, std::optional<uint32_t>(1));
  // The target fields are optional: a pin request carries a pin id and no node, which differs from
  // a node numbered 0.
  EXPECT_FALSE(log[1].NodeId.has_value());
  EXPECT_EQ(log[1].Result, ERROR_MORE_DATA);
  EXPECT_EQ(log[1].OutputSize, 0u);

  const auto wave = FCard->RequestLogGet(Wave());
  ASSERT_EQ(wave.size(), 1u);
  EXPECT_EQ(wave[0].PinId, std::optional<uint32_t>(2));
  // Two requests of the topology handle and one of the wave handle.
  EXPECT_EQ(FCard->RequestLogAllGet().size(), 3u);
  FCard->RequestLogClear();
  EXPECT_TRUE(FCard->RequestLogAllGet().empty());
}

TEST_F(RequestLog, KeptRequestsShowTheirCompletion) {
  // With neither Set nor Id the quirk keeps whatever property request comes.
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::PropertyPending, .Value = CkyxVirtualCard_Never});
  TOverlappedRequest r;
  ASSERT_EQ(r.Send(Topo(), ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CQuirkVolume, 0, KSPROPERTY_TYPE_GET)),
            ERROR_IO_PENDING);
  auto log = FCard->RequestLogGet(Topo());
  ASSERT_EQ(log.size(), 1u);
  // Result is what the call itself answered and remains ERROR_IO_PENDING; how the request ended
  // goes into Completion, which is empty until then.
  EXPECT_EQ(log[0].Result, ERROR_IO_PENDING);
  EXPECT_FALSE(log[0].Completion.has_value());
  // Without an OVERLAPPED every request pending on the handle is cancelled. It also lets r go out
  // of scope with nothing outstanding.
  ks::CancelIoEx(Topo(), nullptr);
  // The first log is a copy taken before the cancellation, so it has to be fetched anew.
  log = FCard->RequestLogGet(Topo());
  EXPECT_EQ(log[0].Completion, std::optional<uint32_t>(ERROR_OPERATION_ABORTED));
}

using VirtualCardDriver = VirtualCardTest;

TEST_F(VirtualCardDriver, OpensTheCardsPathsOnlyAndKeepsNamesUnique) {
  const std::string path = FCard->DevicePathGet(0);
  // A result of 0 from rfind at position 0 means that the path starts with this text; what follows
  // the prefix is left open.
  EXPECT_EQ(path.rfind("\\\\?\\virtual#vctest#0#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave", 0), 0u);
  // Device paths are compared without regard to case, so the upper-case form must open the same
  // filter.
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const HANDLE h = ks::CreateFileW(upper, ks::GENERIC_READ, 0, ks::OPEN_EXISTING, ks::FILE_FLAG_OVERLAPPED);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  ks::CloseHandle(h);
  // One character more must not match: the whole path counts, not its beginning.
  EXPECT_EQ(ks::CreateFileW(path + "x", ks::GENERIC_READ, 0, ks::OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ks::GetLastError(), ERROR_FILE_NOT_FOUND);

  // The card of the fixture appears as vctest in its path, so a name differing in case alone is
  // already taken.
  EXPECT_THROW(FDriver->CardAdd(kyxVirtualCard_DefaultDescription("VCTEST")), EArgumentException);
  IRef<TkyxVirtualCard> second = FDriver->CardAdd(kyxVirtualCard_DefaultDescription("second"));
  // Two cards with two filters each.
  EXPECT_EQ(FDriver->DevicePathsGet().size(), 4u);
  EXPECT_EQ(FDriver->CardGet("second"), second);
  // Opened before the removal below, to show that removing a card stops new opens but leaves
  // existing handles working.
  const HANDLE h2 = ks::CreateFileW(second->DevicePathGet(1), ks::GENERIC_READ, 0, ks::OPEN_EXISTING, 0);
  EXPECT_NE(h2, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FDriver->CardRemove(second.get()));
  EXPECT_EQ(ks::CreateFileW(second->DevicePathGet(1), ks::GENERIC_READ, 0, ks::OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  // The handle opened before stays usable.
  uint32_t count = 0;
  EXPECT_EQ(Property(h2, KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET}, &count, 4),
            (TOutcome{0, 4}));
  ks::CloseHandle(h2);

  // A removed card comes back in its place and opens again; a card present
  // or a taken name is refused.
  EXPECT_FALSE(FDriver->CardRemove(second.get()));
  // FCard is still in the driver, so there is nothing to restore.
  EXPECT_THROW(FDriver->CardRestore(FCard, 0), EArgumentException);
  // The reference in second kept the card alive while it was out of the driver. Index 0 puts it
  // ahead of the fixture's card, which the order of cards and of paths then shows.
  FDriver->CardRestore(second, 0);
  ASSERT_EQ(FDriver->CardsGet().size(), 2u);
  EXPECT_EQ(FDriver->CardsGet()[0], second);
  EXPECT_EQ(FDriver->DevicePathsGet().front(), second->DevicePathGet(0));
  const HANDLE h3 = ks::CreateFileW(second->DevicePathGet(1), ks::GENERIC_READ, 0, ks::OPEN_EXISTING, 0);
  EXPECT_NE(h3, INVALID_HANDLE_VALUE);
  ks::CloseHandle(h3);
  EXPECT_TRUE(FDriver->CardRemove(second.get()));
  // While second is out, another card may take its name; second can return only after that card is
  // gone.
  IRef<TkyxVirtualCard> namesake = FDriver->CardAdd(kyxVirtualCard_DefaultDescription("second"));
  EXPECT_THROW(FDriver->CardRestore(second, 5), EArgumentException);
  EXPECT_TRUE(FDriver->CardRemove(namesake.get()));
  // An index past the end is no error: with one card present, 5 puts the card last.
  FDriver->CardRestore(second, 5);
  EXPECT_EQ(FDriver->CardsGet().back(), second);
  EXPECT_TRUE(FDriver->CardRemove(second.get()));
}

}  // namespace
}  // namespace kyx::vctest
