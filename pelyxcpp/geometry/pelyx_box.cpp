// Axis-aligned box.
#include "pelyx_box.h"

#include "pelyx_textform.h"

namespace PelyxCpp {

// Holds the unit cube's tables and converts boxes to and from text. The pairs in edges index
// unit_box_points, so the order of the two must change together.
const Point Box::unit_box_points[8] = {
    Point(0, 0, 0), Point(1, 0, 0), Point(1, 1, 0), Point(0, 1, 0),
    Point(0, 0, 1), Point(1, 0, 1), Point(1, 1, 1), Point(0, 1, 1),
};

const int Box::edges[12][2] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

Box::Box(const String& text) {
  double values[6];
  TextForm::read(text, values, 6);
  p1 = Point(values[0], values[1], values[2]);
  p2 = Point(values[3], values[4], values[5]);
}

// The default empty box fails here, while a flat one with equal z passes.
bool Box::isValid() const {
  return p1.isValid() && p2.isValid() && p2.x >= p1.x && p2.y >= p1.y && p2.z >= p1.z;
}

String Box::toString() const {
  double values[6] = {p1.x, p1.y, p1.z, p2.x, p2.y, p2.z};
  return TextForm::write(values, 6);
}

}  // namespace PelyxCpp
