/*
 * Streams audio through a pin in blocks and manages the kernel allocator and the client buffer
 * that go with it. When the pin opens, its framing reaches the allocator through
 * AllocatorFramingApply and Init, which only record it. The kernel allocator itself is created on
 * demand by the first validity check, and BufferAllocate then sizes one buffer and splits it into
 * parts. Process hands stream headers to the driver, but only in PAUSE or RUN. Dropping the
 * framing resets the allocator, which must be closed before the next Init. State changes upwards
 * are broken into the steps a driver expects.
 */
#include "lib/KS/ksFilterPinIO_Block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxKSBufferAllocator) {}
KYX_IMPLEMENT_CLASS(TkyxKSFilterPinIO_Block) {}

namespace {

// The frame size of the framing is 0: there is nothing to allocate.
constexpr HRESULT CksBlockOleBlank = static_cast<HRESULT>(0x80040007u);
// Kept as an HRESULT so that Process can compare it directly with the converted results of the KS
// object.
constexpr HRESULT CksBlockNotReady = HResultFromWin32(ERROR_NOT_READY);
constexpr HRESULT CksBlockInvalidFunction = HResultFromWin32(ERROR_INVALID_FUNCTION);

// What a block of ASize bytes lacks to the next multiple of AAlignment.
uint64_t ksBlockAlignmentPadding(uint64_t AAlignment, uint64_t ASize) {
  // An alignment of 0 or 1 asks for nothing, and the early return also keeps the modulo below from
  // dividing by zero.
  if (AAlignment <= 1) return 0;
  const uint64_t rest = ASize % AAlignment;
  // With alignment 64 and size 1000 the rest is 40, so 24 bytes are missing to 1024.
  return rest == 0 ? 0 : AAlignment - rest;
}

}  // namespace

// --- TkyxKSBufferAllocator -----------------------------------------------------------

TkyxKSBufferAllocator::TkyxKSBufferAllocator(TkyxKSFilterPinIO_Base* APinIO)
    : TkyxKSContainedObject(static_cast<IkyxKSFilterPinIO*>(APinIO)), FPinIO(APinIO) {
  // This handle owner is a child of the pin's, and it stays without a handle until
  // KernelAllocatorCreate succeeds.
  FKS = new TkyxKSUser(FPinIO->KS(), this);
}

TkyxKSBufferAllocator::~TkyxKSBufferAllocator() { delete FKS; }

// The buffer and handle are given up here, before the destructor deletes FKS, because Reset still
// needs it and may call the client's events.
void TkyxKSBufferAllocator::BeforeDestruction() {
  if (IsValid()) Reset();
  FKSFramesAllocated.clear();
  TkyxKSContainedObject::BeforeDestruction();
}

// Records what the pin demands without opening anything, so success is S_FALSE. With neither
// framing given, E_INVALIDARG is kept in FResult_Init and blocks KernelAllocatorCreate. The pin
// must be open and the allocator closed, since changing the framing under an open handle would
// make the two disagree.
HRESULT TkyxKSBufferAllocator::Init(const KSALLOCATOR_FRAMING* APFraming, const KSALLOCATOR_FRAMING_EX* APFramingEx) {
  KYX_ASSERT_MSG(FPinIO->KS()->IsValidCheck(), "Allocator framing without an open pin");
  KYX_ASSERT_MSG(!FKS->IsValidCheck(), "Allocator framing while the allocator is open");
  // Only the first item is considered, and an extended framing without items counts as absent.
  const KS_FRAMING_ITEM* item =
      APFramingEx != nullptr && APFramingEx->CountItems >= 1 ? &APFramingEx->FramingItem[0] : nullptr;
  HRESULT result;
  // The plain framing wins when both are present, yet the size range further down still comes from
  // the extended item.
  if (APFraming != nullptr) {
    FFraming = *APFraming;
    // The pin states a requirement; the allocator is asked for the option.
    FFraming.OptionsFlags = (APFraming->OptionsFlags & KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY) != 0
                                ? KSALLOCATOR_OPTIONF_SYSTEM_MEMORY
                                : 0;
    result = S_FALSE;
  } else if (item != nullptr) {
    FFraming = KSALLOCATOR_FRAMING{};
    if (item->MemoryType == KSMEMORY_TYPE_SYSTEM || item->MemoryType == KSMEMORY_TYPE_KERNEL_NONPAGED) {
      FFraming.OptionsFlags = KSALLOCATOR_OPTIONF_SYSTEM_MEMORY;
      FFraming.PoolType = 0;
    } else if (item->MemoryType == KSMEMORY_TYPE_KERNEL_PAGED) {
      FFraming.OptionsFlags = KSALLOCATOR_OPTIONF_SYSTEM_MEMORY;
      FFraming.PoolType = 1;
    } else {
      FFraming.OptionsFlags = KSALLOCATOR_OPTIONF_COMPATIBLE;
      FFraming.PoolType = 0;
    }
    FFraming.Frames = item->Frames;
    FFraming.FileAlignment = item->FileAlignment;
    // The smallest frame is the starting point; KernelAllocatorCreate may raise it within the
    // range when a default buffer size is set.
    FFraming.FrameSize = item->FramingRange.Range.MinFrameSize;
    result = S_FALSE;
  } else {
    result = E_INVALIDARG;
  }
  if (SUCCEEDED(result)) {
    // Without an extended item the range is a single value, for example 4096 to 4096, so a
    // client's buffer wish cannot alter the frame size.
    if (item != nullptr)
      FFrameSizeRange = TkyxRange<uint32_t>::Create(item->FramingRange.Range.MinFrameSize,
                                                    item->FramingRange.Range.MaxFrameSize);
    else
      FFrameSizeRange = TkyxRange<uint32_t>::Create(FFraming.FrameSize, FFraming.FrameSize);
  }
  FResult_Init = result;
  return result;
}

// This check has a side effect: it tries to create the kernel allocator if there is none. An open
// allocator already counts as invalid while its pin is closing, so that nobody starts work on it.
bool TkyxKSBufferAllocator::IsValidCheck() {
  if (FKS->IsValidCheck() && FPinIO->KS()->IsClosing()) return false;
  KernelAllocatorCreate();
  return FKS->IsValidCheck();
}

// Creates the kernel allocator at most once per handle and answers S_FALSE when it is already
// open. A failure is stored in FResult_Init and returned by later calls without asking the driver
// again, until Init or Reset replaces it.
HRESULT TkyxKSBufferAllocator::KernelAllocatorCreate() {
  if (FFraming.FrameSize == 0) return CksBlockOleBlank;
  if (FKS->IsValidCheck()) return S_FALSE;
  if (FAILED(FResult_Init)) return FResult_Init;
  TkyxKSUser* pinKS = FPinIO->KS();
  if (!pinKS->IsValidCheck() || pinKS->IsClosing()) return E_ACCESSDENIED;
  const TkyxKSEntryPoints::TKsCreateAllocator create = KSEntryPoints().KsCreateAllocator;
  if (create == nullptr) return E_NOINTERFACE;

  if (FBufferSizeDefault != 0) {
    // The client's wish for the whole buffer decides the part size, within
    // what the pin accepts.
    const uint32_t parts = MaxPartBufferCountGet();
    // The allocator status may report 0 frames; the frame size from the framing then stays and
    // nothing is divided by zero.
    if (parts != 0) {
      // A wish of 40000 bytes in 4 parts gives 10000, which a range of 1024 to 8192 cuts to 8192.
      uint32_t frameSize = FBufferSizeDefault / parts;
      if (frameSize < FFrameSizeRange.From_) frameSize = FFrameSizeRange.From_;
      else if (frameSize > FFrameSizeRange.To_) frameSize = FFrameSizeRange.To_;
      FFraming.FrameSize = frameSize;
    }
  }

  HANDLE handle = INVALID_HANDLE_VALUE;
  const HRESULT result = pinKS->OSErrorResultGet(static_cast<int32_t>(create(pinKS->HandleGet(), &FFraming, &handle)));
  // On success FKS owns the handle and Reset closes it; a handle delivered along with a failure
  // has no owner and is closed here.
  if (SUCCEEDED(result)) {
    FKS->HandleSet(handle);
  } else if (handle != INVALID_HANDLE_VALUE) {
    ks::CloseHandle(handle);
  }
  FResult_Init = result;
  return result;
}

// The framing's own count comes first, then the one the allocator reports, and 3 when the status
// cannot be read.
uint32_t TkyxKSBufferAllocator::MaxPartBufferCountGet() {
  if (FFraming.Frames != 0) return FFraming.Frames;
  KSSTREAMALLOCATOR_STATUS status;
  if (SUCCEEDED(StatusGet(status))) return status.Framing.Frames;
  return 3;
}

HRESULT TkyxKSBufferAllocator::StatusGet(KSSTREAMALLOCATOR_STATUS& AStatus) {
  // Cleared first, so a failed query leaves zeros and not stack contents.
  std::memset(&AStatus, 0, sizeof(AStatus));
  KSPROPERTY request{KSPROPSETID_StreamAllocator, KSPROPERTY_STREAMALLOCATOR_STATUS, KSPROPERTY_TYPE_GET};
  return FKS->PropertyIOControl(&request, sizeof(request), &AStatus, sizeof(AStatus),
                                TypeInfo<TKSPROPERTY_STREAMALLOCATOR>());
}

// ASize and AMaxPartBufferCount are wishes on entry and hold the real values on success. The
// events object must be attached, because Reset uses it to announce the end of the buffer.
HRESULT TkyxKSBufferAllocator::BufferAllocate(void*& ABuffer, size_t& ASize, uint32_t& AMaxPartBufferCount,
                                              const IRef<IkyxKSBufferEvents>& AEvents) {
  if (!AEvents || !AEvents->IsAttachedGet()) return E_INVALIDARG;
  // One client at a time: another events object is refused for as long as the earlier one is
  // attached.
  if (FEvents && FEvents.get() != AEvents.get() && FEvents->IsAttachedGet()) return E_ACCESSDENIED;
  if (!IsValidCheck()) return E_HANDLE;
  KSSTREAMALLOCATOR_STATUS status;
  HRESULT result = StatusGet(status);
  if (FAILED(result)) return result;

  const uint32_t frames = status.Framing.Frames;
  const uint32_t frameSize = status.Framing.FrameSize;
  // An allocator that reports parts of no bytes, or no parts at all, has
  // nothing to divide: the sizes below would divide by zero or wrap.
  if (frames == 0 || frameSize == 0) return E_UNEXPECTED;

  // Zero means as many parts as the allocator has frames, and a larger wish is cut to that number.
  uint32_t partCount = AMaxPartBufferCount;
  if (partCount == 0 || partCount > frames) partCount = frames;
  uint64_t fit = std::min<uint64_t>(frames, ASize / frameSize);
  // No more parts than 80 ms of the stream fill: more would only add
  // latency.
  const WAVEFORMATEXTENSIBLE format = static_cast<IkyxKSFilterPinIO*>(FPinIO)->WaveFormatGet();
  // At 192000 bytes per second this is 15360 bytes, or 8 parts of 1920.
  const uint64_t bytes80ms = static_cast<uint64_t>(std::llround(0.08 * format.Format.nAvgBytesPerSec));
  // Skipped when a single part already covers 80 ms. The added byte lets a product rounded just
  // short of a whole part still count that part.
  if (bytes80ms > frameSize) fit = std::min<uint64_t>(fit, (bytes80ms + 1) / frameSize);
  // The larger count wins, so the 80 ms limit restrains only the count derived from ASize. With 16
  // frames of 1920 bytes, ASize 30720 and 2 parts asked for, fit drops from 16 to 8 and 8 parts
  // result.
  partCount = std::max<uint32_t>(partCount, static_cast<uint32_t>(fit));
  const size_t size = static_cast<size_t>(uint64_t(frameSize) * partCount);
  // Every part but the last may start aligned to the kernel allocator's
  // frames.
  const uint64_t padding = ksBlockAlignmentPadding(uint64_t(FFraming.FileAlignment) + 1, FFraming.FrameSize);
  // Eight parts of 1000 bytes with 24 bytes of padding need 8000 + 7 * 24 = 8168 bytes. ASize
  // reports the 8000 without the gaps.
  const size_t total = static_cast<size_t>(size + uint64_t(partCount - 1) * padding);

  // The buffer is allocated once and reused by later calls that need no more than its size; a
  // larger need is refused until Reset has freed it.
  if (FBufferAllocated == nullptr) {
    void* buffer = ks::VirtualAlloc(nullptr, total, ks::MEM_RESERVE | ks::MEM_COMMIT,
                                    ks::PAGE_READWRITE | ks::PAGE_NOCACHE);
    if (buffer == nullptr) return E_OUTOFMEMORY;
    FBufferAllocated = buffer;
    FBufferSizeAllocated = size;
    FBufferTotalAllocated = total;
  } else if (FBufferSizeAllocated < size) {
    return E_INVALIDARG;
  }
  ABuffer = FBufferAllocated;
  ASize = size;
  AMaxPartBufferCount = partCount;
  // Taken over only after the buffer exists, so a refused request leaves the earlier client in
  // place.
  FEvents = AEvents;
  return StatusGet(status);
}

void TkyxKSBufferAllocator::Reset() {
  // With the frame size at 0, KernelAllocatorCreate refuses from here on, so a validity check made
  // during the client's callback cannot open a new allocator.
  FFraming = KSALLOCATOR_FRAMING{};
  FFrameSizeRange = TkyxRange<uint32_t>();
  FResult_Init = S_FALSE;
  // BufferAllocate needs an open allocator, so a closed one cannot hold a buffer.
  if (!FKS->IsValidCheck()) {
    KYX_ASSERT_MSG(FBufferAllocated == nullptr, "Stream buffer without an open allocator");
    return;
  }
  // The client hears of the end while the memory is still mapped and can let go of its pointers.
  if (FEvents && FBufferAllocated != nullptr) {
    try {
      FEvents->BufferDisposed(FBufferAllocated);
    } catch (const std::exception& e) {
      // The buffer goes whatever the client answers.
      kyxKS_HandleException(e);
    }
  }
  FKSFramesAllocated.clear();
  FKS->Close();
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  if (FBufferAllocated != nullptr) ks::VirtualFree(FBufferAllocated, 0, ks::MEM_RELEASE);
  FBufferAllocated = nullptr;
  FBufferSizeAllocated = 0;
  FBufferTotalAllocated = 0;
}

// --- TkyxKSFilterPinIO_Block ----------------------------------------------------------

TkyxKSFilterPinIO_Block::TkyxKSFilterPinIO_Block(TkyxKSFilterPin* APin) : TkyxKSFilterPinIO_Base(APin) {}

TkyxKSFilterPinIO_Block::~TkyxKSFilterPinIO_Block() {
  // The allocator's handle owner hangs below the pin handle's owner, which
  // the base frees after this.
  delete FAllocator;
}

void TkyxKSFilterPinIO_Block::AfterConstruction() {
  FAllocator = nullptr;
  TkyxKSFilterPinIO_Base::AfterConstruction();
  const TkyxKSFilterPinIOMode mode = ModeGet();
  // The mode picks the request that Process sends; any other mode throws, so no object is left
  // without one.
  switch (mode) {
    case kyxksfpiomRender: FProcess_IOCTL = IOCTL_KS_WRITE_STREAM; break;
    case kyxksfpiomCapture: FProcess_IOCTL = IOCTL_KS_READ_STREAM; break;
    default:
      throw EkyxCaseExpressionNotHandled(this, "AfterConstruction", "Invalid IO Mode", static_cast<int32_t>(mode));
  }
}

// Refuses what the driver should not see: STOP answers not ready, ACQUIRE invalid function, and a
// null header is looked at only after the state. Capture requests still pass while a stop is
// pending.
HRESULT TkyxKSFilterPinIO_Block::Process(KSSTREAM_HEADER* AStreamHeader, OVERLAPPED* AOverlapped) {
  TkyxKSUser* ks = KS();
  // A render part submitted while the pin stops would be played after the
  // stop; the driver is not asked.
  if (FProcess_IOCTL == IOCTL_KS_WRITE_STREAM && IsStopPendingCheck())
    return ks->OSErrorResultGet(static_cast<int32_t>(ERROR_NOT_READY));
  if (ks->StateLastStatus() == CksBlockNotReady) return CksBlockNotReady;
  const TKSSTATE state = StateGet();
  if (state == KSSTATE_STOP) return CksBlockNotReady;
  if (state != KSSTATE_PAUSE && state != KSSTATE_RUN) return CksBlockInvalidFunction;
  if (AStreamHeader == nullptr) return E_INVALIDARG;
  uint32_t returned = 0;
  // The header travels as the output buffer with its own Size field as the length, so the caller
  // must have filled in Size.
  const HRESULT result =
      ks->IOControl(FProcess_IOCTL, nullptr, 0, AStreamHeader, AStreamHeader->Size, returned, AOverlapped);
  // The driver contradicts the state assumed above, so the state is asked for again.
  if (result == CksBlockNotReady) ks->StateGetForce();
  return result;
}

HRESULT TkyxKSFilterPinIO_Block::BufferAllocatorQuery(IRef<IkyxKSBufferAllocator>& AAllocator) {
  AAllocator.reset();
  // The result is ignored on purpose: before the pin is open it is S_FALSE, and what counts is
  // whether the allocator object now exists.
  if (FAllocator == nullptr) AllocatorFramingApply();
  if (FAllocator == nullptr) return E_NOINTERFACE;
  AAllocator = IRef<IkyxKSBufferAllocator>(FAllocator);
  return S_OK;
}

HRESULT TkyxKSFilterPinIO_Block::AllocatorFramingApply() {
  // Without the entry point no allocator is made; S_FALSE is a success code, so this does not
  // count as a failure.
  if (KSEntryPoints().KsCreateAllocator == nullptr) return S_FALSE;
  if (FAllocator == nullptr) FAllocator = kyx::Create<TkyxKSBufferAllocator>(this);
  // Asked for before the pin is open: the framing comes when it opens.
  if (!KS()->IsValidCheck()) return S_FALSE;
  return FAllocator->Init(AllocatorFraming(), AllocatorFramingEx());
}

void TkyxKSFilterPinIO_Block::AllocatorFramingRelease() {
  // Only the contents go. The object stays, so references handed out by BufferAllocatorQuery
  // remain usable and the next framing fills it again.
  if (FAllocator != nullptr) FAllocator->Reset();
}

HRESULT TkyxKSFilterPinIO_Block::FormatChangePrepare(const WAVEFORMATEXTENSIBLE& AFormat) {
  const HRESULT result = TkyxKSFilterPinIO_Base::FormatChangePrepare(AFormat);
  if (FAILED(result) || !KS()->IsValidCheck()) return result;
  const WAVEFORMATEXTENSIBLE current = WaveFormatGet();
  // The allocator's frames were sized for the old format, and most drivers
  // take a new layout only on a new pin instance; a new tag or sub-format
  // alone is set on the open pin.
  const bool layoutChanged = AFormat.Format.nSamplesPerSec != current.Format.nSamplesPerSec ||
                             AFormat.dwChannelMask != current.dwChannelMask ||
                             AFormat.Format.nChannels != current.Format.nChannels ||
                             AFormat.Format.nBlockAlign != current.Format.nBlockAlign ||
                             AFormat.Format.wBitsPerSample != current.Format.wBitsPerSample ||
                             AFormat.Samples.wValidBitsPerSample != current.Samples.wValidBitsPerSample;
  // Going from 48000 to 44100 Hz closes the pin, while 32-bit PCM to 32-bit float with the same
  // channels keeps it open unless the allocator is in use. The result is still a success after
  // closing.
  if ((FAllocator != nullptr && FAllocator->IsValid()) || layoutChanged) Close();
  return result;
}

// From STOP to RUN the pin passes ACQUIRE and PAUSE. Ways down, such as RUN to STOP, need no step
// between. Asking for the current state answers S_FALSE and announces nothing.
HRESULT TkyxKSFilterPinIO_Block::StateTransition(TKSSTATE AState, bool AAnnounce) {
  const TKSSTATE current = StateGet();
  if (current == AState) return S_FALSE;
  // Drivers take the states only in order; the steps between are set first.
  TKSSTATE steps[3];
  size_t count = 0;
  // A state outside STOP to RUN gives no basis for choosing steps, so the target is then requested
  // directly.
  const bool known = current >= KSSTATE_STOP && current <= KSSTATE_RUN;
  if (known && AState == KSSTATE_PAUSE) {
    if (current == KSSTATE_STOP) steps[count++] = KSSTATE_ACQUIRE;
    else if (current == KSSTATE_ACQUIRE) steps[count++] = KSSTATE_STOP;
  } else if (known && AState == KSSTATE_RUN) {
    if (current == KSSTATE_STOP) steps[count++] = KSSTATE_ACQUIRE;
    if (current == KSSTATE_STOP || current == KSSTATE_ACQUIRE) steps[count++] = KSSTATE_PAUSE;
  }
  for (size_t i = 0; i < count; ++i) {
    // Steps between are announced whatever AAnnounce says, which governs the last one only. A
    // failing step ends the climb and leaves the pin where it got to.
    const HRESULT result = TkyxKSFilterPinIO_Base::StateTransition(steps[i], true);
    if (FAILED(result)) return result;
  }
  return TkyxKSFilterPinIO_Base::StateTransition(AState, AAnnounce);
}

// Tries whether the connected pin gets as far as PAUSE, setting the states on the KS object
// directly and not through StateTransition.
HRESULT TkyxKSFilterPinIO_Block::ConnectionVerify() {
  TkyxKSUser* ks = KS();
  HRESULT result = ks->StateSet(KSSTATE_ACQUIRE);
  if (SUCCEEDED(result)) {
    result = ks->StateSet(KSSTATE_PAUSE);
    // A driver may accept the request without reaching the state, so the state is read back.
    if (SUCCEEDED(result) && ks->StateGet() != KSSTATE_PAUSE) result = E_FAIL;
  }
  // The pin goes back to STOP after success and failure alike, and the outcome of this step does
  // not change the result.
  if (ks->StateGet() != KSSTATE_STOP) ks->StateSet(KSSTATE_STOP);
  return result;
}

// Accepts pin I/Os of either kind: a block one hands out its separate allocator, another may
// implement the allocator interface itself. The output is empty whenever the answer is
// E_NOINTERFACE.
HRESULT KSBufferAllocatorQuery(IkyxKSFilterPinIO* AIO, IRef<IkyxKSBufferAllocator>& AAllocator) {
  AAllocator.reset();
  if (AIO == nullptr) return E_NOINTERFACE;
  if (auto* block = dynamic_cast<TkyxKSFilterPinIO_Block*>(AIO)) return block->BufferAllocatorQuery(AAllocator);
  if (auto* own = dynamic_cast<IkyxKSBufferAllocator*>(AIO)) {
    AAllocator = IRef<IkyxKSBufferAllocator>(own);
    return S_OK;
  }
  return E_NOINTERFACE;
}

}  // namespace kyx
