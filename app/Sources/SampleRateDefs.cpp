/*
 * Turns a sample rate into display text: a short table is searched for the rate, and a hit wraps
 * the frequency text and its label in the caption format, while other rates keep the plain
 * frequency text. The texts are globals that the start routine hands to the localizer by address.
 */
#include "app/Sources/SampleRateDefs.h"

#include <array>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Format.h"

namespace kyx {

std::string SSampleRate_CaptionFormat = "%s (%s)";
std::string SSampleRate_AutoTest = "Auto-Test";
std::string SSampleRate_SurroundTest = "Surround-Test";
std::string SSampleRate_StudioRecord = "Studio record";

namespace {

struct TSampleRateLabel {
  int32_t Rate;
  // Points at the global text instead of copying it, so a text replaced after start-up shows in
  // the next caption.
  const std::string* Label;
};

// Searched in this order.
const std::array<TSampleRateLabel, 4> CSampleRateLabels = {{
    {44100, &SSampleRate_AutoTest},
    {48000, &SSampleRate_SurroundTest},
    {96000, &SSampleRate_StudioRecord},
    {192000, &SSampleRate_StudioRecord},
}};

void SampleRateDefsInitialize() {
  ModuleTextsRegister({
      {"SSampleRate_CaptionFormat", &SSampleRate_CaptionFormat},
      {"SSampleRate_AutoTest", &SSampleRate_AutoTest},
      {"SSampleRate_SurroundTest", &SSampleRate_SurroundTest},
      {"SSampleRate_StudioRecord", &SSampleRate_StudioRecord},
  });
}

}  // namespace

std::string SampleRateToStr(int32_t ASampleRate) {
  const std::string text = AcousticFrequencyToStr(ASampleRate, {aftsoUnit});
  // 96000 and 192000 share one label; a rate such as 32000 falls through to the plain text.
  for (const TSampleRateLabel& l : CSampleRateLabels)
    if (l.Rate == ASampleRate) return Format(SSampleRate_CaptionFormat, {text, *l.Label});
  return text;
}

void SampleRateDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("SampleRateDefs"))
    units->UnitRegister("SampleRateDefs", &SampleRateDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
