/*
 * Moves node properties, host controls and their channel controls between memory and an object
 * storage, and registers the classes, handlers and texts this depends on. Each handler serves both
 * directions through one method, so saving and loading must agree on every key and sub-object
 * name. A host control is loaded in stages: its values are read and checked, then taken over, then
 * its channel controls are made anew, and only then are the stored channel values read into them.
 * Loading by class text relies on the name registration having run first, because stored kinds are
 * looked up among the registered classes.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_Storage.h"

#include <array>
#include <exception>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksPropertyDescription.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Kept without the trailing underscore: ControlClassTextGet strips an underscore as a separate
// step and ControlClassFromText puts one back, so a change here must be carried through both.
constexpr const char* hcStorage_ControlClassPrefix = "TkyxSonyx_MeasurementHostControl";

// The name under which a sub-object of the object being stored is passed
// on: a store keyed by paths puts the owner's path in front.
std::string hcStorage_SubObjectName(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName,
                                    const std::string& ASubName) {
  // The form of the name follows the storage's actual class, and sub-objects must get their names
  // through this function in both directions. A name built differently on load would point at a
  // place nothing was written to.
  if (dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr)
    return TPlainText::NameEncode(AObjectName, ASubName);
  return ASubName;
}

// Indexes start at 0, and the number of entries stands apart under plain "ccvi". With two saved
// values the keys are "ccvi" = 2, "ccvi-0" and "ccvi-1".
std::string hcStorage_SavedValueKey(int32_t AIndex) { return "ccvi-" + std::to_string(AIndex); }

// A stored value of the control, not there (or empty) as Null.
Variant hcStorage_Read(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                       const std::string& AKey, const TTypeInfo* ATypeInfo) {
  // Callers that convert the result must test it with VarIsClear first and choose their own
  // fallback; Variant fields can take the Null as it is.
  return AStorage->ReadValue(AObject, AObjectName, AKey, ATypeInfo, false);
}

// Whether the sub-object AName of a channel control holds a "Value". A
// store keyed by paths is asked for the key itself: its typed read answers
// a declared default for a key that is not there.
bool hcStorage_ChannelValueStored(TkyxRTTI_ObjectStorage* AStorage,
                                  TkyxSonyx_MeasurementHostChannelControlBase* AChannel, const std::string& AName) {
  // AName has already been through hcStorage_SubObjectName, so for this kind of store it is the
  // full path of the sub-object. An empty position means that the key is absent.
  if (dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr)
    return !AStorage->ValuePositionGet(AName, "Value").empty();
  // The text type is asked for whatever the kind of the channel control, since only the presence
  // of a value counts here and the result is thrown away.
  return !VarIsClear(hcStorage_Read(AStorage, AChannel, AName, "Value", TypeInfo<std::string>()));
}

// Stores or loads a channel control under its sub-object. A channel control
// whose value is an error value is not written: a kind's typed "Value" has
// no form for an error (reading it raises), and the error is kept among the
// control's saved values anyway. Loading follows what was written, not the
// value the channel control was made with: a sub-object that is there is
// read (a channel whose first reading failed may have been stored with a
// good value later), one that is not leaves the channel control as made.
void hcStorage_ChannelControlStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                                   TkyxSonyx_MeasurementHostChannelControlBase* AChannel, const std::string& AName,
                                   const std::string& AClassAlias) {
  // The two directions have different reasons to skip: saving looks at the value in memory,
  // loading at what the storage holds. Testing the value in memory on load as well would pass over
  // a good stored value just because the fresh channel control holds an error.
  if (ADirection == kyxosdSave ? VarIsError(AChannel->ValueVariantGet())
                               : !hcStorage_ChannelValueStored(AStorage, AChannel, AName))
    return;
  AStorage->ObjectStore(ADirection, AChannel, AName, AClassAlias);
}

}  // namespace

// --- Node properties ------------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty) {}

// An empty list has its effect only together with kyxopaAccept below: the list names the
// properties to accept, so none is. With kyxopaIgnore the same empty list would exclude nothing.
std::vector<std::string> TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty::ObjectProperties() {
  return {};
}

TkyxRTTI_ObjectPropertiesAction
TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty::ObjectPropertiesAction() {
  return kyxopaAccept;
}

void TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty::ObjectStore(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
    const std::string& AObjectName) {
  auto* property = dynamic_cast<TkyxSonyx_MeasurementHostConfigurationItemProperty*>(AObject);
  // The cast also gives null for a null AObject, so that case ends in the same exception.
  if (property == nullptr) throw EInvalidCast("Invalid class typecast");
  IRef<IkyxKSPropertyDescription> description = property->Description();
  // The local reference works in both directions: on save it carries the property's description
  // in, on load it receives the one that was read.
  KSPropertyDescriptionStore(ADirection == kyxosdSave, AStorage,
                             hcStorage_SubObjectName(AStorage, AObjectName, "Description"), description);
  // Without this step a loaded description would stay in the local reference and be lost on
  // return. Saving leaves the property untouched.
  if (ADirection == kyxosdLoad) property->DescriptionSet(description);
  inherited::ObjectStore(AStorage, ADirection, AObject, AObjectName);
}

// --- Host controls --------------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostControl) {}

std::vector<std::string> TkyxRTTI_ObjectStorage_MeasurementHostControl::ObjectProperties() { return {}; }

TkyxRTTI_ObjectPropertiesAction TkyxRTTI_ObjectStorage_MeasurementHostControl::ObjectPropertiesAction() {
  return kyxopaAccept;
}

// Shortens "TkyxSonyx_MeasurementHostControl_Volume" to "Volume". The result is written as
// "ccClass" and also serves as the alias of the master, and ControlClassFromText turns it back
// into the class.
std::string TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassTextGet(TClass AClass) {
  if (AClass == nullptr) return std::string();
  const std::string name = AClass->Name();
  const std::string prefix = hcStorage_ControlClassPrefix;
  // The strict size test leaves at least one character after the prefix, so text[0] below exists.
  // A class named exactly like the prefix keeps its full name.
  if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
    std::string text = name.substr(prefix.size());
    if (text[0] == '_') text.erase(0, 1);
    return text;
  }
  return name;
}

// Works before the control is changed, so an unknown name or a class of the wrong sort stops the
// load while the control's stored fields are still the old ones.
TClass TkyxRTTI_ObjectStorage_MeasurementHostControl::ControlClassFromText(TkyxRTTI_ObjectStorage* AStorage,
                                                                           const std::string& AObjectName,
                                                                           const std::string& AText) {
  KYX_ASSERT(AStorage != nullptr);
  // "Volume" becomes "TkyxSonyx_MeasurementHostControl_Volume", while a text that starts with
  // "Tkyx" is looked up unchanged. Texts shorter than four characters, such as "Mux", are fine
  // here: compare clamps the length and simply finds them unequal.
  const std::string name =
      AText.compare(0, 4, "Tkyx") == 0 ? AText : std::string(hcStorage_ControlClassPrefix) + "_" + AText;
  const TClass found = FindClass(name);
  // A stored text may name any registered class: only the kinds of channel
  // control can hold a control's values.
  if (!found->InheritsFrom(TkyxSonyx_MeasurementHostChannelControlBase::StaticClass()))
    AStorage->ValueErrorRaise(AObjectName, "ccClass",
                              Format("the class \"%s\" is not a kind of channel control", {found->Name()}));
  return found;
}

// Walks the channel controls that exist at the moment of the call and creates none. On load they
// must therefore have been made already; a stored sub-object without a matching channel control is
// not read.
void TkyxRTTI_ObjectStorage_MeasurementHostControl::ChannelControlsStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                         TkyxRTTI_ObjectStoreDirection ADirection,
                                                                         TkyxSonyx_MeasurementHostControl* AControl,
                                                                         const std::string& AObjectName,
                                                                         const std::string& AClassText) {
  if (TkyxSonyx_MeasurementHostControlChannels* channels = AControl->FChannels)
    for (int32_t i = 0; i < channels->Count(); ++i) {
      // The channel's name is the link between a stored sub-object and its channel control,
      // because the position in the list is not stored. Names must be unique within a control and
      // come out the same when the channel controls are made again, or values are missed or mixed
      // up.
      TkyxSonyx_MeasurementHostChannelControlBase* channel = channels->ItemGet(i);
      hcStorage_ChannelControlStore(AStorage, ADirection, channel,
                                    hcStorage_SubObjectName(AStorage, AObjectName, channel->Name()), "cc");
    }
  // The master is optional and is handled apart from the list. Its alias is the class text, where
  // the channels use the fixed "cc".
  if (AControl->FMaster != nullptr)
    hcStorage_ChannelControlStore(AStorage, ADirection, AControl->FMaster,
                                  hcStorage_SubObjectName(AStorage, AObjectName, "Master"), AClassText);
}

// Saving and loading are two separate branches; the save branch returns early. A value added to
// one needs its counterpart in the other under the same key and type, and on load it belongs in
// the reading stage ahead of the first field assignment.
void TkyxRTTI_ObjectStorage_MeasurementHostControl::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                               TkyxRTTI_ObjectStoreDirection ADirection,
                                                               TObject* AObject, const std::string& AObjectName) {
  KYX_ASSERT(AStorage != nullptr);
  auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(AObject);
  if (control == nullptr) throw EInvalidCast("Invalid class typecast");
  // The device interface whose control list is being stored.
  auto* itf = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(AStorage->ObjectFromStoreStackLookup(2));

  if (ADirection == kyxosdSave) {
    KYX_ASSERT(itf != nullptr && itf == control->Interface_());
    // Taken once and used twice, as the stored "ccClass" and as the alias of the master, so the
    // two cannot differ within one save.
    const std::string classText = ControlClassTextGet(control->FControlClass);
    AStorage->WriteValue(control, AObjectName, "NodeId", TypeInfo<uint32_t>(), Variant(control->FNodeId));
    AStorage->WriteValue(control, AObjectName, "FriendlyName", TypeInfo<std::string>(), Variant(control->FName));
    AStorage->WriteValue(control, AObjectName, "ccClass", TypeInfo<std::string>(), Variant(classText));
    AStorage->WriteValue(control, AObjectName, "ValueInitial_Prop", TypeInfo<Variant>(), control->FValueInitial_Prop);
    AStorage->WriteValue(control, AObjectName, "ChannelConfig", TypeInfo<uint32_t>(),
                         Variant(control->FChannelConfig));
    // The entries carry no count of their own, so loading depends on this number to know how many
    // "ccvi-" keys to ask for.
    const int32_t count = static_cast<int32_t>(control->FValuesInitial_Saved.size());
    AStorage->WriteValue(control, AObjectName, "ccvi", TypeInfo<int32_t>(), Variant(count));
    for (int32_t i = 0; i < count; ++i)
      AStorage->WriteValue(control, AObjectName, hcStorage_SavedValueKey(i), TypeInfo<Variant>(),
                           control->FValuesInitial_Saved[static_cast<size_t>(i)]);
    // The control's own description, not the one of its first binding.
    IRef<IkyxKSPropertyDescription> description = control->FPropDescription;
    KSPropertyDescriptionStore(true, AStorage, hcStorage_SubObjectName(AStorage, AObjectName, "PropDescription"),
                               description);
    ChannelControlsStore(AStorage, kyxosdSave, control, AObjectName, classText);
    inherited::ObjectStore(AStorage, ADirection, AObject, AObjectName);
    return;
  }

  if (control->Interface_() == nullptr)
    control->Interface_Set(itf);
  else
    KYX_ASSERT(itf == control->Interface_());
  // Everything is read and checked before the control takes any of it, so
  // a refused value leaves the control as it was.
  const Variant nodeId = hcStorage_Read(AStorage, control, AObjectName, "NodeId", TypeInfo<uint32_t>());
  const Variant name = hcStorage_Read(AStorage, control, AObjectName, "FriendlyName", TypeInfo<std::string>());
  const Variant classTextValue = hcStorage_Read(AStorage, control, AObjectName, "ccClass", TypeInfo<std::string>());
  // A missing "ccClass" is turned into an empty text and goes through the same lookup as any other
  // text, so there is no separate default class.
  const std::string classText = VarIsClear(classTextValue) ? std::string() : classTextValue.AsString();
  const TClass controlClass = ControlClassFromText(AStorage, AObjectName, classText);
  // Stays a Variant all the way, so a missing value reaches the control as Null and is not
  // replaced by a zero or an empty text.
  const Variant valueInitialProp =
      hcStorage_Read(AStorage, control, AObjectName, "ValueInitial_Prop", TypeInfo<Variant>());
  const Variant channelConfig = hcStorage_Read(AStorage, control, AObjectName, "ChannelConfig", TypeInfo<uint32_t>());
  const Variant countValue = hcStorage_Read(AStorage, control, AObjectName, "ccvi", TypeInfo<int32_t>());
  const int32_t count = VarIsClear(countValue) ? 0 : countValue.AsInteger();
  // The check has to come before the reserve below: a count of -1 cast to size_t would ask for an
  // enormous block. 0 and 256 are accepted, -1 and 257 are refused.
  if (count < 0 || count > CkyxSonyx_ControlValuesSavedMax)
    AStorage->ValueErrorRaise(AObjectName, "ccvi",
                              Format("the count of saved values %d is outside 0 to %d",
                                     {int64_t(count), int64_t(CkyxSonyx_ControlValuesSavedMax)}));
  std::vector<Variant> saved;
  saved.reserve(static_cast<size_t>(count));
  // A missing entry is added as Null rather than skipped, which keeps the later ones at their
  // index. If "ccvi-1" of three is absent, the vector still has three entries and "ccvi-2" stays
  // at index 2.
  for (int32_t i = 0; i < count; ++i)
    saved.push_back(hcStorage_Read(AStorage, control, AObjectName, hcStorage_SavedValueKey(i), TypeInfo<Variant>()));
  IRef<IkyxKSPropertyDescription> description;
  // Reads into a local reference, not into the control, so an exception here still finds the
  // control's own description in place.
  KSPropertyDescriptionStore(false, AStorage, hcStorage_SubObjectName(AStorage, AObjectName, "PropDescription"),
                             description);

  // The control takes the values from here on. Nothing that can refuse a stored value may be
  // placed between these assignments, or a failed load would leave old and new values side by
  // side. A missing number becomes 0 and a missing name an empty text.
  control->FNodeId = VarIsClear(nodeId) ? 0 : nodeId.AsCardinal();
  control->FName = VarIsClear(name) ? std::string() : name.AsString();
  control->FControlClass = controlClass;
  control->FValueInitial_Prop = valueInitialProp;
  control->FChannelConfig = VarIsClear(channelConfig) ? 0 : channelConfig.AsCardinal();
  control->FValuesInitial_Saved = std::move(saved);
  control->FPropDescription = description;

  // The existing channel controls belong to the class and configuration held before the load, so
  // they go before new ones are made. ChannelControlsCreate takes no arguments; whatever it needs
  // of the loaded values must already be in the fields.
  control->ChannelControlsFree();
  // A failure here does not fail the load: the exception goes to the application's handler, if
  // there is one, and the stored values are still read into the channel controls that exist. Only
  // exceptions derived from std::exception are held back.
  try {
    control->ChannelControlsCreate();
  } catch (const std::exception& E) {
    // The control goes on with the channel controls that could be made.
    if (IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet()) handler->HandleException(E);
  }
  // Has to follow the creation, since it fills existing channel controls. It passes the class text
  // as read, not one derived again from the class, so the master's alias is the one that was
  // stored even when the text was a full class name.
  ChannelControlsStore(AStorage, kyxosdLoad, control, AObjectName, classText);
  inherited::ObjectStore(AStorage, ADirection, AObject, AObjectName);
}

// --- Channel controls -----------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostChannelControl) {}

// These names are exclusions, because the action below is kyxopaIgnore; adding a property here
// stops it from being stored. The name need not be stored as a value, as it already names the
// sub-object.
std::vector<std::string> TkyxRTTI_ObjectStorage_MeasurementHostChannelControl::ObjectProperties() {
  return {"Name", "_Description"};
}

TkyxRTTI_ObjectPropertiesAction TkyxRTTI_ObjectStorage_MeasurementHostChannelControl::ObjectPropertiesAction() {
  return kyxopaIgnore;
}

// --- Module registration --------------------------------------------------------------------------------

namespace {

// May run repeatedly, since pairs already known are passed over. It fetches the registry anew on
// each run and so fills whichever instance is current.
void hcStorage_HandlersRegister() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  // Each pair holds the class of the stored object first and its handler second. The channel
  // controls have one entry, for their common base class, instead of one per kind.
  const std::array<std::pair<TClass, TClass>, 3> handlers = {{
      {TkyxSonyx_MeasurementHostConfigurationItemProperty::StaticClass(),
       TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty::StaticClass()},
      {TkyxSonyx_MeasurementHostControl::StaticClass(), TkyxRTTI_ObjectStorage_MeasurementHostControl::StaticClass()},
      {TkyxSonyx_MeasurementHostChannelControlBase::StaticClass(),
       TkyxRTTI_ObjectStorage_MeasurementHostChannelControl::StaticClass()},
  }};
  // A class that already has a handler keeps it, even if that handler is a different one from the
  // pair here.
  for (const auto& [objectClass, handlerClass] : handlers)
    if (!registry->IsClassRegistered(TkyxRTTI_ObjectStorage::StaticClass(), objectClass))
      registry->ClassRegister(objectClass, handlerClass);
}

// Ties a registry key to the global variable that holds the text. The variable is not owned, only
// pointed to.
struct hcStorage_Text {
  const char* Key;
  std::string* Text;
};

// The one list behind both registering and clearing, so a text added here takes part in both. The
// array size is part of the return type and of the static, and must grow with the list.
const std::array<hcStorage_Text, 4>& hcStorage_Texts() {
  static const std::array<hcStorage_Text, 4> texts = {{
      {"SmhError_PinNotConnected", &SmhError_PinNotConnected},
      {"SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt",
       &SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt},
      {"SmhError_EndpointBlocked_Fmt", &SmhError_EndpointBlocked_Fmt},
      {"SmhError_NoMatchForSpecifiedMediaFormat", &SmhError_NoMatchForSpecifiedMediaFormat},
  }};
  return texts;
}

}  // namespace

void kyxMeasurementChannelSettings_Storage_Register() {
  // A class is registered when its name is unknown or stands for another class, which makes a
  // second run harmless. A new kind of channel control must be added to this list, or
  // ControlClassFromText cannot find it and controls stored with that kind fail to load.
  for (TClass c : {
           TkyxSonyx_MeasurementHostConfiguration::StaticClass(),
           TkyxSonyx_MeasurementHostConfigurationItemProperty::StaticClass(),
           TkyxSonyx_MeasurementHostDevices::StaticClass(),
           TkyxSonyx_MeasurementHostDevice::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaces::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterface::StaticClass(),
           TkyxSonyx_MeasurementHostComponentId_None::StaticClass(),
           TkyxSonyx_MeasurementHostComponentId::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopology::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::StaticClass(),
           TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes::StaticClass(),
           TkyxSonyx_MeasurementHostDevicePin::StaticClass(),
           TkyxSonyx_MeasurementHostEndpoint::StaticClass(),
           TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass(),
           TkyxSonyx_MeasurementHostControl::StaticClass(),
           TkyxSonyx_MeasurementHostControl_Volume::StaticClass(),
           TkyxSonyx_MeasurementHostControl_DevSpecific::StaticClass(),
           TkyxSonyx_MeasurementHostControl_Boolean::StaticClass(),
           TkyxSonyx_MeasurementHostControl_Mux::StaticClass(),
           TkyxSonyx_MeasurementHostControl_SpeakerGeometry::StaticClass(),
           TkyxSonyx_MeasurementHostControl_ChannelConfig::StaticClass(),
       })
    if (GetClass(c->Name()) != c) RegisterClass(c);
  // Runs now when the handler registry exists, else when it is made.
  kyxRTTI_ObjectStorage_RegistrationAdd(&hcStorage_HandlersRegister);
}

// Hands out the addresses of the variables, not copies of the texts, so the receiver can write a
// translated text straight into them.
void kyxMeasurementChannelSettings_TextsRegister(const TkyxTextRegisterProc& ARegister) {
  for (const hcStorage_Text& t : hcStorage_Texts()) ARegister(t.Key, t.Text);
}

// Changes only the variables. Keys and addresses handed out earlier are not withdrawn from any
// registry.
void kyxMeasurementChannelSettings_TextsClear() {
  for (const hcStorage_Text& t : hcStorage_Texts()) t.Text->clear();
}

void kyxMeasurementChannelSettings_Storage_Initialize() {
  // The local reference keeps the registry alive during the calls. The lambda may capture it by
  // reference because it is used only until TextsRegister returns.
  const IRef<IkyxTextRegistry> registry = TextRegistrySlot.Get();
  if (registry)
    kyxMeasurementChannelSettings_TextsRegister(
        [&](const char* AKey, std::string* AText) { registry->TextRegister(AKey, AText); });
}

}  // namespace kyx
