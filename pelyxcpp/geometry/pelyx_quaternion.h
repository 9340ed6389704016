// Rotation as a quaternion (x, y, z, w), w last.
#ifndef PELYXCPP_QUATERNION_H
#define PELYXCPP_QUATERNION_H

#include "pelyx_point.h"

namespace PelyxCpp {

class Quaternion {
 public:
  double x, y, z, w;

  // No rotation: (0, 0, 0, 1).
  Quaternion() : x(0), y(0), z(0), w(1) {}
  Quaternion(double x, double y, double z, double w) : x(x), y(y), z(z), w(w) {}
  // The turn by radians about the normalised axis; an axis that is not finite once normalised
  // gives no rotation, a zero axis gives (0, 0, 0, cos(radians/2)).
  Quaternion(const Point& axis, double radians);

  // The Hamilton product this x q.
  Quaternion operator*(const Quaternion& q) const;
};

}  // namespace PelyxCpp

#endif
