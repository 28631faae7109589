#include "app/Sources/DataLines_Sections.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "app/Sources/DataLines.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The value a row holds where its line has no point: written as an empty
// cell, as a stored value of the same number is.
constexpr double CSectionValueNone = -static_cast<double>(CDataLinesSectionValueMissing);

// The first line from AFrom on that equals AMarker, letter case ignored; -1
// when there is none.
int32_t SectionMarkerFind(const TStrings* ALines, const std::string& AMarker, int32_t AFrom) {
  const int32_t count = ALines->Count();
  // A string list's lines are compared where they are, not copied first.
  if (const auto* list = dynamic_cast<const TStringList*>(ALines)) {
    // Most lines differ from the marker in length already.
    for (int32_t i = AFrom; i < count; ++i) {
      const std::string& line = (*list)[i];
      if (line.size() == AMarker.size() && SameText(line, AMarker)) return i;
    }
    return -1;
  }
  for (int32_t i = AFrom; i < count; ++i) {
    if (SameText(ALines->Strings(i), AMarker)) return i;
  }
  return -1;
}

// The text without the characters up to blank at either end.
std::string_view SectionTrimmed(std::string_view AText) {
  size_t from = 0;
  size_t to = AText.size();
  while (from < to && static_cast<unsigned char>(AText[from]) <= ' ') ++from;
  while (to > from && static_cast<unsigned char>(AText[to - 1]) <= ' ') --to;
  return AText.substr(from, to - from);
}

// A header cell on one line: CR and LF become blanks, so that no name can
// split the header or stand on a line of its own as a marker.
std::string SectionHeaderCell(std::string AText) {
  std::replace(AText.begin(), AText.end(), '\r', ' ');
  std::replace(AText.begin(), AText.end(), '\n', ' ');
  return AText;
}

TDataPoints* SectionPointsOf(TDataLine* ALine, const TDataLinesDataPointsSelector& ASelector) {
  TDataPoints* points = ASelector ? ASelector(ALine) : ALine->DataPointsGet();
  KYX_ASSERT(points != nullptr);
  return points;
}

// The values of one slot (its vector may be shared or constant).
std::vector<double> SectionSlotValues(const TDataPoints* APoints, int32_t ASlot) {
  const TDataSlot* slot = APoints->DataSlotGet(ASlot);
  const int32_t count = slot->Dimention();
  std::vector<double> values(static_cast<size_t>(count));
  if (count > 0) slot->Vector->ElementsCopy(0, count, values.data());
  return values;
}

// One row of the writer: its X, where its Y values start in the shared
// value store, and the row that follows it. Rows are only appended; a row
// merged in between two others is linked in, so nothing moves.
struct TSectionRow {
  double X;
  size_t ValuesFrom;
  size_t Next;
};

constexpr size_t CSectionRowNone = static_cast<size_t>(-1);

// Balances Lock with Unlock on every way out of the reader.
class TSectionNotificationsLock {
public:
  explicit TSectionNotificationsLock(TkyxPersistent* AObject) : FNotifications(AObject->PropertyChangeNotifications()) {
    FNotifications->Lock();
  }
  ~TSectionNotificationsLock() { FNotifications->Unlock(); }
  TSectionNotificationsLock(const TSectionNotificationsLock&) = delete;
  TSectionNotificationsLock& operator=(const TSectionNotificationsLock&) = delete;

private:
  TkyxPropertyChangeNotifications* FNotifications;
};

}  // namespace

void DataLinesSectionWrite(TDataLines* AList, TStrings* ALines, const std::string& ABeginMarker,
                           const std::string& AEndMarker, const TDataLinesDataPointsSelector& ADataPointsSelector) {
  const int32_t lineCount = AList->CountGet();
  if (lineCount == 0) return;

  // The column layout: X, then each line's Y slots.
  std::vector<TDataPoints*> points(static_cast<size_t>(lineCount));
  std::vector<size_t> columnFrom(static_cast<size_t>(lineCount));  // first Y column, 0-based among the Y columns
  size_t yColumns = 0;
  int32_t dimensionMax = 0;
  for (int32_t i = 0; i < lineCount; ++i) {
    points[static_cast<size_t>(i)] = SectionPointsOf(AList->ItemGet(i), ADataPointsSelector);
    columnFrom[static_cast<size_t>(i)] = yColumns;
    yColumns += static_cast<size_t>(std::max(0, points[static_cast<size_t>(i)]->DataSlotsCount() - 1));
    dimensionMax = std::max(dimensionMax, points[static_cast<size_t>(i)]->DimensionGet());
  }

  // Merge the lines' points into rows: per line a cursor walks forward
  // through the linked rows, so ascending X columns merge in one pass.
  std::vector<TSectionRow> rows;
  rows.reserve(static_cast<size_t>(dimensionMax));
  size_t head = CSectionRowNone;
  std::vector<double> values;
  values.reserve(static_cast<size_t>(dimensionMax) * yColumns);
  for (int32_t i = 0; i < lineCount; ++i) {
    const TDataPoints* linePoints = points[static_cast<size_t>(i)];
    const int32_t slotCount = linePoints->DataSlotsCount();
    const int32_t dimension = linePoints->DimensionGet();
    if (dimension == 0 || slotCount == 0) continue;
    std::vector<std::vector<double>> slots;
    slots.reserve(static_cast<size_t>(slotCount));
    for (int32_t s = 0; s < slotCount; ++s) slots.push_back(SectionSlotValues(linePoints, s));
    size_t previous = CSectionRowNone;  // the previous target; the cursor is the row after it
    for (int32_t k = 0; k < dimension; ++k) {
      const double x = slots[0][static_cast<size_t>(k)];
      size_t before = previous;
      size_t target = previous == CSectionRowNone ? head : rows[previous].Next;
      bool found = false;
      for (; target != CSectionRowNone; target = rows[target].Next) {
        if (std::fabs(rows[target].X - x) <= CDataLinesSectionXTolerance) {
          found = true;
          break;
        }
        if (rows[target].X > x) break;
        before = target;
      }
      if (!found) {
        rows.push_back(TSectionRow{x, values.size(), target});
        values.resize(values.size() + yColumns, CSectionValueNone);
        target = rows.size() - 1;
        if (before == CSectionRowNone)
          head = target;
        else
          rows[before].Next = target;
      }
      double* cells = values.data() + rows[target].ValuesFrom + columnFrom[static_cast<size_t>(i)];
      for (int32_t s = 1; s < slotCount; ++s) cells[s - 1] = slots[static_cast<size_t>(s)][static_cast<size_t>(k)];
      previous = target;
    }
  }

  // The header.
  std::vector<std::string> header;
  header.reserve(yColumns + 1);
  header.push_back(SectionHeaderCell(points[0]->DataSlotNameGet(0)));
  for (int32_t i = 0; i < lineCount; ++i) {
    const TDataPoints* linePoints = points[static_cast<size_t>(i)];
    const int32_t slotCount = linePoints->DataSlotsCount();
    const std::string name = AList->ItemGet(i)->NameGet();
    for (int32_t s = 1; s < slotCount; ++s) {
      if (slotCount == 2)
        header.push_back(SectionHeaderCell(name));
      else if (!name.empty())
        header.push_back(SectionHeaderCell(name + "," + linePoints->DataSlotNameGet(s)));
      else
        header.push_back(SectionHeaderCell(linePoints->DataSlotNameGet(s)));
    }
  }

  ALines->BeginUpdate();
  try {
    ALines->SetCapacity(ALines->Count() + static_cast<int32_t>(rows.size()) + 6);
    if (ALines->Count() > 0 && !ALines->Strings(ALines->Count() - 1).empty()) ALines->Add("");
    ALines->Add(ABeginMarker);
    ALines->Add("");
    // A header blank after trimming would be skipped as a blank line and the
    // first row taken for it: its X cell is then written in quotes.
    std::string headerLine = DataPointCellsJoin(header);
    if (SectionTrimmed(headerLine).empty()) headerLine.insert(0, "\"\"");
    ALines->Add(headerLine);
    // Number cells never hold a TAB or a quote: they are joined as they are.
    std::string row;
    for (size_t at = head; at != CSectionRowNone; at = rows[at].Next) {
      const TSectionRow& r = rows[at];
      row = DataPointValueToText(r.X);
      const double* cells = values.data() + r.ValuesFrom;
      for (size_t c = 0; c < yColumns; ++c) {
        row.push_back('\t');
        if (cells[c] != CSectionValueNone) row += DataPointValueToText(cells[c]);
      }
      ALines->Add(row);
    }
    ALines->Add("");
    ALines->Add(AEndMarker);
  } catch (...) {
    ALines->EndUpdate();
    throw;
  }
  ALines->EndUpdate();
}

void SectionExtract(TStrings* ALines, TStrings* ADestination, const std::string& ABeginMarker,
                    const std::string& AEndMarker) {
  if (ADestination != nullptr) ADestination->Clear();
  const int32_t b = SectionMarkerFind(ALines, ABeginMarker, 0);
  if (b < 0) return;
  // The end marker is looked for in the whole text: one standing before the
  // begin marker leaves the text as it is.
  int32_t e = SectionMarkerFind(ALines, AEndMarker, 0);
  if (e < 0) e = ALines->Count() - 1;
  if (e < b) return;
  // Between two string lists the lines are handed over, not copied and then
  // deleted one by one.
  auto* from = dynamic_cast<TStringList*>(ALines);
  if (auto* to = dynamic_cast<TStringList*>(ADestination); to != nullptr && from != nullptr) {
    to->SetCapacity(to->Count() + (e - b + 1));
    from->MoveStringsTo(b, e - b + 1, *to);
    return;
  }
  if (ADestination != nullptr) {
    const auto* list = from;
    ADestination->BeginUpdate();
    // Room for the whole block at once: the list does not grow line by line.
    ADestination->SetCapacity(ADestination->Count() + (e - b + 1));
    for (int32_t i = b; i <= e; ++i) {
      if (list != nullptr) ADestination->Add((*list)[i]);
      else ADestination->Add(ALines->Strings(i));
    }
    ADestination->EndUpdate();
  }
  ALines->BeginUpdate();
  for (int32_t i = e; i >= b; --i) ALines->Delete(i);
  ALines->EndUpdate();
}

void SectionsExtract(TStrings* ALines, std::span<const TSectionMarkers> ABlocks) {
  const int32_t count = ALines->Count();
  if (count == 0 || ABlocks.empty()) return;
  // Every line equal to a marker, in text order: marker 2k is block k's
  // begin, 2k + 1 its end. Most lines differ from every marker in length.
  struct THit {
    size_t Marker;
    int32_t Line;
  };
  std::vector<THit> hits;
  const size_t markerCount = 2 * ABlocks.size();
  hits.reserve(markerCount);
  const auto markerOf = [&](size_t AMarker) {
    return AMarker % 2 == 0 ? ABlocks[AMarker / 2].Begin : ABlocks[AMarker / 2].End;
  };
  // The markers' lengths (bit n: a marker of n characters; the last bit
  // stands for every length from 63 on): a line of another length is no
  // marker.
  uint64_t lengths = 0;
  for (size_t m = 0; m < markerCount; ++m) lengths |= uint64_t{1} << std::min<size_t>(markerOf(m).size(), 63);
  const auto* list = dynamic_cast<const TStringList*>(ALines);
  std::string copied;
  for (int32_t i = 0; i < count; ++i) {
    const std::string* line = &copied;
    if (list != nullptr) line = &(*list)[i];
    else copied = ALines->Strings(i);
    if ((lengths & (uint64_t{1} << std::min<size_t>(line->size(), 63))) == 0) continue;
    for (size_t m = 0; m < markerCount; ++m) {
      const std::string_view marker = markerOf(m);
      // A marker mostly stands in the letter case it was written in.
      if (line->size() == marker.size() && (*line == marker || SameText(*line, marker))) hits.push_back({m, i});
    }
  }
  if (hits.empty()) return;
  // The blocks in turn, on the text as the blocks before left it: the lines
  // removed so far are marked, and a marker there is no longer found.
  std::vector<bool> removed(static_cast<size_t>(count), false);
  int32_t removedFrom = count;
  const auto firstLeft = [&](size_t AMarker) {
    for (const THit& hit : hits)
      if (hit.Marker == AMarker && !removed[static_cast<size_t>(hit.Line)]) return hit.Line;
    return int32_t{-1};
  };
  for (size_t k = 0; k < ABlocks.size(); ++k) {
    const int32_t b = firstLeft(2 * k);
    if (b < 0) continue;
    // Without an end marker the block runs to the end of the text (the
    // lines after the last one left are removed already).
    int32_t e = firstLeft(2 * k + 1);
    if (e < 0) e = count - 1;
    if (e < b) continue;
    std::fill(removed.begin() + b, removed.begin() + e + 1, true);
    removedFrom = std::min(removedFrom, b);
  }
  if (removedFrom == count) return;
  ALines->BeginUpdate();
  for (int32_t i = count - 1; i >= removedFrom; --i)
    if (removed[static_cast<size_t>(i)]) ALines->Delete(i);
  ALines->EndUpdate();
}

void DataLinesSectionRead(TDataLines* AList, TStrings* ALines, const std::string& ABeginMarker,
                          const std::string& AEndMarker, const TDataLinesDataPointsSelector& ADataPointsSelector) {
  if (ALines->Count() == 0) return;
  {
    TSectionNotificationsLock lock(AList);
    const int32_t b = SectionMarkerFind(ALines, ABeginMarker, 0);
    if (b < 0) return;

    // The header: the first line after the blank lines and repeated begin
    // markers; the rows follow it.
    const int32_t count = ALines->Count();
    int32_t first = b + 1;
    // A string list's lines are read where they are, other lists' copied.
    const auto* list = dynamic_cast<const TStringList*>(ALines);
    std::string copied;
    const auto lineAt = [&](int32_t AIndex) -> const std::string& {
      if (list != nullptr) return (*list)[AIndex];
      copied = ALines->Strings(AIndex);
      return copied;
    };
    while (first < count) {
      const std::string_view trimmed = SectionTrimmed(lineAt(first));
      if (!trimmed.empty() && trimmed != ABeginMarker) break;
      ++first;
    }
    // The end marker is looked for from there on: a block without a header
    // ends at its own marker and holds no rows.
    const int32_t e = SectionMarkerFind(ALines, AEndMarker, first);
    ++first;  // the header; its names are not used
    // The last row: before the end marker, back over blank lines; without an
    // end marker the last line of the text.
    int32_t last = e < 0 ? count - 1 : e - 1;
    if (e >= 0) {
      while (last >= first && SectionTrimmed(lineAt(last)).empty()) --last;
    }

    // Columns: line i's Y slot j reads column s(i) + j - 1. The points are
    // collected in one store, per line its slots one after the other with
    // room for a point per row: nothing is written before all rows are read.
    struct TLineRead {
      TDataPoints* Points;
      int32_t SlotCount;
      size_t ColumnFrom;
      size_t ValuesFrom;
      size_t Dimension;
    };
    const int32_t lineCount = AList->CountGet();
    const size_t rowsMax = last >= first ? static_cast<size_t>(last - first + 1) : 0;
    std::vector<TLineRead> reads(static_cast<size_t>(lineCount));
    size_t column = 1;
    size_t valueCount = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
      TDataPoints* linePoints = SectionPointsOf(AList->ItemGet(i), ADataPointsSelector);
      const int32_t slotCount = linePoints->DataSlotsCount();
      KYX_ASSERT(slotCount >= 1);
      reads[static_cast<size_t>(i)] = TLineRead{linePoints, slotCount, column, valueCount, 0};
      column += static_cast<size_t>(slotCount - 1);
      valueCount += static_cast<size_t>(slotCount) * rowsMax;
    }
    const std::unique_ptr<double[]> values(valueCount > 0 ? new double[valueCount] : nullptr);

    std::vector<std::string> quoted;
    std::vector<std::string_view> cells;
    const TFormatSettings& invariant = TFormatSettings::Invariant();
    for (int32_t r = first; r <= last; ++r) {
      // A row without quotes splits at its TABs, the cells read in place;
      // DataPointCellsSplit unquotes the others.
      const std::string& row = lineAt(r);
      cells.clear();
      if (row.find('"') == std::string::npos) {
        for (size_t at = 0; !row.empty();) {
          const size_t tab = row.find('\t', at);
          cells.emplace_back(std::string_view(row).substr(at, tab == std::string::npos ? std::string::npos : tab - at));
          if (tab == std::string::npos) break;
          at = tab + 1;
        }
      } else {
        quoted = DataPointCellsSplit(row);
        cells.assign(quoted.begin(), quoted.end());
      }
      if (cells.empty()) continue;
      double x;
      if (!TryStrToFloat(cells[0], x, invariant)) x = StrToFloat(cells[0]);  // EConvertError: the read fails here
      for (TLineRead& line : reads) {
        // The line's next point: slot s at point[s * rowsMax]; taken only
        // when one of its Y values is there.
        double* point = values.get() + line.ValuesFrom + line.Dimension;
        int32_t missing = 0;
        for (int32_t s = 1; s < line.SlotCount; ++s) {
          const size_t c = line.ColumnFrom + static_cast<size_t>(s) - 1;
          double value = 0;
          if (c < cells.size() && DataPointValueFromText(cells[c], value) &&
              value != static_cast<double>(CDataLinesSectionValueMissing)) {
            point[static_cast<size_t>(s) * rowsMax] = value;
          } else {
            point[static_cast<size_t>(s) * rowsMax] = line.Points->ValueGetDefault(s);
            ++missing;
          }
        }
        if (line.SlotCount > 1 && missing == line.SlotCount - 1) continue;
        point[0] = x;
        ++line.Dimension;
      }
    }

    // Replace the points: a line's slots are recreated only when its number
    // of points changes.
    for (const TLineRead& line : reads) {
      line.Points->DimensionSet(static_cast<int32_t>(line.Dimension));
      if (line.Dimension > 0) {
        for (int32_t s = 0; s < line.SlotCount; ++s) {
          const double* slot = values.get() + line.ValuesFrom + static_cast<size_t>(s) * rowsMax;
          std::copy(slot, slot + line.Dimension, line.Points->DataSlotGet(s)->Buffer->PDataGet());
        }
      }
      line.Points->SlotsChanged();
    }
  }
  AList->AutoNameRefresh();
}

}  // namespace kyx
