// The stream delay calculator: its factor kinds and entries, the factor
// list, the calculator driven by real endpoint statistics fed with synthetic
// stream timings on a manual clock, endpoint binding and templates.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxSonyx_Ambience.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/MediaServer/kyxMediaStreamStatisticsTestStream.h"

namespace kyx {
namespace {

using TDelayCalc = TkyxMediaStreamRTADelayCalculator;
using TDelayCalcEntry = TkyxMediaStreamDelayCalculatorFactor;

// A stream's statistics fed by hand: 192 frames (768 bytes) every 4 ms at
// 48 kHz, the first sample 4 ms after AStart__ns, so that the stream was at
// position 0 at AStart__ns - 4 ms on the nanosecond timeline.
class TDelayCalcStream : public TkyxTestStreamStatistics {
public:
  // AStart__ns is the time stamp of the first logged sample, not of position 0. That sample
  // already reports 768 bytes, so position 0 lies one 4 ms step earlier.
  explicit TDelayCalcStream(int64_t AStart__ns) : FStart__ns(AStart__ns) {}
  // Logs the samples due up to AUntil__ms, that limit included, and resumes where the last call
  // stopped. Feed(100) logs steps 0 to 25, and a following Feed(200) adds steps 26 to 50. Calling
  // it again with the same or a smaller limit adds nothing.
  void Feed(double AUntil__ms) {
    for (; 4.0 * FStep <= AUntil__ms; ++FStep) {
      const int64_t after = FStart__ns + static_cast<int64_t>(FStep) * 4000000;
      TkyxMediaStreamPositionLogEntry entry;
      // The two clock readings bracket the position by 2 µs, a constant width, so the synthetic
      // timing has no jitter.
      entry.TimeStamp_PC_Before = after - 2000;
      // In bytes, at 4 bytes per frame: step 0 gives 768 (192 frames), step 249 gives 192000
      // (48000 frames, one second of audio).
      entry.Position = 768 * (FStep + 1);
      entry.TimeStamp_PC_After = after;
      LogEntryAdd(entry);
    }
  }
  // The time (s) at which the stream was at position 0.
  double Zero__sec() const { return static_cast<double>(FStart__ns - 4000000) / 1e9; }

private:
  int64_t FStart__ns;
  // The next step to log. It outlives a call to Feed, so restarting the time limit from 0 cannot
  // log a sample twice.
  int64_t FStep = 0;
};

// An endpoint whose stream is active by a flag instead of a controller.
class TDelayCalcEndpoint : public TkyxMediaStreamingRTAEndpoint {
  KYX_DECLARE_CLASS(TDelayCalcEndpoint, TkyxMediaStreamingRTAEndpoint)
public:
  explicit TDelayCalcEndpoint(TComponent* AOwner) : TkyxMediaStreamingRTAEndpoint(AOwner) {}
  // Tests write this flag directly and nothing is announced, so a calculator can notice the change
  // only when it next asks the endpoint.
  bool StreamActive = true;

protected:
  bool ActiveStateGet() override { return StreamActive; }
  void ActiveStateSet(bool AValue) override { StreamActive = AValue; }
};
KYX_IMPLEMENT_CLASS(TDelayCalcEndpoint) {}

// Writes down the names an object announces.
class TDelayCalcChangeLog : public TObject {
public:
  // Listens from construction on, so whatever the object announced earlier is not in the log.
  // AObject has to outlive the log; in the tests the log is a local of the test body and goes
  // before the fixture frees its objects.
  explicit TDelayCalcChangeLog(TObject* AObject) : FObject(AObject) {
    PropertyChangeNotificationAddTo(FObject, TkyxPropertyChangeNotifyEvent::Of(this, &TDelayCalcChangeLog::Changed));
  }
  // Unsubscribes under the same `this` that was registered; otherwise the object would go on
  // calling a log that no longer exists.
  ~TDelayCalcChangeLog() override { PropertyChangeNotificationRemoveFrom(FObject, this); }
  // Hands over the names and leaves the log empty, so each check sees just what was announced
  // since the previous Take.
  std::vector<std::string> Take() { return std::exchange(Names, {}); }
  std::vector<std::string> Names;

private:
  // Keeps the name alone, repeats included and in order of arrival, so a test can tell one
  // announcement from two.
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  TObject* FObject;
};

// Owns what a test works with. Objects from Make go first, then the two endpoints, and last the
// members, so the streams outlive the endpoints they are attached to and the clock outlives
// everything that may ask it for the time.
class DelayCalcFixture : public ::testing::Test {
public:
  // The clock and its scope are members and therefore exist before the body creates the endpoints.
  // FClock has to stay declared above FClockScope, which is constructed from it.
  DelayCalcFixture() : FClock(MakeRef<TManualClockService>()), FClockScope(FClock) {
    FReference = Create<TDelayCalcEndpoint>(nullptr);
    FTarget = Create<TDelayCalcEndpoint>(nullptr);
  }
  ~DelayCalcFixture() override {
    // Runs from front to back, which is newest first. A test that deletes one of these objects
    // itself must take it out of FFreeFirst beforehand, or it would be deleted twice here.
    for (TObject* each : FFreeFirst) delete each;
    delete FReference;
    delete FTarget;
  }

  template <class T>
  T* Make() {
    T* result = Create<T>(nullptr);
    // Inserting at the front makes the vector a stack: with a calculator made first and its factor
    // second, the factor is freed before the calculator.
    FFreeFirst.insert(FFreeFirst.begin(), result);
    return result;
  }
  // With ABind false the calculator has no endpoints, which is enough for tests of factors,
  // entries and lists that need no stream.
  TDelayCalc* CalcMake(bool ABind = true) {
    auto* calc = Make<TDelayCalc>();
    if (ABind) {
      calc->ReferenceSet(FReference);
      calc->TargetSet(FTarget);
    }
    return calc;
  }
  // The entry comes from the list's own Add and is not put into FFreeFirst, unlike the factor,
  // which the caller obtains from Make.
  TDelayCalcEntry* EntryAdd(TDelayCalc* ACalc, TkyxMediaStreamDelayCustomFactor* AFactor) {
    TDelayCalcEntry* entry = ACalc->FactorsGet()->Add();
    entry->FactorSet(AFactor);
    return entry;
  }

  // Attaches both streams, reference first. Values a calculator reads on attaching, such as the
  // codec latencies, have to be set on the streams before this call.
  void Attach() {
    FReference->StreamingStatisticsGet()->Attach(IRef<IkyxMediaStreamStatistics>(&FReferenceStream));
    FTarget->StreamingStatisticsGet()->Attach(IRef<IkyxMediaStreamStatistics>(&FTargetStream));
  }
  // Feeds both streams until their collectors are ready, then lets one
  // refresh period pass.
  void FeedAndTick(TDelayCalc* ACalc) {
    // Starts at 0 on each call, yet does not repeat samples, because the streams remember their
    // own step. The limit of 20000 ms ends the loop if a collector does not become ready, and the
    // assertions below then report it.
    double until = 0;
    while ((!FReferenceStream.ReadyCheck() || !FTargetStream.ReadyCheck()) && until < 20000) {
      until += 100;
      FReferenceStream.Feed(until);
      FTargetStream.Feed(until);
    }
    // A failed ASSERT leaves this helper but not the calling test, which is why callers check the
    // calculator's state themselves afterwards.
    ASSERT_TRUE(FReferenceStream.ReadyCheck());
    ASSERT_TRUE(FTargetStream.ReadyCheck());
    // Feeding does not move the clock, since the samples carry their own time stamps. The refresh
    // has to be provoked separately by advancing exactly one interval.
    FClock->Advance(std::chrono::milliseconds(ACalc->RefreshInterval__msGet()));
  }
  // An inner calculator of its own fed from the endpoints' analysers.
  double InnerExpected(int64_t APosition, double AExtra__ms, double AOutput__ms = 0, double AInput__ms = 0) {
    // Computes the reference value for the calculator's total from the same analysers but without
    // its factor list, binding and states. It shows that the calculator passes on the right
    // inputs; whether the arithmetic fits the streams is checked separately against the analytic
    // delay.
    auto* inner = Create<TkyxMediaStreamDelayCalculator>();
    // Matches the calculator's default sample rate setting, srsOriginal. With a different choice
    // here the two results need not agree.
    inner->SampleRateOriginalUseSet(true);
    inner->CodecLatency_Output__msSet(AOutput__ms);
    inner->CodecLatency_Input__msSet(AInput__ms);
    // The target's analyser comes first and the reference's second; swapping them would exchange
    // the roles of the two streams.
    inner->TimingDataUpdate(FTarget->StreamingStatisticsGet()->Analyzer(),
                            FReference->StreamingStatisticsGet()->Analyzer(), "");
    const double result = inner->Delay_Response__msExpectedCalculate(APosition, AExtra__ms);
    delete inner;
    return result;
  }
  // Counts the entries instead of asking for an index, so that a double registration shows up as 2
  // and not merely as present.
  static int32_t ClientCount(TkyxMediaStreamingRTAEndpoint* AEndpoint, TDelayCalc* ACalc) {
    int32_t n = 0;
    auto* clients = AEndpoint->StreamingStatisticsGet()->Clients();
    for (int32_t i = 0; i < clients->Count(); ++i) n += clients->Items(i) == ACalc ? 1 : 0;
    return n;
  }

protected:
  IRef<TManualClockService> FClock;
  TClockServiceScope FClockScope;
  // Position 0: reference at 0.996 s, target 12.3 ms later.
  TDelayCalcStream FReferenceStream{1000000000};
  // Position 0 is at 1012.3 - 4 = 1008.3 ms, against 996 ms for the reference, which gives the
  // 12.3 ms.
  TDelayCalcStream FTargetStream{1012300000};
  TDelayCalcEndpoint* FReference = nullptr;
  TDelayCalcEndpoint* FTarget = nullptr;
  // What Make created and the test has not deleted itself, newest at the front.
  std::vector<TObject*> FFreeFirst;
};

// --- Factor kinds -------------------------------------------------------------------------

TEST_F(DelayCalcFixture, AmbienceFactorGivesDistanceOverTheSpeedOfSound) {
  auto* calc = CalcMake(false);
  auto* ambience = Make<TkyxMediaStreamDelayFactor_Ambience>();
  TDelayCalcEntry* entry = EntryAdd(calc, ambience);
  // Read from the factor's own air instead of written as a constant, so the exact comparisons
  // below do not depend on the formula used for the air.
  const double speed = ambience->AirConditionsGet()->Speed__m_per_secGet();
  // The default air, 20 °C, dry, 101.325 kPa: close to 343 m/s.
  ASSERT_NEAR(speed, 343.0, 0.5);
  struct TCase {
    double Distance__m;
    double Expected__ms;
  };
  // A distance of 0 and a negative distance both give 0 ms, so a factor cannot shorten the delay.
  // At about 343 m/s, 3.43 m come to about 10 ms and 17.15 m to about 50 ms.
  const TCase cases[] = {
      {3.43, 3.43 / speed * 1000.0}, {0.0, 0.0}, {-1.0, 0.0}, {17.15, 17.15 / speed * 1000.0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Distance__m);
    ambience->Distance__mSet(c.Distance__m);
    // Initialising after each new distance keeps the cases independent: none of them relies on
    // DurationAdd noticing the change by itself.
    ASSERT_TRUE(entry->CalculatorInitialize(calc));
    // Starting at 0.5 shows that DurationAdd adds to the sum and does not overwrite it.
    double sum = 0.5;
    ASSERT_TRUE(entry->DurationAdd(calc, sum));
    EXPECT_DOUBLE_EQ(sum, 0.5 + c.Expected__ms);
    // The last used duration is the entry's own share, without the 0.5 that was in the sum before.
    EXPECT_DOUBLE_EQ(entry->DurationLastUsed__msGet(), sum - 0.5);
  }
  ambience->Distance__mSet(3.43);
  entry->CalculatorInitialize(calc);
  // The tolerance covers the range allowed for the speed above: 3.43 m take 10.015 ms at 342.5 m/s
  // and 9.985 ms at 343.5 m/s.
  EXPECT_NEAR(entry->Duration__msGet(), 10.0, 0.02);

  // The air decides the speed: at 30 °C sound is faster, the delay shorter.
  ambience->AirConditionsGet()->AirTemperature__degrees_CSet(30);
  const double warmer = ambience->AirConditionsGet()->Speed__m_per_secGet();
  EXPECT_GT(warmer, speed);
  entry->CalculatorInitialize(calc);
  EXPECT_DOUBLE_EQ(entry->Duration__msGet(), 3.43 / warmer * 1000.0);
}

TEST_F(DelayCalcFixture, ManualFactorPicksUpAChangeOnlyBeyondItsStep) {
  auto* calc = CalcMake(false);
  auto* manual = Make<TkyxMediaStreamDelayFactor_Manual>();
  TDelayCalcEntry* entry = EntryAdd(calc, manual);
  struct TCase {
    double To__ms;
    bool PickedUp;  // n = Ceil(960 × (to − 1)); picked up when Round(n / 5) is not 0
  };
  // Ceil makes the step uneven. Upwards the change must exceed 2/960 ms: 1.002 gives 1.92, so n =
  // 2 and 2/5 rounds to 0, while 1.0022 gives 2.112, so n = 3 and 3/5 rounds to 1. Downwards it
  // takes a full 3/960 ms: a change of -2.5/960 still gives n = -2.
  const TCase cases[] = {
      {1.002, false},             // n = 2
      {1.0022, true},             // n = 3
      {1.0 + 1.95 / 960, false},  // n = 2
      {1.0 + 2.05 / 960, true},   // n = 3
      {0.998, false},             // n = -1
      {1.0 - 3.0 / 960, true},    // n = -3
      {1.0 - 2.5 / 960, false},   // n = -2
      {5.0, true},
      {1.0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.To__ms);
    // Initialising at 1.0 sets the value the entry works with. The next change is made without
    // initialising, so DurationAdd alone decides whether to take it over.
    manual->Duration__msSet(1.0);
    ASSERT_TRUE(entry->CalculatorInitialize(calc));
    manual->Duration__msSet(c.To__ms);
    double sum = 0;
    entry->DurationAdd(calc, sum);
    EXPECT_DOUBLE_EQ(sum, c.PickedUp ? c.To__ms : 1.0);
    // Initialising again always takes the set value.
    entry->CalculatorInitialize(calc);
    // DurationAdd accumulates, so the sum must start from 0 again for the second reading.
    sum = 0;
    entry->DurationAdd(calc, sum);
    EXPECT_DOUBLE_EQ(sum, c.To__ms);
  }
}

TEST_F(DelayCalcFixture, ManualFactorUpdateAndUpdateToMinimal) {
  auto* manual = Make<TkyxMediaStreamDelayFactor_Manual>();
  struct TCase {
    bool ActiveBefore;
    double Before__ms;
    bool Minimal;
    double Requested__ms;
    bool Active;
    double Expected__ms;
  };
  // The rows show that UpdateToMinimal takes the smaller of old and requested value only if the
  // factor was active before: 2 against 5 stays 2, 2 against 1 becomes 1. From an inactive factor
  // the old 2 does not count and 5 is taken. The new active state plays no part in that choice, as
  // the row with 2, 5 and false shows. Plain Update takes the request as it is.
  const TCase cases[] = {
      {true, 2.0, false, 5.0, true, 5.0},  {true, 2.0, true, 5.0, true, 2.0},  {true, 2.0, true, 1.0, true, 1.0},
      {false, 2.0, true, 5.0, true, 5.0},  {true, 2.0, true, 5.0, false, 2.0}, {false, 2.0, false, 3.0, false, 3.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ActiveBefore << " " << c.Minimal << " " << c.Requested__ms);
    // Update serves as the setter for the starting state, since it stores both value and activity
    // without comparing them to the old ones.
    manual->Update(c.Before__ms, c.ActiveBefore);
    if (c.Minimal)
      manual->UpdateToMinimal(c.Requested__ms, c.Active);
    else
      manual->Update(c.Requested__ms, c.Active);
    EXPECT_EQ(manual->Duration__msGet(), c.Expected__ms);
    EXPECT_EQ(manual->ActiveGet(), c.Active);
  }
}

TEST_F(DelayCalcFixture, FactorsAnnounceResetAndAssignTheirSettings) {
  auto* system = Make<TkyxMediaStreamDelayFactor_System>();
  auto* ambience = Make<TkyxMediaStreamDelayFactor_Ambience>();
  auto* manual = Make<TkyxMediaStreamDelayFactor_Manual>();
  EXPECT_TRUE(system->ActiveGet());
  EXPECT_TRUE(ambience->ActiveGet());
  EXPECT_TRUE(manual->ActiveGet());

  TDelayCalcChangeLog systemLog(system), ambienceLog(ambience), manualLog(manual);
  // The first call changes the value and is announced; the second repeats it and must stay silent.
  // The same pattern is used for the duration and the distance below.
  system->EndpointSet(TDelayCalc::erTarget);
  system->EndpointSet(TDelayCalc::erTarget);
  system->LatencyComponentSet(kyxmslcCodec);
  system->ActiveSet(false);
  EXPECT_EQ(systemLog.Take(), (std::vector<std::string>{"Endpoint", "LatencyComponent", "Active"}));
  manual->Duration__msSet(4.5);
  manual->Duration__msSet(4.5);
  EXPECT_EQ(manualLog.Take(), (std::vector<std::string>{"Duration__ms"}));
  ambience->Distance__mSet(2.0);
  ambience->Distance__mSet(2.0);
  // The distance is announced as "*" and not under its own name, so a listener of this factor
  // cannot filter for a single setting.
  EXPECT_EQ(ambienceLog.Take(), (std::vector<std::string>{"*"}));
  // Any change of its air is announced as a change of everything.
  ambience->AirConditionsGet()->AirTemperature__degrees_CSet(25);
  const std::vector<std::string> airNames = ambienceLog.Take();
  // How many announcements one change of the air causes is left open. Without this check the loop
  // below would also pass on an empty list.
  ASSERT_FALSE(airNames.empty());
  for (const std::string& name : airNames) EXPECT_EQ(name, "*");

  // Assign: Active and the settings of the kind; across kinds only Active.
  auto* systemCopy = Make<TkyxMediaStreamDelayFactor_System>();
  systemCopy->Assign(system);
  EXPECT_FALSE(systemCopy->ActiveGet());
  EXPECT_EQ(systemCopy->EndpointGet(), TDelayCalc::erTarget);
  EXPECT_EQ(systemCopy->LatencyComponentGet(), kyxmslcCodec);
  auto* ambienceCopy = Make<TkyxMediaStreamDelayFactor_Ambience>();
  ambienceCopy->Assign(ambience);
  EXPECT_EQ(ambienceCopy->Distance__mGet(), 2.0);
  EXPECT_EQ(ambienceCopy->AirConditionsGet()->AirTemperature__degrees_CGet(), 25.0);
  // The copy gets the values of the air but keeps its own air object, so later changes to one
  // factor do not reach the other.
  EXPECT_NE(ambienceCopy->AirConditionsGet(), ambience->AirConditionsGet());
  auto* manualCopy = Make<TkyxMediaStreamDelayFactor_Manual>();
  // The source is an inactive system factor: its Active = false is taken over, while the duration
  // stays at 0 because the source has none to give.
  manualCopy->Assign(system);
  EXPECT_FALSE(manualCopy->ActiveGet());
  EXPECT_EQ(manualCopy->Duration__msGet(), 0.0);
  manualCopy->Assign(manual);
  EXPECT_TRUE(manualCopy->ActiveGet());
  EXPECT_EQ(manualCopy->Duration__msGet(), 4.5);
  // Setting the air copies it; nothing is ignored.
  ambienceCopy->AirConditionsSet(nullptr);
  // Passing null leaves the air as it was, at the 25 °C copied before.
  EXPECT_EQ(ambienceCopy->AirConditionsGet()->AirTemperature__degrees_CGet(), 25.0);

  // Reset: inactive, and the kind's value back to 0.
  system->ActiveSet(true);
  system->Reset();
  ambience->Reset();
  manual->Reset();
  EXPECT_FALSE(system->ActiveGet());
  // Reset leaves the endpoint role alone; a system factor keeps pointing at the target.
  EXPECT_EQ(system->EndpointGet(), TDelayCalc::erTarget);
  EXPECT_FALSE(ambience->ActiveGet());
  EXPECT_EQ(ambience->Distance__mGet(), 0.0);
  EXPECT_FALSE(manual->ActiveGet());
  EXPECT_EQ(manual->Duration__msGet(), 0.0);
}

// --- Entries and the list ------------------------------------------------------------------

TEST_F(DelayCalcFixture, InactiveEntriesAndFactorsAddNothing) {
  auto* calc = CalcMake(false);
  auto* manual = Make<TkyxMediaStreamDelayFactor_Manual>();
  manual->Duration__msSet(3.0);
  TDelayCalcEntry* entry = EntryAdd(calc, manual);
  ASSERT_TRUE(entry->CalculatorInitialize(calc));
  double sum = 1.0;
  ASSERT_TRUE(entry->DurationAdd(calc, sum));
  EXPECT_EQ(sum, 4.0);
  EXPECT_EQ(entry->DurationLastUsed__msGet(), 3.0);

  manual->ActiveSet(false);
  sum = 1.0;
  // An inactive factor makes DurationAdd return false and leave the sum untouched, so callers may
  // pass a running total without saving it first.
  EXPECT_FALSE(entry->DurationAdd(calc, sum));
  EXPECT_FALSE(entry->CalculatorInitialize(calc));
  EXPECT_EQ(sum, 1.0);
  // Switching off the factor leaves the entry's last used duration at 3. Switching off the entry
  // itself, further down, sets it to 0.
  EXPECT_EQ(entry->DurationLastUsed__msGet(), 3.0);

  manual->ActiveSet(true);
  // Created after the factor is active again, so the log holds the entry's change and not the
  // factor's.
  TDelayCalcChangeLog log(calc->FactorsGet());
  entry->ActiveSet(false);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Active"}));
  EXPECT_EQ(entry->DurationLastUsed__msGet(), 0.0);
  EXPECT_FALSE(entry->DurationAdd(calc, sum));
  EXPECT_EQ(sum, 1.0);

  // An entry without factor takes no part either.
  TDelayCalcEntry* empty = calc->FactorsGet()->Add();
  EXPECT_FALSE(empty->CalculatorInitialize(calc));
  EXPECT_FALSE(empty->DurationAdd(calc, sum));
  // The static check accepts null and treats it as inactive, so a caller need not test the pointer
  // first.
  EXPECT_FALSE(TDelayCalcEntry::ActiveGetC(nullptr));
}

TEST_F(DelayCalcFixture, EntryFollowsItsFactorAndNamesItself) {
  auto* calc = CalcMake(false);
  auto* first = Make<TkyxMediaStreamDelayFactor_Manual>();
  auto* second = Make<TkyxMediaStreamDelayFactor_Manual>();
  first->SetName("dfElectrical");
  TDelayCalcEntry* entry = calc->FactorsGet()->Add();
  // The name is chosen in three stages: the class name while there is no factor, then "(df) - "
  // with the factor's name, and a display name set by hand before either of them.
  EXPECT_EQ(entry->DisplayName(), "TkyxMediaStreamDelayCalculatorFactor");
  entry->FactorSet(first);
  EXPECT_EQ(entry->DisplayName(), "(df) - dfElectrical");
  entry->SetDisplayName("Electrical");
  EXPECT_EQ(entry->DisplayName(), "Electrical");

  // The list hears its entries' factors; a replaced factor is no longer heard.
  TDelayCalcChangeLog log(calc->FactorsGet());
  first->Duration__msSet(1.5);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Duration__ms"}));
  entry->FactorSet(second);
  // Throws away what the replacement itself announced, so the next check sees only the effect of
  // the old factor's change.
  log.Take();
  first->Duration__msSet(2.5);
  EXPECT_TRUE(log.Take().empty());
  second->ActiveSet(false);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Active"}));

  // A freed factor leaves the entry empty.
  FFreeFirst.erase(std::find(FFreeFirst.begin(), FFreeFirst.end(), second));
  delete second;
  EXPECT_EQ(entry->FactorGet(), nullptr);

  // Assign copies Active and Factor.
  TDelayCalcEntry* other = calc->FactorsGet()->Add();
  entry->FactorSet(first);
  entry->ActiveSet(false);
  other->Assign(entry);
  EXPECT_EQ(other->FactorGet(), first);
  EXPECT_FALSE(other->ActiveGet());
}

TEST_F(DelayCalcFixture, FactorLookupsAndElementNotFound) {
  auto* calc = CalcMake(false);
  auto* listed = Make<TkyxMediaStreamDelayFactor_Manual>();
  auto* unlisted = Make<TkyxMediaStreamDelayFactor_Manual>();
  // An entry without a factor stands in front, so the lookups must get past it and cannot succeed
  // by simply returning the first entry.
  calc->FactorsGet()->Add();
  TDelayCalcEntry* entry = EntryAdd(calc, listed);
  TDelayCalc::_tFactors* list = calc->FactorsGet();

  TDelayCalcEntry* found = nullptr;
  EXPECT_TRUE(list->ByFactorLookup(listed, found));
  EXPECT_EQ(found, entry);
  EXPECT_FALSE(list->ByFactorLookup(unlisted, found));
  // For a factor that is not in the list, the caller's default comes back instead of an exception.
  EXPECT_EQ(list->ByFactorGetDef(unlisted, entry), entry);
  EXPECT_EQ(list->ByFactor(listed), entry);
  EXPECT_EQ(calc->_FactorGet(listed), entry);
  // The three calls must fail alike. IsFactorActive belongs here because `unlisted` is still
  // active at this point; below, switched off, the same factor gives false without a lookup.
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { list->ByFactor(unlisted); }, [&] { calc->_FactorGet(unlisted); }, [&] { calc->IsFactorActive(unlisted); }}) {
    // Caught by hand because the message is checked too, not just the type of the exception.
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), "Element not found");
    }
  }

  // Looked up only for an assigned, active factor.
  EXPECT_FALSE(calc->IsFactorActive(nullptr));
  unlisted->ActiveSet(false);
  EXPECT_FALSE(calc->IsFactorActive(unlisted));
  EXPECT_TRUE(calc->IsFactorActive(listed));
  entry->ActiveSet(false);
  // Here the factor is active and listed, but its entry is not: both have to be active for a yes.
  EXPECT_FALSE(calc->IsFactorActive(listed));
}

TEST_F(DelayCalcFixture, FactorsSetCopiesOnlyAListThatDoesNotMatch) {
  auto* calc = CalcMake(false);
  auto* manual = Make<TkyxMediaStreamDelayFactor_Manual>();
  auto* other = Make<TkyxMediaStreamDelayFactor_Manual>();
  EntryAdd(calc, manual);
  TDelayCalcChangeLog log(calc);
  // Stands on its own, outside any calculator, and is therefore deleted by the test at its end.
  auto* source = Create<TDelayCalc::_tFactors>();
  TDelayCalcEntry* sourceEntry = source->Add();
  sourceEntry->FactorSet(manual);
  // The source equals the calculator's list, with the same factor and the same activity, so
  // nothing is copied and nothing announced.
  calc->FactorsSet(source);
  EXPECT_TRUE(log.Take().empty());

  // The changes pile up on one source: an inactive entry, then another factor in it, then a second
  // entry without a factor. As the calculator has caught up after each step, the next comparison
  // finds exactly one difference.
  const std::vector<std::function<void()>> differences = {
      [&] { sourceEntry->ActiveSet(false); },
      [&] { sourceEntry->FactorSet(other); },
      [&] { source->Add(); },
  };
  for (size_t i = 0; i < differences.size(); ++i) {
    SCOPED_TRACE(i);
    differences[i]();
    calc->FactorsSet(source);
    // One announcement for the whole list, however many entries were copied.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Factors"}));
    ASSERT_EQ(calc->FactorsGet()->Count(), source->Count());
    for (int32_t j = 0; j < source->Count(); ++j) {
      EXPECT_EQ(calc->FactorsGet()->ItemGet(j)->FactorGet(), source->ItemGet(j)->FactorGet());
      EXPECT_EQ(calc->FactorsGet()->ItemGet(j)->ActiveGet(), source->ItemGet(j)->ActiveGet());
    }
    // The entries are copies that share the factor, not the source's own entries; the source can
    // be deleted without touching the calculator.
    EXPECT_NE(calc->FactorsGet()->ItemGet(0), source->ItemGet(0));
  }
  delete source;
}

// --- The calculator on endpoint statistics -------------------------------------------------

TEST_F(DelayCalcFixture, TotalIsTheInnerCalculatorsDelayPlusTheFactorSumOnceReady) {
  TDelayCalc* calc = CalcMake();
  auto* ambience = Make<TkyxMediaStreamDelayFactor_Ambience>();
  auto* manual = Make<TkyxMediaStreamDelayFactor_Manual>();
  auto* idle = Make<TkyxMediaStreamDelayFactor_Manual>();
  ambience->Distance__mSet(3.43);
  manual->Duration__msSet(1.25);
  // Large enough that the total would be far off if the inactive factor were counted.
  idle->Duration__msSet(100);
  idle->ActiveSet(false);
  EntryAdd(calc, ambience);
  EntryAdd(calc, manual);
  EntryAdd(calc, idle);
  // Bound endpoints alone are not enough: without attached statistics the state stays at reset and
  // the total is 0.
  EXPECT_EQ(calc->State(), TDelayCalc::sscReset);
  EXPECT_EQ(calc->TotalByReferencePosition__ms(48000), 0.0);

  Attach();
  EXPECT_EQ(calc->State(), TDelayCalc::sscAccumulating);
  EXPECT_EQ(calc->TotalByReferencePosition__ms(48000), 0.0);
  // Not ready while one endpoint's stream is inactive.
  FTarget->StreamActive = false;
  // Both collectors get ready and a refresh passes, so the target's inactive stream is the one
  // thing that holds the calculator back.
  FeedAndTick(calc);
  EXPECT_EQ(calc->State(), TDelayCalc::sscAccumulating);
  EXPECT_EQ(calc->TotalByReferencePosition__ms(48000), 0.0);
  FTarget->StreamActive = true;
  // Setting the flag announces nothing; time has to move on for the next refresh to see it.
  FClock->Advance(std::chrono::milliseconds(50));
  ASSERT_EQ(calc->State(), TDelayCalc::sscReady);

  const double sum = 3.43 / ambience->AirConditionsGet()->Speed__m_per_secGet() * 1000.0 + 1.25;
  // Positions are in frames here, not bytes: 48000 is one second at 48 kHz. 123457 is no multiple
  // of the 192 frames per sample, so the position must be interpolated in time.
  for (int64_t position : {int64_t{0}, int64_t{48000}, int64_t{123457}}) {
    SCOPED_TRACE(position);
    const double total = calc->TotalByReferencePosition__ms(position);
    EXPECT_NEAR(total, InnerExpected(position, sum), 1e-9);
    // Against the streams themselves: the reference's position in time,
    // less the target's position 0, plus the factors.
    const double analytic =
        (FReferenceStream.Zero__sec() + static_cast<double>(position) / 48000.0 - FTargetStream.Zero__sec()) * 1000.0 +
        sum;
    // Looser than the comparison with the inner calculator, since the analysers estimate the
    // timing from samples while this value is computed from the streams' definition.
    EXPECT_NEAR(total, analytic, 0.01);
  }
  // The same sum with rounded numbers, 998.95 ms. The tolerance combines the 0.02 ms allowed for
  // taking the ambience as 10 ms with the 0.01 ms of the analysers.
  EXPECT_NEAR(calc->TotalByReferencePosition__ms(48000), 1000.0 - 12.3 + 10.0 + 1.25, 0.03);

  // Removing the statistics outdates the calculator.
  FTarget->StreamingStatisticsGet()->Detach();
  // Losing statistics leads to outdated, not back to reset, and the total returns to 0 instead of
  // keeping its last value.
  EXPECT_EQ(calc->State(), TDelayCalc::sscOutdated);
  EXPECT_EQ(calc->TotalByReferencePosition__ms(48000), 0.0);
}

TEST_F(DelayCalcFixture, SystemFactorsSetTheCodecLatenciesAndNeverAdd) {
  TDelayCalc* calc = CalcMake();
  auto* output = Make<TkyxMediaStreamDelayFactor_System>();
  auto* input = Make<TkyxMediaStreamDelayFactor_System>();
  auto* silent = Make<TkyxMediaStreamDelayFactor_System>();
  // The role decides which latency a factor supplies: the reference's goes to the codec output,
  // the target's to the codec input.
  output->EndpointSet(TDelayCalc::erReference);
  input->EndpointSet(TDelayCalc::erTarget);
  silent->EndpointSet(TDelayCalc::erReference);
  silent->ActiveSet(false);
  TDelayCalcEntry* outputEntry = EntryAdd(calc, output);
  TDelayCalcEntry* inputEntry = EntryAdd(calc, input);
  EntryAdd(calc, silent);
  // Set before Attach, because the calculator takes the latencies over when the statistics arrive.
  FReferenceStream.Latency__ms = 2.5;
  FTargetStream.Latency__ms = 0.75;
  Attach();
  EXPECT_EQ(calc->CalculatorGet()->CodecLatency_Output__ms(), 2.5);
  EXPECT_EQ(calc->CalculatorGet()->CodecLatency_Input__ms(), 0.75);
  EXPECT_EQ(outputEntry->Duration__msGet(), 2.5);
  EXPECT_EQ(inputEntry->Duration__msGet(), 0.75);

  FeedAndTick(calc);
  ASSERT_TRUE(calc->IsReady());
  // The latencies enter through the inner calculator and the extra delay is 0. If the factors also
  // added their durations, the total would count the latencies twice.
  EXPECT_NEAR(calc->TotalByReferencePosition__ms(4800), InnerExpected(4800, 0.0, 2.5, 0.75), 1e-9);
  // Duration reports the latency of 2.5, while the last used duration stays 0 because nothing was
  // added to the sum.
  EXPECT_EQ(outputEntry->DurationLastUsed__msGet(), 0.0);
  EXPECT_EQ(inputEntry->DurationLastUsed__msGet(), 0.0);

  // A latency the statistics do not know leaves the last one in place.
  FReferenceStream.Latency__ms = 9.0;
  FReferenceStream.LatencyResult = E_FAIL;
  // Attaching again makes the calculator ask for the latency once more, this time with a failing
  // answer.
  FReference->StreamingStatisticsGet()->Detach();
  FReference->StreamingStatisticsGet()->Attach(IRef<IkyxMediaStreamStatistics>(&FReferenceStream));
  EXPECT_EQ(calc->CalculatorGet()->CodecLatency_Output__ms(), 2.5);
  EXPECT_EQ(outputEntry->Duration__msGet(), 2.5);
}

TEST_F(DelayCalcFixture, SystemFactorOfAnUnboundRoleWaitsForItsEndpoint) {
  // The statistics of the reference arrive while the target is unbound; the
  // target's factor then takes its latency when the target comes.
  auto* calc = Make<TDelayCalc>();
  auto* input = Make<TkyxMediaStreamDelayFactor_System>();
  input->EndpointSet(TDelayCalc::erTarget);
  TDelayCalcEntry* entry = EntryAdd(calc, input);
  FTargetStream.Latency__ms = 1.5;
  Attach();
  EXPECT_NO_THROW(calc->ReferenceSet(FReference));
  // One bound endpoint with attached statistics is enough to start accumulating; becoming ready
  // needs both.
  EXPECT_EQ(calc->State(), TDelayCalc::sscAccumulating);
  EXPECT_EQ(calc->CalculatorGet()->CodecLatency_Input__ms(), 0.0);
  calc->TargetSet(FTarget);
  EXPECT_EQ(entry->Duration__msGet(), 1.5);
  EXPECT_EQ(calc->CalculatorGet()->CodecLatency_Input__ms(), 1.5);
}

TEST_F(DelayCalcFixture, BindingJoinsAndLeavesTheEndpointsStatistics) {
  // Two calculators share the endpoints, so removing one registration can be told apart from
  // clearing the whole client list.
  TDelayCalc* first = CalcMake();
  TDelayCalc* second = CalcMake();
  EXPECT_EQ(ClientCount(FReference, first), 1);
  EXPECT_EQ(ClientCount(FReference, second), 1);
  EXPECT_EQ(ClientCount(FTarget, first), 1);

  // Unbinding one calculator leaves the other registered.
  first->ReferenceSet(nullptr);
  EXPECT_EQ(ClientCount(FReference, first), 0);
  EXPECT_EQ(ClientCount(FReference, second), 1);
  EXPECT_EQ(first->ReferenceGet(), nullptr);
  EXPECT_EQ(first->EndpointGet(TDelayCalc::erTarget), FTarget);

  // One endpoint under both roles is one registration, kept while either
  // role still holds it.
  first->ReferenceSet(FTarget);
  // The endpoint now fills both roles, yet a second registration would bring the count to 2.
  EXPECT_EQ(ClientCount(FTarget, first), 1);
  first->TargetSet(nullptr);
  EXPECT_EQ(ClientCount(FTarget, first), 1);
  // Replacing the reference takes the last role from FTarget, and with it the registration.
  first->ReferenceSet(FReference);
  EXPECT_EQ(ClientCount(FTarget, first), 0);
  EXPECT_EQ(ClientCount(FReference, first), 1);

  // Binding an endpoint whose statistics are attached starts accumulating
  // at once, with the factors initialised.
  auto* manual = Make<TkyxMediaStreamDelayFactor_Manual>();
  manual->Duration__msSet(0.5);
  TDelayCalc* third = Make<TDelayCalc>();
  TDelayCalcEntry* entry = EntryAdd(third, manual);
  Attach();
  // Statistics attached to endpoints this calculator does not hold leave its state alone.
  EXPECT_EQ(third->State(), TDelayCalc::sscReset);
  third->TargetSet(FTarget);
  EXPECT_EQ(third->State(), TDelayCalc::sscAccumulating);
  EXPECT_EQ(entry->Duration__msGet(), 0.5);

  // A freed calculator leaves the statistics' clients.
  FFreeFirst.erase(std::find(FFreeFirst.begin(), FFreeFirst.end(), second));
  delete second;
  // An index of -1 means that the list no longer contains it.
  EXPECT_EQ(FReference->StreamingStatisticsGet()->Clients()->IndexOf(second), -1);
  EXPECT_EQ(FTarget->StreamingStatisticsGet()->Clients()->IndexOf(second), -1);
  EXPECT_EQ(ClientCount(FReference, first), 1);

  // A freed endpoint empties its role; the calculator binds anew.
  auto* passing = Create<TDelayCalcEndpoint>(nullptr);
  first->TargetSet(passing);
  EXPECT_EQ(first->TargetGet(), passing);
  delete passing;
  EXPECT_EQ(first->TargetGet(), nullptr);
  first->TargetSet(FTarget);
  EXPECT_EQ(ClientCount(FTarget, first), 1);
}

TEST_F(DelayCalcFixture, ReadyNeedsBothEndpointsBound) {
  TDelayCalc* calc = Make<TDelayCalc>();
  // With an interval of 0, FeedAndTick moves the clock by 0 ms, so the explicit calls to Update
  // drive the calculator in this test.
  calc->RefreshInterval__msSet(0);
  calc->ReferenceSet(FReference);
  Attach();
  // Feeds the reference alone, bounded like the loop in FeedAndTick, so that the unbound target is
  // what stands between the calculator and being ready.
  for (double until = 100; !FReferenceStream.ReadyCheck() && until < 20000; until += 100) FReferenceStream.Feed(until);
  ASSERT_TRUE(FReferenceStream.ReadyCheck());
  EXPECT_THROW(calc->Update(), EAssertionFailed);
  calc->TargetSet(FTarget);
  // Its time limit starts from 0 again: the target's stream catches up, while the reference's
  // skips the samples it has already logged.
  FeedAndTick(calc);
  calc->Update();
  EXPECT_TRUE(calc->IsReady());
}

TEST_F(DelayCalcFixture, SampleRateChoosesTheInnerCalculatorsRate) {
  TDelayCalc* calc = CalcMake(false);
  EXPECT_EQ(calc->SampleRateGet(), TDelayCalc::srsOriginal);
  EXPECT_TRUE(calc->CalculatorGet()->SampleRateOriginalUse());
  TDelayCalcChangeLog log(calc);
  // Set twice, announced once, and the choice is passed straight on to the inner calculator.
  calc->SampleRateSet(TDelayCalc::srsActual);
  calc->SampleRateSet(TDelayCalc::srsActual);
  EXPECT_FALSE(calc->CalculatorGet()->SampleRateOriginalUse());
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"SampleRate"}));
}

// --- Templates ---------------------------------------------------------------------------

// One followed setting: sets variant 0, 1 or 2 of its value and reads it
// back as text.
struct TDelayCalcSetting {
  // Also the key of the saved values, and the name by which the one silently changing setting is
  // picked out.
  const char* Name;
  std::function<void(TDelayCalc*, int)> Set;
  // Text lets settings of different types be compared and stored in one map.
  std::function<std::string(TDelayCalc*)> Get;
};

TEST_F(DelayCalcFixture, TemplateIsCopiedAndEachAnnouncedSettingCopiedAgain) {
  auto* factorA = Make<TkyxMediaStreamDelayFactor_Manual>();
  auto* factorB = Make<TkyxMediaStreamDelayFactor_Manual>();
  factorA->SetName("A");
  factorB->SetName("B");
  // Lists for the Factors setting: [A], [B, B], [A inactive].
  std::vector<TDelayCalc::_tFactors*> lists;
  for (int variant = 0; variant < 3; ++variant) {
    auto* list = Create<TDelayCalc::_tFactors>();
    if (variant == 0) list->Add()->FactorSet(factorA);
    if (variant == 1) {
      // The same factor stands in the list twice, which gives variant 1 a different length as well
      // as a different factor.
      list->Add()->FactorSet(factorB);
      list->Add()->FactorSet(factorB);
    }
    if (variant == 2) {
      TDelayCalcEntry* e = list->Add();
      e->FactorSet(factorA);
      e->ActiveSet(false);
    }
    lists.push_back(list);
  }
  // Variant 0 must read differently from variants 1 and 2, while those two may coincide: Active is
  // false for both, SampleRate is srsActual for both. The calculator's other settings are moved
  // from 0 to 1 and the template's tested one from 0 to 2, so 1 is never compared with 2.
  const std::vector<TDelayCalcSetting> settings = {
      {"Active", [](TDelayCalc* c, int v) { c->ActiveSet(v == 0); },
       [](TDelayCalc* c) { return std::to_string(c->ActiveGet()); }},
      {"DurationInitMin__ms", [](TDelayCalc* c, int v) { c->DurationInitMin__msSet(100 + v); },
       [](TDelayCalc* c) { return std::to_string(c->DurationInitMin__msGet()); }},
      {"DurationMax__ms", [](TDelayCalc* c, int v) { c->DurationMax__msSet(200 + v); },
       [](TDelayCalc* c) { return std::to_string(c->DurationMax__msGet()); }},
      {"HistoryDepthMin__ms", [](TDelayCalc* c, int v) { c->HistoryDepthMin__msSet(300 + v); },
       [](TDelayCalc* c) { return std::to_string(c->HistoryDepthMin__msGet()); }},
      {"UpdateIntervalMin__ms", [](TDelayCalc* c, int v) { c->UpdateIntervalMin__msSet(5 + v); },
       [](TDelayCalc* c) { return std::to_string(c->UpdateIntervalMin__msGet()); }},
      {"RefreshInterval__ms", [](TDelayCalc* c, int v) { c->RefreshInterval__msSet(30 + v); },
       [](TDelayCalc* c) { return std::to_string(c->RefreshInterval__msGet()); }},
      {"Factors", [&](TDelayCalc* c, int v) { c->FactorsSet(lists[v]); },
       [](TDelayCalc* c) {
         // The three lists read "A+ ", "B+ B+ " and "A- ". The name is taken from the factor
         // without a null check, so each entry in these lists needs a factor.
         std::string text;
         for (TDelayCalcEntry* e : *c->FactorsGet())
           text += e->FactorGet()->Name() + (e->ActiveGet() ? "+" : "-") + " ";
         return text;
       }},
      {"SampleRate", [](TDelayCalc* c, int v) { c->SampleRateSet(v == 0 ? TDelayCalc::srsOriginal : TDelayCalc::srsActual); },
       [](TDelayCalc* c) { return std::to_string(c->SampleRateGet()); }},
  };

  for (const TDelayCalcSetting& tested : settings) {
    SCOPED_TRACE(tested.Name);
    // A new pair for each setting, so no value or link from the previous round carries over.
    auto* templ = Make<TDelayCalc>();
    auto* calc = Make<TDelayCalc>();
    // Variant 0 on the template, taken over when it is linked.
    for (const TDelayCalcSetting& s : settings) s.Set(templ, 0);
    calc->TemplateSet(templ);
    for (const TDelayCalcSetting& s : settings) EXPECT_EQ(s.Get(calc), s.Get(templ)) << s.Name;
    // Every other setting of the calculator moves away (variant 1); the
    // template's change (variant 2) brings only the tested one along.
    for (const TDelayCalcSetting& s : settings) {
      // The template still has variant 0 for these. If its change copied more than the tested
      // setting, they would fall back from 1 to 0 and differ from the saved values.
      if (&s != &tested) s.Set(calc, 1);
    }
    std::map<std::string, std::string> others;
    for (const TDelayCalcSetting& s : settings) others[s.Name] = s.Get(calc);
    // The calculator still holds variant 0 of this setting, so a change that did not arrive would
    // be seen.
    tested.Set(templ, 2);
    if (std::string(tested.Name) == "RefreshInterval__ms") {
      // The statistics client's refresh interval changes silently: the
      // calculator follows it only when the template announces it.
      EXPECT_NE(tested.Get(calc), tested.Get(templ));
      // Announced by hand on the template's behalf; the value is already set and only the notice
      // was lacking.
      PropertyChangedOf(templ, "RefreshInterval__ms");
    }
    EXPECT_EQ(tested.Get(calc), tested.Get(templ));
    for (const TDelayCalcSetting& s : settings) {
      if (&s != &tested) {
        EXPECT_EQ(s.Get(calc), others[s.Name]) << s.Name;
      }
    }
  }
  // The calculators hold copies of the lists, so the originals are freed here, after the last
  // setter has used them.
  for (TDelayCalc::_tFactors* list : lists) delete list;
}

TEST_F(DelayCalcFixture, TemplateDecidesWhatIsStoredAndCanBeLeft) {
  auto* templ = Make<TDelayCalc>();
  auto* calc = Make<TDelayCalc>();
  const char* const followed[] = {"Active",
                                  "DurationInitMin__ms",
                                  "DurationMax__ms",
                                  "HistoryDepthMin__ms",
                                  "UpdateIntervalMin__ms",
                                  "RefreshInterval__ms",
                                  "Factors",
                                  "SampleRate"};
  // Without a template the calculator's own values are what counts, so they are written out when
  // it is stored.
  for (const char* name : followed) EXPECT_TRUE(IsStoredProp(calc, GetPropInfo(calc, name))) << name;
  calc->TemplateSet(templ);
  // With a template linked, these values come from it and are left out; the link itself is stored
  // in their place.
  for (const char* name : followed) EXPECT_FALSE(IsStoredProp(calc, GetPropInfo(calc, name))) << name;
  EXPECT_TRUE(IsStoredProp(calc, GetPropInfo(calc, "Template")));
  EXPECT_EQ(GetPropInfo(calc, "SampleRate")->Default, TDelayCalc::srsOriginal);
  EXPECT_EQ(GetPropInfo(calc, "HistoryDepthMin__ms")->Default, 1000);

  // Left: the template's changes no longer reach the calculator.
  calc->TemplateSet(nullptr);
  templ->DurationMax__msSet(777);
  // Still the 0 taken over while linked, which shows that leaving the template also ends the
  // listening.
  EXPECT_EQ(calc->DurationMax__msGet(), 0u);
  for (const char* name : followed) EXPECT_TRUE(IsStoredProp(calc, GetPropInfo(calc, name))) << name;

  // A freed template leaves the link empty.
  calc->TemplateSet(templ);
  // Linking again copies the current values at once, including the change made while the two were
  // apart.
  EXPECT_EQ(calc->DurationMax__msGet(), 777u);
  FFreeFirst.erase(std::find(FFreeFirst.begin(), FFreeFirst.end(), templ));
  delete templ;
  EXPECT_EQ(calc->TemplateGet(), nullptr);

  // A calculator is not its own template.
  EXPECT_THROW(calc->TemplateSet(calc), EAssertionFailed);
  EXPECT_EQ(calc->TemplateGet(), nullptr);
}

}  // namespace
}  // namespace kyx
