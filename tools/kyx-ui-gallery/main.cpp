// kyx-ui-gallery: the toolkit's sample form (kyxUiGalleryForm.h) laid out
// offscreen at a density and interface zoom, saved for a person to look at.
//
//   kyx-ui-gallery --out DIR [--dpi N] [--zoom PERCENT]
//
// --dpi is the screen's density in pixels per inch (96 unless given), --zoom
// the interface zoom, 50..300 (100 unless given). DIR (made when missing)
// receives gallery.png, the form's client area, and controls.json, one
// object per control:
//   {"name": "Graph", "parent": "GalleryForm", "left": 8, "top": 8, "width": 227,
//    "height": 325, "clientWidth": 227, "clientHeight": 325}
// with left and top in the parent's client coordinates.
//
// Output, key=value lines: dpi, zoom, width, height (the picture's size),
// controls (their number), png and json (the files written).
//
// Runs without a display: QT_QPA_PLATFORM is offscreen unless set. The font
// is DejaVu Sans loaded from its file (the interface font's stand-in).
//
// Exit codes: 0 done, 1 a failure (the reason on standard error), 2 bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Light/kyxLight_Registration.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtFonts.h"
#include "platform/qt/QtWindowImage.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/Screen.h"
#include "tools/kyx-ui-gallery/kyxUiGalleryForm.h"

namespace kyx {
namespace {

constexpr int CUiGalleryTool_ExitOk = 0;
constexpr int CUiGalleryTool_ExitFailed = 1;
constexpr int CUiGalleryTool_ExitUsage = 2;

const char* const CUiGalleryTool_Usage = "usage: kyx-ui-gallery --out DIR [--dpi N] [--zoom PERCENT]\n";
const char* const CUiGalleryTool_FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TUiGalleryToolOptions {
  int32_t Dpi = 96;
  double Zoom = 100;
  std::string Out;
};

// The whole of AText as a number; false for anything else.
bool UiGalleryTool_NumberParse(const char* AText, double& AValue) {
  char* end = nullptr;
  AValue = std::strtod(AText, &end);
  return end != AText && *end == '\0';
}

bool UiGalleryTool_OptionsParse(int argc, char** argv, TUiGalleryToolOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    double number = 0;
    if (arg == "--dpi") {
      if (!UiGalleryTool_NumberParse(value, number) || number != static_cast<int32_t>(number) || number < 24 ||
          number > 1200)
        return false;
      AOptions.Dpi = static_cast<int32_t>(number);
    } else if (arg == "--zoom") {
      if (!UiGalleryTool_NumberParse(value, number) || !(number >= CZoomMin && number <= CZoomMax)) return false;
      AOptions.Zoom = number;
    } else if (arg == "--out") {
      AOptions.Out = value;
    } else {
      return false;
    }
  }
  return !AOptions.Out.empty();
}

std::string UiGalleryTool_ControlJson(TWinControl* AControl) {
  const TWinControl* parent = AControl->Parent();
  return "{\"name\": \"" + AControl->Name() + "\", \"parent\": \"" + (parent ? parent->Name() : std::string()) +
         "\", \"left\": " + std::to_string(AControl->Left()) + ", \"top\": " + std::to_string(AControl->Top()) +
         ", \"width\": " + std::to_string(AControl->Width()) + ", \"height\": " + std::to_string(AControl->Height()) +
         ", \"clientWidth\": " + std::to_string(AControl->ClientWidth()) +
         ", \"clientHeight\": " + std::to_string(AControl->ClientHeight()) + "}";
}

int UiGalleryTool_Run(const TUiGalleryToolOptions& AOptions) {
  TScreenDensityScope density(AOptions.Dpi);
  QtFontFileLoad(CUiGalleryTool_FontPath);
  kyxMillimeters_StateReset();
  ZoomSet(AOptions.Zoom);
  std::filesystem::create_directories(AOptions.Out);
  const std::string pngPath = (std::filesystem::path(AOptions.Out) / "gallery.png").string();
  const std::string jsonPath = (std::filesystem::path(AOptions.Out) / "controls.json").string();

  TkyxUiGalleryForm gallery = kyxUiGalleryFormCreate();
  std::unique_ptr<TForm> form(gallery.Form);
  // Child windows draw only once the form shows (offscreen: nowhere).
  form->Show();

  TBitmap picture;
  QtWindowImageGet(*form, picture);
  TPngImage png;
  png.Assign(&picture);
  png.SetTransparent(false);
  png.SaveToFile(pngPath);

  std::ofstream json(jsonPath, std::ios::binary | std::ios::trunc);
  json << "[\n";
  for (size_t i = 0; i < gallery.Controls.size(); ++i)
    json << UiGalleryTool_ControlJson(gallery.Controls[i]) << (i + 1 < gallery.Controls.size() ? ",\n" : "\n");
  json << "]\n";
  json.close();
  if (!json) throw std::runtime_error("Cannot write " + jsonPath);

  std::printf("dpi=%d\nzoom=%g\nwidth=%d\nheight=%d\ncontrols=%zu\npng=%s\njson=%s\n", AOptions.Dpi, AOptions.Zoom,
              picture.Width(), picture.Height(), gallery.Controls.size(), pngPath.c_str(), jsonPath.c_str());
  return CUiGalleryTool_ExitOk;
}

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) {
  using namespace kyx;
  TUiGalleryToolOptions options;
  if (!UiGalleryTool_OptionsParse(argc, argv, options)) {
    std::fputs(CUiGalleryTool_Usage, stderr);
    return CUiGalleryTool_ExitUsage;
  }
  // A rig without a display: offscreen unless the caller chose a platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int exitCode = CUiGalleryTool_ExitFailed;
  {
    TQtApplication application(argc, argv);
    kyxLight_Register();
    TkyxUnitController* units = TkyxUnitController::Instance();
    try {
      if (units->InitializeUnits()) exitCode = UiGalleryTool_Run(options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kyx-ui-gallery: %s\n", e.what());
      exitCode = CUiGalleryTool_ExitFailed;
    }
    units->FinalizeUnits();
  }
  return exitCode;
}
