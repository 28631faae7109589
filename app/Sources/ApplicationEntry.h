#pragma once
// The root of the application's persisted model: one process-wide entry
// that owns the application settings and the tool editor, and the
// shortcuts every form and engine module takes to the playback and
// recording selection, their samplings, the selected devices and the
// electronics calibration.
//
//   TApplicationEntry* entry = ApplicationEntryGet();
//   entry->Settings()->CultureName();           // first use loads the settings
//   entry->InputSampling()->SampleRate();
//   entry->Save();                              // settings, then the editor's slots
//
// The entry is made on the first ApplicationEntryGet and freed by the
// module's finalization (settings first, then the editor; nothing is
// written then). Calling ApplicationEntryGet after that is an internal error.
//
// User-interface thread only; creation on first use takes no lock.

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TApplicationSettings;
class TElectronicsCalibration;
class TPlayback;
class TRecording;
class TSampling;
class TSoundcardInput;
class TSoundcardOutput;
class TTool;
class TToolEditor;

// Nothing of the entry is stored.
class TApplicationEntry : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TApplicationEntry, TkyxRTTI_Object_Default)
public:
  explicit TApplicationEntry(TkyxPersistent* AOwner = nullptr);
  // Frees the settings, then the editor.
  void BeforeDestruction() override;
  ~TApplicationEntry() override;

  // Created on first use with the entry as owner and loaded from the
  // settings file.
  TApplicationSettings* Settings();
  // Created on first use with the entry as owner (it loads the settings of
  // its slots); its activate and deactivate handlers are the entry's (which
  // do nothing) and its LastTool comes from Settings()->LastTool().
  TToolEditor* Editor();
  bool SettingsExists() const { return FSettings != nullptr; }
  bool EditorExists() const { return FEditor != nullptr; }

  // Shortcuts into the settings' electronics.
  TElectronicsCalibration* Calibration();
  TPlayback* Playback();
  TRecording* Recording();
  // Recording()->Sampling(); the setter copies into it.
  TSampling* InputSampling();
  void InputSamplingSet(TSampling* AValue);
  // Playback()->Sampling(); the setter copies into it.
  TSampling* OutputSampling();
  void OutputSamplingSet(TSampling* AValue);
  // The selected devices, or nullptr.
  TSoundcardInput* SoundcardInput();
  TSoundcardOutput* SoundcardOutput();

  // When the settings exist: the editor's LastTool (when the editor exists)
  // goes into the settings, which are saved; then the editor saves the
  // settings of its slots. Tool documents are not saved here.
  void Save();

  // The editor's tool handlers.
  void EditorToolActivate(TTool* ATool);
  void EditorToolDeactivate(TTool* ATool);

private:
  TApplicationSettings* FSettings = nullptr;
  TToolEditor* FEditor = nullptr;
};

// The process-wide entry, made (without owner) on the first call. After the
// module's finalization freed it, a call fails the assertion.
TApplicationEntry* ApplicationEntryGet();
// Whether the entry has been made (and not yet freed).
bool ApplicationEntryExists();

// Registers the module "ApplicationEntry" (group 2): a start that does
// nothing and the finalization that frees the entry. Idempotent.
void ApplicationEntry_UnitRegister();

}  // namespace kyx
