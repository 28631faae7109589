/*
 * Keeps the application's live settings and synchronises them with the settings file and with one
 * active profile. Parts such as electronics, acoustics and the profile list are created on first
 * use, and change notifications from them drive the calibration, the sample rate and the
 * activation of profiles. Activating a profile stores the live values in the one left and then
 * copies the new one's values into the live parts; FProfileHandlersOff silences the profile
 * handlers while loading and rolling back. The rest decides which sound devices to show and
 * derives the interface zoom from the screen's work area.
 */
#include "app/Sources/ApplicationSettings.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "app/Sources/Acoustics.h"
#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationInterfaceTheme.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/GraphSettings.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/Playback.h"
#include "app/Sources/SettingsProfiles.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Tool.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxLanguages.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Light/ComboBoxScaled.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

std::string SErrSettingsCouldNotActivateProfileFmt =
    "Could not activate profile \"%s\".\r\nNew Profile will be created.\r\n  Error: %s";

KYX_ENUM_TYPEINFO(TApplicationInterfaceHand, "aihLeft", "aihRight")

namespace {

// The settings file's name in the product folder.
constexpr const char* CApplicationSettingsFileName = ".[zuq]settings";

// Sets a flag for the life of the scope and puts the previous value back.
class TApplicationSettingsFlagScope {
public:
  explicit TApplicationSettingsFlagScope(bool& AFlag) : FFlag(AFlag), FPrevious(AFlag) { FFlag = true; }
  ~TApplicationSettingsFlagScope() { FFlag = FPrevious; }
  TApplicationSettingsFlagScope(const TApplicationSettingsFlagScope&) = delete;
  TApplicationSettingsFlagScope& operator=(const TApplicationSettingsFlagScope&) = delete;

private:
  bool& FFlag;
  bool FPrevious;
};

}  // namespace

// --- Update settings ---------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TApplicationUpdateSettings) {
  using T = TApplicationUpdateSettings;
  b.Prop("Interval", &T::Interval, &T::IntervalSet).Default(T::CIntervalDefault__days);
  b.Prop("LastChecked", &T::LastChecked, &T::LastCheckedSet);
}

void TApplicationUpdateSettings::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("LastChecked", 0.0);
}

void TApplicationUpdateSettings::IntervalSet(int32_t AValue) { PropertyUpdate("Interval", FInterval, AValue); }

void TApplicationUpdateSettings::LastCheckedSet(TDateTime AValue) {
  PropertyUpdate("LastChecked", FLastChecked.Value, AValue.Value);
}

// A stamp of 0 is the default and counts as outdated. The distance is absolute, so a stamp in the
// future is judged the same way: with an interval of 7, stamps 3 days ahead or behind are recent,
// 8 days either way are outdated, and exactly 7 is still recent.
bool TApplicationUpdateSettings::IsOutdatedCheck() const {
  if (FLastChecked.Value == 0) return true;
  const double days = std::fabs(Now().Value - FLastChecked.Value);
  // A stamp that is not a number never counts as recent.
  return !(days <= static_cast<double>(FInterval));
}

// --- Application settings ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TApplicationSettings) {
  using T = TApplicationSettings;
  b.Prop("Acoustics", &T::Acoustics);
  b.Prop("BufferSizeDefaults", &T::BufferSizeDefaults, &T::BufferSizeDefaultsSet);
  b.Prop("CultureName", &T::CultureName, &T::CultureNameSet);
  b.Prop("Graph", &T::Graph);
  b.Prop("InterfaceHand", &T::InterfaceHand, &T::InterfaceHandSet).NoDefault();
  b.Prop("LastTool", &T::LastTool, &T::LastToolSet);
  b.Prop("MessagesIgnoredTill", &T::MessagesIgnoredTill, &T::MessagesIgnoredTillSet);
  b.Prop("Profile", &T::Profile);
  b.Prop("Tab", &T::Tab, &T::TabSet).NoDefault();
  b.Prop("Tools", &T::Tools);
  b.Prop("Updates", &T::Updates);
  b.Prop("Version", &T::Version, &T::VersionSet);
  b.Prop("Zoom", &T::Zoom, &T::ZoomSet);
}

TApplicationSettings::TApplicationSettings(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TApplicationSettings::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("CultureName", SystemDefaultLanguageInfoGet());
  DefaultSet("LastTool", std::string());
  DefaultSet("MessagesIgnoredTill", 0.0);
  DefaultSet("Version", std::string());
  DefaultSet("Zoom", 0.0);
}

void TApplicationSettings::BeforeDestruction() {
  // The profile left takes the current values (in memory only). Freeing
  // goes on when that fails.
  try {
    // Has to happen here, not in the destructor: storing the profile's values reads the acoustics
    // and the electronics, which the destructor frees.
    ProfileActivate(nullptr);
  } catch (...) {
    ActiveProfileRelease();
  }
  inherited::BeforeDestruction();
}

TApplicationSettings::~TApplicationSettings() {
  delete FAcoustics;
  FAcoustics = nullptr;
  delete FElectronics;
  FElectronics = nullptr;
  delete FProfile;
  FProfile = nullptr;
  delete FProfiles;
  FProfiles = nullptr;
  delete FTheme;
  FTheme = nullptr;
  delete FTools;
  FTools = nullptr;
  delete FGraph;
  FGraph = nullptr;
  delete FUpdates;
  FUpdates = nullptr;
}

// --- Parts

TAcoustics* TApplicationSettings::Acoustics() const {
  // The getters of the parts are const but create what they return, so the owner is obtained by
  // const_cast. A creation that throws leaves the field null, and the next call tries again.
  if (FAcoustics == nullptr) FAcoustics = Create<TAcoustics>(const_cast<TApplicationSettings*>(this));
  return FAcoustics;
}

TBufferSizeDefaults* TApplicationSettings::BufferSizeDefaults() const { return Electronics()->BufferSizeDefault(); }

void TApplicationSettings::BufferSizeDefaultsSet(TBufferSizeDefaults* AValue) {
  Electronics()->BufferSizeDefaultSet(AValue);
}

TGraphSettings* TApplicationSettings::Graph() const {
  if (FGraph == nullptr) FGraph = Create<TGraphSettings>(const_cast<TApplicationSettings*>(this));
  return FGraph;
}

TSettingsProfileReference* TApplicationSettings::Profile() const {
  if (FProfile == nullptr) {
    auto* self = const_cast<TApplicationSettings*>(this);
    auto* reference = Create<TSettingsProfileReference>(self, Profiles());
    try {
      reference->ChangeNotificationsGet()->Add({"Name"},
                                               TNotifyEvent::Of(self, &TApplicationSettings::ProfileNameChanged));
    } catch (...) {
      delete reference;
      throw;
    }
    // Set after the handler is attached, so a failed attempt leaves no half-connected reference
    // behind. Creating the reference also brings the profile list into being, and that in turn the
    // electronics.
    FProfile = reference;
  }
  return FProfile;
}

TTools_Settings* TApplicationSettings::Tools() const {
  if (FTools == nullptr) FTools = Create<TTools_Settings>(const_cast<TApplicationSettings*>(this));
  return FTools;
}

TApplicationUpdateSettings* TApplicationSettings::Updates() const {
  if (FUpdates == nullptr) FUpdates = Create<TApplicationUpdateSettings>(const_cast<TApplicationSettings*>(this));
  return FUpdates;
}

TElectronics* TApplicationSettings::Electronics() const {
  if (FElectronics == nullptr) {
    auto* self = const_cast<TApplicationSettings*>(this);
    auto* electronics = Create<TElectronics>(self);
    try {
      TRecording* recording = electronics->Recording();
      TPlayback* playback = electronics->Playback();
      const TNotifyEvent invalidate = TNotifyEvent::Of(self, &TApplicationSettings::CalibrationInvalidate);
      // A calibration belongs to one choice of devices and samplings, so changes to either lead to
      // CalibrationInvalidate. FElectronics is still null while these handlers are attached, which
      // makes both handlers return at once if they are called this early.
      recording->Input()->ChangeNotificationsGet()->Add({"ID"}, invalidate);
      recording->Sampling()->ChangeNotificationsGet()->Add({}, invalidate);
      recording->Sampling()->ChangeNotificationsGet()->Add(
          {"SampleRate"}, TNotifyEvent::Of(self, &TApplicationSettings::RecordingSampleRateChanged));
      playback->Output()->ChangeNotificationsGet()->Add({"ID"}, invalidate);
      playback->Sampling()->ChangeNotificationsGet()->Add({}, invalidate);
    } catch (...) {
      delete electronics;
      throw;
    }
    FElectronics = electronics;
  }
  return FElectronics;
}

TElectronicsCalibration* TApplicationSettings::Calibration() const { return Electronics()->Calibration(); }

TSettingsProfiles* TApplicationSettings::Profiles() const {
  if (FProfiles == nullptr) {
    auto* self = const_cast<TApplicationSettings*>(this);
    // The list works with the soundcards of the live electronics. CalibrationInvalidate relies on
    // that, since it compares live and stored devices by pointer.
    auto* profiles = Create<TSettingsProfiles>(self, Electronics()->Soundcards());
    try {
      profiles->ChangeNotificationsGet()->Add(TSettingsProfile::StaticClass(), {"ItemAdded"},
                                              TNotifyEvent::Of(self, &TApplicationSettings::ProfileAdded));
    } catch (...) {
      delete profiles;
      throw;
    }
    FProfiles = profiles;
  }
  return FProfiles;
}

TApplicationInterfaceTheme* TApplicationSettings::Theme() const {
  if (FTheme == nullptr) FTheme = new TApplicationInterfaceTheme();
  return FTheme;
}

// --- Simple properties

void TApplicationSettings::CultureNameSet(const std::string& AValue) {
  if (AValue == FCultureName) return;
  FCultureName = AValue;
  // The localizer switches before the notification, so listeners to CultureName already find the
  // new language.
  TkyxLocalizer::Instance()->CultureNameSet(AValue);
  PropertyChanged(this, "CultureName");
}

void TApplicationSettings::InterfaceHandSet(TApplicationInterfaceHand AValue) {
  PropertyUpdate("InterfaceHand", FInterfaceHand, AValue);
}

void TApplicationSettings::LastToolSet(const std::string& AValue) { PropertyUpdate("LastTool", FLastTool, AValue); }

void TApplicationSettings::MessagesIgnoredTillSet(TDateTime AValue) {
  PropertyUpdate("MessagesIgnoredTill", FMessagesIgnoredTill.Value, AValue.Value);
}

void TApplicationSettings::TabSet(int32_t AValue) { PropertyUpdate("Tab", FTab, AValue); }

const std::string& TApplicationSettings::Version() const {
  if (FVersion.empty()) FVersion = ApplicationVersionGet();
  return FVersion;
}

void TApplicationSettings::VersionSet(const std::string& AValue) { PropertyUpdate("Version", FVersion, AValue); }

void TApplicationSettings::ZoomSet(double AValue) {
  // The property keeps what was asked for, while the toolkit gets a usable zoom: 0 stays 0 in
  // FZoom, so the choice to follow the screen is stored, and ZoomByScreenGet supplies the zoom
  // applied. The namespace is spelled out below because this method hides the function of the same
  // name.
  PropertyUpdate("Zoom", FZoom, AValue);
  const double zoom = std::isfinite(AValue) && AValue > 0 ? AValue : ZoomByScreenGet(false);
  kyx::ZoomSet(zoom);
}

void TApplicationSettings::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // 0 has a meaning of its own and must not be raised to CZoomMin, so zero, negative and
  // non-finite values are sorted out before the clamp.
  if (!std::isfinite(FZoom) || FZoom <= 0)
    FZoom = 0;
  else
    FZoom = std::clamp(FZoom, CZoomMin, CZoomMax);
}

// --- Loading and saving

std::string TApplicationSettings::DataFilePathGet() {
  return LongPathPrefixAdd(ApplicationFolderGet(3, "") + CApplicationSettingsFileName);
}

void TApplicationSettings::Load() {
  // Reading the list adds profiles, and reading the properties can change the reference's name.
  // With the handlers off neither activates a profile while values are half loaded; the activation
  // happens once, below.
  TApplicationSettingsFlagScope loading(FProfileHandlersOff);
  TPlainText text;
  text.Load(DataFilePathGet());
  // The profile list exists (and is read) before any stored property.
  Profiles()->Load();
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdLoad, this, "", "");
  }
  // The one activation of the load: the profile the file names (or its
  // substitute, which resolving the reference supplies).
  bool activated = false;
  try {
    ProfileActivate(Profile()->Instance());
    activated = true;
  } catch (Exception& e) {
    // The report keeps the failure's class; only its text is replaced.
    e.MessageSet(Format(SErrSettingsCouldNotActivateProfileFmt, {Profile()->Name(), e.Message()}));
    ApplicationExceptionReport(e);
  } catch (const std::exception& e) {
    ApplicationExceptionReport(
        Exception(Format(SErrSettingsCouldNotActivateProfileFmt, {Profile()->Name(), std::string(e.what())})));
  }
  // ProfileActivate has already dropped a profile whose values could not be taken, so it is not
  // overwritten here. The handlers are still off, so adding does not activate by itself, and the
  // live parts take the new profile's values. A second failure goes to the caller.
  if (!activated) ProfileActivate(Profiles()->AddNew());
}

void TApplicationSettings::Save() {
  {
    TPlainText text;
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdSave, this, "", "");
    // The lines stay in the order the storage wrote them.
    text.Save(DataFilePathGet());
  }
  if (FElectronics != nullptr) FElectronics->Save();
  if (FProfiles != nullptr) {
    // Changes made since the activation live in the parts of this object; they have to go into the
    // active profile before the list is saved, or its older values would be written.
    if (FActiveProfile != nullptr) SaveToProfile(FActiveProfile);
    FProfiles->Save();
  }
}

// --- Profiles

void TApplicationSettings::ActiveProfileRelease() {
  // Stores nothing: a caller that wants the live values kept calls SaveToProfile first.
  if (FActiveProfile != nullptr) FreeNotificationRemoveFrom(FActiveProfile, this);
  FActiveProfile = nullptr;
}

void TApplicationSettings::ActiveProfileFreed(TObject* ASender) {
  if (ASender == FActiveProfile) FActiveProfile = nullptr;
}

void TApplicationSettings::ProfileActivate(TSettingsProfile* AProfile) {
  // Also ends a recursion: FActiveProfile is set before the reference below, so a Name
  // notification that comes back from InstanceSet through ProfileNameChanged stops here.
  if (AProfile == FActiveProfile) return;
  if (TSettingsProfile* previous = FActiveProfile) {
    // A profile that cannot take the values stays active (and followed).
    if (!previous->InDestroy()) SaveToProfile(previous);
    ActiveProfileRelease();
  }
  // Set before the values are loaded, because CalibrationInvalidate may run while they are copied
  // and compares the live selections with this profile's.
  FActiveProfile = AProfile;
  if (AProfile == nullptr) return;
  try {
    FreeNotificationAddTo(AProfile, TNotifyEvent::Of(this, &TApplicationSettings::ActiveProfileFreed));
    LoadFromProfile(AProfile);
    Profile()->InstanceSet(AProfile);
  } catch (...) {
    // A profile whose values could not be taken is not active: it must not
    // take the values of whatever is activated next.
    ActiveProfileRelease();
    throw;
  }
}

void TApplicationSettings::LoadFromProfile(TSettingsProfile* AProfile) {
  KYX_ASSERT(AProfile != nullptr);
  if (!AProfile->SpectrumLoaded()) AProfile->Load_Spectrum();
  Acoustics()->MicrophoneSet(AProfile->Microphone());
  TElectronics* electronics = Electronics();
  electronics->AdapterSet(AProfile->Adapter());
  // Playback and recording come before the calibration: changing devices or samplings triggers
  // CalibrationInvalidate, which resets or replaces the live calibration. In the other order the
  // profile's calibration could be lost to that reset.
  electronics->PlaybackSet(AProfile->Playback());
  electronics->RecordingSet(AProfile->Recording());
  electronics->CalibrationSet(AProfile->Calibration());
  electronics->SystemDelaySet(AProfile->SystemDelay());
}

// The microphone is stored in either case. The early return then leaves adapter, playback,
// recording, calibration and delay together as they were, so a valid calibration stays beside the
// selections it belongs to. For example, after switching to an uncalibrated device, a profile with
// a valid calibration keeps its old device too.
void TApplicationSettings::SaveToProfile(TSettingsProfile* AProfile) {
  KYX_ASSERT(AProfile != nullptr);
  AProfile->MicrophoneSet(Acoustics()->Microphone());
  TElectronics* electronics = Electronics();
  // A valid calibration of the profile is not given up for an invalid one.
  if (AProfile->Calibration()->IsValid() && !electronics->Calibration()->IsValid()) return;
  AProfile->AdapterSet(electronics->Adapter());
  AProfile->PlaybackSet(electronics->Playback());
  AProfile->RecordingSet(electronics->Recording());
  AProfile->CalibrationSet(electronics->Calibration());
  AProfile->SystemDelaySet(electronics->SystemDelay());
}

void TApplicationSettings::SaveAsProfile(const std::string& AName) {
  if (FActiveProfile != nullptr && FActiveProfile->Name() == AName) return;
  TSettingsProfiles* profiles = Profiles();
  TSettingsProfile* previous = FActiveProfile;
  // Name and count are noted for the rollback: the name restores the reference when the previous
  // profile cannot be put back, and the count reveals a profile that was added although AddNew
  // threw. With 3 profiles before and 4 after, the new one is at index 3.
  const std::string previousName = Profile()->Name();
  const int32_t count = profiles->Count();
  // The profile left keeps what it stored.
  ActiveProfileRelease();
  TSettingsProfile* profile = nullptr;
  try {
    // The addition takes the current values and activates the new profile
    // (ProfileAdded).
    profile = profiles->AddNew();
    // Makes up for ProfileAdded when it did not get as far as activating, for instance while
    // FProfileHandlersOff is set. The values are saved first because ProfileActivate copies the
    // profile's values over the live ones.
    if (FActiveProfile != profile) {
      SaveToProfile(profile);
      ProfileActivate(profile);
    }
    profile->NameSet(AName);
  } catch (...) {
    // The new profile (saved or not) goes again, and the profile left is
    // active once more without taking anything: the live values stay.
    if (profile == nullptr && profiles->Count() > count) profile = profiles->ItemGet(profiles->Count() - 1);
    try {
      // Removing the new profile and resetting the reference can raise notifications; with the
      // handlers off they activate nothing. The previous profile is put back by hand because
      // ProfileActivate would load its stored values over the live ones.
      TApplicationSettingsFlagScope quiet(FProfileHandlersOff);
      ActiveProfileRelease();
      if (profile != nullptr && profiles->IndexOf(profile) >= 0) profiles->Remove(profile);
      if (previous != nullptr && profiles->IndexOf(previous) >= 0) {
        FreeNotificationAddTo(previous, TNotifyEvent::Of(this, &TApplicationSettings::ActiveProfileFreed));
        FActiveProfile = previous;
        Profile()->InstanceSet(previous);
      } else {
        Profile()->NameSet(previousName);
      }
    } catch (...) {
      // The failure reported is the one that stopped the addition.
    }
    throw;
  }
}

bool TApplicationSettings::IsCopyOfActiveProfile(TSettingsProfile* AProfile) const {
  if (FActiveProfile == nullptr || FProfiles == nullptr) return false;
  // A copy is placed right after the profile it copies.
  const int32_t index = FProfiles->IndexOf(AProfile);
  // Excludes a profile outside the list (below 0) and the first one (0), which has no predecessor.
  // With the active profile at index 2, a copy has to be at index 3 and match in the six parts
  // below.
  if (index <= 0 || FProfiles->ItemGet(index - 1) != FActiveProfile) return false;
  TSettingsProfile* active = FActiveProfile;
  return AProfile->Adapter()->IsEqualTo(active->Adapter()) &&
         AProfile->Calibration()->IsEqualTo(active->Calibration()) &&
         AProfile->Microphone()->IsEqualTo(active->Microphone()) &&
         AProfile->Playback()->IsEqualTo(active->Playback()) &&
         AProfile->Recording()->IsEqualTo(active->Recording()) &&
         AProfile->SystemDelay()->IsEqualTo(active->SystemDelay());
}

void TApplicationSettings::ProfileAdded(TObject* ASender) {
  if (FProfileHandlersOff || (FProfiles != nullptr && FProfiles->Loading())) return;
  auto* profile = dynamic_cast<TSettingsProfile*>(ASender);
  if (profile == nullptr || profile->InDestroy()) return;
  // A profile that arrives with values of its own (a copy of another
  // profile) keeps them; a new one takes the current values, and so does a
  // copy of the active profile, whose stored values may lag behind the
  // live ones: the copy holds what is in use, and nothing in use changes.
  if (!profile->Modified() || IsCopyOfActiveProfile(profile)) SaveToProfile(profile);
  // Must follow the save: activation copies the profile's values into the live parts, so a new
  // profile activated first would replace the values in use with its initial ones.
  ProfileActivate(profile);
}

void TApplicationSettings::ProfileNameChanged(TObject* /*ASender*/) {
  if (FProfileHandlersOff) return;
  ProfileActivate(Profile()->Instance());
}

// --- Calibration and devices

namespace {

// Whether two selections name the same device instance and equal samplings.
template <class TSelection>
bool ApplicationSettingsSameSelection(TSelection* ALive, TSelection* AStored) {
  // Devices are compared by identity, so two selections without a device match as long as their
  // samplings are equal.
  return ALive->Device() == AStored->Device() && ALive->Sampling()->IsEqualTo(AStored->Sampling());
}

}  // namespace

void TApplicationSettings::CalibrationInvalidate(TObject* /*ASender*/) {
  if (FActiveProfile == nullptr || FElectronics == nullptr) return;
  TElectronics* electronics = FElectronics;
  TSettingsProfile* profile = FActiveProfile;
  TElectronicsCalibration* stored = profile->Calibration();
  // Returning to the calibrated choice brings the calibration back: if the profile was calibrated
  // with device A, switching to B resets the live calibration and switching back to A copies the
  // stored one again.
  if (ApplicationSettingsSameSelection(electronics->Recording(), profile->Recording()) &&
      ApplicationSettingsSameSelection(electronics->Playback(), profile->Playback()) && stored->IsValid()) {
    electronics->CalibrationSet(stored);
  } else {
    electronics->Calibration()->Reset();
  }
}

void TApplicationSettings::RecordingSampleRateChanged(TObject* /*ASender*/) {
  if (FElectronics == nullptr) return;
  Acoustics()->Distance()->SampleRateSet(FElectronics->Recording()->Sampling()->SampleRate());
}

bool TApplicationSettings::IsDeviceVisible(TSoundcardDevice* ADevice) {
  if (ADevice == nullptr) return false;
  TElectronics* electronics = Electronics();
  TSoundcards* cards = electronics->Soundcards();
  if (ADevice->Connected() || cards->AcceptDisconnected()) return true;
  // From here on the device is disconnected and such devices are not generally accepted; the
  // remaining tests look for exceptions. A device that is not an input is treated as an output.
  const bool input = dynamic_cast<TSoundcardInput*>(ADevice) != nullptr;
  TSoundcardDevice* selected = input ? static_cast<TSoundcardDevice*>(electronics->Recording()->Device())
                                     : static_cast<TSoundcardDevice*>(electronics->Playback()->Device());
  if (ADevice == selected) return true;
  TSoundcard* card = ADevice->Soundcard();
  if (card == nullptr) return false;
  const std::string selectedCard =
      input ? electronics->Recording()->Soundcard()->ID() : electronics->Playback()->Soundcard()->ID();
  // An empty selected ID must not match a card whose own ID is empty.
  if (!selectedCard.empty() && SameText(card->ID(), selectedCard)) return true;
  TSoundcard* similar = nullptr;
  // A connected card similar to this one may offer the same device ID. If that twin is connected
  // it takes the device's place and the old entry is hidden; if it is absent or disconnected, the
  // entry stays visible.
  if (cards->FindSimilarConnected(card, similar) && similar != nullptr) {
    TSoundcardDevices* devices = input ? static_cast<TSoundcardDevices*>(similar->Inputs())
                                       : static_cast<TSoundcardDevices*>(similar->Outputs());
    TSoundcardDevice* twin = nullptr;
    if (!devices->Find(ADevice->ID(), twin) || twin == nullptr) return true;
    return !twin->Connected();
  }
  if (FActiveProfile == nullptr) return false;
  const std::string profileCard =
      input ? FActiveProfile->Recording()->Soundcard()->ID() : FActiveProfile->Playback()->Soundcard()->ID();
  return SameText(card->ID(), profileCard);
}

// --- Interface zoom ------------------------------------------------------------------------------

std::vector<double> ZoomStepsFromComboHeights(const std::vector<int32_t>& AComboHeights, int32_t ABase) {
  // Dividing by a double keeps fractions, and the lower bound of 1 prevents a division by zero.
  // With ABase 20, heights 20, 25 and 30 become steps of 100, 125 and 150 percent, as far as these
  // lie within the limits.
  const double base = std::max(ABase, 1);
  std::vector<double> steps;
  for (int32_t height : AComboHeights) {
    const double step = height / base * 100;
    if (step < TApplicationSettings::CZoomMin) continue;
    // Leaves the loop, so the heights have to be ascending; a too large one in the middle would
    // cut off those after it.
    if (step > TApplicationSettings::CZoomMax) break;
    steps.push_back(step);
  }
  return steps;
}

void ZoomStepsBuild() {
  // Measuring needs a combo box of the platform: a process without a user
  // interface keeps the toolkit's steps.
  if (!ControlServiceSlot.Get()) return;
  TComboBoxScaled_FontInfo* info =
      TComboBoxScaled_FontInfos::Instance()->FontInfoGet("Segoe UI", fpDefault, DEFAULT_CHARSET);
  const TComboBoxScaled_FontHeights& heights = info->FontHeights();
  std::vector<int32_t> comboHeights;
  for (int32_t i = 0; i < heights.Count(); ++i) comboHeights.push_back(heights.Items(i).ComboHeight);
  // 100 percent corresponds to a combo box 8 millimetres high, so a step is the zoom at which a
  // measured combo height matches that length.
  ZoomStepsSet(ZoomStepsFromComboHeights(comboHeights, MillimetersToPixelsZoomed(8, 100)));
}

namespace {

// The zoom ZoomByScreenGet measured last; 0 while none is kept.
double GZoomByScreen = 0;

}  // namespace

double ZoomByScreenGet(bool ARecompute) {
  if (ARecompute || GZoomByScreen == 0) {
    ZoomStepsBuild();
    const TRect area = ScreenWorkAreaGet();
    // Lengths at 100 %; a density too low to give a pixel counts as one.
    auto px = [](TMillimeters AMillimeters) {
      return double(std::max(MillimetersToPixelsZoomed(AMillimeters, 100), 1));
    };
    const double width = area.Width();
    const double height = area.Height();
    // The zoom is the smaller of two fits: the shorter side against the larger of 242 and 204
    // millimetres, and a third of the longer side against 120. For a 1920 by 1040 area where
    // px(242) is 915 and px(120) is 454, a is about 1.14 and b about 1.41, giving about 114
    // percent before the limits and the snap.
    const double a = std::min(width, height) / std::max(px(242), px(204));
    const double b = std::max(width, height) / 3 / px(120);
    const double zoom =
        std::clamp(std::min(a, b) * 100, TApplicationSettings::CZoomMin, TApplicationSettings::CZoomMax);
    GZoomByScreen = ZoomStepSnap(zoom);
  }
  return GZoomByScreen;
}

// --- Module registration -----------------------------------------------------------------------

namespace {

void ApplicationSettingsInitialize() {
  // Gives the toolkit a zoom that suits the screen without needing the settings; a stored zoom
  // replaces it later through the settings' own ZoomSet.
  kyx::ZoomSet(ZoomByScreenGet(false));
  ModuleTextsRegister({
      {"SErrSettingsCouldNotActivateProfileFmt", &SErrSettingsCouldNotActivateProfileFmt},
  });
}

}  // namespace

void ApplicationSettings_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ApplicationSettings"))
    units->UnitRegister("ApplicationSettings", &ApplicationSettingsInitialize, nullptr, 2, false);
}

}  // namespace kyx
