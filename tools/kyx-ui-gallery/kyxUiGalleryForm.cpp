/*
 * Builds a form filled with sample controls and hands it back laid out but not shown. The controls
 * are made first, through one helper that also records them in the result, and get their sample
 * state as they are made. One layout then takes links that place a control against its parent or
 * an earlier neighbour, and switching it on moves everything into place. The form's raw pointer
 * stays with this code until the return; from then on the caller must delete it.
 */
#include "tools/kyx-ui-gallery/kyxUiGalleryForm.h"

#include <string>

#include "lib/Light/ButtonScaled.h"
#include "lib/Light/CheckBoxScaled.h"
#include "lib/Light/ComboBoxScaled.h"
#include "lib/Light/EditScaled.h"
#include "lib/Light/FloatEdit.h"
#include "lib/Light/RadioButtonScaled.h"
#include "lib/Light/StaticTextScaled.h"
#include "lib/Light/TrackBarStrict.h"
#include "lib/Light/kyxControlsLayout.h"
#include "platform/rtl/ComCtrls.h"
#include "platform/rtl/ExtCtrls.h"
#include "platform/rtl/Forms.h"

namespace kyx {
namespace {

// The form owns the new control whatever its parent is, so deleting the form also frees controls
// nested in the graph or the group. The order of calls sets the order of Controls. An empty
// caption skips SetCaption.
template <class T>
T* GalleryControlMake(TkyxUiGalleryForm& AGallery, TWinControl* AParent, const std::string& AName,
                      const std::string& ACaption) {
  auto* control = new T(AGallery.Form);
  control->SetName(AName);
  control->SetParent(AParent);
  if (!ACaption.empty()) control->SetCaption(ACaption);
  AGallery.Controls.push_back(control);
  return control;
}

}  // namespace

TkyxUiGalleryForm kyxUiGalleryFormCreate() {
  TkyxUiGalleryForm gallery;
  gallery.Form = new TForm(nullptr);
  TForm* form = gallery.Form;
  try {
    form->SetName("GalleryForm");
    form->SetCaption("Controls gallery");
    form->SetClientWidth(MillimetersToPixels(CUiGallery_FormWidth));
    form->SetClientHeight(MillimetersToPixels(CUiGallery_FormHeight));
    form->HandleNeeded();

    auto* pages = GalleryControlMake<TPageControl>(gallery, form, "PageControl", "");
    for (const char* caption : {"Levels", "Ranges"}) {
      // The caption completes the name, giving TabSheetLevels and TabSheetRanges.
      auto* sheet = GalleryControlMake<TTabSheet>(gallery, pages, std::string("TabSheet") + caption, caption);
      sheet->SetPageControl(pages);
    }
    // A white area without a frame, as a graph shows.
    auto* graph = GalleryControlMake<TPanel>(gallery, form, "Graph", "Graph");
    graph->SetBevelOuter(bvNone);
    graph->SetColor(clWhite);
    auto* corner = GalleryControlMake<TButtonScaled>(gallery, graph, "CornerButton", "X");
    auto* combo = GalleryControlMake<TComboBoxScaled>(gallery, form, "ComboBox", "");
    for (const char* item : {"Left", "Centre", "Right"}) combo->Items()->Add(item);
    // Index 1 is Centre, counted from 0, so the items must be added first.
    combo->SetItemIndex(1);
    auto* button = GalleryControlMake<TButtonScaled>(gallery, form, "Button", "Measure");
    auto* edit = GalleryControlMake<TEditScaled>(gallery, form, "Edit", "Edit");
    auto* floatEdit = GalleryControlMake<TFloatEdit>(gallery, form, "FloatEdit", "");
    floatEdit->ValueSet(1.25);
    auto* label = GalleryControlMake<TStaticTextScaled>(gallery, form, "StaticText", "Static text");
    label->AutoWidthSet(false);
    auto* strict = GalleryControlMake<TTrackBarStrict>(gallery, form, "TrackBarStrict", "");
    strict->ScaleSet(0, 5, 1, 0, {tbssoEndsInclude}, {tbsssoUpdatePosition});
    strict->ValueSet(2);
    auto* bar = GalleryControlMake<TTrackBar>(gallery, form, "TrackBar", "");
    bar->SetMax(10);
    bar->SetPosition(7);
    auto* group = GalleryControlMake<TGroupBox>(gallery, form, "GroupBox", "Group box");
    auto* check = GalleryControlMake<TCheckBoxScaled>(gallery, group, "CheckBox", "Check box");
    check->StateExtSet(cbssChecked);
    auto* radio1 = GalleryControlMake<TRadioButtonScaled>(gallery, group, "RadioButton1", "Radio 1");
    radio1->StateExtSet(rbssChecked);
    auto* radio2 = GalleryControlMake<TRadioButtonScaled>(gallery, group, "RadioButton2", "Radio 2");

    // Owned by the form, like the controls, so it needs no delete of its own.
    auto* layout = new TkyxControlsLayout(form);
    layout->SetName("clGallery");
    gallery.Layout = layout;
    const int32_t s = CUiGallery_Space;
    layout->Add(pages, cllpInside, form, cllsTop, cllaBegin, s, CUiGallery_PageWidth, 0);
    layout->Add(pages, cllpInside, form, cllsLeft, cllaBegin, s, 0, 0);
    layout->Add(graph, cllpOutside, pages, cllsRight, cllaEqual, s, CUiGallery_GraphWidth, 0);
    // On a right side the end is the top, which puts the button in the graph's top-right corner.
    layout->Add(corner, cllpInside, graph, cllsRight, cllaEnd, 0, CUiGallery_CornerSize, CUiGallery_CornerSize);
    layout->Add(combo, cllpOutside, graph, cllsRight, cllaEnd, s, CUiGallery_ColumnWidth, CUiGallery_ComboHeight);
    // Each row hangs below the slave of the row before, so rows must stay in this order. From the
    // combo down, heights of 59 mm and six 2 mm gaps make 71 mm of the form's 90.
    const struct {
      TWinControl* Slave;
      TWinControl* Master;
      TMillimeters Height;
    } column[] = {{button, combo, CUiGallery_ButtonHeight},      {edit, button, CUiGallery_EditHeight},
                  {floatEdit, edit, CUiGallery_EditHeight},      {label, floatEdit, CUiGallery_StaticHeight},
                  {strict, label, CUiGallery_TrackHeight},       {bar, strict, CUiGallery_TrackHeight}};
    for (const auto& link : column)
      layout->Add(link.Slave, cllpOutside, link.Master, cllsBottom, cllaBegin, s, CUiGallery_ColumnWidth, link.Height);
    // The last column across: 2 + 124 + 2 + 60 + 2 + 45 + 2 + 45 puts its right edge at 282 mm of
    // the form's 285.
    layout->Add(group, cllpOutside, combo, cllsRight, cllaEnd, s, CUiGallery_ColumnWidth, CUiGallery_GroupHeight);
    layout->Add(check, cllpInside, group, cllsTop, cllaBegin, s, CUiGallery_OptionWidth, CUiGallery_OptionHeight);
    layout->Add(radio1, cllpOutside, check, cllsBottom, cllaBegin, s, CUiGallery_OptionWidth, CUiGallery_OptionHeight);
    layout->Add(radio2, cllpOutside, radio1, cllsBottom, cllaBegin, s, CUiGallery_OptionWidth,
                CUiGallery_OptionHeight);
    // Comes after the last link, so the controls are placed from the complete set.
    layout->ActiveSet(true);
  } catch (...) {
    // No caller has the pointer yet, so a failure part-way must free the form here, along with
    // what it already owns.
    delete form;
    throw;
  }
  return gallery;
}

}  // namespace kyx
