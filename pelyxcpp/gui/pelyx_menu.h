// A window's menu tree: sub-menus holding separators, command items and further sub-menus.
#ifndef PELYXCPP_MENU_H
#define PELYXCPP_MENU_H

#include <vector>

#include "pelyx_command.h"

namespace PelyxCpp {

// A value, copied freely; a window's owner builds a fresh tree whenever the peer asks for one.
class Menu {
 public:
  int id;  // 0 a sub-menu, -1 a separator, otherwise the id of a command item
  String name;
  bool enabled;
  bool ticked;
  int key;
  int modifiers;
  std::vector<Menu> items;  // of a sub-menu, in display order

  // A sub-menu without a name: id 0, false flags, key and modifiers 0, no items.
  Menu();
  // A sub-menu; the name must not be empty (internal check).
  explicit Menu(const String& menuName);

  bool isMenu() const { return id == 0; }

  // Each appends one item to this sub-menu.
  void addSeparator();
  // Copies the command's id, name, flags, key and modifiers; the command must be valid.
  void addCommand(const Command& cmd);
  // A copy of subMenu; both this and subMenu must be sub-menus.
  void addSubMenu(const Menu& subMenu);

  // The number of items of this sub-menu, of any kind.
  int getNumberOfSubMenu() const;
  // Item subMenuIndex, from 0 to getNumberOfSubMenu() - 1, of this sub-menu.
  const Menu& getSubMenu(int subMenuIndex) const;
};

}  // namespace PelyxCpp

#endif
