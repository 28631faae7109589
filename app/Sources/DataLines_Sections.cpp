#include "app/Sources/DataLines_Sections.h"

#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The first line from AFrom on that equals AMarker, letter case ignored; -1
// when there is none.
int32_t SectionMarkerFind(const TStrings* ALines, const std::string& AMarker, int32_t AFrom) {
  const int32_t count = ALines->Count();
  for (int32_t i = AFrom; i < count; ++i) {
    if (SameText(ALines->Strings(i), AMarker)) return i;
  }
  return -1;
}

}  // namespace

void SectionExtract(TStrings* ALines, TStrings* ADestination, const std::string& ABeginMarker,
                    const std::string& AEndMarker) {
  if (ADestination != nullptr) ADestination->Clear();
  const int32_t b = SectionMarkerFind(ALines, ABeginMarker, 0);
  if (b < 0) return;
  // The end marker is looked for in the whole text: one standing before the
  // begin marker leaves the text as it is.
  int32_t e = SectionMarkerFind(ALines, AEndMarker, 0);
  if (e < 0) e = ALines->Count() - 1;
  if (e < b) return;
  if (ADestination != nullptr) {
    ADestination->BeginUpdate();
    for (int32_t i = b; i <= e; ++i) ADestination->Add(ALines->Strings(i));
    ADestination->EndUpdate();
  }
  ALines->BeginUpdate();
  for (int32_t i = e; i >= b; --i) ALines->Delete(i);
  ALines->EndUpdate();
}

}  // namespace kyx
