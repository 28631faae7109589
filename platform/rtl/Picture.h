#pragma once
// Pictures: a TPicture holds one graphic of any supported format (a
// TPngImage, a TBitmap, a TJPEGImage or a TGIFImage) and reports every
// change of it; TPngImage is a PNG image with its colour rows and, when the
// image has one, its alpha rows. PNG and BMP files are read through the
// image codec service, which the Qt application installs (QtPicture.h);
// without it, loading raises ENotSupportedException "No image codecs are
// available". Every graphic writes its own format through the writers of
// ImageWriters.h, which need no service.
//
//   TPicture picture;
//   picture.OnChange = TNotifyEvent::Of(this, &TFoo::PictureChanged);
//   picture.LoadFromFile("checked.png");          // a TPngImage
//   if (auto* png = dynamic_cast<TPngImage*>(picture.Graphic())) {
//     const uint8_t* alpha = png->AlphaScanline(0);  // nullptr: no alpha
//   }
//   canvas->Draw(0, 0, picture.Graphic());
//
// Loading either succeeds or raises EInvalidGraphic (an unknown format,
// damaged data) or the file error, and the picture keeps what it held.
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

// Image data that is not a picture of a supported format, or is damaged.
KYX_EXCEPTION_CLASS(EInvalidGraphic, Exception);

// --- Image codecs --------------------------------------------------------

enum class TImageFileFormat : uint8_t { Png, Bmp };

// Decoded pixels, rows top-down, each pixel 0xAARRGGBB with colours not
// premultiplied; alpha is 255 throughout when the image has no alpha
// channel (Alpha false).
struct TImageData {
  int32_t Width = 0;
  int32_t Height = 0;
  bool Alpha = false;
  std::vector<uint32_t> Pixels;
};

class IImageCodecService : public virtual IInterface {
public:
  // Decodes a PNG or BMP file's bytes; anything else or damaged data raises
  // EInvalidGraphic. Alpha is true when the image carries transparency (an
  // alpha channel or a transparent colour).
  virtual TImageData Decode(std::string_view AData) = 0;
  // The file's bytes of the image in the format; a PNG carries an alpha
  // channel exactly when AImage.Alpha is set.
  virtual std::string Encode(const TImageData& AImage, TImageFileFormat AFormat) = 0;
};

// No default: empty until the Qt application installs its service.
extern TServiceSlot<IImageCodecService> ImageCodecServiceSlot;
// The installed service; ENotSupportedException when there is none.
IRef<IImageCodecService> ImageCodecServiceRequired();

// The format whose signature the data starts with; false for neither.
bool ImageFileFormatDetect(std::string_view AData, TImageFileFormat& AFormat);

// --- PNG image -----------------------------------------------------------

// A PNG image: colour rows of blue, green, red bytes and, for an image with
// transparency, alpha rows of one byte per pixel (colours not
// premultiplied). Transparent is true exactly when the image has alpha
// rows. Drawing blends it over the canvas by its alpha, stretched to the
// rectangle.
class TPngImage : public TGraphic {
  KYX_DECLARE_CLASS(TPngImage, TGraphic)
public:
  TPngImage();
  ~TPngImage() override;

  // Makes the image AWidth by AHeight pixels, black, with alpha rows of 0
  // when AAlpha; fires OnChange. Negative sizes raise ERangeError.
  void CreateBlank(bool AAlpha, int32_t AWidth, int32_t AHeight);

  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  // Keep the pixels that stay inside; new ones are black (and transparent
  // with alpha rows).
  void SetWidth(int32_t AValue) override;
  void SetHeight(int32_t AValue) override;
  bool Transparent() const override { return FHasAlpha; }
  // Setting it on adds alpha rows of 255 (opaque); setting it off drops the
  // alpha rows.
  void SetTransparent(bool AValue) override;

  // Row ARow's colours (blue, green, red per pixel) and alpha bytes;
  // AlphaScanline is nullptr without alpha rows. Rows outside the image
  // raise ERangeError "Scan line index out of range". Writing through them
  // fires nothing; call Modified afterwards when listeners must know.
  uint8_t* Scanline(int32_t ARow);
  const uint8_t* Scanline(int32_t ARow) const;
  uint8_t* AlphaScanline(int32_t ARow);
  const uint8_t* AlphaScanline(int32_t ARow) const;
  // Fires OnChange.
  void Modified() { Changed(); }

  void Draw(TCanvas& ACanvas, const TRect& ARect) override;

  // From another TPngImage (a copy), or from a TBitmap: a pf24bit bitmap
  // gives an image without alpha rows, a pf32bit one an image with alpha
  // rows taken from its premultiplied pixels.
  void Assign(TPersistent* ASource) override;
  // Into a TBitmap: pf32bit, premultiplied, alpha 255 without alpha rows.
  void AssignTo(TPersistent* ADest) override;

  void LoadFromFile(const std::string& AFileName);
  // Only PNG data; anything else raises EInvalidGraphic.
  void LoadFromData(std::string_view AData);
  // The PNG file: RGBA when an alpha byte is below 255, else RGB; with the
  // resolution (pHYs) of the bitmap it was assigned from.
  void SaveToFile(const std::string& AFileName) const override;
  std::string SaveToData() const;

  // The resolution written with the image: that of the bitmap last assigned,
  // else 0 (none).
  int32_t PixelsPerInch() const { return FPixelsPerInch; }

private:
  TImageData ImageDataGet() const;
  void ImageDataSet(const TImageData& AImage);
  void BitmapTake(const TBitmap& ABitmap);
  void SizeChange(int32_t AWidth, int32_t AHeight);

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::vector<uint8_t> FColors;
  bool FHasAlpha = false;
  std::vector<uint8_t> FAlpha;  // FWidth * FHeight bytes with alpha rows, else empty
  int32_t FPixelsPerInch = 0;
};

// --- JPEG and GIF images -------------------------------------------------

// A graphic that keeps a bitmap's pixels and writes them in one file format:
// the common part of TJPEGImage and TGIFImage, which only encode (neither
// reads files). It takes a TBitmap or a graphic of its own class (Assign),
// gives its pixels back to a TBitmap (AssignTo) and draws them as the
// bitmap would; the alpha of a pf32bit bitmap is not written.
class TEncodedBitmapImage : public TGraphic {
  KYX_DECLARE_CLASS(TEncodedBitmapImage, TGraphic)
public:
  TEncodedBitmapImage();
  ~TEncodedBitmapImage() override;

  int32_t Width() const override;
  int32_t Height() const override;
  void SetWidth(int32_t AValue) override;
  void SetHeight(int32_t AValue) override;
  void Draw(TCanvas& ACanvas, const TRect& ARect) override;

  void Assign(TPersistent* ASource) override;
  void AssignTo(TPersistent* ADest) override;

  void SaveToFile(const std::string& AFileName) const override;
  // The file's bytes.
  std::string SaveToData() const;

protected:
  virtual std::string Encode(const TBitmap& ABitmap) const = 0;

private:
  std::unique_ptr<TBitmap> FBitmap;
};

// A JPEG image, written by libjpeg at quality 90 with the resolution of the
// bitmap it was assigned from.
//
//   TJPEGImage jpeg;
//   jpeg.Assign(&bitmap);
//   jpeg.SaveToFile("graph.jpg");
class TJPEGImage : public TEncodedBitmapImage {
  KYX_DECLARE_CLASS(TJPEGImage, TEncodedBitmapImage)
protected:
  std::string Encode(const TBitmap& ABitmap) const override;
};

// A GIF89a image of one frame: exact colours up to 256 of them, a
// deterministic median cut beyond.
class TGIFImage : public TEncodedBitmapImage {
  KYX_DECLARE_CLASS(TGIFImage, TEncodedBitmapImage)
protected:
  std::string Encode(const TBitmap& ABitmap) const override;
};

// --- Picture -------------------------------------------------------------

// Holds one graphic and fires OnChange whenever it is replaced or the
// graphic reports a change.
class TPicture : public TPersistent {
  KYX_DECLARE_CLASS(TPicture, TPersistent)
public:
  TPicture();
  ~TPicture() override;

  // The graphic held; nullptr when none.
  TGraphic* Graphic() const { return FGraphic.get(); }
  // Holds a copy of AValue (a new graphic of its class, assigned from it);
  // nullptr empties the picture. Fires OnChange.
  void SetGraphic(TGraphic* AValue);
  // The graphic's size; 0 without one.
  int32_t Width() const;
  int32_t Height() const;

  // From another picture (a copy of its graphic, or empty), from a graphic
  // (SetGraphic) or from nullptr (empty).
  void Assign(TPersistent* ASource) override;

  // A PNG file gives a TPngImage, a BMP file a TBitmap (pf24bit, or pf32bit
  // premultiplied when it has transparency); the format comes from the
  // file's content. Fires OnChange.
  void LoadFromFile(const std::string& AFileName);
  // The graphic's own SaveToFile (a TPngImage as PNG, a TBitmap as BMP,
  // ...); nothing without a graphic.
  void SaveToFile(const std::string& AFileName) const;

  TNotifyEvent OnChange;

protected:
  // Fires OnChange (Sender = the picture).
  virtual void Changed(TObject* ASender);

private:
  void GraphicTake(std::unique_ptr<TGraphic> AGraphic);

  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace kyx
