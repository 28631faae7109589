// Microphone sensitivity: conversion between dBV/Pa and mV/Pa, the limits of
// the value in either unit, unit changes that keep the physical value, the
// one-line plain-text form (exact numbers, tolerant reading, limits applied
// after a load), pick lists, and the module's registration.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Sources/MicrophoneSensitivity.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/PlainTextTestStore.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// 1000 * 10^(-35 / 20), as numpy computes it.
constexpr double CSensitivityDefault__mV = 17.78279410038923;

std::unique_ptr<TMicrophoneSensitivity> SensitivityMake() {
  return std::unique_ptr<TMicrophoneSensitivity>(Create<TMicrophoneSensitivity>(nullptr));
}

// Counts the announced "Value" changes.
class TSensitivityChangeCounter : public TkyxPersistent {
public:
  void Changed(TObject*) { ++Count; }
  int32_t Count = 0;
};

TEST(MicrophoneSensitivity, NewSensitivityAndConversions) {
  auto s = SensitivityMake();
  EXPECT_EQ(s->Value(), -35);
  EXPECT_EQ(s->ValueUnit(), msu_dBV);
  EXPECT_NEAR(s->ValueAsGet(msu_mV), CSensitivityDefault__mV, 1e-12);
  EXPECT_EQ(s->UnitCaption(), "dBV/Pa");

  EXPECT_EQ(TMicrophoneSensitivity::Convert(-12.5, msu_mV, msu_mV), -12.5);
  EXPECT_NEAR(TMicrophoneSensitivity::Convert(0, msu_dBV, msu_mV), 1000, 1e-9);
  EXPECT_NEAR(TMicrophoneSensitivity::Convert(10, msu_mV, msu_dBV), -40, 1e-12);
  EXPECT_EQ(TMicrophoneSensitivity::Convert(-std::numeric_limits<double>::max(), msu_dBV, msu_mV), 0);
  EXPECT_EQ(TMicrophoneSensitivity::Convert(-std::numeric_limits<double>::infinity(), msu_dBV, msu_mV), 0);
  // The logarithm needs a value above 0; a unit outside the type is refused.
  EXPECT_THROW(TMicrophoneSensitivity::Convert(0, msu_mV, msu_dBV), EAssertionFailed);
  EXPECT_THROW(TMicrophoneSensitivity::Convert(-1, msu_mV, msu_dBV), EAssertionFailed);
  EXPECT_THROW(TMicrophoneSensitivity::Convert(1, static_cast<TMicrophoneSensitivityUnit>(2), msu_dBV),
               EAssertionFailed);
}

TEST(MicrophoneSensitivity, ValueIsLimitedInItsUnit) {
  struct TCase {
    TMicrophoneSensitivityUnit Unit;
    double Set;
    double Stored;
  };
  const TCase cases[] = {
      {msu_dBV, -5, -10},
      {msu_dBV, -95, -90},
      {msu_dBV, -40, -40},
      {msu_mV, 500, 316.22776601683796},
      {msu_mV, 0.01, 0.0316227766016838},
      {msu_mV, -3, 0.0316227766016838},
      {msu_mV, 12.5, 12.5},
      {msu_dBV, std::numeric_limits<double>::infinity(), -10},
      {msu_dBV, std::numeric_limits<double>::quiet_NaN(), -35},
      {msu_mV, std::numeric_limits<double>::quiet_NaN(), CSensitivityDefault__mV},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Unit) + " " + std::to_string(c.Set));
    auto s = SensitivityMake();
    s->ValueAsSet(c.Unit, c.Set);
    EXPECT_EQ(s->ValueUnit(), c.Unit);
    EXPECT_NEAR(s->Value(), c.Stored, 1e-9);
  }
}

TEST(MicrophoneSensitivity, UnitChangeKeepsThePhysicalValue) {
  auto s = SensitivityMake();
  TSensitivityChangeCounter counter;
  s->ChangeNotificationsGet()->Add({"Value"},
                                   TNotifyEvent::Of(&counter, &TSensitivityChangeCounter::Changed));
  s->ValueUnitSet(msu_mV);
  EXPECT_NEAR(s->Value(), 17.7828, 1e-4);
  EXPECT_EQ(s->UnitCaption(), "mV/Pa");
  EXPECT_EQ(counter.Count, 1);
  s->ValueUnitSet(msu_mV);
  EXPECT_EQ(counter.Count, 1);
  s->ValueUnitSet(msu_dBV);
  EXPECT_NEAR(s->Value(), -35, 1e-12);
  // ValueAsSet changes the unit first: the value given is in the new unit.
  s->ValueAsSet(msu_mV, 10);
  EXPECT_EQ(s->Value(), 10);
  EXPECT_NEAR(s->ValueAsGet(msu_dBV), -40, 1e-12);
}

TEST(MicrophoneSensitivity, EqualityCaptionsAndPickList) {
  auto a = SensitivityMake();
  auto b = SensitivityMake();
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  b->ValueSet(-35.000001);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  // The same physical value in another unit is another setting.
  b->ValueAsSet(msu_mV, a->ValueAsGet(msu_mV));
  EXPECT_FALSE(a->IsEqualTo(b.get()));

  EXPECT_EQ(TMicrophoneSensitivity::ToCaption(CSensitivityDefault__mV, msu_mV, "#0.00"), "17.78 mV/Pa");
  EXPECT_EQ(TMicrophoneSensitivity::ToCaption(-35, msu_dBV, "#0.0"), "-35.0 dBV/Pa");

  TStringList list;
  list.Add("stale");
  TMicrophoneSensitivity::ToStrings(&list, {});
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), "dBV/Pa");
  EXPECT_EQ(list.Strings(1), "mV/Pa");
  EXPECT_EQ(TMicrophoneSensitivity::StringsIndexOf(&list, msu_mV), 1);
  TMicrophoneSensitivity::ToStrings(&list, TMicrophoneSensitivityUnits{msu_mV});
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), "mV/Pa");
  EXPECT_EQ(TMicrophoneSensitivity::StringsIndexOf(&list, msu_mV), 0);
  EXPECT_EQ(TMicrophoneSensitivity::StringsIndexOf(&list, msu_dBV), -1);
}

TEST(MicrophoneSensitivity, StoredAsOneLineWithItsUnit) {
  auto s = SensitivityMake();
  EXPECT_EQ(PlainTextTestSave(s.get(), "Mic.Sensitivity"), std::vector<std::string>{"Mic.Sensitivity=-35.0 dBV/Pa"});
  s->ValueUnitSet(msu_mV);
  // Every digit the number needs (1000 * exp(-35 * ln(10) / 20) as Python
  // computes and prints it), not "17.8": a reload gives the same sensitivity.
  EXPECT_EQ(PlainTextTestSave(s.get(), "Mic.Sensitivity"),
            std::vector<std::string>{"Mic.Sensitivity=17.782794100389225 mV/Pa"});
  s->ValueSet(5.62);
  EXPECT_EQ(s->StoredTextGet(), "5.62 mV/Pa");
  s->ValueSet(100);
  EXPECT_EQ(s->StoredTextGet(), "100.0 mV/Pa");
}

// Each text is read as the object's own line of a plain-text load (limits
// applied when the load ends) and set directly (limits applied by the setter):
// both give the same sensitivity.
TEST(MicrophoneSensitivity, StoredTextsAreReadTolerantlyAndLimited) {
  struct TCase {
    const char* Text;
    TMicrophoneSensitivityUnit Unit;
    double Value;
  };
  const TCase cases[] = {
      {"12.5 mV/Pa", msu_mV, 12.5},
      {"-40", msu_dBV, -40},
      {"abc dBV/Pa", msu_dBV, -35},
      // The default sensitivity in the unit found, not -35 mV/Pa.
      {"abc mV/Pa", msu_mV, CSensitivityDefault__mV},
      {"  -42.25dBV/Pa  ", msu_dBV, -42.25},
      {"", msu_dBV, -35},
      {"nan dBV/Pa", msu_dBV, -35},
      {"inf mV/Pa", msu_mV, CSensitivityDefault__mV},
      {"-20,5 dBV/Pa", msu_dBV, -35},
      {"1.5E1 mV/Pa", msu_mV, 15},
      {"-5 dBV/Pa", msu_dBV, -10},
      {"-200 dBV/Pa", msu_dBV, -90},
      {"500 mV/Pa", msu_mV, 316.22776601683796},
      {"0 mV/Pa", msu_mV, 0.0316227766016838},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto loaded = SensitivityMake();
    PlainTextTestLoad({std::string("S=") + c.Text}, loaded.get(), "S");
    auto direct = SensitivityMake();
    direct->ValueAsSet(msu_mV, 20);
    direct->StoredTextSet(c.Text);
    for (TMicrophoneSensitivity* s : {loaded.get(), direct.get()}) {
      EXPECT_EQ(s->ValueUnit(), c.Unit);
      EXPECT_NEAR(s->Value(), c.Value, 1e-12);
      // The unit read is the unit in force: the next change converts from it.
      s->ValueUnitSet(c.Unit == msu_dBV ? msu_mV : msu_dBV);
      EXPECT_NEAR(s->ValueAsGet(c.Unit), c.Value, 1e-9);
    }
  }
}

TEST(MicrophoneSensitivity, MissingLineLeavesTheSensitivity) {
  // A file without the line leaves the sensitivity as it is.
  auto s = SensitivityMake();
  s->ValueAsSet(msu_mV, 20);
  PlainTextTestLoad({"Other=1"}, s.get(), "S");
  EXPECT_EQ(s->ValueUnit(), msu_mV);
  EXPECT_EQ(s->Value(), 20);
}

TEST(MicrophoneSensitivity, EverySavedSensitivityReloadsExactly) {
  test::TTestHomeScope home;
  const std::string path = home.Home() + "/sensitivity.txt";
  std::mt19937_64 random(35);
  std::uniform_real_distribution<double> dBV(-90, -10);
  for (int32_t i = 0; i < 200; ++i) {
    auto s = SensitivityMake();
    s->ValueSet(dBV(random));
    if (i % 2 == 1) s->ValueUnitSet(msu_mV);
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, s.get(), "Sensitivity", path, "");
    auto back = SensitivityMake();
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, back.get(), "Sensitivity", path, "");
    ASSERT_TRUE(back->IsEqualTo(s.get())) << s->StoredTextGet() << " came back as " << back->StoredTextGet();
  }
}

TEST(MicrophoneSensitivity, CopyKeepsUnitAndValue) {
  auto source = SensitivityMake();
  source->ValueAsSet(msu_mV, 12.5);
  auto copy = SensitivityMake();
  copy->Assign(source.get());
  EXPECT_EQ(copy->ValueUnit(), msu_mV);
  EXPECT_EQ(copy->Value(), 12.5);
  // The copied unit is in force: a later change converts from it.
  copy->ValueUnitSet(msu_dBV);
  EXPECT_NEAR(copy->Value(), -38.06179973983887, 1e-12);
}

TEST(MicrophoneSensitivity, ModuleRegistersItsStorageForm) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("MicrophoneSensitivity", &MicrophoneSensitivity_UnitRegister));
  EXPECT_TRUE(TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->IsClassRegistered(
      TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TMicrophoneSensitivity::StaticClass()));
}

}  // namespace
}  // namespace kyx
