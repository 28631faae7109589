#pragma once
// A kernel-streaming filter: one audio device interface, opened by its device
// path. It owns its pins (made lazily, in id order) and its topology, reads
// the filter-wide properties, tells the bus the device sits on and the
// devices its pins are wired to, and announces to the observers when it
// opens and when it is about to close.
//
// The process keeps one registry (TkyxKSFilters) so that every device path is
// opened once and shared:
//
//   IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(path);
//   if (filter->IsValidCheck()) {
//     IRef<IkyxKSFilterPin> pin = filter->PinGet(0);
//     IRef<IkyxKSFilterTopology> topology = filter->TopologyGet();
//   }

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/KS/ksUser.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class IkyxKSFilterPin;
class TkyxKSFilterPin;
class IkyxKSFilterTopology;
class TkyxKSFilterTopology;
class TkyxKSFilter;
class TStringList;

// The bus a device sits on, told from its device path.
enum TkyxKSFilterDeviceBus : int32_t { kyxksfdbStandard = 0, kyxksfdbUSB = 1, kyxksfdbHDAudio = 2 };

// The filter interface; the three operations of IkyxKSUser are answered by the
// filter's kernel-streaming object.
class IkyxKSFilter : public virtual IkyxKSUser {
public:
  // Linked device paths: the filters this filter's pins are physically
  // connected to. Built on first use.
  virtual int32_t LinkPathCountGet() = 0;
  // An index outside the list raises the list's index error.
  virtual std::string LinkPathGet(int32_t AIndex) = 0;
  virtual std::string PathGet() = 0;
  // The number of pin factories; 0xFFFFFFFF when it cannot be read (asked
  // again next time).
  virtual uint32_t PinCountGet() = 0;
  // Makes the pins up to APinId; an id not below the count raises
  // "PinId %d is out of bounds".
  virtual IRef<IkyxKSFilterPin> PinGet(uint32_t APinId) = 0;
  virtual TKSSTATE StateGet() = 0;
  virtual IRef<IkyxKSFilterTopology> TopologyGet() = 0;
  virtual void Close() = 0;
  virtual HRESULT ComponentIDGet(KSCOMPONENTID& AComponentID) = 0;
  virtual TkyxKSFilterDeviceBus DeviceBusGet() = 0;
  // 32-bit Booleans: -1 true, 0 false.
  virtual int32_t IsPreferredWaveInCheck() = 0;
  virtual int32_t IsPreferredWaveOutCheck() = 0;
  virtual HRESULT SysAudioPropertyGet_Fixed(TKSPROPERTY_SYSAUDIO APropID, void* AValue, uint32_t ASize) = 0;
};

// The filter's kernel-streaming object: it tells the filter around the
// release of the handle.
class TkyxKSUser_Filter : public TkyxKSUser {
public:
  explicit TkyxKSUser_Filter(TkyxKSFilter* AFilter);

  TkyxKSFilter* Filter() const { return FFilter; }

protected:
  // Announces the close, stops and closes streaming pins and disables the
  // pins' and nodes' events while the handle still serves their requests.
  void ClosingNotify() override;
  // The pin count is to be read again from the next handle.
  void ClosedNotify() override;

private:
  TkyxKSFilter* FFilter;
};

class TkyxKSFilter : public TInterfacedObject, public IkyxKSFilter {
  KYX_DECLARE_CLASS(TkyxKSFilter, TInterfacedObject)
public:
  TkyxKSFilter();
  ~TkyxKSFilter() override;

  // A new filter opened on APath; returned whether or not the open
  // succeeded (the caller asks IsValidCheck).
  static IRef<IkyxKSFilter> CoCreate(const std::string& APath);

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  void BeforeDestruction() override;

  // S_FALSE when APath is open already (exact case); otherwise closes the
  // previous path, throws away pins, topology and linked paths and opens
  // APath.
  HRESULT Open(const std::string& APath);
  // The real-time alias, asked once for the life of this object.
  int32_t SupportsRealtimeCheck();
  // The announcement to the observers (true = opened, false = about to
  // close); the filter holds itself alive meanwhile.
  void FilterStateNotify(bool AActive);

  // IkyxKSUser
  HANDLE HandleGet() override { return FKS.HandleGet(); }
  bool IsValidCheck() override { return FKS.IsValidCheck(); }
  uint32_t LastOSErrorCodeGet() override { return FKS.LastOSErrorCodeGet(); }

  // IkyxKSFilter
  int32_t LinkPathCountGet() override;
  std::string LinkPathGet(int32_t AIndex) override;
  std::string PathGet() override { return FPath; }
  uint32_t PinCountGet() override;
  IRef<IkyxKSFilterPin> PinGet(uint32_t APinId) override;
  TKSSTATE StateGet() override { return FKS.StateGet(); }
  IRef<IkyxKSFilterTopology> TopologyGet() override;
  void Close() override { FKS.Close(); }
  HRESULT ComponentIDGet(KSCOMPONENTID& AComponentID) override;
  TkyxKSFilterDeviceBus DeviceBusGet() override { return FDeviceBus; }
  int32_t IsPreferredWaveInCheck() override;
  int32_t IsPreferredWaveOutCheck() override;
  HRESULT SysAudioPropertyGet_Fixed(TKSPROPERTY_SYSAUDIO APropID, void* AValue, uint32_t ASize) override;

  TkyxKSUser_Filter& KS() { return FKS; }
  // The pin objects made so far (index = pin id).
  int32_t PinsCount() const { return static_cast<int32_t>(FPins.size()); }
  // A pin or the topology is still referenced by someone: they cannot be
  // freed for a reopen.
  bool PartsHeld() const;
  TkyxKSFilterPin* PinsItem(int32_t AIndex) const { return FPins.at(static_cast<size_t>(AIndex)); }
  // The topology when it was made, else null.
  TkyxKSFilterTopology* TopologyExisting() const { return FTopology; }

private:
  friend class TkyxKSUser_Filter;

  void ClosingNotifyInternal();
  void ClosedNotifyInternal();
  void PinsClear();
  void TopologyFree();
  void LinkPathsBuild();
  int32_t InterfaceAliasCheck(const TGUID& AAlias);

  TkyxKSFilterDeviceBus FDeviceBus = kyxksfdbStandard;
  TkyxKSUser_Filter FKS;
  std::unique_ptr<TStringList> FLinkPaths;
  std::string FPath;
  std::vector<TkyxKSFilterPin*> FPins;
  uint32_t FPinCount = 0xFFFFFFFFu;
  Variant FSupportsRealtime;
  TkyxKSFilterTopology* FTopology = nullptr;
};

// The registry: one filter per device path (letter case ignored).
class IkyxKSFilters : public virtual IInterface {
public:
  virtual void FilterDeletedNotify(TkyxKSFilter* AFilter) = 0;
  virtual IRef<IkyxKSFilter> ItemGet(const std::string& APath) = 0;
};

class TkyxKSFilters : public TInterfacedObject, public IkyxKSFilters {
  KYX_DECLARE_CLASS(TkyxKSFilters, TInterfacedObject)
public:
  TkyxKSFilters();
  ~TkyxKSFilters() override;

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  // Removes the entry of AFilter (a filter that goes).
  void FilterDeletedNotify(TkyxKSFilter* AFilter) override;
  // The registered filter of APath, reopened when closed; a new one opened
  // and registered when there is none or the old one cannot be reopened.
  IRef<IkyxKSFilter> ItemGet(const std::string& APath) override;

  int32_t Count();

private:
  std::unique_ptr<TStringList> FItems;
  TCriticalSection FItemsCS;
};

// The module's registry; null before the module started and after it ended.
IkyxKSFilters* KSFilters();
// The registry's filter for a device path; consistency failure when the
// registry does not exist.
IRef<IkyxKSFilter> KSFilterByDevicePathGet(const std::string& APath);
// Module start and end of the registry (called by ksUser's start and end).
void KSFiltersCreate();
void KSFiltersRelease();

}  // namespace kyx
