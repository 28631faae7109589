// Stand-in for the hardware refresh of the host configuration until its
// enumeration path lands here: a configuration that would connect to the
// hardware refuses, device events are not yet registered, and presentation
// option changes are passed on as the configuration's own.

#include "lib/DSP/kyxMeasurementChannelSettings.h"

namespace kyx {

bool TkyxSonyx_MeasurementHostConfiguration::HwRefresh() { throw EkyxNotImplemented(this, "HwRefresh"); }

IRef<IkyxSetupDiDeviceList> TkyxSonyx_MeasurementHostConfiguration::DeviceInfosLoad() {
  throw EkyxNotImplemented(this, "DeviceInfosLoad");
}

void TkyxSonyx_MeasurementHostConfiguration::DeviceNotificationHandle(TkyxDeviceNotificationCode,
                                                                      TkyxDeviceNotificationProcessingAction) {
  if (!FDeviceNotification) return;
  throw EkyxNotImplemented(this, "DeviceNotificationHandle");
}

void TkyxSonyx_MeasurementHostConfiguration::PresentationOptionsChanged(TObject*, TObject*, TObject* AInitiator,
                                                                        const std::string& APropertyName) {
  PropertyChanged(AInitiator, APropertyName);
}

}  // namespace kyx
