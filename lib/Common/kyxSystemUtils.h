#pragma once
// The computer's name and the platform version test.

#include <string>

namespace kyx {

// The computer's name, read on the first call and kept for the life of the
// process (a later change of the name is not seen). Safe on any thread.
std::string ComputerNameGet();
// True on every platform this program runs on: callers use it to choose the
// newer of two system code paths, and only the newer one exists here.
bool OSVistaOrLaterCheck();

}  // namespace kyx
