#pragma once
// A reader of RIFF images (WAV files or WAV data in memory) into trees of
// chunk containers that point into the image without copying it. A registry
// chooses, by chunk id and size, the payload class that describes a chunk's
// data; the payload tells where the chunk's subchunks begin ("RIFF" and
// "LIST" after their type id; other chunks have none). The image must outlive
// the tree. A damaged image raises EkyxRIFFChunkInvalidHeader.
//
//   std::unique_ptr<TkyxRIFFChunkContainer> root(TkyxRIFFChunkContainer::CreateFromBuffer(
//       image, TkyxRIFFPackage::DataClassesDefault(), image + size));
//   int32_t i;
//   if (root->Subchunks()->Lookup<PCMWAVEFORMAT>(i, 0))
//     PCMWAVEFORMAT f = root->Subchunks()->ItemGet(i)->Data()->DataGet<PCMWAVEFORMAT>();
//
// Registering and parsing are single-threaded; a finished tree is only read.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "lib/DataExchange/kyxRIFF_WAV.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/Object.h"

namespace kyx {

class TkyxFileMap;

KYX_EXCEPTION_CLASS(EkyxRIFFChunkInvalidHeader, Exception);

#pragma pack(push, 1)
// Four ASCII characters, the first at the lowest address; FourCC reads them
// as a little-endian number.
union TkyxRIFFChunkId {
  char ch[4];
  uint32_t FourCC;

  bool operator==(const TkyxRIFFChunkId& A) const { return FourCC == A.FourCC; }
  std::string ToString() const { return std::string(ch, 4); }
  static TkyxRIFFChunkId Of(std::string_view AFour);
};

struct TkyxRIFFChunkHeader {
  TkyxRIFFChunkId Id;
  uint32_t Size;
};

struct TkyxRIFFChunkDataClassRegistryKey {
  TkyxRIFFChunkId ChunkId;
  uint32_t DefinedSize;

  bool operator<(const TkyxRIFFChunkDataClassRegistryKey& A) const {
    return ChunkId.FourCC != A.ChunkId.FourCC ? ChunkId.FourCC < A.ChunkId.FourCC : DefinedSize < A.DefinedSize;
  }
};

// The type id that starts the data of a "RIFF" or "LIST" chunk.
struct TkyxRIFFData_LIST {
  TkyxRIFFChunkId Id;
};
#pragma pack(pop)

static_assert(sizeof(TkyxRIFFChunkId) == 4);
static_assert(sizeof(TkyxRIFFChunkHeader) == 8);
static_assert(sizeof(TkyxRIFFData_LIST) == 4);

// The qualified name of a payload record, from which the payload class's
// name and default tag derive.
template <class T>
struct TkyxRIFFRecordName;
template <> struct TkyxRIFFRecordName<TkyxRIFFData_LIST> { static constexpr const char* Value = "kyxRIFFCore.TkyxRIFFData_LIST"; };
template <> struct TkyxRIFFRecordName<PCMWAVEFORMAT> { static constexpr const char* Value = "MMReg.PCMWAVEFORMAT"; };
template <> struct TkyxRIFFRecordName<WAVEFORMATEX> { static constexpr const char* Value = "MMReg.WAVEFORMATEX"; };
template <> struct TkyxRIFFRecordName<WAVEFORMATEXTENSIBLE> { static constexpr const char* Value = "MMReg.TWaveFormatExtensible"; };
template <> struct TkyxRIFFRecordName<TkyxWAV_fact> { static constexpr const char* Value = "kyxRIFF_WAV.TkyxWAV_fact"; };
template <> struct TkyxRIFFRecordName<TkyxWAV_data> { static constexpr const char* Value = "kyxRIFF_WAV.TkyxWAV_data"; };

// The fixed size of a payload record; 0 for a record without fixed part.
template <class T>
constexpr uint32_t RIFFRecordSizeOf() {
  return std::is_empty_v<T> ? 0 : uint32_t(sizeof(T));
}

class TkyxRIFFChunkData;
class TkyxRIFFChunkDataClassInfo;
using TkyxRIFFChunkDataClass = const TkyxRIFFChunkDataClassInfo*;

// What a payload class knows before it has an object: the sizes it accepts
// and how it makes its payload objects.
class TkyxRIFFChunkDataClassInfo {
public:
  TkyxRIFFChunkDataClassInfo(std::string AClassName, TkyxRIFFChunkDataClass AParent)
      : FClassName(std::move(AClassName)), FParent(AParent) {}
  virtual ~TkyxRIFFChunkDataClassInfo() = default;
  TkyxRIFFChunkDataClassInfo(const TkyxRIFFChunkDataClassInfo&) = delete;
  TkyxRIFFChunkDataClassInfo& operator=(const TkyxRIFFChunkDataClassInfo&) = delete;

  const std::string& ClassName() const { return FClassName; }
  TkyxRIFFChunkDataClass Parent() const { return FParent; }
  bool InheritsFrom(TkyxRIFFChunkDataClass AClass) const;

  // Here: ASize > 0.
  virtual bool AcceptSize(uint32_t ASize) const { return ASize > 0; }
  // Here: false.
  virtual bool IsFixedSize(uint32_t& ASize) const { return false; }
  // The fixed size; a class without one raises EkyxNotImplemented.
  uint32_t MinSize() const;
  // This class is AClass (which must be given) or inherits from it.
  virtual bool ClassMatch(TkyxRIFFChunkDataClass AClass) const;
  // Here: false.
  virtual bool DataTypeMatch(const std::type_info* ATypeInfo) const { return false; }
  virtual std::unique_ptr<TkyxRIFFChunkData> Create(const uint8_t* APData, uint32_t ADataSize) const;
  // The tag derived from the class name: "LIST", "fact", "data".
  std::string DefaultTagName() const;

private:
  std::string FClassName;
  TkyxRIFFChunkDataClass FParent;
};

// The payload of one chunk: where its data lie and how many of its bytes the
// payload covers (subchunks begin after them). It never owns the bytes.
class TkyxRIFFChunkData : public TObject {
public:
  TkyxRIFFChunkData(TkyxRIFFChunkDataClass AClass, const uint8_t* APData, uint32_t ADataSize)
      : FPData(APData), FDataSize(ADataSize), FClass(AClass) {}

  static TkyxRIFFChunkDataClass StaticClass();
  TkyxRIFFChunkDataClass ChunkClass() const { return FClass; }
  const uint8_t* PData() const { return FPData; }
  uint32_t DataSize() const { return FDataSize; }

  bool ClassMatch(TkyxRIFFChunkDataClass AClass) const { return FClass->ClassMatch(AClass); }
  bool DataTypeMatch(const std::type_info* ATypeInfo) const { return FClass->DataTypeMatch(ATypeInfo); }

  // The payload covers a record T.
  template <class T>
  bool DataIs() const;
  // A copy of the record T at PData; DataIs<T> must hold (assertion).
  template <class T>
  T DataGet() const;

protected:
  const uint8_t* FPData;
  uint32_t FDataSize;
  TkyxRIFFChunkDataClass FClass;
};

template <class T>
class TkyxRIFFChunkDataT;

template <class T>
class TkyxRIFFChunkDataTClassInfo : public TkyxRIFFChunkDataClassInfo {
public:
  static constexpr uint32_t S = RIFFRecordSizeOf<T>();
  using TkyxRIFFChunkDataClassInfo::TkyxRIFFChunkDataClassInfo;

  bool AcceptSize(uint32_t ASize) const override { return S > 0 ? ASize == S : true; }
  bool IsFixedSize(uint32_t& ASize) const override {
    ASize = S;
    return S > 0;
  }
  bool ClassMatch(TkyxRIFFChunkDataClass AClass) const override {
    return TkyxRIFFChunkDataClassInfo::ClassMatch(AClass) || ClassName() == AClass->ClassName();
  }
  bool DataTypeMatch(const std::type_info* ATypeInfo) const override {
    return ATypeInfo != nullptr && *ATypeInfo == typeid(T);
  }
  std::unique_ptr<TkyxRIFFChunkData> Create(const uint8_t* APData, uint32_t ADataSize) const override;
};

// The payload described by the record T (fixed size S = size of T, or any
// size for a record without fixed part).
template <class T>
class TkyxRIFFChunkDataT : public TkyxRIFFChunkData {
public:
  TkyxRIFFChunkDataT(TkyxRIFFChunkDataClass AClass, const uint8_t* APData, uint32_t ADataSize)
      : TkyxRIFFChunkData(AClass, APData, ADataSize) {
    KYX_ASSERT(AClass->AcceptSize(ADataSize));
    constexpr uint32_t S = RIFFRecordSizeOf<T>();
    FDataSize = S > 0 ? S : ADataSize;
  }

  static TkyxRIFFChunkDataClass StaticClass() {
    static const TkyxRIFFChunkDataTClassInfo<T> info(
        std::string("TkyxRIFFChunkDataT<") + TkyxRIFFRecordName<T>::Value + ">", TkyxRIFFChunkData::StaticClass());
    return &info;
  }

  // The payload covers a T whose bytes equal AData.
  bool Match(const T& AData) const {
    constexpr uint32_t S = RIFFRecordSizeOf<T>();
    return FDataSize >= S && std::memcmp(FPData, &AData, S) == 0;
  }
};

template <class T>
std::unique_ptr<TkyxRIFFChunkData> TkyxRIFFChunkDataTClassInfo<T>::Create(const uint8_t* APData,
                                                                          uint32_t ADataSize) const {
  return std::make_unique<TkyxRIFFChunkDataT<T>>(this, APData, ADataSize);
}

// The payload of "RIFF" and "LIST": the 4-byte type id; subchunks follow it.
class TkyxRIFFChunkData_LIST : public TkyxRIFFChunkDataT<TkyxRIFFData_LIST> {
public:
  using TkyxRIFFChunkDataT<TkyxRIFFData_LIST>::TkyxRIFFChunkDataT;
  static TkyxRIFFChunkDataClass StaticClass();
};

// The payload of every chunk no class is registered for: the whole data, no
// subchunks. An unregistered chunk of size 0 gets an empty stub, since RIFF
// allows empty chunks.
class TkyxRIFFChunkData_Stub : public TkyxRIFFChunkData {
public:
  using TkyxRIFFChunkData::TkyxRIFFChunkData;
  static TkyxRIFFChunkDataClass StaticClass();
};

template <class T>
bool TkyxRIFFChunkData::DataIs() const {
  return FDataSize >= RIFFRecordSizeOf<T>() &&
         (ClassMatch(TkyxRIFFChunkDataT<T>::StaticClass()) || DataTypeMatch(&typeid(T)));
}

template <class T>
T TkyxRIFFChunkData::DataGet() const {
  KYX_ASSERT(DataIs<T>());
  T result{};
  std::memcpy(static_cast<void*>(&result), FPData, RIFFRecordSizeOf<T>());
  return result;
}

// Payload classes by (chunk id, fixed size or 0).
class TkyxRIFFChunkDataClassRegistry : public TObject {
public:
  // The tag's 1 to 4 characters (assertion) padded with blanks.
  static TkyxRIFFChunkId TagToChunkId(std::string_view ATag);

  // The tag (trailing blanks removed, or the class's default tag) and the
  // class's fixed size make the key; registering a key twice fails an
  // assertion.
  void Register_(TkyxRIFFChunkDataClass AClass, std::string_view ATag);
  template <class T>
  void Register(std::string_view ATag) {
    Register_(TkyxRIFFChunkDataT<T>::StaticClass(), ATag);
  }

  // The class of (AChunkId, 0).
  bool Lookup(TkyxRIFFChunkId AChunkId, TkyxRIFFChunkDataClass& AClass) const;
  // The class of (id, 0) when it accepts the header's size, else that of
  // (id, size).
  bool Lookup(const void* APHeader, TkyxRIFFChunkDataClass& AClass) const;
  // The chunk id of the first entry whose class is AClass or has its name.
  bool FindId(TkyxRIFFChunkDataClass AClass, TkyxRIFFChunkId& AChunkId) const;
  // Raises EkyxNotSupported "Chunk Id for %s is not registered".
  template <class T>
  TkyxRIFFChunkId ChunkIdOf() const {
    TkyxRIFFChunkId id;
    if (!FindId(TkyxRIFFChunkDataT<T>::StaticClass(), id)) ChunkIdNotRegisteredRaise(TkyxRIFFRecordName<T>::Value);
    return id;
  }

private:
  [[noreturn]] static void ChunkIdNotRegisteredRaise(std::string_view ARecordName);

  std::map<TkyxRIFFChunkDataClassRegistryKey, TkyxRIFFChunkDataClass> FItems;
};

class TkyxRIFFChunkContainer;

// The subchunks of a container, in image order; owns them.
class TkyxRIFFChunkSubchunks : public TObject {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  // An index outside 0..Count-1 raises EArgumentOutOfRangeException.
  TkyxRIFFChunkContainer* ItemGet(int32_t AIndex) const;
  int32_t IndexOf(const TkyxRIFFChunkContainer* AChunk) const;
  void Add(std::unique_ptr<TkyxRIFFChunkContainer> AChunk);
  // The first subchunk at AIndexFrom or later with the id.
  bool Lookup(TkyxRIFFChunkId AChunkId, int32_t& AIndex, int32_t AIndexFrom) const;
  // The same for the chunk id the default registry holds for T.
  template <class T>
  bool Lookup(int32_t& AIndex, int32_t AIndexFrom) const;

private:
  std::vector<std::unique_ptr<TkyxRIFFChunkContainer>> FItems;
};

// One chunk of the image: its header, its payload and its subchunks.
class TkyxRIFFChunkContainer : public TObject {
public:
  // Nesting deeper than this is refused as damaged: every level costs stack.
  static constexpr int32_t MaxNestingDepth = 64;

  // Parses the chunk at ABuffer (the start of the image) and its subchunks,
  // every chunk bounded by ABufferEnd (one past the image). Pad bytes follow
  // odd data by the offset from ABuffer; a chunk that ends exactly at the end
  // of the image may lack its pad byte. Raises EkyxRIFFChunkInvalidHeader
  // "ChunkHeader.Size is out of bounds" for a chunk whose data reach beyond
  // the image and "RIFF chunks are nested too deeply" for nesting deeper than
  // MaxNestingDepth; nothing is kept on failure.
  static std::unique_ptr<TkyxRIFFChunkContainer> CreateFromBuffer(const void* ABuffer,
                                                                  const TkyxRIFFChunkDataClassRegistry* ADataClassRegistry,
                                                                  const void* ABufferEnd);
  // ABuffer moved up to an even address.
  static const void* ChunkBufferAlign(const void* ABuffer);

  TkyxRIFFChunkId TypeId() const;
  uint32_t Size() const;
  TkyxRIFFChunkData* Data() const { return FData.get(); }
  TkyxRIFFChunkSubchunks* Subchunks() const { return FSubchunks.get(); }
  const void* PHeader() const { return FPHeader; }

  // Depth-first search for AContainer from this one; on success APath holds
  // the chain from this container down to AContainer.
  bool PathToChunkContainerGetCheck(const TkyxRIFFChunkContainer* AContainer,
                                    std::vector<const TkyxRIFFChunkContainer*>& APath) const;

private:
  TkyxRIFFChunkContainer() = default;
  static std::unique_ptr<TkyxRIFFChunkContainer> Parse(const uint8_t* ABuffer,
                                                       const TkyxRIFFChunkDataClassRegistry* ARegistry,
                                                       const uint8_t* AImageStart, const uint8_t* ABufferEnd,
                                                       int32_t ADepth);

  const uint8_t* FPHeader = nullptr;
  std::unique_ptr<TkyxRIFFChunkData> FData;
  std::unique_ptr<TkyxRIFFChunkSubchunks> FSubchunks;
};

// A RIFF file read through a memory-mapped view.
class TkyxRIFFPackage : public TObject {
public:
  TkyxRIFFPackage();
  // The tree first, then the file.
  ~TkyxRIFFPackage() override;

  // The registry shared by the program, with the WAV payloads.
  static const TkyxRIFFChunkDataClassRegistry* DataClassesDefault();

  // Maps the existing file AFLP read-only and parses it. A damaged file
  // raises EkyxNotSupported "File\r\n  <name>\r\nis not valid or unsupported
  // RIFF(WAV) file."; the package is then closed again.
  void Open(const std::string& AFLP);
  // Creates AFLP for writing; an existing file raises EFCreateError
  // "Specified file already exists.". Nothing is parsed.
  void OpenNew(const std::string& AFLP);

  TkyxRIFFChunkContainer* RootContainer() const { return FRootContainer.get(); }
  TkyxFileMap* File() const { return FFile.get(); }

private:
  std::unique_ptr<TkyxFileMap> FFile;
  std::unique_ptr<TkyxRIFFChunkContainer> FRootContainer;
};

template <class T>
bool TkyxRIFFChunkSubchunks::Lookup(int32_t& AIndex, int32_t AIndexFrom) const {
  return Lookup(TkyxRIFFPackage::DataClassesDefault()->ChunkIdOf<T>(), AIndex, AIndexFrom);
}

}  // namespace kyx
