/*
 * Passes window operations to the toolkit peer and supplies neutral defaults for the menu, command
 * and notification hooks that the peer calls back.
 */
#include "pelyx_window.h"

namespace PelyxCpp {

// A derived window is not yet constructed here, so virtual calls made from createPeer reach the
// defaults below, not its overrides. Its menu therefore needs a later populateMenu.
Window::Window(const String& title, int width, int height)
    : peer(createPeer(this, title, width, height)) {}

Window::~Window() {
  // The peer's destructor may still clear this member, which remains valid until this body ends.
  delete peer;
}

void Window::setCentralWidget(Canvas* canvas) {
  if (peer) peer->setCentralWidget(canvas);
}

void Window::close() {
  if (peer) peer->close();
}

Menu Window::getMenu() const {
  return Menu("menu");
}

Command Window::getCommand(int id) const {
  // Id 0 makes isValid() false, so Menu::addCommand must not be given this result.
  return Command(0, "", false, false);
}

bool Window::executeCommand(int id) {
  return false;
}

void Window::populateMenu() {
  if (peer) peer->populateMenu();
}

void Window::addPreferiteUrl(const String& url) {
  if (peer) peer->addPreferiteUrl(url);
}

String Window::getUrl() {
  return peer ? peer->getUrl() : String();
}

SmartPtr<Query> Window::setUrl(const String& url, bool reset) {
  if (peer) peer->setUrl(url);
  return SmartPtr<Query>();
}

void Window::onUrlChanged(const String& url) {}

void Window::setThreshold(double value) {}

void Window::setPersistence(double value) {}

String Window::showFileChooser(const String& title, const String& wildcard) {
  return peer ? peer->showFileChooser(title, wildcard) : String();
}

String Window::showFileChooserSave(const String& title, const String& wildcard) {
  return peer ? peer->showFileChooserSave(title, wildcard) : String();
}

}  // namespace PelyxCpp
