// Index ranges of the generic filter near the ends of the 32-bit integers:
// a range whose end or last index cannot be represented raises
// EIntOverflow before any element is fetched; a range that just fits walks
// exactly its indices.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lib/Common/kyxFilterT.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using FRange = TkyxFilter<int32_t>;
using FRangeTarget = FRange::_tTarget<int32_t>;

constexpr int32_t FRange_Max = std::numeric_limits<int32_t>::max();
constexpr int32_t FRange_Min = std::numeric_limits<int32_t>::min();

// A method filter for the method-typed operation.
class FRange_Copier : public TObject {
public:
  bool Copy(const int32_t& ASource, int32_t& ATarget) {
    ATarget = ASource;
    return true;
  }
};

// Every range operation over the same source, reporting the indices it fetched.
struct FRange_Op {
  const char* Name;
  std::function<void(const FRange::_tItemGetFunc&, int32_t AMaxCount, int32_t AIndexFrom)> Run;
};

std::vector<FRange_Op> FRange_Ops() {
  auto acceptAll = [](const int32_t& ASource, int32_t& ATarget) {
    ATarget = ASource;
    return true;
  };
  auto acceptAllIndexed = [](const int32_t& ASource, int32_t, int32_t& ATarget) {
    ATarget = ASource;
    return true;
  };
  // Single wants exactly one match: the first index of the range.
  return {
      {"Count",
       [](const FRange::_tItemGetFunc& AGet, int32_t AMax, int32_t AFrom) {
         FRange::Count(AGet, [](const int32_t&) { return true; }, AMax, AFrom);
       }},
      {"CountI",
       [](const FRange::_tItemGetFunc& AGet, int32_t AMax, int32_t AFrom) {
         FRange::CountI(AGet, [](const int32_t&, int32_t) { return true; }, AMax, AFrom);
       }},
      {"ToArray", [=](const FRange::_tItemGetFunc& AGet, int32_t AMax,
                      int32_t AFrom) { FRangeTarget::ToArray(acceptAll, AGet, AMax, AFrom); }},
      {"ToArrayI", [=](const FRange::_tItemGetFunc& AGet, int32_t AMax,
                       int32_t AFrom) { FRangeTarget::ToArrayI(acceptAllIndexed, AGet, AMax, AFrom); }},
      {"ToArrayF",
       [](const FRange::_tItemGetFunc& AGet, int32_t AMax, int32_t AFrom) {
         FRange_Copier copier;
         FRangeTarget::ToArrayF(FRangeTarget::_tFunc::Of(&copier, &FRange_Copier::Copy), AGet, AMax, AFrom);
       }},
      {"Single",
       [](const FRange::_tItemGetFunc& AGet, int32_t AMax, int32_t AFrom) {
         FRangeTarget::Single(
             [AFrom](const int32_t& ASource, int32_t& ATarget) {
               ATarget = ASource;
               return ASource == AFrom;
             },
             AGet, AMax, AFrom);
       }},
  };
}

TEST(FilterRangeTest, RangesAtTheIntegerLimits) {
  struct Case {
    int32_t From;
    int32_t MaxCount;
    bool Overflows;
    std::vector<int32_t> Fetched;  // when it does not overflow
  };
  const std::vector<Case> cases{
      {FRange_Max - 3, 3, false, {FRange_Max - 3, FRange_Max - 2, FRange_Max - 1}},
      // The end (one past the last index) would be Max + 1.
      {FRange_Max - 2, 3, true, {}},
      {FRange_Max, 1, true, {}},
      {FRange_Max, FRange_Max, true, {}},
      {1, FRange_Max, true, {}},
      {FRange_Min, 1, false, {FRange_Min}},
      // No element, but the last index would be Min - 1.
      {FRange_Min, 0, true, {}},
      {FRange_Min + 2, -1, false, {}},
      {FRange_Min + 1, -1, true, {}},
      {-5, FRange_Min, true, {}},
      {0, 0, false, {}},
  };
  for (const FRange_Op& op : FRange_Ops()) {
    for (const Case& c : cases) {
      // Single needs one match, so it only runs on ranges that hold an index.
      if (std::string(op.Name) == "Single" && !c.Overflows && c.Fetched.empty()) continue;
      std::vector<int32_t> fetched;
      const FRange::_tItemGetFunc get = [&fetched](int32_t AIndex) {
        fetched.push_back(AIndex);
        return AIndex;
      };
      SCOPED_TRACE(std::string(op.Name) + " from " + std::to_string(c.From) + " count " +
                   std::to_string(c.MaxCount));
      if (c.Overflows) {
        EXPECT_THROW(op.Run(get, c.MaxCount, c.From), EIntOverflow);
        EXPECT_TRUE(fetched.empty());
      } else {
        EXPECT_NO_THROW(op.Run(get, c.MaxCount, c.From));
        EXPECT_EQ(fetched, c.Fetched);
      }
    }
  }
}

// The checks on missing callables come before the range check.
TEST(FilterRangeTest, MissingCallablesAreReportedBeforeTheRange) {
  const FRange::_tItemGetFunc get = [](int32_t AIndex) { return AIndex; };
  EXPECT_THROW(FRangeTarget::ToArray({}, get, 1, FRange_Max), EAssertionFailed);
  EXPECT_THROW(FRange::Count(get, {}, 1, FRange_Max), EAssertionFailed);
  EXPECT_THROW(FRangeTarget::Single({}, get, 1, FRange_Max), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
