// Ray of an origin and a direction, for picking: meeting planes and boxes, transforming.
#ifndef PELYXCPP_RAY_H
#define PELYXCPP_RAY_H

#include "pelyx_box.h"
#include "pelyx_matrix.h"
#include "pelyx_plane.h"
#include "pelyx_point.h"

namespace PelyxCpp {

class Ray {
 public:
  Point origin;
  Point direction;

  Ray(const Point& origin, const Point& direction) : origin(origin), direction(direction) {}

  // The point where the ray's line meets the plane; non-finite when the ray is parallel to it.
  Point intersection(const Plane& p) const;

  // Whether the ray's whole line (negative parameters included) meets the box, touching
  // included. tmin and tmax receive the parameters of entry and exit; they are written in
  // every case and mean nothing when the answer is false.
  bool intersectBox(double& tmin, double& tmax, const Box& box) const;

  // The ray carried by m, its direction normalised.
  Ray transform(const Matrix& m) const;
};

}  // namespace PelyxCpp

#endif
