// Reshaping operators: circular shift, ranges, join, windows, reverse and the
// two paddings.

#include <gtest/gtest.h>

#include "kyxMathUtilsTestSupport.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using namespace testing_mathutils;

// A positive step moves elements towards higher positions: element i lands at (i + step) mod n, so
// step 2 puts the first of five elements at position 2. Step 7 gives the same values as 2, and -7
// the same as -2, because the step wraps at the length.
TEST(kyxMathUtils_CircularShift, StepsAndTheArgumentShortcut) {
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 2, 3, 4, 5});
  struct TCase {
    int32_t Step;
    std::vector<double> Expected;
  } cases[] = {{2, {4, 5, 1, 2, 3}},  {-2, {3, 4, 5, 1, 2}}, {7, {4, 5, 1, 2, 3}},
               {-7, {3, 4, 5, 1, 2}}, {4, {2, 3, 4, 5, 1}},  {1, {5, 1, 2, 3, 4}}};
  for (const TCase& c : cases) {
    IRef<IkyxExpression_VectorOfDouble> shifted = TkyxExpression_CircularShift_VectorOfDouble::CoCreate(x, c.Step);
    EXPECT_EQ(shifted->OperatorGet(), Format("CircularShift{Step:=%d}", {c.Step}));
    EXPECT_EQ(shifted->ValueDimentionGet(), 5);
    EXPECT_EQ(Values(shifted), c.Expected) << c.Step;
  }
  // The operator text holds the step as passed, not its remainder, so 7 and 2 get different cache
  // ids although their values over five elements are equal.
  EXPECT_NE(TkyxExpression_CircularShift_VectorOfDouble::CoCreate(x, 7)->CacheIdGet(),
            TkyxExpression_CircularShift_VectorOfDouble::CoCreate(x, 2)->CacheIdGet());
  // A multiple of the length moves nothing, and CoCreate then hands back its argument itself. That
  // is why the pointers are compared here and not the values.
  for (int32_t step : {0, 5, -10})
    EXPECT_EQ(TkyxExpression_CircularShift_VectorOfDouble::CoCreate(x, step).get(), x.get()) << step;
  EXPECT_THROW(TkyxExpression_CircularShift_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 1),
               EAssertionFailed);

  // The shift is half the length, rounded down: 2 for both vectors. With five elements the 0 lands
  // at position 2, so 3 and 4 come first.
  EXPECT_EQ(Values(TkyxExpression_CircularShift_VectorOfDouble::CoCreateFFTShift(V({0, 1, 2, 3}))),
            (std::vector<double>{2, 3, 0, 1}));
  EXPECT_EQ(Values(TkyxExpression_CircularShift_VectorOfDouble::CoCreateFFTShift(V({0, 1, 2, 3, 4}))),
            (std::vector<double>{3, 4, 0, 1, 2}));
}

TEST(kyxMathUtils_CircularShift, KernelsAgreeAndRefuseInPlace) {
  const double x[] = {1, 2, 3, 4, 5, 6, 7};
  // The offsets run past one full turn on both sides and include 0 and 7, so the kernels must cope
  // with a shift that moves nothing; the shortcut in CoCreate does not protect direct callers.
  for (int32_t offset = -6; offset <= 13; ++offset) {
    double loop[7] = {}, block[7] = {};
    TkyxExpression_CircularShift_VectorOfDouble::Calculate_Buffer(x, 7, offset, loop);
    TkyxExpression_CircularShift_VectorOfDouble::Calculate_BufferC(x, 7, offset, block);
    for (int32_t i = 0; i < 7; ++i) {
      // The C++ remainder takes the sign of the dividend, so 7 is added before the second
      // remainder. For offset -6 and i = 0: -6 % 7 is -6, plus 7 is 1, so x[0] is expected at
      // position 1.
      EXPECT_EQ(loop[((i + offset) % 7 + 7) % 7], x[i]) << offset;
      EXPECT_EQ(block[i], loop[i]) << offset;
    }
  }
  // Input and output must be different buffers: shifting within one buffer would overwrite
  // elements that are still to be read.
  double inPlace[] = {1, 2, 3};
  EXPECT_THROW(TkyxExpression_CircularShift_VectorOfDouble::Calculate_Buffer(inPlace, 3, 1, inPlace), EAssertionFailed);
}

TEST(kyxMathUtils_Ranges, ParsedWhenAskedAndSharedByText) {
  // A range reads start..end(step) with the end included, so 200..500(100) adds four values to the
  // single 100. The dummy word "hz" is skipped in the text, and it matches "Hz" as well.
  IRef<IkyxExpression_VectorOfDouble> ranges =
      TkyxExpression_RangesExpand_VectorOfDouble::CoCreate("100 Hz, 200..500(100) hz", {"hz"});
  EXPECT_EQ(ranges->OperatorGet(), "{r|r: 100 Hz, 200..500(100) hz; dummies: \"hz\"}");
  EXPECT_EQ(ranges->ValueDimentionGet(), 5);
  EXPECT_EQ(Values(ranges), (std::vector<double>{100, 200, 300, 400, 500}));
  IRef<IkyxExpression_VectorOfDouble> again =
      TkyxExpression_RangesExpand_VectorOfDouble::CoCreate("100 Hz, 200..500(100) hz", {"hz"});
  // Both expressions were created separately, yet they hand out the same value object. The text of
  // the ranges and the dummies identifies the computation.
  EXPECT_EQ(again->ValueGet().get(), ranges->ValueGet().get());
  EXPECT_EQ(TkyxExpression_RangesExpand_VectorOfDouble::CoCreate("1", {"a", "b"})->OperatorGet(),
            "{r|r: 1; dummies: \"a,b\"}");

  // Malformed text fails when the value or the dimension is asked for.
  IRef<IkyxExpression_VectorOfDouble> broken = TkyxExpression_RangesExpand_VectorOfDouble::CoCreate("1, x", {});
  EXPECT_THROW(broken->ValueDimentionGet(), EConvertError);
  EXPECT_THROW(broken->ValueGet(), EConvertError);

  // A range text from a settings file cannot make the program allocate
  // without bound: expansions past the value-list cap are refused.
  const auto refusal = [](const std::string& ARanges) -> std::string {
    try {
      TkyxExpression_RangesExpand_VectorOfDouble::CoCreate(ARanges, {})->ValueGet();
    } catch (const EConvertError& e) {
      return e.Message();
    }
    // Returning a text instead of failing here lets the searches for "too long" below fail with a
    // readable message when a range was accepted.
    return "(accepted)";
  };
  // From 1 to the cap plus 1 in steps of 1 makes exactly one value too many. The sum is formed in
  // 64 bits so that it cannot overflow a 32-bit count.
  const std::string huge = "1.." + std::to_string(int64_t(CValueListParseMaxCount) + 1) + "(1)";
  EXPECT_NE(refusal(huge).find("too long"), std::string::npos) << refusal(huge);
  // A count near 1e300 fits no integer type, so the refusal must not depend on converting the
  // count first.
  EXPECT_NE(refusal("1..1e300(1)").find("too long"), std::string::npos) << refusal("1..1e300(1)");
  // Exactly as many values as the cap allows, 1000000, are still accepted.
  EXPECT_EQ(TkyxExpression_RangesExpand_VectorOfDouble::CoCreate("1..1000000(1)", {})->ValueDimentionGet(),
            CValueListParseMaxCount);
}

TEST(kyxMathUtils_Join, EndToEnd) {
  IRef<IkyxExpression_VectorOfDouble> joined = TkyxExpression_Join_VectorOfDouble::CoCreate(V({1, 2}), V({3}));
  EXPECT_EQ(joined->OperatorGet(), "Join");
  EXPECT_EQ(joined->ValueDimentionGet(), 3);
  EXPECT_EQ(Values(joined), (std::vector<double>{1, 2, 3}));
  const IRef<IkyxExpression_VectorOfDouble> three[] = {V({1}), V({2, 3}), V({4})};
  IRef<IkyxExpression_VectorOfDouble> joined3 = TkyxExpression_Join_VectorOfDouble::CoCreate(three);
  EXPECT_EQ(joined3->ValueDimentionGet(), 4);
  EXPECT_EQ(Values(joined3), (std::vector<double>{1, 2, 3, 4}));

  // A join needs at least two parts, and a null part is refused on creation as well.
  const IRef<IkyxExpression_VectorOfDouble> one[] = {V({1})};
  EXPECT_THROW(TkyxExpression_Join_VectorOfDouble::CoCreate(one), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Join_VectorOfDouble::CoCreate(V({1}), IRef<IkyxExpression_VectorOfDouble>()),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Join_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(),
                                                            TkyxExpression_VectorOfDouble::Empty())
                   ->ValueGet(),
               EkyxExpression_NotSupported);
}

TEST(kyxMathUtils_Window, StridedViewsAndShortcut) {
  IRef<IkyxExpression_VectorOfDouble> x = V({10, 11, 12, 13, 14, 15});
  // Start 1, three elements, step 2 picks the positions 1, 3 and 5. Position 5 is the last one in
  // x, so a fourth element, at position 7, is refused below.
  IRef<IkyxExpression_VectorOfDouble> strided = TkyxExpression_Window_VectorOfDouble::CoCreate(x, 1, 3, 2);
  EXPECT_EQ(strided->OperatorGet(), "Window{(x[I])| I>=1; n=3; dI=2}");
  EXPECT_EQ(strided->ValueDimentionGet(), 3);
  EXPECT_EQ(Values(strided), (std::vector<double>{11, 13, 15}));
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, 1, 4, 2), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, 1, 0, 2), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, 1, 2, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, 0x80000000u, 1, 1), ERangeError);
  // The distance to the last element is (3 - 1) * 0x80000000, which is 2^32 and would wrap to 0 in
  // 32 bits. The last position would then look like 5, inside the vector, so the overflow has to
  // raise an error.
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, 5, 3, 0x80000000u), EIntOverflow);
  // A window over the whole vector with step 1 is the argument itself, not a new expression.
  EXPECT_EQ(TkyxExpression_Window_VectorOfDouble::CoCreate(x, 0, 6, 1).get(), x.get());

  // Step 1 shows the source's elements without copying them.
  IRef<IkyxExpression_VectorOfDouble> view = TkyxExpression_Window_VectorOfDouble::CoCreate(x, 2, 3, 1);
  EXPECT_EQ(Values(view), (std::vector<double>{12, 13, 14}));
  EXPECT_EQ(view->ValueGet().As<IkyxVectorOfDouble_Buffer>()->PDataGet(),
            x->ValueGet().As<IkyxVectorOfDouble_Buffer>()->PDataGet() + 2);

  const double source[] = {1, 2, 3, 4, 5, 6, 7};
  double out[3];
  // The arguments after the buffers are the step and then the count: step 3 and count 2 read
  // source[1] and source[4]. The third slot of out stays unset and is left out of the comparison.
  TkyxExpression_Window_VectorOfDouble::Calculate_Buffer(source + 1, out, 3, 2);
  EXPECT_EQ(std::vector<double>(out, out + 2), (std::vector<double>{2, 5}));
  // The copying kernel refuses step 1, the case that the operator serves with a view. A count of 0
  // shows up as an integer overflow and not as an assertion.
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::Calculate_Buffer(source, out, 1, 2), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::Calculate_Buffer(source, out, 2, 0), EIntOverflow);
}

TEST(kyxMathUtils_Window, SelectionByIndices) {
  IRef<IkyxExpression_VectorOfDouble> x = V({5, 6, 7});
  // Indices count from 0, may repeat and may come in any order. The result has as many elements as
  // there are indices, not as many as x.
  IRef<IkyxExpression_VectorOfDouble> picked = TkyxExpression_Window_VectorOfDouble::CoCreate(x, I({2, 0, 2}));
  EXPECT_EQ(picked->OperatorGet(), "Window");
  EXPECT_EQ(picked->ValueDimentionGet(), 3);
  EXPECT_EQ(Values(picked), (std::vector<double>{7, 5, 7}));
  // Index 3 is one past the end of three elements.
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, I({0, 3}))->ValueGet(), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, TkyxExpression_VectorOfCardinal::Empty()),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Window_VectorOfDouble::CoCreate(x, IRef<IkyxExpression_VectorOfCardinal>()),
               EAssertionFailed);
}

TEST(kyxMathUtils_WindowFunction, SamplesOfTheGeneratorSharedByItsText) {
  // Five samples that start at 1.0 and grow by 0.5.
  IRef<IkyxWindowFunctionGenerator> ramp = TkyxWindowFunctionGenerator::Arithmetic(5, 1.0, 0.5);
  IRef<IkyxExpression_VectorOfDouble> window = TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(ramp);
  EXPECT_EQ(window->OperatorGet(), "WindowFunction{" + ramp->IdentGet() + "}");
  EXPECT_EQ(window->ValueDimentionGet(), 5);
  EXPECT_EQ(Values(window), (std::vector<double>{1, 1.5, 2, 2.5, 3}));
  // The generator is no argument: another generator with the same text is
  // the same computation.
  IRef<IkyxExpression_VectorOfDouble> again =
      TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(TkyxWindowFunctionGenerator::Arithmetic(5, 1.0, 0.5));
  EXPECT_EQ(again->CacheIdGet(), window->CacheIdGet());
  EXPECT_EQ(again->ValueGet().get(), window->ValueGet().get());
  // The length is the same, but the generator's text differs, so the cache id must differ too.
  EXPECT_NE(TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(TkyxWindowFunctionGenerator::Hanning(5, 0.5))
                ->CacheIdGet(),
            window->CacheIdGet());
  EXPECT_THROW(TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(IRef<IkyxWindowFunctionGenerator>()),
               EAssertionFailed);
}

TEST(kyxMathUtils_Reverse, OddEvenInPlaceAndEmpty) {
  IRef<IkyxExpression_VectorOfDouble> reversed = TkyxExpression_Reverse_VectorOfDouble::CoCreate(V({1, 2, 3}));
  EXPECT_EQ(reversed->OperatorGet(), "Reverse");
  EXPECT_EQ(Values(reversed), (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(Values(TkyxExpression_Reverse_VectorOfDouble::CoCreate(V({1, 2}))), (std::vector<double>{2, 1}));
  double inPlace[] = {1, 2, 3, 4, 5};
  // The kernel may write over its own input. With an odd length the middle element, here 3, keeps
  // its place.
  TkyxExpression_Reverse_VectorOfDouble::Calculate_Buffer(inPlace, inPlace, 5);
  EXPECT_EQ(std::vector<double>(inPlace, inPlace + 5), (std::vector<double>{5, 4, 3, 2, 1}));
  EXPECT_THROW(TkyxExpression_Reverse_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty())->ValueGet(),
               EkyxExpression_NotSupported);
}

TEST(kyxMathUtils_PAdd, PositionsTextsAndShortcut) {
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 2, 3});
  // Position is the index before which the fill values go in: for 1 the two zeros stand between
  // the 1 and the 2. A negative position appends them, and the operator text then has no @ part.
  struct TCase {
    int32_t Position;
    std::vector<double> Expected;
    const char* Text;
  } cases[] = {{-1, {1, 2, 3, 0, 0}, "Supplement{Dim:>=5; def:0}"},
               {0, {0, 0, 1, 2, 3}, "Supplement{Dim:>=5; @0; def:0}"},
               {1, {1, 0, 0, 2, 3}, "Supplement{Dim:>=5; @1; def:0}"},
               {2, {1, 2, 0, 0, 3}, "Supplement{Dim:>=5; @2; def:0}"}};
  for (const TCase& c : cases) {
    IRef<IkyxExpression_VectorOfDouble> padded = TkyxExpression_PAdd_VectorOfDouble::CoCreate(x, 5, 0, c.Position);
    EXPECT_EQ(padded->OperatorGet(), c.Text);
    EXPECT_EQ(padded->ValueDimentionGet(), 5);
    EXPECT_EQ(Values(padded), c.Expected) << c.Position;
  }
  // The vector already has the requested dimension, so nothing is added and the argument comes
  // back.
  EXPECT_EQ(TkyxExpression_PAdd_VectorOfDouble::CoCreate(x, 3, 0, -1).get(), x.get());
  // Position 3 would be the end of a vector of three, but the end has to be asked for with a
  // negative position.
  EXPECT_THROW(TkyxExpression_PAdd_VectorOfDouble::CoCreate(x, 5, 0, 3), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_PAdd_VectorOfDouble::CoCreate(x, 0, 0, 3), EAssertionFailed);
  EXPECT_THROW(
      TkyxExpression_PAdd_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 2, 1, -1)->ValueGet(),
      EkyxExpression_NotSupported);
  // Position -7 appends just as -1 does.
  EXPECT_EQ(Values(TkyxExpression_PAdd_VectorOfDouble::CoCreate(x, 4, -1.5, -7)), (std::vector<double>{1, 2, 3, -1.5}));
}

TEST(kyxMathUtils_PAdd, PeriodicExtension) {
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 2, 3, 4});
  IRef<IkyxExpression_VectorOfDouble> two = TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(x, 9, 2);
  // Positions past the source step back by the period until they fall inside it. With period 2,
  // position 8 becomes 8 - 3 * 2 = 2, which holds 3.
  EXPECT_EQ(two->OperatorGet(), "{x[i]| 0<=i<9, x[i]=(i<4)?v[i]:v[i-k*2]}");
  EXPECT_EQ(two->ValueDimentionGet(), 9);
  EXPECT_EQ(Values(two), (std::vector<double>{1, 2, 3, 4, 3, 4, 3, 4, 3}));
  EXPECT_EQ(Values(TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(x, 9, 4)),
            (std::vector<double>{1, 2, 3, 4, 1, 2, 3, 4, 1}));
  EXPECT_EQ(Values(TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(x, 6, 3)),
            (std::vector<double>{1, 2, 3, 4, 2, 3}));
  // The period may not exceed the source length, as there would be no element to repeat. A period
  // of 0 ends in a division by zero below.
  EXPECT_THROW(TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(x, 9, 5), EAssertionFailed);
  EXPECT_EQ(TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(x, 4, 2).get(), x.get());
  EXPECT_THROW(TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(x, 9, 0)->ValueGet(), EDivByZero);
}

TEST(kyxMathUtils_Reshape, AgainstNumpy) {
  const TReferenceCase& ref = Reference("reshape");
  const std::vector<double>& s = ref.at("input");
  IRef<IkyxExpression_VectorOfDouble> x = V(s);
  // These operators move elements or insert given values without doing arithmetic on them, so
  // exact equality with numpy is the right check.
  EXPECT_EQ(Values(TkyxExpression_CircularShift_VectorOfDouble::CoCreate(x, 3)), ref.at("roll3"));
  EXPECT_EQ(Values(TkyxExpression_CircularShift_VectorOfDouble::CoCreate(x, -4)), ref.at("roll_minus4"));
  EXPECT_EQ(Values(TkyxExpression_CircularShift_VectorOfDouble::CoCreateFFTShift(x)), ref.at("fftshift"));
  EXPECT_EQ(Values(TkyxExpression_Reverse_VectorOfDouble::CoCreate(x)), ref.at("reversed"));
  EXPECT_EQ(Values(TkyxExpression_PAdd_VectorOfDouble::CoCreate(x, 16, -2.5, -1)), ref.at("pad_end"));
  EXPECT_EQ(Values(TkyxExpression_PAdd_VectorOfDouble::CoCreate(x, 16, 7.0, 4)), ref.at("pad_at4"));
  EXPECT_EQ(Values(TkyxExpression_Window_VectorOfDouble::CoCreate(x, 2, 3, 3)), ref.at("stride_2_3_3"));
  // The second part is a step 1 window on x itself, so this also joins a vector with a view into
  // its own elements.
  EXPECT_EQ(Values(TkyxExpression_Join_VectorOfDouble::CoCreate(
                x, TkyxExpression_Window_VectorOfDouble::CoCreate(x, 0, 3, 1))),
            ref.at("join"));
}

}  // namespace
}  // namespace kyx
