/*
 * Checks how bindings carry one number from a vector slot into a named property of a component. A
 * description holds the property's name, text format and relative source position; a target pairs
 * a component with a description; a binding joins a target to a slot. The producer fills the
 * slot's buffer and calls Updated with a stamp, after which UpdatedCheckNotify reads one element
 * and writes it through the target. The tests build up from single descriptions to data sources
 * that check a whole list of bindings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Math/kyxDataSlots.h"
#include "platform/rtl/Format.h"
#include "tests/lib/Math/kyxMath_DataTestUtil.h"

namespace kyx {

// A target component with the kinds of property that forms bind.
class TBindingTestIndicator : public TComponent {
  KYX_DECLARE_CLASS(TBindingTestIndicator, TComponent)
public:
  explicit TBindingTestIndicator(TComponent* AOwner) : TComponent(AOwner) {}
  double Value() const { return FValue; }
  void ValueSet(double AValue) { FValue = AValue; }
  int32_t Count() const { return FCount; }
  void CountSet(int32_t AValue) { FCount = AValue; }
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& AValue) { FCaption = AValue; }

private:
  double FValue = 0;
  int32_t FCount = 0;
  std::string FCaption;
};

// Descriptions find a property by these registered names, so a rename here must be followed in the
// tests that pass the name as text. The three kinds take a number as it is, rounded, or turned
// into text.
KYX_IMPLEMENT_CLASS(TBindingTestIndicator) {
  b.Prop("Value", &TBindingTestIndicator::Value, &TBindingTestIndicator::ValueSet);
  b.Prop("Count", &TBindingTestIndicator::Count, &TBindingTestIndicator::CountSet);
  b.Prop("Caption", &TBindingTestIndicator::Caption, &TBindingTestIndicator::CaptionSet);
}

// The two classes need each other: the binding's base takes the source as a template argument, and
// the source holds the binding's list type by value. DataSourceBindingsGet is therefore defined
// only after the source is complete.
class TBindingTestSource;

// The binding of the analysis client's kind: reads the element at the
// description's relative position and records its activity changes.
class TBindingTestBinding : public TkyxDataSlotBindingT<TBindingTestSource, TkyxDataSlotVectorOfDouble> {
public:
  explicit TBindingTestBinding(TComponent* AOwner)
      : TkyxDataSlotBindingT<TBindingTestSource, TkyxDataSlotVectorOfDouble>(AOwner) {}
  int ActiveChangedCount = 0;
  int DataUpdatedCount = 0;
  void DataUpdatedRecord(TkyxDataSlotBindingBaseT<TkyxDataSlotVectorOfDouble>*, TkyxDataSlotVectorOfDouble*) {
    ++DataUpdatedCount;
  }

protected:
  // Counts reports, not flips of Active(): switching Suspended without a slot raises the count
  // although Active() stays false. Tests compare with a starting count.
  void ActiveChanged() override { ++ActiveChangedCount; }
  // Spreads positions 0 to 1 over indexes 0 to last. With four elements last is 3, so position 1.0
  // reads element 3 and 0.25 gives 0.75, which rounds to element 1. The slot needs at least one
  // element.
  double DataSlotPropValueGet(TkyxDataSlotVectorOfDouble* ASlot, TkyxDataSlotBindingTargetProp* AProp) override {
    const int32_t last = ASlot->Dimention() - 1;
    return ASlot->Vector->ElementGet(static_cast<int32_t>(Round(AProp->SourcePosition() * last)));
  }
  TBindings* DataSourceBindingsGet(TBindingTestSource* ADataSource) override;
};

class TBindingTestSource : public TComponent {
  KYX_DECLARE_CLASS(TBindingTestSource, TComponent)
public:
  explicit TBindingTestSource(TComponent* AOwner) : TComponent(AOwner) {}
  TBindingTestBinding::TBindings Bindings;
};

KYX_IMPLEMENT_CLASS(TBindingTestSource) {}

TBindingTestBinding::TBindings* TBindingTestBinding::DataSourceBindingsGet(TBindingTestSource* ADataSource) {
  return &ADataSource->Bindings;
}

namespace {

using test::MessageOfRaised;

class TUpdateCounter : public TObject {
public:
  int Count = 0;
  void Updated(TObject*, TComponent*) { ++Count; }
};

struct TComponentDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};
template <class T>
using TOwned = std::unique_ptr<T, TComponentDeleter>;
// Creates the component without an owner, so the returned pointer alone decides when it dies.
// Tests use reset() on it to free an object at a chosen moment.
template <class T>
TOwned<T> New() {
  return TOwned<T>(Create<T>(nullptr));
}

TEST(kyxDataSlotBindings, SourcePositionIsClamped) {
  auto prop = New<TkyxDataSlotBindingTargetProp>();
  const std::pair<double, double> cases[] = {{-0.5, 0.0}, {2.0, 1.0}, {0.25, 0.25}, {1.0, 1.0}, {0.0, 0.0}};
  for (auto [in, out] : cases) {
    prop->SourcePositionSet(in);
    EXPECT_EQ(prop->SourcePosition(), out) << in;
  }
}

TEST(kyxDataSlotBindings, TargetUpdateWritesByPropertyKind) {
  auto indicator = New<TBindingTestIndicator>();
  auto prop = New<TkyxDataSlotBindingTargetProp>();
  EXPECT_FALSE(prop->TargetUpdate(indicator.get(), 5));  // no name: nothing
  EXPECT_EQ(indicator->Value(), 0.0);

  prop->PropNameSet("Count");
  // Halves go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4. Rounding halves away from
  // zero would give 3 and -3 for the first and third rows.
  const std::pair<double, int32_t> rounding[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.6, 3}};
  for (auto [in, out] : rounding) {
    EXPECT_TRUE(prop->TargetUpdate(indicator.get(), in));
    EXPECT_EQ(indicator->Count(), out) << in;
  }

  prop->PropNameSet("caption");  // the name's letter case does not matter
  prop->FormatSet("#0.000");
  EXPECT_TRUE(prop->TargetUpdate(indicator.get(), 1.23456));
  EXPECT_EQ(indicator->Caption(), FormatFloat("#0.000", 1.23456));
  EXPECT_EQ(indicator->Caption(), "1.235");
  prop->FormatSet("");
  EXPECT_TRUE(prop->TargetUpdate(indicator.get(), 0.5));
  EXPECT_EQ(indicator->Caption(), FloatToStr(0.5));

  // The name given in the call decides here; the description itself still names "caption".
  EXPECT_TRUE(prop->TargetUpdateProp(indicator.get(), 0.125, "Value"));
  EXPECT_EQ(indicator->Value(), 0.125);

  // An unknown name raises, unlike the description without a name above, which just returned
  // false.
  const std::string message =
      MessageOfRaised<EPropertyError>([&] { prop->TargetUpdateProp(indicator.get(), 1, "Nope"); });
  EXPECT_EQ(message, "Property Nope does not exist");
}

TEST(kyxDataSlotBindings, OnTargetUpdatedOnlyForRealChanges) {
  auto indicator = New<TBindingTestIndicator>();
  auto prop = New<TkyxDataSlotBindingTargetProp>();
  TUpdateCounter counter;
  prop->OnTargetUpdatedSet(TNotifyTargetEvent::Of(&counter, &TUpdateCounter::Updated));
  struct TCase {
    const char* Prop;
    double Value;
    bool Changes;
  };
  // The order of rows matters, because each is compared with what the rows before it left in the
  // property. The comparison follows the conversion: 2.4 sets Count to 2, and 1.6 also rounds to
  // 2, so no event fires. Adding 1e-22 to 1.0 is lost in double precision and gives 1.0 again.
  const TCase cases[] = {
      {"Value", 1.0, true},   {"Value", 1.0, false},        {"Value", 1.0 + 1e-22, false},
      {"Value", 1.5, true},   {"Count", 2.4, true},         {"Count", 1.6, false},
      {"Caption", 3, true},   {"Caption", 3.0, false},      {"Caption", 3.25, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Prop) + " " + std::to_string(c.Value));
    const int before = counter.Count;
    // True means the property was found and handled, even when its value stayed the same and no
    // event fired.
    EXPECT_TRUE(prop->TargetUpdateProp(indicator.get(), c.Value, c.Prop));
    EXPECT_EQ(counter.Count - before, c.Changes ? 1 : 0);
  }
  EXPECT_THROW(prop->TargetUpdateProp(indicator.get(), 9, "Missing"), EPropertyError);
}

TEST(kyxDataSlotBindings, DescriptionAssignCopiesNameAndFormatOnly) {
  auto a = New<TkyxDataSlotBindingTargetProp>();
  auto b = New<TkyxDataSlotBindingTargetProp>();
  a->PropNameSet("Caption");
  a->FormatSet("#0.0");
  a->SourcePositionSet(0.5);
  b->Assign(a.get());
  EXPECT_EQ(b->PropName(), "Caption");
  EXPECT_EQ(b->Format(), "#0.0");
  // The position stays the receiver's own, here still the initial 0, so bindings can share a name
  // and format yet read different elements.
  EXPECT_EQ(b->SourcePosition(), 0.0);
  auto indicator = New<TBindingTestIndicator>();
  EXPECT_THROW(indicator->Assign(a.get()), EInvalidCast);
}

TEST(kyxDataSlotBindings, TargetsShareDescriptionsThroughLinks) {
  auto indicator = New<TBindingTestIndicator>();
  auto prop = New<TkyxDataSlotBindingTargetProp>();
  prop->PropNameSet("Value");
  TOwned<TkyxDataSlotBindingTarget> first(Create<TkyxDataSlotBindingTarget>());
  TOwned<TkyxDataSlotBindingTarget> second(Create<TkyxDataSlotBindingTarget>());
  EXPECT_FALSE(first->CheckUpdateValue(1));
  first->ComponentSet(indicator.get());
  EXPECT_FALSE(first->CheckUpdateValue(1));  // no description yet
  first->PropSet(prop.get());
  // Copies the two references, not the objects behind them, so both targets now watch the same
  // component and description.
  second->Assign(first.get());
  EXPECT_EQ(second->ComponentGet(), indicator.get());
  EXPECT_EQ(second->PropGet(), prop.get());
  EXPECT_TRUE(second->CheckUpdateValue(4.5));
  EXPECT_EQ(indicator->Value(), 4.5);

  // Freeing a shared object must clear the reference in both targets, or the next CheckUpdateValue
  // would use freed memory. The description goes first, to show that a target with only a
  // component left does nothing.
  prop.reset();
  EXPECT_EQ(first->PropGet(), nullptr);
  EXPECT_EQ(second->PropGet(), nullptr);
  EXPECT_FALSE(first->CheckUpdateValue(1));
  indicator.reset();
  EXPECT_EQ(second->ComponentGet(), nullptr);
}

// A bound binding with a slot of four elements and a description of "Value" at the last element.
struct kyxDataSlotBindingBound : ::testing::Test {
  // Members are destroyed in reverse order: the slot goes before the binding that may still be
  // bound to it, and the binding before the component and description its target refers to.
  TOwned<TBindingTestIndicator> Indicator = New<TBindingTestIndicator>();
  TOwned<TkyxDataSlotBindingTargetProp> Prop = New<TkyxDataSlotBindingTargetProp>();
  TOwned<TBindingTestBinding> Binding = New<TBindingTestBinding>();
  TOwned<TkyxDataSlotVectorOfDouble> Slot{Create<TkyxDataSlotVectorOfDouble>(4)};

  kyxDataSlotBindingBound() {
    Prop->PropNameSet("Value");
    Prop->SourcePositionSet(1.0);
    Binding->TargetGet()->ComponentSet(Indicator.get());
    Binding->TargetGet()->PropSet(Prop.get());
    Binding->OnDataUpdatedSet(
        TBindingTestBinding::_tDataUpdated::Of(Binding.get(), &TBindingTestBinding::DataUpdatedRecord));
  }
  // Writes element 3, the one that position 1.0 selects, and only then stamps the slot, since
  // Updated announces data that is already in place. Callers pass a new stamp each time; a
  // repeated one would not count as a new generation.
  void Produce(double ALast, int64_t AStamp) {
    Slot->Buffer->PDataGet()[3] = ALast;
    Slot->Updated(AStamp);
  }
};

TEST_F(kyxDataSlotBindingBound, WritesOncePerGeneration) {
  EXPECT_FALSE(Binding->Active());
  EXPECT_FALSE(Binding->UpdatedCheckNotify());  // not bound
  Binding->Bind(Slot.get());
  EXPECT_TRUE(Binding->Active());
  EXPECT_FALSE(Binding->UpdatedCheckNotify());  // no data yet
  Produce(0.75, 100);
  EXPECT_TRUE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Indicator->Value(), 0.75);
  EXPECT_EQ(Binding->DataUpdatedCount, 1);
  // Zeroed behind the binding's back, so that a second write of the same generation would show as
  // 0.75.
  Indicator->ValueSet(0);
  EXPECT_FALSE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Indicator->Value(), 0.0);
  Produce(0.5, 200);
  EXPECT_TRUE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Indicator->Value(), 0.5);
}

TEST_F(kyxDataSlotBindingBound, SuspendedBindingWritesNewestGenerationAfterResuming) {
  Binding->Bind(Slot.get());
  Binding->SuspendedSet(true);
  // Generations are not queued while suspended. Both share one buffer, so after resuming a single
  // write brings 2.0 and a single event is counted.
  Produce(1.0, 1);
  Produce(2.0, 2);
  EXPECT_FALSE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Indicator->Value(), 0.0);
  Binding->SuspendedSet(false);
  EXPECT_TRUE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Indicator->Value(), 2.0);
  EXPECT_EQ(Binding->DataUpdatedCount, 1);
  EXPECT_FALSE(Binding->UpdatedCheckNotify());
}

TEST_F(kyxDataSlotBindingBound, EveryChangeOfSuspendedIsReported) {
  const int start = Binding->ActiveChangedCount;
  Binding->SuspendedSet(true);  // no slot: Active stays false
  EXPECT_EQ(Binding->ActiveChangedCount, start + 1);
  Binding->SuspendedSet(true);
  EXPECT_EQ(Binding->ActiveChangedCount, start + 1);
  Binding->SuspendedSet(false);
  EXPECT_EQ(Binding->ActiveChangedCount, start + 2);
  EXPECT_FALSE(Binding->Active());

  Binding->Bind(Slot.get());
  EXPECT_EQ(Binding->ActiveChangedCount, start + 3);
  Binding->Bind(nullptr);
  EXPECT_EQ(Binding->ActiveChangedCount, start + 4);
  EXPECT_FALSE(Binding->Active());
}

TEST_F(kyxDataSlotBindingBound, FreedSlotMakesBindingInactiveAtNextCheck) {
  Binding->Bind(Slot.get());
  const int start = Binding->ActiveChangedCount;
  // The count is read only after the next check, so the test requires exactly one report from
  // freeing and checking together.
  Slot.reset();
  EXPECT_FALSE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Binding->ActiveChangedCount, start + 1);
  EXPECT_FALSE(Binding->Active());
}

TEST_F(kyxDataSlotBindingBound, FailedWriteIsRetriedAtTheNextCheck) {
  Binding->Bind(Slot.get());
  Prop->PropNameSet("NoSuchProperty");
  Produce(3.0, 10);
  // The exception leaves before the generation is marked as processed and before the event fires.
  // Correcting the name is then enough: the next check writes 3.0 without another Updated.
  EXPECT_THROW(Binding->UpdatedCheckNotify(), EPropertyError);
  EXPECT_EQ(Binding->DataUpdatedCount, 0);
  Prop->PropNameSet("Value");
  EXPECT_TRUE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Indicator->Value(), 3.0);
}

TEST_F(kyxDataSlotBindingBound, BindingWithoutDescriptionStillProcesses) {
  Binding->Bind(Slot.get());
  Prop.reset();
  Produce(3.0, 10);
  // A missing description is no failure, unlike a wrong name: the generation is used up and the
  // event fires, so the next check finds nothing to do.
  EXPECT_TRUE(Binding->UpdatedCheckNotify());
  EXPECT_EQ(Indicator->Value(), 0.0);
  EXPECT_EQ(Binding->DataUpdatedCount, 1);
  EXPECT_FALSE(Binding->UpdatedCheckNotify());
}

TEST_F(kyxDataSlotBindingBound, SourcePositionChoosesTheElement) {
  Binding->Bind(Slot.get());
  double* p = Slot->Buffer->PDataGet();
  for (int i = 0; i < 4; ++i) p[i] = 10 + i;
  // Changed after binding, yet it takes effect, because the position is read at each check. The
  // fixture's 1.0 would have given 13.
  Prop->SourcePositionSet(0.0);
  Slot->Updated(1);
  Binding->UpdatedCheckNotify();
  EXPECT_EQ(Indicator->Value(), 10.0);
}

TEST(kyxDataSlotBindings, DataSourceMovesBindingBetweenLists) {
  auto a = New<TBindingTestSource>();
  auto b = New<TBindingTestSource>();
  auto binding = New<TBindingTestBinding>();
  binding->DataSourceSet(a.get());
  EXPECT_EQ(binding->DataSourceGet(), a.get());
  EXPECT_EQ(a->Bindings.IndexOf(binding.get()), 0);
  binding->DataSourceSet(b.get());
  EXPECT_EQ(a->Bindings.Count(), 0);
  EXPECT_EQ(b->Bindings.IndexOf(binding.get()), 0);
  binding->DataSourceSet(nullptr);
  EXPECT_EQ(b->Bindings.Count(), 0);
  binding->DataSourceSet(a.get());
  binding.reset();  // a freed binding leaves the list
  EXPECT_EQ(a->Bindings.Count(), 0);
}

TEST(kyxDataSlotBindings, ListChecksEveryBindingAndCountsWrites) {
  auto source = New<TBindingTestSource>();
  auto indicator = New<TBindingTestIndicator>();
  auto prop = New<TkyxDataSlotBindingTargetProp>();
  prop->PropNameSet("Value");
  prop->SourcePositionSet(1);
  TOwned<TkyxDataSlotVectorOfDouble> s1(Create<TkyxDataSlotVectorOfDouble>(2));
  TOwned<TkyxDataSlotVectorOfDouble> s2(Create<TkyxDataSlotVectorOfDouble>(2));
  std::vector<TOwned<TBindingTestBinding>> bindings;
  TkyxDataSlotVectorOfDouble* slots[] = {s1.get(), s2.get(), s2.get()};
  for (TkyxDataSlotVectorOfDouble* slot : slots) {
    bindings.push_back(New<TBindingTestBinding>());
    bindings.back()->DataSourceSet(source.get());
    bindings.back()->TargetGet()->ComponentSet(indicator.get());
    bindings.back()->TargetGet()->PropSet(prop.get());
    bindings.back()->Bind(slot);
  }
  bindings[2]->SuspendedSet(true);
  // The first slot has no data yet and the third binding is suspended, so one write is counted.
  // Later all three have news, although two share a slot: each binding keeps its own record of
  // what it has processed.
  s2->Updated(5);
  EXPECT_EQ(source->Bindings.UpdatedCheckNotify(), 1);
  s1->Updated(5);
  s2->Updated(6);
  bindings[2]->SuspendedSet(false);
  EXPECT_EQ(source->Bindings.UpdatedCheckNotify(), 3);
  EXPECT_EQ(source->Bindings.UpdatedCheckNotify(), 0);
}

TEST(kyxDataSlotBindings, TargetSetCopiesReferences) {
  auto indicator = New<TBindingTestIndicator>();
  auto prop = New<TkyxDataSlotBindingTargetProp>();
  TOwned<TkyxDataSlotBindingTarget> given(Create<TkyxDataSlotBindingTarget>());
  given->ComponentSet(indicator.get());
  given->PropSet(prop.get());
  auto binding = New<TBindingTestBinding>();
  binding->TargetSet(given.get());
  // The binding fills a target of its own, so the given one stays with the test, which frees it.
  EXPECT_NE(binding->TargetGet(), given.get());
  EXPECT_EQ(binding->TargetGet()->ComponentGet(), indicator.get());
  EXPECT_EQ(binding->TargetGet()->PropGet(), prop.get());
}

}  // namespace
}  // namespace kyx
