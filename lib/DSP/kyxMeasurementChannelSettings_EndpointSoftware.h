#pragma once
// The wave-format update commands of the software endpoint: each lives for
// one setter or update call. Execute reads the pin I/O's current format,
// lets the command build the requested one (WaveFormatCompose), sets it on
// the pin I/O (WaveFormatApply), puts the pin back into the state it had
// and announces what changed:
//
//   TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate::Execute(endpoint, 48000);
//
// Creating a command on an endpoint whose pin is not connected raises
// EkyxSonyx_MeasurementHostDevicePinNotConnected.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/MMReg.h"

namespace kyx {

// ERROR_NO_MATCH as a result code: the driver has no match for the format.
inline constexpr HRESULT CkyxHResult_NoMatchForSpecifiedMediaFormat = HRESULT(0x80070491);
// ERROR_NOT_SUPPORTED as a result code.
inline constexpr HRESULT CkyxHResult_NotSupported = HRESULT(0x80070032);

class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase {
public:
  // Takes the pin I/O of the endpoint's KS pin, its state and its format.
  explicit TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase(
      TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint);
  virtual ~TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase();
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase(
      const TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase&) = delete;
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase& operator=(
      const TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase&) = delete;

  // Runs the command (see the header comment).
  void Execute();

  uint16_t ChannelCount() { return ChannelCountGet(); }
  uint32_t ChannelsMask() { return ChannelsMaskGet(); }
  TkyxSampleFormat SampleFormat() { return SampleFormatGet(); }
  TkyxSampleRate__Hz SampleRate__Hz() { return SampleRate__HzGet(); }
  bool FormatUpdated() const { return FFormatUpdated; }
  HRESULT LastResult() const { return FLastResult; }
  const TWaveFormatExtensible& WaveFormatOld() const { return FWaveFormatOld; }

  // Builds the requested format into AWfx (the pin I/O's current format on
  // entry); false when there is nothing to set.
  virtual bool WaveFormatCompose(TWaveFormatExtensible& AWfx) = 0;

  // Fills AWfx; -1 stands for the command's current channel count, rate,
  // sample format (container bits) and, with given container bits, for
  // valid bits equal to them.
  void WaveFormatPrepare(TWaveFormatExtensible& AWfx, int32_t AChannels, int64_t ASampleRate,
                         int32_t ABitsPerSample, int32_t AValidBitsPerSample, bool AExtensible, uint16_t AFormatTag);

protected:
  virtual uint16_t ChannelCountGet();
  virtual uint32_t ChannelsMaskGet();
  virtual TkyxSampleFormat SampleFormatGet();
  virtual TkyxSampleRate__Hz SampleRate__HzGet();
  virtual HRESULT WaveFormatApply(const TWaveFormatExtensible& AWfx);
  virtual void RequestedValueSave();
  virtual HRESULT ResultAdjust(const TWaveFormatExtensible& AWfx, HRESULT AResult);
  virtual void ChangesAnnounce() = 0;

  // Announces a property of the endpoint and remembers that it was told.
  void Announce(const std::string& APropertyName);
  // For a command that keeps the sample encoding (rate, channels): gives
  // AWfx the encoding of the pin's record, so that a float pin stays float.
  void EncodingKeep(TWaveFormatExtensible& AWfx) const;

  TkyxSonyx_MeasurementHostEndpoint_Software* FEndpoint;
  bool FFormatUpdated = false;
  HRESULT FLastResult = S_OK;
  IRef<IkyxKSFilterPinIO> FPinIO;
  TKSSTATE FStateOld = KSSTATE_STOP;
  TWaveFormatExtensible FWaveFormatOld{};
  std::vector<std::string> FAnnounced;
};

// A command with a parameter of type T. Execute (class level) makes the
// command, runs it and frees it in every case.
template <class T, class TSelf>
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd
    : public TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase {
public:
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd(TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint,
                                                                 const T& AParam)
      : TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase(AEndpoint), FParam(AParam) {}

  template <class... TArgs>
  static void Execute(TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint, TArgs&&... AArgs) {
    TSelf cmd(AEndpoint, static_cast<TArgs&&>(AArgs)...);
    cmd.TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::Execute();
  }

  const T& Param() const { return FParam; }

protected:
  T FParam;
};

// Connects an endpoint channel (the parameter) in place of the first
// connected one; the channel count stays.
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel
    : public TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd<
          int32_t, TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel> {
public:
  using TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd::
      TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd;
  bool WaveFormatCompose(TWaveFormatExtensible& AWfx) override;

protected:
  uint32_t ChannelsMaskGet() override;
  void ChangesAnnounce() override;

private:
  bool FChannelsMaskKnown = false;
  uint32_t FChannelsMask = 0;
};

class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate
    : public TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd<
          TkyxSampleRate__Hz, TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate> {
public:
  using TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd::
      TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd;
  bool WaveFormatCompose(TWaveFormatExtensible& AWfx) override;

protected:
  TkyxSampleRate__Hz SampleRate__HzGet() override { return FParam; }
  void RequestedValueSave() override;
  void ChangesAnnounce() override;
};

class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat
    : public TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd<
          TkyxSampleFormat, TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat> {
public:
  using TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd::
      TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd;
  bool WaveFormatCompose(TWaveFormatExtensible& AWfx) override;

protected:
  TkyxSampleFormat SampleFormatGet() override { return FParam; }
  void RequestedValueSave() override;
  void ChangesAnnounce() override;
};

// Sets the channel mask (the parameter) the pin I/O carries.
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig
    : public TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd<
          uint32_t, TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig> {
public:
  using TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd::
      TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd;
  bool WaveFormatCompose(TWaveFormatExtensible& AWfx) override;

protected:
  uint16_t ChannelCountGet() override;
  uint32_t ChannelsMaskGet() override { return FParam; }
  HRESULT WaveFormatApply(const TWaveFormatExtensible& AWfx) override;
  void ChangesAnnounce() override;
};

// Sets channel count and sample format (the parameter), or a channel mask
// and a sample format; a sample format the pin does not take is replaced by
// the compatible one it offers with the fewest unused bits.
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat
    : public TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd<
          TkyxStreamFormat, TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat> {
public:
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat(
      TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint, const TkyxStreamFormat& AParam);
  // AChannelMask must not be 0 (assertion): the channel count is its number
  // of set bits.
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat(
      TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint, TkyxSampleFormat ASampleFormat, uint32_t AChannelMask);
  bool WaveFormatCompose(TWaveFormatExtensible& AWfx) override;

protected:
  uint16_t ChannelCountGet() override { return FParam.Channels; }
  uint32_t ChannelsMaskGet() override;
  TkyxSampleFormat SampleFormatGet() override { return FParam.SampleFormat; }
  void ChangesAnnounce() override;

private:
  uint32_t FChannelsConfig = 0;
  TkyxStreamFormat FFormatOld{};
  TkyxSampleRate__Hz FSampleRateOld__Hz = 0;
};

}  // namespace kyx
