// The slot-calculation node framework: activity, the outdated check down a
// chain, stamps, counted references and lifetime, windows, the running peak,
// readouts, failures in Calculate and in constructors, and the steady state
// that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "lib/MediaServer/kyxSlotCalc.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using test::TAllocationGuard;
using TkyxSlotsCalc::_tBase;
using TkyxSlotsCalc::_tElementsTransform;
using TkyxSlotsCalc::_tOutputBase_D;
using TkyxSlotsCalc::_tPeakAbs;
using TkyxSlotsCalc::_tProcessBaseT;
using TkyxSlotsCalc::_tReadoutT;
using TkyxSlotsCalc::_tWindow;
using TkyxSlotsCalc::Release;
using TkyxSlotsCalc::Seize;
using TSlotCalcFwD = TkyxDataSlotVectorOfDouble;
using TSlotCalcFwC = TkyxDataSlotVectorOfComplex;
using TSlotCalcFwLinkD = TkyxDataSlotLinkT<TSlotCalcFwD>;
using TSlotCalcFwLinkC = TkyxDataSlotLinkT<TSlotCalcFwC>;

// What the test nodes report: the order in which they computed and how many
// of them were destroyed. Plain numbers, so recording allocates nothing.
struct TSlotCalcFwJournal {
  int64_t Sequence = 0;
  int32_t Destroyed = 0;
};

// out[i] = in[i] + Offset; counts its computations and when the last one ran.
class TSlotCalcFwAddNode : public _tElementsTransform<TSlotCalcFwD, TSlotCalcFwD> {
public:
  TSlotCalcFwAddNode(_tOutputBase_D* AInput, double AOffset, TSlotCalcFwJournal* AJournal)
      : _tElementsTransform(AInput), FOffset(AOffset), FJournal(AJournal) {}
  ~TSlotCalcFwAddNode() override { ++FJournal->Destroyed; }

  int32_t Computed = 0;
  int64_t ComputedAt = 0;
  bool RaiseOnce = false;

protected:
  void Calculate() override {
    if (RaiseOnce) {
      RaiseOnce = false;
      throw std::runtime_error("calculation failed");
    }
    const double* in = FInput->Buffer->PDataGet();
    double* out = FOutput->Buffer->PDataGet();
    for (int32_t i = 0; i < FOutput->Dimention(); ++i) out[i] = in[i] + FOffset;
    ++Computed;
    ComputedAt = ++FJournal->Sequence;
  }

private:
  double FOffset;
  TSlotCalcFwJournal* FJournal;
};

// The head of a chain: reads a raw slot, out[i] = 2 in[i].
class TSlotCalcFwHeadNode : public _tProcessBaseT<TSlotCalcFwD, TSlotCalcFwD> {
public:
  TSlotCalcFwHeadNode(TSlotCalcFwD* AInput, TSlotCalcFwJournal* AJournal)
      : _tProcessBaseT(AInput, AInput->Dimention(), nullptr), FJournal(AJournal) {}
  ~TSlotCalcFwHeadNode() override { ++FJournal->Destroyed; }

  int32_t Computed = 0;
  int64_t ComputedAt = 0;

protected:
  void Calculate() override {
    const double* in = FInput->Buffer->PDataGet();
    double* out = FOutput->Buffer->PDataGet();
    for (int32_t i = 0; i < FOutput->Dimention(); ++i) out[i] = 2.0 * in[i];
    ++Computed;
    ComputedAt = ++FJournal->Sequence;
  }

private:
  TSlotCalcFwJournal* FJournal;
};

// A complex head: out[i] = in[i] - j in[i].
class TSlotCalcFwComplexHeadNode : public _tProcessBaseT<TSlotCalcFwC, TSlotCalcFwD> {
public:
  explicit TSlotCalcFwComplexHeadNode(TSlotCalcFwD* AInput) : _tProcessBaseT(AInput, AInput->Dimention(), nullptr) {}

protected:
  void Calculate() override {
    const double* in = FInput->Buffer->PDataGet();
    TkyxComplexRecord* out = FOutput->Buffer->PDataGet();
    for (int32_t i = 0; i < FOutput->Dimention(); ++i) {
      out[i].Re = in[i];
      out[i].Im = -in[i];
    }
  }
};

// A node with one readout: the output is the input copied, the readout holds
// the input's sum. The readout is created, seized and released by the node.
class TSlotCalcFwSumNode : public _tElementsTransform<TSlotCalcFwD, TSlotCalcFwD> {
public:
  explicit TSlotCalcFwSumNode(_tOutputBase_D* AInput) : _tElementsTransform(AInput) {
    FSum = Create<_tReadoutT<TSlotCalcFwD>>(1, this);
    Seize(FSum);
  }
  ~TSlotCalcFwSumNode() override { Release(FSum); }

  _tReadoutT<TSlotCalcFwD>* Sum() const { return FSum; }
  int32_t Computed = 0;

protected:
  bool ReadoutsActiveCheck() override { return FSum->Output()->LinkCount() > 0; }
  void Calculate() override {
    const double* in = FInput->Buffer->PDataGet();
    double* out = FOutput->Buffer->PDataGet();
    double sum = 0.0;
    for (int32_t i = 0; i < FOutput->Dimention(); ++i) {
      out[i] = in[i];
      sum += in[i];
    }
    FSum->Output()->Buffer->PDataGet()[0] = sum;
    FSum->Output()->Updated(FInput->TSUpdated());
    ++Computed;
  }

private:
  _tReadoutT<TSlotCalcFwD>* FSum = nullptr;
};

// A chain node whose constructor fails once its bases are complete.
class TSlotCalcFwFailingNode : public _tElementsTransform<TSlotCalcFwD, TSlotCalcFwD> {
public:
  explicit TSlotCalcFwFailingNode(_tOutputBase_D* AInput) : _tElementsTransform(AInput) {
    throw std::runtime_error("constructor failed");
  }

protected:
  void Calculate() override {}
};

void SlotCalcFwFill(TSlotCalcFwD* ASlot, double AFirst, double AStep) {
  double* p = ASlot->Buffer->PDataGet();
  for (int32_t i = 0; i < ASlot->Dimention(); ++i) p[i] = AFirst + AStep * i;
}

// A raw slot and a chain of three held by the test: head (2x), +1, +10. Only
// the last node carries the fixture's reference.
class kyxSlotCalcChain : public ::testing::Test {
protected:
  void SetUp() override {
    FRaw = Create<TSlotCalcFwD>(8);
    FHead = Create<TSlotCalcFwHeadNode>(FRaw, &FJournal);
    FMiddle = Create<TSlotCalcFwAddNode>(FHead, 1.0, &FJournal);
    FLast = Create<TSlotCalcFwAddNode>(FMiddle, 10.0, &FJournal);
    Seize(FLast);
  }
  void TearDown() override {
    Release(FLast);
    delete FRaw;
  }
  void RawWrite(int64_t AStamp) {
    SlotCalcFwFill(FRaw, 1.0, 1.0);
    FRaw->Updated(AStamp);
  }

  TSlotCalcFwJournal FJournal;
  TSlotCalcFwD* FRaw = nullptr;
  TSlotCalcFwHeadNode* FHead = nullptr;
  TSlotCalcFwAddNode* FMiddle = nullptr;
  TSlotCalcFwAddNode* FLast = nullptr;
};

TEST_F(kyxSlotCalcChain, ChainNodesHoldTheirDependencies) {
  EXPECT_EQ(FLast->RefCount(), 1);
  EXPECT_EQ(FMiddle->RefCount(), 1);  // held by FLast
  EXPECT_EQ(FHead->RefCount(), 1);    // held by FMiddle
  EXPECT_EQ(FLast->Dependency(), FMiddle);
  EXPECT_EQ(FMiddle->Dependency(), FHead);
  EXPECT_EQ(FHead->Dependency(), nullptr);
  EXPECT_EQ(FMiddle->Input(), FHead->Output());
  EXPECT_EQ(FLast->Output()->Dimention(), 8);
}

TEST_F(kyxSlotCalcChain, UnwatchedNodeNeverComputes) {
  RawWrite(100);
  EXPECT_FALSE(FLast->OutdatedCheckProcess());
  EXPECT_FALSE(FHead->OutdatedCheckProcess());
  EXPECT_EQ(FHead->Computed + FMiddle->Computed + FLast->Computed, 0);
  EXPECT_FALSE(FHead->InputLink()->IsValid());
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(FLast->Output()->Vector->ElementGet(i), 0.0) << i;
  EXPECT_EQ(FLast->Output()->UpdateCount(), 0);
}

TEST_F(kyxSlotCalcChain, NeverUpdatedInputDoesNotCompute) {
  TSlotCalcFwLinkD view(FLast->Output());
  EXPECT_FALSE(FLast->OutdatedCheckProcess());
  EXPECT_TRUE(FHead->InputLink()->IsValid());  // watching, but nothing to read yet
  EXPECT_EQ(FHead->Computed + FMiddle->Computed + FLast->Computed, 0);
  EXPECT_EQ(FLast->Output()->UpdateCount(), 0);
}

TEST_F(kyxSlotCalcChain, OneCheckOnTheLastNodeComputesHeadFirstAndCarriesTheStamp) {
  RawWrite(4800);
  TSlotCalcFwLinkD view(FLast->Output());
  EXPECT_TRUE(FLast->OutdatedCheckProcess());
  EXPECT_EQ(FHead->Computed, 1);
  EXPECT_EQ(FMiddle->Computed, 1);
  EXPECT_EQ(FLast->Computed, 1);
  EXPECT_LT(FHead->ComputedAt, FMiddle->ComputedAt);
  EXPECT_LT(FMiddle->ComputedAt, FLast->ComputedAt);
  for (const TSlotCalcFwD* slot : {FHead->Output(), FMiddle->Output(), FLast->Output()}) {
    EXPECT_EQ(slot->TSUpdated(), 4800);
    EXPECT_EQ(slot->UpdateCount(), 1);
  }
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(FLast->Output()->Vector->ElementGet(i), 2.0 * (1.0 + i) + 11.0) << i;
  EXPECT_TRUE(view.IsOutdated());
}

TEST_F(kyxSlotCalcChain, SecondCheckWithoutNewInputComputesNothing) {
  RawWrite(1);
  TSlotCalcFwLinkD view(FLast->Output());
  ASSERT_TRUE(FLast->OutdatedCheckProcess());
  EXPECT_FALSE(FLast->OutdatedCheckProcess());
  EXPECT_EQ(FLast->Output()->UpdateCount(), 1);
  EXPECT_EQ(FHead->Computed + FMiddle->Computed + FLast->Computed, 3);
  // The next generation computes all three again.
  RawWrite(2);
  EXPECT_TRUE(FLast->OutdatedCheckProcess());
  EXPECT_EQ(FLast->Output()->UpdateCount(), 2);
  EXPECT_EQ(FLast->Output()->TSUpdated(), 2);
  EXPECT_EQ(FHead->Computed, 2);
}

TEST_F(kyxSlotCalcChain, LosingTheWatcherDetachesAndWatchingAgainRecomputes) {
  RawWrite(1);
  {
    TSlotCalcFwLinkD view(FLast->Output());
    ASSERT_TRUE(FLast->OutdatedCheckProcess());
  }
  // Each node lets its input go at its own next check (the owner checks them all).
  EXPECT_FALSE(FLast->OutdatedCheckProcess());
  EXPECT_FALSE(FLast->InputLink()->IsValid());
  EXPECT_TRUE(FMiddle->InputLink()->IsValid());
  EXPECT_FALSE(FMiddle->OutdatedCheckProcess());
  EXPECT_FALSE(FHead->OutdatedCheckProcess());
  EXPECT_FALSE(FMiddle->InputLink()->IsValid());
  EXPECT_FALSE(FHead->InputLink()->IsValid());
  EXPECT_EQ(FRaw->LinkCount(), 0);
  // Watched again with the same input: the re-attached links count as outdated.
  TSlotCalcFwLinkD view(FLast->Output());
  EXPECT_TRUE(FLast->OutdatedCheckProcess());
  EXPECT_EQ(FLast->Computed, 2);
  EXPECT_EQ(FMiddle->Computed, 2);
  EXPECT_EQ(FHead->Computed, 2);
  // The output's stamp did not change, so its count did not either.
  EXPECT_EQ(FLast->Output()->UpdateCount(), 1);
}

TEST_F(kyxSlotCalcChain, WatchingAMiddleNodeLeavesTheNodesBelowAlone) {
  RawWrite(7);
  TSlotCalcFwLinkD view(FMiddle->Output());
  EXPECT_FALSE(FLast->OutdatedCheckProcess());  // not watched itself
  EXPECT_TRUE(FMiddle->OutdatedCheckProcess());
  EXPECT_EQ(FLast->Computed, 0);
  EXPECT_EQ(FHead->Computed, 1);
}

TEST_F(kyxSlotCalcChain, RaisingCalculateLeavesTheLinkOutdatedSoTheNextCheckComputes) {
  RawWrite(5);
  TSlotCalcFwLinkD view(FLast->Output());
  FLast->RaiseOnce = true;
  EXPECT_THROW(FLast->OutdatedCheckProcess(), std::runtime_error);
  EXPECT_TRUE(FLast->InputLink()->IsOutdated());
  EXPECT_EQ(FLast->Output()->UpdateCount(), 0);
  EXPECT_EQ(FMiddle->Output()->UpdateCount(), 1);  // the nodes above did their part
  EXPECT_TRUE(FLast->OutdatedCheckProcess());
  EXPECT_EQ(FLast->Computed, 1);
  EXPECT_EQ(FMiddle->Computed, 1);
  EXPECT_EQ(FLast->Output()->TSUpdated(), 5);
}

TEST_F(kyxSlotCalcChain, ReleaseOfEmptyVariableAndOfSharedNode) {
  _tBase* none = nullptr;
  Release(none);
  EXPECT_EQ(none, nullptr);

  TSlotCalcFwAddNode* second = FMiddle;
  Seize(second);
  ASSERT_EQ(FMiddle->RefCount(), 2);
  Release(second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(FMiddle->RefCount(), 1);
  EXPECT_EQ(FJournal.Destroyed, 0);
  EXPECT_EQ(_tBase::OutdatedCheckProcess(nullptr), false);
  EXPECT_EQ(_tBase::MemSizeCalculate(nullptr), 0);
}

TEST_F(kyxSlotCalcChain, ReleasingTheLastHolderFreesTheWholeChain) {
  // A second holder on the middle node keeps it (and the head) alive.
  TSlotCalcFwAddNode* middle = FMiddle;
  Seize(middle);
  Release(FLast);
  EXPECT_EQ(FJournal.Destroyed, 1);
  EXPECT_EQ(middle->RefCount(), 1);
  EXPECT_EQ(FHead->RefCount(), 1);
  Release(middle);
  EXPECT_EQ(FJournal.Destroyed, 3);
  EXPECT_EQ(FRaw->LinkCount(), 0);  // the head's input link went with it
}

TEST_F(kyxSlotCalcChain, ReleaseRefusesObjectsThatAreNotNodesAndUnbalancedReleases) {
  TObject* notANode = Create<TSlotCalcFwD>(1);
  TObject* keep = notANode;
  EXPECT_THROW(Release(notANode), EAssertionFailed);
  delete keep;

  auto* unseized = Create<TSlotCalcFwAddNode>(FLast, 0.0, &FJournal);
  TSlotCalcFwAddNode* variable = unseized;
  EXPECT_THROW(Release(variable), EAssertionFailed);
  EXPECT_EQ(unseized->RefCount(), 0);
  delete unseized;  // count 0: allowed, and it gives back its hold on FLast
  EXPECT_EQ(FLast->RefCount(), 1);
}

TEST_F(kyxSlotCalcChain, FreedInputSlotKeepsTheOutputAndStopsComputing) {
  auto* peak = Create<_tPeakAbs>(FRaw, 1);
  Seize(peak);
  TSlotCalcFwLinkD view(peak->Output());
  SlotCalcFwFill(FRaw, -4.0, 1.0);
  FRaw->Updated(1);
  ASSERT_TRUE(peak->OutdatedCheckProcess());
  Release(FLast);  // the chain reads FRaw too: let it go first
  delete FRaw;
  FRaw = nullptr;
  EXPECT_EQ(peak->Input(), nullptr);
  EXPECT_FALSE(peak->InputLink()->IsValid());
  EXPECT_FALSE(peak->OutdatedCheckProcess());
  EXPECT_EQ(peak->Output()->Vector->ElementGet(0), 4.0);
  EXPECT_EQ(peak->Output()->UpdateCount(), 1);
  Release(peak);
}

TEST_F(kyxSlotCalcChain, ReadoutHoldsTheParentsDependencyAndIsWrittenByTheParent) {
  auto* sum = Create<TSlotCalcFwSumNode>(FLast);
  Seize(sum);
  EXPECT_EQ(FLast->RefCount(), 3);  // fixture, sum node, its readout
  EXPECT_EQ(sum->RefCount(), 1);    // the readout does not hold its parent
  EXPECT_EQ(sum->Sum()->Dependency(), sum);

  RawWrite(9);
  TSlotCalcFwLinkD view(sum->Sum()->Output());
  EXPECT_TRUE(sum->IsActive());  // through its readout
  EXPECT_TRUE(sum->Sum()->OutdatedCheckProcess());
  EXPECT_EQ(sum->Computed, 1);
  // sum of 2 (1..8) + 11 per element
  EXPECT_EQ(sum->Sum()->Output()->Vector->ElementGet(0), 2.0 * 36.0 + 8 * 11.0);
  EXPECT_EQ(sum->Sum()->Output()->TSUpdated(), 9);
  EXPECT_FALSE(sum->OutdatedCheckProcess());

  Release(sum);
  EXPECT_EQ(FLast->RefCount(), 1);
}

TEST_F(kyxSlotCalcChain, FailingConstructorFreesThePartlyBuiltNodeAndItsReferences) {
  // A sound node first, so that the input slot's list of free notifications
  // (created on first use, then kept) exists before the guard starts.
  auto* node = Create<TSlotCalcFwAddNode>(FLast, 1.0, &FJournal);
  Seize(node);
  EXPECT_EQ(FLast->RefCount(), 2);
  Release(node);
  {
    TAllocationGuard guard;
    EXPECT_THROW(Create<TSlotCalcFwFailingNode>(FLast), std::runtime_error);
    // Output slot, input link and free-notification entry are all gone again.
    EXPECT_EQ(guard.Allocations(), guard.Deallocations());
  }
  EXPECT_EQ(FLast->RefCount(), 1);
  EXPECT_EQ(FLast->Output()->LinkCount(), 0);
  // The next attempt with a sound node works.
  node = Create<TSlotCalcFwAddNode>(FLast, 1.0, &FJournal);
  Seize(node);
  EXPECT_EQ(FLast->RefCount(), 2);
  Release(node);
}

TEST_F(kyxSlotCalcChain, WindowSharesTheInputStorageAndIsStampedWithIt) {
  auto* raw = Create<TSlotCalcFwD>(513);
  auto* spectrum = Create<TSlotCalcFwHeadNode>(raw, &FJournal);
  auto* window = Create<_tWindow<TSlotCalcFwD>>(spectrum, 1, -1);
  Seize(window);
  EXPECT_EQ(window->Output()->Dimention(), 512);
  EXPECT_EQ(window->IndexFrom(), 1);
  EXPECT_EQ(window->Output()->Buffer->PDataGet(), spectrum->Output()->Buffer->PDataGet() + 1);

  TSlotCalcFwLinkD view(window->Output());
  SlotCalcFwFill(raw, 0.0, 1.0);
  raw->Updated(33);
  EXPECT_TRUE(window->OutdatedCheckProcess());
  EXPECT_EQ(window->Output()->TSUpdated(), 33);
  for (int32_t i : {0, 1, 255, 511}) EXPECT_EQ(window->Output()->Vector->ElementGet(i), 2.0 * (i + 1)) << i;

  EXPECT_THROW(Create<_tWindow<TSlotCalcFwD>>(spectrum, 2, 512), EAssertionFailed);
  EXPECT_THROW(Create<_tWindow<TSlotCalcFwD>>(spectrum, 513, -1), EAssertionFailed);
  EXPECT_THROW(Create<_tWindow<TSlotCalcFwD>>(spectrum, -1, 4), EAssertionFailed);
  EXPECT_THROW(Create<_tWindow<TSlotCalcFwD>>(nullptr, 0, 4), EAssertionFailed);
  EXPECT_EQ(spectrum->RefCount(), 1);  // the refused windows took nothing

  Release(window);
  EXPECT_EQ(FJournal.Destroyed, 1);
  delete raw;
}

TEST_F(kyxSlotCalcChain, ComplexWindowViewsTheSpectrumTail) {
  auto* spectrum = Create<TSlotCalcFwComplexHeadNode>(FRaw);
  auto* window = Create<_tWindow<TSlotCalcFwC>>(spectrum, 5, -1);
  Seize(window);
  EXPECT_EQ(window->Output()->Dimention(), 3);
  EXPECT_EQ(window->Output()->Buffer->PDataGet(), spectrum->Output()->Buffer->PDataGet() + 5);
  TSlotCalcFwLinkC view(window->Output());
  RawWrite(12);
  EXPECT_TRUE(window->OutdatedCheckProcess());
  EXPECT_EQ(window->Output()->TSUpdated(), 12);
  EXPECT_EQ(window->Output()->Vector->ElementGet(2).Re, 8.0);
  EXPECT_EQ(window->Output()->Vector->ElementGet(2).Im, -8.0);
  Release(window);
}

TEST_F(kyxSlotCalcChain, PeakReachesBackIntoTheHistory) {
  auto* peak = Create<_tPeakAbs>(FRaw, 4);
  Seize(peak);
  ASSERT_NE(peak->History(), nullptr);
  ASSERT_EQ(peak->History()->Dimention(), 4);
  TSlotCalcFwLinkD view(peak->Output());
  // The history holds the 4 samples before the input; -5 is the latest.
  peak->History()->Buffer->PDataGet()[3] = -5.0;
  FRaw->Updated(1);  // the input holds zeros
  ASSERT_TRUE(peak->OutdatedCheckProcess());
  const double expected[8] = {5, 5, 5, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(peak->Output()->Vector->ElementGet(i), expected[i]) << i;
  // Each computation starts from the history again, not from the last input.
  peak->History()->Buffer->PDataGet()[3] = 0.0;
  peak->History()->Buffer->PDataGet()[1] = 7.0;
  SlotCalcFwFill(FRaw, 0.0, 0.0);
  FRaw->Buffer->PDataGet()[4] = -1.0;
  FRaw->Updated(2);
  ASSERT_TRUE(peak->OutdatedCheckProcess());
  const double expected2[8] = {7, 0, 0, 0, 1, 1, 1, 1};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(peak->Output()->Vector->ElementGet(i), expected2[i]) << i;
  Release(peak);
}

TEST_F(kyxSlotCalcChain, PeakWithoutHistoryContinuesFromTheLastInput) {
  struct TCase {
    int32_t Window;
    double Expected[2][8];
  };
  // Input 1: 1, -3, 2, 0, 0, 0, 0, 0; input 2: all 0.5.
  const TCase cases[] = {
      {1, {{1, 3, 2, 0, 0, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}}},
      {-1, {{1, 3, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 3, 3}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Window);
    auto* peak = Create<_tPeakAbs>(FRaw, c.Window);
    Seize(peak);
    EXPECT_EQ(peak->History(), nullptr);
    TSlotCalcFwLinkD view(peak->Output());
    SlotCalcFwFill(FRaw, 0.0, 0.0);
    FRaw->Buffer->PDataGet()[0] = 1.0;
    FRaw->Buffer->PDataGet()[1] = -3.0;
    FRaw->Buffer->PDataGet()[2] = 2.0;
    FRaw->Updated(10 + c.Window);
    ASSERT_TRUE(peak->OutdatedCheckProcess());
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(peak->Output()->Vector->ElementGet(i), c.Expected[0][i]) << i;
    SlotCalcFwFill(FRaw, 0.5, 0.0);
    FRaw->Updated(20 + c.Window);
    ASSERT_TRUE(peak->OutdatedCheckProcess());
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(peak->Output()->Vector->ElementGet(i), c.Expected[1][i]) << i;
    Release(peak);
  }
}

TEST_F(kyxSlotCalcChain, MemorySizeCountsTheNodeAndWhatItOwns) {
  const int64_t slot = TkyxDataSlotBase::MemSizeCalculate(FLast->Output());
  EXPECT_EQ(FLast->MemSizeCalculate(), static_cast<int64_t>(sizeof(TSlotCalcFwAddNode)) + slot);
  EXPECT_EQ(FHead->MemSizeCalculate(), static_cast<int64_t>(sizeof(TSlotCalcFwHeadNode)) + slot);
  auto* small = Create<_tPeakAbs>(FRaw, 1);
  auto* large = Create<_tPeakAbs>(FRaw, 4096);
  Seize(small);
  Seize(large);
  // The long window owns a history slot and a larger calculator.
  EXPECT_GT(large->MemSizeCalculate(), small->MemSizeCalculate() + 4096 * static_cast<int64_t>(sizeof(double)));
  Release(small);
  Release(large);
}

TEST_F(kyxSlotCalcChain, WatchedChainComputesWithoutAllocating) {
  auto* peak = Create<_tPeakAbs>(FRaw, 4);
  auto* window = Create<_tWindow<TSlotCalcFwD>>(FLast, 2, 4);
  auto* sum = Create<TSlotCalcFwSumNode>(FLast);
  Seize(peak);
  Seize(window);
  Seize(sum);
  TSlotCalcFwLinkD peakView(peak->Output());
  TSlotCalcFwLinkD windowView(window->Output());
  TSlotCalcFwLinkD sumView(sum->Sum()->Output());
  RawWrite(1);
  // The first check attaches the input links (their registration allocates).
  ASSERT_TRUE(window->OutdatedCheckProcess());
  ASSERT_TRUE(sum->Sum()->OutdatedCheckProcess());
  ASSERT_TRUE(peak->OutdatedCheckProcess());
  {
    TAllocationGuard guard;
    for (int64_t stamp = 2; stamp < 50; ++stamp) {
      RawWrite(stamp);
      EXPECT_TRUE(window->OutdatedCheckProcess());
      EXPECT_TRUE(sum->Sum()->OutdatedCheckProcess());
      EXPECT_TRUE(peak->OutdatedCheckProcess());
      EXPECT_FALSE(FLast->OutdatedCheckProcess());
    }
    EXPECT_EQ(guard.Allocations(), 0);
  }
  EXPECT_EQ(window->Output()->TSUpdated(), 49);
  Release(peak);
  Release(window);
  Release(sum);
}

TEST(kyxSlotCalcDeathTest, DestroyingANodeThatIsStillHeldFailsTheCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* raw = Create<TSlotCalcFwD>(4);
        auto* peak = Create<_tPeakAbs>(raw, 1);
        Seize(peak);
        delete peak;
      },
      "Assertion failure");
}

}  // namespace
}  // namespace kyx
