#pragma once
// The gallery's sample form: one of each of the toolkit's scaled controls,
// a group box, a plain track bar, a page control down the form's left side
// and a panel standing in for a graph with a small button in its top-right
// corner, all placed by one control layout in millimetres under the
// interface zoom. kyx-ui-gallery saves it as a picture; the benchmarks time
// its repaint.
//
//   ZoomSet(150);
//   TkyxUiGalleryForm gallery = kyxUiGalleryFormCreate();   // laid out
//   ...
//   delete gallery.Form;                                    // frees every control
//
// The links (space 2 mm unless said):
//   PageControl   inside the form, top, begin, 124 mm wide; inside the form, left, begin
//   Graph         outside PageControl, right, equal, 60 mm wide
//   CornerButton  inside Graph, right, end, space 0, 9 x 9 mm
//   ComboBox      outside Graph, right, end, 45 x 8 mm
//   Button .. TrackBar: each outside the one before, bottom, begin, 45 mm wide
//                 (ComboBox, Button 9, Edit 8, FloatEdit 8, StaticText 6,
//                 TrackBarStrict 10, TrackBar 10 mm high)
//   GroupBox      outside ComboBox, right, end, 45 x 40 mm
//   CheckBox      inside GroupBox, top, begin, 38 x 7 mm
//   RadioButton1, RadioButton2: each outside the one before, bottom, begin, 38 x 7 mm
// The form's client area is 285 x 90 mm.
//
// Needs the control service (the Qt application). User-interface thread only.

#include <cstdint>
#include <vector>

#include "lib/Light/kyxMillimeters.h"

namespace kyx {

class TForm;
class TWinControl;
class TkyxControlsLayout;

inline constexpr TMillimeters CUiGallery_FormWidth = 285;
inline constexpr TMillimeters CUiGallery_FormHeight = 90;
inline constexpr TMillimeters CUiGallery_Space = 2;
inline constexpr TMillimeters CUiGallery_PageWidth = 124;
inline constexpr TMillimeters CUiGallery_GraphWidth = 60;
inline constexpr TMillimeters CUiGallery_CornerSize = 9;
inline constexpr TMillimeters CUiGallery_ColumnWidth = 45;
inline constexpr TMillimeters CUiGallery_ComboHeight = 8;
inline constexpr TMillimeters CUiGallery_ButtonHeight = 9;
inline constexpr TMillimeters CUiGallery_EditHeight = 8;
inline constexpr TMillimeters CUiGallery_StaticHeight = 6;
inline constexpr TMillimeters CUiGallery_TrackHeight = 10;
inline constexpr TMillimeters CUiGallery_GroupHeight = 40;
inline constexpr TMillimeters CUiGallery_OptionWidth = 38;
inline constexpr TMillimeters CUiGallery_OptionHeight = 7;

struct TkyxUiGalleryForm {
  // Owns every control and the layout.
  TForm* Form = nullptr;
  TkyxControlsLayout* Layout = nullptr;
  // The form's windowed controls in the order they were made, tab sheets
  // included.
  std::vector<TWinControl*> Controls;
};

// Makes the form (its window made, not shown) at the current zoom and
// activates its layout, which places every control.
TkyxUiGalleryForm kyxUiGalleryFormCreate();

}  // namespace kyx
