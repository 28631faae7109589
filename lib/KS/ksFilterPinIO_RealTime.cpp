/*
 * Streams audio through a pin whose driver shares one cyclic buffer with the client, treated as
 * two halves. BufferAllocate gets that buffer from the driver, and StateTransition walks the pin
 * through its states, handing RUN to a control thread. That thread waits on the pins' events or
 * polls their positions, and for each pin it either calls the client's handler with the half the
 * hardware is not in, or hands back parts queued by Process. The queue is a ring: Process fills it
 * at the head, ControlLoopTailProcess empties it at the tail. A critical section per pin keeps the
 * polled pass out while the pin leaves the thread, and the thread only ever tries that section, so
 * the waiting caller cannot block it.
 */
#include "lib/KS/ksFilterPinIO_RealTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "lib/Common/kyxSysUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/MediaServer/kyxAvRt.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxKSFilterPinIO_RealTime) {}

namespace {

constexpr HRESULT CksRealTimeInvalidFunction = HResultFromWin32(ERROR_INVALID_FUNCTION);
constexpr HRESULT CksRealTimeInsufficientBuffer = HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);
constexpr HRESULT CksRealTimeNotReady = HResultFromWin32(ERROR_NOT_READY);
// In HRESULT form this is a failure code, so a client that tests SUCCEEDED on Process sees a full
// ring as a refusal and keeps ownership of its part.
constexpr HRESULT CksRealTimeIOPending = HResultFromWin32(ERROR_IO_PENDING);

// Rounds up by integer division, so the multiple need not be a power of two: 1000 at 512 gives
// 1511 / 512 = 2 and so 1024; 100 at 6 gives 105 / 6 = 17 and so 102. A multiple of 0 returns the
// value unchanged instead of dividing by zero.
size_t ksRealTimeRoundUp(size_t AValue, size_t AMultiple) {
  if (AMultiple == 0) return AValue;
  return (AValue + AMultiple - 1) / AMultiple * AMultiple;
}

// Keeps the order of insertion, which is the order in which RTBufferCreate asks the driver. A size
// present already is skipped, so the driver is not asked twice for the same one.
void ksRealTimeCandidateAdd(std::vector<size_t>& ACandidates, size_t AValue) {
  // A size of 0 asks the driver for nothing.
  if (AValue == 0) return;
  if (std::find(ACandidates.begin(), ACandidates.end(), AValue) == ACandidates.end()) ACandidates.push_back(AValue);
}

// Reads the hardware register with its width; registers of other widths are
// read as 32 bits. The hardware writes it concurrently: one atomic load, an
// acquiring one, so that what the hardware moved before it advanced the
// position (the half it read or filled) is seen with it.
uint64_t ksRealTimeRegisterLoad(const void* ARegister, uint32_t AWidth) {
  switch (AWidth) {
    case 8:
      return __atomic_load_n(static_cast<const uint8_t*>(ARegister), __ATOMIC_ACQUIRE);
    case 16:
      return __atomic_load_n(static_cast<const uint16_t*>(ARegister), __ATOMIC_ACQUIRE);
    case 64:
      return __atomic_load_n(static_cast<const uint64_t*>(ARegister), __ATOMIC_ACQUIRE);
    default:
      return __atomic_load_n(static_cast<const uint32_t*>(ARegister), __ATOMIC_ACQUIRE);
  }
}

// Holds a section taken by Enter or TryEnter until the scope ends, so that
// a raising handler or request cannot leave it held.
class TksRealTimeSectionHold {
public:
  // Takes nothing yet: a scope can create the hold first and enter only on the paths that need the
  // section, as StateTransition does.
  explicit TksRealTimeSectionHold(TCriticalSection& ASection) : FSection(ASection) {}
  ~TksRealTimeSectionHold() {
    if (FHeld) FSection.Leave();
  }
  TksRealTimeSectionHold(const TksRealTimeSectionHold&) = delete;
  TksRealTimeSectionHold& operator=(const TksRealTimeSectionHold&) = delete;
  void Enter() {
    FSection.Enter();
    // Set only after Enter returned, so that an Enter that raises is not followed by a Leave in
    // the destructor.
    FHeld = true;
  }
  bool TryEnter() { return FHeld = FSection.TryEnter(); }
  void Leave() {
    // Cleared first, so that the destructor does not leave the section a second time.
    FHeld = false;
    FSection.Leave();
  }

private:
  TCriticalSection& FSection;
  bool FHeld = false;
};

// The code a raised exception stands for on the control thread: its own
// when it carries one.
HRESULT ksRealTimeExceptionResult(std::exception_ptr AException) {
  try {
    std::rethrow_exception(AException);
  } catch (const EOleSysError& e) {
    // An exception may carry a success code; E_FAIL replaces it, so that a raised failure is never
    // reported as a success.
    return FAILED(e.ErrorCode()) ? e.ErrorCode() : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

constexpr TkyxKSFilterPinIOModeFlags ksRealTimeFlag(TkyxKSFilterPinIOModeFlag AFlag) {
  return TkyxKSFilterPinIOModeFlags(1) << AFlag;
}

}  // namespace

// --- Construction ----------------------------------------------------------------------

TkyxKSFilterPinIO_RealTime::TkyxKSFilterPinIO_RealTime(TkyxKSFilterPin* APin) : TkyxKSFilterPinIO_Base(APin) {}

TkyxKSFilterPinIO_RealTime::~TkyxKSFilterPinIO_RealTime() = default;

void TkyxKSFilterPinIO_RealTime::AfterConstruction() {
  TkyxKSFilterPinIO_Base::AfterConstruction();
  FRTBufferProcessPolledCS = new TCriticalSection;
  // PositionGet sends its position property requests through this object and not through KS().
  FPositionKS = new TkyxKSUser(KS(), this);
  FRTBuffer = {};
  FRTBufferPosition = {};
  FRTBufferPosition_HWLatency = {};
  // A failing code from the start: StreamingLatency__msGet takes it as "no latency known yet" and
  // asks the driver itself.
  FRTBufferPosition_HWLatency_Result = E_HANDLE;
  // Auto-reset and not signalled: one signal from the driver releases one wait, and no wait has to
  // reset it.
  FBufferControlEvent = ks::CreateEventW(false, false);
  FBufferControlEventActive = false;
  FAddedToControlThread = false;
  // The mode stays unknown until RTBufferCreate learns which buffer property the driver accepts. A
  // polled-only setup is settled here, before any buffer exists.
  FBufferControlMode.store(KSRealTimePolledOnly() ? kyxkshwbcmPoll : kyxkshwbcmUnknown, std::memory_order_release);
  for (int32_t i = 0; i < CkyxRealTimeStreamControlLoopSize; ++i) {
    TkyxRealTimeStreamControlLoopEntry& entry = FControlsLoop[size_t(i)];
    entry.hEvent = INVALID_HANDLE_VALUE;
    entry.PHeader.store(nullptr, std::memory_order_relaxed);
    // The links close the ring: the last entry's Next is 0 and entry 0's Prev is the last one.
    // Adding the size before taking the remainder keeps Prev from going negative at i = 0.
    entry.Next = (i + 1) % CkyxRealTimeStreamControlLoopSize;
    entry.Prev = (i + CkyxRealTimeStreamControlLoopSize - 1) % CkyxRealTimeStreamControlLoopSize;
  }
}

void TkyxKSFilterPinIO_RealTime::BeforeDestruction() {
  // A running pin leaves its thread before anything of it goes.
  if (FAddedToControlThread) {
    // Held across the whole hand-over. The thread's polled pass only tries this section, so it
    // does no further work for the pin but still reaches its update event and acknowledges, which
    // Notify waits for. A blocking Enter on the thread would deadlock here.
    TCriticalSectionGuard guard(*FRTBufferProcessPolledCS);
    TkyxKSFilterPinIO_RealTimeControlThread::Notify(this, false);
    FAddedToControlThread = false;
  }
  // Parts still queued are handed back: their owners wait on them.
  ControlLoopDrain();
  TkyxKSFilterPinIO_Base::BeforeDestruction();
  // Closed only after the base's step: if that step closes the pin, HandleClosing unregisters the
  // notification with this very handle.
  if (FBufferControlEvent != INVALID_HANDLE_VALUE) ks::CloseHandle(FBufferControlEvent);
  FBufferControlEvent = INVALID_HANDLE_VALUE;
  delete FRTBufferProcessPolledCS;
  FRTBufferProcessPolledCS = nullptr;
  delete FPositionKS;
  FPositionKS = nullptr;
}

int64_t TkyxKSFilterPinIO_RealTime::PCTicks() {
  return TkyxTimeCounter_PerformanceCounter::ClassRef()->QueryTickCount();
}

// --- The buffer ------------------------------------------------------------------------

HRESULT TkyxKSFilterPinIO_RealTime::BufferAllocate(void*& ABuffer, size_t& ASize, uint32_t& AMaxPartBufferCount,
                                                   const IRef<IkyxKSBufferEvents>& AEvents) {
  // The checks run before anything is changed: a caller without an attached client gets
  // E_INVALIDARG, and the present holder and its buffer stay as they are.
  if (!AEvents || !AEvents->IsAttachedGet()) return E_INVALIDARG;
  // The same client may ask again, and a holder that no longer answers as attached is simply
  // replaced. Only a different client that is still attached blocks the request.
  if (FRTBufferEvents && FRTBufferEvents.get() != AEvents.get() && FRTBufferEvents->IsAttachedGet())
    return E_ACCESSDENIED;
  // An existing buffer is handed out as it is, whatever size was wished for; S_FALSE and the
  // actual size in ASize tell the client so.
  if (FRTBuffer.BufferAddress != nullptr) {
    AMaxPartBufferCount = FBufferPartCountMax;
    ABuffer = FRTBuffer.BufferAddress;
    ASize = FRTBuffer.ActualBufferSize;
    FRTBufferEvents = AEvents;
    return S_FALSE;
  }
  // The buffer is a request to an open pin instance, so a closed pin is brought to STOP first. The
  // second check catches a state change that succeeded without leaving a valid handle.
  if (!IsValidCheck()) {
    const HRESULT opened = StateSet(KSSTATE_STOP);
    if (FAILED(opened)) return opened;
    if (!IsValidCheck()) return E_UNEXPECTED;
  }
  // Each half must hold whole frames.
  const size_t blockAlign = std::max<size_t>(Connect().fmt.wfx.Format.nBlockAlign, 1);
  // Rounds up to whole frames, then to an even number of them, so that both halves hold whole
  // frames. With 4-byte frames a wish for 1002 bytes becomes 1004, which is 251 frames, and then
  // 1008: two halves of 504 bytes, or 126 frames.
  size_t size = ksRealTimeRoundUp(ASize, blockAlign);
  if ((size / blockAlign) % 2 != 0) size += blockAlign;
  const HRESULT result = RTBufferCreate(size);
  if (SUCCEEDED(result)) {
    AMaxPartBufferCount = FBufferPartCountMax;
    ABuffer = FRTBuffer.BufferAddress;
    ASize = FRTBuffer.ActualBufferSize;
    FRTBufferEvents = AEvents;
    // Remembered for StateTransition, which creates the buffer again with this size when the pin
    // leaves STOP after a close has released it. A wish set earlier is kept.
    if (FRTBufferSizeDefault == 0) FRTBufferSizeDefault = FRTBuffer.ActualBufferSize;
  }
  return result;
}

// Both buffer properties are asked with the same record, the notification count included. The
// count of 2 asks for one signal per half of the buffer. The answer is cleared first, so no stale
// address is left in it when the request fails.
HRESULT TkyxKSFilterPinIO_RealTime::RTBufferRequest(uint32_t APropertyId, uint32_t ASize, KSRTAUDIO_BUFFER& AAnswer) {
  KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION request{};
  request.Property = {KSPROPSETID_RtAudio, APropertyId, KSPROPERTY_TYPE_GET};
  request.BaseAddress = nullptr;
  request.RequestedBufferSize = ASize;
  request.NotificationCount = 2;
  AAnswer = {};
  return KS()->PropertyIOControl(&request, sizeof(request), &AAnswer, sizeof(AAnswer), TypeInfo<TKSPROPERTY_RTAUDIO>());
}

// Asks for a buffer with notification for every candidate size, then for a plain one. The property
// that succeeds decides whether the pin is event-driven or polled, and the thresholds for both
// ways of running are then worked out from the size the driver really gave, not from ASize.
HRESULT TkyxKSFilterPinIO_RealTime::RTBufferCreate(size_t ASize) {
  if (ASize == 0) return E_INVALIDARG;
  const WAVEFORMATEX& wfx = Connect().fmt.wfx.Format;
  const size_t blockAlign = wfx.nBlockAlign;
  // A granule is 128 frames: 512 bytes for 4-byte frames, 768 for 6-byte ones. Half of it is tried
  // as well only when the frame size is a multiple of 4, which makes it 256 bytes for 4-byte
  // frames.
  const size_t granule = blockAlign * 128;
  const bool halfGranule = blockAlign % 4 == 0;

  std::vector<size_t> candidates;
  // The exact wish comes first, then the sizes the pin's framing names, then the rounded wish, and
  // last a rounded 25 ms buffer. A driver that takes several sizes thus gives the one nearest the
  // client's request in this order.
  ksRealTimeCandidateAdd(candidates, ASize);
  if (const KSALLOCATOR_FRAMING* framing = AllocatorFraming()) ksRealTimeCandidateAdd(candidates, framing->FrameSize);
  if (const KSALLOCATOR_FRAMING_EX* framingEx = AllocatorFramingEx()) {
    // The items the buffer really holds, whatever the count claims.
    const size_t header = offsetof(KSALLOCATOR_FRAMING_EX, FramingItem);
    // Tested before subtracting: the sizes are unsigned, so a record shorter than its header would
    // otherwise wrap round to a huge item count.
    const size_t held = AllocatorFramingExSize() > header ? (AllocatorFramingExSize() - header) / sizeof(KS_FRAMING_ITEM) : 0;
    const size_t count = std::min<size_t>(framingEx->CountItems, held);
    for (size_t i = 0; i < count; ++i) ksRealTimeCandidateAdd(candidates, framingEx->FramingItem[i].FramingRange.Range.MinFrameSize);
  }
  ksRealTimeCandidateAdd(candidates, ksRealTimeRoundUp(ASize, granule));
  if (halfGranule) ksRealTimeCandidateAdd(candidates, ksRealTimeRoundUp(ASize, granule / 2));
  // At 48000 Hz with 4-byte frames 25 ms are 4800 bytes, which become 5120 with the granule of 512
  // and 4864 with half of it.
  const size_t size25ms = static_cast<size_t>(std::ceil(double(wfx.nSamplesPerSec) * double(blockAlign) * 0.025));
  ksRealTimeCandidateAdd(candidates, ksRealTimeRoundUp(size25ms, granule));
  if (halfGranule) ksRealTimeCandidateAdd(candidates, ksRealTimeRoundUp(size25ms, granule / 2));

  HRESULT result = E_FAIL;
  bool created = false;
  for (const uint32_t property : {uint32_t(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION), uint32_t(KSPROPERTY_RTAUDIO_BUFFER)}) {
    const bool notification = property == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION;
    if (notification && KSRealTimePolledOnly()) {
      // Only a placeholder: the plain property is asked next with at least one candidate, since
      // ASize is not 0, and its answer overwrites this one.
      result = E_ABORT;
      continue;
    }
    for (const size_t candidate : candidates) {
      KSRTAUDIO_BUFFER answer{};
      result = RTBufferRequest(property, static_cast<uint32_t>(candidate), answer);
      if (result == CksRealTimeInvalidFunction && FRTBuffer.BufferAddress != nullptr) result = S_FALSE;
      if (SUCCEEDED(result)) {
        // S_FALSE means that the pin keeps the buffer it has, so the record in use must not be
        // overwritten with the answer of the refused request.
        if (result == S_OK) FRTBuffer = answer;
        // Published with release order because other code reads the mode separately; ControlsBuild
        // uses it to decide whether the pin gets a polling handler.
        FBufferControlMode.store(notification ? kyxkshwbcmNotification : kyxkshwbcmPoll, std::memory_order_release);
        FBufferPartCountMax = 2;
        created = true;
        break;
      }
      // Only a size the driver cannot take moves on to the next one.
      if (result != E_INVALIDARG) break;
    }
    // An error other than E_INVALIDARG ends the list of sizes but not the search: after a refusal
    // of the notification property the plain one is still tried.
    if (created) break;
  }
  if (!created) {
    FBufferPartCountMax = 0;
    return result;
  }

  // Both answers are optional and do not affect the result. Without a register, PositionGet falls
  // back to the position property; without latencies, StreamingLatency__msGet asks again.
  PositionRegisterQuery();
  HWLatencyQuery();

  const size_t actual = FRTBuffer.ActualBufferSize;
  const bool notifying = BufferControlModeGet() == kyxkshwbcmNotification;
  // An event can arrive while the position still reads just short of the boundary. With 4800 bytes
  // the lag is 240, so an event at position 2300 counts as 2540, in the second half, and the first
  // half is taken as free. A polled pin looks at the position itself and needs no lag.
  FRTBufferPositionLag = notifying ? static_cast<uint32_t>(std::ceil(double(actual) * 0.05)) : 0;
  // With 4800 bytes at 192 bytes per millisecond the half is 2400, the idle mark 1200 and the
  // longest distance worth waiting for 1200. That distance lasts 6.25 ms, which is about 62,500
  // ticks of a counter running at 10,000,000 per second.
  FRTBufferHalfSize = actual / 2;
  FRTBufferSizeIdle = static_cast<size_t>(std::ceil(double(FRTBufferHalfSize) * 0.5));
  FRTBufferSizeWaitReadyMax = actual / 4;
  FRTBufferBytesPerMillisecond = double(wfx.nSamplesPerSec) * double(blockAlign) / 1000.0;
  const double frequency = double(TkyxTimeCounter_PerformanceCounter::ClassRef()->QueryFrequency__TicsPerSecond());
  FRTBufferProcessedLast_UpdateIntervalMin__PCTicks =
      FRTBufferBytesPerMillisecond > 0
          ? static_cast<int64_t>(
                std::ceil(double(FRTBufferSizeWaitReadyMax) / FRTBufferBytesPerMillisecond / 1000.0 * frequency))
          : 0;
  if (notifying) NotificationEventRegister(true);
  return result;
}

// Asks for the record in its own layout first and, when the driver calls that too small, in the
// aligned layout with 40 and then 48 bytes. An exception is reported and becomes E_UNEXPECTED, so
// a driver that fails here cannot stop the creation of the buffer.
HRESULT TkyxKSFilterPinIO_RealTime::PositionRegisterQuery() {
  KSRTAUDIO_HWREGISTER_PROPERTY request{};
  request.Property = {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER, KSPROPERTY_TYPE_GET};
  request.BaseAddress = nullptr;
  HRESULT result;
  try {
    FRTBufferPosition = {};
    result = KS()->PropertyIOControl(&request, sizeof(request), &FRTBufferPosition, sizeof(FRTBufferPosition),
                                     TypeInfo<TKSPROPERTY_RTAUDIO>());
    if (result == CksRealTimeInsufficientBuffer) {
      // The driver lays the record out naturally aligned: 40 bytes, or more
      // with padding at its end.
      alignas(8) uint8_t answer[48] = {};
      result = KS()->PropertyIOControl(&request, sizeof(request), answer, 40, TypeInfo<TKSPROPERTY_RTAUDIO>());
      if (FAILED(result)) {
        // The failed first attempt may have left bytes behind; they must not mix with the second
        // answer.
        std::memset(answer, 0, sizeof(answer));
        result = KS()->PropertyIOControl(&request, sizeof(request), answer, 48, TypeInfo<TKSPROPERTY_RTAUDIO>());
      }
      if (SUCCEEDED(result)) {
        KSRTAUDIO_HWREGISTER_ALIGNED aligned{};
        std::memcpy(&aligned, answer, sizeof(aligned));
        // Copied field by field because the two records place the same fields at different
        // offsets.
        FRTBufferPosition.Register = aligned.Register;
        FRTBufferPosition.Width = aligned.Width;
        FRTBufferPosition.Numerator = aligned.Numerator;
        FRTBufferPosition.Denominator = aligned.Denominator;
        FRTBufferPosition.Accuracy = aligned.Accuracy;
      }
    }
  } catch (std::exception& e) {
    Exception report(Format("Failed to get %s property (%s)",
                            {KSPropertyIdToString(TypeInfo<TKSPROPERTY_RTAUDIO>(), &request), std::string(e.what())}));
    kyxKS_HandleException(report);
    result = E_UNEXPECTED;
  }
  // Without a register the positions come from the position property.
  if (FAILED(result)) FRTBufferPosition = {};
  return result;
}

// The result is kept beside the data, because StreamingLatency__msGet returns it and uses it to
// decide whether to ask again. On failure the figures are zeroed, so no partial answer is ever
// converted.
HRESULT TkyxKSFilterPinIO_RealTime::HWLatencyQuery() {
  KSPROPERTY request{KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY, KSPROPERTY_TYPE_GET};
  HRESULT result;
  try {
    FRTBufferPosition_HWLatency = {};
    result = KS()->PropertyIOControl(&request, sizeof(request), &FRTBufferPosition_HWLatency,
                                     sizeof(FRTBufferPosition_HWLatency), TypeInfo<TKSPROPERTY_RTAUDIO>());
  } catch (std::exception& e) {
    Exception report(Format("Failed to get %s property (%s)",
                            {KSPropertyIdToString(TypeInfo<TKSPROPERTY_RTAUDIO>(), &request), std::string(e.what())}));
    kyxKS_HandleException(report);
    result = E_UNEXPECTED;
  }
  if (FAILED(result)) FRTBufferPosition_HWLatency = {};
  FRTBufferPosition_HWLatency_Result = result;
  return result;
}

// Asking for the state already reached returns S_FALSE without a request to the driver. The flag
// follows only a success, so after a failed unregistration a later call, such as the one in
// RTBufferRelease, tries again.
HRESULT TkyxKSFilterPinIO_RealTime::NotificationEventRegister(bool AActive) {
  if (FBufferControlEventActive == AActive) return S_FALSE;
  KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request{};
  request.Property = {KSPROPSETID_RtAudio,
                      AActive ? uint32_t(KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT)
                              : uint32_t(KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT),
                      KSPROPERTY_TYPE_GET};
  request.NotificationEvent = FBufferControlEvent;
  const HRESULT result =
      KS()->PropertyIOControl(&request, sizeof(request), nullptr, 0, TypeInfo<TKSPROPERTY_RTAUDIO>());
  if (SUCCEEDED(result)) FBufferControlEventActive = AActive;
  return result;
}

void TkyxKSFilterPinIO_RealTime::BufferControlModeNotificationSet() {
  if (KSRealTimePolledOnly()) return;
  // Changes the mode only. A pin already in the control thread keeps the handlers it has until the
  // next hand-over, because ControlsBuild reads the mode when a set is built.
  FBufferControlMode.store(kyxkshwbcmNotification, std::memory_order_release);
}

void TkyxKSFilterPinIO_RealTime::RTBufferRelease() {
  // The order matters: the driver stops signalling first, then the client is told while the
  // address is still known, and only then is the record cleared. FRTBufferSizeDefault survives, so
  // the next start can create the buffer again.
  if (FBufferControlEventActive) NotificationEventRegister(false);
  if (FRTBuffer.BufferAddress != nullptr && FRTBufferEvents) FRTBufferEvents->BufferDisposed(FRTBuffer.BufferAddress);
  FRTBufferEvents.reset();
  FRTBuffer = {};
  FRTBufferPosition = {};
  FRTBufferPosition_HWLatency = {};
  FRTBufferPosition_HWLatency_Result = E_HANDLE;
  FRTBufferProcessedLast = nullptr;
}

HRESULT TkyxKSFilterPinIO_RealTime::BufferSizeGet(uint32_t& ASize) {
  if (FRTBuffer.BufferAddress == nullptr) return TkyxKSFilterPinIO_Base::BufferSizeGet(ASize);
  ASize = FRTBuffer.ActualBufferSize;
  return S_OK;
}

// --- Position ---------------------------------------------------------------------------

size_t TkyxKSFilterPinIO_RealTime::PositionRegisterRead() {
  // Returns 0 when there is no register or a stop is pending, so the register is not touched while
  // the pin is going down.
  void* const reg = FRTBufferPosition.Register;
  if (reg == nullptr || IsStopPendingCheck()) return 0;
  // The driver states in its buffer answer whether a fence is needed; it comes before the load, so
  // that the register is read after earlier memory accesses are done.
  if (FRTBuffer.CallMemoryBarrier != 0) KSMemoryFence();
  const uint32_t width = FRTBufferPosition.Width;
  uint64_t value = ksRealTimeRegisterLoad(reg, width);
  const uint64_t size = FRTBuffer.ActualBufferSize;
  // Folds a value back once: with 4800 bytes, 4800 reads as 0 and 4810 as 10. A value of two
  // buffer lengths or more stays too large here, and PositionGet limits it.
  if (size > 0 && value >= size) value -= size;
  return static_cast<size_t>(value);
}

size_t TkyxKSFilterPinIO_RealTime::PositionGet() {
  const size_t size = FRTBuffer.ActualBufferSize;
  if (FRTBufferPosition.Register != nullptr && !IsStopPendingCheck()) {
    const size_t position = PositionRegisterRead();
    // The limit guarantees an offset inside the buffer, whatever the register delivers, since
    // callers compute halves and parts from it. Without a buffer size the value is passed through.
    return size > 0 ? std::min(position, size - 1) : position;
  }
  // The position property as StreamingPositionGet reads it: the play
  // offset in RUN, 0 in any other state or when the driver fails.
  int64_t position = 0;
  if (StreamStateGet() == KSSTATE_RUN && FPositionKS != nullptr) {
    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    KSAUDIO_POSITION answer{};
    if (SUCCEEDED(FPositionKS->PropertyIOControl(&request, sizeof(request), &answer, sizeof(answer),
                                                 TypeInfo<TKSPROPERTY_AUDIO>())))
      position = static_cast<int64_t>(answer.PlayOffset);
  }
  // A negative offset must be removed before the remainder and the cast to an unsigned type, which
  // would make it huge. An offset beyond the buffer is folded: 10000 with 4800 bytes becomes 400.
  if (position < 0) position = 0;
  if (FRTBuffer.BufferAddress != nullptr && size > 0) position %= int64_t(size);
  return static_cast<size_t>(position);
}

uint32_t TkyxKSFilterPinIO_RealTime::PositionLeadGet() {
  // The register's accuracy is used as the safety distance only while it is at most a quarter of
  // the buffer: with 4800 bytes, 1200 is taken but 1201 gives way to one frame. The product is
  // formed in 64 bits, so a large accuracy cannot wrap round and pass the test.
  const uint32_t accuracy = FRTBufferPosition.Accuracy;
  if (FRTBufferPosition.Register != nullptr && !IsStopPendingCheck() &&
      uint64_t(accuracy) * 4 <= FRTBuffer.ActualBufferSize)
    return accuracy;
  return Connect().fmt.wfx.Format.nBlockAlign;
}

// Returns the half the hardware is not in, judged a little ahead of the position. With 4800 bytes,
// a lead of 4 and no lag, position 2396 gives 2400 and so the first half, while 4797 gives 4801,
// wraps to 1 and gives the second. A size of 0 returns the base, since the remainder would divide
// by zero.
uint8_t* TkyxKSFilterPinIO_RealTime::HalfToProcessGet(size_t APosition) {
  auto* base = static_cast<uint8_t*>(FRTBuffer.BufferAddress);
  const size_t size = FRTBuffer.ActualBufferSize;
  if (size == 0) return base;
  const size_t d = APosition + PositionLeadGet() + FRTBufferPositionLag;
  // The hardware in the second half leaves the first one free.
  return d % size >= FRTBufferHalfSize ? base : base + FRTBufferHalfSize;
}

// --- Halves -----------------------------------------------------------------------------

void TkyxKSFilterPinIO_RealTime::BufferOverrunProcess() {
  // The first two processed halves or parts are not judged, so the start of a stream does not
  // count as an overrun.
  if (StreamStateGet() == KSSTATE_RUN && FControlLoopProcessedCount.load(std::memory_order_relaxed) > 2)
    FBufferOverrunCount.fetch_add(1, std::memory_order_relaxed);
}

// Returns false when there is no handler, when a stop is pending, when the half is not due or when
// the handler fails. BufferEventsProcess relies on the first case to fall through to the queue.
bool TkyxKSFilterPinIO_RealTime::HandlerBufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) {
  const IRef<IkyxKSFilterPinIOHandler> handler = HandlerGet();
  if (!handler || IsStopPendingCheck()) return false;
  auto* half = static_cast<uint8_t*>(ABuffer);
  // Being asked for the same half again means that the other one was missed. The overrun is
  // counted, and the half is processed all the same, so that the stream goes on.
  if (half == FRTBufferProcessedLast) {
    // Nothing has wrapped yet: this half is simply not due.
    if (FRTBufferSwitchCount == 0) return false;
    BufferOverrunProcess();
  }
  // Taken before the handler runs: the minimum interval in RTBufferHalfProcess is measured from
  // the start of the processing, not from the end of a slow handler.
  FRTBufferProcessedLast_Updated__Position = PositionGet();
  FRTBufferProcessedLast_Updated__PCTicks = PCTicks();
  const bool ok = SUCCEEDED(handler->BufferProcess(ABuffer, ASize, AProcessedSize));
  // Counts wraps: a half at a lower address than the last one means that the step went from the
  // second half to the first. This and the two updates below come after the handler, so a handler
  // that raises leaves the half unmarked.
  if (FRTBufferProcessedLast != nullptr && half < FRTBufferProcessedLast) ++FRTBufferSwitchCount;
  FControlLoopProcessedCount.fetch_add(1, std::memory_order_relaxed);
  FRTBufferProcessedLast = half;
  return ok;
}

// Takes either a byte offset or the automatic value, which looks up the position itself. In PAUSE
// an offset names the half directly; in any other state it is treated as a hardware position, from
// which HalfToProcessGet chooses the half.
bool TkyxKSFilterPinIO_RealTime::RTBufferHalfProcess(intptr_t APosition) {
  auto* base = static_cast<uint8_t*>(FRTBuffer.BufferAddress);
  if (base == nullptr) return false;
  const uint32_t halfSize = static_cast<uint32_t>(FRTBufferHalfSize);
  uint32_t processed = 0;
  if (APosition != CkyxRTBufferHalfAuto && StreamStateGet() == KSSTATE_PAUSE) {
    // Priming before RUN: a render half starts silent and is filled; a
    // capture half is only marked as taken.
    uint8_t* half = base + APosition;
    if (ModeGet() == kyxksfpiomRender) {
      std::memset(half, 0, halfSize);
      return HandlerBufferProcess(half, halfSize, processed);
    }
    // The size of 0 reaches the handler, so a capture client sees the call but finds nothing to
    // read; the bookkeeping still marks the half as processed.
    return HandlerBufferProcess(half, 0, processed);
  }
  uint8_t* half;
  if (APosition != CkyxRTBufferHalfAuto) {
    half = HalfToProcessGet(static_cast<size_t>(APosition));
  } else {
    const size_t position = PositionGet();
    half = HalfToProcessGet(position);
    if (half == FRTBufferProcessedLast && halfSize > 0) {
      // At position 1500 with halves of 2400 bytes 900 bytes remain. That is below the limit of
      // 1200, so at 192 bytes per millisecond the wait is 4 ms, rounded down to end early rather
      // than late.
      const size_t toBoundary = halfSize - position % halfSize;
      if (toBoundary <= FRTBufferSizeWaitReadyMax) {
        // The next half is close: wait for it on the pin's event.
        const uint32_t wait__ms =
            FRTBufferBytesPerMillisecond > 0 ? static_cast<uint32_t>(double(toBoundary) / FRTBufferBytesPerMillisecond) : 0;
        // The control thread has its own timed wait; a pin without such a thread waits on the
        // event directly.
        if (_FControlThread != nullptr)
          _FControlThread->EventsWait(1, &FBufferControlEvent, wait__ms);
        else
          ks::WaitForSingleObject(FBufferControlEvent, wait__ms);
        // Read again because the wait may have ended by the event or by its timeout, and the half
        // chosen before it is out of date either way.
        half = HalfToProcessGet(PositionGet());
      } else if (PCTicks() - FRTBufferProcessedLast_Updated__PCTicks <
                 FRTBufferProcessedLast_UpdateIntervalMin__PCTicks) {
        // Too early after the last half and too far from the next: the event is treated as
        // handled. A false here would reach HandlerBufferProcess's callers as a failure, and
        // processing the half again would count an overrun that did not happen. Once the interval
        // has passed, the repeat does count.
        return true;
      }
    }
  }
  return HandlerBufferProcess(half, halfSize, processed);
}

void TkyxKSFilterPinIO_RealTime::BufferEventsProcess() {
  if (RTBufferHalfProcess(CkyxRTBufferHalfAuto)) return;
  // With a handler set, a false above means that its call failed or was not due; the queue is not
  // used then.
  if (HandlerGet()) return;
  // Queue mode: the oldest part is handed back once the hardware left it.
  const int32_t tail = FControlLoopIndexTailNext.load(std::memory_order_relaxed);
  TkyxRealTimeStreamControlLoopEntry& entry = FControlsLoop[size_t(tail)];
  KSSTREAM_HEADER* const header = entry.PHeader.load(std::memory_order_acquire);
  if (header == nullptr) {
    BufferOverrunProcess();
    return;
  }
  auto* base = static_cast<uint8_t*>(FRTBuffer.BufferAddress);
  const size_t size = FRTBuffer.ActualBufferSize;
  auto* data = static_cast<uint8_t*>(header->Data);
  // The part must start inside the cyclic buffer, otherwise its offset could not be compared with
  // the position.
  if (base == nullptr || size == 0 || data < base || data >= base + size) {
    BufferOverrunProcess();
    return;
  }
  // Both ends are inclusive, and an extent of 0 still covers one byte, so the subtraction cannot
  // go below zero.
  const size_t first = size_t(data - base);
  const size_t last = first + (header->FrameExtent > 0 ? header->FrameExtent - 1 : 0);
  // The position is judged ahead by the lead and a sixth of the buffer, so the part returns early
  // enough for its owner to refill it. With 4800 bytes and a lead of 4, a part at 0 to 2399 is
  // still held at position 1595, which gives 2399, and is handed back from 1596 on.
  const size_t p = (PositionGet() + PositionLeadGet() + size / 6) % size;
  if (p >= first && p <= last) {
    BufferOverrunProcess();
    return;
  }
  // A part handed back is the queue's processed half: without this count
  // the overruns of queue mode (an event with nothing queued, or with the
  // hardware still in the oldest part) could never pass the first two.
  if (ControlLoopTailProcess() == S_OK) FControlLoopProcessedCount.fetch_add(1, std::memory_order_relaxed);
}

// Repeats its look at the position for as long as there is a reason to and the position moves,
// taking the section anew in each round. The estimate stays infinite unless the pass ends with a
// true result; Execute then uses its own short wait.
bool TkyxKSFilterPinIO_RealTime::BufferEventsProcessPolled(uint32_t& ATimeEstimatedBufferReady__ms) {
  ATimeEstimatedBufferReady__ms = ks::INFINITE;
  bool processed = false;
  bool moved = false;
  size_t position = 0;
  for (;;) {
    TksRealTimeSectionHold hold(*FRTBufferProcessPolledCS);
    if (!hold.TryEnter()) {
      // The pin is leaving its thread: look again in 1 ms rather than spin
      // at real-time priority while the client holds the section.
      ATimeEstimatedBufferReady__ms = 1;
      if (IsStopPendingCheck()) return false;
      return !(!processed && StreamStateGet() == KSSTATE_RUN && moved);
    }
    if (IsStopPendingCheck()) return false;
    bool again = false;
    position = PositionGet();
    // An unchanged position leaves "again" false and so ends the loop: the repeated looks cannot
    // spin on a hardware position that stands still.
    if (position != FRTBufferPositionLast) {
      moved = true;
      FRTBufferPositionLast = position;
      if (HandlerGet()) {
        uint8_t* const half = HalfToProcessGet(position);
        if (half == FRTBufferProcessedLast) {
          // The due half is done already. Past the idle mark the next boundary is near, so the
          // position is followed: with halves of 2400 bytes, 1300 looks again and 1100 does not.
          // Clearing "moved" makes the result true, so an estimate is worked out.
          if (FRTBufferHalfSize > 0 && position % FRTBufferHalfSize >= FRTBufferSizeIdle) again = true;
          else moved = false;
        } else {
          uint32_t done = 0;
          if (HandlerBufferProcess(half, static_cast<uint32_t>(FRTBufferHalfSize), done)) processed = true;
        }
      } else {
        TkyxRealTimeStreamControlLoopEntry& entry =
            FControlsLoop[size_t(FControlLoopIndexTailNext.load(std::memory_order_relaxed))];
        KSSTREAM_HEADER* const header = entry.PHeader.load(std::memory_order_acquire);
        // Without a header the range is the position itself, so the test below finds the position
        // inside it and nothing is handed back.
        size_t first = position;
        size_t last = position;
        auto* base = static_cast<uint8_t*>(FRTBuffer.BufferAddress);
        if (header != nullptr && base != nullptr) {
          first = size_t(static_cast<uint8_t*>(header->Data) - base);
          last = first + (header->FrameExtent > 0 ? header->FrameExtent - 1 : 0);
        }
        if (position < first || position > last) {
          processed = true;
          // Written before the call, because the header belongs to its owner again as soon as
          // BufferEventsProcess hands it back and signals its event.
          if (header != nullptr) header->DataUsed = header->FrameExtent;
          BufferEventsProcess();
          again = true;
        } else if (header == nullptr && !processed) {
          processed = true;
        }
      }
    }
    // Given up between rounds, so that a client waiting in Enter can get the section and take the
    // pin off the thread.
    hold.Leave();
    if (!again) break;
  }
  const bool result = !(!processed && StreamStateGet() == KSSTATE_RUN && moved);
  if (result && !IsStopPendingCheck() && FRTBufferHalfSize > 0) {
    position = PositionGet();
    const uint32_t bytesPerSecond = Connect().fmt.wfx.Format.nAvgBytesPerSec;
    if (bytesPerSecond > 0) {
      // The distance to the next boundary, with the same lead and lag as in HalfToProcessGet. At
      // position 1500 with a lead of 4, no lag and halves of 2400 bytes, 896 bytes remain, which
      // at 192000 bytes per second gives 4 ms. Rounding down wakes the thread before the boundary,
      // not after it.
      const size_t ahead = (position + PositionLeadGet() + FRTBufferPositionLag) % FRTBufferHalfSize;
      ATimeEstimatedBufferReady__ms = static_cast<uint32_t>(uint64_t(FRTBufferHalfSize - ahead) * 1000 / bytesPerSecond);
    }
  }
  return result;
}

// --- Queue mode -------------------------------------------------------------------------

HRESULT TkyxKSFilterPinIO_RealTime::Process(KSSTREAM_HEADER* AStreamHeader, OVERLAPPED* AOverlapped) {
  // Queues a part and returns at once: S_OK here means accepted, not completed. The completion
  // comes through the part's event when ControlLoopTailProcess hands it back, so the header and
  // the data must stay valid until then.
  if (IsResetPendingCheck()) return CksRealTimeNotReady;
  // Only a pin that can stream takes parts: one taken in any other state
  // would wait past the drain of STOP with nothing to hand it back.
  const TKSSTATE state = StreamStateGet();
  if (state != KSSTATE_PAUSE && state != KSSTATE_RUN) return CksRealTimeNotReady;
  // Only this method moves the head, so a relaxed load is enough; calls for one pin must not
  // overlap, or two of them could take the same entry.
  const int32_t head = FControlLoopIndexHeadNext.load(std::memory_order_relaxed);
  TkyxRealTimeStreamControlLoopEntry& entry = FControlsLoop[size_t(head)];
  // The head entry is taken only when the ring is full.
  if (entry.PHeader.load(std::memory_order_acquire) != nullptr) return CksRealTimeIOPending;
  // Filled in before the header is stored: the other side takes a header that is not null as the
  // sign of a complete entry. A part without an OVERLAPPED is marked as having no event to signal.
  entry.hEvent = AOverlapped != nullptr && AOverlapped != CKSNoOverlapped ? AOverlapped->hEvent : INVALID_HANDLE_VALUE;
  entry.PHeader.store(AStreamHeader, std::memory_order_release);
  if (FRTBuffer.CallMemoryBarrier != 0) KSMemoryFence();
  FControlLoopIndexHeadNext.store(entry.Next, std::memory_order_release);
  return S_OK;
}

// Hands back the oldest part and returns S_FALSE when the queue is empty. The event is copied and
// the entry freed before the event is set, because the owner it wakes may queue its next part at
// once and needs the room.
HRESULT TkyxKSFilterPinIO_RealTime::ControlLoopTailProcess() {
  const int32_t tail = FControlLoopIndexTailNext.load(std::memory_order_relaxed);
  TkyxRealTimeStreamControlLoopEntry& entry = FControlsLoop[size_t(tail)];
  if (entry.PHeader.load(std::memory_order_acquire) == nullptr) return S_FALSE;
  const HANDLE event = entry.hEvent;
  entry.hEvent = INVALID_HANDLE_VALUE;
  entry.PHeader.store(nullptr, std::memory_order_release);
  FControlLoopIndexTailNext.store(entry.Next, std::memory_order_relaxed);
  // The entry is free and the tail has moved on already, so a failure to signal is reported but
  // does not bring the part back into the queue.
  if (event != INVALID_HANDLE_VALUE && !ks::SetEvent(event)) return KS()->LastOSErrorResultGet(true);
  return S_OK;
}

void TkyxKSFilterPinIO_RealTime::ControlLoopDrain() {
  // A full ring has its tail at the head as well, so one part is handed
  // back before the comparison.
  const int32_t head = FControlLoopIndexHeadNext.load(std::memory_order_acquire);
  // Ends at the head read on entry or after one trip round the ring. Parts an awakened owner
  // queues meanwhile cannot keep the loop going for ever.
  for (int32_t i = 0; i < CkyxRealTimeStreamControlLoopSize; ++i) {
    if (ControlLoopTailProcess() != S_OK) break;
    if (FControlLoopIndexTailNext.load(std::memory_order_relaxed) == head) break;
  }
}

// --- Interface answers ------------------------------------------------------------------

TkyxKSFilterPinIOModeFlags TkyxKSFilterPinIO_RealTime::ModeFlagsGet() {
  // Polling or events are claimed only once the mode is known; before the first buffer the answer
  // is real-time alone.
  switch (BufferControlModeGet()) {
    case kyxkshwbcmNotification:
      return ksRealTimeFlag(kyxksfpiodmRealTime) | ksRealTimeFlag(kyxksfpiodmEventDriven);
    case kyxkshwbcmPoll:
      return ksRealTimeFlag(kyxksfpiodmRealTime) | ksRealTimeFlag(kyxksfpiodmPolled);
    default:
      return ksRealTimeFlag(kyxksfpiodmRealTime);
  }
}

HRESULT TkyxKSFilterPinIO_RealTime::StreamingLatency__msGet(double& ALatency,
                                                           TkyxKSFilterPinIOStreamingLatencyComponent AComponent) {
  // Only these three parts of the latency come from the driver's hardware figures; the base
  // answers for the others.
  if (AComponent != kyxksfpioslcFIFO && AComponent != kyxksfpioslcCodec && AComponent != kyxksfpioslcChipset)
    return TkyxKSFilterPinIO_Base::StreamingLatency__msGet(ALatency, AComponent);
  if (FAILED(FRTBufferPosition_HWLatency_Result) && FAILED(HWLatencyQuery())) return FRTBufferPosition_HWLatency_Result;
  const WAVEFORMATEX& wfx = Connect().fmt.wfx.Format;
  switch (AComponent) {
    case kyxksfpioslcFIFO: {
      const double bytesPerSecond = double(wfx.nSamplesPerSec) * double(wfx.nBlockAlign);
      if (bytesPerSecond <= 0) return E_UNEXPECTED;
      // The FIFO is given in bytes: 384 bytes at 192000 bytes per second are 2 ms. The rate is
      // checked first to keep the division valid.
      ALatency = double(FRTBufferPosition_HWLatency.FifoSize) * 1000.0 / bytesPerSecond;
      break;
    }
    // The delays come in 100 ns units.
    case kyxksfpioslcCodec:
      // A delay of 5000 units thus becomes 0.5 ms.
      ALatency = double(FRTBufferPosition_HWLatency.CodecDelay) * 1e-4;
      break;
    default:
      ALatency = double(FRTBufferPosition_HWLatency.ChipsetDelay) * 1e-4;
      break;
  }
  return FRTBufferPosition_HWLatency_Result;
}

HRESULT TkyxKSFilterPinIO_RealTime::StreamingPositionQuery(TStreamingPositionInfo& AInfo) {
  // The base's answer is preferred; the register serves only when that fails and no stop is
  // pending.
  const HRESULT result = TkyxKSFilterPinIO_Base::StreamingPositionQuery(AInfo);
  if (SUCCEEDED(result) || FRTBufferPosition.Register == nullptr || IsStopPendingCheck()) return result;
  uint32_t loopSize = 0;
  const HRESULT sized = BufferSizeGet(loopSize);
  AInfo.LoopSize = static_cast<int32_t>(loopSize);
  // The two time stamps enclose the register read, so the caller can tell between which moments
  // the offset was valid.
  AInfo.TimeStampUpdate(AInfo.PTimeStamp_Before);
  AInfo.Offset = static_cast<int64_t>(PositionRegisterRead());
  AInfo.TimeStampUpdate(AInfo.PTimeStamp_After);
  return sized;
}

// --- States -----------------------------------------------------------------------------

void TkyxKSFilterPinIO_RealTime::HandleClosing() {
  TkyxKSFilterPinIO_Base::HandleClosing();
  // Published at once, so that Process refuses new parts while the buffer is being released.
  FStreamState.store(KSSTATE_STOP, std::memory_order_release);
  if (BufferControlModeGet() == kyxkshwbcmNotification) NotificationEventRegister(false);
  RTBufferRelease();
}

HRESULT TkyxKSFilterPinIO_RealTime::FormatChangePrepare(const WAVEFORMATEXTENSIBLE& AFormat) {
  // Read before Close, which can lead to RTBufferRelease and so to a cleared record.
  const uint32_t bufferSize = FRTBuffer.ActualBufferSize;
  const HRESULT result = TkyxKSFilterPinIO_Base::FormatChangePrepare(AFormat);
  // The cyclic buffer belongs to the pin instance: a new format needs a new
  // instance.
  if (SUCCEEDED(result) && IsValidCheck()) Close();
  const uint32_t blockAlign = AFormat.Format.nBlockAlign;
  // The old size must also hold whole frames of the new format: 5120 bytes fit 4-byte frames but
  // not 6-byte ones, where 2 bytes remain. Without a buffer the size is 0 and passes; a frame size
  // of 0 is refused before it can divide.
  if (blockAlign == 0 || bufferSize % blockAlign != 0) return E_NOTIMPL;
  return result;
}

HRESULT TkyxKSFilterPinIO_RealTime::StateEnter(TKSSTATE AState) {
  if (AState == KSSTATE_RUN && StateGet() == KSSTATE_PAUSE && FRTBuffer.BufferAddress != nullptr) {
    // Forgets the previous run: a half marked then, or a wrap counted then, would make the priming
    // below look like an overrun.
    FRTBufferProcessedLast = nullptr;
    FRTBufferSwitchCount = 0;
    FBufferOverrunCount.store(0, std::memory_order_relaxed);
    // A render stream starts with both halves filled; a capture stream has
    // its second half marked so that the first comes first.
    if (ModeGet() == kyxksfpiomRender) RTBufferHalfProcess(0);
    // Priming ends with the second half marked. With the hardware at the start of the buffer
    // HalfToProcessGet names that half again, and the switch count of 0 makes it "not due"; the
    // first half follows once the position nears the second.
    RTBufferHalfProcess(static_cast<intptr_t>(FRTBufferHalfSize));
  }
  const HRESULT result = TkyxKSFilterPinIO_Base::StateEnter(AState);
  // Stored only after the base's step succeeds, so the priming above still runs under the previous
  // state, and in PAUSE RTBufferHalfProcess takes its argument as a plain offset.
  if (SUCCEEDED(result)) FStreamState.store(AState, std::memory_order_release);
  return result;
}

// Walks the pin through the intermediate states: STOP to RUN passes ACQUIRE and PAUSE, and RUN to
// STOP passes PAUSE. RUN itself is entered on the control thread by IOStart, while this caller
// waits in Notify and then returns the thread's answer.
HRESULT TkyxKSFilterPinIO_RealTime::StateTransition(TKSSTATE AState, bool /*AAnnounce*/) {
  const TKSSTATE current = StateGet();
  if (AState == current) return S_FALSE;
  bool removed = false;
  TksRealTimeSectionHold hold(*FRTBufferProcessPolledCS);
  // Leaving RUN for PAUSE takes the pin off its thread as well: the next
  // RUN adds it again and primes the halves anew.
  const bool leaving = (current == KSSTATE_PAUSE || current == KSSTATE_RUN) &&
                       (AState == KSSTATE_STOP || AState == KSSTATE_ACQUIRE ||
                        (current == KSSTATE_RUN && AState == KSSTATE_PAUSE));
  if (leaving && FAddedToControlThread) {
    // Held until this method returns, so no polled pass touches the pin while its state changes.
    // The order is this section first and then the locks inside Notify; the thread only tries the
    // section and so cannot close a circle.
    hold.Enter();
    TkyxKSFilterPinIO_RealTimeControlThread::Notify(this, false);
    FAddedToControlThread = false;
    removed = true;
  }
  HRESULT result = S_OK;
  [&] {
    // Set when leaving STOP walked the pin to its target already (ACQUIRE or
    // PAUSE): the walk's answer stands, not a second request's S_FALSE.
    bool reached = false;
    if ((current == KSSTATE_STOP || current == KSSTATE_NOTCONNECTED) && AState != KSSTATE_STOP) {
      // Creates the buffer anew with the remembered size after a close released it. A pin whose
      // client never asked for a buffer has size 0 and starts without one.
      if (FRTBuffer.BufferAddress == nullptr && FRTBufferSizeDefault != 0) {
        // The buffer is a request to the pin instance: open it first.
        if (!IsValidCheck()) {
          result = TkyxKSFilterPinIO_Base::StateTransition(KSSTATE_STOP, false);
          if (FAILED(result)) return;
        }
        result = RTBufferCreate(FRTBufferSizeDefault);
        if (FAILED(result)) return;
      }
      if (AState == KSSTATE_ACQUIRE || AState == KSSTATE_PAUSE || AState == KSSTATE_RUN) {
        result = TkyxKSFilterPinIO_Base::StateTransition(KSSTATE_ACQUIRE, false);
        if (FAILED(result)) return;
        if (AState == KSSTATE_PAUSE || AState == KSSTATE_RUN) {
          result = TkyxKSFilterPinIO_Base::StateTransition(KSSTATE_PAUSE, false);
          if (FAILED(result)) return;
          // Parts left over from before the start are handed back here, so the new run begins with
          // an empty queue.
          ControlLoopDrain();
        }
        if (AState == KSSTATE_RUN) Announce("State");
        reached = AState != KSSTATE_RUN;
      }
    } else if (current == KSSTATE_RUN && AState == KSSTATE_STOP) {
      // The hardware is paused before it is stopped; if that fails, the STOP request is not made
      // and the failure is returned.
      result = TkyxKSFilterPinIO_Base::StateTransition(KSSTATE_PAUSE, false);
      if (FAILED(result)) return;
    }
    if (AState == KSSTATE_RUN) {
      NotificationsLock();
      try {
        KYX_ASSERT_MSG(!FAddedToControlThread, "The real-time pin is in its control thread already");
        // Stands as the answer if the thread acknowledges without having started the pin. Notify
        // returns only after the acknowledgement, so the value read below is final.
        FIOStartResult = E_UNEXPECTED;
        TkyxKSFilterPinIO_RealTimeControlThread::Notify(this, true);
        // Set only after Notify has returned: if it raises, the flag still says that the pin is
        // not in the thread, and no later step tries to remove it.
        FAddedToControlThread = true;
      } catch (...) {
        NotificationsUnlock();
        throw;
      }
      NotificationsUnlock();
      Announce("State");
      // The control thread set RUN; its answer is this one.
      result = FIOStartResult;
      if (FAILED(result)) {
        // The thread could not start the pin: it leaves the thread again, so
        // that it stops, or runs anew, as a pin that never ran.
        TksRealTimeSectionHold off(*FRTBufferProcessPolledCS);
        off.Enter();
        TkyxKSFilterPinIO_RealTimeControlThread::Notify(this, false);
        FAddedToControlThread = false;
      }
    } else if (!reached) {
      result = TkyxKSFilterPinIO_Base::StateTransition(AState, false);
      // In STOP no part can complete any more, so the owners get theirs back now instead of
      // waiting without end.
      if (AState == KSSTATE_STOP) ControlLoopDrain();
    }
  }();
  // Parts queued in PAUSE wait for the next RUN.
  if (removed && AState != KSSTATE_PAUSE) ControlLoopDrain();
  return result;
}

// --- The control thread -------------------------------------------------------------

TkyxKSFilterPinIO_RealTimeControlThread::TkyxControlThreadEvents::TkyxControlThreadEvents(uint32_t ACount)
    : Count(ACount), hEvents(ACount, INVALID_HANDLE_VALUE), Handlers(ACount), ProcessPolled(ACount) {}

namespace {
std::atomic<int32_t> ksRealTimeControlThreadCount{0};
}  // namespace

int32_t TkyxKSFilterPinIO_RealTimeControlThread::InstanceCount() {
  return ksRealTimeControlThreadCount.load(std::memory_order_acquire);
}

// Prepares the two events of the thread itself: event 0 brings a new set of pins, event 1 ends the
// thread. Their handlers carry the pin number -1, by which LControlsCheckProcess tells them from
// pin events. The thread is not started here but by the first IOAddRemove.
TkyxKSFilterPinIO_RealTimeControlThread::TkyxKSFilterPinIO_RealTimeControlThread() {
  ksRealTimeControlThreadCount.fetch_add(1, std::memory_order_acq_rel);
  NameSet("ks real-time");
  FThreadControlHandlers[0] = {TkyxControlThreadEventHandler::Of(
                                   this, &TkyxKSFilterPinIO_RealTimeControlThread::ControlsUpdateProcess),
                               {-1, 0}};
  FThreadControlHandlers[1] = {
      TkyxControlThreadEventHandler::Of(this, &TkyxKSFilterPinIO_RealTimeControlThread::TerminateRequest), {-1, 0}};
  for (HANDLE& event : FThreadControls) {
    event = ks::CreateEventW(false, false);
    KYX_ASSERT_MSG(event != INVALID_HANDLE_VALUE, "The control thread's event could not be made");
  }
  FControlsUpdated = ks::CreateEventW(false, false);
  KYX_ASSERT_MSG(FControlsUpdated != INVALID_HANDLE_VALUE, "The control thread's event could not be made");
  // A set with only the thread's own two events: Execute waits on it until the first hand-over
  // brings one with pins.
  FPThreadControls = new TkyxControlThreadEvents(2);
  for (size_t i = 0; i < 2; ++i) {
    FPThreadControls->hEvents[i] = FThreadControls[i];
    FPThreadControls->Handlers[i] = FThreadControlHandlers[i];
  }
}

// The thread must have ended before this runs, since it uses these sets and events without a lock;
// Notify deletes it only after IOAddRemove has waited for its end.
TkyxKSFilterPinIO_RealTimeControlThread::~TkyxKSFilterPinIO_RealTimeControlThread() {
  delete FPControls;
  delete FPControlsNew.exchange(nullptr);
  delete FPControlsOld.exchange(nullptr);
  delete FPThreadControls;
  for (HANDLE event : FThreadControls)
    if (event != INVALID_HANDLE_VALUE) ks::CloseHandle(event);
  if (FControlsUpdated != INVALID_HANDLE_VALUE) ks::CloseHandle(FControlsUpdated);
  ksRealTimeControlThreadCount.fetch_sub(1, std::memory_order_acq_rel);
}

void TkyxKSFilterPinIO_RealTimeControlThread::Notify(TkyxKSFilterPinIO_RealTime* AIO, bool AActive) {
  // One lock orders the creation, use and deletion of the thread object. It stays held while
  // IOAddRemove waits for the thread, so code the thread runs before its acknowledgement, a
  // client's priming handler included, must not wait for this lock.
  TCriticalSectionGuard guard(KSGlobalLock());
  if (AActive && AIO->_FControlThread == nullptr) AIO->_FControlThread = new TkyxKSFilterPinIO_RealTimeControlThread;
  TkyxKSFilterPinIO_RealTimeControlThread* thread = AIO->_FControlThread;
  if (thread == nullptr) return;
  if (thread->IOAddRemove(AIO, AActive)) {
    // The last pin went and the thread has ended.
    if (AIO->_FControlThread == thread) AIO->_FControlThread = nullptr;
    delete thread;
  }
}

int32_t TkyxKSFilterPinIO_RealTimeControlThread::IOCount() {
  TCriticalSectionGuard guard(FIOsCS);
  return static_cast<int32_t>(FIOs_.size());
}

// Builds a complete new set of events for the changed pin list and passes it to the thread, then
// waits until the thread has taken it. Returns true only when the last pin has gone and the thread
// has ended, so that the caller may delete it.
bool TkyxKSFilterPinIO_RealTimeControlThread::IOAddRemove(TkyxKSFilterPinIO_RealTime* AIO, bool AActive) {
  TCriticalSectionGuard guard(FIOsCS);
  const auto listed = std::find(FIOs_.begin(), FIOs_.end(), AIO);
  if (AActive) {
    KYX_ASSERT_MSG(listed == FIOs_.end(), "The pin is in its control thread's list already");
    KYX_ASSERT_MSG(FIOs_.size() < CkyxControlThreadIOCountMax, "The control thread serves no more pins");
  } else {
    KYX_ASSERT_MSG(listed != FIOs_.end(), "The pin is not in its control thread's list");
  }
  // The pins after the change plus the thread's own two events: adding the first pin gives 0 + 1 +
  // 2 = 3, and removing the last gives 1 - 1 + 2 = 2.
  const uint32_t count = static_cast<uint32_t>(FIOs_.size()) + (AActive ? 1 : 0) - (AActive ? 0 : 1) + 2;
  auto* controls = new TkyxControlThreadEvents(count);
  FControlsNew_IOsAdded.clear();
  FControlsNew_IOsRemoved.clear();
  if (AActive) {
    FControlsNew_IOsAdded.push_back(AIO);
    FIOs_.push_back(AIO);
  } else {
    FControlsNew_IOsRemoved.push_back(AIO);
    FIOs_.erase(listed);
  }
  ControlsBuild(*controls);
  controls->_IOCount = static_cast<int32_t>(count) - 2;
  // Started before the hand-over, because the wait below ends only when a running thread
  // acknowledges.
  if (AActive && !Started()) Start();
  // The hand-over: the thread takes the new set at its event 0 and gives
  // the old one back; the thread itself allocates and frees nothing.
  TkyxControlThreadEvents* expected = nullptr;
  while (!FPControlsNew.compare_exchange_weak(expected, controls, std::memory_order_acq_rel)) expected = nullptr;
  ks::SetEvent(FThreadControls[0]);
  ks::WaitForSingleObject(FControlsUpdated, ks::INFINITE);
  // Freed only after the acknowledgement: until then the thread may still be using the old set. At
  // the first hand-over there is none, and deleting null does nothing.
  delete FPControlsOld.exchange(nullptr, std::memory_order_acq_rel);
  if (count > 2) return false;
  // No pins are left: event 1 makes the thread leave its loop, and WaitFor ensures that it no
  // longer uses this object.
  ks::SetEvent(FThreadControls[1]);
  WaitFor();
  return true;
}

void TkyxKSFilterPinIO_RealTimeControlThread::ControlsBuild(TkyxControlThreadEvents& AControls) {
  // The thread's events take the first places because a wait reports the lowest signalled index:
  // an update or an end is served before any pin, however busy the pins are.
  for (size_t i = 0; i < 2; ++i) {
    AControls.hEvents[i] = FThreadControls[i];
    AControls.Handlers[i] = FThreadControlHandlers[i];
    AControls.ProcessPolled[i] = nullptr;
  }
  AControls.PolledCount = 0;
  for (size_t i = 0; i < FIOs_.size(); ++i) {
    TkyxKSFilterPinIO_RealTime* io = FIOs_[i];
    KYX_ASSERT_MSG(io->FBufferControlEvent != INVALID_HANDLE_VALUE, "The real-time pin has no event");
    AControls.hEvents[i + 2] = io->FBufferControlEvent;
    // A polled pin gets the event handler too, as its event can still be signalled; the polling
    // handler comes in addition and is called by Execute on each pass.
    AControls.Handlers[i + 2] = {TkyxControlThreadEventHandler::Of(io, &TkyxKSFilterPinIO_RealTime::BufferEventsProcess),
                                 {static_cast<int32_t>(i), 0}};
    if (io->BufferControlModeGet() == kyxkshwbcmPoll) {
      AControls.ProcessPolled[i + 2] =
          TkyxControlThreadEventProcessPolledHandler::Of(io, &TkyxKSFilterPinIO_RealTime::BufferEventsProcessPolled);
      ++AControls.PolledCount;
    } else {
      AControls.ProcessPolled[i + 2] = nullptr;
    }
  }
}

void TkyxKSFilterPinIO_RealTimeControlThread::ControlsUpdateProcess() {
  // The caller waits for this acknowledgement holding KSGlobalLock and the
  // pin list: it comes on every way out.
  struct TAcknowledge {
    HANDLE Event;
    ~TAcknowledge() { ks::SetEvent(Event); }
  } acknowledge{FControlsUpdated};
  // Event 0 without a new set waiting changes nothing and is still acknowledged.
  if (FPControlsNew.load(std::memory_order_acquire) != nullptr) {
    TkyxControlThreadEvents* expected = nullptr;
    while (!FPControlsOld.compare_exchange_weak(expected, FPControls, std::memory_order_acq_rel)) expected = nullptr;
    // FPControls needs no atomic access: this thread alone swaps it. The old set is put aside
    // first, so the caller can free it and the thread never has to.
    FPControls = FPControlsNew.exchange(nullptr, std::memory_order_acq_rel);
    // The caller waits for the acknowledgement, so its lists hold.
    for (TkyxKSFilterPinIO_RealTime* io : FControlsNew_IOsAdded) {
      try {
        IOStart(io);
      } catch (...) {
        // A client's handler raised while priming: the start failed, and
        // its code is the answer of the caller's RUN.
        const HRESULT failure = ksRealTimeExceptionResult(std::current_exception());
        io->FIOStartResult = failure;
        FailureRecord(failure);
      }
    }
  }
}

void TkyxKSFilterPinIO_RealTimeControlThread::FailureRecord(HRESULT AResult) {
  // The code goes in before the count is released, so a reader who sees the new count with an
  // acquiring load also sees the code of that failure or of a later one.
  FFailureLast.store(AResult, std::memory_order_relaxed);
  FFailureCount.fetch_add(1, std::memory_order_release);
}

void TkyxKSFilterPinIO_RealTimeControlThread::TerminateRequest() { Terminate(); }

// Runs on the control thread inside the hand-over. The buffer is silenced and the counters are
// reset before StateEnter, which primes the halves; clearing it afterwards would erase what the
// handler has just written.
void TkyxKSFilterPinIO_RealTimeControlThread::IOStart(TkyxKSFilterPinIO_RealTime* AIO) {
  if (AIO->FRTBuffer.BufferAddress != nullptr) std::memset(AIO->FRTBuffer.BufferAddress, 0, AIO->FRTBuffer.ActualBufferSize);
  AIO->FBufferOverrunCount.store(0, std::memory_order_relaxed);
  AIO->FControlLoopProcessedCount.store(0, std::memory_order_relaxed);
  AIO->FIOStartResult = AIO->StateEnter(KSSTATE_RUN);
  // The first polled pass compares with this value, so it acts only once the hardware has moved on
  // from its starting point.
  AIO->FRTBufferPositionLast = AIO->PositionGet();
}

void TkyxKSFilterPinIO_RealTimeControlThread::LControlsCheckProcess(TkyxControlThreadEvents* AControls,
                                                                    uint32_t ATimeout) {
  try {
    // Even a wait without limit ends after 100 ms, so the loop in Execute regularly comes back to
    // its test for termination.
    if (ATimeout == ks::INFINITE) ATimeout = 100;
    const uint32_t wait = EventsWait(AControls->Count, AControls->hEvents.data(), ATimeout);
    if (wait < WAIT_OBJECT_0 + AControls->Count) {
      TkyxControlThreadEventHandler_Arg& entry = AControls->Handlers[wait - WAIT_OBJECT_0];
      // The update handler may swap this very set out: nothing of it is
      // touched after a thread event's handler.
      const int32_t ioId = entry.Stats.IOId;
      // ProcessedCount thus counts the events a pin had in a row: as soon as another pin has been
      // served in between, it starts again at 0.
      if (ioId >= 0 && ioId != AControls->_IOIdProcessedLast) entry.Stats.ProcessedCount = 0;
      entry.proc();
      // For a thread event neither the entry nor the set is touched again: after an update the
      // caller may have freed both already.
      if (ioId >= 0) {
        AControls->_IOIdProcessedLast = ioId;
        ++entry.Stats.ProcessedCount;
      }
    } else if (wait == WAIT_TIMEOUT || wait == WAIT_FAILED ||
               (wait >= WAIT_ABANDONED_0 && wait < WAIT_ABANDONED_0 + AControls->Count)) {
      // Nothing to do: the caller's pass comes round again.
    } else {
      throw EkyxCaseExpressionNotHandled(nullptr, "LControlsCheckProcess", "Invalid WaitResult",
                                         static_cast<int32_t>(wait));
    }
  } catch (...) {
    // The application's report allocates and waits for the main thread,
    // neither of which this thread may do: the failure is recorded instead.
    FailureRecord(ksRealTimeExceptionResult(std::current_exception()));
  }
}

uint32_t TkyxKSFilterPinIO_RealTimeControlThread::EventsWait(uint32_t ACount, const HANDLE* AHandles,
                                                            uint32_t ATimeout) {
  if (!FWaitAlarm || ATimeout == ks::INFINITE) return ks::WaitForMultipleObjects(ACount, AHandles, false, ATimeout);
  // The deadline is absolute and counted at 1,000,000 units per millisecond, so a wait of 5 ms is
  // set 5,000,000 units after the present reading. The cast to 64 bits comes before the product,
  // which would overflow 32 bits from 4295 ms on.
  FWaitAlarm->Set(FWaitClock->PerformanceCounter() + static_cast<int64_t>(ATimeout) * 1000000);
  const uint32_t result = ks::WaitForMultipleObjects(ACount, AHandles, *FWaitAlarm);
  // A deadline passed already: between its waits the thread sleeps on no
  // clock.
  FWaitAlarm->Set(0);
  return result;
}

void TkyxKSFilterPinIO_RealTimeControlThread::Execute() {
  try {
    FWaitClock = ClockServiceGet();
    FWaitAlarm = FWaitClock->AlarmCreate(0);
  } catch (...) {
    // Without an alarm of its own each timed wait takes one.
    FWaitAlarm.reset();
  }
  {
    TkyxAvrtTask task("Audio");
    const uint32_t keep = ThreadExecutionStateKeep(true);
    // When the multimedia scheduler refuses the task, the thread raises its own priority instead,
    // so it runs above ordinary threads either way.
    const bool granted = task.Setup(CkyxAvrtPriorityCritical);
    FAvrtGranted.store(granted, std::memory_order_release);
    if (!granted) PrioritySet(tpTimeCritical);
    while (!Terminated()) {
      try {
        // Read anew on every pass, because the update handler may have replaced the set during the
        // last wait and the caller may have freed the old one.
        TkyxControlThreadEvents* controls = FPControls;
        if (controls == nullptr) {
          LControlsCheckProcess(FPThreadControls, ks::INFINITE);
          continue;
        }
        uint32_t wait = ks::INFINITE;
        if (controls->PolledCount > 0) {
          // TDateTime counts days, so the factor of 86400000 below turns the difference into
          // milliseconds.
          const TDateTime t0 = TkyxHighResolutionTimeProvider::GetCurrentTime();
          for (uint32_t i = 0; i < controls->Count; ++i) {
            if (!controls->ProcessPolled[i]) continue;
            uint32_t estimate = ks::INFINITE;
            controls->ProcessPolled[i](estimate);
            // The pin whose half is due first decides how long the thread may sleep.
            wait = std::min(wait, estimate);
          }
          if (wait != ks::INFINITE) {
            // Only whole milliseconds spent come off: a pass of a few
            // microseconds must not turn a pin's 1 ms retry (its section
            // taken by the client) into a spin at real-time priority.
            const double spent__ms =
                std::floor((TkyxHighResolutionTimeProvider::GetCurrentTime() - t0) * 86400000.0 + 1e-6);
            // With an estimate of 4 ms, 1.3 ms spent count as 1 and leave 3, while 4.2 ms count as
            // 4 and leave 0. The comparison first keeps the unsigned subtraction from wrapping
            // round, and a clock set back counts as no time spent.
            wait = spent__ms >= double(wait) ? 0 : wait - static_cast<uint32_t>(std::max(spent__ms, 0.0));
          }
        }
        // Reached when the set has no polled pin or when none gave an estimate. The thread then
        // looks again after 5 ms at the latest, even if no event comes.
        if (wait == ks::INFINITE) wait = 5;
        LControlsCheckProcess(controls, wait);
      } catch (...) {
        // A pass that failed is dropped; the next one may succeed.
        FailureRecord(ksRealTimeExceptionResult(std::current_exception()));
      }
    }
    if (keep != 0) ThreadExecutionStateRestore(0);
  }
  // Released here, on the thread that created and used them, once its last wait is over.
  FWaitAlarm.reset();
  FWaitClock.reset();
  ks::SetEvent(FThreadControls[1]);
}

}  // namespace kyx
