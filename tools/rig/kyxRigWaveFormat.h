#pragma once
// The pin format the test rigs stream in: interleaved 16-bit PCM.

#include <cstdint>

#include "platform/rtl/MMReg.h"

namespace kyx {

// AChannels channels of 16-bit PCM at ARate; one channel sits front centre,
// more take the first speaker positions in order.
inline WAVEFORMATEXTENSIBLE kyxRig_WaveFormatPCM16(uint32_t ARate, uint32_t AChannels) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = uint16_t(AChannels);
  f.Format.nSamplesPerSec = ARate;
  f.Format.nBlockAlign = uint16_t(2 * AChannels);
  f.Format.nAvgBytesPerSec = ARate * f.Format.nBlockAlign;
  f.Format.wBitsPerSample = 16;
  f.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
  f.Samples.wValidBitsPerSample = 16;
  f.dwChannelMask = AChannels == 1 ? 0x4u : (1u << AChannels) - 1;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

}  // namespace kyx
