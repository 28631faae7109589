// The electronics signal spectrum of a transfer-function stage: the complex
// quotient of the response spectrum and the stimulus spectrum, as level (dB)
// and phase (degrees) over frequency. The multitone is evaluated at its
// tones, the sweep and the MLS over the bins of one zero-padded FFT.

#include "app/Sources/kyxMediaServerTask_InputCalibration.h"

#include <cstdint>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/kyxMeasurement_TransferFunction.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "lib/Math/kyxMath_Scale.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

void TkyxMediaServerTask_InputCalibration::TransferFunctionDataPointsCalculateAt(
    double ASampleRate, TGeneratorSignal ASignal, const TkyxDataSlotVectorOfDouble* AStimulus, double AStimulusRate,
    const TkyxDataSlotVectorOfDouble* AResponse, TDataLine_ElectronicsSignalSpectrum* ADataLine) {
  KYX_ASSERT(AStimulus != nullptr);
  KYX_ASSERT(AResponse != nullptr);
  KYX_ASSERT(ADataLine != nullptr);
  using TMath = TkyxMath;
  const uint32_t size = kyxNextPow2(CheckedCast<uint32_t>(AStimulus->Dimention()));
  TMath::tDouble::tVector frequencies = TMath::FFTFrequencies(ASampleRate, size);
  // The slots' vectors are named as they are, without a copy: nothing
  // writes them while the spectrum is computed.
  const TMath::tDouble::tVector stimulus = TkyxExpression_VectorOfDouble::Assign("stimulus", AStimulus->Vector);
  const TMath::tDouble::tVector response = TkyxExpression_VectorOfDouble::Assign("response", AResponse->Vector);

  TMath::tComplex::tVector stimulusSpectrum;
  TMath::tComplex::tVector responseSpectrum;
  switch (ASignal) {
    case gsZUQ: {
      // The stimulus was generated at the output's rate; the description
      // brings it to the processor's rate and period.
      const IRef<TMath::tZUQ::iBMH> description = TMath::tZUQ::BMH(ASampleRate);
      const auto stimulusRate = CheckedCast<uint32_t>(static_cast<int64_t>(AStimulusRate));
      stimulusSpectrum = description->SpectrumOf(description->Adapt(stimulus, stimulusRate));
      responseSpectrum = description->SpectrumOf(response);
      frequencies = description->FrequenciesGet();
      break;
    }
    case gsSineSweep:
    case gsMLS:
      stimulusSpectrum = TMath::FFT(stimulus.PAdd(size, 0.0, false));
      responseSpectrum = TMath::FFT(response.PAdd(size, 0.0, false));
      break;
    default:
      // No spectrum is defined for the other signals: their level and phase
      // would stay empty beside a frequency axis, which no data line holds.
      throw EkyxCaseExpressionNotHandled(nullptr, "TransferFunctionDataPointsCalculate", "Invalid Signal Kind",
                                         TypeInfo<TGeneratorSignal>(), ASignal);
  }

  // H = response / stimulus, its level in dB and its phase in degrees: the
  // kernels of the quotient, magnitude and phase operators run once over
  // the two spectra, into the two vectors the data line keeps.
  const IRef<IkyxVectorOfComplex> response_f = responseSpectrum.Value();
  const IRef<IkyxVectorOfComplex> stimulus_f = stimulusSpectrum.Value();
  const int32_t count = response_f->DimentionGet();
  KYX_ASSERT(stimulus_f->DimentionGet() == count);
  std::vector<TkyxComplexRecord> h(static_cast<size_t>(count));
  TkyxExpression_Divide_VectorOfComplex::Calculate_Buffer(TMath::PData(response_f), TMath::PData(stimulus_f), h.data(),
                                                          count);
  const IRef<IkyxVectorOfDouble> magnitude = TkyxVectorOfDouble::CoCreateBuffer(count);
  TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_Buffer(h.data(), TMath::PData(magnitude), count);
  TkyxScaleFunc::dB_by_Twenty()->Scale(TMath::PData(magnitude), count);
  const IRef<IkyxVectorOfDouble> phase = TkyxVectorOfDouble::CoCreateBuffer(count);
  TkyxExpression_ComplexArg_VectorOfDouble::Calculate_Buffer(h.data(), TMath::PData(phase), count);
  TkyxScaleFunc::Radians_To_Degrees()->Scale(TMath::PData(phase), count);
  ADataLine->DataPointsGet()->Update({static_cast<IRef<IkyxVectorOfDouble>>(frequencies), magnitude, phase});
}

void TkyxMediaServerTask_InputCalibration::TransferFunctionDataPointsCalculate(
    TGeneratorSignal ASignal, int32_t /*AInputChannel*/, const TkyxDataSlotVectorOfDouble* AStimulus,
    const TkyxDataSlotVectorOfDouble* AResponse, TDataLine_ElectronicsSignalSpectrum* ADataLine) {
  // The response was recorded at the processor's rate, the stimulus
  // generated at the stimulus's.
  const double rate = TkyxSampleRate::Default(ProcessorGet()->SampleRateGet(), 0.0);
  const double stimulusRate = TkyxSampleRate::Default(StimulusGet()->SampleRateGet(), rate);
  TransferFunctionDataPointsCalculateAt(rate, ASignal, AStimulus, stimulusRate, AResponse, ADataLine);
}

}  // namespace kyx
