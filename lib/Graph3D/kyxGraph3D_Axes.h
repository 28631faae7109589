#pragma once
// The three axes of a surface and the pairs of axis planes, the faces of
// the surface's bounding box perpendicular to each axis. An axis has a
// range (which may run downwards), a grid step and three events through
// which the graph's owner supplies the grid values, the values by which
// labels are ranked and written, and the label texts. The surface owns one
// plane pair per axis; the pair's normal axis is the surface's axis of that
// kind.
//
//   TkyxSurface3D_Axis* x = surface->AxisGet(kyxsakX);
//   x->Lock();
//   x->RangeFromSet(20); x->RangeToSet(20000); x->StepSet(10);
//   x->Unlock();                                   // one OnChange
//   x->OnValueTextGet = TkyxSurface3D_ValueTextGet::Of(form, &TForm1::FrequencyText);
//
// User-interface thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Projection.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TkyxCanvas3D;
class TkyxSurface3D;
class TkyxSurface3D_AxisPlanes;

// The two ends of an axis range.
enum TkyxAxisRangeBound : uint8_t { kyxarbFrom, kyxarbTo };
KYX_DECLARE_ENUM_TYPEINFO(TkyxAxisRangeBound)

// kyxarbTo for kyxarbFrom and the other way round.
TkyxAxisRangeBound AxisRangeBoundOpposite(TkyxAxisRangeBound ABound);

// Delivers the grid values between two values; true when it delivered.
using TkyxSurface3D_LineGet =
    TMethod<bool(const double& AFrom, const double& ATo, std::vector<double>& ALineValues)>;
// The value by which a grid value's label is ranked and written.
using TkyxSurface3D_ReferenceValueGet = TMethod<double(const double& AValue)>;
// The label text of a value.
using TkyxSurface3D_ValueTextGet = TMethod<std::string(const double& AValue)>;

// One axis: RangeFrom 0, RangeTo 2, Step 1 after construction. StepInc is
// Step signed like RangeTo - RangeFrom (0 for an empty range); RangeMiddle
// the middle of the range. Changes announce through OnChange, counted while
// locked and announced once by the last Unlock.
class TkyxSurface3D_Axis : public TPersistent {
  KYX_DECLARE_CLASS(TkyxSurface3D_Axis, TPersistent)
public:
  explicit TkyxSurface3D_Axis(TkyxSurface3D_AxisKind AKind);
  ~TkyxSurface3D_Axis() override;
  // Fills another axis with RangeFrom, RangeTo and Step through its
  // setters; EConvertError for any other destination.
  void AssignTo(TPersistent* ADest) override;

  TkyxSurface3D_AxisKind Kind() const { return FKind; }
  double RangeBoundGet(TkyxAxisRangeBound ABound) const;
  void RangeBoundSet(TkyxAxisRangeBound ABound, double AValue);
  double RangeFrom() const { return RangeBoundGet(kyxarbFrom); }
  void RangeFromSet(double AValue) { RangeBoundSet(kyxarbFrom, AValue); }
  double RangeTo() const { return RangeBoundGet(kyxarbTo); }
  void RangeToSet(double AValue) { RangeBoundSet(kyxarbTo, AValue); }
  double RangeMiddle() const { return FRangeMiddle; }
  // A value not above 1e-8 fails the consistency check.
  double Step() const { return FStep; }
  void StepSet(double AValue);
  // Sets Step to |AValue|, which signs StepInc by the range's direction.
  double StepInc() const { return FStepInc; }
  void StepIncSet(double AValue);

  const TkyxSurface3D_LineGet& OnLineGet() const { return FOnLineGet; }
  void OnLineGetSet(const TkyxSurface3D_LineGet& AValue);
  const TkyxSurface3D_ReferenceValueGet& OnReferenceValueGet() const { return FOnReferenceValueGet; }
  void OnReferenceValueGetSet(const TkyxSurface3D_ReferenceValueGet& AValue);
  const TkyxSurface3D_ValueTextGet& OnValueTextGet() const { return FOnValueTextGet; }
  void OnValueTextGetSet(const TkyxSurface3D_ValueTextGet& AValue);

  void Lock();
  void Unlock();
  bool Locked() const { return FLockCount != 0; }

  // OnLineGet's answer; without it 21 evenly spaced values from AFrom to
  // ATo, both included, and true.
  bool LineGet(double AFrom, double ATo, std::vector<double>& ALineValues) const;
  // OnLineGet's answer; without it no values and false.
  bool LineGetCheck(double AFrom, double ATo, std::vector<double>& ALineValues) const;
  // |RangeTo - RangeFrom| > Step and StepInc points the range's way.
  bool Validate() const;
  // A black line along the axis through the origin, from RangeFrom to
  // RangeTo.
  void PaintTo(TkyxCanvas3D* ACanvas3D);

  TNotifyEvent OnChange;

private:
  void DoChange();

  TkyxSurface3D_AxisKind FKind;
  int32_t FLockCount = 0;
  int32_t FLockedChangeCount = 0;
  TkyxSurface3D_LineGet FOnLineGet;
  TkyxSurface3D_ValueTextGet FOnValueTextGet;
  std::array<double, 2> FRange{0, 2};
  double FRangeMiddle = 1;
  double FStep = 1;
  double FStepInc = 1;
  TkyxSurface3D_ReferenceValueGet FOnReferenceValueGet;
};

// One face of the bounding box: at Bound of its pair's normal axis.
// Assigning a plane changes nothing.
class TkyxSurface3D_AxisPlane : public TPersistent {
  KYX_DECLARE_CLASS(TkyxSurface3D_AxisPlane, TPersistent)
public:
  // AMaster nullptr fails the consistency check.
  TkyxSurface3D_AxisPlane(TkyxSurface3D_AxisPlanes* AMaster, TkyxAxisRangeBound ABound);
  ~TkyxSurface3D_AxisPlane() override;
  void AssignTo(TPersistent* ADest) override;

  TkyxSurface3D_AxisPlanes* Master() const { return FMaster; }
  TkyxAxisRangeBound Bound() const { return FBound; }

  // The four corners: coordinate N (the normal's kind) at Bound; a corner
  // (a, b) has the next axis A at its bound a and the one after, B, at its
  // bound b. LeftBottom (Bound, Bound), LeftTop (From, To), RightBottom
  // (To, From), RightTop (opposite of Bound twice): the two planes of a
  // pair turn opposite ways, so at most one faces the viewer.
  TkyxPolygon3D_Points PolygonGet() const;
  // A tinted face in the normal's colour when it faces the viewer.
  void PaintTo(TkyxCanvas3D* ACanvas3D);

private:
  TkyxSurface3D_AxisPlanes* FMaster;
  TkyxAxisRangeBound FBound;
};

// The two faces perpendicular to an axis, and that axis (owned).
class TkyxSurface3D_AxisPlanes : public TPersistent {
  KYX_DECLARE_CLASS(TkyxSurface3D_AxisPlanes, TPersistent)
public:
  // ASurface nullptr fails the consistency check.
  TkyxSurface3D_AxisPlanes(TkyxSurface3D* ASurface, TkyxSurface3D_AxisKind ANormal);
  // Frees both planes, then the normal axis.
  ~TkyxSurface3D_AxisPlanes() override;
  // ADest must be a pair (else EInvalidCast): it gets the normal (kind
  // checked) and both planes.
  void AssignTo(TPersistent* ADest) override;

  TkyxSurface3D_Axis* Normal() const { return FNormal; }
  // Copies range and step; an axis of another kind raises EConvertError
  // "Axis %s assignment from axis %s is not allowed"; nullptr fails the
  // consistency check.
  void NormalSet(TkyxSurface3D_Axis* AValue);
  TkyxSurface3D_AxisPlane* PlaneGet(TkyxAxisRangeBound ABound) const;
  // A plane of another bound raises EConvertError; nullptr fails the
  // consistency check; otherwise nothing changes.
  void PlaneSet(TkyxAxisRangeBound ABound, TkyxSurface3D_AxisPlane* AValue);
  TkyxSurface3D_AxisPlane* From() const { return PlaneGet(kyxarbFrom); }
  void FromSet(TkyxSurface3D_AxisPlane* AValue) { PlaneSet(kyxarbFrom, AValue); }
  TkyxSurface3D_AxisPlane* To_() const { return PlaneGet(kyxarbTo); }
  void To_Set(TkyxSurface3D_AxisPlane* AValue) { PlaneSet(kyxarbTo, AValue); }
  TkyxSurface3D* Surface() const { return FSurface; }
  // The surface's axes of the next kind after the normal and of the kind
  // after that.
  TkyxSurface3D_Axis* aX() const;
  TkyxSurface3D_Axis* aY() const;

  // The From plane, then the To plane.
  void PaintTo(TkyxCanvas3D* ACanvas3D);

private:
  TkyxSurface3D_Axis* FNormal = nullptr;
  std::array<TkyxSurface3D_AxisPlane*, 2> FPlanes{};
  TkyxSurface3D* FSurface;
};

}  // namespace kyx
