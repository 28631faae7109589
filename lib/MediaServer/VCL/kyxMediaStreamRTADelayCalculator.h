#pragma once
// The stream delay calculator: when the response to a signal started at a
// playback (reference) stream position arrives at the recording (target)
// endpoint, in milliseconds.
//
// The calculator follows the streaming statistics of both endpoints as a
// statistics client; once both have fitted timings it hands them to an inner
// TkyxMediaStreamDelayCalculator, and each query adds the sum of its delay
// factors on top:
//
//   auto* ambience = Create<TkyxMediaStreamDelayFactor_Ambience>(owner);
//   ambience->Distance__mSet(3.43);                       // 10 ms at 343 m/s
//   auto* calculator = Create<TkyxMediaStreamRTADelayCalculator>(owner);
//   calculator->FactorsGet()->Add()->FactorSet(ambience);
//   calculator->ReferenceSet(playback);                   // joins their statistics' clients
//   calculator->TargetSet(recording);
//   ... refresh ticks until calculator->IsReady() ...
//   double expected__ms = calculator->TotalByReferencePosition__ms(generatorStart);
//
// Factors are components that several calculators may share; an entry of a
// calculator's list binds one factor and caches the duration the factor
// computed for that calculator:
//
//   TkyxMediaStreamDelayFactor_System    a latency the endpoint of a role reports,
//                                        passed to the inner calculator as its
//                                        codec latency (adds nothing to the sum)
//   TkyxMediaStreamDelayFactor_Ambience  a distance over the speed of sound
//   TkyxMediaStreamDelayFactor_Manual    a duration set by hand
//
// A calculator may follow another one as its template: it takes the
// template's settings and factor list over and copies each again whenever
// the template announces its change.
//
// Everything here runs on the user-interface thread.

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects_Collections.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxMediaStreamDelayCalculator;
class TkyxMediaStreamDelayCalculatorFactor;
class TkyxMediaStreamRTADelayCalculator;
class TkyxMediaStreamingRTAEndpoint;
class TkyxSonyx_Speed_ByAirConditions;

// --- Factor base ------------------------------------------------------------------------

// A delay factor: a component that contributes to the delay of every
// calculator whose list holds it.
class TkyxMediaStreamDelayCustomFactor : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamDelayCustomFactor, TComponent)
public:
  explicit TkyxMediaStreamDelayCustomFactor(TComponent* AOwner);
  ~TkyxMediaStreamDelayCustomFactor() override;
  // Sets Active.
  void AfterConstruction() override;

  // From another factor: Active, then the settings of the kind when the
  // source is of it (AssignSettings).
  void Assign(TPersistent* ASource) override;

  // Prepares AFactor's cached duration (and the inner calculator) for
  // ACalculator; nothing here.
  virtual void CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* ACalculator,
                                    TkyxMediaStreamDelayCalculatorFactor* AFactor);
  // When Active, adds AFactor's Duration__ms to ADuration__ms.
  virtual void DurationAdd(TkyxMediaStreamRTADelayCalculator* ACalculator, TkyxMediaStreamDelayCalculatorFactor* AFactor,
                           double& ADuration__ms);
  // Clears Active; the kinds also clear their settings.
  virtual void Reset();

  bool ActiveGet() const { return FActive; }
  // Announces "Active" when the value changes.
  void ActiveSet(bool AValue);
  // False for no factor.
  static bool ActiveGetC(const TkyxMediaStreamDelayCustomFactor* AFactor) {
    return AFactor != nullptr && AFactor->FActive;
  }

protected:
  // Copies the kind's own settings from ASource when it is of that kind;
  // nothing here.
  virtual void AssignSettings(TkyxMediaStreamDelayCustomFactor* ASource);

private:
  bool FActive = false;
};

// --- Factor entry -----------------------------------------------------------------------

// One entry of a calculator's factor list: binds a factor, caches what the
// factor computed for the calculator and what the entry added to the last
// sum. The entry relays its factor's changes as its own.
class TkyxMediaStreamDelayCalculatorFactor : public TkyxCollectionItem {
  KYX_DECLARE_CLASS(TkyxMediaStreamDelayCalculatorFactor, TkyxCollectionItem)
public:
  using _tFactorLink = TkyxComponent_LinkT<TkyxMediaStreamDelayCustomFactor>;

  TkyxMediaStreamDelayCalculatorFactor();
  // Stops observing the factor and frees the link.
  ~TkyxMediaStreamDelayCalculatorFactor() override;

  // From another entry: Active and Factor.
  void Assign(TPersistent* ASource) override;

  // "(df) - <factor's name>" unless a name was set; the item's default
  // without a factor.
  std::string DisplayName() override;
  void SetDisplayName(const std::string& AValue) override;

  // When the entry and its linked factor are Active: the factor's
  // CalculatorInitialize with ACalculator and this entry, and true; else
  // false.
  bool CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* ACalculator);
  // Under the same condition: the factor's DurationAdd, what it added kept
  // as DurationLastUsed__ms, and true; else false with nothing changed.
  bool DurationAdd(TkyxMediaStreamRTADelayCalculator* ACalculator, double& ADuration__ms);

  bool ActiveGet() const { return FActive; }
  // False for no entry.
  static bool ActiveGetC(const TkyxMediaStreamDelayCalculatorFactor* AEntry) {
    return AEntry != nullptr && AEntry->FActive;
  }
  // Clears DurationLastUsed__ms and announces "Active" when the value
  // changes.
  void ActiveSet(bool AValue);
  // The duration the factor last computed for this entry.
  double Duration__msGet() const { return FDuration__ms; }
  // Stores the duration the factor computed (silently).
  void Duration__msUpdate(double AValue) { FDuration__ms = AValue; }
  // What the entry added to the last sum.
  double DurationLastUsed__msGet() const { return FDurationLastUsed__ms; }
  TkyxMediaStreamDelayCustomFactor* FactorGet() const;
  void FactorSet(TkyxMediaStreamDelayCustomFactor* AValue);
  // The link to the factor, made on first use.
  _tFactorLink* FactorRefGet();

private:
  // Moves the relay of the factor's changes to the new factor.
  void FactorRefChanged(_tFactorLink* ALink, TkyxMediaStreamDelayCustomFactor* APrevious);

  bool FActive = true;
  double FDuration__ms = 0;
  double FDurationLastUsed__ms = 0;
  _tFactorLink* FFactorRef = nullptr;
  std::string FDisplayNameCustom;
};

// --- Calculator ---------------------------------------------------------------------------

class TkyxMediaStreamRTADelayCalculator : public TkyxMediaStreamingRTAEndpointStreamingStatisticsClient {
  KYX_DECLARE_CLASS(TkyxMediaStreamRTADelayCalculator, TkyxMediaStreamingRTAEndpointStreamingStatisticsClient)
public:
  // The playback side (its latency is the output codec latency) and the
  // recording side (the input codec latency).
  enum _tEndpointRole : uint8_t { erReference, erTarget };
  // Which of the fitted rates turns positions into time.
  enum _tSampleRateSource : uint8_t { srsOriginal, srsActual };

  using _tEndpointLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAEndpoint>;
  using _tTemplateLink = TkyxComponent_LinkT<TkyxMediaStreamRTADelayCalculator>;

  // The factor entries, in order.
  class _tFactors : public TkyxCollectionT<TkyxMediaStreamDelayCalculatorFactor> {
    KYX_DECLARE_CLASS(_tFactors, TkyxCollection)
  public:
    _tFactors() = default;
    // The first entry whose Factor is AFactor; false when none.
    bool ByFactorLookup(const TkyxMediaStreamDelayCustomFactor* AFactor,
                        TkyxMediaStreamDelayCalculatorFactor*& AItem) const;
    // That entry, or ADefault.
    TkyxMediaStreamDelayCalculatorFactor* ByFactorGetDef(const TkyxMediaStreamDelayCustomFactor* AFactor,
                                                         TkyxMediaStreamDelayCalculatorFactor* ADefault) const;
    // That entry; EListError "Element not found" when none.
    TkyxMediaStreamDelayCalculatorFactor* ByFactor(const TkyxMediaStreamDelayCustomFactor* AFactor) const;
  };

  explicit TkyxMediaStreamRTADelayCalculator(TComponent* AOwner);
  // Frees the factor list, then the inner calculator.
  ~TkyxMediaStreamRTADelayCalculator() override;
  // The links, the inherited construction, the factor list, srsOriginal.
  void AfterConstruction() override;
  // Leaves the endpoints' statistics and the template before the parts go.
  void BeforeDestruction() override;

  // The expected delay of the response to a signal started at reference
  // position APosition (ms), the factor sum included; 0 unless Ready.
  double TotalByReferencePosition__ms(int64_t APosition);
  // One refresh step: accumulating starts; once every bound endpoint is
  // active with ready statistics whose analyser has data, the client's
  // ready step.
  void Update();

  // The entry of AFactor; EListError "Element not found" when none.
  TkyxMediaStreamDelayCalculatorFactor* _FactorGet(const TkyxMediaStreamDelayCustomFactor* AFactor) const;
  // AFactor is given and Active, and its entry (which must exist) is Active.
  bool IsFactorActive(const TkyxMediaStreamDelayCustomFactor* AFactor) const;

  // The endpoint bound for ARole; nullptr when none.
  TkyxMediaStreamingRTAEndpoint* EndpointGet(_tEndpointRole ARole) const;
  void EndpointSet(_tEndpointRole ARole, TkyxMediaStreamingRTAEndpoint* AValue);
  TkyxMediaStreamingRTAEndpoint* ReferenceGet() const { return EndpointGet(erReference); }
  void ReferenceSet(TkyxMediaStreamingRTAEndpoint* AValue) { EndpointSet(erReference, AValue); }
  TkyxMediaStreamingRTAEndpoint* TargetGet() const { return EndpointGet(erTarget); }
  void TargetSet(TkyxMediaStreamingRTAEndpoint* AValue) { EndpointSet(erTarget, AValue); }
  // The links, made at construction.
  _tEndpointLink* EndpointRefGet(_tEndpointRole ARole) const { return FEndpointRefs[ARole]; }
  _tEndpointLink* ReferenceRefGet() const { return FEndpointRefs[erReference]; }
  _tEndpointLink* TargetRefGet() const { return FEndpointRefs[erTarget]; }

  _tFactors* FactorsGet() const { return FFactors; }
  // When the lists do not match (count, and per entry class, Active and
  // Factor), copies AValue and announces "Factors".
  void FactorsSet(_tFactors* AValue);
  _tSampleRateSource SampleRateGet() const { return FSampleRate; }
  // Announces "SampleRate" when the value changes; the inner calculator uses
  // the original rate exactly for srsOriginal.
  void SampleRateSet(_tSampleRateSource AValue);
  TkyxMediaStreamRTADelayCalculator* TemplateGet() const;
  // Takes the template's settings and follows them (a calculator that is
  // its own template fails the consistency check).
  void TemplateSet(TkyxMediaStreamRTADelayCalculator* AValue);
  _tTemplateLink* TemplateRefGet() const { return FTemplateRef; }

  // The inner calculator, made on first use (EkyxDestroyInProgress while the
  // calculator is being destroyed).
  TkyxMediaStreamDelayCalculator* CalculatorGet();

protected:
  void DoAccumulatingStart() override;
  void DoReadyUpdate() override;
  void DoReady() override;
  void DoRefresh() override;
  void StatisticsNotifyInternal(TkyxMediaStreamingRTAEndpointStreamingStatistics* AStatictics,
                                const IRef<IkyxMediaStreamStatistics>& AStreamStatistics,
                                TOperation AOperation) override;

private:
  // Whether the settings are stored: only without a template.
  bool SettingsStoredGet() const;
  // TimingDataUpdate from the target's (input) and the reference's (output)
  // analysers.
  void TimingDataTake(bool AMatchCheck);
  void EndpointRefChanged(_tEndpointLink* ALink, TkyxMediaStreamingRTAEndpoint* APrevious);
  void TemplateRefChanged(_tTemplateLink* ALink, TkyxMediaStreamRTADelayCalculator* APrevious);
  void TemplatePropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                               const std::string& APropertyName);
  // Copies the setting named APropertyName from the template; true when the
  // name is one of the followed settings.
  bool TemplateSettingCopy(TkyxMediaStreamRTADelayCalculator* ATemplate, const std::string& APropertyName);
  void FactorsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  // Published accessors for the storage (the inherited settings stored only
  // without a template).
  TkyxMediaStreamingRTAEndpoint* ReferencePropGet() const { return ReferenceGet(); }
  TkyxMediaStreamingRTAEndpoint* TargetPropGet() const { return TargetGet(); }

  TkyxMediaStreamDelayCalculator* FCalculator = nullptr;
  _tEndpointLink* FEndpointRefs[2] = {nullptr, nullptr};
  _tFactors* FFactors = nullptr;
  _tTemplateLink* FTemplateRef = nullptr;
  _tSampleRateSource FSampleRate = srsOriginal;
};

// --- Factor kinds ---------------------------------------------------------------------

// A latency that the streaming statistics of an endpoint report, handed to
// the inner calculator as its codec latency.
class TkyxMediaStreamDelayFactor_System : public TkyxMediaStreamDelayCustomFactor {
  KYX_DECLARE_CLASS(TkyxMediaStreamDelayFactor_System, TkyxMediaStreamDelayCustomFactor)
public:
  explicit TkyxMediaStreamDelayFactor_System(TComponent* AOwner);
  ~TkyxMediaStreamDelayFactor_System() override;

  // When Active: the latency of LatencyComponent that the statistics of the
  // endpoint bound for Endpoint report, when known, becomes the entry's
  // duration and the inner calculator's output (erReference) or input
  // (erTarget) codec latency.
  void CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* ACalculator,
                            TkyxMediaStreamDelayCalculatorFactor* AFactor) override;
  // Adds nothing: the latency acts through the inner calculator.
  void DurationAdd(TkyxMediaStreamRTADelayCalculator* ACalculator, TkyxMediaStreamDelayCalculatorFactor* AFactor,
                   double& ADuration__ms) override;

  TkyxMediaStreamRTADelayCalculator::_tEndpointRole EndpointGet() const { return FEndpoint; }
  // Announces "Endpoint" when the value changes.
  void EndpointSet(TkyxMediaStreamRTADelayCalculator::_tEndpointRole AValue);
  TkyxMediaStreamingLatencyComponent LatencyComponentGet() const { return FLatencyComponent; }
  // Announces "LatencyComponent" when the value changes.
  void LatencyComponentSet(TkyxMediaStreamingLatencyComponent AValue);

protected:
  void AssignSettings(TkyxMediaStreamDelayCustomFactor* ASource) override;

private:
  TkyxMediaStreamRTADelayCalculator::_tEndpointRole FEndpoint = TkyxMediaStreamRTADelayCalculator::erReference;
  TkyxMediaStreamingLatencyComponent FLatencyComponent = kyxmslcGeneric;
};

// A distance over the speed of sound of the given air conditions.
class TkyxMediaStreamDelayFactor_Ambience : public TkyxMediaStreamDelayCustomFactor {
  KYX_DECLARE_CLASS(TkyxMediaStreamDelayFactor_Ambience, TkyxMediaStreamDelayCustomFactor)
public:
  explicit TkyxMediaStreamDelayFactor_Ambience(TComponent* AOwner);
  // Stops observing the air conditions and frees them.
  ~TkyxMediaStreamDelayFactor_Ambience() override;

  // The entry's duration: Distance__m / speed × 1000 when both are above 0,
  // else 0.
  void CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* ACalculator,
                            TkyxMediaStreamDelayCalculatorFactor* AFactor) override;
  // Also sets Distance__m to 0.
  void Reset() override;

  // The owned air conditions, made on first use; the factor announces "*"
  // whenever they announce a change.
  TkyxSonyx_Speed_ByAirConditions* AirConditionsGet();
  // Copies AValue into the owned air conditions; nullptr is ignored.
  void AirConditionsSet(TkyxSonyx_Speed_ByAirConditions* AValue);
  double Distance__mGet() const { return FDistance__m; }
  // Announces "*" when the value changes.
  void Distance__mSet(double AValue);

protected:
  void AssignSettings(TkyxMediaStreamDelayCustomFactor* ASource) override;

private:
  void AirConditionsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);

  TkyxSonyx_Speed_ByAirConditions* FAirConditions = nullptr;
  double FDistance__m = 0;
};

// A duration set by hand.
class TkyxMediaStreamDelayFactor_Manual : public TkyxMediaStreamDelayCustomFactor {
  KYX_DECLARE_CLASS(TkyxMediaStreamDelayFactor_Manual, TkyxMediaStreamDelayCustomFactor)
public:
  explicit TkyxMediaStreamDelayFactor_Manual(TComponent* AOwner);
  ~TkyxMediaStreamDelayFactor_Manual() override;

  // When Active, the entry's duration becomes Duration__ms.
  void CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* ACalculator,
                            TkyxMediaStreamDelayCalculatorFactor* AFactor) override;
  // Initialises the entry again when Duration__ms moved from its cached
  // duration by a step that counts at 960 steps per ms (Round(Ceil(960 ×
  // difference) / 5) not 0), then adds it as the base does.
  void DurationAdd(TkyxMediaStreamRTADelayCalculator* ACalculator, TkyxMediaStreamDelayCalculatorFactor* AFactor,
                   double& ADuration__ms) override;
  // Also sets Duration__ms to 0.
  void Reset() override;

  // Duration__ms, then Active.
  void Update(double ADuration__ms, bool AActive);
  // As Update, but an active factor keeps a smaller duration it has.
  void UpdateToMinimal(double ADuration__ms, bool AActive);

  double Duration__msGet() const { return FDuration__ms; }
  // Announces "Duration__ms" when the value changes.
  void Duration__msSet(double AValue);

protected:
  void AssignSettings(TkyxMediaStreamDelayCustomFactor* ASource) override;

private:
  double FDuration__ms = 0;
};

KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamRTADelayCalculator::_tEndpointRole)
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamRTADelayCalculator::_tSampleRateSource)

// Registers the calculator's and the factors' classes (once).
void kyxMediaStreamRTADelayCalculator_Register();

}  // namespace kyx
