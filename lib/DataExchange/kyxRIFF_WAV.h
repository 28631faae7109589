#pragma once
// The fixed parts of the WAV chunks that the RIFF reader describes beside the
// format records of platform/rtl/MMReg.h.

#include <cstdint>

namespace kyx {

#pragma pack(push, 1)
// The "fact" chunk: the number of frames.
struct TkyxWAV_fact {
  uint32_t dwSampleLength = 0;
};
// The "data" chunk has no fixed part: its payload is the whole chunk.
struct TkyxWAV_data {};
#pragma pack(pop)

static_assert(sizeof(TkyxWAV_fact) == 4);

}  // namespace kyx
