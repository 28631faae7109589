#pragma once
// Root of every class of the component library and of the application.
//
// A class that wants a name, a registered factory or published properties
// declares itself with KYX_DECLARE_CLASS in its body and describes itself with
// KYX_IMPLEMENT_CLASS in its source file (see TypInfo.h):
//
//   class TFoo : public TComponent {
//     KYX_DECLARE_CLASS(TFoo, TComponent)
//   public:
//     ...
//   };
//
// Objects are not copyable: identity matters (free notifications, owners).

#include <cstddef>
#include <new>
#include <string>

namespace kyx {

class TClassInfo;
using TClass = const TClassInfo*;
template <class T>
class TClassBuilder;

class TObject {
public:
  TObject() = default;
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  // The class description of TObject itself.
  static TClass StaticClass();
  // The most derived class that declared itself; classes without a
  // declaration report their closest declared ancestor.
  virtual TClass ClassType() const;
  // The name of the most derived class: the declared name when the most
  // derived class declared itself, else the C++ name without namespaces.
  std::string ClassName() const;
  // True when this object's class is AClass or derives from it.
  bool InheritsFrom(TClass AClass) const;

  // Called by Create<T> once the constructors have run, and by `delete`
  // before any destructor runs, while every override can still be reached.
  // Overrides call the inherited one.
  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // `delete` goes through BeforeDestruction; an exception from it ends the
  // process, since deallocation cannot raise. Objects destroyed without
  // `delete` (on the stack, as members, by make_shared) skip it; classes that
  // must do their work in any case also do it in their destructor. Classes of
  // this tree must not be over-aligned, since the memory is released with the
  // ordinary deallocation.
  static void* operator new(std::size_t ASize);
  static void* operator new(std::size_t, void* APlace) noexcept { return APlace; }
  void operator delete(TObject* AObject, std::destroying_delete_t);
  // Releases the memory of an object whose constructor failed.
  static void operator delete(void* AMemory) noexcept;
};

// Constructs an object and runs its AfterConstruction, as creating an object
// of the original platform does.
template <class T, class... Args>
T* Create(Args&&... AArgs) {
  T* object = new T(static_cast<Args&&>(AArgs)...);
  try {
    object->AfterConstruction();
  } catch (...) {
    delete object;
    throw;
  }
  return object;
}

}  // namespace kyx

// Declares the class description accessors; use inside the class body.
#define KYX_DECLARE_CLASS(ClassName_, Parent_)                      \
public:                                                             \
  using inherited = Parent_;                                        \
  static ::kyx::TClass StaticClass();                               \
  ::kyx::TClass ClassType() const override { return StaticClass(); } \
                                                                    \
private:                                                            \
  /* a member, so that the description may name private accessors */ \
  static void kyxDescribe(::kyx::TClassBuilder<ClassName_>& b);     \
                                                                    \
private:
