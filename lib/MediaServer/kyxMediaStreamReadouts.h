#pragma once
// Readout definitions: the stored list of named readout sets that a real-time
// measurement task carries. Each entry of the task's list either uses a
// shared definition as its template or its own definition, which the entry
// creates when the task sits on a form or data module.
//
//   TkyxMediaStreamReadoutsDefs defs(task);          // owner: the task
//   auto* item = defs.Add();                          // own definition "msrd..."
//   item->TemplateSet(shared);                        // now reads the shared one
//   item->TemplateGet();                              // shared, or the own one
//
// The definitions hold no readout data yet: a readout definition is an empty
// collection item.

#include <string>

#include "lib/Common/kyxNotifyableObjects_Collections.h"
#include "lib/Common/kyxVCLUtils.h"
#include "platform/rtl/Classes.h"

namespace kyx {

class TkyxMediaStreamReadoutDef : public TkyxCollectionItem {
  KYX_DECLARE_CLASS(TkyxMediaStreamReadoutDef, TkyxCollectionItem)
public:
  // Another readout definition is a copy already: there is nothing to copy.
  void AssignTo(TPersistent* ADest) override;
};

class TkyxMediaStreamReadoutsDef : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamReadoutsDef, TComponent)
public:
  using TReadoutDefs = TkyxOwnedCollectionT<TkyxMediaStreamReadoutDef>;

  explicit TkyxMediaStreamReadoutsDef(TComponent* AOwner);
  ~TkyxMediaStreamReadoutsDef() override;
  // Stops relaying the collection's changes before it goes.
  void BeforeDestruction() override;

  TReadoutDefs* ReadoutDefsGet() const { return FReadoutDefs; }
  // Copies AValue's items into the own collection.
  void ReadoutDefsSet(TReadoutDefs* AValue);

  // Another readouts definition takes this one's ReadoutDefs.
  void AssignTo(TPersistent* ADest) override;

  TComponent* GetParentComponent() override;
  bool HasParent() override;
  void SetParentComponent(TComponent* AValue) override;

private:
  // Announces every change of the collection again as this definition's own.
  void ReadoutDefsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                          const std::string& APropertyName);

  TComponent* FParentComponent = nullptr;
  TReadoutDefs* FReadoutDefs = nullptr;
};

class TkyxMediaStreamReadoutsDefsItem : public TkyxCollectionItem {
  KYX_DECLARE_CLASS(TkyxMediaStreamReadoutsDefsItem, TkyxCollectionItem)
public:
  using TLink = TkyxComponent_LinkT<TkyxMediaStreamReadoutsDef>;

  TkyxMediaStreamReadoutsDefsItem() = default;
  ~TkyxMediaStreamReadoutsDefsItem() override;
  // Creates both links.
  void AfterConstruction() override;
  // Frees the own definition, then both links.
  void BeforeDestruction() override;
  // Joins ACollection; then, when the collection's owner is a component that
  // has an owner itself, creates the own definition (owned by that component,
  // stored with it as a sub-component).
  void Create(TCollection* ACollection) override;

  // The template when one is set, else the own definition (may be nil).
  TkyxMediaStreamReadoutsDef* TemplateGet() const;
  void TemplateSet(TkyxMediaStreamReadoutsDef* AValue);
  // Whether Template is stored: only when a template is set.
  bool TemplateStoredGet() const;
  // The own definition, or nil.
  TkyxMediaStreamReadoutsDef* CustomGet() const;

  // The name of the definition TemplateGet returns; empty without one (the
  // platform's display name of a collection item).
  std::string DisplayName() override;

  // Another item takes this one's template and, when both have their own
  // definitions, the content of this one's.
  void AssignTo(TPersistent* ADest) override;

private:
  void LinksFree();

  TLink* FCustomRef = nullptr;
  TLink* FTemplateRef = nullptr;
};

// The task's list of readout definitions; its owner is the task.
class TkyxMediaStreamReadoutsDefs : public TkyxOwnedCollectionT<TkyxMediaStreamReadoutsDefsItem> {
public:
  using TkyxOwnedCollectionT<TkyxMediaStreamReadoutsDefsItem>::TkyxOwnedCollectionT;
};

}  // namespace kyx
