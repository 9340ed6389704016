// Windows, canvases and timers over the recording fake peers: forwarding, answers without a
// peer, and who destroys whom.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pelyx_fake_gui.h"
#include "pelyxcpp/gui/pelyx_canvas.h"
#include "pelyxcpp/gui/pelyx_timer.h"
#include "pelyxcpp/gui/pelyx_window.h"

using namespace PelyxCpp;

namespace {

using Calls = std::vector<std::string>;

// The call log and the null-peer switch are static members of FakeGui, so every test shares them.
// Several tests compare the log straight after a constructor without clearing it, and one switches
// peers off; both count on the reset around each test.
class PeersTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeGui::reset(); }
  void TearDown() override { FakeGui::reset(); }
};

// Stands for a canvas argument; the fake peer never reaches through it.
Canvas* const someCanvas = reinterpret_cast<Canvas*>(0x1000);

// One operation of a window, canvas or timer with the peer call it makes and its answer:
// answer is what the operation returns with the fake peer, empty the one without a peer ("" or
// "0"; "-" for an operation without a result).
struct Forwarding {
  const char* name;
  // Takes all three objects, whichever it uses, and gives its result as text, so that operations
  // returning strings, numbers or nothing fit one table and one comparison.
  std::function<std::string(Window&, Canvas&, Timer&)> operation;
  std::string call;
  std::string answer;
  std::string empty;
};

// Both table-driven tests walk these rows, one with peers and one without, so a new operation
// added here is checked in both situations. The static is built on the first call.
const std::vector<Forwarding>& ForwardingRows() {
  static const std::vector<Forwarding> rows = {
      {"setCentralWidget",
       [](Window& w, Canvas&, Timer&) { w.setCentralWidget(someCanvas); return "-"; },
       "window.setCentralWidget(" + FakeGui::pointerText(someCanvas) + ")", "-", "-"},
      {"close", [](Window& w, Canvas&, Timer&) { w.close(); return "-"; }, "window.close()", "-",
       "-"},
      {"populateMenu", [](Window& w, Canvas&, Timer&) { w.populateMenu(); return "-"; },
       "window.populateMenu()", "-", "-"},
      {"addPreferiteUrl",
       [](Window& w, Canvas&, Timer&) { w.addPreferiteUrl("http://a:1/x"); return "-"; },
       "window.addPreferiteUrl(http://a:1/x)", "-", "-"},
      {"getUrl", [](Window& w, Canvas&, Timer&) { return std::string(w.getUrl()); },
       "window.getUrl()", "http://peer/url", ""},
      {"setUrl",
       [](Window& w, Canvas&, Timer&) {
         // A result that tests true becomes "query", which neither expected column holds, so the
         // row passes only when setUrl gives back nothing, with or without a peer.
         return w.setUrl("file:///data/a.idx", true) ? std::string("query") : std::string("-");
       },
       "window.setUrl(file:///data/a.idx)", "-", "-"},
      {"showFileChooser",
       [](Window& w, Canvas&, Timer&) {
         return std::string(w.showFileChooser("Open a dataset", "*.idx"));
       },
       "window.showFileChooser(Open a dataset, *.idx)", "/chosen/to/open", ""},
      {"showFileChooserSave",
       [](Window& w, Canvas&, Timer&) {
         return std::string(w.showFileChooserSave("Save the view", "*.png"));
       },
       "window.showFileChooserSave(Save the view, *.png)", "/chosen/to/save", ""},
      {"getWidth", [](Window&, Canvas& c, Timer&) { return std::to_string(c.getWidth()); },
       "canvas.getWidth()", "640", "0"},
      {"getHeight", [](Window&, Canvas& c, Timer&) { return std::to_string(c.getHeight()); },
       "canvas.getHeight()", "480", "0"},
      {"start", [](Window&, Canvas&, Timer& t) { t.start(16); return "-"; }, "timer.start(16)",
       "-", "-"},
      {"stop", [](Window&, Canvas&, Timer& t) { t.stop(); return "-"; }, "timer.stop()", "-",
       "-"},
      {"getInterval", [](Window&, Canvas&, Timer& t) { return std::to_string(t.getInterval()); },
       "timer.getInterval()", "16", "0"},
  };
  return rows;
}

TEST_F(PeersTest, EachOperationReachesItsPeerOnceAndReturnsItsAnswer) {
  Window window("Pelyx viewer", 1024, 768);
  Canvas canvas(nullptr);
  Timer timer(nullptr);
  // The casts rely on the fake factory having made these peers. The three values set here are what
  // the getWidth, getHeight and getInterval rows expect back.
  static_cast<FakeCanvasPeer*>(canvas.peer)->width = 640;
  static_cast<FakeCanvasPeer*>(canvas.peer)->height = 480;
  static_cast<FakeTimerPeer*>(timer.peer)->interval = 16;
  for (const Forwarding& row : ForwardingRows()) {
    // Emptying the log before each row lets the comparison with a one-element list prove both the
    // text of the call and that it was made exactly once.
    FakeGui::calls.clear();
    EXPECT_EQ(row.operation(window, canvas, timer), row.answer) << row.name;
    EXPECT_EQ(FakeGui::calls, Calls{row.call}) << row.name;
  }
  // Deleting the peer also clears canvas.peer, so the canvas destructor at the end of the scope
  // finds nothing to detach. The window and the timer destroy their own peers.
  delete canvas.peer;  // a canvas does not own its peer
}

TEST_F(PeersTest, WithoutPeersEachOperationGivesItsEmptyAnswer) {
  // Must come before the constructors, because each object asks the factory for its peer while it
  // is being built.
  FakeGui::nullPeers = true;
  Window window("Pelyx viewer", 1024, 768);
  Canvas canvas(nullptr);
  Timer timer(nullptr);
  ASSERT_EQ(window.peer, nullptr);
  ASSERT_EQ(canvas.peer, nullptr);
  ASSERT_EQ(timer.peer, nullptr);
  for (const Forwarding& row : ForwardingRows()) {
    FakeGui::calls.clear();
    EXPECT_EQ(row.operation(window, canvas, timer), row.empty) << row.name;
    EXPECT_EQ(FakeGui::calls, Calls{}) << row.name;
  }
}

TEST_F(PeersTest, WindowTakesItsPeerFromTheFactoryAndHasNoListener) {
  Window* window = new Window("Pelyx viewer", 1024, 768);
  // The expected text holds the window's own address, which shows that the constructor passed
  // itself to the factory along with the title and size.
  EXPECT_EQ(FakeGui::calls,
            Calls{"Window::createPeer(" + FakeGui::pointerText(window) + ", Pelyx viewer, 1024, 768)"});
  EXPECT_EQ(window->listener, nullptr);
  EXPECT_EQ(static_cast<FakeWindowPeer*>(window->peer)->owner, window);
  FakeGui::calls.clear();
  delete window;
  // The window destroys its peer without detaching it first; a timer logs a setOwner(null) before
  // the same step.
  EXPECT_EQ(FakeGui::calls, Calls{"window.~peer()"});
}

TEST_F(PeersTest, WindowBaseOperations) {
  Window window("Pelyx viewer", 1024, 768);
  const Menu menu = window.getMenu();
  EXPECT_TRUE(menu.isMenu());
  EXPECT_EQ(menu.name, "menu");
  EXPECT_EQ(menu.getNumberOfSubMenu(), 0);
  // Asking for id 7 does not echo the id: the command that comes back is invalid, with id 0 and
  // every other field blank.
  const Command command = window.getCommand(7);
  EXPECT_FALSE(command.isValid());
  EXPECT_EQ(command.id, 0);
  EXPECT_EQ(command.name, "");
  EXPECT_FALSE(command.enabled);
  EXPECT_FALSE(command.ticked);
  EXPECT_EQ(command.key, 0);
  EXPECT_EQ(command.modifiers, 0);
  // Cleared after getMenu and getCommand, so the empty log at the end speaks only for the four
  // calls below.
  FakeGui::calls.clear();
  EXPECT_FALSE(window.executeCommand(7));
  window.onUrlChanged("http://a/b");
  window.setThreshold(0.5);
  window.setPersistence(0.5);
  EXPECT_EQ(FakeGui::calls, Calls{});
}

// Overrides nothing; the tests need only an object whose address can be compared.
class RecordingListener : public EventListener {};

// The factory logs a null listener although one was passed in, so a canvas peer cannot rely on its
// owner's listener while it is being created. The timer does these two steps in the opposite
// order.
TEST_F(PeersTest, CanvasAsksForItsPeerBeforeItStoresItsListener) {
  RecordingListener listener;
  Canvas* canvas = new Canvas(&listener);
  EXPECT_EQ(FakeGui::calls,
            Calls{"Canvas::createPeer(" + FakeGui::pointerText(canvas) + ", listener null)"});
  EXPECT_EQ(canvas->listener, &listener);
  // Kept in a local because the peer outlives the canvas and is inspected after the canvas is
  // gone.
  FakeCanvasPeer* peer = static_cast<FakeCanvasPeer*>(canvas->peer);
  EXPECT_EQ(peer->owner, canvas);
  FakeGui::calls.clear();
  delete canvas;
  EXPECT_EQ(FakeGui::calls, Calls{"canvas.setOwner(null)"});
  EXPECT_EQ(peer->owner, nullptr);
  delete peer;  // the window peer's job once the canvas is its central widget
}

TEST_F(PeersTest, TimerStoresItsListenerThenTakesItsPeer) {
  RecordingListener listener;
  Timer* timer = new Timer(&listener);
  EXPECT_EQ(FakeGui::calls, Calls{"Timer::createPeer(" + FakeGui::pointerText(timer) + ", listener " +
                                  FakeGui::pointerText(&listener) + ")"});
  EXPECT_EQ(static_cast<FakeTimerPeer*>(timer->peer)->owner, timer);
  FakeGui::calls.clear();
  delete timer;
  // The order matters: the peer is detached from its owner before it is destroyed. The extra
  // parentheses keep the preprocessor from splitting the braced list at its comma.
  EXPECT_EQ(FakeGui::calls, (Calls{"timer.setOwner(null)", "timer.~peer()"}));
}

// A peer destroyed first clears its owner's pointer; the owner's destructor then reaches no peer.
template <class Owner, class... Args>
void ExpectPeerGoneFirstLeavesNothing(Args... args) {
  Owner* owner = new Owner(args...);
  // Were the owner's pointer left set here, the owner's destructor below would work on a destroyed
  // peer.
  delete owner->peer;
  EXPECT_EQ(owner->peer, nullptr);
  FakeGui::calls.clear();
  delete owner;
  EXPECT_EQ(FakeGui::calls, Calls{});
}

TEST_F(PeersTest, OwnerWhosePeerWentFirstReachesNoPeer) {
  ExpectPeerGoneFirstLeavesNothing<Window>("Pelyx viewer", 1024, 768);
  ExpectPeerGoneFirstLeavesNothing<Canvas>(nullptr);
  ExpectPeerGoneFirstLeavesNothing<Timer>(nullptr);
}

}  // namespace
