// Sound-card references and the playback and recording selections over a
// sound-card list built in memory (cards and devices without hardware):
// lazy resolution by identifier, the case rules of the identifiers, the
// consistency of card and device reference, the comparisons, the stored
// form, the generator volume and the recording's expected level.

#include "app/Sources/Playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/SoundcardDeviceReferenceT.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/PlaybackTestCards.h"

namespace kyx {
namespace {

// The storage writes each stored property as a "path=value" line into the plain text, with AName
// as the first part of the path, as in "Playback.Output.ID=o.1". FormatAdjust runs after the save
// and before the text is read, so callers may compare the result as one exact string with "\r\n"
// line ends.
std::string PlaybackSave(TObject* AObject, const std::string& AName) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, AName, "");
  text.FormatAdjust();
  return text.Lines()->Text();
}

// Counterpart of PlaybackSave: AText has the same line form, and its paths must begin with the
// AName passed here. The text is filled before the storage is created on it, and AObject is
// changed in place, so properties without a line are not named by the load at all.
void PlaybackLoad(TObject* AObject, const std::string& AName, const std::string& AText) {
  TPlainText text;
  text.Lines()->SetText(AText);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, AName, "");
}

// Records the initiators of the "Connected" announcements an object passes on.
class TPlaybackTest_Listener : public TkyxPersistent {
  KYX_DECLARE_CLASS(TPlaybackTest_Listener, TkyxPersistent)
public:
  // Keeps the initiator alone, because that is what tells a device's own announcement from the one
  // its reference makes. Announcements under other property names are dropped here, so CountFrom
  // counts "Connected" and nothing else.
  void Heard(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    if (APropertyName == "Connected") Initiators.push_back(AInitiator);
  }
  // Compares by address; the recorded pointers are not owned and are not dereferenced.
  int32_t CountFrom(TObject* AInitiator) const {
    int32_t n = 0;
    for (TObject* initiator : Initiators)
      if (initiator == AInitiator) ++n;
    return n;
  }
  std::vector<TObject*> Initiators;
};
KYX_IMPLEMENT_CLASS(TPlaybackTest_Listener) {}

// Cards and devices made in memory (no hardware).
class PlaybackTest : public PlaybackTestCards {
protected:
  void SetUp() override { CardsCreate(); }

  // The output joins the card's list first and gets its identifier second. The card's list makes
  // the object, so tests keep the returned pointer without deleting it.
  TSoundcardOutput* OutputAdd(TSoundcard* ACard, const std::string& AID) {
    auto* output = dynamic_cast<TSoundcardOutput*>(ACard->Outputs()->Add());
    output->IDSet(AID);
    return output;
  }
  TSoundcardInput* InputAdd(TSoundcard* ACard, const std::string& AID) {
    auto* input = dynamic_cast<TSoundcardInput*>(ACard->Inputs()->Add());
    input->IDSet(AID);
    return input;
  }
};

// --- Resolution -----------------------------------------------------------------------------

TEST_F(PlaybackTest, ASelectionResolvesOnceItsCardIsInTheList) {
  // The selection is queried while the list holds no card, so the first lookup fails. That failure
  // must not be remembered: the same object has to resolve further down, once the card has been
  // added.
  TPlayback* playback = Playback();
  playback->Soundcard()->IDSet("USB\\VID_1\\A");
  playback->Output()->IDSet("out.3");
  EXPECT_EQ(playback->Device(), nullptr);
  EXPECT_FALSE(playback->IsValid());
  EXPECT_FALSE(playback->SampleRateSupported(48000));

  // A decoy: this card comes first and has a device with the same identifier "out.3". A lookup by
  // device identifier alone would end up here instead of on the card ending in "\A".
  TSoundcard* other = CardAdd("USB\\VID_1\\B");
  OutputAdd(other, "out.3");
  TSoundcard* card = CardAdd("USB\\VID_1\\A");
  OutputAdd(card, "out.1");
  TSoundcardOutput* wanted = OutputAdd(card, "out.3");

  EXPECT_EQ(playback->Device(), wanted);
  EXPECT_TRUE(playback->IsValid());
  EXPECT_EQ(playback->Soundcard()->Instance(), card);
  // The test has not set the InstanceID; it comes from the card that was found and is the card's
  // identifier without its last part, so "USB\VID_1\A" gives "USB\VID_1".
  EXPECT_EQ(playback->Soundcard()->InstanceID(), "USB\\VID_1");
  EXPECT_EQ(playback->Output()->Instances(), card->Outputs());
  // Identifiers survive; the samplings of a device without hardware hold no rate.
  EXPECT_EQ(playback->Soundcard()->ID(), "USB\\VID_1\\A");
  EXPECT_EQ(playback->Output()->ID(), "out.3");
}

TEST_F(PlaybackTest, DeviceIdentifiersIgnoreCaseAndCardIdentifiersDoNot) {
  TSoundcard* card = CardAdd("PCI\\CARD\\X");
  TSoundcardOutput* output = OutputAdd(card, "Speakers.OUT");
  struct {
    const char* Card;
    const char* Device;
    bool Resolves;
  } const cases[] = {{"PCI\\CARD\\X", "Speakers.OUT", true},
                     {"PCI\\CARD\\X", "speakers.out", true},
                     {"PCI\\CARD\\X", "SPEAKERS.OUT", true},
                     {"pci\\card\\x", "Speakers.OUT", false},
                     {"PCI\\CARD\\X", "Speakers.OUT2", false}};
  // Each case gets a new selection, so a device resolved in one case cannot carry over into the
  // next and hide a failed lookup.
  for (const auto& c : cases) {
    std::unique_ptr<TPlayback> playback(Create<TPlayback>(nullptr, FCards.get()));
    playback->Soundcard()->IDSet(c.Card);
    playback->Output()->IDSet(c.Device);
    EXPECT_EQ(playback->Device(), c.Resolves ? output : nullptr) << c.Card << " " << c.Device;
  }
}

TEST_F(PlaybackTest, SettingTheDeviceMovesTheCardAndNilEmptiesBoth) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcard* b = CardAdd("USB\\DEV\\2");
  TSoundcardOutput* outA = OutputAdd(a, "a.0");
  TSoundcardOutput* outB = OutputAdd(b, "b.0");
  TPlayback* playback = Playback();

  // Setting the device alone fills three stored values: the card's ID, the card's InstanceID and
  // the output's ID. Both references must move together, or the selection would name a card that
  // does not have the device.
  playback->DeviceSet(outA);
  EXPECT_EQ(playback->Soundcard()->ID(), "HDA\\DEV\\1");
  EXPECT_EQ(playback->Soundcard()->InstanceID(), "HDA\\DEV");
  EXPECT_EQ(playback->Output()->ID(), "a.0");
  playback->DeviceSet(outB);
  EXPECT_EQ(playback->Soundcard()->ID(), "USB\\DEV\\2");
  EXPECT_EQ(playback->Soundcard()->InstanceID(), "USB\\DEV");
  EXPECT_EQ(playback->Device(), outB);

  // The device reference alone, pointed at a device of another card, takes
  // the card reference along.
  playback->Output()->InstanceSet(outA);
  EXPECT_EQ(playback->Soundcard()->ID(), "HDA\\DEV\\1");
  EXPECT_EQ(playback->Device(), outA);

  // Emptying reaches the identifiers as well as the device. If they stayed, the next call to
  // Device() would look the old device up again.
  playback->DeviceSet(nullptr);
  EXPECT_EQ(playback->Soundcard()->ID(), "");
  EXPECT_EQ(playback->Output()->ID(), "");
  EXPECT_EQ(playback->Device(), nullptr);
}

TEST_F(PlaybackTest, AssigningADeviceReferenceTakesItsDeviceOrItsIdentifier) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardOutput* outA = OutputAdd(a, "a.0");
  TPlayback* playback = Playback();
  playback->DeviceSet(outA);

  std::unique_ptr<TSoundcardOutputReference> empty(Create<TSoundcardOutputReference>(nullptr, nullptr));
  // A reference with neither device nor identifier carries nothing to take over, so this
  // assignment leaves the selection as it was instead of clearing it.
  playback->OutputSet(empty.get());
  EXPECT_EQ(playback->Output()->ID(), "a.0");
  EXPECT_EQ(playback->Device(), outA);

  std::unique_ptr<TSoundcardOutputReference> named(Create<TSoundcardOutputReference>(nullptr, nullptr));
  named->IDSet("a.9");
  // This reference has an identifier but no device, so just the identifier is taken. The card
  // reference stays on "HDA\DEV\1", which has no "a.9" yet, and Device() therefore becomes
  // nullptr.
  playback->OutputSet(named.get());
  EXPECT_EQ(playback->Output()->ID(), "a.9");
  EXPECT_EQ(playback->Device(), nullptr);
  EXPECT_EQ(playback->Soundcard()->ID(), "HDA\\DEV\\1");

  // Added after the identifier was set, and in other letter case. Device() finds it on the next
  // query, since "A.9" and "a.9" count as the same device identifier.
  TSoundcardOutput* late = OutputAdd(a, "A.9");
  EXPECT_EQ(playback->Device(), late);

  // A reference that resolves hands over its device.
  TSoundcard* b = CardAdd("USB\\DEV\\2");
  // The selection still names the other card at this point. Taking over the resolved device must
  // also move the card reference to "USB\DEV\2"; copying just the identifier "b.0" would leave it
  // unresolved on the first card.
  TSoundcardOutput* outB = OutputAdd(b, "b.0");
  std::unique_ptr<TSoundcardOutputReference> live(Create<TSoundcardOutputReference>(nullptr, b->Outputs()));
  live->IDSet("b.0");
  playback->OutputSet(live.get());
  EXPECT_EQ(playback->Device(), outB);
  EXPECT_EQ(playback->Soundcard()->ID(), "USB\\DEV\\2");

  // The card alone: its ID, not its InstanceID.
  std::unique_ptr<TSoundcardReference> card(Create<TSoundcardReference>(nullptr, nullptr));
  card->IDSet("HDA\\DEV\\1");
  card->InstanceIDSet("other");
  // The InstanceID "other" does not survive the assignment: the ID is found in the list, and the
  // card there supplies "HDA\DEV".
  playback->SoundcardSet(card.get());
  EXPECT_EQ(playback->Soundcard()->ID(), "HDA\\DEV\\1");
  EXPECT_EQ(playback->Soundcard()->InstanceID(), "HDA\\DEV");
}

TEST_F(PlaybackTest, ATypedReferenceRefusesADeviceOfTheOtherKind) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardInput* input = InputAdd(a, "in.0");
  std::unique_ptr<TSoundcardOutputReference> ref(Create<TSoundcardOutputReference>(nullptr, nullptr));
  // The cast selects the setter of the untyped base, which accepts any kind of device. The wrong
  // kind shows up when a typed getter is called: both Instance and Instances then throw, instead
  // of handing out an input as an output.
  static_cast<TSoundcardDeviceReference*>(ref.get())->InstanceSet(input);
  EXPECT_THROW(ref->Instance(), EAssertionFailed);
  EXPECT_THROW(ref->Instances(), EAssertionFailed);
}

TEST_F(PlaybackTest, ACardThatLeavesTheListHandsTheSelectionToItsNeighbour) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardOutput* out = OutputAdd(a, "a.0");
  TSoundcard* b = CardAdd("HDA\\DEV\\2");
  OutputAdd(b, "b.0");
  // Matches the selected "a.0" when case is ignored, and stands behind "b.0", so a selection that
  // simply took the neighbour's first device would be noticed.
  TSoundcardOutput* twin = OutputAdd(b, "A.0");
  TPlayback* playback = Playback();
  playback->DeviceSet(out);
  // The selection moves to the remaining card while keeping its own device identifier, spelled
  // "a.0" as before and not "A.0" as on the new card. The pointers a and out are not used after
  // this call.
  FCards->Remove(a);
  EXPECT_EQ(playback->Soundcard()->ID(), "HDA\\DEV\\2");
  EXPECT_EQ(playback->Output()->Instances(), b->Outputs());
  EXPECT_EQ(playback->Output()->ID(), "a.0");
  EXPECT_EQ(playback->Device(), twin);
}

TEST_F(PlaybackTest, TheDeviceReferenceAnnouncesItsDevicesConnectionAsItsOwn) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardOutput* held = OutputAdd(a, "a.0");
  TSoundcardOutput* other = OutputAdd(a, "a.1");
  TPlayback* playback = Playback();
  playback->DeviceSet(held);
  TSoundcardOutputReference* ref = playback->Output();
  TPlaybackTest_Listener listener;
  // The listener hangs on the reference, not on the device, so whatever it hears has passed
  // through the reference.
  PropertyChangeNotificationAddTo(ref, TkyxPropertyChangeNotifyEvent::Of(&listener, &TPlaybackTest_Listener::Heard));
  // One announcement of the device is heard twice: once with the device as initiator, passed on as
  // it is, and once with the reference as initiator. The second lets a listener that knows just
  // the reference react to the connection.
  held->PropertyChanged("Connected");
  EXPECT_EQ(listener.CountFrom(ref), 1);
  EXPECT_EQ(listener.CountFrom(held), 1);
  // Neither call may raise the counts: the first comes from a device the reference does not hold,
  // the second is about a property that is not turned into a "Connected" of the reference.
  other->PropertyChanged("Connected");
  held->PropertyChanged("Caption");
  EXPECT_EQ(listener.CountFrom(ref), 1);
  EXPECT_EQ(listener.CountFrom(other), 0);
  // The listener is a local object, so it is taken off the reference before it goes out of scope;
  // a later announcement would otherwise call into a destroyed object.
  PropertyChangeNotificationRemoveFrom(ref, &listener);
}

// --- Default device without hardware -------------------------------------------------------

TEST_F(PlaybackTest, WithoutAConnectedDeviceTheSelectionStaysEmpty) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  InputAdd(a, "in.0");
  TRecording* recording = Recording();
  EXPECT_EQ(recording->DeviceDefaultGet(), nullptr);
  // Even the forced check has nothing to choose here: the input is in the list, but it is not
  // connected, and so it does not qualify as a default. The card's identifier must stay empty
  // rather than name an unusable card.
  recording->DeviceValidCheckDefaultForce();
  EXPECT_FALSE(recording->IsValid());
  EXPECT_EQ(recording->Soundcard()->ID(), "");
  // A card added later that has no connected input changes nothing.
  TSoundcard* b = CardAdd("HDA\\DEV\\2");
  InputAdd(b, "in.0");
  EXPECT_FALSE(recording->IsValid());

  // Without a card list there is nothing to search. Both calls have to cope with that and leave
  // the selection invalid.
  std::unique_ptr<TRecording> listless(Create<TRecording>(nullptr, nullptr));
  EXPECT_EQ(listless->DeviceDefaultGet(), nullptr);
  listless->DeviceValidCheckDefaultForce();
  EXPECT_FALSE(listless->IsValid());
}

TEST_F(PlaybackTest, WithoutADefaultAStoredSelectionKeepsItsIdentifiers) {
  InputAdd(CardAdd("HDA\\DEV\\1"), "in.0");
  TPlayback* playback = Playback();
  playback->Soundcard()->IDSet("USB\\IFACE\\1");
  playback->Output()->IDSet("out.3");
  ASSERT_EQ(playback->DeviceDefaultGet(), nullptr);
  // The stored card is absent, so the selection is invalid and the check looks for a replacement.
  // Finding none, it must leave the identifiers alone; clearing them would lose the user's stored
  // choice while the card is unplugged.
  playback->DeviceValidCheckDefaultForce();
  EXPECT_EQ(playback->Soundcard()->ID(), "USB\\IFACE\\1");
  EXPECT_EQ(playback->Output()->ID(), "out.3");
  // A card added (announced like a connection) brings no default either.
  TSoundcard* card = CardAdd("USB\\IFACE\\1");
  EXPECT_EQ(playback->Soundcard()->ID(), "USB\\IFACE\\1");
  TSoundcardOutput* wanted = OutputAdd(card, "out.3");
  EXPECT_EQ(playback->Device(), wanted) << "the kept selection resolves once its card is back";
}

TEST_F(PlaybackTest, TheStoredInstanceIDFollowsTheReferencedCard) {
  struct {
    const char* NewID;
    bool AnnounceAll;
    const char* InstanceID;
  } const cases[] = {{"PCI\\OTHER\\B", false, "PCI\\OTHER"}, {"HDA\\MODEL\\7", true, "HDA\\MODEL"}};
  // Each round renames the selected card and expects the reference to follow in both ID and
  // InstanceID. The first case lets the card announce the change itself, the second suppresses
  // that and announces everything at once with "*".
  for (const auto& c : cases) {
    TSoundcard* card = CardAdd("USB\\VID_1\\A");
    OutputAdd(card, "o.1");
    TSoundcard* other = CardAdd("USB\\VID_1\\Z");
    std::unique_ptr<TPlayback> playback(Create<TPlayback>(nullptr, FCards.get()));
    playback->Soundcard()->IDSet("USB\\VID_1\\A");
    playback->Output()->IDSet("o.1");
    // More than a check: resolution is lazy, so this call ties the reference to the card object.
    // Only a tied reference can follow the card when its identifier changes below.
    ASSERT_NE(playback->Device(), nullptr);
    ASSERT_EQ(playback->Soundcard()->InstanceID(), "USB\\VID_1");
    // This card shares the InstanceID "USB\VID_1" with the selected one until now. Its change must
    // not reach the reference, which follows the card it refers to and not every card of that
    // model.
    other->IDSet("USB\\VID_2\\Z");
    EXPECT_EQ(playback->Soundcard()->InstanceID(), "USB\\VID_1") << "another card's change";
    if (c.AnnounceAll) {
      // Changed in silence, then announced as a whole.
      card->PropertyChangeNotifications()->Lock();
      card->IDSet(c.NewID);
      card->PropertyChangeNotifications()->Unlock();
      card->PropertyChanged("*");
    } else {
      card->IDSet(c.NewID);
    }
    EXPECT_EQ(playback->Soundcard()->ID(), c.NewID);
    EXPECT_EQ(card->InstanceID(), c.InstanceID);
    EXPECT_EQ(playback->Soundcard()->InstanceID(), c.InstanceID) << c.NewID;
    EXPECT_TRUE(playback->Soundcard()->SameInstance(card));
    // The selection goes before its card; a live one would move on to a neighbouring card on
    // removal. Both cards are then taken out because the next round adds cards under the same
    // identifiers, which would otherwise be in the list twice.
    playback.reset();
    FCards->Remove(card);
    FCards->Remove(other);
  }
}

TEST_F(PlaybackTest, TheConnectedTwinOfADisconnectedSelectionIsItself) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardOutput* out = OutputAdd(a, "a.0");
  // Same model and same device identifier, so this card would be a candidate for a connected
  // replacement. As its output is not connected either, the search must fall back to the device
  // already selected.
  TSoundcard* twin = CardAdd("HDA\\DEV\\2");
  OutputAdd(twin, "a.0");
  TPlayback* playback = Playback();
  playback->DeviceSet(out);
  // Nothing is connected without hardware: the selected device is the answer.
  EXPECT_EQ(playback->DeviceConnectedForce(), out);
  EXPECT_EQ(playback->Device(), out);
}

// --- Comparisons ----------------------------------------------------------------------------

TEST_F(PlaybackTest, ComparisonsOfSelections) {
  struct TSel {
    const char* Card;
    const char* Instance;
    const char* Device;
  };
  // In Equal, an empty identifier on the Own side matches anything, so an all-empty selection
  // equals any other; otherwise card and device must agree exactly, "d.0" and "D.0" being
  // different here although they resolve to the same device. SameInstance compares InstanceID and
  // device instead: "USB\X\1" and "USB\X\2" pass through their common "USB\X", and two empty
  // InstanceIDs with equal devices pass as well.
  struct {
    TSel Own, Other;
    bool Equal, SameInstance;
  } const cases[] = {
      {{"", "", ""}, {"USB\\X\\1", "USB\\X", "d.0"}, true, false},
      {{"USB\\X\\1", "USB\\X", ""}, {"USB\\X\\1", "USB\\X", "d.0"}, true, false},
      {{"USB\\X\\1", "USB\\X", "d.0"}, {"USB\\X\\1", "USB\\X", "d.0"}, true, true},
      {{"A", "", ""}, {"B", "", ""}, false, true},
      {{"USB\\X\\1", "USB\\X", "d.0"}, {"USB\\X\\1", "USB\\X", "D.0"}, false, false},
      {{"USB\\X\\1", "USB\\X", "d.0"}, {"USB\\X\\2", "USB\\X", "d.0"}, false, true},
      {{"usb\\x\\1", "", "d.0"}, {"USB\\X\\1", "", "d.0"}, false, true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TPlayback> own(Create<TPlayback>(nullptr, nullptr));
    std::unique_ptr<TPlayback> other(Create<TPlayback>(nullptr, nullptr));
    for (auto [sel, p] : {std::pair{c.Own, own.get()}, std::pair{c.Other, other.get()}}) {
      p->Soundcard()->IDSet(sel.Card);
      p->Soundcard()->InstanceIDSet(sel.Instance);
      p->Output()->IDSet(sel.Device);
    }
    SCOPED_TRACE(std::string(c.Own.Card) + "|" + c.Own.Device + " vs " + c.Other.Card + "|" + c.Other.Device);
    // The qualified name calls the base comparison of card and device directly. TPlayback's own
    // IsEqualTo also looks at sampling and level and does not treat an empty identifier as a
    // match.
    EXPECT_EQ(own->TPlayback_Base::IsEqualTo(other.get()), c.Equal);
    EXPECT_EQ(own->SameInstance(other.get()), c.SameInstance);
  }
  std::unique_ptr<TPlayback> any(Create<TPlayback>(nullptr, nullptr));
  EXPECT_FALSE(any->TPlayback_Base::IsEqualTo(nullptr));
  EXPECT_FALSE(any->SameInstance(nullptr));
}

TEST_F(PlaybackTest, APlaybackEqualsAnotherWithTheSameIdentifiersSamplingAndLevel) {
  std::unique_ptr<TPlayback> a(Create<TPlayback>(nullptr, nullptr));
  std::unique_ptr<TPlayback> b(Create<TPlayback>(nullptr, nullptr));
  a->Soundcard()->IDSet("C\\1");
  b->Soundcard()->IDSet("C\\1");
  a->Output()->IDSet("o");
  b->Output()->IDSet("o");
  EXPECT_TRUE(a->IsEqualTo(b.get()));

  // Level and then sampling are changed on one side and copied to the other, each step flipping
  // the result to unequal and back. This shows that each of the two counts by itself.
  b->Level()->NominalSet(2);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  a->LevelSet(b->Level());
  EXPECT_EQ(a->Level()->Nominal(), 2);
  // The setter copies the values into the level object the selection already has. Sharing the
  // pointer would let a later change of one selection show up in the other.
  EXPECT_NE(a->Level(), b->Level());
  EXPECT_TRUE(a->IsEqualTo(b.get()));

  b->Sampling()->SampleRateSet(96000);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  a->SamplingSet(b->Sampling());
  EXPECT_EQ(a->Sampling()->SampleRate(), 96000u);
  EXPECT_TRUE(a->IsEqualTo(b.get()));

  // Unlike the pair's comparison, an empty own identifier does not match.
  std::unique_ptr<TPlayback> empty(Create<TPlayback>(nullptr, nullptr));
  // Level and sampling are made equal first, so the empty identifiers are the one remaining
  // difference when the strict comparison fails and the base comparison succeeds.
  empty->LevelSet(b->Level());
  empty->SamplingSet(b->Sampling());
  EXPECT_FALSE(empty->IsEqualTo(b.get()));
  EXPECT_TRUE(empty->TPlayback_Base::IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
}

TEST_F(PlaybackTest, SameDeviceInstanceMatchesTheModelAndTheDeviceIdentifier) {
  TSoundcard* a = CardAdd("USB\\MODEL\\PORT1");
  TSoundcardOutput* outA = OutputAdd(a, "o.1");
  TSoundcard* b = CardAdd("USB\\MODEL\\PORT2");
  TSoundcardOutput* outB = OutputAdd(b, "o.1");
  TSoundcardOutput* outB2 = OutputAdd(b, "o.2");
  TSoundcard* c = CardAdd("PCI\\OTHER\\PORT1");
  TSoundcardOutput* outC = OutputAdd(c, "o.1");
  TPlayback* playback = Playback();
  playback->DeviceSet(outA);
  // The selected device matches itself and "o.1" on the other port of the same model, as both
  // cards have the InstanceID "USB\MODEL". Another device of that model fails on its identifier,
  // and "o.1" on the PCI card fails on the model.
  EXPECT_TRUE(playback->SameDeviceInstance(outA));
  EXPECT_TRUE(playback->SameDeviceInstance(outB));
  EXPECT_FALSE(playback->SameDeviceInstance(outB2));
  EXPECT_FALSE(playback->SameDeviceInstance(outC));
  EXPECT_FALSE(playback->SameDeviceInstance(nullptr));

  EXPECT_TRUE(playback->Soundcard()->SameInstance(b));
  EXPECT_FALSE(playback->Soundcard()->SameInstance(c));
  EXPECT_FALSE(TSoundcardReference::SameInstanceOf(nullptr, b));
  // An empty InstanceID does not match a card that has one. That differs from comparing two
  // selections, where two empty InstanceIDs do count as the same.
  std::unique_ptr<TSoundcardReference> blank(Create<TSoundcardReference>(nullptr, nullptr));
  EXPECT_FALSE(blank->SameInstance(b));
}

TEST_F(PlaybackTest, UpdateFromCopiesTheIdentifiersToAListlessSelection) {
  TSoundcard* a = CardAdd("USB\\MODEL\\PORT1");
  TSoundcardOutput* out = OutputAdd(a, "o.1");
  TPlayback* live = Playback();
  live->DeviceSet(out);
  std::unique_ptr<TPlayback> profile(Create<TPlayback>(nullptr, nullptr));
  // The profile has no card list, so identifiers are all it can hold: it knows which device is
  // meant, yet Device() stays nullptr and the selection is not valid.
  profile->UpdateFrom(live);
  EXPECT_EQ(profile->Soundcard()->ID(), "USB\\MODEL\\PORT1");
  EXPECT_EQ(profile->Soundcard()->InstanceID(), "USB\\MODEL");
  EXPECT_EQ(profile->Output()->ID(), "o.1");
  EXPECT_EQ(profile->Device(), nullptr);
  EXPECT_FALSE(profile->IsValid());

  // Back into a fresh live selection: it resolves.
  std::unique_ptr<TPlayback> back(Create<TPlayback>(nullptr, FCards.get()));
  // The source cannot resolve its device, so the copy has to work from the identifiers alone; the
  // receiving selection then looks them up in its own list.
  back->UpdateFrom(profile.get());
  EXPECT_EQ(back->Device(), out);
}

// --- Stored form ----------------------------------------------------------------------------

TEST_F(PlaybackTest, APlaybackStoresItsIdentifiersLevelAndSamplingOnly) {
  TSoundcard* a = CardAdd("USB\\MODEL\\PORT1");
  TSoundcardOutput* out = OutputAdd(a, "o.1");
  TPlayback* playback = Playback();
  playback->DeviceSet(out);
  playback->Level()->NominalSet(2.5);
  playback->Sampling()->SampleRateSet(44100);
  // The exact text pins down both sides of the rule: the five lines that must be there and, by
  // their absence, everything that must not be stored, such as the state of the connected device.
  const std::string text = PlaybackSave(playback, "Playback");
  EXPECT_EQ(text,
            "Playback.Level.Nominal=2.5\r\n"
            "Playback.Output.ID=o.1\r\n"
            "Playback.Sampling.SampleRate=44100\r\n"
            "Playback.Soundcard.ID=USB\\MODEL\\PORT1\r\n"
            "Playback.Soundcard.InstanceID=USB\\MODEL\r\n");

  std::unique_ptr<TPlayback> copy(Create<TPlayback>(nullptr, FCards.get()));
  PlaybackLoad(copy.get(), "Playback", text);
  EXPECT_EQ(copy->Device(), out);
  EXPECT_EQ(copy->Level()->Nominal(), 2.5);
  EXPECT_EQ(copy->Sampling()->SampleRate(), 44100u);
  EXPECT_TRUE(copy->IsEqualTo(playback));

  std::unique_ptr<TPlayback> untouched(Create<TPlayback>(nullptr, nullptr));
  // A selection left at its defaults produces no lines at all, so a missing line in a stored text
  // means the default value.
  EXPECT_EQ(PlaybackSave(untouched.get(), "Playback"), "");
}

TEST_F(PlaybackTest, ALoadedSelectionFollowsItsNewCard) {
  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardOutput* outA = OutputAdd(a, "o.1");
  TSoundcard* b = CardAdd("USB\\DEV\\2");
  TSoundcardOutput* outB = OutputAdd(b, "o.1");
  TPlayback* playback = Playback();
  // Resolves the selection to the first card before the load. Both cards have an output "o.1", so
  // the card's identifier alone tells them apart, and a device kept from before the load would be
  // the wrong one.
  playback->DeviceSet(outA);
  // The load passes the identifiers with the notifications locked.
  PlaybackLoad(playback, "P", "P.Soundcard.ID=USB\\DEV\\2\r\nP.Output.ID=o.1\r\n");
  EXPECT_EQ(playback->Device(), outB);
}

TEST_F(PlaybackTest, ALoadedZeroLevelIsClampedSoTheVolumeStaysFinite) {
  TPlayback* playback = Playback();
  PlaybackLoad(playback, "P", "P.Level.Nominal=0\r\n");
  // The loaded 0 is raised to 0.05. The limit has to hold for loaded values too, since a settings
  // file can contain a zero that would upset the volume calculation on the next line.
  EXPECT_EQ(playback->Level()->Nominal(), 0.05);
  EXPECT_TRUE(std::isfinite(playback->Level()->VolumeGet(1)));
}

TEST_F(PlaybackTest, ARecordingStoresItsInputAndCalibrations) {
  TSoundcard* a = CardAdd("USB\\MODEL\\PORT1");
  TSoundcardInput* in = InputAdd(a, "i.1");
  TRecording* recording = Recording();
  recording->DeviceSet(in);
  recording->Levels()->Nominal()->ReferenceLevelSet(0.5);
  const std::string text = PlaybackSave(recording, "Recording");
  // The calibration lines are checked by their prefix only, so that the list may store further
  // values without breaking this test. "Connected" must not occur anywhere, being a state of the
  // hardware at run time.
  EXPECT_NE(text.find("Recording.Input.ID=i.1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Recording.Soundcard.ID=USB\\MODEL\\PORT1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Recording.Levels."), std::string::npos) << text;
  EXPECT_EQ(text.find("Connected"), std::string::npos) << text;

  std::unique_ptr<TRecording> copy(Create<TRecording>(nullptr, FCards.get()));
  PlaybackLoad(copy.get(), "Recording", text);
  EXPECT_EQ(copy->Device(), in);
  EXPECT_TRUE(copy->IsEqualTo(recording));
  // A different reference level alone makes the recordings unequal, which shows that the
  // calibrations take part in the comparison and not just the identifiers. LevelsSet then copies
  // them and restores equality.
  copy->Levels()->Nominal()->ReferenceLevelSet(0.25);
  EXPECT_FALSE(copy->IsEqualTo(recording));
  copy->LevelsSet(recording->Levels());
  EXPECT_TRUE(copy->IsEqualTo(recording));
}

// Both copying setters of calibration lists (the recording's levels and the
// input's calibrations) take a list that differs only in values the
// equality leaves aside.
TEST_F(PlaybackTest, CalibrationListSettersCopyWhatTheEqualityLeavesAside) {
  // Each entry changes one value that IsEqualTo of the lists does not compare: one on the list
  // itself, one on the nominal calibration and one on the added item.
  struct {
    const char* Change;
    std::function<void(TSoundcardInputCalibrations*)> Apply;
  } const cases[] = {
      {"VolumeDirection", [](TSoundcardInputCalibrations* AList) { AList->VolumeDirectionSet(-1); }},
      {"nominal ScaleMaxLevel_Vrms", [](TSoundcardInputCalibrations* AList) { AList->Nominal()->ScaleMaxLevel_VrmsSet(3); }},
      {"item ScaleMaxLevel_Vrms", [](TSoundcardInputCalibrations* AList) { AList->ItemGet(0)->ScaleMaxLevel_VrmsSet(2); }},
  };
  TSoundcardInput* input = InputAdd(CardAdd("HDA\\DEV\\1"), "i.1");
  TRecording* recording = Recording();
  // Each setter assigns the list and returns the object's own list, so the same checks can run on
  // both destinations. The recording and the input live through all cases and still hold the
  // values of the case before.
  const std::pair<const char*, std::function<TSoundcardInputCalibrations*(TSoundcardInputCalibrations*)>> setters[] = {
      {"recording", [&](TSoundcardInputCalibrations* AList) { recording->LevelsSet(AList); return recording->Levels(); }},
      {"input", [&](TSoundcardInputCalibrations* AList) { input->CalibrationsSet(AList); return input->Calibrations(); }},
  };
  for (const auto& c : cases) {
    for (const auto& [setterName, set] : setters) {
      SCOPED_TRACE(std::string(c.Change) + " via the " + setterName);
      std::unique_ptr<TSoundcardInputCalibrations> source(Create<TSoundcardInputCalibrations>(nullptr));
      // The nominal calibration and the single added item get the same start values. The scale
      // starts at 1, so the 3 and the 2 set by the cases are real changes.
      for (TSoundcardInputCalibration* cal : {source->Nominal(), source->Add()}) {
        cal->MeasuredLevelSet(0.5);
        cal->ReferenceLevelSet(0.5);
        cal->ScaleMaxLevel_VrmsSet(1);
      }
      TSoundcardInputCalibrations* dest = set(source.get());
      ASSERT_TRUE(dest->IsEqualTo(source.get()));
      c.Apply(source.get());
      // Guards the point of the test: if the equality ever starts to see the changed value, the
      // case no longer proves anything about the setter and stops here.
      ASSERT_TRUE(dest->IsEqualTo(source.get())) << "a change the equality does not see";
      set(source.get());
      EXPECT_EQ(dest->VolumeDirection(), source->VolumeDirection());
      EXPECT_EQ(dest->Nominal()->ScaleMaxLevel_Vrms(), source->Nominal()->ScaleMaxLevel_Vrms());
      // The destination has already taken lists several times; a count of 1 shows that assigning
      // replaces the items instead of appending them.
      ASSERT_EQ(dest->Count(), 1);
      EXPECT_EQ(dest->ItemGet(0)->ScaleMaxLevel_Vrms(), source->ItemGet(0)->ScaleMaxLevel_Vrms());
    }
  }
}

// --- Generator volume and expected levels ---------------------------------------------------

class PlaybackGeneratorTest : public PlaybackTest {
protected:
  // The owner is in the loading state just while the generator is created. The volume of 0.125 is
  // a marker that a binary fraction holds exactly, so a test can check for an untouched generator
  // with EXPECT_EQ.
  void SetUp() override {
    PlaybackTest::SetUp();
    FOwner = new TComponent(nullptr);
    FOwner->ComponentStateInclude(csLoading);
    FGen = Create<TkyxMediaStreamSource_RTAClient_Generator>(FOwner);
    FOwner->ComponentStateExclude(csLoading);
    FGen->VolumeSet(0.125);
  }
  // Only the owner is deleted; the generator was created with it as its owner and must not be
  // deleted here as well.
  void TearDown() override {
    delete FOwner;
    PlaybackTest::TearDown();
  }
  TComponent* FOwner = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FGen = nullptr;
};

TEST_F(PlaybackGeneratorTest, VolumeUpdateSetsTheVolumeOfTheLevelOnTheOutput) {
  TPlayback* playback = Playback();
  std::unique_ptr<TSoundcardDeviceLevel> level(Create<TSoundcardDeviceLevel>(nullptr));
  level->ValueSet(0.5);
  // Without an output device nothing changes.
  EXPECT_FALSE(playback->VolumeUpdate(FGen, level.get()));
  EXPECT_FALSE(playback->VolumeUpdate(FGen, nullptr));
  EXPECT_EQ(FGen->VolumeGet(), 0.125);
  // A missing generator is a caller's error and throws, whereas a missing output device is a
  // normal state that is answered with false.
  EXPECT_THROW(playback->VolumeUpdate(nullptr, level.get()), EAssertionFailed);

  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardOutput* out = OutputAdd(a, "o.1");
  out->LevelNominalSet(2.0);
  playback->DeviceSet(out);
  // The level divided by the output's nominal level gives 0.5 / 2.0 = 0.25, and the factor
  // 10^(-0.1), about 0.794, brings the generator to about 0.199.
  ASSERT_TRUE(playback->VolumeUpdate(FGen, level.get()));
  // 0.5 V rms on an output of 2 V rms at volume 10^(-2/20).
  EXPECT_NEAR(FGen->VolumeGet(), 0.25 * std::pow(10.0, -0.1), 1e-12);

  // Without a level: the output's uniform level.
  out->LevelUniform()->ValueSet(1.0);
  // The expected volume is worked out twice, once through the output's line level and once by
  // hand. Both read the uniform level back instead of assuming 1.0, so they use the value the
  // output really holds.
  ASSERT_TRUE(playback->VolumeUpdate(FGen, nullptr));
  EXPECT_NEAR(FGen->VolumeGet(), out->LineLevel()->VolumeGet(out->LevelUniform()->Value()), 1e-12);
  EXPECT_NEAR(FGen->VolumeGet(), out->LevelUniform()->Value() / 2.0 * std::pow(10.0, -0.1), 1e-12);
}

TEST_F(PlaybackTest, LevelMaxIsTheHighestActiveChannelLevel) {
  TRecording* recording = Recording();
  // Without a device there are no channels to ask, so the level is 0 and the list of factors is
  // empty.
  EXPECT_EQ(recording->LevelMaxGet(sdlu_V), 0);
  EXPECT_TRUE(recording->ScalingFactorsGetAll().empty());

  TSoundcard* a = CardAdd("HDA\\DEV\\1");
  TSoundcardInput* in = InputAdd(a, "i.1");
  TSoundcardDeviceChannels* channels = in->Channels();
  for (int i = 0; i < 3; ++i) channels->AddNew();
  recording->DeviceSet(in);

  auto level = [&](int AIndex) { return dynamic_cast<TSoundcardInputChannel*>(channels->ItemGet(AIndex))->Level(); };
  channels->ItemGet(0)->ActiveSet(true);
  channels->ItemGet(1)->ActiveSet(true);
  // The inactive channel gets the highest level of the three below. If it were counted, the
  // maximum would be its value and not that of channel 1.
  channels->ItemGet(2)->ActiveSet(false);
  level(0)->ValueSet(1.0);
  level(1)->ValueSet(2.0);
  level(2)->ValueSet(5.0);
  // The values are read back because the comparison needs what the channels hold, not what was
  // passed in. The two assertions make sure that their order still makes channel 1 the highest
  // active one.
  const double v0 = level(0)->Value(), v1 = level(1)->Value(), v2 = level(2)->Value();
  ASSERT_GT(v1, v0);
  ASSERT_GT(v2, v1);
  EXPECT_EQ(recording->LevelMaxGet(sdlu_V), v1);
  EXPECT_NEAR(recording->LevelMaxGet(sdlu_dBV), 20 * std::log10(v1), 1e-9);

  // With no active channel there is no maximum to take, and the result comes from the input's
  // level controller, in whichever unit was asked for.
  for (int i = 0; i < 3; ++i) channels->ItemGet(i)->ActiveSet(false);
  EXPECT_EQ(recording->LevelMaxGet(sdlu_V), in->LevelController()->LevelMaxGet(sdlu_V));
  EXPECT_EQ(recording->LevelMaxGet(sdlu_dBV), in->LevelController()->LevelMaxGet(sdlu_dBV));
}

TEST_F(PlaybackTest, TheRecordingsScalingFactorsAreThoseOfItsInputsConnectedChannels) {
  TSoundcardInput* in = InputAdd(CardAdd("HDA\\DEV\\1"), "i.1");
  for (int i = 0; i < 3; ++i) in->Channels()->AddNew();
  in->Channels()->SpeakerPositionsSet(SpeakerPositionsFromMask(3));
  // Stream channels 0 and 1 at list positions 0 and 2.
  in->Channels()->ItemGet(1)->ChannelIndexSet(2);
  // Swaps the stream channels of list positions 1 and 2. The two connected ones are then at
  // positions 0 and 2, so code that confuses list position with stream channel gets a different
  // answer.
  in->Channels()->ItemGet(2)->ChannelIndexSet(1);
  ASSERT_EQ(in->Channels()->Indices_Connected(), (std::vector<int32_t>{0, 2}));
  TSoundcardInputCalibration* nominal = in->Calibrations()->Nominal();
  nominal->MeasuredLevelSet(0.2);
  nominal->ReferenceLevelSet(0.5);
  TRecording* recording = Recording();
  recording->DeviceSet(in);
  // Two factors for three channels: the unconnected one at position 1 has none. Each is reference
  // over measured level of the nominal calibration, 0.5 / 0.2 = 2.5.
  const std::vector<TkyxScaleFactor> factors = recording->ScalingFactorsGetAll();
  ASSERT_EQ(factors.size(), 2u);
  for (const TkyxScaleFactor& f : factors) EXPECT_DOUBLE_EQ(f.Multiplier, 2.5);
  const std::string selected = in->Calibrations()->Selected_ByControl();
  // The text has one entry per connected channel, beginning with the list position and separated
  // by a line "-". The entry "2:N:" directly after the first separator shows that position 1 is
  // skipped and that positions are not renumbered.
  EXPECT_EQ(selected.rfind("0:N:", 0), 0u) << selected;
  EXPECT_NE(selected.find("\n-\n2:N:"), std::string::npos) << selected;
}

TEST(SoundcardDeviceReferenceT, ModuleRegistersOnceAfterTheSoundCards) {
  // Puts the entry in place, so the search below finds it whether or not another test has
  // registered the module before.
  EXPECT_TRUE(ModuleTestRegisterAndStart("SoundcardDeviceReferenceT", &SoundcardDeviceReferenceT_UnitRegister));
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  int32_t soundcards = -1, references = -1;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    if (entries.ItemGet(i)->Name() == "Soundcards") soundcards = i;
    if (entries.ItemGet(i)->Name() == "SoundcardDeviceReferenceT") references = i;
  }
  // Needed before the comparison: with no "Soundcards" entry the index would still be -1, and any
  // position of the other entry would pass as later.
  ASSERT_GE(soundcards, 0);
  EXPECT_GT(references, soundcards);
}

}  // namespace
}  // namespace kyx
