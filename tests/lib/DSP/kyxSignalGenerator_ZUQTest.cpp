// The stored product test signals: the WAV reader's checks and conversions,
// the embedded resources, and the generator that loops them.

#include "lib/DSP/kyxSignalGenerator_ZUQ.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/DataExchange/kyxRIFFCore.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_ZUQ.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Resources.h"

namespace kyx {
namespace {

// This is 1 / 32767, so a stored 32767 becomes exactly 1.0 while -32768 becomes about -1.0000305,
// slightly beyond full scale.
constexpr double CScale = 3.051850947599719e-05;

// --- WAV images built byte by byte -------------------------------------------------------

std::string Le16(uint16_t AValue) { return std::string{char(AValue & 0xFF), char(AValue >> 8)}; }
// The low half goes first, so 48000 = 0xBB80 is written as the bytes 80 BB 00 00.
std::string Le32(uint32_t AValue) { return Le16(uint16_t(AValue & 0xFFFF)) + Le16(uint16_t(AValue >> 16)); }

// AId must be exactly four characters, because it is written as it stands and nothing pads or
// checks it. A five-byte payload gives 8 + 5 + 1 = 14 bytes, with 5 in the size field.
std::string Chunk(const std::string& AId, const std::string& APayload) {
  std::string c = AId + Le32(uint32_t(APayload.size())) + APayload;
  // The pad byte keeps the next chunk at an even offset. It is not counted in this chunk's own
  // size field, but an enclosing chunk does count it.
  if (APayload.size() % 2 != 0) c += '\0';
  return c;
}

// The form type is part of the payload, so the outer size covers its four bytes as well as the
// chunks in ABody.
std::string Riff(const std::string& AForm, const std::string& ABody) { return Chunk("RIFF", AForm + ABody); }

// The 16-byte PCMWAVEFORMAT layout.
std::string Fmt16(uint16_t ATag, uint16_t AChannels, uint32_t ARate, uint16_t ABits, uint16_t ABlockAlign) {
  // The byte rate is derived from the block align, 48000 * 4 = 192000 for 16-bit stereo. The block
  // align itself is taken from the caller and not computed, which lets a test pass 0 or a value
  // that disagrees with channels and bits.
  return Le16(ATag) + Le16(AChannels) + Le32(ARate) + Le32(ARate * ABlockAlign) + Le16(ABlockAlign) + Le16(ABits);
}

// Yields 40 bytes: the 16 common ones, the two-byte extension size, then valid bits, channel mask
// and GUID.
std::string FmtExtensible(uint16_t AChannels, uint32_t ARate, uint16_t ABits, uint16_t AValidBits,
                          const TGUID& ASubFormat) {
  std::string guid(sizeof(TGUID), '\0');
  // Copies the in-memory layout of the struct, which matches the file's layout on a little-endian
  // machine.
  std::memcpy(guid.data(), &ASubFormat, sizeof(TGUID));
  // The frame size follows the container bits, not the valid bits: 2 channels * 16 / 8 = 4 bytes.
  const uint16_t blockAlign = uint16_t(AChannels * ABits / 8);
  // 22 counts the bytes after the size field itself: 2 for the valid bits, 4 for the channel mask
  // and 16 for the GUID.
  return Fmt16(WAVE_FORMAT_EXTENSIBLE, AChannels, ARate, ABits, blockAlign) + Le16(22) + Le16(AValidBits) +
         Le32(0) + guid;
}

// Values are written in the order given, so the caller interleaves the channels. The cast to
// unsigned keeps the two's complement bits: -7 becomes 0xFFF9, stored as F9 FF.
std::string Samples16(std::initializer_list<int16_t> AValues) {
  std::string s;
  for (int16_t v : AValues) s += Le16(uint16_t(v));
  return s;
}

// AFact is optional instead of defaulting to 0, so that a missing 'fact' chunk and one announcing
// zero frames stay different images.
std::string Wave(const std::string& AFmt, const std::string& AData, std::optional<uint32_t> AFact = std::nullopt) {
  std::string body = Chunk("fmt ", AFmt);
  if (AFact) body += Chunk("fact", Le32(*AFact));
  return Riff("WAVE", body + Chunk("data", AData));
}

// The headers take 12 + 24 + 8 = 44 bytes, so four samples make an image of 52 bytes. An empty
// list still produces a 'data' chunk, of size 0.
std::string Mono16(uint32_t ARate, std::initializer_list<int16_t> AValues) {
  return Wave(Fmt16(WAVE_FORMAT_PCM, 1, ARate, 16, 2), Samples16(AValues));
}

// Registers a resource for the scope of a test and puts back what was there.
class TResourceScope {
public:
  TResourceScope(std::string AName, const std::string& ABytes) : FName(std::move(AName)) {
    // The program's own resources are registered on first use; that must
    // not happen later and overwrite the test's bytes.
    TkyxZUQSignalRC::ResourceRead("ZUQ6");
    std::string previous;
    if (RawDataResourceGet(FName, previous)) FPrevious = previous;
    // Must come after the old bytes have been saved, since it replaces whatever the name held.
    RawDataResourceRegister(FName, ABytes);
  }
  ~TResourceScope() {
    // A name that had bytes before gets them back, and one that had none disappears again. Two
    // scopes on the same name therefore have to end in reverse order, as nested blocks do.
    if (FPrevious)
      RawDataResourceRegister(FName, *FPrevious);
    else
      RawDataResourceUnregister(FName);
  }
  const std::string& Name() const { return FName; }

private:
  std::string FName;
  // Empty means that the name was not registered before, which differs from a resource registered
  // with no bytes.
  std::optional<std::string> FPrevious;
};

// Turns each outcome into a string, so one EXPECT_EQ checks both class and message. The handler
// for E comes first because handlers are tried in order; another Exception is reported with its
// class name and so cannot match by accident. An exception derived from E also counts as E.
template <class E, class F>
std::string MessageOf(F AWork) {
  try {
    AWork();
  } catch (const E& e) {
    return e.Message();
  } catch (const Exception& e) {
    return "wrong class: " + e.ClassName() + ": " + e.Message();
  }
  return "no exception";
}

// --- The reader -----------------------------------------------------------------------------

TEST(kyxSignalGenerator_ZUQ, ReaderChecksFailInOrderWithPrefixedMessages) {
  const std::string pcmStereo = Fmt16(WAVE_FORMAT_PCM, 2, 48000, 16, 4);
  // Eight samples on two channels are four frames, 16 bytes, which fits the block align of 4.
  const std::string fourFrames = Samples16({1, 2, 3, 4, 5, 6, 7, 8});
  // The first three fields are printed as numbers, and the last eight bytes are split into groups
  // of two and six in the expected message.
  const TGUID ac3{0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  struct TCase {
    const char* Name;
    std::string Image;
    const char* Message;
  };
  // Images with two faults pin down the order of the checks: with neither chunk present 'fmt' is
  // reported, and a bad format tag is reported before the missing 'data'. The partial frame has 6
  // bytes where frames take 4, and the 'fact' mismatch announces 5 frames where the data holds 4.
  const TCase cases[] = {
      {"form type", Riff("AVI ", Chunk("fmt ", pcmStereo) + Chunk("data", fourFrames)), "Not a WAVE file"},
      {"no fmt, no data", Riff("WAVE", Chunk("LIST", "INFO")), "Chunk 'fmt' could not be found."},
      {"fmt of 20 bytes", Wave(pcmStereo + Le32(0), fourFrames), "The 'fmt' chunk size is not yet supported."},
      {"extensible sub-format", Wave(FmtExtensible(2, 48000, 16, 16, ac3), fourFrames),
       "The file's SubFormat {00000092-0000-0010-8000-00AA00389B71}is not yet supported."},
      {"ADPCM tag, no data", Riff("WAVE", Chunk("fmt ", Fmt16(2, 2, 48000, 4, 4))), "Format Tag is not yet supported."},
      {"no data", Riff("WAVE", Chunk("fmt ", pcmStereo)), "Chunk 'data' could not be found."},
      {"partial frame", Wave(pcmStereo, Samples16({1, 2, 3})), "Invalid size of 'data' chunk."},
      {"block align 0", Wave(Fmt16(WAVE_FORMAT_PCM, 2, 48000, 16, 0), fourFrames), "Invalid size of 'data' chunk."},
      {"fact mismatch", Wave(pcmStereo, fourFrames, 5), "The 'fact' chunk data encountered are not yet supported."},
      {"fact of 8 bytes",
       Riff("WAVE", Chunk("fmt ", pcmStereo) + Chunk("fact", Le32(4) + Le32(0)) + Chunk("data", fourFrames)),
       "The 'fact' chunk data encountered are not yet supported."},
  };
  for (const TCase& c : cases) {
    // The scope ends with each pass, so the next image is registered under a name that has been
    // put back to its former state.
    TResourceScope scope("ZUQTEST_CHECK", c.Image);
    EXPECT_EQ(MessageOf<EReadError>([] { TkyxZUQSignalRC::ResourceRead("ZUQTEST_CHECK"); }),
              std::string("Invalid resource: ") + c.Message)
        << c.Name;
  }
}

// Errors raised while the chunk tree is built, or by the resource lookup, keep their own class and
// get no "Invalid resource: " prefix.
TEST(kyxSignalGenerator_ZUQ, ReaderErrorsOfTheRIFFTreePassUnchanged) {
  std::string image = Mono16(48000, {1, 2, 3, 4});
  // The image shrinks from 52 to 50 bytes while its headers still announce the old sizes; 'data'
  // claims 8 bytes and 6 are left.
  image.resize(image.size() - 2);  // the data chunk now reaches past the image
  TResourceScope scope("ZUQTEST_CUT", image);
  EXPECT_EQ(MessageOf<EkyxRIFFChunkInvalidHeader>([] { TkyxZUQSignalRC::ResourceRead("ZUQTEST_CUT"); }),
            "ChunkHeader.Size is out of bounds");
  EXPECT_EQ(MessageOf<EResNotFound>([] { TkyxZUQSignalRC::ResourceRead("ZUQTEST_MISSING"); }),
            "Resource ZUQTEST_MISSING not found");
}

TEST(kyxSignalGenerator_ZUQ, ConverterFailuresRaiseUnprefixedReadErrors) {
  struct TCase {
    const char* Name;
    std::string Image;
    const char* Message;
  };
  // These images get past the layout checks of the reader and fail only at conversion. With block
  // align 4, the 8 data bytes divide evenly although a mono 16-bit frame has 2 bytes, and an empty
  // 'data' chunk has no partial frame either.
  const TCase cases[] = {
      // One valid bit has no full scale: no converter exists for it.
      {"one valid bit", Wave(FmtExtensible(1, 48000, 8, 1, KSDATAFORMAT_SUBTYPE_PCM), std::string(4, '\x80')),
       "Failed to initialize converter"},
      // A block align wider than the format's frames would make the
      // converters read past the data.
      {"block align beyond the frame", Wave(Fmt16(WAVE_FORMAT_PCM, 1, 48000, 16, 4), Samples16({1, 2, 3, 4})),
       "Failed to initialize converter"},
      {"no frames to convert", Mono16(48000, {}), "Failed to convert samples"},
  };
  for (const TCase& c : cases) {
    TResourceScope scope("ZUQTEST_CONV", c.Image);
    EXPECT_EQ(MessageOf<EReadError>([] { TkyxZUQSignalRC::ResourceRead("ZUQTEST_CONV"); }), c.Message) << c.Name;
  }
}

TEST(kyxSignalGenerator_ZUQ, EveryLayoutBecomesSixteenBitStereoOfItsFirstChannel) {
  struct TCase {
    const char* Name;
    std::string Image;
    std::vector<int16_t> Frames;
  };
  std::string float32;
  for (float v : {0.5f, -1.0f, 0.25f}) {
    char bytes[4];
    // Copies the bit pattern of the float, since the image needs raw bytes and not a converted
    // number.
    std::memcpy(bytes, &v, 4);
    float32.append(bytes, 4);
  }
  // Frames holds interleaved left and right values. Mono input is doubled, and with three channels
  // the second and third are dropped: 11, 12, 13 becomes 11, 11. Float input is scaled by 32767,
  // so -1.0 gives -32767 and 0.25 gives 8191.75, rounded to 8192.
  const TCase cases[] = {
      // Stereo 16-bit PCM is taken as it is, the second channel included.
      {"stereo", Wave(Fmt16(WAVE_FORMAT_PCM, 2, 48000, 16, 4), Samples16({100, -7, -32768, 32767})),
       {100, -7, -32768, 32767}},
      {"mono", Mono16(48000, {100, -32768, 32767}), {100, 100, -32768, -32768, 32767, 32767}},
      {"three channels", Wave(Fmt16(WAVE_FORMAT_PCM, 3, 48000, 16, 6), Samples16({11, 12, 13, -21, -22, -23})),
       {11, 11, -21, -21}},
      {"extensible stereo", Wave(FmtExtensible(2, 48000, 16, 16, KSDATAFORMAT_SUBTYPE_PCM), Samples16({5, 6})),
       {5, 6}},
      // 0.5 × 32767 = 16383.5 rounds to the even 16384.
      {"float mono", Wave(Fmt16(WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32, 4), float32),
       {16384, 16384, -32767, -32767, 8192, 8192}},
  };
  for (const TCase& c : cases) {
    TResourceScope scope("ZUQTEST_LAYOUT", c.Image);
    const TkyxZUQWaveData wave = TkyxZUQSignalRC::ResourceRead("ZUQTEST_LAYOUT");
    EXPECT_EQ(wave.Frames, c.Frames) << c.Name;
    // The result is stereo for each of these layouts, so two values make one frame.
    EXPECT_EQ(wave.FrameCount, c.Frames.size() / 2) << c.Name;
    EXPECT_EQ(wave.SampleRate, 48000u) << c.Name;
  }
}

TEST(kyxSignalGenerator_ZUQ, RateVariantIsPreferredAndScaledByOneOver32767) {
  // A variant is found by the name of the kind's resource, an underscore and the rate. The 'fact'
  // chunk announces 5 frames, which agrees with the five mono samples.
  TResourceScope scope("ZUQ6_12345", Wave(Fmt16(WAVE_FORMAT_PCM, 1, 12345, 16, 2), Samples16({32767, -32768, 0, 1, -1}),
                                          5));
  const TkyxZUQSignalRC rc = TkyxZUQSignalRC::Create(kyxzuqskRB_high, 12345);
  EXPECT_EQ(rc.SignalKind, kyxzuqskRB_high);
  EXPECT_EQ(rc.SampleRate, 12345u);
  ASSERT_EQ(rc.SamplesCount(), 5u);
  // Samples keeps one value per frame although the reader returns stereo. The comparison is exact,
  // so the scaling has to be a multiplication by the same constant.
  EXPECT_EQ(*rc.Samples, std::vector<double>({1.0, -32768 * CScale, 0.0, CScale, -CScale}));
  EXPECT_NEAR((*rc.Samples)[1], -1.0000305, 1e-7);
  EXPECT_TRUE(rc.IsLoaded());

  // 48000 Hz never looks for a variant; a rate without one falls back.
  EXPECT_EQ(TkyxZUQSignalRC::Create(kyxzuqskRB_high, 48000).SamplesCount(), 638u);
  const TkyxZUQSignalRC fallback = TkyxZUQSignalRC::Create(kyxzuqskRB_high, 32000);
  // The signal reports the rate it was stored at, not the one asked for; a caller compares the two
  // to learn whether resampling is needed.
  EXPECT_EQ(fallback.SampleRate, 48000u);
  EXPECT_EQ(fallback.SamplesCount(), 638u);

  // The copy shares the sample vector with rc, so Reset may only let go of its own reference.
  TkyxZUQSignalRC reset = rc;
  reset.Reset();
  EXPECT_FALSE(reset.IsLoaded());
  // 255 marks a signal without a kind.
  EXPECT_EQ(int(reset.SignalKind), 255);
  EXPECT_EQ(rc.SamplesCount(), 5u) << "a reset copy leaves the shared samples alone";
}

// --- The embedded resources --------------------------------------------------------------

std::string ResourceBytes(const std::string& AName) {
  TkyxZUQSignalRC::ResourceRead("ZUQ6");  // registers the embedded set
  std::string bytes;
  EXPECT_TRUE(RawDataResourceGet(AName, bytes)) << AName;
  return bytes;
}

TEST(kyxSignalGenerator_ZUQ, EmbeddedResourcesHaveTheStoredFormatsAndLengths) {
  struct TCase {
    const char* Name;
    uint16_t Channels;
    uint32_t Rate;
    uint32_t FmtSize;
    bool Fact;
    uint32_t Frames;
  };
  // ZUQ1 lasts 30720 / 48000 = 0.64 s, while its 44100 Hz variant lasts 56449 / 44100, about 1.28
  // s. The variant is therefore not a resampled copy of the same length. It is also the one entry
  // here with a 'fact' chunk and an 18-byte 'fmt' chunk.
  const TCase cases[] = {
      {"ZUQ1", 2, 48000, 16, false, 30720}, {"ZUQ1_44100", 1, 44100, 18, true, 56449},
      {"ZUQ2", 2, 48000, 16, false, 30760}, {"ZUQ3", 2, 48000, 16, false, 30720},
      {"ZUQ4", 2, 48000, 16, false, 2667},  {"ZUQ5", 2, 48000, 16, false, 1922},
      {"ZUQ6", 2, 48000, 16, false, 638},
  };
  for (const TCase& c : cases) {
    const std::string bytes = ResourceBytes(c.Name);
    // The embedded bytes are the committed file's bytes.
    std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/../../../../lib/DSP/resources/" + c.Name + ".wav",
                       std::ios::binary);
    ASSERT_TRUE(file.good()) << c.Name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings.
    EXPECT_TRUE(bytes == std::string(std::istreambuf_iterator<char>(file), {})) << c.Name;

    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto root =
        TkyxRIFFChunkContainer::CreateFromBuffer(image, TkyxRIFFPackage::DataClassesDefault(), image + bytes.size());
    int32_t fmt = -1;
    int32_t fact = -1;
    // Has to stop the test on failure, because fmt is used as an index below.
    ASSERT_TRUE(root->Subchunks()->Lookup(TkyxRIFFChunkId::Of("fmt "), fmt, 0)) << c.Name;
    EXPECT_EQ(root->Subchunks()->ItemGet(fmt)->Size(), c.FmtSize) << c.Name;
    EXPECT_EQ(root->Subchunks()->Lookup(TkyxRIFFChunkId::Of("fact"), fact, 0), c.Fact) << c.Name;
    // PCMWAVEFORMAT covers the first 16 bytes, which the 16-byte and the 18-byte 'fmt' chunks have
    // in common.
    const auto* format = reinterpret_cast<const PCMWAVEFORMAT*>(root->Subchunks()->ItemGet(fmt)->Data()->PData());
    EXPECT_EQ(format->wf.wFormatTag, WAVE_FORMAT_PCM) << c.Name;
    EXPECT_EQ(format->wf.nChannels, c.Channels) << c.Name;
    EXPECT_EQ(format->wBitsPerSample, 16) << c.Name;

    const TkyxZUQWaveData wave = TkyxZUQSignalRC::ResourceRead(c.Name);
    EXPECT_EQ(wave.FrameCount, c.Frames) << c.Name;
    EXPECT_EQ(wave.SampleRate, c.Rate) << c.Name;
  }
}

// --- The generator ----------------------------------------------------------------------------

std::unique_ptr<TkyxSignalGenerator_ZUQ> Generator(TkyxZUQSignalKind AKind, double ARate, double AVolume = 1) {
  std::unique_ptr<TkyxSignalGenerator_ZUQ> g(Create<TkyxSignalGenerator_ZUQ>());
  TkyxSignalGeneratorProperties* p = g->PropertiesGet();
  p->ZUQSignalKindSet(AKind);
  p->SampleRateSet(ARate);
  p->VolumeSet(AVolume);
  // Hands the edited settings to the generator; until this call, or a Reset, a changed kind or
  // rate has no effect on the signal it plays.
  g->PropertiesUpdate(p);
  return g;
}

std::vector<double> ZUQFill(TkyxSignalGeneratorBase& AGenerator, uint32_t ACount) {
  std::vector<double> block(ACount);
  // The last argument leaves out the quantisation to BitsPerSample, so samples can be compared
  // exactly.
  AGenerator.SamplesGet(block.data(), ACount, false);
  return block;
}

TEST(kyxSignalGenerator_ZUQ, BlocksLoopThePeriodScaledByVolume) {
  auto g = Generator(kyxzuqskRB_high, 48000, 0.5);
  ASSERT_EQ(g->PeriodLength(), 638);
  const std::vector<double>& period = *g->Samples();
  // 1000 samples are one period of 638 and 362 samples of the next.
  const std::vector<double> first = ZUQFill(*g, 1000);
  for (uint32_t j = 0; j < 638; ++j) ASSERT_EQ(first[j], 0.5 * period[j]) << j;
  for (uint32_t j = 638; j < 1000; ++j) ASSERT_EQ(first[j], first[j - 638]) << j;
  // The position carries over: this block starts at 362, and 638 - 362 = 276 samples remain before
  // the period starts again.
  const std::vector<double> next = ZUQFill(*g, 300);
  for (uint32_t j = 0; j < 276; ++j) ASSERT_EQ(next[j], first[362 + j]) << j;
  EXPECT_EQ(next[276], first[0]) << "the second block wraps too";

  g->Reset();
  EXPECT_EQ(g->SamplesProcessed(), 0);
  EXPECT_EQ(ZUQFill(*g, 3), std::vector<double>(first.begin(), first.begin() + 3));
}

TEST(kyxSignalGenerator_ZUQ, KindSetDropsTheSignalAtOncePropertyChangesAtTheNextUpdateOrReset) {
  auto g = Generator(kyxzuqskRB_high, 48000);
  ASSERT_TRUE(g->RCSignal().IsLoaded());
  // What a player still holds stays valid when the generator lets go.
  const std::shared_ptr<const std::vector<double>> held = g->Samples();
  EXPECT_EQ(held.get(), g->RCSignal().Samples.get()) << "shared, not copied, when the rates agree";

  g->SignalKindSet(kyxzuqskRB_mid);
  EXPECT_FALSE(g->RCSignal().IsLoaded()) << "SignalKind drops at once";
  EXPECT_EQ(g->Samples(), nullptr);
  EXPECT_EQ(held->size(), 638u);
  EXPECT_EQ(g->PeriodLength(), 1922) << "the next period request loads";

  // Through the properties: only at the next PropertiesUpdate.
  g->PropertiesGet()->ZUQSignalKindSet(kyxzuqskRB_low);
  // The properties already say low, but the loaded signal is still mid and its period stays at
  // 1922.
  EXPECT_EQ(g->RCSignal().SignalKind, kyxzuqskRB_mid);
  EXPECT_EQ(g->PeriodLength(), 1922);
  g->PropertiesUpdate(g->PropertiesGet());
  EXPECT_EQ(g->RCSignal().SignalKind, kyxzuqskRB_low);
  EXPECT_EQ(g->PeriodLength(), 2667);

  // Or at the next Reset, which leaves the load to the next fill.
  g->PropertiesGet()->SampleRateSet(44100);
  g->Reset();
  EXPECT_FALSE(g->RCSignal().IsLoaded());
  ZUQFill(*g, 10);
  EXPECT_TRUE(g->RCSignal().IsLoaded());
  // This is the rate of the samples being played, after any resampling.
  EXPECT_EQ(g->Samples_SampleRate(), 44100);

  // A reset with unchanged settings keeps what is loaded.
  const auto* before = g->Samples().get();
  g->Reset();
  // The same address shows that the vector itself was kept, not replaced by a reload of equal
  // values.
  EXPECT_EQ(g->Samples().get(), before);
}

TEST(kyxSignalGenerator_ZUQ, DamagedStoredDataLeavesTheGeneratorWithoutSignal) {
  auto g = Generator(kyxzuqskRB_mid, 48000);
  {
    // One stereo frame with a 'fact' chunk that announces 7, hidden behind the name of the low
    // kind's resource.
    TResourceScope damaged("ZUQ4", Wave(Fmt16(WAVE_FORMAT_PCM, 2, 48000, 16, 4), Samples16({1, 2}), 7));
    // SignalKindSet just drops the old signal; the exception comes from PeriodLength, which tries
    // to load.
    EXPECT_EQ(MessageOf<EReadError>([&] { g->SignalKindSet(kyxzuqskRB_low); g->PeriodLength(); }),
              "Invalid resource: The 'fact' chunk data encountered are not yet supported.");
    EXPECT_FALSE(g->RCSignal().IsLoaded());
    EXPECT_EQ(g->Samples(), nullptr);
  }
  // The scope has put the embedded bytes back, and the failed load was not remembered, so the next
  // request loads normally.
  EXPECT_EQ(g->PeriodLength(), 2667);
}

TEST(kyxSignalGenerator_ZUQ, StoredRatesPlayAsStored) {
  // 48000 Hz: the first left value of "ZUQ1" scaled by 1 / 32767 and Volume.
  const std::string zuq1 = ResourceBytes("ZUQ1");
  // The 12 bytes of RIFF header and 24 of 'fmt' put the 'data' header at 36 and the samples at 44.
  // The test stops here if that layout changes, as the next read depends on it.
  ASSERT_EQ(zuq1.substr(36, 4), "data");
  int16_t firstLeft;
  std::memcpy(&firstLeft, zuq1.data() + 44, 2);
  auto g = Generator(kyxzuqskBMH, 48000, 0.25);
  EXPECT_EQ(g->PeriodLength(), 30720);
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 30720);
  EXPECT_DOUBLE_EQ(g->PeriodDuration_msGet(), 640);
  EXPECT_EQ(ZUQFill(*g, 1)[0], 0.25 * (firstLeft * CScale));
  // With a first value of zero the comparison above would hold at any volume or scale.
  EXPECT_NE(firstLeft, 0);

  // 44100 Hz: the stored mono variant, not resampled.
  auto g44 = Generator(kyxzuqskBMH, 44100);
  EXPECT_EQ(g44->PeriodLength(), 56449);
  EXPECT_EQ(g44->RCSignal().SampleRate, 44100u);
  // Sharing the stored vector proves that no resampling took place.
  EXPECT_EQ(g44->Samples().get(), g44->RCSignal().Samples.get());
  const TkyxZUQWaveData variant = TkyxZUQSignalRC::ResourceRead("ZUQ1_44100");
  // Frames is interleaved, so the left value of frame 7 is at index 14.
  EXPECT_EQ((*g44->Samples())[7], variant.Frames[14] * CScale);

  // A test variant of another kind plays at its own rate.
  TResourceScope scope("ZUQ3_22050", Mono16(22050, {3, 2, 1}));
  auto g22 = Generator(kyxzuqskMH, 22050);
  EXPECT_EQ(ZUQFill(*g22, 5), std::vector<double>({3 * CScale, 2 * CScale, CScale, 3 * CScale, 2 * CScale}));
}

TEST(kyxSignalGenerator_ZUQ, OtherRatesOfPlainKindsAreResampled) {
  auto g = Generator(kyxzuqskRB_high, 44100);
  const TkyxZUQSignalRC stored = TkyxZUQSignalRC::Create(kyxzuqskRB_high, 48000);
  // RCSignal keeps describing the stored signal at 48000 Hz, while Samples holds the resampled
  // period.
  EXPECT_EQ(g->RCSignal().SampleRate, 48000u);
  const std::vector<double> expected = TkyxMath::v("reference", std::span<const double>(*stored.Samples))
                                           .resample(48000, 44100)
                                           .Value()
                                           ->ToArray();
  // The resampler keeps the duration: ceil(638 × 44100 / 48000) samples.
  EXPECT_EQ(expected.size(), 587u);
  EXPECT_EQ(g->PeriodLength(), 587);
  EXPECT_EQ(*g->Samples(), expected);
  EXPECT_EQ(g->Samples_SampleRate(), 44100);
}

TEST(kyxSignalGenerator_ZUQ, MultitoneAtRatesWithoutStoredDataComesFromItsDescription) {
  auto g = Generator(kyxzuqskBMH, 96000);
  // The period keeps its 0.64 s: 96000 * 0.64 = 61440 samples.
  EXPECT_EQ(g->PeriodLength(), 61440);
  EXPECT_EQ(*g->Samples(), TkyxMath::tZUQ::BMH(96000)->SignalGet().ToArray());
}

TEST(kyxSignalGenerator_ZUQ, InstalledLoaderHandsTheDescriptionTheStoredPeriod) {
  const TkyxZUQ_StoredSignal at48 = ZUQ_StoredSignalLoad(48000);
  EXPECT_EQ(at48.SampleRate, 48000u);
  EXPECT_EQ(at48.Samples, *TkyxZUQSignalRC::Create(kyxzuqskBMH, 48000).Samples);
  const TkyxZUQ_StoredSignal at44 = ZUQ_StoredSignalLoad(44100);
  EXPECT_EQ(at44.SampleRate, 44100u);
  EXPECT_EQ(at44.Samples.size(), 56449u);
  // Without stored data for a rate the loader returns the 48000 Hz signal, so its caller must read
  // SampleRate and not assume the rate it asked for.
  EXPECT_EQ(ZUQ_StoredSignalLoad(96000).SampleRate, 48000u);
}

}  // namespace
}  // namespace kyx
