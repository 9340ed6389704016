// Plane a x + b y + c z + d = 0 with a unit normal (a, b, c), for clipping and picking.
#ifndef PELYXCPP_PLANE_H
#define PELYXCPP_PLANE_H

#include "pelyx_matrix.h"
#include "pelyx_point.h"

namespace PelyxCpp {

class Plane {
 public:
  double a, b, c, d;

  // The four numbers divided by the length of (a, b, c); a length of 0 counts as 1.
  Plane(double a, double b, double c, double d);
  // The plane through three points, its normal (p1 - p0) x (p2 - p0) normalised.
  Plane(const Point& p0, const Point& p1, const Point& p2);
  // The plane through point with the normalised normal.
  Plane(const Point& normal, const Point& point);
};

// The row vector (a, b, c, d) times m, normalised as the four-number constructor does.
Plane operator*(const Plane& p, const Matrix& m);

}  // namespace PelyxCpp

#endif
