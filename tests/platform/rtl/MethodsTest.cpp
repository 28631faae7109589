/*
 * Tests method pointers that pair an object with one of its member functions, as used for event
 * handlers. Small classes record or compute something recognisable, so the result shows which
 * function ran and on which object. The tests cover calling, virtual dispatch, equality, the empty
 * state and receivers whose function belongs to a second base class.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Methods.h"

namespace kyx {
namespace {

class TMethodsBase : public TObject {
public:
  // Logs whether the sender is the receiver itself, so one text proves both the object and the
  // argument.
  void Freed(TObject* Sender) { Log += "Freed(" + std::string(Sender == this ? "self" : "other") + ")"; }
  void Other(TObject*) { Log += "Other"; }
  virtual int Twice(int AValue) { return 2 * AValue; }
  std::string Log;
};

class TMethodsDerived : public TMethodsBase {
public:
  int Twice(int AValue) override { return 20 * AValue; }
};

// A base outside the object tree, as the library's mixins are.
class TMixin {
public:
  virtual ~TMixin() = default;
  int Add(int A, int B) { return A + B + FBias; }
  int FBias = 100;
};

class TWithMixin : public TObject, public TMixin {};

TEST(MethodTest, CallsTheMemberFunctionOnItsObject) {
  TMethodsBase base;
  TNotifyEvent handler = TNotifyEvent::Of(&base, &TMethodsBase::Freed);
  ASSERT_TRUE(handler.Assigned());
  handler(&base);
  EXPECT_EQ(base.Log, "Freed(self)");
  EXPECT_EQ(handler.Data(), &base);
}

TEST(MethodTest, VirtualMemberFunctionsDispatchOnTheObject) {
  TMethodsDerived derived;
  // Bound through the base's member function, yet the object's override runs: 20 * 3 is 60, where
  // the base would give 6.
  auto twice = TMethod<int(int)>::Of(&derived, &TMethodsBase::Twice);
  EXPECT_EQ(twice(3), 60);
}

TEST(MethodTest, EqualityNeedsTheSameObjectAndTheSameMemberFunction) {
  TMethodsBase a;
  TMethodsBase b;
  const TNotifyEvent aFreed = TNotifyEvent::Of(&a, &TMethodsBase::Freed);
  EXPECT_TRUE(aFreed == TNotifyEvent::Of(&a, &TMethodsBase::Freed));
  EXPECT_FALSE(aFreed == TNotifyEvent::Of(&b, &TMethodsBase::Freed));
  EXPECT_FALSE(aFreed == TNotifyEvent::Of(&a, &TMethodsBase::Other));
  EXPECT_FALSE(aFreed == TNotifyEvent());
  EXPECT_TRUE(TNotifyEvent() == TNotifyEvent());
  EXPECT_TRUE(TNotifyEvent() == nullptr);
}

TEST(MethodTest, EmptyMethodReportsNothingAndRefusesToBeCalled) {
  TNotifyEvent none;
  EXPECT_FALSE(none.Assigned());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.Data(), nullptr);
  // Calling an empty method raises an assertion failure and does not silently do nothing, so
  // callers have to test Assigned first.
  EXPECT_THROW(none(nullptr), EAssertionFailed);
  // A null object or member function gives an empty method as well.
  EXPECT_FALSE(TNotifyEvent::Of(static_cast<TMethodsBase*>(nullptr), &TMethodsBase::Freed).Assigned());
}

TEST(MethodTest, MixinMemberFunctionReportsTheWholeObjectAsReceiver) {
  TWithMixin object;
  // Bind takes the whole object and the mixin part separately: the call runs on the part, while
  // Data reports the whole. The result is 1 + 2 + 100, so FBias was read from the right place.
  auto add = TMethod<int(int, int)>::Bind(&object, static_cast<TMixin*>(&object), &TMixin::Add);
  EXPECT_EQ(add(1, 2), 103);
  EXPECT_EQ(add.Data(), static_cast<TObject*>(&object));
}

}  // namespace
}  // namespace kyx
