#pragma once
// Block streaming through a pin instance: the client hands the pin one part
// buffer at a time (a KSSTREAM_HEADER and an OVERLAPPED with its own event)
// and is told of each completion through that event. The stream buffer the
// parts live in comes from the pin's buffer allocator, a kernel allocator on
// the pin instance plus one user-mode block that one client holds at a time.
//
//   IRef<IkyxKSBufferAllocator> allocator;
//   if (SUCCEEDED(KSBufferAllocatorQuery(io.get(), allocator))) {
//     void* buffer = nullptr;
//     size_t size = 15360;          // the client's wish: bytes ...
//     uint32_t parts = 4;           // ... and part buffers
//     HRESULT hr = allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(client));
//     // parts and size now say what the pin's framing allows
//   }
//   io->StateSet(KSSTATE_RUN);
//   io->Process(&header, &overlapped);   // S_FALSE: pending until the event fires
//
// Requests answer HRESULTs and raise nothing; exceptions come from
// consistency checks and from a pin I/O made for a pin that cannot stream.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksUser.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

inline constexpr TGUID IID_IkyxKSBufferAllocator{
    0x3580F4BC, 0xF6A3, 0x4B44, {0xB1, 0x59, 0xFF, 0x47, 0x71, 0x0E, 0x25, 0xF6}};
inline constexpr TGUID IID_IkyxKSBufferEvents{
    0x60BE714A, 0x26DA, 0x4191, {0x8E, 0xAB, 0x37, 0xA4, 0xD7, 0x3F, 0x5F, 0x8C}};

// --- The client's side ----------------------------------------------------------------

// The holder of a stream buffer (a stream processor of the media server).
class IkyxKSBufferEvents : public virtual IInterface {
public:
  // True while the client still belongs to a live stream processor; a client
  // that answers false gives up its claim on the buffer.
  virtual bool IsAttachedGet() = 0;
  // The buffer handed out earlier is about to be freed: the client must
  // stop using it before this returns.
  virtual void BufferDisposed(void* ABuffer) = 0;
};

// --- The allocator's side -------------------------------------------------------------

// The stream buffer of a pin instance. Block pins divide it into part
// buffers of the pin's frame size; the real-time pin hands out its cyclic
// buffer through the same operations.
class IkyxKSBufferAllocator : public virtual IInterface {
public:
  // The size in bytes the client would like the whole stream buffer to
  // have; 0 = no wish.
  virtual uint32_t BufferSizeDefaultGet() = 0;
  virtual void BufferSizeDefaultSet(uint32_t AValue) = 0;
  // The byte alignment of part buffers.
  virtual uint32_t AlignmentGet() = 0;
  // Whether the allocator can hand out a buffer now (a block pin creates
  // its kernel allocator here).
  virtual bool IsValidCheck() = 0;
  virtual uint32_t MaxPartBufferCountGet() = 0;
  // In: the client's wish for the total size (ASize, bytes) and the part
  // count. Out: the buffer, the size the client may use and the part count.
  // One client at a time: another one that is still attached is refused.
  virtual HRESULT BufferAllocate(void*& ABuffer, size_t& ASize, uint32_t& AMaxPartBufferCount,
                                 const IRef<IkyxKSBufferEvents>& AEvents) = 0;
};

// The buffer allocator of a pin I/O: the block pin's allocator (created on
// demand), or the pin I/O itself when it is one (real-time). E_NOINTERFACE
// when there is none, as on a block pin without a kernel allocator entry.
HRESULT KSBufferAllocatorQuery(IkyxKSFilterPinIO* AIO, IRef<IkyxKSBufferAllocator>& AAllocator);

// --- The kernel allocator of a block pin ----------------------------------------------

// A kernel allocator (KsCreateAllocator) on a block pin instance plus one
// user-mode stream buffer. Contained in its pin I/O: references to it count
// on the pin I/O. The kernel allocator is created on the first IsValidCheck
// and closed by Reset; the buffer lives from the first BufferAllocate until
// Reset.
class TkyxKSBufferAllocator : public TkyxKSContainedObject, public virtual IkyxKSBufferAllocator {
  KYX_DECLARE_CLASS(TkyxKSBufferAllocator, TObject)
public:
  // APinIO contains the allocator and outlives it.
  explicit TkyxKSBufferAllocator(TkyxKSFilterPinIO_Base* APinIO);
  ~TkyxKSBufferAllocator() override;
  // Resets an open allocator.
  void BeforeDestruction() override;

  int32_t _AddRef() noexcept override { return TkyxKSContainedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TkyxKSContainedObject::_Release(); }

  // Takes over the pin's framing: the plain one when given, else the first
  // item of the extended one; E_INVALIDARG with neither. The pin handle must
  // be open and the kernel allocator not (assertions).
  HRESULT Init(const KSALLOCATOR_FRAMING* APFraming, const KSALLOCATOR_FRAMING_EX* APFramingEx);

  // IkyxKSBufferAllocator
  uint32_t BufferSizeDefaultGet() override { return FBufferSizeDefault; }
  void BufferSizeDefaultSet(uint32_t AValue) override { FBufferSizeDefault = AValue; }
  uint32_t AlignmentGet() override { return FFraming.FileAlignment + 1; }
  bool IsValidCheck() override;
  uint32_t MaxPartBufferCountGet() override;
  HRESULT BufferAllocate(void*& ABuffer, size_t& ASize, uint32_t& AMaxPartBufferCount,
                         const IRef<IkyxKSBufferEvents>& AEvents) override;

  // The kernel allocator's status (its framing and frames in use); asked of
  // the pin while the allocator is not open.
  HRESULT StatusGet(KSSTREAMALLOCATOR_STATUS& AStatus);
  // Tells the client its buffer goes, closes the kernel allocator and frees
  // the buffer; forgets the framing. The client stays named until the next
  // successful BufferAllocate.
  void Reset();

  // The kernel allocator is open.
  bool IsValid() const { return FKS->IsValidCheck(); }
  const KSALLOCATOR_FRAMING& Framing() const { return FFraming; }
  const TkyxRange<uint32_t>& FrameSizeRange() const { return FFrameSizeRange; }
  HRESULT ResultInit() const { return FResult_Init; }
  void* Buffer() const { return FBufferAllocated; }
  size_t BufferSizeAllocated() const { return FBufferSizeAllocated; }
  // The bytes committed for the buffer: its size and the alignment room
  // between parts.
  size_t BufferBytesCommitted() const { return FBufferTotalAllocated; }
  TkyxKSUser* KS() const { return FKS; }

private:
  // Creates the kernel allocator unless it is open (S_FALSE then).
  HRESULT KernelAllocatorCreate();

  TkyxKSFilterPinIO_Base* FPinIO;
  std::vector<void*> FKSFramesAllocated;
  uint32_t FBufferSizeDefault = 0;
  void* FBufferAllocated = nullptr;
  size_t FBufferSizeAllocated = 0;
  size_t FBufferTotalAllocated = 0;
  IRef<IkyxKSBufferEvents> FEvents;
  KSALLOCATOR_FRAMING FFraming{};
  TkyxRange<uint32_t> FFrameSizeRange;
  TkyxKSUser* FKS = nullptr;
  bool FFrameAlloc_KSParentUsed = false;
  HRESULT FResult_Init = S_FALSE;
};

// --- The block pin I/O ------------------------------------------------------------------

// The pin I/O of a pin that streams in blocks: part buffers go to the driver
// one by one (IOCTL_KS_WRITE_STREAM or IOCTL_KS_READ_STREAM), overlapped, and
// complete through their own events. Created by its pin for a render or a
// capture pin; any other mode raises EkyxCaseExpressionNotHandled.
class TkyxKSFilterPinIO_Block : public TkyxKSFilterPinIO_Base {
  KYX_DECLARE_CLASS(TkyxKSFilterPinIO_Block, TkyxKSFilterPinIO_Base)
public:
  explicit TkyxKSFilterPinIO_Block(TkyxKSFilterPin* APin);
  ~TkyxKSFilterPinIO_Block() override;
  void AfterConstruction() override;

  // Submits one part buffer. The header is the driver's output buffer and
  // AOverlapped (with its event) carries the completion; both, and the data,
  // stay the caller's and must stay valid until the event fires. S_OK when
  // the part completed at once, S_FALSE while it is pending; the codes of
  // ERROR_NOT_READY (stopped, or a render pin with a stop pending) and
  // ERROR_INVALID_FUNCTION (neither PAUSE nor RUN). Allocates nothing.
  HRESULT Process(KSSTREAM_HEADER* AStreamHeader, OVERLAPPED* AOverlapped) override;
  // A block pin's client judges overruns from the completed headers.
  int32_t OverrunCountGet() override { return 0; }
  TkyxKSFilterPinIOModeFlags ModeFlagsGet() override { return 1u << kyxksfpiomfBlock; }

  // The query for the buffer allocator: made on demand; E_NOINTERFACE when
  // the kernel-streaming layer offers no kernel allocator.
  HRESULT BufferAllocatorQuery(IRef<IkyxKSBufferAllocator>& AAllocator);

  TkyxKSBufferAllocator* Allocator() const { return FAllocator; }
  uint32_t ProcessIOCTL() const { return FProcess_IOCTL; }

protected:
  HRESULT AllocatorFramingApply() override;
  void AllocatorFramingRelease() override;
  HRESULT FormatChangePrepare(const WAVEFORMATEXTENSIBLE& AFormat) override;
  HRESULT StateTransition(TKSSTATE AState, bool AAnnounce) override;
  HRESULT ConnectionVerify() override;

private:
  TkyxKSBufferAllocator* FAllocator = nullptr;
  uint32_t FProcess_IOCTL = 0;
};

}  // namespace kyx
