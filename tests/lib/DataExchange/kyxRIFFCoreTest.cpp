/*
 * Builds small RIFF images in memory, parses them and checks the resulting chunk trees, the class
 * registry and the file package. TImage collects the bytes in FBytes, Parse turns them into a
 * container tree, and ParseError gives the refusal message instead. The payload pointers of a tree
 * lead into the image it was parsed from, so the image has to outlive any reading of payloads. The
 * package tests go through real files, partly prepared ones and partly files in a directory made
 * for each test. The last test damages a valid image at random and walks whatever still parses.
 */
#include "lib/DataExchange/kyxRIFFCore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "lib/Common/kyxTypes.h"
#include "lib/RTL/kyxFileMap.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// Builds RIFF images chunk by chunk, adding pad bytes after odd sizes.
class TImage {
public:
  // Copies exactly four bytes and no terminator, so shorter tags must come padded, as in "fmt ".
  TImage& Id(const char* AFour) {
    FBytes.insert(FBytes.end(), AFour, AFour + 4);
    return *this;
  }
  // Writes the low byte first on any host: U32(36) appends 24 00 00 00 in hex.
  TImage& U32(uint32_t A) {
    for (int i = 0; i < 4; ++i) FBytes.push_back(uint8_t(A >> (8 * i)));
    return *this;
  }
  TImage& U16(uint16_t A) {
    FBytes.push_back(uint8_t(A));
    FBytes.push_back(uint8_t(A >> 8));
    return *this;
  }
  TImage& Bytes(size_t ACount, uint8_t AValue) {
    FBytes.insert(FBytes.end(), ACount, AValue);
    return *this;
  }
  // A chunk with ASize data bytes of AFill, padded to even length.
  TImage& Chunk(const char* AFour, uint32_t ASize, uint8_t AFill = 0, bool APad = true) {
    Id(AFour).U32(ASize).Bytes(ASize, AFill);
    // The pad byte is not counted in the chunk's own size field: 3 data bytes give a size of 3 but
    // take 8 + 3 + 1 = 12 bytes.
    if (APad && (ASize & 1)) FBytes.push_back(0);
    return *this;
  }
  // The RIFF size field: everything after it.
  TImage& RiffSizePatch() {
    // The four id bytes and the size field itself do not count, so 44 bytes give 36. Call this
    // last, because bytes appended later are not included.
    const uint32_t size = uint32_t(FBytes.size() - 8);
    std::memcpy(FBytes.data() + 4, &size, 4);
    return *this;
  }
  std::vector<uint8_t> FBytes;
};

// The 44-byte canonical PCM WAV: "fmt " of 16 bytes and an empty "data".
TImage CanonicalWav() {
  TImage w;
  // 36 is 4 for "WAVE", 8 + 16 for the format chunk and 8 + 0 for the empty data chunk.
  w.Id("RIFF").U32(36).Id("WAVE");
  w.Id("fmt ").U32(16).U16(1).U16(2).U32(44100).U32(44100 * 4).U16(4).U16(16);
  w.Id("data").U32(0);
  return w;
}

// The tree keeps pointing into AImage, so callers that read payloads hold the vector in a variable
// for as long as the tree.
std::unique_ptr<TkyxRIFFChunkContainer> Parse(const std::vector<uint8_t>& AImage) {
  return TkyxRIFFChunkContainer::CreateFromBuffer(AImage.data(), TkyxRIFFPackage::DataClassesDefault(),
                                                  AImage.data() + AImage.size());
}

// Catches the reader's header error alone; another exception type passes through and fails the
// calling test. A successful parse gives "<parsed>", which matches none of the expected messages.
std::string ParseError(const std::vector<uint8_t>& AImage) {
  try {
    Parse(AImage);
  } catch (const EkyxRIFFChunkInvalidHeader& e) {
    return e.Message();
  }
  return "<parsed>";
}

TEST(RIFFCore, CanonicalWavTree) {
  const auto image = CanonicalWav().FBytes;
  ASSERT_EQ(image.size(), 44u);
  auto root = Parse(image);
  EXPECT_EQ(root->TypeId().ToString(), "RIFF");
  EXPECT_EQ(root->Size(), 36u);
  ASSERT_TRUE(root->Data()->ClassMatch(TkyxRIFFChunkData_LIST::StaticClass()));
  auto* list = static_cast<TkyxRIFFChunkData_LIST*>(root->Data());
  EXPECT_TRUE(list->Match(TkyxRIFFData_LIST{TkyxRIFFChunkId::Of("WAVE")}));
  EXPECT_FALSE(list->Match(TkyxRIFFData_LIST{TkyxRIFFChunkId::Of("AVI ")}));
  // The list's own data is just the four bytes of "WAVE", while Size() above also covers the
  // subchunks.
  EXPECT_EQ(list->DataSize(), 4u);
  ASSERT_EQ(root->Subchunks()->Count(), 2);

  TkyxRIFFChunkContainer* fmt = root->Subchunks()->ItemGet(0);
  EXPECT_EQ(fmt->TypeId().ToString(), "fmt ");
  EXPECT_TRUE(fmt->Data()->DataIs<PCMWAVEFORMAT>());
  EXPECT_FALSE(fmt->Data()->DataIs<WAVEFORMATEX>());
  const PCMWAVEFORMAT f = fmt->Data()->DataGet<PCMWAVEFORMAT>();
  EXPECT_EQ(f.wf.nChannels, 2);
  EXPECT_EQ(f.wf.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  // Asking for a type that does not fit the payload throws instead of reading 18 bytes from a
  // chunk of 16.
  EXPECT_THROW(fmt->Data()->DataGet<WAVEFORMATEX>(), EAssertionFailed);

  TkyxRIFFChunkContainer* data = root->Subchunks()->ItemGet(1);
  EXPECT_TRUE(data->Data()->DataIs<TkyxWAV_data>());
  EXPECT_EQ(data->Data()->DataSize(), 0u);
  EXPECT_EQ(data->Subchunks()->Count(), 0);

  int32_t i = -1;
  EXPECT_TRUE(root->Subchunks()->Lookup<TkyxWAV_data>(i, 0));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(root->Subchunks()->Lookup<TkyxWAV_fact>(i, 0));
  EXPECT_TRUE(root->Subchunks()->Lookup<PCMWAVEFORMAT>(i, 0));
  EXPECT_EQ(i, 0);
  // The only "fmt " chunk is found with a last argument of 0. With 1, or with 5 although there are
  // just two subchunks, the answer is false and not an exception, unlike ItemGet below.
  EXPECT_FALSE(root->Subchunks()->Lookup(TkyxRIFFChunkId::Of("fmt "), i, 1));
  EXPECT_FALSE(root->Subchunks()->Lookup(TkyxRIFFChunkId::Of("fmt "), i, 5));
  EXPECT_EQ(root->Subchunks()->IndexOf(data), 1);
  EXPECT_EQ(root->Subchunks()->IndexOf(root.get()), -1);
  EXPECT_THROW(root->Subchunks()->ItemGet(2), EArgumentOutOfRangeException);
  EXPECT_THROW(root->Subchunks()->ItemGet(-1), EArgumentOutOfRangeException);
}

TEST(RIFFCore, FormatPayloadIsChosenBySizeOnly) {
  struct Case {
    uint32_t Size;
    bool PCM, EX, EXT;
  };
  // 16, 18 and 40 bytes each select one format structure and 20 selects none. The format tag stays
  // WAVE_FORMAT_EXTENSIBLE throughout, so a choice made by tag would fail here.
  for (const Case c : {Case{16, true, false, false}, Case{18, false, true, false}, Case{20, false, false, false},
                       Case{40, false, false, true}}) {
    TImage w;
    w.Id("RIFF").U32(0).Id("WAVE");
    w.Id("fmt ").U32(c.Size).U16(WAVE_FORMAT_EXTENSIBLE).U16(2).U32(48000).U32(48000 * 8).U16(8).U16(32);
    // The fields so far take 16 bytes; this count brings them to 18. Zeros fill the rest, 22 of
    // them for size 40 and 2 for size 20.
    if (c.Size >= 18) w.U16(22);
    if (c.Size > 18) w.Bytes(c.Size - 18, 0);
    w.Chunk("data", 8, 0x55).RiffSizePatch();
    auto root = Parse(w.FBytes);
    TkyxRIFFChunkData* d = root->Subchunks()->ItemGet(0)->Data();
    EXPECT_EQ(d->DataIs<PCMWAVEFORMAT>(), c.PCM) << c.Size;
    EXPECT_EQ(d->DataIs<WAVEFORMATEX>(), c.EX) << c.Size;
    EXPECT_EQ(d->DataIs<TWaveFormatExtensible>(), c.EXT) << c.Size;
    // A size that fits no structure still yields a chunk: it becomes a stub that keeps its size
    // and does not stop the parse.
    EXPECT_EQ(d->ClassMatch(TkyxRIFFChunkData_Stub::StaticClass()), !(c.PCM || c.EX || c.EXT)) << c.Size;
    EXPECT_EQ(d->DataSize(), c.Size);
    if (c.EX) {
      EXPECT_EQ(d->DataGet<WAVEFORMATEX>().cbSize, 22);
    }
    EXPECT_EQ(root->Subchunks()->Count(), 2);
  }
}

TEST(RIFFCore, PadBytesAndBounds) {
  // An odd chunk followed by another: the second lies one pad byte later.
  TImage w;
  // "junk" starts at offset 12, its data fills 20 to 22 and the pad byte is 23, so "fact" starts
  // at 24. A reader that ignored the pad would look for the next header at 23.
  w.Id("RIFF").U32(0).Id("WAVE").Chunk("junk", 3, 0xAA).Chunk("fact", 4, 0x01).RiffSizePatch();
  auto root = Parse(w.FBytes);
  ASSERT_EQ(root->Subchunks()->Count(), 2);
  EXPECT_EQ(root->Subchunks()->ItemGet(0)->Data()->DataSize(), 3u);
  EXPECT_EQ(root->Subchunks()->ItemGet(1)->TypeId().ToString(), "fact");
  // Four equal bytes read the same in either byte order.
  EXPECT_EQ(root->Subchunks()->ItemGet(1)->Data()->DataGet<TkyxWAV_fact>().dwSampleLength, 0x01010101u);

  // An odd last chunk without its pad byte, as common writers leave it: the
  // image ends with its data, and the tree is read.
  TImage odd;
  // The image has 12 + 8 + 3 = 23 bytes and the RIFF size becomes 15, so 8 + 15 ends exactly at
  // the end of the image.
  odd.Id("RIFF").U32(0).Id("WAVE").Chunk("junk", 3, 0xAA, false).RiffSizePatch();
  root = Parse(odd.FBytes);
  ASSERT_EQ(root->Subchunks()->Count(), 1);
  EXPECT_EQ(root->Subchunks()->ItemGet(0)->Data()->DataSize(), 3u);
  // One byte more than the image holds is still beyond it.
  TImage cut;
  cut.Id("RIFF").U32(0).Id("WAVE").Chunk("junk", 3, 0xAA, false).RiffSizePatch();
  // The size was patched before this byte goes, so the header still claims 8 + 15 = 23 bytes of an
  // image that now has 22.
  cut.FBytes.pop_back();
  EXPECT_EQ(ParseError(cut.FBytes), "ChunkHeader.Size is out of bounds");

  // Padding counts from the start of the image, not from addresses: the same
  // image parsed at an odd address gives the same tree.
  std::vector<uint8_t> shifted(w.FBytes.size() + 1);
  std::memcpy(shifted.data() + 1, w.FBytes.data(), w.FBytes.size());
  const uint8_t* at = shifted.data() + 1;
  // Whether one byte in is an odd address depends on where the vector was allocated, hence the
  // check.
  if ((reinterpret_cast<uintptr_t>(at) & 1u) == 0) {
    shifted.insert(shifted.begin(), 0);
    // The insertion may have moved the storage, so the pointer is taken afresh; the image now
    // starts two bytes in.
    at = shifted.data() + 2;
  }
  auto moved = TkyxRIFFChunkContainer::CreateFromBuffer(at, TkyxRIFFPackage::DataClassesDefault(),
                                                        at + w.FBytes.size());
  ASSERT_EQ(moved->Subchunks()->Count(), 2);
  EXPECT_EQ(moved->Subchunks()->ItemGet(1)->TypeId().ToString(), "fact");
  EXPECT_EQ(moved->Subchunks()->ItemGet(1)->Data()->DataGet<TkyxWAV_fact>().dwSampleLength, 0x01010101u);

  // A RIFF size beyond the image, and a header cut short.
  auto big = CanonicalWav().FBytes;
  big[4] = 37;
  big.push_back(0);  // the size is odd: 8 + 37 + pad = 46 > 45
  EXPECT_EQ(ParseError(big), "ChunkHeader.Size is out of bounds");
  const std::vector<uint8_t> canonical = CanonicalWav().FBytes;
  // Seven bytes are one short of a chunk header, which is a four-byte id and a four-byte size.
  const std::vector<uint8_t> stub(canonical.begin(), canonical.begin() + 7);
  EXPECT_EQ(ParseError(stub), "ChunkHeader.Size is out of bounds");
  EXPECT_EQ(ParseError({}), "ChunkHeader.Size is out of bounds");
  auto huge = CanonicalWav().FBytes;
  // With a size of 0xFFFFFFFF, adding the 8 header bytes in 32 bits would wrap round to 7 and seem
  // to fit, so this catches a bounds check that overflows.
  std::memset(huge.data() + 4, 0xFF, 4);
  EXPECT_EQ(ParseError(huge), "ChunkHeader.Size is out of bounds");
}

TEST(RIFFCore, SmallListAndEmptyUnknownChunksBecomeStubs) {
  TImage w;
  // The first LIST has 3 bytes, too few for its four-byte list type, and the last has none. "zero"
  // is an unknown id without data. Index 2 is the ordinary data chunk, which the loop below leaves
  // out.
  w.Id("RIFF").U32(0).Id("WAVE").Chunk("LIST", 3, 0x20).Chunk("zero", 0).Chunk("data", 2, 0x7F).Chunk("LIST", 0);
  w.RiffSizePatch();
  auto root = Parse(w.FBytes);
  ASSERT_EQ(root->Subchunks()->Count(), 4);
  for (int32_t i : {0, 1, 3}) {
    EXPECT_TRUE(root->Subchunks()->ItemGet(i)->Data()->ClassMatch(TkyxRIFFChunkData_Stub::StaticClass())) << i;
    EXPECT_EQ(root->Subchunks()->ItemGet(i)->Subchunks()->Count(), 0);
  }
  EXPECT_EQ(root->Subchunks()->ItemGet(1)->Data()->DataSize(), 0u);
  EXPECT_EQ(root->Subchunks()->ItemGet(2)->Data()->PData()[1], 0x7F);
}

TEST(RIFFCore, NestedListsAndPaths) {
  TImage w;
  w.Id("RIFF").U32(0).Id("WAVE");
  // 14 bytes: 4 for "INFO" and 8 + 2 for the "INAM" chunk.
  w.Id("LIST").U32(4 + 10).Id("INFO").Chunk("INAM", 2, 'x');
  w.Chunk("data", 4, 1).RiffSizePatch();
  auto root = Parse(w.FBytes);
  ASSERT_EQ(root->Subchunks()->Count(), 2);
  TkyxRIFFChunkContainer* info = root->Subchunks()->ItemGet(0);
  ASSERT_EQ(info->Subchunks()->Count(), 1);
  TkyxRIFFChunkContainer* inam = info->Subchunks()->ItemGet(0);
  std::vector<const TkyxRIFFChunkContainer*> path;
  EXPECT_TRUE(root->PathToChunkContainerGetCheck(inam, path));
  EXPECT_EQ(path, (std::vector<const TkyxRIFFChunkContainer*>{root.get(), info, inam}));
  // Cleared before each search, so that every result is judged by itself.
  path.clear();
  EXPECT_TRUE(root->PathToChunkContainerGetCheck(root.get(), path));
  EXPECT_EQ(path.size(), 1u);
  path.clear();
  // The image is a temporary that is gone after this line; only the address of the container is
  // used below.
  auto other = Parse(CanonicalWav().FBytes);
  EXPECT_FALSE(root->PathToChunkContainerGetCheck(other.get(), path));
  // A failed search must take back the containers it passed through on the way.
  EXPECT_TRUE(path.empty());
  // A leaf that is not the target answers false without touching the path.
  EXPECT_FALSE(inam->PathToChunkContainerGetCheck(root.get(), path));
}

TEST(RIFFCore, DeepNestingIsRefusedNotOverflowed) {
  const int depth = 10000;
  std::vector<uint8_t> image;
  for (int i = 0; i < depth; ++i) {
    // Each level holds its four-byte list type and 12 bytes for every list inside it: 4 + 12 *
    // 9999 = 119992 for the outermost and 4 for the innermost. All sizes are therefore right, and
    // depth is the only reason to refuse the image.
    const uint32_t size = uint32_t(4 + 12 * (depth - 1 - i));
    image.insert(image.end(), {'L', 'I', 'S', 'T'});
    for (int b = 0; b < 4; ++b) image.push_back(uint8_t(size >> (8 * b)));
    image.insert(image.end(), {'I', 'N', 'F', 'O'});
  }
  try {
    Parse(image);
    FAIL() << "parsed";
  } catch (const EkyxRIFFChunkInvalidHeader& e) {
    EXPECT_EQ(e.Message(), "RIFF chunks are nested too deeply");
  }
}

TEST(RIFFCore, RegistryKeysTagsAndIds) {
  // Short tags are filled up with spaces to four characters; empty and overlong ones are refused.
  EXPECT_EQ(TkyxRIFFChunkDataClassRegistry::TagToChunkId("fmt").ToString(), "fmt ");
  EXPECT_EQ(TkyxRIFFChunkDataClassRegistry::TagToChunkId("a").ToString(), "a   ");
  EXPECT_THROW(TkyxRIFFChunkDataClassRegistry::TagToChunkId(""), EAssertionFailed);
  EXPECT_THROW(TkyxRIFFChunkDataClassRegistry::TagToChunkId("toolong"), EAssertionFailed);
  // The first character lies in the lowest byte: 'R' is 0x52 at the bottom and the final 'F' is
  // 0x46 at the top.
  EXPECT_EQ(TkyxRIFFChunkId::Of("RIFF").FourCC, 0x46464952u);

  EXPECT_EQ(TkyxRIFFChunkData_LIST::StaticClass()->DefaultTagName(), "LIST");
  EXPECT_EQ(TkyxRIFFChunkDataT<TkyxWAV_fact>::StaticClass()->DefaultTagName(), "fact");
  EXPECT_EQ(TkyxRIFFChunkDataT<TkyxWAV_data>::StaticClass()->DefaultTagName(), "data");

  // A registry of its own: it lacks TkyxWAV_fact, which the default registry knows, as the checks
  // below show.
  TkyxRIFFChunkDataClassRegistry r;
  r.Register<PCMWAVEFORMAT>("fmt");
  EXPECT_THROW(r.Register<PCMWAVEFORMAT>("fmt "), EAssertionFailed);  // the same key
  // The id is the same as before, but the structure has 18 bytes instead of 16. The size is part
  // of the key, so this is no duplicate.
  r.Register<WAVEFORMATEX>("fmt ");
  TkyxRIFFChunkDataClass cls = nullptr;
  EXPECT_FALSE(r.Lookup(TkyxRIFFChunkId::Of("fmt "), cls));  // only sized keys
  try {
    r.ChunkIdOf<TkyxWAV_fact>();
    FAIL();
  } catch (const EkyxNotSupported& e) {
    EXPECT_EQ(e.Message(), "Chunk Id for TkyxWAV_fact is not registered");
  }
  EXPECT_EQ(r.ChunkIdOf<WAVEFORMATEX>().ToString(), "fmt ");
  EXPECT_EQ(TkyxRIFFPackage::DataClassesDefault()->ChunkIdOf<TkyxWAV_fact>().ToString(), "fact");

  EXPECT_EQ(TkyxRIFFChunkDataT<TWaveFormatExtensible>::StaticClass()->MinSize(), 40u);
  EXPECT_EQ(TkyxRIFFChunkDataT<TkyxRIFFData_LIST>::StaticClass()->MinSize(), 4u);
  // Only classes bound to a concrete payload structure can tell a minimum size; the list class and
  // the base class throw instead.
  EXPECT_THROW(TkyxRIFFChunkData_LIST::StaticClass()->MinSize(), EkyxNotImplemented);
  EXPECT_THROW(TkyxRIFFChunkData::StaticClass()->MinSize(), EkyxNotImplemented);
  EXPECT_TRUE(TkyxRIFFChunkDataT<TkyxWAV_data>::StaticClass()->AcceptSize(0));
  EXPECT_FALSE(TkyxRIFFChunkData::StaticClass()->AcceptSize(0));
}

class RIFFPackageTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep runs and tests that go on side by side out of each
    // other's directories.
    FDir = fs::temp_directory_path() / ("kyx_riff_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(FDir);
  }
  // Runs after the test body has ended, so packages declared there are already destroyed when
  // their files are removed.
  void TearDown() override { fs::remove_all(FDir); }
  fs::path FDir;
};

TEST_F(RIFFPackageTest, ReadsAFileWrittenByPythonsWaveModule) {
  TkyxRIFFPackage p;
  p.Open(std::string(KYX_TEST_DATA_DIR) + "/stereo16.wav");
  TkyxRIFFChunkContainer* root = p.RootContainer();
  ASSERT_NE(root, nullptr);
  int32_t fi = -1, di = -1;
  ASSERT_TRUE(root->Subchunks()->Lookup<PCMWAVEFORMAT>(fi, 0));
  ASSERT_TRUE(root->Subchunks()->Lookup<TkyxWAV_data>(di, 0));
  const PCMWAVEFORMAT f = root->Subchunks()->ItemGet(fi)->Data()->DataGet<PCMWAVEFORMAT>();
  EXPECT_EQ(f.wf.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.wf.nChannels, 2);
  EXPECT_EQ(f.wf.nSamplesPerSec, 8000u);
  EXPECT_EQ(f.wf.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  TkyxRIFFChunkData* data = root->Subchunks()->ItemGet(di)->Data();
  // Ten stereo frames of two 16-bit samples, 4 bytes each.
  ASSERT_EQ(data->DataSize(), 40u);
  for (int i = 0; i < 10; ++i) {
    int16_t lr[2];
    // Copied, because the payload is a plain byte pointer with no promised alignment for int16_t.
    // Left runs from -5000 in frame 0 to 4000 in frame 9, and right is its negative.
    std::memcpy(lr, data->PData() + 4 * i, 4);
    EXPECT_EQ(lr[0], 1000 * i - 5000);
    EXPECT_EQ(lr[1], -(1000 * i - 5000));
  }
}

TEST_F(RIFFPackageTest, OpensAFileWithoutTheFinalPadByte) {
  // Python's wave module leaves out the pad byte after odd data: 5 samples
  // of 8 bits, the RIFF size odd as well.
  TkyxRIFFPackage p;
  p.Open(std::string(KYX_TEST_DATA_DIR) + "/mono8_odd.wav");
  const TkyxRIFFChunkContainer* root = p.RootContainer();
  ASSERT_NE(root, nullptr);
  int32_t fmt = -1;
  int32_t data = -1;
  ASSERT_TRUE(root->Subchunks()->Lookup<PCMWAVEFORMAT>(fmt, 0));
  ASSERT_TRUE(root->Subchunks()->Lookup<TkyxWAV_data>(data, 0));
  EXPECT_EQ(root->Subchunks()->ItemGet(fmt)->Data()->DataGet<PCMWAVEFORMAT>().wBitsPerSample, 8);
  const TkyxRIFFChunkData* d = root->Subchunks()->ItemGet(data)->Data();
  ASSERT_EQ(d->DataSize(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(d->PData(), d->PData() + 5), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
}

TEST_F(RIFFPackageTest, DamagedFilesAreNamedAndLeaveThePackageClosed) {
  // A file cut inside its data chunk.
  std::vector<uint8_t> bytes = CanonicalWav().FBytes;
  // Offset 40 is the low byte of the data chunk's size: 12 bytes of RIFF header, 24 of format
  // chunk and 4 of the id "data" come first.
  bytes[40] = 4;  // the data chunk claims 4 bytes that are not there
  const std::string odd = (FDir / "cut.wav").string();
  {
    // The enclosing block closes the stream, so the bytes are in the file before the package opens
    // it.
    std::ofstream out(odd, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TkyxRIFFPackage p;
  try {
    p.Open(odd);
    FAIL();
  } catch (const EkyxNotSupported& e) {
    // The package reports its own error with the file's name, not the header error that the parser
    // throws.
    EXPECT_EQ(e.Message(), "File\r\n  " + odd + "\r\nis not valid or unsupported RIFF(WAV) file.");
  }
  // A failed Open must leave neither a tree nor a file behind, or the second Open below would
  // start from stale state.
  EXPECT_EQ(p.RootContainer(), nullptr);
  EXPECT_EQ(p.File(), nullptr);
  p.Open(std::string(KYX_TEST_DATA_DIR) + "/stereo16.wav");  // the package can be used again
  EXPECT_NE(p.RootContainer(), nullptr);

  // A missing file is reported and not created.
  const std::string missing = (FDir / "missing.wav").string();
  TkyxRIFFPackage q;
  EXPECT_THROW(q.Open(missing), Exception);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(RIFFPackageTest, OpenNewCreatesOnlyNewFiles) {
  const std::string path = (FDir / "new.wav").string();
  TkyxRIFFPackage p;
  p.OpenNew(path);
  EXPECT_NE(p.File(), nullptr);
  // A new file has no chunks yet, so there is a file but no tree.
  EXPECT_EQ(p.RootContainer(), nullptr);
  EXPECT_TRUE(fs::exists(path));
  TkyxRIFFPackage q;
  try {
    q.OpenNew(path);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Specified file already exists.");
  }
}

// Random damage to a small valid WAV either parses into a tree that stays
// inside the image or fails with the reader's own error; nothing else.
TEST(RIFFCore, RandomMutationsNeverEscapeTheImage) {
  TImage w;
  w.Id("RIFF").U32(0).Id("WAVE");
  w.Id("fmt ").U32(18).U16(1).U16(2).U32(8000).U32(32000).U16(4).U16(16).U16(0);
  w.Chunk("fact", 4, 2);
  // The list size counts the pad byte of its odd subchunk: 4 for "INFO", 8 for the header, 5 for
  // the data and 1 for the pad.
  w.Id("LIST").U32(4 + 8 + 5 + 1).Id("INFO").Chunk("INAM", 5, 'n');
  w.Chunk("data", 16, 0x11).RiffSizePatch();
  const std::vector<uint8_t> valid = w.FBytes;
  // The starting image must be valid, so that each refusal below stems from the edits.
  ASSERT_NO_THROW(Parse(valid));

  // The fixed seed repeats the same edits in every run, so a failing iteration can be reproduced.
  std::mt19937 rng(20240613);
  int parsed = 0, refused = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<uint8_t> image = valid;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % image.size();
      switch (rng() % 4) {
        case 0: image[at] = uint8_t(rng()); break;
        case 1: image[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 2: image.resize(at); break;  // truncation
        // The fill is cut at the end of the image: at the last byte only one byte is set.
        default: std::memset(image.data() + at, 0xFF, std::min<size_t>(4, image.size() - at)); break;
      }
      // Truncation at 0 leaves nothing to edit, and the next edit would take a remainder by zero.
      if (image.empty()) break;
    }
    // An exact-size heap copy, so that any read past the end is caught by the
    // address sanitizer.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<size_t>(image.size(), 1)]);
    // An empty image still gets one allocated byte, but begin and end are equal, so the reader
    // sees no bytes.
    std::memcpy(buffer.get(), image.data(), image.size());
    const uint8_t* begin = buffer.get();
    const uint8_t* end = begin + image.size();
    try {
      auto root = TkyxRIFFChunkContainer::CreateFromBuffer(begin, TkyxRIFFPackage::DataClassesDefault(), end);
      ++parsed;
      std::vector<const TkyxRIFFChunkContainer*> stack{root.get()};
      // Visits the whole tree with an explicit stack. A payload may end exactly at the image's
      // end, and an empty one may start there.
      while (!stack.empty()) {
        const TkyxRIFFChunkContainer* c = stack.back();
        stack.pop_back();
        const uint8_t* d = c->Data()->PData();
        ASSERT_GE(d, begin);
        ASSERT_LE(d + c->Data()->DataSize(), end);
        // The result is dropped; the read itself matters, since it touches the bytes under the
        // sanitizer.
        if (c->Data()->DataIs<WAVEFORMATEX>()) (void)c->Data()->DataGet<WAVEFORMATEX>();
        if (c->Data()->DataIs<TkyxWAV_fact>()) (void)c->Data()->DataGet<TkyxWAV_fact>();
        for (int32_t i = 0; i < c->Subchunks()->Count(); ++i) stack.push_back(c->Subchunks()->ItemGet(i));
      }
    } catch (const EkyxRIFFChunkInvalidHeader&) {
      ++refused;
    }
  }
  // Both outcomes have to occur, otherwise the loop would have tested only one side.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kyx
