/*
 * Feeds presses and releases to Mouse and checks the state it keeps per button: a pressed flag,
 * four positions and two times. A button number is the index of its slot in each array, so events
 * for one button must leave the other slots alone, and numbers outside the slots must change
 * nothing. Times are compared with PelyxGetTimeMs, read before and after each event.
 */
#include "pelyxcpp/gui/pelyx_mouse.h"

#include <gtest/gtest.h>

#include "pelyx.h"

using namespace PelyxCpp;

namespace {

// Also requires z to be 0, as the mouse events carry only x and y.
void ExpectPoint(const Point& p, double x, double y, const char* what) {
  EXPECT_EQ(p.x, x) << what;
  EXPECT_EQ(p.y, y) << what;
  EXPECT_EQ(p.z, 0) << what;
}

TEST(Mouse, NewMouseHasEverySlotReleasedAtTheOriginAndTimeZero) {
  const Mouse mouse;
  for (int b = 0; b < Mouse::NumberOfButtons; b++) {
    EXPECT_FALSE(mouse.pressed[b]);
    ExpectPoint(mouse.currentPosition[b], 0, 0, "current");
    ExpectPoint(mouse.pressPosition[b], 0, 0, "press");
    ExpectPoint(mouse.releasePosition[b], 0, 0, "release");
    ExpectPoint(mouse.previousPosition[b], 0, 0, "previous");
    EXPECT_EQ(mouse.pressTime[b], 0);
    EXPECT_EQ(mouse.releaseTime[b], 0);
  }
}

TEST(Mouse, PressAndReleaseRecordPositionsFlagsAndWallClockTimes) {
  Mouse mouse;
  // The clock is read on both sides of the call because the exact time cannot be known. The bounds
  // include equality, since all the readings can fall within the same millisecond.
  const int64_t beforePress = PelyxGetTimeMs();
  mouse.onMouseDown(1, 10, 20);
  const int64_t afterPress = PelyxGetTimeMs();
  EXPECT_TRUE(mouse.pressed[1]);
  ExpectPoint(mouse.pressPosition[1], 10, 20, "press");
  ExpectPoint(mouse.currentPosition[1], 10, 20, "current after the press");
  ExpectPoint(mouse.previousPosition[1], 10, 20, "previous after the press");
  EXPECT_GE(mouse.pressTime[1], beforePress);
  EXPECT_LE(mouse.pressTime[1], afterPress);

  const int64_t beforeRelease = PelyxGetTimeMs();
  // Released at x 12 after a press at x 10, so the checks can tell a position that was updated
  // from one kept from the press.
  mouse.onMouseUp(1, 12, 20);
  const int64_t afterRelease = PelyxGetTimeMs();
  EXPECT_FALSE(mouse.pressed[1]);
  ExpectPoint(mouse.releasePosition[1], 12, 20, "release");
  ExpectPoint(mouse.currentPosition[1], 12, 20, "current after the release");
  ExpectPoint(mouse.previousPosition[1], 12, 20, "previous after the release");
  ExpectPoint(mouse.pressPosition[1], 10, 20, "press after the release");
  EXPECT_GE(mouse.releaseTime[1], beforeRelease);
  EXPECT_LE(mouse.releaseTime[1], afterRelease);
  EXPECT_GE(mouse.releaseTime[1], mouse.pressTime[1]);

  for (int b = 0; b < Mouse::NumberOfButtons; b++) {
    if (b == 1) continue;
    EXPECT_FALSE(mouse.pressed[b]) << "slot " << b;
    EXPECT_EQ(mouse.pressTime[b], 0) << "slot " << b;
  }
}

TEST(Mouse, ButtonsOutsideTheSlotsAreIgnored) {
  Mouse mouse;
  mouse.onMouseDown(10, 1, 2);
  // Button 10 is still recorded, so together with 11 below it fixes the upper end of the range.
  EXPECT_TRUE(mouse.pressed[10]);
  for (int button : {-1, 11, 1000}) {
    // A fresh Mouse for each number keeps one button's effect from showing up under another.
    Mouse untouched;
    untouched.onMouseDown(button, 5, 6);
    untouched.onMouseUp(button, 5, 6);
    for (int b = 0; b < Mouse::NumberOfButtons; b++) {
      EXPECT_FALSE(untouched.pressed[b]) << button;
      EXPECT_EQ(untouched.pressTime[b], 0) << button;
      EXPECT_EQ(untouched.releaseTime[b], 0) << button;
      ExpectPoint(untouched.currentPosition[b], 0, 0, "current");
    }
  }
}

}  // namespace
