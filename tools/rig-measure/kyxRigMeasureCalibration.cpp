/*
 * Builds a simulated device under test, runs the input calibration task against it on the
 * measurement rig and copies the outcome into plain data. The device's text form is made from its
 * description, so the two agree. A run object sets up the task, steps the rig until the task ends
 * or the step budget is used up, then harvests the results while the task still exists. Its
 * statement handler, called as the task proceeds, may silence the device midway. The expected
 * levels are computed from the device text in the rig's set-up, which that silencing leaves
 * unchanged.
 */
#include "tools/rig-measure/kyxRigMeasureCalibration.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>

#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMeasurement_TransferFunction.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration_OutputVolumeSelect.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardCalibrationCards.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"
#include "tools/rig-measure/kyxRigMeasureEngine.h"
#include "tools/rig-measure/kyxRigMeasureTaskRun.h"

namespace kyx {

// The calibration dialog's peak weighting of the full-scale peak (ms).
constexpr double CRigMeasureCalibrationPeakWeighting__ms = 125;

// --- The device under test ---------------------------------------------------------------

TkyxVirtualCardDUTBiquad kyxRigMeasure_ButterworthLowPass2(double ACorner__Hz, double ARate) {
  // The comparisons are negated so that a NaN corner or rate is refused too. At half the rate K
  // would be the tangent of π/2 and the mapping would break down.
  if (!(ARate > 0) || !(ACorner__Hz > 0) || !(ACorner__Hz < ARate / 2))
    throw EkyxRigMeasureError("The low-pass corner must lie above 0 and below half the rate");
  // s² + s/Q + 1 with Q = 1/√2 mapped by s = (1/K)·(1 − z⁻¹)/(1 + z⁻¹),
  // K = tan(π·fc/fs) putting the corner where the analogue one is.
  const double K = std::tan(std::numbers::pi * ACorner__Hz / ARate);
  const double Q = 1 / std::numbers::sqrt2;
  // Scaling by norm makes the leading feedback coefficient 1, so the biquad need not store it.
  // With the corner at a quarter of the rate, K is 1, norm and b0 are 0.2929, b1 is 0.5858, a1 is
  // 0 and a2 is 0.1716; numerator and denominator then both sum to 1.1716, a gain of 1 at 0 Hz.
  const double norm = 1 / (1 + K / Q + K * K);
  TkyxVirtualCardDUTBiquad b;
  b.b0 = K * K * norm;
  // The numerator is b0·(1 + z⁻¹)², a double zero at half the rate, so b1 and b2 must follow b0.
  b.b1 = 2 * b.b0;
  b.b2 = b.b0;
  b.a1 = 2 * (K * K - 1) * norm;
  b.a2 = (1 - K / Q + K * K) * norm;
  return b;
}

TkyxVirtualCardDUTDescription kyxRigMeasure_CalibrationDUT(const TkyxRigMeasureCalibrationDUT& ADUT, double ARate) {
  // A gain of −∞ dB would make g zero below, where the polynomial terms are divided by its powers.
  if (!std::isfinite(ADUT.Gain__dB)) throw EkyxRigMeasureError("The device's gain must be finite (in dB)");
  // Written as a negation so that NaN is refused as well.
  if (!(ADUT.Delay__frames >= 0)) throw EkyxRigMeasureError("The device's delay must not be negative");
  TkyxVirtualCardDUTDescription d;
  TkyxVirtualCardDUTChannel& c = d.Default;
  c.Delay = ADUT.Delay__frames;
  c.Gain_dB = ADUT.Gain__dB;
  // Zero leaves the biquad list empty. Any other value, a negative one included, goes to the
  // filter design, which throws for a corner outside its range.
  if (ADUT.LowPass__Hz != 0) c.Biquads.push_back(kyxRigMeasure_ButterworthLowPass2(ADUT.LowPass__Hz, ARate));
  // The card's polynomial acts on u·g (after the gain): its terms carry the
  // gain's powers back out, so that a2 and a3 hold for the chain's input.
  const double g = std::pow(10.0, ADUT.Gain__dB / 20);
  // At the default -6 dB, g is 0.5012, so A2 = 1e-4 is stored as 3.98e-4 and A3 = 1e-4 as 7.94e-4.
  // Applied to g·u, the square term gives 3.98e-4 · 0.2512 · u², which is 1e-4 · u² again. The
  // linear term stays 1 because the gain is already in Gain_dB.
  c.Polynomial = {ADUT.DC, 1.0, ADUT.A2 / (g * g), ADUT.A3 / (g * g * g)};
  c.Noise_dBFS = ADUT.Noise__dBFS;
  return d;
}

std::string kyxRigMeasure_CalibrationDUTText(const TkyxRigMeasureCalibrationDUT& ADUT, double ARate) {
  // Going through the description applies its checks here too and writes the polynomial as the
  // card needs it, already divided by the gain's powers.
  const TkyxVirtualCardDUTDescription d = kyxRigMeasure_CalibrationDUT(ADUT, ARate);
  const TkyxVirtualCardDUTChannel& c = d.Default;
  auto number = [](double AValue) {
    char text[40];
    // 17 significant digits are enough to restore a double exactly when the text is parsed. The
    // longest such text, with sign and exponent, is 24 characters and fits the buffer.
    std::snprintf(text, sizeof(text), "%.17g", AValue);
    return std::string(text);
  };
  std::string text = "delay=" + number(c.Delay) + ",gain_db=" + number(c.Gain_dB);
  for (const TkyxVirtualCardDUTBiquad& b : c.Biquads)
    text += ",biquad=" + number(b.b0) + ":" + number(b.b1) + ":" + number(b.b2) + ":" + number(b.a1) + ":" +
            number(b.a2);
  text += ",poly=";
  // The coefficients go out in ascending powers, the constant term first.
  for (size_t i = 0; i < c.Polynomial.size(); ++i) text += (i > 0 ? ":" : "") + number(c.Polynomial[i]);
  // A level of −∞ dB, no noise at all, has no plain number to write, so the field is left out.
  if (std::isfinite(c.Noise_dBFS)) text += ",noise_dbfs=" + number(c.Noise_dBFS);
  return text;
}

namespace {

// The log row's columns as text, in order.
class TkyxRigMeasureCalibrationLogRow : public TInterfacedObject, public IkyxValueListBuilder {
public:
  // A list of pairs rather than a map keeps the order of the calls, and a repeated name stays as a
  // second entry.
  std::vector<std::pair<std::string, std::string>> Columns;

  void Add(const std::string& AName, const std::string& AValue) override { Columns.emplace_back(AName, AValue); }
  void AddEmpty(std::initializer_list<std::string_view> ANames) override {
    for (std::string_view name : ANames) Columns.emplace_back(std::string(name), "");
  }
  // A false condition still adds the column, with an empty value, so the names in the row do not
  // depend on what was measured.
  void AddFloat(const std::string& AName, const std::string& AFormat, double AValue, bool ACondition) override {
    Columns.emplace_back(AName, ACondition ? FormatFloat(AFormat, AValue) : "");
  }
  void AddFmt(const std::string& AName, const std::string& AFormat, std::initializer_list<TVarRec> AValues) override {
    Columns.emplace_back(AName, Format(AFormat, AValues));
  }
  void AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                std::initializer_list<TVarRec> AValues) override {
    Columns.emplace_back(AName, ACondition ? Format(AFormat, AValues) : "");
  }
  // The prefixing builder holds a counted reference to this row and writes into the same Columns.
  // The row must therefore be created on the heap and held by an IRef, as Harvest does.
  IRef<IkyxValueListBuilder> UsePrefix(const std::string& ANamePrefix) override {
    return TkyxValueListBuilder_Prefix::CoCreate(ANamePrefix, IRef<IkyxValueListBuilder>(this));
  }
};

// |H(e^jω)| of a biquad at AFrequency__Hz.
double kyxRigMeasureCalibration_BiquadMagnitude(const TkyxVirtualCardDUTBiquad& AB, double AFrequency__Hz,
                                               double ARate) {
  // The frequency in radians per sample: 1000 Hz at a rate of 48000 gives 0.1309.
  const double w = 2 * std::numbers::pi * AFrequency__Hz / ARate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  // The 1.0 is the normalised leading feedback coefficient. At the corner of a low-pass from
  // kyxRigMeasure_ButterworthLowPass2 the result is 1/√2, about -3 dB.
  return std::abs((AB.b0 + AB.b1 * z1 + AB.b2 * z2) / (1.0 + AB.a1 * z1 + AB.a2 * z2));
}

// One run: the task and what it left.
class TkyxRigMeasureCalibrationRun : public TObject {
public:
  // The set-up is copied, but the rig is held by reference and must outlive the run.
  TkyxRigMeasureCalibrationRun(TkyxRigMeasure& ARig, const TkyxRigMeasureCalibrationSetup& ASetup)
      : Rig(ARig), Setup(ASetup) {}
  // If Prepare threw early, Task is still null and Owner still empty here.
  ~TkyxRigMeasureCalibrationRun() override { kyxRigMeasure_TaskRunEnd(Rig, Task, nullptr, Owner); }

  void Prepare() {
    TkyxRigMeasureEngine* engine = Rig.EngineGet();
    if (engine == nullptr) throw EkyxRigMeasureError("The calibration runs through the engine in engine mode only");
    // The cast to a signed type lets the comparisons below treat a negative channel as negative
    // instead of as a huge number.
    const auto channels = int32_t(Rig.SetupGet().Channels);
    if (Setup.InputChannel < 0 || Setup.InputChannel >= channels || Setup.OutputChannel < 0 ||
        Setup.OutputChannel >= channels)
      throw EkyxRigMeasureError("The calibration's channels are not the rig's");
    if (Setup.DUTCutAfterStatement >= TkyxMediaServerTask_InputCalibration::CStatementCount)
      throw EkyxRigMeasureError("The device can be cut after one of the eight statements only");
    // StatementChanged uses the playback card without testing it for null, so a cut without a card
    // has to be refused here.
    if (Setup.DUTCutAfterStatement >= 0 && Rig.PlaybackCardGet() == nullptr)
      throw EkyxRigMeasureError("The device under test is the virtual card's");
    // ExpectedLevel is derived from this voltage, and the negated test refuses NaN too.
    if (!(Setup.OutputLineLevel__Vrms > 0)) throw EkyxRigMeasureError("The output's line level must be above 0 V");

    Owner = std::make_unique<TComponent>(nullptr);
    Task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_InputCalibration>(
        Owner.get(), "mstInputCalibration", Rig.ManagerGet());
    Rig.TaskAttach(Task);
    // The calibration dialog's template, not the tools' one.
    Task->TemplateSet(engine->EngineGet()->msttInputCalibration);
    TkyxMediaStreamSink_BufferClient_RTA* processor = Task->ProcessorGet();
    processor->FlushInterval__msSet(kyxRigMeasure_FlushInterval__ms(Rig));
    // As the calibration dialog's processor: the full-scale peak slots exist
    // only with a peak weighting, and the task's live peak and its hold read
    // the scope's full-scale peak.
    processor->PropertiesGet()->PeakAbsFSTimeWeighting__msSet(CRigMeasureCalibrationPeakWeighting__ms);

    // As the calibration dialog's stimulus: the generator starts once the
    // streams' statistics are ready, so that the delay calculator can place
    // the first acquisition.
    Task->StimulusGet()->WaitForIOStatisticsReadySet(true);
    // The level goes to the same output object that the task receives below, and InputOf later
    // asks the task's output for its volume, so both work from one voltage reference.
    engine->OutputGet()->LevelNominalSet(Setup.OutputLineLevel__Vrms);
    Task->ModeSet(Setup.Diagnostics ? ecmDiagnostics : ecmNormal);
    Task->SoundcardInputSet(engine->InputGet());
    Task->SoundcardOutputSet(engine->OutputGet());
    Task->InputChannelSet(Setup.InputChannel);
    Task->OutputChannelSet(Setup.OutputChannel);
    // Connected before the task runs, so that a cut after statement 0 is not missed.
    Task->OnStatementSet(TkyxMediaServerTask_RTA::_tNotifyStatementProc::Of(
        this, &TkyxRigMeasureCalibrationRun::StatementChanged));
    // Called last, so the caller sees the finished set-up and can still change it before the run.
    if (Setup.OnPrepared) Setup.OnPrepared(Task);
  }

  void Run() {
    // One step's length in stream time: 480 frames at 48000 make 10 ms, so the default limit below
    // becomes 900000 / 10 = 90000 steps, or 15 minutes.
    const double buffer__ms = Rig.BufferFramesGet() * 1000.0 / Rig.SetupGet().Rate;
    // Every stage with room to spare: some minutes of stream time.
    const uint32_t stepsMax = Setup.StepsMax > 0 ? Setup.StepsMax : uint32_t(std::ceil(900000.0 / buffer__ms));
    // The rig's clock and step counter need not start at zero, so both are noted here and the
    // result holds differences.
    const double start__ms = Rig.Time__msGet();
    const uint64_t start = Rig.StepCountGet();
    Task->Run();
    const bool ended = Rig.StepsRunUntil([&] { return !Task->IsRunningGet(); }, stepsMax);
    Result.Steps = Rig.StepCountGet() - start;
    Result.Time__ms = Rig.Time__msGet() - start__ms;
    // With the steps used up the task is still running, so it is stopped before its results are
    // read.
    if (!ended) Task->Stop();
    Rig.Serve();
    // The lack of steps is tested first, so that a task stopped just above is reported as stalled
    // even if it then counts as cancelled. For a task that ended by itself, the sine sweep's
    // statement decides between done and failed.
    if (!ended)
      Result.Status = "stalled";
    else if (Task->IsCancelledGet())
      Result.Status = "cancelled";
    else
      Result.Status = Task->SineSweepGet()->IsDoneGet() ? "done" : "failed";
    // Harvested after a failure too, so partial results are kept. OnStopped follows, while the
    // task is still alive.
    Harvest();
    if (Setup.OnStopped) Setup.OnStopped(Task);
  }

  // The device goes silent once the chosen statement is done.
  void StatementChanged(TkyxMediaServerTask_RTA*, TkyxMediaServerTask_Statement* AStatement) {
    // The negative index is ruled out before StatementGetForce is asked for it, and Cut makes the
    // change happen once even if the statement is reported again.
    if (Cut || Setup.DUTCutAfterStatement < 0 || !AStatement->IsDoneGet() ||
        AStatement != Task->StatementGetForce(Setup.DUTCutAfterStatement))
      return;
    Cut = true;
    TkyxVirtualCard* card = Rig.PlaybackCardGet();
    TkyxVirtualCardDUTDescription dut = card->DUTGet();
    // Keeps the constant term, sets the linear one to 0 and drops the rest: {1e-4, 1, 3.98e-4,
    // 7.94e-4} becomes {1e-4, 0}. An empty polynomial, which ChainGain__dB takes as a gain of 1,
    // becomes {0, 0}.
    auto silence = [](TkyxVirtualCardDUTChannel& AChannel) {
      const double dc = AChannel.Polynomial.empty() ? 0.0 : AChannel.Polynomial.front();
      AChannel.Polynomial = {dc, 0.0};
    };
    silence(dut.Default);
    // Channels with a description of their own do not use the default one, so they are silenced
    // separately.
    for (TkyxVirtualCardDUTChannel& channel : dut.Channels) silence(channel);
    card->DUTSet(dut);
  }

  // The gain (dB) the rig's chain has at AFrequency__Hz on the input channel,
  // without the input's controls.
  double ChainGain__dB(double AFrequency__Hz) const {
    // Read from the rig's set-up and not from the card, so a cut during the run does not change
    // the expected gain. Without a device the chain counts as a plain wire, 0 dB.
    const std::string& text = Rig.SetupGet().DUT;
    if (text.empty()) return 0;
    const TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse(text);
    // A channel beyond the listed ones falls back to the default description.
    const TkyxVirtualCardDUTChannel& c =
        size_t(Setup.InputChannel) < d.Channels.size() ? d.Channels[size_t(Setup.InputChannel)] : d.Default;
    double gain = std::pow(10.0, c.Gain_dB / 20);
    for (const TkyxVirtualCardDUTBiquad& b : c.Biquads)
      gain *= kyxRigMeasureCalibration_BiquadMagnitude(b, AFrequency__Hz, Rig.SetupGet().Rate);
    // The linear coefficient alone counts as gain; the square and cubic terms are left out as
    // distortion. With fewer than two coefficients the gain stays as it is.
    if (c.Polynomial.size() >= 2) gain *= c.Polynomial[1];
    // The absolute value drops the sign of an inverting chain, for which the logarithm would be
    // undefined.
    return 20 * std::log10(std::fabs(gain));
  }

  TkyxRigMeasureCalibrationInput InputOf(const TSoundcardInputCalibration* C, bool ANominal, double AChain__dB,
                                         int32_t AVolumeDirection, TOutputLineLevel* ALevel) const {
    TkyxRigMeasureCalibrationInput r;
    r.Nominal = ANominal;
    r.ReferenceLevel__Vrms = C->ReferenceLevel();
    r.ReferencePreamp__dB = C->ReferencePreamp();
    r.ReferenceVolume__dB = C->ReferenceVolume();
    r.MeasuredLevel = C->MeasuredLevel();
    r.MeasuredDC = C->MeasuredDC();
    r.PeakAbs = C->PeakAbs();
    r.ScaleMaxLevel__Vrms = C->ScaleMaxLevel_Vrms();
    r.ErrorLevel = C->ErrorLevel();
    const double volume = ALevel->VolumeGet(C->ReferenceLevel());
    // The volume is a sine's peak, so √2 turns it into RMS, and the gains add up in dB. With
    // volume 0.5, chain -6, preamp 10 and reference volume -4, direction 1 sums to 0 dB and gives
    // 0.354; direction -1 sums to 8 dB and gives 0.888.
    r.ExpectedLevel = volume / std::numbers::sqrt2 *
                      std::pow(10.0, (AChain__dB + C->ReferencePreamp() + AVolumeDirection * C->ReferenceVolume()) / 20);
    return r;
  }

  static TkyxRigMeasureCalibrationSpectrum SpectrumOf(TDataLines* ALines) {
    TkyxRigMeasureCalibrationSpectrum s;
    // A missing or empty list, or a last line of another type, returns the defaults with Present
    // false.
    if (ALines == nullptr || ALines->Count() == 0) return s;
    auto* line = dynamic_cast<TDataLine_ElectronicsSignalSpectrum*>(ALines->ItemGet(ALines->Count() - 1));
    if (line == nullptr) return s;
    s.Present = true;
    s.Q_Count = line->Q_Count();
    s.Q_Delay_Dev__ms = line->Q_Delay_Dev__ms();
    s.Q_Ratio_Avg__p = line->Q_Ratio_Avg__p();
    s.Q_Ratio_Dev__p = line->Q_Ratio_Dev__p();
    TDataPoints* points = line->DataPointsGet();
    s.Points = points->DimensionGet();
    // Slot 0 holds the frequencies, slot 1 the magnitudes and slot 2 the phases. Without all three
    // the 1 kHz values stay 0 although Present is true.
    if (s.Points > 0 && points->DataSlotsCount() >= 3) {
      const IRef<IkyxVectorOfDouble>& f = points->DataSlotGet(0)->Vector;
      int32_t best = 0;
      // The strict comparison keeps the earlier point on a tie: of 990 and 1010 Hz, in that order,
      // 990 is taken.
      for (int32_t i = 1; i < s.Points; ++i)
        if (std::fabs(f->ElementGet(i) - 1000) < std::fabs(f->ElementGet(best) - 1000)) best = i;
      s.Magnitude1k__dB = points->DataSlotGet(1)->Vector->ElementGet(best);
      s.Phase1k__deg = points->DataSlotGet(2)->Vector->ElementGet(best);
    }
    return s;
  }

  void Harvest() {
    Result.StatusCode =
        GetEnumName(TypeInfo<TkyxMediaServerTask_InputCalibration::_tStatusCode>(), int64_t(Task->StatusCodeGet()));
    Result.IsDone = Task->IsDone();
    Result.Progress = Task->ProgressGet();
    for (int32_t i = 0; i < TkyxMediaServerTask_InputCalibration::CStatementCount; ++i)
      Result.Statements.push_back(GetEnumName(TypeInfo<TkyxMediaServerTask_Statement::tState>(),
                                              int64_t(Task->StatementGetForce(i)->StateGet())));

    TElectronicsCalibration* calibration = Task->SignalCalibrationsGet();
    TElectronicsSignalDelays* delays = calibration->SignalDelays();
    for (int32_t i = 0; i < delays->Count(); ++i) {
      const TElectronicsSignalDelay* d = delays->ItemGet(i);
      Result.SignalDelays.push_back(
          {GetEnumName(TypeInfo<TGeneratorSignal>(), int64_t(d->Signal())), d->Frequency(), d->Value__ms()});
    }
    Result.DelayElectricalDefault__ms = calibration->DelayElectricalDefault__ms();
    Result.SpectrumZUQ = SpectrumOf(calibration->SignalSpectrum()->ZUQ());
    Result.SpectrumSweep = SpectrumOf(calibration->SignalSpectrum()->SineSweep());

    TSoundcardInput* input = Task->SoundcardInputGet();
    // A stage that was not reached has no activity, so this pointer and those below may be null;
    // the result then keeps its defaults, such as -1 for the ratios.
    if (const TkyxMeasurement_DelayAndVolumeControlMode* stage0 = Task->DelayAndVolumeControlModeActivityGet()) {
      const auto count = int32_t(input->VolumeControlsGet().size());
      for (int32_t i = 0; i < count; ++i) Result.Directions.push_back(stage0->VolumeControlDirectionCalculate(i));
    }
    if (const TkyxMeasurement_OutputVolumeSelect* stage1 = Task->OutputVolumeSelectActivityGet()) {
      Result.VolumeSelected = stage1->VolumeSelectedGet();
      Result.PeakAtSelected = stage1->PeakAbsGet();
    }
    if (const TkyxMeasurement_TransferFunction* f = Task->TransferFunctionGet(Task->ZUQGet())) {
      Result.RatioZUQ__percents = f->RatioAvg__percentsGet();
      Result.RatioBestZUQ__percents = f->Log_ByMaxRatioGet().XCorr.Ratio__percents;
    }
    if (const TkyxMeasurement_TransferFunction* f = Task->TransferFunctionGet(Task->SineSweepGet())) {
      Result.RatioSweep__percents = f->RatioAvg__percentsGet();
      Result.RatioBestSweep__percents = f->Log_ByMaxRatioGet().XCorr.Ratio__percents;
    }

    // The input calibrations exist once the scaling stage started.
    if (Task->ScalingActivityGet() != nullptr) {
      TSoundcardInputCalibrations* list = Task->InputCalibrationsGet();
      Result.VolumeDirection = list->VolumeDirection();
      const double chain__dB = ChainGain__dB(1000);
      // The rig's fixture knows which way its volume acts.
      TkyxVirtualCardInputControls controls = TkyxVirtualCardInputControls::PreampVolume;
      // The parsed value counts when parsing succeeded; otherwise the volume is taken to act in
      // the normal direction.
      const bool inverted = kyxVirtualCard_InputControlsParse(Rig.SetupGet().InputControls, controls) &&
                            controls == TkyxVirtualCardInputControls::PreampVolumeInverted;
      TOutputLineLevel* level = Task->SoundcardOutputGet()->LineLevel();
      // The nominal calibration goes in first, if valid, so readers must check the Nominal flag
      // and not rely on index 0.
      if (list->Nominal()->IsValid())
        Result.InputCalibrations.push_back(InputOf(list->Nominal(), true, chain__dB, inverted ? -1 : 1, level));
      for (int32_t i = 0; i < list->Count(); ++i)
        Result.InputCalibrations.push_back(InputOf(list->ItemGet(i), false, chain__dB, inverted ? -1 : 1, level));
    }

    // The IRef keeps the row alive until its columns are copied, after the task has dropped its
    // own references.
    IRef<TkyxRigMeasureCalibrationLogRow> row(new TkyxRigMeasureCalibrationLogRow());
    Task->LogDataAddAll(IRef<IkyxValueListBuilder>(row.get()));
    Result.LogRow = row->Columns;
    Result.Report = Task->StatusDescriptionGet();
  }

  TkyxRigMeasure& Rig;
  TkyxRigMeasureCalibrationSetup Setup;
  std::unique_ptr<TComponent> Owner;
  // Owned by Owner; null until Prepare has created it.
  TkyxMediaServerTask_InputCalibration* Task = nullptr;
  bool Cut = false;
  TkyxRigMeasureCalibrationResult Result;
};

}  // namespace

TkyxRigMeasureCalibrationResult kyxRigMeasure_CalibrationRun(TkyxRigMeasure& ARig,
                                                             const TkyxRigMeasureCalibrationSetup& ASetup) {
  // The run class is passed as a type. Its Prepare must come before its Run, which uses the task
  // created there.
  return kyxRigMeasure_TaskRun<TkyxRigMeasureCalibrationRun>(ARig, ASetup);
}

}  // namespace kyx
