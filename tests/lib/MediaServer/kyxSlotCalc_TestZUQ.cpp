/*
 * Reads the multitone period from its text file once, scales the integers to fractions of full
 * scale, and keeps the vector for the rest of the program. The scope class installs a loader whose
 * Load hands out a copy of that vector, so the file is opened at the first Load or direct request,
 * not when the scope is made.
 */
#include "tests/lib/MediaServer/kyxSlotCalc_TestZUQ.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace kyx::test {

namespace {

// The program's loader scales the stored 16-bit samples by 1/32767.
constexpr double SlotCalcZUQSampleScale = 1.0 / 32767.0;
constexpr size_t SlotCalcZUQPeriod48k = 30720;

std::vector<double> SlotCalcZUQRead() {
  const std::string path = std::string(KYX_TEST_DATA_DIR) + "/slotcalc_bmh48k.txt";
  std::ifstream file(path);
  if (!file) throw Exception("Cannot open " + path);
  std::string line;
  std::vector<double> result;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream values(line);
    int value = 0;
    while (values >> value) result.push_back(double(value) * SlotCalcZUQSampleScale);
  }
  // A token that is no integer ends the reading of its line, so such damage shows up here as a
  // wrong count.
  if (result.size() != SlotCalcZUQPeriod48k) throw Exception("Damaged " + path);
  return result;
}

class TSlotCalcZUQLoader final : public TInterfacedObject, public IkyxZUQ_StoredSignalLoader {
public:
  TkyxZUQ_StoredSignal Load(uint32_t) override {
    TkyxZUQ_StoredSignal result;
    result.Samples = SlotCalcZUQStored48k();
    result.SampleRate = 48000;
    return result;
  }
};

}  // namespace

const std::vector<double>& SlotCalcZUQStored48k() {
  // If the read throws, the static stays uninitialised and the next call reads again.
  static const std::vector<double> stored = SlotCalcZUQRead();
  return stored;
}

TSlotCalcZUQLoaderScope::TSlotCalcZUQLoaderScope()
    : TServiceScope(ZUQ_StoredSignalLoaderSlot, MakeRef<TSlotCalcZUQLoader>()) {}

}  // namespace kyx::test
