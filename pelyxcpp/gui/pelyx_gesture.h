// A gesture that the viewer synthesises from mouse events: tap, drag, pinch or rotate.
#ifndef PELYXCPP_GESTURE_H
#define PELYXCPP_GESTURE_H

#include "pelyxcpp/geometry/pelyx_point.h"

namespace PelyxCpp {

// A value; a sender fills only the members of its kind. Positions are canvas pixels.
class Gesture {
 public:
  enum GestureType { Tap = 1, Pinch = 2, Rotate = 3, Drag = 5 };
  enum GestureState { Begin = 1, Move = 2, End = 3 };

  GestureType type;
  GestureState state;

  Point tapPosition;  // where the tap was released
  int tapCount;

  int dragButton;  // 1 left, 2 any other button
  Point dragPosition;
  Point dragDelta;  // since the previous position of that button

  Point pinchCenter;  // between the two fingers
  double pinchScale;  // finger distance over that of the previous pinch event; 1 at Begin

  Point rotateCenter;
  double rotateAngle;  // radians turned since the previous event

  // Every member but type and state zero.
  Gesture(GestureType type, GestureState state);
};

}  // namespace PelyxCpp

#endif
