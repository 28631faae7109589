// The analysis properties: values after creation, the setters' precision and
// announcements, the scale factors and their comparison, the fundamental's
// range, the history depth, the link to the trigger settings (relayed
// changes, the trigger's scale factor following its channel, the link
// emptying itself), copying, and the stored form.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamStorageTestUtil.h"

namespace kyx {
namespace {

using TRTAProps = TkyxMediaStreamRTAProperties;
using TRTAPropsTrigger = TkyxMediaStreamTriggerProperties;

// The caller owns the object through the unique_ptr. Locals die in reverse order of declaration,
// so a recorder declared after the object it watches goes first and can still unregister from it,
// and a trigger declared after the properties is freed while they may still link to it.
template <class T>
std::unique_ptr<T> RTAPropsNew() {
  return std::unique_ptr<T>(Create<T>());
}

// Records the announcements of one object.
class TRTAPropsRecorder : public TObject {
public:
  struct TEvent {
    // Compared by address and not dereferenced here, so an event may stay in the list after its
    // initiator has been freed.
    TObject* Initiator;
    std::string Name;
    // The memberwise comparison lets a test compare a whole list of events, initiators and order
    // included, with one EXPECT_EQ.
    bool operator==(const TEvent&) const = default;
  };
  // Registers at once, so whatever the object announces from here on is recorded. Tests that set
  // up values first create the recorder afterwards, which keeps the setup out of the list.
  explicit TRTAPropsRecorder(TkyxPersistent* AObject) : FObject(AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TRTAPropsRecorder::Changed));
  }
  // Unregisters by passing this recorder, which must happen while the object still lives. Without
  // it the object would keep a callback into a destroyed recorder.
  ~TRTAPropsRecorder() override {
    if (FObject != nullptr) FObject->PropertyChangeNotificationRemove(this);
  }
  // Needed when the watched object is freed before the recorder: it clears the pointer, so the
  // destructor does not call into the freed object. It does not unregister, so the object has to
  // go without announcing anything the test minds.
  void Detach() { FObject = nullptr; }

  // Drops the initiators and keeps the order, for checks where just the names matter.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TEvent& e : Events) names.push_back(e.Name);
    return names;
  }
  void Clear() { Events.clear(); }

  std::vector<TEvent> Events;
  // Called during each announcement (for checks of what observers see).
  std::function<void(const TEvent&)> OnEvent;

private:
  // The event is stored before OnEvent runs, so the callback gets a reference into Events. A
  // callback that clears the list or triggers another announcement may invalidate that reference
  // and must not use it afterwards.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    Events.push_back({AInitiator, AName});
    if (OnEvent) OnEvent(Events.back());
  }
  TkyxPersistent* FObject;
};

// Exact comparison is right here, because the factors are expected to be stored and handed on
// unchanged, not recalculated.
void RTAPropsExpectFactor(const TkyxScaleFactor& AActual, double AAddendum, double AMultiplier) {
  EXPECT_EQ(AActual.Addendum, AAddendum);
  EXPECT_EQ(AActual.Multiplier, AMultiplier);
}

// --- Values after creation and setters ---------------------------------------------------

TEST(kyxMediaStreamRTAProperties, ValuesAfterCreation) {
  auto props = RTAPropsNew<TRTAProps>();
  EXPECT_EQ(props->TimeWindow__msGet(), 200);
  EXPECT_EQ(props->ScopeTimeWindow__msGet(), 250);
  for (double v : {props->RMSTimeWeighting__msGet(), props->PeakAbsFSTimeWeighting__msGet(),
                   props->PeakAbsTimeWeighting__msGet(), props->DCTimeWeighting__msGet(),
                   props->IRW_Pretriggering__msGet(), props->IRW_TimeWindow__msGet(),
                   props->THD_MainFrequency__HzGet(), props->THD_MainFrequency__HzMinGet(),
                   props->THD_MainFrequency__HzMaxGet(), props->Impedance_R_cal_input__OhmGet(),
                   props->Impedance_R_sense__OhmGet()}) {
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(props->SpectrumFrequencyMax__HzGet(), 0u);
  EXPECT_EQ(props->TriggerGet(), nullptr);
  EXPECT_TRUE(props->ChannelScaleFactorsGet().Items.empty());
  // Fundamental 0 lies in the range [0, 0]: the getter answers the stored one.
  const TkyxRange<double> range = props->THD_MainFrequency__HzRangeGet();
  EXPECT_EQ(range.From_, 0);
  EXPECT_EQ(range.To_, 0);
  EXPECT_TRUE(range.flags.Empty());
}

// Every setter: a difference below its precision announces nothing; a
// larger one stores the value and announces the property's name once.
TEST(kyxMediaStreamRTAProperties, SettersIgnoreChangesBelowTheirPrecisionAndAnnounceTheOthers) {
  // Name serves twice: it labels the failing case and is the property name the announcement must
  // carry. Get and Set are member pointers or lambdas wrapped to one shape, so an integer property
  // fits the same table.
  struct TCase {
    const char* Name;
    std::function<bool(TRTAProps&, double)> Set;
    std::function<double(const TRTAProps&)> Get;
    double Start;
    double Ignored;    // a new value that counts as no change
    double Announced;  // the smallest kind of change that counts
  };
  // For the properties with a tolerance the step lies on either side of it: 5e-13 is ignored and
  // 5e-11 counts. Even the ignored values are distinct doubles (neighbours near 1000 are about
  // 1.1e-13 apart), so the setter really has a difference to judge. The exactly compared
  // properties use the start value itself as the ignored one.
  const TCase cases[] = {
      {"TimeWindow__ms", &TRTAProps::TimeWindow__msSet, &TRTAProps::TimeWindow__msGet, 200, 200.0000000000001,
       200.00000001},
      {"ScopeTimeWindow__ms", &TRTAProps::ScopeTimeWindow__msSet, &TRTAProps::ScopeTimeWindow__msGet, 250,
       250 + 5e-13, 250 + 5e-11},
      {"RMSTimeWeighting__ms", &TRTAProps::RMSTimeWeighting__msSet, &TRTAProps::RMSTimeWeighting__msGet, 25,
       25 + 5e-13, 25 + 5e-11},
      {"PeakAbsFSTimeWeighting__ms", &TRTAProps::PeakAbsFSTimeWeighting__msSet,
       &TRTAProps::PeakAbsFSTimeWeighting__msGet, 10, 10 + 5e-13, 10 + 5e-11},
      {"PeakAbsTimeWeighting__ms", &TRTAProps::PeakAbsTimeWeighting__msSet, &TRTAProps::PeakAbsTimeWeighting__msGet,
       10, 10 - 5e-13, 10 - 5e-11},
      {"DCTimeWeighting__ms", &TRTAProps::DCTimeWeighting__msSet, &TRTAProps::DCTimeWeighting__msGet, 100,
       100 + 5e-13, 100 + 5e-11},
      {"IRW_Pretriggering__ms", &TRTAProps::IRW_Pretriggering__msSet, &TRTAProps::IRW_Pretriggering__msGet, 2,
       2 + 5e-13, 2 + 5e-11},
      {"IRW_TimeWindow__ms", &TRTAProps::IRW_TimeWindow__msSet, &TRTAProps::IRW_TimeWindow__msGet, 50, 50 + 5e-13,
       50 + 5e-11},
      {"THD_MainFrequency__Hz", &TRTAProps::THD_MainFrequency__HzSet, &TRTAProps::THD_MainFrequency__HzGet, 1000,
       1000 + 5e-13, 1000 + 5e-11},
      {"THD_MainFrequency__HzMin", &TRTAProps::THD_MainFrequency__HzMinSet,
       &TRTAProps::THD_MainFrequency__HzMinGet, 900, 900 + 5e-13, 900 + 5e-11},
      {"THD_MainFrequency__HzMax", &TRTAProps::THD_MainFrequency__HzMaxSet,
       &TRTAProps::THD_MainFrequency__HzMaxGet, 1100, 1100 + 5e-13, 1100 + 5e-11},
      // Compared exactly: the next double counts.
      {"Impedance_R_cal_input__Ohm", &TRTAProps::Impedance_R_cal_input__OhmSet,
       &TRTAProps::Impedance_R_cal_input__OhmGet, 1000, 1000, std::nextafter(1000.0, 2000.0)},
      {"Impedance_R_sense__Ohm", &TRTAProps::Impedance_R_sense__OhmSet, &TRTAProps::Impedance_R_sense__OhmGet,
       0.1, 0.1, std::nextafter(0.1, 1.0)},
      {"SpectrumFrequencyMax__Hz",
       [](TRTAProps& p, double v) { return p.SpectrumFrequencyMax__HzSet(static_cast<uint32_t>(v)); },
       [](const TRTAProps& p) { return static_cast<double>(p.SpectrumFrequencyMax__HzGet()); }, 20000, 20000,
       20001},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto props = RTAPropsNew<TRTAProps>();
    // The result is not checked, because for the two window properties Start is already the value
    // after creation and this call changes nothing.
    c.Set(*props, c.Start);
    TRTAPropsRecorder recorder(props.get());
    // The ignored value comes first, while Start is still stored. The getter must then answer
    // exactly Start: a setter that stored the value silently would return false and record no
    // event, and still fail the next check.
    EXPECT_FALSE(c.Set(*props, c.Ignored));
    EXPECT_EQ(c.Get(*props), c.Start);
    EXPECT_TRUE(recorder.Events.empty());
    EXPECT_TRUE(c.Set(*props, c.Announced));
    EXPECT_EQ(c.Get(*props), c.Announced);
    // Comparing the whole list proves one announcement in total, with the properties object as
    // initiator: the ignored call before it added nothing.
    EXPECT_EQ(recorder.Events, (std::vector<TRTAPropsRecorder::TEvent>{{props.get(), c.Name}}));
  }
  // No setter checks its value.
  auto props = RTAPropsNew<TRTAProps>();
  // Callers therefore have to cope with negative windows; the history depth, for one, counts them
  // as none.
  EXPECT_TRUE(props->TimeWindow__msSet(-5));
  EXPECT_EQ(props->TimeWindow__msGet(), -5);
}

// --- Scale factors ----------------------------------------------------------------------

TEST(kyxMediaStreamRTAProperties, ScaleFactorOfAChannelOutsideTheListIsTheIdentity) {
  auto props = RTAPropsNew<TRTAProps>();
  // With an empty list even channel 0 gets the identity, Addendum 0 and Multiplier 1. A negative
  // index is answered the same way as one past the end, so a caller needs no range check.
  RTAPropsExpectFactor(props->ScaleFactorGet(0), 0, 1);
  props->ScaleFactorsUpdate({{0.5, 2}, {-0.25, 3}});
  RTAPropsExpectFactor(props->ScaleFactorGet(0), 0.5, 2);
  RTAPropsExpectFactor(props->ScaleFactorGet(1), -0.25, 3);
  RTAPropsExpectFactor(props->ScaleFactorGet(2), 0, 1);
  RTAPropsExpectFactor(props->ScaleFactorGet(5), 0, 1);
  RTAPropsExpectFactor(props->ScaleFactorGet(-1), 0, 1);
}

// The stored list is replaced (and "ScaleFactor" announced) only for a list
// that differs. Multipliers of the input calibration are volts per full
// scale (√2 × the gain correction behind the preamp), so they can lie far
// below 1: there a change counts relative to the Multiplier.
TEST(kyxMediaStreamRTAProperties, ScaleFactorListsCompareWithinTheirPrecision) {
  struct TCase {
    const char* What;
    std::vector<TkyxScaleFactor> Stored;
    std::vector<TkyxScaleFactor> New;
    bool Changes;
  };
  // About 1.41421 * 0.01 = 0.0141421. One dB less makes it about 0.0126, a change of some 11
  // percent, while 10 ppm of it is merely 1.4e-7.
  const double smallM = std::sqrt(2.0) * std::pow(10.0, -40.0 / 20);  // 40 dB of preamp gain
  // The two members are judged differently. An Addendum goes by its absolute difference: 0.001 to
  // 0.00105 is 5 percent and still no change. For a Multiplier the size matters: a step of 0.00005
  // is ignored at 2 but counts when starting from 0. A different length counts as a change even if
  // the extra factor is the identity.
  const TCase cases[] = {
      {"equal", {{0, 1}, {0, 2}}, {{0, 1}, {0, 2}}, false},
      {"a Multiplier 0.00005 off", {{0, 1}, {0, 2}}, {{0, 1}, {0, 2.00005}}, false},
      {"a Multiplier 0.0002 off", {{0, 1}, {0, 2}}, {{0, 1}, {0, 2.0002}}, true},
      {"an Addendum 0.00005 off", {{0.001, 1}}, {{0.00105, 1}}, false},
      {"an Addendum 0.0002 off", {{0.001, 1}}, {{0.0012, 1}}, true},
      {"one factor more", {{0, 1}}, {{0, 1}, {0, 1}}, true},
      {"one factor less", {{0, 1}, {0, 1}}, {{0, 1}}, true},
      {"from none to the identity", {}, {{0, 1}}, true},
      {"a small Multiplier 1 dB lower", {{0, smallM}}, {{0, smallM * std::pow(10.0, -1.0 / 20)}}, true},
      {"a small Multiplier 10 ppm off", {{0, smallM}}, {{0, smallM * (1 + 1e-5)}}, false},
      {"a Multiplier from 0 to 5e-5", {{0, 0}}, {{0, 5e-5}}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto props = RTAPropsNew<TRTAProps>();
    // Goes in before the recorder exists, so the list of names below holds the second update
    // alone.
    props->ScaleFactorsUpdate(TkyxScaleFactors(c.Stored));
    TRTAPropsRecorder recorder(props.get());
    EXPECT_EQ(props->ScaleFactorsUpdate(TkyxScaleFactors(c.New)), c.Changes);
    // An ignored list must leave the old factors untouched, so 2 stays 2 and does not become
    // 2.00005.
    const std::vector<TkyxScaleFactor>& expected = c.Changes ? c.New : c.Stored;
    const std::vector<TkyxScaleFactor>& items = props->ChannelScaleFactorsGet().Items;
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) RTAPropsExpectFactor(items[i], expected[i].Addendum, expected[i].Multiplier);
    EXPECT_EQ(recorder.Names(), c.Changes ? std::vector<std::string>{"ScaleFactor"} : std::vector<std::string>{});
  }
}

// --- Fundamental range -------------------------------------------------------------------

TEST(kyxMediaStreamRTAProperties, FundamentalRangeIsEmptyWhenTheFundamentalLiesOutside) {
  struct TCase {
    double F;
    double From;
    double To;
  };
  const TCase cases[] = {
      {1000, 900, 1100}, {900, 900, 1100}, {1100, 900, 1100},  // closed ends include their bound
      {1200, 0, 0},      {899.999, 0, 0},
  };
  // One object serves the whole table: the limits are set once and each case moves the fundamental
  // alone, so the range has to be derived anew from the stored values at each call. For 899.999 it
  // answers [0, 0], although the limits 900 and 1100 are still stored.
  auto props = RTAPropsNew<TRTAProps>();
  props->THD_MainFrequency__HzMinSet(900);
  props->THD_MainFrequency__HzMaxSet(1100);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.F);
    props->THD_MainFrequency__HzSet(c.F);
    const TkyxRange<double> range = props->THD_MainFrequency__HzRangeGet();
    EXPECT_EQ(range.From_, c.From);
    EXPECT_EQ(range.To_, c.To);
    EXPECT_TRUE(range.flags.Empty());
  }
}

// --- History depth -----------------------------------------------------------------------

TEST(kyxMediaStreamRTAProperties, StateDepthCoversTheLongestWindowPlusReserve) {
  struct TCase {
    const char* What;
    std::function<void(TRTAProps&, TRTAPropsTrigger*)> Setup;
    bool WithTrigger;
    uint32_t Depth;
  };
  // The expected depth is the longest of the time window, the scope window and the trigger's
  // demand, rounded up to a whole millisecond, plus 40. Fresh: the larger of 200, 250 and 20 is
  // 250, giving 290. Near the top: 4294967295 - 41 + 40 = 4294967294 still fits, while larger sums
  // stop at 4294967295 instead of wrapping round.
  const TCase cases[] = {
      {"fresh, trigger of 20 ms", [](TRTAProps&, TRTAPropsTrigger*) {}, true, 290},
      {"no trigger: the time window", [](TRTAProps& p, TRTAPropsTrigger*) { p.TimeWindow__msSet(300); }, false,
       340},
      {"no trigger: the scope window when longer", [](TRTAProps&, TRTAPropsTrigger*) {}, false, 290},
      {"acquisition plus hold-off, rounded up",
       [](TRTAProps&, TRTAPropsTrigger* t) {
         // 400 + 10.2 = 410.2 is longer than both windows; rounded up to 411, plus 40, it gives
         // 451.
         t->Acquision__msSet(400);
         t->Holdoff__msSet(10.2);
       },
       true, 451},
      {"a whole millisecond stays", [](TRTAProps& p, TRTAPropsTrigger*) { p.ScopeTimeWindow__msSet(300); }, true,
       340},
      {"periodic: plus the headroom for the acquisition and hold-off",
       [](TRTAProps& p, TRTAPropsTrigger* t) {
         // Lowered from 250, which would otherwise exceed the trigger's 225 and hide the result.
         // The time window of 200 stays below it anyway.
         p.ScopeTimeWindow__msSet(100);
         t->ModeSet(mstmPeriodic);
         t->Param_PeriodicGet()->Reset(100, 0);
         t->Holdoff__msSet(5);
       },
       // d = 25; headroom 125 + (100 - 25) = 200; 225 + 40
       true, 265},
      {"negative windows count as none",
       [](TRTAProps& p, TRTAPropsTrigger*) {
         // Both have to be negative here: a window left at its value after creation, 200 or 250,
         // would set the depth. What remains is 0 + 40.
         p.TimeWindow__msSet(-500);
         p.ScopeTimeWindow__msSet(-600);
       },
       false, 40},
      {"a window beyond the range stops at its top",
       [](TRTAProps& p, TRTAPropsTrigger*) { p.TimeWindow__msSet(1e12); }, false,
       std::numeric_limits<uint32_t>::max()},
      {"an acquisition beyond the range stops at its top",
       [](TRTAProps&, TRTAPropsTrigger* t) { t->Acquision__msSet(5e9); }, true, std::numeric_limits<uint32_t>::max()},
      {"just below the top is kept",
       [](TRTAProps& p, TRTAPropsTrigger*) { p.TimeWindow__msSet(double(std::numeric_limits<uint32_t>::max()) - 41); },
       false, std::numeric_limits<uint32_t>::max() - 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto props = RTAPropsNew<TRTAProps>();
    auto trigger = RTAPropsNew<TRTAPropsTrigger>();
    // Attached before the setup runs, so the setup changes a trigger that is already linked. In
    // the other cases the trigger exists but must have no influence on the depth.
    if (c.WithTrigger) props->TriggerSet(trigger.get());
    c.Setup(*props, trigger.get());
    EXPECT_EQ(props->StateDepthMin__msCalculate(), c.Depth);
  }
}

// --- Trigger link ------------------------------------------------------------------------

TEST(kyxMediaStreamRTAProperties, TriggerLinkRelaysTheTriggersChangesAndEmptiesWhenItIsFreed) {
  auto props = RTAPropsNew<TRTAProps>();
  auto trigger = RTAPropsNew<TRTAPropsTrigger>();
  TRTAPropsRecorder recorder(props.get());
  props->TriggerSet(trigger.get());
  EXPECT_EQ(props->TriggerGet(), trigger.get());
  EXPECT_EQ(recorder.Events, (std::vector<TRTAPropsRecorder::TEvent>{{props.get(), "Trigger"}}));
  recorder.Clear();
  props->TriggerSet(trigger.get());  // the same object: nothing
  EXPECT_TRUE(recorder.Events.empty());

  // Same initiator and name, for the trigger's own and its parameters' changes.
  trigger->Acquision__msSet(30);
  trigger->Param_ThresholdGet()->LevelSet(0.1);
  EXPECT_EQ(recorder.Events, (std::vector<TRTAPropsRecorder::TEvent>{
                                 {trigger.get(), "Acquision__ms"}, {trigger->Param_ThresholdGet(), "Level"}}));

  // A replaced trigger is no longer heard.
  auto second = RTAPropsNew<TRTAPropsTrigger>();
  // Replacing the trigger announces "Trigger" itself, which is why the recorder is cleared after
  // this call and not before.
  props->TriggerSet(second.get());
  recorder.Clear();
  // The value must differ from the 30 set above; setting the same one would be silent even if the
  // old trigger were still heard.
  trigger->Acquision__msSet(40);
  EXPECT_TRUE(recorder.Events.empty());
  second->Holdoff__msSet(3);
  EXPECT_EQ(recorder.Names(), std::vector<std::string>{"Holdoff__ms"});

  // Freed: the link empties itself and says so.
  recorder.Clear();
  // Frees the trigger while the properties still link to it. They have to notice in time, or the
  // getter below would return a dangling pointer.
  second.reset();
  EXPECT_EQ(props->TriggerGet(), nullptr);
  EXPECT_EQ(recorder.Names(), std::vector<std::string>{"Trigger"});
  // 250 + 40. The calculation reads the trigger when there is one, so it also shows that the freed
  // object is not consulted any more.
  EXPECT_EQ(props->StateDepthMin__msCalculate(), 290u);  // the time window again

  // The properties go first: the trigger keeps working and is not heard.
  props->TriggerSet(trigger.get());
  // The recorder outlives the properties here, and its destructor would otherwise unregister from
  // a freed object.
  recorder.Detach();
  props.reset();
  // 50 differs from the 40 set before, so the trigger really announces. If the properties had left
  // their registration behind, this would call into a destroyed object.
  EXPECT_NO_THROW(trigger->Acquision__msSet(50));
}

TEST(kyxMediaStreamRTAProperties, TriggerScaleFactorFollowsItsChannelAndTheList) {
  auto props = RTAPropsNew<TRTAProps>();
  auto trigger = RTAPropsNew<TRTAPropsTrigger>();
  props->ScaleFactorsUpdate({{0.5, 2}, {-0.25, 4}});
  props->TriggerSet(trigger.get());
  RTAPropsExpectFactor(trigger->ScaleFactorGet(), 0.5, 2);
  // The threshold is converted back to unscaled values: level / Multiplier - Addendum, here 0.005
  // / 2 - 0.5 = -0.4975. Scaling it forward gives (-0.4975 + 0.5) * 2 = 0.005 again.
  EXPECT_DOUBLE_EQ(trigger->ThresholdValueGet(), 0.005 / 2 - 0.5);

  // Observers of the relayed "Channel" already see the channel's factor.
  TRTAPropsRecorder recorder(props.get());
  TkyxScaleFactor seen{};
  // Reads the factor from inside the announcement. Checking it after ChannelSet alone would not
  // show the order: the factor has to be updated before the change is relayed, or an observer
  // would combine channel 1 with the factor of channel 0.
  recorder.OnEvent = [&](const TRTAPropsRecorder::TEvent& e) {
    if (e.Name == "Channel") seen = trigger->ScaleFactorGet();
  };
  trigger->Param_ThresholdGet()->ChannelSet(1);
  RTAPropsExpectFactor(seen, -0.25, 4);
  RTAPropsExpectFactor(trigger->ScaleFactorGet(), -0.25, 4);

  // The trigger is on channel 1, so it must take the second factor without being attached again.
  props->ScaleFactorsUpdate({{0, 1}, {0, 8}});
  RTAPropsExpectFactor(trigger->ScaleFactorGet(), 0, 8);

  // The factor falls back to the identity and does not keep the 8 of the channel it had before.
  trigger->Param_ThresholdGet()->ChannelSet(5);  // outside the list
  RTAPropsExpectFactor(trigger->ScaleFactorGet(), 0, 1);

  // Attaching brings a trigger with a stale factor up to date.
  auto other = RTAPropsNew<TRTAPropsTrigger>();
  // This trigger is still on channel 0, so the expected 0 and 1 are the first entry of the current
  // list. The stale 3 and 3 must be overwritten on attaching, without any change to channel or
  // list.
  other->ScaleFactorSet({3, 3});
  props->TriggerSet(other.get());
  RTAPropsExpectFactor(other->ScaleFactorGet(), 0, 1);
}

// --- Copying -----------------------------------------------------------------------------

// A source with every value off its default, and a trigger of its own.
void RTAPropsFill(TRTAProps& AProps, TRTAPropsTrigger& ATrigger) {
  AProps.TimeWindow__msSet(123);
  AProps.ScopeTimeWindow__msSet(1000);
  AProps.ScaleFactorsUpdate({{0.01, 1.5}, {0, 0.02}});
  AProps.DCTimeWeighting__msSet(11);
  AProps.RMSTimeWeighting__msSet(25);
  AProps.PeakAbsFSTimeWeighting__msSet(12);
  AProps.PeakAbsTimeWeighting__msSet(13);
  AProps.THD_MainFrequency__HzSet(1000);
  // The setters do not check their values against each other, so the upper limit may go in before
  // the lower one.
  AProps.THD_MainFrequency__HzMaxSet(1100);
  AProps.THD_MainFrequency__HzMinSet(900);
  AProps.Impedance_R_cal_input__OhmSet(1000);
  AProps.Impedance_R_sense__OhmSet(0.47);
  AProps.SpectrumFrequencyMax__HzSet(22000);
  AProps.IRW_Pretriggering__msSet(2);
  AProps.IRW_TimeWindow__msSet(60);
  AProps.TriggerSet(&ATrigger);
  ATrigger.Acquision__msSet(80);
  // Picks the second factor of the list, Multiplier 0.02. It differs from the first in both
  // members, so a copy that used the wrong channel would show.
  ATrigger.Param_ThresholdGet()->ChannelSet(1);
}

// Leaves out the fundamental and its limits, the two resistances and the scale factors. The reload
// test uses this helper too, and values that are not published do not come back from storage; the
// copy test checks them separately.
void RTAPropsExpectSameValues(const TRTAProps& A, const TRTAProps& B) {
  EXPECT_EQ(A.TimeWindow__msGet(), B.TimeWindow__msGet());
  EXPECT_EQ(A.ScopeTimeWindow__msGet(), B.ScopeTimeWindow__msGet());
  EXPECT_EQ(A.DCTimeWeighting__msGet(), B.DCTimeWeighting__msGet());
  EXPECT_EQ(A.RMSTimeWeighting__msGet(), B.RMSTimeWeighting__msGet());
  EXPECT_EQ(A.PeakAbsFSTimeWeighting__msGet(), B.PeakAbsFSTimeWeighting__msGet());
  EXPECT_EQ(A.PeakAbsTimeWeighting__msGet(), B.PeakAbsTimeWeighting__msGet());
  EXPECT_EQ(A.SpectrumFrequencyMax__HzGet(), B.SpectrumFrequencyMax__HzGet());
  EXPECT_EQ(A.IRW_Pretriggering__msGet(), B.IRW_Pretriggering__msGet());
  EXPECT_EQ(A.IRW_TimeWindow__msGet(), B.IRW_TimeWindow__msGet());
}

TEST(kyxMediaStreamRTAProperties, AssignCopiesEverythingAndAnnouncesAStarOnceOnEachSide) {
  auto source = RTAPropsNew<TRTAProps>();
  auto sourceTrigger = RTAPropsNew<TRTAPropsTrigger>();
  RTAPropsFill(*source, *sourceTrigger);
  auto dest = RTAPropsNew<TRTAProps>();
  auto destTrigger = RTAPropsNew<TRTAPropsTrigger>();
  dest->TriggerSet(destTrigger.get());
  TRTAPropsRecorder destRecorder(dest.get());
  TRTAPropsRecorder triggerRecorder(destTrigger.get());

  dest->Assign(source.get());
  RTAPropsExpectSameValues(*dest, *source);
  EXPECT_EQ(dest->THD_MainFrequency__HzGet(), 1000);
  EXPECT_EQ(dest->THD_MainFrequency__HzMinGet(), 900);
  EXPECT_EQ(dest->THD_MainFrequency__HzMaxGet(), 1100);
  EXPECT_EQ(dest->Impedance_R_cal_input__OhmGet(), 1000);
  EXPECT_EQ(dest->Impedance_R_sense__OhmGet(), 0.47);
  RTAPropsExpectFactor(dest->ScaleFactorGet(1), 0, 0.02);
  EXPECT_EQ(dest->TriggerGet(), destTrigger.get());  // the link itself is not copied
  EXPECT_EQ(destTrigger->Acquision__msGet(), 80);
  EXPECT_EQ(destTrigger->ChannelGet(), 1);
  // Needs both parts of the copy: channel 1 from the source's trigger and the second factor from
  // the source's list.
  RTAPropsExpectFactor(destTrigger->ScaleFactorGet(), 0, 0.02);
  // Acquisition, channel and factor have all changed, yet the trigger must gather them into one
  // announcement.
  EXPECT_EQ(triggerRecorder.Events, (std::vector<TRTAPropsRecorder::TEvent>{{destTrigger.get(), "*"}}));
  // Its own star, then the trigger's relayed.
  EXPECT_EQ(destRecorder.Events, (std::vector<TRTAPropsRecorder::TEvent>{{dest.get(), "*"}, {destTrigger.get(), "*"}}));

  // Nothing differs any more: nothing is announced.
  destRecorder.Clear();
  triggerRecorder.Clear();
  dest->Assign(source.get());
  EXPECT_TRUE(destRecorder.Events.empty());
  EXPECT_TRUE(triggerRecorder.Events.empty());

  // A change in the list alone is held back and announced as the star too.
  source->ScaleFactorsUpdate({{0.01, 1.5}, {0, 0.04}});
  dest->Assign(source.get());
  EXPECT_EQ(destRecorder.Names(), (std::vector<std::string>{"*", "*"}));
  RTAPropsExpectFactor(destTrigger->ScaleFactorGet(), 0, 0.04);
}

// A copy whose only difference is the list is a change of the destination,
// and a source without a trigger still leaves the destination's trigger
// with the factor of its channel in the copied list.
TEST(kyxMediaStreamRTAProperties, AssignFromASourceWithoutTriggerAnnouncesTheListAndUpdatesTheTriggersFactor) {
  auto source = RTAPropsNew<TRTAProps>();
  source->ScaleFactorsUpdate({{0, 5}});
  auto dest = RTAPropsNew<TRTAProps>();
  auto destTrigger = RTAPropsNew<TRTAPropsTrigger>();
  dest->TriggerSet(destTrigger.get());
  // The destination's list is still empty, so its trigger starts with the identity and the later 5
  // can come from the copied list alone.
  RTAPropsExpectFactor(destTrigger->ScaleFactorGet(), 0, 1);
  TRTAPropsRecorder triggerRecorder(destTrigger.get());
  TRTAPropsRecorder destRecorder(dest.get());
  dest->Assign(source.get());
  RTAPropsExpectFactor(destTrigger->ScaleFactorGet(), 0, 5);
  EXPECT_EQ(triggerRecorder.Names(), std::vector<std::string>{"*"});
  // The list was the only value that differed: still a change of the destination.
  EXPECT_EQ(destRecorder.Events, (std::vector<TRTAPropsRecorder::TEvent>{{dest.get(), "*"}, {destTrigger.get(), "*"}}));
  // Without a trigger on either side the values are copied all the same,
  // and a list that differs within its precision is copied unannounced.
  auto bare = RTAPropsNew<TRTAProps>();
  TRTAPropsRecorder bareRecorder(bare.get());
  bare->Assign(source.get());
  RTAPropsExpectFactor(bare->ScaleFactorGet(0), 0, 5);
  EXPECT_EQ(bareRecorder.Events, (std::vector<TRTAPropsRecorder::TEvent>{{bare.get(), "*"}}));
  bareRecorder.Clear();
  auto near = RTAPropsNew<TRTAProps>();
  // 5 to 5.00005 is 10 ppm, too little to count as a change. Both objects otherwise hold the
  // values from creation, so nothing else could cause an announcement.
  near->ScaleFactorsUpdate({{0, 5.00005}});
  bare->Assign(near.get());
  EXPECT_TRUE(bareRecorder.Events.empty());
  // Here copying differs from ScaleFactorsUpdate, which would have kept the old 5. A copy takes
  // over the exact factors even when it stays silent.
  RTAPropsExpectFactor(bare->ScaleFactorGet(0), 0, 5.00005);
}

TEST(kyxMediaStreamRTAProperties, AssignToAnotherClassIsAnInvalidCast) {
  auto props = RTAPropsNew<TRTAProps>();
  auto trigger = RTAPropsNew<TRTAPropsTrigger>();
  EXPECT_THROW(trigger->Assign(props.get()), EInvalidCast);
  // The destination's announcements are not left locked behind.
  TRTAPropsRecorder recorder(props.get());
  // 200 to 10 is a real change, so the single name recorded shows that the object passed to the
  // failed call still announces.
  props->TimeWindow__msSet(10);
  EXPECT_EQ(recorder.Names(), std::vector<std::string>{"TimeWindow__ms"});
}

// --- Stored form -------------------------------------------------------------------------

class kyxMediaStreamRTAPropertiesStorage : public test::TPlainTextStorageFixture {
protected:
  kyxMediaStreamRTAPropertiesStorage() : TPlainTextStorageFixture("kyxMediaStreamRTAProperties_") {}
};

TEST_F(kyxMediaStreamRTAPropertiesStorage, PublishedValuesAndTheTriggerSurviveAReload) {
  EXPECT_EQ(GetClass("TkyxMediaStreamRTAProperties"), TRTAProps::StaticClass());
  auto source = RTAPropsNew<TRTAProps>();
  auto sourceTrigger = RTAPropsNew<TRTAPropsTrigger>();
  RTAPropsFill(*source, *sourceTrigger);
  // Maps each stored key to its text. Values of the attached trigger appear under the prefix
  // "Trigger.", those of its parameters under "Trigger.Parameters.".
  const std::map<std::string, std::string> lines = Save(source.get());
  for (const char* key : {"TimeWindow__ms", "ScopeTimeWindow__ms", "RMSTimeWeighting__ms",
                          "PeakAbsFSTimeWeighting__ms", "PeakAbsTimeWeighting__ms", "DCTimeWeighting__ms",
                          "SpectrumFrequencyMax__Hz", "IRW_Pretriggering__ms", "IRW_TimeWindow__ms",
                          "Trigger.Acquision__ms", "Trigger.Parameters.Channel"}) {
    EXPECT_EQ(lines.count(key), 1u) << key;
  }
  // Public values that are not published stay out.
  for (const char* key : {"THD_MainFrequency__Hz", "Impedance_R_sense__Ohm", "ScaleFactor"}) {
    EXPECT_EQ(lines.count(key), 0u) << key;
  }
  // A floating-point value keeps a decimal even when whole, so the text is "80.0" and not "80".
  EXPECT_EQ(lines.at("Trigger.Acquision__ms"), "80.0");

  auto loaded = RTAPropsNew<TRTAProps>();
  auto loadedTrigger = RTAPropsNew<TRTAPropsTrigger>();
  // Must be attached before loading: the trigger's lines are read into the object already linked,
  // as the unchanged link and the values 80 and 1 below show.
  loaded->TriggerSet(loadedTrigger.get());
  Load(loaded.get());
  RTAPropsExpectSameValues(*loaded, *source);
  EXPECT_EQ(loaded->TriggerGet(), loadedTrigger.get());
  EXPECT_EQ(loadedTrigger->Acquision__msGet(), 80);
  EXPECT_EQ(loadedTrigger->ChannelGet(), 1);

  // Without a trigger attached the trigger's lines are not stored.
  auto bare = RTAPropsNew<TRTAProps>();
  const std::map<std::string, std::string> bareLines = Save(bare.get());
  for (const auto& [key, value] : bareLines) {
    // The search may match at position 0 alone, so it returns 0 exactly for keys that begin with
    // "Trigger" and npos for the rest.
    EXPECT_NE(key.rfind("Trigger", 0), 0u) << key;
  }
  // A value that still equals the one after creation is stored all the same.
  EXPECT_EQ(bareLines.at("TimeWindow__ms"), "200.0");
}

}  // namespace
}  // namespace kyx
