#pragma once
// The icon service on Qt: icons of the desktop's icon theme
// (QIcon::fromTheme), rendered at the asked size. The Qt application
// installs it (see QtApplication.h).
//
// Main thread only, once the QGuiApplication exists.

#include <QIcon>
#include <QPixmap>

#include "platform/rtl/Icons.h"

namespace kyx {

// A themed icon at one size; the user interface paints Pixmap().
class TQtIcon : public TInterfacedObject, public IIcon {
public:
  TQtIcon(std::string AName, int32_t ASize, QIcon AIcon);
  std::string NameGet() override { return FName; }
  int32_t SizeGet() override { return FSize; }
  const QIcon& Icon() const { return FIcon; }
  QPixmap Pixmap() const;

private:
  std::string FName;
  int32_t FSize;
  QIcon FIcon;
};

class TQtIconService : public TInterfacedObject, public IIconService {
public:
  // Empty when the theme (and its fallbacks) has no icon of that name.
  IRef<IIcon> IconLoad(const std::string& AName, int32_t ASize) override;
};

}  // namespace kyx
