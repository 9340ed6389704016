// Three-dimensional point of doubles: positions, directions and scale factors.
#ifndef PELYXCPP_POINT_H
#define PELYXCPP_POINT_H

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

class Point {
 public:
  double x, y, z;

  constexpr Point() : x(0), y(0), z(0) {}
  constexpr Point(double x, double y, double z) : x(x), y(y), z(z) {}
  // Reads x, y and z from the text form; missing numbers stay 0.
  explicit Point(const String& text);

  Point operator+(const Point& o) const { return Point(x + o.x, y + o.y, z + o.z); }
  Point operator-(const Point& o) const { return Point(x - o.x, y - o.y, z - o.z); }
  Point operator-() const { return Point(-x, -y, -z); }
  Point operator*(double s) const { return Point(x * s, y * s, z * s); }
  Point operator/(double d) const { return Point(x / d, y / d, z / d); }

  double dot(const Point& o) const { return x * o.x + y * o.y + z * o.z; }
  Point cross(const Point& o) const {
    return Point(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
  }
  double length() const;

  // (1/x, 1/y, 1/z); a zero coordinate gives an infinity.
  Point inv() const { return Point(1 / x, 1 / y, 1 / z); }
  // This point divided by its length; a point of length 0 is returned unchanged.
  Point normalize() const;
  // True when x, y and z are all finite.
  bool isValid() const;

  // "x y z" with 6 significant digits.
  String toString() const;
};

}  // namespace PelyxCpp

#endif
