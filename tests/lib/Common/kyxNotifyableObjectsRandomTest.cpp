// Random subscribe / unsubscribe / announce / free sequences against a
// simple model of who must hear what, in which order. Handlers also change
// the lists while they run (remove themselves, free their sender through
// FreeSafe, announce again). Run under the address sanitizer, this is the
// test that nothing dangles.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"

namespace kyx {
namespace {

// A node's id is its slot index, so a freed id goes to a later node. Log and model speak of slots,
// and a stale subscription left in the model would show up under the new node.
constexpr int kSlots = 8;

enum class TRandomMode { Plain, SelfRemove, FreeSender, Nested };

struct TWorld;

class TNode : public TkyxPersistent {
public:
  TWorld* World = nullptr;
  int Id = -1;
  void Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& AName);
  void Freed(TObject* Sender);
};

struct TWorld {
  TNode* Nodes[kSlots] = {};
  std::vector<std::string> Log;
  TRandomMode Mode = TRandomMode::Plain;
  std::set<int> SelfRemovers;
  // Limits the reaction in FreeSender and Nested mode to the first handler that runs. Without it
  // each handler hearing "Inner" would announce again without end.
  bool FirstDone = false;

  // Compares addresses and does not touch the object, because Freed asks for a sender that is
  // already being destroyed. This works only while the slot still holds the pointer.
  int IdOf(TObject* AObject) const {
    for (int i = 0; i < kSlots; ++i)
      if (Nodes[i] == AObject) return i;
    return -1;
  }
};

void TNode::Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& AName) {
  EXPECT_EQ(AReceiver, this);
  EXPECT_EQ(AInitiator, ASender);
  auto* sender = static_cast<TNode*>(ASender);
  // Logged before the reaction below, so that messages set off by the reaction come after this one
  // in the log.
  World->Log.push_back(std::to_string(Id) + " hears " + std::to_string(sender->Id) + "." + AName);
  switch (World->Mode) {
    case TRandomMode::Plain: break;
    case TRandomMode::SelfRemove:
      // Takes this observer out of the list that is calling it. The observers behind it must still
      // hear the current announcement.
      if (World->SelfRemovers.count(Id)) sender->PropertyChangeNotificationRemove(this);
      break;
    case TRandomMode::FreeSender:
      if (!World->FirstDone) {
        World->FirstDone = true;
        sender->FreeSafe();
      }
      break;
    case TRandomMode::Nested:
      if (!World->FirstDone) {
        World->FirstDone = true;
        sender->PropertyChanged("Inner");
      }
      break;
  }
}

void TNode::Freed(TObject* Sender) {
  const int senderId = World->IdOf(Sender);
  World->Log.push_back(std::to_string(Id) + " sees " + std::to_string(senderId) + " freed");
}

// The model: who is subscribed where, in subscription order.
struct TModel {
  bool Alive[kSlots] = {};
  std::vector<int> FreeSubs[kSlots];
  std::vector<int> ChangeSubs[kSlots];

  // An id that is not in the list leaves it unchanged, which mirrors unsubscribing an observer
  // that never subscribed.
  static void Erase(std::vector<int>& AList, int AId) {
    AList.erase(std::remove(AList.begin(), AList.end(), AId), AList.end());
  }
  static bool Contains(const std::vector<int>& AList, int AId) {
    return std::find(AList.begin(), AList.end(), AId) != AList.end();
  }
  // The messages freeing node AId must produce; updates the model.
  void Free(int AId, std::vector<std::string>& AExpected) {
    // Observers of a release are told in reverse order of subscription: with FreeSubs[2] = {0, 5},
    // "5 sees 2 freed" comes before "0 sees 2 freed".
    for (auto it = FreeSubs[AId].rbegin(); it != FreeSubs[AId].rend(); ++it)
      AExpected.push_back(std::to_string(*it) + " sees " + std::to_string(AId) + " freed");
    Alive[AId] = false;
    FreeSubs[AId].clear();
    ChangeSubs[AId].clear();
    // The freed node was also an observer elsewhere, so it leaves the lists of the other nodes
    // too.
    for (int i = 0; i < kSlots; ++i) {
      Erase(FreeSubs[i], AId);
      Erase(ChangeSubs[i], AId);
    }
  }
  void Announce(int AId, const std::string& AName, std::vector<std::string>& AExpected) const {
    for (int o : ChangeSubs[AId]) AExpected.push_back(std::to_string(o) + " hears " + std::to_string(AId) + "." + AName);
  }
};

// Log and expected messages grow over the whole run and are compared in full after the steps that
// act on a pair of nodes. The seed alone decides the sequence, so a failing seed can be replayed.
void RunSequence(uint32_t ASeed, int ASteps) {
  SCOPED_TRACE("seed " + std::to_string(ASeed));
  std::mt19937 random(ASeed);
  auto pick = [&](int ACount) { return static_cast<int>(random() % static_cast<uint32_t>(ACount)); };
  TWorld world;
  TModel model;
  std::vector<std::string> expected;

  auto aliveIds = [&] {
    std::vector<int> ids;
    for (int i = 0; i < kSlots; ++i)
      if (model.Alive[i]) ids.push_back(i);
    return ids;
  };
  // The slot is cleared only after the delete, because the Freed handlers that run inside it look
  // the sender up through IdOf.
  auto nodeFree = [&](int AId) {
    TNode* node = world.Nodes[AId];
    model.Free(AId, expected);
    delete node;
    world.Nodes[AId] = nullptr;
  };

  for (int step = 0; step < ASteps; ++step) {
    const std::vector<int> ids = aliveIds();
    const int op = pick(10);
    // Subject and observer must differ, so with fewer than two nodes alive the step creates one
    // whatever was drawn. With all slots taken, operation 0 does nothing.
    if (ids.size() < 2 || op == 0) {
      // Create a node in a free slot, if any.
      for (int i = 0; i < kSlots; ++i) {
        if (model.Alive[i]) continue;
        auto* node = Create<TNode>();
        node->World = &world;
        node->Id = i;
        world.Nodes[i] = node;
        model.Alive[i] = true;
        break;
      }
      continue;
    }
    const int subject = ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
    int observer = ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
    // Moves on to the next living node, wrapping at the end: with ids {1, 4, 6} and subject 6 the
    // index is (2 + 1) % 3 = 0, so node 1 observes.
    if (observer == subject) observer = ids[(std::find(ids.begin(), ids.end(), subject) - ids.begin() + 1) % ids.size()];
    TNode* s = world.Nodes[subject];
    TNode* o = world.Nodes[observer];
    switch (op) {
      case 1:
        FreeNotificationAddTo(s, TNotifyEvent::Of(o, &TNode::Freed));
        // A repeated subscription is ignored and the observer keeps its earlier place in the
        // order.
        if (!TModel::Contains(model.FreeSubs[subject], observer)) model.FreeSubs[subject].push_back(observer);
        break;
      case 2:
        FreeNotificationRemoveFrom(s, o);
        TModel::Erase(model.FreeSubs[subject], observer);
        break;
      case 3:
        PropertyChangeNotificationAddTo(s, TkyxPropertyChangeNotifyEvent::Of(o, &TNode::Changed));
        if (!TModel::Contains(model.ChangeSubs[subject], observer)) model.ChangeSubs[subject].push_back(observer);
        break;
      case 4:
        PropertyChangeNotificationRemoveFrom(s, o);
        TModel::Erase(model.ChangeSubs[subject], observer);
        break;
      case 5:
        world.Mode = TRandomMode::Plain;
        model.Announce(subject, "P", expected);
        s->PropertyChanged("P");
        break;
      case 6: {
        world.Mode = TRandomMode::SelfRemove;
        world.SelfRemovers.clear();
        for (int id : ids)
          if (pick(2) == 0) world.SelfRemovers.insert(id);
        // Announced before the removals below, since an observer that removes itself does so while
        // hearing this very message.
        model.Announce(subject, "P", expected);
        for (int id : world.SelfRemovers) TModel::Erase(model.ChangeSubs[subject], id);
        s->PropertyChanged("P");
        break;
      }
      case 7:
        world.Mode = TRandomMode::FreeSender;
        world.FirstDone = false;
        model.Announce(subject, "P", expected);
        // Without a subscriber no handler runs, so nobody frees the sender and it stays alive in
        // the model.
        if (!model.ChangeSubs[subject].empty()) {
          // The first handler frees the sender; the notification ends first.
          model.Free(subject, expected);
          // The node is deleted within this call, so s must not be used afterwards; the slot is
          // cleared later for the same reason as in nodeFree.
          s->PropertyChanged("P");
          world.Nodes[subject] = nullptr;
        } else {
          s->PropertyChanged("P");
        }
        break;
      case 8: {
        world.Mode = TRandomMode::Nested;
        world.FirstDone = false;
        // The first observer announces "Inner" before the others have heard "Outer". For subject 1
        // with observers {3, 5}: 3 hears Outer, 3 hears Inner, 5 hears Inner, 5 hears Outer.
        const std::vector<int>& subs = model.ChangeSubs[subject];
        if (!subs.empty()) {
          expected.push_back(std::to_string(subs[0]) + " hears " + std::to_string(subject) + ".Outer");
          model.Announce(subject, "Inner", expected);
          for (size_t i = 1; i < subs.size(); ++i)
            expected.push_back(std::to_string(subs[i]) + " hears " + std::to_string(subject) + ".Outer");
        }
        s->PropertyChanged("Outer");
        break;
      }
      case 9:
        nodeFree(subject);
        break;
    }
    ASSERT_EQ(world.Log, expected) << "after step " << step << ", operation " << op;
    for (int id : aliveIds()) {
      TNode* node = world.Nodes[id];
      // Reads through the Existing accessor, so that checking does not itself create a list.
      const int32_t changeCount =
          node->PropertyChangeNotificationsExisting() ? node->PropertyChangeNotificationsExisting()->Count() : 0;
      ASSERT_EQ(changeCount, static_cast<int32_t>(model.ChangeSubs[id].size())) << "node " << id;
      ASSERT_FALSE(node->PropertyChangeNotificationsExisting() &&
                   node->PropertyChangeNotificationsExisting()->IsPending());
    }
  }
  // aliveIds returns a copy, so nodeFree may change the model during the loop.
  for (int id : aliveIds()) nodeFree(id);
  EXPECT_EQ(world.Log, expected);
}

TEST(NotifyableRandomTest, SubscribeFreeAndAnnounceSequencesMatchTheModel) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RunSequence(seed, 400);
    // A failed ASSERT leaves only RunSequence; without this check the remaining seeds would still
    // run.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kyx
