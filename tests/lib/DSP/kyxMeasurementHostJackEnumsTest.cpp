// The four enumerations of a jack description: every ordinal with its name,
// every value of each stored by the object storage and read back, and a
// jack's Update announcing exactly the properties whose value changed. Also
// the variant conversion of pin properties: a property the driver does not
// report (a null or empty variant) reads as zero.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksUser_defs.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_PinsFixture.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

// Checks the jack enumerations from three sides that share one table of names and one row builder.
// The type information is compared with the table by ordinal, rows built from the ordinals go
// through both file storages and are compared after loading, and a listener records what a jack
// announces on Update. The last test stands apart and covers only the conversion of variants to
// the types of pin properties.
struct hcJackEnums_Names {
  const char* Type;
  const TTypeInfo* Info;
  std::vector<std::string> Names;  // by ordinal
};

// The table is a local static, so the type information is first asked for inside a running test
// and not during static initialization.
const std::vector<hcJackEnums_Names>& hcJackEnums_All() {
  static const std::vector<hcJackEnums_Names> all{
      {"EPcxConnectionType",
       TypeInfo<EPcxConnectionType>(),
       {"eConnTypeUnknown", "eConnType3Point5mm", "eConnTypeQuarter", "eConnTypeAtapiInternal", "eConnTypeRCA",
        "eConnTypeOptical", "eConnTypeOtherDigital", "eConnTypeOtherAnalog", "eConnTypeMultichannelAnalogDIN",
        "eConnTypeXlrProfessional", "eConnTypeRJ11Modem", "eConnTypeCombination", "eConnType_Custom12",
        "eConnType_Custom13", "eConnType_Custom14"}},
      {"EPcxGeoLocation",
       TypeInfo<EPcxGeoLocation>(),
       {"eGeoLoc_Unknown", "eGeoLocRear", "eGeoLocFront", "eGeoLocLeft", "eGeoLocRight", "eGeoLocTop",
        "eGeoLocBottom", "eGeoLocRearPanel", "eGeoLocRiser", "eGeoLocInsideMobileLid", "eGeoLocDrivebay",
        "eGeoLocHDMI", "eGeoLocOutsideMobileLid", "eGeoLocATAPI", "eGeoLocNotApplicable", "eGeoLocReserved6"}},
      {"EPcxGenLocation",
       TypeInfo<EPcxGenLocation>(),
       {"eGenLocPrimaryBox", "eGenLocInternal", "eGenLocSeparate", "eGenLocOther"}},
      {"EPcxPortConnection",
       TypeInfo<EPcxPortConnection>(),
       {"ePortConnJack", "ePortConnIntegratedDevice", "ePortConnBothIntegratedAndJack", "ePortConnUnknown"}},
  };
  return all;
}

TEST(kyxMeasurementHostJackEnums, OrdinalsAndNames) {
  // The row builder hands the enumerations over as 32-bit numbers, so a different size would no
  // longer match the fields of the description.
  static_assert(sizeof(EPcxConnectionType) == 4 && sizeof(EPcxGeoLocation) == 4 && sizeof(EPcxGenLocation) == 4 &&
                sizeof(EPcxPortConnection) == 4);
  for (const hcJackEnums_Names& e : hcJackEnums_All()) {
    SCOPED_TRACE(e.Type);
    // The count is compared as well, because the loop below only walks the names of the table and
    // would not notice a value added to the enumeration.
    EXPECT_EQ(GetEnumNameCount(e.Info), static_cast<int32_t>(e.Names.size()));
    for (size_t i = 0; i < e.Names.size(); ++i) {
      // Both directions are checked: ordinal to name here, name back to ordinal in the next line.
      EXPECT_EQ(GetEnumName(e.Info, static_cast<int64_t>(i)), e.Names[i]) << i;
      EXPECT_EQ(GetEnumValue(e.Info, e.Names[i]), static_cast<int64_t>(i)) << e.Names[i];
    }
  }
}

// One jack per row, so that every value of every enumeration is stored once.
KSJACK_DESCRIPTION hcJackEnums_Row(size_t ARow) {
  // Wraps the row number at the size of the enumeration. Row 15 gives connection type 15 % 15 = 0,
  // geometric location 15 and general location 15 % 4 = 3. Sixteen rows are therefore enough for
  // the largest enumeration, and the smaller ones repeat.
  auto pick = [ARow](size_t ACount) { return static_cast<uint32_t>(ARow % ACount); };
  KSJACK_DESCRIPTION jack{};
  jack.ChannelMapping = 0x3;
  jack.Color = 0x00102030;
  jack.ConnectionType = pick(15);
  jack.GeoLocation = pick(16);
  jack.GenLocation = pick(4);
  jack.PortConnection = pick(4);
  // Alternates 0 and 1, so both states of the flag are stored too.
  jack.IsConnected = static_cast<int32_t>(ARow % 2);
  return jack;
}

TEST(kyxMeasurementHostJackEnums, EveryValueIsStoredByNameAndReadBack) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinJacks> jacks(Create<TkyxSonyx_MeasurementHostDevicePinJacks>());
  for (size_t row = 0; row < 16; ++row)
    jacks->AddNew([row](TkyxSonyx_MeasurementHostDevicePinJack*& AJack) {
      // The list passes the pointer by reference and the callback fills it, which lets each jack
      // be made straight from its description.
      AJack = Create<TkyxSonyx_MeasurementHostDevicePinJack>(hcJackEnums_Row(row));
    });
  test::TTestTempFolder folder;
  const std::string txtPath = folder / "jacks.txt";
  const std::string xmlPath = folder / "jacks.xml";
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, jacks.get(), "", txtPath, "");
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, jacks.get(), "", xmlPath, "", false);
  const std::string text = FileReadAll(txtPath);
  // The plain text names each value: no enumeration is written as a number.
  for (const char* property : {"ConnectionType=", "GeoLocation=", "GenLocation=", "PortConnection="}) {
    // Visits each occurrence of the property, one per stored jack, by searching on from the
    // character after the last hit.
    for (size_t at = text.find(property); at != std::string::npos; at = text.find(property, at + 1)) {
      // Looks at the character right behind the equals sign. A digit there means that the ordinal
      // was written in place of the name.
      const char first = text[at + std::string(property).size()];
      EXPECT_FALSE(first >= '0' && first <= '9') << text.substr(at, 40);
    }
  }

  // Both files are loaded into fresh lists and held against the same rows, so a difference points
  // at the storage named in the trace.
  for (const std::string& path : {txtPath, xmlPath}) {
    SCOPED_TRACE(path);
    std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinJacks> loaded(
        Create<TkyxSonyx_MeasurementHostDevicePinJacks>());
    if (path == txtPath) {
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, "");
    } else {
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, loaded.get(), "", path, "", false);
    }
    // Fatal on purpose: with fewer items the indexed access in the loop would fail and hide the
    // real cause.
    ASSERT_EQ(loaded->Count(), 16);
    for (int32_t row = 0; row < 16; ++row) {
      const KSJACK_DESCRIPTION expected = hcJackEnums_Row(static_cast<size_t>(row));
      const TkyxSonyx_MeasurementHostDevicePinJack* jack = loaded->ItemGet(row);
      EXPECT_EQ(jack->ConnectionType, expected.ConnectionType) << row;
      EXPECT_EQ(jack->GeoLocation, expected.GeoLocation) << row;
      EXPECT_EQ(jack->GenLocation, expected.GenLocation) << row;
      EXPECT_EQ(jack->PortConnection, expected.PortConnection) << row;
      // The description holds a 32-bit number and the jack a bool, hence the comparison with zero.
      EXPECT_EQ(jack->IsConnected, expected.IsConnected != 0) << row;
    }
  }
}

TEST(kyxMeasurementHostJackEnums, UpdateAnnouncesOnlyWhatChanged) {
  // Row 5 gives connection type 5, geometric location 5, general location 1, port connection 1 and
  // a plugged jack. Each case below sets a value that differs from these; a case that repeated the
  // base value would announce nothing.
  const KSJACK_DESCRIPTION base = hcJackEnums_Row(5);
  struct Case {
    const char* Name;
    void (*Change)(KSJACK_DESCRIPTION&);
    std::vector<std::string> Expected;
  };
  // The expected names are in the order of the announcements. A change of one of the four
  // enumerations is followed by FriendlyName, while colour and plugged state are announced alone.
  // With two enumerations changed FriendlyName comes twice, once after each, so the announcements
  // are not merged.
  const std::vector<Case> cases{
      {"nothing", [](KSJACK_DESCRIPTION&) {}, {}},
      {"geometric location", [](KSJACK_DESCRIPTION& d) { d.GeoLocation = eGeoLocFront; },
       {"GeoLocation", "FriendlyName"}},
      {"connector", [](KSJACK_DESCRIPTION& d) { d.ConnectionType = eConnType_Custom13; },
       {"ConnectionType", "FriendlyName"}},
      {"general location", [](KSJACK_DESCRIPTION& d) { d.GenLocation = eGenLocOther; },
       {"GenLocation", "FriendlyName"}},
      {"port", [](KSJACK_DESCRIPTION& d) { d.PortConnection = ePortConnUnknown; },
       {"PortConnection", "FriendlyName"}},
      {"colour", [](KSJACK_DESCRIPTION& d) { d.Color = 0x00FFFFFF; }, {"Color"}},
      {"plugged", [](KSJACK_DESCRIPTION& d) { d.IsConnected = 1 - d.IsConnected; }, {"IsConnected"}},
      {"geometric location and port",
       [](KSJACK_DESCRIPTION& d) {
         d.GeoLocation = eGeoLocHDMI;
         d.PortConnection = ePortConnBothIntegratedAndJack;
       },
       {"GeoLocation", "FriendlyName", "PortConnection", "FriendlyName"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinJack> jack(Create<TkyxSonyx_MeasurementHostDevicePinJack>(base));
    // Declared after the jack and therefore destroyed before it, which is why the listener has to
    // be removed at the end of the loop body.
    hcPins_Listener heard;
    heard.Source = jack.get();
    jack->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcPins_Listener::Changed));
    KSJACK_DESCRIPTION changed = base;
    c.Change(changed);
    jack->Update(changed);
    EXPECT_EQ(heard.Names, c.Expected);
    // The same description again changes nothing.
    heard.Names.clear();
    // Shows that Update compares with the values stored by the previous call and not with those
    // the jack was created from.
    jack->Update(changed);
    EXPECT_TRUE(heard.Names.empty());
    jack->PropertyChangeNotificationRemove(&heard);
  }
}

TEST(kyxMeasurementHostJackEnums, PinPropertiesFromVariants) {
  using U = TkyxUtils;
  // An empty variant and a Null are different variant types, and both have to take the same path
  // to zero.
  for (const Variant& missing : {Variant(), Null()}) {
    SCOPED_TRACE(VarTypeAsText(missing.Type()));
    EXPECT_EQ(U::VariantTo<uint32_t>(missing), 0u);
    EXPECT_EQ(U::VariantTo<int32_t>(missing), 0);
    EXPECT_EQ(U::VariantTo<bool>(missing), false);
    EXPECT_EQ(U::VariantTo<std::string>(missing), "");
    // For the enumerations, zero means the value with ordinal 0, so an unreported property cannot
    // be told from one that really has that value.
    EXPECT_EQ(U::VariantTo<TkyxSonyx_MeasurementHostDevicePin_Communication>(missing), kyxqzmhdpcNone);
    EXPECT_EQ(U::VariantTo<TkyxSonyx_MeasurementHostDevicePin_DataFlow>(missing), kyxqzmhdpdfInput);
    EXPECT_EQ(U::VariantTo<TkyxSonyx_MeasurementHostDevicePin_Kind>(missing), kyxqzmhdpkPhysical);
  }
  // Lies above 2147483647, the largest signed 32-bit number, so a detour through int32_t would
  // change it.
  EXPECT_EQ(U::VariantTo<uint32_t>(Variant(uint32_t{4000000000u})), 4000000000u);
  EXPECT_EQ(U::VariantTo<int32_t>(Variant(int32_t{-7})), -7);
  EXPECT_EQ(U::VariantTo<bool>(Variant(true)), true);
  EXPECT_EQ(U::VariantTo<std::string>(Variant(std::string("Mic"))), "Mic");
  // A number asked for as a string comes back as its decimal text.
  EXPECT_EQ(U::VariantTo<std::string>(Variant(int32_t{12})), "12");
  // Ordinals are accepted from signed and, in the next line, from unsigned variants.
  EXPECT_EQ(U::VariantTo<TkyxSonyx_MeasurementHostDevicePin_Communication>(Variant(int32_t{2})), kyxqzmhdpcSource);
  EXPECT_EQ(U::VariantTo<TkyxSonyx_MeasurementHostDevicePin_Kind>(Variant(uint32_t{1})), kyxqzmhdpkSoftware);
  // A floating-point target is not among the supported kinds. It must raise an error even though
  // the variant itself holds a double.
  try {
    U::VariantTo<double>(Variant(1.5));
    FAIL() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    // Only two fragments are looked for, so the rest of the message may change freely.
    EXPECT_NE(std::string(e.what()).find("VariantTo<>"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("TypeKind not supported yet"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kyx
