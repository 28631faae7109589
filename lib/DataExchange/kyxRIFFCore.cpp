/*
 * Turns a RIFF image into a tree of chunk containers and opens such images from files.
 * TkyxRIFFPackage::Open maps the file and hands the view to Parse, which reads a header, asks the
 * registry for a payload class, lets that class create the payload and then parses subchunks from
 * the point where the payload ends. A payload that covers its whole chunk therefore ends the
 * recursion. Containers and payloads hold plain pointers into the view, so the tree has to go
 * before the mapping does.
 */
#include "lib/DataExchange/kyxRIFFCore.h"

#include <algorithm>

#include "lib/Common/kyxTypes.h"
#include "lib/RTL/kyxFileMap.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

constexpr uint32_t CHeaderSize = sizeof(TkyxRIFFChunkHeader);

// Copies the header out, because a chunk may start at an address not aligned for uint32_t. The
// caller must have made sure that 8 bytes are there.
TkyxRIFFChunkHeader HeaderRead(const void* APHeader) {
  TkyxRIFFChunkHeader h;
  std::memcpy(&h, APHeader, sizeof(h));
  return h;
}

[[noreturn]] void OutOfBoundsRaise() { throw EkyxRIFFChunkInvalidHeader("ChunkHeader.Size is out of bounds"); }

class TListClassInfo final : public TkyxRIFFChunkDataTClassInfo<TkyxRIFFData_LIST> {
public:
  using TkyxRIFFChunkDataTClassInfo<TkyxRIFFData_LIST>::TkyxRIFFChunkDataTClassInfo;
  // The inherited test would demand exactly the 4 bytes of the type id; the chunk size also counts
  // the subchunks after it.
  bool AcceptSize(uint32_t ASize) const override { return ASize >= 4; }
  // Denying a fixed size files the class under key size 0, so one entry serves RIFF chunks of 36
  // and of 36000 bytes alike.
  bool IsFixedSize(uint32_t& ASize) const override {
    ASize = 0;
    return false;
  }
  // ADataSize is the whole chunk, but the payload's constructor cuts DataSize to the 4 bytes of
  // the type id; the rest is what Parse reads as subchunks.
  std::unique_ptr<TkyxRIFFChunkData> Create(const uint8_t* APData, uint32_t ADataSize) const override {
    return std::make_unique<TkyxRIFFChunkData_LIST>(this, APData, ADataSize);
  }
};

class TStubClassInfo final : public TkyxRIFFChunkDataClassInfo {
public:
  using TkyxRIFFChunkDataClassInfo::TkyxRIFFChunkDataClassInfo;
  // The stub keeps the full ADataSize, so Parse finds nothing after it. Its constructor does not
  // ask AcceptSize, which would refuse the 0 of an empty chunk.
  std::unique_ptr<TkyxRIFFChunkData> Create(const uint8_t* APData, uint32_t ADataSize) const override {
    return std::make_unique<TkyxRIFFChunkData_Stub>(this, APData, ADataSize);
  }
};

}  // namespace

TkyxRIFFChunkId TkyxRIFFChunkId::Of(std::string_view AFour) {
  KYX_ASSERT(AFour.size() == 4);
  TkyxRIFFChunkId id;
  std::memcpy(id.ch, AFour.data(), 4);
  return id;
}

// --- Payload classes -------------------------------------------------------------------

bool TkyxRIFFChunkDataClassInfo::InheritsFrom(TkyxRIFFChunkDataClass AClass) const {
  for (TkyxRIFFChunkDataClass c = this; c != nullptr; c = c->Parent())
    if (c == AClass) return true;
  return false;
}

uint32_t TkyxRIFFChunkDataClassInfo::MinSize() const {
  uint32_t size;
  if (IsFixedSize(size)) return size;
  throw EkyxNotImplemented(ClassName() + ".MinSize not implemented");
}

bool TkyxRIFFChunkDataClassInfo::ClassMatch(TkyxRIFFChunkDataClass AClass) const {
  KYX_ASSERT(AClass != nullptr);
  return InheritsFrom(AClass);
}

std::unique_ptr<TkyxRIFFChunkData> TkyxRIFFChunkDataClassInfo::Create(const uint8_t* APData, uint32_t ADataSize) const {
  return std::make_unique<TkyxRIFFChunkData>(this, APData, ADataSize);
}

std::string TkyxRIFFChunkDataClassInfo::DefaultTagName() const {
  static constexpr std::string_view CBase = "TkyxRIFFChunkData";
  std::string s = FClassName;
  if (s.starts_with(CBase)) s.erase(0, CBase.size());
  if (s.starts_with("T<")) {
    s.erase(0, 2);
    if (s.ends_with(">")) s.pop_back();
  }
  // The part up to the dot goes first, as it can hold an underscore itself:
  // kyxRIFF_WAV.TkyxWAV_fact becomes TkyxWAV_fact, then fact. The other order would end with
  // TkyxWAV_fact, too long for a tag.
  if (size_t p = s.find('.'); p != std::string::npos) s.erase(0, p + 1);
  if (size_t p = s.find('_'); p != std::string::npos) s.erase(0, p + 1);
  if (s.starts_with("_")) s.erase(0, 1);
  return s;
}

TkyxRIFFChunkDataClass TkyxRIFFChunkData::StaticClass() {
  static const TkyxRIFFChunkDataClassInfo info("TkyxRIFFChunkData", nullptr);
  return &info;
}

TkyxRIFFChunkDataClass TkyxRIFFChunkData_LIST::StaticClass() {
  // The parent is the record's own class, so a LIST payload also passes DataIs<TkyxRIFFData_LIST>.
  static const TListClassInfo info("TkyxRIFFChunkData_LIST", TkyxRIFFChunkDataT<TkyxRIFFData_LIST>::StaticClass());
  return &info;
}

TkyxRIFFChunkDataClass TkyxRIFFChunkData_Stub::StaticClass() {
  static const TStubClassInfo info("TkyxRIFFChunkData_Stub", TkyxRIFFChunkData::StaticClass());
  return &info;
}

// --- TkyxRIFFChunkDataClassRegistry -------------------------------------------------------

TkyxRIFFChunkId TkyxRIFFChunkDataClassRegistry::TagToChunkId(std::string_view ATag) {
  KYX_ASSERT(!ATag.empty() && ATag.size() <= 4);
  TkyxRIFFChunkId id;
  // Blanks first, then the tag over them: "fmt" becomes "fmt ", the form the id has in the image.
  std::memset(id.ch, ' ', 4);
  std::memcpy(id.ch, ATag.data(), ATag.size());
  return id;
}

void TkyxRIFFChunkDataClassRegistry::Register_(TkyxRIFFChunkDataClass AClass, std::string_view ATag) {
  KYX_ASSERT(AClass != nullptr);
  while (!ATag.empty() && ATag.back() == ' ') ATag.remove_suffix(1);
  const std::string tag = ATag.empty() ? AClass->DefaultTagName() : std::string(ATag);
  uint32_t size = 0;
  if (!AClass->IsFixedSize(size)) size = 0;
  const TkyxRIFFChunkDataClassRegistryKey key{TagToChunkId(tag), size};
  KYX_ASSERT_MSG(FItems.find(key) == FItems.end(), "RIFF chunk data class registered twice");
  FItems.emplace(key, AClass);
}

bool TkyxRIFFChunkDataClassRegistry::Lookup(TkyxRIFFChunkId AChunkId, TkyxRIFFChunkDataClass& AClass) const {
  // Finds classes without a fixed size only; "fmt " in the default registry has none and is not
  // found this way.
  auto it = FItems.find(TkyxRIFFChunkDataClassRegistryKey{AChunkId, 0});
  if (it == FItems.end()) return false;
  AClass = it->second;
  return true;
}

bool TkyxRIFFChunkDataClassRegistry::Lookup(const void* APHeader, TkyxRIFFChunkDataClass& AClass) const {
  KYX_ASSERT(APHeader != nullptr);
  const TkyxRIFFChunkHeader h = HeaderRead(APHeader);
  TkyxRIFFChunkDataClass c;
  // With the default registry, a LIST chunk of size 3 is refused here, has no entry under its size
  // either and becomes a stub in Parse. A "fmt " chunk of size 16 has no size-0 entry and is found
  // by the second search.
  if (Lookup(h.Id, c) && c->AcceptSize(h.Size)) {
    AClass = c;
    return true;
  }
  // Size 0 is the key of the class just refused, not a fixed size.
  if (h.Size == 0) return false;
  auto it = FItems.find(TkyxRIFFChunkDataClassRegistryKey{h.Id, h.Size});
  if (it == FItems.end()) return false;
  AClass = it->second;
  return true;
}

bool TkyxRIFFChunkDataClassRegistry::FindId(TkyxRIFFChunkDataClass AClass, TkyxRIFFChunkId& AChunkId) const {
  for (const auto& [key, cls] : FItems) {
    // The map sorts by FourCC as a number, in which the last character weighs most: the class
    // registered as both "LIST" and "RIFF" yields "RIFF", because F is below T.
    if (cls == AClass || (AClass != nullptr && cls->ClassName() == AClass->ClassName())) {
      AChunkId = key.ChunkId;
      return true;
    }
  }
  return false;
}

void TkyxRIFFChunkDataClassRegistry::ChunkIdNotRegisteredRaise(std::string_view ARecordName) {
  const size_t dot = ARecordName.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? ARecordName : ARecordName.substr(dot + 1);
  throw EkyxNotSupported(Format("Chunk Id for %s is not registered", {name}));
}

// --- TkyxRIFFChunkSubchunks ---------------------------------------------------------------

TkyxRIFFChunkContainer* TkyxRIFFChunkSubchunks::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException("Argument out of range");
  return FItems[size_t(AIndex)].get();
}

int32_t TkyxRIFFChunkSubchunks::IndexOf(const TkyxRIFFChunkContainer* AChunk) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == AChunk) return int32_t(i);
  return -1;
}

void TkyxRIFFChunkSubchunks::Add(std::unique_ptr<TkyxRIFFChunkContainer> AChunk) { FItems.push_back(std::move(AChunk)); }

bool TkyxRIFFChunkSubchunks::Lookup(TkyxRIFFChunkId AChunkId, int32_t& AIndex, int32_t AIndexFrom) const {
  // A negative start counts as 0. AIndex keeps its value when nothing is found; to get the next
  // match, pass AIndex + 1 as the start.
  for (int32_t i = std::max<int32_t>(AIndexFrom, 0); i < Count(); ++i) {
    if (FItems[size_t(i)]->TypeId() == AChunkId) {
      AIndex = i;
      return true;
    }
  }
  return false;
}

// --- TkyxRIFFChunkContainer ---------------------------------------------------------------

const void* TkyxRIFFChunkContainer::ChunkBufferAlign(const void* ABuffer) {
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  // Goes by the memory address, whereas Parse pads by the offset from the image start; the two
  // differ for an image at an odd address.
  return (reinterpret_cast<uintptr_t>(p) & 1u) != 0 ? p + 1 : p;
}

std::unique_ptr<TkyxRIFFChunkContainer> TkyxRIFFChunkContainer::CreateFromBuffer(
    const void* ABuffer, const TkyxRIFFChunkDataClassRegistry* ADataClassRegistry, const void* ABufferEnd) {
  const auto* start = static_cast<const uint8_t*>(ABuffer);
  return Parse(start, ADataClassRegistry, start, static_cast<const uint8_t*>(ABufferEnd), 0);
}

std::unique_ptr<TkyxRIFFChunkContainer> TkyxRIFFChunkContainer::Parse(const uint8_t* ABuffer,
                                                                      const TkyxRIFFChunkDataClassRegistry* ARegistry,
                                                                      const uint8_t* AImageStart,
                                                                      const uint8_t* ABufferEnd, int32_t ADepth) {
  KYX_ASSERT(ARegistry != nullptr);
  KYX_ASSERT(ABuffer != nullptr || ABufferEnd == ABuffer);
  // The root has depth 0, so 64 levels below it are allowed and the next one raises.
  if (ADepth > MaxNestingDepth) throw EkyxRIFFChunkInvalidHeader("RIFF chunks are nested too deeply");
  // Offsets, not pointers, until they are known to lie within the image.
  if (ABufferEnd < ABuffer || size_t(ABufferEnd - ABuffer) < CHeaderSize) OutOfBoundsRaise();
  const uint64_t available = uint64_t(ABufferEnd - ABuffer);
  const TkyxRIFFChunkHeader header = HeaderRead(ABuffer);
  // Pad bytes follow odd offsets from the start of the image, wherever the
  // image lies in memory.
  const uint64_t offset = uint64_t(ABuffer - AImageStart);
  // AEnd counts from this chunk, the parity from the image: a chunk at offset 12 with 3 data bytes
  // ends at 11, which is 23 in the image, so 12 is returned and the next chunk starts at 24.
  const auto padded = [offset](uint64_t AEnd) { return ((offset + AEnd) & 1u) != 0 ? AEnd + 1 : AEnd; };
  // In 32 bits a Size near 0xFFFFFFFF plus 8 would wrap to a small number and pass the test below.
  uint64_t end = CHeaderSize + uint64_t(header.Size);
  if (end > available) OutOfBoundsRaise();
  // A chunk that ends the image may lack its pad byte: common writers leave
  // it out after odd data at the end of a file.
  end = std::min(padded(end), available);

  std::unique_ptr<TkyxRIFFChunkContainer> c(new TkyxRIFFChunkContainer());
  c->FPHeader = ABuffer;
  TkyxRIFFChunkDataClass cls;
  if (!ARegistry->Lookup(ABuffer, cls)) cls = TkyxRIFFChunkData_Stub::StaticClass();
  c->FData = cls->Create(ABuffer + CHeaderSize, header.Size);
  c->FSubchunks = std::make_unique<TkyxRIFFChunkSubchunks>();

  // In a WAV file the type id puts the first subchunk at 8 + 4 = 12; a "fmt " chunk of 16 bytes
  // there moves the position to 12 + 8 + 16 = 36. When the payload covers all the data, the loop
  // is skipped.
  uint64_t at = padded(CHeaderSize + uint64_t(c->FData->DataSize()));
  while (at < end) {
    std::unique_ptr<TkyxRIFFChunkContainer> sub = Parse(ABuffer + at, ARegistry, AImageStart, ABufferEnd, ADepth + 1);
    // Computed before sub is moved away. Each step is at least 8 bytes, so even a run of empty
    // chunks comes to an end.
    const uint64_t next = padded(at + CHeaderSize + uint64_t(sub->Size()));
    c->FSubchunks->Add(std::move(sub));
    at = next;
  }
  return c;
}

TkyxRIFFChunkId TkyxRIFFChunkContainer::TypeId() const { return HeaderRead(FPHeader).Id; }

uint32_t TkyxRIFFChunkContainer::Size() const { return HeaderRead(FPHeader).Size; }

bool TkyxRIFFChunkContainer::PathToChunkContainerGetCheck(const TkyxRIFFChunkContainer* AContainer,
                                                          std::vector<const TkyxRIFFChunkContainer*>& APath) const {
  // A leaf that is not the target leaves before it touches APath.
  if (this != AContainer && FSubchunks->Count() == 0) return false;
  KYX_ASSERT(AContainer != nullptr);
  APath.push_back(this);
  if (this == AContainer) return true;
  for (int32_t i = 0; i < FSubchunks->Count(); ++i)
    if (FSubchunks->ItemGet(i)->PathToChunkContainerGetCheck(AContainer, APath)) return true;
  KYX_ASSERT(!APath.empty() && APath.back() == this);
  // Takes back just this container, so a failed search leaves APath as it was on entry; what the
  // caller had in it stays in front.
  APath.pop_back();
  return false;
}

// --- TkyxRIFFPackage ----------------------------------------------------------------------

TkyxRIFFPackage::TkyxRIFFPackage() = default;

// Defined here because the header only declares TkyxFileMap, and deleting it through the
// unique_ptr needs the full type.
TkyxRIFFPackage::~TkyxRIFFPackage() {
  FRootContainer.reset();
  FFile.reset();
}

const TkyxRIFFChunkDataClassRegistry* TkyxRIFFPackage::DataClassesDefault() {
  // Built once, even when several threads ask first.
  static const std::unique_ptr<TkyxRIFFChunkDataClassRegistry> registry = [] {
    auto r = std::make_unique<TkyxRIFFChunkDataClassRegistry>();
    r->Register_(TkyxRIFFChunkData_LIST::StaticClass(), "");
    r->Register_(TkyxRIFFChunkData_LIST::StaticClass(), "RIFF");
    // Three records share this tag and are told apart by the size in the key. Their default tags
    // would exceed four characters, so the tag is given.
    r->Register<PCMWAVEFORMAT>("fmt");
    r->Register<WAVEFORMATEX>("fmt");
    r->Register<TWaveFormatExtensible>("fmt");
    r->Register<TkyxWAV_fact>("");
    r->Register<TkyxWAV_data>("");
    return r;
  }();
  return registry.get();
}

void TkyxRIFFPackage::Open(const std::string& AFLP) {
  KYX_ASSERT(!FFile);
  FFile = std::make_unique<TkyxFileMap>(AFLP, AFLP, FILE_MAP_READ);
  try {
    // Reading must not leave an empty file behind where there was none.
    FFile->HFile()->OpenModeSet(OPEN_EXISTING);
    // The mapped size becomes the parser's bound, so it is set to the file's size before the view
    // is taken.
    FFile->MapSizeSet(FFile->HFile()->Size());
    const auto* view = static_cast<const uint8_t*>(FFile->Data_());
    try {
      FRootContainer = TkyxRIFFChunkContainer::CreateFromBuffer(view, DataClassesDefault(), view + FFile->MapSize());
    } catch (const EkyxRIFFChunkInvalidHeader&) {
      // Names the file in place of the parser's message. Other exceptions pass unchanged, and the
      // outer handler closes the package for all of them.
      throw EkyxNotSupported(Format("File\r\n  %s\r\nis not valid or unsupported RIFF(WAV) file.", {AFLP}));
    }
  } catch (...) {
    // The containers point into the view, so they go first. With both members empty, Open can be
    // called again.
    FRootContainer.reset();
    FFile.reset();
    throw;
  }
}

void TkyxRIFFPackage::OpenNew(const std::string& AFLP) {
  KYX_ASSERT(!FFile);
  KYX_ASSERT(!FRootContainer);
  // Checked before the map object is made, so an existing file is left alone and FFile stays
  // empty.
  if (FileExists(AFLP)) throw EFCreateError("Specified file already exists.");
  FFile = std::make_unique<TkyxFileMap>(AFLP, AFLP, FILE_MAP_ALL_ACCESS);
  try {
    FFile->MapSizeSet(0);
    // The file exists from here on, not only from its first use.
    FFile->HFile()->HandleGet();
  } catch (...) {
    // Back to the unopened state, so a later call passes the assertions above.
    FFile.reset();
    throw;
  }
}

}  // namespace kyx
