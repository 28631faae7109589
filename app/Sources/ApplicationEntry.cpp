/*
 * Holds the single process-wide root object through which the program reaches its settings, tool
 * editor and audio selection. Both owned parts are built lazily: the editor getter first fetches
 * the settings, which load themselves, and the shortcuts walk from the settings to the electronics
 * and on to its playback, recording, samplings and devices. Saving passes the editor's last tool
 * to the settings before they are written. A pointer and a finalized flag at file level carry the
 * entry from its first request to its finalization.
 */
#include "app/Sources/ApplicationEntry.h"

#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/ToolEditor.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

// The process-wide entry, and whether the module's finalization has run.
TApplicationEntry* GApplicationEntry = nullptr;
bool GApplicationEntryFinalized = false;

}  // namespace

KYX_IMPLEMENT_CLASS(TApplicationEntry) {}

TApplicationEntry::TApplicationEntry(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TApplicationEntry::BeforeDestruction() {
  // The settings hand the current values to the active profile (in memory)
  // while the editor still exists; nothing is written.
  delete FSettings;
  FSettings = nullptr;
  delete FEditor;
  FEditor = nullptr;
  inherited::BeforeDestruction();
}

TApplicationEntry::~TApplicationEntry() = default;

TApplicationSettings* TApplicationEntry::Settings() {
  if (FSettings == nullptr) {
    auto* settings = Create<TApplicationSettings>(this);
    // Published before Load, so a call to Settings() made while loading gets this same object
    // instead of starting a second load.
    FSettings = settings;
    try {
      settings->Load();
    } catch (...) {
      // The next use tries again.
      FSettings = nullptr;
      delete settings;
      throw;
    }
  }
  return FSettings;
}

TToolEditor* TApplicationEntry::Editor() {
  if (FEditor == nullptr) {
    // Taken first, as a copy: this may load the settings and can throw, and at this point no
    // editor exists that would have to be freed.
    const std::string lastTool = Settings()->LastTool();
    auto* editor = Create<TToolEditor>(this);
    try {
      editor->OnToolActivateSet(TToolEditorToolEvent::Of(this, &TApplicationEntry::EditorToolActivate));
      editor->OnToolDeactivateSet(TToolEditorToolEvent::Of(this, &TApplicationEntry::EditorToolDeactivate));
      editor->LastToolSet(lastTool);
    } catch (...) {
      delete editor;
      throw;
    }
    // Set last, so EditorExists() stays false and Save() skips the editor until its handlers and
    // last tool are in place.
    FEditor = editor;
  }
  return FEditor;
}

TElectronicsCalibration* TApplicationEntry::Calibration() { return Settings()->Electronics()->Calibration(); }

TPlayback* TApplicationEntry::Playback() { return Settings()->Electronics()->Playback(); }

TRecording* TApplicationEntry::Recording() { return Settings()->Electronics()->Recording(); }

TSampling* TApplicationEntry::InputSampling() { return Recording()->Sampling(); }

void TApplicationEntry::InputSamplingSet(TSampling* AValue) { Recording()->SamplingSet(AValue); }

TSampling* TApplicationEntry::OutputSampling() { return Playback()->Sampling(); }

void TApplicationEntry::OutputSamplingSet(TSampling* AValue) { Playback()->SamplingSet(AValue); }

TSoundcardInput* TApplicationEntry::SoundcardInput() { return Recording()->Device(); }

TSoundcardOutput* TApplicationEntry::SoundcardOutput() { return Playback()->Device(); }

void TApplicationEntry::Save() {
  // Tests the fields instead of calling the getters, so saving creates neither part.
  if (FSettings != nullptr) {
    if (FEditor != nullptr) FSettings->LastToolSet(FEditor->LastTool());
    FSettings->Save();
  }
  if (FEditor != nullptr) FEditor->Save();
}

void TApplicationEntry::EditorToolActivate(TTool* /*ATool*/) {}

void TApplicationEntry::EditorToolDeactivate(TTool* /*ATool*/) {}

// --- Process-wide entry ------------------------------------------------------------------------

TApplicationEntry* ApplicationEntryGet() {
  KYX_ASSERT_MSG(!GApplicationEntryFinalized, "The application entry is used after its finalization");
  if (GApplicationEntry == nullptr) GApplicationEntry = Create<TApplicationEntry>(nullptr);
  return GApplicationEntry;
}

bool ApplicationEntryExists() { return GApplicationEntry != nullptr; }

namespace {

void ApplicationEntryInitialize() {}

void ApplicationEntryFinalize() {
  TApplicationEntry* entry = GApplicationEntry;
  // The pointer and the flag change before the delete: code that runs during the destruction sees
  // ApplicationEntryExists() return false, and ApplicationEntryGet() fails its assertion instead
  // of making a second entry.
  GApplicationEntry = nullptr;
  GApplicationEntryFinalized = true;
  delete entry;
}

}  // namespace

void ApplicationEntry_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ApplicationEntry"))
    units->UnitRegister("ApplicationEntry", &ApplicationEntryInitialize, &ApplicationEntryFinalize, 2, false);
}

}  // namespace kyx
