#pragma once
// A thread that listens to one ALSA control device and reports what changes
// in it: element values (and their descriptions) and elements added or
// removed, each by the element's numid. A value event whose element reads
// as it did before is not reported. Plugin control devices report
// events without numids; the watcher then finds the numid from the
// device's element list, so that callers always get the numbers the element
// list shows.
//
//   std::unique_ptr<TKsAlsaControlWatcher> w;
//   if (TKsAlsaControlWatcher::Start("hw:0", [&](const auto& changes) { ... }, w) == ERROR_SUCCESS) ...
//   w->Stop();   // joined: the callback runs no more

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kyx {

enum class EKsAlsaControlChange : uint8_t { Value, Added, Removed };

struct TKsAlsaControlEvent {
  uint32_t NumId = 0;
  EKsAlsaControlChange Change = EKsAlsaControlChange::Value;
  // A value change: the element's values as the watcher read them (empty
  // when they cannot be read).
  std::vector<long> Values;
};

class TKsAlsaControlWatcher {
public:
  // The changes read in one wake-up, in the device's order; called on the
  // watcher's thread.
  using TCallback = std::function<void(const std::vector<TKsAlsaControlEvent>&)>;

  ~TKsAlsaControlWatcher();
  TKsAlsaControlWatcher(const TKsAlsaControlWatcher&) = delete;
  TKsAlsaControlWatcher& operator=(const TKsAlsaControlWatcher&) = delete;

  // Opens ACtlName without blocking, subscribes to its events and starts the
  // thread: ERROR_SUCCESS, or the Windows error of the failed ALSA call.
  static uint32_t Start(const std::string& ACtlName, TCallback ACallback,
                        std::unique_ptr<TKsAlsaControlWatcher>& AWatcher);
  // Ends and joins the thread; once it returns the callback is not called
  // again. Calling it twice does nothing; never from the callback.
  void Stop();
  // The first value of a boolean element read through the watched device,
  // or nothing when it cannot be read.
  std::optional<bool> BooleanGet(uint32_t ANumId);

private:
  struct TImpl;
  explicit TKsAlsaControlWatcher(std::unique_ptr<TImpl> AImpl);
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace kyx
