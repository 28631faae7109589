/*
 * Builds lists of present audio devices from the kernel-streaming layer's records and subtracts
 * one list from another. CoCreate picks interfaces by category and active alias and files them
 * under one entry per instance id; Exclude copies what the other list lacks into a new list.
 * Containers own their entries through unique_ptr, while references handed out count on the
 * container, from interface item up to device list, so holding one item keeps the whole list
 * alive. Instance ids and interface paths act as the keys.
 */
#include "lib/KS/SetupApi.h"

#include <cerrno>
#include <utility>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxSetupDiDeviceCapability, "sddcLockSupported", "sddcEjectSupported", "sddcRemovable",
                  "sddcDockDevice", "sddcUniqueID", "sddcSilentInstall", "sddcRawDeviceOK", "sddcSurpriseRemovalOK",
                  "sddcHardwareDisabled", "sddcNonDynamic")
KYX_SET_TYPEINFO(TkyxSetupDiDeviceCapabilities)

namespace {

// Blanks and control characters at both ends go, as device texts often
// carry padding.
std::string SetupApi_Trim(std::string_view AText) {
  // The unsigned cast keeps bytes from 0x80 up, such as those of UTF-8 sequences, from comparing
  // as negative and being cut off as blanks. A text of blanks alone ends with first equal to last
  // and gives an empty string.
  size_t first = 0;
  size_t last = AText.size();
  while (first < last && static_cast<unsigned char>(AText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(AText[last - 1]) <= ' ') --last;
  return std::string(AText.substr(first, last - first));
}

// A manufacturer may come as several strings separated by NULs: they
// become lines.
std::string SetupApi_ManufacturerText(std::string_view AValue) {
  while (!AValue.empty() && AValue.back() == '\0') AValue.remove_suffix(1);
  // Closing NULs are gone by now, so only separators turn into line breaks: A, NUL, B, NUL, NUL
  // gives A and B on two lines with no empty line after them.
  std::string text;
  for (char c : AValue) {
    if (c == '\0')
      text += "\r\n";
    else
      text += c;
  }
  return SetupApi_Trim(text);
}

// The text takes the place of a manufacturer that is absent from the record, so the device can
// still be listed instead of ending the enumeration.
std::string SetupApi_ErrorText(int32_t ACode) {
  return Format("!!{%s}", {Format("System Error %d: %s", {ACode, KsDeviceErrorMessage(ACode)})});
}

// An empty key would compare equal to another empty key and merge unrelated entries, so the record
// is refused with an exception, which ends the whole CoCreate call.
[[noreturn]] void SetupApi_RecordRefused(const char* AWhat) {
  RaiseLastOSError(EINVAL, std::string("The device record has no ") + AWhat);
}

}  // namespace

// --- TkyxSetupDiDriverInfo ------------------------------------------------------

TkyxSetupDiDriverInfo TkyxSetupDiDriverInfo::None() { return {"NO DRIVER", "0.0.0.0"}; }

// --- Items ----------------------------------------------------------------------

TkyxSetupDiDeviceList::_tDevice::_tInterfaces::_tItem::_tItem(IInterface* AController, std::string AFriendlyName,
                                                               std::string APath)
    : TkyxKSContainedObject(AController), FFriendlyName(std::move(AFriendlyName)), FPath(std::move(APath)) {}

// --- Interfaces -----------------------------------------------------------------

TkyxSetupDiDeviceList::_tDevice::_tInterfaces::_tInterfaces(IInterface* AController)
    : TkyxKSContainedObject(AController) {}

// Defaulted here because the header declares this class before _tItem is complete, and unique_ptr
// needs the complete type to delete its items. The same holds for the destructors of the device
// and the device list below.
TkyxSetupDiDeviceList::_tDevice::_tInterfaces::~_tInterfaces() = default;

int32_t TkyxSetupDiDeviceList::_tDevice::_tInterfaces::CountGet() { return static_cast<int32_t>(FItems.size()); }

IRef<IkyxSetupDiDeviceInterface> TkyxSetupDiDeviceList::_tDevice::_tInterfaces::ItemGet(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= CountGet()) throw EArgumentOutOfRangeException("Argument out of range");
  return IRef<IkyxSetupDiDeviceInterface>(FItems[static_cast<size_t>(AIndex)].get());
}

bool TkyxSetupDiDeviceList::_tDevice::_tInterfaces::Contains(const std::string& AInterfacePath) {
  for (const auto& item : FItems)
    if (SameText(item->PathGet(), AInterfacePath)) return true;
  return false;
}

void TkyxSetupDiDeviceList::_tDevice::_tInterfaces::Add(std::string AFriendlyName, std::string APath) {
  FItems.push_back(std::make_unique<_tItem>(this, std::move(AFriendlyName), std::move(APath)));
}

// --- Devices --------------------------------------------------------------------

TkyxSetupDiDeviceList::_tDevice::_tDevice(IInterface* AController, const TKsDevice& ADevice)
    : TkyxKSContainedObject(AController), FInterfaces(std::make_unique<_tInterfaces>(this)) {
  FFriendlyName = SetupApi_Trim(ADevice.FriendlyName);
  FDescription = SetupApi_Trim(ADevice.Description);
  FLocationInfo = SetupApi_Trim(ADevice.LocationInfo);
  if (ADevice.InstanceId.empty()) SetupApi_RecordRefused("instance id");
  // Kept exactly as given, without the trimming the texts get, because DeviceFind compares it with
  // the raw id of later records.
  FInstanceId = ADevice.InstanceId;
  FManufacturer = ADevice.Manufacturer ? SetupApi_ManufacturerText(*ADevice.Manufacturer) : SetupApi_ErrorText(CKsDeviceValueMissing);
  // Bit numbers serve as ordinals: flags 0x10014 are cut to 0x14, bits 2 and 4, which read as
  // sddcRemovable and sddcUniqueID.
  FCapabilities = TkyxSetupDiDeviceCapabilities::FromBits(ADevice.Capabilities & 0xFFFFu);
  std::string description;
  std::string version;
  // Description and version count only as a pair; if either is absent or empty, both are replaced
  // by those of None.
  if (KsDevicePropertyGet(ADevice, CKsDeviceProperty_DriverDesc, description) &&
      KsDevicePropertyGet(ADevice, CKsDeviceProperty_DriverVersion, version) && !description.empty() &&
      !version.empty())
    FDriverInfo = {description, version};
  else
    FDriverInfo = TkyxSetupDiDriverInfo::None();
  FDisplayNumber = ADevice.DisplayNumber;
}

TkyxSetupDiDeviceList::_tDevice::_tDevice(IInterface* AController, IkyxSetupDiDevice& ASource)
    : _tDevice(AController, ASource.FriendlyNameGet(), ASource.InstanceIdGet(), ASource.DescriptionGet(),
               ASource.LocationInfoGet(), ASource.ManufacturerGet(), ASource.CapabilitiesGet(),
               ASource.DriverInfoGet(), ASource.DisplayNumberGet()) {
  IRef<IkyxSetupDiDeviceInterfaces> items = ASource.InterfacesGet();
  for (int32_t i = 0; i < items->CountGet(); ++i) {
    IRef<IkyxSetupDiDeviceInterface> item = items->ItemGet(i);
    FInterfaces->Add(item->FriendlyNameGet(), item->PathGet());
  }
}

TkyxSetupDiDeviceList::_tDevice::_tDevice(IInterface* AController, std::string AFriendlyName, std::string AInstanceId,
                                          std::string ADescription, std::string ALocationInfo,
                                          std::string AManufacturer, TkyxSetupDiDeviceCapabilities ACapabilities,
                                          TkyxSetupDiDriverInfo ADriverInfo, uint32_t ADisplayNumber)
    : TkyxKSContainedObject(AController),
      FCapabilities(ACapabilities),
      FDescription(std::move(ADescription)),
      FDisplayNumber(ADisplayNumber),
      FDriverInfo(std::move(ADriverInfo)),
      FFriendlyName(std::move(AFriendlyName)),
      FInstanceId(std::move(AInstanceId)),
      FInterfaces(std::make_unique<_tInterfaces>(this)),
      FLocationInfo(std::move(ALocationInfo)),
      FManufacturer(std::move(AManufacturer)) {}

TkyxSetupDiDeviceList::_tDevice::~_tDevice() = default;

IRef<IkyxSetupDiDeviceInterfaces> TkyxSetupDiDeviceList::_tDevice::InterfacesGet() {
  return IRef<IkyxSetupDiDeviceInterfaces>(FInterfaces.get());
}

void TkyxSetupDiDeviceList::_tDevice::PropertiesRead(const TKsDevice& ADevice, const std::vector<std::string>& ANames) {
  for (const std::string& name : ANames) {
    std::string value;
    // A property that cannot be fetched gets no entry at all, which a reader can tell from an
    // empty value. A name given twice raises only for a device that has it.
    if (!KsDevicePropertyGet(ADevice, name, value)) continue;
    if (!FProperties.emplace(name, std::move(value)).second) throw EListError("Duplicates not allowed");
  }
}

// --- The list -------------------------------------------------------------------

TkyxSetupDiDeviceList::TkyxSetupDiDeviceList() = default;

TkyxSetupDiDeviceList::~TkyxSetupDiDeviceList() = default;

IRef<IkyxSetupDiDeviceList> TkyxSetupDiDeviceList::CoCreate(const std::vector<TGUID>& ACategories,
                                                            const std::vector<TGUID>& AInterfaceAliases) {
  return CoCreate(ACategories, AInterfaceAliases, {});
}

IRef<IkyxSetupDiDeviceList> TkyxSetupDiDeviceList::CoCreate(const std::vector<TGUID>& ACategories,
                                                            const std::vector<TGUID>& AInterfaceAliases,
                                                            const std::vector<std::string>& AAdditionalProperties) {
  KYX_ASSERT(!ACategories.empty());
  KYX_ASSERT(!AInterfaceAliases.empty());
  IRef<TkyxSetupDiDeviceList> list = MakeRef<TkyxSetupDiDeviceList>();
  // One pass per category, each over a fresh snapshot of every present
  // device: later passes meet the devices of earlier ones again and add only
  // what is missing, so a device keeps the place of its first appearance
  // and its interfaces come grouped by category.
  for (size_t pass = 0; pass < ACategories.size(); ++pass) {
    for (const TKsDevice& device : ks::KsDevicesGet()) {
      // current points at the entry to fill, either one already listed or fresh, which owns a new
      // device until it joins the list. Both stay null until an interface matches, so a device
      // without a match is not copied, and its record may lack an instance id without raising an
      // error.
      _tDevice* current = nullptr;
      std::unique_ptr<_tDevice> fresh;
      // Having categories as the outer loop gives the grouping: with categories A, B and
      // interfaces b1, a1, b2 the device lists a1, b1, b2.
      for (const TGUID& category : ACategories) {
        for (const TKsDeviceInterface& intf : device.Interfaces) {
          if (!(intf.Category == category)) continue;
          for (const TGUID& aliasCategory : AInterfaceAliases) {
            const TKsDeviceAlias* alias = KsDeviceInterfaceAliasFind(intf, aliasCategory);
            // A missing or removed alias only rules out this alias category; the next one may
            // still qualify the interface.
            if (alias == nullptr || alias->Removed) continue;
            if (current == nullptr) {
              current = list->DeviceFind(device.InstanceId);
              if (current == nullptr) {
                fresh = std::make_unique<_tDevice>(static_cast<IkyxSetupDiDeviceList*>(list.get()), device);
                current = fresh.get();
              }
            }
            if (intf.Path.empty()) SetupApi_RecordRefused("interface path");
            // The interface's own path and name, not the alias's: the path
            // is what the filter opens with.
            if (!current->Interfaces().Contains(intf.Path)) current->Interfaces().Add(intf.FriendlyName, intf.Path);
            break;
          }
        }
      }
      if (fresh && fresh->Interfaces().CountGet() > 0) {
        // Runs once for each device, when it joins the list. Reading again for a known device
        // would raise EListError at the first name already stored.
        fresh->PropertiesRead(device, AAdditionalProperties);
        list->FItems.push_back(std::move(fresh));
      }
    }
  }
  return IRef<IkyxSetupDiDeviceList>(list.get());
}

int32_t TkyxSetupDiDeviceList::CountGet() { return static_cast<int32_t>(FItems.size()); }

IRef<IkyxSetupDiDevice> TkyxSetupDiDeviceList::ItemGet(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= CountGet()) throw EArgumentOutOfRangeException("Argument out of range");
  return IRef<IkyxSetupDiDevice>(FItems[static_cast<size_t>(AIndex)].get());
}

// The pointer stays valid while the list grows, since the vector moves its unique_ptr elements and
// not the devices. It does not hold a reference.
TkyxSetupDiDeviceList::_tDevice* TkyxSetupDiDeviceList::DeviceFind(const std::string& AInstanceId) {
  for (const auto& device : FItems)
    if (SameText(device->InstanceIdGet(), AInstanceId)) return device.get();
  return nullptr;
}

bool TkyxSetupDiDeviceList::Contains(const std::string& AInstanceId) { return DeviceFind(AInstanceId) != nullptr; }

bool TkyxSetupDiDeviceList::ContainsInterface(const std::string& AInterfacePath) {
  for (const auto& device : FItems)
    if (device->Interfaces().Contains(AInterfacePath)) return true;
  return false;
}

bool TkyxSetupDiDeviceList::Find(const std::string& AInstanceId, IRef<IkyxSetupDiDevice>& ADevice) {
  _tDevice* device = DeviceFind(AInstanceId);
  // Assigned on a miss too, so an earlier reference in ADevice is replaced by an empty one.
  ADevice = IRef<IkyxSetupDiDevice>(device);
  return device != nullptr;
}

IRef<IkyxSetupDiDeviceList> TkyxSetupDiDeviceList::Exclude(const IRef<IkyxSetupDiDeviceList>& ADevices) {
  KYX_ASSERT(ADevices);
  IRef<IkyxSetupDiDeviceList> self(static_cast<IkyxSetupDiDeviceList*>(this));
  if (CountGet() == 0 || ADevices->CountGet() == 0) return self;
  IRef<TkyxSetupDiDeviceList> result = MakeRef<TkyxSetupDiDeviceList>();
  if (ADevices == self) return IRef<IkyxSetupDiDeviceList>(result.get());
  // Copies count on the result, so they do not depend on this list staying alive.
  IInterface* controller = static_cast<IkyxSetupDiDeviceList*>(result.get());
  for (const auto& device : FItems) {
    std::unique_ptr<_tDevice> copy;
    IRef<IkyxSetupDiDevice> other;
    // For a device in both lists only the paths the other lacks survive: with p1 and p2 here and
    // p1 there, the copy holds p2. If the other has them all, copy stays null and the device drops
    // out.
    if (ADevices->Find(device->InstanceIdGet(), other)) {
      IRef<IkyxSetupDiDeviceInterfaces> otherItems = other->InterfacesGet();
      _tDevice::_tInterfaces& items = device->Interfaces();
      for (int32_t i = 0; i < items.CountGet(); ++i) {
        IRef<IkyxSetupDiDeviceInterface> item = items.ItemGet(i);
        if (otherItems->Contains(item->PathGet())) continue;
        // The other list's values describe the device as it is now.
        if (!copy)
          copy = std::make_unique<_tDevice>(controller, other->FriendlyNameGet(), other->InstanceIdGet(),
                                            other->DescriptionGet(), other->LocationInfoGet(),
                                            other->ManufacturerGet(), other->CapabilitiesGet(),
                                            other->DriverInfoGet(), other->DisplayNumberGet());
        copy->Interfaces().Add(item->FriendlyNameGet(), item->PathGet());
      }
    } else {
      copy = std::make_unique<_tDevice>(controller, static_cast<IkyxSetupDiDevice&>(*device));
    }
    if (copy && copy->Interfaces().CountGet() > 0) result->FItems.push_back(std::move(copy));
  }
  return IRef<IkyxSetupDiDeviceList>(result.get());
}

// --- Module functions -----------------------------------------------------------

bool IsGenericUSBName(const std::string& AName, const std::string& ADescription) {
  if (SameText(AName, "USB Audio Device")) return true;
  // The USB search respects letter case while the comparison ignores it: name "usb headset" with
  // description "USB Headset" gives true, but description "usb headset" gives false even for the
  // same name.
  return ADescription.find("USB") != std::string::npos && SameText(AName, ADescription);
}

bool kyxSetupDi_InterfaceAliasCheck(const std::string& APath, const TGUID& AAlias) {
  TKsDevice device;
  size_t index = 0;
  // device and index are used only after a successful find, as index picks the matching interface
  // within device. The question goes to the layer's present devices and not to a list built
  // earlier.
  if (!ks::KsDeviceInterfaceFind(APath, device, index)) return false;
  const TKsDeviceAlias* alias = KsDeviceInterfaceAliasFind(device.Interfaces[index], AAlias);
  return alias != nullptr && !alias->Removed;
}

void kyxSetupApi_UnitRegister() {
  // The registration check lets this be called more than once without registering the unit twice.
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Nothing to start or end: a list holds plain data.
  if (!units->IsUnitRegistered("SetupApi")) units->UnitRegister("SetupApi", nullptr, nullptr, 2, false);
}

}  // namespace kyx
