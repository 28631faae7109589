// The transfer-function spectrum of the input calibration: the quotient of
// the response and stimulus spectra against numpy's rfft of the padded
// vectors (tests/reference/make_transfer_function_reference.py), and the
// spectra of the multitone and of the sine sweep played through a
// second-order Butterworth low-pass at 20 kHz (coefficients and response
// from scipy) against the filter's response, after removing the delay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/kyxMeasurement_TransferFunctionTestSupport.h"

namespace kyx {
namespace {

using TCalibration = TkyxMediaServerTask_InputCalibration;

// The reference file: one named row of numbers per line.
std::map<std::string, std::vector<double>> SpectrumReferenceLoad() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/transfer_function_reference.txt");
  std::map<std::string, std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name;
    s >> name;
    double v;
    while (s >> v) rows[name].push_back(v);
  }
  return rows;
}

// The three slots of the line: frequency, level (dB) and phase (degrees).
struct TSpectrum {
  std::vector<double> F, dB, Deg;
};

TSpectrum SpectrumCalculate(TGeneratorSignal ASignal, double ARate, const std::vector<double>& AStimulus,
                            const std::vector<double>& AResponse) {
  std::unique_ptr<TDataLine_ElectronicsSignalSpectrum> line(Create<TDataLine_ElectronicsSignalSpectrum>(nullptr));
  const auto stimulus = test::TransferFunctionSlotOf(AStimulus);
  const auto response = test::TransferFunctionSlotOf(AResponse);
  TCalibration::TransferFunctionDataPointsCalculateAt(ARate, ASignal, stimulus.get(), ARate, response.get(),
                                                      line.get());
  TDataPoints* points = line->DataPointsGet();
  return {points->DataSlotGet(0)->Vector->ToArray(), points->DataSlotGet(1)->Vector->ToArray(),
          points->DataSlotGet(2)->Vector->ToArray()};
}

// A phase difference in degrees brought into [-180, 180).
double SpectrumWrap__deg(double ADifference) {
  return ADifference - 360 * std::floor((ADifference + 180) / 360);
}

// The biquad b/a at frequency f.
std::complex<double> BiquadResponse(const test::TTransferFunctionBiquad& b, const test::TTransferFunctionBiquad& a,
                                    double f, double ARate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / ARate);
  return (b[0] + z1 * (b[1] + z1 * b[2])) / (a[0] + z1 * (a[1] + z1 * a[2]));
}

class TransferFunctionSpectrum : public ::testing::Test {
protected:
  void SetUp() override {
    FRef = SpectrumReferenceLoad();
    ASSERT_EQ(FRef["rate"].size(), 1u);
    FRate = FRef["rate"][0];
    ASSERT_EQ(FRef["b"].size(), 3u);
    ASSERT_EQ(FRef["a"].size(), 3u);
  }

  std::map<std::string, std::vector<double>> FRef;
  double FRate = 0;
};

// The quotient of the padded vectors' FFTs equals numpy's, bin by bin, for
// both signals that are evaluated over FFT bins.
TEST_F(TransferFunctionSpectrum, QuotientOfPaddedFFTsEqualsNumpys) {
  const std::vector<double>& x = FRef["x"];
  const std::vector<double>& y = FRef["y"];
  ASSERT_EQ(FRef["n"].size(), 1u);
  const auto size = static_cast<size_t>(FRef["n"][0]);
  ASSERT_GT(size, x.size());  // the case pads
  for (const TGeneratorSignal signal : {gsSineSweep, gsMLS}) {
    SCOPED_TRACE(static_cast<int>(signal));
    const TSpectrum s = SpectrumCalculate(signal, FRate, x, y);
    ASSERT_EQ(s.F.size(), size / 2 + 1);
    ASSERT_EQ(s.dB.size(), s.F.size());
    ASSERT_EQ(s.Deg.size(), s.F.size());
    for (size_t k = 0; k < s.F.size(); ++k) {
      EXPECT_NEAR(s.F[k], FRate * static_cast<double>(k) / static_cast<double>(size), 1e-9) << k;
      EXPECT_NEAR(s.dB[k], FRef["db"][k], 1e-9) << k;
      EXPECT_NEAR(SpectrumWrap__deg(s.Deg[k] - FRef["deg"][k]), 0, 1e-9) << k;
    }
  }
}

// The multitone and the sweep, as the calibration plays them at 48 kHz,
// through the low-pass at -6 dB: level and phase equal the filter's
// response normalised at 1 kHz within 0.05 dB and 0.5 degrees from 20 Hz to
// 16 kHz, once the linear phase of the delay left in the response is taken
// out. The calibration hands in the best response lined up with the
// stimulus, so that delay is a sample or none; the sweep, evaluated at the
// FFT's own bins, also takes a delay of 123 samples.
TEST_F(TransferFunctionSpectrum, LowPassThroughMultitoneAndSweepEqualsTheFiltersResponse) {
  // The rig's coefficients are scipy's.
  const test::TTransferFunctionBiquad b = test::CTransferFunctionLowPassB, a = test::CTransferFunctionLowPassA;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b[i], FRef["b"][i]);
    EXPECT_EQ(a[i], FRef["a"][i]);
  }
  // The response evaluated here is scipy's at the reference grid.
  ASSERT_EQ(FRef["f"].size(), FRef["hre"].size());
  for (size_t i = 0; i < FRef["f"].size(); ++i) {
    const std::complex<double> h = BiquadResponse(b, a, FRef["f"][i], FRate);
    EXPECT_NEAR(h.real(), FRef["hre"][i], 1e-12);
    EXPECT_NEAR(h.imag(), FRef["him"][i], 1e-12);
  }

  struct Case {
    TGeneratorSignal Signal;
    size_t Period;
    int32_t Delay;
  };
  for (const Case c : {Case{gsZUQ, 30720, 0}, Case{gsZUQ, 30720, 1}, Case{gsSineSweep, 32768, 0},
                       Case{gsSineSweep, 32768, 123}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.Signal) << " delay " << c.Delay);
    std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
    auto* generator = Create<TkyxMediaStreamSource_RTAClient_Generator>(owner.get());
    GeneratorSignalSetup(generator, c.Signal, 1.0, 0.0, static_cast<int32_t>(FRate), true);
    const std::vector<double> stimulus = StimulusVectorGet(generator)->ToArray();
    ASSERT_EQ(stimulus.size(), c.Period);
    const std::vector<double> response = test::TransferFunctionPeriodicResponse(stimulus, b, a, c.Delay, 0.5);

    const TSpectrum s = SpectrumCalculate(c.Signal, FRate, stimulus, response);
    size_t reference = 0;
    for (size_t k = 0; k < s.F.size(); ++k)
      if (std::fabs(s.F[k] - 1000) < std::fabs(s.F[reference] - 1000)) reference = k;
    ASSERT_LT(std::fabs(s.F[reference] - 1000), 50);
    const double href = std::abs(BiquadResponse(b, a, s.F[reference], FRate));
    int32_t checked = 0;
    double dBMax = 0, degMax = 0;
    for (size_t k = 0; k < s.F.size(); ++k) {
      const double f = s.F[k];
      if (f < 20 || f > 16000) continue;
      const std::complex<double> h = BiquadResponse(b, a, f, FRate) / href;
      const double dB = s.dB[k] - s.dB[reference] - 20 * std::log10(std::abs(h));
      const double deg =
          SpectrumWrap__deg(s.Deg[k] + 360.0 * f * c.Delay / FRate - std::arg(h) * 180 / std::numbers::pi);
      EXPECT_NEAR(dB, 0, 0.05) << f << " Hz";
      EXPECT_NEAR(deg, 0, 0.5) << f << " Hz";
      dBMax = std::max(dBMax, std::fabs(dB));
      degMax = std::max(degMax, std::fabs(deg));
      ++checked;
    }
    EXPECT_GT(checked, 100);
    std::cout << "signal " << static_cast<int>(c.Signal) << " delay " << c.Delay << ": " << checked
              << " points 20 Hz - 16 kHz, largest deviation " << dBMax << " dB, " << degMax << " deg\n";
  }
}

TEST_F(TransferFunctionSpectrum, RefusesMissingPartsAndSignalsWithoutSpectrum) {
  const auto x = test::TransferFunctionSlotOf(FRef["x"]);
  std::unique_ptr<TDataLine_ElectronicsSignalSpectrum> line(Create<TDataLine_ElectronicsSignalSpectrum>(nullptr));
  EXPECT_THROW(TCalibration::TransferFunctionDataPointsCalculateAt(FRate, gsSineSweep, nullptr, FRate, x.get(),
                                                                   line.get()),
               EAssertionFailed);
  EXPECT_THROW(TCalibration::TransferFunctionDataPointsCalculateAt(FRate, gsSineSweep, x.get(), FRate, nullptr,
                                                                   line.get()),
               EAssertionFailed);
  EXPECT_THROW(
      TCalibration::TransferFunctionDataPointsCalculateAt(FRate, gsSineSweep, x.get(), FRate, x.get(), nullptr),
      EAssertionFailed);
  EXPECT_THROW(
      TCalibration::TransferFunctionDataPointsCalculateAt(FRate, gsSine, x.get(), FRate, x.get(), line.get()),
      EkyxCaseExpressionNotHandled);
  // Nothing was written on the way.
  EXPECT_EQ(line->DataPointsGet()->DimensionGet(), 0);
}

}  // namespace
}  // namespace kyx
