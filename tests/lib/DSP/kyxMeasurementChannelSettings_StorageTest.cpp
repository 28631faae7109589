// The host configuration in its stored forms: the tree of two linked cards
// saved as XML and as plain text, loaded where the cards are gone, equals the
// tree it came from and saves to the same bytes; one card's XML, as the
// diagnostics report stores the configuration, is held to a golden file.
//
// After a deliberate change of the stored form, the test writes the new text
// to the path its failure message names; read the difference against the
// persisted keys of each class before copying it over
// tests/lib/DSP/data/hostconfig_one_card.xml.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// The object name and class alias the diagnostics report stores the
// configuration under.
constexpr const char* hcStorage_ObjectName = "config-active";
constexpr const char* hcStorage_ClassAlias = "host-config";

void hcStorage_XmlSave(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& APath) {
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, AConfig, hcStorage_ObjectName, APath, hcStorage_ClassAlias,
                                            false);
}
void hcStorage_XmlLoad(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& APath) {
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, AConfig, hcStorage_ObjectName, APath, hcStorage_ClassAlias,
                                            false);
}
void hcStorage_TextSave(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& APath) {
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, AConfig, hcStorage_ObjectName, APath,
                                                        hcStorage_ClassAlias);
}
void hcStorage_TextLoad(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& APath) {
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, AConfig, hcStorage_ObjectName, APath,
                                                        hcStorage_ClassAlias);
}

// The system id is the name of the machine the tree was refreshed on; a
// fixed one keeps the stored texts the same on every machine.
constexpr const char* hcStorage_SystemId = "measurement-host";

class hcStorage : public ::testing::Test {
public:
  // A configuration on a machine without the cards, to load into.
  static TkyxHostConfigTestCards_Configuration Empty() {
    TkyxHostConfigTestCards_Configuration config(Create<TkyxSonyx_MeasurementHostConfiguration>());
    EXPECT_EQ(config->DevicesGet()->Count(), 0);
    return config;
  }

  test::TTestTempFolder FFolder;
};

// The tree loaded where its hardware is gone equals the tree it was stored
// from and stores the same text but for the hardware's state; from then on
// the stored text is a fixed point.
TEST_F(hcStorage, TwoCardTreeLoadedWithoutHardwareEqualsItAndSavesTheSameBytes) {
  TkyxHostConfigTestCards cards;
  TkyxHostConfigTestCards_Configuration tree = cards.ConfigurationConnect();
  tree->SystemIdSet(hcStorage_SystemId);
  ASSERT_EQ(tree->DevicesGet()->Count(), 2);
  const int32_t endpoints = tree->EndpointsGet()->Count();
  ASSERT_GT(endpoints, 0);

  struct TForm {
    const char* Name;
    void (*Save)(TkyxSonyx_MeasurementHostConfiguration*, const std::string&);
    void (*Load)(TkyxSonyx_MeasurementHostConfiguration*, const std::string&);
  };
  const TForm forms[] = {{"xml", hcStorage_XmlSave, hcStorage_XmlLoad}, {"txt", hcStorage_TextSave, hcStorage_TextLoad}};
  std::string stored[2];
  for (int f = 0; f < 2; ++f) {
    stored[f] = FFolder / (std::string("first.") + forms[f].Name);
    forms[f].Save(tree.get(), stored[f]);
  }
  cards.Unregister();

  for (int f = 0; f < 2; ++f) {
    const TForm& form = forms[f];
    SCOPED_TRACE(form.Name);
    const std::string second = FFolder / (std::string("second.") + form.Name);
    const std::string third = FFolder / (std::string("third.") + form.Name);
    TkyxHostConfigTestCards_Configuration loaded = Empty();
    form.Load(loaded.get(), stored[f]);
    EXPECT_TRUE(loaded->Equals(tree.get()));
    EXPECT_TRUE(tree->Equals(loaded.get()));
    EXPECT_EQ(loaded->DevicesGet()->Count(), 2);
    EXPECT_EQ(loaded->EndpointsGet()->Count(), endpoints);
    EXPECT_EQ(loaded->SystemId(), hcStorage_SystemId);
    form.Save(loaded.get(), second);
    const std::string firstText = FileReadAll(stored[f]);
    const std::string secondText = FileReadAll(second);
    EXPECT_GT(firstText.size(), 1000u);
    EXPECT_NE(firstText, secondText) << "the stored tree was connected, the loaded one is not";
    EXPECT_TRUE(kyxHostConfigTestCards_WithoutHardwareState(firstText) == kyxHostConfigTestCards_WithoutHardwareState(secondText));

    TkyxHostConfigTestCards_Configuration again = Empty();
    form.Load(again.get(), second);
    EXPECT_TRUE(again->Equals(tree.get()));
    form.Save(again.get(), third);
    EXPECT_TRUE(FileReadAll(third) == secondText);
  }
}

TEST_F(hcStorage, OneCardXmlAsTheDiagnosticsReportStoresItIsGolden) {
  TkyxHostConfigTestCards cards(1, "golden");
  TkyxHostConfigTestCards_Configuration tree = cards.ConfigurationConnect();
  tree->SystemIdSet(hcStorage_SystemId);
  const std::string path = FFolder / "config.xml";
  hcStorage_XmlSave(tree.get(), path);
  const std::string actual = FileReadAll(path);
  const std::string goldenPath = std::string(KYX_TEST_DATA_DIR) + "/hostconfig_one_card.xml";
  const std::string golden = FileExists(goldenPath) ? FileReadAll(goldenPath) : std::string();
  if (actual != golden) {
    const std::string kept = (std::filesystem::temp_directory_path() / "hostconfig_one_card.actual.xml").string();
    FileWriteAtomic(kept, actual);
    ADD_FAILURE() << "the stored form differs from the golden file; it is written to " << kept;
  }
}

}  // namespace
}  // namespace kyx
