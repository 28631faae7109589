/*
 * Ties each signal of the enumeration to a generator class and a caption, and turns sets of
 * signals into pick lists. One constant table, indexed by the signal's ordinal, serves all
 * lookups, so its rows must stand in the order of the enumeration. The table points at the caption
 * variables instead of copying them, so a text changed there shows at the next read. The unit's
 * initialisation registers the captions and then checks the row order. Pick lists carry ordinals
 * as item objects, so an item can be found without comparing captions.
 */
#include "app/Sources/GeneratorSignalDefs.h"

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/SignalGenerator_SquareWaveMLS.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxSignalGenerator_CosineBurst.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerator_SineSweep.h"
#include "lib/DSP/kyxSignalGenerator_SquareWave.h"
#include "lib/DSP/kyxSignalGenerator_ZUQ.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

// The names stand in ordinal order, from gsSine at 0 to gsSquareWaveMLS at 14; a new signal needs
// its name at the matching place.
KYX_ENUM_TYPEINFO(TGeneratorSignal, "gsSine", "gsSineBurst", "gsSineBurstRect", "gsRectangle", "gsRectangleBurst",
                  "gsRectangleBurstSine", "gsTriangle", "gsStep", "gsCosBurst", "gsZUQ", "gsSineSweep",
                  "gsSineSweepReversed", "gsMLS", "gsChirp", "gsSquareWaveMLS")
KYX_SET_TYPEINFO(TGeneratorSignals)

std::string SGeneratorSignal_Sine = "Sine";
std::string SGeneratorSignal_SinBurst = "Sine-Burst";
std::string SGeneratorSignal_SinBurstRect = "Sine-Burst (Rect)";
std::string SGeneratorSignal_Rectangle = "Rectangle";
std::string SGeneratorSignal_RectangleBurst = "Rectangle-Burst";
std::string SGeneratorSignal_RectangleBurstSine = "Rectangle-Burst (Sine)";
std::string SGeneratorSignal_Triangle = "Triangle";
std::string SGeneratorSignal_Step = "Step";
std::string SGeneratorSignal_CosBurst = "Cosine-Burst";
std::string SGeneratorSignal_ZUQ = "ZUQ";
std::string SGeneratorSignal_SineSweep = "Sine-Sweep";
std::string SGeneratorSignal_SineSweepReversed = "Sine-Sweep (High-to-Low)";
std::string SGeneratorSignal_MLS = "MLS";
std::string SGeneratorSignal_Chirp = "Chirp";

namespace {

// The square-wave sequence is the application's own signal: its caption
// is not translated.
const std::string CGeneratorSignalCaption_SquareWaveMLS = "MLS";

void GeneratorSignalDefsInitialize() {
  // A second initialisation (after the units were finalised) finds its
  // keys registered already.
  ModuleTextsRegister({
      {"SGeneratorSignal_Sine", &SGeneratorSignal_Sine},
      {"SGeneratorSignal_SinBurst", &SGeneratorSignal_SinBurst},
      {"SGeneratorSignal_SinBurstRect", &SGeneratorSignal_SinBurstRect},
      {"SGeneratorSignal_Rectangle", &SGeneratorSignal_Rectangle},
      {"SGeneratorSignal_RectangleBurst", &SGeneratorSignal_RectangleBurst},
      {"SGeneratorSignal_RectangleBurstSine", &SGeneratorSignal_RectangleBurstSine},
      {"SGeneratorSignal_Triangle", &SGeneratorSignal_Triangle},
      {"SGeneratorSignal_Step", &SGeneratorSignal_Step},
      {"SGeneratorSignal_CosBurst", &SGeneratorSignal_CosBurst},
      {"SGeneratorSignal_ZUQ", &SGeneratorSignal_ZUQ},
      {"SGeneratorSignal_SineSweep", &SGeneratorSignal_SineSweep},
      {"SGeneratorSignal_SineSweepReversed", &SGeneratorSignal_SineSweepReversed},
      {"SGeneratorSignal_MLS", &SGeneratorSignal_MLS},
      {"SGeneratorSignal_Chirp", &SGeneratorSignal_Chirp},
  });
  // Also builds the table if nothing has asked for it yet, so a misplaced row shows up at start-up
  // and not later as a wrong generator.
  GeneratorSignalDefsCheck(GeneratorSignalDefsGet());
}

}  // namespace

// The row position is the lookup key. Several signals share a generator class, so the class alone
// does not tell which signal is meant. Too many rows do not compile, but a missing one leaves a
// zeroed record at the end: without the last row, position 14 would hold Kind 0, which
// GeneratorSignalDefsCheck rejects.
const TGeneratorSignalDefs& GeneratorSignalDefsGet() {
  // Built on first use: the class descriptions are made on demand too.
  static const TGeneratorSignalDefs defs = {{
      {gsSine, TkyxSignalGenerator_Sine::StaticClass(), &SGeneratorSignal_Sine},
      {gsSineBurst, TkyxSignalGenerator_Sine::StaticClass(), &SGeneratorSignal_SinBurst},
      {gsSineBurstRect, TkyxSignalGenerator_SquareWave::StaticClass(), &SGeneratorSignal_SinBurstRect},
      {gsRectangle, TkyxSignalGenerator_SquareWave::StaticClass(), &SGeneratorSignal_Rectangle},
      {gsRectangleBurst, TkyxSignalGenerator_SquareWave::StaticClass(), &SGeneratorSignal_RectangleBurst},
      {gsRectangleBurstSine, TkyxSignalGenerator_Sine::StaticClass(), &SGeneratorSignal_RectangleBurstSine},
      {gsTriangle, TkyxSignalGenerator_Sine::StaticClass(), &SGeneratorSignal_Triangle},
      {gsStep, TkyxSignalGenerator_SquareWave::StaticClass(), &SGeneratorSignal_Step},
      {gsCosBurst, TkyxSignalGenerator_CosineBurst::StaticClass(), &SGeneratorSignal_CosBurst},
      {gsZUQ, TkyxSignalGenerator_ZUQ::StaticClass(), &SGeneratorSignal_ZUQ},
      {gsSineSweep, TkyxSignalGenerator_SineSweep::StaticClass(), &SGeneratorSignal_SineSweep},
      {gsSineSweepReversed, TkyxSignalGenerator_SineSweep::StaticClass(), &SGeneratorSignal_SineSweepReversed},
      {gsMLS, TkyxSignalGenerator_MLS::StaticClass(), &SGeneratorSignal_MLS},
      {gsChirp, TkyxSignalGenerator_SineSweep::StaticClass(), &SGeneratorSignal_Chirp},
      {gsSquareWaveMLS, TSignalGenerator_SquareWaveMLS::StaticClass(), &CGeneratorSignalCaption_SquareWaveMLS},
  }};
  return defs;
}

// The upper bound is enough because the enumeration's base type is unsigned. Ordinal 14 passes; 15
// fails the assertion before it can index past the table.
const TGeneratorSignalDef& GeneratorSignalDefGet(TGeneratorSignal ASignal) {
  KYX_ASSERT(static_cast<int32_t>(ASignal) < CGeneratorSignalCount);
  return GeneratorSignalDefsGet()[ASignal];
}

void GeneratorSignalDefsCheck(std::span<const TGeneratorSignalDef> ADefs) {
  // Stops at the first record out of place; an empty span passes.
  for (size_t i = 0; i < ADefs.size(); ++i) KYX_ASSERT(static_cast<size_t>(ADefs[i].Kind) == i);
}

// Returns the caption variable itself, not a copy. A caller that must keep the present text across
// a culture change has to copy it.
const std::string& GeneratorSignalCaptionGet(TGeneratorSignal ASignal) {
  return *GeneratorSignalDefGet(ASignal).Caption;
}

TGeneratorSignal GeneratorSignalValidGet(TGeneratorSignal ASignal, TGeneratorSignals AAllowed) {
  // An empty set means no restriction, so ASignal then comes back unchanged and without a range
  // check.
  if (AAllowed.Empty() || AAllowed.Contains(ASignal)) return ASignal;
  // Scanning upwards makes the lowest ordinal win: gsSine with {gsStep, gsMLS} allowed passes over
  // 0 to 6 and gives gsStep, ordinal 7.
  for (int32_t i = 0; i < CGeneratorSignalCount; ++i) {
    const auto signal = static_cast<TGeneratorSignal>(i);
    if (AAllowed.Contains(signal)) return signal;
  }
  // Only bits beyond the enumeration: nothing to choose from.
  return ASignal;
}

void GeneratorSignalsToStrings(TGeneratorSignals AAllowed, TStrings* AList) {
  KYX_ASSERT(AList != nullptr);
  AList->BeginUpdate();
  try {
    AList->Clear();
    // Fifteen is the upper limit, reached when the set is empty or full.
    AList->SetCapacity(CGeneratorSignalCount);
    for (int32_t i = 0; i < CGeneratorSignalCount; ++i) {
      const auto signal = static_cast<TGeneratorSignal>(i);
      if (AAllowed.Empty() || AAllowed.Contains(signal))
        AList->AddObject(GeneratorSignalCaptionGet(signal), TkyxStringUtils::ObjectOfValue(signal));
    }
  } catch (...) {
    // Balances BeginUpdate before the exception goes on; the list may then be only partly filled.
    AList->EndUpdate();
    throw;
  }
  AList->EndUpdate();
}

// Searches by object because captions are not unique: gsMLS and gsSquareWaveMLS both read "MLS" by
// default. A result of 0 can mean the first item or no match, and it is also returned for an empty
// list, which has no item 0.
int32_t GeneratorSignalStringsIndexOf(TGeneratorSignal ASignal, const TStrings* AList) {
  KYX_ASSERT(AList != nullptr);
  const int32_t i = AList->IndexOfObject(TkyxStringUtils::ObjectOfValue(ASignal));
  return i < 0 ? 0 : i;
}

void GeneratorSignalDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Looks the name up first, so a repeated call does not register the unit twice.
  if (!units->IsUnitRegistered("GeneratorSignalDefs"))
    units->UnitRegister("GeneratorSignalDefs", &GeneratorSignalDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
