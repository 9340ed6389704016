// The state of the mouse buttons, for synthesising gestures from mouse events.
#ifndef PELYXCPP_MOUSE_H
#define PELYXCPP_MOUSE_H

#include <stdint.h>

#include "pelyxcpp/geometry/pelyx_point.h"

namespace PelyxCpp {

// One slot per button number 0 to 10; positions are (x, y, 0) in canvas pixels, times wall-clock
// milliseconds. The owner records moves itself: previousPosition takes the old
// currentPosition, then currentPosition the new position.
class Mouse {
 public:
  static const int NumberOfButtons = 11;

  bool pressed[NumberOfButtons];  // between a press and its release
  Point currentPosition[NumberOfButtons];
  Point pressPosition[NumberOfButtons];
  int64_t pressTime[NumberOfButtons];
  Point releasePosition[NumberOfButtons];
  int64_t releaseTime[NumberOfButtons];
  // The position before the latest move; a press or release sets it to its own position.
  Point previousPosition[NumberOfButtons];

  // Every slot released, every position (0, 0, 0), every time 0.
  Mouse();

  // Record a press or release of button at (x, y) now; a button outside 0 to 10 is ignored.
  void onMouseDown(int button, int x, int y);
  void onMouseUp(int button, int x, int y);
};

}  // namespace PelyxCpp

#endif
