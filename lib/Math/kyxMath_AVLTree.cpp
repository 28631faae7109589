#include "lib/Math/kyxMath_AVLTree.h"

#include <algorithm>
#include <cstdint>

#include "platform/rtl/Assert.h"

namespace kyx {

using TBase = TkyxAVLTreeDefBase;
using PBaseEntry = TkyxAVLTreeDefBase::PEntry;

void TBase::tTree::LeftSet(PEntry AParent, PEntry AChild) {
  AParent->PLeft = AChild;
  if (AChild) AChild->PParent = AParent;
}

void TBase::tTree::RightSet(PEntry AParent, PEntry AChild) {
  AParent->PRight = AChild;
  if (AChild) AChild->PParent = AParent;
}

void TBase::tTree::ChildReplace(PEntry AOld, PEntry ANew) {
  const PEntry parent = AOld->PParent;
  if (!parent)
    PRoot = ANew;
  else if (parent->PLeft == AOld)
    parent->PLeft = ANew;
  else
    parent->PRight = ANew;
  if (ANew) ANew->PParent = parent;
}

// The balance updates below hold for any balance factors (not only the ones
// insertion produces), which is what lets removal reuse the rotations. With
// P the lowered entry and C the risen one, for a left rotation:
//   P' = P - 1 - max(C, 0),  C' = C - 1 + min(P', 0)
// and mirrored for a right rotation.
TBase::PEntry TBase::tTree::Rotate_L(PEntry AEntry) {
  const PEntry risen = AEntry->PRight;
  KYX_ASSERT(risen != nullptr);
  ChildReplace(AEntry, risen);
  RightSet(AEntry, risen->PLeft);
  LeftSet(risen, AEntry);
  const intptr_t lowered = AEntry->BalanceFactor - 1 - std::max<intptr_t>(risen->BalanceFactor, 0);
  risen->BalanceFactor = risen->BalanceFactor - 1 + std::min<intptr_t>(lowered, 0);
  AEntry->BalanceFactor = lowered;
  return risen;
}

TBase::PEntry TBase::tTree::Rotate_R(PEntry AEntry) {
  const PEntry risen = AEntry->PLeft;
  KYX_ASSERT(risen != nullptr);
  ChildReplace(AEntry, risen);
  LeftSet(AEntry, risen->PRight);
  RightSet(risen, AEntry);
  const intptr_t lowered = AEntry->BalanceFactor + 1 - std::min<intptr_t>(risen->BalanceFactor, 0);
  risen->BalanceFactor = risen->BalanceFactor + 1 + std::max<intptr_t>(lowered, 0);
  AEntry->BalanceFactor = lowered;
  return risen;
}

namespace {
// How much the height of the subtree at AEntry changes when it is rotated
// left (right). Heights are taken relative to the rising child's height.
intptr_t HeightChange_L(const TBase::tEntry* AEntry) {
  const intptr_t risen = AEntry->PRight->BalanceFactor;
  const intptr_t a = -AEntry->BalanceFactor;
  const intptr_t b = -1 - std::max<intptr_t>(risen, 0);
  const intptr_t c = -1 + std::min<intptr_t>(risen, 0);
  return (1 + std::max(1 + std::max(a, b), c)) - (1 + std::max<intptr_t>(a, 0));
}

intptr_t HeightChange_R(const TBase::tEntry* AEntry) {
  const intptr_t risen = AEntry->PLeft->BalanceFactor;
  const intptr_t d = AEntry->BalanceFactor;
  const intptr_t ll = -1 - std::max<intptr_t>(risen, 0);
  const intptr_t lr = -1 + std::min<intptr_t>(risen, 0);
  return (1 + std::max(ll, 1 + std::max(lr, d))) - (1 + std::max<intptr_t>(d, 0));
}
}  // namespace

// The first rotation may change the height of one of AEntry's subtrees
// (never in the shapes rebalancing produces, but the operation is public),
// so AEntry's balance is corrected before the second one.
TBase::PEntry TBase::tTree::Rotate_LR(PEntry AEntry) {
  const intptr_t grown = HeightChange_L(AEntry->PLeft);
  Rotate_L(AEntry->PLeft);
  AEntry->BalanceFactor -= grown;
  return Rotate_R(AEntry);
}

TBase::PEntry TBase::tTree::Rotate_RL(PEntry AEntry) {
  const intptr_t grown = HeightChange_R(AEntry->PRight);
  Rotate_R(AEntry->PRight);
  AEntry->BalanceFactor += grown;
  return Rotate_L(AEntry);
}

TBase::PEntry TBase::tTree::Rebalance(PEntry AEntry) {
  if (AEntry->BalanceFactor > 0)
    return AEntry->PRight->BalanceFactor < 0 ? Rotate_RL(AEntry) : Rotate_L(AEntry);
  return AEntry->PLeft->BalanceFactor > 0 ? Rotate_LR(AEntry) : Rotate_R(AEntry);
}

void TBase::tTree::Replace(PEntry AOld, PEntry ANew) {
  if (AOld == ANew) return;
  ChildReplace(AOld, ANew);
  LeftSet(ANew, AOld->PLeft);
  RightSet(ANew, AOld->PRight);
  ANew->BalanceFactor = AOld->BalanceFactor;
  *AOld = tEntry{};
}

void TBase::tTree::Swap(PEntry A, PEntry B) {
  if (A == B) return;
  // When the two are parent and child, let A be the child.
  if (A->PLeft == B || A->PRight == B) std::swap(A, B);
  const PEntry aParent = A->PParent, aLeft = A->PLeft, aRight = A->PRight;
  const PEntry bParent = B->PParent, bLeft = B->PLeft, bRight = B->PRight;
  const bool aWasLeft = aParent && aParent->PLeft == A;
  const bool bWasLeft = bParent && bParent->PLeft == B;
  std::swap(A->BalanceFactor, B->BalanceFactor);

  auto attach = [this](PEntry AParent, bool AAsLeft, PEntry AChild) {
    if (!AParent)
      PRoot = AChild;
    else if (AAsLeft)
      AParent->PLeft = AChild;
    else
      AParent->PRight = AChild;
    AChild->PParent = AParent;
  };

  if (aParent == B) {
    attach(bParent, bWasLeft, A);
    if (aWasLeft) {
      LeftSet(A, B);
      RightSet(A, bRight);
    } else {
      RightSet(A, B);
      LeftSet(A, bLeft);
    }
  } else {
    attach(bParent, bWasLeft, A);
    attach(aParent, aWasLeft, B);
    LeftSet(A, bLeft);
    RightSet(A, bRight);
  }
  LeftSet(B, aLeft);
  RightSet(B, aRight);
}

void TBase::tTree::RebalanceAdded(PEntry ANode) {
  PEntry child = ANode;
  PEntry parent = child->PParent;
  while (parent) {
    const intptr_t balance = parent->BalanceFactor + (parent->PLeft == child ? -1 : 1);
    parent->BalanceFactor = balance;
    if (balance == 0) return;  // the subtree kept its height
    if (balance == 2 || balance == -2) {
      // After an insertion the rotated subtree regains its former height.
      Rebalance(parent);
      return;
    }
    child = parent;
    parent = parent->PParent;
  }
}

TBase::PEntry TBase::tTree::Max() const {
  PEntry e = PRoot;
  if (!e) return nullptr;
  while (e->PRight) e = e->PRight;
  return e;
}

void TBase::tTree::Remove(PEntry ANode) {
  if (ANode->PLeft && ANode->PRight) {
    // Exchange places with the in-order neighbour on the taller side; that
    // neighbour has at most one child, and the order of the tree is kept.
    PEntry neighbour;
    if (ANode->BalanceFactor < 0) {
      neighbour = ANode->PLeft;
      while (neighbour->PRight) neighbour = neighbour->PRight;
    } else {
      neighbour = ANode->PRight;
      while (neighbour->PLeft) neighbour = neighbour->PLeft;
    }
    Swap(ANode, neighbour);
  }
  const PEntry child = ANode->PLeft ? ANode->PLeft : ANode->PRight;
  PEntry parent = ANode->PParent;
  bool shrunkLeft = parent && parent->PLeft == ANode;
  ChildReplace(ANode, child);
  *ANode = tEntry{};

  while (parent) {
    const intptr_t balance = parent->BalanceFactor + (shrunkLeft ? 1 : -1);
    parent->BalanceFactor = balance;
    PEntry top = parent;
    if (balance == 2 || balance == -2) {
      top = Rebalance(parent);
      // A rotation over a child of balance 0 keeps the subtree's height.
      if (top->BalanceFactor != 0) return;
    } else if (balance != 0) {
      return;  // one side still has the old height
    }
    const PEntry above = top->PParent;
    if (!above) return;
    shrunkLeft = above->PLeft == top;
    parent = above;
  }
}

// --- TkyxAVLTree_Double ---------------------------------------------------

namespace {
inline bool IsAfter(const TkyxAVLTree_Double::tEntry* A, const TkyxAVLTree_Double::tEntry* B) {
  if (A->Value > B->Value) return true;
  return A->Value == B->Value &&
         reinterpret_cast<uintptr_t>(A) > reinterpret_cast<uintptr_t>(B);
}
}  // namespace

void TkyxAVLTree_Double::Add(PEntry ANode) {
  KYX_ASSERT(!Contains(ANode));
  PBaseEntry node = &ANode->_Base;
  *node = TBase::tEntry{};
  TBase::tTree& tree = FTree._Base;
  if (!tree.PRoot) {
    tree.PRoot = node;
    return;
  }
  PEntry current = PRoot();
  for (;;) {
    if (IsAfter(ANode, current)) {
      if (!current->_Base.PRight) {
        TBase::tTree::RightSet(&current->_Base, node);
        break;
      }
      current = TkyxAVLTreeDef<double>::EntryOf(current->_Base.PRight);
    } else {
      if (!current->_Base.PLeft) {
        TBase::tTree::LeftSet(&current->_Base, node);
        break;
      }
      current = TkyxAVLTreeDef<double>::EntryOf(current->_Base.PLeft);
    }
  }
  tree.RebalanceAdded(node);
}

void TkyxAVLTree_Double::Remove(PEntry ANode) {
  KYX_ASSERT(Contains(ANode));
  FTree._Base.Remove(&ANode->_Base);
}

int32_t TkyxAVLTree_Double::Compare(const tEntry* ANode1, const tEntry* ANode2) {
  KYX_ASSERT(ANode1 != ANode2);
  return IsAfter(ANode1, ANode2) ? 1 : 0;
}

}  // namespace kyx
