// The analysis client and its connection object on the user-interface
// thread: chunk access, framing, format and state notifications, the guarded
// calls into the client, and the client's life with its connection and endpoint.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/ServiceSlot.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTATestUtil.h"

namespace kyx::test {
namespace {

using TRtaConnChunk = TkyxMediaStreamConnection_RTAClient::_tStreamChunk;

// Every call makes a new format object, so two calls with the same channel count give formats that
// are equal but not identical. Tests below use this to tell a comparison by value from one by
// pointer.
IRef<IkyxMediaFormat> RtaConnPcm16(uint16_t AChannels) {
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, 16, 16, 0);
}

// The fixture's client is made as if loaded from a form, so it stays when FSink is dropped and can
// be connected again. Exceptions shown by the application land in FRecorder.
class kyxMediaStreamConnection_RTA : public TRtaProbeTest {};

TEST(kyxMediaStreamConnection_RTAChunk, ChannelDataByIndex) {
  double a = 1, b = 2;
  double* pointers[2] = {&a, &b};
  TRtaConnChunk chunk;
  chunk.ChannelCount = 2;
  chunk.PData = pointers;
  // Index -1 is accepted and gives the first channel, the same as 0. With two channels, every
  // other index outside 0 to 1 gives nullptr, -2 included, so -1 is a special value and not a
  // general rule for negatives.
  const struct {
    int32_t Index;
    double* Expected;
  } cases[] = {{-1, &a}, {0, &a}, {1, &b}, {2, nullptr}, {-2, nullptr}, {100, nullptr}};
  for (const auto& c : cases) EXPECT_EQ(chunk.PChannelDataGet(c.Index), c.Expected) << c.Index;
  // A chunk without channels has no first channel, so even -1 must give nullptr here.
  TRtaConnChunk empty;
  EXPECT_EQ(empty.PChannelDataGet(-1), nullptr);
}

TEST_F(kyxMediaStreamConnection_RTA, FramingAndBufferDuration) {
  EXPECT_EQ(TkyxMediaStreamConnection_RTAClient::FramingToLogString(nullptr), "n/a");
  // Before the buffers are known.
  EXPECT_DOUBLE_EQ(FClient->BufferDuration__msGet(), 20.0);
  EXPECT_EQ(FClient->FramingToLogString(), "0 X    0 (20.000ms)");
  // Samples per part is a whole-number division that drops the rest: 441 / 4 gives 110. A part
  // count of 0 leaves the whole buffer as one part, so 1024 stays 1024. The duration is that of
  // one part: 110 samples at 44100 Hz last 110 / 44.1 = 2.494 ms. In the text the sample count is
  // padded to four places, and 48000 simply runs wider.
  const struct {
    uint32_t Samples, Parts, Rate;
    uint32_t PartSamples;
    double Duration__ms;
    const char* Text;
  } cases[] = {
      {2880, 3, 48000, 960, 20.0, "3 X  960 (20.000ms)"},
      {2880, 3, 0, 960, 20.0, "3 X  960 (20.000ms)"},  // rate unknown
      {1024, 0, 44100, 1024, 1024 / 44.1, "0 X 1024 (23.220ms)"},
      {441, 4, 44100, 110, 110 / 44.1, "4 X  110 (2.494ms)"},
      {96000, 2, 96000, 48000, 500.0, "2 X 48000 (500.000ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // One client goes through all rows, so both the buffers and the rate are set anew each time.
    // The client is told directly, without a sink, and therefore gets samples and not bytes.
    FClient->BuffersInitializedNotify(c.Samples, c.Parts);
    FClient->SampleRate__HzSet(c.Rate);
    EXPECT_EQ(FClient->BufferPartSampleCountGet(), c.PartSamples);
    EXPECT_DOUBLE_EQ(FClient->BufferDuration__msGet(), c.Duration__ms);
    EXPECT_EQ(FClient->FramingToLogString(), c.Text);
  }
}

TEST_F(kyxMediaStreamConnection_RTA, ConstructionConnectsTheClientAndMakesTheClientFormat) {
  FSink = FClient->StreamSinkDefaultCreate("probe @ endpoint");
  EXPECT_TRUE(FClient->StreamConnectedGet());
  EXPECT_EQ(FClient->FriendlyNameGet(), "probe @ endpoint");
  EXPECT_EQ(FSink->FriendlyNameGet(), "probe @ endpoint");
  EXPECT_FALSE(Sink()->IsSourceGet());
  // The client side works in double samples, like the channel pointers of a chunk, and this format
  // is there before the stream has one.
  EXPECT_TRUE(Sink()->MediaFormat_ClientGet()->IsEqualTo(TkyxMediaFormat_WaveData::CoCreate<double>(1, 0)));
  EXPECT_EQ(Sink()->ClientGet(), FClient);
  // One connection at a time.
  EXPECT_THROW(FClient->StreamSinkDefaultCreate("second"), EAssertionFailed);
  // The refused second connection must leave the first one in place.
  EXPECT_TRUE(FClient->StreamConnectedGet());
  // FSink holds the only reference, so this ends the connection, and that is what frees the client
  // for the next one.
  FSink.reset();
  EXPECT_FALSE(FClient->StreamConnectedGet());
  FSink = FClient->StreamSinkDefaultCreate("again");
  EXPECT_EQ(FClient->FriendlyNameGet(), "again");
}

TEST_F(kyxMediaStreamConnection_RTA, StreamFormatDefaultSetNotifiesOnlyChanges) {
  FSink = FClient->StreamSinkDefaultCreate("probe");
  // Without a stream format the rate is only remembered. It reaches the client together with the
  // first format, which is why 44100 is expected below although the new format was made without
  // it.
  FSink->SampleRateChanged(44100);
  EXPECT_EQ(FSink->StreamFormatDefaultSet(nullptr), E_INVALIDARG);
  EXPECT_EQ(FClient->FormatNotifies.load(), 0);
  EXPECT_EQ(FSink->StreamFormatDefaultSet(RtaConnPcm16(3)), S_OK);
  EXPECT_EQ(FClient->FormatNotifies.load(), 1);
  EXPECT_EQ(FClient->LastFormatChannels.load(), 3);
  EXPECT_EQ(FClient->LastFormatRate.load(), 44100u);
  EXPECT_EQ(FClient->SampleRate__HzGet(), 44100u);
  // There is one converter for each channel of the stream format.
  EXPECT_EQ(Sink()->ConverterCountGet(), 3);
  // An equal format (another object) changes nothing.
  EXPECT_EQ(FSink->StreamFormatDefaultSet(RtaConnPcm16(3)), S_FALSE);
  EXPECT_EQ(FClient->FormatNotifies.load(), 1);
  // Only the valid bits differ: the converters differ, so it is a change.
  EXPECT_EQ(FSink->StreamFormatDefaultSet(TkyxMediaFormat_WaveData_PCM_Int::CoCreate(3, 16, 12, 0)), S_OK);
  EXPECT_EQ(FClient->FormatNotifies.load(), 2);
}

TEST_F(kyxMediaStreamConnection_RTA, SampleRateChangeNotifiesOnlyWithConverters) {
  FSink = FClient->StreamSinkDefaultCreate("probe");
  // No format means no converters, so the sink stores the rate and tells the client nothing.
  FSink->SampleRateChanged(48000);
  EXPECT_EQ(FClient->FormatNotifies.load(), 0);
  EXPECT_EQ(Sink()->SampleRateGet(), 48000u);
  FSink->StreamFormatDefaultSet(RtaConnPcm16(2));
  EXPECT_EQ(FClient->FormatNotifies.load(), 1);
  // The same rate again is no change; only the 96000 below makes the second notification.
  FSink->SampleRateChanged(48000);
  EXPECT_EQ(FClient->FormatNotifies.load(), 1);
  FSink->SampleRateChanged(96000);
  EXPECT_EQ(FClient->FormatNotifies.load(), 2);
  EXPECT_EQ(FClient->SampleRate__HzGet(), 96000u);
}

TEST_F(kyxMediaStreamConnection_RTA, ResetNotifiesFormatOnConnectAndActivityOnActiveChanges) {
  const IRef<IkyxMediaFormat> format = RtaConnPcm16(2);
  struct TStep {
    TkyxMediaStreamConnectionState From, To;
    IRef<IkyxMediaFormat> Format;
    int32_t FormatNotifies;  // added by the step
    int32_t ActiveNotifies;
    bool ActiveAfter;
  };
  // The steps build on each other, since one sink runs through them in order. Paused and running
  // both count as active, so only crossing between that pair and the other two states notifies
  // activity. The last row goes from disconnected straight to running and gets one notification of
  // each kind.
  const std::vector<TStep> steps = {
      // A new format on connect: once for the change, once for the connect.
      {kyxmscsDisconnected, kyxmscsStopped, format, 2, 0, false},
      {kyxmscsStopped, kyxmscsPaused, format, 0, 1, true},
      {kyxmscsPaused, kyxmscsRunning, format, 0, 0, true},
      {kyxmscsRunning, kyxmscsPaused, format, 0, 0, true},
      {kyxmscsPaused, kyxmscsStopped, format, 0, 1, false},
      {kyxmscsStopped, kyxmscsDisconnected, format, 0, 0, false},
      // The same format on the next connect: the connect alone.
      {kyxmscsDisconnected, kyxmscsStopped, RtaConnPcm16(2), 1, 0, false},
      {kyxmscsStopped, kyxmscsDisconnected, format, 0, 0, false},
      {kyxmscsDisconnected, kyxmscsRunning, format, 1, 1, true},
  };
  FSink = FClient->StreamSinkDefaultCreate("probe");
  int32_t step = 0;
  for (const TStep& s : steps) {
    SCOPED_TRACE(step++);
    // The probe's counters only grow, so each step is judged by the difference from these values.
    const int32_t formats = FClient->FormatNotifies.load(), actives = FClient->ActiveNotifies.load();
    FSink->Reset(s.From, s.To, s.Format);
    EXPECT_EQ(Sink()->StateGet(), s.To);
    EXPECT_EQ(FClient->FormatNotifies.load() - formats, s.FormatNotifies);
    EXPECT_EQ(FClient->ActiveNotifies.load() - actives, s.ActiveNotifies);
    EXPECT_EQ(FClient->IsStreamActiveGet(), s.ActiveAfter);
  }
  EXPECT_TRUE(FRecorder->Messages().empty());
}

TEST_F(kyxMediaStreamConnection_RTA, BecomingActiveRestartsThePositionsButPausedToRunningDoesNot) {
  const IRef<IkyxMediaFormat> format = RtaConnPcm16(1);
  // The sink is given the buffer size in bytes and the client is told samples, hence the 960
  // expected below.
  FSink = RtaProbeSinkRunning(FClient, format, 960, 2);
  EXPECT_EQ(FClient->BuffersNotifies.load(), 1);
  EXPECT_EQ(FClient->LastBuffersSamples.load(), 960u);
  EXPECT_EQ(FClient->LastBuffersParts.load(), 2u);
  EXPECT_EQ(FClient->BuffersSampleCountGet(), 960u);
  EXPECT_EQ(Sink()->BuffersTempCountGet(), 1);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionEOBGet(), 960);
  std::vector<uint8_t> bytes(format->BufferSizeOf(300), 0x11);
  TkyxMediaStreamChunkHeader header{bytes.size(), &format, 0};
  // The client takes 200 of the 300 samples written. The write position still moves to 300, the
  // process position stops at 200, and Write reports the shortfall as E_UNEXPECTED.
  FClient->TakeLimit = 200;
  ASSERT_EQ(FSink->Write(&header, bytes.data()), E_UNEXPECTED);
  FSink->Reset(kyxmscsRunning, kyxmscsPaused, format);
  FSink->Reset(kyxmscsPaused, kyxmscsRunning, format);
  // Pausing and resuming never leaves the active states, so the 100 samples not yet taken are
  // still pending.
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 300);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 200);
  EXPECT_EQ(Sink()->PositionGet(), 300);
  FSink->Reset(kyxmscsRunning, kyxmscsStopped, format);
  // Stopping alone keeps the positions. They go back to 0 in the next step, when the stream
  // becomes active, while the buffers themselves stay at 960 samples.
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 300);
  FSink->Reset(kyxmscsStopped, kyxmscsRunning, format);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 0);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 0);
  EXPECT_EQ(Sink()->PositionGet(), 0);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionEOBGet(), 960);
  // Buffers without a stream format are not made.
  IRef<IkyxMediaStreamSink2> bare = kyx::Create<TRtaProbeClient>(nullptr)->StreamSinkDefaultCreate("bare");
  bare->BuffersInitializedNotify(4000, 2);
  EXPECT_EQ(RtaSinkObject(bare)->BuffersTempCountGet(), 0);
}

// Every guarded call shows the client's exception through the application's
// handler on this thread, and the connection carries on.
TEST_F(kyxMediaStreamConnection_RTA, ClientExceptionsOnTheUserInterfaceThreadGoToTheApplicationHandler) {
  const IRef<IkyxMediaFormat> format = RtaConnPcm16(1);
  struct TCase {
    const char* Name;
    // A pointer to the probe's flag lets each row choose which notification raises.
    std::atomic<bool> TRtaProbeClient::*Flag;
    std::function<void(IkyxMediaStreamSink2*)> Act;
  };
  const std::vector<TCase> cases = {
      {"format", &TRtaProbeClient::RaiseOnFormat,
       [&](IkyxMediaStreamSink2* s) { s->StreamFormatDefaultSet(RtaConnPcm16(2)); }},
      {"buffers", &TRtaProbeClient::RaiseOnBuffers,
       [&](IkyxMediaStreamSink2* s) { s->BuffersInitializedNotify(format->BufferSizeOf(960), 2); }},
      {"activity", &TRtaProbeClient::RaiseOnActive,
       [&](IkyxMediaStreamSink2* s) { s->Reset(kyxmscsRunning, kyxmscsStopped, format); }},
      {"data", &TRtaProbeClient::RaiseOnData,
       [&](IkyxMediaStreamSink2* s) {
         std::vector<uint8_t> bytes(format->BufferSizeOf(100));
         TkyxMediaStreamChunkHeader header{bytes.size(), &format, 0};
         // S_FALSE means the chunk was dropped because the client raised, unlike the E_UNEXPECTED
         // of a client that takes too few samples.
         EXPECT_EQ(s->Write(&header, bytes.data()), S_FALSE);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FSink = RtaProbeSinkRunning(FClient, format, 960, 2);
    // Each case has its own text, so the last recorded message shows which call raised it.
    FClient->RaiseMessage = std::string("raised in ") + c.Name;
    (FClient->*c.Flag) = true;
    EXPECT_NO_THROW(c.Act(FSink.get()));
    (FClient->*c.Flag) = false;
    const std::vector<std::string> messages = FRecorder->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), FClient->RaiseMessage);
    // On this thread the exception goes to the application's handler and not to the connection's
    // error log as well.
    EXPECT_EQ(Sink()->ErrorLogGet()->CountReadAvailableCalculate(100), 0);
    // The state is read back because the activity case has already stopped the stream while the
    // others are still running. The flag is cleared before this, or the disconnect could raise a
    // second message and upset the total below.
    FSink->Reset(Sink()->StateGet(), kyxmscsDisconnected, format);
    FSink.reset();
  }
  EXPECT_EQ(FRecorder->Messages().size(), cases.size()) << testing::PrintToString(FRecorder->Messages());
}

TEST_F(kyxMediaStreamConnection_RTA, ARunTimeClientFreesItselfOnDisconnectALoadedOneStays) {
  std::atomic<bool> runTimeGone{false};
  auto* runTime = kyx::Create<TRtaProbeClient>(FOwner);
  // The destructor writes through this pointer, so the flag is declared before the connection that
  // triggers the freeing.
  runTime->FDestroyedFlag = &runTimeGone;
  EXPECT_TRUE(runTime->DestroyOnStreamDisconnectGet());
  EXPECT_FALSE(FClient->DestroyOnStreamDisconnectGet());
  IRef<IkyxMediaStreamSink2> a = runTime->StreamSinkDefaultCreate("a");
  FSink = FClient->StreamSinkDefaultCreate("b");
  // Dropped on the user-interface thread, the connection frees its client at once, with no message
  // to wait for, and the client leaves its owner's list too.
  a.reset();
  EXPECT_TRUE(runTimeGone.load());
  EXPECT_EQ(FOwner->ComponentCount(), 1);
  FSink.reset();
  ASSERT_EQ(FOwner->ComponentCount(), 1);
  EXPECT_EQ(FOwner->Components(0), FClient);
  EXPECT_FALSE(FClient->StreamConnectedGet());
}

TEST_F(kyxMediaStreamConnection_RTA, AClientFreedBeforeItsConnectionIsDroppedQuietly) {
  const IRef<IkyxMediaFormat> format = RtaConnPcm16(1);
  FSink = RtaProbeSinkRunning(FClient, format, 960, 2);
  delete FClient;
  // The owner no longer lists the deleted client, so the fixture's later delete of FOwner does not
  // free it twice.
  FClient = nullptr;
  EXPECT_EQ(Sink()->ClientGet(), nullptr);
  std::vector<uint8_t> bytes(format->BufferSizeOf(100));
  TkyxMediaStreamChunkHeader header{bytes.size(), &format, 0};
  // With no client, chunks are dropped with S_FALSE and not with an error, and this holds for
  // repeated writes.
  EXPECT_EQ(FSink->Write(&header, bytes.data()), S_FALSE);
  EXPECT_EQ(FSink->Write(&header, bytes.data()), S_FALSE);
  FSink->Reset(kyxmscsRunning, kyxmscsStopped, format);
  FSink.reset();
  EXPECT_TRUE(FRecorder->Messages().empty());
}

TEST_F(kyxMediaStreamConnection_RTA, EndpointLinkMovesTheClientBetweenEndpointConnections) {
  auto* e1 = kyx::Create<TkyxMediaStreamingRTAEndpoint>(FOwner);
  auto* e2 = kyx::Create<TkyxMediaStreamingRTAEndpoint>(FOwner);
  FClient->EndpointSet(e1);
  EXPECT_EQ(FClient->EndpointGet(), e1);
  EXPECT_GE(e1->ConnectionsGet()->IndexOf(FClient), 0);
  FClient->EndpointSet(e2);
  // Setting a new endpoint also takes the client out of the old one's list, so it is never in two
  // at once.
  EXPECT_LT(e1->ConnectionsGet()->IndexOf(FClient), 0);
  EXPECT_GE(e2->ConnectionsGet()->IndexOf(FClient), 0);
  EXPECT_EQ(e2->ConnectionsGet()->Count(), 1);
  FClient->EndpointSet(nullptr);
  EXPECT_EQ(e2->ConnectionsGet()->Count(), 0);
  FClient->EndpointSet(e1);
  // A freed endpoint leaves the link empty.
  delete e1;
  // The link must be empty by now, because the next EndpointSet would otherwise reach into the
  // freed endpoint to leave its list.
  EXPECT_EQ(FClient->EndpointGet(), nullptr);
  // A freed client leaves the endpoint's connections.
  FClient->EndpointSet(e2);
  delete FClient;
  FClient = nullptr;
  EXPECT_EQ(e2->ConnectionsGet()->Count(), 0);
}

TEST_F(kyxMediaStreamConnection_RTA, ActiveAndAssignment) {
  int32_t changes = 0;
  struct TRtaConnObserver : TObject {
    int32_t* Count;
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
      // The event reports properties by name, so anything but Active is left out of the count.
      if (AName == "Active") ++*Count;
    }
  } observer;
  observer.Count = &changes;
  PropertyChangeNotificationAddTo(FClient, TkyxPropertyChangeNotifyEvent::Of(&observer, &TRtaConnObserver::Changed));
  FClient->ActiveSet(true);
  FClient->ActiveSet(true);
  EXPECT_TRUE(FClient->ActiveGet());
  EXPECT_EQ(changes, 1);
  // The observer is a local and the client lives until TearDown, so it has to be taken off before
  // this test ends.
  PropertyChangeNotificationRemoveFrom(FClient, &observer);

  auto* other = kyx::Create<TRtaProbeClient>(FOwner);
  other->SampleRate__HzSet(44100);
  // The other client is inactive, so the assignment also switches this one off.
  FClient->Assign(other);  // rate known: copied; Active copied
  EXPECT_FALSE(FClient->ActiveGet());
  EXPECT_EQ(FClient->SampleRate__HzGet(), 44100u);
  FClient->SampleRate__HzSet(0);
  other->ActiveSet(true);
  other->SampleRate__HzSet(0);
  FClient->SampleRate__HzSet(48000);
  // A rate of 0 stands for unknown and must not overwrite the 48000 already here, while Active is
  // copied either way.
  FClient->Assign(other);  // rate unknown: kept
  EXPECT_TRUE(FClient->ActiveGet());
  EXPECT_EQ(FClient->SampleRate__HzGet(), 48000u);
}

TEST_F(kyxMediaStreamConnection_RTA, ConsistencyChecks) {
  EXPECT_THROW(TkyxMediaStreamSink_RTA("no client", nullptr), EAssertionFailed);
  FClient->StreamActiveNotify(true);
  // Activity notifications must alternate, and a repeated value is refused. The refusal leaves the
  // client active, so the false that follows is a real change and is accepted.
  EXPECT_THROW(FClient->StreamActiveNotify(true), EAssertionFailed);
  FClient->StreamActiveNotify(false);
}

}  // namespace
}  // namespace kyx::test
