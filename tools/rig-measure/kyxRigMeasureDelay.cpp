/*
 * Runs the delay task on the measurement rig and records how its electrical measurement arrives at
 * a delay. The set-up is checked and applied first; the run then starts the task, configures its
 * activity and steps the rig until the electrical statement finishes or the steps run out. Two
 * handlers work meanwhile: the flush handler records new evaluations and may swap the input
 * channel, and the statement handler captures the final figures. Both share the last recorded
 * state, which keeps an unchanged state from being stored twice.
 */
#include "tools/rig-measure/kyxRigMeasureDelay.h"

#include <cmath>
#include <memory>

#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/TypInfo.h"
#include "tools/rig-measure/kyxRigMeasureTaskRun.h"

namespace kyx {

namespace {

// One run: the task and what its electrical activity found.
class TkyxRigMeasureDelayRun : public TObject {
public:
  TkyxRigMeasureDelayRun(TkyxRigMeasure& ARig, const TkyxRigMeasureDelaySetup& ASetup) : Rig(ARig), Setup(ASetup) {}
  // The electrical activity is the task's own.
  ~TkyxRigMeasureDelayRun() override { kyxRigMeasure_TaskRunEnd(Rig, Task, nullptr, Owner); }

  void Prepare() {
    const auto channels = int32_t(Rig.SetupGet().Channels);
    // Alternation also uses the next channel, so that one must exist too: on a two-channel rig
    // InputChannel then has to be 0.
    const int32_t inputLast = Setup.InputChannel + (Setup.InputChannelsAlternate ? 1 : 0);
    if (Setup.InputChannel < 0 || inputLast >= channels || Setup.OutputChannel < 0 || Setup.OutputChannel >= channels)
      throw EkyxRigMeasureError("The delay measurement's channels are not the rig's");
    if (Setup.Signal != gsRectangleBurst && Setup.Signal != gsSquareWaveMLS && Setup.Signal != gsChirp)
      throw EkyxRigMeasureError("The delay measurement takes a rectangle burst, a square-wave MLS or a chirp");
    if (Setup.InputChannelsAlternate) {
      if (Rig.PlaybackCardGet() == nullptr)
        throw EkyxRigMeasureError("Alternating inputs need the rig's virtual card and its device under test");
      // Every capture channel hears the output channel, through its own chain.
      TkyxVirtualCardDUTDescription dut =
          Rig.SetupGet().DUT.empty() ? TkyxVirtualCardDUTDescription{} : kyxVirtualCardDUT_Parse(Rig.SetupGet().DUT);
      // One row per capture channel, one column per playback channel. With two channels and output
      // 0 the matrix becomes {{1, 0}, {1, 0}}, so both inputs receive the same signal, and any
      // routing in the parsed text is replaced.
      dut.Routing.assign(size_t(channels), std::vector<double>(size_t(channels), 0.0));
      for (auto& row : dut.Routing) row[size_t(Setup.OutputChannel)] = 1.0;
      Rig.PlaybackCardGet()->DUTSet(dut);
    }
    Owner = std::make_unique<TComponent>(nullptr);
    Task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_Delays>(Owner.get(), "mstDelays",
                                                                                     Rig.ManagerGet());
    Rig.TaskAttach(Task);
    TkyxMediaStreamSink_BufferClient_RTA* processor = Task->ProcessorGet();
    processor->FlushInterval__msSet(kyxRigMeasure_FlushInterval__ms(Rig));
    // Flushed may be called before Run has fetched the activity, which is why it tests Activity
    // for null.
    processor->OnFlushSet(TNotifyEvent::Of(this, &TkyxRigMeasureDelayRun::Flushed));
    // The stimulus plays at the rig's rate from its first set-up on.
    Task->StimulusGet()->SampleRate__HzSet(Rig.SetupGet().Rate);

    // The master parameters pick and configure the electrical activity.
    TkyxMeasurement_Delay_Parameters* params = Task->Params_ElectricalGet();
    params->GeneratorGet()->SignalSet(Setup.Signal);
    params->InputChannelSet(Setup.InputChannel);
    params->OutputChannelSet(Setup.OutputChannel);
    Task->OnStatementSet(
        TkyxMediaServerTask_RTA::_tNotifyStatementProc::Of(this, &TkyxRigMeasureDelayRun::StatementChanged));
  }

  void Run() {
    const double rate = Rig.SetupGet().Rate;
    const double buffer__ms = Rig.BufferFramesGet() * 1000.0 / rate;
    // The default allows 28000 ms of stream time: with buffers of 10 ms, 2800 steps.
    const uint32_t stepsMax =
        Setup.StepsMax > 0 ? Setup.StepsMax : uint32_t(std::ceil((6000.0 + 20 * 1100.0) / buffer__ms));
    Task->Run();
    const uint64_t start = Rig.StepCountGet();
    // A task that did not keep running has no measurement to configure, so the run ends here with
    // just a status.
    if (!Task->IsRunningGet()) {
      Result.Status = Task->IsCancelledGet() ? "cancelled" : "failed";
      return;
    }
    // The form's part before the statement runs: the activity as the Part's
    // users set it, generator and method set-up, then the adapter is there.
    Activity = Task->Measurement_ElectricalGet();
    // The limits and the generator are set before Init, and the connect statement is marked done
    // last, so the electrical measurement does not go ahead with a half-configured activity.
    Activity->MissedCountMaxSet(Setup.MissedCountMax);
    Activity->RepeatCountMaxSet(Setup.RepeatCountMax);
    Activity->DelayDeviationMax__msSet(Setup.DelayDeviationMax__ms);
    Activity->GeneratorInit(Task->StimulusGet());
    Activity->Init(Task->ProcessorGet(), Task->StimulusGet());
    Task->AdapterConnectGet()->Done();

    const bool ended = Rig.StepsRunUntil([&] { return Finished || !Task->IsRunningGet(); }, stepsMax);
    Result.Steps = Rig.StepCountGet() - start;
    TkyxMediaServerTask_Statement* electrical = Task->ElectricalGet();
    Result.Statement = EnumNameGet(TypeInfo<TkyxMediaServerTask_Statement::tState>(), int64_t(electrical->StateGet()));
    // If the statement did not report an end, because the steps ran out or the task stopped early,
    // the figures are taken now.
    if (!Finished) Capture();
    if (!ended)
      Result.Status = "stalled";
    else
      Result.Status = electrical->IsDoneGet() ? "done" : "failed";
    // Asked before the Stop below, so that stopping the task here cannot make a finished or
    // stalled run look cancelled.
    if (Task->IsCancelledGet()) Result.Status = "cancelled";
    if (Task->IsRunningGet()) Task->Stop();
    Rig.Serve();
  }

  // The processor's flush, which the running activity calls before its
  // own one-shot handler: the response evaluated in this flush is recorded,
  // and with alternating inputs the impulse that the one-shot handler is
  // about to prepare gets the other channel.
  void Flushed(TObject*) {
    if (Activity == nullptr || !Activity->IsRunning()) return;
    const size_t before = Result.Evaluations.size();
    Record();
    // The channel changes when this flush brought a new evaluation and a one-shot handler is
    // waiting to prepare the next impulse. Swapping at another moment could change the input under
    // a response still being recorded.
    if (!Setup.InputChannelsAlternate || Result.Evaluations.size() == before ||
        !Activity->ProcessorFlushSingleGet().Assigned())
      return;
    TkyxMeasurement_Delay_Parameters* params = Activity->ParamsGet();
    // Toggles between the two inputs: with InputChannel 0 the sequence is 0, 1, 0, 1.
    params->InputChannelSet(params->InputChannelGet() == Setup.InputChannel ? Setup.InputChannel + 1
                                                                             : Setup.InputChannel);
  }

  // The activity's state when it differs from the one recorded last.
  void Record() {
    const TkyxRigMeasureDelayEvaluation now{Activity->ParamsGet()->InputChannelGet(), Activity->DelayLast__msGet(),
                                            Activity->DelayFactorOrStubGet()->ActiveGet(),
                                            Activity->DetectedCountGet(), Activity->HitCountGet(),
                                            Activity->MissedCountGet()};
    const int32_t responses = Activity->ResponseCountGet();
    // The input channel is left out of the comparison, so swapping it does not count as a new
    // evaluation. The response count is included because a repeated response may leave the other
    // figures unchanged.
    if (now.Delay__ms == Last.Delay__ms && now.Detected == Last.Detected && now.Hits == Last.Hits &&
        now.Misses == Last.Misses && responses == LastResponses)
      return;
    // The start's reset is no evaluation.
    Last = now;
    // Last and LastResponses are updated before the return below, so the reset state becomes the
    // baseline for the next comparison.
    LastResponses = responses;
    if (responses == 0 && now.Detected == 0 && now.Misses == 0) return;
    Result.Evaluations.push_back(now);
    if (Setup.OnEvaluated) Setup.OnEvaluated(Activity);
  }

  // The Electrical statement finished: its figures, before the task goes on.
  void StatementChanged(TkyxMediaServerTask_RTA*, TkyxMediaServerTask_Statement* AStatement) {
    // Finished keeps later reports from overwriting the captured figures.
    if (AStatement != Task->ElectricalGet() || Finished) return;
    if (AStatement->IsDoneGet() || AStatement->IsFailedGet() || AStatement->IsCancelledGet()) {
      Capture();
      Finished = true;
    }
  }

  void Capture() {
    TkyxMediaStreamDelayFactor_Manual* factor = Task->msdfElectricalGet();
    Result.Delay__ms = factor->Duration__msGet();
    Result.Detected = factor->ActiveGet();
    // At a rate of 48000, 2.5625 ms are 123 samples; the value is not rounded.
    Result.Delay__samples = Result.Delay__ms * Rig.SetupGet().Rate / 1000.0;
    // Activity is still null if the statement ends while Task->Run() is executing; the counts then
    // keep their defaults.
    if (Activity != nullptr) {
      // Picks up an evaluation that no flush has recorded yet; one already recorded is not added
      // again.
      Record();
      Result.Hits = Activity->HitCountGet();
      Result.Misses = Activity->MissedCountGet();
      Result.Responses = Activity->ResponseCountGet();
      Result.Restarts = Activity->RestartCountGet();
    }
    Result.Text = Task->StatusDescriptionGet();
  }

  TkyxRigMeasure& Rig;
  TkyxRigMeasureDelaySetup Setup;
  std::unique_ptr<TComponent> Owner;
  TkyxMediaServerTask_Delays* Task = nullptr;
  // Belongs to the task and is not freed here; null until Run fetches it.
  TkyxMeasurement_CustomDelay* Activity = nullptr;
  // Starts at the activity's own reset value, so a freshly reset activity compares as unchanged.
  TkyxRigMeasureDelayEvaluation Last{0, TkyxMeasurement_CustomDelay::CDelayLast__msReset, false, 0, 0, 0};
  int32_t LastResponses = 0;
  bool Finished = false;
  TkyxRigMeasureDelayResult Result;
};

}  // namespace

TkyxRigMeasureDelayResult kyxRigMeasure_DelayRun(TkyxRigMeasure& ARig, const TkyxRigMeasureDelaySetup& ASetup) {
  return kyxRigMeasure_TaskRun<TkyxRigMeasureDelayRun>(ARig, ASetup);
}

}  // namespace kyx
