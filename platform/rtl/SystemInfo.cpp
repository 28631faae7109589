/*
 * Reads the host name, the arguments and the memory use of the process from the system afresh on
 * each call. Failure shows differently in each: the host name raises, the arguments come back
 * empty, the counters return false. Execution-state requests go through a replaceable service
 * slot.
 */
#include "platform/rtl/SystemInfo.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

class TNoExecutionStateService : public TInterfacedObject, public IExecutionStateService {
public:
  uint32_t SetThreadExecutionState(uint32_t) override { return 0; }
  bool Available() const override { return false; }
};

}  // namespace

std::string GetComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The call is offered one byte less than the zeroed buffer holds, so the name stays
  // NUL-terminated even when it is cut.
  if (::gethostname(name, sizeof(name) - 1) != 0) RaiseLastOSError();
  std::string result(name);
  const size_t dot = result.find('.');
  if (dot != std::string::npos) result.resize(dot);
  return result;
}

std::vector<std::string> ProcessArgumentsGet() {
  // NUL-separated, the last one NUL-terminated as well.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // "a", NUL, NUL, "b", NUL gives "a", "" and "b": empty arguments are kept, and the final NUL
  // adds none.
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return args;
}

bool GetProcessMemoryInfo(TProcessMemoryCounters& ACounters) {
  // statm: size resident shared text lib data dt, in pages.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (!(statm >> size >> resident >> shared >> text >> lib >> data)) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  // Written only after every read has succeeded, so a failure leaves ACounters as it was. 300
  // pages of 4096 bytes give 1228800.
  ACounters.ResidentBytes = resident * static_cast<uint64_t>(page);
  ACounters.PrivateBytes = data * static_cast<uint64_t>(page);
  return true;
}

// Initialised at compile time, so static initialisers elsewhere can use the slot whatever order
// they run in.
constinit TServiceSlot<IExecutionStateService> ExecutionStateServiceSlot{
    &ServiceSingleton<IExecutionStateService, TNoExecutionStateService>};

IRef<IExecutionStateService> ExecutionStateServiceGet() { return ExecutionStateServiceSlot.Get(); }

IRef<IExecutionStateService> ExecutionStateServiceSet(IRef<IExecutionStateService> AService) {
  return ExecutionStateServiceSlot.Set(std::move(AService));
}

uint32_t SetThreadExecutionState(uint32_t AFlags) {
  return ExecutionStateServiceGet()->SetThreadExecutionState(AFlags);
}

}  // namespace kyx
