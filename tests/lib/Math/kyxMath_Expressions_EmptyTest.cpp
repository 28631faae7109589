/*
 * Checks the empty expressions of six kinds: one number, three vectors and two maps. EmptyKinds
 * gathers them into a table with their class names, values and counts, and the tests loop over
 * that table, so a new kind needs a row there to be covered. The tests expect an empty expression
 * to answer queries with fixed results, to refuse a cache id, to be one shared instance per kind,
 * and to equal other empties but no real operator.
 */
#include "lib/Math/kyxMath_Expressions_Empty.h"

#include <gtest/gtest.h>

#include "kyxMath_ExpressionsTestSupport.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

struct TEmptyKind {
  const char* ClassName;
  IRef<IkyxExpression> Expression;
  // Neither pointer holds a reference. They serve as addresses to compare and must not be
  // dereferenced.
  IInterface* SharedValue;  // the shared empty value ValueGet must return
  IInterface* Value;
  int32_t Count;  // dimension or element count
};

// Both sides of each value pair are converted to IInterface, so that the comparison is between
// pointers of one type. The tests index this table by position: row 2 must stay the vector of
// double.
std::vector<TEmptyKind> EmptyKinds() {
  auto d = TkyxExpression_Double::Empty();
  auto vc = TkyxExpression_VectorOfCardinal::Empty();
  auto vd = TkyxExpression_VectorOfDouble::Empty();
  auto vz = TkyxExpression_VectorOfComplex::Empty();
  auto mc = TkyxExpression_MapOfCardinal::Empty();
  auto md = TkyxExpression_MapOfDouble::Empty();
  return {
      {"TkyxExpression_Double_Empty", IRef<IkyxExpression>(d), IRef<IInterface>(TkyxDouble::Empty()).get(),
       IRef<IInterface>(d->ValueGet()).get(), 0},
      {"TkyxExpression_VectorOfCardinal_Empty", IRef<IkyxExpression>(vc),
       IRef<IInterface>(TkyxVectorOfCardinal::Empty()).get(), IRef<IInterface>(vc->ValueGet()).get(),
       vc->ValueDimentionGet()},
      {"TkyxExpression_VectorOfDouble_Empty", IRef<IkyxExpression>(vd),
       IRef<IInterface>(TkyxVectorOfDouble::Empty()).get(), IRef<IInterface>(vd->ValueGet()).get(),
       vd->ValueDimentionGet()},
      {"TkyxExpression_VectorOfComplex_Empty", IRef<IkyxExpression>(vz),
       IRef<IInterface>(TkyxVectorOfComplex::Empty()).get(), IRef<IInterface>(vz->ValueGet()).get(),
       vz->ValueDimentionGet()},
      {"TkyxExpression_MapOfCardinal_Empty", IRef<IkyxExpression>(mc),
       IRef<IInterface>(TkyxMapOfCardinal::Empty()).get(), IRef<IInterface>(mc->ValueGet()).get(),
       mc->ValueElementCountGet()},
      {"TkyxExpression_MapOfDouble_Empty", IRef<IkyxExpression>(md), IRef<IInterface>(TkyxMapOfDouble::Empty()).get(),
       IRef<IInterface>(md->ValueGet()).get(), md->ValueElementCountGet()},
  };
}

TEST(kyxMath_Expressions_Empty, EveryKindAnswersWithoutComputing) {
  for (const TEmptyKind& k : EmptyKinds()) {
    SCOPED_TRACE(k.ClassName);
    IRef<IkyxExpression> e = k.Expression;
    EXPECT_TRUE(e->IsEmptyGet());
    EXPECT_TRUE(e->IsConstantGet());
    EXPECT_EQ(e->OperatorGet(), "#!!NOP");
    EXPECT_EQ(e->ToString(), "#!!NOP()");
    EXPECT_EQ(e->ArgsGet().get(), TkyxExpressions::Empty().get());
    EXPECT_EQ(k.Value, k.SharedValue);
    EXPECT_EQ(k.Count, 0);
    // Taking and releasing a cache reference must be accepted without an exception, although
    // asking for the cache id just below raises one.
    e->CacheRefAdd();
    e->CacheRefRelease();
    try {
      e->CacheIdGet();
      ADD_FAILURE() << "no exception";
    } catch (const EkyxExpression_NotSupported& x) {
      EXPECT_EQ(x.Message(), std::string(k.ClassName) + ".CacheIdGet not supported");
    }
    TStringList lines;
    e->Dump(&lines, true, "    ");
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_EQ(lines.Strings(0), "    !!EMPTY EXPRESSION");
    EXPECT_THROW(e->Dump(nullptr, false, ""), EAssertionFailed);
  }
  // The shared empty values answer as empty themselves.
  EXPECT_TRUE(TkyxExpression_Double::Empty()->ValueGet()->IsEmptyGet());
  EXPECT_TRUE(TkyxExpression_VectorOfDouble::Empty()->ValueGet()->IsEmptyGet());
  EXPECT_TRUE(TkyxExpression_MapOfDouble::Empty()->ValueGet()->IsEmptyGet());
}

TEST(kyxMath_Expressions_Empty, OneSharedInstancePerKind) {
  EXPECT_EQ(TkyxExpression_VectorOfDouble::Empty().get(), TkyxExpression_VectorOfDouble::Empty().get());
  EXPECT_EQ(TkyxExpression_MapOfCardinal::Empty().get(), TkyxExpression_MapOfCardinal::Empty().get());
  // The two empties have different interface types, so both are cast to their common base before
  // their addresses are compared.
  EXPECT_NE(static_cast<IkyxExpression*>(TkyxExpression_VectorOfDouble::Empty().get()),
            static_cast<IkyxExpression*>(TkyxExpression_VectorOfCardinal::Empty().get()));
}

TEST(kyxMath_Expressions_Empty, EmptiesOfAnyKindAreEqualButNeverEqualToAnOperator) {
  std::vector<TEmptyKind> kinds = EmptyKinds();
  for (const TEmptyKind& a : kinds)
    for (const TEmptyKind& b : kinds) EXPECT_TRUE(a.Expression->IsEqualTo(b.Expression)) << a.ClassName;
  auto x = testing_expressions::AssignDoubles({1, 2});
  // Row 2 has the same kind as x, so the inequality cannot come from a difference in kind. Both
  // directions are asked, since each side runs its own comparison.
  EXPECT_FALSE(kinds[2].Expression->IsEqualTo(IRef<IkyxExpression>(x)));
  EXPECT_FALSE(x->IsEqualTo(kinds[2].Expression));
  // A null reference is an allowed argument and equals nothing, not even an empty expression.
  EXPECT_FALSE(kinds[2].Expression->IsEqualTo(IRef<IkyxExpression>()));
}

}  // namespace
}  // namespace kyx
