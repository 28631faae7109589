#pragma once
// Paths for the measurement tests: a path of the shape the path builder
// makes (a sink, a volume control and a source, the later scopes ending in
// references to the sink's interface and device), and storing an object
// through either text form of the object storage and loading it back.

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Files.h"

namespace kyx {
namespace mtpaths {

template <class E, class TId>
void Entry(TkyxSonyxworkPathPartScope* AScope, const TId& AId, const std::string& AName) {
  AScope->AddNewT<E>([&](E*& AEntry) {
    AEntry->IdSet(AId);
    AEntry->DisplayNameSet(AName);
  });
}

inline void RefEntry(TkyxSonyxworkPathPartScope* AScope, uint32_t ARefId, uint16_t AOrder) {
  AScope->AddNewT<TkyxSonyxworkPathPartScopeEntry_ref>([&](TkyxSonyxworkPathPartScopeEntry_ref*& AEntry) {
    AEntry->RefIdSet(ARefId);
    AEntry->OrderSet(AOrder);
  });
}

// Sink (pin 0, interface, device), a master volume of AVolume on node 3,
// and source pin ASourcePin.
inline void Fill(TkyxSonyxworkPath* APath, double AVolume, uint32_t ASourcePin = 2) {
  TkyxSonyxworkPathPart* sink = APath->AddDefault();
  Entry<TkyxSonyxworkPathPartScopeEntry_pin>(sink->Scope(), 0u, "Capture");
  Entry<TkyxSonyxworkPathPartScopeEntry_intf>(sink->Scope(), std::string("\\\\?\\card#wave"), "Wave");
  Entry<TkyxSonyxworkPathPartScopeEntry_dev>(sink->Scope(), std::string("PCI\\VEN_1"), "Codec");
  APath->AddNew([&] {
    auto* p = Create<TkyxSonyxworkPathPart>(kyxqzpptControl);
    Entry<TkyxSonyxworkPathPartScopeEntry_ctrl>(
        p->Scope(), TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPSETID_Audio),
        "Volume");
    Entry<TkyxSonyxworkPathPartScopeEntry_node>(p->Scope(), 3u, "Capture Volume");
    RefEntry(p->Scope(), 0, 2);
    auto* master = p->ControlStateGet()->Values()->AddDefault();
    master->ChannelsSet(TkyxSonyxworkPathPartControlStateParameterValueBase::CChannelsMaster);
    master->ValueVariantSet(Variant(AVolume));
    return p;
  });
  APath->AddNew([&] {
    auto* p = Create<TkyxSonyxworkPathPart>(kyxqzpptSource);
    Entry<TkyxSonyxworkPathPartScopeEntry_pin>(p->Scope(), ASourcePin, "Line In");
    RefEntry(p->Scope(), 0, 2);
    return p;
  });
}

inline void Store(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject, bool AXml, const std::string& APath) {
  if (AXml)
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(ADirection, AObject, "", APath, "", false);
  else
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(ADirection, AObject, "", APath, "");
}

// Stores AObject and loads the file into ALoaded; returns the stored text.
// The file goes afterwards, also when loading raises.
inline std::string StoreLoad(TObject* AObject, TObject* ALoaded, bool AXml, const std::string& AName) {
  const std::string path = testing::TempDir() + AName + (AXml ? ".xml" : ".txt");
  struct TRemove {
    std::string Path;
    ~TRemove() { std::remove(Path.c_str()); }
  } remove{path};
  Store(kyxosdSave, AObject, AXml, path);
  const std::string text = FileReadAll(path);
  Store(kyxosdLoad, ALoaded, AXml, path);
  return text;
}

}  // namespace mtpaths
}  // namespace kyx
