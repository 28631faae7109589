/*
 * Checks how wave formats describe samples, do buffer arithmetic, edit single channels and pick a
 * converter for a pair of formats. The small factories at the top build PCM and float formats, and
 * the tests then ask those for sizes, derived formats or a converter. A converter is looked at
 * from two sides: its concrete class and its source and target descriptions, and the numbers it
 * writes into a target buffer. Many operations come in two styles, one returning an HRESULT and
 * one raising, and both helpers that catch exceptions exist to compare the second style with the
 * first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaFormatConverters.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ComObj.h"

namespace kyx {
namespace {

// Turns a raised Exception into its text so that a test can compare the whole message. If nothing
// is raised the marker text comes back, which makes the comparison fail with a readable reason.
template <class F>
std::string FormatsMessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// Gives the HRESULT carried by an EOleSysError. S_OK here means that nothing was raised; an
// exception of another type isn't caught and fails the test.
template <class F>
HRESULT OleCodeOf(F&& AAction) {
  try {
    AAction();
  } catch (const EOleSysError& e) {
    return e.ErrorCode();
  }
  return S_OK;
}

IRef<IkyxMediaFormat> FormatsPcm(uint16_t AChannels, uint16_t ABits, uint16_t AValid, uint32_t AMask = 0) {
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, ABits, AValid, AMask);
}

// ABytes is the container size in bytes, not bits as in FormatsPcm: 4 selects float and every
// other value selects double.
IRef<IkyxMediaFormat> FormatsFlt(uint16_t AChannels, uint16_t ABytes, uint32_t AMask = 0) {
  return TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(
      AChannels, ABytes == 4 ? TypeInfo<float>() : TypeInfo<double>(), AMask);
}

IRef<IkyxMediaFormat_Fixed> Fixed(const IRef<IkyxMediaFormat>& AFormat) { return AFormat.As<IkyxMediaFormat_Fixed>(); }

// The cast to a reference throws if the converter is of another class. The result refers into the
// object behind AConverter, so the caller must keep that reference alive while reading it.
const TkyxMediaFormatConverter_OrdinalToOrdinal& ConverterOf(const IRef<IkyxMediaFormatConverter>& AConverter) {
  return dynamic_cast<TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject&>(*AConverter).Converter();
}

// --- Sample and stream format records ------------------------------------------------------

TkyxSampleFormat SF(uint8_t ABits, uint8_t AValid) { return TkyxSampleFormat::Create(ABits, AValid); }

TEST(kyxSampleFormat, LayoutAndEquality) {
  const TkyxSampleFormat f = SF(32, 24);
  // The container bits are in the low byte and the valid bits in the high byte: 32 + 256 * 24 =
  // 6176 = 0x1820.
  EXPECT_EQ(f.w, 32 + 256 * 24);
  EXPECT_TRUE(f == uint16_t(0x1820));
  EXPECT_TRUE(TkyxSampleFormat::Implicit(0x1820) == f);
  EXPECT_TRUE(SF(24, 24) != SF(24, 0));
  EXPECT_EQ(TkyxSampleFormat::Empty().w, 0);
  EXPECT_THROW(SF(16, 24), EAssertionFailed);
  // 0x1810 unpacks to 24 valid bits in a container of 16, so the packed form is held to the same
  // rule as Create above.
  EXPECT_THROW(TkyxSampleFormat::Implicit(0x1810), EAssertionFailed);

  const TkyxStreamFormat s = TkyxStreamFormat::Create(2, f);
  // The channel count fills the low 16 bits and the packed sample format the high 16, here
  // 0x18200002. One integer comparison therefore covers channels, container and valid bits.
  EXPECT_EQ(s.dw, 2u + 65536u * f.w);
  EXPECT_TRUE(s == TkyxStreamFormat::Create(2, SF(32, 24)));
  EXPECT_FALSE(s == TkyxStreamFormat::Create(3, SF(32, 24)));
  EXPECT_FALSE(s == TkyxStreamFormat::Create(2, SF(32, 0)));
}

TEST(kyxSampleFormat, CompatibleFormsAndMatch) {
  struct TCase {
    TkyxSampleFormat A, B;
    bool Compatible, Match;
  };
  // Valid bits of 0 stand for a full container. Compatible means the same sample written in
  // another form, so identical formats match without being compatible. SF(32, 24) pairs with
  // SF(24, 0) because both carry 24 bits, but not with SF(32, 0), which carries 32.
  const TCase cases[] = {
      {SF(24, 24), SF(24, 0), true, true},  {SF(24, 0), SF(24, 24), true, true},
      {SF(24, 24), SF(24, 24), false, true}, {SF(32, 24), SF(24, 0), true, true},
      {SF(32, 24), SF(32, 0), false, false}, {SF(16, 0), SF(24, 0), false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.A.w) + " " + std::to_string(c.B.w));
    EXPECT_EQ(c.A.IsCompatibleTo(c.B), c.Compatible);
    EXPECT_EQ(c.A.Match(c.B), c.Match);
  }
  // Only a full-width format has a second form, made by swapping valid bits between 0 and the
  // container size. With 24 of 32 bits used there is none, and the empty format is the answer.
  EXPECT_TRUE(SF(32, 24).GetCompatible() == TkyxSampleFormat::Empty());
  EXPECT_TRUE(SF(16, 16).GetCompatible() == SF(16, 0));
  EXPECT_TRUE(SF(16, 0).GetCompatible() == SF(16, 16));
  EXPECT_TRUE(TkyxSampleFormat::Empty().GetCompatible() == TkyxSampleFormat::Empty());
  EXPECT_EQ(SF(32, 24).UnusedBits(), 8);
  // Valid bits of 0 must not be subtracted as they stand, or this would give 24 unused bits.
  EXPECT_EQ(SF(24, 0).UnusedBits(), 0);
  EXPECT_EQ(SF(24, 24).UnusedBits(), 0);
}

// --- Construction ----------------------------------------------------------------------------

TEST(kyxMediaFormat, PcmPreconditionsAndFrameSize) {
  EXPECT_THROW(FormatsPcm(0, 16, 16), EAssertionFailed);
  EXPECT_THROW(FormatsPcm(2, 0, 0), EAssertionFailed);
  EXPECT_THROW(FormatsPcm(2, 16, 0), EAssertionFailed);
  // The container must be a whole number of bytes. A 12-bit sample is still possible as 12 valid
  // bits in a 16-bit container.
  EXPECT_THROW(FormatsPcm(2, 12, 12), EAssertionFailed);
  EXPECT_THROW(FormatsPcm(2, 16, 24), EAssertionFailed);
  // Each argument passes the checks above; it is the product, 65535 channels times 8 bytes, that
  // is out of range, hence the different exception type.
  EXPECT_THROW(FormatsPcm(65535, 64, 64), ERangeError);  // a frame of 524280 bytes

  const IRef<IkyxMediaFormat_Fixed> f = Fixed(FormatsPcm(2, 32, 24, 3));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ChannelCountGet(), 2);
  EXPECT_EQ(f->BitsPerSampleGet(), 32);
  EXPECT_EQ(f->ContainerSizeInBytesGet(), 4);
  EXPECT_EQ(f->ValidBitsPerSampleGet(), 24);
  EXPECT_EQ(f->ChannelConfigGet(), 3u);
  EXPECT_EQ(f->_TagGet(), 1);
  EXPECT_EQ(f->SubFormatGet(), KSDATAFORMAT_SUBTYPE_PCM);

  const IRef<IkyxMediaFormat_Fixed> d = Fixed(FormatsFlt(1, 8));
  EXPECT_EQ(d->ValidBitsPerSampleGet(), 64);
  EXPECT_EQ(d->_TagGet(), 3);
  EXPECT_EQ(d->SubFormatGet(), KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}

TEST(kyxMediaFormat, FormatsFromElementTypes) {
  EXPECT_TRUE(TkyxMediaFormat_WaveData::CoCreate<int16_t>(2, 3)->IsEqualTo(FormatsPcm(2, 16, 16, 3)));
  // IsEqualTo ignores the valid bits, so the line above can't show that they were set; they are
  // checked on their own.
  EXPECT_EQ(Fixed(TkyxMediaFormat_WaveData::CoCreate<int16_t>(2, 3))->ValidBitsPerSampleGet(), 16);
  EXPECT_TRUE(TkyxMediaFormat_WaveData::CoCreate<double>(1, 0)->IsEqualTo(FormatsFlt(1, 8)));
  EXPECT_TRUE(TkyxMediaFormat_WaveData::CoCreate<float>(1, 0)->IsEqualTo(FormatsFlt(1, 4)));
  EXPECT_TRUE(TkyxMediaFormat_WaveData::CoCreate<uint8_t>(1, 0)->IsEqualTo(FormatsPcm(1, 8, 8)));
  // A 64-bit integer element type is refused here, although FormatsPcm can build a 64-bit PCM
  // format from explicit sizes.
  EXPECT_EQ(FormatsMessageOf([] { TkyxMediaFormat_WaveData::CoCreate<int64_t>(1, 0); }),
            "TkyxMediaFormat_WaveData.CoCreate: Invalid sample type (Int64) {TTypeKind(tkInt64)}");
  EXPECT_THROW(TkyxMediaFormat_WaveData::CoCreate<char>(1, 0), EkyxCaseExpressionNotHandled);

  EXPECT_EQ(FormatsMessageOf([] { TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(1, TypeInfo<int32_t>(), 0); }),
            "TkyxMediaFormat_WaveData_IEEEbinary.CoCreate: Invalid sample type {Cardinal(1)}");
  // Hand-made type info that is of float kind but neither single nor double. It passes the check
  // on the kind and reaches the second one, whose message reports the float type instead.
  TTypeInfo currency;
  currency.Kind = tkFloat;
  currency.Name = "Currency";
  currency.FloatType = ftCurr;
  EXPECT_EQ(FormatsMessageOf([&] { TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(1, &currency, 0); }),
            "TkyxMediaFormat_WaveData_IEEEbinary.CoCreate: Invalid Sample type {TFloatType(ftCurr)}");
  EXPECT_THROW(TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(1, nullptr, 0), EAssertionFailed);
}

TEST(kyxMediaFormat, DerivedFormats) {
  const IRef<IkyxMediaFormat> mono = FormatsPcm(1, 24, 20, 4);
  // A mono format returns itself, the same object, so its mask of 4 stays as it was. A new format
  // is made only when the channel count has to change.
  EXPECT_EQ(mono->ToSingleChannelFormat(), mono);

  const IRef<IkyxMediaFormat> stereo = FormatsFlt(2, 4, 3);
  const IRef<IkyxMediaFormat> single = stereo->ToSingleChannelFormat();
  EXPECT_NE(single, stereo);
  EXPECT_EQ(single->ChannelCountGet(), 1);
  // The new mono format gets mask 1 and doesn't inherit the stereo mask 3.
  EXPECT_EQ(single->ChannelConfigGet(), 1u);
  EXPECT_EQ(Fixed(single)->ContainerSizeInBytesGet(), 4);
  EXPECT_EQ(single->SubFormatGet(), KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);

  // The mask is taken as given, whatever its number of set bits.
  const IRef<IkyxMediaFormat> six = FormatsPcm(2, 32, 24, 3)->ToMultiChannelFormat(6, 0x3);
  EXPECT_EQ(six->ChannelCountGet(), 6);
  EXPECT_EQ(six->ChannelConfigGet(), 3u);
  EXPECT_EQ(Fixed(six)->ValidBitsPerSampleGet(), 24);
  EXPECT_EQ(Fixed(FormatsPcm(2, 32, 24)->ToSingleChannelFormat())->ValidBitsPerSampleGet(), 24);
}

TEST(kyxMediaFormat, Equality) {
  const IRef<IkyxMediaFormat> f = FormatsPcm(2, 32, 24, 3);
  EXPECT_TRUE(f->IsEqualTo(FormatsPcm(2, 32, 32, 3)));  // valid bits are not compared
  EXPECT_FALSE(f->IsEqualTo(FormatsPcm(2, 32, 24, 0)));
  EXPECT_FALSE(f->IsEqualTo(FormatsPcm(1, 32, 24, 3)));
  EXPECT_FALSE(f->IsEqualTo(FormatsPcm(2, 24, 24, 3)));
  // Container size, channel count and mask agree here; only PCM against float makes the
  // difference.
  EXPECT_FALSE(f->IsEqualTo(FormatsFlt(2, 4, 3)));
  EXPECT_FALSE(f->IsEqualTo(nullptr));
}

TEST(kyxMediaFormat, ChannelIndicesFollowTheMask) {
  // Mask 0x33 has bits 0, 1, 4 and 5 set. Local channel 2 is the third set bit, so its absolute
  // index is 4, and absolute 4 has two set bits below it, so its local index is 2. A local index
  // past the last set bit, or an absolute index whose bit is clear, gives 0xFFFF.
  const IRef<IkyxMediaFormat> f = FormatsPcm(4, 16, 16, 0x33);
  EXPECT_EQ(f->ChannelIndexAbsoluteOf(2), 4);
  EXPECT_EQ(f->ChannelIndexAbsoluteOf(4), 0xFFFF);
  EXPECT_EQ(f->ChannelIndexLocalOf(4), 2);
  EXPECT_EQ(f->ChannelIndexLocalOf(2), 0xFFFF);
  // Without a mask both directions return the index unchanged and don't compare it with the
  // channel count: 7 passes for a format of 4 channels.
  const IRef<IkyxMediaFormat> plain = FormatsPcm(4, 16, 16, 0);
  EXPECT_EQ(plain->ChannelIndexAbsoluteOf(7), 7);
  EXPECT_EQ(plain->ChannelIndexLocalOf(7), 7);
}

// --- Buffer arithmetic and channel operations ------------------------------------------------

TEST(kyxMediaFormat, BufferArithmetic) {
  // Two channels of 3 bytes make a frame of 6 bytes, so 480 frames need 2880 bytes and 2881 bytes
  // are no whole number of frames.
  const IRef<IkyxMediaFormat> f = FormatsPcm(2, 24, 24);
  uint32_t bytes = 0;
  uint32_t frames = 0;
  EXPECT_EQ(f->BufferSizeCalculate(480, bytes), S_OK);
  EXPECT_EQ(bytes, 2880u);
  EXPECT_EQ(f->FrameCountCalculate(2880, frames), S_OK);
  EXPECT_EQ(frames, 480u);
  EXPECT_EQ(f->FrameCountCalculate(2881, frames), E_INVALIDARG);
  EXPECT_EQ(f->FrameCountCalculate(0, frames), E_INVALIDARG);
  EXPECT_EQ(f->BufferSizeCalculate(0, bytes), E_INVALIDARG);
  EXPECT_EQ(f->BufferSizeOf(10), 60u);
  EXPECT_EQ(OleCodeOf([&] { f->BufferSizeOf(0); }), E_INVALIDARG);
  EXPECT_EQ(FormatsMessageOf([&] { f->BufferSizeOf(0); }), "The parameter is incorrect");
  // 0x40000000 frames of 6 bytes need 6442450944 bytes, more than 32 bits hold. The overflow is
  // raised even by this form, which otherwise reports through its HRESULT.
  EXPECT_THROW(f->BufferSizeCalculate(0x40000000u, bytes), EIntOverflow);
}

TEST(kyxMediaFormat, ChannelCopyAndZeroChannelForEveryContainerSize) {
  for (uint16_t size : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE(size);
    const IRef<IkyxMediaFormat> f = FormatsPcm(3, uint16_t(size * 8), uint16_t(size * 8));
    const uint32_t frameSize = 3u * size;
    std::vector<uint8_t> buffer(frameSize * 4);
    // The bytes run from 1 to at most 96, so none is 0 or 0x80 beforehand and silence found later
    // must have been written by ZeroChannel.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i + 1);
    const auto original = buffer;
    // The source channel comes before the target channel: channel 2 overwrites channel 0. The last
    // argument counts bytes, not frames.
    ASSERT_EQ(f->ChannelCopy(buffer.data(), 2, 0, uint32_t(buffer.size())), S_OK);
    ASSERT_EQ(f->ZeroChannel(buffer.data(), 1, uint32_t(buffer.size())), S_OK);
    for (uint32_t frame = 0; frame < 4; ++frame) {
      const uint8_t* got = buffer.data() + frame * frameSize;
      const uint8_t* was = original.data() + frame * frameSize;
      EXPECT_EQ(std::memcmp(got, was + 2 * size, size), 0);
      // 8-bit PCM is unsigned: its silence is 128.
      EXPECT_EQ(std::vector<uint8_t>(got + size, got + 2 * size), std::vector<uint8_t>(size, size == 1 ? 0x80 : 0));
      EXPECT_EQ(std::memcmp(got + 2 * size, was + 2 * size, size), 0);
    }
  }
}

TEST(kyxMediaFormat, ChannelOperationsCheckTheirArguments) {
  const IRef<IkyxMediaFormat> f = FormatsPcm(2, 16, 16);
  std::array<int16_t, 8> buffer{1, 2, 3, 4, 5, 6, 7, 8};
  const auto before = buffer;
  // A frame is 4 bytes. The calls below fail in turn for equal channels, a channel outside 0 to 1,
  // an empty buffer, and sizes of 6 and 14 bytes that split a frame.
  EXPECT_EQ(f->ChannelCopy(buffer.data(), 1, 1, 16), E_INVALIDARG);
  EXPECT_EQ(f->ChannelCopy(buffer.data(), 2, 0, 16), E_INVALIDARG);
  EXPECT_EQ(f->ChannelCopy(buffer.data(), 0, 2, 16), E_INVALIDARG);
  EXPECT_EQ(f->ChannelCopy(buffer.data(), 0, 1, 0), E_INVALIDARG);
  EXPECT_EQ(f->ChannelCopy(buffer.data(), 0, 1, 6), E_INVALIDARG);
  EXPECT_EQ(f->ZeroChannel(buffer.data(), 2, 16), E_INVALIDARG);
  EXPECT_EQ(f->ZeroChannel(buffer.data(), 0, 14), E_INVALIDARG);
  // Arguments are checked before anything is written, so none of the refused calls may have
  // touched a sample.
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(OleCodeOf([&] { f->ZeroChannel_(buffer.data(), 2, 16); }), E_INVALIDARG);
  EXPECT_EQ(OleCodeOf([&] { f->ZeroChannel2(buffer.data(), 0, 0); }), E_INVALIDARG);

  // The forms ending in 2 count frames, not bytes: 4 frames are the 16 bytes of this buffer.
  f->ZeroChannel2(buffer.data(), 1, 4);
  EXPECT_EQ(buffer, (std::array<int16_t, 8>{1, 0, 3, 0, 5, 0, 7, 0}));
  f->ZeroBuffer2(buffer.data(), 4);
  EXPECT_EQ(buffer, (std::array<int16_t, 8>{}));
  // ZeroBuffer checks nothing: any byte count.
  std::array<uint8_t, 5> bytes{1, 2, 3, 4, 5};
  // 3 bytes are less than one 4-byte frame and are still cleared.
  EXPECT_EQ(f->ZeroBuffer(bytes.data(), 3), S_OK);
  EXPECT_EQ(bytes, (std::array<uint8_t, 5>{0, 0, 0, 4, 5}));
  FormatsPcm(1, 8, 8)->ZeroBuffer(bytes.data(), 4);
  EXPECT_EQ(bytes, (std::array<uint8_t, 5>{0x80, 0x80, 0x80, 0x80, 5}));
}

TEST(kyxMediaFormat, FiveByteContainersExistButAreNotProcessed) {
  const IRef<IkyxMediaFormat> f = FormatsPcm(2, 40, 40);
  EXPECT_EQ(f->BufferSizeOf(3), 30u);
  std::array<uint8_t, 20> buffer{};
  // The channels and the 20 bytes, two whole frames, are valid, so E_NOTIMPL can only come from
  // the container size.
  EXPECT_EQ(f->ChannelCopy(buffer.data(), 0, 1, 20), E_NOTIMPL);
  EXPECT_EQ(f->ZeroChannel(buffer.data(), 0, 20), E_NOTIMPL);
  IRef<IkyxMediaFormatConverter> converter;
  EXPECT_EQ(f->GetConverterTo(FormatsFlt(2, 8), converter), E_NOTIMPL);
  // Even two equal formats get no plain copy at this container size.
  EXPECT_EQ(f->GetConverterTo(FormatsPcm(2, 40, 40), converter), E_NOTIMPL);
  EXPECT_EQ(FormatsFlt(2, 8)->GetConverterTo(f, converter), E_NOTIMPL);
}

// --- Converter choice ------------------------------------------------------------------------

TEST(kyxMediaFormat, ConverterClassByFormatPair) {
  // Every pair of the seven full-width sample types, then formats that
  // differ from each other in valid bits only.
  const IRef<IkyxMediaFormat> types[7] = {FormatsPcm(1, 8, 8),   FormatsPcm(1, 16, 16), FormatsPcm(1, 24, 24), FormatsPcm(1, 32, 32),
                                          FormatsPcm(1, 64, 64), FormatsFlt(1, 4),      FormatsFlt(1, 8)};
  // Rows are the source types and columns the targets, both in the order of types. Copies are
  // named by container size only, so float to float uses Copy_PCM32 or Copy_PCM64, while 32-bit
  // PCM and float still need a conversion between them. The names are compared exactly, including
  // the lower-case "to" between the two float types.
  const char* const grid[7][7] = {
      {"Copy_PCM8", "Int8PCM_To_Int16PCM", "Int8PCM_To_Int24PCM", "Int8PCM_To_Int32PCM", "Int8PCM_To_Int64PCM",
       "Int8PCM_To_IEEEbin32", "Int8PCM_To_IEEEbin64"},
      {"Int16PCM_To_Int8PCM", "Copy_PCM16", "Int16PCM_To_Int24PCM", "Int16PCM_To_Int32PCM", "Int16PCM_To_Int64PCM",
       "Int16PCM_To_IEEEbin32", "Int16PCM_To_IEEEbin64"},
      {"Int24PCM_To_Int8PCM", "Int24PCM_To_Int16PCM", "Copy_PCM24", "Int24PCM_To_Int32PCM", "Int24PCM_To_Int64PCM",
       "Int24PCM_To_IEEEbin32", "Int24PCM_To_IEEEbin64"},
      {"Int32PCM_To_Int8PCM", "Int32PCM_To_Int16PCM", "Int32PCM_To_Int24PCM", "Copy_PCM32", "Int32PCM_To_Int64PCM",
       "Int32PCM_To_IEEEbin32", "Int32PCM_To_IEEEbin64"},
      {"Int64PCM_To_Int8PCM", "Int64PCM_To_Int16PCM", "Int64PCM_To_Int24PCM", "Int64PCM_To_Int32PCM", "Copy_PCM64",
       "Int64PCM_To_IEEEbin32", "Int64PCM_To_IEEEbin64"},
      {"IEEEbin32_To_Int8PCM", "IEEEbin32_To_Int16PCM", "IEEEbin32_To_Int24PCM", "IEEEbin32_To_Int32PCM",
       "IEEEbin32_To_Int64PCM", "Copy_PCM32", "IEEEbin32_to_IEEEbin64"},
      {"IEEEbin64_To_Int8PCM", "IEEEbin64_To_Int16PCM", "IEEEbin64_To_Int24PCM", "IEEEbin64_To_Int32PCM",
       "IEEEbin64_To_Int64PCM", "IEEEbin64_to_IEEEbin32", "Copy_PCM64"},
  };
  struct TCase {
    IRef<IkyxMediaFormat> From, Into;
    std::string Expected;
  };
  std::vector<TCase> cases;
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) cases.push_back({types[i], types[j], grid[i][j]});
  // IsEqualTo calls these two formats equal, yet the differing valid bits rule out a plain copy.
  // The next case shows that equal valid bits allow it even when the container isn't full.
  cases.push_back({FormatsPcm(2, 32, 24), FormatsPcm(2, 32, 32), "Int32PCM_To_Int32PCM"});
  cases.push_back({FormatsPcm(2, 32, 24), FormatsPcm(2, 32, 24), "Copy_PCM32"});
  cases.push_back({FormatsPcm(1, 24, 20), FormatsPcm(1, 24, 24), "Int24PCM_To_Int24PCM"});
  cases.push_back({FormatsPcm(1, 16, 12), FormatsPcm(1, 16, 12), "Copy_PCM16"});
  cases.push_back({FormatsPcm(1, 8, 4), FormatsPcm(1, 8, 8), "Int8PCM_To_Int8PCM"});
  cases.push_back({FormatsPcm(1, 64, 48), FormatsPcm(1, 64, 64), "Int64PCM_To_Int64PCM"});
  cases.push_back({FormatsPcm(1, 64, 48), FormatsFlt(1, 4), "Int64PCM_To_IEEEbin32"});
  cases.push_back({FormatsPcm(1, 32, 20), FormatsPcm(1, 24, 20), "Int32PCM_To_Int24PCM"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    IRef<IkyxMediaFormatConverter> converter;
    ASSERT_EQ(c.From->GetConverterTo(c.Into, converter), S_OK);
    EXPECT_EQ(ConverterOf(converter).ClassName(), "TkyxMediaFormatConverter_" + c.Expected);
  }
}

TEST(kyxMediaFormat, ConverterDescriptionsFollowTheFormats) {
  IRef<IkyxMediaFormatConverter> converter;
  ASSERT_EQ(FormatsPcm(2, 32, 24)->GetConverterTo(FormatsFlt(2, 8), converter), S_OK);
  // This refers into the object that converter holds, so it may be read only until the next
  // GetConverterTo replaces that object.
  const auto& c = ConverterOf(converter);
  EXPECT_EQ(c.SourceGet().ValueSizeInBits, 24);
  EXPECT_EQ(c.SourceGet().ContainerSizeInBytes, 4);
  // The range follows the 24 valid bits, not the 32-bit container: 2^23 - 1 = 8388607.
  EXPECT_EQ(c.SourceGet().MaxAbsValue, 8388607.0);
  // A conversion of all channels runs through the interleaved samples one after another, so the
  // step is 1 even for stereo.
  EXPECT_EQ(c.SourceGet().ContainerIndexIncrement, 1);
  EXPECT_EQ(c.TargetGet().ValueSizeInBits, 64);
  EXPECT_EQ(c.TargetGet().MaxAbsValue, 1.0);
  EXPECT_EQ(c.ShiftModeGet(), kyxmfcssmSource);
  // The factor is the target's largest value divided by the source's, here 1 / 8388607; the
  // opposite direction below gives 32767 / 1.
  EXPECT_DOUBLE_EQ(converter->ScaleFactorGet(), 1.0 / 8388607.0);

  ASSERT_EQ(FormatsFlt(1, 8)->GetConverterTo(FormatsPcm(1, 16, 16), converter), S_OK);
  EXPECT_EQ(converter->ScaleFactorGet(), 32767.0);
}

TEST(kyxMediaFormat, GetConverterToChecksItsArguments) {
  const IRef<IkyxMediaFormat> stereo = FormatsPcm(2, 16, 16);
  const IRef<IkyxMediaFormat> mono = FormatsFlt(1, 8);
  IRef<IkyxMediaFormatConverter> converter;
  // Fills converter first, so that the failing call after it can show that the old converter is
  // dropped.
  ASSERT_EQ(stereo->GetConverterTo(FormatsFlt(2, 8), converter), S_OK);
  EXPECT_EQ(stereo->GetConverterTo(mono, converter), E_INVALIDARG);
  EXPECT_FALSE(converter);  // cleared first
  EXPECT_EQ(stereo->GetConverterTo(nullptr, converter), E_INVALIDARG);

  struct TCase {
    // A flat list of source channel, target channel. For stereo into mono, {1, 0} is valid, {2, 0}
    // names a missing source channel and {0, 1} a missing target channel. A list that is empty or
    // of odd length is invalid too.
    std::vector<int32_t> Pairs;
    HRESULT Expected;
  };
  const TCase cases[] = {
      {{1, 0}, S_OK},       {{0}, E_INVALIDARG},        {{}, E_INVALIDARG},     {{2, 0}, E_INVALIDARG},
      {{0, 1}, E_INVALIDARG}, {{0, 0, 1, 0}, E_INVALIDARG}, {{-1, 0}, E_INVALIDARG}, {{0, -1}, E_INVALIDARG},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pairs.size());
    EXPECT_EQ(stereo->GetConverterTo(mono, c.Pairs, converter), c.Expected);
    EXPECT_EQ(static_cast<bool>(converter), c.Expected == S_OK);
  }
  const std::vector<int32_t> twoPairs{0, 0, 1, 1};
  // Two well-formed pairs are not an argument error, but only a single pair is implemented.
  EXPECT_EQ(stereo->GetConverterTo(FormatsFlt(2, 8), twoPairs, converter), E_NOTIMPL);
  EXPECT_EQ(OleCodeOf([&] { stereo->GetConverterTo_(FormatsFlt(2, 8), twoPairs); }), E_NOTIMPL);

  const std::vector<int32_t> pair{1, 0};
  const IRef<IkyxMediaFormatConverter> channel = stereo->GetConverterTo_(mono, pair);
  const auto& c = ConverterOf(channel);
  // Stereo channel 1 is read at indices 1, 3, 5 and written to mono at 0, 1, 2: the first index is
  // the channel and the step is the channel count.
  EXPECT_EQ(c.SourceGet().ContainerIndexFirst, 1);
  EXPECT_EQ(c.SourceGet().ContainerIndexIncrement, 2);
  EXPECT_EQ(c.TargetGet().ContainerIndexFirst, 0);
  EXPECT_EQ(c.TargetGet().ContainerIndexIncrement, 1);
}

TEST(kyxMediaFormat, ChannelPairConverterLeavesTheOtherChannels) {
  const IRef<IkyxMediaFormat> device = FormatsPcm(2, 32, 24);
  const IRef<IkyxMediaFormat> client = FormatsFlt(2, 8);
  const std::vector<int32_t> pair{0, 1};
  const IRef<IkyxMediaFormatConverter> converter = device->GetConverterTo_(client, pair);
  // The 24 valid bits sit at the top of each 32-bit sample. Channel 0 holds 0x7FFFFF00, which is
  // 8388607 and becomes 1.0, and 0x80000100, which is -8388607 and becomes -1.0. The value
  // 0x12345600 belongs to channel 1 and must not turn up in the target.
  const std::array<uint32_t, 4> source{0x7FFFFF00u, 0x12345600u, 0x80000100u, 0u};
  // The fives mark target channel 0, which the pair {0, 1} must leave alone.
  std::array<double, 4> target{5, 5, 5, 5};
  converter->Convert2_(source.data(), target.data(), 2);
  EXPECT_EQ(target, (std::array<double, 4>{5, 1.0, 5, -1.0}));
}

TEST(kyxMediaFormat, ConverterWrapperKeepsBothFormats) {
  const IRef<IkyxMediaFormat> from = FormatsPcm(1, 16, 16);
  const IRef<IkyxMediaFormat> into = FormatsFlt(1, 8);
  // Taken before the converter exists, so the checks below can show that it holds exactly one
  // reference to its source format and gives it back when it is released.
  const int32_t countBefore = dynamic_cast<TInterfacedObject&>(*from).RefCount();
  IRef<IkyxMediaFormatConverter> converter;
  ASSERT_EQ(from->GetConverterTo(into, converter), S_OK);
  EXPECT_EQ(converter->FromGet(), from);
  EXPECT_EQ(converter->ToGet(), into);
  EXPECT_EQ(dynamic_cast<TInterfacedObject&>(*from).RefCount(), countBefore + 1);
  // The wrapper compares by format equality: 12 valid bits instead of 16 still count as equal,
  // while another channel mask doesn't.
  EXPECT_TRUE(converter->IsEqualTo(FormatsPcm(1, 16, 12), FormatsFlt(1, 8)));
  EXPECT_FALSE(converter->IsEqualTo(FormatsPcm(1, 16, 16), FormatsFlt(1, 4)));
  EXPECT_FALSE(converter->IsEqualTo(FormatsPcm(1, 16, 16, 1), FormatsFlt(1, 8)));

  const std::array<int16_t, 2> source{32767, -16384};
  std::array<double, 2> target{};
  EXPECT_EQ(converter->Convert2(source.data(), target.data(), 0), E_INVALIDARG);
  EXPECT_EQ(OleCodeOf([&] { converter->Convert2_(source.data(), target.data(), 0); }), E_INVALIDARG);
  // 3 bytes are no whole number of 2-byte source frames.
  EXPECT_EQ(converter->Convert(source.data(), 3, target.data(), 16), E_INVALIDARG);
  converter->Convert2_(source.data(), target.data(), 2);
  EXPECT_EQ(target[0], 1.0);
  // Negative samples are divided by 32767 as well, not by 32768, so -16384 doesn't give exactly
  // -0.5.
  EXPECT_EQ(target[1], -16384.0 / 32767.0);
  converter.reset();
  EXPECT_EQ(dynamic_cast<TInterfacedObject&>(*from).RefCount(), countBefore);
}

}  // namespace
}  // namespace kyx
