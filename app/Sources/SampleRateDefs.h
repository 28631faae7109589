#pragma once
// Sample-rate captions: the rate as a frequency text with its unit, and for
// the rates the test tools are built around a label in parentheses
// ("44.1 kHz (Auto-Test)", "192 kHz (Studio record)", "32 kHz").

#include <cstdint>
#include <string>

namespace kyx {

// Localizable texts (English defaults); the module registers them.
extern std::string SSampleRate_CaptionFormat;  // "%s (%s)": rate text, label
extern std::string SSampleRate_AutoTest;
extern std::string SSampleRate_SurroundTest;
extern std::string SSampleRate_StudioRecord;

// The rate (Hz) as AcousticFrequencyToStr with its unit; a labelled rate
// (44100, 48000, 96000, 192000) is put into SSampleRate_CaptionFormat with
// its label.
std::string SampleRateToStr(int32_t ASampleRate);

// Registers the module "SampleRateDefs" (group 2); idempotent.
void SampleRateDefs_UnitRegister();

}  // namespace kyx
