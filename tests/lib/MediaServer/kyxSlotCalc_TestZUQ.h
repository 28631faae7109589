#pragma once
// The stored 48 kHz multitone period (BMH) for the MediaServer tests. The
// multitone description reaches the stored period only through the loader
// that lib/DSP installs, which these tests do not link; the scope below
// installs one that serves the same period from the test data
// (data/slotcalc_bmh48k.txt, written by tests/reference/make_slotcalc.py from
// lib/DSP/resources/ZUQ1.wav).
//
//   TSlotCalcZUQLoaderScope loader;
//   auto signal = TkyxMath::tZUQ::BMH(48000)->SignalGet();   // 30720 samples
//
// A description makes its signal once and keeps it, so a scope is needed
// only around the first SignalGet of a rate in the test program.

#include <vector>

#include "lib/Math/kyxMath_ZUQ.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx::test {

// The stored period as the program's loader scales it: each 16-bit value
// divided by 32767. Read from the data file on first use; a missing or
// damaged file raises Exception.
const std::vector<double>& SlotCalcZUQStored48k();

// Installs, for its lifetime, a loader that serves the stored 48 kHz period
// (whatever rate is preferred, as the program's loader does for a rate
// without a variant of its own) and puts the previous loader back.
class TSlotCalcZUQLoaderScope : public TServiceScope<IkyxZUQ_StoredSignalLoader> {
public:
  TSlotCalcZUQLoaderScope();
};

}  // namespace kyx::test
