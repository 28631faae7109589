/*
 * Takes captured buffers from the media server and passes them to an analysis client. The client
 * class creates the sinks and gives itself to them as their client. Write checks a buffer,
 * converts it channel by channel behind the current write position, and only then moves the
 * positions and calls ClientDataProcess. The samples between the process and write positions are
 * those the client has yet to take.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"

#include <limits>

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_RTAClient) {}
KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_RTA) {}

// --- TkyxMediaStreamSink_RTAClient -----------------------------------------------------

TkyxMediaStreamSink_RTAClient::TkyxMediaStreamSink_RTAClient(TComponent* AOwner)
    : TkyxMediaStreamConnection_RTAClient(AOwner) {}

TkyxMediaStreamSink_RTAClient::~TkyxMediaStreamSink_RTAClient() = default;

IRef<IkyxMediaStreamSink2> TkyxMediaStreamSink_RTAClient::StreamSinkDefaultCreate(const std::string& AFriendlyName) {
  return IRef<IkyxMediaStreamSink2>(kyx::Create<TkyxMediaStreamSink_RTA>(AFriendlyName, this));
}

IRef<IkyxMediaStreamConnection> TkyxMediaStreamSink_RTAClient::StreamConnectionDefaultCreate(
    const std::string& AFriendlyName) {
  // Code that creates connections through the base class therefore gets a sink too.
  return StreamSinkDefaultCreate(AFriendlyName);
}

// --- TkyxMediaStreamSink_RTA -----------------------------------------------------------

TkyxMediaStreamSink_RTA::TkyxMediaStreamSink_RTA(const std::string& AFriendlyName,
                                                 TkyxMediaStreamSink_RTAClient* AClient)
    : TkyxMediaStreamConnection_RTA(AFriendlyName, AClient) {}

TkyxMediaStreamSink_RTA::~TkyxMediaStreamSink_RTA() = default;

HRESULT TkyxMediaStreamSink_RTA::Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) {
  if (APHeader == nullptr || APHeader->PBufferFormat == nullptr || !*APHeader->PBufferFormat) return E_INVALIDARG;
  if (!FMediaFormat_Client) return E_ACCESSDENIED;
  // Tested with FAILED, this answer does not count as an error.
  if (!StreamActiveCheck()) return CkyxSinkWrite_StreamInactive;
  // Byte counts are 32-bit quantities for the formats; a larger buffer
  // would be cut short silently.
  if (APHeader->BufferSizeInBytes > std::numeric_limits<uint32_t>::max()) return E_INVALIDARG;
  const IRef<IkyxMediaFormat>& format = *APHeader->PBufferFormat;
  const uint32_t bytes = static_cast<uint32_t>(APHeader->BufferSizeInBytes);
  uint32_t frames = 0;
  HRESULT result = format->FrameCountCalculate(bytes, frames);
  if (FAILED(result)) return result;
  result = StreamFormatDefaultSet(format);
  if (FAILED(result)) return result;
  uint32_t clientBytes = 0;
  result = FMediaFormat_Client->BufferSizeCalculate(frames, clientBytes);
  if (FAILED(result)) return result;

  // Only channels that have a temporary buffer can be written.
  const size_t channels = format->ChannelCountGet();
  if (channels > FBuffersTemp.size()) return E_ACCESSDENIED;
  // Such a buffer would not fit even from the front, so the wrap below could not help.
  if (static_cast<intptr_t>(frames) > FBuffersTemp_SamplePositionEOB) return E_ACCESSDENIED;
  // A buffer that does not fit before the end starts again at the front;
  // what the client left behind is dropped, as at a regular wrap.
  intptr_t writePosition = FBuffersTemp_SamplePositionToWrite;
  // With an end at 1000 and a write position of 900, 100 frames still fit exactly, while 200 would
  // reach 1100 and start at 0.
  const bool wrapped = writePosition + static_cast<intptr_t>(frames) > FBuffersTemp_SamplePositionEOB;
  if (wrapped) writePosition = 0;

  for (size_t i = 0; i < channels && i < FMediaFormatConverters.size(); ++i) {
    const IRef<IkyxMediaFormatConverter>& converter = FMediaFormatConverters[i];
    if (!converter) continue;
    // The position members are still unchanged here, so after a failure the next Write starts from
    // the same place.
    result = converter->Convert(ABuffer, bytes, FBuffersTemp[i].data() + writePosition, clientBytes);
    if (FAILED(result)) return result;
  }

  PositionAdvance(frames);
  // Must move with the write position, or the process position would lie beyond the new samples.
  if (wrapped) FBuffersTemp_SamplePositionToProcess = 0;
  FBuffersTemp_SamplePositionToWrite = writePosition + static_cast<intptr_t>(frames);

  if (!ClientDataProcess(APHeader->Position))
    result = S_FALSE;
  else if (FBuffersTemp_SamplePositionToWrite != FBuffersTemp_SamplePositionToProcess)
    result = E_UNEXPECTED;

  // Comes after the result is settled: resetting both positions makes them equal and would hide
  // samples the client left behind.
  if (FBuffersTemp_SamplePositionToWrite >= FBuffersTemp_SamplePositionEOB) {
    FBuffersTemp_SamplePositionToWrite = 0;
    FBuffersTemp_SamplePositionToProcess = 0;
  }
  return result;
}

}  // namespace kyx
