// The timer peer and Timer::createPeer.
#include "juce_timerpeer.h"

#include "pelyxcpp/gui/pelyx_eventlistener.h"

using PelyxCpp::TimerPeer;
// Inside the peer, Timer names the toolkit's base class: the layer's is written in full.

JuceTimerPeer::JuceTimerPeer(PelyxCpp::Timer* owner) : owner(owner) {}

JuceTimerPeer::~JuceTimerPeer() {
  stopTimer();
  if (owner) owner->peer = nullptr;
}

void JuceTimerPeer::setOwner(PelyxCpp::Timer* newOwner) {
  owner = newOwner;
}

void JuceTimerPeer::start(int ms) {
  startTimer(ms);
}

void JuceTimerPeer::stop() {
  stopTimer();
}

int JuceTimerPeer::getInterval() {
  return getTimerInterval();
}

void* JuceTimerPeer::getNative() {
  return static_cast<juce::Timer*>(this);
}

void JuceTimerPeer::timerCallback() {
  if (owner && owner->listener) owner->listener->onTimer(owner);
}

TimerPeer* PelyxCpp::Timer::createPeer(PelyxCpp::Timer* owner) {
  return new JuceTimerPeer(owner);
}
