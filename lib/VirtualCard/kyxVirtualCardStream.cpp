// The virtual card's streaming: sample clock, block and real-time DMA,
// allocators, position, latency, and the samples' way through the path
// nodes and the device under test.

#include "lib/VirtualCard/kyxVirtualCardStream.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/RealtimeThread.h"

namespace kyx {

namespace {

// Moves the card's samples in steps of one sample clock, which ClockAdvance drives by hand and a
// thread waking each millisecond drives from the real clock through ClockTick. Both reach DmaRun
// and DmaStep, where running render pins are converted to doubles, scaled, mixed and sent through
// the model or a plain copy to the capture pins. A pin moves data only after it took a format and
// left STOP, as PinStateChange builds what the DMA uses. FLock guards the shared state,
// FDeferredRunLock is taken before it, and completions and signals are left in lists for
// DeferredRun, called outside FLock.
constexpr int64_t CkyxVCS_TickNs = 1000000;

// The frame the real clock has reached at counter time ANow (ns), having
// been at AStartFrame at AStart.
uint64_t kyxVirtualCard_RealClockFrame(uint64_t AStartFrame, int64_t AStart, uint32_t ARate, int64_t ANow) {
  // A counter time before the start would give a negative difference, which the unsigned result
  // turns into a huge frame number.
  if (ANow <= AStart) return AStartFrame;
  // The product is taken in 128 bits: at 192000 Hz a 64-bit one would overflow after about 13
  // hours. The division rounds down, so at 44100 Hz 1 ms gives 44 frames and 10 ms gives 441.
  // Counting from the fixed start keeps these roundings from adding up.
  return AStartFrame + static_cast<uint64_t>(static_cast<__int128>(ANow - AStart) * ARate / 1000000000);
}

}  // namespace

// Finds the signal behind the event handle of a request that registers a notification event, and
// gives null for every other request. The size is compared before the read, so a short input is
// never read as the larger record.
IRef<IKsEventSignal> kyxVirtualCard_RtEventLookup(const TKsIoRequest& ARequest) {
  if (ARequest.IoControlCode != IOCTL_KS_PROPERTY || ARequest.Input == nullptr ||
      ARequest.InputSize < sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY))
    return nullptr;
  const auto request = KsRead<KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY>(ARequest.Input);
  if (request.Property.Set != KSPROPSETID_RtAudio ||
      request.Property.Id != KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT)
    return nullptr;
  return KsEventSignalGet(request.NotificationEvent);
}

// ---------------------------------------------------------------------------
// The card thread of the real clock.

class TkyxVirtualCardClockThread : public TThread {
public:
  // The alarm starts at the farthest possible time, so it is not due before Execute sets the first
  // deadline.
  explicit TkyxVirtualCardClockThread(TkyxVirtualCard* ACard)
      : FCard(ACard), FClock(ClockServiceGet()), FAlarm(FClock->AlarmCreate(INT64_MAX)) {
    NameSet("kyx vcard clock");
    RealtimeClassSet(TRealtimeClass::Audio);
  }
  void Stop() {
    // The flag is set before the event, because the woken thread looks at Terminated to decide
    // whether to leave its loop.
    Terminate();
    FStop.SetEvent();
  }

protected:
  // Takes its start time, start frame and rate once and derives each due frame from them. The rate
  // stays fixed for the life of the thread; a later rate is picked up by the next thread that
  // ClockThreadUpdate starts.
  void Execute() override {
    const int64_t start = FClock->PerformanceCounter();
    uint64_t startFrame = 0;
    uint32_t rate = 0;
    {
      TCriticalSectionGuard guard(FCard->FLock);
      TkyxVirtualCardStreamState& st = *FCard->FStream;
      startFrame = st.ClockFrame;
      rate = st.SampleRate;
      // Published together with the start values so that AudioPinPropertyAnswer computes the
      // clock's present frame with the same formula and numbers as this thread. The pointer is
      // plain: the reference stays with the thread object.
      st.RealClock = FClock.get();
      st.RealClockStart = start;
      st.RealClockStartFrame = startFrame;
      st.RealClockRate = rate;
    }
    int64_t tick = 1;
    while (!Terminated()) {
      // Absolute deadlines: a late wake-up does not move the ones after it.
      FAlarm->Set(start + tick * CkyxVCS_TickNs);
      pollfd fds[2] = {{FAlarm->Handle(), POLLIN, 0}, {FStop.Handle(), POLLIN, 0}};
      const int rc = poll(fds, 2, -1);
      // An interrupted wait counts as a wake-up. This does no harm to the count, since the due
      // frame comes from the time read below and not from the number of wake-ups.
      if (rc < 0 && errno != EINTR) break;
      if (Terminated()) break;
      const int64_t now = FClock->PerformanceCounter();
      FCard->ClockTick(kyxVirtualCard_RealClockFrame(startFrame, start, rate, now));
      FCard->FClockThreadBusy_ns.fetch_add(FClock->PerformanceCounter() - now, std::memory_order_relaxed);
      // Goes to the first deadline still ahead. If tick 5 is served 8.3 ms after the start, the
      // next is max(6, 9) = 9: the missed ticks are skipped, while their frames were already
      // included in the due frame.
      tick = std::max<int64_t>(tick + 1, (now - start) / CkyxVCS_TickNs + 1);
    }
    TCriticalSectionGuard guard(FCard->FLock);
    // Cleared under FLock before the thread object, and with it the clock reference, goes away; a
    // position request from then on reports only the frames already moved.
    FCard->FStream->RealClock = nullptr;
  }

private:
  TkyxVirtualCard* FCard;
  IRef<IClockService> FClock;
  std::unique_ptr<IClockAlarm> FAlarm;
  TEvent FStop{true, false};
};

// ---------------------------------------------------------------------------
// Card set-up and the clock.

void TkyxVirtualCard::StreamInit() {
  // Sizes the line for the widest audio data range, so ranges of 2, 8 and 0xFFFFFFFF channels give
  // 8, and none at all gives 1. Counts from 0x10000 up are passed over, as the 16-bit channel
  // count of a wave format cannot hold them.
  TkyxVirtualCardStreamState& st = *FStream;
  st.ClockMode = FDescription.ClockMode;
  st.DUTDescription = FDescription.DUT;
  uint32_t channels = 1;
  for (const TkyxVirtualCardFilter& filter : FDescription.Filters)
    for (const TkyxVirtualCardPin& pin : filter.Pins)
      for (const TkyxVirtualCardDataRange& range : pin.DataRanges)
        if (range.DataRange.FormatSize >= sizeof(KSDATARANGE_AUDIO) && range.MaximumChannels < 0x10000)
          channels = std::max(channels, range.MaximumChannels);
  st.LineChannels = channels;
  // DmaRun never passes DmaStep more than CkyxVirtualCard_DmaChunk frames, so one chunk per
  // channel is enough for both line buffers.
  st.LineRender.assign(size_t(CkyxVirtualCard_DmaChunk) * channels, 0.0);
  st.LineCapture.assign(size_t(CkyxVirtualCard_DmaChunk) * channels, 0.0);
  st.Gains.assign(channels, 1.0);
  // Reserved ahead because the DMA appends to these lists and must not allocate. Queued headers
  // are capped for the whole card, so one DMA run under FLock cannot complete more than
  // CkyxVirtualCard_QueuedMax of them.
  st.DmaDone.reserve(CkyxVirtualCard_QueuedMax + 16);
  st.DmaSignals.reserve(64);
  st.RetiredIos.reserve(CkyxVirtualCard_QueuedMax);
  st.RetiredSignals.reserve(16);
}

TkyxVirtualCardClockMode TkyxVirtualCard::ClockModeGet() {
  TCriticalSectionGuard guard(FLock);
  return FStream->ClockMode;
}

void TkyxVirtualCard::ClockModeSet(TkyxVirtualCardClockMode AMode) {
  {
    TCriticalSectionGuard guard(FLock);
    FStream->ClockMode = AMode;
  }
  // Called after FLock is released: it may wait for the clock thread to end, and that thread needs
  // FLock to finish.
  ClockThreadUpdate();
}

// Moves the manual clock on in chunks and runs the deferred work after each, so requests completed
// in one chunk are dealt with before the next. FLock is free between chunks, hence the mode is
// checked again each time: a switch to the real clock ends the advance early.
void TkyxVirtualCard::ClockAdvance(uint32_t AFrames) {
  while (AFrames > 0) {
    const uint32_t frames = std::min(AFrames, CkyxVirtualCard_DmaChunk);
    {
      TCriticalSectionGuard run(FDeferredRunLock);
      {
        TCriticalSectionGuard guard(FLock);
        if (FStream->ClockMode != TkyxVirtualCardClockMode::Manual) return;
        DmaRun(frames);
      }
      DeferredRun(true);
    }
    AFrames -= frames;
  }
}

// Catches up to an absolute frame rather than adding a number of frames, so a repeated or late
// call moves nothing twice. The remainder is worked out again under FLock for each chunk, and the
// loop ends when the clock is at ADue or the mode is no longer Real.
void TkyxVirtualCard::ClockTick(uint64_t ADue) {
  for (;;) {
    TCriticalSectionGuard run(FDeferredRunLock);
    {
      TCriticalSectionGuard guard(FLock);
      if (FStream->ClockMode != TkyxVirtualCardClockMode::Real || ADue <= FStream->ClockFrame) return;
      DmaRun(static_cast<uint32_t>(std::min<uint64_t>(ADue - FStream->ClockFrame, CkyxVirtualCard_DmaChunk)));
    }
    DeferredRun(true);
  }
}

int64_t TkyxVirtualCard::ClockThreadBusyTimeGet() const {
  return FClockThreadBusy_ns.load(std::memory_order_relaxed);
}

uint64_t TkyxVirtualCard::ClockFrameGet() {
  TCriticalSectionGuard guard(FLock);
  return FStream->ClockFrame;
}

// Gives the rate of the first pin with a usable format, even one in STOP, and 0 when there is
// none.
uint32_t TkyxVirtualCard::ClockSampleRateGet() {
  TCriticalSectionGuard guard(FLock);
  for (const TkyxVirtualCardObject* object : FObjects)
    if (object->FStream.Streaming) return object->FStream.Rate;
  return 0;
}

// Gives the clock frame at which the pin last entered RUN, or nothing if it never did. The pin is
// found by the handle that StreamRequest, among others, may have noted on the object.
std::optional<uint64_t> TkyxVirtualCard::PinRunFrameGet(HANDLE APin) {
  TCriticalSectionGuard guard(FLock);
  for (const TkyxVirtualCardObject* object : FObjects)
    if (object->FHandle == APin && object->FStream.RunFrameKnown) return object->FStream.RunFrame;
  return std::nullopt;
}

uint64_t TkyxVirtualCard::RenderStarvedFramesGet() {
  TCriticalSectionGuard guard(FLock);
  return FStream->RenderStarved;
}

uint64_t TkyxVirtualCard::CaptureDroppedFramesGet() {
  TCriticalSectionGuard guard(FLock);
  return FStream->CaptureDropped;
}

void TkyxVirtualCard::CaptureFramesLose(uint32_t AFrames) {
  TCriticalSectionGuard guard(FLock);
  // Replaces what is still pending instead of adding to it. DmaCapture uses the count up, and only
  // for a capture pin fed by queued headers, not for one with a cyclic buffer.
  FStream->CaptureLosePending = AFrames;
}

TkyxVirtualCardDUTDescription TkyxVirtualCard::DUTGet() {
  TCriticalSectionGuard guard(FLock);
  return FStream->DUTDescription;
}

// Swaps the model at once if a pin is out of STOP, as the rate is then known. Otherwise it keeps
// only the description, and PinStateChange builds the model when the first pin leaves STOP.
void TkyxVirtualCard::DUTSet(const TkyxVirtualCardDUTDescription& ADescription) {
  TCriticalSectionGuard guard(FLock);
  TkyxVirtualCardStreamState& st = *FStream;
  bool streaming = false;
  for (const TkyxVirtualCardObject* object : FObjects)
    streaming = streaming || (object->FStream.Streaming && object->FState != CkyxVirtualCard_StateStop);
  if (streaming && st.DUTRate > 0) {
    // The card streams: the new model takes over at the next DMA step, from
    // silence. It is built here, off the DMA, and only then swapped in (a
    // description the model refuses leaves the running one).
    std::unique_ptr<TkyxVirtualCardDUT> dut;
    if (!ADescription.IsWire())
      dut = std::make_unique<TkyxVirtualCardDUT>(ADescription, double(st.DUTRate), st.LineChannels, st.LineChannels,
                                                 CkyxVirtualCard_DmaChunk);
    st.DUT = std::move(dut);
    st.DUTWire = ADescription.IsWire();
    st.DUTDescription = ADescription;
    st.DUTChanged = false;
    return;
  }
  st.DUTDescription = ADescription;
  st.DUTChanged = true;
}

// Brings the thread in line with the present need: it exists only while the clock is Real and at
// least one streaming pin is in RUN. FClockThreadLock keeps two callers from both starting or
// ending it, and is taken before FLock.
void TkyxVirtualCard::ClockThreadUpdate() {
  TCriticalSectionGuard threadGuard(FClockThreadLock);
  bool wanted = false;
  {
    TCriticalSectionGuard guard(FLock);
    if (FStream->ClockMode == TkyxVirtualCardClockMode::Real)
      for (const TkyxVirtualCardObject* object : FObjects)
        wanted = wanted || (object->FStream.Streaming && object->FState == CkyxVirtualCard_StateRun);
  }
  if (wanted && FClockThread == nullptr) {
    FClockThread = new TkyxVirtualCardClockThread(this);
    try {
      FClockThread->Start();
    } catch (...) {
      // A thread that could not start is dropped, and the null pointer lets the next call try
      // again.
      delete FClockThread;
      FClockThread = nullptr;
    }
  } else if (!wanted && FClockThread != nullptr) {
    ClockThreadEnd();
  }
}

// Stops the thread and waits for it; without a thread it does nothing. The caller must hold
// neither FLock nor FDeferredRunLock, since the thread may need both before it can end.
// ClockThreadUpdate calls this with FClockThreadLock already held, so that lock has to be
// recursive.
void TkyxVirtualCard::ClockThreadEnd() {
  TCriticalSectionGuard threadGuard(FClockThreadLock);
  if (FClockThread == nullptr) return;
  FClockThread->Stop();
  FClockThread->WaitFor();
  delete FClockThread;
  FClockThread = nullptr;
}

// ---------------------------------------------------------------------------
// Pin instances.

bool TkyxVirtualCard::PinRateCheck(uint32_t ARate, const TkyxVirtualCardObject* AExcept) const {
  // All pins share one sample clock, so their rates must agree: with a pin open at 48000 Hz, 44100
  // is refused. AExcept leaves out the pin whose own format is being changed. The list is walked
  // without taking a lock, so the caller must hold FLock.
  for (const TkyxVirtualCardObject* object : FObjects)
    if (object != AExcept && object->FStream.Streaming && object->FStream.Rate != ARate) return false;
  return true;
}

void TkyxVirtualCard::PinStreamFormatTake(TkyxVirtualCardObject* APin) {
  TkyxVirtualCardPinStream& s = APin->FStream;
  const TkyxVirtualCardPin& pin = FDescription.Filters[APin->FFilter].Pins[APin->FPin];
  // Cleared first, so a format too short to hold a WAVEFORMATEX leaves the pin unable to stream
  // instead of keeping its earlier values.
  s.Streaming = false;
  if (APin->FFormat.size() < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) return;
  const auto wave = KsRead<WAVEFORMATEX>(APin->FFormat.data(), sizeof(KSDATAFORMAT));
  s.Streaming = true;
  s.Render = pin.DataFlow == KSPIN_DATAFLOW_IN;
  s.Rate = wave.nSamplesPerSec;
  s.Channels = wave.nChannels;
  s.BlockAlign = wave.nBlockAlign;
  // The old converter belongs to the old format. With none set the DMA passes over the pin until
  // PinStateChange has made a new one on leaving STOP.
  s.Format = nullptr;
  s.Converter = nullptr;
}

namespace {

// The pin's format as the media server describes it: PCM with its valid
// bits at the top of the container, or IEEE float.
IRef<IkyxMediaFormat> kyxVCS_MediaFormat(const std::vector<uint8_t>& AFormat, uint32_t& AMask) {
  const auto header = KsRead<KSDATAFORMAT>(AFormat.data());
  const auto wave = KsRead<WAVEFORMATEX>(AFormat.data(), sizeof(KSDATAFORMAT));
  TGUID sub = header.SubFormat;
  uint16_t valid = wave.wBitsPerSample;
  AMask = 0;
  if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      AFormat.size() >= sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE)) {
    const auto ext = KsRead<WAVEFORMATEXTENSIBLE>(AFormat.data(), sizeof(KSDATAFORMAT));
    sub = ext.SubFormat;
    // Valid bits count only if they fit the container: in a 32-bit container 24 is taken, while 0
    // or 40 falls back to 32.
    if (ext.Samples.wValidBitsPerSample != 0 && ext.Samples.wValidBitsPerSample <= wave.wBitsPerSample)
      valid = ext.Samples.wValidBitsPerSample;
    AMask = ext.dwChannelMask;
  } else if (wave.wFormatTag == 1) {
    sub = KSDATAFORMAT_SUBTYPE_PCM;
  } else if (wave.wFormatTag == 3) {
    sub = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  // Float is handled for 32 and 64 bits alone; another width gives null, which PinStateChange
  // turns into ERROR_NOT_SUPPORTED.
  if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
    if (wave.wBitsPerSample == 32)
      return TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(wave.nChannels, TypeInfo<float>(), AMask);
    if (wave.wBitsPerSample == 64)
      return TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(wave.nChannels, TypeInfo<double>(), AMask);
    return nullptr;
  }
  if (valid < 2) return nullptr;
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(wave.nChannels, wave.wBitsPerSample, valid, AMask);
}

}  // namespace

// Builds the pin's resources when it leaves STOP and gives them up when it returns there. An error
// is returned before FState is written, so a pin that fails to start is still in STOP.
uint32_t TkyxVirtualCard::PinStateChange(TkyxVirtualCardObject* APin, uint32_t AState) {
  TkyxVirtualCardPinStream& s = APin->FStream;
  TkyxVirtualCardStreamState& st = *FStream;
  const uint32_t old = APin->FState;
  if (s.Streaming && old == CkyxVirtualCard_StateStop && AState != CkyxVirtualCard_StateStop) {
    // Everything the DMA needs for this pin is made here, never in the DMA.
    try {
      uint32_t mask = 0;
      s.Format = kyxVCS_MediaFormat(APin->FFormat, mask);
      if (!s.Format) return ERROR_NOT_SUPPORTED;
      // The DMA works in doubles throughout, so a render pin needs a converter from its format and
      // a capture pin one towards it. The channel count and mask are kept the same on both sides.
      IRef<IkyxMediaFormat> doubles = TkyxMediaFormat_WaveData::CoCreate<double>(static_cast<uint16_t>(s.Channels), mask);
      const HRESULT hr = s.Render ? s.Format->GetConverterTo(doubles, s.Converter)
                                  : doubles->GetConverterTo(s.Format, s.Converter);
      if (FAILED(hr) || !s.Converter) return ERROR_NOT_SUPPORTED;
      s.Scratch.assign(size_t(CkyxVirtualCard_DmaChunk) * s.Channels, 0.0);
      // StreamInit sized the gains for the line; a pin may have more channels than that, and
      // DmaGains fills one entry for each channel of the pin.
      if (st.Gains.size() < s.Channels) st.Gains.assign(s.Channels, 1.0);
      // The model starts from silence with the first pin that leaves STOP.
      bool othersStreaming = false;
      for (const TkyxVirtualCardObject* object : FObjects)
        othersStreaming = othersStreaming || (object != APin && object->FStream.Streaming && object->FState != CkyxVirtualCard_StateStop);
      st.SampleRate = s.Rate;
      // While another pin is out of STOP the running model is kept. A capture pin that starts
      // beside a render pin already in PAUSE thus joins the same model and does not reset its
      // state.
      if (!othersStreaming) {
        st.DUT.reset();
        st.DUTWire = st.DUTDescription.IsWire();
        if (!st.DUTWire)
          st.DUT = std::make_unique<TkyxVirtualCardDUT>(st.DUTDescription, double(s.Rate), st.LineChannels,
                                                        st.LineChannels, CkyxVirtualCard_DmaChunk);
        st.DUTRate = s.Rate;
        st.DUTChanged = false;
      }
    } catch (...) {
      s.Converter = nullptr;
      return ERROR_NOT_SUPPORTED;
    }
  }
  if (s.Streaming && AState == CkyxVirtualCard_StateRun && old != CkyxVirtualCard_StateRun) {
    // Noted at each entry into RUN, so going on after a pause gives a new start frame.
    s.RunFrame = st.ClockFrame;
    s.RunFrameKnown = true;
  }
  APin->FState = AState;
  if (AState == CkyxVirtualCard_StateStop) {
    // A stopped pin gives up what it keeps and starts its position anew.
    ObjectPendingCancel(APin);
    // The queue is emptied before the counters are reset, so no old header is left to be added to
    // the new position.
    StreamQueueCancel(APin);
    s.BytesMoved = 0;
    s.RtPosition = 0;
    s.PositionRegister.store(0, std::memory_order_release);
    s.Discontinuity = false;
  }
  return ERROR_SUCCESS;
}

// Aborts the pin's queued headers. They are only listed here, each with its own reference to the
// request, because the caller may hold FLock and the completion belongs to the deferred run. The
// card-wide count falls with each one, which frees its place for other pins.
void TkyxVirtualCard::StreamQueueCancel(TkyxVirtualCardObject* APin) {
  for (TkyxVirtualCardQueued& q : APin->FStream.Queue) {
    LogCompletion(q.LogSequence, ERROR_OPERATION_ABORTED);
    FDeferredCompletions.push_back({q.Io, {ERROR_OPERATION_ABORTED, 0}});
    --FStream->QueuedCount;
  }
  APin->FStream.Queue.clear();
}

void TkyxVirtualCard::StreamCancel(TkyxVirtualCardObject* APin, IKsIo* AIo) {
  auto& queue = APin->FStream.Queue;
  auto it = std::find_if(queue.begin(), queue.end(), [&](const TkyxVirtualCardQueued& q) { return q.Io.get() == AIo; });
  // A request no longer in the queue was completed or aborted already. Doing nothing here keeps it
  // from being completed twice.
  if (it == queue.end()) return;
  LogCompletion(it->LogSequence, ERROR_OPERATION_ABORTED);
  FDeferredCompletions.push_back({it->Io, {ERROR_OPERATION_ABORTED, 0}});
  --FStream->QueuedCount;
  queue.erase(it);
}

void TkyxVirtualCard::PinStreamClosed(TkyxVirtualCardObject* APin) {
  if (APin->FKind != TkyxVirtualCardObjectKind::Pin) return;
  TkyxVirtualCardPinStream& s = APin->FStream;
  StreamQueueCancel(APin);
  // The DMA may still be about to signal it: the reference goes with the
  // next DeferredRun that is not the DMA's.
  if (s.RtEvent) FStream->RetiredSignals.push_back(std::move(s.RtEvent));
  s.RtEvent = nullptr;
  // The client was given a pointer into this buffer, which ends with the pin. With Streaming
  // cleared below, the DMA no longer visits the pin and cannot reach the freed memory.
  s.RtBuffer.reset();
  s.RtSize = 0;
  s.Streaming = false;
}

// ---------------------------------------------------------------------------
// Stream requests.

uint32_t TkyxVirtualCard::StreamRequest(TkyxVirtualCardObject* APin, IKsIo* AIo, uint32_t& AReturned) {
  // Queues one header for the DMA and answers ERROR_IO_PENDING; the byte count comes later with
  // the completion. The checks run in a lambda so that every outcome, refusals included, passes
  // through the one LogAdd below.
  AReturned = 0;
  uint32_t result = ERROR_SUCCESS;
  {
    TCriticalSectionGuard guard(FLock);
    const TKsIoRequest& request = AIo->RequestGet();
    APin->FHandle = request.Handle;
    TTarget target;
    target.Filter = APin->FFilter;
    if (APin->FIsPin) target.Pin = APin->FPin;
    TkyxVirtualCardPinStream& s = APin->FStream;
    TkyxVirtualCardStreamState& st = *FStream;
    result = [&]() -> uint32_t {
      if (APin->FKind != TkyxVirtualCardObjectKind::Pin || !s.Streaming) return ERROR_INVALID_FUNCTION;
      // A render pin takes only writes and a capture pin only other stream requests, here reads.
      if ((request.IoControlCode == IOCTL_KS_WRITE_STREAM) != s.Render) return ERROR_INVALID_FUNCTION;
      if (APin->FState == CkyxVirtualCard_StateStop) return ERROR_NOT_READY;
      if (request.Output == nullptr || request.OutputSize < sizeof(KSSTREAM_HEADER)) return ERROR_INVALID_PARAMETER;
      auto* header = static_cast<KSSTREAM_HEADER*>(request.Output);
      // The header may be longer than the basic record, but must lie within the output buffer.
      if (header->Size < sizeof(KSSTREAM_HEADER) || header->Size > request.OutputSize) return ERROR_INVALID_PARAMETER;
      if (s.Render && header->DataUsed > header->FrameExtent) return ERROR_INVALID_PARAMETER;
      // A null data pointer is accepted when there is nothing to move; the DMA completes such a
      // header without taking a frame from it.
      if ((s.Render ? header->DataUsed : header->FrameExtent) > 0 && header->Data == nullptr)
        return ERROR_INVALID_PARAMETER;
      if (st.QueuedCount >= CkyxVirtualCard_QueuedMax) return ERROR_NO_SYSTEM_RESOURCES;
      if (!s.Render) {
        // DmaCapture fills in the length as it records and sets the flag if frames were lost
        // before this header, so values left from an earlier use must go.
        header->DataUsed = 0;
        header->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
      }
      // Room for its completion, taken here so that the DMA needs none.
      if (st.RetiredIos.capacity() < st.RetiredIos.size() + st.QueuedCount + 1)
        st.RetiredIos.reserve(2 * (st.RetiredIos.size() + st.QueuedCount + 1));
      // The queue keeps a pointer to the client's header, not a copy, so the header and its data
      // must stay in place until the request is completed.
      s.Queue.push_back(TkyxVirtualCardQueued{AIo, header, 0, 0});
      ++st.QueuedCount;
      return ERROR_IO_PENDING;
    }();
    const uint64_t sequence = LogAdd(request, target, result, AReturned);
    // The log's number exists only after LogAdd. FLock is still held, so the DMA cannot complete
    // the entry before the number is in it.
    if (result == ERROR_IO_PENDING) s.Queue.back().LogSequence = sequence;
  }
  // Runs after FLock is released, since the work listed for it must not be done under that lock.
  DeferredRun();
  return result;
}

// ---------------------------------------------------------------------------
// Allocators.

uint32_t TkyxVirtualCard::AllocatorCreateRequest(TkyxVirtualCardObject* APin, const KSALLOCATOR_FRAMING& AFraming,
                                                 IRef<IKsObject>& AAllocator) {
  TCriticalSectionGuard guard(FLock);
  if (!APin->FStream.Streaming) return ERROR_NOT_SUPPORTED;
  if (AFraming.Frames == 0 || AFraming.FrameSize == 0) return ERROR_INVALID_PARAMETER;
  AAllocator = IRef<IKsObject>(new TkyxVirtualCardObject(this, APin, AFraming));
  return ERROR_SUCCESS;
}

uint32_t TkyxVirtualCard::AllocatorPropertyAnswer(TkyxVirtualCardObject* AAllocator, const TKsIoRequest& ARequest,
                                                  uint32_t& AReturned) {
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  // A support query is answered from the set alone; the property's id is not looked at.
  if (property.Flags & KSPROPERTY_TYPE_SETSUPPORT) {
    AReturned = 0;
    return property.Set == KSPROPSETID_StreamAllocator ? ERROR_SUCCESS : ERROR_NOT_FOUND;
  }
  if (property.Set != KSPROPSETID_StreamAllocator || property.Id != KSPROPERTY_STREAMALLOCATOR_STATUS ||
      !KsPropertyIsGet(property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY))
    return ERROR_NOT_FOUND;
  // No frame is ever taken from the allocator: the client allocates its
  // stream buffer itself.
  const KSSTREAMALLOCATOR_STATUS status{AAllocator->FAllocatorFraming, 0, 0};
  return KsAnswer(ARequest, &status, sizeof(status), AReturned);
}

// ---------------------------------------------------------------------------
// Properties of streaming pin instances.

uint32_t TkyxVirtualCard::StreamConnectionPropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest,
                                                         uint32_t& AReturned) {
  const TkyxVirtualCardPin& pin = FDescription.Filters[APin->FFilter].Pins[APin->FPin];
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  switch (property.Id) {
    case KSPROPERTY_CONNECTION_ALLOCATORFRAMING:
      if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
      return KsAnswer(ARequest, &pin.Framing, sizeof(KSALLOCATOR_FRAMING), AReturned);
    case KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX: {
      if (!KsPropertyIsGet(flags) || pin.FramingEx.empty()) return ERROR_NOT_FOUND;
      // The record already declares one framing item, so its full size would count that item
      // twice. With two items the answer is the bytes up to FramingItem plus two items.
      const size_t header = offsetof(KSALLOCATOR_FRAMING_EX, FramingItem);
      std::vector<uint8_t> bytes(header + pin.FramingEx.size() * sizeof(KS_FRAMING_ITEM));
      KSALLOCATOR_FRAMING_EX head{};
      head.CountItems = static_cast<uint32_t>(pin.FramingEx.size());
      head.OutputCompression = {1, 1, 0};
      std::memcpy(bytes.data(), &head, header);
      std::memcpy(bytes.data() + header, pin.FramingEx.data(), pin.FramingEx.size() * sizeof(KS_FRAMING_ITEM));
      return KsAnswer(ARequest, bytes.data(), static_cast<uint32_t>(bytes.size()), AReturned);
    }
    case KSPROPERTY_CONNECTION_PRIORITY:
      if (!APin->FStream.Streaming) return ERROR_NOT_FOUND;
      if (KsPropertyIsGet(flags)) return KsAnswer(ARequest, &APin->FStream.Priority, sizeof(KSPRIORITY), AReturned);
      if (flags == KSPROPERTY_TYPE_SET) {
        if (ARequest.Output == nullptr) return ERROR_INVALID_PARAMETER;
        if (ARequest.OutputSize < sizeof(KSPRIORITY)) return ERROR_INSUFFICIENT_BUFFER;
        APin->FStream.Priority = KsRead<KSPRIORITY>(ARequest.Output);
        return ERROR_SUCCESS;
      }
      return ERROR_NOT_FOUND;
    default:
      return ERROR_NOT_FOUND;
  }
}

uint32_t TkyxVirtualCard::AudioPinPropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest,
                                                 uint32_t& AReturned) {
  const TkyxVirtualCardPin& pin = FDescription.Filters[APin->FFilter].Pins[APin->FPin];
  const TkyxVirtualCardPinStream& s = APin->FStream;
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  if (!s.Streaming || !KsPropertyIsGet(property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY)) return ERROR_NOT_FOUND;
  switch (property.Id) {
    case KSPROPERTY_AUDIO_POSITION: {
      KSAUDIO_POSITION position{};
      // With a cyclic buffer both offsets are the place within the buffer, which falls back to 0
      // at its end. For queued headers they are totals since the pin was last in STOP.
      if (s.RtBuffer) {
        position.PlayOffset = s.RtPosition;
        position.WriteOffset = s.RtPosition;
      } else {
        uint64_t queued = 0;
        for (const TkyxVirtualCardQueued& q : s.Queue) {
          // Counts what the DMA has still to move, less the part already in BytesMoved. A capture
          // extent is cut to whole blocks, as in DmaCapture: 1000 bytes in blocks of 6 count as
          // 996.
          const uint32_t size = s.Render ? q.Header->DataUsed : q.Header->FrameExtent / s.BlockAlign * s.BlockAlign;
          queued += size > q.Offset ? size - q.Offset : 0;
        }
        position.WriteOffset = s.BytesMoved + queued;
        // The real clock's DMA moves frames on its thread's wake-ups, but
        // the position goes on with the sample clock in between: what the
        // clock has reached since the last wake-up is played or recorded
        // already, as far as the queued headers reach (the next wake-up
        // moves exactly those frames). Read in steps instead, the positions
        // of a render and a capture pin sampled a little apart would lag
        // their clock by different parts of a wake-up period, and a timing
        // fitted to them would put the two streams that far apart.
        const TkyxVirtualCardStreamState& st = *FStream;
        uint64_t ahead = 0;
        if (st.RealClock != nullptr && st.ClockMode == TkyxVirtualCardClockMode::Real &&
            APin->FState == CkyxVirtualCard_StateRun && s.Converter) {
          const uint64_t reached = kyxVirtualCard_RealClockFrame(st.RealClockStartFrame, st.RealClockStart,
                                                                 st.RealClockRate, st.RealClock->PerformanceCounter());
          uint64_t frames = reached > st.ClockFrame ? reached - st.ClockFrame : 0;
          // Frames a capture is to lose are not recorded: the position
          // must not count them and then fall back.
          if (!s.Render) frames -= std::min<uint64_t>(frames, st.CaptureLosePending);
          // Capped by what is queued, so play never passes write. With 4000 bytes moved, a
          // 1920-byte header half done and the clock 100 frames of 4 bytes ahead, write is 4960
          // and play 4400.
          ahead = std::min<uint64_t>(frames * s.BlockAlign, queued);
        }
        position.PlayOffset = s.BytesMoved + ahead;
      }
      return KsAnswer(ARequest, &position, sizeof(position), AReturned);
    }
    case KSPROPERTY_AUDIO_LATENCY:
      return KsAnswer(ARequest, &pin.Latency, sizeof(KSTIME), AReturned);
    default:
      return ERROR_NOT_FOUND;
  }
}

uint32_t TkyxVirtualCard::RtAudioPropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest,
                                                const TTarget& ATarget, uint32_t& AReturned) {
  const TkyxVirtualCardPin& pin = FDescription.Filters[APin->FFilter].Pins[APin->FPin];
  TkyxVirtualCardPinStream& s = APin->FStream;
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (!pin.RealTime || !s.Streaming) return ERROR_NOT_FOUND;
  const bool notifyRefused =
      QuirkFind(TkyxVirtualCardQuirkKind::RtNotificationUnsupported, ATarget, &property.Set, nullptr);
  const bool notifyId = property.Id == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION ||
                        property.Id == KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT ||
                        property.Id == KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT;
  // A pin with this quirk refuses the three notification requests, before even a support query is
  // answered, so a client sees them as missing and can still use the plain buffer.
  if (notifyId && notifyRefused) return ERROR_NOT_FOUND;
  const bool known = property.Id == KSPROPERTY_RTAUDIO_BUFFER || property.Id == KSPROPERTY_RTAUDIO_HWLATENCY ||
                     property.Id == KSPROPERTY_RTAUDIO_POSITIONREGISTER || notifyId;
  if (!known) return ERROR_NOT_FOUND;
  if (flags & KSPROPERTY_TYPE_SETSUPPORT) {
    AReturned = 0;
    return ERROR_SUCCESS;
  }
  if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
  switch (property.Id) {
    case KSPROPERTY_RTAUDIO_BUFFER:
    case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION: {
      const bool notify = property.Id == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION;
      const uint32_t needed = notify ? sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION)
                                     : offsetof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION, NotificationCount);
      if (ARequest.InputSize < needed) return ERROR_INVALID_PARAMETER;
      // An empty output asks for the size and gets ERROR_MORE_DATA with it; an output that is
      // given but too small gets ERROR_INSUFFICIENT_BUFFER. Neither allocates the buffer.
      if (ARequest.Output == nullptr && ARequest.OutputSize == 0) {
        AReturned = sizeof(KSRTAUDIO_BUFFER);
        return ERROR_MORE_DATA;
      }
      if (ARequest.Output == nullptr || ARequest.OutputSize < sizeof(KSRTAUDIO_BUFFER)) {
        AReturned = sizeof(KSRTAUDIO_BUFFER);
        return ERROR_INSUFFICIENT_BUFFER;
      }
      // One cyclic buffer per pin instance, for as long as it is open.
      if (s.RtBuffer) return ERROR_INVALID_FUNCTION;
      const auto request = KsRead<KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION>(ARequest.Input);
      const uint32_t size = request.RequestedBufferSize;
      // The size must be whole blocks, because DmaRt wraps only on reaching the end exactly. With
      // 4-byte blocks, 1922 bytes would leave 2 at the end, room for 0 frames, and its loop would
      // never finish.
      if (size == 0 || s.BlockAlign == 0 || size % s.BlockAlign != 0 || size < pin.RealTimeBufferMin ||
          size > pin.RealTimeBufferMax)
        return ERROR_INVALID_PARAMETER;
      // Refuses exactly the size the quirk names. A filter or pin left out of the quirk matches
      // all of them.
      for (const TkyxVirtualCardQuirk& q : FDescription.Quirks)
        if (q.Kind == TkyxVirtualCardQuirkKind::RtBufferSizeRefused && q.Value == size &&
            (!q.Filter || *q.Filter == ATarget.Filter) && (!q.Pin || (ATarget.Pin && *q.Pin == *ATarget.Pin)))
          return ERROR_INVALID_PARAMETER;
      // The buffer starts zeroed, and a failed allocation becomes an error code instead of an
      // exception.
      s.RtBuffer.reset(new (std::nothrow) uint8_t[size]());
      if (!s.RtBuffer) return ERROR_NOT_ENOUGH_MEMORY;
      s.RtSize = size;
      s.RtPosition = 0;
      s.RtNotification = notify;
      s.PositionRegister.store(0, std::memory_order_release);
      const KSRTAUDIO_BUFFER answer{s.RtBuffer.get(), size, 0};
      return KsAnswer(ARequest, &answer, sizeof(answer), AReturned);
    }
    case KSPROPERTY_RTAUDIO_POSITIONREGISTER: {
      if (QuirkFind(TkyxVirtualCardQuirkKind::RtPositionRegisterMissing, ATarget, &property.Set, nullptr))
        return ERROR_NOT_FOUND;
      if (ARequest.InputSize < sizeof(KSRTAUDIO_HWREGISTER_PROPERTY)) return ERROR_INVALID_PARAMETER;
      // The client gets the address of the register and reads the position without a request, so
      // the address must stay the same while the pin is open.
      void* const reg = &s.PositionRegister;
      if (QuirkFind(TkyxVirtualCardQuirkKind::PositionRegister40, ATarget, nullptr, nullptr)) {
        // This driver answers the naturally aligned record and takes no
        // other size.
        const KSRTAUDIO_HWREGISTER_ALIGNED answer{reg, 32, 0, 0, s.BlockAlign};
        if (ARequest.Output == nullptr && ARequest.OutputSize == 0) {
          AReturned = sizeof(answer);
          return ERROR_MORE_DATA;
        }
        if (ARequest.Output == nullptr || ARequest.OutputSize != sizeof(answer)) {
          AReturned = sizeof(answer);
          return ERROR_INSUFFICIENT_BUFFER;
        }
        return KsAnswer(ARequest, &answer, sizeof(answer), AReturned);
      }
      KSRTAUDIO_HWREGISTER answer{};
      answer.Register = reg;
      answer.Width = 32;
      answer.Numerator = 0;
      answer.Denominator = 0;
      answer.Accuracy = s.BlockAlign;
      return KsAnswer(ARequest, &answer, sizeof(answer), AReturned);
    }
    case KSPROPERTY_RTAUDIO_HWLATENCY:
      return KsAnswer(ARequest, &pin.HwLatency, sizeof(KSRTAUDIO_HWLATENCY), AReturned);
    case KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT: {
      if (ARequest.InputSize < sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY)) return ERROR_INVALID_PARAMETER;
      if (!FStream->RequestSignal) return ERROR_INVALID_HANDLE;
      // A pin holds one event at a time; another can be registered only after the first is
      // unregistered.
      if (s.RtEvent) return ERROR_INVALID_FUNCTION;
      s.RtEvent = FStream->RequestSignal;
      s.RtEventHandle = KsRead<KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY>(ARequest.Input).NotificationEvent;
      // Under FDeferredRunLock as well (PropertyRequest takes it before
      // FLock): the deferred run walks this list holding only that lock.
      if (FStream->DmaSignals.capacity() < FObjects.size() + 1) FStream->DmaSignals.reserve(FObjects.size() + 16);
      AReturned = 0;
      return ERROR_SUCCESS;
    }
    case KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT: {
      if (ARequest.InputSize < sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY)) return ERROR_INVALID_PARAMETER;
      const HANDLE handle = KsRead<KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY>(ARequest.Input).NotificationEvent;
      if (!s.RtEvent || handle != s.RtEventHandle) return ERROR_NOT_FOUND;
      // The reference is moved to the retired list and not dropped, as the DMA may have listed the
      // plain pointer for signalling.
      FStream->RetiredSignals.push_back(std::move(s.RtEvent));
      s.RtEvent = nullptr;
      s.RtEventHandle = INVALID_HANDLE_VALUE;
      AReturned = 0;
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_NOT_FOUND;
  }
}

// ---------------------------------------------------------------------------
// The DMA. Runs under FLock (and FDeferredRunLock); allocates nothing and
// raises nothing.

void TkyxVirtualCard::DmaComplete(TkyxVirtualCardObject* APin, uint32_t ABytes) {
  TkyxVirtualCardStreamState& st = *FStream;
  auto& queue = APin->FStream.Queue;
  TkyxVirtualCardQueued& q = queue.front();
  LogCompletion(q.LogSequence, ERROR_SUCCESS);
  // DmaDone holds a plain pointer, taken before the reference moves to RetiredIos. That list keeps
  // the request alive until it has been completed, and keeps its last release, which may free
  // memory, out of the DMA.
  st.DmaDone.push_back({q.Io.get(), ERROR_SUCCESS, ABytes});
  st.RetiredIos.push_back(std::move(q.Io));
  --st.QueuedCount;
  queue.erase(queue.begin());
}

// Multiplies the volumes and mutes of the pin's path nodes into one gain per channel and applies
// them to Scratch. As they multiply, a mute anywhere on the path gives 0 whatever the order of the
// nodes.
void TkyxVirtualCard::DmaGains(TkyxVirtualCardObject* APin, uint32_t AFrames) {
  TkyxVirtualCardStreamState& st = *FStream;
  const TkyxVirtualCardPin& pin = FDescription.Filters[APin->FFilter].Pins[APin->FPin];
  const uint32_t channels = APin->FStream.Channels;
  std::fill(st.Gains.begin(), st.Gains.begin() + channels, 1.0);
  for (const TkyxVirtualCardNodeRef& ref : pin.PathNodes) {
    if (ref.Filter >= FDescription.Filters.size() || ref.Node >= FDescription.Filters[ref.Filter].Nodes.size()) continue;
    const TkyxVirtualCardNode& node = FDescription.Filters[ref.Filter].Nodes[ref.Node];
    for (const TkyxVirtualCardNodeProperty& p : node.Properties) {
      if (p.Set != KSPROPSETID_Audio || p.Values.empty()) continue;
      for (uint32_t c = 0; c < channels; ++c) {
        // The last value serves the channels beyond it: with values for left and right, channels 2
        // and 3 of a four-channel pin use the right one.
        const int32_t value = p.Values[std::min<size_t>(c, p.Values.size() - 1)];
        if (p.Id == KSPROPERTY_AUDIO_VOLUMELEVEL) {
          const double dB = double(value) / CkyxVirtualCard_dB;
          // Decibels become an amplitude factor: -6 dB gives about 0.5, or about 2 on an inverted
          // node.
          st.Gains[c] *= std::pow(10.0, (node.Inverted ? -dB : dB) / 20.0);
        } else if (p.Id == KSPROPERTY_AUDIO_MUTE && value != 0) {
          st.Gains[c] = 0.0;
        }
      }
    }
  }
  // Gains of exactly 1 leave the samples untouched, so the wire stays
  // bit-exact at 0 dB.
  double* samples = APin->FStream.Scratch.data();
  for (uint32_t c = 0; c < channels; ++c) {
    const double g = st.Gains[c];
    if (g == 1.0) continue;
    for (uint32_t f = 0; f < AFrames; ++f) samples[size_t(f) * channels + c] *= g;
  }
}

// Moves frames between Scratch and the cyclic buffer, in two parts where it wraps. At 1800 of 1920
// bytes with 4-byte blocks, 48 frames go as 30 up to the end and 18 from the start.
void TkyxVirtualCard::DmaRt(TkyxVirtualCardObject* APin, uint32_t AFrames) {
  TkyxVirtualCardPinStream& s = APin->FStream;
  const uint32_t half = s.RtSize / 2;
  uint32_t done = 0;
  bool crossed = false;
  while (done < AFrames) {
    const uint32_t frames = std::min(AFrames - done, (s.RtSize - s.RtPosition) / s.BlockAlign);
    uint8_t* data = s.RtBuffer.get() + s.RtPosition;
    double* samples = s.Scratch.data() + size_t(done) * s.Channels;
    if (s.Render)
      s.Converter->Convert2(data, samples, frames);
    else
      s.Converter->Convert2(samples, data, frames);
    const uint32_t before = s.RtPosition;
    s.RtPosition += frames * s.BlockAlign;
    // Passing the middle or the end asks for a signal: in 1920 bytes, going from 900 to 1020
    // crosses 960. Several crossings in one step still make one signal.
    if ((before < half && s.RtPosition >= half) || s.RtPosition >= s.RtSize) crossed = true;
    if (s.RtPosition >= s.RtSize) s.RtPosition = 0;
    s.BytesMoved += uint64_t(frames) * s.BlockAlign;
    done += frames;
  }
  // Stored once the samples are in place, with release order, so a client that reads the new
  // position with acquire order also sees the captured samples before it.
  s.PositionRegister.store(s.RtPosition, std::memory_order_release);
  if (crossed && s.RtEvent && s.RtNotification) {
    IKsEventSignal* signal = s.RtEvent.get();
    auto& signals = FStream->DmaSignals;
    // Two pins that share an event signal it once per run. The capacity check keeps the append
    // from allocating.
    if (std::find(signals.begin(), signals.end(), signal) == signals.end() && signals.size() < signals.capacity())
      signals.push_back(signal);
  }
}

// Fills Scratch with exactly AFrames frames, taken from as many headers as that needs. If the
// first has 300 frames left and 480 are due, it is completed and the next gives 180.
void TkyxVirtualCard::DmaRender(TkyxVirtualCardObject* APin, uint32_t AFrames) {
  TkyxVirtualCardPinStream& s = APin->FStream;
  if (s.RtBuffer) {
    DmaRt(APin, AFrames);
    return;
  }
  uint32_t done = 0;
  while (done < AFrames) {
    if (s.Queue.empty()) {
      // Starved: the line carries silence.
      std::fill(s.Scratch.begin() + size_t(done) * s.Channels, s.Scratch.begin() + size_t(AFrames) * s.Channels, 0.0);
      FStream->RenderStarved += AFrames - done;
      break;
    }
    TkyxVirtualCardQueued& q = s.Queue.front();
    KSSTREAM_HEADER* header = q.Header;
    // Bytes after the last whole block are not played, yet the completion reports the full
    // DataUsed: with 4-byte blocks 1922 bytes play 1920.
    const uint32_t usable = header->DataUsed / s.BlockAlign * s.BlockAlign;
    if (q.Offset >= usable) {
      DmaComplete(APin, header->DataUsed);
      continue;
    }
    const uint32_t frames = std::min((usable - q.Offset) / s.BlockAlign, AFrames - done);
    s.Converter->Convert2(static_cast<const uint8_t*>(header->Data) + q.Offset,
                          s.Scratch.data() + size_t(done) * s.Channels, frames);
    q.Offset += frames * s.BlockAlign;
    s.BytesMoved += uint64_t(frames) * s.BlockAlign;
    done += frames;
    // Completed in the step that used its last frame, so the client hears of it without waiting
    // for another step.
    if (q.Offset >= usable) DmaComplete(APin, header->DataUsed);
  }
}

void TkyxVirtualCard::DmaCapture(TkyxVirtualCardObject* APin, uint32_t AFrames) {
  TkyxVirtualCardPinStream& s = APin->FStream;
  if (s.RtBuffer) {
    DmaRt(APin, AFrames);
    return;
  }
  uint32_t done = 0;
  if (FStream->CaptureLosePending > 0) {
    // Lost as if no header had been there.
    done = std::min(FStream->CaptureLosePending, AFrames);
    FStream->CaptureLosePending -= done;
    FStream->CaptureDropped += done;
    s.Discontinuity = true;
  }
  while (done < AFrames) {
    if (s.Queue.empty()) {
      // Nowhere to put them: the frames are lost, and the next header says so.
      FStream->CaptureDropped += AFrames - done;
      s.Discontinuity = true;
      break;
    }
    TkyxVirtualCardQueued& q = s.Queue.front();
    KSSTREAM_HEADER* header = q.Header;
    const uint32_t extent = header->FrameExtent / s.BlockAlign * s.BlockAlign;
    if (q.Offset >= extent) {
      DmaComplete(APin, header->DataUsed);
      continue;
    }
    // The mark belongs to a whole header and is set only at its start. A loss in the middle of a
    // header is remembered and marks the next one.
    if (q.Offset == 0 && s.Discontinuity) {
      header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
      s.Discontinuity = false;
    }
    const uint32_t frames = std::min((extent - q.Offset) / s.BlockAlign, AFrames - done);
    s.Converter->Convert2(s.Scratch.data() + size_t(done) * s.Channels, static_cast<uint8_t*>(header->Data) + q.Offset,
                          frames);
    q.Offset += frames * s.BlockAlign;
    // Kept up to date while the header fills; it is also the byte count that DmaComplete reports.
    header->DataUsed = q.Offset;
    s.BytesMoved += uint64_t(frames) * s.BlockAlign;
    done += frames;
    if (q.Offset >= extent) DmaComplete(APin, header->DataUsed);
  }
}

void TkyxVirtualCard::DmaRun(uint32_t AFrames) {
  TkyxVirtualCardStreamState& st = *FStream;
  while (AFrames > 0) {
    const uint32_t frames = std::min(AFrames, CkyxVirtualCard_DmaChunk);
    bool running = false;
    for (const TkyxVirtualCardObject* object : FObjects)
      running = running || (object->FStream.Streaming && object->FState == CkyxVirtualCard_StateRun && object->FStream.Converter);
    if (running) {
      try {
        DmaStep(frames);
      } catch (...) {
        // A conversion that met a sample it cannot write (a NaN from the
        // model): the step is lost, the stream goes on.
      }
    }
    // The clock goes on even if no pin runs or a step was lost. ClockTick depends on this, as its
    // loop ends only when the clock reaches the due frame.
    st.ClockFrame += frames;
    AFrames -= frames;
  }
}

// Render pins come first and capture pins last, so a capture hears what was played in the same
// step, as changed by the model. The line is cleared before the mix, so captures without a render
// pin get silence at the model's input.
void TkyxVirtualCard::DmaStep(uint32_t AFrames) {
  TkyxVirtualCardStreamState& st = *FStream;
  const uint32_t line = st.LineChannels;
  std::fill(st.LineRender.begin(), st.LineRender.begin() + size_t(AFrames) * line, 0.0);
  for (TkyxVirtualCardObject* object : FObjects) {
    TkyxVirtualCardPinStream& s = object->FStream;
    if (!s.Streaming || !s.Render || object->FState != CkyxVirtualCard_StateRun || !s.Converter) continue;
    DmaRender(object, AFrames);
    DmaGains(object, AFrames);
    // Pins are added channel by channel without a limit on the sum. Channels the line lacks are
    // left out, and a pin with fewer channels feeds the first ones only.
    const uint32_t channels = std::min(s.Channels, line);
    for (uint32_t f = 0; f < AFrames; ++f)
      for (uint32_t c = 0; c < channels; ++c) st.LineRender[size_t(f) * line + c] += s.Scratch[size_t(f) * s.Channels + c];
  }
  if (st.DUT)
    st.DUT->Process(st.LineRender.data(), st.LineCapture.data(), AFrames);
  else
    std::copy(st.LineRender.begin(), st.LineRender.begin() + size_t(AFrames) * line, st.LineCapture.begin());
  for (TkyxVirtualCardObject* object : FObjects) {
    TkyxVirtualCardPinStream& s = object->FStream;
    if (!s.Streaming || s.Render || object->FState != CkyxVirtualCard_StateRun || !s.Converter) continue;
    for (uint32_t f = 0; f < AFrames; ++f)
      for (uint32_t c = 0; c < s.Channels; ++c)
        s.Scratch[size_t(f) * s.Channels + c] = c < line ? st.LineCapture[size_t(f) * line + c] : 0.0;
    // Gains are applied before DmaCapture, which converts Scratch straight into the client's
    // memory. For a render pin they come after DmaRender, which has only then filled Scratch.
    DmaGains(object, AFrames);
    DmaCapture(object, AFrames);
  }
}

}  // namespace kyx
