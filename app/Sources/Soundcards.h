#pragma once
// Sound cards: the persisted catalogue of every audio device instance this
// computer has shown (TSoundcards), one card (TSoundcard) per device
// instance with its input and output devices, and the hardware check that
// binds the host configuration's endpoints to those devices.
//
// Files live in the sound-card folder (SoundcardsFolderGet). The list file
// ".[zuq]soundcards" names the cards in order ("Count", then "0", "1", ...
// with each card's ID). Each card has its own file: the ID's backslashes
// make folders, and every path component is encoded so that it stays inside
// the folder and decodes back to the same ID ('%' -> "%25", '/' -> "%2F",
// control characters -> "%XX", and an empty, "." or ".." component encoded
// in full). A card whose component would be longer than a file name may be
// stays in the list but gets no file (saving reports it).
//
//   TSoundcards* cards = Create<TSoundcards>(nullptr);
//   cards->Load();             // list file, then the folder scan
//   cards->HardwareCheck();    // registers the host's endpoints; saves when it changed something
//   TSoundcard* card = nullptr;
//   if (cards->Find("USB\\VID_040D&PID_3417&MI_00\\6&F1B3E2D&0&0000", card)) ...
//   cards->Save();
//   delete cards;              // writes nothing: saving is explicit
//
// User-interface thread only; nothing is locked.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_References.h"
#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_ReferenceT.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxEndpointInfo;
class TkyxMeasurementController;
class TkyxSonyx_MeasurementHostConfiguration;
class TkyxSonyx_MeasurementHostDevice;
class TkyxSonyx_MeasurementHostEndpoints;
class TkyxSonyxworkPath;
class TSoundcardDevice;
class TSoundcardInputs;
class TSoundcardOutputs;
class TSoundcards;
// Defined with the devices (Soundcards_Devices.h): sdesuaStore, sdesuaRestore.
enum TSoundcardDeviceEndpointsStateUpdateAction : uint8_t;

// The texts of the module (localized; registered by Soundcards_UnitRegister).
extern std::string SSoundcardReference_Invalid;        // "<no soundcard>"
extern std::string SSoundcardInputReference_Invalid;   // "<no input device>"
extern std::string SSoundcardOutputReference_Invalid;  // "<no output device>"

// The command-line switch that lets every capture pin category pass.
inline constexpr const char* CSoundcardsSwitch_DevCatAll = "dev-cat-all";
// The list file's name and the card files' extension.
inline constexpr const char* CSoundcardsListFileName = ".[zuq]soundcards";
inline constexpr const char* CSoundcardFileExt = ".[zuq]soundcard";

// --- Sound card -------------------------------------------------------------------------

// One device instance of the system with its input and output devices.
// Published: Connected (read-only, never stored), Caption, DriverDescription,
// DriverVersion, LocationInfo (each setter announces its name on a change),
// Inputs and Outputs (owned).
class TSoundcard : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcard, TkyxRTTI_Object_Default)
public:
  explicit TSoundcard(TkyxPersistent* AOwner = nullptr);
  // Subscribes to the devices' "Connected" announcements.
  void AfterConstruction() override;
  // Frees Inputs, then Outputs.
  void BeforeDestruction() override;
  ~TSoundcard() override;

  // True when an input device is connected, else when an output device is.
  bool Connected() const;
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& AValue);
  std::string DriverDescription() const { return FDriverDescription; }
  void DriverDescriptionSet(const std::string& AValue);
  std::string DriverVersion() const { return FDriverVersion; }
  void DriverVersionSet(const std::string& AValue);
  std::string LocationInfo() const { return FLocationInfo; }
  void LocationInfoSet(const std::string& AValue);
  TSoundcardInputs* Inputs() const { return FInputs; }
  TSoundcardOutputs* Outputs() const { return FOutputs; }

  std::string ID() const { return FID; }
  // A different value (case-sensitive) is stored, the card's file loaded
  // (Load) and "ID" announced.
  void IDSet(const std::string& AValue);
  // The ID before its last backslash / after it.
  std::string InstanceID() const;
  std::string InstanceSubID() const;
  // SoundcardDataFilePathGet(ID); "" when the ID cannot be stored.
  std::string DataFilePath() const;
  // The list that owns the card, or nullptr.
  TSoundcards* Owner() const;
  bool Modified() const { return FModified; }

  // Announces "Connected" when it differs from the last announced value.
  void ConnectedCheckUpdate(TObject* ASender);
  // Reads the card's file; a missing file (or an ID without a file path)
  // leaves the card unchanged. A damaged file raises.
  void Load();
  // Writes the card's file when it was modified, then clears the flag. An
  // ID that cannot be stored raises (the flag stays set).
  void Save();
  // Equal InstanceIDs (case-sensitive).
  bool SameInstance(const TSoundcard* ASoundcard) const;
  // ID from the device's InstanceId (loading its file), then Caption,
  // DriverDescription, DriverVersion and LocationInfo from the device.
  void HostDeviceAssign(TkyxSonyx_MeasurementHostDevice* ADevice);
  // Deletes the card's file (and the folders it leaves empty below the
  // sound-card folder).
  void DataFileDelete();

protected:
  // Sets the modified flag unless notifications are locked.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // Connected defaults to true.
  void DefaultsDefine() override;

private:
  std::string FCaption;
  std::string FDriverDescription;
  std::string FDriverVersion;
  std::string FLocationInfo;
  std::string FID;
  TSoundcardInputs* FInputs = nullptr;
  TSoundcardOutputs* FOutputs = nullptr;
  bool FModified = false;
  bool FConnectedLast = false;
};

// --- Sound-card list --------------------------------------------------------------------

// The catalogue. Published: AcceptDisconnected (stored when true; no
// announcement), Items (owned, written by the class handler only).
class TSoundcards : public TkyxRTTI_Object_Collection<TSoundcard> {
  KYX_DECLARE_CLASS(TSoundcards, TkyxRTTI_Object_Default)
public:
  // ChangeCount: changes since the list file was last written; ResetCount:
  // writes of the list file since the load. Count reads both as one value.
  struct _tModified {
    uint32_t ChangeCount = 0;
    uint32_t ResetCount = 0;
    int64_t Count() const { return (static_cast<int64_t>(ResetCount) << 32) | ChangeCount; }
  };

  // The controller of the hardware check (abstract).
  class _tController : public TkyxRTTI_Object_Default {
    KYX_DECLARE_CLASS(_tController, TkyxRTTI_Object_Default)
  public:
    explicit _tController(TkyxPersistent* AOwner = nullptr);
    // The process-wide host configuration, held through a weak reference;
    // nullptr when the reference does not hold it. Asked of no controller:
    // the process-wide one.
    static TkyxSonyx_MeasurementHostConfiguration* HostConfigurationOf(_tController* AController);
    TkyxSonyx_MeasurementHostConfiguration* HostConfiguration();
    TkyxSonyx_MeasurementHostEndpoints* Endpoints();
    virtual void HardwareCheck() = 0;
    TSoundcards* List() const;

  private:
    TkyxObjectReferenceT<TkyxSonyx_MeasurementHostConfiguration>::IRefT FHostConfiguration;
  };

  explicit TSoundcards(TkyxPersistent* AOwner = nullptr);
  void AfterConstruction() override;
  // Frees the cards and the controller; writes nothing.
  void BeforeDestruction() override;
  ~TSoundcards() override;

  bool AcceptDisconnected() const { return FAcceptDisconnected; }
  void AcceptDisconnectedSet(bool AValue) { FAcceptDisconnected = AValue; }
  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }
  int32_t Count() const { return CountGet(); }
  const _tModified& Modified() const { return FModified; }

  int32_t CountGet() const override;
  // EListError "List Index out of bounds: %d" outside the list.
  TSoundcard* ItemGet(int32_t AIndex) const override;
  int32_t IndexOf(TSoundcard* ASoundcard) const override;
  // First card whose ID equals AID (case-sensitive); -1 when none.
  int32_t IndexOfID(const std::string& AID) const;
  bool Find(const std::string& AID, TSoundcard*& ASoundcard) const;
  // A connected card of the same model for ASoundcard (itself when it is
  // connected): same location first, else the highest driver version.
  bool FindSimilarConnected(TSoundcard* ASoundcard, TSoundcard*& ASimilarSoundcard) const;

  // The list file, then the folder scan. A card that fails to load is
  // reported through the exception handler and dropped; its file stays. A
  // subfolder that cannot be read is reported and skipped.
  void Load();
  // Writes the list file when it changed, then each modified card.
  void Save();
  TSoundcard* Add(TSoundcard* AItem);
  // Deletes the card's file, announces "ItemRemoved", frees the card.
  void Remove(TSoundcard* AItem);
  void Clear();
  // Announces "ItemMoved" with the moved card.
  void Move(int32_t AFromIndex, int32_t AToIndex);
  // By Caption, code unit by code unit.
  void Sort();
  void SoundcardCaptionChanged(TObject* ASender);

  // Registers every endpoint of the host configuration (created on first
  // use); saves when the list changed.
  void HardwareCheck();
  // Stores or restores ADevice's signal path through the measurement
  // controller's endpoint info.
  void DeviceStateUpdate(TSoundcardDevice* ADevice, TkyxSonyxworkPath* APath,
                         TSoundcardDeviceEndpointsStateUpdateAction AAction);
  // The hardware-check controller, created on first use.
  _tController* Controller();

  // The list file's path.
  static std::string DataFilePathGet();
  // The scan: adds a card for each card file below AFolder that no card
  // has, then drops cards whose file was not found.
  void FilesScan(const std::string& AFolder);

protected:
  // Counts every change but the devices' "Connected" and "Blocked".
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  friend class TSoundcards_PlainText_ClassHandler;
  friend class TSoundcardsControllerImpl;
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);
  // Appends a card for AID with its notifications locked, loading its file;
  // a card that fails to load is reported (AIndex, its ID, caption, file
  // and the error) and dropped: nullptr.
  TSoundcard* CardLoadGuarded(const std::string& AID, int32_t AIndex, bool ALocked);

  bool FAcceptDisconnected = false;
  // The IDs whose cards failed to load since the last Load began: neither the
  // scan nor the hardware check loads (and reports) them a second time, and
  // their files are never written.
  std::unordered_set<std::string> FLoadFailedIds;
  TkyxRTTI_PersistentObjectList* FItems = nullptr;
  _tModified FModified;
  _tController* FController = nullptr;
};

// The hardware check over the host configuration's endpoints.
class TSoundcardsControllerImpl : public TSoundcards::_tController {
  KYX_DECLARE_CLASS(TSoundcardsControllerImpl, TSoundcards::_tController)
public:
  explicit TSoundcardsControllerImpl(TkyxPersistent* AOwner = nullptr);
  // Frees the measurement controller.
  void BeforeDestruction() override;
  ~TSoundcardsControllerImpl() override;

  // Made on first use: AcceptDisconnected from the list, Endpoints from the
  // host configuration; from then on every endpoint the host adds is
  // registered.
  TkyxMeasurementController* Controller();
  // Every capture endpoint, then every render endpoint; an endpoint that
  // fails is reported and the walk goes on; saves when the list changed.
  void HardwareCheck() override;
  // Binds one endpoint to its card's device, creating both when missing.
  void EndpointRegister(TkyxEndpointInfo* AEndpointInfo);

private:
  void EndpointsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TkyxMeasurementController* FController = nullptr;
};

// The plain-text storage of TSoundcards: "Count" and one key per card with
// its ID; loading creates and loads the cards.
class TSoundcards_PlainText_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TSoundcards_PlainText_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // {"Items"}, ignored by the general walk.
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// --- Module operations ------------------------------------------------------------------

// The sound-card folder with a trailing separator.
std::string SoundcardsFolderGet();
// The card file of AID below the folder; "" when a component of it is
// longer than a file name may be.
std::string SoundcardDataFilePathGet(const std::string& AID);
// One component of a card ID as a file or folder name, and back; the
// decoding of a name that no encoding gives is "" with false.
std::string SoundcardPathComponentEncode(const std::string& AComponent);
bool SoundcardPathComponentDecode(const std::string& AName, std::string& AComponent);
// The device identifier: the interface name made file-safe, ".", the pin id.
std::string SoundcardDeviceIdGenerate(const std::string& AInterfaceName, uint32_t AKSPinId);
// The capture pin category filter ("dev-cat-all" lets every category pass).
bool CapturePinCategoryAccept(const TGUID& ACategoryId);
// A device instance identifier as one flat file name.
std::string InstanceIdToFileName(const std::string& AInstanceId);

void Soundcards_UnitRegister();

}  // namespace kyx
