/*
 * Converts between generator volume and output voltage, and ties that conversion to a playback
 * device. FNominal is the stored number behind the conversions; a change to it reaches the
 * listener that TSoundcardOutput adds in AfterConstruction, which moves the level controller's
 * reference and passes the change on as "LevelNominal". A load takes another path: values enter
 * unclamped and LoadLimitsApply repairs them silently, so the output then has to move the
 * reference itself. For loop-back measurements the level also picks an input calibration and a
 * stimulus voltage, handed back together as TLevelSettings.
 */
#include "app/Sources/Soundcards_Outputs.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

// The default mark of a nominal level and the tolerance of its comparisons.
constexpr double COutputLineLevelPrecision = 1e-7;
// The generator volume of the nominal level lies 2 dB below full scale.
constexpr double COutputLineLevelNominalHeadroom__dB = 2.0;

// std::clamp gives no usable answer for a value that is not a number, so both callers deal with
// NaN before they get here.
double OutputLineLevelNominalLimit(double AValue) {
  return std::clamp(AValue, COutputLineLevelNominalMin__V, COutputLineLevelNominalMax__V);
}

// The nominal level the conversions use: a value below the range (stored
// while notifications were locked) counts as the least one.
double OutputLineLevelNominalUsable(double AValue) { return std::max(AValue, COutputLineLevelNominalMin__V); }

}  // namespace

// --- TOutputLineLevel -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TOutputLineLevel) {
  b.Prop("Nominal", &TOutputLineLevel::Nominal, &TOutputLineLevel::NominalSet);
}

void TOutputLineLevel::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Nominal", COutputLineLevelNominalDefault__V);
}

void TOutputLineLevel::NominalSet(double AValue) {
  if (std::isnan(AValue)) return;
  // A load passes the stored value unclamped; LoadLimitsApply clamps it.
  const TkyxPropertyChangeNotifications* changes = PropertyChangeNotificationsExisting();
  // A missing notification object counts as not locked. Any one of the three conditions is enough
  // to let the value through unclamped, so FNominal can be out of range until LoadLimitsApply
  // runs.
  const bool loading = State() == kyxposLoading || State() == kyxposAssigning || (changes != nullptr && changes->Locked());
  if (!loading) AValue = OutputLineLevelNominalLimit(AValue);
  PropertyUpdate("Nominal", FNominal, AValue);
}

// Writes the field directly instead of going through NominalSet, so no listener hears of the
// correction. NaN needs its own branch because it has no nearest limit.
void TOutputLineLevel::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  if (std::isnan(FNominal))
    FNominal = COutputLineLevelNominalDefault__V;
  else
    FNominal = OutputLineLevelNominalLimit(FNominal);
}

double TOutputLineLevel::NominalOf(const TOutputLineLevel* ALevel) {
  return ALevel != nullptr ? ALevel->FNominal : COutputLineLevelNominalMax__V;
}

// 2 dB is a factor of about 1.2589, so a nominal level of 2 V gives about 2.518 V, the same as
// V_rmsGet(1.0).
double TOutputLineLevel::NominalMax() const {
  return FNominal * std::pow(10.0, COutputLineLevelNominalHeadroom__dB / 20.0);
}

double TOutputLineLevel::VolumeNominal() { return std::pow(10.0, -COutputLineLevelNominalHeadroom__dB / 20.0); }

bool TOutputLineLevel::IsDefault() const {
  return std::fabs(FNominal - COutputLineLevelNominalDefault__V) <= COutputLineLevelPrecision;
}

bool TOutputLineLevel::IsEqualTo(const TOutputLineLevel* ALevel) const {
  return ALevel != nullptr && std::fabs(FNominal - ALevel->FNominal) <= COutputLineLevelPrecision;
}

// An untouched level of 1.0000001 comes out as 1.0; a level the user has set is returned
// unchanged.
double TOutputLineLevel::NominalGetDefaultMarkClear() const {
  return IsDefault() ? FNominal - COutputLineLevelPrecision : FNominal;
}

double TOutputLineLevel::V_rmsGet(double AVolume) const {
  KYX_ASSERT(AVolume >= 0);
  return OutputLineLevelNominalUsable(FNominal) * AVolume / VolumeNominal();
}

double TOutputLineLevel::V_peakGet(double AVolume) const { return V_rmsGet(AVolume) * std::sqrt(2.0); }

// Inverse of V_rmsGet: with 2 V nominal, 0.5 V needs 0.7943 * 0.5 / 2, about 0.199. The lower
// bound on the divisor keeps a stored 0 from dividing by zero.
double TOutputLineLevel::VolumeGet(double ALevel) const {
  return VolumeNominal() * ALevel / OutputLineLevelNominalUsable(FNominal);
}

// The volume cancels out, so the result depends on the nominal level alone: about 3.56 V peak per
// unit at 2 V nominal. A volume of 0 would give 0 / 0, hence the assertion.
double TOutputLineLevel::ScaleFactorGet(double AVolume) const {
  KYX_ASSERT(std::fabs(AVolume) > 0);
  return V_peakGet(AVolume) / AVolume;
}

// With 2 V nominal and 6 dB headroom the limit is 2 / 1.995, about 1.002 V: 0.8 V passes unchanged
// and 1.5 V is cut to 1.002 V.
double TOutputLineLevel::LimitToNominal(double AVrms, double AHeadroom) const {
  const double limit = AHeadroom != 0 ? FNominal / std::pow(10.0, AHeadroom / 20.0) : FNominal;
  return AVrms <= limit ? AVrms : limit;
}

TLevelSettings TOutputLineLevel::Select_MaxResolution(TSoundcardInputCalibrations* AInputCalibrations,
                                                      double AHeadroom) const {
  KYX_ASSERT(AInputCalibrations != nullptr);
  TLevelSettings result;
  result.Output = this;
  // The range is chosen for the full-scale voltage, 2 dB above nominal, while the stimulus is
  // afterwards held to nominal less the headroom. The selected calibration is dereferenced at
  // once, so Select has to return one.
  result.Input = AInputCalibrations->Select(NominalMax());
  result.V_rms = LimitToNominal(result.Input->LevelLimit(NominalMax(), AHeadroom), AHeadroom);
  return result;
}

TLevelSettings TOutputLineLevel::Select_BestResolution(TSoundcardInputCalibrations* AInputCalibrations,
                                                       double AHeadroom) const {
  TLevelSettings result = Select_MaxResolution(AInputCalibrations, AHeadroom);
  // The voltage belongs to the range it was computed for, so it is worked out again after the step
  // down; keeping the old one could exceed the limit of the lower range.
  if (result.Input == AInputCalibrations->Select_MaxRange()) {
    result.Input = AInputCalibrations->Select_LowerRange(result.Input);
    result.V_rms = LimitToNominal(result.Input->LevelLimit(NominalMax(), AHeadroom), AHeadroom);
  }
  return result;
}

// --- TLevelSettings ---------------------------------------------------------------------

double TLevelSettings::Volume() const { return Output->VolumeGet(V_rms); }

double TLevelSettings::V_peak() const { return V_rms * std::sqrt(2.0); }

// --- TSoundcardOutputChannel ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardOutputChannel) {}

// Climbs two owners, from the channel to its list and on to the device. The dynamic_cast turns a
// device of another kind into nullptr.
TSoundcardOutput* TSoundcardOutputChannel::Output() const {
  TSoundcardDeviceChannels* channels = Owner();
  return channels != nullptr ? dynamic_cast<TSoundcardOutput*>(channels->Owner()) : nullptr;
}

// --- TSoundcardOutput -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardOutput) {
  b.Prop("LevelNominal", &TSoundcardOutput::LevelNominal, &TSoundcardOutput::LevelNominalSet);
}

// The three members exist before the inherited step runs, while the level controller is used after
// it. The mute lambdas look up the host control on each call, so no pointer to it is kept here.
void TSoundcardOutput::AfterConstruction() {
  FLineLevel = Create<TOutputLineLevel>(this);
  FLevelUniform = Create<TSoundcardDeviceLevel>(this);
  FMute = new TSoundcardDevice::_tControl<bool>(
      [this](int32_t AChannelIndex, bool AValue) {
        ChannelSwitchSet(MuteHostControlGet(), AChannelIndex, AValue);
      },
      [this](int32_t AChannelIndex) { return ChannelSwitchGet(MuteHostControlGet(), AChannelIndex); },
      [this]() { return MuteHostControlGet() != nullptr; });
  inherited::AfterConstruction();
  TSoundcardDeviceLevelController* controller = LevelController();
  controller->ScaleSizeSet(9);
  controller->ScaleTypeSet(sva125_Max);
  FLevelUniform->ControllerSet(controller);
  FLineLevel->ChangeNotificationsGet()->Add({"Nominal"}, TNotifyEvent::Of(this, &TSoundcardOutput::LevelNominalChanged));
  // The controller's reference starts out matching the initial nominal level
  // (nothing to announce: the nominal level did not change).
  controller->ReferenceLevelSet(FLineLevel->NominalMax());
}

// LevelNominal and LevelNominalSet test FLineLevel for null, so once it is cleared they answer 50
// V and do nothing.
TSoundcardOutput::~TSoundcardOutput() {
  delete FLineLevel;
  FLineLevel = nullptr;
  delete FLevelUniform;
  FLevelUniform = nullptr;
  delete FMute;
  FMute = nullptr;
}

void TSoundcardOutput::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("LevelNominal", COutputLineLevelNominalDefault__V);
}

double TSoundcardOutput::LevelNominal() const { return TOutputLineLevel::NominalOf(FLineLevel); }

void TSoundcardOutput::LevelNominalSet(double AValue) {
  if (FLineLevel != nullptr) FLineLevel->NominalSet(AValue);
}

// The reference moves first, so whoever hears "LevelNominal" already finds the controller on the
// new scale.
void TSoundcardOutput::LevelNominalChanged(TObject* ASender) {
  LevelController()->ReferenceLevelSet(FLineLevel->NominalMax());
  PropertyChanged("LevelNominal");
}

void TSoundcardOutput::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  const double loaded = FLineLevel->Nominal();
  FLineLevel->LoadLimitsApply();
  // The correction was silent, so LevelNominalChanged did not run and the reference is moved here.
  // A stored 80 V becomes 50 V and the reference about 62.9 V. A loaded NaN compares unequal to
  // everything and so counts as changed.
  if (FLineLevel->Nominal() != loaded) LevelController()->ReferenceLevelSet(FLineLevel->NominalMax());
}

// A default level has no value worth copying, so the controller's own default in volts is used in
// its place. A null level leaves the current one as it is.
void TSoundcardOutput::LevelUniformSet(const TSoundcardDeviceLevel* ALevel) {
  if (ALevel == nullptr) return;
  if (ALevel->IsDefault())
    FLevelUniform->ValueSet(LevelController()->LevelDefaultGet(sdlu_V));
  else
    FLevelUniform->ValueSet(ALevel->Value());
}

TOutputLineLevel* TSoundcardOutput::LineLevelOf(const TSoundcardOutput* AOutput) {
  return AOutput != nullptr ? AOutput->FLineLevel : nullptr;
}

// Levels within 1e-7 of each other are left alone, which avoids a needless assignment. The
// const_cast is there because Assign takes a non-const pointer.
void TSoundcardOutput::LineLevelSet(const TOutputLineLevel* ALevel) {
  if (ALevel == nullptr || FLineLevel->IsEqualTo(ALevel)) return;
  FLineLevel->Assign(const_cast<TOutputLineLevel*>(ALevel));
}

TSoundcardDeviceChannelClass TSoundcardOutput::ChannelClassGet() const {
  return SoundcardDeviceChannelClassOf<TSoundcardOutputChannel>();
}

TkyxSonyx_MeasurementHostControl* TSoundcardOutput::MuteHostControlGet() const {
  const std::vector<TkyxSonyx_MeasurementHostControl*> controls = PathControlsGet(CSoundcardDeviceAudioProperty_Mute, 1);
  return controls.empty() ? nullptr : controls.front();
}

// --- TSoundcardOutputs ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardOutputs) {}

TSoundcardDeviceClass TSoundcardOutputs::ItemClassGet() const { return SoundcardDeviceClassOf<TSoundcardOutput>(); }

// The cast is unchecked and relies on ItemClassGet naming TSoundcardOutput as the item class.
TSoundcardOutput* TSoundcardOutputs::Item(int32_t AIndex) const {
  return static_cast<TSoundcardOutput*>(ItemGet(AIndex));
}

}  // namespace kyx
