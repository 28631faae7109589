#pragma once
// An application exception handler for tests: it keeps the messages of the
// exceptions handed to it (from any thread).
//
//   IRef<TApplicationExceptionRecorder> recorder(new TApplicationExceptionRecorder());
//   IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(recorder);
//   ...                                          // code that reports instead of raising
//   ApplicationExceptionHandlerSet(previous);
//   EXPECT_EQ(recorder->Messages().size(), 1u);

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/ApplicationException.h"

namespace kyx::test {

class TApplicationExceptionRecorder : public TInterfacedObject, public virtual IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override {
    std::lock_guard<std::mutex> lock(FLock);
    FMessages.push_back(AException.what());
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(FLock);
    return FMessages;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FMessages;
};

}  // namespace kyx::test
