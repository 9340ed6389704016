/*
 * Builds the menu tree by value: each add call appends a copy to items, so later changes to the
 * source do not reach the tree.
 */
#include "pelyx_menu.h"

#include "pelyx.h"

namespace PelyxCpp {

Menu::Menu() : id(0), enabled(false), ticked(false), key(0), modifiers(0) {}

Menu::Menu(const String& menuName) : Menu() {
  PelyxAssert(!menuName.isEmpty());
  name = menuName;
}

void Menu::addSeparator() {
  Menu separator;
  // Without the -1 the default id 0 would make isMenu() true.
  separator.id = -1;
  items.push_back(separator);
}

void Menu::addCommand(const Command& cmd) {
  PelyxAssert(cmd.isValid());
  Menu item;
  item.id = cmd.id;
  item.name = cmd.name;
  item.enabled = cmd.enabled;
  item.ticked = cmd.ticked;
  item.key = cmd.key;
  item.modifiers = cmd.modifiers;
  items.push_back(item);
}

void Menu::addSubMenu(const Menu& subMenu) {
  PelyxAssert(this->isMenu() && subMenu.isMenu());
  items.push_back(subMenu);
}

int Menu::getNumberOfSubMenu() const {
  PelyxAssert(isMenu());
  return (int)items.size();
}

// The reference points into items, so a later add to this menu can invalidate it.
const Menu& Menu::getSubMenu(int subMenuIndex) const {
  PelyxAssert(isMenu() && subMenuIndex>=0 && subMenuIndex<getNumberOfSubMenu());
  return items[subMenuIndex];
}

}  // namespace PelyxCpp
