/*
 * Checks spectrum records, the per-channel set that holds them, and the reference buffers computed
 * from such sets and the stream parameters. ReferenceTestArgs holds one parameter set, so the same
 * values can go to Create and then to Match, with single arguments changed in between. Axes are
 * compared as objects and not by their values, so a case that expects a match has to share the
 * very same axis object. Frequency axes are computed on first request and then kept, which makes
 * the memory test depend on the order of its calls.
 */
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx::BufferClient_RTA {
namespace {

IRef<IkyxVectorOfComplex> ReferenceTestSpectrum(int32_t ACount, double AValue = 1.0) {
  return TkyxVectorOfComplex::CoCreateConst(AValue, 0.0, ACount);
}

// Returns a new object on every call, so two calls with the same arguments give equal values (0,
// 10, 20, 30 for a count of 4) but different identities. The matching tests rely on that
// difference.
IRef<IkyxVectorOfDouble> ReferenceTestAxis(int32_t ACount, double AStep = 10.0) {
  std::vector<double> values(ACount);
  for (int32_t i = 0; i < ACount; ++i) values[i] = i * AStep;
  return TkyxVectorOfDouble::CoCreate(values);
}

// Records the flag of each rebuild request in order of arrival, so a test can check both how many
// requests came and that they asked for a fresh start.
class ReferenceTestResetTarget : public _tBuffersResetTarget {
public:
  void BuffersResetRequest(bool AInit) override { Requests.push_back(AInit); }
  std::vector<bool> Requests;
};

// --- _tSpectrumData and _tSpectrumDataSet ---------------------------------------------

TEST(BufferClientSpectrumData, ValidWithOwnAxisOfEqualLengthOrOnAPowerOfTwoHalfSpectrum) {
  struct ValidCase {
    int32_t SpectrumLength;  // 0: none
    int32_t AxisLength;      // 0: none
    bool Valid;
  };
  // Without an own axis a spectrum needs a power of two plus one bins: 513 = 512 + 1 passes, while
  // 512 and 4 fail, and so does 1, since 1 - 1 = 0 is no power of two. With an own axis only equal
  // lengths count, so 4/4 and even 1/1 pass and 5/4 fails.
  const ValidCase cases[] = {{2, 0, true},  {3, 0, true},  {5, 0, true},  {513, 0, true}, {1, 0, false},
                             {4, 0, false}, {6, 0, false}, {512, 0, false}, {4, 4, true}, {7, 7, true},
                             {1, 1, true},  {5, 4, false}, {0, 5, false}, {0, 0, false}};
  for (const auto& c : cases) {
    const _tSpectrumData record = _tSpectrumData::Create(c.AxisLength > 0 ? ReferenceTestAxis(c.AxisLength) : nullptr,
                                                         c.SpectrumLength > 0 ? ReferenceTestSpectrum(c.SpectrumLength)
                                                                              : nullptr);
    EXPECT_EQ(record.IsValid(), c.Valid) << c.SpectrumLength << "/" << c.AxisLength;
    // Emptiness depends on the spectrum alone: the 0/5 case has an axis but still counts as empty,
    // and it is not valid either.
    EXPECT_EQ(record.IsEmpty(), c.SpectrumLength == 0) << c.SpectrumLength << "/" << c.AxisLength;
  }
  // The shared empty vectors count as none.
  EXPECT_TRUE(_tSpectrumData::Create(TkyxVectorOfDouble::Empty(), TkyxVectorOfComplex::Empty()).IsEmpty());
  // An empty axis vector must act like a null one. If it were taken as an own axis of length 0,
  // the lengths 0 and 9 would differ and the record would be refused.
  EXPECT_TRUE(_tSpectrumData::Create(TkyxVectorOfDouble::Empty(), ReferenceTestSpectrum(9)).IsValid());
  _tSpectrumData record = _tSpectrumData::Create(ReferenceTestAxis(3), ReferenceTestSpectrum(3));
  // Empty() is a command, not a query: it clears the record and drops the axis along with the
  // spectrum. IsEmpty() is the query.
  record.Empty();
  EXPECT_TRUE(record.IsEmpty());
  EXPECT_FALSE(record.Frequencies);
}

TEST(BufferClientSpectrumData, SetReplacesRemovesAndAsksForAFreshRebuildAfterEveryChange) {
  _tSpectrumDataSet set;
  ReferenceTestResetTarget target;
  set.FTarget = &target;
  // Reading a channel that was never set gives an empty record instead of failing, so callers can
  // ask for any channel without checking first.
  EXPECT_TRUE(set.ItemGet(3).IsEmpty());

  const auto first = ReferenceTestSpectrum(5, 1.0);
  const auto second = ReferenceTestSpectrum(5, 2.0);
  set.ItemSet(3, _tSpectrumData::Create(nullptr, first));
  EXPECT_TRUE(set.ItemGet(3).Spectrum == first);
  set.ItemSet(3, _tSpectrumData::Create(nullptr, second));
  EXPECT_TRUE(set.ItemGet(3).Spectrum == second);
  set.ItemSet(1, _tSpectrumData::Create(ReferenceTestAxis(4), ReferenceTestSpectrum(4)));
  EXPECT_EQ(set.CountGet(), 2);
  // The sum does not depend on the iteration order: channels 3 and 1 give 4 only if both are
  // visited once.
  int32_t channelSum = 0;
  for (const auto& [channel, record] : set) {
    channelSum += channel;
    EXPECT_TRUE(record.IsValid());
  }
  EXPECT_EQ(channelSum, 4);

  // Storing an empty record removes the channel's entry, so the count falls from 2 to 1 rather
  // than keeping an empty placeholder.
  set.ItemSet(3, _tSpectrumData{});
  EXPECT_TRUE(set.ItemGet(3).IsEmpty());
  EXPECT_EQ(set.CountGet(), 1);
  // Every change (a new spectrum on the same axis included) asks for a
  // rebuild from a fresh list: reusing channel buffers would keep the old
  // spectrum, since only axis identities are compared.
  EXPECT_EQ(target.Requests, std::vector<bool>({true, true, true, true}));

  // An invalid record is refused: nothing changes, nobody is told.
  EXPECT_THROW(set.ItemSet(1, _tSpectrumData::Create(nullptr, ReferenceTestSpectrum(4))), EAssertionFailed);
  // The earlier record of channel 1, four bins with its own axis, is still in place, so the
  // validity check has to come before anything is overwritten.
  EXPECT_EQ(set.ItemGet(1).Spectrum->DimentionGet(), 4);
  EXPECT_TRUE(set.ItemGet(1).Frequencies);
  EXPECT_EQ(target.Requests.size(), 4u);

  // A set without a target must still accept changes; here the last entry goes and nobody is
  // notified.
  set.FTarget = nullptr;
  set.ItemSet(1, _tSpectrumData{});
  EXPECT_EQ(set.CountGet(), 0);
}

TEST(BufferClientSpectrumData, SetsMatchByIdentityOfTheirAxes) {
  const auto axis = ReferenceTestAxis(4);
  _tSpectrumDataSet set;
  set.ItemSet(0, _tSpectrumData::Create(axis, ReferenceTestSpectrum(4, 1.0)));
  set.ItemSet(1, _tSpectrumData::Create(nullptr, ReferenceTestSpectrum(5)));  // no own axis: never counts

  // The spectrum values differ (7.0 against 1.0), but channel and axis object are the same, and
  // only these two decide the match.
  _tSpectrumDataSet::tItems same{{0, _tSpectrumData::Create(axis, ReferenceTestSpectrum(4, 7.0))}};
  EXPECT_TRUE(set.Match(&same));
  _tSpectrumDataSet::tItems equalButDistinct{{0, _tSpectrumData::Create(ReferenceTestAxis(4), ReferenceTestSpectrum(4))}};
  EXPECT_FALSE(set.Match(&equalButDistinct));
  _tSpectrumDataSet::tItems otherChannel{{2, _tSpectrumData::Create(axis, ReferenceTestSpectrum(4))}};
  EXPECT_FALSE(set.Match(&otherChannel));
  // The comparison has to work in both directions: every axis of the set is found here, yet the
  // additional own axis on channel 5 must still break the match.
  _tSpectrumDataSet::tItems extra = same;
  extra.emplace(5, _tSpectrumData::Create(ReferenceTestAxis(2), ReferenceTestSpectrum(2)));
  EXPECT_FALSE(set.Match(&extra));
  _tSpectrumDataSet::tItems none;
  EXPECT_FALSE(set.Match(&none));
  // A null argument to the member Match is accepted although the set holds an own axis, while the
  // empty map just above is refused. The static form with a null first argument acts like a set
  // without own axes: it matches none and differs from same.
  EXPECT_TRUE(set.Match(nullptr));

  EXPECT_TRUE(_tSpectrumDataSet::Match(nullptr, nullptr));
  EXPECT_TRUE(_tSpectrumDataSet::Match(nullptr, &none));
  EXPECT_FALSE(_tSpectrumDataSet::Match(nullptr, &same));
}

// --- _tReferenceBuffers ---------------------------------------------------------------

// The fourteen arguments of Create and Match, so that a case can change one.
struct ReferenceTestArgs {
  uint32_t SampleRate = 48000;
  int32_t Acquision = 1000;
  int32_t Scope = 600;
  int32_t Pretrigger = 100;
  // Plain pointers, here and in ImpedanceRefs: the struct does not own the sets, so they must
  // outlive every Create and MatchOf call made with it. Null stands for no set.
  const _tSpectrumDataSet* Corrections = nullptr;
  double THD_MainFrequency = 1000.0;
  TkyxRange<double> THD_Range;
  double R_cal_input = 600.0;
  double R_sense = 8.0;
  const _tSpectrumDataSet* ImpedanceRefs = nullptr;
  int32_t IRW_TimeWindow = 0;
  int32_t IRW_Pretriggering = 0;
  int32_t PeakAbsFS = 0;
  int32_t PeakAbs = 0;

  // Create and MatchOf pass the same fields in the same order. Keep them in step when a parameter
  // is added, or an unchanged argument set would no longer be compared with what it was built
  // from.
  std::unique_ptr<_tReferenceBuffers> Create() const {
    return _tReferenceBuffers::Create(SampleRate, Acquision, Scope, Pretrigger, Corrections, THD_MainFrequency,
                                      THD_Range, R_cal_input, R_sense, ImpedanceRefs, IRW_TimeWindow,
                                      IRW_Pretriggering, PeakAbsFS, PeakAbs);
  }
  bool MatchOf(const _tReferenceBuffers& AReference) const {
    return AReference.Match(SampleRate, Acquision, Scope, Pretrigger, Corrections, THD_MainFrequency, THD_Range,
                            R_cal_input, R_sense, ImpedanceRefs, IRW_TimeWindow, IRW_Pretriggering, PeakAbsFS,
                            PeakAbs);
  }
};

// Channel 0 with its own axis AAxis, channel 1 on the full acquisition axis
// of 1000 samples.
void ReferenceTestCorrectionsFill(_tSpectrumDataSet& ASet, const IRef<IkyxVectorOfDouble>& AAxis) {
  ASet.ItemSet(0, _tSpectrumData::Create(AAxis, ReferenceTestSpectrum(AAxis->DimentionGet())));
  // 1000 samples are transformed with an FFT of 1024 points, which gives 1024/2 + 1 = 513 bins.
  // That length is also valid for a record without an own axis.
  ASet.ItemSet(1, _tSpectrumData::Create(nullptr, ReferenceTestSpectrum(513)));
}

// One argument changed, for a table of cases.
struct ReferenceTestChange {
  const char* What;
  std::function<void(ReferenceTestArgs&)> Change;
};

// The ASSERT macros leave only this helper, not the calling test, so the caller goes on with its
// next check after a null axis or a wrong length. They also require the helper to return void.
void ReferenceTestExpectAxis(const IRef<IkyxVectorOfDouble>& AAxis, int32_t ACount,
                             const std::function<double(int32_t)>& AValue, const std::string& AWhat) {
  ASSERT_TRUE(AAxis) << AWhat;
  ASSERT_EQ(AAxis->DimentionGet(), ACount) << AWhat;
  for (int32_t i = 0; i < ACount; ++i) EXPECT_NEAR(AAxis->ElementGet(i), AValue(i), 1e-9) << AWhat << " " << i;
}

// Gives the address of the first element, which the tests only compare: a view that skips one
// element must start exactly one double after its full axis.
const double* ReferenceTestDataOf(const IRef<IkyxVectorOfDouble>& AVector) {
  return AVector.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
}

TEST(BufferClientReferenceBuffers, TimeAxesCountFromTheTriggerAndEndTheScopeAtZero) {
  ReferenceTestArgs args;
  args.IRW_TimeWindow = 10;
  args.IRW_Pretriggering = 3;
  args.PeakAbsFS = 5;
  args.PeakAbs = 7;
  const auto reference = args.Create();
  const double fs = 48000.0;
  // Sample 100, the pretrigger count, lies at time zero, so the axis runs from -100/48000 s to
  // 899/48000 s. The scope axis below ends at zero instead and starts at -599/48000 s.
  ReferenceTestExpectAxis(reference->TimeWindow_AcquisionGet(), 1000, [&](int32_t i) { return (i - 100) / fs; },
                          "acquisition");
  ReferenceTestExpectAxis(reference->TimeWindow_ScopeGet(), 600, [&](int32_t i) { return (i - 599) / fs; }, "scope");
  // The pretrigger samples are added to the window: 10 + 3 = 13 values, from -3/48000 s to 9/48000
  // s.
  ReferenceTestExpectAxis(reference->IRW_TimeWindowGet(), 13, [&](int32_t i) { return (i - 3) / fs; }, "IRW");
  EXPECT_TRUE(reference->THD_MainFrequency__HzRangeGet() == TkyxRange<double>());
}

TEST(BufferClientReferenceBuffers, FrequencyAxesFollowTheirFFTSizesAndDropZeroAsViews) {
  struct AxesCase {
    int32_t Acquision;
    int32_t Scope;
    int32_t FullCount;     // M/2 + 1 of the acquisition FFT
    int32_t ScopeCount;    // M/2 + 1 of the scope FFT
    int32_t THDFullCount;  // FFTSizeOf/2 + 1
  };
  // Acquisition and scope lengths go up to the next power of two, at least 2: 4800 gives 8192 and
  // thus 4097 bins, and 1 gives 2 bins. The THD size goes to the nearest power instead: 700 falls
  // to 512 (257 bins), 4800 falls to 4096 (2049 bins), and 768, midway between 512 and 1024, goes
  // up (513 bins).
  const AxesCase cases[] = {{1000, 600, 513, 513, 513}, {700, 1, 513, 2, 257},   {1, 2, 2, 2, 1},
                            {2, 3, 2, 3, 2},            {768, 767, 513, 513, 513}, {4800, 4096, 4097, 2049, 2049}};
  for (const auto& c : cases) {
    ReferenceTestArgs args;
    args.Acquision = c.Acquision;
    args.Scope = c.Scope;
    args.Pretrigger = 0;
    const auto reference = args.Create();
    const double fs = 48000.0;
    const std::string what = std::to_string(c.Acquision) + "/" + std::to_string(c.Scope);
    // 513 bins mean 1024 points and a spacing of 48000/1024 = 46.875 Hz. A single bin would give a
    // size of 0 and a division of 0 by 0, so it uses 1 and yields 0 Hz.
    const auto bin = [fs](int32_t ABinCount) {
      // k·fs/M, M the FFT size of a half spectrum of ABinCount bins.
      const double size = ABinCount == 1 ? 1.0 : 2.0 * (ABinCount - 1);
      // Both values are captured by copy because the returned function is used after the outer
      // call has ended.
      return [fs, size](int32_t k) { return k * fs / size; };
    };
    const auto full = reference->FrequencyWindow_AcquisionFullGet();
    ReferenceTestExpectAxis(full, c.FullCount, bin(c.FullCount), what + " full");
    // Element 0 of the shortened axis is bin 1 of the full one, hence one value fewer and the
    // shift by one in the expected values.
    ReferenceTestExpectAxis(reference->FrequencyWindow_AcquisionGet(), c.FullCount - 1,
                            [&](int32_t k) { return bin(c.FullCount)(k + 1); }, what + " acquisition");
    ReferenceTestExpectAxis(reference->FrequencyWindow_ScopeFullGet(), c.ScopeCount, bin(c.ScopeCount),
                            what + " scope full");
    ReferenceTestExpectAxis(reference->FrequencyWindow_ScopeGet(), c.ScopeCount - 1,
                            [&](int32_t k) { return bin(c.ScopeCount)(k + 1); }, what + " scope");
    ReferenceTestExpectAxis(reference->FrequencyWindow_AcquisionTHDFullGet(), c.THDFullCount, bin(c.THDFullCount),
                            what + " THD full");
    ReferenceTestExpectAxis(reference->FrequencyWindow_AcquisionTHDGet(), c.THDFullCount - 1,
                            [&](int32_t k) { return bin(c.THDFullCount)(k + 1); }, what + " THD");
    // Computed once and kept; the 0 Hz-less axes share their full axis' storage.
    EXPECT_TRUE(reference->FrequencyWindow_AcquisionFullGet() == full) << what;
    EXPECT_TRUE(reference->FrequencyWindow_AcquisionGet() == reference->FrequencyWindow_AcquisionGet()) << what;
    EXPECT_EQ(ReferenceTestDataOf(reference->FrequencyWindow_AcquisionGet()), ReferenceTestDataOf(full) + 1) << what;
    EXPECT_EQ(ReferenceTestDataOf(reference->FrequencyWindow_ScopeGet()),
              ReferenceTestDataOf(reference->FrequencyWindow_ScopeFullGet()) + 1)
        << what;
    // With an acquisition of 1 sample the THD axis has only its 0 Hz bin. Nothing remains once
    // that is dropped, so there is no first element whose address could be compared.
    if (c.THDFullCount > 1) {
      EXPECT_EQ(ReferenceTestDataOf(reference->FrequencyWindow_AcquisionTHDGet()),
                ReferenceTestDataOf(reference->FrequencyWindow_AcquisionTHDFullGet()) + 1)
          << what;
    }
  }
}

TEST(BufferClientReferenceBuffers, CreateRefusesImpossibleParameters) {
  // In the last row the window and its pretrigger would add up to 10 - 20 = -10 samples, a length
  // no axis can have.
  const ReferenceTestChange cases[] = {
      {"sample rate 0", [](ReferenceTestArgs& a) { a.SampleRate = 0; }},
      {"acquisition 0", [](ReferenceTestArgs& a) { a.Acquision = 0; }},
      {"acquisition negative", [](ReferenceTestArgs& a) { a.Acquision = -4; }},
      {"scope 0", [](ReferenceTestArgs& a) { a.Scope = 0; }},
      {"IRW pretrigger without window", [](ReferenceTestArgs& a) { a.IRW_Pretriggering = 5; }},
      {"negative IRW pretrigger", [](ReferenceTestArgs& a) { a.IRW_TimeWindow = 10, a.IRW_Pretriggering = -20; }},
  };
  for (const auto& c : cases) {
    // Starting from fresh defaults for each row ties the exception to the one change made by that
    // row.
    ReferenceTestArgs args;
    c.Change(args);
    EXPECT_THROW(args.Create(), EAssertionFailed) << c.What;
  }
  // The smallest accepted set; an IRW window without pretrigger is fine.
  ReferenceTestArgs smallest;
  smallest.SampleRate = 1;
  smallest.Acquision = 1;
  smallest.Scope = 1;
  smallest.IRW_TimeWindow = 1;
  EXPECT_EQ(smallest.Create()->IRW_TimeWindowGet()->DimentionGet(), 1);
}

TEST(BufferClientReferenceBuffers, MatchAnswersFalseForEveryChangedArgument) {
  const auto axis = ReferenceTestAxis(4);
  _tSpectrumDataSet corrections;
  ReferenceTestCorrectionsFill(corrections, axis);
  _tSpectrumDataSet impedance;
  impedance.ItemSet(2, _tSpectrumData::Create(axis, ReferenceTestSpectrum(4)));

  ReferenceTestArgs base;
  base.Corrections = &corrections;
  base.ImpedanceRefs = &impedance;
  base.IRW_TimeWindow = 64;
  base.IRW_Pretriggering = 8;
  base.PeakAbsFS = 10;
  base.PeakAbs = 20;
  base.THD_Range = TkyxRange<double>::Create(900.0, 1100.0);
  const auto reference = base.Create();
  ASSERT_TRUE(base.MatchOf(*reference));

  // Same axis objects, other spectra; one record without own axis less:
  // still the same set.
  _tSpectrumDataSet sameAxes;
  sameAxes.ItemSet(0, _tSpectrumData::Create(axis, ReferenceTestSpectrum(4, 3.0)));
  _tSpectrumDataSet equalAxes;
  // Holds the same values 0, 10, 20, 30 on the same channel as the original set, but in another
  // axis object, so it must not match.
  equalAxes.ItemSet(0, _tSpectrumData::Create(ReferenceTestAxis(4), ReferenceTestSpectrum(4)));
  {
    ReferenceTestArgs args = base;
    args.Corrections = &sameAxes;
    // Adding 1e-13 to 1000.0 does give a different double, so this needs a comparison with a
    // tolerance. The table below changes the same field by 1e-9, which must already be noticed.
    args.THD_MainFrequency += 1e-13;
    args.R_sense -= 1e-13;
    EXPECT_TRUE(args.MatchOf(*reference));
  }

  // The impedance row reuses the very axis object of the original set, but on channel 0 instead of
  // 2, so it fails on the channel alone.
  const ReferenceTestChange cases[] = {
      {"sample rate", [](ReferenceTestArgs& a) { a.SampleRate = 44100; }},
      {"acquisition", [](ReferenceTestArgs& a) { a.Acquision = 1001; }},
      {"scope", [](ReferenceTestArgs& a) { a.Scope = 601; }},
      {"pretrigger", [](ReferenceTestArgs& a) { a.Pretrigger = 0; }},
      {"corrections", [&](ReferenceTestArgs& a) { a.Corrections = &equalAxes; }},
      {"corrections absent", [](ReferenceTestArgs& a) { a.Corrections = nullptr; }},
      {"fundamental", [](ReferenceTestArgs& a) { a.THD_MainFrequency += 1e-9; }},
      {"range from", [](ReferenceTestArgs& a) { a.THD_Range.From_ = 901.0; }},
      {"range to", [](ReferenceTestArgs& a) { a.THD_Range.To_ = 1101.0; }},
      {"range flags", [](ReferenceTestArgs& a) { a.THD_Range.flags = TkyxRangeFlags{rfRightOpen}; }},
      {"calibration input", [](ReferenceTestArgs& a) { a.R_cal_input = 601.0; }},
      {"sense resistor", [](ReferenceTestArgs& a) { a.R_sense = 8.1; }},
      {"impedance references", [&](ReferenceTestArgs& a) { a.ImpedanceRefs = &sameAxes; }},
      {"IRW window", [](ReferenceTestArgs& a) { a.IRW_TimeWindow = 65; }},
      {"IRW pretrigger", [](ReferenceTestArgs& a) { a.IRW_Pretriggering = 9; }},
      {"full-scale weighting", [](ReferenceTestArgs& a) { a.PeakAbsFS = 11; }},
      {"weighting", [](ReferenceTestArgs& a) { a.PeakAbs = 21; }},
  };
  for (const auto& c : cases) {
    ReferenceTestArgs args = base;
    c.Change(args);
    EXPECT_FALSE(args.MatchOf(*reference)) << c.What;
  }
}

TEST(BufferClientReferenceBuffers, WithoutIRWWindowTheAxisIsEmptyAndMatches) {
  ReferenceTestArgs args;
  const auto reference = args.Create();
  EXPECT_EQ(reference->IRW_TimeWindowGet()->DimentionGet(), 0);
  EXPECT_EQ(reference->IRW_Pretriggering__samplesGet(), 0);
  EXPECT_TRUE(args.MatchOf(*reference));
  // A negative window is "no window" as well.
  args.IRW_TimeWindow = -5;
  const auto negative = args.Create();
  EXPECT_EQ(negative->IRW_TimeWindowGet()->DimentionGet(), 0);
  // Asking with 0 must match a reference built with -5: both mean no window, and telling them
  // apart would cause a needless rebuild.
  args.IRW_TimeWindow = 0;
  EXPECT_TRUE(args.MatchOf(*negative));
}

TEST(BufferClientReferenceBuffers, KeepsOnlyTheCorrectionAxesItWasBuiltWith) {
  const auto axis = ReferenceTestAxis(4);
  _tSpectrumDataSet corrections;
  ReferenceTestCorrectionsFill(corrections, axis);
  ReferenceTestArgs args;
  args.Corrections = &corrections;
  const auto reference = args.Create();
  EXPECT_TRUE(reference->_FrequencyWindow_AcquisionCorrectedGet(0) == axis);
  // Channel 1 has no own axis and channel 7 was never set. Both give an empty vector rather than
  // null, so the result can be used without a null check.
  EXPECT_EQ(reference->_FrequencyWindow_AcquisionCorrectedGet(1)->DimentionGet(), 0);
  EXPECT_EQ(reference->_FrequencyWindow_AcquisionCorrectedGet(7)->DimentionGet(), 0);
  // A later change of the set does not reach the kept copy.
  corrections.ItemSet(0, _tSpectrumData{});
  EXPECT_TRUE(reference->_FrequencyWindow_AcquisionCorrectedGet(0) == axis);
  // The arguments still point to the changed set, which now has no own axis left, while the
  // reference keeps the one of channel 0. The mismatch tells the caller to rebuild.
  EXPECT_FALSE(args.MatchOf(*reference));
}

TEST(BufferClientReferenceBuffers, MemorySizeCountsTheAxesComputedSoFar) {
  ReferenceTestArgs args;
  args.Acquision = 4096;
  args.Scope = 1024;
  args.IRW_TimeWindow = 100;
  const auto reference = args.Create();
  // Must be measured before any frequency axis is requested, since the first request computes the
  // axis and adds to the size. Up to here the three time axes account for at least 5220 doubles.
  const int64_t atCreation = reference->MemSizeCalculate();
  EXPECT_GE(atCreation, int64_t(sizeof(_tReferenceBuffers)) + (4096 + 1024 + 100) * int64_t(sizeof(double)));

  const auto full = reference->FrequencyWindow_AcquisionFullGet();
  const auto view = reference->FrequencyWindow_AcquisionGet();
  const int64_t withAxes = reference->MemSizeCalculate();
  // Exactly the two axes just requested are added, 2049 bins and the view on 2048 of them; the
  // others have not been computed yet.
  EXPECT_EQ(withAxes - atCreation, full->MemSizeGet() + view->MemSizeGet());
  EXPECT_GE(full->MemSizeGet(), 2049 * int64_t(sizeof(double)));
  EXPECT_LT(view->MemSizeGet(), 2048 * int64_t(sizeof(double)));  // a view holds no elements
}

TEST(BufferClientReferenceBuffers, MultitoneDescriptionIsKeptAndItsTonesLieBelowHalfTheSampleRate) {
  ReferenceTestArgs args;
  const auto reference = args.Create();
  const auto bmh = reference->ZUQ_BMHGet();
  ASSERT_TRUE(bmh);
  EXPECT_TRUE(reference->ZUQ_BMHGet() == bmh);
  const auto axis = reference->FrequencyWindow_ZUQGet();
  ASSERT_GT(axis->DimentionGet(), 0);
  EXPECT_GT(axis->ElementGet(0), 0.0);
  // 24000 Hz is half of the default sample rate of 48000. Only the first and last tones are
  // checked, which bounds those between them as long as the axis ascends.
  EXPECT_LT(axis->ElementGet(axis->DimentionGet() - 1), 24000.0);
}

}  // namespace
}  // namespace kyx::BufferClient_RTA
