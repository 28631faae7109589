// The notifying list wrapper: the list made only on demand, its
// announcements relayed as the wrapper's own, and the items owned.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjectListWrapper.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

using ::testing::ElementsAre;

// Sender and Initiator are compared by address only, so an entry stays usable after the item it
// names has been freed.
struct TWrapperEvent {
  TObject* Sender;
  TObject* Initiator;
  std::string Name;
  bool operator==(const TWrapperEvent&) const = default;
};

// Lets gtest print an event when a match fails. It writes the addresses and does not follow them,
// since the items may be gone by then.
std::ostream& operator<<(std::ostream& AOut, const TWrapperEvent& AEvent) {
  return AOut << "{" << AEvent.Sender << ", " << AEvent.Initiator << ", " << AEvent.Name << "}";
}

// Hears the changes of the wrapper and the frees of the items, in one log.
class TWrapperRecorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TWrapperRecorder, TkyxPersistent)
public:
  std::vector<TWrapperEvent> Events;
  // The second argument is left out of the log. Changes and frees go into the same vector, so
  // their order relative to each other can be checked.
  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    Events.push_back({ASender, AInitiator, AName});
  }
  void Freed(TObject* Sender) { Events.push_back({Sender, nullptr, "<freed>"}); }
};
KYX_IMPLEMENT_CLASS(TWrapperRecorder) {}

class TWrapperItem : public TkyxPersistent {
  KYX_DECLARE_CLASS(TWrapperItem, TkyxPersistent)
};
KYX_IMPLEMENT_CLASS(TWrapperItem) {}

// Shows whether the wrapper made its list.
class TWrapperProbe : public TkyxNotifyableObjectListWrapper {
public:
  using TkyxNotifyableObjectListWrapper::TkyxNotifyableObjectListWrapper;
  // Looks at the list through ItemsExisting, because asking through ItemsGet would create the very
  // list whose absence is being tested.
  bool HasList() const { return ItemsExisting() != nullptr; }
};

struct TWrapperDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};

class NotifyableObjectListWrapperTest : public ::testing::Test {
protected:
  // Members are destroyed in reverse order: wrapper, owner, recorder. The recorder must stay
  // first, since the wrapper frees its items while it is being destroyed and each of those frees
  // calls back into the recorder.
  std::unique_ptr<TWrapperRecorder, TWrapperDeleter> Recorder{Create<TWrapperRecorder>()};
  std::unique_ptr<TkyxPersistent, TWrapperDeleter> Owner{Create<TWrapperItem>()};
  std::unique_ptr<TWrapperProbe, TWrapperDeleter> Wrapper{Create<TWrapperProbe>(Owner.get())};

  void Observe() {
    Wrapper->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(Recorder.get(), &TWrapperRecorder::Changed));
  }
  // Returns the item for comparison only; once added, it belongs to the wrapper. The free
  // notification is attached before the item enters the list, so no free can go unheard.
  TWrapperItem* ItemAdd() {
    auto* item = Create<TWrapperItem>();
    FreeNotificationAddTo(item, TNotifyEvent::Of(Recorder.get(), &TWrapperRecorder::Freed));
    Wrapper->ItemsGet()->Add(item);
    return item;
  }
};

TEST_F(NotifyableObjectListWrapperTest, NeverAskedForItemsCountsZeroAndClearsWithoutMakingTheList) {
  Observe();
  EXPECT_EQ(Wrapper->CountGet(), 0);
  // Clearing a list that was never made must neither create it nor announce anything.
  Wrapper->Clear();
  EXPECT_FALSE(Wrapper->HasList());
  EXPECT_TRUE(Recorder->Events.empty());
  EXPECT_EQ(GetObjectProp(Wrapper.get(), "Owner"), Owner.get());
}

TEST_F(NotifyableObjectListWrapperTest, ListAnnouncementsReachTheWrappersObserversAsItsOwn) {
  Observe();
  TWrapperItem* first = ItemAdd();
  TWrapperItem* second = ItemAdd();
  EXPECT_EQ(Wrapper->CountGet(), 2);
  EXPECT_EQ(Wrapper->ItemGet(1), second);
  // An item freed elsewhere leaves the list by itself.
  delete first;
  EXPECT_EQ(Wrapper->CountGet(), 1);
  EXPECT_EQ(Wrapper->ItemGet(0), second);
  TWrapperRecorder* r = Recorder.get();
  TObject* w = Wrapper.get();
  // The sender is the wrapper and not its inner list, with the item as initiator. The extraction
  // is announced before the recorder hears of the free, although the recorder attached itself to
  // the item before it was added.
  EXPECT_THAT(r->Events, ElementsAre(TWrapperEvent{w, first, "ItemAdded"}, TWrapperEvent{w, second, "ItemAdded"},
                                     TWrapperEvent{w, first, "ItemExtracted"}, TWrapperEvent{first, nullptr, "<freed>"}));
}

TEST_F(NotifyableObjectListWrapperTest, ClearAndDestructionFreeTheOwnedItems) {
  TWrapperItem* first = ItemAdd();
  // Observe is not called here, so the log holds nothing but frees. Clear frees the first item at
  // once and leaves the wrapper ready to take another.
  Wrapper->Clear();
  EXPECT_EQ(Wrapper->CountGet(), 0);
  TWrapperItem* second = ItemAdd();
  // The second item is still in the list, so its free can only come from the destruction of the
  // wrapper.
  Wrapper.reset();
  TWrapperRecorder* r = Recorder.get();
  EXPECT_THAT(r->Events, ElementsAre(TWrapperEvent{first, nullptr, "<freed>"}, TWrapperEvent{second, nullptr, "<freed>"}));
}

}  // namespace
}  // namespace kyx
