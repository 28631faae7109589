/*
 * Holds curves as lists of lines: a list holds lines, a line owns its points, and the points keep
 * one vector of doubles per slot, all of one length. Values arrive from vectors, from text or by
 * assignment, and each of these paths ends in SlotsChanged, which stamps the slots and has the
 * owning line refresh IsEmpty. A line without an explicit name gets one from its list, built from
 * the parts in which the lines differ, so AutoNameRefresh has to run after such parts change.
 * Lines and points are created through factories registered per class, and a registry of shortcuts
 * lets a stored list name the class of its items.
 */
#include "app/Sources/DataLines.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxWideStringUtils.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Clipboard.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

std::string SDataLinesCaption = "Data lines";
std::string SDataLinesCount_None = "<no lines>";
std::string SDataLinesCount_One = "%d line";
std::string SDataLinesCount_Few = "%d lines";
std::string SDataLinesCount_Many = "%d lines";

namespace {

// At least one digit stands on either side of the decimal point, further decimals only where
// needed: 5 gives 5.0.
const char* const CValueMask = "#0.0#########";

// --- Owner factories of line and points classes

struct TDataLinesFactories {
  std::mutex Lock;
  std::unordered_map<TClass, detail::TDataLinesOwnedFactory> Items;
};

TDataLinesFactories& DataLinesFactories() {
  static TDataLinesFactories factories;
  return factories;
}

// Looks up the factory of exactly AClass and does not fall back to an ancestor's, so a derived
// class needs its own registration. The check against ABaseClass is what makes the static_cast in
// the CreateOf methods valid.
TkyxRTTI_Object_Default* DataLinesOwnedCreate(TClass AClass, TClass ABaseClass, TkyxPersistent* AOwner) {
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(ABaseClass));
  detail::TDataLinesOwnedFactory factory;
  {
    // The factory is copied under the lock and called after its release, so a constructor that
    // itself creates another line or points object does not lock the same mutex twice.
    TDataLinesFactories& factories = DataLinesFactories();
    std::lock_guard<std::mutex> lock(factories.Lock);
    auto it = factories.Items.find(AClass);
    if (it != factories.Items.end()) factory = it->second;
  }
  if (!factory) {
    const std::string message = AClass->Name() + " cannot be created with an owner: its class description "
                                                 "does not call DataLinesFactoryDescribe";
    AssertFailed(message.c_str(), __FILE__, __LINE__);
  }
  return factory(AOwner);
}

// --- The process-wide registry

TDataLineRegistrations* GDataLineRegistrations = nullptr;

void DataLinesInitialize() {
  ModuleTextsRegister({
      {"SDataLinesCaption", &SDataLinesCaption},
      {"SDataLinesCount_None", &SDataLinesCount_None},
      {"SDataLinesCount_One", &SDataLinesCount_One},
      {"SDataLinesCount_Few", &SDataLinesCount_Few, "used for Cirilic numbers ended by 2,3,4"},
      {"SDataLinesCount_Many", &SDataLinesCount_Many},
  });
}

void DataLinesFinalize() {
  delete GDataLineRegistrations;
  // With the pointer reset, a later DataLineRegistrationsGet builds a new, empty registry instead
  // of returning the deleted one.
  GDataLineRegistrations = nullptr;
}

}  // namespace

namespace detail {

void DataLinesOwnedFactoryRegister(TClass AClass, TDataLinesOwnedFactory AFactory) {
  KYX_ASSERT(AClass != nullptr && AFactory);
  TDataLinesFactories& factories = DataLinesFactories();
  std::lock_guard<std::mutex> lock(factories.Lock);
  // A second registration of the same class replaces the earlier factory.
  factories.Items[AClass] = std::move(AFactory);
}

}  // namespace detail

// --- Cells ------------------------------------------------------------------------------

std::string DataPointValueToText(double AValue) {
  // Non-finite values are written as words. DataPointValueFromText refuses them, so after a round
  // trip through the text they come back as 0.
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue > 0 ? "INF" : "-INF";
  return TPlainText::FloatTextExact(AValue, FormatFloat(CValueMask, AValue, TFormatSettings::Invariant()));
}

// AValue is written only on success. AsStringSet relies on this: its preset 0 survives a cell that
// cannot be read.
bool DataPointValueFromText(std::string_view AText, double& AValue) {
  double value;
  if (!TryStrToFloat(AText, value, TFormatSettings::Invariant())) return false;
  if (!std::isfinite(value)) return false;
  AValue = value;
  return true;
}

std::string DataPointCellsJoin(const std::vector<std::string>& ACells) {
  // A single empty cell would otherwise join to an empty row, which DataPointCellsSplit reads as
  // no cell at all.
  if (ACells.size() == 1 && ACells[0].empty()) return "\"\"";
  std::string row;
  for (size_t i = 0; i < ACells.size(); ++i) {
    if (i > 0) row += '\t';
    const std::string& cell = ACells[i];
    // Quotes are added only around a cell that holds a TAB or a quote, and quotes inside it are
    // doubled: a"b becomes "a""b".
    if (cell.find_first_of("\t\"") == std::string::npos) {
      row += cell;
      continue;
    }
    row += '"';
    for (char c : cell) {
      if (c == '"') row += '"';
      row += c;
    }
    row += '"';
  }
  return row;
}

std::vector<std::string> DataPointCellsSplit(std::string_view ARow) {
  std::vector<std::string> cells;
  if (ARow.empty()) return cells;
  size_t i = 0;
  // Each pass reads one cell from position i and leaves i on the TAB behind it or at the end of
  // the row.
  while (true) {
    std::string cell;
    if (i < ARow.size() && ARow[i] == '"') {
      ++i;
      // Inside the quotes a TAB is ordinary text. When the closing quote is absent, the cell runs
      // to the end of the row.
      while (i < ARow.size()) {
        if (ARow[i] == '"') {
          // Two quotes in a row stand for one quote of the text; a single one closes the quoted
          // part.
          if (i + 1 < ARow.size() && ARow[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += ARow[i++];
      }
      // Whatever follows the closing quote up to the TAB belongs to the cell.
      while (i < ARow.size() && ARow[i] != '\t') cell += ARow[i++];
    } else {
      const size_t tab = ARow.find('\t', i);
      const size_t end = tab == std::string_view::npos ? ARow.size() : tab;
      cell.assign(ARow.substr(i, end - i));
      i = end;
    }
    cells.push_back(std::move(cell));
    if (i >= ARow.size()) break;
    ++i;  // the TAB
    // A TAB at the very end still announces another cell: the text a followed by a TAB gives two
    // cells, a and an empty one.
    if (i == ARow.size()) {
      cells.emplace_back();
      break;
    }
  }
  return cells;
}

// --- TDataPoints -----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataPoints) {
  b.Prop("Changed", &TDataPoints::ChangedGet, &TDataPoints::ChangedSet).Stored(false);
  // Registers the factory that CreateOf looks up. A derived points class has to make this call in
  // its own description, as factories are not inherited.
  DataLinesFactoryDescribe(b);
}

TDataPoints::TDataPoints(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TDataPoints::~TDataPoints() { DataSlotsFree(); }

// The slots are created here and not in the constructor because their number comes from a method
// that derived classes override, and a base constructor would reach the base version.
void TDataPoints::AfterConstruction() {
  TkyxRTTI_Object_Default::AfterConstruction();
  TkyxPropertyChangeNotifications* changes = PropertyChangeNotifications();
  // Creating the slots announces DataSlots, which is held back while the object is still being set
  // up. Lock and Unlock must stay paired, hence the Unlock on the failing path as well.
  changes->Lock();
  try {
    DataSlotsCreate(0);
  } catch (...) {
    changes->Unlock();
    throw;
  }
  changes->Unlock();
}

TDataPoints* TDataPoints::CreateOf(TDataPointsClass AClass, TkyxPersistent* AOwner) {
  return static_cast<TDataPoints*>(DataLinesOwnedCreate(AClass, StaticClass(), AOwner));
}

// Copies values, not vectors. The two objects may differ in class but must have the same number of
// slots, and slots are matched by position.
void TDataPoints::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TDataPoints*>(ADest);
  KYX_ASSERT(dest != nullptr);
  KYX_ASSERT(dest->DataSlotsCount() == DataSlotsCount());
  if (dest == this) {
    // Assigning to itself has nothing to copy but still announces a change, like any other
    // assignment.
    SlotsChanged();
    return;
  }
  const int32_t dimension = DimensionGet();
  // Has to come before the copy: it gives the destination buffers of the right length, and new
  // ones of its own when it held vectors taken over by Update.
  dest->DimensionSet(dimension);
  if (dimension > 0) {
    for (size_t i = 0; i < FDataSlots.size(); ++i)
      FDataSlots[i]->Vector->ElementsCopy(0, dimension, dest->FDataSlots[i]->Buffer->PDataGet());
  }
  dest->SlotsChanged();
}

std::string TDataPoints::DataSlotNameGet(int32_t AIndex) const {
  KYX_ASSERT(AIndex >= 0 && AIndex < DataSlotsCount());
  return std::string();
}

int32_t TDataPoints::DataSlotsCountGet() const { return 2; }

double TDataPoints::ValueGetDefault(int32_t /*ASlotIndex*/) const { return 0; }

TDataSlot* TDataPoints::DataSlotGet(int32_t AIndex) const {
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FDataSlots.size())
    throw EArgumentOutOfRangeException(Format("Data slot index %d is out of range", {AIndex}));
  return FDataSlots[static_cast<size_t>(AIndex)];
}

// Slots are compared by address. A slot of some other points object is an ordinary answer here,
// false with AName untouched, whereas DataSlotNameOf treats it as a failed assertion.
bool TDataPoints::DataSlotNameFind(const TDataSlot* ASlot, std::string& AName) const {
  auto it = std::find(FDataSlots.begin(), FDataSlots.end(), ASlot);
  if (it == FDataSlots.end()) return false;
  AName = DataSlotNameGet(static_cast<int32_t>(it - FDataSlots.begin()));
  return true;
}

std::string TDataPoints::DataSlotNameOf(const TDataSlot* ASlot) const {
  auto it = std::find(FDataSlots.begin(), FDataSlots.end(), ASlot);
  KYX_ASSERT(it != FDataSlots.end());
  return DataSlotNameGet(static_cast<int32_t>(it - FDataSlots.begin()));
}

// Returns the first element within 0.001 Hz of the frequency, so 1000.0005 finds 1000. There is no
// "not found" result: the caller must know that the frequency is in the slot, otherwise the
// assertion fails.
int32_t TDataPoints::FrequencySlot_FrequecyIndexGet(const TDataSlot* ASlot, double AFrequency__Hz) const {
  KYX_ASSERT(ASlot != nullptr);
  const IRef<IkyxVectorOfDouble>& vector = ASlot->Vector;
  const int32_t count = vector->DimentionGet();
  for (int32_t i = 0; i < count; ++i)
    if (std::fabs(vector->ElementGet(i) - AFrequency__Hz) <= 0.001) return i;
  KYX_ASSERT_MSG(false, "Frequency not found in the data slot");
}

void TDataPoints::SlotsChanged() {
  // Read once before the loop, so that the slots touched by one change carry the same tick.
  const int64_t tick = TkyxTimeCounter_PerformanceCounter::ClassRef()->QueryTickCount();
  for (TDataSlot* slot : FDataSlots) slot->Updated(tick);
  ChangedSet(true);
}

// Takes over the given vectors themselves instead of copying their values, which is the difference
// from TDataLine::Init. There must be one vector per slot, none of them null, and all of the same
// length.
void TDataPoints::Update(const std::vector<IRef<IkyxVectorOfDouble>>& AVectors) {
  KYX_ASSERT(static_cast<int32_t>(AVectors.size()) == DataSlotsCount());
  KYX_ASSERT(!AVectors.empty() && AVectors[0]);
  const int32_t dimension = AVectors[0]->DimentionGet();
  for (const IRef<IkyxVectorOfDouble>& vector : AVectors)
    KYX_ASSERT(vector && vector->DimentionGet() == dimension);
  // The new slots are complete before the old ones are freed, so a failure here leaves the points
  // as they were.
  std::vector<TDataSlot*> slots;
  slots.reserve(AVectors.size());
  try {
    for (const IRef<IkyxVectorOfDouble>& vector : AVectors) slots.push_back(TDataSlot::CreateExisting(vector));
  } catch (...) {
    for (TDataSlot* slot : slots) delete slot;
    throw;
  }
  DataSlotsFree();
  FDataSlots = std::move(slots);
  // Set after DataSlotsFree, which clears the mark. It makes the next DimensionSet create new
  // slots even for an unchanged length, so that later writes by AssignTo, Init or AsStringSet do
  // not land in the caller's vectors.
  FDataSlotsShared = true;
  SlotsChanged();
}

// Produces a header row with the slot names and then one row per point, each ended by CR LF: three
// points give four lines. AsStringSet reads the same layout.
std::string TDataPoints::AsStringGet() const {
  const int32_t slotCount = static_cast<int32_t>(FDataSlots.size());
  const int32_t dimension = DimensionGet();
  std::vector<std::string> cells(static_cast<size_t>(slotCount));
  for (int32_t i = 0; i < slotCount; ++i) cells[static_cast<size_t>(i)] = DataSlotNameGet(i);
  std::string text = DataPointCellsJoin(cells);
  text += "\r\n";
  std::vector<const double*> values;
  // The pointers in values lead into these arrays, so the arrays have to live until the last row
  // is written.
  std::vector<std::vector<double>> copies(static_cast<size_t>(slotCount));
  for (int32_t i = 0; i < slotCount; ++i) {
    copies[static_cast<size_t>(i)] = FDataSlots[static_cast<size_t>(i)]->Vector->ToArray();
    values.push_back(copies[static_cast<size_t>(i)].data());
  }
  for (int32_t k = 0; k < dimension; ++k) {
    for (int32_t i = 0; i < slotCount; ++i)
      cells[static_cast<size_t>(i)] = DataPointValueToText(values[static_cast<size_t>(i)][k]);
    text += DataPointCellsJoin(cells);
    text += "\r\n";
  }
  return text;
}

void TDataPoints::AsStringSet(const std::string& AValue) {
  // Lines end at CR LF, LF or CR; a break at the very end starts no line.
  TStringList lines;
  lines.SetText(AValue);
  // The first line is the header; a text without lines holds no point.
  const int32_t dimension = lines.Count() == 0 ? 0 : lines.Count() - 1;
  // Must precede the collecting of the buffer pointers below, because it may replace the slots and
  // would leave pointers taken earlier dangling.
  DimensionSet(dimension);
  const size_t slotCount = FDataSlots.size();
  std::vector<double*> targets(slotCount);
  for (size_t i = 0; i < slotCount; ++i) targets[i] = dimension > 0 ? FDataSlots[i]->Buffer->PDataGet() : nullptr;
  for (int32_t k = 0; k < dimension; ++k) {
    // The + 1 skips the header. Its names are not compared with the slots: cells go to slots by
    // position, and surplus cells are ignored.
    const std::vector<std::string> cells = DataPointCellsSplit(lines.Strings(k + 1));
    for (size_t i = 0; i < slotCount; ++i) {
      // A row short of cells, and a cell that is no finite number, give 0.
      double value = 0;
      if (i < cells.size()) DataPointValueFromText(cells[i], value);
      targets[i][k] = value;
    }
  }
  SlotsChanged();
}

// The first slot speaks for all of them, as slots are created, or checked by Update, with one
// common length.
int32_t TDataPoints::DimensionGet() const { return FDataSlots.empty() ? 0 : FDataSlots[0]->Dimention(); }

void TDataPoints::DimensionSet(int32_t AValue) {
  KYX_ASSERT(AValue >= 0);
  // Existing slots stay, with their values, only when they are the object's own and both their
  // length and their number fit. In any other case the values are dropped: going from 3 to 4
  // points does not keep the first three but starts over with the default values.
  if (!FDataSlotsShared && AValue == DimensionGet() && static_cast<int32_t>(FDataSlots.size()) == DataSlotsCount())
    return;
  DataSlotsCreate(AValue);
}

void TDataPoints::ChangedSet(bool AValue) {
  if (AValue) {
    // The line's IsEmpty is brought up to date before Changed is announced, so listeners find the
    // two in agreement. A false AValue only announces.
    if (TDataLine* line = OwnerGet()) line->IsEmptySet(FDataSlots.empty() || DimensionGet() == 0);
  }
  PropertyChanged("Changed");
}

// Gives nullptr when the owner is not a line; points can exist without one, which is why callers
// test the result.
TDataLine* TDataPoints::OwnerGet() const { return dynamic_cast<TDataLine*>(Owner()); }

void TDataPoints::DataSlotsCreate(int32_t ADimension) {
  DataSlotsFree();
  const int32_t count = DataSlotsCount();
  for (int32_t i = 0; i < count; ++i) {
    TDataSlot* slot = Create<TDataSlot>(ADimension);
    // Entered in the list at once, so that slots already made are still owned and get freed if
    // creating a later one fails.
    FDataSlots.push_back(slot);
    if (ADimension > 0) {
      const double value = ValueGetDefault(i);
      // Only a default other than 0 is written; for 0 the new slot stays as it was created.
      if (value != 0) std::fill_n(slot->Buffer->PDataGet(), ADimension, value);
    }
  }
  if (TDataLine* line = OwnerGet()) line->IsEmptySet(!(ADimension > 0 && !FDataSlots.empty()));
  PropertyChanged("DataSlots");
}

void TDataPoints::DataSlotsFree() {
  // The member is emptied before the first slot is deleted, so anything reached from a slot's
  // destructor sees no half-deleted list. Slots go in the reverse order of their creation.
  std::vector<TDataSlot*> slots = std::move(FDataSlots);
  FDataSlots.clear();
  FDataSlotsShared = false;
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) delete *it;
}

// --- TDataPoints_FrequencyMagnitudePhase ---------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataPoints_FrequencyMagnitudePhase) { DataLinesFactoryDescribe(b); }

std::string TDataPoints_FrequencyMagnitudePhase::DataSlotNameGet(int32_t AIndex) const {
  switch (AIndex) {
    case 0:
      return "Frequency";
    case 1:
      return "Magnitude";
    case 2:
      return "Phase";
    default:
      // An index outside 0 to 2 ends in the base method, whose assertion rejects it.
      return inherited::DataSlotNameGet(AIndex);
  }
}

int32_t TDataPoints_FrequencyMagnitudePhase::DataSlotsCountGet() const { return 3; }

// --- TDataLine_AutoName ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataLine_AutoName) {}

// The two lists run in parallel: the value of the ID at index i stands at index i of FValues.
// Entries therefore have to be added to both together.
TDataLine_AutoName::TDataLine_AutoName(TkyxPersistent* AOwner)
    : TkyxRTTI_Object_Default(AOwner), FIDs(new TStringList()), FValues(new TStringList()) {
  // IDs differing only in letter case are one entry.
  FIDs->SetCaseSensitive(false);
}

TDataLine_AutoName::~TDataLine_AutoName() {
  delete FValues;
  delete FIDs;
}

bool TDataLine_AutoName::Find(const std::string& AID, int32_t& AIndex) const {
  AIndex = FIDs->IndexOf(AID);
  return AIndex >= 0;
}

// An unknown ID and an ID with an empty value look the same to the caller. AutoNameRefresh makes
// use of this: a line that lacks an ID differs from one that has a value for it.
std::string TDataLine_AutoName::ValueGet(const std::string& AID) const {
  int32_t index;
  return Find(AID, index) ? FValues->Strings(index) : std::string();
}

// A known ID keeps its place when its value changes, so the order of the parts in a name is that
// in which the IDs were first set.
void TDataLine_AutoName::ValueSet(const std::string& AID, const std::string& AValue) {
  int32_t index;
  if (Find(AID, index)) {
    FValues->SetStrings(index, AValue);
    return;
  }
  FIDs->Add(AID);
  FValues->Add(AValue);
}

// Walks AIDs, or the table's own IDs when it is nullptr, in their order and joins the values that
// are not empty: Left, an empty value and 48 kHz give "Left, 48 kHz".
std::string TDataLine_AutoName::TextGet(const TStrings* AIDs) const {
  const TStrings* ids = AIDs != nullptr ? AIDs : FIDs;
  std::string text;
  bool first = true;
  for (int32_t i = 0; i < ids->Count(); ++i) {
    const std::string value = ValueGet(ids->Strings(i));
    if (value.empty()) continue;
    if (!first) text += ", ";
    text += value;
    first = false;
  }
  return WideTrim(text);
}

int32_t TDataLine_AutoName::CountGet() const { return FIDs->Count(); }

std::string TDataLine_AutoName::IDGet(int32_t AIndex) const { return FIDs->Strings(AIndex); }

// --- TDataLine -------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataLine) {
  b.Prop("Color", &TDataLine::ColorGet, &TDataLine::ColorSet).Default(0);
  b.Prop("DataPoints", &TDataLine::DataPointsGet);
  // Read-only for the storages: the points keep it, and a load must not
  // overwrite it with the default of a key that is never written.
  b.Prop("IsEmpty", &TDataLine::IsEmptyGet).Default(false).Stored(false);
  b.Prop("Name", &TDataLine::NameGet, &TDataLine::NameSet).Stored(&TDataLine::IsNameStored);
  b.Prop("TimeStamp", &TDataLine::TimeStampGet, &TDataLine::TimeStampSet);
  b.Prop("Visible", &TDataLine::VisibleGet, &TDataLine::VisibleSet).Default(true);
  b.Prop("_CPUStats", &TDataLine::_CPUStatsGet, &TDataLine::_CPUStatsSet);
  DataLinesFactoryDescribe(b);
}

TDataLine::TDataLine(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TDataLine::~TDataLine() {
  delete FDataPoints;
  FDataPoints = nullptr;
  delete FAutoName;
  FAutoName = nullptr;
}

TDataLine* TDataLine::CreateOf(TDataLineClass AClass, TkyxPersistent* AOwner) {
  return static_cast<TDataLine*>(DataLinesOwnedCreate(AClass, StaticClass(), AOwner));
}

void TDataLine::AssignTo(TPersistent* ADest) {
  TkyxRTTI_Object_Default::AssignTo(ADest);
  // The points are assigned on their own after the inherited part, and are created on either side
  // if they do not exist yet. Both lines need the same number of slots, or the assertion in
  // TDataPoints::AssignTo fails.
  if (auto* dest = dynamic_cast<TDataLine*>(ADest)) dest->DataPointsGet()->Assign(DataPointsGet());
}

void TDataLine::DefaultsDefine() {
  TkyxRTTI_Object_Default::DefaultsDefine();
  // These two properties get no default in the class description above, so it is set here under
  // the same names.
  DefaultSet("TimeStamp", Variant(0.0));
  DefaultSet("_CPUStats", Variant(std::string()));
}

// A derived line returns its own points class here. The answer is used once, when DataPointsGet
// first creates the points, and that class must have a registered factory.
TDataPointsClass TDataLine::DataPointsClassGet() const { return TDataPoints::StaticClass(); }

// Derived lines enter their name parts here. Without an override the table stays empty and the
// default name is a number such as #1. The table is not cleared between two calls, so a part that
// no longer applies has to be set to an empty value.
void TDataLine::AutoNameFill(TDataLine_AutoName* /*AAutoName*/) {}

std::string TDataLine::NameDefaultGet() const {
  TDataLines* list = OwnerGet();
  // Having a list as owner is not enough: a line made by TDataLines::New is owned before it is
  // added, and until then it has no position to build a name from.
  if (list == nullptr || list->IndexOf(const_cast<TDataLine*>(this)) < 0) return std::string();
  return list->AutoNameOf(this);
}

std::string TDataLine::NameGet() const { return FName.empty() ? NameDefaultGet() : FName; }

void TDataLine::NameSet(const std::string& AValue) {
  std::string name = WideCopy(AValue, 1, CNameLengthMax);
  // Setting the name that the line shows by default clears the explicit one, so the line keeps
  // following its list. With the default #2, setting "#2" stores nothing, and the name can still
  // become #1 after the first line is removed. The text is cut to its maximum length before the
  // comparison.
  if (name == NameDefaultGet()) name.clear();
  PropertyUpdate("Name", FName, name);
}

std::string TDataLine::DataSlotNameOf(const TDataSlot* ASlot) const { return DataPointsGet()->DataSlotNameOf(ASlot); }

// Copies the values into the line's own slots, so the caller's vectors stay independent of the
// line. The assertions run first: a wrong number of vectors, a null one or unequal lengths leave
// the points untouched.
void TDataLine::Init(const std::vector<IRef<IkyxVectorOfDouble>>& AVectors) {
  TDataPoints* points = DataPointsGet();
  KYX_ASSERT(static_cast<int32_t>(AVectors.size()) == points->DataSlotsCount());
  KYX_ASSERT(!AVectors.empty() && AVectors[0]);
  const int32_t dimension = AVectors[0]->DimentionGet();
  for (const IRef<IkyxVectorOfDouble>& vector : AVectors)
    KYX_ASSERT(vector && vector->DimentionGet() == dimension);
  // Also replaces slots that an earlier Update took over, so the copy below does not write into
  // someone else's vectors.
  points->DimensionSet(dimension);
  if (dimension > 0) {
    for (size_t i = 0; i < AVectors.size(); ++i)
      AVectors[i]->ElementsCopy(0, dimension, points->DataSlots()[i]->Buffer->PDataGet());
  }
  points->SlotsChanged();
}

// The vector is given a readable name for use in expressions: a class TDataLine_Abc, a line named
// Left and the slot Magnitude give "Abc::Left-Magnitude". An index outside the slots raises before
// any name is built.
TkyxMath::tDouble::tVector TDataLine::SlotGet(int32_t AIndex) const {
  TDataPoints* points = DataPointsGet();
  TDataSlot* slot = points->DataSlotGet(AIndex);
  static const std::string cPrefix = "TDataLine";
  std::string type = ClassName();
  // The prefix is removed only when something follows it; a plain TDataLine keeps its full name.
  if (type.size() > cPrefix.size() && type.compare(0, cPrefix.size(), cPrefix) == 0) type.erase(0, cPrefix.size());
  if (type.size() > 1 && type[0] == '_') type.erase(0, 1);
  const std::string name = Format("%s::%s-%s", {type, NameGet(), points->DataSlotNameGet(AIndex)});
  return TkyxMath::tDouble::tVector(TkyxExpression_VectorOfDouble::Assign(name, slot->Vector));
}

void TDataLine::CopyToClipboard() const { ClipboardTextSet(AsStringGet()); }

// The points are made on first use, not in the constructor, where the virtual DataPointsClassGet
// would not yet reach a derived class. The line becomes their owner, which is how they find it to
// update IsEmpty.
TDataPoints* TDataLine::DataPointsGet() const {
  if (FDataPoints == nullptr)
    FDataPoints = TDataPoints::CreateOf(DataPointsClassGet(), const_cast<TDataLine*>(this));
  return FDataPoints;
}

TDataLine_AutoName* TDataLine::AutoNameGet() const {
  if (FAutoName == nullptr) FAutoName = Create<TDataLine_AutoName>(const_cast<TDataLine*>(this));
  return FAutoName;
}

void TDataLine::ColorSet(TColor AValue) { PropertyUpdate("Color", FColor, AValue); }

void TDataLine::IsEmptySet(bool AValue) { PropertyUpdate("IsEmpty", FIsEmpty, AValue); }

void TDataLine::TimeStampSet(TDateTime AValue) { PropertyUpdate("TimeStamp", FTimeStamp.Value, AValue.Value); }

void TDataLine::VisibleSet(bool AValue) { PropertyUpdate("Visible", FVisible, AValue); }

void TDataLine::_CPUStatsSet(const std::string& AValue) { PropertyUpdate("_CPUStats", F_CPUStats, AValue); }

bool TDataLine::IsNameStored() const {
  // Without an explicit name the line shows its default: nothing to store,
  // and no need to build the default name (every line's parts) to see it.
  if (FName.empty()) return false;
  // An explicit name can come to equal the default after it was set, because the default changes
  // with the other lines. It is then not stored either.
  return FName != NameDefaultGet();
}

TDataLines* TDataLine::OwnerGet() const { return dynamic_cast<TDataLines*>(Owner()); }

std::string TDataLine::AsStringGet() const { return DataPointsGet()->AsStringGet(); }

void TDataLine::AsStringSet(const std::string& AValue) { DataPointsGet()->AsStringSet(AValue); }

// --- TDataLines ------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataLines) {
  b.Prop("Caption", &TDataLines::CaptionGet).Stored(false);
  // Types is read before Items: the item factory needs the shortcuts.
  b.Prop("Types", &TDataLines::TypesGet, &TDataLines::TypesSet).Stored(&TDataLines::IsTypesStored);
  b.Prop("Items", &TDataLines::Items);
}

TDataLines::TDataLines(TkyxPersistent* AOwner, TDataLineClass AItemClass,
                       std::vector<TDataLineClass> AItemClassesAlternative)
    : TkyxRTTI_Object_Default(AOwner),
      // The class is checked before anything is allocated: a failed check
      // leaves nothing behind.
      FAutoName_UniqueIDs([AItemClass] {
        KYX_ASSERT(AItemClass != nullptr);
        return new TStringList();
      }()),
      FItemClass(AItemClass),
      FItemClassesAlternative(std::move(AItemClassesAlternative)),
      FItemTypes(new TStringList()) {
  FAutoName_UniqueIDs->SetCaseSensitive(false);
  // The item list calls ItemCreate whenever it has to make a line itself. That method reads the
  // item classes and the shortcut list, which are set by now.
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TDataLines::ItemCreate));
}

TDataLines::~TDataLines() {
  // Goes before FItemTypes: an ItemExtracted raised while the items are freed would reach
  // DoPropertyChanged, which clears that list.
  delete FItems;
  FItems = nullptr;
  delete FItemTypes;
  delete FAutoName_UniqueIDs;
}

void TDataLines::AfterConstruction() {
  TkyxRTTI_Object_Default::AfterConstruction();
  // Every list subscribes the same names: the list of them is made once.
  static const std::vector<std::string> countEvents = {"ItemAdded", "ItemExtracted"};
  // The caption contains the number of lines, so CountChanged announces it again whenever a line
  // is added or extracted.
  ChangeNotificationsGet()->Add(TDataLine::StaticClass(), countEvents, TNotifyEvent::Of(this, &TDataLines::CountChanged));
}

void TDataLines::DefaultsDefine() {
  TkyxRTTI_Object_Default::DefaultsDefine();
  DefaultSet("Types", Variant(std::string()));
}

// Returning nullptr means that the list offers no such line; a derived list that can average
// overrides this method and MeanLineCreate.
TDataLine* TDataLines::MeanAbsLineCreate(const std::vector<TDataLine*>& /*AList*/) { return nullptr; }

// Compares the lines with the first one only, so an override of MeanCompatible has to be
// transitive for the result to cover every pair. Fewer than two lines have no mean.
bool TDataLines::MeanAllowed(const std::vector<TDataLine*>& AList) {
  if (AList.size() < 2) return false;
  for (size_t k = 1; k < AList.size(); ++k)
    if (!MeanCompatible(AList[0], AList[k])) return false;
  return true;
}

bool TDataLines::MeanCompatible(TDataLine* /*ALine1*/, TDataLine* /*ALine2*/) { return true; }

TDataLine* TDataLines::MeanLineCreate(const std::vector<TDataLine*>& /*AList*/) { return nullptr; }

// The line has the list as owner but is not one of its items yet: the caller has to pass it to Add
// or delete it.
TDataLine* TDataLines::New(TColor AColor, int32_t AChannelIndex, TDataLineInitEvent AOnInit) {
  TDataLine* line = TDataLine::CreateOf(FItemClass, this);
  // Written straight to the fields, as the setters would announce changes of a line that nobody
  // has received yet.
  line->FTimeStamp = Now();
  line->FColor = AColor;
  if (AOnInit.Assigned()) {
    try {
      AOnInit(line, AChannelIndex);
    } catch (...) {
      delete line;
      throw;
    }
  }
  return line;
}

// From here on the item list holds the line. The class is checked before that, so a refused line
// has not entered the list.
TDataLine* TDataLines::Add(TDataLine* AItem) {
  KYX_ASSERT(AItem != nullptr && ItemClassAccepted(AItem->ClassType()));
  FItems->Add(AItem);
  return AItem;
}

TDataLine* TDataLines::AddNew(TColor AColor, int32_t AChannelIndex) {
  return Add(New(AColor, AChannelIndex, TDataLineInitEvent()));
}

TDataLine* TDataLines::AddNew(TColor AColor, int32_t AChannelIndex,
                              const std::vector<IRef<IkyxVectorOfDouble>>& AVectors, TDataLineInitEvent AOnInit) {
  // AOnInit runs before the vectors are copied, so it must not expect values in the points. The
  // line is added last, and listeners to ItemAdded therefore see it filled.
  TDataLine* line = New(AColor, AChannelIndex, AOnInit);
  try {
    line->Init(AVectors);
  } catch (...) {
    delete line;
    throw;
  }
  return Add(line);
}

TDataLine* TDataLines::AddCopy(TDataLine* ADataLine) {
  KYX_ASSERT(ADataLine != nullptr);
  KYX_ASSERT(ItemClassAccepted(ADataLine->ClassType()));
  // The copy takes the class of its source, which may be one of the alternatives and not
  // FItemClass.
  TDataLine* line = TDataLine::CreateOf(ADataLine->ClassType(), this);
  try {
    line->Assign(ADataLine);
  } catch (...) {
    delete line;
    throw;
  }
  return Add(line);
}

void TDataLines::Remove(TDataLine* AItem) {
  FItems->Remove(AItem);
  // The remaining lines may no longer differ in the same parts, and their numbers may move up.
  // Add, Move and Clear do not make this call, so after them it is up to the caller.
  AutoNameRefresh();
}

void TDataLines::Move(int32_t AFromIndex, int32_t AToIndex) { FItems->Move(AFromIndex, AToIndex); }

void TDataLines::Clear() { FItems->Clear(); }

int32_t TDataLines::IndexOf(TDataLine* AItem) const { return FItems->IndexOf(AItem); }

// The cast relies on Add and ItemCreate admitting nothing but line classes.
TDataLine* TDataLines::ItemGet(int32_t AIndex) const { return static_cast<TDataLine*>(FItems->ItemTGet(AIndex)); }

int32_t TDataLines::CountGet() const { return FItems->CountGet(); }

std::string TDataLines::CaptionGet() const {
  const int32_t count = CountGet();
  if (count == 0) return SDataLinesCaption;
  return Format("%s (%d)", {SDataLinesCaption, count});
}

// Searches from the end, so the result is the visible line with the highest index. ADataLine
// becomes nullptr when no line is visible.
bool TDataLines::LastVisibleGetCheck(TDataLine*& ADataLine) const {
  for (int32_t i = CountGet() - 1; i >= 0; --i) {
    TDataLine* line = ItemGet(i);
    if (line->VisibleGet()) {
      ADataLine = line;
      return true;
    }
  }
  ADataLine = nullptr;
  return false;
}

// Finds the IDs worth showing in names. It collects the IDs of all lines in order of first
// appearance, drops those whose value is the same everywhere, and then announces the names. Given
// Channel Left, Rate 48 and Channel Right, Rate 48, Rate is dropped and the lines are called Left
// and Right. With a single line nothing differs, so every ID is dropped and the line is called #1.
void TDataLines::AutoNameRefresh() {
  FAutoName_UniqueIDs->Clear();
  const int32_t count = CountGet();
  for (int32_t i = 0; i < count; ++i) {
    TDataLine* line = ItemGet(i);
    TDataLine_AutoName* table = line->AutoNameGet();
    line->AutoNameFill(table);
    for (int32_t j = 0; j < table->CountGet(); ++j) {
      const std::string id = table->IDGet(j);
      if (FAutoName_UniqueIDs->IndexOf(id) < 0) FAutoName_UniqueIDs->Add(id);
    }
  }
  // Runs backwards so that Delete does not shift the entries still to be examined.
  for (int32_t u = FAutoName_UniqueIDs->Count() - 1; u >= 0; --u) {
    const std::string id = FAutoName_UniqueIDs->Strings(u);
    bool differs = false;
    if (count > 0) {
      // Comparing with the first line is enough: if no other line differs from it, all are equal.
      // A line without the ID counts as having an empty value.
      const std::string reference = ItemGet(0)->AutoNameGet()->ValueGet(id);
      for (int32_t i = 1; i < count && !differs; ++i) differs = ItemGet(i)->AutoNameGet()->ValueGet(id) != reference;
    }
    if (!differs) FAutoName_UniqueIDs->Delete(u);
  }
  // Announced only when the ID list is final, since listeners will read the new names. The count
  // is asked on every pass, so a list shortened by a handler is not overrun. Lines with an
  // explicit name are skipped, as their name did not change.
  for (int32_t i = 0; i < CountGet(); ++i) {
    TDataLine* line = ItemGet(i);
    if (line->FName.empty()) line->PropertyChanged("Name");
  }
}

namespace {

// The line's name parts that tell the lines apart. A line whose parts were
// never asked for has none: its (empty) table is not made just to say so.
std::string DataLineAutoNameText(const TDataLine_AutoName* ATable, const TStrings* AIDs) {
  return ATable == nullptr ? std::string() : ATable->TextGet(AIDs);
}

}  // namespace

// Counts the lines with the same text and notes which of them ALine is. The texts Left, Right,
// Left give "Left (#1)", "Right" and "Left (#2)". Lines with an explicit name are counted too, so
// naming one does not renumber the others.
std::string TDataLines::AutoNameOf(const TDataLine* ALine) const {
  KYX_ASSERT(ALine != nullptr);
  const std::string text = DataLineAutoNameText(ALine->FAutoName, FAutoName_UniqueIDs);
  int32_t sharing = 0;
  int32_t position = 0;
  for (int32_t i = 0; i < CountGet(); ++i) {
    TDataLine* line = ItemGet(i);
    if (DataLineAutoNameText(line->FAutoName, FAutoName_UniqueIDs) != text) continue;
    ++sharing;
    if (line == ALine) position = sharing;
  }
  // The number is the position among the lines without text, not the index in the list: in the
  // order empty, Left, empty, the third line is #2.
  if (text.empty()) return Format("#%d", {position});
  if (sharing > 1) return Format("%s (#%d)", {text, position});
  return text;
}

// Classes have to match exactly; a class derived from an accepted one is refused unless it is
// listed itself.
bool TDataLines::ItemClassAccepted(TDataLineClass AClass) const {
  if (AClass == nullptr) return false;
  if (AClass == FItemClass) return true;
  return std::find(FItemClassesAlternative.begin(), FItemClassesAlternative.end(), AClass) !=
         FItemClassesAlternative.end();
}

// Chooses the class by the shortcut stored at the item's own position: with the types "a,b", the
// item at index 1 is made from the class registered as b. The main class serves when there are
// fewer shortcuts than items, when a shortcut is unknown, and when its class is not accepted by
// this list.
TkyxRTTI_Object_Default* TDataLines::ItemCreate(TkyxPersistent* AOwner, int32_t AIndex) {
  TDataLineClass itemClass = FItemClass;
  if (AlternativeTypesAllowedGet() && AIndex >= 0 && AIndex < FItemTypes->Count()) {
    TDataLineRegistrations* registrations = DataLineRegistrationsGet();
    const int32_t index = registrations->IndexOf(FItemTypes->Strings(AIndex));
    if (index >= 0) {
      TDataLineClass named = registrations->ItemGet(index)->DataLineClass;
      if (ItemClassAccepted(named)) itemClass = named;
    }
  }
  return TDataLine::CreateOf(itemClass, AOwner);
}

void TDataLines::CountChanged(TObject* /*ASender*/) { PropertyChanged("Caption"); }

std::string TDataLines::TypesGet() const {
  if (!AlternativeTypesAllowedGet()) return std::string();
  // Built from the items every time, so that it follows any reorder; the
  // stored list only serves ItemCreate while loading.
  TDataLineRegistrations* registrations = DataLineRegistrationsGet();
  // ItemByClassGet raises for an unregistered class, so a list that allows alternative types can
  // be stored only when the class of each of its lines has a shortcut.
  TStringList types;
  for (int32_t i = 0; i < CountGet(); ++i)
    types.Add(registrations->ItemByClassGet(ItemGet(i)->ClassType())->TypeShortcut);
  return types.CommaText();
}

// Only remembers the shortcuts for ItemCreate. Lines already in the list keep their class, and
// TypesGet does not return this text.
void TDataLines::TypesSet(const std::string& AValue) { FItemTypes->SetCommaText(AValue); }

void TDataLines::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  // The remembered shortcuts belong to item positions, which no longer fit once a line is added or
  // extracted. They are dropped before the event is passed on.
  if (AlternativeTypesAllowedGet() && AInitiator != nullptr && AInitiator->InheritsFrom(TDataLine::StaticClass()) &&
      (APropertyName == "ItemAdded" || APropertyName == "ItemExtracted"))
    FItemTypes->Clear();
  TkyxRTTI_Object_Default::DoPropertyChanged(AInitiator, APropertyName);
}

// --- Registry ---------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataLineRegistration) {}
KYX_IMPLEMENT_CLASS(TDataLineRegistrations) {}

TDataLineRegistrations::TDataLineRegistrations() = default;

TDataLineRegistrations::~TDataLineRegistrations() {
  for (TDataLineRegistration* item : FItems) delete item;
}

// Both the class and its shortcut must be unique, or one could not be found from the other.
// Shortcuts that differ only in letter case collide. The checks come before the entry is created,
// so a refused one changes nothing.
void TDataLineRegistrations::Add(TDataLineClass ADataLineClass, const std::string& ATypeShortcut) {
  KYX_ASSERT(ADataLineClass != nullptr && ADataLineClass->InheritsFrom(TDataLine::StaticClass()));
  if (IndexOf(ADataLineClass) >= 0)
    throw Exception(Format("Class %s already registered", {ADataLineClass->Name()}));
  const int32_t used = IndexOf(ATypeShortcut);
  if (used >= 0)
    throw Exception(Format("Storage name %s already used by %s",
                           {ATypeShortcut, FItems[static_cast<size_t>(used)]->DataLineClass->Name()}));
  FItems.push_back(new TDataLineRegistration(ADataLineClass, ATypeShortcut));
}

// Finds the class itself only; a registered ancestor does not count.
int32_t TDataLineRegistrations::IndexOf(TDataLineClass ADataLineClass) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->DataLineClass == ADataLineClass) return static_cast<int32_t>(i);
  return -1;
}

int32_t TDataLineRegistrations::IndexOf(const std::string& ATypeShortcut) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->TypeShortcut, ATypeShortcut)) return static_cast<int32_t>(i);
  return -1;
}

TDataLineRegistration* TDataLineRegistrations::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FItems.size())
    throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FItems[static_cast<size_t>(AIndex)];
}

// Raises instead of returning nullptr, so callers may use the result without a test.
TDataLineRegistration* TDataLineRegistrations::ItemByClassGet(TDataLineClass ADataLineClass) const {
  const int32_t index = IndexOf(ADataLineClass);
  if (index < 0)
    throw Exception(
        Format("Class %s is not registered", {ADataLineClass != nullptr ? ADataLineClass->Name() : std::string()}));
  return FItems[static_cast<size_t>(index)];
}

// Created on first use, so line classes can be registered without waiting for this module's start.
// The registry belongs to the module and is deleted by DataLinesFinalize; pointers to it must not
// be kept beyond that. No lock is taken.
TDataLineRegistrations* DataLineRegistrationsGet() {
  if (GDataLineRegistrations == nullptr) GDataLineRegistrations = new TDataLineRegistrations();
  return GDataLineRegistrations;
}

// --- Module -------------------------------------------------------------------------------

std::string DataLinesCountTextGet(int32_t ACount) {
  if (ACount == 0) return SDataLinesCount_None;
  const std::string& culture = TkyxLocalizer::Instance()->CultureName();
  const std::string* text = &SDataLinesCount_Many;
  if (culture != "ru" && culture != "uk") {
    if (ACount == 1) text = &SDataLinesCount_One;
  } else {
    // The last digits decide: 21 takes the One form, 22 the Few form, 25 and 12 the Many form. 111
    // also takes Many, because its last two digits are 11.
    const int32_t lastTwo = ACount % 100;
    const int32_t last = ACount % 10;
    // 11 to 14 take the Many form, whatever their last digit.
    if (lastTwo >= 11 && lastTwo <= 14) text = &SDataLinesCount_Many;
    else if (last == 1) text = &SDataLinesCount_One;
    else if (last >= 2 && last <= 4) text = &SDataLinesCount_Few;
  }
  return Format(*text, {ACount});
}

void DataLines_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test makes repeated calls harmless, so a module that needs this one can call it without
  // knowing whether another already did.
  if (!units->IsUnitRegistered("DataLines"))
    units->UnitRegister("DataLines", &DataLinesInitialize, &DataLinesFinalize, 2, false);
}

}  // namespace kyx
