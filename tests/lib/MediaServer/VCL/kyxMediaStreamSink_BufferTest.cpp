// The analysis sink: Write's result codes, the temporary buffers' positions
// and wraps, the samples against the sample-format converters called
// directly, and a Write without allocations.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ServiceSlot.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTATestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

// AValidBits may be lower than ABits: SinkBufPcm(2, 32, 24) asks for 24 valid bits in 32-bit
// samples, which the bit-identity test streams beside plain 24-bit and 32-bit ones.
IRef<IkyxMediaFormat> SinkBufPcm(uint16_t AChannels, uint16_t ABits, uint16_t AValidBits) {
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, ABits, AValidBits, 0);
}

IRef<IkyxMediaFormat> SinkBufFloat(uint16_t AChannels) { return TkyxMediaFormat_WaveData::CoCreate<float>(AChannels, 0); }

// One channel of doubles is the target of the reference conversion, and it has the same sample
// type as the sink's temporary buffers, so the two can be compared without rounding.
IRef<IkyxMediaFormat> SinkBufDouble1() { return TkyxMediaFormat_WaveData::CoCreate<double>(1, 0); }

// AFrames frames of random bytes in AFormat (any bit pattern is a valid
// integer sample; floats are drawn as floats so that no NaN appears).
std::vector<uint8_t> SinkBufRandom(const IRef<IkyxMediaFormat>& AFormat, uint32_t AFrames, uint32_t ASeed) {
  // The format itself sizes the buffer, so it holds whole frames: 960 frames of 16-bit stereo make
  // 3840 bytes.
  std::vector<uint8_t> bytes(AFormat->BufferSizeOf(AFrames));
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. Tests pass
  // different seeds for successive buffers where a stale or swapped buffer has to show up as a
  // mismatch.
  std::mt19937 rng(ASeed);
  // This branch assumes 32-bit samples. A format of doubles under the same subformat would be
  // filled with pairs of floats, so callers pass it SinkBufFloat formats.
  if (AFormat->SubFormatGet() == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // The bound keeps the last four-byte copy inside the vector. The value goes in by memcpy
    // because the storage consists of bytes, not float objects.
    for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
      const float v = dist(rng);
      std::memcpy(bytes.data() + i, &v, sizeof v);
    }
  } else {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  return bytes;
}

// Channel AChannel of ABytes converted by the format's own single-channel
// converter into doubles: the reference for what the client must see.
std::vector<double> SinkBufReference(const IRef<IkyxMediaFormat>& AFormat, const std::vector<uint8_t>& ABytes,
                                     int32_t AChannel) {
  uint32_t frames = 0;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value, which a function
  // returning a vector cannot do.
  EXPECT_EQ(AFormat->FrameCountCalculate(static_cast<uint32_t>(ABytes.size()), frames), S_OK);
  std::vector<double> out(frames);
  // The first entry picks the source channel for the one output channel. TSinkBufFormat looks at
  // the same entry when it decides whether a request is for its failing channel.
  const int32_t map[2] = {AChannel, 0};
  IRef<IkyxMediaFormatConverter> converter;
  EXPECT_EQ(AFormat->GetConverterTo(SinkBufDouble1(), map, converter), S_OK);
  EXPECT_EQ(converter->Convert(ABytes.data(), static_cast<uint32_t>(ABytes.size()), out.data(),
                               static_cast<uint32_t>(out.size() * sizeof(double))),
            S_OK);
  return out;
}

// Sends ABytes as one chunk. The size is taken from the vector, so a test can cut off a byte to
// get a broken frame. APosition counts frames in the stream and has nothing to do with the place
// in the temporary buffers.
HRESULT SinkBufWrite(const IRef<IkyxMediaStreamSink2>& ASink, const IRef<IkyxMediaFormat>& AFormat,
                     const std::vector<uint8_t>& ABytes, uint64_t APosition) {
  TkyxMediaStreamChunkHeader header;
  header.BufferSizeInBytes = ABytes.size();
  // The header points at the caller's reference instead of holding one of its own, so AFormat must
  // outlive the Write call.
  header.PBufferFormat = &AFormat;
  header.Position = APosition;
  return ASink->Write(&header, ABytes.data());
}

// Forwards to a real format and converter, failing where the test says.
class TSinkBufFailingConverter : public TInterfacedObject, public virtual IkyxMediaFormatConverter {
public:
  TSinkBufFailingConverter(IRef<IkyxMediaFormatConverter> AInner, HRESULT AResult)
      : FInner(std::move(AInner)), FResult(AResult) {}
  IRef<IkyxMediaFormat> FromGet() override { return FInner->FromGet(); }
  double ScaleFactorGet() override { return FInner->ScaleFactorGet(); }
  IRef<IkyxMediaFormat> ToGet() override { return FInner->ToGet(); }
  // This is the one overload that fails. Convert2 and Convert2_ go on to the real converter, so a
  // test that wants a failing conversion depends on the sink calling this one. The 0x55 bytes make
  // a failed channel differ from a buffer that was never written.
  HRESULT Convert(const void*, uint32_t, void* ADest, uint32_t AOutBytes) override {
    std::memset(ADest, 0x55, AOutBytes);  // a failing converter may have written
    return FResult;
  }
  HRESULT Convert2(const void* ASource, void* ADest, uint32_t AFrames) override {
    return FInner->Convert2(ASource, ADest, AFrames);
  }
  void Convert2_(const void* ASource, void* ADest, uint32_t AFrames) override { FInner->Convert2_(ASource, ADest, AFrames); }
  bool IsEqualTo(const IRef<IkyxMediaFormat>& AFrom, const IRef<IkyxMediaFormat>& ATo) override {
    return FInner->IsEqualTo(AFrom, ATo);
  }

private:
  IRef<IkyxMediaFormatConverter> FInner;
  HRESULT FResult;
};

// A format that behaves like AInner until one of its public fields asks for a failure. The fields
// are read when a call arrives, so they have to be set before the sink first uses the format.
// Writing them needs the raw pointer, which stays good as long as some IRef holds the object.
class TSinkBufFormat : public TInterfacedObject, public virtual IkyxMediaFormat {
public:
  explicit TSinkBufFormat(IRef<IkyxMediaFormat> AInner) : FInner(std::move(AInner)) {}
  // With a failing code here FrameCountCalculate returns it at once and leaves AFrames as it was.
  // A success code means that the inner format does the counting.
  HRESULT FrameCountResult = S_OK;
  // Returned for converter requests of ConverterFailingChannel alone, and then no converter is
  // made. It is looked at before ConvertResult, so when both are failing codes the request fails
  // and no conversion is reached.
  HRESULT ConverterResult = S_OK;
  // Compared with the first entry of the channel map. The default of -1 matches no real channel
  // index, so the two results below and above have no effect until a test names a channel.
  int32_t ConverterFailingChannel = -1;
  // Here the converter request still succeeds, and the failure comes later, when the converter
  // handed out is used.
  HRESULT ConvertResult = S_OK;
  // Counts requests made with a channel map, refused ones included. The overload without a map and
  // GetConverterTo_ are not counted.
  int32_t ConverterRequests = 0;

  uint16_t ChannelCountGet() override { return FInner->ChannelCountGet(); }
  TGUID SubFormatGet() override { return FInner->SubFormatGet(); }
  HRESULT BufferSizeCalculate(uint32_t AFrames, uint32_t& ABytes) override {
    return FInner->BufferSizeCalculate(AFrames, ABytes);
  }
  uint32_t BufferSizeOf(uint32_t AFrames) override { return FInner->BufferSizeOf(AFrames); }
  uint32_t ChannelConfigGet() override { return FInner->ChannelConfigGet(); }
  HRESULT ChannelCopy(void* ABuffer, uint16_t ASource, uint16_t ADest, uint32_t ABytes) override {
    return FInner->ChannelCopy(ABuffer, ASource, ADest, ABytes);
  }
  uint16_t ChannelIndexAbsoluteOf(uint16_t AIndex) override { return FInner->ChannelIndexAbsoluteOf(AIndex); }
  uint16_t ChannelIndexLocalOf(uint16_t AIndex) override { return FInner->ChannelIndexLocalOf(AIndex); }
  HRESULT FrameCountCalculate(uint32_t ABytes, uint32_t& AFrames) override {
    if (FAILED(FrameCountResult)) return FrameCountResult;
    return FInner->FrameCountCalculate(ABytes, AFrames);
  }
  HRESULT GetConverterTo(const IRef<IkyxMediaFormat>& ADest, IRef<IkyxMediaFormatConverter>& AConverter) override {
    return FInner->GetConverterTo(ADest, AConverter);
  }
  HRESULT GetConverterTo(const IRef<IkyxMediaFormat>& ADest, std::span<const int32_t> AMap,
                         IRef<IkyxMediaFormatConverter>& AConverter) override {
    // Counted ahead of the failure check, so that a test can tell a repeated request that was
    // refused from no request at all.
    ++ConverterRequests;
    if (!AMap.empty() && AMap[0] == ConverterFailingChannel) {
      if (FAILED(ConverterResult)) return ConverterResult;
    }
    // The real converter is made first because the failing one wraps it: the wrapper answers
    // FromGet, ToGet and ScaleFactorGet from the inner object and replaces just the outcome of
    // Convert.
    const HRESULT hr = FInner->GetConverterTo(ADest, AMap, AConverter);
    if (SUCCEEDED(hr) && FAILED(ConvertResult) && !AMap.empty() && AMap[0] == ConverterFailingChannel)
      AConverter = IRef<IkyxMediaFormatConverter>(new TSinkBufFailingConverter(AConverter, ConvertResult));
    return hr;
  }
  IRef<IkyxMediaFormatConverter> GetConverterTo_(const IRef<IkyxMediaFormat>& ADest,
                                                 std::span<const int32_t> AMap) override {
    return FInner->GetConverterTo_(ADest, AMap);
  }
  // Equality is identity here. Asked of the fake, even the format it wraps is a different one, so
  // going from the fake to its base format counts as a change of format.
  bool IsEqualTo(const IRef<IkyxMediaFormat>& AFormat) override { return AFormat.get() == this; }
  IRef<IkyxMediaFormat> ToMultiChannelFormat(uint16_t AChannels, uint32_t AMask) override {
    return FInner->ToMultiChannelFormat(AChannels, AMask);
  }
  IRef<IkyxMediaFormat> ToSingleChannelFormat() override { return FInner->ToSingleChannelFormat(); }
  HRESULT ZeroBuffer(void* ADest, uint32_t ABytes) override { return FInner->ZeroBuffer(ADest, ABytes); }
  void ZeroBuffer2(void* ADest, uint32_t AFrames) override { FInner->ZeroBuffer2(ADest, AFrames); }
  void ZeroBuffer_(void* ADest, uint32_t ABytes) override { FInner->ZeroBuffer_(ADest, ABytes); }
  HRESULT ZeroChannel(void* ABuffer, uint16_t AChannel, uint32_t ABytes) override {
    return FInner->ZeroChannel(ABuffer, AChannel, ABytes);
  }
  void ZeroChannel2(void* ABuffer, uint16_t AChannel, uint32_t AFrames) override {
    FInner->ZeroChannel2(ABuffer, AChannel, AFrames);
  }
  void ZeroChannel_(void* ABuffer, uint16_t AChannel, uint32_t ABytes) override {
    FInner->ZeroChannel_(ABuffer, AChannel, ABytes);
  }

private:
  IRef<IkyxMediaFormat> FInner;
};

// ABase whose channel AChannel fails: its converter request with
// AConverterResult, or else its conversions with AConvertResult.
IRef<IkyxMediaFormat> SinkBufFailing(const IRef<IkyxMediaFormat>& ABase, int32_t AChannel, HRESULT AConverterResult,
                                     HRESULT AConvertResult) {
  // The fields belong to the concrete class, so they are set through the raw pointer before the
  // object is handed over to the reference that is returned.
  auto* fake = new TSinkBufFormat(ABase);
  fake->ConverterFailingChannel = AChannel;
  fake->ConverterResult = AConverterResult;
  fake->ConvertResult = AConvertResult;
  return IRef<IkyxMediaFormat>(fake);
}

// A sink whose client format can be taken away.
class TSinkBufNoClientFormat : public TkyxMediaStreamSink_RTA {
public:
  using TkyxMediaStreamSink_RTA::TkyxMediaStreamSink_RTA;
  // Clears the protected member directly, without a Reset or a notification, so nothing else in
  // the sink has a chance to react before the next Write.
  void ClientFormatDrop() { FMediaFormat_Client = nullptr; }
};

// Fixture for the sink tests. A test calls Run to get a running sink in FSink that feeds the probe
// FClient, writes through SinkBufWrite, and then compares the sink's positions and temporary
// buffers with what the probe recorded. The probe can be told to take part of a chunk (TakeLimit,
// where -1 takes all) or to raise (RaiseOnData).
class kyxMediaStreamSink_Buffer : public TRtaProbeTest {
public:
  // ATotalFrames is the length of the temporary buffers, so 2880 holds three writes of 960. The
  // new sink is made before the assignment releases an old one. A test that runs more than once
  // therefore lets go of FSink first, as ResultCodes does.
  void Run(const IRef<IkyxMediaFormat>& AFormat, uint32_t ATotalFrames, uint32_t AParts = 3) {
    FSink = RtaProbeSinkRunning(FClient, AFormat, ATotalFrames, AParts);
  }
};

TEST_F(kyxMediaStreamSink_Buffer, ThreeBuffersFillTheTemporaryBuffersAndWrapToTheStart) {
  const IRef<IkyxMediaFormat> format = SinkBufPcm(2, 16, 16);
  Run(format, 2880);
  FClient->ReserveCapture(2, 3 * 960);
  std::vector<std::vector<uint8_t>> buffers;
  for (uint32_t i = 0; i < 3; ++i) {
    buffers.push_back(SinkBufRandom(format, 960, 10 + i));
    // The stream positions start at 1000 so that they cannot be mistaken for indexes into the
    // temporary buffers, which start at 0.
    EXPECT_EQ(SinkBufWrite(FSink, format, buffers.back(), 1000 + 960 * i), S_OK) << i;
    EXPECT_EQ(FClient->LastChunkSamples.load(), 960) << i;
    EXPECT_EQ(FClient->LastChunkChannels.load(), 2) << i;
    EXPECT_EQ(FClient->LastChunkPosition.load(), 1000u + 960 * i) << i;
    // The first two writes end at 960 and 1920. The third ends at 2880, exactly the end of the
    // buffers, and both positions are already back at 0 when Write returns, not first at the next
    // write.
    const intptr_t expected = i < 2 ? intptr_t(960 * (i + 1)) : 0;
    EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), expected) << i;
    EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), expected) << i;
  }
  // The sink's own position counts the frames written, 3 × 960. It does not follow the headers,
  // whose last chunk ends at 3880.
  EXPECT_EQ(Sink()->PositionGet(), 2880);
  for (int32_t ch = 0; ch < 2; ++ch) {
    std::vector<double> expected;
    for (const auto& b : buffers) {
      const std::vector<double> part = SinkBufReference(format, b, ch);
      expected.insert(expected.end(), part.begin(), part.end());
    }
    // Exact equality of the doubles over all three buffers: a sample lost, repeated or rounded at
    // a buffer boundary would fail here.
    EXPECT_EQ(FClient->Captured[size_t(ch)], expected) << "channel " << ch;
  }
}

// The base client takes the whole chunk and remembers where it ended.
TEST_F(kyxMediaStreamSink_Buffer, TheBaseClientConsumesWholeChunksAndKeepsTheirEnd) {
  const IRef<IkyxMediaFormat> format = SinkBufPcm(2, 16, 16);
  Run(format, 2880);
  FClient->BaseDataProcess = true;
  EXPECT_EQ(SinkBufWrite(FSink, format, SinkBufRandom(format, 960, 5), 1000), S_OK);
  // The end is kept as a stream position, 1000 + 960, while the sink's processed position below
  // counts from the start of the temporary buffers.
  EXPECT_EQ(FClient->StreamingPositionProcessedLastGet(), 1960);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 960);
  EXPECT_EQ(SinkBufWrite(FSink, format, SinkBufRandom(format, 480, 6), 1960), S_OK);
  EXPECT_EQ(FClient->StreamingPositionProcessedLastGet(), 2440);
  // 960 + 480 = 1440 is still short of 2880, so the position simply moves on without a wrap.
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 1440);
  // No chunk: nothing is consumed and nothing remembered.
  int32_t processed = 7;
  // The qualified name calls the base implementation past the probe's override. The count starts
  // at 7 so that a handler that set it to 0 would be noticed as well.
  FClient->TkyxMediaStreamConnection_RTAClient::StreamDataProcess(nullptr, processed);
  EXPECT_EQ(processed, 7);
  EXPECT_EQ(FClient->StreamingPositionProcessedLastGet(), 2440);
}

TEST_F(kyxMediaStreamSink_Buffer, ResultCodes) {
  const IRef<IkyxMediaFormat> format = SinkBufPcm(2, 16, 16);
  const std::vector<uint8_t> good = SinkBufRandom(format, 960, 1);
  // One way for Write to end. Act runs on a freshly started sink and returns Write's result.
  // ClientCalled says whether the client's data handler must have run; where it is false, the loop
  // below also checks that no position moved.
  struct TCase {
    const char* Name;
    std::function<HRESULT(kyxMediaStreamSink_Buffer&)> Act;
    HRESULT Expected;
    bool ClientCalled;
  };
  const std::vector<TCase> cases = {
      {"no header", [](kyxMediaStreamSink_Buffer& f) { return f.FSink->Write(nullptr, nullptr); }, E_INVALIDARG, false},
      {"header without format",
       [&](kyxMediaStreamSink_Buffer& f) {
         TkyxMediaStreamChunkHeader header;
         header.BufferSizeInBytes = good.size();
         return f.FSink->Write(&header, good.data());
       },
       E_INVALIDARG, false},
      {"bytes not whole frames",
       [&](kyxMediaStreamSink_Buffer& f) {
         // One byte less leaves 3839, which is not a multiple of the 4-byte stereo frame.
         const std::vector<uint8_t> odd(good.begin(), good.end() - 1);
         return SinkBufWrite(f.FSink, format, odd, 0);
       },
       E_INVALIDARG, false},
      {"longer than the temporary buffers",
       [&](kyxMediaStreamSink_Buffer& f) { return SinkBufWrite(f.FSink, format, SinkBufRandom(format, 2881, 2), 0); },
       E_ACCESSDENIED, false},
      {"more channels than temporary buffers",
       [&](kyxMediaStreamSink_Buffer& f) {
         // 960 frames would fit in length, so it is the four channels against two temporary
         // buffers that get this chunk refused.
         const IRef<IkyxMediaFormat> wide = SinkBufPcm(4, 16, 16);
         return SinkBufWrite(f.FSink, wide, SinkBufRandom(wide, 960, 3), 0);
       },
       E_ACCESSDENIED, false},
      {"format fails the frame count",
       [&](kyxMediaStreamSink_Buffer& f) {
         auto* fake = new TSinkBufFormat(format);
         fake->FrameCountResult = E_NOTIMPL;
         const IRef<IkyxMediaFormat> wrapped(fake);
         return SinkBufWrite(f.FSink, wrapped, good, 0);
       },
       E_NOTIMPL, false},
      {"no converter for a channel",
       [&](kyxMediaStreamSink_Buffer& f) {
         // Channel 1 is the second of two, so the request for channel 0 succeeds and the failure
         // comes with part of the converters already made.
         auto* fake = new TSinkBufFormat(format);
         fake->ConverterFailingChannel = 1;
         fake->ConverterResult = E_NOINTERFACE;
         const IRef<IkyxMediaFormat> wrapped(fake);
         return SinkBufWrite(f.FSink, wrapped, good, 0);
       },
       E_NOINTERFACE, false},
      {"a conversion fails",
       [&](kyxMediaStreamSink_Buffer& f) {
         // The converters can all be made here, and the failure comes from using the one for
         // channel 1. That is what sets this case apart from the one before it.
         auto* fake = new TSinkBufFormat(format);
         fake->ConverterFailingChannel = 1;
         fake->ConvertResult = E_FAIL;
         const IRef<IkyxMediaFormat> wrapped(fake);
         return SinkBufWrite(f.FSink, wrapped, good, 0);
       },
       E_FAIL, false},
      {"no client format",
       [&](kyxMediaStreamSink_Buffer& f) {
         // The running sink is told that it is disconnected before its last reference goes, the
         // same order as at the end of the loop.
         f.FSink->Reset(kyxmscsRunning, kyxmscsDisconnected, format);
         f.FSink.reset();  // the first connection goes; the probe stays
         auto* sink = kyx::Create<TSinkBufNoClientFormat>("bare", f.FClient);
         IRef<IkyxMediaStreamSink2> bare(sink);
         // The bare sink takes the place of the first one in FSink because the end of the loop
         // resets and releases whatever is held there.
         f.FSink = bare;
         sink->ClientFormatDrop();
         return SinkBufWrite(bare, format, good, 0);
       },
       E_ACCESSDENIED, false},
      {"stream stopped",
       [&](kyxMediaStreamSink_Buffer& f) {
         // Stopped but still connected: the chunk itself is well formed, so the result comes from
         // the stream's state alone.
         f.FSink->Reset(kyxmscsRunning, kyxmscsStopped, format);
         return SinkBufWrite(f.FSink, format, good, 0);
       },
       TkyxMediaStreamSink_RTA::CkyxSinkWrite_StreamInactive, false},
      {"client raises",
       [&](kyxMediaStreamSink_Buffer& f) {
         // An exception in the client does not leave Write. It turns into S_FALSE, and the message
         // reaches the recorder that is checked after the loop.
         f.FClient->RaiseOnData = true;
         return SinkBufWrite(f.FSink, format, good, 0);
       },
       S_FALSE, true},
      {"client takes part",
       [&](kyxMediaStreamSink_Buffer& f) {
         // 900 of 960 samples are taken. The chunk has been converted and offered, so E_UNEXPECTED
         // tells of the 60 samples left over and not of a refused write.
         f.FClient->TakeLimit = 900;
         return SinkBufWrite(f.FSink, format, good, 0);
       },
       E_UNEXPECTED, true},
      {"client takes all", [&](kyxMediaStreamSink_Buffer& f) { return SinkBufWrite(f.FSink, format, good, 0); }, S_OK,
       true},
  };
  const IRef<TRtaExceptionRecorder>& recorder = FRecorder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case gets a new sink but shares the one client, so the settings of the case before
    // must be undone before the next sink starts.
    FClient->RaiseOnData = false;
    FClient->TakeLimit = -1;
    Run(format, 2880);
    // The client's call counter runs on over all cases, so a case is judged by whether the counter
    // grew and not by its value.
    const int32_t callsBefore = FClient->DataCalls.load();
    const int64_t positionBefore = Sink()->PositionGet();
    EXPECT_EQ(c.Act(*this), c.Expected);
    EXPECT_EQ(FClient->DataCalls.load() > callsBefore, c.ClientCalled);
    if (!c.ClientCalled) {
      // Refused or not taken: nothing counts as written.
      EXPECT_EQ(Sink()->PositionGet(), positionBefore);
      // Run has just made new buffers, so an untouched write position is 0.
      EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 0);
    }
    // As the media server ends a stream: inactive before it lets go.
    FSink->Reset(Sink()->StateGet(), kyxmscsDisconnected, format);
    FSink.reset();
  }
  // The client's exception was shown on this (the user-interface) thread.
  EXPECT_EQ(recorder->Messages(), std::vector<std::string>{"probe failure"});
}

TEST_F(kyxMediaStreamSink_Buffer, FailedConversionLeavesPositionsAndKeepsEarlierChannels) {
  // Three channels, so that there is one before the failing channel, the failing one itself and
  // one after it.
  const IRef<IkyxMediaFormat> base = SinkBufPcm(3, 16, 16);
  auto* fake = new TSinkBufFormat(base);
  fake->ConverterFailingChannel = 1;
  fake->ConvertResult = E_FAIL;
  const IRef<IkyxMediaFormat> format(fake);
  // Run is given the failing format already. Its converters can be made, because only
  // ConvertResult is set, so the stream starts normally and the fault shows in the first Write.
  Run(format, 960);
  const std::vector<uint8_t> bytes = SinkBufRandom(base, 480, 4);
  EXPECT_EQ(SinkBufWrite(FSink, format, bytes, 0), E_FAIL);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 0);
  EXPECT_EQ(Sink()->PositionGet(), 0);
  EXPECT_EQ(FClient->DataCalls.load(), 0);
  // Channel 0 was converted before channel 1 failed; channel 2 was not reached.
  const std::vector<double> ch0 = SinkBufReference(base, bytes, 0);
  // What was converted before the failure stays in the buffer and is not cleaned up. It does no
  // harm because the write position is still 0, so the next chunk is written over it.
  EXPECT_TRUE(std::equal(ch0.begin(), ch0.end(), Sink()->BufferTempGet(0)));
  // The buffers of a new sink start out zeroed, so a zero at the front of channel 2 shows that its
  // conversion never ran.
  EXPECT_EQ(Sink()->BufferTempGet(2)[0], 0.0);
}

// A buffer that wraps writes over the front, where samples the client left
// may lie: when its conversion fails, those samples are not offered again.
TEST_F(kyxMediaStreamSink_Buffer, AFailedConversionAfterAWrapDropsTheSamplesTheClientLeft) {
  const IRef<IkyxMediaFormat> base = SinkBufPcm(2, 16, 16);
  const IRef<IkyxMediaFormat> failing = SinkBufFailing(base, 1, S_OK, E_FAIL);
  Run(base, 2880);
  FClient->ReserveCapture(2, 4000);
  // With a limit of 0 the client takes nothing. Both writes then report E_UNEXPECTED, and the
  // samples pile up: the write position reaches 2000 while the processed position stays at 0.
  FClient->TakeLimit = 0;
  EXPECT_EQ(SinkBufWrite(FSink, base, SinkBufRandom(base, 1000, 61), 0), E_UNEXPECTED);
  EXPECT_EQ(SinkBufWrite(FSink, base, SinkBufRandom(base, 1000, 62), 1000), E_UNEXPECTED);
  ASSERT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 2000);
  ASSERT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 0);
  // 2000 + 1000 > 2880: written from the front, channel 1 fails.
  EXPECT_EQ(SinkBufWrite(FSink, failing, SinkBufRandom(base, 1000, 63), 2000), E_FAIL);
  // Channel 0 has already been written over the front by now, so the 2000 waiting samples are no
  // longer whole. Both positions go to 0 to give them up.
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 0);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 0);
  // The stream position still counts the two chunks that were written. Neither the failed chunk
  // nor the dropped samples change it.
  EXPECT_EQ(Sink()->PositionGet(), 2000);
  // 800 frames fit behind the old write position, but only they are offered.
  FClient->TakeLimit = -1;
  const std::vector<uint8_t> next = SinkBufRandom(base, 800, 64);
  // Had the sink kept its old positions, this write would have ended at 2800 and the client would
  // have been offered all 2800 samples, the overwritten ones among them.
  EXPECT_EQ(SinkBufWrite(FSink, base, next, 3000), S_OK);
  EXPECT_EQ(FClient->LastChunkSamples.load(), 800);
  for (int32_t ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(FClient->Captured[size_t(ch)], SinkBufReference(base, next, ch)) << ch;
  }
}

// A format whose converters cannot all be made is not kept: each buffer in
// it asks again and reports the failure, none streams with a channel missing.
// A format whose converter request failed stays with its failure: buffers in
// it get that failure back without new requests, and another format asks again.
TEST_F(kyxMediaStreamSink_Buffer, AFailedConverterRequestIsKeptForItsFormatUntilAnotherFormatComes) {
  const IRef<IkyxMediaFormat> base = SinkBufPcm(2, 16, 16);
  const IRef<IkyxMediaFormat> failing = SinkBufFailing(base, 1, E_NOINTERFACE, S_OK);
  // The interface is a virtual base of the fake, and static_cast cannot go down from a virtual
  // base, so dynamic_cast is needed to reach the request counter.
  auto* failingFake = dynamic_cast<TSinkBufFormat*>(failing.get());
  ASSERT_NE(failingFake, nullptr);
  Run(base, 2880);
  const int32_t formatNotifies = FClient->FormatNotifies.load();
  const std::vector<uint8_t> bytes = SinkBufRandom(base, 960, 71);
  EXPECT_EQ(SinkBufWrite(FSink, failing, bytes, 0), E_NOINTERFACE);
  // Taken after the first refusal. The loop then demands exactly this number, so a single further
  // request would be noticed.
  const int32_t requests = failingFake->ConverterRequests;
  EXPECT_GT(requests, 0);
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(SinkBufWrite(FSink, failing, bytes, 0), E_NOINTERFACE);
    EXPECT_EQ(failingFake->ConverterRequests, requests);
    // Channel 0's converter could be made, but it is not kept on its own: the sink holds either a
    // full set of converters or none.
    EXPECT_EQ(Sink()->ConverterCountGet(), 0);
  }
  EXPECT_EQ(FClient->DataCalls.load(), 0);
  EXPECT_EQ(FClient->FormatNotifies.load(), formatNotifies);
  EXPECT_EQ(Sink()->PositionGet(), 0);
  // A usable format afterwards streams again and is told.
  EXPECT_EQ(SinkBufWrite(FSink, base, bytes, 0), S_OK);
  EXPECT_EQ(Sink()->ConverterCountGet(), 2);
  // One notification more, even though base was also the format before the failure. The refused
  // format was never announced to the client, but coming back from it is treated as a change.
  EXPECT_EQ(FClient->FormatNotifies.load(), formatNotifies + 1);
  EXPECT_EQ(FClient->DataCalls.load(), 1);
  // The failing format coming back is a change of format: it asks again.
  EXPECT_EQ(SinkBufWrite(FSink, failing, bytes, 0), E_NOINTERFACE);
  EXPECT_GT(failingFake->ConverterRequests, requests);
}

// The media server's default format failing its converter request at the
// start leaves the stream usable: the buffers are sized from it and told,
// and a later buffer in a good format streams.
TEST_F(kyxMediaStreamSink_Buffer, AFailingDefaultFormatAtTheStartStillSizesTheBuffers) {
  const IRef<IkyxMediaFormat> base = SinkBufPcm(2, 16, 16);
  const IRef<IkyxMediaFormat> failing = SinkBufFailing(base, 1, E_NOINTERFACE, S_OK);
  FSink = RtaProbeSinkRunning(FClient, failing, 2880, 3);
  // The buffers are announced once although the converters for the default format could not be
  // made. Sizing needs the frame size of the format, not its converters.
  EXPECT_EQ(FClient->BuffersNotifies.load(), 1);
  EXPECT_EQ(FClient->LastBuffersSamples.load(), 2880u);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionEOBGet(), 2880);
  const std::vector<uint8_t> bytes = SinkBufRandom(base, 960, 72);
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // The second attempt shows that the failure is neither forgotten nor turned into a silent
    // success when the same format comes again.
    EXPECT_EQ(SinkBufWrite(FSink, failing, bytes, 0), E_NOINTERFACE);
  }
  EXPECT_EQ(FClient->DataCalls.load(), 0);
  FClient->ReserveCapture(2, 960);
  EXPECT_EQ(SinkBufWrite(FSink, base, bytes, 0), S_OK);
  EXPECT_EQ(Sink()->ConverterCountGet(), 2);
  EXPECT_EQ(FClient->LastFormatChannels.load(), 2);
  EXPECT_EQ(FClient->DataCalls.load(), 1);
  EXPECT_EQ(FClient->Captured[0], SinkBufReference(base, bytes, 0));
}

TEST_F(kyxMediaStreamSink_Buffer, SamplesLeftByTheClientComeFirstInTheNextChunkUnlessTheBuffersWrapped) {
  const IRef<IkyxMediaFormat> format = SinkBufPcm(1, 16, 16);
  Run(format, 2880);
  FClient->ReserveCapture(1, 4000);
  const std::vector<uint8_t> b1 = SinkBufRandom(format, 960, 21), b2 = SinkBufRandom(format, 960, 22),
                             b3 = SinkBufRandom(format, 960, 23), b4 = SinkBufRandom(format, 960, 24);
  // 900 of 960 samples are taken, so 60 stay between the processed position at 900 and the write
  // position at 960.
  FClient->TakeLimit = 900;
  EXPECT_EQ(SinkBufWrite(FSink, format, b1, 0), E_UNEXPECTED);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 900);
  FClient->TakeLimit = -1;
  EXPECT_EQ(SinkBufWrite(FSink, format, b2, 960), S_OK);
  // The 60 samples left over and the 960 new ones lie next to each other in the temporary buffers,
  // so they are offered as one chunk of 1020.
  EXPECT_EQ(FClient->LastChunkSamples.load(), 1020);
  const std::vector<double> r1 = SinkBufReference(format, b1, 0), r2 = SinkBufReference(format, b2, 0);
  std::vector<double> expected(r1.begin(), r1.end());
  expected.insert(expected.end(), r2.begin(), r2.end());
  // 900 samples from the first call and 1020 from the second give the two buffers back without a
  // gap or a repeat.
  EXPECT_EQ(FClient->Captured[0], expected);

  // The third write ends at the end of the temporary buffers: the 60 samples
  // the client leaves are dropped, the fourth chunk starts afresh.
  FClient->TakeLimit = 900;
  // This write begins at 1920 and ends at 2880, the end of the buffers.
  EXPECT_EQ(SinkBufWrite(FSink, format, b3, 1920), E_UNEXPECTED);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 0);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 0);
  FClient->TakeLimit = -1;
  EXPECT_EQ(SinkBufWrite(FSink, format, b4, 2880), S_OK);
  EXPECT_EQ(FClient->LastChunkSamples.load(), 960);
  const std::vector<double> r4 = SinkBufReference(format, b4, 0);
  // Just the last 960 samples are compared, because the capture still holds those of the first
  // three writes in front of them.
  EXPECT_TRUE(std::equal(r4.begin(), r4.end(), FClient->Captured[0].end() - 960));
}

TEST_F(kyxMediaStreamSink_Buffer, ABufferThatDoesNotFitBeforeTheEndIsWrittenFromTheStart) {
  const IRef<IkyxMediaFormat> format = SinkBufPcm(2, 16, 16);
  Run(format, 2880);
  FClient->ReserveCapture(2, 5000);
  // 1000-frame buffers do not divide 2880: the third would end past the end.
  EXPECT_EQ(SinkBufWrite(FSink, format, SinkBufRandom(format, 1000, 31), 0), S_OK);
  // The second buffer ends at 2000 and the client stops at 1990, which leaves 10 samples waiting
  // when the next write has to wrap.
  FClient->TakeLimit = 990;
  EXPECT_EQ(SinkBufWrite(FSink, format, SinkBufRandom(format, 1000, 32), 1000), E_UNEXPECTED);
  FClient->TakeLimit = -1;
  const std::vector<uint8_t> third = SinkBufRandom(format, 1000, 33);
  // From 2000, round 0 would end at 3000, past 2880, and so starts at 0 and ends at 1000. Round 1
  // fits and ends at 2000, and round 2 wraps again. The rounds thus cover writes with and without
  // a wrap.
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(SinkBufWrite(FSink, format, third, 2000 + 1000 * uint64_t(round)), S_OK);
    // Only the new buffer is offered: the 10 samples left before the wrap are dropped.
    EXPECT_EQ(FClient->LastChunkSamples.load(), 1000);
    for (int32_t ch = 0; ch < 2; ++ch) {
      const std::vector<double> r = SinkBufReference(format, third, ch);
      EXPECT_TRUE(std::equal(r.begin(), r.end(), FClient->Captured[size_t(ch)].end() - 1000)) << ch;
    }
    // The positions are checked in the round that wraps first: 1000 means that the whole buffer
    // was written from the front and not split over the end.
    if (round == 0) {
      EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 1000);
      EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 1000);
    }
  }
  // Five writes of 1000 frames. The frames skipped at the end of the temporary buffers and the 10
  // dropped samples do not enter the stream position.
  EXPECT_EQ(Sink()->PositionGet(), 5000);
}

TEST_F(kyxMediaStreamSink_Buffer, ABufferWithMoreChannelsThanTemporaryBuffersIsRefusedUntouched) {
  const IRef<IkyxMediaFormat> stereo = SinkBufPcm(2, 16, 16);
  Run(stereo, 960);
  FClient->ReserveCapture(4, 960);
  const std::vector<uint8_t> first = SinkBufRandom(stereo, 480, 41);
  ASSERT_EQ(SinkBufWrite(FSink, stereo, first, 0), S_OK);
  // The copies cover all 960 samples of both buffers, also the half not yet written, so a stray
  // write anywhere in them would be seen.
  const std::vector<double> kept0(Sink()->BufferTempGet(0), Sink()->BufferTempGet(0) + 960);
  const std::vector<double> kept1(Sink()->BufferTempGet(1), Sink()->BufferTempGet(1) + 960);
  const int32_t formatNotifies = FClient->FormatNotifies.load();
  const IRef<IkyxMediaFormat> quad = SinkBufPcm(4, 16, 16);
  // 480 frames would still fit behind the 480 already there, so the number of channels is the sole
  // reason for the refusal.
  EXPECT_EQ(SinkBufWrite(FSink, quad, SinkBufRandom(quad, 480, 42), 480), E_ACCESSDENIED);
  EXPECT_EQ(FClient->DataCalls.load(), 1);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 480);
  EXPECT_EQ(std::vector<double>(Sink()->BufferTempGet(0), Sink()->BufferTempGet(0) + 960), kept0);
  EXPECT_EQ(std::vector<double>(Sink()->BufferTempGet(1), Sink()->BufferTempGet(1) + 960), kept1);
  // The stream format, its converters and the client are as before.
  EXPECT_EQ(Sink()->MediaFormat_StreamGet().get(), stereo.get());
  EXPECT_EQ(Sink()->ConverterCountGet(), 2);
  EXPECT_EQ(FClient->FormatNotifies.load(), formatNotifies);
  EXPECT_EQ(FClient->LastFormatChannels.load(), 2);
  // Buffers initialised for the wider format take it.
  ASSERT_EQ(Sink()->StreamFormatDefaultSet(quad), S_OK);
  EXPECT_EQ(FClient->LastFormatChannels.load(), 4);
  // The size is given in bytes of the wider format: 960 frames in 2 parts, the same number of
  // frames as before.
  Sink()->BuffersInitializedNotify(quad->BufferSizeOf(960), 2);
  EXPECT_EQ(SinkBufWrite(FSink, quad, SinkBufRandom(quad, 480, 43), 960), S_OK);
  EXPECT_EQ(FClient->LastChunkChannels.load(), 4);
}

TEST_F(kyxMediaStreamSink_Buffer, AClientThatRaisesBeforeReportingMovesNoPosition) {
  const IRef<IkyxMediaFormat> format = SinkBufPcm(1, 16, 16);
  Run(format, 2880);
  const IRef<TRtaExceptionRecorder>& recorder = FRecorder;
  // A first write of which 100 samples are taken puts the processed position at 100, so that "not
  // moved" can be told from "set back to 0".
  FClient->TakeLimit = 100;
  ASSERT_EQ(SinkBufWrite(FSink, format, SinkBufRandom(format, 960, 51), 0), E_UNEXPECTED);
  FClient->RaiseOnData = true;
  EXPECT_EQ(SinkBufWrite(FSink, format, SinkBufRandom(format, 960, 52), 960), S_FALSE);
  // The client found the count at 0 and the processed position stayed.
  EXPECT_EQ(FClient->ProcessedOnEntry.load(), 0);
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToProcessGet(), 100);
  // The raising client does not undo the write. The second buffer stays stored, 2 × 960, and its
  // samples wait together with the 860 left over from the first.
  EXPECT_EQ(Sink()->BuffersTemp_SamplePositionToWriteGet(), 1920);
  EXPECT_EQ(recorder->Messages().size(), 1u);
}

TEST_F(kyxMediaStreamSink_Buffer, AnotherFormatOfTheSameChannelCountRebuildsTheConvertersOnce) {
  const IRef<IkyxMediaFormat> pcm16 = SinkBufPcm(2, 16, 16);
  const IRef<IkyxMediaFormat> pcm24 = SinkBufPcm(2, 24, 24);
  Run(pcm16, 2880);
  FClient->ReserveCapture(2, 960);
  // Starting the stream has already notified the client, so the test counts from here.
  const int32_t notifies = FClient->FormatNotifies.load();
  const std::vector<uint8_t> b = SinkBufRandom(pcm24, 480, 61);
  EXPECT_EQ(SinkBufWrite(FSink, pcm24, b, 0), S_OK);
  EXPECT_EQ(FClient->FormatNotifies.load(), notifies + 1);
  EXPECT_TRUE(Sink()->MediaFormat_StreamGet()->IsEqualTo(pcm24));
  EXPECT_EQ(SinkBufWrite(FSink, pcm24, b, 480), S_OK);
  // The second buffer comes in the same format, so there is no further notification.
  EXPECT_EQ(FClient->FormatNotifies.load(), notifies + 1);
  for (int32_t ch = 0; ch < 2; ++ch) {
    const std::vector<double> r = SinkBufReference(pcm24, b, ch);
    // The same bytes are written twice, at 0 and at 480, so the client must see the same samples
    // twice in a row.
    std::vector<double> expected(r);
    expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(FClient->Captured[size_t(ch)], expected);
  }
}

// Every source format, buffers of varying length that wrap, and format
// changes between them: the client sees exactly what each format's own
// converter makes of each buffer.
TEST_F(kyxMediaStreamSink_Buffer, SamplesAreBitIdenticalToTheConvertersAcrossWrapsAndFormatChanges) {
  const std::vector<IRef<IkyxMediaFormat>> formats = {SinkBufPcm(2, 16, 16), SinkBufPcm(2, 24, 24),
                                                      SinkBufPcm(2, 32, 24), SinkBufPcm(2, 32, 32),
                                                      SinkBufFloat(2)};
  // 2048 frames hold the longest buffer written below, 799 frames, but are no multiple of the
  // varying lengths, so wraps fall at changing places.
  Run(formats[0], 2048);
  FClient->ReserveCapture(2, 64 * 1024);
  std::vector<std::vector<double>> expected(2);
  std::mt19937 rng(7);
  uint64_t position = 0;
  for (int32_t i = 0; i < 40; ++i) {
    // The format stays for three buffers and then moves on: buffers 0 to 2 use the first, 3 to 5
    // the second, and buffer 15 is back at the first. This gives both writes that keep the
    // converters and writes that replace them.
    const IRef<IkyxMediaFormat>& format = formats[size_t(i / 3) % formats.size()];
    // Lengths from 100 to 799 frames, the same sequence on each run because the generator has a
    // fixed seed.
    const uint32_t frames = 100 + rng() % 700;
    const std::vector<uint8_t> bytes = SinkBufRandom(format, frames, 100 + uint32_t(i));
    ASSERT_EQ(SinkBufWrite(FSink, format, bytes, position), S_OK) << i;
    position += frames;
    for (int32_t ch = 0; ch < 2; ++ch) {
      const std::vector<double> r = SinkBufReference(format, bytes, ch);
      expected[size_t(ch)].insert(expected[size_t(ch)].end(), r.begin(), r.end());
    }
  }
  for (int32_t ch = 0; ch < 2; ++ch) {
    // The sizes have to agree before memcmp may read that many bytes from both sides, hence ASSERT
    // here.
    ASSERT_EQ(FClient->Captured[size_t(ch)].size(), expected[size_t(ch)].size());
    // A comparison of bytes is stricter than == on doubles, which takes 0.0 and -0.0 for equal.
    EXPECT_EQ(std::memcmp(FClient->Captured[size_t(ch)].data(), expected[size_t(ch)].data(),
                          expected[size_t(ch)].size() * sizeof(double)),
              0)
        << "channel " << ch;
  }
  EXPECT_EQ(Sink()->PositionGet(), int64_t(position));
}

TEST_F(kyxMediaStreamSink_Buffer, WriteAllocatesNothingOnceBuffersAndFormatAreSet) {
  const IRef<IkyxMediaFormat> format = SinkBufPcm(2, 16, 16);
  Run(format, 2880);
  FClient->ReserveCapture(2, 16 * 1024);
  const std::vector<uint8_t> full = SinkBufRandom(format, 960, 71);
  const std::vector<uint8_t> odd = SinkBufRandom(format, 1000, 72);
  // One write ahead of the guard, so that whatever the sink and the client set up on a first chunk
  // is not counted.
  ASSERT_EQ(SinkBufWrite(FSink, format, full, 0), S_OK);
  // Both headers are built outside the guarded block and used again, so the block measures the
  // Write calls and not the preparations of the test.
  TkyxMediaStreamChunkHeader fullHeader{full.size(), &format, 0};
  TkyxMediaStreamChunkHeader oddHeader{odd.size(), &format, 0};
  int64_t allocations = 0;
  {
    TAllocationGuard guard;
    // In the first round the 960 frames end at 1920. The first 1000 would end at 2920, past 2880,
    // so they are written from the front, with 500 taken, and the second 1000 follow to 2000. This
    // covers a wrap, a partly taken chunk and a chunk with leftovers.
    for (int32_t i = 0; i < 6; ++i) {
      FSink->Write(&fullHeader, full.data());
      FClient->TakeLimit = 500;  // leftovers, E_UNEXPECTED
      FSink->Write(&oddHeader, odd.data());
      FClient->TakeLimit = -1;
      FSink->Write(&oddHeader, odd.data());  // wraps before the end
    }
    allocations = guard.Allocations();
  }
  EXPECT_EQ(allocations, 0);
  // One write before the guard and 6 × 3 inside it. The count proves that each of them reached the
  // client, since refused writes would allocate nothing either.
  EXPECT_EQ(FClient->DataCalls.load(), 19);
}

}  // namespace
}  // namespace kyx::test
