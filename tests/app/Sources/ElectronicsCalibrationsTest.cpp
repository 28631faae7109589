// Electronics calibration: delays by signal and frequency (a table), the
// stored form with its limits on loaded values, spectrum and calibration
// validity (a table), the modified flag, the tolerant delay setters, Reset,
// the copying setters (with the spectrum lines' own values), the mode pick
// list, the calibration log with its rotation, a rotation that fails and a
// write that fails, and the module registration.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/ElectronicsCalibrations.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/StringLists.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/PlainTextTestStore.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// Records the names an object announces.
class TElCalTest_Recorder : public TkyxPersistent {
  // Serves as the listener in the change tests: Observe hooks Changed to an object, and Names then
  // grows by one entry per announcement, in the order they arrive, until a test clears it.
  KYX_DECLARE_CLASS(TElCalTest_Recorder, TkyxPersistent)
public:
  std::vector<std::string> Names;
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TElCalTest_Recorder::Changed));
  }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
};
KYX_IMPLEMENT_CLASS(TElCalTest_Recorder) {}

// The object is created with a null argument in place of an owner, so the returned unique_ptr is
// what frees it.
std::unique_ptr<TElectronicsCalibration> ElCalTest_New() {
  return std::unique_ptr<TElectronicsCalibration>(Create<TElectronicsCalibration>(nullptr));
}

// A file that cannot be opened reads as an empty string, just like an empty file. Tests that
// expect empty text therefore need a separate check that the file exists.
std::string ElCalTest_FileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is on file before the
// caller's next step. Existing contents are replaced.
void ElCalTest_FileWrite(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

// The names in AFolder that start with APrefix, sorted.
std::vector<std::string> ElCalTest_Entries(const std::string& AFolder, const std::string& APrefix) {
  std::vector<TFileEntry> entries;
  DirectoryEntriesGet(AFolder, entries);
  std::vector<std::string> names;
  for (const TFileEntry& entry : entries) {
    // compare shortens the range for a name shorter than the prefix, so such a name counts as
    // different and raises nothing.
    if (entry.Name.compare(0, APrefix.size(), APrefix) == 0) names.push_back(entry.Name);
  }
  return names;
}

// Limits the size of files this process writes for its lifetime; a write
// past the limit fails (EFBIG) rather than raise a signal.
class ElCalTest_FileSizeLimitScope {
public:
  // The old limit and signal handler are saved before either is changed, because the destructor
  // puts both back. The object must go out of scope before the test writes anything larger than
  // the limit again.
  explicit ElCalTest_FileSizeLimitScope(rlim_t ABytes) {
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write call
    // returns an error instead, which the code under test can turn into an exception.
    FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FSaved;
    // The soft limit alone is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again in the destructor.
    limit.rlim_cur = ABytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The file size limit is lifted first and the signal handler comes back second, so the default
  // action is not in force while the small limit still applies.
  ~ElCalTest_FileSizeLimitScope() {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FSavedHandler);
  }
  // A copy would restore the limit and the handler a second time, possibly while another scope is
  // active.
  ElCalTest_FileSizeLimitScope(const ElCalTest_FileSizeLimitScope&) = delete;
  ElCalTest_FileSizeLimitScope& operator=(const ElCalTest_FileSizeLimitScope&) = delete;

private:
  rlimit FSaved{};
  void (*FSavedHandler)(int) = nullptr;
};

// A line with ADimension points appended to AList.
TDataLine* ElCalTest_Line(TDataLines* AList, int32_t ADimension) {
  // The line is made by the list and stays in it; callers use the returned pointer without freeing
  // it. A dimension of 0 gives a line that exists but has no points, which the validity tests tell
  // apart from no line.
  TDataLine* line = AList->AddNew(clBlack, 0);
  line->DataPointsGet()->DimensionSet(ADimension);
  return line;
}

// Compares whole lines, so both the key and the written value must match exactly.
bool ElCalTest_HasLine(const std::vector<std::string>& ALines, const std::string& ALine) {
  return std::find(ALines.begin(), ALines.end(), ALine) != ALines.end();
}

// --- Delays ----------------------------------------------------------------------------------------

TEST(ElectronicsCalibrationDelays, EntriesFollowTheEffectiveFrequency) {
  // Each case sets one delay and looks it up with a second signal and frequency. Same tells
  // whether both pairs lead to one entry, which decides the delay read, the result of Find and the
  // count after a second set.
  struct TCase {
    TGeneratorSignal SetSignal;
    int32_t SetFrequency;
    TGeneratorSignal GetSignal;
    int32_t GetFrequency;
    bool Same;                 // the look-up finds the entry just set
    int32_t StoredFrequency;   // the entry's Frequency
  };
  // Signals without a frequency of their own are held at 1000: gsMLS set at 500 is found again at
  // 2000. gsSine keeps its frequency within 1 to 24000, so 0 is stored as 1 and 30000 as 24000.
  // The sweep and its reversed form both end at 1000 but remain separate entries because the
  // signal differs. gsSquareWaveMLS, unlike gsMLS, keeps its 250.
  const TCase cases[] = {
      {gsMLS, 500, gsMLS, 2000, true, 1000},
      {gsZUQ, 30000, gsZUQ, 1, true, 1000},
      {gsSineSweep, 7, gsSineSweepReversed, 7, false, 1000},
      {gsSine, 500, gsSine, 500, true, 500},
      {gsSine, 500, gsSine, 1000, false, 500},
      {gsSine, 0, gsSine, 1, true, 1},
      {gsSine, 30000, gsSine, 24000, true, 24000},
      {gsSquareWaveMLS, 250, gsSquareWaveMLS, 250, true, 250},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.SetSignal << "@" << c.SetFrequency);
    std::unique_ptr<TElectronicsSignalDelays> delays(Create<TElectronicsSignalDelays>(nullptr));
    delays->DelaySet(c.SetSignal, c.SetFrequency, 0.004);
    ASSERT_EQ(delays->Count(), 1);
    EXPECT_EQ(delays->ItemGet(0)->Frequency(), c.StoredFrequency);
    EXPECT_EQ(delays->ItemGet(0)->Signal(), c.SetSignal);
    // A pair without an entry reads as a delay of 0.0 rather than raising; Find is the way to tell
    // a missing entry from a stored zero.
    EXPECT_DOUBLE_EQ(delays->DelayGet(c.GetSignal, c.GetFrequency), c.Same ? 0.004 : 0.0);
    TElectronicsSignalDelay* found = nullptr;
    EXPECT_EQ(delays->Find(c.GetSignal, c.GetFrequency, found), c.Same);
    // Setting again through the look-up either hits the entry or adds one.
    delays->DelaySet(c.GetSignal, c.GetFrequency, 0.002);
    EXPECT_EQ(delays->Count(), c.Same ? 1 : 2);
  }
}

TEST(ElectronicsCalibrationDelays, ClearBySignalKeepsOtherSignalsAndItemGetChecksTheIndex) {
  std::unique_ptr<TElectronicsSignalDelays> delays(Create<TElectronicsSignalDelays>(nullptr));
  // try and catch are used here instead of EXPECT_THROW because the message, with the index in it,
  // is checked too.
  try {
    delays->ItemGet(0);
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List Index out of bounds: 0");
  }
  delays->DelaySet(gsSine, 500, 0.001);
  delays->DelaySet(gsMLS, 0, 0.002);
  delays->DelaySet(gsSine, 1000, 0.003);
  delays->DelaySet(gsZUQ, 0, 0.004);
  delays->DelaySet(gsSine, 500, 0.005);  // the first entry again
  ASSERT_EQ(delays->Count(), 4);
  // The second set for gsSine at 500 replaced 0.001 s with 0.005 s in place: the count stays at
  // four and the first entry reads 5 ms.
  EXPECT_DOUBLE_EQ(delays->ItemGet(0)->Value__ms(), 5.0);

  // Both gsSine entries go, whatever their frequency, and the remaining ones close up in their old
  // order. Index 2, valid before, is now out of range.
  delays->Clear(gsSine);
  ASSERT_EQ(delays->Count(), 2);
  EXPECT_EQ(delays->ItemGet(0)->Signal(), gsMLS);
  EXPECT_EQ(delays->ItemGet(1)->Signal(), gsZUQ);
  EXPECT_THROW(delays->ItemGet(2), EListError);
  EXPECT_THROW(delays->ItemGet(-1), EListError);
  delays->Clear();
  EXPECT_EQ(delays->Count(), 0);
}

TEST(ElectronicsCalibrationDelays, ValueInMillisecondsAndSignalWithoutFrequencyPinsIt) {
  std::unique_ptr<TElectronicsSignalDelay> delay(Create<TElectronicsSignalDelay>(nullptr));
  delay->Value__msSet(12.5);
  EXPECT_DOUBLE_EQ(delay->Value(), 0.0125);
  delay->FrequencySet(300);
  EXPECT_EQ(delay->Frequency(), 300);
  // The frequency is forced when the signal changes, not just when a frequency is set: the 300
  // stored above becomes 1000 at once, and the later attempt to set 300 has no effect.
  delay->SignalSet(gsMLS);
  EXPECT_EQ(delay->Frequency(), 1000);
  delay->FrequencySet(300);
  EXPECT_EQ(delay->Frequency(), 1000);
}

// --- Stored form ---------------------------------------------------------------------------------

TEST(ElectronicsCalibrationStorage, RoundTripWritesFrequencyOnlyForSignalsWithOne) {
  auto cal = ElCalTest_New();
  // The MLS delay becomes entry 0 and the sine delay entry 1; the stored names below rely on this
  // order. The 500 given for MLS is not kept, so its Frequency is left out of the file and reads
  // 1000 after loading.
  cal->SignalDelays()->DelaySet(gsMLS, 500, 0.25);
  cal->SignalDelays()->DelaySet(gsSine, 500, 0.125);
  cal->SignalDelays()->ItemGet(1)->Controls()->RefPreAmp__dBSet(6);
  cal->ModeSet(ecmDiagnostics);
  cal->ExecutedAtSet(TDateTime(46000.5));
  cal->DelayStreaming__msSet(3.5);
  cal->InputChannel()->ChannelIndexSet(2);

  const std::vector<std::string> lines = PlainTextTestSave(cal.get(), "Cal");
  EXPECT_TRUE(ElCalTest_HasLine(lines, "Cal.SignalDelays.1.Frequency=500"));
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("SignalDelays.0.Frequency"), std::string::npos) << line;
  EXPECT_TRUE(ElCalTest_HasLine(lines, "Cal.Mode=Diagnostics"));
  // Values equal to their defaults (0 for the delays and control settings)
  // are not written.
  EXPECT_TRUE(ElCalTest_HasLine(lines, "Cal.SignalDelays.1.Controls.RefPreAmp__dB=6.0"));
  for (const std::string& line : lines) {
    // This search works because the values set above avoid the pattern: 0.25 and 0.125 do not
    // begin with "0.0". A test value such as 0.05 would match and fail here.
    EXPECT_EQ(line.find("=0.0"), std::string::npos) << line;
    // The output channel was never touched, so no line may mention it, while the changed input
    // channel is loaded back below.
    EXPECT_EQ(line.find("OutputChannel"), std::string::npos) << line;
  }

  auto loaded = ElCalTest_New();
  PlainTextTestLoad(lines, loaded.get(), "Cal");
  ASSERT_EQ(loaded->SignalDelays()->Count(), 2);
  EXPECT_EQ(loaded->SignalDelays()->ItemGet(0)->Signal(), gsMLS);
  EXPECT_EQ(loaded->SignalDelays()->ItemGet(0)->Frequency(), 1000);
  EXPECT_DOUBLE_EQ(loaded->SignalDelays()->DelayGet(gsSine, 500), 0.125);
  EXPECT_DOUBLE_EQ(loaded->SignalDelays()->ItemGet(1)->Controls()->RefPreAmp__dB(), 6);
  EXPECT_EQ(loaded->Mode(), ecmDiagnostics);
  EXPECT_TRUE(loaded->IsEqualTo(cal.get()));
  EXPECT_DOUBLE_EQ(loaded->DelayStreaming__ms(), 3.5);
  EXPECT_EQ(loaded->InputChannel()->ChannelIndex(), 2);
  // Saving the loaded object must give the same lines in the same order, which also covers
  // properties that have no check of their own above.
  EXPECT_EQ(PlainTextTestSave(loaded.get(), "Cal"), lines);
}

TEST(ElectronicsCalibrationStorage, LoadedFrequenciesAreLimited) {
  auto cal = ElCalTest_New();
  // Entries 0 and 1 name no signal and keep the initial one, whose frequency is limited to 1 to
  // 24000. Entry 2 loads its Frequency before its Signal, so the 500 has to be corrected to 1000
  // after the sweep is known.
  PlainTextTestLoad({"Cal.SignalDelays.Count=3", "Cal.SignalDelays.0.Frequency=99999",
                     "Cal.SignalDelays.1.Frequency=-5", "Cal.SignalDelays.2.Frequency=500",
                     "Cal.SignalDelays.2.Signal=SineSweep"},
                    cal.get(), "Cal");
  ASSERT_EQ(cal->SignalDelays()->Count(), 3);
  EXPECT_EQ(cal->SignalDelays()->ItemGet(0)->Frequency(), 24000);
  EXPECT_EQ(cal->SignalDelays()->ItemGet(1)->Frequency(), 1);
  EXPECT_EQ(cal->SignalDelays()->ItemGet(2)->Frequency(), 1000);
  // A load is no modification.
  EXPECT_FALSE(cal->Modified());
}

TEST(ElectronicsCalibrationStorage, LoadedDelaysThatAreNotFiniteBecomeZero) {
  for (const char* bad : {"nan", "inf", "-inf"}) {
    SCOPED_TRACE(bad);
    const std::string value = bad;
    auto cal = ElCalTest_New();
    // The valid 0.5 next to the bad value shows that one bad entry is reset alone, without
    // dropping it or its neighbour.
    PlainTextTestLoad({"Cal.DelayStreaming__ms=" + value, "Cal.DelayElectricalDefault__ms=" + value,
                       "Cal.SignalDelays.Count=2", "Cal.SignalDelays.0.Value=" + value,
                       "Cal.SignalDelays.1.Value=0.5"},
                      cal.get(), "Cal");
    EXPECT_EQ(cal->DelayStreaming__ms(), 0.0);
    EXPECT_EQ(cal->DelayElectricalDefault__ms(), 0.0);
    ASSERT_EQ(cal->SignalDelays()->Count(), 2);
    EXPECT_EQ(cal->SignalDelays()->ItemGet(0)->Value(), 0.0);
    EXPECT_DOUBLE_EQ(cal->SignalDelays()->ItemGet(1)->Value(), 0.5);
  }
  // Finite values load as they are.
  auto cal = ElCalTest_New();
  // A negative delay and a very large one both load unchanged: the check is for finite numbers,
  // not for a range.
  PlainTextTestLoad({"Cal.DelayStreaming__ms=-2.5", "Cal.DelayElectricalDefault__ms=1e6"}, cal.get(), "Cal");
  EXPECT_DOUBLE_EQ(cal->DelayStreaming__ms(), -2.5);
  EXPECT_DOUBLE_EQ(cal->DelayElectricalDefault__ms(), 1e6);
}

// --- Validity ------------------------------------------------------------------------------------

TEST(ElectronicsCalibrationValidity, SpectrumAndDelaysDecide) {
  struct TCase {
    const char* Name;
    int32_t ZUQFirst;    // points of the first ZUQ line, -1: no line
    int32_t SweepFirst;  // points of the first sine-sweep line, -1: no line
    int32_t SweepSecond; // points of a second sine-sweep line, -1: none
    bool Delay;
    bool SpectrumValid;
  };
  // A spectrum counts as valid when the first line of either list has points. With a sweep list of
  // 0 and 5 points the full second line does not help, while an empty ZUQ line does not spoil a
  // full first sweep line. The calibration needs at least one delay on top of that.
  const TCase cases[] = {
      {"nothing", -1, -1, -1, true, false},
      {"empty ZUQ line", 0, -1, -1, true, false},
      {"ZUQ with points", 4, -1, -1, true, true},
      {"ZUQ with points, no delay", 4, -1, -1, false, true},
      {"empty first sweep line, full second", -1, 0, 5, true, false},
      {"empty ZUQ, full sweep", 0, 3, -1, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cal = ElCalTest_New();
    TElectronicsSignalSpectrum* spectrum = cal->SignalSpectrum();
    // -1 adds nothing and 0 adds an empty line, so the two ways of having no data are tested
    // separately.
    if (c.ZUQFirst >= 0) ElCalTest_Line(spectrum->ZUQ(), c.ZUQFirst);
    if (c.SweepFirst >= 0) ElCalTest_Line(spectrum->SineSweep(), c.SweepFirst);
    if (c.SweepSecond >= 0) ElCalTest_Line(spectrum->SineSweep(), c.SweepSecond);
    if (c.Delay) cal->SignalDelays()->DelaySet(gsSine, 1000, 0.001);
    EXPECT_EQ(spectrum->IsValid(), c.SpectrumValid);
    EXPECT_EQ(cal->IsValid(), c.SpectrumValid && c.Delay);
  }
}

TEST(ElectronicsCalibrationValidity, DataLineGetAnswersOnlyTheTwoSpectrumSignals) {
  auto cal = ElCalTest_New();
  TElectronicsSignalSpectrum* spectrum = cal->SignalSpectrum();
  TDataLine* line = nullptr;
  EXPECT_FALSE(spectrum->DataLineGet(gsZUQ, line));
  TDataLine* zuq = ElCalTest_Line(spectrum->ZUQ(), 2);
  // A second line in the same list makes the check below meaningful: the look-up must return the
  // first one.
  ElCalTest_Line(spectrum->ZUQ(), 2);
  TDataLine* sweep = ElCalTest_Line(spectrum->SineSweep(), 2);
  ASSERT_TRUE(spectrum->DataLineGet(gsZUQ, line));
  EXPECT_EQ(line, zuq);
  ASSERT_TRUE(spectrum->DataLineGet(gsSineSweep, line));
  EXPECT_EQ(line, sweep);
  for (TGeneratorSignal other : {gsSine, gsSineSweepReversed, gsMLS}) {
    // A fresh null pointer for each signal shows that a refused look-up leaves the caller's
    // variable as it was.
    TDataLine* none = nullptr;
    EXPECT_FALSE(spectrum->DataLineGet(other, none));
    EXPECT_EQ(none, nullptr);
  }
  // The line holds three named slots.
  TDataPoints* points = zuq->DataPointsGet();
  ASSERT_EQ(points->DataSlotsCount(), 3);
  EXPECT_EQ(points->DataSlotNameGet(0), "Frequency");
  EXPECT_EQ(points->DataSlotNameGet(1), "Magnitude");
  EXPECT_EQ(points->DataSlotNameGet(2), "Phase");
  EXPECT_EQ(points->ClassType(), TDataPoints_ElectronicsSignalSpectrum::StaticClass());
}

// --- Changes -------------------------------------------------------------------------------------

TEST(ElectronicsCalibrationChanges, NestedChangesMarkModifiedAndTolerancesHoldBackTinyOnes) {
  auto cal = ElCalTest_New();
  EXPECT_FALSE(cal->Modified());
  TElCalTest_Recorder recorder;
  recorder.Observe(cal.get());

  cal->DelayElectricalDefault__msSet(1.0);
  ASSERT_TRUE(cal->Modified());
  // The flag is lowered before the names are cleared, so whatever has been announced up to here is
  // gone and the empty list below speaks for the two tiny changes alone.
  cal->ModifiedSet(false);
  recorder.Names.clear();
  // A step of 5e-7 is dropped here, and so is 5e-9 on the streaming delay, yet the streaming delay
  // accepts 2e-8 from zero. The setters thus do not share one absolute tolerance. A dropped change
  // keeps the old value, announces nothing and leaves the flag down.
  cal->DelayElectricalDefault__msSet(1.0000005);
  EXPECT_DOUBLE_EQ(cal->DelayElectricalDefault__ms(), 1.0);
  cal->DelayStreaming__msSet(5e-9);
  EXPECT_EQ(cal->DelayStreaming__ms(), 0.0);
  EXPECT_TRUE(recorder.Names.empty());
  EXPECT_FALSE(cal->Modified());
  cal->DelayStreaming__msSet(2e-8);
  EXPECT_DOUBLE_EQ(cal->DelayStreaming__ms(), 2e-8);

  struct TCase {
    const char* Name;
    void (*Change)(TElectronicsCalibration*);
  };
  // The cases run in order on one calibration: "delay controls" reaches into entry 0, which the
  // "delay" case before it has added.
  const TCase cases[] = {
      {"delay", [](TElectronicsCalibration* c) { c->SignalDelays()->DelaySet(gsSine, 100, 1); }},
      {"delay controls",
       [](TElectronicsCalibration* c) { c->SignalDelays()->ItemGet(0)->Controls()->OutputLevel__VpeakSet(2); }},
      {"spectrum line", [](TElectronicsCalibration* c) { ElCalTest_Line(c->SignalSpectrum()->SineSweep(), 3); }},
      {"output channel", [](TElectronicsCalibration* c) { c->OutputChannel()->ChannelIndexSet(1); }},
      {"mode", [](TElectronicsCalibration* c) { c->ModeSet(ecmDiagnostics); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Lowering the flag for each case keeps an earlier change from hiding one that fails to raise
    // it.
    cal->ModifiedSet(false);
    c.Change(cal.get());
    EXPECT_TRUE(cal->Modified());
  }
}

TEST(ElectronicsCalibrationChanges, ResetEmptiesTheCalibrationAndSettersCopy) {
  auto source = ElCalTest_New();
  source->SignalDelays()->DelaySet(gsZUQ, 0, 0.003);
  ElCalTest_Line(source->SignalSpectrum()->ZUQ(), 4);
  source->DelayElectricalDefault__msSet(1.5);
  source->DelayStreaming__msSet(2.5);
  source->ExecutedAtSet(TDateTime(45000));
  ASSERT_TRUE(source->IsValid());

  auto copy = ElCalTest_New();
  EXPECT_FALSE(copy->IsEqualTo(source.get()));
  EXPECT_FALSE(copy->IsEqualTo(nullptr));
  // The delays and the spectrum are all that is copied, and together they suffice for IsValid. The
  // entry has a different address but the same delay, so the two calibrations do not share it.
  copy->SignalDelaysSet(source->SignalDelays());
  copy->SignalSpectrumSet(source->SignalSpectrum());
  ASSERT_EQ(copy->SignalDelays()->Count(), 1);
  EXPECT_NE(copy->SignalDelays()->ItemGet(0), source->SignalDelays()->ItemGet(0));
  EXPECT_DOUBLE_EQ(copy->SignalDelays()->DelayGet(gsZUQ, 0), 0.003);
  ASSERT_EQ(copy->SignalSpectrum()->ZUQ()->Count(), 1);
  EXPECT_EQ(copy->SignalSpectrum()->ZUQ()->ItemGet(0)->DataPointsGet()->DimensionGet(), 4);
  EXPECT_TRUE(copy->IsValid());

  // Reset comes after the copying on purpose: if the copy still referred to anything of the
  // source, the validity check at the end would fail.
  source->Reset();
  EXPECT_FALSE(source->IsValid());
  EXPECT_EQ(source->SignalDelays()->Count(), 0);
  EXPECT_EQ(source->SignalSpectrum()->ZUQ()->Count(), 0);
  EXPECT_EQ(source->DelayElectricalDefault__ms(), 0.0);
  EXPECT_EQ(source->DelayStreaming__ms(), 0.0);
  EXPECT_EQ(source->ExecutedAt().Value, 0.0);
  // The copy is its own.
  EXPECT_TRUE(copy->IsValid());

  std::unique_ptr<TDataLines> lines(
      Create<TDataLines>(nullptr, TDataLine_ElectronicsSignalSpectrum::StaticClass()));
  // The list was created with this line class, so AddNew makes lines of it and the static_cast
  // holds.
  auto* line = static_cast<TDataLine_ElectronicsSignalSpectrum*>(lines->AddNew(clBlack, 0));
  std::unique_ptr<TElectronicsCalibrationControlsState> state(Create<TElectronicsCalibrationControlsState>(nullptr));
  state->RefInputLevel__dBSet(-3);
  line->ControlsSet(state.get());
  // The setter takes over the values, not the object: state stays with its unique_ptr and the line
  // has its own controls.
  EXPECT_NE(line->Controls(), state.get());
  EXPECT_DOUBLE_EQ(line->Controls()->RefInputLevel__dB(), -3);
}

// --- Mode pick list ------------------------------------------------------------------------------

TEST(ElectronicsCalibrationModes, PickListHoldsTheModesAndMissingGivesMinusOne) {
  TStringList list;
  // An entry left from earlier use must disappear, so the count below is 2 and not 3.
  list.Add("stale");
  ElectronicsCalibrationModesToStrings(&list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), "Normal");
  EXPECT_EQ(list.Strings(1), "Diagnostics");
  EXPECT_EQ(ElectronicsCalibrationModeStringsValueGet(&list, 1), ecmDiagnostics);
  EXPECT_EQ(ElectronicsCalibrationModeStringsIndexOf(ecmDiagnostics, &list), 1);
  EXPECT_EQ(ElectronicsCalibrationModeStringsIndexOf(ecmNormal, &list), 0);
  list.Delete(0);
  // The index comes from what the list holds, not from the order of the modes: once "Normal" is
  // removed, its mode has no index.
  EXPECT_EQ(ElectronicsCalibrationModeStringsIndexOf(ecmNormal, &list), -1);
}

// --- Calibration log -----------------------------------------------------------------------------

class ElectronicsCalibrationLogTest : public ::testing::Test {
protected:
  std::string Path(const std::string& AName) const { return FHome.Root() + "/" + AName; }
  // The test framework builds a new fixture for each test, so every log test starts with its own
  // home folder object and file names of one test cannot disturb the next.
  test::TTestHomeScope FHome;
};

TEST_F(ElectronicsCalibrationLogTest, PathRule) {
  EXPECT_EQ(TElectronicsCalibration::LogFilePathGet("/cal/run1"), "/cal/run1.$log");
  EXPECT_EQ(TElectronicsCalibration::LogFilePathGet("/cal/run1.$log"), "/cal/run1.$log");
  // "$log" anywhere in the path, even in a folder name, keeps the suffix from being added. The
  // match is case-sensitive, so "$LOG" on the next line still gets it.
  EXPECT_EQ(TElectronicsCalibration::LogFilePathGet("/cal/$logs/run"), "/cal/$logs/run");
  EXPECT_EQ(TElectronicsCalibration::LogFilePathGet("/cal/run.$LOG"), "/cal/run.$LOG.$log");
}

TEST_F(ElectronicsCalibrationLogTest, OneEarlierLogSurvivesUnderPrev) {
  const std::string data = Path("run1");
  // The text holds a two-byte UTF-8 character and a CR LF pair; both must reach the file byte for
  // byte.
  TElectronicsCalibration::LogSave(data, "first \xC2\xB5s\r\n");
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log"), "first \xC2\xB5s\r\n");
  EXPECT_FALSE(PathEntryExists(data + ".$log.prev"));
  TElectronicsCalibration::LogSave(data, "second");
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log"), "second");
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log.prev"), "first \xC2\xB5s\r\n");
  // Passing the log's own path leads to the same file as passing the data path. The empty text
  // still counts as a save: "second" moves to the previous copy and "first" is lost.
  TElectronicsCalibration::LogSave(data + ".$log", "");
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log"), "");
  EXPECT_TRUE(PathEntryExists(data + ".$log"));
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log.prev"), "second");
  // The listing also proves that no further file, such as a temporary one, is left beside the two.
  EXPECT_EQ(ElCalTest_Entries(FHome.Root(), "run1"), (std::vector<std::string>{"run1.$log", "run1.$log.prev"}));
}

TEST_F(ElectronicsCalibrationLogTest, FailedRotationRaisesAndKeepsTheEarlierLog) {
  const std::string data = Path("run2");
  ElCalTest_FileWrite(data + ".$log", "earlier");
  // A folder in the previous copy's place cannot be replaced by the log.
  ASSERT_EQ(::mkdir((data + ".$log.prev").c_str(), 0700), 0);
  // The file inside the folder lets the test see that the failed rotation did not clear the folder
  // to make room.
  ElCalTest_FileWrite(data + ".$log.prev/keep", "x");
  EXPECT_THROW(TElectronicsCalibration::LogSave(data, "new"), EInOutError);
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log"), "earlier");
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log.prev/keep"), "x");
  EXPECT_EQ(ElCalTest_Entries(FHome.Root(), "run2"), (std::vector<std::string>{"run2.$log", "run2.$log.prev"}));
}

TEST_F(ElectronicsCalibrationLogTest, FailedWriteLeavesTheLogAndItsPreviousCopy) {
  const std::string data = Path("run3");
  ElCalTest_FileWrite(data + ".$log", "earlier");
  ElCalTest_FileWrite(data + ".$log.prev", "older");
  {
    // Files may not grow past 4 bytes: the new text cannot be written.
    ElCalTest_FileSizeLimitScope limit(4);
    // "new text" needs 8 bytes and only 4 fit. The failure must come before the rotation takes
    // effect, since "earlier" and "older" are both expected in their places afterwards. The
    // enclosing block ends the limit before those checks.
    EXPECT_THROW(TElectronicsCalibration::LogSave(data, "new text"), EFCreateError);
  }
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log"), "earlier");
  EXPECT_EQ(ElCalTest_FileRead(data + ".$log.prev"), "older");
  EXPECT_EQ(ElCalTest_Entries(FHome.Root(), "run3"), (std::vector<std::string>{"run3.$log", "run3.$log.prev"}));
}

// --- Module ----------------------------------------------------------------------------------------

TEST(ElectronicsCalibrationModule, RegistersTextsAndTheSpectrumLineClass) {
  EXPECT_TRUE(ModuleTestRegisterAndStart("ElectronicsCalibrations", &ElectronicsCalibrations_UnitRegister));
  TDataLineRegistrations* registry = DataLineRegistrationsGet();
  const int32_t index = registry->IndexOf(TDataLine_ElectronicsSignalSpectrum::StaticClass());
  // The index must be valid before it is used on the next line, so a missing registration stops
  // the test here.
  ASSERT_GE(index, 0);
  EXPECT_EQ(registry->ItemGet(index)->TypeShortcut, "ESS");
  TStringList list;
  EXPECT_EQ(ModuleTestTextShown("SElectronicsCalibrationMode_Normal", "Normal", "Normal-x",
                                [&] {
                                  // The list holds the texts from the moment it was filled, so it
                                  // is filled anew whenever the helper asks for the text being
                                  // shown.
                                  ElectronicsCalibrationModesToStrings(&list);
                                  return list.Strings(0);
                                }),
            "Normal-x");
  EXPECT_EQ(ModuleTestTextShown("SElectronicsCalibrationMode_Diagnostics", "Diagnostics", "Diagnostics-x",
                                [&] {
                                  ElectronicsCalibrationModesToStrings(&list);
                                  return list.Strings(1);
                                }),
            "Diagnostics-x");
}

}  // namespace
}  // namespace kyx
