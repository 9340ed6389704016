// Colour lookup tables of 256 RGBA entries through which one-component samples are shown, and
// the fourteen named palette types that fill them.
#ifndef PELYXCPP_PALETTE_H
#define PELYXCPP_PALETTE_H

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// A value, copied with the render that embeds it. Types: 0 "UserDefined", 1 "Gray", 2 "Hsl",
// 3 "Banded", 4 "BGRY", 5 "BRY", 6 "Gamma", 7 "Hot1", 8 "Hot2", 9 "Ice", 10 "LightHues",
// 11 "Rich", 12 "SmoothRich", 13 "Lut16".
class Palette {
 public:
  static const int entries = 256;

  // Entry i (red, green, blue, alpha at 4i) colours the normalised value i / 255.
  unsigned char table[entries * 4];
  int type;  // the type the table was filled for; 0 for none

  // The type of name, its table filled; all zero for type 0.
  explicit Palette(const String& name);

  // The type whose name equals name in any ASCII case; 0 for any other name.
  static int getType(const String& name);
  // The name of types 0 to 13; empty for any other number.
  static String getDescription(int type);
  // Fills table for type: 0 leaves it, 2 is a hue circle of alpha 255, 3 to 13 built-in lists
  // whose entry i has alpha i (entry 0 alpha 0), and 1 or any other number a grey ramp of
  // alpha (i / 255)^2 x 255. Stores no type.
  static void setPalette(unsigned char* table, int type);
};

}  // namespace PelyxCpp

#endif
