// The k-d tree viewer's life on the message thread: construction and destruction, loading a
// dataset, the leaf list, deleting subtrees and the camera's changes handed to the tree thread.
#include "kdtree_viewer.h"

#include "pelyxcpp/core/pelyx_platform.h"

namespace PelyxCpp {

// ---------------------------------------------------------------- leaves

void KdTreeViewer::LeafList::pushFront(Node* node) {
  node->prev = nullptr;
  node->next = first;
  if (first)
    first->prev = node;
  else
    last = node;
  first = node;
  count++;
}

// The old successor is read before at->next is overwritten, otherwise the rest of the list would
// be lost.
void KdTreeViewer::LeafList::insertAfter(Node* at, Node* node) {
  node->prev = at;
  node->next = at->next;
  if (at->next)
    at->next->prev = node;
  else
    last = node;
  at->next = node;
  count++;
}

void KdTreeViewer::LeafList::remove(Node* node) {
  // A null prev means either the first leaf or a node outside the list, and comparing with first
  // tells them apart.
  if (!node->prev && first != node) return;
  (node->prev ? node->prev->next : first) = node->next;
  (node->next ? node->next->prev : last) = node->prev;
  // Nulling the links makes a second remove of the same node do nothing.
  node->prev = node->next = nullptr;
  count--;
}

void KdTreeViewer::LeafList::clear() {
  count = 0;
  first = last = nullptr;
}

// ---------------------------------------------------------------- life

KdTreeViewer::KdTreeViewer(const String& configFile, const String& title, int width, int height)
    : Viewer(configFile, title, width, height),
      Thread("KdTreeThread"),
      root(nullptr),
      cameraChanges(0),
      showGrid(false),
      printRequested(false),
      longestWalkHold(0) {
  // During Viewer's constructor virtual calls do not reach this class's getMenu, so the menus are
  // filled here.
  if (peer) populateMenu();
}

KdTreeViewer::~KdTreeViewer() {
  stopTree();
  clearTiles();
  tileAccess = nullptr;
}

SmartPtr<Query> KdTreeViewer::setUrl(const String& url, bool reset) {
  // The thread must have ended before the base class replaces the dataset it reads.
  clearTree();
  Viewer::setUrl(url, true);
  // A ".midx" has loaded each of its datasets through this operation, each with a thread.
  clearTree();
  PelyxFile* vf = getVf(0);
  if (!vf) return nullptr;
  selectAll();
  eraseCurrentSelection();
  tileAccess = createAccess(PelyxGetPDim(vf), 0);
  if (tileAccess) {
    // Published before the start, so that the thread's first pass already finds this dataset's
    // view.
    publishView();
    startThread();
  }
  return nullptr;
}

void KdTreeViewer::clearTree() {
  stopTree();
  tileAccess = nullptr;
  clearTiles();
}

// Callers must hold neither tileMutex nor viewMutex, or the thread could wait for the lock while
// they wait for the thread.
void KdTreeViewer::stopTree() {
  exitRequested = true;
  waitForThreadToExit(-1);
}

void KdTreeViewer::clearTiles() {
  CanvasPeer* surface = canvas->peer;
  if (surface) surface->bind();
  {
    std::lock_guard<std::mutex> hold(tileMutex);
    destroy(root);
    root = nullptr;
    leaves.clear();
    // Comes after destroy, which adds the deleted nodes' textures here, and before the unbind, as
    // releasing them needs the canvas.
    drawnTextures.clear();
  }
  if (surface) surface->unbind();
}

void KdTreeViewer::destroy(Node* node) {
  if (!node) return;
  destroy(node->left);
  destroy(node->right);
  // Inner nodes are not in the list, and remove ignores them.
  leaves.remove(node);
  if (node->texture) drawnTextures.push_back(node->texture);
  delete node;
}

// ---------------------------------------------------------------- the view handed to the thread

void KdTreeViewer::onCameraChanged() {
  // Precedes the counter, so that a thread seeing the new count also finds the new view.
  publishView();
  Platform::atomicAdd(&cameraChanges, 1);
  postRedisplay(true);
}

void KdTreeViewer::publishView() {
  std::lock_guard<std::mutex> hold(viewMutex);
  publishedView = camera->frustum;
}

KdTreeViewer::PassView KdTreeViewer::takeView() {
  Frustum frustum;
  {
    // Held for the copy alone; the matrix is computed afterwards without delaying the message
    // thread.
    std::lock_guard<std::mutex> hold(viewMutex);
    frustum = publishedView;
  }
  const Viewport& v = frustum.viewport;
  return {frustum.directTransformation(),
          Box(Point(v.x, v.y, 0), Point(v.x + v.width, v.y + v.height, 1))};
}

int KdTreeViewer::cameraChangesNow() {
  return Platform::atomicAdd(&cameraChanges, 0);
}

void KdTreeViewer::servePrintRequest() {
  if (!printRequested) return;
  tileAccess->print();
  printRequested = false;
}

}  // namespace PelyxCpp
