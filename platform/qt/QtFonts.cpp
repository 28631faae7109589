/*
 * Turns font requests into QFont objects sized in pixels. The sign of the requested height picks
 * the path: an em height is used as it stands, while a cell height goes through a search that
 * measures trial fonts. Trial and final fonts come from the same builder, so the measured metrics
 * belong to the font that is returned. Search results and loaded font files are kept in static
 * tables without a lock.
 */
#include "platform/qt/QtFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cmath>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

// The em height used for a request of height 0: the device's default size
// of a dialog font.
constexpr int CDefaultEmHeight = 12;

QFont FontOfEm(const QString& AFamily, const TFontData& AFont, int AEm) {
  QFont font(AFamily);
  font.setPixelSize(std::max(AEm, 1));
  font.setBold(AFont.Style.Contains(fsBold));
  font.setItalic(AFont.Style.Contains(fsItalic));
  font.setUnderline(AFont.Style.Contains(fsUnderline));
  font.setStrikeOut(AFont.Style.Contains(fsStrikeOut));
  font.setFixedPitch(AFont.Pitch == fpFixed);
  if (AFont.Pitch == fpFixed) font.setStyleHint(QFont::Monospace);
  // Unhinted outlines: a text's width grows in proportion to the size, and
  // does not depend on the machine's hinting settings.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

int CellHeight(const QFont& AFont) {
  const QFontMetrics metrics(AFont);
  return metrics.ascent() + metrics.descent();
}

// The largest em height whose cell (ascent + descent) is not above
// ACell; at least 1.
int EmForCell(const QString& AFamily, const TFontData& AFont, int ACell) {
  static QHash<QString, QHash<int, int>> cache;
  // Style and pitch belong in the key because they can change the face and so its metrics.
  const QString key = AFamily + QLatin1Char('/') + QString::number(AFont.Style.Bits()) + QLatin1Char('/') +
                      QString::number(static_cast<int>(AFont.Pitch));
  QHash<int, int>& known = cache[key];
  if (auto found = known.constFind(ACell); found != known.constEnd()) return *found;
  const QFontMetricsF reference(FontOfEm(AFamily, AFont, 1000));
  const double ratio = (reference.ascent() + reference.descent()) / 1000.0;
  // Scales from the metrics at 1000 pixels: with a ratio of 1.2, a cell of 24 gives em 20.
  // Whole-pixel metrics can round differently, so the loops below correct the estimate, down first
  // and then up.
  int em = std::max(1, static_cast<int>(std::lround(ACell / ratio)));
  while (em > 1 && CellHeight(FontOfEm(AFamily, AFont, em)) > ACell) --em;
  while (CellHeight(FontOfEm(AFamily, AFont, em + 1)) <= ACell) ++em;
  known.insert(ACell, em);
  return em;
}

}  // namespace

QString QtFontFamilyMap(const std::string& AName) {
  if (AName == "Segoe UI") return QStringLiteral("DejaVu Sans");
  return QString::fromStdString(AName);
}

QFont QtFontMake(const TFontData& AFont) {
  const QString family = QtFontFamilyMap(AFont.Name);
  int em = CDefaultEmHeight;
  // A height of -16 gives em 16; a height of 16 gives the largest em whose cell fits in 16 pixels.
  if (AFont.Height < 0)
    em = -AFont.Height;
  else if (AFont.Height > 0)
    em = EmForCell(family, AFont, AFont.Height);
  return FontOfEm(family, AFont, em);
}

std::string QtFontFileLoad(const std::string& APath) {
  static QHash<QString, QString> loaded;
  const QString path = QString::fromStdString(APath);
  if (auto found = loaded.constFind(path); found != loaded.constEnd()) return found->toStdString();
  const int id = QFontDatabase::addApplicationFont(path);
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  // Throws before the insert, so a file that failed is tried again on the next call.
  if (families.isEmpty()) throw EInOutError("Cannot load the font file \"" + APath + "\"");
  loaded.insert(path, families.first());
  return families.first().toStdString();
}

}  // namespace kyx
