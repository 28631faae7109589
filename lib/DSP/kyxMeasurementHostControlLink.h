#pragma once
// Control links: what connects one channel control to one value of its host
// control (the master channel, one driver channel, or one node-wide
// property). A channel control reads and writes only through its link, asks
// it for its name and property description, and asks whether it is still
// valid (its host control still exists) and connected (the host control is
// bound to hardware). Links are counted; the host control may go first, and
// from then on the link is not valid and says so once ("IsValid").
//
//   IRef<IkyxSonyx_MeasurementHostControlLink> link =
//       TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(control, 2);
//   link->NameGet();                          // "FC"
//   IRef<IkyxKSPropertyMember_Range> range;
//   if (link->PropDescription_Supports(range)) range->MinimumGet();

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/KS/ksPropertyDescription.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TkyxSonyx_MeasurementHostControl;

class IkyxSonyx_MeasurementHostControlLink : public virtual IInterface {
public:
  // The host control (assertion: still there).
  virtual TkyxSonyx_MeasurementHostControl* ControlGet() = 0;
  // The host control is bound to hardware.
  virtual bool IsConnectedGet() = 0;
  // The host control still exists.
  virtual bool IsValidGet() = 0;
  // The display name of the linked value.
  virtual std::string NameGet() = 0;
  virtual IRef<IkyxKSPropertyDescription> PropDescriptionGet() = 0;
  // Whether the description offers a range member for the linked value, and that member.
  virtual bool PropDescription_Supports(IRef<IkyxKSPropertyMember_Range>& ARange) = 0;
  // The current value; a failed read is an error value, never an exception.
  virtual Variant ValueGet() = 0;
  // Writes the value; a failing driver raises its HRESULT.
  virtual void ValueSet(const Variant& AValue) = 0;
};

class IkyxSonyx_MeasurementHostControlLink_Channel : public virtual IkyxSonyx_MeasurementHostControlLink {
public:
  // The driver channel index.
  virtual int32_t ChannelIndexGet() = 0;
};

// The common part of the links: the host control (not owned, cleared when it
// is freed), the link's own change and free lists and its state.
class TkyxSonyx_MeasurementHostControlLinkBase : public TInterfacedObject,
                                                 public virtual IkyxSonyx_MeasurementHostControlLink,
                                                 public virtual IkyxNotifyable {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControlLinkBase, TInterfacedObject)
public:
  // AControl given (assertion); the link follows its free notifications.
  explicit TkyxSonyx_MeasurementHostControlLinkBase(TkyxSonyx_MeasurementHostControl* AControl);
  ~TkyxSonyx_MeasurementHostControlLinkBase() override;
  void AfterConstruction() override;
  // A second destruction fails an assertion.
  void BeforeDestruction() override;

  TkyxSonyx_MeasurementHostControl* ControlGet() override;
  bool IsConnectedGet() override;
  bool IsValidGet() override;

  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override;
  TkyxFreeNotifications* FreeNotificationsGet() override;
  TkyxPersistentObjectState StateGet() override;
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override;

private:
  void ControlFreed(TObject* ASender);
  TkyxPersistentObjectState NotifyableStateGet();

  TkyxSonyx_MeasurementHostControl* FControl = nullptr;
  TkyxNotifyableImpl* FNotifyable = nullptr;
  TkyxPropertyChangeNotifications* FChangeNotifications = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
  TkyxPersistentObjectState FState = kyxposCreating;
};

// The master value: the driver's master channel (-1), or channel 0 where
// that stands for it.
class TkyxSonyx_MeasurementHostControlLink_Master : public TkyxSonyx_MeasurementHostControlLinkBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControlLink_Master, TkyxSonyx_MeasurementHostControlLinkBase)
public:
  static IRef<IkyxSonyx_MeasurementHostControlLink> CoCreate(TkyxSonyx_MeasurementHostControl* AControl);
  explicit TkyxSonyx_MeasurementHostControlLink_Master(TkyxSonyx_MeasurementHostControl* AControl);

  std::string NameGet() override;
  IRef<IkyxKSPropertyDescription> PropDescriptionGet() override;
  bool PropDescription_Supports(IRef<IkyxKSPropertyMember_Range>& ARange) override;
  Variant ValueGet() override;
  void ValueSet(const Variant& AValue) override;

private:
  // The channel that stands for the master; asked again while not known (-2).
  int32_t ChannelId_MasterGet();

  int32_t FChannelId_Master = -2;
};

// One driver channel.
class TkyxSonyx_MeasurementHostControlLink_Channel : public TkyxSonyx_MeasurementHostControlLinkBase,
                                                     public virtual IkyxSonyx_MeasurementHostControlLink_Channel {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControlLink_Channel, TkyxSonyx_MeasurementHostControlLinkBase)
public:
  static IRef<IkyxSonyx_MeasurementHostControlLink_Channel> CoCreate(TkyxSonyx_MeasurementHostControl* AControl,
                                                                     int32_t AChannelIndex);
  // AChannelIndex at least 0 (assertion).
  TkyxSonyx_MeasurementHostControlLink_Channel(TkyxSonyx_MeasurementHostControl* AControl, int32_t AChannelIndex);

  // The short name of the speaker position of channel-mask bit
  // ChannelIndex, "??[<index>]" for a bit without one.
  std::string NameGet() override;
  IRef<IkyxKSPropertyDescription> PropDescriptionGet() override;
  bool PropDescription_Supports(IRef<IkyxKSPropertyMember_Range>& ARange) override;
  Variant ValueGet() override;
  void ValueSet(const Variant& AValue) override;
  int32_t ChannelIndexGet() override;

private:
  int32_t FChannelIndex = 0;
};

// One node-wide property other than the control's own, by its description.
class TkyxSonyx_MeasurementHostControlLink_NodeProperty : public TkyxSonyx_MeasurementHostControlLinkBase {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControlLink_NodeProperty, TkyxSonyx_MeasurementHostControlLinkBase)
public:
  static IRef<IkyxSonyx_MeasurementHostControlLink> CoCreate(
      TkyxSonyx_MeasurementHostControl* AControl, const std::string& APropName,
      const IRef<IkyxKSPropertyDescription>& APropDescription);
  // Name not empty and description given (assertions).
  TkyxSonyx_MeasurementHostControlLink_NodeProperty(TkyxSonyx_MeasurementHostControl* AControl,
                                                    const std::string& APropName,
                                                    const IRef<IkyxKSPropertyDescription>& APropDescription);

  std::string NameGet() override;
  IRef<IkyxKSPropertyDescription> PropDescriptionGet() override;
  // Never a range.
  bool PropDescription_Supports(IRef<IkyxKSPropertyMember_Range>& ARange) override;
  // An unreadable property reads as an error value.
  Variant ValueGet() override;
  void ValueSet(const Variant& AValue) override;

private:
  std::string FName;
  IRef<IkyxKSPropertyDescription> FPropDescription;
};


}  // namespace kyx
