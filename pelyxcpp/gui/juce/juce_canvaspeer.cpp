// The canvas peer and Canvas::createPeer.
#include "juce_canvaspeer.h"

#include <condition_variable>
#include <mutex>

#include "juce_inputrules.h"
#include "pelyxcpp/core/pelyx_application.h"

using PelyxCpp::Canvas;
using PelyxCpp::CanvasPeer;
using PelyxCpp::EventListener;

// A bind's job on the context's thread: it releases the context there, tells bind that it waits,
// and waits until unbind lets it go. While it waits, that thread does nothing with the context.
struct JuceCanvasPeer::Handoff {
  // Guards both flags below. The one condition variable serves both directions, so each side waits
  // with a test of its own flag.
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool letGo = false;
};

JuceCanvasPeer::JuceCanvasPeer(Canvas* owner, int colourBits, int alphaBits, int depthBits)
    : owner(owner), contextMade(false), renderAfterBind(false), self(this) {
  PelyxCppLog("JUCE", "INFO", "Creating canvas...");
  // The format, the renderer and the two switches are set before attachTo, which starts the making
  // of the context; the pixel format may not be changed on an attached context.
  context.setPixelFormat(juce::OpenGLPixelFormat(colourBits, alphaBits, depthBits, 0));
  context.setRenderer(this);
  context.setComponentPaintingEnabled(false);
  context.setContinuousRepainting(false);
  setWantsKeyboardFocus(true);
  context.attachTo(*this);
  PelyxCppLog("JUCE", "INFO", "Creation of canvas done");
}

JuceCanvasPeer::~JuceCanvasPeer() {
  PelyxCppLog("JUCE", "INFO", "Destroying canvas...");
  // Must come before detach, which waits for the context's thread to finish. A thread still held
  // by a bind would never finish, and both would hang.
  unbind();
  context.detach();
  if (owner) owner->peer = nullptr;
  PelyxCppLog("JUCE", "INFO", "Canvas destroyed");
}

void JuceCanvasPeer::setOwner(Canvas* newOwner) {
  owner = newOwner;
}

void JuceCanvasPeer::bind() {
  // Binds do not nest: a second one does nothing, and the first unbind releases the context.
  // Without a made context the job below might never run, and the wait for it would block the
  // message thread.
  if (!owner || bound || !contextMade) return;
  // Shared by the job and by bound: unbind drops its reference while the job may still be waking
  // up and using the mutex.
  std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();
  context.executeOnGLThread(
      [this, handoff](juce::OpenGLContext& glContext) {
        // A GL context can be current on one thread at a time, so it is released before waiting is
        // reported.
        juce::OpenGLContext::deactivateCurrentContext();
        std::unique_lock<std::mutex> lock(handoff->mutex);
        handoff->waiting = true;
        handoff->changed.notify_all();
        // The test covers spurious wake-ups and a letGo set before the wait begins.
        handoff->changed.wait(lock, [&] { return handoff->letGo; });
        lock.unlock();
        // The render that follows this job expects the context current here.
        glContext.makeActive();
        renderAfterBind = true;
      },
      false);
  // The job was queued without blocking, because it ends only after unbind and waiting for its end
  // here would deadlock. What is awaited is just its report that the context is free.
  std::unique_lock<std::mutex> lock(handoff->mutex);
  handoff->changed.wait(lock, [&] { return handoff->waiting; });
  context.makeActive();
  bound = handoff;
}

void JuceCanvasPeer::swapBuffers() {
  // Outside bind the context's thread may be drawing.
  if (owner && bound) context.swapBuffers();
}

void JuceCanvasPeer::unbind() {
  if (!bound) return;
  // Released here before the other thread is let go, since that thread makes the context current
  // as soon as it wakes.
  juce::OpenGLContext::deactivateCurrentContext();
  {
    std::lock_guard<std::mutex> lock(bound->mutex);
    // Set under the mutex, so the change cannot fall between the waiting thread's test and its
    // sleep and be missed.
    bound->letGo = true;
  }
  bound->changed.notify_all();
  bound.reset();
}

int JuceCanvasPeer::getWidth() {
  return juce::Component::getWidth();
}

int JuceCanvasPeer::getHeight() {
  return juce::Component::getHeight();
}

void* JuceCanvasPeer::getNative() {
  // JuceWindowPeer::setCentralWidget casts the void pointer back to juce::Component, so the type
  // given here must be the same.
  return static_cast<juce::Component*>(this);
}

void JuceCanvasPeer::newOpenGLContextCreated() {
  // Set before posting, so that the bind in the posted call finds the context made.
  contextMade = true;
  post([](JuceCanvasPeer& peer) {
    EventListener* listener = peer.listener();
    if (!listener) return;
    peer.bind();
    listener->onInitialize(peer.owner);
    peer.unbind();
  });
}

void JuceCanvasPeer::renderOpenGL() {
  // Skips one render per bind job. Without this, a listener that binds in onPaint would cause a
  // render, that render another onPaint, and so on without end. The flag is written and read on
  // the context's thread alone, so it needs no lock.
  if (renderAfterBind) {
    renderAfterBind = false;
    return;
  }
  post([](JuceCanvasPeer& peer) {
    if (EventListener* listener = peer.listener()) listener->onPaint(peer.owner);
  });
}

void JuceCanvasPeer::openGLContextClosing() {
  contextMade = false;
}

void JuceCanvasPeer::resized() {
  if (EventListener* listener = this->listener()) listener->onResize(owner, getWidth(), getHeight());
}

void JuceCanvasPeer::mouseMove(const juce::MouseEvent& event) {
  // Button 0 marks a move with nothing held; mouseDrag reports through the same onMouseMove with
  // the held button's number.
  if (EventListener* listener = this->listener())
    listener->onMouseMove(owner, 0, event.x, listenerY(event));
}

void JuceCanvasPeer::mouseDown(const juce::MouseEvent& event) {
  const int button = buttonOf(event);
  EventListener* listener = this->listener();
  if (listener && button) listener->onMouseDown(owner, button, event.x, listenerY(event));
}

void JuceCanvasPeer::mouseDrag(const juce::MouseEvent& event) {
  const int button = buttonOf(event);
  EventListener* listener = this->listener();
  if (listener && button) listener->onMouseMove(owner, button, event.x, listenerY(event));
}

void JuceCanvasPeer::mouseUp(const juce::MouseEvent& event) {
  const int button = buttonOf(event);
  EventListener* listener = this->listener();
  if (listener && button) listener->onMouseUp(owner, button, event.x, listenerY(event));
}

void JuceCanvasPeer::mouseWheelMove(const juce::MouseEvent& event,
                                    const juce::MouseWheelDetails& wheel) {
  const int delta = ListenerWheelDelta(wheel.deltaY);
  EventListener* listener = this->listener();
  if (listener && delta) listener->onMouseWheel(owner, delta, event.x, listenerY(event));
}

bool JuceCanvasPeer::keyPressed(const juce::KeyPress& key) {
  EventListener* listener = this->listener();
  // False lets the toolkit offer the key to other components.
  if (!listener) return false;
  listener->onKeyPress(owner, ListenerKey(key.getKeyCode(), key.getModifiers().isShiftDown()));
  return true;
}

EventListener* JuceCanvasPeer::listener() const {
  return owner ? owner->listener : nullptr;
}

int JuceCanvasPeer::buttonOf(const juce::MouseEvent& event) {
  // A release carries the buttons held before it.
  return ListenerButton(event.mods.isLeftButtonDown(), event.mods.isMiddleButtonDown(),
                        event.mods.isRightButtonDown());
}

int JuceCanvasPeer::listenerY(const juce::MouseEvent& event) const {
  return ListenerY(juce::Component::getHeight(), event.y);
}

void JuceCanvasPeer::post(std::function<void(JuceCanvasPeer&)> call) {
  // The job holds a copy of the safe pointer, not this: if the peer is deleted before the message
  // is handled, the pointer reads null and the call is dropped.
  juce::MessageManager::callAsync([target = self, call] {
    if (JuceCanvasPeer* peer = target.getComponent()) call(*peer);
  });
}

CanvasPeer* Canvas::createPeer(Canvas* owner) {
  return new JuceCanvasPeer(owner, 8, 8, 16);
}
