// Three-dimensional point of doubles.
#include "pelyx_point.h"

#include <math.h>

#include "pelyx_textform.h"

namespace PelyxCpp {

Point::Point(const String& text) {
  double values[3];
  TextForm::read(text, values, 3);
  x = values[0];
  y = values[1];
  z = values[2];
}

double Point::length() const {
  return sqrt(dot(*this));
}

Point Point::normalize() const {
  double len = length();
  // Only a length of exactly 0 skips the division. A NaN length passes the test and spreads to the
  // coordinates, where isValid() detects it, as the axis constructor of Quaternion relies on.
  return len == 0 ? *this : *this / len;
}

bool Point::isValid() const {
  return isfinite(x) && isfinite(y) && isfinite(z);
}

String Point::toString() const {
  double values[3] = {x, y, z};
  return TextForm::write(values, 3);
}

}  // namespace PelyxCpp
