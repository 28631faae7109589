// Measuring tools: the module's texts, the class operations of a tool class,
// registration, the data-section entries and their markers, tool documents
// (a golden document of a test tool whose line class adds Accuracy and
// Frequencies points, reloaded and saved unchanged; missing sections and
// markers), the running flag around saving, closing and destruction, the
// measured line's device records, levels, name parts and tool mode, and the
// generator's supported-signal rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolMeasurement.h"
#include "app/Sources/ToolMeasurementChannels.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"
#include "tests/app/Sources/DataPointsTestSupport.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/PlainTextTestStore.h"
#include "tests/app/Sources/PlaybackTestCards.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// Registration takes the address of this string, and the registered tool stays in the registry for
// the following tests, so the string has to live at file scope rather than in a function's frame.
std::string SToolMeasurementTest_NameDefault = "Test Meter";
std::string SToolMeasurementTest_NameEmpty;

// A measured line with two further sets of points, as the distortion tool has.
class TDataLine_ToolMeasurementTest : public TDataLine_Measurement {
  KYX_DECLARE_CLASS(TDataLine_ToolMeasurementTest, TDataLine_Measurement)
public:
  using TDataLine_Measurement::TDataLine_Measurement;
  // Either pointer may still be null when its set was not asked for, and deleting a null pointer
  // does nothing.
  ~TDataLine_ToolMeasurementTest() override {
    delete FAccuracy;
    delete FFrequencies;
  }
  // The points are made on the first read and owned by the line. The getter is const because it is
  // published as a property, hence the mutable field and the const_cast for the owner. Reading the
  // property therefore allocates, also on a line that has no accuracy points.
  TDataPoints* AccuracyGet() const {
    if (FAccuracy == nullptr) FAccuracy = Create<TDataPoints>(const_cast<TDataLine_ToolMeasurementTest*>(this));
    return FAccuracy;
  }
  TDataPoints* FrequenciesGet() const {
    if (FFrequencies == nullptr) FFrequencies = Create<TDataPoints>(const_cast<TDataLine_ToolMeasurementTest*>(this));
    return FFrequencies;
  }

private:
  mutable TDataPoints* FAccuracy = nullptr;
  mutable TDataPoints* FFrequencies = nullptr;
};
// The order of these two properties is the order of the sections in a document, Accuracy before
// Frequencies. Swapping them changes the expected markers and the golden file.
KYX_IMPLEMENT_CLASS(TDataLine_ToolMeasurementTest) {
  b.Prop("Accuracy", &TDataLine_ToolMeasurementTest::AccuracyGet);
  b.Prop("Frequencies", &TDataLine_ToolMeasurementTest::FrequenciesGet);
  DataLinesFactoryDescribe(b);
}

// A line whose point properties have names of several words, one of them of
// a points class that derives from TDataPoints, and an object property that
// holds no points.
class TDataLine_ToolMeasurementTestWords : public TDataLine_Measurement {
  KYX_DECLARE_CLASS(TDataLine_ToolMeasurementTestWords, TDataLine_Measurement)
public:
  // All five objects are made at once here, unlike the sets of TDataLine_ToolMeasurementTest,
  // which appear on first use.
  explicit TDataLine_ToolMeasurementTestWords(TkyxPersistent* AOwner = nullptr) : TDataLine_Measurement(AOwner) {
    FSurfaceArea = Create<TDataPoints>(this);
    FTHDPlusN = Create<TDataPoints>(this);
    FLevel2 = Create<TDataPoints>(this);
    FSpectrum = Create<TDataPoints_FrequencyMagnitudePhase>(this);
    FSampling = Create<TSampling>(this);
  }
  ~TDataLine_ToolMeasurementTestWords() override {
    delete FSurfaceArea;
    delete FTHDPlusN;
    delete FLevel2;
    delete FSpectrum;
    delete FSampling;
  }
  TDataPoints* SurfaceArea() const { return FSurfaceArea; }
  TDataPoints* THDPlusN() const { return FTHDPlusN; }
  // Published as Extra, this property holds an object that is no set of points, so it must not
  // give a section.
  TSampling* Extra() const { return FSampling; }
  TDataPoints* Level2() const { return FLevel2; }
  TDataPoints_FrequencyMagnitudePhase* Spectrum() const { return FSpectrum; }

private:
  TDataPoints* FSurfaceArea;
  TDataPoints* FTHDPlusN;
  TDataPoints* FLevel2;
  TDataPoints_FrequencyMagnitudePhase* FSpectrum;
  TSampling* FSampling;
};
// The names cover the cases of the marker's word splitting: a capital after a small letter, a run
// of capitals, and a digit after a small letter. Extra stands between them to show that it is
// skipped without disturbing the order.
KYX_IMPLEMENT_CLASS(TDataLine_ToolMeasurementTestWords) {
  b.Prop("SurfaceArea", &TDataLine_ToolMeasurementTestWords::SurfaceArea);
  b.Prop("THDPlusN", &TDataLine_ToolMeasurementTestWords::THDPlusN);
  b.Prop("Extra", &TDataLine_ToolMeasurementTestWords::Extra);
  b.Prop("Level2", &TDataLine_ToolMeasurementTestWords::Level2);
  b.Prop("Spectrum", &TDataLine_ToolMeasurementTestWords::Spectrum);
  DataLinesFactoryDescribe(b);
}

// The tool's entry in the tool settings.
class TToolMeasurementTest_Channels : public TToolMeasurement_Channels {
  KYX_DECLARE_CLASS(TToolMeasurementTest_Channels, TToolMeasurement_Channels)
public:
  using TToolMeasurement_Channels::TToolMeasurement_Channels;
};
KYX_IMPLEMENT_CLASS(TToolMeasurementTest_Channels) { ToolFactoryDescribe(b); }

// A list class of the test tool's own, so that its creation by class shows.
class TDataLines_ToolMeasurementTest : public TDataLines {
  KYX_DECLARE_CLASS(TDataLines_ToolMeasurementTest, TDataLines)
public:
  using TDataLines::TDataLines;
};
// No properties are added here. The class exists so that a test can tell the list made for this
// tool from a plain TDataLines.
KYX_IMPLEMENT_CLASS(TDataLines_ToolMeasurementTest) {}

// The registered test tool.
class TToolMeasurementTest_Tool : public TToolMeasurement {
  KYX_DECLARE_CLASS(TToolMeasurementTest_Tool, TToolMeasurement)
public:
  using TToolMeasurement::TToolMeasurement;
};
// The template arguments name, in this order, the settings class, the line class and the list
// class. The class operations of TToolMeasurement look these up by tool class, and registration
// reads the first two from there.
KYX_IMPLEMENT_CLASS(TToolMeasurementTest_Tool) {
  ToolFactoryDescribe(b);
  ToolMeasurementClassDescribe<TToolMeasurementTest_Channels, TDataLine_ToolMeasurementTest,
                               TDataLines_ToolMeasurementTest>(b);
}

// A descendant that names no operation of its own: it takes its ancestor's.
class TToolMeasurementTest_Derived : public TToolMeasurementTest_Tool {
  KYX_DECLARE_CLASS(TToolMeasurementTest_Derived, TToolMeasurementTest_Tool)
public:
  using TToolMeasurementTest_Tool::TToolMeasurementTest_Tool;
};
// Only the factory is described, so that the tool can be created. The settings, line and list
// classes are found at the ancestor.
KYX_IMPLEMENT_CLASS(TToolMeasurementTest_Derived) { ToolFactoryDescribe(b); }

// A tool whose line class has points under names of several words.
class TToolMeasurementTest_Words : public TToolMeasurement {
  KYX_DECLARE_CLASS(TToolMeasurementTest_Words, TToolMeasurement)
public:
  using TToolMeasurement::TToolMeasurement;
};
// The list class is left out here, which gives the tool a plain TDataLines.
KYX_IMPLEMENT_CLASS(TToolMeasurementTest_Words) {
  ToolFactoryDescribe(b);
  ToolMeasurementClassDescribe<TToolMeasurementTest_Channels, TDataLine_ToolMeasurementTestWords>(b);
}

// A tool class that names no class operations.
class TToolMeasurementTest_Bare : public TToolMeasurement {
  KYX_DECLARE_CLASS(TToolMeasurementTest_Bare, TToolMeasurement)
public:
  using TToolMeasurement::TToolMeasurement;
};
// Without ToolMeasurementClassDescribe the tool has neither a settings nor a line class. It can be
// created, but its registration is refused.
KYX_IMPLEMENT_CLASS(TToolMeasurementTest_Bare) { ToolFactoryDescribe(b); }

// A generator that supports only sine bursts, and one that supports
// everything (an empty set).
class TToolMeasurementTest_BurstGenerator : public TToolMeasurementGenerator {
  KYX_DECLARE_CLASS(TToolMeasurementTest_BurstGenerator, TToolMeasurementGenerator)
public:
  using TToolMeasurementGenerator::TToolMeasurementGenerator;
  TGeneratorSignals SignalsSupportedGet() const override { return Supported; }
  // The set is a public field, so that a test can change what the generator supports while a
  // signal is already stored.
  TGeneratorSignals Supported{gsSineBurst};
};
KYX_IMPLEMENT_CLASS(TToolMeasurementTest_BurstGenerator) {}

// Runs the registrations once for the whole process, since the registry refuses the same tool
// class a second time. Each fixture calls this from its SetUp, so a test works whichever one runs
// first.
void ToolMeasurementTest_Register() {
  // The static is initialised by the first call and skipped afterwards, also when an expectation
  // inside has failed. The two modules are started before the test tool is added.
  static const bool registered = [] {
    EXPECT_TRUE(ModuleTestRegisterAndStart("Tool", &Tool_UnitRegister));
    EXPECT_TRUE(ModuleTestRegisterAndStart("ToolMeasurement", &ToolMeasurement_UnitRegister));
    TToolMeasurement::RegistrationAdd(TToolMeasurementTest_Tool::StaticClass(), "ToolMeasurementTest",
                                      &SToolMeasurementTest_NameDefault);
    return true;
  }();
  (void)registered;
}

// Records the names an object announces, and runs a probe on each.
class TToolMeasurementTest_Recorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TToolMeasurementTest_Recorder, TkyxPersistent)
public:
  std::vector<std::string> Names;
  std::function<void(const std::string&)> Probe;
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TToolMeasurementTest_Recorder::Changed));
  }
  // The name is recorded first, then the probe runs inside the notification itself, so it sees the
  // object in the state it has at that moment. An unset probe is skipped, because calling an empty
  // std::function throws.
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
    Names.push_back(AName);
    if (Probe) Probe(AName);
  }
};
KYX_IMPLEMENT_CLASS(TToolMeasurementTest_Recorder) {}

// Flattens the entries into begin and end markers in turn, so that one vector comparison checks
// names, pairs and order together.
std::vector<std::string> ToolMeasurementTest_Markers(const TDataSectionEntries& AEntries) {
  std::vector<std::string> markers;
  for (const TDataSectionEntry& entry : AEntries) {
    markers.push_back(entry.BeginMarker());
    markers.push_back(entry.EndMarker());
  }
  return markers;
}

// Looks for the key at the start of a line and includes the equals sign, so that asking for Mode
// doesn't match a longer key that begins the same way.
bool ToolMeasurementTest_HasKey(const std::vector<std::string>& ALines, const std::string& AKey) {
  for (const std::string& line : ALines)
    if (line.rfind(AKey + "=", 0) == 0) return true;
  return false;
}

class ToolMeasurementTest : public ::testing::Test {
protected:
  void SetUp() override { ToolMeasurementTest_Register(); }
  std::string File(const std::string& AName) const { return FHome.Root() + "/docs/" + AName; }

  // Creates the tool through the class factory, as a tool class is made from its class reference.
  // The cast holds because the class passed is that of T itself.
  template <class T>
  std::unique_ptr<T> Make() {
    return std::unique_ptr<T>(static_cast<T*>(TTool::CreateOf(T::StaticClass(), nullptr)));
  }

  // The cast is valid only for a tool whose line class is TDataLine_ToolMeasurementTest. A tool of
  // TToolMeasurementTest_Words must not be passed here.
  static TDataLine_ToolMeasurementTest* LineAdd(TToolMeasurement* ATool, TColor AColor) {
    return static_cast<TDataLine_ToolMeasurementTest*>(ATool->DataLinesGet()->AddNew(AColor, 0));
  }

  // Two measured lines with points in all three sets and their devices.
  std::unique_ptr<TToolMeasurementTest_Tool> Filled() {
    // The golden document is compared with this tool byte for byte, so a change to any value that
    // is written below needs a matching change of the golden file.
    auto tool = Make<TToolMeasurementTest_Tool>();
    tool->DescriptionSet("THD at 1 m");
    tool->ModeSet(mmMean);
    TDataLine_ToolMeasurementTest* a = LineAdd(tool.get(), static_cast<TColor>(0x0000FF));
    // The time stamps are set to constants, as one taken from the clock would make each saved
    // document different.
    a->TimeStampSet(46000.25);
    a->NameSet("Left");
    a->ModeSet(mmMean);
    a->SpeakerPositionSet(spFL);
    a->Playback()->DeviceSet("Speakers");
    a->Playback()->SoundcardSet("Desk card");
    a->Playback()->LevelSet("-6 dB");
    a->Recording()->DeviceSet("Line in");
    a->Recording()->SoundcardSet("Desk card");
    a->Recording()->LevelSet("6 dB");
    a->Recording()->Sampling()->SampleRateSet(96000);
    DataPointsTestSet(a->DataPointsGet(), {{100, 1.5}, {200, 2}});
    DataPointsTestSet(a->AccuracyGet(), {{100, 0.25}});
    DataPointsTestSet(a->FrequenciesGet(), {{1000, 3}, {2000, -4.5}});
    TDataLine_ToolMeasurementTest* b = LineAdd(tool.get(), static_cast<TColor>(0x00FF00));
    b->TimeStampSet(46000.5);
    b->NameSet("Right");
    b->SpeakerPositionSet(spFR);
    b->Playback()->MutedSet(true);
    // The two lines share only some positions: in the data both have 200, but 100 belongs to the
    // first line and 300 to the second. After a reload each line must get back its own rows,
    // without rows from the other.
    DataPointsTestSet(b->DataPointsGet(), {{200, -3.25}, {300, 4}});
    DataPointsTestSet(b->AccuracyGet(), {{100, 0.5}, {300, 0.75}});
    DataPointsTestSet(b->FrequenciesGet(), {{1000, 1}});
    return tool;
  }

  // The order of these members matters: the folders scope is made after the home scope and
  // destroyed before it, so it lies wholly within it.
  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
};

// --- Module ----------------------------------------------------------------------------------

TEST_F(ToolMeasurementTest, ModuleRegistersAfterTheElectronicsWithCaptionsThatFollowTheLanguage) {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  // Both positions start at -1 for not found. The assertion on electronics is needed before the
  // comparison, or a missing Electronics entry would let any position of the own module pass.
  int32_t electronics = -1, own = -1;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    if (entries.ItemGet(i)->Name() == "Electronics") electronics = i;
    if (entries.ItemGet(i)->Name() == "ToolMeasurement") own = i;
  }
  ASSERT_GE(electronics, 0);
  EXPECT_GT(own, electronics);

  struct {
    TMeasurementMode Mode;
    const char* Key;
    const char* English;
  } const cases[] = {
      {mmNone, "SMeasurementMode_None", ""},
      {mmSingle, "SMeasurementMode_Single", "Single"},
      {mmContinuous, "SMeasurementMode_Continuous", "Continuous"},
      {mmMean, "SMeasurementMode_Mean", "Mean"},
      {mmMeanAbs, "SMeasurementMode_MeanAbs", "Modulo mean"},
      {mmPlusOne, "SMeasurementMode_PlusOne", "+1"},
      {mmCombined, "SMeasurementMode_Combined", "Combined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeasurementModeCaptionGet(c.Mode), c.English) << c.Key;
    // The helper puts another text in place of the English one for the key and reads the caption
    // again. A caption kept from an earlier call would still show the English text and fail here.
    EXPECT_EQ(ModuleTestTextShown(c.Key, c.English, "~translated~", [&] { return MeasurementModeCaptionGet(c.Mode); }),
              "~translated~");
  }
  // A value that is none of the modes gives an empty caption and no error.
  EXPECT_EQ(MeasurementModeCaptionGet(static_cast<TMeasurementMode>(7)), "");

  // The muted text follows the language too, also where a line reads it.
  std::unique_ptr<TToolMeasurement_DeviceInfo> info(Create<TToolMeasurement_DeviceInfo>(nullptr));
  // No level text was set on this record. The flag alone makes Level return the muted text.
  info->MutedSet(true);
  EXPECT_EQ(ModuleTestTextShown("SMeasurementChannel_Muted", "Muted", "Stumm", [&] { return info->Level(); }),
            "Stumm");
  // Reads the text once more to check that the replacement was undone and later tests see the
  // English word again.
  EXPECT_EQ(info->Level(), "Muted");
}

// --- Class operations and registration ---------------------------------------------------------

TEST_F(ToolMeasurementTest, ClassOperationsComeFromTheNearestClassThatNamesThem) {
  // The rows are a tool that names all three classes, a descendant that takes them over, a tool
  // without a list class and one without any. For the last one the settings and line classes are
  // null, while the list class falls back to TDataLines.
  struct {
    TToolClass Tool;
    TClass Settings;
    TClass Line;
    TClass Lines;
  } const cases[] = {
      {TToolMeasurementTest_Tool::StaticClass(), TToolMeasurementTest_Channels::StaticClass(),
       TDataLine_ToolMeasurementTest::StaticClass(), TDataLines_ToolMeasurementTest::StaticClass()},
      {TToolMeasurementTest_Derived::StaticClass(), TToolMeasurementTest_Channels::StaticClass(),
       TDataLine_ToolMeasurementTest::StaticClass(), TDataLines_ToolMeasurementTest::StaticClass()},
      {TToolMeasurementTest_Words::StaticClass(), TToolMeasurementTest_Channels::StaticClass(),
       TDataLine_ToolMeasurementTestWords::StaticClass(), TDataLines::StaticClass()},
      {TToolMeasurementTest_Bare::StaticClass(), nullptr, nullptr, TDataLines::StaticClass()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TToolMeasurement::SettingsClassGet(c.Tool), c.Settings) << c.Tool->Name();
    EXPECT_EQ(TToolMeasurement::DataLineClassGet(c.Tool), c.Line) << c.Tool->Name();
    EXPECT_EQ(TToolMeasurement::DataLinesClassGet(c.Tool), c.Lines) << c.Tool->Name();
    // The remaining checks add a line, which needs a line class, so the bare tool stops here.
    if (c.Line == nullptr) continue;
    // The list is made on first use, of the named class, owned by the tool.
    std::unique_ptr<TToolMeasurement> tool(static_cast<TToolMeasurement*>(TTool::CreateOf(c.Tool, nullptr)));
    TDataLines* lines = tool->DataLinesGet();
    EXPECT_EQ(lines->ClassType(), c.Lines) << c.Tool->Name();
    EXPECT_EQ(lines->ItemClass(), c.Line) << c.Tool->Name();
    EXPECT_EQ(lines->Owner(), tool.get()) << c.Tool->Name();
    // A second call must return the same list, otherwise lines added before would be lost to later
    // readers.
    EXPECT_EQ(tool->DataLinesGet(), lines) << c.Tool->Name();
    EXPECT_EQ(lines->AddNew(static_cast<TColor>(0), 0)->ClassType(), c.Line) << c.Tool->Name();
  }
}

TEST_F(ToolMeasurementTest, RegistrationAddsTheToolWithItsSettingsAndLineClasses) {
  TToolRegistrations* registry = ToolRegistrationsGet();
  // Looks the tool up by its class. The assertion that follows protects the ItemGet, since IndexOf
  // gives a negative number for an unknown class.
  const int32_t index = registry->IndexOf(TToolMeasurementTest_Tool::StaticClass());
  ASSERT_GE(index, 0);
  const TToolRegistration* item = registry->ItemGet(index);
  EXPECT_EQ(item->ToolId, "ToolMeasurementTest");
  EXPECT_EQ(item->SettingsClass, TToolMeasurementTest_Channels::StaticClass());
  EXPECT_EQ(item->DataLineClass, TDataLine_ToolMeasurementTest::StaticClass());
  EXPECT_EQ(item->DefaultName(), "Test Meter");
  // The extension ends in the tool identifier in small letters: ToolMeasurementTest becomes
  // toolmeasurementtest. The line class gets the same text as its type shortcut below.
  EXPECT_EQ(item->FileExt, ".[zuq]toolmeasurementtest");
  const TDataLineRegistrations* lines = DataLineRegistrationsGet();
  // Adding the tool also adds its line class to the registry of data lines, so no separate
  // registration is needed.
  ASSERT_GE(lines->IndexOf(TDataLine_ToolMeasurementTest::StaticClass()), 0);
  EXPECT_EQ(lines->ItemGet(lines->IndexOf(TDataLine_ToolMeasurementTest::StaticClass()))->TypeShortcut,
            "toolmeasurementtest");

  // Internal errors: nothing is registered.
  const int32_t count = registry->Count();
  // Each row breaks one condition. The Words tool has valid classes, so its three rows fail on the
  // identifier or the name alone, and the last two rows fail on the class.
  struct {
    const char* What;
    TToolClass Class;
    const char* Id;
    const std::string* Name;
  } const failures[] = {
      {"empty identifier", TToolMeasurementTest_Words::StaticClass(), "", &SToolMeasurementTest_NameDefault},
      {"no default name", TToolMeasurementTest_Words::StaticClass(), "Words", nullptr},
      {"empty default name", TToolMeasurementTest_Words::StaticClass(), "Words", &SToolMeasurementTest_NameEmpty},
      {"no settings or line class", TToolMeasurementTest_Bare::StaticClass(), "Bare",
       &SToolMeasurementTest_NameDefault},
      {"not a measuring tool", TTool::StaticClass(), "Plain", &SToolMeasurementTest_NameDefault},
  };
  for (const auto& f : failures) {
    EXPECT_THROW(TToolMeasurement::RegistrationAdd(f.Class, f.Id, f.Name), EAssertionFailed) << f.What;
    // Comparing the count after each failure shows that the checks come before the registry is
    // changed, so a refused call leaves no half-made entry.
    EXPECT_EQ(registry->Count(), count) << f.What;
  }
  // The registry's own refusal passes through.
  EXPECT_THROW(TToolMeasurement::RegistrationAdd(TToolMeasurementTest_Tool::StaticClass(), "Other",
                                                 &SToolMeasurementTest_NameDefault),
               Exception);
  EXPECT_EQ(registry->Count(), count);
}

// --- Data-section entries ----------------------------------------------------------------------

TEST_F(ToolMeasurementTest, SectionEntriesFollowThePointPropertiesOfTheLineClass) {
  // THDPlusN shows the splitting rule. There is no small letter before the P, so THD and Plus stay
  // together, and the break comes only between s and N, which gives THDPLUS N. Level2 breaks
  // between l and 2.
  struct {
    TToolClass Tool;
    std::vector<std::string> Markers;
  } const cases[] = {
      {TToolMeasurementTest_Tool::StaticClass(),
       {"---DATA---", "---END OF DATA---", "---ACCURACY---", "---END OF ACCURACY---", "---FREQUENCIES---",
        "---END OF FREQUENCIES---"}},
      // Words split where a character that is not a lower-case letter
      // follows a lower-case one; a TDataPoints descendant counts, other
      // objects (the devices, a sampling) do not.
      {TToolMeasurementTest_Words::StaticClass(),
       {"---DATA---", "---END OF DATA---", "---SURFACE AREA---", "---END OF SURFACE AREA---", "---THDPLUS N---",
        "---END OF THDPLUS N---", "---LEVEL 2---", "---END OF LEVEL 2---", "---SPECTRUM---",
        "---END OF SPECTRUM---"}},
      // Without a line class: the one default entry.
      {TToolMeasurementTest_Bare::StaticClass(), {"---DATA---", "---END OF DATA---"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToolMeasurementTest_Markers(TToolMeasurement::DataSectionEntriesGet(c.Tool)), c.Markers)
        << c.Tool->Name();

  // The data entry stands for the lines' own points, the others for the
  // points their property holds.
  const TDataSectionEntries entries = TToolMeasurement::DataSectionEntriesGet(TToolMeasurementTest_Tool::StaticClass());
  // The size is asserted before the entries are indexed below.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Property(), nullptr);
  // An entry built from the DataPoints property itself is turned into the data entry: it keeps no
  // property and has the same marker as the default one. The line's own points thus have a single
  // form, however the entry was made.
  const TDataSectionEntry byName(GetPropInfo(TDataLine_ToolMeasurementTest::StaticClass(), "DataPoints"));
  EXPECT_EQ(byName.Property(), nullptr);
  EXPECT_EQ(byName.BeginMarker(), "---DATA---");
  auto tool = Make<TToolMeasurementTest_Tool>();
  TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
  EXPECT_EQ(entries[0].DataPointsGet(line), line->DataPointsGet());
  EXPECT_EQ(entries[1].DataPointsGet(line), line->AccuracyGet());
  EXPECT_EQ(entries[2].DataPointsGet(line), line->FrequenciesGet());
  // A line without the entry's property is a programming error.
  std::unique_ptr<TDataLine> plain(Create<TDataLine>(nullptr));
  EXPECT_THROW(entries[1].DataPointsGet(plain.get()), EAssertionFailed);
}

// --- Documents ---------------------------------------------------------------------------------

TEST_F(ToolMeasurementTest, DocumentMatchesTheGoldenAndSavesUnchangedAfterReload) {
  // The golden file is read before anything is saved, and an empty text stops the test at once
  // instead of failing later in a long comparison.
  const std::string golden =
      DataPointsTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/ToolMeasurement_Golden.[zuq]toolmeasurementtest");
  ASSERT_FALSE(golden.empty());

  auto tool = Filled();
  const std::string first = File("ToolMeasurement_Golden.[zuq]toolmeasurementtest");
  tool->Save(first);
  // A byte-wise comparison, so it also covers the order of the keys, the line ends and the form of
  // the numbers.
  EXPECT_EQ(DataPointsTestFileRead(first), golden);

  auto fresh = Make<TToolMeasurementTest_Tool>();
  fresh->Load(first);
  EXPECT_EQ(fresh->Mode(), mmMean);
  EXPECT_EQ(fresh->Description(), "THD at 1 m");
  ASSERT_EQ(fresh->DataLinesGet()->Count(), 2);
  // The loaded lines are compared with those of the tool that was saved, value by value, so that a
  // failure names the property. The comparison of the second document further down would only show
  // that something differs.
  for (int32_t i = 0; i < 2; ++i) {
    auto* want = static_cast<TDataLine_ToolMeasurementTest*>(tool->DataLinesGet()->ItemGet(i));
    auto* got = static_cast<TDataLine_ToolMeasurementTest*>(fresh->DataLinesGet()->ItemGet(i));
    EXPECT_EQ(got->NameGet(), want->NameGet());
    EXPECT_EQ(got->ColorGet(), want->ColorGet());
    EXPECT_EQ(got->Mode(), want->Mode());
    EXPECT_EQ(got->SpeakerPosition(), want->SpeakerPosition());
    EXPECT_EQ(got->Playback()->Level(), want->Playback()->Level());
    // The second line is muted and has no level text of its own, so both the flag and the text
    // derived from it are compared.
    EXPECT_EQ(got->Playback()->Muted(), want->Playback()->Muted());
    EXPECT_EQ(got->Recording()->Device(), want->Recording()->Device());
    EXPECT_TRUE(got->Recording()->Sampling()->IsEqualTo(want->Recording()->Sampling()));
    EXPECT_EQ(DataPointsTestGet(got->DataPointsGet()), DataPointsTestGet(want->DataPointsGet()));
    EXPECT_EQ(DataPointsTestGet(got->AccuracyGet()), DataPointsTestGet(want->AccuracyGet()));
    EXPECT_EQ(DataPointsTestGet(got->FrequenciesGet()),
              DataPointsTestGet(want->FrequenciesGet()));
  }
  // Written to another folder under the same file name, which leaves the first document in place.
  const std::string second = File("again/ToolMeasurement_Golden.[zuq]toolmeasurementtest");
  fresh->Save(second);
  // Saving the loaded tool must give the golden bytes again, so anything that loading drops or
  // alters in a written value shows up here.
  EXPECT_EQ(DataPointsTestFileRead(second), golden);
}

TEST_F(ToolMeasurementTest, MissingSectionsAndMarkersLoadWhatIsThere) {
  auto tool = Filled();
  const std::string path = File("Partial.[zuq]toolmeasurementtest");
  tool->Save(path);
  const std::string saved = DataPointsTestFileRead(path);
  const size_t sections = saved.find("\r\n\r\n---DATA---");
  ASSERT_NE(sections, std::string::npos);
  // The match begins at the line break that ends the last property. Adding 2 keeps that CRLF and
  // drops the blank line and all sections after it.
  const std::string properties = saved.substr(0, sections + 2);
  // Removes the text from AFrom up to and including ATo, which is searched only behind AFrom. Both
  // must occur in the text, as there is no check for a failed search.
  const auto cut = [&](const std::string& AText, const std::string& AFrom, const std::string& ATo) {
    const size_t from = AText.find(AFrom);
    const size_t to = AText.find(ATo, from);
    return AText.substr(0, from) + AText.substr(to + ATo.size());
  };
  // The text without the line ALine (and its line break, when it has one).
  const auto without = [&](const std::string& AText, const std::string& ALine) {
    // Searching for a begin marker can't hit the end marker of the same section: in ---END OF
    // ACCURACY--- the word follows a space and not the dashes.
    const size_t at = AText.find(ALine);
    size_t end = at + ALine.size();
    if (AText.compare(end, 2, "\r\n") == 0) end += 2;
    return AText.substr(0, at) + AText.substr(end);
  };

  // The flags tell which sets of points must arrive. When the begin marker of the accuracy section
  // is missing, its rows stand outside any known section. They are ignored, and the frequencies
  // behind them are still read.
  struct {
    const char* What;
    std::string Document;
    bool Data, Accuracy, Frequencies;
  } const cases[] = {
      {"no section at all", properties, false, false, false},
      {"no accuracy section", cut(saved, "---ACCURACY---", "---END OF ACCURACY---\r\n"), true, false, true},
      {"accuracy without its begin marker", without(saved, "---ACCURACY---"), true, false, true},
      // The last section without its end marker runs to the end.
      {"frequencies without end marker", without(saved, "---END OF FREQUENCIES---"), true, true, true},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same file. The cases are built from the text read into memory
    // before, so they don't affect each other.
    DataPointsTestFileWrite(path, c.Document);
    auto loaded = Make<TToolMeasurementTest_Tool>();
    loaded->Load(path);
    // The lines themselves come from the properties, so both exist in every case, even where no
    // section is left.
    ASSERT_EQ(loaded->DataLinesGet()->Count(), 2) << c.What;
    for (int32_t i = 0; i < 2; ++i) {
      auto* want = static_cast<TDataLine_ToolMeasurementTest*>(tool->DataLinesGet()->ItemGet(i));
      auto* got = static_cast<TDataLine_ToolMeasurementTest*>(loaded->DataLinesGet()->ItemGet(i));
      EXPECT_EQ(got->NameGet(), want->NameGet()) << c.What;
      // A set whose section is absent must be empty, not merely different from the stored one.
      const auto expected = [](bool AThere, const TDataPoints* APoints) {
        return AThere ? DataPointsTestGet(APoints) : TDataPointsTestRows{};
      };
      EXPECT_EQ(DataPointsTestGet(got->DataPointsGet()), expected(c.Data, want->DataPointsGet()))
          << c.What;
      EXPECT_EQ(DataPointsTestGet(got->AccuracyGet()), expected(c.Accuracy, want->AccuracyGet()))
          << c.What;
      EXPECT_EQ(DataPointsTestGet(got->FrequenciesGet()), expected(c.Frequencies, want->FrequenciesGet()))
          << c.What;
    }
  }
}

TEST_F(ToolMeasurementTest, SectionsMoveOutOfTheTextInEntryOrder) {
  // Into a list that holds lines already and into an empty one.
  for (const std::vector<std::string>& before : {std::vector<std::string>{"kept"}, std::vector<std::string>{}}) {
    TStringList lines;
    // The sections stand in a different order than the entries of the tool and have property lines
    // between them. The accuracy section is the last one and has no end marker, so it runs to the
    // end of the text.
    for (const char* line : {"A=1", "---FREQUENCIES---", "f", "---END OF FREQUENCIES---", "B=2", "---DATA---", "d",
                             "---END OF DATA---", "C=3", "---ACCURACY---", "a"})
      lines.Add(line);
    TStringList sections;
    for (const std::string& line : before) sections.Add(line);
    auto tool = Make<TToolMeasurementTest_Tool>();
    // Moves the sections from the first list to the second. What remains in the first are the
    // property lines in their old order.
    tool->DataSectionsExtract(&lines, &sections);
    EXPECT_EQ(lines.ToStringArray(), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
    // The sections are appended behind what the list held, in the order of the entries: data,
    // accuracy, frequencies. The accuracy section gets no end marker added, as the text had none.
    std::vector<std::string> expected = before;
    for (const char* line : {"---DATA---", "d", "---END OF DATA---", "---ACCURACY---", "a", "---FREQUENCIES---", "f",
                             "---END OF FREQUENCIES---"})
      expected.push_back(line);
    EXPECT_EQ(sections.ToStringArray(), expected) << before.size();
  }
}

// --- Mode and running flag ---------------------------------------------------------------------

TEST_F(ToolMeasurementTest, SingleModeAndTheRunningFlagAreNotWritten) {
  auto tool = Make<TToolMeasurementTest_Tool>();
  EXPECT_EQ(tool->Mode(), mmSingle);
  EXPECT_FALSE(tool->Running());
  TToolMeasurementTest_Recorder recorder;
  recorder.Observe(tool.get());
  tool->RunningSet(true);
  // Repeating the value is not announced, nor is setting the mode to mmSingle, which it already
  // has. One Running is therefore all that is recorded.
  tool->RunningSet(true);
  tool->ModeSet(mmSingle);
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"Running"});
  std::vector<std::string> lines = PlainTextTestSave(tool.get(), "");
  // Single is the default of Mode and leaves no key. Running has no key either, although it is
  // true at this point.
  EXPECT_FALSE(ToolMeasurementTest_HasKey(lines, "Mode"));
  EXPECT_FALSE(ToolMeasurementTest_HasKey(lines, "Running"));

  tool->ModeSet(mmCombined);
  EXPECT_EQ(recorder.Names, (std::vector<std::string>{"Running", "Mode"}));
  lines = PlainTextTestSave(tool.get(), "");
  EXPECT_TRUE(ToolMeasurementTest_HasKey(lines, "Mode"));
  EXPECT_FALSE(ToolMeasurementTest_HasKey(lines, "Running"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Mode=Combined"), lines.end());

  // A stored running flag is not read.
  auto loaded = Make<TToolMeasurementTest_Tool>();
  // Mode is taken from the same text that holds the running flag, which shows that the flag is
  // skipped and doesn't stop the load. A document can't start a tool by being opened.
  PlainTextTestLoad({"Mode=Continuous", "Running=Yes"}, loaded.get(), "");
  EXPECT_EQ(loaded->Mode(), mmContinuous);
  EXPECT_FALSE(loaded->Running());
}

TEST_F(ToolMeasurementTest, SavingClosingAndDestructionStopTheToolFirst) {
  const std::string path = File("Running.[zuq]toolmeasurementtest");
  // Saving: the flag drops, announced, before the file exists.
  {
    auto tool = Make<TToolMeasurementTest_Tool>();
    tool->RunningSet(true);
    TToolMeasurementTest_Recorder recorder;
    // Starts as true, so the test fails if the probe is not called at all, and not only if the
    // file was there too early.
    bool fileWhenStopped = true;
    recorder.Probe = [&](const std::string& AName) {
      if (AName == "Running") fileWhenStopped = FileExists(path);
    };
    // The recorder is attached after the tool was started. The single Running counted below is
    // thus the stop made by Save.
    recorder.Observe(tool.get());
    tool->Save(path);
    EXPECT_FALSE(tool->Running());
    EXPECT_FALSE(fileWhenStopped);
    EXPECT_EQ(std::count(recorder.Names.begin(), recorder.Names.end(), "Running"), 1);
    EXPECT_EQ(DataPointsTestFileRead(path).find("Running"), std::string::npos);
  }
  // Closing.
  {
    auto tool = Make<TToolMeasurementTest_Tool>();
    tool->RunningSet(true);
    tool->Closing();
    EXPECT_FALSE(tool->Running());
  }
  // Destruction: the flag drops, announced, while the lines still exist.
  {
    auto tool = Make<TToolMeasurementTest_Tool>();
    LineAdd(tool.get(), static_cast<TColor>(0));
    tool->RunningSet(true);
    TToolMeasurementTest_Recorder recorder;
    // A count of -1 can't come from the list, so it shows a destruction that stopped the tool
    // without an announcement.
    int32_t linesWhenStopped = -1;
    // The probe needs its own pointer: reset sets the unique_ptr to null before it deletes the
    // tool, so tool.get() would give null while the destructor runs.
    TToolMeasurementTest_Tool* raw = tool.get();
    recorder.Probe = [&](const std::string& AName) {
      // The list is read from within the destructor. This works only as long as the tool is
      // stopped before its lines are deleted, and a count of 1 confirms that order.
      if (AName == "Running" && !raw->Running()) linesWhenStopped = raw->DataLinesGet()->Count();
    };
    recorder.Observe(raw);
    tool.reset();
    EXPECT_EQ(linesWhenStopped, 1);
  }
  // Under the tool's lock (a batch of changes) stopping still works; only
  // a start is refused there.
  struct {
    const char* What;
    std::function<void(TToolMeasurementTest_Tool*)> Locked;
  } const locked[] = {
      {"save", [&](TToolMeasurementTest_Tool* T) { T->Save(path); }},
      {"closing", [](TToolMeasurementTest_Tool* T) { T->Closing(); }},
      {"stop", [](TToolMeasurementTest_Tool* T) { T->RunningSet(false); }},
  };
  for (const auto& c : locked) {
    auto tool = Make<TToolMeasurementTest_Tool>();
    // The start has to come before the lock, since inside it the start would be refused and the
    // check below would pass without testing anything.
    tool->RunningSet(true);
    NotificationsSilentRun(tool.get(), [&] { c.Locked(tool.get()); });
    EXPECT_FALSE(tool->Running()) << c.What;
  }
  {
    auto tool = Make<TToolMeasurementTest_Tool>();
    // The start is dropped without an exception, and the flag is still false after the lock has
    // ended.
    NotificationsSilentRun(tool.get(), [&] { tool->RunningSet(true); });
    EXPECT_FALSE(tool->Running());
  }
}

// --- Measured line -----------------------------------------------------------------------------

TEST_F(ToolMeasurementTest, LineStoresDevicesWithAlwaysWrittenPositionAndMuteFlag) {
  auto tool = Make<TToolMeasurementTest_Tool>();
  TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
  // The line is saved as it was added, with the prefix L. The position and both mute flags are
  // written even at their defaults, whereas the other keys listed below appear only with a value
  // of their own.
  std::vector<std::string> lines = PlainTextTestSave(line, "L");
  for (const char* key : {"L.SpeakerPosition", "L.Playback.Muted", "L.Recording.Muted"})
    EXPECT_TRUE(ToolMeasurementTest_HasKey(lines, key)) << key;
  for (const char* key : {"L.Mode", "L.Playback.Level", "L.Playback.Device", "L.Playback.Soundcard",
                          "L.Playback.Sampling.SampleRate"})
    EXPECT_FALSE(ToolMeasurementTest_HasKey(lines, key)) << key;

  // Setting a record or a sampling copies it.
  std::unique_ptr<TToolMeasurement_DeviceInfo> info(Create<TToolMeasurement_DeviceInfo>(nullptr));
  info->DeviceSet("Mic in");
  info->Sampling()->SampleRateSet(44100);
  // The setter copies the values into the record the line already owns. The caller keeps its
  // object and may change it afterwards, as the next steps do, without touching the line.
  line->RecordingSet(info.get());
  EXPECT_NE(line->Recording(), info.get());
  EXPECT_EQ(line->Recording()->Device(), "Mic in");
  EXPECT_EQ(line->Recording()->Sampling()->SampleRate(), 44100u);
  info->DeviceSet("changed");
  EXPECT_EQ(line->Recording()->Device(), "Mic in");
  std::unique_ptr<TSampling> sampling(Create<TSampling>(nullptr));
  sampling->SampleBitsSet(24);
  sampling->SampleValidBitsSet(24);
  line->Playback()->SamplingSet(sampling.get());
  EXPECT_NE(line->Playback()->Sampling(), sampling.get());
  EXPECT_EQ(line->Playback()->Sampling()->SampleValidBits(), 24);

  // A copy of the line (as the mean lines are made) carries its records.
  line->Playback()->MutedSet(true);
  // The copy has records of its own with equal values. If the two lines shared them, a change to
  // one line would show in the other.
  auto* copy = static_cast<TDataLine_ToolMeasurementTest*>(tool->DataLinesGet()->AddCopy(line));
  EXPECT_NE(copy->Recording(), line->Recording());
  EXPECT_EQ(copy->Recording()->Device(), "Mic in");
  EXPECT_EQ(copy->Recording()->Sampling()->SampleRate(), 44100u);
  EXPECT_EQ(copy->Playback()->Sampling()->SampleValidBits(), 24);
  EXPECT_TRUE(copy->Playback()->Muted());
}

TEST_F(ToolMeasurementTest, ChannelLevelsBecomeLevelTextsAndAMutedOutputStoresMuted) {
  std::unique_ptr<TToolMeasurement_OutputLeveled_Channel> output(
      Create<TToolMeasurement_OutputLeveled_Channel>(nullptr));
  std::unique_ptr<TToolMeasurement_InputLeveled_Channel> input(Create<TToolMeasurement_InputLeveled_Channel>(nullptr));
  // This level belongs to no channel, so it can't tell whether an output is active.
  std::unique_ptr<TToolMeasurement_Output_ChannelLevel> loose(Create<TToolMeasurement_Output_ChannelLevel>(nullptr));
  output->LevelGet()->ValueSet(0.5);
  input->LevelGet()->ValueSet(2);
  loose->ValueSet(0.1);

  // The texts come from the voltage: 20 * log10(0.5) is about -6.02 and is shown as -6 dB, and 0.1
  // V gives -20 dB. The flag before the call is set per row, to show that an active output clears
  // it, an inactive one sets it, and a level without a channel leaves it alone.
  struct {
    const char* What;
    TToolMeasurement_ChannelLevel* Level;
    TSoundcardDeviceLevelUnit Unit;
    bool Active;
    bool MutedBefore;
    std::string Level_;
    bool Muted;
  } const cases[] = {
      {"active output in dBV", output->LevelGet(), sdlu_dBV, true, true, "-6 dB", false},
      {"active output in V", output->LevelGet(), sdlu_V, true, false, "0.5V", false},
      {"muted output", output->LevelGet(), sdlu_dBV, false, false, "Muted", true},
      {"level of no channel keeps the flag", loose.get(), sdlu_V, true, true, "Muted", true},
      {"level of no channel, not muted", loose.get(), sdlu_dBV, true, false, "-20 dB", false},
  };
  for (const auto& c : cases) {
    auto tool = Make<TToolMeasurementTest_Tool>();
    TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
    // One output object serves all rows, so its state has to be set again in each of them.
    output->ActiveSet(c.Active);
    line->Playback()->MutedSet(c.MutedBefore);
    // With the flag set, the level reads Muted and the stored number is hidden. That is why the
    // row of the loose level with 0.1 V expects Muted and not a voltage.
    line->PlaybackChannelLevelStore(c.Level, c.Unit);
    EXPECT_EQ(line->Playback()->Level(), c.Level_) << c.What;
    EXPECT_EQ(line->Playback()->Muted(), c.Muted) << c.What;
    // The document stores the text the level reads.
    const std::vector<std::string> lines = PlainTextTestSave(line, "L");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "L.Playback.Level=" + c.Level_), lines.end()) << c.What;
  }

  // The recording side takes the text, never the mute flag.
  auto tool = Make<TToolMeasurementTest_Tool>();
  TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
  // The output is switched off on purpose: on the playback side this would set the mute flag, and
  // the recording side must ignore it.
  output->ActiveSet(false);
  line->RecordingChannelLevelStore(output->LevelGet(), sdlu_V);
  EXPECT_EQ(line->Recording()->Level(), "0.5V");
  EXPECT_FALSE(line->Recording()->Muted());
  // The input level of 2 V is about 6.02 dBV and is shown as 6 dB.
  line->RecordingChannelLevelStore(input->LevelGet(), sdlu_dBV);
  EXPECT_EQ(line->Recording()->Level(), "6 dB");
}

TEST_F(ToolMeasurementTest, ToolModeGoesIntoTheLineAndBack) {
  auto tool = Make<TToolMeasurementTest_Tool>();
  TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
  tool->ModeSet(mmPlusOne);
  // ToolStore copies the mode from the tool into the line and ToolRestore copies it back. The
  // line's mode is changed in between, so that the second step has something to carry.
  line->ToolStore(tool.get());
  EXPECT_EQ(line->Mode(), mmPlusOne);
  line->ModeSet(mmMeanAbs);
  line->ToolRestore(tool.get());
  EXPECT_EQ(tool->Mode(), mmMeanAbs);

  // Any other tool: the line records no mode and the tool is left alone.
  std::unique_ptr<TTool> plain(TTool::CreateOf(TTool::StaticClass(), nullptr));
  line->ToolStore(plain.get());
  // The line's former mode mmMeanAbs is replaced by mmNone, so a line stored from a tool without a
  // mode doesn't keep an old one.
  EXPECT_EQ(line->Mode(), mmNone);
  line->ToolRestore(plain.get());
  EXPECT_EQ(tool->Mode(), mmMeanAbs);
}

TEST_F(ToolMeasurementTest, NamePartsTellCardsRateModePositionAndLevel) {
  // Equal card names are given once, and different ones are joined by an arrow from playback to
  // recording. An empty playback name leaves the arrow at the front, as in the muted row.
  struct {
    const char* What;
    std::string PlaybackCard, RecordingCard;
    bool Muted;
    std::string Soundcard, Level;
  } const cases[] = {
      {"one card", "Desk card", "Desk card", false, "Desk card", "-6 dB"},
      {"two cards", "Desk card", "USB mic", false, "Desk card→USB mic", "-6 dB"},
      {"muted output", "", "USB mic", true, "→USB mic", "Muted"},
  };
  for (const auto& c : cases) {
    auto tool = Make<TToolMeasurementTest_Tool>();
    TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
    line->Playback()->SoundcardSet(c.PlaybackCard);
    // The same level is stored in every row. In the muted row the flag wins, and the part reads
    // Muted instead of -6 dB.
    line->Playback()->LevelSet("-6 dB");
    line->Playback()->MutedSet(c.Muted);
    line->Recording()->SoundcardSet(c.RecordingCard);
    line->Recording()->Sampling()->SampleRateSet(44100);
    line->Recording()->Sampling()->SpeakerPositionsSet({spFL, spFR});
    line->SpeakerPositionSet(spFR);
    line->ModeSet(mmMean);
    std::unique_ptr<TDataLine_AutoName> parts(Create<TDataLine_AutoName>(nullptr));
    line->AutoNameFill(parts.get());
    EXPECT_EQ(parts->ValueGet("SampleRate"), "44.1 kHz") << c.What;
    EXPECT_EQ(parts->ValueGet("Soundcard"), c.Soundcard) << c.What;
    EXPECT_EQ(parts->ValueGet("Mode"), "Mean") << c.What;
    EXPECT_EQ(parts->ValueGet("SpeakerPosition"), "Right") << c.What;
    EXPECT_EQ(parts->ValueGet("Playback.Level"), c.Level) << c.What;
    // Exactly five parts are filled, and the first and last are checked by place, so the rate
    // leads the name and the playback level ends it.
    ASSERT_EQ(parts->CountGet(), 5) << c.What;
    EXPECT_EQ(parts->IDGet(0), "SampleRate");
    EXPECT_EQ(parts->IDGet(4), "Playback.Level");
  }

  // The rate part never turns a rate beyond the texts' range negative.
  struct {
    uint32_t Rate;
    const char* Text;
  } const rates[] = {{44100u, "44.1 kHz"}, {2147483647u, "2147483647 Hz"}, {4000000000u, "2147483647 Hz"}};
  for (const auto& r : rates) {
    auto tool = Make<TToolMeasurementTest_Tool>();
    TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
    line->Recording()->Sampling()->SampleRateSet(r.Rate);
    std::unique_ptr<TDataLine_AutoName> parts(Create<TDataLine_AutoName>(nullptr));
    line->AutoNameFill(parts.get());
    EXPECT_EQ(parts->ValueGet("SampleRate"), r.Text) << r.Rate;
  }

  // Lines that differ only in their position are named after it.
  auto tool = Make<TToolMeasurementTest_Tool>();
  for (TSpeakerPosition position : {spFL, spFR}) {
    TDataLine_ToolMeasurementTest* line = LineAdd(tool.get(), static_cast<TColor>(0));
    line->Recording()->Sampling()->SpeakerPositionsSet({spFL, spFR});
    line->SpeakerPositionSet(position);
  }
  // Gives both lines their names together. Everything the lines have in common is left out, and
  // what remains are the positions Left and Right.
  tool->DataLinesGet()->AutoNameRefresh();
  EXPECT_EQ(tool->DataLinesGet()->ItemGet(0)->NameGet(), "Left");
  EXPECT_EQ(tool->DataLinesGet()->ItemGet(1)->NameGet(), "Right");
}

// Devices resolved in a sound-card list made in memory.
class ToolMeasurementTest_Devices : public PlaybackTestCards {
protected:
  // The test tool and its modules are registered first, then the card list is made for this one
  // test.
  void SetUp() override {
    ToolMeasurementTest_Register();
    CardsCreate();
  }
};

TEST_F(ToolMeasurementTest_Devices, SelectedDevicesAndSamplingsGoIntoTheRecords) {
  TSoundcard* card = CardAdd("USB\\VID_1\\A");
  card->CaptionSet("Desk card");
  // Add returns a more general type than the output needed here, hence the cast. The input below
  // is handled in the same way.
  auto* output = dynamic_cast<TSoundcardOutput*>(card->Outputs()->Add());
  output->IDSet("out.1");
  output->CaptionSet("Speakers");
  auto* input = dynamic_cast<TSoundcardInput*>(card->Inputs()->Add());
  input->IDSet("in.1");
  input->CaptionSet("Line in");
  Playback()->DeviceSet(output);
  // The two sides get different rates, so a mix-up of playback and recording would be noticed in
  // the checks below.
  Playback()->Sampling()->SampleRateSet(96000);
  Recording()->DeviceSet(input);
  Recording()->Sampling()->SampleRateSet(44100);

  std::unique_ptr<TDataLine_Measurement> line(Create<TDataLine_Measurement>(nullptr));
  line->PlaybackStore(Playback());
  line->RecordingStore(Recording());
  EXPECT_EQ(line->Playback()->Device(), "Speakers");
  EXPECT_EQ(line->Playback()->Soundcard(), "Desk card");
  EXPECT_EQ(line->Playback()->Sampling()->SampleRate(), 96000u);
  // The line has to hold its own sampling. Sharing the selection's object would let a later change
  // of the selection alter a line already measured.
  EXPECT_NE(line->Playback()->Sampling(), Playback()->Sampling());
  EXPECT_EQ(line->Recording()->Device(), "Line in");
  EXPECT_EQ(line->Recording()->Soundcard(), "Desk card");
  EXPECT_EQ(line->Recording()->Sampling()->SampleRate(), 44100u);

  // A selection that resolves to no device keeps the texts and still gives
  // its sampling.
  Playback()->DeviceSet(nullptr);
  // The rate is changed together with the device, so the check can tell the new sampling from the
  // 96000 stored before.
  Playback()->Sampling()->SampleRateSet(48000);
  line->PlaybackStore(Playback());
  EXPECT_EQ(line->Playback()->Device(), "Speakers");
  EXPECT_EQ(line->Playback()->Soundcard(), "Desk card");
  EXPECT_EQ(line->Playback()->Sampling()->SampleRate(), 48000u);
}

// --- Generator -----------------------------------------------------------------------------------

TEST_F(ToolMeasurementTest, GeneratorSignalPassesTheSupportedSignalRule) {
  std::unique_ptr<TToolMeasurementTest_BurstGenerator> generator(Create<TToolMeasurementTest_BurstGenerator>(nullptr));
  // A stored sine reads as the one supported signal, and is written so.
  PlainTextTestLoad({"G.Signal=Sine"}, generator.get(), "G");
  // The stored text names a signal outside the supported set, so the one supported signal takes
  // its place, both when read and when written back.
  EXPECT_EQ(generator->Signal(), gsSineBurst);
  EXPECT_EQ(PlainTextTestSave(generator.get(), "G"), std::vector<std::string>{"G.Signal=SineBurst"});

  TToolMeasurementTest_Recorder recorder;
  recorder.Observe(generator.get());
  // With chirp and MLS supported, a sine is replaced by MLS, while a chirp is kept as it is. The
  // empty set in the last row puts no limit on the signal, so the step passes.
  struct {
    TGeneratorSignals Supported;
    TGeneratorSignal Set;
    TGeneratorSignal Read;
  } const cases[] = {
      {{gsSineBurst}, gsMLS, gsSineBurst},
      {{gsChirp, gsMLS}, gsSine, gsMLS},
      {{gsChirp, gsMLS}, gsChirp, gsChirp},
      {{}, gsStep, gsStep},
  };
  for (const auto& c : cases) {
    generator->Supported = c.Supported;
    generator->SignalSet(c.Set);
    EXPECT_EQ(generator->Signal(), c.Read) << GeneratorSignalCaptionGet(c.Set);
  }
  // Announced only when the stored value changed: SineBurst is stored
  // already at the first step.
  EXPECT_EQ(recorder.Names, (std::vector<std::string>{"Signal", "Signal", "Signal"}));

  // Reading applies the rule to the stored value too: a sine stored while
  // every signal was allowed reads as the sine burst once only that is.
  generator->Supported = {};
  generator->SignalSet(gsSine);
  // Only the supported set changes here, and the signal isn't set again. The value stored as a
  // sine is therefore adjusted at the moment it is read or saved.
  generator->Supported = {gsSineBurst};
  EXPECT_EQ(generator->Signal(), gsSineBurst);
  EXPECT_EQ(PlainTextTestSave(generator.get(), "G"), std::vector<std::string>{"G.Signal=SineBurst"});
}

}  // namespace
}  // namespace kyx
