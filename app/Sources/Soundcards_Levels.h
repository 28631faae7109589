#pragma once
// Device levels: the level scale a sound-card device offers (its level
// controller) and the levels bound to it, held in volts and shown in volts
// or dBV.
//
// A controller describes a short 1-2-5 scale around a reference level; a
// level bound to it keeps its value valid whenever the controller changes
// (clamped to the scale's range, or snapped to a scale value when the
// controller is strict to its scale). A level that was never set holds
// 1.0000001 V (1 V plus the mark 1e-7) and follows the controller's default.
//
//   TSoundcardDeviceLevelController* c = Create<TSoundcardDeviceLevelController>(device);
//   c->ScaleTypeSet(sva125_Max);
//   c->ScaleSizeSet(9);
//   c->ReferenceLevelSet(2.0);          // scale 0.01 ... 2 V
//   TSoundcardDeviceLevel* level = Create<TSoundcardDeviceLevel>(nullptr);
//   level->ControllerSet(c);             // Value: the controller's default (1 V)
//   level->ValueAsSet(sdlu_dBV, 3);      // about 1.41 V, within the scale's range
//   delete c;                            // level->Controller() == nullptr
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Math/kyxScaleValues.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// The units a level is shown in.
enum TSoundcardDeviceLevelUnit : uint8_t { sdlu_V, sdlu_dBV };
KYX_DECLARE_ENUM_TYPEINFO(TSoundcardDeviceLevelUnit)

// The captions of the units (localized; registered by Soundcards_UnitRegister, Soundcards.h).
extern std::string SSoundcardDeviceLevelUnit_V;
extern std::string SSoundcardDeviceLevelUnit_dBV;

// 1 V plus the default mark 1e-7: a level or reference that was never set.
inline constexpr double CSoundcardDeviceLevelDefault__V = 1.0000001;
// The largest scale a controller builds.
inline constexpr int32_t CSoundcardDeviceLevelScaleSizeMax = 64;

// The level scale of one sound-card device; owned by the device.
class TSoundcardDeviceLevelController : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardDeviceLevelController, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;

  // Published and stored; each setter stores and announces the property's
  // name when the value changes (the reference compares exactly).
  // Not 0 or 1: the scale is built for ReferenceLevel / AlignFactor and every
  // value multiplied by AlignFactor. A negative factor builds none (the
  // scale stays).
  int32_t AlignFactor() const { return FAlignFactor; }
  void AlignFactorSet(int32_t AValue);
  // Volts.
  double ReferenceLevel() const { return FReferenceLevel; }
  void ReferenceLevelSet(double AValue);
  // The number of scale values. A size of 1 is refused (the size stays): a
  // single value has no default level. A size above
  // CSoundcardDeviceLevelScaleSizeMax becomes that limit, but during a load
  // (or while the notifications are locked, as they are for one) the size
  // the device set stays.
  int32_t ScaleSize() const { return FScaleSize; }
  void ScaleSizeSet(int32_t AValue);
  TScaleValuesArray125_ValueType ScaleType() const { return FScaleType; }
  void ScaleTypeSet(TScaleValuesArray125_ValueType AValue);

  // The stored flag, and only while the controller has scale values.
  bool IsStrictToScale() const;
  // Announces "IsStrictToScale" when it changes.
  void IsStrictToScaleSet(bool AValue);
  // No scale values.
  bool IsNone() const { return FScaleValues.empty(); }
  // A missing controller counts as none.
  static bool IsNoneOf(const TSoundcardDeviceLevelController* AController);
  double LevelMax() const { return LevelMaxGet(sdlu_V); }
  double LevelMin() const { return LevelMinGet(sdlu_V); }
  // 1e-7 * ReferenceLevel / 1.0000001: the smallest change of a level that
  // counts; 1e-7 while ReferenceLevel is not a finite number above 0.
  double LevelPrecision() const;
  // 1e-7 for a missing controller.
  static double LevelPrecisionOf(const TSoundcardDeviceLevelController* AController);

  // AValue converted between units; needs no controller. Volts to dBV needs
  // a positive value (assertion); -infinity dBV is 0 V.
  static double Convert(double AValue, TSoundcardDeviceLevelUnit AFrom, TSoundcardDeviceLevelUnit ATo);
  // Without scale values 1.0000001 V; else the second scale value
  // (sva125_Min, sva125_PreMin) or the second-to-last (sva125_Max). A scale
  // of one value raises ERangeError.
  double LevelDefaultGet(TSoundcardDeviceLevelUnit AUnit) const;
  // Without scale values 50 V; else the larger end of the scale, raised to
  // ReferenceLevel when that is larger.
  double LevelMaxGet(TSoundcardDeviceLevelUnit AUnit) const;
  // Without scale values 1e-6 V; else the smaller end of the scale, lowered
  // to ReferenceLevel when that is smaller.
  double LevelMinGet(TSoundcardDeviceLevelUnit AUnit) const;
  // Volts. Strict to scale: the nearest scale value (the lower one of two
  // equally near); else ALevel clamped to [LevelMin, LevelMax].
  double LevelSafeGet(double ALevel) const;
  double LevelSafeGet(double AValue, TSoundcardDeviceLevelUnit AUnit) const;
  // The scale values (ascending as built) in AUnit.
  std::vector<double> ScaleValuesGet(TSoundcardDeviceLevelUnit AUnit) const;

  // Silently, after a load: a negative AlignFactor becomes 1 and a
  // ReferenceLevel that is not a finite number above 0 goes back to the last
  // one that was; then the scale is rebuilt.
  void LoadLimitsApply() override;

protected:
  // Rebuilds the scale on the controller's own change of "AlignFactor",
  // "ReferenceLevel", "ScaleSize" or "ScaleType" when ScaleSize is 1 to
  // CSoundcardDeviceLevelScaleSizeMax and Values125Supported holds for the
  // aligned reference (the scale stays otherwise); then the inherited
  // dispatch, so observers see the new scale.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  void DefaultsDefine() override;

private:
  void ScaleValuesBuild();
  // A load or a copy may be passing values through the setters.
  bool LoadRunning() const;

  int32_t FAlignFactor = 1;
  double FReferenceLevel = 0;
  // The last finite reference above 0: what a load that brings another
  // falls back to.
  double FReferenceLevelKept = CSoundcardDeviceLevelDefault__V;
  int32_t FScaleSize = 0;
  TScaleValuesArray125_ValueType FScaleType = sva125_Max;
  bool FIsStrictToScale = false;
  std::vector<double> FScaleValues;
};

// A level in volts that follows a level controller. The controller is a weak
// link: freeing the controller clears it.
class TSoundcardDeviceLevel : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardDeviceLevel, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  // Leaves the controller's lists.
  void BeforeDestruction() override;

  // Published, not stored. With a controller the value is made safe
  // (LevelSafeGet) and a change smaller than the controller's LevelPrecision
  // is ignored; without one the tolerance is 1e-7. Announces "Value".
  double Value() const { return FValue; }
  void ValueSet(double ALevel);
  double ValueAsGet(TSoundcardDeviceLevelUnit AUnit) const;
  void ValueAsSet(TSoundcardDeviceLevelUnit AUnit, double AValue);

  TSoundcardDeviceLevelController* Controller() const { return FController; }
  // Binds the level: it follows every change of AController (ControllerChanged
  // runs at once), and drops the link when AController is freed.
  void ControllerSet(TSoundcardDeviceLevelController* AController);
  // The value moves to the controller's default when it was never set (or is
  // 0), else to the nearest allowed value, through ValueSet; a value that is
  // already there is announced as "Value" all the same. Then "Controller" is
  // announced with ASender as initiator.
  void ControllerChanged(TObject* ASender);

  // Value is 0 or 1.0000001 within 1e-11.
  bool IsDefault() const;
  // A missing level counts as default.
  static bool IsDefaultOf(const TSoundcardDeviceLevel* ALevel);

protected:
  void DefaultsDefine() override;

private:
  void ControllerFreed(TObject* Sender);
  void ControllerUnbind();

  // The defaults storage passes over unstored properties: the default is set here too.
  double FValue = CSoundcardDeviceLevelDefault__V;
  TSoundcardDeviceLevelController* FController = nullptr;
};


}  // namespace kyx
