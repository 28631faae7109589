#pragma once
// Control links: what connects one channel control to one value of its host
// control (the master channel, one driver channel or one node-wide
// property). The channel control reads and writes only through its link.

#include <cstdint>
#include <string>

#include "lib/KS/ksPropertyDescription.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TkyxSonyx_MeasurementHostControl;

class IkyxSonyx_MeasurementHostControlLink : public virtual IInterface {
public:
  // The host control (still assigned: assertion).
  virtual TkyxSonyx_MeasurementHostControl* ControlGet() = 0;
  // The host control is bound to hardware.
  virtual bool IsConnectedGet() = 0;
  // The link still has its host control.
  virtual bool IsValidGet() = 0;
  virtual std::string NameGet() = 0;
  virtual IRef<IkyxKSPropertyDescription> PropDescriptionGet() = 0;
  // Whether the description offers a range member for the linked value.
  virtual bool PropDescription_Supports(IRef<IkyxKSPropertyMember_Range>& ARange) = 0;
  // A failed read is an error value, never an exception.
  virtual Variant ValueGet() = 0;
  // Raises a failing write.
  virtual void ValueSet(const Variant& AValue) = 0;
};

class IkyxSonyx_MeasurementHostControlLink_Channel : public virtual IkyxSonyx_MeasurementHostControlLink {
public:
  virtual int32_t ChannelIndexGet() = 0;
};

}  // namespace kyx
