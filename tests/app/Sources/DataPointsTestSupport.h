#pragma once
// Test helpers for documents with data points: the points of a line set
// from and read into rows (one row per point, one value per slot), and a
// file's bytes read or written as they are.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Sources/DataLines.h"

namespace kyx {

// One row per point, one value per slot (slot 0 the X value).
using TDataPointsTestRows = std::vector<std::vector<double>>;

// APoints take ARows' points; each row must have a value per slot.
inline void DataPointsTestSet(TDataPoints* APoints, const TDataPointsTestRows& ARows) {
  APoints->DimensionSet(static_cast<int32_t>(ARows.size()));
  for (size_t k = 0; k < ARows.size(); ++k)
    for (int32_t s = 0; s < APoints->DataSlotsCount(); ++s)
      APoints->DataSlotGet(s)->Buffer->PDataGet()[k] = ARows[k].at(static_cast<size_t>(s));
  APoints->SlotsChanged();
}

inline TDataPointsTestRows DataPointsTestGet(const TDataPoints* APoints) {
  TDataPointsTestRows rows(static_cast<size_t>(APoints->DimensionGet()));
  for (size_t k = 0; k < rows.size(); ++k)
    for (int32_t s = 0; s < APoints->DataSlotsCount(); ++s)
      rows[k].push_back(APoints->DataSlotGet(s)->Vector->ElementGet(static_cast<int32_t>(k)));
  return rows;
}

// The file's bytes; "" for a missing file.
inline std::string DataPointsTestFileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void DataPointsTestFileWrite(const std::string& APath, const std::string& AText) {
  std::ofstream out(APath, std::ios::binary);
  out << AText;
}

}  // namespace kyx
