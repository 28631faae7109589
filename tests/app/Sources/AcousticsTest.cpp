// Acoustics: parts made on first access and kept, the setters that copy
// unless equal, the anechoic window following the distance's sample rate,
// and what the acoustics store.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Acoustics.h"
#include "tests/app/Sources/PlainTextTestStore.h"

namespace kyx {
namespace {

std::unique_ptr<TAcoustics> AcousticsMake() { return std::unique_ptr<TAcoustics>(Create<TAcoustics>(nullptr)); }

// Pointers from a first access are compared with those from a second. The acoustics owns the
// parts, so callers must not delete them or use them after it is gone.
TEST(Acoustics, PartsAreMadeOnceAndOwned) {
  auto acoustics = AcousticsMake();
  TAnechoic* anechoic = acoustics->Anechoic();
  TSpeaker* speaker = acoustics->Speaker();
  TAcousticalDistance* distance = acoustics->Distance();
  TMicrophone* microphone = acoustics->Microphone();
  EXPECT_EQ(acoustics->Anechoic(), anechoic);
  EXPECT_EQ(acoustics->Speaker(), speaker);
  EXPECT_EQ(acoustics->Distance(), distance);
  EXPECT_EQ(acoustics->Microphone(), microphone);
  EXPECT_EQ(speaker->Owner(), acoustics.get());
  EXPECT_EQ(distance->Owner(), acoustics.get());
  EXPECT_EQ(microphone->Owner(), acoustics.get());
  EXPECT_EQ(anechoic->Owner(), acoustics.get());
  EXPECT_EQ(microphone->Sensitivity()->Value(), -35);
}

TEST(Acoustics, DistanceSampleRateDrivesTheAnechoicWindow) {
  for (uint32_t rate : {96000u, 44100u, 192000u}) {
    SCOPED_TRACE(rate);
    auto acoustics = AcousticsMake();
    // The rate is set before the anechoic part has been asked for, so it must arrive whether that
    // part is made by the change itself or afterwards.
    acoustics->Distance()->SampleRateSet(rate);
    EXPECT_EQ(acoustics->Anechoic()->TimeWindow()->SampleRate(), rate);
    EXPECT_EQ(acoustics->Anechoic()->Pretriggering()->SampleRate(), rate);
  }
  // The window made on demand by the change, and one made before it, follow.
  auto acoustics = AcousticsMake();
  // Here the window exists and holds 5 ms before the rate changes; its rate must follow while its
  // time stays.
  acoustics->Anechoic()->TimeWindow()->ValueSet(5);
  acoustics->Distance()->SampleRateSet(96000);
  EXPECT_EQ(acoustics->Anechoic()->Pretriggering()->SampleRate(), 96000u);
  EXPECT_NEAR(acoustics->Anechoic()->TimeWindow()->Value(), 5, 1e-9);
}

TEST(Acoustics, SettersCopyUnlessEqual) {
  auto acoustics = AcousticsMake();
  TSpeaker* own = acoustics->Speaker();
  std::unique_ptr<TSpeaker> speaker(Create<TSpeaker>(nullptr));
  speaker->ImpedanceSet(4);
  acoustics->SpeakerSet(speaker.get());
  // The setter copies into the existing part, so a pointer handed out earlier stays valid and the
  // argument remains the caller's.
  EXPECT_EQ(acoustics->Speaker(), own);
  EXPECT_EQ(own->Impedance(), 4);
  // Within the speaker's tolerance nothing is copied.
  speaker->ImpedanceSet(4.08);
  // The setter compares first, and 4.08 counts as equal to 4, so such a small change is dropped
  // rather than stored.
  acoustics->SpeakerSet(speaker.get());
  EXPECT_EQ(own->Impedance(), 4);

  std::unique_ptr<TMicrophone> microphone(Create<TMicrophone>(nullptr));
  microphone->AmplifierSet(20);
  microphone->Sensitivity()->ValueSet(-40);
  acoustics->MicrophoneSet(microphone.get());
  EXPECT_TRUE(acoustics->Microphone()->IsEqualTo(microphone.get()));

  std::unique_ptr<TAcousticalDistance> distance(Create<TAcousticalDistance>(nullptr));
  distance->SampleRateSet(96000);
  distance->ValueAsSet(adu_m, 1);
  acoustics->DistanceSet(distance.get());
  EXPECT_TRUE(acoustics->Distance()->IsEqualTo(distance.get()));
  // A copied sample rate reaches the window too.
  EXPECT_EQ(acoustics->Anechoic()->TimeWindow()->SampleRate(), 96000u);

  std::unique_ptr<TAnechoic> anechoic(Create<TAnechoic>(nullptr));
  anechoic->Pretriggering()->ValueSet(20);
  // The source is at its default 48000 Hz while the target was taken to 96000 by the distance
  // above, so the two differ in rate as well as in pretriggering before the copy.
  acoustics->AnechoicSet(anechoic.get());
  EXPECT_TRUE(acoustics->Anechoic()->IsEqualTo(anechoic.get()));
}

TEST(Acoustics, StoresAnechoicWindowAndSpeakerOnly) {
  auto acoustics = AcousticsMake();
  // All four parts are moved off their defaults, so a missing distance or microphone line means
  // that the part is not stored, not that it had nothing to write.
  acoustics->Speaker()->ImpedanceSet(4);
  acoustics->Distance()->ValueAsSet(adu_m, 2);
  acoustics->Microphone()->AmplifierSet(20);
  acoustics->Anechoic()->Pretriggering()->ValueSet(20);
  const std::vector<std::string> lines = PlainTextTestSave(acoustics.get(), "Acoustics");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Acoustics.Speaker.Impedance=4.0"), lines.end());
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.rfind("Acoustics.Speaker.", 0) == 0 || line.rfind("Acoustics.Anechoic.", 0) == 0) << line;
  }

  auto back = AcousticsMake();
  PlainTextTestLoad(lines, back.get(), "Acoustics");
  EXPECT_TRUE(back->Speaker()->IsEqualTo(acoustics->Speaker()));
  EXPECT_TRUE(back->Anechoic()->IsEqualTo(acoustics->Anechoic()));
  // The parts left out of the store are at their defaults after the load, not at the 2 m and the
  // 20 set above.
  EXPECT_EQ(back->Distance()->ValueAsGet(adu_m), 0);
  EXPECT_EQ(back->Microphone()->Amplifier(), 0);

  // A loaded speaker takes its limits.
  auto limited = AcousticsMake();
  PlainTextTestLoad({"Acoustics.Speaker.Impedance=0"}, limited.get(), "Acoustics");
  // An impedance of 0 from a file is raised to the lower limit of 1.
  EXPECT_EQ(limited->Speaker()->Impedance(), 1);
}

}  // namespace
}  // namespace kyx
