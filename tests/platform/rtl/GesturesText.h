#pragma once
// Gesture events written compactly for the tests' expectations: "zoom+
// (x,y) d; " for a begin, "zoom- ..." for an end, "pan (x,y); " for a pan
// event in between; the distance only for a zoom.

#include <string>
#include <vector>

#include "platform/rtl/Controls.h"

namespace kyx::test {

inline std::string GestureEventsText(const std::vector<TGestureEventInfo>& AEvents) {
  std::string result;
  for (const TGestureEventInfo& e : AEvents) {
    result += e.GestureID == igiZoom ? "zoom" : "pan";
    if (e.Flags.Contains(gfBegin)) result += "+";
    if (e.Flags.Contains(gfEnd)) result += "-";
    result += " (" + std::to_string(e.Location.X) + "," + std::to_string(e.Location.Y) + ")";
    if (e.GestureID == igiZoom) result += " " + std::to_string(e.Distance);
    result += "; ";
  }
  return result;
}

}  // namespace kyx::test
