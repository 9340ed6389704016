// The toolkit's timer behind a Timer.
#ifndef PELYXCPP_JUCE_TIMERPEER_H
#define PELYXCPP_JUCE_TIMERPEER_H

#include <juce_events/juce_events.h>

#include "pelyxcpp/gui/pelyx_timer.h"

// Made stopped by Timer::createPeer; its ticks come on the message thread.
class JuceTimerPeer : public juce::Timer, public PelyxCpp::TimerPeer {
 public:
  explicit JuceTimerPeer(PelyxCpp::Timer* owner);
  // Stops the timer and clears the owner's peer.
  ~JuceTimerPeer() override;

  void setOwner(PelyxCpp::Timer* owner) override;
  void start(int ms) override;
  void stop() override;
  // 0 while stopped.
  int getInterval() override;
  // The juce::Timer.
  void* getNative() override;

  // The owner's listener's onTimer, with an owner whose listener is set.
  void timerCallback() override;

 private:
  PelyxCpp::Timer* owner;
};

#endif
