// A top-level window with a menu bar of numbered commands, a URL list, two sliders and one
// central canvas, and the toolkit peer that shows it.
#ifndef PELYXCPP_WINDOW_H
#define PELYXCPP_WINDOW_H

#include "pelyx_eventlistener.h"
#include "pelyx_menu.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

class Canvas;
class Query;
class Window;

// The toolkit side of a Window, made by Window::createPeer.
class WindowPeer {
 public:
  virtual ~WindowPeer() {}
  // The window that commands, url changes and slider values are reported to; the factory's
  // owner is the owner from the start.
  virtual void setOwner(Window* owner) = 0;
  // Places the canvas's native component as the content; the peer then owns that component.
  virtual void setCentralWidget(Canvas* canvas) = 0;
  // Rebuilds the menu bar and the command table from the owner's getMenu and getCommand.
  virtual void populateMenu() = 0;
  virtual void addPreferiteUrl(const String& url) = 0;
  // Shows url as the URL list's current text without reporting a change.
  virtual void setUrl(const String& url) = 0;
  // The URL list's current text, "" when the window has none.
  virtual String getUrl() = 0;
  // Closes the window and asks the toolkit application to quit.
  virtual void close() = 0;
  // Modal open and save dialogs: the chosen path, "" when cancelled.
  virtual String showFileChooser(const String& title, const String& wildcard) = 0;
  virtual String showFileChooserSave(const String& title, const String& wildcard) = 0;
  // Modal information box.
  virtual void showMessage(const String& title, const String& message) = 0;
  // The toolkit's window object.
  virtual void* getNative() = 0;
  virtual void showThresholdSlider(bool visible) = 0;
  virtual void enableThresholdSlider(bool enabled, double min, double max, double step,
                                     double value) = 0;
  virtual void showPersistenceSlider(bool visible) = 0;
  virtual void enablePersistenceSlider(bool enabled, double min, double max, double step,
                                       double value) = 0;
};

// Owns its peer. Every forwarding operation does nothing, or answers its empty result, without
// a peer. Owners override the menu, command and notification operations.
class Window : public Widget {
 public:
  // Destroyed with the window; a peer destroyed first clears it.
  WindowPeer* peer;

  // A null listener and the peer of createPeer(this, title, width, height).
  Window(const String& title, int width, int height);
  // Destroys the peer if the window still has one.
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  virtual void setCentralWidget(Canvas* canvas);
  virtual void close();
  // A fresh tree each call: a sub-menu named "menu" with no items.
  virtual Menu getMenu() const;
  // The command's current state: an invalid command (id 0, no name, flags false, key 0).
  virtual Command getCommand(int id) const;
  // Runs a command the user chose; true when it was handled. Here false.
  virtual bool executeCommand(int id);
  // Makes the peer ask getMenu and getCommand again; call after any change of their state.
  virtual void populateMenu();
  virtual void addPreferiteUrl(const String& url);
  virtual String getUrl();
  // Shows url in the peer's URL list; here answers no query.
  virtual SmartPtr<Query> setUrl(const String& url, bool reset);
  // The user chose or typed a url; here nothing.
  virtual void onUrlChanged(const String& url);
  // The threshold or persistence slider moved; here nothing.
  virtual void setThreshold(double value);
  virtual void setPersistence(double value);

  // The peer's modal dialogs: the chosen path, "" when cancelled.
  String showFileChooser(const String& title, const String& wildcard);
  String showFileChooserSave(const String& title, const String& wildcard);

  // Defined by the toolkit binding: a window of that title and client size.
  static WindowPeer* createPeer(Window* owner, const String& title, int width, int height);
};

}  // namespace PelyxCpp

#endif
