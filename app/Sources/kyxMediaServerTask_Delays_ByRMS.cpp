#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/Math/kyxFFTUtils.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMathUtils_RunningWindow.h"
#include "lib/Math/kyxMath_Regression_Linear.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxBurstFinder) {}
KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_Readouts_BurstFinder) {
  using T = TkyxMediaStreamSink_Readouts_BurstFinder;
  b.Prop("sPeakAbs", &T::BindingGet).Index(BufferClient_RTA::dsbskAcquisionPeakAbs).Stored(false);
}
KYX_IMPLEMENT_CLASS(TkyxMeasurement_Delay) {}

namespace {

// Durations become sample counts by the fifth-of-a-sample rule.
int32_t BurstSamplesOf(double ASampleRate, double ADuration__ms) {
  return CheckedCast<int32_t>(TkyxSampleRate::SampleCountOf__msC(ASampleRate, ADuration__ms));
}

// The first minimum and the first maximum of ACount values from AFrom.
void BurstExtremes(const double* AValues, int32_t AFrom, int32_t ACount, TkyxVectorOfDoubleElementRecord& AMin,
                   TkyxVectorOfDoubleElementRecord& AMax) {
  KYX_ASSERT(ACount >= 1);
  AMin = TkyxVectorOfDoubleElementRecord::Create(AValues, static_cast<uint64_t>(AFrom));
  AMax = AMin;
  for (int32_t i = AFrom + 1; i < AFrom + ACount; ++i) {
    if (AValues[i] < AMin.Value) AMin = TkyxVectorOfDoubleElementRecord::Create(AValues, static_cast<uint64_t>(i));
    if (AValues[i] > AMax.Value) AMax = TkyxVectorOfDoubleElementRecord::Create(AValues, static_cast<uint64_t>(i));
  }
}

double BurstMaxOf(const double* AValues, int64_t AFrom, int64_t ACount) {
  double result = AValues[AFrom];
  for (int64_t i = AFrom + 1; i < AFrom + ACount; ++i) result = std::max(result, AValues[i]);
  return result;
}

double* BurstDataOf(TkyxDataSlotVectorOfDouble* ASlot) { return ASlot->Buffer->PDataGet(); }

const double* BurstDataOf(const TkyxDataSlotVectorOfDouble* ASlot) { return TkyxMath::PData(ASlot->Vector); }

}  // namespace

TkyxBurstFinder::TkyxBurstFinder() = default;

TkyxBurstFinder::~TkyxBurstFinder() { SlotsFree(); }

void TkyxBurstFinder::SlotsFree() {
  for (TkyxDataSlotVectorOfDouble** slot :
       {&FCurvatureRatio, &FPeakAbsReRMS, &FRMSAligned, &FRMSStimulus, &FRMSXCorr, &FSlope, &FSlopeRSquared}) {
    delete *slot;
    *slot = nullptr;
  }
}

void TkyxBurstFinder::SlotDimentionSet(TkyxDataSlotVectorOfDouble*& ASlot, int32_t ADimention) {
  if (ASlot != nullptr && ASlot->Dimention() != ADimention) {
    delete ASlot;
    ASlot = nullptr;
  }
  if (ASlot == nullptr) ASlot = Create<TkyxDataSlotVectorOfDouble>(ADimention);
  ASlot->Invalidate();
}

int32_t TkyxBurstFinder::CurvatureLength() const {
  return FCurvatureRatio != nullptr ? FCurvatureRatio->Dimention() : 0;
}

int32_t TkyxBurstFinder::FFTSize() const { return FFFT != nullptr ? FFFT->Dimention() : 0; }

double TkyxBurstFinder::RMSXCorrError() const { return std::fabs(FRMSXCorrPeak.Value - 1); }

void TkyxBurstFinder::Reset(double ASampleRate, const IRef<IkyxVectorOfDouble>& AStimulus,
                            double ARMSTimeWeighting__ms, double AAcquisition__ms, double ACurvatureWeighting__ms) {
  KYX_ASSERT(ASampleRate > 0);
  KYX_ASSERT(AStimulus && AStimulus->DimentionGet() > 0);

  // The results of the last Process stay (the status line shows them until
  // the next response is evaluated); the working curves are re-dimensioned
  // without data, so they count as valid only after the next Process.
  const int32_t L = BurstSamplesOf(ASampleRate, ARMSTimeWeighting__ms);
  KYX_ASSERT(L >= 1);
  const int32_t curvature = BurstSamplesOf(ASampleRate, ACurvatureWeighting__ms);
  const int32_t W =
      curvature > 1 ? std::max(3, static_cast<int32_t>(std::ceil(std::log2(static_cast<double>(curvature))))) : 3;
  const int32_t A = BurstSamplesOf(ASampleRate, AAcquisition__ms);
  const int32_t stimulusLength = AStimulus->DimentionGet();
  const int32_t B = CheckedSub(CheckedAdd(stimulusLength, L), 1);
  KYX_ASSERT(B < A);
  const int32_t D = CheckedSub(CheckedAdd(B, A), 1);
  const int32_t N = CheckedCast<int32_t>(kyxNextPow2(CheckedCast<uint32_t>(D)));
  const int32_t Q = std::max({L / 2 - L / 10 - 1, BurstSamplesOf(ASampleRate, 1.5 * ACurvatureWeighting__ms), 2 * W});

  FRMSTimeWeighting__samples = L;
  FSlopeWindow__samples = W;
  if (FFFT != nullptr && FFFT->Dimention() != N) FFFT.reset();
  if (FFFT == nullptr) FFFT = std::make_unique<TkyxTransform_FFTr>(N, 1, 1);
  const int32_t bins = N / 2 + 1;
  FStimulusRfft.assign(static_cast<size_t>(bins), TkyxComplexRecord{});
  FResultRfft.assign(static_cast<size_t>(bins), TkyxComplexRecord{});

  SlotDimentionSet(FRMSStimulus, B);
  SlotDimentionSet(FRMSXCorr, D);
  SlotDimentionSet(FCurvatureRatio, Q);
  SlotDimentionSet(FRMSAligned, A);
  SlotDimentionSet(FSlope, Q + W - 1);
  SlotDimentionSet(FSlopeRSquared, Q + W - 1);
  SlotDimentionSet(FPeakAbsReRMS, Q);
  FSlopeCalculator = std::make_unique<TkyxLinearRegression_LinSpace_RunningWindow_Calculator>(
      TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(W, nullptr, 0));

  // The stimulus's RMS over its whole span: the stimulus, then the weighting
  // window running out over the silence after it.
  std::vector<double> padded(static_cast<size_t>(B), 0.0);
  const double* stimulus = TkyxMath::PData(AStimulus);
  std::copy(stimulus, stimulus + stimulusLength, padded.begin());
  double* rmsStimulus = BurstDataOf(FRMSStimulus);
  if (L > 1)
    TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer(padded.data(), L, rmsStimulus, B);
  else
    for (int32_t i = 0; i < B; ++i) rmsStimulus[i] = std::fabs(padded[static_cast<size_t>(i)]);
  FRMSStimulus->Updated(StampNext());
  BurstExtremes(rmsStimulus, 0, B, FRMSRefMin, FRMSRefMax);
  double norm2 = 0;
  for (int32_t i = 0; i < B; ++i) norm2 += rmsStimulus[i] * rmsStimulus[i];
  // A silent stimulus correlates with nothing: its correlation stays 0 and
  // no start is ever valid, instead of an infinite scale.
  FXCorrScaleFactor = norm2 > 0 ? 1.0 / norm2 : 0.0;
  FFFT->ProcessReversed(B, rmsStimulus, FStimulusRfft.data(), bins);
}

int32_t TkyxBurstFinder::SlopeCurvatureUpdate(const double* ACurve, int32_t ACount, int64_t APosition) {
  KYX_ASSERT(FCurvatureRatio != nullptr && FSlopeCalculator != nullptr);
  KYX_ASSERT(ACurve != nullptr && ACount >= 1);
  const int32_t Q = FCurvatureRatio->Dimention();
  const int32_t W = FSlopeWindow__samples;
  const int32_t S = FSlope->Dimention();
  // A curve shorter than the slope run starts at 0 and wraps.
  const int32_t c =
      static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(APosition - Q / 2, int64_t(ACount) - S)));

  if (c < W)
    FSlopeCalculator->Reset(ACurve, std::min(std::max(c, 1), ACount));
  else
    FSlopeCalculator->Reset(ACurve + (c - W + 1), W - 1);
  double* slope = BurstDataOf(FSlope);
  double* rSquared = BurstDataOf(FSlopeRSquared);
  for (int32_t i = 0; i < S; ++i) {
    FSlopeCalculator->ProcessSample(ACurve[(int64_t(c) + i) % ACount]);
    slope[i] = FSlopeCalculator->Out_K.Value;
    rSquared[i] = FSlopeCalculator->Out_RSquared.Value;
  }
  // The bend at curve position c + i: the line arriving there against the
  // line leaving it.
  double* curvature = BurstDataOf(FCurvatureRatio);
  TkyxExpression_CurvatureRatio_VectorOfDouble::FactorCalculate_Buffer(slope, slope + (W - 1), curvature, Q);
  BurstExtremes(curvature, 0, Q, FCurvatureRatioMin, FCurvatureRatioMax);
  const int64_t stamp = StampNext();
  FSlope->Updated(stamp);
  FSlopeRSquared->Updated(stamp);
  FCurvatureRatio->Updated(stamp);
  return c;
}

void TkyxBurstFinder::Process(const TkyxDataSlotVectorOfDouble* ARMS, const TkyxDataSlotVectorOfDouble* APeakAbs,
                              double ANoisePeak) {
  KYX_ASSERT(FRMSAligned != nullptr);
  const int32_t A = FRMSAligned->Dimention();
  KYX_ASSERT(ARMS != nullptr && ARMS->Dimention() == A && A >= 1);
  // The peak curve is read over the same positions as the RMS.
  KYX_ASSERT(APeakAbs != nullptr && APeakAbs->Dimention() == A);
  FBurstStartPosition = -1;
  const double* R = BurstDataOf(ARMS);
  const double* peak = BurstDataOf(APeakAbs);
  const int32_t L = FRMSTimeWeighting__samples;
  const int32_t W = FSlopeWindow__samples;
  const int32_t B = FRMSStimulus->Dimention();
  const int32_t D = FRMSXCorr->Dimention();
  const int32_t Q = FCurvatureRatio->Dimention();

  // 1. The response RMS from 0 up to the stimulus RMS's maximum.
  TkyxVectorOfDoubleElementRecord m0, m1;
  BurstExtremes(R, 0, A, m0, m1);
  double s = 1;
  if (m1.Value > m0.Value) s = (FRMSRefMax.Value > 0 ? FRMSRefMax.Value : m1.Value) / (m1.Value - m0.Value);
  double* aligned = BurstDataOf(FRMSAligned);
  for (int32_t i = 0; i < A; ++i) aligned[i] = (R[i] - m0.Value) * s;
  const int64_t stamp = StampNext();
  FRMSAligned->Updated(stamp);

  // 2. The normalised correlation with the stimulus RMS; lag 0 lies at
  // index B - 2 (the reversed stimulus ends the transform block).
  const int32_t bins = FFFT->Dimention() / 2 + 1;
  FFFT->Process(A, aligned, FResultRfft.data(), bins, 0);
  for (size_t k = 0; k < FResultRfft.size(); ++k) FResultRfft[k] = FResultRfft[k] * FStimulusRfft[k];
  double* xcorr = BurstDataOf(FRMSXCorr);
  FFFT->ProcessInverseScale(FXCorrScaleFactor, FResultRfft.data(), xcorr, D, bins, B - 1);
  FRMSXCorr->Updated(stamp);

  // 3. Its peak over the lags the acquisition can hold.
  const int32_t g = std::max(0, B - W - 1);
  TkyxVectorOfDoubleElementRecord xcMin;
  BurstExtremes(xcorr, g, A, xcMin, FRMSXCorrPeak);
  const int32_t peakIndex = FRMSXCorrPeak.IndexI();
  FBurstStartPosition_ByXCorr = int64_t(peakIndex) - B + 1;

  // 4. Refined by the bend of the correlation at its top.
  const int32_t c1 = SlopeCurvatureUpdate(xcorr, D, peakIndex);
  FBurstStartPosition_ByXCorrCurvature =
      FBurstStartPosition_ByXCorr + (c1 - peakIndex) + static_cast<int64_t>(FCurvatureRatioMin.Index);

  // 5. The bend of the RMS rise a little before the rough position.
  const int32_t c2 = SlopeCurvatureUpdate(aligned, A, FBurstStartPosition_ByXCorr - Q / 3);
  KYX_ASSERT(int64_t(c2) + Q <= A);

  // 6. Where the peak outgrows the RMS most while the RMS bends upwards.
  double* peakReRMS = BurstDataOf(FPeakAbsReRMS);
  for (int32_t i = 0; i < Q; ++i) peakReRMS[i] = ANoisePeak > 0 ? peak[c2 + i] - ANoisePeak : peak[c2 + i];
  TkyxExpression_Divide_VectorOfDouble::Calculate_Buffer_Safe(peakReRMS, R + c2, peakReRMS, Q);
  const double* curvature = BurstDataOf(FCurvatureRatio);
  for (int32_t i = 0; i < Q; ++i) peakReRMS[i] *= curvature[i];
  FPeakAbsReRMS->Updated(stamp);
  TkyxVectorOfDoubleElementRecord prMin, prMax;
  BurstExtremes(peakReRMS, 0, Q, prMin, prMax);
  FBurstStartPosition_ByPeakAbsReRMS = int64_t(c2) + static_cast<int64_t>(prMax.Index);
  FBurstStartPosition_ByRMSCurvature = int64_t(c2) + static_cast<int64_t>(FCurvatureRatioMax.Index) + 1;
  FBurstStartPosition =
      std::max<int64_t>(0, std::min(FBurstStartPosition_ByRMSCurvature, FBurstStartPosition_ByXCorrCurvature));

  // 7. Back to where the peak curve leaves its floor.
  int64_t p = FBurstStartPosition_ByPeakAbsReRMS;
  const int64_t lo = std::max<int64_t>(0, p - Q);
  const int64_t hi = std::min<int64_t>(A - 1, p + 2 * int64_t(L) + Q);
  double z = peak[lo];
  double M = peak[lo];
  for (int64_t i = lo + 1; i <= hi; ++i) {
    z = std::min(z, peak[i]);
    M = std::max(M, peak[i]);
  }
  const double floor = z + (M - z) * 0.2;
  while (p > lo && peak[p - 1] > floor) --p;
  FBurstStartPosition_ByPeakAbsReRMS = p;
  FBurstStartPosition = p;

  // 8. Quiet before the burst, and the burst over within the acquisition.
  const int64_t lo2 = std::max<int64_t>(0, p - Q);
  const int64_t hi2 = std::min<int64_t>(A - 1, p + 3 * int64_t(L) + Q);
  const double before = BurstMaxOf(R, std::max<int64_t>(0, lo2 - L), std::min<int64_t>(L, lo2 + 1));
  const double after = BurstMaxOf(R, hi2, std::min<int64_t>(L, A - hi2));
  if (before > 0.25 * m1.Value || after > 0.75 * m1.Value) FBurstStartPosition = -1;
}

bool TkyxBurstFinder::BurstStartPositionIsValid() const {
  if (FCurvatureRatio == nullptr || FCurvatureRatio->UpdateCount() <= 0) return false;
  // -1 means not found, even where the curvature estimates lie below 0.
  if (FBurstStartPosition < 0) return false;
  const int64_t lo = std::min(FBurstStartPosition_ByRMSCurvature, FBurstStartPosition_ByXCorrCurvature);
  const int64_t hi = std::max(FBurstStartPosition_ByRMSCurvature, FBurstStartPosition_ByXCorrCurvature);
  const bool placed = (FBurstStartPosition >= lo && FBurstStartPosition <= hi) ||
                      FBurstStartPosition == FBurstStartPosition_ByPeakAbsReRMS;
  return placed && RMSXCorrError() < 0.5;
}

// --- Readouts --------------------------------------------------------------------------

TkyxMediaStreamSink_Readouts_BurstFinder::TkyxMediaStreamSink_Readouts_BurstFinder()
    : TkyxMediaStreamSink_Readouts_WithRMSRectified(BufferClient_RTA::dsbskAcquisionPeakAbs) {}

// --- Activity --------------------------------------------------------------------------

TkyxMeasurement_Delay::TkyxMeasurement_Delay() = default;

TkyxMeasurement_Delay::~TkyxMeasurement_Delay() {
  delete FInput;
  delete FBurstFinder;
}

void TkyxMeasurement_Delay::AfterConstruction() {
  FBurstFinder = Create<TkyxBurstFinder>();
  FInput = Create<TkyxMediaStreamSink_Readouts_BurstFinder>();
  inherited::AfterConstruction();
  // Every user gets a detector whose stimulus fits it, not only the ones
  // that set the signal themselves.
  ParamsGet()->GeneratorGet()->SignalSet(gsRectangleBurst);
}

TkyxMediaStreamSink_Readouts* TkyxMeasurement_Delay::InputGet() { return FInput; }

void TkyxMeasurement_Delay::ProcessorPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties) {
  inherited::ProcessorPropertiesSetup(AProperties);
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  AProperties->RMSTimeWeighting__msSet(stimulus->SignalPeriodDuration__msGet());
  AProperties->PeakAbsTimeWeighting__msSet(stimulus->GeneratorPeriodDuration__msGet() / 2);
  AProperties->DCTimeWeighting__msSet(AProperties->RMSTimeWeighting__msGet());
  AProperties->IRW_TimeWindow__msSet(0);
  AProperties->IRW_Pretriggering__msSet(0);
}

void TkyxMeasurement_Delay::MeasurementPrepare() {
  inherited::MeasurementPrepare();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  const TkyxSampleRate* rate = SampleRateGet(stimulus);
  KYX_ASSERT(TkyxSampleRate::IsValid(rate));
  TkyxMediaStreamRTAProperties* properties = ProcessorGet()->PropertiesGet();
  KYX_ASSERT(properties != nullptr && properties->TriggerGet() != nullptr);
  FBurstFinder->Reset(rate->Value__Hz(), StimulusVectorGet(stimulus, 0), properties->RMSTimeWeighting__msGet(),
                      properties->TriggerGet()->Acquision__msGet(), stimulus->GeneratorPeriodDuration__msGet() / 2);
}

bool TkyxMeasurement_Delay::DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding* /*ABinding*/,
                                        TkyxDataSlotVectorOfDouble* /*ASlot*/, double& ADelay__ms) {
  // The quietest RMS of the acquisition, as the peak of a sine.
  double noisePeak = 0;
  if (const TkyxDataSlotVectorOfDouble* rms = FInput->sRMSGet()->DataLinkGet()->Target();
      rms != nullptr && rms->Dimention() > 0) {
    const double* values = BurstDataOf(rms);
    noisePeak = std::sqrt(2.0) * *std::min_element(values, values + rms->Dimention());
  }
  FBurstFinder->Process(FInput->sRMSRectifiedGet(), FInput->sPeakAbsGet()->DataLinkGet()->Target(), noisePeak);
  ADelay__ms = 0;
  FDelayByRMS__ms = -1;
  bool detected = false;
  if (FBurstFinder->BurstStartPositionIsValid()) {
    TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
    const TkyxSampleRate* rate = processor->SampleRateGet();
    if (TkyxSampleRate::IsValid(rate))
      ADelay__ms = double(FBurstFinder->BurstStartPosition() - processor->TriggerGet()->DurationPretrigger__samplesGet()) /
                   rate->Value__per_ms();
    FDelayByRMS__ms = ADelay__ms;
    // The acquisition opens a pretrigger before the expected response, so
    // that a response the stream positions and latencies place a little
    // late (a sound server's estimated positions) is still seen whole: its
    // start there is a delay below 0, which the delay factor then takes
    // off the later expectations. A start on the acquisition's first sample
    // may lie anywhere before it: no response of this impulse.
    detected = FBurstFinder->BurstStartPosition() > 0;
  }
  DetectionCount(!detected);
  return detected;
}

std::string TkyxMeasurement_Delay::StatusDetailsGet() const {
  return Format("ByRMS: %.3f (xc: %.2f%%; %d; xcc: %d; rmsc: %d; Pk/RMS: %d)",
                {FDelayByRMS__ms, FBurstFinder->RMSXCorrPeak().Value * 100, FBurstFinder->BurstStartPosition_ByXCorr(),
                 FBurstFinder->BurstStartPosition_ByXCorrCurvature(),
                 FBurstFinder->BurstStartPosition_ByRMSCurvature(), FBurstFinder->BurstStartPosition_ByPeakAbsReRMS()});
}

void TkyxMeasurement_Delay::Init(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                 TkyxMediaStreamSource_RTAClient_Generator* /*AStimulus*/) {
  KYX_ASSERT(AProcessor != nullptr);
  // An empty record removes the channel's entry.
  if (auto* corrections = AProcessor->AcquisionSpectrumCorrectionsGet(); corrections != nullptr)
    corrections->ItemSet(ParamsGet()->InputChannelGet(), {});
}

void TkyxMeasurement_Delay::Reset() {
  inherited::Reset();
  FDelayByRMS__ms = -1;
}

// --- Registration ----------------------------------------------------------------------

namespace {

void DelaysByRMSInitialize() {
  for (const TClass c : {TkyxBurstFinder::StaticClass(), TkyxMediaStreamSink_Readouts_BurstFinder::StaticClass(),
                         TkyxMeasurement_Delay::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMediaServerTask_Delays_ByRMS_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaServerTask_Delays_ByRMS"))
    units->UnitRegister("kyxMediaServerTask_Delays_ByRMS", &DelaysByRMSInitialize, nullptr, 2, false);
}

}  // namespace kyx
