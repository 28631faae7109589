/*
 * Checks the pointer list, which holds untyped pointers and reports items that enter or leave, and
 * the object lists built on it, which can own their objects. TRecordingList turns each report into
 * a short text, so a test can compare exact sequences, while TTracked counts living objects to
 * show which list operations free them. The index, count and capacity errors are compared by their
 * full message. Where a list does not own an object, or has given it up through Extract, freeing
 * it is left to the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

// Records every notification as "<action><value>" for items that point at ints.
class TRecordingList : public TList {
public:
  std::vector<std::string> Log;
  // Clearing has to happen here: in the base destructor the Notify override would no longer be
  // reached and the last reports would be lost.
  ~TRecordingList() override { Clear(); }

protected:
  void Notify(void* APtr, TListNotification AAction) override {
    // Indexed by the enumerator's value: added, extracted, deleted. The order must match
    // TListNotification.
    static const char* const names[] = {"+", "x", "-"};
    // Reads through the pointer, which relies on the list not reporting null items.
    Log.push_back(names[AAction] + std::to_string(*static_cast<int*>(APtr)));
  }
};

class TTracked : public TObject {
  KYX_DECLARE_CLASS(TTracked, TObject)
public:
  // Counts up here and down in the destructor. The counter must outlive the object.
  explicit TTracked(int* ALive) : FLive(ALive) { ++*FLive; }
  ~TTracked() override { --*FLive; }
  int* FLive;
};

class TTrackedChild : public TTracked {
  KYX_DECLARE_CLASS(TTrackedChild, TTracked)
public:
  using TTracked::TTracked;
};

}  // namespace

KYX_IMPLEMENT_CLASS(TTracked) {}
KYX_IMPLEMENT_CLASS(TTrackedChild) {}

namespace {

TEST(PointerList, EveryNonNullItemIsReportedOnceWhenItEntersOrLeaves) {
  int v[6] = {0, 1, 2, 3, 4, 5};
  TRecordingList list;
  list.Add(&v[1]);
  list.Add(&v[2]);
  list.Insert(0, &v[0]);
  list.Add(nullptr);  // no report for nil
  EXPECT_EQ(list.Log, (std::vector<std::string>{"+1", "+2", "+0"}));
  EXPECT_EQ(list.Count(), 4);

  list.Log.clear();
  // The list holds 0, 1, 2, nil at this point. Dropping the nil, extracting 1 and removing 0
  // leaves just 2.
  list.Delete(3);                         // the nil: silent
  EXPECT_EQ(list.Extract(&v[1]), &v[1]);  // extracted, not deleted
  EXPECT_EQ(list.Extract(&v[5]), nullptr);
  EXPECT_EQ(list.Remove(&v[0]), 0);
  EXPECT_EQ(list.Remove(&v[5]), -1);
  EXPECT_EQ(list.Log, (std::vector<std::string>{"x1", "-0"}));

  list.Log.clear();
  list.Add(&v[3]);
  list.SetItems(0, &v[4]);  // replaces 2: old deleted, new added
  list.SetItems(0, &v[4]);  // same item: nothing
  EXPECT_EQ(list.Log, (std::vector<std::string>{"+3", "-2", "+4"}));

  list.Log.clear();
  list.Add(&v[5]);
  // From 4, 3, 5 the move gives 3, 5, 4, and the exchange then gives 5, 3, 4. Clearing from the
  // end therefore logs 4, 3, 5.
  list.Move(0, 2);
  list.Exchange(0, 1);
  EXPECT_EQ(list.Log, (std::vector<std::string>{"+5"}));  // moves are silent
  EXPECT_EQ(list.Items(0), &v[5]);
  EXPECT_EQ(list.Items(1), &v[3]);
  EXPECT_EQ(list.Items(2), &v[4]);

  list.Log.clear();
  list.Clear();  // from the last to the first
  EXPECT_EQ(list.Log, (std::vector<std::string>{"-4", "-3", "-5"}));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(PointerList, IndexCountAndCapacityErrorsNameTheOffendingValue) {
  TList list;
  int a = 1;
  list.Add(&a);
  // One failing call and the message it must raise. The list holds a single item, so index 0 is
  // valid, Insert also takes 1, and a capacity of 0 would be below the count.
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  };
  const TCase cases[] = {
      {[&] { list.Items(1); }, "List index out of bounds (1)"},
      {[&] { list.Items(-1); }, "List index out of bounds (-1)"},
      {[&] { list.Delete(5); }, "List index out of bounds (5)"},
      {[&] { list.Insert(2, &a); }, "List index out of bounds (2)"},
      {[&] { list.Move(0, 1); }, "List index out of bounds (1)"},
      {[&] { list.Exchange(0, -2); }, "List index out of bounds (-2)"},
      {[&] { list.SetItems(3, &a); }, "List index out of bounds (3)"},
      {[&] { list.SetCapacity(0); }, "List capacity out of bounds (0)"},
      {[&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
      {[&] { TList empty; empty.Last(); }, "List index out of bounds (-1)"},
  };
  for (const auto& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  EXPECT_EQ(list.Count(), 1);
}

TEST(PointerList, CountGrowsWithNilAndCapacityFollowsThePlatformSteps) {
  TList list;
  std::vector<int32_t> capacities;
  int a = 0;
  for (int i = 0; i < 30; ++i) {
    list.Add(&a);
    if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
  }
  // Capacity grows by 4 up to 12 and then by 16, so 30 items end with room for 44.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44}));
  // Adds two nil entries to the 30 items. Pack takes out the nils again, which brings the count
  // back to 30.
  list.SetCount(32);
  EXPECT_EQ(list.Items(31), nullptr);
  list.Pack();
  EXPECT_EQ(list.Count(), 30);
  list.SetCount(2);
  EXPECT_EQ(list.Count(), 2);
}

TEST(PointerList, SortOrdersByTheCompareFunction) {
  int v[4] = {3, 1, 2, 0};
  TList list;
  for (int& x : v) list.Add(&x);
  // Subtracting gives the sign that the sort needs. The values run from 0 to 3, so the difference
  // cannot overflow.
  list.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(*static_cast<int*>(list.Items(i)), i);
}

TEST(ObjectList, OwningListFreesDeletedButNotExtractedObjects) {
  int live = 0;
  {
    TObjectList list;  // owns by default
    auto* a = new TTracked(&live);
    auto* b = new TTracked(&live);
    auto* c = new TTracked(&live);
    list.Add(a);
    list.Add(b);
    list.Add(c);
    list.Delete(0);
    EXPECT_EQ(live, 2);
    // Extract hands the object back without freeing it, so the count stays at 2 and the test must
    // delete it later.
    TObject* kept = list.Extract(b);
    EXPECT_EQ(kept, b);
    EXPECT_EQ(live, 2);
    list.Remove(c);
    EXPECT_EQ(live, 1);
    list.Add(new TTracked(&live));
    list.Add(new TTracked(&live));
    // Three objects are alive before this line: b and the two just added. Two remain for the
    // list's destructor.
    delete kept;
  }
  EXPECT_EQ(live, 0);  // the destructor freed the rest

  TTracked x(&live);
  {
    // With false the list does not own its objects. This matters here, because x is on the stack
    // and must not be deleted by a list.
    TObjectList borrowed(false);
    borrowed.Add(&x);
    borrowed.Delete(0);
    borrowed.Add(&x);
  }
  EXPECT_EQ(live, 1);
}

TEST(ObjectList, ObjectWhoseDestructorRemovesAnotherDuringClear) {
  // An item that takes a partner out of the list when it goes: clearing must
  // neither free the partner twice nor step past the end of the list.
  struct TPartnered : TObject {
    TObjectList* List = nullptr;
    TObject* Partner = nullptr;
    int* Live;
    explicit TPartnered(int* ALive) : Live(ALive) { ++*Live; }
    ~TPartnered() override {
      --*Live;
      // Remove frees the partner too, since the list owns it. The index check skips a partner that
      // has already left the list.
      if (Partner && List->IndexOf(Partner) >= 0) List->Remove(Partner);
    }
  };
  int live = 0;
  TObjectList list;
  auto* first = new TPartnered(&live);
  auto* second = new TPartnered(&live);
  auto* third = new TPartnered(&live);
  list.Add(first);
  list.Add(second);
  list.Add(third);
  // Clearing starts at the end, so third goes first and takes second out while the loop is still
  // running. List must be set along with Partner, because the destructor uses it without a check
  // of its own.
  third->List = &list;
  third->Partner = second;
  list.Clear();
  EXPECT_EQ(live, 0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ObjectList, FindInstanceOfMatchesExactClassOrDescendants) {
  int live = 0;
  TObjectListT<TTracked> list;
  list.Add(new TTracked(&live));
  list.Add(new TTrackedChild(&live));
  list.Add(new TTracked(&live));
  EXPECT_EQ(list.FindInstanceOf(TTrackedChild::StaticClass()), 1);
  // The second argument asks for the exact class and the third is the start index. From index 1
  // the exact search passes over the child class and finds 2, while the search below accepts the
  // child at 1.
  EXPECT_EQ(list.FindInstanceOf(TTracked::StaticClass(), true, 1), 2);
  EXPECT_EQ(list.FindInstanceOf(TTracked::StaticClass(), false, 1), 1);
  EXPECT_EQ(list.FindInstanceOf(TList::StaticClass(), false), -1);
  TTracked* last = list.Last();
  EXPECT_EQ(list.IndexOf(last), 2);
  EXPECT_EQ(list.Extract(last), last);
  // Extract gave the object to the test. Two of the three remain alive until the list is
  // destroyed.
  delete last;
  EXPECT_EQ(live, 2);
}

}  // namespace
}  // namespace kyx
