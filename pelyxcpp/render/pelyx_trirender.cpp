/*
 * Draws a borrowed vertex array as lit triangles; a query's publications serve just as a signal
 * that a frame is due. The light is placed at the eye, so the faces turned toward the viewer are
 * lit wherever the camera goes.
 */
#include "pelyx_trirender.h"

#include <mutex>

#include "pelyx_camera.h"
#include "pelyx_render_surface.h"
#include "pelyx_render_texture.h"

namespace PelyxCpp {

TriRender::TriRender(GL& gl, int)
    : Render(gl), frontMaterial(FrontSurfaceMaterial()), backMaterial(BackSurfaceMaterial()) {}

bool TriRender::setData(int numVertices, double* vertices) {
  this->numVertices = numVertices;
  triangleVertices = vertices;
  return true;
}

bool TriRender::setData(SmartPtr<QueryData> data) {
  std::lock_guard<std::mutex> lock(data->mutex);
  // The pair is stored before the component test, so a publication of several components is passed
  // over once and not looked at again.
  return TakeNewVersion(*data, lastRunNumber, lastDeltah) && data->ndtype == 1;
}

bool TriRender::render(SmartPtr<Camera> camera) {
  if (!triangleVertices || numVertices <= 0) return false;
  Point eye, forward, up;
  camera->frustum.modelview.getLookAt(eye, forward, up);
  LightSurfaces(gl, eye, frontMaterial, backMaterial);
  const Matrix saved = gl.getModelview();
  gl.setVertexPointerd(triangleVertices);
  gl.setNormalPointer(nullptr);
  gl.draw(2, 0, numVertices);
  gl.setVertexPointerd(nullptr);
  gl.setModelview(saved);
  return false;
}

}  // namespace PelyxCpp
