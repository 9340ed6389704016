// The perspective camera that orbits a centre of rotation: wheel and pinch zoom, trackball and
// pan drags, turns about the line of sight, and recentring on the data under the view's centre.
#ifndef PELYXCPP_LOOKATCAMERA_H
#define PELYXCPP_LOOKATCAMERA_H

#include "pelyx_camera.h"
#include "pelyxcpp/geometry/pelyx_quaternion.h"

namespace PelyxCpp {

// The model-view matrix looks from position along direction and turns the model by rotation
// about centerOfRotation; the projection is a perspective of fov. No matrices are computed
// before the first guessPosition or setViewport.
class LookAtCamera : public Camera {
 public:
  Box bounds;  // the box of the last guessPosition, which the recentring key aims at
  Point position;
  Point direction;  // of unit length once placed
  Point up;
  Quaternion rotation;
  Point centerOfRotation;
  double fov;  // vertical field of view in degrees, unbounded
  double zNear, zFar;
  double zoomFactor;    // ratio of one wheel step
  double rotateFactor;  // trackball gain
  double panFactor;     // pan gain

  // The three factors as given, the identity rotation, fov 60 and every other field 0 (bounds
  // too).
  LookAtCamera(double zoomFactor, double rotateFactor, double panFactor);

  void printHelp() const override;
  void changed() override;
  // Looks at the box's centre from 2.1 box sizes away (or along an axis), the depth range
  // fitted around the box; resets the rotation and fov.
  void guessPosition(Box box, int axis) override;
  // Mirroring is not offered: both only call changed.
  void mirrorX() override;
  void mirrorY() override;
  // x recentres on the middle of the stretch of bounds that the view's central ray crosses;
  // false when the ray misses bounds or meets it only behind the eye, and for other keys.
  bool onKeyPress(Widget* widget, int key) override;
  // Zooms by zoomFactor whatever the size of delta; false for a delta of 0.
  bool onMouseWheel(Widget* widget, double delta, int x, int y) override;
  // Acts on Move states only: pinch zooms, drag button 1 turns the model, other drags pan,
  // rotate turns the view about the line of sight through the gesture's centre.
  bool onGesture(Widget* widget, const Gesture& gesture) override;

  // Aims direction at p (up kept) and turns the model about it.
  virtual void setCenterOfRotation(const Point& p);

 private:
  // The viewing matrix of position, direction and up.
  Matrix viewing() const;
  // The Move-state gestures of onGesture: the trackball drag, the pan drag, the rotate.
  bool trackball(const Gesture& gesture);
  bool pan(const Gesture& gesture);
  bool turn(const Gesture& gesture);
};

}  // namespace PelyxCpp

#endif
