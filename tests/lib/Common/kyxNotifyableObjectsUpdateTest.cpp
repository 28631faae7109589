// Property updates: compare, hooks, store, announce, and what a failed
// announcement leaves behind.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"

namespace kyx {
namespace {

using TNotifyableUpdateLog = std::vector<std::string>;

// The pointer arrives as TObject*, so one deleter serves each T used with TNotifyableUpdateOwned;
// T must therefore derive from TObject.
struct TUpdateDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};
template <class T>
using TNotifyableUpdateOwned = std::unique_ptr<T, TUpdateDeleter>;

enum TUpdateMode : uint8_t { mdOff, mdOn, mdAuto };
struct TPoint2 {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint2&, const TPoint2&) = default;
};

// A settings object whose setters use the update family and whose hooks
// log what they see of the field at each step.
class TSettings : public TkyxPersistent {
  KYX_DECLARE_CLASS(TSettings, TkyxPersistent)
public:
  TNotifyableUpdateLog Log;
  // The fields are public so that a test can hand them to the update calls by reference, or preset
  // them by plain assignment, which announces nothing.
  double Gain = 0;
  float Ratio = 0;
  int32_t Count = 0;
  bool Enabled = false;
  TUpdateMode Mode = mdOff;
  int64_t Stamp = 0;
  uint16_t Word = 0;
  std::string Title;
  TPoint2 Point;
  TSettings* Link = nullptr;

  int32_t CountGet() const { return Count; }
  void CountSet(int32_t AValue) { Count = AValue; }
  std::string TitleGet() const { return Title; }
  void TitleSet(const std::string& AValue) { Title = AValue; }
  float RatioGet() const { return Ratio; }
  void RatioSet(float AValue) { Ratio = AValue; }

  using TkyxPersistent::PropertyUpdate;
  using TkyxPersistent::PropertyUpdate_t;
  using TkyxPersistent::PropertyUpdateByRTTI;
  using TkyxPersistent::PropertyUpdateReference;
  using TkyxPersistent::PropertyUpdateT;
  // While this is false, PropertyUpdateCustom passes TPoint2 on to the inherited method, which
  // raises EkyxNotImplemented.
  bool HandleRecords = false;

protected:
  // Takes over the store for one record type. The field and the new value arrive as untyped
  // pointers, so the type name has to be checked before either is cast.
  bool PropertyUpdateCustom(const TTypeInfo* ATypeInfo, const std::string& AName, void* AField, const void* ANewValue,
                            TkyxPropertyUpdateNotificationFailedAction AAction) override {
    if (!HandleRecords || ATypeInfo->Name != "TPoint2")
      return TkyxPersistent::PropertyUpdateCustom(ATypeInfo, AName, AField, ANewValue, AAction);
    *static_cast<TPoint2*>(AField) = *static_cast<const TPoint2*>(ANewValue);
    // The override announces the change itself, after the store, so that listeners read the new
    // value. The caller adds no announcement of its own: the records test hears "Point" once.
    PropertyChanged(AName);
    // This result becomes the result of PropertyUpdateT, where true means that the field changed.
    return true;
  }
  void PropertyUpdating(const std::string& AName, const void*, const void*) override { Log.push_back("Updating " + AName); }
  void PropertyChanging(const std::string& AName) override { Log.push_back("Changing " + AName); }
  // Logs before calling the inherited method, so the entry is there even when a listener raises
  // during the announcement.
  void DoPropertyChanged(TObject* AInitiator, const std::string& AName) override {
    Log.push_back("Changed " + AName);
    TkyxPersistent::DoPropertyChanged(AInitiator, AName);
  }
};
// PropertyUpdateByRTTI looks a property up by the names registered here. A name that is not in
// this block, such as "Missing", ends in EPropertyError.
KYX_IMPLEMENT_CLASS(TSettings) {
  b.Prop("Count", &TSettings::CountGet, &TSettings::CountSet);
  b.Prop("Title", &TSettings::TitleGet, &TSettings::TitleSet);
  b.Prop("Ratio", &TSettings::RatioGet, &TSettings::RatioSet);
}

class TListener : public TkyxPersistent {
public:
  TNotifyableUpdateLog Heard;
  bool Raise = false;
  // When set, the double is read at the moment of each announcement, which shows whether the store
  // came before or after it. Point it at the field under test and clear it before updating another
  // property, or the heard name gets an unrelated "=value" suffix.
  double* Watched = nullptr;
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
    Heard.push_back(AName + (Watched ? "=" + std::to_string(*Watched) : std::string()));
    // Raised after the name is recorded, so a failed announcement still shows up in Heard.
    if (Raise) throw EConvertError("listener failed");
  }
  void Freed(TObject*) { Heard.push_back("freed"); }
  TkyxPropertyChangeNotifyEvent Handler() { return TkyxPropertyChangeNotifyEvent::Of(this, &TListener::Changed); }
};

class PropertyUpdateTest : public ::testing::Test {
protected:
  // The subscription is made once for the whole test, so Heard starts empty and counts what the
  // test body causes.
  void SetUp() override {
    FSettings.reset(Create<TSettings>());
    FListener.reset(Create<TListener>());
    FSettings->PropertyChangeNotificationAdd(FListener->Handler());
  }
  TNotifyableUpdateOwned<TSettings> FSettings;
  TNotifyableUpdateOwned<TListener> FListener;
};

TEST_F(PropertyUpdateTest, EqualValueAnnouncesNothingAndRunsNoHook) {
  TSettings& s = *FSettings;
  EXPECT_FALSE(s.PropertyUpdate("Gain", s.Gain, 0.0));
  EXPECT_FALSE(s.PropertyUpdate("Count", s.Count, 0));
  EXPECT_FALSE(s.PropertyUpdate("Title", s.Title, std::string()));
  EXPECT_FALSE(s.PropertyUpdate("Mode", s.Mode, mdOff));
  // HandleRecords is off here and still nothing is raised: the comparison comes before the custom
  // hook, so an equal record does not need one.
  EXPECT_FALSE(s.PropertyUpdateT("Point", s.Point, TPoint2{}));
  EXPECT_TRUE(s.Log.empty());
  EXPECT_TRUE(FListener->Heard.empty());
}

TEST_F(PropertyUpdateTest, ChangeRunsTheHooksStoresAndAnnouncesInThatOrder) {
  TSettings& s = *FSettings;
  // Watching the field proves the order: "Gain=2.500000" can be heard only if 2.5 was stored
  // before the announcement. std::to_string writes six decimals.
  FListener->Watched = &s.Gain;
  EXPECT_TRUE(s.PropertyUpdate("Gain", s.Gain, 2.5));
  EXPECT_EQ(s.Log, (TNotifyableUpdateLog{"Updating Gain", "Changing Gain", "Changed Gain"}));
  EXPECT_EQ(FListener->Heard, (TNotifyableUpdateLog{"Gain=2.500000"}));
  FListener->Watched = nullptr;
  s.Log.clear();
  EXPECT_TRUE(s.PropertyUpdate("Title", s.Title, std::string("Left")));
  EXPECT_FALSE(s.PropertyUpdate("Title", s.Title, std::string("Left")));
  EXPECT_TRUE(s.PropertyUpdate("Title", s.Title, std::string("left")));  // case-sensitive
  EXPECT_EQ(s.Title, "left");
  EXPECT_EQ(s.Log, (TNotifyableUpdateLog{"Updating Title", "Changing Title", "Changed Title", "Updating Title", "Changing Title",
                         "Changed Title"}));
}

// The cases share the fields and run in order, so each starts from what the one before left. Gain
// goes 0, NaN, NaN, 1, stays 1 for 1.005 (a difference of 0.005 is below 0.01), then becomes 1.01.
// Without a tolerance NaN differs even from NaN, so it is announced again; with one, a difference
// involving NaN does not count as reaching the tolerance, and nothing changes.
TEST_F(PropertyUpdateTest, ValueTypesCompareAsTheirKindSays) {
  TSettings& s = *FSettings;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* Title;
    // The update is wrapped in a function so that building the table changes nothing; the field is
    // touched when the loop calls it.
    std::function<bool()> Update;
    bool Expected;
  };
  const TCase cases[] = {
      {"double to NaN", [&] { return s.PropertyUpdate("Gain", s.Gain, nan); }, true},
      {"NaN to NaN again", [&] { return s.PropertyUpdate("Gain", s.Gain, nan); }, true},
      {"NaN to 1", [&] { return s.PropertyUpdate("Gain", s.Gain, 1.0); }, true},
      {"within the tolerance", [&] { return s.PropertyUpdate("Gain", s.Gain, 1.005, 0.01); }, false},
      {"at the tolerance", [&] { return s.PropertyUpdate("Gain", s.Gain, 1.01, 0.01); }, true},
      {"tolerance with NaN", [&] { return s.PropertyUpdate("Gain", s.Gain, nan, 0.01); }, false},
      {"single equal as double", [&] { return s.PropertyUpdate("Ratio", s.Ratio, 0.0f); }, false},
      {"single -0 equals +0", [&] { return s.PropertyUpdate("Ratio", s.Ratio, -0.0f); }, false},
      {"bool", [&] { return s.PropertyUpdate("Enabled", s.Enabled, true); }, true},
      {"enumeration", [&] { return s.PropertyUpdate("Mode", s.Mode, mdAuto); }, true},
      {"int64", [&] { return s.PropertyUpdate("Stamp", s.Stamp, int64_t(1) << 40); }, true},
      {"word", [&] { return s.PropertyUpdate("Word", s.Word, uint16_t(65535)); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const size_t before = FListener->Heard.size();
    EXPECT_EQ(c.Update(), c.Expected);
    // Heard grows over the whole loop, so the difference is checked: one announcement for a
    // change, none for an equal value.
    EXPECT_EQ(FListener->Heard.size() - before, c.Expected ? 1u : 0u);
  }
  // Still 1.01, because the later NaN with a tolerance was turned down and not stored.
  EXPECT_EQ(s.Gain, 1.01);
  EXPECT_EQ(s.Mode, mdAuto);
  EXPECT_EQ(s.Stamp, int64_t(1) << 40);
  EXPECT_EQ(s.Word, 65535);
}

TEST_F(PropertyUpdateTest, RecordsNeedACustomUpdate) {
  TSettings& s = *FSettings;
  // Both entry points have to end in the same custom hook, which is why one message, naming
  // PropertyUpdate_t_Custom, is expected for the two of them.
  for (const auto& update : {std::function<void()>([&] { s.PropertyUpdateT("Point", s.Point, TPoint2{3, 4}); }),
                             std::function<void()>([&] { s.PropertyUpdate_t("Point", s.Point, TPoint2{3, 4}); })}) {
    try {
      update();
      // ADD_FAILURE records the failure without leaving the test, so the second entry point is
      // still tried.
      ADD_FAILURE() << "a record was updated without a custom handler";
    } catch (const EkyxNotImplemented& e) {
      EXPECT_EQ(std::string(e.Message()), "TSettings.PropertyUpdate_t_Custom(TPoint2, \"Point\"...) not implemented");
    }
  }
  // The exception came before any store, so the point is still 0, 0.
  EXPECT_EQ(s.Point, TPoint2{});
  s.HandleRecords = true;
  EXPECT_TRUE(s.PropertyUpdateT("Point", s.Point, TPoint2{3, 4}));
  EXPECT_FALSE(s.PropertyUpdateT("Point", s.Point, TPoint2{3, 4}));
  EXPECT_EQ(s.Point, (TPoint2{3, 4}));
  EXPECT_EQ(FListener->Heard, (TNotifyableUpdateLog{"Point"}));
}

TEST_F(PropertyUpdateTest, AbortPutsTheOldValueBackAnnouncesAgainAndRaises) {
  TSettings& s = *FSettings;
  // Plain assignments set the old values without an announcement, so Heard holds nothing but what
  // the updates below cause.
  s.Gain = 1;
  s.Title = "old";
  FListener->Raise = true;
  FListener->Watched = &s.Gain;
  // The listener hears 2, raises, and the field goes back to 1. That restored value is announced
  // as well, so observers that saw 2 learn it is gone, and the exception still reaches the caller.
  EXPECT_THROW(s.PropertyUpdate("Gain", s.Gain, 2.0, kyxpunfaAbort), EConvertError);
  EXPECT_EQ(s.Gain, 1.0);
  EXPECT_EQ(FListener->Heard, (TNotifyableUpdateLog{"Gain=2.000000", "Gain=1.000000"}));
  FListener->Watched = nullptr;
  EXPECT_THROW(s.PropertyUpdate("Title", s.Title, std::string("new"), kyxpunfaAbort), EConvertError);
  EXPECT_EQ(s.Title, "old");
  // Ignore keeps the new value and lets the exception pass.
  EXPECT_THROW(s.PropertyUpdate("Gain", s.Gain, 3.0), EConvertError);
  EXPECT_EQ(s.Gain, 3.0);
  // PropertyUpdateT follows the same abort rule: 7 is stored, refused by the listener and replaced
  // by the old 0.
  EXPECT_THROW(s.PropertyUpdateT("Count", s.Count, 7, kyxpunfaAbort), EConvertError);
  EXPECT_EQ(s.Count, 0);
}

// The static update serves objects that are not TkyxPersistent but have a notification list. Its
// abort differs from the member version: it returns false where that one raises.
TEST(PropertyUpdateTCTest, OtherNotifyingObjectsUpdateThroughTheirListAndAbortQuietly) {
  auto* component = Create<TComponent>(nullptr);
  TNotifyableUpdateOwned<TListener> listener(Create<TListener>());
  PropertyChangeNotificationAddTo(component, listener->Handler());
  // The value need not belong to the component: the update gets it by reference and uses the
  // component for the announcement.
  double value = 1;
  listener->Watched = &value;
  EXPECT_TRUE(TkyxPersistent::PropertyUpdateTC(component, "Value", value, 2.0));
  EXPECT_FALSE(TkyxPersistent::PropertyUpdateTC(component, "Value", value, 2.0));
  listener->Raise = true;
  // Abort: the old value is back, the property announced twice, no exception.
  EXPECT_FALSE(TkyxPersistent::PropertyUpdateTC(component, "Value", value, 3.0, kyxpunfaAbort));
  // The value before the failed update was 2, not the initial 1, so 2 is what comes back.
  EXPECT_EQ(value, 2.0);
  EXPECT_EQ(listener->Heard, (TNotifyableUpdateLog{"Value=2.000000", "Value=3.000000", "Value=2.000000"}));
  // Ignore: the new value stays and the exception passes.
  EXPECT_THROW(TkyxPersistent::PropertyUpdateTC(component, "Value", value, 4.0), EConvertError);
  EXPECT_EQ(value, 4.0);
  // Created without an owner, so the test has to free it.
  delete component;

  // A bare TObject is refused by class before the field is written, so the field is still 0
  // afterwards.
  TObject plain;
  int32_t field = 0;
  try {
    TkyxPersistent::PropertyUpdateTC(&plain, "Field", field, 1);
    FAIL() << "a plain object was updated";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_EQ(std::string(e.Message()), "TObject.PropertyUpdateTC<T>: Class not supported yet {TObject}");
  }
  EXPECT_EQ(field, 0);
}

TEST_F(PropertyUpdateTest, TypeInformationPicksTheComparison) {
  TSettings& s = *FSettings;
  struct TCase {
    const char* Title;
    std::function<bool()> Update;
    bool Expected;
  };
  // With the plain update, -0 equals +0 and is not announced; through type information the same
  // change counts, since the bits differ.
  float negativeZero = -0.0f;
  const TCase cases[] = {
      {"Integer", [&] { return s.PropertyUpdate_t("Count", s.Count, 5); }, true},
      {"Integer equal", [&] { return s.PropertyUpdate_t("Count", s.Count, 5); }, false},
      {"Boolean", [&] { return s.PropertyUpdate_t("Enabled", s.Enabled, true); }, true},
      {"Int64", [&] { return s.PropertyUpdate_t("Stamp", s.Stamp, int64_t(-1)); }, true},
      {"Word", [&] { return s.PropertyUpdate_t("Word", s.Word, uint16_t(2)); }, true},
      {"string", [&] { return s.PropertyUpdate_t("Title", s.Title, std::string("T")); }, true},
      // Single compares bit for bit here: -0 differs from +0.
      {"Single -0", [&] { return s.PropertyUpdate_t("Ratio", s.Ratio, negativeZero); }, true},
      {"Double NaN", [&] { return s.PropertyUpdate_t("Gain", s.Gain, std::nan("")); }, true},
      {"by published description", [&] { return s.PropertyUpdateByRTTI("Count", s.Count, 6); }, true},
      {"by published description, equal", [&] { return s.PropertyUpdateByRTTI("Title", s.Title, std::string("T")); },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const size_t before = FListener->Heard.size();
    EXPECT_EQ(c.Update(), c.Expected);
    EXPECT_EQ(FListener->Heard.size() - before, c.Expected ? 1u : 0u);
  }
  // Count went from 0 to 5, was left alone by the equal 5, and became 6 through the published
  // description.
  EXPECT_EQ(s.Count, 6);
  // The sign bit has to be tested, because -0 == +0 would also hold if nothing had been stored.
  EXPECT_TRUE(std::signbit(s.Ratio));
  try {
    s.PropertyUpdateByRTTI("Missing", s.Count, 1);
    FAIL();
  } catch (const EPropertyError& e) {
    EXPECT_EQ(std::string(e.Message()), "Could not find description for property TSettings.Missing");
  }
}

TEST_F(PropertyUpdateTest, ReferenceUpdateMovesTheSubscriptionsAndAnnouncesOnce) {
  TSettings& s = *FSettings;
  TNotifyableUpdateOwned<TSettings> first(Create<TSettings>());
  TNotifyableUpdateOwned<TSettings> second(Create<TSettings>());
  TNotifyableUpdateOwned<TListener> linkWatcher(Create<TListener>());
  // The same two handlers go into each call: the update puts them on the new target and takes them
  // off the old one.
  const auto onFreed = TNotifyEvent::Of(linkWatcher.get(), &TListener::Freed);
  const auto onChanged = linkWatcher->Handler();
  EXPECT_TRUE(s.PropertyUpdateReference(s.Link, first.get(), onFreed, onChanged, "Link"));
  EXPECT_FALSE(s.PropertyUpdateReference(s.Link, first.get(), onFreed, onChanged, "Link"));
  EXPECT_TRUE(s.PropertyUpdateReference(s.Link, second.get(), onFreed, onChanged, "Link"));
  // Three calls give two announcements, as the second call passes the object already linked.
  EXPECT_EQ(FListener->Heard, (TNotifyableUpdateLog{"Link", "Link"}));
  // A reference update runs the changing hook but not the updating hook, so no "Updating Link"
  // appears.
  EXPECT_EQ(s.Log, (TNotifyableUpdateLog{"Changing Link", "Changed Link", "Changing Link", "Changed Link"}));
  // The first object was unlinked, so its change goes unheard and "New" is the single entry.
  first->PropertyChanged("Old");
  second->PropertyChanged("New");
  EXPECT_EQ(linkWatcher->Heard, (TNotifyableUpdateLog{"New"}));
  // Freeing the unlinked object adds nothing either; the one "freed" comes from the second object,
  // which still carries the subscription.
  first.reset();
  second.reset();
  EXPECT_EQ(linkWatcher->Heard, (TNotifyableUpdateLog{"New", "freed"}));
}

}  // namespace
}  // namespace kyx
