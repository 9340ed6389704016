// Colour of four floats red, green, blue and alpha, usually from 0 to 1.
#ifndef PELYXCPP_COLOR_H
#define PELYXCPP_COLOR_H

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

class Color {
 public:
  float r, g, b, a;

  Color() : r(0), g(0), b(0), a(0) {}
  Color(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}
  // Reads r, g, b and a from blank-separated numbers ("1.0 0.0 0.0 0.8"); missing numbers
  // stay 0.
  explicit Color(const String& text);
};

}  // namespace PelyxCpp

#endif
