/*
 * Tests converters that turn blocks of integer and floating-point audio samples into one another.
 * A buffer side is described by its container size, valid bits, index step and first index, and a
 * converter is built from a source and a target side. Some tests build converter classes directly
 * through Make and call Convert, which takes byte counts and reports bad framing as a result code.
 * Others ask a format for its converter and call Convert2_, which takes a frame count. Expected
 * values come from hand-worked codes, round trips, a data file of recorded cases, and a per-sample
 * formula that must match bit for bit.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaFormatConverters.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ComObj.h"

namespace kyx {
namespace {

using TBufferInfo = TkyxMediaFormat_Fixed_BufferInfo;
using TConverterBase = TkyxMediaFormatConverter_OrdinalToOrdinal;
using TBytes = std::vector<uint8_t>;

// Runs the action and hands back the message of the library Exception it raises, so a test can
// compare the text. The fixed string for a normal return makes a missing exception show up in the
// failed comparison. Exceptions of other types are not caught here.
template <class F>
std::string MessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// Deletes through the base pointer, which lets Make return different concrete converter classes as
// one owning pointer type.
struct TConverterDelete {
  void operator()(TConverterBase* AConverter) const { delete AConverter; }
};
using TConverterPtr = std::unique_ptr<TConverterBase, TConverterDelete>;

// Shorthand that reorders the arguments: the container size comes before the index step here, but
// after it in BufferInfoOf_Int. A container of -1 leaves the choice of size to the converter
// class. The defaults describe a mono buffer, with step 1 and first index 0.
TBufferInfo IntSide(uint16_t AValidBits, int32_t AContainer, int32_t AIncrement = 1, uint16_t AFirst = 0) {
  return TConverterBase::BufferInfoOf_Int(AValidBits, AIncrement, AContainer, AFirst);
}

// Creates the converter through its class reference and takes ownership of the raw pointer.
// Exceptions raised during construction reach the caller, which the refusal tests rely on.
template <class C>
TConverterPtr Make(const TBufferInfo& ASource, const TBufferInfo& ATarget) {
  return TConverterPtr(C::ClassRef()->Create(ASource, ATarget));
}

// Takes the container size in bytes and passes it on in bits, so Pcm(4, 24) means 24 valid bits in
// a 32-bit container.
IRef<IkyxMediaFormat> Pcm(uint16_t AContainerBytes, uint16_t AValidBits, uint16_t AChannels = 1) {
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, uint16_t(AContainerBytes * 8), AValidBits, 0);
}

// Only a size of 4 selects float; every other value gives double.
IRef<IkyxMediaFormat> Flt(uint16_t AContainerBytes, uint16_t AChannels = 1) {
  return AContainerBytes == 4 ? TkyxMediaFormat_WaveData::CoCreate<float>(AChannels, 0)
                              : TkyxMediaFormat_WaveData::CoCreate<double>(AChannels, 0);
}

// Bytes in one frame across all channels, taken from the format itself so that the buffer
// arithmetic follows its channel count and container size.
uint32_t FrameSize(const IRef<IkyxMediaFormat>& AFormat) { return AFormat->BufferSizeOf(1); }

// Converts a whole buffer of AFrom into AInto through the format's converter.
TBytes ConvertBytes(const IRef<IkyxMediaFormat>& AFrom, const IRef<IkyxMediaFormat>& AInto, const TBytes& ASource) {
  // Convert2_ is given frames, not bytes. The division drops a partial frame at the end, so
  // sources should hold whole frames.
  const uint32_t frames = static_cast<uint32_t>(ASource.size() / FrameSize(AFrom));
  // The 0xCD filler makes bytes the converter fails to write stand out in a comparison, where
  // zeros could pass for silence.
  TBytes out(size_t(frames) * FrameSize(AInto), 0xCD);
  IRef<IkyxMediaFormatConverter> converter;
  // EXPECT_EQ is used because the fatal ASSERT_ macros need a function that returns void.
  EXPECT_EQ(AFrom->GetConverterTo(AInto, converter), S_OK);
  converter->Convert2_(ASource.data(), out.data(), frames);
  return out;
}

// Copies the values in their in-memory byte order, which is what the converters read from a
// buffer.
template <class T>
TBytes BytesOf(const std::vector<T>& AValues) {
  TBytes out(AValues.size() * sizeof(T));
  std::memcpy(out.data(), AValues.data(), out.size());
  return out;
}

// The inverse of BytesOf. The byte count must be a multiple of sizeof(T), because the result is
// sized by the rounded-down quotient while the copy uses the full byte count.
template <class T>
std::vector<T> ValuesOf(const TBytes& ABytes) {
  std::vector<T> out(ABytes.size() / sizeof(T));
  std::memcpy(out.data(), ABytes.data(), ABytes.size());
  return out;
}

// Signed 24-bit codes as three little-endian bytes each.
TBytes Int24Bytes(const std::vector<int32_t>& ACodes) {
  TBytes out;
  for (int32_t c : ACodes) {
    // Going through unsigned keeps the two's complement pattern: -1 becomes 0xFFFFFFFF and is
    // stored as FF FF FF. The top byte is dropped, so codes must fit in 24 bits.
    const auto u = static_cast<uint32_t>(c);
    out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16)});
  }
  return out;
}

// Reads back what Int24Bytes writes. One or two bytes left over at the end are ignored.
std::vector<int32_t> Int24Codes(const TBytes& ABytes) {
  std::vector<int32_t> out;
  for (size_t i = 0; i + 2 < ABytes.size(); i += 3) {
    const uint32_t u = ABytes[i] | (ABytes[i + 1] << 8) | (uint32_t(ABytes[i + 2]) << 16);
    // Moves bit 23 into the sign position and shifts back arithmetically to extend the sign:
    // 0xFFFFFF becomes 0xFFFFFF00 and then -1.
    out.push_back(static_cast<int32_t>(u << 8) >> 8);
  }
  return out;
}

// --- Buffer descriptions --------------------------------------------------------------

TEST(kyxMediaFormatConverterBufferInfo, IntegerSidesChooseContainerAndFullScale) {
  // ExpectedMax is 2^(Bits-1) - 1 as a double, so 12 bits give 2047. For 64 bits the subtraction
  // is lost to rounding, which leaves 2^63.
  struct TCase {
    uint16_t Bits;
    int32_t Container;
    uint16_t ExpectedSize;
    double ExpectedMax;
  };
  // With a container of -1, the smallest of 1, 2, 4 or 8 bytes that holds the valid bits is
  // expected, so 20 and 24 bits both get 4 bytes. A 3-byte container has to be requested
  // explicitly.
  const TCase cases[] = {
      {24, -1, 4, 8388607.0},    {12, -1, 2, 2047.0},     {33, -1, 8, 4294967295.0}, {64, 8, 8, 0x1p63},
      {8, -1, 1, 127.0},         {20, -1, 4, 524287.0},   {24, 3, 3, 8388607.0},     {16, -1, 2, 32767.0},
      {2, -1, 1, 1.0},           {32, -1, 4, 2147483647.0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bits);
    const TBufferInfo info = IntSide(c.Bits, c.Container, 3, 2);
    EXPECT_EQ(info.ContainerSizeInBytes, c.ExpectedSize);
    EXPECT_EQ(info.ValueSizeInBits, c.Bits);
    EXPECT_EQ(info.MaxAbsValue, c.ExpectedMax);
    // The lower limit sits half a code below the negative full scale, for example -2047.5 for 12
    // bits. At 64 bits the extra 0.5 vanishes in double precision, on both sides of the
    // comparison.
    EXPECT_EQ(info.MinValue, -c.ExpectedMax - 0.5);
    EXPECT_EQ(info.Precision, 0.5);
    EXPECT_EQ(info.ContainerIndexIncrement, 3);
    EXPECT_EQ(info.ContainerIndexFirst, 2);
  }
}

// Here the side follows from a type: the value fills the container and a floating-point full scale
// is 1.0. A uint8_t type gives 255, unlike the 127 that BufferInfoOf_Int gives for 8 valid bits.
TEST(kyxMediaFormatConverterBufferInfo, TypedSidesFillTheirContainers) {
  const TBufferInfo single = TConverterBase::BufferInfoOf(TypeInfo<float>(), 1, 0);
  EXPECT_EQ(single.ContainerSizeInBytes, 4);
  EXPECT_EQ(single.ValueSizeInBits, 32);
  EXPECT_EQ(single.MaxAbsValue, 1.0);
  EXPECT_EQ(single.MinValue, -1.0);
  EXPECT_EQ(single.Precision, 0x1p-127);
  const TBufferInfo dbl = TConverterBase::BufferInfoOf(TypeInfo<double>(), 2, 1);
  EXPECT_EQ(dbl.ContainerSizeInBytes, 8);
  EXPECT_EQ(dbl.Precision, 0x1p-1023);
  EXPECT_EQ(dbl.ContainerIndexIncrement, 2);
  EXPECT_EQ(dbl.ContainerIndexFirst, 1);
  EXPECT_EQ(TConverterBase::BufferInfoOf(TypeInfo<uint8_t>(), 1, 0).MaxAbsValue, 255.0);
  EXPECT_EQ(TConverterBase::BufferInfoOf(TypeInfo<int16_t>(), 1, 0).MaxAbsValue, 32767.0);
  const TBufferInfo i64 = TConverterBase::BufferInfoOf(TypeInfo<int64_t>(), 1, 0);
  EXPECT_EQ(i64.ContainerSizeInBytes, 8);
  EXPECT_EQ(i64.MaxAbsValue, 0x1p63);

  // TInt24 is a record to the type system, not an ordinal, so it is rejected by kind with a
  // readable message. The unsupported uint64_t and bool raise a different exception class.
  EXPECT_EQ(MessageOf([] { TConverterBase::BufferInfoOf(TypeInfo<TInt24>(), 1, 0); }),
            "TkyxMediaFormatConverter_OrdinalToOrdinal.BufferInfoOf: Invalid container type {TTypeKind(tkRecord)}");
  EXPECT_THROW(TConverterBase::BufferInfoOf(TypeInfo<uint64_t>(), 1, 0), EkyxCaseExpressionNotHandled);
  EXPECT_THROW(TConverterBase::BufferInfoOf(TypeInfo<bool>(), 1, 0), EkyxCaseExpressionNotHandled);
}

TEST(kyxMediaFormatConverterBufferInfo, PreconditionsAreAssertions) {
  EXPECT_THROW(IntSide(0, -1), EAssertionFailed);
  // One valid bit has no full scale (2^0 - 1 = 0).
  EXPECT_THROW(IntSide(1, -1), EAssertionFailed);
  // The index step must be at least 1, and the first index must lie below it: step 2 allows first
  // index 0 or 1, so 2 fails.
  EXPECT_THROW(IntSide(16, -1, 0), EAssertionFailed);
  EXPECT_THROW(IntSide(16, -1, 2, 2), EAssertionFailed);
  // The container must hold the valid bits; 24 do not fit in 2 bytes. For 65 bits there is no
  // container at all.
  EXPECT_THROW(IntSide(24, 2), EAssertionFailed);
  EXPECT_THROW(IntSide(65, -1), EAssertionFailed);
  EXPECT_THROW(TConverterBase::BufferInfoOf(nullptr, 1, 0), EAssertionFailed);
  EXPECT_THROW(TConverterBase::BufferInfoOf(TypeInfo<float>(), 1, 1), EAssertionFailed);
}

// --- Construction: shifts and shift modes ---------------------------------------------------

TEST(kyxMediaFormatConverter, ShiftModeFollowsTheFillBitsOfBothSides) {
  // Fill bits are the container bits below the valid ones. 24 valid bits in 32 leave 8 on the
  // source side only, so the mode is Source and codes are shifted right by 8 before scaling.
  const auto source = Make<TkyxMediaFormatConverter_Int32PCM_To_Int32PCM>(IntSide(24, 4), IntSide(32, 4));
  EXPECT_EQ(source->ShiftModeGet(), kyxmfcssmSource);
  EXPECT_EQ(source->SourceShiftRightGet(), 8);
  using TInt32Converter = TkyxMediaFormatConverterT<int32_t, int32_t>;
  // The sign mask covers the bits that a right shift vacates: a shift by 8 in 32 bits gives the
  // top 8 bits, 0xFF000000.
  EXPECT_EQ(static_cast<const TInt32Converter&>(*source).SignGet(), static_cast<int32_t>(0xFF000000u));
  const auto target = Make<TkyxMediaFormatConverter_Int32PCM_To_Int32PCM>(IntSide(32, 4), IntSide(24, 4));
  EXPECT_EQ(target->ShiftModeGet(), kyxmfcssmTarget);
  EXPECT_EQ(target->TargetShiftLeftGet(), 8);
  const auto both = Make<TkyxMediaFormatConverter_Int32PCM_To_Int16PCM>(IntSide(24, 4), IntSide(12, 2));
  EXPECT_EQ(both->ShiftModeGet(), kyxmfcssmBoth);
  const auto none = Make<TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64>(
      IntSide(16, 2), TConverterBase::BufferInfoOf(TypeInfo<double>(), 1, 0));
  EXPECT_EQ(none->ShiftModeGet(), kyxmfcssmNone);
  EXPECT_EQ(none->ClassName(), "TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64");
  EXPECT_EQ(none->ContainerTypeInfo_Source(), TypeInfo<int16_t>());
  EXPECT_EQ(none->ContainerTypeInfo_Target(), TypeInfo<double>());

  // The same rule in a 3-byte container: 20 valid bits leave a shift of 4, so the mask is the top
  // 4 of 24 bits. That is 0xF0 in the high byte and zero in the low part.
  const auto int24 = Make<TkyxMediaFormatConverter_Int24PCM_To_Int24PCM>(IntSide(20, 3), IntSide(24, 3));
  using TInt24Converter = TkyxMediaFormatConverterT<TInt24, TInt24>;
  const TInt24 sign = static_cast<const TInt24Converter&>(*int24).SignGet();
  EXPECT_EQ(sign.Low, 0);
  EXPECT_EQ(sign.High, static_cast<int8_t>(0xF0));
}

// Shifting is meaningful only for integer codes, so a float side whose valid bits do not fill its
// container must be refused during construction, before any data is touched.
TEST(kyxMediaFormatConverter, FloatSideWithFillBitsIsRefused) {
  TBufferInfo source = TConverterBase::BufferInfoOf(TypeInfo<float>(), 1, 0);
  source.ValueSizeInBits = 24;
  const std::string message = MessageOf([&] {
    Make<TkyxMediaFormatConverter_IEEEbin32_To_Int16PCM>(source, IntSide(16, 2));
  });
  EXPECT_NE(message.find("TkyxMediaFormatConverter_IEEEbin32_To_Int16PCM.SignInitialize"), std::string::npos)
      << message;
  EXPECT_NE(message.find("(<Single>)"), std::string::npos) << message;
  // More valid bits than the container holds.
  TBufferInfo wide = IntSide(16, 2);
  // BufferInfoOf_Int would reject this combination itself, so the field is overwritten afterwards
  // to reach the check made in the converter's construction.
  wide.ValueSizeInBits = 24;
  EXPECT_THROW(Make<TkyxMediaFormatConverter_Int16PCM_To_Int16PCM>(wide, IntSide(16, 2)), ERangeError);
}

// --- Formulas --------------------------------------------------------------------------------

TEST(kyxMediaFormatConverterFormula, ShiftedIntegerToShiftedIntegerWorkedExample) {
  // 24 valid bits in 32-bit containers into 12 valid bits in 16-bit containers.
  const auto conv = Make<TkyxMediaFormatConverter_Int32PCM_To_Int16PCM>(IntSide(24, 4), IntSide(12, 2));
  // First value: 0x7FFFFF00 >> 8 is 8388607, scaled by 2047/8388607 to 2047, and shifted left by 4
  // to 0x7FF0. Second: 0x400000 scales to just above 1023.5 and rounds to 1024, giving 0x4000. The
  // last one scales to just beyond -2047, rounds to -2047 and is stored as 0x8010.
  const std::vector<uint32_t> source = {0x7FFFFF00u, 0x40000000u, 0x00100000u, 0xFFFFFF00u, 0x80000000u};
  std::vector<uint16_t> target(source.size(), 0xCDCD);
  // Convert takes sizes in bytes: five 4-byte containers in, five 2-byte containers out.
  ASSERT_EQ(conv->Convert(source.data(), 20, target.data(), 10), S_OK);
  EXPECT_EQ(target, (std::vector<uint16_t>{0x7FF0, 0x4000, 0x0010, 0x0000, 0x8010}));
}

// One conversion with its exact expected bytes. Source must hold whole frames of From, since
// ConvertBytes derives the frame count from its size; Name only labels a failure.
struct TFormulaCase {
  const char* Name;
  IRef<IkyxMediaFormat> From;
  IRef<IkyxMediaFormat> Into;
  TBytes Source;
  TBytes Expected;
};

TEST(kyxMediaFormatConverterFormula, EdgeValuesByPair) {
  using U8 = std::vector<uint8_t>;
  using V16 = std::vector<int16_t>;
  using V32 = std::vector<int32_t>;
  using V64 = std::vector<int64_t>;
  using F32 = std::vector<float>;
  using F64 = std::vector<double>;
  constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
  constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
  // Integer codes scale by the ratio of the full scales, not by a plain shift. In "16 to 8", 129 *
  // 127 / 32767 is 0.49998 and gives code 0, stored as 128, while 130 gives 0.504 and is stored as
  // 129. Narrowing brings -32768 to -127, stored as 1. For "double to unsigned 8", -0.1 scales to
  // -12.7 and is expected as 116, that is 128 - 12.
  const TFormulaCase cases[] = {
      // 8-bit containers are unsigned codes centred on 128 in every conversion.
      {"16 to 8", Pcm(2, 16), Pcm(1, 8), BytesOf(V16{32767, -32768, 128, 129, 130, -130, 0}),
       BytesOf(U8{255, 1, 128, 128, 129, 127, 128})},
      {"8 to 16", Pcm(1, 8), Pcm(2, 16), BytesOf(U8{255, 129, 1, 128}), BytesOf(V16{32767, 258, -32767, 0})},
      {"8 to 8 with 4 valid bits", Pcm(1, 8), Pcm(1, 4), BytesOf(U8{255, 128, 1, 0, 0x98}),
       BytesOf(U8{0xF0, 0x80, 0x10, 0x10, 0x90})},
      {"8 with 4 valid bits to 8", Pcm(1, 4), Pcm(1, 8), BytesOf(U8{0xF0, 0x80, 0x10, 0x00, 0x90}),
       BytesOf(U8{255, 128, 1, 0, 0x92})},
      {"8 with 4 valid bits to 16", Pcm(1, 4), Pcm(2, 16), BytesOf(U8{0xF0, 0x80, 0x10, 0x90}),
       BytesOf(V16{32767, 0, -32767, 4681})},
      {"8 with 4 valid bits to double", Pcm(1, 4), Flt(8), BytesOf(U8{0xF0, 0x80, 0x10, 0x00}),
       BytesOf(F64{1.0, 0.0, -1.0, -8.0 / 7.0})},
      {"24 to 8", Pcm(3, 24), Pcm(1, 8), Int24Bytes({8388607, -8388607, 0}), BytesOf(U8{255, 1, 128})},
      {"24 to 16", Pcm(3, 24), Pcm(2, 16), Int24Bytes({8388607, -8388608, -1, 384}),
       BytesOf(V16{32767, -32767, 0, 1})},
      {"32 to 16", Pcm(4, 32), Pcm(2, 16), BytesOf(V32{65536, 32768, std::numeric_limits<int32_t>::min()}),
       BytesOf(V16{1, 0, -32767})},
      {"16 to 24", Pcm(2, 16), Pcm(3, 24), BytesOf(V16{1, 32767, -32767}),
       TBytes{0x00, 0x01, 0x00, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80}},
      {"64 to 32", Pcm(8, 64), Pcm(4, 32), BytesOf(V64{int64_t(1) << 32, i64max, i64min}),
       BytesOf(V32{1, 2147483647, -2147483647})},
      {"double to 16", Flt(8), Pcm(2, 16), BytesOf(F64{0.5, -0.5, 1.5, 3.0517578125e-05, 1.52587890625e-05, -7.0}),
       BytesOf(V16{16384, -16384, 32767, 1, 0, -32767})},
      {"double to 64", Flt(8), Pcm(8, 64), BytesOf(F64{1.0, -1.0, 0.5}),
       BytesOf(V64{i64max, i64min, int64_t(1) << 62})},
      {"double to unsigned 8", Flt(8), Pcm(1, 8),
       BytesOf(F64{1.0, 0.5, 0.1, 0.0, -0.1, -0.5, -1.0, 2.0 / 127, 1.0 / 127, -2.0}),
       BytesOf(U8{255, 192, 141, 128, 116, 65, 1, 130, 129, 1})},
      {"unsigned 8 to double", Pcm(1, 8), Flt(8), BytesOf(U8{0, 1, 128, 255}),
       BytesOf(F64{-128.0 / 127.0, -1.0, 0.0, 1.0})},
      {"24 to double", Pcm(3, 24), Flt(8), Int24Bytes({-1, -8388608}),
       BytesOf(F64{-1.0 / 8388607.0, -8388608.0 / 8388607.0})},
      {"16 to double, no clipping", Pcm(2, 16), Flt(8), BytesOf(V16{-32768}), BytesOf(F64{-32768.0 / 32767.0})},
      {"16 to single, no clipping", Pcm(2, 16), Flt(4), BytesOf(V16{-32768}), BytesOf(F32{-1.000030517578125f})},
      {"double to single", Flt(8), Flt(4), BytesOf(F64{0.1, 1.5}), BytesOf(F32{0.100000001490116119384765625f, 1.5f})},
      {"24 in 32 to double", Pcm(4, 24), Flt(8), BytesOf(std::vector<uint32_t>{0xFFFFFF00u}),
       BytesOf(F64{-1.0 / 8388607.0})},
      // The most negative code of a narrower source lands on the target's
      // most negative code instead of outside the target's range.
      {"8 to 16, most negative", Pcm(1, 8), Pcm(2, 16), BytesOf(U8{0}), BytesOf(V16{-32768})},
      {"16 to 24, most negative", Pcm(2, 16), Pcm(3, 24), BytesOf(V16{-32768}), TBytes{0x00, 0x00, 0x80}},
      {"12 to 16 in 16-bit containers, most negative", Pcm(2, 12), Pcm(2, 16), BytesOf(std::vector<uint16_t>{0x8000}),
       BytesOf(std::vector<uint16_t>{0x8000})},
      {"32 to 64, most negative", Pcm(4, 32), Pcm(8, 64), BytesOf(V32{std::numeric_limits<int32_t>::min()}),
       BytesOf(V64{i64min})},
  };
  for (const TFormulaCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ConvertBytes(c.From, c.Into, c.Source), c.Expected);
  }
}

// Out-of-range finite values are clipped on the way to integers, but a NaN has no code to clip to
// and raises. Between floats the roles change: a finite double too large for float raises an
// overflow, while values that were already infinite or NaN are accepted.
TEST(kyxMediaFormatConverterFormula, FloatFaultsRaiseAfterTheBlock) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TBytes withNaN = BytesOf(std::vector<double>{0.5, nan});
  EXPECT_THROW(ConvertBytes(Flt(8), Pcm(2, 16), withNaN), EInvalidOp);
  EXPECT_THROW(ConvertBytes(Flt(8), Pcm(1, 8), withNaN), EInvalidOp);
  EXPECT_THROW(ConvertBytes(Flt(4), Pcm(8, 64), BytesOf(std::vector<float>{float(nan)})), EInvalidOp);
  EXPECT_THROW(ConvertBytes(Flt(8), Flt(4), BytesOf(std::vector<double>{1e300})), EOverflow);
  // Between floats, infinities and NaNs pass through.
  const auto passed = ValuesOf<float>(ConvertBytes(
      Flt(8), Flt(4), BytesOf(std::vector<double>{std::numeric_limits<double>::infinity(), nan})));
  EXPECT_TRUE(std::isinf(passed[0]));
  EXPECT_TRUE(std::isnan(passed[1]));
}

// --- Round trips -------------------------------------------------------------------------------

TEST(kyxMediaFormatConverterRoundTrip, Every16BitCodeThroughFloatsAndWiderIntegers) {
  std::vector<int16_t> all;
  // The loop counter is wider than the codes, because an int16_t could never exceed 32767 and the
  // loop would not end.
  for (int32_t c = -32768; c <= 32767; ++c) all.push_back(static_cast<int16_t>(c));
  const TBytes source = BytesOf(all);
  // The most negative code lies below full scale: it comes back as -32767
  // (clipped as a float, scaled to the target's most negative code and back
  // as an integer).
  std::vector<int16_t> expected = all;
  expected[0] = -32767;
  // The chosen formats are fine enough to tell neighbouring 16-bit codes apart. Through 20 bits,
  // code 1 scales to 16.0005 and is stored as 16, which scales back to 0.99997 and rounds to 1.
  // That entry also exercises the shifts for fill bits in both directions.
  for (const auto& via : {Flt(8), Flt(4), Pcm(3, 24), Pcm(4, 32), Pcm(8, 64), Pcm(4, 20)}) {
    EXPECT_EQ(ValuesOf<int16_t>(ConvertBytes(via, Pcm(2, 16), ConvertBytes(Pcm(2, 16), via, source))), expected);
  }
}

TEST(kyxMediaFormatConverterRoundTrip, Every8BitCode) {
  TBytes all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<uint8_t>(c));
  // Unsigned codes through floats: code 0 lies below full scale and comes back as 1.
  TBytes expected = all;
  // Code 0 stands for -128, but full scale is 127, so it converts to -128/127 and is clipped to
  // -127 on return, which is stored as 1.
  expected[0] = 1;
  EXPECT_EQ(ConvertBytes(Flt(8), Pcm(1, 8), ConvertBytes(Pcm(1, 8), Flt(8), all)), expected);
  EXPECT_EQ(ConvertBytes(Flt(4), Pcm(1, 8), ConvertBytes(Pcm(1, 8), Flt(4), all)), expected);
  // Through wider integers the same: 0 lands on the most negative code and comes back as 1.
  for (const auto& via : {Pcm(2, 16), Pcm(3, 24), Pcm(4, 32), Pcm(8, 64)})
    EXPECT_EQ(ConvertBytes(via, Pcm(1, 8), ConvertBytes(Pcm(1, 8), via, all)), expected);
  EXPECT_EQ(ConvertBytes(Pcm(2, 16), Pcm(1, 8), ConvertBytes(Pcm(1, 8), Pcm(2, 16), all)), expected);
}

TEST(kyxMediaFormatConverterRoundTrip, Random24And32BitCodes) {
  // A fixed seed makes the sequence repeatable from run to run. The hand-picked codes put both
  // ends of full scale and the neighbourhood of zero into the block regardless of the draw.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> code24(-8388608, 8388607);
  std::vector<int32_t> codes24 = {-8388607, -1, 0, 1, 8388607};
  for (int i = 0; i < 100000; ++i) codes24.push_back(code24(rng));
  const TBytes source24 = Int24Bytes(codes24);
  for (const auto& via : {Flt(8), Flt(4)})
    EXPECT_EQ(ConvertBytes(via, Pcm(3, 24), ConvertBytes(Pcm(3, 24), via, source24)), source24);

  // 24 valid bits in 32-bit containers keep their fill bits 0.
  std::vector<int32_t> shifted;
  // Places the code in the upper 24 bits, as Pcm(4, 24) expects: -1 becomes 0xFFFFFF00. The cast
  // to unsigned makes this a pure move of the bit pattern.
  for (int32_t c : codes24) shifted.push_back(static_cast<int32_t>(static_cast<uint32_t>(c) << 8));
  const TBytes source24in32 = BytesOf(shifted);
  EXPECT_EQ(ConvertBytes(Flt(8), Pcm(4, 24), ConvertBytes(Pcm(4, 24), Flt(8), source24in32)), source24in32);

  // The lowest code is left out because it lies below the negative full scale and would be clipped
  // to -2147483647 on return, so it cannot survive the round trip.
  std::uniform_int_distribution<int32_t> code32(std::numeric_limits<int32_t>::min() + 1,
                                                std::numeric_limits<int32_t>::max());
  std::vector<int32_t> codes32 = {-2147483647, -1, 0, 1, 2147483647};
  for (int i = 0; i < 100000; ++i) codes32.push_back(code32(rng));
  const TBytes source32 = BytesOf(codes32);
  // Only double serves as the intermediate here: the 24-bit significand of a float cannot tell all
  // 32-bit codes apart.
  EXPECT_EQ(ConvertBytes(Flt(8), Pcm(4, 32), ConvertBytes(Pcm(4, 32), Flt(8), source32)), source32);
}

// --- Oracle ------------------------------------------------------------------------------------

IRef<IkyxMediaFormat> SideFormat(const std::string& AText) {
  std::string kind;
  int container = 0;
  int valid = 0;
  std::istringstream in(AText);
  std::getline(in, kind, ':');
  char colon;
  in >> container >> colon >> valid;
  if (kind == "float") return Flt(static_cast<uint16_t>(container));
  return Pcm(static_cast<uint16_t>(container), static_cast<uint16_t>(valid));
}

// Two digits make one byte, in buffer order. A single digit left at the end is ignored, and text
// that is not hexadecimal makes std::stoi throw.
TBytes FromHex(const std::string& AHex) {
  TBytes out;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
  return out;
}

// Replays recorded blocks. Each record is a "case" line naming both sides, followed directly by a
// "src" and a "dst" line of hex bytes; other lines are skipped only between records.
TEST(kyxMediaFormatConverterOracle, RandomBlocksMatchTheNumpyModel) {
  std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/converters_oracle.txt");
  ASSERT_TRUE(file) << "converters_oracle.txt is missing";
  std::string line;
  int cases = 0;
  while (std::getline(file, line)) {
    if (line.rfind("case ", 0) != 0) continue;
    std::istringstream head(line.substr(5));
    std::string from;
    std::string into;
    head >> from >> into;
    std::string src;
    std::string dst;
    // Fatal on purpose: once a record is incomplete, the following lines can no longer be paired
    // up. The later substr(4) relies on this prefix check.
    ASSERT_TRUE(std::getline(file, src) && src.rfind("src ", 0) == 0);
    ASSERT_TRUE(std::getline(file, dst) && dst.rfind("dst ", 0) == 0);
    SCOPED_TRACE(from + " -> " + into);
    EXPECT_EQ(ConvertBytes(SideFormat(from), SideFormat(into), FromHex(src.substr(4))), FromHex(dst.substr(4)));
    ++cases;
  }
  // Without this, a file holding no recognisable case would pass without comparing anything.
  EXPECT_GT(cases, 0);
}

// --- Framing -----------------------------------------------------------------------------------

TEST(kyxMediaFormatConverterFraming, ByteCountsMustBeWholeFramesAndTheTargetLargeEnough) {
  const auto conv = Make<TkyxMediaFormatConverter_Int32PCM_To_Int16PCM>(IntSide(32, 4), IntSide(16, 2));
  // Multiples of 65536 scale to just under 1, 2, 3 and 4 and round to those numbers, so each
  // target sample shows which source frame it came from.
  std::array<int32_t, 4> source{1 << 16, 2 << 16, 3 << 16, 4 << 16};
  std::array<int16_t, 5> target{};
  target.fill(-1);
  const auto untouched = target;
  // 10 bytes are not a multiple of the 4-byte source frame, and in the next call 5 are not a
  // multiple of the 2-byte target frame. The check on the array afterwards shows that a refused
  // call writes nothing.
  EXPECT_EQ(conv->Convert(source.data(), 10, target.data(), 8), E_INVALIDARG);
  EXPECT_EQ(conv->Convert(source.data(), 8, target.data(), 5), E_INVALIDARG);
  // A target of fewer frames would be written past its end.
  EXPECT_EQ(conv->Convert(source.data(), 16, target.data(), 6), E_INVALIDARG);
  EXPECT_EQ(target, untouched);
  // An empty source converts nothing.
  EXPECT_EQ(conv->Convert(source.data(), 0, target.data(), 0), S_OK);
  EXPECT_EQ(target, untouched);
  // A larger target receives the source's frames; the rest stays.
  EXPECT_EQ(conv->Convert(source.data(), 8, target.data(), 10), S_OK);
  EXPECT_EQ(target, (std::array<int16_t, 5>{1, 2, -1, -1, -1}));
}

// Widening in place has to start at the last sample: going forwards, the first 4-byte result would
// overwrite the second 2-byte sample before it is read. Narrowing is the mirror case and has to go
// forwards, since its results always land at or before the sample being read.
TEST(kyxMediaFormatConverterFraming, InPlaceWideningWalksBackwardsNarrowingForwards) {
  std::vector<int16_t> samples;
  // Starts at -32767 because -32768 would not come back unchanged from the round trip below. The
  // step of 97 gives a varied block without listing every code.
  for (int32_t c = -32767; c <= 32767; c += 97) samples.push_back(static_cast<int16_t>(c));
  const auto n = static_cast<uint32_t>(samples.size());
  const auto widen = Make<TkyxMediaFormatConverter_Int16PCM_To_Int32PCM>(IntSide(16, 2), IntSide(32, 4));
  std::vector<int32_t> separate(n);
  ASSERT_EQ(widen->Convert(samples.data(), n * 2, separate.data(), n * 4), S_OK);
  std::vector<int32_t> inPlace(n);
  std::memcpy(inPlace.data(), samples.data(), n * 2);
  ASSERT_EQ(widen->Convert(inPlace.data(), n * 2, inPlace.data(), n * 4), S_OK);
  // The conversion into a separate buffer is the reference, so an in-place run that destroys
  // unread samples shows up here.
  EXPECT_EQ(inPlace, separate);

  const auto narrow = Make<TkyxMediaFormatConverter_Int32PCM_To_Int16PCM>(IntSide(32, 4), IntSide(16, 2));
  ASSERT_EQ(narrow->Convert(inPlace.data(), n * 4, inPlace.data(), n * 2), S_OK);
  std::vector<int16_t> back(n);
  std::memcpy(back.data(), inPlace.data(), n * 2);
  EXPECT_EQ(back, samples);
}

TEST(kyxMediaFormatConverterFraming, OverlapOtherThanInPlaceIsRefused) {
  const auto conv = Make<TkyxMediaFormatConverter_Int16PCM_To_Int16PCM>(IntSide(16, 2), IntSide(12, 2));
  std::array<int16_t, 8> buffer{1, 2, 3, 4, 5, 6, 7, 8};
  const auto before = buffer;
  // Target one container after the source start, overlapping it.
  EXPECT_EQ(conv->Convert(buffer.data(), 8, buffer.data() + 1, 8), E_INVALIDARG);
  EXPECT_EQ(conv->Convert(buffer.data() + 1, 8, buffer.data(), 8), E_INVALIDARG);
  EXPECT_EQ(buffer, before);
  // A target that begins inside the last source container.
  const auto wide = Make<TkyxMediaFormatConverter_Int32PCM_To_Int16PCM>(IntSide(32, 4), IntSide(16, 2));
  std::array<unsigned char, 32> bytes{};
  // The source covers bytes 0 to 7 and the target starts at byte 6, so the check has to compare
  // byte ranges rather than container positions.
  EXPECT_EQ(wide->Convert(bytes.data(), 8, bytes.data() + 6, 4), E_INVALIDARG);
  // Adjacent ranges do not overlap.
  EXPECT_EQ(conv->Convert(buffer.data(), 8, buffer.data() + 4, 8), S_OK);
  // The upper half becomes zero because 1 to 4 on a 16-bit scale are at most 0.25 of a 12-bit step
  // and round to 0.
  EXPECT_EQ(buffer, (std::array<int16_t, 8>{1, 2, 3, 4, 0, 0, 0, 0}));
}

// The step of 2 spans a stereo frame and the first index picks the channel: 1 in the source, 0 in
// the target. The 12 and 48 bytes are both three whole frames, and the 9s between the results
// prove that the other target channel is left alone.
TEST(kyxMediaFormatConverterFraming, OneChannelOfAStereoBuffer) {
  // Right channel of the source into the left channel of the target.
  const auto conv = Make<TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64>(
      IntSide(16, 2, 2, 1), TConverterBase::BufferInfoOf(TypeInfo<double>(), 2, 0));
  const std::array<int16_t, 6> source{100, 32767, 200, -32767, 300, 0};
  std::array<double, 6> target{9, 9, 9, 9, 9, 9};
  ASSERT_EQ(conv->Convert(source.data(), 12, target.data(), 48), S_OK);
  EXPECT_EQ(target, (std::array<double, 6>{1.0, 9, -1.0, 9, 0.0, 9}));
}

// A copy moves containers unchanged, so fill bits survive where a scaling converter would clear
// them: 0x12345678 keeps its low byte 0x78. The shift mode is still derived from the sides and
// reads Both.
TEST(kyxMediaFormatConverterFraming, CopyIsBitExactAndNeedsEqualSides) {
  const auto copy = Make<TkyxMediaFormatConverter_Copy_PCM32>(IntSide(24, 4), IntSide(24, 4));
  const std::array<uint32_t, 3> source{0x12345678u, 0xFFFFFFFFu, 0x00000001u};
  std::array<uint32_t, 3> target{};
  ASSERT_EQ(copy->Convert(source.data(), 12, target.data(), 12), S_OK);
  EXPECT_EQ(target, source);  // fill bits too
  EXPECT_EQ(copy->ShiftModeGet(), kyxmfcssmBoth);

  // Construction accepts unequal sides; the mismatch is reported only when Convert is called.
  const auto mismatch = Make<TkyxMediaFormatConverter_Copy_PCM32>(IntSide(24, 4), IntSide(32, 4));
  EXPECT_EQ(mismatch->Convert(source.data(), 12, target.data(), 12), E_UNEXPECTED);

  // The second of three 24-bit channels into a mono buffer.
  const auto channel = Make<TkyxMediaFormatConverter_Copy_PCM24>(IntSide(24, 3, 3, 1), IntSide(24, 3));
  const TBytes three = Int24Bytes({1, 2, 3, 4, 5, 6});
  TBytes mono(6, 0xEE);
  ASSERT_EQ(channel->Convert(three.data(), 18, mono.data(), 6), S_OK);
  EXPECT_EQ(Int24Codes(mono), (std::vector<int32_t>{2, 5}));
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

// Integer codes into float targets run through a chunked, vectorised path: its
// results must equal the per-sample formula bit for bit at every block length,
// channel position and chunk boundary.
TEST(kyxMediaFormatConverterFormula, IntegerToFloatEqualsTheScalarFormulaBitForBit) {
  struct TSide {
    uint16_t Bytes;
    uint16_t Valid;
  };
  // Pairs with fewer valid bits than container bits, such as 12 in 2 bytes, cover the path that
  // has to drop fill bits first.
  const TSide sides[] = {{1, 8}, {2, 16}, {2, 12}, {3, 24}, {3, 20}, {4, 32}, {4, 24}};
  std::mt19937 rng(11);
  for (const TSide side : sides) {
    for (const uint16_t floatBytes : {uint16_t(4), uint16_t(8)}) {
      for (const uint16_t channels : {uint16_t(1), uint16_t(3)}) {
        // The lengths sit just below, at and just above 64 and beyond later multiples of it: 130
        // is 2 * 64 + 2 and 961 is 15 * 64 + 1, so blocks with a short remainder are covered.
        for (const uint32_t frames : {1u, 63u, 64u, 65u, 130u, 961u}) {
          SCOPED_TRACE(std::to_string(side.Bytes * 8) + "/" + std::to_string(side.Valid) + " -> float" +
                       std::to_string(floatBytes * 8) + ", " + std::to_string(channels) + " channels, " +
                       std::to_string(frames) + " frames");
          const IRef<IkyxMediaFormat> from = Pcm(side.Bytes, side.Valid, channels);
          const IRef<IkyxMediaFormat> into = Flt(floatBytes, 1);
          // Reads the last channel: index 0 for mono and 2 for three channels, so an ignored
          // channel offset would pick up the wrong samples.
          const int32_t channel = channels - 1;
          const double maxS = std::ldexp(1.0, side.Valid - 1) - 1.0;
          // For 12 valid bits the codes run from -2048 to 2047 while full scale is 2047, so the
          // lowest code gives a value slightly below -1.0 that must not be clipped.
          const int64_t low = -(int64_t(1) << (side.Valid - 1));
          std::uniform_int_distribution<int64_t> codeOf(low, -low - 1);
          TBytes source(size_t(frames) * channels * side.Bytes);
          std::vector<double> expected(frames);
          for (uint32_t f = 0; f < frames; ++f) {
            for (uint16_t c = 0; c < channels; ++c) {
              // Full-scale ends appear in every block.
              int64_t code = codeOf(rng);
              if (f == 0) code = low;
              // In a block of one frame both conditions hold and this one wins, so that block
              // carries only the positive end.
              if (f == frames - 1) code = -low - 1;
              // One-byte containers hold unsigned codes centred on 128, so -128 is stored as 0.
              // Wider ones hold the code in their upper bits: 12-bit -1 is shifted left by 4 and
              // its low two bytes become 0xFFF0.
              const uint64_t stored = side.Bytes == 1 ? uint64_t(code + 128)
                                                      : uint64_t(code) << (8 * side.Bytes - side.Valid);
              for (uint16_t b = 0; b < side.Bytes; ++b)
                source[(size_t(f) * channels + c) * side.Bytes + b] = uint8_t(stored >> (8 * b));
              // The reference divides by the source full scale and then multiplies by the
              // target's, which is 1.0. Multiplying by a reciprocal instead could round
              // differently in the last bit.
              if (c == channel) expected[f] = double(code) / maxS * 1.0;
            }
          }
          TBytes target(size_t(frames) * floatBytes);
          IRef<IkyxMediaFormatConverter> converter;
          // The pair gives the source channel first and then the target channel, which is 0
          // because the target is mono.
          ASSERT_EQ(from->GetConverterTo(into, std::array<int32_t, 2>{channel, 0}, converter), S_OK);
          converter->Convert2_(source.data(), target.data(), frames);
          // Comparing bit patterns is stricter than comparing values, since 0.0 and -0.0 would
          // otherwise count as equal. For float targets the expected value is computed in double
          // and rounded once at the end; the converter has to match that result.
          if (floatBytes == 8) {
            const std::vector<double> got = ValuesOf<double>(target);
            for (uint32_t f = 0; f < frames; ++f)
              ASSERT_EQ(std::bit_cast<uint64_t>(got[f]), std::bit_cast<uint64_t>(expected[f])) << "frame " << f;
          } else {
            const std::vector<float> got = ValuesOf<float>(target);
            for (uint32_t f = 0; f < frames; ++f)
              ASSERT_EQ(std::bit_cast<uint32_t>(got[f]), std::bit_cast<uint32_t>(float(expected[f])))
                  << "frame " << f;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kyx
