/*
 * Flies a camera whose position, direction and up persist between calls. guessPosition sets them
 * from a box, keys shift the position, and drags rotate direction and up together. A handler that
 * alters them ends in changed; one that ignores its input returns before touching them.
 */
#include "pelyx_flightcamera.h"

#include <math.h>
#include <stdio.h>

#include "pelyxcpp/gui/pelyx_gesture.h"

namespace PelyxCpp {

// Units of one key move.
static const double MoveStep = 100;
// Radians of one pixel of drag, in single precision, against the drag.
static const double TurnPerPixel = -0.01f;

FlightCamera::FlightCamera() : LookAtCamera(1.1, 5.2, 5), axis(2) { type = Camera::Flight; }

void FlightCamera::printHelp() const {
  fputs("FlightCamera HELP:\n"
        "////////////////////////////////////////////////////////////\n"
        "  [mouse           ] control direction\n"
        "  w/a/s/d            move forward/left/backward/right\n"
        "  z/x                move up/down\n"
        "////////////////////////////////////////////////////////////\n",
        stdout);
}

void FlightCamera::guessPosition(Box box, int axis) {
  vertical = Point(0, 0, 1);
  up = Point(0, 1, 0);
  const Point c = (box.p1 + box.p2) / 2;
  // For a box from 0 to 100 on each axis, c is (50, 50, 50) and the position (75, 75, 75), looking
  // back through c.
  position = c * 1.5;
  direction = (c - position).normalize();
  zNear = 50;
  zFar = 20000;
  this->axis = axis;
  changed();
}

bool FlightCamera::onKeyPress(Widget*, int key) {
  const int lower = key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
  const Point right = direction.cross(vertical);
  Point way;
  switch (lower) {
    case 'w': way = direction; break;
    case 's': way = -direction; break;
    case 'd': way = right; break;
    case 'a': way = -right; break;
    case 'x': way = vertical; break;
    case 'z': way = -vertical; break;
    default: return false;
  }
  position = position + way * MoveStep;
  changed();
  return true;
}

bool FlightCamera::onGesture(Widget*, const Gesture& gesture) {
  if (gesture.type != Gesture::Drag || gesture.state != Gesture::Move) return false;
  // Fractions of a pixel are dropped: a drag of 10.7 turns by about -0.1 radians.
  const double turnX = trunc(gesture.dragDelta.x) * TurnPerPixel;
  Matrix turn;
  if (gesture.dragButton == 1) {
    const Matrix yaw(Quaternion(vertical, turnX));
    const Matrix pitch(
        Quaternion(direction.cross(vertical), trunc(gesture.dragDelta.y) * TurnPerPixel));
    // The right-hand factor acts first, so yaw precedes pitch.
    turn = pitch * yaw;
  } else {
    // Any other button rolls: the direction is the axis and stays put while up swings around it.
    turn = Matrix(Quaternion(direction, turnX));
  }
  const Point newDirection = turn * direction;
  const Point newUp = turn * up;
  // Both results are checked before either is stored, so a refused turn leaves the view as it was.
  if (!newDirection.isValid() || !newUp.isValid()) return false;
  direction = newDirection;
  up = newUp;
  changed();
  return true;
}

}  // namespace PelyxCpp
