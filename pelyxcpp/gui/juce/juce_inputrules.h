// The rules that turn the toolkit's input values into the GUI layer's, as functions of plain
// values (no toolkit types), shared by the canvas peer, the window peer's shortcuts and
// Keyboard::getModifiers.
#ifndef PELYXCPP_JUCE_INPUTRULES_H
#define PELYXCPP_JUCE_INPUTRULES_H

// The toolkit's modifier keys. On Linux it has one key for Ctrl and Command.
struct ToolkitModifiers {
  bool shift;
  bool alt;
  bool ctrl;
  bool command;
};

// The button of a mouse event from the buttons it carries: 1 when the left one is among them,
// else 2 for the middle one, else 3 for the right one, else 0 (an event that is not delivered).
int ListenerButton(bool left, bool middle, bool right);

// The listener's y of the toolkit's y (from the top edge) in a canvas of that height: from the
// bottom edge, so the top row gives height and the bottom row 1.
int ListenerY(int height, int y);

// The listener's wheel delta of the toolkit's vertical increment: +1 or -1 by its sign, 0 (not
// delivered) when it is smaller than 0.001 in size.
int ListenerWheelDelta(double verticalIncrement);

// The listener's key of the toolkit's key code: lower-cased unless Shift is held; the codes of
// keys without a character (beyond the character range) unchanged.
int ListenerKey(int keyCode, bool shift);

// Keyboard::getModifiers bits of the keys held: 1 Shift, 2 Alt, 4 Ctrl or Command.
int ModifierBits(const ToolkitModifiers& held);

// The toolkit's keys of a shortcut's modifier bits: bit 1 Shift, 2 Alt, 4 both Ctrl and Command.
ToolkitModifiers ShortcutModifiers(int bits);

#endif
