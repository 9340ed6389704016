// The viewer's frame: the hand-over of published samples to the renders, the clear of a new
// frame, the renders' processing and drawing, and the frozen debug frustum the queries may use.
#include "pelyx_viewer.h"

namespace PelyxCpp {

namespace {

// The renders of the query and, while the pip is on, of its twin.
template <class Fn>
void ForEachRender(const std::vector<SmartPtr<Query>>& queries,
                   const std::map<Query*, SmartPtr<Query>>& twins, bool withTwins, Fn fn) {
  for (const SmartPtr<Query>& query : queries) {
    if (query->render) fn(*query, *query->render);
    if (!withTwins) continue;
    auto twin = twins.find(query.get());
    if (twin != twins.end() && twin->second->render) fn(*twin->second, *twin->second->render);
  }
}

}  // namespace

void Viewer::renderScene() {
  redisplayRequested = false;
  CanvasPeer* surface = canvas->peer;
  if (surface) surface->bind();
  renderSetData();
  if (newFrameRequested) {
    newFrameRequested = false;
    renderBeginNewFrame();
  }
  gl.setFrustum(camera->frustum);
  renderProcessData();
  renderQueries();
  if (!surface) return;
  surface->swapBuffers();
  surface->unbind();
}

void Viewer::renderSetData() {
  ForEachRender(queries, pipTwins, pipEnabled, [this](Query& query, Render& render) {
    if (render.setData(query.data)) newFrameRequested = true;
  });
}

void Viewer::renderBeginNewFrame() {
  gl.clearColorBuffer(Color(158 / 255.f, 183 / 255.f, 224 / 255.f, 0));
  gl.clearDepthBuffer();
  ForEachRender(queries, pipTwins, pipEnabled,
                [](Query& query, Render& render) { render.beginNewFrame(); });
}

void Viewer::renderProcessData() {
  for (const SmartPtr<Query>& query : queries)
    if (query->render && query->render->processData(camera)) redisplayRequested = true;
}

void Viewer::renderQueries() {
  const bool ortho = camera->type == Camera::Ortho;
  for (const SmartPtr<Query>& query : queries) {
    if (!query->render) continue;
    const Matrix saved = gl.getModelview();
    const Volume& volume = *query->volume;
    const Box world = volume.aabb();
    const double planes[6][4] = {
        {1, 0, 0, -world.p1.x}, {-1, 0, 0, world.p2.x}, {0, 1, 0, -world.p1.y},
        {0, -1, 0, world.p2.y}, {0, 0, 1, -world.p1.z}, {0, 0, -1, world.p2.z},
    };
    for (int i = 0; i < 6; i++) gl.enableClipping(i, planes[i]);
    gl.multModelview(volume.global_transform * volume.logic_to_physical);
    if (query->render->render(camera)) redisplayRequested = true;
    if (!ortho) {
      gl.multModelview(query->params.position);
      const double depth = query->params.type == QueryParams::SliceType ? 0 : 1;
      gl.drawWireBox(Box(Point(0, 0, 0), Point(1, 1, depth)), false);
    }
    for (int i = 0; i < 6; i++) gl.disableClipping(i);
    gl.setModelview(saved);
  }
}

bool Viewer::enableDebugFrustum() {
  if (debugFrustum) return false;
  debugFrustum = new Frustum(camera->frustum);
  for (const SmartPtr<Query>& query : queries) restart(query);
  postRedisplay(true);
  return true;
}

bool Viewer::disableDebugFrustum() {
  if (!debugFrustum) return false;
  delete debugFrustum;
  debugFrustum = nullptr;
  postRedisplay(true);
  return true;
}

}  // namespace PelyxCpp
