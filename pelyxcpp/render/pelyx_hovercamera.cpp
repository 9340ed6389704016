/*
 * Holds an eye at a set height over the data and lets changed rebuild the view from down, tilt and
 * altitude after every move. guessPosition has to come first, since it sets down and the altitude
 * range that wheel and drag rely on. A drag only stores velocity; onTimer then shifts the eye by
 * it on each tick until the drag ends.
 */
#include "pelyx_hovercamera.h"

#include <math.h>
#include <stdio.h>

#include "pelyxcpp/gui/pelyx_gesture.h"

namespace PelyxCpp {

static const double LowestAltitude = 2;
// The smallest wheel step; a step is otherwise the height above the lowest altitude divided by
// WheelSteps.
static const double MinimumWheelStep = 0.5;
static const double WheelSteps = 1000;

static double Coordinate(const Point& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

static Point UnitAxis(int axis) {
  return Point(axis == 0, axis == 1, axis == 2);
}

HoverCamera::HoverCamera()
    : LookAtCamera(1.1, 5.2, 5),
      altitude(0),
      tilt(M_PI / 12),
      heading(0),
      minAltitude(0),
      maxAltitude(0),
      downAxis(2) {
  type = Camera::Hover;
}

void HoverCamera::printHelp() const {
  fputs("HoverCamera HELP:\n"
        "////////////////////////////////////////////////////////////\n"
        "  [mouse wheel     ] zoom in/zoom out\n"
        "  [mouse left drag ] panning\n"
        "  [mouse right drag] panning\n"
        "////////////////////////////////////////////////////////////\n",
        stdout);
}

void HoverCamera::changed() {
  const Point side = down.cross(up);
  const Matrix turn = Matrix::rotate(side, tilt) * Matrix::rotate(down, heading);
  direction = (turn * down).normalize();
  // Built from side, the new up stays in the plane of down and the old up. With a tilt below a
  // right angle the next call therefore finds the same side direction, and the tilt does not add
  // up.
  up = side.cross(direction).normalize();
  (downAxis == 0 ? position.x : downAxis == 1 ? position.y : position.z) = 0;
  // The height comes from altitude alone: with downAxis 2 and altitude 50, z is zeroed and then
  // becomes 0 - (-1 * 50) = 50.
  position = position - down * altitude;
  LookAtCamera::changed();
}

void HoverCamera::guessPosition(Box box, int axis) {
  const Point size = box.p2 - box.p1;
  int smallest = 0, largest = 0;
  for (int a = 1; a < 3; a++) {
    if (Coordinate(size, a) < Coordinate(size, smallest)) smallest = a;
    if (Coordinate(size, a) >= Coordinate(size, largest)) largest = a;
  }
  // fov enters atan as a plain number, not as an angle.
  minAltitude = LowestAltitude;
  maxAltitude = Coordinate(size, largest) / atan(fov * 0.5);
  zNear = 1;
  zFar = 2 * maxAltitude;
  altitude = 0.5 * maxAltitude;

  downAxis = axis >= 0 && axis <= 2 ? axis : smallest;
  down = -UnitAxis(downAxis);
  up = UnitAxis(largest != downAxis ? largest : (downAxis + 1) % 3);
  position = (box.p1 + box.p2) / 2;
  changed();
}

bool HoverCamera::onTimer(Timer*) {
  if (velocity.x == 0 && velocity.y == 0) return false;
  // side points to the view's left and both vectors are level, so a positive velocity.x slides the
  // eye left at constant height.
  const Point side = up.cross(direction);
  const Point forward = side.cross(down);
  if (!velocity.isValid() || !side.isValid() || !forward.isValid()) return false;
  const Point moved = position + side * velocity.x + forward * velocity.y;
  if (moved.x == position.x && moved.y == position.y && moved.z == position.z) return false;
  position = moved;
  changed();
  return true;
}

bool HoverCamera::onMouseWheel(Widget*, double delta, int, int) {
  const double step = fmax(MinimumWheelStep, (altitude - minAltitude) / WheelSteps);
  altitude = fmin(fmax(altitude - step * delta, minAltitude), maxAltitude);
  changed();
  return true;
}

bool HoverCamera::onGesture(Widget*, const Gesture& gesture) {
  if (gesture.type != Gesture::Drag) return false;
  switch (gesture.state) {
    case Gesture::Move: {
      // With bounds 2 and 102 and altitude 52 the share is 0.5, so a drag of 10 glides 5 units per
      // tick. At minAltitude the share is 0 and the eye stays still.
      const double share = (altitude - minAltitude) / (maxAltitude - minAltitude);
      if (!gesture.dragDelta.isValid() || !isfinite(share)) return false;
      velocity = gesture.dragDelta * share;
      return true;
    }
    case Gesture::End:
      velocity.x = 0;
      velocity.y = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace PelyxCpp
