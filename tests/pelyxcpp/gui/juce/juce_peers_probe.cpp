// Probe program for the toolkit peers on a real display: an application whose start-up opens a
// 1024 x 768 window (a recording owner) with a canvas (a recording listener) and a 16 ms timer
// that runs the commands a test gives it (pelyx_probe_commands.h). Every listener and owner call
// is logged under "PROBE" with the thread it came on, "main" being the message thread.
// Arguments: "desktop" or "plain" (the application's desktop flag), then optionally
// "invalid-menu" (the File menu names a command that getCommand finds invalid).
#include <GL/gl.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string.h>

#include <sstream>
#include <thread>

#include "pelyx_probe_commands.h"
#include "pelyx_probe_gl.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/gui/pelyx_canvas.h"
#include "pelyxcpp/gui/pelyx_eventlistener.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"
#include "pelyxcpp/gui/pelyx_timer.h"
#include "pelyxcpp/gui/pelyx_window.h"

using PelyxCpp::Application;
using PelyxCpp::Canvas;
using PelyxCpp::Command;
using PelyxCpp::EventListener;
using PelyxCpp::Keyboard;
using PelyxCpp::Menu;
using PelyxCpp::String;
using PelyxCpp::Timer;
using PelyxCpp::Widget;
using PelyxCpp::Window;

namespace {

// Set while the program's globals are initialised, before main, on the thread that later runs the
// toolkit's main loop. Reading it inside a callback instead would make that callback's thread
// count as "main".
const std::thread::id message_thread = std::this_thread::get_id();

const char* ThreadName() {
  return std::this_thread::get_id() == message_thread ? "main" : "other";
}

#define Say(...) PelyxCppLog("PROBE", "INFO", __VA_ARGS__)

// Command ids of the probe window.
enum { OpenCommand = 1, CloseCommand = 2, AgainCommand = 3, RootCommand = 4, GhostCommand = 9 };

// Supplies the menus and commands that the window's peer asks for, and logs what the peer reports
// back. The Driver calls it for window operations, and the application creates and deletes it.
class RecordingWindow : public Window {
 public:
  RecordingWindow(bool invalidMenu) : Window("Pelyx probe", 1024, 768), invalidMenu(invalidMenu) {}

  // File (Open, a separator, Close), Edit (a sub-menu More with Again) and a command item at
  // the root, which the menu bar does not name.
  Menu getMenu() const override {
    Menu file("File");
    file.addCommand(getCommand(OpenCommand));
    file.addSeparator();
    file.addCommand(getCommand(CloseCommand));
    if (invalidMenu) {
      // Built by hand because getCommand has no entry for this id: it passes 9 to the base class.
      // The menu thus holds an item whose command lookup does not succeed.
      Menu ghost;
      ghost.id = GhostCommand;
      ghost.name = "Ghost";
      file.items.push_back(ghost);
    }
    Menu more("More");
    more.addCommand(getCommand(AgainCommand));
    Menu edit("Edit");
    edit.addSubMenu(more);
    Menu root("menu");
    root.addSubMenu(file);
    root.addSubMenu(edit);
    root.addCommand(getCommand(RootCommand));
    return root;
  }

  Command getCommand(int id) const override {
    // The empty first entry lets the ids 1 to 4 index the table directly.
    static const char* const names[] = {"", "Open", "Close", "Again", "Root"};
    // The range test also guards the table; ids outside 1 to 4 get the base class's answer.
    if (id < OpenCommand || id > RootCommand) return Window::getCommand(id);
    Command cmd(id, names[id], true, false);
    if (id == OpenCommand) cmd.key = 'o';
    if (id == CloseCommand) cmd.key = 'w';
    // Only a command with a key gets the modifier: Control with 'o' opens and Control with 'w'
    // closes, while Again and Root are given no shortcut here.
    if (cmd.key) cmd.modifiers = Keyboard::Control;
    return cmd;
  }

  bool executeCommand(int id) override {
    // Logged before acting, so the line is there even if closing the window from inside its own
    // command goes wrong.
    Say("executeCommand %d %s", id, ThreadName());
    if (id == CloseCommand) {
      close();
      // Reads the peer after close() to show whether the window gave it up while the command was
      // still running.
      Say("closed, peer %s", peer ? "set" : "null");
    }
    // Reports every id as handled, even one without a command.
    return true;
  }

  void onUrlChanged(const String& url) override { Say("onUrlChanged %s", url.c_str()); }
  void setThreshold(double value) override { Say("setThreshold %g", value); }
  void setPersistence(double value) override { Say("setPersistence %g", value); }

 private:
  const bool invalidMenu;
};

// Logs every call but paints, which it counts.
class RecordingListener : public EventListener {
 public:
  // Counted, since a line per paint would flood the log; the "paints" command reports the total.
  int paints = 0;

  void onInitialize(Widget* widget) override {
    KeepGlDriverLoaded();
    // glGetString gives null when no context is current, which turns this line into a test for
    // one.
    const char* version = (const char*)glGetString(GL_VERSION);
    Say("onInitialize %s GL %s", ThreadName(), version ? version : "none");
  }
  void onPaint(Widget* widget) override { paints++; }
  void onResize(Widget* widget, int width, int height) override {
    Say("onResize %d %d %s", width, height, ThreadName());
  }
  void onKeyPress(Widget* widget, int key) override { Say("onKeyPress %d %s", key, ThreadName()); }
  void onMouseDown(Widget* widget, int button, int x, int y) override {
    Say("onMouseDown %d %d %d %s", button, x, y, ThreadName());
  }
  void onMouseUp(Widget* widget, int button, int x, int y) override {
    Say("onMouseUp %d %d %d %s", button, x, y, ThreadName());
  }
  void onMouseMove(Widget* widget, int button, int x, int y) override {
    Say("onMouseMove %d %d %d %s", button, x, y, ThreadName());
  }
  void onMouseWheel(Widget* widget, double delta, int x, int y) override {
    Say("onMouseWheel %g %d %d %s", delta, x, y, ThreadName());
  }
};

// Counts its ticks and whether each came on the message thread.
class TickCounter : public EventListener {
 public:
  int ticks = 0;
  // Once a tick comes on another thread this stays false, so a single stray tick still shows in a
  // later report.
  bool allOnMessageThread = true;

  void onTimer(Timer* timer) override {
    ticks++;
    allOnMessageThread = allOnMessageThread && std::this_thread::get_id() == message_thread;
  }
};

// The order is x, y, width, height, separated by spaces; the layout lines of the "layout" command
// are built from it.
std::string Bounds(const juce::Rectangle<int>& r) {
  return std::to_string(r.getX()) + " " + std::to_string(r.getY()) + " " +
         std::to_string(r.getWidth()) + " " + std::to_string(r.getHeight());
}

// Runs the commands; the window and canvas are the application's.
class Driver : public EventListener {
 public:
  // Borrowed pointers: the application sets them before it starts the timer that drives onTimer,
  // and deletes the objects itself.
  RecordingWindow* window = nullptr;
  Canvas* canvas = nullptr;
  RecordingListener* recorder = nullptr;
  TickCounter counter;
  // Created idle; only "timer start" makes it run, so its count does not mix with the ticks that
  // drive the commands.
  Timer* ticks = nullptr;  // counted by counter

  void onTimer(Timer* timer) override {
    // Leaving before commands.take() also keeps new commands queued until the running one has
    // returned, so their order holds.
    if (running) return;  // a modal dialog's loop runs ticks inside a command
    running = true;
    // Drawing comes before the commands, so the tick that handles "frames on" does not draw yet,
    // and the one that handles "frames off" has already counted its frame.
    if (drawing) drawFrame();
    for (const std::string& line : commands.take()) run(line);
    running = false;
  }

  // Whether bind made a context current: it returns at once without a context.
  void sayBind(const char* when) {
    // A canvas without a peer logs nothing at all, so a reader of the log must not wait for this
    // line in that case.
    if (!canvas->peer) return;
    canvas->peer->bind();
    Say("bind %s: %s", when, glGetString(GL_VERSION) ? "context current" : "nothing current");
    canvas->peer->unbind();
  }

 private:
  // Gives null once the window has lost its peer. The cast is unchecked, so getNative must return
  // the DocumentWindow itself.
  juce::DocumentWindow* toolkitWindow() const {
    return window->peer ? static_cast<juce::DocumentWindow*>(window->peer->getNative()) : nullptr;
  }

  // Looks only at direct children of the content component and returns the first one of the wanted
  // type. Without a name any such child will do, as for the single combo box; the sliders share a
  // type and are told apart by name.
  template <typename Part>
  Part* findPart(const char* name = nullptr) const {
    juce::DocumentWindow* shown = toolkitWindow();
    if (!shown || !shown->getContentComponent()) return nullptr;
    for (juce::Component* child : shown->getContentComponent()->getChildren())
      if (Part* part = dynamic_cast<Part*>(child))
        if (!name || part->getName() == name) return part;
    return nullptr;
  }

  // A missing part and a hidden one are reported differently: "none" has no bounds, while a hidden
  // part still gives them. The bounds are in screen coordinates, to match xdotool and screenshots.
  void sayPart(const char* what, juce::Component* part) {
    if (!part)
      Say("%s none", what);
    else
      Say("%s %s %s", what, Bounds(part->getScreenBounds()).c_str(),
          part->isVisible() ? "shown" : "hidden");
  }

  // Clears to a colour of its own, reads it back at two points and presents it; a mismatch is
  // logged.
  void drawFrame() {
    if (!canvas->peer) return;
    canvas->peer->bind();
    // bind may leave no context current, and then the frame is neither drawn nor counted.
    if (glGetString(GL_VERSION)) {
      // Runs from 50 to 249 and starts again: frame 0 gives 50, frame 199 gives 249, frame 200
      // gives 50. Successive frames differ, so pixels left over from the previous one are noticed.
      const int green = frames % 200 + 50;
      glClearColor(0, green / 255.0f, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      // The size is asked for anew on each frame because the window may have been resized since
      // the last tick.
      const int points[2][2] = {{1, 1}, {canvas->getWidth() / 2, canvas->getHeight() / 2}};
      for (const auto& point : points) {
        // Starts as zeros: if the read fails, blue is 0 instead of 255 and the point counts as a
        // mismatch.
        unsigned char pixel[4] = {};
        glReadPixels(point[0], point[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        if (pixel[0] != 0 || pixel[1] != green || pixel[2] != 255) {
          mismatches++;
          Say("frame %d read %d %d %d at %d %d", frames, pixel[0], pixel[1], pixel[2], point[0],
              point[1]);
        }
      }
      // Swapped only after reading, since the back buffer's contents are undefined after a swap.
      canvas->peer->swapBuffers();
      frames++;
    }
    canvas->peer->unbind();
  }

  // A pop-up menu's items: command ids, "-" for separators, sub-menus as name(items).
  static std::string MenuItems(const juce::PopupMenu& menu) {
    std::string items;
    // The iterator stands before the first item, so next() must run before getItem(). Sub-menus
    // are entered by recursion: ids 1 and 2 around a separator give "1 - 2", and a sub-menu More
    // holding 3 gives "More(3)".
    for (juce::PopupMenu::MenuItemIterator item(menu); item.next();) {
      const juce::PopupMenu::Item& each = item.getItem();
      if (!items.empty()) items += " ";
      if (each.isSeparator)
        items += "-";
      else if (each.subMenu)
        items += each.text.toStdString() + "(" + MenuItems(*each.subMenu) + ")";
      else
        items += std::to_string(each.itemID);
    }
    return items;
  }

  // The window's commands as the toolkit sees them, then its menus for the indices 0 to 2.
  void sayCommands() {
    // The peer's window class has to implement this interface next to DocumentWindow, hence the
    // dynamic cast across. The command is meant for an open window.
    auto* target = dynamic_cast<juce::ApplicationCommandTarget*>(toolkitWindow());
    juce::Array<juce::CommandID> ids;
    target->getAllCommands(ids);
    std::string order;
    for (juce::CommandID id : ids) order += " " + std::to_string(id);
    Say("commands%s", order.c_str());
    for (juce::CommandID id : ids) {
      // The target fills in the name, flags and keys; before getCommandInfo the record holds
      // little more than the id.
      juce::ApplicationCommandInfo info(id);
      target->getCommandInfo(id, info);
      std::string keys;
      for (const juce::KeyPress& key : info.defaultKeypresses) {
        keys += " key " + std::to_string(key.getKeyCode());
        if (key.getModifiers().isShiftDown()) keys += " shift";
        if (key.getModifiers().isAltDown()) keys += " alt";
        // Outside macOS the toolkit uses the same bit for ctrl and command, so one Control
        // shortcut prints both words there.
        if (key.getModifiers().isCtrlDown()) keys += " ctrl";
        if (key.getModifiers().isCommandDown()) keys += " command";
      }
      Say("command %d %s %s%s", id, info.shortName.toRawUTF8(),
          (info.flags & juce::ApplicationCommandInfo::isDisabled) ? "disabled" : "active",
          keys.c_str());
    }
    auto* model = dynamic_cast<juce::MenuBarModel*>(toolkitWindow());
    // The root has two sub-menus, so index 2 is one past File and Edit and shows what the model
    // gives for an index without a named menu.
    for (int index = 0; index < 3; index++)
      Say("menu %d: %s", index, MenuItems(model->getMenuForIndex(index, {})).c_str());
  }

  void run(const std::string& line) {
    std::istringstream words(line);
    std::string command, argument;
    words >> command;
    // The argument is the rest of the line with its inner spaces kept and leading ones skipped.
    // Without one the string stays empty, which some commands treat as "only report".
    std::getline(words >> std::ws, argument);
    if (command == "ping") {
      Say("pong");
    } else if (command == "layout") {
      sayPart("canvas", static_cast<juce::Component*>(canvas->peer->getNative()));
      sayPart("urls", findPart<juce::ComboBox>());
      sayPart("threshold_slider", findPart<juce::Slider>("threshold_slider"));
      sayPart("persistence_slider", findPart<juce::Slider>("persistence_slider"));
      Say("content %s", Bounds(toolkitWindow()->getContentComponent()->getScreenBounds()).c_str());
    } else if (command == "sliders") {
      // Any argument other than "on" hides the sliders.
      window->peer->showThresholdSlider(argument == "on");
      window->peer->showPersistenceSlider(argument == "on");
      Say("sliders %s", argument.c_str());
    } else if (command == "red") {
      canvas->peer->bind();
      glClearColor(1, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      const int w = canvas->getWidth(), h = canvas->getHeight();
      // The four corners and the centre, counted from the lower left as GL does. w - 1 and h - 1
      // are the last pixels inside; w or h would lie outside the canvas.
      const int points[5][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}};
      std::string read;
      for (const auto& point : points) {
        unsigned char pixel[4] = {};
        glReadPixels(point[0], point[1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        read += " " + std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," +
                std::to_string(pixel[2]) + "," + std::to_string(pixel[3]);
      }
      // The pixels are already collected, so the swap only has to show the frame for a screenshot.
      // The reply comes after it.
      canvas->peer->swapBuffers();
      canvas->peer->unbind();
      Say("red read%s", read.c_str());
    } else if (command == "detach") {
      // The peer keeps its window and context but has no canvas to report to, until "attach" gives
      // it the same one back.
      canvas->peer->setOwner(nullptr);
      Say("detached");
    } else if (command == "attach") {
      canvas->peer->setOwner(canvas);
      Say("attached");
    } else if (command == "timer") {
      if (argument == "start") {
        ticks->start(16);
        Say("timer interval %d", ticks->getInterval());
      } else {
        // Any argument but "start" reports the count; "stop" stops the timer first. Two reports
        // after a stop can thus show that no more ticks came.
        if (argument == "stop") ticks->stop();
        Say("timer ticks %d interval %d all on the message thread %s", counter.ticks,
            ticks->getInterval(), counter.allOnMessageThread ? "yes" : "no");
      }
    } else if (command == "frames") {
      // Without an argument the drawing state is left alone, so a test can read the counts while
      // frames go on.
      if (!argument.empty()) drawing = argument == "on";
      Say("frames %d mismatches %d", frames, mismatches);
    } else if (command == "menu") {
      window->populateMenu();
      juce::MenuBarModel* model = dynamic_cast<juce::MenuBarModel*>(toolkitWindow());
      Say("menu names %s", model->getMenuBarNames().joinIntoString(",").toRawUTF8());
    } else if (command == "commands") {
      sayCommands();
    } else if (command == "urls") {
      for (const char* url : {"http://one", "http://two", "http://three"})
        window->addPreferiteUrl(url);
      juce::ComboBox* urls = findPart<juce::ComboBox>();
      std::string items;
      // Without a URL list the loop ends at once and the reply has no items, so the command also
      // works in the plain application.
      for (int i = 0; urls && i < urls->getNumItems(); i++)
        items += " " + std::to_string(urls->getItemId(i)) + ":" + urls->getItemText(i).toStdString();
      Say("url items%s", items.c_str());
    } else if (command == "set-url") {
      window->setUrl(argument, false);
      Say("url set");
    } else if (command == "get-url") {
      Say("url is '%s'", window->getUrl().c_str());
    } else if (command == "threshold") {
      // Only "enable" changes the slider: range 0 to 255, step 1, value 128. Any other argument
      // just reads it, and the slider must exist either way.
      if (argument == "enable") window->peer->enableThresholdSlider(true, 0, 255, 1, 128);
      juce::Slider* slider = findPart<juce::Slider>("threshold_slider");
      Say("threshold slider %g %s", slider->getValue(), slider->isVisible() ? "shown" : "hidden");
    } else if (command == "all-parts") {
      window->addPreferiteUrl("http://one");
      window->setUrl("http://two", false);
      window->peer->showThresholdSlider(true);
      window->peer->enableThresholdSlider(true, 0, 255, 1, 128);
      window->peer->showPersistenceSlider(true);
      window->peer->enablePersistenceSlider(true, 0, 1, 0.1, 0.5);
      // The slider search shows whether the calls above created anything; in the plain application
      // the answer should be "none".
      Say("all parts asked for, url '%s', sliders %s", window->getUrl().c_str(),
          findPart<juce::Slider>() ? "present" : "none");
    } else if (command == "open" || command == "save") {
      // The chooser holds this command until it is closed. Ticks that its loop runs meanwhile
      // return at once in onTimer, so the reply comes before any later command runs.
      const String path = command == "open" ? window->showFileChooser("Open", "*.idx;*.midx;*.xml")
                                            : window->showFileChooserSave("Save", "*.idx");
      Say("chosen '%s'", path.c_str());
    } else if (command == "message") {
      window->peer->showMessage("Note", "Read me");
      Say("message closed");
    } else if (command == "paints") {
      Say("paints %d", recorder->paints);
    } else if (command == "close") {
      window->close();
      // The window object outlives its peer, so both can still be asked after closing.
      Say("closed, peer %s", window->peer ? "set" : "null");
      // The canvas also stays alive after its window is closed, so a bind at this point must still
      // return without trouble.
      sayBind("after close");
    } else {
      Say("unknown command %s", line.c_str());
    }
  }

  // Source of the lines that run() receives; onTimer empties it once per tick.
  ProbeCommands commands{"commands"};
  bool running = false;
  bool drawing = false;
  int frames = 0, mismatches = 0;
};

class ProbeApplication : public Application {
 public:
  ProbeApplication(bool desktop, bool invalidMenu) : Application(desktop), invalidMenu(invalidMenu) {}

  // Runs as the toolkit starts up. The Driver needs its window, canvas and recorder before any
  // command can come, so they are stored before the timer exists.
  void initialize() override {
    window = new RecordingWindow(invalidMenu);
    canvas = new Canvas(&recorder);
    driver.window = window;
    driver.canvas = canvas;
    driver.recorder = &recorder;
    // Must come before setCentralWidget: it records what bind does for a canvas that is in no
    // window yet.
    driver.sayBind("before the canvas is placed");
    window->setCentralWidget(canvas);
    driver.ticks = new Timer(&driver.counter);
    timer = new Timer(&driver);
    // Started last, because its first tick may already run a command that uses everything set up
    // above.
    timer->start(16);
    Say("ready");
  }

  void shutdown() override {
    // Must be read before the deletes. It says "null" if a command has already closed the window.
    Say("shutdown, window peer %s", window->peer ? "set" : "null");
    // The timers go first, so no tick can reach the Driver while its canvas and window are being
    // deleted. The recorder and the counter are members and outlive both.
    delete timer;
    delete driver.ticks;
    delete canvas;
    delete window;
  }

 private:
  const bool invalidMenu;
  RecordingListener recorder;
  Driver driver;
  RecordingWindow* window = nullptr;
  Canvas* canvas = nullptr;
  Timer* timer = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  // Anything but "desktop", a missing argument included, means the plain application.
  const bool desktop = argc > 1 && strcmp(argv[1], "desktop") == 0;
  const bool invalidMenu = argc > 2 && strcmp(argv[2], "invalid-menu") == 0;
  ProbeApplication application(desktop, invalidMenu);
  // An argument count of 1 keeps the probe's own words from the toolkit, which sees only the
  // program name.
  application.runMainEventLoop(1, (const char**)argv);
  // Shows that the main loop came back to main instead of ending the process; the application
  // object is still alive here.
  Say("loop returned");
  return 0;
}
