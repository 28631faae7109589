#pragma once
// The enumerations of a kernel-streaming jack description (connector,
// geometric and general location, port kind), 32 bits wide as the driver
// delivers them in KSJACK_DESCRIPTION. Their order is the driver
// interface's; the connector type has three custom values beyond it and the
// geometric location a value 0 for "unknown" in front of it. Host items
// publish them, so they are stored and captioned under these value names:
//
//   EnumCaptionGet(TypeInfo<EPcxGeoLocation>(), eGeoLocRearPanel, " ");   // "Rear Panel"

#include <cstdint>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum EPcxConnectionType : uint32_t {
  eConnTypeUnknown,
  eConnType3Point5mm,
  eConnTypeQuarter,
  eConnTypeAtapiInternal,
  eConnTypeRCA,
  eConnTypeOptical,
  eConnTypeOtherDigital,
  eConnTypeOtherAnalog,
  eConnTypeMultichannelAnalogDIN,
  eConnTypeXlrProfessional,
  eConnTypeRJ11Modem,
  eConnTypeCombination,
  eConnType_Custom12,
  eConnType_Custom13,
  eConnType_Custom14
};
KYX_DECLARE_ENUM_TYPEINFO(EPcxConnectionType)

enum EPcxGeoLocation : uint32_t {
  eGeoLoc_Unknown,
  eGeoLocRear,
  eGeoLocFront,
  eGeoLocLeft,
  eGeoLocRight,
  eGeoLocTop,
  eGeoLocBottom,
  eGeoLocRearPanel,
  eGeoLocRiser,
  eGeoLocInsideMobileLid,
  eGeoLocDrivebay,
  eGeoLocHDMI,
  eGeoLocOutsideMobileLid,
  eGeoLocATAPI,
  eGeoLocNotApplicable,
  eGeoLocReserved6
};
KYX_DECLARE_ENUM_TYPEINFO(EPcxGeoLocation)

enum EPcxGenLocation : uint32_t { eGenLocPrimaryBox, eGenLocInternal, eGenLocSeparate, eGenLocOther };
KYX_DECLARE_ENUM_TYPEINFO(EPcxGenLocation)

enum EPcxPortConnection : uint32_t {
  ePortConnJack,
  ePortConnIntegratedDevice,
  ePortConnBothIntegratedAndJack,
  ePortConnUnknown
};
KYX_DECLARE_ENUM_TYPEINFO(EPcxPortConnection)

}  // namespace kyx
