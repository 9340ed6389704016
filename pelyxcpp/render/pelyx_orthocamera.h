// The orthographic camera of two-dimensional data: a rectangle of the data plane fitted to the
// window's aspect, zoomed about the cursor, panned and turned with one or two pointers.
#ifndef PELYXCPP_ORTHOCAMERA_H
#define PELYXCPP_ORTHOCAMERA_H

#include "pelyx_camera.h"
#include "pelyxcpp/gui/pelyx_mouse.h"

namespace PelyxCpp {

// Zoom and mirroring live in the rectangle (left may exceed right, bottom may exceed top);
// pans and two-pointer turns accumulate in the model-view matrix until the next guessPosition.
class OrthoCamera : public Camera {
 public:
  double zoomFactor;  // ratio of one wheel step
  double left, right, bottom, top;
  Mouse mouse;  // the pointers' presses and positions

  // The rectangle all 0; the model-view matrix the identity.
  explicit OrthoCamera(double zoomFactor);

  void printHelp() const override;
  // Widens or heightens the rectangle about its centre to the viewport's aspect, keeping its
  // mirroring, and projects it; a viewport without area keeps the rectangle as it is.
  void changed() override;
  // Shows the box's x and y range; the model-view matrix becomes the identity.
  void guessPosition(Box box, int axis) override;
  void mirrorX() override;
  void mirrorY() override;
  // + and = zoom in, - zooms out, about the viewport's centre; false for other keys.
  bool onKeyPress(Widget* widget, int key) override;
  // Zooms in by zoomFactor for a delta above 0, out otherwise, keeping the data under (x, y)
  // in place; false while the viewport has no area.
  bool onMouseWheel(Widget* widget, double delta, int x, int y) override;
  // Record the press or release in mouse; false.
  bool onMouseDown(Widget* widget, int button, int x, int y) override;
  bool onMouseUp(Widget* widget, int button, int x, int y) override;
  // Records the move of button (1 to 10) in mouse. With buttons 1 and 2 pressed and one of
  // them moving, turns and scales the view so that the data under both pointers follows them;
  // with button 1 or 3 pressed and moving, pans so that the data follows the pointer. False
  // for a move without a button and when the model-view matrix would not change or would not
  // be finite.
  bool onMouseMove(Widget* widget, int button, int x, int y) override;

 private:
  // The similarity of the data plane that carries the points under the two pointers' previous
  // positions onto those under their current ones.
  Matrix twoPointerMove(const Matrix& fromWindow) const;
};

}  // namespace PelyxCpp

#endif
