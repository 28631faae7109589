#pragma once
// The delay measurement by the RMS of a rectangle burst.
//
// The stimulus is one rectangle burst per impulse period. The analysis
// processor delivers, per acquisition, the running RMS (weighting = the burst
// length), the running DC and the running peak of the absolute value of the
// response; the readouts turn RMS and DC into the RMS of the signal without
// its DC. The burst finder locates the start of the burst in that curve:
//
//   TkyxBurstFinder* finder = Create<TkyxBurstFinder>();
//   finder->Reset(48000, burst, 20.0, 1020.0, 0.5);   // once per stimulus set-up
//   finder->Process(rmsRectified, peakAbs, noisePeak);  // per acquisition
//   if (finder->BurstStartPositionIsValid()) start = finder->BurstStartPosition();
//
// It correlates the response RMS with the stimulus RMS (normalised, so a
// clean response peaks at 1), refines the rough position by the bend of the
// correlation and of the RMS rise, weighs the rise of the peak against the
// RMS, walks back to where the peak curve leaves its floor and finally
// refuses a start that has noise before it or a burst that does not end
// within the acquisition. All positions count from the start of the analysed
// acquisition.
//
// `TkyxMeasurement_Delay` is the delay activity of this method: it sets the
// processor's weightings for the burst, resets the finder before each
// impulse and turns the start into a delay from the trigger point.
//
// User-interface thread only. Contract violations fail consistency checks
// (EAssertionFailed, module "kyxMediaServerTask_Delays").

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"

namespace kyx {

class TkyxTransform_FFTr;
struct TkyxLinearRegression_LinSpace_RunningWindow_Calculator;

class TkyxBurstFinder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxBurstFinder, TkyxPersistent)
public:
  using TElementRecord = TkyxVectorOfDoubleElementRecord;

  // The slope window the finder has before its first Reset.
  static constexpr int32_t SlopeWindowDefault = 4;

  TkyxBurstFinder();
  ~TkyxBurstFinder() override;

  // Prepares the finder for one stimulus: ASampleRate above 0 and a stimulus
  // that is not empty (assertions). The durations become sample counts by
  // the fifth-of-a-sample rule. The RMS span of the stimulus (its length plus
  // the RMS weighting less one) must be shorter than the acquisition
  // (assertion). The working curves are dimensioned anew and hold no data
  // until the next Process; the results of the last Process stay, but no
  // longer count as valid.
  void Reset(double ASampleRate, const IRef<IkyxVectorOfDouble>& AStimulus, double ARMSTimeWeighting__ms,
             double AAcquisition__ms, double ACurvatureWeighting__ms);
  // Finds the burst in ARMS (the RMS without DC of one acquisition: as many
  // samples as the acquisition, assertion) with APeakAbs (the running peak of
  // the same acquisition, as many samples, assertion) and the peak level of
  // the noise (0: unknown). Sets BurstStartPosition (-1: not found) and the
  // partial estimates. Reset required (assertion).
  void Process(const TkyxDataSlotVectorOfDouble* ARMS, const TkyxDataSlotVectorOfDouble* APeakAbs,
               double ANoisePeak);
  // Fits the slope around APosition of ACurve (ACount samples) into Slope and
  // SlopeRSquared and the bend into CurvatureRatio with its extremes; returns
  // the curve index that CurvatureRatio's index 0 stands for.
  int32_t SlopeCurvatureUpdate(const double* ACurve, int32_t ACount, int64_t APosition);

  // A start was found after the last Reset, lies between the two curvature
  // estimates (or is the peak estimate) and the correlation peak is within
  // 0.5 of 1.
  bool BurstStartPositionIsValid() const;
  // |RMSXCorrPeak - 1|.
  double RMSXCorrError() const;

  // --- Results (sample positions in the acquisition)
  int64_t BurstStartPosition() const { return FBurstStartPosition; }
  int64_t BurstStartPosition_ByPeakAbsReRMS() const { return FBurstStartPosition_ByPeakAbsReRMS; }
  int64_t BurstStartPosition_ByRMSCurvature() const { return FBurstStartPosition_ByRMSCurvature; }
  int64_t BurstStartPosition_ByXCorr() const { return FBurstStartPosition_ByXCorr; }
  int64_t BurstStartPosition_ByXCorrCurvature() const { return FBurstStartPosition_ByXCorrCurvature; }

  // --- Working curves (owned; nullptr before the first Reset)
  TkyxDataSlotVectorOfDouble* CurvatureRatio() const { return FCurvatureRatio; }
  TkyxDataSlotVectorOfDouble* PeakAbsReRMS() const { return FPeakAbsReRMS; }
  TkyxDataSlotVectorOfDouble* RMSAligned() const { return FRMSAligned; }
  TkyxDataSlotVectorOfDouble* RMSStimulus() const { return FRMSStimulus; }
  TkyxDataSlotVectorOfDouble* RMSXCorr() const { return FRMSXCorr; }
  TkyxDataSlotVectorOfDouble* Slope() const { return FSlope; }
  TkyxDataSlotVectorOfDouble* SlopeRSquared() const { return FSlopeRSquared; }

  // --- Extremes
  const TElementRecord& CurvatureRatioMin() const { return FCurvatureRatioMin; }
  const TElementRecord& CurvatureRatioMax() const { return FCurvatureRatioMax; }
  const TElementRecord& RMSRefMin() const { return FRMSRefMin; }
  const TElementRecord& RMSRefMax() const { return FRMSRefMax; }
  const TElementRecord& RMSXCorrPeak() const { return FRMSXCorrPeak; }

  // --- Set-up
  int32_t RMSTimeWeighting__samples() const { return FRMSTimeWeighting__samples; }
  int32_t SlopeWindow__samples() const { return FSlopeWindow__samples; }
  // The length of CurvatureRatio (Q).
  int32_t CurvatureLength() const;
  double XCorrScaleFactor() const { return FXCorrScaleFactor; }
  // The transform size of the correlation (0 before the first Reset).
  int32_t FFTSize() const;

private:
  // Creates or re-creates ASlot with ADimention elements; invalidates it.
  static void SlotDimentionSet(TkyxDataSlotVectorOfDouble*& ASlot, int32_t ADimention);
  void SlotsFree();
  int64_t StampNext() { return ++FStamp; }

  int64_t FBurstStartPosition = -1;
  int64_t FBurstStartPosition_ByPeakAbsReRMS = -1;
  int64_t FBurstStartPosition_ByRMSCurvature = -1;
  int64_t FBurstStartPosition_ByXCorr = -1;
  int64_t FBurstStartPosition_ByXCorrCurvature = -1;

  TkyxDataSlotVectorOfDouble* FCurvatureRatio = nullptr;
  TkyxDataSlotVectorOfDouble* FPeakAbsReRMS = nullptr;
  TkyxDataSlotVectorOfDouble* FRMSAligned = nullptr;
  TkyxDataSlotVectorOfDouble* FRMSStimulus = nullptr;
  TkyxDataSlotVectorOfDouble* FRMSXCorr = nullptr;
  TkyxDataSlotVectorOfDouble* FSlope = nullptr;
  TkyxDataSlotVectorOfDouble* FSlopeRSquared = nullptr;

  TElementRecord FCurvatureRatioMin{};
  TElementRecord FCurvatureRatioMax{};
  TElementRecord FRMSRefMin{};
  TElementRecord FRMSRefMax{};
  TElementRecord FRMSXCorrPeak{};

  int32_t FRMSTimeWeighting__samples = 0;
  int32_t FSlopeWindow__samples = SlopeWindowDefault;
  std::unique_ptr<TkyxLinearRegression_LinSpace_RunningWindow_Calculator> FSlopeCalculator;
  double FXCorrScaleFactor = 0;
  std::unique_ptr<TkyxTransform_FFTr> FFFT;
  std::vector<TkyxComplexRecord> FStimulusRfft;
  std::vector<TkyxComplexRecord> FResultRfft;
  // The stamps the finder gives its working curves, growing per update.
  int64_t FStamp = 0;
};

// The readouts of the RMS burst method: the running peak of the absolute
// value (the default kind, whose slot each notification carries), DC and RMS,
// and the RMS without DC derived from the last two.
class TkyxMediaStreamSink_Readouts_BurstFinder : public TkyxMediaStreamSink_Readouts_WithRMSRectified {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_Readouts_BurstFinder, TkyxMediaStreamSink_Readouts_WithRMSRectified)
public:
  TkyxMediaStreamSink_Readouts_BurstFinder();

  // Published "sPeakAbs" (the default binding); "sDC" and "sRMS" come with
  // the base.
  _tBinding* sPeakAbsGet() { return BindingGet(BufferClient_RTA::dsbskAcquisionPeakAbs); }
};

// The delay activity of the RMS burst method ("ByRMS").
class TkyxMeasurement_Delay : public TkyxMeasurement_CustomDelay {
  KYX_DECLARE_CLASS(TkyxMeasurement_Delay, TkyxMeasurement_CustomDelay)
public:
  TkyxMeasurement_Delay();
  ~TkyxMeasurement_Delay() override;
  // The finder, the readouts, the inherited construction; the stimulus is
  // the method's rectangular burst.
  void AfterConstruction() override;

  TkyxBurstFinder* BurstFinder() const { return FBurstFinder; }
  // The delay of the last valid burst start in ms; -1 after a reset and
  // when no valid start was found.
  double DelayByRMS__ms() const { return FDelayByRMS__ms; }
  TkyxMediaStreamSink_Readouts_BurstFinder* Input() const { return FInput; }

  // --- TkyxMeasurement_CustomDelay
  // The inherited preparation, then the finder set for the next impulse:
  // the stimulus vector (one impulse), the processor's RMS weighting, the
  // acquisition and half the signal generator's period as the bend window.
  void MeasurementPrepare() override;
  // The impulse timing, then the RMS and DC over the burst, the peak over
  // half the signal generator's period, no impulse-response window.
  void ProcessorPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties) override;
  TkyxMediaStreamSink_Readouts* InputGet() override;
  // The burst start in the RMS without DC, less the pretrigger, in ms
  // (below 0 for a start within the pretrigger); not detected (a miss)
  // when no valid start lies after the acquisition's first sample.
  bool DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot,
                   double& ADelay__ms) override;
  // "ByRMS: %.3f (xc: %.2f%%; %d; xcc: %d; rmsc: %d; Pk/RMS: %d)" of
  // DelayByRMS__ms, the correlation peak in percent and the start by the
  // correlation, its bend, the RMS bend and the peak over RMS.
  std::string StatusDetailsGet() const override;
  // Drops the processor's acquisition response correction of the input
  // channel (an empty record for it), so the burst is analysed as recorded.
  void Init(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
            TkyxMediaStreamSource_RTAClient_Generator* AStimulus) override;
  // The inherited reset; DelayByRMS__ms := -1.
  void Reset() override;

private:
  TkyxBurstFinder* FBurstFinder = nullptr;
  TkyxMediaStreamSink_Readouts_BurstFinder* FInput = nullptr;
  double FDelayByRMS__ms = -1;
};

// Registers the classes by name; running it again changes nothing.
void kyxMediaServerTask_Delays_ByRMS_UnitRegister();

}  // namespace kyx
