#pragma once
// The capture end of an analysis stream. The media server writes every
// captured buffer of an endpoint's stream into the sink connection
// (TkyxMediaStreamSink_RTA::Write, media-server thread); the sink converts
// each channel into doubles in the connection's temporary buffers and hands
// the unprocessed samples at once to its client's StreamDataProcess.
//
//   class TMyAnalysis : public TkyxMediaStreamSink_RTAClient {
//     void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override;
//   };
//   IRef<IkyxMediaStreamSink2> sink = client->StreamSinkDefaultCreate("Analysis @ Recording");
//
// Write allocates nothing once the buffers and the format are set, and
// answers with result codes only (see Write).

#include <string>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"

namespace kyx {

// The client side: creates sink connections.
class TkyxMediaStreamSink_RTAClient : public TkyxMediaStreamConnection_RTAClient {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_RTAClient, TkyxMediaStreamConnection_RTAClient)
public:
  explicit TkyxMediaStreamSink_RTAClient(TComponent* AOwner);
  ~TkyxMediaStreamSink_RTAClient() override;

  // A new sink connection with that name and this client.
  IRef<IkyxMediaStreamSink2> StreamSinkDefaultCreate(const std::string& AFriendlyName);
  IRef<IkyxMediaStreamConnection> StreamConnectionDefaultCreate(const std::string& AFriendlyName) override;
};

// The connection side: the sink interface of the media server.
class TkyxMediaStreamSink_RTA : public TkyxMediaStreamConnection_RTA, public virtual IkyxMediaStreamSink2 {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_RTA, TkyxMediaStreamConnection_RTA)
public:
  TkyxMediaStreamSink_RTA(const std::string& AFriendlyName, TkyxMediaStreamSink_RTAClient* AClient);
  ~TkyxMediaStreamSink_RTA() override;

  // Results: E_INVALIDARG without header or format; E_ACCESSDENIED without
  // client format, for a buffer with more channels than temporary buffers or
  // one longer than the temporary buffers; 3 while the stream is not active
  // (nothing taken); a failure of the format or of a converter as it is;
  // S_FALSE when the client did not take the samples (lock failed or it
  // raised); E_UNEXPECTED when it left samples; else S_OK. A buffer that
  // does not fit before the end of the temporary buffers is written from
  // their start (samples the client left are dropped).
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override;

  // Success code of Write for a stream that is not active.
  static constexpr HRESULT CkyxSinkWrite_StreamInactive = 3;
};

}  // namespace kyx
