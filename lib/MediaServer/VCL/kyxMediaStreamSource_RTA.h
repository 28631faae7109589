#pragma once
// The render end of an analysis stream. For every buffer that the media
// server has to fill for a render pin, it asks the source connection
// (TkyxMediaStreamSource_RTA, media-server thread) whether its client has
// data, lets the client render the block as one array of doubles per
// channel into the connection's temporary buffers and converts them into the
// stream's sample format. A client with nothing to give gets a silent buffer.
//
//   class TMyStimulus : public TkyxMediaStreamSource_RTAClient {
//     bool HasDataGet() override { return true; }
//     void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override;
//   };
//   IRef<IkyxMediaStreamSource2> source = client->StreamSourceDefaultCreate("Stimulus @ Playback");
//
// HasData and Read allocate nothing once the buffers and the format are set.

#include <string>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"

namespace kyx {

// The client side: creates source connections. This class itself never has
// data, so its connection plays silence.
class TkyxMediaStreamSource_RTAClient : public TkyxMediaStreamConnection_RTAClient {
  KYX_DECLARE_CLASS(TkyxMediaStreamSource_RTAClient, TkyxMediaStreamConnection_RTAClient)
public:
  explicit TkyxMediaStreamSource_RTAClient(TComponent* AOwner);
  ~TkyxMediaStreamSource_RTAClient() override;

  // Media-server thread, under the connection's client lock: whether the
  // client renders the next block. False in this class.
  virtual bool HasDataGet();
  bool HasData() { return HasDataGet(); }

  // A new source connection with that name and this client.
  IRef<IkyxMediaStreamSource2> StreamSourceDefaultCreate(const std::string& AFriendlyName);
  IRef<IkyxMediaStreamConnection> StreamConnectionDefaultCreate(const std::string& AFriendlyName) override;
};

// The connection side: the source interface of the media server.
class TkyxMediaStreamSource_RTA : public TkyxMediaStreamConnection_RTA, public virtual IkyxMediaStreamSource2 {
  KYX_DECLARE_CLASS(TkyxMediaStreamSource_RTA, TkyxMediaStreamConnection_RTA)
public:
  TkyxMediaStreamSource_RTA(const std::string& AFriendlyName, TkyxMediaStreamSource_RTAClient* AClient);
  ~TkyxMediaStreamSource_RTA() override;

  // False unless the stream is paused or running and a source client is
  // attached (and not disconnecting) and has data.
  bool HasData() override;

  // Fills ABuffer for APHeader. Results: E_INVALIDARG without header or
  // format; CkyxSourceRead_StreamInactive (ABytesRead 0) while the stream is
  // not active; a failure of the format's calculations or of the format
  // change as it is; S_FALSE with a silent buffer of the full size when the
  // client has no data, is missing or raised while rendering;
  // E_ACCESSDENIED when the block does not fit the free room of the
  // temporary buffers (nothing written); else the result of the last
  // conversion (the first failing one ends the loop) with ABytesRead the
  // size of the frames the client produced.
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override;

  // Success code of Read for a stream that is not active.
  static constexpr HRESULT CkyxSourceRead_StreamInactive = 3;

private:
  // The whole buffer of APHeader set to silence; ABytesRead its size.
  HRESULT SilenceWrite(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead);
};

}  // namespace kyx
