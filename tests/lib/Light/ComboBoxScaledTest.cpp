/*
 * Checks the scaled combo box, which picks its font from the height it is given, and the table of
 * font and combo heights behind that choice. The tables live in one shared registry, keyed by the
 * font's face, pitch and character set, so they outlast a single combo box and the tests have to
 * allow for entries already there. Further tests follow a height through table lookup, font and
 * window, then cover automatic width, the width of the dropped list, updates of the items and
 * refused items. The last one checks how the form resources see the scaled controls. Message hooks
 * count or answer window messages where the result alone would not show what happened.
 */
#include "lib/Light/ComboBoxScaled.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/Types.h"
#include "tests/lib/Light/ScaledControlsTestForm.h"

namespace kyx {
namespace {

using scaledtest::TMessageHook;
using scaledtest::TScaledControlsTest;
using scaledtest::TextWidthOf;

// The registry's own entry for the interface font, so the lookups made through it use the same
// table as a combo box with that font.
TComboBoxScaled_FontInfo* InterfaceFontInfo() {
  return TComboBoxScaled_FontInfos::Instance()->FontInfoGet("Segoe UI", fpDefault, DEFAULT_CHARSET);
}

// Taken for the given density instead of the system's, to match the density a test has set.
int32_t ScrollBarWidthAt(int32_t ADpi) { return GetSystemMetricsForDpi(SM_CXVSCROLL, ADpi); }

using ComboBoxScaledFontTable = TScaledControlsTest;

// The table is what the platform's own combo box does: every font height of
// the range gives a combo height that is listed, the entries ascend in both
// values, and each entry after the first is where its height is first
// reached. The first entry is the largest font of the run that the combo
// box's minimum height takes, so that a box of that height stays readable.
TEST_F(ComboBoxScaledFontTable, ListsEachNaturalComboHeightAtTheFirstFontThatGivesIt) {
  // The rows must rise strictly in both columns, as the lookups search for the last row that does
  // not exceed a value.
  TComboBoxScaled_FontInfo* info = InterfaceFontInfo();
  const TComboBoxScaled_FontHeights& table = info->FontHeights();
  ASSERT_GT(table.Count(), 1);
  for (int32_t k = 1; k < table.Count(); ++k) {
    EXPECT_GT(table.Items(k).FontHeight, table.Items(k - 1).FontHeight) << k;
    EXPECT_GT(table.Items(k).ComboHeight, table.Items(k - 1).ComboHeight) << k;
  }
  // The native widget's own size hint, asked of a plain combo box.
  auto* probe = Make<TComboBox>();
  // Walks the table in step with the font height h, moving on when h reaches the font height of
  // the next row.
  int32_t entry = 0;
  // Ends as the largest font height that still gives the first row's combo height.
  int32_t lastOfFirstRun = -1;
  for (int32_t h = TComboBoxScaled_FontInfo::CFontHeightMin; h <= TComboBoxScaled_FontInfo::CFontHeightMax; ++h) {
    probe->Font()->SetHeight(h);
    const int32_t natural = probe->WindowGet()->NaturalSize().cy;
    // No natural height may be absent from the table, including those of fonts that lie between
    // two rows.
    EXPECT_TRUE(table.Find(natural)) << h;
    if (natural == table.Items(0).ComboHeight) lastOfFirstRun = h;
    if (entry + 1 < table.Count() && table.Items(entry + 1).FontHeight == h) {
      ++entry;
      EXPECT_EQ(table.Items(entry).ComboHeight, natural) << h;
    }
  }
  // Reaching the last row proves that the table holds no row the walk did not confirm.
  EXPECT_EQ(entry, table.Count() - 1);
  // If fonts 5, 6 and 7 all gave the minimum combo height, the first row would hold 7, while a
  // later row holds the smallest font of its run.
  EXPECT_EQ(table.Items(0).FontHeight, lastOfFirstRun);
}

TEST_F(ComboBoxScaledFontTable, LookupsTakeTheLowerEntryAndTheFirstBelowTheTable) {
  const TComboBoxScaled_FontInfo* info = InterfaceFontInfo();
  // The lookups work on a const object, but FontHeights() needs a non-const one, hence the cast.
  const TComboBoxScaled_FontHeights& table = const_cast<TComboBoxScaled_FontInfo*>(info)->FontHeights();
  for (int32_t k = 0; k + 1 < table.Count(); ++k) {
    // With neighbouring rows of font 12 for combo 21 and font 14 for combo 24, a combo height of
    // 23 still gives font 12, and a font height of 13 still gives combo 21.
    const TComboBoxScaled_FontHeight lower = table.Items(k);
    const TComboBoxScaled_FontHeight upper = table.Items(k + 1);
    EXPECT_EQ(info->FontHeightGet(lower.ComboHeight), lower.FontHeight) << k;
    EXPECT_EQ(info->FontHeightGet(upper.ComboHeight - 1), lower.FontHeight) << k;
    EXPECT_EQ(info->ComboHeightGet(lower.FontHeight), lower.ComboHeight) << k;
    EXPECT_EQ(info->ComboHeightGet(upper.FontHeight - 1), lower.ComboHeight) << k;
  }
  const TComboBoxScaled_FontHeight first = table.Items(0);
  const TComboBoxScaled_FontHeight last = table.Items(table.Count() - 1);
  // Outside the table the lookups clamp: values below the first row take the first, values above
  // the last take the last, and zero is no exception.
  EXPECT_EQ(info->FontHeightGet(first.ComboHeight - 1), first.FontHeight);
  EXPECT_EQ(info->FontHeightGet(0), first.FontHeight);
  EXPECT_EQ(info->ComboHeightGet(1), first.ComboHeight);
  EXPECT_EQ(info->FontHeightGet(last.ComboHeight + 500), last.FontHeight);
  EXPECT_EQ(info->ComboHeightGet(last.FontHeight + 500), last.ComboHeight);
}

TEST_F(ComboBoxScaledFontTable, EmptyTableFailsTheModulesConsistencyCheck) {
  // A separate object rather than the registry's, because clearing a shared table would spoil it
  // for the other tests.
  TComboBoxScaled_FontInfo info("Segoe UI", fpDefault, DEFAULT_CHARSET);
  info.FontHeights().Clear();
  // Both lookups have the same signature, so one loop can run them through a member pointer.
  for (auto lookup : {&TComboBoxScaled_FontInfo::FontHeightGet, &TComboBoxScaled_FontInfo::ComboHeightGet}) {
    try {
      (info.*lookup)(20);
      ADD_FAILURE() << "no consistency failure";
    } catch (const EAssertionFailed& e) {
      // The message has to name the module, so that the failure can be traced to this table.
      EXPECT_NE(std::string(e.Message()).find("ComboBoxScaled"), std::string::npos) << e.Message();
    }
  }
}

TEST_F(ComboBoxScaledFontTable, CombosOfOneFaceShareAnEntryAndAnotherFaceAddsOne) {
  TComboBoxScaled_FontInfos* infos = TComboBoxScaled_FontInfos::Instance();
  // Compares the exact name, letter case included, as the registry does.
  auto listed = [&](const std::string& AName) {
    for (int32_t i = 0; i < infos->Count(); ++i)
      if (infos->Items(i)->Name() == AName) return true;
    return false;
  };
  // The window is made with the interface font and its stored height.
  InterfaceFontInfo();
  const std::string face = "DejaVu Sans";
  // An earlier test in the same process may have added the face already, so one more entry is
  // expected only if it is not listed yet. The interface font is looked up first so that its entry
  // is not counted as new.
  const int32_t before = infos->Count() + (listed(face) ? 0 : 1);
  auto* a = Make<TComboBoxScaled>();
  auto* b = Make<TComboBoxScaled>();
  a->Font()->SetName(face);
  b->Font()->SetName(face);
  a->SetBounds(8, 8, 100, 30);
  b->SetBounds(8, 60, 100, 44);
  // Two heights, 30 and 44, but one face: the height is not part of the key.
  EXPECT_EQ(infos->Count(), before);
  EXPECT_EQ(infos->FontInfoGet(face, fpDefault, DEFAULT_CHARSET), infos->FontInfoGet(face, fpDefault, DEFAULT_CHARSET));

  const std::string second = "scaled combo second face";
  // The count below proves something only if this face is really new to the registry.
  ASSERT_FALSE(listed(second));
  b->Font()->SetName(second);
  b->SetBounds(8, 60, 100, 30);
  EXPECT_EQ(infos->Count(), before + 1);
  // New entries go to the end, so the last one must be the face just used.
  EXPECT_EQ(infos->Items(infos->Count() - 1)->Name(), second);
  // Names compare with their letter case, and the pitch is part of the key.
  EXPECT_NE(infos->FontInfoGet(face, fpFixed, DEFAULT_CHARSET), infos->FontInfoGet(face, fpDefault, DEFAULT_CHARSET));
}

using ComboBoxScaledTest = TScaledControlsTest;

TEST_F(ComboBoxScaledTest, TakesTheLargestFontWhoseComboFitsTheGivenHeight) {
  auto* combo = Make<TComboBoxScaled>();
  // The window has to exist first, since making it clears the remembered height and would blur
  // what SetBounds did.
  combo->HandleNeeded();
  const TComboBoxScaled_FontInfo* info = InterfaceFontInfo();
  for (int32_t h : {16, 23, 30, 41, 64, 120}) {
    combo->SetBounds(8, 8, 150, h);
    const int32_t font = info->FontHeightGet(h);
    EXPECT_EQ(combo->Font()->Height(), font) << h;
    // The height asked for is remembered, not the one the window ended up with, which may be
    // smaller.
    EXPECT_EQ(combo->HeightAdjusted(), h);
    // The window takes the natural height of that font, which fits.
    EXPECT_EQ(combo->Height(), info->ComboHeightGet(font)) << h;
    // Below the natural height of the smallest font nothing fits, and the window stays taller than
    // h, so the upper limit is checked only from there on.
    if (h >= info->ComboHeightGet(TComboBoxScaled_FontInfo::CFontHeightMin)) {
      EXPECT_LE(combo->Height(), h);
    }
  }
}

TEST_F(ComboBoxScaledTest, SameHeightTwiceChangesTheFontOnceUntilTheWindowIsMadeAgain) {
  auto* combo = Make<TComboBoxScaled>();
  // A height no combo box takes by itself, so that the window's height
  // differs from it and the second call reaches the window again.
  int32_t h = 40;
  while (InterfaceFontInfo()->FontHeights().Find(h)) ++h;
  // Installed after h was found and before the first SetBounds, so the counts cover just the calls
  // under test.
  TMessageHook hook(*combo);
  combo->SetBounds(8, 8, 150, h);
  EXPECT_EQ(hook.Count(CM_FONTCHANGED), 1);
  // If the window had taken h exactly, the second call would change nothing and prove nothing.
  ASSERT_NE(combo->Height(), h);
  combo->SetBounds(8, 8, 150, h);
  EXPECT_EQ(hook.Count(CM_FONTCHANGED), 1);
  // At least two size calculations show that the second call did reach the window, so the
  // unchanged font is the combo box's decision.
  EXPECT_GE(hook.Count(WM_NCCALCSIZE), 2);

  combo->RecreateWnd();
  // Zero means that no height has been adjusted to yet, so the same h counts as new again.
  EXPECT_EQ(combo->HeightAdjusted(), 0);
  EXPECT_TRUE(combo->FontSetCalled());  // the new window received its font
  // A font set by hand as a marker: if the next call skipped the choice, the height of 9 would
  // remain.
  combo->Font()->SetHeight(9);
  combo->SetBounds(8, 8, 150, h);
  EXPECT_EQ(combo->Font()->Height(), InterfaceFontInfo()->FontHeightGet(h));
}

// The font read from the form resource stays when the window is made; the
// first height given afterwards chooses the font again.
TEST_F(ComboBoxScaledTest, FontReadFromTheFormStaysWhenTheWindowIsMade) {
  // Built by hand because the reading state has to be set before the parent is given, as when a
  // form is loaded.
  auto* combo = new TComboBoxScaled(Form.get());
  combo->ComponentStateInclude(csReading);
  combo->SetParent(Form.get());
  combo->Font()->SetHeight(11);
  combo->HeightSet(44);
  combo->SetBounds(8, 8, 150, 44);
  // The height is noted while reading, but the font stays as read.
  EXPECT_EQ(combo->HeightAdjusted(), 44);
  combo->ComponentStateExclude(csReading);
  combo->HandleNeeded();
  EXPECT_EQ(combo->Font()->Height(), 11);
  // Making the window drops the noted height; otherwise a later call with 44 would be taken as
  // already done.
  EXPECT_EQ(combo->HeightAdjusted(), 0);
  combo->SetBounds(8, 8, 150, 50);
  EXPECT_EQ(combo->Font()->Height(), InterfaceFontInfo()->FontHeightGet(50));
}

class ComboBoxScaledDensity : public TScaledControlsTest, public testing::WithParamInterface<int32_t> {};

TEST_P(ComboBoxScaledDensity, AutoWidthIsTheWidestEntryPlusAThirdOfTheHeightAndAScrollBar) {
  // Has to be in force before the combo box is made and measured.
  TScreenDensityScope density(GetParam());
  auto* combo = Make<TComboBoxScaled>();
  combo->SetBounds(8, 8, 77, 30);
  combo->AutoWidthSet(true);
  EXPECT_EQ(combo->Width(), 77);  // nothing to measure yet

  // Measures with the font the combo box has at the time of the call. The third of the height is
  // an integer division: a height of 29 adds 9.
  auto expected = [&](std::initializer_list<std::string> ATexts) {
    int32_t w = 0;
    for (const std::string& t : ATexts) w = std::max(w, TextWidthOf(combo->Font(), t));
    return w + combo->Height() / 3 + ScrollBarWidthAt(GetParam());
  };
  combo->Items()->Add("Short");
  EXPECT_EQ(combo->Width(), expected({"Short"}));
  combo->Items()->Add("A considerably longer entry");
  const int32_t wide = expected({"Short", "A considerably longer entry"});
  EXPECT_EQ(combo->Width(), wide);
  EXPECT_GT(wide, expected({"Short"}));
  // Removing the widest entry must make the box narrower again, not just stop it growing.
  combo->Items()->Delete(1);
  EXPECT_EQ(combo->Width(), expected({"Short"}));

  // While the form is read, its stored width must not undo the automatic one.
  combo->ComponentStateInclude(csReading);
  combo->WidthSet(300);
  combo->ComponentStateExclude(csReading);
  EXPECT_EQ(combo->Width(), expected({"Short"}));
  combo->AutoWidthSet(false);
  // The same assignment works once the automatic width is off, so it was that setting which held
  // the width before.
  combo->WidthSet(300);
  EXPECT_EQ(combo->Width(), 300);
}

TEST_P(ComboBoxScaledDensity, MoreItemsThanDropDownCountWidenTheListByAScrollBar) {
  TScreenDensityScope density(GetParam());
  auto* combo = Make<TComboBoxScaled>();
  EXPECT_EQ(combo->DropDownCount(), 20);
  combo->SetBounds(8, 8, 200, 30);
  combo->HandleNeeded();
  combo->SetDropDownCount(2);
  combo->Items()->Add("a");
  combo->Items()->Add("b");
  TMessageHook hook(*combo);
  // Taking the focus is the moment when the width of the list is worked out.
  combo->Perform(WM_SETFOCUS);
  // Two items with room for two need no scroll bar, so the window is not even sent a width.
  EXPECT_EQ(hook.Count(CB_SETDROPPEDWIDTH), 0);
  EXPECT_EQ(combo->DroppedWidth(), 200);

  combo->Items()->Add("c");
  combo->Perform(WM_SETFOCUS);
  // The third item exceeds the count of two, which adds one scroll bar to the box's 200 pixels.
  EXPECT_EQ(combo->DroppedWidth(), 200 + ScrollBarWidthAt(GetParam()));

  const std::string longItem = "An item far wider than the combo box itself, surely";
  combo->Items()->Clear();
  combo->Items()->Add(longItem);
  combo->Perform(WM_SETFOCUS);
  // Makes sure the item is wide enough to decide the width; otherwise the box's own 200 would win.
  ASSERT_GT(TextWidthOf(combo->Font(), longItem) + 8, 200);
  // A single item needs no scroll bar, so only the text and 8 pixels count.
  EXPECT_EQ(combo->DroppedWidth(), TextWidthOf(combo->Font(), longItem) + 8);
}

// The densities for 100, 125 and 150 percent scaling.
INSTANTIATE_TEST_SUITE_P(Dpi, ComboBoxScaledDensity, testing::Values(96, 120, 144));

TEST_F(ComboBoxScaledTest, EndingAnUpdateKeepsTheSelectionOrTakesTheLastItem) {
  auto* combo = Make<TComboBoxScaled>();
  combo->SetBounds(8, 8, 100, 30);
  combo->AutoWidthSet(true);
  TStrings* items = combo->Items();
  for (const char* s : {"one", "two", "three", "four"}) items->Add(s);
  const int32_t widthBefore = combo->Width();

  combo->SetItemIndex(1);
  items->BeginUpdate();
  // Removing and adding one item keeps the count at four, so index 1 stays valid when the update
  // ends.
  items->Delete(3);
  items->Add("a much longer fourth entry");
  // Measuring waits for EndUpdate, so that a batch of changes costs one measurement and not one
  // per item.
  EXPECT_EQ(combo->Width(), widthBefore);  // not inside the update
  items->EndUpdate();
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_GT(combo->Width(), widthBefore);

  combo->SetItemIndex(3);
  items->BeginUpdate();
  items->Delete(3);
  items->EndUpdate();
  // Index 3 no longer exists among three items, so the selection moves to the last one, index 2.
  EXPECT_EQ(combo->ItemIndex(), 2);

  items->BeginUpdate();
  items->Clear();
  items->EndUpdate();
  // With no items left there is no last one to take, and -1 stands for no selection.
  EXPECT_EQ(combo->ItemIndex(), -1);
}

TEST_F(ComboBoxScaledTest, ItemTheWindowRefusesRaisesOutOfResources) {
  auto* combo = Make<TComboBoxScaled>();
  combo->HandleNeeded();
  TMessageHook hook(*combo);
  // Returning true means the hook has answered the message itself; all others go on to the window,
  // so only adding an item fails.
  hook.Answer = [](TMessage& AMessage) {
    if (AMessage.Msg != CB_ADDSTRING && AMessage.Msg != CB_INSERTSTRING) return false;
    AMessage.Result = CB_ERRSPACE;
    return true;
  };
  // Add and Insert are both tried, as the window has a separate message for each.
  for (bool insert : {false, true}) {
    try {
      if (insert)
        combo->Items()->Insert(0, "x");
      else
        combo->Items()->Add("x");
      ADD_FAILURE() << "no failure";
    } catch (const EOutOfResources& e) {
      EXPECT_EQ(std::string(e.Message()), "Unable to insert a line");
    }
  }
  // A refused item must not stay behind in the list.
  EXPECT_EQ(combo->Items()->Count(), 0);
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

// The form resources find the scaled controls by class name and store
// their properties against the declared defaults.
TEST_F(ComboBoxScaledTest, ScaledControlsAreFoundByNameWithTheirStoredProperties) {
  // Stored is asked of an instance and Default of the class, so each case needs an object as well
  // as its property information.
  struct TCase {
    const char* ClassName;
    const char* Prop;
    bool Stored;
    int32_t Default;
  };
  for (const TCase& c : {
           TCase{"TComboBoxScaled", "AutoWidth", true, NoDefault},
           TCase{"TComboBoxScaled", "Height", true, NoDefault},
           TCase{"TComboBoxScaled", "Width", true, NoDefault},
           TCase{"TComboBoxScaled", "Hint", false, NoDefault},
           TCase{"TComboBoxScaled", "DropDownCount", true, 20},
           TCase{"TButtonScaled", "AlignmentText", true, taCenter},
           TCase{"TButtonScaled", "AutoWidth", true, 0},
           TCase{"TButtonScaled", "TouchDown", true, 0},
           TCase{"TEditScaled", "ReadOnly", true, 0},
           TCase{"TFloatEdit", "ValueFormat", true, NoDefault},
           TCase{"TFloatEdit", "Value", true, NoDefault},
           TCase{"TFloatEdit", "Text", false, NoDefault},
       }) {
    TClass cls = GetClass(c.ClassName);
    ASSERT_NE(cls, nullptr) << c.ClassName;
    // The form is the owner, but the pointer deletes the control at the end of each pass, before
    // the form goes.
    std::unique_ptr<TObject> made(cls->Create(Form.get()));
    ASSERT_NE(made, nullptr) << c.ClassName;
    // Shows that creating through the class reference found by name gives exactly that class, not
    // a base of it.
    EXPECT_EQ(made->ClassType(), cls);
    const TPropInfo* prop = GetPropInfo(cls, c.Prop);
    ASSERT_NE(prop, nullptr) << c.ClassName << "." << c.Prop;
    EXPECT_EQ(IsStoredProp(made.get(), prop), c.Stored) << c.ClassName << "." << c.Prop;
    EXPECT_EQ(prop->Default, c.Default) << c.ClassName << "." << c.Prop;
  }
}

}  // namespace
}  // namespace kyx
