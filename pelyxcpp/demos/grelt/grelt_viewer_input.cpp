// The annotation and grid viewer's keys, mouse and taps.
#include "grelt_viewer.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/gui/pelyx_gesture.h"

namespace PelyxCpp {

void GreltViewer::onKeyPress(Widget* widget, int key) {
  // The camera has first claim: a key it takes never reaches the switch, even if this viewer also
  // knows it.
  if (camera->onKeyPress(widget, key)) {
    onCameraChanged();
    return;
  }
  // Each row acts in the mode that was current when the key arrived.
  const int arrived = mode;
  const bool inGrid = arrived == GridEdit || arrived == ColorGrid;
  switch (key) {
    case '\'':
      if (arrived == GridEdit) grid_set_column((int)(gridColumns + 1));
      break;
    case ';':
      // From one column this asks for 0, and from none the unsigned wrap turns into -1;
      // grid_set_column ignores both.
      if (arrived == GridEdit) grid_set_column((int)(gridColumns - 1));
      break;
    case ']':
      if (arrived == GridEdit) grid_set_row((int)(gridRows + 1));
      break;
    case '[':
      if (arrived == GridEdit) grid_set_row((int)(gridRows - 1));
      break;
    // '0' chooses the empty colour, so taps then erase cells.
    case '0': case '1': case '2': case '3': case '4': case '5':
      if (arrived == ColorGrid) currentColor = (unsigned char)(key - '0');
      break;
    case 'a': case 'A':
      executeCommand(7);
      break;
    case 'n': case 'N':
      if (arrived == Annotation) currentPolyline = NoPolyline;
      break;
    case 'c': case 'C':
      executeCommand(9);
      return;
    case 'g': case 'G':
      executeCommand(8);
      return;
    case 'm': case 'M':
      executeCommand(10);
      return;
    case 'h': case 'H':
      printHelp();
      return;
    case 'l': case 'L':
      if (arrived == Annotation) read_lines(annotationFile);
      if (inGrid) {
        // Unsaved colours block the load; saving with "s" clears the flag and lets it through.
        if (gridModified)
          refuseModifiedGrid();
        else
          read_grid(gridFile);
      }
      break;
    case 's': case 'S':
      if (arrived == Annotation) write_lines(annotationFile);
      if (inGrid) write_grid(gridFile);
      break;
    case 'r':
      refreshData();
      break;
    default:
      return;
  }
  postRedisplay(true);
}

void GreltViewer::onMouseDown(Widget* widget, int button, int x, int y) {
  Viewer::onMouseDown(widget, button, x, y);
  if (button == 3) dragAnchor = dataPosition(x, y);
}

void GreltViewer::onMouseUp(Widget* widget, int button, int x, int y) {
  // The finished polyline stays in the list; the next tap merely starts another.
  if (button == 3 && mode == Annotation) currentPolyline = NoPolyline;
  Viewer::onMouseUp(widget, button, x, y);
}

void GreltViewer::onMouseMove(Widget* widget, int button, int x, int y) {
  Viewer::onMouseMove(widget, button, x, y);
  if (button != 3) return;
  const Point p = dataPosition(x, y);
  const double dx = p.x - dragAnchor.x, dy = p.y - dragAnchor.y;
  // Updated in every mode and for a locked grid too, so that a drag which becomes effective later
  // does not jump by the whole distance so far.
  dragAnchor = p;
  if (mode != GridEdit) return;
  if (!gridLocked) {
    // Whole data units only; the fraction of each move is dropped.
    gridX0 += (int)dx;
    // Both bounds of an axis take the same shift, so the cell sizes stay valid: 0 to 99 with dx
    // 2.7 becomes 2 to 101.
    gridX1 += (int)dx;
    gridY0 += (int)dy;
    gridY1 += (int)dy;
  }
  postRedisplay(true);
}

void GreltViewer::onGesture(Widget* widget, const Gesture& gesture) {
  if (gesture.type != Gesture::Tap) {
    Viewer::onGesture(widget, gesture);
    return;
  }
  const Point p = dataPosition(gesture.tapPosition.x, gesture.tapPosition.y);
  PelyxCppLog("GRELT", "INFO", "Tap on point (%f %f)", (float)p.x, p.y);
  switch (mode) {
    case MeasureTool:
      // Runs -1, 0, 1, 0: a third tap starts a new measurement, and its redraw removes the old
      // one, since render_measure needs state 1.
      measureState = (measureState + 1) % 2;
      if (measureState == 0) {
        measureFrom = p;
        measureTo = Point();
        postRedisplay(true);
      } else {
        measureTo = p;
      }
      break;
    case Annotation:
      if (currentPolyline == NoPolyline) {
        polylines.emplace_back();
        // An index rather than a pointer, because adding polylines may move the vector's elements.
        currentPolyline = (int)polylines.size() - 1;
      }
      polylines[currentPolyline].push_back(p);
      postRedisplay(true);
      break;
    case ColorGrid:
      color_grid((float)p.x, (float)p.y);
      postRedisplay(true);
      break;
  }
}

}  // namespace PelyxCpp
