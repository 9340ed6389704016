// The perspective camera that hovers above the data looking down at a fixed tilt, and glides
// while the mouse is dragged.
#ifndef PELYXCPP_HOVERCAMERA_H
#define PELYXCPP_HOVERCAMERA_H

#include "pelyx_lookatcamera.h"

namespace PelyxCpp {

// A look-at camera whose direction, up and height follow from down, tilt and altitude at every
// changed; it keeps the look-at recentring key. Until the first guessPosition down is zero.
class HoverCamera : public LookAtCamera {
 public:
  double altitude;  // height of the eye above coordinate 0 of downAxis
  double tilt;      // radians between the view and straight down
  double heading;   // radians about down
  Point down;       // minus the unit vector of downAxis
  double minAltitude, maxAltitude;
  Point velocity;  // glide per timer tick: x sideways, y forwards
  int downAxis;    // 0, 1 or 2

  // Zoom 1.1, rotate 5.2, pan 5; tilt pi/12, downAxis 2, everything else 0.
  HoverCamera();

  void printHelp() const override;
  // Sets direction and up from down, tilt and heading and the eye's height from altitude, then
  // builds the matrices as a look-at camera.
  void changed() override;
  // Down along axis (0, 1 or 2), else along the box's smallest extent; up along its largest;
  // altitude half of the highest, which sees the largest extent; the eye over the box's centre.
  void guessPosition(Box box, int axis) override;
  // Glides the eye by velocity; false while velocity is zero or when the eye does not move.
  bool onTimer(Timer* timer) override;
  // Lowers altitude by delta steps of (altitude - minAltitude) / 1000, at least 0.5, within
  // the altitude bounds; true also for delta 0.
  bool onMouseWheel(Widget* widget, double delta, int x, int y) override;
  // Drags of any button: a move sets velocity to the drag times the height's share of the
  // altitude range (false when either is not finite, as before guessPosition); the end stops
  // the glide. False for the beginning and other gestures.
  bool onGesture(Widget* widget, const Gesture& gesture) override;
};

}  // namespace PelyxCpp

#endif
