#pragma once
// kyx-rta-probe's view of the sink: stands between the pin stream processor
// and the endpoint's sink, passes every call on and measures each Write,
// client included, against the period of the buffer it carries.

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/MediaServer/kyxMediaServerCore.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxRTAProbeSink : public TInterfacedObject, public virtual IkyxMediaStreamSink2 {
public:
  // ARate: the stream's sample rate, which gives a buffer's period.
  TkyxRTAProbeSink(const IRef<IkyxMediaStreamSink2>& ATarget, uint32_t ARate) : FTarget(ATarget), FRate(ARate) {}

  std::string FriendlyNameGet() override { return FTarget->FriendlyNameGet(); }
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override {
    FTarget->BuffersInitializedNotify(ATotalSizeInBytes, APartCount);
  }
  void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
             const IRef<IkyxMediaFormat>& ABufferFormatDefault) override {
    FTarget->Reset(AStateFrom, AStateTo, ABufferFormatDefault);
  }
  void SampleRateChanged(uint32_t ASampleRateNew) override { FTarget->SampleRateChanged(ASampleRateNew); }
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) override {
    return FTarget->StreamFormatDefaultSet(ABufferFormat);
  }
  // Media-server thread.
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override;

  // Writes that failed or whose samples the client did not take (S_FALSE).
  int64_t ErrorCountGet() const { return FErrors.load(std::memory_order_acquire); }
  // The largest time of one Write divided by its buffer's period.
  double CostShareMaxGet() const { return FCostShareMax.load(std::memory_order_acquire); }

private:
  IRef<IkyxMediaStreamSink2> FTarget;
  uint32_t FRate;
  std::atomic<int64_t> FErrors{0};
  std::atomic<double> FCostShareMax{0};
};

}  // namespace kyx
