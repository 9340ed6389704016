// Plane with a unit normal.
#include "pelyx_plane.h"

namespace PelyxCpp {

Plane::Plane(double a, double b, double c, double d) {
  double len = Point(a, b, c).length();
  if (len == 0) len = 1;
  this->a = a / len;
  this->b = b / len;
  this->c = c / len;
  // d is scaled too, so the plane keeps its points: (0, 0, 2, -6) becomes (0, 0, 1, -3), still z =
  // 3.
  this->d = d / len;
}

Plane::Plane(const Point& p0, const Point& p1, const Point& p2)
    : Plane((p1 - p0).cross(p2 - p0).normalize(), p0) {}

Plane::Plane(const Point& normal, const Point& point) {
  Point n = normal.normalize();
  a = n.x;
  b = n.y;
  c = n.z;
  d = -n.dot(point);
}

// A point x lies on the result when m * x lies on p, so moving a plane by a transform takes that
// transform's inverse as m.
Plane operator*(const Plane& p, const Matrix& m) {
  const double v[4] = {p.a, p.b, p.c, p.d};
  double r[4];
  for (int j = 0; j < 4; j++) {
    r[j] = 0;
    for (int i = 0; i < 4; i++) r[j] += v[i] * m.mat[4 * i + j];
  }
  return Plane(r[0], r[1], r[2], r[3]);
}

}  // namespace PelyxCpp
