#pragma once
// The root of the numeric vector implementations: what every vector has,
// whatever its element type, is its element count.

#include <cstdint>

#include "platform/rtl/Object.h"

namespace kyx {

class TkyxVectorBase : public TObject {
  KYX_DECLARE_CLASS(TkyxVectorBase, TObject)
public:
  explicit TkyxVectorBase(int32_t ADimention) : FDimention(ADimention) {}

  // The number of elements.
  int32_t DimentionGet() const { return FDimention; }

protected:
  int32_t FDimention;
};

}  // namespace kyx
