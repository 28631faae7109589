// kyx-analysis-loop: a stimulus through a distorting loop into the analysis,
// without a sound card. The generator stream source plays a sine of
// amplitude 0.5 at 48000 Hz into its source connection; the virtual card's
// device model (kyxVirtualCardDUT.h) turns every played block into the
// recorded one, with the polynomial y = Σ a_k·x^k after a loop delay of
// 1234 samples; the recorded block goes into the sink connection of an
// analysis buffer client whose periodic trigger takes a 100 ms acquisition
// every 100 ms. Mono, 32-bit float, blocks of 480 frames. A second thread
// plays the media-server thread; this one, the user-interface thread,
// serves the client's events and flushes after every block, so that the
// run takes as long as the computer needs, not the stream's own time.
//
//   kyx-analysis-loop [--seconds S] [--freq HZ] [--poly a0,a1,...]
//
// --seconds: stream time (default 1, from 0.1 to 600); --freq: the sine's
// frequency in Hz (default 1000, above 0 and below half the rate); --poly:
// the coefficients from a0 on (default 0,1,0.1,0.2; at most 16).
//
// It prints one JSON line per acquisition, in stream order,
//   {"position": <stream position of the acquisition's first sample>, "thd": <percent>}
// with the total harmonic distortion of dsbskTHD_STD_Distortions__percents
// (null when it is not a finite number; acquisitions that start before the
// loop delay hold the loop's silence first), and a last line with the count
// of every event source of the client and of the generator:
//   {"counts": {"AcquisionStart": n, ..., "QueueXRUN": n, ..., "Finished": n}}
// QueueXRUN counts the acquisitions the client's queues overran.
// Exit code 0; 1 when the loop could not run; 2 for bad arguments.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;
using namespace kyx::BufferClient_RTA;

namespace {

constexpr int CkyxAnalysisLoop_ExitOk = 0;
constexpr int CkyxAnalysisLoop_ExitFailed = 1;
constexpr int CkyxAnalysisLoop_ExitUsage = 2;
constexpr uint32_t CkyxAnalysisLoop_Rate = 48000;
constexpr uint32_t CkyxAnalysisLoop_Block = 480;
constexpr uint32_t CkyxAnalysisLoop_Delay = 1234;
constexpr double CkyxAnalysisLoop_Amplitude = 0.5;
constexpr double CkyxAnalysisLoop_Period__ms = 100;
constexpr size_t CkyxAnalysisLoop_PolyMax = 16;
// How long one block may take before the run counts as stuck.
constexpr auto CkyxAnalysisLoop_StallLimit = std::chrono::seconds(10);

struct TkyxAnalysisLoopOptions {
  double Seconds = 1;
  double Frequency = 1000;
  std::vector<double> Polynomial = {0, 1, 0.1, 0.2};
};

int kyxAnalysisLoop_Usage(const std::string& AError) {
  std::fprintf(stderr,
               "kyx-analysis-loop: %s\n"
               "usage: kyx-analysis-loop [--seconds S] [--freq HZ] [--poly a0,a1,...]\n",
               AError.c_str());
  return CkyxAnalysisLoop_ExitUsage;
}

bool kyxAnalysisLoop_PolyParse(std::string_view AText, std::vector<double>& ACoefficients) {
  ACoefficients.clear();
  while (true) {
    const size_t comma = AText.find(',');
    double value = 0;
    if (!kyxRig_NumberParse(AText.substr(0, comma), value) || !std::isfinite(value)) return false;
    ACoefficients.push_back(value);
    if (ACoefficients.size() > CkyxAnalysisLoop_PolyMax) return false;
    if (comma == std::string_view::npos) return true;
    AText.remove_prefix(comma + 1);
  }
}

// An empty answer: the arguments were taken.
std::string kyxAnalysisLoop_OptionsParse(int argc, char** argv, TkyxAnalysisLoopOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return name + " needs a value";
    const std::string value = argv[++i];
    if (name == "--seconds") {
      if (!kyxRig_NumberParse(value, AOptions.Seconds) || !(AOptions.Seconds >= 0.1) || AOptions.Seconds > 600)
        return "--seconds takes a duration from 0.1 to 600, not " + value;
    } else if (name == "--freq") {
      if (!kyxRig_NumberParse(value, AOptions.Frequency) || !(AOptions.Frequency > 0) ||
          !(AOptions.Frequency < CkyxAnalysisLoop_Rate / 2.0))
        return "--freq takes a frequency above 0 and below 24000 Hz, not " + value;
    } else if (name == "--poly") {
      if (!kyxAnalysisLoop_PolyParse(value, AOptions.Polynomial))
        return "--poly takes up to 16 comma-separated numbers a0,a1,..., not " + value;
    } else {
      return "unknown option " + name;
    }
  }
  return {};
}

const char* kyxAnalysisLoop_NumberText(double AValue, char (&AText)[32]) {
  if (!std::isfinite(AValue)) return "null";
  std::snprintf(AText, sizeof(AText), "%.9g", AValue);
  return AText;
}

// The user-interface side: binds the distortion slot, prints each new
// acquisition and counts the events of every source.
class TkyxAnalysisLoopConsumer : public TObject {
public:
  struct TSource {
    const char* Name;
    TkyxMediaStream_RTAEventSource* Source;
    int64_t Count;
  };

  void SourcesSet(std::vector<TSource> ASources) { FSources = std::move(ASources); }

  void ChannelBuffersBind(TObject*, int32_t AChannelIndex, uint16_t, _tChannelBuffers* ABuffers) {
    if (AChannelIndex != 0) return;
    FLink.TargetSet(ABuffers->SlotGetForce(dsbskTHD_STD_Distortions__percents));
  }

  void BuffersFlush(TObject*, _tBuffers* ABuffers) {
    TkyxDataSlotVectorOfDouble* acquisition = nullptr;
    if (!ABuffers->SlotGetCheck(0, dsbskAcquision, acquisition) || acquisition == nullptr) return;
    // Bound at the channel buffers' rebuild; the derived slot is computed by now.
    TkyxDataSlotVectorOfDouble* thd = FLink.Target();
    const int64_t end = acquisition->TSUpdated();
    if (end <= FLastEnd) return;
    FLastEnd = end;
    const double value = thd != nullptr && thd->Dimention() > 0 ? thd->Vector->ElementGet(0) : NAN;
    char text[32];
    std::printf("{\"position\": %lld, \"thd\": %s}\n", static_cast<long long>(end - acquisition->Dimention()),
                kyxAnalysisLoop_NumberText(value, text));
  }

  void EventTriggered(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    for (TSource& s : FSources)
      if (s.Source->IsSourceOf(AArgs)) ++s.Count;
  }

  void CountsPrint() const {
    std::string line = "{\"counts\": {";
    for (size_t i = 0; i < FSources.size(); ++i) {
      if (i > 0) line += ", ";
      line += "\"" + std::string(FSources[i].Name) + "\": " + std::to_string(FSources[i].Count);
    }
    line += "}}\n";
    std::fputs(line.c_str(), stdout);
  }

private:
  TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble> FLink;
  int64_t FLastEnd = -1;
  std::vector<TSource> FSources;
};

// The loop between the two connections: the device model on doubles, the
// stream in 32-bit float.
class TkyxAnalysisLoopStream {
public:
  TkyxAnalysisLoopStream(const IRef<IkyxMediaStreamSource2>& ASource, const IRef<IkyxMediaStreamSink2>& ASink,
                         const std::vector<double>& APolynomial)
      : FSource(ASource), FSink(ASink) {
    FFormat = TkyxMediaFormat_WaveData::CoCreate<float>(1, 0);
    TkyxVirtualCardDUTDescription description;
    description.Default.Delay = CkyxAnalysisLoop_Delay;
    description.Default.Polynomial = APolynomial;
    FDevice = std::make_unique<TkyxVirtualCardDUT>(description, CkyxAnalysisLoop_Rate, 1, 1, CkyxAnalysisLoop_Block);
    FRender.resize(CkyxAnalysisLoop_Block);
    FCapture.resize(CkyxAnalysisLoop_Block);
    FRenderD.resize(CkyxAnalysisLoop_Block);
    FCaptureD.resize(CkyxAnalysisLoop_Block);
  }

  void Start() {
    const uint32_t bytes = FFormat->BufferSizeOf(2 * CkyxAnalysisLoop_Block);
    for (IkyxMediaStreamConnection* c : {static_cast<IkyxMediaStreamConnection*>(FSource.get()),
                                         static_cast<IkyxMediaStreamConnection*>(FSink.get())}) {
      c->SampleRateChanged(CkyxAnalysisLoop_Rate);
      c->Reset(kyxmscsDisconnected, kyxmscsStopped, FFormat);
      c->BuffersInitializedNotify(bytes, 2);
    }
    FSource->Reset(kyxmscsStopped, kyxmscsPaused, FFormat);
    FSink->Reset(kyxmscsStopped, kyxmscsPaused, FFormat);
    FSource->Reset(kyxmscsPaused, kyxmscsRunning, FFormat);
    FSink->Reset(kyxmscsPaused, kyxmscsRunning, FFormat);
  }

  void Stop() {
    FSource->Reset(kyxmscsRunning, kyxmscsStopped, FFormat);
    FSink->Reset(kyxmscsRunning, kyxmscsStopped, FFormat);
    FSource->Reset(kyxmscsStopped, kyxmscsDisconnected, FFormat);
    FSink->Reset(kyxmscsStopped, kyxmscsDisconnected, FFormat);
  }

  // Media-server thread: one block played, looped and recorded; false when
  // a connection failed.
  bool Block() {
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = FRender.size() * sizeof(float);
    header.PBufferFormat = &FFormat;
    header.Position = FPosition;
    size_t read = 0;
    const HRESULT hrRead = FSource->Read(&header, FRender.data(), read);
    if (read < header.BufferSizeInBytes)
      std::memset(reinterpret_cast<uint8_t*>(FRender.data()) + read, 0, header.BufferSizeInBytes - read);
    for (size_t i = 0; i < FRender.size(); ++i) FRenderD[i] = FRender[i];
    FDevice->Process(FRenderD.data(), FCaptureD.data(), CkyxAnalysisLoop_Block);
    for (size_t i = 0; i < FCapture.size(); ++i) FCapture[i] = static_cast<float>(FCaptureD[i]);
    const HRESULT hrWrite = FSink->Write(&header, FCapture.data());
    FPosition += CkyxAnalysisLoop_Block;
    // S_FALSE from the source is a silent block (nothing to hand over yet).
    return SUCCEEDED(hrRead) && SUCCEEDED(hrWrite);
  }

private:
  IRef<IkyxMediaStreamSource2> FSource;
  IRef<IkyxMediaStreamSink2> FSink;
  IRef<IkyxMediaFormat> FFormat;
  std::unique_ptr<TkyxVirtualCardDUT> FDevice;
  std::vector<float> FRender, FCapture;
  std::vector<double> FRenderD, FCaptureD;
  uint64_t FPosition = 0;
};

int kyxAnalysisLoop_Run(const TkyxAnalysisLoopOptions& AOptions) {
  std::unique_ptr<TComponent> owner(new TComponent(nullptr));
  // Made as if loaded from a form: they outlive their stream.
  owner->ComponentStateInclude(csLoading);
  auto* client = Create<TkyxMediaStreamSink_BufferClient_RTA>(owner.get());
  auto* generator = Create<TkyxMediaStreamSource_RTAClient_Generator>(owner.get());
  auto* queue = Create<TkyxMediaStream_RTAEventQueue>(owner.get());
  auto* event = Create<TkyxMediaStream_RTAEvent>(owner.get());
  owner->ComponentStateExclude(csLoading);

  TkyxAnalysisLoopConsumer consumer;
  consumer.SourcesSet({{"AcquisionStart", client->AcquisionStartGet(), 0},
                       {"AcquisionDone", client->AcquisionDoneGet(), 0},
                       {"AcquisionCanceled", client->AcquisionCanceledGet(), 0},
                       {"QueueXRUN", client->QueueXRUNGet(), 0},
                       {"TriggerExpired", client->TriggerExpiredGet(), 0},
                       {"Started", generator->StartedGet(), 0},
                       {"PeriodStarted", generator->PeriodStartedGet(), 0},
                       {"PeriodDone", generator->PeriodDoneGet(), 0},
                       {"Finished", generator->FinishedGet(), 0}});
  event->QueueSet(queue);
  event->OnTriggeredSet(
      TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(&consumer, &TkyxAnalysisLoopConsumer::EventTriggered));
  for (TkyxMediaStream_RTAEventSource* source :
       {client->AcquisionStartGet(), client->AcquisionDoneGet(), client->AcquisionCanceledGet(),
        client->QueueXRUNGet(), client->TriggerExpiredGet(), generator->StartedGet(), generator->PeriodStartedGet(),
        generator->PeriodDoneGet(), generator->FinishedGet()})
    source->TargetSet(event);
  client->OnChannelBuffersBindSet(TkyxMediaStreamSink_BufferClient_RTA::_tChannelBuffersBindEvent::Of(
      &consumer, &TkyxAnalysisLoopConsumer::ChannelBuffersBind));
  client->OnBuffersFlushSet(TkyxMediaStreamSink_BufferClient_RTA::_tBuffersFlushEvent::Of(
      &consumer, &TkyxAnalysisLoopConsumer::BuffersFlush));
  TkyxMediaStreamTriggerProperties* trigger = client->PropertiesGet()->TriggerGet();
  trigger->ModeSet(mstmPeriodic);
  trigger->Param_PeriodicGet()->Setup(0, CkyxAnalysisLoop_Period__ms, 0);
  trigger->Acquision__msSet(CkyxAnalysisLoop_Period__ms);
  trigger->Pretriggering__msSet(0);
  client->PropertiesGet()->THD_MainFrequency__HzSet(AOptions.Frequency);
  client->ActiveSet(true);

  generator->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
  generator->GeneratorPropertiesGet()->FrequencySet(static_cast<float>(AOptions.Frequency));
  generator->VolumeSet(CkyxAnalysisLoop_Amplitude);
  generator->ActiveChannelSet(0);
  generator->ActiveSet(true);

  TkyxAnalysisLoopStream loop(generator->StreamSourceDefaultCreate("Stimulus @ loop"),
                              client->StreamSinkDefaultCreate("Analysis @ loop"), AOptions.Polynomial);
  queue->Start(tpHigher);
  loop.Start();

  const auto blocks = static_cast<uint32_t>(std::ceil(AOptions.Seconds * CkyxAnalysisLoop_Rate / CkyxAnalysisLoop_Block));
  std::atomic<uint32_t> fed{0}, served{0};
  std::atomic<int32_t> failures{0};
  std::atomic<bool> abandon{false};
  std::thread server([&] {
    for (uint32_t n = 0; n < blocks; ++n) {
      while (served.load(std::memory_order_acquire) < n) {
        if (abandon.load(std::memory_order_acquire)) return;
        std::this_thread::yield();
      }
      if (!loop.Block()) failures.fetch_add(1);
      fed.store(n + 1, std::memory_order_release);
    }
  });
  bool stalled = false;
  auto due = std::chrono::steady_clock::now() + CkyxAnalysisLoop_StallLimit;
  try {
  for (uint32_t n = 0; n < blocks;) {
    if (fed.load(std::memory_order_acquire) <= n) {
      if (std::chrono::steady_clock::now() > due) {
        stalled = true;
        break;
      }
      CheckSynchronize(1);
      continue;
    }
    client->OutQueueRT_EventsQueueGet()->Pump();
    client->Flush();
    queue->Pump();
    served.store(++n, std::memory_order_release);
    due = std::chrono::steady_clock::now() + CkyxAnalysisLoop_StallLimit;
  }
  } catch (...) {
    // The media-server thread ends before the failure leaves.
    abandon.store(true, std::memory_order_release);
    server.join();
    throw;
  }
  abandon.store(true, std::memory_order_release);
  server.join();
  loop.Stop();
  queue->Pump();
  queue->Stop();
  consumer.CountsPrint();
  if (stalled) {
    std::fprintf(stderr, "kyx-analysis-loop: a block did not come through within %lld s\n",
                 static_cast<long long>(CkyxAnalysisLoop_StallLimit.count()));
    return CkyxAnalysisLoop_ExitFailed;
  }
  if (failures.load() > 0) {
    std::fprintf(stderr, "kyx-analysis-loop: %d blocks failed to play or to record\n", failures.load());
    return CkyxAnalysisLoop_ExitFailed;
  }
  return CkyxAnalysisLoop_ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TkyxAnalysisLoopOptions options;
  const std::string error = kyxAnalysisLoop_OptionsParse(argc, argv, options);
  if (!error.empty()) return kyxAnalysisLoop_Usage(error);
  kyxDSP_Register();
  kyxMediaServerVCL_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CkyxAnalysisLoop_ExitFailed;
  if (units->InitializeUnits()) {
    try {
      exitCode = kyxAnalysisLoop_Run(options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kyx-analysis-loop: %s\n", e.what());
      exitCode = CkyxAnalysisLoop_ExitFailed;
    }
  } else {
    std::fprintf(stderr, "kyx-analysis-loop: the units did not initialise\n");
  }
  units->FinalizeUnits();
  return exitCode;
}
