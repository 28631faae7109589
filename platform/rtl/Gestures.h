#pragma once
// Touch gestures from finger positions: the recogniser that the window
// backends feed with the touches on a control and that answers the zoom
// and pan events the control's touch manager asks for.
//
//   TGestureRecognizer recognizer;
//   std::vector<TGestureEventInfo> events;
//   recognizer.Touch(tpBegin, {{1, TPoint{10, 10}}}, *control->Touch(), events);
//   recognizer.Touch(tpUpdate, {{1, TPoint{10, 40}}}, *control->Touch(), events);   // pan begins
//   recognizer.Touch(tpEnd, {{1, TPoint{10, 60}}}, *control->Touch(), events);      // pan ends
//
// Rules:
// - Two or more fingers make a zoom when igZoom is asked for: the location
//   is the middle between the first two fingers, the distance theirs. It
//   begins when the second finger lands (ending a pan under way) and ends
//   when fewer than two fingers remain or the touch ends. Without igZoom
//   two fingers pan at that middle when igPan is asked for.
// - One finger pans when igPan and a single-finger option are asked for,
//   once it moved more than CGesturePanStart pixels (along an allowed
//   direction) from where it landed: the pan begins at the landing point and
//   follows the finger only along the allowed directions. After a zoom the
//   last finger does not pan; a two-finger pan ends when one finger lifts.
// - An event is sent only when the location or the distance changed, and
//   always for the begin and the end.
// - A touch that ended without any gesture was a tap: Touch answers true
//   from tpEnd, and the backend delivers it as a left click.
// Coasting after the fingers lift (igoPanInertia) is not produced.
//
// User-interface thread only.

#include <cstdint>
#include <vector>

#include "platform/rtl/Controls.h"

namespace kyx {

// Pixels one finger moves before it pans.
constexpr int32_t CGesturePanStart = 5;

enum TTouchPhase : uint8_t { tpBegin, tpUpdate, tpEnd, tpCancel };

// One finger: its id and its position in the control's client coordinates.
struct TTouchPoint {
  int32_t Id = 0;
  TPoint Position;
};

class TGestureRecognizer {
public:
  // One touch event with all fingers down (for tpEnd and tpCancel, the
  // fingers as they lifted). Appends the gesture events to AEvents;
  // answers true when a tpEnd ends a touch that made no gesture (a tap).
  bool Touch(TTouchPhase APhase, const std::vector<TTouchPoint>& APoints, const TTouchManager& ATouch,
             std::vector<TGestureEventInfo>& AEvents);

private:
  void Emit(std::vector<TGestureEventInfo>& AEvents, TInteractiveGestureFlags AFlags);
  void End(std::vector<TGestureEventInfo>& AEvents);

  TGestureID FGesture = sgiNoGesture;
  // The touch made a gesture (it was no tap); it zoomed (no pan follows).
  bool FMadeGesture = false;
  bool FZoomed = false;
  bool FTouching = false;
  // The pan under way began with two fingers.
  bool FTwoFingerPan = false;
  int32_t FFingers = 0;
  // Where the single finger was when it became the only one.
  TPoint FStart;
  TPoint FLocation;
  int32_t FDistance = 0;
};

}  // namespace kyx
