#pragma once
// The delay measurement: how long a test impulse takes from an output to an
// input, either electrically (the output looped back to the input through an
// adapter) or acoustically (loudspeaker to microphone).
//
// - TkyxSignalGeneratorTemplate and TkyxMeasurement_Delay_Parameters: the
//   persisted stimulus and channels of one delay activity;
// - TkyxMeasurement_CustomDelay: the base activity that plays one impulse at
//   a time, has its subclass detect the response, keeps the result in a
//   manual delay factor and decides, by hits and misses, when to stop; the
//   detection methods derive from it (kyxMediaServerTask_Delays_ByRMS,
//   _ByETC, _ByMLS);
// - TkyxMediaServerTask_Delays: the distance tool's task with the statements
//   AdapterConnect, Electrical, SpeakerConnect and Acoustical and one activity
//   per method and group.
//
//   auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_Delays>(form, "mstDelays", manager);
//   task->Params_ElectricalGet()->GeneratorGet()->SignalSet(gsSquareWaveMLS);   // picks the MLS activity
//   task->Run();
//   task->AdapterConnectGet()->Done();            // the user connected the adapter
//   ...                                           // Electrical runs its activity
//   task->msdfElectricalGet()->Duration__msGet(); // the electrical delay
//
// Everything here runs on the user-interface thread.

#include <array>
#include <cstdint>
#include <string>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/Math/kyxDataSlots.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class IkyxValueListBuilder;
class TOutputLineLevel;
class TSoundcardInputCalibrations;
class TkyxMediaStreamDelayFactor_Manual;
class TkyxMediaStreamRTAProperties;
class TkyxMediaStreamSink_BufferClient_RTA;
class TkyxMediaStreamSink_Readouts;
class TkyxMediaStreamSink_RTAClientDataSlotBinding;
class TkyxMediaStreamSource_RTAClient_Generator;
class TkyxMeasurement_Delay;
class TkyxMeasurement_DelayByETC;
class TkyxMeasurement_DelayByMLS;
class TkyxSampleRate;

// --- Generator template -----------------------------------------------------------------

// The stimulus of a delay activity. Every setter announces its property name
// when the value changes.
class TkyxSignalGeneratorTemplate : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxSignalGeneratorTemplate, TkyxPersistent)
public:
  static constexpr TGeneratorSignal CSignalDefault = gsRectangleBurst;
  static constexpr int32_t CFrequencyDefault = 1000;
  static constexpr double CPeriodDuration__msDefault = 20.0;
  static constexpr double CVolumeDefault = 1.0;

  TkyxSignalGeneratorTemplate();

  // From another template: the four properties.
  void Assign(TPersistent* ASource) override;

  // Configures AGenerator: the rate is the generator's own when it has one,
  // else ASampleRateDefault__Hz, else (0) the playback sampling's rate; then
  // GeneratorSignalSetup with Signal, Frequency, PeriodDuration__ms, that
  // rate and ASilenceSampleCountReset; then the generator's Volume.
  void Update(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, bool ASilenceSampleCountReset,
              int32_t ASampleRateDefault__Hz) const;

  // --- Published
  TGeneratorSignal SignalGet() const { return FSignal; }
  void SignalSet(TGeneratorSignal AValue);
  int32_t FrequencyGet() const { return FFrequency; }
  void FrequencySet(int32_t AValue);
  double PeriodDuration__msGet() const { return FPeriodDuration__ms; }
  void PeriodDuration__msSet(double AValue);
  double VolumeGet() const { return FVolume; }
  void VolumeSet(double AValue);

private:
  TGeneratorSignal FSignal = CSignalDefault;
  int32_t FFrequency = CFrequencyDefault;
  double FPeriodDuration__ms = CPeriodDuration__msDefault;
  double FVolume = CVolumeDefault;
};

// --- Parameters -------------------------------------------------------------------------

// The channels and the stimulus of a delay activity. The generator's changes
// are announced as changes of the parameters (with the generator as their
// initiator).
class TkyxMeasurement_Delay_Parameters : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMeasurement_Delay_Parameters, TkyxPersistent)
public:
  // The channel indices of the published channel properties.
  enum : int32_t { ciInput = 0, ciOutput = 1 };

  TkyxMeasurement_Delay_Parameters();
  // Creates the generator and relays its changes.
  void AfterConstruction() override;
  ~TkyxMeasurement_Delay_Parameters() override;

  // From other parameters: both channels and the generator.
  void Assign(TPersistent* ASource) override;

  // The generator's ActiveChannel := OutputChannel, its Mode := normal, then
  // the template's Update.
  void Update(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, bool ASilenceSampleCountReset,
              int32_t ASampleRateDefault__Hz) const;

  // --- Published
  // AIndex 0 (InputChannel) or 1 (OutputChannel); ERangeError otherwise.
  int32_t ChannelGet(int32_t AIndex) const;
  // Announces "InputChannel" or "OutputChannel" when the value changes.
  void ChannelSet(int32_t AIndex, int32_t AValue);
  int32_t InputChannelGet() const { return ChannelGet(ciInput); }
  void InputChannelSet(int32_t AValue) { ChannelSet(ciInput, AValue); }
  int32_t OutputChannelGet() const { return ChannelGet(ciOutput); }
  void OutputChannelSet(int32_t AValue) { ChannelSet(ciOutput, AValue); }
  TkyxSignalGeneratorTemplate* GeneratorGet() const { return FGenerator; }
  // Copies AValue into the owned generator.
  void GeneratorSet(TkyxSignalGeneratorTemplate* AValue);

private:
  std::array<int32_t, 2> FChannels{0, 0};
  TkyxSignalGeneratorTemplate* FGenerator = nullptr;
};

// --- Custom delay activity --------------------------------------------------------------

// Plays one impulse at a time and evaluates the response to each (through the
// subclass's DelayDetect) until enough detections agree (hits), too many
// impulses brought no response (misses), or the statement is cancelled. The
// result goes to DelayFactor's Duration__ms (and Active).
class TkyxMeasurement_CustomDelay : public TkyxMeasurement_TaskActivity {
  KYX_DECLARE_CLASS(TkyxMeasurement_CustomDelay, TkyxMeasurement_TaskActivity)
public:
  // The impulse timing. Every setter announces its property name when the
  // value changes.
  class _tTiming : public TkyxPersistent {
    KYX_DECLARE_CLASS(_tTiming, TkyxPersistent)
  public:
    static constexpr double CAcousticalDelayMax__msDefault = 20;
    static constexpr double CHardwareDelayHeadroom__msDefault = 100;
    static constexpr double CImpulseDurationMax__msDefault = 320;
    static constexpr double CImpulses_per_sec__MaxDefault = 1;

    _tTiming();
    void Assign(TPersistent* ASource) override;

    // --- Published
    double AcousticalDelayMax__msGet() const { return FAcousticalDelayMax__ms; }
    void AcousticalDelayMax__msSet(double AValue);
    double HardwareDelayHeadroom__msGet() const { return FHardwareDelayHeadroom__ms; }
    void HardwareDelayHeadroom__msSet(double AValue);
    double ImpulseDurationMax__msGet() const { return FImpulseDurationMax__ms; }
    void ImpulseDurationMax__msSet(double AValue);
    double Impulses_per_sec__MaxGet() const { return FImpulses_per_sec__Max; }
    void Impulses_per_sec__MaxSet(double AValue);

  private:
    double FAcousticalDelayMax__ms = CAcousticalDelayMax__msDefault;
    double FHardwareDelayHeadroom__ms = CHardwareDelayHeadroom__msDefault;
    double FImpulseDurationMax__ms = CImpulseDurationMax__msDefault;
    double FImpulses_per_sec__Max = CImpulses_per_sec__MaxDefault;
  };

  using _tDelayFactorLink = TkyxComponent_LinkT<TkyxMediaStreamDelayFactor_Manual>;

  // The last delay after a reset.
  static constexpr double CDelayLast__msReset = -1000;

  TkyxMeasurement_CustomDelay();
  ~TkyxMeasurement_CustomDelay() override;
  // Params, the own default timing, the stub factor (inactive).
  void AfterConstruction() override;

  // --- Configuration
  TkyxMeasurement_Delay_Parameters* ParamsGet() const { return FParams; }
  // Copies AValue into the owned parameters.
  void ParamsSet(TkyxMeasurement_Delay_Parameters* AValue);
  // The timing set, or the own default timing while none is set.
  _tTiming* TimingGet() const;
  // Not owned; nullptr returns to the own default timing.
  void TimingSet(_tTiming* AValue);
  // The factor set (nullptr when none); cleared when the factor is freed.
  TkyxMediaStreamDelayFactor_Manual* DelayFactorGet() const;
  void DelayFactorSet(TkyxMediaStreamDelayFactor_Manual* AValue);
  // DelayFactor, or the own stub factor while none is set.
  TkyxMediaStreamDelayFactor_Manual* DelayFactorOrStubGet() const;
  bool DelayFactorActiveGet() const { return FDelayFactorActive; }
  void DelayFactorActiveSet(bool AValue) { FDelayFactorActive = AValue; }
  double DelayDeviationMax__msGet() const { return FDelayDeviationMax__ms; }
  void DelayDeviationMax__msSet(double AValue) { FDelayDeviationMax__ms = AValue; }
  int32_t RepeatCountMaxGet() const { return FRepeatCountMax; }
  void RepeatCountMaxSet(int32_t AValue) { FRepeatCountMax = AValue; }
  int32_t MissedCountMaxGet() const { return FMissedCountMax; }
  void MissedCountMaxSet(int32_t AValue) { FMissedCountMax = AValue; }

  // --- State
  int32_t DetectedCountGet() const { return FDetectedCount; }
  int32_t HitCountGet() const { return FHitCount; }
  int32_t MissedCountGet() const { return FMissedCount; }
  int32_t ResponseCountGet() const { return FResponseCount; }
  // Stimulus restarts after an expiry.
  int32_t RestartCountGet() const { return FRestartCount; }
  // The delay last written to the factor (CDelayLast__msReset after a reset).
  double DelayLast__msGet() const { return FDelayLast__ms; }

  // --- Operations
  // The generator must be inactive (assertion): Params.Update (no silence
  // reset, no default rate), then the silence after each impulse is written
  // to the signal generator's SilenceSampleCount.
  void GeneratorInit(TkyxMediaStreamSource_RTAClient_Generator* AGenerator);
  // "??" without a factor; else "D: %.2f (%s, %s%s)" of the factor's
  // Duration__ms, its name, "+"/"-" for its Active and "+"/"-" for its entry
  // in ATask's delay calculator ("*" without a task or an entry).
  static std::string DelayFactorStatusGet(TkyxMediaServerTask_RTA_Measurement* ATask,
                                          TkyxMediaStreamDelayFactor_Manual* AFactor);
  // "Out %d -> In %d\r\n  %s\r\n  %s #%d/%d[(d:%d, m:%d)/%d, r:%d]" of the
  // channels, StatusDetailsGet, DelayFactorStatusGet (with the task only
  // while running), the counts and the restart count.
  std::string StatusDescriptionGet() const;
  // Columns "dT, ms" ("#.000", the last delay, valid above -500) and
  // "# hits" ("%d"); both empty for no activity.
  static void LogAddOf(const TkyxMeasurement_CustomDelay* AActivity, const IRef<IkyxValueListBuilder>& AList);
  void LogAdd(const IRef<IkyxValueListBuilder>& AList) const { LogAddOf(this, AList); }
  // 0 for no activity or no response yet; else ResponseCount /
  // max(ResponseCount + 1, max(0, MissedCountMax) + max(0, RepeatCountMax)) × 100.
  static double ProgressGet__percentsOf(const TkyxMeasurement_CustomDelay* AActivity);
  double ProgressGet__percents() const { return ProgressGet__percentsOf(this); }
  // AGenerator's rate when it has one, else the task processor's rate
  // (nullptr when neither is known).
  const TkyxSampleRate* SampleRateGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) const;

  // StatusDescriptionGet.
  void LogDetailsGetInternal(std::string& ADetails) const override;

  // --- Overridable, in slot order after the task activity's
  // Readouts channel := InputChannel; GeneratorInit; the processor's
  // properties through ProcessorPropertiesSetup; readouts DataSource := the
  // processor. Subclasses add their set-up after the inherited one.
  virtual void MeasurementPrepare();
  // The impulse timing on a copy of the processor's properties.
  virtual void ProcessorPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties);
  // The readouts that feed the detection.
  virtual TkyxMediaStreamSink_Readouts* InputGet() = 0;
  // Evaluates the response to one impulse: true when detected, with the
  // delay (ms from the start of the impulse period to the response) in
  // ADelay__ms.
  virtual bool DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot,
                           double& ADelay__ms) = 0;
  // HardwareDelayHeadroom__ms + AcousticalDelayMax__ms + ImpulseDurationMax__ms.
  virtual double AcquisitionDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator);
  // The method's status line; empty here.
  virtual std::string StatusDetailsGet() const;
  // Set-up that needs the processor and the stimulus, called by the
  // activity's user after GeneratorInit and before the start; empty here.
  virtual void Init(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                    TkyxMediaStreamSource_RTAClient_Generator* AStimulus);
  // Restart count, HitCount, DetectedCount, MissedCount, ResponseCount := 0;
  // the last delay := CDelayLast__msReset; the stub factor 0 and inactive;
  // DelayFactor (when set) inactive.
  virtual void Reset();

protected:
  // Inherited start; stimulus off; Reset; readouts channel; an active
  // DelayFactor and its calculator entry made inactive; the counts cleared;
  // the next impulse on the next processor flush.
  void DoStart() override;
  // Readouts let go of the processor; stimulus off; the processor's
  // periodic trigger back to 20 ms × 1 unless its count is 1; inherited stop.
  void DoStop() override;

  // The counts the detection methods keep.
  void MissedCountSet(int32_t AValue) { FMissedCount = AValue; }
  void ResponseCountSet(int32_t AValue) { FResponseCount = AValue; }
  // One evaluated response, as the methods count it: ResponseCount + 1;
  // a miss (AMissed) adds 1 to MissedCount and makes the factor in use
  // (DelayFactor or the stub) inactive, a detection clears MissedCount.
  void DetectionCount(bool AMissed);

  // The impulse cycle: the next impulse (one-shot flush handler), its start
  // (period done), its expiry and the evaluation of its response.
  void ImpulseNext(TObject* ASender);
  void ImpulseStarted(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void ImpulseExpired(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void DataUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);
  // The counting of one evaluated response (detected, delay d in ms): hits,
  // misses, the factor and its calculator entry; true when the activity goes
  // on with another impulse.
  bool DetectionRegister(bool ADetected, double ADelay__ms);

private:
  // The impulse length in ms: the generator's PeriodDuration__ms, or its
  // signal generator's SampleCount when that gives no samples.
  double ImpulseDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) const;
  // The impulse timing: impulse length g, acquisition length r and the
  // silence u after each impulse (ms).
  void ImpulseTimingGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, double& AImpulse__ms,
                        double& AAcquisition__ms, double& ASilence__ms);

  TkyxMeasurement_Delay_Parameters* FParams = nullptr;
  _tTiming* FTiming = nullptr;
  _tTiming* FTimingDefault = nullptr;
  _tDelayFactorLink* FDelayFactorRef = nullptr;
  TkyxMediaStreamDelayFactor_Manual* FDelayFactorStub = nullptr;
  bool FDelayFactorActive = false;
  double FDelayDeviationMax__ms = 0;
  int32_t FRepeatCountMax = 0;
  int32_t FMissedCountMax = 0;
  int32_t FDetectedCount = 0;
  int32_t FHitCount = 0;
  int32_t FMissedCount = 0;
  int32_t FResponseCount = 0;
  int32_t FRestartCount = 0;
  double FDelayLast__ms = CDelayLast__msReset;
};

// --- Task -------------------------------------------------------------------------------

// The distance tool's task: four statements (AdapterConnect, Electrical,
// SpeakerConnect, Acoustical) and six activities, one per method (RMS
// burst, energy-time curve, square-wave MLS) and group (electrical,
// acoustical). The Signal of a group's master parameters picks the group's
// activity; a change of the master parameters is copied into it.
class TkyxMediaServerTask_Delays : public TkyxMediaServerTask_RTA_Measurement {
  KYX_DECLARE_CLASS(TkyxMediaServerTask_Delays, TkyxMediaServerTask_RTA_Measurement)
public:
  // The statements, by index.
  enum _tStatementIndex : int32_t { siAdapterConnect = 0, siElectrical = 1, siSpeakerConnect = 2, siAcoustical = 3 };
  // The activities of a group, by method.
  enum _tMethod : int32_t { dmByRMS = 0, dmByETC = 1, dmByMLS = 2 };
  static constexpr int32_t CMethodCount = 3;

  explicit TkyxMediaServerTask_Delays(TComponent* AOwner);
  ~TkyxMediaServerTask_Delays() override;
  // The inherited construction; the timing with the task defaults, the
  // four statements, the master parameters and the six activities.
  void AfterConstruction() override;

  // --- Statements
  TkyxMediaServerTask_Statement* AdapterConnectGet() const { return StatementByIndexGet(siAdapterConnect); }
  TkyxMediaServerTask_Statement* ElectricalGet() const { return StatementByIndexGet(siElectrical); }
  TkyxMediaServerTask_Statement* SpeakerConnectGet() const { return StatementByIndexGet(siSpeakerConnect); }
  TkyxMediaServerTask_Statement* AcousticalGet() const { return StatementByIndexGet(siAcoustical); }

  // --- Activities
  // Statements 0 and 1: the electrical activity, 2 and 3: the acoustical
  // one, chosen by the Signal of the group's master parameters (gsChirp:
  // energy-time curve, gsSquareWaveMLS: MLS, else RMS burst). Any other
  // statement raises EkyxCaseExpressionNotHandled "Invalid Statement".
  TkyxMeasurement_CustomDelay* DelayByStatementGet(TkyxMediaServerTask_Statement* AStatement) const;
  TkyxMeasurement_CustomDelay* Measurement_ElectricalGet() const;
  TkyxMeasurement_CustomDelay* Measurement_AcousticalGet() const;
  // The activity of a group (AAcoustical) and method.
  TkyxMeasurement_CustomDelay* ActivityGet(bool AAcoustical, _tMethod AMethod) const;
  // Params_Electrical for 0 and 1, Params_Acoustical for 2 and 3, else
  // EkyxCaseExpressionNotHandled "Invalid Statement Index".
  TkyxMeasurement_Delay_Parameters* ParamsGet(int32_t AStatementIndex) const;

  // --- Published
  TkyxMeasurement_Delay_Parameters* Params_ElectricalGet() const { return FParams[0]; }
  // Copies AValue into the master parameters and into the activity they
  // choose now.
  void Params_ElectricalSet(TkyxMeasurement_Delay_Parameters* AValue);
  TkyxMeasurement_Delay_Parameters* Params_AcousticalGet() const { return FParams[1]; }
  void Params_AcousticalSet(TkyxMeasurement_Delay_Parameters* AValue);
  TkyxMeasurement_CustomDelay::_tTiming* TimingGet() const { return FTiming; }
  // Copies AValue into the owned timing.
  void TimingSet(TkyxMeasurement_CustomDelay::_tTiming* AValue);

  // --- Shared set-ups (also used by the input calibration)
  // RepeatCountMax 1, MissedCountMax 5, generator Frequency 1000 Hz and
  // PeriodDuration__ms 20. The activity must be given (assertion).
  static void ActivityInit_Electrical(TkyxMeasurement_CustomDelay* AActivity);
  // The generator Volume of AActivity's parameters: with input calibrations
  // (the current input's when AInputCalibrations is nullptr), the volume of
  // the line level's Select_BestResolution with a headroom of 4 dB, whose
  // input calibration's level controls are set up for all channels; without,
  // the line level's VolumeNominal. ALineLevel nullptr: the current output's.
  static void LevelSetup_Electrical(TkyxMeasurement_CustomDelay* AActivity, TOutputLineLevel* ALineLevel = nullptr,
                                    TSoundcardInputCalibrations* AInputCalibrations = nullptr);
  // AcousticalDelayMax__ms 200, HardwareDelayHeadroom__ms 500,
  // Impulses_per_sec__Max 1.
  static void TimingInitDefault(TkyxMeasurement_CustomDelay::_tTiming* ATiming);

  // The Acoustical activity's description and "\r\n----\r\n" (while that
  // statement is neither Ready nor Cancelled), the Electrical activity's
  // (under the same condition), and the calibration factor's status after
  // "\r\n----\r\n" when the factor and its calculator entry are active.
  std::string StatusDescriptionGet() const;

protected:
  // Stimulus and processor off, then inherited.
  void DoStart() override;
  // The trigger and the stimulus for impulses, the delay calculator, the
  // inherited starting, the delay factors reset and the six activities set
  // up for the task.
  void DoStarting() override;
  void DoStatementRunning(TkyxMediaServerTask_Statement* AStatement) override;
  void DoStatementDone(TkyxMediaServerTask_Statement* AStatement) override;
  void DoStatementFailed(TkyxMediaServerTask_Statement* AStatement) override;
  // After the inherited handling: a stimulus change not initiated by the
  // stimulus, other than its PeriodDuration__ms or its signal generator's
  // SampleCount or Volume, sets the processor's PeakAbsFSTimeWeighting__ms.
  void StreamClientPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                   const std::string& APropertyName) override;

private:
  // A change of the master parameters (or their generators) or of an
  // activity's parameters: a change initiated by a group's master
  // parameters or their generator is copied into the group's activity.
  void ParamsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  // The activity the group's master parameters choose now.
  TkyxMeasurement_CustomDelay* GroupActivityGet(int32_t AGroup) const;
  // The statement's activity for Electrical and Acoustical; nullptr for the
  // connect statements.
  TkyxMeasurement_CustomDelay* StatementActivityGet(TkyxMediaServerTask_Statement* AStatement) const;

  TkyxMeasurement_CustomDelay::_tTiming* FTiming = nullptr;
  // Electrical (0) and acoustical (1).
  std::array<TkyxMeasurement_Delay_Parameters*, 2> FParams{};
  std::array<std::array<TkyxMeasurement_CustomDelay*, CMethodCount>, 2> FActivities{};
};

// Registers the unit's classes by name.
void kyxMediaServerTask_Delays_UnitRegister();

}  // namespace kyx
