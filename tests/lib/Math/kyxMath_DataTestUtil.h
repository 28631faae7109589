#pragma once
// Helpers shared by the tests of the numeric values.

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exceptions.h"

namespace kyx::test {

// Runs AAction, expects it to raise exactly E (or a descendant) and returns
// the message ("" and a failure when nothing or something else was raised).
template <class E, class F>
std::string MessageOfRaised(F&& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised another exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "nothing raised";
  return {};
}

}  // namespace kyx::test
