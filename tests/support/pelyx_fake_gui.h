// The recording fake of the toolkit binding, linked in place of pelyxcpp_juce by tests that need
// no display: the window, canvas and timer factories with peers that record every call,
// Keyboard::getModifiers, Application::createPeer (no peer) and Application::getDirectory (the
// folder of the running program).
#ifndef PELYX_FAKE_GUI_H
#define PELYX_FAKE_GUI_H

#include <string>
#include <vector>

#include "pelyxcpp/gui/pelyx_canvas.h"
#include "pelyxcpp/gui/pelyx_timer.h"
#include "pelyxcpp/gui/pelyx_window.h"

// What the fake binding answers and records; tests set it and reset it between cases.
struct FakeGui {
  // Every call of a factory or a fake peer, in order, as "window.setUrl(http://a)"; pointer
  // arguments as pointerText writes them. A peer's destruction is recorded as "window.~peer()".
  static std::vector<std::string> calls;
  static bool nullPeers;  // the three factories answer null
  static int modifiers;   // the answer of Keyboard::getModifiers

  // No calls, real peers, no modifiers.
  static void reset();
  // A pointer argument as the records write it: "null" or its address.
  static std::string pointerText(const void* pointer);
};

class FakeWindowPeer : public PelyxCpp::WindowPeer {
 public:
  PelyxCpp::Window* owner;
  // The answers of getUrl and of the two file choosers.
  std::string url = "http://peer/url";
  std::string openPath = "/chosen/to/open";
  std::string savePath = "/chosen/to/save";

  explicit FakeWindowPeer(PelyxCpp::Window* owner) : owner(owner) {}
  // Clears the owner's peer.
  ~FakeWindowPeer() override;

  void setOwner(PelyxCpp::Window* owner) override;
  void setCentralWidget(PelyxCpp::Canvas* canvas) override;
  void populateMenu() override;
  void addPreferiteUrl(const PelyxCpp::String& url) override;
  void setUrl(const PelyxCpp::String& url) override;
  PelyxCpp::String getUrl() override;
  void close() override;
  PelyxCpp::String showFileChooser(const PelyxCpp::String& title,
                                   const PelyxCpp::String& wildcard) override;
  PelyxCpp::String showFileChooserSave(const PelyxCpp::String& title,
                                       const PelyxCpp::String& wildcard) override;
  void showMessage(const PelyxCpp::String& title, const PelyxCpp::String& message) override;
  void* getNative() override;
  void showThresholdSlider(bool visible) override;
  void enableThresholdSlider(bool enabled, double min, double max, double step,
                             double value) override;
  void showPersistenceSlider(bool visible) override;
  void enablePersistenceSlider(bool enabled, double min, double max, double step,
                               double value) override;
};

class FakeCanvasPeer : public PelyxCpp::CanvasPeer {
 public:
  PelyxCpp::Canvas* owner;
  int width = 0, height = 0;  // the size it answers

  explicit FakeCanvasPeer(PelyxCpp::Canvas* owner) : owner(owner) {}
  // Clears the owner's peer.
  ~FakeCanvasPeer() override;

  void setOwner(PelyxCpp::Canvas* owner) override;
  void bind() override;
  void swapBuffers() override;
  void unbind() override;
  int getWidth() override;
  int getHeight() override;
  void* getNative() override;
};

class FakeTimerPeer : public PelyxCpp::TimerPeer {
 public:
  PelyxCpp::Timer* owner;
  int interval = 0;  // the period it answers

  explicit FakeTimerPeer(PelyxCpp::Timer* owner) : owner(owner) {}
  // Clears the owner's peer.
  ~FakeTimerPeer() override;

  void setOwner(PelyxCpp::Timer* owner) override;
  void start(int ms) override;
  void stop() override;
  int getInterval() override;
  void* getNative() override;
};

#endif
