// The generic filter: predicates (plain, from callables, notifying ones from
// methods of notifying objects), counting, collecting, converting, walking.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxNotifyableObjects.h"

namespace kyx {
namespace {

using ::testing::ElementsAre;
using FI = TkyxFilter<int32_t>;

// TDog and TCat both derive from TAnimal, so the cast tests have one cast that fits, one that
// doesn't, and one upward to the base.
class TAnimal : public TObject {
  KYX_DECLARE_CLASS(TAnimal, TObject)
};
KYX_IMPLEMENT_CLASS(TAnimal) {}
class TDog : public TAnimal {
  KYX_DECLARE_CLASS(TDog, TAnimal)
};
KYX_IMPLEMENT_CLASS(TDog) {}
class TCat : public TAnimal {
  KYX_DECLARE_CLASS(TCat, TAnimal)
};
KYX_IMPLEMENT_CLASS(TCat) {}

// A notifying settings object whose method selects values.
class TThreshold : public TkyxPersistent {
  KYX_DECLARE_CLASS(TThreshold, TkyxPersistent)
public:
  int32_t Limit = 10;
  // The limit itself is not accepted: with the default of 10, 11 passes and 10 does not.
  bool Above(const int32_t& AValue) { return AValue > Limit; }
};
KYX_IMPLEMENT_CLASS(TThreshold) {}

// The same method on an object without notification lists.
class TPlainThreshold : public TObject {
public:
  bool Above(const int32_t& AValue) { return AValue > 10; }
};

// Methods for the method-typed conversions.
class TConverter : public TObject {
public:
  // The target is written even when the result is false. That is intended for the tests, which
  // check that the half of an odd number never reaches the output.
  bool EvenHalved(const int32_t& ASource, int32_t& ATarget) {
    ATarget = ASource / 2;
    return ASource % 2 == 0;
  }
  std::string Text(const int32_t& ASource) { return std::to_string(ASource); }
};

template <class T>
struct TFilterDeleter {
  void operator()(T* AObject) const { delete AObject; }
};
template <class T>
using TFilterTOwned = std::unique_ptr<T, TFilterDeleter<T>>;

// Most expectations below come from these values: 12, 20 and 11 are above ten, and the even ones,
// 12 and 20, give the halves 6 and 10.
const std::vector<int32_t> Values{5, 12, 7, 20, 11};
// The checked access throws for an index outside the list, so a function that walks too far fails
// the test instead of reading foreign memory.
int32_t ValueAt(int32_t AIndex) { return Values.at(static_cast<size_t>(AIndex)); }

// --- Predicates ------------------------------------------------------------------------

TEST(FilterPredicateTest, APredicateFromAMethodOfANotifyingObjectIsNotifying) {
  // Held by a plain pointer because the test deletes the object halfway, while the predicate made
  // from its method lives on.
  auto* threshold = Create<TThreshold>();
  IRef<FI::_iAcceptFunc> above = FI::Accept(FI::_tAcceptFuncImpl_Method::_tImpl::Of(threshold, &TThreshold::Above));
  // Asks the predicate for a second interface. The result is empty when the predicate doesn't
  // offer it, as a later test shows for other sources.
  IRef<IkyxNotifyable> notifying = above.As<IkyxNotifyable>();
  ASSERT_TRUE(notifying);

  EXPECT_TRUE(above->Accept(11));
  EXPECT_FALSE(above->Accept(10));
  // The predicate hands out the notification lists of its object, not lists of its own, so
  // subscribing through either one reaches the same list.
  EXPECT_EQ(notifying->ChangeNotificationsGet(), threshold->PropertyChangeNotifications());
  EXPECT_EQ(notifying->FreeNotificationsGet(), threshold->FreeNotifications());
  EXPECT_EQ(notifying->StateGet(), kyxposReady);
  // The sender must be the predicate's own object and the property name must fit a pattern: "Lim*"
  // fits "Limit". The same name with a null sender is refused.
  EXPECT_TRUE(notifying->IsSourceOfNotification(threshold, {"Lim*"}, "Limit", false));
  EXPECT_FALSE(notifying->IsSourceOfNotification(nullptr, {"Lim*"}, "Limit", false));

  delete threshold;

  // Once its object is gone, the predicate rejects even a value far above the limit and doesn't
  // call into freed memory. The state tells a caller about it, and asking for the notification
  // lists now fails an assertion.
  EXPECT_FALSE(above->Accept(1000));
  EXPECT_EQ(notifying->StateGet(), kyxposNone);
  EXPECT_EQ(static_cast<int>(notifying->StateGet()), 255);
  EXPECT_FALSE(notifying->IsSourceOfNotification(nullptr, {"*"}, "Limit", false));
  EXPECT_THROW(notifying->ChangeNotificationsGet(), EAssertionFailed);
}

TEST(FilterPredicateTest, AReleasedNotifyingPredicateLeavesNoSubscriptionBehind) {
  TFilterTOwned<TThreshold> threshold{Create<TThreshold>()};
  {
    IRef<FI::_iAcceptFunc> above =
        FI::Accept(FI::_tAcceptFuncImpl_Method::_tImpl::Of(threshold.get(), &TThreshold::Above));
    // The predicate adds itself to the object's free notifications, which is how it learns of the
    // deletion. Releasing it first must remove that entry, or the object would later notify
    // something that no longer exists.
    EXPECT_EQ(threshold->FreeNotifications()->Count(), 1);
  }
  EXPECT_EQ(threshold->FreeNotifications()->Count(), 0);
}

TEST(FilterPredicateTest, OtherPredicatesAreNotNotifying) {
  // A method of an object without notification lists still works as a predicate, but the predicate
  // doesn't offer the notifying interface. The same goes for a lambda.
  TPlainThreshold plain;
  IRef<FI::_iAcceptFunc> method = FI::Accept(FI::_tAcceptFuncImpl_Method::_tImpl::Of(&plain, &TPlainThreshold::Above));
  IRef<FI::_iAcceptFunc> callable = FI::Accept([](const int32_t& AValue) { return AValue < 0; });

  EXPECT_FALSE(method.As<IkyxNotifyable>());
  EXPECT_FALSE(callable.As<IkyxNotifyable>());
  EXPECT_TRUE(method->Accept(11));
  EXPECT_TRUE(callable->Accept(-1));
  EXPECT_FALSE(callable->Accept(1));
}

TEST(FilterPredicateTest, AcceptAllIsOneSharedPredicatePerElementType) {
  IRef<FI::_iAcceptFunc> all = FI::AcceptAll();
  // Repeated calls return the same predicate, so comparing the references is a valid test for
  // "accepts everything".
  EXPECT_EQ(all, FI::AcceptAll());
  EXPECT_TRUE(all->Accept(-7));
  EXPECT_TRUE(TkyxFilter<std::string>::AcceptAll()->Accept(""));
}

TEST(FilterPredicateTest, MissingCallablesAreAssertionFailures) {
  EXPECT_THROW(FI::Accept(FI::_tAcceptFuncImpl_Method::_tImpl()), EAssertionFailed);
  EXPECT_THROW(FI::Accept(FI::_tItemAcceptFuncRef()), EAssertionFailed);
  // Count needs both a getter and a predicate, and each one is left out in turn. An empty callable
  // is refused by an assertion instead of being treated as accepting or rejecting elements.
  EXPECT_THROW(FI::Count(&ValueAt, {}, 1), EAssertionFailed);
  EXPECT_THROW(FI::Count({}, [](const int32_t&) { return true; }, 1), EAssertionFailed);
  EXPECT_THROW(FI::filter({}, Values), EAssertionFailed);
  EXPECT_THROW(FI::_tTarget<int32_t>::Convert({}, Values), EAssertionFailed);
  EXPECT_THROW(FI::_tTarget<int32_t>::Single({}, &ValueAt, 1), EAssertionFailed);
}

// --- Counting and walking -----------------------------------------------------------------

TEST(FilterWalkTest, CountTestsTheRangeFromTheFirstIndex) {
  std::vector<int32_t> asked;
  // Records each requested index, so the test sees which elements were visited as well as the
  // total.
  const auto getter = [&](int32_t AIndex) {
    asked.push_back(AIndex);
    return ValueAt(AIndex);
  };
  const auto above10 = [](const int32_t& AValue) { return AValue > 10; };

  // The third argument is the number of elements and the fourth the first index. With a number of
  // 0 the getter isn't called at all.
  EXPECT_EQ(FI::Count(getter, above10, 0, 2), 0);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(FI::Count(getter, above10, 3, 2), 2);  // 7, 20, 11
  EXPECT_THAT(asked, ElementsAre(2, 3, 4));
  // The predicate also gets the index: 0, 2 and 4 are even, which gives 3.
  EXPECT_EQ(FI::CountI(getter, [](const int32_t&, int32_t AIndex) { return AIndex % 2 == 0; }, 5), 3);
}

TEST(FilterWalkTest, FilterReverseAndForEachKeepTheOrder) {
  const auto odd = [](const int32_t& AValue) { return AValue % 2 != 0; };
  EXPECT_THAT(FI::filter(odd, Values), ElementsAre(5, 7, 11));
  EXPECT_TRUE(FI::filter(odd, {}).empty());
  EXPECT_THAT(FI::reverse({42}), ElementsAre(42));
  EXPECT_THAT(FI::reverse(Values), ElementsAre(11, 20, 7, 12, 5));
  EXPECT_TRUE(FI::reverse({}).empty());

  std::vector<std::string> seen;
  // The callable is wrapped in a named type to state whether the version with or without an index
  // is meant. The index counts from 0 in each call.
  FI::for_each(Values, FI::_tItemAcceptProcRef([&](const int32_t& AValue) { seen.push_back(std::to_string(AValue)); }));
  FI::for_each({3, 4}, FI::_tItemAcceptProcRef_Indexed([&](const int32_t& AValue, int32_t AIndex) {
                 seen.push_back(std::to_string(AIndex) + ":" + std::to_string(AValue));
               }));
  EXPECT_THAT(seen, ElementsAre("5", "12", "7", "20", "11", "0:3", "1:4"));
}

TEST(FilterWalkTest, SingleTestsEveryElementBeforeItComplains) {
  // The second match, 20, already stands at index 3, so a total of five calls shows that the
  // search goes on to the end before it raises the error.
  int32_t calls = 0;
  const auto above10 = [&](const int32_t& ASource, int32_t& ATarget) {
    ++calls;
    ATarget = ASource;
    return ASource > 10;
  };
  try {
    FI::_tTarget<int32_t>::Single(above10, &ValueAt, 5);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Too many elements found");
  }
  EXPECT_EQ(calls, 5);

  try {
    FI::_tTarget<int32_t>::Single(above10, &ValueAt, 1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "No elements found");
  }
  // Two elements from index 2 are 7 and 20, and only 20 is above ten.
  EXPECT_EQ(FI::_tTarget<int32_t>::Single(above10, &ValueAt, 2, 2), 20);
}

// --- Conversions ----------------------------------------------------------------------------

TEST(FilterConvertTest, ARejectedConversionIsOverwrittenOrCutOff) {
  TConverter converter;
  const auto evenHalved = [](const int32_t& ASource, int32_t& ATarget) {
    ATarget = ASource / 2;
    return ASource % 2 == 0;
  };
  using R = FI::_tTarget<int32_t>;
  // The halves are 2, 6, 3, 10 and 5, of which 6 and 10 are accepted. A rejected value is
  // overwritten by the next element, and the 5 at the end has no successor, so it must be cut off.
  EXPECT_THAT(R::Convert(evenHalved, Values), ElementsAre(6, 10));
  EXPECT_THAT(R::ConvertF(R::_tFunc::Of(&converter, &TConverter::EvenHalved), Values), ElementsAre(6, 10));
  // The index belongs to the source: 20 at index 3 gives 2003 and 11 at index 4 gives 1104.
  EXPECT_THAT(R::ConvertIndexed(
                  [](const int32_t& ASource, int32_t AIndex, int32_t& ATarget) {
                    ATarget = ASource * 100 + AIndex;
                    return AIndex >= 3;
                  },
                  Values),
              ElementsAre(2003, 1104));
  EXPECT_THAT(R::ToArray(evenHalved, &ValueAt, 2, 2), ElementsAre(10));  // 7, 20
  // The range starts at index 1, and the callable sees that index, not a position counted from the
  // start of the range.
  EXPECT_THAT(R::ToArrayI(
                  [](const int32_t& ASource, int32_t AIndex, int32_t& ATarget) {
                    ATarget = AIndex;
                    return ASource > 10;
                  },
                  &ValueAt, 4, 1),
              ElementsAre(1, 3, 4));
  EXPECT_THAT(R::ToArrayF(R::_tFunc::Of(&converter, &TConverter::EvenHalved), &ValueAt, 5), ElementsAre(6, 10));
  EXPECT_THAT(R::ToArrayL(evenHalved, &Values), ElementsAre(6, 10));
  EXPECT_TRUE(R::ToArray(evenHalved, &ValueAt, 0).empty());
}

TEST(FilterConvertTest, CastsAndProcessingKeepEveryPosition) {
  TConverter converter;
  using RS = FI::_tTarget<std::string>;
  // A cast returns its result directly and can't reject, so the output has one entry for each
  // source value. An empty string is kept as well.
  EXPECT_THAT(RS::ConvertFC(RS::_tCast::Of(&converter, &TConverter::Text), {1, 22}), ElementsAre("1", "22"));
  EXPECT_THAT(RS::ConvertFC(RS::_tCastRef([](const int32_t& AValue) { return std::string(AValue, 'x'); }), {2, 0}),
              ElementsAre("xx", ""));
  EXPECT_THAT(RS::Process([](const int32_t& ASource, std::string& ATarget) { ATarget = std::to_string(-ASource); },
                          {3, 4}),
              ElementsAre("-3", "-4"));
  EXPECT_THAT(RS::ProcessIndexed(
                  [](const int32_t& ASource, int32_t AIndex, std::string& ATarget) {
                    ATarget = std::to_string(AIndex) + "=" + std::to_string(ASource);
                  },
                  {7, 8}),
              ElementsAre("0=7", "1=8"));
  // The missing cast is reported even though there is no element to convert.
  EXPECT_THROW(FI::ProcessFC(FI::_tTarget<int32_t>::_tCast(), {}), EAssertionFailed);
  // Here the callable returns a verdict, so elements can drop out: 4 + 0 and 6 + 2 stay, while 5 +
  // 1 at index 1 is rejected.
  EXPECT_THAT(FI::ProcessIndexed({4, 5, 6},
                                 [](const int32_t& ASource, int32_t AIndex, int32_t& ATarget) {
                                   ATarget = ASource + AIndex;
                                   return AIndex != 1;
                                 }),
              ElementsAre(4, 8));
}

// An empty filter means a class cast: elements of the requested class are kept in order, while
// other classes and null entries are left out.
TEST(FilterConvertTest, WithoutAFilterObjectsAreCastToTheResultClass) {
  TDog dog1, dog2;
  TCat cat;
  const std::vector<TAnimal*> animals{&dog1, &cat, nullptr, &dog2};
  using FA = TkyxFilter<TAnimal*>;
  const auto getter = [&](int32_t AIndex) { return animals.at(static_cast<size_t>(AIndex)); };

  // The compiler can already tell whether a cast is possible. Classes related in either direction
  // qualify; unrelated classes and plain numbers don't.
  static_assert(FA::_tTarget<TDog*>::_CastSupportedCheck());
  static_assert(TkyxFilter<TDog*>::_tTarget<TAnimal*>::_CastSupportedCheck());
  static_assert(!FA::_tTarget<TkyxPersistent*>::_CastSupportedCheck());
  static_assert(!FI::_tTarget<double>::_CastSupportedCheck());

  EXPECT_THAT(FA::_tTarget<TDog*>::ToArrayF({}, getter, 4), ElementsAre(&dog1, &dog2));
  EXPECT_THAT(FA::_tTarget<TCat*>::ToArrayL({}, &animals), ElementsAre(&cat));
  TAnimal* up = nullptr;
  EXPECT_TRUE(TkyxFilter<TDog*>::_tTarget<TAnimal*>::_Cast(&dog1, up));
  EXPECT_EQ(up, &dog1);
  // A null pointer counts as a failed cast, in line with null entries being left out of the
  // arrays.
  EXPECT_FALSE(TkyxFilter<TDog*>::_tTarget<TAnimal*>::_Cast(nullptr, up));

  // An unsupported cast still compiles, because the same function is valid when a filter is given.
  // It fails an assertion at run time.
  EXPECT_THROW(FI::_tTarget<double>::ToArrayF({}, &ValueAt, 1), EAssertionFailed);
  double d = 0;
  EXPECT_THROW(FI::_tTarget<double>::_Cast(1, d), EAssertionFailed);
}

TEST(FilterConvertTest, ExceptionsOfCallablesPassUnchanged) {
  const auto raising = [](const int32_t& AValue) -> bool {
    // The exception comes at the third element, after two were accepted. It must reach the caller
    // with its own type, and no partial result is returned.
    if (AValue == 7) throw EAbort("seven");
    return true;
  };
  EXPECT_THROW(FI::filter(raising, Values), EAbort);
  EXPECT_THROW(FI::Count(&ValueAt, raising, 5), EAbort);
}

}  // namespace
}  // namespace kyx
