// The window peer in a real window on the test's own Xvfb, with a recording owner: its menu
// bar and shortcuts, the URL list, the threshold slider, the file choosers, closing it right
// after a modal dialog and the three ways of closing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "juce_peers_session.h"

namespace {

TEST(JuceWindowPeer, MenusShortcutsUrlListAndThresholdSliderReachTheOwner) {
  PeersSession probe({"desktop"});
  ASSERT_TRUE(probe.startedUp());

  // The root's command item is not a menu of the bar.
  probe.send("menu");
  EXPECT_EQ(probe.next("menu names"), "menu names File,Edit");

  // Commands breadth first: the root's item, then File's, then those of Edit's sub-menu. The
  // menu for an index counts every root item: index 2 is the command item, an empty menu.
  probe.send("commands");
  EXPECT_EQ(probe.next("commands"), "commands 4 1 2 3");
  EXPECT_EQ(probe.next("command 4"), "command 4 Root active");
  EXPECT_EQ(probe.next("command 1"), "command 1 Open active key 111 ctrl command");
  EXPECT_EQ(probe.next("command 2"), "command 2 Close active key 119 ctrl command");
  EXPECT_EQ(probe.next("command 3"), "command 3 Again active");
  EXPECT_EQ(probe.next("menu 0"), "menu 0: 1 - 2");
  EXPECT_EQ(probe.next("menu 1"), "menu 1: More(3)");
  EXPECT_EQ(probe.next("menu 2"), "menu 2: ");

  // Ctrl+o, with the canvas focused, runs the command whose key is 111 with modifiers 4, once.
  ASSERT_TRUE(probe.pressOnCanvas("ctrl+o"));
  EXPECT_EQ(probe.next("executeCommand"), "executeCommand 1 main");
  probe.send("ping");
  EXPECT_EQ(LinesStarting(probe.linesBefore("pong"), "executeCommand"), std::vector<std::string>{});

  probe.send("urls");
  EXPECT_EQ(probe.next("url items"), "url items 1:http://one 2:http://two 3:http://three");

  // Showing a url reports nothing; the user's typed url is reported once.
  probe.send("set-url http://two");
  probe.send("get-url");
  EXPECT_EQ(probe.next("url is"), "url is 'http://two'");
  const ScreenRect urls = probe.part("urls");
  ASSERT_TRUE(probe.xdotool("mousemove " + std::to_string(urls.x + 100) + " " +
                            std::to_string(urls.y + urls.height / 2) + " click 1"));
  usleep(200000);
  ASSERT_TRUE(probe.xdotool("key ctrl+a type http://typed"));
  ASSERT_TRUE(probe.xdotool("key Return"));
  const std::vector<std::string> beforeTyped = probe.linesBefore("onUrlChanged http://typed");
  EXPECT_EQ(LinesStarting(beforeTyped, "onUrlChanged"), std::vector<std::string>{})
      << "setUrl reported a change";
  usleep(200000);
  probe.send("ping");
  EXPECT_EQ(LinesStarting(probe.linesBefore("pong"), "onUrlChanged"), std::vector<std::string>{});

  // Enabling shows the slider at its value without reporting it; a drag reports the new value.
  probe.send("threshold enable");
  EXPECT_EQ(LinesStarting(probe.linesBefore("threshold slider 128 shown"), "setThreshold"),
            std::vector<std::string>{});
  const ScreenRect slider = probe.part("threshold_slider");
  ASSERT_GT(slider.width, 100);
  const std::string track = std::to_string(slider.y + slider.height - 3);
  ASSERT_TRUE(probe.xdotool("mousemove " + std::to_string(slider.x + slider.width / 5) + " " +
                            track + " mousedown 1 mousemove " +
                            std::to_string(slider.x + slider.width * 7 / 10) + " " + track +
                            " mouseup 1"));
  usleep(200000);
  probe.send("ping");
  const std::vector<std::string> moved = LinesStarting(probe.linesBefore("pong"), "setThreshold");
  ASSERT_FALSE(moved.empty()) << probe.output();
  probe.send("threshold");
  const std::vector<int> shown = NumbersOf(probe.next("threshold slider"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0], 128);
  EXPECT_EQ(moved.back(), "setThreshold " + std::to_string(shown[0]));
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

TEST(JuceWindowPeer, AMenuNamingACommandTheOwnerFindsInvalidEndsTheProcess) {
  PeersSession probe({"desktop", "invalid-menu"});
  ASSERT_TRUE(probe.startedUp());
  probe.send("menu");
  EXPECT_EQ(probe.finish(), 255);
  EXPECT_NE(probe.output().find("cmd.isValid()"), std::string::npos) << probe.output();
}

// The geometry of the probe's dialog titled title once it shows: x, y, width, height.
std::vector<int> DialogGeometry(const PeersSession& probe, const std::string& title) {
  const std::string geometry = probe.outputOnDisplay(
      "xdotool search --sync --onlyvisible --name '^" + title + "$' getwindowgeometry");
  const size_t position = geometry.find("Position: "), size = geometry.find("Geometry: ");
  if (position == std::string::npos || size == std::string::npos) return {};
  int x = 0, y = 0, width = 0, height = 0;
  sscanf(geometry.c_str() + position, "Position: %d,%d", &x, &y);
  sscanf(geometry.c_str() + size, "Geometry: %dx%d", &width, &height);
  return {x, y, width, height};
}

TEST(JuceWindowPeer, FileChoosersGiveTheConfirmedPathOrNothing) {
  // The toolkit's own dialog: no platform dialog program on the probe's (empty) path.
  PeersSession probe({"desktop"}, {"PATH="});
  ASSERT_TRUE(probe.startedUp());
  const std::string chosen = probe.file("chosen.idx");
  std::ofstream(chosen).flush();

  probe.send("open");
  ASSERT_EQ(DialogGeometry(probe, "Open").size(), 4u) << probe.output();
  ASSERT_TRUE(probe.xdotool("key Escape"));
  EXPECT_EQ(probe.next("chosen"), "chosen ''");

  probe.send("save");
  ASSERT_EQ(DialogGeometry(probe, "Save").size(), 4u) << probe.output();
  ASSERT_TRUE(probe.xdotool("key Escape"));
  EXPECT_EQ(probe.next("chosen"), "chosen ''");

  // The path typed into the dialog's file box, then confirmed.
  probe.send("open");
  const std::vector<int> dialog = DialogGeometry(probe, "Open");
  ASSERT_EQ(dialog.size(), 4u) << probe.output();
  const int fileBoxY = dialog[1] + dialog[3] - 64;
  ASSERT_TRUE(probe.xdotool("mousemove " + std::to_string(dialog[0] + dialog[2] / 2) + " " +
                            std::to_string(fileBoxY) + " click 1"));
  ASSERT_TRUE(probe.xdotool("type " + chosen));
  ASSERT_TRUE(probe.xdotool("key Return"));
  usleep(200000);
  ASSERT_TRUE(probe.xdotool("key Return"));
  EXPECT_EQ(probe.next("chosen"), "chosen '" + chosen + "'");
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

// A modal dialog (either file chooser or the message box) dismissed, then the window closed in
// the same callback that ran it: the callback is still inside the dispatch that the dialog's
// nested dispatches ran in, and the application's loop must end all the same.
struct DialogThenClose {
  const char* command;
  const char* title;
  const char* answer;
};

void PrintTo(const DialogThenClose& dialog, std::ostream* out) {
  *out << dialog.command;
}

class JuceWindowPeerDialogs : public ::testing::TestWithParam<DialogThenClose> {};

TEST_P(JuceWindowPeerDialogs, ClosingInTheCallbackThatRanADialogEndsTheLoop) {
  const DialogThenClose& dialog = GetParam();
  PeersSession probe({"desktop"}, {"PATH="});
  ASSERT_TRUE(probe.startedUp());
  // One write: the probe's tick takes both commands together.
  probe.send(std::string(dialog.command) + "\nclose");
  ASSERT_EQ(DialogGeometry(probe, dialog.title).size(), 4u) << probe.output();
  ASSERT_TRUE(probe.xdotool("key Escape"));
  EXPECT_EQ(probe.next(dialog.answer), dialog.answer);
  EXPECT_EQ(probe.next("closed"), "closed, peer null");
  EXPECT_EQ(probe.finish(), 0) << probe.output();
}

INSTANTIATE_TEST_SUITE_P(Kinds, JuceWindowPeerDialogs,
                         ::testing::Values(DialogThenClose{"open", "Open", "chosen ''"},
                                           DialogThenClose{"save", "Save", "chosen ''"},
                                           DialogThenClose{"message", "Note", "message closed"}),
                         [](const ::testing::TestParamInfo<DialogThenClose>& dialog) {
                           return std::string(dialog.param.command);
                         });

// How the window is closed: a tick calling close(), the shortcut of a command whose
// executeCommand calls Window::close, or a window manager's close button (WM_DELETE_WINDOW).
enum class Closing { FromATick, ByACommandsShortcut, ByTheWindowManager };

void PrintTo(Closing way, std::ostream* out) {
  static const char* const names[] = {"FromATick", "ByACommandsShortcut", "ByTheWindowManager"};
  *out << names[(int)way];
}

class JuceWindowPeerClosing : public ::testing::TestWithParam<Closing> {};

TEST_P(JuceWindowPeerClosing, DestroysThePeerAfterTheCallbackThenEndsTheLoop) {
  PeersSession probe({"desktop"});
  ASSERT_TRUE(probe.startedUp());
  switch (GetParam()) {
    case Closing::FromATick:
      probe.send("close");
      EXPECT_EQ(probe.next("closed"), "closed, peer null");
      // The hidden window's context is closing: bind returns at once.
      EXPECT_EQ(probe.next("bind"), "bind after close: nothing current");
      break;
    case Closing::ByACommandsShortcut: {
      probe.send("menu");
      ASSERT_EQ(probe.next("menu names"), "menu names File,Edit");
      ASSERT_TRUE(probe.pressOnCanvas("ctrl+w"));
      EXPECT_EQ(probe.next("executeCommand"), "executeCommand 2 main");
      EXPECT_EQ(probe.next("closed"), "closed, peer null");
      break;
    }
    case Closing::ByTheWindowManager: {
      const std::string window = probe.windowId();
      ASSERT_FALSE(window.empty());
      ASSERT_EQ(probe.onDisplay(std::string(PELYX_WM_CLOSE) + " " + window), 0);
      break;
    }
  }
  EXPECT_EQ(probe.finish(), 0) << probe.errors();

  std::vector<std::string> ending;
  for (const std::string& line : SplitLines(probe.output())) {
    const std::string text = LogLineText(line);
    if (text.find("    JUCE ") == 0 || text.find("   PROBE  INFO shutdown") == 0 ||
        text.find("   PROBE  INFO loop") == 0)
      ending.push_back(text.substr(9));
  }
  const std::vector<std::string> expected = {
      " INFO Creating canvas...",
      " INFO Creation of canvas done",
      " INFO Destroying window...",
      " INFO Destroying canvas...",
      " INFO Canvas destroyed",
      " INFO Destroyed window",
      " INFO shutdown, window peer null",
      " JUCE Destroying application...",
      " JUCE Destroyed application",
      " INFO loop returned",
  };
  EXPECT_EQ(ending, expected) << probe.output();
}

std::string WayName(const ::testing::TestParamInfo<Closing>& way) {
  return ::testing::PrintToString(way.param);
}

INSTANTIATE_TEST_SUITE_P(Ways, JuceWindowPeerClosing,
                         ::testing::Values(Closing::FromATick, Closing::ByACommandsShortcut,
                                           Closing::ByTheWindowManager),
                         WayName);

}  // namespace
