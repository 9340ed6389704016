// The perspective camera that flies: keys move the eye, mouse drags turn the view.
#ifndef PELYXCPP_FLIGHTCAMERA_H
#define PELYXCPP_FLIGHTCAMERA_H

#include "pelyx_lookatcamera.h"

namespace PelyxCpp {

// A look-at camera (its wheel zooms the field of view) whose moves are 100 units and whose
// turns are 0.01 radians per pixel against the drag. Until the first guessPosition vertical is
// zero, which leaves the moves along it and the turns about it without effect.
class FlightCamera : public LookAtCamera {
 public:
  Point vertical;  // the world's vertical for moves and turns
  int axis;        // the axis of the last guessPosition

  // Zoom 1.1, rotate 5.2, pan 5; vertical (0, 0, 0), axis 2.
  FlightCamera();

  void printHelp() const override;
  // Eye at 1.5 times the box's centre looking at it (towards the origin), vertical +z, up +y,
  // depth range 50 to 20000; bounds, fov, rotation and centre of rotation are kept.
  void guessPosition(Box box, int axis) override;
  // In either case: w/s forward and backward, d/a right and left, x/z up and down along
  // vertical; false for other keys.
  bool onKeyPress(Widget* widget, int key) override;
  // A drag in the Move state: button 1 yaws about vertical and pitches, other buttons roll.
  // False for other gestures and for turns that give non-finite vectors.
  bool onGesture(Widget* widget, const Gesture& gesture) override;
};

}  // namespace PelyxCpp

#endif
