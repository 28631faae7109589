#pragma once
// A level control for the tests of the delay and volume-control mode stage:
// a stepped range (or none), a value kept here and a log of what the stage
// set it to.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"

namespace kyx::test {

class DvcmControl {
public:
  using TLevelControl = TkyxMeasurement_DelayAndVolumeControlMode::_tLevelControl;

  DvcmControl(double AMin, double AMax, double AStep, bool AValid = true)
      : FMin(AMin), FMax(AMax), FStep(AStep), FValid(AValid) {}

  // The control, made on first use; ADefault (when given then) is bound as
  // its default getter.
  TLevelControl* Control(const double* ADefault = nullptr) {
    if (!FControl) {
      TLevelControl::TValueDefaultGet defaultGet;
      if (ADefault != nullptr) defaultGet = [value = *ADefault] { return value; };
      FControl = std::make_unique<TLevelControl>(
          [this](double& AMin, double& AMax, double& AStep) {
            AMin = FMin;
            AMax = FMax;
            AStep = FStep;
            return FValid;
          },
          [this](int32_t AChannel, double AValue) {
            Sets.emplace_back(AChannel, AValue);
            Value = AValue;
          },
          [this](int32_t) { return Value; }, defaultGet);
    }
    return FControl.get();
  }

  double Value = 0;
  // (channel, value) of every ValueSet.
  std::vector<std::pair<int32_t, double>> Sets;

private:
  double FMin, FMax, FStep;
  bool FValid;
  std::unique_ptr<TLevelControl> FControl;
};

}  // namespace kyx::test
