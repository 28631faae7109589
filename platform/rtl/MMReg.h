#pragma once
// The wave-format records of the platform's multimedia and kernel-streaming
// definitions, as devices, drivers and WAV files carry them: packed,
// little-endian, with the field names of the originals. A record read from a
// byte image is copied with memcpy; nothing here depends on the host's
// alignment. Only little-endian hosts are supported (checked below).
//
//   WAVEFORMATEXTENSIBLE wfx{};                 // all zero
//   wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
//   wfx.Samples.wValidBitsPerSample = 24;
//   wfx.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/rtl/Guid.h"

namespace kyx {

static_assert(std::endian::native == std::endian::little,
              "the wave-format records are read and written in place as little-endian data");

inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The number of bytes that follow WAVEFORMATEX in an extensible record.
inline constexpr uint16_t WAVEFORMATEXTENSIBLE_EXTRA_SIZE = 22;

#pragma pack(push, 1)

struct WAVEFORMAT {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
};

// The 16-byte format chunk of plain PCM WAV files.
struct PCMWAVEFORMAT {
  WAVEFORMAT wf;
  uint16_t wBitsPerSample = 0;
};

struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    uint16_t wValidBitsPerSample = 0;
    uint16_t wSamplesPerBlock;
    uint16_t wReserved;
  } Samples;
  uint32_t dwChannelMask = 0;
  TGUID SubFormat;
};

#pragma pack(pop)

using TWaveFormatExtensible = WAVEFORMATEXTENSIBLE;

static_assert(sizeof(WAVEFORMAT) == 14);
static_assert(sizeof(PCMWAVEFORMAT) == 16);
static_assert(offsetof(PCMWAVEFORMAT, wBitsPerSample) == 14);
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, wFormatTag) == 0);
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == sizeof(WAVEFORMATEX) + WAVEFORMATEXTENSIBLE_EXTRA_SIZE);

// The sub-format identifiers of the extensible record for the three tags the
// system understands: the tag in the first field, the rest shared.
inline constexpr TGUID KSDATAFORMAT_SUBTYPE_PCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr TGUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr TGUID KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF{0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace kyx
