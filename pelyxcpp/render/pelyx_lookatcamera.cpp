/*
 * Keeps the eye (position, direction, up) apart from the model's rotation about centerOfRotation;
 * changed joins the two into the model-view matrix and derives the projection from fov.
 * guessPosition places everything, after which wheel and pinch alter fov, the trackball alters
 * rotation, and pan and turn move the eye. The drags map window points back into space through
 * inverted matrices and give up, leaving the camera as it was, when the result is not finite.
 */
#include "pelyx_lookatcamera.h"

#include <math.h>
#include <stdio.h>

#include "pelyxcpp/geometry/pelyx_plane.h"
#include "pelyxcpp/gui/pelyx_gesture.h"

namespace PelyxCpp {

// The placement distance in box sizes, in single precision.
static const double PlacementFactor = 2.1f;
// The trackball's projection ignores fov.
static const double TrackballFov = 60;

static bool Same(const Point& a, const Point& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

LookAtCamera::LookAtCamera(double zoomFactor, double rotateFactor, double panFactor)
    : Camera(Camera::LookAt),
      bounds(Point(), Point()),
      fov(60),
      zNear(0),
      zFar(0),
      zoomFactor(zoomFactor),
      rotateFactor(rotateFactor),
      panFactor(panFactor) {}

void LookAtCamera::printHelp() const {
  fputs("LookAtCamera HELP:\n"
        "////////////////////////////////////////////////////////////\n"
        "  [mouse wheel     ] zoom in/zoom out\n"
        "  [mouse left drag ] rotate\n"
        "  [mouse right drag] panning\n"
        "  x                  recenter view\n"
        "////////////////////////////////////////////////////////////\n",
        stdout);
}

// Leaves rotation out, so its inverse leads to the space in which position and centerOfRotation
// are given, which the drags need.
Matrix LookAtCamera::viewing() const {
  return Matrix::lookAt(position, position + direction, up);
}

void LookAtCamera::changed() {
  // Read from the right: the centre moves to the origin, the model turns there and moves back, so
  // centerOfRotation keeps its place on screen.
  frustum.modelview = viewing() * Matrix::translate(centerOfRotation) * Matrix(rotation) *
                      Matrix::translate(-centerOfRotation);
  const Viewport& vp = frustum.viewport;
  frustum.projection =
      Matrix::perspective(fov, double(vp.width) / double(vp.height), zNear, zFar);
}

void LookAtCamera::guessPosition(Box box, int axis) {
  bounds = box;
  const Point c = (box.p1 + box.p2) / 2;
  const Point s = box.p2 - box.p1;
  centerOfRotation = c;
  if (axis == 0) {
    position = Point(c.x + PlacementFactor * s.x, c.y, c.z);
    direction = Point(-1, 0, 0);
    up = Point(0, 0, 1);
  } else if (axis == 1) {
    position = Point(c.x, c.y + PlacementFactor * s.y, c.z);
    direction = Point(0, -1, 0);
    up = Point(0, 0, 1);
  } else if (axis == 2) {
    position = Point(c.x, c.y, c.z + PlacementFactor * s.z);
    direction = Point(0, 0, -1);
    // The line of sight runs along z, so z cannot serve as up here.
    up = Point(1, 0, 0);
  } else {
    position = c + s * PlacementFactor;
    direction = (c - position).normalize();
    up = Point(0, 0, 1);
  }

  // The corners of the box least and most far along the line of sight.
  const Point nearCorner(direction.x >= 0 ? box.p1.x : box.p2.x,
                         direction.y >= 0 ? box.p1.y : box.p2.y,
                         direction.z >= 0 ? box.p1.z : box.p2.z);
  const Point farCorner = box.p1 + box.p2 - nearCorner;
  const Plane eyePlane(direction, position);
  const Point normal(eyePlane.a, eyePlane.b, eyePlane.c);
  const double dNear = normal.dot(nearCorner) + eyePlane.d;
  const double dFar = normal.dot(farCorner) + eyePlane.d;
  // For a box from 0 to 10 on each side and axis 2, the eye is at z = 5 + 21 = 26, dNear is 16 and
  // dFar 26, so the range is 6 to 36, one box depth to spare at either end. A near plane that
  // would fall behind the eye is held at 0.
  zNear = fmax(0, dNear - (dFar - dNear));
  zFar = dFar + (dFar - dNear);

  fov = 60;
  rotation = Quaternion();
  changed();
}

void LookAtCamera::mirrorX() { changed(); }

void LookAtCamera::mirrorY() { changed(); }

bool LookAtCamera::onKeyPress(Widget*, int key) {
  if (key != 'x') return false;
  const Viewport& vp = frustum.viewport;
  const Ray ray = getRay(Point(vp.width / 2, vp.height / 2, 0));
  double tmin, tmax;
  // Written as a negated test so that a NaN parameter is refused too.
  if (!ray.intersectBox(tmin, tmax, bounds) || !(tmin > 0)) return false;
  const Point center = ray.origin + ray.direction * (tmin + (tmax - tmin) * 0.5);
  if (!center.isValid()) return false;
  setCenterOfRotation(center);
  return true;
}

bool LookAtCamera::onMouseWheel(Widget*, double delta, int, int) {
  if (delta == 0) return false;
  fov *= delta > 0 ? 1 / zoomFactor : zoomFactor;
  changed();
  return true;
}

bool LookAtCamera::onGesture(Widget*, const Gesture& gesture) {
  if (gesture.state != Gesture::Move) return false;
  switch (gesture.type) {
    case Gesture::Pinch:
      fov /= gesture.pinchScale;
      changed();
      return true;
    case Gesture::Drag:
      return gesture.dragButton == 1 ? trackball(gesture) : pan(gesture);
    case Gesture::Rotate:
      return turn(gesture);
    default:
      return false;
  }
}

bool LookAtCamera::trackball(const Gesture& gesture) {
  const Viewport& vp = frustum.viewport;
  const Matrix projection =
      Matrix::perspective(TrackballFov, double(vp.width) / double(vp.height), zNear, zFar);
  // Points are measured from centerOfRotation, so the two unprojected pointer positions become
  // vectors from that centre, and the angle between them drives the turn.
  const Matrix toWindow = frustum.getViewportTransformation() * projection * viewing() *
                          Matrix::translate(centerOfRotation);
  const Matrix fromWindow = toWindow.invert();
  const Point a = (fromWindow * gesture.dragPosition).normalize();
  const Point b = (fromWindow * (gesture.dragPosition + gesture.dragDelta)).normalize();
  const Point axis = a.cross(b).normalize();
  const double angle = acos(a.dot(b));
  // Equal vectors have no axis between them, and rounding can push their dot product past 1, where
  // acos gives NaN. Either drops the drag before rotation is touched.
  if (axis.length() == 0 || !axis.isValid() || !isfinite(angle)) return false;
  // The new turn is applied after the existing one, so its axis is fixed to the view and not to
  // the model. An angle of 0.1 with a gain of 5.2 turns by 0.52 radians.
  rotation = Quaternion(axis, angle * rotateFactor) * rotation;
  changed();
  return true;
}

bool LookAtCamera::pan(const Gesture& gesture) {
  const Matrix fromWindow =
      (frustum.getViewportTransformation() * frustum.projection * viewing()).invert();
  const Point d = (fromWindow * (gesture.dragPosition + gesture.dragDelta) -
                   fromWindow * gesture.dragPosition) *
                  panFactor;
  if (!d.isValid()) return false;
  // The eye moves against the drag, so the picture follows the pointer.
  position = position - d;
  changed();
  return true;
}

bool LookAtCamera::turn(const Gesture& gesture) {
  const Matrix fromWindow =
      (frustum.getViewportTransformation() * frustum.projection * viewing()).invert();
  const Point c = fromWindow * gesture.rotateCenter;
  // Turning about c keeps the point at the gesture's centre in place. getLookAt then reads the
  // turned eye back out, so rotation stays untouched.
  const Matrix t = Matrix::translate(c) * Matrix::rotate(-direction, gesture.rotateAngle) *
                   Matrix::translate(-c);
  Point newPosition, newDirection, newUp;
  (viewing() * t).getLookAt(newPosition, newDirection, newUp);
  if (!newPosition.isValid() || !newDirection.isValid() || !newUp.isValid()) return false;
  if (Same(newPosition, position) && Same(newDirection, direction) && Same(newUp, up))
    return false;
  position = newPosition;
  direction = newDirection;
  up = newUp;
  changed();
  return true;
}

void LookAtCamera::setCenterOfRotation(const Point& p) {
  centerOfRotation = p;
  // The rotation leaves p fixed, so aiming at it from the unchanged position puts it in the middle
  // of the view. p must differ from position, or there is no direction to aim along.
  direction = (p - position).normalize();
  changed();
}

}  // namespace PelyxCpp
