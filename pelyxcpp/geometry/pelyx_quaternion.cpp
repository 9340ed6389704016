// Rotation as a quaternion.
#include "pelyx_quaternion.h"

#include <math.h>

namespace PelyxCpp {

Quaternion::Quaternion(const Point& axis, double radians) : Quaternion() {
  Point n = axis.normalize();
  // Leaves the identity set by the delegated constructor.
  if (!n.isValid()) return;
  // Half the angle, because the matrix form multiplies components in pairs: a quarter turn about z
  // has z = w = 0.707, giving 2 * z * w = 1.
  double s = sin(radians / 2);
  x = n.x * s;
  y = n.y * s;
  z = n.z * s;
  w = cos(radians / 2);
}

Quaternion Quaternion::operator*(const Quaternion& q) const {
  return Quaternion(w * q.x + x * q.w + y * q.z - z * q.y,
                    w * q.y - x * q.z + y * q.w + z * q.x,
                    w * q.z + x * q.y - y * q.x + z * q.w,
                    w * q.w - x * q.x - y * q.y - z * q.z);
}

}  // namespace PelyxCpp
