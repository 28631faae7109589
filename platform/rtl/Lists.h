#pragma once
// Pointer lists of the run-time class library.
//
// TList holds untyped pointers and reports every non-null pointer that
// enters or leaves it through the virtual Notify (lnAdded, lnExtracted,
// lnDeleted), after the list has changed. TObjectList holds objects and, when
// it owns them, frees an object that is deleted (not one that is extracted).
// TObjectListT<T> is the typed form.
//
//   TObjectListT<TFoo> foos;          // owns its items
//   foos.Add(new TFoo());
//   TFoo* kept = foos.Extract(foos.First());   // not freed: the caller owns it
//
// A list empties itself when destroyed, but C++ only reaches the overrides
// of the class being destroyed: a descendant that overrides Notify and must
// hear its items leave calls Clear() in its own destructor.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/Object.h"

namespace kyx {

enum TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };

class TList : public TObject {
  KYX_DECLARE_CLASS(TList, TObject)
public:
  // The platform's ceiling of a list's count and capacity.
  static constexpr int32_t MaxListSize = 0x7FFFFFFF / 16;

  TList() = default;
  ~TList() override;

  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  // Raises EListError "List count out of bounds (%d)" below 0 or above
  // MaxListSize. Growing fills with nullptr; shrinking deletes from the end.
  void SetCount(int32_t ANewCount);
  int32_t Capacity() const { return FCapacity; }
  // Raises EListError "List capacity out of bounds (%d)" below Count or
  // above MaxListSize.
  void SetCapacity(int32_t ANewCapacity);

  // Index errors raise EListError "List index out of bounds (%d)".
  void* Items(int32_t AIndex) const;
  // Replaces the item: the old one is reported deleted, the new one added.
  void SetItems(int32_t AIndex, void* AItem);
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

  int32_t Add(void* AItem);
  void Insert(int32_t AIndex, void* AItem);
  void Delete(int32_t AIndex);
  // Deletes the first occurrence; returns its former position or -1.
  int32_t Remove(void* AItem);
  // Takes the first occurrence out without deleting it (lnExtracted);
  // returns the item, or nullptr when it is not in the list.
  void* Extract(void* AItem);
  int32_t IndexOf(void* AItem) const;
  // Moves an item; no notification.
  void Move(int32_t ACurIndex, int32_t ANewIndex);
  void Exchange(int32_t AIndex1, int32_t AIndex2);
  // Deletes every item, the last first, and releases the memory.
  virtual void Clear();
  // Removes the nullptr entries.
  void Pack();
  // Sorts with ACompare (negative, 0, positive as for the items' order).
  void Sort(const std::function<int(void*, void*)>& ACompare);

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

protected:
  // Called after the list changed, for non-null items only.
  virtual void Notify(void* APtr, TListNotification AAction);
  [[noreturn]] static void Error(const char* AFormat, int32_t AData);

private:
  void Grow();

  std::vector<void*> FList;
  int32_t FCapacity = 0;
};

class TObjectList : public TList {
  KYX_DECLARE_CLASS(TObjectList, TList)
public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  // Frees the owned objects, the last first.
  ~TObjectList() override;

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  TObject* Items(int32_t AIndex) const { return static_cast<TObject*>(TList::Items(AIndex)); }
  void SetItems(int32_t AIndex, TObject* AObject) { TList::SetItems(AIndex, AObject); }
  TObject* First() const { return static_cast<TObject*>(TList::First()); }
  TObject* Last() const { return static_cast<TObject*>(TList::Last()); }
  int32_t Add(TObject* AObject) { return TList::Add(AObject); }
  void Insert(int32_t AIndex, TObject* AObject) { TList::Insert(AIndex, AObject); }
  int32_t Remove(TObject* AObject) { return TList::Remove(AObject); }
  TObject* Extract(TObject* AObject) { return static_cast<TObject*>(TList::Extract(AObject)); }
  int32_t IndexOf(TObject* AObject) const { return TList::IndexOf(AObject); }
  // Position of the first object of class AClass (or, when not AExact, of a
  // descendant) from AStartAt on; -1 when none.
  int32_t FindInstanceOf(TClass AClass, bool AExact = true, int32_t AStartAt = 0) const;

protected:
  // Frees a deleted object when the list owns its objects, then the inherited.
  void Notify(void* APtr, TListNotification AAction) override;

private:
  bool FOwnsObjects;
};

// Typed access to an object list of T (T derives from TObject).
template <class T>
class TObjectListT : public TObjectList {
public:
  using TObjectList::TObjectList;

  T* Items(int32_t AIndex) const { return Cast(TObjectList::Items(AIndex)); }
  void SetItems(int32_t AIndex, T* AObject) { TObjectList::SetItems(AIndex, AObject); }
  T* First() const { return Cast(TObjectList::First()); }
  T* Last() const { return Cast(TObjectList::Last()); }
  int32_t Add(T* AObject) { return TObjectList::Add(AObject); }
  void Insert(int32_t AIndex, T* AObject) { TObjectList::Insert(AIndex, AObject); }
  int32_t Remove(T* AObject) { return TObjectList::Remove(AObject); }
  T* Extract(T* AObject) { return Cast(TObjectList::Extract(AObject)); }
  int32_t IndexOf(T* AObject) const { return TObjectList::IndexOf(AObject); }

private:
  // The list stores TObject pointers; T may lie at another address within
  // the object when it has several bases.
  static T* Cast(TObject* AObject) { return static_cast<T*>(AObject); }
};

}  // namespace kyx
