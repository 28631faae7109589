// The mixer wrapper on scripted mixers: the result texts, the two-step
// interface query with its failure texts, the lookup by path and the list of
// every device's path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/MMSystem/kyxMMAPI.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "tests/lib/MMSystem/kyxMMScriptedMixer.h"

namespace kyx {
namespace {

using mmAPI = mmScriptedMixers;

std::string mmAPI_Failure(int ADevice, const std::string& AReason) {
  return "!device #" + std::to_string(ADevice) + ", failed to get interface: " + AReason;
}

// UTF-16 little-endian bytes of an ASCII text, without a terminator.
std::string mmAPI_Utf16(const std::string& AText) {
  std::string bytes;
  for (char c : AText) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

TEST(mmAPIErrorText, EveryGeneralCodeTheMixerCodesAndUnknownCodes) {
  const std::vector<std::string> table = {
      "unspecified error",
      "device ID out of range",
      "driver failed enable",
      "device already allocated",
      "device handle is invalid",
      "no device driver present",
      "memory allocation error",
      "function isn't supported",
      "error value out of range",
      "invalid flag passed",
      "invalid parameter passed",
      "handle being used simultaneously on another thread (eg callback)",
      "specified alias not found",
      "bad registry database",
      "registry key not found",
      "registry read error",
      "registry write error",
      "registry delete error",
      "registry value not found",
      "driver does not call DriverCallback",
      "more data to be returned",
  };
  for (uint32_t code = 1; code <= 21; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(TkyxMMWrapper::GetErrorText(code), table[code - 1]);
    // The mixer kind passes the general codes to the base.
    EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(code), table[code - 1]);
  }
  EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(MIXERR_INVALLINE), "Invalid line");
  EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(MIXERR_INVALCONTROL), "Invalid control");
  EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(MIXERR_INVALVALUE), "Invalid value");
  // The base does not know the mixer's codes.
  EXPECT_EQ(TkyxMMWrapper::GetErrorText(MIXERR_INVALCONTROL), "#unknown error: 0x00000401");
  EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(22), "#unknown error: 0x00000016");
  EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(0), "#unknown error: 0x00000000");
  EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(1027), "#unknown error: 0x00000403");
  EXPECT_EQ(TkyxMMWrapper_mixer::GetErrorText(0xDEADBEEF), "#unknown error: 0xDEADBEEF");
  // The slot of the mixer's class record is the mixer's own text.
  EXPECT_EQ(TkyxMMWrapper_mixer::ClassRef()->GetErrorText(MIXERR_INVALLINE), "Invalid line");
  EXPECT_EQ(TkyxMMWrapper::ClassRef()->GetErrorText(MIXERR_INVALLINE), "#unknown error: 0x00000400");
}

TEST_F(mmAPI, TheBaseKindsDeviceOperationsAreAbstract) {
  Driver->DeviceAdd("\\\\?\\mm#a");
  TGUID m{}, p{}, n{};
  EXPECT_THROW(TkyxMMWrapper::DeviceGuidsGet(0, m, p, n), EAbstractError);
  EXPECT_THROW(TkyxMMWrapper::DeviceMessage(0, DRV_QUERYDEVICEINTERFACESIZE, 0, 0), EAbstractError);
  intptr_t id = 0;
  EXPECT_THROW(TkyxMMWrapper::DeviceIdByInterfaceLookup(TkyxMMWrapper::ClassRef(), "\\\\?\\mm#a", id),
               EAbstractError);
  EXPECT_THROW(TkyxMMWrapper::DeviceInterfaceGet(TkyxMMWrapper::ClassRef(), 0, CkyxMMWrapper_InterfaceFailureFormat),
               EAbstractError);
}

TEST_F(mmAPI, InterfaceQueryFailuresBecomeTexts) {
  for (int i = 0; i < 5; ++i) Driver->DeviceAdd("\\\\?\\mm#" + std::to_string(i));
  ASSERT_EQ(TkyxMMWrapper_mixer::DeviceCountGet(), 5);
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(2), "\\\\?\\mm#2");

  // A size of 0 with success: no data.
  Driver->Devices[3]->SizeScript = 0;
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(3), mmAPI_Failure(3, "no data"));
  EXPECT_TRUE(Driver->Devices[3]->DataSizes.empty());
  // The size query fails.
  Driver->Devices[3]->SizeScript.reset();
  Driver->Devices[3]->SizeAnswer = MMSYSERR_INVALHANDLE;
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(3), mmAPI_Failure(3, "size: device handle is invalid"));
  Driver->Devices[0]->SizeAnswer = MMSYSERR_INVALPARAM;
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(0), mmAPI_Failure(0, "size: invalid parameter passed"));
  // A size that comes with a failed size query is read all the same.
  Driver->Devices[1]->SizeScript = 8;
  Driver->Devices[1]->SizeAnswer = MMSYSERR_MOREDATA;
  Driver->Devices[1]->DataScript = mmAPI_Utf16("ab");
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(1), "ab");
  EXPECT_EQ(Driver->Devices[1]->DataSizes, std::vector<uint32_t>{8});
  // The data query fails: its own text, without "size: ".
  Driver->Devices[4]->DataAnswer = MIXERR_INVALCONTROL;
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(4), mmAPI_Failure(4, "Invalid control"));
  // Another format, through the general query.
  Driver->Devices[2]->DataAnswer = 22;
  EXPECT_EQ(TkyxMMWrapper_mixer::DriverStringQuery(2, DRV_QUERYDEVICEINTERFACE, DRV_QUERYDEVICEINTERFACESIZE,
                                                   "%d|%s"),
            "2|#unknown error: 0x00000016");
}

// A driver that fills the whole block without a terminator: the text ends
// with the block (read under AddressSanitizer, a read past it is a fault).
TEST_F(mmAPI, ABlockWithoutTerminatorIsReadToItsEndOnly) {
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd("\\\\?\\mm#a");
  struct TCase {
    uint32_t Size;
    std::string Bytes;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {6, mmAPI_Utf16("abc"), "abc"},                      // full block, no terminator
      {7, mmAPI_Utf16("abc") + "d", "abc"},                // odd size: the last byte is no unit
      {8, mmAPI_Utf16("ab") + std::string(4, '\0'), "ab"},  // terminated early
      {2, mmAPI_Utf16("x"), "x"},
      {1, "y", ""},                                         // no whole unit at all
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    mixer->SizeScript = c.Size;
    mixer->DataScript = c.Bytes;
    EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(0), c.Expected);
  }
  // Non-ASCII paths come back as UTF-8.
  mixer->SizeScript.reset();
  mixer->DataScript.reset();
  mixer->Path = "\\\\?\\mm#\xC3\xA9";
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceInterfaceGet(0), "\\\\?\\mm#\xC3\xA9");
}

TEST_F(mmAPI, LookupFindsTheLowestIdIgnoringAsciiCase) {
  intptr_t id = 77;
  EXPECT_FALSE(TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup("\\\\?\\mm#a", id));
  EXPECT_EQ(id, 77);

  Driver->DeviceAdd("\\\\?\\mm#other");
  Driver->DeviceAdd("\\\\?\\MM#Twin")->SizeAnswer = MMSYSERR_ERROR;  // fails: never matches
  Driver->DeviceAdd("\\\\?\\MM#Twin");
  Driver->DeviceAdd("\\\\?\\mm#twin");
  EXPECT_TRUE(TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup("\\\\?\\mm#TWIN", id));
  EXPECT_EQ(id, 2);
  // Only ASCII letters fold.
  Driver->DeviceAdd("\\\\?\\mm#\xC3\xA9");
  id = 77;
  EXPECT_FALSE(TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup("\\\\?\\mm#\xC3\x89", id));
  EXPECT_EQ(id, 77);
}

TEST_F(mmAPI, InterfacesEnumAppendsEveryDeviceWithItsId) {
  TStringList list;
  TkyxMMWrapper_mixer::InterfacesEnum(&list);
  EXPECT_EQ(list.Count(), 0);

  list.AddObject("kept", reinterpret_cast<TObject*>(intptr_t(42)));
  Driver->DeviceAdd("\\\\?\\mm#a");
  Driver->DeviceAdd("\\\\?\\mm#b")->SizeScript = 0;
  Driver->DeviceAdd("\\\\?\\mm#c");
  TkyxMMWrapper_mixer::InterfacesEnum(&list);
  ASSERT_EQ(list.Count(), 4);
  const std::vector<std::string> texts = {"kept", "\\\\?\\mm#a", mmAPI_Failure(1, "no data"), "\\\\?\\mm#c"};
  const std::vector<intptr_t> ids = {42, 0, 1, 2};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Strings(i), texts[size_t(i)]);
    EXPECT_EQ(reinterpret_cast<intptr_t>(list.Objects(i)), ids[size_t(i)]);
  }
  try {
    TkyxMMWrapper_mixer::InterfacesEnum(nullptr);
    FAIL() << "no list accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Assertion failure"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("kyxMMAPI"), std::string::npos) << e.what();
  }
}

TEST_F(mmAPI, DeviceGuidsComeFromTheCapabilityRecord) {
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd("\\\\?\\mm#a");
  mixer->Manufacturer = TGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  mixer->Product = TGUID{12, 13, 14, {15, 16, 17, 18, 19, 20, 21, 22}};
  mixer->Name = TGUID{23, 24, 25, {26, 27, 28, 29, 30, 31, 32, 33}};
  TGUID m{}, p{}, n{};
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceGuidsGet(0, m, p, n), MMSYSERR_NOERROR);
  EXPECT_EQ(m, mixer->Manufacturer);
  EXPECT_EQ(p, mixer->Product);
  EXPECT_EQ(n, mixer->Name);

  // A failure leaves the outputs as they were.
  const TGUID marker{0xAA, 0xBB, 0xCC, {1, 1, 1, 1, 1, 1, 1, 1}};
  m = p = n = marker;
  mixer->CapsAnswer = MMSYSERR_NODRIVER;
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceGuidsGet(0, m, p, n), MMSYSERR_NODRIVER);
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceGuidsGet(1, m, p, n), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(m, marker);
  EXPECT_EQ(p, marker);
  EXPECT_EQ(n, marker);
  EXPECT_THROW(TkyxMMWrapper_mixer::DeviceGuidsGet(-1, m, p, n), ERangeError);
}

TEST_F(mmAPI, DeviceMessagesAddressTheDeviceById) {
  Driver->DeviceAdd("\\\\?\\mm#a");
  IRef<TmmScriptedMixer> b = Driver->DeviceAdd("\\\\?\\mm#bb");
  uint32_t size = 0;
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceMessage(1, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<uintptr_t>(&size), 0),
            MMSYSERR_NOERROR);
  EXPECT_EQ(size, 2u * (std::string("\\\\?\\mm#bb").size() + 1));
  EXPECT_EQ(b->MessageCalls, 1);
  EXPECT_EQ(TkyxMMWrapper_mixer::DeviceMessage(1, 0x1234, 0, 0), MMSYSERR_NOTSUPPORTED);
}

}  // namespace
}  // namespace kyx
