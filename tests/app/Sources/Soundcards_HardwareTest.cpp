// The sound-card list's hardware check over the program's own host
// configuration on linked virtual cards (the sound server's devices are
// checked through kyx-soundcards, in tests/tools). The process-wide configuration lives until
// the end of the process, so every check runs in a child process that
// writes what it found to a report file; the test reads the report and the
// files the check wrote.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/Soundcards_TestSupport.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

class schwFixture : public TSoundcardsTestHomeFixture {};

const char* const CschwExpected =
    "card VIRTUAL\\schw0|Virtual Card (schw0)|1\n"
    "in topology.2|Line In|1\n"
    "in topology.3|Microphone|1\n"
    "card VIRTUAL\\schw1|Virtual Card (schw1)|1\n"
    "in topology.3|Microphone|1\n"
    "out topology.1|Speakers|1\n";

TEST_F(schwFixture, TheCheckMakesCardsForNewDevicesAndWritesThemOnce) {
  const std::string report = SoundcardsTestChildRun({}, [] {
    return SoundcardsTestOnVirtualCards(2, "schw", [] {
      std::string out;
      TSoundcardsTestList list(Create<TSoundcards>(nullptr));
      list->Load();
      list->HardwareCheck();
      out += SoundcardsTestListReport(list.get());
      out += "changes " + std::to_string(list->Modified().ChangeCount) + " saves " +
             std::to_string(list->Modified().ResetCount) + "\n";
      out += "written " + std::to_string(std::filesystem::exists(TSoundcards::DataFilePathGet())) + "\n";
      // A second check finds nothing new and writes nothing.
      std::filesystem::remove(TSoundcards::DataFilePathGet());
      list->HardwareCheck();
      out += "rewritten " + std::to_string(std::filesystem::exists(TSoundcards::DataFilePathGet())) + "\n";
      // A card that is gone finds a connected card of the same model (both
      // virtual cards are: the first in list order), not one of another.
      for (const char* description : {"kyx virtual card", "another driver"}) {
        TSoundcard* gone = list->Add(Create<TSoundcard>(list.get()));
        gone->IDSet("VIRTUAL\\gone");
        gone->DriverDescriptionSet(description);
        gone->DriverVersionSet("0.9");
        TSoundcard* similar = nullptr;
        out += std::string("similar ") + (list->FindSimilarConnected(gone, similar) ? similar->ID() : "none") + "\n";
        list->Remove(gone);
      }
      // The hardware goes: the cards and their devices stay, not connected;
      // the cards' "Connected" announcements make the list file be written.
      TkyxSonyx_MeasurementHostConfiguration::Local()->DisconnectFromHw();
      out += "unplugged\n" + SoundcardsTestListReport(list.get());
      list->Save();
      out += "written again " + std::to_string(std::filesystem::exists(TSoundcards::DataFilePathGet())) + "\n";
      return out;
    });
  });
  std::string unplugged = CschwExpected;
  for (size_t at = unplugged.find("|1\n"); at != std::string::npos; at = unplugged.find("|1\n", at))
    unplugged.replace(at, 3, "|0\n");
  EXPECT_EQ(report, std::string(CschwExpected) + "changes 0 saves 1\nwritten 1\nrewritten 0\n"
                        "similar VIRTUAL\\schw0\nsimilar none\nunplugged\n" + unplugged +
                        "written again 1\nmessages:\n");
  // The first check wrote both cards.
  for (const char* card : {"VIRTUAL/schw0.[zuq]soundcard", "VIRTUAL/schw1.[zuq]soundcard"})
    EXPECT_TRUE(fs::is_regular_file(Folder() + card)) << card;
  EXPECT_NE(SoundcardsTestRead(Folder() + "VIRTUAL/schw0.[zuq]soundcard").find("Caption=Virtual Card (schw0)\r\n"),
            std::string::npos);
}

// A card whose file is damaged: the check reports it once (whether the
// list's load met it first or the check itself), leaves it out of the list
// and its file as it was, and binds the other card's devices.
TEST_F(schwFixture, TheCheckLeavesADamagedCardFileAndItsCardAlone) {
  const std::string damaged = "Caption=Kept\r\nOutputs.Count=2000000000\r\n";
  const std::string cardPath = Folder() + "VIRTUAL/schw0.[zuq]soundcard";
  for (const bool loadFirst : {true, false}) {
    fs::remove_all(Folder());
    fs::create_directories(Folder() + "VIRTUAL");
    std::ofstream(cardPath, std::ios::binary) << damaged;
    const std::string report = SoundcardsTestChildRun({}, [loadFirst] {
      return SoundcardsTestOnVirtualCards(2, "schw", [loadFirst] {
        TSoundcardsTestList list(Create<TSoundcards>(nullptr));
        if (loadFirst) list->Load();
        list->HardwareCheck();
        return SoundcardsTestListReport(list.get());
      });
    });
    const std::string cards =
        "card VIRTUAL\\schw1|Virtual Card (schw1)|1\n"
        "in topology.3|Microphone|1\n"
        "out topology.1|Speakers|1\n"
        "messages:\nFailed to load data for Sound Card ";
    EXPECT_EQ(report.substr(0, cards.size()), cards) << "load first " << loadFirst << "\n" << report;
    EXPECT_EQ(report.find("Failed to load data", cards.size()), std::string::npos) << report;
    EXPECT_NE(report.find("2000000000"), std::string::npos) << report;
    EXPECT_EQ(SoundcardsTestRead(cardPath), damaged) << "load first " << loadFirst;
    EXPECT_TRUE(fs::is_regular_file(Folder() + "VIRTUAL/schw1.[zuq]soundcard"));
    EXPECT_EQ(SoundcardsTestRead(Folder() + ".[zuq]soundcards"), "\xEF\xBB\xBF" "0=VIRTUAL\\schw1\r\nCount=1\r\n");
  }
}

// A device's signal path is stored as a copy of its endpoint's path and
// restored from it; another action and a device without endpoint raise.
TEST_F(schwFixture, DeviceStateUpdateStoresAndRestoresTheSignalPath) {
  const std::string report = SoundcardsTestChildRun({}, [] {
    return SoundcardsTestOnVirtualCards(1, "schw", [] {
      std::string out;
      TSoundcardsTestList list(Create<TSoundcards>(nullptr));
      list->HardwareCheck();
      TSoundcard* card = list->ItemGet(0);
      TSoundcardDevice* input = card->Inputs()->ItemGet(0);
      TkyxSonyxworkPath* live = static_cast<TSoundcardsControllerImpl*>(list->Controller())
                                    ->Controller()
                                    ->AppInput()
                                    ->ItemGetAssert(input->SoftwareEndpoint())
                                    ->PathGet()
                                    ->PathParts();
      std::unique_ptr<TkyxSonyxworkPath> stored(Create<TkyxSonyxworkPath>());
      list->DeviceStateUpdate(input, stored.get(), sdesuaStore);
      out += "stored " + std::to_string(stored->CountGet() > 0 && stored->IsEqualTo(live, qzppccsoRequired)) + "\n";
      list->DeviceStateUpdate(input, stored.get(), sdesuaRestore);
      out += "restored " + std::to_string(stored->IsEqualTo(live, qzppccsoRequired)) + "\n";
      try {
        list->DeviceStateUpdate(input, stored.get(), static_cast<TSoundcardDeviceEndpointsStateUpdateAction>(9));
        out += "action taken\n";
      } catch (const std::exception& e) {
        out += std::string("action ") + (std::string(e.what()).find("Invalid action") != std::string::npos ? "refused" : e.what()) + "\n";
      }
      TSoundcardDevice* unbound = card->Inputs()->Add();
      try {
        list->DeviceStateUpdate(unbound, stored.get(), sdesuaStore);
        out += "unbound taken\n";
      } catch (const std::exception&) {
        out += "unbound refused\n";
      }
      return out;
    });
  });
  EXPECT_EQ(report, "stored 1\nrestored 1\naction refused\nunbound refused\nmessages:\n");
}

// An output left turned down, muted or not: a mute that is on cuts the
// line, so the output's path ends before it and before the volume behind
// it. The stored state still holds both, and the restore brings both back
// after the start of a measurement turned the output up and unmuted it.
TEST_F(schwFixture, DeviceStateUpdateRestoresTheOutputsVolumeAndMuteAlsoWhenTheMuteCutTheLine) {
  const std::string report = SoundcardsTestChildRun({}, [] {
    return SoundcardsTestOnVirtualCards(2, "schw", [] {
      std::string out;
      TSoundcardsTestList list(Create<TSoundcards>(nullptr));
      list->HardwareCheck();
      TSoundcardOutput* output = nullptr;
      for (int32_t i = 0; i < list->CountGet() && output == nullptr; ++i)
        if (list->ItemGet(i)->Outputs()->Count() > 0)
          output = static_cast<TSoundcardOutput*>(list->ItemGet(i)->Outputs()->ItemGet(0));
      if (output == nullptr || !TSoundcardDevice::_tSwitchControl::IsValidOf(output->Mute()))
        return std::string("no output with a mute\n");
      const TSteppedRange<double> range = output->VolumeRangeGet();
      if (!range.IsValid || range.Max - range.Min < 4 * range.Step) return std::string("no volume range\n");
      TkyxSonyxworkPathController* live = static_cast<TSoundcardsControllerImpl*>(list->Controller())
                                              ->Controller()
                                              ->Stimulus()
                                              ->ItemGetAssert(output->HardwareEndpoint())
                                              ->PathGet();
      for (const bool muted : {true, false}) {
        output->Volume()->UniformSet(range.Min + 2 * range.Step);
        output->Mute()->UniformSet(muted);
        const double volume = output->Volume()->Uniform();
        std::unique_ptr<TkyxSonyxworkPath> stored(Create<TkyxSonyxworkPath>());
        list->DeviceStateUpdate(output, stored.get(), sdesuaStore);
        const int32_t liveParts = live->PathParts()->CountGet();
        // What a measurement's start does to the output.
        output->Mute()->UniformSet(false);
        output->VolumeMaxCheckForce(-1);
        const bool changed = output->Volume()->Uniform() != volume || output->Mute()->Uniform() != muted;
        list->DeviceStateUpdate(output, stored.get(), sdesuaRestore);
        out += std::string(muted ? "muted" : "sounding") + ": cut " +
               std::to_string(liveParts < stored->CountGet()) + " changed " + std::to_string(changed) +
               " volume back " + std::to_string(output->Volume()->IsValueEqualTo(-1, volume)) + " mute back " +
               std::to_string(output->Mute()->Uniform() == muted) + "\n";
      }
      return out;
    });
  });
  EXPECT_EQ(report,
            "muted: cut 1 changed 1 volume back 1 mute back 1\n"
            "sounding: cut 0 changed 1 volume back 1 mute back 1\n"
            "messages:\n");
}

// The files the check wrote read back without hardware and, written again,
// give the same bytes; the cards are then not connected, and a check on the
// hardware finds them again without writing anything.
TEST_F(schwFixture, CardFilesReloadWithoutHardwareToTheSameBytes) {
  const std::string first = SoundcardsTestChildRun({}, [] {
    return SoundcardsTestOnVirtualCards(2, "schw", [] {
      TSoundcardsTestList list(Create<TSoundcards>(nullptr));
      list->Load();
      list->HardwareCheck();
      return SoundcardsTestListReport(list.get());
    });
  });
  ASSERT_EQ(first, std::string(CschwExpected) + "messages:\n");
  const std::string listPath = Folder() + ".[zuq]soundcards";
  const std::string cardPath = Folder() + "VIRTUAL/schw0.[zuq]soundcard";
  const std::string listBytes = SoundcardsTestRead(listPath);
  const std::string cardBytes = SoundcardsTestRead(cardPath);
  // The goldens: the list file and the first card's file, byte for byte.
  EXPECT_EQ(listBytes, SoundcardsTestRead(std::string(KYX_TEST_DATA_DIR) + "/Soundcards_Golden.[zuq]soundcards"));
  EXPECT_EQ(cardBytes, SoundcardsTestRead(std::string(KYX_TEST_DATA_DIR) + "/Soundcards_Golden_schw0.[zuq]soundcard"));
  {
    IRef<test::TApplicationExceptionRecorder> recorder(new test::TApplicationExceptionRecorder());
    IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(recorder);
    TSoundcardsTestList list(Create<TSoundcards>(nullptr));
    list->Load();
    ApplicationExceptionHandlerSet(previous);
    EXPECT_TRUE(recorder->Messages().empty());
    ASSERT_EQ(list->Count(), 2);
    TSoundcard* card = list->ItemGet(0);
    EXPECT_FALSE(card->Connected());
    EXPECT_EQ(card->Inputs()->Count(), 2);
    EXPECT_EQ(card->Inputs()->ItemGet(0)->Samplings()->Count(), 144);
    // Force both files to be written again: the same bytes.
    fs::remove(listPath);
    fs::remove(cardPath);
    card->CaptionSet("changed");
    card->CaptionSet("Virtual Card (schw0)");
    list->Save();
  }
  EXPECT_EQ(SoundcardsTestRead(listPath), listBytes);
  EXPECT_EQ(SoundcardsTestRead(cardPath), cardBytes);
}

}  // namespace
}  // namespace kyx
