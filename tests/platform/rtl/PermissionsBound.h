#pragma once
// The superuser passes every file permission check through two capabilities.
// A test of what happens when access is denied runs its action on a thread
// of its own that gives them up for good (effective and permitted, so that
// access() refuses as well), so that the failure happens for the superuser,
// as on the CI machine, as it does for anyone else. Capabilities belong to a
// thread: the rest of the test process keeps them.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace kyx::test {

namespace permissions_bound_detail {

inline void CapabilityCall(long ASyscall, __user_cap_data_struct* AData) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: the calling thread
  if (::syscall(ASyscall, &header, AData) != 0)
    throw std::runtime_error(std::string("capability call failed: ") + std::strerror(errno));
}

}  // namespace permissions_bound_detail

// Runs AAction bound by file permissions; what it raises is raised here.
template <class TAction>
void PermissionsBoundRun(TAction&& AAction) {
  using permissions_bound_detail::CapabilityCall;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      __user_cap_data_struct caps[2] = {};
      CapabilityCall(SYS_capget, caps);
      for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        caps[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        caps[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
      }
      CapabilityCall(SYS_capset, caps);
      AAction();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kyx::test
