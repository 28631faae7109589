// Feeds arbitrary bytes to the property-description parser, the way a
// driver's answer or a settings file would reach it: the first byte picks
// the road (raw answer, or the stored form's hexadecimal PData text), the
// second the property set, the rest is the input. Everything the resulting
// description offers is then read.
//
//   fuzz_ks_property_description -max_total_time=300 corpus/

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/KS/kyxKS_Registration.h"
#include "lib/KS/ksPropertyDescription.h"
#include "platform/rtl/Exceptions.h"

namespace {

using namespace kyx;

void ksPropertyDescriptionFuzz_Walk(const IRef<IkyxKSPropertyDescription>& ADescription) {
  (void)ADescription->IsValid();
  (void)ADescription->ErrorsGet()->Text();
  try {
    (void)ADescription->CaptionGet();
  } catch (const Exception&) {
  }
  IRef<IkyxKSPropertyMembersList> list = ADescription->MembersListGet();
  for (int32_t g = 0; g < list->CountGet(); ++g) {
    IRef<IkyxKSPropertyMembers> group = list->ItemGet(g);
    (void)group->ItemTypeIdGet();
    int32_t count = 0;
    try {
      count = group->CountGet();
    } catch (const Exception&) {
      continue;
    }
    for (int32_t m = 0; m < count; ++m) {
      IRef<IkyxKSPropertyMember> member = group->ItemGet(m);
      try {
        (void)member->TextGet();  // error values have no text
      } catch (const Exception&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const bool registered = (kyx::kyxKS_Register(), true);
  (void)registered;
  if (ASize < 2) return 0;
  static const TGUID sets[] = {KSPROPSETID_Audio, KSPROPSETID_TopologyNode, KSPROPSETID_Pin, TGUID{}};
  const TGUID& set = sets[AData[1] % 4];
  const uint32_t id = AData[1] >> 2;
  const uint8_t* data = AData + 2;
  const size_t size = ASize - 2;
  IRef<IkyxKSPropertyDescription> description;
  if ((AData[0] & 1) == 0) {
    // The answer in a heap block of exactly its size, so that a read past
    // its end is caught.
    std::string copy(reinterpret_cast<const char*>(data), size);
    const HRESULT hr = KSPropertyDescriptionCreate(set, TypeInfo<TKSPROPERTY_AUDIO>(), id, copy.data(), copy.size(),
                                                   description);
    if (hr == S_OK) ksPropertyDescriptionFuzz_Walk(description);
  } else {
    std::unique_ptr<TkyxContainer_KSPropertyDescription> container(Create<TkyxContainer_KSPropertyDescription>());
    container->SetTypeInfoSet("TKSPROPERTY_AUDIO");
    container->IdSet(id);
    container->PDataSet(std::string(reinterpret_cast<const char*>(data), size));
    try {
      description = container->DescriptionGet();
      ksPropertyDescriptionFuzz_Walk(description);
    } catch (const Exception&) {
    }
  }
  return 0;
}
