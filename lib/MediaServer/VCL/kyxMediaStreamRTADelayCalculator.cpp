/*
 * Works out the delay expected between a reference and a target endpoint from the timing of their
 * streams plus a list of delay factors. Binding an endpoint puts the calculator on the client list
 * of that endpoint's statistics; when stream statistics arrive, the factors store their durations
 * in their list entries. Each timer refresh then runs Update, which fills the analysers and, once
 * every bound endpoint has data, hands both to the inner calculator. TotalByReferencePosition__ms
 * adds up the entries and asks that calculator for the result. Both roles must be bound before the
 * calculator becomes ready. Settings may also follow another calculator used as template.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"

#include <cmath>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxSonyx_Ambience.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxMediaStreamRTADelayCalculator::_tEndpointRole, "erReference", "erTarget")
KYX_ENUM_TYPEINFO(TkyxMediaStreamRTADelayCalculator::_tSampleRateSource, "srsOriginal", "srsActual")

namespace {

// Stores a different AValue and announces APropertyName on AInstance.
template <class V>
void DelayCalcPropertyUpdate(TObject* AInstance, const char* APropertyName, V& AField, V AValue) {
  TkyxPersistent::PropertyUpdateTC<V>(AInstance, APropertyName, AField, AValue);
}

}  // namespace

// --- Factor base ------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamDelayCustomFactor) {
  using C = TkyxMediaStreamDelayCustomFactor;
  b.Prop("Active", &C::ActiveGet, &C::ActiveSet).Default(true);
}

TkyxMediaStreamDelayCustomFactor::TkyxMediaStreamDelayCustomFactor(TComponent* AOwner) : TComponent(AOwner) {}

TkyxMediaStreamDelayCustomFactor::~TkyxMediaStreamDelayCustomFactor() = default;

void TkyxMediaStreamDelayCustomFactor::AfterConstruction() {
  inherited::AfterConstruction();
  ActiveSet(true);
}

// Splits the copy in two: Active is taken here and AssignSettings lets each descendant copy its
// own values after checking the source's type. A source of a different factor kind therefore
// passes on Active alone, while a source that is no factor goes to the inherited Assign.
void TkyxMediaStreamDelayCustomFactor::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TkyxMediaStreamDelayCustomFactor*>(ASource);
  if (source == nullptr) {
    inherited::Assign(ASource);
    return;
  }
  ActiveSet(source->ActiveGet());
  AssignSettings(source);
}

void TkyxMediaStreamDelayCustomFactor::AssignSettings(TkyxMediaStreamDelayCustomFactor* /*ASource*/) {}

void TkyxMediaStreamDelayCustomFactor::CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* /*ACalculator*/,
                                                            TkyxMediaStreamDelayCalculatorFactor* /*AFactor*/) {}

// Adds the duration stored in the list entry and not one held by the factor. The entry got it in
// CalculatorInitialize, so one factor can stand in the lists of several calculators with a
// separate duration in each.
void TkyxMediaStreamDelayCustomFactor::DurationAdd(TkyxMediaStreamRTADelayCalculator* /*ACalculator*/,
                                                   TkyxMediaStreamDelayCalculatorFactor* AFactor,
                                                   double& ADuration__ms) {
  if (FActive) ADuration__ms += AFactor->Duration__msGet();
}

// Reset switches the factor off, whereas a newly made one starts active. The descendants that
// override this also put their own value back to 0.
void TkyxMediaStreamDelayCustomFactor::Reset() { ActiveSet(false); }

void TkyxMediaStreamDelayCustomFactor::ActiveSet(bool AValue) { DelayCalcPropertyUpdate(this, "Active", FActive, AValue); }

// --- Factor entry -----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamDelayCalculatorFactor) {
  using C = TkyxMediaStreamDelayCalculatorFactor;
  b.Prop("Active", &C::ActiveGet, &C::ActiveSet).Default(true);
  b.Prop("Duration__ms", &C::Duration__msGet);
  b.Prop("Factor", &C::FactorGet, &C::FactorSet);
}

TkyxMediaStreamDelayCalculatorFactor::TkyxMediaStreamDelayCalculatorFactor() = default;

TkyxMediaStreamDelayCalculatorFactor::~TkyxMediaStreamDelayCalculatorFactor() {
  if (FFactorRef == nullptr) return;
  // The entry only refers to the factor and does not free it. The factor may live on, so it must
  // stop notifying this entry; if it has gone already, there is nothing to unsubscribe from.
  if (TkyxMediaStreamDelayCustomFactor* factor = FFactorRef->InstanceGet()) {
    PropertyChangeNotificationRemoveFrom(factor, this);
  }
  // The link clears FFactorRef as it goes.
  delete FFactorRef;
}

// Copies the reference, so both entries then share one factor. The stored duration is not taken
// over; CalculatorInitialize has to fill it for the new entry.
void TkyxMediaStreamDelayCalculatorFactor::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TkyxMediaStreamDelayCalculatorFactor*>(ASource);
  if (source == nullptr) {
    inherited::Assign(ASource);
    return;
  }
  ActiveSet(source->ActiveGet());
  FactorSet(source->FactorGet());
}

// A name given by the user comes first, then one made from the factor: a factor named Room shows
// as "(df) - Room". Setting an empty name brings the derived one back.
std::string TkyxMediaStreamDelayCalculatorFactor::DisplayName() {
  if (!FDisplayNameCustom.empty()) return FDisplayNameCustom;
  if (TkyxMediaStreamDelayCustomFactor* factor = FactorGet()) return "(df) - " + factor->Name();
  return inherited::DisplayName();
}

void TkyxMediaStreamDelayCalculatorFactor::SetDisplayName(const std::string& AValue) {
  FDisplayNameCustom = AValue;
  inherited::SetDisplayName(AValue);
}

bool TkyxMediaStreamDelayCalculatorFactor::CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* ACalculator) {
  TkyxMediaStreamDelayCustomFactor* factor = FactorGet();
  // FactorGet returns null while no factor is bound, so ActiveGetC has to answer false for null:
  // the next line uses the pointer unchecked. Entry and factor must both be active.
  if (!FActive || !TkyxMediaStreamDelayCustomFactor::ActiveGetC(factor)) return false;
  factor->CalculatorInitialize(ACalculator, this);
  return true;
}

bool TkyxMediaStreamDelayCalculatorFactor::DurationAdd(TkyxMediaStreamRTADelayCalculator* ACalculator,
                                                       double& ADuration__ms) {
  TkyxMediaStreamDelayCustomFactor* factor = FactorGet();
  if (!FActive || !TkyxMediaStreamDelayCustomFactor::ActiveGetC(factor)) return false;
  // The difference records what this factor contributed to the sum. If the sum stands at 12.0 and
  // the factor raises it to 14.5, the last used duration is 2.5; for a system factor, which adds
  // nothing, it is 0.
  const double before = ADuration__ms;
  factor->DurationAdd(ACalculator, this, ADuration__ms);
  FDurationLastUsed__ms = ADuration__ms - before;
  return true;
}

void TkyxMediaStreamDelayCalculatorFactor::ActiveSet(bool AValue) {
  if (FActive == AValue) return;
  FActive = AValue;
  // The recorded contribution belongs to the former setting. It is cleared before the
  // announcement, so that listeners do not read a stale value.
  FDurationLastUsed__ms = 0;
  PropertyChangedOf(this, "Active");
}

TkyxMediaStreamDelayCustomFactor* TkyxMediaStreamDelayCalculatorFactor::FactorGet() const {
  return FFactorRef != nullptr ? FFactorRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamDelayCalculatorFactor::FactorSet(TkyxMediaStreamDelayCustomFactor* AValue) {
  // Also covers clearing an entry that has no factor: null equals null, and no link is made for
  // it.
  if (AValue == FactorGet()) return;
  FactorRefGet()->InstanceSet(AValue);
}

TkyxMediaStreamDelayCalculatorFactor::_tFactorLink* TkyxMediaStreamDelayCalculatorFactor::FactorRefGet() {
  // Checked only when a link has to be made. The destructor returns early when FFactorRef is null,
  // so a link made from then on would never be freed.
  if (FFactorRef == nullptr) EkyxDestroyInProgress::CheckRaise(this);
  return _tFactorLink::Force(FFactorRef, nullptr,
                             _tFactorLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamDelayCalculatorFactor::FactorRefChanged));
}

void TkyxMediaStreamDelayCalculatorFactor::FactorRefChanged(_tFactorLink* ALink,
                                                            TkyxMediaStreamDelayCustomFactor* APrevious) {
  // Each change of the link moves the subscription from the old factor to the new one, so that a
  // factor no longer used cannot report to this entry.
  if (APrevious != nullptr) PropertyChangeNotificationRemoveFrom(APrevious, this);
  if (TkyxMediaStreamDelayCustomFactor* factor = ALink->InstanceGet()) {
    // Changes of the factor go straight to the item's own PropertyChangeNotify. The cast is needed
    // because that handler is a member of the base class.
    PropertyChangeNotificationAddTo(
        factor, TkyxPropertyChangeNotifyEvent::Of(static_cast<TkyxCollectionItem*>(this),
                                                  &TkyxCollectionItem::PropertyChangeNotify));
  }
}

// --- Factor list ------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamRTADelayCalculator::_tFactors) {}

// Searches from the front, so with the same factor listed twice the first entry wins. A null
// AFactor finds the first entry without a factor. AItem is set to null when nothing matches.
bool TkyxMediaStreamRTADelayCalculator::_tFactors::ByFactorLookup(const TkyxMediaStreamDelayCustomFactor* AFactor,
                                                                  TkyxMediaStreamDelayCalculatorFactor*& AItem) const {
  for (TkyxMediaStreamDelayCalculatorFactor* item : *this) {
    if (item->FactorGet() == AFactor) {
      AItem = item;
      return true;
    }
  }
  AItem = nullptr;
  return false;
}

TkyxMediaStreamDelayCalculatorFactor* TkyxMediaStreamRTADelayCalculator::_tFactors::ByFactorGetDef(
    const TkyxMediaStreamDelayCustomFactor* AFactor, TkyxMediaStreamDelayCalculatorFactor* ADefault) const {
  TkyxMediaStreamDelayCalculatorFactor* item = nullptr;
  return ByFactorLookup(AFactor, item) ? item : ADefault;
}

TkyxMediaStreamDelayCalculatorFactor* TkyxMediaStreamRTADelayCalculator::_tFactors::ByFactor(
    const TkyxMediaStreamDelayCustomFactor* AFactor) const {
  TkyxMediaStreamDelayCalculatorFactor* item = nullptr;
  // For callers that rely on the factor being listed; ByFactorGetDef is the variant that does not
  // raise.
  if (!ByFactorLookup(AFactor, item)) throw EListError("Element not found");
  return item;
}

// --- Calculator ---------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamRTADelayCalculator) {
  using C = TkyxMediaStreamRTADelayCalculator;
  using B = TkyxMediaStreamingRTAEndpointStreamingStatisticsClient;
  // The inherited settings, the list and the rate follow a template: stored
  // only without one.
  b.Prop("Active", &B::ActiveGet, &B::ActiveSet).Default(true).Stored(&C::SettingsStoredGet);
  b.Prop("DurationInitMin__ms", &B::DurationInitMin__msGet, &B::DurationInitMin__msSet)
      .Default(0u)
      .Stored(&C::SettingsStoredGet);
  b.Prop("DurationMax__ms", &B::DurationMax__msGet, &B::DurationMax__msSet).Default(0u).Stored(&C::SettingsStoredGet);
  b.Prop("HistoryDepthMin__ms", &B::HistoryDepthMin__msGet, &B::HistoryDepthMin__msSet)
      .Default(1000u)
      .Stored(&C::SettingsStoredGet);
  b.Prop("UpdateIntervalMin__ms", &B::UpdateIntervalMin__msGet, &B::UpdateIntervalMin__msSet)
      .Default(4u)
      .Stored(&C::SettingsStoredGet);
  b.Prop("RefreshInterval__ms", &B::RefreshInterval__msGet, &B::RefreshInterval__msSet)
      .Default(50u)
      .Stored(&C::SettingsStoredGet);
  b.Prop("Factors", &C::FactorsGet, &C::FactorsSet).Stored(&C::SettingsStoredGet);
  b.Prop("SampleRate", &C::SampleRateGet, &C::SampleRateSet).Default(C::srsOriginal).Stored(&C::SettingsStoredGet);
  // The endpoints and the template itself belong to this calculator and are not among the settings
  // copied from a template, so they carry no Stored condition.
  b.Prop("Reference", &C::ReferencePropGet, &C::ReferenceSet);
  b.Prop("Target", &C::TargetPropGet, &C::TargetSet);
  b.Prop("Template", &C::TemplateGet, &C::TemplateSet);
}

TkyxMediaStreamRTADelayCalculator::TkyxMediaStreamRTADelayCalculator(TComponent* AOwner)
    : TkyxMediaStreamingRTAEndpointStreamingStatisticsClient(AOwner) {}

// BeforeDestruction has already taken this object off the endpoints' client lists and ended its
// subscription to FFactors, so deleting the list here sends no change back to it.
TkyxMediaStreamRTADelayCalculator::~TkyxMediaStreamRTADelayCalculator() {
  delete FFactors;
  FFactors = nullptr;
  delete FCalculator;
  FCalculator = nullptr;
}

void TkyxMediaStreamRTADelayCalculator::AfterConstruction() {
  for (_tEndpointRole role : {erReference, erTarget}) {
    _tEndpointLink::Force(FEndpointRefs[role], this,
                          _tEndpointLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamRTADelayCalculator::EndpointRefChanged));
  }
  _tTemplateLink::Force(FTemplateRef, this,
                        _tTemplateLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamRTADelayCalculator::TemplateRefChanged));
  inherited::AfterConstruction();
  // The list exists from here on. Methods such as FactorsSet and StatisticsNotifyInternal use
  // FFactors without a null test, so they must not run before this point.
  FFactors = Create<_tFactors>();
  PropertyChangeNotificationAddTo(FFactors,
                                  TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamRTADelayCalculator::FactorsChanged));
  SampleRateSet(srsOriginal);
}

void TkyxMediaStreamRTADelayCalculator::BeforeDestruction() {
  inherited::BeforeDestruction();
  // The links' handlers no longer run now: the endpoints' statistics and
  // the template are left here, while this object is whole.
  for (_tEndpointRole role : {erReference, erTarget}) {
    // Both roles may name the same endpoint. The first pass then removes this client and the
    // IndexOf test keeps the second from removing it again.
    TkyxMediaStreamingRTAEndpoint* endpoint = EndpointGet(role);
    if (endpoint == nullptr || endpoint->StreamingStatisticsGet() == nullptr) continue;
    TkyxMediaStreamingRTAEndpointStreamingStatistics::_tClients* clients = endpoint->StreamingStatisticsGet()->Clients();
    if (clients != nullptr && clients->IndexOf(this) >= 0) clients->Remove(this);
  }
  if (TkyxMediaStreamRTADelayCalculator* templ = TemplateGet()) PropertyChangeNotificationRemoveFrom(templ, this);
  if (FFactors != nullptr) PropertyChangeNotificationRemoveFrom(FFactors, this);
}

double TkyxMediaStreamRTADelayCalculator::TotalByReferencePosition__ms(int64_t APosition) {
  // The 0 returned here looks the same as a real result of 0, so a caller that must tell them
  // apart has to ask IsReady first.
  if (!IsReady()) return 0;
  double sum = 0.0;
  // Inactive entries leave the sum untouched. A manual factor of 5 ms and an ambience factor of 10
  // ms pass 15 to the calculator; a system factor adds nothing to that sum, as its latency has
  // reached the calculator by another way.
  for (TkyxMediaStreamDelayCalculatorFactor* entry : *FFactors) entry->DurationAdd(this, sum);
  return CalculatorGet()->Delay_Response__msExpectedCalculate(APosition, sum);
}

void TkyxMediaStreamRTADelayCalculator::Update() {
  // Brings a reset or outdated calculator back to accumulating; in sscAccumulating and sscReady it
  // does nothing, so calling Update on each refresh does not discard what has been gathered.
  AccumulatingEnter();
  // bound counts the assigned endpoints, ready those whose analyser holds data. With both roles
  // bound and the target inactive the counts are 2 and 1: the state stays as it is and the next
  // refresh tries again.
  int32_t bound = 0;
  int32_t ready = 0;
  for (_tEndpointRole role : {erReference, erTarget}) {
    TkyxMediaStreamingRTAEndpoint* endpoint = EndpointGet(role);
    if (endpoint == nullptr) continue;
    ++bound;
    if (!endpoint->ActiveGet()) continue;
    TkyxMediaStreamingRTAEndpointStreamingStatistics* statistics = endpoint->StreamingStatisticsGet();
    // Statistics count as ready while none are attached; there is nothing
    // to bring up to date then.
    if (!statistics->StreamStatistics() || !statistics->ReadyCheck(false)) continue;
    // The test above has made sure that statistics are attached, which UpToDateForce asserts.
    // Reading the log may still leave the analyser empty, hence the separate check for data.
    statistics->UpToDateForce();
    if (statistics->Analyzer()->HasData()) ++ready;
  }
  // While already ready this goes through DoReadyUpdate, so the timing is compared on each refresh
  // and passed on only when it has changed.
  if (ready == bound) ReadyEnter();
}

TkyxMediaStreamDelayCalculatorFactor* TkyxMediaStreamRTADelayCalculator::_FactorGet(
    const TkyxMediaStreamDelayCustomFactor* AFactor) const {
  return FFactors->ByFactor(AFactor);
}

bool TkyxMediaStreamRTADelayCalculator::IsFactorActive(const TkyxMediaStreamDelayCustomFactor* AFactor) const {
  // An inactive factor gives false without being looked up. For an active one the list is
  // searched, and EListError is raised if it is not listed.
  return TkyxMediaStreamDelayCustomFactor::ActiveGetC(AFactor) && _FactorGet(AFactor)->ActiveGet();
}

TkyxMediaStreamingRTAEndpoint* TkyxMediaStreamRTADelayCalculator::EndpointGet(_tEndpointRole ARole) const {
  // ARole is used as an array index below, so any other value would read outside the two links.
  KYX_ASSERT(ARole == erReference || ARole == erTarget);
  const _tEndpointLink* link = FEndpointRefs[ARole];
  return link != nullptr ? link->InstanceGet() : nullptr;
}

void TkyxMediaStreamRTADelayCalculator::EndpointSet(_tEndpointRole ARole, TkyxMediaStreamingRTAEndpoint* AValue) {
  KYX_ASSERT(ARole == erReference || ARole == erTarget);
  // Force yields the link, making it if needed. The work of joining and leaving client lists is
  // done in EndpointRefChanged and not here.
  _tEndpointLink::Force(FEndpointRefs[ARole], this,
                        _tEndpointLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamRTADelayCalculator::EndpointRefChanged))
      ->InstanceSet(AValue);
}

void TkyxMediaStreamRTADelayCalculator::EndpointRefChanged(_tEndpointLink* ALink,
                                                           TkyxMediaStreamingRTAEndpoint* APrevious) {
  if (APrevious != nullptr) {
    TkyxMediaStreamingRTAEndpointStreamingStatistics* previous = APrevious->StreamingStatisticsGet();
    // The client is listed once per statistics object even if it serves both roles. If endpoint E
    // holds both and the reference moves to F, the target still leads to E's statistics, so the
    // client stays on that list and also joins F's.
    bool stillBound = false;
    for (_tEndpointRole role : {erReference, erTarget}) {
      TkyxMediaStreamingRTAEndpoint* endpoint = EndpointGet(role);
      if (endpoint != nullptr && endpoint->StreamingStatisticsGet() == previous) stillBound = true;
    }
    if (!stillBound && previous != nullptr && previous->Clients()->IndexOf(this) >= 0) previous->Clients()->Remove(this);
  }
  // Joining comes after leaving. The IndexOf test below prevents a double entry when the endpoint
  // already serves the other role.
  if (TkyxMediaStreamingRTAEndpoint* endpoint = ALink->InstanceGet()) {
    TkyxMediaStreamingRTAEndpointStreamingStatistics* statistics = endpoint->StreamingStatisticsGet();
    // Statistics that hold stream statistics tell the new client at once.
    if (statistics != nullptr && statistics->Clients()->IndexOf(this) < 0) statistics->Clients()->Add(this);
  }
}

void TkyxMediaStreamRTADelayCalculator::FactorsSet(_tFactors* AValue) {
  // Two lists count as equal when their entries agree in Active and in the factor they refer to;
  // stored durations are not compared. An equal list ends here without an announcement.
  const bool match = FFactors->Match(AValue, [](TCollectionItem* AMine, TCollectionItem* ATheirs) {
    auto* mine = static_cast<TkyxMediaStreamDelayCalculatorFactor*>(AMine);
    auto* theirs = static_cast<TkyxMediaStreamDelayCalculatorFactor*>(ATheirs);
    return mine->ActiveGet() == theirs->ActiveGet() && mine->FactorGet() == theirs->FactorGet();
  });
  if (match) return;
  // The entries are copied into the calculator's own list, so AValue stays with the caller.
  FFactors->Assign(AValue);
  PropertyChangedOf(this, "Factors");
}

void TkyxMediaStreamRTADelayCalculator::SampleRateSet(_tSampleRateSource AValue) {
  if (AValue == FSampleRate) return;
  // Stored before CalculatorGet is called, because that may make the inner calculator, which takes
  // its setting from FSampleRate.
  FSampleRate = AValue;
  CalculatorGet()->SampleRateOriginalUseSet(AValue == srsOriginal);
  PropertyChangedOf(this, "SampleRate");
}

TkyxMediaStreamRTADelayCalculator* TkyxMediaStreamRTADelayCalculator::TemplateGet() const {
  return FTemplateRef != nullptr ? FTemplateRef->InstanceGet() : nullptr;
}

void TkyxMediaStreamRTADelayCalculator::TemplateSet(TkyxMediaStreamRTADelayCalculator* AValue) {
  // A calculator that is its own template would copy from itself and subscribe to its own changes.
  KYX_ASSERT(AValue != this);
  _tTemplateLink::Force(FTemplateRef, this,
                        _tTemplateLink::TOnInstanceChanged::Of(this, &TkyxMediaStreamRTADelayCalculator::TemplateRefChanged))
      ->InstanceSet(AValue);
}

TkyxMediaStreamDelayCalculator* TkyxMediaStreamRTADelayCalculator::CalculatorGet() {
  if (FCalculator == nullptr) {
    EkyxDestroyInProgress::CheckRaise(this);
    FCalculator = Create<TkyxMediaStreamDelayCalculator>();
    // SampleRateSet returns early for an equal value, so a calculator made later has to be given
    // the current choice here.
    FCalculator->SampleRateOriginalUseSet(FSampleRate == srsOriginal);
  }
  return FCalculator;
}

void TkyxMediaStreamRTADelayCalculator::DoAccumulatingStart() {
  inherited::DoAccumulatingStart();
  // A new accumulation starts with an empty calculator, so that timing of the previous stream does
  // not enter the next result.
  CalculatorGet()->Reset();
}

void TkyxMediaStreamRTADelayCalculator::DoReadyUpdate() {
  inherited::DoReadyUpdate();
  TimingDataTake(true);
}

void TkyxMediaStreamRTADelayCalculator::DoReady() {
  inherited::DoReady();
  TimingDataTake(false);
}

void TkyxMediaStreamRTADelayCalculator::DoRefresh() {
  inherited::DoRefresh();
  Update();
}

void TkyxMediaStreamRTADelayCalculator::StatisticsNotifyInternal(
    TkyxMediaStreamingRTAEndpointStreamingStatistics* AStatictics,
    const IRef<IkyxMediaStreamStatistics>& AStreamStatistics, TOperation AOperation) {
  inherited::StatisticsNotifyInternal(AStatictics, AStreamStatistics, AOperation);
  // Only arriving statistics bring new durations. On removal the entries keep what they have, and
  // the base class marks the client outdated, which makes TotalByReferencePosition__ms return 0.
  if (AOperation != opInsert) return;
  // This runs for either endpoint's arrival and goes through all entries, so with two endpoints a
  // factor may be initialised twice. CalculatorInitialize must therefore replace values and not
  // add to them.
  for (TkyxMediaStreamDelayCalculatorFactor* entry : *FFactors) entry->CalculatorInitialize(this);
}

// With a template the settings are taken from it again when the link is set, so a stored copy
// would be redundant.
bool TkyxMediaStreamRTADelayCalculator::SettingsStoredGet() const { return TemplateGet() == nullptr; }

// The target's stream is the input and the reference's the output, the same pairing that the
// system factor uses for its codec latencies; swap both or neither. DoReady passes false so that a
// first result is taken without comparison, DoReadyUpdate passes true.
void TkyxMediaStreamRTADelayCalculator::TimingDataTake(bool AMatchCheck) {
  TkyxMediaStreamingRTAEndpoint* reference = EndpointGet(erReference);
  TkyxMediaStreamingRTAEndpoint* target = EndpointGet(erTarget);
  KYX_ASSERT(reference != nullptr);
  KYX_ASSERT(target != nullptr);
  TkyxMediaStreamStatisticsAnalyser* input = target->StreamingStatisticsGet()->Analyzer();
  TkyxMediaStreamStatisticsAnalyser* output = reference->StreamingStatisticsGet()->Analyzer();
  // Skips the update when the calculator already holds this timing, which is the cheap path for
  // refreshes of a ready calculator without new data.
  if (AMatchCheck && CalculatorGet()->TimingDataMatch(input, output)) return;
  CalculatorGet()->TimingDataUpdate(input, output, "");
}

namespace {

// The settings a calculator takes from its template, in the order of the
// first copy.
const char* const CDelayCalcTemplateSettings[] = {"Active",          "DurationInitMin__ms",   "DurationMax__ms",
                                                  "HistoryDepthMin__ms", "UpdateIntervalMin__ms", "RefreshInterval__ms",
                                                  "Factors",         "SampleRate"};

}  // namespace

void TkyxMediaStreamRTADelayCalculator::TemplateRefChanged(_tTemplateLink* ALink,
                                                           TkyxMediaStreamRTADelayCalculator* APrevious) {
  if (APrevious != nullptr) PropertyChangeNotificationRemoveFrom(APrevious, this);
  TkyxMediaStreamRTADelayCalculator* templ = ALink->InstanceGet();
  // Clearing the template leaves the settings as they were last copied; from then on
  // SettingsStoredGet is true and they are stored with this calculator.
  if (templ == nullptr) return;
  KYX_ASSERT(templ != this);
  // All settings are copied once before subscribing; later changes then arrive one at a time in
  // TemplatePropertyChanged.
  for (const char* name : CDelayCalcTemplateSettings) TemplateSettingCopy(templ, name);
  PropertyChangeNotificationAddTo(
      templ, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamRTADelayCalculator::TemplatePropertyChanged));
}

void TkyxMediaStreamRTADelayCalculator::TemplatePropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                                TObject* AInitiator,
                                                                const std::string& APropertyName) {
  TkyxMediaStreamRTADelayCalculator* templ = TemplateGet();
  // Changes that the template merely passes on from another object are ignored; only those it
  // started itself are followed.
  if (templ == nullptr || AInitiator != templ) return;
  // Names outside the list, such as "State", fall through without effect. RefreshInterval__ms is
  // copied when the template is set, but its setter announces nothing, so a later change of it
  // does not come this way.
  for (const char* name : CDelayCalcTemplateSettings) {
    if (SameText(APropertyName, name)) {
      TemplateSettingCopy(templ, name);
      return;
    }
  }
}

// Copies go through the normal setters, which ignore equal values and, except for the refresh
// interval, announce different ones. A calculator that uses this one as template therefore follows
// in turn. An unknown name returns false and changes nothing.
bool TkyxMediaStreamRTADelayCalculator::TemplateSettingCopy(TkyxMediaStreamRTADelayCalculator* ATemplate,
                                                            const std::string& APropertyName) {
  if (SameText(APropertyName, "Active")) {
    ActiveSet(ATemplate->ActiveGet());
  } else if (SameText(APropertyName, "DurationInitMin__ms")) {
    DurationInitMin__msSet(ATemplate->DurationInitMin__msGet());
  } else if (SameText(APropertyName, "DurationMax__ms")) {
    DurationMax__msSet(ATemplate->DurationMax__msGet());
  } else if (SameText(APropertyName, "HistoryDepthMin__ms")) {
    HistoryDepthMin__msSet(ATemplate->HistoryDepthMin__msGet());
  } else if (SameText(APropertyName, "UpdateIntervalMin__ms")) {
    UpdateIntervalMin__msSet(ATemplate->UpdateIntervalMin__msGet());
  } else if (SameText(APropertyName, "RefreshInterval__ms")) {
    RefreshInterval__msSet(ATemplate->RefreshInterval__msGet());
  } else if (SameText(APropertyName, "Factors")) {
    FactorsSet(ATemplate->FactorsGet());
  } else if (SameText(APropertyName, "SampleRate")) {
    SampleRateSet(ATemplate->SampleRateGet());
  } else {
    return false;
  }
  return true;
}

void TkyxMediaStreamRTADelayCalculator::FactorsChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                       TObject* /*AInitiator*/, const std::string& /*APropertyName*/) {}

// --- System factor ------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamDelayFactor_System) {
  using C = TkyxMediaStreamDelayFactor_System;
  b.Prop("Endpoint", &C::EndpointGet, &C::EndpointSet).Default(TkyxMediaStreamRTADelayCalculator::erReference);
  b.Prop("LatencyComponent", &C::LatencyComponentGet, &C::LatencyComponentSet).Default(kyxmslcGeneric);
}

TkyxMediaStreamDelayFactor_System::TkyxMediaStreamDelayFactor_System(TComponent* AOwner)
    : TkyxMediaStreamDelayCustomFactor(AOwner) {}

TkyxMediaStreamDelayFactor_System::~TkyxMediaStreamDelayFactor_System() = default;

void TkyxMediaStreamDelayFactor_System::CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* ACalculator,
                                                             TkyxMediaStreamDelayCalculatorFactor* AFactor) {
  if (!ActiveGet()) return;
  // The statistics of one endpoint may arrive while the other role is still
  // unbound; the factor waits for that endpoint's own arrival then.
  TkyxMediaStreamingRTAEndpoint* endpoint = ACalculator->EndpointGet(FEndpoint);
  if (endpoint == nullptr) return;
  double latency__ms = 0;
  // A failed query, or an endpoint without attached statistics, leaves the entry and the
  // calculator at their earlier values instead of overwriting them with 0.
  if (!endpoint->StreamingStatisticsGet()->StreamingLatency__msGet(latency__ms, FLatencyComponent)) return;
  AFactor->Duration__msUpdate(latency__ms);
  // A latency of 20 ms on the reference endpoint is stored in the entry and set as the
  // calculator's output codec latency; on the target endpoint it becomes the input one.
  if (FEndpoint == TkyxMediaStreamRTADelayCalculator::erReference)
    ACalculator->CalculatorGet()->CodecLatency_Output__msSet(AFactor->Duration__msGet());
  else
    ACalculator->CalculatorGet()->CodecLatency_Input__msSet(AFactor->Duration__msGet());
}

// Deliberately adds nothing: the latency was given to the calculator as a codec latency in
// CalculatorInitialize, so it must not go into the sum of durations as well.
void TkyxMediaStreamDelayFactor_System::DurationAdd(TkyxMediaStreamRTADelayCalculator* /*ACalculator*/,
                                                    TkyxMediaStreamDelayCalculatorFactor* /*AFactor*/,
                                                    double& /*ADuration__ms*/) {}

void TkyxMediaStreamDelayFactor_System::EndpointSet(TkyxMediaStreamRTADelayCalculator::_tEndpointRole AValue) {
  DelayCalcPropertyUpdate(this, "Endpoint", FEndpoint, AValue);
}

void TkyxMediaStreamDelayFactor_System::LatencyComponentSet(TkyxMediaStreamingLatencyComponent AValue) {
  DelayCalcPropertyUpdate(this, "LatencyComponent", FLatencyComponent, AValue);
}

void TkyxMediaStreamDelayFactor_System::AssignSettings(TkyxMediaStreamDelayCustomFactor* ASource) {
  inherited::AssignSettings(ASource);
  if (auto* source = dynamic_cast<TkyxMediaStreamDelayFactor_System*>(ASource)) {
    EndpointSet(source->EndpointGet());
    LatencyComponentSet(source->LatencyComponentGet());
  }
}

// --- Ambience factor ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamDelayFactor_Ambience) {
  using C = TkyxMediaStreamDelayFactor_Ambience;
  b.Prop("AirConditions", &C::AirConditionsGet, &C::AirConditionsSet);
  b.Prop("Distance__m", &C::Distance__mGet, &C::Distance__mSet).Default(0.0);
}

TkyxMediaStreamDelayFactor_Ambience::TkyxMediaStreamDelayFactor_Ambience(TComponent* AOwner)
    : TkyxMediaStreamDelayCustomFactor(AOwner) {}

TkyxMediaStreamDelayFactor_Ambience::~TkyxMediaStreamDelayFactor_Ambience() {
  // Tests the field and not AirConditionsGet, which would make the object just to delete it.
  if (FAirConditions == nullptr) return;
  PropertyChangeNotificationRemoveFrom(FAirConditions, this);
  delete FAirConditions;
  FAirConditions = nullptr;
}

void TkyxMediaStreamDelayFactor_Ambience::CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* /*ACalculator*/,
                                                               TkyxMediaStreamDelayCalculatorFactor* AFactor) {
  // Travel time is distance over speed, times 1000 for milliseconds: 3.43 m at 343 m/s gives 10
  // ms. A speed or distance that is not above 0 gives 0, which avoids dividing by zero and
  // negative delays. The result is kept in the entry, and DurationAdd uses it without calculating
  // again.
  const double speed__m_per_sec = AirConditionsGet()->Speed__m_per_secGet();
  AFactor->Duration__msUpdate(speed__m_per_sec > 0 && FDistance__m > 0 ? FDistance__m / speed__m_per_sec * 1000.0
                                                                        : 0.0);
}

// Sets the distance to 0 and switches the factor off, but keeps the air conditions.
void TkyxMediaStreamDelayFactor_Ambience::Reset() {
  inherited::Reset();
  Distance__mSet(0);
}

TkyxSonyx_Speed_ByAirConditions* TkyxMediaStreamDelayFactor_Ambience::AirConditionsGet() {
  if (FAirConditions == nullptr) {
    EkyxDestroyInProgress::CheckRaise(this);
    FAirConditions = Create<TkyxSonyx_Speed_ByAirConditions>();
    // Subscribed as soon as the object exists, so that a change made directly in the air
    // conditions is announced as a change of this factor.
    PropertyChangeNotificationAddTo(FAirConditions, TkyxPropertyChangeNotifyEvent::Of(
                                                        this, &TkyxMediaStreamDelayFactor_Ambience::AirConditionsChanged));
  }
  return FAirConditions;
}

void TkyxMediaStreamDelayFactor_Ambience::AirConditionsSet(TkyxSonyx_Speed_ByAirConditions* AValue) {
  // Null is ignored and does not clear the conditions. Otherwise the values are copied into the
  // factor's own object, and AValue stays with the caller.
  if (AValue == nullptr || AValue == FAirConditions) return;
  AirConditionsGet()->Assign(AValue);
}

void TkyxMediaStreamDelayFactor_Ambience::Distance__mSet(double AValue) {
  if (AValue == FDistance__m) return;
  FDistance__m = AValue;
  // Announced as "*", as in AirConditionsChanged, so a listener that compares property names does
  // not learn which setting changed.
  PropertyChangedOf(this, "*");
}

void TkyxMediaStreamDelayFactor_Ambience::AssignSettings(TkyxMediaStreamDelayCustomFactor* ASource) {
  inherited::AssignSettings(ASource);
  if (auto* source = dynamic_cast<TkyxMediaStreamDelayFactor_Ambience*>(ASource)) {
    // Reading the source's air conditions makes them there if the source had none yet.
    AirConditionsSet(source->AirConditionsGet());
    Distance__mSet(source->Distance__mGet());
  }
}

void TkyxMediaStreamDelayFactor_Ambience::AirConditionsChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                               TObject* /*AInitiator*/,
                                                               const std::string& /*APropertyName*/) {
  PropertyChangedOf(this, "*");
}

// --- Manual factor ------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaStreamDelayFactor_Manual) {
  using C = TkyxMediaStreamDelayFactor_Manual;
  b.Prop("Duration__ms", &C::Duration__msGet, &C::Duration__msSet).Default(0.0);
}

TkyxMediaStreamDelayFactor_Manual::TkyxMediaStreamDelayFactor_Manual(TComponent* AOwner)
    : TkyxMediaStreamDelayCustomFactor(AOwner) {}

TkyxMediaStreamDelayFactor_Manual::~TkyxMediaStreamDelayFactor_Manual() = default;

void TkyxMediaStreamDelayFactor_Manual::CalculatorInitialize(TkyxMediaStreamRTADelayCalculator* /*ACalculator*/,
                                                             TkyxMediaStreamDelayCalculatorFactor* AFactor) {
  if (ActiveGet()) AFactor->Duration__msUpdate(FDuration__ms);
}

void TkyxMediaStreamDelayFactor_Manual::DurationAdd(TkyxMediaStreamRTADelayCalculator* ACalculator,
                                                    TkyxMediaStreamDelayCalculatorFactor* AFactor,
                                                    double& ADuration__ms) {
  // The change counted in steps of 1/960 ms, rounded up, then in fifths of
  // that: it counts when it exceeds 2/960 ms or falls by at least 3/960 ms.
  const double steps = std::ceil((FDuration__ms - AFactor->Duration__msGet()) * 960.0);
  // With 10 ms stored, a new value of 10.002 gives 1.92, rounded up to 2, and 2 / 5 rounds to 0,
  // so 10 stays. A value of 10.005 gives 5 steps and 1, so the entry is refreshed. This lets a
  // manual change take effect at the next sum without waiting for new statistics.
  if (Round(steps / 5.0) != 0) CalculatorInitialize(ACalculator, AFactor);
  // The inherited method adds the entry's stored duration, so a change too small to count leaves
  // the sum exactly as it was.
  inherited::DurationAdd(ACalculator, AFactor, ADuration__ms);
}

void TkyxMediaStreamDelayFactor_Manual::Reset() {
  inherited::Reset();
  Duration__msSet(0);
}

void TkyxMediaStreamDelayFactor_Manual::Update(double ADuration__ms, bool AActive) {
  // The duration is set before Active, so that a listener told of the activation already finds the
  // new value.
  Duration__msSet(ADuration__ms);
  ActiveSet(AActive);
}

void TkyxMediaStreamDelayFactor_Manual::UpdateToMinimal(double ADuration__ms, bool AActive) {
  // Keeps the smaller value while the factor is active. At 12 ms a call with 20 leaves 12 and a
  // call with 8 gives 8; an inactive factor takes any value, as its old one is not in use. After
  // Reset, active calls with 20, 12 and 15 therefore end at 12.
  if (ActiveGet() && ADuration__ms > FDuration__ms) ADuration__ms = FDuration__ms;
  Update(ADuration__ms, AActive);
}

void TkyxMediaStreamDelayFactor_Manual::Duration__msSet(double AValue) {
  if (AValue == FDuration__ms) return;
  FDuration__ms = AValue;
  PropertyChangedOf(this, "Duration__ms");
}

void TkyxMediaStreamDelayFactor_Manual::AssignSettings(TkyxMediaStreamDelayCustomFactor* ASource) {
  inherited::AssignSettings(ASource);
  if (auto* source = dynamic_cast<TkyxMediaStreamDelayFactor_Manual*>(ASource)) Duration__msSet(source->Duration__msGet());
}

// --- Registration ---------------------------------------------------------------------------

void kyxMediaStreamRTADelayCalculator_Register() {
  // Each class is looked up by name first, so a repeated call does not register it twice.
  for (TClass c : {TkyxMediaStreamDelayCustomFactor::StaticClass(), TkyxMediaStreamDelayFactor_System::StaticClass(),
                   TkyxMediaStreamDelayFactor_Ambience::StaticClass(), TkyxMediaStreamDelayFactor_Manual::StaticClass(),
                   TkyxMediaStreamDelayCalculatorFactor::StaticClass(), TkyxMediaStreamRTADelayCalculator::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
