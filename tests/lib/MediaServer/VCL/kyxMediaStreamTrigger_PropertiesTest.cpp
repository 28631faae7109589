// The trigger's settings: the setters' range checks and announcements, the
// parameters class that follows the mode, copying, the raw threshold level
// under a scale factor, the comparison in samples that decides whether the
// real-time copy is still current, the periodic grid's setup, and the stored
// form through the plain-text storage.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamStorageTestUtil.h"

namespace kyx {
namespace {

using TTrigProps = TkyxMediaStreamTriggerProperties;
using TTrigPropsThreshold = TkyxMediaStreamTriggerModeParameters_Threshold;
using TTrigPropsPeriodic = TkyxMediaStreamTriggerModeParameters_Periodic;
using TTrigPropsDisabled = TkyxMediaStreamTriggerModeParameters_Disabled;

// The factory returns a raw pointer that the caller must delete, so it goes straight into a
// unique_ptr. Locals die in reverse order of declaration, which is why the tests below create the
// settings first and any observer after them.
template <class T>
std::unique_ptr<T> TrigPropsNew() {
  return std::unique_ptr<T>(Create<T>());
}

// The message of the exception E that AAction raises; a marker when it
// raises none.
template <class E>
std::string TrigPropsMessageOf(const std::function<void()>& AAction) {
  // The handler takes E and classes derived from it. An exception of another class leaves this
  // function and fails the test as an unexpected exception, so a wrong error class cannot pass for
  // the right message.
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  // The marker differs from the messages the tests expect, so an action that wrongly succeeds
  // shows up as a text mismatch instead of an empty string.
  return "<nothing raised>";
}

// Records the announcements of one object, with the parameters object that
// the properties held at that moment.
class TTrigPropsRecorder : public TObject {
public:
  // The pointers serve for comparing identities and are not owned. ParametersThen may point to a
  // deleted object once the mode has changed again, so compare it before the next switch and do
  // not dereference it later.
  struct TEvent {
    TObject* Initiator;
    std::string Name;
    TkyxMediaStreamTriggerModeParameters* ParametersThen;
  };
  // Registers with the watched object, which must outlive the recorder because the destructor goes
  // back to it to unregister.
  explicit TTrigPropsRecorder(TkyxPersistent* AObject) : FObject(AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TTrigPropsRecorder::Changed));
  }
  ~TTrigPropsRecorder() override { FObject->PropertyChangeNotificationRemove(this); }

  // Gives just the names, in order of arrival, so a test can compare a whole sequence of
  // announcements with one vector and catch extra or swapped ones.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TEvent& e : Events) names.push_back(e.Name);
    return names;
  }
  void Clear() { Events.clear(); }

  std::vector<TEvent> Events;

private:
  // Runs inside the announcement, so ParametersGet is read while the setter is still at work;
  // reading it afterwards could not show what an observer finds. The cast gives null when the
  // watched object is a parameters object instead of the properties, and ParametersThen is then
  // null as well.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    auto* props = dynamic_cast<TTrigProps*>(FObject);
    Events.push_back({AInitiator, AName, props != nullptr ? props->ParametersGet() : nullptr});
  }
  TkyxPersistent* FObject;
};

// --- Defaults and setters -------------------------------------------------------------------

TEST(kyxMediaStreamTriggerProperties, DefaultsAreARisingTriggerOnChannel0) {
  auto props = TrigPropsNew<TTrigProps>();
  EXPECT_EQ(props->Acquision__msGet(), 20);
  EXPECT_EQ(props->Pretriggering__msGet(), 0);
  EXPECT_EQ(props->Holdoff__msGet(), 0);
  EXPECT_EQ(props->ModeGet(), mstmRaise);
  EXPECT_EQ(props->ScaleFactorGet().Addendum, 0);
  EXPECT_EQ(props->ScaleFactorGet().Multiplier, 1);
  ASSERT_NE(props->ParametersGet(), nullptr);
  EXPECT_EQ(props->ParametersGet()->ClassType(), TTrigPropsThreshold::StaticClass());
  EXPECT_EQ(props->Param_ThresholdGet()->ChannelGet(), 0);
  EXPECT_EQ(props->Param_ThresholdGet()->LevelGet(), 0.005);
  EXPECT_EQ(props->Param_ThresholdGet()->WaitTimeMax__msGet(), 0);
  EXPECT_EQ(props->ThresholdValueGet(), 0.005);
  EXPECT_EQ(props->ChannelGet(), 0);

  // Periodic parameters are created on their own here, since fresh properties hold threshold ones.
  // The default delay of -2147483647 is the stored mark for "no initial delay", which is why the
  // validity flag is false.
  auto periodic = TrigPropsNew<TTrigPropsPeriodic>();
  EXPECT_EQ(periodic->HeadroomMin__msGet(), 125u);
  EXPECT_EQ(periodic->PeriodDuration__msGet(), 20);
  EXPECT_EQ(periodic->PeriodCountGet(), 1);
  EXPECT_EQ(periodic->InitialDelay__msGet(), -2147483647.0);
  EXPECT_FALSE(periodic->IsInitialDelayValid());
}

TEST(kyxMediaStreamTriggerProperties, RangeErrorsKeepTheOldValueAndCarryTheirMessages) {
  // Each case runs one refused setter and names the exact text expected. NaN has cases of its own
  // because every ordered comparison with it is false: a check written as "value <= 0" would let
  // it through.
  struct TCase {
    const char* What;
    std::function<void(TTrigProps*)> Action;
    std::string Message;
  };
  const std::string acq = "\"Acquision, ms\" should be greater than 0";
  const std::string hold = "\"Holdoff, ms\" should not be negative";
  const std::string pre = "\"Pretriggering, ms\" should be between 0 and \"Acquision, ms\"";
  const std::string period = "\"Period Duration, ms\" should be greater than 0";
  const std::vector<TCase> cases = {
      {"acquisition 0", [](TTrigProps* P) { P->Acquision__msSet(0); }, acq},
      {"acquisition -1", [](TTrigProps* P) { P->Acquision__msSet(-1); }, acq},
      {"acquisition NaN", [](TTrigProps* P) { P->Acquision__msSet(std::nan("")); }, acq},
      {"hold-off -1", [](TTrigProps* P) { P->Holdoff__msSet(-1); }, hold},
      {"hold-off NaN", [](TTrigProps* P) { P->Holdoff__msSet(std::nan("")); }, hold},
      {"pretrigger -0.5", [](TTrigProps* P) { P->Pretriggering__msSet(-0.5); }, pre},
      {"pretrigger above acquisition", [](TTrigProps* P) { P->Pretriggering__msSet(20.001); }, pre},
      {"pretrigger NaN", [](TTrigProps* P) { P->Pretriggering__msSet(std::nan("")); }, pre},
      {"period 0",
       [](TTrigProps* P) {
         // The period belongs to the periodic parameters, so the mode has to change first. That
         // switch succeeds and stays in force after the refused period, which the end of the loop
         // relies on.
         P->ModeSet(mstmPeriodic);
         P->Param_PeriodicGet()->PeriodDuration__msSet(0);
       },
       period},
      {"period -3",
       [](TTrigProps* P) {
         P->ModeSet(mstmPeriodic);
         P->Param_PeriodicGet()->PeriodDuration__msSet(-3);
       },
       period},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto props = TrigPropsNew<TTrigProps>();
    // 5 and 7 differ from the defaults of 0, so a refused setter that reset its neighbours would
    // be noticed. 5 also lies inside the default acquisition of 20, so this preparation raises
    // nothing itself.
    props->Pretriggering__msSet(5);
    props->Holdoff__msSet(7);
    EXPECT_EQ(TrigPropsMessageOf<ERangeError>([&] { c.Action(props.get()); }), c.Message);
    EXPECT_EQ(props->Acquision__msGet(), 20);
    EXPECT_EQ(props->Pretriggering__msGet(), 5);
    EXPECT_EQ(props->Holdoff__msGet(), 7);
    // Asking for the periodic view while threshold parameters are held raises EInvalidCast, so the
    // period is checked just for the cases that switched the mode.
    if (props->ModeGet() == mstmPeriodic) {
      EXPECT_EQ(props->Param_PeriodicGet()->PeriodDuration__msGet(), 20);
    }
  }
}

TEST(kyxMediaStreamTriggerProperties, SettersAnnounceOnlyRealChanges) {
  auto props = TrigPropsNew<TTrigProps>();
  TTrigPropsRecorder recorder(props.get());
  // The return value tells whether the setter changed anything, and it has to agree with the
  // announcements collected by the recorder.
  EXPECT_FALSE(props->Holdoff__msSet(0));  // valid, and unchanged
  // A difference of 5e-13 counts as unchanged while the 2e-12 on the next line counts as a change,
  // so the tolerance for times lies between the two.
  EXPECT_FALSE(props->Acquision__msSet(20 + 5e-13));
  EXPECT_TRUE(props->Holdoff__msSet(2e-12));
  EXPECT_FALSE(props->ModeSet(mstmRaise));
  // Both parts of the scale factor are off by 5e-13 here, 0 against 5e-13 and 1 against 1 - 5e-13,
  // and the pair still counts as the same factor.
  EXPECT_FALSE(props->ScaleFactorSet({5e-13, 1 - 5e-13}));
  EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"Holdoff__ms"}));
  // The level compares exactly.
  EXPECT_TRUE(props->Param_ThresholdGet()->LevelSet(0.005 + 1e-15));
  // The first write of this value was a change despite a step of just 1e-15; writing the identical
  // double again is not.
  EXPECT_FALSE(props->Param_ThresholdGet()->LevelSet(0.005 + 1e-15));
}

TEST(kyxMediaStreamTriggerProperties, ShorterAcquisitionCutsThePretriggerInForce) {
  auto props = TrigPropsNew<TTrigProps>();
  props->Pretriggering__msSet(15);
  TTrigPropsRecorder recorder(props.get());
  // With 15 set and the acquisition cut to 10, the pretrigger reads as 10. Observers are told of
  // both, the acquisition first.
  EXPECT_TRUE(props->Acquision__msSet(10));
  EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"Acquision__ms", "Pretriggering__ms"}));
  EXPECT_EQ(props->Pretriggering__msGet(), 10);
  // The check uses the acquisition now in force, 10, so even the value that was set earlier is
  // refused. The refused call leaves that earlier 15 in place, as the next step shows.
  EXPECT_THROW(props->Pretriggering__msSet(15), ERangeError);
  // Lengthening it again brings the pretrigger set back into force.
  recorder.Clear();
  // At 30 the remembered 15 fits again and the getter returns it. The announcement names the
  // acquisition alone, so an observer of the pretrigger has to follow "Acquision__ms" too.
  props->Acquision__msSet(30);
  EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"Acquision__ms"}));
  EXPECT_EQ(props->Pretriggering__msGet(), 15);
  // Equal to the acquisition is allowed.
  EXPECT_TRUE(props->Pretriggering__msSet(30));
}

// --- Mode and parameters -------------------------------------------------------------------

TEST(kyxMediaStreamTriggerProperties, ModeSwitchesKeepOrReplaceTheParameters) {
  auto props = TrigPropsNew<TTrigProps>();
  // Channel 3 and level 0.25 differ from the defaults of 0 and 0.005, so kept parameters can be
  // told from fresh ones further down.
  props->Param_ThresholdGet()->ChannelSet(3);
  props->Param_ThresholdGet()->LevelSet(0.25);
  // Used to compare identities while Raise and Fall share one object. The first step of the loop
  // below replaces that object, so the pointer must not be used from there on.
  TkyxMediaStreamTriggerModeParameters* threshold = props->ParametersGet();
  TTrigPropsRecorder recorder(props.get());

  // Raise <-> Fall: the same threshold parameters.
  props->ModeSet(mstmFall);
  EXPECT_EQ(props->ParametersGet(), threshold);
  EXPECT_EQ(props->ChannelGet(), 3);
  EXPECT_EQ(props->Param_ThresholdGet()->LevelGet(), 0.25);
  EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"Mode"}));

  struct TStep {
    TkyxMediaStreamTriggerMode Mode;
    TClass Class;
  };
  // Each step moves to a mode with another parameters class, so each must announce both names;
  // between Raise and Fall "Mode" comes alone. The last step returns to periodic on purpose,
  // because the checks after the loop read periodic parameters.
  for (const TStep& step : {TStep{mstmPeriodic, TTrigPropsPeriodic::StaticClass()},
                            TStep{mstmDisabled, TTrigPropsDisabled::StaticClass()},
                            TStep{mstmRaise, TTrigPropsThreshold::StaticClass()},
                            TStep{mstmPeriodic, TTrigPropsPeriodic::StaticClass()}}) {
    SCOPED_TRACE(static_cast<int>(step.Mode));
    recorder.Clear();
    props->ModeSet(step.Mode);
    // An assertion and not an expectation, because the next line dereferences the pointer.
    ASSERT_NE(props->ParametersGet(), nullptr);
    EXPECT_EQ(props->ParametersGet()->ClassType(), step.Class);
    // "Parameters" follows "Mode", and its observers find the new object.
    ASSERT_EQ(recorder.Names(), (std::vector<std::string>{"Mode", "Parameters"}));
    // Index 1 is the "Parameters" event. The pointer seen during that announcement equals the
    // final one, so the new object is in place before observers hear of it.
    EXPECT_EQ(recorder.Events[1].ParametersThen, props->ParametersGet());
  }
  // Fresh periodic parameters: default grid without initial delay.
  EXPECT_EQ(props->Param_PeriodicGet()->PeriodDuration__msGet(), 20);
  EXPECT_EQ(props->Param_PeriodicGet()->PeriodCountGet(), 1);
  EXPECT_FALSE(props->Param_PeriodicGet()->IsInitialDelayValid());
  // Periodic parameters have no channel; the properties then answer 0 and not the 3 set at the
  // start.
  EXPECT_EQ(props->ChannelGet(), 0);
  // Back to a level mode: fresh threshold parameters with their defaults.
  props->ModeSet(mstmFall);
  // The 3 and 0.25 were lost with the first threshold object. Switching away and back does not
  // restore a user's trigger level.
  EXPECT_EQ(props->Param_ThresholdGet()->ChannelGet(), 0);
  EXPECT_EQ(props->Param_ThresholdGet()->LevelGet(), 0.005);
}

TEST(kyxMediaStreamTriggerProperties, AbstractParametersHaveNoModeAndAnUnknownModeNoClass) {
  // The base class has no default mode to offer, so the call raises. An unknown mode value, on the
  // other hand, yields a null class without an exception, so callers have to check for it.
  EXPECT_THROW(TkyxMediaStreamTriggerModeParameters::ClassRef()->ModeDefault(), EAbstractError);
  EXPECT_EQ(TTrigProps::ParametersClassGet(static_cast<TkyxMediaStreamTriggerMode>(4)), nullptr);
}

TEST(kyxMediaStreamTriggerProperties, AssigningParametersSwitchesTheModeToTheirs) {
  struct TCase {
    TkyxMediaStreamTriggerMode From;
    bool Periodic;  // assign periodic parameters, else threshold ones
    TkyxMediaStreamTriggerMode Expected;
  };
  // Threshold parameters fit both Raise and Fall. Coming from Fall the mode stays Fall, while from
  // Periodic or Disabled it becomes Raise, the default for that class. Periodic parameters lead to
  // Periodic from any of the starting modes used here.
  for (const TCase& c : {TCase{mstmRaise, true, mstmPeriodic}, TCase{mstmDisabled, true, mstmPeriodic},
                         TCase{mstmPeriodic, false, mstmRaise}, TCase{mstmDisabled, false, mstmRaise},
                         TCase{mstmFall, false, mstmFall}, TCase{mstmPeriodic, true, mstmPeriodic}}) {
    SCOPED_TRACE(std::to_string(c.From) + (c.Periodic ? " <- periodic" : " <- threshold"));
    auto props = TrigPropsNew<TTrigProps>();
    props->ModeSet(c.From);
    // Kept for comparing identities after the assignment, which may or may not replace the object.
    TkyxMediaStreamTriggerModeParameters* before = props->ParametersGet();
    TTrigPropsRecorder recorder(props.get());
    std::unique_ptr<TkyxMediaStreamTriggerModeParameters> value;
    if (c.Periodic) {
      auto periodic = TrigPropsNew<TTrigPropsPeriodic>();
      // The arguments are initial delay, period duration and period count, in that order. None of
      // them is a default, so a field missed by the copy would be seen.
      periodic->Setup(250, 40, 3);
      periodic->HeadroomMin__msSet(300);
      value = std::move(periodic);
    } else {
      auto threshold = TrigPropsNew<TTrigPropsThreshold>();
      threshold->ChannelSet(2);
      threshold->LevelSet(0.5);
      threshold->WaitTimeMax__msSet(100);
      value = std::move(threshold);
    }
    // The argument is copied, so value still owns its object and deletes it at the end of the
    // pass.
    props->ParametersSet(value.get());
    EXPECT_EQ(props->ModeGet(), c.Expected);
    // A copy is made: the caller keeps its object.
    ASSERT_NE(props->ParametersGet(), value.get());
    if (c.Periodic) {
      EXPECT_EQ(props->Param_PeriodicGet()->InitialDelay__msGet(), 250);
      EXPECT_TRUE(props->Param_PeriodicGet()->IsInitialDelayValid());
      EXPECT_EQ(props->Param_PeriodicGet()->PeriodDuration__msGet(), 40);
      EXPECT_EQ(props->Param_PeriodicGet()->PeriodCountGet(), 3);
      EXPECT_EQ(props->Param_PeriodicGet()->HeadroomMin__msGet(), 300u);
    } else {
      EXPECT_EQ(props->ChannelGet(), 2);
      EXPECT_EQ(props->Param_ThresholdGet()->LevelGet(), 0.5);
      EXPECT_EQ(props->Param_ThresholdGet()->WaitTimeMax__msGet(), 100);
      EXPECT_EQ(props->ThresholdValueGet(), 0.5);
    }
    // "Parameters" is announced once if the object was replaced and not at all if the values went
    // into the existing one. The test accepts either way, but object and announcement must agree.
    int parametersAnnounced = 0;
    for (const auto& e : recorder.Events) parametersAnnounced += e.Name == "Parameters" ? 1 : 0;
    EXPECT_EQ(parametersAnnounced, props->ParametersGet() != before ? 1 : 0);
  }
}

TEST(kyxMediaStreamTriggerProperties, WithoutParametersTheTypedViewsFail) {
  auto props = TrigPropsNew<TTrigProps>();
  TTrigPropsRecorder recorder(props.get());
  // Two errors are kept apart: parameters of the wrong class raise EInvalidCast, as here, and
  // missing parameters raise EAssertionFailed, as further down.
  EXPECT_THROW(props->Param_PeriodicGet(), EInvalidCast);
  // Null is accepted and drops the parameters. The mode is not announced, so properties in a level
  // mode can be left without parameters, and code that reads them has to expect null.
  props->ParametersSet(nullptr);
  EXPECT_EQ(props->ParametersGet(), nullptr);
  EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"Parameters"}));
  // These two getters do not need parameters: without them they fall back to channel 0 and level
  // 0.005, whereas the typed views below raise.
  EXPECT_EQ(props->ChannelGet(), 0);
  EXPECT_EQ(props->ThresholdLevelGet(), 0.005);
  EXPECT_THROW(props->Param_ThresholdGet(), EAssertionFailed);
  EXPECT_THROW(props->Param_PeriodicGet(), EAssertionFailed);
  // Copying such settings leaves the destination without parameters too.
  auto dest = TrigPropsNew<TTrigProps>();
  dest->Assign(props.get());
  EXPECT_EQ(dest->ParametersGet(), nullptr);
}

TEST(kyxMediaStreamTriggerProperties, ParameterChangesAreAnnouncedByTheProperties) {
  auto props = TrigPropsNew<TTrigProps>();
  // Done before the recorder is attached, so that its own announcement is not counted. With
  // multiplier 4 and addendum 0, the level of 2 set below gives a raw level of 2 / 4 = 0.5.
  props->ScaleFactorSet({0, 4});
  TTrigPropsRecorder recorder(props.get());
  TTrigPropsThreshold* threshold = props->Param_ThresholdGet();
  threshold->ChannelSet(1);
  threshold->LevelSet(2);
  ASSERT_EQ(recorder.Events.size(), 2u);
  // The recorder listens to the properties, yet the initiator is the threshold object itself, so
  // an observer can tell which part of the settings changed.
  EXPECT_EQ(recorder.Events[0].Initiator, threshold);
  EXPECT_EQ(recorder.Events[0].Name, "Channel");
  EXPECT_EQ(recorder.Events[1].Initiator, threshold);
  EXPECT_EQ(recorder.Events[1].Name, "Level");
  EXPECT_EQ(props->ThresholdValueGet(), 0.5);
  EXPECT_EQ(props->ChannelGet(), 1);

  props->ModeSet(mstmPeriodic);
  recorder.Clear();
  // Setup changes several fields in one go and reports them as a single event named "*". Observers
  // that filter by name must treat "*" as touching every field.
  props->Param_PeriodicGet()->Setup(10, 20, 2);
  ASSERT_EQ(recorder.Events.size(), 1u);
  EXPECT_EQ(recorder.Events[0].Initiator, props->ParametersGet());
  EXPECT_EQ(recorder.Events[0].Name, "*");
}

TEST(kyxMediaStreamTriggerProperties, AnObserverMaySwitchTheModeWhileTheParametersAnnounce) {
  auto props = TrigPropsNew<TTrigProps>();
  class TTrigPropsModeSwitcher : public TObject {
  public:
    TTrigProps* Props = nullptr;
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
      // The switch announces "Mode" and "Parameters" through this same handler. Filtering on
      // "Level" lets those nested calls pass without another switch.
      if (AName == "Level") Props->ModeSet(mstmPeriodic);
    }
  } switcher;
  switcher.Props = props.get();
  props->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(&switcher, &TTrigPropsModeSwitcher::Changed));
  // The threshold parameters are still announcing their level when the
  // switch replaces them.
  props->Param_ThresholdGet()->LevelSet(0.3);
  EXPECT_EQ(props->ModeGet(), mstmPeriodic);
  EXPECT_EQ(props->ParametersGet()->ClassType(), TTrigPropsPeriodic::StaticClass());
  // The 0.3 went away with the threshold parameters, and under periodic ones the raw level reads
  // as its default.
  EXPECT_EQ(props->ThresholdValueGet(), 0.005);
  // The switcher is a local declared after the properties and so is destroyed before them.
  // Unregistering here keeps them from holding a handler on a dead object.
  props->PropertyChangeNotificationRemove(&switcher);
}

// --- Raw threshold level ----------------------------------------------------------------------

TEST(kyxMediaStreamTriggerProperties, ThresholdValueIsTheLevelThroughTheInverseScaleFactor) {
  // The expected value is Level / Multiplier - Addendum. For {0.1, 2, 0.5} that is 0.25 - 0.1 =
  // 0.15, and for {0.3, -4, 1} it is -0.25 - 0.3 = -0.55. A multiplier of 0 or 5e-13 cannot be
  // inverted usefully, so the level is taken as it is and the addendum is ignored.
  struct TCase {
    double Addendum, Multiplier, Level, Expected;
  };
  const std::vector<TCase> cases = {
      {0, 2, 0.5, 0.25},        {0, 0, 0.5, 0.5},           {0.1, 2, 0.5, 0.15},
      {0.1, 5e-13, 0.5, 0.5},   {-0.02, 0.5, 0.01, 0.04},   {0.3, -4, 1, -0.55},
      {0, 1, 0.005, 0.005},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Addendum) + " " + std::to_string(c.Multiplier) + " " + std::to_string(c.Level));
    auto props = TrigPropsNew<TTrigProps>();
    // Either order gives the same value: the level's setter and the scale
    // factor's both update it.
    props->Param_ThresholdGet()->LevelSet(c.Level);
    props->ScaleFactorSet({c.Addendum, c.Multiplier});
    EXPECT_NEAR(props->ThresholdValueGet(), c.Expected, 1e-15);
    auto other = TrigPropsNew<TTrigProps>();
    other->ScaleFactorSet({c.Addendum, c.Multiplier});
    other->Param_ThresholdGet()->LevelSet(c.Level);
    // Compared exactly: both orders end with the same level and factor, so they must give the same
    // double and not merely a close one.
    EXPECT_EQ(other->ThresholdValueGet(), props->ThresholdValueGet());
    // The raw level maps back onto the level through the factor.
    if (std::abs(c.Multiplier) >= 1e-12) {
      // Checks the forward direction, (raw + Addendum) * Multiplier, as in (0.15 + 0.1) * 2 = 0.5.
      // Near-zero multipliers are left out because the raw level does not come from the inverse
      // there.
      EXPECT_NEAR((props->ThresholdValueGet() + c.Addendum) * c.Multiplier, c.Level, 1e-15);
    }
  }
}

TEST(kyxMediaStreamTriggerProperties, ThresholdValueFollowsTheParametersThroughModeSwitches) {
  auto props = TrigPropsNew<TTrigProps>();
  props->Param_ThresholdGet()->LevelSet(0.5);
  EXPECT_EQ(props->ThresholdValueGet(), 0.5);
  props->ModeSet(mstmPeriodic);
  // The properties hold the raw level themselves, so it has to be brought back to the default when
  // the threshold parameters go. Otherwise the 0.5 would linger in a mode without a level.
  EXPECT_EQ(props->ThresholdValueGet(), 0.005);
  // New threshold parameters bring the default level, and the raw level
  // with it, not the one of the parameters dropped before.
  props->ModeSet(mstmRaise);
  EXPECT_EQ(props->ThresholdValueGet(), 0.005);
}

// --- Match ------------------------------------------------------------------------------------

TEST(kyxMediaStreamTriggerProperties, MatchComparesTimesInSamplesWhenTheRateIsKnown) {
  // At 48000 samples per second one millisecond is 48 samples, so 0.005 ms is 0.24 samples and
  // 0.02 ms is 0.96.
  const TkyxSampleRate rate48k(48000);
  // A rate of 0 has to behave exactly like no rate at all; the loop runs both against the same
  // expectation.
  const TkyxSampleRate rateNone(0);
  struct TCase {
    const char* What;
    std::function<void(TTrigProps*)> Edit;
    bool At48k;
    bool WithoutRate;
  };
  // With a rate, 0.24 samples still match and 0.96 do not. Without one, times are compared in
  // milliseconds and far more strictly: 0.005 ms differs already, and for the wait time the limit
  // lies between 2e-6 and 3e-6 ms. The level never depends on the rate. Its +1e-16 case is a
  // different double that LevelSet stores, yet Match tolerates it.
  const std::vector<TCase> cases = {
      {"nothing", [](TTrigProps*) {}, true, true},
      {"acquisition +0.005 ms (0.24 samples)", [](TTrigProps* P) { P->Acquision__msSet(20.005); }, true, false},
      {"acquisition +0.02 ms (0.96 samples)", [](TTrigProps* P) { P->Acquision__msSet(20.02); }, false, false},
      {"acquisition +5e-7 ms", [](TTrigProps* P) { P->Acquision__msSet(20 + 5e-7); }, true, true},
      {"hold-off +0.005 ms", [](TTrigProps* P) { P->Holdoff__msSet(10.005); }, true, false},
      {"hold-off +0.02 ms", [](TTrigProps* P) { P->Holdoff__msSet(10.02); }, false, false},
      {"pretrigger +0.005 ms", [](TTrigProps* P) { P->Pretriggering__msSet(5.005); }, true, false},
      {"pretrigger +0.02 ms", [](TTrigProps* P) { P->Pretriggering__msSet(5.02); }, false, false},
      {"mode fall", [](TTrigProps* P) { P->ModeSet(mstmFall); }, false, false},
      {"channel", [](TTrigProps* P) { P->Param_ThresholdGet()->ChannelSet(1); }, false, false},
      {"level +1e-16", [](TTrigProps* P) { P->Param_ThresholdGet()->LevelSet(0.25 + 1e-16); }, true, true},
      {"level +1e-14", [](TTrigProps* P) { P->Param_ThresholdGet()->LevelSet(0.25 + 1e-14); }, false, false},
      {"scale factor", [](TTrigProps* P) { P->ScaleFactorSet({0, 2}); }, false, false},
      {"wait +0.005 ms", [](TTrigProps* P) { P->Param_ThresholdGet()->WaitTimeMax__msSet(100.005); }, true, false},
      {"wait +0.02 ms", [](TTrigProps* P) { P->Param_ThresholdGet()->WaitTimeMax__msSet(100.02); }, false, false},
      {"wait +2e-6 ms", [](TTrigProps* P) { P->Param_ThresholdGet()->WaitTimeMax__msSet(100 + 2e-6); }, true, true},
      {"wait +3e-6 ms", [](TTrigProps* P) { P->Param_ThresholdGet()->WaitTimeMax__msSet(100 + 3e-6); }, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto a = TrigPropsNew<TTrigProps>();
    // These base values are the ones the edits start from, such as 10 for the hold-off edit to
    // 10.005. Change them together, or the differences named in the cases no longer hold.
    a->Holdoff__msSet(10);
    a->Pretriggering__msSet(5);
    a->Param_ThresholdGet()->LevelSet(0.25);
    a->Param_ThresholdGet()->WaitTimeMax__msSet(100);
    auto b = TrigPropsNew<TTrigProps>();
    // The copy makes both sides equal, so the edit that follows is the single difference Match can
    // find.
    b->Assign(a.get());
    c.Edit(b.get());
    EXPECT_EQ(a->Match(b.get(), &rate48k), c.At48k);
    // The comparison must not depend on which side was edited, so it is repeated with the sides
    // exchanged.
    EXPECT_EQ(b->Match(a.get(), &rate48k), c.At48k);
    EXPECT_EQ(a->Match(b.get(), nullptr), c.WithoutRate);
    EXPECT_EQ(a->Match(b.get(), &rateNone), c.WithoutRate);
  }
}

TEST(kyxMediaStreamTriggerProperties, MatchOfPeriodicSettingsIgnoresTheHeadroom) {
  const TkyxSampleRate rate48k(48000);
  struct TCase {
    const char* What;
    std::function<void(TTrigPropsPeriodic*)> Edit;
    bool At48k;
    bool WithoutRate;
  };
  // The headroom may differ by any amount shown here without breaking the match. The "no delay"
  // case passes the same period and count as the base, 20 and 3, so the missing initial delay
  // alone makes it fail.
  const std::vector<TCase> cases = {
      {"headroom", [](TTrigPropsPeriodic* P) { P->HeadroomMin__msSet(500); }, true, true},
      {"count", [](TTrigPropsPeriodic* P) { P->PeriodCountSet(4); }, false, false},
      {"delay +0.005 ms", [](TTrigPropsPeriodic* P) { P->InitialDelay__msSet(100.005); }, true, false},
      {"delay +0.02 ms", [](TTrigPropsPeriodic* P) { P->InitialDelay__msSet(100.02); }, false, false},
      {"no delay", [](TTrigPropsPeriodic* P) { P->Reset(20, 3); }, false, false},
      {"period +0.005 ms", [](TTrigPropsPeriodic* P) { P->PeriodDuration__msSet(20.005); }, true, false},
      {"period +0.02 ms", [](TTrigPropsPeriodic* P) { P->PeriodDuration__msSet(20.02); }, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto a = TrigPropsNew<TTrigProps>();
    a->ModeSet(mstmPeriodic);
    a->Param_PeriodicGet()->Setup(100, 20, 3);
    auto b = TrigPropsNew<TTrigProps>();
    b->Assign(a.get());
    // Makes sure the copy matches before the edit; without this, a "false" expected below could
    // come from a faulty copy.
    ASSERT_TRUE(a->Match(b.get(), &rate48k));
    c.Edit(b->Param_PeriodicGet());
    EXPECT_EQ(a->Match(b.get(), &rate48k), c.At48k);
    EXPECT_EQ(a->Match(b.get(), nullptr), c.WithoutRate);
  }
}

TEST(kyxMediaStreamTriggerProperties, MatchOfMissingSettingsAndOfAnInvalidMode) {
  auto a = TrigPropsNew<TTrigProps>();
  const TkyxSampleRate rate(44100);
  // The static form takes missing settings unevenly: two nulls match, a null first argument is a
  // plain mismatch, and a null second argument beside a real first one is an assertion failure.
  EXPECT_TRUE(TTrigProps::Match(nullptr, nullptr, &rate));
  EXPECT_FALSE(TTrigProps::Match(nullptr, a.get(), &rate));
  EXPECT_THROW(TTrigProps::Match(a.get(), nullptr, &rate), EAssertionFailed);

  // Disabled settings compare their timing only.
  auto b = TrigPropsNew<TTrigProps>();
  a->ModeSet(mstmDisabled);
  b->ModeSet(mstmDisabled);
  // In the level modes another scale factor breaks the match. A disabled trigger has no level to
  // convert, so the factor does not count.
  b->ScaleFactorSet({1, 3});
  EXPECT_TRUE(a->Match(b.get(), &rate));

  const auto invalid = static_cast<TkyxMediaStreamTriggerMode>(7);
  // The mode setter accepts an unknown value without raising and is left without parameters, since
  // no class belongs to it. The error comes later, in Match.
  a->ModeSet(invalid);
  EXPECT_EQ(a->ParametersGet(), nullptr);
  EXPECT_FALSE(a->Match(b.get(), &rate));  // the modes differ
  // Differing modes end the comparison early, so the unknown value is reached just when both sides
  // carry it.
  b->ModeSet(invalid);
  const std::string message =
      TrigPropsMessageOf<EkyxCaseExpressionNotHandled>([&] { a->Match(b.get(), &rate); });
  // Searched as substrings, so the text around the method name and the mode number may change
  // without breaking the test.
  EXPECT_NE(message.find("TkyxMediaStreamTriggerProperties.Match: Invalid Trigger Mode"), std::string::npos)
      << message;
  EXPECT_NE(message.find("7"), std::string::npos) << message;
}

// --- Periodic parameters ------------------------------------------------------------------------

TEST(kyxMediaStreamTriggerProperties, PeriodicSetupAnnouncesOnlyChangesBeyondTheTolerance) {
  auto periodic = TrigPropsNew<TTrigPropsPeriodic>();
  periodic->Setup(100, 20, 3);
  // This recorder watches the parameters object directly, so its events carry a null
  // ParametersThen.
  TTrigPropsRecorder recorder(periodic.get());
  // Delay and period each move by 9e-7, below the tolerance. Nothing is announced, and the delay
  // still reads exactly 100, so such a change is dropped and not stored silently.
  periodic->Setup(100 + 9e-7, 20 - 9e-7, 3);
  EXPECT_TRUE(recorder.Events.empty());
  EXPECT_EQ(periodic->InitialDelay__msGet(), 100);
  // Each of these three calls changes one field, first the count, then the delay by 2e-6, then the
  // period by 2e-6, which shows that any one of them is enough for an announcement.
  periodic->Setup(100, 20, 4);
  periodic->Setup(100 + 2e-6, 20, 4);
  periodic->Setup(100 + 2e-6, 20 + 2e-6, 4);
  EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"*", "*", "*"}));
  // No other check, but a grid needs a positive period: refused, nothing written.
  for (double period : {0.0, -5.0, std::nan("")}) {
    try {
      // Delay 0 and count -1 go along with the bad period. Since the count is still 4 afterwards,
      // the period is checked before any field is written.
      periodic->Setup(0, period, -1);
      ADD_FAILURE() << "period " << period << " accepted";
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), "\"Period Duration, ms\" should be greater than 0");
    }
  }
  EXPECT_EQ(periodic->PeriodDuration__msGet(), 20 + 2e-6);
  EXPECT_EQ(periodic->PeriodCountGet(), 4);
  EXPECT_EQ(recorder.Names().size(), 3u);
  // A count of -1 passes, so code that uses the count must cope with values below 1.
  periodic->Setup(0, 0.5, -1);
  EXPECT_EQ(periodic->PeriodDuration__msGet(), 0.5);
  EXPECT_TRUE(periodic->IsInitialDelayValid());
  // Reset takes the period and the count and puts the delay back to its mark for "none".
  periodic->Reset(25, 0);
  EXPECT_FALSE(periodic->IsInitialDelayValid());
  EXPECT_EQ(periodic->InitialDelay__msGet(), -2147483647.0);
  EXPECT_EQ(periodic->PeriodDuration__msGet(), 25);
  EXPECT_EQ(periodic->PeriodCountGet(), 0);
}

TEST(kyxMediaStreamTriggerProperties, InitialDelayValidityFollowsTheStoredDelay) {
  struct TCase {
    double Delay;
    bool Valid;
  };
  // A delay is invalid when it rounds to -2147483647: -2147483647.4 and -2147483646.6 both do,
  // while -2147483646.4 rounds to -2147483646 and is valid. -2147483648 is valid too, so this is
  // no lower limit. NaN and infinity are refused separately, as they do not round to the mark.
  for (const TCase& c : {TCase{0, true}, TCase{-2147483647.0, false}, TCase{-2147483647.4, false},
                         TCase{-2147483646.6, false}, TCase{-2147483646.4, true}, TCase{-2147483648.0, true},
                         TCase{123.25, true}, TCase{std::nan(""), false}, TCase{INFINITY, false}}) {
    SCOPED_TRACE(c.Delay);
    // The static test and the flag kept by the object must agree, so the same delay goes through
    // both.
    EXPECT_EQ(TTrigPropsPeriodic::InitialDelayValidOf(c.Delay), c.Valid);
    auto periodic = TrigPropsNew<TTrigPropsPeriodic>();
    periodic->InitialDelay__msSet(c.Delay);
    EXPECT_EQ(periodic->IsInitialDelayValid(), c.Valid);
  }
  // An observer of the change reads the new validity already.
  auto periodic = TrigPropsNew<TTrigPropsPeriodic>();
  // Starts as false, and the fresh object has no delay yet, so true can come just from the
  // callback reading an updated flag.
  bool validSeen = false;
  class TTrigPropsObserver : public TObject {
  public:
    TTrigPropsPeriodic* Periodic;
    bool* Seen;
    void Changed(TObject*, TObject*, TObject*, const std::string&) { *Seen = Periodic->IsInitialDelayValid(); }
  } observer;
  observer.Periodic = periodic.get();
  observer.Seen = &validSeen;
  periodic->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&observer, &TTrigPropsObserver::Changed));
  periodic->InitialDelay__msSet(40);
  EXPECT_TRUE(validSeen);
  // The observer is destroyed before the periodic object, so its registration has to end first.
  periodic->PropertyChangeNotificationRemove(&observer);
}

TEST(kyxMediaStreamTriggerProperties, HeadroomCoversTheRestOfAPeriodBeyondTheAcquisition) {
  auto periodic = TrigPropsNew<TTrigPropsPeriodic>();
  periodic->PeriodDuration__msSet(50);
  // The result is the minimum headroom plus what the period has left after the acquisition: 125 +
  // (50 - 20) = 155. An acquisition as long as the period or longer adds nothing, so 80 gives 125
  // and not 95.
  EXPECT_EQ(periodic->HeadroomCalculate__ms(20), 155);
  EXPECT_EQ(periodic->HeadroomCalculate__ms(50), 125);
  EXPECT_EQ(periodic->HeadroomCalculate__ms(80), 125);
  periodic->HeadroomMin__msSet(0);
  EXPECT_EQ(periodic->HeadroomCalculate__ms(49.5), 0.5);
}

// --- Copies ----------------------------------------------------------------------------------

TEST(kyxMediaStreamTriggerProperties, AssignCopiesEverySettingInAnOrderTheChecksAccept) {
  auto source = TrigPropsNew<TTrigProps>();
  // The acquisition goes from 20 to 10 before the pretrigger is set to 10, which puts the source
  // exactly on the allowed upper limit.
  source->Acquision__msSet(10);
  source->Pretriggering__msSet(10);
  source->Holdoff__msSet(4);
  source->ModeSet(mstmFall);
  source->Param_ThresholdGet()->ChannelSet(5);
  source->Param_ThresholdGet()->LevelSet(0.4);
  source->Param_ThresholdGet()->WaitTimeMax__msSet(30);
  source->ScaleFactorSet({0.1, 2});

  auto dest = TrigPropsNew<TTrigProps>();
  dest->Pretriggering__msSet(15);  // above the source's acquisition
  // Gives the destination parameters of another class, so the copy has to replace the object and
  // not just fill in its fields.
  dest->ModeSet(mstmPeriodic);
  dest->Assign(source.get());
  EXPECT_EQ(dest->Acquision__msGet(), 10);
  EXPECT_EQ(dest->Pretriggering__msGet(), 10);
  EXPECT_EQ(dest->Holdoff__msGet(), 4);
  EXPECT_EQ(dest->ModeGet(), mstmFall);
  EXPECT_EQ(dest->ChannelGet(), 5);
  EXPECT_EQ(dest->Param_ThresholdGet()->LevelGet(), 0.4);
  EXPECT_EQ(dest->Param_ThresholdGet()->WaitTimeMax__msGet(), 30);
  EXPECT_EQ(dest->ScaleFactorGet().Addendum, 0.1);
  EXPECT_EQ(dest->ScaleFactorGet().Multiplier, 2);
  // Both must come to 0.4 / 2 - 0.1 = 0.1. The raw level is derived, so the copy has to bring over
  // level and factor alike.
  EXPECT_EQ(dest->ThresholdValueGet(), source->ThresholdValueGet());
  // The copy must have its own parameters object; a shared one would tie the two settings together
  // and leave its ownership unclear.
  EXPECT_NE(dest->ParametersGet(), source->ParametersGet());
  EXPECT_TRUE(dest->Match(source.get(), nullptr));

  auto periodic = TrigPropsNew<TTrigPropsPeriodic>();
  auto threshold = TrigPropsNew<TTrigPropsThreshold>();
  auto disabled = TrigPropsNew<TTrigPropsDisabled>();
  // A source of another class is refused, and that holds between sibling parameters classes as
  // well as between parameters and properties.
  EXPECT_THROW(dest->Assign(periodic.get()), EInvalidCast);
  EXPECT_THROW(threshold->Assign(periodic.get()), EInvalidCast);
  EXPECT_THROW(periodic->Assign(threshold.get()), EInvalidCast);
  EXPECT_THROW(periodic->Assign(disabled.get()), EInvalidCast);
  EXPECT_NO_THROW(disabled->Assign(TrigPropsNew<TTrigPropsDisabled>().get()));
}

// --- Stored form ------------------------------------------------------------------------------

class kyxMediaStreamTriggerPropertiesStorage : public test::TPlainTextStorageFixture {
protected:
  // The base fixture supplies Save, Load and FPath. Save writes the file and also returns its
  // entries by key, and Load reads the same file back.
  kyxMediaStreamTriggerPropertiesStorage() : TPlainTextStorageFixture("kyxMediaStreamTrigger_Properties_") {}
};

TEST_F(kyxMediaStreamTriggerPropertiesStorage, ClassesAreRegisteredByName) {
  for (TClass c : {TTrigProps::StaticClass(), TTrigPropsThreshold::StaticClass(), TTrigPropsPeriodic::StaticClass(),
                   TTrigPropsDisabled::StaticClass()}) {
    // Looked up before the explicit registration below, so the classes must already be known by
    // the time the tests run.
    EXPECT_EQ(GetClass(c->Name()), c) << c->Name();
  }
  kyxMediaStreamTrigger_Properties_Register();  // a second run changes nothing
  // Creates the object from its class name alone. The caller owns the result, and the checks below
  // show that this route gives the right class and sets its defaults too.
  std::unique_ptr<TObject> made(FindClass("TkyxMediaStreamTriggerModeParameters_Periodic")->Create());
  auto* periodic = dynamic_cast<TTrigPropsPeriodic*>(made.get());
  ASSERT_NE(periodic, nullptr);
  EXPECT_EQ(periodic->PeriodCountGet(), 1);  // created with its defaults
}

TEST_F(kyxMediaStreamTriggerPropertiesStorage, StoredKeysOfEachMode) {
  auto props = TrigPropsNew<TTrigProps>();
  props->Acquision__msSet(30);
  props->Pretriggering__msSet(7.5);
  props->Holdoff__msSet(2);
  props->ScaleFactorSet({0, 3});  // not a stored property
  std::map<std::string, std::string> lines = Save(props.get());
  // The map hands out its keys sorted, so the expected list is alphabetical and says nothing about
  // the order in the file.
  std::vector<std::string> keys;
  for (const auto& [key, value] : lines) keys.push_back(key);
  // The defaulted level and wait time-out are left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"Acquision__ms", "Holdoff__ms", "Mode", "Parameters.Channel",
                                            "Pretriggering__ms"}));
  EXPECT_EQ(lines["Mode"], "Raise");
  EXPECT_EQ(lines["Acquision__ms"], "30.0");
  EXPECT_EQ(lines["Pretriggering__ms"], "7.5");

  // Both values now differ from their defaults of 0.005 and 0, so their keys appear. The channel
  // was written at 0 already and is not left out.
  props->Param_ThresholdGet()->LevelSet(0.01);
  props->Param_ThresholdGet()->WaitTimeMax__msSet(100);
  lines = Save(props.get());
  EXPECT_EQ(lines["Parameters.Level"], "0.01");
  EXPECT_EQ(lines["Parameters.WaitTimeMax__ms"], "100.0");

  props->ModeSet(mstmFall);
  EXPECT_EQ(Save(props.get())["Mode"], "Fall");

  props->ModeSet(mstmPeriodic);
  lines = Save(props.get());
  EXPECT_EQ(lines["Mode"], "Periodic");
  for (const char* key : {"Parameters.HeadroomMin__ms", "Parameters.InitialDelay__ms", "Parameters.PeriodDuration__ms",
                          "Parameters.PeriodCount"}) {
    EXPECT_EQ(lines.count(key), 1u) << key;
  }
  // Saving again must not leave entries of the previous mode behind, as a level would have no
  // place in periodic parameters.
  EXPECT_EQ(lines.count("Parameters.Level"), 0u);

  props->ModeSet(mstmDisabled);
  lines = Save(props.get());
  EXPECT_EQ(lines["Mode"], "Disabled");
  for (const auto& [key, value] : lines) {
    // Searching backwards from position 0 can find the prefix at the very start of the key or not
    // at all, so this is a "does not start with" test.
    EXPECT_NE(key.rfind("Parameters.", 0), 0u) << key;  // no parameters to store
  }
}

TEST_F(kyxMediaStreamTriggerPropertiesStorage, EveryModeSurvivesAReload) {
  struct TCase {
    const char* What;
    std::function<void(TTrigProps*)> Setup;
  };
  const std::vector<TCase> cases = {
      {"defaults", [](TTrigProps*) {}},
      {"raise with a user's level and wait time-out",
       [](TTrigProps* P) {
         P->Param_ThresholdGet()->ChannelSet(2);
         P->Param_ThresholdGet()->LevelSet(0.01);
         P->Param_ThresholdGet()->WaitTimeMax__msSet(100);
       }},
      {"fall with the default level",
       [](TTrigProps* P) {
         P->ModeSet(mstmFall);
         // The acquisition has to be raised first, because a pretrigger of 40.125 would be refused
         // against the default of 20.
         P->Acquision__msSet(40.125);
         P->Pretriggering__msSet(40.125);
         // 1e-3 has no exact binary form, yet it is compared exactly after loading, so the text
         // must hold enough digits to restore the same double.
         P->Holdoff__msSet(1e-3);
       }},
      {"fall with a negative level",
       [](TTrigProps* P) {
         P->ModeSet(mstmFall);
         P->Param_ThresholdGet()->LevelSet(-0.3);
       }},
      {"periodic grid",
       [](TTrigProps* P) {
         P->ModeSet(mstmPeriodic);
         P->Param_PeriodicGet()->Setup(1234.5, 25, 3);
         P->Param_PeriodicGet()->HeadroomMin__msSet(200);
       }},
      {"periodic without delay, unlimited",
       [](TTrigProps* P) {
         P->ModeSet(mstmPeriodic);
         // Without a delay the object holds the mark -2147483647, which has to survive the text
         // form for the flag to be false after loading.
         P->Param_PeriodicGet()->Reset(12.5, 0);
       }},
      {"disabled", [](TTrigProps* P) { P->ModeSet(mstmDisabled); }},
  };
  // Targets that differ from the file everywhere, so that nothing passes by
  // being left as it was.
  const std::vector<std::function<void(TTrigProps*)>> targets = {
      [](TTrigProps*) {},
      [](TTrigProps* P) {
        // Raised before the pretrigger of 33, which the default acquisition of 20 would refuse.
        P->Acquision__msSet(99);
        P->Pretriggering__msSet(33);
        P->Holdoff__msSet(11);
        P->Param_ThresholdGet()->ChannelSet(7);
        // A default level is not written to the file. Loading the "defaults" case over this 0.7
        // must therefore reset it to 0.005, since a missing key stands for the default and not for
        // "leave as it is".
        P->Param_ThresholdGet()->LevelSet(0.7);
        P->Param_ThresholdGet()->WaitTimeMax__msSet(70);
      },
      [](TTrigProps* P) {
        // Loading a level mode over this target has to replace the parameters object before its
        // fields can be read.
        P->ModeSet(mstmPeriodic);
        P->Param_PeriodicGet()->Setup(5, 6, 7);
        P->Param_PeriodicGet()->HeadroomMin__msSet(8);
      },
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto stored = TrigPropsNew<TTrigProps>();
    c.Setup(stored.get());
    // The returned entries are not needed here; the file is what counts, and each target below
    // loads the same one.
    Save(stored.get());
    for (size_t t = 0; t < targets.size(); ++t) {
      SCOPED_TRACE("target " + std::to_string(t));
      auto loaded = TrigPropsNew<TTrigProps>();
      targets[t](loaded.get());
      Load(loaded.get());
      // Match allows small differences and ignores the periodic headroom, so the exact comparisons
      // of the single fields follow it.
      EXPECT_TRUE(loaded->Match(stored.get(), nullptr));
      EXPECT_EQ(loaded->ModeGet(), stored->ModeGet());
      EXPECT_EQ(loaded->Acquision__msGet(), stored->Acquision__msGet());
      EXPECT_EQ(loaded->Pretriggering__msGet(), stored->Pretriggering__msGet());
      EXPECT_EQ(loaded->Holdoff__msGet(), stored->Holdoff__msGet());
      ASSERT_NE(loaded->ParametersGet(), nullptr);
      // Asserted, because the typed views below would raise on a wrong class. A failed assertion
      // ends the whole test, including the cases still to come.
      ASSERT_EQ(loaded->ParametersGet()->ClassType(), stored->ParametersGet()->ClassType());
      if (stored->ModeGet() == mstmRaise || stored->ModeGet() == mstmFall) {
        EXPECT_EQ(loaded->Param_ThresholdGet()->ChannelGet(), stored->Param_ThresholdGet()->ChannelGet());
        EXPECT_EQ(loaded->Param_ThresholdGet()->LevelGet(), stored->Param_ThresholdGet()->LevelGet());
        EXPECT_EQ(loaded->Param_ThresholdGet()->WaitTimeMax__msGet(),
                  stored->Param_ThresholdGet()->WaitTimeMax__msGet());
        // The raw level is not in the file, so equality shows that loading recalculates it.
        EXPECT_EQ(loaded->ThresholdValueGet(), stored->ThresholdValueGet());
      }
      if (stored->ModeGet() == mstmPeriodic) {
        const TTrigPropsPeriodic* l = loaded->Param_PeriodicGet();
        const TTrigPropsPeriodic* s = stored->Param_PeriodicGet();
        EXPECT_EQ(l->HeadroomMin__msGet(), s->HeadroomMin__msGet());
        EXPECT_EQ(l->InitialDelay__msGet(), s->InitialDelay__msGet());
        EXPECT_EQ(l->IsInitialDelayValid(), s->IsInitialDelayValid());
        EXPECT_EQ(l->PeriodDuration__msGet(), s->PeriodDuration__msGet());
        EXPECT_EQ(l->PeriodCountGet(), s->PeriodCountGet());
      }
    }
  }
}

TEST_F(kyxMediaStreamTriggerPropertiesStorage, ADamagedFileLeavesTheSettingsAsTheyWere) {
  auto props = TrigPropsNew<TTrigProps>();
  props->Acquision__msSet(30);
  props->Pretriggering__msSet(10);
  props->Param_ThresholdGet()->LevelSet(0.2);
  Save(props.get());
  TPlainText text;
  text.Load(FPath);
  // Changes one entry in the saved file behind the object's back. The empty section name addresses
  // the top level, where the acquisition is stored, and -5 is a value its setter refuses.
  text.WriteString("", "Acquision__ms", "-5");
  text.Save(FPath);

  auto loaded = TrigPropsNew<TTrigProps>();
  // Differs from both the default 0.005 and the 0.2 in the file, so the last check can tell
  // "untouched" from "reset" and from "partly loaded".
  loaded->Param_ThresholdGet()->LevelSet(0.9);
  // The setter's range error reaches the caller of Load, so code that loads settings has to be
  // ready to catch it.
  EXPECT_THROW(Load(loaded.get()), ERangeError);
  EXPECT_EQ(loaded->Acquision__msGet(), 20);
  EXPECT_EQ(loaded->Param_ThresholdGet()->LevelGet(), 0.9);
}

}  // namespace
}  // namespace kyx
