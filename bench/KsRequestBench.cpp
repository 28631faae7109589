// What one overlapped stream request of the kernel-streaming layer costs
// (sent, kept by the driver, completed and collected: the round a block-mode
// part makes), against a plain function call (the anchor).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"

namespace kyx {
namespace {

// A pin that keeps every stream request, or answers it at once.
class TKsBenchPin : public TInterfacedObject, public IKsObject {
public:
  bool Keep = true;
  IRef<IKsIo> Kept;

  uint32_t Property(IKsIo*, uint32_t&) override { return ERROR_NOT_FOUND; }
  uint32_t EnableEvent(IKsIo*, uint32_t&) override { return ERROR_NOT_FOUND; }
  uint32_t DisableEvent(IKsIo*, uint32_t&) override { return ERROR_NOT_FOUND; }
  uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override {
    if (!Keep) {
      AReturned = sizeof(KSSTREAM_HEADER);
      return ERROR_SUCCESS;
    }
    Kept = IRef<IKsIo>(AIo);
    return ERROR_IO_PENDING;
  }
  uint32_t PinCreate(const KSPIN_CONNECT*, uint32_t, uint32_t, IRef<IKsObject>&) override {
    return ERROR_NOT_SUPPORTED;
  }
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING&, IRef<IKsObject>&) override { return ERROR_NOT_SUPPORTED; }
  void Cancel(IKsIo* AIo) override {
    if (Kept.get() == AIo) Complete(ERROR_OPERATION_ABORTED);
  }
  void Closed() override {
    if (Kept) Complete(ERROR_OPERATION_ABORTED);
  }
  // Completes the kept request and lets go of it, as a driver's interrupt.
  void Complete(uint32_t AError = ERROR_SUCCESS) {
    IRef<IKsIo> io = std::move(Kept);
    io->Complete(AError, sizeof(KSSTREAM_HEADER));
  }
};

class TKsBenchDriver : public TInterfacedObject, public IKsDriver {
public:
  IRef<TKsBenchPin> Pin = MakeRef<TKsBenchPin>();
  std::string NameGet() override { return "bench"; }
  uint32_t Open(std::string_view APath, uint32_t, IRef<IKsObject>& AObject) override {
    if (APath != "\\\\?\\ksbench#0") return ERROR_FILE_NOT_FOUND;
    AObject = Pin;
    return ERROR_SUCCESS;
  }
};

// The anchor: a call the compiler cannot inline, with as many arguments.
[[gnu::noinline]] bool KsBenchPlainCall(uint64_t AHandle, uint32_t ACode, const void* AIn, uint32_t AInSize, void* AOut,
                                        uint32_t AOutSize, uint32_t* AReturned, OVERLAPPED* AOverlapped) {
  benchmark::DoNotOptimize(AHandle);
  benchmark::DoNotOptimize(AIn);
  benchmark::DoNotOptimize(AOverlapped);
  *AReturned = AOutSize + AInSize + ACode;
  benchmark::DoNotOptimize(AOut);
  return true;
}

void BM_KsPlainCall(benchmark::State& AState) {
  KSSTREAM_HEADER header{};
  OVERLAPPED overlapped{};
  uint32_t returned = 0;
  for (auto _ : AState) {
    benchmark::DoNotOptimize(KsBenchPlainCall(8, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof(header),
                                              &returned, &overlapped));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KsPlainCall);

// Arg 1: the driver keeps the request and completes it; arg 0: it answers
// at once.
void BM_KsOverlappedRequestRound(benchmark::State& AState) {
  auto driver = MakeRef<TKsBenchDriver>();
  driver->Pin->Keep = AState.range(0) != 0;
  KsDriverRegister(driver);
  const HANDLE pin = ks::CreateFileW("\\\\?\\ksbench#0", ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                     ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
  KSSTREAM_HEADER header{};
  header.Size = sizeof(header);
  OVERLAPPED overlapped{};
  overlapped.hEvent = ks::CreateEventW(true, false);
  for (auto _ : AState) {
    uint32_t returned = 0;
    if (!ks::DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof(header), &returned,
                             &overlapped)) {
      if (ks::GetLastError() != ERROR_IO_PENDING) {
        AState.SkipWithError("the request failed");
        break;
      }
      driver->Pin->Complete();
    }
    uint32_t transferred = 0;
    benchmark::DoNotOptimize(ks::GetOverlappedResult(pin, &overlapped, &transferred, false));
    benchmark::DoNotOptimize(transferred);
  }
  ks::CloseHandle(overlapped.hEvent);
  ks::CloseHandle(pin);
  KsDriverUnregister(driver.get());
}
BENCHMARK(BM_KsOverlappedRequestRound)->Arg(1)->Arg(0);

}  // namespace
}  // namespace kyx
