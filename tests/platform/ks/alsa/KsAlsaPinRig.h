#pragma once
// What the tests of the ALSA pins stand on: the ALSA driver's own filter of
// the "pulse" PCM, or a hand-made model behind a small driver whose filter
// creates the ALSA driver's pins (for ranges the server does not have), so
// that the pins are reached through the kernel-streaming layer's handles
// exactly as a client reaches them; a block streamer that keeps a ring of
// stream headers in flight on one pin; and a loopback of a known signal.
//
//   TKsAlsaPinRig rig;                        // the driver's pulse filter
//   HANDLE pin = INVALID_HANDLE_VALUE;
//   auto connect = KsAlsaPinRigConnect(rig.RenderPin, 44100, 2, 16, 16, false, false);
//   ASSERT_EQ(rig.PinCreate(connect, pin), ERROR_SUCCESS);
//   TKsAlsaPinRigStream render(pin, true, 8, 1764);

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/ks/alsa/KsAlsaModel.h"
#include "platform/ks/alsa/KsAlsaPin.h"
#include "platform/ks/alsa/KsAlsaProbe.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/RealtimeThread.h"

namespace kyx {

// Pin states (KSSTATE).
inline constexpr uint32_t CKsAlsaPinRig_Stop = 0;
inline constexpr uint32_t CKsAlsaPinRig_Acquire = 1;
inline constexpr uint32_t CKsAlsaPinRig_Pause = 2;
inline constexpr uint32_t CKsAlsaPinRig_Run = 3;

// The pins a rig's filters made, in order (so that their statistics can be
// read).
using TKsAlsaPinRigPins = std::vector<IRef<IKsObject>>;

class TKsAlsaPinRigFilter final : public TKsObjectRefusing {
public:
  TKsAlsaPinRigFilter(std::shared_ptr<const TKsAlsaFilter> AFilter, std::shared_ptr<TKsAlsaPinRigPins> APins)
      : FFilter(std::move(AFilter)), FPins(std::move(APins)) {}
  uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                     IRef<IKsObject>& APin) override {
    const uint32_t error = KsAlsaPinCreate(FFilter, AConnect, AConnectSize, ADesiredAccess, APin);
    if (error == ERROR_SUCCESS) FPins->push_back(APin);
    return error;
  }

private:
  std::shared_ptr<const TKsAlsaFilter> FFilter;
  std::shared_ptr<TKsAlsaPinRigPins> FPins;
};

class TKsAlsaPinRigDriver final : public TInterfacedObject, public IKsDriver {
public:
  explicit TKsAlsaPinRigDriver(std::shared_ptr<const TKsAlsaFilter> AFilter) : FFilter(std::move(AFilter)) {}
  // The pins its filters made.
  std::shared_ptr<TKsAlsaPinRigPins> Pins = std::make_shared<TKsAlsaPinRigPins>();
  std::string NameGet() override { return "kyx ALSA pin rig"; }
  uint32_t Open(std::string_view APath, uint32_t, IRef<IKsObject>& AObject) override {
    if (APath != FFilter->Path) return ERROR_FILE_NOT_FOUND;
    AObject = MakeRef<TKsAlsaPinRigFilter>(FFilter, Pins);
    return ERROR_SUCCESS;
  }

private:
  std::shared_ptr<const TKsAlsaFilter> FFilter;
};

// The model of the "pulse" plugin PCM as discovery shows it: a render
// stream pin (0) and a capture stream pin (2), each followed by its bridge
// pin, with the ranges a probe of the PCM gives (none when no server
// answers).
inline std::shared_ptr<TKsAlsaFilter> KsAlsaPinRigPulseModel(std::string APath = "\\\\?\\kyxtest#alsapin#pulse") {
  auto filter = std::make_shared<TKsAlsaFilter>();
  filter->Path = std::move(APath);
  filter->FriendlyName = "pulse";
  for (const bool capture : {false, true}) {
    TKsAlsaPin stream;
    stream.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    stream.Communication = KSPIN_COMMUNICATION_SINK;
    stream.Name = capture ? "Capture" : "Playback";
    stream.PcmName = "pulse";
    stream.Capture = capture;
    TKsAlsaPcmRanges ranges;
    if (KsAlsaPcmRangesProbe("pulse", capture, ranges) == 0) {
      stream.DataRanges = ranges.Plain;
      stream.ConstrainedDataRanges = ranges.Constrained;
    }
    TKsAlsaPin bridge;
    bridge.DataFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    bridge.Communication = KSPIN_COMMUNICATION_NONE;
    filter->Pins.push_back(std::move(stream));
    filter->Pins.push_back(std::move(bridge));
  }
  return filter;
}

// A connect request for APin: PCM (or IEEE float) with ABits per container
// and AValid valid bits, extensible when asked (or needed).
inline KSPIN_CONNECT_WAVEFORMATEXTENSIBLE KsAlsaPinRigConnect(uint32_t APin, uint32_t ARate, uint16_t AChannels,
                                                             uint16_t ABits, uint16_t AValid, bool AExtensible,
                                                             bool AFloat) {
  KSPIN_CONNECT_WAVEFORMATEXTENSIBLE c{};
  c.Connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
  c.Connect.Medium = {KSMEDIUMSETID_Standard, 0, 0};
  c.Connect.PinId = APin;
  c.Connect.Priority = {KSPRIORITY_NORMAL, 1};
  const TGUID sub = AFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  const bool extensible = AExtensible || ABits != AValid;
  c.DataFormat.FormatSize = uint32_t(sizeof(KSDATAFORMAT) + (extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX)));
  c.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  c.DataFormat.SubFormat = sub;
  c.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  WAVEFORMATEX& w = c.WaveFormat.Format;
  w.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : (AFloat ? 3 : 1);
  w.nChannels = AChannels;
  w.nSamplesPerSec = ARate;
  w.wBitsPerSample = ABits;
  w.nBlockAlign = uint16_t(AChannels * (ABits / 8));
  w.nAvgBytesPerSec = ARate * w.nBlockAlign;
  w.cbSize = extensible ? WAVEFORMATEXTENSIBLE_EXTRA_SIZE : 0;
  c.DataFormat.SampleSize = w.nBlockAlign;
  if (extensible) {
    c.WaveFormat.Samples.wValidBitsPerSample = AValid;
    c.WaveFormat.dwChannelMask = AChannels == 2 ? 3 : 0;
    c.WaveFormat.SubFormat = sub;
  }
  return c;
}

// A filter open for as long as the rig lives: the ALSA driver's own filter
// of the "pulse" PCM (the default), or a hand-made model behind the rig's
// driver. RenderPin and CapturePin are the model's streaming pins.
class TKsAlsaPinRig {
public:
  static constexpr const char* CPulsePath = "\\\\?\\alsa#pcm#pulse";

  TKsAlsaPinRig() {
    IRef<TKsAlsaDriver> driver = KsAlsaDriverRegister();
    FAlsa = true;
    for (const TKsAlsaCard& card : driver->CardsGet())
      if (card.Filter && card.Filter->Path == CPulsePath) Model = card.Filter;
    Open();
  }
  explicit TKsAlsaPinRig(std::shared_ptr<const TKsAlsaFilter> AFilter)
      : Model(std::move(AFilter)), FDriver(MakeRef<TKsAlsaPinRigDriver>(Model)) {
    KsDriverRegister(FDriver);
    Open();
  }
  ~TKsAlsaPinRig() {
    if (Filter != INVALID_HANDLE_VALUE) ks::CloseHandle(Filter);
    if (FDriver) KsDriverUnregister(FDriver.get());
    if (FAlsa) KsAlsaDriverUnregister();
  }
  TKsAlsaPinRig(const TKsAlsaPinRig&) = delete;
  TKsAlsaPinRig& operator=(const TKsAlsaPinRig&) = delete;

  uint32_t PinCreate(const KSPIN_CONNECT_WAVEFORMATEXTENSIBLE& AConnect, HANDLE& APin) {
    return ks::KsCreatePin(Filter, &AConnect.Connect, ks::GENERIC_READ | ks::GENERIC_WRITE, &APin);
  }
  // The pins made so far behind a hand-made model (none behind the driver's
  // own filter).
  const TKsAlsaPinRigPins& PinsGet() const {
    static const TKsAlsaPinRigPins none;
    return FDriver ? *FDriver->Pins : none;
  }

  std::shared_ptr<const TKsAlsaFilter> Model;
  HANDLE Filter = INVALID_HANDLE_VALUE;
  uint32_t RenderPin = 0xFFFFFFFFu;
  uint32_t CapturePin = 0xFFFFFFFFu;

private:
  void Open() {
    if (!Model) return;
    for (uint32_t i = 0; i < Model->Pins.size(); ++i) {
      const TKsAlsaPin& pin = Model->Pins[i];
      if (pin.Communication != KSPIN_COMMUNICATION_SINK) continue;
      (pin.Capture ? CapturePin : RenderPin) = i;
    }
    Filter = ks::CreateFileW(Model->Path, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                             ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
  }

  IRef<TKsAlsaPinRigDriver> FDriver;
  bool FAlsa = false;
};

// A synchronous property request: the Windows error (0 on success).
inline uint32_t KsAlsaPinRigProperty(HANDLE APin, const TGUID& ASet, uint32_t AId, uint32_t AFlags, void* AData,
                                     uint32_t ASize, uint32_t* AReturned = nullptr) {
  KSPROPERTY property{ASet, AId, AFlags};
  uint32_t returned = 0;
  if (ks::DeviceIoControl(APin, IOCTL_KS_PROPERTY, &property, sizeof(property), AData, ASize, &returned, nullptr)) {
    if (AReturned) *AReturned = returned;
    return ERROR_SUCCESS;
  }
  if (AReturned) *AReturned = returned;
  return ks::GetLastError();
}

inline uint32_t KsAlsaPinRigStateSet(HANDLE APin, uint32_t AState) {
  return KsAlsaPinRigProperty(APin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET,
                              &AState, sizeof(AState));
}

inline uint32_t KsAlsaPinRigStateGet(HANDLE APin) {
  uint32_t state = 0xFFFFFFFFu;
  KsAlsaPinRigProperty(APin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET, &state,
                       sizeof(state));
  return state;
}

// Steps a pin through the states in order up to AState (as block clients do).
inline uint32_t KsAlsaPinRigStateWalk(HANDLE APin, uint32_t AState) {
  for (uint32_t s = KsAlsaPinRigStateGet(APin) + 1; s <= AState; ++s)
    if (const uint32_t e = KsAlsaPinRigStateSet(APin, s); e != ERROR_SUCCESS) return e;
  return ERROR_SUCCESS;
}

// A ring of AHeaders stream headers of ABytes each on one pin. Headers
// complete in the order they were sent, so the next one to wait for is
// always Next().
class TKsAlsaPinRigStream {
public:
  TKsAlsaPinRigStream(HANDLE APin, bool ARender, uint32_t AHeaders, uint32_t ABytes)
      : FPin(APin), FRender(ARender), FBytes(ABytes), FHeaders(AHeaders), FOverlapped(AHeaders),
        FEvents(AHeaders), FData(size_t(AHeaders) * ABytes) {
    for (HANDLE& e : FEvents) e = ks::CreateEventW(true, false);
  }
  ~TKsAlsaPinRigStream() {
    for (HANDLE e : FEvents) ks::CloseHandle(e);
  }
  TKsAlsaPinRigStream(const TKsAlsaPinRigStream&) = delete;
  TKsAlsaPinRigStream& operator=(const TKsAlsaPinRigStream&) = delete;

  uint32_t Count() const { return uint32_t(FHeaders.size()); }
  uint8_t* Data(uint32_t AIndex) { return FData.data() + size_t(AIndex) * FBytes; }
  KSSTREAM_HEADER& Header(uint32_t AIndex) { return FHeaders[AIndex]; }
  HANDLE Event(uint32_t AIndex) const { return FEvents[AIndex]; }
  // The header whose completion comes next.
  uint32_t Next() const { return FNext; }

  // Sends header AIndex (render: ABytes of Data(AIndex)); the error of the
  // send (ERROR_IO_PENDING while it is in flight).
  uint32_t Submit(uint32_t AIndex, uint32_t ABytes = 0xFFFFFFFFu) {
    KSSTREAM_HEADER& h = FHeaders[AIndex];
    h = KSSTREAM_HEADER{};
    h.Size = sizeof(KSSTREAM_HEADER);
    h.FrameExtent = FBytes;
    h.DataUsed = FRender ? std::min(ABytes, FBytes) : 0;
    h.Data = Data(AIndex);
    FOverlapped[AIndex] = OVERLAPPED{};
    FOverlapped[AIndex].hEvent = FEvents[AIndex];
    uint32_t returned = 0;
    if (ks::DeviceIoControl(FPin, FRender ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM, nullptr, 0, &h,
                            sizeof(h), &returned, &FOverlapped[AIndex]))
      return ERROR_SUCCESS;
    return ks::GetLastError();
  }

  // Waits for header Next() and moves Next() on: its error (ERROR_TIMEOUT
  // when it did not complete in AMilliseconds; Next() then stays).
  uint32_t Wait(uint32_t AMilliseconds, uint32_t& ABytes) {
    const uint32_t i = FNext;
    if (ks::WaitForSingleObject(FEvents[i], AMilliseconds) != WAIT_OBJECT_0) return ERROR_TIMEOUT;
    return Collect(ABytes);
  }
  // The outcome of header Next(), which has completed.
  uint32_t Collect(uint32_t& ABytes) {
    const uint32_t i = FNext;
    FNext = (FNext + 1) % Count();
    ABytes = 0;
    if (ks::GetOverlappedResult(FPin, &FOverlapped[i], &ABytes, true)) return ERROR_SUCCESS;
    return ks::GetLastError();
  }

private:
  HANDLE FPin;
  bool FRender;
  uint32_t FBytes;
  std::vector<KSSTREAM_HEADER> FHeaders;
  std::vector<OVERLAPPED> FOverlapped;
  std::vector<HANDLE> FEvents;
  std::vector<uint8_t> FData;
  uint32_t FNext = 0;
};

// The test signal: frame AFrame of a 16-bit stereo stream, a hash of the
// frame index per channel at half scale, so that any few frames tell where
// in the stream they were cut from.
inline int16_t KsAlsaPinRigSignal(uint64_t AFrame, uint32_t AChannel) {
  uint64_t z = AFrame * 2 + AChannel + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<int16_t>(static_cast<int16_t>(z >> 48) / 2);
}

// What a loopback run gives.
struct TKsAlsaPinRigLoopResult {
  // The first failure (a request that failed or timed out), ERROR_SUCCESS
  // when there was none, and what it was.
  uint32_t Error = ERROR_SUCCESS;
  std::string ErrorWhere;
  uint64_t RenderedFrames = 0;
  // Every captured frame, interleaved stereo.
  std::vector<int16_t> Captured;
  // Capture frame indexes at which a header flagged a discontinuity.
  std::vector<uint64_t> Discontinuities;
  // Frames captured (delivered) when the render pin was set to RUN.
  uint64_t RenderRunCaptureFrame = 0;
};

// Block loopback of the test signal, 16-bit stereo at ARate, between the
// render and capture pins (both open with that format): AHeaders headers of
// AHeaderFrames frames on each, for ASeconds. From AStallAt seconds on, for
// AStallFor seconds, the capture client sends no header (0: no stall).
inline TKsAlsaPinRigLoopResult KsAlsaPinRigLoopback(HANDLE ARenderPin, HANDLE ACapturePin, uint32_t ARate,
                                                    double ASeconds, uint32_t AHeaders = 8,
                                                    uint32_t AHeaderFrames = 441, double AStallAt = 0,
                                                    double AStallFor = 0) {
  constexpr uint32_t channels = 2;
  const uint32_t bytes = AHeaderFrames * channels * 2;
  TKsAlsaPinRigLoopResult result;
  // The client keeps its headers coming as a streaming client does: in the
  // audio class, so that a busy machine does not starve it.
  const TRealtimeScheduling scheduling = RealtimeSchedulingGet();
  RealtimeClassApply(TRealtimeClass::Audio);
  TKsAlsaPinRigStream render(ARenderPin, true, AHeaders, bytes);
  TKsAlsaPinRigStream capture(ACapturePin, false, AHeaders, bytes);
  auto fail = [&](uint32_t AError, const char* AWhere) {
    if (result.Error == ERROR_SUCCESS) {
      result.Error = AError;
      result.ErrorWhere = AWhere;
    }
  };
  uint64_t nextFrame = 0;
  auto fill = [&](uint32_t AIndex) {
    auto* samples = reinterpret_cast<int16_t*>(render.Data(AIndex));
    for (uint32_t f = 0; f < AHeaderFrames; ++f)
      for (uint32_t c = 0; c < channels; ++c) samples[f * channels + c] = KsAlsaPinRigSignal(nextFrame + f, c);
    nextFrame += AHeaderFrames;
  };
  if (uint32_t e = KsAlsaPinRigStateWalk(ARenderPin, CKsAlsaPinRig_Pause); e != ERROR_SUCCESS) fail(e, "render PAUSE");
  if (uint32_t e = KsAlsaPinRigStateWalk(ACapturePin, CKsAlsaPinRig_Pause); e != ERROR_SUCCESS) fail(e, "capture PAUSE");
  for (uint32_t i = 0; i < AHeaders && result.Error == ERROR_SUCCESS; ++i) {
    fill(i);
    if (uint32_t e = render.Submit(i, bytes); e != ERROR_IO_PENDING && e != ERROR_SUCCESS) fail(e, "render submit");
    if (uint32_t e = capture.Submit(i); e != ERROR_IO_PENDING && e != ERROR_SUCCESS) fail(e, "capture submit");
  }
  if (result.Error == ERROR_SUCCESS) {
    if (uint32_t e = KsAlsaPinRigStateSet(ACapturePin, CKsAlsaPinRig_Run); e != ERROR_SUCCESS) fail(e, "capture RUN");
  }
  // The render pin runs once the capture pin delivers, so that the delay
  // counts from a capture that already runs.
  bool renderRun = false;
  auto renderStart = std::chrono::steady_clock::now();
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint32_t> held;
  while (result.Error == ERROR_SUCCESS) {
    // The run's time counts from the render pin's RUN.
    const double t =
        renderRun ? std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count() : 0.0;
    if (t >= ASeconds) break;
    if (!renderRun && std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
      fail(ERROR_TIMEOUT, "capture start");
      break;
    }
    const bool stalled = AStallFor > 0 && t >= AStallAt && t < AStallAt + AStallFor;
    if (!stalled && !held.empty()) {
      for (uint32_t i : held)
        if (uint32_t e = capture.Submit(i); e != ERROR_IO_PENDING && e != ERROR_SUCCESS) fail(e, "capture submit");
      held.clear();
    }
    HANDLE events[2] = {capture.Event(capture.Next()), render.Event(render.Next())};
    const bool captureWaits = held.size() < AHeaders;
    const uint32_t w = ks::WaitForMultipleObjects(captureWaits && renderRun ? 2 : 1,
                                                  events + (captureWaits ? 0 : 1), false, stalled ? 50 : 3000);
    if (w == WAIT_TIMEOUT) {
      if (!stalled) fail(ERROR_TIMEOUT, "wait");
      continue;
    }
    uint32_t got = 0;
    const bool renderDone = captureWaits ? w == WAIT_OBJECT_0 + 1 : w == WAIT_OBJECT_0;
    const bool captureDone = captureWaits && w == WAIT_OBJECT_0;
    if (renderDone) {
      const uint32_t i = render.Next();
      if (uint32_t e = render.Collect(got); e != ERROR_SUCCESS) fail(e, "render completion");
      fill(i);
      if (uint32_t e = render.Submit(i, bytes); e != ERROR_IO_PENDING && e != ERROR_SUCCESS) fail(e, "render submit");
      result.RenderedFrames += AHeaderFrames;
    } else if (captureDone) {
      const uint32_t i = capture.Next();
      if (uint32_t e = capture.Collect(got); e != ERROR_SUCCESS) fail(e, "capture completion");
      if (capture.Header(i).OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY)
        result.Discontinuities.push_back(result.Captured.size() / channels);
      const auto* samples = reinterpret_cast<const int16_t*>(capture.Data(i));
      result.Captured.insert(result.Captured.end(), samples, samples + capture.Header(i).DataUsed / 2);
      if (stalled)
        held.push_back(i);
      else if (uint32_t e = capture.Submit(i); e != ERROR_IO_PENDING && e != ERROR_SUCCESS)
        fail(e, "capture submit");
      // The server settles its latency once the capture streams: the
      // render pin waits for a quarter second of capture.
      if (!renderRun && result.Captured.size() / channels >= ARate / 4) {
        renderRun = true;
        renderStart = std::chrono::steady_clock::now();
        result.RenderRunCaptureFrame = result.Captured.size() / channels;
        if (uint32_t e = KsAlsaPinRigStateSet(ARenderPin, CKsAlsaPinRig_Run); e != ERROR_SUCCESS) fail(e, "render RUN");
      }
    } else {
      fail(ks::GetLastError(), "wait failed");
    }
  }
  KsAlsaPinRigStateSet(ARenderPin, CKsAlsaPinRig_Stop);
  KsAlsaPinRigStateSet(ACapturePin, CKsAlsaPinRig_Stop);
  // Stopping gave up what was in flight; collect it so that the headers may go.
  for (uint32_t n = 0; n < AHeaders; ++n) {
    uint32_t got = 0;
    render.Wait(3000, got);
  }
  for (uint32_t n = 0; n < AHeaders - uint32_t(held.size()); ++n) {
    uint32_t got = 0;
    capture.Wait(3000, got);
  }
  RealtimeSchedulingRestore(scheduling);
  return result;
}

// Where in the test signal the captured frames from AFrom on sit: the
// offset (capture frame - signal frame) of the first run of 16 non-silent
// frames that matches the signal, searched among the first ASignalFrames
// signal frames; nothing when none does.
inline std::optional<int64_t> KsAlsaPinRigAlign(const std::vector<int16_t>& ACaptured, uint64_t AFrom,
                                                uint64_t ASignalFrames) {
  const uint64_t frames = ACaptured.size() / 2;
  uint64_t p = AFrom;
  while (p < frames && ACaptured[2 * p] == 0 && ACaptured[2 * p + 1] == 0) ++p;
  if (p + 16 > frames) return std::nullopt;
  for (uint64_t n = 0; n < ASignalFrames; ++n) {
    bool match = true;
    for (uint64_t k = 0; k < 16 && match; ++k)
      match = ACaptured[2 * (p + k)] == KsAlsaPinRigSignal(n + k, 0) &&
              ACaptured[2 * (p + k) + 1] == KsAlsaPinRigSignal(n + k, 1);
    if (match) return int64_t(p) - int64_t(n);
  }
  return std::nullopt;
}

}  // namespace kyx
