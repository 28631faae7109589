#pragma once
// Input calibrations: how strongly one input of a sound card records a known
// signal at one setting of its level controls (preamp and volume), and the
// list of them an input keeps (one at the nominal settings, one per step of
// the input's level scale) with the rules that pick the calibration for an
// expected signal level.
//
// Measured values are in full-scale units of the recorded samples (a
// full-scale peak is 1), the reference level in volts rms, the control
// settings in dB.
//
//   auto* list = Create<TSoundcardInputCalibrations>(input);
//   TSoundcardInputCalibration* c = list->Add();
//   c->ReferenceLevelSet(0.5);
//   c->MeasuredLevelSet(0.25);            // c->_MaxLevel__Vrms() == sqrt(2)
//   TSoundcardInputCalibration* use = list->Select(0.9);   // tightest range holding 0.9 V rms
//
// Both classes are settings objects stored with the sound card's file.
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"

namespace kyx {

class TStringList;
class TSoundcardInputCalibrations;
class TSoundcardInputScaling;

// The range an uncalibrated input is taken to reach: 1 V rms with the
// default mark 1e-7.
inline constexpr double CSoundcardInputCalibrationRangeDefault__Vrms = 1.0000001;

// One calibration. All stored values start at 0, their declared default.
class TSoundcardInputCalibration : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardInputCalibration, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  // The inherited sequence, then Reset.
  void AfterConstruction() override;

  // Published and stored; each setter announces the property's name when
  // the value changes.
  double ErrorLevel() const { return FErrorLevel; }
  void ErrorLevelSet(double AValue);
  // Full-scale units.
  double MeasuredDC() const { return FMeasuredDC; }
  void MeasuredDCSet(double AValue);
  // RMS of the recorded reference without its DC part, full-scale units.
  double MeasuredLevel() const { return FMeasuredLevel; }
  void MeasuredLevelSet(double AValue);
  double PeakAbs() const { return FPeakAbs; }
  void PeakAbsSet(double AValue);
  double Q_R_squared() const { return FQ_R_squared; }
  void Q_R_squaredSet(double AValue);
  double Q_K() const { return FQ_K; }
  void Q_KSet(double AValue);
  // Volts rms at the input. A change made while this calibration's
  // notifications are locked still makes the owning input (when this is the
  // nominal calibration of that input's own list) follow at once.
  double ReferenceLevel() const { return FReferenceLevel; }
  void ReferenceLevelSet(double AValue);
  // dB.
  double ReferencePreamp() const { return FReferencePreamp; }
  void ReferencePreampSet(double AValue);
  double ReferenceVolume() const { return FReferenceVolume; }
  void ReferenceVolumeSet(double AValue);
  // Volts rms; reads 0 while the calibration is not valid.
  double ScaleMaxLevel_Vrms() const;
  void ScaleMaxLevel_VrmsSet(double AValue);

  // Published, read-only (not stored). The largest sine recorded
  // unclipped: ReferenceLevel / MeasuredLevel / sqrt(2); 0 when not valid.
  double _MaxLevel__Vrms() const;
  // ReferencePreamp + ReferenceVolume.
  double VolumeLevelTotal__dB() const { return FReferencePreamp + FReferenceVolume; }
  // _MaxLevel__Vrms * sqrt(2).
  double _MaxLevel__Vpeak() const;
  // MeasuredLevel > 0.
  bool IsValid() const;
  static bool IsValidOf(const TSoundcardInputCalibration* ACalibration);

  // Exact equality of MeasuredDC, MeasuredLevel, ReferenceLevel,
  // ReferencePreamp and ReferenceVolume; false for nothing.
  bool IsEqualTo(const TSoundcardInputCalibration* ACalibration) const;
  // M - ALevelMaxExpected__Vrms; M is _MaxLevel__Vrms when valid, else
  // CSoundcardInputCalibrationRangeDefault__Vrms.
  double HeadroomCalculate(double ALevelMaxExpected__Vrms) const;
  // The expected level cut to the calibration's range and, with a required
  // headroom above 0 dB, to that range lowered by the headroom.
  double LevelLimit(double AExpected__Vrms, double AHeadroomRequired) const;
  // Valid, and made at these settings within 1e-6 dB each.
  bool ReferenceMatch(double AVolume, double APreAmp) const;
  // All ten stored values to 0, then every stored property announced.
  void Reset();

  // The list that owns this calibration (as nominal or item), or nullptr.
  TSoundcardInputCalibrations* OwnerList() const;

  // Silently, after a load or a copy: a stored value that is not a finite
  // number (a file may say "NAN" or "INF") becomes 0; when it is one the
  // calibration rests on (DC, measured and reference level, the two
  // settings) every value becomes 0, so a damaged calibration is no
  // calibration instead of scaling samples by it.
  void LoadLimitsApply() override;

protected:
  // Every stored value has the default 0.
  void DefaultsDefine() override;

private:
  double FErrorLevel = 0;
  double FMeasuredDC = 0;
  double FMeasuredLevel = 0;
  double FPeakAbs = 0;
  double FQ_R_squared = 0;
  double FQ_K = 0;
  double FReferenceLevel = 0;
  double FReferencePreamp = 0;
  double FReferenceVolume = 0;
  double FScaleMaxLevel_Vrms = 0;
};

// The calibrations of one input: the nominal one and one per level-scale step.
class TSoundcardInputCalibrations : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardInputCalibrations, TkyxRTTI_Object_Default)
public:
  // Creates the nominal calibration and the item list.
  explicit TSoundcardInputCalibrations(TkyxPersistent* AOwner = nullptr);
  // Frees the scaling, the nominal calibration, the items and the
  // selection information.
  ~TSoundcardInputCalibrations() override;

  // Published: the items (stored under the list's path) and the nominal
  // calibration (owned, read-only).
  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }
  TSoundcardInputCalibration* Nominal() const { return FNominal; }
  // Published, default false: the input's automatic gain was on.
  bool AGC() const { return FAGC; }
  void AGCSet(bool AValue);
  // Published, default 1: +1 raising the volume raises the recorded level,
  // -1 lowers it, 0 no effect (only its sign counts).
  int32_t VolumeDirection() const { return FVolumeDirection; }
  void VolumeDirectionSet(int32_t AValue);

  int32_t Count() const;
  // EListError outside the items.
  TSoundcardInputCalibration* ItemGet(int32_t AIndex) const;
  TSoundcardInputCalibration* Item(int32_t AIndex) const { return ItemGet(AIndex); }
  // -1 when ACalibration is not an item.
  int32_t IndexOf(const TSoundcardInputCalibration* ACalibration) const;
  // The input scaling over this list; created on first use, owned. Needs
  // the list to be owned by an input (assertion).
  TSoundcardInputScaling* Scaling();
  // One line per channel recorded, each followed by a line break; "N/A"
  // while nothing was recorded.
  std::string Selected_ByControl() const;
  std::string Selected_ByLevel() const;

  // A new calibration, appended.
  TSoundcardInputCalibration* Add();
  // Removes every item and resets the nominal calibration.
  void Clear();
  // The nominal calibration when it matches (ReferenceMatch), else the
  // first matching item, else nullptr.
  TSoundcardInputCalibration* Find(double AVolume, double APreAmp) const;
  // Equal AGC, nominal calibrations and items pairwise; VolumeDirection is
  // not compared. False for nothing.
  bool IsEqualTo(const TSoundcardInputCalibrations* AValue) const;

  // The calibration for an expected maximum level: the tightest range that
  // holds it, unless that wastes 2.5 dB or more while a smaller range misses
  // the level by no more than 0.2 dB. The nominal calibration without items.
  TSoundcardInputCalibration* Select(double ALevelMaxExpected__Vrms) const;
  // The item of the greatest (least) _MaxLevel__Vrms, the first of equals;
  // the nominal calibration without items.
  TSoundcardInputCalibration* Select_MaxRange() const;
  TSoundcardInputCalibration* Select_MinRange() const;
  // The item with the next larger (smaller) maximum than ACalibration's,
  // else the largest (smallest) range. ACalibration must be given (assertion).
  TSoundcardInputCalibration* Select_HigherRange(const TSoundcardInputCalibration* ACalibration) const;
  TSoundcardInputCalibration* Select_LowerRange(const TSoundcardInputCalibration* ACalibration) const;
  // Records which calibration channel AChannelIndex uses: line AChannelIndex
  // becomes "%d:N:%s" for the nominal calibration, else "%d:%d:%s" with the
  // item's index (-1 when it is none). Lines "-" fill the gap. Channel -1
  // records every channel of the owning device (which must then be one).
  void Select_ByControl(int32_t AChannelIndex, const TSoundcardInputCalibration* ACalibration,
                        const std::string& AInfo);
  void Select_ByLevel(int32_t AChannelIndex, const TSoundcardInputCalibration* ACalibration,
                      const std::string& AInfo);

protected:
  void DefaultsDefine() override;
  // After a load or a copy: an owning input takes over the nominal
  // calibration as it now stands (a damaged one was voided without notice).
  void LoadLimitsApply() override;

private:
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AItemIndex);
  void SelectRecord(TStringList*& AList, int32_t AChannelIndex, const TSoundcardInputCalibration* ACalibration,
                    const std::string& AInfo);
  TSoundcardInputCalibration* RangeExtremeSelect(bool AMax) const;

  TkyxRTTI_PersistentObjectList* FItems = nullptr;
  TSoundcardInputCalibration* FNominal = nullptr;
  TSoundcardInputScaling* FScaling = nullptr;
  int32_t FVolumeDirection = 1;
  TStringList* FSelected_ByControl = nullptr;
  TStringList* FSelected_ByLevel = nullptr;
  bool FAGC = false;
};

// True when ADest has to take ASource's values (ASource given): the two lists
// differ by IsEqualTo, in VolumeDirection or in a calibration's
// ScaleMaxLevel_Vrms, which IsEqualTo leaves aside but the volts rest on.
bool SoundcardInputCalibrationsCopyNeeded(const TSoundcardInputCalibrations* ADest,
                                          const TSoundcardInputCalibrations* ASource);

}  // namespace kyx
