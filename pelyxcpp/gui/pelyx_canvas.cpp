/*
 * Answers size queries from the toolkit peer and leaves that peer alive at destruction, since the
 * window peer owns the placed component.
 */
#include "pelyx_canvas.h"

namespace PelyxCpp {

Canvas::Canvas(EventListener* listener) : peer(createPeer(this)) {
  this->listener = listener;
}

Canvas::~Canvas() {
  if (peer) peer->setOwner(nullptr);
}

int Canvas::getWidth() {
  return peer ? peer->getWidth() : 0;
}

int Canvas::getHeight() {
  return peer ? peer->getHeight() : 0;
}

}  // namespace PelyxCpp
