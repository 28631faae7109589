#pragma once
// Fonts on Qt. The forms ask for "Segoe UI"; it is shown in "DejaVu Sans"
// (package fonts-dejavu-core), which has the same metrics on every
// machine. Tests load the font file by path so that no font configuration
// of the machine takes part.
//
//   QtFontFileLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
//   QFont f = QtFontMake(canvas->Font()->Data());
//
// Main thread only; a QGuiApplication must exist.

#include <string>

#include "platform/rtl/Canvas.h"

class QFont;
class QString;

namespace kyx {

// The family shown for a requested face name: "Segoe UI" becomes
// "DejaVu Sans", other names stay.
QString QtFontFamilyMap(const std::string& AName);

// The QFont of a request: family mapped, pixel size the em height (for a
// positive Height, the em height whose ascent + descent make that cell),
// style, pitch; hinting off, so that widths scale with the size.
QFont QtFontMake(const TFontData& AFont);

// Adds the font file to the application's fonts and answers its family
// name; a file that cannot be loaded raises EInOutError naming the path.
// Loading the same file again answers the same family.
std::string QtFontFileLoad(const std::string& APath);

}  // namespace kyx
