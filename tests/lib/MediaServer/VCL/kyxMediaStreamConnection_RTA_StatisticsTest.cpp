// The endpoint streaming statistics: how the statistics object combines its
// clients' demands into a real stream statistics collector, when it leaves
// the collector alone, and the clients' states and refresh timers on a
// manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/ServiceSlot.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/MediaServer/kyxMediaStreamStatisticsTestStream.h"

namespace kyx {
namespace {

using TRtaStatsClientBase = TkyxMediaStreamingRTAEndpointStreamingStatisticsClient;
using TRtaStatsObject = TkyxMediaStreamingRTAEndpointStreamingStatistics;

// The stream's statistics: the real collector behind the interface, which
// the test feeds by hand (Feed) instead of a sampling thread.
class TRtaStatsStream : public TkyxTestStreamStatistics {
public:
  // Overrides the getter alone, so an interval written to the collector still takes effect there.
  // With IntervalIgnored set, code that derives something from the interval it reads back meets a
  // 0.
  uint32_t UpdateInterval__msGet() override {
    return IntervalIgnored ? 0 : TkyxTestStreamStatistics::UpdateInterval__msGet();
  }

  // Offers the stream's samples up to AUntil__ms: one every 4 ms, 192 frames
  // of 4 bytes apart, read 2 us long, on a timeline of nanosecond ticks.
  void Feed(double AUntil__ms) {
    // AUntil__ms is a point on the stream's timeline, not a length. FStep carries over between
    // calls, so Feed(100) offers steps 0 to 25 and a following Feed(3000) goes on with step 26. A
    // call for a time already passed offers nothing.
    for (; 4.0 * FStep <= AUntil__ms; ++FStep) {
      const int64_t after = 1000000000 + static_cast<int64_t>(FStep) * 4000000;
      TkyxMediaStreamPositionLogEntry entry;
      entry.TimeStamp_PC_Before = after - 2000;
      // 192 frames of 4 bytes are 768 bytes per step. The first entry stands at 768 rather than 0,
      // because a step's position is the end of what was played by then.
      entry.Position = 768 * (FStep + 1);
      entry.TimeStamp_PC_After = after;
      LogEntryAdd(entry);
    }
  }
  // Entries the log holds now.
  int32_t HeldCount() {
    // Stays -1 if the callback does not run or gets no log, so a missing log cannot be mistaken
    // for an empty one, which gives 0.
    int32_t held = -1;
    LogProcess_Ref([&](TkyxMediaStreamStatistics*, TkyxMediaStreamPositionLog* ALog) {
      held = ALog != nullptr ? ALog->CountReadAvailableCalculate(ALog->Capacity()) : -1;
      return true;
    });
    return held;
  }

  // Reads its interval back as 0.
  bool IntervalIgnored = false;

private:
  // Index of the next sample. It is not set back when the collector starts over, so timestamps and
  // positions keep rising through a reset as they would on a running stream.
  int64_t FStep = 0;
};

// The table is indexed by the state's value, so its order must follow the enumerators from 0
// (Reset) to 4 (Outdated). A state inserted or moved there has to be inserted or moved here too;
// there is no range check.
const char* RtaStatsStateName(TRtaStatsClientBase::_tState AState) {
  static const char* const names[] = {"Reset", "Resync", "Accumulating", "Ready", "Outdated"};
  return names[AState];
}

// A client that counts its hooks and lets the test drive its state.
class TRtaStatsClient : public TRtaStatsClientBase {
public:
  explicit TRtaStatsClient(TComponent* AOwner) : TRtaStatsClientBase(AOwner) {}
  using TRtaStatsClientBase::AccumulatingEnter;
  using TRtaStatsClientBase::ReadyEnter;

  int AccumulatingStarts = 0;
  // Counts a ReadyEnter on a client that is ready already, whereas Readies counts the change into
  // the ready state. One ReadyEnter raises one of the two, not both.
  int ReadyUpdates = 0;
  int Readies = 0;
  int Refreshes = 0;
  // "insert@<state>" / "remove@<state>": the operation and the state it found.
  std::vector<std::string> Notifications;
  // Runs inside DoRefresh (may raise).
  std::function<void()> OnRefresh;
  // Runs inside StatisticsNotifyInternal after it has written down the call
  // (may raise).
  std::function<void(TOperation)> OnNotify;

protected:
  void DoAccumulatingStart() override { ++AccumulatingStarts; }
  void DoReadyUpdate() override { ++ReadyUpdates; }
  void DoReady() override { ++Readies; }
  void DoRefresh() override {
    // Counted before the handler runs, so a refresh that raises is still counted.
    ++Refreshes;
    // Has to stay the last statement: a handler may free this client, and from then on no member
    // may be touched.
    if (OnRefresh) OnRefresh();
  }
  // Does not move the state itself. The state written down is the one the client had when it was
  // told, so an attach shows as "insert@Reset" although the client ends up accumulating.
  void StatisticsNotifyInternal(TRtaStatsObject* AStatictics, const IRef<IkyxMediaStreamStatistics>& AStreamStatistics,
                                TOperation AOperation) override {
    EXPECT_NE(AStatictics, nullptr);
    EXPECT_TRUE(AStreamStatistics);
    Notifications.push_back(std::string(AOperation == opInsert ? "insert@" : "remove@") + RtaStatsStateName(State()));
    if (OnNotify) OnNotify(AOperation);
  }
};

// Writes down what a client announces; "State" with the state it reached.
class TRtaStatsChangeLog : public TObject {
public:
  // Subscribes for the log's own lifetime. Announcements made before the log exists are not in it,
  // which lets a test arrange a client first and then record just the step it looks at.
  explicit TRtaStatsChangeLog(TRtaStatsClient* AClient) : FClient(AClient) {
    PropertyChangeNotificationAddTo(FClient, TkyxPropertyChangeNotifyEvent::Of(this, &TRtaStatsChangeLog::Changed));
  }
  // Uses the client, so a log must be gone before its client is freed. Tests that free a client
  // themselves put the log in an inner scope.
  ~TRtaStatsChangeLog() override { PropertyChangeNotificationRemoveFrom(FClient, this); }
  // Hands over the list and leaves an empty one behind, so the next call returns just what was
  // announced in between.
  std::vector<std::string> Take() { return std::exchange(Names, {}); }

  std::vector<std::string> Names;
  // Runs after each announcement has been written down.
  std::function<void()> OnChange;

private:
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
    // The state is read while the announcement is running, so passing states show up as well: a
    // resync is written down as "State=Resync" followed by "State=Accumulating".
    Names.push_back(AName == "State" ? std::string("State=") + RtaStatsStateName(FClient->State()) : AName);
    if (OnChange) OnChange();
  }
  // Not owned; it must outlive the log.
  TRtaStatsClient* FClient;
};

// What one client asks for.
struct TRtaStatsDemand {
  // The tables fill this by position: active, settle time, maximum, history, interval, the times
  // in milliseconds. {true, 150, 2650, 2500, 4} is an active client with 150 ms settle time, at
  // most 2650 ms, 2500 ms of history and a sample every 4 ms.
  bool Active;
  uint32_t InitMin, Max, HistoryMin, IntervalMin;
};

class RtaStatsFixture : public ::testing::Test {
public:
  RtaStatsFixture() : FClock(MakeRef<TManualClockService>()), FClockScope(FClock) {}
  ~RtaStatsFixture() override {
    // The statistics object goes first, while its clients still exist: freeing it detaches the
    // stream and tells the listed clients. A test that frees the object itself must set the
    // pointer to null or put a new object there.
    delete FStatistics;
    for (TRtaStatsClient* client : FClients) delete client;
  }

  TRtaStatsClient* ClientMake() {
    // The client has no component owner, so the fixture frees it. A test that deletes one must
    // take it out of FClients first, or it would be freed twice.
    FClients.push_back(Create<TRtaStatsClient>(nullptr));
    return FClients.back();
  }
  TRtaStatsClient* ClientAdd(const TRtaStatsDemand& ADemand) {
    TRtaStatsClient* client = ClientMake();
    // The settings are written before the client is listed. On statistics that are attached
    // already, the collector then meets the complete demand at once instead of one recombination
    // for each setter.
    client->ActiveSet(ADemand.Active);
    client->DurationInitMin__msSet(ADemand.InitMin);
    client->DurationMax__msSet(ADemand.Max);
    client->HistoryDepthMin__msSet(ADemand.HistoryMin);
    client->UpdateIntervalMin__msSet(ADemand.IntervalMin);
    FStatistics->Clients()->Add(client);
    return client;
  }
  // The stream statistics, attached.
  void Attach() { FStatistics->Attach(IRef<IkyxMediaStreamStatistics>(&FStream)); }
  IRef<IkyxMediaStreamStatistics> Detach() { return FStatistics->Detach(); }
  // Timers that fall due within the span fire inside this call on the calling thread, and an
  // exception from a refresh comes out of it.
  void Advance(int64_t AMilliseconds) { FClock->Advance(std::chrono::milliseconds(AMilliseconds)); }
  // The collector's settings as it reports them.
  std::string Settings() {
    // Read back from the collector, so the text shows what it took on and not what it was asked
    // for. The durations are floating-point values and are rounded to whole milliseconds.
    return "max " + std::to_string(std::llround(FStream.DurationMax__msGet())) + " init " +
           std::to_string(std::llround(FStream.DurationInitMin__msGet())) + " interval " +
           std::to_string(FStream.UpdateInterval__msGet()) + " capacity " + std::to_string(FStream.CapacityGet());
  }
  // Feeds the stream until it reports ready.
  void FeedUntilReady() {
    // Restarts at 0 on each call while the stream keeps its place, so on a second use the first
    // rounds offer nothing until the time fed before is passed. The bound of 20000 ms ends the
    // loop for a collector that does not get ready.
    double until = 0;
    while (!FStream.ReadyCheck() && until < 20000) FStream.Feed(until += 100);
    // A failed ASSERT leaves just this helper; the calling test goes on. Callers that depend on
    // readiness find the failure reported here first.
    ASSERT_TRUE(FStream.ReadyCheck());
  }

protected:
  // Members are built in this order, so the manual clock is in place before the statistics object
  // and any client timer exist, and it is taken away after the destructor has freed them.
  IRef<TManualClockService> FClock;
  TClockServiceScope FClockScope;
  // Belongs to the fixture rather than to the statistics object, so its calls and settings can
  // still be read after a detach or after the statistics object is gone.
  TRtaStatsStream FStream;
  TRtaStatsObject* FStatistics = Create<TRtaStatsObject>();
  std::vector<TRtaStatsClient*> FClients;
};

// --- Combining the clients' demands -------------------------------------------------

struct TRtaStatsCombineCase {
  // Shown by SCOPED_TRACE when the row fails; it plays no part in the result.
  const char* Name;
  std::vector<TRtaStatsDemand> Demands;
  const char* Settings;  // as the collector reports them afterwards
};

// Among the active clients the largest settle time, the largest history, the smallest maximum that
// is not 0 and the smallest interval count. The collector's maximum is the combined one, but at
// least settle time plus history. The capacity is the larger of the combined maximum and history,
// divided by the interval and rounded up.
TEST_F(RtaStatsFixture, DemandsCombineIntoTheCollectorsSettings) {
  // Defaults: active, init 0, max 0, history 1000, interval 4.
  const TRtaStatsDemand defaults{true, 0, 0, 1000, 4};
  // Its maximum is exactly settle time plus history, 150 + 2500 = 2650, and 2650 / 4 = 662.5 gives
  // a capacity of 663.
  const TRtaStatsDemand measurementTask{true, 150, 2650, 2500, 4};
  // The capacity does not follow the raised maximum. Settle time 50 and history 300 with no
  // maximum set give the collector 350 ms, yet its capacity is 300 / 4 = 75. With settle time 100,
  // maximum 200 and history 400 it is 400 / 4 = 100, although the collector's maximum becomes 500.
  const std::vector<TRtaStatsCombineCase> cases = {
      {"one client at its defaults", {defaults}, "max 1000 init 0 interval 4 capacity 250"},
      {"the measurement task's switch defaults", {measurementTask}, "max 2650 init 150 interval 4 capacity 663"},
      {"the measurement task beside a default client", {defaults, measurementTask},
       "max 2650 init 150 interval 4 capacity 663"},
      // A set maximum wins over init + history; capacity from the larger of max and history.
      {"maxima 1000 and 0 give 1000", {{true, 0, 1000, 300, 4}, {true, 0, 0, 300, 4}},
       "max 1000 init 0 interval 4 capacity 250"},
      {"maxima 0 and 0: init plus history", {{true, 50, 0, 300, 4}, {true, 0, 0, 300, 4}},
       "max 350 init 50 interval 4 capacity 75"},
      {"the smallest maximum set, whatever the order", {{true, 0, 0, 200, 4}, {true, 0, 1000, 200, 4},
                                                        {true, 0, 600, 200, 4}},
       "max 600 init 0 interval 4 capacity 150"},
      {"a maximum below init plus history does not shorten it", {{true, 100, 200, 400, 4}},
       "max 500 init 100 interval 4 capacity 100"},
      {"the largest init and history", {{true, 150, 0, 200, 4}, {true, 300, 0, 100, 4}},
       "max 500 init 300 interval 4 capacity 50"},
      {"intervals 4 then 3 give 3, capacity rounded up", {{true, 0, 0, 1000, 4}, {true, 0, 0, 1000, 3}},
       "max 1000 init 0 interval 3 capacity 334"},
      {"interval 0 counts as 1 ms", {{true, 0, 0, 1000, 0}}, "max 1000 init 0 interval 1 capacity 1000"},
      {"interval 4 then 0 gives 1 ms", {{true, 0, 0, 1000, 4}, {true, 0, 0, 1000, 0}},
       "max 1000 init 0 interval 1 capacity 1000"},
      // While the combined interval is 0 it counts as not set yet: the next
      // client's interval replaces it.
      {"interval 0 then 4 gives 4 ms", {{true, 0, 0, 1000, 0}, {true, 0, 0, 1000, 4}},
       "max 1000 init 0 interval 4 capacity 250"},
      {"history below 100 counts as 100", {{true, 0, 0, 50, 4}}, "max 100 init 0 interval 4 capacity 25"},
      {"inactive clients are left out", {{false, 900, 300, 5000, 1}, defaults, {false, 0, 0, 9000, 2}},
       "max 1000 init 0 interval 4 capacity 250"},
  };
  for (const TRtaStatsCombineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Stream, statistics and clients are new for each row, because a collector that is enabled or
    // ready already is treated differently from a fresh one.
    TRtaStatsStream stream;
    TRtaStatsObject* statistics = Create<TRtaStatsObject>();
    std::vector<std::unique_ptr<TRtaStatsClient>> clients;
    for (const TRtaStatsDemand& d : c.Demands) {
      clients.emplace_back(Create<TRtaStatsClient>(nullptr));
      clients.back()->ActiveSet(d.Active);
      clients.back()->DurationInitMin__msSet(d.InitMin);
      clients.back()->DurationMax__msSet(d.Max);
      clients.back()->HistoryDepthMin__msSet(d.HistoryMin);
      clients.back()->UpdateIntervalMin__msSet(d.IntervalMin);
      // The list holds a plain pointer and the vector keeps the ownership. The clients therefore
      // have to outlive the statistics object, which is why it is deleted by hand at the end of
      // the row.
      statistics->Clients()->Add(clients.back().get());
    }
    statistics->Attach(IRef<IkyxMediaStreamStatistics>(&stream));
    // Same wording as the fixture's Settings(), which reads only FStream and so cannot serve this
    // row's own stream.
    const std::string settings = "max " + std::to_string(std::llround(stream.DurationMax__msGet())) + " init " +
                                 std::to_string(std::llround(stream.DurationInitMin__msGet())) + " interval " +
                                 std::to_string(stream.UpdateInterval__msGet()) + " capacity " +
                                 std::to_string(stream.CapacityGet());
    EXPECT_EQ(settings, c.Settings);
    EXPECT_TRUE(stream.Enabled);
    // A fresh collector: reconfigured, started over once, then enabled;
    // never disabled.
    ASSERT_GE(stream.Calls.size(), 6u);
    // Entries 0 to 3 are the writes of maximum, settle time, interval and capacity. The size check
    // above guards these two indexes.
    EXPECT_EQ(stream.Calls[4], "Reset");
    EXPECT_EQ(stream.Calls[5], "Enabled on");
    // Attaching writes the settings a second time once the clients have been told; that second
    // pass must not start the collector over again.
    EXPECT_EQ(std::count(stream.Calls.begin(), stream.Calls.end(), "Reset"), 1);
    EXPECT_EQ(std::count(stream.Calls.begin(), stream.Calls.end(), "Enabled off"), 0);
    delete statistics;
  }
}

TEST_F(RtaStatsFixture, FirstAttachWritesTheSettingsInOrderAndSizesTheLog) {
  ClientAdd({true, 150, 2650, 2500, 4});
  Attach();
  // Once when the client starts accumulating, once after telling every
  // client: a collector that is not ready yet is written again.
  EXPECT_EQ(FStream.Calls,
            (std::vector<std::string>{"DurationMax 2650", "DurationInitMin 150", "UpdateInterval 4", "CapacitySet 663",
                                      "Reset", "Enabled on", "DurationMax 2650", "DurationInitMin 150",
                                      "UpdateInterval 4", "CapacitySet 663", "Enabled on"}));
  // Offers the samples from 0 to 100 ms, all of them before the settle time ends.
  FStream.Feed(100);
  EXPECT_EQ(FStream.HeldCount(), 0);  // nothing before the 150 ms settle time
  // Offers samples up to 3000 ms. Those kept are steps 38 (152 ms) to 662 (2648 ms), which makes
  // 662 - 38 + 1 = 625 entries.
  FStream.Feed(3000);
  // Stored from the settle time to the maximum: 152 .. 2648 ms, within capacity.
  EXPECT_EQ(FStream.HeldCount(), 625);
}

TEST_F(RtaStatsFixture, CollectorsThatIgnoreTheIntervalGetACapacityPerMillisecond) {
  // A collector that reads its interval back as 0 must not make the
  // capacity a division by zero.
  FStream.IntervalIgnored = true;
  ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  // The demand of 4 ms alone would give 1000 / 4 = 250. The capacity is worked out from the
  // interval read back, and the 0 found there counts as 1 ms, so it becomes 1000 / 1.
  EXPECT_EQ(FStream.CapacityGet(), 1000u);
  EXPECT_TRUE(FStream.Enabled);
}

TEST_F(RtaStatsFixture, WithoutActiveClientsTheCollectorKeepsItsSettingsAndEnabledState) {
  for (const bool enabledBefore : {false, true}) {
    for (const bool withInactiveClient : {false, true}) {
      SCOPED_TRACE(std::string(enabledBefore ? "enabled" : "disabled") +
                   (withInactiveClient ? ", one inactive client" : ", no clients"));
      TRtaStatsStream stream;
      // Values that no combination of default demands would produce, so a setting overwritten by
      // the attach cannot go unnoticed.
      stream.DurationMax__msSet(777);
      stream.DurationInitMin__msSet(33);
      stream.UpdateInterval__msSet(7);
      stream.CapacitySet(99);
      stream.Enabled = enabledBefore;
      // The setters above are recorded as well; without this the check that nothing but the
      // enabled state was written would fail on the test's own calls.
      stream.Calls.clear();
      TRtaStatsObject* statistics = Create<TRtaStatsObject>();
      std::unique_ptr<TRtaStatsClient> client(Create<TRtaStatsClient>(nullptr));
      // An inactive client must count the same as no client at all, so both variants expect the
      // same result. The client is made in either case and listed in just one.
      client->ActiveSet(false);
      if (withInactiveClient) statistics->Clients()->Add(client.get());
      statistics->Attach(IRef<IkyxMediaStreamStatistics>(&stream));
      EXPECT_EQ(stream.DurationMax__msGet(), 777);
      EXPECT_EQ(stream.DurationInitMin__msGet(), 33);
      EXPECT_EQ(stream.UpdateInterval__msGet(), 7u);
      EXPECT_EQ(stream.CapacityGet(), 99u);
      EXPECT_EQ(stream.Enabled, enabledBefore);
      // The enabled state is written back as it was, and nothing else happens.
      ASSERT_FALSE(stream.Calls.empty());
      for (const std::string& call : stream.Calls) EXPECT_EQ(call, enabledBefore ? "Enabled on" : "Enabled off");
      delete statistics;
    }
  }
}

TEST_F(RtaStatsFixture, TheLastClientGoingInactiveLeavesTheCollectorRunning) {
  TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  const std::string settings = Settings();
  FStream.Calls.clear();
  // No demand is left to combine. The settings stay as they were instead of falling to some
  // minimum, and the enabled state is written back as it stood.
  client->ActiveSet(false);
  EXPECT_EQ(FStream.Calls, (std::vector<std::string>{"Enabled on"}));
  EXPECT_EQ(Settings(), settings);
  EXPECT_TRUE(FStream.Enabled);
}

TEST_F(RtaStatsFixture, AReadyCollectorIsReconfiguredOnlyWhenItsSettingsFallShort) {
  // The collector gets maximum 2650, settle time 150, interval 4 and capacity 663. The steps below
  // are measured against these values.
  TRtaStatsClient* task = ClientAdd({true, 150, 2650, 2500, 4});
  Attach();
  FeedUntilReady();
  const int32_t held = FStream.HeldCount();
  ASSERT_GT(held, 0);

  // Demands the collector already meets: nothing changes, sampling goes on.
  struct TStep {
    const char* Name;
    std::function<void()> Change;
  };
  // Set by the first step and used by later ones, so the steps depend on their order.
  TRtaStatsClient* other = nullptr;
  // The demands add up from step to step. The other client's maximum of 1000 stays below settle
  // time plus history and changes nothing. The required maximum goes from 2650 to 2600 (100 +
  // 2500) and then to 2100 (100 + 2000), still within the collector's 2650.
  const std::vector<TStep> sufficient = {
      {"a default client joins", [&] { other = ClientAdd({true, 0, 0, 1000, 4}); }},
      {"a shorter maximum", [&] { other->DurationMax__msSet(1000); }},
      {"a shorter settle time", [&] { task->DurationInitMin__msSet(100); }},
      {"a shallower history", [&] { task->HistoryDepthMin__msSet(2000); }},
  };
  for (const TStep& step : sufficient) {
    SCOPED_TRACE(step.Name);
    FStream.Calls.clear();
    step.Change();
    ASSERT_FALSE(FStream.Calls.empty());
    for (const std::string& call : FStream.Calls) EXPECT_EQ(call, "Enabled on");
    // The same number of entries shows that the samples gathered so far were kept: a reset would
    // have emptied the log.
    EXPECT_EQ(FStream.HeldCount(), held);
  }
  EXPECT_EQ(Settings(), "max 2650 init 150 interval 4 capacity 663");

  // An interval that differs, even a longer one, reconfigures a ready
  // collector; the demands are now max 1000, init 100, history 2000.
  FStream.Calls.clear();
  // Each of these two changes recombines on its own. After the first the intervals are 5 and 4, so
  // 4 is still in force; only after the second does the combined interval differ from the
  // collector's.
  task->UpdateIntervalMin__msSet(5);
  other->UpdateIntervalMin__msSet(5);
  // The maximum of 1000 is below 100 + 2000, so the collector gets 2100. The capacity comes from
  // the history, 2000 / 5 = 400. A ready collector is disabled before the writes and started over
  // before it is enabled again.
  EXPECT_EQ(FStream.Calls,
            (std::vector<std::string>{"Enabled on",  // the first change: 4 is still the smallest
                                      "Enabled off", "DurationMax 2100", "DurationInitMin 100", "UpdateInterval 5",
                                      "CapacitySet 400", "Reset", "Enabled on"}));
  EXPECT_EQ(FStream.HeldCount(), 0);

  // Not ready yet: reconfigured without disabling, and an enabled collector
  // is not started over.
  ASSERT_FALSE(FStream.ReadyCheck());
  FStream.Calls.clear();
  // The new history gives 100 + 4000 = 4100 for the maximum and 4000 / 5 = 800 for the capacity.
  task->HistoryDepthMin__msSet(4000);
  EXPECT_EQ(FStream.Calls, (std::vector<std::string>{"DurationMax 4100", "DurationInitMin 100", "UpdateInterval 5",
                                                      "CapacitySet 800", "Enabled on"}));

  // Ready again, then a longer settle time: disabled, reconfigured, started over.
  FeedUntilReady();
  FStream.Calls.clear();
  // 400 is longer than the collector's 100, so being ready does not spare it. The maximum becomes
  // 400 + 4000 = 4400; the capacity stays 800 because the history has not changed.
  task->DurationInitMin__msSet(400);
  EXPECT_EQ(FStream.Calls, (std::vector<std::string>{"Enabled off", "DurationMax 4400", "DurationInitMin 400",
                                                      "UpdateInterval 5", "CapacitySet 800", "Reset", "Enabled on"}));
}

TEST_F(RtaStatsFixture, FreeingAClientRecombinesTheRemainingDemands) {
  ClientAdd({true, 0, 0, 1000, 4});
  TRtaStatsClient* deep = ClientAdd({true, 0, 0, 5000, 2});
  Attach();
  // The deeper client sets both values: 5000 ms at one sample every 2 ms makes 2500 entries.
  EXPECT_EQ(Settings(), "max 5000 init 0 interval 2 capacity 2500");
  // The client added last is the one to be freed; it leaves the fixture's list first so that the
  // destructor does not free it again.
  FClients.pop_back();
  delete deep;
  // A freed client takes itself out of the list, and that removal recombines what is left without
  // further calls.
  EXPECT_EQ(FStatistics->Clients()->Count(), 1);
  EXPECT_EQ(Settings(), "max 1000 init 0 interval 4 capacity 250");
}

// --- Readiness, latency, analyser ---------------------------------------------------

TEST_F(RtaStatsFixture, ReadyCheckWithAndWithoutClientsRequired) {
  // No stream statistics: ready either way.
  EXPECT_TRUE(FStatistics->ReadyCheck(false));
  EXPECT_TRUE(FStatistics->ReadyCheck(true));

  // Attached but never enabled (no active client): ready either way.
  TRtaStatsClient* client = ClientAdd({false, 0, 0, 1000, 4});
  Attach();
  ASSERT_FALSE(FStream.Enabled);
  EXPECT_TRUE(FStatistics->ReadyCheck(true));

  // Enabled and still gathering: not ready.
  client->ActiveSet(true);
  // Becoming active is a change of demand, so the collector is configured and enabled right here,
  // without a new attach.
  ASSERT_TRUE(FStream.Enabled);
  EXPECT_FALSE(FStatistics->ReadyCheck(false));
  EXPECT_FALSE(FStatistics->ReadyCheck(true));

  FeedUntilReady();
  // A collector that gets ready does not move its clients. The client remains accumulating until
  // something calls ReadyEnter on it, and that is the difference between the two forms of
  // ReadyCheck.
  ASSERT_EQ(client->State(), TRtaStatsClientBase::sscAccumulating);
  EXPECT_TRUE(FStatistics->ReadyCheck(false));
  EXPECT_FALSE(FStatistics->ReadyCheck(true));  // an active client still accumulates

  TRtaStatsClient* idle = ClientAdd({false, 0, 0, 1000, 4});
  // The state follows the attachment and not Active, so an inactive client accumulates too; it is
  // just not waited for.
  ASSERT_EQ(idle->State(), TRtaStatsClientBase::sscAccumulating);
  client->ReadyEnter();
  EXPECT_TRUE(FStatistics->ReadyCheck(true));  // the inactive one does not count

  // The idle client is still accumulating and now counts, so the stricter check fails again, while
  // the collector itself has stayed ready.
  idle->ActiveSet(true);
  EXPECT_FALSE(FStatistics->ReadyCheck(true));
  EXPECT_TRUE(FStatistics->ReadyCheck(false));
}

TEST_F(RtaStatsFixture, StreamingLatencyAsksTheAttachedStatistics) {
  double latency = -1;
  FStream.Latency__ms = 12.5;
  EXPECT_FALSE(FStatistics->StreamingLatency__msGet(latency, kyxmslcCodec));
  Attach();
  EXPECT_TRUE(FStatistics->StreamingLatency__msGet(latency, kyxmslcCodec));
  EXPECT_EQ(latency, 12.5);
  // S_FALSE is a success code and has to be passed on as true; E_FAIL has to come back as false.
  for (const HRESULT result : {S_FALSE, E_FAIL}) {
    FStream.LatencyResult = result;
    EXPECT_EQ(FStatistics->StreamingLatency__msGet(latency, kyxmslcFIFO), SUCCEEDED(result));
  }
}

TEST_F(RtaStatsFixture, UpToDateForceFeedsTheAnalyserAndAttachStartsANewOne) {
  ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  TkyxMediaStreamStatisticsAnalyser* analyser = FStatistics->Analyzer();
  EXPECT_TRUE(analyser->LogReadOptions_Overlapping());
  EXPECT_EQ(FStatistics->Analyzer(), analyser);
  EXPECT_FALSE(analyser->HasData());
  FeedUntilReady();
  // Feeding the collector does not reach the analyser by itself; this call takes over what the log
  // holds.
  FStatistics->UpToDateForce();
  EXPECT_TRUE(analyser->HasData());

  EXPECT_TRUE(FStatistics->Detach());
  Attach();
  // The analyser is asked for again instead of using the pointer from above, because attaching has
  // put a new one in its place.
  EXPECT_FALSE(FStatistics->Analyzer()->HasData());
  EXPECT_TRUE(FStatistics->Analyzer()->LogReadOptions_Overlapping());
}

TEST_F(RtaStatsFixture, ConsistencyChecks) {
  TRtaStatsClient* client = ClientMake();
  // The order matters, since the checks share the fixture. The first two need statistics that are
  // not attached, and "attaching twice" leaves FStream attached: its first Attach succeeds and its
  // second one raises.
  const std::vector<std::pair<const char*, std::function<void()>>> checks = {
      {"attaching nothing", [&] { FStatistics->Attach(IRef<IkyxMediaStreamStatistics>()); }},
      {"forcing an update without statistics", [&] { FStatistics->UpToDateForce(); }},
      {"attaching twice", [&] { Attach(); Attach(); }},
      {"assigning a client to nothing", [&] { client->ParametersAssign(nullptr); }},
      {"assigning a client to itself", [&] { client->Assign(client); }},
  };
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    EXPECT_THROW(check(), EAssertionFailed);
  }
  // The second attach changed nothing.
  EXPECT_EQ(FStatistics->StreamStatistics().get(), static_cast<IkyxMediaStreamStatistics*>(&FStream));
}

TEST_F(RtaStatsFixture, TheStatisticsObjectCannotBeAssigned) {
  TRtaStatsObject* other = Create<TRtaStatsObject>();
  try {
    other->Assign(FStatistics);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    // The text names the source class first and the target class second; here both are the same
    // class.
    EXPECT_STREQ(e.what(),
                 "Cannot assign a TkyxMediaStreamingRTAEndpointStreamingStatistics to a "
                 "TkyxMediaStreamingRTAEndpointStreamingStatistics");
  }
  delete other;
}

// --- The client's states -------------------------------------------------------------

struct TRtaStatsTransition {
  // One row is one step from a known state. The log is subscribed and the counters are cleared
  // after Arrange, so the expected values cover Act alone.
  const char* Name;
  // Brings the client (listed, statistics detached) to the start state.
  std::function<void(RtaStatsFixture&, TRtaStatsClient&)> Arrange;
  std::function<void(RtaStatsFixture&, TRtaStatsClient&)> Act;
  TRtaStatsClientBase::_tState To;
  // In the order announced, passing states included.
  std::vector<std::string> Announced;
  std::vector<std::string> Notifications;
  int AccumulatingStarts, Readies, ReadyUpdates;
};

TEST_F(RtaStatsFixture, ClientTransitionTable) {
  using F = RtaStatsFixture;
  using C = TRtaStatsClient;
  const auto none = [](F&, C&) {};
  const auto attach = [](F& f, C&) { f.Attach(); };
  const auto detach = [](F& f, C&) { f.Detach(); };
  // Enters the ready state directly, without feeding the stream: the client does not check the
  // collector when ReadyEnter is called.
  const auto ready = [](F& f, C& c) {
    f.Attach();
    c.ReadyEnter();
  };
  const auto outdated = [](F& f, C&) {
    f.Attach();
    f.Detach();
  };
  const auto resync = [](F&, C& c) { c.Resync(); };
  const auto readyEnter = [](F&, C& c) { c.ReadyEnter(); };
  const auto accumulatingEnter = [](F&, C& c) { c.AccumulatingEnter(); };
  using S = TRtaStatsClientBase;
  // The last three numbers are AccumulatingStarts, Readies and ReadyUpdates. Resync acts on a
  // ready client and leaves the other states tried here alone. ReadyEnter also works from reset,
  // with nothing attached. AccumulatingEnter does not take a ready client back. An outdated client
  // that is attached again passes through reset before it is told of the insertion.
  const std::vector<TRtaStatsTransition> table = {
      {"reset, attached", none, attach, S::sscAccumulating, {"State=Accumulating"}, {"insert@Reset"}, 1, 0, 0},
      {"outdated, attached again", outdated, attach, S::sscAccumulating,
       {"State=Reset", "State=Accumulating"}, {"insert@Reset"}, 1, 0, 0},
      {"ready, attached again (after a detach)", ready,
       [](F& f, C&) {
         f.Detach();
         f.Attach();
       },
       S::sscAccumulating, {"State=Outdated", "State=Reset", "State=Accumulating"}, {"remove@Ready", "insert@Reset"},
       1, 0, 0},
      {"accumulating, detached", attach, detach, S::sscOutdated, {"State=Outdated"}, {"remove@Accumulating"}, 0, 0, 0},
      {"ready, detached", ready, detach, S::sscOutdated, {"State=Outdated"}, {"remove@Ready"}, 0, 0, 0},
      {"ready, resync", ready, resync, S::sscAccumulating, {"State=Resync", "State=Accumulating"}, {}, 1, 0, 0},
      {"accumulating, resync", attach, resync, S::sscAccumulating, {}, {}, 0, 0, 0},
      {"reset, resync", none, resync, S::sscReset, {}, {}, 0, 0, 0},
      {"outdated, resync", outdated, resync, S::sscOutdated, {}, {}, 0, 0, 0},
      {"accumulating, ready", attach, readyEnter, S::sscReady, {"State=Ready"}, {}, 0, 1, 0},
      {"reset, ready", none, readyEnter, S::sscReady, {"State=Ready"}, {}, 0, 1, 0},
      {"ready, ready again", ready, readyEnter, S::sscReady, {}, {}, 0, 0, 1},
      {"ready, accumulating", ready, accumulatingEnter, S::sscReady, {}, {}, 0, 0, 0},
      {"accumulating, accumulating", attach, accumulatingEnter, S::sscAccumulating, {}, {}, 0, 0, 0},
      {"reset, accumulating", none, accumulatingEnter, S::sscAccumulating, {"State=Accumulating"}, {}, 1, 0, 0},
      {"outdated, accumulating", outdated, accumulatingEnter, S::sscAccumulating, {"State=Accumulating"}, {}, 1, 0,
       0},
  };
  for (const TRtaStatsTransition& t : table) {
    SCOPED_TRACE(t.Name);
    TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
    t.Arrange(*this, *client);
    client->Notifications.clear();
    // Arrange may itself have attached the statistics or made the client ready, which has moved
    // these counters already.
    client->AccumulatingStarts = client->Readies = client->ReadyUpdates = 0;
    {
      // The inner scope ends the subscription before the client is deleted at the end of the row.
      TRtaStatsChangeLog log(client);
      t.Act(*this, *client);
      EXPECT_EQ(log.Names, t.Announced);
    }
    EXPECT_EQ(client->State(), t.To);
    EXPECT_EQ(client->Notifications, t.Notifications);
    EXPECT_EQ(client->AccumulatingStarts, t.AccumulatingStarts);
    EXPECT_EQ(client->Readies, t.Readies);
    EXPECT_EQ(client->ReadyUpdates, t.ReadyUpdates);
    // Each row starts from fresh objects.
    delete FStatistics;
    // Freeing the old object has detached FStream, which stays the same through the whole table.
    FStatistics = Create<TRtaStatsObject>();
    FClients.pop_back();
    delete client;
  }
}

TEST_F(RtaStatsFixture, AClientJoiningAttachedStatisticsStartsAccumulatingAtOnce) {
  Attach();
  TRtaStatsClient* client = ClientMake();
  EXPECT_EQ(client->State(), TRtaStatsClientBase::sscReset);
  // With no client listed there is no demand, so attaching has left the collector disabled.
  EXPECT_FALSE(FStream.Enabled);
  FStatistics->Clients()->Add(client);
  EXPECT_EQ(client->State(), TRtaStatsClientBase::sscAccumulating);
  // Joining late is announced to the client just as an attach is: it is told while still in reset
  // and accumulates afterwards.
  EXPECT_EQ(client->Notifications, (std::vector<std::string>{"insert@Reset"}));
  EXPECT_TRUE(client->IsPending());
  // Its demands, straight from construction, were applied.
  EXPECT_TRUE(FStream.Enabled);
  EXPECT_EQ(Settings(), "max 1000 init 0 interval 4 capacity 250");
}

TEST_F(RtaStatsFixture, StateQueriesFollowEveryState) {
  using S = TRtaStatsClientBase;
  TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
  // State, IsReady, IsResyncing, IsPending, and StateIs of every state.
  std::vector<std::string> seen;
  // Asks every query at one moment, so that a state for which they contradict each other shows up
  // in a single row.
  const auto record = [&] {
    std::string row = RtaStatsStateName(client->State());
    row += client->IsReady() ? " ready" : "";
    row += client->IsResyncing() ? " resyncing" : "";
    row += client->IsPending() ? " pending" : "";
    // Relies on the states being numbered without gaps from sscReset to sscOutdated. Each expected
    // row has exactly one "is:" entry.
    for (int32_t s = S::sscReset; s <= S::sscOutdated; ++s) {
      if (client->StateIs(s)) row += " is:" + std::string(RtaStatsStateName(static_cast<S::_tState>(s)));
    }
    seen.push_back(row);
  };
  TRtaStatsChangeLog log(client);
  // The queries are therefore answered from inside the announcement, where they must already agree
  // with the new state. This is also how the passing Resync state gets a row.
  log.OnChange = record;
  record();
  Attach();
  client->ReadyEnter();
  client->Resync();
  Detach();
  // Four calls give five rows after the first, because Resync announces two states. Outdated is
  // neither ready nor pending: without statistics there is nothing to wait for.
  EXPECT_EQ(seen, (std::vector<std::string>{"Reset pending is:Reset", "Accumulating pending is:Accumulating",
                                            "Ready ready is:Ready", "Resync resyncing pending is:Resync",
                                            "Accumulating pending is:Accumulating", "Outdated is:Outdated"}));
}

TEST_F(RtaStatsFixture, ResyncStartsTheStatisticsOverOnlyWhenTheAnalyserHasData) {
  TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  FeedUntilReady();
  client->ReadyEnter();

  // No analysis yet: the collector keeps what it has.
  FStream.Calls.clear();
  client->Resync();
  EXPECT_EQ(client->State(), TRtaStatsClientBase::sscAccumulating);
  // The settings may be written again, but a "Reset" would throw away samples that no analysis has
  // used yet.
  for (const std::string& call : FStream.Calls) EXPECT_NE(call, "Reset");
  EXPECT_TRUE(FStream.ReadyCheck());

  // With an analysis: analyser and collector start over.
  FStatistics->UpToDateForce();
  ASSERT_TRUE(FStatistics->Analyzer()->HasData());
  // Resync has an effect on a ready client, so the client must be made ready again before the
  // second attempt.
  client->ReadyEnter();
  FStream.Calls.clear();
  client->Resync();
  // The reset comes before any other call to the collector, so whatever is written afterwards
  // meets an empty log.
  EXPECT_EQ(FStream.Calls.front(), "Reset");
  EXPECT_FALSE(FStatistics->Analyzer()->HasData());
  EXPECT_FALSE(FStream.ReadyCheck());
  EXPECT_EQ(FStream.HeldCount(), 0);
  EXPECT_TRUE(FStream.Enabled);
  EXPECT_EQ(client->State(), TRtaStatsClientBase::sscAccumulating);
}

TEST_F(RtaStatsFixture, StatisticsResetWithoutAttachedStatisticsResetsOnlyTheAnalyser) {
  ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  FeedUntilReady();
  FStatistics->UpToDateForce();
  TkyxMediaStreamStatisticsAnalyser* analyser = FStatistics->Analyzer();
  ASSERT_TRUE(analyser->HasData());
  // Detaching leaves the analyser and its data in place; they go with the explicit reset that
  // follows.
  FStatistics->Detach();
  FStream.Calls.clear();
  FStatistics->StatisticsReset();
  EXPECT_FALSE(analyser->HasData());
  // The stream is no longer attached, so the reset must not reach it.
  EXPECT_TRUE(FStream.Calls.empty());
}

// --- Settings and their announcements -----------------------------------------------

TEST_F(RtaStatsFixture, SettersAnnounceOnlyChangesAndRefreshIntervalNothing) {
  TRtaStatsClient* client = ClientMake();
  struct TSetter {
    const char* Name;
    std::function<void(uint32_t)> Set;
    uint32_t Default;
  };
  // Active takes part as a number, 0 for false and 1 for true, so one loop can serve all five
  // settings.
  const std::vector<TSetter> setters = {
      {"Active", [&](uint32_t v) { client->ActiveSet(v != 0); }, 1},
      {"DurationInitMin__ms", [&](uint32_t v) { client->DurationInitMin__msSet(v); }, 0},
      {"DurationMax__ms", [&](uint32_t v) { client->DurationMax__msSet(v); }, 0},
      {"HistoryDepthMin__ms", [&](uint32_t v) { client->HistoryDepthMin__msSet(v); }, 1000},
      {"UpdateIntervalMin__ms", [&](uint32_t v) { client->UpdateIntervalMin__msSet(v); }, 4},
  };
  TRtaStatsChangeLog log(client);
  for (const TSetter& s : setters) {
    SCOPED_TRACE(s.Name);
    s.Set(s.Default);
    EXPECT_TRUE(log.Take().empty());
    // Picks a value that differs from the default: 7 where that is 0, otherwise 0. Active thus
    // becomes false, and history and interval become 0.
    s.Set(s.Default == 0 ? 7 : 0);
    EXPECT_EQ(log.Take(), std::vector<std::string>{s.Name});
  }
  EXPECT_EQ(client->Parameters().Active, false);
  EXPECT_EQ(client->Parameters().DurationInitMin__ms, 7u);
  EXPECT_EQ(client->Parameters().DurationMax__ms, 7u);
  EXPECT_EQ(client->Parameters().HistoryDepthMin__ms, 0u);
  EXPECT_EQ(client->Parameters().UpdateIntervalMin__ms, 0u);
  // Neither a new interval nor the 0 that frees the timer is announced.
  client->RefreshInterval__msSet(75);
  client->RefreshInterval__msSet(0);
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(RtaStatsFixture, PublishedSettingsDeclareTheDefaultsAClientStartsWith) {
  // The form writer leaves out a value equal to the declared default.
  TRtaStatsClient* client = ClientMake();
  const std::vector<std::pair<const char*, int64_t>> props = {
      {"Active", 1},          {"DurationInitMin__ms", 0},   {"DurationMax__ms", 0},
      {"HistoryDepthMin__ms", 1000}, {"UpdateIntervalMin__ms", 4}, {"RefreshInterval__ms", 50},
  };
  for (const auto& [name, value] : props) {
    SCOPED_TRACE(name);
    const TPropInfo* prop = GetPropInfo(client, name);
    ASSERT_NE(prop, nullptr);
    // Both the live value and the declared default are compared. If they differed, the form writer
    // would leave out a value that a newly made client does not start with, and loading the form
    // would change the setting.
    EXPECT_EQ(GetOrdProp(client, prop), value);
    EXPECT_EQ(prop->Default, value);
    EXPECT_TRUE(IsStoredProp(client, prop));
  }
}

TEST_F(RtaStatsFixture, AssignCopiesTheSixSettingsThroughTheTargetsSetters) {
  TRtaStatsClient* source = ClientMake();
  TRtaStatsClient* target = ClientMake();
  source->ActiveSet(false);
  source->DurationInitMin__msSet(150);
  source->DurationMax__msSet(2650);
  source->HistoryDepthMin__msSet(2500);
  source->UpdateIntervalMin__msSet(4);  // equal to the target's: not announced
  source->RefreshInterval__msSet(40);
  TRtaStatsChangeLog log(target);
  target->Assign(source);
  // The names come in the order in which the settings are copied. The refresh interval is copied
  // too but does not appear, as its setter announces nothing.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Active", "DurationInitMin__ms", "DurationMax__ms",
                                                   "HistoryDepthMin__ms"}));
  EXPECT_EQ(target->ActiveGet(), false);
  EXPECT_EQ(target->DurationInitMin__msGet(), 150u);
  EXPECT_EQ(target->DurationMax__msGet(), 2650u);
  EXPECT_EQ(target->HistoryDepthMin__msGet(), 2500u);
  EXPECT_EQ(target->UpdateIntervalMin__msGet(), 4u);
  EXPECT_EQ(target->RefreshInterval__msGet(), 40u);

  // No timer on the source: the target's goes too.
  source->RefreshInterval__msSet(0);
  // The other five settings are equal by now, so this assignment carries over just the missing
  // timer.
  target->Assign(source);
  EXPECT_EQ(target->RefreshTimer(), nullptr);
}

// --- Refresh timer -------------------------------------------------------------------

TEST_F(RtaStatsFixture, RefreshTimerRunsOnlyWhileActiveAndAccumulatingOrReady) {
  TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
  ASSERT_NE(client->RefreshTimer(), nullptr);
  EXPECT_EQ(client->RefreshInterval__msGet(), 50u);
  // The timer exists from construction on, but stays off until a state change finds the client
  // active and accumulating or ready.
  EXPECT_FALSE(client->RefreshTimer()->Enabled());  // reset
  Advance(500);
  EXPECT_EQ(client->Refreshes, 0);

  Attach();  // accumulating
  // The interval counts from the attach, not from the 500 ms that passed before it: nothing at 49
  // ms, the first refresh at 50 ms, and two more within the next 100 ms.
  Advance(49);
  EXPECT_EQ(client->Refreshes, 0);
  Advance(1);
  EXPECT_EQ(client->Refreshes, 1);
  Advance(100);
  EXPECT_EQ(client->Refreshes, 3);

  // Going inactive leaves the timer alone until the next state change.
  client->ActiveSet(false);
  Advance(50);
  EXPECT_EQ(client->Refreshes, 4);
  // The state change looks at Active again, finds it false and turns the timer off.
  client->ReadyEnter();
  Advance(500);
  EXPECT_EQ(client->Refreshes, 4);

  // ... or the next interval change.
  client->ActiveSet(true);
  Advance(500);
  EXPECT_EQ(client->Refreshes, 4);
  // Setting Active alone did not turn the timer on again; the new interval does, and it counts
  // from here, so the next refresh comes after 30 ms.
  client->RefreshInterval__msSet(30);
  Advance(30);
  EXPECT_EQ(client->Refreshes, 5);

  // 0 frees the timer; a new one takes up the current state.
  client->RefreshInterval__msSet(0);
  EXPECT_EQ(client->RefreshTimer(), nullptr);
  EXPECT_EQ(client->RefreshInterval__msGet(), 0u);
  Advance(500);
  EXPECT_EQ(client->Refreshes, 5);
  client->RefreshInterval__msSet(20);
  ASSERT_NE(client->RefreshTimer(), nullptr);
  EXPECT_TRUE(client->RefreshTimer()->Enabled());  // ready and active
  Advance(20);
  EXPECT_EQ(client->Refreshes, 6);

  // Made while inactive, or in a state without refresh: off.
  const std::vector<std::pair<const char*, std::function<void()>>> off = {
      {"inactive", [&] { client->ActiveSet(false); }},
      {"outdated", [&] {
         // Made active again, so that the detached state alone is what keeps the new timer off.
         client->ActiveSet(true);
         FStatistics->Detach();
       }},
  };
  for (const auto& [name, arrange] : off) {
    SCOPED_TRACE(name);
    // Frees the timer so that the interval set below makes a new one, instead of changing one that
    // has a past.
    client->RefreshInterval__msSet(0);
    arrange();
    client->RefreshInterval__msSet(20);
    ASSERT_NE(client->RefreshTimer(), nullptr);
    EXPECT_FALSE(client->RefreshTimer()->Enabled());
  }
  // The timer left by the last row must stay silent, so the count is compared with its value at
  // this point.
  const int refreshes = client->Refreshes;
  Advance(500);
  EXPECT_EQ(client->Refreshes, refreshes);
}

TEST_F(RtaStatsFixture, ARaisingRefreshLeavesTheTimerAsItsStateGives) {
  struct TCase {
    const char* Name;
    bool InactiveBeforeRaising;
    bool RunsAfterwards;
  };
  // ActiveSet alone leaves a running timer on, so the second case shows that the timer is set by
  // Active and the state again when a refresh raises.
  for (const TCase& c : {TCase{"still active", false, true}, TCase{"went inactive", true, false}}) {
    SCOPED_TRACE(c.Name);
    TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
    Attach();
    client->ReadyEnter();
    client->OnRefresh = [client, &c] {
      if (c.InactiveBeforeRaising) client->ActiveSet(false);
      throw std::runtime_error("refresh failed");
    };
    EXPECT_THROW(Advance(50), std::runtime_error);
    EXPECT_EQ(client->Refreshes, 1);
    EXPECT_EQ(client->RefreshTimer()->Enabled(), c.RunsAfterwards);
    client->OnRefresh = nullptr;
    // The interval starts anew after the raise: nothing at 49 ms, and the second refresh at 50 ms
    // if the timer is running.
    Advance(49);
    EXPECT_EQ(client->Refreshes, 1);
    Advance(1);
    EXPECT_EQ(client->Refreshes, c.RunsAfterwards ? 2 : 1);
    // The next case attaches again, and attaching while something is attached raises an assertion.
    FStatistics->Detach();
    FClients.pop_back();
    delete client;
  }
}

TEST_F(RtaStatsFixture, DetachMovesEveryClientToOutdatedAndStopsTheirTimers) {
  TRtaStatsClient* accumulating = ClientAdd({true, 0, 0, 1000, 4});
  TRtaStatsClient* ready = ClientAdd({true, 150, 2650, 2500, 4});
  // Being inactive does not exempt a client from the detach: it becomes outdated like the others.
  TRtaStatsClient* inactive = ClientAdd({false, 0, 0, 1000, 4});
  Attach();
  ready->ReadyEnter();
  Advance(50);
  ASSERT_EQ(accumulating->Refreshes, 1);
  ASSERT_EQ(ready->Refreshes, 1);

  const IRef<IkyxMediaStreamStatistics> detached = FStatistics->Detach();
  EXPECT_EQ(detached.get(), static_cast<IkyxMediaStreamStatistics*>(&FStream));
  EXPECT_FALSE(FStatistics->StreamStatistics());
  for (TRtaStatsClient* client : {accumulating, ready, inactive}) {
    EXPECT_EQ(client->State(), TRtaStatsClientBase::sscOutdated);
    EXPECT_FALSE(client->RefreshTimer()->Enabled());
  }
  EXPECT_EQ(accumulating->Notifications, (std::vector<std::string>{"insert@Reset", "remove@Accumulating"}));
  EXPECT_EQ(ready->Notifications, (std::vector<std::string>{"insert@Reset", "remove@Ready"}));
  Advance(1000);
  EXPECT_EQ(accumulating->Refreshes, 1);
  EXPECT_EQ(ready->Refreshes, 1);

  // Nothing attached: nothing to detach, nobody told.
  EXPECT_FALSE(FStatistics->Detach());
  // Still the insertion and the removal from before; the second Detach has added nothing.
  EXPECT_EQ(ready->Notifications.size(), 2u);
}

TEST_F(RtaStatsFixture, AClientRaisingOnRemovalStillLetsTheStatisticsGo) {
  // Two clients raise, to show which failure is passed on, and a third one behind them shows that
  // the round is not broken off.
  TRtaStatsClient* first = ClientAdd({true, 0, 0, 1000, 4});
  TRtaStatsClient* second = ClientAdd({true, 0, 0, 1000, 4});
  TRtaStatsClient* third = ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  // Raises on removal only, so that the attach above and the one at the end go through.
  first->OnNotify = [](TOperation AOperation) {
    if (AOperation == opRemove) throw std::runtime_error("first refused");
  };
  second->OnNotify = [](TOperation AOperation) {
    if (AOperation == opRemove) throw std::runtime_error("second refused");
  };

  // The first failure, raised after everyone has been told.
  try {
    FStatistics->Detach();
    ADD_FAILURE() << "Detach did not raise";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first refused");
  }
  EXPECT_FALSE(FStatistics->StreamStatistics());
  for (TRtaStatsClient* client : {first, second, third}) {
    EXPECT_EQ(client->Notifications, (std::vector<std::string>{"insert@Reset", "remove@Accumulating"}));
    // The raising ones too: no refresh against statistics that are gone.
    EXPECT_EQ(client->State(), TRtaStatsClientBase::sscOutdated);
    EXPECT_FALSE(client->RefreshTimer()->Enabled());
  }

  // The endpoint can be activated again.
  first->OnNotify = nullptr;
  second->OnNotify = nullptr;
  Attach();
  EXPECT_EQ(FStatistics->StreamStatistics().get(), static_cast<IkyxMediaStreamStatistics*>(&FStream));
  EXPECT_EQ(third->State(), TRtaStatsClientBase::sscAccumulating);
}

TEST_F(RtaStatsFixture, AClientListedTwiceKeepsItsSubscriptionUntilItsLastEntryGoes) {
  TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
  // The same client is listed twice, but the statistics object subscribes to its changes once for
  // both entries.
  FStatistics->Clients()->Add(client);
  Attach();
  ASSERT_EQ(FStream.DurationMax__msGet(), 1000.0);

  FStatistics->Clients()->Delete(0);
  // One entry is left, so the change still has to reach the collector: its maximum goes from 1000
  // to 5000.
  client->HistoryDepthMin__msSet(5000);
  EXPECT_EQ(FStream.DurationMax__msGet(), 5000.0);
  TkyxPropertyChangeNotifications* changes = PropertyChangeNotificationsOf(client, true);
  ASSERT_NE(changes, nullptr);
  EXPECT_TRUE(changes->Exists(FStatistics));

  FStatistics->Clients()->Delete(0);
  EXPECT_FALSE(changes->Exists(FStatistics));
}

// --- Lifetime ------------------------------------------------------------------------

TEST_F(RtaStatsFixture, AClientFreedByItsOwnRefreshIsLeftAlone) {
  // Its owner frees it from within its refresh, once normally and once
  // while the refresh raises.
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "raising" : "returning");
    TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
    Attach();
    client->OnRefresh = [this, client, raises] {
      // The handler goes with the client: nothing of it is read afterwards.
      const bool raise = raises;
      // Copied out of the closure before the delete, because the closure is a member of the client
      // and is destroyed with it.
      TRtaStatsClient* freed = client;
      // Uses the captured fixture pointer, so it must come before the delete. It also keeps the
      // fixture from freeing the client a second time.
      FClients.erase(std::find(FClients.begin(), FClients.end(), freed));
      delete freed;
      if (raise) throw std::runtime_error("refresh failed");
    };
    if (raises) {
      EXPECT_THROW(Advance(50), std::runtime_error);
    } else {
      Advance(50);
    }
    // The client has left the list by being destroyed, although its own timer call was still
    // running.
    EXPECT_EQ(FStatistics->Clients()->Count(), 0);
    Detach();
    // The others go on refreshing.
    TRtaStatsClient* other = ClientAdd({true, 0, 0, 1000, 4});
    Attach();
    Advance(50);
    EXPECT_EQ(other->Refreshes, 1);
    Detach();
    FClients.pop_back();
    delete other;
  }
}

TEST_F(RtaStatsFixture, FreeingTheStatisticsObjectHandsAClientsFailureToTheApplication) {
  IRef<test::TApplicationExceptionRecorder> recorder(new test::TApplicationExceptionRecorder());
  // Puts the recorder in the application's handler slot for the length of this test.
  const TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, recorder);
  TRtaStatsClient* raising = ClientAdd({true, 0, 0, 1000, 4});
  TRtaStatsClient* other = ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  raising->OnNotify = [](TOperation AOperation) {
    if (AOperation == opRemove) throw std::runtime_error("cannot let go");
  };
  // Detach passes a client's failure to its caller, but an exception must not leave a destructor.
  // Here it goes to the application's handler, and the remaining clients are still told.
  delete FStatistics;
  // The fixture's destructor deletes this pointer as well, and deleting null does nothing.
  FStatistics = nullptr;
  EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{"cannot let go"}));
  EXPECT_EQ(other->State(), TRtaStatsClientBase::sscOutdated);
  EXPECT_EQ(raising->State(), TRtaStatsClientBase::sscOutdated);
}

TEST_F(RtaStatsFixture, FreeingTheStatisticsObjectDetachesAndLetsGoOfItsClients) {
  TRtaStatsClient* client = ClientAdd({true, 0, 0, 1000, 4});
  Attach();
  TkyxPropertyChangeNotifications* changes = PropertyChangeNotificationsOf(client, true);
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->Exists(FStatistics));
  // Kept as an address to look up in the subscriptions; it is not dereferenced after the delete.
  const TObject* freed = FStatistics;
  delete FStatistics;
  FStatistics = nullptr;
  EXPECT_EQ(client->State(), TRtaStatsClientBase::sscOutdated);
  // The client no longer calls the freed object.
  EXPECT_FALSE(changes->Exists(freed));
  FStream.Calls.clear();
  // A setting change, a resync and a state change are the ways in which a listed client could
  // reach the collector. None of them may do so now that the object in between is gone.
  client->HistoryDepthMin__msSet(3000);
  client->Resync();
  client->ReadyEnter();
  EXPECT_TRUE(FStream.Calls.empty());
}

}  // namespace
}  // namespace kyx
