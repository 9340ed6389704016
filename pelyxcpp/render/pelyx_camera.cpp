/*
 * Holds what the camera kinds share: a ray comes from taking a window point back through the
 * frustum's inverse transformation, and a new viewport is followed by the subclass's own changed.
 */
#include "pelyx_camera.h"

#include "pelyx_flightcamera.h"
#include "pelyx_hovercamera.h"
#include "pelyx_lookatcamera.h"
#include "pelyx_orthocamera.h"

namespace PelyxCpp {

Ray Camera::getRay(Point p) {
  const Matrix inverse = frustum.inverseTransformation();
  const Point origin = inverse * Point(p.x, p.y, 0);
  const Point far = inverse * Point(p.x, p.y, 1);
  return Ray(origin, (far - origin).normalize());
}

void Camera::setViewport(Viewport vp) {
  // Stored first, so that changed already sees the new viewport.
  frustum.viewport = vp;
  changed();
}

SmartPtr<Camera> Camera::create(CameraType type) {
  switch (type) {
    case Ortho:
      return new OrthoCamera(1.3);
    case LookAt:
      return new LookAtCamera(1.1, 5.2, 5);
    case Hover:
      return new HoverCamera();
    case Flight:
      return new FlightCamera();
  }
  return nullptr;
}

}  // namespace PelyxCpp
