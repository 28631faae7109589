/*
 * Groups the acoustical parts of a set-up, creating each on first access through const getters
 * that fill mutable pointers. Setters copy into the owned part, so pointers handed out earlier
 * stay valid. A rate change on the distance is pushed into the anechoic part.
 */
#include "app/Sources/Acoustics.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TAcoustics) {
  b.Prop("Anechoic", &TAcoustics::Anechoic, &TAcoustics::AnechoicSet);
  b.Prop("Speaker", &TAcoustics::Speaker, &TAcoustics::SpeakerSet);
}

TAcoustics::TAcoustics(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

// The distance is deleted first, so its handler cannot reach an anechoic part that is already
// gone. Parts not asked for are null, which delete accepts.
TAcoustics::~TAcoustics() {
  // The distance's subscription belongs to it and goes with it.
  delete FDistance;
  delete FMicrophone;
  delete FSpeaker;
  delete FAnechoic;
}

TAnechoic* TAcoustics::Anechoic() const {
  if (FAnechoic == nullptr) FAnechoic = Create<TAnechoic>(const_cast<TAcoustics*>(this));
  return FAnechoic;
}

void TAcoustics::AnechoicSet(TAnechoic* AValue) {
  // The getter in the comparison also creates the part, which is why the field can be used
  // directly afterwards.
  if (!Anechoic()->IsEqualTo(AValue)) FAnechoic->Assign(AValue);
}

TSpeaker* TAcoustics::Speaker() const {
  if (FSpeaker == nullptr) FSpeaker = Create<TSpeaker>(const_cast<TAcoustics*>(this));
  return FSpeaker;
}

void TAcoustics::SpeakerSet(TSpeaker* AValue) {
  if (!Speaker()->IsEqualTo(AValue)) FSpeaker->Assign(AValue);
}

TAcousticalDistance* TAcoustics::Distance() const {
  if (FDistance == nullptr) {
    auto* self = const_cast<TAcoustics*>(this);
    FDistance = Create<TAcousticalDistance>(self);
    FDistance->ChangeNotificationsGet()->Add({"SampleRate"},
                                             TNotifyEvent::Of(self, &TAcoustics::DistanceSampleRateChaged));
  }
  return FDistance;
}

void TAcoustics::DistanceSet(TAcousticalDistance* AValue) {
  if (!Distance()->IsEqualTo(AValue)) FDistance->Assign(AValue);
}

TMicrophone* TAcoustics::Microphone() const {
  if (FMicrophone == nullptr) FMicrophone = Create<TMicrophone>(const_cast<TAcoustics*>(this));
  return FMicrophone;
}

void TAcoustics::MicrophoneSet(TMicrophone* AValue) {
  if (!Microphone()->IsEqualTo(AValue)) FMicrophone->Assign(AValue);
}

void TAcoustics::DistanceSampleRateChaged(TObject*) {
  const uint32_t rate = Distance()->SampleRate();
  // This creates the anechoic part if needed. Both delays are set explicitly, so the result does
  // not depend on the handler that links them.
  TAnechoic* anechoic = Anechoic();
  anechoic->TimeWindow()->SampleRateSet(rate);
  anechoic->Pretriggering()->SampleRateSet(rate);
}

}  // namespace kyx
