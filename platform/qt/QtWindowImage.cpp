#include "platform/qt/QtWindowImage.h"

#include <QImage>
#include <QWidget>

#include <cstring>

#include "platform/qt/QtControls.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

void QtWindowImageGet(TWinControl& AControl, TBitmap& ABitmap) {
  AControl.HandleNeeded();
  QWidget* widget = QtWidgetOf(&AControl);
  if (widget == nullptr) throw ENotSupportedException("The control has no Qt window");
  const int32_t width = AControl.Width();
  const int32_t height = AControl.Height();
  ABitmap.SetPixelFormat(pf32bit);
  ABitmap.SetSize(width, height);
  if (width <= 0 || height <= 0) return;
  // Drawn into an image of the same layout as the bitmap's rows (B, G, R, A
  // premultiplied in memory), then copied row by row.
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  widget->render(&image, QPoint(0, 0), QRegion(0, 0, width, height),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int32_t row = 0; row < height; ++row) std::memcpy(ABitmap.ScanLine(row), image.constScanLine(row), rowBytes);
}

}  // namespace kyx
