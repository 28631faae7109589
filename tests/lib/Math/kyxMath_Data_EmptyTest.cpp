/*
 * Checks how the shared empty values of the math data types behave: one instance per kind, plain
 * answers to questions that need no element, and an exception from the calls that would expose
 * one. Identity is tested by comparing two calls of Empty(), refusals by a table of closures with
 * the exact exception text, and the neutral answers one by one. The last test takes and drops many
 * references to show that the instances outlive their users.
 */
#include "lib/Math/kyxMath_Data_Empty.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/lib/Math/kyxMath_DataTestUtil.h"

namespace kyx {
namespace {

using test::MessageOfRaised;

TEST(kyxMath_Data_Empty, EveryKindHasOneSharedInstance) {
  // The two sides come from separate calls of Empty() and must still compare equal.
  EXPECT_EQ(TkyxDouble::Empty(), TkyxDouble::Empty());
  EXPECT_EQ(TkyxVectorOfCardinal::Empty(), TkyxVectorOfCardinal::Empty());
  EXPECT_EQ(TkyxVectorOfDouble::Empty(), TkyxVectorOfDouble::Empty());
  EXPECT_EQ(TkyxVectorOfComplex::Empty(), TkyxVectorOfComplex::Empty());
  EXPECT_EQ(TkyxMapOfCardinal::Empty(), TkyxMapOfCardinal::Empty());
  EXPECT_EQ(TkyxMapOfDouble::Empty(), TkyxMapOfDouble::Empty());

  EXPECT_TRUE(TkyxVectorOfCardinal::Empty()->IsEmptyGet());
  EXPECT_TRUE(TkyxVectorOfComplex::Empty()->IsEmptyGet());
  EXPECT_TRUE(TkyxMapOfCardinal::Empty()->IsEmptyGet());
  EXPECT_TRUE(TkyxMapOfDouble::Empty()->IsEmptyGet());
  EXPECT_EQ(TkyxVectorOfComplex::Empty()->DimentionGet(), 0);
  EXPECT_EQ(TkyxMapOfDouble::Empty()->ElementCountGet(), 0);
  // The reported size is above zero even without elements, so MemSizeGet() cannot serve as a test
  // for emptiness.
  EXPECT_GT(TkyxVectorOfDouble::Empty()->MemSizeGet(), 0);

  // Part and column views of empty values are the empty double or cardinal vector.
  EXPECT_EQ(TkyxVectorOfComplex::Empty()->ReGet(), TkyxVectorOfDouble::Empty());
  EXPECT_EQ(TkyxVectorOfComplex::Empty()->PartGet(kyxcpImaginary), TkyxVectorOfDouble::Empty());
  EXPECT_EQ(TkyxMapOfDouble::Empty()->ValuesGet(), TkyxVectorOfDouble::Empty());
  EXPECT_EQ(TkyxMapOfCardinal::Empty()->ArgsGet(), TkyxVectorOfCardinal::Empty());
  EXPECT_EQ(TkyxMapOfCardinal::Empty()->ValuesGet(), TkyxVectorOfCardinal::Empty());

  // No peaks support on the empty double vector; buffers are there but refuse.
  EXPECT_FALSE(TkyxVectorOfDouble::Empty().As<IkyxVector_PeaksSupport>());
  // The query succeeds, but that does not mean a buffer can be read: PDataGet on this interface
  // raises, as the table in the next test shows.
  EXPECT_TRUE(TkyxVectorOfDouble::Empty().As<IkyxVectorOfDouble_Buffer>());
}

TEST(kyxMath_Data_Empty, OperationsThatExposeElementsAreNotSupported) {
  // The closures below capture these references by reference, so they must live until the loop at
  // the end has run.
  const IRef<IkyxVectorOfDouble> d = TkyxVectorOfDouble::Empty();
  const IRef<IkyxVectorOfCardinal> c = TkyxVectorOfCardinal::Empty();
  const IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::Empty();
  const IRef<IkyxMapOfCardinal> mc = TkyxMapOfCardinal::Empty();
  const IRef<IkyxMapOfDouble> md = TkyxMapOfDouble::Empty();
  double dv[1];
  int32_t iv[1];
  uint32_t uv[1];
  TkyxComplexRecord zv[1];

  // One row holds a call that must raise and the full text expected from it, so a changed message
  // needs a changed row.
  struct Case {
    const char* Expected;
    std::function<void()> Action;
  };
  // Some rows ask for one element, others pass zeros and a null callback. The refusal is the same,
  // so it depends neither on the range nor on a usable callback.
  const Case cases[] = {
      {"TkyxVectorOfDouble_Empty.ElementGet not supported", [&] { d->ElementGet(0); }},
      {"TkyxVectorOfDouble_Empty.ElementsCopy not supported", [&] { d->ElementsCopy(0, 1, dv); }},
      {"TkyxVectorOfDouble_Empty.ElementsLoad not supported",
       [&] { d->ElementsLoad(0, 0, [](const std::vector<double>&) {}); }},
      {"TkyxVectorOfDouble_Empty.ElementsLoad2 not supported", [&] { d->ElementsLoad2(0, 0, nullptr); }},
      {"TkyxVectorOfDouble_Empty.ElementsCopy_ToInteger not supported", [&] { d->ElementsCopy_ToInteger(0, 1, iv); }},
      {"TkyxVectorOfDouble_Empty.PDataGet not supported", [&] { d.As<IkyxVectorOfDouble_Buffer>()->PDataGet(); }},
      {"TkyxVectorOfCardinal_Empty.ElementGet not supported", [&] { c->ElementGet(0); }},
      {"TkyxVectorOfCardinal_Empty.ElementsCopy not supported", [&] { c->ElementsCopy(0, 1, uv); }},
      {"TkyxVectorOfCardinal_Empty.PDataGet not supported", [&] { c.As<IkyxVectorOfCardinal_Buffer>()->PDataGet(); }},
      {"TkyxVectorOfComplex_Empty.ElementGet not supported", [&] { z->ElementGet(0); }},
      {"TkyxVectorOfComplex_Empty.Element_ImGet not supported", [&] { z->Element_ImGet(0); }},
      {"TkyxVectorOfComplex_Empty.Element_PartGet not supported", [&] { z->Element_PartGet(kyxcpReal, 0); }},
      {"TkyxVectorOfComplex_Empty.Element_ReGet not supported", [&] { z->Element_ReGet(0); }},
      {"TkyxVectorOfComplex_Empty.ElementsCopy not supported", [&] { z->ElementsCopy(0, 1, zv); }},
      {"TkyxVectorOfComplex_Empty.ElementsLoad not supported", [&] { z->ElementsLoad(0, 0, nullptr); }},
      {"TkyxVectorOfComplex_Empty.PDataGet not supported", [&] { z.As<IkyxVectorOfComplex_Buffer>()->PDataGet(); }},
      {"TkyxMapOfCardinal_Empty.ArgGet not supported", [&] { mc->ArgGet(0); }},
      {"TkyxMapOfCardinal_Empty.ElementGet not supported", [&] { mc->ElementGet(0); }},
      {"TkyxMapOfCardinal_Empty.ValueGet not supported", [&] { mc->ValueGet(0); }},
      {"TkyxMapOfCardinal_Empty.PDataGet not supported", [&] { mc.As<IkyxMapOfCardinal_Buffer>()->PDataGet(); }},
      {"TkyxMapOfDouble_Empty.ArgGet not supported", [&] { md->ArgGet(0); }},
      {"TkyxMapOfDouble_Empty.ElementGet not supported", [&] { md->ElementGet(0); }},
      {"TkyxMapOfDouble_Empty.Element_PartGet not supported", [&] { md->Element_PartGet(kyxmpArg, 0); }},
      {"TkyxMapOfDouble_Empty.ValueGet not supported", [&] { md->ValueGet(0); }},
      {"TkyxMapOfDouble_Empty.PDataGet not supported", [&] { md.As<IkyxMapOfDouble_Buffer>()->PDataGet(); }},
      {"TkyxDouble_Empty.ValueGet not supported", [&] { TkyxDouble::Empty()->ValueGet(); }},
  };
  // The loop variable hides the cardinal vector c above. The closures are unaffected, because they
  // bound that vector when the table was built.
  for (const Case& c : cases) EXPECT_EQ(MessageOfRaised<EkyxExpression_NotSupported>(c.Action), c.Expected);
}

TEST(kyxMath_Data_Empty, DoubleVectorAnswersWithoutElements) {
  const IRef<IkyxVectorOfDouble> d = TkyxVectorOfDouble::Empty();
  EXPECT_FALSE(d->IsConst(0.0));
  // Extremes of nothing come back as value 0 at index 0 without an exception. Ask IsEmptyGet first
  // where that must be told apart from a real result.
  EXPECT_EQ(d->MaxGet().Value, 0.0);
  EXPECT_EQ(d->MinGet().Index, 0u);
  // MinMaxGet returns false and must leave both outputs as they were, so a caller has to check the
  // result before using them.
  double lo = 3.0, hi = 4.0;
  EXPECT_FALSE(d->MinMaxGet(lo, hi));
  EXPECT_EQ(lo, 3.0);
  EXPECT_EQ(hi, 4.0);
  // Unlike MinMaxGet, PeaksCalculate does write its outputs: the sevens must be replaced by zeros.
  TkyxVectorOfDoubleElementRecord min{7.0, 7}, max{7.0, 7};
  d->PeaksCalculate(min, max, 5, 99);  // whatever the range
  EXPECT_EQ(min.Value, 0.0);
  EXPECT_EQ(max.Index, 0u);
  EXPECT_TRUE(d->ToArray().empty());
  EXPECT_EQ(d->ToString(TFormatSettings::Invariant(), ";"), "");

  // With a count of 0 the array is empty too, so the two are equal. With a count of 1 the empty
  // vector is the shorter one and ranks below it.
  const double one = 1.0;
  EXPECT_EQ(d->CompareArray(&one, 0, 0.0), crEqual);
  EXPECT_EQ(d->CompareArray(&one, 1, 0.0), crLessThan);
  EXPECT_EQ(d->Compare(d, 0.0), crEqual);
  EXPECT_EQ(d->Compare(TkyxVectorOfDouble::CoCreateConst(1.0, 2), 0.0), crLessThan);
  // A real vector compared with the empty one: the empty one is asked, so the
  // real vector's Compare reports how the empty vector stands.
  EXPECT_EQ(TkyxVectorOfDouble::CoCreateConst(1.0, 2)->Compare(d, 0.0), crLessThan);
}

TEST(kyxMath_Data_Empty, CardinalVectorAnswersWithoutElements) {
  // -1 means not found, so the result must be checked before it is used as an index.
  EXPECT_EQ(TkyxVectorOfCardinal::Empty()->IndexOf(0u), -1);
  EXPECT_TRUE(TkyxVectorOfCardinal::Empty()->ToArray().empty());
  EXPECT_EQ(TkyxVectorOfCardinal::Empty()->DimentionGet(), 0);
}

TEST(kyxMath_Data_Empty, ReferencesOfUsersDoNotFreeTheSingletons) {
  // Each pass takes one reference and drops it. Without a lasting reference on the owner's side,
  // the count would reach zero in the first pass and destroy the instance.
  for (int i = 0; i < 1000; ++i) {
    IRef<IkyxVectorOfDouble> v = TkyxVectorOfDouble::Empty();
    v.reset();
  }
  EXPECT_TRUE(TkyxVectorOfDouble::Empty()->IsEmptyGet());
}

}  // namespace
}  // namespace kyx
