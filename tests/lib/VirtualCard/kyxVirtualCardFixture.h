/*
 * Gives each test a fresh driver with one card, registered so that the card's device paths can be
 * opened, and takes it down again afterwards. Filter handles are opened on first use and cached;
 * pins are created on them, and both go into one list that TearDown closes before the driver is
 * unregistered. Requests pass through one blocking call that turns its result into an error code
 * and a byte count, so tests compare whole outcomes. The builders fill requests that are valid in
 * themselves, and tests then spoil single fields.
 */
#pragma once
// A registered virtual card and the calls the tests send to it through the
// program's kernel-streaming calls.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"

namespace kyx::vctest {

// What a request answered.
struct TOutcome {
  uint32_t Error = 0;
  uint32_t Returned = 0;
  friend bool operator==(const TOutcome&, const TOutcome&) = default;
};

// Lets a failed comparison print both numbers instead of raw bytes.
inline std::ostream& operator<<(std::ostream& AOut, const TOutcome& AOutcome) {
  return AOut << "{error " << AOutcome.Error << ", returned " << AOutcome.Returned << "}";
}

class VirtualCardTest : public ::testing::Test {
public:
  void SetUp() override {
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    FCard = FDriver->CardAdd(kyxVirtualCard_DefaultDescription("vctest"));
    // Must come before the first Open, which finds the card by its device path.
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  }
  void TearDown() override {
    // Handles a test closed itself must have been taken out by Forget, or they would be closed
    // twice.
    for (HANDLE h : FHandles) ks::CloseHandle(h);
    KsDriverUnregister(FDriver.get());
  }

  HANDLE Open(uint32_t AFilter) {
    HANDLE h = ks::CreateFileW(FCard->DevicePathGet(AFilter), ks::GENERIC_READ | ks::GENERIC_WRITE, 0,
                               ks::OPEN_EXISTING, ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    FHandles.push_back(h);
    return h;
  }
  // Opened on the first call and reused, so pins and requests of one test share a handle.
  HANDLE Wave() { return FWave != INVALID_HANDLE_VALUE ? FWave : (FWave = Open(CkyxVirtualCard_WaveFilter)); }
  HANDLE Topo() { return FTopo != INVALID_HANDLE_VALUE ? FTopo : (FTopo = Open(CkyxVirtualCard_TopologyFilter)); }

  // A request sent and waited for.
  static TOutcome Send(HANDLE AHandle, uint32_t ACode, const void* AIn, uint32_t AInSize, void* AOut,
                       uint32_t AOutSize) {
    // A value no request here should return, so a count left unset is noticed.
    uint32_t returned = 0xDEAD;
    const bool ok = ks::DeviceIoControl(AHandle, ACode, AIn, AInSize, AOut, AOutSize, &returned, nullptr);
    // Members are initialised from left to right, and the error is read directly after the call,
    // before another call can replace it.
    return {ok ? 0 : ks::GetLastError(), returned};
  }
  template <class TRequest>
  static TOutcome Property(HANDLE AHandle, const TRequest& ARequest, void* AOut, uint32_t AOutSize) {
    return Send(AHandle, IOCTL_KS_PROPERTY, &ARequest, sizeof(ARequest), AOut, AOutSize);
  }
  // Both steps of a variable-length read; the first step's outcome in AFirst.
  template <class TRequest>
  static std::vector<uint8_t> ReadTwoSteps(HANDLE AHandle, const TRequest& ARequest, TOutcome* AFirst = nullptr) {
    // An empty buffer makes the card answer "more data" along with the size it needs.
    const TOutcome first = Property(AHandle, ARequest, nullptr, 0);
    if (AFirst != nullptr) *AFirst = first;
    EXPECT_EQ(first.Error, ERROR_MORE_DATA);
    std::vector<uint8_t> bytes(first.Returned);
    const TOutcome second = Property(AHandle, ARequest, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The second read has to fill exactly the size announced by the first.
    EXPECT_EQ(second, (TOutcome{0, first.Returned}));
    return bytes;
  }

  static KSP_PIN PinRequest(const TGUID& ASet, uint32_t AId, uint32_t APin, uint32_t AFlags = KSPROPERTY_TYPE_GET) {
    KSP_PIN r{};
    r.Property = {ASet, AId, AFlags};
    r.PinId = APin;
    return r;
  }
  static KSNODEPROPERTY_AUDIO_CHANNEL ChannelRequest(uint32_t AId, uint32_t ANode, int32_t AChannel, uint32_t AFlags) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property = {KSPROPSETID_Audio, AId, AFlags};
    r.NodeProperty.NodeId = ANode;
    r.Channel = AChannel;
    return r;
  }

  // A connect request for a wave pin in the extensible layout.
  static KSPIN_CONNECT_WAVEFORMATEXTENSIBLE Connect(uint32_t APin, uint32_t ARate, uint16_t ABits, uint16_t AChannels,
                                                    const TGUID& ASub = KSDATAFORMAT_SUBTYPE_PCM) {
    KSPIN_CONNECT_WAVEFORMATEXTENSIBLE c{};
    c.Connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    c.Connect.Medium = {KSMEDIUMSETID_Standard, 0, 0};
    c.Connect.PinId = APin;
    c.Connect.Priority = {1, 1};
    // The size covers the format header and the wave format behind it, but not the connect part in
    // front.
    c.DataFormat.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
    c.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    c.DataFormat.SubFormat = ASub;
    c.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEXTENSIBLE& w = c.WaveFormat;
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = AChannels;
    w.Format.nSamplesPerSec = ARate;
    w.Format.wBitsPerSample = ABits;
    // For 8 channels of 24 bits this is 24 bytes a frame, and at 48 kHz 1152000 bytes a second.
    w.Format.nBlockAlign = static_cast<uint16_t>(AChannels * ABits / 8);
    w.Format.nAvgBytesPerSec = ARate * w.Format.nBlockAlign;
    w.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
    w.Samples.wValidBitsPerSample = ABits;
    w.SubFormat = ASub;
    return c;
  }
  // Creates a pin; 0 and the handle (kept for closing), or the error.
  uint32_t PinCreate(HANDLE AFilter, const KSPIN_CONNECT_WAVEFORMATEXTENSIBLE& AConnect, HANDLE* APin = nullptr) {
    HANDLE pin = INVALID_HANDLE_VALUE;
    // Only the connect part is passed by address; the format is found behind it in the same
    // structure, which therefore has to stay in one piece.
    const uint32_t error = ks::KsCreatePin(AFilter, &AConnect.Connect, ks::GENERIC_READ | ks::GENERIC_WRITE, &pin);
    if (error == 0) FHandles.push_back(pin);
    if (APin != nullptr) *APin = pin;
    return error;
  }
  // Call this after closing a handle by hand. It takes the handle out of the list but does not
  // close it, nor does it clear FWave or FTopo.
  void Forget(HANDLE AHandle) { std::erase(FHandles, AHandle); }

  IRef<TkyxVirtualCardDriver> FDriver;
  IRef<TkyxVirtualCard> FCard;
  std::vector<HANDLE> FHandles;
  HANDLE FWave = INVALID_HANDLE_VALUE;
  HANDLE FTopo = INVALID_HANDLE_VALUE;
};

}  // namespace kyx::vctest
