/*
 * Tests run-time type descriptions and the published properties built on them. Small sample
 * classes register properties through the builder b, giving accessors, defaults, indexes and
 * stored rules. The tests then look the properties up by name or by record and read or write them
 * through typed calls or as variants. Registration order matters, because it fixes the position of
 * each property and derived classes continue their ancestor's numbering. Much of the checking
 * concerns refusals: wrong kind, missing accessor, value out of range or object of the wrong
 * class.
 */
#include <gtest/gtest.h>

#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace typinfo_test {

// The ordinals 0, 1 and 2 are also bit positions in a set, so the elements weigh 1, 2 and 4 in the
// set values below.
enum TFruit : uint8_t { frApple, frBanana, frCherry };
KYX_DECLARE_ENUM_TYPEINFO(TFruit)
using TFruits = TSet<TFruit>;
KYX_DECLARE_SET_TYPEINFO(TFruits)
enum TShade : int32_t {};
// The enum has no enumerators, but its fixed underlying type makes each int32_t value valid. It is
// described as an integer over the full range, whose minimum is written as -0x7FFFFFFF - 1 because
// 0x80000000 does not fit an int.
KYX_DECLARE_INTEGER_TYPEINFO(TShade)

KYX_ENUM_TYPEINFO(TFruit, "frApple", "frBanana", "frCherry")
KYX_SET_TYPEINFO(TFruits)
KYX_INTEGER_TYPEINFO(TShade, -0x7FFFFFFF - 1, 0x7FFFFFFF)

class TPart : public TObject {
  KYX_DECLARE_CLASS(TPart, TObject)
};
// Unrelated to TPart except through TObject, so it can stand for an object that the Part property
// must refuse.
class TOtherPart : public TObject {
  KYX_DECLARE_CLASS(TOtherPart, TObject)
};

// Accessors are private on purpose: descriptions must reach them.
class TBasket : public TObject {
  KYX_DECLARE_CLASS(TBasket, TObject)
public:
  // Public so that tests can see which element an indexed property reached, without going through
  // the property.
  int32_t Sides[2] = {0, 0};

private:
  int32_t CountGet() const { return FCount; }
  void CountSet(int32_t A) { FCount = A; }
  TFruit FruitGet() const { return FFruit; }
  void FruitSet(TFruit A) { FFruit = A; }
  TFruits FruitsGet() const { return FFruits; }
  void FruitsSet(TFruits A) { FFruits = A; }
  bool FullGet() const { return FFull; }
  void FullSet(bool A) { FFull = A; }
  // Returns a reference while other getters return values; the property type must still come out
  // as std::string.
  const std::string& LabelGet() const { return FLabel; }
  void LabelSet(const std::string& A) { FLabel = A; }
  double WeightGet() const { return FWeight; }
  void WeightSet(double A) { FWeight = A; }
  float RatioGet() const { return FRatio; }
  void RatioSet(float A) { FRatio = A; }
  TDateTime PickedGet() const { return FPicked; }
  void PickedSet(TDateTime A) { FPicked = A; }
  int64_t SerialGet() const { return FSerial; }
  void SerialSet(int64_t A) { FSerial = A; }
  uint32_t FlagsGet() const { return FFlags; }
  void FlagsSet(uint32_t A) { FFlags = A; }
  Variant TagGet() const { return FTag; }
  void TagSet(const Variant& A) { FTag = A; }
  TPart* PartGet() const { return FPart; }
  void PartSet(TPart* A) { FPart = A; }
  // Returns a fixed text and has no setter, which makes Id the read-only sample.
  std::string IdGet() const { return "B1"; }
  // One accessor pair serves both Left and Right. The index given at registration arrives as
  // AIndex and is not checked here, so it must be 0 or 1.
  int32_t SideGet(int32_t AIndex) const { return Sides[AIndex]; }
  void SideSet(int32_t AIndex, int32_t A) { Sides[AIndex] = A; }
  char LetterGet() const { return FLetter; }
  void LetterSet(char A) { FLetter = A; }
  TShade ShadeGet() const { return FShade; }
  void ShadeSet(TShade A) { FShade = A; }
  // Evaluated per object: Label counts as stored only while it holds text.
  bool LabelIsStored() const { return !FLabel.empty(); }
  // Has no getter, which makes Secret the write-only sample.
  void SecretSet(int32_t A) { FSecret = A; }

  // Starts at 0 although the property declares a default of 5: the declared default is a
  // description and does not initialize the field.
  int32_t FCount = 0;
  TFruit FFruit = frApple;
  TFruits FFruits;
  bool FFull = false;
  std::string FLabel;
  double FWeight = 0;
  float FRatio = 0;
  TDateTime FPicked;
  int64_t FSerial = 0;
  uint32_t FFlags = 0;
  Variant FTag;
  // Not owned; a test points it at a local object.
  TPart* FPart = nullptr;
  char FLetter = 'a';
  TShade FShade{};
  int32_t FSecret = 0;
};

// Redeclares an inherited property over different storage, Sides[0] instead of FCount, so a test
// can tell which accessors were called.
class TBigBasket : public TBasket {
  KYX_DECLARE_CLASS(TBigBasket, TBasket)
private:
  int32_t HandlesGet() const { return 2; }
  int32_t CountTwiceGet() const { return 2 * Sides[0]; }
  // Integer division drops the odd unit: writing 9 stores 4 and reads back as 8.
  void CountTwiceSet(int32_t A) { Sides[0] = A / 2; }
};

}  // namespace typinfo_test

using namespace typinfo_test;

// An empty body publishes nothing, so the class has an empty property list.
KYX_IMPLEMENT_CLASS(TPart) {}
KYX_IMPLEMENT_CLASS(TOtherPart) {}
// The order of these calls gives the positions: Count is 0 and Secret, the eighteenth, is 17.
// Moving a line changes the NameIndex values the tests check.
KYX_IMPLEMENT_CLASS(TBasket) {
  b.Prop("Count", &TBasket::CountGet, &TBasket::CountSet).Default(5);
  b.Prop("Fruit", &TBasket::FruitGet, &TBasket::FruitSet).Default(frBanana);
  b.Prop("Fruits", &TBasket::FruitsGet, &TBasket::FruitsSet).Default(TFruits{frApple, frCherry});
  b.Prop("Full", &TBasket::FullGet, &TBasket::FullSet).Default(true);
  b.Prop("Label", &TBasket::LabelGet, &TBasket::LabelSet).Stored(&TBasket::LabelIsStored);
  b.Prop("Weight", &TBasket::WeightGet, &TBasket::WeightSet);
  b.Prop("Ratio", &TBasket::RatioGet, &TBasket::RatioSet);
  b.Prop("Picked", &TBasket::PickedGet, &TBasket::PickedSet);
  b.Prop("Serial", &TBasket::SerialGet, &TBasket::SerialSet);
  b.Prop("Flags", &TBasket::FlagsGet, &TBasket::FlagsSet);
  b.Prop("Tag", &TBasket::TagGet, &TBasket::TagSet);
  b.Prop("Part", &TBasket::PartGet, &TBasket::PartSet);
  // Registered without a setter, so writing raises EPropReadOnly.
  b.Prop("Id", &TBasket::IdGet).Stored(false);
  // The index is passed as the first argument to both accessors, so Left maps to Sides[0] and
  // Right to Sides[1].
  b.Prop("Left", &TBasket::SideGet, &TBasket::SideSet).Index(0);
  b.Prop("Right", &TBasket::SideGet, &TBasket::SideSet).Index(1);
  b.Prop("Letter", &TBasket::LetterGet, &TBasket::LetterSet);
  b.Prop("Shade", &TBasket::ShadeGet, &TBasket::ShadeSet);
  b.PropWriteOnly("Secret", &TBasket::SecretSet);
}
KYX_IMPLEMENT_CLASS(TBigBasket) {
  // The only new name here, so it follows the 18 inherited properties at position 18.
  b.Prop("Handles", &TBigBasket::HandlesGet);
  // Redeclared: keeps the inherited position, with new accessors and default.
  b.Prop("count", &TBigBasket::CountTwiceGet, &TBigBasket::CountTwiceSet).Default(8);
}

namespace {

TEST(TypeInfo, BuiltInTypesDescribeKindNameAndRange) {
  struct TCase {
    const TTypeInfo* Info;
    TTypeKind Kind;
    const char* Name;
    TOrdType Ord;
    // Bounds are held as signed 64-bit numbers. The UInt64 maximum, 2^64 - 1, does not fit and
    // appears as -1, the same bits.
    int64_t Min, Max;
  };
  const TCase cases[] = {
      {TypeInfo<bool>(), tkEnumeration, "Boolean", otUByte, 0, 1},
      {TypeInfo<char>(), tkChar, "AnsiChar", otUByte, 0, 255},
      {TypeInfo<char16_t>(), tkWChar, "WideChar", otUWord, 0, 65535},
      {TypeInfo<int8_t>(), tkInteger, "ShortInt", otSByte, -128, 127},
      {TypeInfo<uint8_t>(), tkInteger, "Byte", otUByte, 0, 255},
      {TypeInfo<int16_t>(), tkInteger, "SmallInt", otSWord, -32768, 32767},
      {TypeInfo<uint16_t>(), tkInteger, "Word", otUWord, 0, 65535},
      {TypeInfo<int32_t>(), tkInteger, "Integer", otSLong, INT32_MIN, INT32_MAX},
      {TypeInfo<uint32_t>(), tkInteger, "Cardinal", otULong, 0, UINT32_MAX},
      {TypeInfo<int64_t>(), tkInt64, "Int64", otSLong, INT64_MIN, INT64_MAX},
      {TypeInfo<uint64_t>(), tkInt64, "UInt64", otULong, 0, -1},
      {TypeInfo<TFruit>(), tkEnumeration, "TFruit", otUByte, 0, 2},
      {TypeInfo<TShade>(), tkInteger, "TShade", otSLong, INT32_MIN, INT32_MAX},
  };
  for (const auto& c : cases) {
    // Adds the type's name to a failure message, since each row runs through the same checks.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Info->Kind, c.Kind);
    EXPECT_EQ(c.Info->Name, c.Name);
    EXPECT_EQ(c.Info->OrdType, c.Ord);
    EXPECT_EQ(c.Info->MinValue, c.Min);
    EXPECT_EQ(c.Info->MaxValue, c.Max);
  }
  // long long and int64_t may be distinct C++ types of the same size; both must lead to the same
  // description object.
  EXPECT_EQ(TypeInfo<long long>(), TypeInfo<int64_t>());
  EXPECT_EQ(TypeInfo<bool>()->BaseType, TypeInfo<bool>());
  EXPECT_EQ(TypeInfo<float>()->FloatType, ftSingle);
  EXPECT_EQ(TypeInfo<double>()->FloatType, ftDouble);
  EXPECT_EQ(TypeInfo<TDateTime>()->Kind, tkFloat);
  EXPECT_EQ(TypeInfo<TDateTime>()->Name, "TDateTime");
  // TDateTime is of float kind too, but needs a description of its own so that properties can be
  // told apart as dates.
  EXPECT_NE(TypeInfo<TDateTime>(), TypeInfo<double>());
  EXPECT_EQ(TypeInfo<std::string>()->Kind, tkUString);
  EXPECT_EQ(TypeInfo<Variant>()->Kind, tkVariant);
  EXPECT_EQ(TypeInfo<TFruits>()->Kind, tkSet);
  EXPECT_EQ(TypeInfo<TFruits>()->CompType, TypeInfo<TFruit>());
  EXPECT_EQ(TypeInfo<TPart*>()->Kind, tkClass);
  EXPECT_EQ(TypeInfo<TPart*>()->ClassType, TPart::StaticClass());
  EXPECT_EQ(TypeInfo<TPart*>()->Name, "TPart");
  EXPECT_EQ(OrdTypeSize(otSWord), 2);
}

TEST(TypeInfo, EnumNamesAndValues) {
  const TTypeInfo* fruit = TypeInfo<TFruit>();
  EXPECT_EQ(GetEnumName(fruit, frCherry), "frCherry");
  // Ordinals outside 0 to 2 give an empty name instead of an error.
  EXPECT_EQ(GetEnumName(fruit, 3), "");
  EXPECT_EQ(GetEnumName(fruit, -1), "");
  EXPECT_EQ(GetEnumValue(fruit, "FRBANANA"), 1);
  // Case is ignored, but the fr prefix is part of the name, so the bare word is not found and
  // gives -1.
  EXPECT_EQ(GetEnumValue(fruit, "Banana"), -1);
  EXPECT_EQ(GetEnumNameCount(fruit), 3);
  EXPECT_EQ(GetEnumName(TypeInfo<bool>(), 1), "True");
  EXPECT_EQ(GetEnumValue(TypeInfo<bool>(), "false"), 0);
  // An integer type has no names, so the number's decimal text takes their place in both
  // directions, with surrounding blanks accepted.
  EXPECT_EQ(GetEnumName(TypeInfo<int32_t>(), -7), "-7");
  EXPECT_EQ(GetEnumValue(TypeInfo<int32_t>(), " 12 "), 12);
  EXPECT_EQ(GetEnumValue(TypeInfo<int32_t>(), "x"), -1);
  EXPECT_EQ(GetEnumName(TypeInfo<TTypeKind>(), tkUString), "tkUString");
  // Ordinals begin at 0, so the last kind plus one is the count.
  EXPECT_EQ(GetEnumNameCount(TypeInfo<TTypeKind>()), tkProcedure + 1);
}

TEST(TypeInfo, SetTextsRoundTripAndRejectUnknownNames) {
  const TTypeInfo* fruits = TypeInfo<TFruits>();
  // frApple is bit 0 and frCherry bit 2, so the value is 1 + 4 = 5.
  const uint64_t bits = TFruits{frApple, frCherry}.Bits();
  EXPECT_EQ(SetToString(fruits, bits), "frApple,frCherry");
  EXPECT_EQ(SetToString(fruits, bits, true), "[frApple,frCherry]");
  EXPECT_EQ(SetToString(fruits, 0), "");
  // Parsing accepts brackets, blanks, any order and any case, while the text written out follows
  // ordinal order.
  EXPECT_EQ(StringToSet(fruits, "[ frcherry , frApple ]"), bits);
  EXPECT_EQ(StringToSet(fruits, ""), 0u);
  EXPECT_THROW(StringToSet(fruits, "frApple,frKiwi"), EPropertyConvertError);
}

TEST(TypeInfo, SetOperations) {
  TTypeKinds k{tkInteger, tkFloat};
  EXPECT_TRUE(k.Contains(tkFloat));
  EXPECT_FALSE(k.Contains(tkClass));
  // Both calls change k itself and can be chained, leaving tkFloat and tkClass for the checks
  // below.
  k.Include(tkClass).Exclude(tkInteger);
  EXPECT_EQ(k, (TTypeKinds{tkFloat, tkClass}));
  EXPECT_EQ(k + TTypeKinds{tkInt64}, (TTypeKinds{tkFloat, tkClass, tkInt64}));
  // The operators are set algebra: + is union, * is intersection and <= is subset.
  EXPECT_EQ(k * (TTypeKinds{tkClass, tkSet}), TTypeKinds{tkClass});
  EXPECT_TRUE(TTypeKinds{tkClass} <= k);
  EXPECT_TRUE(TTypeKinds().Empty());
}

TEST(PublishedProperties, RecordsCarryDeclarationDetails) {
  const TPropInfo* count = GetPropInfo(TBasket::StaticClass(), "COUNT");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->Name, "Count");
  EXPECT_EQ(count->PropType(), TypeInfo<int32_t>());
  EXPECT_EQ(count->Default, 5);
  EXPECT_EQ(count->Index, NoIndex);
  EXPECT_EQ(count->NameIndex, 0);
  EXPECT_EQ(count->DeclaringClass, TBasket::StaticClass());
  EXPECT_TRUE(count->HasGetter() && count->HasSetter());

  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Fruit")->Default, frBanana);
  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Fruits")->Default, 5);  // bits of frApple, frCherry
  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Full")->Default, 1);
  // Without a Default call the record carries the NoDefault marker rather than 0.
  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Weight")->Default, NoDefault);
  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Part")->PropType()->ClassType, TPart::StaticClass());
  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Picked")->PropType(), TypeInfo<TDateTime>());
  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Right")->Index, 1);
  const TPropInfo* id = GetPropInfo(TBasket::StaticClass(), "Id");
  EXPECT_TRUE(id->HasGetter());
  EXPECT_FALSE(id->HasSetter());
  EXPECT_EQ(GetPropInfo(TBasket::StaticClass(), "Nothing"), nullptr);
  // The cast picks the overload that takes an object; a null object gives a null record.
  EXPECT_EQ(GetPropInfo(static_cast<const TObject*>(nullptr), "Count"), nullptr);
}

TEST(PublishedProperties, DerivedClassListsAncestorsFirstAndRedeclaredOnce) {
  const auto props = GetPropInfos(TBigBasket::StaticClass());
  // 18 inherited plus Handles; the redeclared count replaces its ancestor's entry and adds none.
  ASSERT_EQ(props.size(), 19u);
  EXPECT_EQ(props.front()->Name, "count");  // the redeclaration, at the inherited position
  EXPECT_EQ(props.front()->DeclaringClass, TBigBasket::StaticClass());
  EXPECT_EQ(props.front()->Default, 8);
  EXPECT_EQ(props[1]->Name, "Fruit");
  EXPECT_EQ(props.back()->Name, "Handles");
  EXPECT_EQ(props.back()->NameIndex, 18);
  EXPECT_EQ(GetPropInfos(TBasket::StaticClass()).size(), 18u);
  EXPECT_TRUE(GetPropInfos(TPart::StaticClass()).empty());

  TBigBasket big;
  SetOrdProp(&big, "Count", 10);
  // The derived setter ran: 10 / 2 = 5 went into Sides[0], and the getter doubles it back to 10.
  EXPECT_EQ(big.Sides[0], 5);
  EXPECT_EQ(GetOrdProp(&big, "Count"), 10);
  EXPECT_EQ(GetOrdProp(&big, "Handles"), 2);
  // A property that is not redeclared keeps the class that declared it.
  EXPECT_EQ(GetPropInfo(&big, "Weight")->DeclaringClass, TBasket::StaticClass());
}

TEST(PublishedProperties, TypedAccessReadsAndWritesEveryKind) {
  TBasket basket;
  TPart part;
  SetOrdProp(&basket, "Count", 7);
  SetOrdProp(&basket, "Fruit", frCherry);
  // frBanana alone is bit 1, so this writes 2.
  SetOrdProp(&basket, "Fruits", TFruits{frBanana}.Bits());
  SetOrdProp(&basket, "Full", 1);
  SetStrProp(&basket, "Label", "fresh");
  SetFloatProp(&basket, "Weight", 1.25);
  // 0.5 and 1.25 are exact in binary, so they survive the trip through float or double and can be
  // compared with EXPECT_EQ.
  SetFloatProp(&basket, "Ratio", 0.5);
  SetFloatProp(&basket, "Picked", 45000.5);
  SetOrdProp(&basket, "Letter", 200);
  SetOrdProp(&basket, "Shade", -5);
  SetObjectProp(&basket, "Part", &part);
  SetOrdProp(&basket, "Right", 9);
  // Needs more than 32 bits, so a narrowing step on the way would show.
  SetInt64Prop(&basket, "Serial", INT64_C(1) << 40);
  SetVariantProp(&basket, "Tag", Variant("t"));

  EXPECT_EQ(GetOrdProp(&basket, "Count"), 7);
  EXPECT_EQ(GetOrdProp(&basket, "Fruit"), frCherry);
  EXPECT_EQ(GetOrdProp(&basket, "Fruits"), 2);
  EXPECT_EQ(GetOrdProp(&basket, "Full"), 1);
  EXPECT_EQ(GetStrProp(&basket, "label"), "fresh");
  EXPECT_EQ(GetFloatProp(&basket, "Weight"), 1.25);
  EXPECT_EQ(GetFloatProp(&basket, "Ratio"), 0.5);
  EXPECT_EQ(GetFloatProp(&basket, "Picked"), 45000.5);
  EXPECT_EQ(GetOrdProp(&basket, "Letter"), 200);  // characters are unsigned
  EXPECT_EQ(GetOrdProp(&basket, "Shade"), -5);
  EXPECT_EQ(GetObjectProp(&basket, "Part"), &part);
  EXPECT_EQ(basket.Sides[1], 9);
  // Writing Right must leave the other element alone.
  EXPECT_EQ(GetOrdProp(&basket, "Left"), 0);
  EXPECT_EQ(GetInt64Prop(&basket, "Serial"), INT64_C(1) << 40);
  EXPECT_EQ(GetVariantProp(&basket, "Tag").RawString(), "t");
  // A 32-bit property may be read through the 64-bit call; the reverse, GetOrdProp on Serial, is
  // refused.
  EXPECT_EQ(GetInt64Prop(&basket, GetPropInfo(&basket, "Count")), 7);
  EXPECT_EQ(GetStrProp(&basket, "Id"), "B1");
  // Null passes the class check and clears the reference.
  SetObjectProp(&basket, "Part", nullptr);
  EXPECT_EQ(GetObjectProp(&basket, "Part"), nullptr);
}

TEST(PublishedProperties, MisuseRaisesThePlatformErrors) {
  TBasket basket;
  TOtherPart other;
  EXPECT_THROW(GetFloatProp(&basket, "Count"), EPropertyError);
  EXPECT_THROW(GetOrdProp(&basket, "Weight"), EPropertyError);
  EXPECT_THROW(GetOrdProp(&basket, "Serial"), EPropertyError);
  EXPECT_THROW(GetStrProp(&basket, "Tag"), EPropertyError);
  EXPECT_THROW(GetOrdProp(&basket, "Part"), EPropertyError);
  EXPECT_THROW(GetOrdProp(&basket, "Missing"), EPropertyError);
  // A try block instead of EXPECT_THROW, because the message is checked too. FAIL ends the test if
  // nothing is thrown.
  try {
    SetStrProp(&basket, "Id", "x");
    FAIL();
  } catch (const EPropReadOnly& e) {
    EXPECT_EQ(e.Message(), "Property Id is read-only");
  }
  try {
    GetOrdProp(&basket, "Secret");
    FAIL();
  } catch (const EPropWriteOnly& e) {
    EXPECT_EQ(e.Message(), "Property Secret is write-only");
  }
  SetOrdProp(&basket, "Secret", 4);
  // An object of another class is refused instead of being dropped silently.
  EXPECT_THROW(SetObjectProp(&basket, "Part", &other), EPropertyError);
  // The refused write left the earlier null in place.
  EXPECT_EQ(GetObjectProp(&basket, "Part"), nullptr);
  // A record of one class never reaches an object of another.
  EXPECT_THROW(GetOrdProp(&other, GetPropInfo(TBasket::StaticClass(), "Count")), EAssertionFailed);
}

TEST(PublishedProperties, StoredFlagAndPredicate) {
  TBasket basket;
  const TPropInfo* label = GetPropInfo(&basket, "Label");
  // The label is still empty, so its predicate answers false; the write below turns the answer to
  // true.
  EXPECT_FALSE(IsStoredProp(&basket, label));
  SetStrProp(&basket, label, "x");
  EXPECT_TRUE(IsStoredProp(&basket, label));
  EXPECT_FALSE(IsStoredProp(&basket, GetPropInfo(&basket, "Id")));
  EXPECT_TRUE(IsStoredProp(&basket, GetPropInfo(&basket, "Count")));
}

TEST(PublishedProperties, ValuesAsVariants) {
  TBasket basket;
  SetOrdProp(&basket, "Fruit", frCherry);
  SetOrdProp(&basket, "Fruits", TFruits{frApple, frBanana}.Bits());
  SetOrdProp(&basket, "Full", 1);
  // Above the int32_t maximum of 2147483647, so it shows that Cardinal values are not treated as
  // signed.
  SetOrdProp(&basket, "Flags", 4000000000);
  SetFloatProp(&basket, "Picked", 2.5);

  EXPECT_EQ(GetPropValue(&basket, "Fruit").RawString(), "frCherry");
  // Passing false asks for the ordinal instead of the name; enumerations and sets give names by
  // default.
  EXPECT_EQ(VarType(GetPropValue(&basket, "Fruit", false)), varInteger);
  EXPECT_EQ(GetPropValue(&basket, "Fruit", false).RawInt(), frCherry);
  EXPECT_EQ(GetPropValue(&basket, "Fruits").RawString(), "frApple,frBanana");
  // frApple and frBanana are 1 + 2.
  EXPECT_EQ(GetPropValue(&basket, "Fruits", false).RawInt(), 3);
  EXPECT_EQ(VarType(GetPropValue(&basket, "Full", false)), varBoolean);
  EXPECT_EQ(VarType(GetPropValue(&basket, "Flags")), varLongWord);
  EXPECT_EQ(GetPropValue(&basket, "Flags").AsUInt64(), 4000000000u);
  EXPECT_EQ(VarType(GetPropValue(&basket, "Picked")), varDate);
  EXPECT_EQ(VarType(GetPropValue(&basket, "Weight")), varDouble);
  EXPECT_EQ(VarType(GetPropValue(&basket, "Serial")), varInt64);
  // An object reference has no variant form here.
  EXPECT_THROW(GetPropValue(&basket, "Part"), EPropertyError);

  SetPropValue(&basket, "Fruit", Variant("FRBANANA"));
  EXPECT_EQ(GetOrdProp(&basket, "Fruit"), frBanana);
  // A numeric variant is taken as the ordinal, a text one as the name.
  SetPropValue(&basket, "Fruit", Variant(0));
  EXPECT_EQ(GetOrdProp(&basket, "Fruit"), frApple);
  EXPECT_THROW(SetPropValue(&basket, "Fruit", Variant("frKiwi")), EPropertyConvertError);
  // The highest ordinal is 2. An unknown name is a conversion error, a number beyond the range a
  // range error.
  EXPECT_THROW(SetPropValue(&basket, "Fruit", Variant(3)), ERangeError);
  SetPropValue(&basket, "Fruits", Variant("frCherry"));
  EXPECT_EQ(GetOrdProp(&basket, "Fruits"), 4);
  // 8 is bit 3, which has no element; the largest valid set value is 1 + 2 + 4 = 7.
  EXPECT_THROW(SetPropValue(&basket, "Fruits", Variant(8)), ERangeError);
  SetPropValue(&basket, "Full", Variant(-1));
  // Any nonzero truth value must arrive as 1, not as the -1 that was passed in.
  EXPECT_EQ(GetOrdProp(&basket, "Full"), 1);
  SetPropValue(&basket, "Count", Variant("42"));
  EXPECT_EQ(GetOrdProp(&basket, "Count"), 42);
  SetPropValue(&basket, "Flags", Variant(int64_t(4294967295)));
  EXPECT_EQ(GetOrdProp(&basket, "Flags"), 4294967295);
  // A negative number must be refused, not wrapped round to 4294967295.
  EXPECT_THROW(SetPropValue(&basket, "Flags", Variant(-1)), ERangeError);
  SetPropValue(&basket, "Weight", Variant("0.75"));
  EXPECT_EQ(GetFloatProp(&basket, "Weight"), 0.75);
  SetPropValue(&basket, "Label", Variant(12));
  EXPECT_EQ(GetStrProp(&basket, "Label"), "12");
  // A variant property takes the value as it is, so even an error variant passes through without
  // conversion.
  SetPropValue(&basket, "Tag", VarAsError(E_FAIL));
  EXPECT_TRUE(VarIsError(GetPropValue(&basket, "Tag")));
  // Beyond 32 bits and negative, so the text must be parsed as a signed 64-bit number.
  SetPropValue(&basket, "Serial", Variant("-9000000000"));
  EXPECT_EQ(GetPropValue(&basket, "Serial").AsInt64(), INT64_C(-9000000000));
}

}  // namespace
}  // namespace kyx
