/*
 * Pins results, exception texts and object lifetimes of the common types: complex numbers, 24-bit
 * samples, sample rates, exceptions, method records, counted parts, property defaults, event
 * notification and sorted arrays. Small test classes register their published properties first,
 * and the message and defaults tests rely on the names and values given there. Many tests walk a
 * table of inputs and expected results, while MessageOf turns a raise into comparable text. The
 * lifetime tests check counts after single steps, so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Classes.h"

namespace kyx {

// --- Classes used by the tests (described in this file) ---------------------

namespace {

// Has no members of its own; the tests need only its class name, which must appear before the
// method name in messages such as TX.Calc.
class TX : public TObject {
  KYX_DECLARE_CLASS(TX, TObject)
};

// Gives the message tests an owner that can carry a name: such messages put the class in braces
// before it, as in {TXComponent}Meter1.Open. The inherited constructors take the owner, which is
// null in the tests.
class TXComponent : public TComponent {
  KYX_DECLARE_CLASS(TXComponent, TComponent)

public:
  using TComponent::TComponent;
};

// A part with defaults of its own, reached through a read-only property.
class TDefaultsPart : public TObject {
  KYX_DECLARE_CLASS(TDefaultsPart, TObject)

public:
  int32_t LevelGet() const { return FLevel; }
  void LevelSet(int32_t AValue) { FLevel = AValue; }

private:
  // Starts at 0 so that the declared default -3 shows whether DefaultsInit reached this object.
  int32_t FLevel = 0;
};

// Published properties of every kind DefaultsInit looks at, with and
// without declared defaults.
class TDefaultsHost : public TObject {
  KYX_DECLARE_CLASS(TDefaultsHost, TObject)

public:
  int32_t CountGet() const { return FCount; }
  void CountSet(int32_t AValue) { FCount = AValue; }
  int32_t UntouchedGet() const { return FUntouched; }
  void UntouchedSet(int32_t AValue) { FUntouched = AValue; }
  TkyxCompareOperation OperationGet() const { return FOperation; }
  void OperationSet(TkyxCompareOperation AValue) { FOperation = AValue; }
  bool EnabledGet() const { return FEnabled; }
  void EnabledSet(bool AValue) { FEnabled = AValue; }
  char LetterGet() const { return FLetter; }
  void LetterSet(char AValue) { FLetter = AValue; }
  TTypeKinds KindsGet() const { return FKinds; }
  void KindsSet(TTypeKinds AValue) { FKinds = AValue; }
  double GainGet() const { return FGain; }
  void GainSet(double AValue) { FGain = AValue; }
  // Hands out the embedded part, so the result is never null and the host keeps ownership. The
  // const_cast is needed because the getter is const while the part behind the pointer must be
  // changeable.
  TDefaultsPart* PartGet() const { return const_cast<TDefaultsPart*>(&FPart); }
  TDefaultsPart* LinkedGet() const { return FLinked; }
  void LinkedSet(TDefaultsPart* AValue) { FLinked = AValue; }

private:
  // The fields with a declared default start at a different value, such as 0 against 5 here, so a
  // property that DefaultsInit skipped is noticed.
  int32_t FCount = 0;
  // Neither zero nor a declared default, so a mistaken reset to zero would show as well.
  int32_t FUntouched = 77;
  TkyxCompareOperation FOperation = kyxcoLess;
  bool FEnabled = false;
  char FLetter = 'a';
  TTypeKinds FKinds;
  double FGain = 1.5;
  TDefaultsPart FPart;
  // Borrowed pointer: the host does not free it, and the test links a local object.
  TDefaultsPart* FLinked = nullptr;
};

}  // namespace

KYX_IMPLEMENT_CLASS(TX) {}
KYX_IMPLEMENT_CLASS(TXComponent) {}
// Default only records the value with the property. A new part still has level 0 until
// DefaultsInit writes the -3.
KYX_IMPLEMENT_CLASS(TDefaultsPart) { b.Prop("Level", &TDefaultsPart::LevelGet, &TDefaultsPart::LevelSet).Default(-3); }
KYX_IMPLEMENT_CLASS(TDefaultsHost) {
  b.Prop("Count", &TDefaultsHost::CountGet, &TDefaultsHost::CountSet).Default(5);
  b.Prop("Untouched", &TDefaultsHost::UntouchedGet, &TDefaultsHost::UntouchedSet);
  b.Prop("Operation", &TDefaultsHost::OperationGet, &TDefaultsHost::OperationSet).Default(kyxcoGreater);
  b.Prop("Enabled", &TDefaultsHost::EnabledGet, &TDefaultsHost::EnabledSet).Default(true);
  b.Prop("Letter", &TDefaultsHost::LetterGet, &TDefaultsHost::LetterSet).Default('z');
  b.Prop("Kinds", &TDefaultsHost::KindsGet, &TDefaultsHost::KindsSet).Default(TTypeKinds{tkInteger, tkFloat});
  b.Prop("Gain", &TDefaultsHost::GainGet, &TDefaultsHost::GainSet);
  // Registered without a setter, which makes the property read-only. DefaultsInit therefore goes
  // into the part and sets the part's own defaults.
  b.Prop("Part", &TDefaultsHost::PartGet);
  // The setter makes this a replaceable reference, so DefaultsInit leaves the linked object's
  // properties alone.
  b.Prop("Linked", &TDefaultsHost::LinkedGet, &TDefaultsHost::LinkedSet);
}

namespace {

// Returns the text of the Exception raised by the action, or a placeholder that matches no
// expected message. Other exception types are not caught and fail the test.
template <class F>
std::string MessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// --- Complex record ----------------------------------------------------------

TEST(kyxComplexRecord, PartsAliasReAndIm) {
  // Parts and the named fields must be the same storage: the write to Parts[1] below has to appear
  // in Im, while a separate copy would leave it at -2.5.
  TkyxComplexRecord z = TkyxComplexRecord::Of_(1.5, -2.5);
  EXPECT_EQ(z.Parts[0], 1.5);
  EXPECT_EQ(z.Parts[1], -2.5);
  z.Parts[1] = 7;
  EXPECT_EQ(z.Im, 7);
  // Arrays of records are interleaved buffers.
  TkyxComplexRecord buffer[2] = {TkyxComplexRecord::Create(1, 2), TkyxComplexRecord::Create(3, 4)};
  double raw[4];
  // Reads the two records as four plain doubles. This gives 1, 2, 3, 4 only while a record is
  // exactly Re followed by Im without padding, the layout that interleaved buffers rely on.
  std::memcpy(raw, buffer, sizeof(raw));
  EXPECT_EQ(std::vector<double>(raw, raw + 4), (std::vector<double>{1, 2, 3, 4}));
}

TEST(kyxComplexRecord, ArithmeticAgreesWithStdComplex) {
  // The values mix signs, a zero real part and very different magnitudes, but none is zero as a
  // whole, so each of the 25 pairs can also be divided.
  const std::vector<std::complex<double>> values = {{1, 2}, {-3.5, 0.25}, {0, -1}, {1e10, 1e-10}, {-2, -7}};
  for (const auto& a : values) {
    for (const auto& b : values) {
      const TkyxComplexRecord x(a.real(), a.imag()), y(b.real(), b.imag());
      // The tolerance grows with the modulus of the expected result and is 1e-12 for results up to
      // 1. Scaling by the whole number, not by each part, keeps a tiny part beside a large one
      // from failing on rounding alone.
      const auto check = [&](const TkyxComplexRecord& AGot, std::complex<double> AWant, const char* AOp) {
        SCOPED_TRACE(testing::Message() << a << AOp << b);
        EXPECT_NEAR(AGot.Re, AWant.real(), 1e-12 * std::max(1.0, std::abs(AWant)));
        EXPECT_NEAR(AGot.Im, AWant.imag(), 1e-12 * std::max(1.0, std::abs(AWant)));
      };
      check(x + y, a + b, " + ");
      check(x - y, a - b, " - ");
      check(x * y, a * b, " * ");
      check(x / y, a / b, " / ");
      check(x * 2.5, a * 2.5, " * 2.5 ");
      check(2.5 * x, 2.5 * a, " 2.5 * ");
      check(x / 4.0, a / 4.0, " / 4 ");
    }
  }
}

TEST(kyxComplexRecord, ConversionsConjugateAndAbs) {
  // Written as a copy-initialisation on purpose: it compiles only while the conversion from a real
  // number stays implicit, which the mixed sum below needs too.
  const TkyxComplexRecord fromReal = 3.0;
  EXPECT_EQ(fromReal.Re, 3.0);
  EXPECT_EQ(fromReal.Im, 0.0);
  // A real operand converts, so mixed sums work.
  const TkyxComplexRecord sum = TkyxComplexRecord(1, 1) + 2.0;
  EXPECT_EQ(sum.Re, 3.0);
  EXPECT_EQ(sum.Im, 1.0);

  const std::vector<double> two = {4, -5};
  const TkyxComplexRecord fromList(std::span<const double>(two.data(), two.size()));
  EXPECT_EQ(fromList.Re, 4);
  EXPECT_EQ(fromList.Im, -5);
  const std::vector<double> three = {1, 2, 3};
  // The list form accepts exactly two values, real part first. Three values and none are both
  // refused.
  EXPECT_THROW(TkyxComplexRecord(std::span<const double>(three.data(), three.size())), EAssertionFailed);
  EXPECT_THROW(TkyxComplexRecord(std::span<const double>()), EAssertionFailed);

  // The sign is flipped even for a zero or NaN imaginary part.
  EXPECT_TRUE(std::signbit(TkyxComplexRecord(1, 0.0).Conjugate().Im));
  // 0.0 and -0.0 compare equal, so only the sign bit can tell them apart. Computing 0 - Im would
  // turn 0.0 into 0.0 again; the result needs a true negation.
  EXPECT_FALSE(std::signbit(TkyxComplexRecord(1, -0.0).Conjugate().Im));
  const TkyxComplexRecord nanConj = TkyxComplexRecord(1, std::nan("")).Conjugate();
  EXPECT_TRUE(std::isnan(nanConj.Im));
  EXPECT_TRUE(std::signbit(nanConj.Im));
  EXPECT_EQ(TkyxComplexRecord(2, 3).Conjugate().Im, -3);

  // MakeAbs works on each part by itself and gives (2, 0.5). It is not the modulus, which would be
  // about 2.06.
  const TkyxComplexRecord absolute = TkyxComplexRecord(-2, -0.5).MakeAbs();
  EXPECT_EQ(absolute.Re, 2);
  EXPECT_EQ(absolute.Im, 0.5);
}

TEST(kyxComplexRecord, DivisionByZeroIsNotGuarded) {
  // Dividing by zero raises nothing; both parts come out infinite or NaN. Callers that need finite
  // numbers have to check the divisor first.
  const TkyxComplexRecord q = TkyxComplexRecord(1, 1) / TkyxComplexRecord(0, 0);
  EXPECT_FALSE(std::isfinite(q.Re));
  EXPECT_FALSE(std::isfinite(q.Im));
}

TEST(kyxComplexRecord, GenericRecordOverSingle) {
  using TComplexSingle = TkyxComplexRecordT<float>;
  static_assert(sizeof(TComplexSingle) == 8);
  // (1 + 2i)(3 - i) = 3 - i + 6i + 2 = 5 + 5i, where the last 2 comes from -2i * i.
  const TComplexSingle z = TComplexSingle(1.0f, 2.0f) * TComplexSingle(3.0f, -1.0f);
  EXPECT_FLOAT_EQ(z.Re, 5.0f);
  EXPECT_FLOAT_EQ(z.Im, 5.0f);
}

// --- 24-bit sample ---------------------------------------------------------------

TEST(kyxInt24, ThreeLittleEndianBytesOfATwosComplementValue) {
  struct TCase {
    unsigned char Bytes[3];
    int32_t Value;
  };
  const TCase cases[] = {
      {{0x00, 0x00, 0x00}, 0},          {{0x01, 0x00, 0x00}, 1},
      {{0xFE, 0xFF, 0xFF}, -2},         {{0xFF, 0xFF, 0x7F}, 8388607},
      {{0x00, 0x00, 0x80}, -8388608},   {{0x56, 0x34, 0x12}, 0x123456},
  };
  for (const TCase& c : cases) {
    TInt24 sample;
    // Copies the bytes in memory order, so the first two must land in Low and the third in High.
    // On a little-endian machine the first byte is then the lowest.
    std::memcpy(&sample, c.Bytes, 3);
    const uint16_t low = sample.Low;
    const int8_t high = sample.High;
    // High is signed and carries the sign, Low is unsigned. For FE FF FF this is -1 * 65536 +
    // 65534 = -2; with a signed Low the result would be wrong.
    EXPECT_EQ(high * 65536 + low, c.Value) << c.Value;
  }
  // Packed: an array of samples has no gaps.
  TInt24 samples[2];
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&samples[1]) - reinterpret_cast<unsigned char*>(&samples[0]), 3);
}

// --- Sample rate ------------------------------------------------------------------

TEST(kyxSampleRate, SampleCountsRoundUpToAFifthThenToTheNearestSample) {
  struct TCase {
    uint32_t Rate__Hz;
    double Duration__ms;
    int64_t Count;
  };
  // At 1000 Hz a millisecond is one sample. 2.41 goes up to 2.6 and rounds to 3, 2.25 goes up to
  // 2.4 and rounds to 2, and -0.5 goes up to -0.4 and gives 0. The rows 2.4 and -0.6 already lie
  // on a fifth, so a small error in the product could lift them to the next one and change the
  // count.
  const TCase cases[] = {
      {48000, 20, 960},    {1000, 2.25, 2},  {1000, 2.5, 3},   {1000, 2.75, 3},  {1000, 2.4, 2},
      {1000, 2.41, 3},     {1000, 0, 0},     {1000, 0.4, 0},   {1000, -0.5, 0},  {1000, -0.6, -1},
      {1000, -2.5, -2},    {44100, 1000, 44100}, {44100, 1, 44}, {44100, 0.9, 40},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate__Hz << " Hz, " << c.Duration__ms << " ms");
    const TkyxSampleRate rate(c.Rate__Hz);
    EXPECT_EQ(rate.SampleCountOf__ms(c.Duration__ms), c.Count);
    // The seconds form and both static forms have to agree with the milliseconds form, even after
    // the extra division by 1000, so all four must round alike.
    EXPECT_EQ(rate.SampleCountOf__sec(c.Duration__ms / 1000), c.Count);
    EXPECT_EQ(TkyxSampleRate::SampleCountOf__msC(c.Rate__Hz, c.Duration__ms), c.Count);
    EXPECT_EQ(TkyxSampleRate::SampleCountOf__secC(c.Rate__Hz, c.Duration__ms / 1000), c.Count);
  }
}

TEST(kyxSampleRate, DurationsOfSampleCounts) {
  const TkyxSampleRate rate(48000);
  EXPECT_TRUE(rate.IsValid());
  EXPECT_EQ(rate.Value__Hz(), 48000u);
  EXPECT_DOUBLE_EQ(rate.Value__per_ms(), 48.0);
  EXPECT_DOUBLE_EQ(rate.Duration__msOf(960), 20.0);
  // The casts pass signed 64-bit, unsigned 64-bit and, further down, floating counts. Negative
  // counts give negative durations: -480 / 48 = -10 ms.
  EXPECT_DOUBLE_EQ(rate.Duration__msOf(int64_t(-480)), -10.0);
  EXPECT_DOUBLE_EQ(rate.Duration__msOf(uint64_t(4800)), 100.0);
  EXPECT_DOUBLE_EQ(rate.Duration__msOf(24.0), 0.5);
  EXPECT_DOUBLE_EQ(rate.Duration__secOf(96000), 2.0);
  EXPECT_DOUBLE_EQ(TkyxSampleRate::Duration__msOfC(48000, 960), 20.0);
  EXPECT_DOUBLE_EQ(TkyxSampleRate::Duration__msOfC(44100.0, 441), 10.0);
}

TEST(kyxSampleRate, UnsetRateGivesZerosAndDefaults) {
  // A rate of 0 means unset. The conversions of such an object return 0 instead of dividing by
  // zero, whereas the static forms raise for a rate of 0.
  const TkyxSampleRate unset(0);
  EXPECT_FALSE(unset.IsValid());
  EXPECT_EQ(unset.Value__per_ms(), 0.0);
  EXPECT_EQ(unset.Default(44100.0), 44100.0);
  EXPECT_EQ(unset.Default(44100u), 44100u);
  // Default returns its argument only when the rate is unset, and then unchanged: even -1 comes
  // back without a check.
  EXPECT_EQ(unset.Default(int32_t(-1)), -1);
  EXPECT_EQ(unset.SampleCountOf__ms(20), 0);
  EXPECT_EQ(unset.SampleCountOf__sec(1), 0);
  EXPECT_EQ(unset.Duration__msOf(960), 0.0);
  EXPECT_EQ(unset.Duration__secOf(960), 0.0);

  const TkyxSampleRate fallback(96000);
  // The pointer form chooses between the two objects and returns one of them, not a copy, so the
  // result lives only as long as the chosen object.
  EXPECT_EQ(unset.Default(&fallback), &fallback);
  EXPECT_EQ(fallback.Default(&unset), &fallback);
  EXPECT_EQ(fallback.Default(44100.0), 96000.0);
  EXPECT_EQ(fallback.Default(int32_t(1)), 96000);

  // A missing object is treated as unset.
  EXPECT_FALSE(TkyxSampleRate::IsValid(nullptr));
  EXPECT_FALSE(TkyxSampleRate::IsValid(&unset));
  EXPECT_TRUE(TkyxSampleRate::IsValid(&fallback));
  EXPECT_EQ(TkyxSampleRate::Default(nullptr, 44100.0), 44100.0);
  EXPECT_EQ(TkyxSampleRate::Default(&fallback, 44100u), 96000u);
}

TEST(kyxSampleRate, FailuresOfTheConversions) {
  // The static forms need a rate.
  EXPECT_THROW(TkyxSampleRate::SampleCountOf__msC(0, 1), EAssertionFailed);
  // A negative rate is refused like 0, before any counting.
  EXPECT_THROW(TkyxSampleRate::SampleCountOf__secC(-1, 1), EAssertionFailed);
  EXPECT_THROW(TkyxSampleRate::Duration__msOfC(0, 1), EAssertionFailed);
  // Counts that do not fit 64 bits.
  EXPECT_THROW(TkyxSampleRate::Duration__msOfC(48000, std::numeric_limits<int64_t>::max() / 100), EIntOverflow);
  const TkyxSampleRate rate(48000);
  // A floating count that fits no 64-bit integer raises EInvalidOp, and so do NaN and infinity.
  // EIntOverflow belongs to the integer case above, where a count of max / 100 times 1000 would be
  // about ten times the largest value.
  EXPECT_THROW(rate.SampleCountOf__ms(1e300), EInvalidOp);
  EXPECT_THROW(rate.SampleCountOf__ms(std::nan("")), EInvalidOp);
  EXPECT_THROW(rate.SampleCountOf__sec(-std::numeric_limits<double>::infinity()), EInvalidOp);
  // The largest rate does not fit a signed 32-bit default.
  EXPECT_THROW(TkyxSampleRate(0xFFFFFFFFu).Default(int32_t(0)), ERangeError);
}

TEST(kyxSampleRate, ResetReplacesOnlyForAnotherRate) {
  // Reset returns true when it put a new object into the pointer, which happens for an empty
  // pointer or a different rate. With an equal rate it returns false and keeps the object.
  std::unique_ptr<TkyxSampleRate> rate;
  EXPECT_TRUE(TkyxSampleRate::Reset(rate, 44100));
  ASSERT_NE(rate, nullptr);
  // Shows that an equal rate keeps the very same object, so pointers held elsewhere stay valid.
  // After the change to 48000 this pointer must not be used any more.
  const TkyxSampleRate* first = rate.get();
  EXPECT_FALSE(TkyxSampleRate::Reset(rate, 44100));
  EXPECT_EQ(rate.get(), first);
  EXPECT_TRUE(TkyxSampleRate::Reset(rate, 48000));
  EXPECT_EQ(rate->Value__Hz(), 48000u);
  // An unset rate is a rate too.
  EXPECT_TRUE(TkyxSampleRate::Reset(rate, 0));
  EXPECT_FALSE(rate->IsValid());
  EXPECT_FALSE(TkyxSampleRate::Reset(rate, 0));
}

// --- Exceptions ---------------------------------------------------------------------

TEST(kyxCaseExpressionNotHandled, MessageLayoutsOfEveryForm) {
  const TX instance;
  const TTypeInfo* kinds = TypeInfo<TkyxRangeBoundKind>();
  struct TCase {
    std::string Got;
    std::string Want;
  };
  // The layout is owner, dot, method, colon, text, then the value in braces. Without an instance
  // or class the owner and its dot drop out. An enumeration value appears by name, or by number
  // when it has none. A plain integer appears in decimal and as its 32-bit pattern, so -1 reads
  // 0xFFFFFFFF, and a given text stands in the braces as it is.
  const TCase cases[] = {
      {EkyxCaseExpressionNotHandled(&instance, "Calc", "Bad kind", kinds, 1).Message(),
       "TX.Calc: Bad kind {TkyxRangeBoundKind(rbkMax)}"},
      {EkyxCaseExpressionNotHandled(TX::StaticClass(), "Calc", "Bad kind", kinds, 0).Message(),
       "TX.Calc: Bad kind {TkyxRangeBoundKind(rbkMin)}"},
      {EkyxCaseExpressionNotHandled(nullptr, "Calc", "Bad kind", kinds, 1).Message(),
       "Calc: Bad kind {TkyxRangeBoundKind(rbkMax)}"},
      {EkyxCaseExpressionNotHandled(TX::StaticClass(), "Calc", "Bad kind", kinds, 2).Message(),
       "TX.Calc: Bad kind {TkyxRangeBoundKind(!!invalid: 2)}"},
      {EkyxCaseExpressionNotHandled(TX::StaticClass(), "Calc", "Bad kind", kinds, -1).Message(),
       "TX.Calc: Bad kind {TkyxRangeBoundKind(!!invalid: -1)}"},
      // A non-enumeration type names the value by its number.
      {EkyxCaseExpressionNotHandled(TX::StaticClass(), "CoCreate", "Invalid sample type", TypeInfo<uint32_t>(), 4)
           .Message(),
       "TX.CoCreate: Invalid sample type {Cardinal(4)}"},
      {EkyxCaseExpressionNotHandled(&instance, "Update", "Unknown format tag", int32_t(255)).Message(),
       "TX.Update: Unknown format tag {255 (0xFF)}"},
      {EkyxCaseExpressionNotHandled(TX::StaticClass(), "Update", "Unknown format tag", 0xFFFE).Message(),
       "TX.Update: Unknown format tag {65534 (0xFFFE)}"},
      {EkyxCaseExpressionNotHandled(nullptr, "Update", "Unknown format tag", 26).Message(),
       "Update: Unknown format tag {26 (0x1A)}"},
      {EkyxCaseExpressionNotHandled(nullptr, "Convert", "Invalid ShiftMode", -1).Message(),
       "Convert: Invalid ShiftMode {-1 (0xFFFFFFFF)}"},
      {EkyxCaseExpressionNotHandled(&instance, "Convert", "Invalid ShiftMode", std::numeric_limits<int32_t>::min())
           .Message(),
       "TX.Convert: Invalid ShiftMode {-2147483648 (0x80000000)}"},
      {EkyxCaseExpressionNotHandled(&instance, "OptionToString", "Arg type not supported", "vtPointer").Message(),
       "TX.OptionToString: Arg type not supported {vtPointer}"},
      {EkyxCaseExpressionNotHandled(TX::StaticClass(), "Sub", "Subformat not yet supported", std::string("?"))
           .Message(),
       "TX.Sub: Subformat not yet supported {?}"},
      {EkyxCaseExpressionNotHandled(nullptr, "Span", "Not implemented yet", std::string_view("Word")).Message(),
       "Span: Not implemented yet {Word}"},
      {EkyxCaseExpressionNotHandled::CreateForRangeBoundKind(&instance, "Bound", "Invalid kind",
                                                             static_cast<TkyxRangeBoundKind>(7))
           .Message(),
       "TX.Bound: Invalid kind {TkyxRangeBoundKind(!!invalid: 7)}"},
      {EkyxCaseExpressionNotHandled::CreateForRangeBoundKind(nullptr, "TkyxRange<T>.Bound", "Invalid kind", rbkMin)
           .Message(),
       "TkyxRange<T>.Bound: Invalid kind {TkyxRangeBoundKind(rbkMin)}"},
      {EkyxCaseExpressionNotHandled::CreateForTypeKind(TX::StaticClass(), "WriteValue", "TypeKind not suported",
                                                       tkMethod)
           .Message(),
       "TX.WriteValue: TypeKind not suported {TTypeKind(tkMethod)}"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(kyxCaseExpressionNotHandled, TypedFormsNeedATypeDescription) {
  const TX instance;
  // The type name in the braces comes from the type description, so a null one is refused. The
  // int64_t argument selects the form that takes a type and a value.
  EXPECT_THROW(EkyxCaseExpressionNotHandled(TX::StaticClass(), "M", "T", nullptr, int64_t(1)), EAssertionFailed);
  EXPECT_THROW(EkyxCaseExpressionNotHandled(&instance, "M", "T", nullptr, int64_t(1)), EAssertionFailed);
}

TEST(kyxCalculationRangeError, CheckRaiseMessageAndBounds) {
  // The unit appears after the quantity and directly behind each bound; without a unit, all three
  // places are left out. The line break inside the message is a carriage return plus line feed.
  EXPECT_EQ(MessageOf([] { EkyxCalculation_RangeError::CheckRaise(5, 10, 20, "frequency", "Hz"); }),
            "Value 5 is not a valid frequency in Hz\r\nThe calculation is valid only in range of 10Hz to 20Hz");
  EXPECT_EQ(MessageOf([] { EkyxCalculation_RangeError::CheckRaise(101.5, -40, 100, "temperature"); }),
            "Value 101.5 is not a valid temperature\r\nThe calculation is valid only in range of -40 to 100");
  // Numbers are written out without an exponent: 1e6 becomes 1000000.
  EXPECT_EQ(MessageOf([] { EkyxCalculation_RangeError::CheckRaise(0.001, 0.25, 1e6, "time", "s"); }),
            "Value 0.001 is not a valid time in s\r\nThe calculation is valid only in range of 0.25s to 1000000s");
  // Bounds are inside the range; NaN is outside every range.
  EXPECT_NO_THROW(EkyxCalculation_RangeError::CheckRaise(10, 10, 20, "frequency", "Hz"));
  EXPECT_NO_THROW(EkyxCalculation_RangeError::CheckRaise(20, 10, 20, "frequency", "Hz"));
  // Comparisons with NaN are false, so a check written as below the minimum or above the maximum
  // would let it pass. The test has to ask whether the value lies inside.
  EXPECT_THROW(EkyxCalculation_RangeError::CheckRaise(std::nan(""), 10, 20, "frequency", "Hz"),
               EkyxCalculation_RangeError);
  EXPECT_THROW(EkyxCalculation_RangeError::CheckRaise(20.000001, 10, 20, "frequency", "Hz"), ERangeError);
  EXPECT_THROW(EkyxCalculation_RangeError::CheckRaise(5, 10, 20, ""), EAssertionFailed);
}

// Inherits the constructors so that CheckRaise can build this class with the same arguments as its
// base.
class EHumidityRange : public EkyxCalculation_RangeError {
public:
  using EkyxCalculation_RangeError::EkyxCalculation_RangeError;
};

TEST(kyxCalculationRangeError, RaisesTheClassItIsAskedFor) {
  // The template argument decides which class is thrown, so callers can catch their own range
  // errors apart from others.
  EXPECT_THROW(EkyxCalculation_RangeError::CheckRaise<EHumidityRange>(120, 0, 100, "humidity", "%"), EHumidityRange);
}

TEST(kyxInstanceException, MessageLayouts) {
  const TX instance;
  TXComponent owner(nullptr);
  // A component is shown as its class in braces followed by its name. Without a name the braces
  // stand directly before the dot, as the unnamed one shows.
  owner.SetName("Meter1");
  TXComponent unnamed(nullptr);
  struct TCase {
    std::string Got;
    std::string Want;
  };
  // After owner and method comes the word of the exception class, then a colon and the reason if
  // one is given. A null object, a null class and a bare nullptr all give the short form that
  // starts with the method.
  const TCase cases[] = {
      {EkyxNotImplemented(TX::StaticClass(), "Save").Message(), "TX.Save not implemented"},
      {EkyxNotImplemented(TX::StaticClass(), "Save", "disk full").Message(), "TX.Save not implemented: disk full"},
      {EkyxNotImplemented(&instance, "Save").Message(), "TX.Save not implemented"},
      {EkyxNotImplemented(nullptr, "ExecuteForce").Message(), "ExecuteForce not implemented"},
      {EkyxNotSupported(&owner, "Open").Message(), "{TXComponent}Meter1.Open not supported"},
      {EkyxNotSupported(&unnamed, "Open", "busy").Message(), "{TXComponent}.Open not supported: busy"},
      {EkyxNotSupported(nullptr, "Open", "busy").Message(), "Open not supported: busy"},
      {EkyxInstanceException(&instance, "Load").Message(), "TX.Load failed"},
      {EkyxInstanceException(TX::StaticClass(), "Load", "no file").Message(), "TX.Load failed: no file"},
      {EkyxInstanceException(static_cast<const TObject*>(nullptr), "Load").Message(), "Load failed"},
      {EkyxInstanceException(static_cast<TClass>(nullptr), "Load").Message(), "Load failed"},
      // The platform's plain form keeps the text as it stands.
      {EkyxNotSupported(std::string("Format 7 is not supported")).Message(), "Format 7 is not supported"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Got, c.Want);
}

// Adds no word of its own, so the next test can check that the parent's word is inherited.
KYX_EXCEPTION_CLASS(EExpressionNotImplemented, EkyxNotImplemented);

TEST(kyxInstanceException, DefaultWordFollowsTheClass) {
  EXPECT_EQ(EkyxInstanceException(nullptr, "M").MessageDefaultGet(), "failed");
  EXPECT_EQ(EkyxNotImplemented(nullptr, "M").MessageDefaultGet(), "not implemented");
  EXPECT_EQ(EkyxNotSupported(nullptr, "M").MessageDefaultGet(), "not supported");
  // A descendant declared plainly keeps its parent's word in message and query.
  const EExpressionNotImplemented e(TX::StaticClass(), "Calculate");
  EXPECT_EQ(e.Message(), "TX.Calculate not implemented");
  // Asking through a base reference shows that the word follows the real class of the object; a
  // choice by the static type would answer "failed" here.
  const EkyxInstanceException& base = e;
  EXPECT_EQ(base.MessageDefaultGet(), "not implemented");
  // Handlers for an ancestor also catch the more special errors, so the order of catch clauses
  // matters: the most special class has to come first.
  EXPECT_THROW(throw e, EkyxNotImplemented);
  EXPECT_THROW(throw EkyxNotSupported(nullptr, "M"), EkyxInstanceException);
}

// --- Method records -------------------------------------------------------------------

struct TLeftBase {
  virtual ~TLeftBase() = default;
  // Gives the first base some content, so the second base lies at another address inside
  // THandlerHost than the object itself.
  int Left = 0;
};
struct TRightBase {
  virtual ~TRightBase() = default;
  void Handler() {}
};
// Offers two ordinary methods, a virtual one and one inherited from the second base, the cases in
// which method pointers are represented or adjusted differently.
struct THandlerHost : TLeftBase, TRightBase {
  void Changed() {}
  void Other() {}
  virtual void Virtual() {}
};

TEST(kyxMethodsEqual, ComparesObjectAndCode) {
  THandlerHost a, b;
  EXPECT_TRUE(MethodsEqual(TkyxMethod::Of(&a, &THandlerHost::Changed), TkyxMethod::Of(&a, &THandlerHost::Changed)));
  EXPECT_FALSE(MethodsEqual(TkyxMethod::Of(&a, &THandlerHost::Changed), TkyxMethod::Of(&b, &THandlerHost::Changed)));
  EXPECT_FALSE(MethodsEqual(TkyxMethod::Of(&a, &THandlerHost::Changed), TkyxMethod::Of(&a, &THandlerHost::Other)));
  // C++ leaves the comparison of pointers to virtual members unspecified, so the method record has
  // to give a stable answer of its own: equal to itself, unequal to another method.
  EXPECT_TRUE(MethodsEqual(TkyxMethod::Of(&a, &THandlerHost::Virtual), TkyxMethod::Of(&a, &THandlerHost::Virtual)));
  EXPECT_FALSE(MethodsEqual(TkyxMethod::Of(&a, &THandlerHost::Virtual), TkyxMethod::Of(&a, &THandlerHost::Other)));
  // The same object reached through its second base is the same object.
  TRightBase* second = &a;
  // Without different addresses the next check would prove nothing. Comparing raw object pointers
  // would then call the same object two different ones.
  ASSERT_NE(static_cast<void*>(second), static_cast<void*>(&a));
  EXPECT_TRUE(MethodsEqual(TkyxMethod::Of(second, &TRightBase::Handler), TkyxMethod::Of(&a, &TRightBase::Handler)));
  // Two empty records are equal, and an empty one differs from a bound one, so a comparison with
  // TkyxMethod() can tell whether a handler is set.
  EXPECT_TRUE(MethodsEqual(TkyxMethod(), TkyxMethod()));
  EXPECT_FALSE(MethodsEqual(TkyxMethod(), TkyxMethod::Of(&a, &THandlerHost::Changed)));
}

// --- Nested interfaced object -------------------------------------------------------

struct IkyxProbe : virtual IInterface {
  virtual int Probe() = 0;
};
// TProbePart does not implement this interface, so a query for it has to come back empty.
struct IkyxOther : virtual IInterface {
  virtual int Other() = 0;
};

// Part that is owned by a unique_ptr and merely counted by its users: a count of 0 calls
// LastReleased but deletes nothing. It records the count seen during construction and the number
// of LastReleased calls for the tests below.
class TProbePart : public TkyxNestedInterfacedObject, public IkyxProbe {
public:
  // A constructor that hands itself out and takes the reference back, as a
  // registration during construction does.
  TProbePart() {
    // The count is already 1 here because Create holds a reference during construction. Taking and
    // dropping self goes 1, 2, 1, so LastReleased does not run on a half-built object.
    CountInConstructor = RefCount();
    IRef<IkyxProbe> self(this);
    self.reset();
  }
  int Probe() override { return 42; }

  // -1 is no possible count, so a constructor that never stored one would be noticed.
  int32_t CountInConstructor = -1;
  int LastReleasedCalls = 0;

protected:
  void LastReleased() override { ++LastReleasedCalls; }
};

TEST(kyxNestedInterfacedObject, CountsWithoutDestroying) {
  // Create drops its construction reference without reporting a last release, so the finished part
  // starts with a count of 0 and no LastReleased call.
  std::unique_ptr<TProbePart> part = TkyxNestedInterfacedObject::Create<TProbePart>();
  EXPECT_EQ(part->CountInConstructor, 1);
  EXPECT_EQ(part->LastReleasedCalls, 0);  // the constructor's reference did not reach 0
  EXPECT_EQ(part->RefCount(), 0);
  {
    // Both references end with this block. The count goes 1, 2, 1, 0 and LastReleased runs once,
    // for the step to 0, while the unique_ptr still owns the object.
    IRef<IkyxProbe> a(part.get());
    IRef<IkyxProbe> b = a;
    EXPECT_EQ(part->RefCount(), 2);
    EXPECT_EQ(b->Probe(), 42);
    // The interface query answers what the class implements and nothing else.
    EXPECT_TRUE(static_cast<bool>(a.As<IkyxProbe>()));
    EXPECT_FALSE(static_cast<bool>(a.As<IkyxOther>()));
  }
  EXPECT_EQ(part->RefCount(), 0);
  EXPECT_EQ(part->LastReleasedCalls, 1);
  // Still alive and usable after its users let go.
  IRef<IkyxProbe> again(part.get());
  // Each drop to 0 is reported again, so LastReleased can run several times in one lifetime. An
  // override must leave the object usable for the next user.
  again.reset();
  EXPECT_EQ(part->LastReleasedCalls, 2);
  EXPECT_NO_THROW(part->BeforeDestruction());
}

TEST(kyxNestedInterfacedObject, DestroyingWithReferencesLeftFails) {
  std::unique_ptr<TProbePart> part = TkyxNestedInterfacedObject::Create<TProbePart>();
  IRef<IkyxProbe> held(part.get());
  // Calling the check directly lets the exception be caught. With the same reference left, the
  // destructor ends the process instead, as the death test shows.
  EXPECT_EQ(MessageOf([&] { part->BeforeDestruction(); }), "Invalid pointer operation");
  EXPECT_THROW(part->BeforeDestruction(), EInvalidPointer);
  // The failed check left the object alone.
  EXPECT_EQ(held->Probe(), 42);
  held.reset();
  EXPECT_NO_THROW(part->BeforeDestruction());
}

TEST(kyxNestedInterfacedObjectDeathTest, DestructorWithReferencesLeftEndsTheProcess) {
  // This style runs the test program anew for the child process instead of only forking, which is
  // the suitable choice when the program also uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // release() takes the part away from its unique_ptr, so the delete is the only destruction, and
  // _AddRef leaves the count at 1 when it runs. The child has to end with this text on its
  // standard error.
  EXPECT_DEATH(
      {
        auto* part = TkyxNestedInterfacedObject::Create<TProbePart>().release();
        part->_AddRef();
        delete part;
      },
      "Invalid pointer operation");
}

TEST(kyxNestedInterfacedObject, ConcurrentCountingKeepsTheCount) {
  std::unique_ptr<TProbePart> part = TkyxNestedInterfacedObject::Create<TProbePart>();
  // Keeps the count at 1 or more while the threads work, so none of their releases can reach 0.
  // The 4 * 20000 balanced pairs must leave exactly this one reference; a lost update would show
  // in the count.
  IRef<IkyxProbe> held(part.get());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        part->_AddRef();
        part->_Release();
      }
    });
  }
  // All threads must have ended before the checks, because LastReleasedCalls is a plain int
  // without synchronisation.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(part->RefCount(), 1);
  EXPECT_EQ(part->LastReleasedCalls, 0);
  held.reset();
  EXPECT_EQ(part->LastReleasedCalls, 1);
}

// --- Per-type helpers ----------------------------------------------------------------

TEST(kyxUtils, EnumerationNamesAndCaptions) {
  using TOps = TkyxUtils::_t<TkyxCompareOperation>;
  // The name is the identifier as declared. The caption drops the lower-case prefix and puts a
  // space before each further capital, so kyxcoGreaterOrEqual becomes Greater Or Equal.
  EXPECT_EQ(TOps::EnumNameOf(kyxcoGreaterOrEqual), "kyxcoGreaterOrEqual");
  EXPECT_EQ(TOps::EnumCaptionOf(kyxcoGreaterOrEqual), "Greater Or Equal");
  EXPECT_EQ(TOps::EnumCaptionOf(kyxcoLess), "Less");
  EXPECT_EQ(TkyxUtils::_t<TkyxBooleanDef>::EnumCaptionOf(kyxbdDefault), "Default");
  EXPECT_EQ(TkyxUtils::_t<TkyxComplexPart>::EnumNameOf(kyxcpImaginary), "kyxcpImaginary");
  EXPECT_EQ(TOps::EnumNameOf(static_cast<TkyxCompareOperation>(9)), "");
  // A value outside the enumeration raises nothing here; the caption carries its number instead.
  EXPECT_EQ(TOps::EnumCaptionOf(static_cast<TkyxCompareOperation>(9)), "(out of bounds: 9)");
}

TEST(kyxUtils, CaseExpressionNotHandledRaiseNamesInstanceMethodTypeAndValue) {
  const TX instance;
  // The value and the text come first here, then the instance and the method, unlike the order in
  // the exception's constructors. The type name is taken from the template argument.
  EXPECT_EQ(MessageOf([&] {
              TkyxUtils::_t<TkyxCompareOperation>::CaseExpressionNotHandledRaise(kyxcoEqual, "Invalid CompareOperation",
                                                                                 &instance, "Calculate");
            }),
            "TX.Calculate: Invalid CompareOperation {TkyxCompareOperation(kyxcoEqual)}");
  EXPECT_THROW(TkyxUtils::_t<TkyxComplexPart>::CaseExpressionNotHandledRaise(static_cast<TkyxComplexPart>(5), "Bad",
                                                                            nullptr, "Part"),
               EkyxCaseExpressionNotHandled);
}

TEST(kyxUtils, MoveCopiesOverlappingBuffersBothWays) {
  std::vector<int32_t> up = {1, 2, 3, 4, 5, 6};
  // Elements 0 to 3 move onto 2 to 5. Copying from the front would read elements already
  // overwritten and give 1, 2, 1, 2, 1, 2, so this direction has to start at the back.
  TkyxUtils::_t<int32_t>::Move(up.data(), up.data() + 2, 4);
  EXPECT_EQ(up, (std::vector<int32_t>{1, 2, 1, 2, 3, 4}));
  std::vector<int32_t> down = {1, 2, 3, 4, 5, 6};
  // The opposite case: copying from the back would give 5, 6, 5, 6, 5, 6, so the order must depend
  // on which buffer comes first.
  TkyxUtils::_t<int32_t>::Move(down.data() + 2, down.data(), 4);
  EXPECT_EQ(down, (std::vector<int32_t>{3, 4, 5, 6, 5, 6}));
  // Elements that are not plain memory are assigned in a safe order too.
  std::vector<std::string> texts = {"a", "b", "c", "d"};
  // A front-to-back assignment would spread "a" over the whole vector. Strings own memory and
  // cannot be moved as raw bytes, so the direction has to be chosen for the assignments too.
  TkyxUtils::_t<std::string>::Move(texts.data(), texts.data() + 1, 3);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "a", "b", "c"}));
  texts = {"a", "b", "c", "d"};
  TkyxUtils::_t<std::string>::Move(texts.data() + 1, texts.data(), 3);
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "c", "d", "d"}));
  // A count of 0 must leave the elements untouched.
  TkyxUtils::_t<std::string>::Move(texts.data(), texts.data() + 1, 0);
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "c", "d", "d"}));
}

TEST(kyxUtils, DefaultsInitSetsDeclaredDefaultsAndFollowsReadOnlyObjects) {
  TDefaultsHost host;
  TDefaultsPart linked;
  // Hangs a second part on the writable property, to set against the embedded one: the embedded
  // part gets -3, while this one must stay at 0.
  host.LinkedSet(&linked);
  TkyxUtils::DefaultsInit(&host);
  EXPECT_EQ(host.CountGet(), 5);
  EXPECT_EQ(host.OperationGet(), kyxcoGreater);
  EXPECT_TRUE(host.EnabledGet());
  EXPECT_EQ(host.LetterGet(), 'z');
  EXPECT_EQ(host.KindsGet(), (TTypeKinds{tkInteger, tkFloat}));
  // No declared default, or a kind outside the ordinal ones: left alone.
  EXPECT_EQ(host.UntouchedGet(), 77);
  EXPECT_EQ(host.GainGet(), 1.5);
  // The read-only object property is followed; the writable one is not.
  EXPECT_EQ(host.PartGet()->LevelGet(), -3);
  EXPECT_EQ(linked.LevelGet(), 0);
  EXPECT_EQ(host.LinkedGet(), &linked);
  // A null object is accepted and nothing happens, so callers need no check of their own.
  EXPECT_NO_THROW(TkyxUtils::DefaultsInit(nullptr));
}

// --- Events fan-out -------------------------------------------------------------------

TEST(kyxEventsNotifyHelper, CallsEachSubscriberOverTheCountAtTheStart) {
  using THelper = TkyxEventsNotifyHelper_1<int, const std::string&>;
  std::vector<int> subscribers = {1, 2, 3};
  std::vector<std::string> calls;
  // The action changes the vector that is being walked. push_back may move its storage, so the
  // walk must not hold iterators or element addresses across a call.
  THelper::Notify(&subscribers, [&](int ASubscriber, const std::string& AArg) {
    calls.push_back(AArg + std::to_string(ASubscriber));
    if (ASubscriber == 1) subscribers.push_back(4);  // joins during the walk: not called this time
  }, std::string("x"));
  EXPECT_EQ(calls, (std::vector<std::string>{"x1", "x2", "x3"}));

  // A list that shrinks under the walk ends it where the list ends.
  calls.clear();
  subscribers = {1, 2, 3, 4};
  THelper::Notify(&subscribers, [&](int ASubscriber, const std::string& AArg) {
    calls.push_back(AArg + std::to_string(ASubscriber));
    // Already after the first call only 1 and 2 are left. The walk checks the current size as well
    // as the count from the start, so it ends after y2 instead of reading past the end.
    subscribers.resize(2);
  }, std::string("y"));
  EXPECT_EQ(calls, (std::vector<std::string>{"y1", "y2"}));

  calls.clear();
  // A null list counts as no subscribers and calls nothing. The cast is needed so that the null
  // pointer has a list type.
  THelper::Notify(static_cast<const std::vector<int>*>(nullptr),
                  [&](int, const std::string&) { calls.push_back("called"); }, std::string("z"));
  EXPECT_TRUE(calls.empty());
  // Unlike a missing list, a missing callback is an error. The list still holds two entries here.
  EXPECT_THROW(THelper::Notify(&subscribers, nullptr, std::string("z")), EAssertionFailed);
}

// --- Sorted arrays -----------------------------------------------------------------------

TEST(kyxArrayUtils, NearestLowerFindTable) {
  struct TCase {
    std::vector<double> Array;
    double Value;
    size_t Index;
  };
  // The result is the index of the last element not above the value, so equal elements give the
  // last of them: 2 in {1, 2, 2, 2, 3} gives 3. It is also 0 when all elements are larger or there
  // are none, so callers must check the element itself: 0.5 and 1 over {1, 2, 3} both give 0.
  const TCase cases[] = {
      {{1, 2, 3}, 0.5, 0}, {{1, 2, 3}, 2, 1},    {{1, 2, 3}, 2.5, 1},   {{1, 2, 3}, 7, 2},
      {{1, 2, 3}, 1, 0},   {{1, 2, 3}, 3, 2},    {{}, 5, 0},            {{4}, 1, 0},
      {{4}, 9, 0},         {{1, 2, 2, 2, 3}, 2, 3}, {{2, 2, 2}, 2, 2}, {{1, 2, 3, 4, 5, 6, 7, 8}, 4.5, 3},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TArrayUtils::Sorted_NearestLowerFind_AORawData(c.Value, c.Array), c.Index)
        << c.Value << " over " << c.Array.size() << " elements";
}

TEST(kyxArrayUtils, NearestLowerFindAgreesWithALinearSearch) {
  // The fixed seed gives the same numbers on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Between 1 and 40 elements, never none; the empty array is covered by the table above.
    std::vector<double> values(1 + random() % 40);
    // Only 30 different values from -10 to 19 occur, so longer arrays are bound to hold
    // duplicates.
    for (double& v : values) v = static_cast<double>(random() % 30) - 10;
    std::sort(values.begin(), values.end());
    // The probes start below the smallest value and end above the largest, and the half steps fall
    // between elements. 0.5 is exact in binary, so the loop hits the whole numbers exactly.
    for (double probe = -12; probe <= 22; probe += 0.5) {
      // The last element not greater than the probe, 0 when there is none.
      const auto upper = std::upper_bound(values.begin(), values.end(), probe);
      // upper_bound points behind the wanted element. When it is the beginning, subtracting 1
      // would wrap to a huge size_t, so that case gives 0 directly.
      const size_t want = upper == values.begin() ? 0 : static_cast<size_t>(upper - values.begin() - 1);
      // Stops at the first mismatch, as one fault would otherwise be reported for thousands of
      // probes.
      ASSERT_EQ(TArrayUtils::Sorted_NearestLowerFind_AORawData(probe, values), want) << "round " << round;
    }
  }
}

TEST(kyxArrayUtils, FilterTable) {
  struct TCase {
    std::vector<double> Array;
    double Min, Max;
    std::vector<double> Result;
  };
  // Elements from Min to Max are kept. Max itself is added when something was kept, the last kept
  // element is below it and larger elements follow: 1.5 to 3.5 over 1, 2, 3, 4 gives 2, 3, 3.5.
  // With 0 to 9 no element lies above Max, so the result ends at 4.
  const TCase cases[] = {
      {{1, 2, 3, 4}, 1.5, 3.5, {2, 3, 3.5}},
      {{1, 2, 3, 4}, 2, 3, {2, 3}},
      {{1, 2, 3, 4}, -5, 2.5, {1, 2, 2.5}},  // the lower end is not clamped
      {{1, 2, 3, 4}, 0, 9, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, 2.2, 2.5, {}},          // nothing inside
      {{1, 2, 3, 4}, 0, 0.5, {}},            // below every element
      {{1, 2, 3, 4}, 5, 9, {}},              // above every element
      {{1, 2, 3, 4}, 3.5, 3.5, {}},
      {{1, 2, 2, 2, 3}, 2, 2.5, {2, 2, 2, 2.5}},  // every element equal to the lower end
      {{1, 2, 2, 3}, 1.5, 3, {2, 2, 3}},
      {{}, 0, 1, {}},
  };
  for (const TCase& c : cases) {
    std::vector<double> result = {99};  // replaced, never appended to
    // The return value tells whether the result holds anything. The result is emptied even when it
    // is false, so the 99 must be gone in that case too.
    EXPECT_EQ(TArrayUtils::Sorted_Filter_AORawData(c.Min, c.Max, c.Array, result), !c.Result.empty());
    EXPECT_EQ(result, c.Result) << c.Min << " to " << c.Max;
  }
}

// --- Further helpers -----------------------------------------------------------------------

TEST(kyxTypesHelpers, BytesToMegabytes) {
  EXPECT_EQ(BytesToMegabytes(0), 0.0);
  // A megabyte is 1024 * 1024 = 1048576 bytes here, so 1572864 bytes give 1.5.
  EXPECT_EQ(BytesToMegabytes(1572864), 1.5);
  EXPECT_EQ(BytesToMegabytes(int64_t(1) << 40), 1048576.0);
}

TEST(kyxTypesHelpers, TypeInfoValueKindTable) {
  struct TCase {
    const TTypeInfo* Type;
    int Kind;
  };
  // Both 64-bit integers share 22, while the narrower ones have a number for each signedness.
  // TDateTime gives 15 and double 17, so TDateTime must be described as a type of its own. The set
  // type gives 255.
  const TCase cases[] = {
      {TypeInfo<char>(), 0},           {TypeInfo<char16_t>(), 1},        {TypeInfo<bool>(), 2},
      {TypeInfo<int8_t>(), 3},         {TypeInfo<uint8_t>(), 4},         {TypeInfo<int16_t>(), 5},
      {TypeInfo<uint16_t>(), 6},       {TypeInfo<int32_t>(), 7},         {TypeInfo<uint32_t>(), 8},
      {TypeInfo<TkyxRangeBoundKind>(), 10}, {TypeInfo<TDateTime>(), 15}, {TypeInfo<float>(), 16},
      {TypeInfo<double>(), 17},        {TypeInfo<std::string>(), 21},    {TypeInfo<int64_t>(), 22},
      {TypeInfo<uint64_t>(), 22},      {TypeInfo<Variant>(), 23},        {TypeInfo<TX*>(), 24},
      {TypeInfo<TTypeKinds>(), 255},
  };
  for (const TCase& c : cases) EXPECT_EQ(TypeInfoValueKindGet(c.Type), c.Kind) << c.Type->Name;
  // A missing type description raises instead of giving a number.
  EXPECT_THROW(TypeInfoValueKindGet(nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
