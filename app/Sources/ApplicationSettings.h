#pragma once
// The application's persisted settings: the file ".[zuq]settings" in the
// product folder under the user's data folder, holding the acoustics, the
// default buffer durations, the interface culture, the graph settings, the
// per-tool settings, the update check and the name of the active settings
// profile. The settings keep one profile of the profile list active: its
// values (adapter, calibration, microphone, playback, recording, system
// delay) are copied into the live electronics and acoustics when it becomes
// active, and copied back into it when it is left and when the settings
// are saved.
//
//   TApplicationSettings* settings = Create<TApplicationSettings>(entry);
//   settings->Load();                        // profile list, file, active profile
//   settings->Electronics()->Recording()->Sampling()->SampleRateSet(96000);
//   settings->SaveAsProfile("Bench");        // a new profile, now active
//   settings->Save();                        // file, sound cards, profiles
//
// The interface zoom follows the screen unless the user chose one: Zoom 0
// means the zoom of the screen (ZoomByScreenGet), which the module's start
// hands to the toolkit before any settings exist.
//
//   ZoomByScreenGet(true);                   // steps and screen measured again
//
// The settings file is written in the order in which the storage writes the
// properties (not sorted); InterfaceHand and Tab are always written, other
// values only when they differ from their defaults.
//
// User-interface thread only; nothing is locked.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TAcoustics;
class TApplicationInterfaceTheme;
class TBufferSizeDefaults;
class TElectronics;
class TElectronicsCalibration;
class TGraphSettings;
class TSettingsProfile;
class TSettingsProfileReference;
class TSettingsProfiles;
class TSoundcardDevice;
class TTools_Settings;

// The localized text shown when the stored profile cannot be activated at
// start-up: the profile's name and the error's message.
extern std::string SErrSettingsCouldNotActivateProfileFmt;

// The side of the window on which frames place their list panels.
enum TApplicationInterfaceHand : uint8_t { aihLeft, aihRight };
KYX_DECLARE_ENUM_TYPEINFO(TApplicationInterfaceHand)

// When the program last looked for an update, and how often it looks.
// Published Interval (days, default 7) and LastChecked (default 0: never).
class TApplicationUpdateSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TApplicationUpdateSettings, TkyxRTTI_Object_Default)
public:
  static constexpr int32_t CIntervalDefault__days = 7;

  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;

  int32_t Interval() const { return FInterval; }
  void IntervalSet(int32_t AValue);
  TDateTime LastChecked() const { return FLastChecked; }
  void LastCheckedSet(TDateTime AValue);

  // True when LastChecked is 0, or when more than Interval days lie between
  // LastChecked and now (either way round: a check stamped in the future by
  // a clock that was wrong does not stop the checks).
  bool IsOutdatedCheck() const;

protected:
  void DefaultsDefine() override;

private:
  int32_t FInterval = CIntervalDefault__days;
  TDateTime FLastChecked;
};

class TApplicationSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TApplicationSettings, TkyxRTTI_Object_Default)
public:
  // The range the interface zoom is limited to, in percent; 0 stands for
  // "the zoom that suits the screen".
  static constexpr double CZoomMin = 50;
  static constexpr double CZoomMax = 300;

  explicit TApplicationSettings(TkyxPersistent* AOwner = nullptr);
  // Makes no profile active (the current values go into the profile that
  // was active; nothing is written to disk).
  void BeforeDestruction() override;
  // Frees the parts: acoustics, electronics, profile reference, profile
  // list, theme, tool settings, graph settings, update settings.
  ~TApplicationSettings() override;

  // --- Published (the keys of the settings file)
  // Created on first use with the settings as owner.
  TAcoustics* Acoustics() const;
  // The electronics' buffer durations; the setter copies into them.
  TBufferSizeDefaults* BufferSizeDefaults() const;
  void BufferSizeDefaultsSet(TBufferSizeDefaults* AValue);
  // Default: the culture of the system's user-interface language. A new
  // value is handed to the localizer before it is announced; an equal one
  // does nothing.
  const std::string& CultureName() const { return FCultureName; }
  void CultureNameSet(const std::string& AValue);
  TGraphSettings* Graph() const;
  // Always written; a new object holds aihLeft.
  TApplicationInterfaceHand InterfaceHand() const { return FInterfaceHand; }
  void InterfaceHandSet(TApplicationInterfaceHand AValue);
  const std::string& LastTool() const { return FLastTool; }
  void LastToolSet(const std::string& AValue);
  TDateTime MessagesIgnoredTill() const { return FMessagesIgnoredTill; }
  void MessagesIgnoredTillSet(TDateTime AValue);
  // The active profile by name; created on first use over Profiles, with
  // ProfileNameChanged subscribed to its "Name".
  TSettingsProfileReference* Profile() const;
  // Always written; a new object holds 0.
  int32_t Tab() const { return FTab; }
  void TabSet(int32_t AValue);
  TTools_Settings* Tools() const;
  TApplicationUpdateSettings* Updates() const;
  // Reading it while empty sets it to the program's version text, so the
  // file records the version of the program that wrote it first.
  const std::string& Version() const;
  void VersionSet(const std::string& AValue);
  // Percent; 0 means the zoom that suits the screen. A loaded value is
  // limited to CZoomMin ... CZoomMax (one that is not a positive finite
  // number becomes 0). Setting it announces a change; the toolkit's zoom
  // then becomes the value (0, or any value that is no positive finite
  // number: ZoomByScreenGet without recompute) when it differs, clamped
  // and snapped to a step there. The stored value stays 0 for the screen's
  // zoom, so that the file keeps following the screen it is used on.
  double Zoom() const { return FZoom; }
  void ZoomSet(double AValue);

  // --- Not stored
  // Created on first use with the settings as owner; the settings follow
  // the selections' devices and samplings (CalibrationInvalidate) and the
  // recording rate (RecordingSampleRateChanged).
  TElectronics* Electronics() const;
  // Electronics()->Calibration().
  TElectronicsCalibration* Calibration() const;
  // Created on first use with the settings as owner; additions reach
  // ProfileAdded.
  TSettingsProfiles* Profiles() const;
  // Created on first use, without owner.
  TApplicationInterfaceTheme* Theme() const;
  // The profile whose values the electronics hold, or nullptr.
  TSettingsProfile* ActiveProfile() const { return FActiveProfile; }
  // Whether the parts exist (nothing is created).
  bool ElectronicsExists() const { return FElectronics != nullptr; }
  bool ProfilesExists() const { return FProfiles != nullptr; }

  // The settings file: ApplicationFolderGet(3) and ".[zuq]settings".
  static std::string DataFilePathGet();

  // Loads the profile list, then the settings file (a missing file keeps
  // the defaults), then activates the profile that Profile names (the first
  // of the list when none has that name, a new one when the list is
  // empty). When that activation fails, the failure goes to the
  // application's exception handler with SErrSettingsCouldNotActivateProfileFmt,
  // and a new profile is added and activated. Exactly one activation
  // happens: profiles the list adds while it loads, and name changes read
  // from the file, reach no handler.
  void Load();
  // Writes the settings file (atomically, in the storage's order), saves
  // the electronics when they exist, then (when the profile list exists)
  // stores the current values into the active profile and saves the list
  // and every changed profile. Write failures propagate.
  void Save();

  // Takes AProfile's microphone into the acoustics, then its adapter,
  // playback, recording, calibration and system delay into the
  // electronics; its spectrum data are read first when they are not.
  // AProfile must be given (assertion).
  void LoadFromProfile(TSettingsProfile* AProfile);
  // Puts the acoustics' microphone into AProfile; then, unless AProfile's
  // calibration is valid while the current one is not, the electronics'
  // adapter, playback, recording, calibration and system delay (values
  // already equal are not copied, so an unchanged profile stays
  // unmodified). AProfile must be given (assertion).
  void SaveToProfile(TSettingsProfile* AProfile);
  // Nothing when the active profile has exactly this name; otherwise the
  // active profile is left without taking the current values, a new profile
  // is added (it takes the current values and becomes active) and named
  // AName (a taken name gets a number). When any step fails, the new
  // profile is removed again (with its file), the profile left is active
  // once more, the live values stay, and the failure propagates.
  void SaveAsProfile(const std::string& AName);
  // Makes AProfile (or none) the active profile: the profile left takes the
  // current values (unless it is being destroyed), AProfile's values are
  // loaded, and Profile names it. Nothing when AProfile is active already.
  // When the profile left cannot take the values it stays active and the
  // failure propagates.
  void ProfileActivate(TSettingsProfile* AProfile);

  // Whether a device is offered in the device lists: a connected one (or
  // any while the sound-card list accepts disconnected devices), the
  // selected one and those of the selected card; a disconnected device
  // otherwise only when no similar connected card holds a connected device
  // of its ID, and, without any similar connected card, when its card is
  // the one the active profile names. Card IDs match without regard to
  // letter case. False for nullptr.
  bool IsDeviceVisible(TSoundcardDevice* ADevice);

  // --- Change handlers
  // With an active profile: the profile's calibration comes back when the
  // selected devices and samplings are the profile's and its calibration
  // is valid; any other combination resets the calibration.
  void CalibrationInvalidate(TObject* ASender);
  // The acoustical distance takes the recording's sample rate.
  void RecordingSampleRateChanged(TObject* ASender);
  // A profile added to the list (outside a load) becomes active; a new one
  // takes the current values first, while a copy of another profile (one
  // that arrives holding changes of its own) keeps the values it copied. A
  // copy of the active profile takes the current values as well, so that
  // copying it changes nothing in use.
  void ProfileAdded(TObject* ASender);
  // The profile that Profile now names becomes active (outside a load).
  void ProfileNameChanged(TObject* ASender);

  // Limits a loaded zoom; nothing announced.
  void LoadLimitsApply() override;

protected:
  // CultureName defaults to the culture of the system's language.
  void DefaultsDefine() override;

private:
  // Stops following the active profile and leaves none active.
  void ActiveProfileRelease();
  void ActiveProfileFreed(TObject* ASender);
  // Whether AProfile sits right after the active profile holding the same
  // stored values: a copy of it.
  bool IsCopyOfActiveProfile(TSettingsProfile* AProfile) const;

  mutable TAcoustics* FAcoustics = nullptr;
  mutable TElectronics* FElectronics = nullptr;
  mutable TGraphSettings* FGraph = nullptr;
  mutable TSettingsProfileReference* FProfile = nullptr;
  mutable TSettingsProfiles* FProfiles = nullptr;
  mutable TApplicationInterfaceTheme* FTheme = nullptr;
  mutable TTools_Settings* FTools = nullptr;
  mutable TApplicationUpdateSettings* FUpdates = nullptr;
  TSettingsProfile* FActiveProfile = nullptr;

  std::string FCultureName;
  TApplicationInterfaceHand FInterfaceHand = aihLeft;
  std::string FLastTool;
  TDateTime FMessagesIgnoredTill;
  int32_t FTab = 0;
  mutable std::string FVersion;
  double FZoom = 0;
  // While Load runs, and while a failed SaveAsProfile is undone: additions
  // to the profile list and name changes of the reference reach no handler.
  bool FProfileHandlersOff = false;
};

// The interface zoom steps from the heights a combo box takes in the
// interface font, one per font size in ascending order: each height over
// ABase (the pixels of 8 mm at 100 %; below 1 counts as 1) in percent. Steps
// below CZoomMin are left out; the first above CZoomMax ends the list.
std::vector<double> ZoomStepsFromComboHeights(const std::vector<int32_t>& AComboHeights, int32_t ABase);
// Hands the toolkit the zoom steps of the interface font "Segoe UI" as the
// scaled combo box measured it. Without a control service (no user
// interface to measure) the toolkit keeps its steps.
void ZoomStepsBuild();
// The zoom, in percent, at which a window of 242 mm x 204 mm fits the
// shorter side of the screen's work area, but no more than a third of the
// longer side holds 120 mm (lengths at 100 %), limited to CZoomMin ...
// CZoomMax and snapped to a toolkit step. Kept after the first call; with
// ARecompute, or when nothing is kept, the steps are built and the screen is
// measured again.
double ZoomByScreenGet(bool ARecompute);

// Registers the module "ApplicationSettings" (group 2), whose start sets
// the toolkit's zoom to ZoomByScreenGet without recompute and registers
// its localized text. Idempotent.
void ApplicationSettings_UnitRegister();

}  // namespace kyx
