#pragma once
// The sound-card list the selection tests work on: made in a temporary
// home, with cards added by ID, and the playback and recording selections
// over it made on first use.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Sources/Playback.h"
#include "app/Sources/Soundcards.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {

class PlaybackTestCards : public ::testing::Test {
protected:
  void CardsCreate() { FCards.reset(Create<TSoundcards>(nullptr)); }
  void TearDown() override {
    FPlayback.reset();
    FRecording.reset();
    FCards.reset();
  }

  TSoundcard* CardAdd(const std::string& AID) {
    TSoundcard* card = Create<TSoundcard>(FCards.get());
    FCards->Add(card);
    card->IDSet(AID);
    return card;
  }
  TPlayback* Playback() {
    if (!FPlayback) FPlayback.reset(Create<TPlayback>(nullptr, FCards.get()));
    return FPlayback.get();
  }
  TRecording* Recording() {
    if (!FRecording) FRecording.reset(Create<TRecording>(nullptr, FCards.get()));
    return FRecording.get();
  }

  test::TTestHomeScope FHome;
  std::unique_ptr<TSoundcards> FCards;
  std::unique_ptr<TPlayback> FPlayback;
  std::unique_ptr<TRecording> FRecording;
};

}  // namespace kyx
