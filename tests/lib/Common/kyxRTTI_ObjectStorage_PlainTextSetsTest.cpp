// Enumerations and sets in plain-text settings whose members' short names
// are numbers, and the empty set stored against a non-empty default.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace plaintextsets_test {

// "dp5" writes "5" and "dp4" writes "4", neither its own ordinal.
enum TDigitPos : uint8_t { dpLeft, dpRight, dp5, dp4 };
// Ordinals run dpLeft 0, dpRight 1, dp5 2, dp4 3. A reader that took digits for ordinals before
// trying the short names would look for members 5 and 4, which do not exist.
KYX_DECLARE_ENUM_TYPEINFO(TDigitPos)
using TDigitPositions = TSet<TDigitPos>;
KYX_DECLARE_SET_TYPEINFO(TDigitPositions)

KYX_ENUM_TYPEINFO(TDigitPos, "dpLeft", "dpRight", "dp5", "dp4")
KYX_SET_TYPEINFO(TDigitPositions)

class TDigitHolder : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDigitHolder, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  TDigitPos Position() const { return FPosition; }
  void PositionSet(TDigitPos A) { FPosition = A; }
  TDigitPositions Positions() const { return FPositions; }
  void PositionsSet(TDigitPositions A) { FPositions = A; }

private:
  TDigitPos FPosition = dpLeft;
  // Starts as the empty set, not as the declared default; the {dpLeft, dpRight} the last test
  // expects comes from the property's Default(3), bits 0 and 1.
  TDigitPositions FPositions;
};

}  // namespace plaintextsets_test

using namespace plaintextsets_test;

KYX_IMPLEMENT_CLASS(TDigitHolder) {
  b.Prop("Position", &TDigitHolder::Position, &TDigitHolder::PositionSet).Default(dpLeft);
  // Default: {dpLeft, dpRight}.
  b.Prop("Positions", &TDigitHolder::Positions, &TDigitHolder::PositionsSet).Default(3);
}

namespace {

std::string PlainTextSets_Save(TDigitHolder* AHolder) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  // The name "H" becomes the key prefix, which is why the tests look for "H.Position" and
  // "H.Positions".
  storage->ObjectStore(kyxosdSave, AHolder, "H", "");
  text.FormatAdjust();
  return text.Lines()->Text();
}

void PlainTextSets_Load(TDigitHolder* AHolder, const std::string& ALines) {
  TPlainText text;
  text.Lines()->SetText(ALines);
  // Declared after text and therefore destroyed before it, so the storage does not outlive the
  // lines it was given.
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AHolder, "H", "");
}

TEST(PlainTextSets, MembersWhoseShortNamesAreNumbersReadBackAsThemselves) {
  std::unique_ptr<TDigitHolder> saved(Create<TDigitHolder>(nullptr));
  saved->PositionSet(dp5);
  saved->PositionsSet(TDigitPositions{dp5, dp4});
  const std::string lines = PlainTextSets_Save(saved.get());
  EXPECT_NE(lines.find("H.Position=5"), std::string::npos) << lines;
  // Members are written by ordinal, dp5 (2) before dp4 (3), so the digits come out as "5,4" rather
  // than sorted.
  EXPECT_NE(lines.find("H.Positions=5,4"), std::string::npos) << lines;

  std::unique_ptr<TDigitHolder> loaded(Create<TDigitHolder>(nullptr));
  PlainTextSets_Load(loaded.get(), lines);
  EXPECT_EQ(loaded->Position(), dp5);
  EXPECT_EQ(loaded->Positions(), (TDigitPositions{dp5, dp4}));
}

TEST(PlainTextSets, NumbersThatNameNoMemberStillReadAsOrdinals) {
  std::unique_ptr<TDigitHolder> loaded(Create<TDigitHolder>(nullptr));
  // No member has the short name 0, 1 or 3, so these numbers are taken as ordinals: 1 is dpRight,
  // and 0,3 is {dpLeft, dp4}.
  PlainTextSets_Load(loaded.get(), "H.Position=1\r\nH.Positions=0,3\r\n");
  EXPECT_EQ(loaded->Position(), dpRight);
  EXPECT_EQ(loaded->Positions(), (TDigitPositions{dpLeft, dp4}));
}

TEST(PlainTextSets, TheEmptySetAgainstANonEmptyDefaultRoundTrips) {
  std::unique_ptr<TDigitHolder> saved(Create<TDigitHolder>(nullptr));
  saved->PositionsSet(TDigitPositions{});
  const std::string lines = PlainTextSets_Save(saved.get());
  // The line break straight after "=" shows that the line is written with nothing behind it. Were
  // it left out, the load would bring back {dpLeft, dpRight}.
  EXPECT_NE(lines.find("H.Positions=\r\n"), std::string::npos) << lines;

  std::unique_ptr<TDigitHolder> loaded(Create<TDigitHolder>(nullptr));
  PlainTextSets_Load(loaded.get(), lines);
  EXPECT_EQ(loaded->Positions(), TDigitPositions{});

  // Without the line the default stays.
  std::unique_ptr<TDigitHolder> absent(Create<TDigitHolder>(nullptr));
  // Here 4 is dp4's short name; taken as an ordinal it would lie past the last one, 3.
  PlainTextSets_Load(absent.get(), "H.Position=4\r\n");
  EXPECT_EQ(absent->Positions(), (TDigitPositions{dpLeft, dpRight}));
  EXPECT_EQ(absent->Position(), dp4);
}

}  // namespace
}  // namespace kyx
