// Settings objects: declared and recorded defaults, change subscriptions by
// property name with the re-entry guard, and the frames' change-notify helper.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"

namespace kyx {
namespace {

// A notifying persistent sub-object that is not a settings object.
class TTestPart : public TkyxPersistent {
  KYX_DECLARE_CLASS(TTestPart, TkyxPersistent)
public:
  int32_t Level() const { return FLevel; }
  // Announces through PropertyUpdate, but a part has no owner to relay to. TTestSettings forwards
  // its changes by an event, TTestKinds does not.
  void LevelSet(int32_t AValue) { PropertyUpdate("Level", FLevel, AValue); }

private:
  int32_t FLevel = 0;
};
// The declared 7 differs from the initial 0, so a Level of 7 after construction proves that the
// defaults walk of the object holding the part went into it.
KYX_IMPLEMENT_CLASS(TTestPart) { b.Prop("Level", &TTestPart::Level, &TTestPart::LevelSet).Default(7); }

class TTestChild : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestChild, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Value() const { return FValue; }
  void ValueSet(int32_t AValue) { PropertyUpdate("Value", FValue, AValue); }

private:
  int32_t FValue = 0;
};
// The declared 3 is again unlike the initial 0. As a settings object the child loads it during its
// own construction, not in the walk of the object that holds it.
KYX_IMPLEMENT_CLASS(TTestChild) { b.Prop("Value", &TTestChild::Value, &TTestChild::ValueSet).Default(3); }

class TTestSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestSettings, TkyxRTTI_Object_Default)
public:
  explicit TTestSettings(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FChild = Create<TTestChild>(this);
    FPart = Create<TTestPart>();
    // The child relays through its owner; the part has none and needs this event. Subscriptions on
    // the settings object could not otherwise see the part, which InnermostObjectsAnnounceFirst
    // expects among the senders.
    FPart->PropertyChangeNotificationForce(TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
  }
  ~TTestSettings() override {
    delete FChild;
    delete FPart;
  }
  int32_t Count() const { return FCount; }
  void CountSet(int32_t AValue) { PropertyUpdate("Count", FCount, AValue); }
  double Gain() const { return FGain; }
  void GainSet(double AValue) { PropertyUpdate("Gain", FGain, AValue); }
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& AValue) { PropertyUpdate("Caption", FCaption, AValue); }
  TTestChild* Child() const { return FChild; }
  TTestPart* Part() const { return FPart; }

private:
  // The initial -1, -1 and "unset" are not defaults of this class: after construction they must
  // have been overwritten, also for Gain and Caption, which declare none and fall back to 0 and
  // the empty text.
  int32_t FCount = -1;
  double FGain = -1;
  std::string FCaption = "unset";
  TTestChild* FChild = nullptr;
  TTestPart* FPart = nullptr;
};
KYX_IMPLEMENT_CLASS(TTestSettings) {
  b.Prop("Count", &TTestSettings::Count, &TTestSettings::CountSet).Default(5);
  b.Prop("Gain", &TTestSettings::Gain, &TTestSettings::GainSet);
  b.Prop("Caption", &TTestSettings::Caption, &TTestSettings::CaptionSet);
  b.Prop("Child", &TTestSettings::Child);
  b.Prop("Part", &TTestSettings::Part);
}

// Records the float default in its DefaultsDefine.
class TTestSettingsGain : public TTestSettings {
  KYX_DECLARE_CLASS(TTestSettingsGain, TTestSettings)
public:
  using TTestSettings::TTestSettings;

protected:
  void DefaultsDefine() override {
    // The names must be published, and the values are loaded after this method has recorded them.
    // The text "Level" is just a caption here and has nothing to do with the part's property.
    DefaultSet("Gain", 1.5);
    DefaultSet("Caption", "Level");
  }
};
KYX_IMPLEMENT_CLASS(TTestSettingsGain) {}

// Publishes one property more than its parent. Only the test of the recorded
// defaults' order makes objects of it, so that what earlier objects of the
// class recorded is what that test's own cases recorded.
class TTestSettingsExtra : public TTestSettings {
  KYX_DECLARE_CLASS(TTestSettingsExtra, TTestSettings)
public:
  using TTestSettings::TTestSettings;
  int32_t Extra() const { return FExtra; }
  void ExtraSet(int32_t AValue) { PropertyUpdate("Extra", FExtra, AValue); }

private:
  int32_t FExtra = 0;
};
KYX_IMPLEMENT_CLASS(TTestSettingsExtra) { b.Prop("Extra", &TTestSettingsExtra::Extra, &TTestSettingsExtra::ExtraSet); }

// Made only by the test of what objects of a class share of their recorded
// defaults, which decides what the earlier objects of the class recorded.
class TTestSettingsShared : public TTestSettings {
  KYX_DECLARE_CLASS(TTestSettingsShared, TTestSettings)
public:
  using TTestSettings::TTestSettings;
};
KYX_IMPLEMENT_CLASS(TTestSettingsShared) {}

// More published properties than a class's shared record of defaults holds,
// each with a recorded default (ten times its number).
class TTestSettingsWide : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestSettingsWide, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  static constexpr int32_t Width = 80;
  // One pair of accessors serves the 80 properties. Index(i) in the class registration supplies
  // AIndex, so "V7" reads and writes FValues[7], with a recorded default of 70.
  int32_t Value(int32_t AIndex) const { return FValues[static_cast<size_t>(AIndex)]; }
  void ValueSet(int32_t AIndex, int32_t AValue) { FValues[static_cast<size_t>(AIndex)] = AValue; }

protected:
  void DefaultsDefine() override {
    for (int32_t i = 0; i < Width; ++i) DefaultSet("V" + std::to_string(i), i * 10);
  }

private:
  // -1 is not among the recorded defaults, which run from 0 to 790, so an entry that was not
  // loaded stands out.
  std::vector<int32_t> FValues = std::vector<int32_t>(Width, -1);
};
KYX_IMPLEMENT_CLASS(TTestSettingsWide) {
  for (int32_t i = 0; i < TTestSettingsWide::Width; ++i)
    b.Prop("V" + std::to_string(i), &TTestSettingsWide::Value, &TTestSettingsWide::ValueSet).Index(i);
}

// A frame: records each call as "<tag>:<sender class>" and can act from
// inside its handler.
class TTestFrame : public TkyxPersistent {
public:
  // Log takes the tag and Senders the object, at the same index. Senders keeps plain pointers that
  // may outlive their objects, so they are for comparing.
  std::vector<std::string> Log;
  std::vector<TObject*> Senders;
  std::function<void(TObject*)> OnCall;

  void Changed(TObject* Sender) { Record("A", Sender); }
  void ChangedB(TObject* Sender) { Record("B", Sender); }
  void Freed(TObject* Sender) { Record("freed", Sender); }
  TNotifyEvent Handler() { return TNotifyEvent::Of(this, &TTestFrame::Changed); }
  TNotifyEvent HandlerB() { return TNotifyEvent::Of(this, &TTestFrame::ChangedB); }

private:
  void Record(const std::string& ATag, TObject* Sender) {
    Log.push_back(ATag);
    Senders.push_back(Sender);
    // Runs after the call has been recorded, so a handler that throws, removes itself or changes
    // the source again is still counted. The tests of raising and nested handlers rely on that.
    if (OnCall) OnCall(Sender);
  }
};

std::string ExceptionText(const std::function<void()>& AAction) {
  // Catches the library's Exception; other exceptions pass through to the test framework. The
  // marker text keeps "nothing raised" apart from an exception with an empty message.
  try {
    AAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// --- Defaults -------------------------------------------------------------------

TEST(kyxRTTI_Object_Default, ConstructionAppliesDeclaredAndRecordedDefaults) {
  TTestSettings* plain = Create<TTestSettings>(nullptr);
  TTestSettings* withGain = Create<TTestSettingsGain>(nullptr);
  struct TCase {
    TTestSettings* Object;
    int32_t Count;
    double Gain;
    const char* Caption;
    bool HasGainDefault;
  } cases[] = {{plain, 5, 0.0, "", false}, {withGain, 5, 1.5, "Level", true}};
  // The plain object ends with gain 0.0 and an empty caption though it started with -1 and
  // "unset", so a property without a default is still set, to the zero value of its type.
  // HasDefault nevertheless answers false for it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Object->ClassName());
    EXPECT_EQ(c.Object->Count(), c.Count);
    EXPECT_DOUBLE_EQ(c.Object->Gain(), c.Gain);
    EXPECT_EQ(c.Object->Caption(), c.Caption);
    EXPECT_TRUE(c.Object->HasDefault("Count"));
    EXPECT_EQ(c.Object->HasDefault("Gain"), c.HasGainDefault);
    EXPECT_EQ(c.Object->State(), kyxposReady);
  }
  delete plain;
  delete withGain;
}

TEST(kyxRTTI_Object_Default, ConstructionAnnouncesNothing) {
  TTestFrame frame;
  TTestSettings* owner = Create<TTestSettings>(nullptr);
  // An empty name list stands for any name, and the class argument picks changes that begin in a
  // TTestChild. The new object's child would reach this subscription through two owners if loading
  // its defaults were announced.
  owner->ChangeNotificationsGet()->Add(TTestChild::StaticClass(), {}, frame.Handler());
  // The child below the new object and its owner relay to this owner.
  TTestSettings* settings = Create<TTestSettingsGain>(owner);
  EXPECT_TRUE(frame.Log.empty());
  settings->CountSet(8);
  // The owned object is deleted before its owner, to which it relays its changes.
  delete settings;
  delete owner;
}

TEST(kyxRTTI_Object_Default, DefaultSetKeepsOneEntryPerCaseSensitiveName) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  s->DefaultSet("Gain", 1.0);
  s->DefaultSet("Gain", 2.0);
  s->DefaultSet("gain", 3.0);
  // The second "Gain" replaces the value and keeps the place. "gain" is accepted although no
  // property is spelled so, because the check for a published name ignores letter case, but it
  // becomes an entry of its own.
  EXPECT_EQ(s->DefaultPropNames(), (std::vector<std::string>{"Gain", "gain"}));
  EXPECT_DOUBLE_EQ(s->DefaultGet("Gain").AsDouble(), 2.0);
  EXPECT_DOUBLE_EQ(s->DefaultGet("gain").AsDouble(), 3.0);
  // The recorded value itself; neither another spelling nor a declared-only
  // default counts as recorded.
  ASSERT_NE(s->DefaultRecordedFind("Gain"), nullptr);
  EXPECT_DOUBLE_EQ(s->DefaultRecordedFind("Gain")->AsDouble(), 2.0);
  ASSERT_NE(s->DefaultRecordedFind("gain"), nullptr);
  EXPECT_DOUBLE_EQ(s->DefaultRecordedFind("gain")->AsDouble(), 3.0);
  EXPECT_EQ(s->DefaultRecordedFind("GAIN"), nullptr);
  EXPECT_EQ(s->DefaultRecordedFind("Count"), nullptr);
  EXPECT_TRUE(s->HasDefault("Count"));
  // The static form records a default on behalf of another object, here the child.
  TkyxRTTI_Object_Default::DefaultSet(s->Child(), "Value", 11);
  EXPECT_EQ(s->Child()->DefaultGet("Value").AsInteger(), 11);
  delete s;
}

// One DefaultSet call of a recorded sequence.
struct TDefaultStep {
  const char* Name;
  Variant Value;
};

// What one object of a class records must not depend on what the objects of
// the class recorded before it, in which order, or on which class's behalf:
// every sequence runs on fresh objects, after all the others, twice over.
TEST(kyxRTTI_Object_Default, RecordedDefaultsDoNotDependOnEarlierObjectsOfTheClass) {
  struct TCase {
    const char* Title;
    // Chooses the class whose published names apply. "Extra" is accepted for TTestSettingsExtra
    // and refused for its parent, even when the subclass has recorded the same run of names
    // before.
    bool Parent;  // TTestSettings, else TTestSettingsExtra
    std::vector<TDefaultStep> Steps;
    std::vector<std::string> Names;  // recorded afterwards, in order
    std::vector<int32_t> Values;
    std::string Error;  // of the last step, "" when none
  };
  // The steps run after construction, so they record values without loading them. That is why
  // "Child", an object property, can take the number 4: what is checked is whether the name is
  // published, not whether the value fits.
  const std::vector<TCase> cases = {
      {"three names", false, {{"Count", 1}, {"Gain", 2}, {"Caption", 3}}, {"Count", "Gain", "Caption"}, {1, 2, 3}, ""},
      {"a longer run", false, {{"Count", 1}, {"Gain", 2}, {"Caption", 3}, {"Child", 4}, {"Extra", 5}},
       {"Count", "Gain", "Caption", "Child", "Extra"}, {1, 2, 3, 4, 5}, ""},
      {"fewer names", false, {{"Count", 5}}, {"Count"}, {5}, ""},
      {"another order", false, {{"Gain", 1}, {"Count", 2}}, {"Gain", "Count"}, {1, 2}, ""},
      {"replaced in the run", false, {{"Count", 1}, {"Gain", 2}, {"Count", 6}, {"Caption", 7}},
       {"Count", "Gain", "Caption"}, {6, 2, 7}, ""},
      {"replaced where the run has it next", false, {{"Gain", 1}, {"Gain", 2}, {"Caption", 3}}, {"Gain", "Caption"},
       {2, 3}, ""},
      {"skipping a name of the run", false, {{"Count", 1}, {"Caption", 2}, {"Gain", 3}},
       {"Count", "Caption", "Gain"}, {1, 2, 3}, ""},
      {"letter case", false, {{"Count", 1}, {"count", 2}}, {"Count", "count"}, {1, 2}, ""},
      {"unpublished", false, {{"Count", 1}, {"Nope", 2}}, {"Count"}, {1}, "Property \"Nope\" is not published"},
      {"published in the subclass only", false, {{"Count", 1}, {"Extra", 2}}, {"Count", "Extra"}, {1, 2}, ""},
      {"not published in the parent", true, {{"Count", 1}, {"Gain", 2}, {"Caption", 3}, {"Child", 4}, {"Extra", 5}},
       {"Count", "Gain", "Caption", "Child"}, {1, 2, 3, 4},
       "Property \"Extra\" is not published"},
  };
  // In the second round a sequence also meets what the later rows of the first round left behind
  // for the class, not just the rows listed above it.
  for (int round = 0; round < 2; ++round)
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Title) + ", round " + std::to_string(round));
      TTestSettings* s = c.Parent ? Create<TTestSettings>(nullptr) : Create<TTestSettingsExtra>(nullptr);
      std::string error;
      // Each step overwrites the text, so the error kept is that of the last step. A table row
      // that expects an error therefore has its failing step at the end.
      for (const TDefaultStep& step : c.Steps) error = ExceptionText([&] { s->DefaultSet(step.Name, step.Value); });
      EXPECT_EQ(error, c.Error.empty() ? "<no exception>" : c.Error);
      // After a refused step the earlier names and values must still be there, unchanged.
      EXPECT_EQ(s->DefaultPropNames(), c.Names);
      for (size_t i = 0; i < c.Names.size() && i < c.Values.size(); ++i) {
        const Variant* recorded = s->DefaultRecordedFind(c.Names[i]);
        ASSERT_NE(recorded, nullptr) << c.Names[i];
        EXPECT_EQ(recorded->AsInteger(), c.Values[i]) << c.Names[i];
        EXPECT_TRUE(s->HasDefault(c.Names[i])) << c.Names[i];
      }
      delete s;
    }
}

// Same type and content: 1 and 1.0 are equal values but not the same default.
bool IdenticalVariant(const Variant& A, const Variant& B) {
  // Comparing types first is what tells the integer 1 from the float 1.0, and it lets the checks
  // below ask about the type of A alone.
  if (VarType(A) != VarType(B)) return false;
  if (VarIsEmpty(A) || VarIsNull(A)) return true;
  if (VarIsStr(A)) return A.RawString() == B.RawString();
  // 0.0 == -0.0 is true in floating point, so the sign bit is compared as well. A NaN would not
  // count as identical even to itself.
  if (VarIsFloat(A)) return std::signbit(A.AsDouble()) == std::signbit(B.AsDouble()) && A.AsDouble() == B.AsDouble();
  return A.RawInt() == B.RawInt();
}

// Checks what AObject recorded, by name and by property, against the
// expected names and values; ANames in the order they were first recorded.
void RecordedDefaultsCheck(TkyxRTTI_Object_Default* AObject, const std::vector<std::string>& ANames,
                           const std::vector<Variant>& AValues, const std::vector<std::string>& AOtherNames) {
  EXPECT_EQ(AObject->DefaultPropNames(), ANames);
  for (size_t i = 0; i < ANames.size(); ++i) {
    SCOPED_TRACE(ANames[i]);
    const Variant* byName = AObject->DefaultRecordedFind(ANames[i]);
    ASSERT_NE(byName, nullptr);
    EXPECT_TRUE(IdenticalVariant(*byName, AValues[i])) << byName->AsString() << " " << VarType(*byName);
    const TPropInfo* prop = GetPropInfo(AObject->ClassType(), ANames[i]);
    ASSERT_NE(prop, nullptr);
    // By property the name is taken with its declared letter case.
    const Variant* byProp = AObject->DefaultRecordedFind(prop);
    // For the recorded name "count" the property found is Count, so the lookup by property must
    // give the entry of "Count", not that of "count". When "count" alone is recorded, both sides
    // of the comparison are null.
    EXPECT_EQ(byProp, AObject->DefaultRecordedFind(prop->Name));
  }
  for (const std::string& name : AOtherNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AObject->DefaultRecordedFind(name), nullptr);
    // The lookup by property is checked just for a name in its declared spelling. With "count"
    // listed as missing while "Count" is recorded, the property found is Count, which does have an
    // entry.
    if (const TPropInfo* prop = GetPropInfo(AObject->ClassType(), name); prop != nullptr && prop->Name == name)
      EXPECT_EQ(AObject->DefaultRecordedFind(prop), nullptr);
  }
}

// Objects of a class that record the same defaults share them; every object
// must still answer exactly what it recorded itself: the sequences run on
// objects kept alive together and are checked again once all are made (a
// later object must not change an earlier one's answers).
TEST(kyxRTTI_Object_Default, RecordedDefaultsOfEachObjectAmongObjectsOfTheClass) {
  struct TCase {
    const char* Title;
    std::vector<TDefaultStep> Steps;
    std::vector<std::string> Names;  // recorded afterwards, in order
    std::vector<Variant> Values;
    std::vector<std::string> Missing;
  };
  // The rows vary the first one: number of names, value, type, sign of zero, letter case, order, a
  // replacement. Their order matters, since earlier rows decide what the class already shares when
  // a later object records its own.
  const std::vector<TCase> cases = {
      {"first object", {{"Count", 1}, {"Gain", 0.0}}, {"Count", "Gain"}, {1, 0.0}, {"Caption", "count", "Child"}},
      {"the same again", {{"Count", 1}, {"Gain", 0.0}}, {"Count", "Gain"}, {1, 0.0}, {"Caption"}},
      {"fewer", {{"Count", 1}}, {"Count"}, {1}, {"Gain", "Caption"}},
      {"none", {}, {}, {}, {"Count", "Gain", "Caption"}},
      {"a longer run", {{"Count", 1}, {"Gain", 0.0}, {"Caption", "a"}}, {"Count", "Gain", "Caption"},
       {1, 0.0, "a"}, {"Child"}},
      {"the longer run again", {{"Count", 1}, {"Gain", 0.0}, {"Caption", "a"}}, {"Count", "Gain", "Caption"},
       {1, 0.0, "a"}, {"Child"}},
      {"another value", {{"Count", 2}, {"Gain", 0.0}}, {"Count", "Gain"}, {2, 0.0}, {"Caption"}},
      {"an equal value of another type", {{"Count", 1.0}, {"Gain", 0}}, {"Count", "Gain"}, {1.0, 0}, {"Caption"}},
      {"negative zero", {{"Count", 1}, {"Gain", -0.0}}, {"Count", "Gain"}, {1, -0.0}, {"Caption"}},
      {"text in other letter case", {{"Count", 1}, {"Gain", 0.0}, {"Caption", "A"}}, {"Count", "Gain", "Caption"},
       {1, 0.0, "A"}, {}},
      {"another order", {{"Gain", 0.0}, {"Count", 1}}, {"Gain", "Count"}, {0.0, 1}, {"Caption"}},
      {"a name skipped", {{"Count", 1}, {"Caption", "a"}}, {"Count", "Caption"}, {1, "a"}, {"Gain"}},
      {"replaced by the same", {{"Count", 1}, {"Count", 1}, {"Gain", 0.0}}, {"Count", "Gain"}, {1, 0.0}, {}},
      {"replaced by another", {{"Count", 1}, {"Gain", 0.0}, {"Count", 9}}, {"Count", "Gain"}, {9, 0.0}, {}},
      {"replaced by another, then the run goes on", {{"Count", 1}, {"Count", 9}, {"Gain", 0.0}, {"Caption", "a"}},
       {"Count", "Gain", "Caption"}, {9, 0.0, "a"}, {}},
      {"the name in other letter case", {{"Count", 1}, {"count", 2}}, {"Count", "count"}, {1, 2}, {"Gain"}},
      {"only the other letter case", {{"count", 2}}, {"count"}, {2}, {"Count"}},
      {"a name beyond the run", {{"Count", 1}, {"Gain", 0.0}, {"Caption", "a"}, {"Child", 4}},
       {"Count", "Gain", "Caption", "Child"}, {1, 0.0, "a", 4}, {"Part"}},
  };
  // Plain pointers that keep the objects alive until the second check, which deletes them.
  std::vector<TTestSettings*> objects;
  for (int round = 0; round < 2; ++round)
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Title) + ", round " + std::to_string(round));
      TTestSettings* s = Create<TTestSettingsShared>(nullptr);
      objects.push_back(s);
      for (const TDefaultStep& step : c.Steps) s->DefaultSet(step.Name, step.Value);
      RecordedDefaultsCheck(s, c.Names, c.Values, c.Missing);
    }
  // Two rounds appended the rows in order, so object i belongs to row i modulo the number of rows:
  // with 18 rows, object 18 is the first row again. Objects are deleted as the loop goes on, so
  // later ones are also checked after others that recorded the same defaults are gone.
  for (size_t i = 0; i < objects.size(); ++i) {
    const TCase& c = cases[i % cases.size()];
    SCOPED_TRACE(std::string(c.Title) + ", all made");
    RecordedDefaultsCheck(objects[i], c.Names, c.Values, c.Missing);
    delete objects[i];
  }
}

// An object may be handed to another thread, and its thread may end.
TEST(kyxRTTI_Object_Default, RecordedDefaultsOfAnObjectMadeOnAnotherThread) {
  TTestSettings* mine = Create<TTestSettingsShared>(nullptr);
  mine->DefaultSet("Count", 4);
  TTestSettings* other = nullptr;
  // join follows at once, so the two threads do not use an object at the same time. What is tested
  // is the hand-over and the end of the thread that made the object.
  std::thread([&] {
    other = Create<TTestSettingsShared>(nullptr);
    other->DefaultSet("Count", 3);
    other->DefaultSet("Gain", 2.5);
  }).join();
  RecordedDefaultsCheck(other, {"Count", "Gain"}, {3, 2.5}, {"Caption"});
  // The object goes on recording on this thread: Caption is added and Gain replaced, although the
  // earlier entries date from a thread that has ended.
  other->DefaultSet("Caption", "b");
  other->DefaultSet("Gain", 0.5);
  RecordedDefaultsCheck(other, {"Count", "Gain", "Caption"}, {3, 0.5, "b"}, {"Child"});
  RecordedDefaultsCheck(mine, {"Count"}, {4}, {"Gain", "Caption"});
  // Mixes the values of the other two objects: 4 as in mine, 2.5 as other first had. The later
  // changes of other must not show up in it.
  TTestSettings* again = Create<TTestSettingsShared>(nullptr);
  again->DefaultSet("Count", 4);
  again->DefaultSet("Gain", 2.5);
  RecordedDefaultsCheck(again, {"Count", "Gain"}, {4, 2.5}, {"Caption"});
  delete again;
  delete other;
  delete mine;
}

// More names than the shared record holds: every object still keeps and
// loads all of its own, whichever was made first.
TEST(kyxRTTI_Object_Default, RecordedDefaultsBeyondTheSharedRoom) {
  // Repeats the rule of TTestSettingsWide::DefaultsDefine, ten times the index, so the last pair
  // is "V79" with 790.
  std::vector<std::string> names;
  std::vector<Variant> values;
  for (int32_t i = 0; i < TTestSettingsWide::Width; ++i) {
    names.push_back("V" + std::to_string(i));
    values.push_back(Variant(i * 10));
  }
  std::vector<TTestSettingsWide*> objects;
  // Makes the three objects before checking one, so those that find the shared record already
  // filled are covered as well as the first.
  for (int32_t round = 0; round < 3; ++round) objects.push_back(Create<TTestSettingsWide>(nullptr));
  for (TTestSettingsWide* wide : objects) {
    RecordedDefaultsCheck(wide, names, values, {});
    for (int32_t i = 0; i < TTestSettingsWide::Width; ++i) EXPECT_EQ(wide->Value(i), i * 10) << i;
    delete wide;
  }
}

TEST(kyxRTTI_Object_Default, DefaultGetByKindAndUnknownNames) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  // The answer falls back step by step: a recorded default, else the declared one (5 here), else
  // the zero value of the property's type (0.0 or the empty text), and Null for an object
  // property.
  EXPECT_EQ(s->DefaultGet("Count").AsInteger(), 5);
  EXPECT_EQ(VarType(s->DefaultGet("Count")), varInteger);
  EXPECT_DOUBLE_EQ(s->DefaultGet("Gain").AsDouble(), 0.0);
  EXPECT_EQ(s->DefaultGet("Caption").AsString(), "");
  EXPECT_TRUE(VarIsNull(s->DefaultGet("Child")));
  EXPECT_FALSE(s->HasDefault("Nope"));
  // The two calls word the refusal differently: DefaultSet puts the name in quotes, DefaultGet
  // does not.
  EXPECT_EQ(ExceptionText([&] { s->DefaultGet("Nope"); }), "Property Nope is not published");
  EXPECT_EQ(ExceptionText([&] { s->DefaultSet("Nope", 1); }), "Property \"Nope\" is not published");
  // Returns 0 both for a property without a declared default and for an unknown name, without
  // raising, so the result alone does not tell these cases apart.
  EXPECT_EQ(PropertyDeclaredDefaultGet(s, "Count"), 5);
  EXPECT_EQ(PropertyDeclaredDefaultGet(s, "Gain"), 0);
  EXPECT_EQ(PropertyDeclaredDefaultGet(s, "Nope"), 0);
  delete s;
}

TEST(kyxRTTI_Object_Default, DefaultsLoadLeavesSettingsSubObjectsAlone) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  EXPECT_EQ(s->Child()->Value(), 3);
  EXPECT_EQ(s->Part()->Level(), 7);
  s->Child()->ValueSet(9);
  s->Part()->LevelSet(1);
  s->CountSet(42);
  TTestFrame frame;
  // The class argument also covers derived classes, so TObject catches changes begun by the
  // object, the child or the part.
  s->ChangeNotificationsGet()->Add(TObject::StaticClass(), {}, frame.Handler());
  ObjectDefaultsLoad(s);
  EXPECT_EQ(s->Count(), 5);
  // The part is no settings object, so the walk goes into it and restores 7; the child keeps its
  // 9, since it looks after its own defaults.
  EXPECT_EQ(s->Part()->Level(), 7);
  EXPECT_EQ(s->Child()->Value(), 9);
  EXPECT_TRUE(frame.Log.empty());
  delete s;
}

// A settings object refering to another settings object, or to itself.
class TTestLinked : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestLinked, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Count() const { return FCount; }
  void CountSet(int32_t AValue) { FCount = AValue; }
  TTestLinked* Link() const { return FLink; }
  // Public and not owned, so a test can link objects freely, even to themselves. The property has
  // no setter, so the walk cannot replace the linked object.
  TTestLinked* FLink = nullptr;

private:
  int32_t FCount = 0;
};
KYX_IMPLEMENT_CLASS(TTestLinked) {
  b.Prop("Count", &TTestLinked::Count, &TTestLinked::CountSet).Default(5);
  b.Prop("Link", &TTestLinked::Link);
}

TEST(kyxRTTI_Object_Default, DefaultsLoadLeavesLinkedSettingsAloneButRefusesACycle) {
  std::unique_ptr<TTestLinked> a(Create<TTestLinked>(nullptr));
  std::unique_ptr<TTestLinked> b(Create<TTestLinked>(nullptr));
  a->FLink = b.get();
  a->CountSet(1);
  b->CountSet(2);
  ObjectDefaultsLoad(a.get());
  EXPECT_EQ(a->Count(), 5);
  EXPECT_EQ(b->Count(), 2);
  // An object that is its own sub-object: a cycle, whatever the storage
  // does with settings sub-objects; the walk unwinds for the next one.
  a->FLink = a.get();
  EXPECT_THROW(ObjectDefaultsLoad(a.get()), EAssertionFailed);
  // Two objects that link to each other are accepted: the walk from b does not enter a, a settings
  // object, and so does not come back to b. The call also shows that the refused walk before it
  // left nothing behind.
  b->FLink = a.get();
  a->FLink = b.get();
  EXPECT_NO_THROW(ObjectDefaultsLoad(b.get()));
  EXPECT_EQ(b->Count(), 5);
}

// Every kind of published property the defaults walk meets.
class TTestKinds : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestKinds, TkyxRTTI_Object_Default)
public:
  explicit TTestKinds(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FPart = Create<TTestPart>();
  }
  ~TTestKinds() override { delete FPart; }
  bool Flag() const { return FFlag; }
  void FlagSet(bool AValue) { PropertyUpdate("Flag", FFlag, AValue); }
  TkyxRTTI_ObjectStoreDirection Direction() const { return FDirection; }
  void DirectionSet(TkyxRTTI_ObjectStoreDirection AValue) { PropertyUpdate("Direction", FDirection, AValue); }
  TFontStyles Styles() const { return FStyles; }
  void StylesSet(TFontStyles AValue) { FStyles = AValue; }
  uint32_t Mask() const { return FMask; }
  void MaskSet(uint32_t AValue) { PropertyUpdate("Mask", FMask, AValue); }
  int64_t Big() const { return FBig; }
  void BigSet(int64_t AValue) { PropertyUpdate("Big", FBig, AValue); }
  double Ratio() const { return FRatio; }
  void RatioSet(double AValue) { PropertyUpdate("Ratio", FRatio, AValue); }
  std::string Text() const { return FText; }
  void TextSet(const std::string& AValue) { PropertyUpdate("Text", FText, AValue); }
  Variant Any() const { return FAny; }
  void AnySet(const Variant& AValue) { FAny = AValue; }
  int32_t Hidden() const { return FHidden; }
  void HiddenSet(int32_t AValue) { PropertyUpdate("Hidden", FHidden, AValue); }
  // Read-only with a declared default of 2: the walk cannot set it, so 13 remains.
  int32_t Fixed() const { return 13; }
  TTestPart* Part() const { return FPart; }

private:
  bool FFlag = false;
  TkyxRTTI_ObjectStoreDirection FDirection = kyxosdLoad;
  TFontStyles FStyles;
  uint32_t FMask = 0;
  int64_t FBig = 0;
  double FRatio = 0;
  std::string FText;
  Variant FAny;
  int32_t FHidden = 0;
  TTestPart* FPart = nullptr;
};
KYX_IMPLEMENT_CLASS(TTestKinds) {
  using T = TTestKinds;
  b.Prop("Flag", &T::Flag, &T::FlagSet).Default(true);
  b.Prop("Direction", &T::Direction, &T::DirectionSet).Default(kyxosdSave);
  b.Prop("Styles", &T::Styles, &T::StylesSet).Default(TFontStyles{fsBold, fsUnderline});
  b.Prop("Mask", &T::Mask, &T::MaskSet).Default(6);
  b.Prop("Big", &T::Big, &T::BigSet);
  b.Prop("Ratio", &T::Ratio, &T::RatioSet);
  b.Prop("Text", &T::Text, &T::TextSet);
  b.Prop("Any", &T::Any, &T::AnySet);
  // Excluded from loading by Stored(false), in spite of its declared 4.
  b.Prop("Hidden", &T::Hidden, &T::HiddenSet).Default(4).Stored(false);
  b.Prop("Fixed", &T::Fixed).Default(2);
  b.Prop("Part", &T::Part);
}

// The same with recorded defaults, which win over the declared ones.
class TTestKindsRecorded : public TTestKinds {
  KYX_DECLARE_CLASS(TTestKindsRecorded, TTestKinds)
public:
  using TTestKinds::TTestKinds;

protected:
  void DefaultsDefine() override {
    DefaultSet("Flag", false);
    // The value is 1099511627776, too large for 32 bits, so a path that narrows it would be
    // noticed.
    DefaultSet("Big", Variant(int64_t(1) << 40));
    DefaultSet("Ratio", 2.5);
    DefaultSet("Text", "abc");
    DefaultSet("Any", Variant(int32_t(17)));
  }
};
KYX_IMPLEMENT_CLASS(TTestKindsRecorded) {}

// Recorded defaults of other types than their properties take: they pass
// the variant's conversions.
class TTestKindsConverted : public TTestKinds {
  KYX_DECLARE_CLASS(TTestKindsConverted, TTestKinds)
public:
  using TTestKinds::TTestKinds;

protected:
  void DefaultsDefine() override {
    // The values have to arrive converted: the integer 0 as False, 0.0 as the enumerator with
    // ordinal 0 (kyxosdLoad), 1 as the set with its lowest bit (fsBold), 12 as the text "12".
    DefaultSet("Flag", Variant(int32_t(0)));
    DefaultSet("Direction", Variant(0.0));
    DefaultSet("Styles", Variant(uint32_t(1)));
    DefaultSet("Mask", Variant(int64_t(7)));
    DefaultSet("Big", Variant(int32_t(-3)));
    DefaultSet("Ratio", Variant(int32_t(3)));
    DefaultSet("Text", Variant(int32_t(12)));
    DefaultSet("Any", Null());
  }
};
KYX_IMPLEMENT_CLASS(TTestKindsConverted) {}

// A defaults storage of another class: the engine's walk by property name.
class TTestDefaultsByName : public TkyxRTTI_ObjectStorage_Defaults {
  KYX_DECLARE_CLASS(TTestDefaultsByName, TkyxRTTI_ObjectStorage_Defaults)
};
KYX_IMPLEMENT_CLASS(TTestDefaultsByName) {}

// Every published value of AObject and of its part, by name.
std::vector<std::string> TestKindsValues(TTestKinds* AObject) {
  // The order is fixed by the test that follows, which replaces entry 7 ("Hidden") by index.
  // Adding a name before it means changing that index.
  std::vector<std::string> values;
  for (const char* name : {"Flag", "Direction", "Styles", "Mask", "Big", "Ratio", "Text", "Hidden", "Fixed"})
    values.push_back(std::string(name) + "=" + VarToStr(GetPropValue(AObject, name)));
  // Puts the type code in front, because Null and an empty text could look alike once converted to
  // text.
  values.push_back("Any=" + std::to_string(VarType(AObject->Any())) + ":" + VarToStr(AObject->Any()));
  values.push_back("Part.Level=" + std::to_string(AObject->Part()->Level()));
  return values;
}

void TestKindsScramble(TTestKinds* AObject) {
  // Flag and Direction are flipped from their current value, since a fixed value could equal the
  // default of one of the classes. The other setters use values that none of the three classes has
  // as a default.
  AObject->FlagSet(!AObject->Flag());
  AObject->DirectionSet(AObject->Direction() == kyxosdLoad ? kyxosdSave : kyxosdLoad);
  AObject->StylesSet(TFontStyles{fsItalic});
  AObject->MaskSet(99);
  AObject->BigSet(-5);
  AObject->RatioSet(-1.25);
  AObject->TextSet("scrambled");
  AObject->AnySet(Variant("x"));
  AObject->HiddenSet(77);
  AObject->Part()->LevelSet(70);
}

TEST(kyxRTTI_ObjectStorage_Defaults, ConstructionGivesWhatTheWalkByNameGives) {
  struct TCase {
    TClass Class;
    std::vector<std::string> Values;
  } cases[] = {
      {TTestKinds::StaticClass(),
       {"Flag=True", "Direction=kyxosdSave", "Styles=fsBold,fsUnderline", "Mask=6", "Big=0", "Ratio=0", "Text=",
        "Hidden=4", "Fixed=13", "Any=1:", "Part.Level=7"}},
      {TTestKindsRecorded::StaticClass(),
       {"Flag=False", "Direction=kyxosdSave", "Styles=fsBold,fsUnderline", "Mask=6", "Big=1099511627776",
        "Ratio=2.5", "Text=abc", "Hidden=4", "Fixed=13", "Any=3:17", "Part.Level=7"}},
      {TTestKindsConverted::StaticClass(),
       {"Flag=False", "Direction=kyxosdLoad", "Styles=fsBold", "Mask=7", "Big=-3", "Ratio=3", "Text=12", "Hidden=4",
        "Fixed=13", "Any=1:", "Part.Level=7"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class->Name());
    // Created through the class reference, as the table holds classes. The cast is valid because
    // the three classes are TTestKinds or derive from it.
    std::unique_ptr<TTestKinds> made(static_cast<TTestKinds*>(c.Class->Create(nullptr)));
    std::vector<std::string> expected = c.Values;
    // Not stored: construction gives the C++ initial value, a second pass keeps what it holds.
    expected[7] = "Hidden=0";
    EXPECT_EQ(TestKindsValues(made.get()), expected);
    std::unique_ptr<TTestKinds> byRecords(static_cast<TTestKinds*>(c.Class->Create(nullptr)));
    std::unique_ptr<TTestKinds> byName(static_cast<TTestKinds*>(c.Class->Create(nullptr)));
    TestKindsScramble(byRecords.get());
    TestKindsScramble(byName.get());
    // Two objects in the same state are loaded in two ways, by ObjectDefaultsLoad and by a storage
    // of a subclass, and both must give the values of the table. A change to just one of the paths
    // shows up here.
    ObjectDefaultsLoad(byRecords.get());
    TTestDefaultsByName storage;
    storage.ObjectStore(kyxosdLoad, byName.get(), "", "");
    expected[7] = "Hidden=77";
    EXPECT_EQ(TestKindsValues(byRecords.get()), expected);
    EXPECT_EQ(TestKindsValues(byName.get()), expected);
  }
}

TEST(kyxRTTI_ObjectStorage_Defaults, UnsupportedDirectionsRaise) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  struct TCase {
    std::function<void()> Action;
    const char* Message;
  } cases[] = {
      {[&] {
         TkyxRTTI_ObjectStorage_Defaults* storage = Create<TkyxRTTI_ObjectStorage_Defaults>();
         // The storage is deleted on both ways out and the exception goes on, so that
         // ExceptionText sees its message.
         try {
           storage->ObjectStore(kyxosdSave, s, "", "");
         } catch (...) {
           delete storage;
           throw;
         }
         delete storage;
       },
       "TkyxRTTI_ObjectStorage_Defaults.WriteValue is not supported"},
      {[&] {
         TkyxRTTI_ObjectStorage_ChangesBroadcast* storage = Create<TkyxRTTI_ObjectStorage_ChangesBroadcast>();
         try {
           storage->ReadValue(s, "", "Count", TypeInfo<int32_t>(), false);
         } catch (...) {
           delete storage;
           throw;
         }
         delete storage;
       },
       "TkyxRTTI_ObjectStorage_ChangesBroadcast.ReadValue is not supported"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ExceptionText(c.Action), c.Message);
  delete s;
}

// --- What each object of a class gets -----------------------------------------------

// Whether the level and the part are stored is each object's own answer.
class TTestStoredByObject : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestStoredByObject, TkyxRTTI_Object_Default)
public:
  // The defaults walk must see both AStored and the part, so it has to run after this constructor
  // has finished.
  TTestStoredByObject(TkyxPersistent* AOwner, bool AStored) : TkyxRTTI_Object_Default(AOwner), FStored(AStored) {
    FPart = Create<TTestPart>();
  }
  ~TTestStoredByObject() override { delete FPart; }
  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t AValue) { FLevel = AValue; }
  TTestPart* Part() const { return FPart; }
  bool IsStored() const {
    // Counts the questions in a mutable member, since the function that answers is const. Asking
    // twice for one property would show as more than two.
    ++FAsked;
    return FStored;
  }
  int32_t Asked() const { return FAsked; }

private:
  bool FStored;
  mutable int32_t FAsked = 0;
  int32_t FLevel = -1;
  TTestPart* FPart = nullptr;
};
KYX_IMPLEMENT_CLASS(TTestStoredByObject) {
  using T = TTestStoredByObject;
  b.Prop("Level", &T::Level, &T::LevelSet).Default(4).Stored(&T::IsStored);
  b.Prop("Part", &T::Part).Stored(&T::IsStored);
}

TEST(kyxRTTI_ObjectStorage_Defaults, EachObjectsStoredFunctionsDecideForIt) {
  // The answers change from object to object and back, so an answer remembered for the class from
  // an earlier object would give a wrong level in the second and fourth rows.
  struct TCase {
    bool Stored;
    int32_t Level;
    int32_t PartLevel;
  } cases[] = {{true, 4, 7}, {false, -1, 0}, {false, -1, 0}, {true, 4, 7}};
  std::vector<std::unique_ptr<TTestStoredByObject>> objects;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    objects.emplace_back(Create<TTestStoredByObject>(nullptr, c.Stored));
    TTestStoredByObject* object = objects.back().get();
    EXPECT_EQ(object->Level(), c.Level);
    EXPECT_EQ(object->Part()->Level(), c.PartLevel);
    // Once for each of its two properties.
    EXPECT_EQ(object->Asked(), 2);
  }
}

// A parent and a subclass that declares another default for an inherited
// property, publishes one more and records defaults of its own.
class TTestDefaultsParent : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestDefaultsParent, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Count() const { return FCount; }
  void CountSet(int32_t AValue) { PropertyUpdate("Count", FCount, AValue); }
  double Gain() const { return FGain; }
  void GainSet(double AValue) { PropertyUpdate("Gain", FGain, AValue); }

private:
  int32_t FCount = -1;
  double FGain = -1;
};
KYX_IMPLEMENT_CLASS(TTestDefaultsParent) {
  b.Prop("Count", &TTestDefaultsParent::Count, &TTestDefaultsParent::CountSet).Default(5);
  b.Prop("Gain", &TTestDefaultsParent::Gain, &TTestDefaultsParent::GainSet);
}

class TTestDefaultsSubclass : public TTestDefaultsParent {
  KYX_DECLARE_CLASS(TTestDefaultsSubclass, TTestDefaultsParent)
public:
  using TTestDefaultsParent::TTestDefaultsParent;
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& AValue) { PropertyUpdate("Caption", FCaption, AValue); }

protected:
  void DefaultsDefine() override {
    DefaultSet("Gain", 2.5);
    DefaultSet("Caption", "sub");
  }

private:
  std::string FCaption = "unset";
};
KYX_IMPLEMENT_CLASS(TTestDefaultsSubclass) {
  // Publishes the inherited accessors again with another default. "Gain" keeps its inherited
  // registration and gets 2.5 from DefaultsDefine.
  b.Prop("Count", &TTestDefaultsSubclass::Count, &TTestDefaultsSubclass::CountSet).Default(8);
  b.Prop("Caption", &TTestDefaultsSubclass::Caption, &TTestDefaultsSubclass::CaptionSet);
}

TEST(kyxRTTI_ObjectStorage_Defaults, ParentAndSubclassObjectsEachGetTheirClasssDefaults) {
  struct TCase {
    TClass Class;
    int32_t Count;
    double Gain;
  } cases[] = {{TTestDefaultsParent::StaticClass(), 5, 0.0},
               {TTestDefaultsSubclass::StaticClass(), 8, 2.5},
               {TTestDefaultsParent::StaticClass(), 5, 0.0},
               {TTestDefaultsSubclass::StaticClass(), 8, 2.5}};
  // Parent and subclass alternate, so data kept per class must not pass from one to the other in
  // either direction.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class->Name());
    std::unique_ptr<TTestDefaultsParent> object(static_cast<TTestDefaultsParent*>(c.Class->Create(nullptr)));
    EXPECT_EQ(object->Count(), c.Count);
    EXPECT_EQ(object->Gain(), c.Gain);
    if (auto* sub = dynamic_cast<TTestDefaultsSubclass*>(object.get())) {
      EXPECT_EQ(sub->Caption(), "sub");
    }
  }
}

// Records in its DefaultsDefine what it was made with.
class TTestRecordedByObject : public TTestSettings {
  KYX_DECLARE_CLASS(TTestRecordedByObject, TTestSettings)
public:
  TTestRecordedByObject(TkyxPersistent* AOwner, std::vector<TDefaultStep> ASteps)
      : TTestSettings(AOwner), FSteps(std::move(ASteps)) {}
  bool On() const { return FOn; }
  void OnSet(bool AValue) { PropertyUpdate("On", FOn, AValue); }

protected:
  void DefaultsDefine() override {
    // FSteps belongs to this class, so the method depends on being called after the constructor is
    // done; from a base constructor neither the override nor the member would be available.
    for (const TDefaultStep& step : FSteps) DefaultSet(step.Name, step.Value);
  }

private:
  std::vector<TDefaultStep> FSteps;
  bool FOn = false;
};
KYX_IMPLEMENT_CLASS(TTestRecordedByObject) {
  b.Prop("On", &TTestRecordedByObject::On, &TTestRecordedByObject::OnSet).Default(true);
}

// Objects of one class that record different defaults, or none, each get
// exactly theirs, also when a value passes a conversion first.
TEST(kyxRTTI_ObjectStorage_Defaults, EachObjectGetsTheDefaultsItRecorded) {
  struct TCase {
    const char* Title;
    std::vector<TDefaultStep> Steps;
    int32_t Count;
    double Gain;
    const char* Caption;
    bool On;
  };
  // Rows with no recorded default stand first and last, so values recorded by the objects between
  // must not stick to the class. Count 5 and On true are the declared defaults; the other two fall
  // back to 0.0 and the empty text.
  const std::vector<TCase> cases = {
      {"nothing recorded", {}, 5, 0.0, "", true},
      {"a float and a text", {{"Gain", 1.5}, {"Caption", "a"}}, 5, 1.5, "a", true},
      {"another float", {{"Gain", 2.5}}, 5, 2.5, "", true},
      {"an integer and a Boolean", {{"Count", 7}, {"On", false}}, 7, 0.0, "", false},
      {"an integer for the float", {{"Gain", 3}}, 5, 3.0, "", true},
      {"a float for the integer", {{"Count", 2.0}}, 2, 0.0, "", true},
      {"a number for the text", {{"Caption", 12}}, 5, 0.0, "12", true},
      {"an integer for the Boolean", {{"On", 0}}, 5, 0.0, "", false},
      {"an empty text", {{"Caption", ""}}, 5, 0.0, "", true},
      {"nothing recorded again", {}, 5, 0.0, "", true},
  };
  std::vector<std::unique_ptr<TTestRecordedByObject>> objects;
  // Used for both the fresh and the reloaded object, which must hold the same values.
  auto check = [](const TCase& c, TTestRecordedByObject* AObject) {
    EXPECT_EQ(AObject->Count(), c.Count);
    EXPECT_EQ(AObject->Gain(), c.Gain);
    EXPECT_EQ(AObject->Caption(), c.Caption);
    EXPECT_EQ(AObject->On(), c.On);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    objects.emplace_back(Create<TTestRecordedByObject>(nullptr, c.Steps));
    check(c, objects.back().get());
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].Title) + ", loaded again");
    // Moves the four properties away from the expected values first: -9 and "changed" occur in no
    // row, and On is set to the opposite.
    objects[i]->CountSet(-9);
    objects[i]->GainSet(-9);
    objects[i]->CaptionSet("changed");
    objects[i]->OnSet(!cases[i].On);
    ObjectDefaultsLoad(objects[i].get());
    check(cases[i], objects[i].get());
  }
}

// A recorded default outside the range of a byte-sized property.
int32_t GSmallDefault = 0;

class TTestSmall : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestSmall, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  uint8_t Small() const { return FSmall; }
  void SmallSet(uint8_t AValue) { FSmall = AValue; }

protected:
  // Reads a global because the method runs during Create, before the test holds the object. The
  // test has to set GSmallDefault first.
  void DefaultsDefine() override { DefaultSet("Small", GSmallDefault); }

private:
  uint8_t FSmall = 1;
};
KYX_IMPLEMENT_CLASS(TTestSmall) { b.Prop("Small", &TTestSmall::Small, &TTestSmall::SmallSet); }

TEST(kyxRTTI_ObjectStorage_Defaults, RecordedDefaultOutsideThePropertysRangeRaises) {
  // A uint8_t takes 0 to 255. Without a check 300 would be cut to 44 and -1 to 255; the test wants
  // an exception in both cases and 255 itself accepted.
  struct TCase {
    int32_t Recorded;
    const char* Error;
    int32_t Value;
  } cases[] = {{200, "<no exception>", 200}, {300, "Range check error", 0}, {-1, "Range check error", 0},
               {255, "<no exception>", 255}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Recorded);
    GSmallDefault = c.Recorded;
    std::unique_ptr<TTestSmall> made;
    EXPECT_EQ(ExceptionText([&] { made.reset(Create<TTestSmall>(nullptr)); }), c.Error);
    // After a refusal made is still null, and the expected value of that row is unused.
    if (made) {
      EXPECT_EQ(made->Small(), c.Value);
    }
  }
  GSmallDefault = 0;
}

// Its size's setter makes a new settings object each time (of its own
// class while ANesting allows), as settings that build parts from a value
// do: the objects made while the defaults are loaded load their own, in a
// walk of their own (the maker that makes one, a settings object in the
// walk that is in progress, is no cycle for it).
bool GMakerFails = false;

class TTestMaker : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestMaker, TkyxRTTI_Object_Default)
public:
  TTestMaker(TkyxPersistent* AOwner, int32_t ANesting) : TkyxRTTI_Object_Default(AOwner), FNesting(ANesting) {}
  ~TTestMaker() override { delete FMade; }
  int32_t Size() const { return FSize; }
  void SizeSet(int32_t AValue) {
    FSize = AValue;
    // Deletes the former object and clears the pointer before making the next. If the Create below
    // raises, the destructor then finds null instead of a pointer to a deleted object.
    delete FMade;
    FMade = nullptr;
    if (FNesting > 0)
      FMade = Create<TTestMaker>(this, FNesting - 1);
    else if (GMakerFails)
      throw Exception("cannot make");
  }
  TTestMaker* Made() const { return FMade; }
  // Publishes the way back up: for a nested maker the owner is the object whose walk is still
  // running. The cast gives null for the outermost one, which has no owner.
  TTestMaker* Maker() const { return dynamic_cast<TTestMaker*>(Owner()); }
  double Gain() const { return FGain; }
  void GainSet(double AValue) { FGain = AValue; }

protected:
  void DefaultsDefine() override { DefaultSet("Gain", 0.5); }

private:
  int32_t FNesting;
  int32_t FSize = -1;
  double FGain = -1;
  TTestMaker* FMade = nullptr;
};
KYX_IMPLEMENT_CLASS(TTestMaker) {
  // "Size" is set before "Made" is looked at, so the walk meets the maker that the setter has just
  // created, and "Maker" leads back from there to its owner.
  b.Prop("Size", &TTestMaker::Size, &TTestMaker::SizeSet).Default(3);
  b.Prop("Made", &TTestMaker::Made);
  b.Prop("Maker", &TTestMaker::Maker);
  b.Prop("Gain", &TTestMaker::Gain, &TTestMaker::GainSet);
}

TEST(kyxRTTI_ObjectStorage_Defaults, ObjectsMadeBySettersDuringTheWalkGetTheirDefaults) {
  auto check = [](TTestMaker* AMaker, int32_t ANesting) {
    // Follows the chain from the outside in: nesting 3 means four makers, and Made of the last one
    // is null.
    for (int32_t level = ANesting; level >= 0; --level) {
      SCOPED_TRACE(level);
      ASSERT_NE(AMaker, nullptr);
      EXPECT_EQ(AMaker->Size(), 3);
      EXPECT_EQ(AMaker->Gain(), 0.5);
      AMaker = AMaker->Made();
    }
    EXPECT_EQ(AMaker, nullptr);
  };
  for (int32_t nesting : {0, 1, 3, 1}) {
    SCOPED_TRACE(nesting);
    std::unique_ptr<TTestMaker> maker(Create<TTestMaker>(nullptr, nesting));
    check(maker.get(), nesting);
    // Changes the outermost gain alone. The reload sets it back and, by setting Size, replaces the
    // whole chain below, so the check covers new objects too.
    maker->GainSet(9);
    ObjectDefaultsLoad(maker.get());
    check(maker.get(), nesting);
  }
  // A walk that fails deep inside leaves every walk able to run again.
  GMakerFails = true;
  // With nesting 2 the third maker fails in its setter, inside the walks of the two around it, so
  // the exception has to unwind three of them.
  EXPECT_EQ(ExceptionText([] { delete Create<TTestMaker>(nullptr, 2); }), "cannot make");
  GMakerFails = false;
  std::unique_ptr<TTestMaker> again(Create<TTestMaker>(nullptr, 2));
  check(again.get(), 2);
  // A self-link must still be refused after the failure, so the cycle check has to come back in
  // working order as well.
  std::unique_ptr<TTestLinked> linked(Create<TTestLinked>(nullptr));
  linked->FLink = linked.get();
  EXPECT_THROW(ObjectDefaultsLoad(linked.get()), EAssertionFailed);
  linked->FLink = nullptr;
}

// A part for which, and a settings class for which, a test registers a
// class handler of the defaults storage.
class TTestHandledPart : public TTestPart {
  KYX_DECLARE_CLASS(TTestHandledPart, TTestPart)
};
KYX_IMPLEMENT_CLASS(TTestHandledPart) {}

class TTestHandledOwner : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTestHandledOwner, TkyxRTTI_Object_Default)
public:
  explicit TTestHandledOwner(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FPart = Create<TTestHandledPart>();
  }
  ~TTestHandledOwner() override { delete FPart; }
  int32_t Count() const { return FCount; }
  void CountSet(int32_t AValue) { FCount = AValue; }
  TTestHandledPart* Part() const { return FPart; }

private:
  int32_t FCount = 0;
  TTestHandledPart* FPart = nullptr;
};
KYX_IMPLEMENT_CLASS(TTestHandledOwner) {
  b.Prop("Count", &TTestHandledOwner::Count, &TTestHandledOwner::CountSet).Default(5);
  b.Prop("Part", &TTestHandledOwner::Part);
}

// Adds nothing but a class of its own, so a handler can be registered for the settings object
// being made without touching TTestHandledOwner.
class TTestHandledSettings : public TTestHandledOwner {
  KYX_DECLARE_CLASS(TTestHandledSettings, TTestHandledOwner)
public:
  using TTestHandledOwner::TTestHandledOwner;
};
KYX_IMPLEMENT_CLASS(TTestHandledSettings) {}

std::vector<std::string> GHandlerLog;

class TTestLoggingHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TTestLoggingHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  // Logs and leaves AObject alone. The name is that of the property through which the object was
  // reached, and empty for the object the walk started from.
  void ObjectStore(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection, TObject* AObject,
                   const std::string& AObjectName) override {
    GHandlerLog.push_back("store " + AObject->ClassName() + " '" + AObjectName + "'");
  }
  void ObjectStoreBegin(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection, TObject* AObject) override {
    GHandlerLog.push_back("begin " + AObject->ClassName());
  }
  void ObjectStoreEnd(TkyxRTTI_ObjectStorage*, TkyxRTTI_ObjectStoreDirection, TObject* AObject) override {
    GHandlerLog.push_back("end " + AObject->ClassName());
  }
};
KYX_IMPLEMENT_CLASS(TTestLoggingHandler) {}

// Objects made before a handler is registered for their class are walked
// without it; every object made afterwards is taken by the handler, whether
// it is a sub-object or the settings object being made.
TEST(kyxRTTI_ObjectStorage_Defaults, HandlerRegisteredLaterTakesTheObjectsMadeAfterwards) {
  GHandlerLog.clear();
  std::unique_ptr<TTestHandledOwner> ownerBefore(Create<TTestHandledOwner>(nullptr));
  std::unique_ptr<TTestHandledSettings> settingsBefore(Create<TTestHandledSettings>(nullptr));
  EXPECT_TRUE(GHandlerLog.empty());
  for (TTestHandledOwner* made : {ownerBefore.get(), static_cast<TTestHandledOwner*>(settingsBefore.get())}) {
    EXPECT_EQ(made->Count(), 5);
    EXPECT_EQ(made->Part()->Level(), 7);
  }

  // The registry is reached through one shared instance and the test does not take its
  // registrations back, so the handled classes are ones that no other test here uses.
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  registry->ClassRegister(TkyxRTTI_ObjectStorage_Defaults::StaticClass(), TTestHandledPart::StaticClass(),
                          TTestLoggingHandler::StaticClass());
  std::unique_ptr<TTestHandledOwner> ownerAfter(Create<TTestHandledOwner>(nullptr));
  // The owner itself has no handler, hence entries for the part alone.
  EXPECT_EQ(GHandlerLog, (std::vector<std::string>{"begin TTestHandledPart", "store TTestHandledPart 'Part'",
                                                   "end TTestHandledPart"}));
  GHandlerLog.clear();
  registry->ClassRegister(TkyxRTTI_ObjectStorage_Defaults::StaticClass(), TTestHandledSettings::StaticClass(),
                          TTestLoggingHandler::StaticClass());
  std::unique_ptr<TTestHandledSettings> settingsAfter(Create<TTestHandledSettings>(nullptr));
  // The handlers nest: the part's three entries lie between begin and end of the settings object,
  // whose own store comes after its properties were walked.
  EXPECT_EQ(GHandlerLog,
            (std::vector<std::string>{"begin TTestHandledSettings", "begin TTestHandledPart",
                                      "store TTestHandledPart 'Part'", "end TTestHandledPart",
                                      "store TTestHandledSettings ''", "end TTestHandledSettings"}));
  // The handler only watches: the engine's walk still loads the defaults.
  for (TTestHandledOwner* made : {ownerAfter.get(), static_cast<TTestHandledOwner*>(settingsAfter.get())}) {
    EXPECT_EQ(made->Count(), 5);
    EXPECT_EQ(made->Part()->Level(), 7);
  }
}

TEST(kyxRTTI_ObjectStorage_ChangesBroadcast, InnermostObjectsAnnounceFirst) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  TTestFrame frame;
  s->ChangeNotificationsGet()->Add(TObject::StaticClass(), {}, frame.Handler());
  ObjectChangesBroadcast(s);
  // Children come in the order of publication, "Child" before "Part", and the object itself last.
  // The sender is the object that announces, not the one the frame subscribed to.
  EXPECT_EQ(frame.Senders, (std::vector<TObject*>{s->Child(), s->Part(), s}));
  // Subscriptions to list item events are not reached by "*".
  TTestFrame items;
  s->ChangeNotificationsGet()->Add({"ItemAdded"}, items.Handler());
  ObjectChangesBroadcast(s);
  EXPECT_TRUE(items.Log.empty());
  delete s;
}

// --- Subscriptions ---------------------------------------------------------------

TEST(kyxRTTI_Object_ChangeNotifications, NameMatching) {
  // An empty list matches any name, and "*" matches a list of property names. A list that contains
  // an item event is not called for "*", even when a property name stands beside it, as in the
  // last row.
  struct TCase {
    std::vector<std::string> Observed;
    std::string Changed;
    bool Called;
  } cases[] = {
      {{}, "Count", true},          {{}, "*", true},
      {{"Count"}, "Count", true},   {{"Count"}, "*", true},
      {{"Count"}, "count", false},  {{"Count"}, "Gain", false},
      {{"ItemAdded"}, "*", false},  {{"ItemAdded"}, "ItemAdded", true},
      {{"Count", "ItemRemoved"}, "*", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Changed);
    TTestSettings* s = Create<TTestSettings>(nullptr);
    TTestFrame frame;
    s->ChangeNotificationsGet()->Add(c.Observed, frame.Handler());
    // Announces the name directly, without a change of value, so names such as "*" and "ItemAdded"
    // can be tried on an object that has no list.
    s->PropertyChanged(c.Changed);
    EXPECT_EQ(frame.Log.size(), c.Called ? 1u : 0u);
    delete s;
  }
}

TEST(kyxRTTI_Object_ChangeNotifications, UnpublishedNameIsRejectedAndNothingAdded) {
  // The list item events are accepted whatever the class publishes; names
  // that only look like them are not.
  struct TCase {
    const char* Name;
    bool Accepted;
  };
  const TCase cases[] = {
      {"Volume", false},       {"", false},           {"ItemAdded", true},      {"ItemExtracted", true},
      {"ItemMoved", true},     {"ItemRemoved", true}, {"ItemCount", false},     {"Itemadded", false},
      {"ItemAddedX", false},   {"ItemsAdded", false}, {"ItemRemove", false},    {"ItemExtracteD", false},
      {"itemMoved", false},    {"ItemMovedd", false}, {"Item", false},          {"ItemRemovedX", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestSettings* s = Create<TTestSettings>(nullptr);
    TTestFrame frame;
    // "Count" goes in front of the tested name, so a refusal that comes after a valid name must
    // leave the subscriptions empty rather than keep half of the request.
    EXPECT_EQ(ExceptionText([&] { s->ChangeNotificationsGet()->Add({"Count", c.Name}, frame.Handler()); }),
              c.Accepted ? std::string("<no exception>")
                         : "Property \"" + std::string(c.Name) + "\" is not published in class TTestSettings");
    EXPECT_EQ(s->ChangeNotificationsGet()->Count(), c.Accepted ? 1 : 0);
    // The third argument switches the name check off: the subscription is added whatever the name,
    // which makes 2 after an accepted first call and 1 after a refused one.
    s->ChangeNotificationsGet()->Add({c.Name}, frame.Handler(), true);
    EXPECT_EQ(s->ChangeNotificationsGet()->Count(), c.Accepted ? 2 : 1);
    delete s;
  }
}

TEST(kyxRTTI_Object_ChangeNotifications, InitiatorClassSelectsRelayedChanges) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  TTestFrame byChild, byOwnClass;
  s->ChangeNotificationsGet()->Add(TTestChild::StaticClass(), {"Value"}, byChild.Handler());
  // Without a class the subscription is for changes that begin in an object of the subscribed
  // object's own class, so the child's change passes it by.
  s->ChangeNotificationsGet()->Add({}, byOwnClass.Handler());
  s->Child()->ValueSet(4);
  ASSERT_EQ(byChild.Senders.size(), 1u);
  EXPECT_EQ(byChild.Senders[0], s->Child());
  EXPECT_TRUE(byOwnClass.Log.empty());
  s->CountSet(6);
  ASSERT_EQ(byOwnClass.Senders.size(), 1u);
  EXPECT_EQ(byOwnClass.Senders[0], s);
  EXPECT_EQ(byChild.Log.size(), 1u);
  delete s;
}

TEST(kyxRTTI_Object_ChangeNotifications, LockedNotificationsSkipSubscriptions) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  TTestFrame frame;
  s->ChangeNotificationsGet()->Add({}, frame.Handler());
  // A change during the lock is lost to subscribers: Unlock does not send it later.
  s->PropertyChangeNotifications()->Lock();
  s->CountSet(1);
  s->PropertyChangeNotifications()->Unlock();
  EXPECT_TRUE(frame.Log.empty());
  delete s;
}

TEST(kyxRTTI_Object_ChangeNotifications, BeforeAndAfterHandlersBracketEvenARaisingHandler) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  TTestFrame first, second;
  std::vector<std::string> calls;
  first.OnCall = [](TObject*) { throw std::runtime_error("handler failed"); };
  // The bracket handlers are given to the raising subscription; "after" must run although the
  // handler did not return normally.
  s->ChangeNotificationsGet()->Add({}, first.Handler(), [&] { calls.push_back("before"); },
                                   [&] { calls.push_back("after"); });
  s->ChangeNotificationsGet()->Add({}, second.Handler());
  EXPECT_THROW(s->CountSet(2), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(second.Log.empty());  // the raise aborted the dispatch
  // Top gives the dispatch in progress. Null shows that the aborted one was taken off as the
  // exception passed.
  EXPECT_EQ(TkyxNotificationExecution::Top(), nullptr);
  delete s;
}

TEST(kyxRTTI_Object_ChangeNotifications, HandlerMayRemoveSubscriptionsWhileDispatching) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  TTestFrame remover, other;
  remover.OnCall = [&](TObject*) { s->ChangeNotificationsRemove(&remover); };
  // The subscription has bracket handlers, so its "after" handler is still pending when its own
  // handler removes it. That must not disturb the dispatch, which goes on to the second frame.
  s->ChangeNotificationsGet()->Add({}, remover.Handler(), [] {}, [] {});
  s->ChangeNotificationsGet()->Add({}, other.Handler());
  s->CountSet(3);
  EXPECT_EQ(remover.Log.size(), 1u);
  EXPECT_EQ(other.Log.size(), 1u);
  EXPECT_EQ(s->ChangeNotificationsGet()->Count(), 1);
  delete s;
}

TEST(kyxRTTI_Object_ChangeNotifications, ReentryGuardToleratesOneNestedEntry) {
  struct TCase {
    // How often the handler changes the property again. With 1, CountSet(100) calls it, it sets
    // 101, and the nested call leaves the value alone: two entries in all. With 5 the second call
    // sets the value again, and the third entry is refused.
    int32_t Rewrites;
    bool Fails;
  } cases[] = {{1, false}, {5, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rewrites);
    TTestSettings* s = Create<TTestSettings>(nullptr);
    TTestFrame frame;
    int32_t left = c.Rewrites;
    frame.OnCall = [&](TObject*) {
      if (left-- > 0) s->CountSet(s->Count() + 1);
    };
    s->ChangeNotificationsGet()->Add({"Count"}, frame.Handler());
    // Taken after subscribing, so that the watch of the subscription itself is not mistaken for
    // one left by the guard.
    int32_t watchers = s->FreeNotifications()->Count();
    if (c.Fails) {
      std::string text = ExceptionText([&] { s->CountSet(100); });
      // Tests for the beginning of the text, as the message may go on.
      EXPECT_EQ(text.rfind("Check correctness of change notification events assignment!", 0), 0u) << text;
      EXPECT_EQ(frame.Log.size(), 2u);  // the third entry is refused before the call
    } else {
      s->CountSet(100);
      EXPECT_EQ(s->Count(), 101);
      EXPECT_EQ(frame.Log.size(), 2u);
    }
    EXPECT_EQ(TkyxNotificationExecution::Top(), nullptr);
    EXPECT_EQ(s->FreeNotifications()->Count(), watchers);  // the guard's watch is taken back
    delete s;
  }
}

TEST(kyxRTTI_Object_ChangeNotifications, FreedReceiverLeavesEverySettingsObject) {
  TTestSettings* a = Create<TTestSettings>(nullptr);
  TTestSettings* b = Create<TTestSettings>(nullptr);
  // On the heap, because it has to go before the settings objects do.
  auto* frame = Create<TTestFrame>();
  a->ChangeNotificationsGet()->Add({}, frame->Handler());
  a->ChangeNotificationsGet()->Add({"Gain"}, frame->HandlerB());
  b->ChangeNotificationsGet()->Add({}, frame->Handler());
  // Ends three subscriptions on two objects, made with two different methods of the same receiver.
  // The setters below would otherwise call into a deleted frame.
  delete frame;
  EXPECT_EQ(a->ChangeNotificationsGet()->Count(), 0);
  EXPECT_EQ(b->ChangeNotificationsGet()->Count(), 0);
  a->CountSet(1);
  b->GainSet(1);
  delete a;
  delete b;
}

TEST(kyxRTTI_Object_ChangeNotifications, SettingsObjectFreedBeforeReceiverTakesBackItsWatch) {
  auto* frame = Create<TTestFrame>();
  TTestSettings* s = Create<TTestSettings>(nullptr);
  s->ChangeNotificationsGet()->Add({}, frame->Handler());
  // The subscription registers with the receiver so that its end is noticed. When the settings
  // object goes first, that entry must vanish too, or the frame would later notify a deleted
  // object.
  EXPECT_EQ(frame->FreeNotifications()->Count(), 1);
  delete s;
  EXPECT_EQ(frame->FreeNotifications()->Count(), 0);
  delete frame;
}

TEST(kyxRTTI_Object_Default, OwnerReceivesChangesAndDestroyingOwnerIsRefused) {
  TTestSettings* owner = Create<TTestSettings>(nullptr);
  TTestFrame frame;
  // Owner and part are of the same class, so the one subscription hears both; Senders tells which
  // of them changed.
  owner->ChangeNotificationsGet()->Add(TTestSettings::StaticClass(), {"Count"}, frame.Handler());
  TTestSettings* part = Create<TTestSettings>(owner);
  EXPECT_EQ(part->Owner(), owner);
  part->CountSet(9);
  ASSERT_EQ(frame.Senders.size(), 1u);
  EXPECT_EQ(frame.Senders[0], part);
  delete part;
  owner->CountSet(10);
  EXPECT_EQ(frame.Senders.size(), 2u);
  delete owner;
}

// --- Change-notify helper ----------------------------------------------------------

// A helper with a handler of its own, as frame bases have.
class TTestHelper : public TChangeNotifyHelper {
public:
  using TChangeNotifyHelper::TChangeNotifyHelper;
  std::vector<TObject*> Refreshed;
  void Refresh(TObject* Sender) { Refreshed.push_back(Sender); }
  // Bound to the helper itself, which sets these subscriptions apart from those of a frame when
  // DoAll runs.
  TNotifyEvent Handler() { return TNotifyEvent::Of(this, &TTestHelper::Refresh); }
};

struct THelperFixture : ::testing::Test {
  std::vector<std::string> Brackets;
  TTestFrame Frame;
  TTestHelper* Helper = nullptr;
  void SetUp() override {
    // The two lambdas bracket the handler calls, as the log of "lock" and "unlock" shows; the last
    // event reports a source that was freed.
    Helper = Create<TTestHelper>([this] { Brackets.push_back("lock"); },
                                         [this] { Brackets.push_back("unlock"); },
                                         TNotifyEvent::Of(&Frame, &TTestFrame::Freed));
  }
  void TearDown() override {
    // An empty list of exceptions removes every source before the helper goes.
    Helper->RemoveBulk({});
    delete Helper;
  }
};

TEST_F(THelperFixture, FirstSubscriptionOfAPairRunsOnceUntilCleared) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  Helper->Add(s, "Count", Frame.Handler());
  Helper->Add(s, "Gain", Frame.Handler());
  EXPECT_EQ(Frame.Log.size(), 1u);
  // The one immediate run is bracketed twice, one pair inside the other. The second Add has the
  // same source and handler, runs nothing and adds no brackets. A later change is bracketed once.
  EXPECT_EQ(Brackets, (std::vector<std::string>{"lock", "lock", "unlock", "unlock"}));
  Brackets.clear();
  s->CountSet(1);  // both subscriptions see only their name
  EXPECT_EQ(Frame.Log.size(), 2u);
  EXPECT_EQ(Brackets, (std::vector<std::string>{"lock", "unlock"}));
  // Forgets which pairs have run, so the next Add of the same pair runs the handler at once again.
  Helper->CallsClear(nullptr);
  Helper->Add(s, "Count", Frame.Handler());
  EXPECT_EQ(Frame.Log.size(), 3u);
  Helper->Remove(s);
  delete s;
}

TEST_F(THelperFixture, OneHandlerOnTwoSourcesRunsForEach) {
  TTestSettings* a = Create<TTestSettings>(nullptr);
  TTestSettings* b = Create<TTestSettings>(nullptr);
  // Takes several names and handlers together: both handlers run immediately with a as sender. The
  // first then runs again for b, since the pair of source and handler counts, not the handler
  // alone.
  Helper->Add(a, std::vector<std::string>{"Count"}, std::vector<TNotifyEvent>{Frame.Handler(), Frame.HandlerB()});
  Helper->Add(b, "Count", Frame.Handler());
  EXPECT_EQ(Frame.Log, (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(Frame.Senders, (std::vector<TObject*>{a, a, b}));
  EXPECT_EQ(Helper->Sources(), (std::vector<TkyxRTTI_Object_Default*>{a, b}));
  Helper->RemoveBulk({});
  delete a;
  delete b;
}

TEST_F(THelperFixture, RaisingImmediateRunKeepsTheSubscription) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  Frame.OnCall = [](TObject*) { throw std::runtime_error("cannot show"); };
  // Add catches what the immediate run raises, closes the bracket and keeps both the subscription
  // and the record of the call.
  EXPECT_NO_THROW(Helper->Add(s, "Count", Frame.Handler()));
  EXPECT_EQ(Brackets.back(), "unlock");
  EXPECT_EQ(Helper->AddCalls().size(), 1u);
  // Cleared first, because a handler that raises during an ordinary change lets the exception out
  // through the setter.
  Frame.OnCall = nullptr;
  s->CountSet(4);
  EXPECT_EQ(Frame.Log.size(), 2u);
  Helper->Remove(s);
  delete s;
}

TEST_F(THelperFixture, EmptyNameForms) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  // In this form an empty name means any property, so a change of Gain is heard. With a class
  // argument the same empty text is taken as a name and refused.
  Helper->Add(s, "", Frame.Handler());
  s->GainSet(3);
  EXPECT_EQ(Frame.Log.size(), 2u);
  EXPECT_EQ(ExceptionText([&] { Helper->Add(s, TTestSettings::StaticClass(), "", Frame.HandlerB()); }),
            "Property \"\" is not published in class TTestSettings");
  Helper->Remove(s);
  delete s;
}

TEST_F(THelperFixture, FreedSourceIsReportedAndForgotten) {
  TTestSettings* s = Create<TTestSettings>(nullptr);
  Helper->Add(s, "Count", Frame.Handler());
  // A source may be deleted without Remove: the helper hears of it, calls the freed event with the
  // pointer and drops the source and its recorded calls.
  delete s;
  EXPECT_EQ(Frame.Log.back(), "freed");
  EXPECT_EQ(Frame.Senders.back(), s);
  EXPECT_TRUE(Helper->Sources().empty());
  EXPECT_TRUE(Helper->AddCalls().empty());
}

TEST_F(THelperFixture, RemovedSourceNoLongerCallsTheFrame) {
  TTestSettings* oldSource = Create<TTestSettings>(nullptr);
  TTestSettings* newSource = Create<TTestSettings>(nullptr);
  TTestFrame direct;  // a subscription made without the helper stays
  oldSource->ChangeNotificationsGet()->Add({"Count"}, direct.Handler());
  Helper->Add(oldSource, "Count", Frame.Handler());
  // A second subscription on the same source, for the helper's own handler. RemoveBulk has to take
  // both and leave direct alone, hence the remaining count of 1.
  Helper->Add(oldSource, "", Helper->Handler());
  Helper->RemoveBulk({});
  Helper->CallsClear(nullptr);
  Helper->Add(newSource, "Count", Frame.Handler());
  // Clears what the immediate runs of Add logged, so the checks below see just the changes.
  Frame.Log.clear();
  Frame.Senders.clear();
  oldSource->CountSet(1);
  EXPECT_TRUE(Frame.Log.empty());
  EXPECT_EQ(direct.Log.size(), 1u);
  EXPECT_EQ(oldSource->ChangeNotificationsGet()->Count(), 1);
  newSource->CountSet(1);
  EXPECT_EQ(Frame.Senders, (std::vector<TObject*>{newSource}));
  Helper->RemoveBulk({});
  delete oldSource;
  delete newSource;
}

TEST_F(THelperFixture, RemoveBulkKeepsTheExceptedSources) {
  TTestSettings* s[3] = {Create<TTestSettings>(nullptr), Create<TTestSettings>(nullptr),
                         Create<TTestSettings>(nullptr)};
  for (TTestSettings* source : s) Helper->Add(source, "Count", Frame.Handler());
  // The braces list the sources to keep. Three changes follow and one call is expected, from s[1].
  Helper->RemoveBulk({s[1]});
  EXPECT_EQ(Helper->Sources(), (std::vector<TkyxRTTI_Object_Default*>{s[1]}));
  Frame.Log.clear();
  for (TTestSettings* source : s) source->CountSet(2);
  EXPECT_EQ(Frame.Log.size(), 1u);
  Helper->RemoveBulk({});
  for (TTestSettings* source : s) delete source;
}

TEST_F(THelperFixture, DoAllRunsTheHelpersOwnSubscriptions) {
  TTestSettings* a = Create<TTestSettings>(nullptr);
  TTestSettings* b = Create<TTestSettings>(nullptr);
  Helper->Add(a, "Count", Helper->Handler());
  Helper->Add(b, "Gain", Helper->Handler());
  Helper->Add(b, "Count", Frame.Handler());
  // Add has already run the handlers once, so both logs start afresh.
  Helper->Refreshed.clear();
  Frame.Log.clear();
  // Runs the subscriptions whose handler belongs to the helper, with a and then b as sender. The
  // frame's handler on b is not called, though it was added through the same helper.
  Helper->DoAll(nullptr);
  EXPECT_EQ(Helper->Refreshed, (std::vector<TObject*>{a, b}));
  EXPECT_TRUE(Frame.Log.empty());
  Helper->RemoveBulk({});
  EXPECT_EQ(a->ChangeNotificationsGet()->Count(), 0);
  EXPECT_EQ(b->ChangeNotificationsGet()->Count(), 0);
  delete a;
  delete b;
}

}  // namespace
}  // namespace kyx
