// Axis-aligned box of two inclusive corners, and the corners and edges of the unit cube.
#ifndef PELYXCPP_BOX_H
#define PELYXCPP_BOX_H

#include "pelyx_point.h"

namespace PelyxCpp {

class Box {
 public:
  Point p1;  // minimum corner
  Point p2;  // maximum corner

  // The empty box: minimum 1e18 and maximum -1e18 on every axis (not valid).
  constexpr Box() : p1(1e18, 1e18, 1e18), p2(-1e18, -1e18, -1e18) {}
  constexpr Box(const Point& p1, const Point& p2) : p1(p1), p2(p2) {}
  // Reads p1's x, y, z, then p2's from the text form; missing numbers stay 0.
  explicit Box(const String& text);

  // True when both corners are finite and p2 >= p1 on every axis (one point is a valid box).
  bool isValid() const;

  // "x1 y1 z1 x2 y2 z2" with 6 significant digits.
  String toString() const;

  // The corners of the unit cube: the square at z = 0 counter-clockwise from the origin, then
  // the square at z = 1 in the same order.
  static const Point unit_box_points[8];
  // Corner-index pairs into unit_box_points: the bottom square, the top square, the four
  // vertical edges.
  static const int edges[12][2];
};

}  // namespace PelyxCpp

#endif
