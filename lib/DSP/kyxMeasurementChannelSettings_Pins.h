#pragma once
// The pins of a device interface: the persisted mirror of one kernel-streaming
// pin factory each (id, category, communication, data flow, kind, name, jacks,
// physical connections, named lines) and, while its interface is connected,
// the live pin with its events.
//
//   auto* pin = Create<TkyxSonyx_MeasurementHostDevicePin>(filter->PinGet(3));
//   pin->Kind;                       // Software: endpoints are made from it
//   pin->ConnectedUpdate(false);     // stops and closes the pin's I/O, drops its events
//
// The kind decides the role: a software pin is where the system streams
// audio, a physical pin stands for a jack or line, an internal pin joins
// filters inside the device. Kernel-streaming pin events arrive on the
// events thread and are handed to the main thread synchronously before they
// touch the model; everything else runs on the main thread.
//
// The two typed walks of the media network (with a Boolean and with a pin
// as the argument the visits share) are what the configuration uses to find
// the software pin behind a physical pin and to check paths.

#include <cstdint>
#include <memory>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksTopology.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxSonyx_MeasurementHostConfiguration;
class TkyxSonyx_MeasurementHostDeviceInterface;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopology;
class TkyxSonyx_MeasurementHostDevicePinJacks;
class TkyxSonyx_MeasurementHostDevicePhysicalConnection;
class TkyxSonyx_MeasurementHostDevicePhysicalConnections;
class TkyxSonyx_MeasurementHostDevicePinLines;

// Kernel-streaming pin communication; Error when it could not be read.
enum TkyxSonyx_MeasurementHostDevicePin_Communication : uint8_t {
  kyxqzmhdpcNone,
  kyxqzmhdpcSink,
  kyxqzmhdpcSource,
  kyxqzmhdpcBoth,
  kyxqzmhdpcBridge,
  kyxqzmhdpcError
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyx_MeasurementHostDevicePin_Communication)

// Direction from the system's point of view: a capture pin factory (data
// flow out of the filter) is an Input.
enum TkyxSonyx_MeasurementHostDevicePin_DataFlow : uint8_t {
  kyxqzmhdpdfInput,
  kyxqzmhdpdfOutput,
  kyxqzmhdpdfNone
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyx_MeasurementHostDevicePin_DataFlow)

enum TkyxSonyx_MeasurementHostDevicePin_Kind : uint8_t {
  kyxqzmhdpkPhysical,
  kyxqzmhdpkSoftware,
  kyxqzmhdpkInternal
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyx_MeasurementHostDevicePin_Kind)

// The live pin of a disconnected pin was asked for.
class EkyxSonyx_MeasurementHostDevicePinNotConnected : public Exception {
public:
  using Exception::Exception;
};

// --- Pin lines ----------------------------------------------------------------------------

// A named line of a pin; nothing makes them from hardware, they come from
// storage and copies.
class TkyxSonyx_MeasurementHostDevicePinLine : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevicePinLine, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDevicePinLine() = default;
  explicit TkyxSonyx_MeasurementHostDevicePinLine(const std::string& AName) : Name(AName) {}

  std::string NameGet() const { return Name; }
  // Reads "Name" (published without a setter).
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

  std::string Name;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // Names equal ignoring case.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
};

// An untyped list whose ItemGet gives the line ("List Index out of bounds:
// %d" while it has no items).
class TkyxSonyx_MeasurementHostDevicePinLines : public TkyxSonyx_MeasurementHostConfigurationItems {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevicePinLines, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  TkyxSonyx_MeasurementHostConfigurationItemClass ItemClassDefaultGet() const override;
  TkyxSonyx_MeasurementHostDevicePinLine* ItemGet(int32_t AIndex) const;
};

// --- The pin --------------------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDevicePin : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevicePin, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // For storage and copies: no live pin, statuses S_FALSE.
  TkyxSonyx_MeasurementHostDevicePin();
  // From the hardware: reads id, category, data flow, communication, kind
  // and name of AKSPin (given: assertion) and attaches it once constructed.
  explicit TkyxSonyx_MeasurementHostDevicePin(const IRef<IkyxKSFilterPin>& AKSPin);
  ~TkyxSonyx_MeasurementHostDevicePin() override;
  // PinIOResetPending := false; attaches the pin given to the constructor.
  void AfterConstruction() override;
  // A connected pin disconnects first.
  void BeforeDestruction() override;

  // --- Connection to the hardware
  bool ConnectedGet() const { return static_cast<bool>(KSPin); }
  // Attaches the interface filter's pin of KSPinId, or detaches.
  void ConnectedUpdate(bool AValue);
  TkyxSonyx_MeasurementHostDeviceInterface* InterfaceGet() const { return Interface_; }
  void Interface_Set(TkyxSonyx_MeasurementHostDeviceInterface* AValue);
  // Raises EkyxSonyx_MeasurementHostDevicePinNotConnected while detached.
  IRef<IkyxKSFilterPin> KSPinGet() const;
  // Exactly one of AKSPin and the held pin must be given (assertion).
  void KSPinSet(const IRef<IkyxKSFilterPin>& AKSPin);
  bool IsDeviceConnected() const;

  // --- Values and owned lists
  std::string CategoryGet() const;
  std::string CategoryNameGet() const;
  TGUID CategoryIdGet() const { return CategoryId; }
  TkyxSonyx_MeasurementHostDevicePin_Communication CommunicationGet() const { return Communication; }
  TkyxSonyx_MeasurementHostDevicePin_DataFlow DataFlowGet() const { return DataFlow; }
  std::string FriendlyNameGet() const { return FriendlyName; }
  bool FriendlyNameDefaultGet() const { return FriendlyNameDefault; }
  TkyxSonyx_MeasurementHostDevicePin_Kind KindGet() const { return Kind; }
  uint32_t KSPinIdGet() const { return KSPinId; }
  int32_t MaxChannelCountGet() const { return MaxChannelCount; }
  bool IOReadyGet() const { return IOReady; }
  bool IOResetPendingGet() const { return PinIOResetPending; }
  // Software pins only (none for others); made on first use.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* IOTopologyGet();
  // The live topology IOTopology was reloaded from while IOReady (and while
  // "IOReady" false is heard); what the interface binds its controls to.
  IRef<IkyxKSFilterTopology> IOTopologySourceGet() const { return FIOTopologySource; }
  // Made on first use and filled from the live pin.
  TkyxSonyx_MeasurementHostDevicePinJacks* JacksGet();
  TkyxSonyx_MeasurementHostDevicePinLines* LinesGet();
  TkyxSonyx_MeasurementHostDevicePhysicalConnections* PhysicalConnectionsGet();
  TkyxSonyx_MeasurementHostDevicePinJacks* JacksExisting() const { return Jacks; }
  TkyxSonyx_MeasurementHostDevicePhysicalConnections* PhysicalConnectionsExisting() const {
    return PhysicalConnections;
  }

  bool IsInternal() const;
  // Runs the jack-change handler with the live pin when connected.
  void JacksCheckRefresh();
  // Same id, kind, communication, data flow and category.
  bool Match(TkyxSonyx_MeasurementHostDevicePin* APin) const;
  // Reads the live pin's physical connection into the list (false when
  // detached or the read failed).
  bool PhysicalConnectionCheckUpdate();
  static std::string PropName_KSPin_Of(const std::string& APropName);
  static std::string PropName_KSPinIO_Of(const std::string& APropName);
  bool _FriendlyNameGetCheck(std::string& AName) const;
  std::string DefaultNameGet() const;

  // --- Media-network visits of the software-pin search
  bool Traverse_IsSingleCheck(TkyxSonyxworkTraverse::_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP,
                              bool& AIsSingle);
  bool Traverse_SoftwarePinAccept(TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                                  TkyxSonyxworkConnectionPointBase* ACP,
                                  TkyxSonyx_MeasurementHostDevicePin*& AAccepted);

  // --- Handlers
  // Kernel-streaming events (any thread; handed to the main thread).
  void FormatChanged(const IRef<IkyxKSFilterPin>& AKSPin);
  void JackInfoChanged(const IRef<IkyxKSFilterPin>& AKSPin);
  void PinChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void PinIOChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void PhysicalConnectionsChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                       const std::string& APropertyName);
  void PinIOEventsUpdate(bool AEnable);

  // Takes the interface two levels up the storage's object stack and reads
  // the values that have no setter; a legacy pin (physical, audio category,
  // communication None) becomes internal.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;
  // After a load: a single stored "PhysicalConnection" of older files
  // becomes the list's item when the list is empty.
  void ItemInitialize(TkyxRTTI_ObjectStorage* AStorage, const std::string& AStorageObjectName) override;
  // The owned lists have no defaults; they are made on first use.
  void DefaultsApply() override {}

  // Fields.
  TGUID CategoryId{};
  TkyxSonyx_MeasurementHostDevicePin_Communication Communication = kyxqzmhdpcNone;
  TkyxSonyx_MeasurementHostDevicePin_DataFlow DataFlow = kyxqzmhdpdfNone;
  std::string FriendlyName;
  bool FriendlyNameDefault = false;
  TkyxSonyx_MeasurementHostDeviceInterface* Interface_ = nullptr;
  TkyxSonyx_MeasurementHostDevicePinJacks* Jacks = nullptr;
  TkyxSonyx_MeasurementHostDevicePin_Kind Kind = kyxqzmhdpkPhysical;
  IRef<IkyxKSFilterPin> KSPin;
  uint32_t KSPinId = 0;
  TkyxSonyx_MeasurementHostDevicePinLines* Lines = nullptr;
  int32_t MaxChannelCount = 0;
  TkyxSonyx_MeasurementHostDevicePhysicalConnections* PhysicalConnections = nullptr;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* IOTopology = nullptr;
  // The change lists of the live pin and of its input/output object while
  // subscribed (not counted: the pin and PinIOHold keep them alive).
  IkyxNotifyable* PinEvents = nullptr;
  IkyxNotifyable* PinIOEvents = nullptr;
  bool PinIOResetPending = false;
  bool IOReady = false;
  HRESULT hrStatus_Event_PinCaps_Format = S_FALSE;
  HRESULT hrStatus_Event_PinCaps_JackInfo = S_FALSE;
  HRESULT hrStatus_Communication = S_FALSE;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // Data flow, kind, id and lines equal.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  // The kind of a pin from its raw communication, data flow and data ranges.
  static TkyxSonyx_MeasurementHostDevicePin_Kind KindClassify(IkyxKSFilterPin* AKSPin);
  // The event handlers' main-thread bodies.
  void FormatChanged_Main(const IRef<IkyxKSFilterPin>& AKSPin);
  void JackInfoChanged_Main(const IRef<IkyxKSFilterPin>& AKSPin);
  void PinChangeNotify_Main(const std::string& APropertyName);
  void PinIOChangeNotify_Main(const std::string& APropertyName);
  void PinIOEventsFreed(TObject* Sender);
  void MaxChannelCountUpdate(int32_t AValue);
  // The configuration the pin's device belongs to, or none.
  TkyxSonyx_MeasurementHostConfiguration* HostGet() const;
  // The owned topology's factory: the pin's interface as its interface.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* IOTopologyCreate();
  // Whether APin's channel count is accepted by this pin's jacks.
  bool JacksChannelCountAccept(TkyxSonyx_MeasurementHostDevicePin* APin);
  // A walk from ACP against ADirection finds no other pin of this pin's kind
  // and data flow.
  bool TraverseSingleCheck(TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointConnectionType ADirection);

  IRef<IkyxKSFilterPin> FKSPinPending;
  IRef<IkyxKSFilterTopology> FIOTopologySource;
  // StorageLoad runs.
  bool FStorageLoading = false;
  // The input/output object whose notifications are subscribed: held, so
  // that a rebuild of the live pin's object on another thread cannot free
  // it under the subscription.
  IRef<IkyxKSFilterPinIO> FPinIOHold;
  // Lives as long as the pin: a change posted from a real-time thread finds
  // the pin through it only while the pin is there.
  std::shared_ptr<int> FAliveToken = std::make_shared<int>(0);
  // The single link of an older file, read with the pin's values.
  TkyxSonyx_MeasurementHostDevicePhysicalConnection* FPhysicalConnectionStored = nullptr;
};

// The pins of a device interface.
class TkyxSonyx_MeasurementHostDeviceInterfacePins
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDevicePin> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfacePins, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first pin of that id in list order.
  bool ByKSPinIdFind(uint32_t AKSPinId, TkyxSonyx_MeasurementHostDevicePin*& APin) const;
  // EListError "Invalid KS PinId: %d" when there is none.
  TkyxSonyx_MeasurementHostDevicePin* ByKSPinIdGet(uint32_t AKSPinId) const;
};

// --- Typed walks of the media network --------------------------------------------------------

// The walk from ACP (given: assertion) in ADirection with a visit method
// sharing a Boolean; the value as the visits left it is the result.
bool kyxSonyx_MeasurementHost_TraverseBool(TkyxSonyxworkConnectionPointBase* ACP,
                                           TkyxSonyxworkConnectionPointConnectionType ADirection,
                                           TkyxSonyxworkTraverse::_tParam<bool>::_tFuncArg AFunc, bool AArg);
// The same sharing a pin.
TkyxSonyx_MeasurementHostDevicePin* kyxSonyx_MeasurementHost_TraversePin(
    TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointConnectionType ADirection,
    TkyxSonyxworkTraverse::_tParam<TkyxSonyx_MeasurementHostDevicePin*>::_tFuncArg AFunc,
    TkyxSonyx_MeasurementHostDevicePin* AArg);

// Registers the module's classes by name; may run again.
void kyxMeasurementChannelSettings_Pins_Register();

}  // namespace kyx
