// The OpenGL drawing surface of a window, and the toolkit peer behind it.
#ifndef PELYXCPP_CANVAS_H
#define PELYXCPP_CANVAS_H

#include "pelyx_eventlistener.h"

namespace PelyxCpp {

class Canvas;

// The toolkit side of a Canvas, made by Canvas::createPeer. Its native component belongs to the
// window peer once placed as a central widget; when destroyed it clears its owner's peer.
class CanvasPeer {
 public:
  virtual ~CanvasPeer() {}
  // The canvas whose listener receives the events; null stops all forwarding.
  virtual void setOwner(Canvas* owner) = 0;
  // Takes the surface's context lock and makes its GL context current; all GL work happens
  // between bind and unbind.
  virtual void bind() = 0;
  // Presents the drawn frame.
  virtual void swapBuffers() = 0;
  // Releases the lock that bind took.
  virtual void unbind() = 0;
  // The surface's size in pixels.
  virtual int getWidth() = 0;
  virtual int getHeight() = 0;
  // The toolkit component that WindowPeer::setCentralWidget places.
  virtual void* getNative() = 0;
};

// Does not own its peer: its destructor only detaches it.
class Canvas : public Widget {
 public:
  CanvasPeer* peer;  // cleared by a peer that is destroyed first

  // Takes the peer of createPeer(this) before storing listener, so the peer sees no listener
  // while it is made.
  explicit Canvas(EventListener* listener);
  // Detaches the peer (setOwner(null)).
  ~Canvas() override;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // The peer's size in pixels; 0 without a peer.
  virtual int getWidth();
  virtual int getHeight();

  // Defined by the toolkit binding: an OpenGL surface.
  static CanvasPeer* createPeer(Canvas* owner);
};

}  // namespace PelyxCpp

#endif
