#include "platform/qt/QtIcons.h"

#include <utility>

namespace kyx {

TQtIcon::TQtIcon(std::string AName, int32_t ASize, QIcon AIcon)
    : FName(std::move(AName)), FSize(ASize), FIcon(std::move(AIcon)) {}

QPixmap TQtIcon::Pixmap() const { return FIcon.pixmap(FSize, FSize); }

IRef<IIcon> TQtIconService::IconLoad(const std::string& AName, int32_t ASize) {
  // Names only: the theme lookup never reads a path a caller gives.
  if (!IconNameIsValid(AName) || ASize <= 0) return {};
  QIcon icon = QIcon::fromTheme(QString::fromStdString(AName));
  if (icon.isNull()) return {};
  return MakeRef<TQtIcon>(AName, ASize, std::move(icon));
}

}  // namespace kyx
