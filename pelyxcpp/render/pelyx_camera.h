// The view of a canvas: the frustum it is drawn through, the input that steers it, and the
// factory of the four camera kinds.
#ifndef PELYXCPP_CAMERA_H
#define PELYXCPP_CAMERA_H

#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/geometry/pelyx_box.h"
#include "pelyxcpp/geometry/pelyx_frustum.h"
#include "pelyxcpp/geometry/pelyx_point.h"
#include "pelyxcpp/geometry/pelyx_ray.h"

namespace PelyxCpp {

class Gesture;
class Timer;
class Widget;

// Held through SmartPtr; GUI thread only. Every change of the camera's parameters ends in
// changed, so frustum matches them whenever a handler returns. Handlers answer true when they
// changed the view (the caller redraws); one that answers false leaves the view's parameters
// and the frustum as they were.
// Positions are window pixels, y from the bottom edge; buttons 1 left, 2 middle, 3 right.
class Camera : public RefCountedObject {
 public:
  enum CameraType { Ortho = 1, LookAt = 2, Hover = 3, Flight = 4 };

  Frustum frustum;  // read by viewers and renders, written only by the camera
  int type;         // a CameraType

  ~Camera() override {}

  // Writes the camera's help text to standard output.
  virtual void printHelp() const = 0;
  // The ray from the window point (p.x, p.y) at depth 0 towards depth 1, in object
  // coordinates, its direction of unit length; p.z is not used.
  virtual Ray getRay(Point p);
  // Stores vp, then changed.
  virtual void setViewport(Viewport vp);
  // Rebuilds the frustum's matrices from the camera's parameters.
  virtual void changed() = 0;
  // Places the camera so that box is in view: axis -1 the default view, 0, 1 or 2 a view
  // along that axis.
  virtual void guessPosition(Box box, int axis) = 0;
  virtual void mirrorX() = 0;
  virtual void mirrorY() = 0;
  virtual bool onTimer(Timer* timer) { return false; }
  // key: a character code.
  virtual bool onKeyPress(Widget* widget, int key) { return false; }
  virtual bool onMouseWheel(Widget* widget, double delta, int x, int y) { return false; }
  virtual bool onGesture(Widget* widget, const Gesture& gesture) { return false; }
  virtual bool onMouseDown(Widget* widget, int button, int x, int y) { return false; }
  virtual bool onMouseUp(Widget* widget, int button, int x, int y) { return false; }
  virtual bool onMouseMove(Widget* widget, int button, int x, int y) { return false; }

  // Ortho: zoom factor 1.3; LookAt, Hover and Flight: zoom 1.1, rotate 5.2, pan 5. Null for
  // any other type.
  static SmartPtr<Camera> create(CameraType type);

 protected:
  explicit Camera(CameraType type) : type(type) {}
};

}  // namespace PelyxCpp

#endif
