#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <cxxabi.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/Assert.h"

namespace kyx {

namespace {



std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

struct TCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareText(a, b) < 0;
  }
};

struct TClassRegistry {
  std::mutex Lock;
  std::map<std::string, TClass, TCaseLess> ByName;
};

TClassRegistry& Registry() {
  static TClassRegistry* r = new TClassRegistry();  // lives to process end: used by static teardown
  return *r;
}

std::string CppName(const std::type_info& ti) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : ti.name();
  // Drop namespaces but keep template arguments intact.
  const auto tpl = name.find('<');
  const auto pos = name.rfind("::", tpl);
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

TOrdType OrdTypeFor(size_t ASize, bool ASigned) {
  switch (ASize) {
    case 1: return ASigned ? otSByte : otUByte;
    case 2: return ASigned ? otSWord : otUWord;
    default: return ASigned ? otSLong : otULong;
  }
}

// Descriptions live to process end: property records and caches point at them.
TTypeInfo* NewTypeInfo(TTypeKind AKind, std::string AName) {
  auto* info = new TTypeInfo();
  info->Kind = AKind;
  info->Name = std::move(AName);
  return info;
}

const TTypeInfo* MakeOrdinal(TTypeKind AKind, const char* AName, TOrdType AOrd, int64_t AMin, int64_t AMax) {
  TTypeInfo* info = NewTypeInfo(AKind, AName);
  info->OrdType = AOrd;
  info->MinValue = AMin;
  info->MaxValue = AMax;
  return info;
}

const TTypeInfo* MakeFloat(const char* AName, TFloatType AFloatType) {
  TTypeInfo* info = NewTypeInfo(tkFloat, AName);
  info->FloatType = AFloatType;
  return info;
}

}  // namespace

// --- Built-in type descriptions ---------------------------------------------------

const TTypeInfo* kyxTypeInfoOf(TTypeTag<bool>) {
  static const TTypeInfo* info = [] {
    TTypeInfo* t = NewTypeInfo(tkEnumeration, "Boolean");
    t->OrdType = otUByte;
    t->MinValue = 0;
    t->MaxValue = 1;
    t->EnumNames = {"False", "True"};
    t->BaseType = t;
    return t;
  }();
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<char>) {
  static const TTypeInfo* info = MakeOrdinal(tkChar, "AnsiChar", otUByte, 0, 255);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<char16_t>) {
  static const TTypeInfo* info = MakeOrdinal(tkWChar, "WideChar", otUWord, 0, 65535);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<signed char>) {
  static const TTypeInfo* info = MakeOrdinal(tkInteger, "ShortInt", otSByte, -128, 127);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned char>) {
  static const TTypeInfo* info = MakeOrdinal(tkInteger, "Byte", otUByte, 0, 255);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<short>) {
  static const TTypeInfo* info = MakeOrdinal(tkInteger, "SmallInt", otSWord, -32768, 32767);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned short>) {
  static const TTypeInfo* info = MakeOrdinal(tkInteger, "Word", otUWord, 0, 65535);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<int>) {
  static const TTypeInfo* info =
      MakeOrdinal(tkInteger, "Integer", otSLong, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned int>) {
  static const TTypeInfo* info = MakeOrdinal(tkInteger, "Cardinal", otULong, 0, std::numeric_limits<uint32_t>::max());
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<long>) {
  static const TTypeInfo* info = MakeOrdinal(tkInt64, "Int64", otSLong, std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max());
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<long long>) { return kyxTypeInfoOf(TTypeTag<long>{}); }
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned long>) {
  // The platform keeps an unsigned 64-bit range as 0 .. -1.
  static const TTypeInfo* info = MakeOrdinal(tkInt64, "UInt64", otULong, 0, -1);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<unsigned long long>) { return kyxTypeInfoOf(TTypeTag<unsigned long>{}); }
const TTypeInfo* kyxTypeInfoOf(TTypeTag<float>) {
  static const TTypeInfo* info = MakeFloat("Single", ftSingle);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<double>) {
  static const TTypeInfo* info = MakeFloat("Double", ftDouble);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TDateTime>) {
  static const TTypeInfo* info = MakeFloat("TDateTime", ftDouble);
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<std::string>) {
  static const TTypeInfo* info = NewTypeInfo(tkUString, "string");
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<Variant>) {
  static const TTypeInfo* info = NewTypeInfo(tkVariant, "Variant");
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TTypeKind>) {
  static const TTypeInfo* info = detail::MakeEnumTypeInfo(
      "TTypeKind", {"tkUnknown", "tkInteger", "tkChar", "tkEnumeration", "tkFloat", "tkString", "tkSet", "tkClass",
                    "tkMethod", "tkWChar", "tkLString", "tkWString", "tkVariant", "tkArray", "tkRecord",
                    "tkInterface", "tkInt64", "tkDynArray", "tkUString", "tkClassRef", "tkPointer", "tkProcedure"});
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TTypeKinds>) {
  static const TTypeInfo* info = detail::MakeSetTypeInfo("TTypeKinds", TypeInfo<TTypeKind>());
  return info;
}
const TTypeInfo* kyxTypeInfoOf(TTypeTag<TFloatType>) {
  static const TTypeInfo* info =
      detail::MakeEnumTypeInfo("TFloatType", {"ftSingle", "ftDouble", "ftExtended", "ftComp", "ftCurr"});
  return info;
}

namespace detail {

const TTypeInfo* MakeEnumTypeInfo(const char* AName, std::initializer_list<const char*> ANames) {
  KYX_ASSERT_MSG(ANames.size() > 0, "An enumeration needs at least one name");
  TTypeInfo* t = NewTypeInfo(tkEnumeration, AName);
  for (const char* n : ANames) t->EnumNames.emplace_back(n);
  const size_t count = t->EnumNames.size();
  t->OrdType = count <= 256 ? otUByte : count <= 65536 ? otUWord : otULong;
  t->MinValue = 0;
  t->MaxValue = static_cast<int64_t>(count) - 1;
  t->BaseType = t;
  return t;
}

const TTypeInfo* MakeSetTypeInfo(const char* AName, const TTypeInfo* AElement) {
  KYX_ASSERT_MSG(AElement && AElement->Kind == tkEnumeration && AElement->MaxValue < 64,
                 "A set needs an enumeration of at most 64 values");
  TTypeInfo* t = NewTypeInfo(tkSet, AName);
  t->CompType = AElement;
  t->OrdType = AElement->MaxValue < 8 ? otUByte : AElement->MaxValue < 16 ? otUWord : otULong;
  return t;
}

const TTypeInfo* MakeIntegerTypeInfo(const char* AName, size_t ASize, bool ASigned, int64_t AMin, int64_t AMax) {
  KYX_ASSERT_MSG(ASize <= 4, "A named integer type holds at most 32 bits");
  return MakeOrdinal(tkInteger, AName, OrdTypeFor(ASize, ASigned), AMin, AMax);
}

void ClassInfoComplete(TClassInfo& AInfo) {
  for (int32_t i = 0; i < AInfo.PropCount(); ++i) {
    const TPropInfo* p = AInfo.Prop(i);
    KYX_ASSERT_MSG(!p->Access->Indexed() || p->Index != NoIndex, "An indexed property needs an index");
  }
}

void RaiseObjectPropClass(const TPropInfo&) { throw EPropertyError("Invalid property value"); }

}  // namespace detail

// --- Enumeration and set helpers ----------------------------------------------------

namespace {

const TTypeInfo* EnumBase(const TTypeInfo* ATypeInfo) {
  return ATypeInfo->BaseType ? ATypeInfo->BaseType : ATypeInfo;
}

bool IsIntegerKind(TTypeKind AKind) {
  return AKind == tkInteger || AKind == tkChar || AKind == tkWChar || AKind == tkInt64;
}

bool ParseInt64(std::string_view AText, int64_t& AValue) {
  AText = TrimBlanks(AText);
  if (!AText.empty() && AText.front() == '+') AText.remove_prefix(1);
  if (AText.empty()) return false;
  const auto r = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  return r.ec == std::errc() && r.ptr == AText.data() + AText.size();
}

}  // namespace

std::string GetEnumName(const TTypeInfo* ATypeInfo, int64_t AValue) {
  KYX_ASSERT(ATypeInfo);
  if (ATypeInfo->Kind == tkEnumeration) {
    const TTypeInfo* base = EnumBase(ATypeInfo);
    if (AValue < 0 || AValue >= static_cast<int64_t>(base->EnumNames.size())) return {};
    return base->EnumNames[static_cast<size_t>(AValue)];
  }
  if (IsIntegerKind(ATypeInfo->Kind)) return std::to_string(AValue);
  return {};
}

int64_t GetEnumValue(const TTypeInfo* ATypeInfo, std::string_view AName) {
  KYX_ASSERT(ATypeInfo);
  if (ATypeInfo->Kind == tkEnumeration) {
    const auto& names = EnumBase(ATypeInfo)->EnumNames;
    for (size_t i = 0; i < names.size(); ++i)
      if (SameText(names[i], AName)) return static_cast<int64_t>(i);
    return -1;
  }
  if (IsIntegerKind(ATypeInfo->Kind)) {
    int64_t value = 0;
    return ParseInt64(AName, value) ? value : -1;
  }
  return -1;
}

int32_t GetEnumNameCount(const TTypeInfo* ATypeInfo) {
  KYX_ASSERT(ATypeInfo && ATypeInfo->Kind == tkEnumeration);
  return static_cast<int32_t>(EnumBase(ATypeInfo)->EnumNames.size());
}

std::string SetToString(const TTypeInfo* ASetTypeInfo, uint64_t AValue, bool ABrackets) {
  KYX_ASSERT(ASetTypeInfo && ASetTypeInfo->Kind == tkSet && ASetTypeInfo->CompType);
  const auto& names = EnumBase(ASetTypeInfo->CompType)->EnumNames;
  std::string result;
  for (size_t i = 0; i < names.size() && i < 64; ++i) {
    if ((AValue & (uint64_t(1) << i)) == 0) continue;
    if (!result.empty()) result += ',';
    result += names[i];
  }
  return ABrackets ? "[" + result + "]" : result;
}

uint64_t StringToSet(const TTypeInfo* ASetTypeInfo, std::string_view AValue) {
  KYX_ASSERT(ASetTypeInfo && ASetTypeInfo->Kind == tkSet && ASetTypeInfo->CompType);
  std::string_view text = TrimBlanks(AValue);
  if (!text.empty() && text.front() == '[') text.remove_prefix(1);
  if (!text.empty() && text.back() == ']') text.remove_suffix(1);
  uint64_t result = 0;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view name = TrimBlanks(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (name.empty()) continue;
    const int64_t ord = GetEnumValue(ASetTypeInfo->CompType, name);
    if (ord < 0) throw EPropertyConvertError("Invalid property element: " + std::string(name));
    result |= uint64_t(1) << ord;
  }
  return result;
}

int32_t OrdTypeSize(TOrdType AOrdType) {
  switch (AOrdType) {
    case otSByte:
    case otUByte: return 1;
    case otSWord:
    case otUWord: return 2;
    default: return 4;
  }
}

// --- Accessors ------------------------------------------------------------------------

namespace {
[[noreturn]] void RaiseAccessorMismatch() {
  throw EPropertyError("Property accessor does not fit the property type");
}
}  // namespace

TPropAccessor::~TPropAccessor() = default;
int64_t TPropAccessor::GetOrd(const TPropInfo&, const TObject*) const { RaiseAccessorMismatch(); }
void TPropAccessor::SetOrd(const TPropInfo&, TObject*, int64_t) const { RaiseAccessorMismatch(); }
double TPropAccessor::GetFloat(const TPropInfo&, const TObject*) const { RaiseAccessorMismatch(); }
void TPropAccessor::SetFloat(const TPropInfo&, TObject*, double) const { RaiseAccessorMismatch(); }
std::string TPropAccessor::GetStr(const TPropInfo&, const TObject*) const { RaiseAccessorMismatch(); }
void TPropAccessor::SetStr(const TPropInfo&, TObject*, const std::string&) const { RaiseAccessorMismatch(); }
TObject* TPropAccessor::GetObject(const TPropInfo&, const TObject*) const { RaiseAccessorMismatch(); }
void TPropAccessor::SetObject(const TPropInfo&, TObject*, TObject*) const { RaiseAccessorMismatch(); }
Variant TPropAccessor::GetVariant(const TPropInfo&, const TObject*) const { RaiseAccessorMismatch(); }
void TPropAccessor::SetVariant(const TPropInfo&, TObject*, const Variant&) const { RaiseAccessorMismatch(); }

TPropStoredProc::~TPropStoredProc() = default;

// --- Class descriptions -----------------------------------------------------------------

TClassInfo::TClassInfo(std::string AName, TClass AParent, std::type_index AType)
    : FName(std::move(AName)), FParent(AParent), FCppType(AType) {
  FTypeInfo.Kind = tkClass;
  FTypeInfo.Name = FName;
  FTypeInfo.ClassType = this;
  FPropCountAll = AParent ? AParent->PropCountAll() : 0;
}

TClassInfo::~TClassInfo() = default;

bool TClassInfo::InheritsFrom(TClass AClass) const {
  for (TClass c = this; c; c = c->Parent())
    if (c == AClass) return true;
  return false;
}

TObject* TClassInfo::Create(TComponent* AOwner) const {
  if (!FFactory) return nullptr;
  TObject* object = FFactory(AOwner);
  try {
    object->AfterConstruction();
  } catch (...) {
    delete object;
    throw;
  }
  return object;
}

TPropInfo& TClassInfo::PropAdd(std::unique_ptr<TPropInfo> AProp, bool AKeepNameIndex) {
  KYX_ASSERT(AProp && AProp->Access);
  for (const auto& own : FProps)
    KYX_ASSERT_MSG(!SameText(own->Name, AProp->Name), "Property declared twice in one class");
  AProp->DeclaringClass = this;
  if (!AKeepNameIndex) {
    const TPropInfo* inherited = FParent ? GetPropInfo(FParent, AProp->Name) : nullptr;
    AProp->NameIndex = inherited ? inherited->NameIndex : FPropCountAll++;
    // A redeclaration keeps the inherited default unless it declares its own
    // (or NoDefault).
    if (inherited) AProp->Default = inherited->Default;
  } else if (AProp->NameIndex >= FPropCountAll) {
    FPropCountAll = AProp->NameIndex + 1;
  }
  FProps.push_back(std::move(AProp));
  return *FProps.back();
}

void RegisterClass(TClass AClass) {
  if (!AClass) return;
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.ByName[AClass->Name()] = AClass;
  for (const auto& alias : AClass->Aliases()) r.ByName[alias] = AClass;
}

void UnRegisterClass(TClass AClass) {
  if (!AClass) return;
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  for (auto it = r.ByName.begin(); it != r.ByName.end();)
    it = it->second == AClass ? r.ByName.erase(it) : std::next(it);
}

TClass GetClass(std::string_view AName) {
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  const auto it = r.ByName.find(std::string(AName));
  return it == r.ByName.end() ? nullptr : it->second;
}

TClass FindClass(std::string_view AName) {
  if (TClass c = GetClass(AName)) return c;
  throw EClassNotFound("Class " + std::string(AName) + " not found");
}

// --- Property lookup ---------------------------------------------------------------------

const TPropInfo* GetPropInfo(TClass AClass, std::string_view AName) {
  for (TClass c = AClass; c; c = c->Parent())
    for (int32_t i = 0; i < c->PropCount(); ++i)
      if (SameText(c->Prop(i)->Name, AName)) return c->Prop(i);
  return nullptr;
}

const TPropInfo* GetPropInfo(const TObject* AInstance, std::string_view AName) {
  return AInstance ? GetPropInfo(AInstance->ClassType(), AName) : nullptr;
}

std::vector<const TPropInfo*> GetPropInfos(TClass AClass) {
  std::vector<const TPropInfo*> slots(AClass ? static_cast<size_t>(AClass->PropCountAll()) : 0, nullptr);
  for (TClass c = AClass; c; c = c->Parent())
    for (int32_t i = 0; i < c->PropCount(); ++i) {
      const TPropInfo* p = c->Prop(i);
      if (p->NameIndex >= 0 && static_cast<size_t>(p->NameIndex) < slots.size() && !slots[p->NameIndex])
        slots[p->NameIndex] = p;
    }
  slots.erase(std::remove(slots.begin(), slots.end(), nullptr), slots.end());
  return slots;
}

bool IsStoredProp(const TObject* AInstance, const TPropInfo* AProp) {
  KYX_ASSERT(AProp);
  if (AProp->StoredProc) {
    KYX_ASSERT(AInstance && AInstance->InheritsFrom(AProp->DeclaringClass));
    return AProp->StoredProc->IsStored(AInstance);
  }
  return AProp->StoredFlag;
}

bool IsPublishedProp(TClass AClass, std::string_view AName) { return GetPropInfo(AClass, AName) != nullptr; }

namespace {

const TPropInfo* FindProp(const TObject* AInstance, std::string_view AName) {
  KYX_ASSERT(AInstance);
  const TPropInfo* p = GetPropInfo(AInstance, AName);
  if (!p) throw EPropertyError("Unknown property: " + std::string(AName));
  return p;
}

[[noreturn]] void RaiseKind(const TPropInfo* AProp) {
  throw EPropertyError("Invalid property type: " + AProp->PropType()->Name);
}

// Every access goes through here: the accessors cast the instance to the
// declaring class, so a foreign instance must never reach them.
void CheckInstance(const TObject* AInstance, const TPropInfo* AProp) {
  KYX_ASSERT(AProp && AInstance);
  KYX_ASSERT_MSG(AInstance->InheritsFrom(AProp->DeclaringClass), "Property of another class");
}

const TPropInfo* ForRead(const TObject* AInstance, const TPropInfo* AProp) {
  CheckInstance(AInstance, AProp);
  if (!AProp->Access->Readable()) throw EPropWriteOnly("Property " + AProp->Name + " is write-only");
  return AProp;
}

const TPropInfo* ForWrite(const TObject* AInstance, const TPropInfo* AProp) {
  CheckInstance(AInstance, AProp);
  if (!AProp->Access->Writable()) throw EPropReadOnly("Property " + AProp->Name + " is read-only");
  return AProp;
}

bool IsOrdinal(TTypeKind AKind) { return tkOrdinals.Contains(AKind); }

bool IsBooleanType(const TTypeInfo* ATypeInfo) {
  return ATypeInfo->Kind == tkEnumeration && EnumBase(ATypeInfo) == TypeInfo<bool>();
}

bool IsUInt64Type(const TTypeInfo* ATypeInfo) {
  return ATypeInfo->Kind == tkInt64 && ATypeInfo->MinValue == 0 && ATypeInfo->MaxValue == -1;
}

int64_t RangeChecked(const TTypeInfo* ATypeInfo, int64_t AValue) {
  if (AValue < ATypeInfo->MinValue || AValue > ATypeInfo->MaxValue) throw ERangeError("Range check error");
  return AValue;
}

}  // namespace

TTypeKind PropType(const TObject* AInstance, std::string_view AName) {
  return FindProp(AInstance, AName)->PropType()->Kind;
}

// --- Property access ---------------------------------------------------------------------

int64_t GetOrdProp(const TObject* AInstance, const TPropInfo* AProp) {
  ForRead(AInstance, AProp);
  if (!IsOrdinal(AProp->PropType()->Kind)) RaiseKind(AProp);
  return AProp->Access->GetOrd(*AProp, AInstance);
}

void SetOrdProp(TObject* AInstance, const TPropInfo* AProp, int64_t AValue) {
  ForWrite(AInstance, AProp);
  if (!IsOrdinal(AProp->PropType()->Kind)) RaiseKind(AProp);
  AProp->Access->SetOrd(*AProp, AInstance, AValue);
}

int64_t GetInt64Prop(const TObject* AInstance, const TPropInfo* AProp) {
  ForRead(AInstance, AProp);
  const TTypeKind kind = AProp->PropType()->Kind;
  if (kind != tkInt64 && !IsOrdinal(kind)) RaiseKind(AProp);
  return AProp->Access->GetOrd(*AProp, AInstance);
}

void SetInt64Prop(TObject* AInstance, const TPropInfo* AProp, int64_t AValue) {
  ForWrite(AInstance, AProp);
  const TTypeKind kind = AProp->PropType()->Kind;
  if (kind != tkInt64 && !IsOrdinal(kind)) RaiseKind(AProp);
  AProp->Access->SetOrd(*AProp, AInstance, AValue);
}

double GetFloatProp(const TObject* AInstance, const TPropInfo* AProp) {
  ForRead(AInstance, AProp);
  if (AProp->PropType()->Kind != tkFloat) RaiseKind(AProp);
  return AProp->Access->GetFloat(*AProp, AInstance);
}

void SetFloatProp(TObject* AInstance, const TPropInfo* AProp, double AValue) {
  ForWrite(AInstance, AProp);
  if (AProp->PropType()->Kind != tkFloat) RaiseKind(AProp);
  AProp->Access->SetFloat(*AProp, AInstance, AValue);
}

std::string GetStrProp(const TObject* AInstance, const TPropInfo* AProp) {
  ForRead(AInstance, AProp);
  if (!tkStrings.Contains(AProp->PropType()->Kind)) RaiseKind(AProp);
  return AProp->Access->GetStr(*AProp, AInstance);
}

void SetStrProp(TObject* AInstance, const TPropInfo* AProp, const std::string& AValue) {
  ForWrite(AInstance, AProp);
  if (!tkStrings.Contains(AProp->PropType()->Kind)) RaiseKind(AProp);
  AProp->Access->SetStr(*AProp, AInstance, AValue);
}

TObject* GetObjectProp(const TObject* AInstance, const TPropInfo* AProp) {
  ForRead(AInstance, AProp);
  if (AProp->PropType()->Kind != tkClass) RaiseKind(AProp);
  return AProp->Access->GetObject(*AProp, AInstance);
}

void SetObjectProp(TObject* AInstance, const TPropInfo* AProp, TObject* AValue) {
  ForWrite(AInstance, AProp);
  if (AProp->PropType()->Kind != tkClass) RaiseKind(AProp);
  AProp->Access->SetObject(*AProp, AInstance, AValue);
}

Variant GetVariantProp(const TObject* AInstance, const TPropInfo* AProp) {
  ForRead(AInstance, AProp);
  if (AProp->PropType()->Kind != tkVariant) RaiseKind(AProp);
  return AProp->Access->GetVariant(*AProp, AInstance);
}

void SetVariantProp(TObject* AInstance, const TPropInfo* AProp, const Variant& AValue) {
  ForWrite(AInstance, AProp);
  if (AProp->PropType()->Kind != tkVariant) RaiseKind(AProp);
  AProp->Access->SetVariant(*AProp, AInstance, AValue);
}

Variant GetPropValue(const TObject* AInstance, const TPropInfo* AProp, bool APreferStrings) {
  ForRead(AInstance, AProp);
  const TTypeInfo* type = AProp->PropType();
  const TPropAccessor& access = *AProp->Access;
  switch (type->Kind) {
    case tkInteger:
    case tkChar:
    case tkWChar: {
      const int64_t v = access.GetOrd(*AProp, AInstance);
      if (type->OrdType == otULong) return Variant(static_cast<uint32_t>(v));
      return Variant(static_cast<int32_t>(v));
    }
    case tkEnumeration: {
      const int64_t v = access.GetOrd(*AProp, AInstance);
      if (IsBooleanType(type)) return Variant(v != 0);
      if (APreferStrings) return Variant(GetEnumName(type, v));
      return Variant(static_cast<int32_t>(v));
    }
    case tkSet: {
      const int64_t v = access.GetOrd(*AProp, AInstance);
      if (APreferStrings) return Variant(SetToString(type, static_cast<uint64_t>(v)));
      return Variant(static_cast<int32_t>(v));
    }
    case tkInt64: {
      const int64_t v = access.GetOrd(*AProp, AInstance);
      if (IsUInt64Type(type)) return Variant(static_cast<uint64_t>(v));
      return Variant(v);
    }
    case tkFloat: {
      const double v = access.GetFloat(*AProp, AInstance);
      if (type == TypeInfo<TDateTime>()) return Variant(TDateTime(v));
      return Variant(v);
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      return Variant(access.GetStr(*AProp, AInstance));
    case tkVariant:
      return access.GetVariant(*AProp, AInstance);
    default:
      RaiseKind(AProp);
  }
}

void SetPropValue(TObject* AInstance, const TPropInfo* AProp, const Variant& AValue) {
  ForWrite(AInstance, AProp);
  const TTypeInfo* type = AProp->PropType();
  const TPropAccessor& access = *AProp->Access;
  switch (type->Kind) {
    case tkInteger:
    case tkChar:
    case tkWChar:
      access.SetOrd(*AProp, AInstance, RangeChecked(type, AValue.AsInt64()));
      return;
    case tkEnumeration: {
      if (IsBooleanType(type)) {
        access.SetOrd(*AProp, AInstance, AValue.AsBoolean() ? 1 : 0);
        return;
      }
      if (VarIsStr(AValue)) {
        const int64_t v = GetEnumValue(type, AValue.RawString());
        if (v < 0) throw EPropertyConvertError("Invalid enumeration value: " + AValue.RawString());
        access.SetOrd(*AProp, AInstance, v);
        return;
      }
      access.SetOrd(*AProp, AInstance, RangeChecked(type, AValue.AsInt64()));
      return;
    }
    case tkSet: {
      if (VarIsStr(AValue)) {
        access.SetOrd(*AProp, AInstance, static_cast<int64_t>(StringToSet(type, AValue.RawString())));
        return;
      }
      const int64_t v = AValue.AsInt64();
      const int64_t members = type->CompType->MaxValue + 1;
      if (v < 0 || (members < 63 && v >= (int64_t(1) << members))) throw ERangeError("Range check error");
      access.SetOrd(*AProp, AInstance, v);
      return;
    }
    case tkInt64:
      access.SetOrd(*AProp, AInstance,
                    IsUInt64Type(type) ? static_cast<int64_t>(AValue.AsUInt64()) : AValue.AsInt64());
      return;
    case tkFloat:
      access.SetFloat(*AProp, AInstance, AValue.AsDouble());
      return;
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      access.SetStr(*AProp, AInstance, VarToStr(AValue));
      return;
    case tkVariant:
      access.SetVariant(*AProp, AInstance, AValue);
      return;
    default:
      RaiseKind(AProp);
  }
}

int64_t GetOrdProp(const TObject* AInstance, std::string_view AName) {
  return GetOrdProp(AInstance, FindProp(AInstance, AName));
}
void SetOrdProp(TObject* AInstance, std::string_view AName, int64_t AValue) {
  SetOrdProp(AInstance, FindProp(AInstance, AName), AValue);
}
double GetFloatProp(const TObject* AInstance, std::string_view AName) {
  return GetFloatProp(AInstance, FindProp(AInstance, AName));
}
void SetFloatProp(TObject* AInstance, std::string_view AName, double AValue) {
  SetFloatProp(AInstance, FindProp(AInstance, AName), AValue);
}
std::string GetStrProp(const TObject* AInstance, std::string_view AName) {
  return GetStrProp(AInstance, FindProp(AInstance, AName));
}
void SetStrProp(TObject* AInstance, std::string_view AName, const std::string& AValue) {
  SetStrProp(AInstance, FindProp(AInstance, AName), AValue);
}
TObject* GetObjectProp(const TObject* AInstance, std::string_view AName) {
  return GetObjectProp(AInstance, FindProp(AInstance, AName));
}
void SetObjectProp(TObject* AInstance, std::string_view AName, TObject* AValue) {
  SetObjectProp(AInstance, FindProp(AInstance, AName), AValue);
}
int64_t GetInt64Prop(const TObject* AInstance, std::string_view AName) {
  return GetInt64Prop(AInstance, FindProp(AInstance, AName));
}
void SetInt64Prop(TObject* AInstance, std::string_view AName, int64_t AValue) {
  SetInt64Prop(AInstance, FindProp(AInstance, AName), AValue);
}
Variant GetVariantProp(const TObject* AInstance, std::string_view AName) {
  return GetVariantProp(AInstance, FindProp(AInstance, AName));
}
void SetVariantProp(TObject* AInstance, std::string_view AName, const Variant& AValue) {
  SetVariantProp(AInstance, FindProp(AInstance, AName), AValue);
}
Variant GetPropValue(const TObject* AInstance, std::string_view AName, bool APreferStrings) {
  return GetPropValue(AInstance, FindProp(AInstance, AName), APreferStrings);
}
void SetPropValue(TObject* AInstance, std::string_view AName, const Variant& AValue) {
  SetPropValue(AInstance, FindProp(AInstance, AName), AValue);
}

// --- TObject -------------------------------------------------------------

TObject::~TObject() = default;

void* TObject::operator new(std::size_t ASize) { return ::operator new(ASize); }

void TObject::operator delete(TObject* AObject, std::destroying_delete_t) {
  try {
    AObject->BeforeDestruction();
  } catch (const std::exception& e) {
    // Deallocation cannot raise, and going on would free an object that still
    // refuses to go (an interfaced part with references left, say).
    std::fprintf(stderr, "%s: %s\n", AObject->ClassName().c_str(), e.what());
    std::abort();
  }
  // The allocation starts at the most derived object, which need not be where
  // the TObject part lies.
  void* memory = dynamic_cast<void*>(AObject);
  AObject->~TObject();
  ::operator delete(memory);
}

void TObject::operator delete(void* AMemory) noexcept { ::operator delete(AMemory); }

TClass TObject::StaticClass() {
  static const TClass info = new TClassInfo("TObject", nullptr, std::type_index(typeid(TObject)));
  return info;
}

TClass TObject::ClassType() const { return StaticClass(); }

std::string TObject::ClassName() const {
  const TClass cls = ClassType();
  if (cls->CppType() == std::type_index(typeid(*this))) return cls->Name();
  return CppName(typeid(*this));
}

bool TObject::InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }

}  // namespace kyx
