/*
 * Shows a rectangle of the xy-plane, keeping zoom and mirroring in left, right, bottom and top,
 * and pointer moves in the model-view matrix. guessPosition sets both, and changed fits the
 * rectangle to the viewport's shape before building the projection. The wheel and the keys rescale
 * the rectangle. onMouseMove relies on the presses that onMouseDown and onMouseUp pass to mouse to
 * tell a pan from a two-pointer move.
 */
#include "pelyx_orthocamera.h"

#include <math.h>
#include <stdio.h>

#include <utility>

namespace PelyxCpp {

// The depth range of the projection.
static const double NearZ = -10, FarZ = 10;

OrthoCamera::OrthoCamera(double zoomFactor)
    : Camera(Camera::Ortho), zoomFactor(zoomFactor), left(0), right(0), bottom(0), top(0) {}

void OrthoCamera::printHelp() const {
  fputs("OrthoCamera HELP:\n"
        "////////////////////////////////////////////////////////////\n"
        "  [mouse wheel     ] zoom in/zoom out\n"
        "  [mouse left drag ] panning\n"
        "  +/-                zoom in/zoom out\n"
        "////////////////////////////////////////////////////////////\n",
        stdout);
}

// The interval of the given width about the centre of [low, high], reversed when it was.
static void Refit(double& low, double& high, double width) {
  // From 10 down to 0 with width 20, the centre is 5, the ends become -5 and 15, and the swap
  // gives 15 down to -5, so a mirrored view stays mirrored.
  const double center = (low + high) / 2;
  const bool reversed = high < low;
  low = center - width / 2;
  high = center + width / 2;
  if (reversed) std::swap(low, high);
}

void OrthoCamera::changed() {
  const Viewport& vp = frustum.viewport;
  // An empty viewport (a minimised window) has no aspect to fit; fitting to it would leave the
  // rectangle infinite or NaN for every later fit.
  if (vp.width > 0 && vp.height > 0) {
    const double aspect = double(vp.width) / double(vp.height);
    double width = fabs(right - left);
    double height = fabs(top - bottom);
    const double shape = width / height;
    // One side grows and neither shrinks, so nothing in view is cut off: a 10 by 10 rectangle in a
    // viewport twice as wide as high becomes 20 by 10.
    if (aspect > shape) width = height * aspect;
    if (aspect < shape) height = width / aspect;
    Refit(left, right, width);
    Refit(bottom, top, height);
  }
  frustum.projection = Matrix::ortho(left, right, bottom, top, NearZ, FarZ);
}

void OrthoCamera::guessPosition(Box box, int) {
  frustum.modelview = Matrix();
  left = box.p1.x;
  right = box.p2.x;
  bottom = box.p1.y;
  top = box.p2.y;
  changed();
}

void OrthoCamera::mirrorX() {
  std::swap(left, right);
  changed();
}

void OrthoCamera::mirrorY() {
  std::swap(bottom, top);
  changed();
}

bool OrthoCamera::onKeyPress(Widget*, int key) {
  const Viewport& vp = frustum.viewport;
  if (key == '+' || key == '=') return onMouseWheel(nullptr, 1, vp.width / 2, vp.height / 2);
  if (key == '-') return onMouseWheel(nullptr, -1, vp.width / 2, vp.height / 2);
  return false;
}

bool OrthoCamera::onMouseWheel(Widget*, double delta, int x, int y) {
  const Viewport& vp = frustum.viewport;
  // Without area no point lies under the cursor; dividing by it would ruin the rectangle.
  if (vp.width <= 0 || vp.height <= 0) return false;
  const double f = delta > 0 ? 1 / zoomFactor : zoomFactor;
  // The point under the cursor keeps its place. With left 0, right 10, x a quarter across and f
  // 0.5, mx is 2.5 and the ends become 1.25 and 6.25, so 2.5 is still a quarter across. y counts
  // up from the bottom.
  const double mx = double(x) / vp.width * (right - left) + left;
  const double my = double(y) / vp.height * (top - bottom) + bottom;
  left = (left - mx) * f + mx;
  right = (right - mx) * f + mx;
  bottom = (bottom - my) * f + my;
  top = (top - my) * f + my;
  changed();
  return true;
}

bool OrthoCamera::onMouseDown(Widget*, int button, int x, int y) {
  mouse.onMouseDown(button, x, y);
  return false;
}

bool OrthoCamera::onMouseUp(Widget*, int button, int x, int y) {
  mouse.onMouseUp(button, x, y);
  return false;
}

Matrix OrthoCamera::twoPointerMove(const Matrix& fromWindow) const {
  const Point p1 = fromWindow * mouse.previousPosition[1];
  const Point p2 = fromWindow * mouse.previousPosition[2];
  const Point q1 = fromWindow * mouse.currentPosition[1];
  const Point q2 = fromWindow * mouse.currentPosition[2];

  const Point m = (p1 + p2) / 2;
  const Point u = p1 - p2;
  const Point w = q1 - q2;
  const double n = u.x * u.x + u.y * u.y;
  // As complex numbers, c + si is w / u: u = (2, 0) and w = (0, 4) give c = 0 and s = 2, a quarter
  // turn at double size. Coinciding previous points make n zero and the result not finite, which
  // onMouseMove refuses.
  const double c = (u.x * w.x + u.y * w.y) / n;
  const double s = (u.x * w.y - u.y * w.x) / n;
  // The translation that carries p1 - m onto q1 - m after the turn and scale.
  const Point from = p1 - m;
  const Point to = q1 - m;
  const double tx = to.x - (c * from.x - s * from.y);
  const double ty = to.y - (s * from.x + c * from.y);
  const Matrix similarity(c, -s, 0, tx, s, c, 0, ty, 0, 0, 1, 0, 0, 0, 0, 1);
  return Matrix::translate(m) * similarity * Matrix::translate(-m);
}

bool OrthoCamera::onMouseMove(Widget*, int button, int x, int y) {
  if (button <= 0 || button >= Mouse::NumberOfButtons) return false;
  mouse.previousPosition[button] = mouse.currentPosition[button];
  mouse.currentPosition[button] = Point(x, y, 0);

  const Matrix fromWindow = frustum.inverseTransformation();
  Matrix move;
  if (mouse.pressed[1] && mouse.pressed[2] && (button == 1 || button == 2)) {
    move = twoPointerMove(fromWindow);
    // A call updates one pointer only. Without this, the next call for the other pointer would
    // apply the present step a second time.
    mouse.previousPosition[1] = mouse.currentPosition[1];
    mouse.previousPosition[2] = mouse.currentPosition[2];
  } else if (mouse.pressed[button] && (button == 1 || button == 3)) {
    move = Matrix::translate(fromWindow * mouse.currentPosition[button] -
                             fromWindow * mouse.previousPosition[button]);
  }

  // The move is expressed in the space before the model-view matrix, so it is multiplied on the
  // right.
  const Matrix modelview = frustum.modelview * move;
  bool same = true;
  for (int i = 0; i < 16; i++) same = same && modelview.mat[i] == frustum.modelview.mat[i];
  // A matrix that is not finite must not be stored, because later moves are built on the stored
  // one and could not recover.
  if (same || !modelview.isValid()) return false;
  frustum.modelview = modelview;
  changed();
  return true;
}

}  // namespace PelyxCpp
