// The channel buffers of the analysis buffer client: every slot kind on
// channels with and without a calibration correction (with and without its
// own axis), an impedance reference and an impulse-response window; shared
// chain heads and views; the refusals; requests whose chain cannot be built;
// the distortion kinds on an analytic signal; lazy, allocation-free flushes;
// and a changed correction reaching the channels through a rebuild.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/MediaServer/kyxSlotCalc_TestZUQ.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::BufferClient_RTA {
namespace {

using TChannelBuffersSlot = TkyxDataSlotVectorOfDouble;

constexpr uint32_t CChannelBuffersTestRate = 48000;
constexpr int32_t CChannelBuffersTestKindCount = 108;

// How a test channel is set up: the reference parameters, and which
// correction and impedance reference it gets.
enum TChannelBuffersTestCorrection {
  cbtcNone,
  cbtcOwnAxis,
  cbtcFullLength,
  cbtcUnit,
  // Ones on the multitone axis, as it is and with one value moved by 1e-9 Hz.
  cbtcZUQAxis,
  cbtcZUQAxisMoved
};

struct TChannelBuffersTestSetup {
  // The multitone FFT extends the acquisition by its period (30720 samples
  // at 48 kHz) up to its FFT size, so the acquisition lies between the two.
  int32_t Acquision__samples = 32000;
  int32_t Scope__samples = 48000;
  double THD_MainFrequency__Hz = 1000.0;
  TkyxRange<double> THD_Range;
  int32_t IRW_TimeWindow__samples = 1000;
  int32_t IRW_Pretriggering__samples = 100;
  int32_t PeakAbsFS__samples = 4;
  int32_t PeakAbs__samples = 1;
  TChannelBuffersTestCorrection Correction = cbtcNone;
  bool ImpedanceOwnAxis = false;
};

// An ascending axis of ACount values from AFrom to ATo Hz, geometric.
IRef<IkyxVectorOfDouble> ChannelBuffersTestAxis(int32_t ACount, double AFrom, double ATo) {
  std::vector<double> values(static_cast<size_t>(ACount));
  for (int32_t i = 0; i < ACount; ++i) values[size_t(i)] = AFrom * std::pow(ATo / AFrom, double(i) / (ACount - 1));
  return TkyxVectorOfDouble::CoCreate(values);
}

// ACount complex values of slowly varying level and phase (AScale 1 and
// ATilt 0: all 1 + 0i).
IRef<IkyxVectorOfComplex> ChannelBuffersTestSpectrum(int32_t ACount, double AScale, double ATilt) {
  std::vector<TkyxComplexRecord> values(static_cast<size_t>(ACount));
  for (int32_t i = 0; i < ACount; ++i) {
    const double t = double(i) / ACount;
    const double level = AScale * (1.0 + ATilt * t);
    values[size_t(i)] = TkyxComplexRecord{level * std::cos(ATilt * t), level * std::sin(ATilt * t)};
  }
  return TkyxVectorOfComplex::CoCreate(values);
}

// One channel on its own reference buffers, with the sets they were built
// from.
class TChannelBuffersTestRig {
public:
  explicit TChannelBuffersTestRig(const TChannelBuffersTestSetup& ASetup) : Setup(ASetup) {
    const int32_t full = FullLength(ASetup.Acquision__samples);
    switch (ASetup.Correction) {
      case cbtcNone: break;
      case cbtcOwnAxis:
        Corrections.ItemSet(0, _tSpectrumData::Create(ChannelBuffersTestAxis(64, 20.0, 20000.0),
                                                      ChannelBuffersTestSpectrum(64, 0.5, 1.0)));
        break;
      case cbtcFullLength:
        Corrections.ItemSet(0, _tSpectrumData::Create(nullptr, ChannelBuffersTestSpectrum(full, 0.5, 1.0)));
        break;
      case cbtcUnit:
        Corrections.ItemSet(0, _tSpectrumData::Create(nullptr, ChannelBuffersTestSpectrum(full, 1.0, 0.0)));
        break;
      case cbtcZUQAxis:
      case cbtcZUQAxisMoved: {
        std::vector<double> axis =
            TkyxMath::tZUQ::BMH(CChannelBuffersTestRate)->FrequenciesGet().Value()->ToArray();
        if (ASetup.Correction == cbtcZUQAxisMoved) axis[5] += 1e-9;
        const int32_t count = int32_t(axis.size());
        Corrections.ItemSet(0, _tSpectrumData::Create(TkyxVectorOfDouble::CoCreate(axis),
                                                      ChannelBuffersTestSpectrum(count, 1.0, 0.0)));
        break;
      }
    }
    if (ASetup.ImpedanceOwnAxis)
      Impedances.ItemSet(0, _tSpectrumData::Create(ChannelBuffersTestAxis(32, 50.0, 15000.0),
                                                   ChannelBuffersTestSpectrum(32, 1.0, 0.5)));
    Reference = _tReferenceBuffers::Create(
        CChannelBuffersTestRate, ASetup.Acquision__samples, ASetup.Scope__samples, 0, &Corrections,
        ASetup.THD_MainFrequency__Hz, ASetup.THD_Range, 50.0, 10.0, &Impedances, ASetup.IRW_TimeWindow__samples,
        ASetup.IRW_Pretriggering__samples, ASetup.PeakAbsFS__samples, ASetup.PeakAbs__samples);
    Channel = ChannelCreate();
  }

  std::unique_ptr<_tChannelBuffers> ChannelCreate() const {
    return std::make_unique<_tChannelBuffers>(Reference.get(), 0, Corrections.ItemGet(0), Impedances.ItemGet(0));
  }

  // M/2 + 1 for the power of two M at least AAcquision__samples.
  static int32_t FullLength(int32_t AAcquision__samples) {
    int32_t m = 2;
    while (m < AAcquision__samples) m *= 2;
    return m / 2 + 1;
  }

  // Watches the slot of AKind (forcing it) for the rig's lifetime.
  TChannelBuffersSlot* Watch(_tSlotKind AKind) {
    TChannelBuffersSlot* slot = Channel->SlotGetForce(AKind);
    Links.push_back(std::make_unique<TkyxDataSlotLink>(slot));
    return slot;
  }

  // Writes AValues(i) into the slot of AKind (forcing it) and stamps it.
  template <class TValues>
  void Write(_tSlotKind AKind, int64_t AStamp, TValues&& AValues) {
    TChannelBuffersSlot* slot = Channel->SlotGetForce(AKind);
    double* data = slot->Buffer->PDataGet();
    for (int32_t i = 0; i < slot->Dimention(); ++i) data[i] = AValues(i);
    slot->Updated(AStamp);
  }

  TChannelBuffersTestSetup Setup;
  test::TSlotCalcZUQLoaderScope Loader;
  _tSpectrumDataSet Corrections;
  _tSpectrumDataSet Impedances;
  std::unique_ptr<_tReferenceBuffers> Reference;
  std::unique_ptr<_tChannelBuffers> Channel;
  std::vector<std::unique_ptr<TkyxDataSlotLink>> Links;
};

bool ChannelBuffersTestIn(int32_t AKind, int32_t AFrom, int32_t ATo) { return AKind >= AFrom && AKind <= ATo; }

// Whether a request for AKind must fail the consistency check on a channel
// set up with ACorrection (and an impedance reference with own axis when
// AImpedanceOwnAxis).
bool ChannelBuffersTestRefused(int32_t AKind, TChannelBuffersTestCorrection ACorrection) {
  if (ChannelBuffersTestIn(AKind, 89, 106)) {
    if (ACorrection == cbtcNone) return true;
  }
  if (ACorrection == cbtcFullLength) {
    // A correction on the full acquisition axis cannot multiply the tones.
    if (ChannelBuffersTestIn(AKind, 35, 40) || AKind == 90 || ChannelBuffersTestIn(AKind, 97, 102) ||
        AKind == 104 || AKind == 106)
      return true;
  }
  return false;
}

class ChannelBuffersKindTable : public ::testing::TestWithParam<TChannelBuffersTestCorrection> {};

// Every kind: its slot has the length of its axis, a second request gives
// the same slot, the stub is refused with its two texts, and a request that
// fails (IRW kinds without correction, multitone kinds with a correction of
// the wrong length) raises and leaves the channel as it was.
TEST_P(ChannelBuffersKindTable, EveryKindHasTheLengthOfItsAxisAndFailedRequestsKeepNothing) {
  TChannelBuffersTestSetup setup;
  setup.Correction = GetParam();
  setup.ImpedanceOwnAxis = GetParam() == cbtcOwnAxis;
  TChannelBuffersTestRig rig(setup);
  _tChannelBuffers& channel = *rig.Channel;
  for (int32_t ordinal = 0; ordinal < CChannelBuffersTestKindCount; ++ordinal) {
    SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), ordinal));
    const auto kind = static_cast<_tSlotKind>(ordinal);
    if (kind == dsbskStub) {
      try {
        channel.SlotGetForce(kind);
        ADD_FAILURE() << "no refusal";
      } catch (const EkyxCaseExpressionNotHandled& e) {
        EXPECT_NE(std::string(e.Message()).find("SlotGet"), std::string::npos) << e.Message();
        EXPECT_NE(std::string(e.Message()).find("Invalid Kind"), std::string::npos) << e.Message();
      }
      try {
        channel.Slot_ArgGet(kind);
        ADD_FAILURE() << "no refusal";
      } catch (const EkyxCaseExpressionNotHandled& e) {
        EXPECT_NE(std::string(e.Message()).find("Slot_ArgGet"), std::string::npos) << e.Message();
        EXPECT_NE(std::string(e.Message()).find("Slot Arg is not supported for Slot Kind"), std::string::npos)
            << e.Message();
      }
      continue;
    }
    if (ChannelBuffersTestRefused(ordinal, setup.Correction)) {
      const int64_t memory = channel.MemSizeCalculate();
      EXPECT_THROW(channel.SlotGetForce(kind), EAssertionFailed);
      EXPECT_EQ(channel.MemSizeCalculate(), memory);
      EXPECT_THROW(channel.SlotGetForce(kind), EAssertionFailed);
      continue;
    }
    TChannelBuffersSlot* slot = channel.SlotGetForce(kind);
    ASSERT_NE(slot, nullptr);
    const IRef<IkyxVectorOfDouble> axis = channel.Slot_ArgGet(kind);
    ASSERT_TRUE(axis);
    EXPECT_GT(axis->DimentionGet(), 0);
    EXPECT_EQ(slot->Dimention(), axis->DimentionGet());
    EXPECT_EQ(channel.SlotGetForce(kind), slot);
  }
  // The stub and values beyond it, also through the list.
  EXPECT_THROW(channel.SlotGetForce(static_cast<_tSlotKind>(200)), EkyxCaseExpressionNotHandled);
  EXPECT_THROW(channel.Slot_ArgGet(static_cast<_tSlotKind>(200)), EkyxCaseExpressionNotHandled);
}

INSTANTIATE_TEST_SUITE_P(Corrections, ChannelBuffersKindTable,
                         ::testing::Values(cbtcNone, cbtcOwnAxis, cbtcFullLength),
                         [](const ::testing::TestParamInfo<TChannelBuffersTestCorrection>& AInfo) {
                           switch (AInfo.param) {
                             case cbtcNone: return std::string("WithoutCorrection");
                             case cbtcOwnAxis: return std::string("CorrectionWithOwnAxis");
                             default: return std::string("CorrectionOnTheAcquisitionAxis");
                           }
                         });

// The axes the kinds are plotted against, on a channel with own correction
// and impedance axes.
TEST(ChannelBuffers, KindsArePlottedAgainstTheirAxes) {
  TChannelBuffersTestSetup setup;
  setup.Correction = cbtcOwnAxis;
  setup.ImpedanceOwnAxis = true;
  TChannelBuffersTestRig rig(setup);
  _tChannelBuffers& channel = *rig.Channel;
  const _tReferenceBuffers& reference = *rig.Reference;
  const IRef<IkyxVectorOfDouble> correction = rig.Corrections.ItemGet(0).Frequencies;
  const IRef<IkyxVectorOfDouble> impedance = rig.Impedances.ItemGet(0).Frequencies;
  struct {
    _tSlotKind Kind;
    IRef<IkyxVectorOfDouble> Axis;
  } const cases[] = {
      {dsbskAcquision, reference.TimeWindow_AcquisionGet()},
      {dsbskAcquisionPeakAbs, reference.TimeWindow_AcquisionGet()},
      {dsbskScopeFSPeakAbs, reference.TimeWindow_ScopeGet()},
      {dsbskSpectrum_AcquisionPhase, reference.FrequencyWindow_AcquisionGet()},
      {dsbskSpectrum_ScopeMagnitude, reference.FrequencyWindow_ScopeGet()},
      {dsbskSpectrum_AcquisionCorrectedMagnitude, correction},
      {dsbskSpectrumZUQ_AcquisionCorrectedMagnitude, correction},
      {dsbskSpectrumTHD_AcquisionMagnitude, reference.FrequencyWindow_AcquisionTHDGet()},
      {dsbskSpectrumIMP_AcquisionMagnitude, impedance},
      {dsbskSpectrumZUQIMP_AcquisionPhase, impedance},
      {dsbskSpectrum_IRW_AcquisionMagnitude, correction},
      {dsbskSpectrum_IRW_ZUQ_AcquisionMagnitude, correction},
      {dsbskIRW_AcquisionETC, reference.IRW_TimeWindowGet()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), c.Kind));
    EXPECT_EQ(channel.Slot_ArgGet(c.Kind).get(), c.Axis.get());
  }
  // The multitone axis is made on each call: compare by value.
  const IRef<IkyxVectorOfDouble> zuq = reference.FrequencyWindow_ZUQGet();
  EXPECT_EQ(channel.Slot_ArgGet(dsbskSpectrumZUQ_AcquisionMagnitude)->Compare(zuq, 0.0), crEqual);
  // The distortion kinds: harmonics against bin indices, count against the
  // fundamental, the rest against the harmonic frequencies.
  EXPECT_EQ(channel.Slot_ArgGet(dsbskTHD_Frequencies__Hz).get(),
            channel.SlotGetForce(dsbskTHD_HarmonicIndices)->Vector.get());
  EXPECT_EQ(channel.Slot_ArgGet(dsbskTHD_Distortions__dB).get(),
            channel.SlotGetForce(dsbskTHD_Frequencies__Hz)->Vector.get());
  EXPECT_EQ(channel.Slot_ArgGet(dsbskTHD_STD_HarmonicCount)->DimentionGet(), 1);
}

// Without correction the corrected families are the plain ones; with a unit
// correction they compute the same values through their own chain.
TEST(ChannelBuffers, CorrectedFamiliesWithoutCorrectionAreThePlainOnes) {
  TChannelBuffersTestRig rig(TChannelBuffersTestSetup{});
  _tChannelBuffers& channel = *rig.Channel;
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(channel.SlotGetForce(static_cast<_tSlotKind>(dsbskSpectrum_AcquisionCorrectedMagnitude + i)),
              channel.SlotGetForce(static_cast<_tSlotKind>(dsbskSpectrum_AcquisionMagnitude + i)));
    EXPECT_EQ(channel.SlotGetForce(static_cast<_tSlotKind>(dsbskSpectrumZUQ_AcquisionCorrectedMagnitude + i)),
              channel.SlotGetForce(static_cast<_tSlotKind>(dsbskSpectrumZUQ_AcquisionMagnitude + i)));
  }
  TChannelBuffersSlot* check = nullptr;
  EXPECT_FALSE(channel.SlotGetCheck(dsbskSpectrum_AcquisionCorrectedMagnitude, check));
  EXPECT_TRUE(channel.SlotGetCheck(dsbskSpectrum_AcquisionMagnitude, check));

  TChannelBuffersTestSetup unit;
  unit.Correction = cbtcUnit;
  TChannelBuffersTestRig rigUnit(unit);
  for (int32_t i = 0; i < 6; ++i) {
    rigUnit.Watch(static_cast<_tSlotKind>(dsbskSpectrum_AcquisionMagnitude + i));
    rigUnit.Watch(static_cast<_tSlotKind>(dsbskSpectrum_AcquisionCorrectedMagnitude + i));
  }
  rigUnit.Write(dsbskAcquision, 1, [](int32_t i) { return std::sin(0.01 * i) + 0.3 * std::cos(0.37 * i); });
  rigUnit.Channel->Flushed();
  for (int32_t i = 0; i < 6; ++i) {
    TChannelBuffersSlot* plain = rigUnit.Channel->SlotGetForce(static_cast<_tSlotKind>(11 + i));
    TChannelBuffersSlot* corrected = rigUnit.Channel->SlotGetForce(static_cast<_tSlotKind>(23 + i));
    ASSERT_NE(plain, corrected);
    EXPECT_EQ(corrected->TSUpdated(), 1);
    EXPECT_EQ(corrected->Vector->Compare(plain->Vector, 1e-9), crEqual) << i;
  }
}

// A correction on the multitone axis (every value within 1e-15) multiplies
// the tones as they are; one moved further is interpolated onto first.
TEST(ChannelBuffers, CorrectionOnTheMultitoneAxisIsNotInterpolated) {
  TChannelBuffersTestSetup setup;
  setup.Correction = cbtcZUQAxis;
  TChannelBuffersTestRig same(setup);
  setup.Correction = cbtcZUQAxisMoved;
  TChannelBuffersTestRig moved(setup);
  const auto signal = [](int32_t i) { return std::sin(0.011 * i) + 0.25 * std::sin(0.3 * i); };
  for (TChannelBuffersTestRig* rig : {&same, &moved}) {
    rig->Watch(dsbskSpectrumZUQ_AcquisionMagnitude);
    rig->Watch(dsbskSpectrumZUQ_AcquisionCorrectedMagnitude);
    rig->Write(dsbskAcquision, 1, signal);
    rig->Channel->Flushed();
  }
  const auto magnitude = [](TChannelBuffersTestRig& ARig, _tSlotKind AKind) {
    return ARig.Channel->SlotGetForce(AKind)->Vector;
  };
  EXPECT_EQ(magnitude(same, dsbskSpectrumZUQ_AcquisionCorrectedMagnitude)
                ->Compare(magnitude(same, dsbskSpectrumZUQ_AcquisionMagnitude), 0.0),
            crEqual);
  EXPECT_EQ(magnitude(moved, dsbskSpectrumZUQ_AcquisionCorrectedMagnitude)
                ->Compare(magnitude(moved, dsbskSpectrumZUQ_AcquisionMagnitude), 1e-6),
            crEqual);
  // The interpolation node is the difference.
  EXPECT_GT(moved.Channel->MemSizeCalculate(), same.Channel->MemSizeCalculate());
}

// One acquisition FFT serves 11-16, 23-28 and 77-82, one multitone FFT
// 29-40, one distortion FFT all distortion variants: an active node watches
// the acquisition slot with one link, so the links on it count the FFTs.
TEST(ChannelBuffers, ChainsShareTheirHeads) {
  TChannelBuffersTestSetup setup;
  setup.Correction = cbtcOwnAxis;
  setup.ImpedanceOwnAxis = true;
  TChannelBuffersTestRig rig(setup);
  TChannelBuffersSlot* acquisition = rig.Channel->SlotGetForce(dsbskAcquision);
  const auto linksAfterFlush = [&] {
    rig.Write(dsbskAcquision, int64_t(rig.Links.size()) + 1, [](int32_t i) { return std::sin(0.05 * i); });
    rig.Channel->Flushed();
    return acquisition->LinkCount();
  };
  rig.Watch(dsbskSpectrum_AcquisionMagnitude);
  rig.Watch(dsbskSpectrum_AcquisionCorrectedPhase);
  rig.Watch(dsbskSpectrumIMP_AcquisionMagnitude__dB);
  EXPECT_EQ(linksAfterFlush(), 1);
  // The multitone node and its private windowed FFT both read the signal.
  rig.Watch(dsbskSpectrumZUQ_AcquisionMagnitude);
  rig.Watch(dsbskSpectrumZUQ_AcquisionCorrectedMagnitude);
  rig.Watch(dsbskSpectrumZUQIMP_AcquisionMagnitude);
  EXPECT_EQ(linksAfterFlush(), 3);
  rig.Watch(dsbskTHD_Distortions__percents);
  rig.Watch(dsbskTHD_ZUQ2_Distortions__percents);
  rig.Watch(dsbskSpectrumTHD_AcquisionMagnitude);
  EXPECT_EQ(linksAfterFlush(), 4);
}

// The no-trigger acquisition is the newest part of the scope (its storage,
// not a copy) when the scope is at least as long; else a slot of its own.
// Dropping 0 Hz shifts the bins by one.
TEST(ChannelBuffers, NoTriggerAcquisitionAndTheDroppedBinAreViews) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 1024;
  setup.Scope__samples = 1500;
  TChannelBuffersTestRig rig(setup);
  TChannelBuffersSlot* noTrigger = rig.Channel->SlotGetForce(dsbskAcquision_NoTrigger);
  TChannelBuffersSlot* scope = rig.Channel->SlotGetForce(dsbskScope);
  ASSERT_EQ(noTrigger->Dimention(), 1024);
  EXPECT_EQ(noTrigger->Buffer->PDataGet(), scope->Buffer->PDataGet() + (1500 - 1024));
  rig.Write(dsbskScope, 7, [](int32_t i) { return double(i); });
  EXPECT_EQ(noTrigger->Vector->ElementGet(0), 476.0);
  EXPECT_EQ(noTrigger->Vector->ElementGet(1023), 1499.0);

  TChannelBuffersSlot* magnitude = rig.Watch(dsbskSpectrum_AcquisionMagnitude);
  ASSERT_EQ(magnitude->Dimention(), 512);
  // 0.75 cos on bin 16 of 1024 points: |X[16]| = 0.75 * 512.
  rig.Write(dsbskAcquision, 1, [](int32_t i) { return 0.75 * std::cos(2.0 * M_PI * 16.0 * i / 1024.0); });
  rig.Channel->Flushed();
  EXPECT_NEAR(magnitude->Vector->ElementGet(15), 384.0, 1e-9);
  EXPECT_NEAR(magnitude->Vector->ElementGet(16), 0.0, 1e-9);

  setup.Scope__samples = 1024;
  TChannelBuffersTestRig equal(setup);
  EXPECT_EQ(equal.Channel->SlotGetForce(dsbskAcquision_NoTrigger)->Buffer->PDataGet(),
            equal.Channel->SlotGetForce(dsbskScope)->Buffer->PDataGet());

  setup.Scope__samples = 1000;
  TChannelBuffersTestRig shortScope(setup);
  TChannelBuffersSlot* own = shortScope.Channel->SlotGetForce(dsbskAcquision_NoTrigger);
  EXPECT_EQ(own->Dimention(), 1024);
  TChannelBuffersSlot* check = nullptr;
  EXPECT_FALSE(shortScope.Channel->SlotGetCheck(dsbskScope, check));
}

// Running peaks: below 2 samples of weighting the kind is its source slot
// and no node exists; above, a node whose history slot the output queues
// write through ReadoutSlotGetCheck.
TEST(ChannelBuffers, RunningPeaksAreNodesFromTwoSamplesOfWeighting) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 1000;
  setup.Scope__samples = 1000;
  setup.PeakAbsFS__samples = 4;
  setup.PeakAbs__samples = 1;
  TChannelBuffersTestRig rig(setup);
  _tChannelBuffers& channel = *rig.Channel;
  TChannelBuffersSlot* slot = nullptr;
  EXPECT_EQ(channel.SlotGetForce(dsbskAcquisionPeakAbs), channel.SlotGetForce(dsbskAcquision));
  EXPECT_FALSE(channel.SlotGetCheck(dsbskAcquisionPeakAbs, slot));
  EXPECT_FALSE(channel.ReadoutSlotGetCheck(dsbskAcquisionPeakAbs, slot));
  EXPECT_EQ(channel.SlotCheckDimentionGet(dsbskAcquisionPeakAbs), 0);

  EXPECT_FALSE(channel.ReadoutSlotGetCheck(dsbskScopeFSPeakAbs, slot));
  TChannelBuffersSlot* peak = rig.Watch(dsbskScopeFSPeakAbs);
  EXPECT_NE(peak, channel.SlotGetForce(dsbskScopeFS));
  ASSERT_TRUE(channel.SlotGetCheck(dsbskScopeFSPeakAbs, slot));
  EXPECT_EQ(slot, peak);
  ASSERT_TRUE(channel.ReadoutSlotGetCheck(dsbskScopeFSPeakAbs, slot));
  ASSERT_EQ(slot->Dimention(), 4);
  // A history value of -5 shows until it leaves the window.
  slot->Buffer->PDataGet()[3] = -5.0;
  rig.Write(dsbskScopeFS, 1, [](int32_t) { return 0.0; });
  channel.Flushed();
  EXPECT_EQ(peak->Vector->ElementGet(0), 5.0);
  EXPECT_EQ(peak->Vector->ElementGet(2), 5.0);
  EXPECT_EQ(peak->Vector->ElementGet(3), 0.0);
}

// The existence checks create nothing and know only the raw kinds, the peaks,
// the first four positions of the families with a spectrum object of their
// own and the IRW kinds.
TEST(ChannelBuffers, ExistenceChecksKnowOnlyTheirKinds) {
  TChannelBuffersTestSetup setup;
  setup.Correction = cbtcOwnAxis;
  TChannelBuffersTestRig rig(setup);
  std::set<int32_t> known = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 89, 90, 103, 104, 105, 106};
  for (int32_t start : {11, 17, 23, 29, 35, 91, 97})
    for (int32_t i = 0; i < 4; ++i) known.insert(start + i);
  // Any kind of a family makes the family's spectrum object.
  std::unique_ptr<_tChannelBuffers> family = rig.ChannelCreate();
  family->SlotGetForce(dsbskSpectrum_AcquisionPhaseUnwrapped__deg);
  EXPECT_EQ(family->SlotCheckDimentionGet(dsbskSpectrum_AcquisionPhase), 16384);
  for (int32_t ordinal = 0; ordinal < CChannelBuffersTestKindCount; ++ordinal) {
    SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), ordinal));
    const auto kind = static_cast<_tSlotKind>(ordinal);
    std::unique_ptr<_tChannelBuffers> fresh = rig.ChannelCreate();
    _tChannelBuffers& channel = *fresh;
    TChannelBuffersSlot* slot = nullptr;
    if (!known.count(ordinal)) {
      if (ordinal != dsbskStub) channel.SlotGetForce(kind);
      try {
        channel.SlotGetCheck(kind, slot);
        ADD_FAILURE() << "no refusal";
      } catch (const EkyxCaseExpressionNotHandled& e) {
        EXPECT_NE(std::string(e.Message()).find("Invalid Kind"), std::string::npos) << e.Message();
      }
      EXPECT_THROW(channel.SlotCheckDimentionGet(kind), EkyxCaseExpressionNotHandled);
      continue;
    }
    const bool peakWithoutNode = kind == dsbskAcquisionPeakAbs;
    EXPECT_FALSE(channel.SlotGetCheck(kind, slot));
    EXPECT_EQ(slot, nullptr);
    TChannelBuffersSlot* forced = channel.SlotGetForce(kind);
    EXPECT_EQ(channel.SlotGetCheck(kind, slot), !peakWithoutNode);
    if (!peakWithoutNode) {
      EXPECT_EQ(slot, forced);
      EXPECT_EQ(channel.SlotCheckDimentionGet(kind), forced->Dimention());
    }
  }
}

// Impulse responses with a correction of ones: the IRW acquisition is the
// acquisition itself from IRW-pretrigger samples before time 0, its
// autocorrelation at lag 0 the signal's energy, and the energy-time curve of
// a cosine on a bin its constant amplitude.
TEST(ChannelBuffers, ImpulseResponseKindsOnACorrectionOfOnes) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 1024;
  setup.Scope__samples = 1024;
  setup.IRW_TimeWindow__samples = 200;
  setup.IRW_Pretriggering__samples = 20;
  setup.Correction = cbtcUnit;
  TChannelBuffersTestRig rig(setup);
  TChannelBuffersSlot* irw = rig.Watch(dsbskIRW_Acquision);
  TChannelBuffersSlot* autocorrelation = rig.Watch(dsbskIRW_Acquision_Autocorrelation);
  TChannelBuffersSlot* etc = rig.Watch(dsbskIRW_AcquisionETC);
  ASSERT_EQ(irw->Dimention(), 220);
  const auto signal = [](int32_t i) { return 0.8 * std::cos(2.0 * M_PI * 16.0 * i / 1024.0); };
  rig.Write(dsbskAcquision, 1, signal);
  rig.Channel->Flushed();
  double energy = 0.0;
  for (int32_t i = 0; i < 1024; ++i) energy += signal(i) * signal(i);
  for (int32_t i = 0; i < 220; ++i) {
    EXPECT_NEAR(irw->Vector->ElementGet(i), signal((i - 20 + 1024) % 1024), 1e-12) << i;
    EXPECT_NEAR(etc->Vector->ElementGet(i), 0.8, 1e-12) << i;
  }
  EXPECT_NEAR(autocorrelation->Vector->ElementGet(20), energy, 1e-9);

  // Ones on an axis of its own are interpolated onto the acquisition axis
  // (ones again): the same impulse response, here of 32000 samples padded to
  // 32768.
  TChannelBuffersTestSetup ownAxis;
  ownAxis.Correction = cbtcZUQAxis;
  TChannelBuffersTestRig rigOwn(ownAxis);
  TChannelBuffersSlot* irwOwn = rigOwn.Watch(dsbskIRW_Acquision);
  ASSERT_EQ(irwOwn->Dimention(), 1100);
  rigOwn.Write(dsbskAcquision, 1, signal);
  rigOwn.Channel->Flushed();
  for (int32_t i = 0; i < 1100; ++i)
    EXPECT_NEAR(irwOwn->Vector->ElementGet(i), i < 100 ? 0.0 : signal(i - 100), 1e-12) << i;
}

// The inverse FFTs of the impulse-response kinds need an IRW time axis
// (window plus pretrigger) of at least two samples. A shorter axis refuses
// every kind from 89 to 106 and keeps nothing, so it cannot make every later
// flush fail; on an axis of two samples they are made and compute, and so
// does the impedance after them in the flush order.
TEST(ChannelBuffers, ImpulseResponseKindsNeedTwoSamplesOfIRWAxis) {
  struct {
    int32_t Window, Pretrigger;
    bool Refused;
  } const cases[] = {
      {0, 0, true},
      {1, 0, true},
      {1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("IRW window " + std::to_string(c.Window) + ", pretrigger " + std::to_string(c.Pretrigger));
    TChannelBuffersTestSetup setup;
    setup.Correction = cbtcOwnAxis;
    setup.IRW_TimeWindow__samples = c.Window;
    setup.IRW_Pretriggering__samples = c.Pretrigger;
    TChannelBuffersTestRig rig(setup);
    _tChannelBuffers& channel = *rig.Channel;
    for (int32_t ordinal = dsbskIRW_Acquision; ordinal <= dsbskIRW_ZUQ_AcquisionETC; ++ordinal) {
      SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), ordinal));
      const auto kind = static_cast<_tSlotKind>(ordinal);
      if (c.Refused) {
        const int64_t memory = channel.MemSizeCalculate();
        EXPECT_THROW(channel.SlotGetForce(kind), EAssertionFailed);
        EXPECT_EQ(channel.MemSizeCalculate(), memory);
      } else {
        EXPECT_EQ(rig.Watch(kind)->Dimention(), channel.Slot_ArgGet(kind)->DimentionGet());
      }
    }
    TChannelBuffersSlot* impedance = rig.Watch(dsbskSpectrumZUQIMP_AcquisionMagnitude);
    rig.Write(dsbskAcquision, 1, [](int32_t i) { return std::sin(0.01 * i); });
    EXPECT_NO_THROW(channel.Flushed());
    EXPECT_EQ(impedance->TSUpdated(), 1);
    for (const auto& link : rig.Links) {
      EXPECT_EQ(static_cast<TChannelBuffersSlot*>(link->Target())->TSUpdated(), 1);
    }
  }
}

// Without impedance reference the impedance is taken against a reference of
// ones: Z = Rs Rc X / ((Rc + Rs) - Rc X).
TEST(ChannelBuffers, ImpedanceWithoutReferenceIsTakenAgainstOnes) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 1024;
  setup.Scope__samples = 1024;
  TChannelBuffersTestRig rig(setup);
  TChannelBuffersSlot* magnitude = rig.Watch(dsbskSpectrumIMP_AcquisionMagnitude);
  ASSERT_EQ(magnitude->Dimention(), 512);
  rig.Write(dsbskAcquision, 1, [](int32_t i) { return std::cos(2.0 * M_PI * 16.0 * i / 1024.0); });
  rig.Channel->Flushed();
  // Rc 50, Rs 10, X = 512 on bin 16 (index 15 without 0 Hz).
  EXPECT_NEAR(magnitude->Vector->ElementGet(15), 10.0 * 50.0 * 512.0 / std::fabs(60.0 - 50.0 * 512.0), 1e-9);
}

// The list by channel: a channel at or beyond the count answers false, a
// negative one is the list's index error.
TEST(ChannelBuffers, BuffersListAnswersByChannel) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 1000;
  setup.Scope__samples = 1000;
  TChannelBuffersTestRig rig(setup);
  _tBuffers buffers;
  buffers.Add(rig.ChannelCreate().release());
  buffers.Add(rig.ChannelCreate().release());
  TChannelBuffersSlot* forced = buffers.Items(1)->SlotGetForce(dsbskScopeFSPeakAbs);
  TChannelBuffersSlot* slot = nullptr;
  EXPECT_FALSE(buffers.SlotGetCheck(0, dsbskScopeFSPeakAbs, slot));
  ASSERT_TRUE(buffers.SlotGetCheck(1, dsbskScopeFSPeakAbs, slot));
  EXPECT_EQ(slot, forced);
  ASSERT_TRUE(buffers.ReadoutSlotGetCheck(1, dsbskScopeFSPeakAbs, slot));
  EXPECT_EQ(slot->Dimention(), setup.PeakAbsFS__samples);
  EXPECT_FALSE(buffers.SlotGetCheck(2, dsbskAcquision, slot));
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(buffers.ReadoutSlotGetCheck(2, dsbskAcquision, slot));
  EXPECT_THROW(buffers.SlotGetCheck(-1, dsbskAcquision, slot), EListError);
  EXPECT_THROW(buffers.SlotGetCheck(0, 300, slot), EkyxCaseExpressionNotHandled);
  EXPECT_THROW(buffers.SlotGetCheck(0, dsbskSpectrumTHD_AcquisionMagnitude, slot), EkyxCaseExpressionNotHandled);
}

// --- Distortion -------------------------------------------------------------------------------

// y = x + 0.1 x² + 0.2 x³ with x = 0.5 cos ωt: fundamental 83/160, second
// harmonic 2/160, third 1/160 (and a DC the FFT removes), so the harmonic
// ratios are 2/83 and 1/83 and the distortion √5/83.
double ChannelBuffersTestDistorted(int32_t AIndex, double AFrequency__Hz) {
  const double x = 0.5 * std::cos(2.0 * M_PI * AFrequency__Hz * AIndex / CChannelBuffersTestRate);
  return x + 0.1 * x * x + 0.2 * x * x * x;
}

constexpr double CChannelBuffersTestTHD = 2.2360679774997896964 / 83.0;

struct TChannelBuffersTHDFamily {
  int32_t Start;
  int32_t Count;  // the valid harmonics on the 4096-point spectrum, bin 64
};

// The four computing variants: multitone (fundamental one bin above the
// peak, at most 8 harmonics), multitone at the peak, sine, sine with the
// harmonic search.
constexpr TChannelBuffersTHDFamily CChannelBuffersTHDFamilies[] = {
    {dsbskTHD_Frequencies__Hz, 8},
    {dsbskTHD_ZUQ2_Frequencies__Hz, 8},
    {dsbskTHD_STD_Frequencies__Hz, 32},
    {dsbskTHD_STDByMax_Frequencies__Hz, 32},
};

TEST(ChannelBuffersDistortion, AnalyticDistortionOnAnExactBin) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 4096;
  setup.Scope__samples = 4096;
  setup.THD_MainFrequency__Hz = 750.0;  // bin 64 of 4096 at 48 kHz
  TChannelBuffersTestRig rig(setup);
  for (const auto& family : CChannelBuffersTHDFamilies)
    for (int32_t i = 0; i < 6; ++i) rig.Watch(static_cast<_tSlotKind>(family.Start + i));
  rig.Write(dsbskAcquision, 1, [](int32_t i) { return ChannelBuffersTestDistorted(i, 750.0); });
  rig.Channel->Flushed();
  const double step = 48000.0 / 4096.0;
  for (const auto& family : CChannelBuffersTHDFamilies) {
    SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), family.Start));
    const auto slot = [&](int32_t APosition) {
      return rig.Channel->SlotGetForce(static_cast<_tSlotKind>(family.Start + APosition))->Vector;
    };
    EXPECT_EQ(slot(3)->ElementGet(0), double(family.Count));
    EXPECT_EQ(slot(3)->DimentionGet(), 1);
    EXPECT_EQ(rig.Channel->Slot_ArgGet(static_cast<_tSlotKind>(family.Start + 3))->ElementGet(0), 750.0);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(slot(4)->ElementGet(k), 64.0 * (k + 1), 1e-12);
      EXPECT_NEAR(slot(0)->ElementGet(k), 64.0 * (k + 1) * step, 1e-9);
    }
    EXPECT_NEAR(slot(2)->ElementGet(0) / 100.0, CChannelBuffersTestTHD, 1e-9);
    EXPECT_NEAR(slot(2)->ElementGet(1) / 100.0, 2.0 / 83.0, 1e-9);
    EXPECT_NEAR(slot(2)->ElementGet(2) / 100.0, 1.0 / 83.0, 1e-9);
    EXPECT_NEAR(slot(1)->ElementGet(0), 20.0 * std::log10(CChannelBuffersTestTHD), 1e-6);
    EXPECT_NEAR(slot(1)->ElementGet(0), -31.3919, 1e-4);
    // Amplitudes as RMS values (flat-top window times 1/√2), in ratio exact.
    EXPECT_NEAR(slot(5)->ElementGet(0), 0.51875 / std::sqrt(2.0), 2e-4);
    EXPECT_NEAR(slot(5)->ElementGet(1) / slot(5)->ElementGet(0), 2.0 / 83.0, 1e-9);
    // Harmonics that are not there: a ratio of (almost) 0.
    EXPECT_LT(slot(2)->ElementGet(4), 1e-9);
  }
}

// 1 kHz at 48 kHz over 4800 samples: a 4096-point FFT with the fundamental
// at bin 85.33; the flat top keeps the levels within 0.001 dB.
TEST(ChannelBuffersDistortion, AnalyticDistortionBetweenBins) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 4800;
  setup.Scope__samples = 4800;
  setup.THD_MainFrequency__Hz = 1000.0;
  TChannelBuffersTestRig rig(setup);
  for (const auto& family : CChannelBuffersTHDFamilies) rig.Watch(static_cast<_tSlotKind>(family.Start + 1));
  EXPECT_EQ(rig.Channel->Slot_ArgGet(dsbskSpectrumTHD_AcquisionMagnitude)->DimentionGet(), 2048);
  rig.Write(dsbskAcquision, 1, [](int32_t i) { return ChannelBuffersTestDistorted(i, 1000.0); });
  rig.Channel->Flushed();
  for (const auto& family : CChannelBuffersTHDFamilies) {
    SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), family.Start));
    // The second harmonic lies at 170.67: the sine variant with harmonic
    // search must take its nearest bin 171, not a bin below it.
    EXPECT_NEAR(rig.Channel->SlotGetForce(static_cast<_tSlotKind>(family.Start + 1))->Vector->ElementGet(0),
                20.0 * std::log10(CChannelBuffersTestTHD), 0.001);
  }
}

// The automatic variant is made like the others but fails when computed.
TEST(ChannelBuffersDistortion, AutomaticVariantFailsWhenComputed) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 4096;
  setup.Scope__samples = 4096;
  TChannelBuffersTestRig rig(setup);
  for (int32_t ordinal = dsbskTHD_Auto_Frequencies__Hz; ordinal <= dsbskTHD_Auto_HarmonicsMagitude; ++ordinal)
    rig.Channel->SlotGetForce(static_cast<_tSlotKind>(ordinal));
  rig.Write(dsbskAcquision, 1, [](int32_t i) { return ChannelBuffersTestDistorted(i, 1000.0); });
  EXPECT_NO_THROW(rig.Channel->Flushed());
  rig.Watch(dsbskTHD_Auto_Distortions__dB);
  EXPECT_THROW(rig.Channel->Flushed(), EkyxNotImplemented);
}

// A variant whose fundamental lies outside its range cannot be made: the
// request raises, keeps nothing, and the next request tries again. Asking for
// the axis of the harmonic count makes the variant.
TEST(ChannelBuffersDistortion, VariantOutsideItsRangeIsNotKept) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 1000;
  setup.Scope__samples = 1000;
  setup.THD_MainFrequency__Hz = 1100.0;
  setup.THD_Range = TkyxRange<double>::Create(900.0, 1100.0);
  setup.THD_Range.flags = TkyxRangeFlags{rfRightOpen};
  TChannelBuffersTestRig rig(setup);
  _tChannelBuffers& channel = *rig.Channel;
  const int64_t memory = channel.MemSizeCalculate();
  EXPECT_THROW(channel.SlotGetForce(dsbskTHD_Distortions__dB), EAssertionFailed);
  EXPECT_EQ(channel.MemSizeCalculate(), memory);
  EXPECT_THROW(channel.Slot_ArgGet(dsbskTHD_HarmonicCount), EAssertionFailed);
  EXPECT_EQ(channel.MemSizeCalculate(), memory);
  EXPECT_EQ(channel.SlotGetForce(dsbskSpectrumTHD_AcquisionMagnitude)->Dimention(), 512);

  setup.THD_Range = TkyxRange<double>();
  TChannelBuffersTestRig unset(setup);
  const int64_t before = unset.Channel->MemSizeCalculate();
  EXPECT_EQ(unset.Channel->Slot_ArgGet(dsbskTHD_HarmonicCount)->DimentionGet(), 1);
  EXPECT_GT(unset.Channel->MemSizeCalculate(), before);
}

// Each distortion kind watched alone is plotted against an axis that is
// computed with it: the bin indices for the frequencies, the fundamental for
// the count, the harmonic frequencies for the rest (bin 64 of 4096: 750,
// 1500, 2250 Hz).
TEST(ChannelBuffersDistortion, AxesAreComputedWhenOnlyTheirKindIsWatched) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 4096;
  setup.Scope__samples = 4096;
  setup.THD_MainFrequency__Hz = 750.0;
  for (const auto& family : CChannelBuffersTHDFamilies) {
    for (int32_t position = 0; position < 6; ++position) {
      const auto kind = static_cast<_tSlotKind>(family.Start + position);
      SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), kind));
      TChannelBuffersTestRig rig(setup);
      rig.Watch(kind);
      const IRef<IkyxVectorOfDouble> axis = rig.Channel->Slot_ArgGet(kind);
      rig.Write(dsbskAcquision, 1, [](int32_t i) { return ChannelBuffersTestDistorted(i, 750.0); });
      rig.Channel->Flushed();
      const int32_t count = position == 3 ? 1 : 3;
      ASSERT_GE(axis->DimentionGet(), count);
      for (int32_t k = 0; k < count; ++k) {
        EXPECT_NEAR(axis->ElementGet(k), (position == 0 ? 64.0 : 750.0) * (k + 1), 1e-9) << k;
      }
    }
  }
}

// The distortion FFT through the channel buffers: a 1 kHz tone at 48 kHz
// over 1000 samples gives 1024 points, S = 513 bins of 46.875 Hz and the
// fundamental at bin 21.333; over 700 samples 512 points, S = 257 bins of
// 93.75 Hz, bin 10.667. The sine variant without a range keeps the
// fundamental's bin as given, so the harmonic indices show it.
TEST(ChannelBuffersDistortion, FFTSizeStepAndFundamentalBinFollowTheAcquisition) {
  struct {
    int32_t Acquision__samples, S;
    double Step__Hz;
  } const cases[] = {{1000, 513, 46.875}, {700, 257, 93.75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Acquision__samples);
    TChannelBuffersTestSetup setup;
    setup.Acquision__samples = c.Acquision__samples;
    setup.Scope__samples = c.Acquision__samples;
    setup.THD_MainFrequency__Hz = 1000.0;
    TChannelBuffersTestRig rig(setup);
    TChannelBuffersSlot* dB = rig.Watch(dsbskTHD_STD_Distortions__dB);
    TChannelBuffersSlot* indices = rig.Watch(dsbskTHD_STD_HarmonicIndices);
    TChannelBuffersSlot* frequencies = rig.Watch(dsbskTHD_STD_Frequencies__Hz);
    EXPECT_EQ(dB->Dimention(), c.S);
    EXPECT_EQ(rig.Channel->SlotGetForce(dsbskSpectrumTHD_AcquisionMagnitude)->Dimention(), c.S - 1);
    const IRef<IkyxVectorOfDouble> axis = rig.Channel->Slot_ArgGet(dsbskSpectrumTHD_AcquisionMagnitude);
    EXPECT_DOUBLE_EQ(axis->ElementGet(0), c.Step__Hz);
    EXPECT_DOUBLE_EQ(axis->ElementGet(1) - axis->ElementGet(0), c.Step__Hz);
    rig.Write(dsbskAcquision, 1,
              [](int32_t i) { return std::cos(2.0 * M_PI * 1000.0 * i / CChannelBuffersTestRate); });
    rig.Channel->Flushed();
    const double bin = 1000.0 / c.Step__Hz;
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(indices->Vector->ElementGet(k), bin * (k + 1), 1e-12) << k;
      EXPECT_NEAR(frequencies->Vector->ElementGet(k), 1000.0 * (k + 1), 1e-9) << k;
    }
    EXPECT_NEAR(indices->Vector->ElementGet(0), c.Acquision__samples == 1000 ? 64.0 / 3.0 : 32.0 / 3.0, 1e-12);
  }
}

// Silence: every ratio is exactly 0, shown as -200 dB and 0 %.
TEST(ChannelBuffersDistortion, ZeroRatioShowsAsMinus200dBAndZeroPercent) {
  TChannelBuffersTestSetup setup;
  setup.Acquision__samples = 4096;
  setup.Scope__samples = 4096;
  TChannelBuffersTestRig rig(setup);
  for (const auto& family : CChannelBuffersTHDFamilies) {
    rig.Watch(static_cast<_tSlotKind>(family.Start + 1));
    rig.Watch(static_cast<_tSlotKind>(family.Start + 2));
  }
  rig.Write(dsbskAcquision, 1, [](int32_t) { return 0.0; });
  rig.Channel->Flushed();
  for (const auto& family : CChannelBuffersTHDFamilies) {
    SCOPED_TRACE(GetEnumName(TypeInfo<_tSlotKind>(), family.Start));
    const auto slot = [&](int32_t APosition) {
      return rig.Channel->SlotGetForce(static_cast<_tSlotKind>(family.Start + APosition))->Vector;
    };
    const IRef<IkyxVectorOfDouble> dB = slot(1);
    const IRef<IkyxVectorOfDouble> percents = slot(2);
    ASSERT_EQ(dB->DimentionGet(), 2049);
    for (int32_t i = 0; i < dB->DimentionGet(); ++i) {
      ASSERT_EQ(dB->ElementGet(i), -200.0) << i;
      ASSERT_EQ(percents->ElementGet(i), 0.0) << i;
    }
  }
}

// A multitone chain that the correction cannot be applied to (a correction
// on the acquisition axis has another length than the tones) raises; the
// multitone FFT it had made is not kept, and the plain multitone kinds build
// and compute as on a channel that never saw the failure.
TEST(ChannelBuffers, FailedChainLeavesNothingForTheNextRequest) {
  TChannelBuffersTestSetup setup;
  setup.Correction = cbtcFullLength;
  TChannelBuffersTestRig rig(setup);
  std::unique_ptr<_tChannelBuffers> fresh = rig.ChannelCreate();
  const int64_t memory = rig.Channel->MemSizeCalculate();
  EXPECT_THROW(rig.Channel->SlotGetForce(dsbskSpectrumZUQ_AcquisionCorrectedMagnitude), EAssertionFailed);
  EXPECT_EQ(rig.Channel->MemSizeCalculate(), memory);
  TChannelBuffersSlot* slot = nullptr;
  EXPECT_FALSE(rig.Channel->SlotGetCheck(dsbskAcquision, slot));

  TChannelBuffersSlot* magnitude = rig.Watch(dsbskSpectrumZUQ_AcquisionMagnitude);
  TChannelBuffersSlot* freshMagnitude = fresh->SlotGetForce(dsbskSpectrumZUQ_AcquisionMagnitude);
  TkyxDataSlotLink freshLink(freshMagnitude);
  EXPECT_EQ(rig.Channel->MemSizeCalculate(), fresh->MemSizeCalculate());
  const auto signal = [](int32_t i) { return std::sin(0.013 * i) + 0.5 * std::sin(0.2 * i); };
  rig.Write(dsbskAcquision, 1, signal);
  TChannelBuffersSlot* freshAcquisition = fresh->SlotGetForce(dsbskAcquision);
  for (int32_t i = 0; i < freshAcquisition->Dimention(); ++i) freshAcquisition->Buffer->PDataGet()[i] = signal(i);
  freshAcquisition->Updated(1);
  rig.Channel->Flushed();
  fresh->Flushed();
  EXPECT_EQ(magnitude->TSUpdated(), 1);
  EXPECT_EQ(magnitude->Vector->Compare(freshMagnitude->Vector, 0.0), crEqual);
}

// --- Flushes --------------------------------------------------------------------------------

// Only watched slots compute, once per input stamp; after the first
// computation a flush over a watched set of kinds allocates nothing.
TEST(ChannelBuffersFlush, OnlyWatchedSlotsComputeOncePerStampWithoutAllocation) {
  TChannelBuffersTestSetup setup;
  setup.Correction = cbtcOwnAxis;
  setup.ImpedanceOwnAxis = true;
  TChannelBuffersTestRig rig(setup);
  _tChannelBuffers& channel = *rig.Channel;
  TChannelBuffersSlot* unwatched = channel.SlotGetForce(dsbskSpectrum_ScopeMagnitude__dB);
  TChannelBuffersSlot* watched = rig.Watch(dsbskSpectrum_AcquisionMagnitude__dB);
  const _tSlotKind kinds[] = {dsbskAcquisionFSPeakAbs,
                              dsbskSpectrum_AcquisionPhaseUnwrapped__deg,
                              dsbskSpectrum_AcquisionCorrectedMagnitude__dB,
                              dsbskSpectrumZUQ_AcquisionCorrectedPhase,
                              dsbskSpectrumTHD_AcquisionMagnitude__dB,
                              dsbskTHD_STDByMax_Distortions__dB,
                              dsbskTHD_HarmonicCount,
                              dsbskSpectrumIMP_AcquisionMagnitude,
                              dsbskSpectrum_IRW_AcquisionMagnitude__dB,
                              dsbskSpectrum_IRW_ZUQ_AcquisionPhase,
                              dsbskIRW_Acquision_Autocorrelation,
                              dsbskIRW_ZUQ_AcquisionETC};
  for (_tSlotKind kind : kinds) rig.Watch(kind);
  const auto write = [&](int64_t AStamp) {
    rig.Write(dsbskAcquision, AStamp, [AStamp](int32_t i) { return std::sin(0.01 * AStamp * i); });
    rig.Write(dsbskAcquisionFS, AStamp, [](int32_t i) { return 0.001 * i; });
    rig.Write(dsbskScope, AStamp, [](int32_t i) { return 0.5; });
  };
  write(1);
  channel.Flushed();
  EXPECT_EQ(watched->UpdateCount(), 1);
  EXPECT_EQ(watched->TSUpdated(), 1);
  EXPECT_EQ(unwatched->UpdateCount(), 0);
  for (_tSlotKind kind : kinds) EXPECT_EQ(channel.SlotGetForce(kind)->TSUpdated(), 1) << int(kind);
  channel.Flushed();
  EXPECT_EQ(watched->UpdateCount(), 1);

  write(2);
  {
    test::TAllocationGuard guard;
    channel.Flushed();
    EXPECT_EQ(guard.Allocations(), 0);
  }
  EXPECT_EQ(watched->UpdateCount(), 2);
  for (_tSlotKind kind : kinds) EXPECT_EQ(channel.SlotGetForce(kind)->TSUpdated(), 2) << int(kind);
  EXPECT_EQ(unwatched->UpdateCount(), 0);
}

}  // namespace
}  // namespace kyx::BufferClient_RTA
