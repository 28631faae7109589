/*
 * Checks plane lines, logarithmic frequency bands and the record types that wrap expressions for
 * vectors, maps and functions. Records are mostly made through the TkyxMath factory, and their
 * values are then read through Value(), ToArray() or PData. Many cases turn on the difference
 * between an empty record, which holds an expression with no elements, and an unassigned one,
 * which holds no expression; the record types differ in what they allow in the second state.
 * Pointer comparisons show where data is shared and where it is copied.
 */
#include "lib/Math/kyxMathTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using tVector = TkyxMath::tDouble::tVector;
using tLogarithmic = TkyxMath::tDouble::tSmoothing::tLogarithmic;

// --- Plane geometry --------------------------------------------------------------------

TEST(TkyxMath_Line2D, LineThroughTwoPointsAndIntersections) {
  // The slope is (5 − 1)/(2 − 0) = 2 and the line meets x = 0 at 1, so Y(−1.5) = −3 + 1 = −2.
  const TkyxMath_Line2D line = TkyxMath::Line(0, 1, 2, 5);
  EXPECT_DOUBLE_EQ(line.K, 2);
  EXPECT_DOUBLE_EQ(line.Y0, 1);
  EXPECT_DOUBLE_EQ(line.Y(-1.5), -2);

  // Create with two arguments takes the intercept first and the slope second. 2x + 1 = x + 3 gives
  // x = 2 and y = 5. The second line, with intercept −7, has the same slope 2 and so no
  // intersection.
  const TkyxMath_Point2D p = line.Intersect(TkyxMath_Line2D::Create(3, 1));
  EXPECT_FALSE(p.IsEmpty());
  EXPECT_DOUBLE_EQ(p.X, 2);
  EXPECT_DOUBLE_EQ(p.Y, 5);

  const TkyxMath_Point2D none = line.Intersect(TkyxMath_Line2D::Create(-7, 2));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_TRUE(std::isnan(none.Y));
  // The empty point is marked by a NaN with its sign bit set. NaN never compares equal, even to
  // itself, so the sign has to be tested separately.
  EXPECT_TRUE(std::signbit(none.X));
}

TEST(TkyxMath_Line2D, PointsWithoutUsableXDistanceFail) {
  EXPECT_THROW(TkyxMath_Line2D::Create(1, 0, 1, 5), EAssertionFailed);
  // Below the smallest normal double the slope would overflow.
  EXPECT_THROW(TkyxMath_Line2D::Create(0, 0, 1e-310, 1), EAssertionFailed);
}

TEST(TkyxMath_Point2D, EmptyTestsXOnly) {
  EXPECT_TRUE(TkyxMath_Point2D::Empty().IsEmpty());
  EXPECT_FALSE((TkyxMath_Point2D{0, NAN}).IsEmpty());
  EXPECT_TRUE((TkyxMath_Point2D{NAN, 0}).IsEmpty());
}

// --- Logarithmic bands ---------------------------------------------------------------------

TEST(TkyxMath_tLogarithmic, ThirdOctaveExample) {
  const tLogarithmic third = TkyxMath::tDouble::tSmoothing::ByOctave(1.0 / 3, 1000);
  EXPECT_DOUBLE_EQ(third.Base, 2);
  EXPECT_DOUBLE_EQ(third.Reference, 1000);
  EXPECT_DOUBLE_EQ(third.Step, 1.0 / 3);
  // Half a step of a third octave is the factor 2^(1/6). The band around 1000 thus ends at
  // 1122.46, and each input inside it gives that same upper edge.
  EXPECT_NEAR(third.Factor_HalfStep(), 1.122462048309373, 1e-15);
  for (double x : {1000.0, 1100.0, 1122.0}) EXPECT_NEAR(third.RangeTo(x), 1122.4620483093730, 1e-9) << x;
  // 1123 falls into the next band, centred at 1000·2^(1/3) ≈ 1259.92, whose upper edge is
  // 1000·2^(1/2) ≈ 1414.21. The input 500 lies three steps below the reference and gives
  // 500·1.122462 ≈ 561.23.
  EXPECT_NEAR(third.RangeTo(1123), 1414.2135623730950, 1e-9);
  EXPECT_NEAR(third.RangeTo(500), 561.2310241546865, 1e-9);
  EXPECT_NEAR(third.RangeFrom_Custom(1000), 890.8987181403393, 1e-9);
  EXPECT_DOUBLE_EQ(third.RefRangeFrom(), third.RangeFrom_Custom(1000));
}

struct TSmoothingCase {
  double Base, Step, Reference, Input, Upper, LowerOfCentred;
};

std::vector<TSmoothingCase> SmoothingCasesLoad() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/smoothing_reference.txt");
  std::vector<TSmoothingCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string f[6];
    // Lines with fewer than six fields are skipped. A longer line counts as a case even if it is
    // text, because strtod turns words that are not numbers into 0, so remarks in the data file
    // must stay below six words.
    if (!(fields >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5])) continue;
    double d[6];
    for (int i = 0; i < 6; ++i) d[i] = std::strtod(f[i].c_str(), nullptr);
    cases.push_back({d[0], d[1], d[2], d[3], d[4], d[5]});
  }
  return cases;
}

TEST(TkyxMath_tLogarithmic, BandEdgesMatchNumpyReference) {
  const std::vector<TSmoothingCase> cases = SmoothingCasesLoad();
  // A file that cannot be opened yields no lines and no error, and the loop below would then pass
  // without checking anything.
  ASSERT_GT(cases.size(), 100u);
  for (const TSmoothingCase& c : cases) {
    const tLogarithmic bands = tLogarithmic::Create(c.Step, c.Reference, c.Base);
    EXPECT_NEAR(bands.RangeTo(c.Input), c.Upper, 1e-12 * c.Upper) << c.Base << " " << c.Step << " " << c.Input;
    EXPECT_NEAR(bands.RangeFrom_Custom(c.Input), c.LowerOfCentred, 1e-12 * c.LowerOfCentred) << c.Input;
  }
}

TEST(TkyxMath_tLogarithmic, CreateRejectsNonPositiveArguments) {
  struct {
    double Step, Reference, Base;
  } const bad[] = {{1, 1, 0}, {1, 1, -2}, {1, 0, 2}, {1, -1000, 2}, {0, 1000, 2}, {-0.5, 1000, 2}, {NAN, 1000, 2}};
  for (const auto& b : bad) {
    EXPECT_THROW(tLogarithmic::Create(b.Step, b.Reference, b.Base), EAssertionFailed) << b.Step << b.Reference << b.Base;
  }
}

TEST(TkyxMath_tLogarithmic, StepMaxCalculate) {
  const tLogarithmic octave = TkyxMath::tDouble::tSmoothing::ByOctave(1, 1000);
  // The result is the square root of the larger ratio between the reference and either end of the
  // range. Here 20000/1000 = 20 beats 1000/100 = 10; in the next call 1000/20 = 50 beats 2.
  EXPECT_DOUBLE_EQ(octave.StepMaxCalculate(100, 20000), std::sqrt(20.0));
  EXPECT_DOUBLE_EQ(octave.StepMaxCalculate(20, 2000), std::sqrt(50.0));
  EXPECT_THROW(octave.StepMaxCalculate(0, 1000), EAssertionFailed);
  EXPECT_THROW(octave.StepMaxCalculate(2000, 2000), EAssertionFailed);
  EXPECT_THROW(octave.StepMaxCalculate(3000, 2000), EAssertionFailed);
}

// --- Records: empty and unassigned ------------------------------------------------------------

TEST(TkyxMath_Records, EmptyAndUnassignedDoubleVector) {
  const tVector empty = tVector::Empty();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsAssigned());
  EXPECT_EQ(empty.Value()->DimentionGet(), 0);
  EXPECT_EQ(empty.ValueDimention(), 0);

  // For doubles an unassigned record still answers Value() with the shared empty vector, so
  // reading code needs no special case. Asking for its dimension, array or expression is an error.
  const tVector unassigned;
  EXPECT_TRUE(unassigned.IsEmpty());
  EXPECT_FALSE(unassigned.IsAssigned());
  EXPECT_EQ(unassigned.Value().get(), empty.Value().get());
  EXPECT_THROW(unassigned.ValueDimention(), EAssertionFailed);
  EXPECT_THROW(unassigned.ToArray(), EAssertionFailed);
  EXPECT_THROW(static_cast<IRef<IkyxVectorOfDouble>>(unassigned), EAssertionFailed);
  EXPECT_TRUE(TkyxMath::IsEmpty(unassigned));
}

TEST(TkyxMath_Records, UnassignedComplexVectorHasNoValue) {
  const TkyxMath::tComplex::tVector unassigned;
  // Unlike the double record, the complex one has no fallback, and even Value() throws. Only the
  // emptiness questions can be asked in this state.
  EXPECT_THROW(unassigned.Value(), EAssertionFailed);
  EXPECT_THROW(unassigned.ValueDimention(), EAssertionFailed);
  EXPECT_THROW(TkyxMath::PData(unassigned), EAssertionFailed);
  EXPECT_TRUE(TkyxMath::IsEmpty(unassigned));
  EXPECT_FALSE(TkyxMath::IsAssigned(unassigned));
  EXPECT_TRUE(TkyxMath::IsEmpty(TkyxMath::tComplex::tVector::Empty()));
  EXPECT_EQ(TkyxMath::tComplex::tVector::Empty().Value()->DimentionGet(), 0);
}

TEST(TkyxMath_Records, UnassignedCardinalRecords) {
  const TkyxMath::tCardinal::tVector vector;
  EXPECT_TRUE(vector.IsEmpty());
  // Cardinal vectors and maps follow the double record and fall back to their shared empty value,
  // while the index record below behaves like the complex one and throws.
  EXPECT_EQ(vector.Value().get(), TkyxVectorOfCardinal::Empty().get());
  EXPECT_THROW(vector.ValueDimention(), EAssertionFailed);
  EXPECT_THROW(vector.ToArray(), EAssertionFailed);

  const TkyxMath::tCardinal::tMap map;
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_FALSE(map.IsAssigned());
  EXPECT_EQ(map.Value().get(), TkyxMapOfCardinal::Empty().get());
  EXPECT_THROW(map.ValueDimention(), EAssertionFailed);
  EXPECT_EQ(TkyxMath::tCardinal::tMap::Empty().ValueDimention(), 0u);

  const TkyxMath::tZUQ::tIndices indices;
  EXPECT_TRUE(indices.IsEmpty());
  EXPECT_THROW(indices.Value(), EAssertionFailed);
  EXPECT_THROW(indices.ValueDimention(), EAssertionFailed);
}

TEST(TkyxMath_Records, MapRecordOfAssignedMap) {
  const TkyxMapOfCardinalRecord records[] = {{0, 3}, {4, 7}};
  const TkyxMath::tCardinal::tMap map(TkyxExpression_MapOfCardinal::Assign("m", records));
  EXPECT_TRUE(map.IsAssigned());
  EXPECT_EQ(map.ValueDimention(), 2u);
  EXPECT_EQ(TkyxMath::PData(map)[1].Value, 7u);
  EXPECT_TRUE(TkyxMath::IsAssigned(map.Value()));
}

// --- Factory: records from data ------------------------------------------------------------------

TEST(TkyxMath_Factory, DoubleVectorIsCopiedAndEveryCallIsDistinct) {
  IRef<IkyxVectorOfDouble> source = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2, 3});
  const tVector a = TkyxMath::v("a", source);
  const tVector b = TkyxMath::v("a", source);
  // Writing to the source after the records are made must not reach them, as the factory copies
  // double vectors.
  TkyxMath::PData(source)[0] = 99;
  EXPECT_EQ(a.ToArray(), (std::vector<double>{1, 2, 3}));
  EXPECT_NE(a.Value().get(), source.get());
  EXPECT_TRUE(a.IsAssigned());
  EXPECT_EQ(a.ValueDimentionI(), 3);
  // Same name and same data, yet the two are not equal: each call gets its own cache id, so
  // results cached for one are not taken for the other.
  EXPECT_FALSE(a.v->IsEqualTo(b.v));
  EXPECT_NE(a.v->CacheIdGet(), b.v->CacheIdGet());

  const std::vector<double> values{0.25, -4};
  EXPECT_EQ(TkyxMath::v("arr", values).ToArray(), values);
  EXPECT_TRUE(TkyxMath::v("none", std::vector<double>{}).IsEmpty());
}

TEST(TkyxMath_Factory, DoubleVectorFromCallback) {
  const tVector r = TkyxMath::v(
      "cb",
      [](double& AFirst, int32_t ACount) {
        // The callback gets a reference to the first element and the count, and the elements lie
        // next to each other, so it can fill them by index. Its length comes from the last
        // argument.
        for (int32_t i = 0; i < ACount; ++i) (&AFirst)[i] = i * 0.5;
      },
      4);
  EXPECT_EQ(r.ToArray(), (std::vector<double>{0, 0.5, 1, 1.5}));

  bool called = false;
  // With a count of 0 there is no first element to refer to, so the callback is skipped and the
  // record is empty.
  const tVector none = TkyxMath::v("cb", [&](double&, int32_t) { called = true; }, 0);
  EXPECT_FALSE(called);
  EXPECT_EQ(none.ValueDimention(), 0);

  EXPECT_THROW(TkyxMath::v("cb", TkyxMath::tValuesGetFunc(), 3), EAssertionFailed);
  EXPECT_THROW(TkyxMath::v("cb", [](double&, int32_t) {}, -1), EAssertionFailed);
}

TEST(TkyxMath_Factory, CardinalAndComplexVectorsAreAssignedWithoutCopy) {
  IRef<IkyxVectorOfCardinal> indices = TkyxVectorOfCardinal::CoCreate({3, 5, 8});
  const TkyxMath::tCardinal::tVector ci = TkyxMath::v("i", indices);
  // No copy is made here, in contrast to double vectors. Record and source share one object, so a
  // later write through either is seen by both.
  EXPECT_EQ(ci.Value().get(), indices.get());
  EXPECT_EQ(ci.ValueDimention(), 3);
  EXPECT_EQ(TkyxMath::PData(ci), TkyxMath::PData(indices));

  const std::vector<uint32_t> raw{1, 2};
  EXPECT_EQ(TkyxMath::v("raw", raw).ToArray(), raw);

  IRef<IkyxVectorOfComplex> spectrum = TkyxVectorOfComplex::CoCreate({{1, 2}, {3, -4}});
  const TkyxMath::tComplex::tVector c = TkyxMath::v("c", spectrum);
  EXPECT_EQ(c.Value().get(), spectrum.get());
  EXPECT_EQ(TkyxMath::PData(c), TkyxMath::PData(spectrum));

  const std::vector<TkyxComplexRecord> records{{0.5, 0}, {0, -0.5}, {2, 2}};
  const TkyxMath::tComplex::tVector c2 = TkyxMath::v("c2", records);
  EXPECT_EQ(c2.ValueDimention(), 3);
  EXPECT_DOUBLE_EQ(c2.Value()->Element_ImGet(1), -0.5);
}

TEST(TkyxMath_Factory, RepeatNamesTheValue) {
  const tVector w = TkyxMath::rep("w", 0.5, 3);
  EXPECT_EQ(w.ToArray(), (std::vector<double>{0.5, 0.5, 0.5}));
  // rfind with position 0 tests for a prefix. The value becomes part of the name, so repeats of
  // different values can be told apart in a formula.
  EXPECT_EQ(w.v->OperatorGet().rfind("Assign{w{0.5}=", 0), 0u) << w.v->OperatorGet();

  const TkyxMath::tComplex::tVector z = TkyxMath::rep("z", TkyxComplexRecord{1.25, -2}, 2);
  EXPECT_EQ(z.ValueDimention(), 2);
  EXPECT_DOUBLE_EQ(z.Value()->Element_ReGet(1), 1.25);
  EXPECT_DOUBLE_EQ(z.Value()->Element_ImGet(1), -2);
  EXPECT_EQ(z.v->OperatorGet().rfind("Assign{z{1.25+i-2}=", 0), 0u) << z.v->OperatorGet();
}

TEST(TkyxMath_Factory, FunctionsRequireMatchingArguments) {
  const tVector x = TkyxMath::v("x", {1, 2, 4});
  const tVector y = TkyxMath::v("y", {10, 20, 40});
  const TkyxMath::tDouble::tFunc fn = TkyxMath::f(x, y);
  EXPECT_EQ(fn.imDefault, kyximLinear);
  // A function converts to a vector by giving its y values; the arguments x are dropped.
  EXPECT_EQ(static_cast<tVector>(fn).v.get(), y.v.get());

  // Changing the interpolation returns a new function record that shares both expressions with the
  // old one. Only the mode differs, and fn keeps its own.
  const TkyxMath::tDouble::tFunc stepped = fn.Stepped();
  EXPECT_EQ(stepped.imDefault, kyximStepped);
  EXPECT_EQ(stepped.x.v.get(), x.v.get());
  EXPECT_EQ(stepped.y.v.get(), y.v.get());
  EXPECT_EQ(stepped.Spline().imDefault, kyximSpline__Akima);
  EXPECT_EQ(stepped.Linear().imDefault, kyximLinear);
  EXPECT_EQ(fn.using_(kyximStepped).imDefault, kyximStepped);

  EXPECT_THROW(TkyxMath::f(x, TkyxMath::v("short", {1, 2})), EAssertionFailed);
  EXPECT_THROW(TkyxMath::f(tVector(), y), EAssertionFailed);
  EXPECT_THROW(TkyxMath::f(x, tVector()), EAssertionFailed);

  const TkyxMath::tComplex::tVector z = TkyxMath::v("z", std::vector<TkyxComplexRecord>{{1, 0}, {0, 1}, {1, 1}});
  const TkyxMath::tComplex::tFunc cf = TkyxMath::f(x, z);
  EXPECT_FALSE(cf.IsEmpty());
  EXPECT_EQ(cf.Spline().z.v.get(), z.v.get());
  EXPECT_THROW(TkyxMath::f(TkyxMath::v("x2", {1, 2}), z), EAssertionFailed);
}

TEST(TkyxMath_Factory, ComplexFunctionEmptinessAndDefault) {
  const TkyxMath::tComplex::tFunc empty = TkyxMath::tComplex::tFunc::Empty();
  EXPECT_TRUE(empty.IsEmpty());
  const TkyxMath::tComplex::tFunc cf =
      TkyxMath::f(TkyxMath::v("x", {1, 2}), TkyxMath::v("z", std::vector<TkyxComplexRecord>{{1, 0}, {2, 0}}));
  // Default returns the function itself unless it is empty, and then the argument. Both calls
  // therefore yield cf.
  EXPECT_EQ(empty.Default(cf).z.v.get(), cf.z.v.get());
  EXPECT_EQ(cf.Default(empty).z.v.get(), cf.z.v.get());

  // Arguments without values are neither empty nor usable, so the question is answered with an
  // exception instead of a guess.
  TkyxMath::tComplex::tFunc broken = cf;
  broken.z = TkyxMath::tComplex::tVector::Empty();
  EXPECT_THROW(broken.IsEmpty(), EAssertionFailed);
}

// --- Factory: questions ---------------------------------------------------------------------------

TEST(TkyxMath_Factory, NormMemSizeAndEmptiness) {
  EXPECT_DOUBLE_EQ(TkyxMath::norm(TkyxVectorOfDouble::CoCreate(std::vector<double>{3, 4})), 5);
  // √(1 + 4 + 4 + 16) = 5. Null references and empty vectors all have the norm 0, so callers need
  // not test for them first.
  EXPECT_DOUBLE_EQ(TkyxMath::norm(TkyxMath::v("v", {1, -2, 2, -4})), 5);
  EXPECT_EQ(TkyxMath::norm(TkyxVectorOfDouble::Empty()), 0);
  EXPECT_EQ(TkyxMath::norm(IRef<IkyxVectorOfDouble>()), 0);
  EXPECT_EQ(TkyxMath::norm(IRef<IkyxExpression_VectorOfDouble>()), 0);
  EXPECT_EQ(TkyxMath::norm(TkyxExpression_VectorOfDouble::Empty()), 0);

  EXPECT_EQ(TkyxMath::MemSizeOf(IRef<IkyxVectorOfDouble>()), 0);
  EXPECT_EQ(TkyxMath::MemSizeOf(IRef<IkyxMapOfCardinal>()), 0);
  IRef<IkyxVectorOfDouble> four = TkyxVectorOfDouble::CoCreateConst(1, 4);
  EXPECT_EQ(TkyxMath::MemSizeOf(four), four->MemSizeGet());
  // Four doubles take 32 bytes, which is only a lower bound, as the object may count its own
  // overhead too.
  EXPECT_GE(TkyxMath::MemSizeOf(four), 32);

  EXPECT_FALSE(TkyxMath::IsAssigned(IRef<IkyxVectorOfDouble>()));
  // The shared empty vector counts as not assigned, just like a null reference, although the
  // object exists.
  EXPECT_FALSE(TkyxMath::IsAssigned(TkyxVectorOfDouble::Empty()));
  EXPECT_TRUE(TkyxMath::IsAssigned(four));
  EXPECT_TRUE(TkyxMath::IsEmpty(IRef<IkyxVectorOfDouble>()));
  EXPECT_FALSE(TkyxMath::IsEmpty(four));
  EXPECT_FALSE(TkyxMath::IsAssigned(IRef<IkyxExpression_VectorOfCardinal>()));
  EXPECT_FALSE(TkyxMath::IsAssigned(TkyxExpression_VectorOfCardinal::Empty()));
  EXPECT_TRUE(TkyxMath::IsEmpty(TkyxMath::tComplex::tPhase()));
}

TEST(TkyxMath_Factory, PDataReachesTheValuesMemory) {
  const tVector r = TkyxMath::v("r", {1, 2, 3});
  double* p = TkyxMath::PData(r);
  p[2] = 7;
  EXPECT_DOUBLE_EQ(r.Value()->ElementGet(2), 7);
  // The shared empty vector gives no memory to write to.
  EXPECT_THROW(TkyxMath::PData(tVector()), EkyxExpression_NotSupported);
}

TEST(TkyxMath_Factory, VectorElement) {
  const std::vector<double> values{1.5, 2.5};
  const TkyxVectorOfDoubleElementRecord e = TkyxMath::VectorElement(values, 1);
  EXPECT_EQ(e.Value, 2.5);
  EXPECT_EQ(e.Index, 1u);
  // Index 2 equals the element count and is the first invalid one.
  EXPECT_THROW(TkyxMath::VectorElement(values, 2), EAssertionFailed);
}

// --- Record members over existing operators ----------------------------------------------------------

TEST(TkyxMath_Records, ComplexPartsShareOneValue) {
  const TkyxMath::tComplex::tVector c =
      TkyxMath::v("c", std::vector<TkyxComplexRecord>{{1, -1}, {2, -2}, {3.5, 0}});
  const tVector re = c.part(kyxcpReal);
  const tVector im = c.part(kyxcpImaginary);
  EXPECT_EQ(re.ToArray(), (std::vector<double>{1, 2, 3.5}));
  EXPECT_EQ(im.ToArray(), (std::vector<double>{-1, -2, 0}));
  EXPECT_EQ(re.ValueDimention(), 3);

  // Equal formulas are the same computation and read the same value.
  const tVector re2 = c.part(kyxcpReal);
  EXPECT_TRUE(re.v->IsEqualTo(re2.v));
  EXPECT_FALSE(re.v->IsEqualTo(im.v));
  // Both records were built separately, but their formulas match, so they lead to one and the same
  // value object. Records made from raw data by v() never match in this way.
  EXPECT_EQ(re.Value().get(), re2.Value().get());

  // A copied record shares the expression, not just an equal one.
  const tVector copy = re;
  EXPECT_EQ(copy.v.get(), re.v.get());

  EXPECT_THROW(TkyxMath::tComplex::tVector().part(kyxcpReal), EAssertionFailed);
}

TEST(TkyxMath_Records, PhaseAndIndicesConvertWithoutNewExpressions) {
  const tVector angles = TkyxMath::v("phi", {0.1, -0.2});
  const TkyxMath::tComplex::tPhase phase = angles;
  // The conversion only wraps the same expression in another record type, so nothing is computed
  // or copied, and converting back returns the original expression. The index record below works
  // the same way.
  EXPECT_EQ(phase.v.get(), angles.v.get());
  EXPECT_EQ(phase._v().v.get(), angles.v.get());
  EXPECT_EQ(phase.ToArray(), (std::vector<double>{0.1, -0.2}));
  EXPECT_THROW(TkyxMath::tComplex::tPhase().ToArray(), EAssertionFailed);
  EXPECT_TRUE(TkyxMath::IsEmpty(TkyxMath::tComplex::tPhase::Empty()));

  const TkyxMath::tCardinal::tVector bins = TkyxMath::v("bins", std::vector<uint32_t>{4, 9});
  const TkyxMath::tZUQ::tIndices indices = bins;
  EXPECT_TRUE(indices.IsAssigned());
  EXPECT_EQ(indices.ValueDimention(), 2);
  EXPECT_EQ(static_cast<TkyxMath::tCardinal::tVector>(indices).v.get(), bins.v.get());
  EXPECT_EQ(indices.Value()->ElementGet(1), 9u);
}

}  // namespace
}  // namespace kyx
