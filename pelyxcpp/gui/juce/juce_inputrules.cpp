/*
 * Stateless conversions between toolkit and listener values, each result depending on its
 * arguments; ModifierBits and ShortcutModifiers are inverses except that Ctrl and Command share
 * one bit.
 */
#include "juce_inputrules.h"

#include <math.h>
#include <wctype.h>

#include "pelyxcpp/gui/pelyx_keyboard.h"

using PelyxCpp::Keyboard;

static const double smallest_wheel_increment = 0.001;
static const int last_character = 0x10FFFF;

int ListenerButton(bool left, bool middle, bool right) {
  if (left) return 1;
  if (middle) return 2;
  if (right) return 3;
  return 0;
}

int ListenerY(int height, int y) {
  return height - y;
}

int ListenerWheelDelta(double verticalIncrement) {
  // Only the direction survives: 0.0005 gives 0, and both -0.01 and -0.5 give -1.
  if (fabs(verticalIncrement) < smallest_wheel_increment) return 0;
  return verticalIncrement > 0 ? 1 : -1;
}

int ListenerKey(int keyCode, bool shift) {
  // Keeps codes that are not characters away from towlower. Without Shift, 65 ('A') becomes 97
  // ('a'); with Shift it stays 65.
  if (shift || keyCode < 0 || keyCode > last_character) return keyCode;
  return (int)towlower((wint_t)keyCode);
}

int ModifierBits(const ToolkitModifiers& held) {
  int bits = 0;
  if (held.shift) bits |= Keyboard::Shift;
  if (held.alt) bits |= Keyboard::Alt;
  if (held.ctrl || held.command) bits |= Keyboard::Control;
  return bits;
}

ToolkitModifiers ShortcutModifiers(int bits) {
  // One bit sets both keys, and ModifierBits turns either back into it, so 4 survives the round
  // trip.
  const bool control = (bits & Keyboard::Control) != 0;
  return ToolkitModifiers{(bits & Keyboard::Shift) != 0, (bits & Keyboard::Alt) != 0, control,
                          control};
}
