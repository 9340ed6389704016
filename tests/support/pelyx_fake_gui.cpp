/*
 * Stands in for the GUI toolkit so that tests can check which calls reach it, in what order and
 * with what arguments. The three factories build fake peers, and both sides format their calls
 * through one helper that appends to a static list, so calls on different objects share a single
 * timeline. Queries answer from public members or static settings that a test fills in beforehand.
 * Because the list and settings are static, they outlive each peer and carry over between cases
 * until reset. The keyboard and application functions answer without recording.
 */
#include "pelyx_fake_gui.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"

using namespace PelyxCpp;

std::vector<std::string> FakeGui::calls;
bool FakeGui::nullPeers = false;
int FakeGui::modifiers = 0;

// Touches the static state only: peers still alive keep their own answers, and destroying one
// after the reset adds its record to the fresh list.
void FakeGui::reset() {
  calls.clear();
  nullPeers = false;
  modifiers = 0;
}

std::string FakeGui::pointerText(const void* pointer) {
  // Null gets a fixed word because the text a stream gives a null pointer depends on the library.
  if (!pointer) return "null";
  std::ostringstream text;
  text << pointer;
  return text.str();
}

namespace {

// "name(a, b, ...)" of the arguments streamed in order.
template <class... Args>
void Record(const char* name, const Args&... args) {
  std::ostringstream call;
  call << name << "(";
  // Starts empty and becomes a comma after the first argument, so ("f", 1, 2) gives "f(1, 2)".
  // With no arguments the fold expands to nothing and the variable goes unread, hence the
  // attribute.
  [[maybe_unused]] const char* separator = "";
  ((call << separator << args, separator = ", "), ...);
  call << ")";
  FakeGui::calls.push_back(call.str());
}

}  // namespace

FakeWindowPeer::~FakeWindowPeer() {
  Record("window.~peer");
  // Unlinks the owner so that it keeps no dangling pointer to this peer. A null owner is skipped,
  // so a peer detached through setOwner(nullptr) can outlive its window.
  if (owner) owner->peer = nullptr;
}

void FakeWindowPeer::setOwner(Window* newOwner) {
  Record("window.setOwner", FakeGui::pointerText(newOwner));
  // Changes this side of the link only; the peer pointers of the old and new owner stay as they
  // were.
  owner = newOwner;
}

void FakeWindowPeer::setCentralWidget(Canvas* canvas) {
  Record("window.setCentralWidget", FakeGui::pointerText(canvas));
}

void FakeWindowPeer::populateMenu() {
  Record("window.populateMenu");
}

void FakeWindowPeer::addPreferiteUrl(const String& newUrl) {
  Record("window.addPreferiteUrl", newUrl);
}

void FakeWindowPeer::setUrl(const String& newUrl) {
  Record("window.setUrl", newUrl);
}

String FakeWindowPeer::getUrl() {
  Record("window.getUrl");
  return url;
}

void FakeWindowPeer::close() {
  Record("window.close");
}

String FakeWindowPeer::showFileChooser(const String& title, const String& wildcard) {
  Record("window.showFileChooser", title, wildcard);
  // Answers at once with the preset path; title and wildcard affect only the record.
  return openPath;
}

String FakeWindowPeer::showFileChooserSave(const String& title, const String& wildcard) {
  Record("window.showFileChooserSave", title, wildcard);
  return savePath;
}

void FakeWindowPeer::showMessage(const String& title, const String& message) {
  Record("window.showMessage", title, message);
}

void* FakeWindowPeer::getNative() {
  Record("window.getNative");
  return nullptr;
}

void FakeWindowPeer::showThresholdSlider(bool visible) {
  Record("window.showThresholdSlider", visible);
}

void FakeWindowPeer::enableThresholdSlider(bool enabled, double min, double max, double step,
                                           double value) {
  // Flags are streamed as numbers, so (true, 0, 1, 0.5, 0.25) is recorded with the arguments "1,
  // 0, 1, 0.5, 0.25".
  Record("window.enableThresholdSlider", enabled, min, max, step, value);
}

void FakeWindowPeer::showPersistenceSlider(bool visible) {
  Record("window.showPersistenceSlider", visible);
}

void FakeWindowPeer::enablePersistenceSlider(bool enabled, double min, double max, double step,
                                             double value) {
  Record("window.enablePersistenceSlider", enabled, min, max, step, value);
}

FakeCanvasPeer::~FakeCanvasPeer() {
  Record("canvas.~peer");
  if (owner) owner->peer = nullptr;
}

void FakeCanvasPeer::setOwner(Canvas* newOwner) {
  Record("canvas.setOwner", FakeGui::pointerText(newOwner));
  owner = newOwner;
}

void FakeCanvasPeer::bind() {
  Record("canvas.bind");
}

void FakeCanvasPeer::swapBuffers() {
  Record("canvas.swapBuffers");
}

void FakeCanvasPeer::unbind() {
  Record("canvas.unbind");
}

int FakeCanvasPeer::getWidth() {
  Record("canvas.getWidth");
  return width;
}

int FakeCanvasPeer::getHeight() {
  Record("canvas.getHeight");
  return height;
}

void* FakeCanvasPeer::getNative() {
  Record("canvas.getNative");
  return nullptr;
}

FakeTimerPeer::~FakeTimerPeer() {
  Record("timer.~peer");
  if (owner) owner->peer = nullptr;
}

void FakeTimerPeer::setOwner(Timer* newOwner) {
  Record("timer.setOwner", FakeGui::pointerText(newOwner));
  owner = newOwner;
}

void FakeTimerPeer::start(int ms) {
  // Only records: no tick ever fires from here, and ms is not copied to interval, so getInterval
  // keeps answering the preset value.
  Record("timer.start", ms);
}

void FakeTimerPeer::stop() {
  Record("timer.stop");
}

int FakeTimerPeer::getInterval() {
  Record("timer.getInterval");
  return interval;
}

void* FakeTimerPeer::getNative() {
  Record("timer.getNative");
  return nullptr;
}

// The factories record their owner and what the owner holds at that moment.

WindowPeer* Window::createPeer(Window* owner, const String& title, int width, int height) {
  Record("Window::createPeer", FakeGui::pointerText(owner), title, width, height);
  // The call is recorded even when the answer is null. Otherwise the caller receives a heap
  // object, and storing it in the owner is left to that caller.
  return FakeGui::nullPeers ? nullptr : new FakeWindowPeer(owner);
}

CanvasPeer* Canvas::createPeer(Canvas* owner) {
  // The listener text shows whether the owner already had its listener when it asked for the peer.
  Record("Canvas::createPeer", FakeGui::pointerText(owner), "listener " + FakeGui::pointerText(owner->listener));
  return FakeGui::nullPeers ? nullptr : new FakeCanvasPeer(owner);
}

TimerPeer* Timer::createPeer(Timer* owner) {
  Record("Timer::createPeer", FakeGui::pointerText(owner), "listener " + FakeGui::pointerText(owner->listener));
  return FakeGui::nullPeers ? nullptr : new FakeTimerPeer(owner);
}

int Keyboard::getModifiers() {
  return FakeGui::modifiers;
}

ApplicationPeer* Application::createPeer(Application* owner) {
  return nullptr;
}

String Application::getDirectory(int which) {
  if (which != 0) return String();
  // Reads Linux's link to the running executable, so the result does not depend on the working
  // directory: /a/bin/tests gives /a/bin. A link that cannot be read throws.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}
