/*
 * Records each button's latest press and release in its own slot, so overlapping presses of
 * different buttons do not disturb each other.
 */
#include "pelyx_mouse.h"

#include "pelyx.h"

namespace PelyxCpp {

static bool IsButton(int button) {
  return button >= 0 && button < Mouse::NumberOfButtons;
}

Mouse::Mouse() : pressed(), pressTime(), releaseTime() {}

void Mouse::onMouseDown(int button, int x, int y) {
  if (!IsButton(button)) return;
  pressTime[button] = PelyxGetTimeMs();
  // With all three equal, the first move's delta starts at the press: down at (5, 5), then (8, 5),
  // gives (3, 0).
  previousPosition[button] = pressPosition[button] = currentPosition[button] = Point(x, y, 0);
  pressed[button] = true;
}

void Mouse::onMouseUp(int button, int x, int y) {
  if (!IsButton(button)) return;
  releaseTime[button] = PelyxGetTimeMs();
  previousPosition[button] = releasePosition[button] = currentPosition[button] = Point(x, y, 0);
  pressed[button] = false;
}

}  // namespace PelyxCpp
