// Colour of four floats.
#include "pelyx_color.h"

#include "pelyx_textform.h"

namespace PelyxCpp {

Color::Color(const String& text) {
  float values[4];
  TextForm::read(text, values, 4);
  r = values[0];
  g = values[1];
  b = values[2];
  a = values[3];
}

}  // namespace PelyxCpp
