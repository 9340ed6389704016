// One open dataset placed in the viewer's world.
#include "pelyx_volume.h"

#include <algorithm>

namespace PelyxCpp {

namespace {

constexpr Box kZeroBox(Point(0, 0, 0), Point(0, 0, 0));

// The first three axes of a dataset box, as doubles.
Box ToBox(PelyxBox box) {
  return Box(Point(box.p1[0], box.p1[1], box.p1[2]), Point(box.p2[0], box.p2[1], box.p2[2]));
}

bool Equal(const Box& a, const Box& b) {
  return a.p1.x == b.p1.x && a.p1.y == b.p1.y && a.p1.z == b.p1.z && a.p2.x == b.p2.x &&
         a.p2.y == b.p2.y && a.p2.z == b.p2.z;
}

// Per axis, the factor that carries the extent of from onto that of to; 0 where from is flat.
Point Scales(const Box& from, const Box& to) {
  const Point extent = from.p2 - from.p1, target = to.p2 - to.p1;
  return Point(extent.x ? target.x / extent.x : 0, extent.y ? target.y / extent.y : 0,
               extent.z ? target.z / extent.z : 0);
}

// Maps from onto to corner to corner, axis by axis; a flat axis of from maps onto to's p1.
Matrix BoxToBox(const Box& from, const Box& to) {
  return Matrix::translate(to.p1) * Matrix::scale(Scales(from, to)) * Matrix::translate(-from.p1);
}

void Grow(Box* box, const Point& p) {
  box->p1 = Point(std::min(box->p1.x, p.x), std::min(box->p1.y, p.y), std::min(box->p1.z, p.z));
  box->p2 = Point(std::max(box->p2.x, p.x), std::max(box->p2.y, p.y), std::max(box->p2.z, p.z));
}

}  // namespace

Volume::Volume() : vf(nullptr), physical_box(kZeroBox), logic_box(kZeroBox) {}

Volume::~Volume() {
  if (vf) PelyxDestroy(vf);
}

bool Volume::setVf(PelyxFile* file) {
  if (!file) return false;
  vf = file;
  logic_box = ToBox(PelyxGetWorldBox(vf, vf->maxh));
  physical_box = ToBox(vf->bound);
  logic_to_physical = physical_to_logic = Matrix();
  if (Equal(logic_box, physical_box)) return true;
  // Inverted axis by axis rather than as a matrix, which a flat axis would make singular.
  logic_to_physical = BoxToBox(logic_box, physical_box);
  physical_to_logic = BoxToBox(physical_box, logic_box);
  return true;
}

void Volume::setGlobalTransform(const Matrix& m) {
  if (!m.isValid()) return;
  global_transform = m;
  inverse_global_transform = m.invert();
}

Box Volume::aabb() const {
  Box box;
  Grow(&box, global_transform * physical_box.p1);
  Grow(&box, global_transform * physical_box.p2);
  return box;
}

}  // namespace PelyxCpp
