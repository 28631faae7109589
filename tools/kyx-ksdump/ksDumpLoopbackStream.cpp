/*
 * Streams a block of bytes through a render pin while recording a capture pin, either by
 * circulating part buffers or through a handler that is called for each half of a cyclic buffer.
 * ksDumpLoopback_Stream sets up the card, finds and opens both pins, runs the loop for the chosen
 * mode and closes the pins again. On the manual clock the loop itself advances the card one period
 * at a time and expects both pins to keep up; on the real clock it waits for events. The number of
 * captured bytes ends either loop, and render data that has run out is followed by silence unless
 * a probe asks for looping.
 */
#include "tools/kyx-ksdump/ksDumpLoopbackStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksFilterPinIO_Block.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Guid.h"

namespace kyx {

namespace {

// Part and half-buffer length: 20 ms, the period the pins are driven by.
constexpr double CksDumpLoopback_Period_s = 0.020;
// Leaves two parts, 40 ms, with the pin while the third is being refilled. The pin may grant
// another number, and TksDumpLoopbackBlock::PartsMake works with what it gets.
constexpr uint32_t CksDumpLoopback_BlockParts = 3;
// How long a step may take before the stream counts as stuck (real time).
constexpr uint32_t CksDumpLoopback_StepTimeout_ms = 5000;

// The cast to unsigned gives a failure code its usual eight hexadecimal digits, since an HRESULT
// that reports failure is negative.
std::string ksDumpLoopback_Result(HRESULT AResult) { return Format("0x%.8x", {uint32_t(AResult)}); }

// The sizes follow from each other: pcm16 with 2 channels at 48000 Hz gives a block of 4 bytes,
// 192000 bytes per second and the mask 0x3. The channel count must be 1 to 32, as the option
// parser ensures.
WAVEFORMATEXTENSIBLE ksDumpLoopback_WaveFormat(const TksDumpLoopbackOptions& AOptions) {
  static constexpr uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0xFF};
  WAVEFORMATEXTENSIBLE f{};
  const uint32_t bytes = ksDumpLoopback_BytesPerSample(AOptions.Format);
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = uint16_t(AOptions.Channels);
  f.Format.nSamplesPerSec = AOptions.Rate;
  f.Format.nBlockAlign = uint16_t(bytes * AOptions.Channels);
  f.Format.nAvgBytesPerSec = AOptions.Rate * f.Format.nBlockAlign;
  f.Format.wBitsPerSample = uint16_t(bytes * 8);
  f.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
  f.Samples.wValidBitsPerSample = uint16_t(ksDumpLoopback_ValidBits(AOptions.Format));
  // Up to 8 channels the table is indexed by count minus one, so 6 channels give 0x3F. Above that
  // the lowest bits are set, 10 channels giving 0x3FF. 32 needs its own case because shifting a
  // 32-bit value by 32 is undefined.
  f.dwChannelMask = AOptions.Channels <= 8    ? masks[AOptions.Channels - 1]
                    : AOptions.Channels >= 32 ? 0xFFFFFFFFu
                                              : (uint32_t(1) << AOptions.Channels) - 1;
  f.SubFormat = AOptions.Format == ksdlfFloat32 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// "N", "PATH" or "PATH:N": the pin named, on the virtual card's wave filter
// when no path is given; the first pin of AFlow when no number is.
bool ksDumpLoopback_PinFind(const std::string& AName, const std::string& ADefaultPath, TKSPIN_DATAFLOW AFlow,
                            IRef<IkyxKSFilterPin>& APin, std::string& AError) {
  std::string path = ADefaultPath;
  // Stays -1 while no pin number was given, which later starts the search by direction.
  int64_t id = -1;
  const size_t colon = AName.rfind(':');
  // Accepts digits alone and at most nine of them, so stoll can neither throw nor overflow. AValue
  // is left untouched on failure, which keeps the -1 in id.
  auto numberOf = [](const std::string& AText, int64_t& AValue) {
    if (AText.empty() || AText.size() > 9) return false;
    for (char ch : AText)
      if (ch < '0' || ch > '9') return false;
    AValue = std::stoll(AText);
    return true;
  };
  // The order of the cases matters, and the conditions store the number as they test it. An empty
  // name keeps both defaults, "3" is pin 3 of the default filter, "a:b:3" is pin 3 of "a:b", and
  // "a:b" is a path as a whole because "b" is not a number.
  if (AName.empty()) {
  } else if (numberOf(AName, id)) {
  } else if (colon != std::string::npos && numberOf(AName.substr(colon + 1), id)) {
    path = AName.substr(0, colon);
  } else {
    path = AName;
  }
  IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(path);
  if (!filter || !filter->IsValidCheck()) {
    AError = "cannot open the filter " + path;
    return false;
  }
  const uint32_t count = filter->PinCountGet();
  if (id < 0) {
    // Ends at the first match, since setting id also ends the loop. Pins whose I/O is a stub are
    // passed over because they cannot stream.
    for (uint32_t i = 0; i < count && id < 0; ++i) {
      IRef<IkyxKSFilterPin> pin = filter->PinGet(i);
      if (pin->DataFlowGet() == AFlow && pin->IOGet()->ModeGet() != kyxksfpiomStub) id = i;
    }
    if (id < 0) {
      AError = "the filter " + path + " has no " + (AFlow == KSPIN_DATAFLOW_IN ? "render" : "capture") +
               " pin that streams";
      return false;
    }
  }
  // Pin numbers count from 0, so a filter with 4 pins accepts 0 to 3.
  if (id >= int64_t(count)) {
    AError = Format("the filter %s has no pin %d", {path, id});
    return false;
  }
  APin = filter->PinGet(uint32_t(id));
  // Needed for a number the user gave, which may name a pin of the wrong direction or a stub; a
  // pin found by the search has already met both conditions.
  if (APin->DataFlowGet() != AFlow || APin->IOGet()->ModeGet() == kyxksfpiomStub) {
    AError = Format("pin %d of %s cannot %s", {id, path, AFlow == KSPIN_DATAFLOW_IN ? "render" : "capture"});
    return false;
  }
  return true;
}

// The client of a stream buffer: it holds it for the whole run.
class TksDumpLoopbackBufferClient : public TInterfacedObject, public virtual IkyxKSBufferEvents {
public:
  bool IsAttachedGet() override { return FAttached; }
  void BufferDisposed(void*) override { FDisposed = true; }
  void Detach() { FAttached = false; }
  bool Disposed() const { return FDisposed; }

private:
  // True from construction, because the client is handed to BufferAllocate right after it is made;
  // ksDumpLoopback_PinClose clears it last.
  bool FAttached = true;
  bool FDisposed = false;
};

// One open streaming pin of the run.
struct TksDumpLoopbackPin {
  IRef<IkyxKSFilterPin> Pin;
  IRef<IkyxKSFilterPinIO> IO;
  IRef<IkyxKSBufferAllocator> Allocator;
  IRef<TksDumpLoopbackBufferClient> Client;
  // Points into memory obtained from the allocator; nothing in this struct frees it.
  uint8_t* Buffer = nullptr;
  // Size and Parts hold what the allocator granted, which can differ from the request, so buffer
  // layouts are computed from them.
  size_t Size = 0;
  uint32_t Parts = 0;
};

// Sets the format before the pin goes to STOP, the step that opens it, and asks for the buffer
// after that. A failure can leave APin partly filled; the caller still passes it to
// ksDumpLoopback_PinClose, which copes with that.
bool ksDumpLoopback_PinOpen(TksDumpLoopbackPin& APin, const TksDumpLoopbackOptions& AOptions, uint32_t ABytes,
                            uint32_t AParts, const char* AName, std::string& AError) {
  APin.IO = APin.Pin->IOGet();
  const TkyxKSFilterPinIOModeFlags flags = APin.IO->ModeFlagsGet();
  // The options can name a pin on another filter than the virtual card's, so the mode is checked
  // against the pin itself and not assumed from the card description.
  const bool block = (flags & (1u << kyxksfpiomfBlock)) != 0;
  if (AOptions.Mode == ksdlmBlock && !block) {
    AError = std::string("the ") + AName + " pin streams only through a real-time buffer";
    return false;
  }
  if (AOptions.Mode == ksdlmRealTime && block) {
    AError = std::string("the ") + AName + " pin has no real-time buffer";
    return false;
  }
  HRESULT hr = APin.IO->WaveFormatSet(ksDumpLoopback_WaveFormat(AOptions));
  if (FAILED(hr)) {
    AError = Format("the %s pin refuses the format (%d Hz, %d channels, %s): %s",
                    {AName, AOptions.Rate, AOptions.Channels,
                     std::string(AOptions.Format == ksdlfPCM16   ? "pcm16"
                                 : AOptions.Format == ksdlfPCM24 ? "pcm24"
                                 : AOptions.Format == ksdlfPCM32 ? "pcm32"
                                                                 : "float32"),
                     ksDumpLoopback_Result(hr)});
    return false;
  }
  hr = APin.IO->StateSet(KSSTATE_STOP);
  if (FAILED(hr)) {
    AError = std::string("the ") + AName + " pin does not open: " + ksDumpLoopback_Result(hr);
    return false;
  }
  hr = KSBufferAllocatorQuery(APin.IO.get(), APin.Allocator);
  if (FAILED(hr)) {
    AError = std::string("the ") + AName + " pin has no buffer allocator: " + ksDumpLoopback_Result(hr);
    return false;
  }
  APin.Client = MakeRef<TksDumpLoopbackBufferClient>();
  // For 20 ms of stereo pcm16 at 48000 Hz a part is 3840 bytes, so block mode asks for 11520 bytes
  // and real-time mode, with two halves, for 7680.
  APin.Allocator->BufferSizeDefaultSet(ABytes * AParts);
  void* buffer = nullptr;
  // Size and parts are passed as variables because the allocator writes back what it really gives.
  size_t size = size_t(ABytes) * AParts;
  uint32_t parts = AParts;
  hr = APin.Allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(APin.Client.get()));
  if (FAILED(hr)) {
    AError = std::string("the ") + AName + " pin gives no stream buffer: " + ksDumpLoopback_Result(hr);
    return false;
  }
  APin.Buffer = static_cast<uint8_t*>(buffer);
  APin.Size = size;
  APin.Parts = parts;
  return true;
}

// A pin that was never opened has no IO and is skipped. The stream is stopped before its handler
// is removed and the pin closed, and the client detaches last. Results are ignored so that a
// failing step does not keep the later ones from running.
void ksDumpLoopback_PinClose(TksDumpLoopbackPin& APin) {
  if (!APin.IO) return;
  APin.IO->StateSet(KSSTATE_STOP);
  APin.IO->HandlerSet({});
  APin.IO->Close();
  if (APin.Client) APin.Client->Detach();
}

// The render bytes from a position on, silence after their end, or the
// bytes again from their start when they loop.
void ksDumpLoopback_RenderFill(const std::vector<uint8_t>& ARender, bool ALoop, uint64_t& APosition, uint8_t* ATarget,
                               size_t ASize) {
  // Copies in pieces up to the end of the data and starts over. With 10 bytes, position 8 and a
  // request for 5, it takes bytes 8 and 9, then 0 to 2, and leaves the position at 13. Empty data
  // goes to the silence below, as the modulo would divide by zero.
  if (ALoop && !ARender.empty()) {
    for (size_t done = 0; done < ASize;) {
      const size_t at = size_t(APosition % ARender.size());
      const size_t take = std::min(ASize - done, ARender.size() - at);
      std::memcpy(ATarget + done, ARender.data() + at, take);
      done += take;
      APosition += take;
    }
    return;
  }
  // With the same 10 bytes, position 8 and 5 requested, 2 bytes are copied and 3 zeroed; zero
  // bytes are silence in all four formats. The position moves by the full request even past the
  // end, so it keeps counting all bytes handed out.
  size_t taken = 0;
  if (APosition < ARender.size()) {
    taken = size_t(std::min<uint64_t>(ASize, ARender.size() - APosition));
    std::memcpy(ATarget, ARender.data() + APosition, taken);
  }
  std::memset(ATarget + taken, 0, ASize - taken);
  APosition += ASize;
}

// --- Block mode ----------------------------------------------------------------------

struct TksDumpLoopbackPart {
  // The pin is given the addresses of Header and Overlapped, so a part must not move while it is
  // submitted. The vectors are therefore sized once, before the first submission.
  KSSTREAM_HEADER Header{};
  OVERLAPPED Overlapped{};
  // Set when the pin has accepted the part and cleared when Collect takes it back.
  bool Pending = false;
};

// Keeps a ring of parts per pin: each completed part is emptied or refilled and handed back at
// once. The counters and positions are not reset, so an object serves a single Run, and the
// objects it holds by reference must outlive it.
class TksDumpLoopbackBlock {
public:
  TksDumpLoopbackBlock(TkyxVirtualCard& ACard, const TksDumpLoopbackOptions& AOptions,
                       const std::vector<uint8_t>& ARender, uint64_t ACaptureBytes,
                       TksDumpLoopbackStreamResult& AResult, TksDumpLoopbackProbe* AProbe, bool AKeepCapture)
      : FCard(ACard),
        FOptions(AOptions),
        FRender(ARender),
        FCaptureBytes(ACaptureBytes),
        FResult(AResult),
        FProbe(AProbe),
        FKeepCapture(AKeepCapture),
        FRenderLoops(AProbe != nullptr && AProbe->RenderLoops()),
        FClock(ClockServiceGet()) {}
  // A part whose event could not be created still holds 0 and is skipped, so this also cleans up
  // after a PartsMake that stopped halfway.
  ~TksDumpLoopbackBlock() {
    for (auto* parts : {&FRenderParts, &FCaptureParts})
      for (TksDumpLoopbackPart& p : *parts)
        if (p.Overlapped.hEvent != 0) ks::CloseHandle(p.Overlapped.hEvent);
  }

  bool Run(TksDumpLoopbackPin& ARender, TksDumpLoopbackPin& ACapture, uint32_t APartBytes, std::string& AError);

private:
  bool PartsMake(TksDumpLoopbackPin& APin, std::vector<TksDumpLoopbackPart>& AParts, uint32_t APartBytes,
                 std::string& AError);
  bool Submit(TksDumpLoopbackPin& APin, TksDumpLoopbackPart& APart, std::string& AError);
  // Handles the completed parts of one pin in their order; false on a fault.
  bool Collect(TksDumpLoopbackPin& APin, std::vector<TksDumpLoopbackPart>& AParts, size_t& ANext, bool ACapture,
               std::string& AError);

  TkyxVirtualCard& FCard;
  const TksDumpLoopbackOptions& FOptions;
  const std::vector<uint8_t>& FRender;
  uint64_t FCaptureBytes;
  TksDumpLoopbackStreamResult& FResult;
  TksDumpLoopbackProbe* FProbe;
  bool FKeepCapture;
  bool FRenderLoops;
  IRef<IClockService> FClock;
  // Counts captured bytes whether or not they are kept, since it decides when the run ends.
  uint64_t FCaptured = 0;
  std::vector<TksDumpLoopbackPart> FRenderParts, FCaptureParts;
  // Index of the part expected to complete next on each pin; parts are taken back in the order
  // they were submitted.
  size_t FRenderNext = 0, FCaptureNext = 0;
  uint64_t FRenderPosition = 0;
};

bool TksDumpLoopbackBlock::PartsMake(TksDumpLoopbackPin& APin, std::vector<TksDumpLoopbackPart>& AParts,
                                     uint32_t APartBytes, std::string& AError) {
  // Every part but the first starts on the allocator's alignment. The pin's
  // framing may give more parts than asked for in the same buffer: only as
  // many whole periods as the buffer holds are laid out in it.
  const uint32_t alignment = std::max<uint32_t>(1, APin.Allocator->AlignmentGet());
  // Rounds the part length up to the alignment: 3840 bytes aligned to 1024 give a stride of 4096.
  const size_t stride = (size_t(APartBytes) + alignment - 1) / alignment * alignment;
  // The last part needs no padding after it. With a stride of 4096, a buffer of 12032 bytes holds
  // 1 + 8192 / 4096 = 3 parts, where a plain division would give 2. The size test keeps the
  // unsigned subtraction from wrapping.
  const size_t fit = APin.Size >= APartBytes ? 1 + (APin.Size - APartBytes) / stride : 0;
  const uint32_t count = uint32_t(std::min<size_t>(APin.Parts, fit));
  // With a single part the pin would hold nothing whenever the client has it, so each collection
  // would count as an overrun.
  if (count < 2) {
    AError = Format("the pin's stream buffer (%d bytes in %d parts) holds fewer than two %d-byte periods",
                    {int64_t(APin.Size), int64_t(APin.Parts), int64_t(APartBytes)});
    return false;
  }
  AParts.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    TksDumpLoopbackPart& p = AParts[i];
    p.Header.Size = sizeof(KSSTREAM_HEADER);
    p.Header.Data = APin.Buffer + i * stride;
    p.Header.FrameExtent = APartBytes;
    // Manual-reset, because Collect tests the same event more than once: when scanning for parts
    // still pending and again when the part's turn comes. An auto-reset event would lose its
    // signal at the first test.
    p.Overlapped.hEvent = ks::CreateEventW(true, false);
    if (p.Overlapped.hEvent == 0) {
      AError = "no events for the part buffers";
      return false;
    }
  }
  return true;
}

bool TksDumpLoopbackBlock::Submit(TksDumpLoopbackPin& APin, TksDumpLoopbackPart& APart, std::string& AError) {
  // The part is reused, so the status of its previous transfer is cleared before the pin sees it
  // again.
  APart.Overlapped.Internal = 0;
  APart.Overlapped.InternalHigh = 0;
  const HRESULT hr = APin.IO->Process(&APart.Header, &APart.Overlapped);
  if (FAILED(hr)) {
    AError = "a part buffer was refused: " + ksDumpLoopback_Result(hr);
    return false;
  }
  APart.Pending = true;
  return true;
}

bool TksDumpLoopbackBlock::Collect(TksDumpLoopbackPin& APin, std::vector<TksDumpLoopbackPart>& AParts, size_t& ANext,
                                   bool ACapture, std::string& AError) {
  while (true) {
    TksDumpLoopbackPart& part = AParts[ANext];
    // Polls without waiting and stops at the first part still with the pin, even if a later one
    // were done, so captured data is appended in order.
    if (!part.Pending || ks::WaitForSingleObject(part.Overlapped.hEvent, 0) != WAIT_OBJECT_0) return true;
    part.Pending = false;
    // The device ran dry when it had completed every part it held before
    // the client gave it another: none of the others is still with it.
    bool anyPending = false;
    // With three parts, collecting part 0 while 1 and 2 are already signalled counts one overrun.
    // Part 0 is then submitted again and can count as pending when part 1 is examined.
    for (const TksDumpLoopbackPart& p : AParts)
      anyPending = anyPending || (p.Pending && ks::WaitForSingleObject(p.Overlapped.hEvent, 0) != WAIT_OBJECT_0);
    if (!anyPending) ++FResult.Overruns;
    const int64_t start = FClock->PerformanceCounter();
    if (ACapture) {
      if ((part.Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0) ++FResult.Discontinuities;
      const uint8_t* data = static_cast<const uint8_t*>(part.Header.Data);
      // Cuts the last part to the bytes still wanted: 1440 frames of 4 bytes are 5760, so of the
      // second 3840-byte part 1920 are taken. FCaptured grows by this amount alone and cannot pass
      // FCaptureBytes, so the difference does not wrap.
      const size_t take = size_t(std::min<uint64_t>(part.Header.DataUsed, FCaptureBytes - FCaptured));
      if (FKeepCapture) FResult.Captured.insert(FResult.Captured.end(), data, data + take);
      // The probe sees the whole part, including bytes beyond the requested end.
      if (FProbe != nullptr) FProbe->CaptureClient(data, part.Header.DataUsed);
      FCaptured += take;
      // The pin fills these in again; a discontinuity flag left standing could be counted twice.
      part.Header.DataUsed = 0;
      part.Header.OptionsFlags = 0;
    } else {
      ksDumpLoopback_RenderFill(FRender, FRenderLoops, FRenderPosition, static_cast<uint8_t*>(part.Header.Data),
                                part.Header.FrameExtent);
      // Declares the full part even after the data has ended, so the render pin goes on receiving
      // silence until the capture is complete.
      part.Header.DataUsed = part.Header.FrameExtent;
    }
    // The part's hand-back to the pin (its pin I/O) is part of the client's
    // time; the last capture part is not handed back.
    const bool last = ACapture && FCaptured >= FCaptureBytes;
    const bool submitted = last || Submit(APin, part, AError);
    if (FProbe != nullptr) FProbe->ClientTimed(ACapture, FClock->PerformanceCounter() - start);
    if (last) return true;
    if (!submitted) return false;
    ANext = (ANext + 1) % AParts.size();
  }
}

// Prepares both rings, queues all parts while the pins are paused and then lets them run, so that
// neither pin starts without buffers. It returns as soon as FCaptureBytes have arrived, without
// waiting for parts still queued; closing the pins is left to the caller.
bool TksDumpLoopbackBlock::Run(TksDumpLoopbackPin& ARender, TksDumpLoopbackPin& ACapture, uint32_t APartBytes,
                               std::string& AError) {
  if (!PartsMake(ARender, FRenderParts, APartBytes, AError) || !PartsMake(ACapture, FCaptureParts, APartBytes, AError))
    return false;
  // Reserves the full length now, so that appending does not reallocate while the pins are
  // streaming.
  if (FKeepCapture) FResult.Captured.reserve(size_t(FCaptureBytes));
  for (TksDumpLoopbackPin* pin : {&ARender, &ACapture}) {
    const HRESULT hr = pin->IO->StateSet(KSSTATE_PAUSE);
    if (FAILED(hr)) {
      AError = "a pin does not pause: " + ksDumpLoopback_Result(hr);
      return false;
    }
  }
  for (TksDumpLoopbackPart& p : FRenderParts) {
    // The shared position carries on from part to part: with 3840-byte parts they start at bytes
    // 0, 3840 and 7680 of the render data.
    ksDumpLoopback_RenderFill(FRender, FRenderLoops, FRenderPosition, static_cast<uint8_t*>(p.Header.Data),
                              APartBytes);
    p.Header.DataUsed = APartBytes;
    if (!Submit(ARender, p, AError)) return false;
  }
  for (TksDumpLoopbackPart& p : FCaptureParts)
    if (!Submit(ACapture, p, AError)) return false;
  // On the manual clock nothing moves between the two: both enter RUN on
  // one frame.
  for (TksDumpLoopbackPin* pin : {&ARender, &ACapture}) {
    const HRESULT hr = pin->IO->StateSet(KSSTATE_RUN);
    if (FAILED(hr)) {
      AError = "a pin does not run: " + ksDumpLoopback_Result(hr);
      return false;
    }
  }
  const uint32_t periodFrames = APartBytes / ACapture.IO->WaveFormatGet().Format.nBlockAlign;
  while (FCaptured < FCaptureBytes) {
    const int64_t start = FClock->PerformanceCounter();
    int64_t advanced = start;
    if (FOptions.Clock == ksdlcManual) {
      // Moves the card by one part, 960 frames for 3840 bytes of 4-byte frames. The parts are
      // expected to be complete when the call returns, as Collect does not wait.
      FCard.ClockAdvance(periodFrames);
      advanced = FClock->PerformanceCounter();
    } else {
      // Either event ends the wait, and both pins are polled afterwards, so it does not matter
      // which one fired.
      const HANDLE events[2] = {FCaptureParts[FCaptureNext].Overlapped.hEvent,
                                FRenderParts[FRenderNext].Overlapped.hEvent};
      if (ks::WaitForMultipleObjects(2, events, false, CksDumpLoopback_StepTimeout_ms) == WAIT_TIMEOUT) {
        AError = "the pins stopped completing part buffers";
        return false;
      }
    }
    const uint64_t before = FCaptured;
    if (!Collect(ARender, FRenderParts, FRenderNext, false, AError) ||
        !Collect(ACapture, FCaptureParts, FCaptureNext, true, AError))
      return false;
    if (FOptions.Clock == ksdlcManual) {
      // The manual branch has no timeout, so without this test a card that completes nothing would
      // keep the loop going forever.
      if (FCaptured == before) {
        AError = "a clock period completed no capture part";
        return false;
      }
      // Reports the whole step and, separately, the share spent advancing the card.
      if (FProbe != nullptr) FProbe->PeriodTimed(FClock->PerformanceCounter() - start, advanced - start);
    }
  }
  return true;
}

// --- Real-time mode --------------------------------------------------------------------

// The handler the pin's control thread calls with each half of the cyclic
// buffer. It copies into storage reserved before the start: the thread it
// runs on must not allocate.
class TksDumpLoopbackHandler : public TInterfacedObject, public virtual IkyxKSFilterPinIOHandler {
public:
  // One class serves both directions. A render handler needs ARender, which it does not own; a
  // capture handler is given null there and uses ACaptureBytes.
  TksDumpLoopbackHandler(bool ACapture, const std::vector<uint8_t>* ARender, uint64_t ACaptureBytes,
                         TksDumpLoopbackProbe* AProbe, bool AKeepCapture)
      : FCapture(ACapture),
        FRender(ARender),
        FCaptureBytes(ACaptureBytes),
        FProbe(AProbe),
        FKeepCapture(AKeepCapture),
        FRenderLoops(AProbe != nullptr && AProbe->RenderLoops()),
        FClock(ClockServiceGet()) {
    // Resized and not merely reserved, because BufferProcess copies straight into the elements.
    if (FCapture && FKeepCapture) FCaptured.resize(size_t(ACaptureBytes));
    // Auto-reset, so several calls before a wait leave a single signal. The event is just a
    // wake-up; the counters tell how much was done.
    FEvent = ks::CreateEventW(false, false);
  }
  ~TksDumpLoopbackHandler() override {
    if (FEvent != 0) ks::CloseHandle(FEvent);
  }

  HRESULT BufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) override {
    AProcessedSize = ASize;
    if (ASize == 0) {
      // A capture stream marks its second half before RUN: the first half
      // comes first.
      FLast = ABuffer;
      return S_OK;
    }
    const int64_t start = FClock->PerformanceCounter();
    // The halves should alternate, so the same address twice running means one was missed: A, B,
    // A, A counts one repeat.
    if (ABuffer == FLast) FRepeats.fetch_add(1, std::memory_order_relaxed);
    FLast = ABuffer;
    if (FCapture) {
      // Relaxed is enough here, as this handler is the only writer of the counter.
      const uint64_t have = FCapturedSize.load(std::memory_order_relaxed);
      // Becomes 0 once everything wanted is stored, so calls that arrive before the pin stops copy
      // nothing.
      const size_t take = size_t(std::min<uint64_t>(ASize, FCaptureBytes - have));
      if (FKeepCapture) std::memcpy(FCaptured.data() + have, ABuffer, take);
      if (FProbe != nullptr) FProbe->CaptureClient(static_cast<const uint8_t*>(ABuffer), ASize);
      // Stored after the copy with release order, so a thread that reads the size through
      // CapturedSize also sees the bytes it covers.
      FCapturedSize.store(have + take, std::memory_order_release);
    } else {
      uint64_t position = FRenderPosition;
      ksDumpLoopback_RenderFill(*FRender, FRenderLoops, position, static_cast<uint8_t*>(ABuffer), ASize);
      FRenderPosition = position;
    }
    if (FProbe != nullptr) FProbe->ClientTimed(FCapture, FClock->PerformanceCounter() - start);
    // Raised after the data work and before the event is set: a waiter that wakes finds the new
    // count, and a changed count means this half has been dealt with.
    FCalls.fetch_add(1, std::memory_order_release);
    ks::SetEvent(FEvent);
    return S_OK;
  }

  HANDLE Event() const { return FEvent; }
  uint64_t Calls() const { return FCalls.load(std::memory_order_acquire); }
  uint64_t CapturedSize() const { return FCapturedSize.load(std::memory_order_acquire); }
  int64_t Repeats() const { return FRepeats.load(std::memory_order_relaxed); }
  std::vector<uint8_t>& Captured() { return FCaptured; }

private:
  bool FCapture;
  const std::vector<uint8_t>* FRender;
  uint64_t FCaptureBytes;
  TksDumpLoopbackProbe* FProbe;
  bool FKeepCapture;
  bool FRenderLoops;
  IRef<IClockService> FClock;
  // Used by BufferProcess alone, as is FLast, so neither is atomic.
  uint64_t FRenderPosition = 0;
  std::vector<uint8_t> FCaptured;
  std::atomic<uint64_t> FCapturedSize{0};
  std::atomic<uint64_t> FCalls{0};
  std::atomic<int64_t> FRepeats{0};
  void* FLast = nullptr;
  HANDLE FEvent = 0;
};

bool ksDumpLoopback_RealTimeRun(TkyxVirtualCard& ACard, const TksDumpLoopbackOptions& AOptions,
                                TksDumpLoopbackPin& ARender, TksDumpLoopbackPin& ACapture,
                                TksDumpLoopbackHandler& ARenderHandler, TksDumpLoopbackHandler& ACaptureHandler,
                                uint64_t ACaptureBytes, TksDumpLoopbackProbe* AProbe,
                                TksDumpLoopbackStreamResult& AResult, std::string& AError) {
  for (TksDumpLoopbackPin* pin : {&ARender, &ACapture}) {
    const HRESULT hr = pin->IO->StateSet(KSSTATE_RUN);
    if (FAILED(hr)) {
      AError = "a pin does not run: " + ksDumpLoopback_Result(hr);
      return false;
    }
  }
  const IRef<IClockService> clock = ClockServiceGet();
  // Computed from the size granted: 7680 bytes with 4-byte frames give halves of 960 frames.
  const uint32_t halfFrames = uint32_t(ACapture.Size / 2) / ACapture.IO->WaveFormatGet().Format.nBlockAlign;
  // On the real clock the capture handler's event paces the loop, while the render handler refills
  // its buffer without being waited for.
  while (ACaptureHandler.CapturedSize() < ACaptureBytes) {
    if (AOptions.Clock == ksdlcManual) {
      // One half at a time, and the next only once both pins' handlers had
      // it: faster than real time, never ahead of the client.
      const uint64_t renderCalls = ARenderHandler.Calls();
      const uint64_t captureCalls = ACaptureHandler.Calls();
      const int64_t start = clock->PerformanceCounter();
      ACard.ClockAdvance(halfFrames);
      const int64_t advanced = clock->PerformanceCounter();
      for (TksDumpLoopbackHandler* h : {&ARenderHandler, &ACaptureHandler}) {
        const uint64_t before = h == &ARenderHandler ? renderCalls : captureCalls;
        // Tests the count before waiting, so a call already made costs no wait and a leftover
        // signal merely leads to another test.
        while (h->Calls() == before)
          if (ks::WaitForSingleObject(h->Event(), CksDumpLoopback_StepTimeout_ms) == WAIT_TIMEOUT) {
            AError = "a pin's handler was not called for a half of its buffer";
            return false;
          }
      }
      if (AProbe != nullptr) AProbe->PeriodTimed(clock->PerformanceCounter() - start, advanced - start);
    } else if (ks::WaitForSingleObject(ACaptureHandler.Event(), CksDumpLoopback_StepTimeout_ms) == WAIT_TIMEOUT) {
      AError = "the capture pin's handler was not called for a half of its buffer";
      return false;
    }
  }
  AResult.Overruns = ARender.IO->OverrunCountGet() + ACapture.IO->OverrunCountGet();
  // A capture half handed over twice in a row: the client missed one.
  AResult.Discontinuities = ACaptureHandler.Repeats();
  return true;
}

}  // namespace

// On failure AResult.Error says why. The clock mode and the device under test are set before any
// pin is opened, and an empty DUT option sets a default description, so one left on the card by an
// earlier run does not stay in force.
bool ksDumpLoopback_Stream(const TksDumpLoopbackOptions& AOptions, TkyxVirtualCard& ACard,
                           const std::vector<uint8_t>& ARender, uint64_t ACaptureFrames,
                           TksDumpLoopbackStreamResult& AResult, TksDumpLoopbackProbe* AProbe, bool AKeepCapture) {
  TkyxVirtualCard* card = &ACard;
  card->ClockModeSet(AOptions.Clock == ksdlcManual ? TkyxVirtualCardClockMode::Manual
                                                   : TkyxVirtualCardClockMode::Real);
  // The model is built when the first pin leaves STOP: set it before.
  card->DUTSet(AOptions.DUT.empty() ? TkyxVirtualCardDUTDescription{} : kyxVirtualCardDUT_Parse(AOptions.DUT));
  const std::string wave = card->DevicePathGet(0);
  TksDumpLoopbackPin render, capture;
  // Nothing is open yet at this point, so a pin that is not found needs no closing.
  if (!ksDumpLoopback_PinFind(AOptions.Render, wave, KSPIN_DATAFLOW_IN, render.Pin, AResult.Error) ||
      !ksDumpLoopback_PinFind(AOptions.Capture, wave, KSPIN_DATAFLOW_OUT, capture.Pin, AResult.Error))
    return false;
  const WAVEFORMATEXTENSIBLE format = ksDumpLoopback_WaveFormat(AOptions);
  // 20 ms at 44100 Hz are 882 frames, or 3528 bytes for stereo pcm16.
  const uint32_t periodFrames = std::max<uint32_t>(1, uint32_t(std::lround(AOptions.Rate * CksDumpLoopback_Period_s)));
  const uint32_t periodBytes = periodFrames * format.Format.nBlockAlign;
  const uint64_t captureBytes = ACaptureFrames * format.Format.nBlockAlign;
  const uint32_t parts = AOptions.Mode == ksdlmBlock ? CksDumpLoopback_BlockParts : 2;
  // If the render pin fails, the capture pin is not tried and keeps an empty IO.
  bool ok = ksDumpLoopback_PinOpen(render, AOptions, periodBytes, parts, "render", AResult.Error) &&
            ksDumpLoopback_PinOpen(capture, AOptions, periodBytes, parts, "capture", AResult.Error);
  if (ok && AOptions.Mode == ksdlmBlock) {
    TksDumpLoopbackBlock block(*card, AOptions, ARender, captureBytes, AResult, AProbe, AKeepCapture);
    ok = block.Run(render, capture, periodBytes, AResult.Error);
    // Both pins are closed while the block object still exists, after a failed run too, because
    // its parts and events may still be in the pins' hands.
    ksDumpLoopback_PinClose(render);
    ksDumpLoopback_PinClose(capture);
  } else if (ok) {
    IRef<TksDumpLoopbackHandler> renderHandler =
        MakeRef<TksDumpLoopbackHandler>(false, &ARender, 0, AProbe, AKeepCapture);
    IRef<TksDumpLoopbackHandler> captureHandler =
        MakeRef<TksDumpLoopbackHandler>(true, nullptr, captureBytes, AProbe, AKeepCapture);
    // The handlers are in place before RealTimeRun sets the pins to RUN, so the first half of each
    // buffer already finds its client.
    render.IO->HandlerSet(IRef<IkyxKSFilterPinIOHandler>(renderHandler.get()));
    capture.IO->HandlerSet(IRef<IkyxKSFilterPinIOHandler>(captureHandler.get()));
    ok = ksDumpLoopback_RealTimeRun(*card, AOptions, render, capture, *renderHandler, *captureHandler, captureBytes,
                                    AProbe, AResult, AResult.Error);
    ksDumpLoopback_PinClose(render);
    ksDumpLoopback_PinClose(capture);
    // Moved out after the pins are closed, when the handler is no longer attached to a running
    // stream that could write to the vector. A failed run leaves AResult.Captured as it was.
    if (ok) AResult.Captured = std::move(captureHandler->Captured());
  } else {
    // Reached when opening failed: one pin may be open or half open, and the other is skipped if
    // it was not touched.
    ksDumpLoopback_PinClose(render);
    ksDumpLoopback_PinClose(capture);
  }
  return ok;
}

}  // namespace kyx
