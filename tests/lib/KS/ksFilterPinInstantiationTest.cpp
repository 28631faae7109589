// The instantiation judgement of a pin: one table over the instance counts
// (global G, this filter's L), the state judged before, the pin I/O's
// connect results, and the hold after running out of system resources.

#include <gtest/gtest.h>

#include <vector>

#include "lib/KS/ksFilterPin.h"

namespace kyx {
namespace {

// Checks kyxKSFilterPinInstantiationDecide, which judges from one input record whether a pin can
// be opened. The table test turns its rows into inputs through InputOf and gives each row a fresh
// retry time and failure count. The two hold tests keep those two variables across calls instead,
// because the function reads and updates them by reference and the hold lives there. Times are
// fractions of a day, so CSecond turns seconds into the unit of Now.
constexpr double CSecond = 1.0 / 86400.0;
// Stands for a pin that was not judged before. It matters where there is room but nothing was
// tried: CNone then gives Blocked, while a previous Blocked gives Possible from the same counts.
constexpr TkyxKSFilterPinInstantiation CNone = TkyxKSFilterPinInstantiation(-1);

// G and L carry values only where their read flag is true; the other rows leave them {}. A pair is
// the possible count, then the current one, so {2, 1} allows two instances and has one open. An
// index of -1 means no such connect failure, since 0 is a real index, and a ChannelCountMaxValid
// of 0 means no channel count was verified.
struct TInstantiationCase {
  const char* Name;
  bool GRead;
  KSPIN_CINSTANCES G;
  bool LRead;
  KSPIN_CINSTANCES L;
  TkyxKSFilterPinInstantiation Previous;
  int32_t NotReadyIndex;
  int32_t FirstFailure;
  int32_t ChannelCountMaxValid;
  TkyxKSFilterPinInstantiation Expected;
};

// NoResourcesCount is not set here and keeps its default, so a row cannot start a hold.
TkyxKSFilterPinInstantiationInput InputOf(const TInstantiationCase& ACase) {
  TkyxKSFilterPinInstantiationInput input;
  input.GRead = ACase.GRead;
  input.G = ACase.G;
  input.LRead = ACase.LRead;
  input.L = ACase.L;
  input.Previous = ACase.Previous;
  input.NotReadyIndex = ACase.NotReadyIndex;
  input.FirstFailure = ACase.FirstFailure;
  input.ChannelCountMaxValid = ACase.ChannelCountMaxValid;
  input.Now = 45000.0;
  return input;
}

TEST(ksFilterPinInstantiation, TruthTable) {
  // The rows pin down which fact wins when several apply. With L {1, 1} the own instance decides,
  // although G {2, 1} still has room. With G {1, 1} and L {1, 0} the pin is Blocked even though 8
  // channels were verified. A not-ready connect gives DeviceNotReady only while L is unreadable;
  // once L {1, 0} shows room, the same failure reads Possible.
  const std::vector<TInstantiationCase> cases = {
      {"no count readable", false, {}, false, {}, CNone, -1, -1, 0, kyxksfpiNoInstanceInformationAvailable},
      {"no count readable, connect failed", false, {}, false, {}, kyxksfpiBlocked, 0, 0, 8,
       kyxksfpiNoInstanceInformationAvailable},
      {"L allows none, G unreadable", false, {}, true, {0, 0}, CNone, -1, -1, 0, kyxksfpiHardware},
      {"L and G allow none", true, {0, 0}, true, {0, 0}, CNone, -1, -1, 0, kyxksfpiHardware},
      {"G allows some, L none: not hardware", true, {1, 0}, true, {0, 0}, CNone, -1, -1, 0, kyxksfpiBlocked},
      {"own instance open", true, {2, 1}, true, {1, 1}, CNone, -1, -1, 0,
       kyxksfpiBlockedByAnotherInstanceInThisProcess},
      {"own instance open, G unreadable", false, {}, true, {1, 1}, CNone, -1, -1, 0,
       kyxksfpiBlockedByAnotherInstanceInThisProcess},
      {"G exhausted elsewhere", true, {1, 1}, true, {1, 0}, CNone, -1, -1, 8, kyxksfpiBlocked},
      {"room, but nothing tried yet", true, {2, 0}, true, {1, 0}, CNone, -1, -1, 0, kyxksfpiBlocked},
      {"room and a verified channel count", true, {2, 0}, true, {1, 0}, CNone, -1, -1, 2, kyxksfpiPossible},
      {"room, G unreadable, verified", false, {}, true, {1, 0}, CNone, -1, -1, 2, kyxksfpiPossible},
      {"room after being blocked", true, {2, 0}, true, {1, 0}, kyxksfpiBlocked, -1, -1, 0, kyxksfpiPossible},
      {"room after own instance closed", true, {2, 1}, true, {1, 0}, kyxksfpiBlockedByAnotherInstanceInThisProcess, -1,
       -1, 0, kyxksfpiPossible},
      {"room after a not-ready connect", true, {2, 0}, true, {1, 0}, CNone, 0, 0, 0, kyxksfpiPossible},
      {"room, previous state Possible is no reason", true, {2, 0}, true, {1, 0}, kyxksfpiPossible, -1, -1, 0,
       kyxksfpiBlocked},
      {"L unreadable, not ready", true, {2, 0}, false, {}, CNone, 0, 0, 8, kyxksfpiDeviceNotReady},
      {"L unreadable, general failure", true, {2, 0}, false, {}, CNone, -1, 1, 8, kyxksfpiDeviceNotFunctioning},
      {"L unreadable, no connect failure", true, {2, 0}, false, {}, CNone, -1, -1, 8, kyxksfpiBlocked},
      {"room, general failure only", true, {2, 0}, true, {1, 0}, CNone, -1, 1, 0, kyxksfpiDeviceNotFunctioning},
  };
  for (const TInstantiationCase& c : cases) {
    // Both start at 0 for each row, so no row can inherit a hold from the one before.
    TDateTime retryAfter = 0;
    int32_t noResources = 0;
    EXPECT_EQ(kyxKSFilterPinInstantiationDecide(InputOf(c), retryAfter, noResources), c.Expected) << c.Name;
    EXPECT_EQ(noResources, 0) << c.Name;
  }
}

// After a connect attempt ran out of system resources, a pin that would be
// Possible reads Blocked for 3 seconds; each new such failure starts a new
// hold, and the hold's clock is the one the caller passes.
TEST(ksFilterPinInstantiation, ResourceFailureHoldRestartsOnEachNewFailure) {
  // The input alone would read Possible: both counts show room and two channels are verified. A
  // Blocked in the steps below can therefore come only from the hold.
  TkyxKSFilterPinInstantiationInput input;
  input.GRead = true;
  input.G = {2, 0};
  input.LRead = true;
  input.L = {1, 0};
  input.ChannelCountMaxValid = 2;
  const TDateTime t0 = 45000.0;
  // Starting at t0 rather than 0 makes the first step meet a retry time equal to Now, which must
  // no longer hold the pin.
  TDateTime retryAfter = t0;
  int32_t count = 0;

  // Failures is the running total the caller reports at that moment, not the number of new
  // failures in the step.
  struct TStep {
    double At_s;
    int32_t Failures;
    TkyxKSFilterPinInstantiation Expected;
  };
  // The failure at 0.0 holds until 3.0, so 2.9 is Blocked and 3.1 Possible. The second at 3.2
  // holds until 6.2, and repeating the total of 2 at 6.1 does not extend it. At 6.4 the total
  // falls back to 0, which starts no hold but must be remembered, so that the 1 at 6.5 counts as
  // new and holds until 9.5.
  const std::vector<TStep> steps = {
      {0.0, 0, kyxksfpiPossible},   {0.0, 1, kyxksfpiBlocked},  {2.9, 1, kyxksfpiBlocked},
      {3.1, 1, kyxksfpiPossible},   {3.2, 2, kyxksfpiBlocked},  {6.1, 2, kyxksfpiBlocked},
      {6.3, 2, kyxksfpiPossible},   {6.4, 0, kyxksfpiPossible}, {6.5, 1, kyxksfpiBlocked},
      {9.4, 1, kyxksfpiBlocked},    {9.6, 1, kyxksfpiPossible},
  };
  for (const TStep& step : steps) {
    input.NoResourcesCount = step.Failures;
    input.Now = t0 + step.At_s * CSecond;
    EXPECT_EQ(kyxKSFilterPinInstantiationDecide(input, retryAfter, count), step.Expected)
        << "at " << step.At_s << " s with " << step.Failures << " failures";
    // The count follows the reported total downwards as well as upwards; it is the value the next
    // step is compared with.
    EXPECT_EQ(count, step.Failures);
  }
}

// The hold applies only where the pin would otherwise be Possible.
TEST(ksFilterPinInstantiation, ResourceFailureHoldLeavesOtherStatesAlone) {
  // G {1, 1} is used up while L {1, 0} has room, so the pin is Blocked by its counts before the
  // new resource failure is looked at.
  TkyxKSFilterPinInstantiationInput input;
  input.GRead = true;
  input.G = {1, 1};
  input.LRead = true;
  input.L = {1, 0};
  input.NoResourcesCount = 1;
  input.Now = 45000.0;
  TDateTime retryAfter = 0;
  int32_t count = 0;
  EXPECT_EQ(kyxKSFilterPinInstantiationDecide(input, retryAfter, count), kyxksfpiBlocked);
  // Not counted: the next Possible judgement still starts its hold.
  EXPECT_EQ(count, 0);
  // Only the counts and the verified channels change; Now and the failure total stay. Blocked now
  // comes from the hold, and the count moving from 0 to 1 tells it apart from the Blocked above.
  input.G = {2, 0};
  input.ChannelCountMaxValid = 2;
  EXPECT_EQ(kyxKSFilterPinInstantiationDecide(input, retryAfter, count), kyxksfpiBlocked);
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace kyx
