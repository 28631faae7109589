#pragma once
// The inside of the virtual card's streaming (not for users of the card):
// its file objects and what a pin instance and the card keep for the DMA.
// Everything the DMA touches is sized when a pin instance leaves STOP or
// when a request arrives, so that the DMA itself allocates nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/Threads.h"

namespace kyx {

class IClock;

// Pin states (KSSTATE).
inline constexpr uint32_t CkyxVirtualCard_StateStop = 0;
inline constexpr uint32_t CkyxVirtualCard_StateRun = 3;

// Frames the DMA moves in one step; the scratch buffers hold this many.
inline constexpr uint32_t CkyxVirtualCard_DmaChunk = 512;
// Stream requests a card keeps at once (over all pins); the completion
// lists are reserved for as many.
inline constexpr uint32_t CkyxVirtualCard_QueuedMax = 512;

// A kept stream request.
struct TkyxVirtualCardQueued {
  IRef<IKsIo> Io;
  KSSTREAM_HEADER* Header = nullptr;
  // Bytes of the header's data moved so far.
  uint32_t Offset = 0;
  uint64_t LogSequence = 0;
};

// What a streaming pin instance keeps.
struct TkyxVirtualCardPinStream {
  bool Streaming = false;
  bool Render = false;
  uint32_t Rate = 0;
  uint32_t Channels = 0;
  uint32_t BlockAlign = 0;
  // The pin's format and the converter between it and doubles (render:
  // pin to doubles; capture: doubles to pin); made when the pin leaves STOP.
  IRef<IkyxMediaFormat> Format;
  IRef<IkyxMediaFormatConverter> Converter;
  std::vector<double> Scratch;
  KSPRIORITY Priority{};

  std::vector<TkyxVirtualCardQueued> Queue;
  bool RunFrameKnown = false;
  uint64_t RunFrame = 0;
  // Bytes moved since the pin entered RUN from STOP.
  uint64_t BytesMoved = 0;
  // A capture pin lost frames: the next header it fills says so.
  bool Discontinuity = false;

  // The real-time buffer.
  std::unique_ptr<uint8_t[]> RtBuffer;
  uint32_t RtSize = 0;
  uint32_t RtPosition = 0;
  bool RtNotification = false;
  alignas(8) std::atomic<uint32_t> PositionRegister{0};
  IRef<IKsEventSignal> RtEvent;
  HANDLE RtEventHandle = INVALID_HANDLE_VALUE;
};

enum class TkyxVirtualCardObjectKind { Filter, Pin, Allocator };

// A file object: a filter, a pin created on one, or an allocator created on
// a pin.
class TkyxVirtualCardObject : public TInterfacedObject, public IKsObject {
public:
  TkyxVirtualCardObject(TkyxVirtualCard* ACard, uint32_t AFilter) : FCard(ACard), FFilter(AFilter) {}
  TkyxVirtualCardObject(TkyxVirtualCard* ACard, uint32_t AFilter, uint32_t APin, std::vector<uint8_t> AFormat)
      : FCard(ACard), FFilter(AFilter), FIsPin(true), FKind(TkyxVirtualCardObjectKind::Pin), FPin(APin),
        FFormat(std::move(AFormat)) {}
  TkyxVirtualCardObject(TkyxVirtualCard* ACard, TkyxVirtualCardObject* APin, const KSALLOCATOR_FRAMING& AFraming)
      : FCard(ACard), FFilter(APin->FFilter), FKind(TkyxVirtualCardObjectKind::Allocator), FPin(APin->FPin),
        FAllocatorFraming(AFraming) {}
  ~TkyxVirtualCardObject() override { FCard->ObjectClosed(this); }

  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override { return FCard->PropertyRequest(this, AIo, AReturned); }
  uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override {
    return FCard->EnableEventRequest(this, AIo, AReturned);
  }
  uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) override {
    return FCard->DisableEventRequest(this, AIo, AReturned);
  }
  uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override { return FCard->StreamRequest(this, AIo, AReturned); }
  uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t,
                     IRef<IKsObject>& APin) override {
    if (FKind != TkyxVirtualCardObjectKind::Filter) return ERROR_NOT_SUPPORTED;
    return FCard->PinCreateRequest(this, AConnect, AConnectSize, APin);
  }
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) override {
    if (FKind != TkyxVirtualCardObjectKind::Pin) return ERROR_NOT_SUPPORTED;
    return FCard->AllocatorCreateRequest(this, AFraming, AAllocator);
  }
  void Cancel(IKsIo* AIo) override { FCard->CancelRequest(this, AIo); }
  void Closed() override { FCard->ObjectClosed(this); }

  IRef<TkyxVirtualCard> FCard;
  const uint32_t FFilter;
  const bool FIsPin = false;
  const TkyxVirtualCardObjectKind FKind = TkyxVirtualCardObjectKind::Filter;
  const uint32_t FPin = 0;
  std::vector<uint8_t> FFormat;
  uint32_t FState = 0;  // KSSTATE_STOP
  bool FCounted = false;
  bool FClosed = false;
  // The handle the program holds, learnt from its requests.
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  KSALLOCATOR_FRAMING FAllocatorFraming{};
  TkyxVirtualCardPinStream FStream;
};

// What the card keeps for the DMA.
struct TkyxVirtualCardStreamState {
  TkyxVirtualCardClockMode ClockMode = TkyxVirtualCardClockMode::Real;
  uint64_t ClockFrame = 0;
  uint32_t SampleRate = 0;
  uint64_t RenderStarved = 0;
  uint64_t CaptureDropped = 0;
  // Frames the block capture pins are still to lose (CaptureFramesLose).
  uint32_t CaptureLosePending = 0;
  // The line between render and capture pins: as many channels as the
  // widest streaming pin, one chunk each way.
  uint32_t LineChannels = 1;
  std::vector<double> LineRender;
  std::vector<double> LineCapture;
  TkyxVirtualCardDUTDescription DUTDescription;
  std::unique_ptr<TkyxVirtualCardDUT> DUT;
  bool DUTWire = true;
  uint32_t DUTRate = 0;
  bool DUTChanged = true;
  // Per-channel gains of a pin's path nodes (scratch of the DMA).
  std::vector<double> Gains;
  // Completions and signals of one DMA step: raw pointers, whose references
  // the card keeps (FRetiredIos, the pins' events) until a thread that may
  // free takes them away.
  struct TDone {
    IKsIo* Io;
    uint32_t Error;
    uint32_t Bytes;
  };
  std::vector<TDone> DmaDone;
  std::vector<IKsEventSignal*> DmaSignals;
  std::vector<IRef<IKsIo>> RetiredIos;
  std::vector<IRef<IKsEventSignal>> RetiredSignals;
  uint32_t QueuedCount = 0;
  // The event looked up for the request in hand (outside the card's lock).
  IRef<IKsEventSignal> RequestSignal;
  // The real clock while its card thread counts: the thread's clock and the
  // counter time (ns) at which it was at frame RealClockStartFrame, so that
  // a position read between two of its wake-ups answers the frame the
  // sample clock has reached, as a card's position register does, not the
  // last one the DMA moved. Clock null: no card thread counts.
  IClock* RealClock = nullptr;
  int64_t RealClockStart = 0;
  uint64_t RealClockStartFrame = 0;
  uint32_t RealClockRate = 0;
};

// The event a KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT request names
// (null for any other request); looked up before the card's lock is taken.
IRef<IKsEventSignal> kyxVirtualCard_RtEventLookup(const TKsIoRequest& ARequest);

}  // namespace kyx
