// The spectrum nodes against numpy/scipy (tests/reference/make_slotcalc.py,
// data/slotcalc_reference.txt) and against their known edge values.
#include "lib/MediaServer/kyxSlotCalc_Transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "tests/lib/MediaServer/kyxSlotCalc_TestZUQ.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using namespace TkyxSlotsCalc;
using TSpectrumD = TkyxDataSlotVectorOfDouble;
using TSpectrumC = TkyxDataSlotVectorOfComplex;
using TSpectrumLinkD = TkyxDataSlotLinkT<TSpectrumD>;
using TSpectrumLinkC = TkyxDataSlotLinkT<TSpectrumC>;
using TSpectrumDoubles = std::vector<double>;
using TSpectrumComplexes = std::vector<std::complex<double>>;

// --- The reference data -------------------------------------------------------------------------

using TSpectrumCase = std::map<std::string, TSpectrumDoubles>;

// A line "case NAME" opens a case, and each later line is a key followed by its numbers, stored
// under that case. Blank lines and "end" are skipped, and a key repeated within a case replaces
// the earlier values. The map is built once and never changed afterwards, so references into it
// stay valid for the whole run.
const std::map<std::string, TSpectrumCase>& SpectrumReference() {
  static const std::map<std::string, TSpectrumCase> reference = [] {
    std::map<std::string, TSpectrumCase> result;
    std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/slotcalc_reference.txt");
    // A missing file is recorded as a failure but does not stop the parsing. The map then stays
    // empty, and SpectrumCaseOf throws for whatever case is asked first.
    EXPECT_TRUE(file.good()) << "slotcalc_reference.txt missing";
    std::string line;
    std::string name;
    while (std::getline(file, line)) {
      std::istringstream in(line);
      std::string key;
      in >> key;
      if (key == "case") {
        in >> name;
      } else if (key != "end" && !key.empty()) {
        TSpectrumDoubles values;
        double v = 0;
        while (in >> v) values.push_back(v);
        result[name][key] = values;
      }
    }
    return result;
  }();
  return reference;
}

// Throws on an unknown name instead of returning an empty case, so a misspelt case cannot pass as
// a comparison of two empty vectors. A key missing inside a case is caught in the same way by the
// at() calls of the tests.
const TSpectrumCase& SpectrumCaseOf(const std::string& AName) {
  const auto& reference = SpectrumReference();
  const auto it = reference.find(AName);
  if (it == reference.end()) throw Exception("no reference case " + AName);
  return it->second;
}

// Complex data is stored as alternating real and imaginary parts: 1 2 3 4 becomes (1, 2) and (3,
// 4). The bound i + 1 keeps the read inside the vector, and an unpaired last value is dropped.
TSpectrumComplexes SpectrumComplexesOf(const TSpectrumDoubles& APairs) {
  TSpectrumComplexes result;
  for (size_t i = 0; i + 1 < APairs.size(); i += 2) result.emplace_back(APairs[i], APairs[i + 1]);
  return result;
}

// --- Slots and source nodes -----------------------------------------------------------------------

TSpectrumD* SpectrumSlotD(const TSpectrumDoubles& AValues, int64_t AStamp = 1000) {
  // The slot is raw and belongs to the calling test, which deletes it after releasing the nodes
  // that read it. The stamp set below marks the data as new; nodes pass it on to their outputs,
  // which is why several tests look for 1000 there.
  auto* slot = Create<TSpectrumD>(int32_t(AValues.size()));
  if (!AValues.empty()) std::copy(AValues.begin(), AValues.end(), slot->Buffer->PDataGet());
  slot->Updated(AStamp);
  return slot;
}

TSpectrumC* SpectrumSlotC(const TSpectrumComplexes& AValues, int64_t AStamp = 1000) {
  auto* slot = Create<TSpectrumC>(int32_t(AValues.size()));
  TkyxComplexRecord* p = slot->Buffer->PDataGet();
  for (size_t i = 0; i < AValues.size(); ++i) p[i] = TkyxComplexRecord(AValues[i].real(), AValues[i].imag());
  slot->Updated(AStamp);
  return slot;
}

// A slot without a buffer gives an empty vector, so a comparison fails on the size instead of
// dereferencing null.
TSpectrumDoubles SpectrumValuesOf(const TSpectrumD* ASlot) {
  const double* p = ASlot->Buffer ? ASlot->Buffer->PDataGet() : nullptr;
  return p ? TSpectrumDoubles(p, p + ASlot->Dimention()) : TSpectrumDoubles();
}

TSpectrumComplexes SpectrumValuesOf(const TSpectrumC* ASlot) {
  TSpectrumComplexes result;
  const TkyxComplexRecord* p = ASlot->Buffer ? ASlot->Buffer->PDataGet() : nullptr;
  for (int32_t i = 0; p && i < ASlot->Dimention(); ++i) result.emplace_back(p[i].Re, p[i].Im);
  return result;
}

// A head node that hands a raw slot on unchanged, so that chain nodes can be
// fed with arbitrary data.
template <class TSlot>
class TSpectrumSource : public _tProcessBaseT<TSlot, TSlot> {
public:
  // The output gets the input's dimension, which is what keeps the copy in Calculate within both
  // buffers.
  explicit TSpectrumSource(TSlot* AInput) : _tProcessBaseT<TSlot, TSlot>(AInput, AInput->Dimention(), nullptr) {}

protected:
  void Calculate() override {
    std::copy_n(this->FInput->Buffer->PDataGet(), this->FInput->Dimention(), this->FOutput->Buffer->PDataGet());
  }
};
using TSpectrumSourceD = TSpectrumSource<TSpectrumD>;
using TSpectrumSourceC = TSpectrumSource<TSpectrumC>;

template <class TNode, class... TArgs>
TNode* SpectrumSeized(TArgs&&... AArgs) {
  // The node is returned with one reference held by the test, to be given back with Release. The
  // reference counts checked below start from this one.
  TNode* node = Create<TNode>(std::forward<TArgs>(AArgs)...);
  Seize(node);
  return node;
}

// Tolerance: ARelative of the largest magnitude of the expected values.
template <class T>
void SpectrumExpectNear(const std::vector<T>& AActual, const std::vector<T>& AExpected, double ARelative,
                        const std::string& AWhat) {
  // A fatal assertion in here leaves this helper only; the calling test carries on with its next
  // statement. Comparing the sizes first keeps the element loop within both vectors.
  ASSERT_EQ(AActual.size(), AExpected.size()) << AWhat;
  double largest = 0;
  for (const T& v : AExpected) largest = std::max(largest, double(std::abs(v)));
  // One tolerance serves all elements: with a largest expected value of 200 and ARelative 1e-10,
  // even an expected 0 may be off by 2e-8. If everything expected is 0 the limit falls to
  // ARelative × 1e-300, in effect an exact comparison. A NaN fails, since it compares false with
  // any limit.
  const double tolerance = ARelative * std::max(largest, 1e-300);
  for (size_t i = 0; i < AActual.size(); ++i)
    ASSERT_LE(std::abs(AActual[i] - AExpected[i]), tolerance) << AWhat << " at " << i;
}

// --- Forward FFT ----------------------------------------------------------------------------------

TEST(kyxSlotCalc_Transforms, FFTSizeRuleAndLengths) {
  struct TCase {
    int32_t Signal, SizeMin, FFTSize, Bins;
  };
  // The size is the smallest power of two that holds both the signal and the minimum, and at least
  // 2; the bins number N/2 + 1. So 1025 samples need 2048 points and give 1025 bins, while 100
  // samples with a minimum of 64 need 128 and give 65. A signal that is already a power of two,
  // such as 1024, is not enlarged.
  for (const TCase& c : {TCase{960, 0, 1024, 513}, TCase{960, 4096, 4096, 2049}, TCase{1, 0, 2, 2},
                         TCase{0, 0, 2, 2}, TCase{1024, 0, 1024, 513}, TCase{1025, 0, 2048, 1025},
                         TCase{100, 64, 128, 65}}) {
    TSpectrumD* signal = SpectrumSlotD(TSpectrumDoubles(size_t(c.Signal), 0.25));
    auto* fft = SpectrumSeized<_tFFT>(signal, false, c.SizeMin, 0);
    EXPECT_EQ(fft->FFTSize(), c.FFTSize) << c.Signal << " " << c.SizeMin;
    EXPECT_EQ(fft->Output()->Dimention(), c.Bins) << c.Signal << " " << c.SizeMin;
    EXPECT_EQ(fft->InputWindow__samples(), c.Signal);
    Release(fft);
    delete signal;
  }
  // A negative length skips the lower limit of 2 that length 0 gets above: the result is 0, or the
  // minimum where one is given.
  EXPECT_EQ(_tFFT::FFTSizeOf(-1, 0), 0);
  EXPECT_EQ(_tFFT::FFTSizeOf(-1, 16), 16);

  // Windowed: the basis is the window; a longer signal is cut to it.
  const IRef<IkyxVectorOfDouble> window =
      TkyxVectorOfDouble::CoCreate(TkyxWindowFunctionGenerator::Blackman(4096, 0.16)->ToArray());
  // The window's 4096 points fix the FFT size in both cases. The shorter signal has all its 1000
  // samples transformed, while of the 5000 samples only 4096 are.
  for (const auto& [length, transformed] : {std::pair{1000, 1000}, std::pair{5000, 4096}}) {
    TSpectrumD* signal = SpectrumSlotD(TSpectrumDoubles(size_t(length), 0.5));
    auto* fft = _tFFT::CreateWindowed(signal, window, false, 0, 0);
    Seize(fft);
    EXPECT_EQ(fft->InputWindow__samples(), transformed);
    EXPECT_EQ(fft->FFTSize(), 4096);
    EXPECT_EQ(fft->Output()->Dimention(), 2049);
    Release(fft);
    delete signal;
  }
}

TEST(kyxSlotCalc_Transforms, FFTMatchesNumpy) {
  const IRef<IkyxVectorOfDouble> noWindow;
  for (const char* name : {"fft_960", "fft_100_min512", "fft_1", "fft_dc_shift", "fft_shift_negative",
                           "fft_window_short", "fft_window_long_dc", "fft_window_short_dc", "fft_window_padding"}) {
    const TSpectrumCase& c = SpectrumCaseOf(name);
    const TSpectrumDoubles& p = c.at("p");
    TSpectrumD* signal = SpectrumSlotD(c.at("x"));
    _tFFT* fft = nullptr;
    // Four parameters describe a transform without window: p[1] is the flag, p[2] the minimum
    // size, p[3] the shift. Otherwise p[1] is the window length, p[2] the padding period, p[3] the
    // flag and p[4] the shift. The positions differ between the two forms, so the length of p must
    // be tested before any of them is read.
    if (p.size() == 4) {
      fft = SpectrumSeized<_tFFT>(signal, p[1] != 0, int32_t(p[2]), int32_t(p[3]));
    } else {
      const IRef<IkyxVectorOfDouble> window =
          TkyxVectorOfDouble::CoCreate(TkyxWindowFunctionGenerator::Blackman(int32_t(p[1]), 0.16)->ToArray());
      fft = _tFFT::CreateWindowed(signal, window, p[3] != 0, int32_t(p[2]), int32_t(p[4]));
      Seize(fft);
    }
    // A node computes only while something watches its output. Without this link the check below
    // would return false and leave the output as it was.
    TSpectrumLinkC watch(fft->Output());
    EXPECT_TRUE(fft->OutdatedCheckProcess()) << name;
    SpectrumExpectNear(SpectrumValuesOf(fft->Output()), SpectrumComplexesOf(c.at("X")), 1e-10, name);
    EXPECT_EQ(fft->Output()->TSUpdated(), 1000);
    Release(fft);
    delete signal;
  }
}

TEST(kyxSlotCalc_Transforms, WindowedFFTRefusals) {
  TSpectrumD* signal = SpectrumSlotD(TSpectrumDoubles(400, 0.1));
  const IRef<IkyxVectorOfDouble> window =
      TkyxVectorOfDouble::CoCreate(TkyxWindowFunctionGenerator::Blackman(1024, 0.16)->ToArray());
  // Returns the text of the refusal. If the node is created after all, the placeholder text
  // contains neither expected phrase, so the search comes back with npos and the expectation
  // fails.
  const auto messageOf = [&](const IRef<IkyxVectorOfDouble>& AWindow) -> std::string {
    try {
      _tFFT::CreateWindowed(signal, AWindow, true, 480, 0);
    } catch (const EkyxNotSupported& E) {
      return E.Message();
    }
    return "(created)";
  };
  // The signal's 400 samples are also fewer than the padding period of 480, yet the message names
  // the missing window. With a window supplied, the same signal is refused for its length.
  EXPECT_NE(messageOf(IRef<IkyxVectorOfDouble>()).find("Padding_PeriodDuration in effect, but Window is not specified"),
            std::string::npos);
  EXPECT_NE(messageOf(window).find("Signal too short"), std::string::npos);
  EXPECT_THROW(Create<_tFFT>(static_cast<TSpectrumD*>(nullptr), false, 0, 0), EAssertionFailed);
  delete signal;
}

TEST(kyxSlotCalc_Transforms, RealNormalizeGivesSingleSidedAmplitudes) {
  TSpectrumDoubles x(1024);
  // Exactly 8 periods fit into the 1024 samples, so the cosine falls on bin 8 without leakage. The
  // raw transform holds 1024 × 0.5 = 512 at bin 0 and 1024 / 2 = 512 at bin 8. Normalizing must
  // therefore treat them differently: bin 0 is divided by N to give 0.5, bin 8 by N/2 to give 1.
  for (int i = 0; i < 1024; ++i) x[size_t(i)] = 0.5 + std::cos(2 * std::numbers::pi * 8 * i / 1024);
  TSpectrumD* signal = SpectrumSlotD(x);
  auto* fft = SpectrumSeized<_tFFT>(signal, false, 0, 0);
  auto* normalized = SpectrumSeized<_tFFTRealNormalize>(fft);
  TSpectrumLinkC watch(normalized->Output());
  // The forward FFT is never checked by the test itself; checking the watched node at the end of
  // the chain brings its input node up to date first.
  EXPECT_TRUE(normalized->OutdatedCheckProcess());
  const TSpectrumComplexes out = SpectrumValuesOf(normalized->Output());
  ASSERT_EQ(out.size(), 513u);
  EXPECT_NEAR(out[0].real(), 0.5, 1e-12);
  EXPECT_NEAR(std::abs(out[8]), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(out[7]) + std::abs(out[9]) + std::abs(out[512]), 0.0, 1e-12);
  Release(normalized);
  Release(fft);

  // Not a half spectrum: refused.
  TSpectrumC* four = SpectrumSlotC(TSpectrumComplexes(4));
  // Four bins would mean N = 2 × 3 = 6, which is no power of two. A half spectrum has 2, 3, 5, 9
  // and so on.
  auto* source = SpectrumSeized<TSpectrumSourceC>(four);
  EXPECT_THROW(Create<_tFFTRealNormalize>(source), EAssertionFailed);
  EXPECT_THROW(Create<_tHilbertFFT>(four, nullptr), EAssertionFailed);
  // The refused node left no reference behind: the remaining one is the test's own.
  EXPECT_EQ(source->RefCount(), 1);
  Release(source);
  delete four;
  delete signal;
}

// --- Inverse FFTs --------------------------------------------------------------------------------

TEST(kyxSlotCalc_Transforms, InverseFFTsMatchNumpy) {
  for (const char* name : {"ifft_half", "ifft_half_shift", "ifft_half_shift_negative", "ifft_full", "ifft_zerophase",
                           "ifftc_full", "ifftc_half"}) {
    const TSpectrumCase& c = SpectrumCaseOf(name);
    // The first parameter picks the node type, and with it the layout of the data. Kind 1 takes a
    // real spectrum, so S is read as plain numbers; the others read S as pairs. Only the complex
    // inverse also has pairs in y.
    const int kind = int(c.at("p")[0]);
    const int32_t window = int32_t(c.at("p")[1]);
    const int32_t shift = int32_t(c.at("p")[2]);
    if (kind == 1) {
      TSpectrumD* spectrum = SpectrumSlotD(c.at("S"));
      // The last argument is the node that computes the spectrum. It is null here because the
      // spectrum is a raw slot; the chains further down pass the preceding node so that one check
      // runs through all of them.
      auto* node = SpectrumSeized<_tIFFT_ZeroPhase>(spectrum, window, shift, nullptr);
      TSpectrumLinkD watch(node->Output());
      EXPECT_TRUE(node->OutdatedCheckProcess()) << name;
      SpectrumExpectNear(SpectrumValuesOf(node->Output()), c.at("y"), 1e-10, name);
      Release(node);
      delete spectrum;
    } else {
      TSpectrumC* spectrum = SpectrumSlotC(SpectrumComplexesOf(c.at("S")));
      if (kind == 0) {
        auto* node = SpectrumSeized<_tIFFT>(spectrum, window, shift, nullptr);
        TSpectrumLinkD watch(node->Output());
        EXPECT_TRUE(node->OutdatedCheckProcess()) << name;
        SpectrumExpectNear(SpectrumValuesOf(node->Output()), c.at("y"), 1e-10, name);
        Release(node);
      } else {
        auto* node = SpectrumSeized<_tIFFTC>(spectrum, window, shift, nullptr);
        TSpectrumLinkC watch(node->Output());
        EXPECT_TRUE(node->OutdatedCheckProcess()) << name;
        SpectrumExpectNear(SpectrumValuesOf(node->Output()), SpectrumComplexesOf(c.at("y")), 1e-10, name);
        Release(node);
      }
      delete spectrum;
    }
  }
}

TEST(kyxSlotCalc_Transforms, InverseFFTLengthsAndRefusals) {
  TSpectrumC* half = SpectrumSlotC(TSpectrumComplexes(513, {1.0, 0.0}));
  // From 513 bins N follows as 2 × 512 = 1024, and a window of 0 asks this real inverse for all N
  // samples. The complex inverse below does not treat 0 that way with the same spectrum: its
  // output has length 0.
  auto* whole = SpectrumSeized<_tIFFT>(half, 0, 0, nullptr);
  EXPECT_EQ(whole->FFTSize(), 1024);
  EXPECT_EQ(whole->Output()->Dimention(), 1024);
  Release(whole);
  try {
    Create<_tIFFT>(half, 2048, 0, nullptr);
    ADD_FAILURE() << "a window longer than N was taken";
  } catch (const EkyxNotSupported& E) {
    EXPECT_NE(E.Message().find("Window length too long"), std::string::npos) << E.Message();
  }
  TSpectrumC* full = SpectrumSlotC(TSpectrumComplexes(1024, {1.0, 0.0}));
  // 1024 is not of the form N/2 + 1 for a power of two N, so the slot is taken as a full spectrum
  // with N = 1024, not as a half spectrum of some longer transform.
  auto* fromFull = SpectrumSeized<_tIFFT>(full, 0, 0, nullptr);
  EXPECT_EQ(fromFull->FFTSize(), 1024);
  EXPECT_EQ(fromFull->Output()->Dimention(), 1024);
  Release(fromFull);

  // Output length 0 fails in the transform when computed, and the link
  // stays outdated, so the next check fails again.
  auto* empty = SpectrumSeized<_tIFFTC>(half, 0, 0, nullptr);
  EXPECT_EQ(empty->Output()->Dimention(), 0);
  TSpectrumLinkC watch(empty->Output());
  EXPECT_THROW(empty->OutdatedCheckProcess(), EAssertionFailed);
  EXPECT_THROW(empty->OutdatedCheckProcess(), EAssertionFailed);
  Release(empty);

  // A shift beyond N/2 fails when computed.
  auto* farShift = SpectrumSeized<_tIFFT>(half, 0, 513, nullptr);
  TSpectrumLinkD watchFar(farShift->Output());
  // With N = 1024 the largest shift is 512. The constructor accepts 513, and the refusal comes
  // with the first calculation, so the output must be watched for it to show.
  EXPECT_THROW(farShift->OutdatedCheckProcess(), EAssertionFailed);
  Release(farShift);
  delete full;
  delete half;
}

TEST(kyxSlotCalc_Transforms, InverseShiftPutsTimeZeroAtTheShiftAndTheForwardShiftUndoesIt) {
  // The spectrum of a unit impulse at time 0: all ones.
  TSpectrumC* impulse = SpectrumSlotC(TSpectrumComplexes(513, {1.0, 0.0}));
  // The inverse of a spectrum of ones is a single 1 at index 0. The shift of 100 moves it to index
  // 100 and leaves 100 samples ahead of it that must be zero.
  auto* ir = SpectrumSeized<_tIFFT>(impulse, 0, 100, nullptr);
  TSpectrumLinkD watch(ir->Output());
  ir->OutdatedCheckProcess();
  const TSpectrumDoubles y = SpectrumValuesOf(ir->Output());
  ASSERT_EQ(y.size(), 1024u);
  EXPECT_NEAR(y[100], 1.0, 1e-12);
  EXPECT_NEAR(*std::max_element(y.begin(), y.begin() + 100), 0.0, 1e-12);

  // A response with a pretrigger, transformed back with the negative shift,
  // is the original spectrum again (the impulse-response spectrum chain).
  const TSpectrumCase& c = SpectrumCaseOf("ifft_half");
  TSpectrumC* spectrum = SpectrumSlotC(SpectrumComplexesOf(c.at("S")));
  auto* withPretrigger = SpectrumSeized<_tIFFT>(spectrum, 0, 37, nullptr);
  // The forward node is given only the slot, not the node that fills it, so checking it does not
  // compute the inverse. The test has to do that itself beforehand.
  auto* back = SpectrumSeized<_tFFT>(withPretrigger->Output(), false, 0, -37);
  TSpectrumLinkC watchBack(back->Output());
  withPretrigger->OutdatedCheckProcess();
  // This link makes sure that the inverse's output is watched. The check after it then leaves the
  // response computed, whatever the first check did, and the forward transform has its data.
  TSpectrumLinkD watchIr(withPretrigger->Output());
  withPretrigger->OutdatedCheckProcess();
  back->OutdatedCheckProcess();
  SpectrumExpectNear(SpectrumValuesOf(back->Output()), SpectrumComplexesOf(c.at("S")), 1e-10, "round trip");
  Release(back);
  Release(withPretrigger);
  Release(ir);
  delete spectrum;
  delete impulse;
}

TEST(kyxSlotCalc_Transforms, HilbertSpectrumAndEnvelope) {
  TSpectrumComplexes x(513);
  // Every bin gets a different value with unequal parts, so a bin copied from the wrong place or
  // with its parts swapped would show.
  for (size_t k = 0; k < x.size(); ++k) x[k] = {1.0 + double(k), -0.5 * double(k)};
  TSpectrumC* spectrum = SpectrumSlotC(x);
  auto* analytic = SpectrumSeized<_tHilbertFFT>(spectrum, nullptr);
  TSpectrumLinkC watch(analytic->Output());
  analytic->OutdatedCheckProcess();
  const TSpectrumComplexes y = SpectrumValuesOf(analytic->Output());
  ASSERT_EQ(y.size(), 1024u);
  // Bins 0 and N/2 have no mirror bin at a negative frequency and are taken over as they are. Bins
  // 1 to 511 take on the share of their mirrors and double, for example (2, −0.5) at bin 1 becomes
  // (4, −1), and the mirrors themselves are zero. Doubling is exact in floating point, hence the
  // exact comparisons.
  EXPECT_EQ(y[0], x[0]);
  EXPECT_EQ(y[512], x[512]);
  for (size_t k = 1; k <= 511; ++k) ASSERT_EQ(y[k], 2.0 * x[k]) << k;
  for (size_t k = 513; k < 1024; ++k) ASSERT_EQ(y[k], std::complex<double>()) << k;
  Release(analytic);
  delete spectrum;

  // Signal -> FFT -> analytic spectrum -> complex inverse -> magnitude is
  // |scipy.signal.hilbert(x)|.
  for (const char* name : {"hilbert", "hilbert_shift"}) {
    const TSpectrumCase& c = SpectrumCaseOf(name);
    TSpectrumD* signal = SpectrumSlotD(c.at("x"));
    // Each node is handed its predecessor, so the single check of the envelope computes all four
    // in order. Only the last output is watched from the test, and the stamp of the signal must
    // still arrive there.
    auto* fft = SpectrumSeized<_tFFT>(signal, false, 0, 0);
    auto* hilbert = SpectrumSeized<_tHilbertFFT>(fft->Output(), fft);
    auto* inverse =
        SpectrumSeized<_tIFFTC>(hilbert->Output(), int32_t(c.at("p")[0]), int32_t(c.at("p")[1]), hilbert);
    auto* envelope = SpectrumSeized<_tComplexMagnitude>(inverse);
    TSpectrumLinkD watchEnvelope(envelope->Output());
    EXPECT_TRUE(envelope->OutdatedCheckProcess());
    SpectrumExpectNear(SpectrumValuesOf(envelope->Output()), c.at("y"), 1e-10, name);
    EXPECT_EQ(envelope->Output()->TSUpdated(), 1000);
    Release(envelope);
    Release(inverse);
    Release(hilbert);
    Release(fft);
    delete signal;
  }
}

// --- Element transforms and the spectrum composite -------------------------------------------------

TEST(kyxSlotCalc_Transforms, CompositeOutputsMatchNumpy) {
  const TSpectrumCase& c = SpectrumCaseOf("elements");
  TSpectrumC* spectrum = SpectrumSlotC(SpectrumComplexesOf(c.at("z")));
  auto* source = SpectrumSeized<TSpectrumSourceC>(spectrum);
  auto* sqr = SpectrumSeized<_tComplexSqr>(source);
  // The composite is a plain object that owns its nodes, not a counted node: it is deleted rather
  // than released. That happens before the test gives up its own reference to the source.
  auto* composite = new _tSpectrum__dB__deg(source);
  using K = _tSpectrum__dB__deg;
  const std::vector<std::pair<K::_tSpectrumSlotKind, const char*>> kinds{
      {K::sskMagnitude, "mag"},     {K::sskMagnitude__dB, "mag_db"},   {K::sskPhase, "phase"},
      {K::sskPhase__deg, "phase_deg"}, {K::sskPhaseUnwrapped, "unwrap"}, {K::sskPhaseUnwrapped__deg, "unwrap_deg"}};
  std::vector<std::unique_ptr<TSpectrumLinkD>> links;
  // Each kind needs a link of its own, since an output that neither the test nor a watched node
  // depends on is not computed.
  for (const auto& [kind, key] : kinds) links.push_back(std::make_unique<TSpectrumLinkD>(composite->SlotGet(kind)));
  TSpectrumLinkD watchSqr(sqr->Output());
  EXPECT_TRUE(composite->OutdatedCheckProcess());
  // This node stands beside the composite and is not served by the composite's check. It still
  // reports work of its own although the source they share is already up to date.
  EXPECT_TRUE(sqr->OutdatedCheckProcess());
  SpectrumExpectNear(SpectrumValuesOf(sqr->Output()), c.at("sqr"), 1e-10, "sqr");
  for (const auto& [kind, key] : kinds)
    SpectrumExpectNear(SpectrumValuesOf(composite->SlotGet(kind)), c.at(key), 1e-10, key);

  // The properties are the kinds' slots.
  EXPECT_EQ(composite->SlotGet(K::sskMagnitude), composite->Magnitude());
  EXPECT_EQ(composite->SlotGet(K::sskMagnitude__dB), composite->Magnitude__dB());
  EXPECT_EQ(composite->SlotGet(K::sskPhase), composite->Phase());
  EXPECT_EQ(composite->SlotGet(K::sskPhase__deg), composite->Phase__deg());
  EXPECT_EQ(composite->SlotGet(K::sskPhaseUnwrapped), composite->PhaseUnwrapped());
  EXPECT_EQ(composite->SlotGet(K::sskPhaseUnwrapped__deg), composite->PhaseUnwrapped__deg());

  // Known values: phases of (−1, 0), (0, −1), (1e-16, 1e-16); dB
  // of 1e-10 and 3e-10 (rows 0..5 of the data), of 1 and 0.1.
  const TSpectrumDoubles phase = SpectrumValuesOf(composite->Phase());
  // The negative real axis gives +π, not −π. Row 3 has equal parts of 1e-16, whose angle would be
  // π/4, but a value that small is given phase 0.
  EXPECT_EQ(phase[1], std::numbers::pi);
  EXPECT_EQ(phase[2], -std::numbers::pi / 2);
  EXPECT_EQ(phase[3], 0.0);
  const TSpectrumDoubles dB = SpectrumValuesOf(composite->Magnitude__dB());
  // The level has a floor of −192 dB. A magnitude of 1e-10 would be −200 dB and is raised to it,
  // while 3e-10 is −200 + 9.54 = −190.46 dB, lies above the floor and is computed normally.
  // Magnitude 1 gives exactly 0.
  EXPECT_EQ(dB[0], -192.0);
  EXPECT_EQ(dB[4], -192.0);
  EXPECT_NEAR(dB[5], -190.457574905606751, 1e-9);
  EXPECT_EQ(dB[1], 0.0);
  delete composite;
  Release(sqr);
  Release(source);
  delete spectrum;
}

TEST(kyxSlotCalc_Transforms, CompositeComputesOnlyWatchedOutputsAndRefusesUnknownKinds) {
  TSpectrumC* spectrum = SpectrumSlotC({{0.1, 0.0}, {1.0, 0.0}, {0.0, -1.0}});
  auto* source = SpectrumSeized<TSpectrumSourceC>(spectrum);
  auto* composite = new _tSpectrum__dB__deg(source);
  // The composite's seven nodes: squared magnitude and phase hold the source.
  EXPECT_EQ(source->RefCount(), 3);
  // Watching the level alone is enough to get 20 · log10(0.1) = −20 at the first bin. The
  // magnitude counts one update too, although the test does not watch it, whereas the phase
  // outputs stay at zero updates. The second check finds no newer input and does nothing.
  TSpectrumLinkD watch(composite->Magnitude__dB());
  EXPECT_TRUE(composite->OutdatedCheckProcess());
  EXPECT_FALSE(composite->OutdatedCheckProcess());
  EXPECT_NEAR(SpectrumValuesOf(composite->Magnitude__dB())[0], -20.0, 1e-12);
  EXPECT_EQ(composite->Magnitude()->UpdateCount(), 1);
  EXPECT_EQ(composite->Phase()->UpdateCount(), 0);
  EXPECT_EQ(composite->PhaseUnwrapped__deg()->UpdateCount(), 0);
  // The static form accepts a null composite and reports that nothing was computed.
  EXPECT_FALSE(_tSpectrum__dB__deg::OutdatedCheckProcess(nullptr));
  EXPECT_GT(composite->MemSizeCalculate(), int64_t(sizeof(_tSpectrum__dB__deg)));

  try {
    // The six kinds take no value 6, so the cast produces one that SlotGet must refuse with an
    // exception instead of returning some slot.
    composite->SlotGet(_tSpectrum__dB__deg::_tSpectrumSlotKind(6));
    ADD_FAILURE() << "kind 6 was taken";
  } catch (const EkyxCaseExpressionNotHandled& E) {
    EXPECT_NE(E.Message().find("SlotGet"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("Invalid Kind"), std::string::npos) << E.Message();
  }
  delete composite;
  EXPECT_EQ(source->RefCount(), 1);
  Release(source);
  delete spectrum;
}

TEST(kyxSlotCalc_Transforms, PhaseUnwrapMatchesNumpyAndItsStepRule) {
  // The second pair shows the rule: the step from 3 to −3 is −6, more than π in size, so 2π is
  // added and the value becomes −3 + 6.28319 = 3.28319, a step of only 0.28319.
  for (const auto& [input, expected] :
       {std::pair{SpectrumCaseOf("unwrap").at("x"), SpectrumCaseOf("unwrap").at("y")},
        std::pair{TSpectrumDoubles{3.0, -3.0}, TSpectrumDoubles{3.0, 3.2831853071795862}}}) {
    TSpectrumD* phase = SpectrumSlotD(input);
    auto* source = SpectrumSeized<TSpectrumSourceD>(phase);
    auto* unwrap = SpectrumSeized<_tPhaseUnwrap>(source);
    TSpectrumLinkD watch(unwrap->Output());
    unwrap->OutdatedCheckProcess();
    SpectrumExpectNear(SpectrumValuesOf(unwrap->Output()), expected, 1e-12, "unwrap");
    // The short case must also match to the last bit, beyond the tolerance applied to both.
    if (input.size() == 2) {
      EXPECT_EQ(SpectrumValuesOf(unwrap->Output()), expected);
    }
    Release(unwrap);
    Release(source);
    delete phase;
  }
}

TEST(kyxSlotCalc_Transforms, MultipliesAndScales) {
  TSpectrumD* values = SpectrumSlotD({1.0, -2.0, 4.0});
  auto* source = SpectrumSeized<TSpectrumSourceD>(values);
  struct TCase {
    _tDoubleMultiply* Node;
    TSpectrumDoubles Expected;
  };
  // A factor vector as long as the input multiplies element by element, while one with a single
  // element, or a plain number, applies to the whole input. The factors are exactly representable,
  // so the results can be compared without tolerance.
  const std::vector<TCase> cases{
      {SpectrumSeized<_tDoubleMultiply>(source, TkyxVectorOfDouble::CoCreate({0.5, 2.0, -1.0})), {0.5, -4.0, -4.0}},
      {SpectrumSeized<_tDoubleMultiply>(source, TkyxVectorOfDouble::CoCreate({3.0})), {3.0, -6.0, 12.0}},
      {SpectrumSeized<_tDoubleMultiply>(source, -0.25), {-0.25, 0.5, -1.0}}};
  auto* scale = SpectrumSeized<_tDoubleScale>(source, TkyxScaleFunc::Sqr());
  std::vector<std::unique_ptr<TSpectrumLinkD>> links;
  for (const TCase& c : cases) links.push_back(std::make_unique<TSpectrumLinkD>(c.Node->Output()));
  TSpectrumLinkD watchScale(scale->Output());
  for (const TCase& c : cases) {
    c.Node->OutdatedCheckProcess();
    EXPECT_EQ(SpectrumValuesOf(c.Node->Output()), c.Expected);
  }
  scale->OutdatedCheckProcess();
  EXPECT_EQ(SpectrumValuesOf(scale->Output()), (TSpectrumDoubles{1.0, 4.0, 16.0}));
  // A factor of 0 is refused, and so is a vector of two elements, which matches neither the
  // input's three nor the single common factor. A scale node needs its function.
  EXPECT_THROW(Create<_tDoubleMultiply>(source, 0.0), EAssertionFailed);
  EXPECT_THROW(Create<_tDoubleMultiply>(source, TkyxVectorOfDouble::CoCreate({1.0, 2.0})), EAssertionFailed);
  EXPECT_THROW(Create<_tScale>(source, IRef<IkyxScaleFunc>()), EAssertionFailed);
  // One reference is the test's, three belong to the multiplying nodes and one to the scale node.
  // The three refused creations added none.
  EXPECT_EQ(source->RefCount(), 5);
  for (const TCase& c : cases) {
    // The elements of the vector are const, so Release is given a modifiable copy of the pointer.
    _tDoubleMultiply* node = c.Node;
    Release(node);
  }
  Release(scale);

  TSpectrumC* complexes = SpectrumSlotC({{1.0, 2.0}, {0.0, -1.0}});
  auto* sourceC = SpectrumSeized<TSpectrumSourceC>(complexes);
  // Worked through: (1 + 2i)(3 − i) = 3 − i + 6i + 2 = 5 + 5i, and −i(2 + 2i) = 2 − 2i. Unlike the
  // real multiplication, a single factor is not spread over the whole input: the length-1 vector
  // below is refused.
  auto* product = SpectrumSeized<_tComplexMultiply>(sourceC, TkyxVectorOfComplex::CoCreate({{3.0, -1.0}, {2.0, 2.0}}));
  TSpectrumLinkC watchProduct(product->Output());
  product->OutdatedCheckProcess();
  EXPECT_EQ(SpectrumValuesOf(product->Output()), (TSpectrumComplexes{{5.0, 5.0}, {2.0, -2.0}}));
  EXPECT_THROW(Create<_tComplexMultiply>(sourceC, TkyxVectorOfComplex::CoCreate({{1.0, 0.0}})), EAssertionFailed);
  Release(product);
  Release(sourceC);
  Release(source);
  delete complexes;
  delete values;
}

// --- Interpolation and impedance -----------------------------------------------------------------

TEST(kyxSlotCalc_Transforms, InterpolationsMatchNumpy) {
  for (const char* name : {"interp", "polar"}) {
    const TSpectrumCase& c = SpectrumCaseOf(name);
    TSpectrumC* spectrum = SpectrumSlotC(SpectrumComplexesOf(c.at("z")));
    auto* source = SpectrumSeized<TSpectrumSourceC>(spectrum);
    const IRef<IkyxVectorOfDouble> fr = TkyxVectorOfDouble::CoCreate(c.at("fr"));
    const IRef<IkyxVectorOfDouble> ft = TkyxVectorOfDouble::CoCreate(c.at("ft"));
    // Both nodes are handled through their common output base. The cast on one branch is needed
    // because the conditional operator finds no common type for pointers to two sibling classes.
    _tOutputBase_C* node = std::string(name) == "interp"
                               ? static_cast<_tOutputBase_C*>(SpectrumSeized<_tSpectrum_Interpolate>(source, fr, ft))
                               : SpectrumSeized<_tSpectrum_Interpolate_Polar>(source, fr, ft);
    TSpectrumLinkC watch(node->Output());
    EXPECT_TRUE(node->OutdatedCheckProcess()) << name;
    SpectrumExpectNear(SpectrumValuesOf(node->Output()), SpectrumComplexesOf(c.at("y")), 1e-10, name);
    // Unchanged input: nothing to do.
    EXPECT_FALSE(node->OutdatedCheckProcess()) << name;
    Release(node);
    Release(source);
    delete spectrum;
  }
}

TEST(kyxSlotCalc_Transforms, InterpolationEdgeValues) {
  const auto polar = [](double AMagnitude, double AAngle) { return std::polar(AMagnitude, AAngle); };
  TSpectrumC* spectrum = SpectrumSlotC({polar(1, 0), polar(100, 0), polar(1, 3.1), polar(1, -3.1), polar(2, 1.0)});
  auto* source = SpectrumSeized<TSpectrumSourceC>(spectrum);
  const IRef<IkyxVectorOfDouble> fr = TkyxVectorOfDouble::CoCreate({10.0, 20.0, 30.0, 40.0, 50.0});
  // The targets cover the different positions in turn: before the first axis point, midway between
  // two, exactly on one, midway between two angles on either side of π, and beyond the last point.
  const IRef<IkyxVectorOfDouble> ft = TkyxVectorOfDouble::CoCreate({5.0, 15.0, 20.0, 35.0, 60.0});
  auto* levels = SpectrumSeized<_tSpectrum_Interpolate>(source, fr, ft);
  auto* polars = SpectrumSeized<_tSpectrum_Interpolate_Polar>(source, fr, ft);
  TSpectrumLinkC watchLevels(levels->Output());
  TSpectrumLinkC watchPolars(polars->Output());
  levels->OutdatedCheckProcess();
  polars->OutdatedCheckProcess();
  const TSpectrumComplexes y = SpectrumValuesOf(levels->Output());
  // Outside the axis the end values are held, not extrapolated. Inside, this node interpolates
  // levels: 1 and 100 are 0 dB and 40 dB, midway is 20 dB, which is 10. The polar node takes the
  // magnitudes themselves and gets (1 + 100) / 2 = 50.5 at the same target.
  EXPECT_EQ(y[0], polar(1, 0));                    // below the first point
  EXPECT_NEAR(std::abs(y[1] - 10.0), 0.0, 1e-12);  // midway between 0 dB and 40 dB
  EXPECT_NEAR(std::abs(y[2] - 100.0), 0.0, 1e-12);  // exactly at a point
  // Between angles 3.1 and −3.1 the angle steps the shorter way, across π:
  // both points lie near −1, and so does the value between them.
  EXPECT_NEAR(std::abs(y[3]), 1.0, 1e-12);
  // From 3.1 to −3.1 the short way is −6.2 + 2π = 0.0832, half of which leads to 3.1 + 0.0416 = π.
  // Rounding decides whether the angle comes out as +π or −π, so its size is compared.
  EXPECT_NEAR(std::abs(std::arg(y[3])), std::numbers::pi, 1e-12);
  EXPECT_EQ(y[4], polar(2, 1.0));                  // above the last point
  const TSpectrumComplexes p = SpectrumValuesOf(polars->Output());
  EXPECT_NEAR(std::abs(p[0] - polar(1, 0)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(p[1] - 50.5), 0.0, 1e-12);  // magnitudes on a straight line
  EXPECT_NEAR(std::abs(p[3] + 1.0), 0.0, 1e-12);    // unwrapped first: through π
  // The axis needs one point for each of the five bins. The targets have a length of their own,
  // which sets the length of the output.
  EXPECT_THROW(Create<_tSpectrum_Interpolate>(source, TkyxVectorOfDouble::CoCreate({1.0}), ft), EAssertionFailed);
  Release(polars);
  Release(levels);
  Release(source);
  delete spectrum;
}

TEST(kyxSlotCalc_Transforms, ImpedanceMatchesNumpyAndANullDenominatorNeverRaises) {
  const TSpectrumCase& c = SpectrumCaseOf("impedance");
  TSpectrumC* measured = SpectrumSlotC(SpectrumComplexesOf(c.at("x")));
  auto* source = SpectrumSeized<TSpectrumSourceC>(measured);
  const TSpectrumComplexes r = SpectrumComplexesOf(c.at("r"));
  std::vector<TkyxComplexRecord> records;
  for (const auto& v : r) records.emplace_back(v.real(), v.imag());
  // The parameters are the two resistances, in the same order as Rc and Rs further down; their sum
  // is the total that the node reports.
  auto* impedance = SpectrumSeized<_tImpedance>(source, TkyxVectorOfComplex::CoCreate(records), c.at("p")[0],
                                                c.at("p")[1]);
  TSpectrumLinkC watch(impedance->Output());
  impedance->OutdatedCheckProcess();
  SpectrumExpectNear(SpectrumValuesOf(impedance->Output()), SpectrumComplexesOf(c.at("y")), 1e-10, "impedance");
  EXPECT_EQ(impedance->R_total__Ohm(), c.at("p")[0] + c.at("p")[1]);
  Release(impedance);
  Release(source);
  delete measured;

  // X equal to R: Rc. X = (Rc + Rs)/Rc · R: the denominator is 0, the bin
  // non-finite, and neither the node nor a spectrum composite on it raises.
  const double Rc = 8.0, Rs = 0.5;
  const std::vector<TkyxComplexRecord> reference{{1.0, 0.5}, {-2.0, 1.0}, {0.25, 0.0}};
  // The first two bins equal the reference, so they must yield Rc. The third is 0.25 × 8.5 / 8 =
  // 0.265625, which a double holds exactly; the denominator therefore becomes a true zero and not
  // just a very small number.
  TSpectrumC* spectrum =
      SpectrumSlotC({{1.0, 0.5}, {-2.0, 1.0}, {0.25 * (Rc + Rs) / Rc, 0.0}});
  auto* sourceZ = SpectrumSeized<TSpectrumSourceC>(spectrum);
  auto* z = SpectrumSeized<_tImpedance>(sourceZ, TkyxVectorOfComplex::CoCreate(reference), Rc, Rs);
  auto* composite = new _tSpectrum__dB__deg(z);
  TSpectrumLinkC watchZ(z->Output());
  TSpectrumLinkD watchDB(composite->Magnitude__dB());
  TSpectrumLinkD watchUnwrapped(composite->PhaseUnwrapped__deg());
  // Checking the composite computes the impedance node beneath it as well, so both are covered by
  // this one expectation, and the values can be read from the node afterwards.
  EXPECT_NO_THROW(composite->OutdatedCheckProcess());
  const TSpectrumComplexes values = SpectrumValuesOf(z->Output());
  EXPECT_NEAR(std::abs(values[0] - Rc), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(values[1] - Rc), 0.0, 1e-12);
  // Either part may be the non-finite one, and infinity and NaN are both accepted. The stamp on
  // the level output below shows that the composite finished its calculation with such a bin in
  // its input.
  EXPECT_FALSE(std::isfinite(values[2].real()) && std::isfinite(values[2].imag()));
  EXPECT_EQ(composite->Magnitude__dB()->TSUpdated(), 1000);
  // A zero calibration resistance is refused at creation, as is a reference with one bin for a
  // spectrum of three.
  EXPECT_THROW(Create<_tImpedance>(sourceZ, TkyxVectorOfComplex::CoCreate(reference), 0.0, Rs), EAssertionFailed);
  EXPECT_THROW(Create<_tImpedance>(sourceZ, TkyxVectorOfComplex::CoCreate({{1.0, 0.0}}), Rc, Rs), EAssertionFailed);
  delete composite;
  Release(z);
  Release(sourceZ);
  delete spectrum;
}

// --- Multitone -----------------------------------------------------------------------------------

// The stored 48 kHz multitone period delayed by AShift samples (circularly:
// the signal is periodic) and scaled by AGain.
TSpectrumDoubles SpectrumZUQSignal(int32_t AShift, double AGain) {
  // P is added before the shift is subtracted so that the unsigned index cannot fall below zero:
  // for i = 0 and a shift of 37 it is 30720 − 37 = 30683, a sample near the end of the period.
  // AShift must not exceed P.
  const std::vector<double>& stored = test::SlotCalcZUQStored48k();
  const size_t P = stored.size();
  TSpectrumDoubles result(P);
  for (size_t i = 0; i < P; ++i) result[i] = AGain * stored[(i + P - size_t(AShift)) % P];
  return result;
}

// A node's own instance size: MemSizeCalculate less the owned data, reached
// through the base's protected operation (never instantiated).
struct TSpectrumNodeSize : _tBase {
  // The base's operation is protected, and the language allows a derived class to form the member
  // pointer only through its own name. The pointer still has the type of the base's member, so it
  // can be applied to any node, not just to this struct.
  static int64_t InstanceOf(_tBase* ANode) {
    return ANode->MemSizeCalculate() - (ANode->*&TSpectrumNodeSize::DataMemSizeCalculate)();
  }
};

TEST(kyxSlotCalc_Transforms, MultitoneMatchesTheNumpyModel) {
  const TSpectrumCase& c = SpectrumCaseOf("zuq");
  // The first parameter is the delay in samples and the second the gain with which the reference
  // was made. The signal is exactly one period long, the shortest that the node accepts.
  TSpectrumD* signal = SpectrumSlotD(SpectrumZUQSignal(int32_t(c.at("p")[0]), c.at("p")[1]));
  auto* zuq = SpectrumSeized<_tFFT__ZUQ>(signal, TkyxMath::tZUQ::BMH(48000));
  EXPECT_EQ(zuq->Output()->Dimention(), 406);
  EXPECT_EQ(zuq->FFTRaw()->FFTSize(), 65536);
  EXPECT_EQ(zuq->FFTRaw()->Padding_PeriodDuration(), 30720);
  // The index output is already filled by the constructor: it counts one update before anything
  // has been checked.
  EXPECT_EQ(zuq->Indices()->UpdateCount(), 1);

  // Unwatched: neither the node nor its private FFT computes.
  EXPECT_FALSE(zuq->OutdatedCheckProcess());
  EXPECT_EQ(zuq->FFTRaw()->Output()->UpdateCount(), 0);

  {
    // Watching the main output alone also brings the magnitude and phase outputs up to date with
    // the same stamp. The repeated check finds no new input, so the private FFT stays at a single
    // run.
    TSpectrumLinkC watch(zuq->Output());
    EXPECT_TRUE(zuq->OutdatedCheckProcess());
    SpectrumExpectNear(SpectrumValuesOf(zuq->Output()), SpectrumComplexesOf(c.at("y")), 1e-9, "multitone");
    EXPECT_EQ(zuq->Output()->TSUpdated(), 1000);
    EXPECT_EQ(zuq->Output_Magnitude()->TSUpdated(), 1000);
    EXPECT_EQ(zuq->Output_Phase()->TSUpdated(), 1000);
    EXPECT_FALSE(zuq->OutdatedCheckProcess());
    EXPECT_EQ(zuq->FFTRaw()->Output()->UpdateCount(), 1);
  }
  // Unwatched again: a new input computes nothing, the private FFT included.
  signal->Updated(2000);
  // The link went out of scope with the block above, so the newer stamp starts no calculation even
  // though the data counts as changed.
  EXPECT_FALSE(zuq->OutdatedCheckProcess());
  EXPECT_EQ(zuq->FFTRaw()->Output()->UpdateCount(), 1);
  EXPECT_GT(zuq->MemSizeCalculate(), 65536 * 16);
  // The private FFT is created while the node's bases are initialised: the
  // node still counts its own allocation, not that of its node base.
  EXPECT_EQ(TSpectrumNodeSize::InstanceOf(zuq), static_cast<int64_t>(sizeof(_tFFT__ZUQ)));
  EXPECT_EQ(TSpectrumNodeSize::InstanceOf(zuq->FFTRaw()), static_cast<int64_t>(sizeof(_tFFT)));
  Release(zuq);

  // Refusals: no description; a signal shorter than one period.
  EXPECT_THROW(Create<_tFFT__ZUQ>(signal, IRef<TkyxMath::tZUQ::iBMH>()), EAssertionFailed);
  // 30000 samples fall short of the 30720 of one period.
  TSpectrumD* shortSignal = SpectrumSlotD(TSpectrumDoubles(30000, 0.0));
  EXPECT_THROW(Create<_tFFT__ZUQ>(shortSignal, TkyxMath::tZUQ::BMH(48000)), EkyxNotSupported);
  delete shortSignal;
  delete signal;
}

// --- Allocation ----------------------------------------------------------------------------------

TEST(kyxSlotCalc_Transforms, CalculateAllocatesNothing) {
  TSpectrumDoubles x(4096);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.01 * double(i) * double(i % 7 + 1));
  // Both signals start with stamp 1, so that the stamps 2 and 3 set in the loop below are newer
  // and make every chain compute again.
  TSpectrumD* signal = SpectrumSlotD(x, 1);
  TSpectrumD* multitone = SpectrumSlotD(SpectrumZUQSignal(37, 0.5), 1);

  // One forward FFT feeds all the branches except the multitone node, which has its own signal.
  // Its 4096 samples give 2049 bins, the length that the axis, the impedance reference and the
  // complex factors below must have.
  auto* fft = SpectrumSeized<_tFFT>(signal, true, 0, 0);
  auto* composite = new _tSpectrum__dB__deg(fft);
  auto* normalized = SpectrumSeized<_tFFTRealNormalize>(fft);
  auto* ir = SpectrumSeized<_tIFFT>(fft->Output(), 1000, 100, fft);
  auto* hilbert = SpectrumSeized<_tHilbertFFT>(fft->Output(), fft);
  auto* analytic = SpectrumSeized<_tIFFTC>(hilbert->Output(), 1000, 100, hilbert);
  auto* envelope = SpectrumSeized<_tComplexMagnitude>(analytic);
  auto* squared = SpectrumSeized<_tComplexSqr>(fft);
  auto* autocorrelation = SpectrumSeized<_tIFFT_ZeroPhase>(squared->Output(), 1000, 100, squared);
  std::vector<double> axis(2049), target(300);
  for (size_t i = 0; i < axis.size(); ++i) axis[i] = 10.0 * double(i);
  // The targets run from 3 to 3 + 61 × 299 = 18242, inside the axis that ends at 20480, so the
  // interpolation works between points throughout.
  for (size_t i = 0; i < target.size(); ++i) target[i] = 3.0 + 61.0 * double(i);
  const IRef<IkyxVectorOfDouble> fr = TkyxVectorOfDouble::CoCreate(axis);
  const IRef<IkyxVectorOfDouble> ft = TkyxVectorOfDouble::CoCreate(target);
  auto* levels = SpectrumSeized<_tSpectrum_Interpolate>(fft, fr, ft);
  auto* polars = SpectrumSeized<_tSpectrum_Interpolate_Polar>(fft, fr, ft);
  auto* impedance =
      SpectrumSeized<_tImpedance>(fft, TkyxVectorOfComplex::CoCreateConst(1.0, 0.5, 2049), 10.0, 0.47);
  auto* product = SpectrumSeized<_tComplexMultiply>(impedance, TkyxVectorOfComplex::CoCreateConst(2.0, 0.0, 2049));
  auto* zuq = SpectrumSeized<_tFFT__ZUQ>(multitone, TkyxMath::tZUQ::BMH(48000));

  std::vector<std::unique_ptr<TSpectrumLinkD>> linksD;
  // These links cover the ends of the chains. The nodes in between are watched by the nodes that
  // read them and need none from the test.
  for (TSpectrumD* slot : {composite->Magnitude(), composite->Magnitude__dB(), composite->Phase(),
                           composite->Phase__deg(), composite->PhaseUnwrapped(), composite->PhaseUnwrapped__deg(),
                           ir->Output(), envelope->Output(), autocorrelation->Output()})
    linksD.push_back(std::make_unique<TSpectrumLinkD>(slot));
  std::vector<std::unique_ptr<TSpectrumLinkC>> linksC;
  for (TSpectrumC* slot : {normalized->Output(), levels->Output(), polars->Output(), product->Output(), zuq->Output()})
    linksC.push_back(std::make_unique<TSpectrumLinkC>(slot));
  // The intermediate nodes are left out on purpose: the FFT, the Hilbert spectrum, its complex
  // inverse, the squared spectrum and the impedance are computed through the nodes that depend on
  // them. The count is thus eight from this list and one for the composite.
  const std::vector<_tBase*> nodes{normalized, ir, envelope, autocorrelation, levels, polars, product, zuq};
  const auto checkAll = [&] {
    int computed = composite->OutdatedCheckProcess() ? 1 : 0;
    for (_tBase* node : nodes) computed += node->OutdatedCheckProcess() ? 1 : 0;
    return computed;
  };
  // The first pass attaches the links (which registers them with the slots).
  EXPECT_EQ(checkAll(), 9);
  for (int64_t stamp = 2; stamp <= 3; ++stamp) {
    // The guard begins before the new stamps are set, so announcing new data must not allocate
    // either. Two rounds show that memory use has settled, not just that one pass happened to need
    // none.
    test::TAllocationGuard guard;
    signal->Updated(stamp);
    multitone->Updated(stamp);
    EXPECT_EQ(checkAll(), 9);
    EXPECT_EQ(guard.Allocations(), 0) << "stamp " << stamp;
  }
  EXPECT_EQ(zuq->Output()->TSUpdated(), 3);
  EXPECT_EQ(envelope->Output()->TSUpdated(), 3);

  // The links go first, while the slots they watch still exist. The nodes follow from the ends of
  // the chains towards the FFT.
  linksC.clear();
  linksD.clear();
  Release(zuq);
  Release(product);
  Release(impedance);
  Release(polars);
  Release(levels);
  Release(autocorrelation);
  Release(squared);
  Release(envelope);
  Release(analytic);
  Release(hilbert);
  Release(ir);
  Release(normalized);
  delete composite;
  // With the composite and all dependent nodes gone, just the test's own reference may be left; a
  // higher count would mean that one of them had kept its input.
  EXPECT_EQ(fft->RefCount(), 1);
  Release(fft);
  delete multitone;
  delete signal;
}

}  // namespace
}  // namespace kyx
