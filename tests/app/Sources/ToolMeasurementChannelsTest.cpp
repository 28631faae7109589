// Tool measurement channels: level conversion and the level setter's limits
// (a table), the declared defaults and the keys they leave out, the leveled
// input list, a stored round trip and the limits applied to loaded values.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/ToolMeasurementChannels.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// The channel objects a tool's channel settings publish.
class TToolChannelsTest_Holder : public TToolMeasurement_Channels {
  KYX_DECLARE_CLASS(TToolChannelsTest_Holder, TToolMeasurement_Channels)
public:
  // The four channel objects are created here with this holder as their owner and held as raw
  // pointers, which the destructor deletes one by one. A further member needs its creation, its
  // deletion and its published property.
  explicit TToolChannelsTest_Holder(TkyxPersistent* AOwner = nullptr) : TToolMeasurement_Channels(AOwner) {
    FIn = Create<TToolMeasurement_InputLeveled_Channel>(this);
    FOut = Create<TToolMeasurement_OutputLeveled_Channel>(this);
    FPlain = Create<TToolMeasurement_Output_Channel>(this);
    FInputs = Create<TToolMeasurement_InputLeveled_Channels>(this);
  }
  ~TToolChannelsTest_Holder() override {
    delete FIn;
    delete FOut;
    delete FPlain;
    delete FInputs;
  }
  TToolMeasurement_InputLeveled_Channel* In() const { return FIn; }
  TToolMeasurement_OutputLeveled_Channel* Out() const { return FOut; }
  TToolMeasurement_Output_Channel* Plain() const { return FPlain; }
  TToolMeasurement_InputLeveled_Channels* Inputs() const { return FInputs; }

private:
  TToolMeasurement_InputLeveled_Channel* FIn;
  TToolMeasurement_OutputLeveled_Channel* FOut;
  TToolMeasurement_Output_Channel* FPlain;
  TToolMeasurement_InputLeveled_Channels* FInputs;
};
// The names given here become the first part of the stored keys, so the level of In is written as
// In.Level.Value. The expected texts of the save tests depend on these names.
KYX_IMPLEMENT_CLASS(TToolChannelsTest_Holder) {
  using T = TToolChannelsTest_Holder;
  b.Prop("In", &T::In);
  b.Prop("Inputs", &T::Inputs);
  b.Prop("Out", &T::Out);
  b.Prop("Plain", &T::Plain);
}

// Records the names an object announces.
class TToolChannelsTest_Recorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TToolChannelsTest_Recorder, TkyxPersistent)
public:
  std::vector<std::string> Names;
  // Subscribes Changed to the object. The tests declare the recorder after the object they
  // observe, so the recorder is destroyed first.
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TToolChannelsTest_Recorder::Changed));
  }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
};
KYX_IMPLEMENT_CLASS(TToolChannelsTest_Recorder) {}

// Reads in binary mode so that the byte order mark and the CRLF line ends reach the comparison
// unchanged. A file that can't be opened gives an empty string.
std::string ToolChannelsTest_FileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ToolChannelsTest : public ::testing::Test {
protected:
  std::string File(const std::string& AName) const { return FHome.Root() + "/" + AName; }
  std::unique_ptr<TToolChannelsTest_Holder> Holder() {
    return std::unique_ptr<TToolChannelsTest_Holder>(Create<TToolChannelsTest_Holder>(nullptr));
  }
  // Saves with an empty prefix, so that keys start at the holder's own properties, and returns the
  // bytes of the file. Repeated calls write to the same path, so each result must be taken before
  // the next save.
  std::string Saved(TToolChannelsTest_Holder* AHolder) {
    const std::string path = File("channels.txt");
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, AHolder, "", path, "");
    return ToolChannelsTest_FileRead(path);
  }
  void Load(TToolChannelsTest_Holder* AHolder, const std::string& AText) {
    const std::string path = File("loaded.txt");
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the load below opens it.
    std::ofstream(path, std::ios::binary) << AText;
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, AHolder, "", path, "");
  }

  test::TTestHomeScope FHome;
};

constexpr double CToolChannelsTest_Inf = std::numeric_limits<double>::infinity();

TEST_F(ToolChannelsTest, LevelSetterLimitsAndIgnoresTinyChanges) {
  // Each case starts at a valid level, applies one setter call and tells the value and whether it
  // is announced. Limiting comes before the comparison with the old value: 401 is cut to 400,
  // which equals the start, so nothing is announced. From 1, a step of 5e-8 is dropped while
  // 1.1e-7 is taken, and a NaN leaves the level as it was.
  struct {
    const char* What;
    double Start;
    std::function<void(TToolMeasurement_ChannelLevel*)> Act;
    double Expected;
    bool Announced;
  } const cases[] = {
      {"0 dBV", 2, [](auto* l) { l->ValueAsSet(sdlu_dBV, 0); }, 1, true},
      {"-6 dBV", 2, [](auto* l) { l->ValueAsSet(sdlu_dBV, -6); }, std::pow(10.0, -6.0 / 20), true},
      {"above the range", 2, [](auto* l) { l->ValueSet(500); }, 400, true},
      {"zero", 2, [](auto* l) { l->ValueSet(0); }, 0.000001, true},
      {"negative", 2, [](auto* l) { l->ValueSet(-3); }, 0.000001, true},
      {"minus infinity dBV", 2, [](auto* l) { l->ValueAsSet(sdlu_dBV, -CToolChannelsTest_Inf); }, 0.000001, true},
      {"plus infinity", 2, [](auto* l) { l->ValueSet(CToolChannelsTest_Inf); }, 400, true},
      {"within 1e-7", 1, [](auto* l) { l->ValueSet(1.00000005); }, 1, false},
      {"just past 1e-7", 1, [](auto* l) { l->ValueSet(1.00000011); }, 1.00000011, true},
      {"not a number", 1, [](auto* l) { l->ValueSet(std::nan("")); }, 1, false},
      {"clamped to where it is", 400, [](auto* l) { l->ValueSet(401); }, 400, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TToolMeasurement_Input_ChannelLevel> level(Create<TToolMeasurement_Input_ChannelLevel>(nullptr));
    level->ValueSet(c.Start);
    // The start value must lie inside the range and be taken exactly, or the case would test a
    // different step than its row says.
    ASSERT_EQ(level->Value(), c.Start) << c.What;
    // Observing starts after the start value is set, so that only the names from the tested call
    // are recorded.
    TToolChannelsTest_Recorder recorder;
    recorder.Observe(level.get());
    c.Act(level.get());
    EXPECT_DOUBLE_EQ(level->Value(), c.Expected) << c.What;
    EXPECT_EQ(recorder.Names, c.Announced ? std::vector<std::string>{"Value"} : std::vector<std::string>{})
        << c.What;
  }
}

// Checks 20 * log10(V) and its inverse. For 0.1 V this gives -20 dBV, compared with a small
// tolerance because the logarithm is rounded, while reading in volts returns the stored number
// exactly.
TEST_F(ToolChannelsTest, ConversionBetweenVoltsAndDecibels) {
  std::unique_ptr<TToolMeasurement_Output_ChannelLevel> level(Create<TToolMeasurement_Output_ChannelLevel>(nullptr));
  level->ValueSet(0.1);
  EXPECT_NEAR(level->ValueAsGet(sdlu_dBV), -20, 1e-12);
  EXPECT_EQ(level->ValueAsGet(sdlu_V), 0.1);
  EXPECT_NEAR(TToolMeasurement_ChannelLevel::Convert(2, sdlu_V, sdlu_dBV), 20 * std::log10(2.0), 1e-12);
  EXPECT_NEAR(TToolMeasurement_ChannelLevel::Convert(-3, sdlu_dBV, sdlu_V), std::pow(10.0, -3.0 / 20), 1e-15);
  // The static conversion applies no level limits: minus infinity dBV gives exactly 0 V here,
  // whereas the setter in the test above raises the same input to 0.000001.
  EXPECT_EQ(TToolMeasurement_ChannelLevel::Convert(-CToolChannelsTest_Inf, sdlu_dBV, sdlu_V), 0);
  EXPECT_EQ(TToolMeasurement_ChannelLevel::Convert(-7, sdlu_dBV, sdlu_dBV), -7);
  // Zero and negative voltages have no logarithm, so converting them to decibels is refused by an
  // assertion instead of giving an infinity or a NaN.
  for (double volts : {0.0, -1.0})
    EXPECT_THROW(TToolMeasurement_ChannelLevel::Convert(volts, sdlu_V, sdlu_dBV), EAssertionFailed) << volts;
  EXPECT_THROW(
      TToolMeasurement_ChannelLevel::Convert(1, sdlu_V, static_cast<TSoundcardDeviceLevelUnit>(sdlu_dBV + 1)),
      EAssertionFailed);
}

TEST_F(ToolChannelsTest, DefaultsReadAsDeclaredAndWriteNoKeys) {
  auto holder = Holder();
  EXPECT_EQ(holder->In()->ChannelIndex(), 0);
  EXPECT_EQ(holder->Out()->ChannelIndex(), -1);
  EXPECT_EQ(holder->Plain()->ChannelIndex(), -1);
  EXPECT_TRUE(holder->Out()->Active());
  EXPECT_EQ(holder->In()->LevelGet()->Value(), 2);
  EXPECT_EQ(holder->Out()->LevelGet()->Value(), 0.5);
  EXPECT_EQ(holder->Inputs()->Active(), TSpeakerPositions{spFL});
  EXPECT_EQ(holder->Inputs()->CountGet(), 0);
  // With every value at its default the file holds only the UTF-8 byte order mark and not a single
  // key.
  EXPECT_EQ(Saved(holder.get()), "\xEF\xBB\xBF");

  holder->In()->LevelGet()->ValueSet(1);
  holder->Out()->ActiveSet(false);
  // Index 0 differs from the default of an output channel, which is -1, so it is written. For the
  // input channel 0 is the default and leaves no key.
  holder->Out()->ChannelIndexSet(0);
  holder->Plain()->ChannelIndexSet(1);
  EXPECT_EQ(Saved(holder.get()),
            "\xEF\xBB\xBFIn.Level.Value=1.0\r\nOut.Active=No\r\nOut.ChannelIndex=0\r\nPlain.ChannelIndex=1\r\n");
}

TEST_F(ToolChannelsTest, LeveledInputListMakesOneEntryPerIndex) {
  std::unique_ptr<TToolMeasurement_InputLeveled_Channels> list(
      Create<TToolMeasurement_InputLeveled_Channels>(nullptr));
  TToolChannelsTest_Recorder recorder;
  recorder.Observe(list.get());
  // ItemGet makes the entry when the index has none, so a plain read can grow the list. The second
  // call with 3 returns the same pointer and the count stays 1.
  TToolMeasurement_InputLeveled_Channel* three = list->ItemGet(3);
  EXPECT_EQ(three->ChannelIndex(), 3);
  EXPECT_EQ(list->CountGet(), 1);
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"ItemAdded"});
  EXPECT_EQ(list->ItemGet(3), three);
  EXPECT_EQ(list->CountGet(), 1);
  // Unlike ItemGet, Add insists on a new index and asserts on a repeated one, leaving the list as
  // it was.
  EXPECT_THROW(list->Add(3), EAssertionFailed);
  EXPECT_EQ(list->CountGet(), 1);

  list->Add(0);
  // IndexOf takes a channel index and returns the place in the list, which follows the order of
  // adding: channel 3 came first and is at 0, channel 0 came second and is at 1.
  EXPECT_EQ(list->IndexOf(0), 1);
  EXPECT_EQ(list->IndexOf(3), 0);
  EXPECT_EQ(list->IndexOf(7), -1);
  TToolMeasurement_InputLeveled_Channel* found = nullptr;
  // Find only looks and makes no entry, so it is the way to ask for an index without changing the
  // list.
  EXPECT_FALSE(list->Find(7, found));
  EXPECT_TRUE(list->Find(0, found));
  EXPECT_EQ(found->ChannelIndex(), 0);

  recorder.Names.clear();
  list->ActiveSet(TSpeakerPositions{spFL, spFR});
  list->ActiveSet(TSpeakerPositions{spFL, spFR});
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"Active"});
  list->Clear();
  EXPECT_EQ(list->CountGet(), 0);
}

TEST_F(ToolChannelsTest, StoredChannelsLoadBackAndSaveUnchanged) {
  auto holder = Holder();
  holder->In()->ChannelIndexSet(1);
  // -12 dBV is about 0.251 V, a number without a short decimal form. The exact comparison after
  // loading therefore also checks that the stored text keeps the full precision.
  holder->Out()->LevelGet()->ValueAsSet(sdlu_dBV, -12);
  holder->Inputs()->ActiveSet(TSpeakerPositions{spFL, spFR});
  holder->Inputs()->ItemGet(4)->LevelGet()->ValueSet(0.25);
  holder->Inputs()->ItemGet(2);
  const std::string text = Saved(holder.get());

  auto loaded = Holder();
  Load(loaded.get(), text);
  EXPECT_EQ(loaded->In()->ChannelIndex(), 1);
  EXPECT_EQ(loaded->Out()->LevelGet()->Value(), holder->Out()->LevelGet()->Value());
  EXPECT_EQ(loaded->Inputs()->Active(), (TSpeakerPositions{spFL, spFR}));
  // The count must be checked before the ItemGet calls below, since they would create a missing
  // entry and hide the loss.
  ASSERT_EQ(loaded->Inputs()->CountGet(), 2);
  EXPECT_EQ(loaded->Inputs()->IndexOf(4), 0);
  EXPECT_EQ(loaded->Inputs()->ItemGet(4)->LevelGet()->Value(), 0.25);
  EXPECT_EQ(loaded->Inputs()->ItemGet(2)->LevelGet()->Value(), 2);
  EXPECT_EQ(Saved(loaded.get()), text);
}

TEST_F(ToolChannelsTest, LoadedValuesAreLimitedSilently) {
  auto holder = Holder();
  TToolChannelsTest_Recorder recorder;
  recorder.Observe(holder.get());
  // The text holds values outside the limits, a NaN, and a third entry that repeats channel index
  // 2 of the first one.
  Load(holder.get(),
       "In.Level.Value=1000\r\nOut.Level.Value=-5\r\n"
       "Inputs.Channels.Count=3\r\nInputs.Channels.0.ChannelIndex=2\r\nInputs.Channels.0.Level.Value=0\r\n"
       "Inputs.Channels.1.ChannelIndex=5\r\nInputs.Channels.1.Level.Value=NAN\r\nInputs.Channels.2.ChannelIndex=2\r\nInputs.Channels.2.Level.Value=3\r\n");
  EXPECT_EQ(holder->In()->LevelGet()->Value(), 400);
  EXPECT_EQ(holder->Out()->LevelGet()->Value(), 0.000001);
  // Three stored entries become two: the repeated index 2 adds none, and its level 3 does not
  // replace the first entry's level, which was raised from 0 to 0.000001.
  ASSERT_EQ(holder->Inputs()->CountGet(), 2);
  EXPECT_EQ(holder->Inputs()->ItemGet(2)->LevelGet()->Value(), 0.000001);
  EXPECT_EQ(holder->Inputs()->IndexOf(5), 1);
  // The stored NaN is ignored, so the level keeps its default of 2.
  EXPECT_EQ(holder->Inputs()->ItemGet(5)->LevelGet()->Value(), 2);
  for (const std::string& name : recorder.Names) EXPECT_NE(name, "Value");
}

TEST_F(ToolChannelsTest, HostileChannelCountFailsBoundedAndChangesNothing) {
  auto holder = Holder();
  holder->Inputs()->ItemGet(1);
  try {
    // The count is refused before any value is applied. In.ChannelIndex keeps its default 0
    // although the text sets it to 7, and the entry made beforehand is still in the list.
    Load(holder.get(), "Inputs.Channels.Count=2000000000\r\nIn.ChannelIndex=7\r\n");
    ADD_FAILURE();
  } catch (const EkyxRTTI_ObjectStorageError& E) {
    EXPECT_NE(E.Message().find("2000000000"), std::string::npos) << E.Message();
  }
  EXPECT_EQ(holder->Inputs()->CountGet(), 1);
  EXPECT_EQ(holder->In()->ChannelIndex(), 0);
}

}  // namespace
}  // namespace kyx
