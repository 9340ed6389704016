// K-d tree viewer tests: the viewer on the recording fake binding with its canvas sized to
// 1024 x 768, its tree looked at under the tile lock while the tree thread works, the
// orthographic camera moved as a user would, and what a tile must hold as read without the
// viewer.
#ifndef PELYX_KDTREE_SUPPORT_H
#define PELYX_KDTREE_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelyx_viewer_support.h"
#include "pelyxcpp/demos/orvantel/kdtree_viewer.h"
#include "pelyxcpp/render/pelyx_orthocamera.h"

typedef PelyxCpp::KdTreeViewer::Node TileNode;

// A k-d tree viewer of config whose canvas the toolkit has sized to 1024 x 768; the canvas peer,
// which the fake window peer does not own, goes with it.
class SizedKdTree {
 public:
  explicit SizedKdTree(const std::string& config)
      : viewer(new PelyxCpp::KdTreeViewer(config, "Pelyx viewer", 1024, 768)) {
    FakeCanvasPeer* peer = static_cast<FakeCanvasPeer*>(viewer->canvas->peer);
    peer->width = 1024;
    peer->height = 768;
  }
  ~SizedKdTree() { close(); }
  void close() {
    if (!viewer) return;
    PelyxCpp::CanvasPeer* peer = viewer->canvas->peer;
    viewer.reset();
    delete peer;
  }
  PelyxCpp::KdTreeViewer& operator*() { return *viewer; }
  PelyxCpp::KdTreeViewer* operator->() { return viewer.get(); }

  std::unique_ptr<PelyxCpp::KdTreeViewer> viewer;
};

// Whether the tree thread runs.
inline bool TreeThreadRuns(PelyxCpp::KdTreeViewer& v) {
  return v.handle.load(std::memory_order_acquire) != nullptr;
}

// Polls condition(v) under the tile lock every 10 ms until it holds; false when it does not
// within seconds (a bound for "soon", not a speed figure).
template <class Fn>
bool WaitForTree(PelyxCpp::KdTreeViewer& v, Fn condition, int seconds = 60) {
  for (int i = 0; i < seconds * 100; i++) {
    {
      std::lock_guard<std::mutex> hold(v.tileMutex);
      if (condition(v)) return true;
    }
    usleep(10000);
  }
  return false;
}

// The leaves in drawing order; with the tile lock held.
inline std::vector<TileNode*> Leaves(PelyxCpp::KdTreeViewer& v) {
  std::vector<TileNode*> leaves;
  for (TileNode* leaf = v.leaves.first; leaf; leaf = leaf->next) leaves.push_back(leaf);
  return leaves;
}

// Every node of the tree, breadth first; with the tile lock held.
inline std::vector<TileNode*> Nodes(PelyxCpp::KdTreeViewer& v) {
  std::vector<TileNode*> nodes;
  if (v.root) nodes.push_back(v.root);
  for (size_t i = 0; i < nodes.size(); i++)
    if (nodes[i]->left) {
      nodes.push_back(nodes[i]->left);
      nodes.push_back(nodes[i]->right);
    }
  return nodes;
}

// The tile's estimated pixels under the camera as it is now.
inline double PixelsNow(PelyxCpp::KdTreeViewer& v, const TileNode* node) {
  const PelyxCpp::Frustum& f = v.camera->frustum;
  const PelyxCpp::Box viewport(
      PelyxCpp::Point(f.viewport.x, f.viewport.y, 0),
      PelyxCpp::Point(f.viewport.x + f.viewport.width, f.viewport.y + f.viewport.height, 1));
  return PelyxCpp::KdTreeViewer::getPixelsOnScreen(node, f.directTransformation(), viewport);
}

inline int64_t TileSamples(const TileNode* node) {
  return node->image ? (int64_t)node->image->dims[0] * node->image->dims[1] : 0;
}

// Every leaf has its block (or failed) and, when on screen, 0.9 times its pixels in samples or
// the finest level: the tree thread asks and splits nothing more for this view. With the tile
// lock held.
inline bool TreeSettled(PelyxCpp::KdTreeViewer& v) {
  if (!v.root) return false;
  for (TileNode* leaf : Leaves(v)) {
    const double p = 0.9 * PixelsNow(v, leaf);
    if (!leaf->blockArrived) return false;
    if (p != 0 && TileSamples(leaf) < p && leaf->level != v.getVf(0)->maxh &&
        leaf->address != PelyxCpp::KdTreeViewer::kFailedAddress)
      return false;
  }
  return true;
}

// Shows the logic rectangle (x1, y1) to (x2, y2), widened to the window's aspect, and tells the
// viewer as a camera handler does.
inline void ShowRegion(PelyxCpp::KdTreeViewer& v, double x1, double y1, double x2, double y2) {
  PelyxCpp::OrthoCamera* camera = dynamic_cast<PelyxCpp::OrthoCamera*>(v.camera.get());
  ASSERT_NE(camera, nullptr);
  camera->left = x1;
  camera->right = x2;
  camera->bottom = y1;
  camera->top = y2;
  camera->changed();
  v.onCameraChanged();
}

// The image bytes of levels 0 to level over box of the dataset at header, read through a disk
// access.
inline std::string TileRead(const std::string& header, const PelyxBox& box, int level) {
  PelyxFile* file = PelyxOpen(header.c_str());
  if (!file) return "<no dataset " + header + ">";
  std::string samples;
  {
    Query query(PelyxCreateQuery(file, file->maxh, 0, level, box));
    QueryBuffers buffers(&file->fields[0], query.get());
    PelyxCpp::SmartPtr<PelyxCpp::DiskAccess> disk(new PelyxCpp::DiskAccess(file, "r", false));
    if (PelyxRead(file, disk->c_access, query.get(), buffers.data()) == PELYX_QUERY_FINISHED)
      samples.assign(buffers.samples.begin(), buffers.samples.end());
  }
  PelyxDestroy(file);
  return samples;
}

inline std::string ImageBytes(const PelyxCpp::Image& image) {
  return std::string((const char*)image.data.data, (size_t)image.data.size);
}

#endif
