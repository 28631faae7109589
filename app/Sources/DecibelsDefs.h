#pragma once
// Decibel texts and pick lists.
//
//   DecibelsToStr(2.6, {dtsoPlusSign});            // "+3"
//   DecibelsToStr(-6, {dtsoUnit});                 // "-6 dB"
//   DecibelsToStrings({0, 10, 20}, list, {});      // "20", "10", "0"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/TypInfo.h"

namespace kyx {

class TStrings;

enum TDecibelsToStrOption : uint8_t { dtsoPlusSign, dtsoUnit };
using TDecibelsToStrOptions = TSet<TDecibelsToStrOption>;

// Localizable texts (English defaults); the module registers them.
extern std::string SDecibelsUnit_dB;    // "dB"
extern std::string SDecibelsUnit_dBFS;  // "dBFS"

// The value rounded to a whole number ("#0"); dtsoUnit appends " dB";
// dtsoPlusSign puts "+" before values above zero.
std::string DecibelsToStr(double AValue, TDecibelsToStrOptions AOptions);
std::string DecibelsToStr(int32_t AValue, TDecibelsToStrOptions AOptions);
// Clears AList and fills it in one update with the texts of AValues from the
// last to the first, each with its value as object.
void DecibelsToStrings(const std::vector<int32_t>& AValues, TStrings* AList, TDecibelsToStrOptions AOptions);
// The value held by the item at AIndex.
int32_t DecibelsStringsValueGet(TStrings* AList, int32_t AIndex);
// The index of the item holding AValue; 0 when none does.
int32_t DecibelsStringsIndexOf(int32_t AValue, TStrings* AList);
// 1 up to 50, 5 up to 100, 10 above.
int32_t DecibelsRangeStepGet(int32_t ARange);

// Registers the module "DecibelsDefs" (group 2); idempotent.
void DecibelsDefs_UnitRegister();

}  // namespace kyx
