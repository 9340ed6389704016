// The viewer's input: mouse events turned into gestures (drag, tap, and pinch or rotate with a
// virtual second finger), the gestures that move the selection or pick a query, the keys, the
// help text and the queries' statistics.
#include <stdio.h>

#include <cmath>

#include "pelyx_viewer.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/gui/pelyx_gesture.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"

namespace PelyxCpp {

namespace {

// Turns raw mouse and key events into changes of the camera, the selection and the queries. Each
// press, move and release first updates the slots in mouse and goes to the camera, then becomes a
// gesture for onGesture, which tries the manipulator, then taps on queries, and leaves the rest to
// the camera. The handlers share the slots' stored positions, so a move or a release relies on the
// press before it. With a modifier held, the left button also drives the finger slot, which gives
// one mouse the two points of a pinch or a rotation.
const int kLeft = 1, kFinger = 2, kRight = 3;  // mouse slots; the middle button's is the finger
// The virtual finger's press, from the mouse's.
const int kFingerDx = 100, kFingerDy = -100;
// A left release this close to its press, and this soon after it, is a tap.
const double kTapPixels = 5;
// The time limit is inclusive and the distance limit is not: a release 149 ms after the press can
// be a tap, but one exactly 5 pixels away cannot.
const int64_t kTapMsec = 149;

const char* const kDashes = "-------------------------------------------";

bool Held(int modifiers, int key) {
  return (modifiers & key) != 0;
}

// Gestures number the buttons differently from the slots: left is 1 and any other becomes 2, so
// onGesture can't tell a middle drag from a right one.
Gesture Drag(Gesture::GestureState state, int button) {
  Gesture drag(Gesture::Drag, state);
  drag.dragButton = button == kLeft ? 1 : 2;
  return drag;
}

}  // namespace

// Moves the finger from its own press by the mouse's travel since its press: mirrored without
// Shift, so both points spread or close about a fixed centre, and in parallel with Shift. For a
// mouse press at (200, 300) the finger starts at (300, 200); with the mouse at (190, 310) it is at
// (310, 190), or at (290, 210) with Shift.
Point Viewer::virtualFinger(int x, int y, int modifiers) const {
  const double s = Held(modifiers, Keyboard::Shift) ? 1 : -1;
  const Point& mousePress = mouse.pressPosition[kLeft];
  const Point& fingerPress = mouse.pressPosition[kFinger];
  // Whole numbers, so the callers' casts to int lose nothing.
  return Point(std::trunc(s * (x - mousePress.x) + fingerPress.x),
               std::trunc(s * (y - mousePress.y) + fingerPress.y), 0);
}

// The camera can hear of one press twice: here as the raw event, and again from onGesture if
// nothing else takes the gesture.
void Viewer::onMouseDown(Widget* widget, int button, int x, int y) {
  mouse.onMouseDown(button, x, y);
  if (camera->onMouseDown(widget, button, x, y)) onCameraChanged();
  postRedisplay(true);

  const int modifiers = Keyboard::getModifiers();
  if (button == kLeft && modifiers != 0) {
    // A press at (200, 300) puts the finger at (300, 200) and the centre at (250, 250).
    const int fx = x + kFingerDx, fy = y + kFingerDy;
    mouse.onMouseDown(kFinger, fx, fy);
    camera->onMouseDown(widget, kFinger, fx, fy);
    const Point centre((x + fx) / 2.0, (y + fy) / 2.0, 0);
    // Control wins when Alt is held too. Shift alone presses the finger but starts no gesture.
    if (Held(modifiers, Keyboard::Control)) {
      Gesture pinch(Gesture::Pinch, Gesture::Begin);
      pinch.pinchCenter = centre;
      pinch.pinchScale = 1;
      onGesture(widget, pinch);
    } else if (Held(modifiers, Keyboard::Alt)) {
      Gesture rotate(Gesture::Rotate, Gesture::Begin);
      rotate.rotateCenter = centre;
      onGesture(widget, rotate);
    }
    return;
  }
  Gesture drag = Drag(Gesture::Begin, button);
  drag.dragPosition = Point(x, y, 0);
  onGesture(widget, drag);
}

void Viewer::onMouseMove(Widget* widget, int button, int x, int y) {
  const Point at(x, y, 0);
  // Guards the slot arrays against other button numbers. The old position is saved before it is
  // overwritten, because pinch, rotation and drag are all measured from it.
  if (button >= 0 && button < Mouse::NumberOfButtons) {
    mouse.previousPosition[button] = mouse.currentPosition[button];
    mouse.currentPosition[button] = at;
  }
  // A right-button move is kept from the camera here and reaches it only as a drag gesture.
  if (button != kRight && camera->onMouseMove(widget, button, x, y)) onCameraChanged();
  if (button == 0) return;

  const int modifiers = Keyboard::getModifiers();
  if (button == kLeft && modifiers != 0) {
    const Point finger = virtualFinger(x, y, modifiers);
    mouse.previousPosition[kFinger] = mouse.currentPosition[kFinger];
    mouse.currentPosition[kFinger] = finger;
    camera->onMouseMove(widget, kFinger, (int)finger.x, (int)finger.y);
    // Taken from the presses, not from the current points, so the centre stays put while the
    // gesture goes on.
    const Point centre = (mouse.pressPosition[kLeft] + mouse.pressPosition[kFinger]) / 2;
    const Point& mouseBefore = mouse.previousPosition[kLeft];
    const Point& fingerBefore = mouse.previousPosition[kFinger];
    if (Held(modifiers, Keyboard::Control)) {
      // A scale from, or to, fingers on one point would reach the camera as 0 or infinity.
      const double before = (mouseBefore - fingerBefore).length();
      const double now = (at - finger).length();
      if (before == 0 || now == 0) return;
      Gesture pinch(Gesture::Pinch, Gesture::Move);
      pinch.pinchCenter = centre;
      // Relative to the last move, not to the press: a distance that grows from 100 to 110 pixels
      // gives 1.1.
      pinch.pinchScale = now / before;
      onGesture(widget, pinch);
    } else if (Held(modifiers, Keyboard::Alt)) {
      Gesture rotate(Gesture::Rotate, Gesture::Move);
      rotate.rotateCenter = centre;
      // The turn since the last move, in radians: the mouse's direction from the centre now, less
      // its direction then. The finger's own position plays no part.
      rotate.rotateAngle = std::atan2(y - centre.y, x - centre.x) -
                           std::atan2(mouseBefore.y - centre.y, mouseBefore.x - centre.x);
      onGesture(widget, rotate);
    }
    return;
  }
  Gesture drag = Drag(Gesture::Move, button);
  drag.dragPosition = at;
  if (button >= 0 && button < Mouse::NumberOfButtons)
    drag.dragDelta = at - mouse.previousPosition[button];
  onGesture(widget, drag);
}

void Viewer::onMouseUp(Widget* widget, int button, int x, int y) {
  mouse.onMouseUp(button, x, y);
  if (camera->onMouseUp(widget, button, x, y)) onCameraChanged();
  postRedisplay(true);
  // Only the left button can have a finger beside it or make a tap, so the others end their drag
  // and are done.
  if (button != kLeft) {
    onGesture(widget, Drag(Gesture::End, button));
    return;
  }

  const int modifiers = Keyboard::getModifiers();
  if (modifiers != 0) {
    const Point finger = virtualFinger(x, y, modifiers);
    mouse.onMouseUp(kFinger, (int)finger.x, (int)finger.y);
    camera->onMouseUp(widget, kFinger, (int)finger.x, (int)finger.y);
    if (Held(modifiers, Keyboard::Control))
      onGesture(widget, Gesture(Gesture::Pinch, Gesture::End));
    else if (Held(modifiers, Keyboard::Alt))
      onGesture(widget, Gesture(Gesture::Rotate, Gesture::End));
  } else {
    onGesture(widget, Drag(Gesture::End, kLeft));
  }

  // Runs after the End gesture, so a quick plain click is a drag's Begin and End first and a tap
  // second. It also runs with modifiers held, which lets a Shift-click reach the selection code in
  // onGesture. A negative time is no tap.
  const double moved = (mouse.pressPosition[kLeft] - mouse.releasePosition[kLeft]).length();
  const int64_t held = mouse.releaseTime[kLeft] - mouse.pressTime[kLeft];
  if (moved < kTapPixels && held >= 0 && held <= kTapMsec) {
    Gesture tap(Gesture::Tap, Gesture::End);
    tap.tapPosition = mouse.releasePosition[kLeft];
    tap.tapCount = 1;
    onGesture(widget, tap);
  }
}

void Viewer::onMouseWheel(Widget* widget, double delta, int x, int y) {
  if (camera->onMouseWheel(widget, delta, x, y)) onCameraChanged();
}

// Offers the gesture to one taker after another; a return means it was taken and the camera
// doesn't get it.
void Viewer::onGesture(Widget* widget, const Gesture& gesture) {
  const int previous = activeGesture;
  // 0 stands for no gesture under way. A tap comes with the state End, so it never becomes the
  // active one.
  activeGesture = gesture.state == Gesture::End ? 0 : gesture.type;
  if (previous != 0 || activeGesture != 0) postRedisplay(true);

  const bool leftDrag = gesture.type == Gesture::Drag && gesture.dragButton == 1;
  // Begin may try the handle, but Move and End need manipulator.dragging. A drag that started off
  // the handle therefore stays the camera's to its end, even if it crosses the handle later.
  if (leftDrag && !selection.empty() &&
      (gesture.state == Gesture::Begin || manipulator.dragging)) {
    const Ray ray = camera->getRay(gesture.dragPosition);
    switch (gesture.state) {
      case Gesture::Begin:
        manipulator.onMouse(0, ray);
        if (!manipulator.dragging) break;  // not on the handle: the camera's drag
        postRedisplay(true);
        return;
      case Gesture::Move:
        manipulator.onMouse(1, ray);
        applyManipulator();
        return;
      case Gesture::End:
        // applyManipulator isn't called here, so the queries keep the positions of the last Move.
        manipulator.onMouse(2, ray);
        postRedisplay(true);
        return;
    }
  }

  if (gesture.type == Gesture::Tap) {
    // In an ortho view a tap is swallowed: it picks nothing and doesn't reach the camera.
    if (isOrtho()) return;
    const SmartPtr<Query> picked = getPick(camera->getRay(gesture.tapPosition));
    const bool shift = Held(Keyboard::getModifiers(), Keyboard::Shift);
    if (!picked) {
      if (!shift) selectNone();
    } else if (shift && volumes.size() == 1) {
      // A toggle: erase gives 0 when the query wasn't selected, and then it is added. With several
      // volumes Shift is ignored for a picked query, and the cases below apply.
      if (!selection.erase(picked)) selection.insert(picked);
      onSelectionChanged();
    } else if (selection.count(picked)) {
      // Another tap on a selected query steps through the three operations, 0, 1, 2 and back to 0,
      // and keeps the selection.
      manipulator.setOperation((Manipulator::Operation)((manipulator.operation + 1) % 3));
      postRedisplay(true);
    } else {
      selectNone();
      selection.insert(picked);
      onSelectionChanged();
    }
    return;
  }

  if (camera->onGesture(widget, gesture)) onCameraChanged();
}

// Writes the manipulator's matrix into the selected queries and restarts them. The matrix has two
// meanings: for one query it is the whole placement in the world, for several it is the change
// since the last call, applied on top of each query's own world matrix.
void Viewer::applyManipulator() {
  if (selection.size() == 1) {
    Query& query = **selection.begin();
    // Read the product from the right: world placement, then the global transform undone, then
    // physical to logic coordinates, in which params.position is kept.
    const Volume& volume = *query.volume;
    query.params.position =
        volume.physical_to_logic * volume.inverse_global_transform * manipulatorMatrix;
  } else {
    for (const SmartPtr<Query>& query : selection) {
      const Volume& volume = *query->volume;
      query->params.position = volume.physical_to_logic * volume.inverse_global_transform *
                               manipulatorMatrix * worldMatrix(*query);
    }
    // The change is now part of each position; without this reset the next move would apply it
    // again.
    manipulatorMatrix = Matrix();
  }
  for (const SmartPtr<Query>& query : selection) restart(query);
  postRedisplay(true);
}

// The camera has the first say: a key that it takes doesn't reach the switch.
void Viewer::onKeyPress(Widget* widget, int key) {
  if (camera->onKeyPress(widget, key)) {
    onCameraChanged();
    return;
  }
  const bool shift = Held(Keyboard::getModifiers(), Keyboard::Shift);
  switch (key) {
    case 9:
      if (isOrtho()) break;
      if (shift)
        selectPrev();
      else
        selectNext();
      break;
    case 10:
    case 13:
      selectNone();
      break;
    case ' ':
      if (shift)
        prevTimestep();
      else
        nextTimestep();
      break;
    case '1':
    case '2':
    case '3': {
      const SmartPtr<Query> first = getFirstSelectedQuery();
      // Keys 1 to 3 become 0 to 2. Nothing happens unless the first selected query is a slice.
      if (first && first->params.type == QueryParams::SliceType) first->setSlicer(key - '1');
      break;
    }
    // The only letter that works in both cases: S and X must be capitals, r and v small.
    case 'h':
    case 'H':
      printHelp();
      break;
    case 'S':
      printStatistics();
      break;
    case 'X':
      camera->guessPosition(bounds, -1);
      onCameraChanged();
      break;
    case 'r':
      refreshData();
      postRedisplay(true);
      break;
    case 'v':
      addVolumeRender(currentVolume, 0.5);
      postRedisplay(true);
      break;
  }
}

bool Viewer::printHelp() {
  const String slashes(60, '/');
  printf("HELP:\n%s\n", slashes.c_str());
  puts("  [esc]              close the viewer");
  puts("  [mouse left click] select iso/vr/slice (SHIFT allow multiple selection)");
  puts("  [tab/shift-tab]    select next/previous item");
  puts("  [return]           deselect all");
  puts("  r                  refresh data");
  puts("  v                  add a VR");
  puts("  1 2 3              change slice orientation, or scene viewpoint");
  puts("  [SPACE]            forward in time (+SHIFT rewind)");
  puts("  X                  reset view");
  printf("%s\n\n", slashes.c_str());
  // Flushed so that this text comes out before the camera's, even if that is written some other
  // way.
  fflush(stdout);
  camera->printHelp();
  return true;
}

void Viewer::printStatistics() {
  // A query thread may be reading through its access (and so through a cache that several
  // chains share): all of them are waited for, none is stopped, which would end its refinement.
  for (const SmartPtr<Query>& query : queries) {
    query->status.wait(QueryStatus::Idle, "Viewer");
    if (!pipEnabled) continue;
    if (SmartPtr<Query> twin = twinOf(query)) twin->status.wait(QueryStatus::Idle, "Viewer");
  }
  const int n = (int)queries.size();
  // A second loop, because printing one query's access while a later query still runs could read a
  // cache that the later one is using.
  for (int i = 0; i < n; i++) {
    PelyxCppLog("QUERY", "INFO", "%s", kDashes);
    PelyxCppLog("QUERY", "INFO", "Query %d/%d statistics", i + 1, n);
    if (queries[i]->access)
      queries[i]->access->print();
    else
      PelyxCppLog("QUERY", "INFO", "pure remote query");
    PelyxCppLog("QUERY", "INFO", "%s", kDashes);
  }
}

}  // namespace PelyxCpp
