#pragma once
// The stimulus signals a measuring tool can play: the enumeration
// TGeneratorSignal, one definition per signal (the generator class that
// produces it and its caption), the signals without a test frequency of
// their own, and the pick-list helpers that turn a set of allowed signals
// into captions.
//
//   TStringList list;
//   GeneratorSignalsToStrings({gsSine, gsMLS}, &list);        // "Sine", "MLS"
//   int32_t i = GeneratorSignalStringsIndexOf(gsMLS, &list);  // 1
//   TGeneratorSignal s = GeneratorSignalValidGet(gsChirp, {gsSine, gsMLS});  // gsSine
//   auto* g = TkyxSignalGeneratorBase::CreateOf(GeneratorSignalDefGet(s).GeneratorClass);
//
// Pick lists hold the signal's ordinal as each item's object
// (TkyxStringUtils::ObjectOfValue). The definitions are constant; the
// captions follow the localizer's culture (user-interface thread only).

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "lib/DSP/kyxSignalGenerators.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TStrings;

enum TGeneratorSignal : uint8_t {
  gsSine,
  gsSineBurst,
  gsSineBurstRect,
  gsRectangle,
  gsRectangleBurst,
  gsRectangleBurstSine,
  gsTriangle,
  gsStep,
  gsCosBurst,
  gsZUQ,
  gsSineSweep,
  gsSineSweepReversed,
  gsMLS,
  gsChirp,
  gsSquareWaveMLS,
};
KYX_DECLARE_ENUM_TYPEINFO(TGeneratorSignal)

// Fifteen members: stored in 16 bits.
using TGeneratorSignals = TSet<TGeneratorSignal>;
KYX_DECLARE_SET_TYPEINFO(TGeneratorSignals)

inline constexpr int32_t CGeneratorSignalCount = 15;

// The signals that have no test frequency of their own.
inline constexpr TGeneratorSignals GeneratorSignalsWithoutFrequency{gsZUQ, gsSineSweep, gsSineSweepReversed, gsMLS};

// Localizable captions (English defaults); the module registers them.
extern std::string SGeneratorSignal_Sine;                // "Sine"
extern std::string SGeneratorSignal_SinBurst;            // "Sine-Burst"
extern std::string SGeneratorSignal_SinBurstRect;        // "Sine-Burst (Rect)"
extern std::string SGeneratorSignal_Rectangle;           // "Rectangle"
extern std::string SGeneratorSignal_RectangleBurst;      // "Rectangle-Burst"
extern std::string SGeneratorSignal_RectangleBurstSine;  // "Rectangle-Burst (Sine)"
extern std::string SGeneratorSignal_Triangle;            // "Triangle"
extern std::string SGeneratorSignal_Step;                // "Step"
extern std::string SGeneratorSignal_CosBurst;            // "Cosine-Burst"
extern std::string SGeneratorSignal_ZUQ;                 // "ZUQ"
extern std::string SGeneratorSignal_SineSweep;           // "Sine-Sweep"
extern std::string SGeneratorSignal_SineSweepReversed;   // "Sine-Sweep (High-to-Low)"
extern std::string SGeneratorSignal_MLS;                 // "MLS"
extern std::string SGeneratorSignal_Chirp;               // "Chirp"

// The definition of one signal.
struct TGeneratorSignalDef {
  TGeneratorSignal Kind;
  // Descends from TkyxSignalGeneratorBase; TkyxSignalGeneratorBase::CreateOf
  // makes one. The measurement side sets its properties per signal.
  TkyxSignalGeneratorBaseClass GeneratorClass;
  // The caption's text variable (follows the culture).
  const std::string* Caption;
};

using TGeneratorSignalDefs = std::array<TGeneratorSignalDef, CGeneratorSignalCount>;

// The fifteen definitions in ordinal order.
const TGeneratorSignalDefs& GeneratorSignalDefsGet();
// The definition of ASignal (assertion for a value outside the enumeration).
const TGeneratorSignalDef& GeneratorSignalDefGet(TGeneratorSignal ASignal);
// The module's start-up check: every record's Kind equals its position;
// otherwise an assertion failure ("Assertion failure" and this module's
// source file).
void GeneratorSignalDefsCheck(std::span<const TGeneratorSignalDef> ADefs);

// The current caption of ASignal.
const std::string& GeneratorSignalCaptionGet(TGeneratorSignal ASignal);
// ASignal when it is allowed or AAllowed is empty; otherwise the allowed
// signal of the lowest ordinal.
TGeneratorSignal GeneratorSignalValidGet(TGeneratorSignal ASignal, TGeneratorSignals AAllowed);
// Clears AList and appends, in ordinal order and within one update, the
// caption of each allowed signal (of every signal when AAllowed is empty)
// with its ordinal as the item's object.
void GeneratorSignalsToStrings(TGeneratorSignals AAllowed, TStrings* AList);
// The position of ASignal's item in a list made by GeneratorSignalsToStrings;
// 0 when there is none.
int32_t GeneratorSignalStringsIndexOf(TGeneratorSignal ASignal, const TStrings* AList);

// Registers the module "GeneratorSignalDefs" (group 2): its initialisation
// registers the captions and checks the definitions. Idempotent.
void GeneratorSignalDefs_UnitRegister();

}  // namespace kyx
