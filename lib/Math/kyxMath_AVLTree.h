#pragma once
// An intrusive AVL tree whose nodes live in a fixed array owned by the tree.
//
// The caller picks a node by index, sets its value and inserts it, and later
// removes exactly that node again; no node is ever allocated or freed on its
// own, and a node pointer stays valid until the next Create. This is what a
// running-window maximum needs: one node per sample position of the window,
// the oldest sample's node swapped for the newest, the maximum read in
// logarithmic time.
//
//   TkyxAVLTree_Double tree;
//   tree.Create(window);
//   auto* node = tree.PEntryAt(position % window);
//   if (tree.Contains(node)) tree.Remove(node);
//   node->Value = sample;
//   tree.Add(node);
//   double peak = tree.Max()->Value;
//
// Entries are ordered by value, entries of equal value by their address in
// the node array, so duplicates of a value are allowed and every entry has a
// distinct position.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

// The value-independent part: links, balance factors and the restructuring
// operations, shared by the trees of every entry type.
struct TkyxAVLTreeDefBase {
  struct tEntry;
  using PEntry = tEntry*;

  struct tEntry {
    // Height of the right subtree minus height of the left one.
    intptr_t BalanceFactor;
    PEntry PLeft;
    PEntry PParent;
    PEntry PRight;
  };

  // An entry is in a tree exactly when it has a parent or is the root; an
  // entry outside every tree has null links and balance 0.
  struct tTree {
    PEntry PRoot = nullptr;

    // Set AParent's child link and the child's parent link (AChild may be
    // null).
    static void LeftSet(PEntry AParent, PEntry AChild);
    static void RightSet(PEntry AParent, PEntry AChild);
    // Make ANew (may be null) take the place of AOld under AOld's parent, or
    // as the root. AOld's own links are left as they are.
    void ChildReplace(PEntry AOld, PEntry ANew);

    static intptr_t bFactor(const tEntry* AEntry) { return AEntry->BalanceFactor; }
    static void bFactorSet(PEntry AEntry, intptr_t AValue) { AEntry->BalanceFactor = AValue; }

    // Rotations around AEntry; each returns the entry that rose to AEntry's
    // place and keeps the balance factors of the rotated entries exact.
    // Rotate_L lifts the right child, Rotate_R the left child, Rotate_LR the
    // right child of the left child and Rotate_RL the left child of the
    // right child.
    PEntry Rotate_L(PEntry AEntry);
    PEntry Rotate_R(PEntry AEntry);
    PEntry Rotate_LR(PEntry AEntry);
    PEntry Rotate_RL(PEntry AEntry);
    // The same rotations named by the entry that rises: MoveUp_L lifts a
    // right child over its parent, MoveUp_R a left child, MoveUp_LR the right
    // child of a left child over its grandparent, MoveUp_RL the left child of
    // a right child.
    PEntry MoveUp_L(PEntry AEntry) { return Rotate_L(AEntry->PParent); }
    PEntry MoveUp_R(PEntry AEntry) { return Rotate_R(AEntry->PParent); }
    PEntry MoveUp_LR(PEntry AEntry) { return Rotate_LR(AEntry->PParent->PParent); }
    PEntry MoveUp_RL(PEntry AEntry) { return Rotate_RL(AEntry->PParent->PParent); }

    // ANew (not in the tree) takes AOld's position, links and balance; AOld
    // leaves the tree.
    void Replace(PEntry AOld, PEntry ANew);
    // Two entries of the tree exchange their positions (links and balance
    // factors); the entries themselves and their payloads stay where they are.
    void Swap(PEntry A, PEntry B);
    // Restores the balance after ANode was attached as a leaf.
    void RebalanceAdded(PEntry ANode);
    // The rightmost entry; null for an empty tree.
    PEntry Max() const;
    // Takes ANode out of the tree and rebalances; ANode ends with null links
    // and balance 0.
    void Remove(PEntry ANode);

  private:
    // Rotates the subtree at AEntry, whose balance factor is +2 or -2;
    // returns the subtree's new top.
    PEntry Rebalance(PEntry AEntry);
  };
};

static_assert(sizeof(TkyxAVLTreeDefBase::tEntry) == 4 * sizeof(void*));

// The tree over entries that carry a value of type T.
template <class T>
struct TkyxAVLTreeDef {
  struct tEntry {
    TkyxAVLTreeDefBase::tEntry _Base;
    T Value;
  };
  using PEntry = tEntry*;
  static_assert(std::is_standard_layout_v<tEntry>);
  static_assert(offsetof(tEntry, _Base) == 0);

  static TkyxAVLTreeDefBase::PEntry BaseOf(PEntry AEntry) {
    return reinterpret_cast<TkyxAVLTreeDefBase::PEntry>(AEntry);
  }
  static PEntry EntryOf(TkyxAVLTreeDefBase::PEntry AEntry) { return reinterpret_cast<PEntry>(AEntry); }

  // Not copyable: the links point into Entries. Moving keeps the node array
  // (and every entry pointer) and leaves the source empty.
  struct tTree {
    TkyxAVLTreeDefBase::tTree _Base;
    std::vector<tEntry> Entries;

    tTree() = default;
    tTree(const tTree&) = delete;
    tTree& operator=(const tTree&) = delete;
    tTree(tTree&& AOther) noexcept : _Base(AOther._Base), Entries(std::move(AOther.Entries)) {
      AOther._Base.PRoot = nullptr;
    }
    tTree& operator=(tTree&& AOther) noexcept {
      if (this != &AOther) {
        _Base = AOther._Base;
        Entries = std::move(AOther.Entries);
        AOther._Base.PRoot = nullptr;
        AOther.Entries.clear();
      }
      return *this;
    }

    // An empty tree with ACapacity zeroed entries; ACapacity must exceed 1.
    void Create(int32_t ACapacity) {
      KYX_ASSERT(ACapacity > 1);
      _Base.PRoot = nullptr;
      Entries.assign(static_cast<size_t>(ACapacity), tEntry{});
    }
    // Empties the tree and zeroes every entry, values included.
    void Clear() {
      _Base.PRoot = nullptr;
      for (tEntry& e : Entries) e = tEntry{};
    }
    // Raises ERangeError for an index outside the node array.
    PEntry PEntryAt(int32_t AIndex) {
      if (AIndex < 0 || static_cast<size_t>(AIndex) >= Entries.size()) RaiseRangeError();
      return &Entries[static_cast<size_t>(AIndex)];
    }
  };
};

// The AVL tree of doubles.
struct TkyxAVLTree_Double {
  using tEntry = TkyxAVLTreeDef<double>::tEntry;
  using PEntry = tEntry*;

  TkyxAVLTreeDef<double>::tTree FTree;

  void Create(int32_t ACapacity) { FTree.Create(ACapacity); }
  PEntry PEntryAt(int32_t AIndex) { return FTree.PEntryAt(AIndex); }
  PEntry PRoot() const { return TkyxAVLTreeDef<double>::EntryOf(FTree._Base.PRoot); }

  // Inserts ANode, whose Value must be set; its links are reset first.
  // Adding an entry that is already in the tree fails an assertion.
  void Add(PEntry ANode);
  // Takes ANode out; removing an entry that is not in the tree fails an
  // assertion.
  void Remove(PEntry ANode);
  bool Contains(const tEntry* AEntry) const {
    return AEntry->_Base.PParent != nullptr || FTree._Base.PRoot == &AEntry->_Base;
  }
  // The entry with the greatest position; null for an empty tree.
  PEntry Max() const { return TkyxAVLTreeDef<double>::EntryOf(FTree._Base.Max()); }
  // 1 when ANode1 comes after ANode2 in the tree's order, else 0. Comparing
  // an entry with itself fails an assertion.
  static int32_t Compare(const tEntry* ANode1, const tEntry* ANode2);
  void Clear() { FTree.Clear(); }
};

}  // namespace kyx
