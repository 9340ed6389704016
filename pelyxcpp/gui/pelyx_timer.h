// A periodic timer whose ticks go to a listener's onTimer, and the toolkit peer that runs it.
#ifndef PELYXCPP_TIMER_H
#define PELYXCPP_TIMER_H

namespace PelyxCpp {

class EventListener;
class Timer;

// The toolkit side of a Timer, made stopped by Timer::createPeer. When destroyed it stops its
// timer and clears its owner's peer.
class TimerPeer {
 public:
  virtual ~TimerPeer() {}
  // The timer whose listener receives onTimer; null stops the calls.
  virtual void setOwner(Timer* owner) = 0;
  // Starts or restarts callbacks every ms milliseconds on the GUI thread.
  virtual void start(int ms) = 0;
  virtual void stop() = 0;
  // The current period in milliseconds.
  virtual int getInterval() = 0;
  // The toolkit timer.
  virtual void* getNative() = 0;
};

// Owns its peer; does not run until start. Each operation forwards to the peer and does nothing
// (or answers 0) without one.
class Timer {
 public:
  EventListener* listener;  // not owned
  TimerPeer* peer;          // cleared by a peer that is destroyed first

  // Stores listener, then takes the peer of createPeer(this).
  explicit Timer(EventListener* listener);
  // Detaches the peer (setOwner(null)), then destroys it.
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  virtual void start(int ms);
  virtual void stop();
  virtual int getInterval();

  // Defined by the toolkit binding: a stopped timer.
  static TimerPeer* createPeer(Timer* owner);
};

}  // namespace PelyxCpp

#endif
