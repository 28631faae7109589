/*
 * Converts between PNG or BMP bytes and TImageData, going through QImage in both directions.
 * TImageData holds 32-bit pixels in rows without gaps, top row first, so both directions work row
 * by row through QImage's scan lines. Data that cannot be read or written raises EInvalidGraphic.
 */
#include "platform/qt/QtPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>

namespace kyx {

TImageData TQtImageCodecService::Decode(std::string_view AData) {
  TImageFileFormat format;
  if (!ImageFileFormatDetect(AData, format)) throw EInvalidGraphic("Invalid image: neither PNG nor BMP data");
  // The bytes stay the caller's; the buffer only reads them.
  const QByteArray bytes = QByteArray::fromRawData(AData.data(), qsizetype(AData.size()));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format == TImageFileFormat::Png ? "png" : "bmp");
  QImage image;
  if (!reader.read(&image)) throw EInvalidGraphic("Invalid image: " + reader.errorString().toStdString());
  TImageData result;
  result.Width = image.width();
  result.Height = image.height();
  // Asked of the image as decoded, since the ARGB32 copy below has an alpha channel whatever the
  // file held.
  result.Alpha = image.hasAlphaChannel();
  // Four bytes a pixel in a known layout, which the row copy below relies on.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  result.Pixels.resize(size_t(result.Width) * size_t(result.Height));
  for (int32_t y = 0; y < result.Height; ++y)
    std::memcpy(&result.Pixels[size_t(y) * size_t(result.Width)], argb.constScanLine(y), size_t(result.Width) * 4);
  return result;
}

std::string TQtImageCodecService::Encode(const TImageData& AImage, TImageFileFormat AFormat) {
  // The row loop indexes Pixels by width and height alone, so the count must match: 3 by 2 needs
  // exactly 6 pixels.
  if (AImage.Width < 0 || AImage.Height < 0 ||
      AImage.Pixels.size() != size_t(AImage.Width) * size_t(AImage.Height))
    throw EInvalidGraphic("Invalid image");
  QImage image(AImage.Width, AImage.Height, AImage.Alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  // Format_RGB32 wants every alpha byte at 255.
  const uint32_t opaque = AImage.Alpha ? 0 : 0xFF000000u;
  for (int32_t y = 0; y < AImage.Height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
    const uint32_t* in = &AImage.Pixels[size_t(y) * size_t(AImage.Width)];
    // Without alpha, 0x00112233 is stored as 0xFF112233; with alpha, the pixel passes unchanged.
    for (int32_t x = 0; x < AImage.Width; ++x) row[x] = in[x] | opaque;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, AFormat == TImageFileFormat::Png ? "png" : "bmp");
  if (!writer.write(image)) throw EInvalidGraphic("Cannot write the image: " + writer.errorString().toStdString());
  return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace kyx
