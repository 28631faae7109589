#pragma once
// Helpers the media network's tests share.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

inline constexpr uint32_t SonyxworkIfc = kyxSonyxworkNodeIdInterface;

// The message of the exception of class E that AAction raises.
template <class E, class F>
std::string SonyxworkMessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// An internal consistency check of the media network failed.
template <class F>
void SonyxworkExpectAssertion(F&& AAction) {
  std::string message = SonyxworkMessageOf<EAssertionFailed>(std::forward<F>(AAction));
  EXPECT_NE(message.find("Assertion failure"), std::string::npos) << message;
  EXPECT_NE(message.find("MediaServer/kyxSonyxwork"), std::string::npos) << message;
}

inline TkyxSonyxworkComponent* SonyxworkComponentOf(TkyxSonyxworkConnectionPointBase* APoint) {
  return static_cast<TkyxSonyxworkConnectionPoint*>(APoint)->Component();
}

}  // namespace kyx
