// The viewer's frame: the hand-over of published samples to the renders, the clear of a new
// frame, the world-space layers (dataset boxes, selection, manipulator, debug frustum), the
// renders' processing and drawing, the picture-in-picture view, and the switches of the debug
// frustum and the pip view.
#include "pelyx_viewer.h"
#include "pelyxcpp/render/pelyx_isorender.h"
#include "pelyxcpp/render/pelyx_slicerender.h"
#include "pelyxcpp/render/pelyx_volumerender.h"

namespace PelyxCpp {

namespace {

// The renders of the query and, while the pip is on, of its twin.
template <class Fn>
void ForEachRender(const std::vector<SmartPtr<Query>>& queries,
                   const std::map<Query*, SmartPtr<Query>>& twins, bool withTwins, Fn fn) {
  // A twin is visited right after its query, and also when the query itself has no render. Queries
  // without a twin are passed over.
  for (const SmartPtr<Query>& query : queries) {
    if (query->render) fn(*query, *query->render);
    if (!withTwins) continue;
    auto twin = twins.find(query.get());
    if (twin != twins.end() && twin->second->render) fn(*twin->second, *twin->second->render);
  }
}

// The box of window coordinates (x, y, 0) to (x + width, y + height, 1) of the viewport.
Box WindowBox(const Viewport& viewport) {
  // The depth from 0 to 1 spans the whole window depth range, so an inverse frustum transformation
  // turns this box into the volume that the view covers.
  return Box(Point(viewport.x, viewport.y, 0),
             Point(viewport.x + viewport.width, viewport.y + viewport.height, 1));
}

}  // namespace

// Applied to a point, the logic to physical step comes first and the global transform second. The
// order matters, because the global transform works on physical coordinates.
Matrix Viewer::volumeTransform(const Volume& volume) {
  return volume.global_transform * volume.logic_to_physical;
}

Matrix Viewer::worldMatrix(const Query& query) {
  return volumeTransform(*query.volume) * query.params.position;
}

// The box that a query's position maps into the dataset. A slice has no thickness, so its box is
// flat at z 0.
Box Viewer::unitBox(const Query& query) {
  return Box(Point(0, 0, 0), Point(1, 1, query.params.type == QueryParams::SliceType ? 0 : 1));
}

void Viewer::renderScene() {
  // Cleared before drawing, not after, so that a render asking for another pass during this frame
  // is not forgotten.
  redisplayRequested = false;
  CanvasPeer* surface = canvas->peer;
  // The surface stays bound for all drawing and is released after the swap. The overlays follow
  // the world so that they end up on top of it.
  if (surface) surface->bind();
  renderWorld();
  renderGestures();
  renderPip();
  renderRuler();
  renderLogo();
  if (!surface) return;
  surface->swapBuffers();
  surface->unbind();
}

void Viewer::renderWorld() {
  // New data comes first because it can raise newFrameRequested, and the clear must then happen in
  // this same frame. Without such a request nothing is cleared here, and the renders draw over
  // what the buffers hold.
  renderSetData();
  if (newFrameRequested) {
    newFrameRequested = false;
    renderBeginNewFrame();
  }
  gl.setFrustum(camera->frustum);
  if (!isOrtho()) {
    renderBoundBox();
    renderSelection();
    renderManipulator();
    renderDebugFrustum();
  }
  renderProcessData();
  renderQueries();
}

void Viewer::renderSetData() {
  ForEachRender(queries, pipTwins, pipEnabled, [this](Query& query, Render& render) {
    // The flag is only ever raised here, so one render without new data cannot cancel the request
    // of another.
    if (render.setData(query.data)) newFrameRequested = true;
  });
}

void Viewer::renderBeginNewFrame() {
  // The float divisors keep the fractions, about 0.62, 0.72 and 0.88; integer division would give
  // 0 for all three.
  gl.clearColorBuffer(Color(158 / 255.f, 183 / 255.f, 224 / 255.f, 0));
  gl.clearDepthBuffer();
  ForEachRender(queries, pipTwins, pipEnabled,
                [](Query& query, Render& render) { render.beginNewFrame(); });
}

void Viewer::renderBoundBox() {
  if (volumes.empty()) {
    gl.drawWireBox(bounds, false);
    return;
  }
  for (int i = 0; i < (int)volumes.size(); i++) {
    // The current dataset gets the lighter grey, 0.5 against 0.25, to stand out among several.
    const double grey = i == currentVolume ? 0.5 : 0.25;
    gl.setColor(Color(grey, grey, grey, 1));
    const Matrix saved = gl.getModelview();
    // The box is already in physical coordinates, so only the global transform is applied;
    // volumeTransform would apply the logic to physical step a second time.
    gl.multModelview(volumes[i]->global_transform);
    gl.drawWireBox(volumes[i]->physical_box, false);
    gl.setModelview(saved);
  }
}

void Viewer::renderSelection() {
  for (const SmartPtr<Query>& query : selection) {
    gl.setLineWidth(3);
    const Matrix saved = gl.getModelview();
    // The two products together equal worldMatrix, which carries the unit box to the query's place
    // in the world.
    gl.multModelview(volumeTransform(*query->volume));
    gl.multModelview(query->params.position);
    gl.setColor(Color(1, 1, 1, 1));
    gl.drawWireBox(unitBox(*query), false);
    gl.setModelview(saved);
    gl.setLineWidth(1);
  }
}

void Viewer::renderManipulator() {
  const Matrix saved = gl.getModelview();
  manipulator.render(gl);
  gl.setModelview(saved);
}

void Viewer::renderDebugFrustum() {
  const Frustum* frozen = debugFrustum;
  if (!frozen) return;
  const Matrix saved = gl.getModelview();
  gl.multModelview(frozen->inverseTransformation());
  gl.drawWireBox(WindowBox(camera->frustum.viewport), false);
  gl.setModelview(saved);
}

void Viewer::renderProcessData() {
  for (const SmartPtr<Query>& query : queries)
    if (query->render && query->render->processData(camera)) redisplayRequested = true;
}

void Viewer::renderQueries() {
  const bool ortho = isOrtho();
  for (const SmartPtr<Query>& query : queries) {
    if (!query->render) continue;
    const Matrix saved = gl.getModelview();
    const Volume& volume = *query->volume;
    const Box world = volume.aabb();
    // Each row holds a, b, c, d of a plane whose inner side has ax + by + cz + d >= 0. For a box
    // from x 2 to 10 the first two give x - 2 and 10 - x, so a point at x 12 yields -2 in the
    // second and is cut off.
    const double planes[6][4] = {
        {1, 0, 0, -world.p1.x}, {-1, 0, 0, world.p2.x}, {0, 1, 0, -world.p1.y},
        {0, -1, 0, world.p2.y}, {0, 0, 1, -world.p1.z}, {0, 0, -1, world.p2.z},
    };
    // The planes are in world coordinates, so they are set before the dataset's transform is
    // multiplied onto the modelview.
    for (int i = 0; i < 6; i++) gl.enableClipping(i, planes[i]);
    gl.multModelview(volumeTransform(volume));
    if (query->render->render(camera)) redisplayRequested = true;
    if (!ortho) {
      gl.multModelview(query->params.position);
      gl.drawWireBox(unitBox(*query), false);
    }
    // The planes belong to this query's dataset; left on, they would also cut the queries and
    // overlays drawn afterwards.
    for (int i = 0; i < 6; i++) gl.disableClipping(i);
    gl.setModelview(saved);
  }
}

// Holds a copy of the current frustum, which later camera moves do not change. Returns false when
// a copy is already held, so the first one stays until it is disabled.
bool Viewer::enableDebugFrustum() {
  if (debugFrustum) return false;
  debugFrustum = new Frustum(camera->frustum);
  for (const SmartPtr<Query>& query : queries) restart(query);
  postRedisplay(true);
  return true;
}

bool Viewer::disableDebugFrustum() {
  if (!debugFrustum) return false;
  delete debugFrustum.exchange(nullptr);
  postRedisplay(true);
  return true;
}

void Viewer::renderPip() {
  if (!pipEnabled) return;
  gl.set(5, false);
  // The scissor confines the clears below to the pip's rectangle; without it they would wipe the
  // main view. A transparent pip skips them and lets the main view show through.
  gl.enableScissorTest(pipFrustum.viewport);
  if (!pipTransparent) {
    gl.clearColorBuffer(pipBackground);
    gl.clearDepthBuffer();
  }
  gl.setFrustum(pipFrustum);
  for (const SmartPtr<Query>& query : queries) {
    const SmartPtr<Query> twin = twinOf(query);
    if (!twin || !twin->render) continue;
    const Matrix saved = gl.getModelview();
    gl.multModelview(volumeTransform(*query->volume));
    if (twin->render->render(camera)) redisplayRequested = true;
    gl.setModelview(saved);
  }

  const Matrix saved = gl.getModelview();
  // Maps the main camera's window back into the world, so the square marks in the pip the area
  // that the main view shows.
  gl.multModelview(camera->frustum.inverseTransformation());
  gl.drawSquare(WindowBox(camera->frustum.viewport), pipAoiColor);
  gl.setModelview(saved);

  // With a projection from 0 to 1 and an identity modelview, the unit square frames the whole pip
  // whatever its size.
  gl.setProjection(Matrix::ortho(0, 1, 1, 0, 0, 1));
  gl.setModelview(Matrix());
  gl.drawSquare(Box(Point(0, 0, 0), Point(1, 1, 0)), pipBorder);

  gl.disableScissorTest();
  gl.set(5, true);
  // The pip's frustum narrowed the viewport, and the ruler and logo are drawn next, so the whole
  // canvas is restored.
  Viewport whole;
  whole.width = canvas->getWidth();
  whole.height = canvas->getHeight();
  gl.setViewport(whole);
}

// A null render matches no cast and runs into the assertion, so callers check for one first.
Viewer::RenderKind Viewer::kindOf(const Render* render) {
  if (dynamic_cast<const SliceRender*>(render)) return RenderKind::Slice;
  if (dynamic_cast<const VolumeRender*>(render)) return RenderKind::Volume;
  if (dynamic_cast<const IsoRender*>(render)) return RenderKind::Iso;
  PelyxAssert(false);
  return RenderKind::None;
}

bool Viewer::enablePip() {
  if (!isOrtho()) return false;
  pipEnabled = true;
  // These defaults apply only when the settings had no pip element; otherwise the values read from
  // it are kept.
  if (!pipConfigured) {
    pipTop = pipRight = true;
    pipZoom = pipDimension = 0.2;
    pipTransparent = false;
    pipBackground = Color(1, 1, 1, 1);
    pipBorder = Color(0, 0, 0, 0.5);
    pipAoiColor = Color(1, 0, 0, 0.5);
  }
  for (const SmartPtr<Query>& query : queries) {
    // Existing twins are reused, so enabling twice creates no duplicates. A new twin gets its own
    // access and a render of the same kind as its query's.
    if (pipTwins.count(query.get())) continue;
    const int volumeIndex = volumeIndexOf(query->volume);
    SmartPtr<Query> twin =
        createQuery(createAccess(query->params.type, volumeIndex), volumeIndex);
    if (!twin) continue;
    if (query->render) twin->render = createRender(kindOf(query->render.get()));
    pipTwins[query.get()] = twin;
  }
  refreshData();
  postRedisplay(true);
  return true;
}

bool Viewer::disablePip() {
  CanvasPeer* surface = canvas->peer;
  // Clearing the map can destroy the twins' renders, so it is done while the drawing surface is
  // bound.
  if (surface) surface->bind();
  pipTwins.clear();
  if (surface) surface->unbind();
  pipEnabled = false;
  postRedisplay(true);
  return true;
}

}  // namespace PelyxCpp
