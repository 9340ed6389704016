// The toolkit's OpenGL component behind a Canvas.
#ifndef PELYXCPP_JUCE_CANVASPEER_H
#define PELYXCPP_JUCE_CANVASPEER_H

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>
#include <memory>

#include "pelyxcpp/gui/pelyx_canvas.h"

// A component drawn by its own GL context (the default compatibility profile, double-buffered,
// no stencil), made by Canvas::createPeer and owned by the window peer that places it. The
// context calls back on its own thread; every listener call runs on the message thread, and only
// while the peer has an owner whose listener is set. The context's own renders draw nothing: the
// listener draws between bind and unbind on its own schedule.
class JuceCanvasPeer : public juce::Component,
                       public juce::OpenGLRenderer,
                       public PelyxCpp::CanvasPeer {
 public:
  // Logs "Creating canvas..." and "Creation of canvas done"; the pixel format has these bits
  // per colour channel, of alpha and of depth.
  JuceCanvasPeer(PelyxCpp::Canvas* owner, int colourBits, int alphaBits, int depthBits);
  // Logs "Destroying canvas...", closes the context, clears the owner's peer, logs
  // "Canvas destroyed".
  ~JuceCanvasPeer() override;

  void setOwner(PelyxCpp::Canvas* owner) override;
  // With an owner and a made context: shuts the context's thread out and makes the context
  // current on the calling (message) thread until unbind. While the context is not made yet or
  // is closing, returns at once with nothing current.
  void bind() override;
  // With an owner, between bind and unbind: presents the back buffer (outside them the
  // context's thread may be drawing, and nothing happens).
  void swapBuffers() override;
  // Releases what bind took; nothing when bind took nothing.
  void unbind() override;
  int getWidth() override;
  int getHeight() override;
  // This peer as the juce::Component that the window places.
  void* getNative() override;

  // The context's callbacks, on its thread: creation posts onInitialize (run between bind and
  // unbind), a render that the toolkit asked for posts onPaint. Each bind's job is followed by
  // a render of the toolkit's own (which then swaps the buffers once more): that one is not a
  // paint.
  void newOpenGLContextCreated() override;
  void renderOpenGL() override;
  void openGLContextClosing() override;

  void resized() override;
  void mouseMove(const juce::MouseEvent& event) override;
  void mouseDown(const juce::MouseEvent& event) override;
  void mouseDrag(const juce::MouseEvent& event) override;
  void mouseUp(const juce::MouseEvent& event) override;
  void mouseWheelMove(const juce::MouseEvent& event,
                      const juce::MouseWheelDetails& wheel) override;
  // True (used) when a listener got the key.
  bool keyPressed(const juce::KeyPress& key) override;

 private:
  struct Handoff;

  PelyxCpp::EventListener* listener() const;
  // The button of the event, 0 for none of left, middle and right.
  static int buttonOf(const juce::MouseEvent& event);
  int listenerY(const juce::MouseEvent& event) const;
  // Runs call on the message thread later, while this peer still exists.
  void post(std::function<void(JuceCanvasPeer&)> call);

  PelyxCpp::Canvas* owner;
  juce::OpenGLContext context;
  // Between newOpenGLContextCreated and openGLContextClosing.
  std::atomic<bool> contextMade;
  // The job of the current bind; null while unbound.
  std::shared_ptr<Handoff> bound;
  // Set on the context's thread by a bind's job: the render that follows it is this peer's own.
  bool renderAfterBind;
  // For posted calls, made on the message thread.
  juce::Component::SafePointer<JuceCanvasPeer> self;
};

#endif
