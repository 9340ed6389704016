// Text form of a list of numbers.
#include "pelyx_textform.h"

#include <locale>
#include <sstream>

namespace PelyxCpp {

template <class T>
static void ReadNumbers(const String& text, T* values, int count) {
  // Zeroing first lets an early return leave the rest at 0: "1 2" read with count 3 gives 1, 2, 0.
  for (int i = 0; i < count; i++) values[i] = 0;
  std::istringstream in(text);
  // A new stream takes the global locale, where the decimal sign may be a comma.
  in.imbue(std::locale::classic());
  for (int i = 0; i < count; i++) {
    T value;
    // A failed extraction may still store something in its target; the local keeps that out of
    // values.
    if (!(in >> value)) return;
    values[i] = value;
  }
}

String TextForm::write(const double* values, int count) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  for (int i = 0; i < count; i++) {
    if (i) out << ' ';
    out << values[i];
  }
  return out.str();
}

void TextForm::read(const String& text, double* values, int count) {
  ReadNumbers(text, values, count);
}

void TextForm::read(const String& text, float* values, int count) {
  ReadNumbers(text, values, count);
}

}  // namespace PelyxCpp
