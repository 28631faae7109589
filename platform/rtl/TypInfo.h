#pragma once
// Run-time type information: type descriptions (TTypeInfo), class
// descriptions registered by name with parent, factory, aliases and published
// properties, and reading and writing published properties by description.
//
// --- Classes and published properties ----------------------------------
// In the source file of a class declared with KYX_DECLARE_CLASS, the class
// describes itself; `b` is a TClassBuilder<TFoo>&. Accessors may be private.
//
//   KYX_IMPLEMENT_CLASS(TFoo) {
//     b.Prop("Count", &TFoo::CountGet, &TFoo::CountSet).Default(5);
//     b.Prop("Kind", &TFoo::KindGet, &TFoo::KindSet).Default(fkNone);
//     b.Prop("Name", &TFoo::NameGet);                          // read-only
//     b.Prop("Left", &TFoo::SideGet, &TFoo::SideSet).Index(0); // SideGet(int32_t)
//     b.Prop("Data", &TFoo::DataGet, &TFoo::DataSet).Stored(&TFoo::DataIsStored);
//     b.Prop("Temp", &TFoo::TempGet, &TFoo::TempSet).Stored(false);
//   }
//
// The property type comes from the getter's result (or the setter's argument
// when there is no getter): bool, char, char16_t, every integer width, float,
// double, TDateTime, std::string, Variant, pointers to declared TObject
// descendants, and registered enumerations, sets and integer types. Getters
// are `V Get() const` or `const V& Get() const`; setters `void Set(V)` or
// `void Set(const V&)` (any result is ignored); indexed accessors take an
// int32_t index first. A property that a derived class declares again (same
// name, any letter case) replaces the inherited one at the same position and
// keeps its declared default unless it declares another or NoDefault().
//
// --- Enumerations, sets and named integer types --------------------------
// In the header, at namespace scope in the enumeration's own namespace:
//
//   enum TkyxRangeBoundKind : uint8_t { rbkMin, rbkMax };
//   KYX_DECLARE_ENUM_TYPEINFO(TkyxRangeBoundKind)
//   using TkyxRangeFlags = TSet<TkyxRangeFlag>;
//   KYX_DECLARE_SET_TYPEINFO(TkyxRangeFlags)
//
// In one source file, in the same namespace:
//
//   KYX_ENUM_TYPEINFO(TkyxRangeBoundKind, "rbkMin", "rbkMax")
//   KYX_SET_TYPEINFO(TkyxRangeFlags)
//
// The names are the values' names in order from ordinal 0; the enumeration
// must be dense. A distinct C++ type with an integer representation (an
// enumeration used as a named integer such as a colour) becomes a named
// integer type with KYX_DECLARE_INTEGER_TYPEINFO(T) and
// KYX_INTEGER_TYPEINFO(T, AMin, AMax). TypeInfo<T>() then answers the
// description anywhere.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TComponent;
class TClassInfo;
struct TPropInfo;

KYX_EXCEPTION_CLASS(EPropertyConvertError, Exception);

// --- Sets -----------------------------------------------------------------

// A set of the values of an enumeration with at most 64 values, as a bit
// mask (bit n = ordinal n).
template <class E>
class TSet {
public:
  using Element = E;

  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> AItems) noexcept {
    for (E e : AItems) FBits |= Bit(e);
  }
  static constexpr TSet FromBits(uint64_t ABits) noexcept { TSet s; s.FBits = ABits; return s; }

  constexpr uint64_t Bits() const noexcept { return FBits; }
  constexpr bool Contains(E AItem) const noexcept { return (FBits & Bit(AItem)) != 0; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr TSet& Include(E AItem) noexcept { FBits |= Bit(AItem); return *this; }
  constexpr TSet& Exclude(E AItem) noexcept { FBits &= ~Bit(AItem); return *this; }

  friend constexpr TSet operator+(TSet A, TSet B) noexcept { return FromBits(A.FBits | B.FBits); }
  friend constexpr TSet operator-(TSet A, TSet B) noexcept { return FromBits(A.FBits & ~B.FBits); }
  friend constexpr TSet operator*(TSet A, TSet B) noexcept { return FromBits(A.FBits & B.FBits); }
  friend constexpr bool operator==(TSet A, TSet B) noexcept { return A.FBits == B.FBits; }
  // A <= B: every member of A is in B.
  friend constexpr bool operator<=(TSet A, TSet B) noexcept { return (A.FBits & ~B.FBits) == 0; }

private:
  static constexpr uint64_t Bit(E AItem) noexcept { return uint64_t(1) << static_cast<unsigned>(AItem); }
  uint64_t FBits = 0;
};

// --- Type descriptions ----------------------------------------------------

enum TTypeKind : uint8_t {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod, tkWChar,
  tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray, tkUString,
  tkClassRef, tkPointer, tkProcedure
};
using TTypeKinds = TSet<TTypeKind>;

enum TOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// The kinds that ordinal property access serves.
inline constexpr TTypeKinds tkOrdinals{tkInteger, tkChar, tkEnumeration, tkSet, tkWChar};
inline constexpr TTypeKinds tkStrings{tkString, tkLString, tkWString, tkUString};

// One type's description. Descriptions live for the whole process and are
// compared by address.
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string Name;
  // tkInteger, tkChar, tkWChar, tkEnumeration, tkSet: the storage size and
  // sign. tkSet: the smallest unsigned size holding the mask.
  TOrdType OrdType = otSLong;
  // tkInteger, tkChar, tkWChar, tkEnumeration, tkInt64: lowest and highest
  // value (tkInt64 of an unsigned 64-bit type: 0 and -1).
  int64_t MinValue = 0;
  int64_t MaxValue = 0;
  // tkEnumeration: the values' names by ordinal; BaseType is the type itself
  // unless the enumeration is based on another (Boolean-based types).
  std::vector<std::string> EnumNames;
  const TTypeInfo* BaseType = nullptr;
  // tkFloat.
  TFloatType FloatType = ftDouble;
  // tkClass: the class described.
  TClass ClassType = nullptr;
  // tkSet: the element enumeration.
  const TTypeInfo* CompType = nullptr;
};

template <class T>
struct TTypeTag {};

// Descriptions of the built-in types; they are also what TypeInfo<T>() finds
// through TTypeTag (the registration macros add overloads for other types).
const TTypeInfo* kyxTypeInfoOf(TTypeTag<bool>);                 // "Boolean", tkEnumeration
const TTypeInfo* kyxTypeInfoOf(TTypeTag<char>);                 // "AnsiChar", tkChar
const TTypeInfo* kyxTypeInfoOf(TTypeTag<char16_t>);             // "WideChar", tkWChar
const TTypeInfo* kyxTypeInfoOf(TTypeTag<signed char>);          // "ShortInt"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned char>);        // "Byte"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<short>);                // "SmallInt"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned short>);       // "Word"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<int>);                  // "Integer"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned int>);         // "Cardinal"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<long>);                 // "Int64", tkInt64
const TTypeInfo* kyxTypeInfoOf(TTypeTag<long long>);            // "Int64", tkInt64
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned long>);        // "UInt64", tkInt64
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned long long>);   // "UInt64", tkInt64
const TTypeInfo* kyxTypeInfoOf(TTypeTag<float>);                // "Single"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<double>);               // "Double"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TDateTime>);            // "TDateTime", ftDouble
const TTypeInfo* kyxTypeInfoOf(TTypeTag<std::string>);          // "string", tkUString
const TTypeInfo* kyxTypeInfoOf(TTypeTag<Variant>);              // "Variant"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TTypeKind>);            // "TTypeKind"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TTypeKinds>);           // "TTypeKinds"
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TFloatType>);           // "TFloatType"

namespace detail {
template <class T>
inline constexpr bool IsDeclaredObjectPointer =
    std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;
}  // namespace detail

// The description of T. Pointers to TObject descendants give the class's
// tkClass description (a class without its own KYX_DECLARE_CLASS gives its
// closest declared ancestor's).
template <class T>
const TTypeInfo* TypeInfo() {
  using U = std::remove_cv_t<T>;
  if constexpr (detail::IsDeclaredObjectPointer<U>)
    return std::remove_cv_t<std::remove_pointer_t<U>>::StaticClass()->ClassTypeInfo();
  else
    return kyxTypeInfoOf(TTypeTag<U>{});
}

// tkEnumeration: the name of the value (of the base type), "" outside the
// range. tkInteger, tkChar, tkWChar, tkInt64: the number in decimal.
std::string GetEnumName(const TTypeInfo* ATypeInfo, int64_t AValue);
// tkEnumeration: the ordinal of the name compared without regard to letter
// case, -1 when unknown. Integer kinds: the decimal number, -1 when the text
// is not one.
int64_t GetEnumValue(const TTypeInfo* ATypeInfo, std::string_view AName);
// The number of names of an enumeration (its base type's).
int32_t GetEnumNameCount(const TTypeInfo* ATypeInfo);
// tkSet: the member names in ascending ordinal order joined by ",", in
// brackets when asked. StringToSet accepts that form (brackets optional,
// blanks around names ignored) and raises EPropertyConvertError
// "Invalid property element: %s" for an unknown name.
std::string SetToString(const TTypeInfo* ASetTypeInfo, uint64_t AValue, bool ABrackets = false);
uint64_t StringToSet(const TTypeInfo* ASetTypeInfo, std::string_view AValue);
// The ordinal size in bytes of an ordinal type (1, 2 or 4).
int32_t OrdTypeSize(TOrdType AOrdType);

// --- Published properties -------------------------------------------------

// The platform's marker for "no index" and "no declared default".
inline constexpr int32_t NoIndex = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t NoDefault = static_cast<int32_t>(0x80000000u);

// Typed access to one property; made by the class builder. Methods that do
// not fit the property's type are never called by the access functions.
class TPropAccessor {
public:
  virtual ~TPropAccessor();
  virtual bool Readable() const = 0;
  virtual bool Writable() const = 0;
  virtual bool Indexed() const = 0;
  virtual int64_t GetOrd(const TPropInfo& AProp, const TObject* AInstance) const;
  virtual void SetOrd(const TPropInfo& AProp, TObject* AInstance, int64_t AValue) const;
  virtual double GetFloat(const TPropInfo& AProp, const TObject* AInstance) const;
  virtual void SetFloat(const TPropInfo& AProp, TObject* AInstance, double AValue) const;
  virtual std::string GetStr(const TPropInfo& AProp, const TObject* AInstance) const;
  virtual void SetStr(const TPropInfo& AProp, TObject* AInstance, const std::string& AValue) const;
  virtual TObject* GetObject(const TPropInfo& AProp, const TObject* AInstance) const;
  virtual void SetObject(const TPropInfo& AProp, TObject* AInstance, TObject* AValue) const;
  virtual Variant GetVariant(const TPropInfo& AProp, const TObject* AInstance) const;
  virtual void SetVariant(const TPropInfo& AProp, TObject* AInstance, const Variant& AValue) const;
};

// A stored predicate: true when the instance's property is stored.
class TPropStoredProc {
public:
  virtual ~TPropStoredProc();
  virtual bool IsStored(const TObject* AInstance) const = 0;
};

// One published property of a class. Records live as long as their class
// description (the whole process) and are compared by address.
struct TPropInfo {
  std::string Name;
  // The property's type, looked up on first use (a class may publish a
  // property of its own type).
  const TTypeInfo* PropType() const { return FPropTypeGet(); }
  // NoIndex, or the index passed to indexed accessors.
  int32_t Index = NoIndex;
  // NoDefault, or the declared default as a 32-bit ordinal value.
  int32_t Default = NoDefault;
  // Position of the property in its class chain, ancestors' properties first;
  // a redeclared property keeps the position of the one it replaces.
  int32_t NameIndex = 0;
  TClass DeclaringClass = nullptr;
  bool StoredFlag = true;
  std::unique_ptr<TPropStoredProc> StoredProc;  // overrides StoredFlag when set
  std::unique_ptr<TPropAccessor> Access;

  bool HasGetter() const { return Access && Access->Readable(); }
  bool HasSetter() const { return Access && Access->Writable(); }

  const TTypeInfo* (*FPropTypeGet)() = nullptr;
};

// --- Class descriptions -----------------------------------------------------

class TClassInfo {
public:
  TClassInfo(std::string AName, TClass AParent, std::type_index AType);
  ~TClassInfo();
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& Name() const { return FName; }
  TClass Parent() const { return FParent; }
  std::type_index CppType() const { return FCppType; }
  // True when this class is AClass or derives from it.
  bool InheritsFrom(TClass AClass) const;
  // Creates an instance and runs its AfterConstruction; nullptr when the class
  // is abstract or has no constructor the factory can call. AOwner is passed
  // to component classes.
  TObject* Create(TComponent* AOwner = nullptr) const;
  bool CanCreate() const { return static_cast<bool>(FFactory); }

  const std::vector<std::string>& Aliases() const { return FAliases; }
  // The tkClass description of this class.
  const TTypeInfo* ClassTypeInfo() const { return &FTypeInfo; }

  // The properties this class itself declares, in declaration order.
  int32_t PropCount() const { return static_cast<int32_t>(FProps.size()); }
  const TPropInfo* Prop(int32_t AIndex) const { return FProps[static_cast<size_t>(AIndex)].get(); }
  // Properties of this class and its ancestors (redeclared ones once).
  int32_t PropCountAll() const { return FPropCountAll; }

  // Filled while the class describes itself.
  void FactorySet(std::function<TObject*(TComponent*)> AFactory) { FFactory = std::move(AFactory); }
  void AliasAdd(std::string AAlias) { FAliases.push_back(std::move(AAlias)); }
  // Takes a property record: sets its declaring class and, unless
  // AKeepNameIndex, its position in the chain.
  TPropInfo& PropAdd(std::unique_ptr<TPropInfo> AProp, bool AKeepNameIndex = false);

private:
  std::string FName;
  TClass FParent;
  std::type_index FCppType;
  std::function<TObject*(TComponent*)> FFactory;
  std::vector<std::string> FAliases;
  TTypeInfo FTypeInfo;
  std::vector<std::unique_ptr<TPropInfo>> FProps;
  int32_t FPropCountAll = 0;
};

// Registry of classes by name (and alias). Registration is explicit: a class
// is findable by name only after RegisterClass. Names compare case-insensitively.
void RegisterClass(TClass AClass);
void UnRegisterClass(TClass AClass);
// nullptr when no class of that name or alias is registered.
TClass GetClass(std::string_view AName);
// Raises EClassNotFound "Class %s not found" when the name is unknown.
TClass FindClass(std::string_view AName);

// --- Property lookup and access ---------------------------------------------

// The property of that name (letter case ignored) of the class or its nearest
// ancestor that declares it; nullptr when none.
const TPropInfo* GetPropInfo(TClass AClass, std::string_view AName);
const TPropInfo* GetPropInfo(const TObject* AInstance, std::string_view AName);
// All properties of the class chain by position (ancestors first), each name
// once (the most derived declaration).
std::vector<const TPropInfo*> GetPropInfos(TClass AClass);

bool IsStoredProp(const TObject* AInstance, const TPropInfo* AProp);
bool IsPublishedProp(TClass AClass, std::string_view AName);
// The type kind of the named property; raises EPropertyError
// "Unknown property: %s" when the class has none.
TTypeKind PropType(const TObject* AInstance, std::string_view AName);

// Access by record. Wrong type kind: EPropertyError "Invalid property type: %s"
// (the type's name). No setter: EPropReadOnly "Property %s is read-only"; no
// getter: EPropWriteOnly "Property %s is write-only". Ordinal access covers
// integer, character, enumeration (Boolean too) and set kinds; a set's
// ordinal value is its bit mask. Int64 access also serves the ordinal kinds.
int64_t GetOrdProp(const TObject* AInstance, const TPropInfo* AProp);
void SetOrdProp(TObject* AInstance, const TPropInfo* AProp, int64_t AValue);
int64_t GetInt64Prop(const TObject* AInstance, const TPropInfo* AProp);
void SetInt64Prop(TObject* AInstance, const TPropInfo* AProp, int64_t AValue);
double GetFloatProp(const TObject* AInstance, const TPropInfo* AProp);
void SetFloatProp(TObject* AInstance, const TPropInfo* AProp, double AValue);
std::string GetStrProp(const TObject* AInstance, const TPropInfo* AProp);
void SetStrProp(TObject* AInstance, const TPropInfo* AProp, const std::string& AValue);
TObject* GetObjectProp(const TObject* AInstance, const TPropInfo* AProp);
// An object that is not of the property's class raises EPropertyError
// "Invalid property value".
void SetObjectProp(TObject* AInstance, const TPropInfo* AProp, TObject* AValue);
Variant GetVariantProp(const TObject* AInstance, const TPropInfo* AProp);
void SetVariantProp(TObject* AInstance, const TPropInfo* AProp, const Variant& AValue);
// The value as a variant: integers as varInteger (varLongWord for Cardinal),
// 64-bit integers as varInt64/varUInt64, floats as varDouble (TDateTime as
// varDate), texts as varUString, variants as they are. Enumerations give
// their name and sets their SetToString text when APreferStrings, else the
// ordinal as varInteger; Boolean gives a varBoolean either way. Class and
// other kinds raise EPropertyError "Invalid property type: %s".
Variant GetPropValue(const TObject* AInstance, const TPropInfo* AProp, bool APreferStrings = true);
// The reverse: a text for an enumeration or set is read as names
// (EPropertyConvertError "Invalid enumeration value: %s" for an unknown
// enumeration name); ordinal values outside the type's range raise
// ERangeError "Range check error"; Boolean properties take the truth value.
void SetPropValue(TObject* AInstance, const TPropInfo* AProp, const Variant& AValue);

// By name: EPropertyError "Unknown property: %s" when the class has none.
int64_t GetOrdProp(const TObject* AInstance, std::string_view AName);
void SetOrdProp(TObject* AInstance, std::string_view AName, int64_t AValue);
double GetFloatProp(const TObject* AInstance, std::string_view AName);
void SetFloatProp(TObject* AInstance, std::string_view AName, double AValue);
std::string GetStrProp(const TObject* AInstance, std::string_view AName);
void SetStrProp(TObject* AInstance, std::string_view AName, const std::string& AValue);
TObject* GetObjectProp(const TObject* AInstance, std::string_view AName);
void SetObjectProp(TObject* AInstance, std::string_view AName, TObject* AValue);
int64_t GetInt64Prop(const TObject* AInstance, std::string_view AName);
void SetInt64Prop(TObject* AInstance, std::string_view AName, int64_t AValue);
Variant GetVariantProp(const TObject* AInstance, std::string_view AName);
void SetVariantProp(TObject* AInstance, std::string_view AName, const Variant& AValue);
Variant GetPropValue(const TObject* AInstance, std::string_view AName, bool APreferStrings = true);
void SetPropValue(TObject* AInstance, std::string_view AName, const Variant& AValue);

// --- Accessor implementation --------------------------------------------------

namespace detail {

template <class V>
struct IsSet : std::false_type {};
template <class E>
struct IsSet<TSet<E>> : std::true_type {};

enum class TValueCategory { Ordinal, Int64, Float, String, Object, Variant, None };

template <class V>
constexpr TValueCategory CategoryOf() {
  if constexpr (std::is_same_v<V, bool> || std::is_enum_v<V> || IsSet<V>::value)
    return TValueCategory::Ordinal;
  else if constexpr (std::is_integral_v<V>)
    return sizeof(V) == 8 ? TValueCategory::Int64 : TValueCategory::Ordinal;
  else if constexpr (std::is_floating_point_v<V> || std::is_same_v<V, TDateTime>)
    return TValueCategory::Float;
  else if constexpr (std::is_same_v<V, std::string>)
    return TValueCategory::String;
  else if constexpr (std::is_same_v<V, Variant>)
    return TValueCategory::Variant;
  else if constexpr (IsDeclaredObjectPointer<V>)
    return TValueCategory::Object;
  else
    return TValueCategory::None;
}

template <class V>
int64_t ToOrd(const V& AValue) {
  if constexpr (IsSet<V>::value)
    return static_cast<int64_t>(AValue.Bits());
  else if constexpr (std::is_same_v<V, char>)
    return static_cast<unsigned char>(AValue);  // characters are unsigned ordinals
  else
    return static_cast<int64_t>(AValue);
}
template <class V>
V FromOrd(int64_t AValue) {
  if constexpr (IsSet<V>::value)
    return V::FromBits(static_cast<uint64_t>(AValue));
  else if constexpr (std::is_same_v<V, bool>)
    return AValue != 0;
  else
    return static_cast<V>(AValue);
}

[[noreturn]] void RaiseObjectPropClass(const TPropInfo& AProp);

// Member function traits: the value type, whether an index comes first.
template <class M>
struct TGetterTraits;
template <class C, class R>
struct TGetterTraits<R (C::*)() const> { using Value = std::decay_t<R>; static constexpr bool Indexed = false; };
template <class C, class R>
struct TGetterTraits<R (C::*)()> { using Value = std::decay_t<R>; static constexpr bool Indexed = false; };
template <class C, class R>
struct TGetterTraits<R (C::*)(int32_t) const> { using Value = std::decay_t<R>; static constexpr bool Indexed = true; };
template <class C, class R>
struct TGetterTraits<R (C::*)(int32_t)> { using Value = std::decay_t<R>; static constexpr bool Indexed = true; };
template <class C, class R>
struct TGetterTraits<R (C::*)() const noexcept> : TGetterTraits<R (C::*)() const> {};
template <class C, class R>
struct TGetterTraits<R (C::*)() noexcept> : TGetterTraits<R (C::*)()> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int32_t) const noexcept> : TGetterTraits<R (C::*)(int32_t) const> {};
template <class C, class R>
struct TGetterTraits<R (C::*)(int32_t) noexcept> : TGetterTraits<R (C::*)(int32_t)> {};

template <class M>
struct TSetterTraits;
template <class C, class R, class A>
struct TSetterTraits<R (C::*)(A)> { using Value = std::decay_t<A>; static constexpr bool Indexed = false; };
template <class C, class R, class A>
struct TSetterTraits<R (C::*)(int32_t, A)> { using Value = std::decay_t<A>; static constexpr bool Indexed = true; };
template <class C, class R, class A>
struct TSetterTraits<R (C::*)(A) noexcept> : TSetterTraits<R (C::*)(A)> {};
template <class C, class R, class A>
struct TSetterTraits<R (C::*)(int32_t, A) noexcept> : TSetterTraits<R (C::*)(int32_t, A)> {};

struct TNoAccessor {};

template <class T, class V, class G, class S>
class TPropAccessorT final : public TPropAccessor {
public:
  TPropAccessorT(G AGetter, S ASetter) : FGetter(AGetter), FSetter(ASetter) {}

  bool Readable() const override { return !std::is_same_v<G, TNoAccessor>; }
  bool Writable() const override { return !std::is_same_v<S, TNoAccessor>; }
  bool Indexed() const override {
    if constexpr (!std::is_same_v<G, TNoAccessor>) return TGetterTraits<G>::Indexed;
    else return TSetterTraits<S>::Indexed;
  }

  int64_t GetOrd(const TPropInfo& P, const TObject* I) const override {
    if constexpr (Cat == TValueCategory::Ordinal || Cat == TValueCategory::Int64) return ToOrd<V>(Get(P, I));
    else return TPropAccessor::GetOrd(P, I);
  }
  void SetOrd(const TPropInfo& P, TObject* I, int64_t A) const override {
    if constexpr (Cat == TValueCategory::Ordinal || Cat == TValueCategory::Int64) Set(P, I, FromOrd<V>(A));
    else TPropAccessor::SetOrd(P, I, A);
  }
  double GetFloat(const TPropInfo& P, const TObject* I) const override {
    if constexpr (Cat == TValueCategory::Float) return static_cast<double>(Get(P, I));
    else return TPropAccessor::GetFloat(P, I);
  }
  void SetFloat(const TPropInfo& P, TObject* I, double A) const override {
    if constexpr (Cat == TValueCategory::Float) Set(P, I, static_cast<V>(A));
    else TPropAccessor::SetFloat(P, I, A);
  }
  std::string GetStr(const TPropInfo& P, const TObject* I) const override {
    if constexpr (Cat == TValueCategory::String) return Get(P, I);
    else return TPropAccessor::GetStr(P, I);
  }
  void SetStr(const TPropInfo& P, TObject* I, const std::string& A) const override {
    if constexpr (Cat == TValueCategory::String) Set(P, I, A);
    else TPropAccessor::SetStr(P, I, A);
  }
  TObject* GetObject(const TPropInfo& P, const TObject* I) const override {
    if constexpr (Cat == TValueCategory::Object) return const_cast<std::remove_cv_t<std::remove_pointer_t<V>>*>(Get(P, I));
    else return TPropAccessor::GetObject(P, I);
  }
  void SetObject(const TPropInfo& P, TObject* I, TObject* A) const override {
    if constexpr (Cat == TValueCategory::Object) {
      V typed = nullptr;
      if (A) {
        typed = dynamic_cast<V>(A);
        if (!typed) RaiseObjectPropClass(P);
      }
      Set(P, I, typed);
    } else {
      TPropAccessor::SetObject(P, I, A);
    }
  }
  Variant GetVariant(const TPropInfo& P, const TObject* I) const override {
    if constexpr (Cat == TValueCategory::Variant) return Get(P, I);
    else return TPropAccessor::GetVariant(P, I);
  }
  void SetVariant(const TPropInfo& P, TObject* I, const Variant& A) const override {
    if constexpr (Cat == TValueCategory::Variant) Set(P, I, A);
    else TPropAccessor::SetVariant(P, I, A);
  }

private:
  static constexpr TValueCategory Cat = CategoryOf<V>();

  decltype(auto) Get(const TPropInfo& P, const TObject* I) const {
    if constexpr (std::is_same_v<G, TNoAccessor>) {
      return V{};  // never called: the access functions check Readable first
    } else {
      // The cast is safe: the record belongs to T's description, and access
      // functions check that the instance inherits from the declaring class.
      auto* self = const_cast<T*>(static_cast<const T*>(I));
      if constexpr (TGetterTraits<G>::Indexed) return (self->*FGetter)(P.Index);
      else return (self->*FGetter)();
    }
  }
  template <class A>
  void Set(const TPropInfo& P, TObject* I, A&& AValue) const {
    if constexpr (!std::is_same_v<S, TNoAccessor>) {
      auto* self = static_cast<T*>(I);
      if constexpr (TSetterTraits<S>::Indexed) (self->*FSetter)(P.Index, std::forward<A>(AValue));
      else (self->*FSetter)(std::forward<A>(AValue));
    }
  }

  G FGetter;
  S FSetter;
};

template <class T>
class TPropStoredProcT final : public TPropStoredProc {
public:
  explicit TPropStoredProcT(bool (T::*AProc)() const) : FProc(AProc) {}
  bool IsStored(const TObject* AInstance) const override {
    return (static_cast<const T*>(AInstance)->*FProc)();
  }

private:
  bool (T::*FProc)() const;
};

}  // namespace detail

// Refines the property just declared.
template <class T>
class TPropBuilder {
public:
  explicit TPropBuilder(TPropInfo& AProp) : FProp(AProp) {}
  // The declared default: an ordinal value (integer, enumeration, Boolean,
  // set) that fits 32 bits.
  template <class V>
  TPropBuilder& Default(V AValue) {
    FProp.Default = static_cast<int32_t>(detail::ToOrd<V>(AValue));
    return *this;
  }
  // Declares that there is no default (the platform's "nodefault").
  TPropBuilder& NoDefault() { FProp.Default = kyx::NoDefault; return *this; }
  TPropBuilder& Index(int32_t AIndex) { FProp.Index = AIndex; return *this; }
  TPropBuilder& Stored(bool AStored) { FProp.StoredFlag = AStored; FProp.StoredProc.reset(); return *this; }
  TPropBuilder& Stored(bool (T::*AProc)() const) {
    FProp.StoredProc = std::make_unique<detail::TPropStoredProcT<T>>(AProc);
    return *this;
  }

private:
  TPropInfo& FProp;
};

template <class T>
class TClassBuilder {
public:
  explicit TClassBuilder(TClassInfo& AInfo) : FInfo(AInfo) {}
  TClassInfo& Info() { return FInfo; }
  TClassBuilder& Alias(std::string AAlias) { FInfo.AliasAdd(std::move(AAlias)); return *this; }

  // A read-write property.
  template <class G, class S>
  TPropBuilder<T> Prop(std::string AName, G AGetter, S ASetter) {
    using V = typename detail::TGetterTraits<G>::Value;
    static_assert(std::is_same_v<V, typename detail::TSetterTraits<S>::Value>,
                  "getter and setter of a property must agree on its type");
    static_assert(detail::TGetterTraits<G>::Indexed == detail::TSetterTraits<S>::Indexed,
                  "getter and setter of a property must both be indexed or both not");
    return Add<V>(std::move(AName), new detail::TPropAccessorT<T, V, G, S>(AGetter, ASetter));
  }
  // A read-only property.
  template <class G>
  TPropBuilder<T> Prop(std::string AName, G AGetter) {
    using V = typename detail::TGetterTraits<G>::Value;
    return Add<V>(std::move(AName),
                  new detail::TPropAccessorT<T, V, G, detail::TNoAccessor>(AGetter, detail::TNoAccessor{}));
  }
  // A write-only property.
  template <class S>
  TPropBuilder<T> PropWriteOnly(std::string AName, S ASetter) {
    using V = typename detail::TSetterTraits<S>::Value;
    return Add<V>(std::move(AName),
                  new detail::TPropAccessorT<T, V, detail::TNoAccessor, S>(detail::TNoAccessor{}, ASetter));
  }

private:
  template <class V>
  TPropBuilder<T> Add(std::string AName, TPropAccessor* AAccess) {
    static_assert(detail::CategoryOf<V>() != detail::TValueCategory::None,
                  "this type cannot be a published property");
    auto prop = std::make_unique<TPropInfo>();
    prop->Name = std::move(AName);
    prop->Access.reset(AAccess);
    prop->FPropTypeGet = &TypeInfo<V>;
    return TPropBuilder<T>(FInfo.PropAdd(std::move(prop)));
  }

  TClassInfo& FInfo;
};

namespace detail {
template <class T>
std::function<TObject*(TComponent*)> DefaultFactory() {
  if constexpr (std::is_abstract_v<T>) {
    return {};
  } else if constexpr (std::is_constructible_v<T, TComponent*>) {
    return [](TComponent* AOwner) -> TObject* { return new T(AOwner); };
  } else if constexpr (std::is_default_constructible_v<T>) {
    return [](TComponent*) -> TObject* { return new T(); };
  } else {
    return {};
  }
}

// Checks what the C++ types cannot: indexed accessors need an index.
void ClassInfoComplete(TClassInfo& AInfo);

template <class T>
TClass BuildClassInfo(const char* AName, TClass AParent, void (*ADescribe)(TClassBuilder<T>&)) {
  auto* info = new TClassInfo(AName, AParent, std::type_index(typeid(T)));
  info->FactorySet(DefaultFactory<T>());
  TClassBuilder<T> builder(*info);
  ADescribe(builder);
  ClassInfoComplete(*info);
  return info;
}

const TTypeInfo* MakeEnumTypeInfo(const char* AName, std::initializer_list<const char*> ANames);
const TTypeInfo* MakeSetTypeInfo(const char* AName, const TTypeInfo* AElement);
const TTypeInfo* MakeIntegerTypeInfo(const char* AName, size_t ASize, bool ASigned, int64_t AMin, int64_t AMax);
}  // namespace detail

}  // namespace kyx

#define KYX_IMPLEMENT_CLASS(ClassName_)                                                        \
  ::kyx::TClass ClassName_::StaticClass() {                                                    \
    static const ::kyx::TClass info = ::kyx::detail::BuildClassInfo<ClassName_>(              \
        #ClassName_, ClassName_::inherited::StaticClass(), &ClassName_::kyxDescribe);          \
    return info;                                                                               \
  }                                                                                            \
  void ClassName_::kyxDescribe([[maybe_unused]] ::kyx::TClassBuilder<ClassName_>& b)

#define KYX_DECLARE_ENUM_TYPEINFO(Enum_) \
  const ::kyx::TTypeInfo* kyxTypeInfoOf(::kyx::TTypeTag<Enum_>);
#define KYX_ENUM_TYPEINFO(Enum_, ...)                                                   \
  const ::kyx::TTypeInfo* kyxTypeInfoOf(::kyx::TTypeTag<Enum_>) {                       \
    static_assert(std::is_enum_v<Enum_>, #Enum_ " is not an enumeration");              \
    static const ::kyx::TTypeInfo* info = ::kyx::detail::MakeEnumTypeInfo(#Enum_, {__VA_ARGS__}); \
    return info;                                                                        \
  }

#define KYX_DECLARE_SET_TYPEINFO(Set_) KYX_DECLARE_ENUM_TYPEINFO(Set_)
#define KYX_SET_TYPEINFO(Set_)                                                          \
  const ::kyx::TTypeInfo* kyxTypeInfoOf(::kyx::TTypeTag<Set_>) {                        \
    static const ::kyx::TTypeInfo* info =                                               \
        ::kyx::detail::MakeSetTypeInfo(#Set_, ::kyx::TypeInfo<Set_::Element>());        \
    return info;                                                                        \
  }

#define KYX_DECLARE_INTEGER_TYPEINFO(Type_) KYX_DECLARE_ENUM_TYPEINFO(Type_)
#define KYX_INTEGER_TYPEINFO(Type_, Min_, Max_)                                         \
  const ::kyx::TTypeInfo* kyxTypeInfoOf(::kyx::TTypeTag<Type_>) {                       \
    static const ::kyx::TTypeInfo* info = ::kyx::detail::MakeIntegerTypeInfo(          \
        #Type_, sizeof(Type_), std::is_signed_v<std::underlying_type_t<Type_>>, (Min_), (Max_)); \
    return info;                                                                        \
  }
