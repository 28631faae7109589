/*
 * Tests how components learn that another component came, went or was freed, from a plain observer
 * up to lists that watch their items. Listeners record each notification as a pointer and an
 * operation, and the tests free items, receivers and lists in different orders and compare the
 * records. Where a watch itself matters, they read csFreeNotification from the component's state.
 * The lists do not own their items, so the tests free those themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxVCLUtils.h"

namespace kyx {
namespace {

class TComponentItem : public TComponent {
public:
  using TComponent::TComponent;
};

class TComponentOtherItem : public TComponent {
public:
  using TComponent::TComponent;
};

// Records the notifications it is handed, by pointer: a freed item is
// announced when only its component part is left.
class TComponentListener : public TComponent {
public:
  using TComponent::TComponent;
  // Both handlers store the plain component pointer, so one record type serves the observer tests
  // and the typed ones.
  void Heard(TComponent* AComponent, TOperation AOperation) { Calls.emplace_back(AComponent, AOperation); }
  void HeardItem(TComponentItem* AItem, TOperation AOperation) { Calls.emplace_back(AItem, AOperation); }
  std::vector<std::pair<TComponent*, TOperation>> Calls;
};

// A receiver that is no component.
class TPlainListener : public TObject {
public:
  void HeardItem(TComponentItem* AItem, TOperation AOperation) { ++Count; }
  int32_t Count = 0;
};

using TCall = std::pair<TComponent*, TOperation>;
using TItemProc = TkyxComponentNotificationT<TComponentItem>::_tProc;

TEST(ComponentNotificationObserver, ForwardsInsertionsRemovalsAndFreeNotifications) {
  TComponentListener listener(nullptr);
  auto* owner = new TComponent(nullptr);
  // Being owned by owner, the observer hears of the components that owner gains and loses, and it
  // is freed with owner at the end.
  auto* observer = new TkyxComponentNotificationObserver(owner);
  observer->OnNotificationSet(
      TkyxComponentNotificationObserver::_tOnNotification::Of(&listener, &TComponentListener::Heard));

  auto* sibling = new TComponentItem(owner);
  auto* stranger = new TComponentItem(nullptr);
  // This item has no owner to pass on its end, so the observer must be subscribed to it
  // explicitly. For the same reason no insertion is recorded for it.
  stranger->FreeNotification(observer);
  delete sibling;
  delete stranger;
  // Both items are freed by now; their pointers are only compared, never followed.
  EXPECT_EQ(listener.Calls, (std::vector<TCall>{{sibling, opInsert}, {sibling, opRemove}, {stranger, opRemove}}));
  delete owner;
}

TEST(ComponentMethodAssign, MovesTheFreeNotificationWithTheReceiver) {
  TComponent holder(nullptr);
  auto* first = new TComponentListener(nullptr);
  auto* second = new TComponentListener(nullptr);
  TPlainListener plain;
  TItemProc method;

  // The result tells whether the method changed: true for the first assignment, false when the
  // same method is assigned again two lines below.
  EXPECT_TRUE(ComponentMethodAssign(method, TItemProc::Of(first, &TComponentListener::HeardItem), &holder));
  EXPECT_TRUE(first->ComponentState().Contains(csFreeNotification));
  EXPECT_FALSE(ComponentMethodAssign(method, TItemProc::Of(first, &TComponentListener::HeardItem), &holder));

  EXPECT_TRUE(ComponentMethodAssign(method, TItemProc::Of(second, &TComponentListener::HeardItem), &holder));
  EXPECT_FALSE(first->ComponentState().Contains(csFreeNotification));
  EXPECT_TRUE(second->ComponentState().Contains(csFreeNotification));
  EXPECT_EQ(MethodInstanceAs<TComponent>(method), second);

  // This receiver is no component, so there is nothing to watch: the cast to TComponent yields
  // null while Data still returns the object. The watch on the previous receiver has to end all
  // the same.
  EXPECT_TRUE(ComponentMethodAssign(method, TItemProc::Of(&plain, &TPlainListener::HeardItem), &holder));
  EXPECT_FALSE(second->ComponentState().Contains(csFreeNotification));
  EXPECT_EQ(MethodInstanceAs<TComponent>(method), nullptr);
  EXPECT_EQ(method.Data(), &plain);

  // Without a component the method is only stored.
  EXPECT_TRUE(ComponentMethodAssign(method, TItemProc::Of(first, &TComponentListener::HeardItem), nullptr));
  EXPECT_FALSE(first->ComponentState().Contains(csFreeNotification));
  EXPECT_EQ(MethodInstanceAs<TComponent>(TItemProc()), nullptr);
  delete first;
  delete second;
}

TEST(ComponentNotificationT, FreeingTheReceiverClearsTheCallback) {
  auto* notification = new TkyxComponentNotificationT<TComponentItem>(nullptr);
  auto* first = new TComponentListener(nullptr);
  auto* second = new TComponentListener(nullptr);
  TComponentItem item(nullptr);

  notification->OnNotifySet(TItemProc::Of(first, &TComponentListener::HeardItem));
  notification->DoNotify(&item, opInsert);
  EXPECT_EQ(first->Calls, (std::vector<TCall>{{&item, opInsert}}));

  // The old receiver is no longer watched: freeing it leaves the new callback.
  notification->OnNotifySet(TItemProc::Of(second, &TComponentListener::HeardItem));
  delete first;
  EXPECT_EQ(MethodInstanceAs<TComponent>(notification->OnNotify()), second);

  delete second;
  EXPECT_FALSE(notification->OnNotify());
  notification->DoNotify(&item, opRemove);  // calls nothing (the sanitizer build checks)
  delete notification;
}

class ComponentListTest : public ::testing::Test {
protected:
  ComponentListTest() {
    FList.ItemNotification()->OnNotifySet(TItemProc::Of(&FListener, &TComponentListener::HeardItem));
  }
  // The body runs before the members are destroyed, so items that are still listed are freed while
  // the list and the listener can handle the notification.
  ~ComponentListTest() override {
    for (TComponentItem* item : FItems) delete item;
  }
  TComponentItem* NewItem() { return FItems.emplace_back(new TComponentItem(nullptr)); }
  // Frees an item the test made.
  void Free(TComponentItem* AItem) {
    // Taken out of FItems first, or the destructor would delete the item a second time.
    std::erase(FItems, AItem);
    delete AItem;
  }

  // Declared before FList and therefore destroyed after it, so the list does not outlive its
  // receiver.
  TComponentListener FListener{nullptr};
  TkyxComponentList<TComponentItem> FList;
  std::vector<TComponentItem*> FItems;
};

TEST_F(ComponentListTest, FreedItemLeavesTheListAndIsAnnouncedOnce) {
  TComponentItem* a = NewItem();
  TComponentItem* b = NewItem();
  FList.Add(a);
  FList.Add(b);
  Free(a);
  // The list drops the freed item by itself, and b moves from index 1 to index 0.
  EXPECT_EQ(FList.Count(), 1);
  EXPECT_EQ(FList.Items(0), b);
  EXPECT_EQ(FListener.Calls, (std::vector<TCall>{{a, opInsert}, {b, opInsert}, {a, opRemove}}));
}

TEST_F(ComponentListTest, TakenOutItemIsAnnouncedAndNoLongerWatched) {
  TComponentItem* extracted = NewItem();
  TComponentItem* removed = NewItem();
  TComponentItem* deleted = NewItem();
  FList.Add(extracted);
  FList.Add(removed);
  FList.Add(deleted);
  EXPECT_EQ(FList.Extract(extracted), extracted);
  // Remove returns the index the item had. With the extracted item gone this one stands at 0, and
  // after its removal the last item does, which Delete(0) then takes.
  EXPECT_EQ(FList.Remove(removed), 0);
  FList.Delete(0);
  EXPECT_EQ(FList.Count(), 0);
  // Drops the insertions and the three removals, so whatever is recorded from here on comes from
  // an item that is still watched.
  FListener.Calls.clear();

  Free(extracted);
  Free(removed);
  Free(deleted);
  EXPECT_TRUE(FListener.Calls.empty());
}

TEST_F(ComponentListTest, ItemListedTwiceStaysWatchedUntilItsLastEntryGoes) {
  TComponentItem* item = NewItem();
  FList.Add(item);
  FList.Add(item);
  // One entry goes and is announced, but the other still needs the watch. Ending it here would
  // leave a dangling pointer in the list once the item is freed. The second opRemove below comes
  // from that freeing.
  FList.Delete(1);
  Free(item);
  EXPECT_EQ(FList.Count(), 0);
  EXPECT_EQ(FListener.Calls,
            (std::vector<TCall>{{item, opInsert}, {item, opInsert}, {item, opRemove}, {item, opRemove}}));
}

TEST_F(ComponentListTest, ReplacedItemIsAnnouncedAsRemovedAndTheNewOneAsInserted) {
  TComponentItem* before = NewItem();
  TComponentItem* after = NewItem();
  FList.Add(before);
  // Replacing announces the old item's removal before the new item's insertion. The old item's
  // watch ends too, so freeing it next adds no further record.
  FList.SetItems(0, after);
  Free(before);
  EXPECT_EQ(FList.Count(), 1);
  EXPECT_EQ(FListener.Calls, (std::vector<TCall>{{before, opInsert}, {before, opRemove}, {after, opInsert}}));
}

TEST(ComponentList, DestroyedListAnnouncesNothingAndLeavesItsItemsAlone) {
  TComponentListener listener(nullptr);
  auto* item = new TComponentItem(nullptr);
  {
    TkyxComponentList<TComponentItem> list;
    list.ItemNotification()->OnNotifySet(TItemProc::Of(&listener, &TComponentListener::HeardItem));
    list.Add(item);
  }
  EXPECT_EQ(listener.Calls, (std::vector<TCall>{{item, opInsert}}));
  // The destroyed list must have withdrawn its watch, or the item would later notify an object
  // that no longer exists.
  EXPECT_FALSE(item->ComponentState().Contains(csFreeNotification));
  delete item;  // no call into the freed list (the sanitizer build checks)
}

TEST(ComponentList, ReceiverOfItemNotificationMayBeFreedFirst) {
  auto* listener = new TComponentListener(nullptr);
  TComponentItem item(nullptr);
  TkyxComponentList<TComponentItem> list;
  list.ItemNotification()->OnNotifySet(TItemProc::Of(listener, &TComponentListener::HeardItem));
  // Freeing the receiver empties the list's callback, so the Add and Remove that follow change the
  // list without calling anyone.
  delete listener;
  list.Add(&item);
  list.Remove(&item);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ComponentListT, RejectsComponentsOfAnotherClass) {
  TComponentItem item(nullptr);
  TComponentOtherItem other(nullptr);
  TkyxComponentListT<TComponentItem> list;
  // The casts hide the items' classes from the compiler, so the class is checked at run time. The
  // matching item lands at index 0; the other one throws and leaves the count at 1.
  EXPECT_EQ(list.Add(static_cast<TComponent*>(&item)), 0);
  EXPECT_THROW(list.Add(static_cast<TComponent*>(&other)), EInvalidCast);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ItemGet(0), &item);
}

}  // namespace
}  // namespace kyx
