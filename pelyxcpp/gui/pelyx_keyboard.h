// The modifier keys held now.
#ifndef PELYXCPP_KEYBOARD_H
#define PELYXCPP_KEYBOARD_H

namespace PelyxCpp {

class Keyboard {
 public:
  // Bits of getModifiers and of the command shortcuts.
  static const int Shift = 1;
  static const int Alt = 2;      // or Option
  static const int Control = 4;  // Ctrl or Command: either sets it

  // Defined by the toolkit binding: the modifier keys held now, as the bits above.
  static int getModifiers();
};

}  // namespace PelyxCpp

#endif
