/*
 * Formats decibel values as text and fills pick lists whose items carry the number beside the
 * text. Both DecibelsToStr overloads only turn the number into digits and leave unit and sign to
 * one shared decorator. The list functions delegate to generic integer-list helpers, so a chosen
 * value comes from the item's object and is not parsed back from its decorated text.
 */
#include "app/Sources/DecibelsDefs.h"

#include "app/Sources/FrequencyDefs.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

std::string SDecibelsUnit_dB = "dB";
std::string SDecibelsUnit_dBFS = "dBFS";

namespace {

std::string DecibelsTextDecorate(std::string AText, bool AAboveZero, TDecibelsToStrOptions AOptions) {
  if (AOptions.Contains(dtsoUnit)) AText += " " + SDecibelsUnit_dB;
  // Negative numbers arrive with their own minus and zero stays unsigned: with both options 3
  // gives "+3 dB", -6 gives "-6 dB" and 0 gives "0 dB".
  if (AOptions.Contains(dtsoPlusSign) && AAboveZero) AText.insert(0, "+");
  return AText;
}

void DecibelsDefsInitialize() {
  ModuleTextsRegister({
      {"SDecibelsUnit_dB", &SDecibelsUnit_dB},
      {"SDecibelsUnit_dBFS", &SDecibelsUnit_dBFS},
  });
}

}  // namespace

std::string DecibelsToStr(double AValue, TDecibelsToStrOptions AOptions) {
  return DecibelsTextDecorate(FormatFloat("#0", AValue), AValue > 0, AOptions);
}

std::string DecibelsToStr(int32_t AValue, TDecibelsToStrOptions AOptions) {
  return DecibelsTextDecorate(std::to_string(AValue), AValue > 0, AOptions);
}

void DecibelsToStrings(const std::vector<int32_t>& AValues, TStrings* AList, TDecibelsToStrOptions AOptions) {
  TkyxStringUtils::ToStrings<int32_t>(AList, AValues,
                                      [AOptions](const int32_t& AValue) { return DecibelsToStr(AValue, AOptions); });
}

int32_t DecibelsStringsValueGet(TStrings* AList, int32_t AIndex) {
  return IntegerStringsValueGet(AList, AIndex);
}

int32_t DecibelsStringsIndexOf(int32_t AValue, TStrings* AList) {
  return IntegerStringsIndexOf(AValue, AList);
}

int32_t DecibelsRangeStepGet(int32_t ARange) {
  // Upper limits are inclusive: 50 gives 1, 51 and 100 give 5, 101 gives 10.
  if (ARange <= 50) return 1;
  if (ARange <= 100) return 5;
  return 10;
}

void DecibelsDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("DecibelsDefs"))
    units->UnitRegister("DecibelsDefs", &DecibelsDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
