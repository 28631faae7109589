/*
 * Turns level measurements of an input into voltage ranges and picks the range that suits an
 * expected signal. A calibration holds one measurement against a known reference at given volume
 * and preamp settings, and its largest voltage is derived from the ratio of the two levels. The
 * list owns one nominal calibration plus any number of steps: Find looks one up by control
 * settings, the Select methods by range, and the nominal one stands in when there are no steps.
 * Validity rests on the measured level alone, so resetting or voiding a calibration means zeroing
 * it. After a load, or when the nominal reference level changes under locked notifications, the
 * owning input is told directly.
 */
#include "app/Sources/Soundcards_Calibrations.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Inputs.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

// How near two control settings must be to count as the same setting, dB.
constexpr double CCalibrationReferenceTolerance = 1e-6;
// Select: the fitting range is kept unless it wastes this much (dB) ...
constexpr double CCalibrationSelectSpareMax__dB = 2.5;
// ... while the short range misses the level by no more than this (dB).
constexpr double CCalibrationSelectShortMax__dB = -0.2;

// Voltage ratio in dB, hence the factor 20: 2 V against 1 V gives about 6.02, and a level below
// the reference gives a negative value.
double CalibrationRatio__dB(double ALevel, double AReference) { return 20.0 * std::log10(ALevel / AReference); }

// The largest level a calibration takes; an invalid one stands for the
// default range.
double CalibrationRange__Vrms(const TSoundcardInputCalibration& ACalibration) {
  // Without this fallback an uncalibrated input would have a range of 0 and every expected level
  // would look too high for it.
  return ACalibration.IsValid() ? ACalibration._MaxLevel__Vrms() : CSoundcardInputCalibrationRangeDefault__Vrms;
}

}  // namespace

// --- TSoundcardInputCalibration ------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardInputCalibration) {
  using T = TSoundcardInputCalibration;
  b.Prop("ErrorLevel", &T::ErrorLevel, &T::ErrorLevelSet);
  b.Prop("MeasuredDC", &T::MeasuredDC, &T::MeasuredDCSet);
  b.Prop("MeasuredLevel", &T::MeasuredLevel, &T::MeasuredLevelSet);
  b.Prop("PeakAbs", &T::PeakAbs, &T::PeakAbsSet);
  b.Prop("Q_R_squared", &T::Q_R_squared, &T::Q_R_squaredSet);
  b.Prop("Q_K", &T::Q_K, &T::Q_KSet);
  b.Prop("ReferenceLevel", &T::ReferenceLevel, &T::ReferenceLevelSet);
  b.Prop("ReferencePreamp", &T::ReferencePreamp, &T::ReferencePreampSet);
  b.Prop("ReferenceVolume", &T::ReferenceVolume, &T::ReferenceVolumeSet);
  b.Prop("ScaleMaxLevel_Vrms", &T::ScaleMaxLevel_Vrms, &T::ScaleMaxLevel_VrmsSet);
  // Derived from other values, so it has no setter and is kept out of storage; the same goes for
  // the total volume level below.
  b.Prop("_MaxLevel__Vrms", &T::_MaxLevel__Vrms).Stored(false);
  b.Prop("VolumeLevelTotal__dB", &T::VolumeLevelTotal__dB).Stored(false);
}

namespace {

// Serves both as the list of zero defaults and as the names Reset announces. A new stored value
// belongs here as well as in Reset and LoadLimitsApply, which list the fields themselves.
const std::vector<std::string> CCalibrationStoredNames = {
    "ErrorLevel",     "MeasuredDC",      "MeasuredLevel",   "PeakAbs", "Q_R_squared", "Q_K",
    "ReferenceLevel", "ReferencePreamp", "ReferenceVolume", "ScaleMaxLevel_Vrms"};

}  // namespace

void TSoundcardInputCalibration::DefaultsDefine() {
  inherited::DefaultsDefine();
  for (const std::string& name : CCalibrationStoredNames) DefaultSet(name, 0.0);
}

void TSoundcardInputCalibration::AfterConstruction() {
  inherited::AfterConstruction();
  // A new calibration starts with all values zero and is therefore invalid until a measured level
  // above 0 is set.
  Reset();
}

void TSoundcardInputCalibration::ErrorLevelSet(double AValue) { PropertyUpdate("ErrorLevel", FErrorLevel, AValue); }
void TSoundcardInputCalibration::MeasuredDCSet(double AValue) { PropertyUpdate("MeasuredDC", FMeasuredDC, AValue); }
void TSoundcardInputCalibration::MeasuredLevelSet(double AValue) {
  PropertyUpdate("MeasuredLevel", FMeasuredLevel, AValue);
}
void TSoundcardInputCalibration::PeakAbsSet(double AValue) { PropertyUpdate("PeakAbs", FPeakAbs, AValue); }
void TSoundcardInputCalibration::Q_R_squaredSet(double AValue) {
  PropertyUpdate("Q_R_squared", FQ_R_squared, AValue);
}
void TSoundcardInputCalibration::Q_KSet(double AValue) { PropertyUpdate("Q_K", FQ_K, AValue); }
void TSoundcardInputCalibration::ReferencePreampSet(double AValue) {
  PropertyUpdate("ReferencePreamp", FReferencePreamp, AValue);
}
void TSoundcardInputCalibration::ReferenceVolumeSet(double AValue) {
  PropertyUpdate("ReferenceVolume", FReferenceVolume, AValue);
}
void TSoundcardInputCalibration::ScaleMaxLevel_VrmsSet(double AValue) {
  PropertyUpdate("ScaleMaxLevel_Vrms", FScaleMaxLevel_Vrms, AValue);
}

void TSoundcardInputCalibration::ReferenceLevelSet(double AValue) {
  // An unchanged value ends here, so the input is not made to recompute for nothing.
  if (!PropertyUpdate("ReferenceLevel", FReferenceLevel, AValue)) return;
  const TkyxPropertyChangeNotifications* changes = PropertyChangeNotificationsExisting();
  // With notifications unlocked the ordinary announcement is enough; the direct call below is only
  // for the locked case.
  if (changes == nullptr || !changes->Locked()) return;
  // Held-back notifications would leave the input's reference level behind
  // the nominal calibration: it follows at once.
  TSoundcardInputCalibrations* list = OwnerList();
  // Steps do not drive the input's reference level, so only the nominal calibration goes on.
  if (list == nullptr || list->Nominal() != this) return;
  auto* input = dynamic_cast<TSoundcardInput*>(list->Owner());
  // The input must really hold this list as its calibrations; being the list's owner is not enough
  // to be notified.
  if (input != nullptr && input->Calibrations() == list) input->CalibrationsChanged(this);
}

// Reads as 0 while the calibration is invalid, though the field keeps what was set. The value
// shows up once a measured level above 0 arrives, so the two may be set in either order.
double TSoundcardInputCalibration::ScaleMaxLevel_Vrms() const { return IsValid() ? FScaleMaxLevel_Vrms : 0.0; }

// Also false for NaN, since any comparison with it fails.
bool TSoundcardInputCalibration::IsValid() const { return FMeasuredLevel > 0; }

bool TSoundcardInputCalibration::IsValidOf(const TSoundcardInputCalibration* ACalibration) {
  return ACalibration != nullptr && ACalibration->IsValid();
}

double TSoundcardInputCalibration::_MaxLevel__Vrms() const {
  // Keeps the division below from meeting a measured level of 0.
  if (!IsValid()) return 0.0;
  // The quotient of the two levels is the peak voltage at full scale, and the square root of 2
  // turns that into the RMS value of a sine. A reference level of 1 with a measured level of 0.25
  // gives 4 V peak, or about 2.83 Vrms.
  return FReferenceLevel / FMeasuredLevel / std::sqrt(2.0);
}

double TSoundcardInputCalibration::_MaxLevel__Vpeak() const { return _MaxLevel__Vrms() * std::sqrt(2.0); }

bool TSoundcardInputCalibration::IsEqualTo(const TSoundcardInputCalibration* ACalibration) const {
  if (ACalibration == nullptr) return false;
  // Exact comparison of the five values the calibration rests on. Error level, peak, the Q values
  // and the scale maximum are left out, so two calibrations may be equal here and still differ in
  // those.
  return FMeasuredDC == ACalibration->FMeasuredDC && FMeasuredLevel == ACalibration->FMeasuredLevel &&
         FReferenceLevel == ACalibration->FReferenceLevel && FReferencePreamp == ACalibration->FReferencePreamp &&
         FReferenceVolume == ACalibration->FReferenceVolume;
}

double TSoundcardInputCalibration::HeadroomCalculate(double ALevelMaxExpected__Vrms) const {
  // The result is in volts, not dB, and is negative when the expected level exceeds the range. An
  // invalid calibration is judged by the default range.
  return CalibrationRange__Vrms(*this) - ALevelMaxExpected__Vrms;
}

double TSoundcardInputCalibration::LevelLimit(double AExpected__Vrms, double AHeadroomRequired) const {
  double expected = AExpected__Vrms;
  const double headroom = HeadroomCalculate(expected);
  // Adding the negative headroom brings the level down to exactly the range: with a range of 2 V
  // and 3 V expected, the headroom is -1 and 2 V remains.
  if (headroom < 0) expected += headroom;
  if (!(AHeadroomRequired > 0)) return expected;
  // The required headroom is in dB below the range. For a 2 V range and 6 dB the limit is about
  // 1.0 V, and the smaller of limit and expected level is returned.
  const double limit = CalibrationRange__Vrms(*this) / std::pow(10.0, AHeadroomRequired / 20.0);
  return expected < limit ? expected : limit;
}

bool TSoundcardInputCalibration::ReferenceMatch(double AVolume, double APreAmp) const {
  // An invalid calibration must not match: its settings are zero after a reset and would otherwise
  // be found for volume 0 and preamp 0.
  return IsValid() && std::fabs(AVolume - FReferenceVolume) < CCalibrationReferenceTolerance &&
         std::fabs(APreAmp - FReferencePreamp) < CCalibrationReferenceTolerance;
}

void TSoundcardInputCalibration::Reset() {
  // The fields are written directly instead of through the setters, and all the names are
  // announced together once every value is zero, so no listener sees a half-cleared calibration.
  FErrorLevel = 0;
  FMeasuredDC = 0;
  FMeasuredLevel = 0;
  FPeakAbs = 0;
  FQ_R_squared = 0;
  FQ_K = 0;
  FReferenceLevel = 0;
  FReferencePreamp = 0;
  FReferenceVolume = 0;
  FScaleMaxLevel_Vrms = 0;
  PropertiesChanged(CCalibrationStoredNames);
}

void TSoundcardInputCalibration::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // A value the calibration rests on that is no number voids it as a whole.
  bool damaged = false;
  // These are the same five values that IsEqualTo compares. A NaN in the reference volume clears
  // all ten fields, while a NaN in Q_K alone clears only Q_K.
  for (double value : {FMeasuredDC, FMeasuredLevel, FReferenceLevel, FReferencePreamp, FReferenceVolume})
    damaged = damaged || !std::isfinite(value);
  for (double* value : {&FErrorLevel, &FMeasuredDC, &FMeasuredLevel, &FPeakAbs, &FQ_R_squared, &FQ_K, &FReferenceLevel,
                        &FReferencePreamp, &FReferenceVolume, &FScaleMaxLevel_Vrms}) {
    // Zeroing the measured level is what makes a damaged calibration invalid.
    if (damaged || !std::isfinite(*value)) *value = 0;
  }
}

TSoundcardInputCalibrations* TSoundcardInputCalibration::OwnerList() const {
  // Gives nullptr when the owner is of another type, so callers have to check.
  return dynamic_cast<TSoundcardInputCalibrations*>(Owner());
}

// --- TSoundcardInputCalibrations -----------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardInputCalibrations) {
  using T = TSoundcardInputCalibrations;
  b.Prop("Items", &T::Items);
  b.Prop("Nominal", &T::Nominal);
  b.Prop("AGC", &T::AGC, &T::AGCSet).Default(false);
  b.Prop("VolumeDirection", &T::VolumeDirection, &T::VolumeDirectionSet).Default(1);
}

TSoundcardInputCalibrations::TSoundcardInputCalibrations(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  FNominal = Create<TSoundcardInputCalibration>(this);
  // The list gets ItemCreate as its factory, so the items it makes are calibrations; ItemGet and
  // Add rely on this for their static casts.
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TSoundcardInputCalibrations::ItemCreate));
  FAGC = false;
  FVolumeDirection = 1;
}

TSoundcardInputCalibrations::~TSoundcardInputCalibrations() {
  // The scaling and the two selection lists are made on first use and may still be nullptr here,
  // which delete accepts.
  delete FScaling;
  FScaling = nullptr;
  delete FNominal;
  FNominal = nullptr;
  delete FItems;
  FItems = nullptr;
  delete FSelected_ByControl;
  delete FSelected_ByLevel;
}

void TSoundcardInputCalibrations::DefaultsDefine() {
  inherited::DefaultsDefine();
  // These defaults have to agree with the constructor and with the published properties, or a
  // value left out of storage would come back different.
  DefaultSet("AGC", false);
  DefaultSet("VolumeDirection", 1);
}

void TSoundcardInputCalibrations::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  auto* input = dynamic_cast<TSoundcardInput*>(Owner());
  // Loaded values reach the input here in one call, after the base class has applied its limits. A
  // list that is not the input's own calibrations leaves it alone.
  if (input != nullptr && input->Calibrations() == this) input->CalibrationsChanged(this);
}

TkyxRTTI_Object_Default* TSoundcardInputCalibrations::ItemCreate(TkyxPersistent* AOwner, int32_t) {
  return Create<TSoundcardInputCalibration>(AOwner);
}

void TSoundcardInputCalibrations::AGCSet(bool AValue) { PropertyUpdate("AGC", FAGC, AValue); }

void TSoundcardInputCalibrations::VolumeDirectionSet(int32_t AValue) {
  PropertyUpdate("VolumeDirection", FVolumeDirection, AValue);
}

int32_t TSoundcardInputCalibrations::Count() const { return FItems->CountGet(); }

TSoundcardInputCalibration* TSoundcardInputCalibrations::ItemGet(int32_t AIndex) const {
  return static_cast<TSoundcardInputCalibration*>(FItems->ItemTGet(AIndex));
}

int32_t TSoundcardInputCalibrations::IndexOf(const TSoundcardInputCalibration* ACalibration) const {
  // Compares by identity, not by value. The nominal calibration is not an item and gives -1.
  for (int32_t i = 0; i < Count(); ++i) {
    if (ItemGet(i) == ACalibration) return i;
  }
  return -1;
}

TSoundcardInputScaling* TSoundcardInputCalibrations::Scaling() {
  if (FScaling == nullptr) FScaling = Create<TSoundcardInputScaling>(this);
  return FScaling;
}

namespace {

std::string CalibrationSelectedText(const TStringList* AList) {
  // Covers both a list never created and one without lines; otherwise the text has one line per
  // channel.
  if (AList == nullptr || AList->Count() == 0) return "N/A";
  return AList->Text();
}

}  // namespace

std::string TSoundcardInputCalibrations::Selected_ByControl() const {
  return CalibrationSelectedText(FSelected_ByControl);
}

std::string TSoundcardInputCalibrations::Selected_ByLevel() const { return CalibrationSelectedText(FSelected_ByLevel); }

TSoundcardInputCalibration* TSoundcardInputCalibrations::Add() {
  return static_cast<TSoundcardInputCalibration*>(FItems->AddNew());
}

void TSoundcardInputCalibrations::Clear() {
  FItems->Clear();
  // The nominal calibration is reset, not replaced, so pointers to it stay valid, while pointers
  // to the steps do not. AGC, volume direction and the selection records are kept.
  FNominal->Reset();
}

TSoundcardInputCalibration* TSoundcardInputCalibrations::Find(double AVolume, double APreAmp) const {
  // The nominal calibration wins over a step with the same settings; among the steps the first
  // match counts.
  if (FNominal->ReferenceMatch(AVolume, APreAmp)) return FNominal;
  for (int32_t i = 0; i < Count(); ++i) {
    if (ItemGet(i)->ReferenceMatch(AVolume, APreAmp)) return ItemGet(i);
  }
  return nullptr;
}

bool TSoundcardInputCalibrations::IsEqualTo(const TSoundcardInputCalibrations* AValue) const {
  if (AValue == nullptr) return false;
  // The counts must be equal before the loop, which indexes both lists with the same position.
  // Steps in a different order make the lists unequal, and the volume direction is not compared.
  if (FAGC != AValue->FAGC || !FNominal->IsEqualTo(AValue->FNominal) || Count() != AValue->Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!ItemGet(i)->IsEqualTo(AValue->ItemGet(i))) return false;
  }
  return true;
}

bool SoundcardInputCalibrationsCopyNeeded(const TSoundcardInputCalibrations* ADest,
                                          const TSoundcardInputCalibrations* ASource) {
  if (ASource == nullptr) return false;
  // Adds what IsEqualTo leaves out but a copy must carry: the volume direction here and the scale
  // maxima below.
  if (!ADest->IsEqualTo(ASource) || ADest->VolumeDirection() != ASource->VolumeDirection()) return true;
  if (ADest->Nominal()->ScaleMaxLevel_Vrms() != ASource->Nominal()->ScaleMaxLevel_Vrms()) return true;
  // Both lists have the same count by now, since IsEqualTo has passed, so the index is valid in
  // each.
  for (int32_t i = 0; i < ADest->Count(); ++i) {
    if (ADest->ItemGet(i)->ScaleMaxLevel_Vrms() != ASource->ItemGet(i)->ScaleMaxLevel_Vrms()) return true;
  }
  return false;
}

TSoundcardInputCalibration* TSoundcardInputCalibrations::Select(double ALevelMaxExpected__Vrms) const {
  const double expected = ALevelMaxExpected__Vrms;
  // Without steps the nominal calibration is the only choice.
  if (Count() == 0) return FNominal;
  TSoundcardInputCalibration* fitting = nullptr;
  TSoundcardInputCalibration* shortOne = nullptr;
  double fittingHeadroom = 0, shortHeadroom = 0;
  // Sorts each step into one of two groups and keeps the closest of each: the smallest range that
  // holds the level and the largest that falls short of it. On a tie the earlier step stays.
  const auto weigh = [&](TSoundcardInputCalibration* ACandidate) {
    const double h = ACandidate->HeadroomCalculate(expected);
    if (h >= 0) {
      if (fitting == nullptr || h < fittingHeadroom) {
        fitting = ACandidate;
        fittingHeadroom = h;
      }
    } else if (shortOne == nullptr || h > shortHeadroom) {
      shortOne = ACandidate;
      shortHeadroom = h;
    }
  };
  for (int32_t i = 0; i < Count(); ++i) weigh(ItemGet(i));
  // There is at least one step, so if one group is empty the other has a candidate.
  if (shortOne == nullptr) return fitting;
  if (fitting == nullptr) return shortOne;
  // Expected level plus headroom is the candidate's range. With ranges of 1 V and 2 V and 1.02 V
  // expected, the 2 V range wastes about 5.8 dB and the 1 V range misses by only about 0.17 dB, so
  // the short one wins. At 1.1 V the miss is about 0.83 dB and the 2 V range is kept.
  if (CalibrationRatio__dB(expected + fittingHeadroom, expected) < CCalibrationSelectSpareMax__dB) return fitting;
  if (CalibrationRatio__dB(expected + shortHeadroom, expected) < CCalibrationSelectShortMax__dB) return fitting;
  return shortOne;
}

TSoundcardInputCalibration* TSoundcardInputCalibrations::RangeExtremeSelect(bool AMax) const {
  if (Count() == 0) return FNominal;
  TSoundcardInputCalibration* result = ItemGet(0);
  for (int32_t i = 1; i < Count(); ++i) {
    TSoundcardInputCalibration* item = ItemGet(i);
    const double level = item->_MaxLevel__Vrms();
    // Strict comparisons keep the earlier of equal ranges. An invalid step counts as 0 here,
    // whereas Select weighs it with the default range.
    if (AMax ? level > result->_MaxLevel__Vrms() : level < result->_MaxLevel__Vrms()) result = item;
  }
  return result;
}

TSoundcardInputCalibration* TSoundcardInputCalibrations::Select_MaxRange() const { return RangeExtremeSelect(true); }

TSoundcardInputCalibration* TSoundcardInputCalibrations::Select_MinRange() const { return RangeExtremeSelect(false); }

TSoundcardInputCalibration* TSoundcardInputCalibrations::Select_HigherRange(
    const TSoundcardInputCalibration* ACalibration) const {
  KYX_ASSERT(ACalibration != nullptr);
  TSoundcardInputCalibration* result = Select_MaxRange();
  const double low = ACalibration->_MaxLevel__Vrms();
  double high = result->_MaxLevel__Vrms();
  for (int32_t i = 0; i < Count(); ++i) {
    TSoundcardInputCalibration* item = ItemGet(i);
    const double level = item->_MaxLevel__Vrms();
    // Narrows the gap from above until the next larger range is left. With steps of 1, 2 and 4 V,
    // starting from 1 V gives 2 V. Starting from 4 V nothing lies between, and the largest step
    // itself is returned, so the result is not necessarily higher.
    if (level > low && level < high) {
      result = item;
      high = level;
    }
  }
  return result;
}

TSoundcardInputCalibration* TSoundcardInputCalibrations::Select_LowerRange(
    const TSoundcardInputCalibration* ACalibration) const {
  KYX_ASSERT(ACalibration != nullptr);
  TSoundcardInputCalibration* result = Select_MinRange();
  double low = result->_MaxLevel__Vrms();
  const double high = ACalibration->_MaxLevel__Vrms();
  for (int32_t i = 0; i < Count(); ++i) {
    TSoundcardInputCalibration* item = ItemGet(i);
    const double level = item->_MaxLevel__Vrms();
    // The mirror image: the lower bound rises towards the given range. With steps of 1, 2 and 4 V,
    // starting from 4 V gives 2 V, and starting from 1 V gives the 1 V step again.
    if (level > low && level < high) {
      result = item;
      low = level;
    }
  }
  return result;
}

void TSoundcardInputCalibrations::SelectRecord(TStringList*& AList, int32_t AChannelIndex,
                                               const TSoundcardInputCalibration* ACalibration,
                                               const std::string& AInfo) {
  // Channel -1 stands for all channels and is expanded into one record each, which needs a device
  // as the owner to know the channel count. Other negative indexes are ignored.
  if (AChannelIndex == -1) {
    auto* device = dynamic_cast<TSoundcardDevice*>(Owner());
    KYX_ASSERT(device != nullptr);
    const int32_t count = TSoundcardDeviceChannels::CountOf(device->Channels());
    for (int32_t i = 0; i < count; ++i) SelectRecord(AList, i, ACalibration, AInfo);
    return;
  }
  if (AChannelIndex < 0) return;
  // The list is passed by reference because it is created with the first record. It is then filled
  // with "-" up to the channel, so that line number and channel index agree: a first record for
  // channel 2 leaves "-" for channels 0 and 1.
  if (AList == nullptr) AList = new TStringList();
  while (AList->Count() <= AChannelIndex) AList->Add("-");
  std::string line;
  // The nominal calibration has no index and is written as N, for example "0:N:" and the info
  // text; a step shows its position instead.
  if (ACalibration == FNominal)
    line = Format("%d:N:%s", {AChannelIndex, AInfo});
  else
    line = Format("%d:%d:%s", {AChannelIndex, IndexOf(ACalibration), AInfo});
  // Replaces the channel's previous record, so only the latest selection is kept.
  AList->SetStrings(AChannelIndex, line);
}

void TSoundcardInputCalibrations::Select_ByControl(int32_t AChannelIndex,
                                                   const TSoundcardInputCalibration* ACalibration,
                                                   const std::string& AInfo) {
  SelectRecord(FSelected_ByControl, AChannelIndex, ACalibration, AInfo);
}

void TSoundcardInputCalibrations::Select_ByLevel(int32_t AChannelIndex, const TSoundcardInputCalibration* ACalibration,
                                                 const std::string& AInfo) {
  SelectRecord(FSelected_ByLevel, AChannelIndex, ACalibration, AInfo);
}

}  // namespace kyx
