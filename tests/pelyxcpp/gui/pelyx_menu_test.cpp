/*
 * Builds commands and menus, nests them into a tree and reads the tree back through getSubMenu,
 * where sub-menus, separators and commands all come out as Menu items. The id tells them apart: 0
 * for a sub-menu, -1 for a separator, 1 or more for a command. Adding copies the item, so a menu
 * has to be filled before it is added to its parent. Calls that break these rules end the process,
 * so they run in death tests.
 */
#include "pelyxcpp/gui/pelyx_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

using namespace PelyxCpp;

namespace {

// The constructor leaves key and modifiers at 0, so a command with a shortcut gets them by
// assignment afterwards.
Command Shortcut(int id, const char* name, bool enabled, bool ticked, int key, int modifiers) {
  Command command(id, name, enabled, ticked);
  command.key = key;
  command.modifiers = modifiers;
  return command;
}

// Uses EXPECT rather than ASSERT, so one run reports every field that differs. The name labels
// each failure; for a separator that label is empty.
void ExpectItem(const Menu& item, int id, const char* name, bool enabled, bool ticked, int key,
                int modifiers) {
  EXPECT_EQ(item.id, id) << name;
  EXPECT_EQ(item.name, name) << name;
  EXPECT_EQ(item.enabled, enabled) << name;
  EXPECT_EQ(item.ticked, ticked) << name;
  EXPECT_EQ(item.key, key) << name;
  EXPECT_EQ(item.modifiers, modifiers) << name;
}

TEST(Menu, DefaultIsAnEmptySubMenuWithoutAName) {
  const Menu menu;
  ExpectItem(menu, 0, "", false, false, 0, 0);
  EXPECT_TRUE(menu.isMenu());
  EXPECT_EQ(menu.getNumberOfSubMenu(), 0);
}

// Both conditions are tried at their edge: id 1 with a one-letter name passes, while id 0, id -1
// or an empty name fails, each with the other condition met.
TEST(Command, ValidWithAnIdOfOneOrMoreAndAName) {
  const Command command(3, "Open", true, false);
  EXPECT_EQ(command.key, 0);
  EXPECT_EQ(command.modifiers, 0);
  EXPECT_TRUE(command.isValid());
  EXPECT_TRUE(Command(1, "x", false, false).isValid());
  EXPECT_FALSE(Command(0, "Open", true, false).isValid());
  EXPECT_FALSE(Command(-1, "Open", true, false).isValid());
  EXPECT_FALSE(Command(3, "", true, false).isValid());
}

TEST(Menu, TreeReadsBackWithItsItemsCopied) {
  Menu file("File");
  file.addCommand(Shortcut(1, "Open", true, false, 'o', 4));
  file.addSeparator();
  file.addCommand(Shortcut(2, "Quit", false, true, 'q', 5));
  Menu recent("Recent");
  recent.addCommand(Command(10, "a.idx", true, false));
  file.addSubMenu(recent);
  Menu bar("menu");
  bar.addSubMenu(file);
  bar.addSubMenu(Menu("View"));
  recent.addSeparator();  // the tree holds a copy

  // Separators take an index like other items: File holds Open at 0, the separator at 1, Quit at 2
  // and Recent at 3, hence a count of 4.
  ASSERT_EQ(bar.getNumberOfSubMenu(), 2);
  const Menu& fileItem = bar.getSubMenu(0);
  ExpectItem(fileItem, 0, "File", false, false, 0, 0);
  ASSERT_EQ(fileItem.getNumberOfSubMenu(), 4);
  ExpectItem(fileItem.getSubMenu(0), 1, "Open", true, false, 'o', 4);
  ExpectItem(fileItem.getSubMenu(1), -1, "", false, false, 0, 0);
  ExpectItem(fileItem.getSubMenu(2), 2, "Quit", false, true, 'q', 5);
  const Menu& recentItem = fileItem.getSubMenu(3);
  ExpectItem(recentItem, 0, "Recent", false, false, 0, 0);
  // Still 1, although recent itself gained a separator after it was added to file.
  ASSERT_EQ(recentItem.getNumberOfSubMenu(), 1);
  ExpectItem(recentItem.getSubMenu(0), 10, "a.idx", true, false, 0, 0);
  EXPECT_EQ(bar.getSubMenu(1).name, "View");
  EXPECT_EQ(bar.getSubMenu(1).getNumberOfSubMenu(), 0);
}

// A failed check ends the process with status 255 and logs its text.
TEST(MenuDeathTest, FailedChecksEndTheProcessWithTheirText) {
  // Holds a separator at 0 and a command at 1, so -1 and 2 are the nearest indexes outside the
  // range.
  Menu withTwo("Two");
  withTwo.addSeparator();
  withTwo.addCommand(Command(1, "One", true, false));
  // The text is a regular expression, so the dots and parentheses of the logged condition are
  // escaped.
  struct Row {
    const char* name;
    std::function<void()> failing;
    const char* text;
  } rows[] = {
      {"empty name", [] { Menu(""); }, "!menuName\\.isEmpty\\(\\)"},
      {"command id 0", [] { Menu("m").addCommand(Command(0, "Open", true, false)); },
       "cmd\\.isValid\\(\\)"},
      {"command without a name", [] { Menu("m").addCommand(Command(1, "", true, false)); },
       "cmd\\.isValid\\(\\)"},
      {"sub-menu into a command item",
       [&] {
         // A local copy gives addSubMenu an item to change; it is still a command item, which the
         // check refuses.
         Menu item = withTwo.getSubMenu(1);
         item.addSubMenu(Menu("m"));
       },
       "this->isMenu\\(\\) && subMenu\\.isMenu\\(\\)"},
      {"items of a command item", [&] { withTwo.getSubMenu(1).getNumberOfSubMenu(); },
       "isMenu\\(\\)"},
      {"index -1", [&] { withTwo.getSubMenu(-1); },
       "isMenu\\(\\) && subMenuIndex>=0 && subMenuIndex<getNumberOfSubMenu\\(\\)"},
      {"index n", [&] { withTwo.getSubMenu(2); },
       "isMenu\\(\\) && subMenuIndex>=0 && subMenuIndex<getNumberOfSubMenu\\(\\)"},
  };
  for (const Row& row : rows) {
    // The statement runs in a child process, so the loop survives each exit. EXPECT_EXIT matches
    // only stderr, so dup2 first points stdout there, and text logged to either stream is seen.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          row.failing();
        },
        testing::ExitedWithCode(255), row.text)
        << row.name;
  }
}

}  // namespace
