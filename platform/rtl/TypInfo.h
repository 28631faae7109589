#pragma once
// Run-time type information: class descriptions registered by name, with
// parent, factory and storage aliases. Published properties are added to this
// file's TClassInfo by the property layer.
//
// In the source file of a class declared with KYX_DECLARE_CLASS:
//
//   KYX_IMPLEMENT_CLASS(TFoo) {
//     // `b` is a TClassBuilder<TFoo>& that describes the class
//   }

#include <functional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/rtl/Object.h"

namespace kyx {

class TComponent;

class TClassInfo {
public:
  TClassInfo(std::string AName, TClass AParent, std::type_index AType);

  const std::string& Name() const { return FName; }
  TClass Parent() const { return FParent; }
  std::type_index CppType() const { return FCppType; }
  // True when this class is AClass or derives from it.
  bool InheritsFrom(TClass AClass) const;
  // Creates an instance; nullptr when the class is abstract or has no
  // constructor the factory can call. AOwner is passed to component classes.
  TObject* Create(TComponent* AOwner = nullptr) const;
  bool CanCreate() const { return static_cast<bool>(FFactory); }

  const std::vector<std::string>& Aliases() const { return FAliases; }

  // Filled while the class describes itself.
  void FactorySet(std::function<TObject*(TComponent*)> AFactory) { FFactory = std::move(AFactory); }
  void AliasAdd(std::string AAlias) { FAliases.push_back(std::move(AAlias)); }

private:
  std::string FName;
  TClass FParent;
  std::type_index FCppType;
  std::function<TObject*(TComponent*)> FFactory;
  std::vector<std::string> FAliases;
};

// Registry of classes by name (and alias). Registration is explicit: a class
// is findable by name only after RegisterClass. Names compare case-insensitively.
void RegisterClass(TClass AClass);
void UnRegisterClass(TClass AClass);
// nullptr when no class of that name or alias is registered.
TClass GetClass(std::string_view AName);
// Raises EClassNotFound "Class %s not found" when the name is unknown.
TClass FindClass(std::string_view AName);

template <class T>
class TClassBuilder {
public:
  explicit TClassBuilder(TClassInfo& AInfo) : FInfo(AInfo) {}
  TClassInfo& Info() { return FInfo; }
  TClassBuilder& Alias(std::string AAlias) { FInfo.AliasAdd(std::move(AAlias)); return *this; }

private:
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

template <class T>
TClass BuildClassInfo(const char* AName, TClass AParent, void (*ADescribe)(TClassBuilder<T>&)) {
  auto* info = new TClassInfo(AName, AParent, std::type_index(typeid(T)));
  info->FactorySet(DefaultFactory<T>());
  TClassBuilder<T> builder(*info);
  ADescribe(builder);
  return info;
}
}  // namespace detail

}  // namespace kyx

#define KYX_IMPLEMENT_CLASS(ClassName_)                                                        \
  static void kyx_describe_##ClassName_(::kyx::TClassBuilder<ClassName_>& b);                 \
  ::kyx::TClass ClassName_::StaticClass() {                                                    \
    static const ::kyx::TClass info = ::kyx::detail::BuildClassInfo<ClassName_>(              \
        #ClassName_, ClassName_::inherited::StaticClass(), &kyx_describe_##ClassName_);        \
    return info;                                                                               \
  }                                                                                            \
  static void kyx_describe_##ClassName_([[maybe_unused]] ::kyx::TClassBuilder<ClassName_>& b)
