#pragma once
// The acoustical side of the measurement set-up: anechoic window,
// loudspeaker, measurement microphone and the distance between loudspeaker
// and microphone. Every part appears on first access. The distance's sample
// rate is the rate of the whole acoustical side: the anechoic window follows
// it.
//
//   TAcoustics* acoustics = Create<TAcoustics>(settings);
//   acoustics->Distance()->SampleRateSet(96000);
//   acoustics->Anechoic()->TimeWindow()->SampleRate();   // 96000
//
// Only Anechoic and Speaker are stored with the acoustics; the microphone
// is copied into and out of settings profiles.

#include "app/Sources/AcousticalDistance.h"
#include "app/Sources/Anechoic.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/Speakers.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TAcoustics : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TAcoustics, TkyxRTTI_Object_Default)
public:
  explicit TAcoustics(TkyxPersistent* AOwner = nullptr);
  ~TAcoustics() override;

  // Each created on first use with the acoustics as owner. The setters copy
  // the given object (Assign) unless it is equal already (IsEqualTo).
  TAnechoic* Anechoic() const;
  void AnechoicSet(TAnechoic* AValue);
  TSpeaker* Speaker() const;
  void SpeakerSet(TSpeaker* AValue);
  // Created with a subscription of DistanceSampleRateChaged to its
  // "SampleRate".
  TAcousticalDistance* Distance() const;
  void DistanceSet(TAcousticalDistance* AValue);
  TMicrophone* Microphone() const;
  void MicrophoneSet(TMicrophone* AValue);

  // The anechoic window's time window and pretriggering take the distance's
  // sample rate.
  void DistanceSampleRateChaged(TObject* ASender);

private:
  mutable TAnechoic* FAnechoic = nullptr;
  mutable TAcousticalDistance* FDistance = nullptr;
  mutable TMicrophone* FMicrophone = nullptr;
  mutable TSpeaker* FSpeaker = nullptr;
};

}  // namespace kyx
