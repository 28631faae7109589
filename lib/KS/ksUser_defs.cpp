/*
 * Binds the names of the four jack-description enumerations to their types, so that code holding
 * only a type's information can turn a value into its text and back.
 */
#include "lib/KS/ksUser_defs.h"

namespace kyx {

// Names go by position, not by spelling: "eGeoLocRearPanel" is the eighth name and so belongs to
// value 7. A value added in the header needs its name here at the same place.
KYX_ENUM_TYPEINFO(EPcxConnectionType, "eConnTypeUnknown", "eConnType3Point5mm", "eConnTypeQuarter",
                  "eConnTypeAtapiInternal", "eConnTypeRCA", "eConnTypeOptical", "eConnTypeOtherDigital",
                  "eConnTypeOtherAnalog", "eConnTypeMultichannelAnalogDIN", "eConnTypeXlrProfessional",
                  "eConnTypeRJ11Modem", "eConnTypeCombination", "eConnType_Custom12", "eConnType_Custom13",
                  "eConnType_Custom14")
KYX_ENUM_TYPEINFO(EPcxGeoLocation, "eGeoLoc_Unknown", "eGeoLocRear", "eGeoLocFront", "eGeoLocLeft", "eGeoLocRight",
                  "eGeoLocTop", "eGeoLocBottom", "eGeoLocRearPanel", "eGeoLocRiser", "eGeoLocInsideMobileLid",
                  "eGeoLocDrivebay", "eGeoLocHDMI", "eGeoLocOutsideMobileLid", "eGeoLocATAPI",
                  "eGeoLocNotApplicable", "eGeoLocReserved6")
KYX_ENUM_TYPEINFO(EPcxGenLocation, "eGenLocPrimaryBox", "eGenLocInternal", "eGenLocSeparate", "eGenLocOther")
KYX_ENUM_TYPEINFO(EPcxPortConnection, "ePortConnJack", "ePortConnIntegratedDevice", "ePortConnBothIntegratedAndJack",
                  "ePortConnUnknown")

}  // namespace kyx
