// Generator fills run on the media-server thread for every render buffer:
// a fill of a 960-frame block must not allocate.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_CosineBurst.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/DSP/kyxSignalGenerator_Silence.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerator_SineSweep.h"
#include "lib/DSP/kyxSignalGenerator_SquareWave.h"
#include "lib/DSP/kyxSignalGenerator_ZUQ.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

// Allocations made while AWork runs.
int64_t AllocationsDuring(const std::function<void()>& AWork) {
  // The guard is built after the caller's lambda has become a std::function, so an allocation made
  // by that conversion is not counted. The count is read while the guard is still alive.
  test::TAllocationGuard guard;
  AWork();
  return guard.Allocations();
}

// Positive control: the zeros expected in the next test mean something only if the counter moves
// when memory is taken. The second line checks the same for an object made through Create.
TEST(kyxSignalGenerators_Allocation, TheCounterSeesAllocations) {
  EXPECT_GE(AllocationsDuring([] { std::make_unique<std::vector<double>>(960).reset(); }), 1);
  EXPECT_GE(AllocationsDuring([] { delete Create<TkyxSignalGeneratorProperties>(); }), 1);
}

// Make builds a new generator on each call and the caller owns the result, so a generator exists
// only while its own case runs.
struct TGeneratorCase {
  std::string Name;
  std::function<TkyxSignalGeneratorBase*()> Make;
};

std::vector<TGeneratorCase> Cases() {
  // Edits the generator's own properties in place, then passes that same object to
  // PropertiesUpdate. The case lambdas capture this helper by value because they run after Cases()
  // has returned.
  const auto configured = [](TkyxSignalGeneratorBase* AGenerator,
                             std::function<void(TkyxSignalGeneratorProperties&)> AChange) {
    AChange(*AGenerator->PropertiesGet());
    AGenerator->PropertiesUpdate(AGenerator->PropertiesGet());
    return AGenerator;
  };
  std::vector<TGeneratorCase> cases;
  cases.push_back({"Sine", [=] { return configured(Create<TkyxSignalGenerator_Sine>(), [](auto& p) { p.BitsPerSampleSet(16); }); }});
  cases.push_back({"CosineBurst", [=] { return configured(Create<TkyxSignalGenerator_CosineBurst>(), [](auto&) {}); }});
  for (auto type : {kyxssLinear, kyxssLogariphmic, kyxssExponential}) {
    cases.push_back({"SineSweep" + std::to_string(type), [=] {
                       auto* g = Create<TkyxSignalGenerator_SineSweep>();
                       g->InverseSet(true);
                       return configured(g, [=](auto& p) {
                         p.SineSweepTypeSet(type);
                         // The ten counted fills ask for 10 * 960 = 9600 samples, twice this
                         // count, so the measurement does not stop within the first 4800.
                         p.SampleCountSet(4800);
                       });
                     }});
  }
  cases.push_back({"SquareWave", [=] {
                     return configured(Create<TkyxSignalGenerator_SquareWave>(), [](auto& p) {
                       p.VolumeFromSet(0);
                       // From 0, eight steps of 0.125 reach 1.
                       p.VolumeStepSet(0.125);
                       p.VolumeStepPeriodicSet(true);
                     });
                   }});
  cases.push_back({"MLS", [] { return Create<TkyxSignalGenerator_MLS>(); }});
  cases.push_back({"Silence", [=] {
                     return configured(new TkyxSignalGenerator_Silence(Create<TkyxSignalGenerator_Sine>()), [](auto& p) {
                       p.SampleCountSet(500);
                       // 500 + 300 = 800 samples, which is less than one 960-frame block.
                       p.SilenceSampleCountSet(300);
                     });
                   }});
  // Period 638: every block wraps at least once.
  cases.push_back({"ZUQ", [=] {
                     auto* g = Create<TkyxSignalGenerator_ZUQ>();
                     g->SignalKindSet(kyxzuqskRB_high);
                     return configured(g, [](auto& p) { p.SampleRateSet(48000); });
                   }});
  return cases;
}

TEST(kyxSignalGenerators_Allocation, FillsOf960FramesAllocateNothing) {
  std::vector<double> block(960);
  for (const TGeneratorCase& c : Cases()) {
    std::unique_ptr<TkyxSignalGeneratorBase> generator(c.Make());
    // One fill and a Reset run before counting starts, so whatever a generator allocates on first
    // use is permitted. Only the repeated fills must be free of allocations.
    generator->SamplesGet(block.data(), 960, true);
    generator->Reset();
    const int64_t allocations = AllocationsDuring([&] {
      for (int i = 0; i < 10; ++i) generator->SamplesGet(block.data(), 960, true);
    });
    EXPECT_EQ(allocations, 0) << c.Name;
  }
}

}  // namespace
}  // namespace kyx
