/*
 * Turns successive finger positions into zoom and pan events. Touch compares each report with the
 * state left by the previous one, starts, moves or ends the gesture accordingly, and appends the
 * results through Emit and End. The state describes a single touch sequence, so reports must
 * arrive in order and separate sequences need separate recognizers.
 */
#include "platform/rtl/Gestures.h"

#include <cmath>
#include <cstdlib>

namespace kyx {

namespace {

TPoint GesturesMiddle(const TPoint& A, const TPoint& B) {
  // Adding as double avoids integer overflow, and halves round away from zero: 10 and 13 give
  // 11.5, hence 12.
  return TPoint{static_cast<int32_t>(std::lround((A.X + static_cast<double>(B.X)) / 2)),
                static_cast<int32_t>(std::lround((A.Y + static_cast<double>(B.Y)) / 2))};
}

int32_t GesturesDistance(const TPoint& A, const TPoint& B) {
  return static_cast<int32_t>(std::lround(std::hypot(static_cast<double>(A.X) - B.X, static_cast<double>(A.Y) - B.Y)));
}

}  // namespace

void TGestureRecognizer::Emit(std::vector<TGestureEventInfo>& AEvents, TInteractiveGestureFlags AFlags) {
  TGestureEventInfo info;
  info.GestureID = FGesture;
  // Location and distance come from the fields, so callers must update those before emitting.
  info.Location = FLocation;
  info.Flags = AFlags;
  info.Distance = FGesture == igiZoom ? FDistance : 0;
  AEvents.push_back(info);
}

void TGestureRecognizer::End(std::vector<TGestureEventInfo>& AEvents) {
  if (FGesture == sgiNoGesture) return;
  // Sent before FGesture is cleared, because the event carries the gesture's id.
  Emit(AEvents, TInteractiveGestureFlags{gfEnd});
  FGesture = sgiNoGesture;
}

bool TGestureRecognizer::Touch(TTouchPhase APhase, const std::vector<TTouchPoint>& APoints, const TTouchManager& ATouch,
                               std::vector<TGestureEventInfo>& AEvents) {
  // An update that arrives with no touch under way also starts one.
  if (APhase == tpBegin || !FTouching) {
    FTouching = true;
    FMadeGesture = false;
    FZoomed = false;
    FGesture = sgiNoGesture;
    FFingers = 0;
    if (!APoints.empty()) FStart = APoints.front().Position;
  }
  if (APhase == tpCancel) {
    // A cancelled touch still closes its gesture but never counts as a tap.
    End(AEvents);
    FTouching = false;
    return false;
  }

  const TInteractiveGestureOptions options = ATouch.InteractiveGestureOptions();
  const bool zoom = ATouch.GestureWanted(igiZoom);
  const bool pan = ATouch.GestureWanted(igiPan);
  const bool horizontal = options.Contains(igoPanSingleFingerHorizontal);
  const bool vertical = options.Contains(igoPanSingleFingerVertical);
  const size_t count = APoints.size();

  // A finger more or less starts the count afresh: a single finger pans
  // from where it is now.
  if (static_cast<int32_t>(count) != FFingers) {
    if (count == 1) FStart = APoints.front().Position;
    FFingers = static_cast<int32_t>(count);
  }

  if (count >= 2 && (zoom || pan)) {
    const TPoint middle = GesturesMiddle(APoints[0].Position, APoints[1].Position);
    const int32_t distance = GesturesDistance(APoints[0].Position, APoints[1].Position);
    const TGestureID wanted = zoom ? igiZoom : igiPan;
    if (FGesture != wanted) {
      // Closes a one-finger pan before a zoom begins, so begin and end events stay paired.
      End(AEvents);
      FGesture = wanted;
      FLocation = middle;
      FDistance = distance;
      FMadeGesture = true;
      if (wanted == igiZoom) FZoomed = true;
      Emit(AEvents, TInteractiveGestureFlags{gfBegin});
    } else if (middle != FLocation || distance != FDistance) {
      FLocation = middle;
      FDistance = distance;
      Emit(AEvents, TInteractiveGestureFlags{});
    }
  } else if (count == 1) {
    // Fewer than two fingers end a two-finger gesture; after a zoom the
    // remaining finger does not pan.
    if (FGesture != sgiNoGesture && FGesture != igiPan) End(AEvents);
    // The finger left over may then begin a new pan, measured from FStart, which was reset above
    // when the finger count changed.
    if (FGesture == igiPan && FTwoFingerPan) End(AEvents);
    const TPoint p = APoints.front().Position;
    if (pan && (horizontal || vertical) && !FZoomed) {
      // A direction that is not allowed stays at its starting value and so adds nothing to the
      // movement. With only vertical panning from (10, 10), a finger at (40, 14) has moved 4 and
      // does not pan; at (40, 16) it has moved 6, so the pan begins at (10, 10) and moves to (10,
      // 16).
      const TPoint along{horizontal ? p.X : FStart.X, vertical ? p.Y : FStart.Y};
      if (FGesture != igiPan) {
        const int32_t moved = std::max(std::abs(along.X - FStart.X), std::abs(along.Y - FStart.Y));
        if (moved > CGesturePanStart) {
          FGesture = igiPan;
          FTwoFingerPan = false;
          FMadeGesture = true;
          FLocation = FStart;
          FDistance = 0;
          Emit(AEvents, TInteractiveGestureFlags{gfBegin});
          FLocation = along;
          Emit(AEvents, TInteractiveGestureFlags{});
        }
      } else if (along != FLocation) {
        FLocation = along;
        Emit(AEvents, TInteractiveGestureFlags{});
      }
    }
  }
  // Placed after the branches so that it also marks a one-finger pan that a second finger joined.
  if (FGesture == igiPan && count >= 2) FTwoFingerPan = true;

  if (APhase != tpEnd) return false;
  // The final positions were handled above, so a last move is reported ahead of the end event.
  End(AEvents);
  FTouching = false;
  return !FMadeGesture;
}

}  // namespace kyx
