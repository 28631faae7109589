// Limits of clamping setters after a load: setters skip their limits while
// the notifications are locked, as during a load, so every storage runs the
// loaded object's LoadLimitsApply when its load ends. Stored list counts are
// refused above the stored-count limit before anything changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "platform/rtl/Files.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace loadlimits_test {

// Every LoadLimitsApply run, in order, and whether the object's own
// notifications were still locked then.
struct TLimitsHookRun {
  TObject* Object;
  bool Locked;
};
std::vector<TLimitsHookRun>& LimitsHookRuns() {
  static std::vector<TLimitsHookRun> runs;
  return runs;
}

bool LimitsNotificationsLocked(TkyxPersistent* AObject) {
  const TkyxPropertyChangeNotifications* changes = AObject->PropertyChangeNotificationsExisting();
  return changes != nullptr && changes->Locked();
}

// Level: 0 to 100.
class TLimitItem : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TLimitItem, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t AValue) {
    if (!LimitsNotificationsLocked(this)) AValue = std::clamp(AValue, 0, 100);
    PropertyUpdate("Level", FLevel, AValue);
  }
  void LoadLimitsApply() override {
    LimitsHookRuns().push_back({this, LimitsNotificationsLocked(this)});
    FLevel = std::clamp(FLevel, 0, 100);
  }

private:
  int32_t FLevel = 0;
};

TkyxRTTI_PersistentObjectList* LimitItemListMake(TkyxPersistent* AOwner);

// A list published as "Items": stored under the path of its holder.
class TLimitGroup : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TLimitGroup, TkyxRTTI_Object_Default)
public:
  explicit TLimitGroup(TkyxPersistent* AOwner = nullptr)
      : TkyxRTTI_Object_Default(AOwner), FItems(LimitItemListMake(this)) {}
  ~TLimitGroup() override { delete FItems; }
  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }
  void LoadLimitsApply() override { LimitsHookRuns().push_back({this, LimitsNotificationsLocked(this)}); }

private:
  TkyxRTTI_PersistentObjectList* FItems;
};

// Gain: 0 to 10. Walked in the order Child, Gain, List, X.
class TLimitSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TLimitSettings, TkyxRTTI_Object_Default)
public:
  explicit TLimitSettings(TkyxPersistent* AOwner = nullptr)
      : TkyxRTTI_Object_Default(AOwner),
        FChild(Create<TLimitItem>(this)),
        FList(LimitItemListMake(this)),
        FX(Create<TLimitGroup>(this)) {}
  ~TLimitSettings() override {
    delete FX;
    delete FList;
    delete FChild;
  }
  TLimitItem* Child() const { return FChild; }
  double Gain() const { return FGain; }
  void GainSet(double AValue) {
    if (!LimitsNotificationsLocked(this)) AValue = std::clamp(AValue, 0.0, 10.0);
    PropertyUpdate("Gain", FGain, AValue);
  }
  TkyxRTTI_PersistentObjectList* List() const { return FList; }
  TLimitGroup* X() const { return FX; }
  void LoadLimitsApply() override {
    LimitsHookRuns().push_back({this, LimitsNotificationsLocked(this)});
    FGain = std::clamp(FGain, 0.0, 10.0);
  }

  // The objects in the order their loads end: children before parents.
  std::vector<TObject*> LoadEndOrder() const {
    std::vector<TObject*> order{FChild};
    for (int32_t i = 0; i < FList->CountGet(); ++i) order.push_back(FList->ItemTGet(i));
    for (int32_t i = 0; i < FX->Items()->CountGet(); ++i) order.push_back(FX->Items()->ItemTGet(i));
    order.push_back(FX);
    order.push_back(const_cast<TLimitSettings*>(this));
    return order;
  }

private:
  TLimitItem* FChild;
  double FGain = 0;
  TkyxRTTI_PersistentObjectList* FList;
  TLimitGroup* FX;
};

// Gain: 0 to 10. Zone refuses every value when Refuse is set, after Gain
// was copied; the hook fails when HookFails is set.
class TLimitRefusing : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TLimitRefusing, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  double Gain() const { return FGain; }
  void GainSet(double AValue) {
    if (!LimitsNotificationsLocked(this)) AValue = std::clamp(AValue, 0.0, 10.0);
    PropertyUpdate("Gain", FGain, AValue);
  }
  int32_t Zone() const { return FZone; }
  void ZoneSet(int32_t AValue) {
    if (Refuse) throw Exception("Zone refused");
    PropertyUpdate("Zone", FZone, AValue);
  }
  void LoadLimitsApply() override {
    LimitsHookRuns().push_back({this, LimitsNotificationsLocked(this)});
    FGain = std::clamp(FGain, 0.0, 10.0);
    if (HookFails) throw Exception("hook failed");
  }
  bool Refuse = false;
  bool HookFails = false;

private:
  double FGain = 0;
  int32_t FZone = 0;
};

TkyxRTTI_Object_Default* LimitItemMake(TkyxPersistent* AOwner, int32_t) { return Create<TLimitItem>(AOwner); }

struct TLimitItemFactory : TObject {
  TkyxRTTI_Object_Default* Make(TkyxPersistent* AOwner, int32_t AIndex) { return LimitItemMake(AOwner, AIndex); }
};

TkyxRTTI_PersistentObjectList* LimitItemListMake(TkyxPersistent* AOwner) {
  static TLimitItemFactory factory;
  return Create<TkyxRTTI_PersistentObjectList>(
      AOwner, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(&factory, &TLimitItemFactory::Make));
}

}  // namespace loadlimits_test

using loadlimits_test::TLimitGroup;
using loadlimits_test::TLimitItem;
using loadlimits_test::TLimitRefusing;
using loadlimits_test::TLimitSettings;

KYX_IMPLEMENT_CLASS(TLimitItem) { b.Prop("Level", &TLimitItem::Level, &TLimitItem::LevelSet); }
KYX_IMPLEMENT_CLASS(TLimitGroup) { b.Prop("Items", &TLimitGroup::Items); }
KYX_IMPLEMENT_CLASS(TLimitRefusing) {
  b.Prop("Gain", &TLimitRefusing::Gain, &TLimitRefusing::GainSet);
  b.Prop("Zone", &TLimitRefusing::Zone, &TLimitRefusing::ZoneSet);
}
KYX_IMPLEMENT_CLASS(TLimitSettings) {
  b.Prop("Child", &TLimitSettings::Child);
  b.Prop("Gain", &TLimitSettings::Gain, &TLimitSettings::GainSet);
  b.Prop("List", &TLimitSettings::List);
  b.Prop("X", &TLimitSettings::X);
}

namespace loadlimits_test {
namespace {

// Sets AValue past the setter's limit, as a load does.
void LimitsLockedSet(TkyxPersistent* AObject, const std::function<void()>& ASet) {
  AObject->PropertyChangeNotifications()->Lock();
  ASet();
  AObject->PropertyChangeNotifications()->Unlock();
}

TLimitItem* LimitItemAdd(TkyxRTTI_PersistentObjectList* AList, int32_t ALevel) {
  auto* item = static_cast<TLimitItem*>(AList->AddNew());
  LimitsLockedSet(item, [&] { item->LevelSet(ALevel); });
  return item;
}

// Gain 50, Child 500, List {-7, 40}, X.Items {900}: all but 40 out of range.
std::unique_ptr<TLimitSettings> LimitsOutOfRange() {
  std::unique_ptr<TLimitSettings> s(Create<TLimitSettings>(nullptr));
  LimitsLockedSet(s.get(), [&] { s->GainSet(50); });
  LimitsLockedSet(s->Child(), [&] { s->Child()->LevelSet(500); });
  LimitItemAdd(s->List(), -7);
  LimitItemAdd(s->List(), 40);
  LimitItemAdd(s->X()->Items(), 900);
  return s;
}

std::vector<int32_t> LimitLevels(TkyxRTTI_PersistentObjectList* AList) {
  std::vector<int32_t> levels;
  for (int32_t i = 0; i < AList->CountGet(); ++i) levels.push_back(static_cast<TLimitItem*>(AList->ItemTGet(i))->Level());
  return levels;
}

// Records every change a settings object announces.
class TLimitsListener : public TkyxPersistent {
public:
  int32_t Calls = 0;
  void Changed(TObject*) { ++Calls; }
  void Observe(TkyxRTTI_Object_Default* AObject) {
    AObject->ChangeNotificationsGet()->Add(TObject::StaticClass(), {}, TNotifyEvent::Of(this, &TLimitsListener::Changed),
                                           true);
  }
};

void ExpectLimitsApplied(TLimitSettings* ALoaded) {
  EXPECT_EQ(ALoaded->Gain(), 10.0);
  EXPECT_EQ(ALoaded->Child()->Level(), 100);
  EXPECT_EQ(LimitLevels(ALoaded->List()), (std::vector<int32_t>{0, 40}));
  EXPECT_EQ(LimitLevels(ALoaded->X()->Items()), (std::vector<int32_t>{100}));
  // Each object once, children before parents, its notifications unlocked.
  std::vector<TObject*> ran;
  for (const auto& run : LimitsHookRuns()) {
    ran.push_back(run.Object);
    EXPECT_FALSE(run.Locked);
  }
  EXPECT_EQ(ran, ALoaded->LoadEndOrder());
}

TEST(StorageLoadLimits, EveryLoadedObjectClampsItsValuesWhenItsLoadEnds) {
  test::TTestTempFolder folder;
  const std::string plain = folder / "settings.txt";
  const std::string xml = folder / "settings.xml";
  auto source = LimitsOutOfRange();
  LimitsHookRuns().clear();
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, source.get(), "", plain, "");
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, source.get(), "", xml, "", false);
  EXPECT_TRUE(LimitsHookRuns().empty()) << "saving applies no limits";
  EXPECT_EQ(source->Gain(), 50.0);
  // The files carry the values as they were: nothing was clamped on saving.
  const std::string plainText = FileReadAll(plain);
  for (const char* line : {"Gain=50.0\r\n", "Child.Level=500\r\n", "List.0.Level=-7\r\n", "X.0.Level=900\r\n"})
    EXPECT_NE(plainText.find(line), std::string::npos) << line << " in\n" << plainText;

  struct TCase {
    const char* Name;
    std::function<void(TLimitSettings*)> Load;
    bool Silent;
  };
  const TCase cases[] = {
      {"plain-text file",
       [&](TLimitSettings* s) { TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, s, "", plain, ""); },
       true},
      {"XML file", [&](TLimitSettings* s) { TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, s, "", xml, "", false); },
       false},
      // Assign copies through the setters with the notifications locked,
      // then announces "*".
      {"assign", [&](TLimitSettings* s) { s->Assign(source.get()); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TLimitSettings> loaded(Create<TLimitSettings>(nullptr));
    TLimitsListener listener;
    listener.Observe(loaded.get());
    LimitsHookRuns().clear();
    c.Load(loaded.get());
    ExpectLimitsApplied(loaded.get());
    if (c.Silent) {
      EXPECT_EQ(listener.Calls, 0) << "a load announces nothing, its limits neither";
    }
  }
  LimitsHookRuns().clear();
}

// A copy that fails part way keeps what it copied (nothing puts the old
// state back), but within its limits; the copy's error is the one reported,
// also when the hook fails as well.
TEST(StorageLoadLimits, AFailedAssignStillClampsWhatItCopied) {
  std::unique_ptr<TLimitRefusing> source(Create<TLimitRefusing>(nullptr));
  LimitsLockedSet(source.get(), [&] {
    source->GainSet(50);
    source->ZoneSet(3);
  });
  for (const bool hookFails : {false, true}) {
    SCOPED_TRACE(hookFails ? "the hook fails too" : "the hook succeeds");
    std::unique_ptr<TLimitRefusing> destination(Create<TLimitRefusing>(nullptr));
    destination->Refuse = true;
    destination->HookFails = hookFails;
    LimitsHookRuns().clear();
    std::string message;
    try {
      destination->Assign(source.get());
      ADD_FAILURE() << "the copy succeeded";
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, "Zone refused");
    EXPECT_EQ(destination->Gain(), 10.0);
    EXPECT_EQ(destination->Zone(), 0);
    ASSERT_EQ(LimitsHookRuns().size(), 1u);
    EXPECT_EQ(LimitsHookRuns()[0].Object, destination.get());
    EXPECT_FALSE(LimitsHookRuns()[0].Locked);
  }
  LimitsHookRuns().clear();
}

// Gain 3, Child 7, List {1, 2}, X.Items {5}: the state a failed load keeps.
std::unique_ptr<TLimitSettings> LimitsPrepared() {
  std::unique_ptr<TLimitSettings> s(Create<TLimitSettings>(nullptr));
  s->GainSet(3);
  s->Child()->LevelSet(7);
  LimitItemAdd(s->List(), 1);
  LimitItemAdd(s->List(), 2);
  LimitItemAdd(s->X()->Items(), 5);
  return s;
}

void ExpectLimitsPrepared(TLimitSettings* AObject) {
  EXPECT_EQ(AObject->Gain(), 3.0);
  EXPECT_EQ(AObject->Child()->Level(), 7);
  EXPECT_EQ(LimitLevels(AObject->List()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(LimitLevels(AObject->X()->Items()), (std::vector<int32_t>{5}));
}

// A count of two thousand million must fail before a single item is made:
// quickly, without the memory, with the key and the limit in the message,
// the object as it was (values read before the count are put back).
TEST(StorageStoredCounts, ListCountsAboveTheLimitFailQuicklyAndLeaveTheObjectAsItWas) {
  test::TTestTempFolder folder;
  const std::string plain = folder / "settings.txt";
  const std::string xml = folder / "settings.xml";
  const std::string xmlPrefix = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TLimitSettings Gain=\"70\"><Child Level=\"500\"/>";
  struct TCase {
    const char* Name;
    std::string Path;
    std::string Text;
    std::string Where;  // position and key in the message
  };
  const TCase cases[] = {
      {"list published as Items", plain,
       "Child.Level=500\r\nGain=70\r\nList.Count=1\r\nList.0.Level=3\r\nX.0.Level=4\r\nX.Count=2000000000\r\n",
       "\"" + plain + "\", line 6: \"X.Count\""},
      {"list under its own name", plain, "Child.Level=500\r\nGain=70\r\nList.Count=2000000000\r\nList.0.Level=3\r\n",
       "\"" + plain + "\", line 3: \"List.Count\""},
      {"XML list published as Items", xml,
       xmlPrefix + "<List Count=\"1\"><item Name=\"List.item_0\" Level=\"3\"/></List>"
                   "<X><Items Count=\"2000000000\"/></X></TLimitSettings>",
       "\"" + xml + "\", line 2: \"Items.Count\""},
      {"XML list under its own name", xml, xmlPrefix + "<List Count=\"2000000000\"/></TLimitSettings>",
       "\"" + xml + "\", line 2: \"List.Count\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FileWriteAtomic(c.Path, c.Text);
    auto s = LimitsPrepared();
    std::string message;
    const std::clock_t start = std::clock();
    try {
      if (c.Path == plain) {
        TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, s.get(), "", c.Path, "");
      } else {
        TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, s.get(), "", c.Path, "", false);
      }
      ADD_FAILURE() << "the count was accepted";
    } catch (const EkyxRTTI_ObjectStorageError& E) {
      message = E.Message();
    }
    EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 1.0);
    EXPECT_EQ(message, "Cannot load " + c.Where + ": the count 2000000000 is above the limit of " +
                           std::to_string(CkyxRTTI_StoredCountMax));
    ExpectLimitsPrepared(s.get());
  }
  LimitsHookRuns().clear();
}

}  // namespace
}  // namespace loadlimits_test
}  // namespace kyx
