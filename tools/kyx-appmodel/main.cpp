// kyx-appmodel: the application model's folders and data-point text blocks
// from the command line.
//
//   kyx-appmodel folders
//   kyx-appmodel block-write --begin MARKER --end MARKER   < lines.json   > block.txt
//   kyx-appmodel block-read --begin MARKER --end MARKER [--slots N,N,...] < block.txt > lines.json
//   kyx-appmodel settings-dump
//   kyx-appmodel settings-set PATH=VALUE [PATH=VALUE ...]
//   kyx-appmodel profile-add NAME
//   kyx-appmodel tool-save TOOL NAME
//   kyx-appmodel tool-rename TOOL OLD NEW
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
// settings-dump loads the application settings as the program starts them
// (the profile list, the settings file, the active profile) and prints the
// stored keys of the settings file and of every profile file:
//   {"settings": {"file": "...", "values": {"Tab": "0", ...}},
//    "active": "Profile",
//    "profiles": [{"name": "Profile", "file": "...", "values": {"Version": "1.2.3", ...}}, ...]}
// The values are the files' own texts as the program reads them (quoted
// texts unquoted; without the data sections of the profile files); a
// profile without a file has no values.
//
// settings-set loads the settings the same way, sets each PATH to VALUE and
// saves as the program does on exit (the settings file, the sound cards,
// the active profile and the profile list). PATH is a dotted path of
// properties from the settings object, its stored keys
// ("Acoustics.Distance.Value") and the public parts of the settings and of
// their electronics ("Electronics.Adapter.R1", "Electronics.Recording.
// Sampling.SampleRate") alike, letter case ignored; VALUE is a number, a Boolean ("true",
// "false"), an enumeration value by name (with or without its prefix) or by
// number, a set as names joined by ",", or a text. It prints each property
// as read back after the setter ran (setters may limit values):
//   {"set": [{"path": "Tab", "value": "3"}, ...]}
//
// profile-add saves the current values as a new profile named NAME (a taken
// name gets a number), which becomes the active profile, then saves as
// settings-set does; it prints {"active": "<name>", "file": "<path>"}.
//
// tool-save and tool-rename work on the tool editor's slot of the tool whose
// identifier is TOOL (exactly; the program registers "Demo", a measuring
// tool without measurements, besides any tools of the model): tool-save
// starts a new document in the slot, names its tool NAME and saves it;
// tool-rename opens the document named OLD in the Tools folder, renames its
// tool to NEW and saves it (the document moves to the new name; a name that
// another document holds gets the first free " (n)"). Both then save as
// settings-set does, the slots' settings files included, and print
//   {"tool": "Demo", "name": "<the tool's name>", "path": "<document>",
//    "recents": ["<path>", ...]}
// with the slot's recent documents, oldest first.
//
// Exit codes: 0 done, 1 a failure (the reason on standard error), 2 a usage
// or input error (bad arguments, damaged JSON, a block whose X cell is no
// number, a settings path that names no property or a value the property
// cannot take (a number that is not finite among them), a tool identifier
// that no tool has, a document to rename that does not exist or whose name
// leads out of the Tools folder).
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "app/Sources/AcousticalDistance.h"
#include "app/Sources/Acoustics.h"
#include "app/Sources/Adapters.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/Playback.h"
#include "app/Sources/RecentOpenTools.h"
#include "app/Sources/SettingsProfiles.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolEditor.h"
#include "app/Sources/ToolMeasurement.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "tools/rig/kyxRigJson.h"
#include "tools/rig/kyxRigOptions.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"

namespace kyx {
namespace {

constexpr int CAppModel_ExitOk = 0;
constexpr int CAppModel_ExitFailed = 1;
constexpr int CAppModel_ExitUsage = 2;
constexpr int32_t CAppModel_SlotsMax = 256;

const char* const CAppModel_Usage =
    "usage: kyx-appmodel folders\n"
    "       kyx-appmodel block-write --begin MARKER --end MARKER  < lines.json\n"
    "       kyx-appmodel block-read --begin MARKER --end MARKER [--slots N,N,...]  < block.txt\n"
    "       kyx-appmodel settings-dump\n"
    "       kyx-appmodel settings-set PATH=VALUE [PATH=VALUE ...]\n"
    "       kyx-appmodel profile-add NAME\n"
    "       kyx-appmodel tool-save TOOL NAME\n"
    "       kyx-appmodel tool-rename TOOL OLD NEW\n";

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


// --- Settings and profiles ----------------------------------------------------------------

// The three data sections of a profile file, cut out before its keys are
// listed.
const char* const CAppModel_ProfileSections[][2] = {
    {"---SINE SWEEP BEGIN---", "---SINE SWEEP END---"},
    {"---ZUQ BEGIN---", "---ZUQ END---"},
    {"---MICROPHONE CALIBRATION BEGIN---", "---MICROPHONE CALIBRATION END---"},
};

// The stored keys of a plain-text file as a JSON object of texts (decoded
// as the program reads them), in the file's order; the data sections of a
// profile file left out. A missing file gives {}.
std::string AppModel_FileValuesJson(const std::string& APath, bool AProfile) {
  if (!FileExists(APath)) return "{}";
  TPlainText text;
  text.Load(APath);
  if (AProfile) {
    for (const auto& section : CAppModel_ProfileSections) {
      TStringList cut;
      SectionExtract(text.Lines(), &cut, section[0], section[1]);
    }
  }
  std::string out = "{";
  bool first = true;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) {
    const std::string& line = (*text.Lines())[i];
    std::string key, value;
    if (!TPlainText::LineSplit(line, key, value)) continue;
    out += first ? "" : ", ";
    out += kyxRig_JsonString(key) + ": " + kyxRig_JsonString(TPlainText::LineStringValue(line));
    first = false;
  }
  return out + "}";
}

// The settings as the program starts them: the entry's first use loads the
// profile list, the settings file and the active profile.
TApplicationSettings* AppModel_SettingsGet() { return ApplicationEntryGet()->Settings(); }

int AppModel_SettingsDump() {
  TApplicationSettings* settings = AppModel_SettingsGet();
  TSettingsProfiles* profiles = settings->Profiles();
  const TSettingsProfile* active = settings->ActiveProfile();
  std::string out = "{\"settings\": {\"file\": " + kyxRig_JsonString(TApplicationSettings::DataFilePathGet()) +
                    ", \"values\": " + AppModel_FileValuesJson(TApplicationSettings::DataFilePathGet(), false) +
                    "},\n \"active\": " + (active != nullptr ? kyxRig_JsonString(active->Name()) : "null") +
                    ",\n \"profiles\": [";
  for (int32_t i = 0; i < profiles->Count(); ++i) {
    const TSettingsProfile* profile = profiles->ItemGet(i);
    out += i > 0 ? ",\n  " : "\n  ";
    out += "{\"name\": " + kyxRig_JsonString(profile->Name()) + ", \"file\": " +
           kyxRig_JsonString(profile->DataFilePathGet()) +
           ", \"values\": " + AppModel_FileValuesJson(profile->DataFilePathGet(), true) + "}";
  }
  std::cout << out << "]}\n";
  return CAppModel_ExitOk;
}

// The published property of AObject named AName, letter case ignored; nullptr
// when there is none.
const TPropInfo* AppModel_PropFind(const TObject* AObject, const std::string& AName) {
  for (const TPropInfo* prop : GetPropInfos(AObject->ClassType())) {
    if (SameText(prop->Name, AName)) return prop;
  }
  return nullptr;
}

// The parts of the settings, the acoustics and the electronics that are
// public but not stored in the settings file (the active profile holds
// them): reachable by settings-set as if they were properties.
TObject* AppModel_PublicPartFind(TObject* AObject, const std::string& AName) {
  if (auto* settings = dynamic_cast<TApplicationSettings*>(AObject)) {
    if (SameText(AName, "Electronics")) return settings->Electronics();
    if (SameText(AName, "Calibration")) return settings->Calibration();
  }
  if (auto* acoustics = dynamic_cast<TAcoustics*>(AObject)) {
    if (SameText(AName, "Distance")) return acoustics->Distance();
    if (SameText(AName, "Microphone")) return acoustics->Microphone();
  }
  if (auto* electronics = dynamic_cast<TElectronics*>(AObject)) {
    if (SameText(AName, "Adapter")) return electronics->Adapter();
    if (SameText(AName, "BufferSizeDefault")) return electronics->BufferSizeDefault();
    if (SameText(AName, "Calibration")) return electronics->Calibration();
    if (SameText(AName, "SystemDelay")) return electronics->SystemDelay();
    if (SameText(AName, "Playback")) return electronics->Playback();
    if (SameText(AName, "Recording")) return electronics->Recording();
  }
  return nullptr;
}

// AText as a value of AProp's type; EAppModelInput when it is none.
Variant AppModel_ValueParse(const TPropInfo* AProp, const std::string& APath, const std::string& AText) {
  const TTypeInfo* type = AProp->PropType();
  auto refuse = [&](const char* AWhat) -> EAppModelInput {
    return EAppModelInput("\"" + AText + "\" is no " + AWhat + " for " + APath);
  };
  switch (type->Kind) {
    case tkInteger:
    case tkInt64: {
      int64_t value = 0;
      if (!kyxRig_NumberParse(AText, value)) throw refuse("whole number");
      return Variant(static_cast<long long>(value));
    }
    case tkFloat: {
      double value = 0;
      // Not-a-number and the infinities parse, but no setting can use them.
      if (!kyxRig_NumberParse(AText, value) || !std::isfinite(value)) throw refuse("finite number");
      return Variant(value);
    }
    case tkEnumeration: {
      if (type == TypeInfo<bool>()) {
        if (SameText(AText, "true") || AText == "1") return Variant(true);
        if (SameText(AText, "false") || AText == "0") return Variant(false);
        throw refuse("Boolean");
      }
      if (const int64_t named = GetEnumValue(type, AText); named >= 0) return Variant(static_cast<long long>(named));
      int32_t value = 0;
      if (TPlainText::EnumValueFind(type, AText, value)) return Variant(static_cast<long long>(value));
      throw refuse("value of the enumeration");
    }
    case tkSet:
      try {
        return Variant(static_cast<long long>(StringToSet(type, AText)));
      } catch (const Exception&) {
        throw refuse("set");
      }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      return Variant(AText);
    default:
      throw EAppModelInput(APath + " holds an object or a value that cannot be given as text");
  }
}

// Sets one "PATH=VALUE" of the settings; the property's value read back.
std::string AppModel_SettingSet(TApplicationSettings* ASettings, const std::string& AAssignment) {
  const size_t equals = AAssignment.find('=');
  if (equals == std::string::npos || equals == 0) throw EAppModelInput("\"" + AAssignment + "\" is no PATH=VALUE");
  const std::string path = AAssignment.substr(0, equals);
  const std::string text = AAssignment.substr(equals + 1);
  std::vector<std::string> names;
  {
    std::stringstream in(path);
    for (std::string part; std::getline(in, part, '.');) names.push_back(part);
  }
  if (path.back() == '.') names.push_back(std::string());
  TObject* object = ASettings;
  std::string walked;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    walked += (i > 0 ? "." : "") + names[i];
    const TPropInfo* prop = AppModel_PropFind(object, names[i]);
    TObject* next = nullptr;
    if (prop != nullptr && prop->PropType()->Kind == tkClass && prop->HasGetter())
      next = GetObjectProp(object, prop);
    else if (prop == nullptr)
      next = AppModel_PublicPartFind(object, names[i]);
    if (next == nullptr) throw EAppModelInput(walked + " names no part of the settings");
    object = next;
  }
  const TPropInfo* prop = AppModel_PropFind(object, names.back());
  if (prop == nullptr) throw EAppModelInput(path + " names no property of the settings");
  if (!prop->HasSetter()) throw EAppModelInput(path + " cannot be set");
  try {
    SetPropValue(object, prop, AppModel_ValueParse(prop, path, text));
  } catch (const EAppModelInput&) {
    throw;
  } catch (const EPropertyConvertError& E) {
    throw EAppModelInput(path + ": " + E.Message());
  } catch (const ERangeError& E) {
    throw EAppModelInput(path + ": " + E.Message());
  }
  return VarToStr(GetPropValue(object, prop, true));
}

int AppModel_SettingsSet(const std::vector<std::string>& AAssignments) {
  TApplicationSettings* settings = AppModel_SettingsGet();
  std::string out = "{\"set\": [";
  for (size_t i = 0; i < AAssignments.size(); ++i) {
    const std::string value = AppModel_SettingSet(settings, AAssignments[i]);
    out += (i > 0 ? ", " : "") + std::string("{\"path\": ") +
           kyxRig_JsonString(AAssignments[i].substr(0, AAssignments[i].find('='))) +
           ", \"value\": " + kyxRig_JsonString(value) + "}";
  }
  ApplicationEntryGet()->Save();
  std::cout << out << "]}\n";
  return CAppModel_ExitOk;
}

int AppModel_ProfileAdd(const std::string& AName) {
  TApplicationSettings* settings = AppModel_SettingsGet();
  settings->SaveAsProfile(AName);
  ApplicationEntryGet()->Save();
  const TSettingsProfile* active = settings->ActiveProfile();
  if (active == nullptr) throw Exception("No profile is active");
  std::cout << "{\"active\": " << kyxRig_JsonString(active->Name())
            << ", \"file\": " << kyxRig_JsonString(active->DataFilePathGet()) << "}\n";
  return CAppModel_ExitOk;
}

// --- Tool documents -----------------------------------------------------------------------

std::string SAppModelDemoName = "Demo";

class TDataLine_AppModelDemo : public TDataLine_Measurement {
  KYX_DECLARE_CLASS(TDataLine_AppModelDemo, TDataLine_Measurement)
public:
  using TDataLine_Measurement::TDataLine_Measurement;
};
KYX_IMPLEMENT_CLASS(TDataLine_AppModelDemo) { DataLinesFactoryDescribe(b); }

// The demonstration tool: a measuring tool that measures nothing.
class TToolAppModelDemo : public TToolMeasurement {
  KYX_DECLARE_CLASS(TToolAppModelDemo, TToolMeasurement)
public:
  using TToolMeasurement::TToolMeasurement;
};
KYX_IMPLEMENT_CLASS(TToolAppModelDemo) {
  ToolFactoryDescribe(b);
  ToolMeasurementClassDescribe<TTool_Settings, TDataLine_AppModelDemo>(b);
}

// The editor's slot of the tool ATool, selected.
TToolEditorSlot* AppModel_SlotGet(const std::string& ATool) {
  TToolClass toolClass = nullptr;
  if (!ToolRegistrationsGet()->FindClass(ATool, toolClass)) throw EAppModelInput("no tool has the identifier " + ATool);
  TToolEditor* editor = ApplicationEntryGet()->Editor();
  editor->LastToolSet(ATool);
  return editor->Slots()->ItemGet(toolClass);
}

// Saves the model as on exit, then prints the slot.
int AppModel_SlotPrint(const std::string& ATool, TToolEditorSlot* ASlot) {
  ApplicationEntryGet()->Save();
  std::string out = "{\"tool\": " + kyxRig_JsonString(ATool) + ", \"name\": " +
                    kyxRig_JsonString(ASlot->Tool()->Name()) + ", \"path\": " + kyxRig_JsonString(ASlot->Path()) +
                    ",\n \"recents\": [";
  const TRecentOpenTools* recents = ASlot->Settings()->Recents();
  for (int32_t i = 0; i < recents->Count(); ++i)
    out += (i > 0 ? ", " : "") + kyxRig_JsonString(recents->ItemGet(i)->Path());
  std::cout << out << "]}\n";
  return CAppModel_ExitOk;
}

int AppModel_ToolSave(const std::string& ATool, const std::string& AName) {
  TToolEditorSlot* slot = AppModel_SlotGet(ATool);
  slot->New();
  slot->Tool()->NameSet(AName);
  slot->Save();
  return AppModel_SlotPrint(ATool, slot);
}

int AppModel_ToolRename(const std::string& ATool, const std::string& AOld, const std::string& ANew) {
  // OLD names a document in the Tools folder: a name that leads elsewhere
  // ("../x") would let the save that follows delete a file outside it.
  if (AOld.empty() || AOld == "." || AOld == ".." ||
      FileNameSanitize(AOld, static_cast<uint16_t>(std::min<size_t>(AOld.size(), UINT16_MAX))) != AOld)
    throw EAppModelInput("\"" + AOld + "\" names no document of the Tools folder");
  TToolEditorSlot* slot = AppModel_SlotGet(ATool);
  const std::string path =
      ToolsFolderGet() + AOld + ToolRegistrationsGet()->ItemByClassGet(slot->ToolClass())->FileExt;
  if (!FileExists(path)) throw EAppModelInput("no document " + path);
  slot->Open(path);
  slot->Tool()->NameSet(ANew);
  slot->Save();
  return AppModel_SlotPrint(ATool, slot);
}

struct TAppModelOptions {
  std::string Command;
  std::string Begin;
  std::string End;
  std::string Slots;
  // The words after the command of the model's commands.
  std::vector<std::string> Words;
};

bool AppModel_OptionsParse(int argc, char** argv, TAppModelOptions& AOptions) {
  if (argc < 2) return false;
  AOptions.Command = argv[1];
  for (int i = 2; i < argc; ++i) AOptions.Words.push_back(argv[i]);
  if (AOptions.Command == "settings-dump") return argc == 2;
  if (AOptions.Command == "settings-set") return argc >= 3;
  if (AOptions.Command == "profile-add") return argc == 3 && !AOptions.Words[0].empty();
  if (AOptions.Command == "tool-save") return argc == 4;
  if (AOptions.Command == "tool-rename") return argc == 5;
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
    // The demonstration tool joins the registered tools before the editor
    // makes its slots.
    TToolMeasurement::RegistrationAdd(TToolAppModelDemo::StaticClass(), "Demo", &SAppModelDemoName);
    if (AOptions.Command == "folders") return AppModel_Folders();
    if (AOptions.Command == "block-write") return AppModel_BlockWrite(AOptions.Begin, AOptions.End);
    if (AOptions.Command == "settings-dump") return AppModel_SettingsDump();
    if (AOptions.Command == "settings-set") return AppModel_SettingsSet(AOptions.Words);
    if (AOptions.Command == "profile-add") return AppModel_ProfileAdd(AOptions.Words[0]);
    if (AOptions.Command == "tool-save") return AppModel_ToolSave(AOptions.Words[0], AOptions.Words[1]);
    if (AOptions.Command == "tool-rename")
      return AppModel_ToolRename(AOptions.Words[0], AOptions.Words[1], AOptions.Words[2]);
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
