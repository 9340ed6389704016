#include "pelyx_manipulator.h"

#include <math.h>

#include "pelyx.h"
#include "pelyxcpp/geometry/pelyx_plane.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"

namespace PelyxCpp {

namespace {
enum MouseEvent { Press = 0, Move = 1, Release = 2 };
}  // namespace

// The distance of no hit.
static const float NoHit = 1e18f;
// A scale drag does not start closer than this to the centre on the grabbed axis (handle units).
static const float ScaleStartMinimum = 0.1f;
// The GL state code of lighting.
static const int Lighting = 1;

static double Coordinate(const Point& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

static void SetCoordinate(Point& p, int axis, double value) {
  (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = value;
}

static Point UnitAxis(int axis) {
  Point unit;
  SetCoordinate(unit, axis, 1);
  return unit;
}

// Handle space to box space: a uniform scale that sets the rings of radius 1 around a square of
// the box's largest extent (scale 1 for a box of zero extent), and the box's centre.
static Matrix getTransformationToBox(const Box& box) {
  const Point extent = box.p2 - box.p1;
  const double m = fmax(extent.x, fmax(extent.y, extent.z));
  const double s = m != 0 ? 0.5 * m / cos(M_PI / 4) : 1;
  const Point c = (box.p1 + box.p2) / 2;
  return Matrix(s, 0, 0, c.x, 0, s, 0, c.y, 0, 0, s, c.z, 0, 0, 0, 1);
}

// The ring that the ray meets within tolerance of radius 1; of several, the one of the least
// depth (the distance of the handle-space meeting point from the ray's origin), the later axis
// on equal depths.
static int PickRing(const Point local[3], const bool usable[3], const Point& origin,
                    double tolerance) {
  bool hit[3];
  double depth[3];
  for (int a = 0; a < 3; a++) {
    const double radius = usable[a] ? local[a].length() : NoHit;
    hit[a] = 1 - tolerance < radius && radius < 1 + tolerance;
    depth[a] = hit[a] ? (local[a] - origin).length() : NoHit;
  }
  int selected = -1;
  for (int a = 0; a < 3; a++) {
    if (hit[a] && depth[a] <= depth[(a + 1) % 3] && depth[a] <= depth[(a + 2) % 3]) selected = a;
  }
  return selected;
}

// The angle of a point of ring axis in the ring's plane.
static double RingAngle(const Point& p, int axis) {
  if (axis == 0) return atan2(p.z, p.y);
  if (axis == 1) return atan2(p.x, p.z);
  return atan2(p.y, p.x);
}

// The axis segment that the ray passes within tolerance of, measured in the two planes that hold
// the axis; of several, the nearest, the later axis on equal distances. side: the half of the
// segment passed, -1 or +1.
static int PickAxis(const Point local[3], const bool usable[3], double tolerance, int& side) {
  double distance[3];
  int sides[3];
  for (int a = 0; a < 3; a++) {
    distance[a] = NoHit;
    sides[a] = 0;
    for (int plane = 0; plane < 3; plane++) {
      if (plane == a || !usable[plane]) continue;
      const double along = Coordinate(local[plane], a);
      const double across = fabs(Coordinate(local[plane], 3 - a - plane));
      if (along >= -1 && along <= 1 && across < distance[a]) {
        distance[a] = across;
        sides[a] = along < 0 ? -1 : 1;
      }
    }
  }
  int selected = -1;
  for (int a = 0; a < 3; a++) {
    if (distance[a] < tolerance && distance[a] <= distance[(a + 1) % 3] &&
        distance[a] <= distance[(a + 2) % 3]) {
      selected = a;
      side = sides[a];
    }
  }
  return selected;
}

Manipulator::Manipulator()
    : tolerance(0.1),
      box(Point(), Point()),
      selectedAxis(-1),
      dragging(false),
      operation(Rotate),
      object(nullptr),
      lastAngle(0),
      lastValue(0),
      grabSide(0) {}

void Manipulator::setObject(Box newBox, Matrix* newObject) {
  box = newBox;
  object = newObject;
  selectedAxis = -1;
  dragging = false;
  if (box.isValid()) boxTransform = getTransformationToBox(box);
}

void Manipulator::setOperation(Operation op) {
  operation = op;
  selectedAxis = -1;
  dragging = false;
}

void Manipulator::freezeFrame() {
  handleToWorld = *object * boxTransform;
  worldToHandle = handleToWorld.invert();
  const double* m = handleToWorld.mat;
  axisX = Point(m[0], m[4], m[8]).normalize();
  axisY = Point(m[1], m[5], m[9]).normalize();
  axisZ = Point(m[2], m[6], m[10]).normalize();
  center = Point(m[3], m[7], m[11]);
}

Point Manipulator::worldAxis(int axis) const {
  return axis == 0 ? axisX : axis == 1 ? axisY : axisZ;
}

void Manipulator::onMouse(int event, Ray ray) {
  const int modifiers = Keyboard::getModifiers();
  if (!box.isValid() || !object || !ray.origin.isValid() || !ray.direction.isValid()) return;
  if (event != Press && event != Move && event != Release) return;
  if (event == Release) {
    dragging = false;
    selectedAxis = -1;
    return;
  }

  const bool freshPick = event == Press || !dragging;
  if (freshPick) {
    selectedAxis = -1;
    freezeFrame();
  }
  // Where the ray meets each axis's plane through the centre, in handle coordinates; a ray
  // parallel to a plane gives no usable point.
  Point local[3];
  bool usable[3];
  for (int a = 0; a < 3; a++) {
    local[a] = worldToHandle * ray.intersection(Plane(worldAxis(a), center));
    usable[a] = local[a].isValid();
  }

  if (operation == Rotate) {
    if (freshPick) selectedAxis = PickRing(local, usable, ray.origin, tolerance);
    onRing(local, usable);
  } else if (operation == Translate || operation == Scale) {
    if (freshPick) selectedAxis = PickAxis(local, usable, tolerance, grabSide);
    onAxis(freshPick, ray, modifiers);
  }
  if (event == Press) dragging = selectedAxis != -1;
}

void Manipulator::onRing(const Point local[3], const bool usable[3]) {
  // While dragging, a ray parallel to the ring's plane gives no angle: that step turns nothing.
  if (selectedAxis == -1 || !usable[selectedAxis]) return;
  const double angle = RingAngle(local[selectedAxis], selectedAxis);
  if (dragging) {
    const Matrix turn = Matrix::rotate(worldAxis(selectedAxis), angle - lastAngle);
    *object = Matrix::translate(center) * turn * Matrix::translate(-center) * *object;
  }
  lastAngle = angle;
}

void Manipulator::onAxis(bool freshPick, const Ray& ray, int modifiers) {
  if (selectedAxis == -1) return;
  // The point of the ray as far from its origin as the handle's centre.
  const Point grab = ray.origin + ray.direction * (center - ray.origin).length();
  const double value = operation == Scale ? Coordinate(worldToHandle * grab, selectedAxis)
                                          : grab.dot(worldAxis(selectedAxis));
  if (operation == Scale && freshPick && fabs(value) < ScaleStartMinimum) {
    selectedAxis = -1;
    return;
  }
  if (dragging && operation == Translate) {
    *object = Matrix::translate(worldAxis(selectedAxis) * (value - lastValue)) * *object;
  }
  // A grab point that reached the centre gives no ratio: that step scales nothing.
  if (dragging && operation == Scale && lastValue != 0) *object = scaled(value / lastValue, modifiers);
  lastValue = value;
}

Matrix Manipulator::scaled(double ratio, int modifiers) const {
  Point anchor = (box.p1 + box.p2) / 2;
  Point factors(1, 1, 1);
  if (modifiers & Keyboard::Control) {
    // The face opposite the grabbed half stays in place.
    SetCoordinate(factors, selectedAxis, ratio);
    SetCoordinate(anchor, selectedAxis,
                  Coordinate(grabSide > 0 ? box.p1 : box.p2, selectedAxis));
  } else if (modifiers & Keyboard::Shift) {
    factors = Point(ratio, ratio, ratio);
  } else {
    SetCoordinate(factors, selectedAxis, ratio);
  }
  return *object * Matrix::translate(anchor) * Matrix::scale(factors) * Matrix::translate(-anchor);
}

Color Manipulator::axisColor(int axis) const {
  static const Color selected(1, 1, 0, 1);
  static const Color lines[3] = {Color(1, 0, 0, 0.4f), Color(0, 1, 0, 0.4f), Color(0, 0, 1, 0.4f)};
  static const Color scales[3] = {Color(0.5f, 0.8f, 0.3f, 1), Color(0, 1, 1, 1), Color(1, 0, 1, 1)};
  if (axis == selectedAxis) return selected;
  return operation == Scale ? scales[axis] : lines[axis];
}

void Manipulator::render(GL& gl) {
  if (!box.isValid() || !object) return;
  gl.set(Lighting, false);
  gl.setLineWidth(4);
  const Matrix saved = gl.getModelview();
  gl.multModelview(*object * boxTransform);
  if (operation == Rotate) {
    // The unit circle lies in the plane z = 0; the x and y rings are turned into x = 0 and y = 0.
    const Matrix handle = gl.getModelview();
    const Matrix turns[3] = {Matrix::rotate(Point(0, 1, 0), M_PI / 2),
                             Matrix::rotate(Point(1, 0, 0), M_PI / 2), Matrix()};
    for (int a = 0; a < 3; a++) {
      gl.setColor(axisColor(a));
      gl.multModelview(turns[a]);
      gl.drawCircle(Point(), 1, false);
      gl.setModelview(handle);
    }
  } else if (operation == Translate || operation == Scale) {
    for (int a = 0; a < 3; a++) {
      gl.setColor(axisColor(a));
      gl.drawLine(UnitAxis(a), -UnitAxis(a));
    }
  }
  gl.setModelview(saved);
  gl.setLineWidth(1);
  gl.set(Lighting, true);
}

Point Manipulator::getCenter() const {
  PelyxAssert(object);
  const Matrix handle = *object * boxTransform;
  return Point(handle.mat[3], handle.mat[7], handle.mat[11]);
}

bool Manipulator::canManipulate(Ray ray, Box box, Matrix* m) {
  if (!box.isValid()) return false;
  const Matrix toHandle = (*m * getTransformationToBox(box)).invert();
  const Point origin = toHandle * ray.origin;
  const Point ahead = toHandle * (ray.origin + ray.direction);
  const Ray local(origin, (ahead - origin).normalize());
  // A flat axis of the box gets a thin slab.
  const Point extent = box.p2 - box.p1;
  const Point half(extent.x != 0 ? 1 : 1e-4, extent.y != 0 ? 1 : 1e-4, extent.z != 0 ? 1 : 1e-4);
  double entry, exit;
  return local.intersectBox(entry, exit, Box(-half, half)) && entry > 0;
}

}  // namespace PelyxCpp
