// Keyboard::getModifiers from the modifier keys that the toolkit's key events tracked. (Its
// real-time query also asks the display for the mouse buttons, and fails without one.)
#include <juce_gui_basics/juce_gui_basics.h>

#include "pelyxcpp/gui/pelyx_keyboard.h"

using PelyxCpp::Keyboard;

int Keyboard::getModifiers() {
  const juce::ModifierKeys keys = juce::ModifierKeys::currentModifiers;
  int bits = 0;
  if (keys.isShiftDown()) bits |= Shift;
  if (keys.isAltDown()) bits |= Alt;
  if (keys.isCtrlDown() || keys.isCommandDown()) bits |= Control;
  return bits;
}
