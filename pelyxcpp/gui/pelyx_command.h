// A numbered command of a window's menus and shortcuts, as its owner describes it now.
#ifndef PELYXCPP_COMMAND_H
#define PELYXCPP_COMMAND_H

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

class Command {
 public:
  int id;  // the owner's number; 0 for no command
  String name;
  bool enabled;
  bool ticked;
  int key;        // shortcut key, 0 for none
  int modifiers;  // Keyboard::getModifiers bits of the shortcut

  // key and modifiers 0; the owner sets them afterwards.
  Command(int id, const String& name, bool enabled, bool ticked)
      : id(id), name(name), enabled(enabled), ticked(ticked), key(0), modifiers(0) {}

  // True for an id of at least 1 and a name.
  bool isValid() const { return id >= 1 && !name.isEmpty(); }
};

}  // namespace PelyxCpp

#endif
