/*
 * Converts pixels between three layouts and keeps them in graphics that report their changes:
 * tight blue-green-red rows with separate alpha rows, bitmaps whose 32-bit pixels are
 * premultiplied, and decoded 0xAARRGGBB data. Loading runs from the file's bytes through a
 * signature test and the codec service to decoded data, which is checked for its size before a
 * graphic is filled. Saving goes the other way through the encoders, without the service. A
 * picture builds and fills a new graphic first and takes it over as the last step, so a failure on
 * the way leaves the old one in place.
 */
#include "platform/rtl/Picture.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/ImageWriters.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TPngImage) {}
KYX_IMPLEMENT_CLASS(TEncodedBitmapImage) {}
KYX_IMPLEMENT_CLASS(TJPEGImage) {}
KYX_IMPLEMENT_CLASS(TGIFImage) {}
KYX_IMPLEMENT_CLASS(TPicture) {}

// Initialised at compile time, so the slot is ready before the constructors of static objects run,
// whatever the order of the source files.
constinit TServiceSlot<IImageCodecService> ImageCodecServiceSlot;

IRef<IImageCodecService> ImageCodecServiceRequired() {
  return ImageCodecServiceSlot.Required("No image codecs are available");
}

// AFormat is written only on a match; a caller must test the result before reading it. Data
// shorter than a signature, empty data included, simply does not match. The BMP test looks at two
// bytes, so any data starting with "BM" gets through to the decoder.
bool ImageFileFormatDetect(std::string_view AData, TImageFileFormat& AFormat) {
  static constexpr std::string_view png("\x89PNG\r\n\x1a\n", 8);
  if (AData.starts_with(png)) {
    AFormat = TImageFileFormat::Png;
    return true;
  }
  if (AData.starts_with("BM")) {
    AFormat = TImageFileFormat::Bmp;
    return true;
  }
  return false;
}

namespace {

[[noreturn]] void ScanLineRangeError() { throw ERangeError("Scan line index out of range"); }

// Premultiplied and straight colour channels; 255 is odd, so the quotient
// has no halves and (n + 127) / 255 rounds to the nearest.
uint8_t Premultiply(uint32_t AChannel, uint32_t AAlpha) { return uint8_t((AChannel * AAlpha + 127) / 255); }
// Undoes Premultiply up to rounding: 200 at alpha 128 is stored as 100 and comes back as (100 *
// 255 + 64) / 128 = 199. Alpha 0 has lost its colour and would divide by zero, hence black. The
// limit catches a channel above its alpha, which valid premultiplied data does not have: 200 at
// alpha 100 would give 510.
uint8_t Unpremultiply(uint32_t AChannel, uint32_t AAlpha) {
  if (AAlpha == 0) return 0;
  return uint8_t(std::min<uint32_t>(255, (AChannel * 255 + AAlpha / 2) / AAlpha));
}

// Fills the bitmap from image data: pf32bit premultiplied, or pf24bit (the
// alpha dropped).
void BitmapImageDataSet(TBitmap& ABitmap, const TImageData& AImage, TPixelFormat AFormat) {
  ABitmap.SetPixelFormat(AFormat);
  ABitmap.SetSize(AImage.Width, AImage.Height);
  // The source is one run of pixels without gaps, so a single pointer walks through it, while the
  // destination is looked up again for each row and may have padding between rows.
  const uint32_t* in = AImage.Pixels.data();
  for (int32_t y = 0; AImage.Width > 0 && y < AImage.Height; ++y) {
    uint8_t* p = ABitmap.ScanLine(y);
    for (int32_t x = 0; x < AImage.Width; ++x) {
      const uint32_t v = *in++;
      const uint32_t a = v >> 24;
      // The lowest byte is blue. For example, 0x80FF0000 (red, half transparent) becomes the bytes
      // 0, 0, 128, 128, since (255 * 128 + 127) / 255 is 128.
      if (AFormat == pf32bit) {
        p[0] = Premultiply(v & 0xFF, a);
        p[1] = Premultiply((v >> 8) & 0xFF, a);
        p[2] = Premultiply((v >> 16) & 0xFF, a);
        p[3] = uint8_t(a);
        p += 4;
      } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p += 3;
      }
    }
  }
}

// The conversions read Width * Height pixels without further tests, so the count must match
// exactly. The signs are tested first because a negative size would turn into a huge number in the
// cast to size_t.
void ImageDataCheck(const TImageData& AImage) {
  if (AImage.Width < 0 || AImage.Height < 0 ||
      AImage.Pixels.size() != size_t(AImage.Width) * size_t(AImage.Height))
    throw EInvalidGraphic("Invalid image");
}

}  // namespace

// ---------------------------------------------------------------------------

TPngImage::TPngImage() = default;
TPngImage::~TPngImage() = default;

void TPngImage::CreateBlank(bool AAlpha, int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0) throw ERangeError(Format("Invalid image size %d x %d", {AWidth, AHeight}));
  FWidth = AWidth;
  FHeight = AHeight;
  // Multiplied as size_t, because the product can exceed 32 bits: 50000 by 50000 pixels are
  // already 2.5 billion before the factor 3.
  FColors.assign(size_t(AWidth) * size_t(AHeight) * 3, 0);
  FHasAlpha = AAlpha;
  FAlpha.assign(AAlpha ? size_t(AWidth) * size_t(AHeight) : 0, 0);
  FPixelsPerInch = 0;
  Changed();
}

// Setting the present size returns early and fires nothing. Otherwise the new buffers are complete
// before any field changes, so running out of memory leaves the image as it was.
void TPngImage::SizeChange(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0) throw ERangeError(Format("Invalid image size %d x %d", {AWidth, AHeight}));
  if (AWidth == FWidth && AHeight == FHeight) return;
  std::vector<uint8_t> colors(size_t(AWidth) * size_t(AHeight) * 3, 0);
  std::vector<uint8_t> alpha(FHasAlpha ? size_t(AWidth) * size_t(AHeight) : 0, 0);
  const int32_t w = std::min(AWidth, FWidth);
  // Copied row by row because the row length changes with the width: when 4 columns shrink to 2,
  // row 1 moves from byte 12 to byte 6. What the copy does not reach keeps the 0 from the
  // allocation.
  for (int32_t y = 0; y < std::min(AHeight, FHeight); ++y) {
    std::memcpy(&colors[size_t(y) * size_t(AWidth) * 3], &FColors[size_t(y) * size_t(FWidth) * 3], size_t(w) * 3);
    if (FHasAlpha) std::memcpy(&alpha[size_t(y) * size_t(AWidth)], &FAlpha[size_t(y) * size_t(FWidth)], size_t(w));
  }
  FWidth = AWidth;
  FHeight = AHeight;
  FColors = std::move(colors);
  FAlpha = std::move(alpha);
  Changed();
}

void TPngImage::SetWidth(int32_t AValue) { SizeChange(AValue, FHeight); }
void TPngImage::SetHeight(int32_t AValue) { SizeChange(FWidth, AValue); }

// Switching off discards the alpha bytes for good; switching on again gives an opaque image, not
// the earlier transparency.
void TPngImage::SetTransparent(bool AValue) {
  if (AValue == FHasAlpha) return;
  FHasAlpha = AValue;
  FAlpha.assign(AValue ? size_t(FWidth) * size_t(FHeight) : 0, 255);
  Changed();
}

// The pointer leads into FColors and is valid until the image is resized, assigned or loaded
// again. Rows follow each other without padding, so row 2 of an image 5 pixels wide starts at byte
// 30.
const uint8_t* TPngImage::Scanline(int32_t ARow) const {
  if (ARow < 0 || ARow >= FHeight) ScanLineRangeError();
  return FColors.data() + size_t(ARow) * size_t(FWidth) * 3;
}

uint8_t* TPngImage::Scanline(int32_t ARow) {
  return const_cast<uint8_t*>(static_cast<const TPngImage*>(this)->Scanline(ARow));
}

// The row is checked before the alpha, so a bad index raises even for an image without alpha rows.
const uint8_t* TPngImage::AlphaScanline(int32_t ARow) const {
  if (ARow < 0 || ARow >= FHeight) ScanLineRangeError();
  return FHasAlpha ? FAlpha.data() + size_t(ARow) * size_t(FWidth) : nullptr;
}

uint8_t* TPngImage::AlphaScanline(int32_t ARow) {
  return const_cast<uint8_t*>(static_cast<const TPngImage*>(this)->AlphaScanline(ARow));
}

// Each call converts the whole image into a temporary bitmap, so the cost grows with the image and
// not just with ARect. Without alpha rows that bitmap is opaque throughout and a plain copy does.
void TPngImage::Draw(TCanvas& ACanvas, const TRect& ARect) {
  if (Empty()) return;
  TBitmap bitmap;
  AssignTo(&bitmap);
  const TRect source{0, 0, FWidth, FHeight};
  if (FHasAlpha)
    AlphaBlend(ACanvas, ARect, *bitmap.Canvas(), source);
  else
    ACanvas.CopyRect(ARect, *bitmap.Canvas(), source);
}

void TPngImage::Assign(TPersistent* ASource) {
  if (auto* png = dynamic_cast<TPngImage*>(ASource)) {
    // Assigning an image to itself changes nothing and fires nothing.
    if (png == this) return;
    FWidth = png->FWidth;
    FHeight = png->FHeight;
    FColors = png->FColors;
    FHasAlpha = png->FHasAlpha;
    FAlpha = png->FAlpha;
    FPixelsPerInch = png->FPixelsPerInch;
    Changed();
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(ASource)) {
    BitmapTake(*bitmap);
  } else {
    TGraphic::Assign(ASource);
  }
}

void TPngImage::AssignTo(TPersistent* ADest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(ADest)) {
    BitmapImageDataSet(*bitmap, ImageDataGet(), pf32bit);
  } else {
    TGraphic::AssignTo(ADest);
  }
}

// A pf32bit bitmap gives alpha rows and straight colours, a pf24bit one
// colours alone. Straight into the rows: a graph saved as PNG passes its
// whole bitmap through here.
void TPngImage::BitmapTake(const TBitmap& ABitmap) {
  // The loop below steps by exactly 3 or 4 bytes per pixel; another format would be misread.
  if (ABitmap.PixelFormat() != pf24bit && ABitmap.PixelFormat() != pf32bit)
    throw EInvalidGraphic("Only 24-bit and 32-bit bitmaps hold pixels");
  const int32_t width = ABitmap.Width(), height = ABitmap.Height();
  const bool alpha = ABitmap.PixelFormat() == pf32bit;
  const size_t count = size_t(width) * size_t(height);
  std::vector<uint8_t> colors(count * 3);
  std::vector<uint8_t> alphas(alpha ? count : 0);
  uint8_t* c = colors.data();
  uint8_t* a = alphas.data();
  // A bitmap without columns has no scan lines to read.
  for (int32_t y = 0; width > 0 && y < height; ++y) {
    const uint8_t* p = ABitmap.ScanLine(y);
    // A 24-bit row has the same byte order as FColors, so it is copied whole. Only width * 3 bytes
    // are taken, which leaves out any padding at the end of the scan line.
    if (!alpha) {
      std::memcpy(c, p, size_t(width) * 3);
      c += size_t(width) * 3;
      continue;
    }
    for (int32_t x = 0; x < width; ++x, p += 4, c += 3) {
      const uint32_t pa = p[3];
      *a++ = uint8_t(pa);
      // A shortcut for speed: at alpha 255 Unpremultiply returns the channel unchanged, so opaque
      // pixels can skip three divisions.
      if (pa == 255) {
        c[0] = p[0];
        c[1] = p[1];
        c[2] = p[2];
      } else {
        c[0] = Unpremultiply(p[0], pa);
        c[1] = Unpremultiply(p[1], pa);
        c[2] = Unpremultiply(p[2], pa);
      }
    }
  }
  // The fields are replaced together once the conversion is done, so sizes and buffers agree when
  // Changed tells the listeners.
  FWidth = width;
  FHeight = height;
  FColors = std::move(colors);
  FHasAlpha = alpha;
  FAlpha = std::move(alphas);
  FPixelsPerInch = ABitmap.PixelsPerInch();
  Changed();
}

TImageData TPngImage::ImageDataGet() const {
  TImageData image;
  image.Width = FWidth;
  image.Height = FHeight;
  image.Alpha = FHasAlpha;
  image.Pixels.resize(size_t(FWidth) * size_t(FHeight));
  for (size_t i = 0; i < image.Pixels.size(); ++i) {
    const uint8_t* c = &FColors[i * 3];
    const uint32_t a = FHasAlpha ? FAlpha[i] : 255;
    // Blue 0x10, green 0x20 and red 0x30 without alpha rows give 0xFF302010. The colours stay
    // straight here; BitmapImageDataSet premultiplies them for a bitmap.
    image.Pixels[i] = (a << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
  }
  return image;
}

// When AImage.Alpha is false the top bytes are ignored and the image gets no alpha rows. The
// resolution is left to the caller.
void TPngImage::ImageDataSet(const TImageData& AImage) {
  ImageDataCheck(AImage);
  const size_t count = AImage.Pixels.size();
  std::vector<uint8_t> colors(count * 3);
  std::vector<uint8_t> alpha(AImage.Alpha ? count : 0);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = AImage.Pixels[i];
    colors[i * 3] = uint8_t(v);
    colors[i * 3 + 1] = uint8_t(v >> 8);
    colors[i * 3 + 2] = uint8_t(v >> 16);
    if (AImage.Alpha) alpha[i] = uint8_t(v >> 24);
  }
  FWidth = AImage.Width;
  FHeight = AImage.Height;
  FColors = std::move(colors);
  FHasAlpha = AImage.Alpha;
  FAlpha = std::move(alpha);
  Changed();
}

void TPngImage::LoadFromFile(const std::string& AFileName) { LoadFromData(FileReadAll(AFileName)); }

void TPngImage::LoadFromData(std::string_view AData) {
  TImageFileFormat format;
  // The codec also decodes BMP, so that format has to be turned away here.
  if (!ImageFileFormatDetect(AData, format) || format != TImageFileFormat::Png)
    throw EInvalidGraphic("Not a PNG image");
  ImageDataSet(ImageCodecServiceRequired()->Decode(AData));
  // Decoded data carries no resolution, so one left from an earlier Assign must not be written
  // with the new pixels.
  FPixelsPerInch = 0;
}

// The bytes are encoded before the file is touched, so a failure in the encoder leaves an existing
// file alone.
void TPngImage::SaveToFile(const std::string& AFileName) const { FileWriteAtomic(AFileName, SaveToData()); }

std::string TPngImage::SaveToData() const {
  // Lends the encoder pointers into this image's own buffers instead of copying them. A null alpha
  // pointer stands for an image without alpha rows.
  TImageRows rows;
  rows.Width = FWidth;
  rows.Height = FHeight;
  rows.BytesPerPixel = 3;
  rows.Pixels = FColors.empty() ? nullptr : FColors.data();
  rows.Stride = size_t(FWidth) * 3;
  rows.PixelsPerInch = FPixelsPerInch;
  return PngEncode(rows, FHasAlpha ? FAlpha.data() : nullptr);
}

// ---------------------------------------------------------------------------

TEncodedBitmapImage::TEncodedBitmapImage() : FBitmap(Create<TBitmap>()) {}
TEncodedBitmapImage::~TEncodedBitmapImage() = default;

int32_t TEncodedBitmapImage::Width() const { return FBitmap->Width(); }
int32_t TEncodedBitmapImage::Height() const { return FBitmap->Height(); }

// Nothing listens to the inner bitmap, so this graphic has to report the change itself.
void TEncodedBitmapImage::SetWidth(int32_t AValue) {
  if (AValue == Width()) return;
  FBitmap->SetWidth(AValue);
  Changed();
}

void TEncodedBitmapImage::SetHeight(int32_t AValue) {
  if (AValue == Height()) return;
  FBitmap->SetHeight(AValue);
  Changed();
}

void TEncodedBitmapImage::Draw(TCanvas& ACanvas, const TRect& ARect) { FBitmap->Draw(ACanvas, ARect); }

void TEncodedBitmapImage::Assign(TPersistent* ASource) {
  TBitmap* source = dynamic_cast<TBitmap*>(ASource);
  // A graphic of exactly the same class is replaced by its inner bitmap, and the rest treats both
  // kinds of source alike. The classes must be equal: a TGIFImage assigned to a TJPEGImage finds
  // no source here and goes to the inherited method.
  if (auto* image = dynamic_cast<TEncodedBitmapImage*>(ASource); image && image->ClassType() == ClassType())
    source = image->FBitmap.get();
  if (!source) return inherited::Assign(ASource);
  // True when the graphic is assigned to itself, or is given its own inner bitmap.
  if (source == FBitmap.get()) return;
  if (source->PixelFormat() != pf24bit && source->PixelFormat() != pf32bit)
    throw EInvalidGraphic("Only 24-bit and 32-bit bitmaps hold pixels");
  FBitmap->Assign(source);
  // The copy draws and writes at the source's resolution.
  FBitmap->Canvas()->Font()->SetPixelsPerInch(source->PixelsPerInch());
  Changed();
}

void TEncodedBitmapImage::AssignTo(TPersistent* ADest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(ADest))
    bitmap->Assign(FBitmap.get());
  else
    inherited::AssignTo(ADest);
}

void TEncodedBitmapImage::SaveToFile(const std::string& AFileName) const { FileWriteAtomic(AFileName, SaveToData()); }

// The derived class picks the file format by overriding Encode; saving to a file comes through
// here too.
std::string TEncodedBitmapImage::SaveToData() const { return Encode(*FBitmap); }

std::string TJPEGImage::Encode(const TBitmap& ABitmap) const { return JpegEncode(ImageRowsOf(ABitmap)); }

std::string TGIFImage::Encode(const TBitmap& ABitmap) const { return GifEncode(ImageRowsOf(ABitmap)); }

// ---------------------------------------------------------------------------

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

// The copy is complete before the old graphic is released. AValue may therefore be the graphic
// this picture already holds, and an exception from Assign leaves the picture unchanged. The new
// object comes from the class description, so a class that did not declare itself is copied as its
// closest declared ancestor.
void TPicture::SetGraphic(TGraphic* AValue) {
  if (!AValue) {
    GraphicTake(nullptr);
    return;
  }
  std::unique_ptr<TGraphic> copy(dynamic_cast<TGraphic*>(AValue->ClassType()->Create()));
  if (!copy) throw EInvalidGraphic(Format("Cannot copy a %s", {AValue->ClassName()}));
  copy->Assign(AValue);
  GraphicTake(std::move(copy));
}

// Takes ownership and destroys the previous graphic, so pointers obtained earlier from Graphic()
// become invalid. The handler is attached only now, after the graphic was filled, so that filling
// it does not reach the listeners and a replacement is reported once. Changed is virtual, and the
// bound handler calls an override as well.
void TPicture::GraphicTake(std::unique_ptr<TGraphic> AGraphic) {
  FGraphic = std::move(AGraphic);
  if (FGraphic) FGraphic->OnChange = TNotifyEvent::Of(this, &TPicture::Changed);
  Changed(this);
}

int32_t TPicture::Width() const { return FGraphic ? FGraphic->Width() : 0; }
int32_t TPicture::Height() const { return FGraphic ? FGraphic->Height() : 0; }

void TPicture::Assign(TPersistent* ASource) {
  if (!ASource) {
    SetGraphic(nullptr);
  } else if (auto* picture = dynamic_cast<TPicture*>(ASource)) {
    // An empty source picture passes nullptr on and so empties this one.
    if (picture != this) SetGraphic(picture->Graphic());
  } else if (auto* graphic = dynamic_cast<TGraphic*>(ASource)) {
    SetGraphic(graphic);
  } else {
    TPersistent::Assign(ASource);
  }
}

void TPicture::LoadFromFile(const std::string& AFileName) {
  const std::string data = FileReadAll(AFileName);
  TImageFileFormat format;
  if (!ImageFileFormatDetect(data, format))
    throw EInvalidGraphic(Format("Unknown picture format in \"%s\"", {AFileName}));
  if (format == TImageFileFormat::Png) {
    std::unique_ptr<TPngImage> png(Create<TPngImage>());
    png->LoadFromData(data);
    GraphicTake(std::move(png));
  } else {
    const TImageData image = ImageCodecServiceRequired()->Decode(data);
    // The PNG branch gets this check inside ImageDataSet; here the decoded data goes straight to
    // the bitmap, so it is checked first.
    ImageDataCheck(image);
    std::unique_ptr<TBitmap> bitmap(Create<TBitmap>());
    BitmapImageDataSet(*bitmap, image, image.Alpha ? pf32bit : pf24bit);
    GraphicTake(std::move(bitmap));
  }
}

void TPicture::SaveToFile(const std::string& AFileName) const {
  if (FGraphic) FGraphic->SaveToFile(AFileName);
}

// Serves both as the graphic's change handler and as a direct call. The sender passed in is
// ignored, since listeners are to see the picture and not the graphic inside it.
void TPicture::Changed(TObject*) {
  if (OnChange) OnChange(this);
}

}  // namespace kyx
