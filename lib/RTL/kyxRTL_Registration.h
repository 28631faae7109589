#pragma once
// The start-up registration of this library: the first link of the chain of
// per-library registrations that the program's main and every test
// program's main call before anything else (see lib/Common/kyxUnitEntryUtils.h).

namespace kyx {

// No module of this library has start-up or shut-down work; the libraries
// above call it so that one added later takes its place in the order.
void kyxRTL_Register();

}  // namespace kyx
