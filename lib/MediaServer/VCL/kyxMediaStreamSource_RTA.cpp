/*
 * Turns the doubles a client renders for each channel into one buffer in the stream's sample
 * format. Read checks the header, sets the format and advances the stream position before it asks
 * HasData, and a client without data gives a silent buffer. Otherwise it reserves room in the
 * temporary buffers, lets ClientDataProcess fill it and converts the frames that were produced.
 * The write and process positions outlive the call, and the room is won back once they meet again.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA.h"

#include <limits>

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStreamSource_RTAClient) {}
KYX_IMPLEMENT_CLASS(TkyxMediaStreamSource_RTA) {}

// --- TkyxMediaStreamSource_RTAClient -----------------------------------------------------

TkyxMediaStreamSource_RTAClient::TkyxMediaStreamSource_RTAClient(TComponent* AOwner)
    : TkyxMediaStreamConnection_RTAClient(AOwner) {}

TkyxMediaStreamSource_RTAClient::~TkyxMediaStreamSource_RTAClient() = default;

bool TkyxMediaStreamSource_RTAClient::HasDataGet() { return false; }

IRef<IkyxMediaStreamSource2> TkyxMediaStreamSource_RTAClient::StreamSourceDefaultCreate(
    const std::string& AFriendlyName) {
  return IRef<IkyxMediaStreamSource2>(kyx::Create<TkyxMediaStreamSource_RTA>(AFriendlyName, this));
}

IRef<IkyxMediaStreamConnection> TkyxMediaStreamSource_RTAClient::StreamConnectionDefaultCreate(
    const std::string& AFriendlyName) {
  return StreamSourceDefaultCreate(AFriendlyName);
}

// --- TkyxMediaStreamSource_RTA -----------------------------------------------------------

TkyxMediaStreamSource_RTA::TkyxMediaStreamSource_RTA(const std::string& AFriendlyName,
                                                     TkyxMediaStreamSource_RTAClient* AClient)
    : TkyxMediaStreamConnection_RTA(AFriendlyName, AClient) {}

TkyxMediaStreamSource_RTA::~TkyxMediaStreamSource_RTA() = default;

bool TkyxMediaStreamSource_RTA::HasData() {
  if (!StreamActiveCheck()) return false;
  // The client is asked under its lock, so the unlock must follow on the normal and the exception
  // path. A refused lock returns here and is not unlocked.
  if (!ClientLock()) return false;
  bool result = false;
  try {
    auto* client = dynamic_cast<TkyxMediaStreamSource_RTAClient*>(ClientGet());
    result = client != nullptr && client->HasDataGet();
  } catch (...) {
    ClientUnlock();
    throw;
  }
  ClientUnlock();
  return result;
}

HRESULT TkyxMediaStreamSource_RTA::SilenceWrite(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer,
                                                size_t& ABytesRead) {
  // The format writes the silence, since its silent sample need not be a zero byte. ABytesRead is
  // set after that succeeded.
  const HRESULT result =
      (*APHeader->PBufferFormat)->ZeroBuffer(ABuffer, static_cast<uint32_t>(APHeader->BufferSizeInBytes));
  if (FAILED(result)) return result;
  ABytesRead = static_cast<size_t>(APHeader->BufferSizeInBytes);
  return S_FALSE;
}

HRESULT TkyxMediaStreamSource_RTA::Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer,
                                        size_t& ABytesRead) {
  if (APHeader == nullptr || APHeader->PBufferFormat == nullptr || !*APHeader->PBufferFormat) return E_INVALIDARG;
  if (!StreamActiveCheck()) {
    ABytesRead = 0;
    return CkyxSourceRead_StreamInactive;
  }
  // Byte counts are 32-bit quantities for the formats; a larger buffer
  // would be filled only in part.
  if (APHeader->BufferSizeInBytes > std::numeric_limits<uint32_t>::max()) return E_INVALIDARG;
  const IRef<IkyxMediaFormat>& format = *APHeader->PBufferFormat;
  const uint32_t bytes = static_cast<uint32_t>(APHeader->BufferSizeInBytes);
  uint32_t frames = 0;
  HRESULT result = format->FrameCountCalculate(bytes, frames);
  if (FAILED(result)) return result;
  result = StreamFormatDefaultSet(format);
  if (FAILED(result)) return result;
  // Advanced before the client is asked, so that silent buffers count in the stream position too.
  PositionAdvance(frames);

  if (!HasData()) return SilenceWrite(APHeader, ABuffer, ABytesRead);

  // Equal positions mean that no samples are waiting, so both go back to 0 and the block gets the
  // whole room up to the end position.
  if (FBuffersTemp_SamplePositionToWrite == FBuffersTemp_SamplePositionToProcess) {
    FBuffersTemp_SamplePositionToWrite = 0;
    FBuffersTemp_SamplePositionToProcess = 0;
  }
  if (FBuffersTemp_SamplePositionToWrite + static_cast<intptr_t>(frames) > FBuffersTemp_SamplePositionEOB)
    return E_ACCESSDENIED;
  FBuffersTemp_SamplePositionToWrite += static_cast<intptr_t>(frames);
  const intptr_t start = FBuffersTemp_SamplePositionToProcess;

  if (!ClientDataProcess(APHeader->Position)) {
    // The block stays unproduced: the write position goes back with it.
    FBuffersTemp_SamplePositionToWrite -= static_cast<intptr_t>(frames);
    FBuffersTemp_SamplePositionToProcess = start;
    return SilenceWrite(APHeader, ABuffer, ABytesRead);
  }

  // When 480 frames are asked for from position 0 and the client gives 300, produced is 300 and
  // unproduced 180. The write position falls from 480 to 300, meets the process position, and the
  // next Read starts at 0 again.
  const intptr_t produced = FBuffersTemp_SamplePositionToProcess - start;
  // What the client did not produce leaves the temporary buffers again, on
  // every path, so that their room does not shrink with each short block.
  const intptr_t unproduced = static_cast<intptr_t>(frames) - produced;
  FBuffersTemp_SamplePositionToWrite -= unproduced;
  if (produced == 0) {
    ABytesRead = 0;
    return S_OK;
  }
  uint32_t producedBytes = 0;
  uint32_t producedClientBytes = 0;
  result = format->BufferSizeCalculate(static_cast<uint32_t>(produced), producedBytes);
  if (FAILED(result)) return result;
  result = FMediaFormat_Client->BufferSizeCalculate(static_cast<uint32_t>(produced), producedClientBytes);
  if (FAILED(result)) return result;
  const size_t channels = format->ChannelCountGet();
  // Each converter gets its own channel's samples but the same ABuffer and full byte size. The
  // shortest of the three counts bounds the loop, and a channel without a converter is passed
  // over.
  for (size_t i = 0; i < channels && i < FMediaFormatConverters.size() && i < FBuffersTemp.size(); ++i) {
    const IRef<IkyxMediaFormatConverter>& converter = FMediaFormatConverters[i];
    if (!converter) continue;
    result = converter->Convert(FBuffersTemp[i].data() + start, producedClientBytes, ABuffer, producedBytes);
    if (FAILED(result)) break;
  }
  ABytesRead = producedBytes;
  return result;
}

}  // namespace kyx
