#include "platform/rtl/Format.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <langinfo.h>
#include <locale.h>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

// A finite double as decimal digits: value = 0.Digits x 10^Exponent. Digits
// carries no leading or trailing zeros; an empty Digits is zero.
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};

// Significant digits of a double that every text shows ("the decimal
// representation"): rounding to fewer digits starts from these, so that 1.005
// rounds like the 1.005 the user reads and not like 1.00499999999999989...
constexpr int CDisplayDigits = 15;
// More than this is noise for a double.
constexpr int CMaxDigits = 17;

void StripZeros(TDecimal& D) {
  while (!D.Digits.empty() && D.Digits.back() == '0') D.Digits.pop_back();
  size_t lead = 0;
  while (lead < D.Digits.size() && D.Digits[lead] == '0') ++lead;
  if (lead) {
    D.Digits.erase(0, lead);
    D.Exponent -= static_cast<int>(lead);
  }
  if (D.Digits.empty()) D.Exponent = 0;
}

// Keeps AKeep leading digits, rounding half away from zero on the digits.
void RoundDigits(TDecimal& D, int AKeep) {
  if (AKeep >= static_cast<int>(D.Digits.size())) return;
  if (AKeep < 0) {
    D.Digits.clear();
    D.Exponent = 0;
    return;
  }
  bool up = D.Digits[AKeep] >= '5';
  D.Digits.resize(AKeep);
  if (up) {
    int i = AKeep - 1;
    while (i >= 0 && D.Digits[i] == '9') {
      D.Digits[i] = '0';
      --i;
    }
    if (i >= 0) {
      ++D.Digits[i];
    } else {
      D.Digits.insert(D.Digits.begin(), '1');
      ++D.Exponent;
    }
  }
  StripZeros(D);
}

// Digits of AValue rounded half away from zero to ASignificant digits. Up to
// CDisplayDigits the rounding starts from the displayed representation.
TDecimal DecimalOf(double AValue, int ASignificant = CDisplayDigits) {
  TDecimal D;
  D.Negative = std::signbit(AValue);
  double a = std::fabs(AValue);
  if (a == 0) return D;
  // glibc prints the exact binary value correctly rounded; 40 digits leave
  // enough beyond the 17 that matter to decide every half.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.39e", a);
  const char* p = buf;
  D.Digits.push_back(*p++);
  if (*p == '.') ++p;
  while (*p >= '0' && *p <= '9') D.Digits.push_back(*p++);
  int exp10 = 0;
  if (*p == 'e') exp10 = std::atoi(p + 1);
  D.Exponent = exp10 + 1;
  int first = ASignificant > CDisplayDigits ? std::min(ASignificant, CMaxDigits) : CDisplayDigits;
  RoundDigits(D, first);
  if (ASignificant < first) RoundDigits(D, ASignificant);
  StripZeros(D);
  return D;
}

// Rounds to ADecimals digits after the decimal point.
void RoundDecimals(TDecimal& D, int ADecimals) {
  if (D.Digits.empty()) return;
  int keep = D.Exponent + ADecimals;
  if (keep < 0) {
    D.Digits.clear();
    D.Exponent = 0;
    return;
  }
  if (keep == 0) {
    // Only the rounding digit is left: 0.5 up to one unit of the last place.
    bool up = D.Digits[0] >= '5';
    D.Digits.clear();
    if (up) {
      D.Digits = "1";
      D.Exponent = 1 - ADecimals;
    } else {
      D.Exponent = 0;
    }
    return;
  }
  RoundDigits(D, keep);
}

bool SpecialText(double AValue, std::string& AText) {
  if (std::isnan(AValue)) {
    AText = "NAN";
    return true;
  }
  if (std::isinf(AValue)) {
    AText = AValue < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}

// Digits of the integer part (at least one "0") and of the fraction (exactly
// ADecimals digits) of a decimal.
void SplitFixed(const TDecimal& D, int ADecimals, std::string& AInt, std::string& AFrac) {
  AInt.clear();
  AFrac.clear();
  const int n = static_cast<int>(D.Digits.size());
  for (int i = 0; i < D.Exponent; ++i) AInt.push_back(i < n ? D.Digits[i] : '0');
  if (AInt.empty()) AInt = "0";
  for (int k = 0; k < ADecimals; ++k) {
    int i = D.Exponent + k;
    AFrac.push_back(i >= 0 && i < n ? D.Digits[i] : '0');
  }
}

std::string GroupThousands(const std::string& AInt, char ASep) {
  if (ASep == '\0' || AInt.size() <= 3) return AInt;
  std::string r;
  const size_t n = AInt.size();
  for (size_t i = 0; i < n; ++i) {
    r.push_back(AInt[i]);
    size_t rest = n - 1 - i;
    if (rest > 0 && rest % 3 == 0) r.push_back(ASep);
  }
  return r;
}

std::string FixedText(double AValue, int ADecimals, bool AThousands, const TFormatSettings& S,
                      int ASignificant = CDisplayDigits) {
  std::string special;
  if (SpecialText(AValue, special)) return special;
  TDecimal D = DecimalOf(AValue, ASignificant);
  RoundDecimals(D, ADecimals);
  std::string ip, fp;
  SplitFixed(D, ADecimals, ip, fp);
  std::string r;
  if (D.Negative && !D.Digits.empty()) r.push_back('-');
  r += AThousands ? GroupThousands(ip, S.ThousandSeparator) : ip;
  if (ADecimals > 0) {
    r.push_back(S.DecimalSeparator);
    r += fp;
  }
  return r;
}

std::string ExponentText(double AValue, int APrecision, const TFormatSettings& S, int AExpDigits = 3) {
  std::string special;
  if (SpecialText(AValue, special)) return special;
  TDecimal D = DecimalOf(AValue, APrecision);
  std::string r;
  if (D.Negative && !D.Digits.empty()) r.push_back('-');
  std::string digits = D.Digits;
  if (digits.empty()) digits = "0";
  digits.resize(APrecision, '0');
  r.push_back(digits[0]);
  if (APrecision > 1) {
    r.push_back(S.DecimalSeparator);
    r.append(digits, 1, std::string::npos);
  }
  int e = D.Digits.empty() ? 0 : D.Exponent - 1;
  r.push_back('E');
  r.push_back(e < 0 ? '-' : '+');
  std::string ed = std::to_string(std::abs(e));
  if (static_cast<int>(ed.size()) < AExpDigits) ed.insert(0, AExpDigits - ed.size(), '0');
  r += ed;
  return r;
}

std::string GeneralText(double AValue, int APrecision, const TFormatSettings& S, int AExpDigits = 0) {
  std::string special;
  if (SpecialText(AValue, special)) return special;
  TDecimal D = DecimalOf(AValue, APrecision);
  if (D.Digits.empty()) return "0";
  std::string r;
  if (D.Negative) r.push_back('-');
  const std::string& d = D.Digits;
  const int n = static_cast<int>(d.size());
  if (D.Exponent > APrecision || D.Exponent < -3) {
    r.push_back(d[0]);
    if (n > 1) {
      r.push_back(S.DecimalSeparator);
      r.append(d, 1, std::string::npos);
    }
    r.push_back('E');
    int e = D.Exponent - 1;
    if (e < 0) r.push_back('-');
    std::string ed = std::to_string(std::abs(e));
    if (static_cast<int>(ed.size()) < AExpDigits) ed.insert(0, AExpDigits - ed.size(), '0');
    r += ed;
  } else if (D.Exponent <= 0) {
    r.push_back('0');
    r.push_back(S.DecimalSeparator);
    r.append(static_cast<size_t>(-D.Exponent), '0');
    r += d;
  } else {
    for (int i = 0; i < D.Exponent; ++i) r.push_back(i < n ? d[i] : '0');
    if (n > D.Exponent) {
      r.push_back(S.DecimalSeparator);
      r.append(d, D.Exponent, std::string::npos);
    }
  }
  return r;
}

std::string UIntText(uint64_t AValue, int ABase) {
  static const char CDigits[] = "0123456789ABCDEF";
  char buf[32];
  int i = sizeof buf;
  do {
    buf[--i] = CDigits[AValue % ABase];
    AValue /= ABase;
  } while (AValue);
  return std::string(buf + i, sizeof buf - i);
}

// Byte length of the first ACount code points of S.
size_t CodePointPrefix(std::string_view S, size_t ACount) {
  size_t n = 0;
  for (size_t i = 0; i < S.size(); ++i) {
    if ((static_cast<unsigned char>(S[i]) & 0xC0) != 0x80) {
      if (n == ACount) return i;
      ++n;
    }
  }
  return S.size();
}

[[noreturn]] void RaiseFormatError(std::string_view AFormat) {
  throw EConvertError("Format '" + std::string(AFormat) + "' invalid or incompatible with argument");
}

std::string DoFormat(std::string_view F, std::span<const TVarRec> AArgs, const TFormatSettings& S) {
  std::string out;
  out.reserve(F.size() + 16);
  size_t argIndex = 0;
  auto next = [&]() -> const TVarRec& {
    if (argIndex >= AArgs.size()) RaiseFormatError(F);
    return AArgs[argIndex++];
  };
  auto intArg = [&](const TVarRec& A) -> int64_t {
    if (A.Kind() == TVarRec::TKind::Int) return A.AsInt();
    if (A.Kind() == TVarRec::TKind::UInt && A.AsUInt() <= uint64_t(std::numeric_limits<int32_t>::max()))
      return static_cast<int64_t>(A.AsUInt());
    RaiseFormatError(F);
  };
  // Reads digits or '*' (taken from the arguments) into AValue; false when
  // neither is there.
  auto number = [&](size_t& i, int64_t& AValue) -> bool {
    if (i < F.size() && F[i] == '*') {
      ++i;
      AValue = intArg(next());
      return true;
    }
    if (i >= F.size() || F[i] < '0' || F[i] > '9') return false;
    int64_t v = 0;
    while (i < F.size() && F[i] >= '0' && F[i] <= '9') {
      v = v * 10 + (F[i] - '0');
      if (v > 1000000) RaiseFormatError(F);
      ++i;
    }
    AValue = v;
    return true;
  };

  size_t i = 0;
  while (i < F.size()) {
    size_t pct = F.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(F.substr(i));
      break;
    }
    out.append(F.substr(i, pct - i));
    i = pct + 1;
    if (i >= F.size()) RaiseFormatError(F);
    if (F[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // [index:][-][width][.prec]type
    int64_t width = 0;
    bool hasWidth = number(i, width);
    if (hasWidth && i < F.size() && F[i] == ':') {
      if (width < 0) RaiseFormatError(F);
      argIndex = static_cast<size_t>(width);
      ++i;
      width = 0;
      hasWidth = false;
    }
    bool left = false;
    if (!hasWidth && i < F.size() && F[i] == '-') {
      left = true;
      ++i;
    }
    if (!hasWidth) number(i, width);
    // A '*' width below zero justifies left, as a '-' would.
    if (width < 0) {
      left = true;
      width = -width;
    }
    int64_t prec = -1;
    if (i < F.size() && F[i] == '.') {
      ++i;
      if (!number(i, prec)) RaiseFormatError(F);
    }
    if (i >= F.size()) RaiseFormatError(F);
    char type = F[i++];
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');

    const TVarRec& A = next();
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        bool neg = false;
        uint64_t mag;
        if (A.Kind() == TVarRec::TKind::Int) {
          int64_t v = A.AsInt();
          if (type == 'd' && v < 0) {
            neg = true;
            mag = uint64_t(0) - static_cast<uint64_t>(v);
          } else if (v < 0 && A.IsNarrow()) {
            mag = static_cast<uint32_t>(v);
          } else {
            mag = static_cast<uint64_t>(v);
          }
        } else if (A.Kind() == TVarRec::TKind::UInt) {
          mag = A.AsUInt();
        } else {
          RaiseFormatError(F);
        }
        text = UIntText(mag, type == 'x' ? 16 : 10);
        if (prec > 0 && static_cast<int64_t>(text.size()) < prec) text.insert(0, prec - text.size(), '0');
        if (neg) text.insert(text.begin(), '-');
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n': {
        if (A.Kind() != TVarRec::TKind::Float) RaiseFormatError(F);
        double v = A.AsFloat();
        if (type == 'e') {
          int p = prec < 0 ? CDisplayDigits : static_cast<int>(std::clamp<int64_t>(prec, 1, CMaxDigits));
          text = ExponentText(v, p, S);
        } else if (type == 'g') {
          int p = prec < 0 ? CDisplayDigits : static_cast<int>(std::clamp<int64_t>(prec, 1, CMaxDigits));
          text = GeneralText(v, p, S);
        } else {
          int p = prec < 0 ? 2 : static_cast<int>(std::min<int64_t>(prec, 18));
          text = FixedText(v, p, type == 'n', S);
        }
        break;
      }
      case 's': {
        std::string_view sv;
        char c;
        if (A.Kind() == TVarRec::TKind::String) {
          sv = A.AsString();
        } else if (A.Kind() == TVarRec::TKind::Char) {
          c = static_cast<char>(A.AsInt());
          sv = std::string_view(&c, 1);
        } else {
          RaiseFormatError(F);
        }
        if (prec >= 0) sv = sv.substr(0, CodePointPrefix(sv, static_cast<size_t>(prec)));
        text.assign(sv);
        break;
      }
      case 'p': {
        if (A.Kind() != TVarRec::TKind::Pointer) RaiseFormatError(F);
        text = UIntText(reinterpret_cast<uintptr_t>(A.AsPointer()), 16);
        text.insert(0, sizeof(void*) * 2 - text.size(), '0');
        break;
      }
      default:
        RaiseFormatError(F);
    }
    size_t len = Utf8CodePointCount(text);
    if (static_cast<int64_t>(len) < width) {
      size_t pad = static_cast<size_t>(width) - len;
      if (left)
        text.append(pad, ' ');
      else
        text.insert(0, pad, ' ');
    }
    out += text;
  }
  return out;
}

// ---- FormatFloat picture masks ----------------------------------------------

// The parts of one section of a mask that decide how digits are laid out.
struct TSectionScan {
  int IntPlaces = 0;       // '#' and '0' before the decimal point
  int MinInt = 0;          // places from the first integer '0' to the point
  int DecPlaces = 0;       // '#' and '0' after the decimal point
  int MinDec = 0;          // places up to the last '0' after the point
  bool HasPoint = false;
  bool Thousands = false;
  bool Scientific = false;
};

// Index just past a quoted literal starting at i (the quote itself).
size_t SkipQuoted(std::string_view M, size_t i) {
  char q = M[i++];
  while (i < M.size() && M[i] != q) ++i;
  return i < M.size() ? i + 1 : i;
}

bool IsExponentAt(std::string_view M, size_t i) {
  return (M[i] == 'E' || M[i] == 'e') && i + 1 < M.size() && (M[i + 1] == '+' || M[i + 1] == '-');
}

TSectionScan ScanSection(std::string_view M) {
  TSectionScan r;
  int firstIntZero = -1;
  for (size_t i = 0; i < M.size();) {
    char c = M[i];
    if (c == '"' || c == '\'') {
      i = SkipQuoted(M, i);
      continue;
    }
    if (r.Scientific) {
      ++i;
      continue;
    }
    if (c == '#' || c == '0') {
      if (r.HasPoint) {
        ++r.DecPlaces;
        if (c == '0') r.MinDec = r.DecPlaces;
      } else {
        if (c == '0' && firstIntZero < 0) firstIntZero = r.IntPlaces;
        ++r.IntPlaces;
      }
    } else if (c == '.') {
      r.HasPoint = true;
    } else if (c == ',') {
      if (!r.HasPoint) r.Thousands = true;
    } else if (IsExponentAt(M, i)) {
      r.Scientific = true;
    }
    ++i;
  }
  r.MinInt = firstIntZero < 0 ? 0 : r.IntPlaces - firstIntZero;
  return r;
}

// Splits a mask at ';' outside quotes into at most three sections.
std::vector<std::string_view> SplitSections(std::string_view M) {
  std::vector<std::string_view> r;
  size_t start = 0;
  for (size_t i = 0; i < M.size();) {
    if (M[i] == '"' || M[i] == '\'') {
      i = SkipQuoted(M, i);
      continue;
    }
    if (M[i] == ';') {
      r.push_back(M.substr(start, i - start));
      start = i + 1;
      if (r.size() == 2) break;
    }
    ++i;
  }
  if (r.size() < 3) r.push_back(M.substr(start));
  if (r.size() == 3) {
    // A third section ends at a further ';'.
    std::string_view z = r[2];
    for (size_t i = 0; i < z.size();) {
      if (z[i] == '"' || z[i] == '\'') {
        i = SkipQuoted(z, i);
        continue;
      }
      if (z[i] == ';') {
        r[2] = z.substr(0, i);
        break;
      }
      ++i;
    }
  }
  return r;
}

// The integer and fraction digits that one section shows for a value.
struct TMaskDigits {
  std::string Int;  // without leading zeros beyond MinInt; may be empty
  std::string Frac; // trailing zeros beyond MinDec removed
  int Exponent = 0;
  bool Zero = true;
};

TMaskDigits MaskDigits(double AAbs, const TSectionScan& Sc) {
  TMaskDigits r;
  if (Sc.Scientific) {
    int sig = std::max(1, Sc.IntPlaces + Sc.DecPlaces);
    TDecimal D = DecimalOf(AAbs, std::min(sig, CDisplayDigits));
    r.Zero = D.Digits.empty();
    int intPlaces = Sc.IntPlaces;
    std::string digits = D.Digits;
    digits.resize(static_cast<size_t>(sig), '0');
    if (!r.Zero) r.Exponent = D.Exponent - intPlaces;
    r.Int = r.Zero ? std::string() : digits.substr(0, static_cast<size_t>(intPlaces));
    r.Frac = r.Zero ? std::string(static_cast<size_t>(Sc.DecPlaces), '0') : digits.substr(static_cast<size_t>(intPlaces));
    // Leading zeros of the mantissa appear only where the mask asks for them.
    size_t lead = 0;
    while (lead < r.Int.size() && r.Int[lead] == '0') ++lead;
    r.Int.erase(0, lead);
  } else {
    TDecimal D = DecimalOf(AAbs);
    RoundDecimals(D, Sc.DecPlaces);
    r.Zero = D.Digits.empty();
    std::string ip, fp;
    SplitFixed(D, Sc.DecPlaces, ip, fp);
    if (ip == "0") ip.clear();
    r.Int = ip;
    r.Frac = fp;
  }
  if (static_cast<int>(r.Int.size()) < Sc.MinInt) r.Int.insert(0, Sc.MinInt - r.Int.size(), '0');
  while (static_cast<int>(r.Frac.size()) > Sc.MinDec && r.Frac.back() == '0') r.Frac.pop_back();
  return r;
}

// Lays the digits out along the section: integer digits fill the integer
// places from the right (surplus digits go to the first place), fraction
// digits fill the fraction places from the left, everything else is literal.
std::string ApplySection(std::string_view M, const TSectionScan& Sc, const TMaskDigits& Dg, bool ANegSign,
                         const TFormatSettings& S) {
  std::string r;
  if (ANegSign) r.push_back('-');
  const int nInt = static_cast<int>(Dg.Int.size());
  int intPlace = 0;  // integer places seen so far
  int intDigit = 0;  // integer digits written so far
  int fracDigit = 0;
  bool afterPoint = false;
  bool pointWritten = false;
  auto writeIntDigit = [&]() {
    r.push_back(Dg.Int[intDigit++]);
    int rest = nInt - intDigit;
    if (Sc.Thousands && rest > 0 && rest % 3 == 0 && S.ThousandSeparator != '\0') r.push_back(S.ThousandSeparator);
  };
  for (size_t i = 0; i < M.size();) {
    char c = M[i];
    if (c == '"' || c == '\'') {
      size_t end = SkipQuoted(M, i);
      size_t close = (end > i + 1 && end <= M.size() && M[end - 1] == c) ? end - 1 : end;
      r.append(M.substr(i + 1, close - i - 1));
      i = end;
      continue;
    }
    if (c == '#' || c == '0') {
      if (!afterPoint) {
        // Digits that this place and the places left of it show.
        int placesLeft = Sc.IntPlaces - intPlace;  // including this one
        if (intPlace == 0) {
          while (nInt - intDigit > placesLeft) writeIntDigit();
        }
        if (nInt - intDigit >= placesLeft && intDigit < nInt) writeIntDigit();
        ++intPlace;
      } else {
        if (fracDigit < static_cast<int>(Dg.Frac.size())) {
          if (!pointWritten) {
            r.push_back(S.DecimalSeparator);
            pointWritten = true;
          }
          r.push_back(Dg.Frac[fracDigit++]);
        }
      }
      ++i;
      continue;
    }
    if (c == '.') {
      if (!afterPoint) {
        // Integer digits not yet placed (no integer places in the mask).
        while (intDigit < nInt) writeIntDigit();
        afterPoint = true;
      }
      ++i;
      continue;
    }
    if (c == ',') {
      ++i;
      continue;
    }
    if (Sc.Scientific && IsExponentAt(M, i)) {
      while (intDigit < nInt) writeIntDigit();
      afterPoint = true;
      r.push_back(c);
      char sign = M[i + 1];
      i += 2;
      int minDigits = 0;
      while (i < M.size() && M[i] == '0' && minDigits < 4) {
        ++minDigits;
        ++i;
      }
      int e = Dg.Exponent;
      if (e < 0)
        r.push_back('-');
      else if (sign == '+')
        r.push_back('+');
      std::string ed = std::to_string(std::abs(e));
      if (static_cast<int>(ed.size()) < minDigits) ed.insert(0, minDigits - ed.size(), '0');
      r += ed;
      continue;
    }
    r.push_back(c);
    ++i;
  }
  while (intDigit < nInt) writeIntDigit();
  return r;
}

}  // namespace

size_t Utf8CodePointCount(std::string_view AText) {
  size_t n = 0;
  for (unsigned char c : AText)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

const TFormatSettings& TFormatSettings::Invariant() {
  static const TFormatSettings CInvariant;
  return CInvariant;
}

const TFormatSettings& TFormatSettings::SystemDefault() {
  static const TFormatSettings CSystem = [] {
    TFormatSettings s;
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return s;
    const char* dec = nl_langinfo_l(RADIXCHAR, loc);
    const char* thou = nl_langinfo_l(THOUSEP, loc);
    if (dec && dec[0] && !dec[1]) s.DecimalSeparator = dec[0];
    if (thou && !thou[0])
      s.ThousandSeparator = '\0';
    else if (thou && !thou[1])
      s.ThousandSeparator = thou[0];
    freelocale(loc);
    return s;
  }();
  return CSystem;
}

std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
  return DoFormat(AFormat, std::span<const TVarRec>(AArgs.begin(), AArgs.size()), TFormatSettings::Invariant());
}

std::string Format(std::string_view AFormat, std::span<const TVarRec> AArgs) {
  return DoFormat(AFormat, AArgs, TFormatSettings::Invariant());
}

std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs,
                   const TFormatSettings& ASettings) {
  return DoFormat(AFormat, std::span<const TVarRec>(AArgs.begin(), AArgs.size()), ASettings);
}

std::string FormatFloat(std::string_view AFormat, double AValue) {
  return FormatFloat(AFormat, AValue, TFormatSettings::Invariant());
}

std::string FormatFloat(std::string_view AFormat, double AValue, const TFormatSettings& ASettings) {
  std::string special;
  if (SpecialText(AValue, special)) return special;
  if (AFormat.empty()) return GeneralText(AValue, CDisplayDigits, ASettings);
  std::vector<std::string_view> sections = SplitSections(AFormat);
  const bool negative = AValue < 0;
  const double a = std::fabs(AValue);

  std::string_view sec = sections[0];
  bool negSection = false;
  if (negative && sections.size() >= 2 && !sections[1].empty()) {
    sec = sections[1];
    negSection = true;
  }
  TSectionScan sc = ScanSection(sec);
  TMaskDigits dg = MaskDigits(a, sc);
  // The zero section shows values that round to zero in the chosen section.
  if (dg.Zero && sections.size() == 3 && !sections[2].empty()) {
    sec = sections[2];
    negSection = false;
    sc = ScanSection(sec);
    dg = MaskDigits(0.0, sc);
    return ApplySection(sec, sc, dg, false, ASettings);
  }
  bool sign = negative && !negSection && !dg.Zero;
  return ApplySection(sec, sc, dg, sign, ASettings);
}

std::string FloatToStr(double AValue) { return GeneralText(AValue, CDisplayDigits, TFormatSettings::Invariant()); }

std::string FloatToStr(double AValue, const TFormatSettings& ASettings) {
  return GeneralText(AValue, CDisplayDigits, ASettings);
}

std::string FloatToStrF(double AValue, TFloatFormat AFormat, int32_t APrecision, int32_t ADigits) {
  return FloatToStrF(AValue, AFormat, APrecision, ADigits, TFormatSettings::Invariant());
}

std::string FloatToStrF(double AValue, TFloatFormat AFormat, int32_t APrecision, int32_t ADigits,
                        const TFormatSettings& ASettings) {
  const int prec = std::clamp(APrecision, 1, 18);
  switch (AFormat) {
    case ffGeneral:
      return GeneralText(AValue, std::min(prec, CMaxDigits), ASettings, std::clamp(ADigits, 0, 4));
    case ffExponent:
      return ExponentText(AValue, prec, ASettings, std::clamp(ADigits, 0, 4));
    case ffFixed:
    case ffNumber: {
      if (std::isfinite(AValue) && AValue != 0) {
        TDecimal D = DecimalOf(AValue, std::min(prec, CMaxDigits));
        if (D.Exponent > prec) return GeneralText(AValue, std::min(prec, CMaxDigits), ASettings);
      }
      return FixedText(AValue, std::clamp(ADigits, 0, 18), AFormat == ffNumber, ASettings, std::min(prec, CMaxDigits));
    }
  }
  return GeneralText(AValue, CDisplayDigits, ASettings);
}

std::string IntToStr(int64_t AValue) { return std::to_string(AValue); }

std::string IntToHex(uint64_t AValue, int ADigits) {
  std::string r = UIntText(AValue, 16);
  if (static_cast<int>(r.size()) < ADigits) r.insert(0, ADigits - r.size(), '0');
  return r;
}

// ---- Parsing ----------------------------------------------------------------

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// The powers of ten a double holds exactly.
constexpr double CExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The eight characters at AText as a number when all are digits, read as
// one word (the characters in memory order are the word's bytes from the
// lowest on).
bool EightDigitsRead(const char* AText, uint64_t& AValue) {
  uint64_t word;
  std::memcpy(&word, AText, sizeof(word));
  // A byte below '0' borrows into its top bit, one above '9' carries into it.
  if ((((word + 0x4646464646464646ULL) | (word - 0x3030303030303030ULL)) & 0x8080808080808080ULL) != 0) return false;
  word -= 0x3030303030303030ULL;
  // Pairs, then quadruples, then the eight digits.
  word = word * 10 + (word >> 8);
  word = (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
         32;
  AValue = static_cast<uint32_t>(word);
  return true;
}

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 TWideUnsigned;

// The double nearest AMantissa / 10^ADecimals (ties to the even one), for
// a mantissa from 2^53 on and ADecimals up to 19: the quotient is taken in
// integers, with the dividend shifted so far left that at least 64 bits of
// the quotient stand before the point, and rounded to 53 bits; the
// remainder of the division tells an exact half from a little more. The
// value lies between 2^53 / 10^19 and 2^64, a normal double.
double WideDecimalRound(uint64_t AMantissa, int ADecimals) {
  static constexpr uint64_t CPowersOf10[] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};
  const int shift = 64 + std::countl_zero(AMantissa);  // the dividend's top bit is bit 127
  const TWideUnsigned dividend = static_cast<TWideUnsigned>(AMantissa) << shift;
  const uint64_t divisor = CPowersOf10[ADecimals];
  const TWideUnsigned quotient = dividend / divisor;
  const bool inexact = dividend - quotient * divisor != 0;
  const auto high = static_cast<uint64_t>(quotient >> 64);
  const int bits = high != 0 ? 128 - std::countl_zero(high) : 64;  // the quotient is at least 2^63
  const int drop = bits - 53;
  auto mantissa = static_cast<uint64_t>(quotient >> drop);
  const TWideUnsigned rest = quotient & ((TWideUnsigned(1) << drop) - 1);
  const TWideUnsigned half = TWideUnsigned(1) << (drop - 1);
  if (rest > half || (rest == half && (inexact || (mantissa & 1) != 0))) ++mantissa;
  int exponent = bits - 1 - shift;
  if (mantissa == (uint64_t(1) << 53)) {
    mantissa >>= 1;
    ++exponent;
  }
  return std::bit_cast<double>((static_cast<uint64_t>(exponent + 1023) << 52) | (mantissa & ((uint64_t(1) << 52) - 1)));
}
#endif

// Reads up to 19 characters of digits with at most one '.' and no
// exponent. When all its digits as an integer are at most 2^53 the value is
// an exact quotient: both operands of the one division are exact doubles,
// and the division rounds correctly. A larger integer (19 digits never
// overflow it) is divided and rounded in integers. Either way the result is
// the correctly rounded value of the text, the one from_chars gives. Any
// other text is left to the general readers (false).
bool ExactDecimalRead(std::string_view ABody, double& AValue) {
  if (ABody.size() > 19) return false;
  const char* at = ABody.data();
  const char* const end = at + ABody.size();
  uint64_t mantissa = 0;
  for (; at < end; ++at) {
    const unsigned digit = static_cast<unsigned char>(*at) - unsigned('0');
    if (digit > 9) break;
    mantissa = mantissa * 10 + digit;
  }
  bool any = at != ABody.data();
  const char* fractionFrom = end;
  if (at < end && *at == '.') {
    fractionFrom = ++at;
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t eight;
      if (end - at >= 8 && EightDigitsRead(at, eight)) {
        mantissa = mantissa * 100000000ULL + eight;
        at += 8;
      }
    }
    for (; at < end; ++at) {
      const unsigned digit = static_cast<unsigned char>(*at) - unsigned('0');
      if (digit > 9) break;
      mantissa = mantissa * 10 + digit;
    }
    any = any || at != fractionFrom;
  }
  if (at != end || !any) return false;
  if (mantissa > (uint64_t(1) << 53)) {
#if defined(__SIZEOF_INT128__)
    AValue = WideDecimalRound(mantissa, static_cast<int>(end - fractionFrom));
    return true;
#else
    return false;
#endif
  }
  AValue = static_cast<double>(mantissa) / CExactPowersOf10[end - fractionFrom];
  return true;
}

}  // namespace

bool TryStrToFloat(std::string_view AText, double& AValue, const TFormatSettings& ASettings) {
  // Most texts have nothing to trim.
  std::string_view s = AText;
  if (!s.empty() && (IsBlank(s.front()) || IsBlank(s.back()))) s = Trimmed(s);
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualsNoCase(body, "INF")) {
    AValue = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsNoCase(body, "NAN")) {
    AValue = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // With '.' for the separator, a text that starts as a number does is read
  // where it stands: the quick reader takes exactly the syntax below
  // (digits, one separator, an optional exponent) and stops short of
  // anything else, which the long way then refuses.
  if (ASettings.DecimalSeparator == '.' && !body.empty() &&
      ((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) {
    double quick;
    if (ExactDecimalRead(body, quick)) {
      AValue = neg ? -quick : quick;
      return true;
    }
    const auto read = std::from_chars(body.data(), body.data() + body.size(), quick, std::chars_format::general);
    if (read.ec == std::errc() && read.ptr == body.data() + body.size()) {
      AValue = neg ? -quick : quick;
      return true;
    }
  }
  // Normalise to the C syntax while checking it: digits, one separator, an
  // optional exponent; nothing else. The text of a usual number fits the
  // buffer on the stack.
  char small[64];
  std::string large;
  char* const out = body.size() + 2 <= sizeof(small) ? small : (large.resize(body.size() + 2), large.data());
  struct {
    char* Out;
    size_t Size = 0;
    void push_back(char AChar) { Out[Size++] = AChar; }
  } c{out};
  if (neg) c.push_back('-');
  size_t i = 0;
  int mantDigits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
    c.push_back(body[i++]);
    ++mantDigits;
  }
  if (i < body.size() && body[i] == ASettings.DecimalSeparator) {
    c.push_back('.');
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      c.push_back(body[i++]);
      ++mantDigits;
    }
  }
  if (mantDigits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    c.push_back('e');
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) c.push_back(body[i++]);
    int expDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      c.push_back(body[i++]);
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != body.size()) return false;
  // Both readers round correctly, so they agree on every number the quick
  // one reads; what it leaves (values out of range) goes the long way.
  {
    double quick;
    const auto read = std::from_chars(out, out + c.Size, quick, std::chars_format::general);
    if (read.ec == std::errc() && read.ptr == out + c.Size) {
      AValue = quick;
      return true;
    }
  }
  out[c.Size] = '\0';
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(out, &end, CLocale());
  if (end != out + c.Size) return false;
  // Too small underflows to (nearly) zero. Too large is no value, except for
  // the texts of the largest doubles themselves: their 15 significant digits
  // round up past the range, and they must read back.
  if (errno == ERANGE && std::isinf(v)) {
    long double wide = std::fabs(strtold_l(out, nullptr, CLocale()));
    if (!(wide <= 1.79769313486232E308L)) return false;
    v = std::copysign(std::numeric_limits<double>::max(), v);
  }
  AValue = v;
  return true;
}

bool TryStrToFloat(std::string_view AText, double& AValue) {
  return TryStrToFloat(AText, AValue, TFormatSettings::Invariant());
}

double StrToFloat(std::string_view AText, const TFormatSettings& ASettings) {
  double v;
  if (!TryStrToFloat(AText, v, ASettings))
    throw EConvertError("'" + std::string(AText) + "' is not a valid floating point value");
  return v;
}

double StrToFloat(std::string_view AText) { return StrToFloat(AText, TFormatSettings::Invariant()); }

namespace {

// Decimal or hexadecimal ("$FF", "0xFF") integer. Hexadecimal texts are bit
// patterns of AMaxHex and may therefore stand for negative values.
bool ParseInteger(std::string_view AText, uint64_t AMaxPositive, uint64_t AMaxHex, bool& ANeg, uint64_t& AMag) {
  std::string_view s = Trimmed(AText);
  ANeg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    ANeg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  uint64_t limit = ANeg ? AMaxPositive + 1 : AMaxPositive;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (base == 16) limit = AMaxHex;
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      return false;
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  AMag = v;
  return true;
}

}  // namespace

bool TryStrToInt64(std::string_view AText, int64_t& AValue) {
  bool neg;
  uint64_t mag;
  if (!ParseInteger(AText, uint64_t(INT64_MAX), UINT64_MAX, neg, mag)) return false;
  int64_t v = static_cast<int64_t>(mag);  // hex bit patterns wrap
  AValue = neg ? static_cast<int64_t>(uint64_t(0) - mag) : v;
  return true;
}

bool TryStrToInt(std::string_view AText, int32_t& AValue) {
  bool neg;
  uint64_t mag;
  if (!ParseInteger(AText, uint64_t(INT32_MAX), UINT32_MAX, neg, mag)) return false;
  uint32_t bits = static_cast<uint32_t>(mag);
  if (neg) bits = uint32_t(0) - bits;
  AValue = static_cast<int32_t>(bits);
  return true;
}

int64_t StrToInt64(std::string_view AText) {
  int64_t v;
  if (!TryStrToInt64(AText, v)) throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return v;
}

int32_t StrToInt(std::string_view AText) {
  int32_t v;
  if (!TryStrToInt(AText, v)) throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return v;
}

int64_t Round(double AValue) {
  // Below 2^52 the hardware rounding in its default mode (never changed
  // here) already halves to the even neighbour; above it every double is
  // whole.
  if (std::fabs(AValue) < 4503599627370496.0) return static_cast<int64_t>(std::nearbyint(AValue));
  // Out of range or not a number: the platform raises an invalid operation.
  if (!(AValue >= -9223372036854775808.0 && AValue < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation");
  double f = std::floor(AValue);
  double diff = AValue - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  if (!(f < 9223372036854775808.0)) throw EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(f);
}

}  // namespace kyx
