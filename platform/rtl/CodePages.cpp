/*
 * Converts text between UTF-8 and other encodings, and guesses whether a buffer holds UTF-16.
 * UTF-8 and little-endian UTF-16 are handled directly, while other code pages go through iconv
 * under a name derived from their number. Malformed input does not stop a conversion: the iconv
 * loops convert up to the failing spot, write a substitute, step past it and resume. Only a code
 * page without a usable converter raises an error.
 */
#include "platform/rtl/CodePages.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

namespace {

// Covers the Unicode blocks set aside for combining marks, which attach to the character before
// them.
bool IsCombiningMark(char32_t ACode) {
  return (ACode >= 0x0300 && ACode <= 0x036F) || (ACode >= 0x1AB0 && ACode <= 0x1AFF) ||
         (ACode >= 0x1DC0 && ACode <= 0x1DFF) || (ACode >= 0x20D0 && ACode <= 0x20FF) ||
         (ACode >= 0xFE20 && ACode <= 0xFE2F);
}

// The converter's name of a code page number; empty when there is none.
std::string IconvName(uint32_t ACodePage) {
  switch (ACodePage) {
    case CP_UTF16LE: return "UTF-16LE";
    case CP_UTF16BE: return "UTF-16BE";
    case CP_ASCII: return "ASCII";
    case CP_UTF8: return "UTF-8";
    case 10000: return "MACINTOSH";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    default: break;
  }
  // The part number is the distance from 28590: 28592 becomes ISO-8859-2 and 28605 becomes
  // ISO-8859-15.
  if (ACodePage >= 28591 && ACodePage <= 28606 && ACodePage != 28600 && ACodePage != 28601 && ACodePage != 28602)
    return "ISO-8859-" + std::to_string(ACodePage - 28590);
  // The range is wider than the set of real code pages; a name iconv does not know is caught by
  // the callers' Valid test.
  if ((ACodePage >= 1250 && ACodePage <= 1258) || (ACodePage >= 437 && ACodePage <= 869) || ACodePage == 874)
    return "CP" + std::to_string(ACodePage);
  return {};
}

// Owns one iconv descriptor and closes it if it was opened. Copying is barred because two owners
// would close it twice.
class TIconv {
public:
  TIconv(const std::string& ATo, const std::string& AFrom) : FHandle(iconv_open(ATo.c_str(), AFrom.c_str())) {}
  ~TIconv() {
    if (Valid()) iconv_close(FHandle);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Handle() const { return FHandle; }

private:
  iconv_t FHandle;
};

[[noreturn]] void CodePageUnsupported(uint32_t ACodePage) {
  RaiseLastOSError(EINVAL, "Code page " + std::to_string(ACodePage));
}

uint32_t Resolve(uint32_t ACodePage) { return ACodePage == CP_ACP ? GetACP() : ACodePage; }

// Converts as much as it can; returns the number of input bytes used. Stops
// at an invalid or incomplete input sequence.
size_t IconvChunk(iconv_t AHandle, std::string_view AIn, std::string& AOut, int& AError) {
  // iconv takes a non-const pointer but does not write to the input.
  char* in = const_cast<char*>(AIn.data());
  size_t inLeft = AIn.size();
  AError = 0;
  char buffer[4096];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof(buffer);
    const size_t rc = iconv(AHandle, &in, &inLeft, &out, &outLeft);
    AOut.append(buffer, static_cast<size_t>(out - buffer));
    if (rc == static_cast<size_t>(-1)) {
      // E2BIG only means that the buffer is full: its content is already appended and iconv has
      // moved the input pointer, so the loop goes on with an empty buffer.
      if (errno == E2BIG) continue;
      AError = errno;
      break;
    }
  }
  return AIn.size() - inLeft;
}

}  // namespace

uint32_t GetACP() noexcept { return CP_UTF8; }

// Text from and to files replaces each bad byte by U+FFFD; the files the
// program has written depend on that count.
std::string Utf8Sanitize(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  // Utf8Next moves the index past what it decoded, so the loop has no step of its own.
  for (size_t i = 0; i < AText.size();) Utf8Append(out, Utf8Next(AText, i, bbReplace), bbReplace);
  return out;
}

std::u32string Utf8ToUtf32(std::string_view AText) { return Utf8Decode(AText, bbReplace); }

std::string Utf32ToUtf8(std::u32string_view AText) { return Utf8Encode(AText, bbReplace); }

std::string Utf16LEToUtf8(std::string_view ABytes) {
  std::string out;
  out.reserve(ABytes.size());
  // An odd last byte is not a whole unit and is dropped.
  const size_t units = ABytes.size() / 2;
  auto unitAt = [&](size_t AIndex) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(ABytes[2 * AIndex]) |
                                 (static_cast<unsigned char>(ABytes[2 * AIndex + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = unitAt(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins ten bits from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
        Utf8Append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00), bbReplace);
        ++i;
        continue;
      }
    }
    Utf8Append(out, static_cast<char32_t>(u), bbReplace);  // an unpaired surrogate becomes U+FFFD
  }
  return out;
}

std::string Utf8ToUtf16LE(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() * 2);
  auto put = [&](char32_t AUnit) {
    out.push_back(static_cast<char>(AUnit & 0xFF));
    out.push_back(static_cast<char>((AUnit >> 8) & 0xFF));
  };
  for (size_t i = 0; i < AText.size();) {
    const char32_t code = Utf8Next(AText, i, bbReplace);
    if (code >= 0x10000) {
      // The reverse split: U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower
      // ten bits DE00.
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

std::string MultiByteToUtf8(std::string_view ABytes, uint32_t ACodePage) {
  const uint32_t cp = Resolve(ACodePage);
  if (cp == CP_UTF8) return Utf8Sanitize(ABytes);
  if (cp == CP_UTF16LE) return Utf16LEToUtf8(ABytes);
  const std::string name = IconvName(cp);
  // The error names the number the caller passed, not the one it resolved to.
  if (name.empty()) CodePageUnsupported(ACodePage);
  TIconv conv("UTF-8", name);
  if (!conv.Valid()) CodePageUnsupported(ACodePage);
  std::string out;
  out.reserve(ABytes.size());
  std::string_view rest = ABytes;
  while (!rest.empty()) {
    int error;
    const size_t used = IconvChunk(conv.Handle(), rest, out, error);
    rest.remove_prefix(used);
    // Without an error the whole rest was consumed. Otherwise at least one byte is left, which
    // makes the removal below valid.
    if (error == 0) break;
    // A byte the code page does not define, or a multi-byte sequence cut
    // short: one replacement character, then go on after that byte.
    Utf8Append(out, 0xFFFD, bbReplace);
    rest.remove_prefix(1);
    // Null arguments return the converter to its initial state, so nothing from the failed
    // sequence affects the bytes that follow. ASCII bytes 41 FF 42 come out as A, U+FFFD, B.
    iconv(conv.Handle(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string Utf8ToMultiByte(std::string_view AText, uint32_t ACodePage) {
  const uint32_t cp = Resolve(ACodePage);
  if (cp == CP_UTF8) return Utf8Sanitize(AText);
  if (cp == CP_UTF16LE) return Utf8ToUtf16LE(AText);
  const std::string name = IconvName(cp);
  if (name.empty()) CodePageUnsupported(ACodePage);
  TIconv conv(name, "UTF-8");
  if (!conv.Valid()) CodePageUnsupported(ACodePage);
  // Cleaning first guarantees that the loop below can step over a failing character as a whole.
  const std::string text = Utf8Sanitize(AText);
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    int error;
    const size_t used = IconvChunk(conv.Handle(), rest, out, error);
    rest.remove_prefix(used);
    if (error == 0) break;
    // The input is valid UTF-8, so the failure is a character the code page
    // lacks: a combining mark is dropped, anything else becomes '?'.
    size_t n = 0;
    const char32_t code = Utf8Next(rest, n, bbReplace);
    // To ASCII, "e" followed by U+0301 gives just "e", while the euro sign gives one '?' for its
    // three bytes.
    if (!IsCombiningMark(code)) out.push_back('?');
    rest.remove_prefix(n);
    iconv(conv.Handle(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

// A heuristic that can misjudge: a byte order mark or a single whitespace unit decides for UTF-16,
// otherwise more than half of the units must lie below 0x100. The bytes 48 00 69 00 pass with two
// of two, whereas 48 69 form the one unit 0x6948 and fail.
bool IsTextUnicode(const void* ABuffer, size_t ASize) noexcept {
  if (ABuffer == nullptr || ASize < 2) return false;
  const auto* bytes = static_cast<const unsigned char*>(ABuffer);
  if (bytes[0] == 0xFF && bytes[1] == 0xFE) return true;
  const size_t units = ASize / 2;
  size_t low = 0;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (u == 0x000D || u == 0x000A || u == 0x0009 || u == 0x0020 || u == 0x3000) return true;
    if (u < 0x100) ++low;
  }
  return low > units / 2;
}

}  // namespace kyx
