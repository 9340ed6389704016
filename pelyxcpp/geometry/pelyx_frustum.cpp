// The frustum of a view.
#include "pelyx_frustum.h"

namespace PelyxCpp {

// Composes the view's transforms. The rightmost factor acts first, so points pass through
// modelview, projection and viewport; the inverse undoes the whole chain.
Matrix Frustum::getViewportTransformation() const {
  return Matrix::viewport(viewport.x, viewport.y, viewport.width, viewport.height);
}

Matrix Frustum::directTransformation() const {
  return getViewportTransformation() * projection * modelview;
}

Matrix Frustum::inverseTransformation() const {
  return directTransformation().invert();
}

}  // namespace PelyxCpp
