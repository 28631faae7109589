#include "app/Sources/GraphSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/kyxSources_Registration.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SpeedOfSoundTestSupport.h"

using namespace kyx;

namespace {

using TGraphSettingsPtr = std::unique_ptr<TGraphSettings>;

TGraphSettingsPtr GraphSettingsMake() { return TGraphSettingsPtr(Create<TGraphSettings>(nullptr)); }

// Counts the announcements of the settings' properties.
class TGraphSettingsTestListener : public TkyxPersistent {
public:
  void Listen(TGraphSettings* ASettings) {
    for (const char* name : {"DescriptionShow", "FontInc", "HeaderFontInc", "HeaderShow", "LegendShow", "LineSize"})
      ASettings->ChangeNotificationsGet()->Add({name}, TNotifyEvent::Of(this, &TGraphSettingsTestListener::Changed));
  }
  void Changed(TObject*) { ++Count; }
  int32_t Count = 0;
};

TEST(GraphSettings, NewObjectHoldsTheDefaultsAndWritesNoKey) {
  TGraphSettingsPtr s = GraphSettingsMake();
  EXPECT_TRUE(s->DescriptionShow());
  EXPECT_EQ(s->FontInc(), 0);
  EXPECT_EQ(s->HeaderFontInc(), 0);
  EXPECT_EQ(s->HeaderShow(), TGraphSettings_HeaderShowModes{gshsmGraphName});
  EXPECT_FALSE(s->LegendShow());
  EXPECT_EQ(s->LineSize(), 2);
  EXPECT_EQ(SpeedOfSoundTestSaved(s.get()), "");
}

TEST(GraphSettings, IntegerSettersLimitToTheirRangesAndAnnounceRealChanges) {
  struct TCase {
    const char* Property;
    std::function<void(TGraphSettings*, int32_t)> Set;
    std::function<int32_t(const TGraphSettings*)> Get;
    int32_t Given, Stored;
  };
  const auto fontInc = [](TGraphSettings* s, int32_t v) { s->FontIncSet(v); };
  const auto fontIncGet = [](const TGraphSettings* s) { return s->FontInc(); };
  const auto headerInc = [](TGraphSettings* s, int32_t v) { s->HeaderFontIncSet(v); };
  const auto headerIncGet = [](const TGraphSettings* s) { return s->HeaderFontInc(); };
  const auto lineSize = [](TGraphSettings* s, int32_t v) { s->LineSizeSet(v); };
  const auto lineSizeGet = [](const TGraphSettings* s) { return s->LineSize(); };
  const TCase cases[] = {
      {"FontInc", fontInc, fontIncGet, 7, 3},
      {"FontInc", fontInc, fontIncGet, -4, -3},
      {"FontInc", fontInc, fontIncGet, 2, 2},
      {"FontInc", fontInc, fontIncGet, std::numeric_limits<int32_t>::min(), -3},
      {"HeaderFontInc", headerInc, headerIncGet, 7, 3},
      {"HeaderFontInc", headerInc, headerIncGet, -3, -3},
      {"LineSize", lineSize, lineSizeGet, 1, 2},
      {"LineSize", lineSize, lineSizeGet, 9, 5},
      {"LineSize", lineSize, lineSizeGet, 4, 4},
      {"LineSize", lineSize, lineSizeGet, std::numeric_limits<int32_t>::max(), 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Property) + " " + std::to_string(c.Given));
    TGraphSettingsTestListener listener;
    TGraphSettingsPtr s = GraphSettingsMake();
    listener.Listen(s.get());
    const int32_t before = c.Get(s.get());
    c.Set(s.get(), c.Given);
    EXPECT_EQ(c.Get(s.get()), c.Stored);
    EXPECT_EQ(listener.Count, c.Stored == before ? 0 : 1);
    // A value that limits to the stored one changes nothing.
    c.Set(s.get(), c.Given);
    EXPECT_EQ(listener.Count, c.Stored == before ? 0 : 1);
  }
}

TEST(GraphSettings, ChangedValuesAreWrittenAndReadBack) {
  TGraphSettingsTestListener listener;
  TGraphSettingsPtr s = GraphSettingsMake();
  listener.Listen(s.get());
  s->DescriptionShowSet(false);
  s->FontIncSet(-2);
  s->HeaderFontIncSet(1);
  s->HeaderShowSet({});
  s->LegendShowSet(true);
  s->LineSizeSet(5);
  EXPECT_EQ(listener.Count, 6);
  s->LegendShowSet(true);
  EXPECT_EQ(listener.Count, 6);

  const std::string saved = SpeedOfSoundTestSaved(s.get());
  EXPECT_EQ(saved, "DescriptionShow=No\nFontInc=-2\nHeaderFontInc=1\nHeaderShow=\nLegendShow=Yes\nLineSize=5\n");
  TGraphSettingsPtr loaded = GraphSettingsMake();
  SpeedOfSoundTestFileLoad(loaded.get(), saved);
  EXPECT_EQ(SpeedOfSoundTestSaved(loaded.get()), saved);
  EXPECT_TRUE(loaded->HeaderShow().Empty());

  s->HeaderShowSet({gshsmFileName, gshsmGraphName});
  const std::string both = SpeedOfSoundTestSaved(s.get());
  EXPECT_NE(both.find("HeaderShow=FileName,GraphName\n"), std::string::npos) << both;
  SpeedOfSoundTestFileLoad(loaded.get(), both);
  EXPECT_EQ(loaded->HeaderShow(), (TGraphSettings_HeaderShowModes{gshsmFileName, gshsmGraphName}));
}

TEST(GraphSettings, HandWrittenFileOutOfRangeIsLimitedSilently) {
  struct TCase {
    const char* File;
    int32_t FontInc, HeaderFontInc, LineSize;
  };
  const TCase cases[] = {
      {"FontInc=7\nHeaderFontInc=-9\nLineSize=1\n", 3, -3, 2},
      {"FontInc=-2000000000\nHeaderFontInc=2000000000\nLineSize=9\n", -3, 3, 5},
      {"FontInc=1\nHeaderFontInc=-1\nLineSize=3\n", 1, -1, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TGraphSettingsTestListener listener;
    TGraphSettingsPtr s = GraphSettingsMake();
    listener.Listen(s.get());
    ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(s.get(), c.File));
    EXPECT_EQ(s->FontInc(), c.FontInc);
    EXPECT_EQ(s->HeaderFontInc(), c.HeaderFontInc);
    EXPECT_EQ(s->LineSize(), c.LineSize);
    EXPECT_EQ(listener.Count, 0);
  }
  // An unknown header mode is dropped, the known one kept.
  TGraphSettingsTestListener listener;
  TGraphSettingsPtr s = GraphSettingsMake();
  listener.Listen(s.get());
  ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(s.get(), "HeaderShow=FileName,Bogus\nLineSize=x\n"));
  EXPECT_EQ(s->HeaderShow(), TGraphSettings_HeaderShowModes{gshsmFileName});
  EXPECT_EQ(s->LineSize(), 2);
  EXPECT_EQ(listener.Count, 0);
}

TEST(GraphSettings, HeaderCaptionFollowsTheShowModes) {
  using M = TGraphSettings_HeaderShowModes;
  struct TCase {
    M Modes;
    const char* FileName;
    bool Changes;
    const char* Caption;
  };
  const TCase cases[] = {
      {M{gshsmFileName, gshsmGraphName}, "left.frd", true, "left.frd (Response)"},
      {M{gshsmFileName, gshsmGraphName}, "", true, "Response"},
      {M{gshsmFileName}, "left.frd", true, "left.frd"},
      {M{gshsmFileName}, "", false, "old"},
      {M{gshsmGraphName}, "left.frd", true, "Response"},
      {M{gshsmGraphName}, "", true, "Response"},
      {M{}, "left.frd", false, "old"},
      {M{}, "", false, "old"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.FileName) + " modes " + std::to_string(c.Modes.Bits()));
    std::string caption = "old";
    EXPECT_EQ(GraphHeaderCaptionGet("Response", c.FileName, c.Modes, caption), c.Changes);
    EXPECT_EQ(caption, c.Caption);
  }
}

TEST(GraphSettings, ProportionFitKeepsTheAreaWithinItsBounds) {
  constexpr int32_t big = std::numeric_limits<int32_t>::max();
  constexpr int32_t low = std::numeric_limits<int32_t>::min();
  struct TCase {
    int32_t Width, Height;
    double Proportion;
    int32_t FitWidth, FitHeight;
  };
  const TCase cases[] = {
      {400, 300, 0.5, 400, 200},  // the height shrinks
      {400, 300, 1.0, 300, 300},  // the width shrinks
      {400, 200, 0.5, 400, 200},  // fits exactly: the height stays
      {333, 300, 0.3, 333, 99},   // 99.9 truncated
      {1000, 100, 0.3, 333, 100}, // 333.3 truncated
      {640, 480, 0.0, 640, 480},  // no proportion
      {640, 480, -1.0, 640, 480},
      {640, 480, std::nan(""), 640, 480},
      {640, 480, INFINITY, 640, 480},
      {big, 10, 1e300, 0, 10},
      {-2000000000, 10, 10.0, -2000000000, low},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " p " + std::to_string(c.Proportion));
    int32_t width = c.Width;
    int32_t height = c.Height;
    GraphAreaProportionFit(width, height, c.Proportion);
    EXPECT_EQ(width, c.FitWidth);
    EXPECT_EQ(height, c.FitHeight);
  }
}

// Its place in the sources' order: after the settings profiles, the entry
// just before it (and so after the tools and the electronics).
TEST(GraphSettings, RegistersOnceAfterTheSettingsProfiles) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("GraphSettings", &GraphSettings_UnitRegister));
  kyxSources_Register();
  const TkyxUnitEntry* graph = ModuleTestEntryFind("GraphSettings");
  ASSERT_NE(graph, nullptr);
  for (const char* before : {"Electronics", "ToolMeasurement", "SettingsProfiles"}) {
    SCOPED_TRACE(before);
    const TkyxUnitEntry* entry = ModuleTestEntryFind(before);
    ASSERT_NE(entry, nullptr);
    EXPECT_LT(entry->ID(), graph->ID());
  }
}

}  // namespace
