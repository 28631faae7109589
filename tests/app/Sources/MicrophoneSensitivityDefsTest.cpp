/*
 * Checks that a unit's caption follows its translatable variable while the storage text stays
 * fixed, so that translating the program does not change what is stored.
 */
#include "app/Sources/MicrophoneSensitivityDefs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

TEST(MicrophoneSensitivityDefs, StorageTextsStayWhenCaptionsAreTranslated) {
  EXPECT_EQ(MicrophoneSensitivityUnitCaptionGet(msu_dBV), "dBV/Pa");
  EXPECT_EQ(MicrophoneSensitivityUnitCaptionGet(msu_mV), "mV/Pa");
  const std::string caption = SMicrophoneSensitivityUnit_mV;
  SMicrophoneSensitivityUnit_mV = "мВ/Па";
  EXPECT_EQ(MicrophoneSensitivityUnitCaptionGet(msu_mV), "мВ/Па");
  EXPECT_STREQ(MicrophoneSensitivityUnitStorageTextGet(msu_mV), "mV/Pa");
  EXPECT_STREQ(MicrophoneSensitivityUnitStorageTextGet(msu_dBV), "dBV/Pa");
  // The caption is a global variable, so it is put back for tests that run later in this process.
  SMicrophoneSensitivityUnit_mV = caption;
  EXPECT_THROW(MicrophoneSensitivityUnitCaptionGet(static_cast<TMicrophoneSensitivityUnit>(2)), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
