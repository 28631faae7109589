/*
 * Builds small class hierarchies with declared properties and checks the lists that
 * TkyxRTTIPropList::CoCreate makes of them. The KYX_IMPLEMENT_CLASS blocks describe the
 * properties; CoCreate gathers them along the ancestor chain, optionally filters them by kind or
 * sorts them, and keeps the result in a cache shared by the process. The tests read the lists back
 * by name, index and identity. The cache counters are only meaningful after CacheInitialize, as
 * earlier tests may have filled the cache.
 */
#include <gtest/gtest.h>

#include <typeindex>

#include "lib/Common/kyxTypInfoUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {
namespace proplist_test {

// Declares no properties and neither does its child, so a list for either is empty. It also serves
// as the class of the Owner property.
class TPlain : public TObject {
  KYX_DECLARE_CLASS(TPlain, TObject)
};
class TPlainChild : public TPlain {
  KYX_DECLARE_CLASS(TPlainChild, TPlain)
};

class TShape : public TObject {
  KYX_DECLARE_CLASS(TShape, TObject)
public:
  int32_t SizeGet() const { return FSize; }
  void SizeSet(int32_t A) { FSize = A; }
  std::string captionGet() const { return "shape"; }
  TPlain* OwnerGet() const { return nullptr; }
  void OwnerSet(TPlain*) {}

private:
  int32_t FSize = 0;
};

class TCircle : public TShape {
  KYX_DECLARE_CLASS(TCircle, TShape)
public:
  double RadiusGet() const { return 1; }
  void RadiusSet(double) {}
  // Becomes the getter of the redeclared Size, which has a different result from the inherited
  // one.
  int32_t DoubledSizeGet() const { return 2 * SizeGet(); }
};

}  // namespace proplist_test

using namespace proplist_test;

KYX_IMPLEMENT_CLASS(TPlain) {}
KYX_IMPLEMENT_CLASS(TPlainChild) {}
KYX_IMPLEMENT_CLASS(TShape) {
  // The default belongs to the property's description only; FSize itself starts at 0.
  b.Prop("Size", &TShape::SizeGet, &TShape::SizeSet).Default(3);
  b.Prop("caption", &TShape::captionGet);
  b.Prop("Owner", &TShape::OwnerGet, &TShape::OwnerSet);
}
KYX_IMPLEMENT_CLASS(TCircle) {
  b.Prop("Radius", &TCircle::RadiusGet, &TCircle::RadiusSet);
  // Redeclares the inherited Size with another getter, no setter and no default of its own.
  b.Prop("Size", &TCircle::DoubledSizeGet);
}

namespace {

// Collects the names in the list's own order, so that a comparison checks order as well as
// content.
std::vector<std::string> NamesOf(const IRef<IkyxRTTIPropList>& AList) {
  std::vector<std::string> names;
  AList->for_each([&](const TPropInfo* p) { names.push_back(p->Name); });
  return names;
}

TEST(RTTIPropList, ClassWithoutPropertiesGivesTheSharedEmptyList) {
  const auto list = TkyxRTTIPropList::CoCreate(TPlainChild::StaticClass(), false);
  EXPECT_EQ(list, TkyxRTTIPropList_Empty::Instance());
  EXPECT_EQ(list->Count(), 0);
  EXPECT_TRUE(NamesOf(list).empty());
  try {
    list->Item(0);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), "PropList is empty");
  }
}

TEST(RTTIPropList, CacheServesOneListPerKeyAndCounts) {
  TkyxRTTIPropList::CacheInitialize();
  EXPECT_EQ(TkyxRTTIPropList::CacheHitCount(), 0);
  TCircle circle;
  // An object, its class and its type information lead to the same key: the first call stores the
  // list, the other two are hits.
  const auto a = TkyxRTTIPropList::CoCreate(&circle, false);
  const auto b = TkyxRTTIPropList::CoCreate(TCircle::StaticClass(), false);
  const auto c = TkyxRTTIPropList::CoCreate(TypeInfo<TCircle*>(), false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(TkyxRTTIPropList::CacheStoreCount(), 1);
  EXPECT_EQ(TkyxRTTIPropList::CacheHitCount(), 2);

  // The sort flag and the kind filter are both part of the key, so each variation stores a list of
  // its own.
  const auto sorted = TkyxRTTIPropList::CoCreate(&circle, true);
  EXPECT_NE(sorted, a);
  EXPECT_EQ(TkyxRTTIPropList::CacheStoreCount(), 2);
  const auto filtered = TkyxRTTIPropList::CoCreate(&circle, TTypeKinds{tkInteger}, false);
  EXPECT_NE(filtered, a);
  EXPECT_EQ(TkyxRTTIPropList::CacheStoreCount(), 3);

  // Finalising drops the cached lists; holders keep theirs alive.
  TkyxRTTIPropList::CacheFinalize();
  EXPECT_EQ(a->Count(), 4);
  TkyxRTTIPropList::CacheInitialize();
  // The old list is still held by a, so the new one cannot have the same address and the
  // comparison is reliable.
  EXPECT_NE(TkyxRTTIPropList::CoCreate(&circle, false), a);
  EXPECT_EQ(TkyxRTTIPropList::CacheStoreCount(), 1);
}

TEST(RTTIPropList, ChainOrderRedeclarationFilterAndSort) {
  const auto all = TkyxRTTIPropList::CoCreate(TCircle::StaticClass(), false);
  // Ancestors come first. Size is redeclared in TCircle but keeps its inherited first place and
  // appears once, which gives four entries, not five.
  EXPECT_EQ(NamesOf(all), (std::vector<std::string>{"Size", "caption", "Owner", "Radius"}));
  EXPECT_EQ(all->Item(0)->DeclaringClass, TCircle::StaticClass());  // the redeclaration wins
  EXPECT_THROW(all->Item(4), ERangeError);

  const auto sorted = TkyxRTTIPropList::CoCreate(TCircle::StaticClass(), true);
  // Sorting ignores case: by character code, "caption" would come after "Size".
  EXPECT_EQ(NamesOf(sorted), (std::vector<std::string>{"caption", "Owner", "Radius", "Size"}));

  const auto ordinal = TkyxRTTIPropList::CoCreate(TCircle::StaticClass(), TTypeKinds{tkInteger, tkClass}, false);
  EXPECT_EQ(NamesOf(ordinal), (std::vector<std::string>{"Size", "Owner"}));

  const auto none = TkyxRTTIPropList::CoCreate(TCircle::StaticClass(), TTypeKinds{tkSet}, false);
  EXPECT_EQ(none->Count(), 0);
  // A filter that leaves nothing gives an ordinary list with no entries; the shared empty list is
  // for classes without properties.
  EXPECT_NE(none, TkyxRTTIPropList_Empty::Instance());

  // An empty kind set, a type that is not a class and a null object or class are all refused by
  // assertion. The casts on the null pointers select the overload.
  EXPECT_THROW(TkyxRTTIPropList::CoCreate(TypeInfo<TCircle*>(), TTypeKinds(), false), EAssertionFailed);
  EXPECT_THROW(TkyxRTTIPropList::CoCreate(TypeInfo<int32_t>(), false), EAssertionFailed);
  EXPECT_THROW(TkyxRTTIPropList::CoCreate(static_cast<const TObject*>(nullptr), false), EAssertionFailed);
  EXPECT_THROW(TkyxRTTIPropList::CoCreate(static_cast<TClass>(nullptr), false), EAssertionFailed);
}

// Records without a position go after the positioned ones, once per name.
TEST(RTTIPropList, UnpositionedRecordsFormTheTail) {
  using TGetter = int32_t (TShape::*)() const;
  // Makes an integer property record by hand, since the class declarations above give no control
  // over NameIndex; -1 marks a record without a position.
  const auto makeProp = [](const char* AName, int32_t ANameIndex) {
    auto p = std::make_unique<TPropInfo>();
    p->Name = AName;
    p->NameIndex = ANameIndex;
    p->FPropTypeGet = &TypeInfo<int32_t>;
    p->Access = std::make_unique<detail::TPropAccessorT<TShape, int32_t, TGetter, detail::TNoAccessor>>(
        &TShape::SizeGet, detail::TNoAccessor{});
    return p;
  };
  // Kept for the process: the cache keys on the description's address.
  static TClassInfo* middle = new TClassInfo("TMiddle", TShape::StaticClass(), std::type_index(typeid(void)));
  static TClassInfo* leaf = new TClassInfo("TLeaf", middle, std::type_index(typeid(int)));
  middle->PropAdd(makeProp("Extra", -1), true);
  middle->PropAdd(makeProp("Free", -1), true);
  leaf->PropAdd(makeProp("Extra", -1), true);

  const auto list = TkyxRTTIPropList::CoCreate(static_cast<TClass>(leaf), false);
  // The leaf's Extra replaces the one from the middle class and takes the leaf's place in the
  // chain, so it follows Free although Extra was first added before it.
  EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"Size", "caption", "Owner", "Free", "Extra"}));
  EXPECT_EQ(list->Item(4)->DeclaringClass, leaf);
}

TEST(RTTIPropListHelpers, DefaultsAndObjectPropertyClasses) {
  EXPECT_TRUE(PropHasDefault(GetPropInfo(TShape::StaticClass(), "Size")));
  EXPECT_FALSE(PropHasDefault(GetPropInfo(TCircle::StaticClass(), "Radius")));
  // A redeclaration keeps the inherited default.
  EXPECT_EQ(GetPropInfo(TCircle::StaticClass(), "Size")->Default, 3);
  EXPECT_THROW(PropHasDefault(nullptr), EAssertionFailed);

  TCircle circle;
  // The name is found regardless of case, and the answer is the property's declared class, even
  // though the getter returns null.
  EXPECT_EQ(PropClassOfGet(&circle, "owner", TObject::StaticClass()), TPlain::StaticClass());
  EXPECT_EQ(PropClassOfGet(&circle, "Owner", TPlain::StaticClass()), TPlain::StaticClass());
  // The declared class must be the requested one or descend from it; TPlain is only the ancestor
  // of TPlainChild. A property that holds no object and an unknown name also give null, without an
  // exception.
  EXPECT_EQ(PropClassOfGet(&circle, "Owner", TPlainChild::StaticClass()), nullptr);
  EXPECT_EQ(PropClassOfGet(&circle, "Radius", TObject::StaticClass()), nullptr);
  EXPECT_EQ(PropClassOfGet(&circle, "Missing", TObject::StaticClass()), nullptr);
  EXPECT_THROW(PropClassOfGet(nullptr, "Owner", nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
