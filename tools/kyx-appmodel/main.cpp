// kyx-appmodel: the application model's folders and data-point text blocks
// from the command line.
//
//   kyx-appmodel folders
//   kyx-appmodel block-write --begin MARKER --end MARKER   < lines.json   > block.txt
//   kyx-appmodel block-read --begin MARKER --end MARKER [--slots N,N,...] < block.txt > lines.json
//
// folders prints the program's folders by kind as one JSON object:
//   {"0": "/opt/kyx/bin/", "1": "/home/ann/Documents/KyxStation/", "2": ..., "3": ...}
//
// block-write reads data lines as JSON, [{"name": "A", "points": [[x, y...], ...]}, ...],
// and prints their data-point text block, one line per text line ("\n").
// A line's points all have the same number of values, its slot count
// (1 to 256; 2 for a line without points); "name" may be left out. A value
// of -2147483647 is the missing-value mark (an empty cell).
//
// block-read reads the first block of the text on standard input and prints
// its lines in the same JSON form. --slots gives each line's slot count in
// column order; without it every column after X is a line of two slots.
// Names come from the header: a two-slot line's cell, else the text before
// the cell's last ",". A value the block does not hold (an empty cell, a
// not-a-number, an infinity) reads as 0, as data points without slot
// defaults read it; an X that is no finite number prints as null.
//
// Exit codes: 0 done, 1 a failure (the reason on standard error), 2 a usage
// or input error (bad arguments, damaged JSON, a block whose X cell is no
// number).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"
#include "tools/rig/kyxRigJson.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

constexpr int CAppModel_ExitOk = 0;
constexpr int CAppModel_ExitFailed = 1;
constexpr int CAppModel_ExitUsage = 2;
constexpr int32_t CAppModel_SlotsMax = 256;

const char* const CAppModel_Usage =
    "usage: kyx-appmodel folders\n"
    "       kyx-appmodel block-write --begin MARKER --end MARKER  < lines.json\n"
    "       kyx-appmodel block-read --begin MARKER --end MARKER [--slots N,N,...]  < block.txt\n";

// An input the tool refuses (exit code 2).
KYX_EXCEPTION_CLASS(EAppModelInput, Exception);

// Data points with the slot count the input asks for; their slots have no
// names and no defaults.
class TAppModelDataPoints : public TDataPoints {
  KYX_DECLARE_CLASS(TAppModelDataPoints, TDataPoints)
public:
  TAppModelDataPoints(TkyxPersistent* AOwner, int32_t ASlotsCount) : TDataPoints(AOwner), FSlotsCount(ASlotsCount) {}
  int32_t DataSlotsCountGet() const override { return FSlotsCount; }

private:
  int32_t FSlotsCount;
};
KYX_IMPLEMENT_CLASS(TAppModelDataPoints) {}

// The lines of the input with their points: the points are the tool's own
// (each line's slot count is its own), handed to the block routines through
// their selector.
struct TAppModelLines {
  std::unique_ptr<TDataLines> List{Create<TDataLines>(nullptr, TDataLine::StaticClass())};
  std::vector<std::unique_ptr<TAppModelDataPoints>> Points;

  TDataLine* Add(const std::string& AName, int32_t ASlotsCount) {
    TDataLine* line = List->AddNew(static_cast<TColor>(0), 0);
    if (!AName.empty()) line->NameSet(AName);
    Points.emplace_back(Create<TAppModelDataPoints>(nullptr, ASlotsCount));
    return line;
  }
  TDataLinesDataPointsSelector Selector() {
    return [this](TDataLine* ALine) -> TDataPoints* {
      return Points[static_cast<size_t>(List->IndexOf(ALine))].get();
    };
  }
};

// The shortest text that reads back as the same double; null for values
// JSON cannot hold.
std::string AppModel_JsonNumber(double AValue) {
  if (!std::isfinite(AValue)) return "null";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), AValue);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

std::string AppModel_StdinRead() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int AppModel_Folders() {
  std::string out = "{";
  for (int32_t kind = 0; kind <= 3; ++kind) {
    if (kind > 0) out += ", ";
    out += kyxRig_JsonString(std::to_string(kind)) + ": " + kyxRig_JsonString(ApplicationFolderGet(kind, ""));
  }
  std::cout << out << "}\n";
  return CAppModel_ExitOk;
}

int AppModel_BlockWrite(const std::string& ABegin, const std::string& AEnd) {
  const TJsonValue root = JsonParse(AppModel_StdinRead(), "<stdin>");
  if (!root.IsArray()) throw EAppModelInput("the input must be a JSON array of lines");
  TAppModelLines lines;
  for (size_t i = 0; i < root.Items().size(); ++i) {
    const TJsonValue& item = root.Items()[i];
    const std::string where = "line " + std::to_string(i);
    if (!item.IsObject()) throw EAppModelInput(where + ": not an object");
    const TJsonValue* name = item.Find("name");
    const TJsonValue* points = item.Find("points");
    if (name != nullptr && !name->IsString()) throw EAppModelInput(where + ": \"name\" is no text");
    if (points == nullptr || !points->IsArray()) throw EAppModelInput(where + ": \"points\" must be an array");
    const std::vector<TJsonValue>& rows = points->Items();
    int32_t slots = 2;
    if (!rows.empty()) {
      if (!rows[0].IsArray()) throw EAppModelInput(where + ": a point must be an array of numbers");
      slots = static_cast<int32_t>(rows[0].Items().size());
    }
    if (slots < 1 || slots > CAppModel_SlotsMax)
      throw EAppModelInput(where + ": a point holds 1 to " + std::to_string(CAppModel_SlotsMax) + " values");
    lines.Add(name != nullptr ? name->StringGet() : std::string(), slots);
    TDataPoints* target = lines.Points.back().get();
    target->DimensionSet(static_cast<int32_t>(rows.size()));
    for (size_t k = 0; k < rows.size(); ++k) {
      if (!rows[k].IsArray() || static_cast<int32_t>(rows[k].Items().size()) != slots)
        throw EAppModelInput(where + ", point " + std::to_string(k) + ": not " + std::to_string(slots) + " numbers");
      for (int32_t s = 0; s < slots; ++s) {
        const TJsonValue& value = rows[k].Items()[static_cast<size_t>(s)];
        if (!value.IsNumber())
          throw EAppModelInput(where + ", point " + std::to_string(k) + ": not " + std::to_string(slots) + " numbers");
        target->DataSlotGet(s)->Buffer->PDataGet()[k] = value.NumberGet();
      }
    }
    target->SlotsChanged();
  }
  TStringList text;
  DataLinesSectionWrite(lines.List.get(), &text, ABegin, AEnd, lines.Selector());
  std::string out;
  for (int32_t i = 0; i < text.Count(); ++i) out += text[i] + "\n";
  std::cout << out;
  return CAppModel_ExitOk;
}

// "2,3,2" as slot counts.
std::vector<int32_t> AppModel_SlotsParse(const std::string& AText) {
  std::vector<int32_t> out;
  std::stringstream in(AText);
  for (std::string part; std::getline(in, part, ',');) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value < 1 || value > CAppModel_SlotsMax)
      throw EAppModelInput("--slots takes slot counts from 1 to " + std::to_string(CAppModel_SlotsMax) +
                           ", separated by \",\"");
    out.push_back(value);
  }
  if (out.empty()) throw EAppModelInput("--slots needs at least one slot count");
  return out;
}

// The header's cells: the first line after the begin marker that is neither
// blank nor the begin marker again; empty without a begin marker.
std::vector<std::string> AppModel_HeaderCells(const TStringList& AText, const std::string& ABegin) {
  int32_t i = 0;
  while (i < AText.Count() && !SameText(AText[i], ABegin)) ++i;
  for (++i; i < AText.Count(); ++i) {
    const std::string& line = AText[i];
    const size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    const size_t last = line.find_last_not_of(" \t\r\n");
    if (line.substr(first, last - first + 1) == ABegin) continue;
    return DataPointCellsSplit(line);
  }
  return {};
}

int AppModel_BlockRead(const std::string& ABegin, const std::string& AEnd, const std::string& ASlots) {
  TStringList text;
  text.SetText(AppModel_StdinRead());
  const std::vector<std::string> header = AppModel_HeaderCells(text, ABegin);
  std::vector<int32_t> slots;
  if (!ASlots.empty()) {
    slots = AppModel_SlotsParse(ASlots);
  } else {
    for (size_t c = 1; c < header.size(); ++c) slots.push_back(2);
  }
  TAppModelLines lines;
  size_t column = 1;
  for (const int32_t count : slots) {
    std::string name = column < header.size() ? header[column] : std::string();
    if (count > 2) name = name.substr(0, name.rfind(',') == std::string::npos ? name.size() : name.rfind(','));
    lines.Add(name, count);
    column += static_cast<size_t>(count - 1);
  }
  try {
    DataLinesSectionRead(lines.List.get(), &text, ABegin, AEnd, lines.Selector());
  } catch (const EConvertError& E) {
    throw EAppModelInput(E.Message());
  }
  std::string out = "[";
  for (int32_t i = 0; i < lines.List->CountGet(); ++i) {
    const TDataPoints* points = lines.Points[static_cast<size_t>(i)].get();
    out += i > 0 ? ",\n " : "";
    out += "{\"name\": " + kyxRig_JsonString(lines.List->ItemGet(i)->NameGet()) + ", \"points\": [";
    for (int32_t k = 0; k < points->DimensionGet(); ++k) {
      out += k > 0 ? ", [" : "[";
      for (int32_t s = 0; s < points->DataSlotsCount(); ++s) {
        out += s > 0 ? ", " : "";
        out += AppModel_JsonNumber(points->DataSlotGet(s)->Vector->ElementGet(k));
      }
      out += "]";
    }
    out += "]}";
  }
  std::cout << out << "]\n";
  return CAppModel_ExitOk;
}

struct TAppModelOptions {
  std::string Command;
  std::string Begin;
  std::string End;
  std::string Slots;
};

bool AppModel_OptionsParse(int argc, char** argv, TAppModelOptions& AOptions) {
  if (argc < 2) return false;
  AOptions.Command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string* target = arg == "--begin" ? &AOptions.Begin
                          : arg == "--end" ? &AOptions.End
                          : arg == "--slots" && AOptions.Command == "block-read" ? &AOptions.Slots
                                                                                  : nullptr;
    if (target == nullptr || !target->empty()) return false;
    *target = argv[++i];
    if (target->empty()) return false;
  }
  if (AOptions.Command == "folders") return argc == 2;
  if (AOptions.Command == "block-write" || AOptions.Command == "block-read")
    return !AOptions.Begin.empty() && !AOptions.End.empty();
  return false;
}

int AppModel_Run(const TAppModelOptions& AOptions) {
  try {
    if (AOptions.Command == "folders") return AppModel_Folders();
    if (AOptions.Command == "block-write") return AppModel_BlockWrite(AOptions.Begin, AOptions.End);
    return AppModel_BlockRead(AOptions.Begin, AOptions.End, AOptions.Slots);
  } catch (const EAppModelInput& E) {
    std::cerr << "kyx-appmodel: " << E.Message() << "\n";
    return CAppModel_ExitUsage;
  } catch (const EJsonError& E) {
    std::cerr << "kyx-appmodel: " << E.Message() << "\n";
    return CAppModel_ExitUsage;
  } catch (const std::exception& E) {
    std::cerr << "kyx-appmodel: " << E.what() << "\n";
    return CAppModel_ExitFailed;
  }
}

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) {
  using namespace kyx;
  TAppModelOptions options;
  if (!AppModel_OptionsParse(argc, argv, options)) {
    std::fputs(CAppModel_Usage, stderr);
    return CAppModel_ExitUsage;
  }
  kyxSources_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CAppModel_ExitFailed;
  if (units->InitializeUnits()) exitCode = AppModel_Run(options);
  units->FinalizeUnits();
  return exitCode;
}
