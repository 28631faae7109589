// The smoothing and unwrap transforms of data-series links: the numpy model
// of the band map and energy mean (tests/reference/make_smoothing.py), the
// unwrap against numpy.unwrap and the noise-resistant contract, analytic
// phase cases, the edge cases of magnitudes and grids, the processor cache
// and the components' properties and announcements.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphData_Transform.h"
#include "lib/Math/kyxMathTypes.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace graph_data_transform_test {

using TMagnitudeFFT = TkyxTransformProcessorT<TkyxTransformParams_SmoothingByOctaves,
                                              TkyxTransform_SmoothingByOctaves_Init_FFT,
                                              TkyxTransform_SmoothingByOctaves_Process_Magnitude__dB>;
using TMagnitudeZUQ = TkyxTransformProcessorT<TkyxTransformParams_SmoothingByOctaves,
                                              TkyxTransform_SmoothingByOctaves_Init_ZUQ,
                                              TkyxTransform_SmoothingByOctaves_Process_Magnitude__dB>;
using TPhaseFFT = TkyxTransformProcessorT<TkyxTransformParams_SmoothingAndUnwrap,
                                          TkyxTransform_SmoothingAndUnwrap_Init_FFT,
                                          TkyxTransform_SmoothingAndUnwrap_Process_Phase__Deg>;
using TPhaseZUQ = TkyxTransformProcessorT<TkyxTransformParams_SmoothingAndUnwrap,
                                          TkyxTransform_SmoothingAndUnwrap_Init_ZUQ,
                                          TkyxTransform_SmoothingAndUnwrap_Process_Phase__Deg>;

using TMagnitude = TkyxGraphDataSource_DataSeries_SmoothingByOctaves;
using TPhase = TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap;

// The generator of make_smoothing.py: u in [0, 1) from splitmix64.
std::vector<double> Uniforms(uint64_t ASeed, int32_t ACount) {
  std::vector<double> out(static_cast<size_t>(ACount));
  uint64_t state = ASeed;
  for (double& u : out) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    u = static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  return out;
}

struct TReferenceRow {
  int32_t Index;
  int64_t First;
  int64_t Count;
  double Value;
};

struct TReferenceCase {
  int32_t Count = 0;
  double Step = 0;
  uint64_t Seed = 0;
  int32_t Extra = 0;
  double Sum = 0;
  double WeightedSum = 0;
  std::vector<TReferenceRow> Rows;
};

const std::map<std::string, TReferenceCase>& ReferenceCases() {
  static const std::map<std::string, TReferenceCase> cases = [] {
    std::map<std::string, TReferenceCase> result;
    std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/smoothing_reference.txt");
    std::string line;
    TReferenceCase* current = nullptr;
    while (std::getline(file, line)) {
      std::istringstream in(line);
      std::string word;
      in >> word;
      if (word == "case") {
        std::string name;
        in >> name;
        current = &result[name];
        in >> current->Count >> current->Step >> current->Seed >> current->Extra;
      } else if (word == "sums") {
        in >> current->Sum >> current->WeightedSum;
      } else if (word == "row") {
        TReferenceRow row{};
        in >> row.Index >> row.First >> row.Count >> row.Value;
        current->Rows.push_back(row);
      }
    }
    return result;
  }();
  return cases;
}

const TReferenceCase& ReferenceCase(const std::string& AName) {
  const auto& cases = ReferenceCases();
  const auto found = cases.find(AName);
  if (found == cases.end()) throw Exception("smoothing_reference.txt has no case " + AName);
  return found->second;
}

// The plain and the weighted sum of make_smoothing.py.
std::pair<double, double> Sums(const std::vector<double>& AValues) {
  double sum = 0, weighted = 0;
  for (size_t i = 0; i < AValues.size(); ++i) {
    sum += AValues[i];
    weighted += AValues[i] * static_cast<double>(i % 97 + 1);
  }
  return {sum, weighted};
}

std::vector<double> Grid(int32_t ACount, double AStep, double AFirst = 0.0) {
  std::vector<double> f(static_cast<size_t>(ACount));
  for (int32_t i = 0; i < ACount; ++i) f[static_cast<size_t>(i)] = AFirst + i * AStep;
  return f;
}

// 32 768 bins of a 65 536-point FFT at 48 kHz.
std::vector<double> Bins48k() { return Grid(32768, 48000.0 / 65536.0); }

// A data slot holding AValues with stamp 1, and its transformed slot.
class TSlots {
public:
  explicit TSlots(const std::vector<double>& AValues) {
    Data = Create<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(AValues.size()));
    if (!AValues.empty()) std::copy(AValues.begin(), AValues.end(), Data->Buffer->PDataGet());
    Data->Updated(1);
  }
  ~TSlots() {
    delete Transformed;
    delete Data;
  }
  TSlots(const TSlots&) = delete;
  TSlots& operator=(const TSlots&) = delete;

  IRef<IkyxVectorOfDouble> Apply(TkyxGraphDataSource_DataSeries_Transform* ATransform,
                                 const IRef<IkyxVectorOfDouble>& AArg) {
    return TkyxGraphDataSource_DataSeries_Transform::Apply(ATransform, AArg, Data, Transformed);
  }

  TkyxDataSlotVectorOfDouble* Data = nullptr;
  TkyxDataSlotVectorOfDouble* Transformed = nullptr;
};

std::unique_ptr<TMagnitude> MagnitudeTransform(double APointsPerOct,
                                               TMagnitude::_tCreateFunc AFactory = &TMagnitudeFFT::ProcessorCreate) {
  std::unique_ptr<TMagnitude> t(Create<TMagnitude>(nullptr));
  t->OnProcessorCreateSet(AFactory);
  t->Points_per_OctSet(APointsPerOct);
  t->ActiveSet(true);
  return t;
}

// A phase transform with the given smoothing and bounds in turns; plain
// unwrap unless ANoiseResistance says otherwise.
std::unique_ptr<TPhase> PhaseTransform(double APointsPerOct, double ABoundMin, double ABoundMax,
                                       double ANoiseResistance = 1.0, double AReferenceFrequency = 0.0) {
  std::unique_ptr<TPhase> t(Create<TPhase>(nullptr));
  t->OnProcessorCreateSet(&TPhaseFFT::ProcessorCreate);
  t->Points_per_OctSet(APointsPerOct);
  t->UnwrapBoundMinSet(ABoundMin);
  t->UnwrapBoundMaxSet(ABoundMax);
  t->NoiseResistanceSet(ANoiseResistance);
  t->ReferenceFrequencySet(AReferenceFrequency);
  t->ActiveSet(true);
  return t;
}

std::vector<double> ToVector(const IRef<IkyxVectorOfDouble>& AVector) { return AVector->ToArray(); }

// Records the names announced on a component or parameter object.
class TAnnouncements : public TObject {
  KYX_DECLARE_CLASS(TAnnouncements, TObject)
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  TkyxPropertyChangeNotifyEvent Handler() { return TkyxPropertyChangeNotifyEvent::Of(this, &TAnnouncements::Changed); }
  std::vector<std::string> Names;
};

KYX_IMPLEMENT_CLASS(TAnnouncements) {}

// --- Oracles ---------------------------------------------------------------------------------

// The energy mean over 1/3- and 1/6-octave bands of 32 768 bins agrees with
// the numpy model in power, and the band map with its runs.
TEST(GraphDataTransform, MagnitudeSmoothingMatchesNumpyModelOfBandsAndEnergyMean) {
  for (const char* name : {"third", "sixth"}) {
    SCOPED_TRACE(name);
    const TReferenceCase& ref = ReferenceCase(name);
    const std::vector<double> f = Bins48k();
    ASSERT_EQ(ref.Count, static_cast<int32_t>(f.size()));
    std::vector<double> y = Uniforms(ref.Seed, ref.Count);
    for (double& v : y) v = -6.0 + 12.0 * v;

    auto t = MagnitudeTransform(std::round(1.0 / ref.Step));
    ASSERT_EQ(t->Params()->StepInOctaves(), ref.Step);
    const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
    TSlots slots(y);
    const std::vector<double> out = ToVector(slots.Apply(t.get(), arg));
    ASSERT_EQ(out.size(), f.size());
    std::vector<double> power(out.size());
    for (size_t i = 0; i < out.size(); ++i) power[i] = std::pow(10.0, out[i] / 10.0);

    const TkyxMapOfCardinalRecord* bands = t->ProcessorForce(arg)->IndicesData();
    for (const TReferenceRow& row : ref.Rows) {
      const auto i = static_cast<size_t>(row.Index);
      EXPECT_NEAR(power[i], row.Value, 1e-12 * row.Value) << "bin " << i;
      EXPECT_EQ(bands[i].Arg, row.First) << "bin " << i;
      EXPECT_EQ(bands[i].Value, row.Count) << "bin " << i;
    }
    const auto [sum, weighted] = Sums(power);
    EXPECT_NEAR(sum, ref.Sum, 1e-12 * ref.Sum);
    EXPECT_NEAR(weighted, ref.WeightedSum, 1e-12 * ref.WeightedSum);
  }
}

// The multitone initialiser on the stored 48 kHz tones: the description is
// matched from the tone frequencies, the groups follow the multitone rule.
TEST(GraphDataTransform, MultitoneSmoothingOnStoredTonesMatchesNumpyModel) {
  const TReferenceCase& ref = ReferenceCase("zuq");
  const IRef<TkyxMath::tZUQ::iBMH> bmh = TkyxMath::tZUQ::BMH(48000.0);
  std::vector<double> f;
  for (uint32_t bin : bmh->FFTBinIndicesGet().Value()->ToArray()) f.push_back(bin * (48000.0 / 65536.0));
  ASSERT_EQ(static_cast<int32_t>(f.size()), ref.Count);
  std::vector<double> y = Uniforms(ref.Seed, ref.Count);
  for (double& v : y) v = -6.0 + 12.0 * v;

  auto t = MagnitudeTransform(3, &TMagnitudeZUQ::ProcessorCreate);
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
  TSlots slots(y);
  const std::vector<double> out = ToVector(slots.Apply(t.get(), arg));
  ASSERT_EQ(out.size(), f.size());
  const TkyxMapOfCardinalRecord* bands = t->ProcessorForce(arg)->IndicesData();
  ASSERT_EQ(ref.Rows.size(), f.size());
  for (const TReferenceRow& row : ref.Rows) {
    const auto i = static_cast<size_t>(row.Index);
    EXPECT_NEAR(std::pow(10.0, out[i] / 10.0), row.Value, 1e-12 * row.Value) << "tone " << i;
    EXPECT_EQ(bands[i].Arg, row.First) << "tone " << i;
    EXPECT_EQ(bands[i].Value, row.Count) << "tone " << i;
  }
}

// Unwrap without smoothing, bounds wide enough that the wrap moves nothing:
// the plain unwrap equals numpy.unwrap; r = 0.5 with a reference frequency
// follows the noise-resistant contract.
TEST(GraphDataTransform, UnwrapMatchesNumpyUnwrapAndNoiseResistantModel) {
  struct TCase {
    const char* Name;
    double NoiseResistance;
    double ReferenceFrequency;
  };
  for (const TCase& c : {TCase{"unwrap", 1.0, 0.0}, TCase{"nr", 0.5, 1000.0}}) {
    SCOPED_TRACE(c.Name);
    const TReferenceCase& ref = ReferenceCase(c.Name);
    std::vector<double> y = Uniforms(ref.Seed, ref.Count);
    for (double& v : y) v = -180.0 + 360.0 * v;
    auto t = PhaseTransform(0, -1000, 1000, c.NoiseResistance, c.ReferenceFrequency);
    const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(Grid(ref.Count, 11.71875));
    TSlots slots(y);
    const std::vector<double> out = ToVector(slots.Apply(t.get(), arg));
    ASSERT_EQ(static_cast<int32_t>(out.size()), ref.Count);
    EXPECT_EQ(t->ProcessorForce(arg)->ReferenceFrequencyIndex(), ref.Extra);
    for (const TReferenceRow& row : ref.Rows) EXPECT_NEAR(out[static_cast<size_t>(row.Index)], row.Value, 1e-9) << row.Index;
    const auto [sum, weighted] = Sums(out);
    EXPECT_NEAR(sum, ref.Sum, ref.Count * 1e-9);
    EXPECT_NEAR(weighted, ref.WeightedSum, ref.Count * 97 * 1e-9);
  }
}

// --- Analytic phase cases --------------------------------------------------------------------

// The difference of two phases in degrees, reduced to (-180, 180].
double PhaseDistance(double A, double B) {
  const double d = std::fmod(A - B, 360.0);
  return d > 180.0 ? d - 360.0 : (d <= -180.0 ? d + 360.0 : d);
}

// A pure delay (phase proportional to frequency, from DC) passes a
// 1/3-octave phase smoothing unchanged, up to the wrap.
TEST(GraphDataTransform, PureDelayPassesPhaseSmoothing) {
  const std::vector<double> f = Bins48k();
  constexpr double delay = 0.001;
  std::vector<double> y(f.size());
  for (size_t i = 0; i < f.size(); ++i) y[i] = std::remainder(-360.0 * f[i] * delay, 360.0);
  auto t = PhaseTransform(3, 0, 0);
  ASSERT_TRUE(t->Valid());
  TSlots slots(y);
  const std::vector<double> out = ToVector(slots.Apply(t.get(), TkyxVectorOfDouble::CoCreate(f)));
  ASSERT_EQ(out.size(), f.size());
  EXPECT_NE(slots.Transformed, nullptr);
  double worst = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << i;
    // [-pi, pi) turned into degrees may land an ulp below -180.
    EXPECT_GE(out[i], -180.0 - 1e-12) << i;
    EXPECT_LT(out[i], 180.0) << i;
    worst = std::max(worst, std::fabs(PhaseDistance(out[i], y[i])));
  }
  EXPECT_LT(worst, 1e-9);
  // The DC bin has no phase per hertz: it comes out as 0.
  EXPECT_EQ(out[0], 0.0);
}

// Bounds -1..1 turns, without smoothing: the unwrapped delay (many turns)
// is moved by whole periods into -360..360 degrees.
TEST(GraphDataTransform, UnwrapBoundsMinusOneToOneGiveMinus360To360Degrees) {
  const std::vector<double> f = Grid(4096, 11.71875);
  constexpr double delay = 0.0007;  // 3 degrees per bin, 2 900 degrees at the top
  std::vector<double> y(f.size());
  for (size_t i = 0; i < f.size(); ++i) y[i] = std::remainder(-360.0 * f[i] * delay, 360.0);
  auto t = PhaseTransform(0, -1, 1);
  ASSERT_TRUE(t->Valid());
  TSlots slots(y);
  const std::vector<double> out = ToVector(slots.Apply(t.get(), TkyxVectorOfDouble::CoCreate(f)));
  ASSERT_EQ(out.size(), f.size());
  // The wrap period is 2 pi in single precision, in degrees.
  const double period = static_cast<double>(static_cast<float>(2 * std::numbers::pi)) * 180.0 / std::numbers::pi;
  double lowest = 0, highest = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const double turns = (out[i] - (-360.0 * f[i] * delay)) / period;
    EXPECT_NEAR(turns, std::round(turns), 1e-9) << i;
    EXPECT_GE(out[i], -360.0 - 1e-9) << i;
    EXPECT_LE(out[i], 360.0 + 1e-9) << i;
    lowest = std::min(lowest, out[i]);
    highest = std::max(highest, out[i]);
  }
  // The range is really used: beyond one period below 0.
  EXPECT_LT(lowest, -300.0);
  EXPECT_GT(highest, -60.0);
}

// --- Validity and settings -------------------------------------------------------------------

TEST(GraphDataTransform, ParameterValidityTable) {
  struct TCase {
    double Step, From, To;
    bool SmoothingValid, PhaseValid;
  };
  const TCase cases[] = {
      {0, 0, 0, false, false},       {1.0 / 3, 0, 0, true, true},  {2, 0, 0, true, true},
      {2.0000001, 0, 0, false, false}, {-1, 0, 0, false, false},  {0, -1, 1, false, true},
      {0, -0.5, 0.5, false, false},  {0, 0.5, 1.6, false, true},   {0, -1.6, -0.5, false, true},
      // The span test reads From_ and To_ as stored: reversed ends count
      // only through the span and their own signs.
      {0, 1, -1, false, false},      {0, -0.6, -1.7, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Step << " " << c.From << ".." << c.To);
    std::unique_ptr<TkyxTransformParams_SmoothingAndUnwrap> p(Create<TkyxTransformParams_SmoothingAndUnwrap>());
    p->StepInOctavesSet(c.Step);
    p->UnwrapBoundSet(rbkMin, c.From);
    p->UnwrapBoundSet(rbkMax, c.To);
    EXPECT_EQ(p->IsValid(), c.PhaseValid);
    std::unique_ptr<TkyxTransformParams_SmoothingByOctaves> s(Create<TkyxTransformParams_SmoothingByOctaves>());
    s->StepInOctavesSet(c.Step);
    EXPECT_EQ(s->IsValid(), c.SmoothingValid);
  }
  std::unique_ptr<TkyxTransformParams> base(Create<TkyxTransformParams>());
  EXPECT_FALSE(base->IsValid());
}

// Points_per_Oct reads and writes 1 / StepInOctaves, 0 meaning off.
TEST(GraphDataTransform, PointsPerOctaveMapsToStep) {
  struct TCase {
    double Points, Step, ReadBack;
  };
  for (const TCase& c : {TCase{3, 1.0 / 3.0, 3}, TCase{6, 1.0 / 6.0, 6}, TCase{0.5, 2, 0.5}, TCase{0, 0, 0},
                         TCase{-2, 0, 0}}) {
    SCOPED_TRACE(c.Points);
    auto m = MagnitudeTransform(c.Points);
    EXPECT_EQ(m->Params()->StepInOctaves(), c.Step);
    EXPECT_DOUBLE_EQ(m->Points_per_Oct(), c.ReadBack);
    auto p = PhaseTransform(c.Points, 0, 0);
    EXPECT_EQ(p->Params()->StepInOctaves(), c.Step);
    EXPECT_DOUBLE_EQ(p->Points_per_Oct(), c.ReadBack);
  }
}

// An invalid setting shows the slot's own vector even when Active; an
// inactive or absent transform too; no data slot gives the empty vector.
TEST(GraphDataTransform, ApplyShowsRawDataWithoutActiveValidTransform) {
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(Grid(64, 10.0));
  TSlots slots(std::vector<double>(64, 1.0));
  auto tooWide = MagnitudeTransform(0.4);  // 2.5 octaves
  auto off = MagnitudeTransform(0);
  auto unwrapOnly = PhaseTransform(0, -0.5, 0.5);
  auto inactive = MagnitudeTransform(3);
  inactive->ActiveSet(false);
  std::unique_ptr<TMagnitude> noFactory(Create<TMagnitude>(nullptr));
  noFactory->Points_per_OctSet(3);
  noFactory->ActiveSet(true);
  EXPECT_TRUE(noFactory->ParamsValid());
  EXPECT_FALSE(noFactory->Valid());
  using TBase = TkyxGraphDataSource_DataSeries_Transform;
  for (TBase* t : std::vector<TBase*>{tooWide.get(), off.get(), unwrapOnly.get(), inactive.get(), noFactory.get(),
                                      nullptr}) {
    EXPECT_EQ(slots.Apply(t, arg).get(), slots.Data->Vector.get());
  }
  EXPECT_EQ(slots.Transformed, nullptr);
  TkyxDataSlotVectorOfDouble* none = nullptr;
  EXPECT_TRUE(TkyxGraphDataSource_DataSeries_Transform::Apply(inactive.get(), arg, nullptr, none)->IsEmptyGet());
}

// A transformed slot of another dimension is replaced, and the result
// carries the data slot's stamp.
TEST(GraphDataTransform, ApplyRemakesTransformedSlotAndTakesTheStamp) {
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(Grid(64, 10.0));
  TSlots slots(std::vector<double>(64, 2.0));
  slots.Data->Updated(17);
  slots.Transformed = Create<TkyxDataSlotVectorOfDouble>(5);
  auto t = MagnitudeTransform(3);
  const IRef<IkyxVectorOfDouble> out = slots.Apply(t.get(), arg);
  ASSERT_NE(slots.Transformed, nullptr);
  EXPECT_EQ(slots.Transformed->Dimention(), 64);
  EXPECT_EQ(out.get(), slots.Transformed->Vector.get());
  EXPECT_EQ(slots.Transformed->TSUpdated(), 17);
  // A second update keeps the slot.
  TkyxDataSlotVectorOfDouble* kept = slots.Transformed;
  slots.Data->Updated(18);
  slots.Apply(t.get(), arg);
  EXPECT_EQ(slots.Transformed, kept);
  EXPECT_EQ(kept->TSUpdated(), 18);
}

// --- Magnitude and grid edge cases -----------------------------------------------------------

// A flat level stays; where a band holds as many 0 dB points as points of
// amplitude 0, the energy mean is half: -3.0103 dB.
TEST(GraphDataTransform, MagnitudeFlatLevelAndHalfEnergy) {
  const std::vector<double> f = Grid(2048, 10.0);
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
  auto t = MagnitudeTransform(3);

  TSlots flat(std::vector<double>(f.size(), 7.5));
  for (double v : ToVector(flat.Apply(t.get(), arg))) ASSERT_NEAR(v, 7.5, 1e-12);

  std::vector<double> alternating(f.size());
  for (size_t i = 0; i < f.size(); ++i) alternating[i] = i % 2 == 0 ? 0.0 : -std::numeric_limits<double>::infinity();
  TSlots half(alternating);
  const std::vector<double> out = ToVector(half.Apply(t.get(), arg));
  const TkyxMapOfCardinalRecord* bands = t->ProcessorForce(arg)->IndicesData();
  int32_t checked = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const TkyxMapOfCardinalRecord band = bands[i];
    if (band.Value % 2 != 0 || band.Arg + band.Value > f.size()) continue;
    EXPECT_NEAR(out[i], 10 * std::log10(0.5), 1e-12) << i;
    EXPECT_NEAR(out[i], -3.0103, 1e-4) << i;
    ++checked;
  }
  EXPECT_GT(checked, 100);

  // No energy at all stays at minus infinity.
  TSlots silent(std::vector<double>(f.size(), -std::numeric_limits<double>::infinity()));
  for (double v : ToVector(silent.Apply(t.get(), arg))) ASSERT_EQ(v, -std::numeric_limits<double>::infinity());
}

// A first step of 1.002 Hz on a 1 Hz grid fails the uniform-grid check:
// the raw curve is shown and no processor stays in the cache.
TEST(GraphDataTransform, NonUniformFirstStepShowsRawCurve) {
  std::vector<double> f = Grid(1000, 1.0, 1.002);
  f.insert(f.begin(), 0.0);
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
  auto t = MagnitudeTransform(3);
  TSlots slots(std::vector<double>(f.size(), 1.0));
  EXPECT_EQ(slots.Apply(t.get(), arg).get(), slots.Data->Vector.get());
  EXPECT_EQ(t->ProcessorCount(), 0);
  EXPECT_THROW(TMagnitudeFFT(arg, t->Params()), EAssertionFailed);
}

// Fewer than two frequencies, or a last one at or below 0, fail the band
// initialisers' check (instead of reading past the vector or sizing a grid
// from NaN): the raw curve is shown.
TEST(GraphDataTransform, DegenerateArgumentShowsRawCurve) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> args = {{5.0}, {0.0}, {-2.0, -1.0}, {0.0, 0.0}, {nan, nan}, {1.0, nan}};
  for (TMagnitude::_tCreateFunc factory : {&TMagnitudeFFT::ProcessorCreate, &TMagnitudeZUQ::ProcessorCreate}) {
    for (const std::vector<double>& f : args) {
      SCOPED_TRACE(testing::Message() << f.size() << " values, last " << f.back());
      auto t = MagnitudeTransform(3, factory);
      const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
      TSlots slots(std::vector<double>(f.size(), 1.0));
      EXPECT_EQ(slots.Apply(t.get(), arg).get(), slots.Data->Vector.get());
      EXPECT_THROW(factory(arg, t->Params()), EAssertionFailed);
    }
  }
  // The phase initialisers with smoothing go through the same check.
  auto p = PhaseTransform(3, 0, 0);
  TSlots one(std::vector<double>{10.0});
  EXPECT_EQ(one.Apply(p.get(), TkyxVectorOfDouble::CoCreate(std::vector<double>{5.0})).get(), one.Data->Vector.get());
}

// The reference index: nearest element by bisection, ties to the upper one.
TEST(GraphDataTransform, ReferenceFrequencyIndexTable) {
  const std::vector<double> f = Grid(2001, 10.0);  // 0, 10, ..., 20000 Hz
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
  struct TCase {
    double Frequency;
    int32_t Index;
  };
  for (const TCase& c : {TCase{1000, 100}, TCase{1005, 101}, TCase{1004.999, 100}, TCase{3, 0}, TCase{5, 1},
                         TCase{19999, 2000}, TCase{30000, 2000}, TCase{0, 0}, TCase{-50, 0}}) {
    SCOPED_TRACE(c.Frequency);
    auto t = PhaseTransform(0, -1, 1, 1.0, c.Frequency);
    EXPECT_EQ(t->ProcessorForce(arg)->ReferenceFrequencyIndex(), c.Index);
  }
  EXPECT_EQ(TkyxTransform_SmoothingAndUnwrap_Init_Base::NearestIndexFind(f.data(), 7, 7, 1000), 7);
  EXPECT_THROW(TkyxTransform_SmoothingAndUnwrap_Init_Base::NearestIndexFind(f.data(), 8, 7, 1000), EAssertionFailed);
}

// --- Cache, template and announcements -------------------------------------------------------

TEST(GraphDataTransform, ProcessorCacheFollowsArgumentParametersAndFactory) {
  const std::vector<double> f = Grid(512, 10.0);
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
  auto t = MagnitudeTransform(3);
  TAnnouncements seen;
  PropertyChangeNotificationAddTo(t.get(), seen.Handler());
  EXPECT_EQ(t->ProcessorCount(), 0);

  auto* first = t->ProcessorForce(arg);
  EXPECT_EQ(t->ProcessorForce(arg), first);
  // Another vector object with the same values finds the same processor.
  EXPECT_EQ(t->ProcessorForce(TkyxVectorOfDouble::CoCreate(f)), first);
  EXPECT_EQ(t->ProcessorCount(), 1);
  t->ProcessorForce(TkyxVectorOfDouble::CoCreate(Grid(512, 10.0, 1e-6)));
  EXPECT_EQ(t->ProcessorCount(), 2);

  t->ActiveSet(false);
  t->ActiveSet(false);
  EXPECT_EQ(t->ProcessorCount(), 2);
  t->Points_per_OctSet(6);
  EXPECT_EQ(t->ProcessorCount(), 0);
  t->ProcessorForce(arg);
  t->OnProcessorCreateSet(&TMagnitudeFFT::ProcessorCreate);  // same factory
  EXPECT_EQ(t->ProcessorCount(), 1);
  t->OnProcessorCreateSet(&TMagnitudeZUQ::ProcessorCreate);
  EXPECT_EQ(t->ProcessorCount(), 0);
  EXPECT_EQ(seen.Names, (std::vector<std::string>{"Active", "Points_per_Oct", "OnProcessorCreate"}));
  PropertyChangeNotificationRemoveFrom(t.get(), &seen);
}

// The own parameters follow a shared template: at once, after each change
// (emptying the cache and re-announcing), and no longer once it is freed.
TEST(GraphDataTransform, ParamsTemplateDrivesParameters) {
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(Grid(512, 10.0));
  auto t = PhaseTransform(0, 0, 0);
  auto* tmpl = Create<TkyxTransformParams_SmoothingAndUnwrap>();
  tmpl->StepInOctavesSet(1.0 / 3.0);
  tmpl->UnwrapBoundSet(rbkMin, 1.0);
  tmpl->UnwrapBoundSet(rbkMax, -1.0);
  tmpl->NoiseResistanceSet(1.0);
  t->ParamsTemplateSet(tmpl);
  EXPECT_EQ(t->Params()->StepInOctaves(), 1.0 / 3.0);
  // Copied as read: smaller bound first.
  EXPECT_EQ(t->Params()->Unwrap().From_, -1.0);
  EXPECT_EQ(t->Params()->Unwrap().To_, 1.0);
  EXPECT_TRUE(t->Params()->IsValid());

  t->ProcessorForce(arg);
  EXPECT_EQ(t->ProcessorCount(), 1);
  TAnnouncements seen;
  PropertyChangeNotificationAddTo(t.get(), seen.Handler());
  tmpl->ReferenceFrequencySet(1000);
  EXPECT_EQ(t->ReferenceFrequency(), 1000);
  EXPECT_EQ(t->ProcessorCount(), 0);
  EXPECT_EQ(seen.Names, std::vector<std::string>{"ReferenceFrequency"});

  EXPECT_THROW(t->ParamsTemplateSet(t->Params()), EAssertionFailed);
  delete tmpl;
  EXPECT_EQ(t->ParamsTemplate(), nullptr);
  t->Points_per_OctSet(6);
  EXPECT_EQ(t->Params()->StepInOctaves(), 1.0 / 6.0);
  PropertyChangeNotificationRemoveFrom(t.get(), &seen);
}

// A template released after the component leaves nothing behind; a
// replaced template no longer reaches the component.
TEST(GraphDataTransform, ParamsTemplateReplacedAndOutlivingComponent) {
  std::unique_ptr<TkyxTransformParams_SmoothingByOctaves> a(Create<TkyxTransformParams_SmoothingByOctaves>());
  std::unique_ptr<TkyxTransformParams_SmoothingByOctaves> b(Create<TkyxTransformParams_SmoothingByOctaves>());
  a->StepInOctavesSet(0.5);
  b->StepInOctavesSet(0.25);
  auto t = MagnitudeTransform(0);
  t->ParamsTemplateSet(a.get());
  EXPECT_EQ(t->Points_per_Oct(), 2);
  t->ParamsTemplateSet(b.get());
  EXPECT_EQ(t->Points_per_Oct(), 4);
  a->StepInOctavesSet(1);
  EXPECT_EQ(t->Points_per_Oct(), 4);
  t.reset();
  b->StepInOctavesSet(1);  // the component is gone: nothing may reach it
  EXPECT_EQ(b->StepInOctaves(), 1);
}

// Every setting of the phase component is re-announced under its published name.
TEST(GraphDataTransform, PhaseComponentAnnouncesItsSettings) {
  auto t = PhaseTransform(0, 0, 0, 0);
  TAnnouncements seen;
  PropertyChangeNotificationAddTo(t.get(), seen.Handler());
  t->Points_per_OctSet(3);
  t->NoiseResistanceSet(0.5);
  t->ReferenceFrequencySet(100);
  t->UnwrapBoundMinSet(-2);
  t->UnwrapBoundMaxSet(2);
  t->UnwrapBoundMaxSet(2);
  EXPECT_EQ(seen.Names, (std::vector<std::string>{"Points_per_Oct", "NoiseResistance", "ReferenceFrequency",
                                                  "UnwrapBoundMin", "UnwrapBoundMax"}));
  EXPECT_EQ(t->UnwrapBoundMin(), -2);
  EXPECT_EQ(t->UnwrapBoundMax(), 2);
  PropertyChangeNotificationRemoveFrom(t.get(), &seen);
}

// --- Parameters ------------------------------------------------------------------------------

TEST(GraphDataTransform, UnwrapBoundsReadOrderedAndWriteInPlace) {
  std::unique_ptr<TkyxTransformParams_SmoothingAndUnwrap> p(Create<TkyxTransformParams_SmoothingAndUnwrap>());
  TAnnouncements seen;
  p->PropertyChangeNotificationAdd(seen.Handler());
  p->UnwrapBoundSet(rbkMin, 2);
  p->UnwrapBoundSet(rbkMax, -3);
  EXPECT_EQ(p->Unwrap().From_, 2);
  EXPECT_EQ(p->Unwrap().To_, -3);
  EXPECT_EQ(p->UnwrapBoundGet(rbkMin), -3);
  EXPECT_EQ(p->UnwrapBoundGet(rbkMax), 2);
  EXPECT_EQ(seen.Names, (std::vector<std::string>{"UnwrapBoundMin", "UnwrapBoundMax"}));
  EXPECT_THROW(p->UnwrapBoundGet(static_cast<TkyxRangeBoundKind>(2)), EkyxCaseExpressionNotHandled);
  EXPECT_THROW(p->UnwrapBoundSet(static_cast<TkyxRangeBoundKind>(2), 1), EkyxCaseExpressionNotHandled);
  p->PropertyChangeNotificationRemove(&seen);
}

TEST(GraphDataTransform, ParamsEqualityAndAssignment) {
  auto make = [] {
    auto* p = Create<TkyxTransformParams_SmoothingAndUnwrap>();
    p->StepInOctavesSet(1.0 / 3.0);
    p->UnwrapBoundSet(rbkMin, -1);
    p->UnwrapBoundSet(rbkMax, 1);
    p->ReferenceFrequencySet(1000);
    p->NoiseResistanceSet(0.5);
    return std::unique_ptr<TkyxTransformParams_SmoothingAndUnwrap>(p);
  };
  auto a = make();
  auto b = make();
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  std::unique_ptr<TkyxTransformParams_SmoothingByOctaves> s(Create<TkyxTransformParams_SmoothingByOctaves>());
  s->StepInOctavesSet(1.0 / 3.0);
  EXPECT_FALSE(a->IsEqualTo(s.get()));  // another class
  EXPECT_FALSE(s->IsEqualTo(a.get()));

  struct TChange {
    const char* What;
    void (*Apply)(TkyxTransformParams_SmoothingAndUnwrap*);
  };
  const TChange changes[] = {
      {"step", [](TkyxTransformParams_SmoothingAndUnwrap* p) { p->StepInOctavesSet(1.0 / 3.0 + 1e-15); }},
      {"bound", [](TkyxTransformParams_SmoothingAndUnwrap* p) { p->UnwrapBoundSet(rbkMax, 1 + 1e-15); }},
      {"reference", [](TkyxTransformParams_SmoothingAndUnwrap* p) { p->ReferenceFrequencySet(1000.000001); }},
      {"resistance", [](TkyxTransformParams_SmoothingAndUnwrap* p) { p->NoiseResistanceSet(0.5 + 1e-15); }},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.What);
    auto other = make();
    c.Apply(other.get());
    EXPECT_FALSE(a->IsEqualTo(other.get()));
    other->Assign(a.get());
    EXPECT_TRUE(a->IsEqualTo(other.get()));
  }
}

// --- Type information -------------------------------------------------------------------------

TEST(GraphDataTransform, PublishedPropertiesWithoutDeclaredDefaults) {
  struct TCase {
    TClass Class;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {
      {TMagnitude::StaticClass(), {"Active", "Points_per_Oct"}},
      {TPhase::StaticClass(),
       {"Active", "Points_per_Oct", "NoiseResistance", "ReferenceFrequency", "UnwrapBoundMin", "UnwrapBoundMax"}},
  };
  for (const TCase& c : cases) {
    for (const std::string& name : c.Names) {
      SCOPED_TRACE(name);
      const TPropInfo* info = TkyxPersistent::PropInfoGet(c.Class, name, false);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->Default, NoDefault);
    }
  }
  EXPECT_TRUE(TPhase::StaticClass()->InheritsFrom(TkyxGraphDataSource_DataSeries_Transform::StaticClass()));
}

// --- Level and power conversions ------------------------------------------------------------

// The variants of the conversions this processor can run; tkAuto last.
std::vector<TkyxTransformKernel> ConversionKernels() {
  std::vector<TkyxTransformKernel> kernels = {TkyxTransformKernel::tkPortable};
  if (kyxTransformKernelAvx2Available()) kernels.push_back(TkyxTransformKernel::tkAvx2);
  kernels.push_back(TkyxTransformKernel::tkAuto);
  return kernels;
}

const char* KernelName(TkyxTransformKernel AKernel) {
  switch (AKernel) {
    case TkyxTransformKernel::tkAuto: return "auto";
    case TkyxTransformKernel::tkPortable: return "portable";
    case TkyxTransformKernel::tkAvx2: return "avx2";
  }
  return "?";
}

bool SameBits(double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// Compares AActual with the exact AExact: equal classes (NaN, infinities,
// zero) and, for finite values, within ARelative of AExact or within
// AAbsolute (the spacing of subnormal numbers).
void ExpectClose(double AActual, long double AExact, double ARelative, double AAbsolute, double AInput) {
  const double exact = static_cast<double>(AExact);
  if (std::isnan(exact) || std::isinf(exact) || exact == 0.0) {
    EXPECT_TRUE(SameBits(std::fabs(AActual), std::fabs(exact)) || (std::isnan(exact) && std::isnan(AActual)))
        << "input " << AInput << ": " << AActual << " against " << exact;
    return;
  }
  const long double error = std::fabs(static_cast<long double>(AActual) - AExact);
  const double relative = static_cast<double>(error / std::fabs(AExact));
  EXPECT_TRUE(relative <= ARelative || error <= AAbsolute)
      << "input " << AInput << ": " << AActual << " against " << exact << ", relative error " << relative;
}

// Runs AConvert (input, output, count, variant) in every variant over AMixed
// (out-of-range inputs among them, redone by the library) and over AInRange
// (the kernel alone), checks each output with ACheck (input, output), and
// checks that the automatic choice is bit for bit the chosen variant.
template <class FConvert, class FCheck>
void ConversionVariantsCheck(const std::vector<double>& AMixed, const std::vector<double>& AInRange,
                             FConvert AConvert, FCheck ACheck) {
  std::map<TkyxTransformKernel, std::vector<double>> results;
  for (TkyxTransformKernel kernel : ConversionKernels()) {
    SCOPED_TRACE(KernelName(kernel));
    for (const std::vector<double>* inputs : {&AMixed, &AInRange}) {
      std::vector<double> outputs(inputs->size(), 12345.0);
      AConvert(inputs->data(), outputs.data(), static_cast<int32_t>(inputs->size()), kernel);
      for (size_t i = 0; i < inputs->size(); ++i) {
        ACheck((*inputs)[i], outputs[i]);
        if (::testing::Test::HasFailure()) return;
      }
      if (inputs == &AMixed) results[kernel] = outputs;
    }
  }
  const TkyxTransformKernel chosen =
      kyxTransformKernelAvx2Available() ? TkyxTransformKernel::tkAvx2 : TkyxTransformKernel::tkPortable;
  for (size_t i = 0; i < AMixed.size(); ++i)
    ASSERT_TRUE(SameBits(results[TkyxTransformKernel::tkAuto][i], results[chosen][i])) << AMixed[i];
}

// 10^(Y/10) in every variant against long double over a dense sweep of
// levels, inside the kernel's ±3000 dB and beyond it (subnormal, vanishing
// and overflowing powers), with 0, the range's edges, infinities and NaN;
// once as a mixed buffer (the out-of-range elements redone by the library),
// once with in-range levels only (the kernel alone). The automatic choice is
// bit for bit one of the variants.
TEST(GraphDataTransform, PowersOfLevelsAgreeWithLongDoubleInEveryVariant) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> mixed = {0.0, -0.0, 2999.9999999, -2999.9999999, 3000.0, -3000.0, 3082.5, 3083.0, 3100.0,
                               -3077.0, -3080.0, -3150.0, -3230.0, -3240.0, -3300.0, inf, -inf,
                               std::numeric_limits<double>::quiet_NaN()};
  for (double y = -3300.0; y <= 3300.0; y += 0.0317) mixed.push_back(y);
  std::vector<double> inRange;
  for (double y : mixed)
    if (std::fabs(y) < 3000.0) inRange.push_back(y);

  const auto exact = [](double Y) { return std::pow(10.0L, static_cast<long double>(Y) / 10.0L); };
  ConversionVariantsCheck(mixed, inRange, &kyxTransformPowersOfLevels, [&](double AY, double APower) {
    // The kernel's series, and the level's own rounding in the exponent
    // (|Y|·ln 10 / 10 · 2^-52), which the library's exp has as well.
    const double allowed = 1e-14 + std::fabs(AY) * 0.2302585 * 0x1.0p-52;
    ExpectClose(APower, exact(AY), allowed, 2 * std::numeric_limits<double>::denorm_min(), AY);
  });
}

// 10·log10(R) in every variant against long double over powers across the
// whole double range: every binary exponent from the smallest subnormal to
// the largest normal with a spread of mantissas, with 0, negative numbers,
// infinity and NaN; mixed and normal-only buffers as above.
TEST(GraphDataTransform, LevelsOfPowersAgreeWithLongDoubleInEveryVariant) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> mixed = {0.0, -0.0, -1.0, -1e-300, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(), 1.0, std::nextafter(1.0, 0.0),
                               std::nextafter(1.0, 2.0), std::sqrt(0.5), std::sqrt(2.0)};
  const std::vector<double> mantissas = Uniforms(4410, 61);
  for (int exponent = -1074; exponent <= 1023; ++exponent)
    for (double u : mantissas) mixed.push_back(std::ldexp(1.0 + u, exponent));
  std::vector<double> normal;
  for (double p : mixed)
    if (std::isnormal(p) && p > 0) normal.push_back(p);

  const auto exact = [](double P) -> long double {
    if (std::isnan(P) || P < 0) return std::numeric_limits<long double>::quiet_NaN();
    return 10.0L * std::log10(static_cast<long double>(P));
  };
  ConversionVariantsCheck(mixed, normal, &kyxTransformLevelsOfPowers, [&](double APower, double ALevel) {
    // A few ulps of the result, and 2e-15 dB near 0 dB.
    ExpectClose(ALevel, exact(APower), 4 * 0x1.0p-52, 2e-15, APower);
  });
}


// Magnitude smoothing at the ends of the level range: windows of 20 dB
// deep inside the kernel's range, across its edge (some levels redone by
// the library) and down where the band sums are subnormal, against the
// energy mean of the Part's rule in long double over the processor's bands.
TEST(GraphDataTransform, MagnitudeSmoothingAcrossTheLevelRange) {
  struct TCase {
    double From, To, RelativePower;
  };
  const std::vector<double> f = Grid(2048, 10.0);
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);
  auto t = MagnitudeTransform(3);
  const std::vector<double> u = Uniforms(77, static_cast<int32_t>(f.size()));
  for (const TCase& c : {TCase{-80, -60, 1e-12}, TCase{-2905, -2885, 1e-12}, TCase{2885, 2905, 1e-12},
                         TCase{-3010, -2990, 1e-12}, TCase{-3090, -3070, 1e-9}}) {
    SCOPED_TRACE(testing::Message() << c.From << ".." << c.To << " dB");
    std::vector<double> y(f.size());
    for (size_t i = 0; i < f.size(); ++i) y[i] = c.From + (c.To - c.From) * u[i];
    std::vector<long double> powers(f.size());
    for (size_t i = 0; i < f.size(); ++i) powers[i] = std::pow(10.0L, static_cast<long double>(y[i]) / 10.0L);
    TSlots slots(y);
    const std::vector<double> out = ToVector(slots.Apply(t.get(), arg));
    ASSERT_NE(slots.Transformed, nullptr);
    const TkyxMapOfCardinalRecord* bands = t->ProcessorForce(arg)->IndicesData();
    int32_t checked = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      const TkyxMapOfCardinalRecord band = bands[i];
      if (band.Arg + band.Value > f.size()) continue;
      long double energy = 0;
      for (uint32_t k = band.Arg; k < band.Arg + band.Value; ++k) energy += powers[k];
      const long double mean = energy / band.Value;
      const long double power = std::pow(10.0L, static_cast<long double>(out[i]) / 10.0L);
      ASSERT_LE(std::fabs(power / mean - 1.0L), c.RelativePower) << "bin " << i << ": " << out[i] << " dB";
      ++checked;
    }
    EXPECT_GT(checked, 1500);
  }
}

}  // namespace graph_data_transform_test
}  // namespace kyx
