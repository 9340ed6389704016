// The frustum of a view: model-view and projection transforms and the window's viewport.
#ifndef PELYXCPP_FRUSTUM_H
#define PELYXCPP_FRUSTUM_H

#include "pelyx_matrix.h"

namespace PelyxCpp {

// Window rectangle in pixels.
struct Viewport {
  int x = 0, y = 0, width = 0, height = 0;
};

class Frustum {
 public:
  Matrix modelview;
  Matrix projection;
  Viewport viewport;

  // Identity transforms and the viewport (0, 0, 0, 0).
  Frustum() {}

  // Matrix::viewport of the viewport.
  Matrix getViewportTransformation() const;
  // Object coordinates to window coordinates (x and y in pixels, depth 0 to 1): the viewport
  // transformation x projection x model-view.
  Matrix directTransformation() const;
  // Window coordinates to object coordinates: the direct transformation inverted.
  Matrix inverseTransformation() const;
};

}  // namespace PelyxCpp

#endif
