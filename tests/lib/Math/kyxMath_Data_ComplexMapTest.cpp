// Complex vectors, maps and the part views over both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/Math/kyxMath_Data.h"
#include "tests/lib/Math/kyxMath_DataTestUtil.h"

namespace kyx {
namespace {

using test::MessageOfRaised;
using ::testing::ElementsAre;

constexpr double kComplexMapNaN = std::numeric_limits<double>::quiet_NaN();

// For a complex vector or a window this is its live memory, so writes through the pointer change
// what the vector returns.
TkyxComplexRecord* ComplexMapBufferOf(const IRef<IkyxVectorOfComplex>& AVector) {
  return AVector.As<IkyxVectorOfComplex_Buffer>()->PDataGet();
}

// For a part view or a map column the pointer leads to a copy made on the first request, so writes
// through it do not reach the complex vector or the map.
double* ComplexMapBufferOf(const IRef<IkyxVectorOfDouble>& AVector) {
  return AVector.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
}

// --- Complex vectors ------------------------------------------------------------------

TEST(kyxMath_Data_VectorOfComplex, BuiltFromPartArraysAndReadByPart) {
  // The first array holds the real parts and the second the imaginary ones, so element 1 is 2 +
  // 4i.
  const IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreate(std::vector<double>{1, 2}, std::vector<double>{3, 4});
  EXPECT_FALSE(z->IsEmptyGet());
  EXPECT_EQ(z->DimentionGet(), 2);
  EXPECT_EQ(z->ElementGet(1).Re, 2.0);
  EXPECT_EQ(z->ElementGet(1).Im, 4.0);
  EXPECT_EQ(z->Element_ReGet(0), 1.0);
  EXPECT_EQ(z->Element_ImGet(0), 3.0);
  EXPECT_EQ(z->Element_PartGet(kyxcpImaginary, 1), 4.0);
  EXPECT_EQ(z->ReGet()->ElementGet(0), 1.0);
  EXPECT_EQ(z->ImGet()->ElementGet(1), 4.0);

  // Both indices lie just outside a dimension of 2. The part view has to refuse them with the same
  // message as the vector itself.
  for (int32_t index : {-1, 2}) {
    EXPECT_EQ(MessageOfRaised<ERangeError>([&] { z->ElementGet(index); }), "Index out of bounds");
    EXPECT_THROW(z->Element_ReGet(index), ERangeError);
    EXPECT_THROW(z->Element_ImGet(index), ERangeError);
    EXPECT_THROW(z->Element_PartGet(kyxcpReal, index), ERangeError);
    EXPECT_EQ(MessageOfRaised<ERangeError>([&] { z->ReGet()->ElementGet(index); }), "Index out of bounds");
  }
  // The two arrays are paired by index, so different lengths are refused.
  EXPECT_THROW(TkyxVectorOfComplex::CoCreate(std::vector<double>{1, 2}, std::vector<double>{1}), EAssertionFailed);
}

TEST(kyxMath_Data_VectorOfComplex, FactoriesOfNothingGiveTheSharedEmptyVector) {
  const IRef<IkyxVectorOfComplex> empty = TkyxVectorOfComplex::Empty();
  EXPECT_EQ(TkyxVectorOfComplex::CoCreateConst(1, 2, 0), empty);
  EXPECT_EQ(TkyxVectorOfComplex::CoCreateConst(1, 2, -1), empty);
  // Empty arrays behave as for double and cardinal vectors.
  EXPECT_EQ(TkyxVectorOfComplex::CoCreate(std::vector<double>{}, std::vector<double>{}), empty);
  EXPECT_EQ(TkyxVectorOfComplex::CoCreate(std::span<const TkyxComplexRecord>{}), empty);
  const TkyxComplexRecord one(1, 1);
  // A raw pointer with a count of 0 asserts, while an empty span gives the shared empty vector.
  EXPECT_THROW(TkyxVectorOfComplex::CoCreate(&one, 0), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfComplex::CoCreateBuffer(0), EAssertionFailed);
}

TEST(kyxMath_Data_VectorOfComplex, FactoriesCopyRecords) {
  std::vector<TkyxComplexRecord> records{{1, -1}, {2, -2}};
  const IRef<IkyxVectorOfComplex> a = TkyxVectorOfComplex::CoCreate(records.data(), 2);
  const IRef<IkyxVectorOfComplex> b = TkyxVectorOfComplex::CoCreate({TkyxComplexRecord(5, 6)});
  // The array is changed after the vector was built from it; the 1 read back below shows that the
  // records were copied.
  records[0].Re = 100;
  EXPECT_EQ(a->ElementGet(0).Re, 1.0);
  EXPECT_EQ(b->ElementGet(0).Im, 6.0);
  const IRef<IkyxVectorOfComplex> c = TkyxVectorOfComplex::CoCreateConst(0.5, -0.5, 3);
  EXPECT_EQ(c->ElementGet(2).Im, -0.5);
  EXPECT_EQ(TkyxVectorOfComplex::CoCreateBuffer(2)->ElementGet(1).Re, 0.0);
  // Three records of two 8-byte doubles make 48 bytes, the least that has to be reported.
  EXPECT_GE(c->MemSizeGet(), 48);
}

TEST(kyxMath_Data_VectorOfComplex, CopyAndLoadChecks) {
  const IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreateConst(1, 2, 4);
  // The last of four equal elements is made different, so copying indices 2 and 3 must place the 7
  // in out[1].
  ComplexMapBufferOf(z)[3] = TkyxComplexRecord(7, 8);
  TkyxComplexRecord out[2];
  z->ElementsCopy(2, 2, out);
  EXPECT_EQ(out[1].Re, 7.0);
  EXPECT_THROW(z->ElementsCopy(0, 0, out), EAssertionFailed);
  EXPECT_THROW(z->ElementsCopy(3, 2, out), EAssertionFailed);

  const void* seen = nullptr;
  // For complex vectors this method passes a pointer and a count, as ElementsLoad2 does for
  // doubles, so the range is given in place and without a copy.
  z->ElementsLoad(3, 1, [&](const void* AFirst, int32_t ACount) {
    seen = AFirst;
    EXPECT_EQ(ACount, 1);
  });
  EXPECT_EQ(seen, ComplexMapBufferOf(z) + 3);
  EXPECT_THROW(z->ElementsLoad(0, 1, nullptr), EAssertionFailed);
  // The end would be 2 + 3 = 5, past the four elements.
  EXPECT_THROW(z->ElementsLoad(2, 3, [](const void*, int32_t) {}), EAssertionFailed);
  EXPECT_THROW(z->ElementsLoad(0, -1, [](const void*, int32_t) {}), EAssertionFailed);
}

TEST(kyxMath_Data_VectorOfComplex, WindowSharesMemoryAndMayBeEmpty) {
  IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreate(std::vector<double>{1, 2, 3}, std::vector<double>{4, 5, 6});
  const IRef<IkyxVectorOfComplex> w = TkyxVectorOfComplex::CoCreateWindow(z, 1, 2);
  // Starting at the end of the source is allowed because the length is 0.
  const IRef<IkyxVectorOfComplex> none = TkyxVectorOfComplex_Window::CoCreate(z, 3, 0);
  EXPECT_EQ(none->DimentionGet(), 0);
  EXPECT_FALSE(none->IsEmptyGet());
  EXPECT_EQ(ComplexMapBufferOf(w), ComplexMapBufferOf(z) + 1);
  // Index 0 of the window is index 1 of z, whose imaginary part was 5. The new value is read only
  // after z has been released, so the window alone must hold the memory.
  ComplexMapBufferOf(w)[0].Im = -5;
  z.reset();
  EXPECT_EQ(w->ElementGet(0).Im, -5.0);
  EXPECT_THAT(w->ReGet()->ToArray(), ElementsAre(2.0, 3.0));
  // The check uses the window's own dimension of 2, and 1 + 2 = 3 is past it.
  EXPECT_THROW(TkyxVectorOfComplex::CoCreateWindow(w, 1, 2), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfComplex::CoCreateWindow(w, 0, -1), EAssertionFailed);
  EXPECT_THROW(TkyxVectorOfComplex::CoCreateWindow(TkyxVectorOfComplex::Empty(), 0, 0), EkyxExpression_NotSupported);
}

// --- Part views ---------------------------------------------------------------------

TEST(kyxMath_Data_PartView, IsTheSameObjectAndKeepsTheComplexVectorAlive) {
  IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreate(std::vector<double>{1, 2}, std::vector<double>{3, 4});
  const IRef<IkyxVectorOfDouble> re = z->ReGet();
  // Repeated requests return the same view, so a caller may compare the references and gets the
  // peaks that were already kept.
  EXPECT_EQ(z->ReGet(), re);
  EXPECT_EQ(z->PartGet(kyxcpReal), re);
  EXPECT_EQ(z->ImGet(), z->PartGet(kyxcpImaginary));
  EXPECT_NE(z->ImGet(), re);
  EXPECT_FALSE(re->IsEmptyGet());
  EXPECT_EQ(re->DimentionGet(), 2);
  // Without this interface there is no PeaksInvalidate to call on a view, so its peaks cannot be
  // refreshed that way.
  EXPECT_FALSE(re.As<IkyxVector_PeaksSupport>());

  z.reset();  // only the view is held now (checked under AddressSanitizer)
  EXPECT_THAT(re->ToArray(), ElementsAre(1.0, 2.0));
}

// One view can give three different answers after its source changes. ElementGet reads the complex
// vector every time, the peaks stay as first computed, and the buffer is a copy made once. After
// the write below, element 0 reads 10, the maximum is still 2 and the copy still holds 1.
TEST(kyxMath_Data_PartView, ReadsLiveButCachesPeaksAndCopiesItsBufferOnce) {
  const IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreate(std::vector<double>{1, 2}, std::vector<double>{3, 4});
  const IRef<IkyxVectorOfDouble> re = z->ReGet();
  // Asking for the maximum before the write is what fixes the peaks at the old contents.
  EXPECT_EQ(re->MaxGet().Value, 2.0);
  double* copy = ComplexMapBufferOf(re);
  EXPECT_EQ(copy[1], 2.0);
  // Measured once the copy exists, so it includes the two doubles, 16 bytes. The same size later
  // on shows that no second copy was added.
  const int64_t sizeWithBuffer = re->MemSizeGet();

  ComplexMapBufferOf(z)[0].Re = 10.0;
  EXPECT_EQ(re->ElementGet(0), 10.0);      // live read
  EXPECT_EQ(re->MaxGet().Value, 2.0);      // peaks read before stay
  EXPECT_EQ(copy[0], 1.0);                 // the copy taken before stays
  EXPECT_EQ(ComplexMapBufferOf(re), copy);           // and is not taken again
  copy[1] = -1.0;
  EXPECT_EQ(z->ElementGet(1).Re, 2.0);     // writes into the copy stay there
  EXPECT_EQ(re->MemSizeGet(), sizeWithBuffer);
  EXPECT_GE(sizeWithBuffer, 16);
}

TEST(kyxMath_Data_PartView, PeaksOfOneElementAndOfNaNParts) {
  const IRef<IkyxVectorOfComplex> one = TkyxVectorOfComplex::CoCreateConst(-3.0, 1.0, 1);
  EXPECT_EQ(one->ReGet()->MinGet().Value, -3.0);
  EXPECT_EQ(one->ReGet()->MinGet().Index, 0u);

  // In the real part the NaN at index 0 is skipped, the 4 at indices 1 and 3 is reported at the
  // lower one, and -1 at index 2 is the minimum. The imaginary part has no number at all and falls
  // back to 0.
  const IRef<IkyxVectorOfComplex> z =
      TkyxVectorOfComplex::CoCreate(std::vector<double>{kComplexMapNaN, 4.0, -1.0, 4.0}, std::vector<double>{kComplexMapNaN, kComplexMapNaN, kComplexMapNaN, kComplexMapNaN});
  EXPECT_EQ(z->ReGet()->MaxGet().Index, 1u);
  EXPECT_EQ(z->ReGet()->MinGet().Index, 2u);
  EXPECT_EQ(z->ImGet()->MaxGet().Value, 0.0);  // all NaN
  TkyxVectorOfDoubleElementRecord min{}, max{};
  // Unlike plain vectors, a one-element range is scanned, so a NaN is skipped.
  z->ReGet()->PeaksCalculate(min, max, 0, 0);
  EXPECT_EQ(min.Value, 0.0);
  // Only indices 2 and 3 are scanned, but the reported index still counts from the start of the
  // vector, so the 4 is at 3 and not at 1.
  z->ReGet()->PeaksCalculate(min, max, 2, -1);
  EXPECT_EQ(min.Value, -1.0);
  EXPECT_EQ(max.Index, 3u);
  // The start equals the dimension of 4, so there is no element to scan; the next call has its
  // bounds reversed.
  EXPECT_THROW(z->ReGet()->PeaksCalculate(min, max, 4, -1), EAssertionFailed);
  EXPECT_THROW(z->ReGet()->PeaksCalculate(min, max, 2, 1), EAssertionFailed);

  double lo = 0.0, hi = 0.0;
  // The starting range of 0 to 0 is widened on both sides, to -1 and 4.
  EXPECT_TRUE(z->ReGet()->MinMaxGet(lo, hi));
  EXPECT_EQ(lo, -1.0);
  EXPECT_EQ(hi, 4.0);
}

TEST(kyxMath_Data_PartView, CopiesConversionsAndText) {
  const IRef<IkyxVectorOfComplex> z =
      TkyxVectorOfComplex::CoCreate(std::vector<double>{9.0, 8.0}, std::vector<double>{1.5, -0.5});
  const IRef<IkyxVectorOfDouble> im = z->ImGet();
  int32_t ints[2] = {};
  // Both values are halves and go to the even neighbour: 1.5 to 2 and -0.5 to 0.
  im->ElementsCopy_ToInteger(0, 2, ints);
  EXPECT_THAT(ints, ElementsAre(2, 0));
  double doubles[1] = {};
  im->ElementsCopy(1, 1, doubles);
  EXPECT_EQ(doubles[0], -0.5);
  // The end would be 1 + 2 = 3, past the two elements.
  EXPECT_THROW(im->ElementsCopy(1, 2, doubles), EAssertionFailed);
  EXPECT_THROW(im->ElementsCopy_ToInteger(0, 0, ints), EAssertionFailed);
  EXPECT_EQ(im->ToString(TFormatSettings::Invariant(), ";"), "1.500000000000;-0.500000000000");
  EXPECT_TRUE(TkyxVectorOfComplex::CoCreateConst(2, 3, 2)->ImGet()->IsConst(3.0));
  EXPECT_FALSE(z->ReGet()->IsConst(9.0));
}

// A part view offers the interface of a double vector but supports only some of it. Code that may
// be given a view has to read it with ElementGet, ElementsCopy or ToArray, since comparing and
// loading raise errors.
TEST(kyxMath_Data_PartView, ComparisonAndLoadingAreNotImplemented) {
  const IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreateConst(1, 2, 2);
  const IRef<IkyxVectorOfDouble> im = z->ImGet();
  const double values[1] = {1};
  EXPECT_EQ(MessageOfRaised<EkyxNotImplemented>([&] { im->Compare(im, 0); }),
            "TkyxVectorOfComplex_Part_VectorOfDouble_ComObject.Compare not implemented");
  EXPECT_THROW(im->CompareArray(values, 1, 0), EkyxNotImplemented);
  EXPECT_THROW(im->ElementsLoad(0, 1, [](const std::vector<double>&) {}), EkyxNotImplemented);
  EXPECT_THROW(im->ElementsLoad2(0, 1, [](const void*, int32_t) {}), EkyxNotImplemented);
}

// A view over no elements still answers: dimension 0, peaks of 0, false from IsConst and an empty
// array. MinMaxGet returns false, which tells this apart from a real peak of 0.
TEST(kyxMath_Data_PartView, OfAnEmptyWindowHasNoPeaksAndNoBuffer) {
  const IRef<IkyxVectorOfComplex> none =
      TkyxVectorOfComplex::CoCreateWindow(TkyxVectorOfComplex::CoCreateConst(1, 1, 2), 2, 0);
  const IRef<IkyxVectorOfDouble> re = none->ReGet();
  EXPECT_EQ(re->DimentionGet(), 0);
  EXPECT_EQ(re->MaxGet().Value, 0.0);
  double lo = 1.0, hi = 1.0;
  EXPECT_FALSE(re->MinMaxGet(lo, hi));
  EXPECT_FALSE(re->IsConst(0.0));
  EXPECT_TRUE(re->ToArray().empty());
  // There is no element to point at, so the request for the buffer raises an error and does not
  // return null.
  EXPECT_EQ(MessageOfRaised<ERangeError>([&] { ComplexMapBufferOf(re); }), "Range check error");
}

TEST(kyxMath_Data_PartView, WindowOverAPartViewsItsBufferCopy) {
  IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreate(std::vector<double>{1, 2, 3}, std::vector<double>{4, 5, 6});
  // The window is laid over the view's buffer, which is a separate copy of 4, 5 and 6, and start 1
  // leaves 5 and 6. This copy must outlive the reference to z.
  const IRef<IkyxVectorOfDouble> w = TkyxVectorOfDouble::CoCreateWindow(z->ImGet(), 1, 2);
  z.reset();
  EXPECT_THAT(w->ToArray(), ElementsAre(5.0, 6.0));
}

// --- Maps ------------------------------------------------------------------------------

TEST(kyxMath_Data_MapOfCardinal, RecordsFromTwoArrays) {
  // The arrays are joined by index into the records (0, 4) and (4, 8), with the argument first.
  const IRef<IkyxMapOfCardinal> m = TkyxMapOfCardinal::CoCreate(std::vector<uint32_t>{0, 4}, std::vector<uint32_t>{4, 8});
  EXPECT_FALSE(m->IsEmptyGet());
  EXPECT_EQ(m->ElementCountGet(), 2);
  EXPECT_EQ(m->ArgGet(1), 4u);
  EXPECT_EQ(m->ValueGet(0), 4u);
  EXPECT_EQ(m->ElementGet(1).Arg, 4u);
  EXPECT_EQ(m->ElementGet(1).Value, 8u);
  // Two records of two 4-byte numbers make 16 bytes.
  EXPECT_GE(m->MemSizeGet(), 16);
  for (int32_t index : {-1, 2}) {
    // Maps raise the same exception type as vectors for a bad index, but with a different text, so
    // a handler should not depend on the message.
    EXPECT_EQ(MessageOfRaised<ERangeError>([&] { m->ArgGet(index); }), "Range check error");
    EXPECT_THROW(m->ValueGet(index), ERangeError);
    EXPECT_THROW(m->ElementGet(index), ERangeError);
  }
  // Cardinal maps do not offer their columns as vectors; their contents are read record by record.
  EXPECT_EQ(MessageOfRaised<EkyxExpression_NotImplemented>([&] { m->ArgsGet(); }),
            "TkyxMapOfCardinal.ArgsGet not implemented");
  EXPECT_EQ(MessageOfRaised<EkyxExpression_NotImplemented>([&] { m->ValuesGet(); }),
            "TkyxMapOfCardinal.ValuesGet not implemented");
  EXPECT_THROW(TkyxMapOfCardinal::CoCreate(std::vector<uint32_t>{1}, std::vector<uint32_t>{}), EAssertionFailed);
}

TEST(kyxMath_Data_MapOfCardinal, ZeroRecordsIsARealMapWithoutStorage) {
  const IRef<IkyxMapOfCardinal> fromArrays = TkyxMapOfCardinal::CoCreate(std::vector<uint32_t>{}, std::vector<uint32_t>{});
  // A map built from empty arrays is not the kind of object that IsEmptyGet reports, so its lack
  // of records shows only in ElementCountGet.
  EXPECT_FALSE(fromArrays->IsEmptyGet());
  EXPECT_EQ(fromArrays->ElementCountGet(), 0);
  // Without records the buffer address is null, so a caller has to look at the count before using
  // the pointer.
  EXPECT_EQ(fromArrays.As<IkyxMapOfCardinal_Buffer>()->PDataGet(), nullptr);
  EXPECT_EQ(TkyxMapOfCardinal::CoCreateBuffer(0)->ElementCountGet(), 0);

  const TkyxMapOfCardinalRecord record{1, 2};
  // A record pointer with a count of 0 raises an error, although two empty arrays and
  // CoCreateBuffer(0) are accepted.
  EXPECT_EQ(MessageOfRaised<ERangeError>([&] { TkyxMapOfCardinal::CoCreate(&record, 0); }), "Range check error");
}

TEST(kyxMath_Data_MapOfCardinal, BufferWritesReachTheMapAndFactoriesCopy) {
  const IRef<IkyxMapOfCardinal> m = TkyxMapOfCardinal::CoCreateBuffer(2);
  // The buffer is the map's own memory, so the record written here is what ArgGet returns next.
  m.As<IkyxMapOfCardinal_Buffer>()->PDataGet()[1] = TkyxMapOfCardinalRecord{7, 9};
  EXPECT_EQ(m->ArgGet(1), 7u);
  TkyxMapOfCardinalRecord records[2] = {{1, 2}, {3, 4}};
  const IRef<IkyxMapOfCardinal> copy = TkyxMapOfCardinal::CoCreate(records, 2);
  // The source record is changed after the copy was made, and the map must still return 4.
  records[1].Value = 0;
  EXPECT_EQ(copy->ValueGet(1), 4u);
}

TEST(kyxMath_Data_MapOfDouble, BuiltFromVectorsWithColumnViews) {
  IRef<IkyxMapOfDouble> m = TkyxMapOfDouble::CoCreate(TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2, 3}),
                                                      TkyxVectorOfDouble::CoCreate(std::vector<double>{10, 20, 30}));
  EXPECT_FALSE(m->IsEmptyGet());
  EXPECT_EQ(m->ElementCountGet(), 3);
  EXPECT_EQ(m->ArgGet(2), 3.0);
  EXPECT_EQ(m->Element_PartGet(kyxmpValue, 1), 20.0);
  EXPECT_EQ(m->ElementGet(0).Value, 10.0);

  const IRef<IkyxVectorOfDouble> values = m->ValuesGet();
  EXPECT_EQ(values->DimentionGet(), 3);
  EXPECT_EQ(values->MaxGet().Value, 30.0);
  EXPECT_EQ(values->MaxGet().Index, 2u);
  // The column is one object however it is requested, through ValuesGet or PartGet.
  EXPECT_EQ(m->PartGet(kyxmpValue), values);
  EXPECT_EQ(m->ArgsGet(), m->PartGet(kyxmpArg));
  EXPECT_THAT(m->ArgsGet()->ToArray(), ElementsAre(1.0, 2.0, 3.0));
  // Column reads fail as the map's own reads do.
  EXPECT_EQ(MessageOfRaised<ERangeError>([&] { values->ElementGet(3); }), "Range check error");
  EXPECT_EQ(MessageOfRaised<EkyxNotImplemented>([&] { values->Compare(values, 0); }),
            "TkyxMapOfDouble_Part_VectorOfDouble_ComObject.Compare not implemented");

  // The map's memory is written through its buffer; the column view's buffer is a copy.
  double* columnCopy = ComplexMapBufferOf(values);
  // The write reaches ElementGet, which reads the map each time, but not the column's copy taken
  // one line earlier, which still holds 10.
  m.As<IkyxMapOfDouble_Buffer>()->PDataGet()[0].Value = -1.0;
  EXPECT_EQ(values->ElementGet(0), -1.0);
  EXPECT_EQ(columnCopy[0], 10.0);

  m.reset();  // the column keeps the map alive, and goes with it (AddressSanitizer, LeakSanitizer)
  EXPECT_EQ(values->ElementGet(2), 30.0);
}

// The overloads differ on a count of zero. Two pointers with 0 give a map without records, while
// empty arrays and a record pointer with 0 raise a range error.
TEST(kyxMath_Data_MapOfDouble, FactoryTable) {
  const std::vector<double> args{1, 2}, vals{5, 6};
  EXPECT_EQ(TkyxMapOfDouble::CoCreate(args.data(), vals.data(), 2)->ValueGet(1), 6.0);
  EXPECT_EQ(TkyxMapOfDouble::CoCreate(args.data(), vals.data(), 0)->ElementCountGet(), 0);
  EXPECT_EQ(TkyxMapOfDouble::CoCreate(args, vals)->ArgGet(1), 2.0);
  // The first number is the argument and the second the value, so ValueGet returns 2.
  const TkyxMapOfDoubleRecord record{{{1.0, 2.0}}};
  EXPECT_EQ(TkyxMapOfDouble::CoCreate(&record, 1)->ValueGet(0), 2.0);

  EXPECT_EQ(MessageOfRaised<ERangeError>([] {
              TkyxMapOfDouble::CoCreate(std::vector<double>{}, std::vector<double>{});
            }),
            "Range check error");
  EXPECT_THROW(TkyxMapOfDouble::CoCreate(&record, 0), ERangeError);
  EXPECT_THROW(TkyxMapOfDouble::CoCreate(args, std::vector<double>{1}), EAssertionFailed);
  // The vectors are paired by index, so lengths of 3 and 4 are refused.
  EXPECT_THROW(TkyxMapOfDouble::CoCreate(TkyxVectorOfDouble::CoCreateConst(1, 3), TkyxVectorOfDouble::CoCreateConst(1, 4)),
               EAssertionFailed);
  EXPECT_THROW(TkyxMapOfDouble::CoCreate(IRef<IkyxVectorOfDouble>(), TkyxVectorOfDouble::CoCreateConst(1, 4)),
               EAssertionFailed);
  // The shared empty vector does not give out a buffer, so this fails with that refusal and not
  // with the range error of the empty arrays.
  EXPECT_THROW(TkyxMapOfDouble::CoCreate(TkyxVectorOfDouble::Empty(), TkyxVectorOfDouble::Empty()),
               EkyxExpression_NotSupported);
  for (int32_t index : {-1, 2}) EXPECT_THROW(TkyxMapOfDouble::CoCreate(args, vals)->ArgGet(index), ERangeError);
}

TEST(kyxMath_Data_MapOfDouble, ColumnOfAMapWithoutRecords) {
  // Null pointers are accepted because a count of 0 leaves nothing to read.
  const IRef<IkyxMapOfDouble> m = TkyxMapOfDouble::CoCreate(nullptr, nullptr, 0);
  const IRef<IkyxVectorOfDouble> args = m->ArgsGet();
  EXPECT_EQ(args->DimentionGet(), 0);
  // The peaks fall back to 0, while the reads of an element or of the buffer below raise errors,
  // so check the dimension before relying on this value.
  EXPECT_EQ(args->MinGet().Value, 0.0);
  EXPECT_THROW(args->ElementGet(0), ERangeError);
  EXPECT_THROW(ComplexMapBufferOf(args), ERangeError);
}

}  // namespace
}  // namespace kyx
