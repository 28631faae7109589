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

#include <string>

namespace kyx {

class TClassInfo;
using TClass = const TClassInfo*;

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
};

}  // namespace kyx

// Declares the class description accessors; use inside the class body.
#define KYX_DECLARE_CLASS(ClassName_, Parent_)                      \
public:                                                             \
  using inherited = Parent_;                                        \
  static ::kyx::TClass StaticClass();                               \
  ::kyx::TClass ClassType() const override { return StaticClass(); } \
                                                                    \
private:
