#pragma once
// The root of every graph element: the axes and their lines and texts, the
// header and description, the comments and their links, the selection and
// the pictures. An element has an owner (the graph control, also for the
// sub-layers of an axis), a name that defaults to the owner's property that
// holds it or to its class name, a caption that follows the name until one
// is set, an update counter and a typed copy.
//
//   auto* element = Create<TkyxGraphLayer_AxisLine_Bottom>(graph);
//   element->NameGet();        // "Axis Line Bottom": no property of the graph holds it
//   element->CaptionGet();     // "": the caption follows the explicitly set name
//   element->CaptionSet("X");  // announces "Caption"
//
// Elements are made with Create<T> (or through their class), which runs
// AfterConstruction and so Initialize, and freed with `delete` by their
// owner. Every property setter calls ChangeCheck with the property's name
// after deciding that the value changes and before storing it, then
// announces the name. User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"

namespace kyx {

enum TkyxGraphElementState : uint8_t { kyxgesNone, kyxgesDestroying };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphElementState)

class TkyxGraphElement : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGraphElement, TkyxPersistent)
public:
  // A nil owner fails the consistency check of kyxGraphElement. The owner
  // is not owned by the element.
  explicit TkyxGraphElement(TPersistent* AOwner);
  ~TkyxGraphElement() override;

  // The persistent construction steps, then Initialize.
  void AfterConstruction() override;
  // Copies into ADest through AssignToInternal.
  void AssignTo(TPersistent* ADest) override;

  // Update brackets; they have no effect inside the elements, their owners
  // may test IsUpdating.
  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return FUpdatePendingCount > 0; }

  // Published `Name`: the explicitly set name, else NameDefaultGet. Stored
  // only when it differs from NameDefaultGet.
  std::string NameGet() const;
  void NameSet(const std::string& AValue);
  // The owner's published property that holds the element, split into
  // words, or else the class name without "TkyxGraphLayer_" and then
  // without "TkyxGraph", split into words; computed once.
  std::string NameDefaultGet() const;
  bool NameIsStored() const;

  // `Caption` (published by some subclasses): the explicitly set caption,
  // else CaptionDefaultGet. Setting the current Name clears the explicit
  // caption. Stored only when it differs from CaptionDefaultGet.
  std::string CaptionGet() const;
  virtual void CaptionSet(const std::string& AValue);
  bool CaptionIsStored() const;

  TPersistent* Owner() const { return FOwner; }
  // kyxgesDestroying while the element is being destroyed, else kyxgesNone.
  TkyxGraphElementState StateGet() const;

  // Called by every property setter of the graph elements with the
  // property's name once the value is known to change, before it is
  // stored. Does nothing.
  void ChangeCheck(const std::string& APropertyName) { (void)APropertyName; }

protected:
  // Copies this class's own properties into ADest after calling the
  // inherited copy. ADest must be of the copying class (EInvalidCast
  // otherwise); the base copies nothing.
  virtual void AssignToInternal(TPersistent* ADest);
  // The default of Caption: the explicitly set name (empty when none was set).
  virtual std::string CaptionDefaultGet() const;
  virtual std::string NameDefaultGetInternal() const;
  // Sets the initial property values, as a rule directly in the fields;
  // called once by AfterConstruction. Empty in the base.
  virtual void Initialize();
  // The persistent behaviour, then ChangeCheck.
  void PropertyChanging(const std::string& APropertyName) override;

  // ADest as a T, or EInvalidCast "Invalid class typecast".
  template <class T>
  static T* AssignDestCast(TPersistent* ADest);

private:
  std::string FCaption;
  TPersistent* FOwner;
  std::string FName;
  mutable std::string FNameDefault;
  int32_t FUpdatePendingCount = 0;
};

// Raises EInvalidCast "Invalid class typecast".
[[noreturn]] void GraphElementInvalidCastRaise();

template <class T>
T* TkyxGraphElement::AssignDestCast(TPersistent* ADest) {
  T* dest = dynamic_cast<T*>(ADest);
  if (dest == nullptr) GraphElementInvalidCastRaise();
  return dest;
}

}  // namespace kyx
