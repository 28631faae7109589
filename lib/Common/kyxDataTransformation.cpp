/*
 * Turns the text of a measurement file into one channel of points. The loader decodes the whole
 * text, splits it into lines and hands each to a parser that either fills a point or turns the
 * line down. A line turned down becomes an error entry and does not stop the load. Parser and
 * loader share one set of format settings with "." as the decimal separator.
 */
#include "lib/Common/kyxDataTransformation.h"

#include <cmath>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxWideStringUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

double& TkyxMeasuredData_Spectrum::Fields(int32_t AIndex) {
  KYX_ASSERT(AIndex >= 0 && AIndex < 3);
  return AIndex == 0 ? Frequency__Hz : AIndex == 1 ? Magnitude__dB : Phase__Deg;
}

// The cast lets both overloads share one index mapping. The other overload only selects a field
// and writes nothing, and the value leaves here as a copy.
double TkyxMeasuredData_Spectrum::Fields(int32_t AIndex) const {
  return const_cast<TkyxMeasuredData_Spectrum*>(this)->Fields(AIndex);
}

namespace {

bool PointParse(const std::string& ALine, const TFormatSettings& ASettings, TkyxMeasuredData_Spectrum& APoint) {
  std::string line = ALine;
  for (char& c : line)
    if (c == '\t') c = ' ';
  // On a line of blanks only, the search gives npos, which the minimum turns into the line's
  // length: the line becomes empty and fails the length test below.
  line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
  // "20,5 -3,1" becomes "20.5 -3.1". A comma does not separate values: "20,-3" becomes "20.-3",
  // holds no blank and is turned down.
  for (char& c : line)
    if (c == ',') c = '.';
  if (line.size() < 3) return false;
  const char first = line[0];
  if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9'))) return false;
  if (line.find(' ', 1) == std::string::npos) return false;
  const std::vector<std::string> parts = StringSplitByChars(line, " \t");
  if (parts.size() != 2 && parts.size() != 3) return false;
  double values[3] = {0, 0, 0};
  for (size_t k = 0; k < parts.size(); ++k)
    // Infinities and NaN would pass the conversion but poison every curve
    // made from the points.
    if (!TryStrToFloat(parts[k], values[k], ASettings) || !std::isfinite(values[k])) return false;
  // Written only once every part has converted, so a line turned down leaves APoint as it was.
  APoint.Frequency__Hz = values[0];
  APoint.Magnitude__dB = values[1];
  APoint.Phase__Deg = values[2];
  return true;
}

}  // namespace

void MeasuredDataTextLoad(std::string_view AText, std::vector<std::string>& ANames,
                          TArrayOfArrayOfkyxMeasuredData& AData, std::vector<std::string>& AErrors) {
  ANames.clear();
  AData.clear();
  AErrors.clear();
  TFormatSettings settings = TkyxFormatSettings::SystemDefault();
  settings.DecimalSeparator = '.';
  const std::vector<std::string> lines = StringSplitByChars(WideStringFromAnsi(AText), "\r\n");
  TArrayOfkyxMeasuredData points;
  for (size_t n = 0; n < lines.size(); ++n) {
    kyxDataTransformation::TkyxMeasuredData point;
    if (PointParse(lines[n], settings, point.Spectrum))
      points.push_back(point);
    else
      AErrors.push_back(Format("%d: %s", {static_cast<int64_t>(n), lines[n]}));
  }
  // AErrors keeps its entries here, so a caller can still show why nothing was loaded.
  if (points.empty()) return;
  ANames.emplace_back();
  TkyxMeasuredDataChannel channel;
  channel.Data = std::move(points);
  AData.push_back(std::move(channel));
}

}  // namespace kyx
