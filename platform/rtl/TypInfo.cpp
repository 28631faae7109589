#include "platform/rtl/TypInfo.h"

#include <algorithm>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

struct TCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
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

}  // namespace

TClassInfo::TClassInfo(std::string AName, TClass AParent, std::type_index AType)
    : FName(std::move(AName)), FParent(AParent), FCppType(AType) {}

bool TClassInfo::InheritsFrom(TClass AClass) const {
  for (TClass c = this; c; c = c->Parent())
    if (c == AClass) return true;
  return false;
}

TObject* TClassInfo::Create(TComponent* AOwner) const { return FFactory ? FFactory(AOwner) : nullptr; }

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

// --- TObject -------------------------------------------------------------

TObject::~TObject() = default;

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
