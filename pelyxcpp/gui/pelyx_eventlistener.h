// The receiver of a widget's input, paint and timer events, and the widget base they come from.
#ifndef PELYXCPP_EVENTLISTENER_H
#define PELYXCPP_EVENTLISTENER_H

namespace PelyxCpp {

class Gesture;
class Timer;
class Widget;

// Every handler does nothing by default. Events come on the GUI thread. Buttons are 1 left,
// 2 middle, 3 right, 0 for a move without a button; positions are canvas pixels, x from the
// left edge, y from the bottom edge.
class EventListener {
 public:
  virtual ~EventListener() {}
  // A timer whose listener this is fired.
  virtual void onTimer(Timer* timer) {}
  // The canvas's GL context has been created.
  virtual void onInitialize(Widget* widget) {}
  virtual void onPaint(Widget* widget) {}
  // The canvas's new size in pixels.
  virtual void onResize(Widget* widget, int width, int height) {}
  // key: the toolkit's key code, lower-cased unless Shift is held.
  virtual void onKeyPress(Widget* widget, int key) {}
  virtual void onMouseDown(Widget* widget, int button, int x, int y) {}
  virtual void onMouseUp(Widget* widget, int button, int x, int y) {}
  virtual void onMouseMove(Widget* widget, int button, int x, int y) {}
  // delta: +1 or -1.
  virtual void onMouseWheel(Widget* widget, double delta, int x, int y) {}
  // Sent by the viewer to itself; no peer sends gestures.
  virtual void onGesture(Widget* widget, const Gesture& gesture) {}
};

// Base of windows and canvases: the events of a widget go to its listener, which it does not own.
class Widget {
 public:
  EventListener* listener;

  Widget() : listener(nullptr) {}
  virtual ~Widget() {}
};

}  // namespace PelyxCpp

#endif
