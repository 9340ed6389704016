// A three-dimensional handle drawn around a box that translates, scales or rotates a
// caller-owned matrix while the user drags on it.
#ifndef PELYXCPP_MANIPULATOR_H
#define PELYXCPP_MANIPULATOR_H

#include "pelyxcpp/geometry/pelyx_box.h"
#include "pelyxcpp/geometry/pelyx_color.h"
#include "pelyxcpp/geometry/pelyx_matrix.h"
#include "pelyxcpp/geometry/pelyx_point.h"
#include "pelyxcpp/geometry/pelyx_ray.h"
#include "pelyxcpp/opengl/pelyx_gl.h"

namespace PelyxCpp {

// Picking and editing happen in handle space: three axis segments from -1 to +1 and three rings
// of radius 1, placed on the box by boxTransform and in the world by the object matrix. Rays
// come in world coordinates. GUI thread only.
class Manipulator {
 public:
  enum Operation { Translate = 0, Scale = 1, Rotate = 2 };

  double tolerance;  // pick tolerance in handle units
  Box box;           // the manipulated box in the object's own coordinates
  int selectedAxis;  // 0 x, 1 y, 2 z: the axis or ring under the mouse or dragged; -1 none
  bool dragging;
  Operation operation;  // what a drag does
  Matrix boxTransform;  // handle space to box space
  // The edited matrix, box space to world; owned by the caller, who keeps it alive and calls
  // setObject again when the box or the matrix changes meaning.
  Matrix* object;

  // The frame frozen at a fresh pick (a press, or a move while not dragging) and kept for the
  // whole drag: object x boxTransform, its inverse, its normalised first three columns and its
  // translation column.
  Matrix handleToWorld;
  Matrix worldToHandle;
  Point axisX, axisY, axisZ;
  Point center;

  double lastAngle;  // rotate: the ring angle at the previous mouse event
  double lastValue;  // translate and scale: the axis coordinate at the previous mouse event
  int grabSide;      // translate and scale: +1 or -1, the half of the axis that was grabbed

  // Tolerance 0.1, an all-zero box, no selection or drag, Rotate, identity matrices, no object,
  // zero axes and centre.
  Manipulator();

  // Idle on box and object; boxTransform follows a valid box, while an invalid one keeps it and
  // makes onMouse and render do nothing.
  void setObject(Box box, Matrix* object);
  // Idle with op.
  void setOperation(Operation op);

  // event 0 press, 1 move, 2 release, with the world ray under the mouse. A press or move picks
  // the axis or ring under the ray; a move while dragging edits the object matrix; a release
  // ends the drag. Ignored (nothing changes) without an object, with an invalid box, a
  // non-finite ray or another event.
  void onMouse(int event, Ray ray);

  // Draws the handle inside the canvas's bind; nothing without an object or with an invalid
  // box. Leaves lighting on, the line width 1 and the modelview as it was.
  void render(GL& gl);

  // The handle's centre in the world: the translation column of object x boxTransform. Needs an
  // object.
  Point getCenter() const;

  // Whether the ray enters, in front of its origin, the handle-space box of box placed by *m
  // (a slab 2e-4 thick on a flat axis); false for an invalid box.
  static bool canManipulate(Ray ray, Box box, Matrix* m);

 private:
  // Takes the frame of a fresh pick from the object matrix.
  void freezeFrame();
  // A press or move on the selected ring or axis: the drag step and the remembered angle or
  // value. local and usable: where the ray meets the three axis planes, in handle space.
  void onRing(const Point local[3], const bool usable[3]);
  void onAxis(bool freshPick, const Ray& ray, int modifiers);
  // The object matrix scaled by ratio in box space as the modifiers choose.
  Matrix scaled(double ratio, int modifiers) const;
  Point worldAxis(int axis) const;
  Color axisColor(int axis) const;
};

}  // namespace PelyxCpp

#endif
