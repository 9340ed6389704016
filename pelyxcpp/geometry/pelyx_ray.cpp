// Ray of an origin and a direction.
#include "pelyx_ray.h"

namespace PelyxCpp {

// The parameters where the line origin + t / inverse along one axis crosses the slab [lo, hi].
static void Slab(double origin, double inverse, double lo, double hi, double& tmin,
                 double& tmax) {
  tmin = ((inverse >= 0 ? lo : hi) - origin) * inverse;
  tmax = ((inverse >= 0 ? hi : lo) - origin) * inverse;
}

// Narrows [tmin, tmax] by the slab [smin, smax]; false when they do not overlap. NaN slab
// bounds (a line lying in a slab face) neither reject nor narrow.
static bool Narrow(double smin, double smax, double& tmin, double& tmax) {
  if (tmin > smax || smin > tmax) return false;
  if (smin > tmin) tmin = smin;
  if (smax < tmax) tmax = smax;
  return true;
}

Point Ray::intersection(const Plane& p) const {
  Point n(p.a, p.b, p.c);
  double t = -(n.dot(origin) + p.d) / n.dot(direction);
  return origin + direction * t;
}

bool Ray::intersectBox(double& tmin, double& tmax, const Box& box) const {
  Point inverse = direction.inv();
  double smin, smax;
  Slab(origin.x, inverse.x, box.p1.x, box.p2.x, tmin, tmax);
  Slab(origin.y, inverse.y, box.p1.y, box.p2.y, smin, smax);
  if (!Narrow(smin, smax, tmin, tmax)) return false;
  Slab(origin.z, inverse.z, box.p1.z, box.p2.z, smin, smax);
  return Narrow(smin, smax, tmin, tmax);
}

Ray Ray::transform(const Matrix& m) const {
  Point movedOrigin = m * origin;
  return Ray(movedOrigin, (m * (origin + direction) - movedOrigin).normalize());
}

}  // namespace PelyxCpp
