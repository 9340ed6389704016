/*
 * Runs a toolkit timer through an owned peer, detached before deletion so that its destructor no
 * longer reaches this timer.
 */
#include "pelyx_timer.h"

namespace PelyxCpp {

Timer::Timer(EventListener* listener) : listener(listener), peer(createPeer(this)) {}

Timer::~Timer() {
  if (!peer) return;
  peer->setOwner(nullptr);
  delete peer;
}

void Timer::start(int ms) {
  if (peer) peer->start(ms);
}

void Timer::stop() {
  if (peer) peer->stop();
}

int Timer::getInterval() {
  return peer ? peer->getInterval() : 0;
}

}  // namespace PelyxCpp
