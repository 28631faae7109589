/*
 * Checks an AVL tree of doubles whose entries live in one array and are ordered by value, then by
 * address. The tests set an entry's value while it is free, link it with Add and take it out with
 * Remove, since a value changed inside the tree would break the order. After such steps a checker
 * walks the raw links, recomputes the heights and compares them with the stored balance factors.
 * Fixed cases cover edges, refusals and single rotations. Random runs compare the tree with a
 * std::multiset, and a last test uses it for a running maximum.
 */
#include "lib/Math/kyxMath_AVLTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using TTree = TkyxAVLTree_Double;
using PEntry = TTree::PEntry;
using PBase = TkyxAVLTreeDefBase::PEntry;

// The links join base entries without a value, so the walkers convert each one back to its typed
// entry to reach Value.
PEntry Typed(PBase AEntry) { return TkyxAVLTreeDef<double>::EntryOf(AEntry); }

// The order the tree must keep: by value, then by address.
using TKey = std::pair<double, uintptr_t>;
// The address makes each key unique even among equal values, so keys can be compared one by one
// with the multiset.
TKey KeyOf(const TTree::tEntry* AEntry) { return {AEntry->Value, reinterpret_cast<uintptr_t>(AEntry)}; }

// Walks the whole tree and checks the links, the exact balance factors
// (height of right minus height of left) and that they lie in -1..1.
// Returns the entries in order.
class TTreeChecker {
public:
  std::vector<PEntry> Check(const TTree& ATree) {
    // The root needs its own check because the recursion tests parent links only from a parent
    // down to its children.
    const PBase root = ATree.FTree._Base.PRoot;
    if (root) {
      EXPECT_EQ(root->PParent, nullptr);
    }
    return CheckSubtree(root, true);
  }
  // Only links and exact balance factors of the subtree at ATop.
  std::vector<PEntry> CheckSubtree(PBase ATop, bool ABalanced) {
    // Clearing the list first lets one checker serve several walks.
    FOrder.clear();
    // When this is false, factors beyond -1..1 are accepted, as a rotation at an arbitrary place
    // may leave them, but each must still equal the real height difference.
    FBalanced = ABalanced;
    Height(ATop);
    return FOrder;
  }

private:
  // Returns the height of the subtree, 0 for none. Recording the entry between the two recursive
  // calls yields the in-order sequence, and the heights from those calls give the exact factor
  // without relying on any stored one.
  int Height(PBase AEntry) {
    if (!AEntry) return 0;
    if (AEntry->PLeft) {
      EXPECT_EQ(AEntry->PLeft->PParent, AEntry);
    }
    if (AEntry->PRight) {
      EXPECT_EQ(AEntry->PRight->PParent, AEntry);
    }
    const int left = Height(AEntry->PLeft);
    FOrder.push_back(Typed(AEntry));
    const int right = Height(AEntry->PRight);
    EXPECT_EQ(AEntry->BalanceFactor, right - left);
    if (FBalanced) {
      EXPECT_LE(std::abs(right - left), 1);
    }
    return 1 + std::max(left, right);
  }

  bool FBalanced = true;
  std::vector<PEntry> FOrder;
};

// The entries in order, without checking balances.
std::vector<PEntry> InOrder(const TTree& ATree) {
  // An explicit stack holds the ancestors whose right side is still to be visited. The walk reads
  // only the child links, so it also works where parent links or factors are not to be judged.
  std::vector<PEntry> order;
  std::vector<PBase> stack;
  PBase e = ATree.FTree._Base.PRoot;
  while (e || !stack.empty()) {
    while (e) {
      stack.push_back(e);
      e = e->PLeft;
    }
    e = stack.back();
    stack.pop_back();
    order.push_back(Typed(e));
    e = e->PRight;
  }
  return order;
}

std::vector<double> AvlValuesOf(const std::vector<PEntry>& AOrder) {
  std::vector<double> v;
  for (PEntry e : AOrder) v.push_back(e->Value);
  return v;
}

// This alone does not prove that an entry is free: the only entry of a tree also has null links
// and a factor of 0. The tests therefore combine it with Contains.
bool IsUnlinked(const TTree::tEntry* AEntry) {
  return !AEntry->_Base.PLeft && !AEntry->_Base.PRight && !AEntry->_Base.PParent && AEntry->_Base.BalanceFactor == 0;
}

PEntry AddValue(TTree& ATree, int32_t AIndex, double AValue) {
  PEntry e = ATree.PEntryAt(AIndex);
  // The value must be set before Add, which places the entry by it.
  e->Value = AValue;
  ATree.Add(e);
  return e;
}

std::string AssertionText(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  // This text contains none of the fragments the callers search for, so an action that does not
  // assert fails their check.
  return "no assertion";
}

// --- Edge cases -------------------------------------------------------------

TEST(kyxMath_AVLTree, DoubleRotationOnThreeOneTwo) {
  TTree tree;
  tree.Create(3);
  // After 3 and 1 the entry 2 arrives as the right child of a left child, which a single rotation
  // cannot balance. Two rotations lift 2 to the root with 1 and 3 below it, so all three factors
  // become 0.
  AddValue(tree, 0, 3.0);
  AddValue(tree, 1, 1.0);
  AddValue(tree, 2, 2.0);
  ASSERT_NE(tree.PRoot(), nullptr);
  EXPECT_EQ(tree.PRoot()->Value, 2.0);
  const std::vector<PEntry> order = TTreeChecker().Check(tree);
  EXPECT_EQ(AvlValuesOf(order), (std::vector<double>{1.0, 2.0, 3.0}));
  for (PEntry e : order) EXPECT_EQ(e->_Base.BalanceFactor, 0);
}

TEST(kyxMath_AVLTree, EqualValuesAreOrderedByAddress) {
  TTree tree;
  tree.Create(3);
  // Inserted from the highest address down, so that insertion order and
  // address order differ.
  for (int32_t i = 2; i >= 0; --i) AddValue(tree, i, 5.0);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(tree.Contains(tree.PEntryAt(i)));
  const std::vector<PEntry> order = TTreeChecker().Check(tree);
  EXPECT_EQ(order, (std::vector<PEntry>{tree.PEntryAt(0), tree.PEntryAt(1), tree.PEntryAt(2)}));
  // Among equal values the maximum is the entry with the highest address.
  EXPECT_EQ(tree.Max(), tree.PEntryAt(2));
}

TEST(kyxMath_AVLTree, RemovingTheRootKeepsOrderAndBalance) {
  TTree tree;
  tree.Create(7);
  for (int32_t i = 0; i < 7; ++i) AddValue(tree, i, double(i + 1));
  PEntry root = tree.PRoot();
  ASSERT_NE(root, nullptr);
  // The value is read from the tree, so the test does not depend on which entry ended up as the
  // root.
  const double rootValue = root->Value;
  tree.Remove(root);
  EXPECT_FALSE(tree.Contains(root));
  EXPECT_TRUE(IsUnlinked(root));
  EXPECT_EQ(root->Value, rootValue);  // values stay with their entries
  std::vector<double> expected = {1, 2, 3, 4, 5, 6, 7};
  expected.erase(std::find(expected.begin(), expected.end(), rootValue));
  EXPECT_EQ(AvlValuesOf(TTreeChecker().Check(tree)), expected);
  EXPECT_EQ(tree.Max()->Value, 7.0);
}

TEST(kyxMath_AVLTree, EmptyTreeAndClear) {
  TTree tree;
  tree.Create(4);
  EXPECT_EQ(tree.Max(), nullptr);
  EXPECT_EQ(tree.PRoot(), nullptr);
  for (int32_t i = 0; i < 4; ++i) AddValue(tree, i, 10.0 - i);
  tree.Clear();
  EXPECT_EQ(tree.PRoot(), nullptr);
  EXPECT_EQ(tree.Max(), nullptr);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(tree.Contains(tree.PEntryAt(i)));
    EXPECT_TRUE(IsUnlinked(tree.PEntryAt(i)));
    // Clear resets the values to 0, whereas Remove leaves the value in its entry.
    EXPECT_EQ(tree.PEntryAt(i)->Value, 0.0);
  }
  // Usable again after clearing.
  AddValue(tree, 3, 1.5);
  EXPECT_EQ(tree.Max(), tree.PEntryAt(3));
}

TEST(kyxMath_AVLTree, CreateAndIndexChecks) {
  TTree tree;
  // A capacity of 1 is refused like 0 and negative ones. The smallest capacity created in these
  // tests is 2.
  for (int32_t capacity : {1, 0, -3}) {
    // The searched path stops before the file extension, so the assertion may come from the header
    // or from the source file.
    EXPECT_NE(AssertionText([&] { tree.Create(capacity); }).find("Assertion failure (lib/Math/kyxMath_AVLTree"),
              std::string::npos)
        << capacity;
  }
  tree.Create(2);
  EXPECT_NE(tree.PEntryAt(1), nullptr);
  // Neighbouring indices are neighbouring addresses. The tests with equal values rely on this when
  // they expect index order.
  EXPECT_EQ(tree.PEntryAt(1), tree.PEntryAt(0) + 1);
  EXPECT_THROW(tree.PEntryAt(2), ERangeError);
  EXPECT_THROW(tree.PEntryAt(-1), ERangeError);
  try {
    tree.PEntryAt(2);
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), "Range check error");
  }

  // A new Create replaces the array with a fresh, empty one.
  AddValue(tree, 0, 4.0);
  tree.Create(5);
  EXPECT_EQ(tree.PRoot(), nullptr);
  EXPECT_NO_THROW(tree.PEntryAt(4));
  EXPECT_TRUE(IsUnlinked(tree.PEntryAt(0)));
  EXPECT_EQ(tree.PEntryAt(0)->Value, 0.0);
}

TEST(kyxMath_AVLTree, CompareFollowsValueThenAddress) {
  TTree tree;
  tree.Create(3);
  PEntry a = tree.PEntryAt(0), b = tree.PEntryAt(1), c = tree.PEntryAt(2);
  a->Value = 2.0;
  b->Value = 1.0;
  c->Value = 2.0;
  // Compare returns 1 when the first entry comes later in the order and 0 when it comes earlier.
  // The entries need not be in a tree.
  EXPECT_EQ(TTree::Compare(a, b), 1);
  EXPECT_EQ(TTree::Compare(b, a), 0);
  EXPECT_EQ(TTree::Compare(c, a), 1);  // equal value, higher address
  EXPECT_EQ(TTree::Compare(a, c), 0);
  // An entry compared with itself has neither a different value nor a different address, so there
  // is no order to report and it asserts.
  EXPECT_NE(AssertionText([&] { TTree::Compare(a, a); }).find("lib/Math/kyxMath_AVLTree.cpp"), std::string::npos);
}

// Detecting these costs one test each and prevents silent corruption.
TEST(kyxMath_AVLTree, AddingTwiceOrRemovingAStrangerIsAnAssertion) {
  TTree tree;
  tree.Create(4);
  for (int32_t i = 0; i < 3; ++i) AddValue(tree, i, double(i));
  EXPECT_THROW(tree.Add(tree.PEntryAt(1)), EAssertionFailed);
  // The root is tried separately because its parent link is null, just as in a free entry.
  EXPECT_THROW(tree.Add(tree.PRoot()), EAssertionFailed);
  EXPECT_THROW(tree.Remove(tree.PEntryAt(3)), EAssertionFailed);
  // The refused calls must leave the links, the factors and the order as they were.
  EXPECT_EQ(AvlValuesOf(TTreeChecker().Check(tree)), (std::vector<double>{0, 1, 2}));
}

TEST(kyxMath_AVLTree, MovingKeepsEveryEntryPointer) {
  TTree tree;
  tree.Create(8);
  // As 5 and 8 share no factor, this gives each value from 0 to 7 once, in the mixed order 0, 5,
  // 2, 7, 4, 1, 6, 3.
  for (int32_t i = 0; i < 8; ++i) AddValue(tree, i, double((i * 5) % 8));
  PEntry third = tree.PEntryAt(3);
  TTree moved;
  // The move hands over the entry array itself, so pointers taken earlier stay valid and now
  // belong to the new tree. The old tree is left without a root.
  moved.FTree = std::move(tree.FTree);
  EXPECT_EQ(tree.PRoot(), nullptr);
  EXPECT_EQ(moved.PEntryAt(3), third);
  EXPECT_TRUE(moved.Contains(third));
  moved.Remove(third);
  EXPECT_EQ(TTreeChecker().Check(moved).size(), 7u);
}

// --- Base operations ---------------------------------------------------------

TEST(kyxMath_AVLTree, ReplacePutsAFreeEntryInPlace) {
  TTree tree;
  tree.Create(8);
  for (int32_t i = 0; i < 7; ++i) AddValue(tree, i, double(i));
  PEntry old = tree.PEntryAt(3);
  PEntry fresh = tree.PEntryAt(7);
  fresh->Value = 3.0;  // same value, so the order stays valid
  // The new entry has a higher address than the old one, but no other entry holds 3, so the
  // address rule cannot affect the order.
  tree.FTree._Base.Replace(&old->_Base, &fresh->_Base);
  EXPECT_FALSE(tree.Contains(old));
  EXPECT_TRUE(IsUnlinked(old));
  EXPECT_TRUE(tree.Contains(fresh));
  const std::vector<PEntry> order = TTreeChecker().Check(tree);
  EXPECT_EQ(AvlValuesOf(order), (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(order[3], fresh);
}

// Rotations keep the order and the exact balance factors of the rotated
// subtree whatever its shape, which removal relies on. Each of the eight
// forms is applied at random places of random trees. (Ancestors above a
// rotation are the caller's business: their heights may change.)
TEST(kyxMath_AVLTree, RotationsKeepOrderAndExactBalances) {
  using TBaseTree = TkyxAVLTreeDefBase::tTree;
  std::mt19937 rng(11);
  // Counts how often each form really ran, since a round whose chosen place does not suit its form
  // is skipped.
  int applied[8] = {};
  for (int round = 0; round < 400; ++round) {
    TTree tree;
    tree.Create(31);
    std::uniform_real_distribution<double> value(0.0, 100.0);
    for (int32_t i = 0; i < 31; ++i) AddValue(tree, i, value(rng));
    std::vector<PEntry> before = TTreeChecker().Check(tree);
    TBaseTree& base = tree.FTree._Base;
    const int form = round % 8;
    PBase at = &before[rng() % before.size()]->_Base;
    PBase risen = nullptr;
    // Each guard makes sure that the entries the rotation moves exist. Forms 0 to 3 are given the
    // entry that sinks, forms 4 to 7 the entry that rises.
    switch (form) {
      case 0: if (at->PRight) risen = base.Rotate_L(at); break;
      case 1: if (at->PLeft) risen = base.Rotate_R(at); break;
      case 2: if (at->PLeft && at->PLeft->PRight) risen = base.Rotate_LR(at); break;
      case 3: if (at->PRight && at->PRight->PLeft) risen = base.Rotate_RL(at); break;
      case 4: if (at->PParent && at->PParent->PRight == at) risen = base.MoveUp_L(at); break;
      case 5: if (at->PParent && at->PParent->PLeft == at) risen = base.MoveUp_R(at); break;
      case 6:
        // The double move needs a right child of a left child. Form 7 needs the mirror image.
        if (at->PParent && at->PParent->PRight == at && at->PParent->PParent &&
            at->PParent->PParent->PLeft == at->PParent)
          risen = base.MoveUp_LR(at);
        break;
      case 7:
        if (at->PParent && at->PParent->PLeft == at && at->PParent->PParent &&
            at->PParent->PParent->PRight == at->PParent)
          risen = base.MoveUp_RL(at);
        break;
    }
    if (!risen) continue;
    ++applied[form];
    if (form >= 4) {
      EXPECT_EQ(risen, at);
    }
    // The full check would also judge the ancestors, whose factors may no longer fit, so only the
    // order of the whole tree is compared.
    EXPECT_EQ(InOrder(tree), before);
    TTreeChecker().CheckSubtree(risen, false);
  }
  // Each form gets 50 of the 400 rounds. This bound keeps the test from passing when the guards
  // have skipped nearly all of them.
  for (int form = 0; form < 8; ++form) EXPECT_GT(applied[form], 5) << form;
}

// --- Random operations against std::multiset ----------------------------------

struct TRandomCase {
  uint32_t Seed;
  int32_t Capacity;
  int Steps;
  int DistinctValues;  // few distinct values give many duplicates
  // Steps between two full checks. A full check visits the whole tree, so the large cases run it
  // more rarely.
  int CheckEvery;
};

// GoogleTest finds this function by its name and uses it to describe the parameter in its
// messages.
void PrintTo(const TRandomCase& ACase, std::ostream* AOut) {
  *AOut << "seed " << ACase.Seed << ", capacity " << ACase.Capacity << ", " << ACase.Steps << " steps, "
        << ACase.DistinctValues << " distinct values";
}

class kyxMath_AVLTreeRandom : public ::testing::TestWithParam<TRandomCase> {};

TEST_P(kyxMath_AVLTreeRandom, MatchesAMultisetUnderInsertAndRemove) {
  const TRandomCase c = GetParam();
  std::mt19937 rng(c.Seed);
  std::uniform_int_distribution<int32_t> index(0, c.Capacity - 1);
  std::uniform_int_distribution<int> value(0, c.DistinctValues - 1);
  TTree tree;
  tree.Create(c.Capacity);
  // The model holds the same value and address keys as the tree, so its last key must belong to
  // the tree's maximum.
  std::multiset<TKey> model;
  std::vector<bool> member(static_cast<size_t>(c.Capacity), false);

  for (int step = 0; step < c.Steps; ++step) {
    const int32_t i = index(rng);
    PEntry e = tree.PEntryAt(i);
    ASSERT_EQ(tree.Contains(e), member[static_cast<size_t>(i)]) << "step " << step;
    // Lean towards filling up in the first half and emptying in the second,
    // so both full and nearly empty trees are visited.
    const bool wantAdd = (step < c.Steps / 2) ? (rng() % 4 != 0) : (rng() % 4 == 0);
    // An entry that is already linked while an insertion is wanted stays as it is, because adding
    // it twice would assert.
    if (member[static_cast<size_t>(i)] && !wantAdd) {
      model.erase(model.find(KeyOf(e)));
      tree.Remove(e);
      member[static_cast<size_t>(i)] = false;
      ASSERT_TRUE(IsUnlinked(e));
    } else if (!member[static_cast<size_t>(i)]) {
      // The values are multiples of 0.5 starting at -3, which doubles hold exactly. Three distinct
      // values give -3, -2.5 and -2.
      e->Value = value(rng) * 0.5 - 3.0;
      tree.Add(e);
      model.insert(KeyOf(e));
      member[static_cast<size_t>(i)] = true;
    }
    ASSERT_EQ(tree.Max() == nullptr, model.empty());
    if (!model.empty()) {
      ASSERT_EQ(KeyOf(tree.Max()), *model.rbegin()) << "step " << step;
    }

    if (step % c.CheckEvery == 0 || step == c.Steps - 1) {
      const std::vector<PEntry> order = TTreeChecker().Check(tree);
      // The checker's expectations do not end the test by themselves. Stopping here avoids a flood
      // of follow-up failures from a damaged tree.
      if (::testing::Test::HasFailure()) FAIL() << "structure broken at step " << step;
      ASSERT_EQ(order.size(), model.size());
      auto it = model.begin();
      // The sizes were found equal above, so the model iterator cannot run past its end.
      for (PEntry p : order) ASSERT_EQ(KeyOf(p), *it++) << "step " << step;
      for (int32_t k = 0; k < c.Capacity; ++k)
        ASSERT_EQ(tree.Contains(tree.PEntryAt(k)), member[static_cast<size_t>(k)]);
    }
  }
}

// The capacities run from 2, where the tree is often empty or full, to 4096. Few distinct values
// test the address rule, many test the order by value.
INSTANTIATE_TEST_SUITE_P(
    Seeds, kyxMath_AVLTreeRandom,
    ::testing::Values(TRandomCase{1, 2, 2000, 3, 1}, TRandomCase{2, 17, 5000, 4, 1},
                      TRandomCase{3, 64, 8000, 1000, 1}, TRandomCase{4, 64, 8000, 5, 1},
                      TRandomCase{5, 1000, 20000, 100000, 97}, TRandomCase{6, 1000, 20000, 7, 97},
                      TRandomCase{7, 4096, 30000, 50, 1009}));

// The use the tree exists for: the maximum of a running window, where the
// oldest sample's node is taken out and refilled with the newest sample.
TEST(kyxMath_AVLTree, RunningWindowMaximum) {
  const int32_t window = 33;
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> sample(-50, 50);
  TTree tree;
  tree.Create(window);
  std::vector<double> history;
  for (int n = 0; n < 3000; ++n) {
    const double s = sample(rng);
    history.push_back(s);
    // Sample n goes into entry n % 33, which still holds sample n - 33, the one that has just left
    // the window. At n = 33 that is entry 0 with sample 0.
    PEntry node = tree.PEntryAt(n % window);
    // The first 33 samples meet entries that were never added, and removing those would assert.
    if (tree.Contains(node)) tree.Remove(node);
    node->Value = s;
    tree.Add(node);
    // At n = 33 the history holds 34 samples, so the comparison starts at index 1 and covers the
    // latest 33. Until the window is full it covers all samples so far.
    const size_t from = history.size() > size_t(window) ? history.size() - window : 0;
    const double expected = *std::max_element(history.begin() + static_cast<ptrdiff_t>(from), history.end());
    ASSERT_EQ(tree.Max()->Value, expected) << n;
  }
  TTreeChecker().Check(tree);
}

}  // namespace
}  // namespace kyx
