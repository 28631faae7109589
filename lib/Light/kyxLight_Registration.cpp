/*
 * Registers the whole library through one call: the graph utilities it builds on come first, then
 * each module's own register function in a fixed order.
 */
#include "lib/Light/kyxLight_Registration.h"

#include "lib/Graph/Utils/kyxGraphUtils_Registration.h"
#include "lib/Light/ButtonScaled.h"
#include "lib/Light/CheckBoxScaled.h"
#include "lib/Light/ComboBoxScaled.h"
#include "lib/Light/EditScaled.h"
#include "lib/Light/FloatEdit.h"
#include "lib/Light/RadioButtonScaled.h"
#include "lib/Light/StaticTextScaled.h"
#include "lib/Light/TrackBarStrict.h"
#include "lib/Light/kyxControlsLayout.h"
#include "lib/Light/kyxImageContainer.h"
#include "lib/Light/kyxImagePicture.h"
#include "lib/Light/kyxMessageDialog.h"

namespace kyx {

void kyxLight_Register() {
  kyxGraphUtils_Register();
  // This library's modules, in this order.
  kyxMessageDialog_UnitRegister();
  kyxImageContainer_UnitRegister();
  // Follows the container module, whose TkyxImageContainer is the type of this module's
  // ImageContainer property. The register function skips a module name the unit controller already
  // knows.
  kyxImagePicture_UnitRegister();
  kyxControlsLayout_UnitRegister();
  ComboBoxScaled_UnitRegister();
  ButtonScaled_UnitRegister();
  EditScaled_UnitRegister();
  FloatEdit_UnitRegister();
  CheckBoxScaled_UnitRegister();
  RadioButtonScaled_UnitRegister();
  StaticTextScaled_UnitRegister();
  TrackBarStrict_UnitRegister();
}

}  // namespace kyx
