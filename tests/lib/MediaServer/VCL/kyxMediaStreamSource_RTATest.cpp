// The source connection: Read's result codes and silence, the temporary
// buffers' positions, the float32 stereo output of the generator source
// against the generator's own doubles, and HasData and Read without
// allocations.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTATestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

// Handed to both the connection and the generator, which must agree for the reference signal to
// match.
constexpr uint32_t SrcConnRate = 48000;
constexpr uint32_t SrcConnFrames = 960;  // one part
constexpr uint32_t SrcConnParts = 4;     // temporary buffers of 3840 frames

IRef<IkyxMediaFormat> SrcConnFloat(uint16_t AChannels) { return TkyxMediaFormat_WaveData::CoCreate<float>(AChannels, 0); }

// A source client whose data, count and failure the test sets; channel c of
// the sample at stream position n is n + 1000 × c + 0.5.
class TSrcConnProbe : public TkyxMediaStreamSource_RTAClient {
public:
  explicit TSrcConnProbe(TComponent* AOwner) : TkyxMediaStreamSource_RTAClient(AOwner) {}
  std::atomic<bool> Data{true};
  std::atomic<bool> Raise{false};
  // Samples produced per chunk; -1 all.
  std::atomic<int32_t> ProduceLimit{-1};
  // Counted before the probe raises, so a call that ends in an exception counts too.
  std::atomic<int32_t> Calls{0};

  bool HasDataGet() override { return Data.load(); }
  // Fills the first n samples of each channel and reports n. If it raises, neither the samples nor
  // the count have been touched.
  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override {
    Calls.fetch_add(1);
    if (Raise.load()) throw Exception("probe source failure");
    const int32_t limit = ProduceLimit.load();
    // The limit is capped at the size of the chunk, so a large one cannot make the probe write
    // past the buffers.
    const int32_t n = limit < 0 ? APChunk->SampleCount : std::min(limit, APChunk->SampleCount);
    for (int32_t c = 0; c < APChunk->ChannelCount; ++c) {
      // The value names its channel and stream position: channel 1 at position 299 gives 299 +
      // 1000 + 0.5 = 1299.5. A float holds such values exactly at the positions used here, so the
      // tests may compare with ==.
      for (int32_t i = 0; i < n; ++i) APChunk->PData[c][i] = double(APChunk->Position + uint64_t(i)) + 1000.0 * c + 0.5;
    }
    ASampleCountProcessed = n;
  }
};

// Takes a new connection through the states in order: disconnected, stopped, paused, running. The
// sample rate is set first, and the buffers are announced while the stream is stopped, before the
// first Read can come.
IRef<IkyxMediaStreamSource2> SrcConnRunning(TkyxMediaStreamSource_RTAClient* AClient,
                                            const IRef<IkyxMediaFormat>& AFormat) {
  IRef<IkyxMediaStreamSource2> source = AClient->StreamSourceDefaultCreate("source @ endpoint");
  source->SampleRateChanged(SrcConnRate);
  source->Reset(kyxmscsDisconnected, kyxmscsStopped, AFormat);
  // The size is in bytes: 3840 frames of AFormat, divided into 4 parts.
  source->BuffersInitializedNotify(AFormat->BufferSizeOf(SrcConnFrames * SrcConnParts), SrcConnParts);
  source->Reset(kyxmscsStopped, kyxmscsPaused, AFormat);
  source->Reset(kyxmscsPaused, kyxmscsRunning, AFormat);
  return source;
}

// The interface has no access to the positions in the temporary buffers, so the tests go to the
// object behind it.
TkyxMediaStreamSource_RTA* SrcConnObject(const IRef<IkyxMediaStreamSource2>& ASource) {
  return dynamic_cast<TkyxMediaStreamSource_RTA*>(ASource.get());
}

// Reads AFrames frames at APosition into ABuffer (first filled with a marker).
HRESULT SrcConnRead(const IRef<IkyxMediaStreamSource2>& ASource, const IRef<IkyxMediaFormat>& AFormat,
                    uint64_t APosition, uint32_t AFrames, std::vector<float>& ABuffer, size_t& ABytesRead) {
  // The marker -7 is neither silence nor a value that the probe or the generator produces, so a
  // sample that still has it was not written by Read.
  ABuffer.assign(size_t(AFrames) * AFormat->ChannelCountGet(), -7.0f);
  TkyxMediaStreamChunkHeader header;
  header.BufferSizeInBytes = AFormat->BufferSizeOf(AFrames);
  header.PBufferFormat = &AFormat;
  header.Position = APosition;
  // A preset that no read here returns, so a Read that left the byte count unset would be noticed.
  ABytesRead = 12345;
  return ASource->Read(&header, ABuffer.data(), ABytesRead);
}

class kyxMediaStreamSource_RTA : public ::testing::Test {
protected:
  void SetUp() override {
    // The clients are created while their owner is in csLoading, the VCL state of a component
    // being loaded, and the state is taken off before any connection exists.
    FOwner = new TComponent(nullptr);
    FOwner->ComponentStateInclude(csLoading);
    FProbe = kyx::Create<TSrcConnProbe>(FOwner);
    FBase = kyx::Create<TkyxMediaStreamSource_RTAClient>(FOwner);
    FOwner->ComponentStateExclude(csLoading);
    FRecorder = IRef<TRtaExceptionRecorder>(new TRtaExceptionRecorder);
    // While this scope lives, the recorder stands in for the application's exception handler, so a
    // client's failure ends up in a list that the test can read.
    FScope = std::make_unique<TServiceScope<IkyxApplicationExceptionHandler>>(ApplicationExceptionHandlerSlot,
                                                                              FRecorder);
  }
  void TearDown() override {
    // The connection goes first because it works for a client that the owner deletes in the next
    // step. The recorder stays in place until both are gone.
    FSource.reset();
    delete FOwner;
    FScope.reset();
  }

  TComponent* FOwner = nullptr;
  TSrcConnProbe* FProbe = nullptr;
  TkyxMediaStreamSource_RTAClient* FBase = nullptr;
  IRef<IkyxMediaStreamSource2> FSource;
  IRef<TRtaExceptionRecorder> FRecorder;
  std::unique_ptr<TServiceScope<IkyxApplicationExceptionHandler>> FScope;
  IRef<IkyxMediaFormat> FFormat = SrcConnFloat(2);
  std::vector<float> FBuffer;
  size_t FBytes = 0;
};

TEST_F(kyxMediaStreamSource_RTA, AClientWithoutDataGetsASilentBufferOfTheFullSizeOnEveryRead) {
  FSource = SrcConnRunning(FBase, FFormat);
  EXPECT_FALSE(FSource->HasData());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(SrcConnRead(FSource, FFormat, uint64_t(i) * 480, 480, FBuffer, FBytes), S_FALSE);
    EXPECT_EQ(FBytes, FFormat->BufferSizeOf(480));
    for (float v : FBuffer) ASSERT_EQ(v, 0.0f);
  }
  // Silent blocks count as played: the position moves on by 480 each time, although the client
  // delivered nothing.
  EXPECT_EQ(SrcConnObject(FSource)->PositionGet(), 3 * 480);
}

TEST_F(kyxMediaStreamSource_RTA, ResultCodesOfBadHeadersStoppedStreamsAndFailingClients) {
  FSource = SrcConnRunning(FProbe, FFormat);
  size_t bytes = 99;
  EXPECT_EQ(FSource->Read(nullptr, nullptr, bytes), E_INVALIDARG);
  TkyxMediaStreamChunkHeader noFormat;
  // 8 bytes are exactly one stereo float frame, so the format is the one thing that this header
  // lacks.
  noFormat.BufferSizeInBytes = 8;
  EXPECT_EQ(FSource->Read(&noFormat, nullptr, bytes), E_INVALIDARG);

  // A block larger than the temporary buffers: nothing written.
  EXPECT_EQ(SrcConnRead(FSource, FFormat, 0, SrcConnFrames * SrcConnParts + 1, FBuffer, FBytes), E_ACCESSDENIED);
  EXPECT_EQ(FBuffer.front(), -7.0f);
  EXPECT_EQ(SrcConnObject(FSource)->BuffersTemp_SamplePositionToWriteGet(), 0);

  // A raising client: silence, S_FALSE, logged, and the temporary buffers keep their room.
  FProbe->Raise = true;
  ASSERT_EQ(SrcConnRead(FSource, FFormat, 0, 480, FBuffer, FBytes), S_FALSE);
  EXPECT_EQ(FBytes, FFormat->BufferSizeOf(480));
  for (float v : FBuffer) ASSERT_EQ(v, 0.0f);
  // The room for 480 frames that this read had needed is given back, so repeated failures cannot
  // use up the temporary buffers.
  EXPECT_EQ(SrcConnObject(FSource)->BuffersTemp_SamplePositionToWriteGet(), 0);
  // On this (the user-interface) thread the failure goes to the application's handler.
  ASSERT_EQ(FRecorder->Messages().size(), 1u);
  EXPECT_EQ(FRecorder->Messages()[0], "probe source failure");
  FProbe->Raise = false;

  // A client without data is not asked to render.
  FProbe->Data = false;
  // The counter already holds the earlier calls, so the test checks that it does not grow.
  const int32_t calls = FProbe->Calls.load();
  ASSERT_EQ(SrcConnRead(FSource, FFormat, 480, 480, FBuffer, FBytes), S_FALSE);
  EXPECT_EQ(FProbe->Calls.load(), calls);

  // Stopped: 3 and nothing read.
  FSource->Reset(kyxmscsRunning, kyxmscsStopped, FFormat);
  EXPECT_FALSE(FSource->HasData());
  EXPECT_EQ(SrcConnRead(FSource, FFormat, 0, 480, FBuffer, FBytes), TkyxMediaStreamSource_RTA::CkyxSourceRead_StreamInactive);
  EXPECT_EQ(FBytes, 0u);
  EXPECT_EQ(FBuffer.front(), -7.0f);
}

TEST_F(kyxMediaStreamSource_RTA, FullyRenderedReadsStartAtTemporaryPositionZeroAndCarryTheClientsSamples) {
  FSource = SrcConnRunning(FProbe, FFormat);
  TkyxMediaStreamSource_RTA* source = SrcConnObject(FSource);
  // The second read also ends at 960 and not at 1920: once everything has been processed, the next
  // block starts at the front again.
  for (uint64_t position : {uint64_t(0), uint64_t(960)}) {
    ASSERT_EQ(SrcConnRead(FSource, FFormat, position, 960, FBuffer, FBytes), S_OK);
    EXPECT_EQ(FBytes, FFormat->BufferSizeOf(960));
    // Written from 0 and fully processed.
    EXPECT_EQ(source->BuffersTemp_SamplePositionToWriteGet(), 960);
    EXPECT_EQ(source->BuffersTemp_SamplePositionToProcessGet(), 960);
    for (uint32_t i = 0; i < 960; ++i) {
      // The output is interleaved, with frame i at 2 × i for the left and 2 × i + 1 for the right
      // channel.
      ASSERT_EQ(FBuffer[2 * i], float(double(position + i) + 0.5)) << i;
      ASSERT_EQ(FBuffer[2 * i + 1], float(double(position + i) + 1000.5)) << i;
    }
  }
}

TEST_F(kyxMediaStreamSource_RTA, AShortRenderReportsItsBytesAndGivesTheRestOfTheRoomBack) {
  FSource = SrcConnRunning(FProbe, FFormat);
  TkyxMediaStreamSource_RTA* source = SrcConnObject(FSource);
  FProbe->ProduceLimit = 300;
  // A short block is still S_OK. The caller learns of it through the byte count, which covers 300
  // frames instead of 960.
  ASSERT_EQ(SrcConnRead(FSource, FFormat, 0, 960, FBuffer, FBytes), S_OK);
  EXPECT_EQ(FBytes, FFormat->BufferSizeOf(300));
  EXPECT_EQ(source->BuffersTemp_SamplePositionToWriteGet(), 300);
  EXPECT_EQ(source->BuffersTemp_SamplePositionToProcessGet(), 300);
  EXPECT_EQ(FBuffer[2 * 299 + 1], 1299.5f);
  EXPECT_EQ(FBuffer[2 * 300], -7.0f);  // beyond what was produced: untouched
  // Nothing produced: no bytes, and still no room lost.
  FProbe->ProduceLimit = 0;
  // 20 reads of 960 frames are five times the 3840 frames available. If an empty block kept its
  // room, the buffers would be full after the fourth.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(SrcConnRead(FSource, FFormat, 960, 960, FBuffer, FBytes), S_OK);
    EXPECT_EQ(FBytes, 0u);
  }
  EXPECT_EQ(source->BuffersTemp_SamplePositionToWriteGet(), 0);
  FProbe->ProduceLimit = -1;
  EXPECT_EQ(SrcConnRead(FSource, FFormat, 960, 960, FBuffer, FBytes), S_OK);
}

// The generator source through the connection: float32 stereo, both
// channels equal to the generator's doubles rounded to float, bit for bit.
class kyxMediaStreamSource_RTAGenerator : public ::testing::Test {
protected:
  void SetUp() override {
    FOwner = new TComponent(nullptr);
    FOwner->ComponentStateInclude(csLoading);
    FGen = kyx::Create<TkyxMediaStreamSource_RTAClient_Generator>(FOwner);
    FOwner->ComponentStateExclude(csLoading);
    // The generator is set up completely and then made active before the connection starts, so the
    // first block already carries the final signal.
    FGen->SampleRate__HzSet(SrcConnRate);
    FGen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
    FGen->GeneratorPropertiesGet()->FrequencySet(997.0f);
    FGen->VolumeSet(0.7);
    // With -1 the signal goes to both channels, which the expected buffer of the test relies on.
    FGen->ActiveChannelSet(-1);
    FGen->ActiveSet(true);
    FSource = SrcConnRunning(FGen, FFormat);
  }
  void TearDown() override {
    FSource.reset();
    delete FOwner;
  }

  // The same signal from a generator of its own.
  std::vector<double> Reference(uint32_t ACount) {
    auto* sine = kyx::Create<TkyxSignalGenerator_Sine>();
    // The settings are copied from the generator under test, so a change in SetUp carries over to
    // the reference without a second edit.
    sine->PropertiesGet()->Assign(FGen->GeneratorPropertiesGet());
    sine->PropertiesUpdate(sine->PropertiesGet());
    std::vector<double> result(ACount);
    // Rendered in blocks of 960, as the reads are, so both generators pass the same block
    // boundaries. The last block is cut to what remains.
    for (uint32_t done = 0; done < ACount; done += SrcConnFrames)
      sine->SamplesGet(result.data() + done, std::min(SrcConnFrames, ACount - done), false);
    delete sine;
    return result;
  }

  TComponent* FOwner = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FGen = nullptr;
  IRef<IkyxMediaFormat> FFormat = SrcConnFloat(2);
  IRef<IkyxMediaStreamSource2> FSource;
};

TEST_F(kyxMediaStreamSource_RTAGenerator, Float32StereoIsTheGeneratorsDoublesRoundedBitForBit) {
  constexpr uint32_t blocks = 5;
  const std::vector<double> reference = Reference(blocks * SrcConnFrames);
  std::vector<float> expected(reference.size() * 2);
  for (size_t i = 0; i < reference.size(); ++i) {
    // The rounding from double to float happens here in one step, and the connection has to arrive
    // at the same bits.
    expected[2 * i] = static_cast<float>(reference[i]);
    expected[2 * i + 1] = static_cast<float>(reference[i]);
  }
  std::vector<float> played;
  std::vector<float> buffer;
  size_t bytes = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    ASSERT_TRUE(FSource->HasData());
    ASSERT_EQ(SrcConnRead(FSource, FFormat, uint64_t(b) * SrcConnFrames, SrcConnFrames, buffer, bytes), S_OK);
    ASSERT_EQ(bytes, FFormat->BufferSizeOf(SrcConnFrames));
    played.insert(played.end(), buffer.begin(), buffer.end());
  }
  // Equal sizes are a condition for the memcmp below, which reads the full expected length from
  // both buffers.
  ASSERT_EQ(played.size(), expected.size());
  EXPECT_EQ(std::memcmp(played.data(), expected.data(), expected.size() * sizeof(float)), 0);
  // Not a silent comparison: the signal has its amplitude.
  EXPECT_NEAR(*std::max_element(played.begin(), played.end()), 0.7f, 1e-3f);
}

TEST_F(kyxMediaStreamSource_RTAGenerator, HasDataAndReadAllocateNothing) {
  std::vector<float> buffer(size_t(SrcConnFrames) * 2);
  TkyxMediaStreamChunkHeader header;
  // The header is filled once and the loop changes just its position, so the test itself allocates
  // nothing while the guard counts.
  header.BufferSizeInBytes = FFormat->BufferSizeOf(SrcConnFrames);
  header.PBufferFormat = &FFormat;
  size_t bytes = 0;
  // The first read takes the parked generator copy over and restarts it.
  ASSERT_EQ(FSource->Read(&header, buffer.data(), bytes), S_OK);
  TAllocationGuard guard;
  // Starts at 1 because the read above has already taken block 0, and the positions follow on
  // without a gap.
  for (int i = 1; i <= 50; ++i) {
    header.Position = uint64_t(i) * SrcConnFrames;
    ASSERT_TRUE(FSource->HasData());
    ASSERT_EQ(FSource->Read(&header, buffer.data(), bytes), S_OK);
  }
  EXPECT_EQ(guard.Allocations(), 0);
  // Releasing memory is checked too, since a block freed during a read would not show up in the
  // allocation count.
  EXPECT_EQ(guard.Deallocations(), 0);
}

}  // namespace
}  // namespace kyx::test
