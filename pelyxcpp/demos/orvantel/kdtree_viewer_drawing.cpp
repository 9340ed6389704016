// The k-d tree viewer's frame: the leaves of the tree as textured quads over their boxes,
// optionally outlined, on the message thread inside the canvas bracket.
#include "kdtree_viewer.h"

namespace PelyxCpp {

namespace {

const int kLighting = 1, kDepthTest = 5;  // GL::set codes
const int kLines = 1;                     // GL::draw primitive
const Color kGridColour(1, 1, 0, 1);
const float kGridWidth = 3;

}  // namespace

void KdTreeViewer::renderScene() {
  newFrameRequested = false;
  redisplayRequested = false;
  CanvasPeer* surface = canvas->peer;
  if (surface) surface->bind();
  renderBeginNewFrame();
  gl.setFrustum(camera->frustum);
  renderTiles();
  renderGestures();
  renderLogo();
  if (!surface) return;
  surface->swapBuffers();
  surface->unbind();
}

void KdTreeViewer::renderTiles() {
  std::lock_guard<std::mutex> hold(tileMutex);
  if (!getVf(0) || !leaves.count) return;
  drawnTextures.clear();
  static const float texCoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  for (Node* leaf = leaves.first; leaf; leaf = leaf->next) {
    if (leaf->image && (!leaf->texture || leaf->imageChanged)) {
      leaf->texture = new Texture();
      leaf->texture->setData(leaf->image, false);
      leaf->imageChanged = false;
    }
    if (!leaf->texture) continue;
    drawnTextures.push_back(leaf->texture);
    const PelyxBox& b = leaf->box;
    const float x1 = b.p1[0], y1 = b.p1[1], x2 = b.p2[0] + 1.f, y2 = b.p2[1] + 1.f, z = b.p1[2];
    const float corners[12] = {x1, y1, z, x2, y1, z, x2, y2, z, x1, y2, z};
    leaf->texture->bind(0);
    gl.drawQuad(corners, nullptr, nullptr, texCoords, 2);
    leaf->texture->unbind(0);
    if (!showGrid) continue;
    const float edges[24] = {x1, y1, z, x2, y1, z, x2, y1, z, x2, y2, z,
                             x2, y2, z, x1, y2, z, x1, y2, z, x1, y1, z};
    // At the tiles' depth the outline would fail the depth test where a tile lies.
    gl.set(kDepthTest, false);
    gl.set(kLighting, false);
    gl.setColor(kGridColour);
    gl.setLineWidth(kGridWidth);
    gl.setVertexPointer(edges);
    gl.draw(kLines, 0, 8);
    gl.setVertexPointer(nullptr);
    gl.setLineWidth(1);
    gl.set(kDepthTest, true);
  }
}

}  // namespace PelyxCpp
