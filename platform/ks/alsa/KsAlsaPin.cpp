// A streaming pin of an ALSA card. The PCM is opened non-blocking; one
// worker thread per pin moves the samples between the queued stream headers
// and the PCM in period-sized steps, sleeping in poll() on the PCM's
// descriptors and a wake-up descriptor. Every ALSA call on the PCM, every
// queue change and every completion happens under the pin's lock, so that
// once Cancel or Closed return nothing writes to a request any more; only
// the poll() itself runs without it.
//
// Only the standard (block) interface is offered. The looped interface
// needs a hardware card whose mmap ring the client may write directly; the
// plugin PCMs (pulse, pipewire) have no such ring, and this machine has no
// card to prove one on, so the real-time properties all answer "not found"
// and the client falls back to block streaming.

#include "platform/ks/alsa/KsAlsaPin.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ks/alsa/KsAlsaMapping.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/RealtimeThread.h"

namespace kyx {

namespace {

constexpr uint32_t CKsAlsaPin_StateStop = 0;
constexpr uint32_t CKsAlsaPin_StateAcquire = 1;
constexpr uint32_t CKsAlsaPin_StatePause = 2;
constexpr uint32_t CKsAlsaPin_StateRun = 3;

// 10 ms periods, sixteen of them in a render ring: short enough for a
// measurement loop, long enough that a loaded machine does not starve the
// sound server (with eight, a loopback through it slipped under load). A capture ring adds no delay however long it is (the
// worker reads each period as it comes) and a sound server's monitor
// delivers in bursts of its own latency, so it gets more room.
constexpr uint32_t CKsAlsaPin_PeriodMs = 10;
constexpr uint32_t CKsAlsaPin_Periods = 16;
constexpr uint32_t CKsAlsaPin_CapturePeriods = 32;
// Stream headers a pin keeps at once; the queue is reserved for as many.
constexpr uint32_t CKsAlsaPin_QueuedMax = 256;
// Step-time histogram: 1 µs bins up to 20 ms.
constexpr uint32_t CKsAlsaPin_HistogramBins = 20000;

int64_t KsAlsaPin_Now(clockid_t AClock) {
  timespec ts{};
  clock_gettime(AClock, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The 99.9th percentile of a 1 µs histogram of ACount entries, in seconds.
double KsAlsaPin_Percentile999(const std::vector<uint32_t>& AHistogram, uint64_t ACount) {
  const uint64_t wanted = ACount - ACount / 1000;
  uint64_t seen = 0;
  for (size_t bin = 0; bin < AHistogram.size(); ++bin) {
    seen += AHistogram[bin];
    if (seen >= wanted) return double(bin + 1) * 1e-6;
  }
  return double(AHistogram.size()) * 1e-6;
}

// The connection's format as ALSA takes it.
struct TKsAlsaPin_Format {
  snd_pcm_format_t Format = SND_PCM_FORMAT_UNKNOWN;
  TGUID SubFormat{};
  uint32_t Channels = 0;
  uint32_t Rate = 0;
  uint32_t ValidBits = 0;
  uint32_t BlockAlign = 0;
};

// Reads and checks a KSDATAFORMAT + WAVEFORMATEX(TENSIBLE) against the pin's
// ranges. ERROR_INVALID_PARAMETER for a malformed record, ERROR_NO_MATCH for
// a format the pin does not offer.
uint32_t KsAlsaPin_FormatParse(const TKsAlsaPin& APin, const uint8_t* AData, uint32_t ASize,
                               TKsAlsaPin_Format& AFormat) {
  TKsWaveFormat record;
  if (const uint32_t error = KsWaveFormatRead(AData, ASize, record); error != ERROR_SUCCESS) return error;
  const WAVEFORMATEX wave = record.Wave;
  TGUID sub = record.Header.SubFormat;
  uint32_t valid = wave.wBitsPerSample;
  if (record.Extensible) {
    sub = record.Ext.SubFormat;
    if (record.Ext.Samples.wValidBitsPerSample != 0) valid = record.Ext.Samples.wValidBitsPerSample;
  } else if (wave.wFormatTag == 1) {
    sub = KSDATAFORMAT_SUBTYPE_PCM;
  } else if (wave.wFormatTag == 3) {
    sub = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  } else {
    return ERROR_NO_MATCH;
  }
  if (wave.nChannels == 0 || wave.wBitsPerSample % 8 != 0 || valid > wave.wBitsPerSample ||
      wave.nBlockAlign != wave.nChannels * (wave.wBitsPerSample / 8) ||
      wave.nAvgBytesPerSec != wave.nSamplesPerSec * wave.nBlockAlign)
    return ERROR_INVALID_PARAMETER;
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  if (sub == KSDATAFORMAT_SUBTYPE_PCM) {
    if (wave.wBitsPerSample == 8 && valid == 8) format = SND_PCM_FORMAT_U8;
    else if (wave.wBitsPerSample == 16 && valid == 16) format = SND_PCM_FORMAT_S16_LE;
    else if (wave.wBitsPerSample == 24 && valid == 24) format = SND_PCM_FORMAT_S24_3LE;
    // 24 valid bits ride at the top of a 32-bit container: the device's
    // S32_LE with its low byte unused (never S24_LE, whose bits sit low).
    else if (wave.wBitsPerSample == 32 && (valid == 24 || valid == 32)) format = SND_PCM_FORMAT_S32_LE;
  } else if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
    if (wave.wBitsPerSample == 32 && valid == 32) format = SND_PCM_FORMAT_FLOAT_LE;
  }
  if (format == SND_PCM_FORMAT_UNKNOWN) return ERROR_NO_MATCH;
  bool inRange = false;
  for (const KSDATARANGE_AUDIO& r : APin.DataRanges) {
    if (r.DataRange.MajorFormat != KSDATAFORMAT_TYPE_AUDIO || r.DataRange.SubFormat != sub) continue;
    inRange = inRange || (wave.nChannels <= r.MaximumChannels && valid >= r.MinimumBitsPerSample &&
                          valid <= r.MaximumBitsPerSample && wave.nSamplesPerSec >= r.MinimumSampleFrequency &&
                          wave.nSamplesPerSec <= r.MaximumSampleFrequency);
  }
  if (!inRange) return ERROR_NO_MATCH;
  AFormat.Format = format;
  AFormat.SubFormat = sub;
  AFormat.Channels = wave.nChannels;
  AFormat.Rate = wave.nSamplesPerSec;
  AFormat.ValidBits = valid;
  AFormat.BlockAlign = wave.nBlockAlign;
  return ERROR_SUCCESS;
}

struct TKsAlsaPin_Queued {
  IRef<IKsIo> Io;
  KSSTREAM_HEADER* Header = nullptr;
  // Bytes of the header's data moved so far.
  uint32_t Offset = 0;
};

// The allocator of a pin: it only reports the framing it was made with;
// the client allocates the stream buffer itself.
class TKsAlsaPinAllocator final : public TKsObjectRefusing {
public:
  explicit TKsAlsaPinAllocator(const KSALLOCATOR_FRAMING& AFraming) : FFraming(AFraming) {}

  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override {
    AReturned = 0;
    const TKsIoRequest& request = AIo->RequestGet();
    if (request.Input == nullptr || request.InputSize < sizeof(KSPROPERTY)) return ERROR_INVALID_PARAMETER;
    const auto property = KsRead<KSPROPERTY>(request.Input);
    if (property.Flags & KSPROPERTY_TYPE_SETSUPPORT)
      return property.Set == KSPROPSETID_StreamAllocator ? ERROR_SUCCESS : ERROR_NOT_FOUND;
    if (property.Set != KSPROPSETID_StreamAllocator || property.Id != KSPROPERTY_STREAMALLOCATOR_STATUS ||
        !KsPropertyIsGet(property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY))
      return ERROR_NOT_FOUND;
    const KSSTREAMALLOCATOR_STATUS status{FFraming, 0, 0};
    return KsAnswer(request, &status, sizeof(status), AReturned);
  }

private:
  const KSALLOCATOR_FRAMING FFraming;
};

class TKsAlsaPinObject final : public TKsObjectRefusing {
public:
  TKsAlsaPinObject(std::shared_ptr<const TKsAlsaFilter> AFilter, uint32_t APinId)
      : FFilter(std::move(AFilter)), FPinId(APinId), FPin(FFilter->Pins[APinId]), FRender(!FPin.Capture) {
    FQueue.reserve(CKsAlsaPin_QueuedMax);
  }
  ~TKsAlsaPinObject() override { Shutdown(); }

  // Opens the PCM with the format at AFormat; ERROR_SUCCESS or the error.
  uint32_t Open(const uint8_t* AFormat, uint32_t AFormatSize);
  void StatisticsGet(TKsAlsaPinStatistics& AStatistics);

  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) override {
    if (AFraming.Frames == 0 || AFraming.FrameSize == 0) return ERROR_INVALID_PARAMETER;
    AAllocator = MakeRef<TKsAlsaPinAllocator>(AFraming);
    return ERROR_SUCCESS;
  }
  void Cancel(IKsIo* AIo) override;
  void Closed() override { Shutdown(); }

private:
  // hw_params and sw_params for AFormat (the PCM is open); leaves the PCM
  // in SETUP. An ALSA errno on failure.
  int ParamsSet(const TKsAlsaPin_Format& AFormat);
  uint32_t StateChange(uint32_t AState);
  uint32_t ConnectionProperty(const TKsIoRequest& ARequest, const KSPROPERTY& AProperty, uint32_t& AReturned);
  uint32_t PositionAnswer(const TKsIoRequest& ARequest, uint32_t& AReturned);
  KSALLOCATOR_FRAMING FramingGet() const;

  void Shutdown();
  void Wake();
  void WorkerRun();
  // One step of the worker under FLock: true when it moved something (so
  // it goes on at once), false when it must wait; AWaitPcm tells whether
  // the PCM's descriptors are worth waiting on.
  bool WorkRender(bool& AWaitPcm);
  bool WorkCapture(bool& AWaitPcm);
  // An xrun: recover, count it, and for capture mark the next header.
  bool XrunRecover(int AError);
  // The PCM is gone (unplugged, suspended): every pending request fails.
  void PcmFail(int AError);
  void Complete(size_t AIndex, uint32_t AError, uint32_t ABytes);
  void QueueCancel(uint32_t AError);

  const std::shared_ptr<const TKsAlsaFilter> FFilter;
  const uint32_t FPinId;
  const TKsAlsaPin& FPin;
  const bool FRender;

  std::mutex FLock;
  snd_pcm_t* FPcm = nullptr;
  std::vector<uint8_t> FFormatBytes;
  TKsAlsaPin_Format FFormat;
  snd_pcm_uframes_t FPeriod = 0;
  snd_pcm_uframes_t FBuffer = 0;
  bool FCanPause = false;
  uint32_t FState = CKsAlsaPin_StateStop;
  // snd_pcm_pause(1) holds the PCM (RUN -> PAUSE where it can pause).
  bool FPaused = false;
  // The PCM failed for good (ENODEV, ESTRPIPE): requests answer not ready.
  bool FFailed = false;
  KSPRIORITY FPriority{KSPRIORITY_NORMAL, 1};
  std::vector<TKsAlsaPin_Queued> FQueue;
  // Bytes moved between the PCM and the headers since the pin left STOP.
  uint64_t FBytesMoved = 0;
  // A capture pin lost frames: the next header it starts says so.
  bool FDiscontinuity = false;
  uint64_t FXruns = 0;
  // The render ring was seen empty while running (one count per dry spell).
  bool FRenderDry = false;

  // Step times of the worker in microseconds (the last bin holds the
  // longer ones), sized at open: a step records without allocating.
  std::vector<uint32_t> FStepHistogram;
  std::vector<uint32_t> FStepCpuHistogram;
  uint64_t FSteps = 0;
  uint64_t FStepNanoseconds = 0;
  uint64_t FStepCpuNanoseconds = 0;
  uint64_t FDiscontinuityMarks = 0;

  int FWakeFd = -1;
  std::vector<pollfd> FPollFds;
  std::thread FWorker;
  bool FQuit = false;
  bool FShutdown = false;
  // Frames the last step that moved nothing lacked (0: not known).
  uint64_t FWaitFrames = 0;
};

int TKsAlsaPinObject::ParamsSet(const TKsAlsaPin_Format& AFormat) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_sw_params_alloca(&sw);
  int rc = snd_pcm_hw_params_any(FPcm, hw);
  if (rc < 0) return rc;
  // Plugins that cannot turn resampling off refuse the call; the rate is
  // still set exactly below.
  snd_pcm_hw_params_set_rate_resample(FPcm, hw, 0);
  if ((rc = snd_pcm_hw_params_set_access(FPcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return rc;
  // A depth inside the plain range that the device does not carry.
  if (snd_pcm_hw_params_test_format(FPcm, hw, AFormat.Format) < 0) return -EINVAL;
  if ((rc = snd_pcm_hw_params_set_format(FPcm, hw, AFormat.Format)) < 0) return rc;
  if ((rc = snd_pcm_hw_params_set_channels(FPcm, hw, AFormat.Channels)) < 0) return rc;
  if ((rc = snd_pcm_hw_params_set_rate(FPcm, hw, AFormat.Rate, 0)) < 0) return rc;
  snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(AFormat.Rate * CKsAlsaPin_PeriodMs / 1000, 16);
  int dir = 0;
  if ((rc = snd_pcm_hw_params_set_period_size_near(FPcm, hw, &period, &dir)) < 0) return rc;
  snd_pcm_uframes_t buffer = period * (FRender ? CKsAlsaPin_Periods : CKsAlsaPin_CapturePeriods);
  if ((rc = snd_pcm_hw_params_set_buffer_size_near(FPcm, hw, &buffer)) < 0) return rc;
  if ((rc = snd_pcm_hw_params(FPcm, hw)) < 0) return rc;
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  FCanPause = snd_pcm_hw_params_can_pause(hw) != 0;

  if ((rc = snd_pcm_sw_params_current(FPcm, sw)) < 0) return rc;
  snd_pcm_uframes_t boundary = 0;
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  // Only RUN starts the PCM: a render ring filled in PAUSE stays still.
  if ((rc = snd_pcm_sw_params_set_start_threshold(FPcm, sw, boundary)) < 0) return rc;
  if ((rc = snd_pcm_sw_params_set_stop_threshold(FPcm, sw, buffer)) < 0) return rc;
  if ((rc = snd_pcm_sw_params_set_avail_min(FPcm, sw, period)) < 0) return rc;
  if ((rc = snd_pcm_sw_params(FPcm, sw)) < 0) return rc;
  FPeriod = period;
  FBuffer = buffer;
  return 0;
}

uint32_t TKsAlsaPinObject::Open(const uint8_t* AFormat, uint32_t AFormatSize) {
  TKsAlsaPin_Format format;
  const uint32_t check = KsAlsaPin_FormatParse(FPin, AFormat, AFormatSize, format);
  if (check != ERROR_SUCCESS) return check;
  // A plugin PCM may start threads of its own (the pulse plugin's client
  // main loop, whose lock every call on the PCM takes). They inherit the
  // opening thread's scheduling, so they are started in the audio class:
  // else a busy machine preempts them while they hold that lock and the
  // worker waits behind them.
  const TRealtimeScheduling scheduling = RealtimeSchedulingGet();
  RealtimeClassApply(TRealtimeClass::Audio);
  int rc = snd_pcm_open(&FPcm, FPin.PcmName.c_str(), FRender ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                        SND_PCM_NONBLOCK);
  RealtimeSchedulingRestore(scheduling);
  if (rc < 0) {
    FPcm = nullptr;
    return KsAlsaErrnoToWin32(rc);
  }
  rc = ParamsSet(format);
  if (rc < 0) return KsAlsaErrnoToWin32(rc);
  snd_pcm_drop(FPcm);
  FFormat = format;
  FFormatBytes.assign(AFormat, AFormat + KsRead<KSDATAFORMAT>(AFormat).FormatSize);

  const int count = snd_pcm_poll_descriptors_count(FPcm);
  if (count < 0) return KsAlsaErrnoToWin32(count);
  FPollFds.assign(size_t(count) + 1, pollfd{});
  FStepHistogram.assign(CKsAlsaPin_HistogramBins, 0);
  FStepCpuHistogram.assign(CKsAlsaPin_HistogramBins, 0);
  FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWakeFd < 0) return ERROR_NO_SYSTEM_RESOURCES;
  try {
    FWorker = std::thread([this] { WorkerRun(); });
  } catch (...) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  return ERROR_SUCCESS;
}

void TKsAlsaPinObject::Shutdown() {
  {
    std::lock_guard guard(FLock);
    if (FShutdown) return;
    FShutdown = true;
    FQuit = true;
    QueueCancel(ERROR_OPERATION_ABORTED);
  }
  Wake();
  if (FWorker.joinable()) FWorker.join();
  std::lock_guard guard(FLock);
  if (FPcm != nullptr) {
    snd_pcm_drop(FPcm);
    snd_pcm_close(FPcm);
    FPcm = nullptr;
  }
  if (FWakeFd >= 0) close(FWakeFd);
  FWakeFd = -1;
}

void TKsAlsaPinObject::Wake() {
  if (FWakeFd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof(one));
}

// ---------------------------------------------------------------------------
// Completions (under FLock).

void TKsAlsaPinObject::Complete(size_t AIndex, uint32_t AError, uint32_t ABytes) {
  IRef<IKsIo> io = std::move(FQueue[AIndex].Io);
  FQueue.erase(FQueue.begin() + static_cast<ptrdiff_t>(AIndex));
  io->Complete(AError, ABytes);
}

void TKsAlsaPinObject::QueueCancel(uint32_t AError) {
  while (!FQueue.empty()) Complete(0, AError, 0);
}

void TKsAlsaPinObject::Cancel(IKsIo* AIo) {
  std::lock_guard guard(FLock);
  for (size_t i = 0; i < FQueue.size(); ++i)
    if (FQueue[i].Io.get() == AIo) {
      Complete(i, ERROR_OPERATION_ABORTED, 0);
      return;
    }
}

void TKsAlsaPinObject::PcmFail(int AError) {
  FFailed = true;
  // Gone (unplugged, suspended) is "not ready"; what else breaks a stream
  // (the server dropped it: EIO) answers its own code.
  QueueCancel(AError == -ESTRPIPE || AError == -ENODEV || AError == -EBADFD ? ERROR_NOT_READY
                                                                             : KsAlsaErrnoToWin32(AError));
}

bool TKsAlsaPinObject::XrunRecover(int AError) {
  if (AError == -EINTR || AError == -EAGAIN) return true;  // again at once
  if (AError != -EPIPE) {
    PcmFail(AError);
    return false;
  }
  ++FXruns;
  if (!FRender) FDiscontinuity = true;
  const int rc = snd_pcm_recover(FPcm, AError, 1);
  if (rc < 0) {
    PcmFail(rc);
    return false;
  }
  // A capture PCM runs on at once; a render PCM starts again once its ring
  // holds something (WorkRender).
  if (!FRender && FState == CKsAlsaPin_StateRun) {
    const int start = snd_pcm_start(FPcm);
    if (start < 0) {
      PcmFail(start);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The worker.

bool TKsAlsaPinObject::WorkRender(bool& AWaitPcm) {
  AWaitPcm = false;
  if (FFailed || (FState != CKsAlsaPin_StatePause && FState != CKsAlsaPin_StateRun) || FPaused) return false;
  // A hardware ring prefilled in PAUSE waits for snd_pcm_start. A sound
  // server's stream does not: it starts playing by itself once its
  // prebuffer is full, start threshold or not. So a plugin PCM is written
  // from RUN on only.
  if (FState == CKsAlsaPin_StatePause && !FPin.Hardware) return false;
  const snd_pcm_state_t pcmState = snd_pcm_state(FPcm);
  const bool running = pcmState == SND_PCM_STATE_RUNNING;
  if (FQueue.empty()) {
    // Nothing more to write: a RUN pin whose ring holds the last of the
    // stream starts it rather than waiting for a full ring.
    if (FState == CKsAlsaPin_StateRun && pcmState == SND_PCM_STATE_PREPARED) {
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(FPcm, &delay) == 0 && delay > 0) {
        const int rc = snd_pcm_start(FPcm);
        if (rc < 0) return XrunRecover(rc);
      }
    }
    return false;
  }
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(FPcm);
  if (avail < 0) return XrunRecover(static_cast<int>(avail));
  // A running ring that emptied underran, whether or not the plugin says
  // so (the pulse plugin keeps the server's stream going and reports
  // nothing): counted, the stream goes on.
  if (running && snd_pcm_uframes_t(avail) + 1 >= FBuffer) {
    if (!FRenderDry) ++FXruns;
    FRenderDry = true;
  } else {
    FRenderDry = false;
  }
  TKsAlsaPin_Queued& q = FQueue.front();
  const uint32_t usable = q.Header->DataUsed / FFormat.BlockAlign * FFormat.BlockAlign;
  if (q.Offset >= usable) {
    Complete(0, ERROR_SUCCESS, q.Header->DataUsed);
    return true;
  }
  const auto frames = static_cast<snd_pcm_uframes_t>(
      std::min<snd_pcm_sframes_t>({avail, snd_pcm_sframes_t(FPeriod), snd_pcm_sframes_t((usable - q.Offset) / FFormat.BlockAlign)}));
  if (frames == 0) {
    if (FState == CKsAlsaPin_StateRun && !running) {
      const int rc = snd_pcm_start(FPcm);
      if (rc < 0) return XrunRecover(rc);
      return true;
    }
    // The ring is full: wait for room (a prefilled PAUSE ring waits for RUN).
    AWaitPcm = running;
    return false;
  }
  const snd_pcm_sframes_t written = snd_pcm_writei(FPcm, static_cast<const uint8_t*>(q.Header->Data) + q.Offset, frames);
  if (written == -EAGAIN) {
    AWaitPcm = running;
    return false;
  }
  if (written < 0) return XrunRecover(static_cast<int>(written));
  q.Offset += static_cast<uint32_t>(written) * FFormat.BlockAlign;
  FBytesMoved += uint64_t(written) * FFormat.BlockAlign;
  if (q.Offset >= usable) Complete(0, ERROR_SUCCESS, q.Header->DataUsed);
  // A RUN pin that is not running yet (a plugin PCM, or after a recovery)
  // starts once its ring is full or the queue ran dry (above): a sound
  // server that starts on less underruns at once and drops what comes late.
  return true;
}

bool TKsAlsaPinObject::WorkCapture(bool& AWaitPcm) {
  AWaitPcm = false;
  if (FFailed || FState != CKsAlsaPin_StateRun || FPaused || FQueue.empty()) return false;
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(FPcm);
  if (avail < 0) return XrunRecover(static_cast<int>(avail));
  // A ring that filled up while nobody read lost frames, whether or not
  // the plugin calls it an xrun: the pulse plugin, for one, holds its ring
  // a frame short of full and lets the server drop what comes after.
  if (snd_pcm_uframes_t(avail) + 1 >= FBuffer && snd_pcm_state(FPcm) == SND_PCM_STATE_RUNNING) {
    snd_pcm_drop(FPcm);
    return XrunRecover(-EPIPE);
  }
  TKsAlsaPin_Queued& q = FQueue.front();
  const uint32_t extent = q.Header->FrameExtent / FFormat.BlockAlign * FFormat.BlockAlign;
  if (q.Offset >= extent) {
    Complete(0, ERROR_SUCCESS, q.Header->DataUsed);
    return true;
  }
  const uint32_t want = std::min<uint32_t>(uint32_t(FPeriod), (extent - q.Offset) / FFormat.BlockAlign);
  if (snd_pcm_uframes_t(avail) < want) {
    AWaitPcm = true;
    FWaitFrames = want - uint32_t(avail);
    return false;
  }
  const snd_pcm_sframes_t read = snd_pcm_readi(FPcm, static_cast<uint8_t*>(q.Header->Data) + q.Offset, want);
  if (read == -EAGAIN) {
    AWaitPcm = true;
    return false;
  }
  if (read < 0) return XrunRecover(static_cast<int>(read));
  if (q.Offset == 0 && FDiscontinuity) {
    q.Header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    FDiscontinuity = false;
    ++FDiscontinuityMarks;
  }
  q.Offset += static_cast<uint32_t>(read) * FFormat.BlockAlign;
  q.Header->DataUsed = q.Offset;
  FBytesMoved += uint64_t(read) * FFormat.BlockAlign;
  if (q.Offset >= extent) Complete(0, ERROR_SUCCESS, q.Header->DataUsed);
  return true;
}

void TKsAlsaPinObject::WorkerRun() {
  RealtimeClassApply(TRealtimeClass::Audio);
  const int timeout = int(CKsAlsaPin_PeriodMs * 4);
  // The PCM's descriptors said ready and the step after found too little:
  // the pulse plugin, for one, keeps its descriptor readable while its
  // ring holds less than a period. The worker then sleeps for the frames
  // it misses instead of polling the descriptors again, which would spin
  // (and an audio-class thread that spins gets the whole class throttled).
  bool pcmSpurious = false;
  for (;;) {
    bool waitPcm = false;
    nfds_t count = 1;
    int wait = -1;
    {
      std::lock_guard guard(FLock);
      // The wait for the lock is not the worker's: a state change holds it
      // while the PCM is set up anew.
      const int64_t start = KsAlsaPin_Now(CLOCK_MONOTONIC);
      const int64_t startCpu = KsAlsaPin_Now(CLOCK_THREAD_CPUTIME_ID);
      if (FQuit) return;
      FWaitFrames = 0;
      const bool moved = FRender ? WorkRender(waitPcm) : WorkCapture(waitPcm);
      if (moved) {
        const int64_t took = KsAlsaPin_Now(CLOCK_MONOTONIC) - start;
        const int64_t tookCpu = KsAlsaPin_Now(CLOCK_THREAD_CPUTIME_ID) - startCpu;
        ++FSteps;
        FStepNanoseconds += uint64_t(took);
        FStepCpuNanoseconds += uint64_t(tookCpu);
        ++FStepHistogram[size_t(std::min<int64_t>(took / 1000, CKsAlsaPin_HistogramBins - 1))];
        ++FStepCpuHistogram[size_t(std::min<int64_t>(tookCpu / 1000, CKsAlsaPin_HistogramBins - 1))];
        pcmSpurious = false;
        continue;
      }
      FPollFds[0] = pollfd{FWakeFd, POLLIN, 0};
      if (waitPcm && pcmSpurious) {
        // Until the missing frames are due (a period when unknown).
        const uint64_t frames = FWaitFrames != 0 ? FWaitFrames : FPeriod;
        wait = int(std::max<uint64_t>(1, (frames * 1000 + FFormat.Rate - 1) / std::max<uint32_t>(FFormat.Rate, 1)));
      } else if (waitPcm) {
        wait = timeout;
        const int n = snd_pcm_poll_descriptors(FPcm, FPollFds.data() + 1, unsigned(FPollFds.size() - 1));
        if (n > 0) count += nfds_t(n);
      }
    }
    const int rc = poll(FPollFds.data(), count, wait);
    if (rc < 0 && errno != EINTR) {
      // The worker cannot wait any more: what is queued, and what would be,
      // fails instead of waiting for ever.
      std::lock_guard guard(FLock);
      FFailed = true;
      QueueCancel(ERROR_NOT_READY);
      return;
    }
    if (FPollFds[0].revents & POLLIN) {
      uint64_t value = 0;
      [[maybe_unused]] const ssize_t n = read(FWakeFd, &value, sizeof(value));
    }
    pcmSpurious = false;
    if (count > 1) {
      // The plugin's descriptors may need their events taken to quieten.
      std::lock_guard guard(FLock);
      unsigned short revents = 0;
      if (!FQuit) snd_pcm_poll_descriptors_revents(FPcm, FPollFds.data() + 1, unsigned(count - 1), &revents);
      pcmSpurious = revents != 0 || (rc > 0 && (FPollFds[0].revents & POLLIN) == 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Requests.

uint32_t TKsAlsaPinObject::Stream(IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  const TKsIoRequest& request = AIo->RequestGet();
  std::lock_guard guard(FLock);
  if ((request.IoControlCode == IOCTL_KS_WRITE_STREAM) != FRender) return ERROR_INVALID_FUNCTION;
  if (FState == CKsAlsaPin_StateStop || FFailed || FShutdown) return ERROR_NOT_READY;
  if (request.Output == nullptr || request.OutputSize < sizeof(KSSTREAM_HEADER)) return ERROR_INVALID_PARAMETER;
  auto* header = static_cast<KSSTREAM_HEADER*>(request.Output);
  if (header->Size < sizeof(KSSTREAM_HEADER) || header->Size > request.OutputSize) return ERROR_INVALID_PARAMETER;
  if (FRender && header->DataUsed > header->FrameExtent) return ERROR_INVALID_PARAMETER;
  if ((FRender ? header->DataUsed : header->FrameExtent) > 0 && header->Data == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (FQueue.size() >= CKsAlsaPin_QueuedMax) return ERROR_NO_SYSTEM_RESOURCES;
  if (!FRender) {
    header->DataUsed = 0;
    header->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
  }
  FQueue.push_back(TKsAlsaPin_Queued{IRef<IKsIo>(AIo), header, 0});
  Wake();
  return ERROR_IO_PENDING;
}

uint32_t TKsAlsaPinObject::StateChange(uint32_t AState) {
  const uint32_t old = FState;
  if (AState == old) return ERROR_SUCCESS;
  int rc = 0;
  switch (AState) {
    case CKsAlsaPin_StateStop:
      snd_pcm_drop(FPcm);
      QueueCancel(ERROR_OPERATION_ABORTED);
      FPaused = false;
      FFailed = false;
      FBytesMoved = 0;
      FDiscontinuity = false;
      break;
    case CKsAlsaPin_StateAcquire:
      if (old != CKsAlsaPin_StateStop) snd_pcm_drop(FPcm);
      FPaused = false;
      rc = snd_pcm_prepare(FPcm);
      break;
    case CKsAlsaPin_StatePause:
      if (old == CKsAlsaPin_StateRun) {
        if (FCanPause && snd_pcm_state(FPcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(FPcm, 1) == 0) {
          FPaused = true;
        } else {
          // No pause here: what the ring held is given up, and a render
          // pin fills it again from the headers still queued.
          snd_pcm_drop(FPcm);
          rc = snd_pcm_prepare(FPcm);
        }
      } else if (old == CKsAlsaPin_StateStop) {
        rc = snd_pcm_prepare(FPcm);
      }
      break;
    case CKsAlsaPin_StateRun:
      if (FPaused) {
        // A PCM that stays paused stays marked so: the next RUN tries again.
        rc = snd_pcm_pause(FPcm, 0);
        if (rc == 0) FPaused = false;
      } else if (!FPin.Hardware) {
        // A sound server's stream keeps time from the moment it is set up
        // (prepare), played or not, and drops what is written for a moment
        // already past; so the stream is set up anew here and its ring
        // filled at once by the worker, which starts it (see WorkRender).
        snd_pcm_drop(FPcm);
        rc = snd_pcm_prepare(FPcm);
        if (rc == 0 && !FRender) rc = snd_pcm_start(FPcm);
      } else {
        if (old == CKsAlsaPin_StateStop) rc = snd_pcm_prepare(FPcm);
        if (rc == 0 && snd_pcm_state(FPcm) == SND_PCM_STATE_PREPARED) {
          snd_pcm_sframes_t delay = 0;
          // A render ring that is still empty starts once the worker put
          // something in, so that RUN is no instant underrun.
          if (!FRender || (snd_pcm_delay(FPcm, &delay) == 0 && delay > 0)) rc = snd_pcm_start(FPcm);
        }
      }
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  if (rc < 0) return KsAlsaErrnoToWin32(rc);
  FState = AState;
  if (AState == CKsAlsaPin_StateRun && FRender && !FPin.Hardware) {
    // The new stream's ring is filled now, before the server's time has
    // moved on; WorkRender starts it once full.
    bool waitPcm = false;
    while (WorkRender(waitPcm)) {
    }
  }
  Wake();
  return ERROR_SUCCESS;
}

KSALLOCATOR_FRAMING TKsAlsaPinObject::FramingGet() const {
  KSALLOCATOR_FRAMING framing{};
  framing.OptionsFlags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
  framing.PoolType = NonPagedPool;
  // Three parts: one the PCM is taking, one queued behind it, one the
  // client is filling.
  framing.Frames = 3;
  framing.FrameSize = static_cast<uint32_t>(FPeriod) * FFormat.BlockAlign;
  framing.FileAlignment = 0;
  return framing;
}

uint32_t TKsAlsaPinObject::ConnectionProperty(const TKsIoRequest& ARequest, const KSPROPERTY& AProperty,
                                              uint32_t& AReturned) {
  const uint32_t flags = AProperty.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  switch (AProperty.Id) {
    case KSPROPERTY_CONNECTION_STATE:
      if (KsPropertyIsGet(flags)) return KsAnswer(ARequest, &FState, sizeof(FState), AReturned);
      if (flags == KSPROPERTY_TYPE_SET) {
        if (ARequest.Output == nullptr) return ERROR_INVALID_PARAMETER;
        if (ARequest.OutputSize < sizeof(uint32_t)) return ERROR_INSUFFICIENT_BUFFER;
        return StateChange(KsRead<uint32_t>(ARequest.Output));
      }
      return ERROR_NOT_FOUND;
    case KSPROPERTY_CONNECTION_DATAFORMAT:
      if (KsPropertyIsGet(flags))
        return KsAnswer(ARequest, FFormatBytes.data(), static_cast<uint32_t>(FFormatBytes.size()), AReturned);
      if (flags == KSPROPERTY_TYPE_SET) {
        const auto* data = static_cast<const uint8_t*>(ARequest.Output);
        TKsAlsaPin_Format format;
        const uint32_t check = KsAlsaPin_FormatParse(FPin, data, ARequest.OutputSize, format);
        if (check != ERROR_SUCCESS) return check;
        if (FState != CKsAlsaPin_StateStop) return ERROR_BUSY;
        snd_pcm_drop(FPcm);
        snd_pcm_hw_free(FPcm);
        int rc = ParamsSet(format);
        if (rc < 0) {
          // The old format stays.
          ParamsSet(FFormat);
          return KsAlsaErrnoToWin32(rc);
        }
        FFormat = format;
        FFormatBytes.assign(data, data + KsRead<KSDATAFORMAT>(data).FormatSize);
        return ERROR_SUCCESS;
      }
      return ERROR_NOT_FOUND;
    case KSPROPERTY_CONNECTION_ALLOCATORFRAMING: {
      if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
      const KSALLOCATOR_FRAMING framing = FramingGet();
      return KsAnswer(ARequest, &framing, sizeof(framing), AReturned);
    }
    case KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX: {
      if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
      // One item: the client may choose its header size between a frame
      // and the whole ring, in whole frames.
      const KSALLOCATOR_FRAMING framing = FramingGet();
      KSALLOCATOR_FRAMING_EX ex{};
      ex.CountItems = 1;
      ex.OutputCompression = {1, 1, 0};
      KS_FRAMING_ITEM& item = ex.FramingItem[0];
      item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
      item.Frames = framing.Frames;
      item.FileAlignment = 0;
      const uint32_t maximum = static_cast<uint32_t>(FBuffer) * FFormat.BlockAlign;
      item.PhysicalRange = {FFormat.BlockAlign, maximum, FFormat.BlockAlign};
      item.FramingRange.Range = {framing.FrameSize, maximum, FFormat.BlockAlign};
      return KsAnswer(ARequest, &ex, sizeof(ex), AReturned);
    }
    case KSPROPERTY_CONNECTION_PRIORITY:
      if (KsPropertyIsGet(flags)) return KsAnswer(ARequest, &FPriority, sizeof(FPriority), AReturned);
      if (flags == KSPROPERTY_TYPE_SET) {
        if (ARequest.Output == nullptr) return ERROR_INVALID_PARAMETER;
        if (ARequest.OutputSize < sizeof(KSPRIORITY)) return ERROR_INSUFFICIENT_BUFFER;
        FPriority = KsRead<KSPRIORITY>(ARequest.Output);
        return ERROR_SUCCESS;
      }
      return ERROR_NOT_FOUND;
    default:
      return ERROR_NOT_FOUND;
  }
}

uint32_t TKsAlsaPinObject::PositionAnswer(const TKsIoRequest& ARequest, uint32_t& AReturned) {
  // The bytes the PCM has played (render) or captured (capture) since the
  // pin left STOP, and the bytes the queued headers reach to, as the
  // virtual card counts them for block pins.
  snd_pcm_sframes_t delay = 0;
  if (FState != CKsAlsaPin_StateStop && snd_pcm_delay(FPcm, &delay) < 0) delay = 0;
  const int64_t delayBytes = int64_t(std::max<snd_pcm_sframes_t>(delay, 0)) * FFormat.BlockAlign;
  uint64_t queued = 0;
  for (const TKsAlsaPin_Queued& q : FQueue) {
    const uint32_t size =
        FRender ? q.Header->DataUsed : q.Header->FrameExtent / FFormat.BlockAlign * FFormat.BlockAlign;
    queued += size > q.Offset ? size - q.Offset : 0;
  }
  KSAUDIO_POSITION position{};
  if (FRender) {
    position.PlayOffset = FBytesMoved > uint64_t(delayBytes) ? FBytesMoved - uint64_t(delayBytes) : 0;
    position.WriteOffset = FBytesMoved + queued;
  } else {
    position.PlayOffset = FBytesMoved + uint64_t(delayBytes);
    position.WriteOffset = FBytesMoved + queued;
  }
  return KsAnswer(ARequest, &position, sizeof(position), AReturned);
}

uint32_t TKsAlsaPinObject::Property(IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  const TKsIoRequest& request = AIo->RequestGet();
  if (request.Input == nullptr || request.InputSize < sizeof(KSPROPERTY)) return ERROR_INVALID_PARAMETER;
  const auto property = KsRead<KSPROPERTY>(request.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  std::lock_guard guard(FLock);
  if (FShutdown) return ERROR_NOT_READY;
  // No real-time interface: the client streams in block mode (see above).
  if (property.Set == KSPROPSETID_RtAudio) return ERROR_NOT_FOUND;
  if (flags & KSPROPERTY_TYPE_SETSUPPORT) {
    const TGUID sets[] = {KSPROPSETID_Connection, KSPROPSETID_Audio};
    if (property.Set == TGUID{}) return KsAnswer(request, sets, sizeof(sets), AReturned);
    return std::find(std::begin(sets), std::end(sets), property.Set) != std::end(sets) ? ERROR_SUCCESS
                                                                                        : ERROR_NOT_FOUND;
  }
  if (property.Set == KSPROPSETID_Connection) return ConnectionProperty(request, property, AReturned);
  if (property.Set == KSPROPSETID_Audio && request.InputSize < sizeof(KSP_NODE) &&
      property.Id == KSPROPERTY_AUDIO_POSITION && KsPropertyIsGet(flags))
    return PositionAnswer(request, AReturned);
  return ERROR_NOT_FOUND;
}

void TKsAlsaPinObject::StatisticsGet(TKsAlsaPinStatistics& AStatistics) {
  std::lock_guard guard(FLock);
  AStatistics = TKsAlsaPinStatistics{};
  AStatistics.Steps = FSteps;
  AStatistics.Xruns = FXruns;
  AStatistics.Discontinuities = FDiscontinuityMarks;
  AStatistics.PeriodSeconds = FFormat.Rate != 0 ? double(FPeriod) / FFormat.Rate : 0.0;
  if (FSteps == 0) return;
  AStatistics.StepMeanSeconds = double(FStepNanoseconds) / double(FSteps) * 1e-9;
  AStatistics.StepCpuMeanSeconds = double(FStepCpuNanoseconds) / double(FSteps) * 1e-9;
  AStatistics.Step999Seconds = KsAlsaPin_Percentile999(FStepHistogram, FSteps);
  AStatistics.StepCpu999Seconds = KsAlsaPin_Percentile999(FStepCpuHistogram, FSteps);
}

}  // namespace

bool KsAlsaPinStatisticsGet(IKsObject* APin, TKsAlsaPinStatistics& AStatistics) {
  auto* pin = dynamic_cast<TKsAlsaPinObject*>(APin);
  if (pin == nullptr) return false;
  pin->StatisticsGet(AStatistics);
  return true;
}

uint32_t KsAlsaPinCreate(std::shared_ptr<const TKsAlsaFilter> AFilter, const KSPIN_CONNECT* AConnect,
                         uint32_t AConnectSize, uint32_t, IRef<IKsObject>& APin) {
  if (!AFilter || AConnect == nullptr || AConnectSize < sizeof(KSPIN_CONNECT)) return ERROR_INVALID_PARAMETER;
  const auto connect = KsRead<KSPIN_CONNECT>(AConnect);
  if (connect.PinId >= AFilter->Pins.size()) return ERROR_NOT_FOUND;
  const TKsAlsaPin& pin = AFilter->Pins[connect.PinId];
  if (pin.Communication != KSPIN_COMMUNICATION_SINK || pin.PcmName.empty()) return ERROR_NOT_SUPPORTED;
  if (connect.Interface.Set != KSINTERFACESETID_Standard || connect.Interface.Id != KSINTERFACE_STANDARD_STREAMING)
    return ERROR_NO_MATCH;
  auto object = MakeRef<TKsAlsaPinObject>(AFilter, connect.PinId);
  const uint32_t error = object->Open(reinterpret_cast<const uint8_t*>(AConnect) + sizeof(KSPIN_CONNECT),
                                      AConnectSize - uint32_t(sizeof(KSPIN_CONNECT)));
  if (error != ERROR_SUCCESS) return error;
  APin = object;
  return ERROR_SUCCESS;
}

}  // namespace kyx
