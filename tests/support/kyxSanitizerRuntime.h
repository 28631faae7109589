#pragma once
// Whether the test program runs on a sanitizer's runtime. Test code is
// compiled alike for the plain and the sanitizer builds (a sanitizer build
// may link the plain build's test objects), so the answer comes from the
// linked program, not from a macro: the runtimes define these entry points,
// and a weak reference to them stays null without one.
//
//   const auto bound = KyxSanitizerRuntimeLoaded() ? seconds(180) : seconds(30);

extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));

namespace kyx {

inline bool KyxSanitizerRuntimeLoaded() { return __asan_init != nullptr || __tsan_init != nullptr; }

}  // namespace kyx
