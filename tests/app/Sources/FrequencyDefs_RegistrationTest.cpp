// The frequency and quantity modules register in the program's order and,
// once started, hand their texts to the localizer under their keys: a
// language switch translates them, and the octave setting still stores the
// fixed caption.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/DecibelsDefs.h"
#include "app/Sources/DistanceDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "app/Sources/MicrophoneSensitivityDefs.h"
#include "app/Sources/PressureDefs.h"
#include "app/Sources/SampleRateDefs.h"
#include "app/Sources/TimeDefs.h"
#include "app/Sources/VoltageDefs.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Resources.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

// Serves twice: as the filter in QuantityRegUnits and as the value its result must equal, so both
// the names and their order count. ResistanceDefs has no text in the table below and is checked
// only for its place.
const std::vector<std::string> CQuantityUnitOrder = {
    "FrequencyDefs",        "SampleRateDefs",            "DistanceDefs", "PressureDefs", "DecibelsDefs",
    "MicrophoneSensitivityDefs", "TimeDefs", "VoltageDefs", "ResistanceDefs",
};

struct QuantityRegText {
  const char* Key;
  std::string* Text;
};

// Each key stands beside the address of the global text it must be registered for. Comparing
// addresses rather than contents catches a key tied to another variable that happens to hold the
// same text.
const QuantityRegText CQuantityTexts[] = {
    {"SFrequencyUnit_Hz", &SFrequencyUnit_Hz},
    {"SFrequencyUnit_kHz", &SFrequencyUnit_kHz},
    {"SOctave_None", &SOctave_None},
    {"SOctave_Units_One", &SOctave_Units_One},
    {"SOctave_Units_Part", &SOctave_Units_Part},
    {"SSampleRate_CaptionFormat", &SSampleRate_CaptionFormat},
    {"SSampleRate_AutoTest", &SSampleRate_AutoTest},
    {"SSampleRate_SurroundTest", &SSampleRate_SurroundTest},
    {"SSampleRate_StudioRecord", &SSampleRate_StudioRecord},
    {"SDistanceUnit_meters", &SDistanceUnit_meters},
    {"SDistanceUnit_feet", &SDistanceUnit_feet},
    {"SPressureUnit_Pa", &SPressureUnit_Pa},
    {"SAirPressureUnit_hPa", &SAirPressureUnit_hPa},
    {"SAirPressureUnit_kPa", &SAirPressureUnit_kPa},
    {"SAirPressureUnit_mmHg", &SAirPressureUnit_mmHg},
    {"SAirPressureUnit_inchHg", &SAirPressureUnit_inchHg},
    {"SDecibelsUnit_dB", &SDecibelsUnit_dB},
    {"SDecibelsUnit_dBFS", &SDecibelsUnit_dBFS},
    {"SMicrophoneSensitivityUnit_dBV", &SMicrophoneSensitivityUnit_dBV},
    {"SMicrophoneSensitivityUnit_mV", &SMicrophoneSensitivityUnit_mV},
    {"STimeUnit_Seconds", &STimeUnit_Seconds},
    {"SVoltageUnit_Volt", &SVoltageUnit_Volt},
};

// The modules of this list among the registered ones, in registration order.
std::vector<std::string> QuantityRegUnits() {
  std::vector<std::string> names;
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  for (int32_t i = 0; i < entries.Count(); ++i) {
    const std::string& name = entries.ItemGet(i)->Name();
    // Modules outside the list are skipped, so others may register in between without changing the
    // result. A name registered twice would appear twice and no longer match the nine expected.
    if (std::find(CQuantityUnitOrder.begin(), CQuantityUnitOrder.end(), name) != CQuantityUnitOrder.end())
      names.push_back(name);
  }
  return names;
}

TEST(FrequencyDefs_Registration, ModulesRegisterOnceInTheProgramsOrder) {
  EXPECT_EQ(QuantityRegUnits(), CQuantityUnitOrder);
  ASSERT_NO_THROW(kyxSources_Register());
  EXPECT_EQ(QuantityRegUnits(), CQuantityUnitOrder);
  EXPECT_TRUE(TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->IsClassRegistered(
      TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TOctaveWrapper::StaticClass()));
}

// Exit codes of the child below.
enum QuantityRegFailure {
  // Counts up from 3 to 9, clear of 0 for success. The message at the end of the parent's check
  // spells out the same numbers, so a new member needs its place there too.
  qrfStartUp = 3,
  qrfKeyMissing,
  qrfOtherVariable,
  qrfNotTranslated,
  qrfStoredTranslated,
  qrfOldFileNotRead,
  qrfSecondStartUp,
};

TEST(FrequencyDefs_Registration, StartedModulesTranslateTheirTexts) {
  // In a child process: the start-up and the language switch stay there.
  const pid_t pid = ::fork();
  // An expectation that fails here would be recorded only in the child's copy of the test state,
  // so the child reports each failure by its exit code. The alarm ends it by a signal after 30
  // seconds if it hangs.
  if (pid == 0) {
    ::alarm(30);
    TkyxUnitController* units = TkyxUnitController::Instance();
    if (!units->InitializeUnits()) std::_Exit(qrfStartUp);
    TkyxLocalizer* localizer = TkyxLocalizer::Instance();
    for (const QuantityRegText& t : CQuantityTexts) {
      TkyxLocalizerItem* item = nullptr;
      if (!localizer->Find(t.Key, item)) std::_Exit(qrfKeyMissing);
      if (item->Address != t.Text) std::_Exit(qrfOtherVariable);
    }
    // The resource must exist before the culture is switched to "ru". Its content is UTF-16
    // little-endian behind a byte order mark, with one key=text pair on each line.
    RawDataResourceRegister("language_ru",
                            std::string("\xFF\xFE", 2) +
                                Utf8ToUtf16LE("SOctave_None=Нет\r\nSSampleRate_AutoTest=Автотест\r\n"
                                              "SFrequencyUnit_kHz=кГц\r\nSTimeUnit_Seconds=с\r\n"));
    localizer->CultureNameSet("ru");
    // 44100 Hz becomes 44.1 with the translated kHz text and the translated caption. For 0.002 s
    // the prefix m stays Latin and is followed by the translated unit for seconds.
    if (SOctave_None != "Нет" || SampleRateToStr(44100) != "44.1 кГц (Автотест)" ||
        TimeToStr(0.002, {ttsoUnit}) != "2 mс")
      std::_Exit(qrfNotTranslated);

    std::unique_ptr<TOctaveWrapper> octave(Create<TOctaveWrapper>(nullptr, 0.0, std::vector<double>{}));
    TPlainText text;
    {
      std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
      storage->ObjectStore(kyxosdSave, octave.get(), "P", "");
    }
    // SOctave_None is "Нет" by now, yet the stored value must stay "None", so that a file does not
    // depend on the language it was saved in.
    if (text.Lines()->Text() != "P=None\r\n") std::_Exit(qrfStoredTranslated);
    // Moves the value away from 0 first; otherwise the check after loading would pass even if
    // nothing had been read.
    octave->ValueSet(1);
    text.Lines()->SetText("P=Нет");
    {
      std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
      storage->ObjectStore(kyxosdLoad, octave.get(), "P", "");
    }
    if (octave->Value() != 0.0) std::_Exit(qrfOldFileNotRead);
    octave.reset();

    // After the shut-down the modules start again without registering twice.
    if (!units->FinalizeUnits()) std::_Exit(qrfSecondStartUp);
    kyxSources_Register();
    if (!units->InitializeUnits()) std::_Exit(qrfSecondStartUp);
    // std::exit runs the exit handlers and static destructors, which _Exit skips on the failure
    // paths, so a crash during that clean-up reaches the parent as well.
    std::exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that crashed or was stopped by its alarm has no exit code; this ends the test with the
  // signal number before the code is read.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: start-up failed, 4: key missing, 5: other variable, 6: not translated, "
                                       "7: None stored translated, 8: translated None not read, 9: restart failed";
}

}  // namespace
}  // namespace kyx
