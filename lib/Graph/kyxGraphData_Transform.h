#pragma once
// Transforms applied to the Y vector of a data-series link just before it is
// handed to the graph: fractional-octave smoothing of magnitudes in dB, and
// unwrap, optional smoothing and wrap of phases in degrees. The stored data
// are never touched.
//
// Three layers:
//  - parameters (TkyxTransformParams_SmoothingByOctaves,
//    TkyxTransformParams_SmoothingAndUnwrap) say what to do;
//  - processors do it on raw buffers, one per frequency vector and parameter
//    set: an initialiser class precomputes the band map for the frequency
//    grid (_FFT: a uniform grid of FFT bins; _ZUQ: the tones of the multitone
//    test signal), a process class transforms one Y buffer;
//  - transform components, held by links, carry Active, the persisted
//    settings, an optional shared parameter template, the processor factory
//    and a cache of processors.
//
//   using TMagnitudeFFT = TkyxTransformProcessorT<TkyxTransformParams_SmoothingByOctaves,
//                                                 TkyxTransform_SmoothingByOctaves_Init_FFT,
//                                                 TkyxTransform_SmoothingByOctaves_Process_Magnitude__dB>;
//   auto* t = new TkyxGraphDataSource_DataSeries_SmoothingByOctaves(owner);
//   t->OnProcessorCreateSet(&TMagnitudeFFT::ProcessorCreate);
//   t->Points_per_OctSet(3);
//   t->ActiveSet(t->ParamsValid());
//   IRef<IkyxVectorOfDouble> y = TkyxGraphDataSource_DataSeries_Transform::Apply(t, freqs, slot, transformedSlot);
//
// Frequencies are hertz, magnitudes decibels and phases degrees at the
// boundaries; radians inside. User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Classes.h"

namespace kyx {

// --- Parameters -----------------------------------------------------------------------------

// The root of the transform parameters: never valid, equal to any other
// parameters of the same class.
class TkyxTransformParams : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxTransformParams, TkyxPersistent)
public:
  TkyxTransformParams() = default;

  // Whether a transform can run with these parameters; false here.
  virtual bool IsValid() const;
  // Both exist, are of the same class and hold equal values.
  bool IsEqualTo(const TkyxTransformParams* AOther) const;

protected:
  // The value comparison of IsEqualTo; AOther has this object's class. True here.
  virtual bool IsEqualValues(const TkyxTransformParams* AOther) const;
};

// Smoothing over bands of StepInOctaves octaves (valid for 0 < step <= 2).
class TkyxTransformParams_SmoothingByOctaves : public TkyxTransformParams {
  KYX_DECLARE_CLASS(TkyxTransformParams_SmoothingByOctaves, TkyxTransformParams)
public:
  TkyxTransformParams_SmoothingByOctaves() = default;

  double StepInOctaves() const { return FStepInOctaves; }
  // Announces "StepInOctaves" when the value differs exactly.
  void StepInOctavesSet(double AValue);

  bool IsValid() const override;
  // Copies StepInOctaves from smoothing parameters; others go to the inherited Assign.
  void Assign(TPersistent* ASource) override;

protected:
  bool IsEqualValues(const TkyxTransformParams* AOther) const override;

private:
  double FStepInOctaves = 0.0;
};

// Unwrap, optional smoothing and wrap of a phase curve. Unwrap holds the
// wrap bounds in turns (the tools pass degrees / 360); NoiseResistance is the
// fraction of each wrapped phase step that the unwrap follows, and
// ReferenceFrequency (hertz, 0 = none) the frequency whose phase is brought
// within half a turn of 0.
class TkyxTransformParams_SmoothingAndUnwrap : public TkyxTransformParams_SmoothingByOctaves {
  KYX_DECLARE_CLASS(TkyxTransformParams_SmoothingAndUnwrap, TkyxTransformParams_SmoothingByOctaves)
public:
  TkyxTransformParams_SmoothingAndUnwrap() = default;

  double NoiseResistance() const { return FNoiseResistance; }
  void NoiseResistanceSet(double AValue);
  double ReferenceFrequency() const { return FReferenceFrequency; }
  void ReferenceFrequencySet(double AValue);
  const TkyxRange<double>& Unwrap() const { return FUnwrap; }

  // The smaller (rbkMin) or larger (rbkMax) of Unwrap's ends; another kind
  // raises EkyxCaseExpressionNotHandled "Invalid kind".
  double UnwrapBoundGet(TkyxRangeBoundKind AKind) const;
  // rbkMin writes From_ ("UnwrapBoundMin"), rbkMax writes To_
  // ("UnwrapBoundMax"); the ends are not reordered.
  void UnwrapBoundSet(TkyxRangeBoundKind AKind, double AValue);
  double UnwrapBoundMin() const { return UnwrapBoundGet(rbkMin); }
  void UnwrapBoundMinSet(double AValue) { UnwrapBoundSet(rbkMin, AValue); }
  double UnwrapBoundMax() const { return UnwrapBoundGet(rbkMax); }
  void UnwrapBoundMaxSet(double AValue) { UnwrapBoundSet(rbkMax, AValue); }

  // The smoothing test, or else an unwrap span above one turn that reaches
  // beyond half a turn on either side.
  bool IsValid() const override;
  // The inherited copy, then (from smoothing-and-unwrap parameters) the
  // bounds as read, smaller first, ReferenceFrequency and NoiseResistance.
  void Assign(TPersistent* ASource) override;

protected:
  bool IsEqualValues(const TkyxTransformParams* AOther) const override;

private:
  double FNoiseResistance = 0.0;
  double FReferenceFrequency = 0.0;
  TkyxRange<double> FUnwrap;
};

// --- Processors -----------------------------------------------------------------------------

// One transform bound to one argument (frequency) vector: the band map, the
// reference index and the work buffer are fixed at construction.
class TkyxTransformProcessorBase {
public:
  TkyxTransformProcessorBase() = default;
  virtual ~TkyxTransformProcessorBase();
  TkyxTransformProcessorBase(const TkyxTransformProcessorBase&) = delete;
  TkyxTransformProcessorBase& operator=(const TkyxTransformProcessorBase&) = delete;

  // Transforms AInput into AResult; both hold the argument's count of doubles.
  virtual void Process(const double* AInput, double* AResult) = 0;
  // AArg is this processor's argument itself, or has the same count and no
  // element (the first and last included) differing by 1e-18 or more.
  bool ArgIsEqual(const IRef<IkyxVectorOfDouble>& AArg) const;
  // Whether this processor's parameter copy equals AParams.
  virtual bool ParamsIsEqualTo(const TkyxTransformParams* AParams) const = 0;

  // --- What the initialisers fill and the process classes read.
  const IRef<IkyxVectorOfDouble>& Arg() const { return FArg; }
  // The argument's elements (a copy kept with the processor).
  const double* ArgData() const { return FArgData.data(); }
  int32_t ArgCount() const { return static_cast<int32_t>(FArgData.size()); }
  // The band map (one (first, count) record per element), nullptr without smoothing.
  const IRef<IkyxMapOfCardinal>& Indices() const { return FIndices; }
  const TkyxMapOfCardinalRecord* IndicesData() const { return FIndicesData; }
  int32_t ReferenceFrequencyIndex() const { return FReferenceFrequencyIndex; }
  // The work buffer, ArgCount doubles; nullptr before the initialiser made it.
  double* TempData() const { return FTempData; }

  // Takes AArg (assigned and not empty: assertion) as the argument.
  void ArgAssign(const IRef<IkyxVectorOfDouble>& AArg);
  // Takes the band map (none yet: assertion).
  void IndicesAssign(const IRef<IkyxMapOfCardinal>& AIndices);
  // Creates the work buffer of ACount doubles (none yet, ACount equal to the
  // argument's count: assertions).
  void TempCreate(int32_t ACount);
  void ReferenceFrequencyIndexSet(int32_t AValue) { FReferenceFrequencyIndex = AValue; }

private:
  IRef<IkyxVectorOfDouble> FArg;
  std::vector<double> FArgData;
  IRef<IkyxMapOfCardinal> FIndices;
  const TkyxMapOfCardinalRecord* FIndicesData = nullptr;
  int32_t FReferenceFrequencyIndex = 0;
  IRef<IkyxVectorOfDouble> FTemp;
  double* FTempData = nullptr;
};

// A processor with its own copy of the parameters, made at construction.
template <class TParams>
class TkyxTransformProcessor : public TkyxTransformProcessorBase {
public:
  // The factory a transform component calls.
  using _tCreateFunc = TkyxTransformProcessor* (*)(const IRef<IkyxVectorOfDouble>& AArg, const TParams* AParams);

  explicit TkyxTransformProcessor(const TParams* AParams);
  ~TkyxTransformProcessor() override;

  const TParams* Params() const { return FParams; }
  bool ParamsIsEqualTo(const TkyxTransformParams* AParams) const override;

private:
  TParams* FParams = nullptr;
};

extern template class TkyxTransformProcessor<TkyxTransformParams_SmoothingByOctaves>;
extern template class TkyxTransformProcessor<TkyxTransformParams_SmoothingAndUnwrap>;

// An initialiser class (class procedure Init: argument in, band map, work
// buffer and reference index out) and the default initialisation.
template <class TParams>
struct TkyxTransformProcessor_Init {
  // No band map; the argument and a work buffer of its count.
  static void ProcessorInitDefault(TkyxTransformProcessorBase& AProcessor, const IRef<IkyxVectorOfDouble>& AArg);
};

// A process class (class procedure Process: input buffer to result buffer).
template <class TParams>
struct TkyxTransformProcessor_Process {};

// The processor made of an initialiser and a process class.
template <class TParams, class TInit, class TProcess>
class TkyxTransformProcessorT final : public TkyxTransformProcessor<TParams> {
public:
  TkyxTransformProcessorT(const IRef<IkyxVectorOfDouble>& AArg, const TParams* AParams)
      : TkyxTransformProcessor<TParams>(AParams) {
    TInit::Init(*this, AArg, *this->Params());
  }
  void Process(const double* AInput, double* AResult) override {
    TProcess::Process(*this, *this->Params(), AInput, AResult);
  }
  // A new processor of this class (the factory of a transform component).
  static TkyxTransformProcessor<TParams>* ProcessorCreate(const IRef<IkyxVectorOfDouble>& AArg,
                                                          const TParams* AParams) {
    return new TkyxTransformProcessorT(AArg, AParams);
  }
};

// Band map over a uniform grid (the bins of an FFT): the bands of
// StepInOctaves octaves anchored at 1000 Hz. The grid must be uniform
// (first and last step within 0.1 % of the mean step: assertions).
struct TkyxTransform_SmoothingByOctaves_Init_FFT : TkyxTransformProcessor_Init<TkyxTransformParams_SmoothingByOctaves> {
  static void Init(TkyxTransformProcessorBase& AProcessor, const IRef<IkyxVectorOfDouble>& AArg,
                   const TkyxTransformParams_SmoothingByOctaves& AParams);
};

// Band map over the tones of the multitone test signal matched to the argument.
struct TkyxTransform_SmoothingByOctaves_Init_ZUQ : TkyxTransformProcessor_Init<TkyxTransformParams_SmoothingByOctaves> {
  static void Init(TkyxTransformProcessorBase& AProcessor, const IRef<IkyxVectorOfDouble>& AArg,
                   const TkyxTransformParams_SmoothingByOctaves& AParams);
};

// The reference index: the element nearest to ReferenceFrequency (ties to
// the upper index), 0 when ReferenceFrequency is not above 0.
struct TkyxTransform_SmoothingAndUnwrap_Init_Base : TkyxTransformProcessor_Init<TkyxTransformParams_SmoothingAndUnwrap> {
  static void Init(TkyxTransformProcessorBase& AProcessor, const IRef<IkyxVectorOfDouble>& AArg,
                   const TkyxTransformParams_SmoothingAndUnwrap& AParams);
  // The index in [AFrom, ATo] of the element of AValues nearest to AX, by
  // bisection (AFrom above ATo: assertion).
  static int32_t NearestIndexFind(const double* AValues, int32_t AFrom, int32_t ATo, double AX);
};

struct TkyxTransform_SmoothingAndUnwrap_Init_FFT : TkyxTransform_SmoothingAndUnwrap_Init_Base {
  static void Init(TkyxTransformProcessorBase& AProcessor, const IRef<IkyxVectorOfDouble>& AArg,
                   const TkyxTransformParams_SmoothingAndUnwrap& AParams);
};

struct TkyxTransform_SmoothingAndUnwrap_Init_ZUQ : TkyxTransform_SmoothingAndUnwrap_Init_Base {
  static void Init(TkyxTransformProcessorBase& AProcessor, const IRef<IkyxVectorOfDouble>& AArg,
                   const TkyxTransformParams_SmoothingAndUnwrap& AParams);
};

// Energy mean over each band of a magnitude curve in dB.
struct TkyxTransform_SmoothingByOctaves_Process_Magnitude__dB
    : TkyxTransformProcessor_Process<TkyxTransformParams_SmoothingByOctaves> {
  static void Process(TkyxTransformProcessorBase& AProcessor, const TkyxTransformParams_SmoothingByOctaves& AParams,
                      const double* AInput, double* AResult);
};

// Unwrap, smoothing of the phase per hertz, and wrap of a phase curve in degrees.
struct TkyxTransform_SmoothingAndUnwrap_Process_Phase__Deg
    : TkyxTransformProcessor_Process<TkyxTransformParams_SmoothingAndUnwrap> {
  static void Process(TkyxTransformProcessorBase& AProcessor, const TkyxTransformParams_SmoothingAndUnwrap& AParams,
                      const double* AInput, double* AResult);
};

// --- Transform components -------------------------------------------------------------------

// What a data-series link holds to transform its Y vector.
class TkyxGraphDataSource_DataSeries_Transform : public TComponent {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_DataSeries_Transform, TComponent)
public:
  explicit TkyxGraphDataSource_DataSeries_Transform(TComponent* AOwner);
  ~TkyxGraphDataSource_DataSeries_Transform() override;

  bool Active() const { return FActive; }
  // Announces "Active" on a change.
  void ActiveSet(bool AValue);
  bool Valid() const { return ValidGet(); }

  // Transforms ADataSlot's vector over the argument AArg into ATransformed;
  // false (the caller shows the raw data) when not valid or on any failure.
  virtual bool DataProcess(const IRef<IkyxVectorOfDouble>& AArg, TkyxDataSlotVectorOfDouble* ADataSlot,
                           TkyxDataSlotVectorOfDouble* ATransformed) = 0;

  // The vector a link shows: empty without a data slot; the slot's own
  // vector without an active, valid transform or when it fails; else the
  // transformed slot's vector (ATransformed made to the data slot's
  // dimension, stamped with the data slot's stamp).
  static IRef<IkyxVectorOfDouble> Apply(TkyxGraphDataSource_DataSeries_Transform* ATransform,
                                        const IRef<IkyxVectorOfDouble>& AArg, TkyxDataSlotVectorOfDouble* ADataSlot,
                                        TkyxDataSlotVectorOfDouble*& ATransformed);

protected:
  virtual bool ValidGet() const;

private:
  bool FActive = false;
};

// The transform over one parameter class: own parameters (listened to), an
// optional template they follow, the processor factory and the cache.
template <class TParams>
class TkyxGraphDataSource_DataSeries_TransformT : public TkyxGraphDataSource_DataSeries_Transform {
public:
  using inherited = TkyxGraphDataSource_DataSeries_Transform;
  using TProcessor = TkyxTransformProcessor<TParams>;
  using _tCreateFunc = typename TProcessor::_tCreateFunc;

  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  explicit TkyxGraphDataSource_DataSeries_TransformT(TComponent* AOwner);
  ~TkyxGraphDataSource_DataSeries_TransformT() override;

  _tCreateFunc OnProcessorCreate() const { return FOnProcessorCreate; }
  // Empties the cache and announces "OnProcessorCreate" on a change.
  void OnProcessorCreateSet(_tCreateFunc AValue);
  TParams* Params() const { return FParams; }
  TParams* ParamsTemplate() const { return FParamsTemplate; }
  // The own parameters follow the template from now on (nullptr: stop).
  void ParamsTemplateSet(TParams* AValue);
  bool ParamsValid() const { return FParams->IsValid(); }

  // The cached processor for AArg with the current parameters, made by the
  // factory when none matches.
  TProcessor* ProcessorForce(const IRef<IkyxVectorOfDouble>& AArg);
  // The cached processors (none before the first use).
  int32_t ProcessorCount() const { return static_cast<int32_t>(FProcessors.size()); }

  bool DataProcess(const IRef<IkyxVectorOfDouble>& AArg, TkyxDataSlotVectorOfDouble* ADataSlot,
                   TkyxDataSlotVectorOfDouble* ATransformed) override;

protected:
  bool ValidGet() const override;
  // A change announced by the own parameters: empties the cache.
  virtual void ParamsChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                   const std::string& APropertyName);
  // A change announced by the template: the own parameters follow it.
  virtual void ParamsTemplateChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                           const std::string& APropertyName);
  void ProcessorsClear() { FProcessors.clear(); }

private:
  static void kyxDescribe(TClassBuilder<TkyxGraphDataSource_DataSeries_TransformT>& b);
  void ParamsTemplateFreed(TObject* Sender);

  _tCreateFunc FOnProcessorCreate = nullptr;
  TParams* FParams = nullptr;
  TParams* FParamsTemplate = nullptr;
  std::vector<std::unique_ptr<TProcessor>> FProcessors;
};

extern template class TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingByOctaves>;
extern template class TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingAndUnwrap>;

// Magnitude smoothing with Points_per_Oct (1 / StepInOctaves; 0 = off).
class TkyxGraphDataSource_DataSeries_SmoothingByOctaves
    : public TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingByOctaves> {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_DataSeries_SmoothingByOctaves,
                    TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingByOctaves>)
public:
  explicit TkyxGraphDataSource_DataSeries_SmoothingByOctaves(TComponent* AOwner);

  double Points_per_Oct() const;
  void Points_per_OctSet(double AValue);

protected:
  void ParamsChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                           const std::string& APropertyName) override;
};

// Phase unwrap, smoothing and wrap with its settings published.
class TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap
    : public TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingAndUnwrap> {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap,
                    TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingAndUnwrap>)
public:
  explicit TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap(TComponent* AOwner);

  double Points_per_Oct() const;
  void Points_per_OctSet(double AValue);
  double NoiseResistance() const;
  void NoiseResistanceSet(double AValue);
  double ReferenceFrequency() const;
  void ReferenceFrequencySet(double AValue);
  double UnwrapBoundMin() const;
  void UnwrapBoundMinSet(double AValue);
  double UnwrapBoundMax() const;
  void UnwrapBoundMaxSet(double AValue);

protected:
  void ParamsChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                           const std::string& APropertyName) override;
};

// --- Level and power conversions of the magnitude smoothing ---------------------------------

// The variant of the conversion loops: the processor's best (chosen at the
// first call), the portable one, or the one for AVX2 with FMA (the processor
// must have them: assertion).
enum class TkyxTransformKernel { tkAuto, tkPortable, tkAvx2 };

// Whether the processor has AVX2 and FMA.
bool kyxTransformKernelAvx2Available();
// APowers[i] := 10^(ALevels[i] / 10): a vectorised kernel for levels within
// ±3000 dB, the library's exp for the others.
void kyxTransformPowersOfLevels(const double* ALevels, double* APowers, int32_t ACount,
                                TkyxTransformKernel AKernel = TkyxTransformKernel::tkAuto);
// ALevels[i] := 10·log10(APowers[i]): a vectorised kernel for positive
// normal powers, the library's log for the others.
void kyxTransformLevelsOfPowers(const double* APowers, double* ALevels, int32_t ACount,
                                TkyxTransformKernel AKernel = TkyxTransformKernel::tkAuto);

// Registers the transform components' type information.
void kyxGraphData_Transform_UnitRegister();

}  // namespace kyx
