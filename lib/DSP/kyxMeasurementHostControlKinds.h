#pragma once
// Control kinds: the channel-control classes that turn the variant value of
// a channel control into the type of the property it models, and the table
// that picks the kind for a kernel-streaming property.
//
//   volume level, bass, mid, treble   TkyxSonyx_MeasurementHostControl_Volume (decibels, range and step)
//   mux source                        TkyxSonyx_MeasurementHostControl_Mux (source pin id, source list)
//   mute, AGC, loudness, bass boost,  TkyxSonyx_MeasurementHostControl_Boolean
//   topology-node enable
//   device-specific                   TkyxSonyx_MeasurementHostControl_DevSpecific (the plain variant)
//   stereo speaker geometry           TkyxSonyx_MeasurementHostControl_SpeakerGeometry (value, options)
//   channel configuration             TkyxSonyx_MeasurementHostControl_ChannelConfig (text)
//
//   auto* volume = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(control->Master());
//   volume->ValueSet(-10.2);     // at 1.5 dB steps: reads back -10.5
//   volume->Description();       // "dB, -96.00 to 0.00, d:1.50"

#include <cstdint>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementHostControlLink.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/kyxMediaStreamConfiguration.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

class TkyxSonyx_MeasurementHostEndpoint;

// Volume and tone levels in decibels, held raw in 1/65536 dB and snapped to
// the step of the driver's range.
class TkyxSonyx_MeasurementHostControl_Volume : public TkyxSonyx_MeasurementHostChannelControlBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControl_Volume, TkyxSonyx_MeasurementHostChannelControlBase)
public:
  TkyxSonyx_MeasurementHostControl_Volume();
  // After the base's completion: the range and step from the link's
  // description (-96 dB to 0 dB at 1 dB without a range).
  void AfterConstruction() override;

  double ValueGet();
  void ValueSet(double AValue);
  double MinValueGet();
  double MaxValueGet();
  double DeltaGet();
  // "dB, <min> to <max>, d:<step>", two decimals each.
  std::string Description();
  void Value_RangeGet(Variant& AMinValue, Variant& AMaxValue, Variant& AStepping);

  int32_t Delta_Raw() const { return FDelta_Raw; }
  int32_t MaxValue_Raw() const { return FMaxValue_Raw; }
  int32_t MinValue_Raw() const { return FMinValue_Raw; }
  // Raw to decibels, snapped to the step.
  double RawToDB(int32_t ARaw) const;
  // Decibels to raw, snapped to the step and held inside the range.
  int32_t DBToRaw(double AValue) const;

  void ValueVariantWrite(const IRef<IkyxSonyx_MeasurementHostControlLink>& ALink, const Variant& AValue) override;

protected:
  // Also copies the range and step.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  // The range and step from the link.
  void RangeInit();

  int32_t FDelta_Raw = 65536;
  int32_t FMaxValue_Raw = 0;
  int32_t FMinValue_Raw = -6291456;
};

// The source of a multiplexer: the pin id of the selected input, with the
// inputs listed by the endpoints that feed them.
class TkyxSonyx_MeasurementHostControl_Mux : public TkyxSonyx_MeasurementHostChannelControlBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControl_Mux, TkyxSonyx_MeasurementHostChannelControlBase)
public:
  TkyxSonyx_MeasurementHostControl_Mux();
  ~TkyxSonyx_MeasurementHostControl_Mux() override;

  uint32_t ValueGet();
  void ValueSet(uint32_t AValue);
  // The inputs of the node, each with its pin id; built on the first
  // request within a configuration and kept.
  TStringList* SourcesGet();
  // AItems (given: assertion) receives a copy of the source list.
  void EnumSources(TStringList* AItems);
  void Value_OptionsGet(TStringList* AItems);
  // The input fed by AEndpoint alone: its pin id in ASource and true; else
  // 0xFFFFFFFF and false.
  bool SourceByEndpointLookup(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, uint32_t& ASource);

  Variant ValueVariantGet() override;
  bool IsMultichannel_() override { return false; }

private:
  // The pin ids of the inputs in list order (from the list once built).
  std::vector<uint32_t> SourcePinsGet();

  TStringList* FSources = nullptr;
  // The list was built from a configuration's network (it stays empty and is
  // built again while the control belongs to none).
  bool FSourcesBuilt = false;
};

// A switch (mute, AGC, loudness, bass boost, node enable).
class TkyxSonyx_MeasurementHostControl_Boolean : public TkyxSonyx_MeasurementHostChannelControlBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControl_Boolean, TkyxSonyx_MeasurementHostChannelControlBase)
public:
  TkyxSonyx_MeasurementHostControl_Boolean();
  // False for an unreadable value.
  bool ValueGet();
  // Writes only when the value differs from the current one (or that is unreadable).
  void ValueSet(bool AValue);
};

// A device-specific value: the plain variant.
class TkyxSonyx_MeasurementHostControl_DevSpecific : public TkyxSonyx_MeasurementHostChannelControlBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControl_DevSpecific, TkyxSonyx_MeasurementHostChannelControlBase)
public:
  TkyxSonyx_MeasurementHostControl_DevSpecific();
};

// The stereo speaker geometry, chosen from a fixed list of options.
class TkyxSonyx_MeasurementHostControl_SpeakerGeometry : public TkyxSonyx_MeasurementHostChannelControlBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControl_SpeakerGeometry, TkyxSonyx_MeasurementHostChannelControlBase)
public:
  TkyxSonyx_MeasurementHostControl_SpeakerGeometry();
  ~TkyxSonyx_MeasurementHostControl_SpeakerGeometry() override;

  int32_t ValueGet();
  void ValueSet(int32_t AValue);
  // "Headphones" -1, "Direct" 0, "Min (5)" 5, "Narrow (10)" 10, "Wide (20)" 20,
  // "Max (180)" 180; built on the first request.
  TStringList* OptionsGet();
  // AItems (given: assertion) receives a copy of the options.
  void EnumOptions(TStringList* AItems);
  void Value_OptionsGet(TStringList* AItems);

  void ValueVariantSet(const Variant& AValue) override;
  bool IsMultichannel_() override { return false; }

private:
  TStringList* FOptions = nullptr;
};

// The channel configuration of a node as text ("FL, FR, ...").
class TkyxSonyx_MeasurementHostControl_ChannelConfig : public TkyxSonyx_MeasurementHostChannelControlBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControl_ChannelConfig, TkyxSonyx_MeasurementHostChannelControlBase)
public:
  TkyxSonyx_MeasurementHostControl_ChannelConfig();
  ~TkyxSonyx_MeasurementHostControl_ChannelConfig() override;

  std::string ValueGet();
  void ValueSet(const std::string& AValue);
  TkyxChannelsConfiguration* ChannelsConfig() const { return FChannelsConfig; }

  bool IsMultichannel_() override { return false; }

private:
  // The configuration's update: the channel control announces "Value".
  void ChannelsConfigUpdated(TObject* ASender);

  TkyxChannelsConfiguration* FChannelsConfig = nullptr;
};

}  // namespace kyx
