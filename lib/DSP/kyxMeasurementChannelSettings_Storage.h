#pragma once
// What the host model gives the object storage and the program's start: the
// storage handlers of node properties, host controls and channel controls
// (which decide what of these objects is written and read, and in which
// form), the registration of the model's classes by name, and the
// registration of the module's localizable texts.
//
// A host control is written by its handler alone, as values of its storage
// object followed by sub-objects:
//
//   NodeId, FriendlyName, ccClass ("Volume", or a full class name),
//   ValueInitial_Prop, ChannelConfig, ccvi (n), ccvi-0 .. ccvi-<n-1>
//   PropDescription (when the control has one), one sub-object per channel
//   control named by the channel control's name (alias "cc"), Master (alias:
//   the ccClass text)
//
// A stored class text must name a channel-control class and a stored count
// of saved values must lie within 0 .. CkyxSonyx_ControlValuesSavedMax;
// anything else fails the load of that control before the control changes.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMediaHostConfigurationCore.h"

namespace kyx {

class TkyxSonyx_MeasurementHostControl;

// The most saved channel values one stored control may ask for.
inline constexpr int32_t CkyxSonyx_ControlValuesSavedMax = 256;

// A node property is stored as its description (sub-object "Description");
// none of its published properties is walked.
class TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty
    : public TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty,
                    TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler)
public:
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

// A host control: its values, description, channel controls and master are
// written and read here; none of its published properties is walked.
class TkyxRTTI_ObjectStorage_MeasurementHostControl
    : public TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostControl,
                    TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler)
public:
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
  // The control must be stored under its own device interface (two levels
  // up the storage's object stack; assertion). Loading a control without
  // interface takes that one.
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;

  // The stored text of a channel-control class: its name without the
  // leading "TkyxSonyx_MeasurementHostControl_" when it has that form,
  // else the full name ("" for no class).
  static std::string ControlClassTextGet(TClass AClass);
  // The class a stored text names: the text itself when it begins with
  // "Tkyx", else "TkyxSonyx_MeasurementHostControl_" + text. An unknown name
  // raises EClassNotFound; a class that is no channel-control class raises
  // EkyxRTTI_ObjectStorageError at the key "ccClass" of AObjectName.
  static TClass ControlClassFromText(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName,
                                     const std::string& AText);

private:
  // The channel controls in list order under their names (alias "cc"),
  // then the master under "Master" (alias: the class text).
  static void ChannelControlsStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                                   TkyxSonyx_MeasurementHostControl* AControl, const std::string& AObjectName,
                                   const std::string& AClassText);
};

// A channel control of any kind: its published properties but "Name" and
// "_Description", its value in the type of its kind.
class TkyxRTTI_ObjectStorage_MeasurementHostChannelControl
    : public TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostChannelControl,
                    TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler)
public:
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// The model's persisted classes by name, in the module's order, and the
// three storage handlers (made with every handler registry). May run again.
void kyxMeasurementChannelSettings_Storage_Register();
// Hands each of the module's four text variables with its key to ARegister.
void kyxMeasurementChannelSettings_TextsRegister(const TkyxTextRegisterProc& ARegister);
// Empties the four texts (the module's finalisation).
void kyxMeasurementChannelSettings_TextsClear();
// The module's initialisation: the texts go to the installed text registry
// (none installed: nothing). The finalisation leaves them alone: it may run
// while the program exits, after the text variables are gone.
void kyxMeasurementChannelSettings_Storage_Initialize();

}  // namespace kyx
