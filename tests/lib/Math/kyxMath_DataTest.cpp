/*
 * Exercises the double, cardinal and scalar values through their factories and interfaces. Many
 * tests build a vector with VectorOf, read it through its interface, and go through DataBufferOf
 * when they have to write an element or compare addresses. The peak tests also run over cases
 * parsed from a reference file, and MessageOfRaised captures the text of an expected exception.
 * Vectors are held by counted references, so the window tests drop the source reference first and
 * then read, which shows that the window keeps the memory alive.
 */
#include "lib/Math/kyxMath_Data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "tests/lib/Math/kyxMath_DataTestUtil.h"

namespace kyx {
namespace {

using test::MessageOfRaised;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// NaN is unequal even to itself, so a test that expects it back has to use std::isnan instead of
// EXPECT_EQ.
constexpr double kDataNaN = std::numeric_limits<double>::quiet_NaN();

// With no values this returns the shared empty vector, not a new object.
IRef<IkyxVectorOfDouble> VectorOf(std::vector<double> AValues) { return TkyxVectorOfDouble::CoCreate(AValues); }

// Asks the vector for its buffer interface and returns the address of its first element. The local
// interface reference ends with the call, so the pointer is good only while the caller or a window
// still holds the memory.
double* DataBufferOf(const IRef<IkyxVectorOfDouble>& AVector) {
  IRef<IkyxVectorOfDouble_Buffer> buffer = AVector.As<IkyxVectorOfDouble_Buffer>();
  EXPECT_TRUE(buffer);
  return buffer->PDataGet();
}

// --- Factories ------------------------------------------------------------------

TEST(kyxMath_Data_VectorOfDouble, FactoriesMapNothingToTheSharedEmptyVector) {
  const IRef<IkyxVectorOfDouble> empty = TkyxVectorOfDouble::Empty();
  EXPECT_TRUE(empty->IsEmptyGet());
  EXPECT_EQ(empty->DimentionGet(), 0);
  // The references themselves are compared, so these lines require the same object and not merely
  // another vector of dimension 0.
  EXPECT_EQ(TkyxVectorOfDouble::CoCreate(std::vector<double>{}), empty);
  EXPECT_EQ(TkyxVectorOfDouble::CoCreateConst(1.0, 0), empty);
  // A negative count is treated like zero here, whereas CoCreateBuffer asserts on both.
  EXPECT_EQ(TkyxVectorOfDouble::CoCreateConst(1.0, -3), empty);

  const IRef<IkyxVectorOfDouble> one = VectorOf({7.0});
  EXPECT_FALSE(one->IsEmptyGet());
  EXPECT_EQ(one->DimentionGet(), 1);
}

TEST(kyxMath_Data_VectorOfDouble, FactoriesCopyTheirInput) {
  std::vector<double> source{1.0, 2.0, 3.0};
  const IRef<IkyxVectorOfDouble> fromArray = TkyxVectorOfDouble::CoCreate(source);
  // The count of 2 takes only the first two of the three source elements.
  const IRef<IkyxVectorOfDouble> fromPointer = TkyxVectorOfDouble::CoCreate(source.data(), 2);
  // Changing the source once both vectors exist exposes any sharing: a vector that used this array
  // would now begin with 99.
  source[0] = 99.0;
  EXPECT_THAT(fromArray->ToArray(), ElementsAre(1.0, 2.0, 3.0));
  EXPECT_THAT(fromPointer->ToArray(), ElementsAre(1.0, 2.0));

  EXPECT_THAT(TkyxVectorOfDouble::CoCreateConst(2.5, 3)->ToArray(), ElementsAre(2.5, 2.5, 2.5));
  // A new buffer reads as zeros until something is written to it.
  EXPECT_THAT(TkyxVectorOfDouble::CoCreateBuffer(2)->ToArray(), ElementsAre(0.0, 0.0));

  double raw[3] = {0, 0, 0};
  // Two of the three slots are filled, and the 0 left in the last one shows that the count bounds
  // the write.
  TkyxVectorOfDouble::AssignConst(raw, -1.5, 2);
  EXPECT_THAT(raw, ElementsAre(-1.5, -1.5, 0.0));
}

TEST(kyxMath_Data_VectorOfDouble, FactoryPreconditionsAreAssertions) {
  const double one = 1.0;
  // A raw pointer with a count of 0 breaks a precondition, while an empty std::vector is accepted
  // and gives the shared empty vector.
  EXPECT_THROW(TkyxVectorOfDouble::CoCreate(&one, 0), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfDouble::CoCreateBuffer(0), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfDouble::CoCreateBuffer(-1), EAssertionFailed);
  const std::string message = MessageOfRaised<EAssertionFailed>([] { TkyxVectorOfDouble::CoCreateBuffer(0); });
  // Only the start of the message is matched, because the line number after it shifts whenever the
  // source file is edited.
  EXPECT_THAT(message, StartsWith("Assertion failure (lib/Math/kyxMath_Data.cpp, line "));
}

// --- Element access ---------------------------------------------------------------

TEST(kyxMath_Data_VectorOfDouble, ElementGetChecksTheIndex) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, 2.0, 3.0});
  EXPECT_EQ(v->ElementGet(2), 3.0);
  // Three elements have the indices 0 to 2, so this tries the neighbours on both sides and the
  // largest int32_t.
  for (int32_t index : {-1, 3, std::numeric_limits<int32_t>::max()})
    EXPECT_EQ(MessageOfRaised<ERangeError>([&] { v->ElementGet(index); }), "Index out of bounds") << index;
}

// Start and count are checked before any element is written. The last call adds 1 to the largest
// int32_t, and the overflow is raised instead of wrapping to a negative end that would pass as in
// range.
TEST(kyxMath_Data_VectorOfDouble, ElementsCopyChecksItsRangeBeforeCopying) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, 2.0, 3.0, 4.0});
  double out[3] = {-1, -1, -1};
  v->ElementsCopy(1, 3, out);
  EXPECT_THAT(out, ElementsAre(2.0, 3.0, 4.0));

  struct Case {
    int32_t From, Count;
  };
  // For four elements each case breaks one rule: a negative start, a count of zero, an end past
  // the vector (2 + 3 = 5), and a start already at the end (4 + 1 = 5).
  for (const Case c : {Case{-1, 1}, Case{0, 0}, Case{2, 3}, Case{4, 1}}) {
    // One slot is enough even for the count of 3, because the check must come before the first
    // write. The -7 would be gone if copying had begun.
    double untouched[1] = {-7.0};
    EXPECT_THROW(v->ElementsCopy(c.From, c.Count, untouched), EAssertionFailed) << c.From << "," << c.Count;
    EXPECT_EQ(untouched[0], -7.0);
  }
  // The sum of start and count is computed with overflow checking.
  EXPECT_THROW(v->ElementsCopy(1, std::numeric_limits<int32_t>::max(), out), EIntOverflow);
}

// The callback receives a std::vector, which cannot refer to a part of another one. A partial
// range therefore arrives as a temporary copy, and only the range 0 to 3 can hand over the
// vector's own array.
TEST(kyxMath_Data_VectorOfDouble, ElementsLoadPassesTheOwnArrayOnlyForTheWholeVector) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, 2.0, 3.0});
  const std::vector<double>* whole = nullptr;
  v->ElementsLoad(0, 3, [&](const std::vector<double>& AElements) {
    // The address is kept just to prove that the callback ran; nothing is read through it after
    // the call.
    whole = &AElements;
    EXPECT_EQ(AElements.data(), DataBufferOf(v));
  });
  EXPECT_NE(whole, nullptr);

  v->ElementsLoad(1, 2, [&](const std::vector<double>& AElements) {
    // A range passed in place would start one element after the buffer's start, so a different
    // address means a copy.
    EXPECT_NE(AElements.data(), DataBufferOf(v) + 1);
    EXPECT_THAT(AElements, ElementsAre(2.0, 3.0));
  });
  EXPECT_THROW(v->ElementsLoad(0, 3, nullptr), EAssertionFailed);
  // The end would be 2 + 2 = 4, past the three elements.
  EXPECT_THROW(v->ElementsLoad(2, 2, [](const std::vector<double>&) {}), EAssertionFailed);
}

// The callback gets a pointer and a count, so even a partial range needs no copy. Start 1 has to
// give the address exactly one element past the buffer's start.
TEST(kyxMath_Data_VectorOfDouble, ElementsLoad2HandsOutTheStorageInPlace) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, 2.0, 3.0});
  const void* seen = nullptr;
  int32_t seenCount = 0;
  v->ElementsLoad2(1, 2, [&](const void* AFirst, int32_t ACount) {
    seen = AFirst;
    seenCount = ACount;
  });
  EXPECT_EQ(seen, DataBufferOf(v) + 1);
  EXPECT_EQ(seenCount, 2);
  EXPECT_THROW(v->ElementsLoad2(0, 0, [](const void*, int32_t) {}), EAssertionFailed);
  EXPECT_THROW(v->ElementsLoad2(0, 1, nullptr), EAssertionFailed);
}

// --- Peaks ---------------------------------------------------------------------------

struct TDataReferenceCase {
  std::string Name;
  std::vector<double> Values;
  double Min = 0, Max = 0;
  // Zero-based positions, compared directly with Index in the peak records.
  uint64_t MinIndex = 0, MaxIndex = 0;
  // Tells a case without a rint line, for which the integer conversion is skipped, from one that
  // has an expected result.
  bool HasRint = false;
  std::vector<int32_t> Rint;
};

// Turns one word of the reference file into a double. The three special spellings are matched
// first, and any other text goes to strtod, which expects a decimal point as long as the program
// stays in the default C locale.
double DataParseDouble(const std::string& AText) {
  if (AText == "nan") return kDataNaN;
  if (AText == "inf") return std::numeric_limits<double>::infinity();
  if (AText == "-inf") return -std::numeric_limits<double>::infinity();
  return std::strtod(AText.c_str(), nullptr);
}

// Cases written by tests/reference/make_vectors.py (numpy).
std::vector<TDataReferenceCase> DataReferenceCases() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/vectors_reference.txt");
  EXPECT_TRUE(in.good());
  std::vector<TDataReferenceCase> cases;
  std::string line;
  // The first word of a line picks the branch, and the data goes to the newest case, so a case
  // line has to come before the lines that fill it. Lines with another key, blank ones included,
  // are ignored.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, word;
    fields >> key;
    if (key == "case") {
      cases.emplace_back();
      fields >> cases.back().Name;
    } else if (key == "values") {
      while (fields >> word) cases.back().Values.push_back(DataParseDouble(word));
    } else if (key == "min") {
      // The value is read as a word first, because stream extraction into a double cannot be
      // relied on to accept nan or inf. The words "-2.5 3" after the key give Min -2.5 and
      // MinIndex 3.
      fields >> word >> cases.back().MinIndex;
      cases.back().Min = DataParseDouble(word);
    } else if (key == "max") {
      fields >> word >> cases.back().MaxIndex;
      cases.back().Max = DataParseDouble(word);
    } else if (key == "rint") {
      cases.back().HasRint = true;
      int32_t value;
      while (fields >> value) cases.back().Rint.push_back(value);
    }
  }
  // Guards against passing on nothing: with a missing or mostly unread file, the loop over the
  // cases would check little.
  EXPECT_GT(cases.size(), 10u);
  return cases;
}

TEST(kyxMath_Data_VectorOfDouble, PeaksAndRoundingMatchNumpy) {
  for (const TDataReferenceCase& c : DataReferenceCases()) {
    // Adds the case name to failures in this iteration, since the assertions are the same for all
    // cases.
    SCOPED_TRACE(c.Name);
    const IRef<IkyxVectorOfDouble> v = VectorOf(c.Values);
    const TkyxVectorOfDoubleElementRecord min = v->MinGet(), max = v->MaxGet();
    EXPECT_EQ(min.Value, c.Min);
    EXPECT_EQ(min.Index, c.MinIndex);
    EXPECT_EQ(max.Value, c.Max);
    EXPECT_EQ(max.Index, c.MaxIndex);

    // The uncached scan over the whole range agrees with the cache.
    TkyxVectorOfDoubleElementRecord scanMin{}, scanMax{};
    // A last index of -1 stands for the end of the vector, so 0 and -1 cover all elements.
    v->PeaksCalculate(scanMin, scanMax, 0, -1);
    EXPECT_EQ(scanMin.Index, c.MinIndex);
    EXPECT_EQ(scanMax.Index, c.MaxIndex);

    if (c.HasRint) {
      // The destination is sized beforehand, as ElementsCopy_ToInteger receives only a raw pointer
      // and cannot make room itself.
      std::vector<int32_t> rounded(c.Values.size());
      v->ElementsCopy_ToInteger(0, v->DimentionGet(), rounded.data());
      EXPECT_EQ(rounded, c.Rint);
    }
  }
}

TEST(kyxMath_Data_VectorOfDouble, PeaksSkipNaNAndKeepTheLowestIndexOfTies) {
  // The maximum 5 occurs at indices 2 and 4, and the lower one is reported. The NaN at index 1
  // takes part in neither peak.
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, kDataNaN, 5.0, -2.0, 5.0});
  EXPECT_EQ(v->MaxGet().Value, 5.0);
  EXPECT_EQ(v->MaxGet().Index, 2u);
  EXPECT_EQ(v->MinGet().Value, -2.0);
  EXPECT_EQ(v->MinGet().IndexI(), 3);
  // IndexI gives the index as a signed number. It accepts 2147483646 and asserts on 2147483647, so
  // the largest int32_t is already outside its range.
  EXPECT_EQ((TkyxVectorOfDoubleElementRecord{0.0, 2147483646u}.IndexI()), 2147483646);
  EXPECT_THROW((TkyxVectorOfDoubleElementRecord{0.0, 2147483647u}.IndexI()), EAssertionFailed);

  // With nothing but NaN there is no peak to find, and the records fall back to value 0 at index
  // 0.
  const IRef<IkyxVectorOfDouble> allNaN = VectorOf({kDataNaN, kDataNaN});
  EXPECT_EQ(allNaN->MinGet().Value, 0.0);
  EXPECT_EQ(allNaN->MaxGet().Index, 0u);
  double lo = 1.0, hi = 2.0;
  // The vector has elements, so the result is true and the fallback 0 takes part in the widening:
  // lo drops from 1 to 0, while hi stays at 2 because 0 is not above it.
  EXPECT_TRUE(allNaN->MinMaxGet(lo, hi));
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 2.0);
}

TEST(kyxMath_Data_VectorOfDouble, PeaksCalculateOverOneIndexTakesTheElementEvenWhenNaN) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, kDataNaN, 3.0});
  TkyxVectorOfDoubleElementRecord min{}, max{};
  // First and last index are the same, and that single element becomes both peaks without the NaN
  // being skipped.
  v->PeaksCalculate(min, max, 1, 1);
  EXPECT_TRUE(std::isnan(min.Value));
  EXPECT_TRUE(std::isnan(max.Value));
  EXPECT_EQ(min.Index, 1u);

  // This range holds indices 1 and 2, so it is scanned: the NaN is passed over and the 3 at index
  // 2 becomes the minimum.
  v->PeaksCalculate(min, max, 1, -1);
  EXPECT_EQ(min.Value, 3.0);
  EXPECT_EQ(min.Index, 2u);

  struct Case {
    int32_t From, To;
  };
  // Both bounds are inclusive, so for three elements {0, 3} already ends too far and {3, -1}
  // starts too far. {2, 1} is reversed, and -2 is not read as the end of the vector the way -1 is.
  for (const Case c : {Case{-1, 2}, Case{3, -1}, Case{0, 3}, Case{2, 1}, Case{0, -2}})
    EXPECT_THROW(v->PeaksCalculate(min, max, c.From, c.To), EAssertionFailed) << c.From << ".." << c.To;
}

TEST(kyxMath_Data_VectorOfDouble, PeaksAreCachedUntilInvalidated) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, 2.0});
  // The first request computes the peaks and stores them for later calls.
  EXPECT_EQ(v->MaxGet().Value, 2.0);
  DataBufferOf(v)[0] = 10.0;
  EXPECT_EQ(v->MaxGet().Value, 2.0);  // a buffer write does not clear the cache

  IRef<IkyxVector_PeaksSupport> peaks = v.As<IkyxVector_PeaksSupport>();
  ASSERT_TRUE(peaks);
  // Whoever writes through the buffer has to make this call afterwards, or MinGet and MaxGet go on
  // describing the old contents.
  peaks->PeaksInvalidate();
  EXPECT_EQ(v->MaxGet().Value, 10.0);
  EXPECT_EQ(v->MaxGet().Index, 0u);
}

// The bounds are only ever moved outwards, so one pair can be passed through several vectors to
// collect their common range. Here -1 lowers lo from 0, while 4 lies inside the range and leaves
// hi at 10.
TEST(kyxMath_Data_VectorOfDouble, MinMaxGetWidensTheCallersRange) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({-1.0, 4.0});
  double lo = 0.0, hi = 10.0;
  EXPECT_TRUE(v->MinMaxGet(lo, hi));
  EXPECT_EQ(lo, -1.0);
  EXPECT_EQ(hi, 10.0);

  // Without elements the result is false and both bounds stay as they were, so the fallback peak
  // of 0 does not leak into the caller's range.
  const IRef<IkyxVectorOfDouble> none = TkyxVectorOfDouble::CoCreateWindow(v, 1, 0);
  lo = 5.0, hi = 6.0;
  EXPECT_FALSE(none->MinMaxGet(lo, hi));
  EXPECT_EQ(lo, 5.0);
  EXPECT_EQ(hi, 6.0);
}

// IsEmptyGet stays false for this window although its dimension is 0, so it does not answer
// whether there are elements; DimentionGet does. The window may start at 2, the end of the source,
// because its length is 0.
TEST(kyxMath_Data_VectorOfDouble, PeaksOfAWindowOfNoElementsAreZeroAsForTheEmptyVector) {
  const IRef<IkyxVectorOfDouble> none = TkyxVectorOfDouble::CoCreateWindow(VectorOf({3.0, 4.0}), 2, 0);
  EXPECT_EQ(none->DimentionGet(), 0);
  EXPECT_FALSE(none->IsEmptyGet());
  EXPECT_EQ(none->MinGet().Value, 0.0);
  EXPECT_EQ(none->MaxGet().Index, 0u);
  EXPECT_EQ(none->MinGet().Value, TkyxVectorOfDouble::Empty()->MinGet().Value);
}

TEST(kyxMath_Data_VectorOfDouble, ConcurrentReadersOfTheFirstPeaksAgree) {
  std::vector<double> values(20000);
  // The sine term stays between -100 and 100, so the 1000 planted at index 12345 is the only
  // maximum.
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<double>(i) * 0.37) * 100.0;
  values[12345] = 1000.0;
  // The peaks are computed on the first request, so each round needs a new vector to let four
  // threads meet at that moment again. A reader must get the value and the index that belong
  // together, never a half-filled record.
  for (int round = 0; round < 20; ++round) {
    const IRef<IkyxVectorOfDouble> v = VectorOf(values);
    std::vector<std::thread> readers;
    // The threads only count mismatches, and the assertion runs on the main thread after they have
    // finished.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&] {
        const TkyxVectorOfDoubleElementRecord max = v->MaxGet();
        if (max.Value != 1000.0 || max.Index != 12345u) ++wrong;
      });
    // The lambdas hold v and wrong by reference, so the threads must end before the counter is
    // read and before both go out of scope.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

// --- Comparison, constancy, conversions -----------------------------------------------

TEST(kyxMath_Data_VectorOfDouble, IsConstNeedsElementsAndExactEquality) {
  EXPECT_TRUE(VectorOf({2.0, 2.0})->IsConst(2.0));
  EXPECT_FALSE(VectorOf({2.0, kDataNaN})->IsConst(2.0));
  // NaN equals nothing, so it gives false even when the argument is NaN as well.
  EXPECT_FALSE(VectorOf({kDataNaN})->IsConst(kDataNaN));
  // Near 2 neighbouring doubles are about 4.4e-16 apart, so the sum is a different number and no
  // tolerance hides it.
  EXPECT_FALSE(VectorOf({2.0, 2.0 + 1e-15})->IsConst(2.0));
  // Without elements the answer is false, not true for want of a counterexample.
  EXPECT_FALSE(TkyxVectorOfDouble::CoCreateWindow(VectorOf({2.0}), 0, 0)->IsConst(2.0));
}

TEST(kyxMath_Data_VectorOfDouble, CompareArrayTable) {
  struct Case {
    std::vector<double> Vector, Values;
    // An absolute tolerance: the difference of 0.05 between 2 and 2.05 counts as equal at 0.1 but
    // decides at 0.01.
    double Precision;
    TComparisonResult Expected;
  };
  // The expected result tells how the vector stands to the array. When the common elements agree,
  // the longer side is greater. A NaN on either side gives crLessThan however large the tolerance,
  // so that result alone does not prove an order.
  const Case cases[] = {
      {{1.0, 2.0}, {1.0, 2.05}, 0.1, crEqual},
      {{1.0, 2.0}, {1.0, 2.05}, 0.01, crLessThan},
      {{1.0, 2.5}, {1.0, 2.05}, 0.01, crGreaterThan},
      {{1.0, 2.0}, {1.0}, 0.0, crGreaterThan},
      {{1.0}, {1.0, 2.0}, 0.0, crLessThan},
      {{1.0, 2.0}, {1.0, kDataNaN}, 1e9, crLessThan},
      {{kDataNaN}, {1.0}, 1e9, crLessThan},
      {{5.0, 0.0}, {1.0, 9.0}, 0.0, crGreaterThan},  // the first difference decides
  };
  for (const Case& c : cases)
    EXPECT_EQ(VectorOf(c.Vector)->CompareArray(c.Values.data(), static_cast<int32_t>(c.Values.size()), c.Precision),
              c.Expected);
}

// The direction is the reverse of CompareArray: x holds 3 and y holds 1, and x->Compare(y) is
// crLessThan because the argument is the smaller one. Swapping one method for the other flips the
// order.
TEST(kyxMath_Data_VectorOfDouble, CompareTellsHowTheOtherVectorStands) {
  const IRef<IkyxVectorOfDouble> x = VectorOf({3.0}), y = VectorOf({1.0});
  EXPECT_EQ(x->Compare(y, 0.0), crLessThan);
  EXPECT_EQ(y->Compare(x, 0.0), crGreaterThan);
  EXPECT_EQ(x->Compare(x, 0.0), crEqual);
  EXPECT_THROW(x->Compare(nullptr, 0.0), EAssertionFailed);
}

TEST(kyxMath_Data_VectorOfDouble, ElementsCopy_ToIntegerRoundsHalvesToEvenAndChecksTheRange) {
  // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4 and -2.5 to -2. The last two elements are
  // the exact limits of int32_t and have to pass.
  const IRef<IkyxVectorOfDouble> v = VectorOf({2.5, 3.5, -2.5, 2147483647.0, -2147483648.0});
  int32_t out[5] = {};
  v->ElementsCopy_ToInteger(0, 5, out);
  EXPECT_THAT(out, ElementsAre(2, 4, -2, 2147483647, std::numeric_limits<int32_t>::min()));
  // None of these has an int32_t result. The second is exactly 2147483648, one above the maximum,
  // and -2147483649 is one below the minimum.
  for (double bad : {3.0e9, 2147483647.5 + 0.5, -2147483649.0, kDataNaN}) {
    int32_t one = 0;
    EXPECT_EQ(MessageOfRaised<ERangeError>([&] { VectorOf({bad})->ElementsCopy_ToInteger(0, 1, &one); }),
              "Range check error")
        << bad;
  }
}

TEST(kyxMath_Data_VectorOfDouble, ToStringUsesFixedTwelveDecimalsAndTheGivenSeparators) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // The decimal separator comes from the format settings and the separator between elements from
  // the argument.
  EXPECT_EQ(VectorOf({1.5, -2.0})->ToString(comma, ";"), "1,500000000000;-2,000000000000");
  EXPECT_EQ(VectorOf({0.1})->ToString(TFormatSettings::Invariant(), ", "), "0.100000000000");
  // An empty separator is accepted and simply runs the numbers together.
  EXPECT_EQ(VectorOf({1.0, 2.0, 3.0})->ToString(TFormatSettings::Invariant(), ""),
            "1.0000000000002.0000000000003.000000000000");
  // Beyond 15 integer digits the fixed form gives way to scientific notation.
  EXPECT_EQ(VectorOf({1e20, 0.5})->ToString(TFormatSettings::Invariant(), ";"), "1E20;0.500000000000");
}

// The 1000 doubles take 8000 bytes, and the object around them may add less than 1024. The window
// spans the same 1000 elements but owns none, so it has to stay below 1024 altogether.
TEST(kyxMath_Data_VectorOfDouble, MemSizeCountsOwnedElementsOnly) {
  const IRef<IkyxVectorOfDouble> v = TkyxVectorOfDouble::CoCreateBuffer(1000);
  const IRef<IkyxVectorOfDouble> w = TkyxVectorOfDouble::CoCreateWindow(v, 0, 1000);
  EXPECT_GE(v->MemSizeGet(), 8000);
  EXPECT_LT(v->MemSizeGet(), 8000 + 1024);
  EXPECT_LT(w->MemSizeGet(), 1024);
}

// --- Windows -------------------------------------------------------------------------

TEST(kyxMath_Data_VectorOfDouble, WindowSharesMemoryAndKeepsTheSourceAlive) {
  IRef<IkyxVectorOfDouble> source = TkyxVectorOfDouble::CoCreateBuffer(10);
  for (int i = 0; i < 10; ++i) DataBufferOf(source)[i] = i;
  const IRef<IkyxVectorOfDouble> window = TkyxVectorOfDouble::CoCreateWindow(source, 2, 3);
  EXPECT_EQ(window->ElementGet(0), 2.0);
  EXPECT_EQ(window->DimentionGet(), 3);
  EXPECT_FALSE(window->IsEmptyGet());
  // The window starts at source index 2, so its buffer begins two elements further on in the same
  // memory.
  EXPECT_EQ(DataBufferOf(window), DataBufferOf(source) + 2);

  // Index 0 of the window is index 2 of the source, so this write shows on both sides.
  DataBufferOf(window)[0] = -5.0;
  EXPECT_EQ(source->ElementGet(2), -5.0);
  // The window's own length is the limit: index 3 is refused although the source has an element at
  // the matching index 5.
  EXPECT_THROW(window->ElementGet(3), ERangeError);

  // Windows keep no peaks support of their own.
  EXPECT_FALSE(window.As<IkyxVector_PeaksSupport>());
  EXPECT_TRUE(source.As<IkyxVector_PeaksSupport>());

  // The address is saved before the source reference is dropped, so the last check can show that
  // the window still uses the same memory.
  double* const sourceMemory = DataBufferOf(source);
  source.reset();  // the window alone keeps the memory alive (checked under AddressSanitizer)
  EXPECT_EQ(window->ElementGet(2), 4.0);
  EXPECT_EQ(window->ToArray()[0], -5.0);
  EXPECT_EQ(DataBufferOf(window), sourceMemory + 2);
}

// The offsets add up: inner starts at index 3 of plain and outer at index 1 of inner, so outer
// reads plain's indices 4 and 5, which hold 40 and 50. Both other references are dropped before
// the first read.
TEST(kyxMath_Data_VectorOfDouble, WindowOverAWindowReadsTheInnermostMemory) {
  std::vector<double> values(10);
  for (int i = 0; i < 10; ++i) values[i] = i * 10.0;
  IRef<IkyxVectorOfDouble> plain = VectorOf(values);
  IRef<IkyxVectorOfDouble> inner = TkyxVectorOfDouble::CoCreateWindow(plain, 3, 5);
  const IRef<IkyxVectorOfDouble> outer = TkyxVectorOfDouble::CoCreateWindow(inner, 1, 2);
  plain.reset();
  inner.reset();
  EXPECT_THAT(outer->ToArray(), ElementsAre(40.0, 50.0));
  EXPECT_EQ(outer->MaxGet().Value, 50.0);
  // Peak indices count from the start of the window, so the 50 is at 1 and not at 5.
  EXPECT_EQ(outer->MaxGet().Index, 1u);
}

// Even the whole range is copied here, unlike in a plain vector. The window begins in the middle
// of another vector's memory, and a std::vector cannot be made to refer to such a place.
TEST(kyxMath_Data_VectorOfDouble, WindowElementsLoadAlwaysCopies) {
  const IRef<IkyxVectorOfDouble> window = TkyxVectorOfDouble::CoCreateWindow(VectorOf({1.0, 2.0, 3.0}), 1, 2);
  window->ElementsLoad(0, 2, [&](const std::vector<double>& AElements) {
    EXPECT_NE(AElements.data(), DataBufferOf(window));
    EXPECT_THAT(AElements, ElementsAre(2.0, 3.0));
  });
}

TEST(kyxMath_Data_VectorOfDouble, WindowCreationChecks) {
  const IRef<IkyxVectorOfDouble> v = VectorOf({1.0, 2.0, 3.0});
  EXPECT_THROW(TkyxVectorOfDouble_Window::CoCreate(nullptr, 0, 0), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfDouble_Window::CoCreate(v, -1, 1), EAssertionFailed);
  // Start and length are checked together: 2 + 2 = 4 is past the three elements.
  EXPECT_THROW(TkyxVectorOfDouble_Window::CoCreate(v, 2, 2), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfDouble_Window::CoCreate(v, 1, -1), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfDouble_Window::CoCreate(v, 1, std::numeric_limits<int32_t>::max()), EIntOverflow);
  // The start may equal the dimension when the length is 0, as 3 + 0 does not go past the end.
  EXPECT_EQ(TkyxVectorOfDouble_Window::CoCreate(v, 3, 0)->DimentionGet(), 0);
  // The empty vector refuses its buffer.
  EXPECT_THROW(TkyxVectorOfDouble::CoCreateWindow(TkyxVectorOfDouble::Empty(), 0, 0), EkyxExpression_NotSupported);
}

// A double vector without a buffer interface, as a foreign implementation may be.
class TBufferlessVector : public TInterfacedObject, public IkyxVectorOfDouble {
public:
  // The results are fillers. What matters is that the class does not list
  // IkyxVectorOfDouble_Buffer among its bases, so asking for that interface fails.
  bool IsEmptyGet() const override { return false; }
  // One element puts the window of start 0 and length 1 in range, which leaves the missing
  // interface as the cause of the failure.
  int32_t DimentionGet() const override { return 1; }
  double ElementGet(int32_t) const override { return 0; }
  bool IsConst(double) const override { return false; }
  TkyxVectorOfDoubleElementRecord MaxGet() const override { return {}; }
  TkyxVectorOfDoubleElementRecord MinGet() const override { return {}; }
  bool MinMaxGet(double&, double&) const override { return false; }
  void PeaksCalculate(TkyxVectorOfDoubleElementRecord&, TkyxVectorOfDoubleElementRecord&, int32_t,
                      int32_t) const override {}
  TComparisonResult Compare(const IRef<IkyxVectorOfDouble>&, double) const override { return crEqual; }
  TComparisonResult CompareArray(const double*, int32_t, double) const override { return crEqual; }
  void ElementsCopy(int32_t, int32_t, double*) const override {}
  void ElementsLoad(int32_t, int32_t, const TkyxVectorOfDouble_LoadProc&) const override {}
  void ElementsLoad2(int32_t, int32_t, const TkyxVector_Load2Proc&) const override {}
  std::vector<double> ToArray() const override { return {}; }
  void ElementsCopy_ToInteger(int32_t, int32_t, int32_t*) const override {}
  std::string ToString(const TFormatSettings&, std::string_view) const override { return {}; }
  int64_t MemSizeGet() const override { return 0; }
};

TEST(kyxMath_Data_VectorOfDouble, WindowOverAVectorWithoutBufferIsAnInterfaceCastError) {
  const IRef<IkyxVectorOfDouble> foreign(new TBufferlessVector);
  EXPECT_EQ(MessageOfRaised<EIntfCastError>([&] { TkyxVectorOfDouble::CoCreateWindow(foreign, 0, 1); }),
            "Interface not supported");
  // The map factory needs the buffers of its two vectors as well, so it fails with the same error.
  EXPECT_EQ(MessageOfRaised<EIntfCastError>([&] { TkyxMapOfDouble::CoCreate(foreign, foreign); }),
            "Interface not supported");
}

// --- Cardinals -----------------------------------------------------------------------

TEST(kyxMath_Data_VectorOfCardinal, FactoriesAndReads) {
  const IRef<IkyxVectorOfCardinal> empty = TkyxVectorOfCardinal::Empty();
  EXPECT_EQ(TkyxVectorOfCardinal::CoCreate(std::span<const uint32_t>{}), empty);
  EXPECT_EQ(TkyxVectorOfCardinal::CoCreateConst(4u, 0), empty);

  // The largest uint32_t has the bit pattern of -1 but is an ordinary element here: IndexOf finds
  // it at 2, and the result -1 is left for a value that does not occur.
  const IRef<IkyxVectorOfCardinal> v = TkyxVectorOfCardinal::CoCreate({7u, 0u, 4294967295u, 7u});
  EXPECT_FALSE(v->IsEmptyGet());
  EXPECT_EQ(v->DimentionGet(), 4);
  EXPECT_EQ(v->ElementGet(2), 4294967295u);
  // The 7 is stored at 0 and 3, and the first position is returned.
  EXPECT_EQ(v->IndexOf(7u), 0);
  EXPECT_EQ(v->IndexOf(4294967295u), 2);
  EXPECT_EQ(v->IndexOf(1u), -1);
  EXPECT_THAT(v->ToArray(), ElementsAre(7u, 0u, 4294967295u, 7u));
  EXPECT_EQ(MessageOfRaised<ERangeError>([&] { v->ElementGet(4); }), "Index out of bounds");
  uint32_t out[2] = {};
  v->ElementsCopy(2, 2, out);
  EXPECT_THAT(out, ElementsAre(4294967295u, 7u));
  EXPECT_THROW(v->ElementsCopy(3, 2, out), EAssertionFailed);
  EXPECT_GE(v->MemSizeGet(), 16);

  EXPECT_THAT(TkyxVectorOfCardinal::CoCreateConst(3u, 2)->ToArray(), ElementsAre(3u, 3u));
  const uint32_t raw[2] = {5u, 6u};
  EXPECT_THAT(TkyxVectorOfCardinal::CoCreate(raw, 2)->ToArray(), ElementsAre(5u, 6u));
  EXPECT_THROW(TkyxVectorOfCardinal::CoCreate(raw, 0), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfCardinal::CoCreateBuffer(0), EAssertionFailed);
}

TEST(kyxMath_Data_VectorOfCardinal, PeaksAndTextOfTheImplementation) {
  // The temporary array is gone after this statement, so the constructor has to copy the elements
  // for the reads below to work. Both 9 and 1 occur twice, and the lower index is expected for
  // each.
  TkyxVectorOfCardinal v(std::vector<uint32_t>{3u, 9u, 1u, 9u, 1u}.data(), 5);
  EXPECT_EQ(v.MaxGet().Value, 9u);
  EXPECT_EQ(v.MaxGet().Index, 1u);
  EXPECT_EQ(v.MinGet().Value, 1u);
  EXPECT_EQ(v.MinGet().Index, 2u);
  EXPECT_EQ(v.ToString(";"), "3;9;1;9;1");
}

TEST(kyxMath_Data_VectorOfCardinal, WindowNeedsAtLeastOneElement) {
  IRef<IkyxVectorOfCardinal> v = TkyxVectorOfCardinal::CoCreate({1u, 2u, 3u, 4u});
  // A length of 0 is refused here, while windows over double vectors accept it.
  EXPECT_THROW(TkyxVectorOfCardinal::CoCreateWindow(v, 1, 0), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfCardinal::CoCreateWindow(v, 3, 2), EAssertionFailed);
  const IRef<IkyxVectorOfCardinal> w = TkyxVectorOfCardinal::CoCreateWindow(v, 1, 2);
  // The source is written after the window was made. Its index 1 is index 0 of the window, which
  // must therefore show 20.
  v.As<IkyxVectorOfCardinal_Buffer>()->PDataGet()[1] = 20u;
  v.reset();
  EXPECT_THAT(w->ToArray(), ElementsAre(20u, 3u));
  EXPECT_EQ(w->IndexOf(3u), 1);
}

// --- Scalars -------------------------------------------------------------------------

TEST(kyxMath_Data_Double, ANaNScalarIsAValueNotEmptiness) {
  // NaN is stored like any other value. Emptiness is carried by the separate shared object that
  // Empty returns, and reading the value of that one raises an error.
  const IRef<IkyxDouble> nan = TkyxDouble::CoCreate(kDataNaN);
  EXPECT_FALSE(nan->IsEmptyGet());
  EXPECT_TRUE(std::isnan(nan->ValueGet()));
  EXPECT_EQ(TkyxDouble::CoCreate(-0.25)->ValueGet(), -0.25);

  EXPECT_EQ(TkyxDouble::Empty(), TkyxDouble::Empty());
  EXPECT_TRUE(TkyxDouble::Empty()->IsEmptyGet());
  EXPECT_EQ(MessageOfRaised<EkyxExpression_NotSupported>([] { TkyxDouble::Empty()->ValueGet(); }),
            "TkyxDouble_Empty.ValueGet not supported");
}

}  // namespace
}  // namespace kyx
