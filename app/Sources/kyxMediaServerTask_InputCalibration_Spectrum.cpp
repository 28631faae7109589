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
      stimulusSpectrum =
          description->SpectrumOf(description->Adapt(stimulus, CheckedCast<uint32_t>(static_cast<int64_t>(AStimulusRate))));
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

  const TMath::tComplex::tVector h = responseSpectrum / stimulusSpectrum;
  const TMath::tDouble::tVector magnitude = h.magnitude() * TkyxScaleFunc::dB_by_Twenty();
  const TMath::tComplex::tPhase phase = h.arg() * TkyxScaleFunc::Radians_To_Degrees();
  ADataLine->DataPointsGet()->Update({static_cast<IRef<IkyxVectorOfDouble>>(frequencies),
                                      static_cast<IRef<IkyxVectorOfDouble>>(magnitude),
                                      static_cast<IRef<IkyxVectorOfDouble>>(phase)});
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
