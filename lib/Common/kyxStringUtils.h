#pragma once
// Text functions that the whole component library uses: prefix and suffix
// tests, splitting and joining, readable captions of identifiers and
// enumeration values, flag and option texts, file-name checks, a hexadecimal
// reader and the texts of result codes; and the numeric half: metric
// prefixes, decimal exponents, format strings, numeric arrays as texts,
// searches and tolerant comparisons over double arrays, and the value-list
// parser ('20, 50, 100..1000(100)').
//
// Texts are UTF-8; wherever a rule counts or classifies characters it works
// on code points, so "µ" is one character.
//
//   IdentToCaption("SampleRate__Hz", " ", true);          // "Sample Rate, Hz"
//   EnumCaptionGet(TypeInfo<TkyxMediaServerState>(), 2, " "); // "Running"
//   ValueListParse("1,2..10(2)", {}, ",", "..");         // 1, 2, 4, 6, 8, 10
//
//   // A value shown with a metric prefix:
//   int32_t pos, idx;
//   ExponentToEngineering(DecimalExponentOf(v), pos, idx);
//   idx = std::min(idx, CMetricPrefixIndexHigh);
//   FormatFloat(MetricPrefixFormatGet(idx, pos), v / MetricPrefixMultiplierGet(idx))
//     + MetricPrefixSymbolGet(idx);

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Format.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

struct TTypeInfo;
class TObject;
class TStrings;
class TStringList;

// ---- Prefixes and suffixes (exact, case-sensitive) ------------------------

// True when AValue starts with the first n characters of APrefix, n being its
// length cut to AMaxLength when that is above 0 and smaller; false for n = 0
// and, unless AAllowEqual, when AValue is exactly n characters long.
bool PrefixMatch(std::string_view AValue, std::string_view APrefix, bool AAllowEqual = false,
                 int32_t AMaxLength = 0);
// ANewPrefix + the rest of AValue when PrefixMatch (defaults) holds, else AValue.
std::string PrefixReplace(std::string_view AValue, std::string_view APrefix, std::string_view ANewPrefix);
std::string PrefixRemove(std::string_view AValue, std::string_view APrefix);
// PrefixRemove of a prefix that must be present (consistency check).
std::string PrefixRemoveCheck(std::string_view AValue, std::string_view APrefix);
// AValue when it starts with APrefix (PrefixMatch defaults), else APrefix +
// AValue. APrefix must not be empty.
std::string PrefixEnsure(std::string_view AValue, std::string_view APrefix);
bool SuffixMatch(std::string_view AValue, std::string_view ASuffix);
// AValue without ASuffix, which must be present (consistency check).
std::string SuffixRemove(std::string_view AValue, std::string_view ASuffix);
// Replaces an ending ASuffix by ANewSuffix; false (AValue untouched) when
// AValue does not end with ASuffix.
bool SuffixReplace(std::string& AValue, std::string_view ASuffix, std::string_view ANewSuffix);
// AValue followed by AText, an end of AValue that equals the beginning of
// AText written once (only the longest candidate overlap is tried).
// SuffixEnsure("C:\\dir", "\\") is "C:\\dir\\"; AText must not be empty.
std::string SuffixEnsure(std::string_view AValue, std::string_view AText);

// ---- Splitting, joining, arrays -------------------------------------------

// The plan StringsJoin makes before it copies: byte offsets (from 1) of each
// item and of the delimiter after it (0 after the last).
enum TAOS_ToString_ValueInfoType : uint8_t {
  aostostringvitOffset,
  aostostringvitLength,
  aostostringvitDelimiterOffset
};
using TAOS_ToString_ValueInfo = std::array<int64_t, 3>;

std::string StringsJoin(std::span<const std::string> AValues, std::string_view ADelimiter);
std::string StringsJoin(std::initializer_list<std::string_view> AValues, std::string_view ADelimiter);
// Pieces between delimiters, empty ones kept, except that an empty piece
// after the last delimiter is dropped; an empty text gives none. ADelimiter
// must not be empty.
std::vector<std::string> StringSplit(std::string_view AText, std::string_view ADelimiter);
// The non-empty pieces between any of the characters of ADelimiters.
std::vector<std::string> StringSplitByChars(std::string_view AText, std::string_view ADelimiters);
std::vector<std::string> StringArrayOf(std::initializer_list<std::string_view> AValues);
// The pieces of StringSplit into AList (cleared first, inside one update).
void StringSplitToList(std::string_view AText, std::string_view ADelimiter, TStrings* AList);
std::vector<std::string> StringsToArray(const TStrings* AList);
// Inside one update: with AAppend every item is added; otherwise the list is
// made equal to the items, overwriting in place and adding or deleting at
// the end (objects of kept lines stay).
void StringsFromArray(std::span<const std::string> AItems, TStrings* AList, bool AAppend);
// A new sorted list that rejects duplicates (EStringListError). The caller
// includes platform/rtl/StringLists.h to own it.
std::unique_ptr<TStringList> SortedStringListCreate(bool ACaseSensitive);
// Adds AText unless the list already holds it (the list's own IndexOf).
void StringsAddUnique(TStrings* AList, const std::string& AText);
void StringsAddUniqueArray(TStrings* AList, std::initializer_list<std::string_view> ATexts);
void StringsAddUniqueFmt(TStrings* AList, std::string_view AFormat, std::initializer_list<TVarRec> AArgs);
// Frees every object attached to the lines and clears the references; a
// missing list is ignored.
void StringsObjectsFree(TStrings* AList);
// Index of the first item equal to AText ignoring the case of ASCII letters; -1 if none.
int32_t TextIndexOf(std::string_view AText, std::span<const std::string> AValues);
int32_t TextIndexOf(std::string_view AText, std::initializer_list<std::string_view> AValues);
// Number of leading characters in which A and B agree, ASCII case ignored.
int32_t CommonPrefixLengthText(std::string_view A, std::string_view B);
// Drops one trailing U+0000, if present.
void StrTrailingNullRemove(std::string& AText);

// ---- Identifiers and captions -----------------------------------------------

// A copy with every character other than 0-9, A-Z, a-z and '_' replaced by '_'.
std::string IdentValidate(std::string_view AText);
// The readable caption of an identifier: words split at case changes and
// underscores ('__' adds a comma, '___' a hyphen), "point" between digits
// becomes ".", a trailing number "#n", escape words ("per", "percent",
// "degree", ...) become their signs. With AValidate the name must be a valid
// identifier, dots allowed (consistency check).
std::string IdentToCaption(std::string_view AName, std::string_view ASeparator, bool AValidate);
// The declared name of an enumeration value, "(out of bounds: %d)" outside
// the type's range. ATypeInfo must be given.
std::string EnumNameGet(const TTypeInfo* ATypeInfo, int64_t AValue);
// The caption of an enumeration value: its name without the prefix all names
// share, split into words; "(out of bounds: %d)" outside the range.
std::string EnumCaptionGet(const TTypeInfo* ATypeInfo, int64_t AValue, std::string_view ASeparator);
// The caption (IdentToCaption, blank) of the first published object property
// of AInstance whose value is AObject; "" when none holds it.
std::string PropNameOfObjectGet(const TObject* AObject, const TObject* AInstance);
// Words of a text: split at blanks, tab, CR, LF, ',', ';', U+00A0 and where a
// lowercase letter is followed by another letter ('SpectrumData' gives
// 'Spectrum', 'Data'; 'ABCdef' stays one word).
std::vector<std::string> StringTokensParse(std::string_view AText);

// ---- Flag and option texts -------------------------------------------------------

// AFlags holds pairs (mask, name). Each pair whose mask bits are all left in
// the value adds its name (joined by ", ") and clears them; bits left over
// add "Unknown(0x%.8x)". A mask that is not an integer fails a consistency
// check; a name that is not a text raises EkyxCaseExpressionNotHandled
// "FlagsToString: Arg type not supported {<type code> (0x..)}".
//   FlagsToString(21, {1, "A", 4, "B"})  // "A, B, Unknown(0x00000010)"
std::string FlagsToString(uint32_t AValue, std::initializer_list<TVarRec> AFlags);
std::string FlagsToString(uint32_t AValue, std::span<const TVarRec> AFlags);
// AOptions holds pairs (value, name): the name of the first pair with
// AValue, else "Unknown(0x%.8x)". Checks as FlagsToString ("OptionToString").
std::string OptionToString(int32_t AValue, std::initializer_list<TVarRec> AOptions);
std::string OptionToString(int32_t AValue, std::span<const TVarRec> AOptions);

// ---- File names ---------------------------------------------------------------

// True when the name holds none of " * / : < > ? \ | (an empty name is valid).
bool FileNameIsValid(std::string_view AName);
// AName with each invalid character replaced by AReplacement; an invalid
// replacement raises Exception "FileNameValidate(): Please use valid character".
std::string FileNameValidate(std::string_view AName, char AReplacement);

// ---- Hexadecimal reader and result texts ------------------------------------

// 1 to 16 hexadecimal digits, no prefix, sign or blanks. Raises Exception
// "String is empty" / "HEX string is too long", ERangeError
// "Invalid HEX string: \"%s\"".
uint64_t HexStrToUInt64(std::string_view AText);
// "System Error %d: %s".
std::string SysErrorText(int32_t ACode);
// "%s {code: 0x%8x, win32: %d}" with the system's message for the code.
std::string SysErrorMessageFmt(int32_t ACode);
// "OK", "(pending/no action required)", "(skipped)" for 0, 1, 2; else
// SysErrorMessageFmt, after "FAILED: " for negative codes.
std::string ResultCodeText(int32_t ACode);

// ---- Lists of values with captions ---------------------------------------------

class TkyxStringUtils {
public:
  // Clears AList and fills it, inside one update and with its capacity set
  // to the number of values, with one line per value from the last to the
  // first: the value's caption, the value as the line's object
  // (ValueOfObject<T> reads it back). ACaptionGet must be assigned.
  template <class T>
  static void ToStrings(TStrings* AList, std::span<const T> AValues,
                        const std::function<std::string(const T&)>& ACaptionGet) {
    ItemsFill(AList, AValues.size(), static_cast<bool>(ACaptionGet), [&](size_t AIndex, std::string& ACaption) {
      ACaption = ACaptionGet(AValues[AIndex]);
      return ObjectOfValue(AValues[AIndex]);
    });
  }

  // The object reference that stands for an integer, enumeration or object
  // value in a line of a string list, and back.
  template <class T>
  static TObject* ObjectOfValue(const T& AValue) {
    if constexpr (std::is_pointer_v<T>)
      return const_cast<TObject*>(static_cast<const TObject*>(AValue));
    else {
      static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "values are integers, enumerations or objects");
      return reinterpret_cast<TObject*>(static_cast<intptr_t>(AValue));
    }
  }
  template <class T>
  static T ValueOfObject(TObject* AObject) {
    if constexpr (std::is_pointer_v<T>)
      return static_cast<T>(AObject);
    else
      return static_cast<T>(reinterpret_cast<intptr_t>(AObject));
  }

private:
  static void ItemsFill(TStrings* AList, size_t ACount, bool ACaptionAssigned,
                        const std::function<TObject*(size_t AIndex, std::string& ACaption)>& AItemGet);
};

// ---- Number formats and metric prefixes ---------------------------------------

// Format settings of the system default locale (TFormatSettings::SystemDefault).
// DefaultNumeric is what this module calls the default numeric settings:
// those with '.' as decimal separator (and ',' as thousands separator when
// the locale groups with '.', so that texts stay unambiguous).
class TkyxFormatSettings {
public:
  static TFormatSettings SystemDefault();
  static TFormatSettings DefaultNumeric();
};

inline constexpr int32_t CMetricPrefixIndexLow = -8;   // yocto
inline constexpr int32_t CMetricPrefixIndexHigh = 3;   // giga
inline constexpr int32_t CMetricPrefixCount = CMetricPrefixIndexHigh - CMetricPrefixIndexLow + 1;

// The localizable symbols with their defaults ("y" ... "G"; "µ" for micro,
// "" for one). The localizer may replace them when a language is loaded.
extern std::string SMetricPrefix_Yocto, SMetricPrefix_Zepto, SMetricPrefix_Atto, SMetricPrefix_Femto,
    SMetricPrefix_Pico, SMetricPrefix_Nano, SMetricPrefix_Micro, SMetricPrefix_Mini, SMetricPrefix_One,
    SMetricPrefix_Kilo, SMetricPrefix_Mega, SMetricPrefix_Giga;

// Tables by prefix index (CMetricPrefixIndexLow..High; other indexes fail a
// consistency check) and digit position (0..2).
double MetricPrefixMultiplierGet(int32_t APrefixIndex);
const std::string& MetricPrefixSymbolGet(int32_t APrefixIndex);
// The key of the localizable symbol ("SMetricPrefix_Kilo").
const char* MetricPrefixKeyGet(int32_t APrefixIndex);
const char* MetricPrefixFormatGet(int32_t APrefixIndex, int32_t ADigitPosition);
// Exponent marks by exponent >= 1 ("E", "E+") and sign marks by negative
// ("+", "-"), for values outside the prefix range.
inline constexpr std::array<const char*, 2> CExponentMarks = {"E", "E+"};
inline constexpr std::array<const char*, 2> CSignMarks = {"+", "-"};

// Hands each of the twelve symbol variables with its key to ARegister (the
// localizer's text registration); the module's initialisation calls it.
using TkyxTextRegisterProc = std::function<void(const char* AKey, std::string* AText)>;
void MetricPrefixSymbolsRegister(const TkyxTextRegisterProc& ARegister);

// The localizer's registration of localizable texts, for the modules below
// it: AText is a variable that the localizer sets to the text of the
// current language under AKey.
class IkyxTextRegistry : public virtual IInterface {
public:
  virtual void TextRegister(const char* AKey, std::string* AText) = 0;
};
// The localizer installs its registry when it registers itself, before the
// modules are initialised; no default.
extern TServiceSlot<IkyxTextRegistry> TextRegistrySlot;
// The module registers with the unit controller as "kyxStringUtils" (group
// 2, no finalisation); its initialisation hands the symbols to the installed
// text registry. While none is installed it registers nothing and the
// defaults stay.

// floor(log10 |v|), not below -24; -24 for 1e-27 <= |v| < 1e-24; 0 below
// 1e-27, for zero and for NaN. Infinities raise EInvalidOp.
int32_t DecimalExponentOf(double AValue);
// Prefix index floor(e / 3) and digit position (|e| mod 3 for e >= 0,
// 2 - |e| mod 3 below): the pair that indexes the format table.
void ExponentToEngineering(int32_t AExponent, int32_t& ADigitPosition, int32_t& APrefixIndex);
// "#0." and |ADecimals| zeros; for a value whose trunc(log10 |v|) is below 2,
// max(ADecimals, 2 - that) zeros (5 gives at least two decimals).
std::string FloatFormatStringGet(double AValue, int32_t ADecimals);

// ---- Measured values with units --------------------------------------------------

// The text of a value with a metric prefix and its unit (AUnits may be
// empty), in the number format of ASettings:
//  - NaN: "+NAN" or "-NAN" by the sign bit; infinities "+INF", "-INF"; no unit;
//  - |v| < 1e-27 or |v| > 1e12: "0" and " <unit>" below 1e-15; otherwise the
//    mantissa v / 10^e (the power in double precision), "E+" for e > 0 or
//    "E", and e; no unit;
//  - otherwise v with a metric prefix (yocto .. giga), then " " when there
//    is a unit, the prefix and the unit: 1234.6 with "Hz" gives
//    "1.235 kHz", 999.96 gives "1 k" (a text rounded up to the next decade
//    takes the next prefix).
// ATrimmed: four significant digits (the prefixes' masks) and a mantissa of
// at most three decimals; otherwise the shortest text of each number.
std::string MetricPrefixValueText(double AValue, const std::string& AUnits, const TFormatSettings& ASettings,
                                  bool ATrimmed = true);
// The text of a measured value with its unit, as the graph's hints show it:
// MetricPrefixValueText, trimmed, in the invariant format ('.').
std::string MeasuredValueTextGet(double AValue, const std::string& AUnits);

// ---- Numeric arrays -------------------------------------------------------------

std::vector<double> DoubleArrayOf(std::initializer_list<double> AValues);
std::vector<int32_t> IntegerArrayOf(std::initializer_list<int32_t> AValues);
// Each value with FloatToStrF(AFormat, 15, 12); without settings the default
// numeric ones.
std::vector<std::string> DoubleArrayToString(const double* AValues, int32_t ACount, TFloatFormat AFormat);
std::vector<std::string> DoubleArrayToString(const double* AValues, int32_t ACount,
                                             const TFormatSettings& ASettings, TFloatFormat AFormat);
// Each value with FloatToStrF(ffNumber, 18, 18).
std::vector<std::string> DoubleArrayToStringFmt(std::span<const double> AValues);
std::vector<std::string> DoubleArrayToStringFmt(std::span<const double> AValues, const TFormatSettings& ASettings);
std::vector<std::string> CardinalArrayToString(const uint32_t* AValues, int32_t ACount);
std::vector<std::string> IntegerArrayToStrings(std::span<const int32_t> AValues);
std::string DoubleArrayJoin(const double* AValues, int32_t ACount, std::string_view ASeparator,
                            TFloatFormat AFormat);
std::string DoubleArrayJoin(const double* AValues, int32_t ACount, std::string_view ASeparator,
                            const TFormatSettings& ASettings, TFloatFormat AFormat);
int32_t IntegerIndexOf(int32_t AValue, const int32_t* AValues, int32_t ACount);
int32_t IntegerIndexOfHigh(int32_t AValue, const int32_t* AValues, int32_t AHigh);
// The index i with AValues[i] <= AValue < AValues[i + 1] in strictly
// ascending values (0 below the first, AHigh at or above the last, 0 for an
// empty array).
int32_t SortedDoublesFloorIndex(double AValue, const double* AValues, int32_t AHigh);
// The floor index, plus 1 when the value lies above that element and it is
// not the last.
int32_t SortedDoublesNearestIndex(double AValue, const double* AValues, int32_t AHigh);
// 1 when every pair differs by at most ATolerance; else, at the first pair
// that does not, 2 when A is the larger and 0 when B is.
int32_t DoubleArraysCompare(const double* A, const double* B, int32_t ACount, double ATolerance);
// DoubleArraysCompare over the common length; on a tie the longer array is larger.
int32_t DoubleArraysCompareLex(const double* A, int32_t AHighA, const double* B, int32_t AHighB, double ATolerance);

// ---- Value lists ----------------------------------------------------------------

// The most values ValueListParse gives; longer lists raise EConvertError.
inline constexpr int32_t CValueListParseMaxCount = 1000000;

// Values of a list such as "20, 50, 100..1000(100)": ADelimiter separates
// values, ARangeDelimiter ranges; a range's increment comes from "(inc)" after
// its bound or from the two values before it; equal neighbours are kept once.
// ADummies (unit texts and the like) are removed first, ignoring case. Every
// failure is an EConvertError; a list of more than CValueListParseMaxCount
// values is refused.
std::vector<double> ValueListParse(std::string_view ARanges, std::span<const std::string> ADummies,
                                   std::string_view ADelimiter, std::string_view ARangeDelimiter);
std::vector<double> ValueListParse(std::string_view ARanges, std::initializer_list<std::string> ADummies,
                                   std::string_view ADelimiter, std::string_view ARangeDelimiter);

// ---- Byte files ---------------------------------------------------------------

// The whole file as bytes. A file that cannot be opened raises EFOpenError.
std::string FileToAnsiString(const std::string& AFileName);
// Creates or replaces the file with AData (through a temporary file and an
// atomic rename). Failure raises EFCreateError.
void AnsiStringToFile(std::string_view AData, const std::string& AFileName);

}  // namespace kyx
