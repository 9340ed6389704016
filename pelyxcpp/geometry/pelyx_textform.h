// Text form of a list of numbers: blank-separated, 6 significant digits, missing numbers read as 0.
#ifndef PELYXCPP_TEXTFORM_H
#define PELYXCPP_TEXTFORM_H

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

class TextForm {
 public:
  // The values separated by one blank, each in the general notation with 6 significant digits
  // ("0.5", "-0", "1e+06", "1e-05").
  static String write(const double* values, int count);

  // Sets all count values to 0, then reads white-space separated numbers into them in order until
  // they are filled or the text stops giving numbers; whatever follows is ignored.
  static void read(const String& text, double* values, int count);
  static void read(const String& text, float* values, int count);
};

}  // namespace PelyxCpp

#endif
