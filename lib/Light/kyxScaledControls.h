#pragma once
// What the scaled controls share: the font taken from the control's height,
// the caption-alignment style of the button-like controls, and the copy of
// a control's stored properties that their AssignTo makes.
//
// User-interface thread only.

#include <cstdint>

#include "platform/rtl/Controls.h"

namespace kyx {

// The font of a scaled control for its current height: nothing while
// AInFontResize is set or when the height equals AHeightAdjusted;
// otherwise AHeightAdjusted becomes the height, the font's cell height
// becomes Round(height * ARatio) (halves to even) and the control's height
// is set back to AHeightAdjusted, since the font change must not change it.
// AInFontResize is set meanwhile and cleared also on failure.
void ScaledFontFromHeight(TControl& AControl, double ARatio, int32_t& AHeightAdjusted, bool& AInFontResize);

// Replaces the caption-alignment bits of AParams' style by those of
// AAlignment (left, right or centred text).
void ButtonAlignmentStyleApply(TCreateParams& AParams, TAlignment AAlignment);

// Copies ASource's stored properties into ADest through the object
// storage, both names cleared meanwhile and restored after, also on failure.
void ScaledControlAssign(TComponent& ASource, TComponent& ADest);

}  // namespace kyx
