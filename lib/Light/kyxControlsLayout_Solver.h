#pragma once
// The placement solver of the control layouts (kyxControlsLayout.h): turns
// the attached links into control positions.
//
// Every control that is master or slave of an attached link has a geometry
// handler (TkyxControlsGeometryHandler) that hooks the control's window
// procedure, so that a move or resize of a master re-lays out its slaves.
// The handlers live in one process-wide list (GeometryHandlersGet) that
// batches invalidations and, at the end of the outermost batch, solves the
// pending controls by propagating rectangle anchor points
// (TkyxControlLayoutAlignInfo) from masters to slaves until nothing changes.
// Controls that cannot be placed are named in one "Circular references!"
// message box.
//
//   TkyxControlsGeometryHandlers* handlers = GeometryHandlersGet();
//   handlers->BeginUpdate();
//   ... links change ...
//   handlers->EndUpdate();       // one pass over everything invalidated
//
// Lengths become pixels through MillimetersToPixels (kyxMillimeters.h);
// ZoomSet re-lays out everything through LayoutsRefresh.
//
// Main thread only; the lists take no lock. A handler's lock counter guards
// against the solver's own moves and resizes invalidating it again.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TWinControl;
class TComponent;
struct TMessage;
class TkyxControlsLayoutLink;
class TkyxComponentFreeNotifyDispatcher;
class TkyxControlsGeometryHandler;
class TkyxControlsGeometryHandlers;

// The corners and edge centres of a rectangle, and the four edges alone
// (the custom anchors carry one coordinate each: Left/RightCustom an x,
// Top/BottomCustom a y).
enum TkyxControlsLayoutLinkRectAnchor : uint8_t {
  cllraLeftCenter,
  cllraRightCenter,
  cllraTopCenter,
  cllraBottomCenter,
  cllraLeftTop,
  cllraLeftBottom,
  cllraRightTop,
  cllraRightBottom,
  cllraLeftCustom,
  cllraRightCustom,
  cllraTopCustom,
  cllraBottomCustom
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxControlsLayoutLinkRectAnchor)
inline constexpr int32_t CkyxControlsLayoutLinkRectAnchorCount = cllraBottomCustom + 1;
using TkyxControlsLayoutLinkRectAnchors = TSet<TkyxControlsLayoutLinkRectAnchor>;
// Points by anchor, in pixels of the control's parent.
using TkyxControlsLayoutLinkRect = std::array<TPoint, CkyxControlsLayoutLinkRectAnchorCount>;

// The working record of one control's placement in a pass. An anchor once
// known keeps its point until the record is invalidated: the first definition
// wins, so a centre anchor with an odd size still gives exactly that size.
class TkyxControlLayoutAlignInfo : public TObject {
  KYX_DECLARE_CLASS(TkyxControlLayoutAlignInfo, TObject)
public:
  explicit TkyxControlLayoutAlignInfo(TkyxControlsGeometryHandler* AHandler);

  TkyxControlsGeometryHandler* Handler() const { return FHandler; }
  TWinControl* Control() const;
  // Placed in this pass.
  bool Aligned() const { return FAligned; }
  // 0 = not set yet; the first non-zero value wins.
  int32_t Height() const { return FHeight; }
  int32_t Width() const { return FWidth; }
  // The parent the control will get; nullptr = not set yet.
  TWinControl* Parent() const { return FParent; }
  void ParentSet(TWinControl* AValue) { FParent = AValue; }
  const TkyxControlsLayoutLinkRect& Rect() const { return FRect; }
  TkyxControlsLayoutLinkRectAnchors RectAnchors() const { return FRectAnchors; }
  // The known anchors in the order they became known.
  const std::vector<TkyxControlsLayoutLinkRectAnchor>& RectAnchorsArray() const { return FRectAnchorsArray; }

  // Makes the record empty.
  void Invalidate();
  // No anchor, no size, no parent, not aligned.
  bool IsEmpty() const;
  // LeftTop and RightBottom are known.
  bool IsRectDefined() const;
  // The rectangle and the parent are known.
  bool IsCompletelyDefined() const;

  // Records an anchor (nothing when it is known already) and everything that
  // follows from it: its edges, the corners of known edges, and the points
  // that a known height or width gives.
  void RectPointSet(TkyxControlsLayoutLinkRectAnchor ARectAnchor, int32_t AX, int32_t AY);
  // The anchors that the height (width) gives from one known anchor; whether
  // the rectangle is defined afterwards.
  bool RectByHeightSet(TkyxControlsLayoutLinkRectAnchor ARectAnchor, TPoint APoint);
  bool RectByWidthSet(TkyxControlsLayoutLinkRectAnchor ARectAnchor, TPoint APoint);
  // Sets the height (width) when it is not set and AValue is not 0, then
  // replays the known anchors through it.
  void HeightSet(int32_t AValue);
  void WidthSet(int32_t AValue);

  // Applies one link whose master's record is AMasterAlign to this (the
  // slave's) record.
  void LinkRefresh(TkyxControlLayoutAlignInfo* AMasterAlign, TkyxControlsLayoutLink* AMasterLink);
  // Applies every master link whose master has a handler, then the replays.
  void Recalc();
  // Takes the edges still missing from the control's own bounds.
  void RectByControlSet();
  // Moves the control to its rectangle once the record is complete.
  void Align();
  // The master's known anchor as a point in its client coordinates, shifted
  // by the master's own client adjustment (a group box's caption); false when
  // the master's LeftTop is not known yet.
  bool MasterClientPointGet(TkyxControlsLayoutLinkRectAnchor AAnchor, TPoint& APoint) const;

private:
  using TRectBySize = bool (TkyxControlLayoutAlignInfo::*)(TkyxControlsLayoutLinkRectAnchor, TPoint);
  // RectByHeightSet or RectByWidthSet over the known anchors until the
  // rectangle is defined.
  void Replay(TRectBySize ARectBySet);
  void HeightReplay();
  void WidthReplay();
  // Copies the master's AMasterAnchor (for an inside link in the master's
  // client coordinates) to this record's ASlaveAnchor shifted by (ADX, ADY).
  void AnchorCopy(TkyxControlLayoutAlignInfo* AMasterAlign, bool AInside, TkyxControlsLayoutLinkRectAnchor ASlaveAnchor,
                  TkyxControlsLayoutLinkRectAnchor AMasterAnchor, int32_t ADX, int32_t ADY);

  bool FAligned = false;
  TkyxControlsGeometryHandler* FHandler;
  int32_t FHeight = 0;
  int32_t FWidth = 0;
  TWinControl* FParent = nullptr;
  TkyxControlsLayoutLinkRect FRect{};
  TkyxControlsLayoutLinkRectAnchors FRectAnchors;
  std::vector<TkyxControlsLayoutLinkRectAnchor> FRectAnchorsArray;
};

// A list of links (not owning them) that reports every addition and removal.
class TkyxControlsGeometryHandlerLinks : public TObject {
  KYX_DECLARE_CLASS(TkyxControlsGeometryHandlerLinks, TObject)
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TkyxControlsLayoutLink* Items(int32_t AIndex) const { return FItems[size_t(AIndex)]; }
  bool Empty() const { return FItems.empty(); }
  const std::vector<TkyxControlsLayoutLink*>& List() const { return FItems; }
  // Appends; OnChanged.
  void Add(TkyxControlsLayoutLink* ALink);
  // Removes the first occurrence (nothing when absent); OnChanged.
  void Remove(TkyxControlsLayoutLink* ALink);
  // Removes every link; OnChanged once when there were any.
  void Clear();

  const TNotifyEvent& OnChanged() const { return FOnChanged; }
  void OnChangedSet(const TNotifyEvent& AValue) { FOnChanged = AValue; }

private:
  void Changed();

  std::vector<TkyxControlsLayoutLink*> FItems;
  TNotifyEvent FOnChanged;
};

// The geometry handler of one control that takes part in attached links.
class TkyxControlsGeometryHandler : public TObject {
  KYX_DECLARE_CLASS(TkyxControlsGeometryHandler, TObject)
public:
  // Watches AControl's free notification (assertion failure without one).
  TkyxControlsGeometryHandler(TkyxControlsGeometryHandlers* AOwner, TWinControl* AControl);
  // Clears the control (puts its window procedure back), frees the record,
  // the lists and the dispatcher, and leaves the pending list.
  ~TkyxControlsGeometryHandler() override;

  TkyxControlsGeometryHandlers* Owner() const { return FOwner; }
  TWinControl* Control() const { return FControl; }
  TkyxControlLayoutAlignInfo* AlignInfo() const { return FAlignInfo; }
  // The attached links in which this control is the slave (its masters) and
  // those in which it is the master (its slaves), in the order they came.
  TkyxControlsGeometryHandlerLinks* Masters() const { return FMasters; }
  TkyxControlsGeometryHandlerLinks* Slaves() const { return FSlaves; }

  // The handler's window procedure is installed. Attaching fails quietly when
  // another object holds the control's window procedure; detaching puts the
  // saved one back when the handler's is still installed, and forgets both
  // link lists.
  bool Attached() const { return FAttached; }
  void AttachedSet(bool AValue);
  // The raised combo-box font flag of a scaled combo box.
  bool ComboboxFontSetCalled() const { return FComboboxFontSetCalled; }

  // Pending placement: joins the pending list with an empty record, and with
  // ARecursive the handlers of its slaves too. Nothing while locked, while
  // the record is empty already or while the control is being destroyed.
  void Invalidate(bool ARecursive);
  bool Locked() const { return FLockCount != 0; }
  void Lock() { ++FLockCount; }
  void Unlock() { --FLockCount; }

  // Takes the control's own size for the edges that no valid master link
  // pins; the number of anchors that became known.
  int32_t SizeFromControl();

private:
  void ControlSet(TWinControl* AValue);
  void LinksChanged(TObject* Sender);
  void WndProc(TMessage& AMessage);
  void ComponentFree(TObject* Sender, TComponent* AComponent);
  bool IsComboBox() const;
  bool IsComboBoxScaled() const;

  TkyxControlsGeometryHandlers* FOwner;
  TkyxControlLayoutAlignInfo* FAlignInfo = nullptr;
  bool FAttached = false;
  TWinControl* FControl = nullptr;
  TkyxControlsGeometryHandlerLinks* FMasters = nullptr;
  TkyxControlsGeometryHandlerLinks* FSlaves = nullptr;
  int32_t FLockCount = 0;
  TMethod<void(TMessage&)> FWndProcDefault;
  bool FComboboxFontSetCalled = false;
  bool FDetaching = false;
  TkyxComponentFreeNotifyDispatcher* FFreeNotifyDispatcher = nullptr;
};

// Raises a handler's lock counter for the life of the scope (nothing for
// nullptr).
class TkyxControlsGeometryHandlerLock {
public:
  explicit TkyxControlsGeometryHandlerLock(TkyxControlsGeometryHandler* AHandler) : FHandler(AHandler) {
    if (FHandler) FHandler->Lock();
  }
  ~TkyxControlsGeometryHandlerLock() {
    if (FHandler) FHandler->Unlock();
  }
  TkyxControlsGeometryHandlerLock(const TkyxControlsGeometryHandlerLock&) = delete;
  TkyxControlsGeometryHandlerLock& operator=(const TkyxControlsGeometryHandlerLock&) = delete;

private:
  TkyxControlsGeometryHandler* FHandler;
};

// The handlers whose placement is pending, in the order they were
// invalidated, each once.
class TkyxControlsGeometryHandlersInvalidations : public TObject {
  KYX_DECLARE_CLASS(TkyxControlsGeometryHandlersInvalidations, TObject)
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TkyxControlsGeometryHandler* Items(int32_t AIndex) const { return FItems[size_t(AIndex)]; }
  void AddUnique(TkyxControlsGeometryHandler* AHandler);
  // Whether a pending handler has AControl.
  bool Exists(TWinControl* AControl) const;
  void RemoveExisting(TkyxControlsGeometryHandler* AHandler);
  void Delete(int32_t AIndex);
  void Clear() { FItems.clear(); }

private:
  std::vector<TkyxControlsGeometryHandler*> FItems;
};

// The one process-wide list of geometry handlers; owns them.
class TkyxControlsGeometryHandlers : public TObject {
  KYX_DECLARE_CLASS(TkyxControlsGeometryHandlers, TObject)
public:
  TkyxControlsGeometryHandlers();
  ~TkyxControlsGeometryHandlers() override;

  int32_t Count() const { return int32_t(FItems.size()); }
  TkyxControlsGeometryHandler* Items(int32_t AIndex) const { return FItems[size_t(AIndex)]; }
  TkyxControlsGeometryHandlersInvalidations* Invalidations() const { return FInvalidations; }

  // Batches: the outermost EndUpdate runs one Update (never one inside Update).
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  // Runs ABody inside one batch (BeginUpdate; try ... finally EndUpdate).
  template <class F>
  void Batch(F&& ABody) {
    BeginUpdate();
    try {
      ABody();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  // Solves the pending handlers; names those it cannot place in a
  // "Circular references!" box; empties the pending list.
  void Update();

  bool Find(TWinControl* AControl, TkyxControlsGeometryHandler*& AHandler) const;
  // -1 for nullptr, a control being destroyed or one without handler.
  int32_t IndexOf(TWinControl* AControl) const;
  // Recursive invalidation of AControl's handler, when it has one.
  void Invalidate(TWinControl* AControl);
  // Deletes and frees AControl's handler.
  void ControlRemove(TWinControl* AControl);
  // A link became attached (removed): it joins (leaves) its master's and
  // slave's handlers, made (freed) as needed.
  void LinkAdd(TkyxControlsLayoutLink* ALink);
  void LinkRemove(TkyxControlsLayoutLink* ALink);

  // Deletes and frees AHandler (its control went or lost its last link).
  void HandlerDelete(TkyxControlsGeometryHandler* AHandler);

private:
  TkyxControlsGeometryHandler* HandlerFindOrCreate(TWinControl* AControl);

  std::vector<TkyxControlsGeometryHandler*> FItems;
  int32_t FUpdateCount = 0;
  TkyxControlsGeometryHandlersInvalidations* FInvalidations;
};

// The handlers list, made on first call; it lives until the module ends.
TkyxControlsGeometryHandlers* GeometryHandlersGet();
// Frees the handlers list (the module's end); the next GeometryHandlersGet
// makes a new one.
void GeometryHandlersFree();

// After a zoom change: drops the density cache, re-lays out every attached
// control in one pass and fires OnActivate of every active layout.
void LayoutsRefresh();

// Runs ABody inside one batch of the handlers list.
template <class F>
void GeometryHandlersBatch(F&& ABody) {
  GeometryHandlersGet()->Batch(static_cast<F&&>(ABody));
}

}  // namespace kyx
