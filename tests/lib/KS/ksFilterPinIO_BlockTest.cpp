// Block pin I/O: the buffer allocator's framing and part buffers, one client
// at a time, the codes of Process, the state walk, format changes and the
// connect verification.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/KS/ksFilterPinIO_BlockFixture.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

// The failure bit and the Win32 facility form the upper half, 0x8007, and the Win32 error sits in
// the lower half: 0x15 is ERROR_NOT_READY (21), 0x01 ERROR_INVALID_FUNCTION and 0x1F
// ERROR_GEN_FAILURE (31). The last one is also the default FailStateError of the wrapper's rules,
// so a state refused by FailState surfaces as CksBlockTest_GenFailure.
constexpr HRESULT CksBlockTest_NotReady = HRESULT(0x80070015);
constexpr HRESULT CksBlockTest_InvalidFunction = HRESULT(0x80070001);
constexpr HRESULT CksBlockTest_GenFailure = HRESULT(0x8007001F);

// Opens ConnectionVerify to the test.
class TksBlockTestVerifying : public TkyxKSFilterPinIO_Block {
public:
  using TkyxKSFilterPinIO_Block::TkyxKSFilterPinIO_Block;
  using TkyxKSFilterPinIO_Block::ConnectionVerify;
};

// A pin I/O that takes itself for neither render nor capture.
class TksBlockTestModeless : public TkyxKSFilterPinIO_Block {
public:
  using TkyxKSFilterPinIO_Block::TkyxKSFilterPinIO_Block;
  // A virtual call made during the base constructor would not reach this override, so the test
  // that uses it depends on the mode being asked once the object is complete.
  TkyxKSFilterPinIOMode ModeGet() override { return kyxksfpiomStub; }
};

class ksFilterPinIO_Block : public ksFilterPinIO_BlockBase {
public:
  // The base goes first because it makes and registers the wrapper. FDirect stays false here, so
  // the filter opens under the wrapper's prefix; opened directly on the card, none of the Rules
  // would have any effect.
  void SetUp() override {
    ksFilterPinIO_BlockBase::SetUp();
    CardStart("block");
  }

  // The render pin, 16-bit stereo at ARate, its framing answered by the
  // wrapper and its allocators the wrapper's.
  TkyxKSFilterPinIO_Block* RenderWithFraming(const KSALLOCATOR_FRAMING& AFraming, uint32_t ARate = 48000) {
    // The rules have to stand before BlockOpen, since the pin's framing is read while it opens.
    // They stay on the wrapper afterwards, so a later block in the same test meets them too unless
    // they are changed.
    FWrap->Rules.Framing = AFraming;
    // An empty vector makes the wrapper answer ERROR_NOT_FOUND, which leaves the plain framing as
    // the only source. An unset value would let the card answer with an extended framing of its
    // own.
    FWrap->Rules.FramingEx = std::vector<uint8_t>();
    FWrap->Rules.FakeAllocator = true;
    return BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(ARate, 16, 2));
  }

  // A failed query is recorded but does not end the test, because the helper has to return a
  // value. The reference may then be empty, so check it before use where the query can fail.
  static IRef<IkyxKSBufferAllocator> AllocatorOf(TkyxKSFilterPinIO_Block* ABlock) {
    IRef<IkyxKSBufferAllocator> allocator;
    EXPECT_EQ(KSBufferAllocatorQuery(ABlock, allocator), S_OK);
    return allocator;
  }
};

// --- The buffer --------------------------------------------------------------------

struct TksBlockTestPartsCase {
  const char* Name;
  // FileAlignment is a mask, one less than the alignment: 511 stands for 512 bytes and 0 for no
  // alignment.
  uint32_t Frames, FrameSize, FileAlignment;
  uint32_t Rate;
  // AskParts and AskBytes are the wish passed in, Parts and Bytes what the same two arguments must
  // hold after the call.
  uint32_t AskParts;
  size_t AskBytes;
  uint32_t Parts;
  size_t Bytes;
  // Bytes plus the room between aligned parts. A 960-byte part rounds up to 1024, so two parts
  // need one gap of 64 bytes: 1984 committed, while the client is told 1920.
  size_t Committed;
};

// The smallest limit wins. In the first case four parts are wished for but the framing has three,
// giving 3 * 3840 = 11520. In the third, 15360 bytes at 960 each raise a wish of two parts to 16.
// In the fourth the same wish would again be 16 parts, but 80 ms at 44.1 kHz allow only 14, giving
// 14 * 960 = 13440.
TEST_F(ksFilterPinIO_Block, PartsFollowTheFramingTheWishAndEightyMillisecondsOfTheStream) {
  const TksBlockTestPartsCase cases[] = {
      // 48 kHz stereo 16-bit: 192 000 bytes/s, 80 ms = 15 360 bytes.
      {"framing limits the parts", 3, 3840, 0, 48000, 4, 15360, 3, 11520, 11520},
      // 512-byte frames: every part but the last gets 64 bytes of room.
      {"aligned frames", 16, 960, 511, 48000, 2, 1920, 2, 1920, 1920 + 64},
      {"the wish in bytes raises the parts", 16, 960, 0, 48000, 2, 15360, 16, 15360, 15360},
      // 44.1 kHz: 80 ms = 14 112 bytes, (14 112 + 1) div 960 = 14 parts.
      {"80 ms cap the parts", 16, 960, 0, 44100, 2, 15360, 14, 13440, 13440},
      {"no wish: the framing's parts", 4, 960, 0, 48000, 0, 0, 4, 3840, 3840},
  };
  for (const TksBlockTestPartsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxKSFilterPinIO_Block* block =
        RenderWithFraming(KSALLOCATOR_FRAMING{0, 0, c.Frames, c.FrameSize, c.FileAlignment, 0}, c.Rate);
    IRef<IkyxKSBufferAllocator> allocator = AllocatorOf(block);
    ASSERT_TRUE(allocator);
    auto client = MakeRef<TksBlockTestClient>();
    void* buffer = nullptr;
    // BufferAllocate overwrites both size and parts, so each case starts from fresh copies of its
    // wish.
    size_t size = c.AskBytes;
    uint32_t parts = c.AskParts;
    ASSERT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(client.get())), S_OK);
    EXPECT_EQ(parts, c.Parts);
    EXPECT_EQ(size, c.Bytes);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(block->Allocator()->BufferBytesCommitted(), c.Committed);
    EXPECT_EQ(allocator->AlignmentGet(), c.FileAlignment + 1);
    // The whole committed block is the client's to write.
    std::memset(buffer, 0x5A, c.Committed);
    // The kernel allocator got the pin's framing; no system-memory
    // requirement, so no system-memory option.
    ASSERT_FALSE(FWrap->AllocatorsCreated.empty());
    // The list is not cleared between cases, so the last entry is the one this case made. The
    // reference holds only until another allocator is recorded.
    const KSALLOCATOR_FRAMING& created = FWrap->AllocatorsCreated.back();
    EXPECT_EQ(created.Frames, c.Frames);
    EXPECT_EQ(created.FrameSize, c.FrameSize);
    EXPECT_EQ(created.OptionsFlags, 0u);
    // Closing must come before the two checks below: it tells the client about its buffer and
    // closes the wrapper's allocator, whose Closed lowers AllocatorsOpen. The buffer pointer is
    // only compared from here on, no longer followed.
    block->Close();
    EXPECT_EQ(client->Disposed, std::vector<void*>{buffer});
    EXPECT_EQ(FWrap->AllocatorsOpen, 0);
  }
}

struct TksBlockTestFramingCase {
  const char* Name;
  // Unset means that the pin refuses the plain query, so the extended framing has to supply
  // everything.
  std::optional<KSALLOCATOR_FRAMING> Plain;
  TGUID MemoryType;
  bool Extended;
  // Fields in the order of KSALLOCATOR_FRAMING: options, pool type, frames, frame size, alignment,
  // reserved. Of the plain framing's flags only the bit worth 2 is kept: 0x12 becomes 2 and 0x1
  // becomes 0.
  KSALLOCATOR_FRAMING Expected;
  // The range comes from the extended item where there is one, here 128 to 8192. With the plain
  // framing alone both ends equal its frame size, 3840.
  uint32_t RangeFrom, RangeTo;
};

TEST_F(ksFilterPinIO_Block, FramingIsThePlainOneOrTheFirstExtendedItem) {
  // Matches none of the three memory types named in the other cases, so it takes the branch for
  // everything else.
  const TGUID other{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  const TksBlockTestFramingCase cases[] = {
      {"system memory", std::nullopt, KSMEMORY_TYPE_SYSTEM, true, {2, 0, 5, 128, 3, 0}, 128, 8192},
      {"kernel paged", std::nullopt, KSMEMORY_TYPE_KERNEL_PAGED, true, {2, 1, 5, 128, 3, 0}, 128, 8192},
      {"kernel non-paged", std::nullopt, KSMEMORY_TYPE_KERNEL_NONPAGED, true, {2, 0, 5, 128, 3, 0}, 128, 8192},
      {"other memory", std::nullopt, other, true, {1, 0, 5, 128, 3, 0}, 128, 8192},
      // The plain framing decides; the extended one still gives the range.
      {"plain with the requirement", KSALLOCATOR_FRAMING{0x12, 7, 3, 3840, 0, 9}, other, true,
       {2, 7, 3, 3840, 0, 9}, 128, 8192},
      {"plain alone", KSALLOCATOR_FRAMING{0x1, 0, 3, 3840, 0, 0}, other, false, {0, 0, 3, 3840, 0, 0}, 3840, 3840},
  };
  for (const TksBlockTestFramingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FWrap->Rules.FakeAllocator = true;
    FWrap->Rules.Framing = c.Plain;
    // The wrapper tests FramingRefused before Framing, so the flag must be cleared again for the
    // cases with a plain framing. With no refusal and no framing set, the card itself would answer
    // and the case would test the card's values.
    FWrap->Rules.FramingRefused = !c.Plain;
    FWrap->Rules.FramingEx = c.Extended ? ksBlockTest_FramingEx(c.MemoryType, 5, 3, 128, 8192) : std::vector<uint8_t>();
    TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
    TkyxKSBufferAllocator* allocator = block->Allocator();
    ASSERT_NE(allocator, nullptr);
    // A reference into the allocator, so it has to be read before Close: a reset clears the
    // framing.
    const KSALLOCATOR_FRAMING& f = allocator->Framing();
    EXPECT_EQ(f.OptionsFlags, c.Expected.OptionsFlags);
    EXPECT_EQ(f.PoolType, c.Expected.PoolType);
    EXPECT_EQ(f.Frames, c.Expected.Frames);
    EXPECT_EQ(f.FrameSize, c.Expected.FrameSize);
    EXPECT_EQ(f.FileAlignment, c.Expected.FileAlignment);
    EXPECT_EQ(f.Reserved, c.Expected.Reserved);
    EXPECT_EQ(allocator->FrameSizeRange().From_, c.RangeFrom);
    EXPECT_EQ(allocator->FrameSizeRange().To_, c.RangeTo);
    // S_FALSE means that no kernel allocator has been tried yet. Opening the pin only reads the
    // framing; the allocator is made when it is first needed.
    EXPECT_EQ(allocator->ResultInit(), S_FALSE);
    block->Close();
  }
}

TEST_F(ksFilterPinIO_Block, WithoutFramingNoKernelAllocatorIsMade) {
  FWrap->Rules.FakeAllocator = true;
  // Together with the empty extended framing below, this leaves both framing queries answered with
  // ERROR_NOT_FOUND.
  FWrap->Rules.FramingRefused = true;
  FWrap->Rules.FramingEx = std::vector<uint8_t>();
  TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  // No framing read, so nothing was applied until the client asks.
  EXPECT_EQ(block->Allocator(), nullptr);
  // The query makes the allocator object even though there is no framing to apply. The object then
  // carries E_INVALIDARG as its init result instead of being absent.
  IRef<IkyxKSBufferAllocator> allocator = AllocatorOf(block);
  ASSERT_NE(block->Allocator(), nullptr);
  EXPECT_EQ(block->Allocator()->ResultInit(), E_INVALIDARG);
  auto client = MakeRef<TksBlockTestClient>();
  void* buffer = nullptr;
  size_t size = 0;
  uint32_t parts = 0;
  // The client is valid, so the call gets past the client checks and fails for want of a kernel
  // allocator handle. This separates it from the E_INVALIDARG that a missing or detached client
  // gets.
  EXPECT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(client.get())), E_HANDLE);
  EXPECT_TRUE(FWrap->AllocatorsCreated.empty());
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(ksFilterPinIO_Block, BufferSizeWishChoosesThePartSizeWithinThePinsRange) {
  struct TCase {
    // The wish is for the whole buffer and is divided by the framing's three frames, then held
    // within 128 to 8192: 3000 gives 1000, 300000 gives 100000 and is cut to 8192, 30 gives 10 and
    // is raised to 128. No wish leaves the minimum, 128.
    uint32_t Wish;
    uint32_t FrameSize;
  } const cases[] = {{3 * 1000, 1000}, {3 * 100000, 8192}, {3 * 10, 128}, {0, 128}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Wish);
    FWrap->Rules.FakeAllocator = true;
    FWrap->Rules.FramingRefused = true;
    FWrap->Rules.FramingEx = ksBlockTest_FramingEx(KSMEMORY_TYPE_KERNEL_NONPAGED, 3, 0, 128, 8192);
    TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
    TkyxKSBufferAllocator* allocator = block->Allocator();
    ASSERT_NE(allocator, nullptr);
    // The wish has to be set before the kernel allocator exists, because the part size is fixed in
    // the framing that the allocator is created with.
    allocator->BufferSizeDefaultSet(c.Wish);
    EXPECT_EQ(allocator->BufferSizeDefaultGet(), c.Wish);
    FWrap->AllocatorsCreated.clear();
    // IsValidCheck is not a plain query: it makes the kernel allocator if there is none, which is
    // why exactly one creation is recorded after it. IsValid, used elsewhere, is read where
    // nothing should be made.
    ASSERT_TRUE(allocator->IsValidCheck());
    ASSERT_EQ(FWrap->AllocatorsCreated.size(), 1u);
    EXPECT_EQ(FWrap->AllocatorsCreated[0].FrameSize, c.FrameSize);
    EXPECT_EQ(allocator->MaxPartBufferCountGet(), 3u);
    block->Close();
  }
}

TEST_F(ksFilterPinIO_Block, ALargerSecondAllocationIsRefusedAndASmallerOneGetsTheSameBuffer) {
  TkyxKSFilterPinIO_Block* block = RenderWithFraming(KSALLOCATOR_FRAMING{0, 0, 16, 960, 0, 0});
  IRef<IkyxKSBufferAllocator> allocator = AllocatorOf(block);
  auto client = MakeRef<TksBlockTestClient>();
  const IRef<IkyxKSBufferEvents> events(client.get());
  void* first = nullptr;
  size_t size = 1920;
  uint32_t parts = 2;
  ASSERT_EQ(allocator->BufferAllocate(first, size, parts, events), S_OK);
  ASSERT_EQ(size, 1920u);

  void* second = nullptr;
  // Four parts of 960 bytes would fit the framing's 16, so the refusal comes from the buffer
  // already handed out at 1920 bytes. It cannot grow while a client may hold its address.
  size = 3840;
  parts = 4;
  EXPECT_EQ(allocator->BufferAllocate(second, size, parts, events), E_INVALIDARG);
  // A refused call writes nothing and the first buffer stays.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(size, 3840u);
  EXPECT_EQ(parts, 4u);
  EXPECT_EQ(block->Allocator()->Buffer(), first);

  // The smaller request changes only the size and part count reported back; the address stays that
  // of the first buffer.
  size = 960;
  parts = 1;
  EXPECT_EQ(allocator->BufferAllocate(second, size, parts, events), S_OK);
  EXPECT_EQ(second, first);
  EXPECT_EQ(size, 960u);
  EXPECT_EQ(parts, 1u);
  EXPECT_TRUE(client->Disposed.empty());
}

TEST_F(ksFilterPinIO_Block, OneClientAtATimeUntilItReportsItselfDetached) {
  TkyxKSFilterPinIO_Block* block = RenderWithFraming(KSALLOCATOR_FRAMING{0, 0, 3, 3840, 0, 0});
  IRef<IkyxKSBufferAllocator> allocator = AllocatorOf(block);
  auto first = MakeRef<TksBlockTestClient>();
  auto second = MakeRef<TksBlockTestClient>();
  void* buffer = nullptr;
  void* other = nullptr;
  size_t size = 11520;
  uint32_t parts = 3;

  EXPECT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>()), E_INVALIDARG);
  // A client must report itself attached at the moment it asks. Both this refusal and the one for
  // no client come before any kernel allocator is made.
  first->Attached = false;
  EXPECT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(first.get())), E_INVALIDARG);
  EXPECT_TRUE(FWrap->AllocatorsCreated.empty());
  first->Attached = true;
  ASSERT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(first.get())), S_OK);

  EXPECT_EQ(allocator->BufferAllocate(other, size, parts, IRef<IkyxKSBufferEvents>(second.get())), E_ACCESSDENIED);
  EXPECT_EQ(other, nullptr);
  // The holder asks again: its own buffer.
  EXPECT_EQ(allocator->BufferAllocate(other, size, parts, IRef<IkyxKSBufferEvents>(first.get())), S_OK);
  EXPECT_EQ(other, buffer);

  // Detaching sends no message to the allocator. It learns of it by asking IsAttachedGet when the
  // next client comes, and then hands over the same memory instead of allocating anew.
  first->Attached = false;
  other = nullptr;
  EXPECT_EQ(allocator->BufferAllocate(other, size, parts, IRef<IkyxKSBufferEvents>(second.get())), S_OK);
  EXPECT_EQ(other, buffer);
  // Attaching again does not win the buffer back, since the second client is the holder now and is
  // still attached.
  first->Attached = true;
  EXPECT_EQ(allocator->BufferAllocate(other, size, parts, IRef<IkyxKSBufferEvents>(first.get())), E_ACCESSDENIED);

  // The buffer's end goes to the client that holds it now.
  block->Close();
  EXPECT_TRUE(first->Disposed.empty());
  EXPECT_EQ(second->Disposed, std::vector<void*>{buffer});
}

TEST_F(ksFilterPinIO_Block, ResetGoesOnWhenTheClientFailsToLetGo) {
  TkyxKSFilterPinIO_Block* block = RenderWithFraming(KSALLOCATOR_FRAMING{0, 0, 3, 3840, 0, 0});
  IRef<IkyxKSBufferAllocator> allocator = AllocatorOf(block);
  auto client = MakeRef<TksBlockTestClient>();
  // The client notes the buffer and then throws. Reset must pass the exception to the application
  // handler, which the fixture replaced with FReports, and still finish its own clearing, or the
  // kernel allocator would stay open.
  client->Raise = true;
  void* buffer = nullptr;
  size_t size = 0;
  uint32_t parts = 0;
  ASSERT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(client.get())), S_OK);
  // The block keeps the allocator object through a reset, so this pointer stays usable after the
  // call; only its contents are cleared.
  TkyxKSBufferAllocator* object = block->Allocator();
  object->Reset();
  EXPECT_EQ(client->Disposed, std::vector<void*>{buffer});
  ASSERT_EQ(FReports->Messages.size(), 1u);
  EXPECT_EQ(FReports->Messages[0], "client failed to let go");
  EXPECT_FALSE(object->IsValid());
  EXPECT_EQ(object->Buffer(), nullptr);
  EXPECT_EQ(object->BufferSizeAllocated(), 0u);
  EXPECT_EQ(object->Framing().FrameSize, 0u);
  EXPECT_EQ(object->ResultInit(), S_FALSE);
  EXPECT_EQ(FWrap->AllocatorsOpen, 0);
  // Without framing there is nothing to allocate until the pin gives one.
  EXPECT_FALSE(allocator->IsValidCheck());
}

// A status that reports parts of no bytes (or no parts) used to divide by
// zero; the allocator contradicts itself, so nothing is handed out.
TEST_F(ksFilterPinIO_Block, AStatusWithoutFrameSizeOrFramesIsUnexpected) {
  struct TCase {
    std::optional<uint32_t> FrameSize, Frames;
  } const cases[] = {{0u, std::nullopt}, {std::nullopt, 0u}};
  for (const TCase& c : cases) {
    TkyxKSFilterPinIO_Block* block = RenderWithFraming(KSALLOCATOR_FRAMING{0, 0, 3, 3840, 0, 0});
    // Both values are assigned on every pass, which also clears the one left by the previous case.
    // The allocator is still created with three frames of 3840 bytes; only the status read back
    // afterwards says otherwise.
    FWrap->Rules.StatusFrameSize = c.FrameSize;
    FWrap->Rules.StatusFrames = c.Frames;
    IRef<IkyxKSBufferAllocator> allocator = AllocatorOf(block);
    auto client = MakeRef<TksBlockTestClient>();
    void* buffer = nullptr;
    size_t size = 15360;
    uint32_t parts = 4;
    EXPECT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(client.get())), E_UNEXPECTED);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 15360u);
    EXPECT_EQ(parts, 4u);
    EXPECT_EQ(block->Allocator()->Buffer(), nullptr);
    block->Close();
    // No buffer reached the client, so there is none whose end it could be told of.
    EXPECT_TRUE(client->Disposed.empty());
  }
}

TEST_F(ksFilterPinIO_Block, WithoutTheKernelAllocatorEntryTheBlockPinOffersNoAllocator) {
  // The entry table is shared by the whole process, so the test changes it for everyone. FEntries
  // holds the copy taken in SetUp, and TearDown writes it back even if the test stops early.
  KSEntryPoints().KsCreateAllocator = nullptr;
  TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  IRef<IkyxKSBufferAllocator> allocator;
  EXPECT_EQ(KSBufferAllocatorQuery(block, allocator), E_NOINTERFACE);
  EXPECT_FALSE(allocator);
  EXPECT_EQ(block->Allocator(), nullptr);

  // With the entry back, the allocator is made on request.
  KSEntryPoints() = FEntries;
  EXPECT_EQ(KSBufferAllocatorQuery(block, allocator), S_OK);
  EXPECT_TRUE(allocator);
  EXPECT_NE(block->Allocator(), nullptr);
  // A null pin gets the same answer as one that offers no allocator, so callers need no check of
  // their own.
  EXPECT_EQ(KSBufferAllocatorQuery(nullptr, allocator), E_NOINTERFACE);
}

// --- The pin --------------------------------------------------------------------------

TEST_F(ksFilterPinIO_Block, TheStreamRequestFollowsTheDirection) {
  // Neither block is initialized: the direction comes from the pin itself, so the control code is
  // known before any connection exists.
  TkyxKSFilterPinIO_Block* render = BlockCreate(CkyxVirtualCard_WavePinRender);
  TkyxKSFilterPinIO_Block* capture = BlockCreate(CkyxVirtualCard_WavePinCapture);
  EXPECT_EQ(render->ProcessIOCTL(), IOCTL_KS_WRITE_STREAM);
  EXPECT_EQ(capture->ProcessIOCTL(), IOCTL_KS_READ_STREAM);
  EXPECT_EQ(render->ModeFlagsGet(), 1u << kyxksfpiomfBlock);
  EXPECT_EQ(render->OverrunCountGet(), 0);
  try {
    // The exception leaves BlockCreate before the block is added to FIOs, so the fixture has
    // nothing of it to close. A try block is used because the message is examined as well as the
    // type.
    BlockCreate<TksBlockTestModeless>(CkyxVirtualCard_WavePinRender);
    FAIL() << "a pin I/O of no direction was made";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid IO Mode"), std::string::npos) << e.what();
  }
}

TEST_F(ksFilterPinIO_Block, ProcessAnswersByTheState) {
  FWrap->Rules.FakeStream = true;
  // Created but not opened, so that Process can first be tried on a closed pin.
  TkyxKSFilterPinIO_Block* block = BlockCreate(CkyxVirtualCard_WavePinCapture);
  std::vector<uint8_t> data(3840);
  KSSTREAM_HEADER header{};
  header.Size = sizeof(header);
  header.FrameExtent = static_cast<uint32_t>(data.size());
  header.Data = data.data();
  OVERLAPPED overlapped{};
  // A manual-reset event stays signalled after a wait, so both the wait and GetOverlappedResult
  // below can see the same completion.
  overlapped.hEvent = ks::CreateEventW(true, false);

  // Closed.
  EXPECT_EQ(block->Process(&header, &overlapped), CksBlockTest_InvalidFunction);
  ASSERT_TRUE(SUCCEEDED(block->Initialize()));
  ASSERT_TRUE(SUCCEEDED(block->WaveFormatSet(ksBlockTest_Format(48000, 16, 2))));
  struct TCase {
    TKSSTATE State;
    // The two early states are refused with different codes: STOP says not ready, while ACQUIRE
    // gives the same invalid function as a closed pin. Neither request reaches the driver.
    HRESULT Expected;
  } const cases[] = {{KSSTATE_STOP, CksBlockTest_NotReady}, {KSSTATE_ACQUIRE, CksBlockTest_InvalidFunction}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(KSStateToString(c.State));
    ASSERT_TRUE(SUCCEEDED(block->StateSet(c.State)));
    EXPECT_EQ(block->Process(&header, &overlapped), c.Expected);
  }
  EXPECT_TRUE(FWrap->StreamsKept.empty());

  ASSERT_TRUE(SUCCEEDED(block->StateSet(KSSTATE_PAUSE)));
  EXPECT_EQ(block->Process(nullptr, &overlapped), E_INVALIDARG);
  // Pending: the caller's record carries the completion.
  EXPECT_EQ(block->Process(&header, &overlapped), S_FALSE);
  ASSERT_EQ(FWrap->StreamsKept.size(), 1u);
  const TKsIoRequest& request = FWrap->StreamsKept[0]->RequestGet();
  EXPECT_EQ(request.IoControlCode, IOCTL_KS_READ_STREAM);
  // The driver gets the caller's own header, not a copy, so the header, its data and the
  // OVERLAPPED must live until the request completes.
  EXPECT_EQ(request.Output, &header);
  EXPECT_EQ(request.OutputSize, uint32_t(sizeof(header)));
  EXPECT_EQ(request.InputSize, 0u);
  EXPECT_EQ(ks::WaitForSingleObject(overlapped.hEvent, 0), WAIT_TIMEOUT);
  // Completing the kept request by hand plays the card's part and signals the caller's event.
  // Until then the wait above must time out.
  FWrap->StreamsKept[0]->Complete(0, sizeof(header));
  EXPECT_EQ(ks::WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
  uint32_t transferred = 0;
  EXPECT_TRUE(ks::GetOverlappedResult(block->HandleGet(), &overlapped, &transferred, false));

  // The driver says "not ready": the pin asks for its state anew.
  FWrap->Rules.StreamError = ERROR_NOT_READY;
  // The count is taken after the earlier state requests, so the difference of one belongs to this
  // Process call alone.
  const int32_t gets = FWrap->StateGets;
  EXPECT_EQ(block->Process(&header, &overlapped), CksBlockTest_NotReady);
  EXPECT_EQ(FWrap->StateGets, gets + 1);
  ks::CloseHandle(overlapped.hEvent);
}

// Process adds nothing to the heap beyond what the kernel-streaming layer's
// own request record costs (the stand-in for the system's request packet):
// no copy of the header, no list of parts.
TEST_F(ksFilterPinIO_Block, ProcessAllocatesNothingOfItsOwn) {
  FWrap->Rules.FakeStream = true;
  // Room for all requests up front, so the wrapper's own push_back does not allocate while a guard
  // is counting. Clearing the vector later keeps this capacity.
  FWrap->StreamsKept.reserve(64);
  TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  ASSERT_EQ(block->StateSet(KSSTATE_RUN), S_OK);
  constexpr int CParts = 3;
  std::vector<uint8_t> data(CParts * 3840);
  KSSTREAM_HEADER headers[CParts + 1]{};
  OVERLAPPED overlapped[CParts + 1]{};
  for (int i = 0; i <= CParts; ++i) {
    headers[i].Size = sizeof(KSSTREAM_HEADER);
    headers[i].FrameExtent = headers[i].DataUsed = 3840;
    headers[i].Data = data.data() + (i % CParts) * 3840;
    overlapped[i].hEvent = ks::CreateEventW(true, false);
  }
  // The layer's pending list grows to its size once.
  for (int i = 0; i < CParts; ++i) ASSERT_EQ(block->Process(&headers[i], &overlapped[i]), S_FALSE);
  // Every request is completed before its OVERLAPPED is used again, so both measured rounds start
  // with nothing pending.
  for (IRef<IKsIo>& io : FWrap->StreamsKept) io->Complete(0, 0);
  FWrap->StreamsKept.clear();

  int64_t processed = 0;
  {
    test::TAllocationGuard guard;
    for (int i = 0; i < CParts; ++i) ASSERT_EQ(block->Process(&headers[i], &overlapped[i]), S_FALSE);
    processed = guard.Allocations();
  }
  for (IRef<IKsIo>& io : FWrap->StreamsKept) io->Complete(0, 0);
  FWrap->StreamsKept.clear();
  int64_t bare = 0;
  {
    test::TAllocationGuard guard;
    for (int i = 0; i < CParts; ++i) {
      uint32_t returned = 0;
      // The same three requests sent without the block pin. A pending request makes
      // DeviceIoControl return false, which is the expected answer here. Whatever Process
      // allocated beyond this count would be its own.
      ASSERT_FALSE(ks::DeviceIoControl(block->HandleGet(), IOCTL_KS_WRITE_STREAM, nullptr, 0, &headers[i],
                                       sizeof(KSSTREAM_HEADER), &returned, &overlapped[i]));
    }
    bare = guard.Allocations();
  }
  for (IRef<IKsIo>& io : FWrap->StreamsKept) io->Complete(0, 0);
  FWrap->StreamsKept.clear();
  EXPECT_EQ(processed, bare);
  // Refusals do not reach the layer at all.
  ASSERT_EQ(block->StateSet(KSSTATE_STOP), S_OK);
  {
    // Counting would not be enough here: the guard forbids allocation altogether, because a
    // refusal in STOP sends no request and so has no request record to pay for.
    test::TAllocationGuard strict(test::TAllocationGuard::Forbid);
    EXPECT_EQ(block->Process(&headers[0], &overlapped[0]), CksBlockTest_NotReady);
  }
  for (OVERLAPPED& o : overlapped) ks::CloseHandle(o.hEvent);
}

struct TksBlockTestWalkCase {
  TKSSTATE From, To;
  // The state requests that the wrapper must see between From and To, in order, including the
  // target itself.
  std::vector<TKSSTATE> Sets;
};

// Upward moves pass through the states between, with one exception: from ACQUIRE, PAUSE is reached
// by way of STOP, whereas RUN goes straight on to PAUSE. Downward moves ask for the target
// directly, and a move to the present state sends nothing and returns S_FALSE.
TEST_F(ksFilterPinIO_Block, StatesAreWalkedInOrder) {
  const TksBlockTestWalkCase cases[] = {
      {KSSTATE_STOP, KSSTATE_PAUSE, {KSSTATE_ACQUIRE, KSSTATE_PAUSE}},
      {KSSTATE_ACQUIRE, KSSTATE_PAUSE, {KSSTATE_STOP, KSSTATE_PAUSE}},
      {KSSTATE_RUN, KSSTATE_PAUSE, {KSSTATE_PAUSE}},
      {KSSTATE_STOP, KSSTATE_RUN, {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}},
      {KSSTATE_ACQUIRE, KSSTATE_RUN, {KSSTATE_PAUSE, KSSTATE_RUN}},
      {KSSTATE_PAUSE, KSSTATE_RUN, {KSSTATE_RUN}},
      {KSSTATE_RUN, KSSTATE_STOP, {KSSTATE_STOP}},
      {KSSTATE_RUN, KSSTATE_ACQUIRE, {KSSTATE_ACQUIRE}},
      {KSSTATE_PAUSE, KSSTATE_PAUSE, {}},
  };
  TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  for (const TksBlockTestWalkCase& c : cases) {
    SCOPED_TRACE(KSStateToString(c.From) + " to " + KSStateToString(c.To));
    // Going through STOP gives every case the same starting point, whatever state the case before
    // ended in.
    ASSERT_TRUE(SUCCEEDED(block->StateSet(KSSTATE_STOP)));
    ASSERT_TRUE(SUCCEEDED(block->StateSet(c.From)));
    ASSERT_EQ(block->StateGet(), c.From);
    // Throws away the states set while reaching From, so that the next take holds only the walk
    // under test.
    FWrap->StatesSetTake();
    const HRESULT result = block->StateSet(c.To);
    EXPECT_EQ(result, c.Sets.empty() ? S_FALSE : S_OK);
    EXPECT_EQ(FWrap->StatesSetTake(), c.Sets);
    EXPECT_EQ(block->StateGet(), c.To);
  }
  // A closed pin has no state to walk from: the target is asked for at
  // once, on the pin the base opens for it.
  block->Close();
  FWrap->StatesSetTake();
  block->StateSet(KSSTATE_PAUSE);
  EXPECT_EQ(FWrap->StatesSetTake(), std::vector<TKSSTATE>{KSSTATE_PAUSE});
  EXPECT_TRUE(block->IsValidCheck());
}

TEST_F(ksFilterPinIO_Block, TheWalkStopsAtTheFirstFailingStep) {
  TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  ASSERT_TRUE(SUCCEEDED(block->StateSet(KSSTATE_STOP)));
  FWrap->StatesSetTake();
  FWrap->Rules.FailState = KSSTATE_PAUSE;
  EXPECT_EQ(block->StateSet(KSSTATE_RUN), CksBlockTest_GenFailure);
  // The refused PAUSE is in the record because the wrapper logs a request even when it refuses it.
  // RUN is missing: no step is sent after a failure.
  EXPECT_EQ(FWrap->StatesSetTake(), (std::vector<TKSSTATE>{KSSTATE_ACQUIRE, KSSTATE_PAUSE}));
  // The walk does not undo the steps that succeeded, so the pin stays in ACQUIRE and the caller
  // has to decide whether to stop it.
  EXPECT_EQ(block->StateGet(), KSSTATE_ACQUIRE);

  // A card that answers "not ready" to every state request.
  FWrap->Rules.FailState.reset();
  // The pin must be stopped before the quirk is added, since afterwards the card would refuse this
  // request too.
  ASSERT_TRUE(SUCCEEDED(block->StateSet(KSSTATE_STOP)));
  FWrap->StatesSetTake();
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::StateNotReady});
  EXPECT_EQ(block->StateSet(KSSTATE_RUN), CksBlockTest_NotReady);
  EXPECT_EQ(FWrap->StatesSetTake(), std::vector<TKSSTATE>{KSSTATE_ACQUIRE});
  FCard->QuirksClear();
}

TEST_F(ksFilterPinIO_Block, AFormatChangeKeepsThePinUnlessTheLayoutOrAnAllocatorMakesItNew) {
  // The card has no 16-bit float, so without this the live change would be refused by the card and
  // the test could not show that the pin is kept.
  FWrap->Rules.FakeDataFormat = true;
  FWrap->Rules.FakeAllocator = true;
  TkyxKSFilterPinIO_Block* block = BlockOpen(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  const HANDLE first = block->HandleGet();
  const int32_t pins = FWrap->PinsCreated;

  // 16-bit PCM to 16-bit float of the same layout: set on the open pin.
  EXPECT_EQ(block->WaveFormatSet(ksBlockTest_Format(48000, 16, 2, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)), S_OK);
  EXPECT_EQ(block->HandleGet(), first);
  EXPECT_EQ(FWrap->PinsCreated, pins);
  EXPECT_EQ(FWrap->DataFormatSets, 1);

  // Another rate: a new pin instance.
  ASSERT_TRUE(SUCCEEDED(block->WaveFormatSet(ksBlockTest_Format(44100, 16, 2))));
  EXPECT_EQ(FWrap->PinsCreated, pins + 1);
  EXPECT_TRUE(block->IsValidCheck());
  EXPECT_EQ(block->WaveFormatGet().Format.nSamplesPerSec, 44100u);

  // With an allocator open even a new tag makes a new pin, and the client
  // hears of its buffer's end.
  IRef<IkyxKSBufferAllocator> allocator = AllocatorOf(block);
  auto client = MakeRef<TksBlockTestClient>();
  void* buffer = nullptr;
  size_t size = 0;
  uint32_t parts = 0;
  ASSERT_EQ(allocator->BufferAllocate(buffer, size, parts, IRef<IkyxKSBufferEvents>(client.get())), S_OK);
  // Counts are taken as baselines, since the live change above has already raised DataFormatSets.
  const int32_t sets = FWrap->DataFormatSets;
  const uint32_t attempts = block->Connect_Attempts();
  const HANDLE second = block->HandleGet();
  block->WaveFormatSet(ksBlockTest_Format(44100, 16, 2, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
  // The card has no 16-bit float, so the new instance may fail; what counts
  // is that the open one was given up and not changed live.
  EXPECT_EQ(block->Connect_Attempts(), attempts + 1);
  EXPECT_NE(block->HandleGet(), second);
  EXPECT_EQ(FWrap->DataFormatSets, sets);
  EXPECT_EQ(client->Disposed, std::vector<void*>{buffer});
  // The allocator object outlives the pin it served; only its kernel allocator and buffer are
  // gone.
  EXPECT_FALSE(block->Allocator()->IsValid());
}

TEST_F(ksFilterPinIO_Block, ConnectionVerifyReachesPauseAndReturnsToStop) {
  struct TCase {
    const char* Name;
    // Fail makes the wrapper refuse a state. Fake makes it report success without passing the
    // state on, so the card stays where it was.
    std::optional<TKSSTATE> Fail, Fake;
    HRESULT Expected;
    // If ACQUIRE is refused the pin never left STOP, so no STOP follows. Once ACQUIRE has
    // succeeded, STOP is sent whether PAUSE works or not. A faked PAUSE leaves the card in
    // ACQUIRE, which is noticed when the state is read back and gives E_FAIL.
    std::vector<TKSSTATE> Sets;
  } const cases[] = {
      {"streams", std::nullopt, std::nullopt, S_OK, {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_STOP}},
      {"pause refused", KSSTATE_PAUSE, std::nullopt, CksBlockTest_GenFailure,
       {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_STOP}},
      {"acquire refused", KSSTATE_ACQUIRE, std::nullopt, CksBlockTest_GenFailure, {KSSTATE_ACQUIRE}},
      {"pause answered but not reached", std::nullopt, KSSTATE_PAUSE, E_FAIL,
       {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_STOP}},
  };
  auto* block = BlockOpen<TksBlockTestVerifying>(CkyxVirtualCard_WavePinRender, ksBlockTest_Format(48000, 16, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(SUCCEEDED(block->StateSet(KSSTATE_STOP)));
    FWrap->StatesSetTake();
    FWrap->Rules.FailState = c.Fail;
    FWrap->Rules.FakeState = c.Fake;
    EXPECT_EQ(block->ConnectionVerify(), c.Expected);
    // The rules are cleared before the next pass, whose opening request for STOP should meet an
    // ordinary card.
    FWrap->Rules.FailState.reset();
    FWrap->Rules.FakeState.reset();
    EXPECT_EQ(FWrap->StatesSetTake(), c.Sets);
    EXPECT_EQ(block->KS()->StateGet(), KSSTATE_STOP);
  }
}

}  // namespace
}  // namespace kyx
