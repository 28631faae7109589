#include "lib/Light/kyxScaledControls.h"

#include <memory>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Messages.h"

namespace kyx {

void ScaledFontFromHeight(TControl& AControl, double ARatio, int32_t& AHeightAdjusted, bool& AInFontResize) {
  const int32_t height = AControl.Height();
  if (AInFontResize || height == AHeightAdjusted) return;
  AInFontResize = true;
  try {
    AHeightAdjusted = height;
    AControl.Font()->SetHeight(static_cast<int32_t>(Round(height * ARatio)));
    AControl.SetHeight(AHeightAdjusted);
  } catch (...) {
    AInFontResize = false;
    throw;
  }
  AInFontResize = false;
}

void ButtonAlignmentStyleApply(TCreateParams& AParams, TAlignment AAlignment) {
  AParams.Style &= ~(BS_LEFT | BS_RIGHT | BS_CENTER);
  switch (AAlignment) {
    case taLeftJustify:
      AParams.Style |= BS_LEFT;
      break;
    case taRightJustify:
      AParams.Style |= BS_RIGHT;
      break;
    case taCenter:
      AParams.Style |= BS_CENTER;
      break;
  }
}

void ScaledControlAssign(TComponent& ASource, TComponent& ADest) {
  const std::string sourceName = ASource.Name();
  const std::string destName = ADest.Name();
  auto restore = [&] {
    ASource.SetName(sourceName);
    ADest.SetName(destName);
  };
  try {
    ASource.SetName("");
    ADest.SetName("");
    std::unique_ptr<TkyxRTTI_ObjectStorage_Assign> storage(Create<TkyxRTTI_ObjectStorage_Assign>(&ASource, &ADest));
    storage->ObjectStore(kyxosdSave, &ASource, "", "");
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace kyx
