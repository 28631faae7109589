#pragma once
// Data lines: every measured curve of the program. A data line is a named,
// coloured, possibly hidden curve with a time stamp and its data points; the
// points are a fixed number of equally long slots of doubles (slot 0 the X
// values, the others the Y values). A data-line list holds the lines of one
// tool, calibration or profile, names lines without an explicit name after
// the parts in which they differ, and tells derived lists where averaging is
// allowed. A process-wide registry maps line classes to short type names so
// that one list can store lines of several classes.
//
//   TDataLines* lines = Create<TDataLines>(owner, TDataLine::StaticClass());
//   TDataLine* line = lines->AddNew(clRed, 0, {frequencies, magnitudes}, {});
//   line->NameSet("Left");
//   lines->AutoNameRefresh();
//   std::string text = line->AsStringGet();      // "\t\r\n100.0\t1.5\r\n..."
//
// Tools, calibrations and microphones derive their own line, points and
// list classes and override the virtual operations. A derived line or
// points class must describe its owner factory, so that lists and lines can
// create it by class:
//
//   KYX_IMPLEMENT_CLASS(TDataLine_Magnitude) { DataLinesFactoryDescribe(b); }
//
// The object storage stores the published properties of lists and lines
// (the points contribute no key); the points themselves are stored as
// data-point text blocks (DataLines_Sections.h).
//
// Everything here runs on the user-interface thread and takes no lock.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TDataLine;
class TDataLine_AutoName;
class TDataLines;
class TDataPoints;
class TStringList;
class TStrings;

// The class of a TDataLine descendant, and of a TDataPoints descendant.
using TDataLineClass = TClass;
using TDataPointsClass = TClass;
// One slot of data points: an owned vector of doubles with its update stamp.
using TDataSlot = TkyxDataSlotVectorOfDouble;

// Run on a newly created line before it is filled.
using TDataLineInitEvent = TMethod<void(TDataLine* ADataLine, int32_t AChannelIndex)>;
using TDataLineNotifyEvent = TMethod<void(TDataLine* ADataLine)>;

// The localized texts of the module (registered by its initialisation).
extern std::string SDataLinesCaption;      // "Data lines"
extern std::string SDataLinesCount_None;   // "<no lines>"
extern std::string SDataLinesCount_One;    // "%d line"
extern std::string SDataLinesCount_Few;    // "%d lines" (Cyrillic numbers ending in 2, 3, 4)
extern std::string SDataLinesCount_Many;   // "%d lines"

// --- Cells of the text form and of the data-point text block ---------------------------

// The text of one value: "#0.0#########" with "." wherever that text reads
// back as the same number, else the shortest text that does ("1E-12");
// "NAN" for not-a-number, "INF" and "-INF" for the infinities.
std::string DataPointValueToText(double AValue);
// Reads a value written by DataPointValueToText ("." as decimal separator,
// blanks around it allowed). False for any text that is no finite number,
// "NAN", "INF" and "-INF" included (they stand for missing values); AValue
// is then left as it was.
bool DataPointValueFromText(std::string_view AText, double& AValue);
// The cells joined by TAB. A cell holding a TAB or a double quote is written
// in double quotes with its inner quotes doubled; a row of exactly one empty
// cell is written as two double quotes.
std::string DataPointCellsJoin(const std::vector<std::string>& ACells);
// The cells of one row split at TAB; a cell that begins with a double quote
// runs to its closing quote (doubled quotes inside stand for one). An empty
// row has no cells; "\"\"" is one empty cell.
std::vector<std::string> DataPointCellsSplit(std::string_view ARow);

// --- Creating lines and points by class -----------------------------------------------

namespace detail {
using TDataLinesOwnedFactory = std::function<TkyxRTTI_Object_Default*(TkyxPersistent* AOwner)>;
void DataLinesOwnedFactoryRegister(TClass AClass, TDataLinesOwnedFactory AFactory);
}  // namespace detail

// Gives the line or points class T the factory through which
// TDataLine::CreateOf and TDataPoints::CreateOf make it with an owner; call
// it from T's KYX_IMPLEMENT_CLASS.
template <class T>
void DataLinesFactoryDescribe(TClassBuilder<T>& b) {
  detail::DataLinesOwnedFactoryRegister(
      &b.Info(), [](TkyxPersistent* AOwner) -> TkyxRTTI_Object_Default* { return Create<T>(AOwner); });
}

// --- Data points ------------------------------------------------------------------------

// The points of one line: DataSlotsCount slots of equal length. Created with
// the line as owner; a new instance holds empty slots. Published: Changed
// (not stored), so the points contribute no key to a settings file.
class TDataPoints : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDataPoints, TkyxRTTI_Object_Default)
public:
  explicit TDataPoints(TkyxPersistent* AOwner = nullptr);
  ~TDataPoints() override;
  // The inherited one, then the slots with length 0 (announcing nothing).
  void AfterConstruction() override;
  // ADest must be points with the same slot count (assertion): it takes this
  // dimension and, when above 0, every slot's values; its SlotsChanged runs
  // in every case.
  void AssignTo(TPersistent* ADest) override;

  // A new instance of AClass (a TDataPoints class that described its
  // factory: assertion) owned by AOwner.
  static TDataPoints* CreateOf(TDataPointsClass AClass, TkyxPersistent* AOwner);

  // --- Virtual operations
  // Display name of a slot; the base asserts 0 <= AIndex < DataSlotsCount and
  // gives "".
  virtual std::string DataSlotNameGet(int32_t AIndex) const;
  // Number of slots; the base has 2 (X and one Y).
  virtual int32_t DataSlotsCountGet() const;
  // The value of a slot where no value is known; 0 in the base.
  virtual double ValueGetDefault(int32_t ASlotIndex) const;

  // The slot at AIndex; EArgumentOutOfRangeException outside the slots.
  TDataSlot* DataSlotGet(int32_t AIndex) const;
  std::string DataSlotNameGetDefault(int32_t AIndex) const { return DataSlotNameGet(AIndex); }
  // False when ASlot is not one of these points' slots.
  bool DataSlotNameFind(const TDataSlot* ASlot, std::string& AName) const;
  // The name of the slot at ASlot's position (assertion when it is none of these).
  std::string DataSlotNameOf(const TDataSlot* ASlot) const;
  // The position of the first value of ASlot within 0.001 of AFrequency__Hz;
  // assertion when there is none.
  int32_t FrequencySlot_FrequecyIndexGet(const TDataSlot* ASlot, double AFrequency__Hz) const;
  // Stamps every slot with the performance counter's tick, then Changed := true.
  void SlotsChanged();
  // Each slot is replaced by one that shares the given vector (no copy). One
  // assigned vector per slot, all as long as the first (assertions). A later
  // fill that copies values in (Init, Assign, AsString, a block read) first
  // gives the points slots of their own, so the given vectors stay as they
  // are.
  void Update(const std::vector<IRef<IkyxVectorOfDouble>>& AVectors);

  // The text form: a header of the slot names, then one row per point, every
  // line ended by CR LF (cells as DataPointCellsJoin, values as
  // DataPointValueToText).
  std::string AsStringGet() const;
  // Reads the text form: the first line is the header; each further line
  // (CR, LF or CR LF; a final line break ends the last line) is a point
  // whose cells fill the slots in order; a cell that is no finite number,
  // and a cell the row lacks, gives 0.
  void AsStringSet(const std::string& AValue);

  // Number of points: the length of slot 0, 0 without slots. Setting a
  // different (non-negative: assertion) value recreates every slot; so does
  // any value while the slots share vectors given to Update.
  int32_t DimensionGet() const;
  void DimensionSet(int32_t AValue);
  // Always true. Writing true recomputes the owner line's IsEmpty; every
  // write announces "Changed".
  bool ChangedGet() const { return true; }
  void ChangedSet(bool AValue);
  // The owning line, nullptr when the owner is none.
  TDataLine* OwnerGet() const;

  const std::vector<TDataSlot*>& DataSlots() const { return FDataSlots; }
  int32_t DataSlotsCount() const { return DataSlotsCountGet(); }

protected:
  // Frees the slots and makes DataSlotsCount new ones of ADimension values
  // (each filled with ValueGetDefault of its index where that is not 0); the
  // owner line's IsEmpty follows; announces "DataSlots".
  void DataSlotsCreate(int32_t ADimension);

private:
  void DataSlotsFree();

  std::vector<TDataSlot*> FDataSlots;
  // The slots hold vectors given to Update (other owners may hold them too).
  bool FDataSlotsShared = false;
};

// Points of a frequency curve: slots "Frequency", "Magnitude" and "Phase"
// (other indices as the base). The shared base of the calibration and
// spectrum points.
class TDataPoints_FrequencyMagnitudePhase : public TDataPoints {
  KYX_DECLARE_CLASS(TDataPoints_FrequencyMagnitudePhase, TDataPoints)
public:
  using TDataPoints::TDataPoints;
  std::string DataSlotNameGet(int32_t AIndex) const override;
  int32_t DataSlotsCountGet() const override;
};

// --- Automatic-name table -------------------------------------------------------------

// The name parts of one line: IDs with their values, in order of entry. IDs
// are looked up without regard to letter case.
class TDataLine_AutoName : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDataLine_AutoName, TkyxRTTI_Object_Default)
public:
  explicit TDataLine_AutoName(TkyxPersistent* AOwner = nullptr);
  ~TDataLine_AutoName() override;

  bool Find(const std::string& AID, int32_t& AIndex) const;
  // "" when the ID is absent.
  std::string ValueGet(const std::string& AID) const;
  // Replaces the value of a known ID, else appends ID and value.
  void ValueSet(const std::string& AID, const std::string& AValue);
  // The non-empty values of the IDs of AIDs (this table's own IDs when
  // nullptr), in that list's order, joined by ", " and trimmed.
  std::string TextGet(const TStrings* AIDs) const;
  int32_t CountGet() const;
  std::string IDGet(int32_t AIndex) const;

private:
  TStringList* FIDs;
  TStringList* FValues;
};

// --- Data line ----------------------------------------------------------------------------

// One curve. Published (stored keys): Color, DataPoints (an object without
// stored keys), IsEmpty (not stored), Name (stored only when it differs from
// the automatic name), TimeStamp, Visible (default true), _CPUStats.
class TDataLine : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDataLine, TkyxRTTI_Object_Default)
public:
  static constexpr int32_t CNameLengthMax = 250;

  explicit TDataLine(TkyxPersistent* AOwner = nullptr);
  ~TDataLine() override;
  // The inherited copy of the published values, then ADest's points are
  // assigned from this line's points.
  void AssignTo(TPersistent* ADest) override;

  // A new instance of AClass (a TDataLine class that described its factory:
  // assertion) owned by AOwner.
  static TDataLine* CreateOf(TDataLineClass AClass, TkyxPersistent* AOwner);

  // --- Virtual operations
  // The class of the points made on first use; TDataPoints in the base.
  virtual TDataPointsClass DataPointsClassGet() const;
  // Fills the line's name parts (ValueSet per part); nothing in the base.
  virtual void AutoNameFill(TDataLine_AutoName* AAutoName);
  // The automatic name: the owner list's AutoNameOf when the line is one of
  // its items, else "".
  virtual std::string NameDefaultGet() const;
  // The explicit name when there is one, else NameDefaultGet. Not virtual:
  // IsNameStored relies on it (a line without an explicit name stores none).
  std::string NameGet() const;
  // The first 250 characters; equal to NameDefaultGet they clear the
  // explicit name. Announces "Name" when the explicit name changes.
  virtual void NameSet(const std::string& AValue);
  // The points' name of that slot.
  virtual std::string DataSlotNameOf(const TDataSlot* ASlot) const;

  // One vector per slot (assertion), all as long as the first (assertion):
  // the values are copied into the slots, then SlotsChanged.
  void Init(const std::vector<IRef<IkyxVectorOfDouble>>& AVectors);
  // The slot's vector named "<type>::<Name>-<slot name>", the type being the
  // class name without its leading "TDataLine" and "_".
  TkyxMath::tDouble::tVector SlotGet(int32_t AIndex) const;
  // Puts the text form of the points on the clipboard (ClipboardTextSet).
  void CopyToClipboard() const;

  // Created on first use (DataPointsClassGet, owner this line).
  TDataPoints* DataPointsGet() const;
  // Created on first use.
  TDataLine_AutoName* AutoNameGet() const;

  TColor ColorGet() const { return FColor; }
  void ColorSet(TColor AValue);
  bool IsEmptyGet() const { return FIsEmpty; }
  void IsEmptySet(bool AValue);
  TDateTime TimeStampGet() const { return FTimeStamp; }
  void TimeStampSet(TDateTime AValue);
  bool VisibleGet() const { return FVisible; }
  void VisibleSet(bool AValue);
  std::string _CPUStatsGet() const { return F_CPUStats; }
  void _CPUStatsSet(const std::string& AValue);
  bool IsNameStored() const;
  // The owner as a list; nullptr when the owner is none or no list.
  TDataLines* OwnerGet() const;

  // The text form of the points (TDataPoints::AsStringGet / AsStringSet).
  std::string AsStringGet() const;
  void AsStringSet(const std::string& AValue);

protected:
  // TimeStamp 0 and an empty _CPUStats are not written.
  void DefaultsDefine() override;

private:
  mutable TDataLine_AutoName* FAutoName = nullptr;
  TColor FColor = static_cast<TColor>(0);
  mutable TDataPoints* FDataPoints = nullptr;
  // A new line has no points.
  bool FIsEmpty = true;
  std::string FName;
  TDateTime FTimeStamp;
  bool FVisible = true;
  std::string F_CPUStats;
  friend class TDataLines;
};

// --- Data-line list ------------------------------------------------------------------------

// The lines of one tool, calibration or profile, in order of addition.
// Published: Caption (not stored), Types (stored only when alternative item
// classes are allowed; read before the items), Items (the lines).
class TDataLines : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDataLines, TkyxRTTI_Object_Default)
public:
  // AItemClass must be given (assertion). Lines of exactly AItemClass, or
  // of exactly one of AItemClassesAlternative, are accepted.
  TDataLines(TkyxPersistent* AOwner, TDataLineClass AItemClass,
             std::vector<TDataLineClass> AItemClassesAlternative = {});
  ~TDataLines() override;
  // The inherited one, then CountChanged subscribes to "ItemAdded" and
  // "ItemExtracted" of lines.
  void AfterConstruction() override;

  // --- Virtual operations (derived lists average lines)
  // A new line (owned by this list, not added) holding the mean of the
  // absolute values of the lines; none in the base.
  virtual TDataLine* MeanAbsLineCreate(const std::vector<TDataLine*>& AList);
  // At least two lines, each compatible with the first.
  virtual bool MeanAllowed(const std::vector<TDataLine*>& AList);
  // True in the base.
  virtual bool MeanCompatible(TDataLine* ALine1, TDataLine* ALine2);
  // A new line holding the mean of the lines; none in the base.
  virtual TDataLine* MeanLineCreate(const std::vector<TDataLine*>& AList);

  // A new line of ItemClass owned by this list, not added: TimeStamp now and
  // Color AColor (neither announced), then AOnInit when assigned.
  TDataLine* New(TColor AColor, int32_t AChannelIndex, TDataLineInitEvent AOnInit);
  // Appends AItem, whose class must be accepted (assertion).
  TDataLine* Add(TDataLine* AItem);
  TDataLine* AddNew(TColor AColor, int32_t AChannelIndex);
  // New with AOnInit, the line's Init with AVectors, then Add.
  TDataLine* AddNew(TColor AColor, int32_t AChannelIndex, const std::vector<IRef<IkyxVectorOfDouble>>& AVectors,
                    TDataLineInitEvent AOnInit);
  // A new line of ADataLine's own class (given and accepted: assertions)
  // assigned from it (published values and points), added.
  TDataLine* AddCopy(TDataLine* ADataLine);
  // "ItemRemoved" (the item as initiator), the item freed, AutoNameRefresh.
  void Remove(TDataLine* AItem);
  // Announces "ItemMoved" with the moved item as initiator.
  void Move(int32_t AFromIndex, int32_t AToIndex);
  // Frees every line.
  void Clear();
  int32_t IndexOf(TDataLine* AItem) const;
  // EListError outside the list.
  TDataLine* ItemGet(int32_t AIndex) const;
  int32_t CountGet() const;
  int32_t Count() const { return CountGet(); }
  // "Data lines", with " (<count>)" when there are lines.
  std::string CaptionGet() const;
  // The last visible line.
  bool LastVisibleGetCheck(TDataLine*& ADataLine) const;

  // Recomputes which name parts tell the lines apart and announces "Name"
  // from every line without explicit name.
  void AutoNameRefresh();
  // "<parts>", "<parts> (#k)" when several lines share them, "#k" without parts.
  std::string AutoNameOf(const TDataLine* ALine) const;
  // The IDs that tell the lines apart (after AutoNameRefresh).
  const TStringList* AutoName_UniqueIDs() const { return FAutoName_UniqueIDs; }

  bool ItemClassAccepted(TDataLineClass AClass) const;
  // The item factory of the list: a line of ItemClass, or of the registered
  // class the cached type shortcut at AIndex names when that class is
  // accepted; owned by AOwner.
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);
  // Announces "Caption".
  void CountChanged(TObject* ASender);

  // Comma text of the lines' type shortcuts (registry), in list order; ""
  // without alternative classes. Every line's class must be registered.
  std::string TypesGet() const;
  void TypesSet(const std::string& AValue);
  bool IsTypesStored() const { return AlternativeTypesAllowedGet(); }
  bool AlternativeTypesAllowedGet() const { return !FItemClassesAlternative.empty(); }

  TDataLineClass ItemClass() const { return FItemClass; }
  const std::vector<TDataLineClass>& ItemClassesAlternative() const { return FItemClassesAlternative; }
  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }

protected:
  // An empty Types is not written.
  void DefaultsDefine() override;
  // The types read for loading are dropped when a line enters or leaves a
  // mixed list.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  TStringList* FAutoName_UniqueIDs;
  TDataLineClass FItemClass;
  std::vector<TDataLineClass> FItemClassesAlternative;
  TStringList* FItemTypes;
  TkyxRTTI_PersistentObjectList* FItems = nullptr;
};

// --- Registry of line classes ---------------------------------------------------------------

class TDataLineRegistration : public TObject {
  KYX_DECLARE_CLASS(TDataLineRegistration, TObject)
public:
  TDataLineRegistration(TDataLineClass ADataLineClass, std::string ATypeShortcut)
      : DataLineClass(ADataLineClass), TypeShortcut(std::move(ATypeShortcut)) {}
  TDataLineClass DataLineClass;
  std::string TypeShortcut;
};

// The registrations in order of registration. The modules that own line
// classes register them during their initialisation.
class TDataLineRegistrations : public TObject {
  KYX_DECLARE_CLASS(TDataLineRegistrations, TObject)
public:
  TDataLineRegistrations();
  ~TDataLineRegistrations() override;

  // Exception "Class %s already registered" for a registered class,
  // "Storage name %s already used by %s" for a shortcut in use (letter case
  // ignored); the registry is then unchanged. AClass must be a line class
  // (assertion).
  void Add(TDataLineClass ADataLineClass, const std::string& ATypeShortcut);
  // -1 when absent; shortcuts compare without letter case.
  int32_t IndexOf(TDataLineClass ADataLineClass) const;
  int32_t IndexOf(const std::string& ATypeShortcut) const;
  TDataLineRegistration* ItemGet(int32_t AIndex) const;
  // Exception "Class %s is not registered".
  TDataLineRegistration* ItemByClassGet(TDataLineClass ADataLineClass) const;
  int32_t CountGet() const { return static_cast<int32_t>(FItems.size()); }

private:
  std::vector<TDataLineRegistration*> FItems;
};

// The process-wide registry, created on first use, freed when the module
// finalises.
TDataLineRegistrations* DataLineRegistrationsGet();

// "<no lines>", "1 line", "5 lines"; Russian and Ukrainian take the One,
// Few or Many text by their plural rules.
std::string DataLinesCountTextGet(int32_t ACount);

// Registers the module "DataLines" (group 2) with the unit controller: its
// initialisation registers the five texts, its finalisation frees the registry.
void DataLines_UnitRegister();

}  // namespace kyx
