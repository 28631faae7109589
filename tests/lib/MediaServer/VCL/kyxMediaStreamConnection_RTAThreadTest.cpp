// The analysis connection between threads: configuration calls from another
// thread reach the client on the user-interface thread (this test's main
// thread) and block their caller until done; exceptions off that thread go
// to the connection's error log; a client freed while the real media-server
// thread streams into its sink drops the later chunks quietly.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ServiceSlot.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTATestUtil.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_ControllerTestUtil.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

using TRtaThrErrorEntry = TkyxMediaStreamConnection_RTA::_tErrorLogEntry;

IRef<IkyxMediaFormat> RtaThrPcm(uint16_t AChannels, uint16_t ABits) {
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, ABits, ABits, 0);
}

// A sink whose error handling a test can call directly.
class TRtaThrSink : public TkyxMediaStreamSink_RTA {
public:
  using TkyxMediaStreamSink_RTA::TkyxMediaStreamSink_RTA;
  using TkyxMediaStreamConnection_RTA::ErrorHandle;
};

std::vector<TRtaThrErrorEntry> RtaThrLogRead(TkyxMediaStreamConnection_RTA* AConnection) {
  std::vector<TRtaThrErrorEntry> entries(32);
  int32_t read = 0;
  AConnection->ErrorLogGet()->Read(entries, 32, read, kyxclrcaPreserve);
  entries.resize(size_t(read));
  return entries;
}

std::u16string RtaThrMessage(const TRtaThrErrorEntry& AEntry) {
  return std::u16string(AEntry.EMsg, AEntry.EMsg + AEntry.EMsgLen);
}

// Runs AWork on a worker thread while this (the user-interface) thread
// serves synchronised calls; false when the worker did not end in time. A
// late worker is still served until it ends, so that one waiting for this
// thread cannot block the join.
bool RtaThrRunServed(const std::function<void()>& AWork) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    AWork();
    done.store(true);
  });
  const bool ended = WaitUntil([&] { return done.load(); }, 20000);
  while (!done.load()) CheckSynchronize(10);
  worker.join();
  return ended;
}

class kyxRTAConnectionThread : public TRtaProbeTest {};

// The media server's calls, made from a worker: every notification of the
// client runs on this thread while the worker's call has not yet returned;
// the samples stay on the worker.
TEST_F(kyxRTAConnectionThread, ConfigurationCallsFromAnotherThreadRunOnTheUserInterfaceThreadAndBlockTheCaller) {
  const IRef<IkyxMediaFormat> pcm16 = RtaThrPcm(2, 16);
  const IRef<IkyxMediaFormat> pcm24 = RtaThrPcm(2, 24);
  FSink = FClient->StreamSinkDefaultCreate("probe");
  std::atomic<int32_t> step{0};
  std::mutex seenLock;
  std::vector<int32_t> seen;
  FClient->OnNotify = [&] {
    std::lock_guard<std::mutex> lock(seenLock);
    seen.push_back(step.load());
  };
  const std::vector<uint8_t> bytes16(pcm16->BufferSizeOf(480), 0x21);
  const std::vector<uint8_t> bytes24(pcm24->BufferSizeOf(480), 0x43);
  std::vector<HRESULT> results;
  ASSERT_TRUE(RtaThrRunServed([&] {
    FSink->Reset(kyxmscsDisconnected, kyxmscsStopped, pcm16);  // step 0: format twice
    step.store(1);
    FSink->BuffersInitializedNotify(pcm16->BufferSizeOf(1440), 3);  // step 1: buffers
    step.store(2);
    FSink->Reset(kyxmscsStopped, kyxmscsPaused, pcm16);  // step 2: active
    step.store(3);
    FSink->Reset(kyxmscsPaused, kyxmscsRunning, pcm16);  // nothing to tell
    step.store(4);
    TkyxMediaStreamChunkHeader h16{bytes16.size(), &pcm16, 0};
    results.push_back(FSink->Write(&h16, bytes16.data()));  // samples only
    step.store(5);
    TkyxMediaStreamChunkHeader h24{bytes24.size(), &pcm24, 480};
    results.push_back(FSink->Write(&h24, bytes24.data()));  // step 5: the format changed while streaming
    step.store(6);
    FSink->SampleRateChanged(44100);  // step 6: the rate changed while streaming
    step.store(7);
  }));
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 1, 2, 5, 6}));
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK}));
  EXPECT_EQ(FClient->FormatNotifiesOffMain.load(), 0);
  EXPECT_EQ(FClient->BuffersNotifiesOffMain.load(), 0);
  EXPECT_EQ(FClient->ActiveNotifiesOffMain.load(), 0);
  EXPECT_EQ(FClient->DataCallsOffMain.load(), 2);
  EXPECT_EQ(FClient->SampleRate__HzGet(), 44100u);
  EXPECT_EQ(FClient->BuffersSampleCountGet(), 1440u);
  EXPECT_TRUE(FClient->IsStreamActiveGet());
  EXPECT_TRUE(FRecorder->Messages().empty());
}

TEST_F(kyxRTAConnectionThread, ElevenExceptionsOffTheUserInterfaceThreadLeaveTheLastTen) {
  const IRef<IkyxMediaFormat> format = RtaThrPcm(1, 16);
  FSink = RtaProbeSinkRunning(FClient, format, 960, 2);
  auto* sink = RtaSinkObject(FSink);
  FClient->RaiseOnData = true;
  const std::vector<uint8_t> bytes(format->BufferSizeOf(100));
  std::vector<HRESULT> results;
  ASSERT_TRUE(RtaThrRunServed([&] {
    for (int32_t i = 1; i <= 11; ++i) {
      FClient->RaiseMessage = "failure " + std::to_string(i);
      TkyxMediaStreamChunkHeader header{bytes.size(), &format, 0};
      results.push_back(FSink->Write(&header, bytes.data()));
    }
  }));
  EXPECT_EQ(results, std::vector<HRESULT>(11, S_FALSE));
  EXPECT_TRUE(FRecorder->Messages().empty());
  EXPECT_EQ(sink->ErrorLogGet()->Capacity(), 10);
  EXPECT_EQ(sink->ErrorLogGet()->EntriesMissedCount(), 1);
  const std::vector<TRtaThrErrorEntry> entries = RtaThrLogRead(sink);
  ASSERT_EQ(entries.size(), 10u);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string text = "failure " + std::to_string(i + 2);
    EXPECT_EQ(RtaThrMessage(entries[i]), std::u16string(text.begin(), text.end()));
    EXPECT_EQ(entries[i].Scope, TkyxMediaStreamConnection_RTA::esCLPT);
    ASSERT_NE(entries[i].EClass, nullptr);
    EXPECT_EQ(*entries[i].EClass, typeid(Exception));
    EXPECT_GT(entries[i].ts, 0.0);
  }
}

TEST_F(kyxRTAConnectionThread, ErrorEntriesKeepTheStartOfLongMessages) {
  auto* sink = kyx::Create<TRtaThrSink>("probe", FClient);
  FSink = IRef<IkyxMediaStreamSink2>(sink);
  std::string astral(1024, 'a');
  astral += "\xF0\x9F\x98\x80";  // U+1F600: a pair of UTF-16 units
  std::string accents;
  for (int32_t i = 0; i < 2000; ++i) accents += "\xC3\xA9";  // U+00E9
  struct TCase {
    const char* Name;
    std::string Message;
    bool NoObject;
    std::u16string Expected;
  };
  const std::vector<TCase> cases = {
      {"2000 characters", std::string(2000, 'x'), false, std::u16string(1025, u'x')},
      {"exactly 1025", std::string(1025, 'y'), false, std::u16string(1025, u'y')},
      {"short", "short", false, u"short"},
      {"two-byte characters", accents, false, std::u16string(1025, u'\u00E9')},
      {"no half surrogate pair", astral, false, std::u16string(1024, u'a')},
      {"no exception object", "", true, u"unspecified"},
  };
  ASSERT_TRUE(RtaThrRunServed([&] {
    for (const TCase& c : cases) {
      if (c.NoObject) {
        sink->ErrorHandle(nullptr, TkyxMediaStreamConnection_RTA::esReset);
      } else {
        const EConvertError e(c.Message);
        sink->ErrorHandle(&e, TkyxMediaStreamConnection_RTA::esBI_CN);
      }
    }
  }));
  const std::vector<TRtaThrErrorEntry> entries = RtaThrLogRead(sink);
  ASSERT_EQ(entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(RtaThrMessage(entries[i]), cases[i].Expected);
    EXPECT_EQ(entries[i].EMsgLen, int32_t(cases[i].Expected.size()));
    if (cases[i].NoObject) {
      EXPECT_EQ(entries[i].EClass, nullptr);
      EXPECT_EQ(entries[i].Scope, TkyxMediaStreamConnection_RTA::esReset);
    } else {
      ASSERT_NE(entries[i].EClass, nullptr);
      EXPECT_EQ(*entries[i].EClass, typeid(EConvertError));
      EXPECT_EQ(entries[i].Scope, TkyxMediaStreamConnection_RTA::esBI_CN);
    }
  }
  // On the user-interface thread the application's handler shows it instead.
  sink->ErrorHandle(nullptr, TkyxMediaStreamConnection_RTA::esCLP);
  EXPECT_EQ(FRecorder->Messages(), std::vector<std::string>{"unspecified"});
  EXPECT_EQ(RtaThrLogRead(sink).size(), cases.size());
}

// The real media-server thread writes every completed buffer into the sink;
// the client is freed on this thread meanwhile.
TEST_F(kyxRTAConnectionThread, AClientFreedWhileTheServerStreamsDropsTheLaterChunksQuietly) {
  const IRef<IkyxMediaFormat> format = RtaThrPcm(2, 16);
  FSink = RtaProbeSinkRunning(FClient, format, 1440, 3);
  TkyxMediaStreamSink_RTA* sink = RtaSinkObject(FSink);
  const std::vector<uint8_t> bytes(format->BufferSizeOf(480), 0x5A);
  std::atomic<int32_t> ok{0}, dropped{0}, other{0}, takenAfterFree{0};
  std::atomic<bool> freed{false};
  std::atomic<uint64_t> position{0};
  TkyxMediaServerThreadManager* managerField = nullptr;
  TkyxMediaServerThreadManager* manager = TkyxMediaServerThreadManager::Force(FOwner, managerField);
  IRef<TFakeStreamProcessor> processor(new TFakeStreamProcessor("rta", 3, 480));
  processor->OnBufferProcessSet([&](int32_t) {
    const bool afterFree = freed.load();
    const uint64_t p = position.fetch_add(480);
    TkyxMediaStreamChunkHeader header{bytes.size(), &format, p};
    const HRESULT hr = sink->Write(&header, bytes.data());
    if (hr == S_OK && afterFree) takenAfterFree.fetch_add(1);
    if (hr == S_OK)
      ok.fetch_add(1);
    else if (hr == S_FALSE)
      dropped.fetch_add(1);
    else
      other.fetch_add(1);
  });
  processor->AutoCompleteSet(true);
  manager->StreamAdd(processor, -1, -1);
  {
    // The callback uses this test's locals: the stream goes on every exit.
    TRtaStreamRemoveGuard streaming(manager, processor);
    processor->BufferComplete(0);
    ASSERT_TRUE(WaitUntil([&] { return ok.load() >= 20; }, 20000));
    delete FClient;
    FClient = nullptr;
    freed.store(true);
    EXPECT_EQ(sink->ClientGet(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return dropped.load() >= 20; }, 20000));
  }
  EXPECT_EQ(takenAfterFree.load(), 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(sink->ErrorLogGet()->CountReadAvailableCalculate(100), 0);
  EXPECT_TRUE(FRecorder->Messages().empty());
}

// A probe that tells on which thread it was destroyed.
class TRtaThrFreeProbe : public TRtaProbeClient {
public:
  TRtaThrFreeProbe(TComponent* AOwner, std::atomic<int32_t>* AFreed, std::atomic<int32_t>* AFreedOffMain)
      : TRtaProbeClient(AOwner), FFreed(AFreed), FFreedOffMain(AFreedOffMain) {}
  ~TRtaThrFreeProbe() override {
    FFreed->fetch_add(1);
    if (!IsMainThread()) FFreedOffMain->fetch_add(1);
  }

private:
  std::atomic<int32_t>* FFreed;
  std::atomic<int32_t>* FFreedOffMain;
};

// The media server may drop a connection's last reference on its own thread
// (a server thread that ends by itself frees its streams there) while the
// user-interface thread frees the client: every round races the two. Clients
// made at run time free themselves on this thread, never twice and never on
// the worker; the ones freed here first are not freed again.
TEST(kyxRTAConnectionThreadTeardown, ConnectionsReleasedOnAWorkerWhileClientsAreFreedHere) {
  constexpr int32_t rounds = 200;
  std::atomic<int32_t> freed{0}, freedOffMain{0};
  std::vector<IRef<IkyxMediaStreamSink2>> sinks;
  std::vector<TRtaThrFreeProbe*> clients;
  for (int32_t i = 0; i < rounds; ++i) {
    clients.push_back(kyx::Create<TRtaThrFreeProbe>(nullptr, &freed, &freedOffMain));
    ASSERT_TRUE(clients.back()->DestroyOnStreamDisconnectGet());
    sinks.push_back(clients.back()->StreamSinkDefaultCreate("probe"));
  }
  // One round at a time: the worker releases sink i while this thread frees
  // client i (every other round) or leaves it to free itself.
  std::atomic<int32_t> released{-1};
  std::atomic<int32_t> started{-1};
  std::thread worker([&] {
    for (int32_t i = 0; i < rounds; ++i) {
      while (started.load() < i) std::this_thread::yield();
      sinks[size_t(i)].reset();
      released.store(i);
    }
  });
  for (int32_t i = 0; i < rounds; ++i) {
    started.store(i);
    if (i % 2 == 0) delete clients[size_t(i)];
    EXPECT_TRUE(WaitUntil([&] { return released.load() >= i; }, 20000)) << i;
  }
  while (released.load() < rounds - 1) CheckSynchronize(10);
  worker.join();
  EXPECT_TRUE(WaitUntil([&] { return freed.load() == rounds; }, 20000));
  // Posted frees of clients freed here already run idle.
  while (CheckSynchronize(0)) {
  }
  EXPECT_EQ(freed.load(), rounds);
  EXPECT_EQ(freedOffMain.load(), 0);
}

// A run-time client whose connection goes on another thread is freed on the
// next message of this thread, not on that thread.
TEST(kyxRTAConnectionThreadTeardown, ARunTimeClientReleasedElsewhereIsFreedOnTheNextMessage) {
  std::atomic<int32_t> freed{0}, freedOffMain{0};
  auto* client = kyx::Create<TRtaThrFreeProbe>(nullptr, &freed, &freedOffMain);
  IRef<IkyxMediaStreamSink2> sink = client->StreamSinkDefaultCreate("probe");
  std::thread([&] { sink.reset(); }).join();
  EXPECT_EQ(freed.load(), 0);
  EXPECT_FALSE(client->StreamConnectedGet());
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(freedOffMain.load(), 0);
}

// The connection went first on another thread and posted the client's free;
// the client is then freed here directly: the posted free is called off
// (freed once, and no use of the freed client when it is served).
TEST(kyxRTAConnectionThreadTeardown, AClientFreedHereAfterItsConnectionWentElsewhereCallsOffThePostedFree) {
  std::atomic<int32_t> freed{0}, freedOffMain{0};
  auto* client = kyx::Create<TRtaThrFreeProbe>(nullptr, &freed, &freedOffMain);
  IRef<IkyxMediaStreamSink2> sink = client->StreamSinkDefaultCreate("probe");
  std::thread([&] { sink.reset(); }).join();
  EXPECT_EQ(freed.load(), 0);
  delete client;
  EXPECT_EQ(freed.load(), 1);
  while (CheckSynchronize(0)) {
  }
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(freedOffMain.load(), 0);
}

// A component that serves this thread's queued calls when a component it
// watches is being freed.
class TRtaThrServingWatcher : public TComponent {
public:
  using TComponent::TComponent;
  int32_t Served = 0;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove) {
      while (CheckSynchronize(0)) ++Served;
    }
  }
};

// A posted free served by a wait inside the client's own destruction leaves
// the client to that destruction: freed once.
TEST(kyxRTAConnectionThreadTeardown, APostedFreeServedInsideTheClientsDestructionFreesNothing) {
  std::atomic<int32_t> freed{0}, freedOffMain{0};
  auto* watcher = new TRtaThrServingWatcher(nullptr);
  auto* client = kyx::Create<TRtaThrFreeProbe>(nullptr, &freed, &freedOffMain);
  client->FreeNotification(watcher);
  IRef<IkyxMediaStreamSink2> sink = client->StreamSinkDefaultCreate("probe");
  std::thread([&] { sink.reset(); }).join();
  EXPECT_EQ(freed.load(), 0);
  delete client;
  EXPECT_GE(watcher->Served, 1);
  EXPECT_EQ(freed.load(), 1);
  while (CheckSynchronize(0)) {
  }
  EXPECT_EQ(freed.load(), 1);
  delete watcher;
}

// A client whose disconnect handler waits for a worker; that worker releases
// another client's connection.
class TRtaThrWaitingProbe : public TRtaProbeClient {
public:
  using TRtaProbeClient::TRtaProbeClient;
  IRef<IkyxMediaStreamSink2> Other;
  std::thread Worker;
  std::atomic<bool> WorkerDone{false};
  std::atomic<bool> HandlerFinishedInTime{false};

protected:
  void DoStreamDisconnected() override {
    TRtaProbeClient::DoStreamDisconnected();
    Worker = std::thread([this] {
      Other.reset();
      WorkerDone.store(true);
    });
    HandlerFinishedInTime.store(WaitUntil([this] { return WorkerDone.load(); }, 10000));
  }
};

// Telling a client that its stream went holds no lock that other
// connections need: its handler may wait for another thread that releases
// (or creates) a connection, on either thread that tells it.
TEST(kyxRTAConnectionThreadTeardown, ADisconnectHandlerMayWaitForAWorkerThatReleasesAnotherConnection) {
  for (const bool releasedHere : {true, false}) {
    SCOPED_TRACE(releasedHere ? "released here" : "released on a worker");
    // Both stay when their streams go (made as if loaded into the owner).
    auto* owner = new TComponent(nullptr);
    owner->ComponentStateInclude(csLoading);
    auto* waiting = kyx::Create<TRtaThrWaitingProbe>(owner);
    auto* other = kyx::Create<TRtaProbeClient>(owner);
    owner->ComponentStateExclude(csLoading);
    ASSERT_FALSE(waiting->DestroyOnStreamDisconnectGet());
    IRef<IkyxMediaStreamSink2> sink = waiting->StreamSinkDefaultCreate("waiting");
    waiting->Other = other->StreamSinkDefaultCreate("other");
    if (releasedHere) {
      sink.reset();
    } else {
      std::thread([&] { sink.reset(); }).join();
    }
    EXPECT_TRUE(waiting->HandlerFinishedInTime.load());
    if (waiting->Worker.joinable()) waiting->Worker.join();
    EXPECT_TRUE(waiting->WorkerDone.load());
    EXPECT_FALSE(other->StreamConnectedGet());
    delete owner;
  }
}

// An endpoint on the real media-server thread made active again at once
// after a deactivation: its clients get their new connections although the
// old ones may still be on their way out (served messages or not).
TEST(kyxRTAConnectionThreadReactivation, AnEndpointActiveAgainAtOnceConnectsItsClientsAnew) {
  auto* owner = new TComponent(nullptr);
  auto* probe = Create<RtaCtlProbe>();
  auto* controller = Create<TkyxMediaStreamingRTAController>(owner);
  TkyxMediaStreamingRTAEndpoint* endpoint = RtaCtlEndpointMake(owner, controller, probe, "Recording");
  owner->ComponentStateInclude(csLoading);
  auto* client = kyx::Create<TRtaProbeClient>(owner);
  owner->ComponentStateExclude(csLoading);
  ASSERT_FALSE(client->DestroyOnStreamDisconnectGet());
  client->EndpointSet(endpoint);
  for (int32_t round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    endpoint->ActiveSet(true);
    ASSERT_TRUE(endpoint->ActiveGet());
    EXPECT_TRUE(client->StreamConnectedGet());
    probe->ConnectionsSeen.clear();
    endpoint->ActiveSet(false);
    if (round % 2 == 1) {
      while (CheckSynchronize(0)) {
      }
    }
  }
  endpoint->ActiveSet(true);
  EXPECT_TRUE(client->StreamConnectedGet());
  probe->ConnectionsSeen.clear();
  endpoint->ActiveSet(false);
  EXPECT_TRUE(WaitUntil([&] { return !client->StreamConnectedGet(); }, 10000));
  delete owner;
  while (CheckSynchronize(0)) {
  }
  delete probe;
}

}  // namespace
}  // namespace kyx::test
