#pragma once
// Data-point text blocks: the points of a data-line list stored as one
// TAB-separated table between a begin-marker line and an end-marker line,
// which tool documents and settings profiles append after the property lines
// of their object store.
//
//   DataLinesSectionWrite(lines, text->Lines(), "---DATA---", "---END OF DATA---");
//   ...
//   TStringList block;                       // loading: cut the block out first,
//   SectionExtract(text->Lines(), &block, "---DATA---", "---END OF DATA---");
//   ...                                      // load the store (it creates the lines),
//   DataLinesSectionRead(lines, &block, "---DATA---", "---END OF DATA---");
//
// The block: the begin marker, an empty line, a header line, one row per
// distinct X value (the lines' X values merged; ascending when every line's
// X values ascend), an empty line and the end marker. Column 0 is X, then
// one column per Y slot of every line in list order. Cells are written with
// DataPointValueToText ("#0.0#########" wherever that reads back as the same
// number); a line without a point at a row's X leaves its cells empty.
//
// Everything here runs on the user-interface thread.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kyx {

class TDataLine;
class TDataLines;
class TDataPoints;
class TStrings;

// Gives the data points of a line that a block stores or fills; an empty
// selector means each line's own DataPoints. A std::function and not a
// method pointer: the callers that keep a second set of points per line
// (a tool's reference curves, say) pick them with a small lambda over their
// own state, which needs no receiver object of its own.
using TDataLinesDataPointsSelector = std::function<TDataPoints*(TDataLine* ADataLine)>;

// The missing-value mark, one constant for both directions: the writer leaves
// the cell of a stored Y value of -CDataLinesSectionValueMissing empty, and
// the reader takes a cell that reads exactly +CDataLinesSectionValueMissing
// as missing (as it takes an empty cell or one that is no number).
constexpr int32_t CDataLinesSectionValueMissing = 2147483647;

// Rows whose X values lie this close (absolute difference) share one row;
// the row keeps the X written first.
constexpr double CDataLinesSectionXTolerance = 1e-10;

// Appends the block of AList's lines to ALines. A list without lines writes
// nothing, not even the markers. When ALines holds lines and its last line
// is not empty, an empty line goes before the begin marker. Header cells:
// column 0 is the first line's name of slot 0; a line with two slots names
// its column by its Name, otherwise "<Name>,<slot name>" (the slot name
// alone when Name is empty); CR and LF in a name become blanks, so that a
// name can neither split the header nor forge a marker line.
void DataLinesSectionWrite(TDataLines* AList, TStrings* ALines, const std::string& ABeginMarker,
                           const std::string& AEndMarker, const TDataLinesDataPointsSelector& ADataPointsSelector = {});

// Moves the first block out of ALines: from the first line equal to
// ABeginMarker to the first line of the whole text equal to AEndMarker (the
// last line when there is none), both markers included, letter case ignored.
// ADestination (may be nullptr) is emptied first and receives the lines.
// Without a begin marker, or with the end marker before it, nothing moves.
void SectionExtract(TStrings* ALines, TStrings* ADestination, const std::string& ABeginMarker,
                    const std::string& AEndMarker);

// The begin and end marker of one block.
struct TSectionMarkers {
  std::string_view Begin;
  std::string_view End;
};

// Removes the blocks from ALines as SectionExtract(ALines, nullptr, ...)
// does for each of them in turn (a marker inside a block removed before goes
// with it and is not found), but in one pass over the text.
void SectionsExtract(TStrings* ALines, std::span<const TSectionMarkers> ABlocks);

// Reads the block in ALines into the lines AList already holds (the object
// store created them with the slot counts they had when the block was
// written). Y slot j of line i reads column s(i) + j - 1, s(0) = 1 and
// s(i+1) = s(i) + DataSlotsCount(i) - 1. A cell that is empty, no number,
// or exactly CDataLinesSectionValueMissing is missing and takes the slot's
// ValueGetDefault; a row in which all of a line's Y cells are missing gives
// that line no point. The list's change notifications stay locked while the
// points are replaced and are unlocked also when the read fails; then the
// automatic names are refreshed. A row whose X cell is no number raises
// EConvertError and leaves every line's points as they were. Without a begin
// marker nothing is read and no name refresh runs.
void DataLinesSectionRead(TDataLines* AList, TStrings* ALines, const std::string& ABeginMarker,
                          const std::string& AEndMarker, const TDataLinesDataPointsSelector& ADataPointsSelector = {});

}  // namespace kyx
