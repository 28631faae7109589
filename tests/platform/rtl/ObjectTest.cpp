/*
 * Tests the runtime class information, the class registry, reference-counted interfaces and the
 * assertion message. Classes are declared and implemented through macros, then looked up by name,
 * alias or inheritance. The registry is shared by the process, so the test that registers a class
 * also removes it again.
 */
#include <gtest/gtest.h>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

class TBase : public TObject {
  KYX_DECLARE_CLASS(TBase, TObject)
};
class TDerived : public TBase {
  KYX_DECLARE_CLASS(TDerived, TBase)
};
// Has no class declaration of its own, so ClassType answers with the nearest declared ancestor,
// TDerived, while ClassName still gives its own name.
class TUndeclared : public TDerived {};

}  // namespace

KYX_IMPLEMENT_CLASS(TBase) {}
KYX_IMPLEMENT_CLASS(TDerived) { b.Alias("qz-Derived"); }

namespace {

TEST(ObjectModel, ClassNamesAndInheritance) {
  TDerived d;
  TUndeclared u;
  EXPECT_EQ(d.ClassName(), "TDerived");
  EXPECT_EQ(u.ClassName(), "TUndeclared");
  EXPECT_EQ(u.ClassType(), TDerived::StaticClass());
  EXPECT_TRUE(d.InheritsFrom(TBase::StaticClass()));
  EXPECT_TRUE(d.InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(TBase::StaticClass()->InheritsFrom(TDerived::StaticClass()));
}

TEST(ObjectModel, RegistryFindsByNameAndAliasOnlyAfterRegistration) {
  EXPECT_EQ(GetClass("TDerived"), nullptr);
  RegisterClass(TDerived::StaticClass());
  // Lookup ignores letter case.
  EXPECT_EQ(GetClass("tderived"), TDerived::StaticClass());
  EXPECT_EQ(GetClass("qz-Derived"), TDerived::StaticClass());
  std::unique_ptr<TObject> made(FindClass("TDerived")->Create());
  EXPECT_EQ(made->ClassName(), "TDerived");
  // Without this the null expected at the start would fail when the test is repeated in one
  // process.
  UnRegisterClass(TDerived::StaticClass());
  EXPECT_THROW(FindClass("TDerived"), EClassNotFound);
}

struct ICounter : virtual IInterface {
  virtual int Next() = 0;
};
struct INamed : virtual IInterface {
  virtual std::string Name() = 0;
};
// Counts living instances in an integer owned by the test, which therefore has to outlive every
// reference.
struct TCounter : TInterfacedObject, ICounter {
  explicit TCounter(int* ALive) : FLive(ALive) { ++*FLive; }
  ~TCounter() override { --*FLive; }
  int Next() override { return ++FValue; }
  int* FLive;
  int FValue = 0;
};

TEST(Interfaces, LastReferenceFreesAndQueryAnswersOnlyImplemented) {
  int live = 0;
  {
    IRef<ICounter> a(new TCounter(&live));
    IRef<ICounter> b = a;
    EXPECT_EQ(live, 1);
    EXPECT_EQ(b->Next(), 1);
    EXPECT_FALSE(a.As<INamed>());
    // Two references held the object, so dropping one must not free it. The other goes at the end
    // of the block, and only then does the count reach 0.
    a.reset();
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(Assertions, MessageNamesTextSourceAndLine) {
  try {
    // The expected message computes this statement's line as __LINE__ - 4, so adding or removing
    // lines between here and that expression means adjusting the 4.
    KYX_ASSERT(1 + 1 == 3);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failure (tests/platform/rtl/ObjectTest.cpp, line " +
                               std::to_string(__LINE__ - 4) + ")");
  }
  EXPECT_THROW(KYX_ASSERT_MSG(false, "Range"), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
