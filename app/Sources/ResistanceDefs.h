#pragma once
// Resistance texts, limits and pick lists. The unit symbol "Ω" is fixed.
//
//   ResistanceToStr(4.7, {TResistanceToStrOption::vtsoUnit});   // "4.70 Ω"
//   ResistanceToStr(0.05, {});          // "50m"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/TypInfo.h"

namespace kyx {

class TStrings;

// A type of its own whose member shares its name with the voltage options'
// (TResistanceToStrOption::vtsoUnit).
enum class TResistanceToStrOption : uint8_t { vtsoUnit };
using TResistanceToStrOptions = TSet<TResistanceToStrOption>;

inline constexpr const char* CResistanceUnit = "Ω";
inline constexpr double CResistanceMin = 1;
inline constexpr double CResistanceMax = 50000;

// 1 ... 50000 Ω.
double ResistanceLimit(double AValue);
// 10 Ω or more with "#0.0"; 0.1 Ω or less in the metric-prefix format with
// the prefix right behind the number; between with "0.00"; vtsoUnit appends
// one space and "Ω".
std::string ResistanceToStr(double AValue, TResistanceToStrOptions AOptions);
// The decimal text, with vtsoUnit one space and "Ω".
std::string ResistanceToStr(int32_t AValue, TResistanceToStrOptions AOptions);
// Clears AList and fills it in one update with the texts of AValues from the
// last to the first, each with its value as object.
void ResistancesToStrings(const std::vector<int32_t>& AValues, TStrings* AList, TResistanceToStrOptions AOptions);
int32_t ResistanceStringsValueGet(TStrings* AList, int32_t AIndex);
// The index of the item holding AValue; 0 when none does.
int32_t ResistanceStringsIndexOf(int32_t AValue, TStrings* AList);

// Registers the module "ResistanceDefs" (group 2); idempotent.
void ResistanceDefs_UnitRegister();

}  // namespace kyx
