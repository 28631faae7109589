/*
 * Plays scripted touch sequences into a gesture recognizer and compares what comes out, written as
 * one string, with the text expected. Each table entry passes through GesturesRun, which builds a
 * new control and recognizer, so state carries from step to step within a case but not from one
 * case to the next. Comparing whole strings checks the order and number of events as well as their
 * values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Controls.h"
#include "platform/rtl/Gestures.h"
#include "tests/platform/rtl/GesturesText.h"

// Kept out of an unnamed namespace inside kyx: the test files are compiled
// in batches.
namespace kyx::gestures_test {

// One touch event of a scenario.
struct TStep {
  TTouchPhase Phase;
  // A finger has lifted once it is absent from an update's points; at tpEnd the cases still list
  // the fingers, at their last position.
  std::vector<TTouchPoint> Points;
};

// What came out (GestureEventsText), and "tap " when a touch was a tap.
std::string GesturesRun(TInteractiveGestures AGestures, TInteractiveGestureOptions AOptions,
                        const std::vector<TStep>& ASteps) {
  TControl control(nullptr);
  control.Touch()->SetInteractiveGestures(AGestures);
  control.Touch()->SetInteractiveGestureOptions(AOptions);
  // One recognizer takes all the steps, since a gesture begun at one step is continued or ended by
  // a later one.
  TGestureRecognizer recognizer;
  std::string result;
  for (const TStep& step : ASteps) {
    std::vector<TGestureEventInfo> events;
    // The tap is written before the step's own events, which fixes their order in the expected
    // text.
    if (recognizer.Touch(step.Phase, step.Points, *control.Touch(), events)) result += "tap ";
    result += test::GestureEventsText(events);
  }
  return result;
}

TTouchPoint F1(int32_t AX, int32_t AY) { return TTouchPoint{1, TPoint{AX, AY}}; }
TTouchPoint F2(int32_t AX, int32_t AY) { return TTouchPoint{2, TPoint{AX, AY}}; }

TEST(GestureRecognizer, TurnsTouchesIntoTheGesturesAskedFor) {
  const TInteractiveGestures both{igZoom, igPan};
  const TInteractiveGestureOptions hv{igoPanSingleFingerHorizontal, igoPanSingleFingerVertical};
  struct TCase {
    const char* Name;
    TInteractiveGestures Gestures;
    TInteractiveGestureOptions Options;
    std::vector<TStep> Steps;
    std::string Expected;
  };
  // The start distance lies between the first two cases: moving from (10,10) to (15,13) still
  // taps, while (16,10) starts a pan. That pan begins at the landing point, and repeating (16,10)
  // adds no event. Fingers at (0,0) and (30,40) have their middle at (15,20) and lie sqrt(900 +
  // 1600) = 50 apart, hence "zoom+ (15,20) 50". When one lifts, zoom- repeats the last middle and
  // distance, as a single point gives neither.
  const std::vector<TCase> cases{
      {"a finger that stays within the start distance taps",
       both, hv,
       {{tpBegin, {F1(10, 10)}}, {tpUpdate, {F1(15, 13)}}, {tpEnd, {F1(15, 13)}}},
       "tap "},
      {"one finger pans from where it landed, then follows",
       both, hv,
       {{tpBegin, {F1(10, 10)}}, {tpUpdate, {F1(16, 10)}}, {tpUpdate, {F1(16, 10)}}, {tpUpdate, {F1(20, 30)}},
        {tpEnd, {F1(21, 30)}}},
       "pan+ (10,10); pan (16,10); pan (20,30); pan (21,30); pan- (21,30); "},
      {"horizontal only: the location keeps its Y, vertical moves do not start it",
       both, TInteractiveGestureOptions{igoPanSingleFingerHorizontal},
       {{tpBegin, {F1(10, 10)}}, {tpUpdate, {F1(10, 40)}}, {tpUpdate, {F1(17, 45)}}, {tpEnd, {F1(17, 45)}}},
       "pan+ (10,10); pan (17,10); pan- (17,10); "},
      {"no single-finger option: one finger never pans",
       both, {},
       {{tpBegin, {F1(10, 10)}}, {tpUpdate, {F1(60, 60)}}, {tpEnd, {F1(60, 60)}}},
       "tap "},
      {"two fingers zoom at their middle with their distance; a finger lifting ends it, the last one does not pan",
       both, hv,
       {{tpBegin, {F1(0, 0)}},
        {tpUpdate, {F1(0, 0), F2(30, 40)}},
        {tpUpdate, {F1(0, 0), F2(60, 80)}},
        {tpUpdate, {F1(0, 0)}},
        {tpUpdate, {F1(50, 50)}},
        {tpEnd, {F1(50, 50)}}},
       "zoom+ (15,20) 50; zoom (30,40) 100; zoom- (30,40) 100; "},
      {"a second finger ends a pan and begins a zoom",
       both, hv,
       {{tpBegin, {F1(0, 0)}}, {tpUpdate, {F1(0, 20)}}, {tpUpdate, {F1(0, 20), F2(0, 60)}}, {tpEnd, {F1(0, 20), F2(0, 60)}}},
       "pan+ (0,0); pan (0,20); pan- (0,20); zoom+ (0,40) 40; zoom- (0,40) 40; "},
      {"without zoom two fingers pan at their middle",
       TInteractiveGestures{igPan}, {},
       {{tpBegin, {F1(0, 0), F2(10, 0)}}, {tpUpdate, {F1(4, 0), F2(14, 0)}}, {tpEnd, {F1(4, 0), F2(14, 0)}}},
       "pan+ (5,0); pan (9,0); pan- (9,0); "},
      {"zoom alone: one finger does nothing",
       TInteractiveGestures{igZoom}, hv,
       {{tpBegin, {F1(0, 0)}}, {tpUpdate, {F1(40, 0)}}, {tpEnd, {F1(40, 0)}}},
       "tap "},
      {"a cancel ends the gesture without a tap",
       both, hv,
       {{tpBegin, {F1(0, 0), F2(0, 10)}}, {tpCancel, {F1(0, 0), F2(0, 10)}}},
       "zoom+ (0,5) 10; zoom- (0,5) 10; "},
      {"each touch starts afresh",
       both, hv,
       {{tpBegin, {F1(0, 0), F2(0, 10)}}, {tpEnd, {F1(0, 0), F2(0, 10)}}, {tpBegin, {F1(5, 5)}}, {tpEnd, {F1(5, 5)}}},
       "zoom+ (0,5) 10; zoom- (0,5) 10; tap "},
  };
  for (const TCase& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace tells which case failed.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(GesturesRun(c.Gestures, c.Options, c.Steps), c.Expected);
  }
}

}  // namespace kyx::gestures_test
