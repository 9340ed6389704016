// Keyboard::getModifiers from the modifier keys that the toolkit's key events tracked. (Its
// real-time query also asks the display for the mouse buttons, and fails without one.)
#include <juce_gui_basics/juce_gui_basics.h>

#include "juce_inputrules.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"

using PelyxCpp::Keyboard;

int Keyboard::getModifiers() {
  const juce::ModifierKeys keys = juce::ModifierKeys::currentModifiers;
  return ModifierBits(ToolkitModifiers{keys.isShiftDown(), keys.isAltDown(), keys.isCtrlDown(),
                                       keys.isCommandDown()});
}
