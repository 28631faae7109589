/*
 * Keeps a host endpoint's sample rate, sample format and channel mask in step with the wave format
 * of the pin it is associated with. Getters read through to the pin while the endpoint is ready
 * and otherwise return the last saved value. Setters and the StreamFormatUpdate methods run a
 * command, which composes a wave format from the pin's present one, applies it with notifications
 * locked, restores the streaming state and then tells what changed. Changes the pin announces by
 * itself arrive through AssociatedPinChanged. The list of connected channels is derived from
 * FPinIOChannelConfig and has to be rebuilt whenever that mask or the endpoint's own channels
 * change.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointSoftware.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksUser.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/Variant.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostEndpoint_Software) {
  using T = TkyxSonyx_MeasurementHostEndpoint_Software;
  // These names are also the ones StorageLoad reads and PropertyUpdate announces, so a rename has
  // to be made in all of those places.
  b.Prop("_PinIOChannelConfig", &T::_PinIOChannelConfigGet, &T::_PinIOChannelConfigSet);
  b.Prop("SampleFormat", &T::SampleFormat_WordGet, &T::SampleFormat_WordSet);
  b.Prop("SampleRate__Hz", &T::SampleRate__HzGet, &T::SampleRate__HzSet);
}

namespace {

// The lowest ACount channel flags (all of them from 32 on, none below 1).
uint32_t swEndpoint_LowestBits(int64_t ACount) {
  // For 6 channels the result is (1 << 6) - 1 = 0x3F. The bounds are tested first because shifting
  // by a negative count, or by 64 and more, is undefined.
  if (ACount <= 0) return 0;
  if (ACount >= 32) return 0xFFFFFFFFu;
  return static_cast<uint32_t>((uint64_t(1) << ACount) - 1);
}

// The sample format a record describes: the valid bits only for an
// extensible record.
TkyxSampleFormat swEndpoint_SampleFormatOf(const TWaveFormatExtensible& AWfx) {
  const uint16_t bits = AWfx.Format.wBitsPerSample;
  const uint16_t valid = AWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? AWfx.Samples.wValidBitsPerSample : 0;
  TkyxSampleFormat result = TkyxSampleFormat::Empty();
  result.BitsPerSample = static_cast<uint8_t>(bits);
  // Valid bits are capped at the container: a record claiming 24 valid bits in 16 yields 16. A
  // plain record yields 0, which the commands read as "no valid bits stated".
  result.ValidBits = static_cast<uint8_t>(std::min(valid, bits));
  return result;
}

// A value kept in a string list's object slot.
TObject* swEndpoint_ObjectOf(uint32_t AValue) { return reinterpret_cast<TObject*>(static_cast<uintptr_t>(AValue)); }

}  // namespace

// --- The endpoint -----------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostEndpoint_Software::TkyxSonyx_MeasurementHostEndpoint_Software() = default;

TkyxSonyx_MeasurementHostEndpoint_Software::TkyxSonyx_MeasurementHostEndpoint_Software(
    const TkyxMediaServerEndpointId& AId)
    : TkyxSonyx_MeasurementHostEndpoint(AId) {}

TkyxSonyx_MeasurementHostEndpoint_Software::~TkyxSonyx_MeasurementHostEndpoint_Software() {
  delete FChannelsConnected;
  FChannelsConnected = nullptr;
}

void TkyxSonyx_MeasurementHostEndpoint_Software::AfterConstruction() {
  inherited::AfterConstruction();
  // Reset after the inherited call, so Channels changes counted while the base class completes
  // construction do not influence the first command.
  FNotificationsInvokedCount_Channels = 0;
}

IRef<IkyxKSFilterPinIO> TkyxSonyx_MeasurementHostEndpoint_Software::PinIOGet() const {
  // Having no associated pin raises here, while an empty reference from the pin is passed on.
  // Callers therefore test the result even when they have checked the connection beforehand.
  if (FAssociatedPin == nullptr) throw EkyxSonyx_MeasurementHostDevicePinNotConnected(SmhError_PinNotConnected);
  return FAssociatedPin->KSPinGet()->IOGet();
}

std::vector<int32_t>& TkyxSonyx_MeasurementHostEndpoint_Software::ChannelsConnectedForce() {
  // Created on first use and kept until the destructor. The reference stays good that long, but
  // ChannelsConnectedUpdate clears and refills the contents, so iterators must not be held across
  // it.
  if (FChannelsConnected == nullptr) FChannelsConnected = new std::vector<int32_t>();
  return *FChannelsConnected;
}

uint32_t TkyxSonyx_MeasurementHostEndpoint_Software::PinIOChannelConfigCurrent() {
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return 0;
  // The mask is read from the pin and not from FPinIOChannelConfig, which lets
  // ChannelsConfigChangedNotify compare the two.
  TWaveFormatExtensible wfx = io->WaveFormatGet();
  return TWaveFormatExtensibleHelper(wfx).ChannelMaskGet();
}

// --- Stream format

TkyxSampleRate__Hz TkyxSonyx_MeasurementHostEndpoint_Software::SampleRate__HzGet() {
  // Reading has a side effect: while the endpoint is ready, the saved rate is overwritten with the
  // pin's, without a notification. Once the pin is no longer ready, the last rate seen is
  // returned.
  if (IsReady()) {
    IRef<IkyxKSFilterPinIO> io = PinIOGet();
    if (io) FSampleRateSaved__Hz = io->WaveFormatGet().Format.nSamplesPerSec;
  }
  return FSampleRateSaved__Hz;
}

TkyxSampleFormat TkyxSonyx_MeasurementHostEndpoint_Software::SampleFormatGet() {
  // Works like SampleRate__HzGet: the saved format is refreshed silently from a ready pin and
  // serves as the answer afterwards.
  if (IsReady()) {
    IRef<IkyxKSFilterPinIO> io = PinIOGet();
    if (io) FSampleFormatSaved = swEndpoint_SampleFormatOf(io->WaveFormatGet());
  }
  return FSampleFormatSaved;
}

void TkyxSonyx_MeasurementHostEndpoint_Software::SampleRate__HzSet(TkyxSampleRate__Hz AValue) {
  if (AValue == SampleRate__HzGet()) return;
  // During loading or assigning without a pin, the value is only stored. The command could not
  // run, since its constructor calls PinIOGet, which raises when no pin is associated.
  if (!IsPinConnected() && (State() == kyxposAssigning || State() == kyxposLoading)) {
    PropertyUpdate("SampleRate__Hz", FSampleRateSaved__Hz, AValue);
    return;
  }
  // A rate the pin refuses must not stay behind to override the pin's own
  // rate in the commands that follow.
  const TkyxSampleRate__Hz attemptedBefore = FSampleRateAttempted__Hz;
  // After a success the attempted rate stays set. The commands' SampleRate__HzGet and PinIOStart
  // prefer it to the rate the pin reports.
  FSampleRateAttempted__Hz = AValue;
  try {
    TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate::Execute(this, AValue);
  } catch (...) {
    FSampleRateAttempted__Hz = attemptedBefore;
    throw;
  }
}

void TkyxSonyx_MeasurementHostEndpoint_Software::SampleFormatSet(TkyxSampleFormat AValue) {
  if (AValue == SampleFormatGet()) return;
  if (!IsPinConnected() && (State() == kyxposAssigning || State() == kyxposLoading)) {
    // The format is stored and compared as its packed word, the same form in which StorageLoad
    // reads the property back.
    PropertyUpdate("SampleFormat", FSampleFormatSaved.w, AValue.w);
    return;
  }
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat::Execute(this, AValue);
}

void TkyxSonyx_MeasurementHostEndpoint_Software::_PinIOChannelConfigSet(uint32_t AValue) {
  // Compared with the stored mask, not with the pin's, so this setter, unlike those for rate and
  // format, does not refresh anything before it decides.
  if (AValue == FPinIOChannelConfig) return;
  if (!IsPinConnected() && (State() == kyxposAssigning || State() == kyxposLoading)) {
    PropertyUpdate("_PinIOChannelConfig", FPinIOChannelConfig, AValue);
    return;
  }
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig::Execute(this, AValue);
}

// --- Connected channels

void TkyxSonyx_MeasurementHostEndpoint_Software::ChannelsConnectedUpdate() {
  // A temporary wrapper around the pin's mask lists the speaker positions the pin carries, and
  // each is looked up in the endpoint's channels. With endpoint channels 0x33 and a pin mask of
  // 0x30, the positions 4 and 5 become the channel indexes 2 and 3.
  TkyxChannelsConfigWrapper* carried = Create<TkyxChannelsConfigWrapper>();
  try {
    carried->ConfigSet(FPinIOChannelConfig);
    TkyxChannelsConfigWrapper* channels = Channels_Get();
    const uint32_t config = channels->IsValid() ? channels->Config() : 0;
    // The endpoint's channels are widened to cover the pin's mask before the lookup, so that each
    // carried position has an index. They are not narrowed here: 0x33 with a pin mask of 0x3 stays
    // 0x33.
    if ((FPinIOChannelConfig & ~config) != 0 || !channels->IsValid())
      channels->ConfigSet(config | FPinIOChannelConfig);
    std::vector<int32_t>& connected = ChannelsConnectedForce();
    connected.clear();
    for (int32_t i = 0; i < carried->Count(); ++i) connected.push_back(channels->IndexOf(carried->AbsoluteIndexGet(i)));
  } catch (...) {
    delete carried;
    throw;
  }
  delete carried;
}

int32_t TkyxSonyx_MeasurementHostEndpoint_Software::Channels_ConnectedCountGet() {
  // The initialization comes before the list is read, because ChannelsConnectedForce alone would
  // hand out a newly created, empty list.
  ChannelsInitialize();
  return static_cast<int32_t>(ChannelsConnectedForce().size());
}

bool TkyxSonyx_MeasurementHostEndpoint_Software::ChannelConnectedGet(int32_t AChannelIndex) {
  ChannelsInitialize();
  // The list holds indexes into the endpoint's channels, not channel numbers on the pin;
  // Channels_IOChannelIndexGet converts to the latter.
  const std::vector<int32_t>& connected = ChannelsConnectedForce();
  return std::find(connected.begin(), connected.end(), AChannelIndex) != connected.end();
}

void TkyxSonyx_MeasurementHostEndpoint_Software::ChannelConnect(int32_t AChannelIndex) {
  // A connected channel needs no work. For another one, the command builds a mask with the same
  // number of channels, in which the new channel takes the place of the first connected one.
  if (ChannelConnectedGet(AChannelIndex)) return;
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel::Execute(this, AChannelIndex);
}

uint16_t TkyxSonyx_MeasurementHostEndpoint_Software::Channels_IOChannelIndexGet(int32_t AChannelIndex) {
  KYX_ASSERT(AChannelIndex >= 0 && AChannelIndex < Channels_CountGet());
  // Goes from endpoint index to speaker position to pin index. With endpoint channels 0x33 and a
  // pin mask of 0x30, index 2 is position 4, which is channel 0 on the pin.
  const uint16_t absolute = ChannelMaskAbsoluteIndexOf(ChannelsConfigGet(), static_cast<uint16_t>(AChannelIndex));
  if (absolute == ChannelIndexNone) return ChannelIndexNone;
  return ChannelMaskLocalIndexOf(FPinIOChannelConfig, absolute);
}

// --- Format updates

void TkyxSonyx_MeasurementHostEndpoint_Software::StreamFormatUpdate(uint16_t AChannelCount,
                                                                    TkyxSampleFormat ASampleFormat) {
  KYX_ASSERT(AChannelCount != 0);
  // Nothing is done when the open pin already has this channel count and a matching format. The
  // sample rate is not compared here, so a caller that changes it must see to that itself.
  if (IsIOReady() && AChannelCount == Channels_ConnectedCountGet() && ASampleFormat.Match(SampleFormatGet())) return;
  // The attempted format stays stored after the call. Later commands fall back on it when the
  // pin's old format names no channels or no bits.
  FStreamFormatAttempted = TkyxStreamFormat::Create(AChannelCount, ASampleFormat);
  TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat::Execute(this, FStreamFormatAttempted);
}

void TkyxSonyx_MeasurementHostEndpoint_Software::StreamFormatUpdate2(uint16_t AChannelCount,
                                                                     TkyxSampleFormat ASampleFormat,
                                                                     TkyxSampleRate__Hz ASampleRate__Hz) {
  KYX_ASSERT(ASampleRate__Hz != 0);
  KYX_ASSERT(AChannelCount != 0);
  // An open pin that differs in rate, format or channel count is closed first. This matters when
  // only the rate differs, because StreamFormatUpdate looks at count and format alone and would
  // return early while the pin is still ready.
  if (IsIOReady() && (ASampleRate__Hz != SampleRate__HzGet() || !ASampleFormat.Match(SampleFormatGet()) ||
                      AChannelCount != Channels_ConnectedCountGet())) {
    IRef<IkyxKSFilterPinIO> io = PinIOGet();
    if (io) io->Close();
  }
  const TkyxSampleRate__Hz attemptedBefore = FSampleRateAttempted__Hz;
  // The rate reaches the command through this field, since StreamFormatUpdate takes none. A
  // failure puts the earlier value back, so a refused rate does not steer later updates.
  FSampleRateAttempted__Hz = ASampleRate__Hz;
  try {
    StreamFormatUpdate(AChannelCount, ASampleFormat);
  } catch (...) {
    FSampleRateAttempted__Hz = attemptedBefore;
    throw;
  }
}

void TkyxSonyx_MeasurementHostEndpoint_Software::StreamFormatUpdate3(uint32_t AChannelMask,
                                                                     TkyxSampleFormat ASampleFormat,
                                                                     TkyxSampleRate__Hz ASampleRate__Hz) {
  KYX_ASSERT(ASampleRate__Hz != 0);
  KYX_ASSERT(AChannelMask != 0);
  // The mask itself is compared, not the channel count: going from 0x3 to 0x30 keeps two channels
  // but is still an update.
  if (IsIOReady() && AChannelMask == FPinIOChannelConfig && ASampleFormat.Match(SampleFormatGet()) &&
      ASampleRate__Hz == SampleRate__HzGet())
    return;
  const TkyxSampleRate__Hz attemptedBefore = FSampleRateAttempted__Hz;
  FSampleRateAttempted__Hz = ASampleRate__Hz;
  try {
    TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat::Execute(this, ASampleFormat,
                                                                                       AChannelMask);
  } catch (...) {
    FSampleRateAttempted__Hz = attemptedBefore;
    throw;
  }
}

// --- What the pin takes

bool TkyxSonyx_MeasurementHostEndpoint_Software::SampleRate__Hz_SupportedCheck(TkyxSampleRate__Hz ASampleRate__Hz) {
  // The connection is tested before PinIOGet, which would raise without an associated pin; a query
  // should answer false instead.
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  return io && io->SampleRateAccept(ASampleRate__Hz);
}

bool TkyxSonyx_MeasurementHostEndpoint_Software::StreamFormat_SupportedCheck(TkyxSampleRate__Hz ASampleRate__Hz,
                                                                             TkyxSampleFormat ASampleFormat) {
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  return io && io->SampleFormatAccept(ASampleRate__Hz, 0, ASampleFormat);
}

void TkyxSonyx_MeasurementHostEndpoint_Software::SampleRate__Hz_OptionsGet(TStrings* AList) {
  KYX_ASSERT(AList != nullptr);
  if (!IsPinConnected()) return;
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return;
  // The rate itself sits in the object slot, so the duplicate test works on the number and also
  // covers entries the caller had already put into the list.
  for (const uint32_t rate : io->SampleRateOptionsEnum())
    if (AList->IndexOfObject(swEndpoint_ObjectOf(rate)) < 0)
      AList->AddObject(std::to_string(rate), swEndpoint_ObjectOf(rate));
  const TkyxSampleRate__Hz current = SampleRate__HzGet();
  // An unknown current rate gets an entry of its own with the value 0, so that a selection list
  // has something to show for it.
  if (current == 0 && AList->IndexOfObject(swEndpoint_ObjectOf(current)) < 0)
    AList->AddObject("(n/a)", swEndpoint_ObjectOf(0));
}

void TkyxSonyx_MeasurementHostEndpoint_Software::StreamFormat_OptionsGet(TStrings* AList) {
  KYX_ASSERT(AList != nullptr);
  if (!IsPinConnected()) return;
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return;
  // Each pair of channel count and format gives one entry. Its object slot holds the packed stream
  // format, so a chosen entry can be turned back into a format without parsing its text.
  for (const int32_t count : io->ChannelCountOptionsEnum(0))
    for (const TkyxSampleFormat format : io->SampleFormatOptionsEnum(0, count))
      AList->AddObject(TkyxWaveDataFormat::ToString(format.BitsPerSample, static_cast<uint16_t>(count), format.ValidBits),
                       swEndpoint_ObjectOf(TkyxStreamFormat::Create(static_cast<uint16_t>(count), format).dw));
}

// --- Overrides of the endpoint

uint32_t TkyxSonyx_MeasurementHostEndpoint_Software::ChannelsConfigCalculate() {
  if (!IsPinConnected()) return 0;
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  uint32_t result = 0;
  // The pin is asked for a mask only when it is ready and not a stub. If it names no largest valid
  // mask, the mask in use stands in.
  if (io && IsReady() && io->ModeGet() != kyxksfpiomStub) {
    result = io->ChannelMaskMaxValidGet();
    if (result == 0) result = PinIOChannelConfigCurrent();
  }
  // The result is a union, so no source can take a channel away from another. A pin mask of 0x3,
  // nothing from the base class and a channel count of 6 give 0x3 | 0x3F = 0x3F.
  result |= inherited::ChannelsConfigCalculate();
  if (io) {
    int32_t count = io->ChannelCountMaxValidGet();
    if (count == 0) count = io->ChannelCountMaxGet();
    result |= swEndpoint_LowestBits(count);
  }
  return result;
}

void TkyxSonyx_MeasurementHostEndpoint_Software::ChannelsConfigChangedNotify() {
  // The stored mask is brought up to date first because the rebuild below reads it. The rebuild is
  // needed even if the mask is unchanged, since the indexes also depend on the endpoint's
  // channels.
  if (IsReady()) PropertyUpdate("_PinIOChannelConfig", FPinIOChannelConfig, PinIOChannelConfigCurrent());
  ChannelsConnectedUpdate();
  FNotificationsInvokedCount_Channels = 0;
  inherited::ChannelsConfigChangedNotify();
}

HRESULT TkyxSonyx_MeasurementHostEndpoint_Software::PinIOStart() {
  // With rate, channels and format all known, the base class can start the pin directly. If one is
  // missing, the rest of the method looks for a combination the pin accepts and applies it.
  if (SampleRate__HzGet() != 0 && Channels_ConnectedCountGet() != 0 && SampleFormatGet().w != 0)
    return inherited::PinIOStart();
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return E_ACCESSDENIED;
  HRESULT result = E_UNEXPECTED;
  // The rate is picked in order of preference: the one last attempted, the current one, 48000,
  // 44100, and finally the first the pin offers. A pin that offers none is reported as not
  // supported.
  TkyxSampleRate__Hz rate = FSampleRateAttempted__Hz != 0 ? FSampleRateAttempted__Hz : SampleRate__HzGet();
  if (rate == 0) {
    if (io->SampleRateAccept(48000)) {
      rate = 48000;
    } else if (io->SampleRateAccept(44100)) {
      rate = 44100;
    } else {
      const std::vector<uint32_t> rates = io->SampleRateOptionsEnum();
      if (rates.empty()) return CkyxHResult_NotSupported;
      rate = rates.front();
    }
  }
  std::vector<int32_t> counts = io->ChannelCountOptionsEnum(rate);
  // A rate for which the pin offers no channel counts is given up for the endpoint's current rate,
  // if that is known and different.
  if (counts.empty()) {
    const TkyxSampleRate__Hz current = SampleRate__HzGet();
    if (current != 0 && current != rate) {
      rate = current;
      counts = io->ChannelCountOptionsEnum(rate);
    }
  }
  if (counts.empty()) {
    result = E_INVALIDARG;
  } else {
    for (const int32_t count : counts) {
      const int32_t connected = Channels_ConnectedCountGet();
      // When channels are connected, only their number is tried: with 2 connected, offers of 1 or
      // 6 are passed over. With none connected, each offered count is a candidate.
      if (count != connected && connected != 0) continue;
      for (const TkyxSampleFormat format : io->SampleFormatOptionsEnum(rate, count)) {
        // The format the endpoint knows, in either of its forms.
        const TkyxSampleFormat current = SampleFormatGet();
        if (current.w != 0 && !current.Match(format)) continue;
        try {
          // The attempt runs the whole update command. A refusal arrives as EOleSysError, whose
          // code is kept while the next format is tried; other exceptions leave the method.
          StreamFormatUpdate2(static_cast<uint16_t>(count), format, rate);
          return S_OK;
        } catch (const EOleSysError& e) {
          result = e.ErrorCode();
        }
      }
    }
  }
  // A pin that is valid by now counts as started even though no attempt returned normally.
  // Otherwise the last error is returned, with E_HANDLE in place of a code that does not denote
  // failure.
  if (io->IsValidCheck()) return S_OK;
  return FAILED(result) ? result : E_HANDLE;
}

void TkyxSonyx_MeasurementHostEndpoint_Software::AssociatedPinChanged(TObject* ASender, TObject* AReceiver,
                                                                      TObject* AInitiator,
                                                                      const std::string& APropertyName) {
  inherited::AssociatedPinChanged(ASender, AReceiver, AInitiator, APropertyName);
  // Only changes the associated pin itself started are followed, and of those only changes of its
  // wave format.
  if (FAssociatedPin == nullptr || AInitiator != FAssociatedPin) return;
  if (!TkyxPersistent::PropertyChangeNameCheck(TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of("Format_Wave"),
                                               APropertyName))
    return;
  KYX_ASSERT(IsPinConnected());
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return;
  TWaveFormatExtensible wfx = io->WaveFormatGet();
  // At the end of a probe of many formats, the format the pin announced last
  // while open counts, as it would have counted when heard then; without
  // one, the format a closed pin announces is not taken.
  auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get());
  const bool probeEnd = base != nullptr && base->ProbeEndFormatGet(wfx);
  // A format without a rate, or from a closed pin outside a probe's end, is dropped before
  // anything is stored, so the saved rate, mask and format survive.
  if (wfx.Format.nSamplesPerSec == 0 || (!io->IsValidCheck() && !probeEnd)) return;
  // Always announced, even when the saved rate was the same.
  FSampleRateSaved__Hz = 0;
  PropertyUpdate("SampleRate__Hz", FSampleRateSaved__Hz, wfx.Format.nSamplesPerSec);
  PropertyUpdate("_PinIOChannelConfig", FPinIOChannelConfig, TWaveFormatExtensibleHelper(wfx).ChannelMaskGet());
  // The indexes depend on both masks, so they are rebuilt whenever the two differ, whether or not
  // the pin's mask has just changed.
  if (ChannelsConfigGet() != FPinIOChannelConfig) ChannelsConnectedUpdate();
  PropertyUpdate("SampleFormat", FSampleFormatSaved.w, swEndpoint_SampleFormatOf(wfx).w);
}

void TkyxSonyx_MeasurementHostEndpoint_Software::DoPropertyChanged(TObject* AInitiator,
                                                                   const std::string& APropertyName) {
  const bool own = AInitiator == this;
  bool pinIOChannelConfigChanged = false;
  // The connected list is rebuilt before the inherited call passes the change on, so observers
  // that ask for connected channels see the new ones. Channels is then announced as a consequence,
  // after the mask itself.
  if (own && PropertyChangeNameCheck("_PinIOChannelConfig", APropertyName, true)) {
    ChannelsConnectedUpdate();
    pinIOChannelConfigChanged = true;
  } else if (own && PropertyChangeNameCheck("Channels", APropertyName)) {
    // Counts the endpoint's own Channels changes. The channel commands look at this count to avoid
    // announcing Channels a second time.
    ++FNotificationsInvokedCount_Channels;
  }
  inherited::DoPropertyChanged(AInitiator, APropertyName);
  if (own && APropertyName == "IsReady" && IsReady()) {
    IRef<IkyxKSFilterPinIO> io = PinIOGet();
    // On becoming ready, the pin's rate is taken over through PropertyUpdate, so that a difference
    // from the saved rate is told. SampleRate__HzGet would overwrite the saved rate silently.
    if (io) PropertyUpdate("SampleRate__Hz", FSampleRateSaved__Hz, io->WaveFormatGet().Format.nSamplesPerSec);
  }
  if (pinIOChannelConfigChanged) PropertyChanged(this, "Channels");
}

void TkyxSonyx_MeasurementHostEndpoint_Software::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                             const std::string& AObjectName) {
  inherited::StorageLoad(AStorage, AObjectName);
  const Variant config = AStorage->ReadValue(this, AObjectName, "_PinIOChannelConfig", TypeInfo<uint32_t>(), false);
  // Stored values go straight into the fields, not through the setters, so loading runs no command
  // on a pin. A value absent from the storage leaves its field as it was.
  if (!VarIsClear(config)) FPinIOChannelConfig = config.AsCardinal();
  // Must follow the loading of the mask, from which the connected channels are derived.
  ChannelsConnectedUpdate();
  const Variant rate = AStorage->ReadValue(this, AObjectName, "SampleRate__Hz", TypeInfo<uint32_t>(), false);
  if (!VarIsClear(rate)) FSampleRateSaved__Hz = rate.AsCardinal();
  const Variant format = AStorage->ReadValue(this, AObjectName, "SampleFormat", TypeInfo<uint16_t>(), false);
  if (!VarIsClear(format)) FSampleFormatSaved = TkyxSampleFormat::Implicit(static_cast<uint16_t>(format.AsCardinal()));
}

void TkyxSonyx_MeasurementHostEndpoint_Software::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(ADest);
  // A destination of another class receives only what the base class copies.
  if (dest == nullptr) return;
  // The sample format is not copied: the copy asks its own pin.
  dest->_PinIOChannelConfigSet(FPinIOChannelConfig);
  dest->SampleRate__HzSet(SampleRate__HzGet());
}

// --- The commands ---------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::
    TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase(
        TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint)
    : FEndpoint(AEndpoint) {
  KYX_ASSERT(AEndpoint != nullptr);
  // The pin's state and format are captured when the command is built, and the getters below use
  // them as the values to keep. PinIOGet raises if no pin is associated, so such a command does
  // not come into being.
  FPinIO = AEndpoint->PinIOGet();
  if (FPinIO) {
    FStateOld = FPinIO->StateGet();
    FWaveFormatOld = FPinIO->WaveFormatGet();
  }
}

TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::
    ~TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase() = default;

uint16_t TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::ChannelCountGet() {
  // The count the pin had wins, then the one last attempted, then the number of connected
  // channels. A closed pin without a format thus still leads to a usable count.
  if (FWaveFormatOld.Format.nChannels != 0) return FWaveFormatOld.Format.nChannels;
  if (FEndpoint->FStreamFormatAttempted.Channels != 0) return FEndpoint->FStreamFormatAttempted.Channels;
  return static_cast<uint16_t>(FEndpoint->Channels_ConnectedCountGet());
}

uint32_t TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::ChannelsMaskGet() {
  return FWaveFormatOld.dwChannelMask;
}

TkyxSampleFormat TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::SampleFormatGet() {
  if (FWaveFormatOld.Format.wBitsPerSample != 0) return swEndpoint_SampleFormatOf(FWaveFormatOld);
  if (FEndpoint->FStreamFormatAttempted.SampleFormat.BitsPerSample != 0)
    return FEndpoint->FStreamFormatAttempted.SampleFormat;
  return FEndpoint->SampleFormatGet();
}

TkyxSampleRate__Hz TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::SampleRate__HzGet() {
  // Here the attempted value comes before the pin's old one, the reverse of count and format.
  // StreamFormatUpdate2 and StreamFormatUpdate3 pass their rate only through this field, and it
  // would be lost if the old rate won.
  if (FEndpoint->FSampleRateAttempted__Hz != 0) return FEndpoint->FSampleRateAttempted__Hz;
  if (FWaveFormatOld.Format.nSamplesPerSec != 0) return FWaveFormatOld.Format.nSamplesPerSec;
  return FEndpoint->SampleRate__HzGet();
}

HRESULT TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::WaveFormatApply(
    const TWaveFormatExtensible& AWfx) {
  // Needs a pin IO; Execute calls this only after testing for one.
  return FPinIO->WaveFormatSet(AWfx);
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::RequestedValueSave() {}

HRESULT TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::ResultAdjust(const TWaveFormatExtensible&,
                                                                                       HRESULT AResult) {
  return AResult;
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::WaveFormatPrepare(
    TWaveFormatExtensible& AWfx, int32_t AChannels, int64_t ASampleRate, int32_t ABitsPerSample,
    int32_t AValidBitsPerSample, bool AExtensible, uint16_t AFormatTag) {
  // An argument of -1 means "keep what there is" and is filled from the getters, which a derived
  // command can replace. With ABitsPerSample at -1, the valid bits come from the same format and
  // AValidBitsPerSample is ignored.
  const int32_t channels = AChannels == -1 ? ChannelCountGet() : AChannels;
  const int64_t rate = ASampleRate == -1 ? int64_t(SampleRate__HzGet()) : ASampleRate;
  int32_t bits;
  int32_t valid;
  if (ABitsPerSample == -1) {
    const TkyxSampleFormat format = SampleFormatGet();
    bits = format.BitsPerSample;
    valid = format.ValidBits;
  } else {
    bits = ABitsPerSample;
    // For given bits, -1 as valid bits means the full container, whereas 0 means that none are
    // stated.
    valid = AValidBitsPerSample == -1 ? ABitsPerSample : AValidBitsPerSample;
  }
  // An extensible record states its valid bits: a format that names none
  // uses all of its container.
  if (AExtensible && AFormatTag == WAVE_FORMAT_EXTENSIBLE && valid == 0) valid = bits;
  TWaveFormatExtensibleHelper helper(AWfx);
  const int32_t rate32 = static_cast<int32_t>(rate);
  const bool validStated = valid != 0;
  // Without a demand for the extensible form, a blank record, or one whose kind does not fit the
  // valid bits, is set up anew. 16 bits with none stated become a plain PCM record; 24 valid bits
  // in 32 need an extensible one.
  if (!AExtensible &&
      (AWfx.Format.wFormatTag == 0 || (AWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) != validStated)) {
    if (!validStated) {
      helper.FormatSet(channels, rate32, bits, true, WAVE_FORMAT_PCM);
      // The extensible fields are cleared so that nothing from the pin's earlier record lingers
      // behind the plain one.
      AWfx.Samples.wValidBitsPerSample = 0;
      AWfx.dwChannelMask = 0;
      AWfx.SubFormat = TGUID{};
    } else {
      helper.FormatExtensibleSet(channels, rate32, bits, valid, true, WAVE_FORMAT_EXTENSIBLE);
    }
  } else {
    helper.FormatExtensibleSet(channels, rate32, bits, valid, AExtensible || validStated, AFormatTag);
  }
  // A change that keeps the channel count keeps the speaker positions the
  // pin carries; FormatExtensibleSet would put them at the lowest positions.
  if (AWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && FWaveFormatOld.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      AWfx.Format.nChannels == FWaveFormatOld.Format.nChannels && FWaveFormatOld.dwChannelMask != 0 &&
      std::popcount(FWaveFormatOld.dwChannelMask) == int(FWaveFormatOld.Format.nChannels))
    AWfx.dwChannelMask = FWaveFormatOld.dwChannelMask;
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::Announce(const std::string& APropertyName) {
  // The name is noted so that the comparison at the end of Execute does not tell the same change
  // twice.
  FAnnounced.push_back(APropertyName);
  FEndpoint->PropertyChanged(FEndpoint, APropertyName);
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::EncodingKeep(
    TWaveFormatExtensible& AWfx) const {
  // Carries the pin's encoding over to a newly prepared record, and so must run after
  // WaveFormatPrepare. If the old record was extensible float and the new one is plain, its tag
  // becomes the float tag; in the other direction the old tag is turned into a subformat. Without
  // an old tag there is nothing to keep.
  const uint16_t oldTag = FWaveFormatOld.Format.wFormatTag;
  if (oldTag == 0) return;
  const bool oldExtensible = oldTag == WAVE_FORMAT_EXTENSIBLE;
  if (AWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (oldExtensible) {
      if (FWaveFormatOld.SubFormat != TGUID{}) AWfx.SubFormat = FWaveFormatOld.SubFormat;
    } else {
      AWfx.SubFormat = TkyxWaveDataFormat::FormatTagToSubFormatGUID(oldTag);
    }
  } else if (AWfx.Format.wFormatTag != 0) {
    AWfx.Format.wFormatTag =
        oldExtensible ? TkyxWaveDataFormat::SubFormatGUIDToFormatTag(FWaveFormatOld.SubFormat) : oldTag;
  }
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::Execute() {
  // This code remains if no pin is connected, and the OleCheck further down then raises it.
  FLastResult = E_ACCESSDENIED;
  if (FPinIO) FStateOld = FPinIO->StateGet();
  const uint32_t channelConfigBefore = FEndpoint->FPinIOChannelConfig;
  // The notifications are locked while the pin changes: what the endpoint
  // learns meanwhile (the pin opening, its new format, a saved value) is
  // stored but not told. What was told before is compared afterwards.
  const bool isPinReadyBefore = FEndpoint->FIsPinReady_Cached;
  const bool isReadyBefore = FEndpoint->FPinIOReady_Cached;
  const std::string statusBefore = FEndpoint->FStatus_Cached;
  // Both getters refresh the saved values from the pin, so the comparison at the end measures only
  // what happens from here on.
  const TkyxSampleFormat sampleFormatBefore = FEndpoint->SampleFormatGet();
  const TkyxSampleRate__Hz sampleRateBefore = FEndpoint->SampleRate__HzGet();
  TkyxPropertyChangeNotifications* notifications = FEndpoint->PropertyChangeNotifications();
  notifications->Lock();
  // A failure is held back until the notifications are unlocked and the changes told; leaving at
  // once would keep them locked.
  std::exception_ptr failure;
  try {
    if (FEndpoint->IsPinConnected() && FPinIO) {
      FLastResult = E_UNEXPECTED;
      TWaveFormatExtensible wfx = FPinIO->WaveFormatGet();
      FFormatUpdated = WaveFormatCompose(wfx);
      // A record without rate, channels or bits does not reach the pin. An error the command set
      // while composing is kept, and only the initial E_UNEXPECTED is replaced.
      if (wfx.Format.nSamplesPerSec == 0 || wfx.Format.nChannels == 0 || wfx.Format.wBitsPerSample == 0) {
        FFormatUpdated = false;
        if (FLastResult == E_UNEXPECTED) FLastResult = E_INVALIDARG;
      }
      if (FFormatUpdated) FLastResult = WaveFormatApply(wfx);
      if (FAILED(FLastResult)) {
        if (FEndpoint->IsBlocked()) {
          // The request is stored first, because BlockedCheckRaise may leave by exception and the
          // wanted value would then be lost.
          RequestedValueSave();
          FEndpoint->BlockedCheckRaise();
        } else {
          FLastResult = ResultAdjust(wfx, FLastResult);
        }
      }
    }
    if (FFormatUpdated) {
      if (FLastResult == CkyxHResult_NoMatchForSpecifiedMediaFormat)
        throw EkyxNoMatchForSpecifiedMediaFormat(SmhError_NoMatchForSpecifiedMediaFormat, FLastResult);
      OleCheck(FLastResult);
      // Only a paused or running pin is put back into its state; the other states are left as the
      // format change leaves them.
      if (FStateOld == KSSTATE_PAUSE || FStateOld == KSSTATE_RUN) {
        // A pin that cannot be put back into its state is a failed update.
        const HRESULT restored = FPinIO->StateSet(FStateOld);
        if (FAILED(restored)) {
          // Overwriting the result also keeps ChangesAnnounce from running for an update that
          // failed at this late step.
          FLastResult = restored;
          OleCheck(restored);
        }
      }
    } else {
      OleCheck(FLastResult);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  notifications->Unlock();
  if (FEndpoint->FIsPinReady_Cached != isPinReadyBefore) notifications->Notify(FEndpoint, "IsPinReady");
  if (FEndpoint->FPinIOReady_Cached != isReadyBefore) notifications->Notify(FEndpoint, "IsReady");
  if (FEndpoint->FStatus_Cached != statusBefore) notifications->Notify(FEndpoint, "Status");
  // The command's own announcements need a success. The comparisons around them run after a
  // failure too, so observers learn of whatever did change.
  if (SUCCEEDED(FLastResult)) ChangesAnnounce();
  if (FEndpoint->FPinIOChannelConfig != channelConfigBefore) notifications->Notify(FEndpoint, "Channels");
  const auto told = [this](const char* AName) {
    return std::find(FAnnounced.begin(), FAnnounced.end(), AName) != FAnnounced.end();
  };
  if (!(FEndpoint->SampleFormatGet() == sampleFormatBefore) && !told("SampleFormat"))
    notifications->Notify(FEndpoint, "SampleFormat");
  if (FEndpoint->SampleRate__HzGet() != sampleRateBefore && !told("SampleRate__Hz"))
    notifications->Notify(FEndpoint, "SampleRate__Hz");
  if (failure) std::rethrow_exception(failure);
}

// --- _Channel

uint32_t TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel::ChannelsMaskGet() {
  // The mask is worked out once. Later calls return the mask that was composed, even when the
  // connected list has been rebuilt in the meantime.
  if (FChannelsMaskKnown) return FChannelsMask;
  TkyxChannelsConfigWrapper* channels = FEndpoint->Channels_Get();
  const std::vector<int32_t>& connected = FEndpoint->ChannelsConnectedForce();
  uint32_t mask = 0;
  // Starting at 1 leaves out the first connected channel, whose place the new one takes. With
  // endpoint channels 0x33, channels 0 and 1 connected and 2 requested, the result is 0x2 | 0x10 =
  // 0x12. If the requested channel is already among the rest, the first one is put back.
  for (size_t i = 1; i < connected.size(); ++i) mask |= channels->MaskGet(connected[i]);
  const uint32_t added = channels->MaskGet(FParam);
  if ((added & mask) == 0)
    mask |= added;
  else if (!connected.empty())
    mask |= channels->MaskGet(connected[0]);
  FChannelsMask = mask;
  FChannelsMaskKnown = true;
  return FChannelsMask;
}

bool TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel::WaveFormatCompose(
    TWaveFormatExtensible& AWfx) {
  WaveFormatPrepare(AWfx, ChannelCountGet(), -1, -1, -1, true, WAVE_FORMAT_EXTENSIBLE);
  EncodingKeep(AWfx);
  // Set last, because WaveFormatPrepare may have copied the pin's old mask into the record.
  AWfx.dwChannelMask = ChannelsMaskGet();
  return true;
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel::ChangesAnnounce() {
  if (FEndpoint->FNotificationsInvokedCount_Channels <= 0) Announce("Channels");
}

// --- _SampleRate

bool TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate::WaveFormatCompose(
    TWaveFormatExtensible& AWfx) {
  // Only the rate is given; count and bits are taken from the pin's old format or its fallbacks,
  // and EncodingKeep preserves the encoding.
  WaveFormatPrepare(AWfx, -1, FParam, -1, -1, false, WAVE_FORMAT_PCM);
  EncodingKeep(AWfx);
  return true;
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate::RequestedValueSave() {
  // For a blocked endpoint the requested rate is kept as the saved one and announced as such.
  FEndpoint->PropertyUpdate("SampleRate__Hz", FEndpoint->FSampleRateSaved__Hz, FParam);
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate::ChangesAnnounce() {
  Announce("SampleRate__Hz");
}

// --- _SampleFormat

bool TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat::WaveFormatCompose(
    TWaveFormatExtensible& AWfx) {
  // Bits and valid bits are both given, so nothing is filled in for them. With the PCM tag, valid
  // bits of 0 stay 0 and are not raised to the container size.
  WaveFormatPrepare(AWfx, -1, -1, FParam.BitsPerSample, FParam.ValidBits, true, WAVE_FORMAT_PCM);
  return true;
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat::RequestedValueSave() {
  FEndpoint->PropertyUpdate("SampleFormat", FEndpoint->FSampleFormatSaved.w, FParam.w);
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat::ChangesAnnounce() {
  Announce("SampleFormat");
}

// --- _ChannelConfig

uint16_t TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig::ChannelCountGet() {
  // The number of channels follows from the requested mask: 0x33 has four bits set and gives 4.
  return static_cast<uint16_t>(std::popcount(FParam));
}

bool TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig::WaveFormatCompose(
    TWaveFormatExtensible& AWfx) {
  const int32_t count = std::popcount(FParam);
  // A mask of the lowest positions may use a plain record, which implies them: 0x3 has two bits
  // and equals the lowest two. 0x30 also has two bits but differs from 0x3, so it needs the
  // extensible form and stated valid bits.
  if (count < 32 && FParam == swEndpoint_LowestBits(count)) {
    WaveFormatPrepare(AWfx, count, -1, -1, -1, false, WAVE_FORMAT_PCM);
  } else {
    const TkyxSampleFormat format = SampleFormatGet();
    WaveFormatPrepare(AWfx, count, -1, format.BitsPerSample, format.ValidBits != 0 ? format.ValidBits : format.BitsPerSample,
                      true, WAVE_FORMAT_EXTENSIBLE);
  }
  EncodingKeep(AWfx);
  AWfx.dwChannelMask = FParam;
  return true;
}

HRESULT TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig::WaveFormatApply(
    const TWaveFormatExtensible& AWfx) {
  const HRESULT result = TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::WaveFormatApply(AWfx);
  // Reset once the pin has accepted the format, so Channels changes counted before that do not
  // suppress the announcement in ChangesAnnounce.
  if (SUCCEEDED(result)) FEndpoint->FNotificationsInvokedCount_Channels = 0;
  return result;
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig::ChangesAnnounce() {
  // The endpoint's channels must cover the requested mask by now; ChannelsConnectedUpdate is what
  // widens them.
  KYX_ASSERT((FEndpoint->ChannelsConfigGet() & FParam) == FParam);
  if (FEndpoint->FNotificationsInvokedCount_Channels <= 0) Announce("Channels");
}

// --- _StreamFormat

TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat::
    TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat(
        TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint, const TkyxStreamFormat& AParam)
    : TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd(AEndpoint, AParam) {}

TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat::
    TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat(
        TkyxSonyx_MeasurementHostEndpoint_Software* AEndpoint, TkyxSampleFormat ASampleFormat, uint32_t AChannelMask)
    : TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd(
          AEndpoint, TkyxStreamFormat::Create(static_cast<uint16_t>(std::popcount(AChannelMask)), ASampleFormat)),
      FChannelsConfig(AChannelMask) {
  // Zero is ruled out because FChannelsConfig uses it to mean that only a channel count was
  // requested.
  KYX_ASSERT(AChannelMask != 0);
}

uint32_t TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat::ChannelsMaskGet() {
  return FChannelsConfig != 0 ? FChannelsConfig
                              : TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase::ChannelsMaskGet();
}

bool TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat::WaveFormatCompose(
    TWaveFormatExtensible& AWfx) {
  // The old values are recorded while composing, before the pin is changed, for ChangesAnnounce to
  // compare with.
  FSampleRateOld__Hz = FEndpoint->SampleRate__HzGet();
  FFormatOld = TkyxStreamFormat::Create(static_cast<uint16_t>(FEndpoint->Channels_ConnectedCountGet()),
                                        FEndpoint->SampleFormatGet());
  const TkyxSampleFormat requested = SampleFormatGet();
  const TkyxSampleRate__Hz rate = SampleRate__HzGet();
  const int32_t count = ChannelCountGet();
  bool found = false;
  TkyxSampleFormat chosen = requested;
  if (FPinIO->SampleFormatAccept(rate, count, requested)) {
    found = true;
  } else {
    // The compatible form the pin offers that wastes the fewest bits; the
    // first on ties.
    for (const TkyxSampleFormat option : FPinIO->SampleFormatOptionsEnum(rate, count)) {
      if (!option.IsCompatibleTo(requested)) continue;
      // The first compatible option is taken without comparison, because chosen still holds the
      // request the pin has just refused.
      if (!found || option.UnusedBits() < chosen.UnusedBits()) {
        chosen = option;
        found = true;
      }
    }
  }
  if (!found) {
    // Setting the code here makes Execute report the format as not supported, since it replaces
    // only E_UNEXPECTED.
    FLastResult = CkyxHResult_NotSupported;
    return false;
  }
  if (FChannelsConfig != 0 && FChannelsConfig != swEndpoint_LowestBits(count)) {
    // Speaker positions other than the lowest ones need the extensible form:
    // a plain record would put the channels at the lowest positions.
    WaveFormatPrepare(AWfx, -1, -1, chosen.BitsPerSample, chosen.ValidBits != 0 ? chosen.ValidBits : chosen.BitsPerSample,
                      true, WAVE_FORMAT_EXTENSIBLE);
  } else {
    WaveFormatPrepare(AWfx, -1, -1, chosen.BitsPerSample, chosen.ValidBits, false, WAVE_FORMAT_PCM);
  }
  // Without a requested mask, the record keeps the one WaveFormatPrepare gave it.
  if (FChannelsConfig != 0) AWfx.dwChannelMask = ChannelsMaskGet();
  return true;
}

void TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat::ChangesAnnounce() {
  // The mask counts as changed if it differs from the endpoint's channels or if the number of
  // connected channels is no longer the old one. DoPropertyChanged answers this announcement by
  // rebuilding the list and announcing Channels.
  if (ChannelsMaskGet() != FEndpoint->ChannelsConfigGet() ||
      FFormatOld.Channels != FEndpoint->Channels_ConnectedCountGet())
    Announce("_PinIOChannelConfig");
  if (!(FFormatOld.SampleFormat == FEndpoint->SampleFormatGet())) Announce("SampleFormat");
  if (FSampleRateOld__Hz != FEndpoint->SampleRate__HzGet()) Announce("SampleRate__Hz");
}

}  // namespace kyx
