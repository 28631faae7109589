// The program's entry point: the modules' registration and start-up, the
// language-file switch, the single-instance check and, on the way out, the
// modules' finalisation. The main window does not exist yet: a start that
// gets that far still says so and ends.
//
//   kyx_station -lang de     writes language_de.txt beside the program for translators
//   kyx_station /L           the same for the English texts
//   kyx_station --quit       asks a running instance to close
//
// The process-wide services are installed here, before the modules start:
// with a display the Qt application installs its prompts (Qt message
// boxes), its clock service (QTimer timers on the system's clocks), its
// keyboard state and its clipboard; without one (console, automated runs)
// prompts are written to stderr and answered with their default button, the
// clock is the system's without timers, no key is ever seen down, and there
// is no clipboard (a copy fails with "No clipboard is available").
#include <cstdio>
#include <memory>
#include <string>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxAppSingleInstanceController.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/MMSystem/kyxMMEvents.h"
#include "lib/MMSystem/kyxMMSystem_Registration.h"
#include "lib/DSP/Measurement/kyxDSPMeasurement_Registration.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDescription.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/qt/QtApplication.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Prompt.h"

namespace kyx {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;

// The language-file switch: "-" or "/" and "l", "lng", "lang" or
// "language" in any case, the culture in the next argument ("en" without
// one). Writes the culture's language file for translators and names it in
// an information box; no form is made and no single-instance check runs.
bool LanguageFileModeRun() {
  std::string culture;
  if (!CommandLineSwitchFind({"l", "lng", "lang", "language"}, culture)) return false;
  if (culture.empty()) culture = "en";
  TkyxLocalizer* localizer = TkyxLocalizer::Instance();
  localizer->CultureNameSet(culture);
  localizer->Save();
  MessageDlg(Format("Language file \"%s\" was created successfully", {localizer->DataFilePath()}), mtInformation,
             {mbOK});
  return true;
}

// What follows the modules' start-up. Returns the exit code.
int StartupRun() {
  try {
    if (LanguageFileModeRun()) return ExitOk;
    SingleInstanceCheck();
    // Mixer changes reach the node-event subscribers from the first
    // subscription on.
    MMEventsToKSEventsMappingInitialize();
  } catch (const EkyxAnotherInstanceActivated&) {
    // The running instance comes to the front or closes; nothing to say.
    return ExitOk;
  } catch (const EkyxAnotherInstanceIsRunning& e) {
    MessageDlg(e.Message(), mtWarning, {mbOK});
    return ExitOk;
  } catch (const Exception& e) {
    MessageDlg(Format("Unexpected error occured:\r\n  %s\r\nApplication will now exit.", {e.Message()}), mtError,
               {mbOK});
    return ExitFailed;
  }
  std::puts("Audio measurement station: the component library is built; the main window does not exist yet.");
  return ExitOk;
}

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) {
  using namespace kyx;
  CommandLineArgsSet(argc, argv);
  // Made before the modules start, so that their error boxes can be shown.
  std::unique_ptr<TQtApplication> application = QtApplicationCreate(argc, argv);
  // Every library's modules, in layer order (the top library's registration
  // calls those below it first).
  kyxDSP_Register();
  kyxDSPMeasurement_Register();
  kyxMMSystem_Register();
  kyxSources_Register();
  // The virtual sound card is a device like any other: registered before the
  // modules start, so the device list sees it from the first enumeration.
  IRef<TkyxVirtualCardDriver> virtualCards = MakeRef<TkyxVirtualCardDriver>();
  virtualCards->CardAdd(kyxVirtualCard_DefaultDescription());
  KsDriverRegister(virtualCards);
  // The real cards and sound servers through ALSA, after the virtual card.
  KsAlsaDriverRegister();
  TkyxUnitController* units = TkyxUnitController::Instance();
  // False when the user chose Abort in a module's error box.
  const int exitCode = units->InitializeUnits() ? StartupRun() : ExitFailed;
  units->FinalizeUnits();
  KsAlsaDriverUnregister();
  return exitCode;
}
