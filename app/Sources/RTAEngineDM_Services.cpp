// The engine module's services for the tools: transfer functions of the
// electronics calibration and of the microphone, spectrum corrections, the
// calibrated signal delays and the manual delay factors they set, output
// levels and scale factors. They keep nothing: every value comes from the
// application's settings at the moment of the call. User-interface thread.

#include "app/Sources/RTAEngineDM.h"

#include <cmath>

#include "app/Sources/AcousticalDistance.h"
#include "app/Sources/Acoustics.h"
#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/MicrophoneSensitivity.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMath_Scale.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

// The module's consistency checks name the module.
constexpr const char* CRTAEngineServicesModule = "RTAEngineDM";
// A macro rather than a function, so that __LINE__ gives the line of the failing check. The
// do/while wrapper makes it one statement, which can stand under an if without braces.
#define KYX_RTAENGINE_SERVICES_ASSERT(cond) \
  do { if (!(cond)) ::kyx::AssertFailed(nullptr, CRTAEngineServicesModule, __LINE__); } while (0)

// Two delays in ms closer than this are the same.
constexpr double CServicesDelayEqualsTolerance__ms = 1e-6;
// The gain of the input's pre-amplifier, dB.
constexpr double CServicesPreAmpGain__dB = 36;
// The microphone assumed when the acoustics hold none, dB re 1 V/Pa.
constexpr double CServicesMicrophoneDefault__dBV = -35;
// An amplifier gain at most this far from 0 dB is none.
constexpr double CServicesAmplifierNone__dB = 1e-15;

// An exponential, so 0 dB gives exactly 1 and gains that add in dB multiply as factors.
double ServicesFrom_dB(double AValue__dB) { return std::exp(AValue__dB * K20); }

TApplicationSettings* ServicesSettingsGet() { return ApplicationEntryGet()->Settings(); }

// May be nullptr. The callers below test for it and go on without a calibration.
TElectronicsCalibration* ServicesCalibrationGet() { return ServicesSettingsGet()->Calibration(); }

TMicrophone* ServicesMicrophoneGet() { return ServicesSettingsGet()->Acoustics()->Microphone(); }

// The calculator entry's manual factor: an entry must be given and bind a
// factor (consistency checks), which must be a manual one (EInvalidCast).
TkyxMediaStreamDelayFactor_Manual* ServicesManualFactorOf(TkyxMediaStreamDelayCalculatorFactor* AFactor) {
  // The entry is checked before it is asked for its factor, so a missing entry fails here and not
  // as a null access.
  KYX_RTAENGINE_SERVICES_ASSERT(AFactor != nullptr);
  TkyxMediaStreamDelayCustomFactor* factor = AFactor->FactorGet();
  KYX_RTAENGINE_SERVICES_ASSERT(factor != nullptr);
  // The pointer form of dynamic_cast answers nullptr for a factor of another class, which is then
  // turned into the exception.
  auto* manual = dynamic_cast<TkyxMediaStreamDelayFactor_Manual*>(factor);
  if (manual == nullptr) throw EInvalidCast("Invalid class typecast");
  return manual;
}

// Duration, then the factor's Active, then the entry's: a zero delay
// switches the factor off in both places. NaN counts as a delay.
void ServicesManualFactorSetup(TkyxMediaStreamDelayCalculatorFactor* AFactor, double ADuration__ms) {
  // Resolved before anything is written: when a check or the cast fails, neither the factor nor
  // the entry has changed.
  TkyxMediaStreamDelayFactor_Manual* manual = ServicesManualFactorOf(AFactor);
  // An exact comparison without tolerance: 0.0 and -0.0 switch off, while 1e-9 ms still counts as
  // a delay.
  const bool active = ADuration__ms != 0;
  manual->Duration__msSet(active ? ADuration__ms : 0.0);
  manual->ActiveSet(active);
  AFactor->ActiveSet(active);
}

// The microphone's response: false without a microphone or a valid
// calibration of it.
bool ServicesMicrophoneResponseGet(TkyxMath::tComplex::tFunc& AResponse) {
  // On false AResponse keeps its old content, so a caller may use it only after true.
  TMicrophone* microphone = ServicesMicrophoneGet();
  if (microphone == nullptr || !microphone->Calibration()->IsValid()) return false;
  AResponse = TdmRTAEngine::TFOf(microphone->Calibration()->DataLines()->ItemGet(0), 0, 1, 2);
  return true;
}

}  // namespace

// --- Transfer functions -----------------------------------------------------------------

TkyxMath::tComplex::tFunc TdmRTAEngine::TFOf(TDataLine* ADataLine, int32_t ASlotIndex_Freq,
                                            int32_t ASlotIndex_Mag__dB, int32_t ASlotIndex_Phase__degrees) {
  // Builds a complex function of frequency from three slots of one line. A point of 20 dB and 90
  // degrees becomes magnitude 10 and phase pi/2, that is 10i.
  KYX_RTAENGINE_SERVICES_ASSERT(ADataLine != nullptr);
  const TkyxMath::tDouble::tVector frequencies = ADataLine->SlotGet(ASlotIndex_Freq);
  // The stored magnitudes are in dB and have to be linear before they enter the polar form. The
  // divisions in SpectrumCorrectionsApply rely on that.
  const TkyxMath::tDouble::tVector magnitudes =
      ADataLine->SlotGet(ASlotIndex_Mag__dB) * TkyxScaleFunc::From_dB_by_Twenty();
  const TkyxMath::tDouble::tVector phases =
      ADataLine->SlotGet(ASlotIndex_Phase__degrees) * TkyxScaleFunc::Degrees_To_Radians();
  return TkyxMath::f(frequencies, TkyxMath::tComplex::FromPolar(magnitudes, phases));
}

bool TdmRTAEngine::CalibrationGet(TGeneratorSignal ASignal, TkyxMath::tComplex::tFunc& ACalibration) {
  // Three things must hold in turn: a calibration is set, it has a line for ASignal, and that line
  // has points. Otherwise the result is false and ACalibration stays as it was.
  TElectronicsCalibration* calibration = ServicesCalibrationGet();
  if (calibration == nullptr) return false;
  TDataLine* line = nullptr;
  if (!calibration->SignalSpectrum()->DataLineGet(ASignal, line) || line == nullptr || line->IsEmptyGet())
    return false;
  ACalibration = TFOf(line, 0, 1, 2);
  return true;
}

// Passes its arguments on unchanged. The energy-time-curve slot at the end reaches the stimulus
// spectrum through this method.
TkyxMath::tComplex::tFunc TdmRTAEngine::StimulusSpectrumGet(TkyxMediaStreamSource_RTAClient_Generator* AStimulus,
                                                           const IRef<IkyxVectorOfDouble>& ASignal,
                                                           TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  return StimulusSpectrumFuncGet(AStimulus, ASignal, AProcessor);
}

void TdmRTAEngine::SpectrumCorrectionsApply(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                            TGeneratorSignal ASignal, const TkyxMath::tComplex::tFunc& AStimulus,
                                            bool AMicrophoneInclude, bool ACalibrationInclude) {
  TSoundcardInput* input = ApplicationEntryGet()->SoundcardInput();
  // Without an input or a stimulus spectrum the processor keeps the corrections it has. This
  // return comes before the check of AProcessor, so a null processor goes unnoticed in that case.
  if (input == nullptr || AStimulus.IsEmpty()) return;
  KYX_RTAENGINE_SERVICES_ASSERT(AProcessor != nullptr);
  // The correction is 1 / (stimulus * calibration * microphone), built one division at a time.
  // With 2, 0.5 and 1.25 at some frequency it goes 0.5, then 1, then 0.8.
  TkyxMath::tComplex::tFunc correction = 1.0 / AStimulus;
  TkyxMath::tComplex::tFunc divisor;
  // The flag is tested first, so the settings are not consulted for a part that is not wanted. A
  // wanted part that is not available is left out without an error. Both steps can share divisor
  // because it is used only after a getter has filled it.
  if (ACalibrationInclude && CalibrationGet(ASignal, divisor)) correction = correction / divisor;
  if (AMicrophoneInclude && ServicesMicrophoneResponseGet(divisor)) correction = correction / divisor;

  // Made once before the loop, as the same correction goes to every connected channel.
  const BufferClient_RTA::_tSpectrumData record =
      BufferClient_RTA::_tSpectrumData::Create(correction.x.Value(), correction.z.Value());
  TSoundcardDeviceChannels* channels = input->Channels();
  for (int32_t i = 0; i < TSoundcardDeviceChannels::CountOf(channels); ++i) {
    // The input channel's index is also the index of its correction. Channels that are not
    // connected keep their previous record.
    if (TSoundcardDeviceChannel::ConnectedOf(channels->ItemGet(i)))
      AProcessor->AcquisionSpectrumCorrectionsGet()->ItemSet(i, record);
  }
}

// --- Delays -----------------------------------------------------------------------------

TElectronicsSignalDelay* TdmRTAEngine::DelayCheckDefaultGet(TElectronicsSignalDelay* ADelay,
                                                           TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                                           TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                                           TGeneratorSignal AGeneratorSignal, int32_t AFrequency) {
  // A delay given by the caller is returned as it is, even if it is zero. The tests below apply
  // only to the one looked up in the calibration.
  if (ADelay != nullptr) return ADelay;
  TElectronicsCalibration* calibration = ServicesCalibrationGet();
  TElectronicsSignalDelay* item = nullptr;
  // Find has to succeed and also deliver an item. The order matters, since the calibration must
  // exist before its delays are searched.
  if (calibration == nullptr || !calibration->SignalDelays()->Find(AGeneratorSignal, AFrequency, item) ||
      item == nullptr)
    return nullptr;
  const TkyxSampleRate* rate = nullptr;
  // The processor's rate comes first; the generator's is taken only when there is no processor or
  // its rate is not valid.
  if (AProcessor != nullptr && TkyxSampleRate::IsValid(AProcessor->SampleRateGet()))
    rate = AProcessor->SampleRateGet();
  else if (AGenerator != nullptr)
    rate = AGenerator->SampleRateGet();
  // With a valid rate, a delay that amounts to 0 samples counts as none. The rate may still be
  // nullptr here or be the generator's untested one, hence the second validity test.
  if (TkyxSampleRate::IsValid(rate)) return rate->SampleCountOf__sec(item->Value()) == 0 ? nullptr : item;
  // Without a rate the comparison is made in ms, so a delay of up to 1e-6 ms counts as none.
  return DelayEquals(0, item->Value__ms()) ? nullptr : item;
}

// The limit itself still counts as equal. 0 and 0.0000005 ms are the same, 0 and 0.00001 ms are
// not, and NaN equals nothing.
bool TdmRTAEngine::DelayEquals(double AValue1__ms, double AValue2__ms) {
  return std::fabs(AValue1__ms - AValue2__ms) <= CServicesDelayEqualsTolerance__ms;
}

// How much later a signal comes than the quickest one in the calibration. With calibrated delays
// of 2, 0.5 and 3 ms, the last one gives 3 - 0.5 = 2.5 ms. Without a calibration the result is 0,
// even when ADelay is given.
double TdmRTAEngine::DelayRelativeGet(TElectronicsSignalDelay* ADelay, TGeneratorSignal AGeneratorSignal,
                                      int32_t AFrequency) {
  TElectronicsCalibration* calibration = ServicesCalibrationGet();
  if (calibration == nullptr) return 0;
  // The first of the smallest delays.
  TElectronicsSignalDelays* delays = calibration->SignalDelays();
  TElectronicsSignalDelay* reference = nullptr;
  for (int32_t i = 0; i < delays->Count(); ++i) {
    TElectronicsSignalDelay* item = delays->ItemGet(i);
    if (reference == nullptr || item->Value() < reference->Value()) reference = item;
  }
  // No processor and no generator are passed, so a looked-up delay is tested against the tolerance
  // in ms and the result does not depend on a sample rate.
  TElectronicsSignalDelay* checked = DelayCheckDefaultGet(ADelay, nullptr, nullptr, AGeneratorSignal, AFrequency);
  // Covers a delay that was not found or counts as none, and an empty list of delays, where
  // reference was never set.
  if (checked == nullptr || reference == nullptr) return 0;
  return checked->Value__ms() - reference->Value__ms();
}

void TdmRTAEngine::DelayByDistanceSetup(TObject* ASender, TAcousticalDistance* ADefault,
                                        TkyxMediaStreamDelayCalculatorFactor* AFactor) {
  // A sender that is itself a distance takes precedence over ADefault. For a null sender or one of
  // another class the cast gives nullptr and ADefault stays.
  if (auto* sender = dynamic_cast<TAcousticalDistance*>(ASender)) ADefault = sender;
  // With no distance at all the 0 switches the factor off.
  ServicesManualFactorSetup(AFactor, ADefault != nullptr ? ADefault->ValueAsGet(adu_ms) : 0.0);
}

// No delay means 0 ms, which leaves the factor and its entry inactive instead of keeping the
// earlier duration.
void TdmRTAEngine::DelaySystemSetup(TElectronicsDelay* ADelay, TkyxMediaStreamDelayCalculatorFactor* AFactor) {
  ServicesManualFactorSetup(AFactor, ADelay != nullptr ? ADelay->ValueAsGet(edu_ms) : 0.0);
}

void TdmRTAEngine::DelayRelativeSetup(TElectronicsSignalDelay* ADelay, TkyxMediaStreamDelayCalculatorFactor* AFactor,
                                      TGeneratorSignal ASignal, int32_t AFrequency) {
  // The quickest signal is its own reference and gets 0, so its factor is switched off, just as
  // when there is no calibration.
  ServicesManualFactorSetup(AFactor, DelayRelativeGet(ADelay, ASignal, AFrequency));
}

// --- Output level -----------------------------------------------------------------------

TSoundcardDeviceLevel* TdmRTAEngine::OutputLevelDefaultGet() {
  // nullptr when no output is set, so callers of all three level methods have to expect it.
  TSoundcardOutput* output = ApplicationEntryGet()->SoundcardOutput();
  return output != nullptr ? output->LevelUniform() : nullptr;
}

TSoundcardDeviceLevel* TdmRTAEngine::OutputLevelGetForce(TSoundcardDeviceLevel* ALevel) {
  return ALevel != nullptr ? ALevel : OutputLevelDefaultGet();
}

// Takes the level from an untyped sender. A null sender, or one that is not a level, leads to the
// default.
TSoundcardDeviceLevel* TdmRTAEngine::OutputLevelGetForce2(TObject* ASender) {
  if (auto* level = dynamic_cast<TSoundcardDeviceLevel*>(ASender)) return level;
  return OutputLevelDefaultGet();
}

// --- Scale factors ----------------------------------------------------------------------

double TdmRTAEngine::ScaleFactor_PreAmp() { return ServicesFrom_dB(CServicesPreAmpGain__dB); }

double TdmRTAEngine::ScaleFactor_VmicGet() { return ServicesSettingsGet()->Electronics()->Adapter()->ScaleFactor_Vin_to_Vout(); }

// The adapter's ratio over the microphone chain's gain in V/Pa: what one
// volt at the input stands for in Pa. The settings keep the sensitivity
// above 0.
double TdmRTAEngine::ScaleFactor_VtoPaGet() {
  // Starts from the adapter's ratio and divides by volts per pascal. With a ratio of 1, 50 mV/Pa
  // and no amplifier gain, one volt stands for 1 * 1000 / 50 = 20 Pa.
  double v = ScaleFactor_VmicGet();
  if (TMicrophone* microphone = ServicesMicrophoneGet()) {
    // The sensitivity is read in mV, and the factor 1000 brings it to volts.
    v = v * 1000 / microphone->Sensitivity()->ValueAsGet(msu_mV);
    // An amplifier raises the voltage per pascal, so its gain divides: 20 dB turns 20 Pa per volt
    // into 2.
    if (std::fabs(microphone->Amplifier()) > CServicesAmplifierNone__dB) v = v / ServicesFrom_dB(microphone->Amplifier());
  } else {
    // -35 dB is about 0.0178 V/Pa, so the division multiplies v by about 56.
    v = v / ServicesFrom_dB(CServicesMicrophoneDefault__dBV);
  }
  return v;
}

// --- The energy-time-curve delay method's slot ------------------------------------------

namespace {

// A free function, because the slot takes plain function addresses. It looks up dmRTAEngine at
// each call, so the module must exist whenever the slot is used.
TkyxMath::tComplex::tFunc ServicesETCStimulusSpectrumGet(TkyxMediaStreamSource_RTAClient_Generator* AStimulus,
                                                 const IRef<IkyxVectorOfDouble>& ASignal,
                                                 TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  KYX_RTAENGINE_SERVICES_ASSERT(dmRTAEngine != nullptr);
  return dmRTAEngine->StimulusSpectrumGet(AStimulus, ASignal, AProcessor);
}

void ServicesETCSpectrumCorrectionsApply(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, TGeneratorSignal ASignal,
                                 const TkyxMath::tComplex::tFunc& AStimulus, bool AMicrophoneInclude,
                                 bool ACalibrationInclude) {
  // Fails the check if the slot is still filled when the module is gone.
  KYX_RTAENGINE_SERVICES_ASSERT(dmRTAEngine != nullptr);
  dmRTAEngine->SpectrumCorrectionsApply(AProcessor, ASignal, AStimulus, AMicrophoneInclude, ACalibrationInclude);
}

}  // namespace

// Fills or empties both entries together, so the delay method does not find one without the other.
void TdmRTAEngine::DelayByETC_EngineServicesSet(bool AInstall) {
  // Held by reference: the assignments change the record itself, not a copy.
  TkyxMeasurement_DelayByETC_EngineServices& services = DelayByETC_EngineServices();
  services.StimulusSpectrumGet = AInstall ? &ServicesETCStimulusSpectrumGet : nullptr;
  services.SpectrumCorrectionsApply = AInstall ? &ServicesETCSpectrumCorrectionsApply : nullptr;
}

}  // namespace kyx
