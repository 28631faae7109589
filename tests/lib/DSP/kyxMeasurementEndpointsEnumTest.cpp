// The enumeration of host controls: an owned list goes with it, a watched
// list freed elsewhere leaves it empty, items that are no host controls are
// refused, and observers of its own release are told.

#include <gtest/gtest.h>

#include <string>

#include "lib/Common/kyxFreeNotification.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointControls.h"
#include "lib/DSP/kyxMeasurementHostControls.h"

namespace kyx {

namespace {

// Counts the releases it hears of.
class hcEnum_Observer : public TObject {
public:
  void Freed(TObject* ASender) {
    ++Count;
    Sender = ASender;
  }
  int32_t Count = 0;
  TObject* Sender = nullptr;
};

class hcEnum_Fixture : public testing::Test {
protected:
  void SetUp() override {
    FFirst = Create<TkyxSonyx_MeasurementHostControl>();
    FSecond = Create<TkyxSonyx_MeasurementHostControl>();
  }
  void TearDown() override {
    delete FFirst;
    delete FSecond;
  }
  // A list that does not own its controls.
  TkyxObjectList* ListMake() {
    auto* list = Create<TkyxObjectList>(false);
    list->Add(FFirst);
    list->Add(FSecond);
    return list;
  }

  TkyxSonyx_MeasurementHostControl* FFirst = nullptr;
  TkyxSonyx_MeasurementHostControl* FSecond = nullptr;
};

TEST_F(hcEnum_Fixture, OwnedListIsTakenOverAndFreedWithTheEnumeration) {
  TkyxObjectList* list = ListMake();
  hcEnum_Observer listObserver;
  FreeNotificationAddTo(list, TNotifyEvent::Of(&listObserver, &hcEnum_Observer::Freed));
  {
    IRef<IkyxEnum_MeasurementHostControls> controls = TkyxEnum_MeasurementHostControls::CoCreate(list, true);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(controls->CountGet(), 2);
    EXPECT_EQ(controls->ItemGet(0), FFirst);
    EXPECT_EQ(controls->ItemGet(1), FSecond);
    EXPECT_TRUE(controls->Contains(FSecond));
    EXPECT_THROW(controls->ItemGet(2), EListError);
    EXPECT_EQ(listObserver.Count, 0);
  }
  EXPECT_EQ(listObserver.Count, 1);
}

TEST_F(hcEnum_Fixture, WatchedListFreedElsewhereLeavesItEmpty) {
  TkyxObjectList* list = ListMake();
  TkyxObjectList* kept = list;
  IRef<IkyxEnum_MeasurementHostControls> controls = TkyxEnum_MeasurementHostControls::CoCreate(list, false);
  EXPECT_EQ(list, kept);
  EXPECT_TRUE(controls->Contains(FFirst));
  // The list follows its items: a control that leaves is no longer counted.
  list->Remove(FFirst);
  EXPECT_EQ(controls->CountGet(), 1);
  EXPECT_FALSE(controls->Contains(FFirst));

  delete list;
  EXPECT_EQ(controls->CountGet(), 0);
  EXPECT_FALSE(controls->Contains(FSecond));
  try {
    controls->ItemGet(0);
    ADD_FAILURE() << "an item of a freed list";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Enum is empty");
  }
}

TEST_F(hcEnum_Fixture, WatchedListOutlivesTheEnumeration) {
  TkyxObjectList* list = ListMake();
  // The list's free list holds its own links to the items as well.
  const int32_t before = list->FreeNotifications()->Count();
  {
    TkyxObjectList* given = list;
    auto* enumeration = Create<TkyxEnum_MeasurementHostControls>(given, false);
    IRef<IkyxEnum_MeasurementHostControls> controls(enumeration);
    EXPECT_EQ(list->FreeNotifications()->Count(), before + 1);
    EXPECT_GE(list->FreeNotifications()->IndexOf(enumeration), 0);
  }
  // The subscription went with the enumeration: freeing the list now calls nothing.
  EXPECT_EQ(list->FreeNotifications()->Count(), before);
  EXPECT_EQ(list->Count(), 2);
  delete list;
}

TEST_F(hcEnum_Fixture, ObserversOfTheEnumerationHearItsRelease) {
  TkyxObjectList* list = ListMake();
  hcEnum_Observer observer;
  auto* controls = Create<TkyxEnum_MeasurementHostControls>(list, true);
  IRef<IkyxEnum_MeasurementHostControls> reference(controls);
  controls->FreeNotifications()->Add(&observer, TNotifyEvent::Of(&observer, &hcEnum_Observer::Freed));
  reference.reset();
  EXPECT_EQ(observer.Count, 1);
  EXPECT_EQ(observer.Sender, static_cast<TObject*>(controls));
}

TEST_F(hcEnum_Fixture, ItemThatIsNoHostControlIsRefused) {
  TkyxObjectList* list = Create<TkyxObjectList>(false);
  auto* other = Create<TkyxObjectList>(false);
  list->Add(other);
  IRef<IkyxEnum_MeasurementHostControls> controls = TkyxEnum_MeasurementHostControls::CoCreate(list, true);
  EXPECT_EQ(controls->CountGet(), 1);
  EXPECT_THROW(controls->ItemGet(0), EInvalidCast);
  controls.reset();
  delete other;
}

TEST(hcEnum, WithoutAListFailsTheModulesCheck) {
  TkyxObjectList* none = nullptr;
  try {
    TkyxEnum_MeasurementHostControls::CoCreate(none, true);
    ADD_FAILURE() << "an enumeration without a list";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("kyxMeasurementChannelSettings"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kyx
