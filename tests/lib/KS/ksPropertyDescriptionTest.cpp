/*
 * Builds driver-style answers byte by byte, parses them into property descriptions and checks the
 * value types, member groups, texts, errors and retained bytes that result. TAnswer lays out the
 * header, groups and values, Parse turns the bytes into a description, and a parameterized test
 * runs the table from Cases through one common set of checks. Separate tests cover member
 * interfaces and lifetime, captions and size tables, the shared default descriptions, and storing
 * and loading through plain text and XML. The last tests feed cut, overrunning and
 * pointer-carrying answers. A failure inside a group is expected as an entry in the error list,
 * while a failure in the header or an overflowing size yields no description at all.
 */
#include "lib/KS/ksPropertyDescription.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

// --- Answers built byte by byte ----------------------------------------------

struct TAnswer {
  std::vector<uint8_t> B;

  // Appends the raw bytes of AValue in host byte order. The old size is taken before the resize
  // because it is the write offset, and data() is read after it because growing may move the
  // storage. Copying with memcpy allows odd offsets, which the 3-byte and 5-byte groups need. Each
  // call returns the same object, so calls chain and the final .B is copied out of the temporary.
  template <class T>
  TAnswer& Put(T AValue) {
    const size_t at = B.size();
    B.resize(at + sizeof(T));
    std::memcpy(B.data() + at, &AValue, sizeof(T));
    return *this;
  }
  // The fixed-width wrappers set the number of bytes written. Put(1) would append four bytes
  // because the literal is an int, whereas U16(1) appends two.
  TAnswer& U16(uint16_t v) { return Put(v); }
  TAnswer& U32(uint32_t v) { return Put(v); }
  TAnswer& I32(int32_t v) { return Put(v); }
  TAnswer& I64(int64_t v) { return Put(v); }
  TAnswer& Zeros(size_t n) { B.insert(B.end(), n, 0); return *this; }
  // The KSPROPERTY_DESCRIPTION header.
  TAnswer& Header(const TGUID& ATypeSet, uint32_t ATypeId, uint32_t AGroups, uint32_t AAccess = 3) {
    // The header takes 40 bytes: 4 + 4 for access and a size field, 16 + 4 + 4 for the type set,
    // id and flags, then 4 + 4 for the group count and a reserved field. The size field stays 0
    // even when groups follow, so these tests expect the parser to rely on the buffer length it is
    // given.
    U32(AAccess).U32(0);
    Put(ATypeSet);
    return U32(ATypeId).U32(0).U32(AGroups).U32(0);
  }
  // A KSPROPERTY_MEMBERSHEADER.
  TAnswer& Group(uint32_t AMembersFlags, uint32_t AMembersSize, uint32_t ACount, uint32_t AFlags = 0) {
    // Writes 16 bytes, and the members must be appended by the caller. AMembersSize is the size of
    // one member, not of the group, so a group takes 16 + AMembersSize * ACount bytes; nothing
    // here checks that the appended bytes agree, which lets tests build mismatches.
    return U32(AMembersFlags).U32(AMembersSize).U32(ACount).U32(AFlags);
  }
  // A 24-byte or 16-byte VARIANT holding a 32-bit value.
  TAnswer& VarData(uint16_t AVt, uint32_t AValue, size_t ASize) {
    // The value sits at offset 8, after the 2-byte type and 6 bytes of padding, so 12 bytes are
    // used before the tail is filled. ASize must be at least 12: 24 adds 12 zeros and 16 adds 4,
    // while a smaller value would wrap the unsigned subtraction.
    U16(AVt).Zeros(6).U32(AValue);
    return Zeros(ASize - 12);
  }
};

const TTypeInfo* Audio() { return TypeInfo<TKSPROPERTY_AUDIO>(); }
const TTypeInfo* Node() { return TypeInfo<TKSPROPERTY_TOPOLOGYNODE>(); }

// Expects creation to succeed, even for answers with bad groups, since those only add errors to
// the description. The type info is Audio() whatever ASet is, so a case with another set shows
// which results follow the set GUID. ABytes may be a temporary that is gone after the call, so
// later checks must be served by the description's own data.
IRef<IkyxKSPropertyDescription> Parse(const std::vector<uint8_t>& ABytes, const TGUID& ASet = KSPROPSETID_Audio,
                                      uint32_t AId = KSPROPERTY_AUDIO_VOLUMELEVEL) {
  IRef<IkyxKSPropertyDescription> d;
  EXPECT_EQ(KSPropertyDescriptionCreate(ASet, Audio(), AId, ABytes.data(), ABytes.size(), d), S_OK);
  return d;
}

const std::string CRLF = "\r\n";

// Builds the tail that follows the message of each failed group. AGroup counts from 1, AValueSize
// is the size of the default value type rather than of the member, and ATypeIdHex must be passed
// as eight uppercase digits, such as "00000013" for VT_UI4 (19).
std::string FailedBlock(int AGroup, int ACount, int AValueSize, const std::string& ATypeIdHex) {
  return "Members #" + std::to_string(AGroup) + " of " + std::to_string(ACount) + " initialization failed." + CRLF +
         "  ValueSizeInBytes: " + std::to_string(AValueSize) + CRLF + "  PropTypeSet.Id:   0x" + ATypeIdHex;
}

// What one group holds: its kind and the texts of its members.
struct TGroupExpect {
  TGUID ItemTypeId;
  std::vector<std::string> Texts;
};

// One row of the table. Groups lists only the groups that parsed, so it can be shorter than the
// count in the header, and Errors holds one text for each group that failed. An empty Errors also
// means that IsValid must be true. DataBufferSize is the number of leading bytes the description
// keeps: the header plus the groups the walk passed, failed ones included. It must not exceed the
// size of Bytes, because the test forms an iterator from it.
struct TCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  TGUID Set;
  uint32_t Id;
  VARTYPE DefaultType;
  uint32_t DefaultSize;
  std::vector<TGroupExpect> Groups;
  std::vector<std::string> Errors;  // exact texts
  size_t DataBufferSize;
};

std::vector<TCase> Cases() {
  const TGUID general = KSPROPTYPESETID_General;
  const TGUID none{};
  const TGUID V = IID_IkyxKSPropertyMember_Value, R = IID_IkyxKSPropertyMember_Range,
              S = IID_IkyxKSPropertyMember_SteppedRange;
  std::vector<TCase> c;

  c.push_back({"NoGroupsGiveAValidEmptyDescription", TAnswer().Header(general, VT_I4, 0).B, KSPROPSETID_Audio, 4,
               VT_I4, 4, {}, {}, 40});
  // With a null type set and type id 0 the answer names no type, so the property id is looked up
  // in a table chosen by the property set. Audio id 4 gives VT_I4.
  c.push_back({"NullTypeSetOnAudioTakesTheTable", TAnswer().Header(none, 0, 0).B, KSPROPSETID_Audio, 4, VT_I4, 4, {},
               {}, 40});
  // The table can give a size of its own: a boolean found this way takes 4 bytes, while VT_BOOL
  // named through the general type set takes 2, as in the boolean cases further down.
  c.push_back({"NullTypeSetOnAudioMuteIsBoolOf4", TAnswer().Header(none, 0, 0).B, KSPROPSETID_Audio, 13, VT_BOOL, 4,
               {}, {}, 40});
  // Id 39 is the first one past the audio table. The lookup then gives VT_ERROR with size 0 and
  // records no error, so the description still counts as valid.
  c.push_back({"AudioIdBeyondTheTableIsError", TAnswer().Header(none, 0, 0).B, KSPROPSETID_Audio, 39, VT_ERROR, 0,
               {}, {}, 40});
  c.push_back({"NullTypeSetOnTopologyNodeTakesItsTable", TAnswer().Header(none, 0, 0).B, KSPROPSETID_TopologyNode, 1,
               VT_BOOL, 4, {}, {}, 40});
  // Parse passes the audio type info here too, and audio id 4 has a table entry, yet the result is
  // VT_ERROR. The table is therefore picked by the set GUID and not by the type info.
  c.push_back({"NullTypeSetElsewhereIsError", TAnswer().Header(none, 0, 0).B, KSPROPSETID_Pin, 4, VT_ERROR, 0, {}, {},
               40});
  // A nonzero type id is taken as the type even under a null type set, and its size then comes
  // from the general size list: 8 for VT_R8.
  c.push_back({"NullTypeSetWithAnIdNamesTheType", TAnswer().Header(none, VT_R8, 0).B, KSPROPSETID_Pin, 4, VT_R8, 8,
               {}, {}, 40});
  // 0x2003 is VT_ARRAY combined with VT_I4. It is kept as the type and gets size 0, although
  // VarTypeSizeGet itself throws for numbers above 21.
  c.push_back({"GeneralTypeAboveVT_UI8HasNoSize", TAnswer().Header(general, 0x2003, 0).B, KSPROPSETID_Pin, 4, 0x2003,
               0, {}, {}, 40});
  c.push_back({"SignedRange", TAnswer().Header(general, VT_I4, 1).Group(1, 8, 1).I32(-6000).I32(0).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {{R, {"-6000 to 0"}}}, {}, 64});
  // The four bytes of -6000 read as unsigned give 4294967296 - 6000 = 4294961296. The lower bound
  // then exceeds the upper one, and the range is still accepted.
  c.push_back({"UnsignedRangeReadsTheSameBytesUnsigned",
               TAnswer().Header(general, VT_UI4, 1).Group(1, 8, 1).I32(-6000).I32(0).B, KSPROPSETID_Audio, 4, VT_UI4,
               4, {{R, {"4294961296 to 0"}}}, {}, 64});
  c.push_back({"LongLongRange", TAnswer().Header(general, VT_I8, 1).Group(1, 16, 1).I64(-5000000000LL).I64(7).B,
               KSPROPSETID_Audio, 4, VT_I8, 8, {{R, {"-5000000000 to 7"}}}, {}, 72});
  // A 16-byte stepped member holds the step, a reserved field, the minimum and the maximum, 4
  // bytes each. The step comes first in the bytes but last in the text.
  c.push_back({"SteppedRange", TAnswer().Header(general, VT_I4, 1).Group(2, 16, 1).U32(1).U32(0).I32(0).I32(1).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {{S, {"0 to 1 (d: 1)"}}}, {}, 72});
  // The member size selects the layout: 24 bytes are read as three 64-bit fields, with no reserved
  // one, even though the default type is VT_I4. The minimum is -96 * 65536 = -6291456.
  c.push_back({"SteppedLongLongRange",
               TAnswer().Header(general, VT_I4, 1).Group(2, 24, 1).I64(256).I64(-96 * 65536).I64(0).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {{S, {"-6291456 to 0 (d: 256)"}}}, {}, 80});
  // The first group has member size 0 and flag value 2, so it takes only its 16-byte header. Its
  // two members are made up as full boolean stepped ranges, and the next group starts right behind
  // it: 40 + 16 + 16 + 8 = 80 bytes.
  c.push_back({"BooleanMultichannelTakesNoBytes",
               TAnswer().Header(general, VT_BOOL, 2).Group(0, 0, 2, 2).Group(1, 8, 1).I32(0).I32(1).B,
               KSPROPSETID_Audio, 13, VT_BOOL, 2,
               {{S, {"False to True (d: True)", "False to True (d: True)"}}, {R, {"False to True"}}}, {}, 80});
  // Members of 24 bytes are read as VARIANTs with a type of their own. VT_NULL stands for the
  // default type, so the second value is read as VT_I4 and gives -3.
  c.push_back({"ValuesAsVariants", TAnswer().Header(general, VT_I4, 1).Group(3, 24, 2).VarData(VT_I4, 7, 24)
                                        .VarData(VT_NULL, uint32_t(-3), 24).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {{V, {"7", "-3"}}}, {}, 104});
  // At 16 bytes the shorter VARIANT layout applies. VT_UI1 takes only the lowest byte of 0x1FF,
  // hence 255.
  c.push_back({"ValuesAsVariantsOfTheSmallLayout",
               TAnswer().Header(general, VT_UI4, 1).Group(3, 16, 2).VarData(VT_UI1, 0x1FF, 16)
                   .VarData(VT_UI4, 4000000000u, 16).B,
               KSPROPSETID_Audio, 4, VT_UI4, 4, {{V, {"255", "4000000000"}}}, {}, 88});
  // The header claims two members of 12 bytes, 24 in total, but the values lie packed after a
  // 4-byte prefix: 5 at offset 4 and 9 at offset 8. The declared size equals 4 + 2 * 4, and the
  // remaining 12 bytes are not read as values but still belong to the group, so 80 bytes are kept.
  c.push_back({"ValuesWithACountPrefix",
               TAnswer().Header(general, VT_I4, 1).Group(3, 12, 2).U32(12).I32(5).I32(9).Zeros(12).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {{V, {"5", "9"}}}, {}, 80});
  c.push_back({"BareValues", TAnswer().Header(general, VT_UI2, 1).Group(3, 2, 3).U16(1).U16(2).U16(65535).B,
               KSPROPSETID_Audio, 4, VT_UI2, 2, {{V, {"1", "2", "65535"}}}, {}, 62});
  // A boolean member may be 4 bytes wide although its type size is 2. 0x100 must give True, so
  // looking at the lowest byte alone would not be enough.
  c.push_back({"BooleanValueOf4Bytes", TAnswer().Header(general, VT_BOOL, 1).Group(3, 4, 2).U32(0).U32(0x100).B,
               KSPROPSETID_Audio, 13, VT_BOOL, 2, {{V, {"False", "True"}}}, {}, 64});
  // A group without members is still listed, with its kind known and a count of 0, and its header
  // counts towards the kept bytes: 40 + 16 = 56.
  c.push_back({"EmptyGroup", TAnswer().Header(general, VT_I4, 1).Group(1, 8, 0).B, KSPROPSETID_Audio, 4, VT_I4, 4,
               {{R, {}}}, {}, 56});
  // The size of a group is known from its header even if its kind is not, so the walk can step
  // over 16 + 8 bytes and read the next group. Only the good group is listed, so its index in the
  // list no longer equals its position in the answer.
  c.push_back({"UnknownMembersFlagsIsRecordedAndTheWalkGoesOn",
               TAnswer().Header(general, VT_I4, 2).Group(7, 8, 1).I32(1).I32(2).Group(1, 8, 1).I32(-1).I32(1).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {{R, {"-1 to 1"}}},
               {"TkyxKSPropertyMembers.Create: Unknown MembersFlags {7 (0x7)}" + CRLF + FailedBlock(1, 2, 4, "00000003")},
               88});
  // A 12-byte stepped range matches neither the 16-byte nor the 24-byte layout. The error names
  // group 2 of 3, while the third group ends up at list index 1.
  c.push_back({"SecondOfThreeFailing",
               TAnswer().Header(general, VT_I4, 3).Group(1, 8, 1).I32(1).I32(2).Group(2, 12, 1).Zeros(12)
                   .Group(1, 8, 1).I32(3).I32(4).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {{R, {"1 to 2"}}, {R, {"3 to 4"}}},
               {"TkyxKSPropertyMember_SteppedRange.Initialize: Invalid MemberData Size {12 (0xC)}" + CRLF +
                FailedBlock(2, 3, 4, "00000003")},
               116});
  // Three bytes fit neither a plain VT_I4 nor either VARIANT layout. The message dumps the member
  // bytes in memory order, so the little-endian 0x0201 appears as 01 02.
  c.push_back({"ValueSizeMismatch", TAnswer().Header(general, VT_I4, 1).Group(3, 3, 1).U16(0x0201).Put<uint8_t>(0xAB).B,
               KSPROPSETID_Audio, 4, VT_I4, 4, {},
               {"Value Size mismatch: expected 4 (Integer) | 24 (TVarData) | 16 (TVarData32), actual 3 (01 02 AB)" + CRLF +
                FailedBlock(1, 1, 4, "00000003")},
               59});
  c.push_back({"RangeOfAnotherSize", TAnswer().Header(none, VT_UI4, 1).Group(1, 4, 1).U32(0).B, KSPROPSETID_Pin, 4,
               VT_UI4, 4, {},
               {"TkyxKSPropertyMember_Range.Initialize: Invalid MemberData Size {4 (0x4)}" + CRLF +
                FailedBlock(1, 1, 4, "00000013")},
               60});
  // The size passes, because VT_UNKNOWN is listed with 4 bytes, so the failure comes from the
  // later step that would read the value.
  c.push_back({"BareTypeWithoutAReading", TAnswer().Header(general, VT_UNKNOWN, 1).Group(3, 4, 1).U32(0).B,
               KSPROPSETID_Pin, 4, VT_UNKNOWN, 4, {},
               {"TkyxKSPropertyMember_Value.Initialize: ValueType is not supported {13 (0xD)}" + CRLF +
                FailedBlock(1, 1, 4, "0000000D")},
               60});
  // VT_EMPTY is rejected, unlike VT_NULL, which falls back to the default type. The dump shows all
  // 16 bytes, with the value at offset 8.
  c.push_back({"VariantOfAnUnsupportedType",
               TAnswer().Header(general, VT_I4, 1).Group(3, 16, 1).VarData(VT_EMPTY, 0xAB, 16).B, KSPROPSETID_Audio,
               4, VT_I4, 4, {},
               {"TkyxKSPropertyMember_Value.Initialize: ValueType is not supported (data: [00 00 00 00 00 00 00 00 AB "
                "00 00 00 00 00 00 00]) {0 (0x0)}" +
                CRLF + FailedBlock(1, 1, 4, "00000003")},
               72});
  return c;
}

class ksPropertyDescriptionCases : public testing::TestWithParam<TCase> {};

TEST_P(ksPropertyDescriptionCases, GroupsMembersTextsAndErrors) {
  const TCase& c = GetParam();
  IRef<IkyxKSPropertyDescription> d = Parse(c.Bytes, c.Set, c.Id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ValueTypeDefaultGet(), c.DefaultType);
  EXPECT_EQ(d->ValueSizeInBytesGet(), c.DefaultSize);
  // Compares content as well as length, so the kept buffer must be an unchanged prefix of the
  // answer.
  EXPECT_EQ(d->DataBufferGet(), std::vector<uint8_t>(c.Bytes.begin(), c.Bytes.begin() + c.DataBufferSize));
  EXPECT_EQ(d->IsValid(), c.Errors.empty());
  std::vector<std::string> errors;
  for (int32_t i = 0; i < d->ErrorsGet()->Count(); ++i) errors.push_back(d->ErrorsGet()->Strings(i));
  EXPECT_EQ(errors, c.Errors);
  IRef<IkyxKSPropertyMembersList> list = d->MembersListGet();
  // This has to be an ASSERT: the loop indexes c.Groups by the list's own count, and a longer list
  // would read past the end of the expected vector. The member count below is guarded the same
  // way.
  ASSERT_EQ(list->CountGet(), static_cast<int32_t>(c.Groups.size()));
  for (int32_t g = 0; g < list->CountGet(); ++g) {
    IRef<IkyxKSPropertyMembers> group = list->ItemGet(g);
    EXPECT_EQ(group->ItemTypeIdGet(), c.Groups[g].ItemTypeId) << "group " << g;
    ASSERT_EQ(group->CountGet(), static_cast<int32_t>(c.Groups[g].Texts.size())) << "group " << g;
    for (int32_t m = 0; m < group->CountGet(); ++m) {
      IRef<IkyxKSPropertyMember> member = group->ItemGet(m);
      EXPECT_EQ(member->TextGet(), c.Groups[g].Texts[m]) << "group " << g << " member " << m;
      EXPECT_EQ(member->TypeIdGet(), c.Groups[g].ItemTypeId);
    }
  }
}

// The case names become part of the test names, and GoogleTest requires them to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Answers, ksPropertyDescriptionCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TCase>& AInfo) { return std::string(AInfo.param.Name); });

// --- Members through their interfaces ------------------------------------------

TEST(ksPropertyDescription, MembersAnswerTheirKindsInterfacesAndKeepTheDescriptionAlive) {
  // Both references are declared outside the inner block so that they outlive the local
  // description. The getters called after the block then run with no direct reference to it.
  IRef<IkyxKSPropertyMember> member;
  IRef<IkyxKSPropertyMembers> group;
  {
    IRef<IkyxKSPropertyDescription> d =
        Parse(TAnswer().Header(KSPROPTYPESETID_General, VT_I4, 1).Group(2, 16, 1, 1).U32(2).U32(0).I32(-10).I32(10).B);
    group = d->MembersListGet()->ItemGet(0);
    member = group->ItemGet(0);
  }
  // Only the member and its group hold the description now.
  EXPECT_EQ(group->MembersFlagsGet(), KSPROPERTY_MEMBER_STEPPEDRANGES);
  EXPECT_TRUE(group->FlagsContain(KSPROPERTY_MEMBER_FLAG_DEFAULT));
  // FlagsContain needs every bit of its argument. The group carries flag value 1 alone, so the
  // combination with the multichannel bit is refused although one of its bits is set.
  EXPECT_FALSE(group->FlagsContain(KSPROPERTY_MEMBER_FLAG_DEFAULT | KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL));
  IRef<IkyxKSPropertyMember_SteppedRange> stepped = member.As<IkyxKSPropertyMember_SteppedRange>();
  ASSERT_TRUE(stepped);
  EXPECT_EQ(stepped->MinimumGet(), Variant(int32_t(-10)));
  EXPECT_EQ(VarType(stepped->MinimumGet()), varInteger);
  EXPECT_EQ(stepped->MaximumGet(), Variant(int32_t(10)));
  EXPECT_EQ(stepped->DeltaGet(), Variant(int32_t(2)));
  // A stepped range can also be used as a plain range, but not as a single value. A cast to an
  // interface the member lacks gives an empty reference and does not throw.
  EXPECT_TRUE(member.As<IkyxKSPropertyMember_Range>());
  EXPECT_FALSE(member.As<IkyxKSPropertyMember_Value>());
  EXPECT_THROW(group->ItemGet(1), EListError);
}

TEST(ksPropertyDescription, VariantMembersKeepTheirOwnTypeAndErrorValues) {
  // The default type is VT_I4, but each VARIANT is decoded by its own type: the 32-bit float comes
  // back as a double, VT_ERROR keeps its code, and only VT_NULL takes the default and becomes the
  // integer 42.
  IRef<IkyxKSPropertyDescription> d = Parse(TAnswer()
                                                .Header(KSPROPTYPESETID_General, VT_I4, 1)
                                                .Group(3, 16, 3)
                                                .VarData(VT_R4, 0x3FC00000u, 16)  // 1.5f
                                                .VarData(VT_ERROR, 0x80004005u, 16)
                                                .VarData(VT_NULL, 42, 16)
                                                .B);
  ASSERT_TRUE(d->IsValid()) << d->ErrorsGet()->Text();
  IRef<IkyxKSPropertyMembers> group = d->MembersListGet()->ItemGet(0);
  Variant single = group->ItemGet(0).As<IkyxKSPropertyMember_Value>()->ValueGet();
  EXPECT_EQ(VarType(single), varDouble);
  EXPECT_EQ(single.AsDouble(), 1.5);
  HRESULT code = 0;
  EXPECT_TRUE(VarIsError(group->ItemGet(1).As<IkyxKSPropertyMember_Value>()->ValueGet(), code));
  EXPECT_EQ(code, static_cast<HRESULT>(0x80004005u));
  Variant byDefault = group->ItemGet(2).As<IkyxKSPropertyMember_Value>()->ValueGet();
  EXPECT_EQ(VarType(byDefault), varInteger);
  EXPECT_EQ(byDefault.AsInteger(), 42);
}

TEST(ksPropertyDescription, UnsignedLongLongBoundsBelowZeroFailTheGroupByAnInternalCheck) {
  // A 16-byte range holds two 64-bit bounds. With VT_I8 a negative lower bound is accepted, as in
  // LongLongRange, but with VT_R8 the bound -1 trips an internal check. The exception does not
  // leave the parser; it is stored with the group's error, and Raise throws it again.
  IRef<IkyxKSPropertyDescription> d =
      Parse(TAnswer().Header(KSPROPTYPESETID_General, VT_R8, 1).Group(1, 16, 1).I64(-1).I64(1).B);
  ASSERT_EQ(d->ErrorsGet()->Count(), 1);
  EXPECT_NE(d->ErrorsGet()->Strings(0).find("Assertion failure"), std::string::npos);
  auto* error = static_cast<TkyxKSPropertyDescriptionError*>(d->ErrorsGet()->Objects(0));
  EXPECT_THROW(error->Raise(), EAssertionFailed);
}

TEST(ksPropertyDescription, ErrorEntriesKeepTheClassThatWasRaised) {
  // The first group fails on its 5-byte member size and the second on its unknown kind, even
  // though it has no members. Two different causes show that each entry keeps its own exception
  // class.
  IRef<IkyxKSPropertyDescription> d = Parse(TAnswer()
                                                .Header(KSPROPTYPESETID_General, VT_I4, 2)
                                                .Group(3, 5, 1)
                                                .Zeros(5)
                                                .Group(9, 0, 0)
                                                .B);
  ASSERT_EQ(d->ErrorsGet()->Count(), 2);
  try {
    static_cast<TkyxKSPropertyDescriptionError*>(d->ErrorsGet()->Objects(0))->Raise();
    // Reached only if Raise returns. An exception of an unrelated class passes the handler and
    // fails the test as well.
    FAIL();
  } catch (const EkyxKSPropertyMemberVarDataNotSupported& E) {
    EXPECT_EQ(E.Message(), d->ErrorsGet()->Strings(0));
  }
  EXPECT_THROW(static_cast<TkyxKSPropertyDescriptionError*>(d->ErrorsGet()->Objects(1))->Raise(),
               EkyxCaseExpressionNotHandled);
  EXPECT_EQ(d->ErrorsGet()->LineBreak(), CRLF);
}

TEST(ksPropertyDescription, FailuresOutsideTheGroupsGiveNoDescription) {
  // d is filled before each of the first two failing calls, so finding it empty afterwards proves
  // that creation clears the output and does not merely leave it unset.
  IRef<IkyxKSPropertyDescription> d = Parse(TAnswer().Header(KSPROPTYPESETID_General, VT_I4, 0).B);
  // 0x10000 does not fit the 16-bit VARTYPE. The type belongs to the header and not to a group, so
  // there is no error list to put this in and the whole call fails.
  const std::vector<uint8_t> typeTooLarge = TAnswer().Header(KSPROPTYPESETID_General, 0x10000, 0).B;
  EXPECT_EQ(KSPropertyDescriptionCreate(KSPROPSETID_Audio, Audio(), 4, typeTooLarge.data(), typeTooLarge.size(), d),
            E_UNEXPECTED);
  EXPECT_FALSE(d);
  d = Parse(TAnswer().Header(KSPROPTYPESETID_General, VT_I4, 0).B);
  // 0x10000 x 0x10000 members overflow the 32-bit byte count.
  const std::vector<uint8_t> overflow = TAnswer().Header(KSPROPTYPESETID_General, VT_I4, 1).Group(1, 0x10000, 0x10000).B;
  EXPECT_EQ(KSPropertyDescriptionCreate(KSPROPSETID_Audio, Audio(), 4, overflow.data(), overflow.size(), d),
            E_UNEXPECTED);
  EXPECT_FALSE(d);
  EXPECT_EQ(KSPropertyDescriptionCreate(KSPROPSETID_Audio, Audio(), 4, nullptr, 0, d), E_UNEXPECTED);
}

TEST(ksPropertyDescription, MatchComparesSetAndId) {
  IRef<IkyxKSPropertyDescription> a = Parse(TAnswer().Header(TGUID{}, 0, 0).B, KSPROPSETID_Audio, 4);
  // Differs from a only in the value type named by its header, and must still match, since only
  // the property set and id are compared.
  IRef<IkyxKSPropertyDescription> b = Parse(TAnswer().Header(TGUID{}, VT_R8, 0).B, KSPROPSETID_Audio, 4);
  IRef<IkyxKSPropertyDescription> c = Parse(TAnswer().Header(TGUID{}, 0, 0).B, KSPROPSETID_TopologyNode, 4);
  EXPECT_TRUE(a->Match(KSPROPSETID_Audio, 4));
  EXPECT_FALSE(a->Match(KSPROPSETID_Audio, 5));
  EXPECT_TRUE(a->MatchDescription(b));
  EXPECT_FALSE(a->MatchDescription(c));
  EXPECT_FALSE(a->MatchDescription(nullptr));
}

// --- Sizes and captions ------------------------------------------------------------

TEST(ksPropertyDescription, VarTypeSizesAreThoseDriversExpect) {
  // The index is the VARTYPE number, for instance 3 (VT_I4) gives 4, 11 (VT_BOOL) gives 2 and 12
  // (VT_VARIANT) gives 24. A size of 0 marks a type without a fixed size here, and 21 is the last
  // number accepted.
  const uint32_t expected[22] = {0, 0, 2, 4, 4, 8, 8, 8, 8, 8, 4, 2, 24, 4, 14, 0, 1, 1, 2, 4, 8, 8};
  for (uint32_t vt = 0; vt < 22; ++vt) EXPECT_EQ(VarTypeSizeGet(vt), expected[vt]) << "vt " << vt;
  EXPECT_THROW(VarTypeSizeGet(22), ERangeError);
  EXPECT_THROW(TkyxKSPropertyMember_Value::SizeValidate(22, 4), ERangeError);
  // Booleans accept widths that other types do not: 8 bytes pass for VT_BOOL but fail for VT_I2.
  // The 16 bytes accepted for VT_I2 are the small VARIANT layout, not a wide integer.
  EXPECT_TRUE(TkyxKSPropertyMember_Value::SizeValidate(VT_BOOL, 8));
  EXPECT_FALSE(TkyxKSPropertyMember_Value::SizeValidate(VT_I2, 8));
  EXPECT_TRUE(TkyxKSPropertyMember_Value::SizeValidate(VT_I2, 16));
}

TEST(ksPropertyDescription, CaptionsComeFromTheTablesThenFromTheEnumeration) {
  // The rows cover three sources of a caption: a table entry, the enumeration name when the table
  // has none (audio id 38), and the out-of-bounds text for an id past the enumeration (39). An id
  // that does not fit a signed 32-bit integer throws instead of giving a caption.
  struct {
    const TTypeInfo* Type;
    uint32_t Id;
    const char* Caption;
  } const cases[] = {
      {Audio(), 0, "(invalid)"},
      {Audio(), 4, "Volume Level"},
      {Audio(), 19, "# EQ Bands"},
      {Audio(), 28, "Dev. Specific"},
      {Audio(), 38, "ALGORITHM_INSTANCE"},
      {Audio(), 39, "(out of bounds: 39)"},
      {Node(), 0, "Invalid"},
      {Node(), 1, "Enable"},
      {Node(), 2, "Reset"},
      {TypeInfo<TKSPROPERTY_PIN>(), KSPROPERTY_PIN_DATARANGES, "DATARANGES"},
      {TypeInfo<TKSPROPERTY_JACK>(), KSPROPERTY_JACK_SINK_INFO, "SINK INFO"},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptionGet(c.Type, c.Id), c.Caption) << c.Type->Name << " " << c.Id;
  EXPECT_THROW(CaptionGet(Audio(), 0x80000000u), ERangeError);
}

TEST(ksPropertyDescription, TheTenPropertySetTypesAreRegisteredByName) {
  // Comparing whole vectors also fixes the order, which is alphabetical. A new property set type
  // has to be added here at its sorted place.
  EXPECT_EQ(PropertySetTypeNames(),
            (std::vector<std::string>{"TKSPROPERTY_AUDIO", "TKSPROPERTY_CONNECTION", "TKSPROPERTY_GENERAL",
                                      "TKSPROPERTY_JACK", "TKSPROPERTY_PIN", "TKSPROPERTY_RTAUDIO",
                                      "TKSPROPERTY_STREAMALLOCATOR", "TKSPROPERTY_SYSAUDIO", "TKSPROPERTY_TOPOLOGY",
                                      "TKSPROPERTY_TOPOLOGYNODE"}));
  // The lookup ignores case, and an unknown name throws rather than returning null.
  EXPECT_EQ(PropertySetTypeGet("tksproperty_topologynode"), Node());
  EXPECT_THROW(PropertySetTypeGet("TKSPROPERTY_NONE"), EStringListError);
}

TEST(ksPropertyDescription, DefaultDescriptionsAreSharedAndTypedByTheAudioTable) {
  struct {
    IRef<IkyxKSPropertyDescription> (*Get)();
    uint32_t Id;
    VARTYPE Type;
    const char* Caption;
  } const cases[] = {
      {&AudioAGCPropertyDescriptionGet, 21, VT_BOOL, "AGC"},
      {&AudioMutePropertyDescriptionGet, 13, VT_BOOL, "Mute"},
      {&AudioVolumeLevelPropertyDescriptionGet, 4, VT_I4, "Volume Level"},
  };
  for (const auto& c : cases) {
    IRef<IkyxKSPropertyDescription> d = c.Get();
    ASSERT_TRUE(d);
    // Two calls must return the same object, so callers share one instance for each property.
    EXPECT_EQ(d.get(), c.Get().get());
    EXPECT_EQ(d->IdGet(), c.Id);
    EXPECT_EQ(d->SetIdGet(), KSPROPSETID_Audio);
    EXPECT_EQ(d->ValueTypeDefaultGet(), c.Type);
    EXPECT_EQ(d->ValueSizeInBytesGet(), 4u);
    EXPECT_EQ(d->CaptionGet(), c.Caption);
    EXPECT_EQ(d->DataBufferGet().size(), 40u);
    EXPECT_EQ(d->MembersListGet()->CountGet(), 0);
    // In these descriptions the type set field holds the audio property set and the property id,
    // not the general type set with a VARTYPE. The value type and the 4-byte size therefore agree
    // with what the audio table gives.
    EXPECT_EQ(d->PropTypeSetGet().Set, KSPROPSETID_Audio);
    EXPECT_EQ(d->PropTypeSetGet().Id, c.Id);
  }
}

// --- Storing and loading -----------------------------------------------------------

std::vector<uint8_t> StoredAnswer() {
  return TAnswer()
      .Header(KSPROPTYPESETID_General, VT_I4, 2)
      .Group(2, 16, 1)
      .U32(0x00AB).U32(0).I32(-96 * 65536).I32(0xFF)
      .Group(3, 4, 2)
      .I32(-1).I32(0x7F)
      .B;
}

// The pointers must differ, so that a load which hands back the stored object cannot pass. The
// member text at the end shows that the loaded bytes were parsed again and not just copied. A
// failed ASSERT leaves only this helper, not the calling test.
void ExpectSame(const IRef<IkyxKSPropertyDescription>& A, const IRef<IkyxKSPropertyDescription>& B) {
  ASSERT_TRUE(A);
  ASSERT_TRUE(B);
  EXPECT_NE(A.get(), B.get());
  EXPECT_EQ(A->SetIdGet(), B->SetIdGet());
  EXPECT_EQ(A->SetTypeInfoGet(), B->SetTypeInfoGet());
  EXPECT_EQ(A->IdGet(), B->IdGet());
  EXPECT_EQ(A->ValueTypeDefaultGet(), B->ValueTypeDefaultGet());
  EXPECT_EQ(A->DataBufferGet(), B->DataBufferGet());
  EXPECT_EQ(B->MembersListGet()->ItemGet(0)->ItemGet(0)->TextGet(), "-6291456 to 255 (d: 171)");
}

TEST(ksPropertyDescription, StoreThenLoadThroughPlainTextGivesTheSameDescription) {
  // The set is the topology node GUID while Parse passes the audio type info, so the stored text
  // must show that the two are saved independently.
  IRef<IkyxKSPropertyDescription> d = Parse(StoredAnswer(), KSPROPSETID_TopologyNode, 7);
  TPlainText text;
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    KSPropertyDescriptionStore(true, storage.get(), "Description", d);
  }
  text.FormatAdjust();
  const std::string lines = text.Lines()->Text();
  EXPECT_NE(lines.find("Description.SetId={45FFAAA1-6E1B-11D0-BCF2-444553540000}"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Description.SetTypeInfo=TKSPROPERTY_AUDIO"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Description.Id=7"), std::string::npos) << lines;
  // The bytes are written in memory order, two digits each: access flags 3 become 03000000, and
  // the first three fields of the type set GUID appear byte-swapped. Type 3, the group count 2 and
  // the start of the first group (kind 2, size 0x10, count 1) follow.
  EXPECT_NE(lines.find("Description.PData=0300000000000000A09BE997EABDCF11A5D628DB04C10000030000000000000002000000"
                       "00000000020000001000000001000000"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("AB000000000000000000A0FFFF000000"), std::string::npos) << lines;

  IRef<IkyxKSPropertyDescription> loaded;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  KSPropertyDescriptionStore(false, storage.get(), "Description", loaded);
  ExpectSame(d, loaded);
}

TEST(ksPropertyDescription, StoreThenLoadThroughXMLGivesTheSameDescription) {
  IRef<IkyxKSPropertyDescription> d = Parse(StoredAnswer(), KSPROPSETID_Audio, 4);
  IRef<IXmlDocument> doc = XmlDocumentCreate();
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(Create<TkyxRTTI_ObjectStorage_XML>(doc, false));
    KSPropertyDescriptionStore(true, storage.get(), "PropDescription", d);
  }
  const std::string xml = doc->SaveToText(false, "");
  EXPECT_NE(xml.find("<KSPropertyDescription"), std::string::npos) << xml;
  EXPECT_NE(xml.find("Name=\"PropDescription\""), std::string::npos) << xml;

  // Loading goes through the saved text into a second document, so the result depends only on what
  // was written out.
  IRef<IXmlDocument> back = XmlDocumentCreate();
  back->LoadFromText(xml);
  IRef<IkyxKSPropertyDescription> loaded;
  std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(Create<TkyxRTTI_ObjectStorage_XML>(back, false));
  KSPropertyDescriptionStore(false, storage.get(), "PropDescription", loaded);
  ExpectSame(d, loaded);
}

TEST(ksPropertyDescription, LoadingAnEmptySetIdGivesNoDescriptionAndNothingIsStoredWithoutOne) {
  TPlainText text;
  IRef<IkyxKSPropertyDescription> none;
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    // Storing an empty reference writes no lines at all, so a later load finds no set id.
    KSPropertyDescriptionStore(true, storage.get(), "Description", none);
  }
  EXPECT_EQ(text.Lines()->Count(), 0);
  text.Lines()->SetText("Description.Id=4\r\nDescription.PData=00\r\nDescription.SetTypeInfo=TKSPROPERTY_AUDIO\r\n");
  // Starts with a real description so that the final check proves the load cleared it. The single
  // byte in PData could not hold a header, yet nothing is thrown, because a missing set id ends
  // the load first.
  IRef<IkyxKSPropertyDescription> loaded = AudioMutePropertyDescriptionGet();
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  KSPropertyDescriptionStore(false, storage.get(), "Description", loaded);
  EXPECT_FALSE(loaded);
}

TEST(ksPropertyDescription, StoredBytesDecodeEitherCaseAndStopAtTheFirstNonDigit) {
  std::unique_ptr<TkyxContainer_KSPropertyDescription> c(Create<TkyxContainer_KSPropertyDescription>());
  c->SetIdSet("{45ffaaa0-6e1b-11d0-bcf2-444553540000}");
  c->SetTypeInfoSet("TKSPROPERTY_AUDIO");
  c->IdSet(4);
  // A 40-byte header of access flags 0xab, then garbage: the bytes after it
  // stay 0, and the trailing odd character is ignored.
  c->PDataSet("ab" + std::string(78, '0') + "zz11F");
  IRef<IkyxKSPropertyDescription> d = c->DescriptionGet();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->AccessFlagsGet(), 0xABu);
  EXPECT_EQ(d->DataBufferGet().size(), 40u);
  // The container builds the description once and returns the same object until a property
  // changes. Setting the id drops it, and the null type set then resolves id 13 to VT_BOOL.
  EXPECT_EQ(d.get(), c->DescriptionGet().get());
  c->IdSet(13);
  EXPECT_NE(d.get(), c->DescriptionGet().get());
  EXPECT_EQ(c->DescriptionGet()->ValueTypeDefaultGet(), VT_BOOL);
  // A header that does not fit raises the failed result.
  c->PDataSet("0000");
  EXPECT_THROW(c->DescriptionGet(), EOleSysError);
  // Both setters check their text at once, so a bad GUID or type name throws here and not at the
  // next DescriptionGet.
  EXPECT_THROW(c->SetIdSet("{nonsense}"), EConvertError);
  EXPECT_THROW(c->SetTypeInfoSet("TKSPROPERTY_NONE"), EStringListError);
  EXPECT_EQ(TkyxContainer_KSPropertyDescription::ClassNameAlias(), "KSPropertyDescription");
}

// --- Untrusted answers ---------------------------------------------------------------

// Every prefix of a valid answer is parsed without reading past its end
// (AddressSanitizer watches the copy's heap block); a cut inside a group
// ends the walk with an error naming the overrun.
TEST(ksPropertyDescription, EveryTruncationOfAValidAnswerStaysInsideTheBuffer) {
  const std::vector<uint8_t> full = TAnswer()
                                        .Header(KSPROPTYPESETID_General, VT_I4, 3)
                                        .Group(1, 8, 1).I32(-6000).I32(0)
                                        .Group(3, 24, 1).VarData(VT_I4, 5, 24)
                                        .Group(2, 16, 1).U32(1).U32(0).I32(0).I32(1)
                                        .B;
  ASSERT_TRUE(Parse(full)->IsValid());
  // 40 + 16 + 8 = 64, then 64 + 16 + 24 = 104, then 104 + 16 + 16 = 136. The loop stops below 136,
  // so the last group is never complete and each prefix that holds the header gives exactly one
  // error.
  const size_t ends[] = {64, 104, 136};  // where each group ends
  for (size_t n = 0; n < full.size(); ++n) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(copy.get(), full.data(), n);
    IRef<IkyxKSPropertyDescription> d;
    const HRESULT hr = KSPropertyDescriptionCreate(KSPROPSETID_Audio, Audio(), 4, copy.get(), n, d);
    if (n < 40) {
      EXPECT_EQ(hr, E_UNEXPECTED) << n;
      EXPECT_FALSE(d) << n;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << n;
    // Counts the groups that fit into n bytes. For n = 100 only the first one ends in time (64 <=
    // 100 < 104), so whole is 1, the error names byte 64 and group 2 of 3, and 64 bytes are kept.
    int32_t whole = 0;
    while (whole < 3 && ends[whole] <= n) ++whole;
    EXPECT_EQ(d->MembersListGet()->CountGet(), whole) << n;
    ASSERT_EQ(d->ErrorsGet()->Count(), 1) << n;
    const std::string error = d->ErrorsGet()->Strings(0);
    const size_t at = whole == 0 ? 40 : ends[whole - 1];
    EXPECT_EQ(error.rfind("The ", 0), 0u) << error;
    EXPECT_NE(error.find("at byte " + std::to_string(at) + " "), std::string::npos) << error;
    EXPECT_NE(error.find("passes the end of the answer (" + std::to_string(n) + " bytes)"), std::string::npos) << error;
    EXPECT_NE(error.find(CRLF + FailedBlock(whole + 1, 3, 4, "00000003")), std::string::npos) << error;
    // The kept data stops at the start of the group that was cut, so its partial bytes are
    // dropped.
    EXPECT_EQ(d->DataBufferGet().size(), at) << n;
  }
}

TEST(ksPropertyDescription, AnOverrunEndsTheWalkAndLaterGroupsAreNotRead) {
  // The first group claims 100 members of 8 bytes; the answer stops after
  // one, so the second group's bytes are never taken for a header.
  const std::vector<uint8_t> bytes =
      TAnswer().Header(KSPROPTYPESETID_General, VT_I4, 2).Group(1, 8, 100).I32(1).I32(2).Group(1, 8, 1).I32(3).I32(4).B;
  IRef<IkyxKSPropertyDescription> d = Parse(bytes);
  EXPECT_EQ(d->MembersListGet()->CountGet(), 0);
  ASSERT_EQ(d->ErrorsGet()->Count(), 1);
  EXPECT_EQ(d->ErrorsGet()->Strings(0),
            "The member group at byte 40 takes 816 bytes and passes the end of the answer (88 bytes)" + CRLF +
                FailedBlock(1, 2, 4, "00000003"));
  EXPECT_THROW(static_cast<TkyxKSPropertyDescriptionError*>(d->ErrorsGet()->Objects(0))->Raise(),
               EkyxKSPropertyDescriptionTruncated);
}

// VARIANTs are decoded by their type; a type that carries a pointer is an
// error of its group and nothing is dereferenced.
TEST(ksPropertyDescription, VariantsOfPointerTypesAreGroupErrors) {
  // The combined entries check that VT_BYREF and VT_ARRAY are not masked away, since VT_BYREF |
  // VT_I4 would otherwise be read as a plain integer.
  const VARTYPE pointerTypes[] = {VT_BSTR,  VT_DISPATCH, VT_UNKNOWN,          VT_VARIANT,       VT_DECIMAL,
                                  VT_BYREF | VT_I4, VT_ARRAY | VT_I4, VT_BYREF | VT_VARIANT, 0x24, 0xFFFF};
  for (size_t size : {size_t(24), size_t(16)}) {
    for (VARTYPE vt : pointerTypes) {
      TAnswer a;
      a.Header(KSPROPTYPESETID_General, VT_I4, 2).Group(3, static_cast<uint32_t>(size), 1);
      // Written by hand because VarData holds only 32 bits and this value fills all 8 bytes at
      // offset 8. Zeros then adds 8 bytes for the large layout and none for the small one.
      a.U16(vt).Zeros(6).Put<uint64_t>(0xDEADBEEFDEADBEEFull).Zeros(size - 16);
      a.Group(3, 4, 1).I32(11);
      IRef<IkyxKSPropertyDescription> d = Parse(a.B);
      ASSERT_EQ(d->ErrorsGet()->Count(), 1) << vt;
      const std::string error = d->ErrorsGet()->Strings(0);
      std::string dump;
      for (size_t i = 0; i < size; ++i) {
        char hex[4];
        // The member starts at 40 + 16 = 56. The expected dump is built from the answer itself, so
        // it covers both layouts.
        std::snprintf(hex, sizeof(hex), "%02X", a.B[56 + i]);
        dump += (i ? " " : "") + std::string(hex);
      }
      char value[32];
      std::snprintf(value, sizeof(value), "{%d (0x%X)}", vt, vt);
      EXPECT_EQ(error, "TkyxKSPropertyMember_Value.Initialize: ValueType is not supported (data: [" + dump + "]) " +
                           value + CRLF + FailedBlock(1, 2, 4, "00000003"))
          << vt;
      ASSERT_EQ(d->MembersListGet()->CountGet(), 1);
      // The group behind the rejected one must still be read, as its position follows from the
      // sizes in the headers.
      EXPECT_EQ(d->MembersListGet()->ItemGet(0)->ItemGet(0)->TextGet(), "11");
    }
  }
}

TEST(ksPropertyDescription, MultichannelGroupsAreBoundedAndMembersFlagsAboveInt32AreRangeErrors) {
  IRef<IkyxKSPropertyDescription> d =
      Parse(TAnswer().Header(KSPROPTYPESETID_General, VT_BOOL, 2).Group(0, 0, 0xFFFFFFFFu, 2).Group(0x80000000u, 0, 1).B,
            KSPROPSETID_Audio, 13);
  ASSERT_EQ(d->ErrorsGet()->Count(), 2);
  EXPECT_THROW(static_cast<TkyxKSPropertyDescriptionError*>(d->ErrorsGet()->Objects(0))->Raise(), ERangeError);
  EXPECT_THROW(static_cast<TkyxKSPropertyDescriptionError*>(d->ErrorsGet()->Objects(1))->Raise(), ERangeError);
  EXPECT_EQ(d->MembersListGet()->CountGet(), 0);
}

}  // namespace
}  // namespace kyx
