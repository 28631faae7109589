#include "platform/rtl/ImageWriters.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>
#include <zlib.h>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Picture.h"

namespace kyx {

TImageRows ImageRowsOf(const TBitmap& ABitmap) {
  if (ABitmap.PixelFormat() != pf24bit && ABitmap.PixelFormat() != pf32bit)
    throw EInvalidGraphic("Only 24-bit and 32-bit bitmaps hold pixels");
  TImageRows rows;
  rows.Width = ABitmap.Width();
  rows.Height = ABitmap.Height();
  rows.BytesPerPixel = ABitmap.BytesPerPixel();
  rows.Stride = size_t(rows.Width) * size_t(rows.BytesPerPixel);
  rows.Pixels = rows.Width > 0 && rows.Height > 0 ? ABitmap.ScanLine(0) : nullptr;
  rows.PixelsPerInch = ABitmap.PixelsPerInch();
  return rows;
}

namespace {

void ImageRowsCheck(const TImageRows& AImage, const char* AFormat) {
  if (AImage.Width <= 0 || AImage.Height <= 0 || AImage.Pixels == nullptr)
    throw EInvalidGraphic(Format("Cannot write an empty image as %s", {AFormat}));
  if ((AImage.BytesPerPixel != 3 && AImage.BytesPerPixel != 4) ||
      AImage.Stride < size_t(AImage.Width) * size_t(AImage.BytesPerPixel))
    throw EInvalidGraphic("Invalid image rows");
}

const uint8_t* ImageRowAt(const TImageRows& AImage, int32_t AY) { return AImage.Pixels + size_t(AY) * AImage.Stride; }

void BigEndian32Append(std::string& AOut, uint32_t AValue) {
  const char bytes[4] = {char(AValue >> 24), char(AValue >> 16), char(AValue >> 8), char(AValue)};
  AOut.append(bytes, 4);
}

void LittleEndian16Append(std::string& AOut, uint32_t AValue) {
  const char bytes[2] = {char(AValue), char(AValue >> 8)};
  AOut.append(bytes, 2);
}

void LittleEndian32Append(std::string& AOut, uint32_t AValue) {
  const char bytes[4] = {char(AValue), char(AValue >> 8), char(AValue >> 16), char(AValue >> 24)};
  AOut.append(bytes, 4);
}

// Pixels per inch as pixels per metre, rounded.
uint32_t PixelsPerMetre(int32_t APixelsPerInch) { return uint32_t(APixelsPerInch / 0.0254 + 0.5); }

// --- PNG -----------------------------------------------------------------

void PngChunkAppend(std::string& AOut, const char* AType, const uint8_t* AData, size_t ASize) {
  BigEndian32Append(AOut, uint32_t(ASize));
  AOut.append(AType, 4);
  if (ASize > 0) AOut.append(reinterpret_cast<const char*>(AData), ASize);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(AType), 4);
  if (ASize > 0) crc = crc32(crc, AData, uInt(ASize));
  BigEndian32Append(AOut, uint32_t(crc));
}

// A filtered byte's weight in the heuristic: its value read as signed.
__attribute__((always_inline)) inline uint32_t PngMagnitudeSum(const uint8_t* ABytes, size_t ASize) {
  uint32_t sum = 0;
  for (size_t i = 0; i < ASize; ++i) {
    const uint32_t v = ABytes[i];
    sum += v < 128 ? v : 256 - v;
  }
  return sum;
}

// Writes into AOut (1 + ASize bytes) the row filtered by the filter whose
// bytes have the least sum of magnitudes; APrevious is the unfiltered row
// above (zeros for the first). AScratch holds 4 * ASize bytes. The loops
// read raw rows only and stay within 16 bits, so the compiler runs them on
// vectors (AVX2 where the processor has it: integer results are the same).
__attribute__((always_inline)) inline void PngRowFilterBody(const uint8_t* __restrict ARow,
                                                            const uint8_t* __restrict APrevious, size_t ASize,
                                                            size_t ABpp, uint8_t* __restrict AOut,
                                                            uint8_t* __restrict AScratch) {
  uint8_t* __restrict sub = AScratch;
  uint8_t* __restrict up = sub + ASize;
  uint8_t* __restrict average = up + ASize;
  uint8_t* __restrict paeth = average + ASize;
  const size_t first = std::min(ABpp, ASize);
  for (size_t i = 0; i < first; ++i) {
    // No left neighbour: Sub keeps the byte, Paeth predicts the byte above.
    const int x = ARow[i], b = APrevious[i];
    sub[i] = uint8_t(x);
    up[i] = uint8_t(x - b);
    average[i] = uint8_t(x - (b >> 1));
    paeth[i] = uint8_t(x - b);
  }
  for (size_t i = first; i < ASize; ++i) {
    const int16_t x = ARow[i], a = ARow[i - ABpp], b = APrevious[i], c = APrevious[i - ABpp];
    sub[i] = uint8_t(x - a);
    up[i] = uint8_t(x - b);
    average[i] = uint8_t(x - ((a + b) >> 1));
    int16_t pa = int16_t(b - c), pb = int16_t(a - c), pc = int16_t(a + b - 2 * c);
    pa = pa < 0 ? int16_t(-pa) : pa;
    pb = pb < 0 ? int16_t(-pb) : pb;
    pc = pc < 0 ? int16_t(-pc) : pc;
    const int16_t bOrC = pb <= pc ? b : c;
    const int16_t predicted = (pa <= pb && pa <= pc) ? a : bOrC;
    paeth[i] = uint8_t(x - predicted);
  }
  const uint8_t* candidates[5] = {ARow, sub, up, average, paeth};
  uint8_t best = 0;
  uint32_t bestSum = PngMagnitudeSum(ARow, ASize);
  for (uint8_t f = 1; f < 5 && bestSum > 0; ++f) {
    const uint32_t sum = PngMagnitudeSum(candidates[f], ASize);
    if (sum < bestSum) {
      best = f;
      bestSum = sum;
    }
  }
  AOut[0] = best;
  std::memcpy(AOut + 1, candidates[best], ASize);
}

__attribute__((target("avx2"))) void PngRowFilterAvx2(const uint8_t* ARow, const uint8_t* APrevious, size_t ASize,
                                                      size_t ABpp, uint8_t* AOut, uint8_t* AScratch) {
  PngRowFilterBody(ARow, APrevious, ASize, ABpp, AOut, AScratch);
}

void PngRowFilterPlain(const uint8_t* ARow, const uint8_t* APrevious, size_t ASize, size_t ABpp, uint8_t* AOut,
                       uint8_t* AScratch) {
  PngRowFilterBody(ARow, APrevious, ASize, ABpp, AOut, AScratch);
}

// The processor's variant, chosen at the first call: an indirect function
// would be resolved while the program is loaded, before a sanitizer's
// runtime is ready for the instrumented resolver.
void PngRowFilter(const uint8_t* ARow, const uint8_t* APrevious, size_t ASize, size_t ABpp, uint8_t* AOut,
                  uint8_t* AScratch) {
  using TFilter = void (*)(const uint8_t*, const uint8_t*, size_t, size_t, uint8_t*, uint8_t*);
  static const TFilter filter = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? TFilter{&PngRowFilterAvx2} : TFilter{&PngRowFilterPlain};
  }();
  filter(ARow, APrevious, ASize, ABpp, AOut, AScratch);
}

// A deflate stream that ends itself.
class TDeflater {
public:
  TDeflater() {
    if (deflateInit(&FStream, Z_DEFAULT_COMPRESSION) != Z_OK) throw EInvalidGraphic("Cannot start zlib's deflate");
  }
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
  z_stream& Stream() { return FStream; }

private:
  z_stream FStream{};
};

// IDAT chunks of at most this many bytes.
constexpr size_t CPngIdatSize = 256 * 1024;

}  // namespace

std::string PngEncode(const TImageRows& AImage, const uint8_t* AAlpha) {
  ImageRowsCheck(AImage, "PNG");
  const size_t width = size_t(AImage.Width);
  const size_t pixels = width * size_t(AImage.Height);
  const bool alpha = AAlpha != nullptr && std::any_of(AAlpha, AAlpha + pixels, [](uint8_t a) { return a != 255; });
  const size_t channels = alpha ? 4 : 3;
  const size_t rowSize = width * channels;
  if (rowSize + 1 > std::numeric_limits<uInt>::max()) throw EInvalidGraphic("The image is too wide for PNG");

  std::string out("\x89PNG\r\n\x1a\n", 8);
  const uint32_t w = uint32_t(AImage.Width), h = uint32_t(AImage.Height);
  const uint8_t header[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                             uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                             8, uint8_t(alpha ? 6 : 2), 0, 0, 0};
  PngChunkAppend(out, "IHDR", header, sizeof(header));
  if (AImage.PixelsPerInch > 0) {
    const uint32_t ppm = PixelsPerMetre(AImage.PixelsPerInch);
    const uint8_t phys[9] = {uint8_t(ppm >> 24), uint8_t(ppm >> 16), uint8_t(ppm >> 8), uint8_t(ppm),
                             uint8_t(ppm >> 24), uint8_t(ppm >> 16), uint8_t(ppm >> 8), uint8_t(ppm),
                             1};
    PngChunkAppend(out, "pHYs", phys, sizeof(phys));
  }

  // The row above the first is zeros.
  std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(rowSize, 0), std::vector<uint8_t>(rowSize, 0)};
  std::vector<uint8_t> filtered(rowSize + 1);
  std::vector<uint8_t> scratch(rowSize * 4);
  std::vector<uint8_t> compressed(CPngIdatSize);
  TDeflater deflater;
  z_stream& zs = deflater.Stream();
  zs.next_out = compressed.data();
  zs.avail_out = uInt(compressed.size());
  auto drain = [&] {
    const size_t n = compressed.size() - zs.avail_out;
    if (n > 0) PngChunkAppend(out, "IDAT", compressed.data(), n);
    zs.next_out = compressed.data();
    zs.avail_out = uInt(compressed.size());
  };
  for (int32_t y = 0; y < AImage.Height; ++y) {
    std::vector<uint8_t>& row = rows[y & 1];
    const std::vector<uint8_t>& previous = rows[(y & 1) ^ 1];
    const uint8_t* in = ImageRowAt(AImage, y);
    const uint8_t* a = alpha ? AAlpha + size_t(y) * width : nullptr;
    uint8_t* p = row.data();
    for (size_t x = 0; x < width; ++x, in += AImage.BytesPerPixel) {
      *p++ = in[2];
      *p++ = in[1];
      *p++ = in[0];
      if (alpha) *p++ = a[x];
    }
    PngRowFilter(row.data(), previous.data(), rowSize, channels, filtered.data(), scratch.data());
    zs.next_in = filtered.data();
    zs.avail_in = uInt(filtered.size());
    while (zs.avail_in > 0) {
      if (deflate(&zs, Z_NO_FLUSH) == Z_STREAM_ERROR) throw EInvalidGraphic("zlib's deflate failed");
      if (zs.avail_out == 0) drain();
    }
  }
  for (;;) {
    const int result = deflate(&zs, Z_FINISH);
    if (result == Z_STREAM_END) break;
    // Short of the end, deflate stops only for want of room.
    if (result != Z_OK || zs.avail_out != 0) throw EInvalidGraphic("zlib's deflate failed");
    drain();
  }
  drain();
  PngChunkAppend(out, "IEND", nullptr, 0);
  return out;
}

std::string ZlibCompress2(std::string_view AData, int ALevel) {
  uLongf size = compressBound(uLong(AData.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(AData.data()),
                uLong(AData.size()), ALevel) != Z_OK)
    throw EInvalidGraphic("zlib's compress2 failed");
  out.resize(size);
  return out;
}

// --- JPEG ----------------------------------------------------------------

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// ours jumps back to JpegCompress. No C++ exception ever crosses libjpeg's
// C frames.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr AInfo) {
  auto* error = reinterpret_cast<TJpegError*>(AInfo->err);
  (*AInfo->err->format_message)(AInfo, error->Message);
  std::longjmp(error->Jump, 1);
}

// Warnings are not fatal and go nowhere.
void JpegOutputMessage(j_common_ptr) {}

// The compressed bytes, in a buffer of malloc that grows by doubling. It
// lives with the caller, which frees Buffer on every path: libjpeg's own
// memory destination hands its buffer over only when compression finishes
// and, after an error, leaves the caller a pointer it may already have freed.
struct TJpegDestination {
  jpeg_destination_mgr Manager;
  unsigned char* Buffer;
  size_t Capacity;
  size_t Size;  // the bytes written, once compression has finished
};

constexpr size_t CJpegBufferInitial = 64 * 1024;

TJpegDestination* JpegDestinationOf(j_compress_ptr AInfo) {
  return reinterpret_cast<TJpegDestination*>(AInfo->dest);
}

void JpegDestinationInit(j_compress_ptr AInfo) {
  TJpegDestination* d = JpegDestinationOf(AInfo);
  if (!d->Buffer) {
    d->Buffer = static_cast<unsigned char*>(std::malloc(CJpegBufferInitial));
    if (!d->Buffer) ERREXIT1(AInfo, JERR_OUT_OF_MEMORY, 0);
    d->Capacity = CJpegBufferInitial;
  }
  d->Manager.next_output_byte = d->Buffer;
  d->Manager.free_in_buffer = d->Capacity;
}

// Called when the buffer is full, whatever free_in_buffer says.
boolean JpegDestinationGrow(j_compress_ptr AInfo) {
  TJpegDestination* d = JpegDestinationOf(AInfo);
  auto* grown = static_cast<unsigned char*>(std::realloc(d->Buffer, d->Capacity * 2));
  if (!grown) ERREXIT1(AInfo, JERR_OUT_OF_MEMORY, 1);
  d->Buffer = grown;
  d->Manager.next_output_byte = grown + d->Capacity;
  d->Manager.free_in_buffer = d->Capacity;
  d->Capacity *= 2;
  return TRUE;
}

void JpegDestinationTerm(j_compress_ptr AInfo) {
  TJpegDestination* d = JpegDestinationOf(AInfo);
  d->Size = d->Capacity - d->Manager.free_in_buffer;
}

// All that libjpeg works on, in the caller's frame: after a jump back the
// frame that called setjmp reads nothing of its own that changed since.
struct TJpegJob {
  jpeg_compress_struct Info;
  TJpegError Error;
  TJpegDestination Destination;
};

// Compresses into AJob->Destination (zeroed by the caller). ARow holds one
// row of RGB. On a libjpeg error returns false with its message in
// AJob->Error.Message. Between setjmp and a jump back nothing here owns a
// C++ object, so no destructor is skipped.
bool JpegCompress(const TImageRows& AImage, int AQuality, uint8_t* ARow, TJpegJob* AJob) {
  jpeg_compress_struct& info = AJob->Info;
  info.err = jpeg_std_error(&AJob->Error.Manager);
  AJob->Error.Manager.error_exit = &JpegErrorExit;
  AJob->Error.Manager.output_message = &JpegOutputMessage;
  if (setjmp(AJob->Error.Jump)) {
    jpeg_destroy_compress(&AJob->Info);
    return false;
  }
  jpeg_create_compress(&info);
  TJpegDestination& destination = AJob->Destination;
  destination.Manager.init_destination = &JpegDestinationInit;
  destination.Manager.empty_output_buffer = &JpegDestinationGrow;
  destination.Manager.term_destination = &JpegDestinationTerm;
  info.dest = &destination.Manager;
  info.image_width = JDIMENSION(AImage.Width);
  info.image_height = JDIMENSION(AImage.Height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, AQuality, TRUE);
  if (AImage.PixelsPerInch > 0 && AImage.PixelsPerInch <= 65535) {
    info.density_unit = 1;  // dots per inch
    info.X_density = UINT16(AImage.PixelsPerInch);
    info.Y_density = UINT16(AImage.PixelsPerInch);
  }
  jpeg_start_compress(&info, TRUE);
  const size_t width = size_t(AImage.Width);
  while (info.next_scanline < info.image_height) {
    const uint8_t* in = ImageRowAt(AImage, int32_t(info.next_scanline));
    uint8_t* p = ARow;
    for (size_t x = 0; x < width; ++x, in += AImage.BytesPerPixel) {
      *p++ = in[2];
      *p++ = in[1];
      *p++ = in[0];
    }
    JSAMPROW row = ARow;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::string JpegEncode(const TImageRows& AImage, int AQuality) {
  ImageRowsCheck(AImage, "JPEG");
  std::vector<uint8_t> row(size_t(AImage.Width) * 3);
  TJpegJob job{};
  const bool done = JpegCompress(AImage, std::clamp(AQuality, 1, 100), row.data(), &job);
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(job.Destination.Buffer, &std::free);
  if (!done) throw EInvalidGraphic(Format("JPEG error: %s", {std::string(job.Error.Message)}));
  return std::string(reinterpret_cast<const char*>(job.Destination.Buffer), job.Destination.Size);
}

// --- GIF -----------------------------------------------------------------

namespace {

// Colours 0xRRGGBB to a value (a count, then a palette index), open
// addressing; no colour has bit 31 set, so that marks an empty slot.
class TGifColorTable {
public:
  TGifColorTable() { Resize(1024); }

  // The value slot of the colour, added with 0 when new.
  uint32_t& Slot(uint32_t AColor) {
    size_t i = Hash(AColor);
    for (;;) {
      if (FKeys[i] == AColor) return FValues[i];
      if (FKeys[i] == CEmpty) break;
      i = (i + 1) & FMask;
    }
    if ((FCount + 1) * 2 > FKeys.size()) {
      Resize(FKeys.size() * 2);
      return Slot(AColor);
    }
    FKeys[i] = AColor;
    FValues[i] = 0;
    ++FCount;
    return FValues[i];
  }
  size_t Count() const { return FCount; }
  // Visits every colour with its value.
  template <class F>
  void ForEach(F&& AVisit) {
    for (size_t i = 0; i < FKeys.size(); ++i)
      if (FKeys[i] != CEmpty) AVisit(FKeys[i], FValues[i]);
  }

private:
  static constexpr uint32_t CEmpty = 0x80000000u;
  size_t Hash(uint32_t AColor) const { return size_t((AColor * 0x9E3779B1u) >> 7) & FMask; }
  void Resize(size_t ASize) {
    std::vector<uint32_t> keys = std::move(FKeys);
    std::vector<uint32_t> values = std::move(FValues);
    FKeys.assign(ASize, CEmpty);
    FValues.assign(ASize, 0);
    FMask = ASize - 1;
    FCount = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != CEmpty) Slot(keys[i]) = values[i];
  }

  std::vector<uint32_t> FKeys;
  std::vector<uint32_t> FValues;
  size_t FMask = 0;
  size_t FCount = 0;
};

uint32_t GifPixelColor(const uint8_t* APixel) {
  return (uint32_t(APixel[2]) << 16) | (uint32_t(APixel[1]) << 8) | APixel[0];
}

struct TGifColorCount {
  uint32_t Color;
  uint32_t Count;
};

struct TGifBox {
  size_t Begin, End;  // entries of the box
  uint64_t Population;
  int Channel;        // the channel whose values spread most
  double Error;       // the pixels' summed squared distance from the box's mean
};

int ChannelOf(uint32_t AColor, int AChannel) { return int((AColor >> (16 - 8 * AChannel)) & 0xFF); }

void GifBoxMeasure(TGifBox& ABox, const std::vector<TGifColorCount>& AEntries) {
  double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  ABox.Population = 0;
  for (size_t i = ABox.Begin; i < ABox.End; ++i) {
    const double n = AEntries[i].Count;
    for (int c = 0; c < 3; ++c) {
      const double v = ChannelOf(AEntries[i].Color, c);
      sum[c] += n * v;
      squares[c] += n * v * v;
    }
    ABox.Population += AEntries[i].Count;
  }
  ABox.Channel = 0;
  ABox.Error = 0;
  double widest = -1;
  for (int c = 0; c < 3; ++c) {
    const double spread = std::max(0.0, squares[c] - sum[c] * sum[c] / double(ABox.Population));
    ABox.Error += spread;
    if (spread > widest) {
      widest = spread;
      ABox.Channel = c;
    }
  }
}

// Median cut of the colours (sorted by colour) into at most 256 boxes: the
// box of the largest squared error (then the earlier box) is split at the
// median of its pixels along the channel that spreads most. Fills APalette
// with each box's mean colour, rounded, and sets each colour's value in
// ATable to its box.
void GifMedianCut(std::vector<TGifColorCount>& AEntries, TGifColorTable& ATable, std::vector<uint32_t>& APalette) {
  std::vector<TGifBox> boxes(1);
  boxes[0].Begin = 0;
  boxes[0].End = AEntries.size();
  GifBoxMeasure(boxes[0], AEntries);
  while (boxes.size() < 256) {
    size_t pick = boxes.size();
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].End - boxes[b].Begin < 2) continue;
      if (pick == boxes.size() || boxes[b].Error > boxes[pick].Error) pick = b;
    }
    if (pick == boxes.size()) break;
    TGifBox& box = boxes[pick];
    const int channel = box.Channel;
    std::sort(AEntries.begin() + std::ptrdiff_t(box.Begin), AEntries.begin() + std::ptrdiff_t(box.End),
              [channel](const TGifColorCount& A, const TGifColorCount& B) {
                const int a = ChannelOf(A.Color, channel), b = ChannelOf(B.Color, channel);
                return a != b ? a < b : A.Color < B.Color;
              });
    uint64_t seen = 0;
    size_t split = box.Begin + 1;
    for (size_t i = box.Begin; i < box.End - 1; ++i) {
      seen += AEntries[i].Count;
      split = i + 1;
      if (seen * 2 >= box.Population) break;
    }
    TGifBox upper{split, box.End, 0, 0, 0};
    box.End = split;
    GifBoxMeasure(box, AEntries);
    GifBoxMeasure(upper, AEntries);
    boxes.push_back(upper);
  }
  APalette.clear();
  for (size_t b = 0; b < boxes.size(); ++b) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = boxes[b].Begin; i < boxes[b].End; ++i) {
      for (int c = 0; c < 3; ++c) sum[c] += uint64_t(ChannelOf(AEntries[i].Color, c)) * AEntries[i].Count;
      ATable.Slot(AEntries[i].Color) = uint32_t(b);
    }
    const uint64_t n = boxes[b].Population;
    uint32_t color = 0;
    for (int c = 0; c < 3; ++c) color = (color << 8) | uint32_t((sum[c] + n / 2) / n);
    APalette.push_back(color);
  }
}

// Codes packed from the least significant bit up, in sub-blocks of at most
// 255 bytes.
class TGifCodeWriter {
public:
  explicit TGifCodeWriter(std::string& AOut) : FOut(AOut) {}
  void Put(uint32_t ACode, int ABits) {
    FBits |= uint64_t(ACode) << FCount;
    FCount += ABits;
    while (FCount >= 8) {
      Byte(uint8_t(FBits));
      FBits >>= 8;
      FCount -= 8;
    }
  }
  void Finish() {
    if (FCount > 0) Byte(uint8_t(FBits));
    FBits = 0;
    FCount = 0;
    BlockFlush();
    FOut.push_back('\0');
  }

private:
  void Byte(uint8_t AByte) {
    FBlock[FBlockSize++] = AByte;
    if (FBlockSize == 255) BlockFlush();
  }
  void BlockFlush() {
    if (FBlockSize == 0) return;
    FOut.push_back(char(FBlockSize));
    FOut.append(reinterpret_cast<const char*>(FBlock), FBlockSize);
    FBlockSize = 0;
  }

  std::string& FOut;
  uint64_t FBits = 0;
  int FCount = 0;
  uint8_t FBlock[255];
  size_t FBlockSize = 0;
};

// The LZW dictionary: (prefix code, index) to code, open addressing over a
// generation stamp, so that a reset costs nothing.
class TGifDictionary {
public:
  TGifDictionary() : FSlots(CSize) {}
  void Clear() { ++FGeneration; }
  // The code of the string, or -1.
  int Find(uint32_t APrefix, uint32_t AIndex) const {
    const uint32_t key = (APrefix << 8) | AIndex;
    for (size_t i = Hash(key);; i = (i + 1) & (CSize - 1)) {
      const TSlot& s = FSlots[i];
      if (s.Generation != FGeneration) return -1;
      if (s.Key == key) return s.Code;
    }
  }
  void Add(uint32_t APrefix, uint32_t AIndex, int ACode) {
    const uint32_t key = (APrefix << 8) | AIndex;
    size_t i = Hash(key);
    while (FSlots[i].Generation == FGeneration) i = (i + 1) & (CSize - 1);
    FSlots[i] = {key, ACode, FGeneration};
  }

private:
  struct TSlot {
    uint32_t Key = 0;
    int Code = 0;
    uint32_t Generation = 0;
  };
  // At most 4096 codes: a table of 16384 slots stays a quarter full.
  static constexpr size_t CSize = 16384;
  static size_t Hash(uint32_t AKey) { return size_t((AKey * 0x9E3779B1u) >> 18) & (CSize - 1); }
  std::vector<TSlot> FSlots;
  uint32_t FGeneration = 1;
};

// LZW with codes of up to 12 bits; when the last code is taken the table is
// cleared. The code size grows exactly when a decoder's does: a decoder adds
// a string for every code but the first after a clear, one step behind the
// encoder.
void GifLzwEncode(const std::vector<uint8_t>& AIndices, int AMinCodeSize, std::string& AOut) {
  const uint32_t clear = 1u << AMinCodeSize;
  const int eoi = int(clear) + 1;
  TGifCodeWriter writer(AOut);
  TGifDictionary dictionary;
  int codeSize = AMinCodeSize + 1;
  int last = eoi;  // the code last given to a string
  size_t sinceClear = 0;
  writer.Put(clear, codeSize);
  uint32_t current = AIndices[0];
  for (size_t i = 1; i < AIndices.size(); ++i) {
    const uint32_t index = AIndices[i];
    const int found = dictionary.Find(current, index);
    if (found >= 0) {
      current = uint32_t(found);
      continue;
    }
    writer.Put(current, codeSize);
    ++sinceClear;
    dictionary.Add(current, index, ++last);
    if (last >= (1 << codeSize)) ++codeSize;
    if (last == 4095) {
      writer.Put(clear, codeSize);
      dictionary.Clear();
      codeSize = AMinCodeSize + 1;
      last = eoi;
      sinceClear = 0;
    }
    current = index;
  }
  writer.Put(current, codeSize);
  // The decoder adds a string for that last code too (unless it was the
  // first after a clear) and may widen its codes before it reads the end.
  if (sinceClear > 0 && last + 1 >= (1 << codeSize) && codeSize < 12) ++codeSize;
  writer.Put(uint32_t(eoi), codeSize);
  writer.Finish();
}

}  // namespace

std::string GifEncode(const TImageRows& AImage) {
  ImageRowsCheck(AImage, "GIF");
  if (AImage.Width > 65535 || AImage.Height > 65535) throw EInvalidGraphic("The image is too large for GIF");
  const size_t width = size_t(AImage.Width);

  // The colours with their pixel counts.
  TGifColorTable table;
  for (int32_t y = 0; y < AImage.Height; ++y) {
    const uint8_t* p = ImageRowAt(AImage, y);
    uint32_t previous = 0x80000000u;
    uint32_t* slot = nullptr;
    for (size_t x = 0; x < width; ++x, p += AImage.BytesPerPixel) {
      const uint32_t color = GifPixelColor(p);
      if (color != previous) {
        slot = &table.Slot(color);
        previous = color;
      }
      ++*slot;
    }
  }

  std::vector<uint32_t> palette;
  if (table.Count() <= 256) {
    // Exact: the colours in the order they first appear.
    constexpr uint32_t CUnplaced = 0xFFFFFFFFu;
    table.ForEach([](uint32_t, uint32_t& AValue) { AValue = CUnplaced; });
    for (int32_t y = 0; y < AImage.Height && palette.size() < table.Count(); ++y) {
      const uint8_t* p = ImageRowAt(AImage, y);
      for (size_t x = 0; x < width; ++x, p += AImage.BytesPerPixel) {
        uint32_t& value = table.Slot(GifPixelColor(p));
        if (value != CUnplaced) continue;
        value = uint32_t(palette.size());
        palette.push_back(GifPixelColor(p));
      }
    }
  } else {
    std::vector<TGifColorCount> entries;
    entries.reserve(table.Count());
    table.ForEach([&](uint32_t AColor, uint32_t AValue) { entries.push_back({AColor, AValue}); });
    std::sort(entries.begin(), entries.end(),
              [](const TGifColorCount& A, const TGifColorCount& B) { return A.Color < B.Color; });
    GifMedianCut(entries, table, palette);
  }

  // The colour table holds 2^(n+1) entries, n from 0 to 7.
  int tableBits = 1;
  while ((size_t(1) << tableBits) < palette.size()) ++tableBits;
  const int minCodeSize = std::max(2, tableBits);

  std::vector<uint8_t> indices(width * size_t(AImage.Height));
  uint8_t* out = indices.data();
  for (int32_t y = 0; y < AImage.Height; ++y) {
    const uint8_t* p = ImageRowAt(AImage, y);
    uint32_t previous = 0x80000000u;
    uint8_t index = 0;
    for (size_t x = 0; x < width; ++x, p += AImage.BytesPerPixel) {
      const uint32_t color = GifPixelColor(p);
      if (color != previous) {
        index = uint8_t(table.Slot(color));
        previous = color;
      }
      *out++ = index;
    }
  }

  std::string gif("GIF89a", 6);
  LittleEndian16Append(gif, uint32_t(AImage.Width));
  LittleEndian16Append(gif, uint32_t(AImage.Height));
  gif.push_back(char(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));  // global table, its size
  gif.push_back('\0');                                                   // background colour index
  gif.push_back('\0');                                                   // pixels are square
  for (size_t i = 0; i < (size_t(1) << tableBits); ++i) {
    const uint32_t color = i < palette.size() ? palette[i] : 0;
    gif.push_back(char(color >> 16));
    gif.push_back(char(color >> 8));
    gif.push_back(char(color));
  }
  gif.push_back(',');  // image descriptor
  LittleEndian16Append(gif, 0);
  LittleEndian16Append(gif, 0);
  LittleEndian16Append(gif, uint32_t(AImage.Width));
  LittleEndian16Append(gif, uint32_t(AImage.Height));
  gif.push_back('\0');  // no local table, not interlaced
  gif.push_back(char(minCodeSize));
  GifLzwEncode(indices, minCodeSize, gif);
  gif.push_back(';');
  return gif;
}

// --- BMP -----------------------------------------------------------------

std::string BmpEncode(const TImageRows& AImage) {
  ImageRowsCheck(AImage, "BMP");
  constexpr uint64_t CHeaders = 14 + 40;
  const uint64_t imageSize = uint64_t(AImage.Width) * uint64_t(AImage.Height) * 4;
  if (CHeaders + imageSize > 0xFFFFFFFFu) throw EInvalidGraphic("The image is too large for BMP");
  const uint32_t ppm = AImage.PixelsPerInch > 0 ? PixelsPerMetre(AImage.PixelsPerInch) : 0;
  std::string out;
  out.reserve(size_t(CHeaders + imageSize));
  out.append("BM", 2);
  LittleEndian32Append(out, uint32_t(CHeaders + imageSize));
  LittleEndian32Append(out, 0);  // reserved
  LittleEndian32Append(out, uint32_t(CHeaders));
  LittleEndian32Append(out, 40);
  LittleEndian32Append(out, uint32_t(AImage.Width));
  LittleEndian32Append(out, uint32_t(AImage.Height));  // positive: rows bottom-up
  LittleEndian16Append(out, 1);                         // planes
  LittleEndian16Append(out, 32);                        // bits per pixel
  LittleEndian32Append(out, 0);                         // BI_RGB
  LittleEndian32Append(out, uint32_t(imageSize));
  LittleEndian32Append(out, ppm);
  LittleEndian32Append(out, ppm);
  LittleEndian32Append(out, 0);  // colours used
  LittleEndian32Append(out, 0);  // important colours
  const size_t rowBytes = size_t(AImage.Width) * 4;
  for (int32_t y = AImage.Height - 1; y >= 0; --y) {
    const uint8_t* in = ImageRowAt(AImage, y);
    if (AImage.BytesPerPixel == 4) {
      out.append(reinterpret_cast<const char*>(in), rowBytes);
      continue;
    }
    const size_t at = out.size();
    out.resize(at + rowBytes);
    char* p = out.data() + at;
    for (int32_t x = 0; x < AImage.Width; ++x, in += 3) {
      *p++ = char(in[0]);
      *p++ = char(in[1]);
      *p++ = char(in[2]);
      *p++ = char(0xFF);
    }
  }
  return out;
}

}  // namespace kyx
