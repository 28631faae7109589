#pragma once
// A small driver for the layer's tests: it claims paths with its prefix,
// answers properties from a fixed value through KsAnswer, keeps requests
// when told to (to complete them later from any thread), and records what it
// was asked.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"

namespace kyx::kstest {

enum class TFakeCall { None, Property, EnableEvent, DisableEvent, Stream };

class TFakeObject : public TInterfacedObject, public IKsObject {
public:
  explicit TFakeObject(std::string AName) : Name(std::move(AName)) {}

  // What the next requests get: ERROR_SUCCESS answers Value through
  // KsAnswer, ERROR_IO_PENDING keeps the request, anything else is answered
  // as it is.
  uint32_t Answer = ERROR_SUCCESS;
  std::vector<uint8_t> Value{1, 2, 3, 4};
  // False: Cancel and Closed are ignored (a careless driver), so that the
  // layer has to finish the requests itself.
  bool RespectsCancel = true;

  // Records, read by the tests after the calls returned.
  std::string Name;
  TFakeCall LastCall = TFakeCall::None;
  uint32_t LastCode = 0;
  int32_t Calls = 0;
  int32_t CancelCalls = 0;
  int32_t ClosedCalls = 0;
  uint32_t LastConnectSize = 0;
  uint32_t LastFramingFrames = 0;
  IRef<TFakeObject> LastChild;
  // Run inside a request, before it is answered.
  void (*DuringCall)(TFakeObject&, IKsIo*) = nullptr;

  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override { return Serve(TFakeCall::Property, AIo, AReturned); }
  uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override { return Serve(TFakeCall::EnableEvent, AIo, AReturned); }
  uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) override {
    return Serve(TFakeCall::DisableEvent, AIo, AReturned);
  }
  uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override { return Serve(TFakeCall::Stream, AIo, AReturned); }

  uint32_t PinCreate(const KSPIN_CONNECT* /*AConnect*/, uint32_t AConnectSize, uint32_t /*ADesiredAccess*/,
                     IRef<IKsObject>& APin) override {
    LastConnectSize = AConnectSize;
    LastChild = MakeRef<TFakeObject>(Name + "/pin");
    APin = LastChild;
    return ERROR_SUCCESS;
  }
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) override {
    LastFramingFrames = AFraming.Frames;
    LastChild = MakeRef<TFakeObject>(Name + "/allocator");
    AAllocator = LastChild;
    return ERROR_SUCCESS;
  }

  void Cancel(IKsIo* AIo) override {
    ++CancelCalls;
    if (!RespectsCancel) return;
    IRef<IKsIo> io = Take(AIo);
    if (io) io->Complete(ERROR_OPERATION_ABORTED, 0);
  }
  void Closed() override {
    ++ClosedCalls;
    if (!RespectsCancel) return;
    std::vector<IRef<IKsIo>> kept;
    {
      std::lock_guard guard(FLock);
      kept.swap(FKept);
    }
    for (const IRef<IKsIo>& io : kept) io->Complete(ERROR_OPERATION_ABORTED, 0);
  }

  int32_t KeptCount() {
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FKept.size());
  }
  // Completes the oldest kept request with Value written into its output,
  // as a driver does from its own thread; false when none is kept. A request
  // the layer finished already is not written to.
  bool CompleteOldest(uint32_t AError = ERROR_SUCCESS) {
    IRef<IKsIo> io;
    {
      std::lock_guard guard(FLock);
      if (FKept.empty()) return false;
      io = FKept.front();
      FKept.erase(FKept.begin());
    }
    if (io->CompletedCheck()) return true;
    const TKsIoRequest& request = io->RequestGet();
    const uint32_t bytes = std::min<uint32_t>(request.OutputSize, static_cast<uint32_t>(Value.size()));
    if (bytes > 0) std::memcpy(request.Output, Value.data(), bytes);
    io->Complete(AError, bytes);
    return true;
  }

private:
  uint32_t Serve(TFakeCall ACall, IKsIo* AIo, uint32_t& AReturned) {
    LastCall = ACall;
    LastCode = AIo->RequestGet().IoControlCode;
    ++Calls;
    if (DuringCall) DuringCall(*this, AIo);
    if (Answer == ERROR_IO_PENDING) {
      std::lock_guard guard(FLock);
      FKept.emplace_back(AIo);
      return ERROR_IO_PENDING;
    }
    if (Answer != ERROR_SUCCESS) return Answer;
    return KsAnswer(AIo->RequestGet(), Value.data(), static_cast<uint32_t>(Value.size()), AReturned);
  }
  IRef<IKsIo> Take(IKsIo* AIo) {
    std::lock_guard guard(FLock);
    auto it = std::find_if(FKept.begin(), FKept.end(), [AIo](const IRef<IKsIo>& AItem) { return AItem.get() == AIo; });
    if (it == FKept.end()) return {};
    IRef<IKsIo> io = *it;
    FKept.erase(it);
    return io;
  }

  std::mutex FLock;
  std::vector<IRef<IKsIo>> FKept;
};

class TFakeDriver : public TInterfacedObject, public IKsDriver {
public:
  explicit TFakeDriver(std::string APrefix) : Prefix(std::move(APrefix)) {}

  std::string Prefix;
  // Answered for a path of this driver instead of opening it.
  uint32_t Refusal = ERROR_SUCCESS;
  IRef<TFakeObject> LastOpened;

  std::string NameGet() override { return "fake " + Prefix; }
  uint32_t Open(std::string_view APath, uint32_t /*ADesiredAccess*/, IRef<IKsObject>& AObject) override {
    if (APath.substr(0, Prefix.size()) != Prefix) return ERROR_FILE_NOT_FOUND;
    if (Refusal != ERROR_SUCCESS) return Refusal;
    LastOpened = MakeRef<TFakeObject>(std::string(APath));
    AObject = LastOpened;
    return ERROR_SUCCESS;
  }
};

// Registers a fake driver for a test's scope.
class TFakeDriverScope {
public:
  explicit TFakeDriverScope(const std::string& APrefix) : Driver(MakeRef<TFakeDriver>(APrefix)) {
    KsDriverRegister(Driver);
  }
  ~TFakeDriverScope() { KsDriverUnregister(Driver.get()); }
  TFakeDriverScope(const TFakeDriverScope&) = delete;
  TFakeDriverScope& operator=(const TFakeDriverScope&) = delete;

  IRef<TFakeDriver> Driver;

  // Opens APath (of this driver) and answers the handle and its object.
  HANDLE Open(const std::string& APath, IRef<TFakeObject>* AObject = nullptr) {
    const HANDLE handle = ks::CreateFileW(APath, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                          ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    if (AObject) *AObject = Driver->LastOpened;
    return handle;
  }
};

}  // namespace kyx::kstest
